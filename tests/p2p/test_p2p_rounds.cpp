// The Wi-Fi Direct period on the virtual clock (one call of P2pPeriodicExec is one 100 ms period): search
// rounds whose starts are randomised from the seeded generator, the discovery time-out back to listen-only,
// the client's join steps against the scan table, the link-down step and P2pDown.
#include <algorithm>
#include <vector>

#include "driver/mlme/bss_table.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "tests/p2p/p2p_fixture.h"

namespace test_p2p_rounds {

using kxtest::Mac;

constexpr ULONG kScanOid = 0x0D01011A;
const Mac kGo = {0x02, 0x60, 0x00, 0x00, 0x00, 0x01};

class P2pRoundsTest : public kxtest::P2pCoreFixture {
  protected:
    void SetUp() override {
        P2pCoreFixture::SetUp();
        SetChannels({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        pPort->CommonCfg.P2pControl = P2P_CONTROL_ENABLE_WIFI_DIRECT;
        ASSERT_EQ(P2pInitConfig(pAd), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(ctl->pP2pDevicePort, pPort);
        P2pEnableDefaults(pAd);
        // The MLME handler is held, as while another context runs it: what the period queues stays in the
        // queue for the test to read.
        pAd->Mlme.HandlerRunning = TRUE;
        Drain();
    }
    void TearDown() override {
        Drain();
        pAd->Mlme.HandlerRunning = FALSE;
        P2pCoreFixture::TearDown();
    }
    // The messages queued for the MLME since the last call: {machine, type, length}, and the scan type word
    // of each 60-byte scan request.
    struct Msg {
        ULONG machine, type, len, scanType;
    };
    std::vector<Msg> Drain() {
        std::vector<Msg> out;
        MLME_QUEUE_ELEM* e = nullptr;
        while (MlmeDequeue(&pAd->Mlme.Queue, &e)) {
            ULONG st = 0;
            if (e->MsgLen >= 16) std::memcpy(&st, e->Msg + 12, 4);
            out.push_back({e->Machine, e->MsgType, e->MsgLen, st});
            e->Occupied = FALSE;
        }
        return out;
    }
    static bool IsDiscoveryScan(const Msg& m) {
        return m.machine == 5 && m.type == kScanOid && m.len == 60 && m.scanType == 0x80000001;
    }
    void Period() { P2pPeriodicExec(pAd, pPort); }
};

// Runs the discovery rounds for `periods` periods with the generator seeded by `seed`, completing each scan
// in the period after it was requested; the periods (from the button) at which scans were requested.
std::vector<ULONG> RunRounds(P2pRoundsTest* t, PADAPTER pAd, PPORT pPort, ULONG seed, ULONG periods,
                             std::vector<std::vector<ULONG>>* pGaps) {
    RandomSeed(pAd, seed);
    P2P_CFG& c = pPort->P2PCfg;
    c.P2pCounter.CounterAftrScanButton = 0;
    c.P2pCounter.CounterAftrConnect = 0;
    P2pScanChannelDefault(pAd, pPort);  // every run starts from the social channels
    P2pGotoScan(pAd, pPort, 0, 0);
    std::vector<ULONG> at;
    for (ULONG p = 1; p <= periods; ++p) {
        P2pPeriodicExec(pAd, pPort);
        if (c.P2PDiscoProvState == P2P_IDLE && c.P2pCounter.Counter100ms == 0 && pGaps != nullptr)
            pGaps->push_back({c.P2pCounter.NextScanRound});
        MLME_QUEUE_ELEM* e = nullptr;
        while (MlmeDequeue(&pAd->Mlme.Queue, &e)) {
            ULONG st = 0;
            std::memcpy(&st, e->Msg + 12, 4);
            if (e->Machine == 5 && e->MsgType == kScanOid && e->MsgLen == 60 && st == 0x80000001) at.push_back(p);
            e->Occupied = FALSE;
        }
        if (c.P2PDiscoProvState == P2P_SEARCH_COMMAND) P2pScanDone(pAd, pPort);
    }
    (void)t;
    return at;
}

TEST_F(P2pRoundsTest, SearchRoundsStartAfterSeededRandomGapsAndTheTimeOutReturnsToListenOnly) {
    // The first search comes 2 periods after the button; each later one 20 to 64 periods after the
    // previous scan ended (ScanRoundBase 20, 25 or 40 by the planned channel count, plus a random 0..24), and
    // at 150 periods the rounds stop.
    std::vector<std::vector<ULONG>> gapsA, gapsB, gapsC;
    const std::vector<ULONG> a = RunRounds(this, pAd, pPort, 7, 200, &gapsA);
    EXPECT_EQ(cfg->P2PDiscoProvState, P2P_ENABLE_LISTEN_ONLY);
    const std::vector<ULONG> b = RunRounds(this, pAd, pPort, 7, 200, &gapsB);
    const std::vector<ULONG> c = RunRounds(this, pAd, pPort, 99, 200, &gapsC);
    ASSERT_GE(a.size(), 3u);
    EXPECT_EQ(a.front(), 2u);
    for (size_t i = 1; i < a.size(); ++i) {
        const ULONG gap = a[i] - a[i - 1];
        // One period for the scan to end, one to go idle, then the random round.
        EXPECT_GE(gap, 1u + 20u) << i;
        EXPECT_LE(gap, 1u + 64u) << i;
    }
    for (ULONG p : a) EXPECT_LT(p, 150u);
    EXPECT_EQ(a, b);  // the same seed gives the same rounds
    EXPECT_NE(a, c);  // another seed other gaps
    std::vector<ULONG> distinct;
    for (const auto& g : gapsA)
        if (std::find(distinct.begin(), distinct.end(), g[0]) == distinct.end()) distinct.push_back(g[0]);
    EXPECT_GT(distinct.size(), 1u);
}

TEST_F(P2pRoundsTest, TimeOutDropsPendingConnectCommandsAndWaits1200PeriodsWithAConnectAddress) {
    struct Case {
        bool connecting;
        ULONG timeout;
    };
    for (const Case& k : {Case{false, 150}, Case{true, 1200}}) {
        SCOPED_TRACE(k.timeout);
        P2pGroupTabInit(pAd);
        const Mac keep = {0x02, 0, 0, 0, 9, 1}, inv = {0x02, 0, 0, 0, 9, 2}, con = {0x02, 0, 0, 0, 9, 3};
        P2pGroupTabInsert(pAd, keep.data(), P2PSTATE_DISCOVERY, nullptr, 0);
        P2pGroupTabInsert(pAd, inv.data(), P2PSTATE_INVITE_COMMAND, nullptr, 0);
        P2pGroupTabInsert(pAd, con.data(), P2PSTATE_CONNECT_COMMAND, nullptr, 0);
        P2pClearConnectingEntry(pAd, pPort);
        if (k.connecting) std::memcpy(cfg->ConnectingMAC[0], con.data(), 6);
        cfg->P2pCounter.CounterAftrScanButton = 0;
        P2pGotoScan(pAd, pPort, 0, 2);
        cfg->P2PDiscoProvState = P2P_SEARCH;  // a scan that never ends
        for (ULONG p = 1; p < k.timeout; ++p) Period();
        EXPECT_EQ(cfg->P2PDiscoProvState, P2P_SEARCH);
        Period();
        EXPECT_EQ(cfg->P2PDiscoProvState, P2P_ENABLE_LISTEN_ONLY);
        EXPECT_NE(P2pGroupTabSearch(pAd, keep.data()), P2P_NO_ENTRY);
        EXPECT_EQ(P2pGroupTabSearch(pAd, inv.data()), P2P_NO_ENTRY);
        EXPECT_EQ(P2pGroupTabSearch(pAd, con.data()), P2P_NO_ENTRY);
        Drain();
    }
}

TEST_F(P2pRoundsTest, NoRoundStartsWhileTheConnectionIsForming) {
    for (ULONG st = P2P_ANY_IN_FORMATION_AS_CLIENT; st <= P2P_I_AM_CLIENT_ASSOC_AUTH; ++st) {
        SCOPED_TRACE(st);
        cfg->P2pCounter.CounterAftrScanButton = 0;
        P2pGotoScan(pAd, pPort, 0, 2);
        cfg->P2PConnectState = st;
        cfg->P2pCounter.NextScanRound = 200;  // no join scan either
        for (int p = 0; p < 5; ++p) Period();
        // The discovery state stays where the button left it (join scans of states 18 to 22 do not
        // change it).
        EXPECT_EQ(cfg->P2PDiscoProvState, P2P_IDLE);
        Drain();
    }
}

TEST_F(P2pRoundsTest, ClientJoinStepsRetryAfterOnePeriodThenEveryThreeThenAcceptAGroupSsid) {
    std::memcpy(cfg->Bssid, kGo.data(), 6);
    pPort->ScaningChannel = 6;
    cfg->P2PConnectState = P2P_DO_GO_NEG_DONE_CLIENT;
    cfg->P2pCounter.Counter100ms = 0;
    cfg->P2pCounter.NextScanRound = 1;
    cfg->P2pCounter.CounterBssidNotFound = 0;
    pAd->ScanTab.BssNr = 0;
    struct Step {
        const char* ssid;  // the group owner in the scan table (nullptr: absent)
        ULONG scanPeriod;  // periods from the previous lookup to the join scan
        ULONG stateAfter;  // after the scan ended and the next period looked the group owner up
        ULONG nextRound;
    };
    const Step steps[] = {
        {nullptr, 1, P2P_DO_GO_SCAN_BEGIN, 3},        // the first miss took 18 -> scan after 1 period
        {nullptr, 3, P2P_DO_GO_SCAN_BEGIN, 3},        // every later miss: 3 periods
        {"DIRECT-", 3, P2P_DO_GO_SCAN_BEGIN, 5},      // the bare prefix: still forming, 5 periods
        {"DIRECT-xy-kx", 5, P2P_DO_WPS_ENROLLEE, 0},  // a group SSID: enrollee
    };
    // The first lookup after the negotiation misses: state 18, next scan after one period.
    cfg->P2PConnectState = P2P_DO_GO_SCAN_DONE;
    Period();
    ASSERT_EQ(cfg->P2PConnectState, P2P_DO_GO_NEG_DONE_CLIENT);
    ASSERT_EQ(cfg->P2pCounter.NextScanRound, 1u);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.ssid != nullptr ? s.ssid : "absent");
        pAd->ScanTab.BssNr = 0;
        if (s.ssid != nullptr) {
            BSS_ENTRY& b = pAd->ScanTab.BssEntry[0];
            std::memset(&b, 0, sizeof(b));
            std::memcpy(b.Bssid, kGo.data(), 6);
            b.Channel = 6;
            b.SsidLen = static_cast<UCHAR>(std::strlen(s.ssid));
            std::memcpy(b.Ssid, s.ssid, b.SsidLen);
            pAd->ScanTab.BssNr = 1;
        }
        ULONG scans = 0, waited = 0;
        while (scans == 0 && waited < 10) {
            Period();
            ++waited;
            for (const Msg& m : Drain()) scans += IsDiscoveryScan(m);
        }
        EXPECT_EQ(waited, s.scanPeriod);
        P2pScanDone(pAd, pPort);
        EXPECT_EQ(cfg->P2PConnectState, P2P_DO_GO_SCAN_DONE);
        Period();
        EXPECT_EQ(cfg->P2PConnectState, s.stateAfter);
        if (s.stateAfter != P2P_DO_WPS_ENROLLEE) {
            EXPECT_EQ(cfg->P2pCounter.NextScanRound, s.nextRound);
        }
    }
    EXPECT_EQ(Text(pPort->PortCfg.DesiredSSID.ucSSID, pPort->PortCfg.DesiredSSID.uSSIDLength), "DIRECT-xy-kx");
}

TEST_F(P2pRoundsTest, LinkDownOfAClientReturnsItsGroupOwnerAndRestartsTheSearch) {
    const UCHAR ssid[] = "DIRECT-ab";
    const UCHAR go = P2pGroupTabInsert(pAd, kGo.data(), P2PSTATE_GO_OPERATING, ssid, 9);
    ASSERT_NE(go, P2P_NO_ENTRY);
    std::memcpy(cfg->Bssid, kGo.data(), 6);
    cfg->P2PConnectState = P2P_I_AM_CLIENT_OP;
    cfg->P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
    cfg->P2pCounter.CounterAftrScanButton = 77;
    // Another port's link down leaves the client as it is.
    pPort->PortNumber = 1;
    P2pMlmeCntLinkDown(pAd, pPort, TRUE);
    EXPECT_EQ(cfg->P2PConnectState, P2P_I_AM_CLIENT_OP);
    pPort->PortNumber = 0;
    P2pMlmeCntLinkDown(pAd, pPort, TRUE);
    EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
    EXPECT_EQ(P2pGroupTabSearch(pAd, kGo.data()), P2P_NO_ENTRY);
    EXPECT_EQ(cfg->P2PDiscoProvState, P2P_IDLE);
    EXPECT_EQ(cfg->P2pCounter.NextScanRound, 2u);
    EXPECT_EQ(cfg->P2pCounter.CounterAftrScanButton, 0u);
    EXPECT_EQ(Text(cfg->SSID, 7), "DIRECT-");
    EXPECT_TRUE(P2pIsPendingEvent(pPort, 10));
    EXPECT_TRUE(P2pIsPendingEvent(pPort, 6));
    // The search starts two periods later.
    Period();
    Period();
    bool scanned = false;
    for (const Msg& m : Drain()) scanned |= IsDiscoveryScan(m);
    EXPECT_TRUE(scanned);
    // With Wi-Fi Direct off nothing changes.
    cfg->P2PConnectState = P2P_I_AM_CLIENT_OP;
    cfg->P2PDiscoProvState = P2P_DISABLE;
    P2pMlmeCntLinkDown(pAd, pPort, TRUE);
    EXPECT_EQ(cfg->P2PConnectState, P2P_I_AM_CLIENT_OP);
}

// Another port's link down moves a listen channel off the social channels back to one of them while the
// device neither operates as a client nor runs the utility's service mode, unless the port holds its
// channel-14 restriction.
TEST_F(P2pRoundsTest, AnotherPortsLinkDownTakesASocialListenChannelUnlessTheChannelIsRestricted) {
    cfg->P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
    const UCHAR restricted = pPort->Ch14BOnly;
    const ULONG mode = cfg->P2pConfigMode;
    struct Row {
        UCHAR ch14;
        ULONG state, configMode;
        UCHAR listen;
    } const rows[] = {
        {0, P2P_CONNECT_IDLE, 31, 11},  {1, P2P_CONNECT_IDLE, 31, 3}, {0, P2P_I_AM_CLIENT_ASSOC_AUTH, 31, 11},
        {0, P2P_I_AM_CLIENT_OP, 31, 3}, {0, P2P_CONNECT_IDLE, 32, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.ch14) << " " << r.state << " " << r.configMode);
        pPort->Ch14BOnly = r.ch14;
        cfg->P2PConnectState = r.state;
        cfg->P2pConfigMode = r.configMode;
        cfg->ListenChannel = 3;
        pPort->PortNumber = 1;
        P2pMlmeCntLinkDown(pAd, pPort, TRUE);
        pPort->PortNumber = 0;
        EXPECT_EQ(cfg->ListenChannel, r.listen);
    }
    pPort->Ch14BOnly = restricted;
    cfg->P2pConfigMode = mode;
    cfg->P2PConnectState = P2P_CONNECT_IDLE;
}

TEST_F(P2pRoundsTest, P2pDownClearsTheConnectionOnlyOnTheWifiDirectPort) {
    const Mac want = {0x02, 0, 0, 0, 7, 7};
    auto arm = [&]() {
        std::memcpy(cfg->ConnectingMAC[3], want.data(), 6);
        cfg->ConnectingIndex = 3;
        std::memcpy(cfg->Bssid, kGo.data(), 6);
        std::memcpy(cfg->SSID, "DIRECT-q1-group", 15);
        cfg->SsidLength = 15;
        cfg->P2PConnectState = P2P_I_AM_CLIENT_OP;
        cfg->GoIntent = 7;
        cfg->bNoAResume = 1;
        cfg->P2pAckPending = 1;
        cfg->GrpCap = 0x45;
    };
    arm();
    cfg->PortNumber = 1;  // Wi-Fi Direct runs on another port
    P2pDown(pAd, pPort);
    EXPECT_EQ(cfg->ConnectingIndex, 3);
    EXPECT_EQ(cfg->P2PConnectState, P2P_I_AM_CLIENT_OP);
    cfg->PortNumber = 0;
    P2pDown(pAd, pPort);
    EXPECT_EQ(cfg->ConnectingIndex, P2P_NO_ENTRY);
    EXPECT_EQ(std::memcmp(cfg->ConnectingMAC[3], Mac{}.data(), 6), 0);
    EXPECT_EQ(std::memcmp(cfg->Bssid, Mac{}.data(), 6), 0);
    EXPECT_EQ(Text(cfg->SSID, cfg->SsidLength), "DIRECT-");
    EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
    EXPECT_EQ(cfg->bNoAResume, 0);
    EXPECT_EQ(cfg->P2pAckPending, 0);
    EXPECT_EQ(cfg->GrpCap, 0x00);
    EXPECT_EQ(cfg->Dpid, 0xFFFF);
    // An autonomous group owner keeps its identity.
    arm();
    cfg->GoIntent = 16;
    P2pDown(pAd, pPort);
    EXPECT_EQ(Text(cfg->SSID, cfg->SsidLength), "DIRECT-q1-group");
}

TEST_F(P2pRoundsTest, ConnectAddressHelpersAndScanEndStates) {
    P2pClearConnectingEntry(pAd, pPort);
    EXPECT_EQ(cfg->ConnectingIndex, 30);
    std::memset(cfg->ConnectingMAC, 0x5A, sizeof(cfg->ConnectingMAC));
    for (UCHAR idx : {UCHAR{255}, UCHAR{30}}) {
        cfg->ConnectingIndex = idx;
        P2pClearConnectAddr(pAd, pPort);
        for (const auto& m : cfg->ConnectingMAC) EXPECT_EQ(m[0], 0x5A);
    }
    cfg->ConnectingIndex = 4;
    P2pClearConnectAddr(pAd, pPort);
    EXPECT_EQ(cfg->ConnectingMAC[4][5], 0);
    EXPECT_EQ(cfg->ConnectingMAC[5][5], 0x5A);
    struct Case {
        ULONG disco, discoAfter, conn, connAfter;
    };
    const Case cases[] = {
        {P2P_SEARCH_COMMAND, P2P_SEARCH_COMPLETE, P2P_DO_GO_NEG_DONE_CLIENT, P2P_DO_GO_SCAN_DONE},
        {P2P_SEARCH, P2P_SEARCH_COMPLETE, P2P_DO_GO_SCAN_BEGIN, P2P_DO_GO_SCAN_DONE},
        {P2P_LISTEN_COMMAND, P2P_LISTEN_COMPLETE, P2P_DO_GO_SCAN_OP_BEGIN, P2P_DO_GO_SCAN_OP_DONE},
        {P2P_LISTEN, P2P_LISTEN_COMPLETE, P2P_CONNECT_IDLE, P2P_CONNECT_IDLE},
        {P2P_IDLE, P2P_IDLE, P2P_I_AM_CLIENT_OP, P2P_I_AM_CLIENT_OP},
    };
    for (const Case& k : cases) {
        cfg->P2PDiscoProvState = k.disco;
        cfg->P2PConnectState = k.conn;
        cfg->P2pCounter.Counter100ms = 9;
        P2pScanDone(pAd, pPort);
        EXPECT_EQ(cfg->P2PDiscoProvState, k.discoAfter);
        EXPECT_EQ(cfg->P2PConnectState, k.connAfter);
    }
    // Without the device port the scan end changes nothing.
    ctl->pP2pDevicePort = nullptr;
    cfg->P2PDiscoProvState = P2P_SEARCH;
    P2pScanDone(pAd, pPort);
    EXPECT_EQ(cfg->P2PDiscoProvState, P2P_SEARCH);
    ctl->pP2pDevicePort = pPort;
}

TEST_F(P2pRoundsTest, BesideAStationLinkTheDeviceListensOnItsListenChannelAtPeriod41OfEveryHundred) {
    const auto opMode = pAd->OpMode;
    pAd->OpMode = 3;
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    pPort->Channel = 3;
    cfg->ListenChannel = 6;
    cfg->P2pCounter.CounterAftrScanButton = 1000;  // long past the button: listen-only
    P2pGotoListenOnly(pAd, pPort);
    ULONG at = 0;
    for (ULONG p = 1; p <= 100 && at == 0; ++p) {
        Period();
        for (const Msg& m : Drain())
            if (IsDiscoveryScan(m)) at = p;
    }
    EXPECT_EQ(at, 41u);
    EXPECT_EQ(cfg->P2PDiscoProvState, P2P_LISTEN_COMMAND);
    EXPECT_EQ(cfg->P2pProprietary.ListenChanelCount, 1);
    EXPECT_EQ(cfg->P2pProprietary.ListenChanel[0], 6);
    // On the listen channel already: no listen round.
    P2pGotoListenOnly(pAd, pPort);
    pPort->Channel = 6;
    for (int p = 0; p < 100; ++p) Period();
    for (const Msg& m : Drain()) EXPECT_FALSE(IsDiscoveryScan(m));
    pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
    pAd->OpMode = opMode;
}

}  // namespace test_p2p_rounds

namespace test_p2p_rounds {

// Beside a station link the device visits its listen channel once every 100 periods, unless the link
// carried more than 80 frames in the last second.
TEST_F(P2pRoundsTest, ListenRoundBesideTheStationLinkWaitsForAQuietSecond) {
    struct Row {
        const char* name;
        ULONG tx, rx;
        bool listens;
    };
    const Row rows[] = {{"quiet", 10, 20, true}, {"80 frames", 40, 40, true}, {"81 frames", 41, 40, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        pAd->OpMode = 3;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        pPort->Channel = 1;
        cfg->ListenChannel = 6;
        cfg->P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        cfg->P2pCounter.CounterAftrScanButton = 0;
        cfg->P2pCounter.Counter100ms = 40;  // the period makes it 41
        pAd->Counter.ZEVCounters.OneSecTxNoRetryOkCount = r.tx;
        pAd->Counter.ZEVCounters.OneSecRxOkCnt = r.rx;
        Period();
        ULONG scans = 0;
        for (const Msg& m : Drain()) scans += IsDiscoveryScan(m);
        EXPECT_EQ(scans, r.listens ? 1u : 0u);
        EXPECT_EQ(cfg->P2PDiscoProvState, r.listens ? P2P_LISTEN_COMMAND : P2P_ENABLE_LISTEN_ONLY);
    }
    pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
    pAd->OpMode = 0;
}

// The persistent reconnect hook counts one attempt every 30 ticks while the device is idle with a
// Wi-Fi Direct client port, and not while a group forms, a search or listen step runs or a scan is in
// progress.
TEST_F(P2pRoundsTest, PersistentReconnectCountsOnlyWhileIdleOutsideASearchOrListen) {
    constexpr ULONG kClientSubtype = 1;
    struct Row {
        const char* name;
        ULONG connectState, disco, tick;
        bool scanning, counts;
    };
    const Row rows[] = {
        {"idle, listen only", P2P_CONNECT_IDLE, P2P_ENABLE_LISTEN_ONLY, 30, false, true},
        {"idle between rounds", P2P_CONNECT_IDLE, P2P_IDLE, 60, false, true},
        {"tick 31", P2P_CONNECT_IDLE, P2P_ENABLE_LISTEN_ONLY, 31, false, false},
        {"forming a group", P2P_ANY_IN_FORMATION_AS_GO, P2P_ENABLE_LISTEN_ONLY, 30, false, false},
        {"searching", P2P_CONNECT_IDLE, P2P_SEARCH, 30, false, false},
        {"listening", P2P_CONNECT_IDLE, P2P_LISTEN, 30, false, false},
        {"scan in progress", P2P_CONNECT_IDLE, P2P_ENABLE_LISTEN_ONLY, 30, true, false},
    };
    pPort->CommonCfg.P2pControl |= P2P_CONTROL_ENABLE_PRESISTENT;
    pPort->PortSubtype = kClientSubtype;
    cfg->PortNumber = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cfg->P2PConnectState = r.connectState;
        cfg->P2PDiscoProvState = r.disco;
        cfg->P2pCounter.CounterAftrScanButton = 0;
        cfg->P2pCounter.Counter100ms = 0;
        cfg->P2pCounter.NextScanRound = 200;  // no search round either
        cfg->P2pCounter.CounterAutoReconnectForP2pClient = 3;
        pAd->Mlme.MlmeTickCount = r.tick;
        if (r.scanning) KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
        Period();
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
        EXPECT_EQ(cfg->P2pCounter.CounterAutoReconnectForP2pClient, r.counts ? 4u : 3u);
        Drain();
    }
    pPort->PortSubtype = PORTSUBTYPE_STA;
    pPort->CommonCfg.P2pControl &= ~P2P_CONTROL_ENABLE_PRESISTENT;
}

}  // namespace test_p2p_rounds
