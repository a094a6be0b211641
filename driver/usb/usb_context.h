// Transfer contexts of the USB layer: every bulk transfer runs on a context made at initialisation and
// kept until halt (a buffer, its framework requests on one pipe, and the request-block memory).
#pragma once

#include "platform/ndis/ndis.h"
#include "platform/wdf/wdf.h"

struct ADAPTER;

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
constexpr ULONG URB_BLOCK_SIZE = 128;  // memory of the pre-filled request block of a bulk-out request

// The data transmit ring of one data pipe.
struct HT_TX_CONTEXT {
    ADAPTER* pAd;
    WDFREQUEST Request[2];  // request index IrpIdx 0 and 1, on the context's pipe
    PUCHAR TransferBuffer;  // TX_RING_BUFFER_SIZE bytes
    UCHAR BulkOutPipeId;
    UCHAR IRPPending[2];
    UCHAR bCurWriting;  // a writer is copying a frame into the ring
    UCHAR bCopySavePad;
    UCHAR SavedPad[8];
    ULONG CurWritePosition;
    ULONG NextBulkOutPosition;
    ULONG ENextBulkOutPosition;
    ULONG BulkOutSize;
    WDFUSBPIPE Pipe;  // the pipe the requests were made on (NULL when it does not exist)
};
using PHT_TX_CONTEXT = HT_TX_CONTEXT*;

// A single-buffer bulk-out context (firmware, command, management, null frame, RTS, PS-Poll).
struct TX_CONTEXT {
    ADAPTER* pAd;
    PUCHAR TransferBuffer;  // TX_BUFFER_SIZE bytes
    UCHAR InUse;
    UCHAR ReadyToBulkOut;
    UCHAR IRPPending;
    UCHAR BulkOutPipeId;
    ULONG BulkOutSize;
    ULONG MlmeIndex;  // management contexts: their index 0-39
    WDFREQUEST Request[2];
    WDFUSBPIPE Pipe;
};
using PTX_CONTEXT = TX_CONTEXT*;

// A bulk-in context: the receive buffer, its framework request and the memory object bound to it.
struct RX_CONTEXT {
    PUCHAR TransferBuffer;
    ULONG TransferBufferLength;  // bytes the last read returned
    ULONG BufferSize;            // RX_BUFFER_SIZE or RX_MAC_STATUS_BUFFER_SIZE
    ADAPTER* pAd;
    ULONG ReadPosition;
    UCHAR InUse;
    UCHAR Readable;
    UCHAR IRPPending;
    ULONG Index;  // 0-63
    WDFREQUEST Request;
    WDFMEMORY Memory;
    WDFUSBPIPE Pipe;
    WDFIOTARGET IoTarget;
    WDFUSBDEVICE UsbDevice;
};
using PRX_CONTEXT = RX_CONTEXT*;

// Context of every bulk-out request.
struct USB_WRITE_REQ_CONTEXT {
    WDFMEMORY UrbMemory;
    PURB pUrb;
    USBD_PIPE_HANDLE UsbdPipeHandle;
    WDFUSBPIPE Pipe;
    WDFIOTARGET IoTarget;
    UCHAR IrpIdx;
    PVOID pTxContext;  // the owning HT_TX_CONTEXT or TX_CONTEXT
};
using PUSB_WRITE_REQ_CONTEXT = USB_WRITE_REQ_CONTEXT*;
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(USB_WRITE_REQ_CONTEXT, GetWriteRequestContext)

// Context of the framework device.
struct WDF_DEVICE_INFO {
    ADAPTER* pAd;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(WDF_DEVICE_INFO, GetWdfDeviceInfo)

// Context of the framework USB target device.
struct USB_DEVICE_CONTEXT {
    WDFUSBPIPE BulkInPipeHandle[NUM_OF_BULKIN_PIPES];
    ULONG BulkInMaxPacketSize;
    WDFUSBPIPE BulkOutPipeHandle[NUM_OF_BULKOUT_PIPES];
    ULONG BulkOutMaxPacketSize;
    WDFWAITLOCK PipeWaitLock;
    UCHAR NumberOfPipes;
    WDFUSBINTERFACE UsbInterface;
};
using PUSB_DEVICE_CONTEXT = USB_DEVICE_CONTEXT*;
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(USB_DEVICE_CONTEXT, GetUsbDeviceContext)
