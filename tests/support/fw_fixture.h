// The firmware interface over the whole stack as a test fixture (see fw_stack.h): the stack is started
// for every test and, at the end, nothing may be left allocated or open.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/trace/trace_host.h"
#include "tests/chip/fw_stack.h"

namespace kxtest {

class FwFixture : public ::testing::Test, public FwStack {
  protected:
    void SetUp() override { Start(false); }
    void TearDown() override { Stop(); }

    void Start(bool fullSpeed, UCHAR readsPerPipe = 1) { ASSERT_TRUE(StartStack(fullSpeed, readsPerPipe)); }

    void Stop() {
        if (started_) {
            ReleaseStack();
            EXPECT_EQ(kxsim::PoolOutstanding(), 0u) << [] {
                std::string s;
                for (const auto& t : kxsim::PoolByTag())
                    if (t.allocs != t.frees) s += kxsim::TagName(t.tag) + " ";
                return s;
            }();
            const kxsim::NdisFileStats files = kxsim::NdisHostFileStats();
            EXPECT_EQ(files.openHandles, 0u);
            EXPECT_EQ(files.mapped, 0u);
        }
        EndSimulation();
    }

    void Restart(bool fullSpeed, UCHAR readsPerPipe = 1) {
        Stop();
        Start(fullSpeed, readsPerPipe);
    }

    // Downloads a small image; the firmware then runs.
    void Boot() {
        ServeImage(4096);
        ASSERT_EQ(NICLoadFirmware(pAd), NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(fw->Running());
        fw->ClearLog();
    }

    // Reads of the firmware status register (bus 0x80021134) the driver made.
    size_t StatusReads() const {
        size_t n = 0;
        for (const auto& r : chip->ControlLog())
            if (r.in && r.setup.bRequest == 0x63 && r.setup.wValue == 0x8002 && r.setup.wIndex == 0x1134) ++n;
        return n;
    }

    void ExpectNoViolations() {
        for (const auto& v : fw->Violations()) ADD_FAILURE() << "firmware: " << v;
    }
};

}  // namespace kxtest
