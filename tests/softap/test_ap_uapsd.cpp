// U-APSD of a group owner's port on an adapter the host initialised over the emulated chip, on a medium
// whose pcap tshark dissects: the station's U-APSD categories from its QoS Info, frames of its
// delivery-enabled categories held while it dozes, a trigger frame that releases them in one service period
// (More Data on all but the last, EOSP on the last), a QoS-Null with EOSP when nothing waits, the clean-up
// and ageing that give every held frame back as failed, a halt that leaves nothing behind, and no effect
// at all while the adapter's U-APSD enable pair is clear. Nothing in the product sets that pair (these tests
// set it by hand): they show the mechanism, not a feature a user of the driver can reach.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/chip/wtbl.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "host/native_wifi_os.h"
#include "sim/air/medium.h"
#include "sim/device/tx_device.h"
#include "tests/softap/ap_qos_air.h"
#include "tests/support/host_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_ap_uapsd {

using Bytes = std::vector<uint8_t>;

const UCHAR kSource[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr ULONG kApsdCapable = 0x4000;
// QoS Info bits of the categories.
constexpr UCHAR kVo = 0x01, kVi = 0x02, kBk = 0x04, kBe = 0x08;
// Queue indexes.
constexpr UCHAR kQBk = 0, kQBe = 1, kQVi = 2, kQVo = 3;

struct Sta {
    UCHAR addr[6];
};
Sta Addr(UCHAR b) { return Sta{{0x02, 0x5A, 0x00, 0x00, 0x07, b}}; }

std::string Mac(const UCHAR* a) {
    char buf[18];
    std::snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return buf;
}

bool On(const std::string& v) { return kxtest::AirFlagOn(v); }

using AirData = kxtest::QosAirFrame;

class ApUapsdHost : public kxtest::HostFixture {
  protected:
    ApUapsdHost() : HostFixture(41) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(9);
        air_->SetStandInAcks(true);  // the test plays the stations the frames are meant for
        pcap_ = ::testing::TempDir() + "ap_uapsd_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        ASSERT_TRUE(host_.AttachAir(air_.get()).has_value());
        HostFixture::SetUp();
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        host_.TxSide()->SetFrameTap([this](const kxdev::TxFrameRecord& f) {
            std::lock_guard<std::mutex> lk(mu_);
            if (f.frame.size() >= 24 && ((f.frame[0] >> 2) & 3) == 2) tapped_.push_back(f);
        });
        // Port 0 is a Wi-Fi Direct group owner with WMM, taking U-APSD stations.
        pAd->OpMode = OPMODE_AP;
        pPort->PortSubtype = PORTSUBTYPE_P2PGO;
        pPort->SoftAP.bSoftApReady = 1;
        pPort->OpStatusFlags |= fOP_STATUS_WMM_INUSED;
        pPort->CommonCfg.bAPSDCapable = TRUE;
        std::memcpy(pPort->PortCfg.Bssid, pPort->CurrentAddress, 6);
        Enable(true);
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
    void Enable(bool on) {
        pAd->UAPSD.UapsdEnable[0] = on ? 1 : 0;
        pAd->UAPSD.UapsdEnable[1] = on ? 1 : 0;
    }
    // A WMM station that associated with that QoS Info and then dozed.
    PMAC_TAB_ENTRY Associate(const Sta& s, UCHAR qosInfo) {
        PMAC_TAB_ENTRY e = MacTableInsertEntry(pAd, pPort, s.addr, TRUE);
        if (e == nullptr) return nullptr;
        e->Sst = SST_ASSOC;
        e->ValidAsCLI = 1;
        e->ClientStatusFlags |= fCLIENT_STATUS_WMM_CAPABLE;
        EXPECT_TRUE(AsicUpdateRxWCIDTable(pAd, e->wcid, s.addr));
        ApUapsdAssocParse(pAd, pPort, e, qosInfo);
        e->Psm = PWR_SAVE;
        return e;
    }
    Bytes OsFrame(const UCHAR* da, UCHAR fill) const {
        Bytes f = {0x08, 0x00, 0, 0};
        f.insert(f.end(), da, da + 6);
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), kSource, kSource + 6);
        f.insert(f.end(), {0x00, 0x00});
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5});
        f.insert(f.end(), 40, fill);
        return f;
    }
    void SendAt(UCHAR priority, const Sta& s, UCHAR fill) {
        os_->SetSendPriority(priority);
        os_->Send({OsFrame(s.addr, fill)});
    }
    ULONG Held(PMAC_TAB_ENTRY e) const {
        ULONG n = 0;
        for (const auto& q : e->Uapsd.UAPSDQueue) n += q.Number;
        return n;
    }
    std::vector<kxdev::TxFrameRecord> Tapped() {
        std::lock_guard<std::mutex> lk(mu_);
        return tapped_;
    }
    std::vector<AirData> Air() {
        air_->ClosePcap();
        return kxtest::DissectQosData(pcap_);
    }
    void Settle() { host_.Run(kxsim::Ms(20)); }

    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxhost::NativeWifiOs> os_;
    std::string pcap_;
    std::mutex mu_;
    std::vector<kxdev::TxFrameRecord> tapped_;
};

TEST_F(ApUapsdHost, TheQosInfoGivesTheCategoriesAndAQueueSetWhileOneIsFree) {
    struct Case {
        UCHAR qosInfo;
        UCHAR perAc[4];  // BK, BE, VI, VO
        bool capable, allAc;
        UCHAR maxSp;
    };
    const Case cases[] = {
        {0x0F, {1, 1, 1, 1}, true, true, 0},   {kVo | kVi | 0x40, {0, 0, 1, 1}, true, false, 2},
        {kBk, {1, 0, 0, 0}, true, false, 0},   {kBe | 0x60, {0, 1, 0, 0}, true, false, 3},
        {0x60, {0, 0, 0, 0}, false, false, 3},
    };
    UCHAR b = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.qosInfo));
        PMAC_TAB_ENTRY e = Associate(Addr(b++), c.qosInfo);
        ASSERT_NE(e, nullptr);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(e->Uapsd.bAPSDCapablePerAC[i], c.perAc[i]) << i;
            EXPECT_EQ(e->Uapsd.bAPSDDeliverEnabledPerAC[i], c.perAc[i]) << i;
        }
        EXPECT_EQ((e->ClientStatusFlags & kApsdCapable) != 0, c.capable);
        EXPECT_EQ(e->Uapsd.bAPSDAllAC != 0, c.allAc);
        EXPECT_EQ(e->Uapsd.MaxSPLength, c.maxSp);
        if (c.capable) {
            EXPECT_LT(e->Uapsd.UAPSDQAid, 2);
            EXPECT_NE(pAd->UAPSD.UapsdSWQBitmap & (1u << e->Uapsd.UAPSDQAid), 0u);
        }
        // Only two sets: give the set back so that every case gets one.
        MacTableDeleteAndResetEntry(pAd, pPort, e->wcid, e->Addr, TRUE);
        EXPECT_EQ(pAd->UAPSD.UapsdSWQBitmap, 0u);
    }
    // A third U-APSD station while both sets are taken goes without U-APSD; the second keeps its set when
    // it associates again.
    PMAC_TAB_ENTRY e1 = Associate(Addr(20), 0x0F);
    PMAC_TAB_ENTRY e2 = Associate(Addr(21), kVo);
    PMAC_TAB_ENTRY e3 = Associate(Addr(22), 0x0F);
    ASSERT_TRUE(e1 && e2 && e3);
    EXPECT_NE(e1->Uapsd.UAPSDQAid, e2->Uapsd.UAPSDQAid);
    EXPECT_EQ(pAd->UAPSD.UapsdSWQBitmap, 3u);
    EXPECT_EQ(e3->ClientStatusFlags & kApsdCapable, 0u);
    EXPECT_EQ(e3->Uapsd.bAPSDAllAC, 0);
    const UCHAR set2 = e2->Uapsd.UAPSDQAid;
    ApUapsdAssocParse(pAd, pPort, e2, kVo | kVi);
    EXPECT_EQ(e2->Uapsd.UAPSDQAid, set2);
    EXPECT_EQ(pAd->UAPSD.UapsdSWQBitmap, 3u);
    // A frame for e3's delivery-enabled-looking category still waits in its power-save queue with its TIM.
    SendAt(6, Addr(22), 1);
    Settle();
    EXPECT_EQ(e3->PsQueue.Number, 1u);
    EXPECT_EQ(Held(e3), 0u);
    // e2 associates again naming no U-APSD category: its set is free, and e3 takes it when it associates
    // again.
    ApUapsdAssocParse(pAd, pPort, e2, 0);
    EXPECT_EQ(e2->ClientStatusFlags & kApsdCapable, 0u);
    EXPECT_EQ(pAd->UAPSD.UapsdSWQBitmap, 1u << e1->Uapsd.UAPSDQAid);
    ApUapsdAssocParse(pAd, pPort, e3, 0x0F);
    EXPECT_NE(e3->ClientStatusFlags & kApsdCapable, 0u);
    EXPECT_EQ(e3->Uapsd.UAPSDQAid, set2);
    EXPECT_EQ(pAd->UAPSD.UapsdSWQBitmap, 3u);
}

// A U-APSD station that authenticates again gives its queue set back: what it held comes back to the
// operating system as failed, and a station that could get no set before gets that one.
TEST_F(ApUapsdHost, AStationThatAuthenticatesAgainGivesItsQueueSetBack) {
    const Sta a = Addr(1), b = Addr(2), c = Addr(3);
    PMAC_TAB_ENTRY ea = Associate(a, 0x0F);
    PMAC_TAB_ENTRY eb = Associate(b, 0x0F);
    PMAC_TAB_ENTRY ec = Associate(c, 0x0F);
    ASSERT_TRUE(ea && eb && ec);
    ASSERT_EQ(ec->ClientStatusFlags & kApsdCapable, 0u) << "both sets are taken";
    const UCHAR setA = ea->Uapsd.UAPSDQAid;
    SendAt(6, a, 7);
    Settle();
    ASSERT_EQ(Held(ea), 1u);
    // a's open-system authentication, sequence 1, as the receive path queues it.
    Bytes auth = {0xB0, 0x00, 0x00, 0x00};
    auth.insert(auth.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
    auth.insert(auth.end(), a.addr, a.addr + 6);
    auth.insert(auth.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
    auth.insert(auth.end(), {0x10, 0x00, 0, 0, 1, 0, 0, 0});
    ASSERT_TRUE(MlmeEnqueueForRecv(pAd, pPort, ea->wcid, -40, -40, -40, static_cast<ULONG>(auth.size()), auth.data()));
    Settle();
    EXPECT_EQ(ea->Sst, SST_AUTH);
    const auto done = os_->TakeSendCompletions();
    ASSERT_EQ(done.size(), 1u) << "the frame held for a comes back";
    EXPECT_NE(done[0].status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->UAPSD.UapsdSWQBitmap, 1u << eb->Uapsd.UAPSDQAid);
    ApUapsdAssocParse(pAd, pPort, ec, 0x0F);
    EXPECT_NE(ec->ClientStatusFlags & kApsdCapable, 0u);
    EXPECT_EQ(ec->Uapsd.UAPSDQAid, setA);
    EXPECT_TRUE(Tapped().empty()) << "nothing of a's was sent";
}

TEST_F(ApUapsdHost, DeliveryEnabledFramesWaitAndATriggerSendsThemWithEospOnTheLast) {
    // Voice and video are U-APSD, best effort is not.
    const Sta a = Addr(1);
    PMAC_TAB_ENTRY e = Associate(a, kVo | kVi);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->ClientStatusFlags & kApsdCapable, 0u);
    SendAt(6, a, 1);
    SendAt(6, a, 2);
    SendAt(6, a, 3);
    SendAt(0, a, 9);
    Settle();
    EXPECT_TRUE(os_->TakeSendCompletions().empty()) << "held frames are not done yet";
    EXPECT_EQ(e->Uapsd.UAPSDQueue[kQVo].Number, 3u);
    EXPECT_EQ(e->PsQueue.Number, 1u) << "best effort is not delivery-enabled";
    EXPECT_TRUE(Tapped().empty());

    // A best-effort frame is no trigger; a voice frame is.
    EXPECT_FALSE(ApUapsdTriggerFrameHandle(pAd, pPort, e, 0));
    Settle();
    EXPECT_TRUE(Tapped().empty());
    EXPECT_TRUE(ApUapsdTriggerFrameHandle(pAd, pPort, e, 7));
    Settle();
    auto done = os_->TakeSendCompletions();
    ASSERT_EQ(done.size(), 3u);
    for (const auto& c : done) EXPECT_EQ(c.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Held(e), 0u);
    EXPECT_EQ(e->PsQueue.Number, 1u);
    EXPECT_EQ(e->Uapsd.bAPSDFlagSPStart, 0) << "the service period ended with its last frame";
    const auto tapped = Tapped();
    ASSERT_EQ(tapped.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(tapped[i].frame[26 + 8], i + 1) << "in the order sent";
    EXPECT_TRUE(host_.TxSide()->Engine().Violations().empty());

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto air = Air();
    ASSERT_EQ(air.size(), 3u);
    for (size_t i = 0; i < air.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(air[i].typeSubtype, "0x0028");
        EXPECT_EQ(air[i].ds, "0x02");
        EXPECT_EQ(air[i].ra, Mac(a.addr));
        EXPECT_EQ(On(air[i].eosp), i == 2);
        EXPECT_EQ(On(air[i].moreData), i != 2);
    }
}

TEST_F(ApUapsdHost, ATriggerWithNothingHeldIsAnsweredByAQosNullWithEosp) {
    const Sta a = Addr(1);
    PMAC_TAB_ENTRY e = Associate(a, 0x0F);
    ASSERT_NE(e, nullptr);
    // A service period still marked open with nothing left to send does not hold the answer back.
    e->Uapsd.bAPSDFlagSPStart = 1;
    EXPECT_TRUE(ApUapsdTriggerFrameHandle(pAd, pPort, e, 5));
    Settle();
    EXPECT_EQ(e->Uapsd.bAPSDFlagSPStart, 0);
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto air = Air();
    ASSERT_EQ(air.size(), 1u);
    EXPECT_EQ(air[0].typeSubtype, "0x002c");
    EXPECT_EQ(air[0].ds, "0x02");
    EXPECT_EQ(air[0].tid, "5");
    EXPECT_TRUE(On(air[0].eosp));
    EXPECT_EQ(air[0].ra, Mac(a.addr));
    EXPECT_EQ(air[0].ta, Mac(pPort->PortCfg.Bssid));
}

TEST_F(ApUapsdHost, HeldFramesComeBackAsFailedOnDeletionAgeingAndAClosedServicePeriod) {
    const Sta a = Addr(1), b = Addr(2);
    PMAC_TAB_ENTRY ea = Associate(a, 0x0F);
    PMAC_TAB_ENTRY eb = Associate(b, 0x0F);
    ASSERT_TRUE(ea && eb);
    // All categories U-APSD: the TIM bit announces what waits. b's frame stays through nine rounds of the
    // one-second maintenance; the tenth drops it, and its TIM bit goes with it.
    pPort->SoftAP.AgeoutTime = 0;
    SendAt(1, b, 3);
    Settle();
    EXPECT_EQ(Held(eb), 1u);
    EXPECT_NE(pPort->SoftAP.TimBitmap[0] & (1u << eb->wcid), 0u);
    for (int round = 1; round <= 10; ++round) {
        MacTableMaintenance(pAd, pPort);
        EXPECT_EQ(Held(eb), round < 10 ? 1u : 0u) << "round " << round;
    }
    EXPECT_EQ(pPort->SoftAP.TimBitmap[0] & (1u << eb->wcid), 0u);
    Settle();
    auto done = os_->TakeSendCompletions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].status, NDIS_STATUS_SUCCESS);

    SendAt(0, a, 1);
    SendAt(5, a, 2);
    Settle();
    EXPECT_EQ(Held(ea), 2u);
    // Frames in a's transmit set survive a service period closed for an absence, not one closed for good.
    ApUapsdAllPacketDeliver(pAd, ea);
    const UCHAR set = ea->Uapsd.UAPSDQAid;
    ULONG inSet = 0;
    for (const auto& q : pAd->UAPSD.TxSwUapsdQueue[set]) inSet += q.Number;
    EXPECT_EQ(inSet, 2u);
    EXPECT_EQ(pAd->UAPSD.TxSwUapsdQueue[set][kQBk].Number, 1u) << "best effort moves to the set's queue 0";
    EXPECT_EQ(pAd->UAPSD.TxSwUapsdQueue[set][kQBe].Number, 0u);
    EXPECT_EQ(pAd->UAPSD.TxSwUapsdQueue[set][kQVi].Number, 1u);
    ea->Uapsd.bAPSDFlagSPStart = 1;
    ApUapsdCloseServicePeriod(pAd, ea, 1);
    EXPECT_EQ(ea->Uapsd.bAPSDFlagSPStart, 0);
    Settle();
    EXPECT_TRUE(os_->TakeSendCompletions().empty());
    ea->Uapsd.bAPSDFlagSPStart = 1;
    ApUapsdCloseServicePeriod(pAd, ea, 0);
    Settle();
    done = os_->TakeSendCompletions();
    ASSERT_EQ(done.size(), 2u);
    for (const auto& c : done) EXPECT_NE(c.status, NDIS_STATUS_SUCCESS);

    // Deleting a station gives back what it holds and its set.
    SendAt(6, b, 4);
    Settle();
    EXPECT_EQ(Held(eb), 1u);
    MacTableDeleteAndResetEntry(pAd, pPort, eb->wcid, b.addr, TRUE);
    Settle();
    done = os_->TakeSendCompletions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->UAPSD.UapsdSWQBitmap, 1u << set);
    EXPECT_TRUE(Tapped().empty());
}

TEST_F(ApUapsdHost, TheThousandAndTwentyFifthFrameOfOneCategoryIsRefused) {
    PMAC_TAB_ENTRY e = Associate(Addr(1), kVo);
    ASSERT_NE(e, nullptr);
    std::vector<XCU> units(1025);
    for (size_t i = 0; i < 1024; ++i) EXPECT_EQ(ApUapsdPacketEnqueue(pAd, e, &units[i], kQVo), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ApUapsdPacketEnqueue(pAd, e, &units[1024], kQVo), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ApUapsdPacketEnqueue(pAd, nullptr, &units[1024], kQVo), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(e->Uapsd.UAPSDQueue[kQVo].Number, 1024u);
    // The units are the test's own: unlink them before the halt.
    e->Uapsd.UAPSDQueue[kQVo] = KX_QUEUE_HEADER{};
}

TEST_F(ApUapsdHost, AHaltWithFramesHeldCompletesThemAllAndLeavesNothingBehind) {
    const Sta a = Addr(1);
    PMAC_TAB_ENTRY e = Associate(a, 0x0F);
    ASSERT_NE(e, nullptr);
    SendAt(0, a, 1);
    SendAt(6, a, 2);
    SendAt(4, a, 3);
    Settle();
    ApUapsdAllPacketDeliver(pAd, e);  // one of them moves to the transmit set
    SendAt(2, a, 4);
    Settle();
    EXPECT_TRUE(os_->TakeSendCompletions().empty());
    host_.Pause(kxsim::Sec(2));
    host_.HaltAdapter();
    const auto done = os_->TakeSendCompletions();
    EXPECT_EQ(done.size(), 4u);
    for (const auto& c : done) EXPECT_NE(c.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(os_->OutstandingSends(), 0u);
    EXPECT_EQ(os_->StraySendCompletions(), 0u);
    os_.reset();
}

TEST_F(ApUapsdHost, NothingActsUntilTheAdapterTurnsUapsdOn) {
    struct Case {
        const char* what;
        bool pair;
        ULONG subtype;
        BOOLEAN portCapable;
    };
    const Case cases[] = {
        {"enable pair clear", false, PORTSUBTYPE_P2PGO, TRUE},
        {"not a group owner", true, PORTSUBTYPE_DRIVER_AP, TRUE},
        {"port takes no U-APSD", true, PORTSUBTYPE_P2PGO, FALSE},
    };
    UCHAR b = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Enable(c.pair);
        pPort->PortSubtype = c.subtype;
        pPort->CommonCfg.bAPSDCapable = c.portCapable;
        const Sta s = Addr(b++);
        PMAC_TAB_ENTRY e = Associate(s, 0x0F);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->ClientStatusFlags & kApsdCapable, 0u);
        EXPECT_EQ(pAd->UAPSD.UapsdSWQBitmap, 0u);
        SendAt(6, s, 1);
        Settle();
        EXPECT_EQ(Held(e), 0u);
        EXPECT_EQ(e->PsQueue.Number, 1u) << "the frame waits in the power-save queue";
        EXPECT_FALSE(ApUapsdTriggerFrameHandle(pAd, pPort, e, 6));
        Settle();
        EXPECT_TRUE(Tapped().empty());
    }
}

}  // namespace test_ap_uapsd
