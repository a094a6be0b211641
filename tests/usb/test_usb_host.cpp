// The driver module opens the emulated chip when the host initializes an adapter, and halt releases
// every framework object and transfer context; a device the driver cannot use unwinds cleanly.
#include <gtest/gtest.h>

#include "platform/trace/trace_host.h"
#include "platform/wdf/wdf_host.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_fixture.h"

namespace test_usb_host {

struct HostRun {
    NDIS_STATUS init = NDIS_STATUS_FAILURE;
    kxhost::HaltReport report;
    std::vector<kxdev::ChipUsbDevice::ControlRecord> log;
    uint8_t configuration = 0;
    uint32_t liveObjects = 0;
    size_t liveTransfers = 0;
};

HostRun InitRunHalt(bool chip, const kxdev::ChipUsbConfig& config) {
    HostRun r;
    kxtest::DriverHost host(9);
    EXPECT_EQ(host.Load(), STATUS_SUCCESS) << host.LoadError();
    host.SetEmulatedChip(chip, config);
    r.init = host.RunAdapter(kxsim::Sec(1));
    if (host.Chip()) {
        r.log = host.Chip()->ControlLog();
        r.configuration = host.Chip()->ConfigurationValue();
    }
    if (host.Bus()) r.liveTransfers = host.Bus()->LiveCount();
    host.Unload();
    r.liveObjects = kxsim::WdfHostLiveObjects();
    r.report = host.Report();
    return r;
}

TEST(UsbHost, InitializeOpensTheEmulatedChipAndHaltReleasesEverything) {
    HostRun r = InitRunHalt(true, kxdev::ChipUsbConfig{});
    ASSERT_EQ(r.init, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.configuration, 1);
    bool speedRead = false;
    for (auto& c : r.log) speedRead |= c.setup.bRequest == 0x63 && c.setup.wValue == 0x5002 && c.setup.wIndex == 0x2800;
    EXPECT_TRUE(speedRead) << "the USB speed register was read";
    EXPECT_EQ(r.liveTransfers, 0u);
    EXPECT_EQ(r.liveObjects, 0u);
    kxtest::ExpectCleanHalt(r.report);
}

TEST(UsbHost, AnUnusableDeviceUnwindsWithoutLeaks) {
    struct Case {
        const char* what;
        bool chip;
        uint8_t bulkOut;
        NDIS_STATUS expect;
    };
    for (Case c : {Case{"no device", false, 6, NDIS_STATUS_DEVICE_FAILED},
                   Case{"one bulk-out pipe", true, 1, static_cast<NDIS_STATUS>(0xC0000182)},
                   Case{"four bulk-out pipes (no command pipe)", true, 4, NDIS_STATUS_RESOURCES}}) {
        SCOPED_TRACE(c.what);
        kxdev::ChipUsbConfig cfg;
        cfg.bulkOutCount = c.bulkOut;
        HostRun r = InitRunHalt(c.chip, cfg);
        EXPECT_EQ(r.init, c.expect);
        EXPECT_EQ(r.liveObjects, 0u);
        // Nothing is left: the host gives back the adapter handle of a failed initialize, as NDIS does.
        EXPECT_EQ(r.report.poolOutstanding, 0u);
        EXPECT_TRUE(r.report.leakedTags.empty());
    }
}

}  // namespace test_usb_host
