// Link speed of a PHY configuration word, signal quality and bars, as the NDIS 6 indications report them.
#include <gtest/gtest.h>

#include "driver/chip/phy_cfg.h"
#include "driver/sta/link_metrics.h"
#include "tests/support/adapter_fixture.h"

namespace test_n6_link_metrics {

// Table-driven checks of three conversions: a PHY configuration word to bits per second, RSSI to
// percent, and percent to bars. Only the speed conversion needs the adapter fixture, because its
// result also depends on the chip generation and the port subtype; the two signal conversions run
// as plain functions.
class LinkSpeedTest : public kxtest::AdapterFixture {
  protected:
    // Starts from zero so that no stray bits reach the lookup. bw counts 0, 1, 2 for 20, 40, 80
    // MHz, and nss is the stream count less one.
    ULONG Word(ULONG mode, ULONG mcs, ULONG bw, ULONG sgi, ULONG nss = 0) const {
        ULONG w = 0;
        WRITE_PHY_CFG_MODE(pAd, &w, mode);
        WRITE_PHY_CFG_MCS(pAd, &w, mcs);
        WRITE_PHY_CFG_BW(pAd, &w, bw);
        WRITE_PHY_CFG_SHORT_GI(pAd, &w, sgi);
        WRITE_PHY_CFG_NSS(pAd, &w, nss);
        return w;
    }
};

TEST_F(LinkSpeedTest, SpeedOfAPhyConfigurationWord) {
    // Out-of-range input must still give a rate: legacy and HT rows fall back to 1 Mb/s, the VHT
    // row on a SoftAP port to 6.5 Mb/s.
    struct {
        const char* name;
        ULONG generation;
        ULONG subtype;
        ULONG mode, mcs, bw, sgi, nss;
        ULONGLONG bps;
    } cases[] = {
        {"CCK 1 Mb/s", 1, 0, MODE_CCK, 0, 0, 0, 0, 1000000},
        {"CCK 5.5 Mb/s", 1, 0, MODE_CCK, 2, 0, 0, 0, 5500000},
        {"CCK 11 Mb/s", 1, 0, MODE_CCK, 3, 0, 0, 0, 11000000},
        {"CCK MCS 4: 1 Mb/s", 1, 0, MODE_CCK, 4, 0, 0, 0, 1000000},
        {"OFDM 6 Mb/s", 1, 0, MODE_OFDM, 0, 0, 0, 0, 6000000},
        {"OFDM 54 Mb/s", 1, 0, MODE_OFDM, 7, 0, 0, 0, 54000000},
        {"OFDM MCS 8: 1 Mb/s", 1, 0, MODE_OFDM, 8, 0, 0, 0, 1000000},
        {"HT MCS 7, 20 MHz, long GI", 1, 0, MODE_HTMIX, 7, 0, 0, 0, 65000000},
        {"HT MCS 15, 40 MHz, short GI", 1, 0, MODE_HTMIX, 15, 1, 1, 0, 300000000},
        {"HT greenfield MCS 0, 40 MHz, short GI", 1, 1, MODE_HTGREENFIELD, 0, 1, 1, 0, 15000000},
        {"HT MCS 9, 20 MHz, short GI", 1, 0, MODE_HTMIX, 9, 0, 1, 0, 29000000},
        {"HT MCS 23, 40 MHz, long GI", 1, 0, MODE_HTMIX, 23, 1, 0, 0, 405000000},
        {"HT on a SoftAP port: entry 0", 1, 4, MODE_HTMIX, 7, 0, 0, 0, 1000000},
        {"HT on an OS access point: entry 0", 1, 2, MODE_HTMIX, 15, 1, 1, 0, 1000000},
        {"HT index past the HT part: entry 0", 2, 0, MODE_HTMIX, 127, 7, 1, 0, 1000000},
        {"VHT 20 MHz one stream MCS 9: the MCS 8 rate", 2, 0, MODE_VHT, 9, 0, 0, 0, 78000000},
        {"VHT 80 MHz two streams MCS 9 short GI", 2, 0, MODE_VHT, 9, 2, 1, 1, 866500000},
        {"VHT 80 MHz three streams MCS 6: the MCS 5 rate", 2, 0, MODE_VHT, 6, 2, 0, 2, 702000000},
        {"VHT on a SoftAP port: position 0", 2, 4, MODE_VHT, 9, 2, 1, 1, 6500000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the call because the same word can give different speeds: HT MCS 7 is 65 Mb/s
        // with subtype 0 but 1 Mb/s with subtype 4.
        pAd->chipCap.ChipGeneration = c.generation;
        pPort->PortSubtype = c.subtype;
        EXPECT_EQ(MlmeInfoGetLinkSpeed(pAd, pPort, Word(c.mode, c.mcs, c.bw, c.sgi, c.nss)), c.bps);
    }
}

// Expected percent is 2 * (rssi + 100), held to 0..100: -75 gives 50. The extreme LONG values
// catch arithmetic that overflows before clamping.
TEST(SignalQuality, RssiToPercent) {
    struct {
        LONG rssi;
        ULONG percent;
    } cases[] = {{-120, 0},        {-100, 0}, {-99, 2},
                 {-75, 50},        {-51, 98}, {-50, 100},
                 {-30, 100},       {20, 100}, {-2147483647 - 1, 0},
                 {2147483647, 100}};
    // The null adapter means the conversion must depend on the RSSI alone.
    for (const auto& c : cases) EXPECT_EQ(MlmeInfoRssiToPercent(nullptr, c.rssi), c.percent) << c.rssi;
}

// Zero bars is kept for 0 percent; otherwise 1 + percent / 20, capped at 6: 79 gives 4, 250 gives
// 6.
TEST(SignalQuality, PercentToBars) {
    struct {
        ULONG percent, bars;
    } cases[] = {{0, 0}, {1, 1}, {19, 1}, {20, 2}, {50, 3}, {79, 4}, {80, 5}, {99, 5}, {100, 6}, {250, 6}};
    for (const auto& c : cases) EXPECT_EQ(MlmeInfoPercentToBars(c.percent), c.bars) << c.percent;
}

}  // namespace test_n6_link_metrics
