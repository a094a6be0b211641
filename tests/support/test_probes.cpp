// The probes catch what they exist to catch: the trace probe counts lines from its mark by text and by
// function; the pool probe sees a block left behind and
// names its tag; the failure sweep ends when the calls got through, and the fault guard fails allocations
// only while it lives.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/frame/platform_memory.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace.h"
#include "tests/support/pool_probe.h"
#include "tests/support/trace_probe.h"

namespace test_probes {

class Probes : public ::testing::Test {
  protected:
    void SetUp() override { kxsim::KernelStart(1); }
    void TearDown() override { kxsim::KernelStop(); }
};

void DrainQueue(int n) { DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "queue %d drained\n", n); }

TEST_F(Probes, TheTraceProbeCountsFromItsMarkByTextAndByFunction) {
    DrainQueue(1);
    const size_t mark = kxtest::TraceMark();
    DrainQueue(2);
    DrainQueue(3);
    EXPECT_EQ(kxtest::CountTraces(mark, "drained"), 2u);
    EXPECT_EQ(kxtest::CountTraces(mark, "queue 1 "), 0u);
    EXPECT_EQ(kxtest::CountTraces(0, "queue 1 "), 1u);
    EXPECT_EQ(kxtest::CountFunctionTraces(mark, "DrainQueue"), 2u);
    EXPECT_EQ(kxtest::CountFunctionTraces(mark, "DrainQueue", "queue 3"), 1u);
}

TEST_F(Probes, ThePoolProbeSeesABlockLeftBehind) {
    kxtest::PoolProbe probe;
    PVOID p = nullptr;
    ASSERT_EQ(PlatformAllocateMemory(nullptr, &p, 16, KxTag("99KX")), STATUS_SUCCESS);
    EXPECT_EQ(probe.Outstanding(), 1);
    EXPECT_EQ(probe.DriverAllocs(), 1u);
    EXPECT_EQ(kxtest::PoolTagOutstanding(KxTag("99KX")), 1u);
    EXPECT_EQ(kxtest::PoolOutstandingBesides(KxTag("99KX")), 0u);
    // Two failures: the pool's block (named by its tag) and the driver's counts.
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        probe.ExpectNothingLeft();
    }
    ASSERT_EQ(failures.size(), 2);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("99KX"), std::string::npos);
    PlatformFreeMemory(p, 16);
    probe.ExpectNothingLeft();
    EXPECT_EQ(probe.DriverFrees(), 1u);
}

TEST_F(Probes, TheSweepEndsWhenTheCallsGetThroughAndTheFaultLastsItsScope) {
    std::vector<uint64_t> points;
    std::vector<bool> allocated;
    kxtest::SweepAllocationFailures(0, 10, 2, [&](uint64_t k) {
        points.push_back(k);
        PVOID p[3] = {};
        {
            kxtest::FailAllocationsAfter fault(k);
            for (PVOID& q : p) PlatformAllocateMemory(nullptr, &q, 8, KxTag("98KX"));
        }
        for (PVOID q : p) allocated.push_back(q != nullptr);
        for (PVOID q : p) PlatformFreeMemory(q, 8);
        return p[2] != nullptr;
    });
    EXPECT_EQ(points, (std::vector<uint64_t>{0, 2, 4}));
    EXPECT_EQ(allocated, (std::vector<bool>{false, false, false, true, true, false, true, true, true}));
    PVOID q = nullptr;
    EXPECT_EQ(PlatformAllocateMemory(nullptr, &q, 8, KxTag("98KX")), STATUS_SUCCESS);
    PlatformFreeMemory(q, 8);
    kxtest::SweepAllocationFailures({5, 1}, [&](uint64_t k) {
        points.push_back(k);
        return false;
    });
    EXPECT_EQ(points, (std::vector<uint64_t>{0, 2, 4, 5, 1}));
}

}  // namespace test_probes
