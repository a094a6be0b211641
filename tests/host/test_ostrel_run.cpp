// ostrel, the NDIS 5.1 driver, loaded as a module and run through the default scenario: the firmware
// downloaded end to end as the chip's boot loader checks it, the MAC and the receive aggregation programmed,
// the periodic work running, the radio switched off at halt and every allocation given back; and the same
// from the simulator's command line (--driver ostrel).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/host.h"
#include "host/scenario.h"
#include "host/scenario_run.h"
#include "tests/support/tshark_oracle.h"

namespace test_ostrel_run {

constexpr uint32_t kU3DmaWlCfg = 0x50029018;

TEST(OstrelRun, TheDefaultScenarioStartsAndHaltsClean) {
    kxhost::Scenario sc;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(kxhost::DefaultScenarioText(), "default", &sc, &errors));
    kxhost::ScenarioOptions opt;
    opt.module = OSTREL_MODULE_PATH;
    opt.seconds = 3;
    std::shared_ptr<kxdev::FirmwareDevice> fw;
    std::shared_ptr<kxdev::ChipUsbDevice> chip;
    bool ndis51 = false;
    uint32_t dmaConfig = 0;
    uint32_t radioCommandsAtStart = 0;
    opt.atStart = [&](kxhost::Host& host) {
        ndis51 = host.Ndis51();
        fw = host.Firmware();
        chip = host.Chip();
        dmaConfig = chip->Register(kU3DmaWlCfg);
        radioCommandsAtStart = fw->State().radioCommands;
    };
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(sc, opt, out);
    std::fclose(out);
    EXPECT_EQ(r.rc, 0);
    ASSERT_TRUE(ndis51);
    ASSERT_NE(fw, nullptr);
    // Every download packet as written and its four zero bytes; the image ran.
    const auto packets = fw->Packets(kxdev::kFwDownloadEndpoint);
    ASSERT_FALSE(packets.empty());
    for (const auto& p : packets) EXPECT_EQ(p.transferLength, p.length + 4u);
    EXPECT_TRUE(fw->Violations().empty());
    EXPECT_EQ(fw->State().runs, 1u);
    EXPECT_EQ(dmaConfig & 0xFFFF, 0x1580u);
    EXPECT_EQ((dmaConfig >> 21) & 1, 1u);  // high speed: receive aggregation on
    // Halt switched the radio off with one command.
    EXPECT_EQ(fw->State().radioCommands, radioCommandsAtStart + 1);
    EXPECT_FALSE(fw->State().radioOn);
    EXPECT_EQ(r.driverAllocs, r.driverFrees);
    EXPECT_GT(r.driverAllocs, 0u);
    EXPECT_EQ(r.poolOutstanding, 0u);
    EXPECT_TRUE(r.adapterViolations.empty());
}

TEST(OstrelRun, WlansimRunsTheOstrelModule) {
    const std::string out =
        kxtest::RunCommand(std::string(WLANSIM_PATH) + " --driver ostrel --seconds 2 2>&1; echo rc=$?");
    EXPECT_NE(out.find("ostrel.so"), std::string::npos) << out;
    EXPECT_NE(out.find("firmware: 57635-byte image, running"), std::string::npos) << out;
    EXPECT_NE(out.find("pool blocks still allocated: 0"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
}

}  // namespace test_ostrel_run
