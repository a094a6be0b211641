// The channel list: BuildChannelList per PHY mode, channel mode and country region (the WHQL order of
// region 0, the manual bitmaps of the registry and the efuse, the calibration records), the secondary
// channel that MlmeSyncCheckBWOffset chooses, the validity check and the coexistence marks.
#include <cstring>
#include <vector>

#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "tests/mlme/bss_fixture.h"

namespace kxtest {
namespace test_bss_channel_list {

using Channels = std::vector<int>;

// The last channel is included when the step lands on it: Range(36, 64, 4) gives the eight
// channels 36, 40 and so on to 64. A first channel above the last gives an empty list.
Channels Range(int first, int last, int step = 1) {
    Channels c;
    for (int ch = first; ch <= last; ch += step) c.push_back(ch);
    return c;
}
// The left list is taken by value, so the const lists of RegionCases can stand on the left and
// stay unchanged. The right list is appended as it is, without sorting or dropping duplicates,
// because the tests compare channel order too.
Channels operator+(Channels a, const Channels& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reads just the counted entries, in list order. What lies beyond the count doesn't show here, so
// a test that cares about stale entries must look at ChannelList itself.
Channels ListOf(const ADAPTER& ad) {
    Channels c;
    for (int i = 0; i < ad.HwCfg.ChannelListNum; ++i) c.push_back(ad.HwCfg.ChannelList[i].Channel);
    return c;
}

// One row of inputs to BuildChannelList and the exact list it must leave. The region number for
// 2.4 GHz and the one for 5 GHz are separate inputs, so a row for one band carries a value for the
// other that its channel mode or PHY mode keeps from mattering.
struct ListCase {
    const char* name;
    uint8_t phyMode;
    uint8_t channelMode;
    uint8_t region;
    uint8_t regionA;
    // Compared element by element, so the order counts: the WHQL row holds the same eleven
    // channels as plain region 0 and differs just in their sequence.
    Channels expect;
    bool whql = false;
};

std::vector<ListCase> RegionCases() {
    // Eight, eleven and five channels. The rows join these blocks in ascending order, and regions
    // with gaps spell their pieces out, as region 9 does by leaving out 120 to 128.
    const Channels a36_64 = Range(36, 64, 4), a100_140 = Range(100, 140, 4), a149_165 = Range(149, 165, 4);
    return {
        {"2.4 GHz region 0", PHY_11BG_MIXED, 0, 0, 7, Range(1, 11)},
        {"2.4 GHz region 0 on the WHQL test", PHY_11BG_MIXED, 0, 0, 7, {1, 3, 6, 8, 11, 2, 4, 5, 7, 9, 10}, true},
        {"2.4 GHz region 1", PHY_11BG_MIXED, 0, 1, 7, Range(1, 13)},
        {"2.4 GHz region 2", PHY_11BG_MIXED, 0, 2, 7, {10, 11}},
        {"2.4 GHz region 3", PHY_11BG_MIXED, 0, 3, 7, Range(10, 13)},
        {"2.4 GHz region 4", PHY_11BG_MIXED, 0, 4, 7, {14}},
        {"2.4 GHz region 5", PHY_11BG_MIXED, 0, 5, 7, Range(1, 14)},
        {"2.4 GHz region 6", PHY_11BG_MIXED, 0, 6, 7, Range(3, 9)},
        {"2.4 GHz region 7", PHY_11BG_MIXED, 0, 7, 7, Range(5, 13)},
        {"2.4 GHz region 31", PHY_11BG_MIXED, 0, 31, 7, Range(1, 14)},
        {"2.4 GHz region 32", PHY_11BG_MIXED, 0, 32, 7, Range(1, 13)},
        {"2.4 GHz region 33, 802.11b", PHY_11B, 0, 33, 7, Range(1, 14)},
        {"2.4 GHz region 33, 802.11g", PHY_11G, 0, 33, 7, Range(1, 13)},
        {"2.4 GHz region 20", PHY_11BG_MIXED, 0, 20, 7, {}},
        {"region bits 0-6 only", PHY_11BG_MIXED, 0, 0x81, 7, Range(1, 13)},
        {"channel mode 0 with an a/b/g/n mode", PHY_11ABGN_MIXED, 0, 1, 7, Range(1, 13)},
        {"both bands", PHY_11ABGN_MIXED, 1, 1, 7, Range(1, 13) + a36_64 + a100_140 + a149_165},
        {"both bands, VHT", PHY_11VHT, 1, 5, 2, Range(1, 14) + a36_64},
        {"channel mode 2", PHY_11ABGN_MIXED, 2, 1, 4, a149_165},
        {"802.11a only, both bands", PHY_11A, 1, 1, 5, Range(149, 161, 4)},
        {"5 GHz-only VHT", PHY_11VHT5G_ONLY, 1, 1, 6, Range(36, 48, 4)},
        {"802.11b/g/n only, both bands", PHY_11BGN_MIXED, 1, 1, 7, Range(1, 13)},
        {"5 GHz region 0", PHY_11A, 2, 0, 0, a36_64 + a149_165},
        {"5 GHz region 1", PHY_11A, 2, 0, 1, a36_64 + a100_140},
        {"5 GHz region 2", PHY_11A, 2, 0, 2, a36_64},
        {"5 GHz region 3", PHY_11A, 2, 0, 3, Range(52, 64, 4) + Range(149, 161, 4)},
        {"5 GHz region 4", PHY_11A, 2, 0, 4, a149_165},
        {"5 GHz region 5", PHY_11A, 2, 0, 5, Range(149, 161, 4)},
        {"5 GHz region 6", PHY_11A, 2, 0, 6, Range(36, 48, 4)},
        {"5 GHz region 7", PHY_11A, 2, 0, 7, a36_64 + a100_140 + a149_165},
        {"5 GHz region 8", PHY_11A, 2, 0, 8, Range(52, 64, 4)},
        {"5 GHz region 9", PHY_11A, 2, 0, 9, a36_64 + Range(100, 116, 4) + Range(132, 140, 4) + a149_165},
        {"5 GHz region 10", PHY_11A, 2, 0, 10, Range(36, 48, 4) + a149_165},
        {"5 GHz region 11", PHY_11A, 2, 0, 11, a36_64 + Range(100, 120, 4) + Range(149, 161, 4)},
        {"5 GHz region 12", PHY_11A, 2, 0, 12, a36_64 + a100_140},
        {"5 GHz region 13", PHY_11A, 2, 0, 13, Range(52, 64, 4) + a100_140 + Range(149, 161, 4)},
        {"5 GHz region 14", PHY_11A, 2, 0, 14, a36_64 + Range(100, 116, 4) + Channels{136, 140} + a149_165},
        {"5 GHz region 15", PHY_11A, 2, 0, 15, Range(149, 173, 4)},
        {"5 GHz region 16", PHY_11A, 2, 0, 16, a36_64 + a100_140 + Range(149, 173, 4)},
        {"5 GHz region 17", PHY_11A, 2, 0, 17, a36_64 + Channels{132, 136, 140}},
        {"5 GHz region 18", PHY_11A, 2, 0, 18, {}},
        {"5 GHz region 31", PHY_11A, 2, 0, 31, {}},
    };
}

// Build writes the five inputs that vary by row and then builds the list. It leaves the manual
// bitmaps and the calibration table alone, so a test that uses those must fill them in before
// calling Build.
struct ListWorld : BssWorld {
    void Build(uint8_t phyMode, uint8_t channelMode, uint8_t region, uint8_t regionA, bool whql = false) {
        port->CommonCfg.PhyMode = phyMode;
        port->CommonCfg.CountryRegion = region;
        port->CommonCfg.CountryRegionABand = regionA;
        ad->HwCfg.ChannelMode = channelMode;
        ad->OnTestingWHQL = whql;
        // Has to come after the assignments, because the list is computed from the settings as
        // they stand at this call.
        BuildChannelList(ad.get(), port.get());
    }
};

TEST(BssChannelList, EachRegionPhyModeAndChannelMode) {
    for (const ListCase& c : RegionCases()) {
        SCOPED_TRACE(c.name);
        // A new world for each row, so that no list, bitmap or switch of an earlier row can reach
        // the next one.
        ListWorld w;
        w.Build(c.phyMode, c.channelMode, c.region, c.regionA, c.whql);
        EXPECT_EQ(ListOf(*w.ad), c.expect);
        // The slots past the count must be zeroed and not merely uncounted, so a reader that walks
        // the whole array meets channel 0 there.
        for (int i = w.ad->HwCfg.ChannelListNum; i < static_cast<int>(MAX_NUM_OF_CHANNELS); ++i)
            EXPECT_EQ(w.ad->HwCfg.ChannelList[i].Channel, 0) << "entry " << i << " beyond the count";
        // The first channel is the first entry in list order, which need not be the lowest (region
        // 3 starts at 10), and 0 stands for an empty list.
        EXPECT_EQ(MlmeSyncFirstChannel(w.ad.get()), c.expect.empty() ? 0 : c.expect[0]);
    }
}

TEST(BssChannelList, ARebuildForgetsTheOldList) {
    ListWorld w;
    // Region 5 gives 14 channels of 2.4 GHz; region 16 gives 8 + 11 + 7 = 26 of 5 GHz. Together
    // they make the 40 asserted below, a long list for the next build to wipe.
    w.Build(PHY_11ABGN_MIXED, 1, 5, 16);
    ASSERT_EQ(w.ad->HwCfg.ChannelListNum, 40);
    // The PHY mode has no 5 GHz part, so channel mode 1 adds nothing and region 4 leaves channel
    // 14 alone. Entry 1 held channel 2 after the first build and must now read 0.
    w.Build(PHY_11BG_MIXED, 1, 4, 16);
    EXPECT_EQ(ListOf(*w.ad), Channels({14}));
    EXPECT_EQ(w.ad->HwCfg.ChannelList[1].Channel, 0);
}

// A calibration table with records 0-13 for channels 1 to 14 and a few 5 GHz records, each marked by its
// power bytes.
void Calibrate(ADAPTER& ad, std::initializer_list<int> channels5) {
    // Record n describes channel n + 1 and is marked 0x80 + n, so channel 6 sits in record 5 with
    // the mark 0x85. The mark differs from the channel number, which lets a test tell a copied
    // record from a bare number.
    for (int n = 0; n < 14; ++n) {
        ad.HwCfg.ChannelTxPowerTable[n].Channel = static_cast<UCHAR>(n + 1);
        ad.HwCfg.ChannelTxPowerTable[n].Power[0] = static_cast<UCHAR>(0x80 + n);
    }
    // The 5 GHz records follow directly after the fourteen of 2.4 GHz. They are marked in another
    // power byte, Power[9], with the channel number itself. There is no bounds check, so the
    // caller's list has to fit in the rest of the table.
    int n = 14;
    for (int ch : channels5) {
        ad.HwCfg.ChannelTxPowerTable[n].Channel = static_cast<UCHAR>(ch);
        ad.HwCfg.ChannelTxPowerTable[n].Power[9] = static_cast<UCHAR>(ch);
        ++n;
    }
}

TEST(BssChannelList, ManualBitmapsAndCalibrationRecords) {
    {
        SCOPED_TRACE("SWChannel selects calibration records and overrides the region");
        ListWorld w;
        Calibrate(*w.ad, {});
        // Bit n selects record n: bits 0, 5 and 13 give channels 1, 6 and 14. Bit 31 is set as
        // well and must add nothing. Channel 14 is outside region 1, so its presence shows that
        // the bitmap replaces the region rather than filtering it.
        w.port->SWChannel = 0x80000000u | (1u << 0) | (1u << 5) | (1u << 13);
        w.Build(PHY_11BG_MIXED, 0, 1, 7);
        EXPECT_EQ(ListOf(*w.ad), Channels({1, 6, 14}));
        EXPECT_EQ(w.ad->HwCfg.ChannelList[1].Power[0], 0x85) << "the whole record is copied";
    }
    {
        SCOPED_TRACE("an empty calibration table still lists the selected channels");
        ListWorld w;
        // Nothing is calibrated here, so the channel numbers must come from the bit positions:
        // bits 2 and 3 give channels 3 and 4.
        w.port->SWChannel = (1u << 2) | (1u << 3);
        w.Build(PHY_11BG_MIXED, 0, 1, 7);
        EXPECT_EQ(ListOf(*w.ad), Channels({3, 4}));
    }
    {
        SCOPED_TRACE("the efuse list of region 30");
        ListWorld w;
        // Bits 0 and 10 give channels 1 and 11. Bit 15 lies past the fourteen channels of the band
        // and must be ignored.
        w.ad->HwCfg.EEPROMManualChannelList = (1u << 0) | (1u << 10) | (1u << 15);
        w.Build(PHY_11BG_MIXED, 0, 30, 7);
        EXPECT_EQ(ListOf(*w.ad), Channels({1, 11}));
    }
    {
        SCOPED_TRACE("SWChannel5G: one bit of each field");
        ListWorld w;
        // The set bits are 0, 8, 16, 19 and 24, the first bit of each run of channels: 36, 100,
        // 132, 149 and 167. The top four bits are set too and must select nothing.
        w.port->SWChannel5G = 0x0101u | (0x0109u << 16) | 0xF0000000u;
        w.Build(PHY_11A, 2, 0, 7);
        EXPECT_EQ(ListOf(*w.ad), Channels({36, 100, 132, 149, 167}));
    }
    {
        SCOPED_TRACE("SWChannel5G: every bit");
        ListWorld w;
        // Twenty-eight bits for twenty-eight channels: 8 from 36, 8 from 100, 3 from 132, 5 from
        // 149 and 4 from 167. The last run goes up in steps of 2, unlike the others.
        w.port->SWChannel5G = 0x0FFFFFFF;
        w.Build(PHY_11A, 2, 0, 7);
        const Channels all =
            Range(36, 64, 4) + Range(100, 128, 4) + Channels{132, 136, 140} + Range(149, 165, 4) + Range(167, 173, 2);
        EXPECT_EQ(ListOf(*w.ad), all);
    }
    {
        SCOPED_TRACE("the efuse's 5 GHz words with region 30");
        ListWorld w;
        // The two words are laid out like the low and high half of SWChannel5G. Bits 0 and 1 of
        // the first give 36 and 40; bit 4 of the second is the one after 149's bit 3, so it gives
        // 153.
        w.ad->HwCfg.EEPROMManualChannelList_A_Band_0 = 0x0003;
        w.ad->HwCfg.EEPROMManualChannelList_A_Band_1 = 0x0010;
        w.Build(PHY_11A, 2, 0, 30);
        EXPECT_EQ(ListOf(*w.ad), Channels({36, 40, 153}));
    }
    {
        SCOPED_TRACE("5 GHz channels take their calibration record; a missing one is listed by number");
        ListWorld w;
        // Region 6 lists 36, 40, 44 and 48, but just 40 and 48 have a record. Channel 36 must
        // still be listed, with its power bytes left at 0.
        Calibrate(*w.ad, {40, 48});
        w.Build(PHY_11A, 2, 0, 6);
        EXPECT_EQ(ListOf(*w.ad), Channels({36, 40, 44, 48}));
        EXPECT_EQ(w.ad->HwCfg.ChannelList[0].Power[9], 0);
        EXPECT_EQ(w.ad->HwCfg.ChannelList[1].Power[9], 40);
        EXPECT_EQ(w.ad->HwCfg.ChannelList[3].Power[9], 48);
    }
    {
        SCOPED_TRACE("both manual bitmaps full");
        ListWorld w;
        w.port->SWChannel = 0x3FFF;
        w.port->SWChannel5G = 0x0FFFFFFF;
        // Regions 0 and 0 would give 11 + 13 = 24 channels. The 42 expected below can come only
        // from the two bitmaps, and the list must have room for that many.
        w.Build(PHY_11ABGN_MIXED, 1, 0, 0);
        EXPECT_EQ(w.ad->HwCfg.ChannelListNum, 14 + 28);
    }
}

TEST(BssChannelList, ValidityAndCoexistenceMarks) {
    ListWorld w;
    // The list is 1 to 13 followed by 36 to 64. That makes 13 and 64 the last entries of their
    // bands, and 14 the nearest channel that is absent.
    w.Build(PHY_11ABGN_MIXED, 1, 1, 2);
    EXPECT_TRUE(MlmeSyncIsValidChannel(w.ad.get(), 13));
    EXPECT_TRUE(MlmeSyncIsValidChannel(w.ad.get(), 64));
    EXPECT_FALSE(MlmeSyncIsValidChannel(w.ad.get(), 14));
    // The unused slots hold channel 0, so this fails if the search runs past the count.
    EXPECT_FALSE(MlmeSyncIsValidChannel(w.ad.get(), 0));
    MlmeSyncMarkBgChannels(w.ad.get());
    for (int i = 0; i < w.ad->HwCfg.ChannelListNum; ++i)
        EXPECT_EQ(w.ad->HwCfg.ChannelList[i].EffectedChannel, w.ad->HwCfg.ChannelList[i].Channel <= 14 ? 1 : 0);
    MlmeSyncClearChannelMarks(w.ad.get());
    // Walks the whole array and not just the counted entries, so a mark left in an unused slot
    // would show up here as well.
    for (const auto& rec : w.ad->HwCfg.ChannelList) EXPECT_EQ(rec.EffectedChannel, 0);
    // A list entry of channel 0 (laid out by hand) counts as channel 0.
    w.ad->HwCfg.ChannelList[2].Channel = 0;
    EXPECT_TRUE(MlmeSyncIsValidChannel(w.ad.get(), 0));
}

TEST(BssChannelList, TheSecondaryChannelOfFortyMegahertz) {
    // The partner is four channels away and must be in the list. Channel 3 of region 6 has no
    // channel below to pair with but has 7 above; channel 11 of 1 to 11 has no 15 but has 7 below.
    // On 5 GHz the pairs are fixed: 36 with 40, 149 with 153, 157 with 161. Channel 14 needs both
    // the switch and channel 10 in the list, so alone in region 4 it gets none even when allowed.
    struct Case {
        const char* name;
        uint8_t region, regionA;
        uint8_t channel;
        uint8_t expect;
        bool n14Allowed = false;
        uint8_t phyMode = PHY_11ABGN_MIXED;
        uint8_t width = 1;
    } cases[] = {
        {"channel 1 with 5 in the list", 1, 7, 1, EXTCHA_ABOVE},
        {"channel 13 of 1 to 13", 1, 7, 13, EXTCHA_BELOW},
        {"channel 11 of 1 to 11", 0, 7, 11, EXTCHA_BELOW},
        {"channel 3 of region 6 (3 to 9)", 6, 7, 3, EXTCHA_ABOVE},
        {"channel 14 of 1 to 14", 5, 7, 14, EXTCHA_NONE},
        {"channel 14 with AdhocN14Ch40MHzAllowed", 5, 7, 14, EXTCHA_BELOW, true},
        {"channel 14 alone", 4, 7, 14, EXTCHA_NONE, true},
        {"channel 36", 1, 7, 36, EXTCHA_ABOVE},
        {"channel 40", 1, 7, 40, EXTCHA_BELOW},
        {"channel 64", 1, 7, 64, EXTCHA_BELOW},
        {"channel 140 is in no pair", 1, 7, 140, EXTCHA_NONE},
        {"channel 165 is in no pair", 1, 7, 165, EXTCHA_NONE},
        {"channel 48", 1, 6, 48, EXTCHA_BELOW},
        {"channel 153", 1, 4, 153, EXTCHA_BELOW},
        {"channel 157", 1, 5, 157, EXTCHA_ABOVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListWorld w;
        // Built with both bands whatever channel the row asks about, because the choice depends on
        // which neighbours are listed.
        w.Build(PHY_11ABGN_MIXED, 1, c.region, c.regionA);
        w.port->CommonCfg.PhyMode = c.phyMode;
        w.port->CommonCfg.DesiredHtPhy.HtChannelWidth = c.width;
        // A marker value that is no valid offset, so a call that leaves the field untouched fails
        // the comparison.
        w.port->CommonCfg.DesiredHtPhy.ExtChanOffset = 0x55;
        w.ad->AdhocN14Ch40MHzAllowed = c.n14Allowed;
        // The bits start out as the opposite of the expected result: set where no secondary
        // channel is expected, clear where one is. The check below therefore proves that the call
        // sets and clears them, and doesn't just find them right.
        w.port->CommonCfg.HtCapability.HtCapInfo = c.expect == EXTCHA_NONE ? 0x0002 : 0x0000;
        w.port->CommonCfg.AddHtInfo.AddHtInfo = c.expect == EXTCHA_NONE ? 0x07 : 0x00;
        MlmeSyncCheckBWOffset(w.ad.get(), c.channel);
        EXPECT_EQ(w.port->CommonCfg.DesiredHtPhy.ExtChanOffset, c.expect);
        const bool wide = c.expect != EXTCHA_NONE;
        EXPECT_EQ(w.port->CommonCfg.HtCapability.HtCapInfo & 0x0002, wide ? 0x0002 : 0);
        // In the HT operation element the low two bits hold the secondary channel offset and 0x04
        // is the channel width bit. Without a secondary channel, all three must be cleared
        // together.
        EXPECT_EQ(w.port->CommonCfg.AddHtInfo.AddHtInfo & 0x07, wide ? (0x04 | c.expect) : 0);
    }
}

TEST(BssChannelList, NoSecondaryChannelChoiceWithoutHtFortyMegahertz) {
    // Each pair lacks one of the two conditions: an 802.11b/g mode that asks for width 1, then an
    // HT mode with width 0.
    for (auto [mode, width] : {std::pair<uint8_t, uint8_t>{PHY_11BG_MIXED, 1}, {PHY_11ABGN_MIXED, 0}}) {
        ListWorld w;
        w.Build(PHY_11ABGN_MIXED, 1, 1, 7);
        w.port->CommonCfg.PhyMode = mode;
        w.port->CommonCfg.DesiredHtPhy.HtChannelWidth = width;
        w.port->CommonCfg.DesiredHtPhy.ExtChanOffset = 0x55;
        // With HT and width 1 this same channel and region give EXTCHA_ABOVE in the test before.
        // Here the marker has to survive, so the function must return without writing even
        // EXTCHA_NONE.
        MlmeSyncCheckBWOffset(w.ad.get(), 1);
        EXPECT_EQ(w.port->CommonCfg.DesiredHtPhy.ExtChanOffset, 0x55);
    }
}

}  // namespace test_bss_channel_list
}  // namespace kxtest
