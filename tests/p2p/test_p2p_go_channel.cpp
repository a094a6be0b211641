// The group owner's channel and PHY set-up without a bus: the start at 20 MHz on the group's channel in both
// bands with the station link down (HT capabilities keep short guard intervals and STBC), the bandwidth
// the channel switch derives from the centre channel (taken again back on the operating channel by a group
// owner only), and automatic rate switching by the rate set.
#include <vector>

#include "driver/p2p/p2p_group.h"
#include "tests/p2p/p2p_fixture.h"

namespace test_p2p_go_channel {

class P2pGoChannelTest : public kxtest::P2pCoreFixture {
  protected:
    void SetUp() override {
        P2pCoreFixture::SetUp();
        P2pInitConfig(pAd);
        SetChannels({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 36, 40, 44, 48, 140, 149, 153});
    }
};

TEST_F(P2pGoChannelTest, TheGroupOwnerStartsAt20MHzOnItsChannelInBothBands) {
    for (const UCHAR ch : {UCHAR(1), UCHAR(6), UCHAR(11), UCHAR(36), UCHAR(40), UCHAR(140), UCHAR(153)}) {
        SCOPED_TRACE(static_cast<int>(ch));
        cfg->GroupOpChannel = ch;
        cfg->OperatingChannel = ch;
        pPort->Channel = 3;
        pPort->CentralChannel = 5;
        pPort->BBPCurrentBW = BW_40;
        pPort->SoftAP.ApCfg.HtCapability.HtCapInfo = HT_CAP_INFO_CHANNEL_WIDTH;
        pPort->SoftAP.ApCfg.AddHtInfo.AddHtInfo = 0x07;
        P2pSetDefaultGOHt(pAd, pPort);
        P2pGoSwitchChannel(pAd, pPort);
        const HT_CAPABILITY_IE& ht = pPort->SoftAP.ApCfg.HtCapability;
        EXPECT_EQ(pPort->Channel, ch);
        EXPECT_EQ(pPort->CentralChannel, ch);
        EXPECT_EQ(cfg->GroupCentralChannel, ch);
        EXPECT_EQ(pPort->BBPCurrentBW, BW_20);
        EXPECT_EQ(cfg->GroupBw, 1);
        EXPECT_EQ(ht.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH, 0);
        const USHORT kept = HT_CAP_INFO_SHORT_GI_20 | HT_CAP_INFO_SHORT_GI_40 | HT_CAP_INFO_TX_STBC;
        EXPECT_EQ(ht.HtCapInfo & kept, kept);
        EXPECT_EQ((ht.HtCapInfo & HT_CAP_INFO_RX_STBC_MASK) >> HT_CAP_INFO_RX_STBC_SHIFT, 1);
        EXPECT_EQ(ht.MCSSet[0], 0xFF);
        EXPECT_EQ(pPort->SoftAP.ApCfg.AddHtInfo.ControlChan, ch);
        EXPECT_EQ(pPort->SoftAP.ApCfg.AddHtInfo.AddHtInfo & 0x07, 0);
    }
}

TEST_F(P2pGoChannelTest, TheChannelSwitchTakesItsWidthFromTheCentreChannel) {
    struct Case {
        const char* name;
        UCHAR channel, central;
        ULONG feature11n;
        UCHAR bw;
    } const cases[] = {
        {"secondary above", 6, 8, 0, BW_40},
        {"secondary below", 6, 4, 0, BW_40},
        {"20 MHz", 6, 6, 0, BW_20},
        {"40 MHz off in the feature word", 6, 8, 3, BW_20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->Channel = c.channel;
        pPort->CentralChannel = c.central;
        pPort->BBPCurrentBW = BW_20;
        pAd->Feature11n = c.feature11n | 0x10;
        P2pGoSwitchChannel(pAd, pPort);
        EXPECT_EQ(pPort->BBPCurrentBW, c.bw);
        EXPECT_EQ(pAd->Feature11n & 0x2, 0u);
        EXPECT_EQ(pAd->Feature11n & 0x10, 0x10u);
    }
}

// Back on the operating channel after an off-channel frame, only a group owner takes its width from the
// centre channel again; a device port without a group is left as it is.
TEST_F(P2pGoChannelTest, BackOnTheOperatingChannelOnlyAGroupOwnerSwitches) {
    struct Case {
        const char* name;
        ULONG subtype;
        UCHAR bw;
        ULONG feature11n;
    } const cases[] = {
        {"group owner", PORTSUBTYPE_P2PGO, BW_40, 0x10},
        {"device without a group", PORTSUBTYPE_STA, BW_20, 0x12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg->PortNumber = static_cast<UCHAR>(pPort->PortNumber);
        pPort->PortSubtype = c.subtype;
        pPort->Channel = 6;
        pPort->CentralChannel = 8;
        pPort->BBPCurrentBW = BW_20;
        pAd->Feature11n = 0x12;
        P2pBackToOpChannel(pAd, pPort);
        EXPECT_EQ(pPort->BBPCurrentBW, c.bw);
        EXPECT_EQ(pAd->Feature11n, c.feature11n);
    }
}

TEST_F(P2pGoChannelTest, RateSwitchingFollowsTheRateSet) {
    struct Case {
        const char* name;
        std::vector<UCHAR> rates;
        bool on;
    } const cases[] = {
        {"one rate", {0x82}, false},
        {"one known rate among unknown ones", {0x82, 0x03, 0x05}, false},
        {"basic and extended rates", {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12}, true},
        {"none", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(pPort->CommonCfg.SupRate, 0, sizeof(pPort->CommonCfg.SupRate));
        if (!c.rates.empty()) std::memcpy(pPort->CommonCfg.SupRate, c.rates.data(), c.rates.size());
        const ULONG others = 0x401;  // the adapter's other status bits are left as they are
        pAd->OpStatusFlags = others | (c.on ? 0 : 0x40);
        P2pSetGOTxRateSwitch(pAd, pPort);
        EXPECT_EQ((pAd->OpStatusFlags & 0x40) != 0, c.on);
        EXPECT_EQ(pAd->OpStatusFlags & ~0x40u, others);
        EXPECT_EQ(pPort->CommonCfg.bAutoTxRateSwitch != 0, c.on);
    }
}

}  // namespace test_p2p_go_channel
