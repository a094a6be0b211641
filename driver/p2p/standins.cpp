// Stand-ins of the Wi-Fi Direct layer until it is built: a command reaches the handler and runs nothing.
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/standin.h"

BOOLEAN P2PCmdHandler(PADAPTER, PPORT, ULONG, PUCHAR) {
    KX_STANDIN();
    return FALSE;
}

void P2pDown(PADAPTER, PPORT) { KX_STANDIN(); }
