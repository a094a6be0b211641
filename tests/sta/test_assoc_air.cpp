// The association machine against a simulated access point over the simulated air (NDIS 6 build): the
// access point's association responses and disassociations come back through the chip's receive side and
// the bulk-in path to the machine; what the station sends reaches the access point through the chip. The
// air is written to a radiotap pcap that tshark dissects (when it is installed). Until the association
// request builder exists, the test puts the request on the air itself, through the same management path.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "driver/frame/ndis_common.h"
#include "driver/sta/sta_services.h"
#include "sim/peers/access_point.h"
#include "tests/mlme/air_fixture.h"
#include "tests/mlme/mgmt_to_ap.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_assoc_air {

const kxpeer::Mac kApBssid = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x06};
constexpr ULONG ASSOC_IDLE = 0, ASSOC_WAIT_RSP = 1;

kxpeer::ApConfig Net() {
    kxpeer::ApConfig c;
    c.ssid = "kxnet";
    c.channel = 6;
    c.bssid = kApBssid;
    c.wmm = false;
    return c;
}

class AssocAir : public MlmeAirFixture {
  protected:
    void SetUp() override {
        MlmeAirFixture::SetUp();
        air_ = std::make_unique<kxsim::Medium>(9);
        air_->SetDefaultLink(kxsim::Medium::Link{-50, 0.0, 0});
        pcap_ = ::testing::TempDir() + "assoc_air_" + std::to_string(getpid()) + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        device_->AttachRadio(air_.get(), 6);
        pAd->HwCfg.LatchRfRegs.Channel = 6;
        pAd->StaCfg.BssType = 1;
        pAd->AssociationState = 1;
        MlmeSyncInitMacTab(pPort);
    }
    void TearDown() override {
        if (device_) device_->AttachRadio(nullptr, 0);
        MlmeAirFixture::TearDown();
        air_.reset();
        if (!HasFailure()) unlink(pcap_.c_str());
    }
    kxpeer::Mac Own() const { return kxtest::OwnMac(pPort); }
    // A frame from the station through its management ring: header, then the body.
    void Send(uint8_t fc0, const std::vector<uint8_t>& body) {
        ASSERT_EQ(kxtest::SendMgmtToAp(pAd, pPort, fc0, kApBssid, body), NDIS_STATUS_SUCCESS);
    }
    // Open-system authentication as the authentication machine would leave it, then the association
    // request for an SSID while the association machine waits for its answer.
    void Associate(const std::string& ssid) {
        Send(0xB0, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
        RunMs(3);
        std::memcpy(pPort->MlmeAux.Bssid, kApBssid.data(), 6);
        pPort->Mlme.AssocMachine.CurrState = ASSOC_WAIT_RSP;
        PlatformSetTimer(pPort, &pPort->Mlme.MlmeAssocTimeoutTimerCallbackTimer, 1000);
        std::vector<uint8_t> body = {0x21, 0x04, 0x0A, 0x00, 0, static_cast<uint8_t>(ssid.size())};
        body.insert(body.end(), ssid.begin(), ssid.end());
        body.insert(body.end(), {1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
        Send(0x00, body);
        RunMs(10);
    }
    std::vector<CntlConfirm> Confirms(ULONG MsgType) const {
        std::vector<CntlConfirm> out;
        for (const CntlConfirm& c : confirms_)
            if (c.MsgType == MsgType) out.push_back(c);
        return out;
    }
    // The frames on the air as tshark read them (empty without tshark).
    std::vector<DissectedFrame> Air() {
        air_->ClosePcap();
        return HaveTshark() ? Dissect(pcap_) : std::vector<DissectedFrame>{};
    }

    std::unique_ptr<kxsim::Medium> air_;
    std::string pcap_;
};

TEST_F(AssocAir, TheApsAnswerAssociatesTheStation) {
    kxpeer::AccessPoint ap(*air_, Net());
    Associate("kxnet");
    const auto conf = Confirms(KX2_ASSOC_CONF);
    ASSERT_EQ(conf.size(), 1u);
    EXPECT_EQ(conf[0].Status, 0);
    const kxpeer::ApStationInfo* s = ap.Station(Own());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->associated);
    EXPECT_EQ(pPort->MlmeAux.Aid, s->aid);
    EXPECT_EQ(pAd->AssociationState, 3u);
    EXPECT_EQ(pPort->Mlme.AssocMachine.CurrState, ASSOC_IDLE);
    EXPECT_EQ(0, std::memcmp(pPort->PortCfg.Bssid, kApBssid.data(), 6));
    EXPECT_EQ(pPort->MlmeAux.SupRateLen + pPort->MlmeAux.ExtRateLen, 12) << "the AP's 12 rates granted";

    // tshark's reading of the response is the frame the machine kept for the completion indication.
    bool found = false;
    for (const DissectedFrame& f : Air()) {
        EXPECT_FALSE(f.malformed);
        if (f.typeSubtype != "0x0001") continue;
        found = true;
        EXPECT_EQ(f.bytes.size(), pAd->AssocRspFrameLen);
        if (f.bytes.size() >= 24 && f.bytes.size() == pAd->AssocRspFrameLen) {
            EXPECT_EQ(0, std::memcmp(f.bytes.data() + 24, pAd->AssocRspFrame + 24, f.bytes.size() - 24));
        }
    }
    if (HaveTshark()) {
        EXPECT_TRUE(found) << "an association response on the air";
    }
}

TEST_F(AssocAir, TheApsRefusalStatusReachesTheControlMachine) {
    kxpeer::AccessPoint ap(*air_, Net());
    Associate("othernet");
    const auto conf = Confirms(KX2_ASSOC_CONF);
    ASSERT_EQ(conf.size(), 1u);
    EXPECT_EQ(conf[0].Status, 1) << "unspecified failure: the SSID is not the AP's";
    EXPECT_NE(pAd->AssociationState, 3u);
    EXPECT_FALSE(ap.Station(Own())->associated);
}

TEST_F(AssocAir, ADisassociationRequestEndsTheApsRecordOfTheStation) {
    kxpeer::AccessPoint ap(*air_, Net());
    Associate("kxnet");
    ASSERT_TRUE(ap.Station(Own())->associated);
    confirms_.clear();
    MLME_DISASSOC_REQ_STRUCT req{};
    std::memcpy(req.Addr, kApBssid.data(), 6);
    req.Reason = 3;
    ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_DISASSOC_REQ, sizeof(req), &req));
    RunMs(10);
    const kxpeer::ApStationInfo* s = ap.Station(Own());
    EXPECT_TRUE(s == nullptr || (!s->associated && !s->authenticated));
    const auto conf = Confirms(KX2_DISASSOC_CONF);
    ASSERT_EQ(conf.size(), 1u);
    EXPECT_EQ(conf[0].Status, 0);

    std::vector<std::string> kinds;
    for (const DissectedFrame& f : Air()) {
        EXPECT_FALSE(f.malformed);
        if (f.typeSubtype == "0x000a" || f.typeSubtype == "0x000c") {
            kinds.push_back(f.typeSubtype);
            ASSERT_EQ(f.bytes.size(), 26u);
            EXPECT_EQ(f.bytes[24], 3);
        }
    }
    if (HaveTshark()) {
        EXPECT_EQ(kinds, (std::vector<std::string>{"0x000a", "0x000c"}));
    }
}

TEST_F(AssocAir, TheApsDisassociationTakesTheLinkDown) {
    kxpeer::AccessPoint ap(*air_, Net());
    Associate("kxnet");
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    ap.Disassociate(Own(), 8);
    RunMs(10);
    EXPECT_EQ(pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED), 0u);
    EXPECT_EQ(pAd->AssociationState, 1u);
}

}  // namespace test_assoc_air
}  // namespace kxtest
