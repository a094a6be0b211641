// The transmit rate sets of a port: legacy rates from the network's rate elements (rate bytes in 500 kb/s
// with the basic bit, as IEEE 802.11-2020 9.4.2.3 lays them out), the rates the user allows and the PHY
// mode; then the HT MCS and VHT MCS/stream choice from both sides' MCS sets. Expectations are the rates the
// elements name (an 802.11b network's highest rate is 11 Mb/s, ...), written in rate indexes:
// 0-3 = 1, 2, 5.5, 11 Mb/s; 4-11 = 6, 9, 12, 18, 24, 36, 48, 54 Mb/s.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/chip/txd.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "tests/support/adapter_fixture.h"

namespace test_tx_rate_sets {

constexpr UCHAR kAllRates[12] = {0x02, 0x04, 0x0B, 0x16, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
constexpr ULONG kRateSwitching = 0x40;

class TxRateSets : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        pPort->PortType = PORT_TYPE_EXT_STA;
        pPort->bActive = TRUE;
        MacTabPoolInit(pAd);
        MlmeSyncInitMacTab(pPort);
        ap_ = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        bcast_ = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
        ASSERT_NE(ap_, nullptr);
        ASSERT_NE(bcast_, nullptr);
        std::memcpy(pPort->CommonCfg.DesireRate, kAllRates, 12);
        pPort->Channel = 6;
        pPort->CommonCfg.PhyMode = PHY_11BG_MIXED;
    }
    // The network of the link: its Supported Rates and Extended Supported Rates bytes.
    void Link(std::initializer_list<UCHAR> sup, std::initializer_list<UCHAR> ext = {}) {
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        pAd->StaActive.SupRateLen = static_cast<UCHAR>(sup.size());
        std::copy(sup.begin(), sup.end(), pAd->StaActive.SupRate);
        pAd->StaActive.ExtRateLen = static_cast<UCHAR>(ext.size());
        std::copy(ext.begin(), ext.end(), pAd->StaActive.ExtRate);
    }
    ULONG Mode(const ULONG& w) { return READ_PHY_CFG_MODE(pAd, &w); }
    ULONG Mcs(const ULONG& w) { return READ_PHY_CFG_MCS(pAd, &w); }
    ULONG Bw(const ULONG& w) { return READ_PHY_CFG_BW(pAd, &w); }

    PMAC_TAB_ENTRY ap_ = nullptr;
    PMAC_TAB_ENTRY bcast_ = nullptr;
};

// An 802.11b access point (1, 2, 5.5, 11 Mb/s, all basic) while the user allows up to 54 Mb/s: 11 Mb/s
// at most, 1 Mb/s at least, the starting basic set; CCK words; rate switching on.
TEST_F(TxRateSets, ElevenBAccessPointCapsAtElevenMbps) {
    Link({0x82, 0x84, 0x8B, 0x96});
    MlmeUpdateTxRates(pAd, pPort, 0);
    const COMMON_CFG& cc = pPort->CommonCfg;
    EXPECT_EQ(cc.MaxTxRate, 3);
    EXPECT_EQ(cc.MinTxRate, 0);
    EXPECT_EQ(cc.BasicRateBitmap, 0x13Fu);
    EXPECT_EQ(Mode(cc.MaxPhyCfg), MODE_CCK);
    EXPECT_EQ(Mcs(cc.MaxPhyCfg), 3u);
    EXPECT_EQ(Mcs(cc.MinPhyCfg), 0u);
    EXPECT_EQ(cc.TxPhyCfg, cc.MaxPhyCfg);
    EXPECT_TRUE(cc.bAutoTxRateSwitch);
    EXPECT_NE(pAd->OpStatusFlags & kRateSwitching, 0u);
    // The acknowledgement of each rate comes at the highest basic rate not above it.
    const UCHAR ack[12] = {0, 1, 2, 3, 4, 5, 5, 5, 8, 8, 8, 8};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(cc.ExpectedAckRate[i], ack[i]) << "rate index " << i;
}

// 6, 12 and 24 Mb/s count as basic even when the access point does not mark them: the acknowledgement of
// 18 Mb/s comes at 12 Mb/s.
TEST_F(TxRateSets, MandatoryOfdmRatesCountAsBasic) {
    Link({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}, {0x30, 0x48, 0x60, 0x6C});
    MlmeUpdateTxRates(pAd, pPort, 0);
    const COMMON_CFG& cc = pPort->CommonCfg;
    EXPECT_EQ(cc.BasicRateBitmap, 0x17Fu);
    EXPECT_EQ(cc.ExpectedAckRate[7], 6);
    EXPECT_EQ(cc.MaxTxRate, 11);
    EXPECT_EQ(cc.MinTxRate, 0);
    EXPECT_EQ(Mode(cc.MaxPhyCfg), MODE_OFDM);
    EXPECT_EQ(Mcs(cc.MaxPhyCfg), 7u) << "54 Mb/s is OFDM MCS 7";
}

// Every rate byte names its rate: a network whose highest rate is r, marked basic, sends at most at r and
// makes r basic (1 Mb/s is 0x02, ..., 54 Mb/s is 0x6C).
TEST_F(TxRateSets, EachRateByteNamesItsRate) {
    for (UCHAR top = 0; top < 12; ++top) {
        std::vector<UCHAR> rates(kAllRates, kAllRates + top + 1);
        rates.back() |= 0x80;
        Link({});
        pAd->StaActive.SupRateLen = static_cast<UCHAR>(rates.size() < 8 ? rates.size() : 8);
        std::copy(rates.begin(), rates.begin() + pAd->StaActive.SupRateLen, pAd->StaActive.SupRate);
        pAd->StaActive.ExtRateLen = static_cast<UCHAR>(rates.size() - pAd->StaActive.SupRateLen);
        std::copy(rates.begin() + pAd->StaActive.SupRateLen, rates.end(), pAd->StaActive.ExtRate);
        MlmeUpdateTxRates(pAd, pPort, 0);
        EXPECT_EQ(pPort->CommonCfg.MaxTxRate, top) << "rate byte 0x" << std::hex << int(rates.back());
        EXPECT_NE(pPort->CommonCfg.BasicRateBitmap & (1u << top), 0u) << "rate index " << int(top);
    }
}

// BSS membership selectors (0xFF: HT PHY, 0xFE: SAE hash-to-element) and unknown bytes name no rate: an
// OFDM-only network keeps 6 Mb/s as its lowest rate.
TEST_F(TxRateSets, MembershipSelectorsAndUnknownBytesAreNoRates) {
    Link({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}, {0xFF, 0xFE, 0x01});
    MlmeUpdateTxRates(pAd, pPort, 0);
    const COMMON_CFG& cc = pPort->CommonCfg;
    EXPECT_EQ(cc.MinTxRate, 4);
    EXPECT_EQ(cc.MaxTxRate, 11);
    EXPECT_EQ(Mode(cc.MinPhyCfg), MODE_OFDM);
    EXPECT_EQ(Mcs(cc.MinPhyCfg), 0u);
}

// No allowed rate at all: 6 Mb/s is the highest the user allows, and rate switching is off.
TEST_F(TxRateSets, NoAllowedRateMeansSixMbpsAndNoSwitching) {
    std::memset(pPort->CommonCfg.DesireRate, 0, 12);
    Link({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}, {0x30, 0x48, 0x60, 0x6C});
    pAd->OpStatusFlags |= kRateSwitching;
    MlmeUpdateTxRates(pAd, pPort, 0);
    EXPECT_EQ(pPort->CommonCfg.MaxDesiredRate, 4);
    EXPECT_EQ(pPort->CommonCfg.MaxTxRate, 4);
    EXPECT_FALSE(pPort->CommonCfg.bAutoTxRateSwitch);
    EXPECT_EQ(pAd->OpStatusFlags & kRateSwitching, 0u);
}

// Ad hoc in 802.11b-only mode on 802.11b/g caps the maximum at 11 Mb/s; an infrastructure link with the
// same settings does not; channel 14 in 802.11b-only mode caps it too.
TEST_F(TxRateSets, ElevenBOnlyAdhocAndChannelFourteenCapTheMaximum) {
    struct Case {
        ULONG bssType;
        UCHAR channel;
        UCHAR ch14BOnly;
        UCHAR max;
    };
    for (const Case& c : {Case{2, 6, 0, 3}, Case{1, 6, 0, 11}, Case{1, 14, 1, 3}, Case{1, 14, 0, 11}}) {
        pAd->StaCfg.BssType = c.bssType;
        pAd->StaCfg.AdhocMode = 0;
        pPort->Channel = c.channel;
        pPort->Ch14BOnly = c.ch14BOnly;
        pPort->OpStatusFlags = 0;
        pPort->CommonCfg.SupRateLen = 4;
        std::memcpy(pPort->CommonCfg.SupRate, "\x82\x84\x8B\x96", 4);
        pPort->CommonCfg.ExtRateLen = 8;
        std::memcpy(pPort->CommonCfg.ExtRate, kAllRates + 4, 8);
        MlmeUpdateTxRates(pAd, pPort, 0);
        EXPECT_EQ(pPort->CommonCfg.MaxTxRate, c.max) << "BSS type " << c.bssType << " channel " << int(c.channel);
    }
}

// The management rate follows the band: 802.11a/b/g/n on channel 36 sends management frames at OFDM
// 6 Mb/s (RTS at 6 Mb/s, broadcast entry at 24 Mb/s), on channel 6 at CCK 1 Mb/s (RTS at 11 Mb/s).
TEST_F(TxRateSets, ManagementRateOnChannel36AndChannel6) {
    struct Case {
        UCHAR channel;
        UCHAR mlmeRate;
        UCHAR rtsRate;
        UCHAR mode;
        UCHAR bcastMcs;
    };
    pPort->CommonCfg.PhyMode = PHY_11ABGN_MIXED;
    for (const Case& c : {Case{36, 4, 4, MODE_OFDM, 4}, Case{6, 0, 3, MODE_CCK, 0}}) {
        pPort->Channel = c.channel;
        MlmeUpdateTxRates(pAd, pPort, 0);
        EXPECT_EQ(pPort->MlmeRate, c.mlmeRate) << "channel " << int(c.channel);
        EXPECT_EQ(pPort->CommonCfg.BasicMlmeRate, c.mlmeRate);
        EXPECT_EQ(pPort->CommonCfg.RtsRate, c.rtsRate);
        EXPECT_EQ(Mode(pPort->CommonCfg.MgmtPhyCfg), c.mode);
        EXPECT_EQ(Mcs(pPort->CommonCfg.MgmtPhyCfg), 0u);
        EXPECT_EQ(Mode(bcast_->TxPhyCfg), c.mode);
        EXPECT_EQ(Mcs(bcast_->TxPhyCfg), c.bcastMcs);
    }
}

// At link up the access point's entry takes the port's words at the bandwidth it already had, and the
// management rate stays as it was; with one allowed rate a legacy entry takes the port's word at once.
TEST_F(TxRateSets, LinkUpAndSingleRateUpdateTheAccessPointEntry) {
    Link({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}, {0x30, 0x48, 0x60, 0x6C});
    ap_->TxPhyCfg = 0;
    WRITE_PHY_CFG_MODE(pAd, &ap_->TxPhyCfg, MODE_HTMIX);
    WRITE_PHY_CFG_BW(pAd, &ap_->TxPhyCfg, BW_40);
    pPort->MlmeRate = 9;
    MlmeUpdateTxRates(pAd, pPort, 1);
    EXPECT_EQ(pPort->MlmeRate, 9) << "the management rate is left at link up";
    for (const ULONG* w : {&ap_->TxPhyCfg, &ap_->MaxPhyCfg, &ap_->MinPhyCfg}) EXPECT_EQ(Bw(*w), BW_40);
    EXPECT_EQ(Mcs(ap_->MaxPhyCfg), 7u);
    EXPECT_EQ(Mode(ap_->MinPhyCfg), MODE_CCK);

    // Several allowed rates, no link up: the entry keeps its word.
    ap_->TxPhyCfg = 0;
    WRITE_PHY_CFG_MODE(pAd, &ap_->TxPhyCfg, MODE_OFDM);
    WRITE_PHY_CFG_MCS(pAd, &ap_->TxPhyCfg, 2);
    MlmeUpdateTxRates(pAd, pPort, 0);
    EXPECT_EQ(Mcs(ap_->TxPhyCfg), 2u);
    // One allowed rate (24 Mb/s): the entry takes it.
    std::memset(pPort->CommonCfg.DesireRate, 0, 12);
    pPort->CommonCfg.DesireRate[0] = 0x30;
    MlmeUpdateTxRates(pAd, pPort, 0);
    EXPECT_EQ(Mode(ap_->TxPhyCfg), MODE_OFDM);
    EXPECT_EQ(Mcs(ap_->TxPhyCfg), 4u) << "24 Mb/s is OFDM MCS 4";
}

class HtVhtRates : public TxRateSets {
  protected:
    void SetUp() override {
        TxRateSets::SetUp();
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        pPort->CommonCfg.PhyMode = PHY_11ABGN_MIXED;
        DESIRED_HT_PHY& d = pPort->CommonCfg.DesiredHtPhy;
        d.bHtEnable = TRUE;
        d.MCSSet[0] = 0xFF;
        d.MCSSet[1] = 0xFF;
        pAd->StaActive.SupportedHtPhy.bHtEnable = TRUE;
        pAd->HwCfg.AntCfgNic.field.TxPath = 2;
    }
};

// An HT partner that offers MCS 0-23 while the port allows MCS 0-15: MCS 15, HT mixed; the entry of the
// access point gets the word without STBC (two streams).
TEST_F(HtVhtRates, HtPartnerWithThreeStreamsGivesMcs15) {
    DESIRED_HT_PHY& s = pAd->StaActive.SupportedHtPhy;
    s.MCSSet[0] = s.MCSSet[1] = s.MCSSet[2] = 0xFF;
    s.HtCapInfo = HT_CAP_INFO_TX_STBC;
    pPort->CommonCfg.DesiredHtPhy.HtCapInfo = HT_CAP_INFO_TX_STBC;
    MlmeUpdateHtVhtTxRates(pAd, pPort, ap_->wcid);
    const COMMON_CFG& cc = pPort->CommonCfg;
    EXPECT_EQ(Mcs(cc.MaxPhyCfg), 15u);
    EXPECT_EQ(Mode(cc.TxPhyCfg), MODE_HTMIX);
    EXPECT_EQ(READ_PHY_CFG_STBC(pAd, &cc.MaxPhyCfg), 1u);
    EXPECT_EQ(Mcs(cc.MinPhyCfg), 0u);
    EXPECT_EQ(Mcs(ap_->TxPhyCfg), 15u);
    EXPECT_EQ(Mcs(ap_->MaxPhyCfg), 15u);
    EXPECT_EQ(READ_PHY_CFG_STBC(pAd, &ap_->TxPhyCfg), 0u);
}

// 40 MHz agreed for the link and short GI at 40 MHz on both sides; a one-stream partner gives MCS 7.
TEST_F(HtVhtRates, FortyMegahertzWithShortGuardInterval) {
    DESIRED_HT_PHY& s = pAd->StaActive.SupportedHtPhy;
    s.MCSSet[0] = 0xFF;
    s.ShortGIfor40 = 1;
    pPort->CommonCfg.DesiredHtPhy.ShortGIfor40 = 1;
    pPort->MlmeAux.HtCapability.HtCapInfo = HT_CAP_INFO_CHANNEL_WIDTH;
    MlmeUpdateHtVhtTxRates(pAd, pPort, ap_->wcid);
    const COMMON_CFG& cc = pPort->CommonCfg;
    EXPECT_EQ(Bw(cc.MaxPhyCfg), BW_40);
    EXPECT_EQ(READ_PHY_CFG_SHORT_GI(pAd, &cc.MaxPhyCfg), 1u);
    EXPECT_EQ(Mcs(cc.MaxPhyCfg), 7u);
    EXPECT_EQ(Bw(cc.MinPhyCfg), BW_20);
    EXPECT_EQ(READ_PHY_CFG_SHORT_GI(pAd, &cc.MinPhyCfg), 0u);
}

// A port with a fixed MCS (its MCS set does not start with 0xFF) sends at the highest MCS both allow.
TEST_F(HtVhtRates, FixedMcsOfAStationPort) {
    DESIRED_HT_PHY& s = pAd->StaActive.SupportedHtPhy;
    s.MCSSet[0] = s.MCSSet[1] = 0xFF;
    DESIRED_HT_PHY& d = pPort->CommonCfg.DesiredHtPhy;
    d.MCSSet[0] = 0x20;  // MCS 5 only
    d.MCSSet[1] = 0;
    MlmeUpdateHtVhtTxRates(pAd, pPort, ap_->wcid);
    EXPECT_EQ(Mcs(pPort->CommonCfg.MaxPhyCfg), 5u);
    EXPECT_EQ(Mcs(pPort->CommonCfg.MinPhyCfg), 5u);
}

// VHT: the basic MCS maps give 2 bits per stream count (0: MCS 0-7, 1: 0-8, 2: 0-9, 3: none). A partner
// without a second stream and MCS 0-9 on one stream on both sides gives one stream at MCS 9; two streams
// on both sides give two streams at the smaller maximum.
TEST_F(HtVhtRates, VhtStreamsAndMcsFromBothMaps) {
    pAd->chipCap.ChipGeneration = 2;  // the layout with a stream field
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = TRUE;
    pAd->StaActive.SupportedVhtPhy.bVhtEnable = TRUE;
    pAd->StaActive.SupportedHtPhy.MCSSet[0] = 0xFF;
    pPort->CommonCfg.DesiredVhtPhy.VhtOperation.BasicMcsSet = 0xFFFA;  // 1 and 2 streams: MCS 0-9
    struct Case {
        USHORT partner;
        ULONG mcs;
        ULONG nss;  // 0: one stream
    };
    for (const Case& c : {Case{0xFFFE, 9, 0}, Case{0xFFF6, 8, 1}, Case{0xFFFF, 0, 0}}) {
        pPort->MlmeAux.VhtOperation.BasicMcsSet = c.partner;
        MlmeUpdateHtVhtTxRates(pAd, pPort, ap_->wcid);
        const COMMON_CFG& cc = pPort->CommonCfg;
        EXPECT_EQ(Mode(cc.MaxPhyCfg), MODE_VHT) << std::hex << c.partner;
        EXPECT_EQ(Mcs(cc.MaxPhyCfg), c.mcs) << std::hex << c.partner;
        EXPECT_EQ(READ_PHY_CFG_NSS(pAd, &cc.MaxPhyCfg), c.nss) << std::hex << c.partner;
        EXPECT_EQ(Mode(cc.TxPhyCfg), MODE_VHT);
    }
}

// VHT bandwidth: both sides' channel-width sets 0 give 80 MHz unless the partner's VHT operation says
// 20/40 MHz, when the agreed HT width counts.
TEST_F(HtVhtRates, VhtBandwidthFollowsThePartnersOperation) {
    pAd->chipCap.ChipGeneration = 2;
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = TRUE;
    pAd->StaActive.SupportedHtPhy.MCSSet[0] = 0xFF;
    pPort->MlmeAux.HtCapability.HtCapInfo = HT_CAP_INFO_CHANNEL_WIDTH;
    pPort->MlmeAux.VhtOperation.ChannelWidth = 1;
    MlmeUpdateHtVhtTxRates(pAd, pPort, 0xFF);
    EXPECT_EQ(Bw(pPort->CommonCfg.MaxPhyCfg), BW_80);
    pPort->MlmeAux.VhtOperation.ChannelWidth = 0;
    MlmeUpdateHtVhtTxRates(pAd, pPort, 0xFF);
    EXPECT_EQ(Bw(pPort->CommonCfg.MaxPhyCfg), BW_40);
}

// Without HT on the link nothing of the HT/VHT words changes.
TEST_F(HtVhtRates, NoHtLinkLeavesTheWords) {
    pAd->StaActive.SupportedHtPhy.bHtEnable = FALSE;
    pPort->CommonCfg.MaxPhyCfg = 0x1234;
    MlmeUpdateHtVhtTxRates(pAd, pPort, ap_->wcid);
    EXPECT_EQ(pPort->CommonCfg.MaxPhyCfg, 0x1234u);
}

}  // namespace test_tx_rate_sets
