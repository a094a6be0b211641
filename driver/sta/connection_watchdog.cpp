// The two connection watchdogs of a port: one from the connect request to the connection start, one from
// the connection start to its completion. Either one firing closes the open indication sequence. They run
// as timer callbacks at DISPATCH_LEVEL.
#include "driver/datapath/indicate.h"
#include "driver/frame/port.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

void MlmeAssocConnectionStartTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                                  PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "Connection start time-out on port %u\n", pPort->PortNumber);
    PlatformIndicateResetAllStatus(pPort->pAd, pPort);
}

void MlmeAssocConnectionCompleteTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext,
                                                     PVOID SystemSpecific2, PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "Connection completion time-out on port %u\n", pPort->PortNumber);
    if (pPort->pAd->bConnectionInProgress == 1) PlatformIndicateResetAllStatus(pPort->pAd, pPort);
}
