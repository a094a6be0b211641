// pennoc's side of the services layer: NDIS 6 timer objects (pool tag "0MKX"), I/O work items,
// NdisAllocateMemoryWithTagPriority at normal priority and NdisOpenConfigurationEx. The records, the
// halting rule and the counts are the core's (platform_services.cpp, platform_memory.cpp).
#include "driver/datapath/indicate.h"
#include "driver/datapath/n6_xmit.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_nic_power.h"
#include "driver/frame/n6_oid_list.h"
#include "driver/frame/n6_rx_indicate.h"
#include "driver/usb/n6_usb_private.h"

namespace {

// NDIS puts this tag on the timer objects only; AllocateMemory passes on the tag its caller gives.
constexpr ULONG kTimerTag = KxTag("0MKX");

// Normal priority lets the request fail when the system is low on memory, so a null result has to
// be handled by the caller.
PVOID AllocateMemory(NDIS_HANDLE Handle, ULONG Length, ULONG Tag) {
    return NdisAllocateMemoryWithTagPriority(Handle, Length, Tag, NormalPoolPriority);
}

// Memory from NdisAllocateMemoryWithTagPriority is freed with length 0 and flags 0, so Length is
// accepted only to fit the pfnFreeMemory slot.
void FreeMemory(PVOID pMem, ULONG Length) {
    (void)Length;
    NdisFreeMemory(pMem, 0, 0);
}

// Timers made here share one callback and are told apart by FunctionContext, so the record must
// stay valid and in place until its timer object is freed. A failed allocation is returned as NDIS
// reports it.
NDIS_STATUS CreateTimer(NDIS_HANDLE Handle, PPLATFORM_TIMER pTimer) {
    NDIS_TIMER_CHARACTERISTICS chars;
    PlatformZeroMemory(&chars, sizeof(chars));
    chars.Header.Type = NDIS_OBJECT_TYPE_TIMER_CHARACTERISTICS;
    chars.Header.Revision = NDIS_TIMER_CHARACTERISTICS_REVISION_1;
    chars.Header.Size = NDIS_SIZEOF_TIMER_CHARACTERISTICS_REVISION_1;
    chars.AllocationTag = kTimerTag;
    chars.TimerFunction = &PlatformTimerCallBackFunc;
    chars.FunctionContext = pTimer;
    return NdisAllocateTimerObject(Handle, &chars, &pTimer->TimerObject);
}

void SetTimer(PPLATFORM_TIMER pTimer, ULONG Milliseconds) {
    LARGE_INTEGER due;
    // Negative means relative to now: 250 ms gives -2,500,000. Widening before the multiplication
    // matters, as a 32-bit product would wrap above 429,496 ms.
    due.QuadPart = -static_cast<LONGLONG>(Milliseconds) * 10000;  // relative, 100 ns units
    // A period of 0 makes the timer fire once; a periodic one repeats at the interval of its first
    // delay. The null context keeps the record set in CreateTimer.
    NdisSetTimerObject(pTimer->TimerObject, due, pTimer->bPeriodic ? static_cast<LONG>(Milliseconds) : 0, nullptr);
}

// FALSE means the timer was not queued; its callback may still be running, so this alone does not
// allow freeing the record.
BOOLEAN CancelTimer(PPLATFORM_TIMER pTimer) { return NdisCancelTimerObject(pTimer->TimerObject); }

void DeleteTimer(PPLATFORM_TIMER pTimer) { NdisFreeTimerObject(pTimer->TimerObject); }

NDIS_HANDLE AllocateWorkItem(NDIS_HANDLE Handle) { return NdisAllocateIoWorkItem(Handle); }

// The record is the callback's context and must outlive the run. A work item must not be queued
// again before its callback has started.
void QueueWorkItem(PPLATFORM_WORKITEM pWorkItem) {
    NdisQueueIoWorkItem(pWorkItem->WorkItemHandle, &PlatformWorkitemCallBackFunc, pWorkItem);
}

void FreeWorkItem(NDIS_HANDLE WorkItem) { NdisFreeIoWorkItem(WorkItem); }

// On success the caller owns the configuration handle and closes it with NdisCloseConfiguration.
NDIS_STATUS OpenConfiguration(PADAPTER pAd, PNDIS_HANDLE pConfigurationHandle) {
    NDIS_CONFIGURATION_OBJECT object;
    PlatformZeroMemory(&object, sizeof(object));
    object.Header.Type = NDIS_OBJECT_TYPE_CONFIGURATION_OBJECT;
    object.Header.Revision = NDIS_CONFIGURATION_OBJECT_REVISION_1;
    object.Header.Size = NDIS_SIZEOF_CONFIGURATION_OBJECT_REVISION_1;
    object.NdisHandle = pAd->AdapterHandle;
    object.Flags = 0;
    return NdisOpenConfigurationEx(&object, pConfigurationHandle);
}

}  // namespace

// The core reaches the NDIS 6 calls above through this table. The OID list and its count belong
// together: the count includes the repeated codes.
const PLATFORM_OS_OPS N6PlatformOs = {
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
    .pfnCompleteSendPart = &N6XmitCompleteSendPart,
    .pfnCompleteSendParts = &N6XmitCompleteSendParts,
    .HifPrivateSize = sizeof(USB_BUS_PRIVATE),
    .RxPrivateSize = sizeof(RX_INDICATE_PRIVATE),
    .pfnInitFrameHolders = &Ndis6CommonInitFrameHolders,
    .pfnReportEthFrameToLLC = &Ndis6CommonReportEthFrameToLLC,
    .pfnReportEthFrameToLLCAgg = &Ndis6CommonReportEthFrameToLLCAgg,
    .pfnReportFrameFromPool = &Ndis6CommonReportFrameFromPool,
    .pfnAllocateNetBufferList = &Ndis6CommonAllocateNdisNetBufferList,
    .pfnFlushRxIndications = &RecordWaitToIndicateRxPktsNumbyPort,
    .pIndicateOps = &N6IndicateOps,

    .pfnCheckEAPFrame = &N6XmitCheckEAPFrame,
    .pfnCheckDHCPFrame = &N6XmitCheckDHCPFrame,
    .pfnReturnDriverPacket = &Ndis6CommonReturnInternalSend,
    .pfnCompletePendingOid = &N6CompletePendingOid,
    .pfnQueueWlanReset = &N6QueueWlanReset,
    .pSupportedOidList = N6SupportedOidList,
    .SupportedOidCount = N6_SUPPORTED_OID_COUNT,
    .bEthernetMedium = FALSE,
    .pfnQueryStatistics = &Ndis6CommonQueryStatistics,
};
