// The idle driver over 30 virtual days: past any 32-bit millisecond count and far past a day of timers,
// through the loadable module, ending with everything released.
#include <gtest/gtest.h>

#include "host/host.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"

namespace {

TEST(LongRun, ThirtyDaysOfTheIdleDriver) {
    constexpr uint64_t kDays = 30;
    kxhost::Host host(7);
    // Verbose messages are counted but not kept: the run measures the kernel and the driver, not the trace.
    kxsim::TraceSetKeepLevel(TRACE_LEVEL_INFORMATION);
    std::string err;
    ASSERT_TRUE(host.LoadModule(PENNOC_MODULE_PATH, &err)) << err;
    ASSERT_EQ(host.CallDriverEntry(), STATUS_SUCCESS);
    ASSERT_EQ(host.InitializeAdapter(), NDIS_STATUS_SUCCESS);
    const uint64_t expiriesAfterInit = kxsim::TimerExpiryCount();
    host.Run(kxsim::Sec(kDays * 86400));
    EXPECT_GE(kxsim::Now(), kxsim::Sec(kDays * 86400));
    // The driver's periodic work kept running all month (at least one timer a second).
    EXPECT_GT(kxsim::TimerExpiryCount() - expiriesAfterInit, kDays * 86400);
    host.HaltAdapter();
    host.Unload();
    auto report = host.Report();
    kxsim::TraceSetKeepLevel(TRACE_LEVEL_VERBOSE);
    EXPECT_GT(report.driverAllocs, 0u);
    EXPECT_EQ(report.driverAllocs, report.driverFrees);
    EXPECT_EQ(report.poolOutstanding, 0u);
    EXPECT_TRUE(report.leakedTags.empty());
    EXPECT_TRUE(kxsim::Bugs().empty());
}

}  // namespace
