// Two adapters of the driver, each with its own emulated chip and USB bus, on one simulated medium: the
// operating system of each asks for an independent network of one SSID (open, no cipher) and connects.
// The first starts the IBSS, the second finds it and joins (or, had it started its own, the IBSS with the
// bigger BSSID takes both). Then each stack hands the other a data frame through its miniport's send
// handler, and each receives the other's frame as an indication. Effects read: the ports' BSSID and link
// state, beacons of the IBSS on the air, the frames each operating system was indicated, tshark's reading
// of the medium's pcap (the data frames both ways with the IBSS's BSSID and no distribution-system bits),
// and each adapter's own allocation and free counts at its halt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "host/native_wifi_os.h"
#include "host/os_adhoc.h"
#include "host/os_connect.h"
#include "host/os_scan.h"
#include "host/registry_file.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/device/mac_regs.h"
#include "tests/host/adapter_pair.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_frames.h"
#include "tests/support/tshark_oracle.h"
#include "tests/support/tshark_rows.h"

namespace test_ibss_pair {

using kxhost::Bytes;
using kxhost::MacAddress;

constexpr const char* kSsid = "kx-ibss";
constexpr MacAddress kAddressA = {0x02, 0x4B, 0x58, 0x1B, 0x55, 0x0A};
constexpr MacAddress kAddressB = {0x02, 0x4B, 0x58, 0x1B, 0x55, 0x0B};
constexpr uint16_t kEtherTypeTest = 0x88B5;  // local experimental EtherType

std::string ColonAddress(const MacAddress& m) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

kxhost::RegistryFile AddressKey(const MacAddress& m) {
    return kxhost::ParseRegistryText("NetworkAddress = " + kxtest::RegistryAddress(m) + "\n");
}

MacAddress PortBssid(PPORT pPort) {
    MacAddress m{};
    std::memcpy(m.data(), pPort->PortCfg.Bssid, m.size());
    return m;
}

Bytes Marker(const std::string& text) { return Bytes(text.begin(), text.end()); }

class IbssPair : public ::testing::Test {
  protected:
    void SetUp() override {
        pcap_ = ::testing::TempDir() + "ibss_pair_" + std::to_string(getpid()) + ".pcap";
        air_ = std::make_unique<kxsim::Medium>(11);
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        a_.SetRegistry(AddressKey(kAddressA));
        radioA_ = a_.AttachAir(air_.get());
        ASSERT_TRUE(radioA_.has_value());
        ASSERT_EQ(a_.Start(), NDIS_STATUS_SUCCESS);
        b_ = kxtest::StartSecondAdapter(a_, AddressKey(kAddressB), *air_, &radioB_);
        ASSERT_NE(b_, nullptr);
        osA_ = std::make_unique<kxhost::NativeWifiOs>(a_);
        osB_ = std::make_unique<kxhost::NativeWifiOs>(*b_);
        portA_ = a_.Adapter()->PortList[0];
        portB_ = static_cast<PADAPTER>(b_->AdapterContext())->PortList[0];
    }
    void TearDown() override {
        if (osA_) osA_->ReturnHeldNow();
        if (osB_) osB_->ReturnHeldNow();
        osA_.reset();
        osB_.reset();
        if (b_ && !halted_) HaltBoth();
        if (b_) kxtest::ExpectEveryBlockReturned(halts_);
        b_.reset();
        a_.DetachAir();
        air_.reset();
        if (std::getenv("KX_KEEP_PCAP") == nullptr) unlink(pcap_.c_str());
        EXPECT_TRUE(kxsim::Bugs().empty());
    }
    // Halts the second adapter while the first still runs, then the first: each halt's own counts.
    void HaltBoth() {
        halted_ = true;
        halts_ = kxtest::HaltSecondThenFirst(a_, *b_);
    }
    // The stack scans for the network, then connects to it.
    kxhost::OsConnectOutcome Connect(kxhost::Host& host, kxhost::NativeWifiOs& os) {
        kxhost::OsScan(host, os, kxhost::BuildScanRequest(3, 1, {kSsid}), kxsim::Sec(11));
        kxhost::OsConnectProfile p;
        p.ssid = kSsid;
        p.bssType = 2;  // independent
        return kxhost::OsConnect(host, os, p, kxsim::Sec(12));
    }
    // Beacons heard on the adapters' channel since the listener was put on the air.
    void ListenForBeacons(unsigned channel) {
        listener_ = air_->AddRadio("listener", channel, [this](const kxsim::AirFrame& f) {
            if (!f.bytes.empty() && f.bytes[0] == 0x80) ++beaconsHeard_;
        });
    }
    bool Connected(PPORT p) const { return (p->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) != 0; }
    static bool Knows(const kxhost::NativeWifiOs& os, const MacAddress& peer) {
        const auto peers = kxhost::OsAssociatedPeers(os);
        return std::find(peers.begin(), peers.end(), peer) != peers.end();
    }
    // Runs until both ports are up in one IBSS and each stack was told of the other adapter as its peer (at
    // most `limit` of virtual time).
    bool RunUntilOneIbss(uint64_t limit) {
        return kxsim::RunUntil(
            [&] {
                return Connected(portA_) && Connected(portB_) && PortBssid(portA_) == PortBssid(portB_) &&
                       Knows(*osA_, kAddressB) && Knows(*osB_, kAddressA);
            },
            limit);
    }
    // The frames the operating system was indicated that carry a test payload from `from`.
    std::vector<kxhost::AdhocDataView> Received(const kxhost::NativeWifiOs& os, const MacAddress& from) const {
        std::vector<kxhost::AdhocDataView> out;
        for (const auto& ind : os.ReceiveIndications())
            for (const Bytes& f : ind.frames)
                if (auto v = kxhost::ReadDataFrame(f); v && v->from == from && v->etherType == kEtherTypeTest)
                    out.push_back(*v);
        return out;
    }

    std::string pcap_;
    std::unique_ptr<kxsim::Medium> air_;
    kxtest::DriverHost a_{5, &DriverEntry};
    std::unique_ptr<kxhost::Host> b_;
    std::optional<kxsim::Medium::RadioId> radioA_, radioB_;
    kxsim::Medium::RadioId listener_ = 0;
    std::atomic<size_t> beaconsHeard_{0};
    std::unique_ptr<kxhost::NativeWifiOs> osA_, osB_;
    PPORT portA_ = nullptr;
    PPORT portB_ = nullptr;
    bool halted_ = false;
    kxtest::PairHaltReports halts_;
};

TEST_F(IbssPair, TwoAdaptersFormOneIbssAndExchangeDataBothWays) {
    // Each adapter has the address its registry key gave it; each stack reads its own.
    ASSERT_EQ(kxhost::OsCurrentAddress(*osA_), kAddressA);
    ASSERT_EQ(kxhost::OsCurrentAddress(*osB_), kAddressB);

    const kxhost::OsConnectOutcome first = Connect(a_, *osA_);
    ASSERT_FALSE(first.refused) << "request 0x" << std::hex << first.requests.back().oid << " refused";
    EXPECT_TRUE(first.connected);
    ListenForBeacons(portA_->Channel);
    a_.Run(kxsim::Ms(500));  // the first adapter's IBSS beacons before the second looks for it
    ASSERT_GT(beaconsHeard_.load(), 0u) << "the IBSS the first adapter started beacons";
    const kxhost::OsConnectOutcome second = Connect(*b_, *osB_);
    ASSERT_FALSE(second.refused) << "request 0x" << std::hex << second.requests.back().oid << " refused";
    EXPECT_TRUE(second.connected);

    ASSERT_TRUE(RunUntilOneIbss(kxsim::Sec(10)))
        << "A " << ColonAddress(PortBssid(portA_)) << " connected " << Connected(portA_) << ", B "
        << ColonAddress(PortBssid(portB_)) << " connected " << Connected(portB_);
    const MacAddress ibss = PortBssid(portA_);
    for (PPORT p : {portA_, portB_}) {
        EXPECT_NE(p->OpStatusFlags & fOP_STATUS_ADHOC_ON, 0u);
        // The network is open, as the stack asked: no cipher in use.
        EXPECT_EQ(p->PortCfg.WepStatus, DOT11_CIPHER_ALGO_NONE);
    }
    // Each chip takes the IBSS's frames as its own BSS's: its BSSID register holds the IBSS.
    for (kxhost::Host* h : {static_cast<kxhost::Host*>(&a_), b_.get()}) {
        EXPECT_EQ(h->Chip()->Mac().Bssid(0), std::optional<MacAddress>(ibss));
    }
    // Each stack was told the IBSS it is in (connection start, or ad hoc roaming start after a merge).
    EXPECT_EQ(kxhost::OsAdhocBssid(*osA_), ibss);
    EXPECT_EQ(kxhost::OsAdhocBssid(*osB_), ibss);

    // Data both ways, handed down as the native Wi-Fi stack does: 802.11 data frames to the peer.
    osA_->StartReturning(kxsim::Ms(1));
    osB_->StartReturning(kxsim::Ms(1));
    const Bytes fromA = Marker("from adapter A to adapter B"), fromB = Marker("from adapter B to adapter A");
    osA_->Send({kxhost::AdhocDataFrame(kAddressB, kAddressA, ibss, kEtherTypeTest, fromA)});
    osB_->Send({kxhost::AdhocDataFrame(kAddressA, kAddressB, ibss, kEtherTypeTest, fromB)});
    EXPECT_TRUE(kxsim::RunUntil(
        [&] { return !Received(*osB_, kAddressA).empty() && !Received(*osA_, kAddressB).empty(); }, kxsim::Sec(3)));
    for (const auto& [os, from, payload, to] :
         {std::tuple{osB_.get(), kAddressA, fromA, kAddressB}, std::tuple{osA_.get(), kAddressB, fromB, kAddressA}}) {
        const auto got = Received(*os, from);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].to, to);
        EXPECT_EQ(got[0].bssid, ibss);
        EXPECT_EQ(got[0].dsBits, 0);
        EXPECT_EQ(got[0].payload, payload);
    }
    // Both sends completed with success, to their own stacks only.
    a_.Run(kxsim::Ms(50));
    kxtest::ExpectOneSendEachThenRelease(*osA_, *osB_);
    osA_.reset();
    osB_.reset();

    HaltBoth();
    air_->ClosePcap();

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // tshark's reading of the medium: beacons of the IBSS, and the data frames both ways inside it.
    const std::string fields =
        kxtest::RunCommand("tshark -n -r " + pcap_ +
                           " -T fields -E separator=/t -e wlan.fc.type_subtype -e wlan.sa -e wlan.da -e wlan.bssid"
                           " -e wlan.fc.ds -e wlan.fixed.capabilities.ibss -e _ws.malformed"
                           " -e wlan.fixed.capabilities.privacy 2>/dev/null");
    size_t aToB = 0, bToA = 0, ibssBeacons = 0;
    for (const auto& col : kxtest::FieldRows(fields, 8)) {
        const unsigned long type = col[0].empty() ? 0xFFFF : std::stoul(col[0], nullptr, 0);
        if (type == 0x0008 && col[5] == "1") {
            // Every IBSS on the air had a BSSID no bigger than the one both adapters ended in.
            EXPECT_LE(col[3], ColonAddress(ibss)) << ::testing::PrintToString(col);
            EXPECT_TRUE(col[6].empty()) << ::testing::PrintToString(col);
            EXPECT_EQ(col[7], "0") << ::testing::PrintToString(col);  // an open IBSS: no privacy
            if (col[3] == ColonAddress(ibss)) ++ibssBeacons;
        }
        if (type != 0x0020 && type != 0x0028) continue;
        EXPECT_TRUE(col[6].empty()) << ::testing::PrintToString(col);
        EXPECT_EQ(col[3], ColonAddress(ibss)) << ::testing::PrintToString(col);
        EXPECT_EQ(std::stoul(col[4], nullptr, 0), 0u) << ::testing::PrintToString(col);  // ToDS = FromDS = 0
        if (col[1] == ColonAddress(kAddressA) && col[2] == ColonAddress(kAddressB)) ++aToB;
        if (col[1] == ColonAddress(kAddressB) && col[2] == ColonAddress(kAddressA)) ++bToA;
    }
    // Beacons of the IBSS the two adapters share are on the air.
    EXPECT_GT(ibssBeacons, 0u) << fields;
    EXPECT_GE(aToB, 1u) << fields;
    EXPECT_GE(bToA, 1u) << fields;
}

// Two adapters that cannot hear each other each start an IBSS of the SSID under a random BSSID of its own.
// Once they hear each other, the one with the smaller BSSID merges into the other's IBSS: both end in the
// bigger BSSID, the merged adapter's stack is told of the move (ad hoc roaming start), and each admits the
// other as its peer.
TEST_F(IbssPair, TwoIbssesOfOneSsidMergeIntoTheBiggerBssid) {
    kxsim::Medium::Link deaf;
    deaf.loss = 1.0;
    air_->SetLink(*radioA_, *radioB_, deaf);
    air_->SetLink(*radioB_, *radioA_, deaf);
    ASSERT_FALSE(Connect(a_, *osA_).refused);
    ASSERT_FALSE(Connect(*b_, *osB_).refused);
    ListenForBeacons(portA_->Channel);
    a_.Run(kxsim::Ms(500));
    ASSERT_GT(beaconsHeard_.load(), 0u) << "each IBSS beacons";
    for (PPORT p : {portA_, portB_}) ASSERT_NE(p->OpStatusFlags & fOP_STATUS_ADHOC_ON, 0u);
    const MacAddress ownA = PortBssid(portA_), ownB = PortBssid(portB_);
    ASSERT_NE(ownA, ownB);
    const MacAddress bigger = std::max(ownA, ownB);  // compared from the first byte on

    air_->SetLink(*radioA_, *radioB_, kxsim::Medium::Link{});
    air_->SetLink(*radioB_, *radioA_, kxsim::Medium::Link{});
    ASSERT_TRUE(RunUntilOneIbss(kxsim::Sec(10)));
    EXPECT_EQ(PortBssid(portA_), bigger);
    EXPECT_EQ(PortBssid(portB_), bigger);
    EXPECT_EQ(kxhost::OsAdhocBssid(*osA_), bigger);
    EXPECT_EQ(kxhost::OsAdhocBssid(*osB_), bigger);
    for (kxhost::Host* h : {static_cast<kxhost::Host*>(&a_), b_.get()}) {
        EXPECT_EQ(h->Chip()->Mac().Bssid(0), std::optional<MacAddress>(bigger));
    }
}

}  // namespace test_ibss_pair

namespace test_ibss_pair {

// A peer that leaves the air is given up after ten seconds without its beacons: the adapter that stays is
// still in the IBSS 9.9 s after the last frame the peer sent, and has left it (the media disconnected, the
// peer's entry gone) by 11 s.
TEST_F(IbssPair, APeerSilentForTenSecondsIsLost) {
    ASSERT_TRUE(Connect(a_, *osA_).connected);
    a_.Run(kxsim::Ms(500));
    ASSERT_TRUE(Connect(*b_, *osB_).connected);
    ASSERT_TRUE(RunUntilOneIbss(kxsim::Sec(10)));
    std::atomic<uint64_t> lastFromB{0};
    listener_ = air_->AddRadio("listener", portA_->Channel, [&](const kxsim::AirFrame& f) {
        if (f.bytes.size() >= 16 && std::equal(kAddressB.begin(), kAddressB.end(), f.bytes.begin() + 10))
            lastFromB = kxsim::Now();
    });
    a_.Run(kxsim::Sec(1));
    ASSERT_GT(lastFromB.load(), 0u) << "the peer's frames are heard";
    b_->DetachAir();
    a_.Run(kxsim::Ms(300));
    const uint64_t last = lastFromB.load();
    ASSERT_TRUE(kxsim::RunUntil([&] { return kxsim::Now() >= last + kxsim::Ms(9900); }, kxsim::Sec(12)));
    EXPECT_TRUE(Connected(portA_)) << "9.9 s after the peer's last frame";
    EXPECT_NE(MacTableLookup(a_.Adapter(), portA_, kAddressB.data()), nullptr);
    ASSERT_TRUE(kxsim::RunUntil([&] { return kxsim::Now() >= last + kxsim::Sec(11); }, kxsim::Sec(2)));
    EXPECT_FALSE(Connected(portA_)) << "11 s after the peer's last frame";
    EXPECT_EQ(MacTableLookup(a_.Adapter(), portA_, kAddressB.data()), nullptr);
}

// The ATIM window the first stack set before it asked for the network is the one the IBSS it starts announces
// (IBSS Parameter Set of every beacon), and the adapter that joins takes it from those beacons and announces
// it as well. Read by tshark from the medium's pcap.
TEST_F(IbssPair, TheAtimWindowTheStackSetIsAnnouncedByTheIbssItStarts) {
    constexpr uint32_t kAtimTu = 10;
    const kxhost::OidResult set = osA_->Set(0x0D01030A, {kAtimTu, 0, 0, 0});  // OID_DOT11_ATIM_WINDOW
    ASSERT_EQ(set.status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(Connect(a_, *osA_).connected);
    const MacAddress started = PortBssid(portA_);
    a_.Run(kxsim::Ms(500));
    ASSERT_TRUE(Connect(*b_, *osB_).connected);
    ASSERT_TRUE(RunUntilOneIbss(kxsim::Sec(10)));
    ASSERT_EQ(PortBssid(portB_), started) << "the second adapter joined the IBSS the first started";
    a_.Run(kxsim::Sec(1));
    HaltBoth();
    air_->ClosePcap();

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string fields =
        kxtest::RunCommand("tshark -n -r " + pcap_ +
                           " -Y wlan.fc.type_subtype==8 -T fields -E separator=/t -e wlan.sa -e wlan.bssid"
                           " -e wlan.ibss.atim_windows 2>/dev/null");
    size_t fromA = 0, fromB = 0;
    for (const auto& col : kxtest::FieldRows(fields, 3)) {
        if (col[1] != ColonAddress(started)) continue;
        EXPECT_EQ(col[2].empty() ? 0xFFFFul : std::stoul(col[2], nullptr, 0), kAtimTu) << ::testing::PrintToString(col);
        if (col[0] == ColonAddress(kAddressA)) ++fromA;
        if (col[0] == ColonAddress(kAddressB)) ++fromB;
    }
    EXPECT_GT(fromA, 0u) << fields;
    EXPECT_GT(fromB, 0u) << fields;
}

}  // namespace test_ibss_pair
