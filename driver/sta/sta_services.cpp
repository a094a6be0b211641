#include "driver/sta/sta_services.h"

#include "driver/frame/port.h"

void MlmeNullAction(PADAPTER pAd, PVOID pContext) {
    (void)pAd;
    (void)pContext;
}

void MlmeInfoSetPhyMode(PADAPTER pAd, PPORT pPort, UCHAR PhyMode, BOOLEAN bRebuild) {
    (void)pAd;
    (void)bRebuild;
    // Rate sets and the channel list are rebuilt here once the station layer has them.
    if (pPort != nullptr) pPort->CommonCfg.PhyMode = PhyMode;
}
