// DLS direct links (802.11e): the DLS machine (MLME machine 7), its request, response and teardown frames,
// the STAKey request of a secured link, the one-second link time-out and the teardown of every link. The
// four entries live in the adapter (pAd->DLSEntry, driver/linkext/tdls_link.h); their timers in the port's
// MLME record. Everything runs in the MLME handler, the time-out check in the one-second work.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/sta/ht_cfg.h"

// Frame layout: 24-byte management header, then category 2 and the action.
constexpr UCHAR CATEGORY_DLS_ACTION = 2;
constexpr UCHAR ACTION_DLS_REQUEST = 0;
constexpr UCHAR ACTION_DLS_RESPONSE = 1;
constexpr UCHAR ACTION_DLS_TEARDOWN = 2;
// Messages of machine 7.
constexpr ULONG MT2_MLME_DLS_REQ = 0;
constexpr ULONG MT2_PEER_DLS_REQ = 1;
constexpr ULONG MT2_PEER_DLS_RSP = 2;
constexpr ULONG MT2_MLME_DLS_TEAR_DOWN = 3;
constexpr ULONG MT2_PEER_DLS_TEAR_DOWN = 4;
constexpr ULONG MAX_DLS_STATE = 1;
constexpr ULONG MAX_DLS_MSG = 5;
// Entry Status.
constexpr UCHAR DLS_NONE = 0;
constexpr UCHAR DLS_WAIT_KEY = 1;
constexpr UCHAR DLS_FINISH = 2;
// Status and reason codes used here.
constexpr USHORT DLS_STATUS_SUCCESS = 0;
constexpr USHORT DLS_STATUS_TABLE_FULL = 32;
constexpr USHORT DLS_STATUS_DECLINED = 37;
constexpr USHORT DLS_STATUS_NOT_QSTA = 50;
constexpr USHORT DLS_REASON_TEARDOWN_ALL = 36;
constexpr USHORT DLS_REASON_TIMEOUT = 39;
constexpr USHORT DLS_REASON_STAKEY_FAILED = 45;
// Length of the STAKey request: header, LLC/SNAP, the 111-byte EAPOL-Key frame.
constexpr ULONG DLS_STAKEY_EAPOL_LEN = 111;
constexpr ULONG DLS_STAKEY_FRAME_LEN = 24 + 8 + DLS_STAKEY_EAPOL_LEN;

// A received DLS frame as the three checks read it (fields the action does not carry stay zero).
struct DLS_PEER_FRAME {
    UCHAR Action;
    UCHAR Addr2[6];  // transmitter: the access point that relayed the frame
    UCHAR DA[6];     // destination station
    UCHAR SA[6];     // source station
    USHORT StatusCode;
    USHORT ReasonCode;
    USHORT CapabilityInfo;
    USHORT DlsTimeout;
    HT_CAPABILITY_IE HtCapability;
    UCHAR HtCapabilityLen;  // 26 when the frame carried an HT Capabilities element of at most 26 bytes
};

// The checks of a received frame (Length bytes from its first header byte): FALSE when it is shorter than
// its fixed fields, is not a DLS action of that kind, or an element runs past the frame. Elements are read
// only as far as Length goes.
BOOLEAN PeerDlsReqSanity(PADAPTER pAd, const UCHAR* pFrame, ULONG Length, DLS_PEER_FRAME* pOut);
BOOLEAN PeerDlsRspSanity(PADAPTER pAd, const UCHAR* pFrame, ULONG Length, DLS_PEER_FRAME* pOut);
BOOLEAN PeerDlsTearDownSanity(PADAPTER pAd, const UCHAR* pFrame, ULONG Length, DLS_PEER_FRAME* pOut);
// The internal request of messages 0 and 3: the entry (one of pAd->DLSEntry, else FALSE) and the reason.
BOOLEAN MlmeDlsReqSanity(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, DLS_ENTRY** ppEntry, USHORT* pReason);

// Frame builders into a buffer of at least MLME_BUFFER_SIZE bytes; the frame length, 0 when it must not
// be sent (HT elements are due but the port has no access-point entry).
ULONG DlsBuildRequest(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, const DLS_ENTRY* pEntry);
ULONG DlsBuildResponse(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, const UCHAR* pRequester, USHORT StatusCode);
ULONG DlsBuildTearDown(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, const UCHAR* pPeer, USHORT ReasonCode);
// The STAKey request to the access point for the peer (DLS_STAKEY_FRAME_LEN bytes, unprotected header),
// its MIC keyed with the KCK of a PTK derived from the driver's fixed STAKey material for the access point
// and this adapter (the driver holds no KCK of the link the operating system secured). FALSE only for
// missing arguments.
BOOLEAN DlsBuildSTAKeyRequest(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, const UCHAR* pPeer);

// The machine's actions.
void MlmeDlsReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void PeerDlsReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void PeerDlsRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeDlsTearDownAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void PeerDlsTearDownAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);

// Sends the STAKey request for the peer through the station transmit path as a driver frame and kicks the
// bulk-out. NDIS_STATUS_SUCCESS once built (when no transmit packet can be had, nothing goes out); the
// allocation's status when there is no frame buffer.
NDIS_STATUS ZPMPSendSTAKeyRequest(PADAPTER pAd, PPORT pPort, const UCHAR* pPeer);
// A DLS Teardown with reason 36 to the peer through port 0's access point.
void ZPMPSendDLSTearDownFrame(PADAPTER pAd, const UCHAR* pPeer);
// Removes the port's MAC-table entry of the address (back to the pool), when it has one.
void DlsDeletePeerMacEntry(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr);
