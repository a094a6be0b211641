// The framework-based USB layer of pennoc: the USB device and its pipes, the transfer contexts and their
// start/stop, and the vendor control requests. The core reaches it through usb_common.h.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/n6_usb_private.h"
#include "driver/usb/usb_common.h"

// The bus table of pennoc (n6_usb_common.cpp).
extern const USB_BUS_OPS N6UsbBusOps;

// The device, its interface and pipes.
NTSTATUS N6USBInterfaceStart(PADAPTER pAd);
NTSTATUS N6UsbCreateInitializeUsbDevice(PADAPTER pAd);
BOOLEAN N6UsbReadSafelyRemoveFlag(PADAPTER pAd);
UCHAR N6UsbGetNumberOfPipes(PADAPTER pAd);
// The USB target device's context, or NULL before the device exists.
PUSB_DEVICE_CONTEXT N6UsbGetDeviceContext(PADAPTER pAd);
// Puts the bulk-out pipes in driver order (once per USB target device).
void N6UsbOrderBulkOutPipes(PADAPTER pAd);
// Aborts bulk-out pipe Pipe (driver order) under the pipes' wait lock (n6_usb_abort.cpp).
void N6UsbAbortBulkOutPipe(PADAPTER pAd, UCHAR Pipe);
void N6UsbCancelDataTransfer(PADAPTER pAd, UCHAR Ring, UCHAR IrpIdx);

// Transfer contexts and the pipes' I/O targets.
NTSTATUS N6UsbInitTransmit(PADAPTER pAd);
NTSTATUS N6UsbInitRecv(PADAPTER pAd);
void N6UsbFreeNICTransmit(PADAPTER pAd);
void N6UsbFreeNICRecv(PADAPTER pAd);
BOOLEAN N6UsbCreateDataTxRequest(PADAPTER pAd, UCHAR PipeIndex, PHT_TX_CONTEXT pTxContext);
BOOLEAN N6UsbCreateMlmeTxRequest(PADAPTER pAd, UCHAR PipeIndex, PTX_CONTEXT pTxContext);
void N6UsbReuseBulkOutRequest(PVOID Unused, WDFREQUEST Request);
NTSTATUS N6UsbXmitStart(PADAPTER pAd);
void N6UsbXmitStop(PADAPTER pAd);
NTSTATUS N6UsbRecvStart(PADAPTER pAd);
void N6UsbRecvStop(PADAPTER pAd);
void N6UsbFlushTxData(PADAPTER pAd, ULONG Mode);

// Vendor control requests.
NTSTATUS N6UsbVendorRequest(PADAPTER pAd, ULONG TransferFlags, UCHAR RequestTypeBits, UCHAR Request, USHORT Value,
                            USHORT Index, PVOID TransferBuffer, ULONG TransferBufferLength);
NTSTATUS N6UsbIoVendorRequest(PADAPTER pAd, ULONG TransferFlags, UCHAR RequestTypeBits, UCHAR Request, USHORT Value,
                              USHORT Index, PVOID TransferBuffer, ULONG TransferBufferLength);
