// The management ring (40 slots) and the management-frame transmit: frames queued by the core go out one
// management context at a time on bulk-out pipe 0.
#pragma once

#include "driver/frame/adapter.h"

// Queues a management frame of Length bytes (a copy is taken) for the management ring.
NDIS_STATUS NdisCommonUsbMiniportMMRequest(PADAPTER pAd, PUCHAR pData, ULONG Length, ULONG Flag);
// Sends what the management ring holds; STATUS_UNSUCCESSFUL when a dequeue is already running or nothing
// was sent (the command thread then runs it again at its next wake-up).
NDIS_STATUS NdisCommonUsbDequeueMLMEPacket(PADAPTER pAd, ULONG PacketId);
