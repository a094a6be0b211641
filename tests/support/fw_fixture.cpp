/*
 * Adds test checks to the firmware stack: booting must succeed, and stopping must leave no pool
 * block, open file or mapping.
 */
#include "tests/support/fw_fixture.h"

#include "tests/support/pool_probe.h"

namespace kxtest {

void FwFixture::Stop() {
    // ReleaseStack clears started_, so a second Stop skips the checks.
    if (started_) {
        ReleaseStack();
        // Counted after the driver's release but before the simulation ends.
        EXPECT_EQ(kxsim::PoolOutstanding(), 0u) << PoolLeakedTags();
        const kxsim::NdisFileStats files = kxsim::NdisHostFileStats();
        EXPECT_EQ(files.openHandles, 0u);
        EXPECT_EQ(files.mapped, 0u);
    }
    EndSimulation();
}

void FwFixture::Boot() {
    ServeImage(4096);
    ASSERT_EQ(NICLoadFirmware(pAd), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(fw->Running());
    // Drops the download from the firmware's log before the test begins.
    fw->ClearLog();
}

size_t FwFixture::StatusReads() const {
    size_t n = 0;
    for (const auto& r : chip->ControlLog())
        if (r.in && r.setup.bRequest == 0x63 && r.setup.wValue == 0x8002 && r.setup.wIndex == 0x1134) ++n;
    return n;
}

void FwFixture::ExpectNoViolations() {
    for (const auto& v : fw->Violations()) ADD_FAILURE() << "firmware: " << v;
}

}  // namespace kxtest
