// The operating system of the shared core's tests (both word sizes): the services layer's table over the
// platform model's pool, timer objects, I/O work items and configuration. Linked into a core test as an
// object, it is installed before the test starts.
#include "driver/datapath/indicate.h"
#include "driver/frame/port.h"
#include "tests/support/scan_confirm_probe.h"

namespace {

PVOID AllocateMemory(NDIS_HANDLE Handle, ULONG Length, ULONG Tag) {
    return NdisAllocateMemoryWithTagPriority(Handle, Length, Tag, NormalPoolPriority);
}
// The length is ignored: NDIS frees a block allocated with a tag by a length and flags of zero.
void FreeMemory(PVOID pMem, ULONG) { NdisFreeMemory(pMem, 0, 0); }

// The timer is its own callback context, so the PLATFORM_TIMER must keep its address until the
// timer object is freed.
NDIS_STATUS CreateTimer(NDIS_HANDLE Handle, PPLATFORM_TIMER pTimer) {
    NDIS_TIMER_CHARACTERISTICS chars{};
    chars.Header = {NDIS_OBJECT_TYPE_TIMER_CHARACTERISTICS, NDIS_TIMER_CHARACTERISTICS_REVISION_1,
                    NDIS_SIZEOF_TIMER_CHARACTERISTICS_REVISION_1};
    chars.AllocationTag = KxTag("0MKX");
    chars.TimerFunction = &PlatformTimerCallBackFunc;
    chars.FunctionContext = pTimer;
    return NdisAllocateTimerObject(Handle, &chars, &pTimer->TimerObject);
}
void SetTimer(PPLATFORM_TIMER pTimer, ULONG Milliseconds) {
    LARGE_INTEGER due;
    // NDIS reads a negative due time as relative to now, in 100 ns units: 50 ms gives -500000.
    // Widening before the negation and the product matters, as 500000 ms already needs 5000000000,
    // more than 32 bits hold.
    due.QuadPart = -static_cast<LONGLONG>(Milliseconds) * 10000;
    // A periodic timer repeats at its first delay, and a period of 0 fires once; the null context
    // leaves the one set in CreateTimer in force.
    NdisSetTimerObject(pTimer->TimerObject, due, pTimer->bPeriodic ? static_cast<LONG>(Milliseconds) : 0, nullptr);
}
// TRUE means NDIS took the timer out before it fired; after FALSE the callback may still be
// running.
BOOLEAN CancelTimer(PPLATFORM_TIMER pTimer) { return NdisCancelTimerObject(pTimer->TimerObject); }
void DeleteTimer(PPLATFORM_TIMER pTimer) { NdisFreeTimerObject(pTimer->TimerObject); }

// The item is passed as its own context, so it must outlive the queued callback.
void QueueWorkItem(PPLATFORM_WORKITEM pWorkItem) {
    NdisQueueIoWorkItem(pWorkItem->WorkItemHandle, &PlatformWorkitemCallBackFunc, pWorkItem);
}

// On success the caller owns the handle and closes it with NdisCloseConfiguration.
NDIS_STATUS OpenConfiguration(PADAPTER pAd, PNDIS_HANDLE pConfigurationHandle) {
    NDIS_CONFIGURATION_OBJECT object{};
    object.Header = {NDIS_OBJECT_TYPE_CONFIGURATION_OBJECT, NDIS_CONFIGURATION_OBJECT_REVISION_1,
                     NDIS_SIZEOF_CONFIGURATION_OBJECT_REVISION_1};
    object.NdisHandle = pAd->AdapterHandle;
    return NdisOpenConfigurationEx(&object, pConfigurationHandle);
}

// The scan confirmation as pennoc makes it, as far as the core sees it: the scan flag cleared when asked,
// the sync machine back to idle when asked, and the confirmation recorded for the test.
void IndicateScanStatus(PADAPTER pAd, PPORT pPort, NDIS_STATUS Status, UCHAR ClearScanFlag, UCHAR ResetSync) {
    if (ClearScanFlag != 0) KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    if (ResetSync != 0) pPort->Mlme.SyncMachine.CurrState = 0;
    kxtest::ScanConfirms().push_back({pPort->PortNumber, Status, ClearScanFlag, ResetSync});
}

void ConnectionStart(PADAPTER, PPORT pPort, ULONG, const UCHAR*, const UCHAR*, UCHAR, ULONG) {
    kxtest::Indications().push_back({kxtest::Indication::ConnectionStart, pPort->PortNumber, 0});
}
// Success is the answer even when Status reports a failed connection; the record is where a test
// finds that status.
NDIS_STATUS ConnectionCompletion(PADAPTER, PPORT pPort, ULONG Status, ULONG) {
    kxtest::Indications().push_back({kxtest::Indication::ConnectionCompletion, pPort->PortNumber, Status});
    return NDIS_STATUS_SUCCESS;
}
void AdhocRoamingStart(PADAPTER, PPORT pPort, const UCHAR*, const UCHAR*, UCHAR, ULONG) {
    kxtest::Indications().push_back({kxtest::Indication::AdhocRoamingStart, pPort->PortNumber, 0});
}
void RoamingCompletion(PADAPTER, PPORT pPort, ULONG Status, ULONG) {
    kxtest::Indications().push_back({kxtest::Indication::RoamingCompletion, pPort->PortNumber, Status});
}

// The reason goes into the slot where the completions put their status, and the address is copied
// so the record does not depend on the caller's buffer. pAddr must point to six bytes.
void Disassociation(PADAPTER, PPORT pPort, const UCHAR* pAddr, ULONG Reason, ULONG Tag) {
    kxtest::IndicationRecord r{kxtest::Indication::Disassociation, pPort->PortNumber, Reason, Tag};
    for (int i = 0; i < 6; ++i) r.Addr[i] = pAddr[i];
    kxtest::Indications().push_back(r);
}
void LinkQuality(PADAPTER, ULONG PortIndex) {
    kxtest::Indications().push_back({kxtest::Indication::LinkQuality, PortIndex, 0});
}

const PLATFORM_INDICATE_OPS kTestIndicateOps = {
    .pfnConnectionStart = &ConnectionStart,
    .pfnConnectionCompletion = &ConnectionCompletion,
    .pfnAdhocRoamingStart = &AdhocRoamingStart,
    .pfnRoamingCompletion = &RoamingCompletion,
    .pfnDisassociation = &Disassociation,
    .pfnLinkQuality = &LinkQuality,
    .pfnScanStatus = &IndicateScanStatus,
};

const PLATFORM_OS_OPS kTestOs = {
    .pfnAllocateMemory = &AllocateMemory,
    .pfnFreeMemory = &FreeMemory,
    .pfnCreateTimer = &CreateTimer,
    .pfnSetTimer = &SetTimer,
    .pfnCancelTimer = &CancelTimer,
    .pfnDeleteTimer = &DeleteTimer,
    .pfnAllocateWorkItem = &NdisAllocateIoWorkItem,
    .pfnQueueWorkItem = &QueueWorkItem,
    .pfnFreeWorkItem = &NdisFreeIoWorkItem,
    .pfnOpenConfiguration = &OpenConfiguration,
    .HifPrivateSize = 0,  // core tests have no USB layer of their own
    .RxPrivateSize = 0,
    .pIndicateOps = &kTestIndicateOps,
};

// The initializer runs the install during static initialization, before the tests; kTestOs stands
// above it in the same file and so is ready. Nothing reads the bool.
[[maybe_unused]] const bool kInstalled = [] {
    PlatformInstallOs(&kTestOs);
    return true;
}();

}  // namespace

namespace kxtest {
// Built on the first call, so it works at any point of static initialization. The list grows
// across the tests of one process until a caller clears it.
std::vector<ScanConfirm>& ScanConfirms() {
    static std::vector<ScanConfirm> confirms;
    return confirms;
}
std::vector<IndicationRecord>& Indications() {
    static std::vector<IndicationRecord> records;
    return records;
}
}  // namespace kxtest
