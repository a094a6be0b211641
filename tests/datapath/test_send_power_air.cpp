// The data sender and the chip's power state, on an open link the operating system connected: a data frame
// queued while the chip dozes in PM4 first brings the chip out of it (the firmware takes a leave command) and
// then goes on the air, and PM4 is not entered again right after data went out. Evidence: the firmware's PM
// state and commands, and the MSDU the access point passed to its distribution system, byte for byte.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/chip/radio_power.h"
#include "driver/frame/adapter_flags.h"
#include "host/native_wifi_os.h"
#include "host/os_adhoc.h"
#include "host/os_connect.h"
#include "sim/device/firmware.h"
#include "sim/peers/ieee80211.h"
#include "tests/mlme/host_air_fixture.h"

namespace test_send_power_air {

using kxhost::Bytes;
using kxpeer::Mac;

constexpr uint16_t kEtherTypeTest = 0x88B5;
constexpr uint8_t kPmEnter = 1;
constexpr uint8_t kPmLeave = 2;
const Mac kDsHost = {0x02, 0xD5, 0x00, 0x00, 0x00, 0x07};

kxpeer::ApConfig Network() {
    kxpeer::ApConfig c;
    c.ssid = "kx-send-power";
    c.channel = 1;
    return c;
}

class SendPowerAir : public kxtest::HostApOnAir {
  protected:
    SendPowerAir() : HostApOnAir(5, 13, Network()) {}
    void SetUp() override {
        HostApOnAir::SetUp();
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        if (os_) os_->ReturnHeldNow();
        os_.reset();
        HostApOnAir::TearDown();
    }
    std::unique_ptr<kxhost::NativeWifiOs> os_;
};

TEST_F(SendPowerAir, DataWakesADozingChipFirstAndHoldsPm4Off) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    kxhost::OsConnectProfile p;
    p.ssid = Network().ssid;
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    ASSERT_TRUE(o.connected);
    const auto self = kxhost::OsCurrentAddress(*os_);
    ASSERT_TRUE(self.has_value());

    // The station dozes in PM4.
    pAd->TrackInfo.CountDowntoPsm = 0;
    pAd->StaCfg.Psm = 1;
    EnterPM4(pAd, 1);
    host_.Run(kxsim::Ms(5));
    ASSERT_EQ(host_.Firmware()->State().pmState, kPmEnter);
    ASSERT_NE(pAd->OpStatusFlags & fOP_STATUS_DOZE, 0u);
    const uint32_t commands = host_.Firmware()->State().pmCommands;

    Bytes payload = kxpeer::Snap(kEtherTypeTest);
    payload.insert(payload.end(), 150, 0x3C);
    const size_t sunk = ap_->DsSink().size();
    os_->Send({kxhost::ToDsDataFrame(Network().bssid, *self, kDsHost, kEtherTypeTest, Bytes(150, 0x3C))});
    host_.Run(kxsim::Ms(30));

    const kxdev::FirmwareState fw = host_.Firmware()->State();
    EXPECT_EQ(fw.pmState, kPmLeave) << "the chip was taken out of PM4 for the frame";
    EXPECT_EQ(fw.pmCommands, commands + 1);
    ASSERT_EQ(ap_->DsSink().size(), sunk + 1) << "the frame went out once the chip was awake";
    EXPECT_EQ(ap_->DsSink().back().payload, payload);

    // Right after data went out PM4 is held off: asking for it changes nothing at the chip.
    EnterPM4(pAd, 1);
    host_.Run(kxsim::Ms(5));
    EXPECT_EQ(host_.Firmware()->State().pmState, kPmLeave);
    EXPECT_EQ(host_.Firmware()->State().pmCommands, commands + 1);
}

}  // namespace test_send_power_air
