// The 100 ms tick (MlmePeriodicExecPassivLevel), run from port 0's MlmePeriodicExecTimer at
// DISPATCH_LEVEL. It only counts and queues: rate adaptation for every port each tick, the one-second work
// every tenth tick, and every fifth tick the transfer hang check (driver/chip/pse_hang.cpp), which may queue
// a DMA recovery. While the adapter is powered down, radio-off or resetting the work is skipped but the
// timer stays armed, so periodic work resumes by itself; only halt and a device that is gone end it.
#include "driver/chip/pse_queue.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/efuse_params.h"
#include "driver/frame/ndis_common.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {
constexpr ULONG kGpioCheckCmd = 0x0D730215;  // of neither command class: traced, never queued
constexpr ULONG kNotReadyFlags = fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_POWER_DOWN | fZPMP_ADAPTER_RADIO_OFF |
                                 0x08000000 | fZPMP_ADAPTER_RESET_IN_PROGRESS;
constexpr ULONG kGoneFlags =
    fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_SURPRISE_REMOVED;
constexpr ULONG KX_CMD_P2P_PERIODIC = 0x20000003;

void WakeMlmeThread(PADAPTER pAd) {
    if (pAd->pHifCfg != nullptr) NdisSetEvent(&pAd->pHifCfg->hMLMEThread.WakeEvent);
}

// The Wi-Fi Direct period runs on a port of the device type and on the port the control block names as the
// Wi-Fi Direct device port (port 0 here, a station-type port) while Wi-Fi Direct is on there.
bool RunsWifiDirectPeriod(PADAPTER pAd, PPORT p) {
    if (p->PortType == PORT_TYPE_P2P_DEVICE) return true;
    const P2P_CTRL* pP2p = pAd->pP2pCtrll;
    return pP2p != nullptr && pP2p->pP2pDevicePort == p && p->P2PCfg.P2PDiscoProvState != P2P_DISABLE;
}

void RearmTick(PADAPTER pAd) {
    PPORT p0 = pAd->PortList[0];
    if (p0 != nullptr) PlatformSetTimer(p0, &p0->MlmePeriodicExecTimer, MLME_TASK_EXEC_INTV);
}
}  // namespace

void MlmePeriodicExecPassivLevel(PADAPTER pAd) {
    MLME_STRUCT* m = &pAd->Mlme;
    PPORT pPort = MlmeSyncGetStaPort(pAd);
    if (KX_TEST_FLAGS(pAd, kGoneFlags)) return;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s - pPort is  NULL, Error, and return this function", __func__);
        return;
    }
    // The GPIO check of the radio switch and push button (command class bits absent: nothing runs it).
    if (m->MlmeSecondCount % 3 == 0 && m->MlmeTickCount % 10 == 0 &&
        (pAd->bHwRadioSwitch == 1 || (pAd->HwButtonFlags & 0x80) != 0) &&
        !KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_POWER_DOWN)) {
        KXEnqueueInternalCmd(pAd, pPort, kGpioCheckCmd, nullptr, 0);
    }
    if (m->MlmeTickCount % 10 != 0 && pAd->bNeedWlanReset) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "Call WLAN Reset\n");
        Ndis6CommonWLANResetDeferRequest(pAd, WlanReset);
        pAd->bNeedWlanReset = 0;
    }
    m->MlmeTickCount++;
    m->IdlePeriodCount++;
    pAd->TrackInfo.PsmTickCount++;  // ticks since the last PM4 entry or exit
    if (pAd->bPowerTransitionCountdown && pAd->PowerTransitionTicks > 0) pAd->PowerTransitionTicks--;

    if (KX_TEST_FLAGS(pAd, kNotReadyFlags)) {
        if (m->MlmeTickCount % 10 == 0) m->MlmeSecondCount++;
        if ((pAd->Flags & kNotReadyFlags) == fZPMP_ADAPTER_RADIO_OFF) P2pRetryPendingEvents(pAd);
        RearmTick(pAd);  // skip the work, keep the tick
        return;
    }

    BARecReorderTimeoutCheck(pAd);
    if (pPort->Mlme.bPeriodicExecOnResume) {
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_PERIODIC_EXECUT, nullptr, 0);
        WakeMlmeThread(pAd);
    }
    if (m->MlmeTickCount % 10 == 0) {
        m->MlmeSecondCount++;
        LARGE_INTEGER now;
        NdisGetCurrentSystemTime(&now);
        m->MlmeCurrentTime = static_cast<ULONGLONG>(now.QuadPart);
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_PERIODIC_EXECUT, nullptr, 0);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "OneSecAggCnt=%d,OneSecNoAggCnt=%d\n",
                 pAd->Counter.ZEVCounters.OneSecAggCnt, pAd->Counter.ZEVCounters.OneSecNoAggCnt);
        WakeMlmeThread(pAd);
        if (pAd->TrackInfo.CountDownFromS3S4 > 0) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "pAd->TrackInfo.CountDownFromS3S4 = %d\n",
                     pAd->TrackInfo.CountDownFromS3S4);
            pAd->TrackInfo.CountDownFromS3S4--;
        }
    }
    if (pAd->TrackInfo.CountDowntoPsm > 0 && (pAd->StaCfg.PSMControl & 0x2) != 0) pAd->TrackInfo.CountDowntoPsm--;
    for (PPORT p : pAd->PortList) {
        if (p == nullptr) continue;
        if (p->PortType != PORT_TYPE_P2P_DEVICE) KXEnqueueInternalCmd(pAd, p, KX_CMD_QKERIODIC_EXECUT, nullptr, 0);
        if (RunsWifiDirectPeriod(pAd, p)) KXEnqueueInternalCmd(pAd, p, KX_CMD_P2P_PERIODIC, nullptr, 0);
    }
    TxBfApplyMatrixToPacket(pAd);
    if (m->MlmeTickCount % 5 == 0) PseHangCheck(pAd, pPort);
    RearmTick(pAd);
}

// Nothing arms this timer; when it fires it completes a pending set-power request.
void WakeUpExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                             PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    PlatformOsCompletePendingOid(pPort->pAd, N6_COMPLETE_OID_SET_POWER, NDIS_STATUS_SUCCESS);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "complete wake OID\n");
}
