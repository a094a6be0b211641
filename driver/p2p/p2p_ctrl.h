// Wi-Fi Direct control block (pAd->pP2pCtrll): peer, persistent-group, discovery and credential tables,
// P2P command queue.
#pragma once

#include "platform/kernel/kx_types.h"

struct P2P_CTRL {
    UCHAR bInited;
};

struct ADAPTER;
// Wi-Fi Direct defaults at adapter initialisation.
NTSTATUS P2pInitConfig(ADAPTER* pAd);
