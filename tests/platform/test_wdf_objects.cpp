// The framework model's object records across simulations: a reset forgets every object of the earlier
// simulation, requests included, so that nothing of it is looked at again (a memory object's deletion looks
// through the live requests for those formatted with it; ASan sees a forgotten request looked at).
#include <gtest/gtest.h>

#include "platform/kernel/ke.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/wdf/wdf_host.h"

namespace {

TEST(WdfObjects, AResetForgetsTheEarlierSimulationsRequests) {
    kxsim::KernelStart(1);
    kxsim::WdfHostReset();
    WDFREQUEST request = nullptr;
    ASSERT_EQ(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, nullptr, &request), STATUS_SUCCESS);
    WDFMEMORY memory = nullptr;
    ASSERT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, 0, 64, &memory, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(kxsim::WdfHostLiveObjects(), 2u);
    kxsim::KernelStop();  // the simulation ends with both still live

    kxsim::KernelStart(2);
    kxsim::WdfHostReset();
    EXPECT_EQ(kxsim::WdfHostLiveObjects(), 0u);
    ASSERT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, 0, 64, &memory, nullptr), STATUS_SUCCESS);
    WdfObjectDelete(memory);
    EXPECT_EQ(kxsim::WdfHostLiveObjects(), 0u);
    kxsim::WdfHostReset();
    kxsim::KernelStop();
}

}  // namespace
