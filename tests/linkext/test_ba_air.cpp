// Block-ack negotiation between a host-initialised station and a simulated access point over the simulated
// air. Effects read: the frames on the air as tshark dissects them from the medium's capture, what the
// access point received and answered, the chip's WTBL block-ack state, the station's session table, and
// the frames the station indicated to the operating system.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "driver/chip/channel_switch.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/bss_table.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "platform/ndis/nbl_host.h"
#include "sim/device/wtbl_model.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_ba_air {

constexpr UCHAR kChannel = 6;
constexpr char kSsid[] = "kx-ba";
const kxpeer::Mac kBssid = {0x02, 0x4B, 0x58, 0xBA, 0x01, 0x06};

kxpeer::ApConfig BaAp(bool answer) {
    kxpeer::ApConfig c;
    c.ssid = kSsid;
    c.bssid = kBssid;
    c.channel = kChannel;
    c.answerAddba = answer;
    return c;
}

std::string MacText(const UCHAR* a) {
    char b[18];
    std::snprintf(b, sizeof(b), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return b;
}

class BaAir : public kxtest::HostApOnAir {
  protected:
    explicit BaAir(bool answer = true) : HostApOnAir(71, 71, BaAp(answer)) {}
    void SetUp() override {
        HostApOnAir::SetUp();
        path_ = ::testing::TempDir() + "ba_air_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        std::replace(path_.begin() + static_cast<long>(::testing::TempDir().size()), path_.end(), '/', '_');
        ASSERT_TRUE(air_->OpenPcap(path_));
        AsicSwitchChannel(pPort, kChannel, kChannel, 0, FALSE);
        host_.Run(kxsim::Ms(20));
        pPort->bActive = TRUE;
        pPort->Channel = pPort->CentralChannel = kChannel;
        pAp_ = LinkUp();
        ASSERT_NE(pAp_, nullptr);
        wcid_ = pAp_->wcid;
        // What an HT agreement would have given the link: the transmit window, and no automatic sessions.
        pAp_->BaSizeInUse = 64;
        pPort->CommonCfg.BACapability &= ~BA_CAP_AUTO_BA;
        pPort->PortCfg.UnicastCipherAlgorithm = 0;  // open network
        pAd->pHifCfg->bIndicateImmediately = 1;
    }
    void TearDown() override {
        air_->ClosePcap();
        HostApOnAir::TearDown();
        files_.push_back(path_);
        for (const std::string& f : files_) std::remove(f.c_str());
    }
    kxpeer::Mac Own() const {
        kxpeer::Mac m;
        std::memcpy(m.data(), pPort->CurrentAddress, 6);
        return m;
    }
    void Send(uint8_t fc0, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> f = {fc0, 0, 0, 0};
        f.insert(f.end(), kBssid.begin(), kBssid.end());
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), kBssid.begin(), kBssid.end());
        f.insert(f.end(), {0, 0});
        f.insert(f.end(), body.begin(), body.end());
        ASSERT_EQ(NdisCommonMiniportMMRequest(pAd, f.data(), static_cast<ULONG>(f.size()), 0), NDIS_STATUS_SUCCESS);
        host_.Run(kxsim::Ms(5));
    }
    // Open authentication and association, then link up as the connection code leaves it.
    PMAC_TAB_ENTRY LinkUp() {
        Send(0xB0, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
        std::vector<uint8_t> assoc = {0x01, 0x04, 0x0A, 0x00, 0, 5, 'k', 'x', '-', 'b', 'a'};
        assoc.insert(assoc.end(), {1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
        Send(0x00, assoc);
        const kxpeer::ApStationInfo* s = ap_->Station(Own());
        if (s == nullptr || !s->associated) return nullptr;
        MLME_AUX& aux = pPort->MlmeAux;
        aux.SsidLen = static_cast<UCHAR>(std::strlen(kSsid));
        std::memcpy(aux.Ssid, kSsid, aux.SsidLen);
        std::memcpy(aux.Bssid, kBssid.data(), 6);
        aux.BssType = BSS_TYPE_INFRASTRUCTURE;
        aux.Aid = s->aid;
        aux.BeaconPeriod = 100;
        aux.CapabilityInfo = 0x0401;
        const UCHAR sup[8] = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
        std::memcpy(aux.SupRate, sup, sizeof(sup));
        aux.SupRateLen = sizeof(sup);
        aux.ExtRateLen = 0;
        pAd->StaActive.SupportedHtPhy.bHtEnable = FALSE;
        PMAC_TAB_ENTRY pEntry = MacTableInsertEntry(pAd, pPort, kBssid.data(), TRUE);
        BSS_ENTRY& b = pAd->ScanTab.BssEntry[0];
        std::memset(&b, 0, sizeof(b));
        std::memcpy(b.Bssid, kBssid.data(), 6);
        b.Channel = b.CentralChannel = kChannel;
        b.BssType = BSS_TYPE_INFRASTRUCTURE;
        b.SsidLen = aux.SsidLen;
        std::memcpy(b.Ssid, kSsid, b.SsidLen);
        pAd->ScanTab.BssNr = 1;
        MlmeCntLinkUp(pPort, BSS_TYPE_INFRASTRUCTURE);
        host_.Run(kxsim::Ms(20));
        return pEntry;
    }
    // Lines of the fields tshark dissects in the frames the filter keeps (the capture so far).
    std::vector<std::string> Tshark(const std::string& filter, const std::string& fields) {
        // The capture so far is closed and goes on in a new file; every file is read, in order.
        air_->ClosePcap();
        files_.push_back(path_);
        path_ += "+";
        EXPECT_TRUE(air_->OpenPcap(path_));
        std::vector<std::string> lines;
        for (const std::string& file : files_) {
            std::istringstream in(kxtest::RunCommand("tshark -n -r " + file + " -Y '" + filter +
                                                     "' -T fields -E separator=/s " + fields + " 2>/dev/null"));
            for (std::string l; std::getline(in, l);) lines.push_back(l);
        }
        return lines;
    }
    std::string FromUs() const { return "wlan.sa==" + MacText(pPort->CurrentAddress); }
    std::string BlockAckFromUs(int action) const {
        return FromUs() + " && wlan.fixed.category_code==3 && wlan.fixed.action_code==" + std::to_string(action);
    }
    BA_ORI_ENTRY* OriSlot(UCHAR tid) {
        const UCHAR i = pAp_->BAOriWcidArray[tid];
        return i == 0 ? nullptr : &pPort->BATable.BAOriEntry[i];
    }
    BA_REC_ENTRY* RecSlot(UCHAR tid) {
        const UCHAR i = pAp_->BARecWcidArray[tid];
        return i == 0 ? nullptr : &pPort->BATable.BARecEntry[i];
    }
    // An originator session waiting for the one-second work to ask the access point.
    void WaitAdd(UCHAR tid) {
        BATableInsertEntry(pAd, pPort, wcid_, 0, 1, tid, 64, static_cast<UCHAR>(Originator_WaitAdd), FALSE);
        ASSERT_NE(OriSlot(tid), nullptr);
    }
    void OneSecondPass() {
        ORIBATimerTimeout(pAd, pPort);
        host_.Run(kxsim::Ms(10));
    }
    // A raw management action frame from the access point to the station.
    void InjectAction(const std::vector<uint8_t>& body) {
        std::vector<uint8_t> f = {0xD0, 0x00, 0x00, 0x00};
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), kBssid.begin(), kBssid.end());
        f.insert(f.end(), kBssid.begin(), kBssid.end());
        f.insert(f.end(), {0x10, 0x00});
        f.insert(f.end(), body.begin(), body.end());
        ASSERT_TRUE(ap_->Inject(f));
        host_.Run(kxsim::Ms(10));
    }
    kxdev::WtblModel& Wtbl() { return host_.Chip()->Wtbl(); }

    std::string path_;
    std::vector<std::string> files_;
    PMAC_TAB_ENTRY pAp_ = nullptr;
    UCHAR wcid_ = 0;
};

class BaAirSilentAp : public BaAir {
  protected:
    BaAirSilentAp() : BaAir(false) {}
};

TEST_F(BaAir, TheAddbaRequestOnTheAirAndTheAnswerOpenTheOriginatorSessionInTheChip) {
    pAp_->TxSeq[3] = 0x123;
    WaitAdd(3);
    OneSecondPass();

    const auto req = Tshark(BlockAckFromUs(0),
                            "-e wlan.da -e wlan.fixed.dialog_token -e wlan.fixed.baparams.tid -e "
                            "wlan.fixed.baparams.buffersize -e wlan.fixed.baparams.policy -e wlan.fixed.batimeout -e "
                            "wlan.fixed.ssc.sequence -e _ws.malformed");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0], MacText(kBssid.data()) + " 0x01 0x0003 64 1 0x0000 291 ")
        << "to the AP, token 1, TID 3, 64, immediate";

    // The access point's answer established the session: its bit, the chip's agreement, and the BlockAckReq
    // that starts the peer's window.
    const auto tids = ap_->Station(Own())->blockAckTids;
    EXPECT_NE(std::find(tids.begin(), tids.end(), 3), tids.end());
    BA_ORI_ENTRY* s = OriSlot(3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ORI_BA_Status, Originator_Established);
    EXPECT_EQ(s->BAWinSize, 64);
    EXPECT_EQ(pAp_->TXBAbitmap & (1u << 3), 1u << 3);
    EXPECT_EQ(pPort->BATable.numAsOriginator, 1u);
    const auto ba = Wtbl().BaOf(wcid_, 3);
    EXPECT_TRUE(ba.active);
    EXPECT_EQ(ba.windowSize, 42u) << "64 takes the chip's largest window code";
    EXPECT_EQ(ba.startSeq, 0x123);
    EXPECT_FALSE(Wtbl().BaOf(wcid_, 2).active);
    const auto bar = Tshark("wlan.ta==" + MacText(pPort->CurrentAddress) + " && wlan.fc.type_subtype==0x0018",
                            "-e wlan.ra -e wlan.ba.control -e _ws.malformed");
    ASSERT_EQ(bar.size(), 1u) << "one BlockAckReq after the agreement";
    EXPECT_EQ(bar[0], MacText(kBssid.data()) + " 0x3004 ") << "compressed bitmap, TID 3";
}

TEST_F(BaAirSilentAp, UnansweredRequestsAreRepeatedUntilTheTriesAreUsedThenTheSlotIsFreedOrParked) {
    for (bool autoBa : {false, true}) {
        SCOPED_TRACE(autoBa ? "automatic block ack" : "manual block ack");
        const UCHAR tid = autoBa ? 6 : 1;
        if (autoBa) pPort->CommonCfg.BACapability |= BA_CAP_AUTO_BA;
        WaitAdd(tid);
        for (int pass = 0; pass < 25; ++pass) OneSecondPass();
        ASSERT_NE(OriSlot(tid), nullptr);
        EXPECT_EQ(OriSlot(tid)->ORI_BA_Status, Originator_WaitRes);
        EXPECT_EQ(OriSlot(tid)->Token, 25);
        OneSecondPass();  // the tries are used up
        if (autoBa) {
            ASSERT_NE(OriSlot(tid), nullptr);
            EXPECT_EQ(OriSlot(tid)->ORI_BA_Status, Originator_Parked);
            EXPECT_EQ(pAp_->BADeclineBitmap & (1u << tid), 1u << tid);
        } else {
            EXPECT_EQ(OriSlot(tid), nullptr) << "the slot is freed and no longer names the TID";
        }
        OneSecondPass();  // nothing more is asked
        const auto tokens = Tshark(BlockAckFromUs(0) + " && wlan.fixed.baparams.tid==" + std::to_string(tid),
                                   "-e wlan.fixed.dialog_token");
        ASSERT_EQ(tokens.size(), 25u) << "the first request and 24 repeats";
        for (size_t i = 0; i < tokens.size(); ++i) EXPECT_EQ(std::stoul(tokens[i], nullptr, 0), i + 1);
        EXPECT_TRUE(ap_->HasEvent("addba unanswered"));
        EXPECT_EQ(pAp_->TXBAbitmap, 0);
        EXPECT_FALSE(Wtbl().BaOf(wcid_, tid).active);
    }
}

TEST_F(BaAir, ThePeersAddbaRequestsAreAnsweredWithTheirStatusAndWindow) {
    struct Case {
        const char* name;
        uint8_t tid;
        uint16_t buf;
        uint16_t timeout;
        uint16_t ssn;
        bool policy2;
        bool reject;
        uint16_t status;
        uint16_t answeredBuf;
        uint16_t answeredTimeout;
        USHORT lastInd;
        bool marksPeer;
    };
    const Case cases[] = {
        {"a window of 32 is answered and used as 64", 5, 32, 0, 100, false, false, 0, 64, 0, 99, false},
        {"the time-out is kept", 2, 64, 300, 0, false, false, 0, 64, 300, 0xFFF, false},
        {"buffer 0 with time-out 5000 is answered with time-out 0", 6, 0, 5000, 7, false, false, 0, 64, 0, 6, true},
        {"block ack not used: declined", 1, 64, 0, 1, true, false, 37, 0, 0, 0, false},
        {"the link refuses receive sessions: declined", 4, 64, 0, 1, false, true, 37, 0, 0, 0, false},
    };
    const ULONG cap = pPort->CommonCfg.BACapability;
    uint8_t token = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAp_->bIntel4965 = 0;
        pPort->CommonCfg.BACapability = c.policy2 ? ((cap & ~(3u << 17)) | (2u << 17)) : cap;
        pPort->bNextDisableRxBA = c.reject ? 1 : 0;
        const size_t before = ap_->AddBaResponses().size();
        ap_->RequestBlockAck(Own(), c.tid, c.buf, c.timeout, c.ssn, ++token);
        host_.Run(kxsim::Ms(10));
        ASSERT_EQ(ap_->AddBaResponses().size(), before + 1);
        const kxpeer::AddBaResponse& r = ap_->AddBaResponses().back();
        EXPECT_EQ(r.token, token);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.Tid(), c.tid);
        EXPECT_EQ(r.BufferSize(), c.answeredBuf);
        EXPECT_EQ(r.timeout, c.answeredTimeout);
        EXPECT_EQ(r.params & 0x2, 0x2) << "immediate policy";
        EXPECT_EQ(pAp_->bIntel4965, c.marksPeer ? 1 : 0);
        BA_REC_ENTRY* s = RecSlot(c.tid);
        if (c.status == 0) {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->REC_BA_Status, Recipient_Active);
            EXPECT_EQ(s->BAWinSize, 64);
            EXPECT_EQ(s->LastIndSeq, c.lastInd);
            EXPECT_EQ(pAp_->RXBAbitmap & (1u << c.tid), 1u << c.tid);
        } else {
            EXPECT_EQ(s, nullptr);
        }
    }
    pPort->CommonCfg.BACapability = cap;
    pPort->bNextDisableRxBA = 0;
    // tshark reads the station's answers as well-formed ADDBA responses.
    const auto rsp =
        Tshark(BlockAckFromUs(1), "-e wlan.fixed.status_code -e wlan.fixed.baparams.buffersize -e _ws.malformed");
    ASSERT_EQ(rsp.size(), 5u);
    EXPECT_EQ(rsp[0], "0x0000 64 ");
    EXPECT_EQ(rsp[3], "0x0025 0 ");
}

TEST_F(BaAir, MalformedAddbaRequestsAreAnsweredWithStatusOne) {
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        uint8_t tid;
    };
    const Case cases[] = {
        {"delayed block ack", {3, 0, 21, 0x14, 0x10, 0x00, 0x00, 0x10, 0x00}, 5},
        {"TID 9 names no session", {3, 0, 22, 0x26, 0x10, 0x00, 0x00, 0x10, 0x00}, 9},
        {"too short", {3, 0, 23, 0x16, 0x10, 0x00, 0x00}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = ap_->AddBaResponses().size();
        InjectAction(c.body);
        ASSERT_EQ(ap_->AddBaResponses().size(), before + 1);
        const kxpeer::AddBaResponse& r = ap_->AddBaResponses().back();
        EXPECT_EQ(r.token, c.body[2]);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.BufferSize(), 0);
        EXPECT_EQ(pAp_->RXBAbitmap, 0);
    }
    EXPECT_EQ(pPort->BATable.numAsRecipient, 0u);
}

TEST_F(BaAir, DelbaTearsDownBothWays) {
    // The access point opens a receive session and closes it again.
    ap_->RequestBlockAck(Own(), 5, 64, 0, 10);
    host_.Run(kxsim::Ms(10));
    ASSERT_NE(RecSlot(5), nullptr);
    const ULONG before = pPort->PeerDelBACount;
    ap_->SendDelBa(Own(), 5, true);
    host_.Run(kxsim::Ms(10));
    EXPECT_EQ(RecSlot(5), nullptr);
    EXPECT_EQ(pAp_->RXBAbitmap, 0);
    EXPECT_EQ(pPort->BATable.numAsRecipient, 0u);
    EXPECT_EQ(pPort->PeerDelBACount, before + 1);
    for (const auto& b : pAd->BAReorderBuffer) EXPECT_EQ(b.InUse, 0);

    // The access point ends our sending session: freed, or parked and marked declined on an HT link under
    // automatic block ack.
    for (bool autoHt : {false, true}) {
        SCOPED_TRACE(autoHt ? "automatic, HT link" : "manual");
        if (autoHt) {
            pPort->CommonCfg.BACapability |= BA_CAP_AUTO_BA;
            pAd->StaActive.SupportedHtPhy.bHtEnable = TRUE;
        }
        WaitAdd(0);
        OneSecondPass();
        ASSERT_NE(OriSlot(0), nullptr);
        ASSERT_EQ(OriSlot(0)->ORI_BA_Status, Originator_Established);
        ap_->SendDelBa(Own(), 0, false);
        // The DELBA crosses the air (about a millisecond at 1 Mb/s) before the driver acts on it; under automatic
        // block ack the driver's teardown then takes several more milliseconds.
        host_.Run(kxsim::Ms(10));
        host_.RunUntil([this] { return pAp_->TXBAbitmap == 0; }, kxsim::Ms(40));
        EXPECT_EQ(pAp_->TXBAbitmap, 0);
        EXPECT_EQ(pPort->BATable.numAsOriginator, 0u);
        if (autoHt) {
            ASSERT_NE(OriSlot(0), nullptr);
            EXPECT_EQ(OriSlot(0)->ORI_BA_Status, Originator_Parked);
            EXPECT_EQ(pAp_->BADeclineBitmap & 1u, 1u);
        } else {
            EXPECT_EQ(OriSlot(0), nullptr);
        }
    }
    pPort->CommonCfg.BACapability &= ~BA_CAP_AUTO_BA;
    pAd->StaActive.SupportedHtPhy.bHtEnable = FALSE;
    BATableDeleteORIEntry(pAd, pPort, OriSlot(0));

    // Our side ends both kinds: each DELBA goes out twice, with the initiator bit of our role.
    WaitAdd(2);
    OneSecondPass();
    ASSERT_EQ(OriSlot(2)->ORI_BA_Status, Originator_Established);
    ap_->RequestBlockAck(Own(), 4, 64, 0, 10);
    host_.Run(kxsim::Ms(10));
    ASSERT_NE(RecSlot(4), nullptr);
    BATableTearORIEntry(pAd, pPort, 2, wcid_, TRUE, FALSE);
    BATableTearRECEntry(pAd, pPort, 4, wcid_, FALSE);
    host_.Run(kxsim::Ms(10));
    EXPECT_EQ(OriSlot(2), nullptr);
    EXPECT_EQ(RecSlot(4), nullptr);
    const auto tids = ap_->Station(Own())->blockAckTids;
    EXPECT_EQ(std::find(tids.begin(), tids.end(), 2), tids.end()) << "the access point ended its receive session";
    const auto delba = Tshark(FromUs() + " && wlan.fixed.category_code==3 && wlan.fixed.action_code==2",
                              "-e wlan.da -e wlan.fixed.delba.param.initiator -e wlan.fixed.delba.param.tid -e "
                              "wlan.fixed.reason_code -e _ws.malformed");
    const std::string ap = MacText(kBssid.data());
    const std::vector<std::string> want = {ap + " 1 0x0002 0x0000 ", ap + " 1 0x0002 0x0000 ", ap + " 0 0x0004 0x0000 ",
                                           ap + " 0 0x0004 0x0000 "};
    EXPECT_EQ(delba, want);
}

TEST_F(BaAir, ActionFramesOfOtherCategoriesChangeNothingAndSendNothing) {
    ap_->RequestBlockAck(Own(), 5, 64, 0, 10);
    host_.Run(kxsim::Ms(10));
    ASSERT_NE(RecSlot(5), nullptr);
    const std::vector<std::vector<uint8_t>> frames = {
        {99, 0, 1, 2, 3},                 // unknown category
        {0x7F, 0, 0, 0, 0},               // vendor specific, not Wi-Fi Direct
        {9, 2, 0x00, 0x58, 0x00, 0x00},   // the number of an internal DELBA request
        {10, 2, 0x00, 0x58, 0x00, 0x00},  // the number of the other internal DELBA
        {22, 0, 1},                       // the number of the internal VHT request
        {3, 7, 0, 0, 0, 0},               // a block-ack action that does not exist
        {3, 2, 0x00, 0x58, 0x00},         // a DELBA one byte short
    };
    for (const auto& f : frames) InjectAction(f);
    EXPECT_EQ(RecSlot(5) != nullptr ? RecSlot(5)->REC_BA_Status : Recipient_Free, Recipient_Active);
    EXPECT_EQ(pAp_->RXBAbitmap, 1u << 5);
    const auto sent = Tshark(FromUs() + " && wlan.fc.type_subtype==0x000d", "-e wlan.fixed.category_code");
    EXPECT_EQ(sent, std::vector<std::string>{"3"}) << "only the answer to the ADDBA request";
}

// A frame held behind a missing one is released by the 100 ms tick on the virtual clock.
TEST_F(BaAir, AHoleIsGivenUpAfterTheTimeOutAndTheHeldFramesGoUpInOrder) {
    ap_->RequestBlockAck(Own(), 5, 64, 0, 200);
    host_.Run(kxsim::Ms(10));
    ASSERT_NE(RecSlot(5), nullptr);
    auto frame = [&](USHORT seq) {
        std::vector<UCHAR> f = {0x88, 0x02, 0, 0};
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), kBssid.begin(), kBssid.end());
        const UCHAR src[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x77};
        f.insert(f.end(), src, src + 6);
        f.push_back(static_cast<UCHAR>((seq << 4) & 0xF0));
        f.push_back(static_cast<UCHAR>(seq >> 4));
        f.insert(f.end(), {0x05, 0x00, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00});
        f.push_back(static_cast<UCHAR>(seq & 0xFF));
        f.resize(80, 0x5A);
        return f;
    };
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);  // the operating system takes receive indications
    kxsim::NdisHostClearReceiveIndications();
    for (USHORT seq : {202, 203, 205}) {
        auto f = frame(seq);
        NdisAcquireSpinLock(&pPort->BATable.RxReorderLock);
        const BOOLEAN taken = QosBADataParse(pAd, pPort, FALSE, 0, f.data(), wcid_, 5, seq, f.size());
        NdisReleaseSpinLock(&pPort->BATable.RxReorderLock);
        EXPECT_TRUE(taken);
    }
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(RecSlot(5)->NumOfRxPkt, 3);
    host_.Run(kxsim::Ms(400));
    // 200, 201 and 204 are given up, one per quiet tick; 202, 203 and 205 go up in order.
    std::vector<int> seen;
    for (const auto& ind : kxsim::NdisHostReceiveIndications())
        for (const auto& bytes : ind.frames)
            for (size_t i = 0; i + 8 < bytes.size(); ++i)
                if (bytes[i] == 0xAA && bytes[i + 1] == 0xAA && bytes[i + 2] == 0x03 && bytes[i + 6] == 0x08) {
                    seen.push_back(bytes[i + 8]);
                    break;
                }
    EXPECT_EQ(seen, (std::vector<int>{202, 203, 205}));
    EXPECT_EQ(RecSlot(5)->NumOfRxPkt, 0);
    EXPECT_EQ(RecSlot(5)->LastIndSeq, 205);
    // The operating system gives the frames back; then the miniport can pause.
    for (PNET_BUFFER_LIST nbl : kxsim::NdisHostTakeHeldNbls()) {
        nbl->Next = nullptr;
        host_.Handlers().ReturnNetBufferListsHandler(pAd, nbl, NDIS_RETURN_FLAGS_DISPATCH_LEVEL);
    }
    const kxhost::PauseResult paused = host_.Pause(kxsim::Sec(1));
    EXPECT_TRUE(paused.status == NDIS_STATUS_SUCCESS || paused.completed);
}

// A retried frame of the access point under a receive session makes the next link decide from its cipher:
// with WEP or TKIP that link refuses the access point's ADDBA requests (status 37 on the air); a link with
// CCMP, or one without a retried frame before it, accepts them. The frames of the test travel in the clear;
// the cipher is the one link up sees.
struct RetryRow {
    const char* what;
    ULONG cipher;
    bool retried;
    uint16_t after;
};

void PrintTo(const RetryRow& r, std::ostream* os) { *os << r.what; }

class BaAirRetry : public BaAir, public ::testing::WithParamInterface<RetryRow> {};

TEST_P(BaAirRetry, ARetriedFrameMakesTheNextWepOrTkipLinkRefuseReceiveSessions) {
    const RetryRow& r = GetParam();
    ap_->RequestBlockAck(Own(), 5, 64, 0, 100, 21);
    host_.Run(kxsim::Ms(10));
    ASSERT_EQ(ap_->AddBaResponses().size(), 1u);
    ASSERT_EQ(ap_->AddBaResponses().back().status, 0) << "a receive session of TID 5";
    if (r.retried) {
        // QoS data of TID 5 from the access point, with the retry bit.
        std::vector<UCHAR> f = {0x88, 0x0A, 0, 0};
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), kBssid.begin(), kBssid.end());
        f.insert(f.end(), kBssid.begin(), kBssid.end());
        f.insert(f.end(), {0x40, 0x06, 0x05, 0x00, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00});
        f.resize(80, 0x5A);
        ASSERT_TRUE(ap_->Inject(f));
        host_.Run(kxsim::Ms(10));
    }
    ap_->Deauthenticate(Own(), 3);
    host_.Run(kxsim::Ms(5));
    ASSERT_EQ(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u);
    pPort->PortCfg.WepStatus = r.cipher;
    pAp_ = LinkUp();
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
    ASSERT_NE(pAp_, nullptr);
    ap_->RequestBlockAck(Own(), 6, 64, 0, 100, 22);
    host_.Run(kxsim::Ms(10));
    ASSERT_EQ(ap_->AddBaResponses().size(), 2u);
    EXPECT_EQ(ap_->AddBaResponses().back().token, 22);
    EXPECT_EQ(ap_->AddBaResponses().back().status, r.after);
    pPort->bNextDisableRxBA = 0;
}

INSTANTIATE_TEST_SUITE_P(Ciphers, BaAirRetry,
                         ::testing::Values(RetryRow{"ccmp_retried", DOT11_CIPHER_ALGO_CCMP, true, 0},
                                           RetryRow{"tkip_nothing_retried", DOT11_CIPHER_ALGO_TKIP, false, 0},
                                           RetryRow{"tkip_retried", DOT11_CIPHER_ALGO_TKIP, true, 37},
                                           RetryRow{"wep_retried", DOT11_CIPHER_ALGO_WEP, true, 37},
                                           RetryRow{"wep104_retried", DOT11_CIPHER_ALGO_WEP104, true, 37}),
                         [](const ::testing::TestParamInfo<RetryRow>& i) { return std::string(i.param.what); });

// Link down on the air (the access point deauthenticates the station) forgets what the receive path kept
// of the link: a first fragment that arrived before it never combines with a last fragment that arrives on
// the next link, within the 100 ms a reassembly may take. A whole fragmented MSDU on the new link goes up.
TEST_F(BaAir, LinkDownOnTheAirForgetsAHalfReassembledFrame) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);  // the operating system takes receive indications
    const UCHAR sa[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x55};
    auto fragment = [&](USHORT seq, UCHAR frag, bool more, UCHAR fill) {
        std::vector<UCHAR> f = {0x08, static_cast<UCHAR>(0x02 | (more ? 0x04 : 0)), 0, 0};
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), kBssid.begin(), kBssid.end());
        f.insert(f.end(), sa, sa + 6);
        f.push_back(static_cast<UCHAR>((seq << 4) | frag));
        f.push_back(static_cast<UCHAR>(seq >> 4));
        if (frag == 0) f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5});
        f.resize(f.size() + 40, fill);
        return f;
    };
    auto bodies = [] {
        std::vector<std::vector<UCHAR>> out;
        for (const auto& ind : kxsim::NdisHostReceiveIndications())
            for (const auto& bytes : ind.frames) out.emplace_back(bytes.begin() + 24, bytes.end());
        return out;
    };
    kxsim::NdisHostClearReceiveIndications();
    LARGE_INTEGER start;
    KeQuerySystemTime(&start);
    ASSERT_TRUE(ap_->Inject(fragment(900, 0, true, 0x11)));
    host_.Run(kxsim::Ms(2));
    ap_->Deauthenticate(Own(), 3);
    host_.Run(kxsim::Ms(5));
    ASSERT_EQ(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u) << "the link went down";
    ASSERT_NE(LinkUp(), nullptr);
    ASSERT_NE(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u);
    ASSERT_TRUE(ap_->Inject(fragment(900, 1, false, 0x22)));
    host_.Run(kxsim::Ms(2));
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    ASSERT_LT(now.QuadPart - start.QuadPart, 1000000) << "both fragments within 100 ms";
    EXPECT_TRUE(bodies().empty()) << "the old link's first fragment was forgotten";

    // A fragmented MSDU wholly on the new link is reassembled.
    const auto first = fragment(901, 0, true, 0x33), last = fragment(901, 1, false, 0x44);
    ASSERT_TRUE(ap_->Inject(first));
    ASSERT_TRUE(ap_->Inject(last));
    host_.Run(kxsim::Ms(5));
    std::vector<UCHAR> whole(first.begin() + 24, first.end());
    whole.insert(whole.end(), last.begin() + 24, last.end());
    EXPECT_EQ(bodies(), std::vector<std::vector<UCHAR>>{whole});
    for (PNET_BUFFER_LIST nbl : kxsim::NdisHostTakeHeldNbls()) {
        nbl->Next = nullptr;
        host_.Handlers().ReturnNetBufferListsHandler(pAd, nbl, NDIS_RETURN_FLAGS_DISPATCH_LEVEL);
    }
}

// Frames held behind a hole of a receive session when the link goes down on the air: the access point
// deauthenticates the station. Each time every reorder buffer comes back free with no frame left in it (so
// that no link-down ever costs the adapter one of its few buffers), every held frame reaches the operating
// system at most once, and the next link gets its receive session again.
TEST_F(BaAir, LinkDownWithFramesHeldFreesTheReorderBufferEveryTime) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);  // the operating system takes receive indications
    kxsim::NdisHostClearReceiveIndications();
    const UCHAR sa[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x78};
    auto frame = [&](USHORT seq, UCHAR round) {
        std::vector<UCHAR> f = {0x88, 0x02, 0, 0};
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), kBssid.begin(), kBssid.end());
        f.insert(f.end(), sa, sa + 6);
        f.push_back(static_cast<UCHAR>((seq << 4) & 0xF0));
        f.push_back(static_cast<UCHAR>(seq >> 4));
        f.insert(f.end(), {0x05, 0x00, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5, round});
        f.push_back(static_cast<UCHAR>(seq & 0xFF));
        f.resize(90, 0x5A);
        return f;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            pAp_ = LinkUp();
            ASSERT_NE(pAp_, nullptr);
            wcid_ = pAp_->wcid;
        }
        ap_->RequestBlockAck(Own(), 5, 64, 0, 200);
        host_.Run(kxsim::Ms(10));
        ASSERT_NE(RecSlot(5), nullptr) << "the receive session was set up";
        for (USHORT seq : {202, 203, 205}) ASSERT_TRUE(ap_->Inject(frame(seq, static_cast<UCHAR>(round))));
        host_.Run(kxsim::Ms(15));
        ASSERT_EQ(RecSlot(5)->NumOfRxPkt, 3) << "held behind 200";
        ap_->Deauthenticate(Own(), 3);
        host_.Run(kxsim::Ms(20));
        ASSERT_EQ(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u) << "the link went down";
        for (const auto& b : pAd->BAReorderBuffer) {
            EXPECT_EQ(b.InUse, 0);
            for (const auto& slot : b.Slot) EXPECT_EQ(slot.Valid, 0);
        }
        EXPECT_EQ(pPort->BATable.numAsRecipient, 0u);
    }
    // Each held frame went up once at most.
    std::vector<std::pair<int, int>> seen;
    for (const auto& ind : kxsim::NdisHostReceiveIndications())
        for (const auto& bytes : ind.frames)
            for (size_t i = 0; i + 9 < bytes.size(); ++i)
                if (bytes[i] == 0xAA && bytes[i + 1] == 0xAA && bytes[i + 2] == 0x03 && bytes[i + 6] == 0x88 &&
                    bytes[i + 7] == 0xB5) {
                    seen.emplace_back(bytes[i + 8], bytes[i + 9]);
                    break;
                }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a held frame went up twice";
    for (PNET_BUFFER_LIST nbl : kxsim::NdisHostTakeHeldNbls()) {
        nbl->Next = nullptr;
        host_.Handlers().ReturnNetBufferListsHandler(pAd, nbl, NDIS_RETURN_FLAGS_DISPATCH_LEVEL);
    }
}

}  // namespace test_ba_air
