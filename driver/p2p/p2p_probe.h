// The group owner's beacon and the check of P2P probe requests (driver/p2p/p2p_probe.cpp).
#pragma once

#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_tab_entry.h"

// Sizes of the buffers P2pProbeReqCheck copies a request's P2P element bodies and WSC elements into; what
// does not fit is left out.
constexpr ULONG P2P_P2P_IE_BUF = 2048;
constexpr ULONG P2P_WSC_IE_BUF = 1024;
// The largest WSC element of the beacon.
constexpr ULONG P2P_WSC_BEACON_IE_MAX = 257;

// The TIM element from the port's TimBitmap and DTIM count and period; the bytes written (at most 13).
ULONG GoWriteTim(PPORT pPort, PUCHAR pOut);
// The rebuilt part of the beacon (TIM, channel switch, ERP, HT, WSC, P2P and Notice of Absence) at Offset
// of pBuf (Size bytes); the new beacon length.
ULONG GoWriteBeaconTail(PADAPTER pAd, PPORT pPort, PUCHAR pBuf, ULONG Offset, ULONG Size);
void P2pMakeBeaconWSCIE(PADAPTER pAd, PPORT pPort, PUCHAR pOut, PULONG pLength);
// A P2P probe request (packet type 4) or the probe response (5) to the request in Elem; *pChannel the DS
// channel. Role: the P2P element's role (P2P_ROLE_*). pOut is an MLME frame buffer. The frame length.
ULONG P2PMakeProbe(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem, UCHAR Role, PUCHAR pChannel,
                   USHORT PacketType, PUCHAR pOut, PULONG pLength);
// A client of the group left (pEntry its MAC-table entry, or none): the peer table forgets a client that
// ended its stay, and the group-owner stop check runs 1,000 ms later.
void GoPeerDisassocReq(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, const UCHAR* pAddr);
