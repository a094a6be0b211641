// MLME set-up and tear-down: the adapter's queue, frame-buffer pool and handler lock (MlmeInit), each
// port's machines, timers and work items (MlmePortInit), and their release at halt. Also the small timer
// callbacks of the port: the 100 ms tick entry, the bulk-in resend and force-sleep pair and the carrier
// detection. Runs at PASSIVE_LEVEL in the initialize and halt handlers; the callbacks at DISPATCH_LEVEL.
#include <initializer_list>

#include "driver/chip/beacon_thread.h"
#include "driver/chip/calibration.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/radio_power.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/cmd_thread.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/sta/sta_services.h"
#include "driver/wps/wps.h"
#include "platform/trace/trace.h"

namespace {

// Compared with >= against a count raised once per queued sleep command. Counting from 0, the
// expiries that find 0 to 9 each queue one, ten in all, and an expiry that finds 10 only writes
// traces.
constexpr ULONG kForceSleepLimit = 10;
// Passed to PlatformSetTimer as the gap between the resend command and the force-sleep check that
// follows it.
constexpr ULONG kForceSleepDelayMs = 20;
// Half a second, spent by MlmeHalt between emptying the queue and freeing memory.
constexpr ULONG kHaltSettleUs = 500000;

// The timer callbacks that do work ask this before they queue a command or arm another timer, so
// an expiry during teardown starts nothing new on objects that MlmeHalt is about to free.
bool Halting(const ADAPTER* pAd) {
    return KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_SURPRISE_REMOVED);
}

// The timers are created with the port as their context, so the cast is right only for callbacks
// registered that way. The adapter is then reached through the port's pAd.
PPORT PortOf(PVOID FunctionContext) { return static_cast<PPORT>(FunctionContext); }

// One row describes a timer for whichever port is being set up. Only timers that live in PORT_MLME
// fit here; those held by the port itself, the adapter or a DLS or TDLS entry get their own
// MakeTimer call in MlmePortTimeInit.
struct TimerRow {
    // A pointer to member, not an address: it names the field, and CreateTimers joins it to a
    // given port's Mlme. This lets one constant table serve every port.
    PLATFORM_TIMER PORT_MLME::*Timer;
    PLATFORM_TIMER_FUNC Callback;
    // TRUE in three rows, the carrier-detect timer and the two PMF timers. The other rows are
    // one-shot and must be set again for each further expiry.
    BOOLEAN bPeriodic;
    // Not a unique key: the connection-complete and connection-start timers both carry
    // "ConnectionTimeoutTimer".
    const char* Name;
};

// The port's timers in creation order (the DLS and TDLS entries' timers are created at their places in the
// walk below).
constexpr TimerRow kTimersBeforeDls[] = {
    {&PORT_MLME::MlmeAssocTimeoutTimerCallbackTimer, MlmeAssocTimeoutTimerCallback, FALSE,
     "MlmeAssocTimeoutTimerCallbackTimer"},
    {&PORT_MLME::MlmeAssocReAssocTimeoutTimerCallbackTimer, MlmeAssocReAssocTimeoutTimerCallback, FALSE,
     "MlmeAssocReAssocTimeoutTimerCallbackTimer"},
    {&PORT_MLME::MlmeAssocDisAssocTimeoutTimerCallbackTimer, MlmeAssocDisAssocTimeoutTimerCallback, FALSE,
     "MlmeAssocDisAssocTimeoutTimerCallbackTimer"},
    {&PORT_MLME::ConnectionCompleteTimeoutTimer, MlmeAssocConnectionCompleteTimeoutTimerCallback, FALSE,
     "ConnectionTimeoutTimer"},
    {&PORT_MLME::ConnectionStartTimeoutTimer, MlmeAssocConnectionStartTimeoutTimerCallback, FALSE,
     "ConnectionTimeoutTimer"},
    {&PORT_MLME::MlmeAssocConnectionReqDelayTimer, MlmeAssocConnectionReqDelayTimerCallback, FALSE,
     "MlmeAssocConnectionReqDelayTimer"},
    {&PORT_MLME::AuthTimeoutTimer, MlmeAuthTimeoutTimerCallback, FALSE, "AuthTimeoutTimer"},
    {&PORT_MLME::BeaconTimeoutTimer, MlmeSyncBeaconTimeoutTimerCallback, FALSE, "BeaconTimeoutTimer"},
};
// These follow SendBeaconTimer, which is a field of the port and so cannot be a row here.
constexpr TimerRow kTimersAfterBeacon[] = {
    {&PORT_MLME::ScanTimeoutTimer, MlmeSyncScanTimeoutTimerCallback, FALSE, "ScanTimeoutTimer"},
    {&PORT_MLME::RestoreChannelTimeoutTimer, MlmeSyncRestoreChannelTimeoutTimerCallback, FALSE,
     "RestoreChannelTimeoutTimer"},
};
// The first twelve rows are the WPS timers, the last six the P2P ones. MlmePortFreeTimer does not
// walk these tables but names each timer by hand, so a new row also needs an entry there, or its
// timer outlives the halt.
constexpr TimerRow kTimersAfterDls[] = {
    {&PORT_MLME::WscConnectTimeoutTimer, WscConnectTimeoutTimerCallback, FALSE, "WscConnectTimeoutTimer"},
    {&PORT_MLME::WscScanTimeoutTimer, WscMlmeSyncScanTimeoutTimerCallback, FALSE, "WscScanTimeoutTimer"},
    {&PORT_MLME::WscPBCTimeoutTimer, WscPBCTimeoutTimerCallback, FALSE, "WscPBCTimeoutTimer"},
    {&PORT_MLME::WscPINTimeoutTimer, WscPINTimeoutTimerCallback, FALSE, "WscPINTimeoutTimer"},
    {&PORT_MLME::WscEAPRxTimeoutTimer, WscEAPRxTimeoutTimerCallback, FALSE, "WscEAPRxTimeoutTimer"},
    {&PORT_MLME::WscM8WaitEapFailTimeoutTimer, WscM8WaitEapFailTimeoutTimerCallback, FALSE,
     "WscM8WaitEapFailTimeoutTimer"},
    {&PORT_MLME::WscEapM2TimeoutTimer, WscEapM2TimeoutTimerCallback, FALSE, "WscEapM2TimeoutTimer"},
    {&PORT_MLME::WscLEDTimerTimer, WscLEDTimerTimerCallback, FALSE, "WscLEDTimerTimer"},
    {&PORT_MLME::WscSkipTurnOffLEDTimerTimer, WscSkipTurnOffLEDTimerCallback, FALSE, "WscSkipTurnOffLEDTimerTimer"},
    {&PORT_MLME::WscRxTimeOuttoScanTimer, WscRxTimeOuttoScanTimerCallback, FALSE, "WscRxTimeOuttoScanTimer"},
    {&PORT_MLME::WscExtregCallPBCExecTimer, WscExtregCallPBCExecTimerCallback, FALSE, "WscExtregCallPBCExecTimer"},
    {&PORT_MLME::WscExtregCallScanExecTimer, WscExtregCallScanExecTimerCallback, FALSE, "WscExtregCallScanExecTimer"},
    {&PORT_MLME::P2PStopGoTimer, P2PStopGoTimerCallback, FALSE, "P2PStopGoTimer"},
    {&PORT_MLME::P2PCTWindowTimer, P2PCTWindowTimerCallback, FALSE, "P2PCTWindowTimer"},
    {&PORT_MLME::P2PStopClientTimer, P2PStopClientTimerCallback, FALSE, "P2PStopClientTimer"},
    {&PORT_MLME::P2PStopWpsTimer, P2PStopWpsTimerCallback, FALSE, "P2PStopWpsTimer"},
    {&PORT_MLME::P2pSwNoATimeOutTimer, P2pSwNoATimeOutTimerCallback, FALSE, "P2pSwNoATimeOutTimer"},
    {&PORT_MLME::P2pPreAbsenTimeOutTimer, P2pPreAbsenTimeOutTimerCallback, FALSE, "P2pPreAbsenTimeOutTimer"},
};
// After the periodic tick's own timer.
constexpr TimerRow kTimersAfterTick[] = {
    {&PORT_MLME::WakeUpExecTimer, WakeUpExecTimerCallback, FALSE, "WakeUpExecTimer"},
    {&PORT_MLME::ReSendBulkinIRPsTimer, ReSendBulkinIRPsTimerCallback, FALSE, "ReSendBulkinIRPsTimer"},
    {&PORT_MLME::ForceSleepTimeOutTimer, ForceSleepTimeOutTimerCallback, FALSE, "ForceSleepTimeOutTimer"},
    {&PORT_MLME::TBTTTimeoutTimer, ApDataTbttTimeoutTimerCallback, FALSE, "TBTTTimeoutTimer"},
    {&PORT_MLME::SwTBTTTimeOutTimer, SwTBTTTimeOutTimerCallback, FALSE, "SwTBTTTimeOutTimer"},
    {&PORT_MLME::AsicRxAntEvalTimeoutTimer, AsicRxAntEvalTimeoutTimerCallback, FALSE, "AsicRxAntEvalTimeoutTimer"},
    {&PORT_MLME::CarrierDetectTimeoutTimer, CarrierDetectTimeoutTimerCallback, TRUE, "CarrierDetectTimeoutTimer"},
    {&PORT_MLME::PmfReqTimeoutActionTimer, PmfReqTimeoutActionTimerCallback, TRUE, "PmfReqTimeoutActionTimer"},
    {&PORT_MLME::PmfConfirmTimeoutActionTimer, PmfConfirmTimeoutActionTimerCallback, TRUE,
     "PmfConfirmTimeoutActionTimer"},
    {&PORT_MLME::ChannelSwitchTimer, MlmeSyncChannelSwitchTimerCallback, FALSE, "ChannelSwitchTimer"},
};

// Creates one of the port's timers; one the services could not create is counted missing.
void MakeTimer(PPORT pPort, PLATFORM_TIMER* pTimer, PLATFORM_TIMER_FUNC Callback, BOOLEAN bPeriodic, const char* Name) {
    PlatformInitTimer(pPort, pTimer, Callback, bPeriodic, Name);
    // Success is read from the record itself. A failure is counted rather than returned, so the
    // remaining timers are still created and MlmePortInit judges the whole set once at its end.
    if (pTimer->bInited != 1) pPort->Mlme.ObjectsMissing++;
}

// Taking the table by reference to an array lets the compiler deduce N, so tables of different
// lengths share this function and no row count has to be kept in step by hand.
template <size_t N>
void CreateTimers(PPORT pPort, const TimerRow (&rows)[N]) {
    // The .* operator applies the row's member pointer to this port's Mlme, which yields the
    // address of the real timer record.
    for (const TimerRow& r : rows) MakeTimer(pPort, &(pPort->Mlme.*r.Timer), r.Callback, r.bPeriodic, r.Name);
}

// Work items report failure through a status instead of a flag in the record, but add to the same
// count as the timers.
void MakeWorkitem(PPORT pPort, PLATFORM_WORKITEM* pWorkItem, PLATFORM_WORKITEM_FUNC Callback, const char* Name) {
    if (PlatformInitWorkitem(pPort, pWorkItem, Callback, Name) != NDIS_STATUS_SUCCESS) pPort->Mlme.ObjectsMissing++;
}

// The cancel comes first so that no pending expiry is left on a record being freed. Whether it
// caught one does not matter here: the free follows either way, and the flag is not read.
void CancelAndFree(PLATFORM_TIMER* pTimer) {
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(pTimer, &cancelled);
    PlatformFreeTimer(pTimer);
}

}  // namespace

// Sets up the queue, then the buffer pool, the handler lock, the tables, port 0 and the retry
// timers. Once port 0 is found, a failed step does not end the walk: later records are still
// created so that MlmeHalt finds them in a known state, and the status is returned at the end.
NDIS_STATUS MlmeInit(PADAPTER pAd) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "--> MLME Initialize\n");
    PPORT pPort = pAd->PortList[0];
    // Port 0 carries every timer and work item made below, so without it the function returns
    // before the queue or the lock is touched.
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    NDIS_STATUS status = MlmeQueueInitialize(&pAd->Mlme.Queue);
    if (status == NDIS_STATUS_SUCCESS) {
        // Tried only on a working queue. A failure part-way leaves the buffers already made in the
        // pool and the pool marked as initialized, so MlmeFreeMemoryHandler can still release them
        // at halt.
        status = MlmeInitMemory(pAd, MLME_INIT_BUFFER_COUNT, MLME_BUFFER_SIZE);
        if (status != NDIS_STATUS_SUCCESS) MlmeQueueReset(&pAd->Mlme.Queue);
    }
    // The handler lock is needed by every later enqueue, also after a failure (the caller then unwinds
    // through MlmeHalt).
    pAd->Mlme.HandlerRunning = FALSE;
    // Stands outside the success branches on purpose: the lock must exist whichever step before it
    // failed.
    NdisAllocateSpinLock(&pAd->Mlme.HandlerLock);
    // The scan and TDLS tables are prepared only when both the queue and the pool came up.
    if (status == NDIS_STATUS_SUCCESS) {
        // The internal-command and firmware-message pools are built with the software control (before the
        // threads start); the TDLS tables come with the link extensions.
        BssTableInit(&pAd->ScanTab);
        BssTableClearSecondary(pAd);
        TdlsInit(pAd);
    }
    // A port without all its timers and work items would come up unable to scan, connect or time out: the
    // adapter's initialize fails instead (and the halt of the MLME frees what was made).
    NDIS_STATUS portStatus = MlmePortInit(pAd, pPort);
    // Each MAC-table entry's WPA retry timer, on port 0, finds its entry through the record's user word
    // (kept by the timer's creation and by every reset of the entry).
    for (MAC_TAB_ENTRY& e : pAd->MacTabPool.Entry) {
        // The timer's context is the port, which is the same for all entries, so the entry's own
        // address has to travel separately.
        e.RetryTimer.UserWord = reinterpret_cast<ULONG_PTR>(&e);
        // Word and flag are both written before PlatformInitTimer, because the flag is what makes
        // the creation keep the word.
        e.RetryTimer.bKeepUserWord = 1;
        PlatformInitTimer(pPort, &e.RetryTimer, ApWpaRetryExecTimerCallback, FALSE, "WPARetryExecTimer");
        // The loop goes on after a failure, so every entry's timer record has been through
        // creation before MlmeHalt cancels and frees them all.
        if (e.RetryTimer.bInited != 1) portStatus = NDIS_STATUS_RESOURCES;
    }
    // The first failure wins. If the pool failed and a timer failed too, the caller gets the
    // pool's status and this trace is not written; a port or retry-timer failure is reported only
    // when all before it succeeded.
    if (status == NDIS_STATUS_SUCCESS && portStatus != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "MLME Initialize: a timer or work item could not be created\n");
        status = portStatus;
    }
    // Runs after a failure as well, so the control machine and the indicated status start from
    // their reset state in both cases.
    MlmeCntlResetState(pAd, pPort);
    PlatformIndicateResetAllStatus(pAd, pPort);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "<-- MLME Initialize\n");
    return status;
}

// Prepares the machines first, then the timers and work items whose callbacks serve them. The
// result reflects only the timers and work items: the machine set-up calls add nothing to
// ObjectsMissing.
NDIS_STATUS MlmePortInit(PADAPTER pAd, PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "--> MLME Initialize\n");
    PORT_MLME& m = pPort->Mlme;
    MlmeAssocStateMachineInit(pAd, &m.AssocMachine, m.AssocFunc);
    MlmeAuthStateMachineInit(pAd, &m.AuthMachine, m.AuthFunc);
    MlmeAuthRspStateMachineInit(pAd, &m.AuthRspMachine, m.AuthRspFunc);
    MlmeSyncStateMachineInit(pAd, &m.SyncMachine, m.SyncFunc);
    WpaStateMachineInit(pAd, &m.WpaMachine, m.WpaFunc);
    DlsStateMachineInit(pAd, &m.DlsMachine, m.DlsFunc);
    ActionStateMachineInit(pAd, &m.ActionMachine, m.ActionFunc);
    TdlsStateMachineInit(pAd, &m.TdlsMachine, m.TdlsFunc);
    // This function table belongs to the adapter while the machine belongs to the port, so each
    // port's set-up fills the same table. The SA Query machine below is arranged the same way.
    P2pActionStateMachineInit(pAd, &m.P2pActionMachine, pAd->Mlme.P2pActionFunc);
    PmfStateMachineInit(pAd, &m.SaQueryMachine, pAd->Mlme.PmfFunc);
    WscStateMachineInit(pAd, &m.WscMachine, m.WscFunc);
    // The control machine is a field of the port, not of PORT_MLME, and is the one machine here
    // given no function table.
    MlmeCntlMachineInit(pAd, &pPort->CntlMachine, nullptr);
    ApAssocStateMachineInit(pAd, &m.ApAssocMachine, m.ApAssocFunc);
    ApAuthStateMachineInit(pAd, &m.ApAuthMachine, m.ApAuthFunc);
    ApAuthRspStateMachineInit(pAd, &m.ApAuthRspMachine, m.ApAuthRspFunc);
    ApSyncStateMachineInit(pAd, &m.ApSyncMachine, m.ApSyncFunc);
    ApWpaStateMachineInit(pAd, &m.ApWpaMachine, m.ApWpaFunc);
    pPort->P2PCfg.OneTimeNoAState = P2P_ONE_TIME_NOA_NONE;
    // Must be cleared before the two calls below, which only ever add to it. A count left from an
    // earlier set-up would make a good one return NDIS_STATUS_RESOURCES.
    m.ObjectsMissing = 0;
    MlmePortTimeInit(pAd, pPort);
    MlmePortWorkItemInit(pAd, pPort);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "<-- MLME Initialize\n");
    // A single missing object is enough to fail: with one timer not created the count is 1 and the
    // port is reported as out of resources.
    return m.ObjectsMissing == 0 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_RESOURCES;
}

// Creates the timers without setting any of them; they begin to run when other code arms them.
// Each timer made here has to be released in MlmePortFreeTimer.
void MlmePortTimeInit(PADAPTER pAd, PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "===>%s():\n", __func__);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s   port[%d] \n", __func__, pPort->PortNumber);
    PORT_MLME& m = pPort->Mlme;
    // The scan-request timer is a single record in the adapter. Creating it only with port 0 keeps
    // another port's set-up from initializing it again; MlmePortFreeTimer applies the same test.
    if (pPort->PortNumber == 0) {
        MakeTimer(pPort, &pAd->Mlme.N6PlatformScanRequestTimeoutTimer, MlmeSyncScanRequestTimeoutTimerCallback, FALSE,
                  "N6PlatformScanRequestTimeoutTimer");
    }
    CreateTimers(pPort, kTimersBeforeDls);
    MakeTimer(pPort, &pPort->SendBeaconTimer, MlmeSendBeaconTimeoutTimerCallback, FALSE, "SendBeaconTimer");
    CreateTimers(pPort, kTimersAfterBeacon);
    for (auto& e : m.DLSEntry) {
        // The back pointer is in place before the entry's timer exists, so the entry is complete
        // by the time its timer can be armed.
        e.pAd = pAd;
        MakeTimer(pPort, &e.Timer, DlsTimeoutTimerCallback, FALSE, "DlsTimeoutTimer");
    }
    CreateTimers(pPort, kTimersAfterDls);
    // The tick's timer is a field of the port, so it is created by its own call between two
    // tables. Its one-shot setting means that each tick has to be armed anew.
    MakeTimer(pPort, &pPort->MlmePeriodicExecTimer, MlmePeriodicExecTimerCallback, FALSE, "MlmePeriodicExecTimer");
    CreateTimers(pPort, kTimersAfterTick);
    MakeTimer(pPort, &pPort->WhckCPUCheckTimer, WhckCPUCheckTimerCallback, FALSE, "WhckCPUCheckTimer");
    for (auto& e : m.TDLSEntry) {
        e.pAd = pAd;
        MakeTimer(pPort, &e.Timer, TdlsTimeoutTimerCallback, FALSE, "TdlsTimeoutTimer");
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "<===%s():\n", __func__);
}

// Creates the port's four work items, each counted in ObjectsMissing when it fails.
// MlmePortFreeWorkItem must name the same four.
void MlmePortWorkItemInit(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "===>%s():\n", __func__);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s   port[%d] \n", __func__, pPort->PortNumber);
    PORT_MLME& m = pPort->Mlme;
    MakeWorkitem(pPort, &m.MlmeSyncScanTimeoutActionWorkitem, MlmeSyncScanTimeoutActionWorkitemCallBack,
                 "MlmeSyncScanTimeoutActionWorkitem");
    MakeWorkitem(pPort, &m.MlmeInfoConnectRequestWorkitem, MlmeInfoConnectRequestWorkitemCallback,
                 "MlmeInfoConnectRequestWorkitem");
    // The field and the function share one name: m.QueryWTBLInfoWorkItemCallback is the work item
    // record, and the bare name after it is the callback.
    MakeWorkitem(pPort, &m.QueryWTBLInfoWorkItemCallback, QueryWTBLInfoWorkItemCallback,
                 "QueryWTBLInfoWorkItemCallback");
    MakeWorkitem(pPort, &pPort->AsicSwitchChannelWorkitem, AsicSwitchChannelWorkitemCallback,
                 "AsicSwitchChannelWorkitem");
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "<===%s():\n", __func__);
}

// Tears down in an order that matters: first the timers and work items that could start new work,
// then the queued messages, then a pause, and last the memory. Freeing the pool earlier would take
// the buffers from work still under way.
void MlmeHalt(PADAPTER pAd, PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "==> MlmeHalt\n");
    // These timers sit in the adapter's MAC table and not in a port, so they are released even
    // when pPort is null.
    for (MAC_TAB_ENTRY& e : pAd->MacTabPool.Entry) CancelAndFree(&e.RetryTimer);
    if (pPort != nullptr) {
        MlmePortFreeWorkItem(pAd, pPort);
        MlmePortFreeTimer(pAd, pPort);
    }
    MlmeQueueReset(&pAd->Mlme.Queue);
    // The pause lies after the sources of new work are gone and before the TDLS table and the pool
    // are freed, which leaves time for work already started to end.
    PlatformSleep(kHaltSettleUs);
    TdlsSearchTabDestory(pAd);
    // From here on the pool refuses both allocation and return. Buffers still out are traced with
    // their call site and freed, so no holder may use one afterwards.
    MlmeFreeMemoryHandler(pAd);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "<== MlmeHalt\n");
}

void MlmePortFreeWorkItem(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    PORT_MLME& m = pPort->Mlme;
    PlatformFreeWorkitem(&m.MlmeSyncScanTimeoutActionWorkitem);
    PlatformFreeWorkitem(&m.MlmeInfoConnectRequestWorkitem);
    PlatformFreeWorkitem(&m.QueryWTBLInfoWorkItemCallback);
    PlatformFreeWorkitem(&pPort->AsicSwitchChannelWorkitem);
}

// Releases the port's timers by an explicit list, then the DLS and TDLS entries' timers, the
// adapter's scan-request timer and the WPS group. The order differs from creation, which does no
// harm because each timer is cancelled and freed by itself.
void MlmePortFreeTimer(PADAPTER pAd, PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "===>%s():\n", __func__);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s   port[%d]", __func__, pPort->PortNumber);
    PORT_MLME& m = pPort->Mlme;
    for (PLATFORM_TIMER* t : {&m.PmfReqTimeoutActionTimer,
                              &m.PmfConfirmTimeoutActionTimer,
                              &m.MlmeAssocTimeoutTimerCallbackTimer,
                              &m.MlmeAssocReAssocTimeoutTimerCallbackTimer,
                              &m.MlmeAssocDisAssocTimeoutTimerCallbackTimer,
                              &m.ConnectionCompleteTimeoutTimer,
                              &m.ConnectionStartTimeoutTimer,
                              &m.MlmeAssocConnectionReqDelayTimer,
                              &m.AuthTimeoutTimer,
                              &m.ReSendBulkinIRPsTimer,
                              &m.ForceSleepTimeOutTimer,
                              &m.BeaconTimeoutTimer,
                              &pPort->SendBeaconTimer,
                              &m.ScanTimeoutTimer,
                              &m.RestoreChannelTimeoutTimer,
                              &pPort->MlmePeriodicExecTimer,
                              &pPort->WhckCPUCheckTimer,
                              &m.CarrierDetectTimeoutTimer,
                              &m.WakeUpExecTimer,
                              &m.TBTTTimeoutTimer,
                              &m.SwTBTTTimeOutTimer,
                              &m.AsicRxAntEvalTimeoutTimer,
                              &m.P2PStopGoTimer,
                              &m.P2PCTWindowTimer,
                              &m.P2PStopClientTimer,
                              &m.P2PStopWpsTimer,
                              &m.P2pSwNoATimeOutTimer,
                              &m.P2pPreAbsenTimeOutTimer,
                              &m.GREKEYPeriodicExecTimer,
                              &m.CMTimerExecTimer,
                              &m.ChannelSwitchTimer}) {
        CancelAndFree(t);
    }
    // Every entry is visited, in use or not, because set-up created a timer for each of them.
    for (auto& e : m.DLSEntry) CancelAndFree(&e.Timer);
    for (auto& e : m.TDLSEntry) CancelAndFree(&e.Timer);
    // Mirrors the creation: halting another port must not take away the timer that the whole
    // adapter shares.
    if (pPort->PortNumber == 0) CancelAndFree(&pAd->Mlme.N6PlatformScanRequestTimeoutTimer);
    // The two WPS stop calls come before the loop below, while the timer records they work with
    // have not yet been released by it.
    WscStop(pAd, pPort);
    WscTimerStop(pAd, pPort);
    // The twelve WPS timers were created here; freeing a freed record again changes nothing.
    for (PLATFORM_TIMER* t :
         {&m.WscConnectTimeoutTimer, &m.WscScanTimeoutTimer, &m.WscPBCTimeoutTimer, &m.WscPINTimeoutTimer,
          &m.WscEAPRxTimeoutTimer, &m.WscM8WaitEapFailTimeoutTimer, &m.WscEapM2TimeoutTimer, &m.WscLEDTimerTimer,
          &m.WscSkipTurnOffLEDTimerTimer, &m.WscRxTimeOuttoScanTimer, &m.WscExtregCallPBCExecTimer,
          &m.WscExtregCallScanExecTimer}) {
        CancelAndFree(t);
    }
    // The extra probe-request elements of an operating-system scan that the halt cut short.
    if (pPort->AdditionalIEData != nullptr) {
        // The length is handed to the free call, so it may be cleared only afterwards. With the
        // pointer then null, a second pass through this function skips the block.
        PlatformFreeMemory(pPort->AdditionalIEData, pPort->AdditionalIEDataLength);
        pPort->AdditionalIEData = nullptr;
        pPort->AdditionalIEDataLength = 0;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "<===%s():\n", __func__);
}

// The port serves only to find the adapter: the tick's work is run for the adapter as a whole and
// is not told which port's timer fired.
void MlmePeriodicExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                   PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    PADAPTER pAd = PortOf(FunctionContext)->pAd;
    if (!Halting(pAd)) MlmePeriodicExecPassivLevel(pAd);
}

// First half of the resend and force-sleep pair. It queues the resend command and then arms the
// second timer, so the sleep check comes about 20 ms later, after the command has had a chance to
// run.
void ReSendBulkinIRPsTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                   PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    PPORT pPort = PortOf(FunctionContext);
    PADAPTER pAd = pPort->pAd;
    if (Halting(pAd)) return;
    // The work is queued as an internal command rather than done here, since timer callbacks run
    // at DISPATCH_LEVEL and must not block. The command carries no data.
    KXEnqueueInternalCmd(pAd, pPort, ZEV_OID_N5_QUERY_RESEND_RX_IRP, nullptr, 0);
    PlatformSetTimer(pPort, &pPort->Mlme.ForceSleepTimeOutTimer, kForceSleepDelayMs);
}

// Second half of the pair, with three outcomes: nothing when halting or already powered down, a
// queued force-sleep while the count is below the limit, or only a warning once the limit is
// reached.
void ForceSleepTimeOutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                    PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    PPORT pPort = PortOf(FunctionContext);
    PADAPTER pAd = pPort->pAd;
    if (Halting(pAd)) return;
    // Tested before the count is touched, so an expiry that finds the adapter already asleep does
    // not use up one of the ten attempts.
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_POWER_DOWN)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "[%s][LINE_%d]_Already in sleep, skip enqueue KX_CMD_FORCE_SLEEP\n", __func__, __LINE__);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "[%s][LINE_%d] ForceSleepTimer timeout, do ForceSleepTimeOutTimerCallback\n", __func__, __LINE__);
    // A reference, so the increment below changes the adapter's own counter. That counter is
    // shared by all ports, and this callback never lowers it.
    USHORT& count = pAd->Mlme.ForceSleepCount;
    if (count >= kForceSleepLimit) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "pAd->ConsecutivelyBeaconLostCount = %d\n", count);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "[%s][LINE_%d] Lost too much consecutive beacon, skip a force-sleep\n", __func__, __LINE__);
    } else {
        // Queued before the count is raised: with the count at 9 this is still sent and the count
        // becomes 10, which blocks the next expiry.
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_FORCE_SLEEP, nullptr, 0);
        count++;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "[%s][LINE_%d] Enqueue KX_CMD_FORCE_SLEEP, pAd->ForceSleepCount == %d\n", __func__, __LINE__, count);
}

void CarrierDetectTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                       PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    (void)Halting(PortOf(FunctionContext)->pAd);
}
