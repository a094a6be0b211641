// ostrel's side of the services layer: NDIS 5.1 miniport timers and work items (their records in pool
// memory of the driver's, "0MKX"), NdisAllocateMemoryWithTag, and the adapter's registry key through the
// wrapper configuration context its initialize handler was given. The records, the halting rule and the
// counts are the core's (platform_services.cpp, platform_memory.cpp).
#include "driver/frame/platform_memory.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port_counters.h"
#include "driver/ndis5/n5_indicate.h"
#include "driver/ndis5/n5_miniport.h"
#include "driver/ndis5/n5_own_packet.h"
#include "driver/ndis5/n5_rx_indicate.h"
#include "driver/ndis5/n5_xmit.h"
#include "driver/ndis5/usb/n5_usb_private.h"
#include "driver/oid/oid.h"
#include "platform/ndis/ndis51.h"

namespace {

// Maps the core's calls for memory, timers, work items and configuration onto NDIS 5.1 and
// publishes them as one table of function pointers. A timer or work item is a pool record made
// first, then armed or queued, and freed last. The core's own object travels through NDIS as the
// callback context, which is how an expiry or a run finds its way back to the core.
constexpr ULONG kTimerTag = KxTag("0MKX");

PVOID AllocateMemory(NDIS_HANDLE, ULONG Length, ULONG Tag) {
    PVOID p = nullptr;
    // NDIS reports failure through the status, so it is turned into the null pointer that callers
    // of this entry see.
    return NdisAllocateMemoryWithTag(&p, Length, Tag) == NDIS_STATUS_SUCCESS ? p : nullptr;
}

// Length must be the size that was allocated; the flags are 0 because the memory came from the
// tagged allocation.
void FreeMemory(PVOID pMem, ULONG Length) { NdisFreeMemory(pMem, Length, 0); }

// TimerObject is written only on success. pTimer is registered as the callback context, so it must
// stay valid for as long as the timer can fire.
NDIS_STATUS CreateTimer(NDIS_HANDLE Handle, PPLATFORM_TIMER pTimer) {
    PVOID p = nullptr;
    if (NdisAllocateMemoryWithTag(&p, sizeof(NDIS_MINIPORT_TIMER), kTimerTag) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    auto* t = static_cast<NDIS_MINIPORT_TIMER*>(p);
    NdisMInitializeTimer(t, Handle, &PlatformTimerCallBackFunc, pTimer);
    pTimer->TimerObject = t;
    return NDIS_STATUS_SUCCESS;
}

void SetTimer(PPLATFORM_TIMER pTimer, ULONG Milliseconds) {
    auto* t = static_cast<NDIS_MINIPORT_TIMER*>(pTimer->TimerObject);
    // A periodic timer rearms itself until it is cancelled, while a one-shot fires once and needs
    // another call here.
    if (pTimer->bPeriodic) {
        NdisMSetPeriodicTimer(t, Milliseconds);
    } else {
        NdisSetTimer(t, Milliseconds);
    }
}

BOOLEAN CancelTimer(PPLATFORM_TIMER pTimer) {
    BOOLEAN cancelled = FALSE;
    NdisMCancelTimer(static_cast<NDIS_MINIPORT_TIMER*>(pTimer->TimerObject), &cancelled);
    // FALSE means the timer was not queued: it was never set, or it has already expired and its
    // callback may still be running.
    return cancelled;
}

void DeleteTimer(PPLATFORM_TIMER pTimer) {
    auto* t = static_cast<NDIS_MINIPORT_TIMER*>(pTimer->TimerObject);
    BOOLEAN cancelled = FALSE;
    NdisMCancelTimer(t, &cancelled);
    NdisFreeMemory(t, sizeof(NDIS_MINIPORT_TIMER), 0);
}

// Swaps the arguments: NDIS passes the item first, the core's callback takes its context first.
void RunWorkItem(NDIS_WORK_ITEM* pItem, PVOID Context) { PlatformWorkitemCallBackFunc(Context, pItem); }

NDIS_HANDLE AllocateWorkItem(NDIS_HANDLE) {
    PVOID p = nullptr;
    if (NdisAllocateMemoryWithTag(&p, sizeof(NDIS_WORK_ITEM), kTimerTag) != NDIS_STATUS_SUCCESS) return nullptr;
    // The context is null because the core's work item is not known yet; QueueWorkItem supplies
    // it.
    NdisInitializeWorkItem(static_cast<NDIS_WORK_ITEM*>(p), &RunWorkItem, nullptr);
    return p;
}

void QueueWorkItem(PPLATFORM_WORKITEM pWorkItem) {
    auto* item = static_cast<NDIS_WORK_ITEM*>(pWorkItem->WorkItemHandle);
    // Initialized again on each queueing to bind pWorkItem as the context, without which
    // RunWorkItem would pass null to the core. This rewrites the record, so the item must not
    // still be queued.
    NdisInitializeWorkItem(item, &RunWorkItem, pWorkItem);
    NdisScheduleWorkItem(item);
}

void FreeWorkItem(NDIS_HANDLE WorkItem) { NdisFreeMemory(WorkItem, sizeof(NDIS_WORK_ITEM), 0); }

// Fails without calling NDIS while the adapter has no bus record, since the wrapper context is
// kept there. On success the caller owns the handle and has to close it.
NDIS_STATUS OpenConfiguration(PADAPTER pAd, PNDIS_HANDLE pConfigurationHandle) {
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    const USB_BUS_PRIVATE* pPriv = pAd->pHifCfg != nullptr ? pAd->pHifCfg->pBusPrivate : nullptr;
    if (pPriv == nullptr) return status;
    NdisOpenConfiguration(&status, pConfigurationHandle, pPriv->WrapperConfigurationContext);
    return status;
}

}  // namespace

// Some entries depend on each other. pfnReturnDriverPacket gives back the pool packets that
// pfnAllocateNetBufferList takes, and pfnCompletePendingOid casts the pending request to this
// build's N5_OID_REQUEST, so it must stay paired with the request entry that stores it.
const PLATFORM_OS_OPS N5PlatformOs = {
    .pfnAllocateMemory = &AllocateMemory,
    .pfnFreeMemory = &FreeMemory,
    .pfnCreateTimer = &CreateTimer,
    .pfnSetTimer = &SetTimer,
    .pfnCancelTimer = &CancelTimer,
    .pfnDeleteTimer = &DeleteTimer,
    .pfnAllocateWorkItem = &AllocateWorkItem,
    .pfnQueueWorkItem = &QueueWorkItem,
    .pfnFreeWorkItem = &FreeWorkItem,
    .pfnOpenConfiguration = &OpenConfiguration,
    .pfnCompleteSendPart = &N5XmitCompleteSendPart,
    .HifPrivateSize = sizeof(USB_BUS_PRIVATE),
    .RxPrivateSize = 0,
    .pfnInitFrameHolders = nullptr,
    .pfnReportEthFrameToLLC = &N5ReportEthFrameToLLC,
    .pfnReportEthFrameToLLCAgg = &N5ReportEthFrameToLLCAgg,
    .pfnReportFrameFromPool = &N5ReportFrameFromPool,
    .pfnAllocateNetBufferList = &N5AllocateOwnFrame,
    .pfnFlushRxIndications = nullptr,
    .pIndicateOps = &N5IndicateOps,
    .pfnCheckEAPFrame = nullptr,
    .pfnCheckDHCPFrame = &N5XmitCheckDHCPFrame,
    .pfnReturnDriverPacket = &N5ReturnOwnFrame,
    .pfnCompletePendingOid = &N5CompletePendingOID,
    .pfnQueueWlanReset = nullptr,
    .pSupportedOidList = nullptr,
    .SupportedOidCount = 0,
    .bEthernetMedium = TRUE,
    .pfnQueryStatistics = &PortQueryGenStatistics,
    .bLegacyWepStatus = TRUE,
    .pfnBuildBssidList = &Ndis5CommonBuildBssidList,
};
