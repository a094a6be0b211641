// The connection-control machine (machine 5): its messages, the request records it fills for the worker
// machines, the state handlers the dispatcher calls and the request handlers reached from CNTL_IDLE.
// Everything here runs inside the MLME handler (one runner at a time); the machine's state is the port's
// CntlMachine.CurrState.
#pragma once

#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/sta/auth.h"
#include "driver/sta/sanity.h"
#include "driver/sta/sta_services.h"

// Request messages of machine 5 (32-bit OID codes; the small numbers are the confirmations).
constexpr ULONG CNTL_OID_DOT11_SCAN_REQUEST = 0x0D01030B;
constexpr ULONG CNTL_OID_802_11_BSSID_LIST_SCAN = MLME_CNTL_OID_SCAN_REQ;
constexpr ULONG CNTL_OID_DOT11_CONNECT_REQUEST = MLME_CNTL_OID_CONNECT_REQ;
constexpr ULONG CNTL_OID_802_11_BSSID = 0x0D010101;
constexpr ULONG CNTL_ZP_OID_802_11_BSSID = 0x0D810101;
constexpr ULONG CNTL_OID_802_11_DISASSOCIATE = 0x0D010115;
constexpr ULONG CNTL_ZEV_OID_N6_SET_DLS_PARAM = 0xFFF10132;
constexpr ULONG KX2_MLME_ROAMING_REQ = MLME_CNTL_ROAMING_REQ;

// The confirmation statuses the machine tells apart are the worker machines' (MLME_CONF_*, auth.h) and the
// sync machine's (sync.h).

// Native 802.11 association statuses of the indications.
constexpr ULONG CNTL_ASSOC_STATUS_SUCCESS = 0;
constexpr ULONG CNTL_ASSOC_STATUS_UNREACHABLE = 2;
constexpr ULONG CNTL_ASSOC_STATUS_CANDIDATE_LIST_EXHAUSTED = 6;
constexpr ULONG CNTL_ASSOC_STATUS_ASSOCIATION_LOST = 12;

// Authentication algorithms of the authentication request, and the time-outs of the worker requests (ms).
constexpr USHORT CNTL_AUTH_OPEN = 0;
constexpr USHORT CNTL_AUTH_SHARED_KEY = 1;
constexpr ULONG CNTL_AUTH_TIMEOUT_MS = 1000;
constexpr ULONG CNTL_ASSOC_TIMEOUT_MS = 1000;
constexpr USHORT CNTL_ASSOC_CAP_MASK = 0x0533;  // ESS, IBSS, privacy, short preamble, spectrum, short slot
constexpr USHORT CNTL_REASON_STA_LEAVING = 3;
constexpr UCHAR CNTL_SCAN_COUNT_LIMIT = 3;
constexpr ULONG CNTL_RADIO_OFF_COUNTDOWN = 5;  // seconds

// BSS types of the requests (DOT11_BSS_TYPE).
constexpr UCHAR CNTL_BSS_INFRA = 1;
constexpr UCHAR CNTL_BSS_INDEPENDENT = 2;
constexpr UCHAR CNTL_BSS_ANY = 3;

// The request the TDLS (16) machine takes, read the same way by the DLS (7) machine: the entry and a reason
// code (the request record RT_802_11_DLS is in driver/linkext/tdls_link.h).
struct TdlsMlmeRequest {
    PVOID pDLS;  // the DLS entry or TDLS link slot
    USHORT Reason;
};
// Messages of the DLS and TDLS machines, and the body lengths queued to them.
constexpr ULONG KX2_MLME_DLS_REQ = 0;
constexpr ULONG KX2_MLME_DLS_TEARDOWN = 3;
constexpr ULONG KX2_MLME_TDLS_SETUP_REQ = 0;
constexpr ULONG KX2_MLME_TDLS_TEARDOWN_REQ = 2;
constexpr ULONG CNTL_DLS_REQ_LEN = sizeof(PVOID) + sizeof(USHORT);
constexpr ULONG CNTL_TDLS_REQ_LEN = sizeof(TdlsMlmeRequest);
constexpr UCHAR DLS_STATUS_ESTABLISHED = 2;
constexpr USHORT CNTL_DLS_REASON_TEARDOWN = 37;
constexpr USHORT CNTL_TDLS_REASON_TEARDOWN = 26;

// The PMKID candidate-list indication (NDIS_STATUS_DOT11_PMKID_CANDIDATE_LIST) and the port's stored list.
constexpr NDIS_STATUS NDIS_STATUS_DOT11_PMKID_CANDIDATE_LIST = static_cast<NDIS_STATUS>(0x4003000A);
constexpr ULONG CNTL_PMKID_MAX_CANDIDATES = 3;
constexpr ULONG CNTL_PMKID_HEADER_LEN = 12;
constexpr ULONG CNTL_PMKID_CANDIDATE_LEN = 12;
#pragma pack(push, 1)
struct PMKID_CANDIDATE {
    UCHAR BSSID[MAC_ADDR_LEN];
    UCHAR Pad[2];
    ULONG Flags;  // 1: the AP announces pre-authentication
};
// The last list indicated, as pPort->PMKIDCandidate holds it.
struct PMKID_CANDIDATE_STORE {
    ULONG Count;
    PMKID_CANDIDATE Candidate[CNTL_PMKID_MAX_CANDIDATES];
};
#pragma pack(pop)
static_assert(sizeof(PMKID_CANDIDATE) == CNTL_PMKID_CANDIDATE_LEN);
static_assert(sizeof(PMKID_CANDIDATE_STORE) == sizeof(PORT::PMKIDCandidate));

// ---- the machine (cntl_machine.cpp) ------------------------------------------------------------------
void MlmeCntlIdleProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeCntlWaitDisassocProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeCntlWaitJoinProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeCntlWaitStartProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeCntlWaitAuthProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeCntlWaitAssocProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeCntlWaitAuthProc2(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// Record fillers of the worker requests.
void MlmeCntStoreValue(PULONG pValue, ULONG Value);
void MlmeCntStartParmFill(PADAPTER pAd, MLME_START_REQ_STRUCT* pStartReq, const UCHAR* pSsid, UCHAR SsidLen);
void MlmeCntAuthParmFill(PPORT pPort, MLME_AUTH_REQ_STRUCT* pAuthReq, const UCHAR* pAddr, USHORT Alg);
void MlmeCntAssocParmFill(PADAPTER pAd, MLME_ASSOC_REQ_STRUCT* pAssocReq, const UCHAR* pAddr, USHORT CapabilityInfo,
                          ULONG Timeout, USHORT ListenIntv);
void MlmeCntDisassocParmFill(PADAPTER pAd, MLME_DISASSOC_REQ_STRUCT* pDisassocReq, const UCHAR* pAddr, USHORT Reason);
void MlmeCntDlsParmFill(PADAPTER pAd, TdlsMlmeRequest* pDlsReq, PVOID pDls, USHORT Reason);

// ---- connect requests and the candidates (cntl_connect.cpp) -------------------------------------------
void MlmeCntlOidSsidProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeCntlOidRTBssidProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeCntlMlmeRoamingProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeCntIterateOnBssTab(PPORT pPort);

// ---- direct links (cntl_scan.cpp) ---------------------------------------------------------------------
void MlmeCntlOidDLSRequestProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeCntlOidTDLSRequestProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
