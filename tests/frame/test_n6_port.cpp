// pennoc's ports beyond the default one: deactivation sends the port-deactivation PnP event and frees the
// NDIS port, for active ports only.
#include <gtest/gtest.h>

#include "driver/frame/adapter.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/port.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis_host.h"

namespace test_n6_port {

// Starts the simulated kernel before the handle is created and frees the handle before the kernel
// stops. The NDIS host is reset for each test, so its call record starts without calls from an
// earlier one.
class N6PortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kxsim::KernelStart(3);
        kxsim::NdisHostReset();
        handle_ = kxsim::NdisHostCreateAdapterHandle();
    }
    void TearDown() override {
        kxsim::NdisHostFreeAdapterHandle(handle_);
        kxsim::KernelStop();
    }
    NDIS_HANDLE handle_ = nullptr;
};

TEST_F(N6PortTest, OnlyPortZeroMeansNoNdisCall) {
    PADAPTER pAd = nullptr;
    ASSERT_EQ(Ndis6CommonAllocAdapterBlock(handle_, &pAd), NDIS_STATUS_SUCCESS);
    // A count of 1 leaves port 0 alone in the list, and port 0 is not deactivated here.
    pAd->NumberOfPorts = 1;
    N6DeactivateAllPorts(pAd);
    EXPECT_TRUE(kxsim::NdisHostCalls().empty());
    ReleaseAdapter(pAd);
}

TEST_F(N6PortTest, DeactivationOfExtraActivePorts) {
    PADAPTER pAd = nullptr;
    ASSERT_EQ(Ndis6CommonAllocAdapterBlock(handle_, &pAd), NDIS_STATUS_SUCCESS);
    PORT extra{};
    extra.pAd = pAd;
    extra.bActive = TRUE;
    pAd->PortList[1] = &extra;
    pAd->NumberOfPorts = 2;
    N6DeactivateAllPorts(pAd);
    auto calls = kxsim::NdisHostCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].call, "NdisMNetPnPEvent");
    // The event code arrives in a and the port number in b. The number 1 matches the port's index
    // in PortList, as extra itself is never given one.
    EXPECT_EQ(calls[0].a, 11u);
    EXPECT_EQ(calls[0].b, 1u);
    EXPECT_EQ(calls[1].call, "NdisMFreePort");
    EXPECT_EQ(calls[1].a, 1u);
    // extra lives on the stack, so its slot is emptied before the adapter is released.
    pAd->PortList[1] = nullptr;
    ReleaseAdapter(pAd);
}

}  // namespace test_n6_port
