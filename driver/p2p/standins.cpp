// Stand-ins of the Wi-Fi Direct layer until it is built: a command reaches the handler and runs nothing.
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/p2p/p2p_invite.h"
#include "driver/standin.h"

void P2pSignalUserEvent(PADAPTER, PPORT) { KX_STANDIN(); }

BOOLEAN P2pKeSetEvent(PADAPTER, PPORT, UCHAR) {
    KX_STANDIN();
    return FALSE;
}
