// Transmit sub-block (pAd->pTxCfg): transmit units, software queues and their locks.
#pragma once

#include "platform/kernel/kx_types.h"

struct TX_CFG {
    ULONG Reserved;
};
