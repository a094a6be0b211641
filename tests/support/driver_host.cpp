/*
 * Drives the driver through entry, initialize, run, halt and unload, stopping at the first step
 * that fails. A linked entry is registered at construction, so only the module variant has a file
 * to load.
 */
#include "tests/support/driver_host.h"

namespace kxtest {

DriverHost::DriverHost(uint64_t seed) : Host(seed) {}

DriverHost::DriverHost(uint64_t seed, kxhost::DriverEntryFn entry) : Host(seed), linked_(true) { UseEntry(entry); }

NTSTATUS DriverHost::Load() {
    if (!linked_ && !LoadModule(PENNOC_MODULE_PATH, &loadError_)) return STATUS_UNSUCCESSFUL;
    return CallDriverEntry();
}

NDIS_STATUS DriverHost::Start() {
    const NTSTATUS entry = Load();
    if (entry != STATUS_SUCCESS) return entry;
    return InitializeAdapter();
}

NDIS_STATUS DriverHost::RunAdapter(uint64_t span100ns) {
    // Load must have succeeded before, since this neither loads nor unloads the driver.
    const NDIS_STATUS init = InitializeAdapter();
    if (init == NDIS_STATUS_SUCCESS) {
        Run(span100ns);
        HaltAdapter();
    }
    return init;
}

kxhost::HaltReport DriverHost::Stop() {
    HaltAdapter();
    Unload();
    return Report();
}

}  // namespace kxtest
