// HT and VHT action frames in the shared core, over the MLME test world (the frames the driver sends stay in
// the management ring for the test to read): the SM power-save, VHT operating-mode notification and 20/40
// coexistence frames byte by byte and dissected by tshark; what received HT and VHT action frames, channel
// switches and overlapping-BSS scan parameters do to the port and the peer; the VHT MCS map intersection;
// the TX beamforming settings and the beamforming bits the 100 ms tick keeps clear.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/frame/port.h"
#include "driver/linkext/ht_action.h"
#include "driver/linkext/linkext.h"
#include "driver/linkext/txbf.h"
#include "driver/linkext/vht.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "sim/air/pcap_writer.h"
#include "tests/mlme/sync_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_ht_action {

using Bytes = std::vector<UCHAR>;

// Header puts kOwn in the transmitter field, so the byte comparisons hold only while the port
// under test sends from this address. Both addresses are unicast and locally administered (first
// byte 0x02).
constexpr UCHAR kOwn[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x01};
constexpr UCHAR kAp[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};

// The name is the key by which the tshark test finds a frame again, so it has to match the string
// given to OneSent. The bytes are a copy and outlive the fixture that produced them.
struct Captured {
    std::string name;
    Bytes frame;
};
// Every frame the byte tests saw, for the tshark pass at the end.
std::vector<Captured>& Frames() {
    // A function-local static is built on first use and lives until the process ends, so frames
    // gather across tests. Their order here becomes the frame order in the pcap.
    static std::vector<Captured> v;
    return v;
}

// The 24-byte header of an action frame from kOwn to `da` in the BSS kAp.
Bytes Header(const UCHAR* da) {
    // 0xD0 is version 0, type 0 (management), subtype 13 (action). The flags byte and the two
    // duration bytes follow, all zero. The total is 4 + 3 * 6 + 2 = 24 bytes.
    Bytes f = {0xD0, 0x00, 0x00, 0x00};
    f.insert(f.end(), da, da + 6);
    f.insert(f.end(), kOwn, kOwn + 6);
    f.insert(f.end(), kAp, kAp + 6);
    // Sequence control is zero, so an exact comparison also requires that the frame in the ring
    // carries no sequence number yet.
    f.insert(f.end(), {0x00, 0x00});
    return f;
}
// The first argument is taken by value and extended, so the caller's header is never changed and a
// temporary can be moved in.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives each test a port in the BSS kAp with one table entry for that address. Tests drive the
// driver functions directly, then look at the entry, the port, or the frames pushed to the
// management ring after mark_.
class HtAction : public SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        MlmeSyncInitMacTab(pPort);
        std::memcpy(pPort->PortCfg.Bssid, kAp, 6);
        peer_ = MacTableInsertEntry(pAd, pPort, kAp, TRUE);
        ASSERT_NE(peer_, nullptr);
        // The tests treat 32 as the end of the WCID range (32 fails the channel-switch check, 31
        // passes), so the peer has to lie below it.
        ASSERT_LT(peer_->wcid, 32);
        // Taken last, so anything pushed while the world was set up is not counted as output of
        // the test.
        mark_ = pAd->pHifCfg->PushMgmtIndex;
    }
    // The frames handed to the management ring since the last call.
    std::vector<Bytes> Sent() {
        std::vector<Bytes> out;
        const UCHAR push = pAd->pHifCfg->PushMgmtIndex;
        // Walks from the old mark up to, but not including, the push index; after PRIO_RING_SIZE -
        // 1 comes 0. Equal indexes mean nothing new, so a test has to collect its frames before a
        // full ring's worth has been pushed.
        for (UCHAR i = mark_; i != push; i = static_cast<UCHAR>((i + 1) % PRIO_RING_SIZE)) {
            const auto& s = pAd->pHifCfg->MgmtRing[i];
            // The bytes are copied out, so a later push that reuses the slot cannot change what
            // the test compares.
            if (s.Valid && s.pBuffer != nullptr) out.emplace_back(s.pBuffer, s.pBuffer + s.Length);
        }
        // Moving the mark makes each call report only newer frames, which is why a later check for
        // an empty result proves that the last call sent nothing.
        mark_ = push;
        return out;
    }
    // The one frame sent, recorded for tshark under the test's name.
    Bytes OneSent(const std::string& name) {
        std::vector<Bytes> s = Sent();
        EXPECT_EQ(s.size(), 1u) << name;
        // The count check above does not stop the test, so an empty result is returned instead of
        // indexing a missing element. Nothing is recorded for tshark in that case, and the
        // caller's byte comparison fails as well.
        if (s.size() != 1) return {};
        Frames().push_back({name, s[0]});
        return s[0];
    }
    // A received action frame from the peer, as the action machine hands it on.
    MLME_QUEUE_ELEM Received(const Bytes& body, UCHAR wcid = 0xFF) {
        MLME_QUEUE_ELEM e{};
        e.Machine = MLME_MACHINE_ACTION;
        e.PortNumber = pPort->PortNumber;
        // The default 0xFF selects the fixture's peer. Any other value is passed through
        // unchecked, which lets tests name an empty or out-of-range entry.
        e.Wcid = wcid == 0xFF ? peer_->wcid : wcid;
        Bytes f = Header(kOwn);
        // Header writes kOwn as the transmitter. Offset 10 (4 fixed bytes plus the 6-byte
        // receiver) is that field, and it is overwritten so that the frame comes from the peer.
        std::memcpy(f.data() + 10, kAp, 6);
        f = Cat(f, body);
        // The length covers the header and the body: a three-byte body gives 24 + 3 = 27. The rest
        // of Msg stays zero from the initialiser, so a handler that read past the end would see
        // zeros.
        e.MsgLen = static_cast<ULONG>(f.size());
        std::memcpy(e.Msg, f.data(), f.size());
        return e;
    }
    // Width code as the PHY configuration stores it: 0 for 20 MHz, 1 for 40 MHz, 2 for 80 MHz.
    ULONG PeerBw() const { return READ_PHY_CFG_BW(pAd, &peer_->TxPhyCfg); }
    void ChannelList(std::initializer_list<UCHAR> channels) {
        // The count restarts at zero and only the Channel member of each used slot is written;
        // other members keep what the fixture left there.
        pAd->HwCfg.ChannelListNum = 0;
        for (UCHAR c : channels) pAd->HwCfg.ChannelList[pAd->HwCfg.ChannelListNum++].Channel = c;
    }

    PMAC_TAB_ENTRY peer_ = nullptr;
    UCHAR mark_ = 0;
};

// ---- frames we send ------------------------------------------------------------------------------------

TEST_F(HtAction, SmPowerSaveFrameCarriesTheControlByteOfEachMode) {
    // In the control byte bit 0 enables power save and bit 1 selects dynamic mode. Mode 0 (static)
    // therefore gives 0x01, mode 1 (dynamic) gives 0x03, and mode 3 as well as the unlisted 7
    // gives 0x00.
    struct Case {
        UCHAR mode;
        UCHAR control;
        UCHAR mimoPs;  // the port's setting once a Wi-Fi Direct link is up
    } cases[] = {{0, 0x01, 1}, {1, 0x03, 3}, {3, 0x00, 0}, {7, 0x00, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        pPort->P2PCfg.P2PConnectState = 30;
        // The setting starts at 2, a value no case expects, so a missing write to MimoPs shows up
        // in every row.
        pPort->CommonCfg.MimoPs = 2;
        SendSMPSAction(pAd, pPort, peer_->wcid, c.mode);
        const Bytes f = OneSent("smps " + std::to_string(c.mode));
        // Category 7 is HT and action 1 is SM power save; a single control byte follows.
        EXPECT_EQ(f, Cat(Header(kAp), {7, 1, c.control}));
        EXPECT_EQ(pPort->CommonCfg.MimoPs, c.mimoPs);
    }
    // Without a Wi-Fi Direct link the port's own setting stays.
    pPort->P2PCfg.P2PConnectState = 29;
    pPort->CommonCfg.MimoPs = 2;
    // State 29 is one below the 30 used in the loop: the frame still goes out, but the 2 in MimoPs
    // is not replaced.
    SendSMPSAction(pAd, pPort, peer_->wcid, 0);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(pPort->CommonCfg.MimoPs, 2);
    // No peer of that WCID: nothing goes out.
    SendSMPSAction(pAd, pPort, 31, 0);
    // 31 lies inside the table but has no entry, while 200 lies beyond its end, so both the empty
    // lookup and the range check are covered.
    SendSMPSAction(pAd, pPort, 200, 0);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(HtAction, VhtOperatingModeNotificationMovesTheRequestBitsIntoTheField) {
    // This differs from the BSSID, which shows that the destination is read from the request and
    // not taken from the port.
    const UCHAR da[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // The width stays in place while the stream count and stream type move up by two bits. Request
    // 0x25 has width 1, streams code 1 and type 1, giving 0x01 + 0x10 + 0x80 = 0x91. Bits 6 and 7
    // of the request are dropped, so 0xC0 becomes 0x00.
    struct Case {
        UCHAR request;  // bits 0-1 width, 2-4 streams - 1, 5 stream type
        UCHAR field;    // bits 0-1 width, 4-6 streams - 1, 7 stream type
    } cases[] = {{0x00, 0x00}, {0x02, 0x02}, {0x05, 0x11}, {0x1F, 0x73}, {0x25, 0x91}, {0xC0, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.request));
        MLME_QUEUE_ELEM e{};
        e.PortNumber = pPort->PortNumber;
        // The request is a 6-byte destination followed by the operating-mode byte, so 7 is the
        // full length.
        e.MsgLen = 7;
        std::memcpy(e.Msg, da, 6);
        e.Msg[6] = c.request;
        MlmeVhtOperatingModeNotificationAction(pAd, &e);
        const Bytes f = OneSent("vht opmode " + std::to_string(c.request));
        EXPECT_EQ(f, Cat(Header(da), {21, 2, c.field}));
    }
    // A request without its operating-mode byte is not sent.
    MLME_QUEUE_ELEM e{};
    e.PortNumber = pPort->PortNumber;
    // Only the destination is covered. Msg is zeroed, so without the length check this would go
    // out as a valid-looking 20 MHz, one-stream notice.
    e.MsgLen = 6;
    MlmeVhtOperatingModeNotificationAction(pAd, &e);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(HtAction, CoexistenceReportTakesTheFirstOverrideThatApplies) {
    // Bit 1 of the information byte says 40 MHz intolerant and bit 2 asks for a 20 MHz BSS width.
    // The overrides exclude each other rather than add up: control 0x06 yields only 0x02, and
    // control 0x02 with five trigger events also yields only 0x02.
    struct Case {
        const char* name;
        ULONG ctrl;
        ULONG eventA;
        UCHAR info;  // 0: nothing is sent
    } cases[] = {
        {"nothing to say", 0, 0, 0},
        {"trigger events ask for 20 MHz", 0, 2, 0x04},
        {"forced intolerant", 0x02, 5, 0x02},
        {"forced width request", 0x04, 0, 0x04},
        {"forced intolerant wins over forced width", 0x06, 0, 0x02},
        {"clearing wins over the events", 0x08, 3, 0},
        {"clearing the width request", 0x10, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->CommonCfg.Bss2040CoexistCtrl = c.ctrl;
        pPort->CommonCfg.EventANo = c.eventA;
        // Filled with ones beforehand, so a case expecting 0 proves that the byte was written and
        // not merely left alone.
        pPort->CommonCfg.BSSCoexist2040 = 0xFF;
        Update2040CoexistFrameAndNotify(pAd, pPort, peer_->wcid, TRUE);
        EXPECT_EQ(pPort->CommonCfg.BSSCoexist2040, c.info);
        // With no bit set and no intolerant channels to list, the frame would say nothing, so none
        // is expected even though the report was asked for.
        if (c.info == 0) {
            EXPECT_TRUE(Sent().empty());
            continue;
        }
        // Category 4 is public and action 0 is 20/40 BSS coexistence management. Element 72 with
        // length 1 holds the information byte.
        EXPECT_EQ(OneSent(c.name), Cat(Header(kAp), {4, 0, 72, 1, c.info}));
    }
}

TEST_F(HtAction, IntolerantChannelsAreReportedOncePerClassInClassOrder) {
    INTOLERANT_CHANNEL_LIST& l = pPort->IntolerantChannelList;
    // The records mix the cases on purpose: a duplicate (class 12, channel 9), an invalid record
    // between valid ones (class 0, channel 11), and an unsupported class (40). Within a class the
    // channels keep their record order, so class 0 yields 3 and then 1.
    struct Rec {
        UCHAR cls;
        USHORT ch;
        bool valid;
    } recs[] = {{12, 9, true}, {0, 3, true}, {12, 9, true}, {12, 2, true}, {40, 6, true}, {0, 11, false}, {0, 1, true}};
    for (size_t i = 0; i < sizeof(recs) / sizeof(recs[0]); ++i) {
        l.Entry[i].bValid = recs[i].valid;
        l.Entry[i].OperatingClass = recs[i].cls;
        l.Entry[i].Channel = recs[i].ch;
    }
    l.Count = 7;
    Update2040CoexistFrameAndNotify(pAd, pPort, peer_->wcid, TRUE);
    // Class 0 first (3, 1), then class 12 (9 once, 2); class 40 is not one the report carries.
    EXPECT_EQ(OneSent("intolerant report"), Cat(Header(kAp), {4, 0, 72, 1, 0, 73, 3, 0, 3, 1, 73, 3, 12, 9, 2}));
    // The records reported are used up; the one of class 40 stays.
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(l.Entry[i].bValid, i == 4 ? TRUE : FALSE) << i;
    // Only the class 40 record is still valid, and it yields no element. With a zero information
    // byte as well, the second call has nothing to send.
    Update2040CoexistFrameAndNotify(pAd, pPort, peer_->wcid, TRUE);
    EXPECT_TRUE(Sent().empty());

    // The fixed report of the override bit, without touching the records.
    pPort->CommonCfg.Bss2040CoexistCtrl = 0x40;
    Update2040CoexistFrameAndNotify(pAd, pPort, peer_->wcid, TRUE);
    // The information byte is 0 here, yet the frame goes out because it carries an element 73:
    // length 2, class 0, channel 3.
    EXPECT_EQ(OneSent("fixed intolerant report"), Cat(Header(kAp), {4, 0, 72, 1, 0, 73, 2, 0, 3}));
    EXPECT_EQ(l.Entry[4].bValid, TRUE);
    // Without the report asked for, an empty information byte sends nothing.
    Update2040CoexistFrameAndNotify(pAd, pPort, peer_->wcid, FALSE);
    // Control bit 0x40 is still set, so it is the FALSE argument alone that suppresses the fixed
    // report.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(HtAction, AFullIntolerantListFitsTheFrame) {
    INTOLERANT_CHANNEL_LIST& l = pPort->IntolerantChannelList;
    const UCHAR classes[] = {0, 11, 12, 32, 33, 54, 55};
    for (ULONG i = 0; i < MAX_INTOLERANT_CHANNELS; ++i) {
        // Every channel number is different, so no record is dropped as a duplicate. Taking the
        // classes in turn gives the first four classes five channels each and the other three four
        // each: 20 + 12 = 32.
        l.Entry[i] = {TRUE, {}, classes[i % 7], static_cast<USHORT>(i + 1)};
    }
    Update2040CoexistFrameAndNotify(pAd, pPort, peer_->wcid, TRUE);
    // The expected size is the 24-byte header, category and action (2) and element 72 (3),
    // together 29. Seven elements add 3 bytes each for ID, length and class, and the channels add
    // 32, so 29 + 21 + 32 = 82.
    const Bytes f = OneSent("full intolerant report");
    // Seven elements, one per class, 32 channels in all.
    EXPECT_EQ(f.size(), 29u + 7 * 3 + 32);
}

// ---- frames we receive ---------------------------------------------------------------------------------

TEST_F(HtAction, NotifyChannelWidthFollowsTheLinkAndOurCapability) {
    // A request for 20 MHz is followed on an HT station link. One for 40 MHz takes effect only if
    // the link was set up at 40 MHz; if our own capability lacks 40 MHz, the peer is put on 20
    // MHz. The starting width differs from the result wherever a change is expected.
    struct Case {
        const char* name;
        BOOLEAN ht;
        UCHAR linkWidth;
        bool announce40;
        ULONG portType;
        UCHAR width;
        ULONG before;
        ULONG after;
    } cases[] = {
        {"legacy link ignores it", FALSE, 1, true, PORT_TYPE_EXT_STA, 0, 1, 1},
        {"20 MHz asked", TRUE, 1, true, PORT_TYPE_EXT_STA, 0, 1, 0},
        {"40 MHz on a 40 MHz link", TRUE, 1, true, PORT_TYPE_EXT_STA, 1, 0, 1},
        {"40 MHz needs a new association", TRUE, 0, true, PORT_TYPE_EXT_STA, 1, 0, 0},
        {"40 MHz beyond our capability", TRUE, 0, false, PORT_TYPE_EXT_STA, 1, 1, 0},
        {"access-point port ignores it", TRUE, 1, true, PORT_TYPE_EXT_AP, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->StaActive.SupportedHtPhy.bHtEnable = c.ht;
        pAd->StaActive.SupportedHtPhy.HtChannelWidth = c.linkWidth;
        pPort->CommonCfg.HtCapability.HtCapInfo = c.announce40 ? HT_CAP_INFO_CHANNEL_WIDTH : 0;
        pPort->PortType = c.portType;
        WRITE_PHY_CFG_BW(pAd, &peer_->TxPhyCfg, c.before);
        // Category 7, action 0 is the channel-width notice; its last byte is 0 for 20 MHz only and
        // 1 for any width.
        MLME_QUEUE_ELEM e = Received({7, 0, c.width});
        PeerHTAction(pAd, &e);
        EXPECT_EQ(PeerBw(), c.after);
    }
}

TEST_F(HtAction, SmPowerSaveFromThePeerSetsItsMode) {
    // The reverse of the mapping used for sending. With bit 0 clear the mode is 3 whatever bit 1
    // says, as 0x02 shows. The upper six bits are ignored: 0xFD has bit 0 set and bit 1 clear, so
    // it gives mode 0, just like 0x01.
    struct Case {
        UCHAR control;
        UCHAR mode;
    } cases[] = {{0x00, 3}, {0x02, 3}, {0x01, 0}, {0x03, 1}, {0xFD, 0}, {0xFF, 1}};
    for (const Case& c : cases) {
        // No control byte maps to 9, so each row proves that the handler wrote the mode.
        peer_->MmpsMode = 9;
        MLME_QUEUE_ELEM e = Received({7, 1, c.control});
        PeerHTAction(pAd, &e);
        EXPECT_EQ(peer_->MmpsMode, c.mode) << static_cast<int>(c.control);
    }
}

TEST_F(HtAction, ShortOrStrayHtFramesChangeNothing) {
    pAd->StaActive.SupportedHtPhy.bHtEnable = TRUE;
    WRITE_PHY_CFG_BW(pAd, &peer_->TxPhyCfg, 1);
    peer_->MmpsMode = 9;
    // The first three bodies end before their action or parameter byte. The others carry actions
    // that must leave width and mode alone. Bytes past the end read as zero, so a handler ignoring
    // the length would turn {7, 0} into 20 MHz and {7, 1} into mode 3; the starting values 1 and 9
    // expose both.
    const std::vector<Bytes> bodies = {{7}, {7, 0}, {7, 1}, {7, 8}, {7, 5, 0, 0}, {7, 6, 1}};
    for (const Bytes& b : bodies) {
        MLME_QUEUE_ELEM e = Received(b);
        PeerHTAction(pAd, &e);
    }
    // From an unknown WCID and from one beyond the table.
    MLME_QUEUE_ELEM e = Received({7, 1, 0x01}, 30);
    PeerHTAction(pAd, &e);
    // 40 is past the table's range, unlike 30, which is merely unused. Either frame, if applied,
    // would set mode 0.
    e = Received({7, 1, 0x01}, 40);
    PeerHTAction(pAd, &e);
    EXPECT_EQ(PeerBw(), 1u);
    EXPECT_EQ(peer_->MmpsMode, 9);
}

TEST_F(HtAction, ChannelSwitchRetunesThePortOnlyToAFittingListedChannel) {
    ChannelList({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 36, 40, 149});
    // Secondary 1 puts the extension channel above and 3 puts it below, so channel 6 gets central
    // channel 8 or 4 with width 1. Refused rows expect the values set before the call: channel 1,
    // central channel 1, width 0.
    struct Case {
        const char* name;
        UCHAR channel;
        UCHAR secondary;
        bool announce40;
        UCHAR wantChannel;
        UCHAR wantCentral;
        UCHAR wantBw;
    } cases[] = {
        {"20 MHz", 11, 0, true, 11, 11, 0},
        {"secondary above", 6, 1, true, 6, 8, 1},
        {"secondary below", 6, 3, true, 6, 4, 1},
        {"5 GHz 20 MHz", 36, 0, true, 36, 36, 0},
        {"above on a high channel is refused", 149, 1, true, 1, 1, 0},
        {"below on a low channel is refused", 3, 3, true, 1, 1, 0},
        {"channel outside the list", 13, 0, true, 1, 1, 0},
        {"40 MHz without our capability keeps the channel", 6, 1, false, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts again from channel 1 at 20 MHz, so a switch followed in an earlier row
        // cannot pass for the result of this one.
        pPort->Channel = pPort->CentralChannel = 1;
        pPort->BBPCurrentBW = 0;
        pPort->CommonCfg.HtCapability.HtCapInfo = c.announce40 ? HT_CAP_INFO_CHANNEL_WIDTH : 0;
        WRITE_PHY_CFG_BW(pAd, &peer_->TxPhyCfg, 1);
        ChannelSwitchAction(pAd, peer_->wcid, c.channel, c.secondary);
        EXPECT_EQ(pPort->Channel, c.wantChannel);
        EXPECT_EQ(pPort->CentralChannel, c.wantCentral);
        EXPECT_EQ(pPort->BBPCurrentBW, c.wantBw);
    }
    // The check tests the WCID range only: 31 passes although no peer was inserted there. Whether
    // an entry exists is decided later, in ChannelSwitchAction.
    EXPECT_FALSE(ChannelSwitchSanityCheck(pAd, 32, 6, 0));
    EXPECT_TRUE(ChannelSwitchSanityCheck(pAd, 31, 6, 0));
    // A switch the port follows leaves the peer on the port's width.
    pPort->CommonCfg.HtCapability.HtCapInfo = HT_CAP_INFO_CHANNEL_WIDTH;
    ChannelSwitchAction(pAd, peer_->wcid, 6, 1);
    EXPECT_EQ(PeerBw(), 1u);
    ChannelSwitchAction(pAd, peer_->wcid, 6, 0);
    EXPECT_EQ(PeerBw(), 0u);
    // An unknown peer changes nothing.
    ChannelSwitchAction(pAd, 30, 11, 0);
    // Channel 11 is listed and 20 MHz always fits, so only the missing entry 30 can have kept the
    // port on 6.
    EXPECT_EQ(pPort->Channel, 6);
}

// A peer's operating-mode notice sets that peer's width and streams only, within the adapter's transmit
// paths; the adapter's stream setting stays.
TEST_F(HtAction, VhtOperatingModeFromThePeerSetsItsWidthAndStreams) {
    pAd->chipCap.ChipGeneration = 2;  // the layout with a stream field and a 3-bit width
    // In the field, bits 0-1 are the width, bits 4-6 the streams less one, and bit 7 the stream
    // type. The streams code must be lower than the number of transmit paths: 0x20 means three
    // streams, refused on two paths and taken on three. A wcid of 0 in this table means the
    // fixture's peer.
    struct Case {
        const char* name;
        ULONG txPath;
        UCHAR field;
        UCHAR wcid;
        ULONG len;
        bool applied;
        UCHAR width;
        UCHAR nss;
    } cases[] = {
        {"80 MHz, two streams", 2, 0x12, 0, 27, true, 2, 1},
        {"20 MHz, one stream", 1, 0x00, 0, 27, true, 0, 0},
        {"two streams on one path", 1, 0x10, 0, 27, false, 0, 0},
        {"three streams on two paths", 2, 0x20, 0, 27, false, 0, 0},
        {"three streams on three paths", 3, 0x20, 0, 27, true, 0, 2},
        {"eight streams on three paths", 3, 0x70, 0, 27, false, 0, 0},
        {"two streams, no path set", 0, 0x10, 0, 27, false, 0, 0},
        {"beamforming stream type", 2, 0x81, 0, 27, false, 0, 0},
        {"160 MHz", 2, 0x03, 0, 27, false, 0, 0},
        {"frame too long", 2, 0x12, 0, 28, false, 0, 0},
        {"frame too short", 2, 0x12, 0, 26, false, 0, 0},
        {"WCID beyond the table", 2, 0x12, 40, 27, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->HwCfg.AntCfgNic.field.TxPath = static_cast<USHORT>(c.txPath);
        pAd->HwCfg.StreamCfg = 0x0F;
        peer_->TxPhyCfg = 0;
        // 0xEE is no width code, so a refused notice is recognised by this value still being
        // there.
        peer_->OperatingModeBW = 0xEE;
        MLME_QUEUE_ELEM e = Received({21, 2, c.field}, c.wcid == 0 ? peer_->wcid : c.wcid);
        // The bytes stay the same and only the stated length changes: 24 for the header plus 3 for
        // the body is the one length accepted, so 26 and 28 are both refused.
        e.MsgLen = c.len;
        PeerVHTAction(pAd, &e);
        if (!c.applied) {
            EXPECT_EQ(peer_->OperatingModeBW, 0xEE);
            EXPECT_EQ(pAd->HwCfg.StreamCfg, 0x0F);
            continue;
        }
        EXPECT_EQ(peer_->OperatingModeBW, c.width);
        EXPECT_EQ(READ_PHY_CFG_BW(pAd, &peer_->TxPhyCfg), c.width);
        EXPECT_EQ(READ_PHY_CFG_NSS(pAd, &peer_->TxPhyCfg), c.nss);
        EXPECT_EQ(pAd->HwCfg.StreamCfg, 0x0F) << "the peer's notice changes no other peer's streams";
        EXPECT_EQ(pAd->HwCfg.AntCfgNic.field.TxPath, c.txPath);
    }
    // The other VHT actions are only noted.
    for (UCHAR action : {0, 1, 3}) {
        // These frames carry a field that action 2 would accept with the two transmit paths the
        // last row left set, so only the action number keeps them out. The check below also relies
        // on that last row having been refused, which left 0xEE in place.
        MLME_QUEUE_ELEM e = Received({21, action, 0x12});
        PeerVHTAction(pAd, &e);
        EXPECT_EQ(peer_->OperatingModeBW, 0xEE);
    }
}

TEST_F(HtAction, OverlappingBssScanParametersAreKeptWithinTheirRanges) {
    // Packs seven 16-bit values, low byte first, into the 14 bytes of the element's body.
    auto body = [](std::initializer_list<USHORT> v) {
        Bytes b;
        for (USHORT x : v) b.insert(b.end(), {static_cast<UCHAR>(x), static_cast<UCHAR>(x >> 8)});
        return b;
    };
    // A value out of range is replaced by a default, not by the nearest end: a passive dwell of
    // 1001 becomes 20 and an interval of 5 becomes 900. The delay is the resulting interval times
    // the resulting factor, so 300 * 5 = 1500. Factor 0x0106 is cut to its low byte, 6, before the
    // range check, giving 10 * 6 = 60.
    struct Case {
        const char* name;
        Bytes in;
        USHORT want[7];
        ULONG delay;
    } cases[] = {
        {"in range", body({20, 10, 300, 200, 20, 5, 25}), {20, 10, 300, 200, 20, 5, 25}, 1500},
        {"upper ends",
         body({1000, 1000, 900, 10000, 10000, 100, 100}),
         {1000, 1000, 900, 10000, 10000, 100, 100},
         90000},
        {"below every range", body({4, 9, 5, 199, 19, 4, 0}), {20, 10, 900, 200, 20, 5, 0}, 4500},
        {"above every range", body({1001, 1001, 901, 10001, 10001, 101, 101}), {20, 10, 900, 200, 20, 5, 25}, 4500},
        {"the delay factor keeps its low byte", body({5, 10, 10, 200, 20, 0x0106, 0}), {5, 10, 10, 200, 20, 6, 0}, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call passes a pointer without a length, so the buffer must hold all 14 bytes.
        UpdateBssScanParm(pAd, c.in.data());
        // Listed in the order of the fields on the air, so a mismatch at index i points to the
        // i-th value of the row.
        const USHORT got[7] = {pPort->Dot11OBssScanPassiveDwell,          pPort->Dot11OBssScanActiveDwell,
                               pPort->Dot11BssWidthTriggerScanInt,        pPort->Dot11OBssScanPassiveTotalPerChannel,
                               pPort->Dot11OBssScanActiveTotalPerChannel, pPort->Dot11BssWidthChanTranDelayFactor,
                               pPort->Dot11OBssScanActivityThre};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], c.want[i]) << "field " << i;
        EXPECT_EQ(pPort->Dot11BssWidthChanTranDelay, c.delay);
    }
}

// ---- VHT helpers ---------------------------------------------------------------------------------------

TEST(VhtMcsMap, EachStreamTakesTheLowerCodeAndNotSupportedWins) {
    // Each stream has two bits, with stream 1 lowest; codes 0, 1 and 2 allow MCS up to 7, 8 and 9,
    // and 3 means not supported. For 0xFFFA and 0xFFF9, stream 1 has 2 against 1 and takes 1,
    // stream 2 has 2 on both sides, and the rest stay 3: 0xFFF9. A plain numeric minimum would be
    // wrong for code 3.
    struct Case {
        USHORT a, b, want;
    } cases[] = {
        {0xFFFA, 0xFFF9, 0xFFF9}, {0xFFFA, 0xFFFE, 0xFFFE}, {0x0000, 0xFFFF, 0xFFFF}, {0xAAAA, 0x5555, 0x5555},
        {0x0000, 0xAAAA, 0x0000}, {0xFFFE, 0xFFFB, 0xFFFF}, {0x3FFF, 0xC000, 0xFFFF}, {0x6C93, 0x6C93, 0x6C93},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VhtIntersectMcsMap(c.a, c.b), c.want) << std::hex << c.a << " " << c.b;
        // The operands are swapped because the result must not depend on which side is ours.
        EXPECT_EQ(VhtIntersectMcsMap(c.b, c.a), c.want) << std::hex << c.b << " " << c.a;
    }
}

TEST_F(HtAction, VhtCapabilityInitialiserHonoursTheTestBedSettings) {
    // A setting of 0 turns its feature on: short GI at 80 MHz is bit 5 (0x20), and receive STBC is
    // the three-bit field at 0x700, set to 1. In the last row 0x703 becomes 0x103: the whole STBC
    // field is replaced and the low bits are kept. With zero set, the old value is cleared before
    // the bits are added.
    struct Case {
        UCHAR shortGi, stbc;
        BOOLEAN zero;
        ULONG before;
        ULONG want;
    } cases[] = {
        {0, 0, TRUE, 0xFFFFFFFF, 0x00000120},
        {1, 1, TRUE, 0xFFFFFFFF, 0x00000000},
        {0, 1, FALSE, 0x00000700, 0x00000720},
        {1, 0, FALSE, 0x00000703, 0x00000103},
    };
    for (const Case& c : cases) {
        pAd->SigmaSgi80Set = c.shortGi;
        pAd->SigmaStbcRxSet = c.stbc;
        pPort->CommonCfg.DesiredVhtPhy.VhtCapability.VhtCapInfo = c.before;
        // This copy is only cleared, never given the feature bits, so it ends at 0 or keeps 0x55.
        pPort->CommonCfg.VhtCapability.VhtCapInfo = 0x55;
        VhtInitCapIE(pAd, pPort, c.zero);
        // The fields of the packed elements are read by value: a reference to one may be misaligned.
        const ULONG desired = pPort->CommonCfg.DesiredVhtPhy.VhtCapability.VhtCapInfo;
        const ULONG current = pPort->CommonCfg.VhtCapability.VhtCapInfo;
        EXPECT_EQ(desired, c.want);
        EXPECT_EQ(current, c.zero ? 0u : 0x55u);
    }
    pPort->CommonCfg.DesiredVhtPhy.VhtOperation.ChannelWidth = 1;
    // With FALSE the operation element must survive; only the TRUE call below clears it.
    VhtInitOpIE(pAd, pPort, FALSE);
    EXPECT_EQ(pPort->CommonCfg.DesiredVhtPhy.VhtOperation.ChannelWidth, 1);
    VhtInitOpIE(pAd, pPort, TRUE);
    EXPECT_EQ(pPort->CommonCfg.DesiredVhtPhy.VhtOperation.ChannelWidth, 0);
    pPort->CommonCfg.VhtExtBssLoad[4] = 7;
    VhtInitExtBssLoadIE(pAd, pPort);
    EXPECT_EQ(pPort->CommonCfg.VhtExtBssLoad[4], 0);
}

// ---- TX beamforming ------------------------------------------------------------------------------------

TEST_F(HtAction, BeamformingSettingsCheckLengthAndRange) {
    using SetFn = NDIS_STATUS (*)(PADAPTER, PVOID, ULONG);
    // One table serves three setters: fn is the setter, and field is a pointer to the adapter
    // member it should change. The buffers hold a 32-bit value, low byte first, so {0, 0, 1, 0} is
    // 65536. The eight-byte rows begin with an acceptable value, which leaves the length as the
    // only reason for refusal.
    struct Case {
        const char* name;
        SetFn fn;
        ULONG ADAPTER::*field;
        Bytes buf;
        NDIS_STATUS status;
        ULONG kept;  // the field after the request (it starts at 7)
    } cases[] = {
        {"enable 1", TxBfOidSetETxEn, &ADAPTER::ETxBfEn, {1, 0, 0, 0}, NDIS_STATUS_SUCCESS, 1},
        {"enable 0", TxBfOidSetETxEn, &ADAPTER::ETxBfEn, {0, 0, 0, 0}, NDIS_STATUS_SUCCESS, 0},
        {"enable 2", TxBfOidSetETxEn, &ADAPTER::ETxBfEn, {2, 0, 0, 0}, NDIS_STATUS_INVALID_DATA, 7},
        {"enable, 2 bytes", TxBfOidSetETxEn, &ADAPTER::ETxBfEn, {1, 0}, NDIS_STATUS_INVALID_LENGTH, 7},
        {"enable, 8 bytes",
         TxBfOidSetETxEn,
         &ADAPTER::ETxBfEn,
         {1, 0, 0, 0, 0, 0, 0, 0},
         NDIS_STATUS_INVALID_LENGTH,
         7},
        {"time-out 65535",
         TxBfOidSetETxBfTimeout,
         &ADAPTER::ETxBfTimeout,
         {0xFF, 0xFF, 0, 0},
         NDIS_STATUS_SUCCESS,
         65535},
        {"time-out 65536", TxBfOidSetETxBfTimeout, &ADAPTER::ETxBfTimeout, {0, 0, 1, 0}, NDIS_STATUS_INVALID_DATA, 7},
        {"time-out -1",
         TxBfOidSetETxBfTimeout,
         &ADAPTER::ETxBfTimeout,
         {0xFF, 0xFF, 0xFF, 0xFF},
         NDIS_STATUS_INVALID_DATA,
         7},
        {"time-out, 2 bytes", TxBfOidSetETxBfTimeout, &ADAPTER::ETxBfTimeout, {1, 0}, NDIS_STATUS_INVALID_LENGTH, 7},
        {"feedback 1",
         TxBfOidSetETxBfNonCompressedFeedback,
         &ADAPTER::ETxBfNonCompressedFeedback,
         {1, 0, 0, 0},
         NDIS_STATUS_SUCCESS,
         1},
        {"feedback 3",
         TxBfOidSetETxBfNonCompressedFeedback,
         &ADAPTER::ETxBfNonCompressedFeedback,
         {3, 0, 0, 0},
         NDIS_STATUS_INVALID_DATA,
         7},
        {"feedback, 8 bytes",
         TxBfOidSetETxBfNonCompressedFeedback,
         &ADAPTER::ETxBfNonCompressedFeedback,
         {0, 0, 0, 0, 0, 0, 0, 0},
         NDIS_STATUS_INVALID_LENGTH,
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No request in the table asks for 7, so an unchanged field cannot be mistaken for a
        // stored one.
        pAd->*c.field = 7;
        // The setter takes a non-const pointer, so it works on a copy and the table stays intact.
        Bytes buf = c.buf;
        EXPECT_EQ(c.fn(pAd, buf.data(), static_cast<ULONG>(buf.size())), c.status);
        EXPECT_EQ(pAd->*c.field, c.kept);
    }
}

TEST_F(HtAction, TheTickClearsTheBeamformingBitsOfTheStationsPeer) {
    const ULONG bf = 0x1800;  // implicit (bit 11) and explicit (bit 12) beamforming, generation 1
    pPort->bActive = TRUE;
    PMAC_TAB_ENTRY ap = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    ASSERT_NE(ap, nullptr);
    PMAC_TAB_ENTRY bcast = nullptr;
    // Keeps the last entry in the list that is not the access point's, to serve as the one the
    // tick must leave alone.
    for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr; p = p->Next)
        if (p != ap) bcast = p;
    ASSERT_NE(bcast, nullptr);
    // The bits are cleared only on a pure infrastructure link. DLSCapable blocks the clearing when
    // DirectMode is 0 or 1 but not when it is 2, and an ad hoc link blocks it even while the
    // infrastructure link is up.
    struct Case {
        const char* name;
        ULONG flags;
        UCHAR dls;
        ULONG directMode;
        bool cleared;
    } cases[] = {
        {"infrastructure link", fOP_STATUS_INFRA_ON, 0, 0, true},
        {"DLS on", fOP_STATUS_INFRA_ON, 1, 0, false},
        {"TDLS on", fOP_STATUS_INFRA_ON, 1, 1, false},
        {"direct links allowed in another mode", fOP_STATUS_INFRA_ON, 1, 2, true},
        {"ad hoc link up too", fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // OpMode 0 takes the station path, which handles the access point's entry alone; the next
        // test sets 1 for the access-point path.
        pAd->OpMode = 0;
        pPort->OpStatusFlags = c.flags;
        pPort->DLSCapable = c.dls;
        pPort->DirectMode = c.directMode;
        ap->TxPhyCfg = bf | 0x4007;  // OFDM MCS 7 with both bits
        bcast->TxPhyCfg = bf;
        TxBfApplyMatrixToPacket(pAd);
        // Only bits 11 and 12 may go: 0x5807 becomes 0x4007, with the mode and MCS untouched.
        EXPECT_EQ(ap->TxPhyCfg, c.cleared ? 0x4007u : (bf | 0x4007u));
        EXPECT_EQ(bcast->TxPhyCfg, bf);  // only the access point's entry
    }
}

TEST_F(HtAction, TheTickClearsTheBitsOfEveryLiveStationOfTheAccessPoint) {
    const ULONG bf = 0x1800;
    pAd->OpMode = 1;
    pPort->bActive = TRUE;
    pPort->OpStatusFlags = fOP_STATUS_INFRA_ON;
    std::vector<PMAC_TAB_ENTRY> all;
    // Every entry gets the bits before the tick and is remembered, so the check covers those that
    // must keep them as well.
    for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr; p = p->Next) {
        p->TxPhyCfg = bf | 0x0003;
        all.push_back(p);
    }
    peer_->ValidAsCLI = 1;
    const USHORT role = peer_->WlanIdxRole;
    TxBfApplyMatrixToPacket(pAd);
    for (PMAC_TAB_ENTRY p : all) {
        // An entry counts as live only if it has a nonzero role index and is marked as a valid
        // client. Live entries go from 0x1803 to 0x0003.
        const bool live = p->WlanIdxRole != 0 && p->ValidAsCLI;
        EXPECT_EQ(p->TxPhyCfg, live ? 0x0003u : (bf | 0x0003u)) << static_cast<int>(p->wcid);
    }
    // Checked by name because the loop above would also pass if no entry had counted as live.
    EXPECT_EQ(peer_->TxPhyCfg, 0x0003u);
    // A station no longer live keeps what it has.
    peer_->ValidAsCLI = 0;
    peer_->TxPhyCfg = bf;
    TxBfApplyMatrixToPacket(pAd);
    EXPECT_EQ(peer_->TxPhyCfg, bf);
    // The role index is unchanged, so it was the cleared ValidAsCLI alone that kept the tick away
    // from the entry.
    EXPECT_EQ(peer_->WlanIdxRole, role);
}

// ---- tshark --------------------------------------------------------------------------------------------

// Every frame the tests above sent, written to one pcap: tshark reads each as a clean action frame and
// finds the fields they carry.
TEST(HtActionTshark, ZzEveryFrameDissectsCleanly) {
    const std::vector<Captured>& frames = Frames();
    // The frames live in this process only, so a run filtered to this test has nothing to dissect
    // and is skipped.
    if (frames.empty()) GTEST_SKIP() << "run with the other tests";
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // The process ID keeps test processes running side by side from writing to the same file.
    const std::string path = ::testing::TempDir() + "ht_action_" + std::to_string(getpid()) + ".pcap";
    {
        // The inner block ends the writer's life before tshark opens the file.
        kxsim::PcapWriter w;
        ASSERT_TRUE(w.Open(path));
        uint64_t tsf = 0;
        // The time stamp rises by 1000 with each frame, starting at 1000, so the frames stay in
        // order.
        for (const Captured& c : frames) ASSERT_TRUE(w.Write(c.frame.data(), c.frame.size(), 6, 2, -40, tsf += 1000));
    }
    const std::vector<DissectedFrame> d = Dissect(path);
    // This has to stop the test on a mismatch, because the loop pairs the two lists by index.
    ASSERT_EQ(d.size(), frames.size());
    for (size_t i = 0; i < d.size(); ++i) {
        SCOPED_TRACE(frames[i].name);
        // 0x000d is type 0, subtype 13: a management action frame.
        EXPECT_EQ(d[i].typeSubtype, "0x000d");
        EXPECT_FALSE(d[i].malformed);
        EXPECT_FALSE(d[i].expertError);
        EXPECT_EQ(d[i].bytes, frames[i].frame);
    }
    // Finds the first frame recorded under a name and asks tshark for the given fields of that
    // frame alone. Fields are separated by a space and repeated values of one field by a comma.
    auto fields = [&](const std::string& name, const std::string& f) {
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].name != name) continue;
            // tshark numbers frames from 1 while the vector starts at 0, hence i + 1.
            std::string out = RunCommand("tshark -n -r " + path + " -Y frame.number==" + std::to_string(i + 1) +
                                         " -T fields -E separator=/s -E aggregator=, " + f + " 2>/dev/null");
            while (!out.empty() && out.back() == '\n') out.pop_back();
            return out;
        }
        // A name that was never recorded gives a readable mismatch. The checks below therefore
        // need the tests that record those names to have run in the same process.
        return std::string("(not sent)");
    };
    const std::string smps =
        "-e wlan.fixed.category_code -e wlan.fixed.htact -e wlan.fixed.sm.powercontrol.enabled "
        "-e wlan.fixed.sm.powercontrol.mode";
    EXPECT_EQ(fields("smps 0", smps), "7 0x01 1 0");
    EXPECT_EQ(fields("smps 1", smps), "7 0x01 1 1");
    EXPECT_EQ(fields("vht opmode 5", "-e wlan.fixed.category_code -e wlan.vht.action"), "21 2");
    const std::string coex =
        "-e wlan.fixed.category_code -e wlan.20_40_bc.forty_mhz_intolerant "
        "-e wlan.20_40_bc.20_mhz_bss_width_request -e wlan.tag.number -e wlan.tag.data";
    EXPECT_EQ(fields("forced intolerant", coex), "4 1 0 72 ");  // no tag data: the coexistence element is decoded
    EXPECT_EQ(fields("trigger events ask for 20 MHz", coex), "4 0 1 72 ");
    // Three elements are found: 72, then 73 twice. Their data is the class followed by its
    // channels, so 000301 is class 0 with channels 3 and 1, and 0c0902 is class 12 with channels 9
    // and 2.
    EXPECT_EQ(fields("intolerant report", coex), "4 0 0 72,73,73 000301,0c0902");
}

}  // namespace test_ht_action
}  // namespace kxtest
