// The main program's default scenario, through the loadable module, and its reproducibility.
#include <gtest/gtest.h>

#include "platform/trace/trace_host.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_fixture.h"

namespace {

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

TEST(DefaultRun, SwitchPointsWithOtherSeedsStillPass) {
    for (uint64_t seed : {2u, 3u, 4u}) {
        auto r = DefaultRun(seed, 2);
        EXPECT_EQ(r.init, NDIS_STATUS_SUCCESS);
        kxtest::ExpectCleanHalt(r.report);
    }
}

}  // namespace
