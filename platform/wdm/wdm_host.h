// Host side of the I/O manager model: the device stack of a USB device (its physical device object,
// which the bus owns, and the functional device object above it) and its properties; a test's own lower
// device; the packet ownership checker.
#pragma once

#include <functional>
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

// Makes the device objects of a device on a bus; the description property starts as the model's. Packets
// sent to the pdo reach the model of the USB stack: internal USB requests (request blocks for descriptors,
// select-configuration, vendor and bulk transfers, pipe abort and reset; the port status) on the bus.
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

// The endpoint address behind a pipe handle the USB stack model gave out (0 for anything else).
uint8_t WdmPipeEndpoint(PDEVICE_OBJECT pdo, USBD_PIPE_HANDLE handle);

// ---- a test's own lower driver ----
// The dispatch of a packet sent to the device (its current stack location holds the request): return
// STATUS_PENDING and end it later with WdmCompleteIrp, or end it at once (WdmCompleteIrp, then its status).
using WdmDispatch = std::function<NTSTATUS(PDEVICE_OBJECT device, PIRP irp)>;
// IoCancelIrp on a packet the device holds (called at DISPATCH_LEVEL); may end it at once or later.
using WdmCancel = std::function<void(PIRP irp)>;
PDEVICE_OBJECT WdmCreateDevice(WdmDispatch dispatch, WdmCancel cancel, CHAR stackSize = 1);
void WdmDeleteDevice(PDEVICE_OBJECT device);
// The lower driver ends a packet it holds (IoCompleteRequest from below): the completion routines run
// upwards from its location, in the caller's context.
void WdmCompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);

// ---- the packet ownership checker ----
// Every packet is owned by one side at a time: the driver (allocated, built, or handed back by its
// completion routine's STATUS_MORE_PROCESSING_REQUIRED), the lower driver (sent), or nobody (freed; a
// built packet is freed by the I/O manager when its completion reaches the top). A driver that completes
// a packet it owns without having had it handed back, completes or frees one twice or while the lower
// driver holds it, or sends one it does not own, is a violation.
std::vector<std::string> WdmIrpViolations();
// Packets not freed, one line each (a packet leaked at unload).
std::vector<std::string> WdmIrpLeaks();
// Forgets every packet (freeing what is left) and every violation; for a test's start and end.
void WdmIrpCheckReset();
// A freed packet stays allocated, its misuse seen, while it is among the last kWdmFreedIrpsKept freed; older
// ones go, so that a long run's memory does not grow with its packets. WdmIrpRecords counts the packets
// the checker holds (in use or kept after their free).
constexpr size_t kWdmFreedIrpsKept = 4096;
size_t WdmIrpRecords();

}  // namespace kxsim
