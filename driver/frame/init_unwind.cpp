#include "driver/frame/init_unwind.h"

#include "driver/frame/driver_threads.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/frame/sw_ctrl.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/ap.h"
#include "platform/trace/trace.h"

namespace {

void Step(const char* Handler, const char* Name) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "%s step: %s\n", Handler, Name);
}

}  // namespace

void NdisCommonUnwindInitialize(PADAPTER pAd, const char* kUnwind, const INIT_PORT_RELEASE& PortRelease) {
    INIT_PROGRESS& progress = pAd->InitProgress;
    PPORT pPort = pAd->PortList[0];
    if (progress.bXmitStarted) {
        Step(kUnwind, "NdisCommonWaitAndStopXmit");
        NdisCommonWaitAndStopXmit(pAd);
    }
    if (progress.bRecvStarted) {
        Step(kUnwind, "NdisCommonRecvStop");
        NdisCommonRecvStop(pAd);
    }
    // The threads end before anything they use is released: the command pools, the MLME, the transfer
    // contexts and the locks. The command pools exist from before the threads, whatever MLME did.
    Step(kUnwind, "NdisCommonTerminateAllThreads");
    NdisCommonTerminateAllThreads(pAd);
    Step(kUnwind, "KxFreeInternalCmdPool");
    KxFreeInternalCmdPool(pAd);
    KxFreeMsgCmdPool(pAd);
    if (progress.bMlmeInitDone) {
        Step(kUnwind, "MlmeHalt");
        MlmeHalt(pAd, pPort);
    }
    if (progress.bRecvInitDone) {
        Step(kUnwind, "NdisCommonFreeNICRecv");
        NdisCommonFreeNICRecv(pAd);
    }
    if (progress.bTransmitInitDone) {
        Step(kUnwind, "NdisCommonFreeNICTransmit");
        NdisCommonFreeNICTransmit(pAd);
    }
    if (progress.bSpinLocksAllocated) {
        Step(kUnwind, "NdisCommonDeallocateAllSpinLock");
        NdisCommonDeallocateAllSpinLock(pAd);
    }
    if (progress.bSwCtrlInitDone) {
        Step(kUnwind, "APShutdown");
        APShutdown(pAd);
    }
    Step(kUnwind, "NdisCommonFreeAllWorkitems");
    NdisCommonFreeAllWorkitems(pAd);
    Step(kUnwind, "NdisFreeBssTables");
    NdisFreeBssTables(pAd);
    Step(kUnwind, "ReleaseAdapterInternalBlock");
    ReleaseAdapterInternalBlock(pAd);
    if (progress.bAdapterAllocated) {
        Step(kUnwind, PortRelease.Name);
        PortRelease.pfnFreePortMemory(pAd);
        PlatformFreeMemory(pAd, sizeof(ADAPTER));
    }
}
