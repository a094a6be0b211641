// NIC power state and statistics requests (see n6_nic_power.h).
#include "driver/frame/n6_nic_power.h"

#include "driver/byte_order.h"
#include "driver/datapath/datapath.h"
#include "driver/frame/device_power.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/port_counters.h"
#include "driver/mlme/mlme.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kCompleteNicPower = 3;
// The highest mode with a row in kPhyTypes, which therefore has 13 rows. A row is five bytes wide:
// the count and up to four types.
constexpr ULONG kMaxPhyMode = 12;

// DOT11 PHY types by PHY mode: count, then the types in order.
constexpr UCHAR kPhyTypes[kMaxPhyMode + 1][5] = {
    {2, 5, 6}, {1, 5},    {1, 4},       {3, 5, 4, 6}, {1, 6},          {4, 5, 4, 6, 7}, {1, 7},
    {2, 6, 7}, {2, 4, 7}, {3, 5, 6, 7}, {3, 4, 6, 7}, {4, 5, 4, 6, 7}, {4, 5, 4, 6, 7},
};

// Clearing both pointer and length makes a second call on the same pair harmless. The length goes
// to PlatformFreeMemory with the block, so it must still match the block here.
void FreeIE(PVOID* ppIE, ULONG* pLength) {
    if (*ppIE != nullptr) PlatformFreeMemory(*ppIE, *pLength);
    *ppIE = nullptr;
    *pLength = 0;
}

}  // namespace

// Reads the wanted state from the first byte of the buffer and records it in SwRadio. The
// switching itself is left to Ndis6CommonPortSetNicPowerStateHandler, run directly or from the
// port's work item depending on the IRQL.
NDIS_STATUS Ndis6CommonPortSetNicPowerState(PADAPTER pAd, PPORT pPort, NDIS_OID_REQUEST* pRequest) {
    auto& set = pRequest->DATA.SET_INFORMATION;
    set.BytesRead = 0;
    set.BytesNeeded = 0;
    if (set.InformationBufferLength == 0 || set.InformationBuffer == nullptr) {
        set.BytesNeeded = 1;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const UCHAR requested = *static_cast<const UCHAR*>(set.InformationBuffer);
    set.BytesRead = 1;
    // The radio counts as on when both switches are on. With HwRadio 0 and SwRadio 0, a request of
    // 1 sets SwRadio to 1, yet the handler still computes off and leaves the radio alone.
    const BOOLEAN radioOn = (pAd->HwRadio && pAd->SwRadio) ? TRUE : FALSE;
    if ((requested != 0) == (radioOn != 0)) return NDIS_STATUS_SUCCESS;
    pAd->SwRadio = requested == 1 ? TRUE : FALSE;
    // The handler writes the registry, which is not possible at DISPATCH_LEVEL, so there the work
    // is queued and the request stays pending until the handler completes it.
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        pPort->pPendingNicPowerRequest = pRequest;
        Ndis6CommonPortSetNicPowerStateHandler(pPort, nullptr);
        return NDIS_STATUS_SUCCESS;
    }
    Ndis6CommonQueueWorkItem(pAd, pPort, pRequest, &Ndis6CommonPortSetNicPowerStateHandler);
    return NDIS_STATUS_PENDING;
}

// Takes the target state from HwRadio and SwRadio, not from the request, so SwRadio must be set
// before this runs. The context is the port, in the direct call as well as from the work item.
void Ndis6CommonPortSetNicPowerStateHandler(PVOID WorkItemContext, NDIS_HANDLE) {
    auto* pPort = static_cast<PPORT>(WorkItemContext);
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s: pPort == NULL\n", __func__);
        return;
    }
    PADAPTER pAd = pPort->pAd;
    const UCHAR radioOn = (pAd->HwRadio && pAd->SwRadio) ? TRUE : FALSE;
    pAd->NicPowerState = radioOn;
    // bRadioOn is the state last applied. When it already matches, the radio is not touched, but
    // the registry write, the indications and the completion below still take place.
    if (radioOn != pAd->bRadioOn) {
        pAd->bRadioOn = radioOn;
        if (radioOn) {
            MlmeRadioOn(pAd, pPort);
            pAd->RadioStateMarker = KX_RADIO_STATE_ON;
        } else {
            if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS)) {
                ZPMPResumeMsduTransmission(pAd);
                // The scan ends here: the operating system is told while its scan is still marked as
                // waiting for the confirmation (the indication clears the mark), not after.
                PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_SUCCESS, TRUE, 0);
                pAd->bNeedIndicateScanStatus = 0;
            }
            // This runs on each switch to off, whether or not the scan flag was set. A
            // ScanPortNumber outside the port array means there is no scan port to report for.
            PPORT pScanPort = pAd->ScanPortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[pAd->ScanPortNumber] : nullptr;
            if (pScanPort != nullptr) {
                PlatformIndicateScanStatus(pAd, pScanPort, NDIS_STATUS_UNSUPPORTED_MEDIA, TRUE, 0);
            }
            MlmeRadioOff(pAd, pPort);
            pAd->RadioStateMarker = KX_RADIO_STATE_OFF;
        }
    }
    // Stores the software switch, not the combined state: with HwRadio 0 and SwRadio 1 the value
    // written is "0". A failed write is ignored and does not fail the request.
    Ndis6CommonWriteRadioRegistry(pAd, pAd->SwRadio ? FALSE : TRUE);
    for (ULONG i = 0; i < pAd->NumberOfCreatedPorts && i < MAX_NUM_OF_PORTS; ++i) {
        PlatformIndicateCurrentPhyPowerState(pAd, i, 0xFFFFFFFF);
    }
    // Completed last, so the new state is applied and indicated before the requester gets its
    // answer.
    N6CompletePendingOid(pAd, kCompleteNicPower, NDIS_STATUS_SUCCESS);
}

// Writes the adapter's "Radio" value with inverted sense: "1" means the radio is off. Returns the
// status of the open if that fails, otherwise that of the write.
NDIS_STATUS Ndis6CommonWriteRadioRegistry(PADAPTER pAd, BOOLEAN bRadioOff) {
    NDIS_CONFIGURATION_OBJECT object;
    PlatformZeroMemory(&object, sizeof(object));
    object.Header.Type = NDIS_OBJECT_TYPE_CONFIGURATION_OBJECT;
    object.Header.Revision = NDIS_CONFIGURATION_OBJECT_REVISION_1;
    object.Header.Size = NDIS_SIZEOF_CONFIGURATION_OBJECT_REVISION_1;
    object.NdisHandle = pAd->AdapterHandle;
    object.Flags = 0;
    NDIS_HANDLE config = nullptr;
    NDIS_STATUS status = NdisOpenConfigurationEx(&object, &config);
    if (status != NDIS_STATUS_SUCCESS) return status;
    static WCHAR keyword[] = u"Radio";
    WCHAR value[2] = {static_cast<WCHAR>(bRadioOff ? u'1' : u'0'), 0};
    NDIS_STRING name;
    name.Buffer = keyword;
    // Lengths are in bytes and leave out the terminator: five characters make 10, and the whole
    // array is 12.
    name.Length = 5 * sizeof(WCHAR);
    name.MaximumLength = sizeof(keyword);
    NDIS_CONFIGURATION_PARAMETER param;
    PlatformZeroMemory(&param, sizeof(param));
    param.ParameterType = NdisParameterString;
    param.ParameterData.StringData.Buffer = value;
    param.ParameterData.StringData.Length = sizeof(WCHAR);
    param.ParameterData.StringData.MaximumLength = sizeof(value);
    NdisWriteConfiguration(&status, config, &name, &param);
    NdisCloseConfiguration(config);
    return status;
}

// The port has one request slot and one work item, so a second request must not be queued while
// the first still waits. The result reports the queueing, not the outcome of the work.
NDIS_STATUS Ndis6CommonQueueWorkItem(PADAPTER, PPORT pPort, PVOID pRequest, NDIS_IO_WORKITEM_ROUTINE Routine) {
    pPort->pPendingNicPowerRequest = pRequest;
    NdisQueueIoWorkItem(pPort->NdisIoWorkItem, Routine, pPort);
    return NDIS_STATUS_SUCCESS;
}

namespace {

// The reset work item: runs the routine asked for, then lets the transmit release go on.
void N6WlanResetWorkItem(PVOID WorkItemContext, NDIS_HANDLE) {
    auto* pAd = static_cast<PADAPTER>(WorkItemContext);
    WLAN_RESET_ROUTINE routine = pAd->pWlanResetRoutine;
    if (routine != nullptr) routine(pAd, nullptr);
    // Cleared after the routine returns, so the pending mark covers its whole run; a null routine
    // clears it too.
    pAd->bWlanResetPending = FALSE;
}

}  // namespace

NDIS_STATUS N6QueueWlanReset(PADAPTER pAd, WLAN_RESET_ROUTINE Routine) {
    if (pAd->WlanResetWorkItem == nullptr) return STATUS_UNSUCCESSFUL;
    // The routine and the mark are set before queueing because the work item may run at once on
    // another processor. Marking afterwards could leave the flag set with no work left to clear
    // it.
    pAd->pWlanResetRoutine = Routine;
    pAd->bWlanResetPending = TRUE;
    NdisQueueIoWorkItem(pAd->WlanResetWorkItem, N6WlanResetWorkItem, pAd);
    return NDIS_STATUS_SUCCESS;
}

// Looks at port 0 alone. The port number is written only when found, so callers must check pFound
// first.
void Ndis6CommonGetActiveStaPort(PADAPTER pAd, ULONG* pPortNumber, BOOLEAN* pFound) {
    *pFound = FALSE;
    PPORT pPort = pAd->PortList[0];
    if (pPort != nullptr && pPort->bActive && pPort->PortType == PORT_TYPE_EXT_STA &&
        (pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED)) {
        *pFound = TRUE;
        *pPortNumber = pPort->PortNumber;
    }
}

NDIS_STATUS Ndis6CommonQueryStatistics(PPORT pPort, NDIS_OID Oid, PVOID pBuffer, ULONG BufferLength, ULONG* pLength) {
    return PortQueryGenStatistics(pPort, Oid, pBuffer, BufferLength, pLength);
}

// Room counts entries, not bytes. With 4 types held and room for 2, the total is 4, two are copied
// and the result is BUFFER_OVERFLOW. With no list held, both counts are 0 and the call succeeds.
NDIS_STATUS Ndis6CommonCopySupportedPhyTypes(PADAPTER pAd, ULONG Room, DOT11_SUPPORTED_PHY_TYPES* pOut) {
    const DOT11_SUPPORTED_PHY_TYPES* pHeld = pAd->pSupportedPhyTypes;
    const ULONG held = pHeld != nullptr ? pHeld->uNumOfEntries : 0;
    pOut->uTotalNumOfEntries = held;
    const ULONG copy = Room < held ? Room : held;
    pOut->uNumOfEntries = copy;
    for (ULONG i = 0; i < copy; ++i) pOut->dot11PHYType[i] = pHeld->dot11PHYType[i];
    return Room < held ? NDIS_STATUS_BUFFER_OVERFLOW : NDIS_STATUS_SUCCESS;
}

// Mode 5 has the row {4, 5, 4, 6, 7}: with MaxEntries 2 the total is 4, types 5 and 4 are written
// and the result is BUFFER_OVERFLOW. A mode above 12 leaves the output record untouched.
NDIS_STATUS Ndis6CommonPhyModeToDot11PhyTypes(PADAPTER, PPORT pPort, ULONG MaxEntries,
                                              DOT11_SUPPORTED_PHY_TYPES* pOut) {
    const ULONG mode = pPort->CommonCfg.PhyMode;
    if (mode > kMaxPhyMode) return NDIS_STATUS_SUCCESS;
    const UCHAR* row = kPhyTypes[mode];
    const ULONG total = row[0];
    const ULONG written = MaxEntries < total ? MaxEntries : total;
    pOut->uTotalNumOfEntries = total;
    pOut->uNumOfEntries = written;
    // Through the array's address: the caller's record has room for MaxEntries types.
    DOT11_PHY_TYPE* pTypes = pOut->dot11PHYType;
    for (ULONG i = 0; i < written; ++i) pTypes[i] = static_cast<DOT11_PHY_TYPE>(row[1 + i]);
    return written < total ? NDIS_STATUS_BUFFER_OVERFLOW : NDIS_STATUS_SUCCESS;
}

void Ndis6CommonPortFreeVariableIE(PPORT pPort) {
    if (pPort == nullptr || !pPort->bActive) return;
    FreeIE(&pPort->VariableIE, &pPort->VariableIELength);
    FreeIE(&pPort->pApProbeRspIE, &pPort->ApProbeRspIELen);
    FreeIE(&pPort->pScanRequestIE, &pPort->ScanRequestIELen);
    FreeIE(&pPort->pAssocRequestIE, &pPort->AssocRequestIELen);
    // The BSSID belongs to the association elements just freed and is cleared along with them.
    PlatformZeroMemory(pPort->AssocRequestIEBssid, MAC_ADDR_LEN);
    FreeIE(&pPort->pExtraIE1, &pPort->ExtraIE1Len);
    FreeIE(&pPort->pExtraIE2, &pPort->ExtraIE2Len);
}

void Ndis6CommonPortFreePrivacyExemptionList(PPORT pPort) {
    if (pPort == nullptr || !pPort->bActive) return;
    FreeIE(&pPort->pPrivacyExemptionList, &pPort->PrivacyExemptionListLen);
    // The entries the transmit and receive paths read lie inside the block.
    pPort->PrivacyExemptionEntries = nullptr;
    pPort->PrivacyExemptionCount = 0;
}

// Covers port 0 only. This function and both helpers do nothing on an inactive port, so it has to
// run while bActive is still set, or the blocks and timers stay allocated.
void Ndis6CommonFreePortResources(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr || !pPort->bActive) return;
    Ndis6CommonPortFreeVariableIE(pPort);
    Ndis6CommonPortFreePrivacyExemptionList(pPort);
    MlmePortFreeTimer(pAd, pPort);
}
