// The join half of the sync machine: the chosen network's beacon or probe response, built here byte by byte
// as 802.11 lays it out, ends the wait. Effects read: the confirmation to the control machine (status and
// transmitter address), the sync state, the port's channel and centre channel, what MlmeAux and the peer's
// MAC-table entry hold after the capability agreement.
#include <cstring>
#include <string>
#include <vector>

#include "driver/frame/sw_ctrl.h"
#include "driver/frame/user_cfg.h"
#include "driver/softap/mac_table.h"
#include "tests/mlme/sync_fixture.h"

namespace kxtest {
namespace test_sync_join {

// The two addresses differ only in the last octet, so a comparison that stops short of six bytes
// would take one network for the other.
constexpr UCHAR kBssid[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x06};
constexpr UCHAR kOther[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x77};

// What the network's frame says.
struct Net {
    UCHAR subtype = 8;  // beacon; 5 probe response
    // Held as a pointer and not copied: the address must outlive the Net and every Frame() built
    // from it. The namespace constants above do.
    const UCHAR* bssid = kBssid;
    std::string ssid = "kx-join";
    UCHAR channel = 6;
    // Bit 0 marks an infrastructure network (ESS), bit 10 short slot time.
    USHORT capability = 0x0401;
    // The low seven bits count units of 500 kb/s and the top bit marks a basic rate: 0x82 is 1
    // Mb/s and basic, 0x0C is 6 Mb/s, 0x6C is 54 Mb/s. Twelve entries are more than one Supported
    // Rates element takes, so Frame() splits them.
    std::vector<UCHAR> rates = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
    std::vector<UCHAR> extRates;  // when set: Supported Rates holds `rates` whole, Extended these
    bool ht = true;
    USHORT htCapInfo = 0x0062;  // 40 MHz, short GI 20 and 40
    UCHAR ampdu = 0x0F;         // exponent 3, density 3
    UCHAR mcs0 = 0xFF, mcs1 = 0xFF;
    // Bits 0-1 give the secondary channel (1 above, 3 below) and bit 2 allows the wider width, so
    // the tests use 0x05 for above and 0x07 for below.
    UCHAR htOpByte1 = 0x05;  // secondary above, 40 MHz allowed
    bool vht = false;
    UCHAR vhtWidth = 0;
    UCHAR vhtSeg1 = 0;
    // Two bits per spatial stream, lowest stream first: the final 0xA is 2 and 2, MCS 0-9 on
    // streams one and two, and each remaining 3 means the stream is not supported.
    USHORT vhtRxMap = 0xFFFA, vhtTxMap = 0xFFFA;
    ULONG vhtCapInfo = 0x10;   // receive LDPC
    std::vector<UCHAR> extra;  // further elements, as they go on the air
};

// Appends identifier, length and body. The length is a single octet, so a body must not exceed 255
// bytes or the length would no longer match what follows it.
void Element(std::vector<UCHAR>& f, UCHAR id, const std::vector<UCHAR>& body) {
    f.push_back(id);
    f.push_back(static_cast<UCHAR>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
}

// Low octet first, as 802.11 sends its fields: 0x0401 becomes 01 04.
void Le16(std::vector<UCHAR>& v, USHORT x) {
    v.push_back(static_cast<UCHAR>(x));
    v.push_back(static_cast<UCHAR>(x >> 8));
}

// Builds a 24-octet management header, 12 octets of fixed fields and then the elements. The header
// size matters to the first test, which subtracts 24 to get the length of the body.
std::vector<UCHAR> Frame(const Net& n) {
    // The subtype sits in the upper four bits of the first octet, above type 0 (management): 8
    // gives 0x80, 5 gives 0x50. The three zeros are the flags and the duration.
    std::vector<UCHAR> f = {static_cast<UCHAR>(n.subtype << 4), 0, 0, 0};
    const UCHAR bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    f.insert(f.end(), bcast, bcast + 6);
    // Written twice, as transmitter address and as BSSID, so the address a confirmation reports
    // can be compared with the BSSID.
    f.insert(f.end(), n.bssid, n.bssid + 6);
    f.insert(f.end(), n.bssid, n.bssid + 6);
    // Sequence control 0x0010: fragment 0 of sequence number 1.
    f.push_back(0x10);
    f.push_back(0);
    for (int i = 0; i < 8; ++i) f.push_back(0);  // timestamp
    Le16(f, 100);
    Le16(f, n.capability);
    Element(f, 0, std::vector<UCHAR>(n.ssid.begin(), n.ssid.end()));
    // Without extRates at most eight rates go into Supported Rates: the default twelve split into
    // 8 and 4. With extRates set, nSup is the whole of `rates`, so the next Extended element is
    // skipped and only the explicit one is written; the frame never carries two.
    const size_t nSup = !n.extRates.empty() || n.rates.size() < 8 ? n.rates.size() : 8;
    Element(f, 1, std::vector<UCHAR>(n.rates.begin(), n.rates.begin() + nSup));
    Element(f, 3, {n.channel});
    if (n.rates.size() > nSup) Element(f, 50, std::vector<UCHAR>(n.rates.begin() + nSup, n.rates.end()));
    if (!n.extRates.empty()) Element(f, 50, n.extRates);
    if (n.ht) {
        // The content must come to 26 octets: 2 capability, 1 A-MPDU, 16 MCS set, 2 extended
        // capability and 5 zeros.
        std::vector<UCHAR> cap;
        Le16(cap, n.htCapInfo);
        cap.push_back(n.ampdu);
        std::vector<UCHAR> mcs(16, 0);
        mcs[0] = n.mcs0;
        mcs[1] = n.mcs1;
        cap.insert(cap.end(), mcs.begin(), mcs.end());
        Le16(cap, 0x0400);  // +HTC
        for (int i = 0; i < 5; ++i) cap.push_back(0);
        Element(f, 45, cap);
        std::vector<UCHAR> op(22, 0);
        op[0] = n.channel;
        op[1] = n.htOpByte1;
        Element(f, 61, op);
    }
    if (n.vht) {
        // 12 octets: the capability word in 4, then the receive map, receive rate, transmit map
        // and transmit rate in 2 each, with both rates left 0.
        std::vector<UCHAR> cap;
        for (int i = 0; i < 4; ++i) cap.push_back(static_cast<UCHAR>(n.vhtCapInfo >> (8 * i)));
        Le16(cap, n.vhtRxMap);
        Le16(cap, 0);
        Le16(cap, n.vhtTxMap);
        Le16(cap, 0);
        Element(f, 191, cap);
        // Width, first and second centre segment, then the basic MCS map 0xFFFC low octet first,
        // which asks for MCS 0-7 on one stream.
        Element(f, 192, {n.vhtWidth, n.vhtSeg1, 0, 0xFC, 0xFF});
    }
    // Appended raw, so the caller supplies identifier and length too, as in {46, 1, 0x21}.
    f.insert(f.end(), n.extra.begin(), n.extra.end());
    return f;
}

// A test calls Join() to put the machine in its wait, Hear() to deliver a frame, and JoinStatus()
// to read the result. Confirmations pile up in confirms_, so a test that joins more than once must
// clear it before each join.
class SyncJoin : public SyncFixture {
  protected:
    void SetUp() override {
        // The base goes first because everything below writes through pAd and pPort.
        SyncFixture::SetUp();
        Channels(PHY_11ABGN_MIXED, 5 /* 1 to 14 */, 7 /* 36 to 165 */);
        pPort->CommonCfg.DesiredHtPhy.bHtEnable = TRUE;
        pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = 1;
        pPort->CommonCfg.DesiredHtPhy.ShortGIfor20 = 1;
        pPort->CommonCfg.DesiredHtPhy.ShortGIfor40 = 1;
        pPort->CommonCfg.BACapability = 64u << 8;  // transmit window limit 64
        pAd->HwCfg.AntCfgNic.field.RxPath = 1;
        MlmeSyncInitMacTab(pPort);
        NdisInitPeerPools(pAd);
        NdisAllocateSpinLock(&pAd->AdhocKeyLock);
    }
    void TearDown() override {
        // The lock lives inside the adapter, so it is freed before the base tears that down. The
        // null check covers a setup that ended without an adapter.
        if (pAd != nullptr) NdisFreeSpinLock(&pAd->AdhocKeyLock);
        SyncFixture::TearDown();
    }
    // The control machine's candidate 0 is the network; the join asks for it.
    void Join(const Net& n, ULONG idx = 0) {
        // Writes the table directly: the count is set to 1 and entry 0 overwritten, so each join
        // replaces the previous candidate. The request carries only the index into this table.
        BSS_TABLE& t = pPort->MlmeAux.SsidBssTab;
        t.BssNr = 1;
        BSS_ENTRY& e = t.BssEntry[0];
        std::memcpy(e.Bssid, n.bssid, 6);
        e.SsidLen = static_cast<UCHAR>(n.ssid.size());
        std::memcpy(e.Ssid, n.ssid.data(), n.ssid.size());
        // The candidate starts with its centre on the control channel, so a different centre after
        // the join has to come from the heard frame.
        e.Channel = e.CentralChannel = n.channel;
        // Stays 1 for the ad hoc test as well; there only the frame's capability word says IBSS.
        e.BssType = 1;
        Enqueue(KX2_MLME_JOIN_REQ, &idx, sizeof(idx));
    }
    void Hear(const Net& n) {
        const std::vector<UCHAR> f = Frame(n);
        // The three signal values are one per receive chain; the first test finds -40 again at
        // index 0 and -50, times eight, at index 2.
        ASSERT_TRUE(MlmeEnqueueForRecv(pAd, pPort, 0xFF, -40, -45, -50, static_cast<ULONG>(f.size()), f.data()));
        Pump();
    }
    // The one join confirmation: status, and the transmitter address when it has one.
    USHORT JoinStatus(std::vector<UCHAR>* pTa = nullptr) const {
        // These pointers refer into confirms_ and hold only while it is unchanged, which is the
        // length of this call.
        std::vector<const CntlConfirm*> joins;
        for (const CntlConfirm& c : confirms_)
            if (c.MsgType == KX2_JOIN_CONF) joins.push_back(&c);
        // An EXPECT, because ASSERT cannot be used in a function that returns a value. The empty
        // case therefore needs its own return below, or joins[0] would be read from an empty
        // vector.
        EXPECT_EQ(joins.size(), 1u);
        if (joins.empty()) return 0xFFFF;
        // The address occupies bytes 2 to 7, hence the minimum of 8. With a shorter body *pTa is
        // left as it was, so an empty vector passed in stays empty and fails the caller's
        // comparison.
        if (pTa != nullptr && joins[0]->Body.size() >= 8)
            pTa->assign(joins[0]->Body.begin() + 2, joins[0]->Body.begin() + 8);
        return joins[0]->Status;
    }
    PMAC_TAB_ENTRY ApEntry() { return MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP); }
};

TEST_F(SyncJoin, TheChosenNetworksBeaconEndsTheJoinWithItsTransmitterAddress) {
    Net n;
    Join(n);
    ASSERT_EQ(State(), JOIN_WAIT_BEACON);
    // Same name, channel and rates as the chosen network, so the BSSID alone tells the two frames
    // apart.
    Net other = n;
    other.bssid = kOther;
    Hear(other);
    EXPECT_EQ(State(), JOIN_WAIT_BEACON) << "another network's beacon leaves the wait";
    EXPECT_EQ(CountConfirms(KX2_JOIN_CONF), 0u);
    Hear(n);
    EXPECT_EQ(State(), SYNC_IDLE);
    std::vector<UCHAR> ta;
    EXPECT_EQ(JoinStatus(&ta), MLME_SUCCESS);
    EXPECT_EQ(ta, std::vector<UCHAR>(kBssid, kBssid + 6));
    const MLME_AUX& aux = pPort->MlmeAux;
    EXPECT_EQ(std::memcmp(aux.Bssid, kBssid, 6), 0);
    EXPECT_EQ(aux.CapabilityInfo, 0x0401);
    // The twelve default rates arrive as 8 and 4 and are kept in that split.
    EXPECT_EQ(aux.SupRateLen, 8);
    EXPECT_EQ(aux.ExtRateLen, 4) << "the extended rates as well";
    EXPECT_EQ(aux.HtCapabilityLen, SIZE_HT_CAP_IE);
    EXPECT_TRUE(pAd->StaActive.SupportedHtPhy.bHtEnable);
    EXPECT_EQ(pPort->RssiSample.LastRssi[0], -40);
    // The average is kept times eight, and the first sample fills it whole: -50 * 8 = -400.
    EXPECT_EQ(pPort->RssiSample.AvgRssiX8[2], -400);
    EXPECT_EQ(pPort->bStartJoin, 0);
    // 7 is the length of "kx-join" and 6 the channel.
    EXPECT_NE(BssTableSearchWithSsid(&pAd->ScanTab, kBssid, reinterpret_cast<const UCHAR*>("kx-join"), 7, 6),
              BSS_NOT_FOUND)
        << "a network the scan table lacked is entered";
    EXPECT_EQ(pAd->AssocBeaconLen, Frame(n).size() - 24) << "the body is kept for the association indications";
    // The 12 s wait was cancelled: nothing more comes.
    RunMs(13000);
    // 13 s passes the end of the 12 s wait, so a timer still running would have added a second
    // confirmation.
    EXPECT_EQ(CountConfirms(KX2_JOIN_CONF), 1u);
}

TEST_F(SyncJoin, ChannelAndWidthOfTheLink) {
    // The 40 MHz centre lies two channels from the control channel: 6 gives 4 or 8, 36 gives 38.
    // Below channel 2 it would be 0, which is no channel, so the link stays at 20 MHz. At VHT
    // width 1 the centre is segment 1 itself, 42 for channels 36 to 48.
    struct Case {
        const char* name;
        UCHAR channel;
        USHORT htCapInfo;
        UCHAR htOpByte1;
        bool vhtPort;
        bool vht;
        UCHAR vhtWidth;
        UCHAR seg1;
        UCHAR central;
        bool width40;  // the 40 MHz bit this station announces
    } cases[] = {
        {"offset below on 6", 6, 0x0002, 0x07, false, false, 0, 0, 4, true},
        {"offset below on 2 stays 20 MHz", 2, 0x0002, 0x07, false, false, 0, 0, 2, false},
        {"offset above on 6", 6, 0x0002, 0x05, false, false, 0, 0, 8, true},
        {"no 40 MHz capability", 6, 0x0000, 0x05, false, false, 0, 0, 6, true},
        {"VHT width 1: 80 MHz at segment 1", 36, 0x0002, 0x05, true, true, 1, 42, 42, true},
        {"VHT width 0: the HT rule", 36, 0x0002, 0x05, true, true, 0, 0, 38, true},
        {"VHT width 2: 20 MHz", 36, 0x0002, 0x05, true, true, 2, 42, 36, true},
        {"VHT width 3: 20 MHz", 36, 0x0002, 0x05, true, true, 3, 42, 36, true},
        {"VHT network, port without VHT", 36, 0x0002, 0x05, false, true, 1, 42, 38, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        confirms_.clear();
        // The station's wishes are set afresh for each case, so none depends on what the join
        // before it left.
        pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = 1;
        pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = c.vhtPort;
        pPort->CommonCfg.DesiredVhtPhy.ChannelWidth = 1;
        Net n;
        n.channel = c.channel;
        n.htCapInfo = c.htCapInfo;
        n.htOpByte1 = c.htOpByte1;
        n.vht = c.vht;
        n.vhtWidth = c.vhtWidth;
        n.vhtSeg1 = c.seg1;
        Join(n);
        // Puts the latched radio channel on the network's, so the frame counts as heard on its own
        // channel.
        pAd->HwCfg.LatchRfRegs.Channel = c.channel;
        Hear(n);
        EXPECT_EQ(JoinStatus(), MLME_SUCCESS);
        EXPECT_EQ(pPort->Channel, c.channel);
        EXPECT_EQ(pPort->CentralChannel, c.central);
        const bool announced40 = (pPort->MlmeAux.HtCapability.HtCapInfo & 0x0002) != 0;
        // width40 alone does not decide: the case without 40 MHz capability has it true, but its
        // centre 6 equals its channel 6, so no 40 MHz bit is expected. VHT widths 2 and 3 work out
        // the same way with 36.
        EXPECT_EQ(announced40, c.width40 && c.central != c.channel);
        // Byte 4 of the set begins at MCS 32 (4 * 8), so its value 1 is that one rate.
        EXPECT_EQ(pPort->MlmeAux.HtCapability.MCSSet[4], announced40 ? 1 : 0) << "MCS 32 only at 40 MHz";
        EXPECT_EQ(pPort->MlmeAux.bVhtValid, c.vhtPort ? 1 : 0);
        if (c.vhtPort && c.vht) {
            // The kept width is capped at 1: 0 stays 0, while 1, 2 and 3 all become 1.
            EXPECT_EQ(pPort->MlmeAux.VhtOperation.ChannelWidth, c.vhtWidth < 1 ? c.vhtWidth : 1);
            EXPECT_EQ(pPort->MlmeAux.VhtOperation.ChannelCenterFreqSeg2, 0);
        }
    }
}

TEST_F(SyncJoin, TheFortyMegahertzIntolerantSettingPropagates) {
    for (const bool intolerant : {false, true}) {
        SCOPED_TRACE(intolerant);
        confirms_.clear();
        // Bit 0 is the setting and bit 1 the outcome read below. Writing the whole word also
        // clears an outcome left by an earlier join.
        pAd->Feature11n = intolerant ? 0x1 : 0;
        Net n;
        Join(n);
        Hear(n);
        EXPECT_EQ(JoinStatus(), MLME_SUCCESS);
        // Bit 14 of the HT capability word is the 40 MHz intolerant bit.
        EXPECT_EQ((pPort->MlmeAux.HtCapability.HtCapInfo & 0x4000) != 0, intolerant) << "the announced HT capability";
        EXPECT_EQ((pAd->Feature11n & 0x2) != 0, intolerant) << "the link up keeps 20 MHz";
    }
}

// The intolerant setting forces 20 MHz only where the band of the network's channel allows 40 MHz at all:
// channel 14 is the 2.4 GHz band's (its efuse bit), channel 36 the 5 GHz band's.
TEST_F(SyncJoin, TheIntolerantSettingFollowsTheBandBitOfTheNetworksChannel) {
    // Each channel runs once with only its own band's bit set and once with only the other's.
    // Channel 14 with the G bit set is not forced, with only the A bit set it is, so a mix-up of
    // the bands fails both rows.
    const struct {
        UCHAR channel;
        UCHAR htOpByte1;
        bool forG, forA;
        bool force20;
    } cases[] = {
        {14, 0x07, true, false, false},
        {14, 0x07, false, true, true},
        {36, 0x05, false, true, false},
        {36, 0x05, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "channel " << int{c.channel} << ", G " << c.forG << ", A " << c.forA);
        confirms_.clear();
        pAd->Feature11n = 0x1;
        pAd->HwCfg.NicConfig2.field.bDisableBW40ForG = c.forG;
        pAd->HwCfg.NicConfig2.field.bDisableBW40ForA = c.forA;
        Net n;
        n.channel = c.channel;
        n.htOpByte1 = c.htOpByte1;
        Join(n);
        pAd->HwCfg.LatchRfRegs.Channel = c.channel;
        Hear(n);
        EXPECT_EQ(JoinStatus(), MLME_SUCCESS);
        EXPECT_EQ((pAd->Feature11n & 0x2) != 0, c.force20) << "the link up keeps 20 MHz";
    }
    // Clears both efuse bits and the setting, which the loop leaves at its last row's values.
    pAd->HwCfg.NicConfig2.word = 0;
    pAd->Feature11n = 0;
}

TEST_F(SyncJoin, WithoutHtTheLinkIsLegacyAndAnnouncesNoHt) {
    // HT may be missing on either side: the first row drops it from the frame, the second from the
    // port while the frame still carries it.
    struct Case {
        const char* name;
        UCHAR phyMode;
        bool frameHt;
    } cases[] = {{"a legacy network", PHY_11ABGN_MIXED, false}, {"a legacy port", PHY_11BG_MIXED, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        confirms_.clear();
        pPort->CommonCfg.PhyMode = c.phyMode;
        Net n;
        n.ht = c.frameHt;
        Join(n);
        Hear(n);
        EXPECT_EQ(JoinStatus(), MLME_SUCCESS);
        EXPECT_EQ(pPort->MlmeAux.HtCapabilityLen, 0);
        EXPECT_FALSE(pAd->StaActive.SupportedHtPhy.bHtEnable);
        // In the legacy port row the frame still announces a secondary channel above 6; following
        // it would put the centre on 8.
        EXPECT_EQ(pPort->CentralChannel, pPort->Channel);
    }
}

// The network's QoS capability (QoS Info 0x21: update count 1, queue request) is kept for a QoS link only:
// an HT port, or a legacy one with WMM on.
TEST_F(SyncJoin, TheQosCapabilityIsKeptForAQosLink) {
    // 0x21 taken apart: the low four bits give count 1, bit 4 (Q-Ack) is 0, bit 5 (queue request)
    // is 1 and bit 6 (TXOP request) is 0. With the leading valid mark that is {1, 1, 0, 1, 0}.
    struct Case {
        const char* name;
        UCHAR phyMode;
        BOOLEAN wmm;
        std::vector<UCHAR> kept;  // valid, update count, Q-Ack, queue request, TXOP request
    } cases[] = {
        {"HT port", PHY_11ABGN_MIXED, FALSE, {1, 1, 0, 1, 0}},
        {"legacy port with WMM", PHY_11BG_MIXED, TRUE, {1, 1, 0, 1, 0}},
        {"legacy port without WMM", PHY_11BG_MIXED, FALSE, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        confirms_.clear();
        pPort->CommonCfg.PhyMode = c.phyMode;
        pPort->CommonCfg.bWmmCapable = c.wmm;
        // A filler that is neither 0 nor 1, so the zeros expected without WMM must have been
        // written by the join and not merely left there.
        std::memset(pPort->MlmeAux.APQosCapability, 0xEE, sizeof(pPort->MlmeAux.APQosCapability));
        Net n;
        n.extra = {46, 1, 0x21};
        Join(n);
        Hear(n);
        EXPECT_EQ(JoinStatus(), MLME_SUCCESS);
        const UCHAR* q = pPort->MlmeAux.APQosCapability;
        EXPECT_EQ(std::vector<UCHAR>(q, q + 5), c.kept);
    }
}

// Channel 14 kept to 802.11b: the join keeps the four CCK rates and no HT there, and only there.
TEST_F(SyncJoin, OnChannel14KeptTo11bTheLinkHasFourCckRatesAndNoHt) {
    pPort->Ch14BOnly = 1;
    // The same twelve rates are offered on both channels: 14 keeps only the four CCK ones, and 13
    // keeps the full 8 and 4 to show that the restriction stops there.
    struct Case {
        UCHAR channel;
        UCHAR sup, ext, ht;
        bool htEnabled;
    } cases[] = {{14, 4, 0, 0, false}, {13, 8, 4, SIZE_HT_CAP_IE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.channel));
        confirms_.clear();
        // Starts off, so the TRUE expected on channel 13 can only come from this join.
        pAd->StaActive.SupportedHtPhy.bHtEnable = FALSE;
        Net n;
        n.channel = c.channel;
        n.htOpByte1 = 0;  // 20 MHz
        Join(n);
        Hear(n);
        EXPECT_EQ(JoinStatus(), MLME_SUCCESS);
        EXPECT_EQ(pPort->Channel, c.channel);
        EXPECT_EQ(pPort->MlmeAux.SupRateLen, c.sup);
        EXPECT_EQ(pPort->MlmeAux.ExtRateLen, c.ext);
        EXPECT_EQ(pPort->MlmeAux.HtCapabilityLen, c.ht);
        EXPECT_EQ(pAd->StaActive.SupportedHtPhy.bHtEnable ? true : false, c.htEnabled);
    }
}

// What an association request offers comes from the rates the join keeps: never an empty Supported Rates
// set. Rates the station does not know (the HT membership selector, 0xFF) are dropped; when that leaves
// Supported Rates empty the shared extended rates move up; with no rate shared the join fails.
TEST_F(SyncJoin, TheJoinKeepsOnlySharedRatesAndNeverAnEmptySupportedSet) {
    // In the third row 0xFF is dropped and Supported Rates is left empty. Of the nine known
    // extended rates the first eight, the most that set holds, move up, and the ninth, 0x02, stays
    // extended.
    struct Case {
        const char* name;
        std::vector<UCHAR> sup, ext;
        USHORT status;
        std::vector<UCHAR> keptSup, keptExt;
    } cases[] = {
        {"both sets known",
         {0x82, 0x84, 0x8B, 0x96},
         {0x0C, 0x12},
         MLME_SUCCESS,
         {0x82, 0x84, 0x8B, 0x96},
         {0x0C, 0x12}},
        {"a selector among the rates", {0x82, 0xFF, 0x84}, {0x0C}, MLME_SUCCESS, {0x82, 0x84}, {0x0C}},
        {"only a selector, extended rates known",
         {0xFF},
         {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C, 0x02},
         MLME_SUCCESS,
         {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C},
         {0x02}},
        {"no rate shared", {0xFF}, {0xFE}, MLME_JOIN_FAILED, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        confirms_.clear();
        Net n;
        n.rates = c.sup;
        // Being non-empty, this makes Frame() send c.sup whole as Supported Rates, which keeps
        // each row's split as written.
        n.extRates = c.ext;
        Join(n);
        Hear(n);
        EXPECT_EQ(State(), SYNC_IDLE);
        EXPECT_EQ(JoinStatus(), c.status);
        // After a failed join the kept rates carry no expectation, so they are not compared.
        if (c.status != MLME_SUCCESS) continue;
        const MLME_AUX& aux = pPort->MlmeAux;
        EXPECT_EQ(std::vector<UCHAR>(aux.SupRate, aux.SupRate + aux.SupRateLen), c.keptSup);
        EXPECT_EQ(std::vector<UCHAR>(aux.ExtRate, aux.ExtRate + aux.ExtRateLen), c.keptExt);
    }
}

TEST_F(SyncJoin, NoPeerEntryEndsTheJoinWithAFailureAndALaterJoinSucceeds) {
    // The port's table without its peer-AP entry.
    PMAC_TAB_ENTRY ap = ApEntry();
    ASSERT_NE(ap, nullptr);
    // The entry is found by its role, so changing the role hides it from the lookup without
    // removing it. The pointer stays usable to restore it later.
    ap->WlanIdxRole = ROLE_WLANIDX_CLIENT;
    Net n;
    Join(n);
    Hear(n);
    EXPECT_EQ(State(), SYNC_IDLE) << "never left waiting without a timer";
    EXPECT_EQ(JoinStatus(), MLME_JOIN_FAILED);
    RunMs(13000);
    EXPECT_EQ(CountConfirms(KX2_JOIN_CONF), 1u) << "the wait's timer went with it";

    // Drops the failure's confirmation, since JoinStatus() expects exactly one.
    confirms_.clear();
    ap->WlanIdxRole = ROLE_WLANIDX_AP;
    Join(n);
    Hear(n);
    EXPECT_EQ(JoinStatus(), MLME_SUCCESS);
}

TEST_F(SyncJoin, NoFrameWithinTwelveSecondsTimesOut) {
    Net n;
    Join(n);
    // The two runs straddle the limit: still waiting at 11.9 s, over at 12.1 s.
    RunMs(11900);
    EXPECT_EQ(State(), JOIN_WAIT_BEACON);
    RunMs(200);
    EXPECT_EQ(State(), SYNC_IDLE);
    EXPECT_EQ(JoinStatus(), MLME_JOIN_TIMEOUT);
    EXPECT_EQ(pPort->bStartJoin, 0);
}

TEST_F(SyncJoin, AnAdhocNetworkOfTheWrongRatesIsIgnored) {
    // 0x82, 0x84, 0x8B and 0x96 are 1, 2, 5.5 and 11 Mb/s, all CCK; 0x8C, 0x12, 0x98 and 0x24 are
    // 6, 9, 12 and 18 Mb/s, all OFDM. The same CCK list is refused in mode 2 and taken in mode 1,
    // so the mode decides.
    struct Case {
        ULONG adhocMode;
        std::vector<UCHAR> rates;
        bool taken;
    } cases[] = {
        {2, {0x82, 0x84, 0x8B, 0x96}, false},  // 802.11g-only ad hoc, CCK-only network
        {0, {0x8C, 0x12, 0x98, 0x24}, false},  // 802.11b ad hoc, OFDM-only network
        {1, {0x82, 0x84, 0x8B, 0x96}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adhocMode);
        confirms_.clear();
        pAd->StaCfg.AdhocMode = c.adhocMode;
        Net n;
        // Bit 1 set and bit 0 clear: an ad hoc network, not an infrastructure one.
        n.capability = 0x0002;  // IBSS
        n.rates = c.rates;
        n.ht = false;
        Join(n);
        Hear(n);
        // An ignored frame gives no confirmation at all, not a failure, and the machine goes on
        // waiting.
        EXPECT_EQ(CountConfirms(KX2_JOIN_CONF), c.taken ? 1u : 0u);
        EXPECT_EQ(State(), c.taken ? SYNC_IDLE : JOIN_WAIT_BEACON);
        if (c.taken) {
            EXPECT_TRUE(pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON);
            EXPECT_FALSE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON);
            EXPECT_EQ(pAd->AdhocJoiner, 1);
            ASSERT_NE(pAd->pAdhocPeerInUse, nullptr);
            // The peer entry now in use must carry the address of the station whose beacon was
            // heard.
            EXPECT_EQ(std::memcmp(pAd->pAdhocPeerInUse->Addr, kBssid, 6), 0);
        } else {
            // Returns the machine to idle before the next row joins. The timeout confirmation this
            // produces is removed by the clear at the top of the loop.
            RunMs(12100);  // the wait ends by its timer
        }
    }
}

}  // namespace test_sync_join
}  // namespace kxtest
