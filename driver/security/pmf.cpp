// Management-frame protection on the station's link: the SA Query machine (machine 18) that asks the
// access point whether an unprotected deauthentication or disassociation is genuine and answers the
// access point's own SA Queries, its two timers, and the certification test actions of PmfControl.
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/security/security.h"
#include "driver/sta/sta_services.h"
#include "platform/kernel/ke.h"
#include "platform/ndis/dot11.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kFileNumber = 71;
constexpr ULONG kHdrLen = 24;
constexpr UCHAR kCategorySaQuery = 8;
constexpr UCHAR kSubtypeAction = 13;
constexpr UCHAR kSubtypeDisassoc = 10;
constexpr UCHAR kSubtypeDeauth = 12;
constexpr ULONG kSaQueryFrameLen = 28;
constexpr ULONG kReqPeriodMs = 201;
constexpr ULONG kConfirmMs = 1000;
// An unprotected leave message starts a new SA Query procedure only a confirm time-out after the last one
// began: a forger's flood gets one procedure a second, not a protected frame on the air for each of its own.
constexpr ULONGLONG kSaQueryGap100ns = static_cast<ULONGLONG>(kConfirmMs) * 10000;
// The association machine's states in which it waits for the access point's (re)association response.
constexpr ULONG kAssocWaitRsp = 1;
constexpr ULONG kReassocWaitRsp = 2;

PPORT ElemPort(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    return Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
}

bool Stopping(PADAPTER pAd) {
    return KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED);
}

// A timer callback of the query acts only while a query runs: a periodic platform timer that has fired once
// no longer counts as set, so cancelling it does not stop it, and its later expiries must change nothing.
bool QueryRuns(PPORT pPort) {
    return pPort != nullptr && pPort->pAd != nullptr && !Stopping(pPort->pAd) &&
           pPort->Mlme.SaQueryMachine.CurrState == SA_QUERY_CONFIRM;
}

void CancelBoth(PPORT pPort) {
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pPort->Mlme.PmfReqTimeoutActionTimer, &cancelled);
    PlatformCancelTimer(&pPort->Mlme.PmfConfirmTimeoutActionTimer, &cancelled);
}

PUCHAR TakeBuffer(PADAPTER pAd, ULONG Line) {
    PVOID p = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, Line), &p) != NDIS_STATUS_SUCCESS) return nullptr;
    return static_cast<PUCHAR>(p);
}

// A 26-byte disassociation or deauthentication to the access point with reason 3.
void SendLeave(PADAPTER pAd, PPORT pPort, PUCHAR pBuf, UCHAR Subtype) {
    MlmeInitMgmtHeader(pAd, pPort, pBuf, Subtype, 0, pPort->PortCfg.Bssid, pPort->PortCfg.Bssid);
    pBuf[kHdrLen] = 3;
    pBuf[kHdrLen + 1] = 0;
    NdisCommonMiniportMMRequest(pAd, pBuf, kHdrLen + 2, 0);
}

}  // namespace

BOOLEAN PmfIsInForce(PADAPTER pAd, PPORT pPort) {
    return (pAd->PmfCfg.RSNCapability & PMF_RSN_CAP_MFPC) != 0 &&
                   (pPort->PortCfg.ApRsnCapability & PMF_RSN_CAP_MFPC) != 0 &&
                   pPort->PortCfg.WepStatus == DOT11_CIPHER_ALGO_CCMP
               ? TRUE
               : FALSE;
}

void PmfStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    MlmeStateMachineInit(S, Trans, MAX_PMF_STATE, MAX_PMF_MSG, MlmeNullAction, SA_QUERY_IDLE, 0);
    MlmeStateMachineSetAction(S, SA_QUERY_IDLE, KX2_PMF_SA_QUERY_START, SAQueryReqAction);
    MlmeStateMachineSetAction(S, SA_QUERY_IDLE, KX2_PEER_SA_QUERY_REQ, SAQueryRspAction);
    MlmeStateMachineSetAction(S, SA_QUERY_IDLE, KX2_PEER_SA_QUERY_RSP, SAQueryRspConfirmAction);
    MlmeStateMachineSetAction(S, SA_QUERY_CONFIRM, KX2_PEER_SA_QUERY_RSP, SAQueryRspConfirmAction);
    MlmeStateMachineSetAction(S, SA_QUERY_CONFIRM, KX2_PMF_CONFIRM_TIMER, PmfStartConfirmTimer);
}

void PmfSendSAQuery(PADAPTER pAd, PPORT pPort, UCHAR Type, USHORT* pTransactionID) {
    // Each request carries a new identifier from the kernel's cryptographic source, different from the
    // last, so that nobody can answer a request before seeing it.
    if (Type == SA_QUERY_ACTION_REQUEST) {
        USHORT id = *pTransactionID;
        while (id == *pTransactionID) {
            if (!NT_SUCCESS(KxGenRandom(reinterpret_cast<PUCHAR>(&id), sizeof(id)))) id = static_cast<USHORT>(id + 1);
        }
        *pTransactionID = id;
    }
    PUCHAR buf = TakeBuffer(pAd, __LINE__);
    if (buf == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "%s: no frame buffer\n", __func__);
        return;
    }
    MlmeInitMgmtHeader(pAd, pPort, buf, kSubtypeAction, 0, pPort->PortCfg.Bssid, pPort->PortCfg.Bssid);
    buf[kHdrLen] = kCategorySaQuery;
    buf[kHdrLen + 1] = Type;
    PlatformMoveMemory(buf + kHdrLen + 2, pTransactionID, 2);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "%s: SA Query %s, transaction %u\n", __func__,
             Type == SA_QUERY_ACTION_REQUEST ? "request" : "response", *pTransactionID);
    NdisCommonMiniportMMRequest(pAd, buf, kSaQueryFrameLen, 0);  // it keeps a copy of its own
    MlmeFreeMemory(pAd, buf);
}

BOOLEAN PmfPeerActionSanity(PADAPTER pAd, UCHAR Wcid, const UCHAR* pFrame, ULONG FrameLength) {
    (void)pAd;
    // The chip hands a protected frame over without its CCMP header and MIC: an SA Query is 28 bytes.
    return FrameLength >= kSaQueryFrameLen && Wcid < 32 && pFrame[kHdrLen] == kCategorySaQuery ? TRUE : FALSE;
}

void SAQueryReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "%s: unprotected deauthentication or disassociation\n", __func__);
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    const ULONGLONG t = static_cast<ULONGLONG>(now.QuadPart);
    ULONGLONG& last = pAd->PmfCfg.SaQueryStartTime;
    if (last != 0 && t >= last && t - last < kSaQueryGap100ns) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "%s: an SA Query began less than a second ago; none started\n",
                 __func__);
        return;
    }
    last = t != 0 ? t : 1;
    PmfSendSAQuery(pAd, pPort, SA_QUERY_ACTION_REQUEST, &pAd->PmfCfg.TransactionID);
    pPort->Mlme.SaQueryMachine.CurrState = SA_QUERY_CONFIRM;
    PlatformSetTimer(pPort, &pPort->Mlme.PmfReqTimeoutActionTimer, kReqPeriodMs);
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_PMF, KX2_PMF_CONFIRM_TIMER, Elem->MsgLen, Elem->Msg);
}

void PmfStartConfirmTimer(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    (void)Elem;
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) return;
    PlatformSetTimer(pPort, &pPort->Mlme.PmfConfirmTimeoutActionTimer, kConfirmMs);
}

void SAQueryRspConfirmAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    if (pPort == nullptr || pPort->Mlme.SaQueryMachine.CurrState != SA_QUERY_CONFIRM) return;
    if (Elem->MsgLen < kSaQueryFrameLen ||
        !PlatformEqualMemory(Elem->Msg + kHdrLen + 2, &pAd->PmfCfg.TransactionID, 2)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "%s: not the latest transaction\n", __func__);
        return;
    }
    if (!PmfPeerActionSanity(pAd, Elem->Wcid, Elem->Msg, Elem->MsgLen)) return;
    CancelBoth(pPort);
    pPort->Mlme.SaQueryMachine.CurrState = SA_QUERY_IDLE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "%s: the access point keeps the association\n", __func__);
}

void SAQueryRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ElemPort(pAd, Elem);
    if (pPort == nullptr || !PmfPeerActionSanity(pAd, Elem->Wcid, Elem->Msg, Elem->MsgLen)) return;
    const ULONG assoc = pPort->Mlme.AssocMachine.CurrState;
    if (assoc == kAssocWaitRsp || assoc == kReassocWaitRsp) return;
    USHORT id = 0;
    PlatformMoveMemory(&id, Elem->Msg + kHdrLen + 2, 2);
    PmfSendSAQuery(pAd, pPort, SA_QUERY_ACTION_RESPONSE, &id);
}

void PmfReqTimeoutActionTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                      PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (!QueryRuns(pPort)) return;
    PmfSendSAQuery(pPort->pAd, pPort, SA_QUERY_ACTION_REQUEST, &pPort->pAd->PmfCfg.TransactionID);
}

void PmfConfirmTimeoutActionTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                          PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (!QueryRuns(pPort)) return;
    PADAPTER pAd = pPort->pAd;
    CancelBoth(pPort);
    pPort->Mlme.SaQueryMachine.CurrState = SA_QUERY_IDLE;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "%s: no SA Query response, disconnecting\n", __func__);
    PPORT pPort0 = pAd->PortList[0];
    if (pPort0 != nullptr) {
        PlatformFillMemory(pPort0->PortCfg.DesiredBSSIDList[0], MAC_ADDR_LEN, 0xFF);
        pPort0->PortCfg.DesiredBSSIDCount = 1;
        pPort0->AcceptAnyBSSID = TRUE;
    }
    pAd->bSetDesiredBSSIDListFromQuorinUI = 0;
    KXEnqueueInternalCmd(pAd, pPort, KX_CMD_DISCONNECT_REQUEST, nullptr, 0);
}

void PmfControl(PADAPTER pAd, PPORT pPort) {
    PMF_CFG& c = pAd->PmfCfg;
    c.RunTests = 0;
    if (pPort == nullptr || !PmfIsInForce(pAd, pPort)) return;
    PUCHAR buf = TakeBuffer(pAd, __LINE__);
    if (buf == nullptr) return;
    if (c.SendDisassoc != 0 || c.SendDeauth != 0) {
        SendLeave(pAd, pPort, buf, c.SendDisassoc == 1 ? kSubtypeDisassoc : kSubtypeDeauth);
    } else if (c.SendAuthAssoc != 0) {
        // The association request goes in a second frame buffer; without one neither frame leaves.
        PUCHAR assoc = TakeBuffer(pAd, __LINE__);
        if (assoc != nullptr) {
            PmfSendTestAuthAssoc(pAd, pPort, buf, assoc);
            MlmeFreeMemory(pAd, assoc);
        }
    } else if (c.SendReassoc != 0) {
        PmfSendTestReassoc(pAd, pPort, buf);
    } else if (c.SendSaQuery != 0) {
        PmfSendSAQuery(pAd, pPort, SA_QUERY_ACTION_REQUEST, &c.TransactionID);
    }
    MlmeFreeMemory(pAd, buf);
    c.BogusFrame = 0;
    c.Unprotected = 0;
}
