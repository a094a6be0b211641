// LED control: the customer-mode table, the status-to-behaviour map, the LED event and blink thread, and
// the signal-strength level.
#include "driver/chip/led_ctrl.h"

#include "driver/chip/fw_cmd.h"
#include "driver/chip/fw_cmd_msg.h"
#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "platform/trace/trace.h"

namespace {
constexpr ULONG kLed0 = 0;
}

ULONG LedCtrlSetLed(PADAPTER pAd, ULONG Status) {
    const USHORT mode = pAd->RegistryCfg.LedCustMode;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s: status %u, mode %u\n", __func__, Status, mode);
    if (mode == 0) return LED_STATUS_HANDLED;
    if (mode == 1 && pAd->OpMode == 0 && (Status == 8 || Status == 9 || Status == 10)) {
        SetLEDByStatus(pAd, kLed0, Status);
        return LED_STATUS_HANDLED;
    }
    if (mode == 1 && pAd->OpMode != 0 && Status <= 3) {
        KxCmdLEDCtrl(pAd, kLed0, Status);
        return LED_STATUS_HANDLED;
    }
    if (mode == 2 && Status == LED_WPS_SUCCESS) {
        SetLEDByStatus(pAd, kLed0, Status);
        return LED_STATUS_HANDLED;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
             "%s(), pAd->RegistryCfg.LedCustMode %d / Status:%d  is out of range\n", __func__, mode, Status);
    return LED_STATUS_OUT_OF_RANGE;
}

void SetLEDByStatus(PADAPTER pAd, ULONG LedNumber, ULONG Status) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s()==>, Status %d\n", __func__, Status);
    switch (Status) {
        case LED_CONNECTION_WITH_SECURITY_START:
        case LED_WPS_SESSION_OVERLAP_DETECTED:
            KxCmdLEDCtrl(pAd, LedNumber, 2);
            break;
        case LED_WPS_ERROR:
            KxCmdLEDCtrl(pAd, LedNumber, 1);
            break;
        case LED_WPS_SUCCESS:
            KxCmdLEDCtrl(pAd, LedNumber, 0);
            break;
        default:
            break;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s()<==, Status %d\n", __func__, Status);
}

void LedCtrlSetEvent(PADAPTER pAd, UCHAR Status) {
    pAd->LedRequestStatus = Status;
    NdisSetEvent(&pAd->hLedThread.WakeEvent);
}

void LedCtrlBlinkThread(PADAPTER pAd) {
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    while (pAd->TerminateThreads != 1) {
        PlatformWaitEvent(&pAd->hLedThread.WakeEvent, 0);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "LedBlinkThread Thread Triggered\n");
        if (pAd->TerminateThreads == 1 ||
            KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_SURPRISE_REMOVED)) {
            continue;  // nothing is sent to a chip that is going away
        }
        // The status posted last reaches the LED as the customer LED mode allows (the thread runs at
        // PASSIVE_LEVEL, where the firmware command may be sent). A status posted while the previous one
        // is applied wakes the thread again; only the latest counts.
        // A firmware command of another thread goes first: this one would be dropped, or would take its
        // answer. Wait for the command path (at most the firmware's answer time) before sending.
        for (ULONG waited = 0; KxCmdPathIdle(pAd) != TRUE && waited < KxFwEventTimeoutMs(pAd); ++waited) {
            PlatformSleep(1000);
        }
        LedCtrlSetLed(pAd, pAd->LedRequestStatus);
    }
}

UCHAR LedSignalLevel(LONG Rssi) {
    if (Rssi < -89) return 0;
    if (Rssi < -80) return 1;
    if (Rssi < -70) return 3;
    if (Rssi < -66) return 7;
    if (Rssi < -56) return 15;
    return 31;
}

void LedCtrlSetSignalStrength(PADAPTER pAd, LONG Rssi) {
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF)) return;
    const UCHAR level = LedSignalLevel(Rssi);
    if (level == pAd->LastLedSignalLevel || (pAd->LedMode & 0x7F) != LED_MODE_SIGNAL_STRENGTH) return;
    pAd->LastLedSignalLevel = level;
    // The MCU LED signal command (81, 255, level) goes through the MCU mailbox, which this chip does not
    // have: nothing reaches the chip.
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s: level %u\n", __func__, level);
}

namespace {
constexpr UCHAR kLedModeWps9 = 9;
constexpr ULONG kAuthOpenSystem = 1;
constexpr ULONG kCipherNone = 0;

bool WpsLedMode9(PADAPTER pAd) { return (pAd->LedMode & 0x7F) == kLedModeWps9; }

bool PortSecured(PPORT pPort) {
    return pPort->PortCfg.AuthMode != kAuthOpenSystem || pPort->PortCfg.WepStatus != kCipherNone;
}
}  // namespace

void LedCtrlConnectionStart(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr || !WpsLedMode9(pAd)) return;
    WSC_CTRL& wsc = pPort->WscControl;
    if (wsc.WscSkipTurnOffLED != 0) return;
    if (PortSecured(pPort)) {
        const ULONG idx = BssTableSearchByBssid(&pAd->ScanTab, pPort->PortCfg.Bssid);
        if (idx != BSS_NOT_FOUND && pAd->ScanTab.BssEntry[idx].WepStatus == pPort->PortCfg.WepStatus &&
            wsc.WscLedHoldOverlap == 0) {
            LedCtrlSetEvent(pAd, LED_CONNECTION_WITH_SECURITY_START);
        } else {
            wsc.WscLedHoldOverlap = 0;
        }
        return;
    }
    if (wsc.WscLedHoldError != 0) {
        wsc.WscLedHoldError = 0;
        return;
    }
    LedCtrlSetEvent(pAd, LED_WPS_TURN_LED_OFF);
}

void LedCtrlConnectionCompletion(PADAPTER pAd, PPORT pPort, BOOLEAN bSuccess) {
    if (pPort == nullptr || !WpsLedMode9(pAd) || pPort->WscControl.WscSkipTurnOffLED != 0) return;
    if (!bSuccess) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: LED_WPS_TURN_LED_OFF\n", __func__);
        LedCtrlSetEvent(pAd, LED_WPS_TURN_LED_OFF);
        return;
    }
    if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) == 0) return;
    if (PortSecured(pPort)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: LED_NORMAL_CONNECTION_WITH_SECURITY\n", __func__);
        LedCtrlSetEvent(pAd, LED_NORMAL_CONNECTION_WITH_SECURITY);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: LED_NORMAL_CONNECTION_WITHOUT_SECURITY\n", __func__);
        LedCtrlSetEvent(pAd, LED_NORMAL_CONNECTION_WITHOUT_SECURITY);
    }
}
