// Receive sub-block (pAd->pRxCfg): the counts and locks of the indicate buffers and of the per-port
// pending chains. The indicate buffers themselves, their pools and the chains are the build's (pennoc:
// NET_BUFFER_LISTs, driver/frame/n6_rx_indicate.h), allocated with this block (pIndicatePrivate).
#pragma once

#include "platform/ndis/ndis.h"

constexpr ULONG NUM_OF_INDICATE_BUFFERS = 96;
constexpr ULONG DUMMY_INDICATED_MDL_LEN = 8192;
constexpr ULONG RX_PORT_CHAINS = 8;  // one pending chain per port
// A part of an aggregate or an A-MSDU is rebuilt into its record's own buffer: an 802.11 header and at
// most one MSDU.
constexpr ULONG INDICATE_PART_BUFFER_LEN = 24 + 2304 + 8;

struct RX_INDICATE_PRIVATE;  // each build's own

struct RX_CFG {
    LONG IndicatedNblCount;       // frames at the operating system, not yet returned
    NDIS_SPIN_LOCK RecvPoolLock;  // guards the free indicate-buffer list
    ULONG FreeCount;
    ULONG IndicateBuffersMade;
    NDIS_SPIN_LOCK PendingChainLock[RX_PORT_CHAINS];  // guards each port's pending chain
    ULONG DroppedNoIndicateBuffer;                    // frames dropped because every record was at NDIS
    RX_INDICATE_PRIVATE* pIndicatePrivate;            // the build's records, allocated with this block
    // Set at release when the operating system still holds indicated frames: this block, its records and
    // the receive buffers their frames point into then stay allocated.
    BOOLEAN bHeldByOsAtRelease;
};
