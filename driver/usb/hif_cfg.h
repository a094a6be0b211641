// USB host-interface sub-block (pAd->pHifCfg): pipes, transfer contexts, management ring, bulk flags,
// command queue, USB speed and the configuration-descriptor buffer.
#pragma once

#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_services.h"

struct HIF_CFG {
    PUCHAR pConfigDescriptor;
    ULONG ConfigDescriptorLength;
    ULONG UsbSpeed;  // 1 USB 1.1, 2 USB 2.0, 3 USB 3.0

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
    ULONG BulkOutOneSecCount[2];  // the two running bulk-out counters behind BulkLastOneSecCount
    ULONG RxCheckBulkInCount;     // BulkInComplete seen at the last check
    ULONG RxCheckQueueReading;    // RX queue counter reading remembered by the check
    // Transfer state the dispatcher and the bulk-out threads read (the USB layer keeps it).
    LONG PendingRx;
    LONG PendingTx[6];
    ULONG BulkInComplete;
    LONG TxContextActivity[6];   // activity mark of each data transmit context
    UCHAR BulkOutIndex[6];       // the bulk-out index byte handed to each pipe's sender
    UCHAR bIndicateImmediately;  // 1: every received frame is indicated at once (receive paths set it)
};
