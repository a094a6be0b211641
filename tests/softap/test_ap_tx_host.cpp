// The access point's transmit path on an adapter the host initialised over the emulated chip, on a medium
// whose pcap tshark dissects: frames the operating system sends on the access-point port reach the air in
// FromDS form with the station's WLAN index; refused frames come back to the operating system; frames for
// a dozing station wait with their TIM bit and leave one per PS-Poll (More Data while more wait) or all at
// wake-up; group frames wait while a station dozes and reach the chip's broadcast/multicast queue at the
// DTIM beacon; the queue's flush at stop; and a halt with frames still buffered leaves nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/chip/txd.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/port.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "host/native_wifi_os.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/diag_regs.h"
#include "sim/device/tx_device.h"
#include "tests/support/host_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_ap_tx_host {

using Bytes = std::vector<uint8_t>;

struct Sta {
    UCHAR addr[6];
};
Sta Addr(UCHAR a, UCHAR b) { return Sta{{0x02, 0x5A, 0x00, 0x00, a, b}}; }
const UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const UCHAR kSource[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};  // a host behind the access point

// What tshark read of one data frame.
struct AirData {
    std::string typeSubtype, ds, tid, moreData, ra, ta, addr3;
};

std::string Mac(const UCHAR* a) {
    char buf[18];
    std::snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return buf;
}

std::vector<AirData> DissectData(const std::string& path) {
    const std::string out = kxtest::RunCommand(
        "tshark -r '" + path +
        "' -Y 'wlan.fc.type == 2' -T fields -E separator='|' -e wlan.fc.type_subtype -e wlan.fc.ds -e wlan.qos.tid "
        "-e wlan.fc.moredata -e wlan.ra -e wlan.ta -e wlan.addr 2>/dev/null");
    std::vector<AirData> frames;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '|')) f.push_back(cell);
        f.resize(7);
        AirData d{f[0], f[1], f[2], f[3], f[4], f[5], ""};
        // wlan.addr lists every address field; the third is Address 3.
        std::istringstream addrs(f[6]);
        std::string a;
        for (int i = 0; i < 3 && std::getline(addrs, a, ','); ++i) d.addr3 = a;
        frames.push_back(d);
    }
    return frames;
}

class ApTxHost : public kxtest::HostFixture {
  protected:
    ApTxHost() : HostFixture(31) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(7);
        air_->SetStandInAcks(true);  // the test plays the stations the frames are meant for
        pcap_ =
            ::testing::TempDir() + "ap_tx_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        ASSERT_TRUE(host_.AttachAir(air_.get()).has_value());
        HostFixture::SetUp();
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);  // NDIS runs the miniport before it passes traffic
        host_.TxSide()->SetFrameTap([this](const kxdev::TxFrameRecord& f) {
            std::lock_guard<std::mutex> lk(mu_);
            if (f.frame.size() >= 24 && ((f.frame[0] >> 2) & 3) == 2) tapped_.push_back(f);
        });
        // Port 0 runs the driver's own access point, started with an SSID.
        pAd->OpMode = OPMODE_AP;
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        pPort->SoftAP.bSoftApReady = 1;
        std::memcpy(pPort->PortCfg.Bssid, pPort->CurrentAddress, 6);
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        if (os_ != nullptr) {
            host_.Run(kxsim::Ms(20));
            os_->TakeSendCompletions();
        }
        host_.TxSide()->SetFrameTap(nullptr);
        HostFixture::TearDown();
        os_.reset();
        host_.DetachAir();
        air_.reset();
    }

    // An associated station, known to the chip's client table.
    PMAC_TAB_ENTRY Associate(const Sta& s, UCHAR psm = PWR_ACTIVE) {
        PMAC_TAB_ENTRY e = MacTableInsertEntry(pAd, pPort, s.addr, TRUE);
        if (e == nullptr) return nullptr;
        e->Sst = SST_ASSOC;
        e->Psm = psm;
        e->ValidAsCLI = 1;
        e->ClientStatusFlags |= fCLIENT_STATUS_WMM_CAPABLE;
        EXPECT_TRUE(AsicUpdateRxWCIDTable(pAd, e->wcid, s.addr));
        return e;
    }
    // A native 802.11 data frame of the operating system to da: no DS bits, Address 2 ours, Address 3 the
    // source behind us, then LLC/SNAP and the payload.
    Bytes OsFrame(const UCHAR* da, UCHAR fill, size_t payload = 40) const {
        Bytes f = {0x08, 0x00, 0, 0};
        f.insert(f.end(), da, da + 6);
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), kSource, kSource + 6);
        f.insert(f.end(), {0x00, 0x00});
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5});  // local experimental EtherType
        f.insert(f.end(), payload, fill);
        return f;
    }
    // Register writes the driver made at a bus address since the control log was cleared.
    size_t CountWrites(uint32_t busAddress) {
        size_t n = 0;
        for (const auto& r : host_.Chip()->ControlLog())
            if (!r.in && r.setup.bRequest == 0x66 && ((uint32_t{r.setup.wValue} << 16) | r.setup.wIndex) == busAddress)
                ++n;
        return n;
    }
    std::vector<kxdev::TxFrameRecord> Tapped() {
        std::lock_guard<std::mutex> lk(mu_);
        return tapped_;
    }
    std::vector<AirData> Air() {
        air_->ClosePcap();
        return DissectData(pcap_);
    }
    // 20 ms for the driver, then on until the chip has sent every frame it took (group frames go at 1 Mb/s,
    // one after the other).
    void Settle() {
        host_.Run(kxsim::Ms(20));
        host_.RunUntil([this] { return host_.TxSide()->HeldPages() == 0; }, kxsim::Sec(1));
    }

    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxhost::NativeWifiOs> os_;
    std::string pcap_;
    std::mutex mu_;
    std::vector<kxdev::TxFrameRecord> tapped_;
};

TEST_F(ApTxHost, FramesToAStationAndToAllGoOutFromDsWithQosAndTheirWlanIndex) {
    pPort->OpStatusFlags |= fOP_STATUS_WMM_INUSED;
    const Sta a = Addr(1, 2);
    PMAC_TAB_ENTRY e = Associate(a);
    ASSERT_NE(e, nullptr);
    const UCHAR bcastWcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_BSSID);
    os_->SetSendPriority(5);
    os_->Send({OsFrame(a.addr, 0x5A)});
    os_->SetSendPriority(0);
    os_->Send({OsFrame(kBroadcast, 0xB0)});
    Settle();
    const auto done = os_->TakeSendCompletions();
    ASSERT_EQ(done.size(), 2u);
    for (const auto& c : done) EXPECT_EQ(c.status, NDIS_STATUS_SUCCESS);

    // The two went through different software queues: find each by its receiver.
    EXPECT_TRUE(host_.TxSide()->Engine().Violations().empty());
    auto tapped = Tapped();
    ASSERT_EQ(tapped.size(), 2u);
    if (tapped[0].frame[4] == 0xFF) std::swap(tapped[0], tapped[1]);
    EXPECT_EQ(tapped[0].wcid, e->wcid);
    EXPECT_EQ(tapped[0].tid, 5);
    EXPECT_EQ(tapped[0].qid, 2) << "priority 5 goes as video";
    EXPECT_FALSE(tapped[0].noAck);
    EXPECT_EQ(tapped[1].wcid, bcastWcid);
    EXPECT_TRUE(tapped[1].noAck);
    EXPECT_TRUE(tapped[1].groupAddressed);

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    auto air = Air();
    ASSERT_EQ(air.size(), 2u);
    if (air[0].ra == "ff:ff:ff:ff:ff:ff") std::swap(air[0], air[1]);
    const std::string bssid = Mac(pPort->PortCfg.Bssid);
    // To the station: QoS data, FromDS, TID 5, Address 3 the BSSID.
    EXPECT_EQ(air[0].typeSubtype, "0x0028");
    EXPECT_EQ(air[0].ds, "0x02");
    EXPECT_EQ(air[0].tid, "5");
    EXPECT_EQ(air[0].ra, Mac(a.addr));
    EXPECT_EQ(air[0].ta, bssid);
    EXPECT_EQ(air[0].addr3, bssid);
    // To all: plain data (no QoS for a group frame), FromDS.
    EXPECT_EQ(air[1].typeSubtype, "0x0020");
    EXPECT_EQ(air[1].ds, "0x02");
    EXPECT_EQ(air[1].ra, "ff:ff:ff:ff:ff:ff");
    EXPECT_EQ(air[1].addr3, bssid);
    for (const auto& f : kxtest::Dissect(pcap_)) {
        EXPECT_FALSE(f.malformed);
        EXPECT_FALSE(f.expertError);
    }
}

TEST_F(ApTxHost, RefusedFramesComeBackToTheOperatingSystemAndNothingIsQueued) {
    const Sta a = Addr(1, 2), unknown = Addr(9, 9);
    PMAC_TAB_ENTRY e = Associate(a);
    ASSERT_NE(e, nullptr);
    struct Case {
        const char* name;
        void (*set)(PPORT, PMAC_TAB_ENTRY);
        const UCHAR* da;
    };
    const Case cases[] = {
        {"unknown destination", [](PPORT, PMAC_TAB_ENTRY) {}, unknown.addr},
        {"authenticated, not associated", [](PPORT, PMAC_TAB_ENTRY x) { x->Sst = SST_AUTH; }, a.addr},
        {"access point not started", [](PPORT p, PMAC_TAB_ENTRY) { p->SoftAP.bSoftApReady = 0; }, a.addr},
        {"carrier asserted",
         [](PPORT p, PMAC_TAB_ENTRY) {
             p->CarrierDetect = 1;
             p->CarrierState = 1;
         },
         kBroadcast},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(pPort, e);
        os_->Send({OsFrame(c.da, 1)});
        Settle();
        const auto done = os_->TakeSendCompletions();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].status, STATUS_UNSUCCESSFUL);
        for (const TX_SW_QUEUE& q : pAd->pTxCfg->TxSwQueue) EXPECT_EQ(q.Number, 0u);
        EXPECT_EQ(e->PsQueue.Number, 0u);
        EXPECT_EQ(pAd->pTxCfg->TxQueuedCnt, 0);
        EXPECT_EQ(pAd->pTxCfg->XcuIdelQueue.Number, NUM_OF_XCU);
        e->Sst = SST_ASSOC;
        pPort->SoftAP.bSoftApReady = 1;
        pPort->CarrierDetect = 0;
        pPort->CarrierState = 0;
    }
    EXPECT_TRUE(Tapped().empty());
}

// With two stations, each frame leaves under the entry of the station its Address 1 names. A frame the
// stack hands down with the distribution-system bit set and Address 1 naming one station while Address 3
// names the other would go under the other's entry (its key and counters): it is refused and never reaches
// the chip.
TEST_F(ApTxHost, EachFrameGoesUnderItsReceiversEntryAndAMismatchNeverReachesTheChip) {
    const Sta a = Addr(1, 2), b = Addr(3, 4);
    PMAC_TAB_ENTRY ea = Associate(a);
    PMAC_TAB_ENTRY eb = Associate(b);
    ASSERT_NE(ea, nullptr);
    ASSERT_NE(eb, nullptr);
    ASSERT_NE(ea->wcid, eb->wcid);
    os_->Send({OsFrame(a.addr, 0xA1), OsFrame(b.addr, 0xB1)});
    Settle();
    auto done = os_->TakeSendCompletions();
    ASSERT_EQ(done.size(), 2u);
    for (const auto& c : done) EXPECT_EQ(c.status, NDIS_STATUS_SUCCESS);
    auto tapped = Tapped();
    ASSERT_EQ(tapped.size(), 2u);
    for (const auto& f : tapped) {
        ASSERT_GE(f.frame.size(), 10u);
        EXPECT_EQ(f.wcid, std::memcmp(f.frame.data() + 4, a.addr, 6) == 0 ? ea->wcid : eb->wcid);
    }
    // To-DS: Address 1 station b, Address 3 (the destination the entry is looked up by) station a.
    Bytes mixed = OsFrame(b.addr, 0xC1);
    mixed[1] = 0x01;
    std::memcpy(mixed.data() + 16, a.addr, 6);
    os_->Send({mixed});
    Settle();
    done = os_->TakeSendCompletions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Tapped().size(), 2u) << "the mismatched frame reached the chip";
    EXPECT_TRUE(host_.TxSide()->Engine().Violations().empty());
}

TEST_F(ApTxHost, ADozingStationsFramesWaitAndLeaveOnePerPsPollWithMoreData) {
    const Sta a = Addr(1, 2), b = Addr(1, 3);
    PMAC_TAB_ENTRY e = Associate(a, PWR_SAVE);
    ASSERT_NE(e, nullptr);
    const UCHAR wcid = e->wcid;
    os_->Send({OsFrame(a.addr, 1), OsFrame(a.addr, 2), OsFrame(a.addr, 3)});
    Settle();
    EXPECT_TRUE(os_->TakeSendCompletions().empty()) << "buffered frames are not done yet";
    EXPECT_EQ(e->PsQueue.Number, 3u);
    EXPECT_EQ(pPort->SoftAP.TimBitmap[0], 1u << wcid);
    EXPECT_TRUE(Tapped().empty());

    // A PS-Poll with the AID of another address releases nothing.
    ApDataHandleRxPsPoll(pAd, b.addr, wcid, 1, pPort, 0);
    Settle();
    EXPECT_EQ(e->PsQueue.Number, 3u);
    // Three PS-Polls: one frame each; the TIM bit goes with the last.
    for (ULONG left = 2;; --left) {
        ApDataHandleRxPsPoll(pAd, a.addr, wcid, 1, pPort, 0);
        Settle();
        EXPECT_EQ(e->PsQueue.Number, left);
        EXPECT_EQ(pPort->SoftAP.TimBitmap[0], left != 0 ? 1u << wcid : 0u);
        if (left == 0) break;
    }
    EXPECT_EQ(os_->TakeSendCompletions().size(), 3u);
    const auto tapped = Tapped();
    ASSERT_EQ(tapped.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(tapped[i].frame[24 + 8], i + 1) << "in the order sent";
    EXPECT_TRUE(host_.TxSide()->Engine().Violations().empty());
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto air = Air();
    ASSERT_EQ(air.size(), 3u);
    EXPECT_EQ(air[0].moreData, "1");
    EXPECT_EQ(air[1].moreData, "1");
    EXPECT_EQ(air[2].moreData, "0");
    for (const auto& d : air) EXPECT_EQ(d.ra, Mac(a.addr));
}

TEST_F(ApTxHost, AStationThatWakesUpGetsEverythingAndStaleFramesAgeOut) {
    const Sta a = Addr(1, 2), b = Addr(1, 3);
    PMAC_TAB_ENTRY ea = Associate(a, PWR_SAVE);
    PMAC_TAB_ENTRY eb = Associate(b, PWR_SAVE);
    ASSERT_NE(ea, nullptr);
    ASSERT_NE(eb, nullptr);
    os_->Send({OsFrame(a.addr, 1), OsFrame(a.addr, 2), OsFrame(b.addr, 3), OsFrame(b.addr, 4)});
    Settle();
    EXPECT_EQ(pPort->SoftAP.TimBitmap[0], (1u << ea->wcid) | (1u << eb->wcid));
    // a wakes up: both of its frames at once, its bit cleared.
    ea->Psm = PWR_ACTIVE;
    ApDataHandleRxPsPoll(pAd, a.addr, ea->wcid, 0, pPort, 1);
    Settle();
    EXPECT_EQ(ea->PsQueue.Number, 0u);
    EXPECT_EQ(pPort->SoftAP.TimBitmap[0], 1u << eb->wcid);
    EXPECT_EQ(Tapped().size(), 2u);
    auto done = os_->TakeSendCompletions();
    ASSERT_EQ(done.size(), 2u);
    for (const auto& c : done) EXPECT_EQ(c.status, NDIS_STATUS_SUCCESS);
    // b never polls: the one-second maintenance drops its frames on the third round that finds them.
    pPort->SoftAP.AgeoutTime = 0;
    for (int round = 1; round <= 3; ++round) {
        MacTableMaintenance(pAd, pPort);
        EXPECT_EQ(eb->PsQueue.Number, round < 3 ? 2u : 0u) << "round " << round;
    }
    Settle();
    done = os_->TakeSendCompletions();
    ASSERT_EQ(done.size(), 2u);
    for (const auto& c : done) EXPECT_NE(c.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Tapped().size(), 2u);
}

TEST_F(ApTxHost, GroupFramesWaitForTheDtimBeaconAndFillTheChipsBroadcastQueue) {
    const Sta a = Addr(1, 2);
    ASSERT_NE(Associate(a, PWR_SAVE), nullptr);
    pAd->BcnSendType = 1;
    pPort->MacTab.fAnyStationInPsm = 1;
    kxdev::DiagRegsModel& diag = host_.Chip()->Diag();
    // 32 group frames are held, the 33rd is refused.
    std::vector<Bytes> group;
    for (UCHAR i = 0; i < 33; ++i) group.push_back(OsFrame(kBroadcast, i));
    os_->Send(group);
    Settle();
    EXPECT_EQ(pPort->MacTab.McastPsQueue.Number, 32u);
    EXPECT_EQ(pPort->SoftAP.TimBitmap[0] & 1, 1u);
    auto done = os_->TakeSendCompletions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(done[0].index, 32u);
    EXPECT_TRUE(Tapped().empty());

    // The chip's queue holds 12: the DTIM beacon hands 3 over, each counted in the chip.
    host_.Chip()->SetRegister(kxdev::DiagRegsModel::kBmcCount, 12);
    const uint32_t flushes = diag.BmcFlushes();
    host_.Chip()->ClearControlLog();
    EXPECT_TRUE(HwCtrlBcnUpdate(pAd, pPort));
    Settle();
    EXPECT_EQ(diag.BmcFlushes(), flushes + 1);
    EXPECT_EQ(diag.LastBmcFlush(), 0x7FFF0001u);
    EXPECT_EQ(CountWrites(kxdev::DiagRegsModel::kBmcCount), 3u);
    EXPECT_EQ(pPort->MacTab.McastPsQueue.Number, 29u);
    auto tapped = Tapped();
    ASSERT_EQ(tapped.size(), 3u);
    for (size_t i = 0; i < tapped.size(); ++i) {
        EXPECT_EQ(tapped[i].qid, 8) << "the chip's broadcast/multicast queue";
        EXPECT_EQ(tapped[i].endpoint, kxdev::kEndpointData45);
        EXPECT_EQ(tapped[i].frame.back(), i) << "in the order sent";
    }
    EXPECT_TRUE(host_.TxSide()->Engine().Violations().empty());
    // A full chip queue takes nothing; an empty one takes 15.
    host_.Chip()->SetRegister(kxdev::DiagRegsModel::kBmcCount, 15);
    EXPECT_TRUE(HwCtrlBcnUpdate(pAd, pPort));
    EXPECT_EQ(pPort->MacTab.McastPsQueue.Number, 29u);
    host_.Chip()->SetRegister(kxdev::DiagRegsModel::kBmcCount, 0);
    EXPECT_TRUE(HwCtrlBcnUpdate(pAd, pPort));
    EXPECT_EQ(pPort->MacTab.McastPsQueue.Number, 14u);
    // Debug control word 3 ignores the dozing station: nothing moves.
    host_.Chip()->SetRegister(kxdev::DiagRegsModel::kBmcCount, 0);
    pAd->BDCrlValue = 3;
    EXPECT_TRUE(HwCtrlBcnUpdate(pAd, pPort));
    EXPECT_EQ(pPort->MacTab.McastPsQueue.Number, 14u);
    pAd->BDCrlValue = 0;
    pPort->MacTab.fAnyStationInPsm = 1;
    EXPECT_TRUE(HwCtrlBcnUpdate(pAd, pPort));
    EXPECT_EQ(pPort->MacTab.McastPsQueue.Number, 0u);
    EXPECT_EQ(pPort->SoftAP.TimBitmap[0] & 1, 1u) << "cleared at the next DTIM beacon";
    EXPECT_TRUE(HwCtrlBcnUpdate(pAd, pPort));
    EXPECT_EQ(pPort->SoftAP.TimBitmap[0] & 1, 0u);
    Settle();
    EXPECT_EQ(Tapped().size(), 32u);
    done = os_->TakeSendCompletions();
    EXPECT_EQ(done.size(), 32u);
    // Software beacons: the DTIM step does not serve them.
    pAd->BcnSendType = 2;
    EXPECT_FALSE(HwCtrlBcnUpdate(pAd, pPort));
}

TEST_F(ApTxHost, WithSoftwareBeaconsTheTbttReleasesEveryGroupFrameAtOnce) {
    ASSERT_NE(Associate(Addr(1, 2), PWR_SAVE), nullptr);
    pPort->MacTab.fAnyStationInPsm = 1;
    os_->Send({OsFrame(kBroadcast, 1), OsFrame(kBroadcast, 2)});
    Settle();
    ASSERT_EQ(pPort->MacTab.McastPsQueue.Number, 2u);
    // Firmware beacons: the firmware's DTIM step releases them, not this timer.
    pAd->BcnSendType = 1;
    ApDataTbttTimeoutTimerCallback(nullptr, pPort, nullptr, nullptr);
    EXPECT_EQ(pPort->MacTab.McastPsQueue.Number, 2u);
    pAd->BcnSendType = 2;
    ApDataTbttTimeoutTimerCallback(nullptr, pPort, nullptr, nullptr);
    EXPECT_EQ(pPort->MacTab.McastPsQueue.Number, 0u);
    EXPECT_EQ(pPort->SoftAP.TimBitmap[0] & 1, 0u);
    Settle();
    const auto tapped = Tapped();
    ASSERT_EQ(tapped.size(), 2u);
    for (const auto& f : tapped) EXPECT_EQ(f.qid, 1) << "software queue 1 keeps its own queue";
    EXPECT_EQ(os_->TakeSendCompletions().size(), 2u);
}

TEST_F(ApTxHost, TheGroupFrameRateFollowsSoftApForceMulticastRate) {
    PMAC_TAB_ENTRY bcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
    ASSERT_NE(bcast, nullptr);
    ULONG bcastPhy = 0;
    WRITE_PHY_CFG_MODE(pAd, &bcastPhy, MODE_OFDM);
    WRITE_PHY_CFG_MCS(pAd, &bcastPhy, 2);
    bcast->TxPhyCfg = bcastPhy;
    const ULONG kUser = 0x10010000u;  // allowed (bit 28), user-defined word in the low half
    struct Case {
        const char* name;
        ULONG force;
        UCHAR channel;
        UCHAR mode, mcs;
    };
    const Case cases[] = {
        {"valid user word: OFDM MCS 3", kUser | (1u << 14) | 3, 6, MODE_OFDM, 3},
        {"invalid user word on channel 36: OFDM 24 Mb/s", kUser | 7, 36, MODE_OFDM, 4},
        {"invalid user word on channel 6: CCK 1 Mb/s", kUser | 7, 6, MODE_CCK, 0},
        {"no change allowed: the broadcast entry's rate", 0x00010000u | (1u << 14) | 3, 6, MODE_OFDM, 2},
    };
    const UCHAR channel = pPort->Channel;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->SoftAPForceMulticastRate = c.force;
        pPort->Channel = c.channel;
        pPort->LastTxRate = 0xFFFFFFFF;
        os_->Send({OsFrame(kBroadcast, 1)});
        Settle();
        ASSERT_EQ(os_->TakeSendCompletions().size(), 1u);
        EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &pPort->LastTxRate), c.mode);
        EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &pPort->LastTxRate), c.mcs);
    }
    pPort->Channel = channel;
    pPort->SoftAPForceMulticastRate = 0;
}

TEST_F(ApTxHost, WithAClientTheGroupFrameRateFallsBackToOfdmAsThePolicySays) {
    PMAC_TAB_ENTRY bcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
    ASSERT_NE(bcast, nullptr);
    constexpr ULONG kAuto = 0x11000000u;    // automatic policy, change allowed
    constexpr ULONG kLegacy = 0x10100000u;  // legacy policy, change allowed
    struct Case {
        const char* name;
        ULONG force;
        bool client;
        UCHAR mode, mcs;          // the broadcast entry's rate
        UCHAR wantMode, wantMcs;  // the group frame's
    };
    const Case cases[] = {
        {"automatic without a client: the broadcast entry's rate", kAuto, false, MODE_HTMIX, 12, MODE_HTMIX, 12},
        {"automatic: HT MCS 12 at the MCS of 54 Mb/s", kAuto, true, MODE_HTMIX, 12, MODE_HTMIX, 7},
        {"automatic: HT MCS 9 at the MCS of 18 Mb/s", kAuto, true, MODE_HTMIX, 9, MODE_HTMIX, 3},
        {"automatic: OFDM MCS 5 stays", kAuto, true, MODE_OFDM, 5, MODE_OFDM, 5},
        {"legacy: HT MCS 2 at 20 MHz becomes OFDM 12 Mb/s", kLegacy, true, MODE_HTMIX, 2, MODE_OFDM, 2},
    };
    bool associated = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.client && !associated) {
            ASSERT_NE(Associate(Addr(0, 1)), nullptr);
            associated = true;
        }
        ULONG phy = 0;
        WRITE_PHY_CFG_MODE(pAd, &phy, c.mode);
        WRITE_PHY_CFG_MCS(pAd, &phy, c.mcs);
        bcast->TxPhyCfg = phy;
        pPort->SoftAPForceMulticastRate = c.force;
        pPort->LastTxRate = 0xFFFFFFFF;
        os_->Send({OsFrame(kBroadcast, 1)});
        Settle();
        ASSERT_EQ(os_->TakeSendCompletions().size(), 1u);
        EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &pPort->LastTxRate), c.wantMode);
        EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &pPort->LastTxRate), c.wantMcs);
    }
    pPort->SoftAPForceMulticastRate = 0;
}

TEST_F(ApTxHost, TheDestinationLookupGivesTheManagementRateUntilAWpaHandshakeEnds) {
    const Sta a = Addr(1, 2);
    PMAC_TAB_ENTRY e = Associate(a);
    ASSERT_NE(e, nullptr);
    e->CurrTxRate = 11;
    pPort->MlmeRate = 4;
    struct Case {
        ULONG authMode;
        ULONG groupKeyDone;
        UCHAR rate;
    };
    const Case cases[] = {{DOT11_AUTH_ALGO_80211_OPEN, 0, 11}, {0x80000004u, 0, 11}, {6, 0, 4}, {6, 1, 11}};
    for (const Case& c : cases) {
        e->AuthMode = c.authMode;
        e->GroupKeyDone = c.groupKeyDone;
        ULONG sst = 0;
        UCHAR wcid = 0, psm = 9, rate = 0;
        EXPECT_EQ(APSsPsInquiry(pAd, pPort, a.addr, &sst, &wcid, &psm, &rate), e);
        EXPECT_EQ(sst, SST_ASSOC);
        EXPECT_EQ(wcid, e->wcid);
        EXPECT_EQ(psm, PWR_ACTIVE);
        EXPECT_EQ(rate, c.rate) << c.authMode << "/" << c.groupKeyDone;
    }
    // A group address: the broadcast entry's facts, no entry.
    ULONG sst = 0;
    UCHAR wcid = 9, psm = 9, rate = 0;
    EXPECT_EQ(APSsPsInquiry(pAd, pPort, kBroadcast, &sst, &wcid, &psm, &rate), nullptr);
    EXPECT_EQ(sst, SST_ASSOC);
    EXPECT_EQ(wcid, MacTabGetWcidByRole(pPort, ROLE_WLANIDX_BSSID));
    EXPECT_EQ(rate, 4);
}

TEST_F(ApTxHost, TheFlushAtStopEmptiesTheChipsBroadcastQueueAndResetsItsCounter) {
    kxdev::DiagRegsModel& diag = host_.Chip()->Diag();
    host_.Chip()->SetRegister(kxdev::DiagRegsModel::kBmcCount, 9);
    pAd->BcnSendType = 2;
    const uint32_t flushes = diag.BmcFlushes();
    EXPECT_FALSE(HwFlushBmcQ(pAd, pPort));
    EXPECT_EQ(diag.BmcFlushes(), flushes);
    pAd->BcnSendType = 1;
    EXPECT_TRUE(HwFlushBmcQ(pAd, pPort));
    EXPECT_EQ(diag.BmcFlushes(), flushes + 1);
    EXPECT_EQ(diag.LastBmcFlush(), 0x7FFF0001u);
    EXPECT_EQ(diag.BmcCounterResets(), 1u);
    EXPECT_EQ(host_.Chip()->Register(kxdev::DiagRegsModel::kBmcCount), 0u);
    EXPECT_EQ(host_.Chip()->Register(kxdev::DiagRegsModel::kBmcCounterReset), 0u) << "the reset was seen done";
    // The PSE command that drops the slot's frames of queue 8: flush, 8, 3, queue 8, slot 0 (done: start
    // bit clear).
    EXPECT_EQ(host_.Chip()->Register(kxdev::DiagRegsModel::kPseQueueCmd), 0x28C80000u);
}

TEST_F(ApTxHost, AHaltWithFramesStillBufferedCompletesThemAllAndLeavesNothingBehind) {
    const Sta a = Addr(1, 2);
    ASSERT_NE(Associate(a, PWR_SAVE), nullptr);
    pPort->MacTab.fAnyStationInPsm = 1;
    os_->Send({OsFrame(a.addr, 1), OsFrame(a.addr, 2), OsFrame(kBroadcast, 3)});
    Settle();
    EXPECT_TRUE(os_->TakeSendCompletions().empty());
    // NDIS pauses the miniport before it halts it.
    host_.Pause(kxsim::Sec(2));
    host_.HaltAdapter();
    const auto done = os_->TakeSendCompletions();
    EXPECT_EQ(done.size(), 3u);
    for (const auto& c : done) EXPECT_NE(c.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(os_->OutstandingSends(), 0u);
    EXPECT_EQ(os_->StraySendCompletions(), 0u);
    os_.reset();
}

}  // namespace test_ap_tx_host
