// The native 802.11 transmit statistics the operating system reads (OID_DOT11_STATISTICS) on an open link
// it connected: every data frame the driver puts on the air counts once, in the unicast or the multicast
// MAC counters by its Address 1, and in the transmitted-frame and transmitted-fragment counters of every
// supported PHY type (the default port). Evidence: the frames tshark reads off the air, and the statistics
// record as the operating system receives it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "host/native_wifi_os.h"
#include "host/os_adhoc.h"
#include "host/os_connect.h"
#include "sim/peers/ieee80211.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/air_evidence.h"

namespace test_send_counters_air {

using kxhost::Bytes;
using kxpeer::Mac;

constexpr NDIS_OID kStatistics = 0x0E020183;  // OID_DOT11_STATISTICS
constexpr uint16_t kEtherTypeTest = 0x88B5;
constexpr uint32_t kUcastCounters = 32;    // DOT11_STATISTICS: unicast DOT11_MAC_FRAME_STATISTICS
constexpr uint32_t kMcastCounters = 144;   // multicast DOT11_MAC_FRAME_STATISTICS
constexpr uint32_t kPhyCounters = 256;     // the first DOT11_PHY_FRAME_STATISTICS
constexpr uint32_t kPhyBlock = 144;        // one PHY type's counters
constexpr uint32_t kPhyFrames = 0;         // ullTransmittedFrameCount
constexpr uint32_t kPhyFragments = 6 * 8;  // ullTransmittedFragmentCount
const Mac kDsHost = {0x02, 0xD5, 0x00, 0x00, 0x00, 0x09};

kxpeer::ApConfig Network() {
    kxpeer::ApConfig c;
    c.ssid = "kx-send-counters";
    c.channel = 6;
    return c;
}

uint64_t Le64(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b.at(at + i)) << (8 * i);
    return v;
}

// The transmit counters of one statistics record.
struct TxCounts {
    uint64_t ucast = 0;
    uint64_t mcast = 0;
    std::vector<uint64_t> phyFrames;
    std::vector<uint64_t> phyFragments;
};

class SendCountersAir : public kxtest::HostApOnAir {
  protected:
    SendCountersAir() : HostApOnAir(7, 17, Network()) {}
    void SetUp() override {
        HostApOnAir::SetUp();
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
        pcap_ = ::testing::TempDir() + "kx_send_counters_" + std::to_string(getpid()) + ".pcap";
    }
    void TearDown() override {
        if (os_) os_->ReturnHeldNow();
        os_.reset();
        HostApOnAir::TearDown();
        ::unlink(pcap_.c_str());
    }

    TxCounts Ask() {
        const ULONG phys = pAd->pSupportedPhyTypes->uNumOfEntries;
        const auto r = os_->Query(kStatistics, 400 + kPhyBlock * phys);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        TxCounts c;
        if (r.status != NDIS_STATUS_SUCCESS) return c;
        c.ucast = Le64(r.buffer, kUcastCounters);
        c.mcast = Le64(r.buffer, kMcastCounters);
        for (ULONG i = 0; i < phys; ++i) {
            c.phyFrames.push_back(Le64(r.buffer, kPhyCounters + kPhyBlock * i + kPhyFrames));
            c.phyFragments.push_back(Le64(r.buffer, kPhyCounters + kPhyBlock * i + kPhyFragments));
        }
        return c;
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
    std::string pcap_;
};

TEST_F(SendCountersAir, EachFrameOnTheAirCountsOnceByItsReceiverClassAndOnEveryPhyType) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    kxhost::OsConnectProfile p;
    p.ssid = Network().ssid;
    ASSERT_TRUE(kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12)).connected);
    const auto self = kxhost::OsCurrentAddress(*os_);
    ASSERT_TRUE(self.has_value());
    RunUntilSent(kxsim::Ms(50));
    const TxCounts before = Ask();
    ASSERT_GE(before.phyFrames.size(), 2u);

    // Three frames to the access point, then two to every station of the network (Address 1 broadcast).
    constexpr uint64_t kUnicast = 3;
    constexpr uint64_t kGroup = 2;
    ASSERT_TRUE(air_->OpenPcap(pcap_));
    std::vector<Bytes> frames;
    for (uint64_t i = 0; i < kUnicast; ++i)
        frames.push_back(kxhost::ToDsDataFrame(Network().bssid, *self, kDsHost, kEtherTypeTest,
                                               Bytes(120, static_cast<uint8_t>(0x40 + i))));
    const kxhost::MacAddress broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (uint64_t i = 0; i < kGroup; ++i)
        frames.push_back(kxhost::AdhocDataFrame(broadcast, *self, Network().bssid, kEtherTypeTest,
                                                Bytes(80, static_cast<uint8_t>(0x60 + i))));
    os_->Send(frames);
    RunUntilSent(kxsim::Ms(50));
    air_->ClosePcap();

    // What went on the air with the test's EtherType.
    const std::string me = kxtest::AirAddress(self->data());
    uint64_t airUnicast = 0;
    uint64_t airGroup = 0;
    for (const kxtest::AirRecord& r : kxtest::ReadAir(pcap_)) {
        if (r.ta != me || !r.CarriesPayload() || r.etherType != kEtherTypeTest || r.retry) continue;
        if (r.GroupAddressed()) {
            ++airGroup;
        } else {
            ++airUnicast;
        }
    }
    ASSERT_EQ(airUnicast, kUnicast) << "tshark reads the unicast frames off the air";
    ASSERT_EQ(airGroup, kGroup) << "tshark reads the broadcast frames off the air";

    const TxCounts after = Ask();
    EXPECT_EQ(after.ucast - before.ucast, kUnicast);
    EXPECT_EQ(after.mcast - before.mcast, kGroup);
    ASSERT_EQ(after.phyFrames.size(), before.phyFrames.size());
    for (size_t i = 0; i < after.phyFrames.size(); ++i) {
        EXPECT_EQ(after.phyFrames[i] - before.phyFrames[i], kUnicast + kGroup) << "PHY type " << i;
        EXPECT_EQ(after.phyFragments[i] - before.phyFragments[i], kUnicast + kGroup) << "PHY type " << i;
    }
}

}  // namespace test_send_counters_air
