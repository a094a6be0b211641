// OID_DOT11_SCAN_REQUEST: the operating system asks for a scan. The set handler decides whether the
// request is refused, confirmed at once without scanning, or checked and queued for the port's
// connection-control machine, which runs the scan on the sync machine. The request itself completes as
// soon as the scan is queued; the scan's end confirms it later (NDIS_STATUS_DOT11_SCAN_CONFIRM), and the
// 10 s watchdog armed here makes sure a confirmation comes. Runs in the OID request's context at
// PASSIVE_LEVEL and takes no lock of its own.
#include "driver/datapath/indicate.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/oid/oid_scan_rules.h"
#include "driver/oid/oid_table.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/usb/hif_cfg.h"
#include "platform/ndis/dot11_recv.h"
#include "platform/ndis/dot11_status.h"
#include "platform/trace/trace.h"

namespace {

constexpr NDIS_OID kOidDot11ScanRequest = 0x0D01030B;
constexpr ULONG kScanForcedBit = 0x80000000;
constexpr ULONG kHeavyTrafficFrames = 31;  // frames in the ten-second window that make a scan wait
constexpr ULONG kP2pGroupOperation = 30;   // P2PConnectState from which a group operates
constexpr ULONG kP2pUtilityModeGroup = 32;
constexpr ULONG kP2pStatusScanHold = 0x4 | 0x10;  // Wi-Fi Direct control-block bits the logo-test throttle reads
constexpr ULONGLONG kOneSecond100ns = 10000000;
constexpr ULONG kScanWatchdogMs = 10000;

ULONG ReadUlong(const UCHAR* p) {
    ULONG v = 0;
    PlatformMoveMemory(&v, p, sizeof(v));
    return v;
}

// Confirms the scan to the operating system at once, without scanning.
void AnswerAtOnce(PADAPTER pAd, PPORT pPort) { PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_SUCCESS, TRUE, 0); }

// A confirmation of this request alone, indicated now: it leaves bNeedIndicateScanStatus as it is, so a
// scan already running confirms nothing more for it.
void ConfirmNow(PADAPTER pAd, PPORT pPort, PVOID RequestId) {
    NDIS_STATUS payload = NDIS_STATUS_SUCCESS;
    PlatformIndicateDot11Status(pAd, pPort, NDIS_STATUS_DOT11_SCAN_CONFIRM, RequestId, &payload, sizeof(payload));
}

ULONG TenSecondTraffic(PADAPTER pAd) { return pAd->pHifCfg != nullptr ? pAd->pHifCfg->TenSecondTrafficCnt : 0; }

UCHAR CpuTestMark(PADAPTER pAd) { return pAd->LogoTestCfg.WhckCpuUtilTestRunning; }

}  // namespace

NDIS_STATUS MpScanRequest(PADAPTER pAd, PPORT pPort, PVOID pBuffer, ULONG BufferLength, PULONG pBytesRead,
                          PULONG pBytesNeeded) {
    *pBytesRead = 0;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF)) return NDIS_STATUS_DOT11_POWER_STATE_INVALID;
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    if (pPort->P2PCfg.P2pConfigMode >= kP2pUtilityModeGroup && pPort->P2PCfg.P2PConnectState >= kP2pGroupOperation &&
        pAd->OpMode == 0)
        return NDIS_STATUS_INVALID_LENGTH;
    *pBytesNeeded = DOT11_SCAN_REQUEST_V2_FIXED_LEN;
    if (pBuffer == nullptr || BufferLength < DOT11_SCAN_REQUEST_V2_FIXED_LEN) {
        *pBytesRead = BufferLength;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    *pBytesRead = DOT11_SCAN_REQUEST_V2_FIXED_LEN;
    const auto* pReq = static_cast<const UCHAR*>(pBuffer);
    DOT11_SCAN_REQUEST_V2 req{};
    PlatformMoveMemory(&req, pReq, sizeof(req));
    const ULONG bssType = req.dot11BSSType;
    const ULONG scanType = req.dot11ScanType;
    const ULONG ssidOffset = req.udot11SSIDsOffset;
    const ULONG ssidCount = req.uNumOfdot11SSIDs;
    if (ssidCount == 0) return NDIS_STATUS_INVALID_DATA;
    // The SSID array must lie inside the buffer before any entry is read.
    const ULONGLONG arrayEnd = static_cast<ULONGLONG>(DOT11_SCAN_REQUEST_V2_BUFFER_OFFSET) + ssidOffset +
                               static_cast<ULONGLONG>(DOT11_SSID_ENTRY_LEN) * ssidCount;
    if (arrayEnd > BufferLength) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "%s: %u SSIDs at offset %u do not fit %u bytes\n", __func__,
                 ssidCount, ssidOffset, BufferLength);
        return NDIS_STATUS_INVALID_LENGTH;
    }
    for (ULONG i = 0; i < ssidCount; i++) {
        const ULONG len = ReadUlong(pReq + DOT11_SCAN_REQUEST_V2_BUFFER_OFFSET + ssidOffset + DOT11_SSID_ENTRY_LEN * i);
        if (len > MAX_LEN_OF_SSID) return NDIS_STATUS_INVALID_LENGTH;
    }
    if (bssType < 1 || bssType > 3) return NDIS_STATUS_NOT_SUPPORTED;
    const ULONG baseType = scanType & ~kScanForcedBit;
    if (baseType < 1 || baseType > 3) return NDIS_STATUS_NOT_SUPPORTED;

    NIC_CFG* pNic = pAd->pNicCfg;
    if (pNic->ScanRequest != nullptr)
        pNic->ScanRequestId = static_cast<NDIS_OID_REQUEST*>(pNic->ScanRequest)->RequestId;

    if (TenSecondTraffic(pAd) >= kHeavyTrafficFrames && !pNic->bBssListFlushed) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: heavy traffic, scan answered at once\n", __func__);
        pAd->bNeedIndicateScanStatus = 1;
        AnswerAtOnce(pAd, pPort);
        return NDIS_STATUS_SUCCESS;
    }
    const BOOLEAN throttle = (pAd->SmartScan && !pNic->bBssListFlushed && OidScanPortLinked(pPort)) ||
                             (pAd->SuppressScan != 0 && !pNic->bBssListFlushed) || CpuTestMark(pAd) == 1;
    if (throttle) {
        const ULONGLONG nowMs = OidScanNow100ns() / 10000;
        const ULONGLONG d = nowMs - pAd->LastScanTimeFromNdis;
        BOOLEAN answer = FALSE;
        if (OidScanRepeatWindow(d)) {
            pAd->LastScanTimeFromNdis = nowMs;
            answer = TRUE;
        } else if (pAd->SuppressScan == 2 || CpuTestMark(pAd) == 1) {
            answer = TRUE;
        } else {
            pAd->LastScanTimeFromNdis = nowMs;
        }
        if (answer) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: repeated scan (%llu ms after the last) answered\n",
                     __func__, static_cast<unsigned long long>(d));
            pAd->bNeedIndicateScanStatus = 1;
            AnswerAtOnce(pAd, pPort);
            return NDIS_STATUS_SUCCESS;
        }
    }
    if (pAd->ThirtySecRxCnt > 24 && pAd->ThirtySecRxCnt < 100 && pPort->PortType == PORT_TYPE_EXT_STA &&
        (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0) {
        // A connected station with moderate traffic scans in parts.
        pAd->bScanInParts = 1;
        pAd->bScanInPartsRequested = 1;
    }
    if (pAd->StaCfg.Psm != 0) MlmeRestartStateMachine(pAd, pPort);
    pNic->bBssListFlushed = 0;
    pAd->bNeedIndicateScanStatus = 1;
    pNic->bBssListRefresh = 1;
    if (pAd->OnTestingWHQL != 0 && pPort->PortNumber == 0) {
        // The logo test's channel order, for this scan only: the adapter's list is put back at its end.
        static constexpr UCHAR kWhqlOrder[] = {1, 3, 6, 8, 11, 2, 4, 5, 7, 9, 10};
        HW_CFG& hw = pAd->HwCfg;
        for (ULONG i = 0; i < MAX_NUM_OF_CHANNELS; i++)
            hw.ChannelList[i].Channel = i < sizeof(kWhqlOrder) ? kWhqlOrder[i] : 0;
        hw.ChannelListNum = sizeof(kWhqlOrder);
    }
    if (MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, kOidDot11ScanRequest, BufferLength, pBuffer)) {
        // The control machine has run: unless it confirmed the request at once (busy with a connection),
        // the scan runs now.
        // A group owner's scan that waits for its announced absence is not running yet: the beacons that
        // announce the absence go out until then.
        if (pAd->bNeedIndicateScanStatus && pPort->P2PCfg.OneTimeNoAState != P2P_ONE_TIME_NOA_SCAN_REQUESTED)
            KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    } else {
        PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_SUCCESS, FALSE, 0);
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS N6SetOidDot11ScanRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    auto& set = pNdisRequest->DATA.SET_INFORMATION;
    const ULONG portNumber = pNdisRequest->PortNumber;
    PPORT pPort = portNumber < MAX_NUM_OF_PORTS ? pAd->PortList[portNumber] : nullptr;
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    ULONG bytesRead = 0;
    ULONG bytesNeeded = 0;
    if (pPort->PortType == 0 || pPort->PortType == PORT_TYPE_EXT_AP) return NDIS_STATUS_INVALID_OID;
    if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) return NDIS_STATUS_RESOURCES;
    if (pPort->PortCfg.Dot11CurrentOpMode == DOT11_OPERATION_MODE_NETWORK_MONITOR)
        return NDIS_STATUS_DOT11_MEDIA_IN_USE;
    pAd->pNicCfg->ScanRequest = pNdisRequest;
    const BOOLEAN scanning = KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    if (pPort->PortNumber != 0) {
        AnswerAtOnce(pAd, pPort);
    } else if (TenSecondTraffic(pAd) >= kHeavyTrafficFrames) {
        return NDIS_STATUS_DOT11_MEDIA_IN_USE;
    } else if (!P2PIsScanAllowed(pAd, pPort)) {
        if (pPort->P2PCfg.P2PConnectState == P2P_DO_WPS_ENROLLEE_DONE)
            pPort->P2PCfg.P2PConnectState = P2P_DO_WPS_ENROLLEE;
        ConfirmNow(pAd, pPort, pNdisRequest->RequestId);
    } else if (pPort->PortType == PORT_TYPE_EXT_AP || scanning) {
        // A scan of the adapter's own runs: this request is confirmed now, once; the running scan owes the
        // operating system nothing more for it.
        ConfirmNow(pAd, pPort, pNdisRequest->RequestId);
    } else {
        PlatformSetTimer(pPort, &pAd->Mlme.N6PlatformScanRequestTimeoutTimer, kScanWatchdogMs);
        pAd->bScanInParts = 0;
        const ULONGLONG now = OidScanNow100ns();
        const P2P_CTRL* pP2p = pAd->pP2pCtrll;
        if (pAd->OnTestingWHQL == 1 && now - pPort->LastFlushTime >= kOneSecond100ns &&
            now - pPort->LastEnumTime >= kOneSecond100ns && pP2p != nullptr &&
            (pP2p->P2pMsFlags & kP2pStatusScanHold) != 0) {
            BOOLEAN cancelled = FALSE;
            PlatformCancelTimer(&pAd->Mlme.N6PlatformScanRequestTimeoutTimer, &cancelled);
            ConfirmNow(pAd, pPort, pNdisRequest->RequestId);
        } else {
            // A new scan starts without the hidden-network pass mark a time-out of the last one left.
            pAd->bScanHiddenOnly = FALSE;
            status =
                MpScanRequest(pAd, pPort, set.InformationBuffer, set.InformationBufferLength, &bytesRead, &bytesNeeded);
        }
    }
    set.BytesRead = status == NDIS_STATUS_SUCCESS ? set.InformationBufferLength : bytesRead;
    set.BytesNeeded = bytesNeeded;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: status 0x%x\n", __func__, static_cast<ULONG>(status));
    return status;
}
