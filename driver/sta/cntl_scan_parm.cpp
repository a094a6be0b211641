// The scan request the connection control hands the sync machine when it scans for one network.
#include "driver/mlme/sync.h"
#include "driver/sta/sta_services.h"

void MlmeCntScanParmFill(PADAPTER pAd, MLME_SCAN_REQ_STRUCT* pScanReq, const UCHAR* pSsid, UCHAR SsidLen, UCHAR BssType,
                         UCHAR ScanType) {
    (void)pAd;
    if (pScanReq == nullptr) return;
    PlatformZeroMemory(pScanReq, sizeof(*pScanReq));
    pScanReq->BssType = BssType;
    pScanReq->ScanType = ScanType;
    pScanReq->NumOfSsids = 1;
    const UCHAR len = SsidLen > MAX_LEN_OF_SSID ? static_cast<UCHAR>(MAX_LEN_OF_SSID) : SsidLen;
    pScanReq->Ssids[0].uSSIDLength = len;
    if (pSsid != nullptr && len != 0) PlatformMoveMemory(pScanReq->Ssids[0].ucSSID, pSsid, len);
}
