// ostrel's vendor control requests: one control transfer of the adapter at a time (the busy byte
// ControlPending under its spin lock, never held across the transfer), a request block on the stack
// rebuilt for each of up to five tries, submitted synchronously (n5_usb_io.cpp). PASSIVE_LEVEL only.
#include <cstring>

#include "driver/datapath/indicate.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/usb/n5_usb.h"
#include "driver/usb/usb_common.h"

namespace {

constexpr ULONG kVendorTries = 5;
constexpr ULONG kBusyPollMicroseconds = 500;

// Pairs with the test and set in N5UsbVendorRequest; each way out after the byte was taken must
// come through here, or later requests wait for it until the device is marked gone.
void ReleaseBusy(HIF_CFG* pHif) {
    NdisAcquireSpinLock(&pHif->VendorRequestLock);
    pHif->ControlPending = 0;
    NdisReleaseSpinLock(&pHif->VendorRequestLock);
}

}  // namespace

NTSTATUS N5UsbVendorRequest(PADAPTER pAd, ULONG TransferFlags, UCHAR RequestTypeBits, UCHAR Request, USHORT Value,
                            USHORT Index, PVOID TransferBuffer, ULONG TransferBufferLength) {
    HIF_CFG* pHif = pAd->pHifCfg;
    // Waiting for the busy byte sleeps and the submission blocks, neither of which is possible at
    // raised IRQL. The test stands before the byte is taken, so this return has nothing to
    // release.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO,
                 "%s: KeGetCurrentIrql() != PASSIVE_LEVEL, KeGetCurrentIrql() = %d\n", __func__, KeGetCurrentIrql());
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The wait has no limit of its own; it ends when the holder releases the byte or the device is
    // marked gone. The lock is dropped before sleeping because holding a spin lock raises the IRQL
    // to DISPATCH_LEVEL.
    for (;;) {
        NdisAcquireSpinLock(&pHif->VendorRequestLock);
        if (pHif->ControlPending == 0) {
            pHif->ControlPending = 1;
            NdisReleaseSpinLock(&pHif->VendorRequestLock);
            break;
        }
        NdisReleaseSpinLock(&pHif->VendorRequestLock);
        if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) return STATUS_DEVICE_NOT_CONNECTED;
        PlatformSleep(kBusyPollMicroseconds);
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "%s - USB ControlPending=TRUE, Delay 500usec [0x%04X]\n", __func__,
                 Index);
    }
    // Tested only after the byte is ours, since the radio or the device may have gone while this
    // request waited its turn.
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF) ||
        KX_TEST_FLAG(pAd, fZPMP_ADAPTER_TX_STOPPED)) {
        ReleaseBusy(pHif);
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO, "[%s %d] Error: Return(NIT NOT EXIST) Index=%x \n", __func__,
                 __LINE__, Index);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    URB urb;
    for (ULONG attempt = 0; attempt < kVendorTries; ++attempt) {
        // Each try starts from a fresh block because the bus driver writes its status and the
        // moved length into it; a retry on the old block could ask for 0 bytes.
        std::memset(&urb, 0, sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
        auto& r = urb.UrbControlVendorClassRequest;
        r.Hdr.Length = sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
        r.Hdr.Function = URB_FUNCTION_VENDOR_DEVICE;
        r.TransferFlags = TransferFlags;
        r.TransferBufferLength = TransferBufferLength;
        r.TransferBuffer = TransferBuffer;
        r.RequestTypeReservedBits = RequestTypeBits;
        r.Request = Request;
        r.Value = Value;
        r.Index = Index;
        status = N5UsbIOCallUSBD(pAd, &urb);
        // A transfer that completed with a URB error also counts as failed here, because
        // N5UsbIOCallUSBD turns it into STATUS_UNSUCCESSFUL.
        if (status >= 0) break;
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO,
                 "%s:WdfUsbTargetDeviceSendControlTransferSynchronously,request:0x%x, Failed - 0x%x ,Index = %x\n",
                 __func__, Request, static_cast<unsigned>(status), Index);
        if (N5UsbDeviceGoneStatus(status)) {
            KX_SET_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
            PlatformIndicateScanStatus(pAd, pAd->PortList[pAd->ucActivePortNum], NDIS_STATUS_SUCCESS, TRUE, TRUE);
            DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO, "[%s %d] Error: NIT NOT EXIST\n", __func__, __LINE__);
        }
    }
    // The length is now the count the bus driver wrote back. A request for 4 bytes that succeeds
    // with 0 moved becomes USB_VENDOR_REQUEST_NO_DATA, while one without a data stage keeps its
    // success.
    if (status >= 0 && TransferBufferLength != 0 && urb.UrbControlVendorClassRequest.TransferBufferLength == 0) {
        status = USB_VENDOR_REQUEST_NO_DATA;
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "[%s %d] Return length = 0\n", __func__, __LINE__);
    }
    ReleaseBusy(pHif);
    return status;
}
