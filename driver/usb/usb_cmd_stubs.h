// USB-layer operations that the command dispatcher runs and whose layers come later: the management-ring
// dequeue (the bulk-in reads are in bulk_in.h).
#pragma once

#include "driver/frame/adapter.h"
#include "driver/usb/usb_common.h"

// Sends what the management ring holds; STATUS_UNSUCCESSFUL when a dequeue is already running or nothing
// was sent.
NDIS_STATUS NdisCommonUsbDequeueMLMEPacket(PADAPTER pAd, ULONG PacketId);
