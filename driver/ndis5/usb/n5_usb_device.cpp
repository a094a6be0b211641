// ostrel's USB device: the device objects NDIS names, the device descriptor, the one configuration with
// its one interface, and the bulk pipes in the order the senders address them. PASSIVE_LEVEL, once, from
// the initialize handler; every request goes through the synchronous submission (n5_usb_io.cpp).
#include <cstring>

#include "driver/frame/platform_memory.h"
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/usb/n5_usb.h"

namespace {

// One pool tag covers the three blocks allocated below: the device descriptor, the configuration
// descriptor and the interface list.
constexpr ULONG kTagUsbDescriptors = KxTag("10KX");

// A get-descriptor block for the device's descriptor of Type into Buffer (Length bytes), built as the
// WDK's UsbBuildGetDescriptorRequest builds it.
void BuildGetDescriptor(URB* pUrb, UCHAR Type, PVOID Buffer, ULONG Length) {
    // Only the part of the URB union this request uses is cleared, and Hdr.Length names that same
    // part; the rest of a caller's stack URB stays undefined.
    std::memset(pUrb, 0, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST));
    auto& r = pUrb->UrbControlDescriptorRequest;
    r.Hdr.Length = sizeof(URB_CONTROL_DESCRIPTOR_REQUEST);
    r.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    r.DescriptorType = Type;
    // For a configuration descriptor the index picks the configuration, so 0 asks for the first;
    // the language matters to string descriptors alone.
    r.Index = 0;
    r.LanguageId = 0;
    r.TransferBuffer = Buffer;
    // On the way in this is the room in Buffer. The bus driver writes the count it moved back into
    // the same field, which N5UsbIOGetConfigDescriptor reads afterwards.
    r.TransferBufferLength = Length;
}

// Format must take the index first and the handle second. The handle is cut to 32 bits, so on a
// 64-bit system the trace shows its low half.
void TraceBulkOut(const USB_BUS_PRIVATE* pPriv, UCHAR Count, const char* Format) {
    for (UCHAR i = 0; i < Count; ++i)
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, Format, i,
                 static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(pPriv->BulkOutPipeHandle[i])));
}

}  // namespace

// Leaves behind what the later steps rely on: the device objects in pHif, and the descriptor, the
// IDs and the USB version in pPriv. On success the descriptor block stays with pPriv until
// N5UsbIOFreeDeviceDescriptor releases it.
NTSTATUS N5UsbIOGetDeviceDescriptor(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    USB_BUS_PRIVATE* pPriv = N5UsbPrivate(pAd);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "===>%s():\n", __func__);
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS)) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO, "[%s %d] Error Return (NIC_NOT_EXIST)\n", __func__, __LINE__);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A block kept from an earlier call is filled again; allocating regardless would overwrite its
    // only pointer and leak it.
    if (pPriv->pUsbDeviceDescriptor == nullptr) {
        PVOID p = nullptr;
        if (PlatformAllocateMemory(pAd, &p, sizeof(USB_DEVICE_DESCRIPTOR), kTagUsbDescriptors) == STATUS_SUCCESS)
            pPriv->pUsbDeviceDescriptor = static_cast<USB_DEVICE_DESCRIPTOR*>(p);
    }
    if (pPriv->pUsbDeviceDescriptor == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO, "[%s %d]Error:pUsbDeviceDescriptor= NULL\n", __func__, __LINE__);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Has to come before the first request, since N5UsbIOCallUSBD builds its packet for
    // NextDeviceObject and sends it there.
    NdisMGetDeviceProperty(pAd->AdapterHandle, &pHif->Pdo, &pHif->Fdo, &pHif->NextDeviceObject, nullptr, nullptr);
    if (pHif->NextDeviceObject == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

    // The request block may live on the stack because N5UsbIOCallUSBD does not return while the
    // packet is outstanding, not even after a time-out, when it cancels and waits for the
    // completion.
    URB urb;
    BuildGetDescriptor(&urb, USB_DEVICE_DESCRIPTOR_TYPE, pPriv->pUsbDeviceDescriptor, sizeof(USB_DEVICE_DESCRIPTOR));
    const NTSTATUS status = N5UsbIOCallUSBD(pAd, &urb);
    if (status < 0) {
        // Clearing the pointer along with the block makes N5UsbCopyDeviceDescriptor answer
        // STATUS_INVALID_DEVICE_STATE instead of copying bytes that were not read, and keeps the
        // later free from releasing the block twice.
        PlatformFreeMemory(pPriv->pUsbDeviceDescriptor, sizeof(USB_DEVICE_DESCRIPTOR));
        pPriv->pUsbDeviceDescriptor = nullptr;
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO, "N5UsbGetDeviceDescriptor : pUsbDeviceDescriptor= NULL\n");
        return status;
    }
    const USB_DEVICE_DESCRIPTOR* d = pPriv->pUsbDeviceDescriptor;
    // The mask drops the minor version: a bcdUSB of 0x0210 becomes 0x0200 and is stored as 2, and
    // 0x0110 becomes 0x0100 and is stored as 1.
    USHORT version = d->bcdUSB & 0x0F00;
    pPriv->ProductID = d->idProduct;
    pPriv->VendorID = d->idVendor;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "PID = 0x%04x, VID = 0x%04x\n", pPriv->ProductID, pPriv->VendorID);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "%s, LINE_%d, pAd->pUsbDeviceDescriptor->bcdUSB = 0x%x\n\n", __func__,
             __LINE__, d->bcdUSB);
    switch (version) {
        case 0x0100:
            version = 1;
            break;
        case 0x0200:
            version = 2;
            break;
        case 0x0300:
            version = 3;
            break;
        default:
            // An unknown version does not fail the start: the masked value itself is stored, so a
            // bcdUSB of 0x0400 leaves 0x0400 in UsbVersion.
            DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO, "ERROR!! Unknown pAd->UsbVersion = 0x%x\n", version);
            break;
    }
    pPriv->UsbVersion = version;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "%s, LINE_%d, pAd->UsbVersion = 0x%x\n\n", __func__, __LINE__, version);
    return status;
}

// Returns a block the caller must free with the size in *pLength, which is the allocated size and
// not wTotalLength. On failure it returns NULL, has already freed its block and leaves *pLength
// untouched.
PUSB_CONFIGURATION_DESCRIPTOR N5UsbIOGetConfigDescriptor(PADAPTER pAd, ULONG* pLength) {
    // The total length is known only from the descriptor's fixed head, so the first pass reads
    // just those 9 bytes. If they name a wTotalLength of 60, 60 > 9 leads to a second pass with a
    // 60-byte block; a total of 9 ends on the first.
    ULONG size = sizeof(USB_CONFIGURATION_DESCRIPTOR);
    for (int pass = 0;; ++pass) {
        PVOID p = nullptr;
        if (PlatformAllocateMemory(pAd, &p, size, kTagUsbDescriptors) != STATUS_SUCCESS || p == nullptr) {
            DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO, "HostAllocateMemory pConfigDesc failed size=%d\n", size);
            return nullptr;
        }
        URB urb;
        BuildGetDescriptor(&urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, p, size);
        if (N5UsbIOCallUSBD(pAd, &urb) < 0) {
            PlatformFreeMemory(p, size);
            return nullptr;
        }
        auto* pDesc = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(p);
        const ULONG returned = urb.UrbControlDescriptorRequest.TransferBufferLength;
        // The descriptor's own length is believed only as far as the bytes that came back, and the whole
        // descriptor is read once: a device that names a longer one on the second read is not read again.
        if (returned < sizeof(USB_CONFIGURATION_DESCRIPTOR) || pDesc->wTotalLength <= size || pass > 0) {
            // Cuts wTotalLength down to the bytes really held, because the parser walks the block
            // by that field. With a 60-byte block, a second read that names 80 is cut to 60, and
            // one that returned only 50 bytes is cut to 50. The cast loses nothing, as the new
            // value is below the 16-bit one it replaces.
            const ULONG have = returned < size ? returned : size;
            if (returned >= sizeof(USB_CONFIGURATION_DESCRIPTOR) && pDesc->wTotalLength > have)
                pDesc->wTotalLength = static_cast<USHORT>(have);
            *pLength = size;
            return pDesc;
        }
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "TransferBufferLength=%d wTotalLength=%d>%d\n", returned,
                 pDesc->wTotalLength, size);
        // Taken out before the free, since pDesc points into the block being released.
        const ULONG total = pDesc->wTotalLength;
        PlatformFreeMemory(p, size);
        size = total;
    }
}

PUSBD_INTERFACE_LIST_ENTRY N5UsbIOParseConfiguration(PADAPTER pAd, PUSB_CONFIGURATION_DESCRIPTOR pConfigDesc) {
    // One entry more than there are interfaces: USBD_CreateConfigurationRequestEx stops at the
    // first entry with a NULL InterfaceDescriptor. One interface therefore takes two entries.
    const ULONG size =
        pConfigDesc->bNumInterfaces * sizeof(USBD_INTERFACE_LIST_ENTRY) + sizeof(USBD_INTERFACE_LIST_ENTRY);
    PVOID p = nullptr;
    if (PlatformAllocateMemory(pAd, &p, size, kTagUsbDescriptors) != STATUS_SUCCESS || p == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO, "HostAllocateMemory pInterfaceList failed size=%d\n", size);
        return nullptr;
    }
    auto* pList = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(p);
    // Each -1 matches anything, so this finds the first interface descriptor in the block. The
    // result points into pConfigDesc, which must outlive the list.
    PUSB_INTERFACE_DESCRIPTOR pInterface =
        USBD_ParseConfigurationDescriptorEx(pConfigDesc, pConfigDesc, -1, -1, -1, -1, -1);
    if (pInterface == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO, "USBD_ParseConfigurationDescriptorEx failed\n");
        PlatformFreeMemory(p, size);
        return nullptr;
    }
    // The zeroes also form the terminating entry; without them the request builder would run past
    // the list.
    std::memset(pList, 0, size);
    pList[0].InterfaceDescriptor = pInterface;
    return pList;
}

// On success the caller owns *ppUrb and frees it with ExFreePool; on failure it stays NULL. The
// Interface pointer that USBD fills into the list points into this request block and is valid only
// as long as the block is.
NTSTATUS N5UsbIOSelectConfiguration(PADAPTER pAd, PUSB_CONFIGURATION_DESCRIPTOR pConfigDesc,
                                    PUSBD_INTERFACE_LIST_ENTRY pInterfaceList, PURB* ppUrb) {
    *ppUrb = nullptr;
    PURB pUrb = USBD_CreateConfigurationRequestEx(pConfigDesc, pInterfaceList);
    if (pUrb == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO, "USBD_CreateConfigurationRequestEx failed pUrb=NULL\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const NTSTATUS status = N5UsbIOCallUSBD(pAd, pUrb);
    if (status < 0) {
        ExFreePool(pUrb);
        return status;
    }
    *ppUrb = pUrb;
    return status;
}

// Needs the interface information of a configuration already selected, because USBD fills in the
// pipe handles then. The handles are copied out, so the request block may go afterwards.
NTSTATUS ZPUSB_ConfigurePipes(PADAPTER pAd, PUSBD_INTERFACE_INFORMATION pInterface) {
    HIF_CFG* pHif = pAd->pHifCfg;
    USB_BUS_PRIVATE* pPriv = N5UsbPrivate(pAd);
    ULONG n = pInterface->NumberOfPipes;
    if (n > MAX_NUM_OF_PIPES) n = MAX_NUM_OF_PIPES;
    pPriv->NumberOfPipes = n;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "ZPUSB_ConfigurePipes, NumberOfPipes(=%d)\n", n);
    UCHAR in = 0;
    UCHAR out = 0;
    const USBD_PIPE_INFORMATION* pipes = pInterface->Pipes;
    for (ULONG i = 0; i < n; ++i) {
        const USBD_PIPE_INFORMATION& pipe = pipes[i];
        if (pipe.PipeType != UsbdPipeTypeBulk) continue;
        // The direction bit is the top bit of the endpoint address: 0x81 is an IN endpoint, 0x01
        // an OUT endpoint.
        if ((pipe.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0) {
            // A pipe beyond the table is passed over rather than ending the scan, so pipes of the
            // other direction listed after it are still recorded.
            if (in >= N5_MAX_BULKIN_PIPES) continue;
            pPriv->BulkInPipeHandle[in++] = pipe.PipeHandle;
            // One size is kept per direction, so the last pipe recorded decides it.
            pHif->BulkInMaxPacketSize = pipe.MaximumPacketSize;
            DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "%dth BULK IN[%d] MaximumPacketSize = %d\n", i, in,
                     pipe.MaximumPacketSize);
            DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "EP address = %x  \n", pipe.EndpointAddress);
        } else {
            if (out >= N5_MAX_BULKOUT_PIPES) continue;
            pPriv->BulkOutPipeHandle[out++] = pipe.PipeHandle;
            pHif->BulkOutMaxPacketSize = pipe.MaximumPacketSize;
            DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "%dth BULK OUT[%d] MaximumPacketSize = %d\n", i, out,
                     pipe.MaximumPacketSize);
        }
    }
    pHif->NumberOfBulkInPipes = in;
    pHif->NumberOfBulkOutPipes = out;
    TraceBulkOut(pPriv, out, "pHifCfg->BulkOutPipeHandle[%d] = 0x%x\n");
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "pipes before swapping:\n");
    // The two reorderings need two pipes at least; with fewer the handles stay as listed (positions are
    // never taken outside the pipes recorded).
    if (out >= 2) {
        // The first pipe moves to position out - 2, the ones between move down by one; the last stays.
        USBD_PIPE_HANDLE first = pPriv->BulkOutPipeHandle[0];
        // With six pipes listed as A B C D E F, k runs from 0 to 3 and gives B C D E, then A lands
        // at position 4 and F stays at 5: B C D E A F. With two pipes the loop does nothing and A
        // is put back at 0.
        for (UCHAR k = 0; k + 2 < out; ++k) pPriv->BulkOutPipeHandle[k] = pPriv->BulkOutPipeHandle[k + 1];
        pPriv->BulkOutPipeHandle[out - 2] = first;
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "pipes after swapping,\n");
        TraceBulkOut(pPriv, out, "pHifCfg->BulkOutPipeHandle[%d] = 0x%x\n");
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "EP4/EP5 pipes Before swapping:\n");
        // The second step exchanges the two leading positions of the shifted order: B C D E A F
        // becomes C B D E A F, the order the senders index.
        USBD_PIPE_HANDLE h = pPriv->BulkOutPipeHandle[0];
        pPriv->BulkOutPipeHandle[0] = pPriv->BulkOutPipeHandle[1];
        pPriv->BulkOutPipeHandle[1] = h;
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "EP4/EP5 pipes After swapping:\n");
        TraceBulkOut(pPriv, out, "usbDeviceContext->BulkOutPipeHandle[%d] = 0x%x\n");
    }
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "Total %d IN-pipes, %d OUT-pipes\n", in, out);
    return STATUS_SUCCESS;
}

// The failure paths below fall through to one clean-up at the end. The starting
// STATUS_UNSUCCESSFUL is what a missing descriptor, a wrong interface count or a missing list
// returns.
NTSTATUS N5UsbConfigureDevice(PADAPTER pAd) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    PURB pUrb = nullptr;
    PUSBD_INTERFACE_LIST_ENTRY pList = nullptr;
    ULONG listSize = 0;
    ULONG descSize = 0;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "---> N5UsbConfigureDevice\n");
    PUSB_CONFIGURATION_DESCRIPTOR pDesc = N5UsbIOGetConfigDescriptor(pAd, &descSize);
    if (pDesc != nullptr) {
        if (pDesc->bNumInterfaces != 1) {
            DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO, "Device has invalid number of interfaces %d\n",
                     pDesc->bNumInterfaces);
        } else {
            // Must stay the same formula as in N5UsbIOParseConfiguration, which does not hand its
            // size back, because the free below needs the allocated size.
            listSize = pDesc->bNumInterfaces * sizeof(USBD_INTERFACE_LIST_ENTRY) + sizeof(USBD_INTERFACE_LIST_ENTRY);
            pList = N5UsbIOParseConfiguration(pAd, pDesc);
            if (pList != nullptr) {
                status = N5UsbIOSelectConfiguration(pAd, pDesc, pList, &pUrb);
                // pList[0].Interface lies inside pUrb, so the pipes have to be recorded before the
                // clean-up frees it.
                if (status >= 0 && pUrb != nullptr) status = ZPUSB_ConfigurePipes(pAd, pList[0].Interface);
                // The senders address bulk-out positions 0 to 5 and the reads both bulk-in positions: a
                // device with fewer pipes is refused here rather than sent to through an empty handle.
                const HIF_CFG* pHif = pAd->pHifCfg;
                if (status >= 0 && (pHif->NumberOfBulkOutPipes < NUM_OF_BULKOUT_PIPES ||
                                    pHif->NumberOfBulkInPipes < NUM_OF_BULKIN_PIPES)) {
                    DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO, "Device has %d IN-pipes, %d OUT-pipes: too few\n",
                             pHif->NumberOfBulkInPipes, pHif->NumberOfBulkOutPipes);
                    status = STATUS_UNSUCCESSFUL;
                }
            }
        }
    }
    if (pUrb != nullptr) ExFreePool(pUrb);
    if (pList != nullptr) PlatformFreeMemory(pList, listSize);
    if (pDesc != nullptr) PlatformFreeMemory(pDesc, descSize);
    return status;
}

// The order matters: the first call finds the lower device object that the configuration requests
// are sent to. When the second fails, the device descriptor stays allocated for
// N5UsbIOFreeDeviceDescriptor.
NTSTATUS N5UsbInterfaceStart(PADAPTER pAd) {
    NTSTATUS status = N5UsbIOGetDeviceDescriptor(pAd);
    if (status == STATUS_SUCCESS) status = N5UsbConfigureDevice(pAd);
    if (status != STATUS_SUCCESS) DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO, "N5UsbInterfaceStart failed\n");
    return status;
}

void N5UsbIOFreeDeviceDescriptor(PADAPTER pAd) {
    // Allows the call when the start failed before the adapter's blocks existed; a repeated call
    // finds the pointer cleared and does nothing.
    if (pAd == nullptr || pAd->pHifCfg == nullptr || pAd->pHifCfg->pBusPrivate == nullptr) return;
    USB_BUS_PRIVATE* pPriv = N5UsbPrivate(pAd);
    if (pPriv->pUsbDeviceDescriptor != nullptr) {
        PlatformFreeMemory(pPriv->pUsbDeviceDescriptor, sizeof(USB_DEVICE_DESCRIPTOR));
        pPriv->pUsbDeviceDescriptor = nullptr;
    }
}

NTSTATUS N5UsbCopyDeviceDescriptor(PADAPTER pAd, PVOID Buffer, ULONG Length) {
    static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == USB_DEVICE_DESCRIPTOR_LENGTH);
    if (pAd == nullptr || pAd->pHifCfg == nullptr || pAd->pHifCfg->pBusPrivate == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    const USB_BUS_PRIVATE* pPriv = N5UsbPrivate(pAd);
    if (pPriv->pUsbDeviceDescriptor == nullptr) return STATUS_INVALID_DEVICE_STATE;
    // A larger buffer is accepted, but only the descriptor's 18 bytes are written.
    if (Buffer == nullptr || Length < sizeof(USB_DEVICE_DESCRIPTOR)) return STATUS_BUFFER_TOO_SMALL;
    PlatformMoveMemory(Buffer, pPriv->pUsbDeviceDescriptor, sizeof(USB_DEVICE_DESCRIPTOR));
    return STATUS_SUCCESS;
}
