// Transfer contexts of the USB layer: every bulk transfer runs on a context made at initialisation and
// kept until halt (a buffer and its state, shared by both builds; the build's request objects for it,
// pennoc's framework requests and pipe, in the build's private record the context points to).
#pragma once

#include "platform/ndis/ndis.h"

struct ADAPTER;
// The build's request objects of one transmit or receive context (pennoc: driver/usb/n6_usb_private.h).
struct USB_TX_PRIVATE;
struct USB_RX_PRIVATE;

constexpr ULONG NUM_OF_BULKIN_PIPES = 2;   // BulkInPipeHandle entries
constexpr ULONG NUM_OF_BULKOUT_PIPES = 6;  // BulkOutPipeHandle entries
constexpr UCHAR MAX_NUM_OF_PIPES = 12;     // configured pipes examined at most
constexpr ULONG NUM_OF_TX_CONTEXT = 6;     // data transmit contexts (one ring per data pipe)
constexpr ULONG PRIO_RING_SIZE = 40;       // management contexts
constexpr ULONG RX_RING_SIZE = 32;         // receive contexts per bulk-in pipe
constexpr ULONG NUM_OF_RX_CONTEXT = 2 * RX_RING_SIZE;
constexpr ULONG TX_RING_BUFFER_SIZE = 460800;  // 15 segments of 30,720 bytes
constexpr ULONG TX_SEGMENT_SIZE = 30720;
constexpr ULONG TX_BUFFER_SIZE = 30720;   // single-buffer contexts
constexpr ULONG RX_BUFFER_SIZE = 0x6800;  // frame-pipe receive buffers (26,624 bytes)
constexpr ULONG RX_MAC_STATUS_BUFFER_SIZE = 2048;
constexpr ULONG BULKOUT_TEMP_BUF_SIZE = 4096;

// The data transmit ring of one data pipe.
struct HT_TX_CONTEXT {
    ADAPTER* pAd;
    USB_TX_PRIVATE* pPrivate;  // request index IrpIdx 0 and 1, on the context's pipe
    PUCHAR TransferBuffer;     // TX_RING_BUFFER_SIZE bytes
    UCHAR BulkOutPipeId;
    UCHAR IRPPending[2];
    UCHAR bCurWriting;  // a writer is copying a frame into the ring
    UCHAR bCopySavePad;
    UCHAR SavedPad[8];
    ULONG CurWritePosition;
    ULONG NextBulkOutPosition;
    ULONG ENextBulkOutPosition;
    ULONG BulkOutSize;
    UCHAR bLastFragWritten;  // the last entry written ends its frame
    UCHAR LastRateIdx;       // legacy rate index of the last entry written
};
using PHT_TX_CONTEXT = HT_TX_CONTEXT*;

// A single-buffer bulk-out context (firmware, command, management, null frame, RTS, PS-Poll).
struct TX_CONTEXT {
    ADAPTER* pAd;
    PUCHAR TransferBuffer;  // TX_BUFFER_SIZE bytes
    UCHAR InUse;
    UCHAR ReadyToBulkOut;
    UCHAR bFullForBulkOut;  // the buffer is full (the senders fill one frame a transfer: never set)
    UCHAR bWaitingBulkOut;  // a sender waits for the context (the senders never wait: never set)
    UCHAR IRPPending;
    UCHAR BulkOutPipeId;
    ULONG BulkOutSize;
    ULONG MlmeIndex;  // management contexts: their index 0-39
    USB_TX_PRIVATE* pPrivate;
};
using PTX_CONTEXT = TX_CONTEXT*;

// A slot of the management ring: a management frame waiting for a management context. The ring owns the
// frame buffer (MGMT_FRAME_BUFFER_SIZE bytes at most) while the slot is valid.
struct MGMT_RING_SLOT {
    MGMT_RING_SLOT* pNext;  // link while the slot is held on the absence list (TxSwNoAMgmtQueue)
    UCHAR Valid;
    UCHAR bNDPAnnouncement;  // a VHT NDP Announcement (control frame, subtype 5)
    PVOID pReserved;         // always null
    PUCHAR pBuffer;          // the frame
    ULONG Length;            // frame length, spare bytes for protection included
    // The utility's 802.11w test switch in force when the frame was queued (MGMT_PMF_TEST_*): the frame
    // goes out as it was queued (with or without spare bytes) even if the switch is cleared meanwhile.
    UCHAR PmfTest;
};
constexpr UCHAR MGMT_PMF_TEST_NONE = 0;
constexpr UCHAR MGMT_PMF_TEST_UNPROTECTED = 1;  // a protected-class frame goes out in the clear
constexpr UCHAR MGMT_PMF_TEST_BOGUS = 2;        // it goes out under a key whose first byte is one off
constexpr ULONG MGMT_FRAME_BUFFER_SIZE = 2048;

// A list of ring slots linked through pNext, with its lock (the absence hold list of pP2pCtrll).
struct MGMT_TX_HOLD_QUEUE {
    NDIS_SPIN_LOCK Lock;
    MGMT_RING_SLOT* Head;
    MGMT_RING_SLOT* Tail;
    ULONG Number;
};  // largest frame the ring takes, spare bytes included

// One record of the single-buffer send history (diagnosis only).
struct MLME_SEND_HISTORY {
    ULONG Kind;
    ULONG64 Time;
    ULONG ContextIndex;  // kind 2: PrioRingFirstIndex
};

// A bulk-in context: the receive buffer and its state (the build's request for it in pPrivate).
struct RX_CONTEXT {
    PUCHAR TransferBuffer;
    // Bytes the last successful read returned (the request block's length after completion); the NDIS 5.1
    // build's completions know it as BulkInLength.
    union {
        ULONG TransferBufferLength;
        ULONG BulkInLength;
    };
    ULONG BufferSize;  // RX_BUFFER_SIZE or RX_MAC_STATUS_BUFFER_SIZE
    ADAPTER* pAd;
    ULONG ReadPosition;
    UCHAR InUse;
    UCHAR Readable;
    UCHAR IRPPending;
    ULONG Index;  // 0-63
    USB_RX_PRIVATE* pPrivate;
};
using PRX_CONTEXT = RX_CONTEXT*;
