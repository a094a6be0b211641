// The medium with ten access points beaconing (and a station listening): virtual seconds simulated per
// wall second, beside the floor of copying the same beacon bytes (every delivery copies the frame once).
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "sim/peers/client_station.h"

namespace {

void BM_TenBeaconingPeers(benchmark::State& state) {
    kxsim::KernelStart(1);
    {
        kxsim::Medium air(1);
        std::vector<std::unique_ptr<kxpeer::AccessPoint>> aps;
        for (uint8_t i = 0; i < 10; ++i) {
            kxpeer::ApConfig c;
            c.ssid = "bench-" + std::to_string(i);
            c.bssid = {0x02, 0xBE, 0x00, 0x00, 0x00, static_cast<uint8_t>(i + 1)};
            c.security = kxpeer::SecurityConfig::Wpa2Psk("bench passphrase");
            aps.push_back(std::make_unique<kxpeer::AccessPoint>(air, c));
        }
        kxpeer::ClientStation sta(air, kxpeer::StationConfig{});
        uint64_t virtualSeconds = 0;
        for (auto _ : state) {
            kxsim::RunFor(kxsim::Sec(10));
            virtualSeconds += 10;
        }
        state.counters["virtual_s/s"] =
            benchmark::Counter(static_cast<double>(virtualSeconds), benchmark::Counter::kIsRate);
        state.counters["frames"] = static_cast<double>(air.GetStats().delivered);
    }
    kxsim::KernelStop();
}
BENCHMARK(BM_TenBeaconingPeers)->Unit(benchmark::kMillisecond);

// Floor: ten seconds of ten APs beaconing at 100 TU is about 980 beacons, each copied to ten receivers.
void BM_FloorCopyBeacons(benchmark::State& state) {
    std::vector<uint8_t> beacon(200, 0x5A), copy(200);
    for (auto _ : state) {
        for (int i = 0; i < 980 * 10; ++i) {
            std::memcpy(copy.data(), beacon.data(), beacon.size());
            benchmark::DoNotOptimize(copy.data());
        }
    }
    state.counters["virtual_s/s"] =
        benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FloorCopyBeacons);

}  // namespace

KX_BENCHMARK_MAIN()
