// pennoc's send packets: the NET_BUFFER_LISTs the operating system hands down, each cut into one transmit
// unit per NET_BUFFER. An NBL keeps in MiniportReserved[0] the count of its units not yet done; the unit that
// brings the count to 0 completes the NBL (normal send, queue drain and cancel alike).
#pragma once

#include "driver/frame/adapter.h"
#include "platform/ndis/nbl.h"

// Sets the count of units the NBL was cut into (the send path, before the first unit is queued).
void N6XmitSetNblParts(PNET_BUFFER_LIST pNbl, ULONG Parts);
// The count of the NBL's units not yet done.
ULONG N6XmitNblPartsLeft(PNET_BUFFER_LIST pNbl);
// One unit of the NBL is done with the status (a failure sticks to the NBL); at the last one the NBL is
// completed to NDIS and PendingSendNblCount lowered. The services table's pfnCompleteSendPart.
void N6XmitCompleteSendPart(PADAPTER pAd, PVOID pPacket, NDIS_STATUS Status);
