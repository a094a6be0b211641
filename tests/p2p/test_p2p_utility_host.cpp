// Wi-Fi Direct driven as the utility drives it: the configuration record through the vendor request
// (0xFFF101D4) and the driver's own 100 ms tick, on an adapter over the emulated chip on a simulated medium.
// The tick runs the Wi-Fi Direct period on the device port only while Wi-Fi Direct is on there; the search
// rounds probe the channels their plan names (listening radios on every channel of the adapter's list
// record the probe requests the chip sent).
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/p2p/p2p_ctrl.h"
#include "host/native_wifi_os.h"
#include "sim/air/medium.h"
#include "tests/p2p/p2p_air_fixture.h"
#include "tests/support/test_frames.h"
#include "tests/support/tshark_oracle.h"

namespace {

using kxtest::Bytes;

constexpr NDIS_OID kSetP2pConfig = 0xFFF101D4;

class P2pUtilityHost : public kxtest::P2pAirFixture {
  protected:
    P2pUtilityHost() : P2pAirFixture(73, "p2p_utility") {}
    void SetUp() override {
        P2pAirFixture::SetUp();
        if (HasFatalFailure()) return;
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
        chipRadio_ = 0;
        // One listening radio per channel of the adapter's list: the probe requests of the chip, by channel.
        for (UCHAR i = 0; i < pAd->HwCfg.ChannelListNum; ++i) {
            const unsigned ch = pAd->HwCfg.ChannelList[i].Channel;
            listeners_.push_back(air_->AddRadio("listen-" + std::to_string(ch), ch, [this](const kxsim::AirFrame& f) {
                if (f.bytes.size() >= 16 && f.bytes[0] == 0x40 &&
                    std::equal(f.bytes.begin() + 10, f.bytes.begin() + 16, pPort->CurrentAddress))
                    probes_.push_back({f.tsfUs, f.channel});
            }));
        }
    }
    void ReleasePeers() override {
        if (os_) {
            os_->ReturnHeldNow();
            os_.reset();
        }
        for (auto id : listeners_) air_->RemoveRadio(id);
        listeners_.clear();
    }
    NDIS_STATUS Command(UCHAR code, UCHAR intent = 0) {
        P2P_CONFIG_RECORD r{};
        r.Command = code;
        std::memcpy(r.DeviceName, "kx-utility", 10);
        r.DeviceNameLen = 10;
        r.GoIntent = intent;
        const Bytes b(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + sizeof(r));
        return os_->Set(kSetP2pConfig, b).status;
    }
    // The channels of each search since `from`, a search being a burst of probe requests with less than a
    // second between two of them (searches are two seconds apart at least).
    std::vector<std::vector<unsigned>> Searches(size_t from) const {
        std::vector<std::vector<unsigned>> out;
        uint64_t last = 0;
        for (size_t i = from; i < probes_.size(); ++i) {
            const auto& p = probes_[i];
            if (out.empty() || p.first - last > 1000000) out.emplace_back();
            if (std::find(out.back().begin(), out.back().end(), p.second) == out.back().end())
                out.back().push_back(p.second);
            last = p.first;
        }
        return out;
    }
    std::vector<unsigned> AdapterChannels() const {
        std::vector<unsigned> v;
        for (UCHAR i = 0; i < pAd->HwCfg.ChannelListNum; ++i) v.push_back(pAd->HwCfg.ChannelList[i].Channel);
        return v;
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
    kxsim::Medium::RadioId chipRadio_ = 0;
    std::vector<kxsim::Medium::RadioId> listeners_;
    std::vector<std::pair<uint64_t, unsigned>> probes_;  // (virtual microseconds, channel)
};

// The tick queues the period for the device port (port 0, a station-type port) only while Wi-Fi Direct is on
// there: no period runs before the utility switches it on, ten a second after.
TEST_F(P2pUtilityHost, TheTickRunsTheWifiDirectPeriodOnTheDevicePortWhileWifiDirectIsOn) {
    P2P_CFG& c = pPort->P2PCfg;
    ASSERT_EQ(pPort->PortType, PORT_TYPE_EXT_STA);
    ASSERT_EQ(c.P2PDiscoProvState, P2P_DISABLE);
    const ULONG before = c.P2pCounter.CounterAftrConnect;
    host_.Run(kxsim::Ms(1000));
    EXPECT_EQ(c.P2pCounter.CounterAftrConnect, before) << "no period while Wi-Fi Direct is off";
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(c.P2PDiscoProvState, P2P_ENABLE_LISTEN_ONLY);
    const ULONG on = c.P2pCounter.CounterAftrConnect;
    host_.Run(kxsim::Ms(1000));
    EXPECT_EQ(c.P2pCounter.CounterAftrConnect - on, 10u) << "one period per tick";
}

// The discovery rounds' channels on the air, by the plan's type and round: type 1 the adapter's whole list
// every round, type 4 the social channels every round, type 3 the whole list on every fourth round (0, 4)
// and the social channels between; type 0 (the utility's refresh) the social channels while the rounds are
// planned in the early stage (40 periods after the button: the first two searches of this seed), then the
// whole list.
TEST_F(P2pUtilityHost, SearchRoundsProbeTheChannelsTheirPlanNames) {
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    const std::vector<unsigned> all = AdapterChannels();
    const std::vector<unsigned> social = {1, 6, 11};
    ASSERT_GT(all.size(), 4u);
    struct Case {
        const char* name;
        ULONG discoverType;
        bool refresh;           // the utility's command 2 instead of a direct plan
        std::vector<int> plan;  // per search: 1 the whole list, 0 the social channels
    } const cases[] = {
        {"type 1", 1, false, {1, 1, 1}},
        {"type 4", 4, false, {0, 0, 0}},
        {"type 3", 3, false, {1, 0, 0, 0, 1}},
        {"type 0, refresh", 0, true, {0, 0, 1}},
    };
    P2P_CFG& c = pPort->P2PCfg;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        P2pGotoListenOnly(pAd, pPort);
        host_.Run(kxsim::Ms(3000));  // any scan of the previous case ends
        const size_t mark = probes_.size();
        if (k.refresh) {
            ASSERT_EQ(Command(2), NDIS_STATUS_SUCCESS);
        } else {
            c.P2pCounter.CounterAftrScanButton = 0;
            P2pGotoScan(pAd, pPort, k.discoverType, 2);
        }
        // Keep the discovery time-out away so that enough rounds run.
        for (size_t s = 0; s < 40 && Searches(mark).size() < k.plan.size() + 1; ++s) {
            host_.Run(kxsim::Ms(1000));
            if (c.P2pCounter.CounterAftrScanButton > 100 && !k.refresh) c.P2pCounter.CounterAftrScanButton = 41;
        }
        const auto searches = Searches(mark);
        ASSERT_GE(searches.size(), k.plan.size());
        for (size_t i = 0; i < k.plan.size(); ++i) {
            std::vector<unsigned> got = searches[i];
            std::sort(got.begin(), got.end());
            std::vector<unsigned> want = k.plan[i] ? all : social;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << "search " << i;
        }
    }
}

}  // namespace
