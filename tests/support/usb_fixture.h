// A simulated kernel with the framework driver object, an adapter record with port 0 and the emulated
// chip on the adapter's USB bus. Tests open the device through the driver's own USB layer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/frame/adapter.h"
#include "driver/frame/port.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/n6_usb.h"
#include "driver/usb/n6_usb_init.h"
#include "driver/usb/usb_common.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis_host.h"
#include "platform/wdf/wdf.h"
#include "platform/wdf/wdf_host.h"
#include "sim/device/chip_usb_device.h"

class UsbFixture : public ::testing::Test {
  protected:
    void SetUp() override { Start(kxdev::ChipUsbConfig{}); }

    // Starts the simulation with a chip of this configuration (tests that need another chip call
    // Restart).
    void Start(const kxdev::ChipUsbConfig& config) {
        kxsim::KernelStart(5);
        kxsim::NdisHostReset();
        kxsim::WdfHostReset();
        WDF_DRIVER_CONFIG driverConfig;
        WDF_DRIVER_CONFIG_INIT(&driverConfig, nullptr);
        driverConfig.DriverInitFlags |= WdfDriverInitNoDispatchOverride;
        ASSERT_EQ(WdfDriverCreate(&driverObject_, nullptr, WDF_NO_OBJECT_ATTRIBUTES, &driverConfig, WDF_NO_HANDLE),
                  STATUS_SUCCESS);
        handle_ = kxsim::NdisHostCreateAdapterHandle();
        ASSERT_EQ(Ndis6CommonAllocAdapterBlock(handle_, &pAd), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(NdisInitAllocPort(handle_, PORT_TYPE_EXT_STA, 0, &pPort), NDIS_STATUS_SUCCESS);
        pPort->pAd = pAd;
        pAd->PortList[0] = pPort;
        pAd->NumberOfPorts = 1;
        pHif = pAd->pHifCfg;
        chip = std::make_shared<kxdev::ChipUsbDevice>(config);
        bus = kxsim::NdisHostAttachUsbDevice(handle_, chip);
    }

    void Stop() {
        if (pAd != nullptr) {
            N6UsbHaltSteps(pAd);
            N6UsbReleaseSteps(pAd);
            N6FreePortMemory(pAd);
            ReleaseAdapter(pAd);
            pAd = nullptr;
        }
        kxsim::NdisHostFreeAdapterHandle(handle_);
        WdfDriverMiniportUnload(WdfGetDriver());
        EXPECT_EQ(kxsim::WdfHostLiveObjects(), 0u);
        EXPECT_EQ(kxsim::PoolOutstanding(), 0u);
        bus.reset();
        kxsim::KernelStop();
        chip.reset();
    }

    void Restart(const kxdev::ChipUsbConfig& config) {
        Stop();
        Start(config);
    }

    void TearDown() override { Stop(); }

    // Opens the device and makes the transfer contexts (the first steps of initialisation).
    void OpenDevice() {
        ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
        ASSERT_EQ(NdisCommonUsbInitTransmit(pAd), STATUS_SUCCESS);
        ASSERT_EQ(NdisCommonUsbInitRecv(pAd), STATUS_SUCCESS);
    }

    PUSB_DEVICE_CONTEXT Ctx() const { return N6UsbGetDeviceContext(pAd); }
    uint8_t Endpoint(WDFUSBPIPE pipe) const { return kxsim::WdfHostPipeEndpoint(pipe); }
    // Pool blocks of a tag still allocated.
    static uint64_t Outstanding(const char (&tag)[5]) {
        for (auto& t : kxsim::PoolByTag())
            if (t.tag == KxTag(tag)) return t.allocs - t.frees;
        return 0;
    }

    DRIVER_OBJECT driverObject_{};
    NDIS_HANDLE handle_ = nullptr;
    PADAPTER pAd = nullptr;
    PPORT pPort = nullptr;
    HIF_CFG* pHif = nullptr;
    std::shared_ptr<kxdev::ChipUsbDevice> chip;
    std::shared_ptr<kxsim::UsbBus> bus;
};
