// A station linked to a simulated access point over the simulated air: the access point's beacons reach the
// MLME through the chip's receive side and the bulk-in path, and the station follows them. The access point
// learns of the station from the frames the station's chip sends (authentication, association, a null frame
// with the power-management bit), so that it buffers for the station while it dozes and announces that in
// its traffic indication. Effects read: what the access point knows and holds, the chip's channel, the
// station's link and power state.
#include <cstring>

#include "driver/datapath/datapath.h"
#include "driver/frame/ndis_common.h"
#include "sim/device/rx_units.h"
#include "sim/peers/access_point.h"
#include "sim/peers/radio_peer.h"
#include "tests/mlme/air_fixture.h"
#include "tests/mlme/fw_cmd_recorder.h"

namespace kxtest {
namespace test_link_air {

constexpr uint8_t kBulkInFrames = 0x84;
const kxpeer::Mac kApBssid = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x06};
const kxpeer::Mac kOtherBssid = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x07};

kxpeer::ApConfig Net(const kxpeer::Mac& bssid, uint8_t dtimPeriod = 2) {
    kxpeer::ApConfig c;
    c.ssid = "kxnet";
    c.channel = 6;
    c.bssid = bssid;
    c.dtimPeriod = dtimPeriod;
    c.wmm = false;
    return c;
}

// A scripted radio that only sends what the test forges.
class Forger : public kxpeer::RadioPeer {
  public:
    Forger(kxsim::Medium& air, const kxpeer::Mac& address, unsigned channel)
        : RadioPeer(air, "forger", address, channel) {}
    // A beacon of a BSSID and SSID on the forger's channel; a channel switch announcement (mode 1, count 1)
    // to `csaChannel` when it is not 0.
    void Beacon(const kxpeer::Mac& bssid, const std::string& ssid, unsigned csaChannel) {
        kxpeer::Bytes f = kxpeer::Header(kxpeer::kBeacon, 0, kxpeer::kBroadcastMac, Address(), bssid);
        f.insert(f.end(), 8, 0);                      // timestamp
        f.insert(f.end(), {0x64, 0x00, 0x01, 0x04});  // 100 TU; ESS, short slot
        kxpeer::PutElement(f, 0, kxpeer::Bytes(ssid.begin(), ssid.end()));
        kxpeer::PutRates(f, kxpeer::DefaultRates());
        kxpeer::PutElement(f, 3, {static_cast<uint8_t>(Channel())});
        if (csaChannel != 0) kxpeer::PutElement(f, 37, {1, static_cast<uint8_t>(csaChannel), 1});
        Inject(f);
    }

  protected:
    void OnFrame(const kxsim::AirFrame&) override {}
};

class LinkAir : public MlmeAirFixture {
  protected:
    void SetUp() override {
        MlmeAirFixture::SetUp();
        air_ = std::make_unique<kxsim::Medium>(9);
        air_->SetDefaultLink(kxsim::Medium::Link{-50, 0.0, 0});
        device_->AttachRadio(air_.get(), 6);
        pAd->HwCfg.LatchRfRegs.Channel = 6;
        RecordFwCmds(pAd);
    }
    void TearDown() override {
        if (device_) device_->AttachRadio(nullptr, 0);
        MlmeAirFixture::TearDown();
        air_.reset();
    }
    // A frame from the station through its management ring: header (frame control, To DS and power bits),
    // then the body.
    void Send(uint8_t fc0, uint8_t fc1, const kxpeer::Mac& bssid, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> f = {fc0, fc1, 0, 0};
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.insert(f.end(), {0, 0});
        f.insert(f.end(), body.begin(), body.end());
        ASSERT_EQ(NdisCommonMiniportMMRequest(pAd, f.data(), static_cast<ULONG>(f.size()), 0), NDIS_STATUS_SUCCESS);
        RunMs(3);
    }
    kxpeer::Mac Own() const {
        kxpeer::Mac m;
        std::memcpy(m.data(), pPort->CurrentAddress, 6);
        return m;
    }
    // The station joins the access point's network: the link state link up leaves, and the access point's own
    // record of an open-system authentication and an association.
    void Join(kxpeer::AccessPoint& ap) {
        const kxpeer::Mac b = ap.Config().bssid;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        std::memcpy(pPort->PortCfg.Bssid, b.data(), 6);
        PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        ASSERT_NE(pAp, nullptr);
        std::memcpy(pAp->Addr, b.data(), 6);
        std::memcpy(pPort->PortCfg.Ssid, "kxnet", 5);
        pPort->PortCfg.SsidLen = 5;
        Send(0xB0, 0x00, b, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00});  // authentication: open, sequence 1
        std::vector<uint8_t> assoc = {0x01, 0x04, 0x0A, 0x00, 0, 5, 'k', 'x', 'n', 'e', 't'};
        assoc.insert(assoc.end(), {1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
        Send(0x00, 0x00, b, assoc);
        const kxpeer::ApStationInfo* s = ap.Station(Own());
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->associated);
        pPort->MlmeAux.Aid = static_cast<USHORT>(s->aid | 0xC000);
    }
    // The station tells the access point it dozes (a null frame with the power-management bit) and keeps
    // power save itself.
    void Doze(kxpeer::AccessPoint& ap) {
        Send(0x48, 0x11, ap.Config().bssid, {});
        ASSERT_TRUE(ap.Station(Own())->powerSave);
        pAd->StaCfg.Psm = PWR_SAVE;
    }
    // The chip reports the power-save null frame (PID 11) as sent without error, through the frame pipe.
    void NullFrameAcknowledged() {
        std::vector<uint8_t> b;
        kxdev::AppendTxStatusUnit(b, {{.pid = 11, .wlanIndex = 1}});
        device_->Chip().QueueBulkIn(kBulkInFrames, b);
        RunMs(2);
    }
    kxpeer::Msdu ToStation(bool group) const {
        kxpeer::Msdu m;
        m.da = group ? kxpeer::kBroadcastMac : Own();
        m.sa = {0x02, 0x00, 0x00, 0x00, 0x00, 0x77};
        m.payload = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
        m.payload.resize(72, 0x5A);
        return m;
    }
    bool Dozing() const { return (pAd->OpStatusFlags & fOP_STATUS_DOZE) != 0; }

    std::unique_ptr<kxsim::Medium> air_;
};

TEST_F(LinkAir, TheAccessPointsBeaconsKeepTheLinkAlive) {
    kxpeer::AccessPoint ap(*air_, Net(kApBssid));
    Join(ap);
    RunMs(250);
    EXPECT_NE(pAd->LastBeaconRxTime, 0u) << "beacon-loss detection sees the access point";
    ASSERT_EQ(pPort->MlmeAux.SsidBssTab.BssNr, 1u);
    EXPECT_EQ(pPort->MlmeAux.SsidBssTab.BssEntry[0].Rssi, -50);
    EXPECT_TRUE(Violations().empty());
}

TEST_F(LinkAir, ABufferedFrameInTheTrafficIndicationMakesTheStationPoll) {
    kxpeer::AccessPoint ap(*air_, Net(kApBssid));
    Join(ap);
    Doze(ap);
    ap.SendFromDs(ToStation(false));
    ASSERT_EQ(ap.Stations()[0].buffered, 1u) << "the access point holds the frame for the dozing station";
    RunMs(250);
    EXPECT_EQ(ap.Stations()[0].buffered, 0u) << "the station's PS-Poll made the access point release the frame";
    EXPECT_FALSE(Dozing());
}

TEST_F(LinkAir, NothingBufferedAndTheNullFrameAcknowledgedTheStationDozes) {
    kxpeer::AccessPoint ap(*air_, Net(kApBssid));
    Join(ap);
    Doze(ap);
    RunMs(250);
    EXPECT_FALSE(Dozing()) << "not before the chip reported the power-save null frame";
    NullFrameAcknowledged();
    EXPECT_EQ(pAd->bCanEnterPM4, 1);
    RunMs(250);
    EXPECT_TRUE(Dozing());
    const auto pm = FwCmdsOf(EXT_CMD_PM_STATE_CTRL);
    ASSERT_FALSE(pm.empty());
    EXPECT_EQ(pm.back()[0], 4) << "PM4";
    EXPECT_EQ(pm.back()[1], 1) << "enter";
    EXPECT_EQ(pm.back()[8], 2) << "until the DTIM the beacons announce";
}

TEST_F(LinkAir, GroupFramesBufferedAtDtimKeepTheStationAwake) {
    kxpeer::AccessPoint ap(*air_, Net(kApBssid, 1));  // every beacon is a DTIM
    Join(ap);
    Doze(ap);
    NullFrameAcknowledged();
    pAd->OpStatusFlags |= fOP_STATUS_RECEIVE_DTIM;
    ap.SendFromDs(ToStation(true));  // held for the DTIM while a station dozes
    pAd->LastBeaconRxTime = 0;
    for (int i = 0; i < 300 && pAd->LastBeaconRxTime == 0; ++i) RunMs(1);
    ASSERT_NE(pAd->LastBeaconRxTime, 0u);
    EXPECT_FALSE(Dozing()) << "the DTIM beacon announced group frames";
    // The group frames went out after that beacon: the next one lets the station doze.
    RunMs(150);
    EXPECT_TRUE(Dozing());
}

TEST_F(LinkAir, AChannelSwitchOfTheJoinedAccessPointMovesTheStationAfterIt) {
    kxpeer::AccessPoint ap(*air_, Net(kApBssid));
    Join(ap);
    pPort->bIEEE80211H = 1;
    RunMs(150);
    ap.AnnounceChannelSwitch(11, 2);
    RunMs(250);
    EXPECT_FALSE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) << "the link on channel 6 ended";
    RunMs(1200);
    EXPECT_EQ(pPort->Channel, 11);
    EXPECT_EQ(device_->Channel(), 11u) << "the chip's radio followed";
    // The access point is heard on its new channel by a port that wants its network again (link down forgot
    // the network's SSID with the link).
    std::memcpy(pPort->PortCfg.Ssid, "kxnet", 5);
    pPort->PortCfg.SsidLen = 5;
    pPort->MlmeAux.SsidBssTab.BssEntry[0].LastBeaconRxTime = 0;
    RunMs(250);
    EXPECT_NE(pPort->MlmeAux.SsidBssTab.BssEntry[0].LastBeaconRxTime, 0u);
    EXPECT_EQ(pPort->MlmeAux.SsidBssTab.BssEntry[0].Channel, 11);
}

TEST_F(LinkAir, AChannelSwitchOfAnotherAccessPointWithOurSsidChangesNothing) {
    kxpeer::AccessPoint ap(*air_, Net(kApBssid));
    kxpeer::AccessPoint other(*air_, Net(kOtherBssid));
    Join(ap);
    pPort->bIEEE80211H = 1;
    other.AnnounceChannelSwitch(11, 2);
    RunMs(1500);
    EXPECT_TRUE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON);
    EXPECT_EQ(pPort->Channel, 6);
    EXPECT_EQ(device_->Channel(), 6u);
    EXPECT_TRUE(tunes_.empty());
}

TEST_F(LinkAir, AnUnconnectedStationTakesNoForgedBeaconAsItsNetwork) {
    // No link: link down left the port's BSSID zeroed and its SSID empty. The scan table holds what the last
    // scan found.
    pPort->bIEEE80211H = 1;
    pPort->OpStatusFlags &= ~(fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON | fOP_STATUS_MEDIA_CONNECTED);
    std::memset(pPort->PortCfg.Bssid, 0, 6);
    pPort->PortCfg.SsidLen = 0;
    BSS_ENTRY& e = pAd->ScanTab.BssEntry[0];
    std::memcpy(e.Bssid, kApBssid.data(), 6);
    e.Channel = e.CentralChannel = 6;
    e.BssType = 1;
    e.SsidLen = 5;
    std::memcpy(e.Ssid, "kxnet", 5);
    pAd->ScanTab.BssNr = 1;
    Forger forger(*air_, {0x02, 0x66, 0x66, 0x66, 0x66, 0x01}, 6);
    // A beacon under BSSID 00:00:00:00:00:00 announcing a move to channel 11, one with an empty SSID, and
    // one with both.
    struct Case {
        const char* name;
        kxpeer::Mac bssid;
        std::string ssid;
    } cases[] = {{"zero BSSID", {}, "forged"}, {"empty SSID", {0x02, 0x66, 0, 0, 0, 2}, ""}, {"both", {}, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forger.Beacon(c.bssid, c.ssid, 11);
        RunMs(1500);
        EXPECT_EQ(pAd->ScanTab.BssNr, 1) << "the scan table is kept";
        EXPECT_EQ(pPort->MlmeAux.SsidBssTab.BssNr, 0) << "no candidate from it";
        EXPECT_EQ(pPort->Mlme.CsaNewChannel, 0);
        EXPECT_TRUE(tunes_.empty()) << "the radio stays";
        EXPECT_EQ(device_->Channel(), 6u);
    }
    EXPECT_TRUE(Violations().empty());
}

}  // namespace test_link_air
}  // namespace kxtest
