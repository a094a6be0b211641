/*
 * Brings the adapter up through the host for each test and turns the host's final report into test
 * checks.
 */
#include "tests/support/host_fixture.h"

#include "tests/support/pool_probe.h"

namespace kxtest {

void ExpectCleanHalt(const kxhost::HaltReport& report) {
    EXPECT_EQ(report.driverAllocs, report.driverFrees);
    EXPECT_EQ(report.poolOutstanding, 0u) << PoolLeakedTags();
}

void HostFixture::SetUp() {
    ASSERT_EQ(host_.Start(), NDIS_STATUS_SUCCESS);
    // Reached only when Start succeeded; otherwise both pointers stay null.
    pAd = host_.Adapter();
    pPort = pAd->PortList[0];
}

void HostFixture::TearDown() {
    ExpectCleanHalt(host_.Stop());
    EXPECT_TRUE(kxsim::Bugs().empty());
}

}  // namespace kxtest
