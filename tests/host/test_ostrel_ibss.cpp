// ostrel in an IBSS, driven as a wireless configuration service drives an NDIS 5.1 miniport: only the
// operating system's side (host/ndis5_os) sets the legacy requests (infrastructure mode Ndis802_11IBSS, open,
// encryption disabled, the SSID) and sends NDIS_PACKETs, and only a simulated IBSS station acts on the air.
// Evidence: the media connect, what the station received and what the operating system was indicated (byte
// for byte), the legacy queries read back, and tshark's reading of the capture: the adapter's data frames
// carry the IBSS's BSSID with no distribution-system bits, it neither authenticates nor associates, and
// whatever it beacons or answers probes with names the IBSS. With no IBSS on the air it starts its own on the
// channel and with the ATIM window the configuration request set, and beacons it there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/ndis5_os.h"
#include "host/registry_file.h"
#include "host/scenario.h"
#include "host/scenario_run.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/peers/ibss_station.h"
#include "tests/support/ostrel_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_ostrel_ibss {

using kxhost::Bytes;

constexpr NDIS_OID kOidNetworkTypeInUse = 0x0D010204;
constexpr NDIS_OID kOidConfiguration = 0x0D010211;
constexpr NDIS_OID kOidSetConfiguration = 0x0D810211;  // the utility's configuration set
constexpr uint16_t kTestEtherType = 0x88B5;            // IEEE local experimental
constexpr uint16_t kCapabilityEss = 0x0001;
constexpr uint16_t kCapabilityIbss = 0x0002;

Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
uint32_t U32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
Bytes Payload(uint8_t seed, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i);
    return b;
}
// The body of element `id` of a beacon or probe response; nullopt when it has none.
std::optional<Bytes> ElementOf(const Bytes& f, uint8_t id) {
    for (size_t at = 36; at + 2 <= f.size() && at + 2 + f[at + 1] <= f.size(); at += 2 + f[at + 1])
        if (f[at] == id)
            return Bytes(f.begin() + static_cast<std::ptrdiff_t>(at + 2),
                         f.begin() + static_cast<std::ptrdiff_t>(at + 2 + f[at + 1]));
    return std::nullopt;
}
uint16_t BeaconIntervalOf(const Bytes& f) { return static_cast<uint16_t>(f[32] | f[33] << 8); }
// The SSID element of a beacon or probe response body.
std::string SsidOf(const Bytes& f) {
    const std::optional<Bytes> ssid = ElementOf(f, 0);
    return ssid ? std::string(ssid->begin(), ssid->end()) : std::string();
}

class OstrelIbss : public kxtest::OstrelAirFixture {
  protected:
    void SetUp() override {
        StartAir("ostrel_ibss", 5);
        if (HasFatalFailure()) return;
        StartOstrel(OSTREL_MODULE_PATH, kxhost::ParseRegistryText(""));
    }
    void DropPeers() override { peer_.reset(); }
    void AddPeer() {
        kxpeer::IbssConfig c;
        c.ssid = "kx-adhoc";
        c.channel = 6;
        peer_ = std::make_unique<kxpeer::IbssStation>(*air_, c);
    }
    // The frames the adapter put on the air, as tshark read them.
    std::vector<kxtest::DissectedFrame> AdapterFrames() {
        air_->ClosePcap();
        std::vector<kxtest::DissectedFrame> own;
        for (kxtest::DissectedFrame& f : kxtest::Dissect(pcap_)) {
            // Frames with an Address 2 (every management and data frame) sent by the adapter.
            const unsigned type = (f.bytes.size() >= 1 ? f.bytes[0] >> 2 : 0) & 3;
            if (f.bytes.size() >= 24 && type != 1 && kxtest::MacAt(f.bytes, 10) == own_) own.push_back(std::move(f));
        }
        return own;
    }

    std::unique_ptr<kxpeer::IbssStation> peer_;
};

TEST_F(OstrelIbss, TheLegacyAdhocConnectJoinsTheStationsIbssAndCarriesDataBothWays) {
    AddPeer();
    const kxpeer::Mac bssid = peer_->Config().bssid;
    const kxpeer::Mac station = peer_->Config().address;

    const kxhost::Ndis51Os::ConnectOutcome c = os_->ConnectAdhoc("kx-adhoc", kxsim::Ms(1500), kxsim::Sec(5));
    ASSERT_FALSE(c.refused) << "request 0x" << std::hex << c.requests.back().first << " answered 0x"
                            << c.requests.back().second.status;
    ASSERT_EQ(c.requests.size(), 6u);
    EXPECT_EQ(c.requests[2].first, kxhost::kOid80211InfrastructureMode);
    EXPECT_TRUE(c.listed) << "the scan listed the station's IBSS";
    ASSERT_TRUE(c.connected) << "no media connect";

    // The legacy queries answer what the service set and what the adapter joined.
    kxhost::N51Result q = os_->Query(kxhost::kOid80211InfrastructureMode, 4);
    ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(U32(q.buffer, 0), kxhost::kNdis80211Ibss);
    q = os_->Query(kxhost::kOid80211Bssid, 6);
    ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(kxpeer::MacText(kxtest::MacAt(q.buffer, 0)), kxpeer::MacText(bssid)) << "the IBSS's BSSID";
    q = os_->Query(kOidNetworkTypeInUse, 4);
    ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(U32(q.buffer, 0), 3u) << "Ndis802_11OFDM24 on channel 6";
    q = os_->Query(kOidConfiguration, 32);
    ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(U32(q.buffer, 12), 2437000u) << "channel 6 in kHz";

    // Data both ways, each end checking the bytes it got.
    const Bytes out = Payload(0x11, 180);
    Bytes frame(station.begin(), station.end());
    frame.insert(frame.end(), own_.begin(), own_.end());
    frame.push_back(kTestEtherType >> 8);
    frame.push_back(kTestEtherType & 0xFF);
    frame.insert(frame.end(), out.begin(), out.end());
    const size_t sent = os_->Send({frame, frame}, {14, 64});
    Bytes in = {kTestEtherType >> 8, kTestEtherType & 0xFF};
    const Bytes back = Payload(0x5A, 240);
    Bytes llc = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
    llc.insert(llc.end(), in.begin(), in.end());
    llc.insert(llc.end(), back.begin(), back.end());
    const size_t receivedBefore = os_->Received().size();
    peer_->SendData(own_, llc);
    host_->Run(kxsim::Ms(200));
    EXPECT_EQ(os_->CompletionOf(sent), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(os_->CompletionOf(sent + 1), NDIS_STATUS_SUCCESS);
    size_t took = 0;
    for (const kxpeer::Msdu& m : peer_->Received()) {
        if (m.sa != own_) continue;
        ++took;
        EXPECT_EQ(kxpeer::MacText(m.da), kxpeer::MacText(station));
        Bytes expected = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, kTestEtherType >> 8, kTestEtherType & 0xFF};
        expected.insert(expected.end(), out.begin(), out.end());
        EXPECT_EQ(m.payload, expected);
    }
    EXPECT_EQ(took, 2u) << "the station took both frames once";
    const std::vector<Bytes> received = os_->Received();
    ASSERT_EQ(received.size(), receivedBefore + 1);
    Bytes expected(own_.begin(), own_.end());
    expected.insert(expected.end(), station.begin(), station.end());
    expected.insert(expected.end(), in.begin(), in.end());
    expected.insert(expected.end(), back.begin(), back.end());
    EXPECT_EQ(received.back(), expected) << "the Ethernet frame the operating system was indicated";

    // The air, as tshark read it.
    const std::vector<kxtest::DissectedFrame> air = AdapterFrames();
    ASSERT_FALSE(air.empty()) << "tshark read no frame of the adapter";
    size_t data = 0, announces = 0;
    for (const kxtest::DissectedFrame& f : air) {
        SCOPED_TRACE(f.typeSubtype);
        EXPECT_FALSE(f.malformed);
        const uint8_t fc0 = f.bytes[0], fc1 = f.bytes[1];
        const unsigned type = (fc0 >> 2) & 3, subtype = fc0 >> 4;
        if (type == 2) {
            ++data;
            EXPECT_EQ(fc1 & 0x03, 0) << "ToDS and FromDS are 0 in an IBSS";
            EXPECT_EQ(kxpeer::MacText(kxtest::MacAt(f.bytes, 16)), kxpeer::MacText(bssid))
                << "Address 3 is the IBSS's BSSID";
            continue;
        }
        // Management: no authentication or association in an IBSS; beacons and probe responses name it.
        EXPECT_TRUE(subtype != 0 && subtype != 2 && subtype != 11) << "subtype " << subtype;
        if (subtype == 8 || subtype == 5) {
            ++announces;
            ASSERT_GE(f.bytes.size(), 36u);
            EXPECT_EQ(kxpeer::MacText(kxtest::MacAt(f.bytes, 16)), kxpeer::MacText(bssid));
            const uint16_t capability = static_cast<uint16_t>(f.bytes[34] | f.bytes[35] << 8);
            EXPECT_EQ(capability & (kCapabilityEss | kCapabilityIbss), kCapabilityIbss);
            EXPECT_EQ(SsidOf(f.bytes), "kx-adhoc");
            EXPECT_EQ(f.frequency, "2437");
            // The IBSS's beacon interval, the IBSS Parameter Set element, and the channel it is on.
            EXPECT_EQ(BeaconIntervalOf(f.bytes), peer_->Config().beaconIntervalTu);
            const std::optional<Bytes> ibssParams = ElementOf(f.bytes, 6);
            EXPECT_TRUE(ibssParams.has_value() && ibssParams->size() == 2) << "IBSS Parameter Set";
            EXPECT_EQ(ElementOf(f.bytes, 3), Bytes{6}) << "DS Parameter Set";
        }
    }
    EXPECT_GE(data, 2u);
    EXPECT_GE(announces, 1u) << "a member of the IBSS shares its beaconing";
    std::printf("adapter: %zu data frames, %zu beacons and probe responses\n", data, announces);
}

TEST_F(OstrelIbss, WithNoIbssOnTheAirItStartsOneOnTheConfiguredChannel) {
    // The utility's configuration request: beacon period 100, ATIM window 5, channel 11 (2462 MHz), for the
    // next start.
    Bytes config = Le32(32);
    for (uint32_t v : {100u, 5u, 2462000u}) {
        const Bytes b = Le32(v);
        config.insert(config.end(), b.begin(), b.end());
    }
    config.resize(32, 0);
    ASSERT_EQ(os_->Set(kOidSetConfiguration, config).status, NDIS_STATUS_SUCCESS);
    const kxhost::Ndis51Os::ConnectOutcome c = os_->ConnectAdhoc("kx-own-ibss", kxsim::Ms(1500), kxsim::Sec(10));
    ASSERT_FALSE(c.refused);
    EXPECT_FALSE(c.listed);
    ASSERT_TRUE(c.connected) << "no media connect for the IBSS it started";
    host_->Run(kxsim::Ms(500));
    const kxhost::N51Result bssid = os_->Query(kxhost::kOid80211Bssid, 6);
    ASSERT_EQ(bssid.status, NDIS_STATUS_SUCCESS);
    const kxpeer::Mac started = kxtest::MacAt(bssid.buffer, 0);
    const kxhost::N51Result q = os_->Query(kOidConfiguration, 32);
    ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(U32(q.buffer, 12), 2462000u);
    EXPECT_EQ(U32(q.buffer, 8), 5u) << "the ATIM window of the IBSS in use";

    size_t beacons = 0;
    for (const kxtest::DissectedFrame& f : AdapterFrames()) {
        if (f.bytes[0] != 0x80) continue;
        ++beacons;
        EXPECT_EQ(f.frequency, "2462");
        EXPECT_EQ(kxpeer::MacText(kxtest::MacAt(f.bytes, 16)), kxpeer::MacText(started));
        const uint16_t capability = static_cast<uint16_t>(f.bytes[34] | f.bytes[35] << 8);
        EXPECT_EQ(capability & (kCapabilityEss | kCapabilityIbss), kCapabilityIbss);
        EXPECT_EQ(SsidOf(f.bytes), "kx-own-ibss");
        EXPECT_EQ(BeaconIntervalOf(f.bytes), 100u) << "the configured beacon period";
        EXPECT_EQ(ElementOf(f.bytes, 6), (Bytes{5, 0})) << "IBSS Parameter Set: the configured ATIM window";
        EXPECT_EQ(ElementOf(f.bytes, 3), Bytes{11}) << "DS Parameter Set";
    }
    EXPECT_GE(beacons, 3u) << "the started IBSS is beaconed";
    // A started IBSS's BSSID is locally administered and individual.
    EXPECT_EQ(started[0] & 0x03, 0x02) << kxpeer::MacText(started);
}

// A scan the miniport refuses (no memory for the request) ends the ad hoc connect there: the service reads
// the list once more, sets no network, and the adapter starts or joins no IBSS (it beacons nothing).
TEST_F(OstrelIbss, ARefusedScanEndsTheAdhocConnectBeforeANetworkIsSet) {
    AddPeer();
    kxhost::Ndis51Os::ConnectOutcome c;
    bool ended = false;
    os_->SetConnectDone([&](const kxhost::Ndis51Os::PskOutcome& o) {
        c = o.connect;
        ended = true;
    });
    // The miniport's record of a pending request cannot be allocated while the scan is asked.
    kxsim::PoolFailTag(KxTag("99KX"), true);
    os_->StartConnect(kxhost::Ndis51Os::AdhocRequest("kx-adhoc", kxsim::Ms(1500)), kxsim::Sec(5));
    kxsim::PoolClearFaults();
    for (int looks = 0; os_->Connecting() && looks < 100; ++looks) {
        const uint64_t next = os_->ConnectNextLook();
        if (next > kxsim::Now()) host_->Run(next - kxsim::Now());
        os_->StepConnect();
    }
    ASSERT_TRUE(ended) << "the connect never ended";
    EXPECT_TRUE(c.refused);
    EXPECT_FALSE(c.connected);
    ASSERT_EQ(c.requests.size(), 2u) << "the scan and the list read after it, nothing more";
    EXPECT_EQ(c.requests[0].first, kxhost::kOid80211BssidListScan);
    EXPECT_EQ(c.requests[0].second.status, NDIS_STATUS_RESOURCES);
    EXPECT_EQ(c.requests[1].first, kxhost::kOid80211BssidList);
    host_->Run(kxsim::Sec(2));
    EXPECT_EQ(os_->Query(kxhost::kOid80211Bssid, 6).status, NDIS_STATUS_ADAPTER_NOT_READY) << "in no IBSS";
    for (const kxtest::DissectedFrame& f : AdapterFrames()) EXPECT_NE(f.bytes[0], 0x80) << "a beacon of the adapter";
}

// The scenario file of one adapter in a station's IBSS runs whole under ostrel (the one adapter's runner, its
// NDIS 5.1 operating system) and under pennoc (the adapters' runner): the connect confirmed, every frame of
// both ways arrived intact.
TEST(OstrelIbssScenario, TheOneAdapterFileJoinsAndCarriesTrafficUnderEitherDriver) {
#ifdef PENNOC_MODULE_PATH
    const std::vector<const char*> modules = {OSTREL_MODULE_PATH, PENNOC_MODULE_PATH};
#else
    const std::vector<const char*> modules = {OSTREL_MODULE_PATH};
#endif
    kxhost::Scenario sc;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::LoadScenarioFile(std::string(KX_SCENARIO_DIR) + "/ibss-one.toml", &sc, &errors))
        << ::testing::PrintToString(errors);
    for (const char* module : modules) {
        SCOPED_TRACE(module);
        kxhost::ScenarioOptions opt;
        opt.module = module;
        std::FILE* out = std::tmpfile();
        const kxhost::ScenarioOutcome r = kxhost::RunScenario(sc, opt, out);
        std::rewind(out);
        std::string printed;
        for (int ch; (ch = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(ch));
        std::fclose(out);
        SCOPED_TRACE(printed);
        EXPECT_EQ(r.rc, 0);
        EXPECT_TRUE(r.failures.empty()) << ::testing::PrintToString(r.failures);
        ASSERT_FALSE(r.osActions.empty());
        for (const auto& o : r.osActions) EXPECT_TRUE(o.confirmed) << o.what << " at " << o.at;
        for (const kxhost::TrafficFigures* t : {&r.fromOs, &r.toOs}) {
            EXPECT_EQ(t->sent, 20u);
            EXPECT_EQ(t->intact, t->sent);
        }
        EXPECT_NE(printed.find("in the IBSS 02:4b:58:b0:00:81"), std::string::npos);
    }
}

// An ad hoc connect that has no media connect by the run's end fails the run, naming the connect and why.
TEST(OstrelIbssScenario, AJoinWithoutMediaConnectFailsTheRunByName) {
    kxhost::Scenario sc;
    std::vector<std::string> errors;
    ASSERT_TRUE(
        kxhost::ParseScenario("[run]\nseconds = 2\n[[peer]]\nkind = \"ibss\"\nname = \"peer\"\n"
                              "ssid = \"kx-adhoc\"\nchannel = 6\n"
                              "[[action]]\nat = 1.0\ndo = \"connect\"\nssid = \"kx-adhoc\"\nbss = \"ibss\"\n",
                              "late.toml", &sc, &errors))
        << ::testing::PrintToString(errors);
    kxhost::ScenarioOptions opt;
    opt.module = OSTREL_MODULE_PATH;
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(sc, opt, out);
    std::fclose(out);
    EXPECT_EQ(r.rc, 1);
    ASSERT_EQ(r.failures.size(), 1u) << ::testing::PrintToString(r.failures);
    EXPECT_EQ(r.failures[0],
              "ad hoc connect to \"kx-adhoc\" (line 8): the adapter joined or started no IBSS: no media connect "
              "within 0.000 s of the SSID request");
}

}  // namespace test_ostrel_ibss
