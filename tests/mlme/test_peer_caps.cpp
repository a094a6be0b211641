// The peer rate and capability checks: the legacy rate filter, the 40 MHz channel-pair test against the
// channel list, and the HT and VHT agreements read back from MlmeAux (what this station announces on the
// link) and the peer's MAC-table entry.
#include <cstring>
#include <vector>

#include "driver/frame/user_cfg.h"
#include "driver/mlme/sync.h"
#include "driver/softap/mac_table.h"
#include "tests/mlme/mlme_fixture.h"
#include "tests/support/trace_probe.h"

namespace kxtest {
namespace test_peer_caps {

// Runs the driver's peer checks against one prepared port and reads back what they agreed. Setup
// fixes the PHY mode, builds the channel list and creates the MAC table, from which it takes the
// WCID that the checks need. Each test then changes a few port or adapter settings, hands in a
// partner's elements, and reads MlmeAux for what is announced and the entry for what is remembered
// about the partner. The settings carry over from one case to the next within a test, so each loop
// sets again whatever its result depends on.
class PeerCaps : public MlmeFixture {
  protected:
    void SetUp() override {
        MlmeFixture::SetUp();
        pPort->bActive = TRUE;
        pPort->PortType = PORT_TYPE_EXT_STA;
        COMMON_CFG& cfg = pPort->CommonCfg;
        cfg.PhyMode = PHY_11ABGN_MIXED;
        cfg.CountryRegion = 0;       // 1 to 11
        cfg.CountryRegionABand = 7;  // 36 to 64, 100 to 140, 149 to 165
        pAd->HwCfg.ChannelMode = 1;
        // The list is built from the two region codes, so they must be set first. The 40 MHz
        // checks look up both halves of a channel pair in it.
        BuildChannelList(pAd, pPort);
        cfg.DesiredHtPhy.HtChannelWidth = 1;
        cfg.DesiredHtPhy.ShortGIfor20 = 1;
        cfg.DesiredHtPhy.ShortGIfor40 = 1;
        // The exponent is in the low two bits and the density in the three above: 0x17 is 5 << 2
        // plus 3.
        cfg.DesiredHtPhy.AmpduParm = 0x17;  // exponent 3, density 5
        // Bits 8 and up hold the block-ack window limit, here 64 frames.
        cfg.BACapability = 64u << 8;
        pPort->Channel = 6;
        // Control channel 6 with centre 8 is a 40 MHz pair reaching up to channel 10, so width is
        // available unless a test takes it away.
        pPort->CentralChannel = 8;
        pAd->HwCfg.AntCfgNic.field.RxPath = 1;
        // The table must exist before a WCID can be looked up by role in the next step.
        MlmeSyncInitMacTab(pPort);
        wcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP);
        // The HT and VHT checks refuse a WCID of 32, so a larger one would fail every later test
        // for the wrong reason.
        ASSERT_LT(wcid, 32);
    }
    // A partner's HT capabilities and operation.
    static HT_CAPABILITY_IE PeerHt(USHORT info, UCHAR ampdu) {
        HT_CAPABILITY_IE h{};
        h.HtCapInfo = info;
        h.AmpduParm = ampdu;
        // The partner lists MCS 0 to 15, two streams, whatever the test expects this side to
        // announce.
        h.MCSSet[0] = h.MCSSet[1] = 0xFF;
        return h;
    }
    static ADD_HT_INFO_IE PeerOp(bool recommend40) {
        ADD_HT_INFO_IE o{};
        o.ControlChan = 6;
        // 0x05 is a secondary channel above the control channel (low bits 1) plus the bit allowing
        // the wider width (0x04). Zero leaves the partner at 20 MHz.
        o.AddHtInfo = recommend40 ? 0x05 : 0x00;
        return o;
    }
    // The last two arguments say that the partner sent no VHT capabilities; the test of the VHT
    // copy calls the driver directly instead.
    BOOLEAN Check(const HT_CAPABILITY_IE& h, const ADD_HT_INFO_IE& o) {
        return ZPMPCheckHt(pAd, pPort, wcid, &h, &o, FALSE, nullptr);
    }
    PMAC_TAB_ENTRY Entry() { return MacTabFindEntryByWcid(pPort, wcid); }
    const UCHAR* Mcs() const { return pPort->MlmeAux.HtCapability.MCSSet; }

    UCHAR wcid = 0xFF;
};

TEST_F(PeerCaps, RateFilterKeepsWhatThisSideCanUse) {
    struct Case {
        const char* name;
        UCHAR phyMode;
        ULONG bssType;
        ULONG adhocMode;
        UCHAR configured;
        std::vector<UCHAR> in;
        std::vector<UCHAR> out;
    } cases[] = {
        {"802.11b ad hoc on 6",
         PHY_11BG_MIXED,
         2,
         0,
         6,
         {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12},
         {0x82, 0x84, 0x8B, 0x96}},
        {"infrastructure",
         PHY_11BG_MIXED,
         1,
         0,
         6,
         {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12},
         {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12}},
        {"802.11b only", PHY_11B, 1, 0, 6, {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12}, {0x82, 0x84, 0x8B, 0x96}},
        {"ad hoc on 5 GHz", PHY_11ABGN_MIXED, 2, 0, 36, {0x8C, 0x12, 0x98}, {0x8C, 0x12, 0x98}},
        {"unknown rates go", PHY_11BG_MIXED, 1, 0, 6, {0x82, 0x7F, 0x01, 0xEC}, {0x82, 0xEC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->CommonCfg.PhyMode = c.phyMode;
        // Type 2 is ad hoc and type 1 infrastructure. The same six rates on channel 6 lose 0x0C
        // and 0x12 for the first and keep them for the second, while ad hoc on channel 36 keeps
        // its OFDM rates.
        pAd->StaCfg.BssType = c.bssType;
        pAd->StaCfg.AdhocMode = c.adhocMode;
        pPort->ConfiguredChannel = c.configured;
        UCHAR rates[MAX_LEN_OF_SUPPORTED_RATES] = {};
        std::memcpy(rates, c.in.data(), c.in.size());
        UCHAR len = static_cast<UCHAR>(c.in.size());
        MlmeFilterSupportedRates(pAd, rates, &len);
        // The filter works in place, closing the gaps and lowering the length: 0x82, 0x7F, 0x01,
        // 0xEC with length 4 becomes 0x82, 0xEC with length 2. Order and the basic-rate bit 0x80
        // stay as they were.
        EXPECT_EQ(std::vector<UCHAR>(rates, rates + len), c.out);
    }
}

TEST_F(PeerCaps, ARateSetLongerThanARateSetIsReadOnlyThatFar) {
    pAd->StaCfg.BssType = 1;
    UCHAR rates[64];
    // Each byte is a valid rate, 54 Mb/s, so none is dropped for its value and the resulting
    // length shows only where reading stopped.
    std::memset(rates, 0x6C, sizeof(rates));
    UCHAR len = 60;
    MlmeFilterSupportedRates(pAd, rates, &len);
    EXPECT_EQ(len, MAX_LEN_OF_SUPPORTED_RATES);
}

TEST_F(PeerCaps, BothHalvesOfTheFortyMegahertzChannelMustBeListed) {
    struct Case {
        UCHAR central;
        UCHAR control;
        bool ok;
    } cases[] = {
        {8, 6, true},      // 6 and 10
        {4, 6, true},      // 6 and 2
        {3, 1, true},      // 1 and 5
        {6, 6, false},     // 20 MHz
        {1, 3, false},     // nothing below channel 1
        {12, 10, false},   // 14 is not in the 2.4 GHz list here
        {38, 36, true},    // 36 and 40
        {42, 36, true},    // 36 and 44
        {167, 165, false}  // 169 is not listed
    };
    // As the notes beside the cases work it out, the outer half lies two channels beyond the
    // centre, on the side away from the control channel: 6 with centre 8 needs 10, 6 with centre 4
    // needs 2. Equal numbers mean there is no second half, hence a refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.control) << "/" << int(c.central));
        EXPECT_EQ(MlmeCheckBw40EffectedChannel(pAd, c.central, c.control), c.ok ? TRUE : FALSE);
    }
}

TEST_F(PeerCaps, McsSetByReceivePaths) {
    struct Case {
        USHORT rxPath;
        UCHAR atheros;
        UCHAR mcs1;
        UCHAR mcs2;
    } cases[] = {{1, 0, 0x00, 0x00}, {2, 0, 0xFF, 0x00}, {2, 1, 0x3F, 0x00}, {3, 0, 0xFF, 0xFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rxPath << " paths, Atheros " << int(c.atheros));
        pAd->HwCfg.AntCfgNic.field.RxPath = c.rxPath;
        pPort->bAtherosAp = c.atheros;
        // Cleared for each case, so MCS bytes left by the previous path count cannot satisfy the
        // checks.
        pPort->MlmeAux.HtCapability = HT_CAPABILITY_IE{};
        // 0x0062 offers 40 MHz (0x02) and short GI at 20 MHz (0x20) and 40 MHz (0x40).
        ASSERT_TRUE(Check(PeerHt(0x0062, 0x03), PeerOp(true)));
        EXPECT_EQ(Mcs()[0], 0xFF);
        // With two paths an Atheros AP gets 0x3F, which leaves out the top two bits of the second
        // byte, MCS 14 and 15.
        EXPECT_EQ(Mcs()[1], c.mcs1);
        // Three paths announce a full third byte although the partner lists only two. The set
        // describes what this station receives, not the overlap with the partner.
        EXPECT_EQ(Mcs()[2], c.mcs2);
        // Eight MCS go into a byte, so MCS 32 is bit 0 of byte 4.
        EXPECT_EQ(Mcs()[4], 1) << "MCS 32 at 40 MHz";
        EXPECT_TRUE(pPort->MlmeAux.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH);
        EXPECT_EQ((pPort->MlmeAux.HtCapability.HtCapInfo & HT_CAP_INFO_SHORT_GI_40) != 0, c.atheros == 0)
            << "an Atheros AP never gets short GI at 40 MHz";
    }
}

TEST_F(PeerCaps, TheTestWordOffersItsOwnMcsBytesByReceivePaths) {
    pPort->TestWord = 1u << 8;
    // The bytes are taken from the low end: 0x1F for MCS 0 to 7, 0x3F for 8 to 15, 0x7F for 16 to
    // 23. They all differ, so a swapped order would show. Each further receive path releases one
    // more byte.
    pPort->WTESupportedMCS = 0x00'7F3F1F;
    struct Case {
        USHORT rxPath;
        UCHAR mcs0, mcs1, mcs2;
    } cases[] = {{1, 0x1F, 0x00, 0x00}, {2, 0x1F, 0x3F, 0x00}, {3, 0x1F, 0x3F, 0x7F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rxPath);
        pAd->HwCfg.AntCfgNic.field.RxPath = c.rxPath;
        ASSERT_TRUE(Check(PeerHt(0x0062, 0x03), PeerOp(true)));
        EXPECT_EQ(Mcs()[0], c.mcs0);
        EXPECT_EQ(Mcs()[1], c.mcs1);
        EXPECT_EQ(Mcs()[2], c.mcs2);
    }
}

TEST_F(PeerCaps, StbcEachWayOnlyWhereTheOtherSideReceivesIt) {
    struct Case {
        USHORT desired;  // our transmit STBC and one receive stream
        USHORT peer;
        bool tx;
        USHORT rx;
    } cases[] = {
        {0x0180, 0x0100, true, 0x0000},   // the partner receives STBC, sends none
        {0x0180, 0x0080, false, 0x0100},  // the partner sends STBC, receives none
        {0x0000, 0x0180, false, 0x0000},  // we want neither
        {0x0180, 0x0180, true, 0x0100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.desired << "/" << c.peer);
        // Bit 0x0080 is transmit STBC and the field at 0x0100 counts receive streams. Each
        // direction needs our wish and the partner's opposite ability: wanting 0x0180 against a
        // partner's 0x0080 leaves only our receive stream, 0x0100.
        pPort->CommonCfg.DesiredHtPhy.HtCapInfo = c.desired;
        ASSERT_TRUE(Check(PeerHt(c.peer, 0x03), PeerOp(true)));
        const USHORT info = pPort->MlmeAux.HtCapability.HtCapInfo;
        EXPECT_EQ((info & HT_CAP_INFO_TX_STBC) != 0, c.tx);
        EXPECT_EQ(info & HT_CAP_INFO_RX_STBC_MASK, c.rx);
    }
}

TEST_F(PeerCaps, TwentyMegahertzDropsMcs32) {
    struct Case {
        const char* name;
        bool recommend40;
        UCHAR central;
        USHORT nicConfig2;
    } cases[] = {
        {"the AP keeps 20 MHz", false, 8, 0},
        {"the upper half is not listed", true, 14, 0},
        {"40 MHz forbidden on 2.4 GHz", true, 8, 0x0100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asked for afresh in every case, so that a drop to 20 MHz comes from the condition of
        // that case.
        pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = 1;
        pPort->CentralChannel = c.central;
        pAd->HwCfg.NicConfig2.word = c.nicConfig2;
        // Control channel 12 with centre 14 would need channel 16 as its upper half, which the 2.4
        // GHz list does not hold.
        pPort->Channel = c.central == 14 ? 12 : 6;
        // Taken before the call, so that only traces written by this case are counted.
        const size_t mark = kxtest::TraceMark();
        ASSERT_TRUE(Check(PeerHt(0x0062, 0x03), PeerOp(c.recommend40)));
        EXPECT_FALSE(pPort->MlmeAux.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH);
        EXPECT_EQ(Mcs()[4], 0);
        // Bit 8 of the word is the 2.4 GHz switch, traced under its name.
        EXPECT_EQ(kxtest::CountTraces(mark, "pAd->HwCfg.NicConfig2.field.bDisableBW40ForG = 1"),
                  c.nicConfig2 == 0x0100 ? 1u : 0u);
    }
    // The 40 MHz ban of the last case has to go first. Width then comes back, and the missing MCS
    // 32 can be put down to bit 10 of the test word alone.
    pAd->HwCfg.NicConfig2.word = 0;
    pPort->TestWord = 1u << 10;
    pPort->Channel = 6;
    pPort->CentralChannel = 8;
    ASSERT_TRUE(Check(PeerHt(0x0062, 0x03), PeerOp(true)));
    EXPECT_TRUE(pPort->MlmeAux.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH);
    EXPECT_EQ(Mcs()[4], 0) << "the test word removes MCS 32";
}

// The efuse bit of the band the link's channel lies in decides whether 40 MHz is announced: channel 14 is
// the last of the 2.4 GHz band, channel 36 the first of the 5 GHz band.
TEST_F(PeerCaps, FortyMegahertzFollowsTheBandBitOfTheLinksChannel) {
    pPort->CommonCfg.CountryRegion = 5;  // 1 to 14
    // Rebuilt because the region changed. Channel 14 with centre 12 reaches down to 10, and both
    // must be listed before the band bit can be what decides.
    BuildChannelList(pAd, pPort);
    const struct {
        UCHAR channel, central;
        bool forG, forA;
        bool width40;
    } cases[] = {
        {14, 12, true, false, false},
        {14, 12, false, true, true},
        {36, 38, false, true, false},
        {36, 38, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "channel " << int{c.channel} << ", G " << c.forG << ", A " << c.forA);
        pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = 1;
        pPort->Channel = c.channel;
        pPort->CentralChannel = c.central;
        pAd->HwCfg.NicConfig2.field.bDisableBW40ForG = c.forG;
        // Two cases set only the bit of the other band and still expect 40 MHz, which shows that
        // neither bit acts outside its own band.
        pAd->HwCfg.NicConfig2.field.bDisableBW40ForA = c.forA;
        ADD_HT_INFO_IE op = PeerOp(true);
        // PeerOp names channel 6, so the partner's control channel is moved to the one under test.
        op.ControlChan = c.channel;
        ASSERT_TRUE(Check(PeerHt(0x0062, 0x03), op));
        EXPECT_EQ((pPort->MlmeAux.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH) != 0, c.width40);
    }
    pAd->HwCfg.NicConfig2.word = 0;
}

TEST_F(PeerCaps, DensityBlockAckWindowAndStreamFacts) {
    struct Case {
        UCHAR ampdu;  // partner's A-MPDU parameters
        UCHAR winLimit;
        UCHAR density;
        UCHAR baSize;
    } cases[] = {
        {0x0F, 64, 5, 64},  // density 3 raised to 5, exponent 3
        {0x19, 64, 6, 16},  // density 6 kept, exponent 1
        {0x03, 32, 5, 32},  // window held to the port's limit
        {0x00, 64, 5, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "A-MPDU 0x" << std::hex << int(c.ampdu));
        pPort->CommonCfg.BACapability = static_cast<ULONG>(c.winLimit) << 8;
        // 0x0BFC sets both SM power save bits (0x000C), short GI at both widths (0x0060), STBC
        // both ways (0x0380) and the larger A-MSDU (0x0800). The 40 MHz width bit stays clear, yet
        // short GI at 40 MHz is still recorded for the partner.
        ASSERT_TRUE(Check(PeerHt(0x0BFC, c.ampdu), PeerOp(true)));
        PMAC_TAB_ENTRY e = Entry();
        EXPECT_EQ(e->MpduDensity, c.density);
        // The window is 8 << exponent, held to the port's limit: exponent 1 gives 16, while
        // exponent 3 gives 64 and is cut to 32 when the limit is 32.
        EXPECT_EQ(e->BaSizeInUse, c.baSize);
        EXPECT_EQ(e->MaxRAmpduFactor, c.ampdu & 3);
        EXPECT_EQ(e->MmpsMode, 3) << "SM power save bits of the partner";
        EXPECT_EQ(e->AMsduSize, 1);
        const ULONG want = fCLIENT_STATUS_SGI20_CAPABLE | fCLIENT_STATUS_SGI40_CAPABLE | fCLIENT_STATUS_TxSTBC_CAPABLE |
                           fCLIENT_STATUS_RxSTBC_CAPABLE;
        EXPECT_EQ(e->ClientStatusFlags & want, want);
    }
    EXPECT_EQ(pPort->MlmeAux.HtCapability.AmpduParm, 0x17) << "our own exponent and density are announced";
}

TEST_F(PeerCaps, AWcidOf32OrWithoutEntryIsRefusedUntouched) {
    const HT_CAPABILITY_IE h = PeerHt(0x0062, 0x03);
    const ADD_HT_INFO_IE o = PeerOp(true);
    // Switched on first, so the VHT refusal below is due to the WCID and not to the port setting.
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = 1;
    const VHT_CAP_IE vc{};
    const VHT_OP_IE vo{};
    // A copy of the state before the refused calls, to show that they write nothing into the
    // announced HT capabilities.
    const MLME_AUX before = pPort->MlmeAux;
    EXPECT_FALSE(ZPMPCheckHt(pAd, pPort, 32, &h, &o, FALSE, nullptr));
    EXPECT_FALSE(ZPMPCheckVht(pAd, pPort, 32, &vc, &vo));
    EXPECT_FALSE(ZPMPCheckHt(pAd, pPort, 20, &h, &o, FALSE, nullptr)) << "no entry of that WCID on the port";
    EXPECT_EQ(std::memcmp(&before.HtCapability, &pPort->MlmeAux.HtCapability, sizeof(before.HtCapability)), 0);
    EXPECT_EQ(pPort->MlmeAux.bVhtValid, 0);
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = 0;
    EXPECT_FALSE(ZPMPCheckVht(pAd, pPort, wcid, &vc, &vo)) << "VHT off on the port";
}

TEST_F(PeerCaps, VhtMapsIntersectAndTheWidthIsCapped) {
    COMMON_CFG& cfg = pPort->CommonCfg;
    cfg.DesiredVhtPhy.bVhtEnable = 1;
    cfg.DesiredVhtPhy.RxLdpc = 1;
    cfg.DesiredVhtPhy.TxLdpc = 1;
    // Bit 0x10, receive LDPC, is left out here on purpose: when it turns up in the result it must
    // come from the RxLdpc setting above.
    cfg.VhtCapability.VhtCapInfo = 0x0000'0020;
    cfg.VhtCapability.RxMcsMap = 0xFFFA;  // 1 and 2 streams, MCS 0-9
    cfg.VhtCapability.TxMcsMap = 0xFFFA;
    struct Case {
        USHORT peerRx, peerTx;
        ULONG peerInfo;
        UCHAR peerWidth, ownWidth;
        USHORT rx, tx;
        UCHAR txLdpc, width;
    } cases[] = {
        {0xFFFE, 0xFFFC, 0x10, 1, 1, 0xFFFE, 0xFFFE, 1, 1},  // one stream each way is all the partner has
        {0xFFFA, 0xFFEA, 0x00, 1, 0, 0xFFFA, 0xFFFA, 0, 0},  // our maps cap a third stream; no receive LDPC
        {0xFFFF, 0xFFFF, 0x10, 0, 1, 0xFFFF, 0xFFFF, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.peerRx << "/" << c.peerTx);
        cfg.DesiredVhtPhy.ChannelWidth = c.ownWidth;
        VHT_CAP_IE peer{};
        peer.VhtCapInfo = c.peerInfo;
        peer.RxMcsMap = c.peerRx;
        peer.TxMcsMap = c.peerTx;
        const VHT_OP_IE op{c.peerWidth, 42, 50, 0xFFFC};
        // The maps use two bits per stream, where 2 is MCS 0-9 and 3 means no such stream. A
        // stream the partner lacks becomes 3, and a shared one keeps our value: our 0xFFFA against
        // the partner's transmit map 0xFFFC is expected as 0xFFFE.
        ASSERT_TRUE(ZPMPCheckVht(pAd, pPort, wcid, &peer, &op));
        const MLME_AUX& aux = pPort->MlmeAux;
        EXPECT_EQ(aux.bVhtValid, 1);
        EXPECT_EQ(aux.VhtCapability.RxMcsMap, c.rx);
        EXPECT_EQ(aux.VhtCapability.TxMcsMap, c.tx);
        EXPECT_EQ(aux.VhtCapability.VhtCapInfo & 0x10, 0x10u) << "our receive LDPC";
        EXPECT_EQ(aux.VhtCapability.VhtCapInfo & 0x20, 0x20u) << "the rest of our own capability";
        // We may send LDPC only if the partner's 0x10 says it can receive it. The answer is kept
        // in the adapter's active settings, not in the announced element.
        EXPECT_EQ(pAd->StaActive.SupportedVhtPhy.TxLdpc, c.txLdpc);
        // The narrower side wins: a partner at 1 and our own 0 give 0.
        EXPECT_EQ(aux.VhtOperation.ChannelWidth, c.width);
        EXPECT_EQ(aux.VhtOperation.ChannelCenterFreqSeg1, 42);
        EXPECT_EQ(aux.VhtOperation.ChannelCenterFreqSeg2, 0);
    }
}

TEST_F(PeerCaps, TheEntryKeepsThePartnersVhtCapabilitiesWhenBothSidesHaveVht) {
    VHT_CAP_IE peer{};
    peer.VhtCapInfo = 0x12345678;
    const HT_CAPABILITY_IE h = PeerHt(0x0062, 0x03);
    const ADD_HT_INFO_IE o = PeerOp(true);
    for (const UCHAR vhtPort : {0, 1}) {
        pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = vhtPort;
        ASSERT_TRUE(ZPMPCheckHt(pAd, pPort, wcid, &h, &o, TRUE, &peer));
        // The partner brings VHT capabilities in both passes, so the flag follows the port's own
        // switch.
        EXPECT_EQ(Entry()->bVhtCapable, vhtPort);
        if (vhtPort) {
            // 12 bytes are the whole VHT capabilities element: four of capability bits and eight
            // of MCS maps and rates.
            EXPECT_EQ(std::memcmp(Entry()->VhtCapability, &peer, 12), 0);
        }
    }
}

}  // namespace test_peer_caps
}  // namespace kxtest
