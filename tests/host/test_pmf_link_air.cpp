// 802.11w on a link the operating system made: the registry turns management-frame protection on (MFPC = 1),
// the host's native Wi-Fi side connects to a simulated access point that requires it and sets the keys
// through the key requests, and nothing in the test touches a driver field. Then a forger on the channel
// plays the access point with unprotected deauthentications and disassociations. Only the air and the
// access point (its cryptography from OpenSSL) judge: a reason 6 or 7 sends SA Query requests that go out
// CCMP-protected, the access point opens and answers them and the link stays; any other reason is dropped.
// The station's own leave messages (the operating system's disconnect, the utility's deauthentication test
// action) go out protected and the access point, which drops unprotected robust frames, takes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/os_connect.h"
#include "host/registry_file.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/air_evidence.h"
#include "tests/support/pmf_air.h"
#include "tests/support/secret_scan.h"
#include "tests/support/tshark_oracle.h"

namespace test_pmf_link_air {

using kxhost::Bytes;

constexpr NDIS_OID kOidDisconnect = 0x0E01018E;
constexpr NDIS_OID kOidSetMfpControl = 0xFFF1013F;
constexpr NDIS_OID kOidQueryMfpControl = 0xFF71013F;
constexpr uint8_t kFcProtected = kxtest::kFcProtectedBit;
constexpr uint8_t kFcRetry = 0x08;
constexpr uint8_t kSaQuery = kxtest::kCategorySaQuery;

kxpeer::ApConfig MfpAp(bool mfp = true) {
    kxpeer::ApConfig c;
    c.ssid = "kx-mfp";
    c.channel = 6;
    c.security = kxpeer::SecurityConfig::Wpa2Psk("kx-mfp-passphrase");
    c.security.mfpCapable = mfp;
    c.security.mfpRequired = mfp;
    return c;
}

class PmfLink : public kxtest::HostOsApOnAir {
  protected:
    explicit PmfLink(const kxpeer::ApConfig& ap = MfpAp()) : HostOsApOnAir(1, 7, ap) {}
    void SetUp() override {
        host_.SetRegistry(kxhost::ParseRegistryText("MFPC = 1\n"));
        HostOsApOnAir::SetUp();
        sniffer_ = air_->AddRadio("sniffer", 6, [this](const kxsim::AirFrame& f) { heard_.push_back(f.bytes); });
        forger_ = air_->AddRadio("forger", 6, {});
        std::memcpy(self_.data(), pPort->CurrentAddress, 6);
    }
    void TearDown() override {
        air_->RemoveRadio(sniffer_);
        air_->RemoveRadio(forger_);
        supplicant_.reset();
        HostOsApOnAir::TearDown();
    }
    void Connect() {
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        kxhost::OsConnectProfile p;
        p.ssid = "kx-mfp";
        p.security = "wpa2-psk";
        p.passphrase = "kx-mfp-passphrase";
        const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
        ASSERT_FALSE(o.refused);
        ASSERT_TRUE(o.connected);
        ASSERT_TRUE(o.keysSet);
        supplicant_ = o.supplicant;
        host_.Run(kxsim::Ms(200));
        const kxpeer::ApStationInfo* sta = ap_->Station(self_);
        ASSERT_NE(sta, nullptr);
        ASSERT_TRUE(sta->authorized);
        ASSERT_EQ(sta->mfp, ap_->Config().security.mfpCapable) << "802.11w negotiated as the access point offers";
        heard_.clear();
    }
    // A deauthentication (12) or disassociation (10) from the access point's address, in the clear.
    void Forge(uint8_t subtype, uint16_t reason) {
        const Bytes f = kxtest::LeaveFrame(subtype, self_, ap_->Config().bssid, forgedSeq_++, reason);
        air_->Transmit(forger_, f.data(), f.size(), 2);
    }
    // The station's management frames of one subtype heard since the last clear.
    std::vector<Bytes> FromStation(uint8_t subtype) const {
        return kxtest::ManagementFramesFrom(heard_, self_, subtype);
    }
    size_t ApEvents(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& e : ap_->Events())
            if (e.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }
    bool StillConnected() const {
        const kxpeer::ApStationInfo* sta = ap_->Station(self_);
        return sta != nullptr && sta->associated && sta->authorized && (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON);
    }
    // One MSDU from the distribution system to the station: it arrives when the link and its keys are up.
    bool DataGetsThrough(uint8_t marker) {
        const size_t before = os_->ReceiveIndications().size();
        kxpeer::Msdu m;
        m.da = self_;
        m.sa = {0x02, 0x4B, 0x58, 0xD5, 0x00, 0x01};
        m.payload = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5, marker, marker, marker};
        ap_->SendFromDs(m);
        host_.Run(kxsim::Ms(50));
        return os_->ReceiveIndications().size() > before;
    }

    kxsim::Medium::RadioId sniffer_ = 0, forger_ = 0;
    std::vector<Bytes> heard_;
    kxpeer::Mac self_{};
    uint16_t forgedSeq_ = 100;
    std::shared_ptr<kxhost::OsSupplicantSession> supplicant_;
};

TEST_F(PmfLink, ForgedUnprotectedLeaveMessagesNeverEndTheLink) {
    Connect();
    for (const kxtest::ForgedLeaveCase& c : kxtest::kForgedLeaves) {
        SCOPED_TRACE(c.what);
        heard_.clear();
        const size_t answered = ApEvents("sa query answered");
        Forge(c.subtype, c.reason);
        host_.Run(kxsim::Ms(1500));  // past the one-second confirm time-out
        const std::vector<Bytes> actions = FromStation(13);
        std::vector<Bytes> queries;
        for (const Bytes& a : actions) {
            // On the air: protected, the CCMP header behind the addresses; the body is not readable.
            EXPECT_TRUE(a[1] & kFcProtected) << "robust action frame in the clear";
            EXPECT_GE(a.size(), 24u + 8 + 4 + 8);
            EXPECT_NE(a[24 + 8], kSaQuery) << "the SA Query body readable on the air";
            queries.push_back(a);
        }
        if (c.saQuery) {
            EXPECT_FALSE(queries.empty()) << "no SA Query request";
            // The access point opened the request under the pairwise key and answered it.
            EXPECT_GT(ApEvents("sa query answered"), answered);
        } else {
            EXPECT_TRUE(queries.empty());
        }
        EXPECT_EQ(ApEvents("unprotected robust frame dropped"), 0u);
        EXPECT_EQ(ApEvents("protected management frame refused"), 0u);
        EXPECT_TRUE(StillConnected());
        EXPECT_TRUE(DataGetsThrough(static_cast<uint8_t>(c.reason)));
    }
}

// A broadcast spectrum-management channel switch moves the station only when the access point's integrity
// group key signs it: in the clear, with a zero MIC, under another key or replayed, the port stays on its
// channel (the chip too) and data keeps flowing; the access point's own signed one is taken.
TEST_F(PmfLink, AGroupChannelSwitchIsTakenOnlyWhenTheIntegrityGroupKeySignsIt) {
    Connect();
    const kxpeer::Mac bssid = ap_->Config().bssid;
    const Bytes igtk = ap_->Igtk();
    ASSERT_EQ(igtk.size(), 16u);
    const uint16_t keyId = ap_->IgtkKeyId();
    constexpr uint8_t kTo = 11;
    Bytes zeroMic = kxtest::WithMme(kxtest::GroupChannelSwitch(bssid, forgedSeq_++, kTo), keyId, 1, igtk);
    std::fill(zeroMic.end() - 8, zeroMic.end(), 0);
    const struct {
        const char* what;
        Bytes frame;
    } refused[] = {
        {"in the clear", kxtest::GroupChannelSwitch(bssid, forgedSeq_++, kTo)},
        {"a zero MIC", zeroMic},
        {"under another key",
         kxtest::WithMme(kxtest::GroupChannelSwitch(bssid, forgedSeq_++, kTo), keyId, 2, Bytes(16, 0x5A))},
        {"the integrity key's first packet number (a replay of the key's start)",
         kxtest::WithMme(kxtest::GroupChannelSwitch(bssid, forgedSeq_++, kTo), keyId, 0, igtk)},
    };
    uint8_t mark = 0x40;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        air_->Transmit(forger_, c.frame.data(), c.frame.size(), 2);
        host_.Run(kxsim::Ms(200));
        EXPECT_EQ(pPort->Channel, 6);
        EXPECT_EQ(host_.Firmware()->State().controlChannel, 6);
        EXPECT_TRUE(StillConnected());
        EXPECT_TRUE(DataGetsThrough(mark++));
    }
    // The access point signs its own: the station follows it to the new channel.
    ASSERT_TRUE(ap_->Inject(kxtest::WithMme(kxtest::GroupChannelSwitch(bssid, forgedSeq_++, kTo), keyId, 5, igtk)));
    host_.Run(kxsim::Ms(200));
    EXPECT_EQ(pPort->Channel, kTo);
}

// A broadcast deauthentication whose MIC fails is traced as failed, and the trace at the verbose level
// holds neither the MIC the station computed (the one the integrity group key gives) nor the one received:
// a forger that read it could resend the frame with it and end every protected station's link.
TEST_F(PmfLink, AFailedBroadcastIntegrityCheckTracesNoMic) {
    ASSERT_EQ(kxsim::TraceKeepLevel(), 5u);
    Connect();
    const kxpeer::Mac bssid = ap_->Config().bssid;
    const Bytes good =
        kxtest::BipLeaveFrame(kxtest::kSubtypeDeauth, bssid, forgedSeq_, 7, ap_->IgtkKeyId(), 9, ap_->Igtk());
    const Bytes computed(good.end() - 8, good.end());
    Bytes forged = good;
    const Bytes received = {0x5A, 0xC3, 0x11, 0x7E, 0x42, 0x99, 0x0D, 0xE8};
    std::copy(received.begin(), received.end(), forged.end() - 8);
    air_->Transmit(forger_, forged.data(), forged.size(), 2);
    host_.Run(kxsim::Ms(200));
    EXPECT_TRUE(kxsim::TraceContains("MIC mismatch")) << "the failure is traced";
    EXPECT_TRUE(StillConnected());
    std::vector<kxtest::SecretFinding> found = kxtest::FindSecretInTraces("computed MIC", computed, 4);
    for (const auto& f : kxtest::FindSecretInTraces("received MIC", received, 4)) found.push_back(f);
    for (const auto& f : found) ADD_FAILURE() << f.what << " in the trace: " << f.text;
}

// Unicast robust action frames in the clear from the access point's address: an SA Query request gets no
// answer and a spectrum-management channel switch leaves the port where it is; the link carries on. (The
// access point's protected SA Query is answered: below.)
TEST_F(PmfLink, UnprotectedUnicastRobustActionFramesAreDropped) {
    Connect();
    const kxpeer::Mac bssid = ap_->Config().bssid;
    auto action = [&](std::initializer_list<uint8_t> body) {
        Bytes f(24, 0);
        f[0] = static_cast<uint8_t>(kxtest::kSubtypeAction << 4);
        std::memcpy(&f[4], self_.data(), 6);
        std::memcpy(&f[10], bssid.data(), 6);
        std::memcpy(&f[16], bssid.data(), 6);
        f[22] = static_cast<uint8_t>(forgedSeq_ << 4);
        f[23] = static_cast<uint8_t>(forgedSeq_++ >> 4);
        f.insert(f.end(), body);
        return f;
    };
    const struct {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"SA Query request", action({kSaQuery, 0, 0x34, 0x12})},
        {"spectrum-management channel switch", action({0, 4, 37, 3, 1, 11, 0})},
    };
    uint8_t mark = 0x60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        heard_.clear();
        air_->Transmit(forger_, c.frame.data(), c.frame.size(), 2);
        host_.Run(kxsim::Ms(200));
        EXPECT_TRUE(FromStation(kxtest::kSubtypeAction).empty()) << "the station answered";
        EXPECT_EQ(pPort->Channel, 6);
        EXPECT_TRUE(StillConnected());
        EXPECT_TRUE(DataGetsThrough(mark++));
    }
}

// After a link under 802.11w the operating system joins a WPA network with AES and no RSN element: nothing
// of the first network's protection carries over. That network's own deauthentication, in the clear as it
// sends it, ends the link and the operating system is told.
TEST_F(PmfLink, ALaterJoinWithoutRsnCarriesNoProtectionOver) {
    Connect();
    kxpeer::ApConfig c;
    c.ssid = "kx-wpa-aes";
    c.channel = 6;
    c.bssid = ap_->Config().bssid;
    c.bssid[5] ^= 0x20;
    c.security = kxpeer::SecurityConfig::WpaPsk("kx-wpa-passphrase");
    c.security.ccmp = true;
    c.security.tkip = false;
    kxpeer::AccessPoint other(*air_, c);
    kxhost::OsConnectProfile p;
    p.ssid = c.ssid;
    p.security = "wpa-psk";
    p.wpaCcmp = true;
    p.passphrase = "kx-wpa-passphrase";
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    auto events = [&] {
        std::string e;
        for (const std::string& x : other.Events()) e += "\n  " + x;
        return e;
    };
    ASSERT_FALSE(o.refused) << std::hex << o.requests.back().oid;
    ASSERT_TRUE(o.connected) << events();
    ASSERT_TRUE(o.keysSet) << events();
    host_.Run(kxsim::Ms(100));
    const kxpeer::ApStationInfo* sta = other.Station(self_);
    ASSERT_NE(sta, nullptr);
    ASSERT_TRUE(sta->authorized);
    const size_t from = os_->Indications().size();
    other.Deauthenticate(self_, 3);
    host_.Run(kxsim::Ms(200));
    bool told = false;
    const auto all = os_->Indications();
    for (size_t i = from; i < all.size(); ++i) told |= all[i].code == NDIS_STATUS_DOT11_DISASSOCIATION;
    EXPECT_TRUE(told) << "the network's deauthentication was dropped";
    EXPECT_EQ(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON, 0u);
}

// Robust management frames keep a replay counter of their own under the pairwise key: after data frames
// with high packet numbers (QoS and not), an SA Query request under a lower one is still new and answered;
// the same request again is a replay and is not.
TEST_F(PmfLink, ManagementFramesKeepAReplayCounterApartFromData) {
    Connect();
    const kxpeer::Mac bssid = ap_->Config().bssid;
    const Bytes* tk = ap_->PairwiseKey(self_);
    ASSERT_NE(tk, nullptr);
    auto header = [&](uint8_t fc0, uint8_t fc1, bool qos) {
        Bytes h(24, 0);
        h[0] = fc0;
        h[1] = fc1;
        std::memcpy(&h[4], self_.data(), 6);
        std::memcpy(&h[10], bssid.data(), 6);
        std::memcpy(&h[16], bssid.data(), 6);
        h[22] = static_cast<uint8_t>(forgedSeq_ << 4);
        h[23] = static_cast<uint8_t>(forgedSeq_++ >> 4);
        if (qos) h.insert(h.end(), {0, 0});
        return h;
    };
    const Bytes msdu = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5, 0x51, 0x52};
    for (const auto& [qos, pn] : {std::pair{true, uint64_t{1000}}, std::pair{false, uint64_t{1001}}}) {
        SCOPED_TRACE(qos ? "QoS data" : "data");
        const size_t before = os_->ReceiveIndications().size();
        const Bytes f = kxpeer::CcmpEncrypt(*tk, header(qos ? 0x88 : 0x08, 0x02, qos), msdu, pn, 0);
        air_->Transmit(forger_, f.data(), f.size(), 2);
        host_.Run(kxsim::Ms(50));
        ASSERT_GT(os_->ReceiveIndications().size(), before) << "the access point's protected data was not taken";
    }
    const Bytes request =
        kxpeer::CcmpEncrypt(*tk, header(kxtest::kSubtypeAction << 4, 0, false), Bytes{kSaQuery, 0, 0x78, 0x56}, 500, 0);
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "the request" : "the request replayed");
        heard_.clear();
        air_->Transmit(forger_, request.data(), request.size(), 2);
        host_.Run(kxsim::Ms(200));
        EXPECT_EQ(FromStation(kxtest::kSubtypeAction).size(), answered ? 1u : 0u);
    }
    EXPECT_TRUE(StillConnected());
}

// The access point's own SA Query: the station answers under the pairwise key, and the access point takes
// the answer (it drops the station when none that opens comes within its time-out).
TEST_F(PmfLink, TheAccessPointsSaQueryIsAnsweredUnderProtection) {
    Connect();
    ap_->StartSaQuery(self_);
    host_.Run(kxsim::Ms(500));
    const std::vector<Bytes> actions = FromStation(13);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_TRUE(actions[0][1] & kFcProtected);
    EXPECT_EQ(ApEvents("sa query response"), 1u);
    EXPECT_EQ(ApEvents("sa query timed out"), 0u);
    EXPECT_TRUE(StillConnected());
}

TEST_F(PmfLink, TheOperatingSystemsDisconnectIsAProtectedDisassociationTheAccessPointTakes) {
    Connect();
    const kxhost::OidResult r = os_->Set(kOidDisconnect, Bytes{0, 0, 0, 0});
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    const std::vector<Bytes> d = FromStation(10);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(d[0][1] & kFcProtected);
    EXPECT_EQ(ApEvents("unprotected robust frame dropped"), 0u);
    EXPECT_EQ(ApEvents("disassoc from station"), 1u);
    const kxpeer::ApStationInfo* sta = ap_->Station(self_);
    EXPECT_TRUE(sta == nullptr || !sta->associated) << "the access point keeps a stale association";
}

TEST_F(PmfLink, TheUtilitysDeauthenticationTestActionIsProtectedAndTaken) {
    Connect();
    // PMF_CONTROL: MFPC, MFPR, ForceSha256, SendDisassoc, SendDeauth, ..., RunTests.
    Bytes control(12, 0);
    control[0] = 1;
    control[4] = 1;
    control[11] = 1;
    EXPECT_EQ(os_->Set(kOidSetMfpControl, control).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(50));
    const std::vector<Bytes> d = FromStation(12);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(d[0][1] & kFcProtected);
    EXPECT_EQ(ApEvents("unprotected robust frame dropped"), 0u);
    EXPECT_EQ(ApEvents("deauth from station, reason 3"), 1u);
    EXPECT_EQ(ap_->Station(self_), nullptr);
}

// The utility's deauthentication test action with its test switches (PMF_CONTROL byte 8 BogusFrame, byte 9
// Unprotected), sent through the vendor request on the OID path. Without a switch the deauthentication goes
// out protected, tshark opens it with the network's passphrase and the access point takes it. Unprotected: it
// goes out in the clear and the 802.11w access point drops it. Bogus: it goes out protected under a key one
// off, so neither tshark nor the access point can open it. Either way the station is kept, and both switches
// read back 0 afterwards.
struct LeaveTestCase {
    const char* name;
    uint8_t bogus, unprotected;
    bool onAirProtected, opened;
};

class PmfTestSwitches : public PmfLink, public ::testing::WithParamInterface<LeaveTestCase> {
  protected:
    void SetUp() override {
        PmfLink::SetUp();
        pcap_ = ::testing::TempDir() + "pmf_test_switch_" + GetParam().name + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
    }
    std::string pcap_;
};

TEST_P(PmfTestSwitches, TheDeauthenticationTestActionHonoursTheSwitches) {
    const LeaveTestCase& c = GetParam();
    Connect();
    Bytes control(12, 0);
    control[0] = 1;  // MFPC
    control[4] = 1;  // SendDeauth
    control[8] = c.bogus;
    control[9] = c.unprotected;
    control[11] = 1;  // RunTests
    EXPECT_EQ(os_->Set(kOidSetMfpControl, control).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(50));
    air_->ClosePcap();

    const std::vector<Bytes> d = FromStation(12);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ((d[0][1] & kFcProtected) != 0, c.onAirProtected);
    EXPECT_EQ(d[0][1] & ~(kFcProtected | kFcRetry), 0) << "no flag but Protected (and Retry) is set";
    EXPECT_EQ(d[0].size(), c.onAirProtected ? 24u + 8 + 2 + 8 : 24u + 2) << "the CCMP header and MIC, or none";
    EXPECT_EQ(ApEvents("unprotected robust frame dropped"), c.onAirProtected ? 0u : 1u);
    EXPECT_EQ(ApEvents("protected management frame refused"), c.onAirProtected && !c.opened ? 1u : 0u);
    EXPECT_EQ(ApEvents("deauth from station, reason 3"), c.opened ? 1u : 0u);
    if (c.opened) {
        EXPECT_EQ(ap_->Station(self_), nullptr);
    } else {
        EXPECT_TRUE(StillConnected()) << "the access point dropped the station";
        EXPECT_TRUE(DataGetsThrough(0x5A));
    }
    const kxhost::OidResult q = os_->Query(kOidQueryMfpControl, 12);
    ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
    ASSERT_GE(q.buffer.size(), 12u);
    EXPECT_EQ(q.buffer[8], 0) << "BogusFrame is cleared after the test action";
    EXPECT_EQ(q.buffer[9], 0) << "Unprotected is cleared after the test action";

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // tshark, with the passphrase, reads the reason code only of a deauthentication it could open.
    const std::string text = kxtest::RunCommand(
        "tshark -n -r " + pcap_ +
        " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"kx-mfp-passphrase:kx-mfp\"'"
        " -Y 'wlan.fc.type_subtype == 0x000c && wlan.ta == " +
        kxtest::AirAddress(self_.data()) +
        "' -T fields -E separator=/t -e wlan.fc.protected -e wlan.fixed.reason_code 2>/dev/null");
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << text;
    const std::string protectedBit = lines[0].substr(0, lines[0].find('\t'));
    const std::string reason = lines[0].substr(lines[0].find('\t') + 1);
    EXPECT_TRUE(protectedBit == (c.onAirProtected ? "1" : "0") || protectedBit == (c.onAirProtected ? "True" : "False"))
        << protectedBit;
    EXPECT_EQ(reason, c.opened || !c.onAirProtected ? "0x0003" : "") << "reason code readable by tshark";
}

INSTANTIATE_TEST_SUITE_P(Switches, PmfTestSwitches,
                         ::testing::Values(LeaveTestCase{"none", 0, 0, true, true},
                                           LeaveTestCase{"unprotected", 0, 1, false, false},
                                           LeaveTestCase{"bogus", 1, 0, true, false}),
                         [](const ::testing::TestParamInfo<LeaveTestCase>& i) { return std::string(i.param.name); });

// The adapter capable of 802.11w (MFPC = 1) on an access point without it: nothing is protected, and the
// access point takes the station's plain disassociation.
class PmfCapableOnAPlainLink : public PmfLink {
  protected:
    PmfCapableOnAPlainLink() : PmfLink(MfpAp(false)) {}
};

TEST_F(PmfCapableOnAPlainLink, NothingIsProtectedAndThePlainDisassociationIsTaken) {
    Connect();
    EXPECT_EQ(os_->Set(kOidDisconnect, Bytes{0, 0, 0, 0}).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(50));
    const std::vector<Bytes> d = FromStation(10);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_FALSE(d[0][1] & kFcProtected);
    EXPECT_EQ(ApEvents("disassoc from station"), 1u);
}

}  // namespace test_pmf_link_air

namespace test_pmf_link_air {

// A flood of forged unprotected deauthentications and disassociations (reasons 6 and 7, one every 20 ms for
// a second) while the access point answers the station's SA Queries: the link stays, data keeps flowing, and
// the station's SA Query requests stay within one query's retries at a time, not one per forged frame.
TEST_F(PmfLink, AFloodOfForgedLeaveMessagesStartsNoQueryStormAndTheLinkStays) {
    Connect();
    heard_.clear();
    constexpr int kForged = 50;
    for (int i = 0; i < kForged; ++i) {
        Forge(i % 2 == 0 ? kxtest::kSubtypeDeauth : kxtest::kSubtypeDisassoc, i % 2 == 0 ? 7 : 6);
        host_.Run(kxsim::Ms(20));
    }
    host_.Run(kxsim::Ms(1500));
    const size_t queries = FromStation(kxtest::kSubtypeAction).size();
    EXPECT_GT(queries, 0u) << "no SA Query at all";
    EXPECT_LT(queries, static_cast<size_t>(kForged) / 2) << "an SA Query for every forged frame";
    EXPECT_TRUE(StillConnected());
    EXPECT_TRUE(DataGetsThrough(0x77));
}

// Broadcast leave messages the integrity group key signs, with a packet number at or below one it already
// took (from a signed channel switch to the link's own channel), are replays: the link stays. The next
// packet number is taken: the link ends and the operating system is told.
TEST_F(PmfLink, ASignedBroadcastLeaveMessageWithAnOldPacketNumberIsAReplay) {
    Connect();
    const kxpeer::Mac bssid = ap_->Config().bssid;
    const Bytes igtk = ap_->Igtk();
    const uint16_t keyId = ap_->IgtkKeyId();
    const Bytes stay = kxtest::WithMme(kxtest::GroupChannelSwitch(bssid, forgedSeq_++, 6), keyId, 100, igtk);
    air_->Transmit(forger_, stay.data(), stay.size(), 2);
    host_.Run(kxsim::Ms(200));
    ASSERT_TRUE(StillConnected());
    for (const auto& [subtype, ipn] :
         {std::pair{kxtest::kSubtypeDeauth, uint64_t{100}}, std::pair{kxtest::kSubtypeDisassoc, uint64_t{99}},
          std::pair{kxtest::kSubtypeDeauth, uint64_t{1}}}) {
        SCOPED_TRACE(ipn);
        const Bytes f = kxtest::BipLeaveFrame(subtype, bssid, forgedSeq_++, 3, keyId, ipn, igtk);
        air_->Transmit(forger_, f.data(), f.size(), 2);
        host_.Run(kxsim::Ms(200));
        EXPECT_TRUE(StillConnected());
        EXPECT_TRUE(DataGetsThrough(static_cast<uint8_t>(ipn)));
    }
    const size_t from = os_->Indications().size();
    const Bytes next = kxtest::BipLeaveFrame(kxtest::kSubtypeDeauth, bssid, forgedSeq_++, 3, keyId, 101, igtk);
    air_->Transmit(forger_, next.data(), next.size(), 2);
    host_.Run(kxsim::Ms(300));
    bool told = false;
    const auto all = os_->Indications();
    for (size_t i = from; i < all.size(); ++i) told |= all[i].code == NDIS_STATUS_DOT11_DISASSOCIATION;
    EXPECT_TRUE(told);
    EXPECT_EQ(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON, 0u);
}

}  // namespace test_pmf_link_air
