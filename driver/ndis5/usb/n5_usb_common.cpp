// ostrel's USB layer under the bus-neutral names: the table the core calls through (pAd->pBusOps).
#include "driver/ndis5/usb/n5_usb.h"
#include "driver/usb/usb_common.h"

namespace {

UCHAR GetNumberOfPipes(PADAPTER pAd) { return static_cast<UCHAR>(N5UsbPrivate(pAd)->NumberOfPipes); }

// No framework targets to start: the reads themselves are the receive side's whole state.
NTSTATUS RecvStart(PADAPTER) { return STATUS_SUCCESS; }

}  // namespace

const USB_BUS_OPS N5UsbBusOps = {
    .pfnFlushTxData = &N5UsbFlushTxData,
    .pfnXmitStart = &N5UsbXmitStart,
    .pfnXmitStop = &N5UsbXmitStop,
    .pfnRecvStart = &RecvStart,
    .pfnRecvStop = &N5UsbRecvStop,
    .pfnInitTransmit = &N5UsbInitTransmit,
    .pfnInitRecv = &N5UsbInitRecv,
    .pfnFreeNICRecv = &N5UsbFreeNICRecv,
    .pfnFreeNICTransmit = &N5UsbFreeNICTransmit,
    .pfnGetNumberOfPipes = &GetNumberOfPipes,
    .pfnVendorRequest = &N5UsbVendorRequest,
    .pfnBulkReceive = &N5UsbBulkReceive,
    .pfnBulkReceiveMacStatus = &N5UsbBulkReceiveMacStatus,
    .pfnRecvPacket = &N5UsbKickBulkInRead,
    .pfnWaitPendingRequest = &N5USBWaitPendingRequest,
    .pfnBulkOutDataPacket = &N5UsbBulkOutDataPacket,
    .pfnBulkOutSingle = &N5UsbBulkOutSingle,
    .pfnReleaseDevice = &N5UsbIOFreeDeviceDescriptor,
    .pfnAbortBulkOutPipe = &N5UsbAbortBulkOutPipe,
    .pfnCopyDeviceDescriptor = &N5UsbCopyDeviceDescriptor,
    .pfnCancelDataTransfer = &N5UsbCancelDataTransfer,
};
