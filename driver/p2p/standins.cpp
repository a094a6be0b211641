// Stand-ins of the Wi-Fi Direct layer until it is built: a command reaches the handler and runs nothing.
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/standin.h"


void P2PStopGoTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void P2PStopClientTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void P2PStopWpsTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void P2pMakeBssBeacon(PPORT, PUCHAR, PULONG pLength) {
    KX_STANDIN();
    if (pLength != nullptr) *pLength = 0;
}

BOOLEAN P2pProbeReqCheck(PADAPTER, PPORT, const UCHAR*, ULONG, PUCHAR, PUCHAR, PUCHAR, PULONG pP2pIeLen, PUCHAR,
                         PULONG pWscIeLen, PUCHAR) {
    KX_STANDIN();
    if (pP2pIeLen != nullptr) *pP2pIeLen = 0;
    if (pWscIeLen != nullptr) *pWscIeLen = 0;
    return FALSE;
}

void P2pMakeProbeRspWSCIE(PADAPTER, PPORT, USHORT, PUCHAR, PULONG pLen) {
    KX_STANDIN();
    if (pLen != nullptr) *pLen = 0;
}

void P2pSignalUserEvent(PADAPTER, PPORT) { KX_STANDIN(); }

void PeerP2pProbeReq(PADAPTER, const MLME_QUEUE_ELEM*, BOOLEAN) { KX_STANDIN(); }

BOOLEAN P2pDecideHtBw(PADAPTER, PPORT) {
    KX_STANDIN();
    return FALSE;
}

void MultiChannelSetCentralCh(PADAPTER, PPORT, UCHAR, UCHAR, UCHAR) { KX_STANDIN(); }

void P2pConnectRequest(ADAPTER*, PORT*) { KX_STANDIN(); }

void P2pIndicateGo(ADAPTER*, PORT*) { KX_STANDIN(); }

void P2pWPADone(PADAPTER, PPORT, PMAC_TAB_ENTRY, BOOLEAN) { KX_STANDIN(); }

void P2pPeerPublicAction(PADAPTER, PPORT, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }


void P2pAckReceivedHandle(PADAPTER, PPORT) { KX_STANDIN(); }

void P2pStopGo(PADAPTER, PPORT) { KX_STANDIN(); }

void P2pStartAutoGo(PADAPTER, PPORT) { KX_STANDIN(); }

void GOUpdateBeaconFrame(PADAPTER, PPORT) { KX_STANDIN(); }

void P2pReceiveEapNack(PADAPTER, PPORT, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }
BOOLEAN P2pConnectAfterScan(PADAPTER, PPORT, BOOLEAN, UCHAR) {
    KX_STANDIN();
    return FALSE;
}

BOOLEAN P2pKeSetEvent(PADAPTER, PPORT, UCHAR) {
    KX_STANDIN();
    return FALSE;
}
