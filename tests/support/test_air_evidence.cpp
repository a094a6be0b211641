// The air checks on captures the simulated peers make, with no driver: a client station joins an access
// point (open, WEP, WPA-PSK with TKIP, WPA2-PSK with CCMP, WPA2 with a group rekey) and data goes both ways.
// A clean capture gives no finding and tshark hands back every payload as it was sent; then faults planted
// by raw injection (a frame sent again without the Retry bit, a packet number reused under a fresh sequence
// number, data in the clear, a management frame repeating a sequence number, a network decrypted without its
// key, a handshake cut short) are each flagged at the frame that carries them, and a retransmission with the
// Retry bit is not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "sim/peers/client_station.h"
#include "tests/support/air_evidence.h"
#include "tests/support/tshark_oracle.h"

namespace test_air_evidence {

using kxpeer::Bytes;
using kxpeer::Mac;
using kxtest::AirRecord;

const Mac kDsHost = {0x02, 0xD5, 0x00, 0x00, 0x00, 0x01};
constexpr uint16_t kEtherTypeTest = 0x88B5;

Bytes Payload(const std::string& text) {
    Bytes b = kxpeer::Snap(kEtherTypeTest);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Joined(const std::vector<std::string>& findings) {
    std::string s;
    for (const std::string& f : findings) s += "\n  " + f;
    return s;
}

// An access point and a client station on a medium whose every frame is captured, and a listener that keeps
// the frames for the faults planted from them.
class PeerCapture {
  public:
    PeerCapture(const std::string& name, const kxpeer::SecurityConfig& security) {
        path_ = ::testing::TempDir() + "air_evidence_" + name + "_" + std::to_string(getpid()) + ".pcap";
        air_ = std::make_unique<kxsim::Medium>(9);
        opened_ = air_->OpenPcap(path_);
        apc_.ssid = "kx-" + name;
        apc_.channel = 6;
        apc_.security = security;
        ap_ = std::make_unique<kxpeer::AccessPoint>(*air_, apc_);
        kxpeer::StationConfig sc;
        sc.security = security;
        sc.channel = 6;
        sta_ = std::make_unique<kxpeer::ClientStation>(*air_, sc);
        air_->AddRadio("listener", 6, [this](const kxsim::AirFrame& f) { heard_.push_back(f.bytes); });
    }
    ~PeerCapture() {
        sta_.reset();
        ap_.reset();
        air_.reset();
        if (std::getenv("KX_KEEP_PCAP") == nullptr) unlink(path_.c_str());
    }
    bool Opened() const { return opened_; }
    const std::string& Path() const { return path_; }
    bool Connect() {
        sta_->Scan({6}, 120);
        kxsim::RunFor(kxsim::Ms(200));
        if (!sta_->Connect(apc_.ssid)) return false;
        kxsim::RunUntil([&] { return sta_->Connected() || sta_->State() == kxpeer::StaState::Idle; }, kxsim::Sec(5));
        if (!sta_->Connected()) return false;
        // The station is connected once it sent message 4; the access point opens its port when that
        // message has crossed the air.
        return kxsim::RunUntil(
            [&] {
                const kxpeer::ApStationInfo* info = ap_->Station(sta_->Address());
                return info != nullptr && info->authorized;
            },
            kxsim::Sec(1));
    }
    // Two MSDUs up (TIDs 0 and 5), one down and one to the group.
    void Exchange() {
        sta_->SendData(kDsHost, Payload("up one"), 0);
        sta_->SendData(kDsHost, Payload("up two"), 5);
        ap_->SendFromDs({sta_->Address(), kDsHost, 0, Payload("down one")});
        ap_->SendFromDs({kxpeer::kBroadcastMac, kDsHost, 0, Payload("down to all")});
        kxsim::RunFor(kxsim::Ms(20));
    }
    // Puts a frame on the air from the station's radio; its number in the capture.
    unsigned Plant(const Bytes& frame) {
        EXPECT_TRUE(sta_->Inject(frame));
        const auto number = static_cast<unsigned>(air_->GetStats().transmitted);
        kxsim::RunFor(kxsim::Ms(2));  // the access point's answers, if any
        return number;
    }
    // The last frame heard from the station that carries an MSDU.
    Bytes LastDataFromStation() const {
        for (auto it = heard_.rbegin(); it != heard_.rend(); ++it) {
            const Bytes& f = *it;
            if (f.size() > 24 && (f[0] & 0x0C) == 0x08 && (f[0] & 0x40) == 0 &&
                std::equal(sta_->Address().begin(), sta_->Address().end(), f.begin() + 10))
                return f;
        }
        return {};
    }
    // The last sequence number the station used in the counter that numbers frames like `like`: a TID's
    // counter for individually addressed QoS data, the shared one for everything else.
    unsigned LastStationSeq(const Bytes& like) const {
        auto counter = [](const Bytes& f) -> int {
            const bool qosData = (f[0] & 0x0C) == 0x08 && (f[0] & 0x80) != 0 && f.size() >= 26;
            return qosData && (f[4] & 1) == 0 ? (f[24] & 0x0F) : -1;
        };
        unsigned seq = 0;
        for (const Bytes& f : heard_)
            if (f.size() >= 24 && (f[0] & 0x0C) != 0x04 && counter(f) == counter(like) &&
                std::equal(sta_->Address().begin(), sta_->Address().end(), f.begin() + 10))
                seq = static_cast<unsigned>((f[22] | f[23] << 8) >> 4);
        return seq;
    }
    std::vector<AirRecord> Read(const kxtest::AirKeys& keys) {
        air_->ClosePcap();
        return kxtest::ReadAir(path_, keys);
    }
    kxtest::AirKeys Keys() const {
        kxtest::AirKeys k;
        if (apc_.security.Psk()) k.passphrases.push_back(apc_.security.passphrase + ":" + apc_.ssid);
        if (!apc_.security.wepKey.empty()) k.wepKeys.push_back(kxpeer::Hex(apc_.security.wepKey));
        return k;
    }
    std::string Sta() const { return kxtest::AirAddress(sta_->Address().data()); }
    std::string Ap() const { return kxtest::AirAddress(apc_.bssid.data()); }
    kxpeer::AccessPoint& AccessPoint() { return *ap_; }

  private:
    std::string path_;
    bool opened_ = false;
    std::unique_ptr<kxsim::Medium> air_;
    kxpeer::ApConfig apc_;
    std::unique_ptr<kxpeer::AccessPoint> ap_;
    std::unique_ptr<kxpeer::ClientStation> sta_;
    std::vector<Bytes> heard_;
};

class AirEvidence : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed (scripts/bootstrap.sh)";
        kxsim::KernelStart(5);
    }
    void TearDown() override {
        if (kxtest::HaveTshark()) kxsim::KernelStop();
    }
};

TEST_F(AirEvidence, CleanPeerCapturesGiveNoFindingAndEveryPayloadBack) {
    struct Case {
        const char* name;
        kxpeer::SecurityConfig security;
        bool rekey;  // a group-key handshake after the 4-way one
        bool psk;
        bool groupHandshake;
        kxtest::AirCipher cipher;
    };
    const Case cases[] = {
        {"open", kxpeer::SecurityConfig::Open(), false, false, false, kxtest::AirCipher::None},
        {"wep", kxpeer::SecurityConfig::Wep(kxpeer::FromHex("0102030405060708090a0b0c0d"), false), false, false, false,
         kxtest::AirCipher::None},
        {"wpa-tkip", kxpeer::SecurityConfig::WpaPsk("battery staple"), false, true, true, kxtest::AirCipher::Tkip},
        {"wpa2-ccmp", kxpeer::SecurityConfig::Wpa2Psk("correct horse"), false, true, false, kxtest::AirCipher::Ccmp},
        {"wpa2-rekey", kxpeer::SecurityConfig::Wpa2Psk("correct horse"), true, true, true, kxtest::AirCipher::Ccmp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerCapture cap(c.name, c.security);
        ASSERT_TRUE(cap.Opened());
        ASSERT_TRUE(cap.Connect());
        cap.Exchange();
        if (c.rekey) {
            cap.AccessPoint().RekeyGroup();
            kxsim::RunFor(kxsim::Ms(50));
            cap.Exchange();
        }
        const auto air = cap.Read(cap.Keys());
        ASSERT_FALSE(air.empty());
        EXPECT_TRUE(kxtest::CheckSequenceNumbers(air).empty()) << Joined(kxtest::CheckSequenceNumbers(air));
        EXPECT_TRUE(kxtest::CheckPacketNumbers(air).empty()) << Joined(kxtest::CheckPacketNumbers(air));
        if (c.security.Privacy()) {
            EXPECT_TRUE(kxtest::CheckDataProtected(air).empty()) << Joined(kxtest::CheckDataProtected(air));
        }
        if (c.psk) {
            const auto hs = kxtest::CheckHandshakes(air, c.groupHandshake);
            EXPECT_TRUE(hs.empty()) << Joined(hs);
        }
        // The payloads as tshark read them, decrypted, against what each side sent.
        std::vector<Bytes> up, down;
        for (int round = 0; round < (c.rekey ? 2 : 1); ++round) {
            up.push_back(Text("up one"));
            up.push_back(Text("up two"));
            down.push_back(Text("down one"));
            down.push_back(Text("down to all"));
        }
        EXPECT_EQ(kxtest::PayloadsFrom(air, cap.Sta(), kEtherTypeTest), up);
        EXPECT_EQ(kxtest::PayloadsFrom(air, cap.Ap(), kEtherTypeTest), down);
        // The fields the checks rest on: QoS data carries its TID, protected data its cipher's counter.
        bool sawTid5 = false, sawCipher = false;
        for (const AirRecord& r : air) {
            if (r.ta != cap.Sta() || !r.CarriesPayload() || r.etherType != kEtherTypeTest) continue;
            sawTid5 = sawTid5 || r.tid == 5u;
            sawCipher =
                sawCipher || (r.cipher == c.cipher && r.pn.has_value() == (c.cipher != kxtest::AirCipher::None));
            EXPECT_EQ(r.isProtected, c.security.Privacy());
            EXPECT_EQ(r.decrypted, c.security.Privacy());
        }
        EXPECT_TRUE(sawTid5);
        EXPECT_TRUE(sawCipher);
    }
}

TEST_F(AirEvidence, PlantedFaultsAreFlaggedAtTheirFrames) {
    PeerCapture cap("faults", kxpeer::SecurityConfig::Wpa2Psk("correct horse"));
    ASSERT_TRUE(cap.Opened());
    ASSERT_TRUE(cap.Connect());
    cap.Exchange();
    const Bytes last = cap.LastDataFromStation();
    ASSERT_FALSE(last.empty());
    ASSERT_NE(last[1] & 0x40, 0) << "the station's data is protected";

    // A retransmission: the same frame with the Retry bit. No finding.
    Bytes retry = last;
    retry[1] |= 0x08;
    cap.Plant(retry);
    // The same frame again without the Retry bit: its sequence number and its PN repeat.
    const unsigned resent = cap.Plant(last);
    // The PN reused under a fresh sequence number (masked out of CCMP's header protection, so the frame
    // still decrypts): only the nonce is reused.
    Bytes reused = last;
    unsigned next = cap.LastStationSeq(last) + 1;
    reused[22] = static_cast<uint8_t>((next << 4) & 0xF0);
    reused[23] = static_cast<uint8_t>(next >> 4);
    const unsigned pnReused = cap.Plant(reused);
    // Data in the clear with the next sequence number.
    Bytes clear = kxpeer::Header(kxpeer::kData, kxpeer::kToDs, cap.AccessPoint().Config().bssid,
                                 Mac{0x02, 0x11, 0x22, 0x33, 0x44, 0x66}, kDsHost);
    next = cap.LastStationSeq(clear) + 1;
    clear[22] = static_cast<uint8_t>((next << 4) & 0xF0);
    clear[23] = static_cast<uint8_t>(next >> 4);
    const Bytes body = Payload("in the clear");
    clear.insert(clear.end(), body.begin(), body.end());
    const unsigned inClear = cap.Plant(clear);
    // A probe request that repeats the number just used, without the Retry bit.
    Bytes probe = kxpeer::Header(kxpeer::kProbeRequest, 0, kxpeer::kBroadcastMac,
                                 Mac{0x02, 0x11, 0x22, 0x33, 0x44, 0x66}, kxpeer::kBroadcastMac);
    probe[22] = clear[22];
    probe[23] = clear[23];
    probe.insert(probe.end(), {0, 0, 1, 1, 0x82});
    const unsigned seqRepeated = cap.Plant(probe);

    const auto air = cap.Read(cap.Keys());
    ASSERT_GE(air.size(), seqRepeated);
    auto at = [](const std::vector<std::string>& findings, unsigned frame) {
        const std::string prefix = "frame " + std::to_string(frame) + " ";
        std::vector<std::string> mine;
        for (const std::string& f : findings)
            if (f.rfind(prefix, 0) == 0) mine.push_back(f);
        return mine;
    };
    const auto seq = kxtest::CheckSequenceNumbers(air);
    const auto pn = kxtest::CheckPacketNumbers(air);
    const auto prot = kxtest::CheckDataProtected(air);
    EXPECT_EQ(at(seq, resent).size(), 1u) << Joined(seq);
    EXPECT_EQ(at(seq, seqRepeated).size(), 1u) << Joined(seq);
    EXPECT_EQ(seq.size(), 2u) << "the retransmission and the fresh numbers pass" << Joined(seq);
    EXPECT_EQ(at(pn, resent).size(), 1u) << Joined(pn);
    EXPECT_EQ(at(pn, pnReused).size(), 1u) << Joined(pn);
    EXPECT_EQ(pn.size(), 2u) << "the retransmission passes" << Joined(pn);
    ASSERT_EQ(prot.size(), 1u) << Joined(prot);
    EXPECT_EQ(at(prot, inClear).size(), 1u) << Joined(prot);
    EXPECT_NE(prot[0].find("in the clear"), std::string::npos);

    // Read without the passphrase, no protected frame decrypts and no handshake can be told.
    const auto blind = kxtest::ReadAir(cap.Path());
    const auto undecrypted = kxtest::CheckDataProtected(blind);
    EXPECT_GT(undecrypted.size(), prot.size()) << Joined(undecrypted);
    for (const std::string& f : undecrypted) {
        if (f.find("frame " + std::to_string(inClear) + " ") != 0) {
            EXPECT_NE(f.find("does not decrypt"), std::string::npos) << f;
        }
    }
}

// A station with the wrong passphrase: the access point's message 2 check fails, so there is no message 3,
// and the check says where the handshake stopped. Without a rekey, a WPA2 capture has no group handshake.
TEST_F(AirEvidence, AHandshakeCutShortOrWithoutAGroupHandshakeIsFlagged) {
    {
        PeerCapture cap("wpa2-nogroup", kxpeer::SecurityConfig::Wpa2Psk("correct horse"));
        ASSERT_TRUE(cap.Connect());
        const auto air = cap.Read(cap.Keys());
        EXPECT_TRUE(kxtest::CheckHandshakes(air, false).empty());
        const auto hs = kxtest::CheckHandshakes(air, true);
        ASSERT_EQ(hs.size(), 1u) << Joined(hs);
        EXPECT_NE(hs[0].find("no group-key handshake of " + cap.Sta()), std::string::npos) << hs[0];
    }
    {
        kxsim::Medium air(3);
        const std::string path = ::testing::TempDir() + "air_evidence_wrongpass_" + std::to_string(getpid()) + ".pcap";
        ASSERT_TRUE(air.OpenPcap(path));
        kxpeer::ApConfig apc;
        apc.ssid = "kx-wrong";
        apc.channel = 6;
        apc.security = kxpeer::SecurityConfig::Wpa2Psk("the right one");
        apc.handshakeTimeoutMs = 100;
        kxpeer::AccessPoint ap(air, apc);
        kxpeer::StationConfig sc;
        sc.channel = 6;
        sc.security = kxpeer::SecurityConfig::Wpa2Psk("the wrong one");
        kxpeer::ClientStation sta(air, sc);
        sta.Scan({6}, 120);
        kxsim::RunFor(kxsim::Ms(200));
        ASSERT_TRUE(sta.Connect(apc.ssid));
        kxsim::RunFor(kxsim::Sec(1));
        air.ClosePcap();
        kxtest::AirKeys keys;
        keys.passphrases.push_back("the right one:kx-wrong");
        const auto hs = kxtest::CheckHandshakes(kxtest::ReadAir(path, keys), false);
        if (std::getenv("KX_KEEP_PCAP") == nullptr) unlink(path.c_str());
        ASSERT_EQ(hs.size(), 1u) << Joined(hs);
        EXPECT_NE(hs[0].find("stops before message 3"), std::string::npos) << hs[0];
    }
}

}  // namespace test_air_evidence
