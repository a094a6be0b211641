// Channel decisions of Wi-Fi Direct: a channel in common with a peer, the group's operating channel against
// the peer's list, the channel-quality index, the PHY mode and listen channel, and whether a scan may start
// in the present Wi-Fi Direct state.
#include <set>
#include <vector>

#include "tests/p2p/p2p_fixture.h"

namespace test_p2p_channel {

// The tests share an initialised Wi-Fi Direct block, reached through the base class's pAd, pPort
// and cfg. They write fields straight into it, call one function and read the result back, so a
// table row has to set the fields its decision depends on or it inherits them from the row before.
class P2pChannelTest : public kxtest::P2pCoreFixture {
  protected:
    // The base set-up has to come first, because P2pInitConfig works on the adapter behind pAd,
    // which the base class provides.
    void SetUp() override {
        P2pCoreFixture::SetUp();
        P2pInitConfig(pAd);
    }
};

TEST_F(P2pChannelTest, CommonChannelAndTheGroupOperatingChannel) {
    // The adapter offers 2.4 GHz channels only, so 36, 40, 44 and 149 in a peer list can never
    // match.
    SetChannels({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    struct Common {
        const char* name;
        std::vector<UCHAR> peer;  // 0-terminated when passed
        // An empty peer list counts as a match: the row passes a lone 0 and still expects true.
        bool shared;
    } const common[] = {
        {"empty list", {}, true},
        {"one shared", {36, 6, 40}, true},
        {"5 GHz only against 2.4 GHz only", {36, 40, 44, 149}, false},
        {"a 0 ends the list", {36, 0, 6}, false},
    };
    for (const Common& c : common) {
        std::vector<UCHAR> l = c.peer;
        // The walk needs this terminator. In the row {36, 0, 6} the inner 0 comes first, so the 6
        // behind it is not reached and the answer is false.
        l.push_back(0);
        EXPECT_EQ(P2pCheckCommonChannel(pAd, l.data()) == TRUE, c.shared) << c.name;
    }
    // 59 entries without a 0 are read and no more.
    std::vector<UCHAR> long59(70, 36);
    // Index 58 is the 59th and last entry read. The entries before it are 36, which the adapter
    // lacks, so a true result can only come from this 11.
    long59[58] = 11;
    // A non-zero filler right after the limit, so that the count and not a 0 has to stop the walk.
    long59[59] = 0xEE;
    EXPECT_TRUE(P2pCheckCommonChannel(pAd, long59.data()));
    // With 36 back at index 58, the only shared channel left is the 6 at index 60. A walk that ran
    // two entries too far would find it and return true.
    long59[58] = 36;
    long59[60] = 6;  // beyond the 59 the walk stops
    EXPECT_FALSE(P2pCheckCommonChannel(pAd, long59.data()));

    struct Group {
        const char* name;
        UCHAR operating;
        std::vector<UCHAR> peer;
        // The full set of results over the seeds. It is compared for equality, so a channel
        // outside it fails and so does a listed one that is never drawn. The 36 row expects 149 or
        // 157, which the adapter list above lacks: the replacement comes from the peer's list and
        // is matched by band alone.
        std::set<UCHAR> outcomes;
    } const groups[] = {
        {"operating channel offered: kept", 6, {1, 6, 11}, {6}},
        {"empty list: kept", 6, {}, {6}},
        {"2.4 GHz replaced by one of the list's 2.4 GHz channels", 6, {36, 40, 1, 11}, {1, 11}},
        {"5 GHz replaced by a 5 GHz channel", 36, {1, 149, 6, 157}, {149, 157}},
        {"no channel of the band: kept", 6, {36, 40}, {6}},
    };
    for (const Group& g : groups) {
        SCOPED_TRACE(g.name);
        std::set<UCHAR> seen;
        // The replacement is a random pick, so one call proves little. Forty seeds give a
        // two-channel row such as {1, 11} ample chance to show both.
        for (ULONG seed = 1; seed <= 40; ++seed) {
            RandomSeed(pAd, seed * 104729);
            // Set again for each seed, because the call overwrites it and the next pick would
            // otherwise start from the last result.
            cfg->OperatingChannel = g.operating;
            std::vector<UCHAR> l = g.peer;
            l.push_back(0);
            P2pCheckAndUpdateGroupChannel(pAd, pPort, l.data());
            seen.insert(cfg->OperatingChannel);
        }
        EXPECT_EQ(seen, g.outcomes);
    }
}

// The expected index weighs signal 50, sends 30 and receptions 20, out of 100. Signal runs from 0
// at -90 dBm to 100 at -40 dBm, two points per dB, so -65 dBm gives 50. With no traffic the other
// two parts count as 100: (50 * 50 + 100 * 30 + 100 * 20) / 100 = 75.
TEST_F(P2pChannelTest, ChannelQualityFromSignalRetriesErrorsAndBeaconLoss) {
    // A Wi-Fi Direct client port with its group owner's entry.
    pPort->PortNumber = 1;
    pPort->PortType = PORT_TYPE_P2P_CLIENT;
    const UCHAR wcid = P2pGetClientWcid(pAd, pPort);
    // A hard stop, as 255 means no entry and the rest of the test writes through the entry found
    // with this WCID.
    ASSERT_NE(wcid, 255);
    EXPECT_EQ(P2pGetClientWcid(pAd, pPort), wcid);  // found again, not made twice
    PMAC_TAB_ENTRY go = MacTabFindEntryByWcid(pPort, wcid);
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->WlanIdxRole, ROLE_WLANIDX_P2P_GO);
    ZEV_COUNTERS& k = pAd->Counter.ZEVCounters;
    // Times count in units of 100 ns, so this is 100 s. It has to exceed the largest beaconAge, 30
    // s plus one unit, or the unsigned subtraction below would wrap.
    constexpr ULONGLONG kNow = 1000000000ull;
    struct Case {
        const char* name;
        CHAR rssi;
        // Sends score the share that went out without a retry: 50 of 100 gives 50. Failures are
        // divided by four first, so 4 good sends and 4 failures give 4 / (4 + 1) = 80. Receptions
        // score the good share: 75 good and 25 bad give 75.
        ULONG txNoRetry, txRetry, txFail, rxOk, rxFcs;
        bool linkUp;
        ULONGLONG beaconAge;
        ULONG quality;
        UCHAR rxPaths = 1;
        // A zero first element means the row has no per-chain values and the loop copies rssi to
        // all three chains. Rows that do use it put -30 on one chain and -95 on the others, so
        // reading the wrong chain gives 50 in place of 100.
        CHAR chains[3] = {0, 0, 0};  // per-chain averages (0: every chain at rssi)
    } const cases[] = {
        {"-65 dBm, no traffic", -65, 0, 0, 0, 0, 0, false, 0, 75},
        {"above -40 dBm", -30, 0, 0, 0, 0, 0, false, 0, 100},
        {"below -90 dBm", -95, 0, 0, 0, 0, 0, false, 0, 50},
        {"half the sends retried, a quarter of receptions bad", -65, 50, 50, 0, 75, 25, false, 0,
         (50 * 50 + 50 * 30 + 75 * 20) / 100},
        {"four failures count as one send", -65, 4, 0, 4, 0, 0, false, 0, (50 * 50 + 80 * 30 + 100 * 20) / 100},
        {"beacon lost for more than 30 s on a live link", -30, 0, 0, 0, 0, 0, true, 300000001, 0},
        {"30 s exactly is not lost", -30, 0, 0, 0, 0, 0, true, 300000000, 100},
        // The chain whose average counts follows the receive paths of the antenna word.
        {"two receive paths: the second chain", -95, 0, 0, 0, 0, 0, false, 0, 100, 2, {-95, -30, -95}},
        {"three receive paths: the third chain", -95, 0, 0, 0, 0, 0, false, 0, 100, 3, {-95, -95, -30}},
        {"one receive path: the first chain", -30, 0, 0, 0, 0, 0, false, 0, 100, 1, {-30, -95, -95}},
    };
    const USHORT antenna = pAd->HwCfg.AntCfgNic.word;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the low four bits, the receive path count, are replaced; the rest of the antenna
        // word stays as the fixture left it.
        pAd->HwCfg.AntCfgNic.word = static_cast<USHORT>((antenna & ~0x0Fu) | c.rxPaths);
        for (int i = 0; i < 3; ++i) pPort->RssiSample.AvgRssi[i] = c.chains[0] != 0 ? c.chains[i] : c.rssi;
        k.OneSecTxNoRetryOkCount = c.txNoRetry;
        k.OneSecTxRetryOkCount = c.txRetry;
        k.OneSecTxFailCount = c.txFail;
        k.OneSecRxOkCnt = c.rxOk;
        k.OneSecRxFcsErrCnt = c.rxFcs;
        pPort->OpStatusFlags = c.linkUp ? fOP_STATUS_INFRA_ON : 0;
        go->LastBeaconRxTime = kNow - c.beaconAge;
        // Lies outside 0 to 100, so a call that returned without storing a result would show.
        cfg->P2pChannelQuality = 12345;
        P2pCalculateChannelQuality(pAd, pPort, kNow);
        EXPECT_EQ(cfg->P2pChannelQuality, c.quality);
    }
    // Link-up of the client port: the joined group into the port, its rates into the group owner's entry
    // (supported then extended, none when they would not fit in 12).
    pPort->bActive = TRUE;
    std::memcpy(pPort->MlmeAux.Ssid, "DIRECT-qq", 9);
    pPort->MlmeAux.SsidLen = 9;
    pPort->MlmeAux.BeaconPeriod = 100;
    // The sum of both lengths decides: 8 + 4 = 12 just fits, 8 + 8 = 16 does not and leaves a
    // count of 0, not a shortened list. A supported length of 13 is refused by itself.
    const struct { UCHAR sup, ext, count; } rates[] = {{8, 4, 12}, {8, 8, 0}, {13, 0, 0}, {4, 0, 4}};
    for (const auto& r : rates) {
        // Supported rates run from 0x81 and extended ones from 0x40, so a copied byte tells which
        // list it came from.
        for (UCHAR i = 0; i < 12; ++i) pPort->MlmeAux.SupRate[i] = static_cast<UCHAR>(0x80 | (i + 1));
        for (UCHAR i = 0; i < 12; ++i) pPort->MlmeAux.ExtRate[i] = static_cast<UCHAR>(0x40 + i);
        pPort->MlmeAux.SupRateLen = r.sup;
        pPort->MlmeAux.ExtRateLen = r.ext;
        P2pCopySettingsWhenLinkup(pAd, pPort);
        EXPECT_EQ(go->SupRateLen, r.count) << int(r.sup) << "+" << int(r.ext);
        if (r.count == 12) {
            // Index 8 is the first place after the eight supported rates, so it must hold the
            // first extended one.
            EXPECT_EQ(go->SupRate[8], 0x40);
        }
    }
    EXPECT_EQ(Text(pPort->PortCfg.Ssid, pPort->PortCfg.SsidLen), "DIRECT-qq");
    EXPECT_EQ(pPort->CommonCfg.BeaconPeriod, 100);
    // Takes the client role off the port again once the link-up checks are done.
    pPort->PortNumber = 0;
    pPort->PortType = PORT_TYPE_EXT_STA;
}

// Most rows start from an allowed idle setting and change one thing, so a refusal points at that
// condition. The first two rows do the reverse: they carry busy states throughout and are still
// allowed, because a missing device port or a discovery state of 0 settles the answer before the
// others are looked at.
TEST_F(P2pChannelTest, ScanAllowedInTheWifiDirectStates) {
    struct Case {
        const char* name;
        bool devicePort;
        // The same connect state can be judged differently by opMode, where 0 is station only and
        // 3 is concurrent.
        ULONG disco, connect, ms, opMode;
        // Counts tenths of a second since the utility's configuration: 299 still holds the scan
        // back, 300 no longer does.
        ULONG afterConfig;
        // Mode 32 is where NoA and the 0x80 bit of ctWindows begin to matter; with mode 31 both
        // are set and the scan is allowed. A goIntent of 16 marks an autonomous group owner.
        UCHAR configMode, goIntent, noa, ctWindows;
        LONG wscState;
        bool allowed;
    } const cases[] = {
        {"no device port", false, 7, 26, 45, 0, 0, 40, 0, 0, 0, 9, true},
        {"Wi-Fi Direct off", true, 0, 26, 45, 0, 0, 40, 0, 0, 0, 9, true},
        {"listen only, idle", true, 1, 13, 0, 0, 300, 0, 7, 0, 0, 0, true},
        {"within 30 s of the utility's configuration", true, 1, 13, 0, 0, 299, 0, 7, 0, 0, 0, false},
        {"a P2pMs state above idle", true, 1, 13, 42, 0, 300, 0, 7, 0, 0, 0, false},
        {"P2pMs idle", true, 1, 13, 41, 0, 300, 0, 7, 0, 0, 0, true},
        {"a discovery round", true, 4, 13, 0, 0, 300, 0, 7, 0, 0, 0, false},
        {"second family, NoA running", true, 1, 30, 0, 3, 300, 32, 7, 1, 0, 0, false},
        {"second family, opportunistic power save", true, 1, 30, 0, 3, 300, 40, 7, 0, 0x80, 0, false},
        {"first family ignores NoA", true, 1, 30, 0, 3, 300, 31, 7, 1, 0x80, 0, true},
        {"a WPS exchange", true, 1, 13, 0, 0, 300, 0, 7, 0, 0, 5, false},
        {"station mode, formation as client", true, 1, 17, 0, 0, 300, 0, 7, 0, 0, 0, false},
        {"station mode, autonomous GO in formation", true, 1, 16, 0, 0, 300, 0, 16, 0, 0, 0, true},
        {"station mode, autonomous GO registrar", true, 1, 23, 0, 0, 300, 0, 16, 0, 0, 0, false},
        {"concurrent, autonomous GO associating", true, 1, 27, 0, 3, 300, 0, 16, 0, 0, 0, false},
        {"concurrent, registrar", true, 1, 23, 0, 3, 300, 0, 7, 0, 0, 0, false},
        {"concurrent, enrollee", true, 1, 24, 0, 3, 300, 0, 7, 0, 0, 0, true},
        {"enrollee done", true, 1, 26, 0, 3, 300, 0, 7, 0, 0, 0, false},
        {"group owner in operation", true, 1, 30, 0, 3, 300, 0, 7, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The null case is set through the control block while pPort itself is still passed to the
        // call.
        ctl->pP2pDevicePort = c.devicePort ? pPort : nullptr;
        cfg->P2PDiscoProvState = c.disco;
        cfg->P2PConnectState = c.connect;
        cfg->P2pMsState = c.ms;
        pAd->OpMode = c.opMode;
        cfg->P2pCounter.CounterAftrConfig = c.afterConfig;
        cfg->P2pConfigMode = c.configMode;
        cfg->GoIntent = c.goIntent;
        cfg->GONoAScheduleValid = c.noa;
        cfg->CTWindows = c.ctWindows;
        pPort->WscControl.WscState = c.wscState;
        EXPECT_EQ(P2PIsScanAllowed(pAd, pPort) == TRUE, c.allowed);
    }
    // Back to station only, since OpMode belongs to the adapter and not to the port.
    pAd->OpMode = 0;
}

TEST_F(P2pChannelTest, PhyModeAndListenChannel) {
    // The group's width follows the station link of a concurrent adapter, and nothing else.
    struct Phy {
        const char* name;
        ULONG opMode;
        bool linkUp;
        UCHAR channel, central;
        BOOLEAN ht;
        // A central channel away from the primary means 40 MHz: 6 with centre 8 gives 2. Equal
        // channels give 1 with HT and 0 without it.
        UCHAR bw, op;
    } const phys[] = {
        {"station only: nothing", 0, true, 6, 8, TRUE, 9, 99},
        {"no link: nothing", 3, false, 6, 8, TRUE, 9, 99},
        {"40 MHz link", 3, true, 6, 8, TRUE, 2, 6},
        {"20 MHz HT link", 3, true, 6, 6, TRUE, 1, 6},
        {"legacy link", 3, true, 1, 1, FALSE, 0, 1},
    };
    for (const Phy& p : phys) {
        SCOPED_TRACE(p.name);
        pAd->OpMode = p.opMode;
        pPort->OpStatusFlags = p.linkUp ? fOP_STATUS_INFRA_ON : 0;
        pPort->Channel = p.channel;
        pPort->CentralChannel = p.central;
        pAd->StaActive.SupportedHtPhy.bHtEnable = p.ht;
        // Neither 9 nor 99 is a result the function produces in these rows, so finding them
        // afterwards proves that it left both fields alone.
        cfg->GroupBw = 9;
        cfg->OperatingChannel = 99;
        P2pDecidePhyMode(pAd, pPort);
        EXPECT_EQ(cfg->GroupBw, p.bw);
        EXPECT_EQ(cfg->OperatingChannel, p.op);
    }
    // The concurrent link is removed before the listen rows, which are about the Wi-Fi Direct
    // state alone.
    pAd->OpMode = 0;
    pPort->OpStatusFlags = 0;
    // The device port goes to its listen channel at 20 MHz unless it owns or forms a group.
    struct Listen {
        const char* name;
        ULONG disco, connect;
        // An intent of 16 keeps the port where it is even in connect state 13, where an intent of
        // 7 lets it move.
        UCHAR intent;
        bool moved;
    } const listens[] = {
        {"Wi-Fi Direct off", 0, 13, 7, false}, {"idle", 1, 13, 7, true},
        {"forming as GO", 1, 16, 7, false},    {"registrar", 1, 23, 7, false},
        {"autonomous GO", 1, 13, 16, false},   {"client in operation", 1, 29, 7, true},
        {"GO in operation", 1, 30, 7, false},
    };
    for (const Listen& l : listens) {
        SCOPED_TRACE(l.name);
        cfg->P2PDiscoProvState = l.disco;
        cfg->P2PConnectState = l.connect;
        cfg->GoIntent = l.intent;
        cfg->ListenChannel = 6;
        // Channel 3 at 40 MHz differs from the target in all three fields, so a partial move is
        // caught as well.
        pPort->Channel = pPort->CentralChannel = 3;
        pPort->BBPCurrentBW = BW_40;
        P2pDefaultListenChannel(pAd, pPort);
        EXPECT_EQ(pPort->Channel, l.moved ? 6 : 3);
        EXPECT_EQ(pPort->CentralChannel, l.moved ? 6 : 3);
        EXPECT_EQ(pPort->BBPCurrentBW, l.moved ? BW_20 : BW_40);
    }
}

}  // namespace test_p2p_channel

namespace test_p2p_channel {

// The discovery round's channel plan by DiscoverType, round, scan period, logo test, the early stage after the
// button with a station link (the common channel beside the social ones) and the traffic of the last second.
TEST_F(P2pChannelTest, ScanChannelPlanByTypeRoundAndCommonChannel) {
    const std::vector<UCHAR> social = {1, 6, 11};
    const std::vector<UCHAR> list = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::vector<UCHAR> reversed = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    // A fixed order that holds each of the eleven channels once. It replaces the adapter's order
    // while the logo test flag is set.
    const std::vector<UCHAR> whql = {8, 4, 11, 6, 3, 1, 7, 5, 2, 9, 10};
    // Thirteen channels rather than eleven: the longer plan is expected to set a larger round
    // base, 40.
    const std::vector<UCHAR> list13 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    struct Case {
        const char* name;
        ULONG type;
        UCHAR round;
        std::vector<UCHAR> adapter;
        std::vector<UCHAR> before;  // the plan before
        ULONG scanPeriod;
        UCHAR whql;
        // The early stage lasts up to and including 40; the rows with 41 already follow the later
        // rules.
        ULONG afterButton;
        UCHAR stationChannel;  // non-zero: port 1 runs Wi-Fi Direct beside port 0's link on this channel
        // Decides the later stage of type 0: at 0 the plan switches between social and full list,
        // at 80 it stays as it was.
        ULONG traffic;
        std::vector<UCHAR> plan;
        // Types 1 to 4 step the round by one. For type 3 the round before the call picks the plan,
        // so round 1 gives the social channels and leaves 2. Type 0 does not touch it.
        UCHAR roundAfter;
        // Is set even where the plan stays: the busy rows expect 20 for three channels and 25 for
        // four. Only the early row without a link leaves it at 0.
        ULONG roundBase;
    } const cases[] = {
        {"type 1: the list in order", 1, 0, list, social, 150, 0, 100, 0, 0, list, 1, 20},
        {"type 1, short scan period: anti-clockwise", 1, 0, list, social, 5, 0, 100, 0, 0, reversed, 1, 20},
        {"type 1, short period, list starting 11", 1, 0, {11, 1, 6}, social, 5, 0, 100, 0, 0, {11, 1, 6}, 1, 20},
        {"type 1, logo test", 1, 0, list, social, 150, 1, 100, 0, 0, whql, 1, 20},
        {"type 2, the social channels", 2, 0, list, list, 150, 0, 100, 0, 0, social, 1, 20},
        {"type 3, round 0: the list", 3, 0, list, social, 150, 0, 100, 0, 0, list, 1, 20},
        {"type 3, round 1: social", 3, 1, list, list, 150, 0, 100, 0, 0, social, 2, 20},
        {"type 3, round 4: the list", 3, 4, list, social, 150, 0, 100, 0, 0, list, 5, 20},
        {"type 4: social", 4, 0, list, list, 150, 0, 100, 0, 0, social, 1, 20},
        {"type 0, early, link on 6", 0, 0, list, list, 150, 0, 40, 6, 0, social, 0, 25},
        {"type 0, early, link on 3: the common channel", 0, 0, list, social, 150, 0, 10, 3, 0, {1, 6, 11, 3}, 0, 25},
        {"type 0, early, no link: unchanged", 0, 0, list, list, 150, 0, 10, 0, 0, list, 0, 0},
        {"type 0, later, quiet: social to the list", 0, 0, list13, social, 150, 0, 41, 0, 0, list13, 0, 40},
        {"type 0, later, quiet: the list back to social", 0, 0, list, list, 150, 0, 41, 0, 0, social, 0, 20},
        {"type 0, later, busy: unchanged", 0, 0, list, social, 150, 0, 41, 0, 80, social, 0, 20},
        {"type 0, later, busy: four channels", 0, 0, list, {1, 6, 11, 3}, 150, 0, 41, 0, 80, {1, 6, 11, 3}, 0, 25},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The count doubles as the write index below, so it must restart at 0 or the row's
        // channels would be added behind the previous row's.
        pAd->HwCfg.ChannelListNum = 0;
        for (UCHAR ch : k.adapter) pAd->HwCfg.ChannelList[pAd->HwCfg.ChannelListNum++].Channel = ch;
        PPORT p = pPort;
        P2P_CFG& c = p->P2PCfg;
        auto& pp = c.P2pProprietary;
        for (size_t i = 0; i < k.before.size(); ++i) pp.ListenChanel[i] = k.before[i];
        pp.ListenChanelCount = static_cast<UCHAR>(k.before.size());
        // A non-zero start makes the reset to 0 visible when the plan changes.
        pp.ListenChanelIndex = 5;
        pp.ListenChanelRound = k.round;
        c.DiscoverType = k.type;
        c.ScanPeriod = k.scanPeriod;
        c.P2PConnectState = P2P_CONNECT_IDLE;
        c.P2pCounter.CounterAftrScanButton = k.afterButton;
        c.P2pCounter.ScanRoundBase = 0;
        pAd->OnTestingWHQL = k.whql;
        pAd->Counter.ZEVCounters.OneSecTxNoRetryOkCount = k.traffic;
        p->bActive = k.stationChannel != 0;
        // A station link takes three settings together: the port numbered 1 and active, its
        // channel, and the link flag on port 0. With channel 0 all of them are switched off.
        p->PortNumber = k.stationChannel != 0 ? 1 : 0;
        p->Channel = k.stationChannel;
        pAd->PortList[0]->OpStatusFlags = k.stationChannel != 0 ? fOP_STATUS_INFRA_ON : 0;
        P2pScanChannelUpdate(pAd, p);
        EXPECT_EQ(std::vector<UCHAR>(pp.ListenChanel, pp.ListenChanel + pp.ListenChanelCount), k.plan);
        EXPECT_EQ(pp.ListenChanelRound, k.roundAfter);
        EXPECT_EQ(c.P2pCounter.ScanRoundBase, k.roundBase);
        // A new plan has to be walked from its start, because an old index could lie beyond a
        // shorter list.
        if (k.plan != k.before) {
            EXPECT_EQ(pp.ListenChanelIndex, 0);
        }
        // Undone inside the loop, so that a row without a station link does not inherit one.
        p->PortNumber = 0;
        p->bActive = 1;
        pAd->PortList[0]->OpStatusFlags = 0;
    }
    // The logo test flag and the traffic counter sit in the adapter, outside the port, and are
    // cleared for whatever runs next.
    pAd->OnTestingWHQL = 0;
    pAd->Counter.ZEVCounters.OneSecTxNoRetryOkCount = 0;
}

}  // namespace test_p2p_channel
