// The transmit unit (XCU): one frame on its way from the send path through a software queue into a
// bulk-out ring, and the transmit-side records of pTxCfg that the dequeue and the ring writer share.
//
// Only the least of the transmit path lives here for now (the record, the hard transmit that writes a
// unit into its pipe's ring, and the completion that returns a unit to the idle queue); the full send
// handler, station send and hard transmit of the data path replace xmit_hard_transmit.cpp.
#pragma once

#include "driver/datapath/tx_cfg.h"
#include "driver/datapath/xmit_rate.h"
#include "driver/frame/adapter.h"

constexpr ULONG XCU_MAX_BUF_LIST = 128;
constexpr ULONG XCU_HEADER_SIZE = 24;
constexpr ULONG XCU_MIN_FRAME = 24;
constexpr ULONG XCU_MAX_FRAME = 2346;

constexpr UCHAR XCU_SOURCE_NDIS = 0xFF;
constexpr UCHAR XCU_SOURCE_DRIVER = 0x00;
constexpr UCHAR XCU_FORMAT_802_11 = 0xD3;

struct XCU_BUF {
    PUCHAR pVa;
    ULONG Length;
    PVOID pMdl;
};

struct XMIT_DEQUEUE_RUN;

struct XCU {
    XCU* Next;
    PPORT pPort;
    ULONG PortNumber;
    PADAPTER pAd;
    XCU_BUF BufList[XCU_MAX_BUF_LIST];  // entry 0 describes HeaderBuf
    PUCHAR pHeader;
    UCHAR HeaderBuf[XCU_HEADER_SIZE];
    UCHAR LlcBuf[8];
    UCHAR bLlcPresent;
    // An Ethernet frame (ostrel): where its 14-byte Ethernet header lies (the packet's first buffer) and its length.
    PUCHAR pEthHeader;
    USHORT EthHeaderLength;
    PVOID pSendContext;
    UCHAR BufCount;
    UCHAR MdlCount;
    ULONG FrameLength;  // header included
    UCHAR Source;
    UCHAR FrameFormat;
    UCHAR UserPriority;
    UCHAR QueIdx;
    UCHAR BulkOutPipeId;  // set by the dequeue
    UCHAR bApFrame;       // 1: the access-point hard transmit takes it
    UCHAR FragCount;
    ULONG SlotIndex;  // the unit's number in the pool, kept when the unit is cleared
    PVOID pNetBufferList;
    PVOID pNetBuffer;
    PUCHAR pTxBuffer;  // XCU_TX_BUFFER_SIZE bytes of the unit's own
    // Set by the access-point send: the receiver's WLAN index and legacy rate index, and the U-APSD marks
    // (tagged for a service period, ends the service period, more frames follow).
    UCHAR Wcid;
    UCHAR RateIdx;
    UCHAR bUapsdTag;
    UCHAR bEosp;
    UCHAR bMoreData;
    // Set by the dequeue for the unit it hands to the hard transmit, NULL everywhere else: the ring writer
    // works with the run (below) instead of on its own.
    XMIT_DEQUEUE_RUN* pRun;
};
using PXCU = XCU*;

// What a dequeue run shares with the ring writer:
// - Done: the units the run wrote into their ring, not yet completed. They go back to the idle queue under
//   one acquisition of its lock and their send packets are completed together (XmitCompleteWrittenUnits)
//   when the run ends, or when XMIT_RUN_DONE_MAX wait;
// - DrainEpoch: a drain of the queues since the run took its units ends it: the ring writer refuses a unit
//   of the run (NDIS_STATUS_REQUEST_ABORTED) under the ring lock the drain also takes, and the run completes
//   what it holds as failed;
// - the ring's room for the run's next unit: the writer tests it (as the dequeue would) under the ring lock
//   it holds after a frame's last entry, rather than the dequeue taking that lock once more for it. Used
//   once, by the next unit; positions kept for the dequeue's trace.
constexpr ULONG XMIT_RUN_DONE_MAX = 64;
struct XMIT_DEQUEUE_RUN {
    TX_SW_QUEUE Done;
    LONG DrainEpoch;  // pTxCfg->DrainEpoch when the run took its units: another value ends the run
    UCHAR bNextRoomKnown;
    UCHAR NextRoom;  // a TX_RING_ROOM value
    ULONG RoomWrite;
    ULONG RoomENext;
    ULONG RoomNext;
};

// The 512 transmit units, zeroed, each with its index and buffer, on the idle queue; and their release.
NDIS_STATUS XmitInitTransmitUnits(PADAPTER pAd);
void XmitFreeTransmitUnits(PADAPTER pAd);
// Takes a unit from the idle queue (NULL when none is free).
PXCU XmitTakeIdleUnit(PADAPTER pAd);

// The transmit-side locks and the idle queue (set up with the adapter's spin locks, freed with them).
void XmitAllocateTxLocks(PADAPTER pAd);
void XmitFreeTxLocks(PADAPTER pAd);

// Writes the unit's frame behind its descriptor into the ring of pipe pXcu->BulkOutPipeId and completes
// the unit. 0 when written; NDIS_STATUS_RESOURCES when the ring has no room or another writer holds it;
// NDIS_STATUS_ADAPTER_NOT_READY while a key installation runs; NDIS_STATUS_NOT_ACCEPTED for a frame the
// ring cannot carry (length outside 24..2346, buffers shorter than the frame); STATUS_UNSUCCESSFUL when
// the pipe has no ring.
NDIS_STATUS XmitHardTransmit(PADAPTER pAd, PXCU pXcu);

// Returns the unit to the idle queue and counts the completion (a failed one as a transmit failure).
void PlatformCompleteTxPacket(PADAPTER pAd, PXCU pXcu, NDIS_STATUS Status);
// Counts a frame that failed before it went out as a transmit failure of the port: a multicast one when the
// receiver address (its first byte; NULL when unknown) is a group address, else a unicast one.
void XmitCountTransmitFailure(PPORT pPort, const UCHAR* pReceiver);
// The status a drain of the transmit queues completes units with: STATUS_NDIS_LOW_POWER_STATE in D3, else
// STATUS_UNSUCCESSFUL.
NDIS_STATUS XmitDrainStatus(PADAPTER pAd);
// Completes the units of a dequeue run that a drain overtook, with the drain's status, in order.
void XmitCompleteDrainedUnits(PADAPTER pAd, TX_SW_QUEUE* pUnits);
// Completes the batch's units with success, in order (as PlatformCompleteTxPacket does for each), and
// empties it.
void XmitCompleteWrittenUnits(PADAPTER pAd, XMIT_DEQUEUE_RUN* pRun);

// Takes out of the six software queues, each under its own lock, every unit for which Match is TRUE onto
// *pTaken (in queue order); the others keep their order. Match runs under the queue's lock.
void XmitTakeQueuedUnits(PADAPTER pAd, BOOLEAN (*Match)(PXCU pXcu, PVOID pContext), PVOID pContext,
                         TX_SW_QUEUE* pTaken);
// The end of a port's link: every unit of port PortNumber still on a software queue is completed with
// Status. Returns how many.
ULONG XmitCompletePortTxUnits(PADAPTER pAd, ULONG PortNumber, NDIS_STATUS Status);

// Queue helpers (the caller holds the queue's lock), inline: each is a few loads and stores on the
// path of every frame.
inline void XmitQueueInsertTail(TX_SW_QUEUE* pQueue, PXCU pXcu) {
    pXcu->Next = nullptr;
    if (pQueue->Tail != nullptr) {
        pQueue->Tail->Next = pXcu;
    } else {
        pQueue->Head = pXcu;
    }
    pQueue->Tail = pXcu;
    ++pQueue->Number;
}
inline void XmitQueueInsertHead(TX_SW_QUEUE* pQueue, PXCU pXcu) {
    pXcu->Next = pQueue->Head;
    pQueue->Head = pXcu;
    if (pQueue->Tail == nullptr) pQueue->Tail = pXcu;
    ++pQueue->Number;
}
inline PXCU XmitQueueRemoveHead(TX_SW_QUEUE* pQueue) {
    PXCU pXcu = pQueue->Head;
    if (pXcu == nullptr) return nullptr;
    pQueue->Head = pXcu->Next;
    if (pQueue->Head == nullptr) pQueue->Tail = nullptr;
    pXcu->Next = nullptr;
    --pQueue->Number;
    return pXcu;
}
// Puts all of *pFrom behind *pQueue's units, in order, and empties *pFrom.
inline void XmitQueueJoinTail(TX_SW_QUEUE* pQueue, TX_SW_QUEUE* pFrom) {
    if (pFrom->Head == nullptr) return;
    if (pQueue->Tail != nullptr) {
        pQueue->Tail->Next = pFrom->Head;
    } else {
        pQueue->Head = pFrom->Head;
    }
    pQueue->Tail = pFrom->Tail;
    pQueue->Number += pFrom->Number;
    *pFrom = TX_SW_QUEUE{};
}
// Moves the first Limit units (all when fewer) of *pQueue onto the tail of *pTo, in order.
inline void XmitQueueMoveHead(TX_SW_QUEUE* pQueue, ULONG Limit, TX_SW_QUEUE* pTo) {
    PXCU pFirst = pQueue->Head;
    if (pFirst == nullptr || Limit == 0) return;
    PXCU pLast = pFirst;
    ULONG n = 1;
    while (n < Limit && pLast->Next != nullptr) {
        pLast = pLast->Next;
        ++n;
    }
    pQueue->Head = pLast->Next;
    if (pQueue->Head == nullptr) pQueue->Tail = nullptr;
    pQueue->Number -= n;
    pLast->Next = nullptr;
    TX_SW_QUEUE cut{pFirst, pLast, n};
    XmitQueueJoinTail(pTo, &cut);
}
// Puts all of *pFrom back in front of *pQueue's units, in order, and empties *pFrom.
inline void XmitQueueJoinHead(TX_SW_QUEUE* pQueue, TX_SW_QUEUE* pFrom) {
    if (pFrom->Head == nullptr) return;
    pFrom->Tail->Next = pQueue->Head;
    if (pQueue->Head == nullptr) pQueue->Tail = pFrom->Tail;
    pQueue->Head = pFrom->Head;
    pQueue->Number += pFrom->Number;
    *pFrom = TX_SW_QUEUE{};
}

// The unit lies in its ring: completed with success, with its dequeue run's batch (pXcu->pRun) or at
// once.
inline void XmitCompleteWrittenUnit(PADAPTER pAd, PXCU pXcu) {
    XMIT_DEQUEUE_RUN* pRun = pXcu->pRun;
    if (pRun == nullptr) {
        PlatformCompleteTxPacket(pAd, pXcu, NDIS_STATUS_SUCCESS);
        return;
    }
    if (pRun->Done.Number >= XMIT_RUN_DONE_MAX) XmitCompleteWrittenUnits(pAd, pRun);
    XmitQueueInsertTail(&pRun->Done, pXcu);
}

// The station send's forwarder of single-buffer packets (kind 0 firmware, 1 command, 2 management,
// 3 null frame, 4 PS-Poll).
BOOLEAN XmitSendMlmeCmdPkt(PADAPTER pAd, UCHAR Kind);
