// The data-rate table checked against IEEE 802.11 (HT rates computed here from the standard's formula, VHT
// rates against values the standard prints), the VHT helpers and the PHY configuration word's stream
// field, the primary-channel position and the PHY index of the link.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/chip/phy_cfg.h"
#include "driver/frame/user_cfg.h"
#include "driver/linkext/vht.h"
#include "driver/sta/link_metrics.h"
#include "platform/ndis/dot11.h"
#include "tests/support/adapter_fixture.h"

namespace test_link_rate {

// IEEE 802.11 HT rate in Mb/s: data subcarriers x coded bits per subcarrier x coding rate x streams over the
// OFDM symbol time (3.2 us plus a guard interval of 0.8 us, or 0.4 us when short).
double HtRateMbps(int mcs, bool forty, bool shortGi) {
    static const int kBits[8] = {1, 2, 2, 4, 4, 6, 6, 6};
    static const double kCodeRate[8] = {1.0 / 2, 1.0 / 2, 3.0 / 4, 1.0 / 2, 3.0 / 4, 2.0 / 3, 3.0 / 4, 5.0 / 6};
    const int subcarriers = forty ? 108 : 52;
    const int streams = mcs / 8 + 1;
    const double symbolUs = shortGi ? 3.6 : 4.0;
    return subcarriers * kBits[mcs % 8] * kCodeRate[mcs % 8] * streams / symbolUs;
}

TEST(LinkRateTable, HtEntriesAreTheStandardsRatesInHalfMegabits) {
    // Entry = 16 x bandwidth + 32 x short GI + MCS + 16 (MCS 0-15) or + 64 (MCS 16-31). Each holds twice the
    // rate in Mb/s, within the rounding of one unit: 28.9 Mb/s is 57 or 58, never 59.
    for (int sgi = 0; sgi < 2; ++sgi) {
        for (int bw = 0; bw < 2; ++bw) {
            for (int mcs = 0; mcs < 32; ++mcs) {
                const ULONG idx = 16 * bw + 32 * sgi + mcs + (mcs < 16 ? 16 : 64);
                const double twice = 2 * HtRateMbps(mcs, bw == 1, sgi == 1);
                SCOPED_TRACE(testing::Message() << "MCS " << mcs << " BW " << bw << " SGI " << sgi << " entry " << idx
                                                << " wants " << twice);
                EXPECT_GE(LinkRateTable[idx], std::floor(twice - 1e-9));
                EXPECT_LE(LinkRateTable[idx], std::ceil(twice + 1e-9));
            }
        }
    }
    // The two corrected entries: MCS 9 and MCS 13 at 20 MHz with the short guard interval.
    EXPECT_EQ(LinkRateTable[57], 58);
    EXPECT_EQ(LinkRateTable[61], 231);
}

TEST(LinkRateTable, LegacyEntriesAndUnreachedEntries) {
    const USHORT legacy[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
    for (ULONG i = 0; i < 12; ++i) EXPECT_EQ(LinkRateTable[i], legacy[i]) << i;
    for (ULONG i = 12; i < 16; ++i) EXPECT_EQ(LinkRateTable[i], 97 + i) << i;
    for (ULONG i = 144; i <= 160; ++i) EXPECT_EQ(LinkRateTable[i], i - 80) << i;
    for (ULONG i = 161; i < 256; ++i) EXPECT_EQ(LinkRateTable[i], 0) << i;
}

TEST(LinkRateTable, VhtEntries) {
    auto vht = [](ULONG pos) { return LinkRateTable[LINK_RATE_TABLE_VHT_BASE + pos]; };
    const USHORT row20[10] = {13, 26, 39, 52, 78, 104, 117, 130, 156, 0};
    const USHORT row40[10] = {27, 54, 81, 108, 162, 216, 243, 270, 324, 360};
    const USHORT row80[10] = {59, 117, 176, 234, 351, 468, 527, 585, 702, 780};
    for (ULONG m = 0; m < 10; ++m) {
        EXPECT_EQ(vht(m), row20[m]) << m;
        EXPECT_EQ(vht(40 + m), row40[m]) << m;
        EXPECT_EQ(vht(80 + m), row80[m]) << m;
    }
    EXPECT_EQ(vht(106), 0);  // 80 MHz, three streams, MCS 6: no rate
    EXPECT_EQ(vht(149), 0);  // 160 MHz, three streams, MCS 9: no rate
    // Rates the standard prints: 20 MHz three streams MCS 9 long GI 260 Mb/s; 80 MHz two streams MCS 9 short
    // GI 866.7 Mb/s; 160 MHz four streams MCS 9 short GI 3466.7 Mb/s; 40 MHz one stream MCS 0 short GI 15.
    EXPECT_EQ(vht(29), 520);  // 20 MHz, three streams, MCS 9 exists
    EXPECT_EQ(vht(160 + 80 + 10 + 9), 1733);
    EXPECT_EQ(vht(160 + 120 + 30 + 9), 6933);
    EXPECT_EQ(vht(160 + 40), 30);
}

TEST(VhtHelpers, RateTablePosition) {
    EXPECT_EQ(GetVhtRateTableIdx(nullptr, 2, 1, 1, 9), 259u);
    EXPECT_EQ(GetVhtRateTableIdx(nullptr, 0, 0, 0, 8), 8u);
    EXPECT_EQ(GetVhtRateTableIdx(nullptr, 3, 3, 1, 9), 319u);
    EXPECT_EQ(GetVhtRateTableIdx(nullptr, 3, 3, 1, 10), 0u);           // 320: outside
    EXPECT_EQ(GetVhtRateTableIdx(nullptr, 0, 0, 2, 0), 0u);            // GI 2: 320
    EXPECT_EQ(GetVhtRateTableIdx(nullptr, 0xFFFFFFFF, 0, 0, 40), 0u);  // no wrap back into the table
}

TEST(VhtHelpers, CentralChannel) {
    struct {
        UCHAR primary, bw, central;
    } cases[] = {{36, 2, 42}, {48, 2, 42},   {161, 2, 155}, {36, 1, 38}, {40, 1, 38}, {173, 1, 171},
                 {165, 1, 0}, {165, 0, 165}, {140, 2, 0},   {6, 1, 0},   {6, 2, 0},   {14, 0, 0}};
    for (const auto& c : cases) {
        UCHAR central = 0xAA;
        VhtGetCentralChannel(nullptr, c.primary, c.bw, &central);
        EXPECT_EQ(central, c.central) << int(c.primary) << "/" << int(c.bw);
    }
}

class PhyCfgTest : public kxtest::AdapterFixture {};

TEST_F(PhyCfgTest, StreamFieldAndPrimaryChannelLocation) {
    ULONG w = 0;
    pAd->chipCap.ChipGeneration = 1;
    WRITE_PHY_CFG_NSS(pAd, &w, 3);
    EXPECT_EQ(w, 0u);  // generation 1 has no stream field
    WRITE_PHY_CFG_MCS(pAd, &w, 15);
    EXPECT_EQ(READ_PHY_CFG_NSS(pAd, &w), 1u);
    pAd->chipCap.ChipGeneration = 2;
    w = 0xFFFFFFFF;
    WRITE_PHY_CFG_NSS(pAd, &w, 1);
    EXPECT_EQ(w, ~(2u << 17));  // bits 17-18 hold 1, nothing else changes
    EXPECT_EQ(READ_PHY_CFG_NSS(pAd, &w), 1u);

    struct {
        UCHAR primary, bw, central, location;
    } cases[] = {{36, 2, 42, 0}, {40, 2, 42, 1}, {44, 2, 42, 2}, {48, 2, 42, 3}, {36, 1, 38, 1},
                 {40, 1, 38, 3}, {36, 1, 42, 9}, {36, 0, 36, 9}, {36, 3, 50, 9}};
    for (const auto& c : cases) {
        UCHAR location = 9;
        GetPrimaryChannelLocation(pAd, c.primary, c.bw, c.central, &location);
        EXPECT_EQ(location, c.location) << int(c.primary) << "/" << int(c.bw) << "/" << int(c.central);
    }
}

class PhyIdxTest : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        // The adapter's list: HR-DSSS, ERP, HT.
        pAd->pSupportedPhyTypes->uNumOfEntries = 3;
        pAd->pSupportedPhyTypes->dot11PHYType[0] = dot11_phy_type_hrdsss;
        pAd->pSupportedPhyTypes->dot11PHYType[1] = dot11_phy_type_erp;
        pAd->pSupportedPhyTypes->dot11PHYType[2] = dot11_phy_type_ht;
    }
};

TEST_F(PhyIdxTest, PhyOfTheLinkInTheSupportedList) {
    struct {
        const char* name;
        BOOLEAN apStarted;
        UCHAR phyMode;
        BOOLEAN desiredHt;
        UCHAR peerHtLen;
        BOOLEAN linkHt;
        UCHAR supLen, extLen;  // of the port (SoftAP) or of the network being joined
        UCHAR channel;
        ULONG idx;
    } cases[] = {
        {"station, HT network", FALSE, PHY_11BGN_MIXED, FALSE, 26, FALSE, 8, 4, 6, 2},
        {"station, HT link flag", FALSE, PHY_11BGN_MIXED, FALSE, 0, TRUE, 8, 4, 6, 2},
        {"station, legacy mode", FALSE, PHY_11BG_MIXED, FALSE, 26, TRUE, 8, 4, 6, 1},
        {"station, 11b network", FALSE, PHY_11BGN_MIXED, FALSE, 0, FALSE, 4, 0, 6, 0},
        {"station, 5 GHz: OFDM not listed", FALSE, PHY_11BGN_MIXED, FALSE, 0, FALSE, 8, 0, 36, DOT11_PHY_ID_ANY},
        {"SoftAP, HT", TRUE, PHY_11BGN_MIXED, TRUE, 0, FALSE, 8, 4, 6, 2},
        {"SoftAP, HT off", TRUE, PHY_11BGN_MIXED, FALSE, 26, TRUE, 8, 4, 6, 1},
        {"SoftAP, 11b rates", TRUE, PHY_11B, FALSE, 0, FALSE, 4, 0, 6, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->SoftAP.bAPStart = c.apStarted;
        pPort->CommonCfg.PhyMode = c.phyMode;
        pPort->CommonCfg.DesiredHtPhy.bHtEnable = c.desiredHt;
        pPort->MlmeAux.HtCapabilityLen = c.peerHtLen;
        pAd->StaActive.SupportedHtPhy.bHtEnable = c.linkHt;
        pPort->CommonCfg.SupRateLen = c.apStarted ? c.supLen : 8;
        pPort->CommonCfg.ExtRateLen = c.apStarted ? c.extLen : 4;
        pPort->MlmeAux.SupRateLen = c.apStarted ? 8 : c.supLen;
        pPort->MlmeAux.ExtRateLen = c.apStarted ? 4 : c.extLen;
        EXPECT_EQ(MlmeInfoGetCurrentPhyIdx(pAd, c.channel), c.idx);
    }
}

TEST_F(PhyIdxTest, ListIsReadOnlyUpToFiveEntriesAndItsRoom) {
    pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
    pPort->MlmeAux.HtCapabilityLen = 26;
    pAd->pSupportedPhyTypes->uNumOfEntries = 1000;  // a count beyond the block's room is not trusted
    EXPECT_EQ(MlmeInfoGetCurrentPhyIdx(pAd, 6), 2u);
    pAd->pSupportedPhyTypes->uNumOfEntries = 2;
    EXPECT_EQ(MlmeInfoGetCurrentPhyIdx(pAd, 6), DOT11_PHY_ID_ANY);
}

}  // namespace test_link_rate
