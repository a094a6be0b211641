// The EAPOL frame the driver holds over an association (the access point's first handshake message may come
// before the port names the new BSSID) is the access point's own. A forger on the channel answers the access
// point's message 1 with a copy from another address, a moment after it, while the station is still taking
// the association in: the operating system is never indicated the forger's frame, the access point's
// message 1 reaches it and the handshake completes with the access point.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/os_connect.h"
#include "tests/mlme/host_air_fixture.h"

namespace test_held_eapol_air {

using kxhost::Bytes;

constexpr uint8_t kEapolSnap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};

kxpeer::ApConfig Wpa2Ap() {
    kxpeer::ApConfig c;
    c.ssid = "kx-held";
    c.channel = 6;
    c.security = kxpeer::SecurityConfig::Wpa2Psk("kx-held-passphrase");
    return c;
}

// An unprotected data frame (QoS or not) whose body is EAPOL behind LLC/SNAP.
bool IsEapolData(const Bytes& f) {
    if (f.size() < 24 || (f[0] & 0x0C) != 0x08 || (f[1] & 0x40) != 0) return false;
    const size_t hdr = (f[0] & 0x80) != 0 ? 26 : 24;
    return f.size() >= hdr + sizeof(kEapolSnap) && std::memcmp(&f[hdr], kEapolSnap, sizeof(kEapolSnap)) == 0;
}

class HeldEapol : public kxtest::HostOsApOnAir {
  protected:
    HeldEapol() : HostOsApOnAir(1, 7, Wpa2Ap()) {}
    void SetUp() override {
        HostOsApOnAir::SetUp();
        std::memcpy(self_.data(), pPort->CurrentAddress, 6);
        foreign_ = ap_->Config().bssid;
        foreign_[5] ^= 0x5A;
        forger_ = air_->AddRadio("forger", 6, [this](const kxsim::AirFrame& f) { Heard(f.bytes); });
    }
    void TearDown() override {
        air_->RemoveRadio(forger_);
        HostOsApOnAir::TearDown();
    }
    // The access point's first EAPOL frame to the station: a copy from the foreign address goes out
    // `delay_` after it (the addresses that name the access point changed, nothing else).
    void Heard(const Bytes& f) {
        if (IsEapolData(f)) eapolOnAir_.push_back(std::memcmp(&f[10], self_.data(), 6) == 0);
        if (!forge_) return;
        if (sent_ || !IsEapolData(f) || std::memcmp(&f[4], self_.data(), 6) != 0 ||
            std::memcmp(&f[10], ap_->Config().bssid.data(), 6) != 0)
            return;
        sent_ = true;
        Bytes copy = f;
        std::memcpy(&copy[10], foreign_.data(), 6);
        std::memcpy(&copy[16], foreign_.data(), 6);
        copy[22] = 0x30;  // a sequence number of its own
        copy[23] = 0x07;
        kxsim::ScheduleAfter(delay_, [this, copy] { air_->Transmit(forger_, copy.data(), copy.size(), 2); });
    }
    // The EAPOL frames the operating system was indicated, by transmitter.
    size_t EapolIndicatedFrom(const kxpeer::Mac& from) const {
        size_t n = 0;
        for (const kxsim::ReceiveIndication& r : os_->ReceiveIndications())
            for (const std::vector<uint8_t>& f : r.frames)
                n += IsEapolData(f) && std::memcmp(&f[10], from.data(), 6) == 0 ? 1 : 0;
        return n;
    }

    kxsim::Medium::RadioId forger_ = 0;
    kxpeer::Mac self_{}, foreign_{};
    bool sent_ = false;
    bool forge_ = true;
    uint64_t delay_ = 0;
    std::vector<bool> eapolOnAir_;  // each EAPOL frame heard: true when the station sent it
};

TEST_F(HeldEapol, AMessageOneFromAnotherAddressDuringTheAssociationNeverReachesTheOperatingSystem) {
    delay_ = 2000;  // 200 us: the access point's message 1 is in the air before it, the link not yet up
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    kxhost::OsConnectProfile p;
    p.ssid = "kx-held";
    p.security = "wpa2-psk";
    p.passphrase = "kx-held-passphrase";
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    ASSERT_TRUE(sent_) << "the forger never heard the access point's message 1";
    EXPECT_TRUE(o.connected);
    EXPECT_TRUE(o.keysSet);
    EXPECT_EQ(EapolIndicatedFrom(foreign_), 0u);
    EXPECT_GE(EapolIndicatedFrom(ap_->Config().bssid), 2u) << "messages 1 and 3";
    const kxpeer::ApStationInfo* sta = ap_->Station(self_);
    ASSERT_NE(sta, nullptr);
    EXPECT_TRUE(sta->authorized);
}

// No forger, and a chip slow to answer its control requests (2 ms each): the access point's message 1,
// sent 1 ms after its association response, comes while the station is still starting the beacon
// synchronisation and the port does not yet name the new BSSID. It is held for the link up and answered:
// on the air the access point sends message 1 once and the station's message 2 follows it. A message 1
// dropped for the BSSID the port still named would be sent again after the access point's retry time,
// before any answer.
TEST_F(HeldEapol, AMessageOneBeforeThePortNamesTheNewBssidIsAnsweredWithoutARetry) {
    forge_ = false;
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    ASSERT_NE(host_.Chip(), nullptr);
    host_.Chip()->SetControlLatency(kxsim::Ms(2));
    kxhost::OsConnectProfile p;
    p.ssid = "kx-held";
    p.security = "wpa2-psk";
    p.passphrase = "kx-held-passphrase";
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    EXPECT_TRUE(o.connected);
    EXPECT_TRUE(o.keysSet);
    ASSERT_GE(eapolOnAir_.size(), 4u);
    EXPECT_FALSE(eapolOnAir_[0]) << "message 1 from the access point";
    EXPECT_TRUE(eapolOnAir_[1]) << "the station's message 2 answers the first message 1";
    EXPECT_EQ(EapolIndicatedFrom(ap_->Config().bssid), 2u) << "messages 1 and 3, each once";
}

}  // namespace test_held_eapol_air
