// A simulated kernel with the framework driver object, an adapter record with port 0 and the emulated
// chip on the adapter's USB bus (see usb_stack.h). Tests open the device through the driver's own USB
// layer; at the end every framework object and pool block must be gone.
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
#include "tests/support/usb_stack.h"

namespace kxtest {

class UsbFixture : public ::testing::Test, public UsbStack {
  protected:
    void SetUp() override { Start(kxdev::ChipUsbConfig{}); }
    void TearDown() override { Stop(); }

    // Starts the simulation with a chip of this configuration (tests that need another chip call Restart).
    void Start(const kxdev::ChipUsbConfig& config);
    void Stop();
    void Restart(const kxdev::ChipUsbConfig& config) {
        Stop();
        Start(config);
    }

    // Opens the device and makes the transfer contexts (the first steps of initialisation).
    void OpenDevice();

    PUSB_DEVICE_CONTEXT Ctx() const { return N6UsbGetDeviceContext(pAd); }
    uint8_t Endpoint(WDFUSBPIPE pipe) const { return kxsim::WdfHostPipeEndpoint(pipe); }
    // Pool blocks of a tag still allocated.
    static uint64_t Outstanding(const char (&tag)[5]);

    std::shared_ptr<kxdev::ChipUsbDevice> chip;
};

}  // namespace kxtest
