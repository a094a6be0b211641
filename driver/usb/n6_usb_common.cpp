// pennoc's bus table: the framework-based USB layer behind the core's bus-neutral names, hung on the
// adapter when the USB device is created (N6USBInterfaceStart).
#include "driver/usb/bulk_in.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/n6_usb.h"
#include "driver/usb/n6_usb_init.h"

const USB_BUS_OPS N6UsbBusOps = {
    &N6UsbFlushTxData,
    &N6UsbXmitStart,
    &N6UsbXmitStop,
    &N6UsbRecvStart,
    &N6UsbRecvStop,
    &N6UsbInitTransmit,
    &N6UsbInitRecv,
    &N6UsbFreeNICRecv,
    &N6UsbFreeNICTransmit,
    &N6UsbGetNumberOfPipes,
    &N6UsbVendorRequest,
    &N6UsbBulkReceive,
    &N6UsbBulkReceiveMacStatus,
    &N6UsbRecvPacket,
    &N6USBWaitPendingRequest,
    &N6USBBulkOutDataPacket,
    &N6UsbBulkOutSingle,
    &N6UsbReleaseDevice,
    &N6UsbAbortBulkOutPipe,
    nullptr,  // no copy of the device descriptor is kept
    &N6UsbCancelDataTransfer,
};
