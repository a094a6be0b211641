// USB host-interface sub-block (pAd->pHifCfg): pipes, transfer contexts, management ring, bulk flags,
// command queue, USB speed and the configuration-descriptor buffer.
#pragma once

#include "driver/chip/fw_cmd_msg.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_services.h"
#include "driver/usb/bulk_out_state.h"
#include "driver/usb/usb_context.h"

struct USB_BUS_PRIVATE;  // each build's own (pennoc: driver/usb/n6_usb_private.h)

struct HIF_CFG {
    PUCHAR pConfigDescriptor;
    ULONG ConfigDescriptorLength;
    ULONG UsbSpeed;  // bits 0-2 of the chip's speed register: 1 USB 1.1, 3 USB 2.0, 4 USB 3.0

    // The internal command thread's list (KXEnqueueInternalCmd, class 0x10000000) and the thread records,
    // in creation order (see driver/frame/driver_threads.h).
    INTERNAL_CMD_QUEUE CmdQ;
    NDIS_SPIN_LOCK CmdQLock;
    PLATFORM_THREAD hControlThread;
    PLATFORM_THREAD hMLMEThread;
    PLATFORM_THREAD hBulkOutDataThread[6];
    PLATFORM_THREAD hDequeueDataThread;
    PLATFORM_THREAD hSendBeaconThread;
    // Kept by the command dispatcher: bulk-out usage, the bulk-in responsiveness check.
    UCHAR UsedEndpoint;
    ULONG BulkLastOneSecCount;
    ULONG RxDataOneSecCount;      // data frames received this second (summed by the one-second work)
    ULONG BulkOutOneSecCount[2];  // the two running bulk-out counters behind BulkLastOneSecCount
    ULONG RxCheckBulkInCount;     // BulkInComplete seen at the last check
    ULONG RxCheckQueueReading;    // RX queue counter reading remembered by the check
    ULONG RxWatchBulkInCount;     // BulkInComplete seen by the last one-second watch of reception
    ULONG RxWatchQuietSeconds;    // seconds in a row a frame read was out and nothing came back
    ULONG TxDataOneSecCount;      // data frames written to the rings this second
    ULONG TenSecondTrafficSum;    // data frames sent and received so far in the current ten-second window
    ULONG TenSecondTrafficCnt;    // data frames sent and received in the last ten-second window
    // Transfer state the dispatcher and the bulk-out threads read (the USB layer keeps it).
    LONG PendingRx;
    LONG PendingTx[6];
    ULONG BulkInComplete;
    LONG TxContextActivity[6];   // activity mark of each data transmit context
    UCHAR BulkOutIndex[6];       // the bulk-out index byte handed to each pipe's sender
    UCHAR bIndicateImmediately;  // 1: every received frame is indicated at once (receive paths set it)

    // The USB device, its interface and pipes (n6_usb_device.cpp).
    DEVICE_OBJECT* Pdo;
    DEVICE_OBJECT* Fdo;
    DEVICE_OBJECT* NextDeviceObject;
    USB_BUS_PRIVATE* pBusPrivate;  // the build's USB handles, allocated with this block
    PUCHAR DeviceDescription;      // pool tag "14KX"
    ULONG DeviceDescriptionLength;
    UCHAR NumberOfBulkInPipes;
    UCHAR NumberOfBulkOutPipes;
    USHORT BulkOutMaxPacketSize;
    USHORT BulkInMaxPacketSize;
    BOOLEAN bBulkOutPipesOrdered;  // BulkOutPipeHandle is in driver order (set once per USB target device)
    // The default pipe: one control transfer at a time for the adapter (n6_usb_vendor.cpp).
    UCHAR ControlPending;
    NDIS_SPIN_LOCK VendorRequestLock;
    ULONG ControlTimeoutCount;
    ULONG ControlTimeoutRun;  // control transfers in a row that ended in their time-out (usb_common.cpp)
    // Transfer contexts (n6_usb_context.cpp).
    HT_TX_CONTEXT TxContext[NUM_OF_TX_CONTEXT];
    TX_CONTEXT MLMEContext[PRIO_RING_SIZE];
    TX_CONTEXT FwPktContext;
    TX_CONTEXT PktCmdContext;
    TX_CONTEXT NullContext;
    TX_CONTEXT RTSContext;
    TX_CONTEXT PsPollContext;
    PTX_CONTEXT pFwPktContext;
    PTX_CONTEXT pPktCmdContext;
    PTX_CONTEXT pNullContext;
    PTX_CONTEXT pRTSContext;
    PTX_CONTEXT pPsPollContext;
    NDIS_SPIN_LOCK PktCmdLock;  // guards the command-packet context's InUse and IRPPending
    PUCHAR BulkOutTempBuf[NUM_OF_TX_CONTEXT];
    // Data frames the hard transmit held back while a key installation ran.
    ULONG TxKeyInstallRefusals;
    RX_CONTEXT RxContext[NUM_OF_RX_CONTEXT];
    UCHAR NextRxBulkInIndex;     // frame ring, 0-31
    UCHAR NextRxMacStatusIndex;  // MAC-status ring, 32-63
    LONG PendingRxMacStatus;
    ULONG NextRxBulkInPosition;
    ULONG BulkFlags;
    ULONG NextMLMEIndex;
    ULONG PrioRingFirstIndex;
    LONG PrioRingTxCnt;
    LONG MlmePendingCnt;
    // The transfer hang check (driver/chip/pse_hang.cpp): the receive count of the last quiet check, quiet
    // checks in a row without received frames, checks of the current hang, the resets queued in it and
    // since start, and the dump-only mark after five resets.
    ULONG HangCheckRxOkCnt;
    UCHAR NoDataInTick;
    UCHAR PktHangTick;
    UCHAR PSEResetTryCount;
    ULONG PSEResetTotalCount;
    UCHAR bReseted;
    // The management ring (mgmt_ring.cpp): slots, indexes and queue size under MgmtRingLock; the dequeue's
    // running byte under its own lock; frames the ring dropped; the single-buffer send history.
    MGMT_RING_SLOT MgmtRing[PRIO_RING_SIZE];
    UCHAR PushMgmtIndex;
    UCHAR PopMgmtIndex;
    LONG MgmtQueueSize;
    NDIS_SPIN_LOCK MgmtRingLock;
    UCHAR DeMGMTQueueRunning;
    NDIS_SPIN_LOCK DeMGMTQueueLock;
    ULONG MgmtDropCount;
    ULONG MlmeSendHistoryIndex;
    MLME_SEND_HISTORY MlmeSendHistory[PRIO_RING_SIZE];
    BULK_OUT_STATE BulkOut;  // the bulk-out senders' state (driver/usb/bulk_out_state.h)
    // Bulk-in reception (bulk_in.cpp): the ring-index locks, the read counters of both pipes, the receive
    // processing lock with its held mark, and completions that kept their read counted (traced).
    NDIS_SPIN_LOCK BulkInReadLock;  // NextRxBulkInIndex, NextRxBulkInPosition
    NDIS_SPIN_LOCK MacStatusLock;   // NextRxMacStatusIndex
    ULONG BulkInReq;
    ULONG BulkInCompleteFail;
    NDIS_SPIN_LOCK BulkInReadSpinLock;
    UCHAR bRecvProcessLockHeld;
    ULONG BulkInKeptPendingCount;
    // Firmware command messages (driver/chip/fw_cmd_msg.h): the sequence shared with the firmware
    // download, and the history of the last messages sent.
    UCHAR PktCmdSequence;
    // A command sent waits for its answer: no other packet may go out (its sequence number would make the
    // firmware's answer unrecognised). Guarded by PktCmdLock.
    UCHAR FwCmdAwaitingRsp;
    ULONG FwCmdHistoryIndex;
    FW_CMD_HISTORY_ENTRY FwCmdHistory[FW_CMD_HISTORY_SIZE];
    ULONG ScanCount;  // the scan counter the scan request tests; cleared when a scan starts and by a reset
};
