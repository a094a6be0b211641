// The whole stack, frames per second of real time: the default scenario's WPA2 network, where the operating
// system sends frames through the driver module, the emulated chip (CCMP) and the simulated air to the
// access point, whose distribution system echoes each one back the same way to the operating system. Each
// iteration runs the scenario twice, with a short and a long burst, and times (CPU) only the difference, so
// the fixed cost of a run (load, initialize, scan, connect, halt) drops out: the figure is the cost of one
// more frame sent and echoed. Beside it the line rates of USB 2.0 (480 Mb/s) and 3.0 (5 Gb/s) in frames
// per second of the same size, as counters.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/scenario.h"
#include "host/scenario_run.h"

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

constexpr uint64_t kShort = 100;
constexpr uint64_t kLong = 2100;
constexpr double kRate = 1000;  // frames per second of virtual time, within the air's capacity

// The default scenario with a burst of `count` frames of `size` bytes from the operating system, echoed.
bool Burst(uint64_t count, size_t size, kxhost::Scenario* out) {
    std::string text = kxhost::DefaultScenarioText();
    const std::string from = "count = 30\nsize = 200\nrate = 10\n";
    const size_t at = text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(),
                 "count = " + std::to_string(count) + "\nsize = " + std::to_string(size) +
                     "\nrate = " + std::to_string(static_cast<int>(kRate)) + "\n");
    // The default's later actions (the access point's own burst, the disconnect at 8 s) would fall past this
    // run's end, which the runner refuses: the burst is the run's last action.
    const size_t later = text.find("[[action]]", at);
    if (later == std::string::npos) return false;
    text.erase(later);
    std::vector<std::string> errors;
    if (!kxhost::ParseScenario(text, "stack_bench", out, &errors)) return false;
    out->seconds = 4 + static_cast<uint64_t>(count / kRate) + 2;  // the burst starts at 4 s
    return true;
}

// CPU seconds of one run (the simulation runs on one OS thread: a loaded machine does not inflate it);
// false when the run failed or frames did not come back.
bool Run(const kxhost::Scenario& s, uint64_t count, double* seconds) {
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    std::FILE* sink = std::fopen("/dev/null", "w");
    const double t0 = CpuSeconds();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, sink);
    const double t1 = CpuSeconds();
    if (sink != nullptr) std::fclose(sink);
    *seconds = t1 - t0;
    return r.rc == 0 && r.fromOs.intact == count;
}

void BM_StackEcho(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    kxhost::Scenario shortRun, longRun;
    if (!Burst(kShort, size, &shortRun) || !Burst(kLong, size, &longRun)) {
        state.SkipWithError("scenario");
        return;
    }
    for (auto _ : state) {
        double a = 0, b = 0;
        if (!Run(shortRun, kShort, &a) || !Run(longRun, kLong, &b)) {
            state.SkipWithError("a run failed or lost frames");
            break;
        }
        state.SetIterationTime(b > a ? b - a : 0);
    }
    // Each extra frame crosses the stack twice: out and echoed back.
    const double frames = 2.0 * static_cast<double>(kLong - kShort);
    state.SetItemsProcessed(static_cast<int64_t>(frames * static_cast<double>(state.iterations())));
    const double bits = 8.0 * static_cast<double>(size + 24 + 8);  // the 802.11 frame: header and LLC/SNAP
    state.counters["usb2_fps"] = 480e6 / bits;
    state.counters["usb3_fps"] = 5e9 / bits;
}
BENCHMARK(BM_StackEcho)->Arg(64)->Arg(512)->Arg(1400)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

KX_BENCHMARK_MAIN()
