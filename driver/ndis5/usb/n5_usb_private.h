// ostrel's private part of the host-interface block (HIF_CFG::pBusPrivate): what its request-packet USB
// layer keeps beside the shared records: the pipe handles of the selected interface, the device
// descriptor, the consecutive-failure count of the synchronous submission, and the request packets and
// request blocks of every transfer context (allocated once, reused for every transfer).
#pragma once

#include "driver/usb/hif_cfg.h"
#include "platform/wdm/wdm.h"

constexpr ULONG N5_MAX_BULKIN_PIPES = 2;
constexpr ULONG N5_MAX_BULKOUT_PIPES = 10;

// The request packets and request blocks of a transmit context (the second pair only where two alternate).
struct USB_TX_PRIVATE {
    PURB pUrb[2];
    PIRP pIrp[2];
    // Single-buffer contexts: whether the sender is inside IofCallDriver (1) or a completion ran there (2),
    // changed only by interlocked exchange, and that completion's status (n5_usb_bulk_out.cpp).
    LONG SubmitState;
    NTSTATUS InCallStatus;
};

// The request packet and request block of a bulk-in context and its cancel hand-shake word.
struct USB_RX_PRIVATE {
    PIRP pIrp;
    PURB pUrb;
    LONG IrpState;  // N5_IRP_STATE_*, changed only by interlocked exchange
    NDIS_SPIN_LOCK RxContextLock;
};

constexpr LONG N5_IRP_STATE_IDLE = 0;
constexpr LONG N5_IRP_STATE_SUBMITTED = 1;
constexpr LONG N5_IRP_STATE_CANCEL = 2;
constexpr LONG N5_IRP_STATE_COMPLETED = 3;

struct USB_BUS_PRIVATE {
    USBD_PIPE_HANDLE BulkInPipeHandle[N5_MAX_BULKIN_PIPES];    // [0] frames and events, [1] MAC status
    USBD_PIPE_HANDLE BulkOutPipeHandle[N5_MAX_BULKOUT_PIPES];  // in the senders' order
    ULONG NumberOfPipes;                                       // of the selected interface, at most 12
    USHORT UsbVersion;                                         // 1, 2 or 3 (else the masked bcdUSB)
    USHORT ProductID;
    USHORT VendorID;
    USB_DEVICE_DESCRIPTOR* pUsbDeviceDescriptor;  // 18 bytes, "10KX", kept until halt
    ULONG USBErrorCount;                          // consecutive failed synchronous submissions
    USB_TX_PRIVATE TxContext[NUM_OF_TX_CONTEXT];
    USB_TX_PRIVATE MLMEContext[PRIO_RING_SIZE];
    USB_TX_PRIVATE FwPktContext;
    USB_TX_PRIVATE PktCmdContext;
    USB_TX_PRIVATE NullContext;
    USB_TX_PRIVATE RTSContext;
    USB_TX_PRIVATE PsPollContext;
    USB_RX_PRIVATE RxContext[NUM_OF_RX_CONTEXT];
    // The wrapper configuration context of the initialize handler (the adapter's registry key).
    NDIS_HANDLE WrapperConfigurationContext;
    UCHAR PktCmdSendCount;  // command packets sent (wraps at 256); its low bit picks the next packet
    UCHAR PktCmdIrpIdx;     // the packet the last command went on (the bulk-out cancel's choice)
    // The packet and buffer pools of the frames the driver sends itself (n5_own_packet.cpp).
    NDIS_HANDLE NdisPacketPoolHandle;
    NDIS_HANDLE NdisBufferPoolHandle;
    // The data of the frame being indicated (its lookahead), for TransferData during the indication; NULL
    // outside one. Receive processing is one frame at a time (BulkInReadSpinLock).
    PUCHAR pIndicatedData;
    ULONG IndicatedLength;
};
