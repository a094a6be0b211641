// The adapter on the peers' air: the host puts the emulated chip's radio on the same medium as the
// simulated peers, on the channel the chip's firmware is tuned to. A probe request the driver sends goes
// on the air (and into the medium's pcap beside the peers' beacons) on that channel only, and the access
// point there, an independent peer, answers it to the adapter's address; after the driver switches the
// chip to another channel, the frames follow. What the chip's radio hears comes back up through its receive
// side and the bulk-in pipe: a scan finds every network.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/chip/channel_switch.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "tests/support/host_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_adapter_on_air {

using Mac = std::array<uint8_t, 6>;

const Mac kLeftBssid = {0x02, 0x4B, 0x58, 0xA0, 0x00, 0x01};   // on channel 1
const Mac kRightBssid = {0x02, 0x4B, 0x58, 0xA0, 0x00, 0x02};  // on channel 6

Mac At(const std::vector<uint8_t>& f, size_t offset) {
    Mac m{};
    if (f.size() >= offset + 6) std::copy_n(f.begin() + static_cast<long>(offset), 6, m.begin());
    return m;
}

class AdapterOnAir : public ::testing::Test {
  protected:
    void SetUp() override {
        pcap_ = ::testing::TempDir() + "adapter_on_air_" + std::to_string(getpid()) + ".pcap";
        air_ = std::make_unique<kxsim::Medium>(1);
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        left_ = MakeAp("kx-left", kLeftBssid, 1);
        right_ = MakeAp("kx-right", kRightBssid, 6);
        radio_ = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio_.has_value());
        ASSERT_EQ(host_.Start(), NDIS_STATUS_SUCCESS);
        pAd = host_.Adapter();
        std::copy_n(pAd->CurrentAddress, 6, self_.begin());
    }
    void TearDown() override {
        // The halt runs on the air; then the chip leaves it before the peers and the air go.
        kxtest::ExpectCleanHalt(host_.Stop());
        host_.DetachAir();
        left_.reset();
        right_.reset();
        air_.reset();
        std::remove(pcap_.c_str());
        EXPECT_TRUE(kxsim::Bugs().empty());
    }
    std::unique_ptr<kxpeer::AccessPoint> MakeAp(const std::string& ssid, const Mac& bssid, unsigned channel) {
        kxpeer::ApConfig c;
        c.ssid = ssid;
        c.bssid = bssid;
        c.channel = channel;
        return std::make_unique<kxpeer::AccessPoint>(*air_, c);
    }
    // A wildcard probe request from the adapter's address, sent through the driver's management path.
    void SendProbe() {
        std::vector<UCHAR> f = {0x40, 0x00, 0x00, 0x00};
        f.insert(f.end(), 6, 0xFF);
        f.insert(f.end(), self_.begin(), self_.end());
        f.insert(f.end(), 6, 0xFF);
        f.insert(f.end(), {0x00, 0x00});                          // sequence (the driver numbers it)
        f.insert(f.end(), {0x00, 0x00});                          // SSID: wildcard
        f.insert(f.end(), {0x01, 0x04, 0x02, 0x04, 0x0B, 0x16});  // supported rates 1, 2, 5.5, 11
        ASSERT_EQ(NdisCommonMiniportMMRequest(pAd, f.data(), static_cast<ULONG>(f.size()), 0), NDIS_STATUS_SUCCESS);
    }

    kxtest::DriverHost host_{1, &DriverEntry};
    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxpeer::AccessPoint> left_, right_;
    std::optional<kxsim::Medium::RadioId> radio_;
    std::string pcap_;
    PADAPTER pAd = nullptr;
    Mac self_{};
};

TEST_F(AdapterOnAir, ProbesGoOutOnTheChipsChannelAndTheAccessPointThereAnswers) {
    struct Step {
        unsigned switchTo;  // 0: stay where the chip is
        const char* frequency;
        Mac answeredBy;
    };
    const std::vector<Step> steps = {
        {0, "2412", kLeftBssid},  // the chip starts on channel 1
        {6, "2437", kRightBssid},
        {1, "2412", kLeftBssid},
    };
    for (const Step& s : steps) {
        if (s.switchTo != 0) {
            AsicSwitchChannel(pAd->PortList[0], static_cast<UCHAR>(s.switchTo), static_cast<UCHAR>(s.switchTo), 0,
                              FALSE);
            host_.Run(kxsim::Ms(20));
            EXPECT_EQ(host_.Firmware()->State().controlChannel, s.switchTo);
            EXPECT_EQ(air_->Channel(*radio_), s.switchTo) << "the chip's radio follows its firmware";
        }
        SendProbe();
        host_.Run(kxsim::Ms(50));
    }
    EXPECT_EQ(host_.TxSide()->Engine().GetStats().frames, steps.size());
    EXPECT_TRUE(host_.TxSide()->Engine().Violations().empty());
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed: the capture is not dissected";
    air_->ClosePcap();
    const auto frames = kxtest::Dissect(pcap_);
    std::vector<std::string> probeFrequencies;
    std::vector<std::pair<std::string, Mac>> answers;
    size_t beacons = 0;
    for (const auto& f : frames) {
        EXPECT_FALSE(f.malformed);
        EXPECT_FALSE(f.expertError);
        if (f.typeSubtype == "0x0008") ++beacons;
        if (f.typeSubtype == "0x0004" && At(f.bytes, 10) == self_) probeFrequencies.push_back(f.frequency);
        if (f.typeSubtype == "0x0005" && At(f.bytes, 4) == self_) answers.emplace_back(f.frequency, At(f.bytes, 10));
    }
    EXPECT_GT(beacons, 0u) << "the adapter's frames sit beside the peers'";
    ASSERT_EQ(probeFrequencies.size(), steps.size());
    ASSERT_EQ(answers.size(), steps.size()) << "one access point answers each probe: the one on the chip's channel";
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(probeFrequencies[i], steps[i].frequency);
        EXPECT_EQ(answers[i].first, steps[i].frequency);
        EXPECT_EQ(answers[i].second, steps[i].answeredBy);
    }
}

// A scan end to end on the host: the driver's probe requests leave through the chip's transmit side, the
// access points' beacons and answers come back through the chip's receive side, its bulk-in pipe and the
// driver's receive path, and the scan table ends with every network on a channel of the adapter's list,
// the hidden one named by its answer to the directed probe.
TEST_F(AdapterOnAir, AScanFindsEveryNetworkThroughTheChipsReceiveSide) {
    kxpeer::ApConfig c;
    c.ssid = "kx-hidden";
    c.bssid = {0x02, 0x4B, 0x58, 0xA0, 0x00, 0x0B};
    c.channel = 11;
    c.hidden = true;
    kxpeer::AccessPoint hidden(*air_, c);
    c.ssid = "kx-five";
    c.bssid = {0x02, 0x4B, 0x58, 0xA0, 0x00, 0x24};
    c.channel = 36;
    c.hidden = false;
    kxpeer::AccessPoint five(*air_, c);
    // Dual band (registry ChannelMode 1): channels 1 to 11 and 36 to 48.
    PPORT pPort = pAd->PortList[0];
    pAd->HwCfg.ChannelMode = 1;
    pPort->CommonCfg.PhyMode = pPort->CommonCfg.InitPhyMode = PHY_11ABGN_MIXED;
    pPort->CommonCfg.CountryRegion = 0;
    pPort->CommonCfg.CountryRegionABand = 6;
    BuildChannelList(pAd, pPort);

    MLME_SCAN_REQ_STRUCT r{};
    r.BssType = 3;
    r.ScanType = SCAN_ACTIVE;
    r.NumOfSsids = 2;  // the wildcard and the hidden network's name
    r.Ssids[1].uSSIDLength = 9;
    std::memcpy(r.Ssids[1].ucSSID, "kx-hidden", 9);
    ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ, sizeof(r), &r));
    for (int i = 0; i < 100 && (i == 0 || pPort->Mlme.SyncMachine.CurrState != SYNC_IDLE); ++i)
        host_.Run(kxsim::Ms(100));
    EXPECT_EQ(pPort->Mlme.SyncMachine.CurrState, SYNC_IDLE);

    struct Want {
        Mac bssid;
        const char* ssid;
        UCHAR channel;
        bool hidden;
    } wants[] = {{kLeftBssid, "kx-left", 1, false},
                 {kRightBssid, "kx-right", 6, false},
                 {c.bssid, "kx-five", 36, false},
                 {{0x02, 0x4B, 0x58, 0xA0, 0x00, 0x0B}, "kx-hidden", 11, true}};
    EXPECT_EQ(pAd->ScanTab.BssNr, 4u);
    for (const Want& w : wants) {
        SCOPED_TRACE(w.ssid);
        const BSS_ENTRY* e = nullptr;
        for (ULONG i = 0; i < pAd->ScanTab.BssNr && i < MAX_LEN_OF_BSS_TABLE; ++i)
            if (std::equal(w.bssid.begin(), w.bssid.end(), pAd->ScanTab.BssEntry[i].Bssid))
                e = &pAd->ScanTab.BssEntry[i];
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->Ssid), e->SsidLen), w.ssid);
        EXPECT_EQ(e->Channel, w.channel);
        EXPECT_EQ(e->bHidden != 0, w.hidden);
        EXPECT_EQ(e->Rssi, -40) << "the medium's signal, carried in the chip's receive descriptor";
    }
    EXPECT_EQ(host_.RxSide()->Dropped(), 0u);
}

}  // namespace test_adapter_on_air
