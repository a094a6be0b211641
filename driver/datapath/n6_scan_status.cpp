// pennoc's scan confirmation: ends the adapter's scan flag when asked, confirms the operating system's
// scan (NDIS_STATUS_DOT11_SCAN_CONFIRM with the scan request's RequestId) and completes a network-list
// request that waited for the scan, and a scan request left pending. The pending-request lock is held only
// while the list is written into that request's buffer and released before the request is completed.
#include "driver/datapath/datapath.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_nic_power.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/oid/oid.h"
#include "platform/ndis/ndis_oid.h"
#include "platform/trace/trace.h"

namespace {

constexpr NDIS_OID kOidDot11EnumBssList = 0x0E010179;
constexpr ULONG kByteArrayHeader = 12;  // DOT11_BYTE_ARRAY: object header, uNumOfBytes, uTotalNumOfBytes
constexpr ULONG kSyncIdle = 0;

ULONG ReadUlong(const UCHAR* p) {
    ULONG v = 0;
    PlatformMoveMemory(&v, p, sizeof(v));
    return v;
}

}  // namespace

void N6SetBssListByteCounts(NDIS_OID_REQUEST* pRequest, NDIS_STATUS ListStatus) {
    auto& m = pRequest->DATA.METHOD_INFORMATION;
    const auto* pOut = static_cast<const UCHAR*>(m.InformationBuffer);
    const bool header = pOut != nullptr && m.OutputBufferLength >= kByteArrayHeader;
    const ULONG bytes = header ? ReadUlong(pOut + 4) : 0;
    const ULONG total = header ? ReadUlong(pOut + 8) : 0;
    if (ListStatus == NDIS_STATUS_BUFFER_OVERFLOW) {
        m.BytesWritten = 0;
        m.BytesNeeded = total + kByteArrayHeader;
    } else if (ListStatus == NDIS_STATUS_SUCCESS && header) {
        m.BytesWritten = bytes + kByteArrayHeader;
        m.BytesNeeded = 0;
    } else {
        // The builder failed and wrote nothing.
        m.BytesWritten = 0;
        m.BytesNeeded = 0;
    }
}

void N6PlatformIndicateScanStatus(PADAPTER pAd, PPORT pPort, NDIS_STATUS ScanStatus, UCHAR bClearScanFlag,
                                  UCHAR bResetSync) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "Scan status: port %u status 0x%x clear %u reset-sync %u\n",
             pPort->PortNumber, static_cast<unsigned>(ScanStatus), bClearScanFlag, bResetSync);
    if (bClearScanFlag) KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    NIC_CFG* pNic = pAd->pNicCfg;
    if (pAd->bNeedIndicateScanStatus == 1 && pNic != nullptr) {
        pAd->bNeedIndicateScanStatus = 0;
        NdisAcquireSpinLock(&pNic->PendingOidLock);
        auto* pRequest = static_cast<NDIS_OID_REQUEST*>(pNic->PendingOidRequest);
        if (pRequest != nullptr && pRequest->RequestType == NdisRequestMethod &&
            pRequest->DATA.METHOD_INFORMATION.Oid == kOidDot11EnumBssList) {
            auto& m = pRequest->DATA.METHOD_INFORMATION;
            pNic->bBssListRefresh = 1;
            const NDIS_STATUS list = Ndis6CommonEnumBssList(pAd, m.InformationBuffer, m.OutputBufferLength);
            N6SetBssListByteCounts(pRequest, list);
            NdisReleaseSpinLock(&pNic->PendingOidLock);
            N6CompletePendingOid(pAd, N6_COMPLETE_OID_BSS_LIST, list);
        } else {
            NdisReleaseSpinLock(&pNic->PendingOidLock);
        }
        NDIS_STATUS payload = ScanStatus;
        PlatformIndicateDot11Status(pAd, pPort, NDIS_STATUS_DOT11_SCAN_CONFIRM, pNic->ScanRequestId, &payload,
                                    sizeof(payload));
        if (bResetSync) pPort->Mlme.SyncMachine.CurrState = kSyncIdle;
    }
    // A scan request that was left pending ends with its scan.
    N6CompletePendingOid(pAd, N6_COMPLETE_OID_SCAN_STATUS, NDIS_STATUS_SUCCESS);
    if (pPort->PortNumber == 0) {
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(&pAd->Mlme.N6PlatformScanRequestTimeoutTimer, &cancelled);
    }
}
