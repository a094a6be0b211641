// The bus-neutral USB layer: the names by which the core reaches the bus. Each build links its own
// implementation (pennoc: the framework-based layer in n6_usb_common.cpp).
#pragma once

#include "driver/frame/adapter.h"

// Direction flags of a vendor request: bit 0 device-to-host; bit 1 (short transfer allowed) is ignored.
constexpr ULONG USB_VENDOR_DIRECTION_OUT = 0x0;
constexpr ULONG USB_VENDOR_DIRECTION_IN = 0x1;
constexpr ULONG USB_VENDOR_SHORT_TRANSFER_OK = 0x2;
// Request-type bits that callers pass: 0x20 selects a class request, anything else a vendor request.
constexpr UCHAR USB_VENDOR_REQUEST_TYPE_OUT = 0x40;
constexpr UCHAR USB_VENDOR_REQUEST_TYPE_IN = 0xC0;
constexpr UCHAR USB_CLASS_REQUEST_TYPE = 0x20;
// A vendor request that expected data and got none (not a failure code).
constexpr NTSTATUS USB_VENDOR_REQUEST_NO_DATA = 0x333;

void NdisCommonUsbFlushTxData(PADAPTER pAd, ULONG Mode);
NTSTATUS NdisCommonUsbXmitStart(PADAPTER pAd);
void NdisCommonUsbXmitStop(PADAPTER pAd);
NTSTATUS NdisCommonUsbRecvStart(PADAPTER pAd);
void NdisCommonUsbRecvStop(PADAPTER pAd);
NTSTATUS NdisCommonUsbInitTransmit(PADAPTER pAd);
NTSTATUS NdisCommonUsbInitRecv(PADAPTER pAd);
void NdisCommonUsbFreeNICRecv(PADAPTER pAd);
void NdisCommonUsbFreeNICTransmit(PADAPTER pAd);
UCHAR NdisCommonUsbGetNumberOfPipes(PADAPTER pAd);
// One control transfer on the default pipe (PASSIVE_LEVEL). STATUS_DEVICE_NOT_CONNECTED once the device
// is gone or surprise-removed; USB_VENDOR_REQUEST_NO_DATA when data was expected and none came.
NTSTATUS NdisCommonUsbVendorRequest(PADAPTER pAd, ULONG TransferFlags, UCHAR RequestTypeBits, UCHAR Request,
                                    USHORT Value, USHORT Index, PVOID TransferBuffer, ULONG TransferBufferLength);
// Wake the bulk-out threads of the pipes whose BulkFlags bits are set (the bits stay set).
void NdisCommonUsbKickBulkOut(PADAPTER pAd);
// Wake the threads of the pipes a data completion left frames on, clearing those bits.
void NdisCommonUsbKickBulkOutAfterComplete(PADAPTER pAd);
