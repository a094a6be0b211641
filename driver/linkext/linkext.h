// The link extensions as the driver frame and the command dispatcher call them: direct links (DLS, TDLS),
// beamforming sounding and the access point's rate adaptation.
#pragma once

#include "driver/datapath/rx_cfg.h"
#include "driver/frame/adapter.h"
#include "driver/linkext/ba_table.h"
#include "driver/mlme/mlme_struct.h"

// Tears down every active DLS link of the port.
void DlsTearDownAllLinks(PADAPTER pAd, PPORT pPort);
// Tears down every TDLS link and empties the TDLS search table.
void TdlsTearDownAllLinks(PADAPTER pAd, PPORT pPort, BOOLEAN bAll);
// The NDP announcement command: this driver sends no sounding, so it only looks up the peers and traces.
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

// Direct-link lookups of the station hard transmit: the established DLS entry of the address (0 to 3, -1
// none or DLS not active on the port); the TDLS link (0 to 3) with an active link to it, -1 for none; the
// TDLS discovery learns a destination it sees data for.
INT DlsEntrySearch(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr);
INT TdlsLinkSearch(PADAPTER pAd, const UCHAR* pAddr);
// The TDLS link slot of the peer: 0 to 3, -1 when it has none, MAX_NUM_OF_TDLS_ENTRY when every slot is taken
// (tdls_link.cpp).
INT TdlsSearchLinkId(PADAPTER pAd, const UCHAR* pAddr);
void TdlsDiscoveryPacketLearnAndCheck(PADAPTER pAd, const UCHAR* pAddr);

// Block-ack reordering of a received unicast QoS data frame (the caller holds the port's RxReorderLock):
// TRUE when the reordering code took the frame (Length bytes from its 802.11 header at pHeader: handed up,
// held or dropped), FALSE when the caller indicates it itself. bAMSDU: the frame carries an A-MSDU.
// Sequence is the 12-bit sequence number of the frame.
BOOLEAN QosBADataParse(PADAPTER pAd, PPORT pPort, BOOLEAN bAMSDU, BOOLEAN bFromPool, PUCHAR pHeader, UCHAR Wcid,
                       UCHAR TID, USHORT Sequence, ULONG Length);
// The same for a protected frame whose PN still has to pass the replay test: the reordering takes the
// ticket when it takes the frame (pTicket->bValid is then cleared) and tests it as the frame goes up in
// order; a frame whose PN fails is not handed up. When it returns FALSE the ticket stays the caller's.
BOOLEAN QosBADataParseWithReplay(PADAPTER pAd, PPORT pPort, BOOLEAN bAMSDU, BOOLEAN bFromPool, PUCHAR pHeader,
                                 UCHAR Wcid, UCHAR TID, USHORT Sequence, ULONG Length, RX_REPLAY_TICKET* pTicket);
// A received BlockAckReq (Length bytes from pHeader): moves the session's window forward.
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

// The action machine (machine 8): one state; a received action frame is the message of its category,
// messages 8 (send ADDBA), 9 and 10 (send DELBA) and 22 (VHT operating-mode notification) are internal.
constexpr ULONG ACT_IDLE = 0;
constexpr ULONG MAX_ACTION_STATE = 1;
constexpr ULONG MAX_ACTION_MSG = 23;
constexpr ULONG MT2_PEER_SPECTRUM_CATE = 0;
constexpr ULONG MT2_PEER_QOS_CATE = 1;
constexpr ULONG MT2_PEER_BA_CATE = 3;
constexpr ULONG MT2_PEER_PUBLIC_CATE = 4;
constexpr ULONG MT2_PEER_RM_CATE = 5;
constexpr ULONG MT2_PEER_HT_CATE = 7;
constexpr ULONG MT2_PEER_WNM_CATE = 11;
constexpr ULONG MT2_PEER_INVALID_CATE = 13;
constexpr ULONG MT2_PEER_VHT_CATE = 21;
constexpr ULONG MT2_MLME_VHT_OPMODE_CATE = 22;

// Fills the 24-byte header of an action frame: management subtype 13, Address 1 pDA, Address 2 the port's
// own address, Address 3 pBssid.
void ActionFrameHeaderInit(PADAPTER pAd, PPORT pPort, PUCHAR pHdr, const UCHAR* pDA, const UCHAR* pBssid);
// The machine's handlers (driver/linkext/ba_action.cpp). Peer frames are the whole frame from its header.
void MlmeADDBAAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeDELBAAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void PeerBAAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void PeerAddBAReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void PeerAddBARspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void PeerDelBAAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void PeerSpectrumAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void PeerPublicAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void PeerInvalidCategoryAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// The checks of the internal requests and of the peer frames: TRUE when the message may be used.
BOOLEAN MlmeAddBAReqSanity(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, MlmeAddBaReq* pReq);
BOOLEAN MlmeDelBAReqSanity(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, MlmeDelBaReq* pReq);
BOOLEAN PeerAddBAReqActionSanity(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
BOOLEAN PeerAddBARspActionSanity(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
BOOLEAN PeerDelBAActionSanity(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// The vendor switch between automatic and manual block ack: parks every free TID of the port's clients, or
// frees every originator slot not in force.
void BaAutoManSwitch(PADAPTER pAd, PPORT pPort);
// A 20/40 BSS coexistence frame of the access point asking for information: starts the coexistence scan.
void StaPeerPublicAction(PADAPTER pAd, PPORT pPort, UCHAR Bss2040Coexist);
// HT and VHT action frames, the VHT operating-mode notification we send, and a channel switch announced by
// the peer of that WCID.
void PeerHTAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void PeerVHTAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeVhtOperatingModeNotificationAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void ChannelSwitchAction(PADAPTER pAd, UCHAR Wcid, UCHAR NewChannel, UCHAR Secondary);

// What the beacons of the joined network hand on: the access point's 20/40 MHz overlapping-BSS scan
// parameters (14 bytes, kept within their ranges), and a peer's VHT operating-mode notification (channel
// width, receive streams, stream type) applied to the peer of that WCID.
void UpdateBssScanParm(PADAPTER pAd, const UCHAR* pObssScanParm);
void PeerVHTOperatingModeNotificationAction(PADAPTER pAd, UCHAR Wcid, UCHAR ChannelWidth, UCHAR RxStreams,
                                            UCHAR StreamType);

// After a scan: decides on and sends the 20/40 BSS coexistence report to the access point of that WCID.
void Update2040CoexistFrameAndNotify(PADAPTER pAd, PPORT pPort, UCHAR Wcid, BOOLEAN bAddIntolerantCha);
