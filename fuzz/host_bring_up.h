// The adapter of the fuzz targets that feed the driver's initialisation through the operating system's side
// (registry file, firmware file, efuse): the host of host_fuzz_world.h, the driver linked in, brought up
// once per process over the emulated chip (DriverEntry, the initialize handler). Each input then goes
// through the very routine of the initialize handler that reads it, on that live adapter (the registry read,
// the firmware download, the efuse read), so that an input costs a routine, not an adapter's whole life.
// After every input the simulated kernel must have caught no bug; at the end of the run the halt must give
// every pool block back (a leak an input caused shows there). The target traps otherwise.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "driver/frame/adapter.h"
#include "fuzz/host_fuzz_world.h"
#include "host/host.h"
#include "platform/kernel/sim_kernel.h"

namespace kxfuzz {

inline void HaltAndUnloadAtExit() {
    kxhost::Host* h = FuzzHost();
    h->HaltAdapter();
    h->Unload();
    const kxhost::HaltReport r = h->Report();
    if (r.driverAllocs != r.driverFrees || r.poolOutstanding != 0) {
        std::fprintf(stderr, "the halt left %llu pool blocks\n", static_cast<unsigned long long>(r.poolOutstanding));
        __builtin_trap();
    }
    if (!kxsim::Bugs().empty()) __builtin_trap();
}

// The live adapter; the first call brings it up and registers the halt's check for the end of the run.
inline PADAPTER LiveAdapter() {
    static PADAPTER pAd = [] {
        PADAPTER a = static_cast<PADAPTER>(FuzzHost()->AdapterContext());
        if (a == nullptr) __builtin_trap();
        std::atexit(HaltAndUnloadAtExit);
        return a;
    }();
    return pAd;
}

// After an input: no bug the simulated kernel caught.
inline void CheckNoBugs() {
    if (!kxsim::Bugs().empty()) {
        for (const std::string& b : kxsim::Bugs()) std::fprintf(stderr, "simulated kernel: %s\n", b.c_str());
        __builtin_trap();
    }
}

}  // namespace kxfuzz
