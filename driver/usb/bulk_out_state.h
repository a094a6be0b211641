// State of the bulk-out side kept in the host-interface block (pAd->pHifCfg->BulkOut): the data senders'
// build flag, the error bits per pipe, the single-buffer send state and its locks, the transmit counters,
// and per data pipe the transfers in flight with what is needed to send them again after a failure.
#pragma once

#include "platform/ndis/ndis.h"

// A data transfer as it was built: where it starts, how many bytes went (end marker included), where the
// next transfer starts, and whether its end marker covered the start of a following element (a full-speed
// cut, whose 8 bytes wait in SavedPad).
struct BULK_OUT_TRANSFER {
    ULONG Start;
    ULONG Size;
    ULONG End;  // ENextBulkOutPosition after the build
    UCHAR bCut;
    UCHAR Retries;  // sends of these bytes that failed so far
    UCHAR bValid;
    ULONG Seq;  // build order on the pipe
};

// Per data pipe: the transfer of each request index, and the transfers that are to be sent again, oldest
// first (at most the two that were in flight).
struct BULK_OUT_PIPE_STATE {
    BULK_OUT_TRANSFER InFlight[2];
    BULK_OUT_TRANSFER Resend[2];
    UCHAR ResendCount;
    ULONG SavedPadPosition;  // ring offset the SavedPad bytes belong to
    ULONG NextSeq;
    LONGLONG SentAt[2];  // system time (100 ns) at which the transfer of each request index was handed over
};

// A data transfer the device has not answered this long after it was handed over is hung: an answer takes
// milliseconds (the single-buffer sends give up after 2 s).
constexpr LONGLONG BULK_OUT_DATA_HANG_TIME = 5LL * 10000000LL;

// Sends of one transfer that may fail before its bytes are given up (the pipe must go on).
constexpr UCHAR BULK_OUT_MAX_RETRIES = 8;

struct BULK_OUT_STATE {
    LONG bBulkOutDataRunning;  // 1 while a data sender builds a transfer (one builder for all pipes)
    UCHAR BulkOutErrorPipes;   // bit per pipe, set by its first failed transfer
    UCHAR bMgmtBulkOutPending;
    UCHAR PktCmdToggle;                // bit 0 picks the command packet's request
    UCHAR bPSEResetStopTx;             // 1 while the transfer recovery holds transmission
    UCHAR LinkHoldPipes;               // bit per data pipe: the end of a link holds its sender
    UCHAR LinkHoldQueues;              // bit per software queue: the end of a link holds its dequeue
    NDIS_EVENT LoadFWEvent;            // set when a firmware packet has gone
    NDIS_SPIN_LOCK MlmePendingLock;    // bMgmtBulkOutPending, MlmePendingCnt, null/PS-Poll/command flags
    NDIS_SPIN_LOCK PrioRingLock;       // PrioRingFirstIndex, PrioRingTxCnt
    ULONG64 TransmittedByteCount;      // every bulk-out byte
    ULONG64 TransmittedDataByteCount;  // bytes of data transfers
    ULONG BulkOutComplete;             // data transfers completed with success
    ULONG BulkOutCompleteCancel;       // data transfers the USB stack gave back cancelled
    ULONG BulkOutCompleteOther;        // data transfers completed with any other failure
    ULONG TxResendCount;               // data transfers sent again after a failure or a refused send
    ULONG TxDroppedTransferCount;      // data transfers given up after BULK_OUT_MAX_RETRIES
    ULONG TxLinkDroppedFrames;         // ring frames of an ended link never sent
    BULK_OUT_PIPE_STATE Pipe[6];
};
