// NIC sub-block (pAd->pNicCfg): BSS repository, pending requests, per-PHY rate blocks, NDIS version.
#pragma once

#include "platform/ndis/ndis.h"

constexpr ULONG OUT_BUFFER_FOR_SEND_PROBE_REQ_LEN = 1024;

struct NIC_CFG {
    ULONG NdisVersion;
    PUCHAR OutBufferForSendProbeReq;  // 1,024 bytes
    PVOID pBssTableCopy[2];           // the two BSS-table copies (software-control initialisation)
    ULONG BssTableCopySize;
};
