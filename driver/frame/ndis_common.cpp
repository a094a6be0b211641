#include "driver/frame/ndis_common.h"

#include "driver/frame/port.h"

void NdisCommonSetWhqlCfg(PADAPTER pAd, UCHAR bSetDefaultMIB) {
    (void)bSetDefaultMIB;
    if (pAd == nullptr) return;
    pAd->StaCfg.bAutoReconnect = TRUE;
    pAd->StaCfg.bIbssJoinRequested = 0;
    pAd->StaCfg.AssocLinkStateWord = 0;
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) return;
    pPort->bScanStart = 1;
    pPort->bLinkUpMark = 0;
}
