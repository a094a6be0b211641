// Direct links (DLS) between two adapters of the driver, each with its own emulated chip, associated with
// one simulated access point that relays DLS action frames between its stations. Station A asks for a link
// to station B (the request the utility's direct-link set request hands to the connection-control
// machine); B answers through the access point. Effects read: what the access point relayed or received
// (its own records, written from IEEE 802.11 with OpenSSL), the frames on the medium as tshark dissects
// them, the frames each operating system was indicated, and the entries of each adapter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/datapath/tx_cfg.h"
#include "driver/frame/port.h"
#include "driver/linkext/dls.h"
#include "driver/linkext/tdls_link.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/cntl.h"
#include "host/native_wifi_os.h"
#include "host/os_adhoc.h"
#include "host/os_connect.h"
#include "host/registry_file.h"
#include "host/scenario_utility.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "sim/peers/eapol_key.h"
#include "sim/peers/peer_crypto.h"
#include "tests/host/adapter_pair.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_fixture.h"
#include "tests/support/tshark_oracle.h"
#include "tests/support/tshark_rows.h"

namespace test_dls_pair {

using kxhost::Bytes;
using kxhost::MacAddress;

constexpr const char* kSsid = "kx-dls";
constexpr const char* kPassphrase = "kx-dls-passphrase";
constexpr unsigned kChannel = 6;
constexpr MacAddress kAddressA = {0x02, 0x4B, 0x58, 0xD1, 0x50, 0x0A};
constexpr MacAddress kAddressB = {0x02, 0x4B, 0x58, 0xD1, 0x50, 0x0B};
const kxpeer::Mac kBssid = {0x02, 0x4B, 0x58, 0xD1, 0x5A, 0x01};
constexpr uint16_t kEtherTypeTest = 0x88B5;

std::string ColonAddress(const MacAddress& m) { return kxpeer::MacText(m); }

struct PairConfig {
    bool secured = false;
    unsigned directModeB = 0;
};

class DlsPair : public ::testing::Test {
  protected:
    void Start(const PairConfig& c) {
        config_ = c;
        pcap_ = ::testing::TempDir() + "dls_pair_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        air_ = std::make_unique<kxsim::Medium>(23);
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        kxpeer::ApConfig ap;
        ap.ssid = kSsid;
        ap.bssid = kBssid;
        ap.channel = kChannel;
        if (c.secured) ap.security = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
        ap_ = std::make_unique<kxpeer::AccessPoint>(*air_, ap);
        a_.SetRegistry(Key(kAddressA, 0));
        ASSERT_TRUE(a_.AttachAir(air_.get()).has_value());
        ASSERT_EQ(a_.Start(), NDIS_STATUS_SUCCESS);
        b_ = kxtest::StartSecondAdapter(a_, Key(kAddressB, c.directModeB), *air_);
        ASSERT_NE(b_, nullptr);
        osA_ = std::make_unique<kxhost::NativeWifiOs>(a_);
        osB_ = std::make_unique<kxhost::NativeWifiOs>(*b_);
        adA_ = a_.Adapter();
        adB_ = static_cast<PADAPTER>(b_->AdapterContext());
        portA_ = adA_->PortList[0];
        portB_ = adB_->PortList[0];
        outcomeA_ = Connect(a_, *osA_);
        outcomeB_ = Connect(*b_, *osB_);
        ASSERT_TRUE(outcomeA_.connected);
        ASSERT_TRUE(outcomeB_.connected);
        for (PPORT p : {portA_, portB_}) ASSERT_NE(p->OpStatusFlags & fOP_STATUS_INFRA_ON, 0u);
    }
    void TearDown() override {
        if (osA_) osA_->ReturnHeldNow();
        if (osB_) osB_->ReturnHeldNow();
        outcomeA_.supplicant.reset();
        outcomeB_.supplicant.reset();
        osA_.reset();
        osB_.reset();
        if (b_) {
            b_->HaltAdapter();
            const kxhost::HaltReport r = b_->Report();
            EXPECT_EQ(r.driverAllocs, r.driverFrees);
            b_->DetachAir();
            b_.reset();
        }
        if (air_) {
            const kxhost::HaltReport r = a_.Stop();
            EXPECT_EQ(r.driverAllocs, r.driverFrees);
            a_.DetachAir();
            ap_.reset();
            air_->ClosePcap();
            air_.reset();
        }
        if (std::getenv("KX_KEEP_PCAP") == nullptr) unlink(pcap_.c_str());
        EXPECT_TRUE(kxsim::Bugs().empty());
    }
    static kxhost::RegistryFile Key(const MacAddress& m, unsigned directMode) {
        std::string hex = ColonAddress(m);
        hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
        return kxhost::ParseRegistryText("NetworkAddress = " + hex + "\nWMMCapable = 1\nDLSCapable = 1\nDirectMode = " +
                                         std::to_string(directMode) + "\n");
    }
    kxhost::OsConnectOutcome Connect(kxhost::Host& host, kxhost::NativeWifiOs& os) {
        kxhost::OsConnectProfile p;
        p.ssid = kSsid;
        if (config_.secured) {
            p.security = "wpa2-psk";
            p.passphrase = kPassphrase;
        }
        return kxhost::OsConnect(host, os, p, kxsim::Sec(12));
    }
    // A's request for a link to B, as the utility's direct-link set request hands it to the connection
    // control machine.
    void RequestLink(USHORT timeout) {
        RT_802_11_DLS r{};
        r.TimeOut = timeout;
        std::memcpy(r.MacAddr, kAddressB.data(), 6);
        r.Valid = 1;
        ASSERT_TRUE(MlmeEnqueue(adA_, portA_, MLME_MACHINE_CNTL, CNTL_ZEV_OID_N6_SET_DLS_PARAM, sizeof(r), &r));
    }
    std::string ApEvents() const {
        std::string s = "A entry0 valid " + std::to_string(adA_->DLSEntry[0].Valid) + " status " +
                        std::to_string(adA_->DLSEntry[0].Status) + " count " +
                        std::to_string(adA_->DLSEntry[0].CountDownTimer) + " cap " +
                        std::to_string(portA_->DLSCapable) + " wmm " + std::to_string(portA_->CommonCfg.bWmmCapable) +
                        "\n";
        for (const std::string& e : ap_->Events()) s += e + "\n";
        return s;
    }
    // The DLS frames the access point took, of one kind.
    std::vector<kxpeer::DlsRelay> Taken(uint8_t action) const {
        std::vector<kxpeer::DlsRelay> v;
        for (const auto& r : ap_->DlsFrames())
            if (r.action == action) v.push_back(r);
        return v;
    }
    const DLS_ENTRY* EntryOf(PADAPTER pAd, const MacAddress& peer) const {
        for (const DLS_ENTRY& e : pAd->DLSEntry)
            if (e.Valid && std::memcmp(e.MacAddr, peer.data(), 6) == 0) return &e;
        return nullptr;
    }
    bool Established(PADAPTER pAd, const MacAddress& peer) const {
        const DLS_ENTRY* e = EntryOf(pAd, peer);
        return e != nullptr && e->Status == DLS_FINISH;
    }
    // tshark's fields of every frame of the capture.
    std::vector<std::vector<std::string>> Dissect(const std::string& fields, const std::string& extra = "") {
        const std::string out = kxtest::RunCommand("tshark -n -r " + pcap_ + " " + extra +
                                                   " -T fields -E separator=/t " + fields + " 2>/dev/null");
        return kxtest::FieldRows(out, 0);
    }

    PairConfig config_;
    std::string pcap_;
    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxpeer::AccessPoint> ap_;
    kxtest::DriverHost a_{9, &DriverEntry};
    std::unique_ptr<kxhost::Host> b_;
    std::unique_ptr<kxhost::NativeWifiOs> osA_, osB_;
    kxhost::OsConnectOutcome outcomeA_, outcomeB_;
    PADAPTER adA_ = nullptr;
    PADAPTER adB_ = nullptr;
    PPORT portA_ = nullptr;
    PPORT portB_ = nullptr;
};

TEST_F(DlsPair, AnOpenLinkIsSetUpThroughTheAccessPointAndCarriesDataDirectly) {
    Start({});
    RequestLink(0);
    ASSERT_TRUE(
        a_.RunUntil([&] { return Established(adA_, kAddressB) && Established(adB_, kAddressA); }, kxsim::Sec(3)))
        << ApEvents();
    // The access point relayed A's request to B and B's answer (status 0) to A.
    const auto requests = Taken(ACTION_DLS_REQUEST), responses = Taken(ACTION_DLS_RESPONSE);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].from, kAddressA);
    EXPECT_EQ(requests[0].to, kAddressB);
    EXPECT_TRUE(requests[0].relayed);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].from, kAddressB);
    EXPECT_EQ(responses[0].to, kAddressA);
    EXPECT_EQ(responses[0].code, DLS_STATUS_SUCCESS);
    EXPECT_TRUE(responses[0].relayed);
    // Each side holds the other as a peer of its own, beside its access point.
    EXPECT_NE(MacTableLookup(adA_, portA_, kAddressB.data()), nullptr);
    EXPECT_NE(MacTableLookup(adB_, portB_, kAddressA.data()), nullptr);
    EXPECT_NE(MacTableLookup(adA_, portA_, kBssid.data()), nullptr) << "the access point's entry stays";

    // Data from A's stack to B, handed down to the access point as ever: it goes straight to B.
    osA_->StartReturning(kxsim::Ms(1));
    osB_->StartReturning(kxsim::Ms(1));
    const std::string text = "from A to B over the direct link";
    const Bytes payload(text.begin(), text.end());
    osA_->Send({kxhost::ToDsDataFrame(kBssid, kAddressA, kAddressB, kEtherTypeTest, payload)});
    auto receivedByB = [&] {
        for (const auto& ind : osB_->ReceiveIndications())
            for (const Bytes& f : ind.frames)
                // Handed up as the access point would have relayed it: From-DS, Address 3 the source.
                if (auto v = kxhost::ReadDataFrame(f);
                    v && v->dsBits == 2 && v->bssid == kAddressA && v->to == kAddressB && v->payload == payload)
                    return true;
        return false;
    };
    EXPECT_TRUE(a_.RunUntil(receivedByB, kxsim::Sec(2)));
    for (const auto& m : ap_->DsSink()) EXPECT_NE(m.sa, kAddressA) << "nothing of A went through the AP";
    osA_->StopReturning();
    osB_->StopReturning();

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    size_t direct = 0, viaAp = 0;
    for (const auto& c : Dissect("-e wlan.ra -e wlan.ta -e wlan.fc.ds -e data.data", "-Y \"wlan.fc.type == 2\"")) {
        if (c.size() < 4 || c[3].empty()) continue;
        if (c[0] == ColonAddress(kAddressB) && c[1] == ColonAddress(kAddressA) && c[2] == "0x00") ++direct;
        if (c[0] == ColonAddress(kBssid) && c[1] == ColonAddress(kAddressA)) ++viaAp;
    }
    EXPECT_GE(direct, 1u) << "Address 1 = B, Address 2 = A, no DS bits";
    EXPECT_EQ(viaAp, 0u);
    // The request and response as tshark reads them: category 2, through the access point.
    const auto dls = Dissect("-e wlan.ra -e wlan.ta -e wlan.fixed.action_code -e wlan.fixed.status_code",
                             "-Y \"wlan.fixed.category_code == 2\"");
    ASSERT_GE(dls.size(), 4u) << "request and response, each to and from the access point";
}

// B's entries for links peers asked for (1 to 3), taken by other peers from `first` on.
void TakeEntriesFrom(PADAPTER pAd, ULONG first) {
    for (ULONG i = first; i < MAX_NUM_OF_DLS_LINK; ++i) {
        DLS_ENTRY& e = pAd->DLSEntry[i];
        e.Valid = 1;
        e.Status = DLS_FINISH;
        const UCHAR other[6] = {0x02, 0x4B, 0x58, 0xEE, 0x00, static_cast<UCHAR>(i)};
        std::memcpy(e.MacAddr, other, 6);
    }
}

TEST_F(DlsPair, AFullTableIsAnsweredWithStatus32) {
    Start({});
    TakeEntriesFrom(adB_, 1);  // all three
    RequestLink(0);
    ASSERT_TRUE(a_.RunUntil([&] { return !Taken(ACTION_DLS_RESPONSE).empty(); }, kxsim::Sec(3)));
    EXPECT_EQ(Taken(ACTION_DLS_RESPONSE)[0].code, DLS_STATUS_TABLE_FULL);
    a_.Run(kxsim::Ms(200));
    EXPECT_EQ(EntryOf(adA_, kAddressB), nullptr) << "A gives its request up";
    EXPECT_EQ(EntryOf(adB_, kAddressA), nullptr);
    EXPECT_EQ(MacTableLookup(adA_, portA_, kAddressB.data()), nullptr);
}

TEST_F(DlsPair, TheLastFreeEntryOfTheTableTakesTheLink) {
    Start({});
    TakeEntriesFrom(adB_, 2);  // entry 1 left
    RequestLink(0);
    ASSERT_TRUE(
        a_.RunUntil([&] { return Established(adA_, kAddressB) && Established(adB_, kAddressA); }, kxsim::Sec(3)))
        << ApEvents();
    ASSERT_EQ(Taken(ACTION_DLS_RESPONSE).size(), 1u);
    EXPECT_EQ(Taken(ACTION_DLS_RESPONSE)[0].code, DLS_STATUS_SUCCESS);
    EXPECT_EQ(EntryOf(adB_, kAddressA), &adB_->DLSEntry[1]);
}

TEST_F(DlsPair, AStationInTdlsModeDeclinesWith37) {
    Start({false, 1});
    RequestLink(0);
    ASSERT_TRUE(a_.RunUntil([&] { return !Taken(ACTION_DLS_RESPONSE).empty(); }, kxsim::Sec(3)));
    EXPECT_EQ(Taken(ACTION_DLS_RESPONSE)[0].code, DLS_STATUS_DECLINED);
    a_.Run(kxsim::Ms(200));
    EXPECT_EQ(EntryOf(adA_, kAddressB), nullptr);
    EXPECT_EQ(EntryOf(adB_, kAddressA), nullptr);
}

TEST_F(DlsPair, ALinkOfTenSecondsEndsWithReason39AfterElevenChecks) {
    Start({});
    RequestLink(10);
    ASSERT_TRUE(
        a_.RunUntil([&] { return Established(adA_, kAddressB) && Established(adB_, kAddressA); }, kxsim::Sec(3)));
    // Ten one-second checks count down; the link is still up.
    a_.Run(kxsim::Ms(9500));
    EXPECT_TRUE(Established(adA_, kAddressB));
    EXPECT_TRUE(Taken(ACTION_DLS_TEARDOWN).empty());
    // The eleventh ends it: the side whose check comes first tells the other through the access point,
    // reason 39, and the other lets its end go with it.
    ASSERT_TRUE(a_.RunUntil([&] { return !Taken(ACTION_DLS_TEARDOWN).empty(); }, kxsim::Sec(3))) << ApEvents();
    a_.Run(kxsim::Ms(200));
    for (const auto& t : Taken(ACTION_DLS_TEARDOWN)) EXPECT_EQ(t.code, DLS_REASON_TIMEOUT);
    EXPECT_EQ(EntryOf(adA_, kAddressB), nullptr);
    EXPECT_EQ(EntryOf(adB_, kAddressA), nullptr);
    EXPECT_EQ(MacTableLookup(adA_, portA_, kAddressB.data()), nullptr);
    EXPECT_EQ(MacTableLookup(adB_, portB_, kAddressA.data()), nullptr);
}

// The key of the STAKey request's MIC as anyone who knows the driver's fixed material derives it for the
// access point and the adapter (OpenSSL, through the simulated peers' code).
kxpeer::Bytes StaKeyKck(const kxpeer::Mac& bssid, const MacAddress& station) {
    const std::string text = "direct link STAKey request: key.";
    const kxpeer::Bytes material(text.begin(), text.end());
    return kxpeer::DerivePtk(material, bssid, kxpeer::Mac(station), material, material, false).kck;
}

TEST_F(DlsPair, ASecuredLinkSendsTheStaKeyRequestAndWaitsForTheHandshake) {
    Start({true, 0});
    // The operating system ran both key handshakes; the utility asks A for a link to B through the OID path.
    const kxhost::OidResult asked = osA_->Set(kxhost::kZevOidSetDlsParam, kxhost::DlsParamRecord(kAddressB, 0));
    ASSERT_EQ(asked.status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(a_.RunUntil([&] { return !ap_->StaKeyRequests().empty(); }, kxsim::Sec(3))) << ApEvents();
    const kxpeer::StaKeyRequest& r = ap_->StaKeyRequests()[0];
    EXPECT_EQ(r.from, kAddressA);
    EXPECT_EQ(r.peer, kAddressB);
    EXPECT_EQ(r.descriptor, 2);
    EXPECT_EQ(r.info, 0x0B02) << "MIC, Secure, Request, descriptor version 2";
    // The MIC verifies under the fixed material's key for this access point and A, not under the KCK of
    // A's handshake, which the access point checks it against: it sends no STAKey.
    EXPECT_TRUE(kxpeer::EapolKeyMicValid(r.eapol, StaKeyKck(kBssid, kAddressA)));
    EXPECT_FALSE(kxpeer::EapolKeyMicValid(r.eapol, StaKeyKck(kBssid, kAddressB)));
    EXPECT_FALSE(r.micValid);
    a_.Run(kxsim::Ms(1500));
    EXPECT_TRUE(ap_->StaKeysSent().empty());
    EXPECT_TRUE(Taken(ACTION_DLS_TEARDOWN).empty()) << "no teardown: the link waits";
    EXPECT_EQ(ap_->StaKeyRequests().size(), 1u) << "one request";
    EXPECT_EQ(adA_->pTxCfg->XcuIdelQueue.Number, NUM_OF_XCU) << "its transmit unit came back once";
    // Both ends wait for the key handshake and neither sends to the other directly.
    const DLS_ENTRY* a = EntryOf(adA_, kAddressB);
    const DLS_ENTRY* b = EntryOf(adB_, kAddressA);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->Status, DLS_WAIT_KEY);
    EXPECT_EQ(b->Status, DLS_WAIT_KEY);
    osA_->StartReturning(kxsim::Ms(1));
    osB_->StartReturning(kxsim::Ms(1));
    const Bytes payload(40, 0x5A);
    osA_->Send({kxhost::ToDsDataFrame(kBssid, kAddressA, kAddressB, kEtherTypeTest, payload)});
    auto relayedToB = [&] {
        for (const auto& ind : osB_->ReceiveIndications())
            for (const Bytes& f : ind.frames)
                if (auto v = kxhost::ReadDataFrame(f); v && v->to == kAddressB && v->payload == payload) return true;
        return false;
    };
    ASSERT_TRUE(a_.RunUntil(relayedToB, kxsim::Sec(2)));
    osA_->StopReturning();
    osB_->StopReturning();

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    // On the air the request travels inside A's protected link; decrypted with the passphrase, tshark
    // reads it as an EAPOL-Key request naming B.
    const std::string keys = "-o wlan.enable_decryption:TRUE -o \"uat:80211_keys:\\\"wpa-pwd\\\",\\\"" +
                             std::string(kPassphrase) + ":" + kSsid + "\\\"\"";
    const auto rows = Dissect(
        "-e wlan.ta -e eapol.type -e wlan_rsna_eapol.keydes.key_info -e wlan.fc.protected "
        "-e wlan_rsna_eapol.keydes.data -e wlan_rsna_eapol.keydes.mic",
        keys + " -Y \"eapol && wlan.ta == " + ColonAddress(kAddressA) + "\"");
    size_t found = 0;
    for (const auto& c : rows) {
        if (c.size() < 6 || c[2] != "0x0b02") continue;
        ++found;
        EXPECT_EQ(c[1], "3");
        EXPECT_EQ(c[3], "1") << "protected";
        EXPECT_NE(c[4].find("dd0a025a7103" + std::string("024b58d1500b")), std::string::npos) << c[4];
        const kxpeer::Bytes mic(r.eapol.begin() + 81, r.eapol.begin() + 97);
        std::string hex;
        for (uint8_t x : mic) {
            char h[3];
            std::snprintf(h, sizeof(h), "%02x", x);
            hex += h;
        }
        EXPECT_EQ(c[5], hex) << "the MIC on the air is the one the access point took";
    }
    EXPECT_EQ(found, 1u) << "tshark decrypts and decodes the STAKey request";
    EXPECT_TRUE(Dissect("-e wlan.ra",
                        "-Y \"wlan.fc.type == 2 && wlan.ta == " + ColonAddress(kAddressA) + " && wlan.fc.ds == 0\"")
                    .empty())
        << "no data frame of A's goes straight to B";
}

TEST_F(DlsPair, MalformedOrStrayDlsFramesChangeNothing) {
    Start({});
    kxpeer::RadioPeer& ap = *ap_;
    auto frame = [&](std::initializer_list<uint8_t> body) {
        Bytes f = {0xD0, 0x00, 0x00, 0x00};
        f.insert(f.end(), kAddressB.begin(), kAddressB.end());
        f.insert(f.end(), kBssid.begin(), kBssid.end());
        f.insert(f.end(), kBssid.begin(), kBssid.end());
        f.push_back(0x10);
        f.push_back(0x00);
        f.insert(f.end(), body);
        return f;
    };
    const uint8_t a0 = 0x02, a1 = 0x4B, a2 = 0x58, a3 = 0xD1, a4 = 0x50, a5 = 0x0A;
    const uint8_t b5 = 0x0B;
    const std::vector<Bytes> cases = {
        frame({2, 0, 0x02, 0x4B}),                                                            // request cut short
        frame({2, 0, 0x02, 0x4B, 0x58, 0xD1, 0x50, b5, a0, a1, a2, a3, a4, a5, 0}),           // no timeout
        frame({2, 7, 0x02, 0x4B, 0x58, 0xD1, 0x50, b5, a0, a1, a2, a3, a4, a5, 0, 0, 0, 0}),  // unknown action
        frame({2, 1, 0, 0, 0x02, 0x4B, 0x58, 0xD1, 0x50, b5, a0, a1, a2, a3, a4, a5}),        // response, no request
        frame({2, 2, 0x02, 0x4B, 0x58, 0xD1, 0x50, b5, a0, a1, a2, a3, a4, a5, 36, 0}),       // teardown, no link
        frame({2,  0,  0x02, 0x4B, 0x58, 0xD1, 0x50, b5, a0,  a1, a2,
               a3, a4, a5,   0,    0,    0,    0,    1,  200, 2}),  // element past end
    };
    for (const Bytes& f : cases) ASSERT_TRUE(ap.Inject(f));
    // Well-formed requests that did not come through our access point: sent by another BSSID, or naming
    // B itself, the access point or a group address as their source.
    auto request = [&](const kxpeer::Mac& a2, const kxpeer::Mac& sa) {
        Bytes f = {0xD0, 0x00, 0x00, 0x00};
        f.insert(f.end(), kAddressB.begin(), kAddressB.end());
        f.insert(f.end(), a2.begin(), a2.end());
        f.insert(f.end(), a2.begin(), a2.end());
        f.insert(f.end(), {0x20, 0x00, 2, 0});
        f.insert(f.end(), kAddressB.begin(), kAddressB.end());
        f.insert(f.end(), sa.begin(), sa.end());
        f.insert(f.end(), {0x01, 0x00, 0x00, 0x00, 1, 4, 0x82, 0x84, 0x8B, 0x96});
        return f;
    };
    const kxpeer::Mac otherBss = {0x02, 0x66, 0x66, 0x66, 0x66, 0x66};
    const kxpeer::Mac group = {0x03, 0x4B, 0x58, 0xD1, 0x50, 0x0A};
    for (const Bytes& f :
         {request(otherBss, kAddressA), request(kBssid, kAddressB), request(kBssid, kBssid), request(kBssid, group)})
        ASSERT_TRUE(ap.Inject(f));
    a_.Run(kxsim::Ms(500));
    for (const DLS_ENTRY& e : adB_->DLSEntry) EXPECT_EQ(e.Valid, 0);
    EXPECT_EQ(MacTableLookup(adB_, portB_, kAddressA.data()), nullptr);
    EXPECT_TRUE(ap_->DlsFrames().empty()) << "B answered none of them";
    // B answers the same request through our access point from A.
    ASSERT_TRUE(ap.Inject(request(kBssid, kAddressA)));
    a_.Run(kxsim::Ms(500));
    EXPECT_FALSE(ap_->DlsFrames().empty()) << "the well-formed request through the access point is answered";
    // And a request of A's own.
    RequestLink(0);
    EXPECT_TRUE(a_.RunUntil([&] { return Established(adB_, kAddressA); }, kxsim::Sec(3)));
}

}  // namespace test_dls_pair
