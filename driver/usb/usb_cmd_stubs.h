// USB-layer operations that the command dispatcher runs and whose layers come
// later: the management-ring dequeue and the bulk-in reads.
#pragma once

#include "driver/frame/adapter.h"

// Sends what the management ring holds; STATUS_UNSUCCESSFUL when a dequeue is
// already running or nothing was sent.
NDIS_STATUS NdisCommonUsbDequeueMLMEPacket(PADAPTER pAd, ULONG PacketId);
// Post one read on the frame pipe and on the MAC-status pipe.
void N6UsbBulkReceive(PADAPTER pAd);
void N6UsbBulkReceiveMacStatus(PADAPTER pAd);
// The bus-neutral MAC-status read: posts only while the adapter's threads run.
NDIS_STATUS NdisCommonUsbBulkRxCmd(PADAPTER pAd);
