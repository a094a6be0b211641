// Receive sub-block (pAd->pRxCfg): NBL pool handles, indicate buffers and pending chains, fragment
// reassembly, EAPOL buffer.
#pragma once

#include "platform/kernel/kx_types.h"

struct RX_CFG {
    LONG IndicatedNblCount;
};
