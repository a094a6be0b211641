// Stand-ins of the Wi-Fi Direct layer until it is built: a command reaches the handler and runs nothing.
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_formation.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/standin.h"

void P2PStopGoTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void P2PStopClientTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void P2PStopWpsTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void P2pSignalUserEvent(PADAPTER, PPORT) { KX_STANDIN(); }

void P2pConnectRequest(ADAPTER*, PORT*) { KX_STANDIN(); }

void P2pIndicateGo(ADAPTER*, PORT*) { KX_STANDIN(); }

void P2pWPADone(PADAPTER, PPORT, PMAC_TAB_ENTRY, BOOLEAN) { KX_STANDIN(); }

void P2pStopGo(PADAPTER, PPORT) { KX_STANDIN(); }

void P2pStartAutoGo(PADAPTER, PPORT) { KX_STANDIN(); }

void P2pReceiveEapNack(PADAPTER, PPORT, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }

BOOLEAN P2pKeSetEvent(PADAPTER, PPORT, UCHAR) {
    KX_STANDIN();
    return FALSE;
}
void P2pGoNegoDone(PADAPTER, PPORT, PP2P_CLIENT_ENTRY) { KX_STANDIN(); }
void P2pBackToOpChannel(PADAPTER, PPORT) { KX_STANDIN(); }
void P2pReceInviteReqAction(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }
void P2pReceInviteRspAction(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }
void P2pReceDevDisReqAction(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }
void P2pReceDevDisRspAction(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }
void P2pReceProvisionReqAction(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }
void P2pReceProvisionRspAction(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }
void P2PMakeInviteReq(PADAPTER, PPORT, UCHAR, UCHAR, const UCHAR*, const UCHAR*, PULONG pLength) {
    KX_STANDIN();
    if (pLength != nullptr) *pLength = 0;
}
NDIS_STATUS P2PSendProvisionReq(PADAPTER, USHORT, UCHAR, const UCHAR*, PULONG pLength) {
    KX_STANDIN();
    if (pLength != nullptr) *pLength = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
}
NDIS_STATUS P2PSendDevDisReq(PADAPTER, PPORT, const UCHAR*, const UCHAR*, const UCHAR*, PULONG pLength) {
    KX_STANDIN();
    if (pLength != nullptr) *pLength = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
}
