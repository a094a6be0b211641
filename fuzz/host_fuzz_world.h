// The adapter the host-driven fuzz targets run against: the driver's NDIS 6 entry, an adapter the host
// initialised over the emulated chip, brought up once and kept for the whole run.
#pragma once

#include "driver/frame/n6_driver.h"
#include "host/host.h"
#include "platform/trace/trace_host.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/firmware.h"

namespace kxfuzz {

inline kxhost::Host* FuzzHost() {
    static kxhost::Host* host = [] {
        auto* h = new kxhost::Host(1);
        kxsim::TraceSetKeepLevel(0);
        h->UseEntry(&DriverEntry);
        if (h->CallDriverEntry() != STATUS_SUCCESS || h->InitializeAdapter() != NDIS_STATUS_SUCCESS) __builtin_trap();
        return h;
    }();
    return host;
}

// The chip's log of control transfers and the firmware's log of packets grow with every register access and
// command: emptied around each input (at its end too, so that what an input allocated is freed within it and
// libFuzzer's leak check, which an input left with more allocations than frees sets off, stays quiet).
inline void ForgetChipHistory() {
    if (auto chip = FuzzHost()->Chip()) chip->ClearControlLog();
    if (auto fw = FuzzHost()->Firmware()) fw->ClearLog();
}

}  // namespace kxfuzz
