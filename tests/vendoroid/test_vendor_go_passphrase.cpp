// The utility's new passphrase for a running Wi-Fi Direct group owner, on a simulated medium: a legacy
// WPA2-PSK station (a simulated client station, its handshake from IEEE 802.11) joined with the old
// passphrase's key; the PMK the utility hands over afterwards (the add-key request with a 32-byte key)
// becomes the group owner's and sends that station away, which the station itself reports. The same PMK
// without a changed passphrase leaves it connected.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/frame/user_cfg.h"
#include "driver/p2p/p2p_cfg.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/vendoroid/vendoroid.h"
#include "host/native_wifi_os.h"
#include "sim/peers/client_station.h"
#include "sim/peers/peer_crypto.h"
#include "tests/softap/ap_air_fixture.h"
#include "tests/vendoroid/vendor_own_ap.h"

namespace test_vendor_go_passphrase {

using kxtest::VendorStartOwnAp;
using kxtest::VendorStopOwnAp;
using Bytes = std::vector<uint8_t>;

constexpr NDIS_OID kSetAddKey = 0xFF8C0038;
constexpr NDIS_OID kSetGoPassphrase = 0xFFF101D9;
constexpr uint16_t kReasonStaLeaving = 3;

// NDIS_802_11_KEY: Length, KeyIndex, KeyLength, BSSID, RSC, then the key.
Bytes PmkRecord(const Bytes& pmk) {
    Bytes b(32 + pmk.size(), 0);
    const auto put = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, static_cast<uint32_t>(b.size()));
    put(8, static_cast<uint32_t>(pmk.size()));
    std::memcpy(b.data() + 32, pmk.data(), pmk.size());
    return b;
}

// The passphrase record: 64 bytes of passphrase, then its length.
Bytes PassphraseRecord(const std::string& pass) {
    Bytes b(ZEV_P2P_PASSPHRASE_LEN, 0);
    std::memcpy(b.data(), pass.data(), pass.size());
    b[64] = static_cast<uint8_t>(pass.size());
    return b;
}

class VendorGoPassphrase : public kxtest::ApAirFixture {
  protected:
    VendorGoPassphrase() : ApAirFixture(67, 17) {}
    void SetUp() override {
        OpenAir("vendor_go_pass");
        if (HasFatalFailure()) return;
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        channel_ = air_->Channel(chipRadio_);
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        VendorStopOwnAp(host_, pAd, pPort, os_.get());
        ApAirFixture::TearDown();
        os_.reset();
    }
    Bytes Pmk(const std::string& pass) const {
        return kxpeer::PassphraseToPsk(pass, Bytes(ssid_.begin(), ssid_.end()));
    }
    // The beaconing port under WPA2-PSK, then in the state a group owner's start leaves it.
    void StartGroupOwner() {
        VendorStartOwnAp(host_, pAd, pPort, static_cast<UCHAR>(channel_), ssid_, DOT11_AUTH_ALGO_RSNA_PSK,
                         DOT11_CIPHER_ALGO_CCMP);
        if (HasFatalFailure()) return;
        std::memcpy(pPort->SoftAP.ApCfg.PMK, Pmk(oldPass_).data(), 32);
        P2P_CFG& c = pPort->P2PCfg;
        pPort->SoftAP.bAPStart = FALSE;
        pPort->PortSubtype = PORTSUBTYPE_P2PGO;
        c.bGroupOwner = 1;
        c.bGoReady = 1;
        c.P2PConnectState = P2P_I_AM_GO_OP;
        c.GroupOpChannel = static_cast<UCHAR>(channel_);
        std::memcpy(c.SSID, ssid_.data(), ssid_.size());
        c.SsidLength = static_cast<UCHAR>(ssid_.size());
        std::memcpy(c.GoPassphrase, oldPass_.data(), oldPass_.size());
        c.GoPassphraseLen = static_cast<UCHAR>(oldPass_.size());
        host_.Run(kxsim::Ms(300));
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
    unsigned channel_ = 1;
    std::string ssid_ = "DIRECT-kx-vendor";
    std::string oldPass_ = "group-passphrase-one";
};

TEST_F(VendorGoPassphrase, ThePmkOfANewPassphraseSendsTheLegacyStationsOfTheOldOneAway) {
    StartGroupOwner();
    if (HasFatalFailure()) return;
    kxpeer::StationConfig sc;
    sc.address = {0x02, 0x11, 0x22, 0x33, 0x44, 0x71};
    sc.channel = channel_;
    sc.security = kxpeer::SecurityConfig::Wpa2Psk(oldPass_);
    kxpeer::ClientStation sta(*air_, sc);
    sta.Scan({channel_}, 250);
    host_.Run(kxsim::Ms(300));
    ASSERT_TRUE(sta.Connect(ssid_));
    ASSERT_TRUE(host_.RunUntil([&] { return sta.Connected(); }, kxsim::Ms(3000)));
    const PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, sc.address.data());
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->P2pInfo.P2pClientState, static_cast<ULONG>(P2PSTATE_NONP2P_PSK));

    // The group's own PMK again, with no new passphrase: the station stays.
    ASSERT_EQ(os_->Set(kSetAddKey, PmkRecord(Pmk(oldPass_))).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    EXPECT_TRUE(sta.Connected());

    // A new passphrase, then its PMK: the station that holds the old key is deauthenticated.
    const std::string newPass = "group-passphrase-two";
    ASSERT_EQ(os_->Set(kSetGoPassphrase, PassphraseRecord(newPass)).status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(os_->Set(kSetAddKey, PmkRecord(Pmk(newPass))).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Bytes(pPort->SoftAP.ApCfg.PMK, pPort->SoftAP.ApCfg.PMK + 32), Pmk(newPass));
    EXPECT_TRUE(host_.RunUntil([&] { return !sta.Connected(); }, kxsim::Ms(1000))) << "the station was sent away";
    EXPECT_EQ(sta.LastReason(), kReasonStaLeaving);
    EXPECT_EQ(pPort->P2PCfg.bGoPassphraseChanged, 0) << "one change, one round of departures";
}

}  // namespace test_vendor_go_passphrase
