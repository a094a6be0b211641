// The PHY configuration word of both chip generations and the vendor helpers built on it: every accessor
// reads and writes only its field at the generation's position and width.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/byte_order.h"
#include "driver/chip/phy_cfg.h"
#include "driver/frame/port.h"

namespace test_phy_cfg {

// Checks how the rate word is packed for chip generations 1 and 2, and the vendor helpers that
// copy, fix or describe a rate. World supplies a zeroed adapter and one port linked to each other,
// so everything runs on plain memory without the emulated chip. Tests that use the rate word set
// ChipGeneration beforehand, because the accessors choose a field's position and width from it.
struct World {
    ADAPTER ad;
    PORT port;
    World() {
        std::memset(static_cast<void*>(&ad), 0, sizeof(ad));
        std::memset(static_cast<void*>(&port), 0, sizeof(port));
        // The links are made after the clearing, which would otherwise wipe them.
        port.pAd = &ad;
        ad.PortList[0] = &port;
    }
};

using Reader = ULONG (*)(const ADAPTER*, const ULONG*);
using Writer = void (*)(const ADAPTER*, ULONG*, ULONG);

TEST(PhyCfg, EachFieldAtItsGenerationsPositionAndWidth) {
    struct Case {
        const char* field;
        Reader read;
        Writer write;
        ULONG gen;
        ULONG value;   // written into an all-ones or all-zero word
        // Values too wide for the field are cut. A bandwidth of 2 stores 0 in the single bit of
        // generation 1 but 2 << 7 = 0x100 in generation 2, whose wider field also pushes short GI
        // from bit 8 up to bit 10.
        ULONG stored;  // bits the word then has, from zero
        ULONG readBack;
    } cases[] = {
        {"MCS", READ_PHY_CFG_MCS, WRITE_PHY_CFG_MCS, 1, 0x7F, 0x7F, 0x7F},
        {"BW", READ_PHY_CFG_BW, WRITE_PHY_CFG_BW, 1, 2, 0, 0},  // one bit: 2 stores 0
        {"BW", READ_PHY_CFG_BW, WRITE_PHY_CFG_BW, 1, 1, 1u << 7, 1},
        {"BW", READ_PHY_CFG_BW, WRITE_PHY_CFG_BW, 2, 2, 2u << 7, 2},
        {"ShortGI", READ_PHY_CFG_SHORT_GI, WRITE_PHY_CFG_SHORT_GI, 1, 1, 1u << 8, 1},
        {"ShortGI", READ_PHY_CFG_SHORT_GI, WRITE_PHY_CFG_SHORT_GI, 2, 1, 1u << 10, 1},
        {"STBC", READ_PHY_CFG_STBC, WRITE_PHY_CFG_STBC, 1, 3, 3u << 9, 3},
        {"STBC", READ_PHY_CFG_STBC, WRITE_PHY_CFG_STBC, 2, 3, 1u << 11, 1},
        {"iTxBF", READ_PHY_CFG_ITX_BF_PACKET, WRITE_PHY_CFG_ITX_BF_PACKET, 1, 1, 1u << 11, 1},
        {"iTxBF", READ_PHY_CFG_ITX_BF_PACKET, WRITE_PHY_CFG_ITX_BF_PACKET, 2, 1, 1u << 12, 1},
        {"eTxBF", READ_PHY_CFG_ETX_BF_PACKET, WRITE_PHY_CFG_ETX_BF_PACKET, 1, 1, 1u << 12, 1},
        {"eTxBF", READ_PHY_CFG_ETX_BF_PACKET, WRITE_PHY_CFG_ETX_BF_PACKET, 2, 1, 1u << 13, 1},
        {"Mode", READ_PHY_CFG_MODE, WRITE_PHY_CFG_MODE, 1, 4, 0, 0},  // VHT does not fit two bits
        {"Mode", READ_PHY_CFG_MODE, WRITE_PHY_CFG_MODE, 1, 3, 3u << 14, 3},
        {"Mode", READ_PHY_CFG_MODE, WRITE_PHY_CFG_MODE, 2, 4, 4u << 14, 4},
        {"Nss", READ_PHY_CFG_NSS, WRITE_PHY_CFG_NSS, 2, 3, 3u << 17, 3},
        {"Nss", READ_PHY_CFG_NSS, WRITE_PHY_CFG_NSS, 1, 3, 0, 0},  // no stream field in generation 1
    };
    World w;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " gen " + std::to_string(c.gen));
        w.ad.chipCap.ChipGeneration = c.gen;
        ULONG word = 0;
        c.write(&w.ad, &word, c.value);
        EXPECT_EQ(word, c.stored);
        EXPECT_EQ(c.read(&w.ad, &word), c.readBack);
        // Written into all ones, the field changes and nothing else.
        ULONG ones = 0xFFFFFFFF;
        c.write(&w.ad, &ones, 0);
        // Writing 0 into all ones exposes the field: the bits that dropped are its mask. STBC in
        // generation 2 gives 0x800. The generation 1 stream write drops nothing, so its mask is 0
        // and the word must stay all ones.
        const ULONG mask = ~ones;
        ULONG all = 0xFFFFFFFF;
        c.write(&w.ad, &all, c.value);
        EXPECT_EQ(all & ~mask, 0xFFFFFFFF & ~mask);
        EXPECT_EQ(all & mask, c.stored);
    }
    // Generation 1 reads the stream index from the MCS: MCS 15 is the second stream set.
    w.ad.chipCap.ChipGeneration = 1;
    ULONG word = 0;
    WRITE_PHY_CFG_MCS(&w.ad, &word, 15);
    EXPECT_EQ(READ_PHY_CFG_NSS(&w.ad, &word), 1u);
}

TEST(PhyCfg, RateForTheUtilityKeepsTheUpperHalfInGenerationOne) {
    World w;
    w.ad.chipCap.ChipGeneration = 1;
    // The word and the output carry different upper halves. Only the low 16 bits may be copied,
    // which gives 0x12348087; 0xABCD must not appear.
    ULONG word = 0xABCD0000 | (7u) | (1u << 7) | (2u << 14);
    ULONG out = 0x12340000;
    ULONG size = 0;
    IndicateRateForUi(&w.ad, &word, &out, &size);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(out, 0x12340000u | 7u | (1u << 7) | (2u << 14));
    w.ad.chipCap.ChipGeneration = 2;
    word = 9u | (2u << 7) | (4u << 14) | (1u << 17);
    out = 0xFFFFFFFF;
    IndicateRateForUi(&w.ad, &word, &out, &size);
    EXPECT_EQ(size, 4u);
    // In generation 2 the fields reach bit 18, so the comparison covers the low 19 bits, here
    // 0x30109.
    EXPECT_EQ(out & 0x7FFFF, word);
}

TEST(PhyCfg, FixedRateRecord) {
    World w;
    w.ad.chipCap.ChipGeneration = 1;
    ULONG needed = 0;
    // One byte short of the record: the call fails but still reports the 7 bytes it needs.
    const UCHAR shortRecord[6] = {1, 2, 1, 1, 1, 7};
    EXPECT_FALSE(OidSetTxFixedRate(&w.ad, 0, shortRecord, sizeof(shortRecord), &needed));
    EXPECT_EQ(needed, 7u);
    // OFDM with 40 MHz, STBC and short GI asked for: those three are cleared again.
    const UCHAR ofdm[7] = {1, 1, 1, 1, 1, 7, 0};
    // Automatic selection is switched on first, so that its being switched off by the fixed rate
    // is visible.
    w.port.CommonCfg.bAutoTxRateSwitch = TRUE;
    EXPECT_TRUE(OidSetTxFixedRate(&w.ad, 0, ofdm, sizeof(ofdm), &needed));
    EXPECT_TRUE(w.ad.bFixedTxRate);
    EXPECT_FALSE(w.port.CommonCfg.bAutoTxRateSwitch);
    EXPECT_EQ(READ_PHY_CFG_BW(&w.ad, &w.ad.FixedTxPhyCfg), 0u);
    EXPECT_EQ(READ_PHY_CFG_STBC(&w.ad, &w.ad.FixedTxPhyCfg), 0u);
    EXPECT_EQ(READ_PHY_CFG_SHORT_GI(&w.ad, &w.ad.FixedTxPhyCfg), 0u);
    EXPECT_EQ(READ_PHY_CFG_MCS(&w.ad, &w.ad.FixedTxPhyCfg), 7u);
    EXPECT_EQ(READ_PHY_CFG_MODE(&w.ad, &w.ad.FixedTxPhyCfg), MODE_OFDM);
    // HT mixed keeps them.
    const UCHAR ht[7] = {1, 2, 1, 1, 1, 15, 0};
    // The record holds enable, mode, bandwidth, STBC, short GI and MCS in its first six bytes.
    // Compared with the OFDM record, only the mode and the MCS differ, so the mode decides whether
    // the three options survive.
    EXPECT_TRUE(OidSetTxFixedRate(&w.ad, 0, ht, sizeof(ht), &needed));
    EXPECT_EQ(READ_PHY_CFG_BW(&w.ad, &w.ad.FixedTxPhyCfg), 1u);
    EXPECT_EQ(READ_PHY_CFG_STBC(&w.ad, &w.ad.FixedTxPhyCfg), 1u);
    EXPECT_EQ(READ_PHY_CFG_SHORT_GI(&w.ad, &w.ad.FixedTxPhyCfg), 1u);
    // Enable 0 gives automatic rate selection back.
    const UCHAR off[7] = {};
    EXPECT_TRUE(OidSetTxFixedRate(&w.ad, 0, off, sizeof(off), &needed));
    EXPECT_FALSE(w.ad.bFixedTxRate);
    EXPECT_TRUE(w.port.CommonCfg.bAutoTxRateSwitch);
}

TEST(PhyCfg, ChipCapabilityAndVersionAnswers) {
    World w;
    w.ad.chipCap.ChipGeneration = 1;
    w.ad.chipCap.bbp_type = 0;
    w.ad.chipCap.rf_type = 3;
    w.ad.chipCap.efuse_type = 0;
    EXPECT_EQ(OidQueryHwVersion(&w.ad), 0x00030001u);
    UCHAR buf[8];
    // Filling the buffer with ones shows which bits the answer leaves alone.
    std::memset(buf, 0xFF, sizeof(buf));
    ULONG needed = 0;
    // With 7 bytes the answer does not fit; the call fails and reports the 8 bytes it needs.
    EXPECT_FALSE(OidQueryHwChipCapability(&w.ad, &w.port, buf, 7, &needed));
    EXPECT_EQ(needed, 8u);
    w.port.CommonCfg.DesiredVhtPhy.bVhtEnable = 1;
    EXPECT_TRUE(OidQueryHwChipCapability(&w.ad, &w.port, buf, sizeof(buf), &needed));
    EXPECT_EQ(KxGetLe32(&buf[0]), 1u);
    EXPECT_EQ(KxGetLe32(&buf[4]), 0xFFFFFE00u | 0x3u);  // bits 9-31 left as they were
    w.port.CommonCfg.DesiredVhtPhy.bVhtEnable = 0;
    EXPECT_TRUE(OidQueryHwChipCapability(&w.ad, &w.port, buf, sizeof(buf), &needed));
    // Only bit 0 follows the VHT setting: the low nine bits go from 0x003 to 0x002.
    EXPECT_EQ(KxGetLe32(&buf[4]) & 0x1FF, 0x2u);
}

TEST(PhyCfg, PrimaryChannelLocation) {
    World w;
    struct Case {
        // With bw 2 the result counts 20 MHz channels up from the lowest one, 42 - 6 = 36, so 44
        // gives (44 - 36) / 4 = 2. With bw 1 it is 1 below the centre and 3 above it.
        UCHAR primary, bw, central, want;
    } cases[] = {{36, 2, 42, 0}, {40, 2, 42, 1}, {44, 2, 42, 2},    {48, 2, 42, 3},
                 {36, 1, 38, 1}, {40, 1, 38, 3}, {36, 1, 42, 0xEE}, {36, 0, 36, 0xEE}};
    for (const Case& c : cases) {
        // The output starts as 0xEE, so cases expecting that value prove it was not written: with
        // bw 0, or when the primary does not lie next to the 40 MHz centre, such as 36 with centre
        // 42.
        UCHAR out = 0xEE;
        GetPrimaryChannelLocation(&w.ad, c.primary, c.bw, c.central, &out);
        EXPECT_EQ(out, c.want) << int(c.primary) << "/" << int(c.bw) << "/" << int(c.central);
    }
}

}  // namespace test_phy_cfg
