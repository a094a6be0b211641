// Beacons of a scan through the MLME into the scan table, each figure beside a floor from the same run.
//   BM_ScanBeacons: the beacons of 50 access points (about 250 bytes each: SSID, rates, DS, TIM, ERP, HT
//     capabilities and operation, RSN, WMM) handed over as the receive path does (MlmeEnqueueForRecv), then
//     run by the MLME handler while the sync machine scans: the beacon parser and the scan table's insert
//     or refresh. Items are beacons (beacons per wall second).
//   BM_FloorMemcpyBeacons: copying the same 50 beacons into a queue slot (what the hand-over cannot go below).
//   BM_FloorSha256Beacons: OpenSSL's SHA-256 over the same bytes (a per-byte reference of the same run).
#include <benchmark/benchmark.h>

#include <openssl/sha.h>
#include "bench/bench_main.h"

#include <cstring>
#include <vector>

#include "driver/frame/internal_cmd.h"
#include "driver/mlme/sync.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "tests/support/adapter_stack.h"

namespace {

constexpr int kAps = 50;

// The DS element's channel: after the header (24), fixed fields (12), SSID (2 + 16) and rates (2 + 8 + 2).
constexpr size_t kDsChannelOffset = 24 + 12 + 2 + 16 + 10 + 2;

std::vector<UCHAR> BeaconOf(int i) {
    const UCHAR bssid[6] = {0x02, 0xBE, 0x00, 0x00, static_cast<UCHAR>(i >> 8), static_cast<UCHAR>(i)};
    const UCHAR channel = static_cast<UCHAR>(1 + i % 11);
    std::vector<UCHAR> f = {0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    f.insert(f.end(), bssid, bssid + 6);
    f.insert(f.end(), bssid, bssid + 6);
    f.insert(f.end(), {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 100, 0, 0x11, 0x04});
    char ssid[32];
    const int n = std::snprintf(ssid, sizeof(ssid), "bench-network-%02d", i);
    f.push_back(0);
    f.push_back(static_cast<UCHAR>(n));
    f.insert(f.end(), ssid, ssid + n);
    f.insert(f.end(),
             {1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 3, 1, channel, 5, 4, 0, 1, 0, 0, 42, 1, 0});
    f.insert(f.end(), {50, 4, 0x30, 0x48, 0x60, 0x6C, 45, 26, 0x2C, 0x01, 0x1B, 0xFF, 0xFF});
    f.insert(f.end(), 21, 0);
    f.insert(f.end(), {61, 22, channel});
    f.insert(f.end(), 21, 0);
    f.insert(f.end(), {48, 20, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 2, 0, 0});
    f.insert(f.end(), {221, 24,   0x00, 0x50, 0xF2, 2,    1,    1,    0, 0,    3,    0xA4, 0,
                       0,   0x27, 0xA4, 0,    0,    0x42, 0x43, 0x5E, 0, 0x62, 0x32, 0x2F, 0});
    return f;
}

struct Bench : kxtest::AdapterStack {
    std::vector<std::vector<UCHAR>> beacons;
    Bench() {
        StartAdapter(1);
        kxsim::TraceSetKeepLevel(TRACE_LEVEL_ERROR);
        KxInitInternalCmdQueues(pAd);
        MlmeInit(pAd);
        pPort->bActive = TRUE;
        pPort->CommonCfg.PhyMode = 9;  // b/g/n: channels 1 to 11 of region 0
        BuildChannelList(pAd, pPort);
        pPort->Mlme.SyncMachine.CurrState = SCAN_LISTEN;
        for (int i = 0; i < kAps; ++i) beacons.push_back(BeaconOf(i));
    }
};

Bench& B() {
    static Bench* b = new Bench();
    return *b;
}

void BM_ScanBeacons(benchmark::State& state) {
    Bench& b = B();
    for (auto _ : state) {
        for (const auto& f : b.beacons) {
            b.pAd->HwCfg.LatchRfRegs.Channel = f[kDsChannelOffset];  // heard on its own channel
            MlmeEnqueueForRecv(b.pAd, b.pPort, 0xFF, -50, -55, -60, static_cast<ULONG>(f.size()), f.data());
            MlmeHandler(b.pAd);
        }
    }
    if (b.pAd->ScanTab.BssNr != kAps) state.SkipWithError("not every network reached the scan table");
    state.SetItemsProcessed(state.iterations() * kAps);
}

void BM_FloorMemcpyBeacons(benchmark::State& state) {
    Bench& b = B();
    static MLME_QUEUE_ELEM slot;
    for (auto _ : state) {
        for (const auto& f : b.beacons) {
            std::memcpy(slot.Msg, f.data(), f.size());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kAps);
}

void BM_FloorSha256Beacons(benchmark::State& state) {
    Bench& b = B();
    UCHAR digest[SHA256_DIGEST_LENGTH];
    for (auto _ : state) {
        for (const auto& f : b.beacons) {
            SHA256(f.data(), f.size(), digest);
            benchmark::DoNotOptimize(digest);
        }
    }
    state.SetItemsProcessed(state.iterations() * kAps);
}

}  // namespace

BENCHMARK(BM_ScanBeacons);
BENCHMARK(BM_FloorMemcpyBeacons);
BENCHMARK(BM_FloorSha256Beacons);
KX_BENCHMARK_MAIN()
