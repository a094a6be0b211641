// A port's PHY mode with its rate sets and channel, and the HT/VHT settings that follow from a settings
// record: corrections, byte-exact rate sets and MCS sets, bandwidth, the ad hoc limits, the registry word,
// the transmit word and the element bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/frame/user_cfg.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/phy_mode.h"
#include "tests/support/adapter_fixture.h"

namespace test_phy_mode {

using Bytes = std::vector<UCHAR>;

// Copying a raw byte array into a vector lets one EXPECT_EQ compare its length and every byte, and
// print both sides on a mismatch.
Bytes Of(const UCHAR* p, size_t n) { return Bytes(p, p + n); }

// Rates are in units of 500 kb/s, and the top bit marks a basic rate. So 0x82 is 1 Mb/s basic,
// 0x96 is 11 Mb/s basic, and 0x6C (108) is 54 Mb/s without the mark.
const Bytes kCckOfdmSup = {0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C};
// 6, 12, 24 and 48 Mb/s, the OFDM rates that the eight entries above leave out.
const Bytes kCckOfdmExt = {0x0C, 0x18, 0x30, 0x60};
// The desired set carries no basic-rate marks and lists the four CCK rates before the OFDM ones,
// so it is not in numeric order: 0x16 (11 Mb/s) precedes 0x0C (6 Mb/s).
const Bytes kCckOfdmDesire = {0x02, 0x04, 0x0B, 0x16, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
const Bytes kCckSup = {0x82, 0x84, 0x8B, 0x96};
// The desired array is compared over its whole size, so the zero padding up to 12 entries is part
// of the expected result.
const Bytes kCckDesire = {0x02, 0x04, 0x0B, 0x16, 0, 0, 0, 0, 0, 0, 0, 0};
// All eight OFDM rates fit in the supported set here, with 6, 12 and 24 Mb/s marked basic (0x8C,
// 0x98, 0xB0). That is why the rows using this set expect no extended rates.
const Bytes kOfdmSup = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
const Bytes kOfdmDesire = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C, 0, 0, 0, 0};

class PhyModeTest : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        // A 2.4 GHz channel list of 1 to 11 (the list build itself is not part of these tests).
        for (UCHAR ch = 1; ch <= 11; ++ch) pAd->HwCfg.ChannelList[ch - 1].Channel = ch;
        pAd->HwCfg.ChannelListNum = 11;
        // Channel 6 is in the list above, so a mode change leaves it alone unless a test picks
        // another channel.
        pPort->Channel = 6;
        pAd->HwCfg.StreamCfg = 0x22;  // two transmit and two receive paths
        // A call that asks for this same mode without force does nothing, so tests that start from
        // here pass TRUE or overwrite the mode first.
        pPort->CommonCfg.PhyMode = PHY_11BG_MIXED;
    }
    // The HT settings ran: they always write the extended HT capabilities and MCS 32.
    bool HtSettingsApplied() const {
        // Both values have to be present. The result means something only if the caller cleared
        // CommonCfg or these fields beforehand, since values left by an earlier run would pass as
        // well.
        return pPort->CommonCfg.HtCapability.ExtHtCapInfo != 0 && pPort->CommonCfg.DesiredHtPhy.MCSSet[4] == 1;
    }
    // Fields not set here, such as STBC and HtMode, stay zero. A test that needs them, or a
    // secondary channel below, changes the returned copy.
    HT_PHYMODE_RECORD Record(ULONG mode, UCHAR mcs, UCHAR bw, UCHAR sgi) const {
        HT_PHYMODE_RECORD r = {};
        r.PhyMode = mode;
        r.MCS = mcs;
        r.BW = bw;
        r.SHORTGI = sgi;
        r.ExtOffset = EXTCHA_ABOVE;
        return r;
    }
};

// One row holds the inputs that can change a requested mode, followed by the mode and rate sets
// expected once the corrections are done.
struct CorrectionCase {
    const char* name;
    // Wider than the stored mode on purpose: a request of 0x105 has to be handled as 0x05.
    ULONG requested;
    BOOLEAN vhtChip;
    BOOLEAN exclude;
    // A weak cipher costs the port its HT mode only when this is set and the port either excludes
    // unencrypted frames or is the SoftAP. The TKIP and WEP rows switch these conditions one at a
    // time.
    UCHAR prohibit;
    ULONG cipher;
    ULONG subtype;
    // The mode after correction. It is checked in CommonCfg.PhyMode and again in the place where
    // the port type keeps its configured mode.
    UCHAR stored;
    const Bytes* sup;
    const Bytes* ext;  // nullptr: none
    const Bytes* desire;
    bool htApplied;
};

TEST_F(PhyModeTest, CorrectionsAndRateSets) {
    // The first rows replace VHT modes on a chip without VHT and requests that are no plain mode
    // value. The cipher rows then step down to the matching legacy mode, for example 11BGN to 11BG
    // and 11AN to 11A. The last rows cover the CCK-only and OFDM-only rate sets.
    const CorrectionCase cases[] = {
        {"VHT on a non-VHT chip", PHY_11VHT, FALSE, FALSE, 0, 0, 0, PHY_11ABGN_MIXED, &kCckOfdmSup, &kCckOfdmExt,
         &kCckOfdmDesire, true},
        {"VHT 5G on a non-VHT chip", PHY_11VHT5G_ONLY, FALSE, FALSE, 0, 0, 0, PHY_11ABGN_MIXED, &kCckOfdmSup,
         &kCckOfdmExt, &kCckOfdmDesire, true},
        {"VHT on a VHT chip", PHY_11VHT, TRUE, FALSE, 0, 0, 0, PHY_11VHT, &kCckOfdmSup, &kCckOfdmExt, &kCckOfdmDesire,
         true},
        {"200", 200, FALSE, FALSE, 0, 0, 0, PHY_11BGN_MIXED, &kCckOfdmSup, &kCckOfdmExt, &kCckOfdmDesire, true},
        {"only the low byte", 0x105, FALSE, FALSE, 0, 0, 0, PHY_11ABGN_MIXED, &kCckOfdmSup, &kCckOfdmExt,
         &kCckOfdmDesire, true},
        {"TKIP, prohibited, exclude unencrypted", PHY_11BGN_MIXED, FALSE, TRUE, 1, DOT11_CIPHER_ALGO_TKIP, 0,
         PHY_11BG_MIXED, &kCckOfdmSup, &kCckOfdmExt, &kCckOfdmDesire, false},
        {"WEP-104 on the SoftAP", PHY_11AN_MIXED, FALSE, FALSE, 1, DOT11_CIPHER_ALGO_WEP104, PORTSUBTYPE_DRIVER_AP,
         PHY_11A, &kOfdmSup, nullptr, &kOfdmDesire, false},
        {"WEP-40, 11N", PHY_11N, FALSE, TRUE, 1, DOT11_CIPHER_ALGO_WEP40, 0, PHY_11G, &kCckOfdmSup, &kCckOfdmExt,
         &kCckOfdmDesire, false},
        {"WEP, ABGN", PHY_11ABGN_MIXED, FALSE, TRUE, 1, DOT11_CIPHER_ALGO_WEP, 0, PHY_11ABG_MIXED, &kCckOfdmSup,
         &kCckOfdmExt, &kCckOfdmDesire, false},
        {"TKIP without exclude-unencrypted", PHY_11BGN_MIXED, FALSE, FALSE, 1, DOT11_CIPHER_ALGO_TKIP, 0,
         PHY_11BGN_MIXED, &kCckOfdmSup, &kCckOfdmExt, &kCckOfdmDesire, true},
        {"TKIP allowed on HT", PHY_11BGN_MIXED, FALSE, TRUE, 0, DOT11_CIPHER_ALGO_TKIP, 0, PHY_11BGN_MIXED,
         &kCckOfdmSup, &kCckOfdmExt, &kCckOfdmDesire, true},
        {"CCMP", PHY_11BGN_MIXED, FALSE, TRUE, 1, DOT11_CIPHER_ALGO_CCMP, 0, PHY_11BGN_MIXED, &kCckOfdmSup,
         &kCckOfdmExt, &kCckOfdmDesire, true},
        {"11B", PHY_11B, FALSE, FALSE, 0, 0, 0, PHY_11B, &kCckSup, nullptr, &kCckDesire, false},
        {"11A", PHY_11A, FALSE, FALSE, 0, 0, 0, PHY_11A, &kOfdmSup, nullptr, &kOfdmDesire, false},
        {"11AGN", PHY_11AGN_MIXED, FALSE, FALSE, 0, 0, 0, PHY_11AGN_MIXED, &kOfdmSup, nullptr, &kOfdmDesire, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty configuration, so HT settings or a stored initial mode
        // from the previous row cannot satisfy the checks.
        pPort->CommonCfg = {};
        pPort->CommonCfg.PhyMode = 0xEE;  // differs from every result: the new mode is applied
        // Non-zero filler shows whether the unused tail of the supported rates is really cleared.
        std::memset(pPort->CommonCfg.SupRate, 0xAA, sizeof(pPort->CommonCfg.SupRate));
        pAd->chipCap.bVhtSupport = c.vhtChip;
        pPort->ExcludeUnencrypted = c.exclude;
        pPort->ProhibitTKIPonHT = c.prohibit;
        pPort->PortCfg.WepStatus = c.cipher;
        pPort->PortSubtype = c.subtype;

        MlmeInfoSetPhyMode(pAd, pPort, c.requested, FALSE);

        const COMMON_CFG& cc = pPort->CommonCfg;
        EXPECT_EQ(cc.PhyMode, c.stored);
        // An ASSERT ends the whole test at the first wrong length, so the rows after it do not
        // run.
        ASSERT_EQ(cc.SupRateLen, c.sup->size());
        // The expected rates are padded with zeros to the full array size. For 11B that means four
        // rates followed by zeros, and a leftover 0xAA fails.
        EXPECT_EQ(Of(cc.SupRate, sizeof(cc.SupRate)), [&] {
            Bytes b = *c.sup;
            b.resize(MAX_LEN_OF_SUPPORTED_RATES, 0);
            return b;
        }());
        // Only ExtRateLen bytes are compared. A row without extended rates therefore demands a
        // length of zero and says nothing about the bytes in the array.
        EXPECT_EQ(Of(cc.ExtRate, cc.ExtRateLen), c.ext ? *c.ext : Bytes{});
        EXPECT_EQ(Of(cc.DesireRate, sizeof(cc.DesireRate)), *c.desire);
        EXPECT_EQ(HtSettingsApplied(), c.htApplied);
        EXPECT_EQ(cc.DesiredHtPhy.bHtEnable != 0, c.htApplied);
        // The SoftAP keeps its mode in its own configuration. InitPhyMode must then still hold the
        // zero from the reset at the top of the loop.
        if (c.subtype == PORTSUBTYPE_DRIVER_AP) {
            EXPECT_EQ(pPort->SoftAP.ApCfg.PhyMode, c.stored);
            EXPECT_EQ(cc.InitPhyMode, 0);
        } else {
            EXPECT_EQ(cc.InitPhyMode, c.stored);
        }
    }
}

TEST_F(PhyModeTest, LegacyModesSetTheTransmitModeAndTheAdhocRateMode) {
    struct {
        ULONG mode;
        // The value 9 is a marker in this table and is never compared with the transmit word
        // itself; it is turned into the starting mode below.
        ULONG txMode;  // 9: unchanged
        ULONG adhoc;
    } cases[] = {{PHY_11BG_MIXED, 9, 1},  {PHY_11B, MODE_CCK, 0}, {PHY_11A, MODE_OFDM, 3},
                 {PHY_11ABG_MIXED, 9, 4}, {PHY_11G, 9, 2},        {PHY_11AN_MIXED, MODE_OFDM, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        pPort->CommonCfg.TxPhyCfg = 0;
        // Starting from HT mixed mode makes an untouched mode field distinguishable from one set
        // to CCK or OFDM.
        WRITE_PHY_CFG_MODE(pAd, &pPort->CommonCfg.TxPhyCfg, MODE_HTMIX);
        pPort->CommonCfg.RegTransmitSetting = 3u << 18;  // HtMode OFDM: the HT settings write OFDM too
        // Force is needed: the first row asks for the 11BG mixed mode that SetUp already stored,
        // and without force that call would return with nothing changed.
        MlmeInfoSetPhyMode(pAd, pPort, c.mode, TRUE);
        const ULONG want = c.txMode == 9 ? MODE_HTMIX : c.txMode;
        EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &pPort->CommonCfg.TxPhyCfg), want);
        EXPECT_EQ(pAd->StaCfg.AdhocMode, c.adhoc);
    }
}

// After a first full run, three results are overwritten with values that a second run would
// replace. They survive the unforced call, and the forced call rebuilds them.
TEST_F(PhyModeTest, SameModeWithoutForceChangesNothing) {
    MlmeInfoSetPhyMode(pAd, pPort, PHY_11BGN_MIXED, TRUE);
    std::memset(pPort->CommonCfg.SupRate, 0x11, sizeof(pPort->CommonCfg.SupRate));
    pPort->CommonCfg.DesiredHtPhy.MCSSet[4] = 0;
    // Channel 99 is not in the list, so a channel check would move it. Its survival shows that the
    // unforced call skips the channel step as well.
    pPort->Channel = 99;
    MlmeInfoSetPhyMode(pAd, pPort, PHY_11BGN_MIXED, FALSE);
    EXPECT_EQ(pPort->CommonCfg.SupRate[0], 0x11);
    EXPECT_EQ(pPort->CommonCfg.DesiredHtPhy.MCSSet[4], 0);
    EXPECT_EQ(pPort->Channel, 99);
    MlmeInfoSetPhyMode(pAd, pPort, PHY_11BGN_MIXED, TRUE);
    EXPECT_EQ(Of(pPort->CommonCfg.SupRate, 8), kCckOfdmSup);
    EXPECT_EQ(pPort->CommonCfg.DesiredHtPhy.MCSSet[4], 1);
}

TEST_F(PhyModeTest, ChannelOutsideTheListBecomesItsFirstChannel) {
    // Index 5 belongs to channel 6, while channel 11 sits at index 10. The mismatch is deliberate:
    // it shows that a channel found in the list leaves the index as it was.
    pPort->CurrentChannelIndex = 5;
    pPort->Channel = 11;  // in the list
    MlmeInfoSetPhyMode(pAd, pPort, PHY_11G, TRUE);
    EXPECT_EQ(pPort->Channel, 11);
    EXPECT_EQ(pPort->CurrentChannelIndex, 5);
    // Channel 36 is missing from the list of 1 to 11, so both the channel and the index fall back
    // to the first record.
    pPort->Channel = 36;
    MlmeInfoSetPhyMode(pAd, pPort, PHY_11BG_MIXED, TRUE);
    EXPECT_EQ(pPort->Channel, 1);
    EXPECT_EQ(pPort->CurrentChannelIndex, 0);
    // A count beyond the list's 59 records is read only up to the records.
    pAd->HwCfg.ChannelListNum = 200;
    // Also not in the list, so the search has to run to its end. With the count at 200 it must
    // stop at the last record and still fall back to channel 1.
    pPort->Channel = 165;
    MlmeInfoSetPhyMode(pAd, pPort, PHY_11G, TRUE);
    EXPECT_EQ(pPort->Channel, 1);
}

TEST_F(PhyModeTest, RegistryWordBecomesTheSettingsRecord) {
    // MCS 7, 40 MHz, short GI, STBC, greenfield, secondary channel below; bits 0-3 and 16-17 are kept.
    pPort->CommonCfg.RegTransmitSetting =
        0x9 | (7u << 4) | (1u << 11) | (1u << 14) | (1u << 15) | (2u << 16) | (1u << 18) | (3u << 21);
    const ULONG before = pPort->CommonCfg.RegTransmitSetting;
    MlmeInfoSetPhyMode(pAd, pPort, PHY_11BGN_MIXED, TRUE);
    const COMMON_CFG& cc = pPort->CommonCfg;
    // The word is unpacked into a record and written back from it. An unchanged value shows that
    // each field returns to its own bits and that the bits outside the record, 0x9 at the bottom
    // and 2 in bits 16-17, are not lost.
    EXPECT_EQ(cc.RegTransmitSetting, before);
    // A fixed MCS becomes a single bit in the set: MCS 7 is bit 7 of byte 0.
    EXPECT_EQ(cc.DesiredHtPhy.MCSSet[0], 0x80);
    EXPECT_EQ(cc.DesiredHtPhy.HtChannelWidth, 1);
    EXPECT_EQ(cc.DesiredHtPhy.ExtChanOffset, EXTCHA_BELOW);
    EXPECT_EQ(cc.DesiredHtPhy.ShortGIfor40, 1);
    EXPECT_EQ(cc.DesiredHtPhy.HtCapInfo & HT_CAP_INFO_TX_STBC, HT_CAP_INFO_TX_STBC);
    EXPECT_EQ(cc.DesiredHtPhy.HtCapInfo & HT_CAP_INFO_GF, HT_CAP_INFO_GF);
    EXPECT_EQ(pPort->BBPCurrentBW, BW_40);
    EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &cc.TxPhyCfg), MODE_HTGREENFIELD);
}

// A row gives the requested MCS and the path counts, then two sets: the one the port wants to use
// and the one it announces to peers.
struct McsCase {
    const char* name;
    ULONG mode;
    UCHAR mcs;
    // The high four bits count transmit paths and the low four count receive paths. 0x31 therefore
    // gives three bytes of desired MCS but only one announced byte.
    UCHAR streamWord;   // HwCfg.StreamCfg
    // Used only when the stream word gives no valid path count. In the row with 0x33 and 0x11 the
    // stream word wins.
    UCHAR antennaWord;  // HwCfg.AntCfgNic
    Bytes desired;      // DesiredHtPhy.MCSSet[0..4]
    Bytes announced;    // HtCapability.MCSSet[0..2]
};

TEST_F(PhyModeTest, McsSets) {
    // A fixed MCS n sets bit n % 8 of byte n / 8, so 15 gives 0x80 in byte 1 and 23 gives 0x80 in
    // byte 2. Byte 4 is 1 in every row because MCS 32 is always added. Values above 32, or an MCS
    // needing more paths than there are, select automatic: 0xFF for each transmit path.
    const McsCase cases[] = {
        {"MCS 7, two paths", PHY_11BGN_MIXED, 7, 0x22, 0x22, {0x80, 0, 0, 0, 1}, {0xFF, 0xFF, 0}},
        {"MCS 33, two paths", PHY_11BGN_MIXED, 33, 0x22, 0x22, {0xFF, 0xFF, 0, 0, 1}, {0xFF, 0xFF, 0}},
        {"MCS 32 only", PHY_11BGN_MIXED, 32, 0x22, 0x22, {0, 0, 0, 0, 1}, {0xFF, 0xFF, 0}},
        {"MCS 15, two paths", PHY_11BGN_MIXED, 15, 0x22, 0x22, {0, 0x80, 0, 0, 1}, {0xFF, 0xFF, 0}},
        {"MCS 8 needs two paths", PHY_11BGN_MIXED, 8, 0x11, 0x11, {0xFF, 0, 0, 0, 1}, {0xFF, 0, 0}},
        {"MCS 23, three paths", PHY_11BGN_MIXED, 23, 0x33, 0x11, {0, 0, 0x80, 0, 1}, {0xFF, 0xFF, 0xFF}},
        {"automatic, three transmit, one receive",
         PHY_11BGN_MIXED,
         40,
         0x31,
         0x11,
         {0xFF, 0xFF, 0xFF, 0, 1},
         {0xFF, 0, 0}},
        {"stream word out of range: antenna word",
         PHY_11BGN_MIXED,
         40,
         0x00,
         0x22,
         {0xFF, 0xFF, 0, 0, 1},
         {0xFF, 0xFF, 0}},
        {"neither word names paths: one", PHY_11BGN_MIXED, 40, 0x00, 0x00, {0xFF, 0, 0, 0, 1}, {0xFF, 0, 0}},
        {"VHT MCS 9", PHY_11VHT, 9, 0x22, 0x22, {0, 0x02, 0, 0, 1}, {0xFF, 0xFF, 0}},
        {"VHT byte with stream bits is automatic", PHY_11VHT, 0x19, 0x22, 0x22, {0xFF, 0xFF, 0, 0, 1}, {0xFF, 0xFF, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->CommonCfg.DesiredHtPhy = {};
        // Byte 4 is left at zero from the reset above, so the 1 expected there also has to be
        // written by the call.
        std::memset(pPort->CommonCfg.DesiredHtPhy.MCSSet, 0x5A, 4);  // stale bytes are replaced
        pAd->HwCfg.StreamCfg = c.streamWord;
        pAd->HwCfg.AntCfgNic.word = c.antennaWord;
        const HT_PHYMODE_RECORD r = Record(c.mode, c.mcs, 0, 0);
        MlmeInfoSetHtVht(pAd, pPort, &r);
        EXPECT_EQ(Of(pPort->CommonCfg.DesiredHtPhy.MCSSet, 5), c.desired);
        EXPECT_EQ(Of(pPort->CommonCfg.HtCapability.MCSSet, 3), c.announced);
    }
}

// Every row asks for 40 MHz, short GI and greenfield, so any difference in the result comes from
// the network type and the two adapter limits. The infrastructure row shows that those limits do
// not apply outside an IBSS.
TEST_F(PhyModeTest, IbssLimitsBandwidthAndGuardInterval) {
    struct {
        const char* name;
        ULONG bssType;
        UCHAR n40Allowed;
        UCHAR linkSpeedStatus;
        UCHAR width;
        UCHAR sgi;
    } cases[] = {
        {"IBSS, 40 MHz not allowed", BSS_TYPE_INDEPENDENT, 0, 0, 0, 0},
        {"IBSS, fixed link speed", BSS_TYPE_INDEPENDENT, 1, 1, 0, 0},
        {"IBSS, 40 MHz allowed", BSS_TYPE_INDEPENDENT, 1, 0, 1, 1},
        {"infrastructure", 1, 0, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->StaCfg.BssType = c.bssType;
        pAd->AdhocN40MHzAllowed = c.n40Allowed;
        pAd->LinkSpeedStatus = c.linkSpeedStatus;
        // The marker 9 is no expected bandwidth, so the check below passes only if the call really
        // writes the baseband value, including for 20 MHz.
        pPort->BBPCurrentBW = 9;
        pPort->CommonCfg.RegTransmitSetting = 0;
        HT_PHYMODE_RECORD r = Record(PHY_11BGN_MIXED, 7, BW_40, 1);
        r.HtMode = HTMODE_GF;
        MlmeInfoSetHtVht(pAd, pPort, &r);
        const COMMON_CFG& cc = pPort->CommonCfg;
        EXPECT_EQ(cc.DesiredHtPhy.HtChannelWidth, c.width);
        EXPECT_EQ(cc.DesiredHtPhy.ShortGIfor20, c.sgi);
        EXPECT_EQ(cc.DesiredHtPhy.ShortGIfor40, c.sgi);
        EXPECT_EQ(cc.HtCapability.HtCapInfo & HT_CAP_INFO_SHORT_GI_40, c.sgi ? HT_CAP_INFO_SHORT_GI_40 : 0);
        EXPECT_EQ(pPort->BBPCurrentBW, c.width ? BW_40 : BW_20);
        EXPECT_EQ(READ_PHY_CFG_BW(pAd, &cc.TxPhyCfg), c.width);
        EXPECT_EQ(READ_PHY_CFG_SHORT_GI(pAd, &cc.TxPhyCfg), c.sgi);
        // The registry word keeps the 40 MHz asked for.
        EXPECT_EQ((cc.RegTransmitSetting >> 11) & 7, 1u);
        // Unlike the bandwidth field, the short GI bit follows the limited value. In the first two
        // rows the word therefore holds 40 MHz together with a cleared short GI bit, though the
        // record asked for both.
        EXPECT_EQ((cc.RegTransmitSetting >> 14) & 1, c.sgi);
        // No greenfield in an IBSS.
        const bool gf = c.bssType != BSS_TYPE_INDEPENDENT;
        EXPECT_EQ((cc.DesiredHtPhy.HtCapInfo & HT_CAP_INFO_GF) != 0, gf);
        EXPECT_EQ((cc.HtCapability.HtCapInfo & HT_CAP_INFO_GF) != 0, gf);
    }
}

// The 20 MHz limit needs both the flag and the access point operating mode. The second call keeps
// the flag and the record, changes only the operating mode, and gets 40 MHz back.
TEST_F(PhyModeTest, FixedTwentyMegahertzOfAnAccessPoint) {
    pPort->CommonCfg.FixAPBW20 = 1;
    pAd->OpMode = OPMODE_AP;
    const HT_PHYMODE_RECORD r = Record(PHY_11BGN_MIXED, 7, BW_40, 0);
    MlmeInfoSetHtVht(pAd, pPort, &r);
    EXPECT_EQ(pPort->CommonCfg.DesiredHtPhy.HtChannelWidth, 0);
    // Here the limit reaches the registry word too, whereas the IBSS limit leaves the requested 40
    // MHz in it.
    EXPECT_EQ((pPort->CommonCfg.RegTransmitSetting >> 11) & 7, 0u);
    pAd->OpMode = OPMODE_STA;
    MlmeInfoSetHtVht(pAd, pPort, &r);
    EXPECT_EQ(pPort->CommonCfg.DesiredHtPhy.HtChannelWidth, 1);
}

// For VHT the centre is derived from the primary channel. At 40 MHz it is two channels above or
// below: 44 gives 46, and 6 gives 8 or 4. Channel 14 below is the exception and gives 13. At 80
// MHz channels 36 to 48 share centre 42, whichever side the secondary channel is on.
TEST_F(PhyModeTest, BandwidthAndCentralChannel) {
    struct {
        const char* name;
        ULONG mode;
        UCHAR channel;
        UCHAR bw;
        UCHAR extOffset;
        // A 9 here is the marker written before the call and means that the baseband bandwidth
        // must not be touched.
        UCHAR bbpBw;
        UCHAR central;
        UCHAR width;
        UCHAR extChan;
        // The value is 1 for the 40 MHz VHT rows as well as the 80 MHz ones, so it does not tell
        // the two widths apart.
        UCHAR vhtBw;
    } cases[] = {
        {"VHT 80 MHz on 36", PHY_11VHT, 36, BW_80, EXTCHA_ABOVE, BW_80, 42, 1, EXTCHA_ABOVE, 1},
        {"VHT 80 MHz on 48, below", PHY_11VHT, 48, BW_80, EXTCHA_BELOW, BW_80, 42, 1, EXTCHA_BELOW, 1},
        {"VHT 40 MHz on 44", PHY_11VHT, 44, BW_40, EXTCHA_ABOVE, BW_40, 46, 1, EXTCHA_ABOVE, 1},
        {"VHT 40 MHz on 6, below", PHY_11VHT, 6, BW_40, EXTCHA_BELOW, BW_40, 4, 1, EXTCHA_BELOW, 1},
        {"VHT 40 MHz on 14, below", PHY_11VHT, 14, BW_40, EXTCHA_BELOW, BW_40, 13, 1, EXTCHA_BELOW, 1},
        {"VHT 40 MHz on 6, above", PHY_11VHT, 6, BW_40, EXTCHA_ABOVE, BW_40, 8, 1, EXTCHA_ABOVE, 1},
        {"HT 40 MHz leaves the centre", PHY_11BGN_MIXED, 6, BW_40, EXTCHA_ABOVE, BW_40, 77, 1, EXTCHA_ABOVE, 0},
        {"20 MHz, not associated", PHY_11VHT, 36, BW_20, EXTCHA_ABOVE, 9, 36, 0, EXTCHA_NONE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->Channel = c.channel;
        // 77 is a marker: the HT 40 MHz row must leave it, while the 20 MHz row must replace it
        // with the primary channel.
        pPort->CentralChannel = 77;
        pPort->BBPCurrentBW = 9;
        pPort->CommonCfg.DesiredVhtPhy = {};
        HT_PHYMODE_RECORD r = Record(c.mode, 7, c.bw, 0);
        r.ExtOffset = c.extOffset;
        MlmeInfoSetHtVht(pAd, pPort, &r);
        const COMMON_CFG& cc = pPort->CommonCfg;
        EXPECT_EQ(pPort->BBPCurrentBW, c.bbpBw);
        EXPECT_EQ(pPort->CentralChannel, c.central);
        EXPECT_EQ(cc.DesiredHtPhy.HtChannelWidth, c.width);
        EXPECT_EQ(cc.DesiredHtPhy.RecomWidth, c.width);
        EXPECT_EQ(cc.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH, c.width ? HT_CAP_INFO_CHANNEL_WIDTH : 0);
        // At 20 MHz the secondary channel is dropped even though the record asks for one above.
        EXPECT_EQ(cc.DesiredHtPhy.ExtChanOffset, c.extChan);
        EXPECT_EQ(cc.DesiredVhtPhy.VhtBandwidth, c.vhtBw);
        // The announced control channel is the primary channel, not the centre: 36 for the 80 MHz
        // row whose centre is 42.
        EXPECT_EQ(cc.AddHtInfo.ControlChan, c.channel);
    }
}

// The same 20 MHz record is applied twice with only the network type changed. The IBSS port writes
// the baseband bandwidth, while the infrastructure station does not.
TEST_F(PhyModeTest, TwentyMegahertzOfAnIbssOrSoftApSetsTheBaseband) {
    pAd->StaCfg.BssType = BSS_TYPE_INDEPENDENT;
    pPort->BBPCurrentBW = BW_40;
    // The port counts as associated, which is what protects the centre. Without this flag a 20 MHz
    // setting would move it from 8 to the primary channel 6.
    pPort->OpStatusFlags = fOP_STATUS_INFRA_ON;
    pPort->Channel = 6;
    pPort->CentralChannel = 8;
    const HT_PHYMODE_RECORD r = Record(PHY_11BGN_MIXED, 7, BW_20, 0);
    MlmeInfoSetHtVht(pAd, pPort, &r);
    EXPECT_EQ(pPort->BBPCurrentBW, BW_20);
    EXPECT_EQ(pPort->CentralChannel, 8);  // an associated port keeps its centre
    pAd->StaCfg.BssType = 1;
    // Restored because the first call lowered it; otherwise an untouched value could not be told
    // from a written one.
    pPort->BBPCurrentBW = BW_40;
    MlmeInfoSetHtVht(pAd, pPort, &r);
    EXPECT_EQ(pPort->BBPCurrentBW, BW_40);  // a plain station keeps the link's bandwidth
}

// Transmit STBC is announced only when it is requested and there is more than one transmit path.
// Receive STBC follows the request, 1 or 0, unless the lock is set, in which case the value
// already in the field stays.
TEST_F(PhyModeTest, StbcFollowsPathsAndTheTestBedLock) {
    struct {
        const char* name;
        UCHAR streams;
        UCHAR lock;
        UCHAR stbc;
        USHORT txStbc;
        USHORT rxStbc;  // value of bits 8-9
    } cases[] = {
        {"two paths", 0x22, 0, 1, HT_CAP_INFO_TX_STBC, 1},
        {"one path", 0x11, 0, 1, 0, 1},
        {"locked receive", 0x22, 1, 1, HT_CAP_INFO_TX_STBC, 2},
        {"off", 0x22, 0, 0, 0, 0},
        {"off, locked receive", 0x22, 1, 0, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->HwCfg.StreamCfg = c.streams;
        pAd->SigmaStbcRxSet = c.lock;
        // A seed of 2 differs from both values the call writes by itself, so a kept field and a
        // written one cannot be confused.
        pPort->CommonCfg.DesiredHtPhy.HtCapInfo = 2u << 8;  // what the test bed set
        HT_PHYMODE_RECORD r = Record(PHY_11BGN_MIXED, 7, BW_20, 0);
        r.STBC = c.stbc;
        MlmeInfoSetHtVht(pAd, pPort, &r);
        const USHORT info = pPort->CommonCfg.DesiredHtPhy.HtCapInfo;
        EXPECT_EQ(info & HT_CAP_INFO_TX_STBC, c.txStbc);
        EXPECT_EQ((info & HT_CAP_INFO_RX_STBC_MASK) >> 8, c.rxStbc);
        // The transmit word follows the request alone. In the one-path row its STBC bit is 1
        // although the capability bit is 0.
        EXPECT_EQ(READ_PHY_CFG_STBC(pAd, &pPort->CommonCfg.TxPhyCfg), c.stbc);
    }
}

TEST_F(PhyModeTest, CapabilityBodyAndExtendedCapabilities) {
    // Block-ack word: A-MSDU 7935 (bit 23), SM power save 3 (bits 24-25), density 5 (bits 19-21), 20/40
    // coexistence (bit 27); reverse direction on; the port already has VHT on.
    pPort->CommonCfg.BACapability = (1u << 23) | (3u << 24) | (5u << 19) | (1u << 27) | 64;
    pAd->RDG = 1;
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = TRUE;
    // Starting from all ones shows that the element is rebuilt from nothing, not merely extended
    // with new bits.
    std::memset(pPort->CommonCfg.ExtCapIe, 0xFF, sizeof(pPort->CommonCfg.ExtCapIe));
    pPort->CommonCfg.BSSCoexist2040 = 0x7;
    HT_PHYMODE_RECORD r = Record(PHY_11BGN_MIXED, 7, BW_40, 1);
    r.STBC = 1;
    MlmeInfoSetHtVht(pAd, pPort, &r);
    const COMMON_CFG& cc = pPort->CommonCfg;
    // Capability information: width, SM power save 3, short GI 20 and 40, TX STBC, RX STBC 1, A-MSDU.
    EXPECT_EQ(USHORT{cc.HtCapability.HtCapInfo}, 0x0002 | 0x000C | 0x0020 | 0x0040 | 0x0080 | 0x0100 | 0x0800);
    // The low two bits hold the length exponent and the next three the density, so density 5 and
    // exponent 2 give 0x16.
    EXPECT_EQ(cc.HtCapability.AmpduParm, (5 << 2) | 2);
    EXPECT_EQ(cc.DesiredHtPhy.AmpduParm & 0x1F, (5 << 2) | 2);
    // The 0x0800 bit is the reverse direction one and disappears in the second run, where RDG is
    // off. The other two bits are written in both runs.
    EXPECT_EQ(USHORT{cc.HtCapability.ExtHtCapInfo}, 0x0400 | 0x0800 | 0x0200);
    // Byte 0 bit 0 announces 20/40 coexistence management, and byte 7 bit 6 (bit 62) operating
    // mode notification, which goes with VHT.
    EXPECT_EQ(Of(cc.ExtCapIe, 8), (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0x40}));
    EXPECT_EQ(cc.BSSCoexist2040, 0u);

    // With all three inputs off, the same record must clear the optional bits set by the first
    // run.
    pPort->CommonCfg.BACapability = 0;
    pAd->RDG = 0;
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = FALSE;
    MlmeInfoSetHtVht(pAd, pPort, &r);
    EXPECT_EQ(USHORT{pPort->CommonCfg.HtCapability.ExtHtCapInfo}, 0x0400 | 0x0200);
    EXPECT_EQ(Of(pPort->CommonCfg.ExtCapIe, 8), Bytes(8, 0));
}

TEST_F(PhyModeTest, TransmitWordAndTheAccessPointEntry) {
    // The table has to be initialised before the entry can be looked up by its role.
    MlmeSyncInitMacTab(pPort);
    MAC_TAB_ENTRY* pAp = MacTabFindEntryByRole(pPort, 1);
    ASSERT_NE(pAp, nullptr);
    // Zero makes the copy of the transmit word visible when the two words are compared below.
    pAp->TxPhyCfg = 0;
    HT_PHYMODE_RECORD r = Record(PHY_11BGN_MIXED, 15, BW_40, 1);
    r.STBC = 1;
    r.HtMode = HTMODE_MM;
    MlmeInfoSetHtVht(pAd, pPort, &r);
    // This points into the port's configuration, so the reads after each later call see the newly
    // written word.
    const ULONG* pCfg = &pPort->CommonCfg.TxPhyCfg;
    EXPECT_EQ(READ_PHY_CFG_MCS(pAd, pCfg), 15u);
    EXPECT_EQ(READ_PHY_CFG_BW(pAd, pCfg), 1u);
    EXPECT_EQ(READ_PHY_CFG_SHORT_GI(pAd, pCfg), 1u);
    EXPECT_EQ(READ_PHY_CFG_STBC(pAd, pCfg), 1u);
    EXPECT_EQ(READ_PHY_CFG_MODE(pAd, pCfg), MODE_HTMIX);
    EXPECT_EQ(pAp->TxPhyCfg, *pCfg);

    // A SoftAP port has no peer access point to follow it.
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    pAp->TxPhyCfg = 0;
    MlmeInfoSetHtVht(pAd, pPort, &r);
    EXPECT_EQ(pAp->TxPhyCfg, 0u);
    pPort->PortSubtype = PORTSUBTYPE_STA;

    // In generation 2 the stream field carries streams minus one: from the MCS for HT, from bits 7-4 of
    // the MCS byte for VHT.
    pAd->chipCap.ChipGeneration = 2;
    MlmeInfoSetHtVht(pAd, pPort, &r);
    // MCS 15 is in the second group of eight, meaning two streams, so the field holds 1.
    EXPECT_EQ(READ_PHY_CFG_NSS(pAd, pCfg), 1u);
    r = Record(PHY_11VHT, 0x38, BW_80, 0);  // three streams, MCS 8
    r.HtMode = HTMODE_VHT;
    MlmeInfoSetHtVht(pAd, pPort, &r);
    EXPECT_EQ(READ_PHY_CFG_MCS(pAd, pCfg), 8u);
    EXPECT_EQ(READ_PHY_CFG_NSS(pAd, pCfg), 2u);
    EXPECT_EQ(READ_PHY_CFG_MODE(pAd, pCfg), MODE_VHT);
    // The bandwidth field counts up with the width: 1 was 40 MHz above, and 2 is 80 MHz.
    EXPECT_EQ(READ_PHY_CFG_BW(pAd, pCfg), 2u);
}

// The set is filled in only while it is not marked valid, so the parameters of a running SoftAP
// survive a later settings change.
TEST_F(PhyModeTest, SoftApGetsWmmAndTheDefaultEdcaSet) {
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    const HT_PHYMODE_RECORD r = Record(PHY_11BGN_MIXED, 7, BW_20, 0);
    MlmeInfoSetHtVht(pAd, pPort, &r);
    const EDCA_PARM& e = pPort->EdcaParm;
    EXPECT_TRUE(pPort->CommonCfg.bWmmCapable);
    EXPECT_TRUE(e.bValid);
    // The order is best effort, background, video, voice.
    EXPECT_EQ(Of(e.Aifsn, 4), (Bytes{3, 7, 1, 1}));
    // Contention windows are stored as exponents: 4 stands for 2^4 - 1 = 15 slots, and the 10 in
    // the next set for 1023.
    EXPECT_EQ(Of(e.Cwmin, 4), (Bytes{4, 4, 3, 2}));
    EXPECT_EQ(Of(e.Cwmax, 4), (Bytes{6, 10, 4, 3}));
    EXPECT_EQ(e.Txop[0], 0);
    EXPECT_EQ(e.Txop[1], 0);
    // Transmit opportunities are in units of 32 microseconds, so 94 is about 3.0 ms and the 47 for
    // voice about 1.5 ms.
    EXPECT_EQ(e.Txop[2], 94);
    EXPECT_EQ(e.Txop[3], 47);
    // A valid set stays.
    pPort->EdcaParm.Aifsn[0] = 9;
    // The 9 differs from the default of 3, so a second fill would show.
    MlmeInfoSetHtVht(pAd, pPort, &r);
    EXPECT_EQ(pPort->EdcaParm.Aifsn[0], 9);
}

// Calls the element builder directly with a hand-made settings block, so the exact bytes do not
// depend on the corrections and limits of the other tests.
TEST_F(PhyModeTest, IbssElementBodies) {
    DESIRED_HT_PHY d = {};
    d.HtChannelWidth = 1;
    d.HtCapInfo = 0x000C | HT_CAP_INFO_GF | HT_CAP_INFO_TX_STBC | (1u << 8) | HT_CAP_INFO_AMSDU_SIZE;
    d.ShortGIfor20 = 1;
    d.ShortGIfor40 = 0;
    d.AmpduParm = (6 << 2) | 3;
    d.ExtChanOffset = EXTCHA_BELOW;
    d.RecomWidth = 1;
    d.OperaionMode = 2;
    d.NonGfPresent = 1;
    const UCHAR mcs[5] = {0xFF, 0xFF, 0x00, 0x00, 0x01};
    std::memcpy(d.MCSSet, mcs, sizeof(mcs));
    HT_CAPABILITY_IE cap;
    ADD_HT_INFO_IE op;
    // The filler shows that the builder writes both bodies in full; a skipped byte would stay
    // 0xEE.
    std::memset(&cap, 0xEE, sizeof(cap));
    std::memset(&op, 0xEE, sizeof(op));
    MlmeInfoUpdateHtIe(&d, &cap, &op);
    Bytes capBytes = Of(reinterpret_cast<const UCHAR*>(&cap), sizeof(cap));
    Bytes wantCap(26, 0);
    // Short GI for 40 MHz (0x40) is absent because its input is 0, which makes the byte 0xBE. From
    // byte 3 on everything is expected to be zero, including the MCS set.
    wantCap[0] = 0x02 | 0x0C | 0x10 | 0x20 | 0x80;  // width, SM power save, greenfield, short GI 20, TX STBC
    wantCap[1] = 0x01;                              // RX STBC 1 (the A-MSDU bit is not carried)
    wantCap[2] = (6 << 2) | 3;
    EXPECT_EQ(capBytes, wantCap);
    Bytes opBytes = Of(reinterpret_cast<const UCHAR*>(&op), sizeof(op));
    Bytes wantOp(22, 0);
    wantOp[1] = 0x03 | 0x04;  // secondary below, 40 MHz recommended
    wantOp[2] = 0x02 | 0x04;  // operating mode 2, non-greenfield present
    // The MCS set of this body starts at byte 6. Its fifth byte, at offset 10, is expected to be
    // zero although the input holds 1 there. Byte 0, the control channel, is zero too.
    wantOp[6] = 0xFF;
    wantOp[7] = 0xFF;
    EXPECT_EQ(opBytes, wantOp);
}

TEST_F(PhyModeTest, PeerSupportedRates) {
    MAC_TAB_ENTRY entry = {};
    // All flags start set, so each zero expected below proves that the call clears the table
    // before filling it.
    std::memset(&entry.SupportRateTable, 0xFF, sizeof(entry.SupportRateTable));
    // The port's own set limits the result: an HT MCS counts only if both this set and the peer's
    // contain it. That leaves 0 and 7, the two the peer offers in byte 0.
    pPort->CommonCfg.DesiredHtPhy.MCSSet[0] = 0xFF;
    pPort->CommonCfg.DesiredHtPhy.MCSSet[1] = 0xFF;
    HT_CAPABILITY_IE peer = {};
    peer.MCSSet[0] = 0x81;  // MCS 0 and 7
    peer.MCSSet[2] = 0xFF;  // MCS 16-23: not allowed here
    const UCHAR fourteen[14] = {0x02, 0x04, 0x0B, 0x16, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C, 0x01, 0x03};
    const UCHAR ext[4] = {0x0C, 0x18, 0x30, 0x60};

    // 14 supported rates stand for the eight defaults: 1, 2, 5.5, 11, 9, 18, 36, 54 Mb/s; the extended rates
    // fill up to 12 (6, 12, 24, 48 Mb/s).
    MlmeInfoSetSupportMCS(pAd, pPort, 0, &entry, fourteen, 14, ext, 4, &peer, TRUE);
    // A reference into the entry, so the checks after the later calls read the refilled table.
    const SUPPORT_RATE_TABLE& t = entry.SupportRateTable;
    EXPECT_EQ(Of(t.SupportCCKMCS, 4), (Bytes{1, 1, 1, 1}));
    // The eight default rates bring in 9, 18, 36 and 54 Mb/s and the extended ones 6, 12, 24 and
    // 48, so all eight flags are set only if both lists are used.
    EXPECT_EQ(Of(t.SupportOFDMMCS, 8), (Bytes{1, 1, 1, 1, 1, 1, 1, 1}));
    Bytes ht(24, 0);
    ht[0] = ht[7] = 1;
    EXPECT_EQ(Of(t.SupportHTMCS, 24), ht);
    EXPECT_EQ(Of(t.SupportVHTMCS, 20), Bytes(20, 0));
    EXPECT_EQ(t.SupportRateMode, SUPPORT_CCK_MODE | SUPPORT_OFDM_MODE | SUPPORT_HT_MODE);

    // Twelve supported rates leave no room for the extended ones; an AP port takes no HT MCS.
    const UCHAR cck[12] = {0x82, 0x84, 0x8B, 0x96, 0x82, 0x84, 0x8B, 0x96, 0x82, 0x84, 0x8B, 0x96};
    MlmeInfoSetSupportMCS(pAd, pPort, 1, &entry, cck, 12, ext, 4, &peer, TRUE);
    // The OFDM flags of the first call must be gone: the extended rates found no room, and nothing
    // else supplies them.
    EXPECT_EQ(Of(t.SupportOFDMMCS, 8), Bytes(8, 0));
    EXPECT_EQ(Of(t.SupportHTMCS, 24), Bytes(24, 0));
    EXPECT_EQ(t.SupportRateMode, SUPPORT_CCK_MODE);

    // No supported rates: the extended rates alone (up to 12); a non-HT peer takes no HT MCS.
    MlmeInfoSetSupportMCS(pAd, pPort, 0, &entry, nullptr, 0, ext, 4, &peer, FALSE);
    // The flags run from 6 to 54 Mb/s in order, so 6, 12, 24 and 48 Mb/s land on the even
    // positions.
    EXPECT_EQ(Of(t.SupportOFDMMCS, 8), (Bytes{1, 0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(t.SupportRateMode, SUPPORT_OFDM_MODE);
}

}  // namespace test_phy_mode
