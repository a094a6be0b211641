// The driver's own SoftAP started and stopped on an adapter over the emulated chip with a listening radio:
// beacons on the air at the beacon period, dissected by tshark; a WPA2 start installs the group key in the
// chip's client table; a stop removes it and silences the air; a second stop changes nothing; a start after
// a stop works again.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/oid/oid.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "sim/air/medium.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/wtbl_model.h"
#include "tests/softap/ap_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_ap_start_host {

using Bytes = std::vector<uint8_t>;

class ApStartHost : public kxtest::ApAirFixture {
  protected:
    ApStartHost() : ApAirFixture(7, 9) {}
    void SetUp() override {
        OpenAir("ap_start");
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        const unsigned ch = air_->Channel(chipRadio_);
        air_->AddRadio("listener", ch, [this](const kxsim::AirFrame& f) {
            if (f.from == chipRadio_ && !f.bytes.empty() && f.bytes[0] == 0x80) beacons_.push_back(f.tsfUs);
        });
        channel_ = static_cast<UCHAR>(ch);
    }
    void TearDown() override {
        if (pAd != nullptr && pPort != nullptr) APStop(pAd, pPort);
        host_.Run(kxsim::Ms(5));
        ApAirFixture::TearDown();
    }
    // The driver's SoftAP with WPA2-PSK as the operation-mode switch and the SSID request leave the port.
    void ConfigureWpa2(const char* ssid) {
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        pPort->Channel = channel_;
        pPort->PortCfg.SsidLen = static_cast<UCHAR>(std::strlen(ssid));
        std::memcpy(pPort->PortCfg.Ssid, ssid, pPort->PortCfg.SsidLen);
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
        pPort->CommonCfg.BeaconPeriod = 100;
        pPort->SoftAP.bSoftApReady = 1;
        // The security elements the unicast cipher request builds.
        ZPMPAPMakeRSNIE(pAd, pPort, DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP);
    }
    std::optional<kxdev::WtblModel::Key> GroupKeyInChip() {
        const UCHAR wcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_BSSID);
        return host_.Chip()->Wtbl().KeyOf(wcid);
    }

    std::vector<uint64_t> beacons_;
    UCHAR channel_ = 1;
};

// The chip refuses the group key: no protected BSS without its key goes on the air, the port stays
// configurable, and a start once the chip answers again works.
TEST_F(ApStartHost, AGroupKeyTheChipRefusesLeavesTheApStopped) {
    ConfigureWpa2("kx-softap");
    host_.Chip()->InjectControlFault(kxdev::UsbFault::NoData, 100000);
    ApStartApRequestHandler(pAd, pPort);
    host_.Chip()->ClearFaults();
    host_.Run(kxsim::Ms(1000));
    EXPECT_EQ(pPort->SoftAP.bAPStart, FALSE);
    EXPECT_EQ(ApPortGetStartState(pPort), AP_START_STATE_INIT);
    EXPECT_TRUE(beacons_.empty()) << "no beacon without the group key";
    EXPECT_FALSE(GroupKeyInChip().has_value());

    ApStartApRequestHandler(pAd, pPort);
    host_.Run(kxsim::Ms(1000));
    EXPECT_EQ(pPort->SoftAP.bAPStart, TRUE);
    EXPECT_EQ(ApPortGetStartState(pPort), AP_START_STATE_STARTED);
    EXPECT_FALSE(beacons_.empty());
    EXPECT_TRUE(GroupKeyInChip().has_value());
}

TEST_F(ApStartHost, Wpa2StartBeaconsAndInstallsTheGroupKeyStopUndoesIt) {
    ConfigureWpa2("kx-softap");
    ApStartApRequestHandler(pAd, pPort);
    host_.Run(kxsim::Ms(1000));
    EXPECT_EQ(pPort->SoftAP.bAPStart, TRUE);
    EXPECT_EQ(pAd->OpMode, OPMODE_AP);
    ASSERT_GE(beacons_.size(), 3u) << "beacons on the air after the start";

    // The chip protects group frames with the GTK the start derived.
    const auto key = GroupKeyInChip();
    ASSERT_TRUE(key.has_value());
    const CIPHER_KEY& gtk = pPort->SharedKey[pPort->PortCfg.DefaultKeyId & 3];
    EXPECT_EQ(gtk.CipherAlg, CIPHER_AES);
    ASSERT_GE(key->material.size(), 16u);
    EXPECT_EQ(Bytes(key->material.begin(), key->material.begin() + 16), Bytes(gtk.Key, gtk.Key + 16));

    EXPECT_EQ(host_.Firmware()->State().beaconEnable, 1) << "firmware beacons: the firmware sends them";
    constexpr uint32_t kTbttCtrlBss01 = 0x6030005C;  // register 0x2405C on the chip's bus
    EXPECT_EQ(host_.Chip()->Register(kTbttCtrlBss01) & 0xFF, 0x99u) << "the pre-TBTT interrupt for the firmware";
    APStop(pAd, pPort);
    EXPECT_EQ(host_.Firmware()->State().beaconEnable, 0) << "the stop takes the beacons back from the firmware";
    EXPECT_FALSE(GroupKeyInChip().has_value()) << "the stop removes the group key";
    EXPECT_EQ(pAd->BeaconPort.pApGoPort, nullptr);
    const size_t heard = beacons_.size();
    host_.Run(kxsim::Ms(1000));
    EXPECT_EQ(beacons_.size(), heard) << "no beacon after the stop";

    // A second stop only marks the port stopping.
    pPort->OpStatusFlags &= ~0x4000u;
    APStop(pAd, pPort);
    EXPECT_NE(pPort->OpStatusFlags & 0x4000u, 0u);

    // Stop then start again works.
    ApStartApRequestHandler(pAd, pPort);
    host_.Run(kxsim::Ms(1000));
    EXPECT_GT(beacons_.size(), heard);
    EXPECT_TRUE(GroupKeyInChip().has_value());

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    APStop(pAd, pPort);
    host_.Run(kxsim::Ms(5));
    air_->ClosePcap();
    const auto d = kxtest::Dissect(path_);
    ASSERT_FALSE(d.empty());
    size_t seen = 0;
    for (const auto& f : d) {
        if (f.typeSubtype != "0x0008") continue;
        ++seen;
        EXPECT_FALSE(f.malformed);
        EXPECT_FALSE(f.expertError);
    }
    EXPECT_GT(seen, 0u);
    EXPECT_NE(
        kxtest::RunCommand("tshark -n -r " + path_ + " -Y \"wlan.tag.number == 48\" -T fields -e wlan.ssid 2>/dev/null")
            .find("6b782d736f66746170"),  // tshark prints the SSID as hex: "kx-softap"
        std::string::npos)
        << "the beacons carry the SSID and an RSN element";
}

}  // namespace test_ap_start_host
