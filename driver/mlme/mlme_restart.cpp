// MlmeRestartStateMachine: brings one port's MLME back to idle without disturbing other ports' queued
// work. It holds the handler for its whole run (no action runs meanwhile), sets MLME_RESTARTING so that
// received frames are refused, keeps the other ports' elements in their order and queues them again, drops
// the port's own, cancels the port's connection timers, ends a scan on port 0 and resets the
// connection-side machines. Runs at PASSIVE_LEVEL (it may sleep waiting for the handler), never from an
// action.
#include <initializer_list>

#include "driver/chip/bss_sync.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/phy_cfg.h"
#include "driver/datapath/datapath.h"
#include "driver/datapath/indicate.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

void CancelTimer(PLATFORM_TIMER* pTimer) {
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(pTimer, &cancelled);
}

void TakeHandler(PADAPTER pAd) {
    for (;;) {
        NdisAcquireSpinLock(&pAd->Mlme.HandlerLock);
        if (!pAd->Mlme.HandlerRunning) {
            pAd->Mlme.HandlerRunning = TRUE;
            NdisReleaseSpinLock(&pAd->Mlme.HandlerLock);
            return;
        }
        NdisReleaseSpinLock(&pAd->Mlme.HandlerLock);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "MlmeRestartStateMachine Running Wait for mlme Handler Stop\n");
        MlmeWaitHandlerIdle(pAd);
    }
}

// Empties the queue: the port's elements are dropped, the others' are queued again in their order. Without
// memory for the copies every element is dropped.
void RequeueOtherPorts(PADAPTER pAd, PPORT pPort) {
    MLME_QUEUE* Queue = &pAd->Mlme.Queue;
    const ULONG n = Queue->Num;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "MlmeRestartStateMachine:Allocate %d MLME_QUEUE_ELEM for TmpMlmeQueue\n", n);
    const ULONG bytes = n * static_cast<ULONG>(sizeof(MLME_QUEUE_ELEM));
    PVOID p = nullptr;
    MLME_QUEUE_ELEM* pElem = nullptr;
    if (PlatformAllocateMemory(pAd, &p, bytes, MLME_BUFFER_TAG) != NDIS_STATUS_SUCCESS || p == nullptr) {
        while (!MlmeQueueEmpty(Queue)) {
            if (!MlmeDequeue(Queue, &pElem)) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "MlmeRestartStateMachine: MlmeQueue empty\n");
                continue;
            }
            pElem->Occupied = FALSE;
            pElem->MsgLen = 0;
        }
        return;
    }
    auto* saved = static_cast<MLME_QUEUE_ELEM*>(p);
    ULONG count = 0;
    while (!MlmeQueueEmpty(Queue)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, " %s, %d,   %d", __func__, __LINE__, Queue->Num);
        if (!MlmeDequeue(Queue, &pElem)) continue;
        if (pElem->PortNumber != pPort->PortNumber && count < n) {
            MLME_QUEUE_ELEM* s = &saved[count++];
            s->Occupied = TRUE;
            s->Machine = pElem->Machine;
            s->MsgType = pElem->MsgType;
            s->MsgLen = pElem->MsgLen;
            s->PortNumber = pElem->PortNumber;
            PlatformMoveMemory(s->Msg, pElem->Msg, pElem->MsgLen);
        }
        pElem->Occupied = FALSE;
        pElem->MsgLen = 0;
        if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS)) break;
    }
    for (ULONG i = 0; i < count; ++i) {
        PPORT pTarget = saved[i].PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[saved[i].PortNumber] : nullptr;
        if (pTarget != nullptr) {
            MlmeEnqueue(pAd, pTarget, saved[i].Machine, saved[i].MsgType, saved[i].MsgLen, saved[i].Msg);
        }
    }
    PlatformFreeMemory(p, bytes);
}

constexpr NDIS_STATUS kScanAborted = NDIS_STATUS_REQUEST_ABORTED;  // 0xC001000C
constexpr ULONG kP2pClientOrGoLinkUp = 0x4 | 0x10;                 // bits of the Wi-Fi Direct status word

// Port 0's channel after a restart: a SoftAP on the port goes back to its operating channel (and its beacon
// synchronisation resumes); a station goes back to the port's channel, unless under logo testing a link
// (its own or a Wi-Fi Direct one) holds the radio where it is.
void RestoreChannel(PADAPTER pAd, PPORT pPort) {
    if (pPort->SoftAP.bAPStart && pPort->PortSubtype != PORTSUBTYPE_P2PGO) {
        AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, FALSE);
        const AP_CFG& ap = pPort->SoftAP.ApCfg;
        if (ap.bVhtEnable && ap.VhtOperation.ChannelWidth == 1) {
            UCHAR location = 0;
            GetPrimaryChannelLocation(pAd, pPort->Channel, BW_80, ap.VhtOperation.ChannelCenterFreqSeg1, &location);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "%s, channel switching to Primary channel = %d, bandwidth = %d, Central channel = %d, "
                     "PrimaryLocation = %d\n",
                     __func__, pPort->Channel, BW_80, ap.VhtOperation.ChannelCenterFreqSeg1, location);
        } else if (ap.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH) {
            const UCHAR offset = ap.AddHtInfo.AddHtInfo & ADD_HT_INFO_EXT_CHAN_OFFSET_MASK;
            if (offset == EXTCHA_ABOVE) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "40MHz  Extended channel above. Channel = %d\n",
                         pPort->Channel);
            } else if (offset == EXTCHA_BELOW) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "40MHz  Extended channel below. Channel = %d\n",
                         pPort->Channel);
            } else {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "40MHz  Extended channel ERROR!!! Channel = %d\n",
                         pPort->Channel);
            }
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "20MHz  . Channel = %d\n", pPort->Channel);
        }
        AsicResumeBssSync(pAd);
        return;
    }
    if (pAd->RegistryCfg.OnTestingWHQL) {
        const bool p2pLinkUp = pAd->pP2pCtrll != nullptr && (pAd->pP2pCtrll->P2pMsFlags & kP2pClientOrGoLinkUp) != 0;
        if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) || p2pLinkUp) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "%s - Since STA or CLI or GO is in connection, no need to restore to common channel\n", __func__);
            return;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "pPort->BBPCurrentBW = %d (init from MlmeInfoSetHtVht)\n",
                 pPort->BBPCurrentBW);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "pPort->BBPCurrentBW = %d (init from MlmeInfoSetHtVHT)\n",
                 pPort->BBPCurrentBW);
    }
    AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, FALSE);
}

// Port 0's scan ends with the restart: the operating system's scan is confirmed as aborted, the scan
// flags and counters are cleared and held data transmission resumes.
void EndOsScan(PADAPTER pAd, PPORT pPort) {
    if (pAd->bNeedIndicateScanStatus && pAd->ScanPortNumber == pPort->PortNumber) {
        PPORT pScanPort = pAd->ScanPortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[pAd->ScanPortNumber] : nullptr;
        PlatformIndicateScanStatus(pAd, pScanPort, kScanAborted, 1, 1);
    }
    if (!pAd->bScanInPartsRequested) pAd->bScanInParts = 0;
    pAd->ScanRetryCount[0] = 0;
    pAd->ScanRetryCount[1] = 0;
    ZPMPResumeMsduTransmission(pAd);
}

}  // namespace

void MlmeQueueDropPortElements(PADAPTER pAd, PPORT pPort) {
    if (!MlmeQueueEmpty(&pAd->Mlme.Queue)) RequeueOtherPorts(pAd, pPort);
}

void MlmeQueueReinitialize(PADAPTER pAd) {
    TakeHandler(pAd);
    MlmeQueueInitialize(&pAd->Mlme.Queue);
    NdisAcquireSpinLock(&pAd->Mlme.HandlerLock);
    pAd->Mlme.HandlerRunning = FALSE;
    NdisReleaseSpinLock(&pAd->Mlme.HandlerLock);
}

void MlmeRestartStateMachine(PADAPTER pAd, PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "MlmeRestartStateMachine  PortNum %d\n", pPort->PortNumber);
    TakeHandler(pAd);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_MLME_RESTARTING);
    if (!MlmeQueueEmpty(&pAd->Mlme.Queue)) RequeueOtherPorts(pAd, pPort);

    PORT_MLME& m = pPort->Mlme;
    const bool port0 = pPort->PortNumber == 0;
    if (port0 || pPort->PortType == PORT_TYPE_P2P_CLIENT) {
        CancelTimer(&m.MlmeAssocTimeoutTimerCallbackTimer);
        CancelTimer(&m.MlmeAssocReAssocTimeoutTimerCallbackTimer);
        CancelTimer(&m.MlmeAssocDisAssocTimeoutTimerCallbackTimer);
        CancelTimer(&m.AuthTimeoutTimer);
        CancelTimer(&m.BeaconTimeoutTimer);
    }
    if (port0) {
        CancelTimer(&m.ScanTimeoutTimer);
        PlatformIndicateScanStatus(pAd, pPort, kScanAborted, 1, 1);
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
        for (auto& e : m.DLSEntry) CancelTimer(&e.Timer);
        for (auto& e : m.TDLSEntry) CancelTimer(&e.Timer);
        RestoreChannel(pAd, pPort);
        EndOsScan(pAd, pPort);
    }
    pAd->AuthRetryCount = 0;
    pAd->AssocRetryCount = 0;
    pAd->bScanHiddenOnly = FALSE;  // a second pass cut short leaves no mark for the next scan
    pAd->bScanForConnect = FALSE;  // nor a connect scan cut short

    pPort->CntlMachine.CurrState = 0;
    for (STATE_MACHINE* s : {&m.AssocMachine, &m.AuthMachine, &m.AuthRspMachine, &m.SyncMachine, &m.DlsMachine,
                             &m.ActionMachine, &m.TdlsMachine, &m.SaQueryMachine, &m.P2pActionMachine}) {
        s->CurrState = 0;
    }
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_MLME_RESTARTING);
    if (pPort->P2PCfg.OneTimeNoAState != P2P_ONE_TIME_NOA_NONE) {
        P2pStopNoA(pAd, nullptr);
        pPort->P2PCfg.P2pScanReq[7] = 0;  // the scan type of the one-time absence's scan
        pPort->P2PCfg.OneTimeNoAState = P2P_ONE_TIME_NOA_NONE;
        pPort->P2PCfg.bOneTimeNoAScan = 0;
    }
    NdisAcquireSpinLock(&pAd->Mlme.HandlerLock);
    pAd->Mlme.HandlerRunning = FALSE;
    NdisReleaseSpinLock(&pAd->Mlme.HandlerLock);
    // The kept elements run at the thread's next round.
    if (!MlmeQueueEmpty(&pAd->Mlme.Queue) && pAd->pHifCfg != nullptr)
        NdisSetEvent(&pAd->pHifCfg->hMLMEThread.WakeEvent);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s:<===\n", __func__);
}
