// A small fixture: a simulated kernel with an adapter record and port 0, made by the driver's own
// allocation code, released at the end.
#pragma once

#include <gtest/gtest.h>

#include "driver/frame/adapter.h"
#include "driver/frame/port.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis_host.h"

class FrameFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        kxsim::KernelStart(7);
        kxsim::NdisHostReset();
        handle_ = kxsim::NdisHostCreateAdapterHandle();
        ASSERT_EQ(Ndis6CommonAllocAdapterBlock(handle_, &pAd), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(NdisInitAllocPort(handle_, PORT_TYPE_EXT_STA, 0, &pPort), NDIS_STATUS_SUCCESS);
        pPort->pAd = pAd;
        pAd->PortList[0] = pPort;
        pAd->NumberOfPorts = 1;
    }
    void TearDown() override {
        if (pAd != nullptr) {
            N6FreePortMemory(pAd);
            ReleaseAdapter(pAd);
        }
        kxsim::NdisHostFreeAdapterHandle(handle_);
        EXPECT_EQ(kxsim::PoolOutstanding(), 0u);
        kxsim::KernelStop();
    }
    NDIS_HANDLE handle_ = nullptr;
    PADAPTER pAd = nullptr;
    PPORT pPort = nullptr;
};
