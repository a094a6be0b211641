// A peer's start on its rate table: which table its capabilities and ours choose, the row it starts on, and
// the eight rate codes (the start rate and its fallback chain) the chip holds for it afterwards.
#include "tests/linkext/rate_fixture.h"

namespace test_rate_table {

using kxtest::CckCode;
using kxtest::HtCode;
using kxtest::OfdmCode;
using kxtest::PeerCaps;
using kxtest::RateCodes;

struct StartCase {
    const char* name;
    PeerCaps caps;
    UCHAR txStream;
    bool accessPoint;
    UCHAR channel;
    bool thermalOneStream;
    const UCHAR* table;
    UCHAR row;
    RateCodes codes;
};

// The fallback chains below the start row, as the tables lead down.
const RateCodes kBgChain = {OfdmCode(54), OfdmCode(48), OfdmCode(36), OfdmCode(24),
                            OfdmCode(18), OfdmCode(12), CckCode(3),   CckCode(0)};
const RateCodes kBChain = {CckCode(3), CckCode(2), CckCode(1), CckCode(0),
                           CckCode(0), CckCode(0), CckCode(0), CckCode(0)};
// Every row of the OFDM-only table is the bottom of its own chain.
const RateCodes kGChain = {OfdmCode(54), OfdmCode(54), OfdmCode(54), OfdmCode(54),
                           OfdmCode(54), OfdmCode(54), OfdmCode(54), OfdmCode(54)};
const RateCodes kOneStreamChain = {HtCode(7, 1), HtCode(6, 1), HtCode(5, 1), HtCode(4, 1),
                                   HtCode(3, 1), HtCode(2, 1), HtCode(1, 1), CckCode(0)};
// On 5 GHz the CCK rows are skipped: the chain ends on OFDM 6 Mb/s.
const RateCodes kOneStreamChain5G = {HtCode(7, 1), HtCode(6, 1), HtCode(5, 1), HtCode(4, 1),
                                     HtCode(3, 1), HtCode(2, 1), HtCode(1, 1), OfdmCode(6)};
const RateCodes kTwoStreamChain = {HtCode(15, 2), HtCode(14, 2), HtCode(13, 2), HtCode(12, 2),
                                   HtCode(11, 2), HtCode(10, 2), HtCode(9, 2),  CckCode(0)};

constexpr UCHAR kCck = 1, kOfdm = 2;

class RateStart : public kxtest::RateHostFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(RateStart, ThePeersCapabilitiesChooseTheTableAndTheChipGetsTheStartRateAndItsFallbacks) {
    const StartCase& c = GetParam();
    if (c.accessPoint) BecomeAccessPoint();
    pPort->CommonCfg.TxStream = c.txStream;
    pAd->HwCfg.LatchRfRegs.Channel = c.channel;
    pAd->bThermalHigh = c.thermalOneStream ? 1 : 0;
    PMAC_TAB_ENTRY e = Peer(c.caps);
    ASSERT_NE(e, nullptr);
    RAInit(pAd, e);
    EXPECT_EQ(e->RaInternal.pucTable, c.table);
    EXPECT_EQ(e->RaInternal.CurTxRateIdx, c.row);
    EXPECT_EQ(e->RaInternal.LastTxRateIdx, 255);
    EXPECT_EQ(e->RaInternal.RateChange, 0);
    ASSERT_EQ(Codes(e), std::optional<RateCodes>(c.codes));
    const bool ht = c.codes[0] >= 0x80;
    // The entry's transmit PHY word names the start rate's mode.
    const ULONG mode = ht ? MODE_HTMIX : ((c.codes[0] & 0x40) != 0 ? MODE_OFDM : MODE_CCK);
    EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &e->TxPhyCfg), mode);
    if (ht) {
        EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &e->TxPhyCfg), c.codes[0] & 0x3Fu);
    }
    // Both streams in use unless the thermal protection holds the transmitter to one.
    ASSERT_TRUE(Control(e).has_value());
    EXPECT_EQ((*Control(e) >> 5) & 1u, c.thermalOneStream ? 0u : 1u);
}

const StartCase kStartCases[] = {
    {"CckOnly", {0, 0, 0, kCck}, 2, false, 6, false, RateSwitchTableAdapt11B, 3, kBChain},
    {"CckAndOfdm", {0, 0, 0, kCck | kOfdm}, 2, false, 6, false, RateSwitchTableAdapt11BG, 9, kBgChain},
    {"OfdmOnly", {0, 0, 0, kOfdm}, 2, false, 36, false, RateSwitchTableAdapt11G, 7, kGChain},
    {"StationWithoutRates", {0, 0, 0, 0}, 2, false, 6, false, RateSwitchTableAdapt11B, 3, kBChain},
    {"HtOneStreamPeer", {0xFF, 0, 0, kCck | kOfdm}, 2, false, 6, false, RateSwitchTableAdapt11N1S, 7, kOneStreamChain},
    {"HtOneStreamPeer5G", {0xFF, 0, 0, kOfdm}, 2, false, 36, false, RateSwitchTableAdapt11N1S, 7, kOneStreamChain5G},
    {"HtTwoStreamPeer",
     {0xFF, 0xFF, 0, kCck | kOfdm},
     2,
     false,
     6,
     false,
     RateSwitchTableAdapt11N2S,
     15,
     kTwoStreamChain},
    {"HtTwoStreamPeerOneChain",
     {0xFF, 0xFF, 0, kCck | kOfdm},
     1,
     false,
     6,
     false,
     RateSwitchTableAdapt11N1S,
     7,
     kOneStreamChain},
    {"HtTwoStreamPeerThermal",
     {0xFF, 0xFF, 0, kCck | kOfdm},
     2,
     false,
     6,
     true,
     RateSwitchTableAdapt11N1S,
     7,
     kOneStreamChain},
    // An MCS 0-23 peer on our two chains: the two-stream table, never the three-stream one.
    {"HtThreeStreamPeer",
     {0xFF, 0xFF, 0xFF, kCck | kOfdm},
     2,
     false,
     6,
     false,
     RateSwitchTableAdapt11N2S,
     15,
     kTwoStreamChain},
    // An access point's peer that fits no HT or legacy rule: b/g on 2.4 GHz, g on 5 GHz.
    {"ApOddPeer24", {0, 0xFF, 0, 0}, 2, true, 6, false, RateSwitchTableAdapt11BG, 9, kBgChain},
    {"ApOddPeer5", {0, 0xFF, 0, 0}, 2, true, 36, false, RateSwitchTableAdapt11G, 7, kGChain},
};

INSTANTIATE_TEST_SUITE_P(RateTable, RateStart, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

using RateInit = kxtest::RateHostFixture;

TEST_F(RateInit, WithoutAutomaticSwitchingTheChipSendsTheFixedRateOnly) {
    pPort->CommonCfg.bAutoTxRateSwitch = FALSE;
    PMAC_TAB_ENTRY e = Peer({0xFF, 0xFF, 0, kCck | kOfdm});
    ASSERT_NE(e, nullptr);
    WRITE_PHY_CFG_MODE(pAd, &e->TxPhyCfg, MODE_HTMIX);
    WRITE_PHY_CFG_MCS(pAd, &e->TxPhyCfg, 4);
    RAInit(pAd, e);
    EXPECT_EQ(e->RaInternal.pucTable, nullptr);
    RateCodes all;
    all.fill(HtCode(4, 1));
    EXPECT_EQ(Codes(e), std::optional<RateCodes>(all));
    EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &e->TxPhyCfg), 4u);
}

TEST_F(RateInit, ShortGuardIntervalAndStbcFollowThePeer) {
    // The one-stream table's start row asks for STBC; the peer takes it, so MCS 7 goes on two streams.
    PMAC_TAB_ENTRY e = Peer({0xFF, 0, 0, kCck | kOfdm, true, true});
    ASSERT_NE(e, nullptr);
    RAInit(pAd, e);
    ASSERT_TRUE(Codes(e).has_value());
    EXPECT_EQ((*Codes(e))[0], HtCode(7, 2, 1));
    EXPECT_EQ((*Codes(e))[1], HtCode(6, 2, 1));
    EXPECT_EQ(READ_PHY_CFG_STBC(pAd, &e->TxPhyCfg), 1u);
    // The start row has no short GI: the control word leaves bits 16-19 clear.
    EXPECT_EQ(*Control(e) & 0xF0000u, 0u);
}

TEST_F(RateInit, CallingAgainStartsOver) {
    PMAC_TAB_ENTRY e = Peer({0xFF, 0xFF, 0, kCck | kOfdm});
    ASSERT_NE(e, nullptr);
    RAInit(pAd, e);
    e->RaInternal.CurTxRateIdx = 3;
    e->RaInternal.RowPenalty[15] = 8;
    e->RaInternal.LowTrafficCount = 2;
    RAInit(pAd, e);
    EXPECT_EQ(e->RaInternal.CurTxRateIdx, 15);
    EXPECT_EQ(e->RaInternal.RowPenalty[15], 0);
    EXPECT_EQ(e->RaInternal.LowTrafficCount, 0);
    EXPECT_EQ(FirstCode(e), HtCode(15, 2));
}

}  // namespace test_rate_table
