// pennoc's send packets: the NET_BUFFER_LISTs the operating system hands down, each cut into one transmit
// unit per NET_BUFFER. An NBL keeps in MiniportReserved[0] the count of its units not yet done; the unit that
// brings the count to 0 completes the NBL (normal send, queue drain and cancel alike).
#pragma once

#include "driver/frame/adapter.h"
#include "platform/ndis/nbl.h"

struct XCU;

// The count of the NBL's units not yet done, in its MiniportReserved[0].
inline LONG* N6XmitNblParts(PNET_BUFFER_LIST pNbl) { return reinterpret_cast<LONG*>(&pNbl->MiniportReserved[0]); }
// Sets the count of units the NBL was cut into (the send path, before the first unit is queued).
inline void N6XmitSetNblParts(PNET_BUFFER_LIST pNbl, ULONG Parts) {
    *N6XmitNblParts(pNbl) = static_cast<LONG>(Parts);
    NET_BUFFER_LIST_STATUS(pNbl) = NDIS_STATUS_SUCCESS;
}
// The count of the NBL's units not yet done.
ULONG N6XmitNblPartsLeft(PNET_BUFFER_LIST pNbl);
// One unit of the NBL is done with the status (a failure sticks to the NBL); at the last one the NBL is
// completed to NDIS and PendingSendNblCount lowered. The services table's pfnCompleteSendPart.
void N6XmitCompleteSendPart(PADAPTER pAd, PVOID pPacket, NDIS_STATUS Status);
// As N6XmitCompleteSendPart for each of Count units' NBLs in order; the NBLs done are completed to NDIS as
// one chain. The services table's pfnCompleteSendParts.
void N6XmitCompleteSendParts(PADAPTER pAd, PVOID* pPackets, ULONG Count, NDIS_STATUS Status);
// Parts of the NBL that will never be queued: its count is lowered by Parts in one interlocked add (the
// failure recorded first) and the NBL is completed when that brings the count to 0. TRUE when it did.
BOOLEAN N6XmitDropSendParts(PADAPTER pAd, PNET_BUFFER_LIST pNbl, ULONG Parts, NDIS_STATUS Status);

// Describes NET_BUFFER pNb of pNbl in the unit without copying its payload: the 24-byte header is copied
// into HeaderBuf, the rest of the frame is a list of pointers into the NET_BUFFER's MDLs. 0, or
// STATUS_UNSUCCESSFUL for no unit, no MDL chain, a DataLength outside 24..2346, a header split over two
// MDLs, more than 128 MDLs or an MDL without a system address.
NDIS_STATUS N6XmitGetTxbufToXcu(PADAPTER pAd, ULONG PortNumber, PNET_BUFFER_LIST pNbl, PNET_BUFFER pNb,
                                struct XCU* pXcu);
// The byte at Offset of the unit's frame, read from its NET_BUFFER's MDLs; FALSE past the chain's end or
// at an MDL without a system address.
BOOLEAN N6XmitSniffByteFromNb(PADAPTER pAd, struct XCU* pXcu, ULONG Offset, UCHAR* pByte);
// TRUE for an EAPOL data frame; *pPacketType is its EAPOL packet type (0 EAP, 1 Start, 3 Key) or 5.
BOOLEAN N6XmitCheckEAPFrame(PADAPTER pAd, struct XCU* pXcu, UCHAR* pPacketType);
// TRUE for a DHCP client-to-server or ARP frame. *pEtherType gets the EtherType after the LLC/SNAP header;
// *pbGroupKey is 1 for an EAPOL-Key group message; *pbIcmpv6 is 1 for an ICMPv6 frame other than echo
// request or reply (and the port's bIcmpv6Sent is set then, unless its MPolicy is 1).
BOOLEAN N6XmitCheckDHCPFrame(PADAPTER pAd, struct XCU* pXcu, USHORT* pEtherType, UCHAR* pbGroupKey, UCHAR* pbIcmpv6);
