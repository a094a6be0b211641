/*
 * Frees the adapter before asking the pool what is outstanding, and stops the kernel only after
 * that check.
 */
#include "tests/support/adapter_fixture.h"

#include "platform/kernel/sim_kernel.h"
#include "tests/support/pool_probe.h"

namespace kxtest {

void AdapterFixture::SetUp() { ASSERT_TRUE(StartAdapter(7)); }

void AdapterFixture::TearDown() {
    FreeAdapter();
    EXPECT_EQ(kxsim::PoolOutstanding(), 0u) << PoolLeakedTags();
    kxsim::KernelStop();
}

}  // namespace kxtest
