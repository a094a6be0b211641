// A transmit path on the simulated kernel, without a test framework (tests and the benchmark): an adapter
// with its USB device, transfer contexts and started bulk-out pipes, the transmit locks and the wake
// events of the threads (for callers that run the senders without the threads), attached to a device
// whose transmit engine parses every bulk-out transfer.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/datapath/tx_unit.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/n6_usb.h"
#include "driver/usb/n6_usb_init.h"
#include "driver/usb/tx_ring.h"
#include "sim/device/tx_device.h"
#include "tests/support/usb_stack.h"

namespace kxtest {

struct TxStack : UsbStack {
    // Starts the kernel with `seed` and the adapter, puts a transmit device of the given speed (with its
    // own emulated chip, its firmware counted as running) on the bus, and starts the transmit side of the USB layer;
    // false on a failure.
    bool StartTx(bool fullSpeed, uint64_t seed);
    // Stops the bulk-out pipes, releases the USB layer and the adapter, and ends the simulation.
    void StopTx();
    // Links port 0 as a station to access point `ap`: the port's broadcast and access-point entries in the
    // MAC table and in the chip's client table (broadcast at WLAN index 0, the access point at 1), no
    // security, no QoS, fragmentation threshold 2346.
    bool LinkStation(const uint8_t ap[6]);
    // Hands `count` transmit units of `units` to the adapter's idle queue.
    void GiveUnits(XCU* units, ULONG count);

    std::shared_ptr<kxdev::TxDevice> device_;
};

}  // namespace kxtest
