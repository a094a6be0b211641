// The adapter the host-driven fuzz targets run against: the driver's NDIS 6 entry, an adapter the host
// initialised over the emulated chip, brought up once and kept for the whole run.
#pragma once

#include <cstdio>

#include "driver/frame/adapter_flags.h"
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

// Halts the adapter, which must give every pool block the driver took back; traps (naming the target) when it
// does not.
inline void HaltAndCheck(const char* target) {
    kxhost::Host* h = FuzzHost();
    h->HaltAdapter();
    const kxhost::HaltReport r = h->Report();
    if (r.driverAllocs != r.driverFrees || r.poolOutstanding != 0) {
        std::fprintf(stderr, "%s: the halt left %llu pool blocks (allocs %llu, frees %llu)\n", target,
                     static_cast<unsigned long long>(r.poolOutstanding),
                     static_cast<unsigned long long>(r.driverAllocs), static_cast<unsigned long long>(r.driverFrees));
        for (const auto& t : r.leakedTags)
            std::fprintf(stderr, "  tag %08x: %llu bytes\n", t.tag,
                         static_cast<unsigned long long>(t.bytesOutstanding));
        __builtin_trap();
    }
}

// An input that took the device away (the utility's unplug request, a removal status from the bus) leaves an
// adapter that no later request reaches: it is halted (checked as at the end of the run) and a fresh one is
// brought up over a new emulated chip, so that the next input meets a working adapter whatever came before.
inline void ReplaceGoneAdapter(const char* target) {
    kxhost::Host* h = FuzzHost();
    const auto* pAd = static_cast<const ADAPTER*>(h->AdapterContext());
    if (pAd != nullptr && !KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_SURPRISE_REMOVED)) return;
    HaltAndCheck(target);
    ForgetChipHistory();
    if (h->InitializeAdapter() != NDIS_STATUS_SUCCESS) __builtin_trap();
}

}  // namespace kxfuzz
