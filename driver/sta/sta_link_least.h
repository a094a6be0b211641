// The least of the station-connection operations that the reset handler runs, until the connection layer
// is built and replaces this header: the disassociation request builds the frame and hands it to the
// management send path, link down clears the link bits, key removal forgets every key of the port.
#pragma once

#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/mlme/bss_entry.h"
#include "platform/trace/trace.h"

// Sends a disassociation frame to the address in the element (6 bytes) with its reason code (2 bytes).
inline void MlmeDisassocReqAction(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* pElem) {
    if (pAd == nullptr || pPort == nullptr || pElem == nullptr || pElem->MsgLen < 8) return;
    UCHAR frame[26] = {};
    frame[0] = 0xA0;  // management, disassociation
    PlatformMoveMemory(&frame[4], &pElem->Msg[0], MAC_ADDR_LEN);
    PlatformMoveMemory(&frame[10], pPort->CurrentAddress, MAC_ADDR_LEN);
    PlatformMoveMemory(&frame[16], &pElem->Msg[0], MAC_ADDR_LEN);
    frame[24] = pElem->Msg[6];
    frame[25] = pElem->Msg[7];
    NdisCommonMiniportMMRequest(pAd, frame, sizeof(frame), 0);
}
// Takes the link down: the port is no longer connected.
inline void MlmeCntLinkDown(PPORT pPort, BOOLEAN bReqIsFromNdis) {
    (void)bReqIsFromNdis;
    if (pPort == nullptr) return;
    pPort->OpStatusFlags &= ~(fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON | fOP_STATUS_MEDIA_CONNECTED);
}
// Forgets every shared key of the port and the pairwise keys of its peers.
inline void MlmeInfoRemoveAllKeys(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    for (auto& key : pPort->SharedKey) {
        key.CipherAlg = CIPHER_NONE;
        key.KeyLen = 0;
    }
    for (auto& e : pAd->MacTabPool) {
        if (e.pPort != pPort) continue;
        e.PairwiseKey.CipherAlg = CIPHER_NONE;
        e.PairwiseKey.KeyLen = 0;
    }
}
