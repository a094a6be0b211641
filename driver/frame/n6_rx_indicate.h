// Receive indication buffers of the NDIS 6 build: 96 recycled NBLs whose MDLs are re-pointed at
// received frames, per-port batches, two-frame aggregates and A-MSDU subframes.
#pragma once

#include "driver/datapath/rx_cfg.h"
#include "driver/frame/port.h"
#include "platform/ndis/dot11_recv.h"
#include "platform/ndis/nbl.h"

// One indicate-buffer record: an NBL with one NET_BUFFER and one MDL that is re-pointed at each received
// frame, and the native 802.11 receive context that travels with it.
struct RX_INDICATE_BUFFER {
    RX_INDICATE_BUFFER* pNext;
    PMDL pMdl;
    PNET_BUFFER pNetBuffer;
    PNET_BUFFER_LIST pNetBufferList;
    DOT11_EXTSTA_RECV_CONTEXT RecvContext;
    USHORT Index;
    PUCHAR pPartBuffer;  // INDICATE_PART_BUFFER_LEN bytes the frame is copied into; NULL while the record is free
};

// Received NBLs of one port waiting to be indicated together (under RX_CFG::PendingChainLock).
struct RX_PENDING_CHAIN {
    PNET_BUFFER_LIST pFirst;
    PNET_BUFFER_LIST pLast;
    UCHAR Count;
};

// pennoc's private part of the receive sub-block: the NBL and NET_BUFFER pools, the free list, the dummy
// MDL buffer, the 96 indicate-buffer records and the per-port pending chains.
struct RX_INDICATE_PRIVATE {
    NDIS_HANDLE NblPoolHandle;
    NDIS_HANDLE NbPoolHandle;
    RX_INDICATE_BUFFER* pFreeHead;
    RX_INDICATE_BUFFER* pFreeTail;
    PUCHAR DummyForIndicatedMDL;
    RX_INDICATE_BUFFER IndicateBuffers[NUM_OF_INDICATE_BUFFERS];
    RX_PENDING_CHAIN PendingChain[RX_PORT_CHAINS];
    // The copy buffers of the free records (under the receive pool lock), the last one given back on top:
    // the records go round the free list in order, and each frame is copied into the buffer most likely
    // still in the cache.
    PUCHAR FreePartBuffers[NUM_OF_INDICATE_BUFFERS];
    ULONG FreePartBufferCount;
};

// Builds the NBL and NET_BUFFER pools, the dummy MDL buffer and the 96 indicate-buffer records.
NDIS_STATUS Ndis6CommonInitIndicateBuffers(PADAPTER pAd);
// Frees every record made (whatever was made before a failure) and the pools; while NDIS still holds
// indicated NBLs after the wait of Ndis6CommonIndicatedHeld, nothing.
void Ndis6CommonFreeIndicateBuffers(PADAPTER pAd);
// Waits (at PASSIVE_LEVEL, 2 s at most) for the indicated NBLs to come back; TRUE when some are still held.
// The answer is kept in RX_CFG::bHeldByOsAtRelease: the receive block, the records and the receive buffers
// those NBLs point into then outlive the adapter.
BOOLEAN Ndis6CommonIndicatedHeld(PADAPTER pAd);

void Ndis6CommonFillReceiveContext(PADAPTER pAd, PPORT pPort, DOT11_EXTSTA_RECV_CONTEXT* pContext, ULONGLONG Timestamp);
// One 802.11 frame (24-byte header, then LLC/SNAP payload) lying in a bulk-in buffer.
void Ndis6CommonReportEthFrameToLLC(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR UserPriority,
                                    BOOLEAN bFcsFailure, BOOLEAN bImmediate);
// A buffer that carries two frames; BufferLength bounds every read.
void Ndis6CommonReportEthFrameToLLCAgg(PADAPTER pAd, PPORT pPort, PUCHAR pBuffer, ULONG BufferLength, USHORT Length1,
                                       USHORT Length2, UCHAR Priority);
// An A-MSDU: 24-byte 802.11 header, then subframes.
void Ndis6CommonReportFrameFromPool(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR Priority,
                                    BOOLEAN bImmediate);

// A record for a frame the driver sends itself: its own 2,346-byte buffer, an MDL over it and an NBL.
struct INTERNAL_SEND_RECORD {
    INTERNAL_SEND_RECORD* pNext;
    PUCHAR pBuffer;
    PMDL pMdl;
    PNET_BUFFER_LIST pNetBufferList;
};
// Builds the 96 internal send records (the NBLs come from the receive NBL pool) and frees them.
NDIS_STATUS Ndis6CommonInitInternalSend(PADAPTER pAd);
void Ndis6CommonFreeInternalSend(PADAPTER pAd);
// The adapter block's frame holders of this build: the indicate buffers, then the internal send records.
NDIS_STATUS Ndis6CommonInitFrameHolders(PADAPTER pAd);
// Copies a frame the driver sends itself into an internal record and a transmit unit; NULL for 2,347
// bytes or more, or when no record or unit is free.
struct XCU* Ndis6CommonAllocateNdisNetBufferList(PADAPTER pAd, ULONG PortNumber, const UCHAR* pData, ULONG Length);
// Gives a unit's internal record back (when its frame has been sent or dropped).
void Ndis6CommonReturnInternalSend(PADAPTER pAd, struct XCU* pXcu);

// Indicates and empties the port's chain of frames waiting for indication.
void RecordWaitToIndicateRxPktsNumbyPort(PADAPTER pAd, ULONG PortNumber);
// Hands a chain of NBLs to NDIS and counts them as held.
void PlatformIndicateRecvPktToNdis(PADAPTER pAd, PNET_BUFFER_LIST pNbl, ULONG PortNumber, ULONG Count);
void N6PlatformIndicateRecvPktToNdis(PADAPTER pAd, PNET_BUFFER_LIST pNbl, ULONG PortNumber, ULONG Count);
