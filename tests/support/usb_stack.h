// An adapter record with port 0 (see adapter_stack.h), the framework's driver object as DriverEntry makes
// it, and a device on the adapter's USB bus (no test framework: tests and benchmarks). The driver's own USB
// layer then opens the device.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/usb/hif_cfg.h"
#include "platform/usbbus/usb_bus.h"
#include "tests/support/adapter_stack.h"

namespace kxtest {

struct UsbStack : AdapterStack {
    // Starts the kernel with `seed`, a fresh framework model with its driver object, and makes the adapter;
    // false on a failure.
    bool StartUsb(uint64_t seed);
    // Puts a device on the adapter's USB bus.
    void Attach(std::shared_ptr<kxsim::UsbDeviceModel> device);
    // Undoes the USB layer's initialisation steps, frees the adapter and unloads the framework driver.
    void ReleaseUsb();
    // Drops the bus and ends the simulation.
    void EndUsb();

    DRIVER_OBJECT driverObject_{};
    HIF_CFG* pHif = nullptr;
    std::shared_ptr<kxsim::UsbBus> bus;
};

}  // namespace kxtest
