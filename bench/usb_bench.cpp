// Register reads per wall second through the whole stack: the driver's register accessor and vendor
// request, the framework model, the virtual USB bus and the emulated chip, on the simulated kernel. The
// control answer's virtual latency does not cost wall time; the two cases show that.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <memory>

#include "driver/chip/reg_access.h"
#include "driver/usb/n6_usb.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/device/chip_usb_device.h"
#include "tests/support/usb_stack.h"

namespace {

// The adapter with the emulated chip on its bus, its device opened by the driver's USB layer.
struct Stack : kxtest::UsbStack {
    std::shared_ptr<kxdev::ChipUsbDevice> chip;

    explicit Stack(uint64_t latency) {
        StartUsb(1);
        chip = std::make_shared<kxdev::ChipUsbDevice>();
        chip->SetControlLatency(latency);
        Attach(chip);
        N6USBInterfaceStart(pAd);
    }
    ~Stack() {
        ReleaseUsb();
        EndUsb();
    }
};

void RegisterReads(benchmark::State& state) {
    Stack s(static_cast<uint64_t>(state.range(0)));
    s.chip->SetRegister(0x80021008, 0x4418);
    ULONG value = 0;
    for (auto _ : state) {
        if (HW_IO_READ32(s.pAd, 0x1008, &value) != STATUS_SUCCESS) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["virtual_us_per_read"] =
        static_cast<double>(kxsim::Now()) / 10.0 / static_cast<double>(state.iterations());
}
// Control answer latency in virtual 100 ns units: none, and 100 us.
BENCHMARK(RegisterReads)->Arg(0)->Arg(1000);

void RegisterWriteRead(benchmark::State& state) {
    Stack s(0);
    ULONG value = 0;
    ULONG n = 0;
    for (auto _ : state) {
        HW_IO_WRITE32(s.pAd, 0x2C018, ++n);
        HW_IO_READ32(s.pAd, 0x2C018, &value);
        if (value != n) state.SkipWithError("read back a different value");
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(RegisterWriteRead);

}  // namespace

KX_BENCHMARK_MAIN()
