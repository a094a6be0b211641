// The virtual USB bus: carries every transfer between the platform's USB stack (the framework model) and
// a device model (plain C++ behind UsbDeviceModel). Host-side header: the driver never sees it.
//
// A transfer is submitted by the platform, handed to the device model at once (the model runs in the
// submitter's context and must not block), and ends exactly once: when the model completes it, when the
// platform cancels it, or when the device is pulled. Endings are delivered asynchronously through
// kxsim::ScheduleAfter, so the platform's completion runs at DISPATCH_LEVEL as on the real system.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/kx_types.h"

namespace kxsim {

enum class UsbSpeed { Full, High };

struct UsbSetup {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

// One transfer as the device model sees it. `buffer` stays valid while the transfer is live (until it
// ends); endpoint 0 is the default control pipe, bit 7 of the endpoint address is the IN direction.
struct UsbTransfer {
    uint64_t id = 0;
    uint8_t endpoint = 0;
    bool in = false;
    UsbSetup setup;  // control transfers only
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
};

class UsbBus;

// What a device model implements. Every call comes from the platform at the caller's IRQL; none may block.
class UsbDeviceModel {
  public:
    virtual ~UsbDeviceModel() = default;
    virtual UsbSpeed Speed() const = 0;
    // Raw descriptors as the device returns them to GET_DESCRIPTOR.
    virtual std::vector<uint8_t> DeviceDescriptor() const = 0;
    virtual std::vector<uint8_t> ConfigurationDescriptor() const = 0;
    // The device-description property the bus reports for the device (UTF-16, without terminator).
    virtual std::u16string Description() const = 0;
    // The bus the model sits on (nullptr when detached). Models complete transfers through it.
    virtual void Attached(UsbBus* bus) = 0;
    // A new transfer. Answer it with bus->Complete (now or later) or hold it; never block.
    virtual void Submit(const UsbTransfer& t) = 0;
    // The transfer ended without the device (cancelled, abandoned, device pulled): forget it.
    virtual void Ended(uint64_t id) = 0;
    virtual void SetConfiguration(uint8_t value) = 0;
    virtual void PipeReset(uint8_t endpoint) = 0;
    virtual void PortCycled() = 0;
    // The device was pulled from its port: unpowered, it does nothing more (a radio leaves the air).
    virtual void Unplugged() {}
};

class UsbBus {
  public:
    // The status a transfer ends with, and the bytes moved.
    using Done = std::function<void(NTSTATUS status, uint32_t actual)>;

    static std::shared_ptr<UsbBus> Create(std::shared_ptr<UsbDeviceModel> device);
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    UsbDeviceModel* Device() const;

    // ---- platform side ----
    // Starts a transfer; `done` runs once, at DISPATCH_LEVEL, from a scheduled callback. On a pulled
    // device the transfer ends at once with STATUS_NO_SUCH_DEVICE.
    uint64_t Submit(uint8_t endpoint, bool in, const UsbSetup* setup, uint8_t* buffer, uint32_t length, Done done);
    // Ends a live transfer with STATUS_CANCELLED (asynchronously); false when it already ended.
    bool Cancel(uint64_t id);
    // Forgets a live transfer without running its `done` (its owner is going away).
    void Abandon(uint64_t id);
    bool Live(uint64_t id) const;
    size_t LiveCount() const;

    // ---- device side ----
    // Ends a live transfer with the status and byte count, after `delay100ns` of virtual time. Nothing
    // happens if it has ended meanwhile (a cancel wins over a later completion).
    void Complete(uint64_t id, NTSTATUS status, uint32_t actual, uint64_t delay100ns = 0);

    // ---- host side ----
    // The device is pulled: every live transfer ends with STATUS_NO_SUCH_DEVICE, later ones fail at once.
    void Unplug();
    bool Removed() const;

    struct Stats {
        uint64_t submitted = 0;
        uint64_t completedByDevice = 0;
        uint64_t cancelled = 0;
        // Bulk-out transfers (host to device on a bulk pipe): answered by the device, and cancelled.
        uint64_t bulkOutByDevice = 0;
        uint64_t bulkOutCancelled = 0;
        uint32_t controlLive = 0;
        uint32_t maxControlLive = 0;  // most control transfers live at once
    };
    Stats GetStats() const;

  private:
    explicit UsbBus(std::shared_ptr<UsbDeviceModel> device);
    struct Impl;
    std::shared_ptr<Impl> impl_;
    std::weak_ptr<UsbBus> self_;
};

}  // namespace kxsim
