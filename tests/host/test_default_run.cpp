// The main program's default scenario, through the loadable module, and its reproducibility.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_fixture.h"

namespace test_default_run {

struct RunResult {
    kxhost::HaltReport report;
    uint64_t digest;
    NTSTATUS entry;
    NDIS_STATUS init;
};

RunResult DefaultRun(uint64_t seed, uint32_t switchOneIn) {
    RunResult r{};
    kxtest::DriverHost host(seed);
    kxsim::SetSwitchPoints(switchOneIn);
    r.entry = host.Load();
    EXPECT_TRUE(host.LoadError().empty()) << host.LoadError();
    r.init = host.RunAdapter(kxsim::Sec(3));
    host.Unload();
    r.report = host.Report();
    r.digest = kxsim::TraceDigest();
    return r;
}

TEST(DefaultRun, LoadsInitializesRunsAndReleasesEverything) {
    auto r = DefaultRun(1, 0);
    EXPECT_EQ(r.entry, STATUS_SUCCESS);
    EXPECT_EQ(r.init, NDIS_STATUS_SUCCESS);
    EXPECT_GT(r.report.driverAllocs, 0u);
    kxtest::ExpectCleanHalt(r.report);
    EXPECT_TRUE(r.report.leakedTags.empty());
}

TEST(DefaultRun, SameSeedGivesTheSameTrace) {
    auto a = DefaultRun(11, 0);
    auto b = DefaultRun(11, 0);
    EXPECT_EQ(a.digest, b.digest);
}

// The halt report takes its counts from NDIS, not from the driver's trace line: with only errors kept in
// the ring (as after a long run has pushed the line out) the counts are still there, and they are the ones
// the driver itself traces when the line is kept.
TEST(DefaultRun, HaltReportCountsDoNotDependOnTheTraceRing) {
    uint64_t traced[2] = {0, 0};
    {
        auto r = DefaultRun(5, 0);
        unsigned a = 0, f = 0;
        for (const auto& rec : kxsim::TraceRecords())
            if (std::sscanf(rec.text.c_str(), "N6Halt: allocations %u, frees %u", &a, &f) == 2) {
                traced[0] = a;
                traced[1] = f;
            }
        ASSERT_GT(traced[0], 0u) << "the driver traces its counts at halt";
        EXPECT_EQ(r.report.driverAllocs, traced[0]);
        EXPECT_EQ(r.report.driverFrees, traced[1]);
    }
    kxtest::DriverHost host(5);
    kxsim::TraceSetKeepLevel(TRACE_LEVEL_ERROR);
    ASSERT_EQ(host.Load(), STATUS_SUCCESS) << host.LoadError();
    ASSERT_EQ(host.RunAdapter(kxsim::Sec(3)), NDIS_STATUS_SUCCESS);
    host.Unload();
    const auto report = host.Report();
    kxsim::TraceSetKeepLevel(TRACE_LEVEL_VERBOSE);
    EXPECT_FALSE(kxsim::TraceContains("N6Halt: allocations"));
    EXPECT_EQ(report.driverAllocs, traced[0]);
    EXPECT_EQ(report.driverFrees, traced[1]);
}

// An adapter that fails to initialize (no device on its bus) leaves nothing behind: the adapter handle
// is the host's and is not reported as a driver leak. When the pool refuses the handle itself, the
// initialize fails with a resource status before the driver is called.
TEST(DefaultRun, AFailedInitializeLeavesNoLeakAndTheHandleIsTheHosts) {
    {
        kxtest::DriverHost host(6);
        host.SetEmulatedChip(false);
        ASSERT_EQ(host.Load(), STATUS_SUCCESS) << host.LoadError();
        EXPECT_NE(host.InitializeAdapter(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(host.AdapterHandle(), nullptr);
        host.Unload();
        const auto report = host.Report();
        kxtest::ExpectCleanHalt(report);
        EXPECT_TRUE(report.leakedTags.empty());
    }
    {
        kxtest::DriverHost host(6);
        ASSERT_EQ(host.Load(), STATUS_SUCCESS) << host.LoadError();
        kxsim::PoolFailNth(1);
        EXPECT_EQ(host.InitializeAdapter(), NDIS_STATUS_RESOURCES);
        kxsim::PoolClearFaults();
        EXPECT_EQ(host.AdapterHandle(), nullptr);
        EXPECT_EQ(host.AdapterContext(), nullptr);
        host.Unload();
        const auto report = host.Report();
        EXPECT_EQ(report.driverAllocs, report.driverFrees);
        EXPECT_EQ(report.poolOutstanding, 0u);
    }
}

// With switch points on, the seed picks the interleaving: the seeds do not all run alike, and each run
// still ends clean.
TEST(DefaultRun, SwitchPointsWithOtherSeedsStillPass) {
    std::set<uint64_t> digests;
    for (uint64_t seed : {2u, 3u, 4u}) {
        auto r = DefaultRun(seed, 2);
        EXPECT_EQ(r.init, NDIS_STATUS_SUCCESS);
        kxtest::ExpectCleanHalt(r.report);
        digests.insert(r.digest);
    }
    EXPECT_GT(digests.size(), 1u) << "every seed ran the same interleaving";
}

}  // namespace test_default_run
