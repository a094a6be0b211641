// Stand-ins for chip-control operations until their layers are built: each
// traces its call and touches no register. The beacon thread body sleeps and
// wakes as its thread will and already hands a beaconing port to the beacon
// builder. The chip layers replace this file.
#include "driver/chip/chip_cmd_stubs.h"

#include "driver/frame/port.h"
#include "driver/softap/ap_cmd_stubs.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

// Most functions here only trace their call and return, with fixed results where a value is
// expected. Two do more: LeavePM4 reloads the adapter's power-save countdown, and SendBeaconThread
// loops on its wake event and passes the beaconing port to MgntPktSendBeacon. That loop lives
// until a termination request or a flag that the adapter is halting or gone.
void EnterPM4(PADAPTER pAd, USHORT DtimCount) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "EnterPM4: dtim %u\n", DtimCount);
}

void LeavePM4(PADAPTER pAd) {
    // An adapter that is not dozing keeps its running countdown. The doze flag is not cleared
    // here, so a repeated call loads 12 again.
    if ((pAd->OpStatusFlags & fOP_STATUS_DOZE) == 0) return;
    pAd->TrackInfo.CountDowntoPsm = 12;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "LeavePM4\n");
}

void AsicRadioOn(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "AsicRadioOn\n");
}

void AsicRadioOff(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "AsicRadioOff\n");
}

void AsicUpdateProtect(PADAPTER pAd, USHORT ProtectMode, UCHAR ProtectMask, UCHAR Arg1, UCHAR Arg2) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "AsicUpdateProtect: mode %u, mask 0x%x, %u, %u\n", ProtectMode,
             ProtectMask, Arg1, Arg2);
}

void AsicVCOCalibration(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "AsicVCOCalibration\n");
}

void ApMlmeAsicRxAntEvalTimeout(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "ApMlmeAsicRxAntEvalTimeout\n");
}

void AsicRxAntEvalAction(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "AsicRxAntEvalAction\n");
}

void DumpBcnQMessageWIN(PADAPTER pAd, ULONG Unused) {
    (void)pAd;
    (void)Unused;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "DumpBcnQMessageWIN\n");
}

ULONG ShowPseInfo(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "ShowPseInfo\n");
    return 0;
}

NDIS_STATUS QueryHardWareRegister(PADAPTER pAd, PVOID pCrAccess) {
    (void)pAd;
    (void)pCrAccess;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "QueryHardWareRegister\n");
    // Success is returned with pCrAccess neither read nor filled.
    return NDIS_STATUS_SUCCESS;
}

void SendBeaconThread(PADAPTER pAd) {
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    constexpr ULONG kGone =
        fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_SURPRISE_REMOVED | fZPMP_ADAPTER_NIC_NOT_EXIST;
    while (pAd->TerminateThreads != 1) {
        PlatformWaitEvent(&pAd->pHifCfg->hSendBeaconThread.WakeEvent, 0);
        // Tested after the wait, so a wake-up sent during halt or removal ends the thread before
        // it touches the port.
        if (KX_TEST_FLAGS(pAd, kGone)) break;
        // Fetched anew on each wake-up because the beaconing port can change or vanish between
        // beacons; with none, the thread goes back to waiting.
        PPORT pPort = pAd->BeaconPort.pApGoPort;
        if (pPort == nullptr) continue;
        // Only level 10 exactly adds the dumps, and they come before each beacon.
        if (pAd->BcnDbgLevel == 10) {
            DumpBcnQMessageWIN(pAd, 0);
            ShowPseInfo(pAd);
        }
        MgntPktSendBeacon(pPort);
    }
}
