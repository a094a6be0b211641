// TDLS: the frames (setup request, response, confirm, teardown) as this station builds and accepts them, the
// four frame checks, the TPK derivation with the handshake MICs and checks, and the link-table machinery.
// Every byte position counts from the first byte of the 24-byte 802.11 data header of the frame.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/frame/port.h"
#include "driver/linkext/tdls_link.h"
#include "driver/mlme/mlme_struct.h"

// Action codes (byte 34) and the fixed envelope.
constexpr UCHAR ACTION_TDLS_SETUP_REQ = 0;
constexpr UCHAR ACTION_TDLS_SETUP_RSP = 1;
constexpr UCHAR ACTION_TDLS_SETUP_CONF = 2;
constexpr UCHAR ACTION_TDLS_TEARDOWN = 3;
constexpr UCHAR TDLS_PAYLOAD_TYPE = 2;
constexpr UCHAR CATEGORY_TDLS = 12;
constexpr ULONG TDLS_HEADER_LEN = 24;
constexpr ULONG TDLS_ACTION_HEADER_LEN = 35;  // header, LLC/SNAP, payload type, category, action

// Element IDs and sizes (with ID and length).
constexpr UCHAR IE_TDLS_LINK_IDENTIFIER = 101;
constexpr UCHAR IE_TDLS_FTIE = 55;
constexpr UCHAR IE_TDLS_TIMEOUT_INTERVAL = 56;
constexpr UCHAR IE_TDLS_RSN = 48;
constexpr UCHAR IE_TDLS_WMM = 221;
constexpr ULONG TDLS_LINK_ID_IE_LEN = 20;
constexpr ULONG TDLS_RSN_IE_LEN = 22;
constexpr ULONG TDLS_FTIE_LEN = 84;
constexpr ULONG TDLS_TI_IE_LEN = 7;
constexpr ULONG TDLS_WMM_PARM_IE_LEN = 26;
constexpr ULONG TDLS_MAX_RSN_IE_LEN = 63;  // a request's RSN element is kept while its length is below 62
constexpr ULONG TDLS_KEY_LIFETIME = 3600;  // seconds offered by the initiator
constexpr UCHAR TDLS_TI_KEY_LIFETIME = 2;  // Timeout Interval type

// Offsets inside the 84-byte FTIE (from its ID byte).
constexpr ULONG TDLS_FTIE_MIC_CTRL_OFF = 2;
constexpr ULONG TDLS_FTIE_MIC_OFF = 4;
constexpr ULONG TDLS_FTIE_ANONCE_OFF = 20;
constexpr ULONG TDLS_FTIE_SNONCE_OFF = 52;
constexpr ULONG TDLS_MIC_LEN = 16;

// Status and reason codes.
constexpr USHORT TDLS_STATUS_SUCCESS = 0;
constexpr USHORT TDLS_STATUS_DROP = 1;  // from the checks: drop without answer (or RSN version 0)
constexpr USHORT TDLS_STATUS_NOT_ALLOWED = 4;
constexpr USHORT TDLS_STATUS_NOT_RSNA = 5;
constexpr USHORT TDLS_STATUS_BAD_LIFETIME = 6;
constexpr USHORT TDLS_STATUS_INVALID_RSN = 19;
constexpr USHORT TDLS_STATUS_DECLINED = 37;
constexpr USHORT TDLS_STATUS_NO_RSN = 40;
constexpr USHORT TDLS_STATUS_INVALID_AKM = 43;
constexpr USHORT TDLS_STATUS_INVALID_RSN_CAP = 45;
constexpr USHORT TDLS_STATUS_INVALID_FTIE = 55;
constexpr USHORT TDLS_REASON_UNREACHABLE = 25;
constexpr USHORT TDLS_REASON_UNSPECIFIED = 26;

// What the four frame checks take out of a received frame; each check zeroes it first.
struct TDLS_FRAME_INFO {
    UCHAR Token;
    UCHAR SA[6];             // address 3: the source the access point relayed (the sender)
    UCHAR InitiatorAddr[6];  // request, confirm
    UCHAR ResponderAddr[6];  // response
    UCHAR PeerAddr[6];       // teardown: the other station of the Link Identifier
    UCHAR bInitiator;        // teardown: the Link Identifier names this station as initiator
    USHORT StatusCode;       // response, confirm (preset to 37 for a confirm)
    USHORT ReasonCode;       // teardown
    USHORT CapabilityInfo;
    UCHAR SupRateLen;
    UCHAR SupRate[TDLS_MAX_RATES];
    UCHAR ExtRateLen;
    UCHAR ExtRate[TDLS_MAX_RATES];
    UCHAR bWmmCapable;  // a QoS Capability element was seen
    UCHAR QosInfo;
    UCHAR HtCapabilityLen;
    UCHAR HtCapability[TDLS_HT_CAP_LEN];
    UCHAR ExtCapInfo[TDLS_EXT_CAP_LEN];
    EDCA_PARM EdcaParm;  // confirm: from a WMM Parameter element
    UCHAR RsnIeLen;
    UCHAR RsnIe[TDLS_MAX_RSN_IE_LEN];
    UCHAR FTLen;
    UCHAR FTIe[TDLS_FTIE_LEN];
    UCHAR TILen;
    UCHAR TIIe[TDLS_TI_IE_LEN];
    UCHAR LinkId[TDLS_LINK_ID_IE_LEN];  // the Link Identifier element as received
};

// The four frame checks: TRUE when the frame (Length bytes from its 802.11 header) may be used.
BOOLEAN PeerTdlsSetupReqSanity(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG Length, TDLS_FRAME_INFO* pInfo);
BOOLEAN PeerTdlsSetupRspSanity(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG Length, TDLS_FRAME_INFO* pInfo);
BOOLEAN PeerTdlsSetupConfSanity(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG Length, TDLS_FRAME_INFO* pInfo);
BOOLEAN PeerTdlsTearDownSanity(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG Length, TDLS_FRAME_INFO* pInfo);

// The station that sent a received TDLS frame: Address 3 of one the access point relayed (From DS), Address 2
// of one on the direct link; nullptr for any other form.
const UCHAR* TdlsFrameSender(const UCHAR* pFrame);
// TRUE when the frame (Length bytes) was sent by the station at pAddr: a setup frame is taken only from the
// station its Link Identifier names as its sender, never from a third station.
BOOLEAN TdlsFrameFrom(const UCHAR* pFrame, ULONG Length, const UCHAR* pAddr);

// Frame building. Each writer puts its bytes at pOut and returns how many it wrote.
// The 35-byte envelope: data header (To-DS through the access point: A1 BSSID, A2 own, A3 peer; direct: A1
// peer, A2 own, A3 BSSID), LLC/SNAP 0x890D, payload type 2, category 12, the action code.
ULONG TdlsBuildEnvelope(PPORT pPort, PUCHAR pOut, BOOLEAN bViaAp, const UCHAR* pPeer, UCHAR Action);
ULONG TdlsInsertLinkIdentifierIE(PUCHAR pOut, const UCHAR* pBssid, const UCHAR* pInitiator, const UCHAR* pResponder);
// The 22-byte RSN template of the port's pairwise cipher (TKIP for cipher 2, CCMP otherwise).
ULONG TdlsInsertRsnIE(PPORT pPort, PUCHAR pOut);
const UCHAR* TdlsRsnTemplate(PPORT pPort);
ULONG TdlsInsertFTIE(PUCHAR pOut, USHORT MicCtrl, const UCHAR* pMic, const UCHAR* pANonce, const UCHAR* pSNonce);
ULONG TdlsInsertTimeoutIntervalIE(PUCHAR pOut, UCHAR Type, ULONG Value);
// The WMM Parameter element with all four access-category records of pEdca.
ULONG TdlsInsertWMMParameterIE(PUCHAR pOut, const EDCA_PARM* pEdca);

// The value (seconds) of a 7-byte Timeout Interval element.
ULONG TdlsTimeoutIntervalValue(const UCHAR* pTiIe);

// Key derivation and the handshake MICs.
// TPK-Key-Input = SHA-256(lower nonce || higher nonce); TPK = KDF-SHA-256 (key input, "TDLS PMK", lower
// address || higher address || BSSID), 256 bits: bytes 0-15 KCK, 16-31 TK. TpkName: 16 bytes of SHA-256
// over both addresses, both nonces, the BSSID and the key length. Symmetric in the addresses and nonces.
void TdlsDeriveTpk(const UCHAR* pAddrA, const UCHAR* pAddrB, const UCHAR* pNonceA, const UCHAR* pNonceB,
                   const UCHAR* pBssid, PUCHAR pTpk, PUCHAR pTpkName);
// MIC of a setup response (Seq 2) or confirm (Seq 3): AES-CMAC under pKck over both addresses, Seq, the
// Link Identifier, RSN, Timeout Interval and FT elements whole, the FTIE's MIC field taken as zero.
void TdlsSetupMic(const UCHAR* pKck, const UCHAR* pInitiator, const UCHAR* pResponder, UCHAR Seq, const UCHAR* pLinkId,
                  const UCHAR* pRsnIe, ULONG RsnIeLen, const UCHAR* pTiIe, const UCHAR* pFtIe, PUCHAR pMic);
// MIC of a teardown: Link Identifier, reason, dialog token, sequence 4, the whole FTIE with its MIC zero.
void TdlsTearDownMic(const UCHAR* pKck, const UCHAR* pLinkId, USHORT Reason, UCHAR Token, const UCHAR* pFtIe,
                     PUCHAR pMic);
// Compares a received MIC with the one computed, in time that does not depend on where they differ.
bool TdlsMicEqual(const UCHAR* pComputed, const UCHAR* pReceived);

// The handshake checks: 0 accepted, 1 drop, any other value is the status to send back.
USHORT TdlsTPKMsg1Process(PADAPTER pAd, PPORT pPort, TdlsLinkEntry* pLink, const UCHAR* pRsnIe, UCHAR RsnIeLen,
                          const UCHAR* pFtIe, UCHAR FTLen, const UCHAR* pTiIe, UCHAR TILen);
USHORT TdlsTPKMsg2Process(PADAPTER pAd, PPORT pPort, TdlsLinkEntry* pLink, const UCHAR* pRsnIe, UCHAR RsnIeLen,
                          const UCHAR* pFtIe, UCHAR FTLen, const UCHAR* pTiIe, UCHAR TILen, PUCHAR pTpk,
                          PUCHAR pTpkName);
USHORT TdlsTPKMsg3Process(PADAPTER pAd, PPORT pPort, TdlsLinkEntry* pLink, const UCHAR* pRsnIe, UCHAR RsnIeLen,
                          const UCHAR* pFtIe, UCHAR FTLen, const UCHAR* pTiIe, UCHAR TILen);

// TRUE when the port's authentication is RSNA or RSNA-PSK; TRUE when, in addition, its pairwise cipher is
// TKIP or CCMP (a secured TDLS port).
BOOLEAN TdlsPortUsesRsna(PPORT pPort);
BOOLEAN TdlsPortSecured(PPORT pPort);

// ---- the link table and machine 16 (tdls_link.cpp) ------------------------------------------------------
constexpr ULONG KX2_PEER_TDLS_MSG = 1;  // a received TDLS frame (beside KX2_MLME_TDLS_SETUP_REQ 0, _TEARDOWN_REQ 2)

// Port 0, which TDLS serves; TRUE when it has DLSCapable, DirectMode 1 and is connected.
PPORT TdlsPort(PADAPTER pAd);
BOOLEAN TdlsPortActive(PPORT pPort);
// The setup timer of a link (the port's Mlme.TDLSEntry[i].Timer) and its cancel.
PPLATFORM_TIMER TdlsLinkTimer(PADAPTER pAd, const TdlsLinkEntry* pLink);
void TdlsCancelLinkTimer(PADAPTER pAd, const TdlsLinkEntry* pLink);
// The dialog token of a new request: 1 to 255.
UCHAR TdlsNextDialogToken(PADAPTER pAd);
void TdlsPeerMsgAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// Clears the peer's WTBL entry and removes its MAC-table entry (links with a WCID above 1).
void TdlsRemovePeer(PADAPTER pAd, TdlsLinkEntry* pLink);

// The search table of peers learned from outgoing traffic: one entry per bucket (XOR of the address).
void TdlsSearchTabInit(PADAPTER pAd);
TdlsSearchEntry* TdlsSearchEntyAlloc(PADAPTER pAd);
void TdlsSearchEntryFree(PADAPTER pAd, TdlsSearchEntry* pEntry);
BOOLEAN TdlsSearchTabLookup(PADAPTER pAd, const UCHAR* pAddr);
BOOLEAN TdlsSearchTabInsert(PADAPTER pAd, const UCHAR* pAddr);
BOOLEAN TdlsSearchTabDelete(PADAPTER pAd, const UCHAR* pAddr);

// ---- the setup handshake (tdls_setup.cpp) -----------------------------------------------------------------
void TdlsSetupReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void TdlsPeerSetupReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void TdlsPeerSetupRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void TdlsPeerSetupConfAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);

// ---- teardown, transmit and discovery (tdls_teardown.cpp) -------------------------------------------------
void TdlsTearDownAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void TdlsPeerTearDownAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// The teardown (reason 26, through the AP) sent before this station leaves its AP; the link is the caller's.
void TdlsSendTdlsTearDownFrame(PADAPTER pAd, TdlsLinkEntry* pLink);
// Hands a built TDLS frame (from its 802.11 header) to the station transmit path of port 0; the caller keeps
// its buffer. Nothing is sent while the adapter is resetting, halting or gone.
void TdlsSendPacket(PADAPTER pAd, const UCHAR* pFrame, ULONG Length);
