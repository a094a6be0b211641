// Air time and rate tables, checked against the IEEE 802.11 formulas computed here from the standard's
// constants (not from the driver's tables): DSSS/CCK TXTIME with the long PLCP preamble and header,
// ERP-OFDM TXTIME with the 6 us signal extension, and the HT data rate of a 20 MHz channel with the long
// guard interval.
#include <gtest/gtest.h>

#include <cstdint>

#include "driver/chip/phy_cfg.h"
#include "driver/datapath/xmit_rate.h"
#include "tests/support/adapter_fixture.h"

namespace test_rate_tables {

// IEEE 802.11-2020 16.2.2 / 16.3.4: long preamble 144 us + PLCP header 48 us + ceil(8 x LENGTH / rate).
// Rates in units of 100 kb/s so that 5.5 Mb/s stays exact.
uint32_t CckTxTime(uint32_t length, uint32_t rate100k) { return 144 + 48 + (length * 80 + rate100k - 1) / rate100k; }

// IEEE 802.11-2020 17.4.3 / 18.4.3: T_PREAMBLE 16 + T_SIGNAL 4 + T_SYM 4 x ceil((16 + 8 x LENGTH + 6) /
// N_DBPS), plus the 6 us signal extension of ERP-OFDM in the 2.4 GHz band.
uint32_t ErpOfdmTxTime(uint32_t length, uint32_t ndbps) {
    return 16 + 4 + 4 * ((16 + 8 * length + 6 + ndbps - 1) / ndbps) + 6;
}

class RateTables : public kxtest::AdapterFixture {};

TEST_F(RateTables, DurationValues) {
    struct Case {
        UCHAR rate;
        ULONG length;
        USHORT us;
    };
    const Case cases[] = {
        {0, 14, 304}, {3, 14, 203}, {4, 14, 50},    {11, 14, 30},
        {0, 20, 352}, {12, 14, 26}, {13, 1500, 26}, {255, 14, 26},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XmitCalcDuration(pAd, c.rate, c.length), c.us) << int(c.rate) << "/" << c.length;
}

TEST_F(RateTables, DurationMatchesTheTxTimeFormulas) {
    const uint32_t cck100k[4] = {10, 20, 55, 110};
    const uint32_t ndbps[8] = {24, 36, 48, 72, 96, 144, 192, 216};  // 6 to 54 Mb/s
    for (uint32_t length = 0; length <= 2346; ++length) {
        for (UCHAR r = 0; r < 4; ++r)
            ASSERT_EQ(XmitCalcDuration(pAd, r, length), CckTxTime(length, cck100k[r])) << int(r) << "/" << length;
        for (UCHAR r = 4; r < 12; ++r)
            ASSERT_EQ(XmitCalcDuration(pAd, r, length), ErpOfdmTxTime(length, ndbps[r - 4])) << int(r) << "/" << length;
    }
}

TEST_F(RateTables, ShortPreambleBitShortensCckAboveOneMbps) {
    pAd->OpStatusFlags |= 0x10;
    EXPECT_EQ(XmitCalcDuration(pAd, 0, 14), 304);  // 1 Mb/s always has the long preamble
    EXPECT_EQ(XmitCalcDuration(pAd, 3, 14), 96 + 11);
    EXPECT_EQ(XmitCalcDuration(pAd, 4, 14), 50);
    pAd->OpStatusFlags &= ~0x10u;
}

TEST_F(RateTables, PhyRates) {
    struct Case {
        UCHAR mcs, mode, bw, sgi;
        ULONG rate;
    };
    const Case cases[] = {
        {7, 2, 0, 1, 143},
        {15, 2, 1, 1, 572},
        {0, 0, 0, 0, 2},
        {3, 0, 1, 1, 22},  // CCK ignores bw and GI
        {7, 1, 0, 0, 108},
        {8, 1, 0, 0, 0},
        {7, 3, 0, 0, 143},
        {0, 2, 1, 0, 26},
        // Outside the table: 0.
        {16, 2, 0, 0, 0},
        {0, 3, 1, 1, 0},
        {0, 4, 0, 0, 0},
        {0, 2, 2, 0, 0},
        {0, 2, 0, 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetTxRateFromPhyCfg(c.mcs, c.mode, c.bw, c.sgi), c.rate)
            << int(c.mcs) << " " << int(c.mode) << " " << int(c.bw) << " " << int(c.sgi);
}

TEST_F(RateTables, HtTwentyMhzLongGuardMatchesTheHtRateFormula) {
    // IEEE 802.11-2020 19.5: rate = N_SD x N_BPSCS x R x N_SS / 4 us, N_SD 52; in 500 kb/s units.
    const uint32_t bpscs[8] = {1, 2, 2, 4, 4, 6, 6, 6};
    const uint32_t rNum[8] = {1, 1, 3, 1, 3, 2, 3, 5};
    const uint32_t rDen[8] = {2, 2, 4, 2, 4, 3, 4, 6};
    for (UCHAR mcs = 0; mcs < 16; ++mcs) {
        const uint32_t m = mcs % 8;
        const uint32_t nss = mcs / 8 + 1;
        const uint32_t bitsPerSymbol = 52 * bpscs[m] * rNum[m] * nss / rDen[m];
        EXPECT_EQ(GetTxRateFromPhyCfg(mcs, 2, 0, 0), bitsPerSymbol / 2) << int(mcs);  // bits/4us in 500 kb/s
    }
}

TEST_F(RateTables, OfdmFallbacks) {
    EXPECT_EQ(MapHtMcsToOfdmRateIdx(1, 1), 8);
    EXPECT_EQ(MapHtMcsToOfdmRateIdx(1, 0), 4);
    const UCHAR twenty[16] = {4, 4, 6, 8, 8, 8, 8, 8, 6, 8, 8, 8, 8, 8, 8, 8};
    for (UCHAR mcs = 0; mcs < 16; ++mcs) EXPECT_EQ(MapHtMcsToOfdmRateIdx(mcs, 0), twenty[mcs]) << int(mcs);
    EXPECT_EQ(MapHtMcsToOfdmRateIdx(16, 0), 0);
    EXPECT_EQ(MapHtMcsToOfdmRateIdx(0, 2), 0);
    const UCHAR ofdm[25] = {0, 1, 2, 3, 4, 5, 6, 7, 1, 3, 4, 5, 7, 7, 7, 7, 2, 4, 6, 7, 7, 7, 7, 7, 0};
    for (UCHAR mcs = 0; mcs < 25; ++mcs) EXPECT_EQ(MapHtMcsToOfdmMcs(mcs), ofdm[mcs]) << int(mcs);
    EXPECT_EQ(MapHtMcsToOfdmMcs(25), 0);
    EXPECT_EQ(MapHtMcsToOfdmMcs(255), 0);
    // The automatic group rate: an OFDM rate index whose MCS is the fallback MCS.
    const UCHAR rateIdx[25] = {4, 5, 6, 7, 8, 9, 10, 11, 5, 7, 8, 9, 11, 11, 11, 11, 6, 8, 10, 11, 11, 11, 11, 11, 4};
    for (UCHAR mcs = 0; mcs < 25; ++mcs) {
        EXPECT_EQ(MapRateIdxToOfdmRateIdx(mcs), rateIdx[mcs]) << int(mcs);
        EXPECT_EQ(LegacyRateOfdmMcs[MapRateIdxToOfdmRateIdx(mcs)], ofdm[mcs]) << int(mcs);
    }
    EXPECT_EQ(MapRateIdxToOfdmRateIdx(25), 4);
}

TEST_F(RateTables, RateIndexToPhyConfigurationKeepsTheOtherFields) {
    struct Case {
        UCHAR rate;
        ULONG mode, mcs;
    };
    const Case cases[] = {{0, MODE_CCK, 0}, {3, MODE_CCK, 3}, {4, MODE_OFDM, 0}, {8, MODE_OFDM, 4}, {11, MODE_OFDM, 7}};
    for (UCHAR gen : {1, 2}) {
        pAd->chipCap.ChipGeneration = gen;
        for (const Case& c : cases) {
            ULONG phy = 0;
            WRITE_PHY_CFG_MODE(pAd, &phy, MODE_HTMIX);
            WRITE_PHY_CFG_MCS(pAd, &phy, 15);
            WRITE_PHY_CFG_SHORT_GI(pAd, &phy, 1);
            WRITE_PHY_CFG_BW(pAd, &phy, 1);
            RateIdxToPhyCfg(pAd, c.rate, &phy);
            EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &phy), c.mode) << int(gen) << "/" << int(c.rate);
            EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &phy), c.mcs) << int(gen) << "/" << int(c.rate);
            EXPECT_EQ(READ_PHY_CFG_SHORT_GI(pAd, &phy), 1u);
            EXPECT_EQ(READ_PHY_CFG_BW(pAd, &phy), 1u);
        }
        ULONG untouched = 0x1234;
        RateIdxToPhyCfg(pAd, 13, &untouched);
        EXPECT_EQ(untouched, 0x1234u);
    }
    pAd->chipCap.ChipGeneration = 1;
}

}  // namespace test_rate_tables
