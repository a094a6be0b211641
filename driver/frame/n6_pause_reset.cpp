// The NDIS 6 handlers that change the adapter's run state outside initialisation and halt: pause and
// restart of the data path, shutdown at power-off (and its work on the command thread), the device PnP
// notification, the hang check and reset.
//
// Pause, restart, shutdown and the PnP notification run at PASSIVE_LEVEL; the hang check and reset may run
// at DISPATCH_LEVEL and never sleep. MiniportState and bPausePending change under AdapterStateLock.
#include "driver/chip/channel_switch.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/datapath/datapath.h"
#include "driver/datapath/rx_cfg.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kMiniportPaused = 1;
constexpr ULONG kMiniportRunning = 2;
constexpr UCHAR kLedModeWpsError = 9;
constexpr ULONG kShutdownCountdownTicks = 1200;  // 100 ms ticks of the power-transition countdown
constexpr ULONG kShutdownWaitUs = 100000;
constexpr ULONG kShutdownWaitSteps = 601;
constexpr ULONG kCoexistResetBits = 0x3800;  // of port 0's 20/40 coexistence word

LONG IndicatedNbls(PADAPTER pAd) { return pAd->pRxCfg != nullptr ? pAd->pRxCfg->IndicatedNblCount : 0; }

// Completes the scan of the port that owns the adapter's current scan (as a removal or reset ends it).
void EndScanInProgress(PADAPTER pAd) {
    PPORT pPort = pAd->ScanPortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[pAd->ScanPortNumber] : nullptr;
    if (pPort != nullptr) PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_SUCCESS, TRUE, 0);
}

}  // namespace

// A pause completes only when every indicated NBL is back: with some still at the operating system it
// pends, and the return of the last one completes it (N6PauseCheckReturned).
NDIS_STATUS N6Pause(NDIS_HANDLE MiniportAdapterContext, NDIS_MINIPORT_PAUSE_PARAMETERS* MiniportPauseParameters) {
    (void)MiniportPauseParameters;
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    if ((pAd->LedMode & 0x7F) == kLedModeWpsError) LedCtrlSetLed(pAd, LED_WPS_TURN_LED_OFF);
    NdisAcquireSpinLock(&pAd->AdapterStateLock);
    pAd->MiniportState = kMiniportPaused;
    NdisReleaseSpinLock(&pAd->AdapterStateLock);
    NdisCommonCompleteAllTxQueues(pAd);
    NdisAcquireSpinLock(&pAd->AdapterStateLock);
    const bool pending = IndicatedNbls(pAd) != 0;
    pAd->bPausePending = pending ? 1 : 0;
    NdisReleaseSpinLock(&pAd->AdapterStateLock);
    if (!pending) return NDIS_STATUS_SUCCESS;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "N6Pause: pending, %d received NBLs still out\n",
             static_cast<int>(IndicatedNbls(pAd)));
    return NDIS_STATUS_PENDING;
}

// The last return of a pending pause (N6PauseCheckReturned let it through, n6_driver.h).
void N6PauseCompleteReturned(PADAPTER pAd) {
    // Read under the lock the pause decides under: a return racing with the pause either comes before its
    // decision (the pause sees the count at 0) or after it (and finds the pause pending here).
    NdisAcquireSpinLock(&pAd->AdapterStateLock);
    const bool complete = pAd->bPausePending != 0 && IndicatedNbls(pAd) == 0;
    if (complete) pAd->bPausePending = 0;
    NdisReleaseSpinLock(&pAd->AdapterStateLock);
    if (!complete) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "N6Pause: every received NBL is back, pause complete\n");
    NdisMPauseComplete(pAd->AdapterHandle);
}

NDIS_STATUS N6Restart(NDIS_HANDLE MiniportAdapterContext, NDIS_MINIPORT_RESTART_PARAMETERS* MiniportRestartParameters) {
    (void)MiniportRestartParameters;
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    NdisAcquireSpinLock(&pAd->AdapterStateLock);
    pAd->MiniportState = kMiniportRunning;
    NdisReleaseSpinLock(&pAd->AdapterStateLock);
    return NDIS_STATUS_SUCCESS;
}

void N6ShutdownHandler(NDIS_HANDLE MiniportAdapterContext, NDIS_SHUTDOWN_ACTION ShutdownAction) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    pAd->bPowerTransitionCountdown = 1;
    pAd->PowerTransitionTicks = kShutdownCountdownTicks;
    pAd->bShutdownPending = 1;
    if (ShutdownAction != NdisShutdownPowerOff) {
        // A bug check: no thread may run any more, only the flag is set.
        KX_SET_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
        return;
    }
    KXEnqueueInternalCmd(pAd, pAd->PortList[0], KX_CMD_ZPMP_SHUTDOWN, nullptr, 0);
    for (ULONG n = 0; n < kShutdownWaitSteps && pAd->bShutdownPending != 0; ++n) PlatformSleep(kShutdownWaitUs);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "N6ShutdownHandler: shutdown work %s\n",
             pAd->bShutdownPending != 0 ? "did not finish" : "done");
}

void N6ShutdownWork(PADAPTER pAd) {
    NdisCommonShutdownLedAndRf(pAd);
    NdisCommonRadioOff(pAd);
    pAd->bShutdownPending = 0;
}

void N6DevicePnPEventNotify(NDIS_HANDLE MiniportAdapterContext, NET_DEVICE_PNP_EVENT* NetDevicePnPEvent) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    if (NetDevicePnPEvent == nullptr) return;
    const ULONG event = NetDevicePnPEvent->DevicePnPEvent;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "N6DevicePnPEventNotify: event %u\n", event);
    if (event != NdisDevicePnPEventSurpriseRemoved) return;
    NdisCommonCompleteAllTxQueues(pAd);
    EndScanInProgress(pAd);
    // Set under the state lock, where the bulk-in completions decide whether to ask for a pipe reset: once
    // the device is gone no further reset is asked for.
    NdisAcquireSpinLock(&pAd->AdapterStateLock);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED | fZPMP_ADAPTER_NIC_NOT_EXIST);
    NdisReleaseSpinLock(&pAd->AdapterStateLock);
    NdisCommonRecvStop(pAd);
}

BOOLEAN N6CheckForHang(NDIS_HANDLE MiniportAdapterContext) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    // A device that is gone sends nothing more: group frames parked for sleeping stations go back now.
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        if (PPORT pPort0 = pAd->PortList[0]; pPort0 != nullptr) {
            if (TX_CFG* pTx = pAd->pTxCfg; pTx != nullptr) {
                PLATFORM_RW_LOCK_STATE psState;
                PlatformAcquireWriteLock(&pTx->PsQueueLock, &psState);
                ApCleanupPsQueue(pAd, &pPort0->MacTab.McastPsQueue);
                PlatformReleaseRWLock(&pTx->PsQueueLock, &psState);
            }
        }
    }
    return NdisCommonSendStalled(pAd);
}

NDIS_STATUS N6ResetHandler(NDIS_HANDLE MiniportAdapterContext, BOOLEAN* AddressingReset) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    EndScanInProgress(pAd);
    if (PPORT pPort0 = pAd->PortList[0]; pPort0 != nullptr && (pPort0->CommonCfg.BSSCoexist2040 & kCoexistResetBits))
        pPort0->CommonCfg.BSSCoexist2040 &= ~kCoexistResetBits;
    // A reset follows a send stall: the data transfers the device never answered are cancelled, so that
    // the frames behind them go out again.
    NdisCommonUsbCancelStalledDataTransfers(pAd);
    if (AddressingReset != nullptr) *AddressingReset = TRUE;
    return NDIS_STATUS_SUCCESS;
}
