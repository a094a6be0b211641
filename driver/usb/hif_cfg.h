// USB host-interface sub-block (pAd->pHifCfg): pipes, transfer contexts, management ring, bulk flags,
// command queue, USB speed and the configuration-descriptor buffer.
#pragma once

#include "platform/kernel/kx_types.h"

struct HIF_CFG {
    PUCHAR pConfigDescriptor;
    ULONG ConfigDescriptorLength;
    ULONG UsbSpeed;  // 1 USB 1.1, 2 USB 2.0, 3 USB 3.0
    UCHAR bIndicateImmediately;  // 1: every received frame is indicated at once (receive paths set it)
};
