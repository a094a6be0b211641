// Stand-ins of the Wi-Fi Direct layer until it is built: a command reaches the handler and runs nothing.
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/standin.h"

void P2pSignalUserEvent(PADAPTER, PPORT) { KX_STANDIN(); }

BOOLEAN P2pDecideHtBw(PADAPTER, PPORT) {
    KX_STANDIN();
    return FALSE;
}

void MultiChannelSetCentralCh(PADAPTER, PPORT, UCHAR, UCHAR, UCHAR) { KX_STANDIN(); }

BOOLEAN P2pConnectAfterScan(PADAPTER, PPORT, BOOLEAN, UCHAR) {
    KX_STANDIN();
    return FALSE;
}

BOOLEAN P2pKeSetEvent(PADAPTER, PPORT, UCHAR) {
    KX_STANDIN();
    return FALSE;
}
void P2pReceInviteReqAction(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }
void P2pReceInviteRspAction(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }
void P2pReceDevDisReqAction(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }
void P2pReceDevDisRspAction(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }
void P2pReceProvisionReqAction(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }
void P2pReceProvisionRspAction(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }
