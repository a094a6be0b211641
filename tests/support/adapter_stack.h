// The simulated kernel with an adapter record and port 0, made and freed by the driver's own allocation
// code (no test framework: tests and benchmarks). The fixtures of the USB layer, the chip and the firmware
// build on it.
#pragma once

#include <cstdint>

#include "driver/frame/adapter.h"
#include "driver/frame/port.h"

namespace kxtest {

struct AdapterStack {
    // Starts the kernel with `seed` and the host's NDIS side, then makes the adapter; false on a failure.
    bool StartAdapter(uint64_t seed);
    // Starts the kernel with `seed` and resets the host's NDIS side.
    static void StartKernel(uint64_t seed);
    // Makes the host's adapter handle, the adapter record and port 0, linked as the driver links them; false
    // on a failure.
    bool MakeAdapter();
    // Frees port 0, the adapter record (when there is one) and the host's adapter handle; the kernel keeps
    // running.
    void FreeAdapter();

    NDIS_HANDLE handle_ = nullptr;
    PADAPTER pAd = nullptr;
    PPORT pPort = nullptr;
};

}  // namespace kxtest
