// Stand-ins of the Wi-Fi Direct layer until it is built: a command reaches the handler and runs nothing.
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/p2p/p2p_invite.h"
#include "driver/standin.h"

BOOLEAN P2pDecideHtBw(PADAPTER, PPORT) {
    KX_STANDIN();
    return FALSE;
}

void MultiChannelSetCentralCh(PADAPTER, PPORT, UCHAR, UCHAR, UCHAR) { KX_STANDIN(); }

BOOLEAN P2pConnectAfterScan(PADAPTER, PPORT, BOOLEAN, UCHAR) {
    KX_STANDIN();
    return FALSE;
}

NTSTATUS P2pDisconnectOneConnection(PADAPTER, PPORT, ULONG, const UCHAR*) {
    KX_STANDIN();
    return STATUS_UNSUCCESSFUL;
}
void P2pConnectAction(PADAPTER, PPORT, BOOLEAN, UCHAR) { KX_STANDIN(); }
UCHAR P2pStartGroupForm(PADAPTER, PPORT, const UCHAR*, UCHAR) {
    KX_STANDIN();
    return 0;
}
