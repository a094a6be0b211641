// The NDIS 6 OID request entry: screening against the adapter's state, the side effects four native 802.11
// and power requests need before dispatch, and the one pending-OID slot that the context finishing the
// work (command thread, work item, timer, scan indication) completes through N6CompletePendingOid. The
// request takes the slot before it is dispatched: work it queued may finish (on another processor) before
// the dispatch returns PENDING, and then finds it there.
//
// N6OIDRequest runs at PASSIVE_LEVEL; N6CompletePendingOid runs at up to DISPATCH_LEVEL and takes only the
// pending-OID spin lock, never holding it across NdisMOidRequestComplete.
#include "driver/chip/radio_power.h"
#include "driver/datapath/datapath.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_nic_power.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/oid/oid.h"
#include "platform/ndis/ndis_oid.h"
#include "platform/trace/trace.h"

namespace {

constexpr NDIS_OID kOidPnpSetPower = 0xFD010101;
constexpr NDIS_OID kOidDot11ScanRequest = 0x0D01030B;
constexpr NDIS_OID kOidDot11EnumBssList = 0x0E010179;
constexpr NDIS_OID kOidDot11ResetRequest = 0x0D010310;
constexpr NDIS_OID kOidDot11NicPowerState = 0x0D010311;
constexpr NDIS_OID kOidGenStatistics = 0x00020106;
// The vendor hardware-register queries that the command thread completes (kind 8).
constexpr NDIS_OID kZevOidN6QueryHardwareRegister = 0xFF0C0008;
constexpr NDIS_OID kZevOidN5QueryHardwareRegister = 0x0D710105;
// The key requests that the command thread completes (kind 9): the native ones and the legacy ones.
constexpr NDIS_OID kOidDot11CipherDefaultKey = 0x0E01018B;
constexpr NDIS_OID kOidDot11CipherKeyMappingKey = 0x0E01018C;
constexpr NDIS_OID kOid80211AddKey = 0x0D01011D;
constexpr NDIS_OID kZpOid80211AddKey = 0x0D81011D;
constexpr NDIS_OID kOid80211AddWep = 0x0D010113;
constexpr NDIS_STATUS STATUS_NDIS_DOT11_MEDIA_IN_USE = static_cast<NDIS_STATUS>(0xC0232001);
constexpr ULONG kDevicePowerStateLength = 4;

// The OID of a request, whatever its type.
NDIS_OID OidOf(const NDIS_OID_REQUEST* pRequest) {
    switch (pRequest->RequestType) {
        case NdisRequestSetInformation:
            return pRequest->DATA.SET_INFORMATION.Oid;
        case NdisRequestMethod:
            return pRequest->DATA.METHOD_INFORMATION.Oid;
        default:
            return pRequest->DATA.QUERY_INFORMATION.Oid;
    }
}

// Whether a caller of this kind serves the pending request's OID. A kind completes only its own requests:
// a scan indication never completes a pending power-state request.
bool KindMatches(ULONG Kind, NDIS_OID Oid) {
    switch (Kind) {
        case N6_COMPLETE_OID_SCAN:
        case N6_COMPLETE_OID_SCAN_STATUS:
            return Oid == kOidDot11ScanRequest;
        case N6_COMPLETE_OID_BSS_LIST:
            return Oid == kOidDot11EnumBssList;
        case N6_COMPLETE_OID_SET_POWER:
            return Oid == kOidPnpSetPower;
        case N6_COMPLETE_OID_NIC_POWER_STATE:
            return Oid == kOidDot11NicPowerState;
        case N6_COMPLETE_OID_HW_REGISTER:
            return Oid == kZevOidN6QueryHardwareRegister || Oid == kZevOidN5QueryHardwareRegister;
        case N6_COMPLETE_OID_KEY:
            return Oid == kOidDot11CipherDefaultKey || Oid == kOidDot11CipherKeyMappingKey || Oid == kOid80211AddKey ||
                   Oid == kZpOid80211AddKey || Oid == kOid80211AddWep;
        default:
            return false;
    }
}

// The port that started the adapter's current scan, or nullptr.
PPORT ScanOwnerPort(PADAPTER pAd) {
    return pAd->ScanPortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[pAd->ScanPortNumber] : nullptr;
}

// OID_PNP_SET_POWER before dispatch: records the requested state and, leaving D0, completes a scan in
// progress. NDIS_STATUS_SUCCESS to go on with the dispatch, else the answer.
NDIS_STATUS PrepareSetPower(PADAPTER pAd, NDIS_OID_REQUEST* pRequest) {
    auto& set = pRequest->DATA.SET_INFORMATION;
    if (pRequest->RequestType != NdisRequestSetInformation || set.InformationBuffer == nullptr ||
        set.InformationBufferLength < kDevicePowerStateLength) {
        set.BytesRead = 0;
        set.BytesNeeded = kDevicePowerStateLength;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    ULONG state = 0;
    PlatformMoveMemory(&state, set.InformationBuffer, kDevicePowerStateLength);
    pAd->pNicCfg->DevicePowerState = state;
    if (state != NdisDeviceStateD0) {
        if (pAd->bNeedIndicateScanStatus || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "N6OIDRequest: set power %u ends the scan in progress\n",
                     state);
            // The scan stops stepping: port 0's scan timer goes and it is on no scan channel any more.
            if (PPORT pPort0 = pAd->PortList[0]; pPort0 != nullptr) {
                BOOLEAN cancelled = FALSE;
                PlatformCancelTimer(&pPort0->Mlme.ScanTimeoutTimer, &cancelled);
                pPort0->ScaningChannel = 0;
            }
        }
        if (PPORT pScanPort = ScanOwnerPort(pAd); pScanPort != nullptr)
            PlatformIndicateScanStatus(pAd, pScanPort, NDIS_STATUS_SUCCESS, TRUE, 0);
    }
    return NDIS_STATUS_SUCCESS;
}

// OID_DOT11_SCAN_REQUEST before dispatch: the request is remembered, then refused while the adapter cannot
// scan. NDIS_STATUS_SUCCESS to go on with the dispatch.
NDIS_STATUS PrepareScan(PADAPTER pAd, NDIS_OID_REQUEST* pRequest) {
    // The request is remembered; its id becomes the one the scan confirmation carries only once the scan
    // request handler accepts it, so a request refused here never takes the id of the scan that runs.
    pAd->pNicCfg->ScanRequest = pRequest;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS)) return NDIS_STATUS_RESET_IN_PROGRESS;
    if (pAd->bNeedIndicateScanStatus || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS) || pAd->MiniportState == 1 ||
        pAd->pNicCfg->DevicePowerState != NdisDeviceStateD0)
        return STATUS_NDIS_DOT11_MEDIA_IN_USE;
    return NDIS_STATUS_SUCCESS;
}

// OID_GEN_STATISTICS, which the stack asks of every NDIS 6 miniport and no row of the dispatch serves: the
// port's statistics record.
NDIS_STATUS QueryGenStatistics(PPORT pPort, NDIS_OID_REQUEST* pRequest) {
    auto& q = pRequest->DATA.QUERY_INFORMATION;
    ULONG length = 0;
    const NDIS_STATUS status =
        Ndis6CommonQueryStatistics(pPort, q.Oid, q.InformationBuffer, q.InformationBufferLength, &length);
    q.BytesNeeded = length;
    q.BytesWritten = status == NDIS_STATUS_SUCCESS ? length : 0;
    return status;
}

}  // namespace

NDIS_STATUS N6OIDRequest(NDIS_HANDLE MiniportAdapterContext, NDIS_OID_REQUEST* OidRequest) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    if (pAd == nullptr || OidRequest == nullptr || pAd->pNicCfg == nullptr) return NDIS_STATUS_FAILURE;
    if (KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_HALT_IN_PROGRESS)) return NDIS_STATUS_FAILURE;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED)) return NDIS_STATUS_NOT_ACCEPTED;
    const NDIS_PORT_NUMBER portNumber = OidRequest->PortNumber;
    if (portNumber >= pAd->NumberOfPorts || portNumber >= MAX_NUM_OF_PORTS || pAd->PortList[portNumber] == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID, "N6OIDRequest: no port %u\n", portNumber);
        return NDIS_STATUS_FAILURE;
    }
    const NDIS_OID oid = OidOf(OidRequest);
    if (oid == kOidGenStatistics && (OidRequest->RequestType == NdisRequestQueryInformation ||
                                     OidRequest->RequestType == NdisRequestQueryStatistics))
        return QueryGenStatistics(pAd->PortList[portNumber], OidRequest);
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (oid == kOidPnpSetPower) {
        status = PrepareSetPower(pAd, OidRequest);
    } else if (oid == kOidDot11ScanRequest) {
        status = PrepareScan(pAd, OidRequest);
    } else if (oid == kOidDot11ResetRequest && portNumber == NDIS_DEFAULT_PORT_NUMBER) {
        if (PPORT pScanPort = ScanOwnerPort(pAd); pScanPort != nullptr)
            PlatformIndicateScanStatus(pAd, pScanPort, NDIS_STATUS_REQUEST_ABORTED, TRUE, 0);
        LeavePM5(pAd);
    }
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "N6OIDRequest: OID 0x%x refused with 0x%x\n", oid,
                 static_cast<unsigned>(status));
        return status;
    }
    N6OidDispatchBegin(pAd, OidRequest);
    return N6OidDispatchEnd(pAd, OidRequest, ProcessOIDRequest(pAd, OidRequest));
}

void N6OidDispatchBegin(PADAPTER pAd, NDIS_OID_REQUEST* pRequest) {
    NIC_CFG* pNic = pAd->pNicCfg;
    NdisAcquireSpinLock(&pNic->PendingOidLock);
    pNic->PendingOidDisplaced = pNic->PendingOidRequest;
    pNic->PendingOidRequest = pRequest;
    pNic->PendingOidInDispatch = TRUE;
    pNic->PendingOidDoneEarly = FALSE;
    NdisReleaseSpinLock(&pNic->PendingOidLock);
}

NDIS_STATUS N6OidDispatchEnd(PADAPTER pAd, NDIS_OID_REQUEST* pRequest, NDIS_STATUS Status) {
    NIC_CFG* pNic = pAd->pNicCfg;
    NdisAcquireSpinLock(&pNic->PendingOidLock);
    auto* pOlder = static_cast<NDIS_OID_REQUEST*>(pNic->PendingOidDisplaced);
    pNic->PendingOidDisplaced = nullptr;
    pNic->PendingOidInDispatch = FALSE;
    const BOOLEAN doneEarly = pNic->PendingOidDoneEarly;
    pNic->PendingOidDoneEarly = FALSE;
    NDIS_STATUS answer = Status;
    if (Status == NDIS_STATUS_PENDING) {
        // Its work already completed it: the request is answered now, once, with that work's status.
        if (doneEarly) answer = pNic->PendingOidEarlyStatus;
    } else if (pNic->PendingOidRequest == pRequest || doneEarly) {
        // Answered in place: the slot goes back to the request that was pending before, if any.
        pNic->PendingOidRequest = pOlder;
        pOlder = nullptr;
    }
    NdisReleaseSpinLock(&pNic->PendingOidLock);
    if (answer == NDIS_STATUS_PENDING) {
        LARGE_INTEGER now;
        NdisGetCurrentSystemTime(&now);
        pNic->PendingOidStartTime = static_cast<ULONGLONG>(now.QuadPart);
    } else if (Status == NDIS_STATUS_PENDING) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID,
                 "N6OIDRequest: OID 0x%x done before its dispatch returned (0x%x)\n", OidOf(pRequest),
                 static_cast<unsigned>(answer));
    }
    // NDIS hands the miniport one request at a time; should a second pend while one is kept, the older one
    // is completed as aborted rather than lost.
    if (pOlder != nullptr && pOlder != pRequest) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "N6OIDRequest: OID 0x%x still pending, aborted\n", OidOf(pOlder));
        NdisMOidRequestComplete(pAd->AdapterHandle, pOlder, NDIS_STATUS_REQUEST_ABORTED);
    }
    return answer;
}

BOOLEAN N6CompletePendingOid(PADAPTER pAd, ULONG Kind, NDIS_STATUS Status) {
    if (pAd == nullptr || pAd->pNicCfg == nullptr) return FALSE;
    NIC_CFG* pNic = pAd->pNicCfg;
    NdisAcquireSpinLock(&pNic->PendingOidLock);
    auto* pRequest = static_cast<NDIS_OID_REQUEST*>(pNic->PendingOidRequest);
    if (pRequest != nullptr && KindMatches(Kind, OidOf(pRequest))) {
        pNic->PendingOidRequest = nullptr;
        if (pNic->PendingOidInDispatch) {
            // Its dispatch has not returned yet: the entry answers with this status.
            pNic->PendingOidDoneEarly = TRUE;
            pNic->PendingOidEarlyStatus = Status;
            NdisReleaseSpinLock(&pNic->PendingOidLock);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID,
                     "N6CompletePendingOid: kind %u completes OID 0x%x with 0x%x before its dispatch returned\n", Kind,
                     OidOf(pRequest), static_cast<unsigned>(Status));
            return TRUE;
        }
    } else {
        pRequest = nullptr;
    }
    NdisReleaseSpinLock(&pNic->PendingOidLock);
    if (pRequest == nullptr) return FALSE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "N6CompletePendingOid: kind %u completes OID 0x%x with 0x%x\n",
             Kind, OidOf(pRequest), static_cast<unsigned>(Status));
    NdisMOidRequestComplete(pAd->AdapterHandle, pRequest, Status);
    return TRUE;
}
