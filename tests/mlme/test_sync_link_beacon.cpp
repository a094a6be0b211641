// Beacons of the joined network while the sync machine is idle (shared core, fake bus, both word sizes):
// frames built from 802.11's formats go through the MLME queue's receive classification to the sync machine,
// and the test reads what the station keeps of its link (protection, slot, EDCA, width, channel, power state)
// and what reached the chip's channel hook.
#include "driver/chip/channel_switch.h"
#include "driver/chip/phy_cfg.h"
#include "driver/mlme/bss_table.h"
#include "driver/softap/mac_table.h"
#include "tests/mlme/fw_cmd_recorder.h"
#include "tests/mlme/sync_fixture.h"
#include "tests/sta/sanity_fixture.h"

namespace kxtest {
namespace test_sync_link_beacon {

constexpr uint8_t kOtherAp[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x09};
constexpr USHORT kAid = 5;
constexpr uint16_t kCapEssShortSlot = 0x0401;
constexpr uint16_t kCapEssLongSlot = 0x0001;

// HT Capabilities content: capability word, A-MPDU byte, MCS 0-7, the rest zero.
Bytes HtCap(bool can40) {
    Bytes c(26, 0);
    c[0] = can40 ? 0x02 : 0x00;
    c[3] = 0xFF;
    return c;
}
// HT Operation content: primary channel, offset and width byte, operation word.
Bytes HtOp(uint8_t primary, uint8_t offsetAndWidth, uint16_t info2 = 0) {
    Bytes c(22, 0);
    c[0] = primary;
    c[1] = offsetAndWidth;
    c[2] = static_cast<uint8_t>(info2);
    c[3] = static_cast<uint8_t>(info2 >> 8);
    return c;
}
// A WMM parameter element's content with one update count and one AIFSN for every category.
Bytes Wmm(uint8_t updateCount, uint8_t aifsn) {
    const uint8_t aci[4] = {static_cast<uint8_t>(0x00 | aifsn), static_cast<uint8_t>(0x20 | aifsn),
                            static_cast<uint8_t>(0x40 | aifsn), static_cast<uint8_t>(0x60 | aifsn)};
    const uint8_t ecw[4] = {0xA4, 0xA4, 0x43, 0x32};
    const uint16_t txop[4] = {0, 0, 94, 47};
    return WmmParameter(updateCount & 0x0F, aci, ecw, txop);
}
// TIM content: DTIM count and period, bitmap control (group bit) and a partial bitmap from octet 0.
Bytes Tim(uint8_t count, uint8_t period, bool group, std::initializer_list<USHORT> aids) {
    Bytes c = {count, period, static_cast<uint8_t>(group ? 1 : 0), 0};
    for (USHORT aid : aids) {
        if (c.size() < 3u + aid / 8 + 1) c.resize(3u + aid / 8 + 1, 0);
        c[3 + aid / 8] = static_cast<uint8_t>(c[3 + aid / 8] | (1u << (aid % 8)));
    }
    return c;
}

// A beacon of a network: SSID, rates and DS channel, then whatever the test adds.
MgmtFrame NetBeacon(const uint8_t* bssid, uint8_t channel, uint16_t cap = kCapEssShortSlot,
                    const char* ssid = "kxnet") {
    MgmtFrame f(SUBTYPE_BEACON, kBroadcast, bssid, bssid);
    for (int i = 0; i < 8; ++i) f.bytes().push_back(static_cast<uint8_t>(i));
    f.U16(100).U16(cap);
    if (channel <= 14)
        f.Basics(channel, ssid);
    else
        f.Ssid(ssid).Rates({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}).Ds(channel);
    return f;
}

class LinkBeacon : public SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        RecordFwCmds(pAd);
        Channels(PHY_11ABGN_MIXED, 1, 6);  // 1 to 13, 36 to 48
        pAd->OpMode = OPMODE_STA;
        pAd->HwCfg.AntCfgNic.field.RxPath = 2;  // two receive chains: the stronger signal counts
        MlmeSyncInitMacTab(pPort);
        pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        ASSERT_NE(pAp, nullptr);
        std::memcpy(pAp->Addr, kApAddr, 6);
        std::memcpy(pPort->PortCfg.Bssid, kApAddr, 6);
        std::memcpy(pPort->PortCfg.Ssid, "kxnet", 5);
        pPort->PortCfg.SsidLen = 5;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        pPort->CommonCfg.MaxTxRate = 11;  // OFDM rates in use
        pPort->CommonCfg.bUseShortSlotTime = TRUE;
        pPort->MlmeAux.Aid = kAid | 0xC000;
        pPort->bIEEE80211H = 1;
        OnChannel(6);
        // The PS-Poll's transfer context (this bus takes no transfer: the context is given back at once).
        psPollCtx_.TransferBuffer = psPollBuf_;
        savedPsPollCtx_ = pAd->pHifCfg->pPsPollContext;
        pAd->pHifCfg->pPsPollContext = &psPollCtx_;
    }
    void TearDown() override {
        if (pAd != nullptr && pAd->pHifCfg != nullptr) pAd->pHifCfg->pPsPollContext = savedPsPollCtx_;
        SyncFixture::TearDown();
    }
    // The PS-Polls built since the last look: 1 when one was, with its AID field checked.
    unsigned PsPolls() {
        const unsigned n = pPort->PsPollFrame.FC != 0 ? 1u : 0u;
        if (n != 0) {
            EXPECT_EQ(pPort->PsPollFrame.Aid, kAid | 0xC000);
        }
        PlatformZeroMemory(&pPort->PsPollFrame, sizeof(pPort->PsPollFrame));
        psPollCtx_.InUse = 0;
        return n;
    }
    void OnChannel(UCHAR ch) {
        pPort->Channel = pPort->CentralChannel = ch;
        pAd->HwCfg.LatchRfRegs.Channel = ch;
    }
    // The frame as the receive path hands it to the MLME, on the channel the radio is on.
    void Hear(const MgmtFrame& f) {
        ASSERT_TRUE(MlmeEnqueueForRecv(pAd, pPort, 1, -40, -45, -50, f.size(), f.bytes().data()));
        Pump();
    }
    bool AdapterFlag(ULONG bit) const { return (pAd->OpStatusFlags & bit) != 0; }
    bool PortFlag(ULONG bit) const { return (pPort->OpStatusFlags & bit) != 0; }

    PMAC_TAB_ENTRY pAp = nullptr;
    TX_CONTEXT psPollCtx_{};
    UCHAR psPollBuf_[512] = {};
    PTX_CONTEXT savedPsPollCtx_ = nullptr;
};

TEST_F(LinkBeacon, AnotherNetworkChangesNothing) {
    pPort->CommonCfg.UseBGProtection = 0;
    pAd->StaCfg.Psm = PWR_SAVE;
    pAd->bCanEnterPM4 = 1;
    MgmtFrame f = NetBeacon(kOtherAp, 6, kCapEssLongSlot, "elsewhere");
    f.Ie(IE_TIM, Tim(0, 1, true, {kAid})).Ie(IE_ERP, {0x03}).Ie(IE_CHANNEL_SWITCH_ANNOUNCEMENT, {1, 11, 1});
    const ULONGLONG before = pAd->LastBeaconRxTime;
    Hear(f);
    EXPECT_FALSE(AdapterFlag(fOP_STATUS_BG_PROTECTION_INUSED));
    EXPECT_FALSE(AdapterFlag(fOP_STATUS_DOZE));
    EXPECT_TRUE(PortFlag(fOP_STATUS_INFRA_ON));
    EXPECT_TRUE(tunes_.empty());
    EXPECT_EQ(pPort->MlmeAux.SsidBssTab.BssNr, 0u);
    EXPECT_EQ(pAd->ScanTab.BssNr, 0u);
    EXPECT_EQ(pAd->LastBeaconRxTime, before);
    EXPECT_EQ(PsPolls(), 0u);
}

TEST_F(LinkBeacon, OwnBeaconEntersTheCandidateTableAndMarksTheLastBeacon) {
    kxsim::RunFor(kxsim::Ms(5));
    Hear(NetBeacon(kApAddr, 6));
    ASSERT_EQ(pPort->MlmeAux.SsidBssTab.BssNr, 1u);
    const BSS_ENTRY& e = pPort->MlmeAux.SsidBssTab.BssEntry[0];
    EXPECT_EQ(std::memcmp(e.Bssid, kApAddr, 6), 0);
    EXPECT_EQ(e.Rssi, -40) << "the strongest chain";
    EXPECT_NE(pAd->LastBeaconRxTime, 0u);
    EXPECT_EQ(pAd->ScanTab.BssNr, 0u) << "the joined network's own frames do not enter the scan table here";
}

TEST_F(LinkBeacon, TheHtOperationsPrimaryChannelNamesTheChannelOnlyWhenItIsOneOfTheList) {
    pPort->CommonCfg.PhyMode = PHY_11ABGN_MIXED;
    MgmtFrame bogus = NetBeacon(kApAddr, 6);
    bogus.Ie(IE_HT_CAP, HtCap(false)).Ie(IE_ADD_HT, HtOp(200, 0));
    Hear(bogus);
    ASSERT_EQ(pPort->MlmeAux.SsidBssTab.BssNr, 1u);
    EXPECT_EQ(pPort->MlmeAux.SsidBssTab.BssEntry[0].Channel, 6) << "the DS channel";
    BssTableInit(&pPort->MlmeAux.SsidBssTab);
    MgmtFrame f = NetBeacon(kApAddr, 6);
    f.Ie(IE_HT_CAP, HtCap(false)).Ie(IE_ADD_HT, HtOp(7, 0));
    Hear(f);
    ASSERT_EQ(pPort->MlmeAux.SsidBssTab.BssNr, 1u);
    EXPECT_EQ(pPort->MlmeAux.SsidBssTab.BssEntry[0].Channel, 7) << "the HT operation's primary channel";
}

// A Wi-Fi Direct client port follows its owner's HT operation only with the Wi-Fi Direct HT permission (which the
// association's HT check also reads); a station port always does.
TEST_F(LinkBeacon, AWifiDirectClientPortTakesTheHtOperationOnlyWithItsHtPermission) {
    pPort->CommonCfg.PhyMode = PHY_11ABGN_MIXED;
    const struct {
        ULONG portType;
        UCHAR permission;
        UCHAR channel;
        const char* what;
    } cases[] = {
        {PORT_TYPE_P2P_CLIENT, 0, 6, "a client port without the permission: the DS channel, no HT operation"},
        {PORT_TYPE_P2P_CLIENT, 1, 7, "a client port with the permission: the HT operation's primary channel"},
        {PORT_TYPE_EXT_STA, 0, 7, "a station port needs no permission"},
    };
    const ULONG savedType = pPort->PortType;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BssTableInit(&pPort->MlmeAux.SsidBssTab);
        pPort->PortType = c.portType;
        pPort->bActive = 1;
        pPort->P2PCfg.bP2pHtEnable = c.permission;
        MgmtFrame f = NetBeacon(kApAddr, 6);
        f.Ie(IE_HT_CAP, HtCap(false)).Ie(IE_ADD_HT, HtOp(7, 0));
        Hear(f);
        ASSERT_EQ(pPort->MlmeAux.SsidBssTab.BssNr, 1u);
        const BSS_ENTRY& e = pPort->MlmeAux.SsidBssTab.BssEntry[0];
        EXPECT_EQ(e.Channel, c.channel);
        EXPECT_EQ(e.AddHtInfoLen != 0, c.channel == 7);
    }
    pPort->PortType = savedType;
}

TEST_F(LinkBeacon, WhileAResumeReconnectsBeaconsOnlyRefreshItsTarget) {
    pPort->OpStatusFlags &= ~(fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED);
    pPort->bSavedBssValid = TRUE;
    pAd->TrackInfo.CountDownFromS3S4 = 4;  // as the return to D0 leaves it
    std::memcpy(pPort->SavedBssEntry.Bssid, kApAddr, 6);
    pPort->SavedBssEntry.LastBeaconRxTime = 0;
    kxsim::RunFor(kxsim::Ms(5));
    Hear(NetBeacon(kApAddr, 6));
    EXPECT_NE(pPort->SavedBssEntry.LastBeaconRxTime, 0u) << "the target was heard";
    EXPECT_EQ(pPort->MlmeAux.SsidBssTab.BssNr, 0u) << "nothing else is done with the frame";
    // Another access point of the network becomes the target.
    pPort->SavedBssEntry.LastBeaconRxTime = 0;
    Hear(NetBeacon(kOtherAp, 11));
    EXPECT_EQ(std::memcmp(pPort->SavedBssEntry.Bssid, kOtherAp, 6), 0);
    EXPECT_EQ(pPort->SavedBssEntry.Channel, 11);
    EXPECT_NE(pPort->SavedBssEntry.LastBeaconRxTime, 0u);
    // A network of another name (of the same length) never becomes the target.
    pPort->SavedBssEntry.LastBeaconRxTime = 0;
    Hear(NetBeacon(kApAddr, 6, kCapEssShortSlot, "kxnot"));
    EXPECT_EQ(std::memcmp(pPort->SavedBssEntry.Bssid, kOtherAp, 6), 0);
    EXPECT_EQ(pPort->SavedBssEntry.LastBeaconRxTime, 0u);
    // The 100 ms tick counts the resume down once a second; while it runs the beacons stay the target's.
    ASSERT_EQ(pAd->Mlme.MlmeTickCount % 10, 0u);
    for (int tick = 0; tick < 30; ++tick) MlmePeriodicExecPassivLevel(pAd);
    DrainCommands();
    Hear(NetBeacon(kApAddr, 6));
    EXPECT_EQ(pPort->MlmeAux.SsidBssTab.BssNr, 0u) << "one second of the count-down is left";
    // Once the count-down ended the beacons are the link's again.
    for (int tick = 0; tick < 10; ++tick) MlmePeriodicExecPassivLevel(pAd);
    DrainCommands();
    Hear(NetBeacon(kApAddr, 6));
    EXPECT_EQ(pPort->MlmeAux.SsidBssTab.BssNr, 1u);
}

TEST_F(LinkBeacon, BgProtectionFollowsThePolicyTheErpByteAndTheBand) {
    struct Case {
        const char* name;
        ULONG policy;
        UCHAR channel;
        UCHAR maxTxRate;
        uint8_t erp;
        bool on;
    } cases[] = {
        {"automatic, AP asks", 0, 6, 11, 0x02, true},
        {"automatic, AP does not ask", 0, 6, 11, 0x00, false},
        {"always", 1, 6, 11, 0x00, true},
        {"never, AP asks", 2, 6, 11, 0x02, false},
        {"always, channel 14", 1, 14, 11, 0x00, true},  // the last 2.4 GHz channel
        {"always, 5 GHz", 1, 36, 11, 0x02, false},
        {"automatic, 5 GHz, AP asks", 0, 36, 11, 0x02, false},
        {"automatic, CCK rates only", 0, 6, 3, 0x02, false},
        {"automatic, 6 Mb/s the highest rate", 0, 6, 4, 0x02, true},  // the lowest OFDM rate is enough
    };
    Channels(PHY_11ABGN_MIXED, 5, 6);  // 1 to 14, 36 to 48
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->OpStatusFlags &= ~(fOP_STATUS_BG_PROTECTION_INUSED | fOP_STATUS_NON_ERP_PRESENT);
        pPort->CommonCfg.UseBGProtection = c.policy;
        pPort->CommonCfg.MaxTxRate = c.maxTxRate;
        OnChannel(c.channel);
        MgmtFrame f = NetBeacon(kApAddr, c.channel);
        f.Ie(IE_ERP, {c.erp});
        Hear(f);
        EXPECT_EQ(AdapterFlag(fOP_STATUS_BG_PROTECTION_INUSED), c.on);
    }
}

TEST_F(LinkBeacon, AutomaticProtectionTurnsOffAgainAndMarksNonErpStations) {
    pPort->CommonCfg.UseBGProtection = 0;
    MgmtFrame on = NetBeacon(kApAddr, 6);
    on.Ie(IE_ERP, {0x03});
    Hear(on);
    EXPECT_TRUE(AdapterFlag(fOP_STATUS_BG_PROTECTION_INUSED));
    EXPECT_TRUE(AdapterFlag(fOP_STATUS_NON_ERP_PRESENT));
    MgmtFrame off = NetBeacon(kApAddr, 6);
    off.Ie(IE_ERP, {0x00});
    Hear(off);
    EXPECT_FALSE(AdapterFlag(fOP_STATUS_BG_PROTECTION_INUSED));
    EXPECT_FALSE(AdapterFlag(fOP_STATUS_NON_ERP_PRESENT));
}

TEST_F(LinkBeacon, HtProtectionFollowsTheOperationModeAndGreenfieldBit) {
    pPort->CommonCfg.PhyMode = PHY_11ABGN_MIXED;
    MgmtFrame f = NetBeacon(kApAddr, 6);
    f.Ie(IE_HT_CAP, HtCap(false)).Ie(IE_ADD_HT, HtOp(6, 0, 0x0006));  // mode 2, non-greenfield present
    Hear(f);
    EXPECT_EQ(pPort->MlmeAux.AddHtInfo.AddHtInfo2 & 0x7, 0x6);
    MgmtFrame g = NetBeacon(kApAddr, 6);
    g.Ie(IE_HT_CAP, HtCap(false)).Ie(IE_ADD_HT, HtOp(6, 0, 0x0001));
    Hear(g);
    EXPECT_EQ(pPort->MlmeAux.AddHtInfo.AddHtInfo2 & 0x7, 0x1);
}

TEST_F(LinkBeacon, EdcaIsReprogrammedOnlyWhenTheUpdateCountMoves) {
    pPort->OpStatusFlags |= fOP_STATUS_WMM_INUSED;
    auto hear = [&](uint8_t count, uint8_t aifsn) {
        MgmtFrame f = NetBeacon(kApAddr, 6);
        f.Ie(IE_VENDOR_SPECIFIC, Wmm(count, aifsn));
        Hear(f);
    };
    hear(1, 3);
    EXPECT_EQ(pPort->EdcaParm.EdcaUpdateCount, 1);
    EXPECT_EQ(pPort->EdcaParm.Aifsn[0], 3);
    hear(1, 7);  // same count, other values: kept as they were
    EXPECT_EQ(pPort->EdcaParm.Aifsn[0], 3);
    hear(2, 7);
    EXPECT_EQ(pPort->EdcaParm.EdcaUpdateCount, 2);
    EXPECT_EQ(pPort->EdcaParm.Aifsn[0], 7);
    EXPECT_EQ(FwCmdsOf(EXT_CMD_EDCA_SET).size(), 2u) << "the chip heard of the first set and of the moved count only";
}

// The link's copies of the access point's QBSS load and QoS capability follow each of its beacons; the
// candidate table's entry keeps the QoS capability too. QoS Info 0x63: update count 3, queue and TXOP
// requests.
TEST_F(LinkBeacon, TheQosCapabilityAndQbssLoadOfEachBeaconReachTheLink) {
    pPort->OpStatusFlags |= fOP_STATUS_WMM_INUSED;
    struct Case {
        const char* name;
        bool qos;
        Bytes kept;  // valid, update count, Q-Ack, queue request, TXOP request
        USHORT stations;
    } cases[] = {
        {"QoS capability and load", true, {1, 3, 0, 1, 1}, 0x0102},
        {"neither", false, {0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MgmtFrame f = NetBeacon(kApAddr, 6);
        if (c.qos) f.Ie(IE_QOS_CAPABILITY, {0x63}).Ie(IE_QBSS_LOAD, {0x02, 0x01, 77, 0x10, 0x20});
        Hear(f);
        EXPECT_EQ(Bytes(pPort->APQosCapability, pPort->APQosCapability + 5), c.kept);
        EXPECT_EQ(pPort->APQbssLoad.bValid, c.qos ? TRUE : FALSE);
        EXPECT_EQ(pPort->APQbssLoad.StaNum, c.stations);
        BSS_TABLE& cand = pPort->MlmeAux.SsidBssTab;
        ASSERT_EQ(cand.BssNr, 1u);
        if (c.qos) {
            EXPECT_EQ(Bytes(cand.BssEntry[0].QosCapability, cand.BssEntry[0].QosCapability + 5), c.kept);
        }
    }
}

// The candidate table keeps the signal with the radio's RSSI offset added (the strongest chain heard -40).
TEST_F(LinkBeacon, TheCandidateTableKeepsTheSignalWithTheRadiosOffset) {
    struct Case {
        UCHAR delta;
        CHAR kept;
    } cases[] = {{0, -40}, {5, -35}, {0xFB, -45}};  // the offset byte is signed
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.delta));
        pAd->HwCfg.RssiToDbmDelta = c.delta;
        Hear(NetBeacon(kApAddr, 6));
        ASSERT_EQ(pPort->MlmeAux.SsidBssTab.BssNr, 1u);
        EXPECT_EQ(pPort->MlmeAux.SsidBssTab.BssEntry[0].Rssi, c.kept);
    }
}

// The joined access point's power limit is followed while associated: a Country element's maximum for the
// channel less the Power Constraint element's value; a frame without them lifts the limit and the port's
// configured power returns.
TEST_F(LinkBeacon, ThePowerConstraintIsFollowedWhileAssociated) {
    pAd->bTpcEnable = 1;
    pPort->CommonCfg.TxPowerDefault = 80;
    pPort->CommonCfg.TxPowerLevel = 80;
    MgmtFrame limited = NetBeacon(kApAddr, 6);
    limited.Ie(7, {'U', 'S', ' ', 1, 11, 20}).Ie(32, {3});  // channels 1-11 at 20 dBm, 3 dB less here
    Hear(limited);
    EXPECT_EQ(pAd->bTxPowerLimited, 1);
    EXPECT_EQ(pAd->StaCfg.MDSMCtrl.associatedStaMSDMCapable.acceptableMaxTxPower, 17);
    pPort->CommonCfg.TxPowerLevel = 40;
    Hear(NetBeacon(kApAddr, 6));
    EXPECT_EQ(pAd->bTxPowerLimited, 0);
    EXPECT_EQ(pPort->CommonCfg.TxPowerLevel, 80u) << "the configured power again";
    // Another network's limit is none of the link's business.
    MgmtFrame other = NetBeacon(kOtherAp, 6, kCapEssShortSlot, "elsewhere");
    other.Ie(7, {'U', 'S', ' ', 1, 11, 20}).Ie(32, {3});
    Hear(other);
    EXPECT_EQ(pAd->bTxPowerLimited, 0);
}

// The limited transmit-rate table's mark goes when the access point's MCS set (its first two bytes) changes.
TEST_F(LinkBeacon, AChangedMcsSetClearsTheLimitedRateTableMark) {
    pPort->CommonCfg.PhyMode = PHY_11ABGN_MIXED;
    UCHAR* link = pAd->StaActive.SupportedHtPhy.MCSSet;
    link[0] = 0xFF;
    link[1] = 0x00;
    struct Case {
        const char* name;
        bool ht;
        UCHAR mcs1;
        UCHAR markAfter;
    } cases[] = {
        {"the same set", true, 0x00, 1}, {"no HT capabilities", false, 0xFF, 1}, {"a second stream", true, 0xFF, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->bLimitTxRateTable = 1;
        MgmtFrame f = NetBeacon(kApAddr, 6);
        if (c.ht) {
            Bytes cap = HtCap(false);
            cap[4] = c.mcs1;
            f.Ie(IE_HT_CAP, cap).Ie(IE_ADD_HT, HtOp(6, 0));
        }
        Hear(f);
        EXPECT_EQ(pPort->bLimitTxRateTable, c.markAfter);
    }
}

TEST_F(LinkBeacon, ShortSlotFollowsTheCapabilityWhenTheStationAllowsIt) {
    Hear(NetBeacon(kApAddr, 6, kCapEssShortSlot));
    EXPECT_TRUE(PortFlag(fOP_STATUS_SHORT_SLOT_INUSED));
    Hear(NetBeacon(kApAddr, 6, kCapEssShortSlot));  // unchanged: the chip is not told again
    Hear(NetBeacon(kApAddr, 6, kCapEssLongSlot));
    EXPECT_FALSE(PortFlag(fOP_STATUS_SHORT_SLOT_INUSED));
    pPort->CommonCfg.bUseShortSlotTime = FALSE;
    Hear(NetBeacon(kApAddr, 6, kCapEssShortSlot));
    EXPECT_FALSE(PortFlag(fOP_STATUS_SHORT_SLOT_INUSED));
    const auto slots = FwCmdsOf(EXT_CMD_SLOT_TIME_SET);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0][0], KX_SLOT_TIME_SHORT);
    EXPECT_EQ(slots[1][0], KX_SLOT_TIME_LONG);
}

TEST_F(LinkBeacon, A40MHzLinkDropsTo20WithoutRetuning) {
    pPort->CommonCfg.PhyMode = PHY_11ABGN_MIXED;
    pAd->StaActive.SupportedHtPhy.HtChannelWidth = BW_40;
    pAd->StaActive.SupportedHtPhy.ExtChanOffset = EXTCHA_ABOVE;
    pPort->CentralChannel = 8;
    pPort->BBPCurrentBW = BW_40;
    WRITE_PHY_CFG_BW(pAd, &pAp->TxPhyCfg, BW_40);
    MgmtFrame f = NetBeacon(kApAddr, 6);
    f.Ie(IE_HT_CAP, HtCap(true)).Ie(IE_ADD_HT, HtOp(6, 0x00));
    Hear(f);
    EXPECT_EQ(pPort->CentralChannel, 6);
    EXPECT_EQ(READ_PHY_CFG_BW(pAd, &pAp->TxPhyCfg), BW_20);
    EXPECT_EQ(pAd->StaActive.SupportedHtPhy.HtChannelWidth, BW_20);
    EXPECT_EQ(pAd->StaActive.SupportedHtPhy.ExtChanOffset, EXTCHA_NONE);
    EXPECT_TRUE(tunes_.empty()) << "the radio stays where it is";
}

TEST_F(LinkBeacon, A20MHzLinkWidensOntoTheAnnouncedSecondaryChannel) {
    struct Case {
        const char* name;
        UCHAR control;
        uint8_t offset;
        bool widens;
        UCHAR central;
    } cases[] = {
        {"below on 6", 6, EXTCHA_BELOW, true, 4},
        {"above on 6", 6, EXTCHA_ABOVE, true, 8},
        {"below on 2", 2, EXTCHA_BELOW, false, 2},
        {"above on 9 (13 is a channel)", 9, EXTCHA_ABOVE, true, 11},
        {"above on 11 (15 is none)", 11, EXTCHA_ABOVE, false, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tunes_.clear();
        pPort->CommonCfg.PhyMode = PHY_11ABGN_MIXED;
        pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = BW_40;
        pAd->StaActive.SupportedHtPhy.HtChannelWidth = BW_20;
        pAd->StaActive.SupportedHtPhy.ExtChanOffset = EXTCHA_NONE;
        WRITE_PHY_CFG_BW(pAd, &pAp->TxPhyCfg, BW_20);
        OnChannel(c.control);
        MgmtFrame f = NetBeacon(kApAddr, c.control);
        f.Ie(IE_HT_CAP, HtCap(true)).Ie(IE_ADD_HT, HtOp(c.control, static_cast<uint8_t>(c.offset | 0x04)));
        Hear(f);
        EXPECT_EQ(pPort->CentralChannel, c.central);
        EXPECT_EQ(READ_PHY_CFG_BW(pAd, &pAp->TxPhyCfg), c.widens ? BW_40 : BW_20);
        EXPECT_EQ(pAd->StaActive.SupportedHtPhy.HtChannelWidth, c.widens ? BW_40 : BW_20);
        if (c.widens) {
            ASSERT_EQ(tunes_.size(), 1u);
            EXPECT_EQ(tunes_[0].Channel, c.control);
            EXPECT_EQ(tunes_[0].Central, c.central);
            EXPECT_EQ(tunes_[0].Bw, BW_40);
        } else {
            EXPECT_TRUE(tunes_.empty());
        }
    }
}

// A 40 MHz link hearing the same 40 MHz operation again stays as it is; a beacon that names a new secondary
// channel offset (its Secondary Channel Offset element) moves the link onto it.
TEST_F(LinkBeacon, A40MHzLinkMovesOnlyWhenTheBeaconNamesANewSecondaryOffset) {
    pPort->CommonCfg.PhyMode = PHY_11ABGN_MIXED;
    pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = BW_40;
    pAd->StaActive.SupportedHtPhy.HtChannelWidth = BW_40;
    pAd->StaActive.SupportedHtPhy.ExtChanOffset = EXTCHA_ABOVE;
    pPort->CentralChannel = 8;
    pPort->BBPCurrentBW = BW_40;
    WRITE_PHY_CFG_BW(pAd, &pAp->TxPhyCfg, BW_40);
    MgmtFrame same = NetBeacon(kApAddr, 6);
    same.Ie(IE_HT_CAP, HtCap(true)).Ie(IE_ADD_HT, HtOp(6, EXTCHA_ABOVE | 0x04));
    Hear(same);
    EXPECT_TRUE(tunes_.empty()) << "nothing changed";
    EXPECT_EQ(pPort->CentralChannel, 8);
    MgmtFrame moved = NetBeacon(kApAddr, 6);
    moved.Ie(IE_HT_CAP, HtCap(true)).Ie(IE_ADD_HT, HtOp(6, EXTCHA_BELOW | 0x04)).Ie(IE_NEW_EXT_CHA_OFFSET, {3});
    Hear(moved);
    ASSERT_EQ(tunes_.size(), 1u);
    EXPECT_EQ(tunes_[0].Central, 4);
    EXPECT_EQ(tunes_[0].Bw, BW_40);
    EXPECT_EQ(pPort->CentralChannel, 4);
    EXPECT_EQ(pAd->StaActive.SupportedHtPhy.ExtChanOffset, EXTCHA_BELOW);
}

TEST_F(LinkBeacon, AWidthChangeIsNotTakenWhenTheStationWants20MHz) {
    pPort->CommonCfg.PhyMode = PHY_11ABGN_MIXED;
    pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = BW_20;
    MgmtFrame f = NetBeacon(kApAddr, 6);
    f.Ie(IE_HT_CAP, HtCap(true)).Ie(IE_ADD_HT, HtOp(6, EXTCHA_ABOVE | 0x04));
    Hear(f);
    EXPECT_EQ(pPort->CentralChannel, 6);
    EXPECT_EQ(pAd->StaActive.SupportedHtPhy.HtChannelWidth, BW_20);
    EXPECT_TRUE(tunes_.empty());
}

// While the port holds its width, neither an access point that drops 40 MHz nor one that starts it moves the
// link; once released, the next beacon does.
TEST_F(LinkBeacon, AHeldWidthDoesNotFollowTheAccessPoint) {
    pPort->CommonCfg.PhyMode = PHY_11ABGN_MIXED;
    pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = BW_40;
    struct Case {
        const char* name;
        UCHAR width;         // the link's before the beacon
        uint8_t apOffset;    // offset and width byte of the access point's HT operation
        UCHAR widthAfter;    // once the hold is released
        UCHAR centralAfter;  // likewise
    } cases[] = {
        {"40 MHz, the access point drops it", BW_40, 0x00, BW_20, 6},
        {"20 MHz, the access point starts it above", BW_20, EXTCHA_ABOVE | 0x04, BW_40, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tunes_.clear();
        pAd->StaActive.SupportedHtPhy.HtChannelWidth = c.width;
        pAd->StaActive.SupportedHtPhy.ExtChanOffset = c.width == BW_40 ? EXTCHA_ABOVE : EXTCHA_NONE;
        WRITE_PHY_CFG_BW(pAd, &pAp->TxPhyCfg, c.width);
        OnChannel(6);
        const UCHAR central = c.width == BW_40 ? 8 : 6;
        pPort->CentralChannel = central;
        MgmtFrame f = NetBeacon(kApAddr, 6);
        f.Ie(IE_HT_CAP, HtCap(true)).Ie(IE_ADD_HT, HtOp(6, c.apOffset));
        pPort->Mlme.bBwChangeLocked = 1;
        Hear(f);
        EXPECT_EQ(pPort->CentralChannel, central);
        EXPECT_EQ(READ_PHY_CFG_BW(pAd, &pAp->TxPhyCfg), c.width);
        EXPECT_EQ(pAd->StaActive.SupportedHtPhy.HtChannelWidth, c.width);
        EXPECT_TRUE(tunes_.empty());
        pPort->Mlme.bBwChangeLocked = 0;
        Hear(f);
        EXPECT_EQ(pPort->CentralChannel, c.centralAfter);
        EXPECT_EQ(READ_PHY_CFG_BW(pAd, &pAp->TxPhyCfg), c.widthAfter);
    }
}

// A channel switch announcement (mode 1, new channel, count 1).
MgmtFrame WithCsa(MgmtFrame f, uint8_t newChannel) {
    f.Ie(IE_CHANNEL_SWITCH_ANNOUNCEMENT, {1, newChannel, 1});
    return f;
}

TEST_F(LinkBeacon, AChannelSwitchInAnotherBssOfOurSsidChangesNothing) {
    Hear(WithCsa(NetBeacon(kOtherAp, 6), 11));
    RunMs(1500);
    EXPECT_TRUE(PortFlag(fOP_STATUS_INFRA_ON));
    EXPECT_EQ(pPort->Channel, 6);
    EXPECT_TRUE(tunes_.empty());
    EXPECT_EQ(pPort->MlmeAux.SsidBssTab.BssNr, 1u) << "the other access point is a candidate of the network";
    ASSERT_EQ(pAd->ScanTab.BssNr, 1u) << "and the scan table keeps it";
    EXPECT_EQ(std::memcmp(pAd->ScanTab.BssEntry[0].Bssid, kOtherAp, 6), 0);
}

// Under heavy traffic a strong other access point of the network counts as a fresh scan for drastic
// roaming: the fast-roaming word's bit 28 switches it on, its bits 8-15 hold the threshold in -dBm, and the
// last second must have carried at least 50 transfers. The heard signal is -40 dBm (the stronger chain).
TEST_F(LinkBeacon, AStrongOtherAccessPointUnderHeavyTrafficCountsAsAFreshScan) {
    constexpr ULONG kDrastic = 1u << 28;
    const struct {
        const char* what;
        ULONG setting;
        ULONG transfers;
        const uint8_t* bssid;
        bool infra;
        bool fresh;
    } cases[] = {
        {"strong enough, busy enough", kDrastic | (50u << 8), 50, kOtherAp, true, true},
        {"one transfer short", kDrastic | (50u << 8), 49, kOtherAp, true, false},
        {"signal not above the threshold", kDrastic | (40u << 8), 500, kOtherAp, true, false},
        {"drastic roaming off", 50u << 8, 500, kOtherAp, true, false},
        {"the joined access point itself", kDrastic | (50u << 8), 500, kApAddr, true, false},
        {"no infrastructure link", kDrastic | (50u << 8), 500, kOtherAp, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pAd->FastRoamingSetting = c.setting;
        pAd->pHifCfg->BulkLastOneSecCount = c.transfers;
        if (!c.infra) pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
        pAd->LastScanTime = 0;
        RunMs(5);
        Hear(NetBeacon(c.bssid, 6));
        EXPECT_EQ(pAd->LastScanTime != 0, c.fresh);
        if (c.bssid == kOtherAp) {
            EXPECT_NE(BssTableSearch(pAd, pPort, &pAd->ScanTab, kOtherAp, 6), BSS_NOT_FOUND)
                << "the scan table keeps the other access point";
        }
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    }
}

TEST_F(LinkBeacon, AChannelSwitchOfOurAccessPointTakesTheLinkDownAndMovesTheStation) {
    Hear(NetBeacon(kOtherAp, 6));  // another access point of the network, in the scan table
    Hear(NetBeacon(kApAddr, 6));   // the joined one, a candidate
    ASSERT_EQ(pAd->ScanTab.BssNr, 1u);
    // The announcement, and behind it a request of the port that belongs to the old link.
    const MgmtFrame csa = WithCsa(NetBeacon(kApAddr, 6), 11);
    const MLME_SCAN_REQ_STRUCT r = ScanRequest(SCAN_ACTIVE);
    ASSERT_TRUE(MlmeEnqueueForRecv(pAd, pPort, 1, -40, -45, -50, csa.size(), csa.bytes().data()));
    ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ, sizeof(r), &r));
    Pump();
    EXPECT_FALSE(PortFlag(fOP_STATUS_INFRA_ON)) << "link down";
    EXPECT_EQ(pAd->ScanTab.BssNr, 0u);
    EXPECT_EQ(State(), SYNC_IDLE) << "the port's queued scan request was dropped with the old link";
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS));
    EXPECT_EQ(pPort->Channel, 6) << "the move waits for its timer";
    RunMs(1100);
    EXPECT_EQ(pPort->Channel, 11);
    const ULONG idx = BssTableSearchByBssid(&pPort->MlmeAux.SsidBssTab, kApAddr);
    ASSERT_LT(idx, MAX_LEN_OF_BSS_TABLE);
    EXPECT_EQ(pPort->MlmeAux.SsidBssTab.BssEntry[idx].Channel, 11);
    ASSERT_FALSE(tunes_.empty());
    EXPECT_EQ(tunes_.back().Channel, 11);
    EXPECT_EQ(tunes_.back().Bw, BW_20);
}

TEST_F(LinkBeacon, AScanStartedBeforeThePendingMoveCancelsIt) {
    Hear(WithCsa(NetBeacon(kApAddr, 6), 11));
    EXPECT_FALSE(PortFlag(fOP_STATUS_INFRA_ON));
    Scan(ScanRequest(SCAN_PASSIVE));
    ASSERT_EQ(State(), SCAN_LISTEN);
    RunMs(1100);
    EXPECT_EQ(pPort->Channel, 6) << "the scan owns the radio; the move is dropped";
}

TEST_F(LinkBeacon, AChannelSwitchToAChannelOutsideTheListLeavesTheStationWhereItIs) {
    Hear(WithCsa(NetBeacon(kApAddr, 6), 14));  // channel 14 is not in this region's list
    EXPECT_FALSE(PortFlag(fOP_STATUS_INFRA_ON));
    RunMs(1100);
    EXPECT_EQ(pPort->Channel, 6);
    for (const Tune& t : tunes_) EXPECT_EQ(t.Channel, 6);
}

TEST_F(LinkBeacon, AChannelSwitchIsIgnoredWithoutSpectrumManagement) {
    pPort->bIEEE80211H = 0;
    Hear(WithCsa(NetBeacon(kApAddr, 6), 11));
    RunMs(1100);
    EXPECT_TRUE(PortFlag(fOP_STATUS_INFRA_ON));
    EXPECT_EQ(pPort->Channel, 6);
}

// The traffic indication of a dozing station.
class LinkBeaconPowerSave : public LinkBeacon {
  protected:
    void SetUp() override {
        LinkBeacon::SetUp();
        pAd->StaCfg.Psm = PWR_SAVE;
    }
    MgmtFrame WithTim(uint8_t count, uint8_t period, bool group, std::initializer_list<USHORT> aids) {
        MgmtFrame f = NetBeacon(kApAddr, 6);
        f.Ie(IE_TIM, Tim(count, period, group, aids));
        return f;
    }
};

TEST_F(LinkBeaconPowerSave, OurAidInTheTimSendsAPsPoll) {
    Hear(WithTim(1, 3, false, {2, kAid}));
    EXPECT_EQ(PsPolls(), 1u);
    EXPECT_FALSE(AdapterFlag(fOP_STATUS_DOZE));
}

// Only the joined access point's traffic indication counts: another access point of the same network that
// names our AID holds nothing for us, and its beacon neither polls nor lets the station doze.
TEST_F(LinkBeaconPowerSave, AnotherAccessPointOfTheNetworkNamingOurAidIsNotPolled) {
    pAd->bCanEnterPM4 = 1;
    MgmtFrame other = NetBeacon(kOtherAp, 6);
    other.Ie(IE_TIM, Tim(0, 1, true, {kAid}));
    Hear(other);
    EXPECT_EQ(PsPolls(), 0u);
    EXPECT_FALSE(AdapterFlag(fOP_STATUS_DOZE));
    Hear(WithTim(1, 3, false, {kAid}));
    EXPECT_EQ(PsPolls(), 1u) << "the joined access point's own indication is polled";
}

TEST_F(LinkBeaconPowerSave, AnotherAidOrUapsdOnEveryCategorySendsNoPsPoll) {
    Hear(WithTim(1, 3, false, {4, 6}));
    EXPECT_EQ(PsPolls(), 0u);
    COMMON_CFG& c = pPort->CommonCfg;
    c.bAPSDCapable = c.bAPSDAC_BE = c.bAPSDAC_BK = c.bAPSDAC_VI = c.bAPSDAC_VO = TRUE;
    pPort->EdcaParm.bAPSDCapable = TRUE;
    Hear(WithTim(1, 3, false, {kAid}));
    EXPECT_EQ(PsPolls(), 0u);
    c.bAPSDAC_VO = FALSE;
    Hear(WithTim(1, 3, false, {kAid}));
    EXPECT_EQ(PsPolls(), 1u);
}

TEST_F(LinkBeaconPowerSave, BufferedGroupFramesAtDtimKeepTheStationAwake) {
    pAd->bCanEnterPM4 = 1;
    pAd->OpStatusFlags |= fOP_STATUS_RECEIVE_DTIM;
    Hear(WithTim(0, 3, true, {}));
    EXPECT_FALSE(AdapterFlag(fOP_STATUS_DOZE));
    // Without group frames the station dozes until the next DTIM.
    Hear(WithTim(0, 3, false, {}));
    EXPECT_TRUE(AdapterFlag(fOP_STATUS_DOZE));
}

TEST_F(LinkBeaconPowerSave, GroupFramesDoNotHoldAStationThatSkipsThem) {
    pAd->bCanEnterPM4 = 1;
    pAd->OpStatusFlags &= ~fOP_STATUS_RECEIVE_DTIM;
    Hear(WithTim(0, 3, true, {}));
    EXPECT_TRUE(AdapterFlag(fOP_STATUS_DOZE));
}

TEST_F(LinkBeaconPowerSave, NoDozeBeforeThePowerSaveNullFrameWasAcknowledged) {
    pAd->bCanEnterPM4 = 0;
    Hear(WithTim(2, 3, false, {}));
    EXPECT_FALSE(AdapterFlag(fOP_STATUS_DOZE));
    pAd->bCanEnterPM4 = 1;
    Hear(WithTim(1, 3, false, {}));
    EXPECT_TRUE(AdapterFlag(fOP_STATUS_DOZE));
}

TEST_F(LinkBeaconPowerSave, AnActiveStationNeitherPollsNorDozes) {
    pAd->StaCfg.Psm = PWR_ACTIVE;
    pAd->bCanEnterPM4 = 1;
    Hear(WithTim(0, 3, false, {kAid}));
    Hear(WithTim(1, 3, false, {}));
    EXPECT_EQ(PsPolls(), 0u);
    EXPECT_FALSE(AdapterFlag(fOP_STATUS_DOZE));
}

}  // namespace test_sync_link_beacon
}  // namespace kxtest
