// Transmit sub-block (pAd->pTxCfg): transmit units, software queues and their locks.
#pragma once

#include "platform/kernel/kx_types.h"
#include "platform/ndis/ndis.h"

constexpr ULONG NUM_OF_TX_SW_QUEUE = 6;  // 0 BK, 1 BE, 2 VI, 3 VO, 4 Wi-Fi Direct port, 5

struct XCU;
// One software transmit queue of transmit units; queue k drains into bulk-out pipe k's ring.
struct TX_SW_QUEUE {
    XCU* Head;
    XCU* Tail;
    ULONG Number;
};

struct TX_CFG {
    ULONG Reserved;
    TX_SW_QUEUE TxSwQueue[NUM_OF_TX_SW_QUEUE];
    // The transmit rings' writers and the dequeue (driver/datapath/tx_unit.h).
    NDIS_SPIN_LOCK TxSwQueueLock[NUM_OF_TX_SW_QUEUE];
    UCHAR DeQueueRunning[NUM_OF_TX_SW_QUEUE];  // a dequeue run is under way for the queue
    NDIS_SPIN_LOCK DeQueueRunningLock[NUM_OF_TX_SW_QUEUE];
    NDIS_SPIN_LOCK TxRingLock[NUM_OF_TX_SW_QUEUE];  // guards pipe k's ring positions and writer flag
    TX_SW_QUEUE XcuIdelQueue;                       // free transmit units
    NDIS_SPIN_LOCK XcuIdelQueueLock;
};
