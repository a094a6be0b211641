#include "driver/frame/adapter.h"
#include "driver/p2p/p2p_ctrl.h"

NTSTATUS P2pInitConfig(ADAPTER* pAd) {
    // Wi-Fi Direct defaults; the tables themselves are set up with the Wi-Fi Direct layer.
    if (pAd->pP2pCtrll != nullptr) pAd->pP2pCtrll->bInited = 1;
    return NDIS_STATUS_SUCCESS;
}
