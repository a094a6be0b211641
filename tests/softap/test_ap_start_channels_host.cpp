// The driver's own SoftAP started on channels of both bands, with and without 40 MHz: the chip is tuned
// to the primary channel, centre channel and width the start chose (the emulated firmware's record of the
// channel command), the beacons on the air carry the matching HT operation element and dissect cleanly
// under tshark (SSID, rates, TIM, RSN, HT), and the beacons follow one another at the beacon period on the
// virtual clock: firmware beacons (the default) exactly at each TBTT, software beacons from the driver's timer.
#include <unistd.h>

#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/frame/user_cfg.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/sta/phy_mode.h"
#include "sim/air/medium.h"
#include "sim/device/firmware.h"
#include "sim/device/tx_device.h"
#include "sim/device/tx_engine.h"
#include "tests/softap/ap_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_ap_start_channels_host {

struct ChannelCase {
    UCHAR channel;
    bool ht40;  // 40 MHz allowed (false: the port is fixed to 20 MHz)
    UCHAR wantCentre;
    UCHAR wantBw;      // 0 20 MHz, 1 40 MHz
    UCHAR wantOffset;  // secondary channel: 0 none, 1 above, 3 below
};

// The expected width, centre and secondary channel of each start.
const ChannelCase kCases[] = {
    {1, true, 3, 1, 1},   {1, false, 1, 0, 0},   {6, true, 8, 1, 1},     {6, false, 6, 0, 0},
    {11, true, 9, 1, 3},  {11, false, 11, 0, 0}, {36, true, 38, 1, 1},   {36, false, 36, 0, 0},
    {40, true, 38, 1, 3}, {40, false, 40, 0, 0}, {165, true, 165, 0, 0}, {165, false, 165, 0, 0},
};

std::string Name(const ChannelCase& c) {
    return "channel " + std::to_string(c.channel) + (c.ht40 ? " with 40 MHz" : " fixed to 20 MHz");
}

class ApStartChannels : public kxtest::ApAirFixture, public ::testing::WithParamInterface<ChannelCase> {
  protected:
    ApStartChannels() : ApAirFixture(11, 3) {}
    void SetUp() override {
        OpenAir("ap_channels");
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
    }
    void TearDown() override {
        if (pAd != nullptr && pPort != nullptr) APStop(pAd, pPort);
        host_.Run(kxsim::Ms(5));
        ApAirFixture::TearDown();
    }
};

TEST_P(ApStartChannels, WidthCentreAndOffsetReachTheChipAndTheBeacon) {
    const ChannelCase c = GetParam();
    SCOPED_TRACE(Name(c));
    std::vector<uint64_t> heard;
    air_->AddRadio("listener", c.channel, [&](const kxsim::AirFrame& f) {
        if (f.from == chipRadio_ && !f.bytes.empty() && f.bytes[0] == 0x80) heard.push_back(f.tsfUs);
    });

    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    MlmeInfoSetPhyMode(pAd, pPort, c.channel > 14 ? PHY_11AN_MIXED : PHY_11BGN_MIXED, TRUE);
    pPort->Channel = c.channel;
    pPort->CommonCfg.FixAPBW20 = c.ht40 ? 0 : 1;
    std::memcpy(pPort->PortCfg.Ssid, "kx-channels", 11);
    pPort->PortCfg.SsidLen = 11;
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
    ZPMPAPMakeRSNIE(pAd, pPort, DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP);
    pPort->CommonCfg.BeaconPeriod = 100;
    pPort->SoftAP.bSoftApReady = 1;
    // The starts with 40 MHz allowed use software beacons (one per beacon period from the driver's timer), the
    // others the default firmware beacons (the chip sends the driver's template at every TBTT).
    const bool firmwareBeacons = !c.ht40;
    if (!firmwareBeacons) pAd->BcnSendType = 2;
    ASSERT_EQ(pAd->BcnSendType, firmwareBeacons ? 1u : 2u);

    ApStartApRequestHandler(pAd, pPort);
    host_.Run(kxsim::Ms(600));
    ASSERT_EQ(pPort->SoftAP.bAPStart, TRUE);

    const kxdev::FirmwareState fw = host_.Firmware()->State();
    EXPECT_EQ(fw.controlChannel, c.channel);
    EXPECT_EQ(fw.centralChannel, c.wantCentre);
    EXPECT_EQ(fw.bandwidth, c.wantBw);
    EXPECT_EQ(pPort->BBPCurrentBW, c.wantBw);
    EXPECT_EQ(pPort->CentralChannel, c.wantCentre);

    ASSERT_GE(heard.size(), 5u) << "beacons on the start channel";
    EXPECT_TRUE(host_.TxSide()->Engine().Violations().empty()) << "the chip took every beacon";
    for (size_t i = 1; i < heard.size(); ++i) {
        const uint64_t gapUs = heard[i] - heard[i - 1];
        if (firmwareBeacons) {
            EXPECT_EQ(heard[i] % 102400, 0u) << "beacon " << i << " at a TBTT";
            EXPECT_EQ(gapUs, 102400u) << "beacon " << i << " one beacon interval after the one before";
        } else {
            EXPECT_GE(gapUs, 95u * 1000) << "beacon " << i;
            EXPECT_LE(gapUs, 105u * 1024) << "beacon " << i;
        }
    }

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    APStop(pAd, pPort);
    host_.Run(kxsim::Ms(5));
    air_->ClosePcap();
    const auto d = kxtest::Dissect(path_);
    size_t beacons = 0;
    for (const auto& f : d) {
        if (f.typeSubtype != "0x0008") continue;
        ++beacons;
        EXPECT_FALSE(f.malformed);
        EXPECT_FALSE(f.expertError);
    }
    ASSERT_GT(beacons, 0u);
    // The first beacon's elements as tshark reads them.
    const std::string fields = kxtest::RunCommand(
        "tshark -n -r " + path_ +
        " -c 1 -Y wlan.fc.type_subtype==8 -T fields -E separator=\\; -e wlan.ssid -e wlan.fixed.beacon"
        " -e wlan.ds.current_channel -e wlan.tim.dtim_period -e wlan.rsn.pcs.type -e wlan.rsn.akms.type"
        " -e wlan.ht.info.primarychannel -e wlan.ht.info.secchanoffset -e wlan.ht.info.chanwidth"
        " -e wlan.ht.capabilities.width 2>/dev/null");
    std::ostringstream want;
    // tshark prints the SSID in hex ("kx-channels"); the HT capabilities come twice (the element and its
    // pre-standard vendor copy).
    want << "6b782d6368616e6e656c73;100;" << unsigned(c.channel) << ";1;4;2;" << unsigned(c.channel) << ";0x"
         << std::hex << std::setfill('0') << std::setw(2) << unsigned(c.wantOffset) << ";" << std::dec
         << unsigned(c.wantBw) << ";" << unsigned(c.wantBw) << "," << unsigned(c.wantBw) << "\n";
    EXPECT_EQ(fields, want.str());
    EXPECT_NE(kxtest::RunCommand("tshark -n -r " + path_ +
                                 " -c 1 -Y wlan.fc.type_subtype==8 -T fields -e wlan.supported_rates 2>/dev/null"),
              "\n")
        << "supported rates";
}

INSTANTIATE_TEST_SUITE_P(Starts, ApStartChannels, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChannelCase>& i) {
                             return "Ch" + std::to_string(i.param.channel) + (i.param.ht40 ? "Ht40" : "Ht20");
                         });

}  // namespace test_ap_start_channels_host
