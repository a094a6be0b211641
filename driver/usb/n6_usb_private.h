// pennoc's private part of the host-interface block: the framework handles of the USB layer. It is
// allocated with HIF_CFG (HIF_CFG::pBusPrivate); each transfer context points to its own entry.
#pragma once

#include "driver/usb/hif_cfg.h"
#include "platform/wdf/wdf.h"

constexpr ULONG URB_BLOCK_SIZE = 128;  // memory of the pre-filled request block of a bulk-out request

struct USB_WRITE_REQ_CONTEXT;

// The framework requests of a transmit context (request index IrpIdx 0 and 1), the context of each (kept
// when the request is made, NULL while it has none) and the pipe they were made on (NULL when it does not
// exist).
struct USB_TX_PRIVATE {
    WDFREQUEST Request[2];
    USB_WRITE_REQ_CONTEXT* RequestContext[2];
    WDFUSBPIPE Pipe;
};

// The framework request of a bulk-in context and the memory object bound to its buffer. bReused: the request
// was returned for reuse and has not been sent since (a new request, or one sent since, is returned for
// reuse before it is prepared again; one that is so already is not returned twice).
struct USB_RX_PRIVATE {
    WDFREQUEST Request;
    WDFMEMORY Memory;
    WDFUSBPIPE Pipe;
    WDFIOTARGET IoTarget;
    WDFUSBDEVICE UsbDevice;
    BOOLEAN bReused;
};

struct USB_BUS_PRIVATE {
    WDFDEVICE WdfDevice;
    WDFUSBDEVICE WdfUsbTargetDevice;
    WDF_REQUEST_SEND_OPTIONS SingleBulkOutOptions;  // every single-buffer send: 2 s time-out
    USB_TX_PRIVATE TxContext[NUM_OF_TX_CONTEXT];
    USB_TX_PRIVATE MLMEContext[PRIO_RING_SIZE];
    USB_TX_PRIVATE FwPktContext;
    USB_TX_PRIVATE PktCmdContext;
    USB_TX_PRIVATE NullContext;
    USB_TX_PRIVATE RTSContext;
    USB_TX_PRIVATE PsPollContext;
    USB_RX_PRIVATE RxContext[NUM_OF_RX_CONTEXT];
};

// Points every transfer context of the adapter at its entry of the private record.
void N6UsbLinkPrivate(ADAPTER* pAd);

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
