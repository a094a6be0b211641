// Vendor control requests: one synchronous control transfer on the default pipe, tried up to five times,
// and only one at a time for the whole adapter (ControlPending, claimed under its spin lock).
#include "driver/datapath/datapath.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/usb/n6_usb.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

// Carries register and command traffic to the chip over the control pipe. Both entry points claim
// the pipe with TryClaim, let TryTransfer repeat SendControl, and give the claim back with
// ReleaseClaim; each path that leaves after a successful claim must release it, or later requests
// find the pipe busy. They differ in patience: N6UsbVendorRequest gives up waiting and cuts failed
// empty reads short, while N6UsbIoVendorRequest waits on and uses its tries. Once MarkDeviceGone
// has set the not-exist flag, waiting and new requests end with STATUS_DEVICE_NOT_CONNECTED.
constexpr ULONG kControlTries = 5;
// With the 500 microsecond sleep after each failed claim, N6UsbVendorRequest waits about 200 ms
// (401 x 0.5 ms) before it drops the request.
constexpr ULONG kClaimTries = 401;
constexpr ULONG kClaimSleepUs = 500;

bool DeviceGone(const ADAPTER* pAd) { return KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST); }

bool IsRemovalStatus(NTSTATUS s) {
    return s == STATUS_NO_SUCH_DEVICE || s == STATUS_DEVICE_NOT_CONNECTED || s == STATUS_DEVICE_REMOVED;
}

// Test and set happen under one hold of the lock, so two threads cannot both find the pipe free.
// It does not wait; callers sleep between attempts, outside the lock.
bool TryClaim(HIF_CFG* pHif) {
    NdisAcquireSpinLock(&pHif->VendorRequestLock);
    bool claimed = pHif->ControlPending == 0;
    if (claimed) pHif->ControlPending = 1;
    NdisReleaseSpinLock(&pHif->VendorRequestLock);
    return claimed;
}

void ReleaseClaim(HIF_CFG* pHif) {
    NdisAcquireSpinLock(&pHif->VendorRequestLock);
    pHif->ControlPending = 0;
    NdisReleaseSpinLock(&pHif->VendorRequestLock);
}

// The device answered with a removal status: it is gone; a scan in progress is reported as finished.
void MarkDeviceGone(PADAPTER pAd) {
    // Set before anything else, so that callers sleeping for the claim see it on their next round
    // and leave.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "vendor request: device removed\n");
    // ScanPortNumber indexes PortList, so it is checked against the array size first.
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS) && pAd->ScanPortNumber < MAX_NUM_OF_PORTS) {
        PPORT pPort = pAd->PortList[pAd->ScanPortNumber];
        if (pPort != nullptr) PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_SUCCESS, TRUE, 0);
    }
}

NTSTATUS SendControl(PADAPTER pAd, ULONG TransferFlags, bool classRequest, UCHAR Request, USHORT Value, USHORT Index,
                     PVOID Buffer, ULONG Length, ULONG* pBytes) {
    WDF_USB_BMREQUEST_DIRECTION direction =
        (TransferFlags & USB_VENDOR_DIRECTION_IN) != 0 ? BmRequestDeviceToHost : BmRequestHostToDevice;
    WDF_USB_CONTROL_SETUP_PACKET packet;
    if (classRequest) {
        WDF_USB_CONTROL_SETUP_PACKET_INIT_CLASS(&packet, direction, BmRequestToDevice, Request, Value, Index);
    } else {
        WDF_USB_CONTROL_SETUP_PACKET_INIT_VENDOR(&packet, direction, BmRequestToDevice, Request, Value, Index);
    }
    WDF_MEMORY_DESCRIPTOR memory;
    WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&memory, Buffer, Length);
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
    // Bounds each try to one second. The caller holds the claim meanwhile, so five timed-out tries
    // can keep other requests waiting for about five seconds.
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_SEC(1));
    *pBytes = 0;
    return WdfUsbTargetDeviceSendControlTransferSynchronously(pAd->pHifCfg->pBusPrivate->WdfUsbTargetDevice,
                                                              WDF_NO_HANDLE, &options, &packet, &memory, pBytes);
}

// The tries of one claimed transfer. A removal status ends them: the device is gone; so does the time-out
// that completes a run of USB_CONTROL_TIMEOUTS_GONE.
NTSTATUS TryTransfer(PADAPTER pAd, ULONG TransferFlags, bool classRequest, UCHAR Request, USHORT Value, USHORT Index,
                     PVOID Buffer, ULONG Length, bool noDataRule) {
    // The claim must be held on entry and is still held on return, whatever the result; releasing
    // it is the caller's job.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    for (ULONG attempt = 0; attempt < kControlTries; ++attempt) {
        ULONG bytes = 0;
        status = SendControl(pAd, TransferFlags, classRequest, Request, Value, Index, Buffer, Length, &bytes);
        if (NT_SUCCESS(status)) {
            NdisCommonUsbControlAnswered(pAd);
            break;
        }
        if (IsRemovalStatus(status)) {
            MarkDeviceGone(pAd);
            return STATUS_DEVICE_NOT_CONNECTED;
        }
        // Any completion other than a time-out, even a failed one such as a stall, shows that the
        // device still answers and is reported as such.
        if (status != STATUS_IO_TIMEOUT) {
            NdisCommonUsbControlAnswered(pAd);
        } else {
            // A running total that is not reset here, separate from the run of time-outs judged by
            // the next call. The claim keeps two requests from updating it at once.
            pAd->pHifCfg->ControlTimeoutCount++;
            if (NdisCommonUsbControlTimedOut(pAd)) {
                // The device has stopped answering: every later request would wait out its second too.
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "vendor request: device answers no control transfer\n");
                MarkDeviceGone(pAd);
                return STATUS_DEVICE_NOT_CONNECTED;
            }
        }
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_USB, "vendor request 0x%02x try %u failed 0x%x\n", Request,
                 static_cast<unsigned>(attempt + 1), static_cast<unsigned>(status));
        // A read that brought nothing back is answered as "no data" at once.
        if (noDataRule && Length > 0 && bytes == 0 && (TransferFlags & USB_VENDOR_DIRECTION_IN) != 0) {
            // For example, a 4-byte read that fails with 0 bytes ends after its first try, while a
            // failing write goes through all five.
            return USB_VENDOR_REQUEST_NO_DATA;
        }
        if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED) || DeviceGone(pAd)) return STATUS_DEVICE_NOT_CONNECTED;
    }
    return status;
}

}  // namespace

NTSTATUS N6UsbVendorRequest(PADAPTER pAd, ULONG TransferFlags, UCHAR RequestTypeBits, UCHAR Request, USHORT Value,
                            USHORT Index, PVOID TransferBuffer, ULONG TransferBufferLength) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr || pAd->pHifCfg->pBusPrivate == nullptr ||
        pAd->pHifCfg->pBusPrivate->WdfUsbTargetDevice == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    HIF_CFG* pHif = pAd->pHifCfg;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED) || DeviceGone(pAd)) return STATUS_DEVICE_NOT_CONNECTED;
    // Both the sleep while waiting for the claim and the synchronous transfer block the thread,
    // which is allowed only at PASSIVE_LEVEL.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) return STATUS_INSUFFICIENT_RESOURCES;

    bool claimed = false;
    for (ULONG attempt = 0; attempt < kClaimTries; ++attempt) {
        if (TryClaim(pHif)) {
            claimed = true;
            break;
        }
        if (DeviceGone(pAd)) return STATUS_DEVICE_NOT_CONNECTED;
        PlatformSleep(kClaimSleepUs);
    }
    if (!claimed) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "N6UsbVendorRequest: control pipe busy, request 0x%02x dropped\n",
                 Request);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        ReleaseClaim(pHif);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Checked after the claim because the state may have changed during the wait. Radio off and
    // transmit stopped also refuse the request here, which N6UsbIoVendorRequest does not test.
    if (DeviceGone(pAd) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_TX_STOPPED)) {
        ReleaseClaim(pHif);
        if (pHif->pPktCmdContext != nullptr) {
            // The claim has already been released, so this lock is never nested inside
            // VendorRequestLock.
            NdisAcquireSpinLock(&pHif->PktCmdLock);
            pHif->pPktCmdContext->InUse = 0;
            NdisReleaseSpinLock(&pHif->PktCmdLock);
        }
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // Only an exact USB_CLASS_REQUEST_TYPE gives a class request; any other value is sent as a
    // vendor request.
    NTSTATUS status = TryTransfer(pAd, TransferFlags, RequestTypeBits == USB_CLASS_REQUEST_TYPE, Request, Value, Index,
                                  TransferBuffer, TransferBufferLength, true);
    ReleaseClaim(pHif);
    return status;
}

NTSTATUS N6UsbIoVendorRequest(PADAPTER pAd, ULONG TransferFlags, UCHAR RequestTypeBits, UCHAR Request, USHORT Value,
                              USHORT Index, PVOID TransferBuffer, ULONG TransferBufferLength) {
    (void)RequestTypeBits;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) return STATUS_INSUFFICIENT_RESOURCES;
    if (pAd == nullptr || pAd->pHifCfg == nullptr || pAd->pHifCfg->pBusPrivate == nullptr ||
        pAd->pHifCfg->pBusPrivate->WdfUsbTargetDevice == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    HIF_CFG* pHif = pAd->pHifCfg;
    // There is no attempt limit: the loop ends when the claim is won or the device is marked gone.
    while (!TryClaim(pHif)) {
        if (DeviceGone(pAd)) return STATUS_DEVICE_NOT_CONNECTED;
        PlatformSleep(kClaimSleepUs);
    }
    NTSTATUS status;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else if (DeviceGone(pAd)) {
        status = STATUS_DEVICE_NOT_CONNECTED;
    } else {
        // Sent as a vendor request whatever RequestTypeBits says. With the no-data rule off, an
        // empty failed read is retried like any other failure.
        status =
            TryTransfer(pAd, TransferFlags, false, Request, Value, Index, TransferBuffer, TransferBufferLength, false);
    }
    ReleaseClaim(pHif);
    return status;
}
