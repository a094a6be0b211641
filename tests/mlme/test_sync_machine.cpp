// The sync machine in the shared core: requests in each state, the IBSS start, the scan walk over the
// channel list (tunes, dwell times, the second pass, the 20/40 MHz scan's end, the returns of a running
// access point), the scan end's three signals and the operating system's watchdog. The chip's channel hook
// and the recorded confirmations are the effects read.
#include <array>
#include <cstring>
#include <map>

#include "driver/datapath/datapath.h"
#include "driver/datapath/indicate.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/sta/sta_services.h"
#include "tests/mlme/sync_fixture.h"
#include "tests/sta/sanity_fixture.h"

namespace kxtest {
namespace test_sync_machine {

using SyncMachine = SyncFixture;

MLME_START_REQ_STRUCT StartRequest(UCHAR len) {
    MLME_START_REQ_STRUCT r{};
    r.SsidLen = len;
    for (UCHAR i = 0; i < len && i < sizeof(r.Ssid); ++i) r.Ssid[i] = static_cast<UCHAR>('a' + i % 26);
    return r;
}

TEST_F(SyncMachine, RequestsTheStateRefusesAreConfirmedWith83) {
    struct Case {
        const char* what;
        ULONG state;
        ULONG msg;
        ULONG conf;
        ULONG stateAfter;
    } cases[] = {
        {"scan while joining", JOIN_WAIT_BEACON, KX2_MLME_SCAN_REQ, KX2_SCAN_CONF, SYNC_IDLE},
        {"join while joining", JOIN_WAIT_BEACON, KX2_MLME_JOIN_REQ, KX2_JOIN_CONF, SYNC_IDLE},
        {"start while joining", JOIN_WAIT_BEACON, KX2_MLME_START_REQ, KX2_START_CONF, SYNC_IDLE},
        // A refused join or start leaves a running walk alone: it still ends and confirms.
        {"join while scanning", SCAN_LISTEN, KX2_MLME_JOIN_REQ, KX2_JOIN_CONF, SCAN_LISTEN},
        {"start while scanning", SCAN_LISTEN, KX2_MLME_START_REQ, KX2_START_CONF, SCAN_LISTEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        confirms_.clear();
        ScanConfirms().clear();
        pPort->Mlme.SyncMachine.CurrState = c.state;
        KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
        const ULONG body = 0;
        const MLME_START_REQ_STRUCT start = StartRequest(4);
        if (c.msg == KX2_MLME_START_REQ)
            Enqueue(c.msg, &start, sizeof(start));
        else
            Enqueue(c.msg, &body, sizeof(body));
        ASSERT_EQ(confirms_.size(), 1u);
        EXPECT_EQ(confirms_[0].MsgType, c.conf);
        EXPECT_EQ(confirms_[0].Status, MLME_STATE_MACHINE_REJECT);
        EXPECT_EQ(State(), c.stateAfter);
        EXPECT_EQ(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS), c.stateAfter == SCAN_LISTEN);
        // Only the refused scan confirms the operating system's scan.
        EXPECT_EQ(ScanConfirms().size(), c.msg == KX2_MLME_SCAN_REQ ? 1u : 0u);
    }
}

TEST_F(SyncMachine, TimeOutsOutsideTheirStateAreDropped) {
    struct Case {
        ULONG state;
        ULONG msg;
    } cases[] = {
        {SYNC_IDLE, KX2_SCAN_TIMEOUT},     {SYNC_IDLE, KX2_BEACON_TIMEOUT},      {SYNC_IDLE, KX2_SCAN_RESUME},
        {SCAN_LISTEN, KX2_BEACON_TIMEOUT}, {JOIN_WAIT_BEACON, KX2_SCAN_TIMEOUT}, {JOIN_WAIT_BEACON, KX2_SCAN_RESUME},
    };
    Channels(PHY_11BG_MIXED, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        pPort->Mlme.SyncMachine.CurrState = c.state;
        pPort->ScaningChannel = 3;
        Enqueue(c.msg, nullptr, 0);
        EXPECT_EQ(State(), c.state);
        EXPECT_TRUE(tunes_.empty());
        EXPECT_TRUE(confirms_.empty());
        EXPECT_EQ(pPort->ScaningChannel, 3);
    }
}

TEST_F(SyncMachine, StartRequestChecksTheSsidAndFormsAnIbss) {
    pPort->AcceptAnyBSSID = TRUE;
    struct Case {
        UCHAR len;
        USHORT status;
    } cases[] = {{33, MLME_INVALID_FORMAT}, {0, MLME_SUCCESS}, {32, MLME_SUCCESS}};
    std::vector<std::array<UCHAR, 6>> bssids;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.len));
        confirms_.clear();
        const MLME_START_REQ_STRUCT r = StartRequest(c.len);
        Enqueue(KX2_MLME_START_REQ, &r, sizeof(r));
        ASSERT_EQ(confirms_.size(), 1u);
        EXPECT_EQ(confirms_[0].MsgType, KX2_START_CONF);
        EXPECT_EQ(confirms_[0].Status, c.status);
        EXPECT_EQ(State(), SYNC_IDLE);
        if (c.status != MLME_SUCCESS) continue;
        const UCHAR* b = pPort->MlmeAux.Bssid;
        EXPECT_EQ(b[0] & 0x02, 0x02) << "locally administered";
        EXPECT_EQ(b[0] & 0x01, 0x00) << "individual";
        bssids.push_back({b[0], b[1], b[2], b[3], b[4], b[5]});
        EXPECT_EQ(pPort->MlmeAux.SsidLen, c.len);
        EXPECT_EQ(pPort->MlmeAux.CapabilityInfo & 0x0402, 0x0402);
        EXPECT_EQ(pAd->AdhocCreator, 1);
        EXPECT_EQ(pAd->AdhocJoiner, 0);
        const ULONG idx = BssTableSearch(pAd, pPort, &pAd->ScanTab, b, pPort->Channel);
        ASSERT_NE(idx, BSS_NOT_FOUND);
        EXPECT_EQ(pAd->ScanTab.BssEntry[idx].BssType, 2);
        EXPECT_EQ(pAd->ScanTab.BssEntry[idx].Rssi, -30);
    }
    ASSERT_EQ(bssids.size(), 2u);
    EXPECT_NE(bssids[0], bssids[1]) << "each start draws a fresh BSSID";
}

TEST_F(SyncMachine, StartIndicatesItsCompletionAtOnceOnlyBelowNdis630) {
    struct Case {
        ULONG ndis;
        bool roam;
        ULONG starts, completions, roamStarts, roamCompletions;
    } cases[] = {
        {NDIS_VERSION_6_20, false, 1, 1, 0, 0},
        {NDIS_VERSION_6_30, false, 1, 0, 0, 0},
        {NDIS_VERSION_6_30, true, 0, 0, 1, 1},  // a start after a connection start: an ad hoc roaming start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ndis);
        pAd->pNicCfg->NdisVersion = c.ndis;
        pPort->MlmeAux.bStaCanRoam = c.roam;
        kxtest::Indications().clear();
        pAd->bConnectRequestPending = 1;                        // the operating system asked to connect
        pPort->IndicateAllowMask = INDICATE_ALLOW_AFTER_RESET;  // each case starts from a reset sequence
        const MLME_START_REQ_STRUCT r = StartRequest(5);
        Enqueue(KX2_MLME_START_REQ, &r, sizeof(r));
        auto count = [](kxtest::Indication kind) {
            ULONG n = 0;
            for (const auto& rec : kxtest::Indications()) n += rec.Kind == kind ? 1 : 0;
            return n;
        };
        EXPECT_EQ(count(kxtest::Indication::ConnectionStart), c.starts);
        EXPECT_EQ(count(kxtest::Indication::ConnectionCompletion), c.completions);
        EXPECT_EQ(count(kxtest::Indication::AdhocRoamingStart), c.roamStarts);
        EXPECT_EQ(count(kxtest::Indication::RoamingCompletion), c.roamCompletions);
        EXPECT_TRUE(pPort->MlmeAux.bStaCanRoam);
    }
}

TEST_F(SyncMachine, StartOnChannel14KeptTo11bOffersCckOnlyAndNoHt) {
    pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
    pPort->Ch14BOnly = 1;
    struct Case {
        UCHAR channel;
        UCHAR sup, ext, ht;
    } cases[] = {{14, 4, 0, 0}, {6, 4, 8, SIZE_HT_CAP_IE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.channel));
        pPort->Channel = c.channel;
        const MLME_START_REQ_STRUCT r = StartRequest(3);
        Enqueue(KX2_MLME_START_REQ, &r, sizeof(r));
        EXPECT_EQ(pPort->MlmeAux.SupRateLen, c.sup);
        EXPECT_EQ(pPort->MlmeAux.ExtRateLen, c.ext);
        EXPECT_EQ(pPort->MlmeAux.HtCapabilityLen, c.ht);
        ASSERT_FALSE(tunes_.empty());
        EXPECT_EQ(tunes_.back().Channel, c.channel);
    }
}

TEST_F(SyncMachine, ScanRequestsWithSsidsThatCannotBeSentAreRefused) {
    Channels(PHY_11BG_MIXED, 0);
    MLME_SCAN_REQ_STRUCT r = ScanRequest(SCAN_ACTIVE, {"kx"});
    r.Ssids[0].uSSIDLength = 33;
    Scan(r);
    MLME_SCAN_REQ_STRUCT many = ScanRequest(SCAN_ACTIVE);
    many.NumOfSsids = 5;
    Scan(many);
    ASSERT_EQ(confirms_.size(), 2u);
    for (const CntlConfirm& c : confirms_) {
        EXPECT_EQ(c.MsgType, KX2_SCAN_CONF);
        EXPECT_EQ(c.Status, MLME_INVALID_FORMAT);
    }
    EXPECT_EQ(State(), SYNC_IDLE);
    EXPECT_TRUE(tunes_.empty());
}

TEST_F(SyncMachine, AWalkEndsWithTheThreeSignalsAndTheChannelRestored) {
    Channels(PHY_11BG_MIXED, 0);  // 1 to 11
    pAd->pHifCfg->hDequeueDataThread.WakeEvent = {};
    Scan(ScanRequest(SCAN_ACTIVE, {"kx"}));
    EXPECT_EQ(State(), SCAN_LISTEN);
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS));
    RunMs(3000);
    // The first pass tunes every channel; the second (no hidden network) tunes none; then the operating
    // channel comes back at its own bandwidth.
    std::vector<UCHAR> want;
    for (UCHAR ch = 1; ch <= 11; ++ch) want.push_back(ch);
    want.push_back(6);
    EXPECT_EQ(TunedChannels(), want);
    for (size_t i = 0; i + 1 < tunes_.size(); ++i) EXPECT_EQ(tunes_[i].Bw, BW_20);
    EXPECT_EQ(State(), SYNC_IDLE);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS));
    ASSERT_EQ(ScanConfirms().size(), 1u);
    EXPECT_EQ(ScanConfirms()[0].Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ScanConfirms()[0].ClearScanFlag, 1);
    ASSERT_EQ(confirms_.size(), 1u);
    EXPECT_EQ(confirms_[0].MsgType, KX2_SCAN_CONF);
    EXPECT_EQ(confirms_[0].Status, MLME_SUCCESS);
    EXPECT_EQ(pAd->ScanCompleteCount, 1u);
    EXPECT_EQ(pAd->bScanHiddenOnly, 1);
    EXPECT_GE(pAd->CountDowntoRadioOff, 5u);
    EXPECT_TRUE(NdisWaitEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent, 0)) << "the data dequeue is woken";
}

TEST_F(SyncMachine, ChannelScanTypeAndDwellTime) {
    struct Case {
        const char* what;
        UCHAR phyMode, region, h, carrier;
        UCHAR requested, channel;
        bool hiddenThere, wpsThere;
        UCHAR type;
        ULONG dwell;
    } cases[] = {
        {"2.4 GHz on an a/b/g mode", PHY_11ABGN_MIXED, 0, 0, 0, SCAN_ACTIVE, 6, false, false, SCAN_ACTIVE, 110},
        {"channel 14 on an a/b/g mode", PHY_11ABGN_MIXED, 5, 0, 0, SCAN_ACTIVE, 14, false, false, SCAN_ACTIVE, 110},
        {"5 GHz low", PHY_11ABGN_MIXED, 0, 0, 0, SCAN_ACTIVE, 36, false, false, SCAN_ACTIVE, 90},
        {"5 GHz 157 and up", PHY_11VHT, 0, 0, 0, SCAN_ACTIVE, 161, false, false, SCAN_ACTIVE, 180},
        {"b/g mode", PHY_11BG_MIXED, 0, 0, 0, SCAN_ACTIVE, 6, false, false, SCAN_ACTIVE, 140},
        {"connect scan", PHY_11ABGN_MIXED, 0, 0, 0, SCAN_ACTIVE_FAST, 6, false, false, SCAN_ACTIVE_FAST, 30},
        {"region 31 channel 12", PHY_11BG_MIXED, 31, 0, 0, SCAN_ACTIVE, 12, false, false, SCAN_PASSIVE, 140},
        {"region 31 channel 14", PHY_11BG_MIXED, 31, 0, 0, SCAN_ACTIVE, 14, false, false, SCAN_PASSIVE, 140},
        {"region 31 channel 11", PHY_11BG_MIXED, 31, 0, 0, SCAN_ACTIVE, 11, false, false, SCAN_ACTIVE, 140},
        {"region 32 channel 14", PHY_11BG_MIXED, 32, 0, 0, SCAN_ACTIVE, 14, false, false, SCAN_ACTIVE, 140},
        {"region 32 channel 13", PHY_11BG_MIXED, 32, 0, 0, SCAN_ACTIVE, 13, false, false, SCAN_PASSIVE, 140},
        {"region 31, hidden, connect scan", PHY_11BG_MIXED, 31, 0, 0, SCAN_ACTIVE_FAST, 13, true, false,
         SCAN_ACTIVE_FAST, 30},
        {"region 31, hidden, OS scan", PHY_11BG_MIXED, 31, 0, 0, SCAN_ACTIVE, 13, true, false, SCAN_PASSIVE, 140},
        {"carrier detect", PHY_11BG_MIXED, 0, 0, 1, SCAN_ACTIVE, 6, false, false, SCAN_PASSIVE, 140},
        {"carrier detect, WPS AP", PHY_11BG_MIXED, 0, 0, 1, SCAN_ACTIVE, 6, false, true, SCAN_ACTIVE_FAST, 30},
        {"802.11h radar channel", PHY_11ABGN_MIXED, 0, 1, 0, SCAN_ACTIVE, 52, false, false, SCAN_PASSIVE, 90},
        {"802.11h radar channel, hidden AP", PHY_11ABGN_MIXED, 0, 1, 0, SCAN_ACTIVE, 52, true, false, SCAN_ACTIVE_FAST,
         30},
        {"802.11h channel 36", PHY_11ABGN_MIXED, 0, 1, 0, SCAN_ACTIVE, 36, false, false, SCAN_ACTIVE, 90},
        {"radar channel without 802.11h", PHY_11ABGN_MIXED, 0, 0, 0, SCAN_ACTIVE, 52, false, false, SCAN_ACTIVE, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pPort->CommonCfg.PhyMode = c.phyMode;
        pPort->CommonCfg.CountryRegion = c.region;
        pPort->bIEEE80211H = c.h;
        pPort->CarrierDetect = c.carrier;
        pPort->MlmeAux.ScanType = c.requested;
        BssTableInit(&pAd->ScanTab);
        pAd->ScanTab.BssNr = 1;
        pAd->ScanTab.BssEntry[0].Channel = c.channel;
        pAd->ScanTab.BssEntry[0].bHidden = c.hiddenThere;
        pAd->ScanTab.BssEntry[0].bWscIeSeen = c.wpsThere;
        const UCHAR t = MlmeSyncChannelScanType(pAd, pPort, c.channel);
        EXPECT_EQ(t, c.type);
        EXPECT_EQ(MlmeSyncChannelDwellTime(pAd, pPort, c.channel, t), c.dwell);
    }
}

TEST_F(SyncMachine, TheStepArmsTheDwellOfItsChannel) {
    Channels(PHY_11ABGN_MIXED, 0, 0);  // 1-11, then 36 ... 165
    pPort->bIEEE80211H = 1;
    std::vector<std::pair<UCHAR, ULONG>> seen;
    OnTune = [&](UCHAR ch) { seen.push_back({ch, 0}); };
    Scan(ScanRequest(SCAN_ACTIVE));
    for (int i = 0; i < 4000 && State() == SCAN_LISTEN; ++i) {
        if (!seen.empty() && seen.back().second == 0) seen.back().second = pPort->Mlme.ScanTimeoutTimer.Period;
        RunMs(1);
    }
    std::map<UCHAR, ULONG> dwell(seen.begin(), seen.end());
    EXPECT_EQ(dwell[1], 110u);
    EXPECT_EQ(dwell[36], 90u);
    EXPECT_EQ(dwell[52], 90u);
    EXPECT_EQ(dwell[161], 180u);
}

TEST_F(SyncMachine, ACoexistenceScanStopsAtTheFirst5GHzChannel) {
    struct Case {
        UCHAR region;  // 2.4 GHz channels 1 to last
        UCHAR last;
    } cases[] = {{0, 11}, {5, 14}};  // channel 14 is still 2.4 GHz
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.region));
        tunes_.clear();
        confirms_.clear();
        Channels(PHY_11ABGN_MIXED, c.region, 6);  // then 36-48
        pAd->bScanHiddenOnly = 0;                 // as the control machine leaves it for a new scan
        Scan(ScanRequest(SCAN_2040_BSS_COEXIST));
        RunMs(3000);
        std::vector<UCHAR> want;
        for (UCHAR ch = 1; ch <= c.last; ++ch) want.push_back(ch);
        want.push_back(6);
        EXPECT_EQ(TunedChannels(), want);
        EXPECT_EQ(CountConfirms(KX2_SCAN_CONF), 1u);
    }
}

TEST_F(SyncMachine, AnEmptyChannelListEndsTheScanAtOnce) {
    pAd->HwCfg.ChannelListNum = 0;
    Scan(ScanRequest(SCAN_ACTIVE));
    EXPECT_EQ(State(), SYNC_IDLE);
    ASSERT_EQ(confirms_.size(), 1u);
    EXPECT_EQ(confirms_[0].Status, MLME_SUCCESS);
    EXPECT_EQ(TunedChannels(), std::vector<UCHAR>{6});
}

TEST_F(SyncMachine, ARunningAccessPointReturnsEveryFourthStepAndBeacons) {
    Channels(PHY_11BG_MIXED, 0);  // 1 to 11
    pPort->SoftAP.bAPStart = TRUE;
    pPort->PortSubtype = PORTSUBTYPE_OS_AP;  // the beaconing access point of the test
    pAd->BeaconPort.pApGoPort = pPort;
    // Software beacons: the send step re-arms the beacon timer with 500 ms while the scan runs and with
    // 95 ms after building a beacon; a beacon built counts the DTIM down.
    pAd->BcnSendType = 2;
    pPort->SoftAP.ApCfg.DtimPeriod = 5;
    pPort->SoftAP.ApCfg.DtimCount = 0;
    std::vector<ULONG> beaconRearm;  // at each tune: the beacon timer's period set since the last tune
    std::vector<ULONG> restoreArmed;
    OnTune = [&](UCHAR) {
        restoreArmed.push_back(0);
        beaconRearm.push_back(pPort->SendBeaconTimer.Period);
        pPort->SendBeaconTimer.Period = 0;
    };
    Scan(ScanRequest(SCAN_ACTIVE));
    for (int i = 0; i < 4000 && State() == SCAN_LISTEN; ++i) RunMs(1);
    // Steps 4, 8 and 12 go back to the operating channel (6); the channel that was due comes next.
    const std::vector<UCHAR> want = {1, 2, 3, 6, 4, 5, 6, 6, 7, 8, 9, 6, 10, 11, 6};
    EXPECT_EQ(TunedChannels(), want);
    const std::vector<ULONG> rearm = {0, 0, 0, 0, 500, 0, 0, 0, 500, 0, 0, 0, 500, 0, 0};
    EXPECT_EQ(beaconRearm, rearm) << "one send step per return, while scanning";
    EXPECT_EQ(pPort->SendBeaconTimer.Period, 95u) << "and one at the end";
    EXPECT_EQ(pPort->SoftAP.ApCfg.DtimCount, 4) << "only the last one built a beacon";
    EXPECT_NE(pAd->pTxCfg->BeaconBufLen, 0u);
    EXPECT_EQ(pPort->Mlme.RestoreChannelTimeoutTimer.Period, RESTORE_CHANNEL_TIMEOUT_MS);
    EXPECT_EQ(pAd->bScanHiddenOnly, 0) << "no second pass while the access point runs";
    EXPECT_EQ(CountConfirms(KX2_SCAN_CONF), 1u);
}

TEST_F(SyncMachine, AHiddenNetworkIsWalkedAgainInTheSecondPass) {
    Channels(PHY_11BG_MIXED, 0);
    // The air: on channel 9 a beacon with an empty SSID arrives during the dwell.
    OnTune = [&](UCHAR ch) {
        if (ch != 9) return;
        // Beacon from 02:11:22:33:44:09: empty SSID, 1 Mb/s, DS channel 9.
        const UCHAR f[] = {0x80, 0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x11, 0x22, 0x33, 0x44,
                           0x09, 0x02, 0x11, 0x22, 0x33, 0x44, 0x09, 0,    0,    1,    2,    3,    4,    5,    6,
                           7,    8,    100,  0,    0x01, 0x00, 0,    0,    1,    1,    0x82, 3,    1,    9};
        MlmeEnqueueForRecv(pAd, pPort, 0xFF, -50, -60, -70, sizeof(f), f);
    };
    Scan(ScanRequest(SCAN_ACTIVE, {"kx-hidden"}));
    RunMs(4000);
    std::vector<UCHAR> want;
    for (UCHAR ch = 1; ch <= 11; ++ch) want.push_back(ch);
    want.push_back(9);
    want.push_back(6);
    EXPECT_EQ(TunedChannels(), want);
    ASSERT_EQ(pAd->ScanTab.BssNr, 1);
    EXPECT_EQ(pAd->ScanTab.BssEntry[0].bHidden, 1);
    EXPECT_EQ(pPort->bHiddenApSeen, 1);
    EXPECT_EQ(CountConfirms(KX2_SCAN_CONF), 1u);
}

// A beacon (subtype 8) or probe response (5) of the network 02:11:22:33:44:<last>, its DS channel given.
MgmtFrame NetFrame(uint8_t subtype, uint8_t last, const char* ssid, uint8_t ds) {
    const uint8_t bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, last};
    const uint8_t own[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x01};
    MgmtFrame f(subtype, subtype == SUBTYPE_BEACON ? kBroadcast : own, bssid, bssid);
    for (int i = 0; i < 8; ++i) f.bytes().push_back(0);
    f.U16(100).U16(0x0401);
    f.Ssid(ssid).Rates({0x82, 0x84, 0x8B, 0x96}).Ds(ds);
    return f;
}

// The receive path hands a frame to the MLME as heard on the radio's channel, at one signal on every chain.
void HearOnRadio(PADAPTER pAd, PPORT pPort, const MgmtFrame& f, CHAR rssi) {
    ASSERT_TRUE(MlmeEnqueueForRecv(pAd, pPort, 0xFF, rssi, rssi, rssi, f.size(), f.bytes().data()));
}

// A network that hides its SSID answers the directed probe request: the answer names the network but does
// not make it a visible one, so the second pass comes back to its channel.
TEST_F(SyncMachine, AProbeResponseLeavesTheHiddenMarkOfABeacon) {
    Channels(PHY_11BG_MIXED, 0);
    OnTune = [&](UCHAR ch) {
        if (ch != 9) return;
        HearOnRadio(pAd, pPort, NetFrame(SUBTYPE_BEACON, 9, "", 9), -50);
        HearOnRadio(pAd, pPort, NetFrame(SUBTYPE_PROBE_RSP, 9, "kx-hidden", 9), -50);
    };
    Scan(ScanRequest(SCAN_ACTIVE, {"kx-hidden"}));
    RunMs(4000);
    std::vector<UCHAR> want;
    for (UCHAR ch = 1; ch <= 11; ++ch) want.push_back(ch);
    want.push_back(9);  // the second pass, for the hidden network only
    want.push_back(6);
    EXPECT_EQ(TunedChannels(), want);
    ASSERT_EQ(pAd->ScanTab.BssNr, 1);
    const BSS_ENTRY& e = pAd->ScanTab.BssEntry[0];
    EXPECT_EQ(e.bHidden, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.Ssid), e.SsidLen), "kx-hidden");
    EXPECT_EQ(CountConfirms(KX2_SCAN_CONF), 1u);
}

// A frame heard on a neighbouring channel (its DS channel is another) tells the network's signal only when the
// scan table has none yet.
TEST_F(SyncMachine, TheSignalFromANeighbouringChannelCountsOnlyWhenThereIsNoOther) {
    Channels(PHY_11BG_MIXED, 0);
    pAd->HwCfg.AntCfgNic.field.RxPath = 1;
    struct Case {
        const char* name;
        bool ownChannel;  // heard at -40 on channel 6 before
        CHAR kept;
    } cases[] = {{"heard on its channel first", true, -40}, {"heard only from channel 7", false, -80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BssTableInit(&pAd->ScanTab);
        pAd->bScanHiddenOnly = 0;
        OnTune = [&](UCHAR ch) {
            if (ch == 6 && c.ownChannel) HearOnRadio(pAd, pPort, NetFrame(SUBTYPE_BEACON, 6, "kx-six", 6), -40);
            if (ch == 7) HearOnRadio(pAd, pPort, NetFrame(SUBTYPE_BEACON, 6, "kx-six", 6), -80);
        };
        Scan(ScanRequest(SCAN_ACTIVE));
        RunMs(4000);
        ASSERT_EQ(pAd->ScanTab.BssNr, 1);
        EXPECT_EQ(pAd->ScanTab.BssEntry[0].Channel, 6);
        EXPECT_EQ(pAd->ScanTab.BssEntry[0].Rssi, c.kept);
    }
}

TEST_F(SyncMachine, TheWatchdogEndsTheWalkAsAScanEndsAndAJoinAfterItIsNotDisturbed) {
    Channels(PHY_11BG_MIXED, 0);
    BSS_TABLE& cand = pPort->MlmeAux.SsidBssTab;
    BssTableInit(&cand);
    cand.BssNr = 1;
    const UCHAR bssid[6] = {0x02, 0xAA, 0, 0, 0, 0x0B};
    std::memcpy(cand.BssEntry[0].Bssid, bssid, 6);
    cand.BssEntry[0].Channel = 11;
    cand.BssEntry[0].CentralChannel = 11;
    cand.BssEntry[0].BssType = 1;
    // Both ways the watchdog can find the walk: its dwell end waiting in a busy MLME queue, and a running
    // access point's return to the operating channel (the resume comes from the restore timer).
    struct Case {
        const char* name;
        bool apReturn;
    } cases[] = {{"dwell end queued", false}, {"operating-channel return", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        confirms_.clear();
        tunes_.clear();
        ScanConfirms().clear();
        pPort->SoftAP.bAPStart = c.apReturn ? TRUE : FALSE;
        const ULONG completed = pAd->ScanCompleteCount;
        Scan(ScanRequest(SCAN_ACTIVE));
        PlatformSetTimer(pPort, &pAd->Mlme.N6PlatformScanRequestTimeoutTimer, OS_SCAN_WATCHDOG_MS);
        if (c.apReturn) {
            for (int i = 0; i < 2000 && tunes_.size() < 4; ++i) RunMs(1);  // 1, 2, 3, then back to 6
            ASSERT_EQ(tunes_.back().Channel, 6);
            ASSERT_NE(pPort->Mlme.RestoreChannelTimeoutTimer.Period, 0u);
        } else {
            RunMs(300);  // channels 1 and 2
        }
        // The MLME is busy for 10 s: what the walk queued waits when the watchdog fires.
        kxsim::RunFor(kxsim::Ms(OS_SCAN_WATCHDOG_MS));
        ASSERT_EQ(ScanConfirms().size(), 1u);
        EXPECT_EQ(ScanConfirms()[0].Status, NDIS_STATUS_REQUEST_ABORTED);
        EXPECT_EQ(pPort->ScaningChannel, 0);
        EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS));
        // The walk ends as a scan ends: the radio back on the operating channel, the scan counted and the
        // control machine confirmed once, so that it leaves its scan wait.
        RunMs(2000);
        EXPECT_EQ(State(), SYNC_IDLE);
        ASSERT_EQ(confirms_.size(), 1u);
        EXPECT_EQ(confirms_[0].MsgType, KX2_SCAN_CONF);
        EXPECT_EQ(confirms_[0].Status, MLME_SUCCESS);
        ASSERT_FALSE(tunes_.empty());
        EXPECT_EQ(tunes_.back().Channel, 6);
        EXPECT_EQ(pAd->ScanCompleteCount, completed + 1);
        // The scan end's own call follows (the operating system's side indicates only the first).
        ASSERT_EQ(ScanConfirms().size(), 2u);
        EXPECT_EQ(ScanConfirms()[1].Status, NDIS_STATUS_SUCCESS);
    }
    pPort->SoftAP.bAPStart = FALSE;
    // The control machine joins right away; nothing of the old walk moves the radio.
    confirms_.clear();
    const size_t tunesBefore = tunes_.size();
    const ULONG idx = 0;
    ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_JOIN_REQ, sizeof(idx), &idx));
    RunMs(2000);
    EXPECT_EQ(State(), JOIN_WAIT_BEACON);
    ASSERT_EQ(tunes_.size(), tunesBefore + 1);
    EXPECT_EQ(tunes_.back().Channel, 11);
    EXPECT_EQ(pPort->bStartJoin, 1);
    EXPECT_TRUE(confirms_.empty());
    // No beacon within 12 s: the join ends with 16.
    RunMs(JOIN_BEACON_TIMEOUT_MS);
    EXPECT_EQ(State(), SYNC_IDLE);
    ASSERT_EQ(confirms_.size(), 1u);
    EXPECT_EQ(confirms_[0].MsgType, KX2_JOIN_CONF);
    EXPECT_EQ(confirms_[0].Status, MLME_JOIN_TIMEOUT);
    EXPECT_EQ(pPort->bStartJoin, 0);
    EXPECT_EQ(tunes_.size(), tunesBefore + 1);
}

TEST_F(SyncMachine, AnOperatingSystemScanStartsWithAFullFirstPass) {
    Channels(PHY_11BG_MIXED, 0);
    pAd->bScanHiddenOnly = 1;  // left by a second pass that never ended
    MLME_QUEUE_ELEM e{};
    e.Machine = MLME_MACHINE_CNTL;
    e.PortNumber = pPort->PortNumber;
    MlmeCntlOidScanProc(pAd, &e);
    EXPECT_EQ(pAd->bOsScanRequested, 1) << "served until the control machine has its confirmation";
    RunMs(4000);
    std::vector<UCHAR> want;
    for (UCHAR ch = 1; ch <= 11; ++ch) want.push_back(ch);
    want.push_back(6);
    EXPECT_EQ(TunedChannels(), want) << "every channel scanned, then back to the operating channel";
    EXPECT_EQ(CountConfirms(KX2_SCAN_CONF), 1u);
}

TEST_F(SyncMachine, AJoinToAnIndexOutsideTheCandidatesIsRefused) {
    BssTableInit(&pPort->MlmeAux.SsidBssTab);
    const ULONG idx = 0;
    Enqueue(KX2_MLME_JOIN_REQ, &idx, sizeof(idx));
    ASSERT_EQ(confirms_.size(), 1u);
    EXPECT_EQ(confirms_[0].MsgType, KX2_JOIN_CONF);
    EXPECT_EQ(confirms_[0].Status, MLME_INVALID_FORMAT);
    EXPECT_EQ(State(), SYNC_IDLE);
    EXPECT_TRUE(tunes_.empty());
}

}  // namespace test_sync_machine
}  // namespace kxtest
