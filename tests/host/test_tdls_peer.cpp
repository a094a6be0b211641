// The driver against the simulated TDLS station (written from IEEE 802.11, its TPK and MICs over OpenSSL),
// both associated to one simulated WPA2-PSK access point that relays the setup frames as data. Evidence
// the driver did not write: what the peer took and judged (its MIC checks, the status codes it was sent),
// the peer's own TPK against the key in the emulated chip's client table, and the data the peer opened
// with that TK on the direct link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/frame/n6_driver.h"
#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/tdls.h"
#include "driver/softap/mac_table.h"
#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "host/registry_file.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace_host.h"
#include "sim/air/medium.h"
#include "sim/device/wtbl_model.h"
#include "sim/peers/access_point.h"
#include "sim/peers/peer_crypto.h"
#include "sim/peers/tdls_station.h"
#include "tests/support/driver_host.h"
#include "tests/support/secret_scan.h"
#include "tests/support/test_frames.h"
#include "tests/support/tshark_oracle.h"

namespace test_tdls_peer {

using kxhost::Bytes;
using kxpeer::Mac;

constexpr const char* kSsid = "kx-tdls-peer";
constexpr const char* kPassphrase = "peer link passphrase";
constexpr Mac kAddress = {0x02, 0x4B, 0x58, 0x7D, 0x16, 0x0A};
constexpr Mac kPeer = {0x02, 0x4B, 0x58, 0x7D, 0x16, 0x0B};
const Mac kBssid = {0x02, 0xAA, 0xBB, 0xCC, 0x7D, 0x02};
constexpr uint16_t kEtherTypeTest = 0x88B5;
// The group selector of the driver's RSN element (four zero bytes); IEEE 802.11 names 00-0F-AC:7.
const Bytes kZeroGroupSuite = {0, 0, 0, 0};

Bytes Msdu(const Bytes& payload) {
    Bytes m = kxpeer::Snap(kEtherTypeTest);
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// What the peer was sent by the driver: (action, status or reason) in order.
using Answers = std::vector<std::pair<uint8_t, uint16_t>>;

class TdlsPeerRun : public ::testing::Test {
  protected:
    virtual bool OpenNetwork() const { return false; }
    virtual bool PeerHt() const { return true; }
    void SetUp() override {
        pcap_ = ::testing::TempDir() + "tdls_peer_" + std::to_string(getpid()) + ".pcap";
        air_ = std::make_unique<kxsim::Medium>(29);
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        kxpeer::ApConfig c;
        c.ssid = kSsid;
        c.bssid = kBssid;
        c.channel = 6;
        c.security = OpenNetwork() ? kxpeer::SecurityConfig::Open() : kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
        ap_ = std::make_unique<kxpeer::AccessPoint>(*air_, c);
        host_.SetRegistry(kxhost::ParseRegistryText("NetworkAddress = " + kxtest::RegistryAddress(kAddress) +
                                                    "\nDLSCapable = 1\nDirectMode = 1\n"));
        ASSERT_TRUE(host_.AttachAir(air_.get()).has_value());
        ASSERT_EQ(host_.Start(), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);  // NDIS runs the miniport before it passes traffic
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
        kxpeer::StationConfig sc;
        sc.name = "tdls-peer";
        sc.address = kPeer;
        sc.channel = 6;
        sc.ht = PeerHt();
        sc.security = OpenNetwork() ? kxpeer::SecurityConfig::Open() : kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
        peer_ = std::make_unique<kxpeer::TdlsStation>(*air_, sc);
        peer_->SetRsnGroupSuite(kZeroGroupSuite);

        kxhost::OsConnectProfile p;
        p.ssid = kSsid;
        p.security = OpenNetwork() ? "open" : "wpa2-psk";
        p.passphrase = OpenNetwork() ? "" : kPassphrase;
        ASSERT_TRUE(kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12)).connected);
        peer_->Scan({6}, 150);
        host_.Run(kxsim::Ms(300));
        ASSERT_TRUE(peer_->Connect(kSsid));
        host_.Run(kxsim::Sec(1));
        ASSERT_TRUE(peer_->Connected());
        ad_ = host_.Adapter();
    }
    void TearDown() override {
        if (os_) os_->ReturnHeldNow();
        os_.reset();
        const kxhost::HaltReport r = host_.Stop();
        EXPECT_EQ(r.driverAllocs, r.driverFrees);
        host_.DetachAir();
        peer_.reset();
        ap_.reset();
        air_->ClosePcap();
        air_.reset();
        if (std::getenv("KX_KEEP_PCAP") == nullptr) unlink(pcap_.c_str());
        EXPECT_TRUE(kxsim::Bugs().empty());
    }
    const TdlsLinkEntry* Link() const {
        for (const TdlsLinkEntry& t : ad_->StaCfg.TDLSEntry)
            if (t.Valid && std::equal(kPeer.begin(), kPeer.end(), t.MacAddr)) return &t;
        return nullptr;
    }
    // The driver's traffic to the peer: it learns the peer and starts a setup.
    void DriverStarts() {
        os_->Send({kxtest::ToDsMsdu(kBssid, kAddress, kPeer, kEtherTypeTest, {'v', 'i', 'a', ' ', 'a', 'p'})});
        host_.Run(kxsim::Sec(1));
    }
    void PeerStarts() {
        peer_->StartSetup(kAddress);
        host_.Run(kxsim::Sec(1));
    }
    Answers FromDriver() const {
        Answers a;
        for (const kxpeer::TdlsFrameSeen& s : peer_->TdlsFrames())
            if (s.from == kAddress) a.emplace_back(s.action, s.status);
        return a;
    }
    bool DriverMicOk(uint8_t action) const {
        for (const kxpeer::TdlsFrameSeen& s : peer_->TdlsFrames())
            if (s.from == kAddress && s.action == action) return s.micOk;
        return false;
    }
    // The TK the chip holds for the peer (first 16 bytes of the key material), empty when none.
    Bytes ChipKeyOfPeer() {
        const auto entry = host_.Chip()->Wtbl().FindPeer(kPeer.data());
        if (!entry.has_value()) return {};
        const auto key = host_.Chip()->Wtbl().KeyOf(*entry);
        if (!key.has_value()) return {};
        return Bytes(key->material.begin(), key->material.begin() + 16);
    }
    bool ChipHasPeer() { return host_.Chip()->Wtbl().FindPeer(kPeer.data()).has_value(); }
    // The payloads of the test EtherType the operating system was indicated from the peer.
    std::vector<Bytes> IndicatedFromPeer() const {
        std::vector<Bytes> out;
        const Bytes snap = kxpeer::Snap(kEtherTypeTest);
        for (const auto& ind : os_->ReceiveIndications())
            for (const Bytes& f : ind.frames)
                if (f.size() >= 32 && std::equal(kPeer.begin(), kPeer.end(), f.begin() + 16) &&
                    std::equal(snap.begin(), snap.end(), f.begin() + 24))
                    out.emplace_back(f.begin() + 32, f.end());
        return out;
    }
    // Data both ways on the direct link once it is up, each end opening it with the TPK's TK.
    void ExpectDirectDataBothWays() {
        const Bytes down = {'d', 'i', 'r', 'e', 'c', 't'};
        os_->Send({kxtest::ToDsMsdu(kBssid, kAddress, kPeer, kEtherTypeTest, down)});
        host_.Run(kxsim::Ms(200));
        bool seen = false;
        for (const kxpeer::Msdu& m : peer_->DirectReceived())
            if (m.payload == Msdu(down) && m.sa == kAddress) seen = true;
        EXPECT_TRUE(seen) << "the driver's frame reached the peer on the direct link under the TK";
        const Bytes up = {'b', 'a', 'c', 'k'};
        ASSERT_TRUE(peer_->SendDirect(kAddress, Msdu(up)));
        host_.Run(kxsim::Ms(200));
        const std::vector<Bytes> got = IndicatedFromPeer();
        EXPECT_NE(std::find(got.begin(), got.end(), up), got.end()) << "the peer's direct frame reached the OS";
        if (!kxtest::HaveTshark()) return;
        air_->ClosePcap();
        for (const kxtest::DissectedFrame& d : kxtest::Dissect(pcap_)) EXPECT_FALSE(d.malformed);
    }

    // A radio that hears every frame on the channel from now on.
    void Sniff() {
        air_->AddRadio("sniffer", 6, [this](const kxsim::AirFrame& f) {
            heard_.push_back(f.bytes);
            // The driver's data frames to the peer on the direct link (no DS bits): their HT MCS.
            const Bytes& b = f.bytes;
            if (b.size() >= 24 && (b[0] & 0x0C) == 0x08 && (b[1] & 0x03) == 0 &&
                std::equal(kPeer.begin(), kPeer.end(), b.begin() + 4) &&
                std::equal(kAddress.begin(), kAddress.end(), b.begin() + 10))
                directMcs_.push_back(f.mcs);
        });
    }
    // The secrets of the run, rebuilt from what the sniffer heard and the access point's own keys: the link
    // keys the access point holds, and from each setup frame it relayed (opened with the sender's or the
    // receiver's pairwise key) the FTIE's MIC as carried and as it should have been (the peer's fault flips
    // its first bit), and the TPK (KCK and TK) its nonces give.
    std::vector<std::pair<std::string, Bytes>> SecretsOfTheRun() {
        std::vector<std::pair<std::string, Bytes>> out = {{"PMK", ap_->Pmk()}, {"group key", ap_->Gtk()}};
        for (const Mac& m : {kAddress, kPeer})
            if (const Bytes* k = ap_->PairwiseKey(m)) out.push_back({"pairwise key", *k});
        const Bytes tdls = kxpeer::Snap(kxpeer::kEtherTypeTdls);
        for (const Bytes& f : heard_) {
            if (f.size() < 24 || (f[0] & 0x0C) != 0x08 || (f[1] & 0x40) == 0) continue;
            std::optional<Bytes> plain;
            for (const Mac& m : {kAddress, kPeer}) {
                const Bytes* k = ap_->PairwiseKey(m);
                if (k != nullptr && !plain) plain = kxpeer::CcmpDecrypt(*k, f);
            }
            if (!plain || plain->size() < tdls.size() || !std::equal(tdls.begin(), tdls.end(), plain->begin()))
                continue;
            constexpr size_t kFtieLen = 84;  // element ID, length 82, MIC control, MIC, ANonce, SNonce
            for (size_t at = tdls.size(); at + kFtieLen <= plain->size(); ++at) {
                if ((*plain)[at] != 55 || (*plain)[at + 1] != 82) continue;
                const Bytes mic(plain->begin() + static_cast<long>(at + 4),
                                plain->begin() + static_cast<long>(at + 20));
                const Bytes anonce(plain->begin() + static_cast<long>(at + 20),
                                   plain->begin() + static_cast<long>(at + 52));
                const Bytes snonce(plain->begin() + static_cast<long>(at + 52),
                                   plain->begin() + static_cast<long>(at + 84));
                if (mic != Bytes(16, 0)) {
                    Bytes right = mic;
                    right[0] ^= 0x01;
                    out.push_back({"FTIE MIC", mic});
                    out.push_back({"FTIE MIC, first bit back", right});
                }
                if (anonce != Bytes(32, 0) && snonce != Bytes(32, 0)) {
                    const kxpeer::Tpk tpk = kxpeer::DeriveTdlsTpk(kAddress, kPeer, snonce, anonce, kBssid);
                    out.push_back({"TPK-KCK", tpk.kck});
                    out.push_back({"TPK-TK", tpk.tk});
                    ++tpksRebuilt_;
                }
                break;
            }
        }
        return out;
    }
    // No secret of the run in any trace record (verbose level), as hex of four bytes or more in a row, or as
    // a 32-bit word in either byte order.
    void ExpectNoSecretInTheTrace() {
        ASSERT_EQ(kxsim::TraceKeepLevel(), 5u);
        std::vector<kxtest::SecretFinding> found;
        for (const auto& [name, bytes] : SecretsOfTheRun()) {
            auto f = kxtest::FindSecretInTraces(name, bytes, 4);
            found.insert(found.end(), f.begin(), f.end());
        }
        auto f = kxtest::FindTextSecretInTraces("passphrase", kPassphrase);
        found.insert(found.end(), f.begin(), f.end());
        for (const auto& s : found) ADD_FAILURE() << s.what << " in the trace: " << s.text;
    }

    std::vector<Bytes> heard_;
    std::vector<uint8_t> directMcs_;  // 0xFF: a legacy frame
    size_t tpksRebuilt_ = 0;
    std::string pcap_;
    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxpeer::AccessPoint> ap_;
    kxtest::DriverHost host_{5, &DriverEntry};
    std::unique_ptr<kxhost::NativeWifiOs> os_;
    std::unique_ptr<kxpeer::TdlsStation> peer_;
    PADAPTER ad_ = nullptr;
};

TEST_F(TdlsPeerRun, DriverStartedSetupWithTheIeeePeerInstallsItsTpkAndCarriesDataDirect) {
    DriverStarts();
    const kxpeer::TdlsPeerLink* pl = peer_->Link(kAddress);
    ASSERT_NE(pl, nullptr);
    EXPECT_EQ(pl->state, kxpeer::TdlsPeerLink::State::Up);
    EXPECT_FALSE(pl->initiator);
    EXPECT_EQ(FromDriver(), (Answers{{0, 0}, {2, 0}})) << "request accepted by the peer, then the confirm";
    EXPECT_TRUE(DriverMicOk(2)) << "the confirm's MIC verifies under the peer's TPK";
    ASSERT_NE(Link(), nullptr);
    EXPECT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    EXPECT_EQ(Link()->bInitiator, 1);
    EXPECT_EQ(ChipKeyOfPeer(), pl->tpk.tk) << "the chip holds the peer's TK";
    // The default block-ack capability has AutoBA on and the peer offers HT MCSs: a parked originator session
    // for each TID, each declined for the automatic start, with the window of the capability word.
    PPORT pPort = ad_->PortList[0];
    PMAC_TAB_ENTRY e = MacTableLookup(ad_, pPort, kPeer.data());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->BADeclineBitmap, 0xFF);
    EXPECT_EQ(e->BaSizeInUse, (pPort->CommonCfg.BACapability >> 8) & 0xFF);
    unsigned parked = 0;
    for (const BA_ORI_ENTRY& o : pPort->BATable.BAOriEntry)
        if (o.Wcid == e->wcid && o.ORI_BA_Status == Originator_Parked) parked |= 1u << o.TID;
    EXPECT_EQ(parked, 0xFFu);
    ExpectDirectDataBothWays();
}

TEST_F(TdlsPeerRun, PeerStartedSetupInstallsTheSameTpkAndCarriesDataDirect) {
    PeerStarts();
    const kxpeer::TdlsPeerLink* pl = peer_->Link(kAddress);
    ASSERT_NE(pl, nullptr);
    EXPECT_EQ(pl->state, kxpeer::TdlsPeerLink::State::Up);
    EXPECT_TRUE(pl->initiator);
    EXPECT_EQ(FromDriver(), (Answers{{1, 0}}));
    EXPECT_TRUE(DriverMicOk(1)) << "the response's MIC verifies under the peer's TPK";
    ASSERT_NE(Link(), nullptr);
    EXPECT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    EXPECT_EQ(Link()->bInitiator, 0);
    EXPECT_EQ(ChipKeyOfPeer(), pl->tpk.tk);
    ExpectDirectDataBothWays();

    // The peer ends the link; its teardown (MIC under the TPK) removes the driver's link and chip entry.
    peer_->TearDown(kAddress, 3);
    host_.Run(kxsim::Ms(200));
    EXPECT_EQ(Link(), nullptr);
    EXPECT_FALSE(ChipHasPeer());
}

// A setup the driver starts and one the peer starts, data on each link, a teardown with a MIC one bit off
// (the link stays) and a right one: no key, nonce-derived key or MIC of the run in the trace.
TEST_F(TdlsPeerRun, SetupsAndTeardownsLeaveNoSecretInTheTrace) {
    Sniff();
    DriverStarts();
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    ASSERT_TRUE(peer_->SendDirect(kAddress, Msdu({'o', 'n', 'e'})));
    host_.Run(kxsim::Ms(100));
    kxpeer::TdlsFaults f;
    f.actions = 1u << 3;  // the teardown
    f.badMic = true;
    peer_->SetFaults(f);
    peer_->TearDown(kAddress, 3);
    host_.Run(kxsim::Ms(200));
    ASSERT_NE(Link(), nullptr) << "a teardown with a wrong MIC ended the link";
    EXPECT_TRUE(ChipHasPeer());
    peer_->SetFaults({});
    host_.Run(kxsim::Sec(1));
    PeerStarts();
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    peer_->TearDown(kAddress, 3);
    host_.Run(kxsim::Ms(200));
    EXPECT_EQ(Link(), nullptr);
    ExpectNoSecretInTheTrace();
    EXPECT_GE(tpksRebuilt_, 2u) << "the setups' TPKs were rebuilt from the air";
}

// The link set up again, after a teardown and while it is up: each setup brings a new TPK, and every
// frame the peer sends under it reaches the operating system once, however many the last TPK carried.
TEST_F(TdlsPeerRun, ALinkSetUpAgainGetsEveryFrameThroughOnce) {
    unsigned sent = 0;
    auto sendUp = [&](unsigned n) {
        std::vector<Bytes> payloads;
        for (unsigned i = 0; i < n; ++i) {
            const Bytes up = {'u', 'p', static_cast<uint8_t>(sent >> 8), static_cast<uint8_t>(sent)};
            ++sent;
            EXPECT_TRUE(peer_->SendDirect(kAddress, Msdu(up)));
            host_.Run(kxsim::Ms(10));
            payloads.push_back(up);
        }
        host_.Run(kxsim::Ms(100));
        const std::vector<Bytes> got = IndicatedFromPeer();
        for (const Bytes& p : payloads) EXPECT_EQ(std::count(got.begin(), got.end(), p), 1) << "frame " << int(p[3]);
    };
    PeerStarts();
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    sendUp(8);
    // Torn down by the peer, set up again: a new entry or the old one, a new key.
    peer_->TearDown(kAddress, 3);
    host_.Run(kxsim::Ms(200));
    ASSERT_EQ(Link(), nullptr);
    PeerStarts();
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    EXPECT_EQ(ChipKeyOfPeer(), peer_->Link(kAddress)->tpk.tk);
    sendUp(2);
    sendUp(6);
    // Set up again while the link is up: the new TPK replaces the old one on the same entry.
    PeerStarts();
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    EXPECT_EQ(ChipKeyOfPeer(), peer_->Link(kAddress)->tpk.tk);
    sendUp(3);
}

// The chip refuses the TPK at link-up: the link is not kept as secured. The driver tears it down (the peer
// is told), and neither the chip nor the link table keeps the peer.
TEST_F(TdlsPeerRun, AKeyTheChipRefusesTearsTheLinkDown) {
    host_.Chip()->InjectControlFault(kxdev::UsbFault::NoData, 100000);
    PeerStarts();
    host_.Chip()->ClearFaults();
    host_.Run(kxsim::Ms(200));
    const Answers a = FromDriver();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.front(), (std::pair<uint8_t, uint16_t>{1, 0})) << "the response went out before the install";
    EXPECT_EQ(a.back().first, 3) << "then a teardown";
    EXPECT_EQ(Link(), nullptr);
    EXPECT_TRUE(ChipKeyOfPeer().empty());
    const kxpeer::TdlsPeerLink* pl = peer_->Link(kAddress);
    EXPECT_TRUE(pl == nullptr || pl->state != kxpeer::TdlsPeerLink::State::Up) << "the peer let the link go";
}

// A peer's HT capabilities decide the direct link's rates: the driver (an HT port) sends an HT peer its
// direct frames at an HT MCS, and a peer that offers no HT at legacy rates only, as the sniffer hears them.
class TdlsPeerNoHtRun : public TdlsPeerRun {
  protected:
    bool PeerHt() const override { return false; }
};

TEST_F(TdlsPeerRun, AnHtPeerGetsItsDirectFramesAtAnHtMcs) {
    Sniff();
    PeerStarts();
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    ExpectDirectDataBothWays();
    ASSERT_FALSE(directMcs_.empty());
    for (uint8_t mcs : directMcs_) EXPECT_NE(mcs, 0xFF) << "a legacy frame to an HT peer";
}

TEST_F(TdlsPeerNoHtRun, APeerWithoutHtGetsItsDirectFramesAtLegacyRates) {
    Sniff();
    PeerStarts();
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    ExpectDirectDataBothWays();
    ASSERT_FALSE(directMcs_.empty());
    for (uint8_t mcs : directMcs_) EXPECT_EQ(mcs, 0xFF) << "an HT frame to a peer that offered no HT";
}

// On an open network (no TPK handshake): a confirm that comes while the driver waits for its request's
// response is out of turn: the link is not set up on it, and the driver's slot goes.
class TdlsPeerOpenRun : public TdlsPeerRun {
  protected:
    bool OpenNetwork() const override { return true; }
};

TEST_F(TdlsPeerOpenRun, AConfirmInTheWrongStateSetsNothingUp) {
    kxpeer::TdlsFaults f;
    f.confirmForResponse = true;
    peer_->SetFaults(f);
    DriverStarts();
    EXPECT_EQ(FromDriver(), (Answers{{0, 0}})) << "the request, answered with a confirm";
    const TdlsLinkEntry* l = Link();
    EXPECT_TRUE(l == nullptr || l->Status != TDLS_MODE_CONNECTED) << "a link set up on a confirm out of turn";
    EXPECT_FALSE(ChipHasPeer());
    // The same peer, answering as it should: the link comes up.
    peer_->SetFaults({});
    host_.Run(kxsim::Sec(6));  // the setup's retry
    DriverStarts();
    ASSERT_NE(Link(), nullptr);
    EXPECT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
}

// A radio that sends only the frames a test makes.
class RawRadio : public kxpeer::RadioPeer {
  public:
    RawRadio(kxsim::Medium& air, const Mac& address) : RadioPeer(air, "third", address, 6) {}
    using RadioPeer::Inject;

  protected:
    void OnFrame(const kxsim::AirFrame&) override {}
};

// An unprotected TDLS teardown (reason 3) with the Link Identifier of (bssid, initiator, responder): as the
// access point relays it (From DS, Address 3 the sender) or on the direct link (Address 2 the sender).
Bytes OpenTeardown(bool relayed, const Mac& to, const Mac& sender, const Mac& bssid, const Mac& initiator,
                   const Mac& responder) {
    Bytes f = {0x08, static_cast<uint8_t>(relayed ? 0x02 : 0x00), 0, 0};
    f.insert(f.end(), to.begin(), to.end());
    const Mac& a2 = relayed ? kBssid : sender;
    const Mac& a3 = relayed ? sender : kBssid;
    f.insert(f.end(), a2.begin(), a2.end());
    f.insert(f.end(), a3.begin(), a3.end());
    f.insert(f.end(), {0x30, 0x07});
    const Bytes snap = kxpeer::Snap(kxpeer::kEtherTypeTdls);
    f.insert(f.end(), snap.begin(), snap.end());
    f.insert(f.end(), {2, 12, 3, 3, 0, 101, 18});  // payload type, category TDLS, teardown, reason 3, Link ID
    for (const Mac* m : {&bssid, &initiator, &responder}) f.insert(f.end(), m->begin(), m->end());
    return f;
}

// On an open link nothing but the Link Identifier and the sender tell the peer's teardown: one that names
// the link but comes from a third station (relayed by the access point or on the air directly), or that
// names another BSS, leaves the link up and carrying data; the peer's own ends it.
TEST_F(TdlsPeerOpenRun, ATeardownFromAThirdStationLeavesTheLinkUp) {
    DriverStarts();
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    ASSERT_EQ(Link()->bInitiator, 1);
    const Mac third = {0x02, 0x4B, 0x58, 0x7D, 0x16, 0x0C};
    const Mac otherBss = {0x02, 0xAA, 0xBB, 0xCC, 0x7D, 0x09};
    RawRadio radio(*air_, third);
    struct Forged {
        const char* name;
        Bytes frame;
    };
    const std::vector<Forged> forged = {
        {"relayed from a third station", OpenTeardown(true, kAddress, third, kBssid, kAddress, kPeer)},
        {"direct from a third station", OpenTeardown(false, kAddress, third, kBssid, kAddress, kPeer)},
        {"from the peer, naming another BSS", OpenTeardown(false, kAddress, kPeer, otherBss, kAddress, kPeer)},
    };
    for (const Forged& f : forged) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(radio.Inject(f.frame));
        host_.Run(kxsim::Ms(200));
        ASSERT_NE(Link(), nullptr) << "a forged teardown ended the link";
        EXPECT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
        EXPECT_TRUE(ChipHasPeer());
    }
    ExpectDirectDataBothWays();
    // The same frame from the peer itself, as the access point relays it: the link ends.
    ASSERT_TRUE(radio.Inject(OpenTeardown(true, kAddress, kPeer, kBssid, kAddress, kPeer)));
    host_.Run(kxsim::Ms(200));
    EXPECT_EQ(Link(), nullptr);
    EXPECT_FALSE(ChipHasPeer());
}

// The peer's own teardown ends the link in either form it may take: relayed by the access point (its address in
// Address 3) or sent on the direct link (in Address 2; the peer then has a client entry in the chip, and the
// receive path hands the frame up in the relayed form).
TEST_F(TdlsPeerOpenRun, ThePeersOwnTeardownEndsTheLinkRelayedOrDirect) {
    RawRadio radio(*air_, {0x02, 0x4B, 0x58, 0x7D, 0x16, 0x0D});
    for (const bool relayed : {false, true}) {
        SCOPED_TRACE(relayed ? "relayed" : "direct");
        host_.Run(kxsim::Sec(6));
        DriverStarts();
        ASSERT_NE(Link(), nullptr);
        ASSERT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
        ASSERT_TRUE(radio.Inject(OpenTeardown(relayed, kAddress, kPeer, kBssid, kAddress, kPeer)));
        host_.Run(kxsim::Ms(200));
        EXPECT_EQ(Link(), nullptr);
        EXPECT_FALSE(ChipHasPeer());
        EXPECT_EQ(MacTableLookup(ad_, ad_->PortList[0], kPeer.data()), nullptr) << "the peer's entry stays";
    }
}

// A setup still waiting for its answer (the peer's responses name another BSS, so the driver drops them) is
// not ended by a teardown it must refuse: one from a third station, one from the peer with the roles the other
// way round (this station sent the request), one naming another BSS. The setup waits on and is released after
// the fifth retry of its search entry; the peer's own teardown ends a waiting setup at once.
TEST_F(TdlsPeerOpenRun, ARefusedTeardownDuringSetupLeavesItsRetriesRunning) {
    kxpeer::TdlsFaults faults;
    faults.actions = 0x02;  // responses only
    faults.foreignLinkId = true;
    peer_->SetFaults(faults);
    DriverStarts();
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_WAIT_RESULT);
    const Mac third = {0x02, 0x4B, 0x58, 0x7D, 0x16, 0x0C};
    const Mac otherBss = {0x02, 0xAA, 0xBB, 0xCC, 0x7D, 0x09};
    RawRadio radio(*air_, third);
    const std::vector<std::pair<const char*, Bytes>> refused = {
        {"from a third station", OpenTeardown(true, kAddress, third, kBssid, kAddress, kPeer)},
        {"from the peer, roles swapped", OpenTeardown(true, kAddress, kPeer, kBssid, kPeer, kAddress)},
        {"from the peer, naming another BSS", OpenTeardown(false, kAddress, kPeer, otherBss, kAddress, kPeer)},
    };
    for (const auto& [name, frame] : refused) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(radio.Inject(frame));
        host_.Run(kxsim::Ms(200));
        ASSERT_NE(Link(), nullptr);
        EXPECT_EQ(Link()->Status, TDLS_MODE_WAIT_RESULT);
    }
    host_.Run(kxsim::Sec(30));
    EXPECT_EQ(Link(), nullptr) << "released after the fifth retry";
    EXPECT_FALSE(ChipHasPeer());
}

TEST_F(TdlsPeerOpenRun, ThePeersTeardownEndsASetupStillWaiting) {
    kxpeer::TdlsFaults faults;
    faults.actions = 0x02;
    faults.foreignLinkId = true;
    peer_->SetFaults(faults);
    DriverStarts();
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_WAIT_RESULT);
    RawRadio radio(*air_, {0x02, 0x4B, 0x58, 0x7D, 0x16, 0x0D});
    ASSERT_TRUE(radio.Inject(OpenTeardown(true, kAddress, kPeer, kBssid, kAddress, kPeer)));
    host_.Run(kxsim::Ms(200));
    EXPECT_EQ(Link(), nullptr);
}

constexpr uint8_t kResponseBit = 2, kConfirmBit = 4;  // TdlsFaults::actions

// An unprotected TDLS setup frame as the access point relays it from `sender` (From DS, Address 3 the sender):
// the envelope, the status (not in a request), the dialog token, the capability and the rates 1, 2, 5.5 and
// 11 Mb/s (not in a confirm), and the Link Identifier of (BSSID, initiator, responder).
Bytes OpenSetupFrame(const Mac& sender, uint8_t action, uint16_t status, uint8_t token, const Mac& initiator,
                     const Mac& responder) {
    Bytes f = {0x08, 0x02, 0, 0};
    for (const Mac* m : {&kAddress, &kBssid, &sender}) f.insert(f.end(), m->begin(), m->end());
    static uint16_t sequence = 0x100;  // every frame the access point relays has a sequence number of its own
    sequence = static_cast<uint16_t>((sequence + 1) & 0xFFF);
    f.insert(f.end(), {static_cast<uint8_t>(sequence << 4), static_cast<uint8_t>(sequence >> 4)});
    const Bytes snap = kxpeer::Snap(kxpeer::kEtherTypeTdls);
    f.insert(f.end(), snap.begin(), snap.end());
    f.insert(f.end(), {2, 12, action});
    if (action != 0) f.insert(f.end(), {static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8)});
    f.push_back(token);
    if (action != 2) {                    // a confirm carries no capability or rates
        f.insert(f.end(), {0x01, 0x04});  // capability: ESS, short preamble
        f.insert(f.end(), {1, 4, 0x82, 0x84, 0x8B, 0x96});
    }
    f.insert(f.end(), {101, 18});
    for (const Mac* m : {&kBssid, &initiator, &responder}) f.insert(f.end(), m->begin(), m->end());
    return f;
}

// A setup frame is the act of the station its Link Identifier names as sender: a response for the driver's
// setup, a confirm of the peer's setup or a request naming the peer, each relayed by the access point from a
// third station that knows the dialog token, sets nothing up, ends no setup and reserves nothing; the chip
// gets no entry for the peer and the peer is sent nothing it did not ask for.
TEST_F(TdlsPeerOpenRun, SetupFramesFromAThirdStationSetNothingUp) {
    const Mac third = {0x02, 0x4B, 0x58, 0x7D, 0x16, 0x0C};
    RawRadio radio(*air_, third);
    kxpeer::TdlsFaults faults;
    faults.foreignLinkId = true;  // the peer's own answers are dropped: the setups stay waiting

    // The driver's setup waits for the peer's response.
    faults.actions = kResponseBit;
    peer_->SetFaults(faults);
    DriverStarts();
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_WAIT_RESULT);
    const size_t heard = FromDriver().size();
    for (const uint16_t status : {uint16_t{0}, uint16_t{37}}) {
        SCOPED_TRACE(status == 0 ? "response, success" : "response, refused");
        ASSERT_TRUE(radio.Inject(OpenSetupFrame(third, 1, status, Link()->Token, kAddress, kPeer)));
        host_.Run(kxsim::Ms(200));
        ASSERT_NE(Link(), nullptr) << "a third station's response ended the setup";
        EXPECT_EQ(Link()->Status, TDLS_MODE_WAIT_RESULT);
        EXPECT_FALSE(ChipHasPeer());
        EXPECT_EQ(FromDriver().size(), heard) << "a confirm went to the peer for a third station's response";
    }
    // The same response from the peer itself brings the link up.
    ASSERT_TRUE(radio.Inject(OpenSetupFrame(kPeer, 1, 0, Link()->Token, kAddress, kPeer)));
    host_.Run(kxsim::Ms(200));
    ASSERT_NE(Link(), nullptr);
    EXPECT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    EXPECT_TRUE(ChipHasPeer());
}

TEST_F(TdlsPeerOpenRun, ConfirmsAndRequestsFromAThirdStationSetNothingUp) {
    const Mac third = {0x02, 0x4B, 0x58, 0x7D, 0x16, 0x0C};
    RawRadio radio(*air_, third);
    // A request naming the peer as initiator: no slot for the peer, nothing sent to it.
    ASSERT_TRUE(radio.Inject(OpenSetupFrame(third, 0, 0, 7, kPeer, kAddress)));
    host_.Run(kxsim::Ms(200));
    EXPECT_EQ(Link(), nullptr) << "a slot reserved for the peer on a third station's request";
    EXPECT_TRUE(FromDriver().empty()) << "the peer was answered a request it never sent";

    // The peer's setup waits for its confirm (the peer's own confirms name another BSS and are dropped).
    kxpeer::TdlsFaults faults;
    faults.foreignLinkId = true;
    faults.actions = kConfirmBit;
    peer_->SetFaults(faults);
    PeerStarts();
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_WAIT_ADD);
    for (const uint16_t status : {uint16_t{37}, uint16_t{0}}) {
        SCOPED_TRACE(status == 0 ? "confirm, success" : "confirm, refused");
        ASSERT_TRUE(radio.Inject(OpenSetupFrame(third, 2, status, Link()->Token, kPeer, kAddress)));
        host_.Run(kxsim::Ms(200));
        ASSERT_NE(Link(), nullptr) << "a third station's confirm ended the setup";
        EXPECT_EQ(Link()->Status, TDLS_MODE_WAIT_ADD);
        EXPECT_FALSE(ChipHasPeer());
    }
    // The peer's own confirm brings the link up.
    ASSERT_TRUE(radio.Inject(OpenSetupFrame(kPeer, 2, 0, Link()->Token, kPeer, kAddress)));
    host_.Run(kxsim::Ms(200));
    ASSERT_NE(Link(), nullptr);
    EXPECT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    EXPECT_TRUE(ChipHasPeer());
}

// A relayed frame (From DS, the sender in Address 3) as its sender sends it straight over the direct link: no DS
// bits, the sender in Address 2 and the BSSID in Address 3.
Bytes OnTheDirectLink(Bytes f) {
    f[1] = 0x00;
    std::swap_ranges(f.begin() + 10, f.begin() + 16, f.begin() + 16);
    return f;
}

// Setup and teardown frames that come straight over the direct link, before the peer has a client entry in the
// chip (its frames then reach the handlers as they were sent, Address 2 the sender): the peer's own are taken,
// the same frames from a third station are refused. A request: the peer is answered only its own.
TEST_F(TdlsPeerOpenRun, ARequestStraightOverTheDirectLinkIsTakenOnlyFromTheInitiator) {
    RawRadio radio(*air_, {0x02, 0x4B, 0x58, 0x7D, 0x16, 0x0C});
    const Mac third = {0x02, 0x4B, 0x58, 0x7D, 0x16, 0x0C};
    ASSERT_TRUE(radio.Inject(OnTheDirectLink(OpenSetupFrame(third, 0, 0, 7, kPeer, kAddress))));
    host_.Run(kxsim::Ms(200));
    EXPECT_EQ(Link(), nullptr);
    EXPECT_TRUE(FromDriver().empty()) << "the peer was answered a third station's request";
    ASSERT_TRUE(radio.Inject(OnTheDirectLink(OpenSetupFrame(kPeer, 0, 0, 7, kPeer, kAddress))));
    host_.Run(kxsim::Ms(200));
    EXPECT_EQ(FromDriver(), (Answers{{1, 0}})) << "the peer's own request was not answered";
    ASSERT_NE(Link(), nullptr);
    EXPECT_EQ(Link()->Status, TDLS_MODE_WAIT_ADD);
    EXPECT_FALSE(ChipHasPeer());
}

// A setup still waiting for its response: a third station's teardown and response on the direct link leave it
// waiting, so that the peer's own response then brings the link up in the chip and is confirmed to the peer;
// the peer's own teardown on the direct link ends it, so that the peer's response then finds no setup.
TEST_F(TdlsPeerOpenRun, TeardownAndResponseStraightOverTheDirectLinkAreTakenOnlyFromThePeer) {
    const Mac third = {0x02, 0x4B, 0x58, 0x7D, 0x16, 0x0C};
    RawRadio radio(*air_, third);
    const auto confirms = [this] {
        const Answers a = FromDriver();
        return std::count_if(a.begin(), a.end(), [](const auto& x) { return x.first == 2; });
    };
    kxpeer::TdlsFaults faults;
    faults.foreignLinkId = true;  // the peer's own responses are dropped: the driver's setup waits
    faults.actions = kResponseBit;
    peer_->SetFaults(faults);
    DriverStarts();
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_WAIT_RESULT);
    for (const bool teardown : {true, false}) {
        SCOPED_TRACE(teardown ? "third station's teardown" : "third station's response");
        ASSERT_TRUE(radio.Inject(teardown
                                     ? OpenTeardown(false, kAddress, third, kBssid, kAddress, kPeer)
                                     : OnTheDirectLink(OpenSetupFrame(third, 1, 0, Link()->Token, kAddress, kPeer))));
        host_.Run(kxsim::Ms(200));
        ASSERT_NE(Link(), nullptr);
        EXPECT_EQ(Link()->Status, TDLS_MODE_WAIT_RESULT);
        EXPECT_FALSE(ChipHasPeer());
        EXPECT_EQ(confirms(), 0) << "a confirm went to the peer for a third station's frame";
    }
    ASSERT_TRUE(radio.Inject(OnTheDirectLink(OpenSetupFrame(kPeer, 1, 0, Link()->Token, kAddress, kPeer))));
    host_.Run(kxsim::Ms(200));
    ASSERT_NE(Link(), nullptr);
    EXPECT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    EXPECT_TRUE(ChipHasPeer()) << "the peer's own response on the direct link was refused";
    EXPECT_EQ(confirms(), 1);

    // A new setup waiting, ended by the peer's teardown on the direct link.
    ASSERT_TRUE(radio.Inject(OpenTeardown(true, kAddress, kPeer, kBssid, kAddress, kPeer)));
    host_.Run(kxsim::Sec(6));
    ASSERT_FALSE(ChipHasPeer());
    DriverStarts();
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_WAIT_RESULT);
    const UCHAR token = Link()->Token;
    ASSERT_TRUE(radio.Inject(OpenTeardown(false, kAddress, kPeer, kBssid, kAddress, kPeer)));
    host_.Run(kxsim::Ms(200));
    EXPECT_EQ(Link(), nullptr) << "the peer's own teardown on the direct link left the setup waiting";
    ASSERT_TRUE(radio.Inject(OpenSetupFrame(kPeer, 1, 0, token, kAddress, kPeer)));
    host_.Run(kxsim::Ms(200));
    EXPECT_FALSE(ChipHasPeer()) << "the setup the peer tore down came up";
    EXPECT_EQ(confirms(), 1);
}

// A second peer with a link of its own (a client entry in the chip, so that its frames on the direct link reach
// the handlers in the relayed form, its address in Address 3) sends straight to the driver a teardown naming
// the first peer's link: the first link stays up in the chip and carries data; the second peer's teardown of
// its own link ends that one.
TEST_F(TdlsPeerOpenRun, ASecondPeersTeardownOfAnotherLinkLeavesThatLinkUp) {
    const Mac second = {0x02, 0x4B, 0x58, 0x7D, 0x16, 0x0E};
    kxpeer::StationConfig sc;
    sc.name = "tdls-peer-2";
    sc.address = second;
    sc.channel = 6;
    sc.ht = true;
    sc.security = kxpeer::SecurityConfig::Open();
    kxpeer::TdlsStation peer2(*air_, sc);
    peer2.SetRsnGroupSuite(kZeroGroupSuite);
    peer2.Scan({6}, 150);
    host_.Run(kxsim::Ms(300));
    ASSERT_TRUE(peer2.Connect(kSsid));
    host_.Run(kxsim::Sec(1));
    ASSERT_TRUE(peer2.Connected());
    DriverStarts();
    os_->Send({kxtest::ToDsMsdu(kBssid, kAddress, second, kEtherTypeTest, {'t', 'w', 'o'})});
    host_.Run(kxsim::Sec(1));
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    const auto chipHas = [this](const Mac& m) { return host_.Chip()->Wtbl().FindPeer(m.data()).has_value(); };
    ASSERT_TRUE(chipHas(second)) << "the second peer's link did not come up";

    RawRadio radio(*air_, {0x02, 0x4B, 0x58, 0x7D, 0x16, 0x0D});
    ASSERT_TRUE(radio.Inject(OpenTeardown(false, kAddress, second, kBssid, kAddress, kPeer)));
    host_.Run(kxsim::Ms(200));
    ASSERT_NE(Link(), nullptr) << "the second peer ended the first peer's link";
    EXPECT_EQ(Link()->Status, TDLS_MODE_CONNECTED);
    EXPECT_TRUE(ChipHasPeer());
    EXPECT_TRUE(chipHas(second));
    ExpectDirectDataBothWays();

    ASSERT_TRUE(radio.Inject(OpenTeardown(false, kAddress, second, kBssid, kAddress, second)));
    host_.Run(kxsim::Ms(200));
    EXPECT_FALSE(chipHas(second)) << "the second peer's own teardown left its link up";
    EXPECT_TRUE(ChipHasPeer());
}

// A setup that fails its checks: nothing reaches the chip's client table, the driver's link slot and its
// answers are those of the handshake's rules, and no key, nonce-derived key or MIC of the run is in the
// trace (verbose level).
enum class Slot { Free, Reserved, WaitResult, WaitAdd };
struct FailedCase {
    const char* name;
    bool peerStarts;
    kxpeer::TdlsFaults faults;
    Bytes groupSuite;
    Answers answers;  // what the driver sent the peer
    Slot slot;
};
constexpr uint8_t kRequest = 1, kResponse = 2, kConfirm = 4;
const Bytes kIeeeGroupSuite = {0x00, 0x0F, 0xAC, 0x07};

class TdlsPeerFailedSetup : public TdlsPeerRun, public ::testing::WithParamInterface<FailedCase> {};

TEST_P(TdlsPeerFailedSetup, InstallsNothing) {
    const FailedCase& c = GetParam();
    Sniff();
    peer_->SetFaults(c.faults);
    peer_->SetRsnGroupSuite(c.groupSuite);
    if (c.peerStarts)
        PeerStarts();
    else
        DriverStarts();
    EXPECT_EQ(FromDriver(), c.answers);
    EXPECT_FALSE(ChipHasPeer()) << "nothing installed";
    const TdlsLinkEntry* l = Link();
    switch (c.slot) {
        case Slot::Free:
            EXPECT_EQ(l, nullptr);
            break;
        case Slot::Reserved:
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->Status, TDLS_MODE_NONE);
            break;
        case Slot::WaitResult:
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->Status, TDLS_MODE_WAIT_RESULT);
            // Five retries 5 s apart, then the learned peer's link still being set up is released.
            host_.Run(kxsim::Sec(30));
            EXPECT_EQ(Link(), nullptr) << "released after the fifth retry";
            EXPECT_FALSE(ChipHasPeer());
            break;
        case Slot::WaitAdd:
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->Status, TDLS_MODE_WAIT_ADD);
            break;
    }
    // The checks that failed are traced as failed, never with a value they computed.
    ExpectNoSecretInTheTrace();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TdlsPeerFailedSetup,
    ::testing::Values(
        // The driver initiates.
        FailedCase{
            "ResponseMicWrong", false, {kResponse, true, false, {}}, kZeroGroupSuite, {{0, 0}}, Slot::WaitResult},
        FailedCase{"ResponseLinkIdOfAnotherBss",
                   false,
                   {kResponse, false, true, {}},
                   kZeroGroupSuite,
                   {{0, 0}},
                   Slot::WaitResult},
        FailedCase{"ResponseLifetime3599",
                   false,
                   {kResponse, false, false, 3599},
                   kZeroGroupSuite,
                   {{0, 0}, {2, 6}},
                   Slot::Free},
        FailedCase{"ResponseTokenNotTheRequests",
                   false,
                   {kResponse, false, false, {}, true},
                   kZeroGroupSuite,
                   {{0, 0}, {2, 37}},
                   Slot::Free},
        FailedCase{"ResponseFtieEchoesAnotherSnonce",
                   false,
                   {kResponse, false, false, {}, false, false, true},
                   kZeroGroupSuite,
                   {{0, 0}, {2, 55}},
                   Slot::Free},
        // The peer initiates.
        FailedCase{"ConfirmTokenNotTheRequests",
                   true,
                   {kConfirm, false, false, {}, true},
                   kZeroGroupSuite,
                   {{1, 0}},
                   Slot::Free},
        FailedCase{"ConfirmFtieEchoesAnotherSnonce",
                   true,
                   {kConfirm, false, false, {}, false, false, true},
                   kZeroGroupSuite,
                   {{1, 0}},
                   Slot::Free},
        FailedCase{"ConfirmMicWrong", true, {kConfirm, true, false, {}}, kZeroGroupSuite, {{1, 0}}, Slot::Free},
        FailedCase{
            "ConfirmLinkIdOfAnotherBss", true, {kConfirm, false, true, {}}, kZeroGroupSuite, {{1, 0}}, Slot::WaitAdd},
        FailedCase{"ConfirmLifetimeBelowTheRequests",
                   true,
                   {kConfirm, false, false, 3599},
                   kZeroGroupSuite,
                   {{1, 0}},
                   Slot::Free},
        FailedCase{
            "RequestLifetime3599", true, {kRequest, false, false, 3599}, kZeroGroupSuite, {{1, 6}}, Slot::Reserved},
        FailedCase{"RequestLinkIdOfAnotherBss", true, {kRequest, false, true, {}}, kZeroGroupSuite, {}, Slot::Free},
        FailedCase{"RequestWithGroupSelector7", true, {}, kIeeeGroupSuite, {{1, 19}}, Slot::Reserved}),
    [](const ::testing::TestParamInfo<FailedCase>& i) { return std::string(i.param.name); });

}  // namespace test_tdls_peer
