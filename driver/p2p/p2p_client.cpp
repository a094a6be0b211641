// The Wi-Fi Direct client's peer: the peer-AP role entry of the port's MAC table.
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"

UCHAR P2pGetClientWcid(ADAPTER* pAd, PORT* pPort) {
    (void)pAd;
    return MacTabGetWcidByRole(pPort, 1);
}
