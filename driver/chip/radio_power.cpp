// Radio on/off and the chip's power states (see radio_power.h).
#include "driver/chip/radio_power.h"

#include "driver/chip/bss_sync.h"
#include "driver/chip/fw_cmd.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kPm5 = 5;
constexpr UCHAR kPmEnter = 1;
constexpr UCHAR kPmLeave = 2;
constexpr ULONG kBusyPollUs = 500;
// PlatformSleep takes microseconds here, so 200,000 is a 200 ms wait.
constexpr ULONG kRadioOffSettleUs = 200000;

// A call above PASSIVE_LEVEL is traced and refused, not postponed. Code that may run at a raised
// IRQL goes through EnterPM5 or LeavePM5, which queue a command instead.
bool AtPassive(const char* pFunc) {
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) return true;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "%s: KeGetCurrentIrql() != PASSIVE_LEVEL, KeGetCurrentIrql() = %d\n",
             pFunc, KeGetCurrentIrql());
    return false;
}

// Takes the radio-switch busy byte, polling every 0.5 ms while the other switch runs. FALSE when the device
// went away meanwhile.
bool TakeRadioSwitch(PADAPTER pAd, bool bTraceTries) {
    // The number of tries has no limit: the loop ends when the byte is taken or the device is
    // gone. With the device already marked absent it fails without looking at the byte.
    for (ULONG tries = 1; !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST); ++tries) {
        // The spin lock covers just the test and set of the byte. It must be dropped before
        // PlatformSleep, because holding it raises the IRQL to DISPATCH_LEVEL, where a thread may
        // not wait.
        NdisAcquireSpinLock(&pAd->RadioSwitchLock);
        if (pAd->bRadioSwitchBusy == 0) {
            pAd->bRadioSwitchBusy = 1;
            NdisReleaseSpinLock(&pAd->RadioSwitchLock);
            return true;
        }
        NdisReleaseSpinLock(&pAd->RadioSwitchLock);
        if (bTraceTries) DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "wait to AsicRadioOn. #%d", tries);
        PlatformSleep(kBusyPollUs);
    }
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "[%s][LINE_%d] NIC is absent !!!\n", __func__, __LINE__);
    return false;
}

// Call this just after a successful TakeRadioSwitch; a path that skips it leaves the next radio
// switch polling until the device goes away.
void ReleaseRadioSwitch(PADAPTER pAd) {
    NdisAcquireSpinLock(&pAd->RadioSwitchLock);
    pAd->bRadioSwitchBusy = 0;
    NdisReleaseSpinLock(&pAd->RadioSwitchLock);
}

// A Wi-Fi Direct group port with at least one associated client. The group owner runs on the Wi-Fi Direct
// port itself (subtype PORTSUBTYPE_P2PGO on port 0), or on a port of the group-owner type.
bool P2pGroupHasPeer(PADAPTER pAd) {
    // Without a Wi-Fi Direct control block or device port there is no group, so the answer is
    // FALSE.
    P2P_CTRL* pP2p = pAd->pP2pCtrll;
    const PPORT pGo = pP2p != nullptr ? pP2p->pP2pDevicePort : nullptr;
    if (pGo == nullptr || (pGo->PortSubtype != PORTSUBTYPE_P2PGO && pGo->PortType != PORT_TYPE_P2P_GO)) return false;
    for (const MAC_TAB_ENTRY& e : pAd->MacTabPool.Entry) {
        if (e.pPort == pGo && e.WlanIdxRole == ROLE_WLANIDX_CLIENT) return true;
    }
    return false;
}

}  // namespace

// When the chip already dozes, the call changes nothing but the busy byte, and bCanEnterPM4 keeps
// its value for a later doze.
void EnterPM4(PADAPTER pAd, USHORT DtimCount) {
    pAd->bEnterPM4Busy = 1;
    if ((pAd->OpStatusFlags & fOP_STATUS_DOZE) == 0) {
        AsicSleepThenAutoWakeup(pAd, DtimCount);
        pAd->TrackInfo.PsmTickCount = 0;
        // The acknowledged power-save null frame that allowed this doze is used up: the next doze waits
        // for the transmit status of a new one.
        pAd->bCanEnterPM4 = 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "EnterPM4 - fOP_STATUS_DOZE, %d ; CountDowntoPsm, %d\n",
                 (pAd->OpStatusFlags & fOP_STATUS_DOZE) ? 1 : 0, pAd->TrackInfo.CountDowntoPsm);
    }
    pAd->bEnterPM4Busy = 0;
}

// Acts just when the doze flag is set; the hold-off is loaded before the wake-up, and 12 ticks of
// 100 ms keep the next doze about 1.2 s away.
void LeavePM4(PADAPTER pAd) {
    pAd->bLeavePM4Busy = 1;
    if (pAd->OpStatusFlags & fOP_STATUS_DOZE) {
        pAd->TrackInfo.CountDowntoPsm = KX_PM4_HOLD_OFF;
        pAd->TrackInfo.PsmTickCount = 0;
        AsicForceWakeup(pAd);
        MlmeSetPsm(pAd, 0);
    }
    pAd->bLeavePM4Busy = 0;
}

// The flag makes a repeated call harmless once the radio is off. AsicRadioOff sets it, so a
// request that is still queued does not show in it yet.
void EnterPM5(PADAPTER pAd) {
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF)) return;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        KXEnqueueInternalCmd(pAd, pAd->PortList[0], KX_CMD_ASIC_RADIO_OFF, nullptr, 0);
        return;
    }
    AsicRadioOff(pAd);
}

// Mirror of EnterPM5: without the idle flag there is nothing to undo, and above PASSIVE_LEVEL the
// command thread runs AsicRadioOn later, so the radio may still be off on return.
void LeavePM5(PADAPTER pAd) {
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s - fZPMP_ADAPTER_IDLE_RADIO_OFF, Leave PM5\n", __func__);
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        KXEnqueueInternalCmd(pAd, pAd->PortList[0], KX_CMD_ASIC_RADIO_ON, nullptr, 0);
        return;
    }
    AsicRadioOn(pAd);
}

void AsicRadioOff(PADAPTER pAd) {
    if (!AtPassive(__func__)) return;
    if (!TakeRadioSwitch(pAd, false)) return;
    // The flag goes up before the firmware command, so code that tests it sees the radio as off
    // during the whole 200 ms settle time. Reception is stopped only after that wait.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF);
    KxCmdSetPmState(pAd, pAd->PortList[0], kPm5, kPmEnter, pAd->CurrentAddress, 0, 0);
    PlatformSleep(kRadioOffSettleUs);
    NdisCommonRecvStop(pAd);
    ReleaseRadioSwitch(pAd);
}

void AsicRadioOn(PADAPTER pAd) {
    if (!AtPassive(__func__)) return;
    if (!TakeRadioSwitch(pAd, true)) return;
    // Reverse order of AsicRadioOff: the flag is cleared and reception restarted first, so
    // receiving is already under way when the firmware is told to leave PM5.
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF);
    NdisCommonRestartRecv(pAd);
    KxCmdSetPmState(pAd, pAd->PortList[0], kPm5, kPmLeave, pAd->CurrentAddress, 0, 0);
    ReleaseRadioSwitch(pAd);
}

void AsicRFOn(PADAPTER) { (void)AtPassive(__func__); }

void SetEDCCA(PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s: port %u (no energy-detect CCA control on this chip)\n", __func__,
             pPort != nullptr ? pPort->PortNumber : 0);
}

void DropBroadMultiCast(PADAPTER pAd) { AsicSetRxFilter(pAd, KX_RX_FILTER_DROP_BMCAST); }

void DoNotDropBroadMultiCast(PADAPTER pAd) { AsicSetRxFilter(pAd, KX_RX_FILTER_ACCEPT_BMCAST); }

// A three-step sequence on one timer. The first expiry takes a snapshot of the frame count, the
// second judges the frames since then and may start test mode, and the third, 765 s later, ends
// it. Each step arms the timer for the next one, or leaves it unarmed to stop the sequence.
void WhckCPUCheckTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    auto& cfg = pAd->LogoTestCfg;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "===> WhckCPUCheckTimerCallback\n");
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "40Sec = %u, 60Sec = %u\n", cfg.WhckDataCntForPast40Sec,
             cfg.WhckDataCntForPast60Sec);
    // Returning here also leaves the timer unarmed, so the sequence ends with the adapter.
    if (KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_SURPRISE_REMOVED)) return;
    const USHORT beaconPeriod = pPort->CommonCfg.BeaconPeriod;
    if (cfg.bWhckFirstPeriod) {
        cfg.WhckDataCntForPast40Sec = cfg.WhckDataCntForPast60Sec;
        cfg.bWhckFirstPeriod = 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "This is the first 40 seconds\n");
        PlatformSetTimer(pPort, &pPort->WhckCPUCheckTimer, KX_WHCK_SECOND_PERIOD_MS);
    } else if (cfg.WhckCpuUtilTestRunning == 1) {
        cfg.WhckCpuUtilTestRunning = 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "WHCK CPU Utilization is finished, set flag back to normal\n");
        // Without a NIC configuration the version counts as 0, which selects
        // KX_RX_FILTER_AFTER_WHCK. The wide filter stays only for NDIS 6.30 or later with
        // OnTestingCPUUtil equal to 2.
        const ULONG ndisVersion = pAd->pNicCfg != nullptr ? pAd->pNicCfg->NdisVersion : 0;
        const ULONG filter = (ndisVersion >= NDIS_VERSION_6_30 && pAd->OnTestingCPUUtil == 2) ? KX_RX_FILTER_WHCK
                                                                                              : KX_RX_FILTER_AFTER_WHCK;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "Set RxFilterCfg as 0x%x\n", filter);
        AsicSetRxFilter(pAd, filter);
        AsicEnableBssSync(pAd, beaconPeriod);
    } else {
        const ULONG frames = cfg.WhckDataCntForPast60Sec - cfg.WhckDataCntForPast40Sec;
        // Despite its name, quiet is also true for a busy second period. A snapshot of 200 and a
        // count of 230 give 30 new frames: below 70, with more than 150 before, so test mode may
        // start. A count of 300 gives 100 frames and prevents it, as does a snapshot of 150 or
        // less. OnTestingCPUUtil equal to 1 overrides both limits, but a Wi-Fi Direct client still
        // blocks the test.
        const bool quiet = (frames >= 70 || cfg.WhckDataCntForPast40Sec <= 150) && pAd->OnTestingCPUUtil != 1;
        if (quiet || P2pGroupHasPeer(pAd)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "Set pAd->LogoTestCfg.WhckCpuUtilTestRunning = FALSE\n");
        } else {
            cfg.WhckCpuUtilTestRunning = 1;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "Set pAd->LogoTestCfg.WhckCpuUtilTestRunning = TRUE\n");
            // The filter is widened only for a WHQL run on an infrastructure link; the BSS sync
            // and the timer that ends the test are set up in either case.
            if (pAd->OnTestingWHQL == 1 && (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON)) {
                AsicSetRxFilter(pAd, KX_RX_FILTER_WHCK);
            }
            AsicEnableBssSync(pAd, beaconPeriod);
            PlatformSetTimer(pPort, &pPort->WhckCPUCheckTimer, KX_WHCK_TEST_PERIOD_MS);
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "<=== WhckCPUCheckTimerCallback\n");
}
