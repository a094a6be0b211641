// Two adapters of the driver, each with its own emulated chip and USB bus, on one simulated medium: one runs
// its own SoftAP (WPA2-PSK), started by its operating system as the stack starts it; the other is a station
// whose operating system connects to it with a WPA2-PSK profile and runs its own supplicant. Then each stack
// hands the other a data frame through its miniport's send handler. Effects read: the frames each operating
// system was indicated (each end judges the other's data), the access point's chip holding the station's
// pairwise key, tshark's decryption of the medium's pcap from the passphrase and SSID (the 4-way handshake,
// the data frames protected, both payloads), and each adapter's own allocation and free counts at its halt,
// whichever of the two halts first while the other still runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
#include "host/os_softap.h"
#include "host/registry_file.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/wtbl_model.h"
#include "tests/host/adapter_pair.h"
#include "tests/support/air_evidence.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_frames.h"

namespace test_softap_pair {

using kxhost::Bytes;
using kxhost::MacAddress;

constexpr const char* kSsid = "kx-softap-pair";
constexpr const char* kPassphrase = "kx-softap-pair-passphrase";
constexpr unsigned kChannel = 6;
constexpr MacAddress kAddressA = {0x02, 0x4B, 0x58, 0x5A, 0x90, 0x0A};
constexpr MacAddress kAddressB = {0x02, 0x4B, 0x58, 0x5A, 0x90, 0x0B};
constexpr uint16_t kEtherTypeTest = 0x88B5;  // local experimental EtherType

kxhost::RegistryFile AddressKey(const MacAddress& m) {
    return kxhost::ParseRegistryText("NetworkAddress = " + kxtest::RegistryAddress(m) + "\n");
}

Bytes Marker(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Which of the two adapters is the access point; the second adapter (B) halts first, while A still runs.
struct PairCase {
    const char* name;
    bool apIsB;
};

class SoftApPair : public ::testing::TestWithParam<PairCase> {
  protected:
    void SetUp() override {
        const bool apIsB = GetParam().apIsB;
        pcap_ = ::testing::TempDir() + "softap_pair_" + std::to_string(getpid()) + "_" + GetParam().name + ".pcap";
        air_ = std::make_unique<kxsim::Medium>(31);
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        a_.SetRegistry(Key(kAddressA, !apIsB));
        ASSERT_TRUE(a_.AttachAir(air_.get()).has_value());
        ASSERT_EQ(a_.Start(), NDIS_STATUS_SUCCESS);
        b_ = kxtest::StartSecondAdapter(a_, Key(kAddressB, apIsB), *air_);
        ASSERT_NE(b_, nullptr);
        osA_ = std::make_unique<kxhost::NativeWifiOs>(a_);
        osB_ = std::make_unique<kxhost::NativeWifiOs>(*b_);
        apHost_ = apIsB ? static_cast<kxhost::Host*>(b_.get()) : &a_;
        staHost_ = apIsB ? static_cast<kxhost::Host*>(&a_) : b_.get();
        apOs_ = apIsB ? osB_.get() : osA_.get();
        staOs_ = apIsB ? osA_.get() : osB_.get();
        apAddress_ = apIsB ? kAddressB : kAddressA;
        staAddress_ = apIsB ? kAddressA : kAddressB;
        apPort_ = static_cast<PADAPTER>(apHost_->AdapterContext())->PortList[0];
    }
    void TearDown() override {
        if (osA_) osA_->ReturnHeldNow();
        if (osB_) osB_->ReturnHeldNow();
        connection_.supplicant.reset();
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
    static kxhost::RegistryFile Key(const MacAddress& m, bool softAp) {
        kxhost::RegistryFile reg = AddressKey(m);
        if (softAp) kxhost::AddSoftApRegistry(SoftApProfile(), &reg);
        return reg;
    }
    static kxhost::OsSoftApProfile SoftApProfile() { return {kSsid, kChannel, "wpa2-psk", kPassphrase}; }
    // B halts while A still runs, then A; the one left keeps running without its partner for a while first.
    void HaltBoth() {
        halted_ = true;
        halts_ = kxtest::HaltSecondThenFirst(a_, *b_, kxsim::Ms(200));
    }
    // The frames `os` was indicated that carry a test payload.
    static std::vector<kxhost::AdhocDataView> Received(const kxhost::NativeWifiOs& os) {
        std::vector<kxhost::AdhocDataView> out;
        for (const auto& ind : os.ReceiveIndications())
            for (const Bytes& f : ind.frames)
                if (auto v = kxhost::ReadDataFrame(f); v && v->etherType == kEtherTypeTest) out.push_back(*v);
        return out;
    }
    static bool Has(const std::vector<kxhost::AdhocDataView>& got, const Bytes& payload) {
        return std::any_of(got.begin(), got.end(),
                           [&](const kxhost::AdhocDataView& v) { return v.payload == payload; });
    }

    std::string pcap_;
    std::unique_ptr<kxsim::Medium> air_;
    kxtest::DriverHost a_{13, &DriverEntry};
    std::unique_ptr<kxhost::Host> b_;
    std::unique_ptr<kxhost::NativeWifiOs> osA_, osB_;
    kxhost::Host* apHost_ = nullptr;
    kxhost::Host* staHost_ = nullptr;
    kxhost::NativeWifiOs* apOs_ = nullptr;
    kxhost::NativeWifiOs* staOs_ = nullptr;
    MacAddress apAddress_{}, staAddress_{};
    PPORT apPort_ = nullptr;
    kxhost::OsConnectOutcome connection_;
    bool halted_ = false;
    kxtest::PairHaltReports halts_;
};

TEST_P(SoftApPair, StationOfOneAdapterJoinsTheOthersSoftApAndDataPassesBothWays) {
    // The access point's stack starts the SoftAP.
    const kxhost::OsSoftApOutcome started = kxhost::OsStartSoftAp(*apHost_, *apOs_, SoftApProfile(), kxsim::Ms(600));
    ASSERT_FALSE(started.refused) << "request 0x" << std::hex << started.requests.back().oid << " refused with 0x"
                                  << started.requests.back().result.status;

    // The station's stack connects with its WPA2-PSK profile; its own supplicant answers the handshakes.
    kxhost::OsConnectProfile p;
    p.ssid = kSsid;
    p.security = "wpa2-psk";
    p.passphrase = kPassphrase;
    connection_ = kxhost::OsConnect(*staHost_, *staOs_, p, kxsim::Sec(12));
    ASSERT_FALSE(connection_.refused) << "request 0x" << std::hex << connection_.requests.back().oid << " refused";
    ASSERT_TRUE(connection_.associated);
    EXPECT_EQ(connection_.associationStatus, 0u);
    EXPECT_EQ(connection_.bssid, apAddress_);
    ASSERT_TRUE(connection_.connected);
    EXPECT_TRUE(connection_.keysSet) << "the station's stack set the keys the handshakes gave it";

    // The access point holds the station as associated, and its chip holds the station's pairwise key: the
    // station's stack set its own key as soon as message 4 had gone, the access point writes its key once
    // message 4 came, a few milliseconds later, and the stacks send only then.
    PMAC_TAB_ENTRY e = MacTableLookup(static_cast<PADAPTER>(apHost_->AdapterContext()), apPort_, staAddress_.data());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Sst, SST_ASSOC);
    const auto index = apHost_->Chip()->Wtbl().FindPeer(staAddress_.data());
    ASSERT_TRUE(index.has_value());
    EXPECT_TRUE(kxsim::RunUntil([&] { return apHost_->Chip()->Wtbl().KeyOf(*index).has_value(); }, kxsim::Ms(20)));

    // Data both ways, handed down as each native Wi-Fi stack does: the station's to the distribution system,
    // the access point's (its stack sees an independent network) to the station.
    osA_->StartReturning(kxsim::Ms(1));
    osB_->StartReturning(kxsim::Ms(1));
    const Bytes up = Marker("from the station's stack to the access point's"),
                down = Marker("from the access point's stack to the station's");
    staOs_->Send({kxhost::ToDsDataFrame(apAddress_, staAddress_, apAddress_, kEtherTypeTest, up)});
    apOs_->Send({kxhost::AdhocDataFrame(staAddress_, apAddress_, apAddress_, kEtherTypeTest, down)});
    EXPECT_TRUE(
        kxsim::RunUntil([&] { return Has(Received(*apOs_), up) && Has(Received(*staOs_), down); }, kxsim::Sec(3)));
    const auto atAp = Received(*apOs_);
    const auto atSta = Received(*staOs_);
    EXPECT_TRUE(Has(atAp, up)) << "the access point's stack receives the station's frame";
    EXPECT_TRUE(Has(atSta, down)) << "the station's stack receives the access point's frame";
    for (const auto& v : atSta) {
        if (v.payload == down) {
            EXPECT_EQ(v.to, staAddress_);
        }
    }
    // Neither stack hears its own frame back.
    EXPECT_FALSE(Has(atAp, down));
    EXPECT_FALSE(Has(atSta, up));
    // Both sends completed with success, to their own stacks only.
    a_.Run(kxsim::Ms(50));
    kxtest::ExpectOneSendEachThenRelease(*osA_, *osB_);
    connection_.supplicant.reset();
    osA_.reset();
    osB_.reset();

    HaltBoth();
    air_->ClosePcap();

    // tshark's reading of the medium, decrypted from the passphrase and SSID: the 4-way handshake in order,
    // every data frame protected and opened, both payloads on the air from their senders.
    const auto air = kxtest::ReadAir(pcap_, kxtest::AirKeys{{std::string(kPassphrase) + ":" + kSsid}, {}});
    if (air.empty()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(kxtest::CheckHandshakes(air, false), std::vector<std::string>{});
    EXPECT_EQ(kxtest::CheckDataProtected(air), std::vector<std::string>{});
    const auto fromSta = kxtest::PayloadsFrom(air, kxtest::AirAddress(staAddress_.data()), kEtherTypeTest);
    const auto fromAp = kxtest::PayloadsFrom(air, kxtest::AirAddress(apAddress_.data()), kEtherTypeTest);
    EXPECT_NE(std::find(fromSta.begin(), fromSta.end(), up), fromSta.end()) << "tshark reads the station's frame";
    EXPECT_NE(std::find(fromAp.begin(), fromAp.end(), down), fromAp.end()) << "tshark reads the access point's frame";
}

INSTANTIATE_TEST_SUITE_P(HaltFirst, SoftApPair,
                         ::testing::Values(PairCase{"AccessPointHaltsFirst", true},
                                           PairCase{"StationHaltsFirst", false}),
                         [](const ::testing::TestParamInfo<PairCase>& i) { return std::string(i.param.name); });

}  // namespace test_softap_pair
