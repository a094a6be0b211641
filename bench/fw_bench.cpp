// Firmware command round trips per wall second on the simulated kernel: the driver builds a command
// message, sends it on the command pipe, the emulated firmware answers with an event on the frame pipe,
// the bulk-in completion reads it and wakes the sender. Each case also reports the virtual time a round
// trip takes, which costs no wall time.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include "tests/support/fw_stack.h"

namespace {

struct BootedStack : kxtest::FwStack {
    bool ok = false;
    BootedStack() {
        ok = StartStack(false, 1);
        ServeImage(4096);
        ok = ok && NICLoadFirmware(pAd) == NDIS_STATUS_SUCCESS;
    }
    ~BootedStack() { StopStack(); }
};

// An answered command (channel switch): send, answer event, wake.
void AnsweredCommand(benchmark::State& state) {
    BootedStack s;
    if (!s.ok) {
        state.SkipWithError("the firmware did not boot");
        return;
    }
    const uint64_t t0 = kxsim::Now();
    for (auto _ : state) {
        if (KxCmdChannelSwitch(s.pAd, 6, 6, 0, 1, 1, 0) != 1) state.SkipWithError("no answer");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["virtual_us_per_round_trip"] =
        static_cast<double>(kxsim::Now() - t0) / 10.0 / static_cast<double>(state.iterations());
}
BENCHMARK(AnsweredCommand)->Unit(benchmark::kMicrosecond);

// A command that wants no answer (LED): send, then the sender's 10 ms pause of virtual time.
void QuietCommand(benchmark::State& state) {
    BootedStack s;
    if (!s.ok) {
        state.SkipWithError("the firmware did not boot");
        return;
    }
    for (auto _ : state) KxCmdLEDCtrl(s.pAd, 0, 1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(QuietCommand)->Unit(benchmark::kMicrosecond);

// A whole download of a 64 KiB image (five packets of 14 KiB and the three commands).
void Download(benchmark::State& state) {
    BootedStack s;
    if (!s.ok) {
        state.SkipWithError("the firmware did not boot");
        return;
    }
    s.ServeImage(65536);
    for (auto _ : state) {
        if (NICLoadFirmware(s.pAd) != NDIS_STATUS_SUCCESS) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(Download)->Unit(benchmark::kMillisecond);

}  // namespace

KX_BENCHMARK_MAIN()
