// The link extensions as the driver frame and the command dispatcher call them: direct links (DLS, TDLS),
// beamforming sounding and the access point's rate adaptation.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/mlme/mlme_struct.h"

// Tears down every active DLS link of the port.
void DlsTearDownAllLinks(PADAPTER pAd, PPORT pPort);
// Tears down every TDLS link and empties the TDLS search table.
void TdlsTearDownAllLinks(PADAPTER pAd, PPORT pPort, BOOLEAN bAll);
// Sends the NDP announcement (sounding) for the current peer.
void TxBfNDPAnnouncementGeneration(PADAPTER pAd, PPORT pPort);
// Access-point rate adaptation over the associated stations (every 500 ms) and its quick rate check after a
// rate change (driver/linkext/rate_adapt.cpp).
void ApMlmeDynamicTxRateSwitching(PADAPTER pAd, PPORT pPort);
void ApMlmeQuickResponeForRateUpExec(PADAPTER pAd, PPORT pPort);

// The DLS, action and TDLS machines as the MLME runs them, the TDLS tables and the direct-link timers.
void DlsStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void ActionStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void TdlsStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
NDIS_STATUS TdlsInit(PADAPTER pAd);
void TdlsSearchTabDestory(PADAPTER pAd);
void BARecReorderTimeoutCheck(PADAPTER pAd);
// TRUE when one of the adapter's four TDLS links is valid with a link state of 3 or more.
BOOLEAN TdlsAnyLinkUp(PADAPTER pAd);
void TxBfApplyMatrixToPacket(PADAPTER pAd);
void DlsTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                             PVOID SystemSpecific3);
void TdlsTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                              PVOID SystemSpecific3);

// Direct-link lookups of the station hard transmit: TRUE when the port has a DLS entry / a TDLS link to
// the address; the TDLS discovery learns a destination it sees data for.
BOOLEAN DlsEntrySearch(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr);
BOOLEAN TdlsLinkSearch(PADAPTER pAd, const UCHAR* pAddr);
// The TDLS link slot of the peer: 0 to 3, -1 when it has none, MAX_NUM_OF_TDLS_LINK when every slot is taken
// (tdls_link.cpp).
INT TdlsSearchLinkId(PADAPTER pAd, const UCHAR* pAddr);
void TdlsDiscoveryPacketLearnAndCheck(PADAPTER pAd, const UCHAR* pAddr);

// Block-ack reordering of a received data frame (under the port's BATable lock): TRUE when the reordering
// code took the frame (Length bytes from pHeader), FALSE when the caller indicates it itself.
BOOLEAN QosBADataParse(PADAPTER pAd, PPORT pPort, BOOLEAN bAMSDU, BOOLEAN bFromPool, PUCHAR pHeader, UCHAR Wcid,
                       UCHAR TID, USHORT Sequence, ULONG Length);
// A received BlockAckReq (Length bytes from pHeader) for the block-ack code.
void CntlEnqueueForRecv(PADAPTER pAd, PPORT pPort, UCHAR Wcid, ULONG Length, PUCHAR pHeader);
// Rate adaptation's start for a peer: its rate table and first rate.
void RAInit(PADAPTER pAd, PMAC_TAB_ENTRY pEntry);

// The station's periodic link upkeep: ADDBA retries of originator sessions still waiting, the DLS and TDLS
// link time-outs and TDLS discovery, and a Block Ack to the entry of that WCID on the port's channel.
void ORIBATimerTimeout(PADAPTER pAd, PPORT pPort);
void DlsCheckTimeout(PADAPTER pAd, PPORT pPort);
void TdlsLinkMaintenance(PADAPTER pAd);
void TdlsSearchTabMaintenance(PADAPTER pAd);
void AsicSendBA(PADAPTER pAd, PPORT pPort, UCHAR Channel, UCHAR Wcid);
// Rate adaptation of one peer (every 500 ms) and its quick check after a rate change; the HT rate tables of
// one and two spatial streams that an entry's RaInternal.pucTable may point at (rate_table.cpp holds all six).
void DynamicTxRateSwitchingAdaptKX(PADAPTER pAd, UCHAR Wcid);
void QuickResponeForRateAdaptKX(PADAPTER pAd, UCHAR Wcid);
extern const UCHAR RateSwitchTableAdapt11N1S[];
extern const UCHAR RateSwitchTableAdapt11N2S[];

// Clears the 20 bytes at pFrame and fills a BlockAckReq to pDA from the port's address: frame control
// 0x0084, the duration of a 20-byte frame at 1 Mb/s plus 16, BAR control with the compressed bitmap.
constexpr ULONG BAR_FRAME_LENGTH = 20;
void BlockAckReqFrameInit(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, const UCHAR* pDA);

// What the beacons of the joined network hand on: the access point's 20/40 MHz overlapping-BSS scan
// parameters (14 bytes, kept within their ranges), and a peer's VHT operating-mode notification (channel
// width, receive streams, stream type) applied to the peer of that WCID.
void UpdateBssScanParm(PADAPTER pAd, const UCHAR* pObssScanParm);
void PeerVHTOperatingModeNotificationAction(PADAPTER pAd, UCHAR Wcid, UCHAR ChannelWidth, UCHAR RxStreams,
                                            UCHAR StreamType);

// After a scan: decides on and sends the 20/40 BSS coexistence report to the access point of that WCID.
void Update2040CoexistFrameAndNotify(PADAPTER pAd, PPORT pPort, UCHAR Wcid, BOOLEAN bAddIntolerantCha);
