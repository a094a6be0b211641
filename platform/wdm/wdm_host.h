// Host side of the I/O manager model: the device stack of a USB device (its physical device object,
// which the bus owns, and the functional device object above it) and its properties.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/usbbus/usb_bus.h"
#include "platform/wdm/wdm.h"

namespace kxsim {

struct WdmDeviceStack {
    PDEVICE_OBJECT pdo = nullptr;   // the bus's device object
    PDEVICE_OBJECT fdo = nullptr;   // NDIS's device object for the adapter
    PDEVICE_OBJECT next = nullptr;  // the object below the fdo (the pdo here)
};

// Makes the device objects of a device on a bus; the description property starts as the model's.
WdmDeviceStack WdmCreateDeviceStack(std::shared_ptr<UsbBus> bus);
void WdmDestroyDeviceStack(const WdmDeviceStack& stack);

// The bus behind a physical device object (nullptr for any other object).
std::shared_ptr<UsbBus> WdmDeviceBus(PDEVICE_OBJECT pdo);

// The description the k-th read of the property sees (k = 0, 1, ...); the last entry repeats.
void WdmSetDescriptionSequence(PDEVICE_OBJECT pdo, std::vector<std::u16string> descriptions);
// Every property read fails with this status (STATUS_SUCCESS: no fault).
void WdmFailPropertyReads(PDEVICE_OBJECT pdo, NTSTATUS status);
// Property reads made so far.
uint32_t WdmPropertyReads(PDEVICE_OBJECT pdo);

}  // namespace kxsim
