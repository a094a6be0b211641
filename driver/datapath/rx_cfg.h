// Receive sub-block (pAd->pRxCfg): NBL pool handles, indicate buffers and pending chains, fragment
// reassembly, EAPOL buffer.
#pragma once

#include "platform/ndis/dot11_recv.h"
#include "platform/ndis/nbl.h"

constexpr ULONG NUM_OF_INDICATE_BUFFERS = 96;
constexpr ULONG DUMMY_INDICATED_MDL_LEN = 8192;
constexpr ULONG RX_PORT_CHAINS = 8;  // one pending chain per port
// A part of an aggregate or an A-MSDU is rebuilt into its record's own buffer: an 802.11 header and at
// most one MSDU.
constexpr ULONG INDICATE_PART_BUFFER_LEN = 24 + 2304 + 8;

// One indicate-buffer record: an NBL with one NET_BUFFER and one MDL that is re-pointed at each received
// frame, and the native 802.11 receive context that travels with it.
struct RX_INDICATE_BUFFER {
    RX_INDICATE_BUFFER* pNext;
    PMDL pMdl;
    PNET_BUFFER pNetBuffer;
    PNET_BUFFER_LIST pNetBufferList;
    DOT11_EXTSTA_RECV_CONTEXT RecvContext;
    USHORT Index;
    PUCHAR pPartBuffer;  // INDICATE_PART_BUFFER_LEN bytes, for rebuilt parts
};

// Received NBLs of one port waiting to be indicated together.
struct RX_PENDING_CHAIN {
    NDIS_SPIN_LOCK Lock;
    PNET_BUFFER_LIST pFirst;
    PNET_BUFFER_LIST pLast;
    UCHAR Count;
};

struct RX_CFG {
    LONG IndicatedNblCount;  // NBLs at NDIS, not yet returned
    NDIS_HANDLE NblPoolHandle;
    NDIS_HANDLE NbPoolHandle;
    NDIS_SPIN_LOCK RecvPoolLock;  // guards the free indicate-buffer list
    RX_INDICATE_BUFFER* pFreeHead;
    RX_INDICATE_BUFFER* pFreeTail;
    ULONG FreeCount;
    PUCHAR DummyForIndicatedMDL;
    ULONG IndicateBuffersMade;
    RX_INDICATE_BUFFER IndicateBuffers[NUM_OF_INDICATE_BUFFERS];
    RX_PENDING_CHAIN PendingChain[RX_PORT_CHAINS];
    ULONG DroppedNoIndicateBuffer;  // frames dropped because every record was at NDIS
};
