// The USB device under the framework: the framework device over NDIS's device objects, the USB target
// device with its single interface, the bulk pipes in driver order, and the small device queries.
#include "driver/frame/platform_services.h"
#include "driver/frame/registry.h"
#include "driver/usb/n6_usb.h"
#include "platform/trace/trace.h"

namespace {

// Brings the USB side of the adapter up and answers small queries about it. N6USBInterfaceStart
// links the private records, reads the device description from the bus and wraps NDIS's device
// objects in a framework device; N6UsbCreateInitializeUsbDevice then opens the USB target, selects
// its configuration and sorts the bulk pipes by direction. Handles live in pBusPrivate and in the
// target's context, which the other functions reach through N6UsbGetDeviceContext.
// N6UsbOrderBulkOutPipes works on the pipe array and count that set-up leaves behind, so it has to
// run after it.
constexpr ULONG kUsbTag = KxTag("14KX");
// First guess in bytes. The description is a UTF-16 string, so this holds 63 characters and the
// terminator; a longer one is read again with the size the system reports.
constexpr ULONG kDescriptionLength = 128;
// Marks a pipe set the driver cannot use. N6USBInterfaceStart passes this code on unchanged, while
// other set-up failures become STATUS_UNSUCCESSFUL.
constexpr NTSTATUS kStatusDeviceConfigurationError = static_cast<NTSTATUS>(0xC0000182);

void FreeDescription(HIF_CFG* pHif) {
    // The buffer is released with the length recorded when it was allocated, so pointer and length
    // must change together. Running this with no buffer is harmless and leaves both fields
    // cleared.
    if (pHif->DeviceDescription != nullptr) {
        PlatformFreeMemory(pHif->DeviceDescription, pHif->DeviceDescriptionLength);
        pHif->DeviceDescription = nullptr;
    }
    pHif->DeviceDescriptionLength = 0;
}

bool AllocDescription(PADAPTER pAd, ULONG Length) {
    PVOID p = nullptr;
    // On failure the HIF fields are not touched. Both callers run FreeDescription first, so they
    // then still read as null and zero.
    if (PlatformAllocateMemory(pAd, &p, Length, kUsbTag) != NDIS_STATUS_SUCCESS) return false;
    pAd->pHifCfg->DeviceDescription = static_cast<PUCHAR>(p);
    pAd->pHifCfg->DeviceDescriptionLength = Length;
    return true;
}

}  // namespace

// Returns null as long as any link of the chain is missing, which covers calls before set-up and
// after N6UsbReleaseDevice has cleared the handles.
PUSB_DEVICE_CONTEXT N6UsbGetDeviceContext(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr || pAd->pHifCfg->pBusPrivate == nullptr ||
        pAd->pHifCfg->pBusPrivate->WdfUsbTargetDevice == nullptr)
        return nullptr;
    return GetUsbDeviceContext(pAd->pHifCfg->pBusPrivate->WdfUsbTargetDevice);
}

// The stored addresses point into the pBusPrivate block, so they are good only while that block
// lives. The caller must have checked that pBusPrivate exists.
void N6UsbLinkPrivate(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    USB_BUS_PRIVATE* p = pHif->pBusPrivate;
    for (ULONG i = 0; i < NUM_OF_TX_CONTEXT; ++i) pHif->TxContext[i].pPrivate = &p->TxContext[i];
    for (ULONG i = 0; i < PRIO_RING_SIZE; ++i) pHif->MLMEContext[i].pPrivate = &p->MLMEContext[i];
    pHif->FwPktContext.pPrivate = &p->FwPktContext;
    pHif->PktCmdContext.pPrivate = &p->PktCmdContext;
    pHif->NullContext.pPrivate = &p->NullContext;
    pHif->RTSContext.pPrivate = &p->RTSContext;
    pHif->PsPollContext.pPrivate = &p->PsPollContext;
    for (ULONG i = 0; i < NUM_OF_RX_CONTEXT; ++i) pHif->RxContext[i].pPrivate = &p->RxContext[i];
}

NTSTATUS N6USBInterfaceStart(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif->pBusPrivate == nullptr) return NDIS_STATUS_DEVICE_FAILED;  // the services table made no room
    N6UsbLinkPrivate(pAd);
    pAd->pBusOps = &N6UsbBusOps;  // from here on the core's bus-neutral names reach this layer
    // Both locks must be ready before the first vendor request, which claims the control pipe
    // under VendorRequestLock and may take PktCmdLock.
    NdisAllocateSpinLock(&pHif->VendorRequestLock);
    NdisAllocateSpinLock(&pHif->PktCmdLock);

    NdisMGetDeviceProperty(pAd->AdapterHandle, &pHif->Pdo, &pHif->Fdo, &pHif->NextDeviceObject, nullptr, nullptr);
    if (pHif->NextDeviceObject == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "N6USBInterfaceStart: no device objects from NDIS\n");
        return NDIS_STATUS_DEVICE_FAILED;
    }

    // A restart after a port cycle reads the description again.
    FreeDescription(pHif);
    if (!AllocDescription(pAd, kDescriptionLength)) return STATUS_INSUFFICIENT_RESOURCES;
    ULONG resultLength = 0;
    NTSTATUS status = IoGetDeviceProperty(pHif->Pdo, DevicePropertyDeviceDescription, pHif->DeviceDescriptionLength,
                                          pHif->DeviceDescription, &resultLength);
    // With a 200-byte description the first call fails and sets resultLength to 200; the 128-byte
    // buffer is then replaced by one of 200 and the query repeated once.
    if (status == STATUS_BUFFER_TOO_SMALL && resultLength != 0) {
        FreeDescription(pHif);
        if (!AllocDescription(pAd, resultLength)) return STATUS_INSUFFICIENT_RESOURCES;
        status = IoGetDeviceProperty(pHif->Pdo, DevicePropertyDeviceDescription, pHif->DeviceDescriptionLength,
                                     pHif->DeviceDescription, &resultLength);
    }
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "N6USBInterfaceStart: device description not read, 0x%x\n",
                 static_cast<unsigned>(status));
        return STATUS_INVALID_DEVICE_REQUEST;
    }

    // A port cycle re-enumerates the same device: the framework device and its USB target made at
    // initialisation stay the adapter's (the transfer requests are its children). A second pair made here
    // would never be deleted and would outlive the halt.
    if (pHif->pBusPrivate->WdfDevice != nullptr && pHif->pBusPrivate->WdfUsbTargetDevice != nullptr) {
        // Pipe handles, counts and the bulk-out order stay as the first set-up left them, because
        // N6UsbCreateInitializeUsbDevice is not run again on this path.
        return STATUS_SUCCESS;
    }

    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, WDF_DEVICE_INFO);
    WDFDEVICE device = nullptr;
    // In this miniport mode NDIS keeps the device objects and their dispatching, and the framework
    // device is not deleted by the framework on removal. N6UsbReleaseDevice has to do that.
    status =
        WdfDeviceMiniportCreate(WdfGetDriver(), &attributes, pHif->Fdo, pHif->NextDeviceObject, pHif->Pdo, &device);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "N6USBInterfaceStart: WdfDeviceMiniportCreate failed 0x%x\n",
                 static_cast<unsigned>(status));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pHif->pBusPrivate->WdfDevice = device;
    // The way back from the framework device to the adapter, for code that holds only the
    // WDFDEVICE.
    GetWdfDeviceInfo(device)->pAd = pAd;

    status = N6UsbCreateInitializeUsbDevice(pAd);
    if (status == kStatusDeviceConfigurationError) return status;
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "N6USBInterfaceStart: USB set-up failed 0x%x\n",
                 static_cast<unsigned>(status));
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS N6UsbCreateInitializeUsbDevice(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    // Newly configured pipes come in interface order, so the flag must be cleared or
    // N6UsbOrderBulkOutPipes would leave them unsorted. The zero counts also hold if set-up
    // returns early.
    pHif->bBulkOutPipesOrdered = FALSE;
    pHif->NumberOfBulkInPipes = 0;
    pHif->NumberOfBulkOutPipes = 0;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, USB_DEVICE_CONTEXT);
    NTSTATUS status =
        WdfUsbTargetDeviceCreate(pHif->pBusPrivate->WdfDevice, &attributes, &pHif->pBusPrivate->WdfUsbTargetDevice);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "WdfUsbTargetDeviceCreate failed 0x%x\n",
                 static_cast<unsigned>(status));
        // A null handle is how N6UsbGetDeviceContext and the vendor requests recognise that there
        // is no device.
        pHif->pBusPrivate->WdfUsbTargetDevice = nullptr;
        return status;
    }
    PUSB_DEVICE_CONTEXT pCtx = GetUsbDeviceContext(pHif->pBusPrivate->WdfUsbTargetDevice);

    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(&params);
    status = WdfUsbTargetDeviceSelectConfig(pHif->pBusPrivate->WdfUsbTargetDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "WdfUsbTargetDeviceSelectConfig failed 0x%x\n",
                 static_cast<unsigned>(status));
        return status;
    }
    pCtx->UsbInterface = params.Types.SingleInterface.ConfiguredUsbInterface;
    UCHAR configured = params.Types.SingleInterface.NumberConfiguredPipes;
    // Counts configured pipes of every type, not just bulk, and is what N6UsbGetNumberOfPipes
    // reports.
    pCtx->NumberOfPipes = configured > MAX_NUM_OF_PIPES ? MAX_NUM_OF_PIPES : configured;

    UCHAR numIn = 0;
    UCHAR numOut = 0;
    bool tooMany = false;
    for (UCHAR i = 0; i < pCtx->NumberOfPipes; ++i) {
        WDF_USB_PIPE_INFORMATION info;
        WDF_USB_PIPE_INFORMATION_INIT(&info);
        WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(pCtx->UsbInterface, i, &info);
        if (pipe == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB, "configured pipe %u missing\n", i);
            return STATUS_INVALID_DEVICE_STATE;
        }
        // Without this the framework refuses a read whose length is not a multiple of the pipe's
        // maximum packet size.
        WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
        if (info.PipeType != WdfUsbPipeTypeBulk) continue;
        if (WdfUsbTargetPipeIsInEndpoint(pipe)) {
            if (numIn >= NUM_OF_BULKIN_PIPES) {
                // The surplus pipe is not stored, so the index never passes the array end; the
                // whole set is rejected after the loop.
                tooMany = true;
                continue;
            }
            pCtx->BulkInPipeHandle[numIn++] = pipe;
            // One size is kept per direction, that of the last pipe stored. Bulk packets are at
            // most 1024 bytes up to USB 3.0, so the 16-bit copy below loses nothing.
            pCtx->BulkInMaxPacketSize = info.MaximumPacketSize;
            pHif->BulkInMaxPacketSize = static_cast<USHORT>(info.MaximumPacketSize);
        } else {
            if (numOut >= NUM_OF_BULKOUT_PIPES) {
                tooMany = true;
                continue;
            }
            pCtx->BulkOutPipeHandle[numOut++] = pipe;
            pCtx->BulkOutMaxPacketSize = info.MaximumPacketSize;
            pHif->BulkOutMaxPacketSize = static_cast<USHORT>(info.MaximumPacketSize);
        }
    }
    pHif->NumberOfBulkInPipes = numIn;
    pHif->NumberOfBulkOutPipes = numOut;
    // The pipe arrays hold two bulk-in and six bulk-out pipes, and the bulk-out order needs two.
    if (tooMany || numOut < 2) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB,
                 "N6UsbCreateInitializeUsbDevice: unusable pipe set (%u bulk-in, %u bulk-out%s)\n", numIn, numOut,
                 tooMany ? ", more than the driver holds" : "");
        // The framework device and USB target still exist here; N6UsbReleaseDevice deletes them
        // during unwinding.
        return kStatusDeviceConfigurationError;
    }

    WDF_OBJECT_ATTRIBUTES lockAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&lockAttributes);
    // As a child of the framework device the lock is deleted with it and needs no release of its
    // own.
    lockAttributes.ParentObject = pHif->pBusPrivate->WdfDevice;
    status = WdfWaitLockCreate(&lockAttributes, &pCtx->PipeWaitLock);
    if (!NT_SUCCESS(status)) pCtx->PipeWaitLock = nullptr;
    return status;
}

void N6UsbOrderBulkOutPipes(PADAPTER pAd) {
    PUSB_DEVICE_CONTEXT pCtx = N6UsbGetDeviceContext(pAd);
    HIF_CFG* pHif = pAd->pHifCfg;
    // The reordering is not its own inverse, so a second pass would scramble the order. The flag
    // makes repeated calls harmless until set-up clears it.
    if (pCtx == nullptr || pHif->bBulkOutPipesOrdered) return;
    ULONG n = pHif->NumberOfBulkOutPipes;
    if (n < 2 || n > NUM_OF_BULKOUT_PIPES) return;
    WDFUSBPIPE* h = pCtx->BulkOutPipeHandle;
    // Rotate the first n - 1 entries left by one (the last stays), then swap the first two.
    WDFUSBPIPE first = h[0];
    // With six pipes A B C D E F the loop gives B C D E E F, the next line puts A in the fifth
    // place (B C D E A F), and the swap ends with C B D E A F. With two pipes the loop does not
    // run and A B becomes B A.
    for (ULONG i = 0; i + 2 < n; ++i) h[i] = h[i + 1];
    h[n - 2] = first;
    WDFUSBPIPE t = h[0];
    h[0] = h[1];
    h[1] = t;
    pHif->bBulkOutPipesOrdered = TRUE;
}

BOOLEAN N6UsbReadSafelyRemoveFlag(PADAPTER pAd) { return NdisCommonReadSafelyRemoveOff(pAd); }

UCHAR N6UsbGetNumberOfPipes(PADAPTER pAd) {
    PUSB_DEVICE_CONTEXT pCtx = N6UsbGetDeviceContext(pAd);
    return pCtx != nullptr ? pCtx->NumberOfPipes : 0;
}
