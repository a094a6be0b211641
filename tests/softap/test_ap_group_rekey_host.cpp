// The group key of the driver's own WPA2 SoftAP as its clients see it: the operating system starts the access
// point, simulated client stations join it on the air, and the stations' own supplicants (OpenSSL) say which
// group keys they were handed and whether they open the broadcast frames the operating system sends. A
// client's group key request gives every client the next key; a request under a wrong MIC gives nobody
// anything; the periodic rekey, set through the utility's vendor request, does the same as a request.
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/native_wifi_os.h"
#include "host/os_softap.h"
#include "sim/air/medium.h"
#include "sim/peers/client_station.h"
#include "sim/peers/eapol_key.h"
#include "tests/softap/ap_air_fixture.h"

namespace test_ap_group_rekey_host {

using Bytes = std::vector<uint8_t>;
constexpr NDIS_OID kSetRekey = 0xFF8C0041;  // the utility's group rekey method and interval
const Bytes kSnap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};

class ApGroupRekey : public kxtest::ApAirFixture {
  protected:
    ApGroupRekey() : ApAirFixture(61, 9) {}
    void SetUp() override {
        OpenAir("ap_group_rekey");
        kxhost::RegistryFile reg;
        kxhost::AddSoftApRegistry(profile_, &reg);
        host_.SetRegistry(reg);
        air_->SetStandInAcks(false);  // the stations acknowledge their own frames
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);  // the stack starts the data path
        // The broadcast data frames the access point sends, as heard on the air.
        air_->AddRadio("listener", profile_.channel, [this](const kxsim::AirFrame& f) {
            if (f.from == chipRadio_ && f.bytes.size() > 32 && (f.bytes[0] & 0x0C) == 0x08 && f.bytes[4] == 0xFF)
                groupData_.push_back(f.bytes);
        });
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
        const auto o = kxhost::OsStartSoftAp(host_, *os_, profile_, kxsim::Ms(600));
        ASSERT_FALSE(o.refused);
        ASSERT_TRUE(pPort->SoftAP.bAPStart);
        for (uint8_t i = 0; i < 3; ++i) {
            kxpeer::StationConfig sc;
            sc.name = "sta" + std::to_string(i);
            sc.address = {0x02, 0x6B, 0x00, 0x00, 0x00, static_cast<uint8_t>(0x10 + i)};
            sc.channel = profile_.channel;
            sc.security = kxpeer::SecurityConfig::Wpa2Psk(profile_.passphrase);
            stations_.push_back(std::make_unique<kxpeer::ClientStation>(*air_, sc));
            kxpeer::ClientStation& sta = *stations_.back();
            sta.Scan({profile_.channel}, 250);
            host_.Run(kxsim::Ms(300));
            ASSERT_TRUE(sta.Connect(profile_.ssid));
            ASSERT_TRUE(host_.RunUntil([&] { return sta.Connected(); }, kxsim::Ms(3000)))
                << ::testing::PrintToString(sta.Events());
        }
        host_.Run(kxsim::Ms(50));
    }
    void TearDown() override {
        stations_.clear();
        if (os_ != nullptr) {
            os_->TakeSendCompletions();
            os_->ReturnHeldNow();
        }
        os_.reset();
        ApAirFixture::TearDown();
    }

    // The group keys a station holds, by key id (empty where it holds none).
    static std::array<Bytes, 4> Keys(const kxpeer::ClientStation& sta) {
        std::array<Bytes, 4> k;
        for (uint8_t id = 0; id < 4; ++id)
            if (sta.GroupKey(id).Set()) k[id] = sta.GroupKey(id).key;
        return k;
    }
    // The operating system sends one broadcast frame marked with `mark`; which stations opened it, and the key
    // id its CCMP header carried on the air.
    std::vector<bool> Broadcast(uint8_t mark, int* pKeyId) {
        std::vector<size_t> before;
        for (const auto& s : stations_) before.push_back(s->Received().size());
        groupData_.clear();
        Bytes f = {0x08, 0x00, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), {0, 0});
        f.insert(f.end(), kSnap.begin(), kSnap.end());
        f.insert(f.end(), 24, mark);
        os_->Send({f});
        host_.Run(kxsim::Ms(300));
        for (const auto& c : os_->TakeSendCompletions()) EXPECT_EQ(c.status, NDIS_STATUS_SUCCESS) << "the send";
        *pKeyId = -1;
        for (const Bytes& g : groupData_) {
            const size_t hdr = (g[0] & 0x80) != 0 ? 26 : 24;
            if ((g[1] & 0x40) != 0 && g.size() > hdr + 8) *pKeyId = g[hdr + 3] >> 6;
        }
        std::vector<bool> opened;
        for (size_t i = 0; i < stations_.size(); ++i) {
            bool got = false;
            const auto& rx = stations_[i]->Received();
            for (size_t j = before[i]; j < rx.size(); ++j)
                got = got || (rx[j].payload.size() >= 24 && rx[j].payload.back() == mark);
            opened.push_back(got);
        }
        return opened;
    }
    // Every station holds the same new key under one id that none held before; that id.
    int ExpectOneNewKeyForAll(const std::vector<std::array<Bytes, 4>>& before) {
        int newId = -1;
        Bytes newKey;
        for (size_t i = 0; i < stations_.size(); ++i) {
            const auto now = Keys(*stations_[i]);
            int changed = -1;
            for (int id = 0; id < 4; ++id)
                if (!now[id].empty() && now[id] != before[i][id]) changed = id;
            EXPECT_NE(changed, -1) << "station " << i << " was handed a new group key";
            if (changed == -1) continue;
            if (newId == -1) {
                newId = changed;
                newKey = now[changed];
            }
            EXPECT_EQ(changed, newId) << "station " << i;
            EXPECT_EQ(now[changed], newKey) << "station " << i << " holds the same key as the others";
        }
        return newId;
    }

    kxhost::OsSoftApProfile profile_{"kx-rekey", 6, "wpa2-psk", "correct horse battery"};
    std::unique_ptr<kxhost::NativeWifiOs> os_;
    std::vector<std::unique_ptr<kxpeer::ClientStation>> stations_;
    std::vector<Bytes> groupData_;
};

TEST_F(ApGroupRekey, OneClientsGroupKeyRequestGivesEveryClientTheNextKey) {
    int keyId = -1;
    ASSERT_EQ(Broadcast(0x51, &keyId), std::vector<bool>(3, true)) << "every client opens the first broadcast";
    const int firstId = keyId;
    std::vector<std::array<Bytes, 4>> before;
    for (const auto& s : stations_) before.push_back(Keys(*s));

    ASSERT_TRUE(stations_[1]->RequestKey(false));
    host_.Run(kxsim::Ms(300));
    const int newId = ExpectOneNewKeyForAll(before);
    EXPECT_NE(newId, firstId);
    EXPECT_EQ(Broadcast(0x52, &keyId), std::vector<bool>(3, true)) << "every client opens the next broadcast";
    EXPECT_EQ(keyId, newId) << "the broadcast goes under the new key id";
}

TEST_F(ApGroupRekey, AGroupKeyRequestUnderAWrongMicStartsNoRekey) {
    std::vector<std::array<Bytes, 4>> before;
    for (const auto& s : stations_) before.push_back(Keys(*s));
    // A request that looks like the station's own (request, MIC and secure bits, a fresh replay counter)
    // but whose MIC is not the one its key gives; sent protected under the station's pairwise key.
    kxpeer::EapolKey k;
    k.info = kxpeer::kKeyInfoRequest | kxpeer::kKeyInfoMic | kxpeer::kKeyInfoSecure | 2;
    k.replayCounter = 1000;
    k.mic = Bytes(16, 0x5A);
    stations_[0]->SendEapol(kxpeer::BuildEapolKey(k));
    host_.Run(kxsim::Ms(300));
    for (size_t i = 0; i < stations_.size(); ++i) EXPECT_EQ(Keys(*stations_[i]), before[i]) << "station " << i;
    int keyId = -1;
    EXPECT_EQ(Broadcast(0x53, &keyId), std::vector<bool>(3, true));
}

TEST_F(ApGroupRekey, ThePeriodicRekeyGivesEveryClientTheNextKey) {
    int keyId = -1;
    ASSERT_EQ(Broadcast(0x54, &keyId), std::vector<bool>(3, true));
    // By time, every 10 seconds: two rekeys, each under the key id the one before did not use.
    Bytes record(8, 0);
    record[4] = 1;
    ASSERT_EQ(os_->Set(kSetRekey, record).status, NDIS_STATUS_SUCCESS);
    for (uint8_t round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int previousId = keyId;
        std::vector<std::array<Bytes, 4>> before;
        for (const auto& s : stations_) before.push_back(Keys(*s));
        host_.Run(kxsim::Ms(10240 + 400));
        const int newId = ExpectOneNewKeyForAll(before);
        EXPECT_NE(newId, previousId) << "the next key id";
        EXPECT_EQ(Broadcast(static_cast<uint8_t>(0x55 + round), &keyId), std::vector<bool>(3, true));
        EXPECT_EQ(keyId, newId);
    }
}

}  // namespace test_ap_group_rekey_host
