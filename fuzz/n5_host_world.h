// The adapter the ostrel fuzz targets run against: ostrel's NDIS 5.1 entry linked in, an adapter the host
// initialised over the emulated chip through the NDIS 5.1 handlers, brought up once and kept for the whole
// run, and the NDIS 5.1 operating system's side of host/ndis5_os. At the end of the run the halt must give
// every pool block back; the target traps otherwise.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "driver/frame/adapter.h"
#include "driver/ndis5/n5_miniport.h"
#include "host/host.h"
#include "host/ndis5_os.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis51_host.h"
#include "platform/trace/trace_host.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/firmware.h"

namespace kxfuzz {

struct N5World {
    kxhost::Host* host = nullptr;
    kxhost::Ndis51Os* os = nullptr;
};

inline N5World& TheN5World();

// At the end of the run: the halt, which must give every pool block back, the unload, and the host's end
// (which frees the packets the simulated I/O manager keeps for its checks).
inline void N5HaltAtExit() {
    N5World& w = TheN5World();
    delete w.os;
    w.os = nullptr;
    w.host->HaltAdapter();
    w.host->Unload();
    const kxhost::HaltReport r = w.host->Report();
    if (r.driverAllocs != r.driverFrees || r.poolOutstanding != 0) {
        std::fprintf(stderr, "the halt left %llu pool blocks\n", static_cast<unsigned long long>(r.poolOutstanding));
        __builtin_trap();
    }
    delete w.host;
    w.host = nullptr;
}

inline N5World& TheN5World() {
    static N5World* world = [] {
        auto* w = new N5World();
        w->host = new kxhost::Host(1);
        kxsim::TraceSetKeepLevel(0);
        w->host->UseEntry(&DriverEntry);
        if (w->host->CallDriverEntry() != STATUS_SUCCESS || !w->host->Ndis51() ||
            w->host->InitializeAdapter() != NDIS_STATUS_SUCCESS)
            __builtin_trap();
        w->os = new kxhost::Ndis51Os(*w->host);
        std::atexit(N5HaltAtExit);
        return w;
    }();
    return *world;
}

inline kxhost::Host* N5Host() { return TheN5World().host; }

inline PADAPTER N5Adapter() { return static_cast<PADAPTER>(N5Host()->AdapterContext()); }

inline kxhost::Ndis51Os& N5Os() { return *TheN5World().os; }

// What an input leaves in the logs of the chip, the firmware and NDIS: emptied at its end, so that the
// allocations an input made are freed within it.
inline void N5ForgetHistory() {
    if (auto chip = N5Host()->Chip()) chip->ClearControlLog();
    if (auto fw = N5Host()->Firmware()) fw->ClearLog();
    kxsim::Ndis51HostForgetIndications(N5Host()->AdapterHandle());
}

inline void N5CheckNoBugs() {
    if (!kxsim::Bugs().empty()) {
        for (const std::string& b : kxsim::Bugs()) std::fprintf(stderr, "simulated kernel: %s\n", b.c_str());
        __builtin_trap();
    }
}

}  // namespace kxfuzz
