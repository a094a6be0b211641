// Transmit sub-block (pAd->pTxCfg): transmit units, software queues and their locks.
#pragma once

#include "platform/kernel/kx_types.h"
#include "platform/ndis/ndis.h"

constexpr ULONG NUM_OF_TX_SW_QUEUE = 6;
constexpr ULONG NUM_OF_XCU = 512;           // transmit units
constexpr ULONG XCU_TX_BUFFER_SIZE = 3240;  // each unit's own frame buffer
constexpr ULONG NUM_OF_INTERNAL_SEND = 96;  // records for frames the driver sends itself
constexpr ULONG BEACON_BUF_SIZE = 2048;
constexpr ULONG INTERNAL_SEND_BUFFER_SIZE = 2346;  // 0 BK, 1 BE, 2 VI, 3 VO, 4 Wi-Fi Direct port, 5

struct XCU;
// One software transmit queue of transmit units; queue k drains into bulk-out pipe k's ring.
struct TX_SW_QUEUE {
    XCU* Head;
    XCU* Tail;
    ULONG Number;
};

struct TX_CFG {
    ULONG Reserved;
    // The adapter-wide 12-bit sequence counter (xmit_sequence.cpp): the last number given to a management
    // frame, a non-QoS data frame or a group-addressed QoS data frame; SequenceLock guards it and the
    // MAC-table entries' per-TID counters while a number is taken.
    USHORT MgmtSequence;
    NDIS_SPIN_LOCK SequenceLock;
    // The group-addressed frames the management transmit (driver/usb/mgmt_ring.cpp) sent.
    ULONG MgmtMcastTxCount;
    // Group-addressed (and four-address) data frames the hard transmit wrote.
    ULONG McastTxCount;
    TX_SW_QUEUE TxSwQueue[NUM_OF_TX_SW_QUEUE];
    // The transmit rings' writers and the dequeue (driver/datapath/tx_unit.h).
    NDIS_SPIN_LOCK TxSwQueueLock[NUM_OF_TX_SW_QUEUE];
    UCHAR DeQueueRunning[NUM_OF_TX_SW_QUEUE];  // a dequeue run is under way for the queue
    // Units a dequeue run took off the queue and has not handed to the hard transmit yet (only the run writes
    // it; the ring writer counts them with the queue's own).
    ULONG DeQueueRunLeft[NUM_OF_TX_SW_QUEUE];
    NDIS_SPIN_LOCK DeQueueRunningLock[NUM_OF_TX_SW_QUEUE];
    // Raised by every drain of the software queues (pause, D3, hang recovery, removal) after its pass: a
    // dequeue run that took its units before it hands them back as failed instead of writing them
    // (XMIT_DEQUEUE_RUN::DrainEpoch, read under the queue lock with the units; changed with interlocked
    // operations).
    LONG DrainEpoch;
    NDIS_SPIN_LOCK TxRingLock[NUM_OF_TX_SW_QUEUE];  // guards pipe k's ring positions and writer flag
    TX_SW_QUEUE XcuIdelQueue;                       // free transmit units
    NDIS_SPIN_LOCK XcuIdelQueueLock;
    // Guards every power-save queue (MAC-table entries' PsQueue and the ports' McastPsQueue); taken inside
    // the MAC-table lock where both are held.
    NDIS_RW_LOCK PsQueueLock;
    // The 512 transmit units and their 3,240-byte buffers, each allocated as one block.
    XCU* pXcuPool;
    PUCHAR pXcuBuffers;
    // Frames the driver sends itself (EAPOL, TDLS, null, bridged): 96 records with their own buffers.
    struct INTERNAL_SEND_RECORD* pInternalSendRecords;
    PUCHAR pInternalSendBuffers;
    // The free records (TxNblPool): taken at the head by Ndis6CommonAllocateNdisNetBufferList, put back at the
    // tail with a null link by the send completion; the count is the records in the list.
    struct TX_NBL_POOL {
        struct INTERNAL_SEND_RECORD* Head;
        struct INTERNAL_SEND_RECORD* Tail;
        ULONG Number;
    } TxNblPool;
    NDIS_SPIN_LOCK TxNblPoolLock;
    ULONG InternalSendMade;
    // The station send (driver/datapath/xmit_sta_send.cpp): frames put on a software queue and not yet
    // done, and the EAPOL-Start hold with its lock (HeldQueIdx starts at 1).
    LONG TxQueuedCnt;
    UCHAR bHoldEapolStart;
    ULONG HeldFrameLength;
    XCU* pHeldXcu;
    UCHAR HeldQueIdx;
    NDIS_SPIN_LOCK HoldEapolStartLock;
    // The length of the last beacon built for the beaconing port (the IBSS beacon builder writes it).
    ULONG BeaconLen;
    // A copy of the last beacon the access point's beacon builders made (at most BEACON_BUF_SIZE bytes),
    // read by the association indications and the Wi-Fi Direct code.
    UCHAR BeaconBuf[BEACON_BUF_SIZE];
    ULONG BeaconBufLen;
};
