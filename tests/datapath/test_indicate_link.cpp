// Link speed (each reporting mode), link state, link quality, the PHY state and the scan confirmation as
// the operating system receives them; the VHT part of the rate table against the rates of the IEEE 802.11
// VHT definitions (data subcarriers, modulation, coding rate, symbol time) computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/frame/nic_cfg.h"
#include "driver/linkext/vht.h"
#include "driver/sta/link_metrics.h"
#include "platform/ndis/ndis_oid.h"
#include "platform/ndis/ndis_oid_host.h"
#include "tests/datapath/indicate_fixture.h"

namespace test_indicate_link {

using kxtest::ExpectDefaultHeader;
using kxtest::SliceOf;
using kxtest::U32;
using kxtest::U64;

constexpr UCHAR kAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
constexpr NDIS_STATUS kLinkState = 0x40010017, kLinkQuality = 0x4003000C, kPhyState = 0x4003000B,
                      kScanConfirm = 0x40030000;

class Link : public kxtest::IndicateFixture {
  public:
    // Builds a PHY word through the driver's own macros, so the cases do not depend on its bit
    // layout. The word starts at zero because each macro fills in one field. In the cases below bw
    // 0, 1 and 2 mean 20, 40 and 80 MHz.
    ULONG Word(ULONG mode, ULONG mcs, ULONG bw, ULONG sgi) const {
        ULONG w = 0;
        WRITE_PHY_CFG_MODE(pAd, &w, mode);
        WRITE_PHY_CFG_MCS(pAd, &w, mcs);
        WRITE_PHY_CFG_BW(pAd, &w, bw);
        WRITE_PHY_CFG_SHORT_GI(pAd, &w, sgi);
        return w;
    }
    void Paths(ULONG tx, ULONG rx) {
        pAd->HwCfg.AntCfgNic.field.TxPath = static_cast<USHORT>(tx);
        pAd->HwCfg.AntCfgNic.field.RxPath = static_cast<USHORT>(rx);
    }
    // The speed indicated by one link-speed call, 0 when nothing was indicated.
    uint64_t SpeedIndicated() {
        // Makes one call and takes what it produced. The fixed fields of the record are checked
        // here for every case, so the table only has to give the transmit speed.
        PlatformIndicateNewLinkSpeed(pAd, 0, 0);
        auto v = Take();
        if (v.empty()) return 0;
        // The fatal ASSERT macros need a function returning void, so this one uses EXPECT after
        // the empty case has already returned.
        EXPECT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].code, kLinkState);
        ExpectDefaultHeader(v[0].buffer, 40);
        EXPECT_EQ(v[0].buffer.size(), 40u);
        EXPECT_EQ(U32(v[0].buffer, 4), 1u);           // connected
        EXPECT_EQ(U32(v[0].buffer, 8), 2u);           // full duplex
        // The receive speed is the same 600 Mb/s whatever the port or mode; only the transmit
        // speed at offset 16 follows the case.
        EXPECT_EQ(U64(v[0].buffer, 24), 600000000u);  // receive speed
        EXPECT_EQ(U64(v[0].buffer, 32), 0u);          // no pause functions or auto-negotiation
        kxtest::ExpectStatusIndicationHeader(v[0], pAd->AdapterHandle);
        return U64(v[0].buffer, 16);
    }
};

// One row of the speed table. The loop sets mode, subtype and port type first and then calls
// setUp, which may override them. A bps of 0 means that no indication is expected, in line with
// what SpeedIndicated returns.
struct SpeedCase {
    const char* name;
    UCHAR mode;  // LinkSpeedStatus
    ULONG subtype;
    ULONG portType;
    std::function<void(Link*)> setUp;
    uint64_t bps;
};

TEST_F(Link, LinkSpeedByReportingModeAndPort) {
    // HT speeds follow from bits per symbol. One 40 MHz stream at 64-QAM 5/6 carries 108 x 6 x 5/6
    // = 540 bits, so MCS 15 with two streams gives 1080 bits in 3.6 us, or 300 Mb/s, and 270 Mb/s
    // with 4 us symbols. At 20 MHz a stream carries 52 x 6 x 5/6 = 260 bits, which is 65 Mb/s for
    // MCS 7.
    const std::vector<SpeedCase> cases = {
        {"mode 0, station, last frame HT MCS 15 40 MHz short GI", 0, 0, 1,
         [](Link* t) { t->pPort->LastTxRate = t->Word(MODE_HTMIX, 15, 1, 1); }, 300000000},
        {"mode 0, station in an IBSS: the port's transmit word", 0, 0, 1,
         [](Link* t) {
             t->pAd->StaCfg.BssType = 2;
             t->pPort->CommonCfg.TxPhyCfg = t->Word(MODE_OFDM, 4, 0, 0);
             // A decoy: this word would give 300 Mb/s, so the expected 24 Mb/s shows that an IBSS
             // station does not use its last frame's rate.
             t->pPort->LastTxRate = t->Word(MODE_HTMIX, 15, 1, 1);
         },
         24000000},
        {"mode 0, SoftAP in 802.11g", 0, 4, 1, [](Link* t) { t->pPort->CommonCfg.PhyMode = 4; }, 54000000},
        {"mode 0, SoftAP in 802.11b", 0, 4, 1, [](Link* t) { t->pPort->CommonCfg.PhyMode = 1; }, 11000000},
        {"mode 0, group owner under TKIP with HT prohibited", 0, 3, 1,
         [](Link* t) {
             t->pPort->CommonCfg.PhyMode = 9;
             // Both this flag and the cipher below are set, and together they bring an HT-capable
             // port down to the 54 Mb/s legacy rate.
             t->pPort->ProhibitTKIPonHT = 1;
             t->pPort->PairCipherAlg = 3;
         },
         54000000},
        {"mode 0, group owner, 2 paths, 40 MHz short GI: index 79", 0, 3, 1,
         [](Link* t) {
             t->pPort->CommonCfg.PhyMode = 9;
             t->Paths(2, 2);
             t->pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = 1;
             t->pPort->CommonCfg.DesiredHtPhy.ShortGIfor40 = 1;
         },
         300000000},
        {"mode 0, group owner, 1 path, 20 MHz: MCS 7", 0, 3, 1,
         [](Link* t) {
             t->pPort->CommonCfg.PhyMode = 9;
             t->Paths(1, 1);
         },
         65000000},
        {"mode 0, group owner, 3 paths, 40 MHz long GI: MCS 23", 0, 3, 1,
         [](Link* t) {
             t->pPort->CommonCfg.PhyMode = 9;
             t->Paths(3, 3);
             // ShortGIfor40 is still zero from the reset after the previous case, so three streams
             // give 3 x 540 = 1620 bits in 4 us, or 405 Mb/s.
             t->pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = 1;
         },
         405000000},
        {"mode 0, SoftAP on channel 14 with Ch14BOnly", 0, 4, 1,
         [](Link* t) {
             t->pPort->CommonCfg.PhyMode = 9;
             t->Paths(2, 2);
             // Without the channel 14 rule, mode 9 with two paths would be reported at an HT rate;
             // the flag and the channel together hold it to 11 Mb/s.
             t->pPort->Ch14BOnly = 1;
             t->pPort->Channel = 14;
         },
         11000000},
        {"mode 0, station on channel 14 with Ch14BOnly", 0, 0, 1,
         [](Link* t) {
             // The last frame went out at 54 Mb/s, yet the channel 14 rule applies to the
             // station's reported speed as well.
             t->pPort->LastTxRate = t->Word(MODE_OFDM, 7, 0, 0);
             t->pPort->Ch14BOnly = 1;
             t->pPort->Channel = 14;
         },
         11000000},
        {"mode 0, group owner with VHT, 80 MHz long GI, one stream: index 87", 0, 3, 1,
         [](Link* t) {
             t->pPort->CommonCfg.PhyMode = 9;
             t->pAd->chipCap.ChipGeneration = 2;
             t->pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = 1;
             // The word names MCS 9, but the expected speed is that of MCS 7: 234 x 6 x 5/6 = 1170
             // bits in 4 us is 292.5 Mb/s, while MCS 9 would be 390.
             t->pPort->CommonCfg.MaxPhyCfg = t->Word(MODE_VHT, 9, 2, 0);
             t->Paths(1, 1);
         },
         292500000},
        {"mode 1, SoftAP with 1 path", 1, 4, 1, [](Link* t) { t->Paths(1, 1); }, 150000000},
        {"mode 1, SoftAP with 4 paths: nothing", 1, 4, 1, [](Link* t) { t->Paths(4, 4); }, 0},
        {"mode 1, OS access point in an HT mode, 2 receive paths", 1, 2, 2,
         [](Link* t) {
             t->pPort->CommonCfg.PhyMode = 9;
             t->Paths(2, 2);
             t->pPort->CommonCfg.MaxPhyCfg = t->Word(MODE_HTMIX, 15, 1, 0);
         },
         270000000},
        {"mode 1, OS access point, legacy, CCK only", 1, 2, 2,
         [](Link* t) {
             t->pPort->CommonCfg.PhyMode = 1;
             // MaxTxRate is a rate index and not a speed: 3 gives 11 Mb/s here, and 11 gives 54
             // Mb/s in the legacy station case below.
             t->pPort->CommonCfg.MaxTxRate = 3;
         },
         11000000},
        {"mode 1, ad hoc, peers on CCK only", 1, 0, 1,
         [](Link* t) {
             t->pPort->OpStatusFlags |= fOP_STATUS_ADHOC_ON;
             t->pPort->bAdhocPeerCck = 1;
         },
         11000000},
        {"mode 1, ad hoc HT created here, one receive path", 1, 0, 1,
         [](Link* t) {
             t->pPort->OpStatusFlags |= fOP_STATUS_ADHOC_ON;
             t->pAd->StaCfg.bAdhocNMode = 1;
             t->pAd->AdhocCreator = 1;
             t->Paths(1, 1);
             // MCS 7 at 20 MHz with the short guard interval is 260 bits in 3.6 us, about 72.2
             // Mb/s; the reported figure is the whole 72.
             t->pPort->CommonCfg.MaxPhyCfg = t->Word(MODE_HTMIX, 7, 0, 1);
         },
         72000000},
        {"mode 1, station on an HT link", 1, 0, 1,
         [](Link* t) {
             t->pAd->StaActive.SupportedHtPhy.bHtEnable = 1;
             t->Paths(2, 2);
             t->pPort->CommonCfg.MaxPhyCfg = t->Word(MODE_HTMIX, 15, 0, 0);
         },
         130000000},
        {"mode 1, station on a legacy link", 1, 0, 1, [](Link* t) { t->pPort->CommonCfg.MaxTxRate = 11; }, 54000000},
        {"mode 2, station: the link's word", 2, 0, 1,
         [](Link* t) { t->pPort->LinkPhyCfg = t->Word(MODE_CCK, 2, 0, 0); }, 5500000},
        {"mode 2, group owner: as in mode 1", 2, 3, 1, [](Link* t) { t->Paths(1, 1); }, 150000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A speed equal to the last one indicated is held back, so the memory is cleared for each
        // case. The two channel 14 cases follow each other and both expect 11 Mb/s; without this
        // line the second would indicate nothing.
        pPort->LastIndicatedLinkSpeed = 0;
        pAd->chipCap.ChipGeneration = 1;
        pAd->LinkSpeedStatus = c.mode;
        pPort->PortSubtype = c.subtype;
        pPort->PortType = c.portType;
        // This has to come after the assignments above, because a case may replace them, as the
        // VHT one does with ChipGeneration.
        c.setUp(this);
        EXPECT_EQ(SpeedIndicated(), c.bps);
        // The same speed again: nothing.
        EXPECT_EQ(SpeedIndicated(), 0u);
        // Back to a neutral port for the next case.
        pAd->StaCfg.BssType = 1;
        pAd->chipCap.ChipGeneration = 1;
        pAd->StaCfg.bAdhocNMode = 0;
        pAd->AdhocCreator = 0;
        pAd->StaActive.SupportedHtPhy.bHtEnable = 0;
        // Replacing the whole structure clears PhyMode, MaxPhyCfg, MaxTxRate and the desired HT
        // and VHT settings in one step. LastTxRate and LinkPhyCfg lie outside it and keep the
        // previous case's words, so a new case that reads them must set its own.
        pPort->CommonCfg = COMMON_CFG{};
        pPort->OpStatusFlags = 0;
        pPort->bAdhocPeerCck = pPort->bAdhocPeerOfdm = 0;
        pPort->Ch14BOnly = 0;
        pPort->Channel = 1;
        pPort->ProhibitTKIPonHT = 0;
        pPort->PairCipherAlg = 0;
        Paths(1, 1);
    }
}

TEST_F(Link, LinkSpeedOfAMissingPortIndicatesNothing) {
    // The second argument is the port number. No port stands behind 5 or 200, and the call has to
    // return without an indication for both.
    PlatformIndicateNewLinkSpeed(pAd, 5, 0);
    PlatformIndicateNewLinkSpeed(pAd, 200, 0);
    EXPECT_TRUE(Take().empty());
}

// Twice the IEEE 802.11 VHT data rate in Mb/s, rounded to the nearest unit (halves up), 0 where the
// standard defines none: data subcarriers per bandwidth, coded bits per subcarrier and the coding rate per
// MCS, 4 us symbols (3.6 us with the short guard interval).
uint32_t IeeeVhtRateUnits(int sgi, int bw, int nss, int mcs) {
    // Indexed by bw: 20, 40, 80 and 160 MHz. The last entry is twice the 80 MHz one.
    const int nsd[4] = {52, 108, 234, 468};
    // Indexed by MCS, as is the rate array below: BPSK carries 1 bit per subcarrier, QPSK 2,
    // 16-QAM 4, 64-QAM 6 and 256-QAM 8.
    const int nbpscs[10] = {1, 2, 2, 4, 4, 6, 6, 6, 8, 8};
    const double rate[10] = {1.0 / 2, 1.0 / 2, 3.0 / 4, 1.0 / 2, 3.0 / 4, 2.0 / 3, 3.0 / 4, 5.0 / 6, 3.0 / 4, 5.0 / 6};
    // N_CBPS / N_ES must give a whole number of data bits per symbol: these do not.
    if (bw == 0 && mcs == 9 && nss != 3) return 0;
    // At 80 MHz three streams of 64-QAM carry 234 x 6 x 3 = 4212 coded bits. Split over two
    // encoders that is 2106 each, and at rate 3/4 it leaves 1579.5 data bits, which is not whole.
    if (bw == 2 && mcs == 6 && nss == 3) return 0;
    if (bw == 3 && mcs == 9 && nss == 3) return 0;
    // For 20 MHz, one stream and MCS 7 this is 52 x 6 x 5/6 = 260 bits.
    const double bitsPerSymbol = nsd[bw] * nbpscs[mcs] * rate[mcs] * nss;
    // Bits per microsecond are already Mb/s, so no scaling is needed: 260 / 4 = 65.
    const double mbps = bitsPerSymbol / (sgi ? 3.6 : 4.0);
    // Adding 0.5 before floor rounds halves up: 29.25 Mb/s doubles to 58.5 and becomes 59. The
    // 1e-9 keeps an exact half from falling to the lower unit when fractions such as 2/3 and 5/6
    // come out slightly small in binary.
    return static_cast<uint32_t>(std::floor(2 * mbps + 0.5 + 1e-9));
}

// Walks all 2 x 4 x 4 x 10 = 320 combinations and compares the driver's table with the computed
// rate. Combinations the standard leaves undefined are included, so their table entries must be 0.
TEST(LinkSpeedVhtTable, EveryEntryIsTheIeeeRate) {
    for (int sgi = 0; sgi < 2; ++sgi) {
        for (int bw = 0; bw < 4; ++bw) {
            for (int nss = 1; nss <= 4; ++nss) {
                for (int mcs = 0; mcs < 10; ++mcs) {
                    // The index function counts streams from 0 and the reference from 1, and their
                    // argument orders differ. It is called without an adapter, so it must work
                    // from its other arguments alone.
                    const ULONG idx = GetVhtRateTableIdx(nullptr, bw, nss - 1, sgi, mcs);
                    SCOPED_TRACE(idx);
                    EXPECT_EQ(LinkRateTable[LINK_RATE_TABLE_VHT_BASE + idx], IeeeVhtRateUnits(sgi, bw, nss, mcs));
                }
            }
        }
    }
    // The published examples: 65 Mb/s, 29.25 Mb/s rounded up, 866.7 Mb/s.
    EXPECT_EQ(IeeeVhtRateUnits(0, 0, 1, 7), 130u);
    // These three lines test the reference function itself, so that an error in it cannot pass
    // unnoticed by matching the same error in the table.
    EXPECT_EQ(IeeeVhtRateUnits(0, 2, 1, 0), 59u);
    EXPECT_EQ(IeeeVhtRateUnits(1, 2, 2, 9), 1733u);
}

TEST_F(Link, LinkStateReportsTheActivePhyTypesSpeed) {
    // The speed depends on the PHY type, and for HT also on the number of paths at 150 Mb/s each.
    // VHT falls through to the 11 Mb/s default even with two paths.
    struct {
        const char* name;
        ULONG phyType;
        ULONG txPath;
        uint64_t bps;
    } cases[] = {
        {"OFDM", 4, 1, 54000000},
        {"HR/DSSS", 5, 1, 11000000},
        {"ERP", 6, 1, 54000000},
        {"HT, 1 path", 7, 1, 150000000},
        {"HT, 2 paths", 7, 2, 300000000},
        {"HT, 3 paths", 7, 3, 450000000},
        {"VHT: not listed", 8, 2, 11000000},
    };
    // The structure already declares one list entry, so two more make room for the three that
    // uNumOfEntries announces.
    const ULONG size = sizeof(DOT11_SUPPORTED_PHY_TYPES) + 2 * sizeof(DOT11_PHY_TYPE);
    std::vector<uint8_t> block(size);
    auto* list = reinterpret_cast<DOT11_SUPPORTED_PHY_TYPES*>(block.data());
    // The adapter's own list is put aside and restored at the end, because the replacement lives
    // in a local vector that is gone once the test returns.
    DOT11_SUPPORTED_PHY_TYPES* saved = pAd->pSupportedPhyTypes;
    const ULONG savedSize = pAd->SupportedPhyTypesSize;
    pAd->pSupportedPhyTypes = list;
    pAd->SupportedPhyTypesSize = size;
    list->uNumOfEntries = 3;
    pAd->ActivePhyId = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Entry 2 is the one ActivePhyId selects, so changing it alone changes the active PHY
        // type; the other two entries stay zero.
        list->dot11PHYType[2] = static_cast<DOT11_PHY_TYPE>(c.phyType);
        Paths(c.txPath, c.txPath);
        // An arbitrary value that matches no case's speed. It shows that this path neither
        // consults nor updates the memory that holds back repeated link-speed indications.
        pPort->LastIndicatedLinkSpeed = 12345;
        N6PlatformIndicateLinkState(pAd);
        auto v = Take();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].code, kLinkState);
        EXPECT_EQ(v[0].port, 0u);
        ExpectDefaultHeader(v[0].buffer, 40);
        EXPECT_EQ(U32(v[0].buffer, 4), 1u);
        EXPECT_EQ(U64(v[0].buffer, 16), c.bps);
        // Here the receive speed is left at 0, unlike the 600 Mb/s that the link-speed call
        // reports.
        EXPECT_EQ(U64(v[0].buffer, 24), 0u);
        EXPECT_EQ(pPort->LastIndicatedLinkSpeed, 12345u);  // left alone
    }
    // An index outside the list: the 11 Mb/s default.
    pAd->ActivePhyId = 3;
    // With three entries, index 3 is the first one past the end, so this checks the exact bound.
    N6PlatformIndicateLinkState(pAd);
    EXPECT_EQ(U64(Take()[0].buffer, 16), 11000000u);
    pAd->pSupportedPhyTypes = saved;
    pAd->SupportedPhyTypesSize = savedSize;
}

// Steps through signal levels in order; each one is judged against the quality last indicated, so
// the steps cannot be reordered. The percentages equal 2 x (average + 100), held at 0 from below:
// -61 gives 78 and -120 gives 0. Between 78 and 80 the display moves from 4 to 5 bars.
TEST_F(Link, LinkQualityGoesOutWhenTheBarsChange) {
    std::memcpy(pPort->PortCfg.Bssid, kAp, 6);
    Paths(2, 2);
    struct {
        const char* name;
        // Only as many chains as there are paths count. In the last step the two -20 values would
        // raise the average sharply if they were included.
        CHAR rssi[3];
        ULONG txPath;
        int quality;  // -1: nothing indicated
        // LastLinkQuality after the step. It holds the last value indicated, not the last
        // measured: at -61 the quality is 78, but nothing goes out and 76 stays.
        UCHAR last;
    } steps[] = {
        {"two chains -60 and -61: -61 (rounded down), 78 %, 4 bars", {-60, -61, 0}, 2, 78, 78},
        {"-58: 84 %, 5 bars", {-58, -58, 0}, 2, 84, 84},
        {"-62: 76 %, 4 bars", {-62, -62, 0}, 2, 76, 76},
        {"-61: 78 %, still 4 bars: nothing", {-61, -61, 0}, 2, -1, 76},
        {"three chains -60 -61 -61: -60 (toward zero), 80 %, 5 bars", {-60, -61, -61}, 3, 80, 80},
        {"one chain -120: 0 %, no bars", {-120, -20, -20}, 1, 0, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        std::memcpy(pPort->RssiSample.AvgRssi, s.rssi, 3);
        Paths(s.txPath, s.txPath);
        PlatformIndicateLinkQuality(pAd, 0);
        auto v = Take();
        if (s.quality < 0) {
            EXPECT_TRUE(v.empty());
        } else {
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0].code, kLinkQuality);
            kxtest::ExpectStatusIndicationHeader(v[0], pAd->AdapterHandle);
            const auto& b = v[0].buffer;
            // 12 bytes of fixed part, then one list entry of a 6-byte address and a 1-byte
            // quality. The header's size covers the fixed part alone, hence 12 in the next check.
            ASSERT_EQ(b.size(), 19u);
            ExpectDefaultHeader(b, 12);
            // One entry in the list, which starts at the offset given in the next field.
            EXPECT_EQ(U32(b, 4), 1u);
            EXPECT_EQ(U32(b, 8), 12u);
            EXPECT_EQ(SliceOf(b, 12, 6), std::vector<uint8_t>(kAp, kAp + 6));
            EXPECT_EQ(b[18], s.quality);
        }
        EXPECT_EQ(pPort->LastLinkQuality, s.last);
    }
    // An access-point port reports 100 %.
    pPort->PortSubtype = 4;
    // The signal samples are still those of the -120 step, which gave 0 %, so the 100 cannot come
    // from them.
    PlatformIndicateLinkQuality(pAd, 0);
    auto v = Take();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].buffer[18], 100);
}

TEST_F(Link, PhyStateGoesOutWhenARadioSwitchChangedOrWhileTestingForWhql) {
    // Each step is compared with the state the previous one left. The last repeats the radio
    // values before it, so the WHQL flag alone makes it go out.
    struct {
        const char* name;
        UCHAR sw, hw, whql;
        bool indicated;
    } steps[] = {
        {"first report", 1, 1, 0, true},
        {"unchanged", 1, 1, 0, false},
        {"software radio off", 0, 1, 0, true},
        {"hardware radio off", 0, 0, 0, true},
        {"unchanged while testing", 0, 0, 1, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        pAd->SwRadio = s.sw;
        pAd->HwRadio = s.hw;
        pAd->OnTestingWHQL = s.whql;
        PlatformIndicateCurrentPhyPowerState(pAd, 0, 0xFFFFFFFF);
        auto v = Take();
        if (!s.indicated) {
            EXPECT_TRUE(v.empty());
            continue;
        }
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].code, kPhyState);
        ASSERT_EQ(v[0].buffer.size(), 12u);
        ExpectDefaultHeader(v[0].buffer, 12);
        EXPECT_EQ(U32(v[0].buffer, 4), 0xFFFFFFFFu);
        // The record holds the hardware state before the software state, the reverse of the
        // table's order. The step with hardware on and software off would expose a swap.
        EXPECT_EQ(v[0].buffer[8], s.hw);
        EXPECT_EQ(v[0].buffer[9], s.sw);
    }
}

// Adds to the indication fixture what a scan confirmation needs when an OID request may be
// waiting: the lock for the pending request, and a builder for the BSS list request itself.
class ScanConfirm : public kxtest::IndicateFixture {
  public:
    // The pending-request lock, as software control makes it.
    void SetUp() override {
        // The base goes first, since the lock lies in a structure reached through the adapter it
        // sets up.
        IndicateFixture::SetUp();
        NdisAllocateSpinLock(&pAd->pNicCfg->PendingOidLock);
    }
    void TearDown() override {
        // The reverse order of SetUp: the lock is freed while the adapter still exists.
        NdisFreeSpinLock(&pAd->pNicCfg->PendingOidLock);
        IndicateFixture::TearDown();
    }
    // The request points into the caller's vector and does not copy it, so the vector must outlive
    // the request and must not be resized meanwhile. The fields not set here stay zero.
    NDIS_OID_REQUEST BssListRequest(std::vector<uint8_t>* buffer) {
        NDIS_OID_REQUEST r{};
        r.RequestType = NdisRequestMethod;
        r.DATA.METHOD_INFORMATION.Oid = 0x0E010179;  // OID_DOT11_ENUM_BSS_LIST
        r.DATA.METHOD_INFORMATION.InformationBuffer = buffer->data();
        r.DATA.METHOD_INFORMATION.OutputBufferLength = static_cast<ULONG>(buffer->size());
        return r;
    }
};

TEST_F(ScanConfirm, ConfirmsTheOperatingSystemsScanOnce) {
    // Only the address of this variable matters: it serves as the request identity that the
    // confirmation has to carry back.
    int requestId = 0;
    pAd->pNicCfg->ScanRequestId = &requestId;
    struct {
        const char* name;
        UCHAR pending;
        UCHAR clear;
        UCHAR resetSync;
        bool confirmed;
    } cases[] = {
        {"scan to confirm, flag cleared, sync machine reset", 1, 1, 1, true},
        {"scan to confirm, flag kept", 1, 0, 0, true},
        {"nothing to confirm: the flag is still cleared", 0, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->bNeedIndicateScanStatus = c.pending;
        pAd->Flags |= fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS;
        // Any state other than 0 would do; a reset of the machine shows as 0.
        pPort->Mlme.SyncMachine.CurrState = 3;
        PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_REQUEST_ABORTED, c.clear, c.resetSync);
        auto v = Take();
        EXPECT_EQ(pAd->bNeedIndicateScanStatus, 0);
        EXPECT_EQ(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS), c.clear == 0);
        // The reset needs a confirmation as well as the argument. The third case asks for it with
        // nothing to confirm, and the state stays 3.
        EXPECT_EQ(pPort->Mlme.SyncMachine.CurrState, c.confirmed && c.resetSync ? 0u : 3u);
        if (!c.confirmed) {
            EXPECT_TRUE(v.empty());
            continue;
        }
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].code, kScanConfirm);
        EXPECT_EQ(v[0].requestId, &requestId);
        // This payload is the bare status, without the object header that the other records begin
        // with.
        EXPECT_EQ(v[0].buffer.size(), 4u);
        EXPECT_EQ(U32(v[0].buffer, 0), static_cast<uint32_t>(NDIS_STATUS_REQUEST_ABORTED));
    }
    // A port that is not an extensible station: nothing at all.
    pPort->PortType = 2;
    pAd->bNeedIndicateScanStatus = 1;
    pAd->Flags |= fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS;
    PlatformIndicateScanStatus(pAd, pPort, 0, 1, 1);
    EXPECT_TRUE(Take().empty());
    // The call asked for the flag to be cleared, yet it and the pending mark are both untouched:
    // the port type is checked before anything is changed.
    EXPECT_EQ(pAd->bNeedIndicateScanStatus, 1);
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS));
}

TEST_F(ScanConfirm, ABssListRequestThatWaitedIsCompletedWithTheBuildersAnswer) {
    // The 0xEE filling shows that the zero bytes of the header were really written.
    std::vector<uint8_t> buffer(64, 0xEE);
    NDIS_OID_REQUEST r = BssListRequest(&buffer);
    pAd->pNicCfg->PendingOidRequest = &r;
    pAd->bNeedIndicateScanStatus = 1;
    PlatformIndicateScanStatus(pAd, pPort, 0, 1, 0);
    EXPECT_EQ(pAd->pNicCfg->bBssListRefresh, 1);
    // Starts as pending, so that the success expected below can only come from the completion.
    NDIS_STATUS done = NDIS_STATUS_PENDING;
    ASSERT_TRUE(kxsim::NdisHostTakeOidCompletion(&r, &done));
    EXPECT_EQ(pAd->pNicCfg->PendingOidRequest, nullptr);
    // The list was rebuilt from the scan table (empty here) and written: the header alone.
    EXPECT_EQ(done, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.DATA.METHOD_INFORMATION.BytesWritten, 12u);
    // The header names size 16 although 12 bytes are written: the structure's size includes its
    // first data byte and padding, while an empty list needs only the header and two counts.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 12),
              (std::vector<uint8_t>{0x80, 1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(TakeCodes(), std::vector<NDIS_STATUS>{kScanConfirm});

    // A request of another kind stays pending.
    NDIS_OID_REQUEST power{};
    power.RequestType = NdisRequestSetInformation;
    power.DATA.SET_INFORMATION.Oid = 0xFD010101;
    pAd->pNicCfg->PendingOidRequest = &power;
    pAd->bNeedIndicateScanStatus = 1;
    PlatformIndicateScanStatus(pAd, pPort, 0, 1, 0);
    // The scan is over, but only a BSS list request waits for it, so this one must remain in place
    // and uncompleted.
    EXPECT_EQ(pAd->pNicCfg->PendingOidRequest, &power);
    EXPECT_FALSE(kxsim::NdisHostTakeOidCompletion(&power, &done));
    // The request is a local variable, so the adapter must let go of it before the test body ends
    // and TearDown runs.
    pAd->pNicCfg->PendingOidRequest = nullptr;
}

// Both counts include the 12-byte header. A 300-byte list that fits reports 312 written, and one
// that does not fit reports 312 needed. On any other failure both are 0, even though the buffer
// still holds counts.
TEST(BssListByteCounts, TheDot11ByteArrayHeaderGivesWhatWasWrittenOrIsNeeded) {
    struct {
        const char* name;
        size_t length;
        uint32_t numOfBytes, totalBytes;
        NDIS_STATUS status;
        ULONG written, needed;
    } cases[] = {
        {"too short: the total and its header needed", 64, 0, 300, static_cast<NDIS_STATUS>(0x80000005), 0, 312},
        {"fits: the list and its header written", 512, 300, 300, NDIS_STATUS_SUCCESS, 312, 0},
        {"empty list", 12, 0, 0, NDIS_STATUS_SUCCESS, 12, 0},
        {"builder failed", 512, 300, 300, NDIS_STATUS_NOT_SUPPORTED, 0, 0},
        {"shorter than the header", 8, 0, 0, static_cast<NDIS_STATUS>(0x80000005), 0, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer(c.length, 0);
        // A shorter buffer has no room for the two counts, so the 8-byte case leaves them out and
        // the function has to answer from the length alone.
        if (c.length >= 12) {
            std::memcpy(buffer.data() + 4, &c.numOfBytes, 4);
            std::memcpy(buffer.data() + 8, &c.totalBytes, 4);
        }
        NDIS_OID_REQUEST r{};
        r.RequestType = NdisRequestMethod;
        r.DATA.METHOD_INFORMATION.InformationBuffer = buffer.data();
        r.DATA.METHOD_INFORMATION.OutputBufferLength = static_cast<ULONG>(c.length);
        N6SetBssListByteCounts(&r, c.status);
        EXPECT_EQ(r.DATA.METHOD_INFORMATION.BytesWritten, c.written);
        EXPECT_EQ(r.DATA.METHOD_INFORMATION.BytesNeeded, c.needed);
    }
}

}  // namespace test_indicate_link
