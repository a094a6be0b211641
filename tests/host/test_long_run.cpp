// The idle driver over 30 virtual days: past any 32-bit millisecond count and far past a day of timers,
// through the loadable module, ending with everything released.
#include <gtest/gtest.h>

#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_fixture.h"

namespace test_long_run {

#if defined(KX_SANITIZED)
// The sanitizer build runs some twenty times slower: three days show its memory faults as well as thirty.
constexpr uint64_t kDays = 3;
#else
constexpr uint64_t kDays = 30;
#endif

TEST(LongRun, ThirtyDaysOfTheIdleDriver) {
    kxtest::DriverHost host(7);
    // Verbose messages are counted but not kept: the run measures the kernel and the driver, not the trace.
    kxsim::TraceSetKeepLevel(TRACE_LEVEL_INFORMATION);
    ASSERT_EQ(host.Start(), NDIS_STATUS_SUCCESS) << host.LoadError();
    const uint64_t expiriesAfterInit = kxsim::TimerExpiryCount();
    host.Run(kxsim::Sec(kDays * 86400));
    EXPECT_GE(kxsim::Now(), kxsim::Sec(kDays * 86400));
    // The driver's periodic work kept running all month (at least one timer a second).
    EXPECT_GT(kxsim::TimerExpiryCount() - expiriesAfterInit, kDays * 86400);
    EXPECT_TRUE(kxsim::Bugs().empty());
    auto report = host.Stop();
    kxsim::TraceSetKeepLevel(TRACE_LEVEL_VERBOSE);
    EXPECT_GT(report.driverAllocs, 0u);
    kxtest::ExpectCleanHalt(report);
    EXPECT_TRUE(report.leakedTags.empty());
}

}  // namespace test_long_run
