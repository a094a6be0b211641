// ostrel's USB layer: USB request blocks in I/O request packets sent to the lower device object. The
// device, its configuration and pipes (n5_usb_device.cpp); the synchronous submission with its time-out
// and the port status (n5_usb_io.cpp); vendor control requests (n5_usb_vendor.cpp); the transfer contexts
// (n5_usb_context.cpp); bulk-in reads (n5_usb_bulk_in.cpp); the bulk-in pipe abort and reset
// (n5_usb_pipe_reset.cpp).
#pragma once

#include "driver/frame/adapter.h"
#include "driver/ndis5/usb/n5_usb_private.h"

constexpr ULONG N5_USB_CALL_TIMEOUT_MS = 200;   // one wait step of the synchronous submission
constexpr ULONG N5_USB_ERROR_COUNT_LIMIT = 10;  // failures tolerated before the port status is asked

// The private record of the adapter's host-interface block.
inline USB_BUS_PRIVATE* N5UsbPrivate(PADAPTER pAd) { return pAd->pHifCfg->pBusPrivate; }

// ---- device, configuration and pipes (PASSIVE_LEVEL, from the initialize handler) ----
NTSTATUS N5UsbInterfaceStart(PADAPTER pAd);
NTSTATUS N5UsbIOGetDeviceDescriptor(PADAPTER pAd);
NTSTATUS N5UsbConfigureDevice(PADAPTER pAd);
PUSB_CONFIGURATION_DESCRIPTOR N5UsbIOGetConfigDescriptor(PADAPTER pAd, ULONG* pLength);
PUSBD_INTERFACE_LIST_ENTRY N5UsbIOParseConfiguration(PADAPTER pAd, PUSB_CONFIGURATION_DESCRIPTOR pConfigDesc);
NTSTATUS N5UsbIOSelectConfiguration(PADAPTER pAd, PUSB_CONFIGURATION_DESCRIPTOR pConfigDesc,
                                    PUSBD_INTERFACE_LIST_ENTRY pInterfaceList, PURB* ppUrb);
NTSTATUS ZPUSB_ConfigurePipes(PADAPTER pAd, PUSBD_INTERFACE_INFORMATION pInterface);
void N5UsbIOFreeDeviceDescriptor(PADAPTER pAd);

// ---- synchronous submission (PASSIVE_LEVEL) ----
NTSTATUS N5UsbIOCallUSBD(PADAPTER pAd, PURB pUrb);
NTSTATUS MakeSynchronousIoctlWithTimeOutCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS N5UsbIOGetPortStatus(PADAPTER pAd, ULONG* pPortStatus);
// ---- vendor control requests (PASSIVE_LEVEL; one at a time per adapter) ----
NTSTATUS N5UsbVendorRequest(PADAPTER pAd, ULONG TransferFlags, UCHAR RequestTypeBits, UCHAR Request, USHORT Value,
                            USHORT Index, PVOID TransferBuffer, ULONG TransferBufferLength);

// A device-gone status of this layer: STATUS_NO_SUCH_DEVICE, STATUS_DEVICE_NOT_CONNECTED, STATUS_DEVICE_REMOVED.
bool N5UsbDeviceGoneStatus(NTSTATUS Status);
