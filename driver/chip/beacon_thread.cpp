// The beacon-sending thread: runs at PASSIVE_LEVEL and sends one beacon per wake-up. The firmware's
// beacon-update event and the port's SendBeaconTimer only set its WakeEvent (DISPATCH_LEVEL); the command
// thread's KX_CMD_SEND_BEACON sends directly. BeaconPort.pApGoPort is read without a lock.
#include "driver/chip/beacon_thread.h"

#include "driver/chip/pse_queue.h"
#include "driver/frame/port.h"
#include "driver/softap/ap.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

void SendBeaconThread(PADAPTER pAd) {
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    constexpr ULONG kGone =
        fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_SURPRISE_REMOVED | fZPMP_ADAPTER_NIC_NOT_EXIST;
    while (pAd->TerminateThreads != 1) {
        PlatformWaitEvent(&pAd->pHifCfg->hSendBeaconThread.WakeEvent, 0);
        // Tested after the wake-up and before the port is read, so a wake-up that arrives during
        // halt or removal sends nothing. TerminateThreads is looked at only at the top of the
        // loop, after the current pass has finished.
        if (KX_TEST_FLAGS(pAd, kGone)) break;
        // Read once into a local, so that the null check and the send use the same pointer even if
        // the field changes in between. With no port set, the wake-up is used up and the thread
        // waits again.
        PPORT pPort = pAd->BeaconPort.pApGoPort;
        if (pPort == nullptr) continue;
        KxSendPortBeacon(pAd, pPort);
    }
}

BOOLEAN KxBeaconKick(PADAPTER pAd, PPORT pPort, const char* pCaller) {
    const bool beaconing = pPort->PortType == PORT_TYPE_P2P_GO || pPort->PortType == PORT_TYPE_EXT_AP ||
                           pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP ||
                           (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) != 0;
    if (!pPort->bActive || !beaconing) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP,
                 "[%s] Error/Warn: pPort->bActive %d, PortType %d, PortSubtype %d, OpStatusFlags 0x%x\n", pCaller,
                 pPort->bActive, pPort->PortType, pPort->PortSubtype, pPort->OpStatusFlags);
        return FALSE;
    }
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    // The timer callback measures its delay from this time.
    pAd->BeaconPort.LastBcnTime = static_cast<ULONGLONG>(now.QuadPart);
    BOOLEAN cancelled = FALSE;
    // The kick itself sends nothing; TRUE leaves that to the caller. A timer left pending would
    // wake the thread for a further beacon.
    PlatformCancelTimer(&pPort->SendBeaconTimer, &cancelled);
    return TRUE;
}

void KxSendPortBeacon(PADAPTER pAd, PPORT pPort) {
    // The queues are dumped before the send, so the trace shows their state without the new
    // beacon.
    if (pAd->BDCrlValue == 10) {
        DumpBcnQMessageWIN(pAd, 0);
        ShowPseInfo(pAd);
    }
    MgntPktSendBeacon(pPort);
}

void MlmeSendBeaconTimeoutTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: pPort can't be NULL", __func__);
        return;
    }
    PADAPTER pAd = pPort->pAd;
    // 1,499,999 units is just under 150 ms; with the > test, 1,500,000 (exactly 150 ms) is the
    // first difference traced. The thread is woken either way.
    constexpr ULONGLONG kLateNotice = 1499999;  // 100 ns units
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    const ULONGLONG diff = static_cast<ULONGLONG>(now.QuadPart) - pAd->BeaconPort.LastBcnTime;
    if (diff > kLateNotice) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: send diff time = %llu", __func__,
                 static_cast<unsigned long long>(diff));
    }
    NdisSetEvent(&pAd->pHifCfg->hSendBeaconThread.WakeEvent);
}
