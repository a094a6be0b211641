// ostrel's own access point, started as the maker's utility starts it under an NDIS 5.1 stack: the registry
// key says OpMode 1 (channel 6) before the adapter starts, then only the utility's private and vendor requests
// (host/ndis5_softap) and client stations on the air act. Evidence: the media connect the stack is told, the
// chip's channel, the stations' own 4-way handshakes with the adapter's authenticator, the bytes each station
// and the operating system took, and the capture: the key handshake of a station with a wrong passphrase
// stops at message 1 (the access point answers its message 2 with no message 3), and it carries no data.
// In a scenario file, each request is printed with its answer and an access point off its channel fails the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/ndis5_os.h"
#include "host/ndis5_softap.h"
#include "host/os_softap.h"
#include "host/registry_file.h"
#include "host/scenario.h"
#include "host/scenario_run.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/peers/client_station.h"
#include "sim/peers/peer_crypto.h"
#include "tests/support/ostrel_air_fixture.h"
#include "tests/support/rx_attack_frames.h"
#include "tests/support/tshark_oracle.h"

namespace test_ostrel_softap {

using kxhost::Bytes;

constexpr uint16_t kTestEtherType = 0x88B5;  // IEEE local experimental
constexpr NDIS_STATUS kMediaConnect = static_cast<NDIS_STATUS>(0x4001000B);
constexpr NDIS_STATUS kMediaDisconnect = static_cast<NDIS_STATUS>(0x4001000C);
constexpr uint8_t kCipherCcmp = 4;  // the station's pairwise cipher suite type
const char* const kSsid = "kx-n5-softap";
const char* const kPassphrase = "kx-n5-softap-passphrase";

Bytes Payload(uint8_t seed, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i);
    return b;
}
Bytes Llc(const Bytes& payload) {
    Bytes b = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, kTestEtherType >> 8, kTestEtherType & 0xFF};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The Key Information words of the EAPOL-Key frames in the clear from the adapter to `to`, read from the
// frame's bytes (IEEE 802.11 data header, RFC 1042 SNAP with EtherType 0x888E, IEEE 802.1X EAPOL-Key).
std::vector<uint16_t> EapolKeyInfosTo(const std::vector<kxtest::DissectedFrame>& air, const kxpeer::Mac& own,
                                      const kxpeer::Mac& to) {
    std::vector<uint16_t> infos;
    for (const kxtest::DissectedFrame& d : air) {
        const Bytes& f = d.bytes;
        if (f.size() < 24 || ((f[0] >> 2) & 3) != 2 || (f[1] & 0x40) != 0) continue;  // data, not protected
        if (kxtest::MacAt(f, 4) != to || kxtest::MacAt(f, 10) != own) continue;
        const size_t header = (f[0] & 0x80) != 0 ? 26 : 24;  // QoS data carries a QoS Control field
        const size_t at = header + 8;
        if (f.size() < at + 7 || f[header + 6] != 0x88 || f[header + 7] != 0x8E || f[at + 1] != 3) continue;
        infos.push_back(static_cast<uint16_t>(f[at + 5] << 8 | f[at + 6]));
    }
    return infos;
}

class OstrelSoftAp : public kxtest::OstrelAirFixture {
  protected:
    void SetUp() override {
        keepFailedPcap_ = true;
        StartAir("ostrel_softap", 3);
        if (HasFatalFailure()) return;
        profile_.ssid = kSsid;
        profile_.channel = 6;
        profile_.security = "wpa2-psk";
        profile_.passphrase = kPassphrase;
        // The installer's key: the adapter runs its access point from its start.
        kxhost::RegistryFile registry = kxhost::ParseRegistryText("");
        kxhost::AddSoftApRegistry(profile_, &registry);
        StartOstrel(OSTREL_MODULE_PATH, registry);
    }
    void DropPeers() override { stations_.clear(); }
    kxpeer::ClientStation& AddStation(uint8_t last, const std::string& passphrase) {
        kxpeer::StationConfig c;
        c.name = "sta" + std::to_string(last);
        c.address = {0x02, 0x11, 0x22, 0x33, 0x44, last};
        c.channel = 6;
        c.security = kxpeer::SecurityConfig::Wpa2Psk(passphrase);
        stations_.push_back(std::make_unique<kxpeer::ClientStation>(*air_, c));
        return *stations_.back();
    }
    // The station scans channel 6 for the access point and joins it.
    void Join(kxpeer::ClientStation& s) {
        s.Scan({6}, 120, kSsid);
        host_->Run(kxsim::Ms(150));
        ASSERT_TRUE(s.Connect(kSsid)) << "the scan found no " << kSsid;
    }
    // An Ethernet frame of the test EtherType from the adapter to `to`.
    Bytes EthernetTo(const kxpeer::Mac& to, const Bytes& payload) const {
        Bytes f(to.begin(), to.end());
        f.insert(f.end(), own_.begin(), own_.end());
        f.push_back(kTestEtherType >> 8);
        f.push_back(kTestEtherType & 0xFF);
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    }

    kxhost::OsSoftApProfile profile_;
    std::vector<std::unique_ptr<kxpeer::ClientStation>> stations_;
};

TEST_F(OstrelSoftAp, TheUtilityStartsItAndStationsWithThePassphraseExchangeDataBothWays) {
    const kxhost::N51SoftApOutcome r = kxhost::N51StartSoftAp(*os_, profile_, kxsim::Ms(500));
    ASSERT_FALSE(r.refused) << kxhost::N51SoftApOidName(r.requests.back().oid) << " answered 0x" << std::hex
                            << r.requests.back().result.status;
    std::vector<NDIS_OID> asked;
    for (const kxhost::N51SoftApRequest& q : r.requests) asked.push_back(q.oid);
    EXPECT_EQ(asked,
              (std::vector<NDIS_OID>{0x0D810118, 0x0D81011B, kxhost::kOidZp80211AddKey, kxhost::kZevOidN5QueryApConfig,
                                     kxhost::kZevOidN5SetApConfig, kxhost::kOidZp80211Ssid}));
    ASSERT_TRUE(r.connected) << "no media connect after ZP_OID_802_11_SSID";
    ASSERT_NE(host_->TxSide(), nullptr);
    EXPECT_EQ(host_->TxSide()->Channel(), 6u) << "the radio is on the registry's channel";
    const size_t statusesAfterStart = os_->Statuses().size();

    kxpeer::ClientStation& a = AddStation(0x01, kPassphrase);
    kxpeer::ClientStation& b = AddStation(0x02, kPassphrase);
    kxpeer::ClientStation& wrong = AddStation(0x03, "not-the-softap-passphrase");
    Join(a);
    Join(b);
    Join(wrong);
    host_->Run(kxsim::Ms(1500));
    for (kxpeer::ClientStation* s : {&a, &b}) {
        EXPECT_TRUE(s->Connected()) << kxpeer::MacText(s->Address()) << " status " << s->LastStatus();
        EXPECT_EQ(kxpeer::MacText(s->Bssid()), kxpeer::MacText(own_));
        EXPECT_EQ(s->PairwiseCipher(), kCipherCcmp);
    }
    EXPECT_FALSE(wrong.Connected()) << "a station with a wrong passphrase got through the 4-way handshake";

    // The operating system sends one frame to each station (a third one to the refused station), and each
    // good station one to the operating system: every end checks the bytes it took.
    const Bytes toA = Payload(0x11, 180), toB = Payload(0x33, 64), toWrong = Payload(0x55, 90);
    const size_t sent = os_->Send(
        {EthernetTo(a.Address(), toA), EthernetTo(b.Address(), toB), EthernetTo(wrong.Address(), toWrong)}, {14, 50});
    const Bytes fromA = Payload(0x77, 240), fromB = Payload(0x99, 33);
    const size_t receivedBefore = os_->Received().size();
    a.SendData(own_, Llc(fromA));
    b.SendData(own_, Llc(fromB));
    host_->Run(kxsim::Ms(300));
    EXPECT_EQ(os_->CompletionOf(sent), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(os_->CompletionOf(sent + 1), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(os_->CompletionOf(sent + 2).has_value()) << "the frame for the refused station was never completed";
    const std::vector<std::pair<kxpeer::ClientStation*, Bytes>> expect = {{&a, toA}, {&b, toB}};
    for (const auto& [s, payload] : expect) {
        size_t took = 0;
        for (const kxpeer::Msdu& m : s->Received()) {
            if (m.sa != own_) continue;
            ++took;
            EXPECT_EQ(kxpeer::MacText(m.da), kxpeer::MacText(s->Address()));
            EXPECT_EQ(m.payload, Llc(payload));
        }
        EXPECT_EQ(took, 1u) << kxpeer::MacText(s->Address()) << " took the OS's frame once";
    }
    for (const kxpeer::Msdu& m : wrong.Received()) EXPECT_NE(m.sa, own_) << "the refused station got data";
    const std::vector<Bytes> received = os_->Received();
    ASSERT_EQ(received.size(), receivedBefore + 2);
    std::vector<Bytes> want;
    for (const auto& [from, payload] : {std::pair{a.Address(), fromA}, std::pair{b.Address(), fromB}}) {
        Bytes e(own_.begin(), own_.end());
        e.insert(e.end(), from.begin(), from.end());
        e.push_back(kTestEtherType >> 8);
        e.push_back(kTestEtherType & 0xFF);
        e.insert(e.end(), payload.begin(), payload.end());
        want.push_back(e);
    }
    std::vector<Bytes> got(received.begin() + static_cast<std::ptrdiff_t>(receivedBefore), received.end());
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << "the Ethernet frames the operating system was indicated";
    // One media connect: the start's (its other native indications are none), and stations joining (and one
    // refused) are no change of the adapter's own link.
    const auto statuses = os_->Statuses();
    EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(), [](const auto& s) { return s.status == kMediaConnect; }),
              1);
    for (size_t i = statusesAfterStart; i < os_->Statuses().size(); ++i) {
        EXPECT_NE(os_->Statuses()[i].status, kMediaDisconnect);
        EXPECT_NE(os_->Statuses()[i].status, kMediaConnect);
    }

    // The air: the refused station's handshake never reached message 3 (Install, MIC and Ack set); the good
    // stations' did.
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    const std::vector<kxtest::DissectedFrame> air = kxtest::Dissect(pcap_);
    size_t beacons = 0;
    for (const kxtest::DissectedFrame& f : air) {
        EXPECT_FALSE(f.malformed);
        if (f.typeSubtype == "0x0008" && f.bytes.size() >= 16 && kxtest::MacAt(f.bytes, 10) == own_) {
            ++beacons;
            EXPECT_EQ(f.frequency, "2437") << "a beacon off channel 6";
        }
    }
    EXPECT_GT(beacons, 0u);
    auto message3s = [](const std::vector<uint16_t>& infos) {
        return std::count_if(infos.begin(), infos.end(), [](uint16_t i) { return (i & 0x01C0) == 0x01C0; });
    };
    const std::vector<uint16_t> toWrongInfos = EapolKeyInfosTo(air, own_, wrong.Address());
    EXPECT_FALSE(toWrongInfos.empty()) << "the access point started the refused station's handshake";
    EXPECT_EQ(message3s(toWrongInfos), 0) << "message 3 went to a station whose message 2 had a wrong MIC";
    EXPECT_GE(message3s(EapolKeyInfosTo(air, own_, a.Address())), 1);
}

// A radio that only sends what the test forges.
class Injector : public kxpeer::RadioPeer {
  public:
    Injector(kxsim::Medium& air, unsigned channel)
        : RadioPeer(air, "attacker", {0x02, 0xBA, 0xD0, 0x00, 0x00, 0x66}, channel) {}
    using RadioPeer::Inject;

  protected:
    void OnFrame(const kxsim::AirFrame&) override {}
};

// The access point's receive path against frames forged in an associated station's name: QoS data in the
// clear, a plaintext A-MSDU whose first subframe header reads as an EAPOL LLC header, an EAPOL-Key frame in
// the clear once the station's pairwise key is in place, and the station's genuine CCMP frame with A-MSDU
// Present turned on (outside CCMP's integrity check). The stack takes none of them; the station's genuine
// protected frame arrives once.
TEST_F(OstrelSoftAp, FramesForgedInAStationsNameNeverReachTheStack) {
    const kxhost::N51SoftApOutcome r = kxhost::N51StartSoftAp(*os_, profile_, kxsim::Ms(500));
    ASSERT_TRUE(r.connected);
    kxpeer::ClientStation& a = AddStation(0x01, kPassphrase);
    Join(a);
    host_->Run(kxsim::Ms(1500));
    ASSERT_TRUE(a.Connected());
    Injector attacker(*air_, 6);
    const kxpeer::Mac evil = {0x02, 0xBA, 0xD0, 0x00, 0x00, 0x99};
    const Bytes genuine = Payload(0x21, 100), injected = Payload(0x43, 60);
    const Bytes snap = kxpeer::Snap(kTestEtherType);
    const Bytes carrier = kxtest::AmsduCarrier(snap, own_, evil, kTestEtherType, injected);
    const Bytes eapolCarrier =
        kxtest::AmsduCarrier(kxpeer::Snap(kxpeer::kEtherTypeEapol), own_, evil, kTestEtherType, injected);
    enum Kind { Plain, PlainAmsdu, Ccmp, CcmpFlipAmsdu };
    struct Case {
        const char* name;
        Kind kind;
        Bytes body;
        std::vector<Bytes> expected;  // the payloads of the test EtherType and 802.1X the stack takes
    };
    const Case cases[] = {
        {"QoS data in the clear", Plain, Llc(injected), {}},
        {"a plaintext A-MSDU whose first subframe header reads as an EAPOL LLC header", PlainAmsdu, eapolCarrier, {}},
        {"an EAPOL-Key message 1 in the clear after the pairwise key", Plain, kxtest::EapolKeyMessage1(), {}},
        {"A-MSDU Present turned on in the station's genuine CCMP frame", CcmpFlipAmsdu, carrier, {}},
        {"the reference: the station's genuine protected frame", Ccmp, Llc(genuine), {genuine}},
    };
    uint16_t seq = 2000;
    uint64_t pn = 1000000;  // above anything the station sent
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes h = {0x88, 0x01, 0, 0};  // QoS data, To DS
        h.insert(h.end(), own_.begin(), own_.end());
        h.insert(h.end(), a.Address().begin(), a.Address().end());
        h.insert(h.end(), own_.begin(), own_.end());
        h.push_back(static_cast<uint8_t>(seq << 4));
        h.push_back(static_cast<uint8_t>(seq >> 4));
        ++seq;
        h.push_back(c.kind == PlainAmsdu ? 0x80 : 0x00);
        h.push_back(0);
        Bytes f = h;
        if (c.kind == Plain || c.kind == PlainAmsdu) {
            f.insert(f.end(), c.body.begin(), c.body.end());
        } else {
            f = kxpeer::CcmpEncrypt(a.PairwiseKey().key, h, c.body, pn++, 0);
            if (c.kind == CcmpFlipAmsdu) f[24] |= 0x80;
        }
        const uint64_t before = os_->ReceivedCount();
        ASSERT_TRUE(attacker.Inject(f, 108));
        host_->Run(kxsim::Ms(30));
        std::vector<Bytes> got;
        for (const Bytes& e : os_->ReceivedSince(before)) {
            const uint16_t type = e.size() >= 14 ? static_cast<uint16_t>(e[12] << 8 | e[13]) : 0;
            if (type == kTestEtherType || type == kxpeer::kEtherTypeEapol)
                got.push_back(Bytes(e.begin() + 14, e.end()));
        }
        EXPECT_TRUE(got == c.expected) << "the stack took " << got.size() << " frames";
    }
    EXPECT_TRUE(a.Connected());
}

}  // namespace test_ostrel_softap

namespace test_ostrel_softap {

// start-ap in a scenario file under ostrel: each of the utility's requests printed with its answer, and a
// start that does not give the channel asked fails the run by name.
TEST(OstrelStartApScenario, EachRequestIsPrintedAndAnAccessPointOffItsChannelFailsTheRun) {
    struct Case {
        const char* name;
        const char* action;
        int rc;
        std::vector<std::string> printed;
        std::string failure;  // empty: none
    };
    const std::vector<Case> cases = {
        {"open on channel 6",
         "ssid = \"kx-n5-open\"\nchannel = 6\n",
         0,
         {"SoftAP \"kx-n5-open\" on channel 6 (open) through the utility's requests:",
          "ZP_OID_802_11_AUTHENTICATION_MODE (0x0d810118, set) answered 0x00000000 (success)",
          "ZP_OID_802_11_WEP_STATUS (0x0d81011b, set) answered 0x00000000 (success)",
          "ZEV_OID_N5_QUERY_AP_CONFIG (0x0d71010f, query) answered 0x00000000 (success)",
          "ZEV_OID_N5_SET_AP_CONFIG (0x0df1010f, set) answered 0x00000000 (success)",
          "ZP_OID_802_11_SSID (0x0d810102, set) answered 0x00000000 (success)", "media connect indicated"},
         ""},
        {"WPA2-PSK on channel 14, which the region forbids",
         "ssid = \"kx-n5-psk\"\nchannel = 14\nsecurity = \"wpa2-psk\"\npassphrase = \"kx-n5-passphrase\"\n",
         1,
         {"ZP_OID_802_11_ADD_KEY (0x0d81011d, set) answered 0x00000000 (success)",
          "the adapter's radio is on channel 1, not on the channel 14 asked: FAILED"},
         "start-ap (line 3): the access point is on channel 1, not on the channel 14 asked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            std::string("[run]\nseconds = 1\n[[action]]\nat = 0.2\ndo = \"start-ap\"\n") + c.action;
        kxhost::Scenario s;
        std::vector<std::string> errors;
        ASSERT_TRUE(kxhost::ParseScenario(text, "ap.toml", &s, &errors)) << errors[0];
        kxhost::ScenarioOptions o;
        o.module = OSTREL_MODULE_PATH;
        std::FILE* out = std::tmpfile();
        const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, out);
        std::rewind(out);
        std::string printed;
        for (int ch; (ch = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(ch));
        std::fclose(out);
        EXPECT_EQ(r.rc, c.rc) << printed;
        for (const std::string& line : c.printed) EXPECT_NE(printed.find(line), std::string::npos) << line;
        if (c.failure.empty()) {
            EXPECT_TRUE(r.failures.empty()) << printed;
        } else {
            EXPECT_NE(std::find(r.failures.begin(), r.failures.end(), c.failure), r.failures.end()) << printed;
        }
    }
}

}  // namespace test_ostrel_softap
