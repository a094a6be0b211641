// The radar-channel rule, the management rate of the BSS being joined and the strongest signal.
#include <gtest/gtest.h>

#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/frame/user_cfg.h"
#include "driver/softap/mac_table.h"
#include "tests/mlme/mlme_fixture.h"

namespace test_mlme_util {

// Checks three small lookups and one update that the MLME makes. The radar rule is called directly
// over channels 1 to 200 and needs no adapter. The other tests share the fixture below, write the
// PHY mode, the listed rates or the antenna path counts into it, and compare what the driver
// returns or stores. The management rate has to agree in three places: the port, its management
// PHY configuration and the MAC-table entry of role 0.
TEST(MlmeUtil, RadarChannels) {
    const std::vector<UCHAR> radar = {52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 169, 173};
    for (int ch = 1; ch <= 200; ++ch) {
        const bool want = std::find(radar.begin(), radar.end(), ch) != radar.end();
        EXPECT_EQ(RadarChannelCheck(TRUE, static_cast<UCHAR>(ch)) == TRUE, want) << ch;
        EXPECT_FALSE(RadarChannelCheck(FALSE, static_cast<UCHAR>(ch))) << ch;
    }
}

class MlmeRateTest : public kxtest::MlmeFixture {
  protected:
    void SetUp() override {
        kxtest::MlmeFixture::SetUp();
        MlmeSyncInitMacTab(pPort);
    }
    // Only the bytes up to each length are overwritten. Rates of an earlier case may remain behind
    // them, so the lengths alone bound the lists.
    void Bss(std::vector<UCHAR> sup, std::vector<UCHAR> ext = {}) {
        MLME_AUX& a = pPort->MlmeAux;
        a.SupRateLen = static_cast<UCHAR>(sup.size());
        std::copy(sup.begin(), sup.end(), a.SupRate);
        a.ExtRateLen = static_cast<UCHAR>(ext.size());
        std::copy(ext.begin(), ext.end(), a.ExtRate);
    }
};

TEST_F(MlmeRateTest, ManagementRateByPhyModeChannelAndTheRatesTheBssLists) {
    struct Case {
        const char* what;
        UCHAR phyMode;
        UCHAR channel;
        std::vector<UCHAR> sup;
        std::vector<UCHAR> ext;
        UCHAR rate;
    } cases[] = {
        {"5 GHz ABGN, 6/9/12", PHY_11ABGN_MIXED, 36, {0x8C, 0x12, 0x98}, {}, 4},
        {"2.4 GHz BG, 6/9/12 only", PHY_11BG_MIXED, 6, {0x8C, 0x12, 0x98}, {}, 4},
        {"G, 1/2/5.5/11/6", PHY_11G, 6, {0x82, 0x84, 0x8B, 0x96, 0x0C}, {}, 4},
        {"BG, 1/2/5.5/11/6", PHY_11BG_MIXED, 6, {0x82, 0x84, 0x8B, 0x96, 0x0C}, {}, 0},
        {"B, 2/5.5/11", PHY_11B, 1, {0x84, 0x8B, 0x96}, {}, 1},
        {"G, 12 then ext 9", PHY_11G, 1, {0x18}, {0x12}, 5},
        {"nothing listed", PHY_11G, 1, {0x7F}, {}, 11},
        {"ABG on channel 14", PHY_11ABG_MIXED, 14, {0x82, 0x0C}, {}, 0},
        {"ABG on channel 149", PHY_11ABG_MIXED, 149, {0x82, 0x0C}, {}, 4},
    };
    for (const Case& c : cases) {
        pPort->CommonCfg.PhyMode = c.phyMode;
        Bss(c.sup, c.ext);
        ZPMPUpdateMlmeRate(pAd, c.channel);
        EXPECT_EQ(pPort->MlmeRate, c.rate) << c.what;
        const ULONG mode = READ_PHY_CFG_MODE(pAd, &pPort->CommonCfg.MgmtPhyCfg);
        const ULONG mcs = READ_PHY_CFG_MCS(pAd, &pPort->CommonCfg.MgmtPhyCfg);
        EXPECT_EQ(mode, c.rate >= 4 ? MODE_OFDM : MODE_CCK) << c.what;
        // Rate indexes from 4 up are OFDM and their MCS restarts at 0, so index 5 reads back as
        // MCS 1 and index 11 as MCS 7. CCK indexes 0 to 3 are their own MCS.
        EXPECT_EQ(mcs, c.rate >= 4 ? c.rate - 4u : c.rate) << c.what;
        PMAC_TAB_ENTRY e = MacTabFindEntryByRole(pPort, 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &e->TxPhyCfg), mode) << c.what;
        // The entry takes over the mode but stays at MCS 0, even where the management rate is
        // index 11, MCS 7.
        EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &e->TxPhyCfg), 0u) << c.what;
    }
}

TEST_F(MlmeRateTest, StrongestSignalOverTheReceivePathsInUse) {
    struct Case {
        USHORT paths;
        CHAR want;
    } cases[] = {{0, -100}, {1, -70}, {2, -60}, {3, -50}, {4, -60}, {15, -60}};
    // Counts 1 to 3 take the maximum of that many leading values. No path yields the floor of
    // -100, and a count above 3 is treated like two paths, giving -60.
    for (const Case& c : cases) {
        pAd->HwCfg.AntCfgNic.field.RxPath = c.paths;
        EXPECT_EQ(MlmeStrongestRssi(pAd, -70, -60, -50), c.want) << c.paths;
    }
    pAd->HwCfg.AntCfgNic.field.RxPath = 3;
    EXPECT_EQ(MlmeStrongestRssi(pAd, -90, -95, -20), -20);
}

TEST_F(MlmeRateTest, PerChainValueByTheReceivePathsInUseWhateverTheTransmitPaths) {
    struct Case {
        USHORT rxPaths;
        USHORT txPaths;
        UCHAR want;
    } cases[] = {{0, 0, 11}, {1, 1, 11}, {2, 2, 22}, {3, 3, 33}, {3, 1, 33}, {2, 3, 22}, {4, 3, 11}, {15, 3, 11}};
    for (const Case& c : cases) {
        pAd->HwCfg.AntCfgNic.field.RxPath = c.rxPaths;
        pAd->HwCfg.AntCfgNic.field.TxPath = c.txPaths;
        // Receive counts 2 and 3 pick the second and third value; 0, 4 and 15 fall back to the
        // first. The pair 3/1 still gives 33, so the transmit count has no say.
        EXPECT_EQ(MlmeSelectByHwMode(pAd, 11, 22, 33), c.want) << c.rxPaths << "/" << c.txPaths;
    }
}

}  // namespace test_mlme_util
