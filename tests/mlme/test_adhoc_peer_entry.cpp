// An ad hoc peer's MAC-table entry as its beacons set it: the legacy rate range in common (CCK, OFDM or
// both), the refusals when the two sides share no rate, and the HT link: width (20 MHz when the two
// secondary-channel offsets differ), short guard interval, the highest MCS both allow (an MCS-23 peer
// included), STBC, the A-MPDU facts and the client flags.
#include <cstring>

#include "driver/chip/phy_cfg.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/sync.h"
#include "tests/mlme/mlme_fixture.h"

namespace kxtest {
namespace test_adhoc_peer_entry {

// Each fixture test calls MlmeSyncStaAdhocUpdateMacTableEntry on one MAC-table entry and reads the
// result back from that entry. SetUp inserts the entry and sets the station's side of the link; a
// test then changes the port, the adapter or the peer's HT elements before the call. The
// table-driven tests use the same entry for all their rows, so they put back the field that an
// earlier row could have changed. The last test needs no fixture: it checks the rate-to-index
// mapping alone.
constexpr UCHAR kPeer[6] = {0x02, 0x33, 0x44, 0x55, 0x66, 0x01};

class AdhocPeerEntry : public MlmeFixture {
  protected:
    void SetUp() override {
        MlmeFixture::SetUp();
        pPort->PortType = PORT_TYPE_EXT_STA;
        pPort->bActive = TRUE;
        pPort->OpStatusFlags |= fOP_STATUS_ADHOC_ON;
        MlmeSyncInitMacTab(pPort);
        pEntry = MacTableInsertEntry(pAd, pPort, kPeer, TRUE);
        ASSERT_NE(pEntry, nullptr);
        pPort->Channel = 6;
        pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
        pAd->StaCfg.AdhocMode = 1;
        pAd->StaCfg.bAdhocNMode = TRUE;
        DESIRED_HT_PHY& want = pPort->CommonCfg.DesiredHtPhy;
        want.HtChannelWidth = 1;
        want.ShortGIfor20 = 1;
        want.ShortGIfor40 = 1;
        want.HtCapInfo = HT_CAP_INFO_TX_STBC;
        // The third byte stays zero, which is what holds a three-stream peer to MCS 15 in the HT
        // table.
        std::memset(want.MCSSet, 0, sizeof(want.MCSSet));
        want.MCSSet[0] = want.MCSSet[1] = 0xFF;  // MCS 0-15
        pPort->CommonCfg.AddHtInfo.AddHtInfo = EXTCHA_ABOVE;
        // The MCS field starts at bit 4. With 33 in it the MCS comes from the two bitmaps; the
        // fixed-setting test puts 3 there instead.
        pPort->CommonCfg.RegTransmitSetting = 33u << 4;  // automatic MCS
    }
    void TearDown() override {
        // A failed insertion ends SetUp early but TearDown still runs, so pEntry can be null here.
        // The entry goes before the base TearDown, while the adapter and port are still in use.
        if (pEntry != nullptr) MacTableDeleteAndResetEntry(pAd, pPort, pEntry->wcid, kPeer, TRUE);
        MlmeFixture::TearDown();
    }
    PMAC_TAB_ENTRY pEntry = nullptr;
};

// Rates are in units of 500 kb/s, so 22 is 11 Mb/s and 108 is 54 Mb/s. An OFDM MCS is the rate
// index less 4: a minimum of 72 has index 9 and gives MCS 5. RateLen stays 8 in that row, although
// only 72, 96 and 108 lie in the peer's range.
TEST_F(AdhocPeerEntry, LegacyRatesInCommonByChannelAndMode) {
    struct Case {
        const char* what;
        UCHAR channel;
        ULONG adhocMode;
        UCHAR maxRate, minRate;
        BOOLEAN ok;
        UCHAR rateLen, maxIdx, mode, maxMcs, minMcs;
    } cases[] = {
        {"an 802.11b peer", 6, 1, 22, 2, TRUE, 4, 3, MODE_CCK, 3, 0},
        {"a b/g peer", 6, 1, 108, 2, TRUE, 12, 11, MODE_OFDM, 7, 0},
        {"a g-only peer", 6, 1, 108, 12, TRUE, 8, 11, MODE_OFDM, 7, 0},
        {"a g-only peer, 36 Mb/s at least", 6, 1, 108, 72, TRUE, 8, 11, MODE_OFDM, 7, 5},
        {"a b/g peer in an 802.11b IBSS", 6, 0, 108, 2, TRUE, 4, 3, MODE_CCK, 3, 0},
        {"an 802.11b peer on 5 GHz", 36, 1, 22, 2, FALSE, 0, 0, 0, 0, 0},
        {"an unknown top rate counts as 11 Mb/s", 6, 1, 200, 2, TRUE, 4, 3, MODE_CCK, 3, 0},
    };
    // SetUp allows 802.11n in the IBSS. With it off and null HT elements, only the legacy rates
    // decide.
    pAd->StaCfg.bAdhocNMode = FALSE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pPort->Channel = c.channel;
        pAd->StaCfg.AdhocMode = c.adhocMode;
        // An accepted row leaves SST_ASSOC behind, which would make the check on the refused 5 GHz
        // row fail.
        pEntry->Sst = SST_NOT_AUTH;
        const BOOLEAN ok =
            MlmeSyncStaAdhocUpdateMacTableEntry(pAd, pPort, pEntry, c.maxRate, c.minRate, nullptr, 0, nullptr, 0x0022);
        EXPECT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(pEntry->Sst, SST_NOT_AUTH) << "a refused peer is left as it was";
            // The zeros in a refused row are not compared, since the entry still holds rates from
            // the row before.
            continue;
        }
        EXPECT_EQ(pEntry->RateLen, c.rateLen);
        EXPECT_EQ(pEntry->MaxSupportedRate, c.maxIdx);
        EXPECT_EQ(pEntry->CurrTxRate, c.maxIdx);
        EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &pEntry->MaxPhyCfg), c.mode);
        EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &pEntry->MaxPhyCfg), c.maxMcs);
        // The minimum is expressed in the maximum's mode: the b/g peer's lowest rate is 2, a CCK
        // rate, yet OFDM MCS 0 is expected.
        EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &pEntry->MinPhyCfg), c.mode);
        EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &pEntry->MinPhyCfg), c.minMcs);
        EXPECT_EQ(pEntry->TxPhyCfg, pEntry->MaxPhyCfg);
        EXPECT_EQ(pEntry->CapabilityInfo, 0x0022);
        EXPECT_EQ(pEntry->Sst, SST_ASSOC);
        EXPECT_EQ(pEntry->AuthState, SST_AUTH);
    }
}

TEST_F(AdhocPeerEntry, AnNOnlyStationRefusesALegacyPeer) {
    pPort->CommonCfg.PhyMode = PHY_11N;
    // The flag is set beforehand to show that a refusal also clears it.
    pEntry->ClientStatusFlags = fCLIENT_STATUS_ADHOC_PEER;
    EXPECT_FALSE(MlmeSyncStaAdhocUpdateMacTableEntry(pAd, pPort, pEntry, 108, 2, nullptr, 0, nullptr, 0x0002));
    EXPECT_EQ(pEntry->ClientStatusFlags & fCLIENT_STATUS_ADHOC_PEER, 0u);
    EXPECT_FALSE(MlmeSyncStaAdhocUpdateMacTableEntry(pAd, pPort, nullptr, 108, 2, nullptr, 0, nullptr, 0x0002));
}

// In peerCap, 0x0002 is 40 MHz, 0x0020 and 0x0040 are short GI at 20 and 40 MHz, 0x0080 is
// transmit STBC and 0x0100 receive STBC for one stream. STBC is used only in the 0x0162 row, where
// the peer can receive what the station may send; 0x0082 only sets a client flag. The flags record
// what the peer offers, not what the link uses: the second row keeps SGI40 on a 20 MHz link.
TEST_F(AdhocPeerEntry, HtLinkWidthGuardIntervalMcsAndStbc) {
    struct Case {
        const char* what;
        USHORT peerCap;
        UCHAR peerOffset;
        // Bit b of byte i stands for MCS 8*i+b, so 0x80 in byte 2 is MCS 23. ANDed with the
        // station's FF FF 00 it leaves nothing, and the update still succeeds with MCS 0.
        UCHAR mcs[3];  // the peer's MCS bitmap, bytes 0-2
        UCHAR bw, sgi, mcsOut, stbc;
        ULONG flags;
    } cases[] = {
        {"40 MHz, same offset",
         0x0162,
         EXTCHA_ABOVE,
         {0xFF, 0xFF, 0x00},
         BW_40,
         1,
         15,
         1,
         fCLIENT_STATUS_SGI20_CAPABLE | fCLIENT_STATUS_SGI40_CAPABLE | fCLIENT_STATUS_RxSTBC_CAPABLE},
        {"40 MHz peer, other offset: 20 MHz",
         0x0062,
         EXTCHA_BELOW,
         {0xFF, 0x00, 0x00},
         BW_20,
         1,
         7,
         0,
         fCLIENT_STATUS_SGI20_CAPABLE | fCLIENT_STATUS_SGI40_CAPABLE},
        {"20 MHz peer without short GI", 0x0000, EXTCHA_ABOVE, {0xFF, 0x00, 0x00}, BW_20, 0, 7, 0, 0},
        {"a three-stream peer: MCS 15 is the highest in common",
         0x0082,
         EXTCHA_ABOVE,
         {0xFF, 0xFF, 0xFF},
         BW_40,
         0,
         15,
         0,
         fCLIENT_STATUS_TxSTBC_CAPABLE},
        {"only MCS 23 on the peer's side: none in common", 0x0000, EXTCHA_NONE, {0x00, 0x00, 0x80}, BW_20, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HT_CAPABILITY_IE ht{};
        ht.HtCapInfo = c.peerCap;
        // 0x17 is binary 101 11: the low two bits give the factor and the next three the density.
        ht.AmpduParm = 0x17;  // density 5, factor 3
        std::memcpy(ht.MCSSet, c.mcs, 3);
        ADD_HT_INFO_IE op{};
        op.AddHtInfo = c.peerOffset;
        // The flags are compared exactly below, so a bit from the row before, such as RxSTBC, must
        // not remain.
        pEntry->ClientStatusFlags = 0;
        ASSERT_TRUE(MlmeSyncStaAdhocUpdateMacTableEntry(pAd, pPort, pEntry, 108, 2, &ht, SIZE_HT_CAP_IE, &op, 0x0002));
        EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg), MODE_HTMIX);
        EXPECT_EQ(READ_PHY_CFG_BW(pAd, &pEntry->TxPhyCfg), c.bw);
        EXPECT_EQ(READ_PHY_CFG_SHORT_GI(pAd, &pEntry->TxPhyCfg), c.sgi);
        EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &pEntry->TxPhyCfg), c.mcsOut);
        EXPECT_EQ(READ_PHY_CFG_STBC(pAd, &pEntry->TxPhyCfg), c.stbc);
        EXPECT_EQ(pEntry->MpduDensity, 5);
        EXPECT_EQ(pEntry->MaxRAmpduFactor, 3);
        EXPECT_EQ(pEntry->ClientStatusFlags, c.flags | fCLIENT_STATUS_ADHOC_PEER);
        EXPECT_EQ(std::memcmp(pEntry->HtCapability, &ht, SIZE_HT_CAP_IE), 0);
    }
}

// By the table above, this peer would get 40 MHz and MCS 15: same offset, both MCS bytes full. The
// fixed setting must bring that down to 20 MHz and MCS 3.
TEST_F(AdhocPeerEntry, AFixedTransmitSettingOverridesTheMcsAndWidth) {
    // HT mode 0 (mixed), MCS 3, 20 MHz, short GI.
    pPort->CommonCfg.RegTransmitSetting = (3u << 4) | (0u << 11) | (1u << 14) | (0u << 18);
    HT_CAPABILITY_IE ht{};
    ht.HtCapInfo = 0x0062;
    ht.MCSSet[0] = ht.MCSSet[1] = 0xFF;
    ADD_HT_INFO_IE op{};
    op.AddHtInfo = EXTCHA_ABOVE;
    ASSERT_TRUE(MlmeSyncStaAdhocUpdateMacTableEntry(pAd, pPort, pEntry, 108, 2, &ht, SIZE_HT_CAP_IE, &op, 0x0002));
    EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &pEntry->TxPhyCfg), 3u);
    EXPECT_EQ(READ_PHY_CFG_BW(pAd, &pEntry->TxPhyCfg), BW_20);
    EXPECT_EQ(READ_PHY_CFG_SHORT_GI(pAd, &pEntry->TxPhyCfg), 1u);
}

// Unlike the PHY_11N station, the mixed-mode one from SetUp accepts a peer without HT elements and
// falls back to the legacy rates.
TEST_F(AdhocPeerEntry, LegacyPeerOfAnHtIbssKeepsItsOfdmRate) {
    ASSERT_TRUE(MlmeSyncStaAdhocUpdateMacTableEntry(pAd, pPort, pEntry, 108, 2, nullptr, 0, nullptr, 0x0002));
    EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg), MODE_OFDM);
    EXPECT_EQ(pEntry->ClientStatusFlags & fCLIENT_STATUS_ADHOC_PEER, 0u);
    for (UCHAR b : pEntry->HtCapability) EXPECT_EQ(b, 0);
}

// The index order is the four CCK rates, then the eight OFDM rates, so 12 (6 Mb/s) follows 22 (11
// Mb/s) and the values do not simply ascend. An unlisted value maps to 3, the index of 11 Mb/s.
TEST(AdhocRateIndex, EveryLegacyRateAndTheRest) {
    const UCHAR rates[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
    for (UCHAR i = 0; i < 12; ++i) EXPECT_EQ(MlmeSyncAdhocRateIndex(rates[i]), i);
    // The cast makes a failure print a number; a UCHAR would be streamed as a character.
    for (UCHAR r : {0, 1, 44, 109, 255}) EXPECT_EQ(MlmeSyncAdhocRateIndex(r), 3) << int(r);
}

}  // namespace test_adhoc_peer_entry
}  // namespace kxtest
