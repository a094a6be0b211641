// Two adapters of the driver (each with its own emulated chip) associated to one simulated WPA2-PSK access
// point, with direct links switched on in their registry keys. Traffic from A to B makes A learn B and set
// up a TDLS link: request, response and confirm travel through the access point as data; then A's data to
// B goes straight to B. Evidence the driver did not write:
// - the setup frames as the access point relayed them, opened with the access point's pairwise keys (its
//   own derivation), with the response's and the confirm's MICs checked by the TDLS key hierarchy of the
//   simulated peers (OpenSSL);
// - the TK of that independent derivation in both chips' client-table entries of the peer;
// - the direct data frames on the air (Address 1 = B, Address 2 = A, no DS bits), opened with that TK, and
//   what B's operating system was indicated;
// - tshark dissecting the capture without a malformed frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/frame/n6_driver.h"
#include "driver/frame/port.h"
#include "driver/linkext/tdls.h"
#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "host/registry_file.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/device/wtbl_model.h"
#include "sim/peers/access_point.h"
#include "sim/peers/peer_crypto.h"
#include "sim/peers/tdls_keys.h"
#include "tests/host/adapter_pair.h"
#include "tests/support/driver_host.h"
#include "tests/support/test_frames.h"
#include "tests/support/tshark_oracle.h"

namespace test_tdls_pair {

using kxhost::Bytes;
using kxpeer::Mac;

constexpr const char* kSsid = "kx-tdls";
constexpr const char* kPassphrase = "direct link passphrase";
constexpr Mac kAddressA = {0x02, 0x4B, 0x58, 0x7D, 0x15, 0x0A};
constexpr Mac kAddressB = {0x02, 0x4B, 0x58, 0x7D, 0x15, 0x0B};
const Mac kBssid = {0x02, 0xAA, 0xBB, 0xCC, 0x7D, 0x01};
constexpr uint16_t kEtherTypeTest = 0x88B5;

kxhost::RegistryFile Key(const Mac& m) {
    return kxhost::ParseRegistryText("NetworkAddress = " + kxtest::RegistryAddress(m) +
                                     "\nDLSCapable = 1\nDirectMode = 1\n");
}

Bytes ToDsFrame(const Mac& self, const Mac& da, const Bytes& payload) {
    return kxtest::ToDsMsdu(kBssid, self, da, kEtherTypeTest, payload);
}

Bytes Slice(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

bool Addr(const Bytes& f, size_t at, const Mac& m) {
    return f.size() >= at + 6 && std::equal(m.begin(), m.end(), f.begin() + static_cast<long>(at));
}

// A TDLS action body (from the LLC/SNAP header on) taken apart: the action code and its elements.
struct TdlsBody {
    uint8_t action = 0xFF;
    Bytes body;  // from the LLC/SNAP header
    // The element with this ID (whole), searched from `from`.
    Bytes Element(uint8_t id, size_t from) const {
        for (size_t p = from; p + 2 <= body.size() && p + 2 + body[p + 1] <= body.size(); p += 2 + body[p + 1])
            if (body[p] == id) return Slice(body, p, 2 + body[p + 1]);
        return {};
    }
};

std::optional<TdlsBody> OpenTdls(const Bytes& mpdu, const Bytes& tk) {
    const auto plain = kxpeer::CcmpDecrypt(tk, mpdu);
    if (!plain.has_value()) return std::nullopt;
    const Bytes& b = *plain;
    const Bytes snap = kxpeer::Snap(0x890D);
    if (b.size() < 11 || !std::equal(snap.begin(), snap.end(), b.begin()) || b[8] != 2 || b[9] != 12)
        return std::nullopt;
    return TdlsBody{b[10], b};
}

class TdlsPair : public ::testing::Test {
  protected:
    void SetUp() override {
        pcap_ = ::testing::TempDir() + "tdls_pair_" + std::to_string(getpid()) + ".pcap";
        air_ = std::make_unique<kxsim::Medium>(23);
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        kxpeer::ApConfig c;
        c.ssid = kSsid;
        c.bssid = kBssid;
        c.channel = 6;
        c.security = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
        ap_ = std::make_unique<kxpeer::AccessPoint>(*air_, c);
        a_.SetRegistry(Key(kAddressA));
        ASSERT_TRUE(a_.AttachAir(air_.get()).has_value());
        ASSERT_EQ(a_.Start(), NDIS_STATUS_SUCCESS);
        b_ = kxtest::StartSecondAdapter(a_, Key(kAddressB), *air_);
        ASSERT_NE(b_, nullptr);
        osA_ = std::make_unique<kxhost::NativeWifiOs>(a_);
        osB_ = std::make_unique<kxhost::NativeWifiOs>(*b_);
        adA_ = a_.Adapter();
        adB_ = static_cast<PADAPTER>(b_->AdapterContext());
    }
    void TearDown() override {
        if (osA_) osA_->ReturnHeldNow();
        if (osB_) osB_->ReturnHeldNow();
        osA_.reset();
        osB_.reset();
        if (b_) kxtest::ExpectEveryBlockReturned(kxtest::HaltSecondThenFirst(a_, *b_));
        b_.reset();
        a_.DetachAir();
        ap_.reset();
        air_->ClosePcap();
        air_.reset();
        if (std::getenv("KX_KEEP_PCAP") == nullptr) unlink(pcap_.c_str());
        EXPECT_TRUE(kxsim::Bugs().empty());
    }
    kxhost::OsConnectProfile Profile() const {
        kxhost::OsConnectProfile p;
        p.ssid = kSsid;
        p.security = "wpa2-psk";
        p.passphrase = kPassphrase;
        return p;
    }
    const TdlsLinkEntry* LinkTo(PADAPTER pAd, const Mac& peer) const {
        for (const TdlsLinkEntry& t : pAd->StaCfg.TDLSEntry)
            if (t.Valid && std::equal(peer.begin(), peer.end(), t.MacAddr)) return &t;
        return nullptr;
    }
    // Both adapters connect; A's first frame to B makes A learn B and set the link up.
    void BringUp(const Bytes& first) {
        const kxhost::OsConnectOutcome ca = kxhost::OsConnect(a_, *osA_, Profile(), kxsim::Sec(12));
        ASSERT_TRUE(ca.connected);
        const kxhost::OsConnectOutcome cb = kxhost::OsConnect(*b_, *osB_, Profile(), kxsim::Sec(12));
        ASSERT_TRUE(cb.connected);
        ASSERT_TRUE(ap_->Station(kAddressA) && ap_->Station(kAddressA)->authorized);
        ASSERT_TRUE(ap_->Station(kAddressB) && ap_->Station(kAddressB)->authorized);
        keyA_ = ap_->PairwiseKeyOf(kAddressA)->key;
        keyB_ = ap_->PairwiseKeyOf(kAddressB)->key;
        osA_->Send({ToDsFrame(kAddressA, kAddressB, first)});
        a_.Run(kxsim::Sec(2));
    }
    struct SentTdls {
        Mac from{};
        TdlsBody t;
    };
    // The TDLS frames the two stations sent the access point (to-DS, protected), opened with the access
    // point's pairwise key of each; every frame of the capture dissects cleanly.
    std::vector<SentTdls> TdlsToAp() {
        std::vector<SentTdls> out;
        for (const kxtest::DissectedFrame& d : kxtest::Dissect(pcap_)) {
            EXPECT_FALSE(d.malformed);
            const Bytes& f = d.bytes;
            if (f.size() < 24 || (f[0] & 0x0C) != 0x08 || (f[1] & 0x43) != 0x41) continue;
            for (const auto& [who, key] : {std::pair<Mac, Bytes>{kAddressA, keyA_}, {kAddressB, keyB_}})
                if (Addr(f, 10, who))
                    if (auto t = OpenTdls(f, key)) out.push_back({who, *t});
        }
        return out;
    }
    // The TPK from the setup request's SNonce and the response's ANonce on the air.
    std::optional<kxpeer::Tpk> TpkOnAir(const std::vector<SentTdls>& sent) {
        Bytes snonce, anonce;
        for (const SentTdls& s : sent) {
            if (s.t.action == 0) snonce = Slice(s.t.Element(55, 14), 52, 32);
            if (s.t.action == 1 && s.t.Element(55, 16).size() == 84) anonce = Slice(s.t.Element(55, 16), 20, 32);
        }
        if (snonce.size() != 32 || anonce.size() != 32) return std::nullopt;
        return kxpeer::DeriveTdlsTpk(kAddressA, kAddressB, snonce, anonce, kBssid);
    }

    // The MSDUs of the test EtherType the operating system was indicated in frames from `from` (Address 3
    // of the from-DS header the indication carries).
    std::vector<Bytes> PayloadsIndicated(const kxhost::NativeWifiOs& os, const Mac& from) const {
        std::vector<Bytes> out;
        const Bytes snap = kxpeer::Snap(kEtherTypeTest);
        for (const auto& ind : os.ReceiveIndications())
            for (const Bytes& f : ind.frames)
                if (f.size() >= 32 && Addr(f, 16, from) && std::equal(snap.begin(), snap.end(), f.begin() + 24))
                    out.emplace_back(f.begin() + 32, f.end());
        return out;
    }

    std::string pcap_;
    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxpeer::AccessPoint> ap_;
    kxtest::DriverHost a_{5, &DriverEntry};
    std::unique_ptr<kxhost::Host> b_;
    std::unique_ptr<kxhost::NativeWifiOs> osA_, osB_;
    Bytes keyA_, keyB_;  // the access point's pairwise keys of A and B
    PADAPTER adA_ = nullptr;
    PADAPTER adB_ = nullptr;
};

TEST_F(TdlsPair, TrafficFromAToBSetsUpADirectLinkThroughTheApAndDataThenGoesDirect) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const Bytes first = {'v', 'i', 'a', ' ', 'a', 'p'};
    BringUp(first);
    const TdlsLinkEntry* la = LinkTo(adA_, kAddressB);
    const TdlsLinkEntry* lb = LinkTo(adB_, kAddressA);
    ASSERT_NE(la, nullptr);
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(la->Status, TDLS_MODE_CONNECTED);
    EXPECT_EQ(lb->Status, TDLS_MODE_CONNECTED);
    EXPECT_EQ(la->bInitiator, 1);
    EXPECT_EQ(lb->bInitiator, 0);

    // The setup frames as sent to the access point, opened with the access point's own keys.
    air_->ClosePcap();
    std::optional<TdlsBody> request, response, confirm;
    for (const SentTdls& s : TdlsToAp()) {
        if (s.from == kAddressA && s.t.action == 0) request = s.t;
        if (s.from == kAddressB && s.t.action == 1) response = s.t;
        if (s.from == kAddressA && s.t.action == 2) confirm = s.t;
    }
    ASSERT_TRUE(request.has_value()) << "A's setup request to the access point";
    ASSERT_TRUE(response.has_value()) << "B's setup response to the access point";
    ASSERT_TRUE(confirm.has_value()) << "A's setup confirm to the access point";
    // Link Identifier right after the dialog token (request) or the status and token (response, confirm).
    // The fixed fields, then the elements with the Link Identifier last (as IEEE 802.11 orders them).
    const Bytes linkId = response->Element(101, 16);
    ASSERT_EQ(linkId.size(), 20u);
    EXPECT_EQ(Slice(response->body, response->body.size() - 20, 20), linkId);
    EXPECT_EQ(request->Element(101, 14).size(), 20u);
    EXPECT_TRUE(Addr(linkId, 2, kBssid) && Addr(linkId, 8, kAddressA) && Addr(linkId, 14, kAddressB));
    const Bytes reqFt = request->Element(55, 14);
    const Bytes rspFt = response->Element(55, 16);
    const Bytes cnfFt = confirm->Element(55, 14);
    ASSERT_EQ(reqFt.size(), 84u);
    ASSERT_EQ(rspFt.size(), 84u);
    ASSERT_EQ(cnfFt.size(), 84u);
    const Bytes snonce = Slice(reqFt, 52, 32), anonce = Slice(rspFt, 20, 32);
    EXPECT_EQ(Slice(rspFt, 52, 32), snonce);
    const kxpeer::Tpk tpk = kxpeer::DeriveTdlsTpk(kAddressA, kAddressB, snonce, anonce, kBssid);
    const Bytes rsn = response->Element(48, 16), ti = response->Element(56, 16);
    ASSERT_EQ(rsn.size(), 22u);
    ASSERT_EQ(ti.size(), 7u);
    EXPECT_EQ(kxpeer::TdlsSetupMic(tpk.kck, kAddressA, kAddressB, 2, linkId, rsn, ti, rspFt), Slice(rspFt, 4, 16));
    const Bytes cnfLinkId = confirm->Element(101, 14);
    EXPECT_EQ(kxpeer::TdlsSetupMic(tpk.kck, kAddressA, kAddressB, 3, cnfLinkId, confirm->Element(48, 14),
                                   confirm->Element(56, 14), cnfFt),
              Slice(cnfFt, 4, 16));
    // Both chips hold the TK for the peer.
    for (auto [host, peer] : {std::pair<kxhost::Host*, Mac>{&a_, kAddressB}, {b_.get(), kAddressA}}) {
        const auto entry = host->Chip()->Wtbl().FindPeer(peer.data());
        ASSERT_TRUE(entry.has_value());
        const auto key = host->Chip()->Wtbl().KeyOf(*entry);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(Bytes(key->material.begin(), key->material.begin() + 16), tpk.tk);
    }

    // Data now goes straight from A to B, under the TK.
    ASSERT_TRUE(air_->OpenPcap(pcap_ + ".direct"));
    const Bytes direct = {'d', 'i', 'r', 'e', 'c', 't'};
    osA_->Send({ToDsFrame(kAddressA, kAddressB, direct)});
    a_.Run(kxsim::Ms(200));
    air_->ClosePcap();
    bool seen = false;
    for (const kxtest::DissectedFrame& d : kxtest::Dissect(pcap_ + ".direct")) {
        const Bytes& f = d.bytes;
        if (f.size() < 24 || (f[0] & 0x0C) != 0x08 || !Addr(f, 4, kAddressB) || !Addr(f, 10, kAddressA)) continue;
        EXPECT_EQ(f[1] & 0x03, 0) << "no DS bits on the direct link";
        EXPECT_TRUE(Addr(f, 16, kBssid));
        const auto plain = kxpeer::CcmpDecrypt(tpk.tk, f);
        ASSERT_TRUE(plain.has_value()) << "the direct frame opens with the TK";
        if (plain->size() >= 8 + direct.size() && Slice(*plain, 8, direct.size()) == direct) seen = true;
    }
    unlink((pcap_ + ".direct").c_str());
    EXPECT_TRUE(seen) << "A's frame to B on the direct link";
    const std::vector<Bytes> got = PayloadsIndicated(*osB_, kAddressA);
    EXPECT_NE(std::find(got.begin(), got.end(), first), got.end()) << "B's operating system got the frame via the AP";
    EXPECT_NE(std::find(got.begin(), got.end(), direct), got.end()) << "B's operating system got the direct frame";
}

// Both ends age the silent link; the first to reach 30 seconds sends a teardown with reason 25 through the
// access point (its MIC checked with the TPK of the setup on the air) and the other end accepts it.
TEST_F(TdlsPair, TwentyNineSilentSecondsKeepTheLinkTheThirtiethEndsItThroughTheAp) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    BringUp({'h', 'i'});
    ASSERT_NE(LinkTo(adA_, kAddressB), nullptr);
    ASSERT_EQ(LinkTo(adA_, kAddressB)->Status, TDLS_MODE_CONNECTED);
    a_.Run(kxsim::Sec(27));
    ASSERT_NE(LinkTo(adA_, kAddressB), nullptr) << "29 silent seconds keep the link";
    ASSERT_NE(LinkTo(adB_, kAddressA), nullptr);
    const UCHAR token = LinkTo(adA_, kAddressB)->Token;
    a_.Run(kxsim::Sec(3));
    EXPECT_EQ(LinkTo(adA_, kAddressB), nullptr) << "the 30th ends it";
    EXPECT_EQ(LinkTo(adB_, kAddressA), nullptr);
    EXPECT_FALSE(a_.Chip()->Wtbl().FindPeer(kAddressB.data()).has_value());
    EXPECT_FALSE(b_->Chip()->Wtbl().FindPeer(kAddressA.data()).has_value());
    air_->ClosePcap();
    const std::vector<SentTdls> sent = TdlsToAp();
    const auto tpk = TpkOnAir(sent);
    ASSERT_TRUE(tpk.has_value());
    int teardowns = 0;
    for (const SentTdls& s : sent) {
        if (s.t.action != 3) continue;
        ++teardowns;
        EXPECT_EQ(kxpeer::Le16(s.t.body.data() + 11), 25) << "idle: the peer is unreachable";
        const Bytes ft = s.t.Element(55, 13), lid = s.t.Element(101, 13);
        ASSERT_EQ(ft.size(), 84u);
        ASSERT_EQ(lid.size(), 20u);
        EXPECT_TRUE(Addr(lid, 8, kAddressA) && Addr(lid, 14, kAddressB)) << "the roles of the setup";
        EXPECT_EQ(kxpeer::TdlsTeardownMic(tpk->kck, lid, 25, token, ft), Slice(ft, 4, 16));
    }
    EXPECT_GE(teardowns, 1);
}

// A disconnect takes every link down: the leaving station tells the peer through the access point (reason
// 26, MIC under the TPK) and the peer removes the link; a teardown with a damaged MIC is dropped.
TEST_F(TdlsPair, DisconnectTearsTheLinkDownAndABadMicTeardownIsDropped) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    BringUp({'h', 'i'});
    ASSERT_NE(LinkTo(adB_, kAddressA), nullptr);
    const TdlsLinkEntry linkB = *LinkTo(adB_, kAddressA);
    // A forged teardown as if from A through the access point, its MIC damaged: B keeps the link.
    Bytes body = kxpeer::Snap(0x890D);
    body.insert(body.end(), {2, 12, 3, 26, 0});
    Bytes ft = {55, 82, 0, 0};
    ft.resize(84, 0);
    std::copy(linkB.ANonce, linkB.ANonce + 32, ft.begin() + 20);
    std::copy(linkB.SNonce, linkB.SNonce + 32, ft.begin() + 52);
    ft[4] = 0x5A;  // not the MIC
    body.insert(body.end(), ft.begin(), ft.end());
    Bytes lid = {101, 18};
    lid.insert(lid.end(), kBssid.begin(), kBssid.end());
    lid.insert(lid.end(), kAddressA.begin(), kAddressA.end());
    lid.insert(lid.end(), kAddressB.begin(), kAddressB.end());
    body.insert(body.end(), lid.begin(), lid.end());
    ap_->SendFromDs({kAddressB, kAddressA, 0, body});
    a_.Run(kxsim::Ms(100));
    ASSERT_NE(LinkTo(adB_, kAddressA), nullptr) << "a teardown with a bad MIC is dropped";

    ASSERT_EQ(osA_->Set(0x0E01018E, {}).status, NDIS_STATUS_SUCCESS);  // OID_DOT11_DISCONNECT_REQUEST
    a_.Run(kxsim::Ms(500));
    EXPECT_EQ(LinkTo(adA_, kAddressB), nullptr);
    EXPECT_EQ(LinkTo(adB_, kAddressA), nullptr) << "B took A's teardown";
    air_->ClosePcap();
    const std::vector<SentTdls> sent = TdlsToAp();
    const auto tpk = TpkOnAir(sent);
    ASSERT_TRUE(tpk.has_value());
    bool told = false;
    for (const SentTdls& s : sent) {
        if (s.t.action != 3 || s.from != kAddressA) continue;
        EXPECT_EQ(kxpeer::Le16(s.t.body.data() + 11), 26);
        const Bytes f = s.t.Element(55, 13), l = s.t.Element(101, 13);
        EXPECT_EQ(kxpeer::TdlsTeardownMic(tpk->kck, l, 26, linkB.Token, f), Slice(f, 4, 16));
        told = true;
    }
    EXPECT_TRUE(told) << "A's teardown to the access point";
}

}  // namespace test_tdls_pair
