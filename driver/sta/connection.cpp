// The parts of the station connection that the reset handler runs: the disassociation request builds its
// frame and hands it to the management send path (the disassociation timer comes with the association
// machine).
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/mlme/bss_entry.h"
#include "driver/sta/sta_services.h"

namespace {

// The disassociation frame to the element's address (6 bytes) with its reason code (2 bytes), from the port.
void SendDisassocFrame(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* pElem) {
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

}  // namespace

void MlmeDisassocReqAction(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* pElem) {
    SendDisassocFrame(pAd, pPort, pElem);
}

void MlmeAssocSendDisassocFrame(PADAPTER pAd, const MLME_QUEUE_ELEM* pElem) {
    if (pAd == nullptr || pElem == nullptr || pElem->PortNumber >= MAX_NUM_OF_PORTS) return;
    SendDisassocFrame(pAd, pAd->PortList[pElem->PortNumber], pElem);
}

