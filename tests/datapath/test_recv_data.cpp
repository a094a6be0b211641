// Data and management handling: QoS removal, fragment reassembly (keyed by transmitter, sequence and TID,
// consecutive fragments and PNs), EAPOL to the MLME or the operating system, privacy exemptions, the
// per-buffer batch of an automatic block-ack HT link, and management frame protection.
#include <gtest/gtest.h>

#include "tests/datapath/recv_fixture.h"

namespace kxtest {
namespace test_recv_data {

class RecvData : public RecvFixture {
  protected:
    // Fragment `frag` of an MSDU whose body is cut into pieces of `piece` bytes.
    static Bytes Fragment(const Addr& ta, uint16_t seq, uint8_t frag, bool more, const Bytes& body, bool prot = false) {
        Bytes f =
            Hdr(0x08, static_cast<uint8_t>(0x02 | (more ? 0x04 : 0) | (prot ? 0x40 : 0)), kSta, ta, kSa, seq, frag);
        f.insert(f.end(), body.begin(), body.end());
        return f;
    }
    static kxdev::RxUnitInfo FragInfo(uint64_t pn = 0, uint8_t key = 0, uint8_t wcid = kApWcid) {
        kxdev::RxUnitInfo u = FromAp();
        u.wlanIndex = wcid;
        u.keyIndex = key;
        if (pn != 0) {
            u.group1 = true;
            u.pn = pn;
        }
        return u;
    }
};

Bytes Msdu() {
    Bytes b = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00};
    for (int i = 0; i < 292; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;  // 300 bytes, cut into 100-byte pieces below
}
Bytes Piece(int k) {
    const Bytes m = Msdu();
    return Bytes(m.begin() + 100 * k, m.begin() + 100 * (k + 1));
}

TEST_F(RecvData, ReassemblyTable) {
    struct Step {
        Addr ta;
        uint8_t frag;
        bool more;
        uint64_t pn;
        uint8_t key;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool whole;
    } cases[] = {
        {"three fragments", {{kAp, 0, true, 0, 0}, {kAp, 1, true, 0, 0}, {kAp, 2, false, 0, 0}}, true},
        {"missing middle", {{kAp, 0, true, 0, 0}, {kAp, 2, false, 0, 0}}, false},
        {"second transmitter, same sequence",
         {{kAp, 0, true, 0, 0}, {kOtherAp, 1, true, 0, 0}, {kAp, 2, false, 0, 0}},
         false},
        {"protected, consecutive PNs", {{kAp, 0, true, 10, 1}, {kAp, 1, true, 11, 1}, {kAp, 2, false, 12, 1}}, true},
        {"protected, PN gap", {{kAp, 0, true, 20, 1}, {kAp, 1, true, 23, 1}, {kAp, 2, false, 24, 1}}, false},
        {"protected, other key", {{kAp, 0, true, 30, 1}, {kAp, 1, true, 31, 2}, {kAp, 2, false, 32, 2}}, false},
        {"no first fragment", {{kAp, 1, true, 0, 0}, {kAp, 2, false, 0, 0}}, false},
    };
    // An open link: plaintext fragments are taken there (a protected link refuses them).
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
    uint16_t seq = 700;
    for (const auto& c : cases) {
        kxsim::NdisHostClearReceiveIndications();
        for (const Step& s : c.steps) {
            ReceiveFrame(FragInfo(s.pn, s.key), Fragment(s.ta, seq, s.frag, s.more, Piece(s.frag), s.pn != 0));
        }
        const auto ind = Indicated();
        if (c.whole) {
            ASSERT_EQ(ind.size(), 1u) << c.name;
            // The first fragment's header, More Fragments cleared: the frame goes up whole.
            const Bytes expected = Fragment(kAp, seq, 0, false, Msdu(), c.steps[0].pn != 0);
            EXPECT_EQ(ind[0], expected) << c.name;
        } else {
            EXPECT_TRUE(ind.empty()) << c.name;
        }
        seq += 10;  // another slot... and the same slot index, so a leftover would show
    }
}

// In safe mode the operating system decrypts and reassembles: each fragment goes up as it came.
TEST_F(RecvData, SafeModeIndicatesFragmentsAsTheyCame) {
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
    pPort->bSafeModeEnabled = 1;
    const Bytes first = Fragment(kAp, 760, 0, true, Piece(0), false);
    const Bytes last = Fragment(kAp, 760, 1, false, Piece(1), false);
    ReceiveFrame(FragInfo(0, 0), first);
    ReceiveFrame(FragInfo(0, 0), last);
    const auto ind = Indicated();
    ASSERT_EQ(ind.size(), 2u);
    EXPECT_EQ(ind[0], first);
    EXPECT_EQ(ind[1], last);
}

// A user priority 5 frame goes up with its QoS field removed, header right before the LLC/SNAP header.
TEST_F(RecvData, QosFieldIsRemoved) {
    kxdev::RxUnitInfo u = FromAp();
    u.tid = 5;
    u.padding = true;
    ReceiveFrame(u, Downlink(kSta, 800, 0x0800, 40, 0x33, true, 5));
    const auto inds = kxsim::NdisHostReceiveIndications();
    ASSERT_EQ(inds.size(), 1u);
    EXPECT_EQ(inds[0].frames[0], Downlink(kSta, 800, 0x0800, 40, 0x33));
    NDIS_NET_BUFFER_LIST_8021Q_INFO info;
    info.Value = NET_BUFFER_LIST_INFO(inds[0].nbls[0], Ieee8021QNetBufferListInfo);
    EXPECT_EQ(info.TagHeader.UserPriority, 5u);
}

// Data frames go up only on a port that is connected (or a group owner that takes its clients' frames): a
// station port that is no group owner takes none while it is not connected.
TEST_F(RecvData, ADisconnectedStationPortTakesNoDataFrame) {
    pPort->OpStatusFlags = fOP_STATUS_INFRA_ON;
    ReceiveFrame(FromAp(), Downlink(kSta, 801, 0x0800, 40, 0x33));
    EXPECT_TRUE(kxsim::NdisHostReceiveIndications().empty());
    pPort->OpStatusFlags = fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    ReceiveFrame(FromAp(), Downlink(kSta, 802, 0x0800, 40, 0x33));
    EXPECT_EQ(kxsim::NdisHostReceiveIndications().size(), 1u);
}

// EAPOL: to the operating system normally; while the driver runs the handshake or WPS is in its EAP
// phase it goes to the MLME instead and never to the operating system.
TEST_F(RecvData, EapolGoesUpOnlyWhenTheOperatingSystemRunsTheExchange) {
    MlmeQueueProbe hold(pAd);
    const struct {
        UCHAR driverWpa;
        LONG wsc;
        size_t payload;  // bytes after the LLC/SNAP header (0: the header ends the body)
        bool indicated;
    } cases[] = {{0, 0, 95, true}, {1, 0, 95, false}, {0, 5, 95, false}, {0, 4, 95, true}, {1, 0, 0, false}};
    uint16_t seq = 900;
    for (const auto& c : cases) {
        kxsim::NdisHostClearReceiveIndications();
        pAd->StaCfg.WpaState = c.driverWpa;
        pPort->WscControl.WscState = c.wsc;
        Bytes f = Downlink(kSta, seq++, 0x888E, c.payload);
        if (c.payload > 1) f[24 + 8 + 1] = 3;  // EAPOL-Key
        ReceiveFrame(FromAp(), f);
        EXPECT_EQ(Indicated().size(), c.indicated ? 1u : 0u) << int(c.driverWpa) << "/" << c.wsc << "/" << c.payload;
    }
}

// A TDLS frame (LLC/SNAP type 0x890D, payload type 2, TDLS category 12) is the MLME's, never the operating
// system's, also when its body ends right after the category; a body that differs in either of the two
// bytes after the SNAP header goes up.
TEST_F(RecvData, TdlsFramesAreKeptFromTheOperatingSystem) {
    MlmeQueueProbe hold(pAd);
    const struct {
        UCHAR payloadType, category;
        size_t payload;  // bytes after the SNAP header
        bool toMlme;
    } cases[] = {{2, 12, 40, true}, {2, 12, 2, true}, {1, 12, 40, false}, {2, 13, 40, false}};
    uint16_t seq = 950;
    for (const auto& c : cases) {
        kxsim::NdisHostClearReceiveIndications();
        Bytes f = Downlink(kSta, seq++, 0x890D, c.payload);
        f[24 + 8] = c.payloadType;
        f[24 + 9] = c.category;
        ReceiveFrame(FromAp(), f);
        EXPECT_EQ(Indicated().size(), c.toMlme ? 0u : 1u)
            << int(c.payloadType) << "/" << int(c.category) << "/" << c.payload;
    }
}

// Frames held for the connection code: an early EAP-Request/Identity during WPS, an EAPOL frame while
// the connection code asks for it; neither goes up now, and a frame too long for the held buffer is not
// kept.
TEST_F(RecvData, EarlyEapolFramesAreHeld) {
    pPort->bQueueEapIdentity = 1;
    uint16_t seq = 950;
    // The WPS states before the EAP phase, up to the last; the shortest body that holds the EAP type.
    const struct {
        LONG wsc;
        size_t payload;
    } cases[] = {{2, 20}, {4, 20}, {2, 9}};
    for (const auto& c : cases) {
        pPort->WscControl.WscState = c.wsc;
        pPort->QueuedEapIdentityLen = 0;
        Bytes id = Downlink(kSta, seq++, 0x888E, c.payload);
        id[24 + 8 + 1] = 0;  // EAP packet
        id[24 + 8 + 8] = 1;  // EAP type Identity (body byte 16)
        ReceiveFrame(FromAp(), id);
        EXPECT_EQ(pPort->QueuedEapIdentityLen, id.size()) << c.wsc << "/" << c.payload;
        EXPECT_EQ(Bytes(pPort->QueuedEapIdentity, pPort->QueuedEapIdentity + id.size()), id) << c.wsc;
    }
    pPort->WscControl.WscState = 0;

    RecvQueueNextEapol(pAd, kAp.data());
    const Bytes key = Downlink(kSta, 961, 0x888E, 95);
    ReceiveFrame(FromAp(), key);
    EXPECT_EQ(pAd->pRxCfg->RxEAPOLLen, key.size());
    EXPECT_EQ(Bytes(pAd->pRxCfg->RxEAPOL, pAd->pRxCfg->RxEAPOL + key.size()), key);
    ReceiveFrame(FromAp(), Downlink(kSta, 962, 0x888E, 2048 - 32 + 1));
    EXPECT_EQ(pAd->pRxCfg->RxEAPOLLen, 0u);
    const Bytes longest = Downlink(kSta, 963, 0x888E, 2048 - 32);  // header and body: the buffer exactly
    ReceiveFrame(FromAp(), longest);
    EXPECT_EQ(pAd->pRxCfg->RxEAPOLLen, 2048u);
    EXPECT_TRUE(Indicated().empty());
}

// A retried frame from the access point that the chip leaves to reordering asks, once per access point, for
// RTS/CTS protection and for the cipher check of receive sessions at the next link up; a frame kept out of
// reordering or sent once asks for nothing.
TEST_F(RecvData, RetriedFrameFromTheApAsksForProtectionOnce) {
    PMAC_TAB_ENTRY ap = &pAd->MacTabPool.Entry[kApWcid];
    ASSERT_EQ(ap->bAtherosProtect, 0);
    const struct {
        bool reorder;
        bool retry;
        UCHAR asked;
    } cases[] = {{false, true, 0}, {true, false, 0}, {true, true, 1}, {true, true, 0}};  // the last: asked already
    uint16_t seq = 980;
    for (const auto& c : cases) {
        pPort->bCheckCipherForRxBA = 0;
        kxdev::RxUnitInfo u = FromAp();
        u.noReorder = !c.reorder;
        ReceiveFrame(u, Downlink(kSta, seq++, 0x0800, 40, 0x5C, false, 0, c.retry ? 0x08 : 0));
        EXPECT_EQ(pPort->bCheckCipherForRxBA, c.asked) << c.reorder << c.retry;
    }
    EXPECT_EQ(ap->bAtherosProtect, 1);
}

// The first EAPOL frame of the access point being associated comes while the port still names its previous
// link's BSSID (the association response is still being taken in): once the response set the hold it is
// kept whatever BSSID it carries and goes up once at link up; another address's frame meanwhile takes
// nothing of its place; with no association pending the same frame is another network's and is dropped.
TEST_F(RecvData, TheAssociatingAccessPointsFirstEapolFrameIsHeldUntilLinkUp) {
    auto fromNewAp = [](uint16_t seq) {
        Bytes f = Hdr(0x08, 0x02, kSta, kOtherAp, kOtherAp, seq);
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E, 2, 3, 0, 95});
        f.insert(f.end(), 95, 0x11);
        return f;
    };
    kxdev::RxUnitInfo u = FromAp();
    u.wlanIndex = 0xFF;
    u.bssIndex = 0xF;
    ReceiveFrame(u, fromNewAp(970));
    EXPECT_TRUE(Indicated().empty()) << "not my BSS";
    EXPECT_FALSE(RecvIndicateHeldEapol(pAd, pPort));

    RecvQueueNextEapol(pAd, kOtherAp.data());
    const Bytes first = fromNewAp(971);
    ReceiveFrame(u, first);
    EXPECT_TRUE(Indicated().empty()) << "held until link up";
    // A third address's EAPOL frame meanwhile is neither held in its place nor indicated.
    Bytes third = fromNewAp(975);
    third[10] ^= 0x5A;
    third[16] ^= 0x5A;
    std::fill(third.end() - 95, third.end(), 0x22);
    ReceiveFrame(u, third);
    EXPECT_TRUE(Indicated().empty()) << "another address's frame went up";
    EXPECT_TRUE(RecvIndicateHeldEapol(pAd, pPort));
    const std::vector<Bytes> up = Indicated();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(Bytes(up[0].end() - 95, up[0].end()), Bytes(first.end() - 95, first.end()));
    EXPECT_FALSE(RecvIndicateHeldEapol(pAd, pPort)) << "indicated once";

    kxsim::NdisHostClearReceiveIndications();
    ReceiveFrame(u, fromNewAp(972));
    EXPECT_TRUE(Indicated().empty()) << "the hold ends at link up";

    // A frame whose hold was decided just before the link up cleared it goes up at once, not into the
    // buffer that nobody empties any more.
    Bytes late = fromNewAp(973);
    RecvHoldEapol(pAd, pPort, late.data(), static_cast<ULONG>(late.size()), 0);
    EXPECT_EQ(Indicated().size(), 1u);
    EXPECT_EQ(pAd->pRxCfg->RxEAPOLLen, 0u);
    // Without a port nothing is indicated and the held frame stays for the link up that has one.
    kxsim::NdisHostClearReceiveIndications();
    RecvQueueNextEapol(pAd, kOtherAp.data());
    ReceiveFrame(u, fromNewAp(974));
    EXPECT_FALSE(RecvIndicateHeldEapol(pAd, nullptr));
    EXPECT_TRUE(RecvIndicateHeldEapol(pAd, pPort));
    EXPECT_EQ(Indicated().size(), 1u);
}

// A four-way message 1 held over the association is not replaced by a later EAPOL-Key frame claiming the
// access point's address that is not a message 1 (a forged group key message 1 with the pairwise bit clear, a
// message 3 with a MIC): the handshake answers the first message instead of waiting for the retry. The access
// point's own retry (another message 1) replaces it, in plain and in QoS data alike.
TEST_F(RecvData, AHeldMessage1IsReplacedOnlyByAnotherMessage1) {
    auto key = [](uint16_t seq, uint16_t info, bool qos) {
        Bytes f = Hdr(qos ? 0x88 : 0x08, 0x02, kSta, kOtherAp, kOtherAp, seq);
        if (qos) f.insert(f.end(), {0, 0});
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E, 2, 3, 0, 95, 2, static_cast<uint8_t>(info >> 8),
                           static_cast<uint8_t>(info)});
        f.insert(f.end(), 93, static_cast<uint8_t>(seq));
        return f;
    };
    kxdev::RxUnitInfo u = FromAp();
    u.wlanIndex = 0xFF;
    u.bssIndex = 0xF;
    const struct {
        uint16_t laterInfo;
        bool replaces;
    } cases[] = {{0x1382, false}, {0x13CA, false}, {0x008A, true}};
    for (bool qos : {false, true}) {
        for (const auto& c : cases) {
            kxsim::NdisHostClearReceiveIndications();
            RecvQueueNextEapol(pAd, kOtherAp.data());
            ReceiveFrame(u, key(1000, 0x008A, qos));
            ReceiveFrame(u, key(1001, c.laterInfo, qos));
            ASSERT_TRUE(RecvIndicateHeldEapol(pAd, pPort));
            const std::vector<Bytes> up = Indicated();
            ASSERT_EQ(up.size(), 1u);
            EXPECT_EQ(up[0].back(), c.replaces ? 1001 % 256 : 1000 % 256) << std::hex << c.laterInfo << " qos " << qos;
        }
    }
}

// An A-MSDU (QoS Control bit 7) is split into its subframes.
TEST_F(RecvData, AmsduIsSplitIntoSubframes) {
    Bytes f = Hdr(0x88, 0x02, kSta, kAp, kAp, 950);
    f.insert(f.end(), {0x80, 0});  // TID 0, A-MSDU present
    for (uint8_t k = 0; k < 2; ++k) {
        Put(f, kSta);
        Put(f, kSa);
        const Bytes msdu = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00, k, k, k, k};
        f.push_back(0);
        f.push_back(static_cast<uint8_t>(msdu.size()));
        f.insert(f.end(), msdu.begin(), msdu.end());
        while ((f.size() - 26) % 4 != 0) f.push_back(0);
    }
    kxdev::RxUnitInfo u = FromAp();
    ReceiveFrame(u, f);
    const auto ind = Indicated();
    ASSERT_EQ(ind.size(), 2u);
    EXPECT_EQ(ind[0].back(), 0);
    EXPECT_EQ(ind[1].back(), 1);
}

// An unencrypted unicast frame is excluded (and counted) unless the privacy exemption list exempts its
// EtherType.
TEST_F(RecvData, ExcludeUnencryptedAndExemption) {
    pPort->ExcludeUnencrypted = TRUE;
    ReceiveFrame(FromAp(), Downlink(kSta, 1000, 0x88B5, 20));
    EXPECT_TRUE(Indicated().empty());
    EXPECT_EQ(pPort->MacUcastCounters.ullWEPExcludedCount, 1u);
    DOT11_PRIVACY_EXEMPTION ex;
    const UCHAR et[2] = {0x88, 0xB5};
    memcpy(&ex.usEtherType, et, 2);
    ex.usExemptionActionType = 1;
    ex.usExemptionPacketType = 3;
    pPort->PrivacyExemptionEntries = &ex;
    pPort->PrivacyExemptionCount = 1;
    ReceiveFrame(FromAp(), Downlink(kSta, 1001, 0x88B5, 20));
    pPort->PrivacyExemptionEntries = nullptr;
    pPort->PrivacyExemptionCount = 0;
    EXPECT_EQ(Indicated().size(), 1u);
}

// Dynamic WEP: an EAPOL-Key frame from the AP marks the default key it announces as unicast.
TEST_F(RecvData, WepEapolKeyMarksTheUnicastKey) {
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_WEP;
    Bytes f = Downlink(kSta, 1100, 0x888E, 60);
    f[24 + 8 + 1] = 3;             // EAPOL-Key
    f[24 + 8 + 31] = 0x80 | 0x02;  // unicast, key index 2
    ReceiveFrame(FromAp(), f);
    EXPECT_EQ(pPort->SharedKey[2].IsWepUnicastKey, 1);
    f[24 + 8 + 31] = 0x02;
    f[22] = 0x10;
    ReceiveFrame(FromAp(), f);
    EXPECT_EQ(pPort->SharedKey[2].IsWepUnicastKey, 0);
}

class RecvBatch : public RecvData {
  protected:
    void SetUp() override {
        RecvData::SetUp();
        pPort->CommonCfg.BACapability |= BA_CAP_AUTO_BA;
        pPort->CommonCfg.PhyMode = 9;  // an HT mode
    }
};

// On an automatic block-ack HT link the frames of one buffer go up in one indication; an EAPOL frame goes
// up at once with the frames before it.
TEST_F(RecvBatch, OneIndicationPerBufferAndEapolFlushes) {
    Bytes b;
    for (uint16_t s = 0; s < 10; ++s) kxdev::AppendRxUnit(b, FromAp(), Downlink(kSta, s, 0x0800, 100));
    Receive(b);
    auto inds = kxsim::NdisHostReceiveIndications();
    ASSERT_EQ(inds.size(), 1u);
    EXPECT_EQ(inds[0].count, 10u);
    EXPECT_EQ(inds[0].flags, NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);

    kxsim::NdisHostClearReceiveIndications();
    Bytes c;
    for (uint16_t s = 20; s < 23; ++s) kxdev::AppendRxUnit(c, FromAp(), Downlink(kSta, s, 0x0800, 100));
    kxdev::AppendRxUnit(c, FromAp(), Downlink(kSta, 23, 0x888E, 95));
    for (uint16_t s = 24; s < 26; ++s) kxdev::AppendRxUnit(c, FromAp(), Downlink(kSta, s, 0x0800, 100));
    Receive(c);
    inds = kxsim::NdisHostReceiveIndications();
    ASSERT_EQ(inds.size(), 2u);
    EXPECT_EQ(inds[0].count, 4u);  // three frames and the EAPOL frame
    EXPECT_EQ(inds[0].frames[3][31], 0x8E);
    EXPECT_EQ(inds[1].count, 2u);
}

// 300 tiny frames in one buffer: every one reaches NDIS, however few indication records there are.
TEST_F(RecvBatch, ThreeHundredTinyFramesAreAllIndicated) {
    for (bool batched : {true, false}) {
        if (!batched) pPort->CommonCfg.BACapability &= ~BA_CAP_AUTO_BA;
        kxsim::NdisHostClearReceiveIndications();
        Bytes b;
        for (uint16_t s = 0; s < 300; ++s) kxdev::AppendRxUnit(b, FromAp(), Downlink(kSta, s, 0x0800, 4, s & 0xFF));
        ASSERT_LT(b.size(), kxdev::kRxBufferLimit);
        Receive(b);
        const auto ind = Indicated();
        ASSERT_EQ(ind.size(), 300u) << "batched " << batched;
        for (uint16_t s = 0; s < 300; ++s) EXPECT_EQ(ind[s].back(), s & 0xFF);
        for (const auto& i : kxsim::NdisHostReceiveIndications()) EXPECT_LE(i.count, 255u);
        ReturnAll();
    }
}

// The pool-shortage boundary: NDIS already holds some records when a buffer of frames arrives. Every frame
// goes up, byte for byte and in order; the batch that takes the last free record goes up as a low-resources
// indication (NDIS copies it and the records come back at once), every batch before it normally.
TEST_F(RecvBatch, TheBatchThatTakesTheLastRecordGoesUpWithLowResources) {
    struct Case {
        ULONG heldBefore;                                 // records NDIS holds when the buffer arrives
        ULONG frames;                                     // frames in the buffer
        std::vector<std::pair<ULONG, bool>> indications;  // frame count and low-resources flag of each
        ULONG heldAfter;
    } const cases[] = {
        {0, 4, {{4, false}}, 4},
        {91, 4, {{4, false}}, 95},  // one record stays free
        {92, 4, {{4, true}}, 92},   // the fourth frame takes the last one
        {95, 3, {{1, true}, {1, true}, {1, true}}, 95},
    };
    uint16_t seq = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE("held " + std::to_string(c.heldBefore));
        ReturnAll();
        kxsim::NdisHostClearReceiveIndications();
        // NDIS keeps heldBefore records: one frame each, in buffers of their own, not returned.
        pAd->pHifCfg->bIndicateImmediately = 1;
        for (ULONG i = 0; i < c.heldBefore; ++i) ReceiveFrame(FromAp(), Downlink(kSta, seq++, 0x0800, 10));
        pAd->pHifCfg->bIndicateImmediately = 0;
        ASSERT_EQ(kxsim::NdisHostHeldNblCount(), c.heldBefore);
        kxsim::NdisHostClearReceiveIndications();

        Bytes b;
        std::vector<Bytes> sent;
        for (ULONG i = 0; i < c.frames; ++i) {
            sent.push_back(Downlink(kSta, seq++, 0x0800, 30, static_cast<uint8_t>(i + 1)));
            kxdev::AppendRxUnit(b, FromAp(), sent.back());
        }
        Receive(b);
        EXPECT_EQ(Indicated(), sent);
        std::vector<std::pair<ULONG, bool>> got;
        for (const auto& ind : kxsim::NdisHostReceiveIndications())
            got.emplace_back(ind.count, (ind.flags & NDIS_RECEIVE_FLAGS_RESOURCES) != 0);
        EXPECT_EQ(got, c.indications);
        EXPECT_EQ(kxsim::NdisHostHeldNblCount(), c.heldAfter);
    }
    EXPECT_EQ(pAd->pRxCfg->DroppedNoIndicateBuffer, 0u);
}

// Management frame protection on a secured CCMP link: an unprotected deauthentication with reason 7 reaches
// the MLME (it starts an SA Query there), one with reason 1 is dropped.
TEST_F(RecvData, UnprotectedDeauthenticationOnAPmfLink) {
    MlmeQueueProbe hold(pAd);
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;  // a protected link
    pAd->PmfCfg.RSNCapability = 0x80;
    pPort->PortCfg.ApRsnCapability = 0x80;
    pAd->StaCfg.PortSecured = WPA_802_1X_PORT_SECURED;
    const struct {
        uint16_t reason;
        bool prot;
        bool reaches;
    } cases[] = {{7, false, true}, {1, false, false}, {6, false, true}, {1, true, true}};
    for (const auto& c : cases) {
        const size_t before = MlmeFrames().size();
        Bytes f = Hdr(0xC0, c.prot ? 0x40 : 0x00, kSta, kAp, kAp, 1200);
        f.push_back(static_cast<uint8_t>(c.reason));
        f.push_back(0);
        ReceiveFrame(FromAp(), f);
        EXPECT_EQ(MlmeFrames().size() - before, c.reaches ? 1u : 0u) << "reason " << c.reason;
    }
}

// The A-MSDU check of the shared report call: a frame is a plain MSDU posing as an A-MSDU only when its first
// subframe's destination, inside the frame's length, is the LLC/SNAP header.
TEST(RecvAmsduCheck, OnlyAnLlcHeaderInsideTheFrameIsAPlainMsdu) {
    struct Case {
        const char* name;
        std::vector<uint8_t> body;  // behind the 24-byte header; the buffer always holds the whole LLC header
        ULONG length;               // the frame's length as given
        BOOLEAN plain;
    };
    const std::vector<uint8_t> llc = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
    const std::vector<uint8_t> sub = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0, 8};
    const Case cases[] = {
        {"a plain MSDU with A-MSDU Present", llc, 24 + 8, TRUE},
        {"a genuine A-MSDU (its first DA a station)", sub, 24 + 14, FALSE},
        {"the LLC header cut by the frame's length", llc, 24 + 5, FALSE},
        {"a last byte that differs", {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8, 0x08, 0x00}, 24 + 8, FALSE},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f(24, 0);
        f.insert(f.end(), c.body.begin(), c.body.end());
        EXPECT_EQ(RecvAmsduIsPlainMsdu(f.data(), c.length), c.plain) << c.name;
    }
    EXPECT_EQ(RecvAmsduIsPlainMsdu(nullptr, 64), FALSE);
}

}  // namespace test_recv_data
}  // namespace kxtest
