// The fixture of ostrel's USB layer: the simulated kernel, an adapter record whose host-interface block
// carries ostrel's private record, and a device on the virtual bus behind the adapter's handle (the
// emulated chip or a test's own model). At the end nothing may be left: no packet leaked or misused (the
// I/O manager model's checker), no pool block outstanding.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "driver/frame/platform_services.h"
#include "driver/ndis5/usb/n5_usb.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis_host.h"
#include "platform/wdm/wdm_host.h"
#include "tests/support/adapter_stack.h"

namespace kxtest {

class N5UsbFixture : public ::testing::Test, public AdapterStack {
  protected:
    void SetUp() override {
        StartKernel(1);
        kxsim::WdmIrpCheckReset();
        previousOs_ = PlatformOs();
        ops_ = *previousOs_;
        ops_.HifPrivateSize = sizeof(USB_BUS_PRIVATE);
        PlatformInstallOs(&ops_);
        ASSERT_TRUE(MakeAdapter());
        pPriv = N5UsbPrivate(pAd);
        ASSERT_NE(pPriv, nullptr);
    }
    void TearDown() override {
        kxsim::SetInterlockedExchangeHook(nullptr);
        if (pAd != nullptr) N5UsbIOFreeDeviceDescriptor(pAd);
        FreeAdapter();
        EXPECT_TRUE(kxsim::WdmIrpViolations().empty()) << ::testing::PrintToString(kxsim::WdmIrpViolations());
        EXPECT_TRUE(kxsim::WdmIrpLeaks().empty()) << ::testing::PrintToString(kxsim::WdmIrpLeaks());
        EXPECT_EQ(kxsim::PoolOutstanding(), 0u);
        kxsim::WdmIrpCheckReset();
        PlatformInstallOs(previousOs_);
        kxsim::KernelStop();
    }
    // Puts the device on a new bus behind the adapter's handle.
    std::shared_ptr<kxsim::UsbBus> Attach(std::shared_ptr<kxsim::UsbDeviceModel> device) {
        return kxsim::NdisHostAttachUsbDevice(handle_, std::move(device));
    }
    // The endpoint address behind a pipe handle the driver recorded.
    uint8_t Endpoint(USBD_PIPE_HANDLE h) const {
        return kxsim::WdmPipeEndpoint(kxsim::NdisHostDeviceStack(handle_).pdo, h);
    }

    USB_BUS_PRIVATE* pPriv = nullptr;

  private:
    const PLATFORM_OS_OPS* previousOs_ = nullptr;
    PLATFORM_OS_OPS ops_{};
};

}  // namespace kxtest
