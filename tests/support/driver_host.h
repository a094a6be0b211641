// The driver on the host as the operating system runs it (no test framework: tests and benchmarks): the
// host loads the driver (the pennoc module file, or the entry linked into the program), calls DriverEntry
// and initializes an adapter over the emulated chip; at the end it halts the adapter, unloads the driver
// and reports what was left behind.
#pragma once

#include <cstdint>
#include <string>

#include "driver/frame/adapter.h"
#include "host/host.h"

namespace kxtest {

class DriverHost : public kxhost::Host {
  public:
    // The driver module file (pennoc), loaded as the kernel loads a driver.
    explicit DriverHost(uint64_t seed);
    // The driver's entry linked into the program.
    DriverHost(uint64_t seed, kxhost::DriverEntryFn entry);

    // Loads the module (without a linked entry) and calls DriverEntry: its status.
    NTSTATUS Load();
    // Load, then the initialize handler: the first status that is not a success.
    NDIS_STATUS Start();
    // The initialize handler; when the adapter is up, runs it for `span` of virtual time and halts it.
    // Initialize's status.
    NDIS_STATUS RunAdapter(uint64_t span100ns);
    // Halts the adapter (when one is up), unloads the driver and reports.
    kxhost::HaltReport Stop();

    PADAPTER Adapter() const { return static_cast<PADAPTER>(AdapterContext()); }
    // Why the module did not load; empty when it did.
    const std::string& LoadError() const { return loadError_; }

  private:
    bool linked_ = false;
    std::string loadError_;
};

}  // namespace kxtest
