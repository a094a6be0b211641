// One adapter's whole life for the fuzz targets that feed the driver through the operating system's side: a
// fresh host (its own kernel) with the driver linked in, DriverEntry, the initialize handler over the emulated
// chip, a look at the adapter while it runs, halt and unload. Whatever the input, the run must end with every
// pool block given back and no bug the simulated kernel caught; the target traps otherwise.
#pragma once

#include <functional>

#include "driver/frame/adapter.h"
#include "driver/frame/n6_driver.h"
#include "host/host.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace_host.h"

namespace kxfuzz {

// `prepare` sets the host up before DriverEntry (registry, firmware, chip); `look` sees the host after the
// initialize handler and, when it succeeded, the adapter after `span` of virtual time (else nullptr).
// Returns the initialize handler's status.
inline NDIS_STATUS BringUpOnce(const std::function<void(kxhost::Host&)>& prepare,
                               const std::function<void(kxhost::Host&, PADAPTER)>& look, uint64_t span) {
    NDIS_STATUS init = NDIS_STATUS_FAILURE;
    {
        kxhost::Host host(1);
        kxsim::TraceSetKeepLevel(0);
        host.UseEntry(&DriverEntry);
        prepare(host);
        if (host.CallDriverEntry() != STATUS_SUCCESS) __builtin_trap();
        init = host.InitializeAdapter();
        if (init == NDIS_STATUS_SUCCESS) {
            host.Run(span);
            look(host, static_cast<PADAPTER>(host.AdapterContext()));
            host.HaltAdapter();
        } else {
            look(host, nullptr);
        }
        host.Unload();
        const kxhost::HaltReport report = host.Report();
        if (report.driverAllocs != report.driverFrees || report.poolOutstanding != 0) __builtin_trap();
        if (!kxsim::Bugs().empty()) __builtin_trap();
    }
    return init;
}

}  // namespace kxfuzz
