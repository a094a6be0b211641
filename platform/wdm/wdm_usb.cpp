// The USB stack model below a WDM driver: the internal USB requests a packet carries to the physical
// device object of a device on the virtual bus (request blocks for descriptors, select-configuration,
// vendor and bulk transfers, pipe abort and reset; the hub port's status), and the USBD.SYS helpers.
#include <algorithm>
#include <cstring>

#include "platform/kernel/sim_kernel.h"
#include "platform/wdm/wdm_internal.h"

namespace kxsim::wdm {

namespace {

// STATUS_CANCELLED and STATUS_NO_SUCH_DEVICE keep a meaning of their own; any other failure
// reaches the driver as a stall.
USBD_STATUS UsbdStatusOf(NTSTATUS st) {
    if (NT_SUCCESS(st)) return USBD_STATUS_SUCCESS;
    if (st == STATUS_CANCELLED) return USBD_STATUS_CANCELED;
    if (st == STATUS_NO_SUCH_DEVICE) return USBD_STATUS_DEVICE_GONE;
    return USBD_STATUS_STALL_PID;
}

// Ends the packet later, at DISPATCH_LEVEL, as the host controller's completion would.
NTSTATUS EndLater(PIRP irp, NTSTATUS status) {
    // Callers fill the block's status and outputs first, because the completion routine may read
    // or free the block. The dispatch returns STATUS_PENDING even for a failure, which arrives
    // with the completion.
    ScheduleAfter(0, [irp, status] { WdmCompleteIrp(irp, status); });
    return STATUS_PENDING;
}

// The pipe behind a handle of this device, or nullptr.
PipeRec* PipeOf(DeviceExt* ext, USBD_PIPE_HANDLE h) {
    // The caller holds ext->mu. The handle is only compared with addresses, never read, so a
    // foreign value yields nullptr.
    for (PipeRec& p : ext->pipes)
        if (&p == h) return &p;
    return nullptr;
}

// Fills the interface informations of a select-configuration block from the configuration it names and
// opens their pipes; false when an interface is not in the configuration or has more endpoints than room.
bool SelectConfiguration(DeviceExt* ext, URB* urb) {
    URB_SELECT_CONFIGURATION& sel = urb->UrbSelectConfiguration;
    auto* cfg = sel.ConfigurationDescriptor;
    if (cfg == nullptr) return true;  // deconfigure
    const UCHAR* base = reinterpret_cast<const UCHAR*>(cfg);
    const size_t total = cfg->wTotalLength;
    auto* info = &sel.Interface;
    const UCHAR* end = reinterpret_cast<const UCHAR*>(urb) + urb->UrbHeader.Length;
    std::lock_guard<std::mutex> lk(ext->mu);
    // The earlier pipes go even if the new selection then fails.
    ext->pipes.clear();
    // An information must lie in the block at least up to its pipe array. A Length below that ends
    // the walk, so a zeroed tail stops it instead of repeating the same step for ever.
    while (reinterpret_cast<const UCHAR*>(info) + offsetof(USBD_INTERFACE_INFORMATION, Pipes) <= end &&
           info->Length >= offsetof(USBD_INTERFACE_INFORMATION, Pipes)) {
        // Find the interface descriptor, then its endpoints.
        size_t off = 0;
        const USB_INTERFACE_DESCRIPTOR* id = nullptr;
        // Both length checks matter: a length of 0 would hold the walk in place, and one past
        // total would read outside the configuration. For a 32-byte configuration with one
        // interface and two endpoints, off goes from 0 to 9, matches there, and leaves at 18.
        while (off + 2 <= total && base[off] >= 2 && off + base[off] <= total) {
            if (base[off + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && base[off] >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
                auto* cand = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(base + off);
                if (cand->bInterfaceNumber == info->InterfaceNumber &&
                    cand->bAlternateSetting == info->AlternateSetting) {
                    id = cand;
                    // Stepping past the match is needed, as the endpoint loop below stops at an
                    // interface descriptor and would otherwise end at once.
                    off += base[off];
                    break;
                }
            }
            off += base[off];
        }
        if (id == nullptr) return false;
        const ULONG room = (info->Length - offsetof(USBD_INTERFACE_INFORMATION, Pipes)) / sizeof(USBD_PIPE_INFORMATION);
        if (id->bNumEndpoints > room) return false;
        info->Class = id->bInterfaceClass;
        info->SubClass = id->bInterfaceSubClass;
        info->Protocol = id->bInterfaceProtocol;
        info->InterfaceHandle = info;
        info->NumberOfPipes = 0;
        // The next interface descriptor ends the search, so an interface followed by fewer
        // endpoints than it announces yields fewer pipes; other descriptor types are stepped over.
        // In the 32-byte example the endpoints lie at 18 and 25.
        while (info->NumberOfPipes < id->bNumEndpoints && off + 2 <= total && base[off] >= 2 &&
               off + base[off] <= total && base[off + 1] != USB_INTERFACE_DESCRIPTOR_TYPE) {
            if (base[off + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && base[off] >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
                auto* ep = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(base + off);
                PipeRec rec;
                rec.endpoint = ep->bEndpointAddress;
                rec.maxPacket = ep->wMaxPacketSize;
                rec.type = static_cast<USBD_PIPE_TYPE>(ep->bmAttributes & USB_ENDPOINT_TYPE_MASK);
                // A deque does not move its elements on push_back, so the addresses already given
                // out as handles stay good while more pipes are added.
                ext->pipes.push_back(rec);
                USBD_PIPE_INFORMATION& p = info->Pipes[info->NumberOfPipes++];
                p.MaximumPacketSize = rec.maxPacket;
                p.EndpointAddress = rec.endpoint;
                p.Interval = ep->bInterval;
                p.PipeType = rec.type;
                p.PipeHandle = &ext->pipes.back();
            }
            off += base[off];
        }
        info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(reinterpret_cast<UCHAR*>(info) + info->Length);
    }
    sel.ConfigurationHandle = cfg;
    return true;
}

// Puts a transfer on the bus for the packet; its end writes the bytes moved into *pLength, the USBD status
// into the block and completes the packet. The entry goes in before the submission (the bus may end the
// transfer before Submit returns), so that a cancel or an abort finds it.
NTSTATUS OnBus(DeviceExt* ext, PIRP irp, URB* urb, PipeRec* pipe, uint8_t endpoint, bool in, const UsbSetup* setup,
               PVOID buffer, ULONG* pLength) {
    {
        // The lock ends before Submit, since the end of the transfer may run inside it and takes
        // the same lock. The id 0 means not known yet; cancel and abort skip such an entry.
        std::lock_guard<std::mutex> lk(ext->mu);
        ext->live[irp] = DeviceExt::Live{0, pipe};
    }
    const uint64_t id = ext->bus->Submit(endpoint, in, setup, static_cast<uint8_t*>(buffer), *pLength,
                                         [ext, irp, urb, pLength](NTSTATUS st, uint32_t actual) {
                                             {
                                                 // The lock must be released before the completion,
                                                 // whose routine may send another packet to this
                                                 // device and so take ext->mu again.
                                                 std::lock_guard<std::mutex> lk(ext->mu);
                                                 ext->live.erase(irp);
                                             }
                                             *pLength = actual;
                                             // Length and status are in the block before the
                                             // packet completes, since the driver may free the
                                             // block from then on. pLength held the requested size
                                             // until here: 512 asked and 64 moved leaves 64.
                                             urb->UrbHeader.Status = UsbdStatusOf(st);
                                             WdmCompleteIrp(irp, st);
                                         });
    std::lock_guard<std::mutex> lk(ext->mu);
    // A transfer that ended inside Submit has already taken its entry out; looking it up instead
    // of assigning keeps it from coming back as a stale one.
    auto it = ext->live.find(irp);
    if (it != ext->live.end()) it->second.id = id;
    return STATUS_PENDING;
}

// Each path returns STATUS_PENDING: requests answered here go through EndLater, vendor and bulk
// transfers through OnBus. Those two do not look at gone but leave a removed device to the bus.
NTSTATUS SubmitUrb(DeviceExt* ext, PIRP irp, URB* urb) {
    UsbBus* bus = ext->bus.get();
    const bool gone = bus->Removed();
    switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
            auto& r = urb->UrbControlDescriptorRequest;
            if (gone) {
                urb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
                return EndLater(irp, STATUS_NO_SUCH_DEVICE);
            }
            std::vector<uint8_t> bytes;
            if (r.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE) bytes = bus->Device()->DeviceDescriptor();
            if (r.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE) bytes = bus->Device()->ConfigurationDescriptor();
            if (bytes.empty()) {
                urb->UrbHeader.Status = USBD_STATUS_STALL_PID;
                return EndLater(irp, STATUS_UNSUCCESSFUL);
            }
            // A short buffer gets the front part and its size back: a 9-byte read of a 32-byte
            // configuration returns 9 bytes, whose wTotalLength tells the driver to ask for 32.
            const ULONG n = std::min<ULONG>(r.TransferBufferLength, static_cast<ULONG>(bytes.size()));
            if (n > 0 && r.TransferBuffer != nullptr) std::memcpy(r.TransferBuffer, bytes.data(), n);
            r.TransferBufferLength = n;
            urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
            return EndLater(irp, STATUS_SUCCESS);
        }
        case URB_FUNCTION_SELECT_CONFIGURATION: {
            if (gone) {
                urb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
                return EndLater(irp, STATUS_NO_SUCH_DEVICE);
            }
            if (!SelectConfiguration(ext, urb)) {
                urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
                return EndLater(irp, STATUS_INVALID_PARAMETER);
            }
            auto* cfg = urb->UrbSelectConfiguration.ConfigurationDescriptor;
            bus->Device()->SetConfiguration(cfg != nullptr ? cfg->bConfigurationValue : 0);
            urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
            return EndLater(irp, STATUS_SUCCESS);
        }
        case URB_FUNCTION_VENDOR_DEVICE: {
            auto& r = urb->UrbControlVendorClassRequest;
            const bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
            UsbSetup setup;
            // The direction bit comes from the transfer flags alone: 0x40 with the IN flag becomes
            // 0xC0, and 0xC0 without it becomes 0x40.
            setup.bmRequestType = static_cast<uint8_t>((r.RequestTypeReservedBits & 0x7F) | (in ? 0x80 : 0));
            setup.bRequest = r.Request;
            setup.wValue = r.Value;
            setup.wIndex = r.Index;
            setup.wLength = static_cast<uint16_t>(r.TransferBufferLength);
            // The null pipe keeps control transfers out of a pipe abort, while a cancel still
            // finds them by packet.
            return OnBus(ext, irp, urb, nullptr, 0, in, &setup, r.TransferBuffer, &r.TransferBufferLength);
        }
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
            auto& r = urb->UrbBulkOrInterruptTransfer;
            PipeRec* pipe;
            {
                std::lock_guard<std::mutex> lk(ext->mu);
                pipe = PipeOf(ext, r.PipeHandle);
            }
            if (pipe == nullptr) {
                urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
                return EndLater(irp, STATUS_INVALID_PARAMETER);
            }
            // The endpoint address decides the direction, not the block's transfer flags: 0x81
            // moves data in, 0x02 out.
            const bool in = (pipe->endpoint & USB_ENDPOINT_DIRECTION_MASK) != 0;
            return OnBus(ext, irp, urb, pipe, pipe->endpoint, in, nullptr, r.TransferBuffer, &r.TransferBufferLength);
        }
        case URB_FUNCTION_ABORT_PIPE: {
            // The ids are collected under the lock and cancelled after it, because a transfer that
            // ends during the cancel takes ext->mu and erases its entry from the map being walked.
            std::vector<uint64_t> ids;
            {
                std::lock_guard<std::mutex> lk(ext->mu);
                PipeRec* pipe = PipeOf(ext, urb->UrbPipeRequest.PipeHandle);
                if (pipe == nullptr) {
                    urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
                    return EndLater(irp, STATUS_INVALID_PARAMETER);
                }
                for (auto& [p, l] : ext->live)
                    if (l.pipe == pipe && l.id != 0) ids.push_back(l.id);
            }
            for (uint64_t id : ids) bus->Cancel(id);
            urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
            return EndLater(irp, gone ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS);
        }
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
            PipeRec* pipe;
            {
                std::lock_guard<std::mutex> lk(ext->mu);
                pipe = PipeOf(ext, urb->UrbPipeRequest.PipeHandle);
            }
            // Removal wins over an unknown handle, so the driver sees the device as gone in either
            // case.
            if (pipe == nullptr || gone) {
                urb->UrbHeader.Status = gone ? USBD_STATUS_DEVICE_GONE : USBD_STATUS_INVALID_PARAMETER;
                return EndLater(irp, gone ? STATUS_NO_SUCH_DEVICE : STATUS_INVALID_PARAMETER);
            }
            bus->Device()->PipeReset(pipe->endpoint);
            urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
            return EndLater(irp, STATUS_SUCCESS);
        }
        default:
            urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
            return EndLater(irp, STATUS_INVALID_PARAMETER);
    }
}

}  // namespace

NTSTATUS UsbDispatch(PDEVICE_OBJECT, DeviceExt* ext, PIRP irp) {
    PIO_STACK_LOCATION loc = IoGetCurrentIrpStackLocation(irp);
    if (loc->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL) return EndLater(irp, STATUS_INVALID_DEVICE_REQUEST);
    switch (loc->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_INTERNAL_USB_SUBMIT_URB: {
            auto* urb = static_cast<URB*>(loc->Parameters.Others.Argument1);
            if (urb == nullptr) return EndLater(irp, STATUS_INVALID_PARAMETER);
            return SubmitUrb(ext, irp, urb);
        }
        case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
            auto* status = static_cast<ULONG*>(loc->Parameters.Others.Argument1);
            // A removed device is reported as a port status of 0 while the request itself
            // succeeds, so the caller must look at the value and not just at the packet's status.
            if (status != nullptr) *status = ext->bus->Removed() ? 0 : (USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
            return EndLater(irp, STATUS_SUCCESS);
        }
        default:
            return EndLater(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

void UsbCancel(DeviceExt* ext, PIRP irp) {
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lk(ext->mu);
        auto it = ext->live.find(irp);
        // A packet already on its way through EndLater has no entry; it is left alone and ends
        // with its own status.
        if (it == ext->live.end()) return;
        id = it->second.id;
    }
    if (id != 0) ext->bus->Cancel(id);
}

}  // namespace kxsim::wdm

uint8_t kxsim::WdmPipeEndpoint(PDEVICE_OBJECT pdo, USBD_PIPE_HANDLE handle) {
    wdm::DeviceExt* ext = wdm::Ext(pdo);
    if (ext == nullptr) return 0;
    std::lock_guard<std::mutex> lk(ext->mu);
    wdm::PipeRec* p = wdm::PipeOf(ext, handle);
    return p != nullptr ? p->endpoint : 0;
}

USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor,
                                                              PVOID StartPosition, LONG InterfaceNumber,
                                                              LONG AlternateSetting, LONG InterfaceClass,
                                                              LONG InterfaceSubClass, LONG InterfaceProtocol) {
    if (ConfigurationDescriptor == nullptr) return nullptr;
    auto* base = reinterpret_cast<UCHAR*>(ConfigurationDescriptor);
    const size_t total = ConfigurationDescriptor->wTotalLength;
    // StartPosition must point into the same configuration, and the descriptor there is itself
    // examined: to find the next match, the caller passes the address after the last one.
    size_t off = StartPosition != nullptr ? static_cast<size_t>(static_cast<UCHAR*>(StartPosition) - base) : 0;
    while (off + 2 <= total && base[off] >= 2 && off + base[off] <= total) {
        if (base[off + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && base[off] >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            auto* id = reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(base + off);
            // A criterion of -1 matches any value, so number 0 with the rest -1 returns the first
            // alternate setting listed for interface 0.
            if ((InterfaceNumber == -1 || id->bInterfaceNumber == InterfaceNumber) &&
                (AlternateSetting == -1 || id->bAlternateSetting == AlternateSetting) &&
                (InterfaceClass == -1 || id->bInterfaceClass == InterfaceClass) &&
                (InterfaceSubClass == -1 || id->bInterfaceSubClass == InterfaceSubClass) &&
                (InterfaceProtocol == -1 || id->bInterfaceProtocol == InterfaceProtocol))
                return id;
        }
        off += base[off];
    }
    return nullptr;
}

PURB USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
    if (ConfigurationDescriptor == nullptr || InterfaceList == nullptr) return nullptr;
    size_t size = offsetof(URB_SELECT_CONFIGURATION, Interface);
    ULONG count = 0;
    // The list ends at an entry with a null InterfaceDescriptor. This pass only adds up sizes and
    // must use the same formula as the filling pass below, or the informations would run past the
    // allocation.
    for (auto* e = InterfaceList; e->InterfaceDescriptor != nullptr; ++e, ++count) {
        const ULONG pipes = e->InterfaceDescriptor->bNumEndpoints;
        // An interface without endpoints still gets room for one pipe entry.
        size += offsetof(USBD_INTERFACE_INFORMATION, Pipes) + (pipes > 0 ? pipes : 1) * sizeof(USBD_PIPE_INFORMATION);
    }
    if (count == 0) return nullptr;
    size = std::max(size, sizeof(URB_SELECT_CONFIGURATION));
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, size, 0x44425355 /* "USBD" */));
    if (urb == nullptr) return nullptr;
    std::memset(urb, 0, size);
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    // Held by pointer, so the descriptor must outlive the request.
    urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;
    auto* info = &urb->UrbSelectConfiguration.Interface;
    for (auto* e = InterfaceList; e->InterfaceDescriptor != nullptr; ++e) {
        const ULONG pipes = e->InterfaceDescriptor->bNumEndpoints;
        info->Length = static_cast<USHORT>(offsetof(USBD_INTERFACE_INFORMATION, Pipes) +
                                           (pipes > 0 ? pipes : 1) * sizeof(USBD_PIPE_INFORMATION));
        info->InterfaceNumber = e->InterfaceDescriptor->bInterfaceNumber;
        info->AlternateSetting = e->InterfaceDescriptor->bAlternateSetting;
        info->NumberOfPipes = pipes;
        // SelectConfiguration does not write this field, so the value set here, or changed by the
        // caller before sending, remains.
        for (ULONG i = 0; i < pipes; ++i) info->Pipes[i].MaximumTransferSize = 0x10000;
        // Through this pointer the caller finds the pipe handles once the request completes; it
        // points into the block and dies with it.
        e->Interface = info;
        info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(reinterpret_cast<UCHAR*>(info) + info->Length);
    }
    return urb;
}
