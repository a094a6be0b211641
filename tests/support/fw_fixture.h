// The firmware interface over the whole stack as a test fixture (see fw_stack.h): the stack is started
// for every test and, at the end, nothing may be left allocated or open.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/trace/trace_host.h"
#include "tests/support/fw_stack.h"

namespace kxtest {

class FwFixture : public ::testing::Test, public FwStack {
  protected:
    void SetUp() override { Start(false); }
    void TearDown() override { Stop(); }

    void Start(bool fullSpeed, UCHAR readsPerPipe = 1) { ASSERT_TRUE(StartStack(fullSpeed, readsPerPipe)); }
    void Stop();
    void Restart(bool fullSpeed, UCHAR readsPerPipe = 1) {
        Stop();
        Start(fullSpeed, readsPerPipe);
    }

    // Downloads a small image; the firmware then runs.
    void Boot();
    // Reads of the firmware status register (bus 0x80021134) the driver made.
    size_t StatusReads() const;
    void ExpectNoViolations();
};

}  // namespace kxtest
