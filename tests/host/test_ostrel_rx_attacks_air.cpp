// Receive-side attacks on ostrel through the NDIS 5.1 operating system's side, played on the air by a
// scripted radio next to the access point. On a WPA2-PSK (CCMP) link, connected by the operating system's
// own legacy requests and supplicant, the attacker sends as the access point: unicast, broadcast and QoS data
// in the clear, a plaintext A-MSDU whose first subframe header reads as an EAPOL LLC header, a genuine CCMP
// frame whose A-MSDU Present bit it turned on (outside CCMP's integrity check), and an EAPOL-Key message 1 in
// the clear after the pairwise key is in place. None reaches the stack; genuine protected frames arrive once.
// On an open link the privacy filter the stack sets (OID_802_11_PRIVACY_FILTER, 802.1X only) keeps plaintext
// data out and lets 802.1X in. The same pairwise key set again (OID_802_11_ADD_KEY) writes nothing to the
// chip and moves no packet number on the air. Evidence: the Ethernet frames indicated to the stack, the chip's
// key table, the access point's distribution system and tshark's reading of the capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/ndis5_os.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/wtbl_model.h"
#include "sim/peers/access_point.h"
#include "sim/peers/peer_crypto.h"
#include "tests/support/air_evidence.h"
#include "tests/support/ostrel_air_fixture.h"
#include "tests/support/rx_attack_frames.h"

namespace test_ostrel_rx_attacks_air {

using kxhost::Bytes;
using kxpeer::Mac;

constexpr uint16_t kEtherTypeTest = 0x88B5;  // local experimental
constexpr NDIS_OID kOidPrivacyFilter = 0x0D010119;
constexpr uint32_t kPrivacyFilterAcceptAll = 0;
constexpr uint32_t kPrivacyFilter8021xOnly = 1;
const char* const kPassphrase = "kx-rx-attacks-passphrase";
const Mac kDsHost = {0x02, 0xD5, 0x00, 0x00, 0x00, 0x01};
const Mac kEvilSource = {0x02, 0xBA, 0xD0, 0x00, 0x00, 0x99};

kxpeer::ApConfig Network(const std::string& ssid, unsigned channel, uint8_t last, bool secured) {
    kxpeer::ApConfig c;
    c.ssid = ssid;
    c.channel = channel;
    c.bssid = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, last};
    if (secured) c.security = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
    return c;
}

// A radio that only sends what the test forges.
class Attacker : public kxpeer::RadioPeer {
  public:
    Attacker(kxsim::Medium& air, unsigned channel)
        : RadioPeer(air, "attacker", {0x02, 0xBA, 0xD0, 0x00, 0x00, 0x66}, channel) {}
    using RadioPeer::Inject;

  protected:
    void OnFrame(const kxsim::AirFrame&) override {}
};

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 29 + i * 5);
    return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One frame the attacker sends as the access point (From DS).
struct Forged {
    enum Kind { Plain, PlainAmsdu, Ccmp, CcmpFlipAmsdu } kind = Plain;
    bool group = false;  // to the broadcast address, under the group key when protected
    bool qos = false;
    uint16_t seq = 0;
    uint64_t pn = 0;
    Bytes body;  // from the LLC/SNAP header on (or a fragment's piece)
    uint8_t frag = 0;
    bool more = false;  // More Fragments
};

struct AttackCase {
    const char* name;
    std::vector<Forged> frames;
    std::vector<Bytes> expected;  // the stack's frames of the test EtherType and 802.1X, payloads, in order
};

class OstrelRxAttacks : public kxtest::OstrelAirFixture {
  protected:
    void SetUp() override {
        keepFailedPcap_ = true;
        StartAir("ostrel_rx_attacks", 13);
        if (HasFatalFailure()) return;
        home_ = std::make_unique<kxpeer::AccessPoint>(*air_, Network("kx-rx-home", 6, 0x01, true));
        open_ = std::make_unique<kxpeer::AccessPoint>(*air_, Network("kx-rx-open", 1, 0x02, false));
        StartOstrel(OSTREL_MODULE_PATH, kxhost::ParseRegistryText("WMMCapable = 1\n"));
    }
    void DropPeers() override {
        attacker_.reset();
        home_.reset();
        open_.reset();
    }

    void ConnectHome() {
        ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
        const kxhost::Ndis51Os::PskOutcome c = os_->ConnectWpa2Psk("kx-rx-home", kPassphrase, kxsim::Sec(10));
        ASSERT_TRUE(c.connect.connected);
        ASSERT_TRUE(c.complete) << c.error;
        const auto ptk = home_->PairwiseKeyOf(own_);
        ASSERT_TRUE(ptk.has_value());
        tk_ = ptk->key;
        attacker_ = std::make_unique<Attacker>(*air_, 6);
    }

    Bytes Build(const kxpeer::AccessPoint& ap, const Forged& f) const {
        const Mac bssid = ap.Config().bssid;
        const Mac da = f.group ? kxpeer::kBroadcastMac : own_;
        Bytes h = {static_cast<uint8_t>(f.qos ? 0x88 : 0x08), static_cast<uint8_t>(0x02 | (f.more ? 0x04 : 0)), 0, 0};
        h.insert(h.end(), da.begin(), da.end());
        h.insert(h.end(), bssid.begin(), bssid.end());
        h.insert(h.end(), kDsHost.begin(), kDsHost.end());
        h.push_back(static_cast<uint8_t>((f.seq << 4) | (f.frag & 0x0F)));
        h.push_back(static_cast<uint8_t>(f.seq >> 4));
        if (f.qos) h.insert(h.end(), {static_cast<uint8_t>(f.kind == Forged::PlainAmsdu ? 0x80 : 0), 0});
        if (f.kind == Forged::Plain || f.kind == Forged::PlainAmsdu) return Cat(h, f.body);
        const Bytes& key = f.group ? ap.GroupKey().key : tk_;
        Bytes out = kxpeer::CcmpEncrypt(key, h, f.body, f.pn, f.group ? ap.GroupKey().keyId : 0);
        if (f.kind == Forged::CcmpFlipAmsdu) out[24] |= 0x80;  // A-MSDU Present, not covered by the MIC
        return out;
    }

    // The payloads of the test EtherType and of 802.1X the stack was indicated since `from`, in order.
    std::vector<Bytes> TakenSince(uint64_t from) const {
        std::vector<Bytes> got;
        for (const Bytes& e : os_->ReceivedSince(from)) {
            if (e.size() < 14) continue;
            const uint16_t type = static_cast<uint16_t>(e[12] << 8 | e[13]);
            if (type == kEtherTypeTest || type == kxpeer::kEtherTypeEapol)
                got.push_back(Bytes(e.begin() + 14, e.end()));
        }
        return got;
    }

    void Play(const kxpeer::AccessPoint& ap, const AttackCase& c) {
        const uint64_t before = os_->ReceivedCount();
        for (const Forged& f : c.frames) {
            ASSERT_TRUE(attacker_->Inject(Build(ap, f), 108)) << c.name;
            host_->Run(kxsim::Ms(5));
        }
        host_->Run(kxsim::Ms(30));
        const std::vector<Bytes> got = TakenSince(before);
        EXPECT_TRUE(got == c.expected) << c.name << ": the stack took " << got.size() << " frames, expected "
                                       << c.expected.size();
    }

    std::unique_ptr<kxpeer::AccessPoint> home_;
    std::unique_ptr<kxpeer::AccessPoint> open_;
    std::unique_ptr<Attacker> attacker_;
    Bytes tk_;
};

TEST_F(OstrelRxAttacks, OnAWpa2LinkForgedPlaintextAndAmsduFramesNeverReachTheStack) {
    ConnectHome();
    if (HasFatalFailure()) return;
    const Bytes snap = kxpeer::Snap(kEtherTypeTest);
    const Bytes genuine = Pattern(120, 1);
    const Bytes injected = Pattern(64, 2);
    const Bytes msdu = Cat(snap, genuine);
    const Bytes carrier = kxtest::AmsduCarrier(snap, own_, kEvilSource, kEtherTypeTest, injected);
    const Bytes eapolCarrier =
        kxtest::AmsduCarrier(kxpeer::Snap(kxpeer::kEtherTypeEapol), own_, kEvilSource, kEtherTypeTest, injected);
    const Bytes eapolMsg1 = kxtest::EapolKeyMessage1();
    const uint64_t pn = 1000000;  // above anything the access point sent
    const std::vector<AttackCase> cases = {
        {"plaintext unicast data", {{Forged::Plain, false, false, 3000, 0, Cat(snap, injected)}}, {}},
        {"plaintext broadcast data", {{Forged::Plain, true, false, 3001, 0, Cat(snap, injected)}}, {}},
        {"plaintext QoS data", {{Forged::Plain, false, true, 3002, 0, Cat(snap, injected)}}, {}},
        {"plaintext A-MSDU whose first subframe header reads as an EAPOL LLC header",
         {{Forged::PlainAmsdu, false, true, 3003, 0, eapolCarrier}},
         {}},
        {"A-MSDU Present turned on in a genuine CCMP frame",
         {{Forged::CcmpFlipAmsdu, false, true, 3004, pn, carrier}},
         {}},
        {"an EAPOL-Key message 1 in the clear after the pairwise key",
         {{Forged::Plain, false, false, 3005, 0, eapolMsg1}},
         {}},
        {"the same as QoS data", {{Forged::Plain, false, true, 3006, 0, eapolMsg1}}, {}},
        {"the reference: a genuine protected unicast MSDU",
         {{Forged::Ccmp, false, false, 3007, pn + 1, msdu}},
         {genuine}},
        {"the reference: a genuine protected QoS MSDU", {{Forged::Ccmp, false, true, 3008, pn + 2, msdu}}, {genuine}},
        {"the reference: a genuine protected group MSDU", {{Forged::Ccmp, true, false, 3009, 9000, msdu}}, {genuine}},
    };
    for (const AttackCase& c : cases) {
        Play(*home_, c);
        if (HasFatalFailure()) return;
    }
    EXPECT_NE(home_->Station(own_), nullptr);
}

// NDIS 5.1's privacy filter on an open link: with 802.1X only, data in the clear is dropped (whole or in
// fragments) and 802.1X in the clear still comes through (no pairwise key is in place); accepting everything
// again, data comes through, whole and reassembled.
TEST_F(OstrelRxAttacks, ThePrivacyFilterOf8021xOnlyKeepsPlaintextDataOut) {
    ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
    const kxhost::Ndis51Os::ConnectOutcome c = os_->Connect("kx-rx-open", kxhost::kNdis80211AuthModeOpen,
                                                            kxhost::kNdis80211EncryptionDisabled, kxsim::Sec(10));
    ASSERT_TRUE(c.connected);
    attacker_ = std::make_unique<Attacker>(*air_, 1);
    const Bytes data = Pattern(90, 3);
    const Bytes msdu = Cat(kxpeer::Snap(kEtherTypeTest), data);
    const Bytes eapolMsg1 = kxtest::EapolKeyMessage1();
    auto filter = [&](uint32_t mode) {
        const Bytes v = {static_cast<uint8_t>(mode), 0, 0, 0};
        ASSERT_EQ(os_->Set(kOidPrivacyFilter, v).status, NDIS_STATUS_SUCCESS);
    };
    filter(kPrivacyFilter8021xOnly);
    Play(*open_, {"plaintext data under 802.1X only", {{Forged::Plain, false, false, 200, 0, msdu}}, {}});
    Play(*open_, {"plaintext QoS data under 802.1X only", {{Forged::Plain, false, true, 201, 0, msdu}}, {}});
    Play(*open_, {"802.1X in the clear under 802.1X only",
                  {{Forged::Plain, false, false, 202, 0, eapolMsg1}},
                  {Bytes(eapolMsg1.begin() + 8, eapolMsg1.end())}});
    const Bytes piece0(msdu.begin(), msdu.begin() + 40), piece1(msdu.begin() + 40, msdu.end());
    Play(*open_,
         {"plaintext fragments under 802.1X only",
          {{Forged::Plain, false, false, 204, 0, piece0, 0, true}, {Forged::Plain, false, false, 204, 0, piece1, 1}},
          {}});
    filter(kPrivacyFilterAcceptAll);
    Play(*open_, {"plaintext data, every frame accepted", {{Forged::Plain, false, false, 203, 0, msdu}}, {data}});
    Play(*open_,
         {"plaintext fragments, every frame accepted",
          {{Forged::Plain, false, false, 205, 0, piece0, 0, true}, {Forged::Plain, false, false, 205, 0, piece1, 1}},
          {data}});
}

// The stack sets the pairwise key in place again with OID_802_11_ADD_KEY (the same BSSID, index, cipher and
// bytes): the chip's key entry is not written again, tshark finds no packet number used twice on the air and
// the access point takes every frame (a restart would have it drop the next ones as replays).
TEST_F(OstrelRxAttacks, ThePairwiseKeySetAgainWritesNothingAndThePacketNumbersGoOn) {
    ConnectHome();
    if (HasFatalFailure()) return;
    std::vector<Bytes> intoDs;
    home_->SetDsObserver([&](const kxpeer::Msdu& m) {
        if (m.payload.size() > 8 && m.payload[6] == (kEtherTypeTest >> 8) && m.payload[7] == (kEtherTypeTest & 0xFF))
            intoDs.push_back(Bytes(m.payload.begin() + 8, m.payload.end()));
    });
    const Mac bssid = home_->Config().bssid;
    const std::optional<uint32_t> wcid = host_->Chip()->Wtbl().FindPeer(bssid.data());
    ASSERT_TRUE(wcid.has_value());
    std::vector<Bytes> sent;
    auto send = [&](uint8_t seed) {
        for (uint8_t k = 0; k < 3; ++k) {
            sent.push_back(Pattern(80, static_cast<uint8_t>(seed + k)));
            Bytes e(kDsHost.begin(), kDsHost.end());
            e.insert(e.end(), own_.begin(), own_.end());
            e.push_back(kEtherTypeTest >> 8);
            e.push_back(kEtherTypeTest & 0xFF);
            os_->Send({Cat(e, sent.back())});
        }
        host_->Run(kxsim::Ms(100));
    };
    send(60);
    const uint64_t generation = host_->Chip()->Wtbl().KeyGeneration(*wcid);
    // NDIS_802_11_KEY: length, index (transmit, pairwise), key length, BSSID, padding, receive counter, key.
    Bytes record(32, 0);
    const uint32_t length = static_cast<uint32_t>(32 + tk_.size());
    const uint32_t index = 0xC0000000;
    for (int i = 0; i < 4; ++i) {
        record[i] = static_cast<uint8_t>(length >> (8 * i));
        record[4 + i] = static_cast<uint8_t>(index >> (8 * i));
        record[8 + i] = static_cast<uint8_t>(tk_.size() >> (8 * i));
    }
    std::copy(bssid.begin(), bssid.end(), record.begin() + 12);
    record = Cat(record, tk_);
    const kxhost::N51Result again = os_->Set(kxhost::kOid80211AddKeyLegacy, record);
    EXPECT_EQ(again.status, NDIS_STATUS_SUCCESS);
    host_->Run(kxsim::Ms(20));
    EXPECT_EQ(host_->Chip()->Wtbl().KeyGeneration(*wcid), generation) << "the chip's key entry was written again";
    const auto chipKey = host_->Chip()->Wtbl().KeyOf(*wcid);
    ASSERT_TRUE(chipKey.has_value());
    EXPECT_TRUE(std::equal(tk_.begin(), tk_.end(), chipKey->material.begin()));
    send(70);
    EXPECT_TRUE(intoDs == sent) << "the access point took " << intoDs.size() << " of " << sent.size() << " frames";

    air_->ClosePcap();
    const auto air = kxtest::ReadAir(pcap_, {{std::string(kPassphrase) + ":kx-rx-home"}, {}});
    const auto reused = kxtest::CheckPacketNumbers(air);
    EXPECT_TRUE(reused.empty()) << ::testing::PrintToString(reused);
}

}  // namespace test_ostrel_rx_attacks_air
