// The management ring (40 slots) and the management-frame transmit: frames queued by the core go out one
// management context at a time on bulk-out pipe 0.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/usb/usb_context.h"

// Queues a management frame of Length bytes for the management ring (the ring keeps a copy, with room for
// the protection bytes when the frame is to be protected) and runs the dequeue. STATUS_UNSUCCESSFUL when no
// port sends from the frame's address 2; otherwise the dequeue's result. PacketId reaches the descriptor.
NDIS_STATUS NdisCommonUsbMiniportMMRequest(PADAPTER pAd, PUCHAR pData, ULONG Length, ULONG PacketId);
// Sends what the management ring holds; STATUS_UNSUCCESSFUL when a dequeue is already running or nothing
// was sent (the command thread then runs it again at its next wake-up).
NDIS_STATUS NdisCommonUsbDequeueMLMEPacket(PADAPTER pAd, ULONG PacketId);
// Results of the management transmit besides STATUS_SUCCESS (handed to the bulk-out) and
// STATUS_UNSUCCESSFUL (refused for good: the caller frees the frame).
constexpr NTSTATUS STATUS_MGMT_TX_HELD = STATUS_PENDING;               // put on the absence hold list
constexpr NTSTATUS STATUS_MGMT_TX_BUSY = STATUS_INVALID_DEVICE_STATE;  // passing refusal: keep the frame
// Puts the frame of ring slot pSlot behind a descriptor into the next management context and sends it.
// The slot and its frame stay the caller's, except a slot put on the hold list.
NTSTATUS NdisCommonUsbMlmeHardTransmit(PADAPTER pAd, MGMT_RING_SLOT* pSlot, UCHAR PacketId);
// Frees every frame the ring holds (halt, leaving D0).
void CleanUpMLMEWaitQueue(PADAPTER pAd);
// Gives up the filled management contexts not yet completed.
void CleanUpMLMEBulkOutQueue(PADAPTER pAd);
