// A small fixture: the simulated kernel with an adapter record and port 0, made by the driver's own
// allocation code and released at the end, when nothing may be left in the pool.
#pragma once

#include <gtest/gtest.h>

#include "driver/frame/adapter.h"
#include "driver/frame/port.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/adapter_stack.h"

namespace kxtest {

class AdapterFixture : public ::testing::Test, public AdapterStack {
  protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace kxtest
