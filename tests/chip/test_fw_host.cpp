// The firmware through the whole driver module as the host runs it: initialize downloads the host's
// firmware file into the emulated chip; a file the driver must refuse fails initialize and leaves nothing
// behind; commands sent after start-up reach the running firmware.
#include <gtest/gtest.h>

#include "platform/ndis/ndis_file_host.h"
#include "platform/trace/trace_host.h"
#include "sim/device/firmware_image.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_fixture.h"

namespace test_fw_host {

struct HostRun {
    NDIS_STATUS init = 0;
    kxdev::FirmwareState state;
    std::vector<std::string> violations;
    kxhost::HaltReport report;
    kxsim::NdisFileStats files;
};

HostRun Start(const std::vector<uint8_t>* image) {
    HostRun r;
    kxtest::DriverHost host(3);
    if (image != nullptr) host.SetFirmwareImage(*image);
    EXPECT_EQ(host.Load(), STATUS_SUCCESS) << host.LoadError();
    r.init = host.RunAdapter(kxsim::Sec(1));
    r.state = host.Firmware()->State();
    r.violations = host.Firmware()->Violations();
    host.Unload();
    r.report = host.Report();
    r.files = kxsim::NdisHostFileStats();
    return r;
}

TEST(FwHost, InitializeDownloadsTheHostsFirmware) {
    const HostRun r = Start(nullptr);
    ASSERT_EQ(r.init, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(r.violations.empty()) << r.violations.front();
    EXPECT_EQ(r.state.runs, 1u);
    EXPECT_TRUE(r.state.running);
    EXPECT_EQ(r.state.efuseBufferSource, 0);  // the efuse reader's command reached the running firmware
    EXPECT_TRUE(kxsim::TraceContains("Loading FW SUCCESS"));
    kxtest::ExpectCleanHalt(r.report);
    EXPECT_EQ(r.files.opens, 1u);
    EXPECT_EQ(r.files.openHandles, 0u);
}

TEST(FwHost, AFileTheDriverRefusesFailsInitializeCleanly) {
    std::vector<uint8_t> image = kxdev::GenerateFirmwareImage(5000);
    kxdev::SetFirmwareImageLengthWord(image, 6000);  // claims more than the file holds
    const HostRun r = Start(&image);
    EXPECT_NE(r.init, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.state.runs, 0u);
    // Only the host's own adapter handle is still allocated (it goes with the host).
    for (const auto& t : r.report.leakedTags) EXPECT_EQ(kxsim::TagName(t.tag), "NdAh");

    EXPECT_EQ(r.files.openHandles, 0u);
    EXPECT_EQ(r.files.mapped, 0u);
}

}  // namespace test_fw_host
