/*
 * Runs the driver's timers, threads, work items, waits, stalls and read/write locks on records
 * that the callers own, reaching the build's timer and work-item calls through the installed
 * table. A record is initialised, started, entered through its callback and finally freed; the
 * callback receives the record as its context and passes the port or adapter on to the user's
 * body. Flags and counts in the record carry the state between these steps. A thread or work-item
 * body skipped because the adapter is stopping still signals its event, so that teardown does not
 * wait for it forever.
 */
#include "driver/frame/platform_services.h"

#include "driver/frame/adapter.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

// Null until PlatformInstallOs runs. The timer, work-item and configuration functions call through
// it without a test, so the table must be in place before them.
const PLATFORM_OS_OPS* g_pPlatformOs = nullptr;

namespace {

// Copies a name into a fixed field: up to the terminator or the field's size (then without terminator).
void CopyName(CHAR* field, ULONG fieldLen, const char* name) {
    // Clearing first leaves a terminator behind any name shorter than the field. A name of 40 or
    // more characters fills all 40 bytes of a timer's field, which is why the traces print names
    // with a length from NameLen.
    PlatformZeroMemory(field, fieldLen);
    if (name == nullptr) return;
    for (ULONG i = 0; i < fieldLen && name[i] != '\0'; ++i) field[i] = name[i];
}

// Length of a name kept in a fixed field, never reading beyond it.
int NameLen(const CHAR* field, ULONG fieldLen) {
    ULONG n = 0;
    while (n < fieldLen && field[n] != '\0') ++n;
    // An int because the precision argument of "%.*s" must be one.
    return static_cast<int>(n);
}

}  // namespace

void PlatformInstallOs(const PLATFORM_OS_OPS* pOps) { g_pPlatformOs = pOps; }

BOOLEAN PlatformOsCompletePendingOid(PADAPTER pAd, ULONG Kind, NDIS_STATUS Status) {
    // A missing table and a table without this entry look the same to the caller: nothing was
    // completed.
    if (g_pPlatformOs == nullptr || g_pPlatformOs->pfnCompletePendingOid == nullptr) return FALSE;
    return g_pPlatformOs->pfnCompletePendingOid(pAd, Kind, Status);
}

NDIS_STATUS Ndis6CommonWLANResetDeferRequest(PADAPTER pAd, WLAN_RESET_ROUTINE Routine) {
    if (pAd == nullptr || g_pPlatformOs == nullptr || g_pPlatformOs->pfnQueueWlanReset == nullptr)
        return STATUS_UNSUCCESSFUL;
    return g_pPlatformOs->pfnQueueWlanReset(pAd, Routine);
}

NDIS_STATUS PlatformOpenConfiguration(PADAPTER pAd, PNDIS_HANDLE pConfigurationHandle) {
    return g_pPlatformOs->pfnOpenConfiguration(pAd, pConfigurationHandle);
}

bool PlatformAdapterStopping(const ADAPTER* pAd) {
    return KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED);
}

// ---- timers -------------------------------------------------------------------------------------

void PlatformInitTimer(PPORT pPort, PPLATFORM_TIMER pTimer, PLATFORM_TIMER_FUNC TimerFunc, BOOLEAN bPeriodic,
                       const char* Name) {
    // Reads the record before anything is written to it, so a new record must arrive zeroed. A
    // timer that is already initialised keeps its old function, port and name.
    if (pTimer->bInited == 1) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_PLATFORM, "PlatformInitTimer() %.*s  already inited\n",
                 NameLen(pTimer->Name, PLATFORM_TIMER_NAME_LEN), pTimer->Name);
        return;
    }
    pTimer->bPeriodic = bPeriodic;
    pTimer->bTimerSet = 0;
    pTimer->pPort = pPort;
    pTimer->TimerFunc = TimerFunc;
    // Lets a record released by PlatformFreeTimer be initialised again; that function has already
    // put bInited back to 0.
    pTimer->bFreed = 0;
    if (pTimer->bKeepUserWord == 0) pTimer->UserWord = 0;
    CopyName(pTimer->Name, PLATFORM_TIMER_NAME_LEN, Name);

    // A null port is accepted here: the timer is then created on a null handle and not counted,
    // and its callback returns without calling TimerFunc.
    PADAPTER pAd = pPort ? pPort->pAd : nullptr;
    NDIS_STATUS status = g_pPlatformOs->pfnCreateTimer(pAd ? pAd->AdapterHandle : nullptr, pTimer);
    if (status != NDIS_STATUS_SUCCESS) {
        // With no timer object, PlatformSetTimer refuses the record and PlatformFreeTimer returns
        // at once, so a failed timer needs no special care from its owner.
        pTimer->TimerObject = nullptr;
        pTimer->bInited = 0;
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM, "PlatformInitTimer() %.*s fail, status = 0x%x\n",
                 NameLen(pTimer->Name, PLATFORM_TIMER_NAME_LEN), pTimer->Name, static_cast<unsigned>(status));
        return;
    }
    // Counted on the adapter only after creation succeeded; PlatformFreeTimer takes it back.
    if (pAd) pAd->TimerCount++;
    pTimer->bInited = 1;
}

void PlatformSetTimer(PPORT pPort, PPLATFORM_TIMER pTimer, ULONG Milliseconds) {
    if (pTimer == nullptr || pPort == nullptr || pPort->pAd == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM, "PlatformSetTimer(), pTimer or pAd == NULL\n");
        return;
    }
    if (PlatformAdapterStopping(pPort->pAd)) return;
    // Tested before bInited because a freed timer has that cleared as well and would otherwise be
    // reported as never initialised.
    if (pTimer->bFreed) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM, "PlatformSetTimer()  pTimer->bFreed == TRUE \n");
        return;
    }
    if (pTimer->bInited == 0 || pTimer->TimerObject == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM, "PlatformSetTimer failed, Timer hasn't been initialize!\n");
        return;
    }
    pTimer->Period = Milliseconds;
    // Set before arming: the callback clears the flag, and with a short time it could run before a
    // later store, which would then leave an expired timer marked as set.
    pTimer->bTimerSet = 1;
    g_pPlatformOs->pfnSetTimer(pTimer, Milliseconds);
}

void PlatformTimerCallBackFunc(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                               PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pTimer = static_cast<PPLATFORM_TIMER>(FunctionContext);
    // Cleared before the body runs, so that a body which re-arms its own timer through
    // PlatformSetTimer leaves the flag at 1.
    pTimer->bTimerSet = 0;
    PPORT pPort = pTimer->pPort;
    if (pPort == nullptr || pPort->pAd == nullptr || PlatformAdapterStopping(pPort->pAd)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_PLATFORM, "PlatformTimerCallBackFunc(), halt ...........\n");
        return;
    }
    // The user's function gets the port as FunctionContext and the timer record as
    // SystemSpecific2; the system's own arguments are not passed on.
    pTimer->TimerFunc(nullptr, pPort, pTimer, nullptr);
}

// Cancels without waiting: a callback that has already left the queue may still be running on
// return. PlatformFreeTimer is the call that waits.
void PlatformCancelTimer(PPLATFORM_TIMER pTimer, BOOLEAN* pCancelled) {
    if (pTimer == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM, "PlatformCancelTimer(), pTimer == NULL\n");
        return;
    }
    if (pTimer->bInited == 1 && pTimer->bTimerSet == 1 && pTimer->TimerObject != nullptr) {
        BOOLEAN cancelled = g_pPlatformOs->pfnCancelTimer(pTimer);
        if (pCancelled) *pCancelled = cancelled;
        if (cancelled) {
            // Cleared only when the timer really left the queue; otherwise the flag is left for
            // the callback to clear.
            pTimer->bTimerSet = 0;
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_PLATFORM, "PlatformCancelTimer() %.*s not in queue\n",
                     NameLen(pTimer->Name, PLATFORM_TIMER_NAME_LEN), pTimer->Name);
        }
        return;
    }
    // Reached when there is nothing to cancel. *pCancelled is not written here, so the caller gets
    // back the value it passed in, and a TRUE passed in clears bTimerSet.
    if (pCancelled && *pCancelled) pTimer->bTimerSet = 0;
}

void PlatformFreeTimer(PPLATFORM_TIMER pTimer) {
    // A timer that was never created, failed to be created or was already freed is left alone, so
    // repeated calls do nothing.
    if (pTimer == nullptr || pTimer->bFreed || pTimer->TimerObject == nullptr) return;
    // Cancels whatever bTimerSet says. When the timer was not in the queue its callback may be
    // running, and the flush that then follows must not be reached at DISPATCH_LEVEL.
    BOOLEAN cancelled = g_pPlatformOs->pfnCancelTimer(pTimer);
    if (!cancelled) KeFlushQueuedDpcs();  // a running callback has finished after this
    // Deleted only after the cancel or the flush, because a running callback still uses the record
    // and its object.
    g_pPlatformOs->pfnDeleteTimer(pTimer);
    pTimer->TimerObject = nullptr;
    pTimer->bFreed = 1;
    pTimer->bInited = 0;
    pTimer->bTimerSet = 0;
    PADAPTER pAd = pTimer->pPort ? pTimer->pPort->pAd : nullptr;
    if (pAd && pAd->TimerCount > 0) pAd->TimerCount--;
}

// ---- events -------------------------------------------------------------------------------------

BOOLEAN PlatformWaitEvent(PNDIS_EVENT pEvent, ULONG Milliseconds) {
    // NdisWaitEvent may block only at PASSIVE_LEVEL. A time-out of 0 differs between the two
    // paths: here it returns FALSE at once, while below NdisWaitEvent takes it as no limit.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        // No wait is possible here: spend the whole time-out and report a time-out.
        PlatformSleep(Milliseconds * 1000);
        return FALSE;
    }
    BOOLEAN signalled = NdisWaitEvent(pEvent, Milliseconds);
    // NDIS events stay set until reset, so without this the next wait would return at once on the
    // old signal.
    NdisResetEvent(pEvent);
    return signalled;
}

// ---- threads ------------------------------------------------------------------------------------

void PlatformInitThread(PADAPTER pAd, PPLATFORM_THREAD pThread, PLATFORM_THREAD_FUNC ThreadFunc, const char* Name) {
    // A used record may be initialised again once PlatformFreeThread has put its state back to
    // NONE; InitCnt alone does not block it.
    if (pThread->InitCnt != 0 && pThread->State != PLATFORM_THREAD_STATE_NONE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM,
                 "PlatformInitThread fail - pThread->InitCnt !=0. The thread already init before (%.*s)\n",
                 NameLen(pThread->Name, PLATFORM_THREAD_NAME_LEN), pThread->Name);
        return;
    }
    pThread->State = PLATFORM_THREAD_STATE_INITED;
    pThread->pAd = pAd;
    pThread->ThreadFunc = ThreadFunc;
    pThread->UserByte = 0;
    // pThreadObject is not touched by this function, so it must already be null in a new record:
    // PlatformCancelThread takes a non-null value to mean that a thread was started.
    pThread->InitCnt++;
    NdisInitializeEvent(&pThread->WakeEvent);
    NdisInitializeEvent(&pThread->ExitEvent);
    CopyName(pThread->Name, PLATFORM_THREAD_NAME_LEN, Name);
}

NTSTATUS PlatformRunThread(PADAPTER pAd, PPLATFORM_THREAD pThread) {
    if (pThread == nullptr || pAd == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM, "PlatformRunThread(), Context == NULL,  or pAd == NULL\n");
        return STATUS_UNSUCCESSFUL;
    }
    // The state stays INITED until the new thread itself sets RUNNING in
    // PlatformThreadCallBackFunc.
    if (pThread->State != PLATFORM_THREAD_STATE_INITED) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM, "PlatformRunThread fail - The thread not init. (%.*s)\n",
                 NameLen(pThread->Name, PLATFORM_THREAD_NAME_LEN), pThread->Name);
        return STATUS_UNSUCCESSFUL;
    }
    OBJECT_ATTRIBUTES attrs;
    // A kernel handle, so it does not land in the handle table of whichever process happens to be
    // current.
    InitializeObjectAttributes(&attrs, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE h = nullptr;
    NTSTATUS status = PsCreateSystemThread(&h, 0, &attrs, nullptr, nullptr, &PlatformThreadCallBackFunc, pThread);
    if (!NT_SUCCESS(status)) {
        pThread->State = PLATFORM_THREAD_STATE_INITED;
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM,
                 "PlatformRunThread fail - PsCreateSystemThread fail status (%x). (%.*s)\n",
                 static_cast<unsigned>(status), NameLen(pThread->Name, PLATFORM_THREAD_NAME_LEN), pThread->Name);
        return status;
    }
    pThread->hThread = h;
    // Takes a reference on the thread object, which PlatformFreeThread waits on and then releases.
    // With that reference held the handle is no longer needed and is closed below.
    status = ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, nullptr, KernelMode, &pThread->pThreadObject, nullptr);
    if (!NT_SUCCESS(status)) {
        pThread->State = PLATFORM_THREAD_STATE_INITED;
        pThread->pThreadObject = nullptr;
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM,
                 "PlatformRunThread fail - ObReferenceObjectByHandle fail status (%x). (%.*s)\n",
                 static_cast<unsigned>(status), NameLen(pThread->Name, PLATFORM_THREAD_NAME_LEN), pThread->Name);
        return status;
    }
    ZwClose(h);
    pThread->hThread = nullptr;
    return STATUS_SUCCESS;
}

void PlatformThreadCallBackFunc(PVOID Context) {
    auto* pThread = static_cast<PPLATFORM_THREAD>(Context);
    PADAPTER pAd = pThread->pAd;
    if (pAd == nullptr || PlatformAdapterStopping(pAd)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_PLATFORM, "PlatformThreadCallBackFunc(), halt ...........\n");
        // The body never ran; whoever waits for its end must not wait forever.
        NdisSetEvent(&pThread->ExitEvent);
        PsTerminateSystemThread(STATUS_SUCCESS);
        return;
    }
    pThread->State = PLATFORM_THREAD_STATE_RUNNING;
    pThread->ThreadFunc(pAd);
    pThread->State = PLATFORM_THREAD_STATE_INITED;
    // Releases PlatformCancelThread. The state is written before this, so the waiter does not see
    // it change afterwards.
    NdisSetEvent(&pThread->ExitEvent);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void PlatformCancelThread(PADAPTER pAd, PPLATFORM_THREAD pThread) {
    if (pThread == nullptr || pThread->State == PLATFORM_THREAD_STATE_NONE) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_PLATFORM, "PlatformCancelThread fail - Thread not inited\n");
        return;
    }
    pThread->State = PLATFORM_THREAD_STATE_STOP;
    // Set before the wake event, so that a body woken by it finds the request to end. The flag
    // belongs to the adapter, not to this one thread.
    pAd->TerminateThreads = 1;
    NdisSetEvent(&pThread->WakeEvent);
    if (pThread->pThreadObject == nullptr) return;  // never started: nothing will set the exit event
    // A time of 0 waits without limit, so the body must return once woken, and a thread must not
    // cancel itself. The exit event is not reset, so a second cancel passes straight through.
    NdisWaitEvent(&pThread->ExitEvent, 0);
}

// Sets no wake event, so a body sleeping on WakeEvent has to be ended with PlatformCancelThread
// first, or the wait below does not finish.
void PlatformFreeThread(PADAPTER pAd, PPLATFORM_THREAD pThread) {
    if (pThread == nullptr || pThread->State == PLATFORM_THREAD_STATE_NONE) return;
    pThread->State = PLATFORM_THREAD_STATE_NONE;
    pAd->TerminateThreads = 1;
    if (pThread->pThreadObject != nullptr) {
        // Waits for the thread itself to end, not for ExitEvent, which is set while the thread
        // still has its last call to make.
        KeWaitForSingleObject(pThread->pThreadObject, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(pThread->pThreadObject);
        pThread->pThreadObject = nullptr;
    }
}

PKTHREAD PlatformGetCurrentThread() { return KeGetCurrentThread(); }

// ---- work items ---------------------------------------------------------------------------------

NDIS_STATUS PlatformInitWorkitem(PPORT pPort, PPLATFORM_WORKITEM pWorkItem, PLATFORM_WORKITEM_FUNC WorkItemFunc,
                                 const char* Name) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM, "PlatformInitWorkitem(), pPort == NULL\n");
        return STATUS_UNSUCCESSFUL;
    }
    if (pWorkItem == nullptr || pPort->pAd == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM, "PlatformInitWorkitem(), pWorkItem == NULL,  or pAd == NULL\n");
        return STATUS_UNSUCCESSFUL;
    }
    // Refuses a record still in use. A freed one passes, since PlatformFreeWorkitem sets its
    // handle to null.
    if (pWorkItem->WorkItemHandle != nullptr && pWorkItem->RefCnt != 0) return STATUS_UNSUCCESSFUL;
    pWorkItem->bFreed = 0;
    pWorkItem->RefCnt = 1;
    pWorkItem->WorkItemFunc = WorkItemFunc;
    pWorkItem->pPort = pPort;
    pWorkItem->WorkItemHandle = g_pPlatformOs->pfnAllocateWorkItem(pPort->pAd->AdapterHandle);
    pWorkItem->RunCount = 0;
    if (pWorkItem->WorkItemHandle == nullptr) {
        // Leaves pPort null, which makes PlatformShceduleWorktiem and PlatformFreeWorkitem turn
        // the record away.
        PlatformZeroMemory(pWorkItem, sizeof(*pWorkItem));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NdisInitializeEvent(&pWorkItem->IdleEvent);
    KeInitializeSpinLock(&pWorkItem->Lock);
    CopyName(pWorkItem->Name, PLATFORM_WORKITEM_NAME_LEN, Name);
    return NDIS_STATUS_SUCCESS;
}

BOOLEAN PlatformShceduleWorktiem(PPLATFORM_WORKITEM pWorkItem) {
    if (pWorkItem == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM, "PlatformShceduleWorktiem fail - pWorkItem == NULL\n");
        return FALSE;
    }
    if (pWorkItem->pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM, "PlatformShceduleWorktiem fail - pPort == NULL\n");
        return FALSE;
    }
    PADAPTER pAd = pWorkItem->pPort->pAd;
    if (pAd == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_PLATFORM, "PlatformShceduleWorktiem fail - pAd == NULL\n");
        return FALSE;
    }
    if (PlatformAdapterStopping(pAd)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_PLATFORM, "PlatformShceduleWorktiem(),  Halt or surprise remove\n");
        return FALSE;
    }
    BOOLEAN queued = FALSE;
    // The lock covers RefCnt and bFreed against the callback and PlatformFreeWorkitem, so of two
    // callers at the same moment one queues the item and the other is told FALSE.
    pWorkItem->LockIrql = KeAcquireSpinLockRaiseToDpc(&pWorkItem->Lock);
    KIRQL irql = pWorkItem->LockIrql;
    if (pWorkItem->bFreed) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_PLATFORM, "PlatformShceduleWorktiem fail - Workitem already Free\n");
    } else if (pWorkItem->RefCnt == 2) {
        // The count stays 2 until the body has returned, so a request made during a run, even by
        // the body itself, is dropped and not remembered.
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_PLATFORM,
                 "PlatformShceduleWorktiem fail - Workitem already Fired\n");
    } else if (pWorkItem->RefCnt == 1) {
        pWorkItem->RefCnt = 2;
        // Reset before queueing; done afterwards, it could wipe out the signal of a run that had
        // already finished.
        NdisResetEvent(&pWorkItem->IdleEvent);
        g_pPlatformOs->pfnQueueWorkItem(pWorkItem);
        queued = TRUE;
    } else {
        // Count 0 ends up here, for example when PlatformFreeWorkitem has given up the idle
        // reference but has not yet set bFreed.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_PLATFORM, "PlatformShceduleWorktiem fail - pWorkItem->RefCnt == %d\n",
                 pWorkItem->RefCnt);
    }
    KeReleaseSpinLock(&pWorkItem->Lock, irql);
    return queued;
}

void PlatformWorkitemCallBackFunc(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle) {
    (void)NdisIoWorkItemHandle;
    auto* pWorkItem = static_cast<PPLATFORM_WORKITEM>(WorkItemContext);
    PPORT pPort = pWorkItem->pPort;
    // Only the body is skipped when the adapter stops. The count and event below are still
    // handled, because PlatformFreeWorkitem may be waiting for this run.
    if (pPort != nullptr && pPort->pAd != nullptr && !PlatformAdapterStopping(pPort->pAd)) {
        pWorkItem->WorkItemFunc(pPort);
        pWorkItem->RunCount++;
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_PLATFORM,
                 "PlatformWorkitemCallBackFunc(), halt or surprise remove\n");
    }
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&pWorkItem->Lock);
    // A normal run lowers 2 to 1, idle again; if PlatformFreeWorkitem has already taken its
    // reference, 1 goes to 0. The test keeps the unsigned byte from wrapping to 255.
    if (pWorkItem->RefCnt > 0) pWorkItem->RefCnt--;
    NdisSetEvent(&pWorkItem->IdleEvent);
    KeReleaseSpinLock(&pWorkItem->Lock, irql);
}

void PlatformFreeWorkitem(PPLATFORM_WORKITEM pWorkItem) {
    if (pWorkItem == nullptr) return;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&pWorkItem->Lock);
    if (pWorkItem->bFreed) {
        KeReleaseSpinLock(&pWorkItem->Lock, irql);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_PLATFORM, "PlatformFreeWorkitem Workitem already Free\n");
        return;
    }
    // Nothing to release: the item was never initialised, its initialisation failed, or its last
    // reference is gone.
    if (pWorkItem->pPort == nullptr || pWorkItem->WorkItemHandle == nullptr || pWorkItem->RefCnt == 0) {
        KeReleaseSpinLock(&pWorkItem->Lock, irql);
        return;
    }
    // Gives up the idle reference. An idle item goes from 1 to 0 and is freed at once; a queued or
    // running one goes from 2 to 1 and has to be waited for.
    pWorkItem->RefCnt--;
    if (pWorkItem->RefCnt != 0) {
        // A run is queued or in progress: wait for it in 100 ms steps.
        KeReleaseSpinLock(&pWorkItem->Lock, irql);
        // Only the callback's signal ends this loop, so a work item must not free itself from its
        // own body.
        while (!NdisWaitEvent(&pWorkItem->IdleEvent, 100)) {
        }
        irql = KeAcquireSpinLockRaiseToDpc(&pWorkItem->Lock);
        NdisResetEvent(&pWorkItem->IdleEvent);
    }
    KeReleaseSpinLock(&pWorkItem->Lock, irql);
    g_pPlatformOs->pfnFreeWorkItem(pWorkItem->WorkItemHandle);
    pWorkItem->WorkItemHandle = nullptr;
    // Makes later schedule and free calls on this record return early, until PlatformInitWorkitem
    // clears it.
    pWorkItem->bFreed = 1;
}

void NdisCommonFreeAllWorkitems(PADAPTER pAd) { (void)pAd; }

// ---- timing -------------------------------------------------------------------------------------

void PlatformStallExecution(ULONG Microseconds) {
    // Split because a single KeStallExecutionProcessor call is meant for short delays of at most
    // about 50 microseconds. For 120 this makes two stalls of 50 and one of 20.
    for (ULONG i = 0; i < Microseconds / 50; ++i) KeStallExecutionProcessor(50);
    if (Microseconds % 50 != 0) KeStallExecutionProcessor(Microseconds % 50);
}

void PlatformSleep(ULONG Microseconds) {
    // NdisMSleep gives up the processor and is allowed only at PASSIVE_LEVEL; above it the time is
    // spent spinning.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        PlatformStallExecution(Microseconds);
    } else {
        NdisMSleep(Microseconds);
    }
}

// ---- read/write locks ---------------------------------------------------------------------------

void PlatformAcquireWriteLock(PNDIS_RW_LOCK pLock, PLATFORM_RW_LOCK_STATE* pLockState) {
    pLockState->bRead = 0;
    // TRUE asks for write access. NDIS keeps what the release needs in LockState, so each
    // acquisition needs its own state record, held until the release.
    NdisAcquireReadWriteLock(pLock, TRUE, &pLockState->LockState);
}

void PlatformAcquireReadLock(PNDIS_RW_LOCK pLock, PLATFORM_RW_LOCK_STATE* pLockState) {
    pLockState->bRead = 1;
    NdisAcquireReadWriteLock(pLock, FALSE, &pLockState->LockState);
}

void PlatformReleaseRWLock(PNDIS_RW_LOCK pLock, PLATFORM_RW_LOCK_STATE* pLockState) {
    // Serves both kinds of lock: it must get the record filled by the matching acquire, and bRead
    // is not consulted.
    NdisReleaseReadWriteLock(pLock, &pLockState->LockState);
}
