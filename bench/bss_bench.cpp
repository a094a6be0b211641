// The BSS table at its full size of 128 networks, each figure beside a floor measured in the same run.
//   BM_SetEntryRefresh: one beacon of a known network (the search, then the fill of its entry).
//   BM_SetEntryFullTableDrop: one beacon of a new, weaker network while the table is full (searched and
//     dropped).
//   BM_SortByRssi: candidate sort of a full table in reverse signal order (indices, entries moved once).
//   BM_SortByExchange: the same order reached by exchanging whole entries pair by pair (a replica of that
//     method, for comparison: up to 8,128 exchanges of a 3.3 KB entry).
//   BM_FloorMemcpyEntry / BM_FloorMemcpyTable: copying one entry / the whole table.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cstring>
#include <memory>

#include "driver/mlme/bss_table.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"

namespace {

struct World {
    std::unique_ptr<ADAPTER> ad = std::make_unique<ADAPTER>();
    std::unique_ptr<PORT> port = std::make_unique<PORT>();
    UCHAR ie[200] = {};
    World() {
        kxsim::TraceSetKeepLevel(TRACE_LEVEL_WARNING);
        port->pAd = ad.get();
        port->CommonCfg.PhyMode = 9;
        ad->PortList[0] = port.get();
        // An RSN element, a WMM-sized vendor element and padding elements: a beacon's element block.
        const UCHAR rsn[] = {48, 20, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 2, 0, 0};
        std::memcpy(ie, rsn, sizeof(rsn));
        for (size_t off = sizeof(rsn); off + 2 <= sizeof(ie); off += 2 + 30) {
            ie[off] = 221;
            ie[off + 1] = static_cast<UCHAR>(off + 32 <= sizeof(ie) ? 30 : sizeof(ie) - off - 2);
        }
    }
    ULONG Set(ULONG id, CHAR rssi) {
        UCHAR bssid[6] = {2, 0, 0, 0, static_cast<UCHAR>(id >> 8), static_cast<UCHAR>(id)};
        const UCHAR ssid[] = "benchmark-network";
        const UCHAR rates[8] = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
        HT_CAPABILITY_IE ht{};
        ADD_HT_INFO_IE add{};
        return BssTableSetEntry(ad.get(), port.get(), &ad->ScanTab, bssid, ssid, 17, 1, 100, nullptr, 0, 0x11, rates, 8,
                                nullptr, 0, &ht, nullptr, nullptr, &add, 26, 22, 0, static_cast<UCHAR>(1 + id % 11),
                                rssi, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, sizeof(ie), ie, 1);
    }
    void Fill() {
        BssTableInit(&ad->ScanTab);
        for (ULONG i = 0; i < MAX_LEN_OF_BSS_TABLE; ++i) Set(i, static_cast<CHAR>(-90 + (i % 60)));
    }
};

World& W() {
    static World* w = new World();
    return *w;
}

void BM_SetEntryRefresh(benchmark::State& state) {
    World& w = W();
    w.Fill();
    ULONG id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.Set(id, -50));
        id = (id + 37) % MAX_LEN_OF_BSS_TABLE;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetEntryRefresh);

void BM_SetEntryFullTableDrop(benchmark::State& state) {
    World& w = W();
    w.Fill();
    for (auto _ : state) {
        // Weaker than every network in the table: a stronger one may take a slot over, this one may not.
        if (w.Set(1000, -95) != BSS_NOT_FOUND) state.SkipWithError("a new network entered a full table");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetEntryFullTableDrop);

// A full table, weakest first: the sort's worst case.
void Reverse(World& w) {
    for (ULONG i = 0; i < MAX_LEN_OF_BSS_TABLE; ++i) w.ad->ScanTab.BssEntry[i].Rssi = static_cast<CHAR>(-100 + i / 2);
}

void BM_SortByRssi(benchmark::State& state) {
    World& w = W();
    w.Fill();
    for (auto _ : state) {
        state.PauseTiming();
        Reverse(w);
        state.ResumeTiming();
        BssTableSortByRssi(w.ad.get(), &w.ad->ScanTab);
    }
}
BENCHMARK(BM_SortByRssi)->Unit(benchmark::kMicrosecond);

void BM_SortByExchange(benchmark::State& state) {
    World& w = W();
    w.Fill();
    auto scratch = std::make_unique<BSS_ENTRY>();
    BSS_TABLE& t = w.ad->ScanTab;
    for (auto _ : state) {
        state.PauseTiming();
        Reverse(w);
        state.ResumeTiming();
        for (ULONG i = 0; i + 1 < t.BssNr; ++i)
            for (ULONG j = i + 1; j < t.BssNr; ++j)
                if (t.BssEntry[j].Rssi > t.BssEntry[i].Rssi) {
                    std::memcpy(scratch.get(), &t.BssEntry[j], sizeof(BSS_ENTRY));
                    std::memcpy(&t.BssEntry[j], &t.BssEntry[i], sizeof(BSS_ENTRY));
                    std::memcpy(&t.BssEntry[i], scratch.get(), sizeof(BSS_ENTRY));
                }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SortByExchange)->Unit(benchmark::kMicrosecond);

void BM_FloorMemcpyEntry(benchmark::State& state) {
    World& w = W();
    auto dst = std::make_unique<BSS_ENTRY>();
    for (auto _ : state) {
        std::memcpy(dst.get(), &w.ad->ScanTab.BssEntry[state.iterations() % MAX_LEN_OF_BSS_TABLE], sizeof(BSS_ENTRY));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof(BSS_ENTRY)));
}
BENCHMARK(BM_FloorMemcpyEntry);

void BM_FloorMemcpyTable(benchmark::State& state) {
    World& w = W();
    auto dst = std::make_unique<BSS_TABLE>();
    for (auto _ : state) {
        std::memcpy(dst.get(), &w.ad->ScanTab, sizeof(BSS_TABLE));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof(BSS_TABLE)));
}
BENCHMARK(BM_FloorMemcpyTable)->Unit(benchmark::kMicrosecond);

}  // namespace

KX_BENCHMARK_MAIN()
