// The I/O manager side of the model: device objects of simulated device stacks and their properties.
#include "platform/wdm/wdm.h"

#include <cstring>
#include <mutex>

#include "platform/wdm/wdm_internal.h"

namespace kxsim::wdm {

// Yields null for a null pointer, a wrong Type and an object built without an extension, so one
// null check in a caller covers all three.
DeviceExt* Ext(PDEVICE_OBJECT d) {
    if (d == nullptr || d->Type != kIoTypeDevice) return nullptr;
    return static_cast<DeviceExt*>(d->DeviceExtension);
}

}  // namespace kxsim::wdm

namespace {

using kxsim::wdm::DeviceExt;
using kxsim::wdm::Ext;

PDEVICE_OBJECT NewDevice(DeviceExt* ext, CHAR stackSize) {
    auto* d = new DEVICE_OBJECT{};
    d->Type = kxsim::wdm::kIoTypeDevice;
    d->Size = sizeof(DEVICE_OBJECT);
    d->DeviceExtension = ext;
    d->StackSize = stackSize;
    return d;
}

}  // namespace

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength) {
    DeviceExt* ext = Ext(DeviceObject);
    if (ext == nullptr || ResultLength == nullptr) return STATUS_INVALID_PARAMETER;
    if (DeviceProperty != DevicePropertyDeviceDescription) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lk(ext->mu);
    // Reads that then fail or only ask for the size count too, so a size probe followed by a fetch
    // uses up two entries of the sequence.
    uint32_t k = ext->reads++;
    if (ext->failStatus != STATUS_SUCCESS) return ext->failStatus;
    if (ext->descriptions.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
    // With two descriptions, reads 0 and 1 get entries 0 and 1, and later reads repeat entry 1.
    // The empty check above keeps size() - 1 from wrapping.
    const std::u16string& text = ext->descriptions[k < ext->descriptions.size() ? k : ext->descriptions.size() - 1];
    // A string property comes back with its terminator; lengths are in bytes.
    ULONG needed = static_cast<ULONG>((text.size() + 1) * sizeof(char16_t));
    *ResultLength = needed;
    // A six-character text needs (6 + 1) * 2 = 14 bytes. A null buffer counts as too short
    // whatever BufferLength says.
    if (BufferLength < needed || PropertyBuffer == nullptr) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(PropertyBuffer, text.c_str(), needed);
    return STATUS_SUCCESS;
}

namespace kxsim {

WdmDeviceStack WdmCreateDeviceStack(std::shared_ptr<UsbBus> bus) {
    auto* ext = new DeviceExt;
    // Must run before the move below, which leaves bus empty.
    if (bus && bus->Device() != nullptr) ext->descriptions.push_back(bus->Device()->Description());
    ext->bus = std::move(bus);
    WdmDeviceStack s;
    s.pdo = NewDevice(ext, 1);
    // Without an extension, property reads on this object return STATUS_INVALID_PARAMETER and
    // WdmDeviceBus returns null.
    s.fdo = NewDevice(nullptr, 2);
    s.pdo->AttachedDevice = s.fdo;
    s.next = s.pdo;
    return s;
}

void WdmDestroyDeviceStack(const WdmDeviceStack& stack) {
    // The extension goes first because Ext reads it out of the device object.
    if (stack.pdo != nullptr) delete Ext(stack.pdo);
    delete stack.pdo;
    delete stack.fdo;
}

PDEVICE_OBJECT WdmCreateDevice(WdmDispatch dispatch, WdmCancel cancel, CHAR stackSize) {
    auto* ext = new DeviceExt;
    ext->dispatch = std::move(dispatch);
    ext->cancel = std::move(cancel);
    return NewDevice(ext, stackSize);
}

void WdmDeleteDevice(PDEVICE_OBJECT device) {
    if (device == nullptr) return;
    delete Ext(device);
    delete device;
}

// The caller gets its own shared reference, so the bus outlives the device object if need be.
std::shared_ptr<UsbBus> WdmDeviceBus(PDEVICE_OBJECT pdo) {
    DeviceExt* ext = Ext(pdo);
    if (ext == nullptr) return nullptr;
    std::lock_guard<std::mutex> lk(ext->mu);
    return ext->bus;
}

// Resetting the counter makes the next read start at the first entry; a failure set by
// WdmFailPropertyReads stays in force.
void WdmSetDescriptionSequence(PDEVICE_OBJECT pdo, std::vector<std::u16string> descriptions) {
    DeviceExt* ext = Ext(pdo);
    if (ext == nullptr) return;
    std::lock_guard<std::mutex> lk(ext->mu);
    ext->descriptions = std::move(descriptions);
    ext->reads = 0;
}

// STATUS_SUCCESS ends the failure. Failed reads still advance the description sequence.
void WdmFailPropertyReads(PDEVICE_OBJECT pdo, NTSTATUS status) {
    DeviceExt* ext = Ext(pdo);
    if (ext == nullptr) return;
    std::lock_guard<std::mutex> lk(ext->mu);
    ext->failStatus = status;
}

uint32_t WdmPropertyReads(PDEVICE_OBJECT pdo) {
    DeviceExt* ext = Ext(pdo);
    if (ext == nullptr) return 0;
    std::lock_guard<std::mutex> lk(ext->mu);
    return ext->reads;
}

}  // namespace kxsim
