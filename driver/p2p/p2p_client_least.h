// The least of the Wi-Fi Direct client lookup that the reset handler calls, until the Wi-Fi Direct layer
// is built and replaces this header.
#pragma once

#include "driver/frame/port.h"

// The WCID of the port's group-owner (or client) peer entry: the peer-AP role entry of the port.
inline UCHAR P2pGetClientWcid(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    if (pPort == nullptr || pPort->pAd == nullptr) return 0xFF;
    for (const auto& e : pPort->pAd->MacTabPool) {
        if (e.pPort == pPort && e.WlanIdxRole == 1) return static_cast<UCHAR>(e.Wcid);
    }
    return 0xFF;
}
