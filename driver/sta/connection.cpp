// The parts of the station connection that the reset handler runs: link down clears the port's link bits,
// and key removal forgets every key of the port.
#include "driver/datapath/xmit.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/mlme/bss_entry.h"
#include "driver/sta/sta_services.h"

void MlmeCntLinkDown(PPORT pPort, BOOLEAN bReqIsFromNdis) {
    (void)bReqIsFromNdis;
    if (pPort == nullptr) return;
    pPort->OpStatusFlags &= ~(fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON | fOP_STATUS_MEDIA_CONNECTED);
    // The EAPOL-Start hold ends with the link; a frame it held goes back failed rather than wait.
    PADAPTER pAd = pPort->pAd;
    if (pAd != nullptr) XmitCompleteHeldEapolStart(pAd, NDIS_STATUS_FAILURE);
}

void MlmeInfoRemoveAllKeys(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    for (auto& key : pPort->SharedKey) {
        key.CipherAlg = CIPHER_NONE;
        key.KeyLen = 0;
    }
    for (auto& e : pAd->MacTabPool.Entry) {
        if (e.pPort != pPort) continue;
        e.PairwiseKey.CipherAlg = CIPHER_NONE;
        e.PairwiseKey.KeyLen = 0;
    }
}
