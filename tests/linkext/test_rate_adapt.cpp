// The adaptation passes as the internal command thread runs them on the 100 ms tick: the chip's transmit
// statistics of a peer move its rate up on clean runs and down on failures, the quick check on the next tick
// keeps or takes back the change, a quiet peer is placed by its signal, and the access point's stations go
// the same way. Every rate is read back from the chip's rate table of the peer.
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/usb/hif_cfg.h"
#include "tests/linkext/rate_fixture.h"

namespace test_rate_adapt {

using kxtest::CckCode;
using kxtest::HtCode;
using kxtest::OfdmCode;
using kxtest::PeerCaps;

constexpr UCHAR kCck = 1, kOfdm = 2;
constexpr uint32_t kShortGiBits = 0xF0000;

class RateAdapt : public kxtest::RateHostFixture {
  protected:
    void SetUp() override {
        RateHostFixture::SetUp();
        pPort->bActive = TRUE;
        pPort->PortType = PORT_TYPE_EXT_STA;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    }
    void TearDown() override {
        pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
        RateHostFixture::TearDown();
    }
    // One 100 ms tick's rate command for port 0; every fifth tick carries the adaptation pass.
    void Tick(ULONG tick) {
        pAd->Mlme.MlmeTickCount = tick;
        UCHAR buf[INTERNAL_CMD_BUFFER_LEN] = {};
        KXUSBCmdHander(pAd, pPort, KX_CMD_QKERIODIC_EXECUT, buf, 0);
    }
    void Pass() { Tick(5); }
    void QuickTick() { Tick(6); }
    // A two-stream peer on our two chains, started on MCS 15.
    PMAC_TAB_ENTRY TwoStreamPeer(CHAR rssi = -40) {
        PeerCaps c{0xFF, 0xFF, 0, kCck | kOfdm};
        c.rssi = rssi;
        PMAC_TAB_ENTRY e = Peer(c);
        if (e != nullptr) RAInit(pAd, e);
        return e;
    }
    // A one-stream peer that takes the short guard interval, on one chain, started on MCS 7.
    PMAC_TAB_ENTRY OneStreamSgiPeer(CHAR rssi = -40) {
        pPort->CommonCfg.TxStream = 1;
        PeerCaps c{0xFF, 0, 0, kCck | kOfdm, true};
        c.rssi = rssi;
        PMAC_TAB_ENTRY e = Peer(c);
        if (e != nullptr) RAInit(pAd, e);
        return e;
    }
};

// ---- the adaptation pass ----

struct PassCase {
    const char* name;
    uint32_t total, rate1Tx, rate1Fail;
    uint16_t first;  // the first rate code afterwards
    bool quickAsked;
};

class RatePass : public RateAdapt, public ::testing::WithParamInterface<PassCase> {};

TEST_P(RatePass, TheErrorRatioAtTheFirstRateDecides) {
    const PassCase& c = GetParam();
    PMAC_TAB_ENTRY e = TwoStreamPeer();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(FirstCode(e), HtCode(15, 2));
    pAd->bStaQuickRateCheck = 0;
    Traffic(e, c.total, c.rate1Tx, c.rate1Fail);
    Pass();
    EXPECT_EQ(FirstCode(e), c.first);
    EXPECT_EQ(pAd->bStaQuickRateCheck, c.quickAsked ? 1 : 0);
    // The pass read the counters, which the chip cleared.
    EXPECT_EQ(Wtbl().TxCounters(e->wcid)[0], 0u);
}

// MCS 15 lowers at 25 % errors (its TrainDown); the up row (short GI) is out of reach for a long-GI peer.
const PassCase kPassCases[] = {
    {"AtTrainDownLowers", 100, 100, 25, HtCode(14, 2), true},
    {"JustBelowTrainDownKeeps", 100, 100, 24, HtCode(15, 2), false},
    {"CleanKeepsTheTopRate", 100, 100, 0, HtCode(15, 2), false},
    {"SixteenFailedFramesLower", 16, 16, 16, HtCode(14, 2), true},
    {"FifteenFailedFramesAreNotJudged", 15, 15, 15, HtCode(15, 2), false},
    // The chip never counts more failures than transmissions; if it did, nothing succeeded.
    {"MoreFailuresThanTransmissions", 100, 10, 50, HtCode(14, 2), true},
};

INSTANTIATE_TEST_SUITE_P(RateAdapt, RatePass, ::testing::ValuesIn(kPassCases),
                         [](const ::testing::TestParamInfo<PassCase>& i) { return std::string(i.param.name); });

TEST_F(RateAdapt, CleanRunsRaiseToTheShortGuardIntervalRateWithoutItsLongTwinInTheFallbacks) {
    PMAC_TAB_ENTRY e = OneStreamSgiPeer();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(FirstCode(e), HtCode(7, 1));
    ASSERT_EQ(*Control(e) & kShortGiBits, 0u);
    Traffic(e, 100, 100, 0);
    Pass();
    // MCS 7 with short GI; the fallbacks go to MCS 6, not to MCS 7 with the long GI.
    const kxtest::RateCodes sgi = {HtCode(7, 1), HtCode(6, 1), HtCode(5, 1), HtCode(4, 1),
                                   HtCode(3, 1), HtCode(2, 1), HtCode(1, 1), CckCode(0)};
    EXPECT_EQ(Codes(e), std::optional<kxtest::RateCodes>(sgi));
    EXPECT_EQ(*Control(e) & kShortGiBits, kShortGiBits);
    EXPECT_EQ(READ_PHY_CFG_SHORT_GI(pAd, &e->TxPhyCfg), 1u);
    EXPECT_EQ(pAd->bStaQuickRateCheck, 1);
}

TEST_F(RateAdapt, AShortGuardIntervalRowThePeerCannotUseIsNeverReached) {
    pPort->CommonCfg.TxStream = 1;
    PMAC_TAB_ENTRY e = Peer({0xFF, 0, 0, kCck | kOfdm, false});
    ASSERT_NE(e, nullptr);
    RAInit(pAd, e);
    for (int i = 0; i < 5; ++i) {
        Traffic(e, 100, 100, 0);
        Pass();
        EXPECT_EQ(FirstCode(e), HtCode(7, 1)) << "pass " << i;
        EXPECT_EQ(*Control(e) & kShortGiBits, 0u);
    }
}

TEST_F(RateAdapt, ALoweredRowIsTriedAgainOnlyAfterEightGoodPasses) {
    PMAC_TAB_ENTRY e = TwoStreamPeer();
    ASSERT_NE(e, nullptr);
    Traffic(e, 100, 100, 60);
    DynamicTxRateSwitchingAdaptKX(pAd, e->wcid);
    ASSERT_EQ(FirstCode(e), HtCode(14, 2));
    for (int i = 1; i <= 7; ++i) {
        Traffic(e, 100, 100, 0);
        DynamicTxRateSwitchingAdaptKX(pAd, e->wcid);
        ASSERT_EQ(FirstCode(e), HtCode(14, 2)) << "good pass " << i;
    }
    Traffic(e, 100, 100, 0);
    DynamicTxRateSwitchingAdaptKX(pAd, e->wcid);
    EXPECT_EQ(FirstCode(e), HtCode(15, 2));
}

// A lowering leaves the row it left with the full penalty and the row it lands on with none, whatever that
// row carried before.
TEST_F(RateAdapt, TheRowALoweringLandsOnCarriesNoPenalty) {
    PMAC_TAB_ENTRY e = TwoStreamPeer();
    ASSERT_NE(e, nullptr);
    const UCHAR from = e->RaInternal.CurTxRateIdx;
    for (UCHAR& p : e->RaInternal.RowPenalty) p = 3;
    Traffic(e, 100, 100, 60);
    DynamicTxRateSwitchingAdaptKX(pAd, e->wcid);
    ASSERT_EQ(FirstCode(e), HtCode(14, 2));
    const UCHAR to = e->RaInternal.CurTxRateIdx;
    ASSERT_NE(to, from);
    EXPECT_EQ(e->RaInternal.RowPenalty[from], 8);
    EXPECT_EQ(e->RaInternal.RowPenalty[to], 0);
}

TEST_F(RateAdapt, RepeatedFailuresWalkDownTheChainToItsBottom) {
    PMAC_TAB_ENTRY e = TwoStreamPeer();
    ASSERT_NE(e, nullptr);
    // MCS 15 .. 8, then MCS 0 with STBC off, OFDM 6, CCK 2 and CCK 1, which is never left downwards.
    const uint16_t walk[] = {HtCode(14, 2), HtCode(13, 2), HtCode(12, 2), HtCode(11, 2), HtCode(10, 2), HtCode(9, 2),
                             HtCode(8, 2),  HtCode(0, 1),  OfdmCode(6),   CckCode(1),    CckCode(0),    CckCode(0)};
    for (size_t i = 0; i < sizeof(walk) / sizeof(walk[0]); ++i) {
        Traffic(e, 100, 100, 100);
        DynamicTxRateSwitchingAdaptKX(pAd, e->wcid);
        ASSERT_EQ(FirstCode(e), walk[i]) << "failing pass " << i;
    }
}

// ---- the quick check on the next tick ----

struct QuickCase {
    const char* name;
    CHAR rssi;
    uint32_t total, rate1Tx, rate1Fail;
    bool keeps;
    UCHAR penalty;  // of the short-GI row when the raise is taken back
};

class RateQuickAfterRaise : public RateAdapt, public ::testing::WithParamInterface<QuickCase> {};

TEST_P(RateQuickAfterRaise, KeepsOrTakesBackTheRaise) {
    const QuickCase& c = GetParam();
    PMAC_TAB_ENTRY e = OneStreamSgiPeer(c.rssi);
    ASSERT_NE(e, nullptr);
    Traffic(e, 100, 100, 0);  // 100 frames at the first rate in the raising pass
    Pass();
    ASSERT_EQ(*Control(e) & kShortGiBits, kShortGiBits);
    ASSERT_EQ(pAd->bStaQuickRateCheck, 1);
    Traffic(e, c.total, c.rate1Tx, c.rate1Fail);
    QuickTick();
    EXPECT_EQ(pAd->bStaQuickRateCheck, 0);
    EXPECT_EQ(FirstCode(e), HtCode(7, 1));
    EXPECT_EQ(*Control(e) & kShortGiBits, c.keeps ? kShortGiBits : 0u);
    if (!c.keeps) {
        EXPECT_EQ(e->RaInternal.RowPenalty[8], c.penalty);
    }
}

// At a strong signal only the error ratio counts (TrainDown 14 % on the short-GI row); at a weak one
// (-70 dBm or below) the raise must bring 10 % more successes than the pass before, scaled to a pass.
const QuickCase kQuickCases[] = {
    {"StrongCleanKeeps", -40, 20, 20, 0, true, 0},
    {"StrongErrorsTakeBack", -40, 20, 20, 10, false, 8},
    {"StrongManyErrorsTakeBackHarder", -40, 20, 20, 12, false, 16},
    {"WeakNoBetterTakesBack", -80, 20, 20, 0, false, 8},
    {"WeakMuchWorseTakesBackHarder", -80, 8, 8, 0, false, 16},
    {"WeakBetterKeeps", -80, 30, 30, 0, true, 0},
    {"AtTheThresholdIsWeak", -70, 22, 22, 0, false, 8},
};

INSTANTIATE_TEST_SUITE_P(RateAdapt, RateQuickAfterRaise, ::testing::ValuesIn(kQuickCases),
                         [](const ::testing::TestParamInfo<QuickCase>& i) { return std::string(i.param.name); });

struct QuickDownCase {
    const char* name;
    uint32_t total, rate1Tx, rate1Fail;
    uint16_t first;
};

class RateQuickAfterLowering : public RateAdapt, public ::testing::WithParamInterface<QuickDownCase> {};

TEST_P(RateQuickAfterLowering, GoesFurtherKeepsOrReturns) {
    const QuickDownCase& c = GetParam();
    PMAC_TAB_ENTRY e = TwoStreamPeer();
    ASSERT_NE(e, nullptr);
    Traffic(e, 200, 200, 100);  // 50 % errors: down to MCS 14; 100 successes in the pass
    Pass();
    ASSERT_EQ(FirstCode(e), HtCode(14, 2));
    Traffic(e, c.total, c.rate1Tx, c.rate1Fail);
    QuickTick();
    EXPECT_EQ(FirstCode(e), c.first);
    EXPECT_EQ(pAd->bStaQuickRateCheck, 0);
}

const QuickDownCase kQuickDownCases[] = {
    {"ErrorsGoOnDown", 20, 20, 10, HtCode(13, 2)},
    {"MoreSuccessesKeep", 30, 30, 0, HtCode(14, 2)},
    {"NoMoreSuccessesReturn", 20, 20, 0, HtCode(15, 2)},
    {"TooFewFramesLeaveIt", 15, 15, 15, HtCode(14, 2)},
};

INSTANTIATE_TEST_SUITE_P(RateAdapt, RateQuickAfterLowering, ::testing::ValuesIn(kQuickDownCases),
                         [](const ::testing::TestParamInfo<QuickDownCase>& i) { return std::string(i.param.name); });

TEST_F(RateAdapt, WithoutARateChangeTheNextTickRunsNoQuickCheck) {
    PMAC_TAB_ENTRY e = TwoStreamPeer();
    ASSERT_NE(e, nullptr);
    Traffic(e, 100, 100, 0);
    Pass();
    ASSERT_EQ(pAd->bStaQuickRateCheck, 0);
    Traffic(e, 100, 100, 100);
    QuickTick();
    EXPECT_EQ(FirstCode(e), HtCode(15, 2));
    // The counters are still there for the next pass.
    EXPECT_NE(Wtbl().TxCounters(e->wcid)[0], 0u);
}

// ---- quiet peers ----

struct RssiCase {
    const char* name;
    bool twoStreams;
    UCHAR channel;
    CHAR rssi;
    uint16_t first;
};

class RateByRssi : public RateAdapt, public ::testing::WithParamInterface<RssiCase> {};

TEST_P(RateByRssi, AfterFourQuietPassesTheSignalPlacesTheRate) {
    const RssiCase& c = GetParam();
    pAd->HwCfg.LatchRfRegs.Channel = c.channel;
    PMAC_TAB_ENTRY e = nullptr;
    if (c.twoStreams) {
        e = TwoStreamPeer(c.rssi);
    } else {
        pPort->CommonCfg.TxStream = 1;
        PeerCaps caps{0xFF, 0, 0, kCck | kOfdm};
        caps.rssi = c.rssi;
        e = Peer(caps);
        if (e != nullptr) RAInit(pAd, e);
    }
    ASSERT_NE(e, nullptr);
    const uint16_t start = FirstCode(e);
    for (int i = 0; i < 3; ++i) {
        Pass();
        ASSERT_EQ(FirstCode(e), start) << "quiet pass " << i;
    }
    Pass();
    EXPECT_EQ(FirstCode(e), c.first);
}

const RssiCase kRssiCases[] = {
    {"TwoStreamsStrong", true, 6, -50, HtCode(15, 2)},  {"TwoStreamsFair", true, 6, -78, HtCode(12, 2)},
    {"TwoStreamsWeak", true, 6, -87, HtCode(1, 1)},     {"OneStreamFair", false, 6, -75, HtCode(5, 1)},
    {"OneStreamVeryWeak24", false, 6, -95, CckCode(0)}, {"OneStreamWeak24", false, 6, -93, CckCode(1)},
    {"OneStreamFaint24", false, 6, -91, OfdmCode(6)},   {"OneStreamVeryWeak5", false, 36, -95, OfdmCode(6)},
};

INSTANTIATE_TEST_SUITE_P(RateAdapt, RateByRssi, ::testing::ValuesIn(kRssiCases),
                         [](const ::testing::TestParamInfo<RssiCase>& i) { return std::string(i.param.name); });

TEST_F(RateAdapt, AfterASignalChoiceTheFirstBusyPassChangesNothing) {
    PMAC_TAB_ENTRY e = TwoStreamPeer(-78);
    ASSERT_NE(e, nullptr);
    for (int i = 0; i < 4; ++i) Pass();
    ASSERT_EQ(FirstCode(e), HtCode(12, 2));
    Traffic(e, 100, 100, 100);
    Pass();
    EXPECT_EQ(FirstCode(e), HtCode(12, 2));
    Traffic(e, 100, 100, 100);
    Pass();
    EXPECT_EQ(FirstCode(e), HtCode(11, 2));
}

// ---- the access point's stations ----

TEST_F(RateAdapt, TheAccessPointPassAndQuickCheckMoveItsAssociatedStations) {
    BecomeAccessPoint();
    PMAC_TAB_ENTRY good = Peer({0xFF, 0xFF, 0, kCck | kOfdm}, 2);
    PMAC_TAB_ENTRY bad = Peer({0xFF, 0xFF, 0, kCck | kOfdm}, 3);
    PMAC_TAB_ENTRY gone = Peer({0xFF, 0xFF, 0, kCck | kOfdm}, 4);
    ASSERT_TRUE(good && bad && gone);
    ASSERT_NE(good->wcid, bad->wcid);
    for (PMAC_TAB_ENTRY e : {good, bad, gone}) RAInit(pAd, e);
    gone->Sst = 1;  // authenticated, no longer associated
    Traffic(good, 100, 100, 0);
    Traffic(bad, 200, 200, 100);
    Traffic(gone, 100, 100, 60);
    pPort->bApQuickRateCheck = 0;
    Pass();
    EXPECT_EQ(FirstCode(good), HtCode(15, 2));
    EXPECT_EQ(FirstCode(bad), HtCode(14, 2));
    EXPECT_EQ(FirstCode(gone), HtCode(15, 2));
    EXPECT_EQ(pPort->bApQuickRateCheck, 1);
    EXPECT_EQ(pAd->bStaQuickRateCheck, 0);
    // The quick check: the lowered station found no more successes and goes back up.
    Traffic(bad, 20, 20, 0);
    QuickTick();
    EXPECT_EQ(pPort->bApQuickRateCheck, 0);
    EXPECT_EQ(FirstCode(bad), HtCode(15, 2));
}

TEST_F(RateAdapt, NothingMovesWhileTheTransferRecoveryHoldsTransmission) {
    BecomeAccessPoint();
    PMAC_TAB_ENTRY e = Peer({0xFF, 0xFF, 0, kCck | kOfdm}, 2);
    ASSERT_NE(e, nullptr);
    RAInit(pAd, e);
    Traffic(e, 100, 100, 60);
    pAd->pHifCfg->BulkOut.bPSEResetStopTx = 1;
    Pass();
    EXPECT_EQ(FirstCode(e), HtCode(15, 2));
    pAd->pHifCfg->BulkOut.bPSEResetStopTx = 0;
    Pass();
    EXPECT_EQ(FirstCode(e), HtCode(14, 2));
}

// Counters that cannot be read (the radio off, when the vendor-request gate refuses every transfer; the
// chip stalling the reads) are no counts: the passes and quick checks meanwhile decide nothing, the chip
// keeps what it counted, and the first pass that reads it judges it at the rate the peer had.
TEST_F(RateAdapt, CountersThatCannotBeReadMoveNoRate) {
    PMAC_TAB_ENTRY e = TwoStreamPeer();
    ASSERT_NE(e, nullptr);
    for (const bool radioOff : {true, false}) {
        SCOPED_TRACE(radioOff ? "radio off" : "reads stalled");
        RAInit(pAd, e);
        ASSERT_EQ(FirstCode(e), HtCode(15, 2));
        Traffic(e, 100, 100, 0);
        for (int pass = 0; pass < 2; ++pass) {
            if (radioOff) {
                KX_SET_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
            } else {
                host_.Chip()->InjectControlFault(kxdev::UsbFault::NoData, 1000);
            }
            Pass();
            QuickTick();
            KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
            host_.Chip()->ClearFaults();
        }
        EXPECT_EQ(Wtbl().TxCounters(e->wcid)[2], 100u) << "the chip still holds its counts";
        Pass();
        EXPECT_EQ(FirstCode(e), HtCode(15, 2));
        EXPECT_EQ(Wtbl().TxCounters(e->wcid)[2], 0u);
    }
}

// ---- indexes stay inside the peer's table ----

TEST_F(RateAdapt, ACorruptRowIndexRestartsFromTheInitialRow) {
    PMAC_TAB_ENTRY e = TwoStreamPeer();
    ASSERT_NE(e, nullptr);
    e->RaInternal.CurTxRateIdx = 200;
    e->RaInternal.LastTxRateIdx = 190;
    Traffic(e, 100, 100, 60);
    Pass();
    EXPECT_EQ(FirstCode(e), HtCode(14, 2));
    EXPECT_LT(e->RaInternal.CurTxRateIdx, 22);
}

TEST_F(RateAdapt, APeerWhoseTableShrinksIsKeptInsideTheNewTable) {
    PMAC_TAB_ENTRY e = TwoStreamPeer();
    ASSERT_NE(e, nullptr);
    // Walk down to row 20 (CCK 2 Mb/s) of the two-stream table.
    for (int i = 0; i < 10; ++i) {
        Traffic(e, 100, 100, 100);
        DynamicTxRateSwitchingAdaptKX(pAd, e->wcid);
    }
    ASSERT_EQ(FirstCode(e), CckCode(1));
    // The peer now takes one stream only: its twelve-row table has no row 19 or 20.
    e->HtCapability[4] = 0;
    Traffic(e, 100, 100, 100);
    DynamicTxRateSwitchingAdaptKX(pAd, e->wcid);
    EXPECT_EQ(e->RaInternal.pucTable, RateSwitchTableAdapt11N1S);
    EXPECT_LT(e->RaInternal.CurTxRateIdx, 12);
    EXPECT_EQ(FirstCode(e), HtCode(6, 1));
}

TEST_F(RateAdapt, AThreeStreamPeerStaysInTheTwoStreamTable) {
    pPort->CommonCfg.TxStream = 3;
    pPort->CommonCfg.RxStream = 3;
    PMAC_TAB_ENTRY e = Peer({0xFF, 0xFF, 0xFF, kCck | kOfdm});
    ASSERT_NE(e, nullptr);
    RAInit(pAd, e);
    ASSERT_EQ(e->RaInternal.pucTable, RateSwitchTableAdapt11N2S);
    for (int i = 0; i < 12; ++i) {
        Traffic(e, 100, 100, i % 3 == 0 ? 100 : 0);
        Pass();
        QuickTick();
        ASSERT_LT(e->RaInternal.CurTxRateIdx, 22);
        ASSERT_LE(FirstCode(e) & 0x3F, 15);
    }
    for (int i = 0; i < 8; ++i) Pass();  // quiet: placed by the signal, with the three-stream thresholds
    EXPECT_LT(e->RaInternal.CurTxRateIdx, 22);
    EXPECT_LE(FirstCode(e) & 0x3F, 15);
}

}  // namespace test_rate_adapt
