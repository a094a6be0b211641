// The per-frame checks on data frames from the access point: the packet filter (directed, broadcast,
// multicast lists and the ICMPv6 all-nodes address), the descriptor's error bits with the statistics they
// raise, the MIC-failure report, duplicates and monitor mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/datapath/datapath.h"
#include "platform/ndis/dot11_status.h"
#include "platform/ndis/nbl_host.h"
#include "tests/datapath/recv_fixture.h"

namespace kxtest {
namespace test_recv_checks {

const Addr kGroup = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
const Addr kAllNodes = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};

class RecvChecks : public RecvFixture {};

TEST_F(RecvChecks, PacketFilterTable) {
    constexpr ULONG D = NDIS_PACKET_TYPE_DIRECTED, M = NDIS_PACKET_TYPE_MULTICAST, AM = NDIS_PACKET_TYPE_ALL_MULTICAST,
                    B = NDIS_PACKET_TYPE_BROADCAST;
    enum Kind { Ucast, Bcast, Mcast };
    const struct {
        const char* name;
        Kind kind;
        Addr da;
        ULONG filter;
        bool inList;
        UCHAR icmpv6;
        LONG wsc;
        bool kept;
    } cases[] = {
        {"directed", Ucast, kSta, D, false, 0, 0, true},
        {"directed without the bit", Ucast, kSta, B, false, 0, 0, false},
        {"directed during WPS", Ucast, kSta, B, false, 0, 2, true},
        {"broadcast", Bcast, kBcast, B, false, 0, 0, true},
        {"broadcast without the bit", Bcast, kBcast, D, false, 0, 0, false},
        {"multicast in the list", Mcast, kGroup, M, true, 0, 0, true},
        {"multicast not in the list", Mcast, kGroup, M, false, 0, 0, false},
        {"all multicast", Mcast, kGroup, AM, false, 0, 0, true},
        {"multicast without either bit", Mcast, kGroup, D | B, true, 0, 0, false},
        {"all-nodes before ICMPv6", Mcast, kAllNodes, M, false, 0, 0, false},
        {"all-nodes after ICMPv6", Mcast, kAllNodes, M, false, 1, 0, true},
    };
    uint16_t seq = 100;
    for (const auto& c : cases) {
        kxsim::NdisHostClearReceiveIndications();
        pPort->PortCfg.PacketFilter = c.filter;
        pPort->MulticastAddressCount = c.inList ? 1 : 0;
        for (int i = 0; i < 6; ++i) pPort->MulticastAddressList[0][i] = c.da[i];
        pPort->bIcmpv6Sent = c.icmpv6;
        pPort->WscControl.WscState = c.wsc;
        kxdev::RxUnitInfo u = FromAp(c.kind == Ucast);
        u.broadcast = c.kind == Bcast;
        u.multicast = c.kind == Mcast;
        const Bytes f = Downlink(c.da, seq++, 0x0800, 20);
        ReceiveFrame(u, f);
        const auto ind = Indicated();
        EXPECT_EQ(ind.size(), c.kept ? 1u : 0u) << c.name;
        if (c.kept && !ind.empty()) {
            EXPECT_EQ(ind[0], f) << c.name;
        }
    }
}

// Error bits: damaged and undecryptable data frames from the AP are dropped whatever Address 3 holds, and
// the statistics of the frame's cipher count them.
TEST_F(RecvChecks, ErrorTableDropsAndCountsPerCipher) {
    const struct {
        const char* name;
        UCHAR keyCipher;
        bool fcs, icv, mic, protectedFrame;
        Addr a3;
        bool kept;
        ULONGLONG DOT11_MAC_FRAME_STATISTICS::*counter;
        ULONGLONG DOT11_PHY_FRAME_STATISTICS::*phyCounter;
    } cases[] = {
        {"clean", CIPHER_AES, false, false, false, true, kSa, true, &DOT11_MAC_FRAME_STATISTICS::ullDecryptSuccessCount,
         nullptr},
        {"FCS", CIPHER_AES, true, false, false, true, kSa, false, nullptr,
         &DOT11_PHY_FRAME_STATISTICS::ullFCSErrorCount},
        {"FCS, Address 3 = BSSID", CIPHER_AES, true, false, false, true, kAp, false, nullptr,
         &DOT11_PHY_FRAME_STATISTICS::ullFCSErrorCount},
        {"CCMP ICV", CIPHER_AES, false, true, false, true, kSa, false,
         &DOT11_MAC_FRAME_STATISTICS::ullCCMPDecryptErrors, nullptr},
        {"TKIP ICV", CIPHER_TKIP, false, true, false, true, kSa, false,
         &DOT11_MAC_FRAME_STATISTICS::ullTKIPICVErrorCount, nullptr},
        {"WEP ICV", CIPHER_WEP128, false, true, false, true, kSa, false,
         &DOT11_MAC_FRAME_STATISTICS::ullWEPICVErrorCount, nullptr},
        {"undecryptable counted", CIPHER_AES, false, true, false, true, kSa, false,
         &DOT11_MAC_FRAME_STATISTICS::ullWEPUndecryptableCount, nullptr},
    };
    uint16_t seq = 200;
    for (const auto& c : cases) {
        kxsim::NdisHostClearReceiveIndications();
        pPort->SharedKey[0].CipherAlg = c.keyCipher;
        pPort->PortCfg.WepStatus = c.keyCipher == CIPHER_TKIP  ? DOT11_CIPHER_ALGO_TKIP
                                   : c.keyCipher == CIPHER_AES ? DOT11_CIPHER_ALGO_CCMP
                                                               : DOT11_CIPHER_ALGO_WEP104;
        const DOT11_MAC_FRAME_STATISTICS mac0 = pPort->MacUcastCounters;
        const DOT11_PHY_FRAME_STATISTICS phy0 = pPort->PhyCounters[0];
        kxdev::RxUnitInfo u = FromAp();
        u.fcsError = c.fcs;
        u.icvError = c.icv;
        u.micError = c.mic;
        u.group1 = c.protectedFrame;  // the chip reports the PN of every frame it opened
        u.pn = seq;
        Bytes f = Downlink(kSta, seq++, 0x0800, 20, 0x5C, false, 0, c.protectedFrame ? 0x40 : 0);
        for (int i = 0; i < 6; ++i) f[16 + i] = c.a3[i];
        ReceiveFrame(u, f);
        EXPECT_EQ(Indicated().size(), c.kept ? 1u : 0u) << c.name;
        if (c.counter != nullptr) {
            EXPECT_EQ(pPort->MacUcastCounters.*c.counter, mac0.*c.counter + 1) << c.name;
        }
        if (c.phyCounter != nullptr) {
            EXPECT_EQ(pPort->PhyCounters[0].*c.phyCounter, phy0.*c.phyCounter + 1) << c.name;
        }
    }
}

// A frame of another network is neither counted nor, when damaged, kept.
TEST_F(RecvChecks, DamagedFramesOfOtherNetworksAreDropped) {
    for (bool fcs : {true, false}) {
        kxdev::RxUnitInfo u = FromAp();
        u.fcsError = fcs;
        u.icvError = !fcs;
        Bytes f = Downlink(kSta, 300, 0x0800, 20);
        for (int i = 0; i < 6; ++i) f[10 + i] = kOtherAp[i];  // From DS: Address 2 is the BSSID
        ReceiveFrame(u, f);
    }
    EXPECT_TRUE(Indicated().empty());
    EXPECT_EQ(pPort->PhyCounters[0].ullFCSErrorCount, 0u);
}

// A frame without error bits: counted (PHY, unicast or multicast, decrypted) only when it belongs to the own
// network, and a To DS frame to the station is dropped after it was counted.
TEST_F(RecvChecks, CleanFramesCountedForTheOwnNetworkOnly) {
    enum Shape { OwnUnicast, OwnBroadcast, OtherNetwork, ToDsToStation };
    const struct {
        const char* name;
        Shape shape;
        bool kept;
        ULONGLONG phy, ucast, mcast, decryptUcast, decryptMcast;
    } cases[] = {
        {"own unicast", OwnUnicast, true, 1, 1, 0, 1, 0},
        {"own broadcast", OwnBroadcast, true, 1, 0, 1, 0, 1},
        {"other network", OtherNetwork, false, 0, 0, 0, 0, 0},
        {"To DS to a station", ToDsToStation, false, 1, 1, 0, 0, 0},
    };
    uint16_t seq = 400;
    for (const auto& c : cases) {
        kxsim::NdisHostClearReceiveIndications();
        const DOT11_MAC_FRAME_STATISTICS u0 = pPort->MacUcastCounters, m0 = pPort->MacMcastCounters;
        const ULONGLONG phy0 = pPort->PhyCounters[0].ullReceivedFrameCount;
        kxdev::RxUnitInfo u = FromAp(c.shape != OwnBroadcast);
        Bytes f = Downlink(c.shape == OwnBroadcast ? kBcast : kSta, seq++, 0x0800, 20);
        if (c.shape == OtherNetwork) {
            for (int i = 0; i < 6; ++i) f[10 + i] = kOtherAp[i];  // From DS: Address 2 is the BSSID
        } else if (c.shape == ToDsToStation) {
            f[1] = 0x01;  // To DS only: Address 1 is the BSSID
            for (int i = 0; i < 6; ++i) f[4 + i] = kAp[i];
        }
        ReceiveFrame(u, f);
        EXPECT_EQ(Indicated().size(), c.kept ? 1u : 0u) << c.name;
        EXPECT_EQ(pPort->PhyCounters[0].ullReceivedFrameCount - phy0, c.phy) << c.name;
        EXPECT_EQ(pPort->MacUcastCounters.ullReceivedFrameCount - u0.ullReceivedFrameCount, c.ucast) << c.name;
        EXPECT_EQ(pPort->MacMcastCounters.ullReceivedFrameCount - m0.ullReceivedFrameCount, c.mcast) << c.name;
        EXPECT_EQ(pPort->MacUcastCounters.ullDecryptSuccessCount - u0.ullDecryptSuccessCount, c.decryptUcast) << c.name;
        EXPECT_EQ(pPort->MacMcastCounters.ullDecryptSuccessCount - m0.ullDecryptSuccessCount, c.decryptMcast) << c.name;
    }
}

// Michael failures are reported on a TKIP link only, for a frame whose ICV passed; a CCMP MIC failure is a
// silent drop.
TEST_F(RecvChecks, MicFailureReportedOnlyUnderTkip) {
    const struct {
        const char* name;
        ULONG wep;
        bool icv;
        bool unicast;
        uint8_t keyId;
        ULONG reports;
    } cases[] = {
        {"TKIP, MIC alone", DOT11_CIPHER_ALGO_TKIP, false, true, 0, 1},
        {"TKIP, ICV and MIC", DOT11_CIPHER_ALGO_TKIP, true, true, 0, 0},
        {"CCMP, MIC alone", DOT11_CIPHER_ALGO_CCMP, false, true, 0, 0},
        {"TKIP, group key 1", DOT11_CIPHER_ALGO_TKIP, false, false, 1, 1},
        {"TKIP, group key 2", DOT11_CIPHER_ALGO_TKIP, false, false, 2, 1},
    };
    uint16_t seq = 400;
    for (const auto& c : cases) {
        pPort->PortCfg.WepStatus = c.wep;
        pPort->SharedKey[c.keyId].CipherAlg = c.wep == DOT11_CIPHER_ALGO_TKIP ? CIPHER_TKIP : CIPHER_AES;
        const ULONGLONG before = c.unicast ? pPort->MacUcastCounters.ullTKIPLocalMICFailures
                                           : pPort->MacMcastCounters.ullTKIPLocalMICFailures;
        kxsim::NdisHostClearStatusIndications();
        kxdev::RxUnitInfo u = FromAp(c.unicast);
        u.micError = true;
        u.icvError = c.icv;
        u.group1 = true;
        u.keyIndex = c.keyId;
        u.pn = seq;
        ReceiveFrame(u, Downlink(c.unicast ? kSta : kBcast, seq++, 0x0800, 20, 0, false, 0, 0x40));
        EXPECT_TRUE(Indicated().empty()) << c.name;
        const ULONGLONG after = c.unicast ? pPort->MacUcastCounters.ullTKIPLocalMICFailures
                                          : pPort->MacMcastCounters.ullTKIPLocalMICFailures;
        EXPECT_EQ(after - before, c.reports) << c.name;
        // NDIS_STATUS_DOT11_TKIP_MIC_FAILURE as the operating system received it: the sender and the key, a
        // pairwise key (key id 0) being no default key and a group key one.
        std::vector<DOT11_TKIP_MIC_FAILURE_PARAMETERS> reported;
        for (const auto& r : kxsim::NdisHostStatusIndications()) {
            if (r.code != 0x40030009) continue;
            DOT11_TKIP_MIC_FAILURE_PARAMETERS p{};
            ASSERT_EQ(r.buffer.size(), sizeof(p)) << c.name;
            std::memcpy(&p, r.buffer.data(), sizeof(p));
            reported.push_back(p);
        }
        ASSERT_EQ(reported.size(), c.reports) << c.name;
        for (const auto& p : reported) {
            EXPECT_EQ(p.bDefaultKeyFailure, c.keyId != 0 ? 1 : 0) << c.name;
            EXPECT_EQ(p.uKeyIndex, c.keyId) << c.name;
            EXPECT_TRUE(std::equal(kAp.begin(), kAp.end(), p.PeerMac)) << c.name;
        }
    }
}

// With duplicate detection on, a retransmitted QoS frame of one TID is dropped; the same sequence number on
// another row passes; a fragment mismatch is not a duplicate.
TEST_F(RecvChecks, DuplicatesAreDroppedPerRow) {
    pPort->RxCheckDupFrame = 1;
    const struct {
        bool qos;
        uint8_t tid;
        uint16_t seq;
        bool kept;
    } cases[] = {
        {true, 5, 50, true}, {true, 5, 50, false}, {false, 0, 50, true}, {true, 6, 50, true}, {false, 0, 50, false},
    };
    size_t expected = 0;
    for (const auto& c : cases) {
        kxdev::RxUnitInfo u = FromAp();
        u.tid = c.tid;
        ReceiveFrame(u, Downlink(kSta, c.seq, 0x0800, 20, 0, c.qos, c.tid));
        expected += c.kept ? 1 : 0;
        EXPECT_EQ(Indicated().size(), expected) << "seq " << c.seq << " tid " << int(c.tid) << " qos " << c.qos;
    }
    // After eight new sequence numbers the ninth overwrites slot 0: the first comes back as new.
    for (uint16_t s = 60; s < 69; ++s) ReceiveFrame(FromAp(), Downlink(kSta, s, 0x0800, 20));
    const size_t before = Indicated().size();
    ReceiveFrame(FromAp(), Downlink(kSta, 60, 0x0800, 20));
    EXPECT_EQ(Indicated().size(), before + 1);
}

// Each TID's row remembers its own last eight sequence numbers and steps on only with its own frames: a
// busy TID never ages out another TID's numbers, and a TID's ninth new number is what ages out its first.
TEST_F(RecvChecks, EachTidStepsThroughItsOwnRow) {
    pPort->RxCheckDupFrame = 1;
    struct Step {
        uint8_t tid;
        uint16_t seq;
        bool kept;
    };
    std::vector<Step> steps = {{1, 10, true}};
    for (uint16_t s = 100; s < 107; ++s) steps.push_back({2, s, true});  // seven new numbers on TID 2
    steps.push_back({1, 11, true});
    steps.push_back({1, 10, false});                                   // still remembered by TID 1
    for (uint16_t s = 12; s < 18; ++s) steps.push_back({1, s, true});  // TID 1's row is full: 10 to 17
    steps.push_back({1, 10, false});
    steps.push_back({1, 18, true});  // TID 1's ninth new number takes the place of 10
    steps.push_back({1, 10, true});
    steps.push_back({2, 100, false});  // TID 2 still remembers its first
    std::vector<Bytes> expected;
    for (const Step& st : steps) {
        kxdev::RxUnitInfo u = FromAp();
        u.tid = st.tid;
        const Bytes f = Downlink(kSta, st.seq, 0x0800, 20, static_cast<uint8_t>(st.seq), true, st.tid);
        ReceiveFrame(u, f);
        if (st.kept) expected.push_back(Bytes(f.begin() + 26, f.end()));
        std::vector<Bytes> bodies;
        for (const Bytes& g : Indicated()) bodies.emplace_back(g.begin() + 24, g.end());
        ASSERT_EQ(bodies, expected) << "TID " << int(st.tid) << " sequence " << st.seq;
    }
}

// Monitor mode indicates the raw frame at once, whatever its error bits say.
TEST_F(RecvChecks, MonitorModeIndicatesDamagedFrames) {
    pAd->StaCfg.BssType = 3;
    kxdev::RxUnitInfo u = FromAp();
    u.fcsError = true;
    u.tid = 3;
    const Bytes f = Downlink(kSta, 500, 0x0800, 20, 0, true, 3);
    ReceiveFrame(u, f);
    const auto ind = Indicated();
    ASSERT_EQ(ind.size(), 1u);
    EXPECT_EQ(ind[0], f);  // the QoS field stays: the raw frame
}

// A data frame of exactly 24 bytes, a QoS frame without its QoS Control field, null frames.
TEST_F(RecvChecks, EmptyFramesAreDropped) {
    ReceiveFrame(FromAp(), Hdr(0x08, 0x02, kSta, kAp, kSa, 600));
    Bytes qosShort = Hdr(0x88, 0x02, kSta, kAp, kSa, 601);
    qosShort.push_back(5);  // one byte of a QoS Control field
    ReceiveFrame(FromAp(), qosShort);
    Bytes qosNull = Hdr(0xC8, 0x02, kSta, kAp, kSa, 602);
    qosNull.insert(qosNull.end(), {0, 0});
    ReceiveFrame(FromAp(), qosNull);
    Bytes null = Hdr(0x48, 0x02, kSta, kAp, kSa, 603);
    null.insert(null.end(), 8, 0);
    ReceiveFrame(FromAp(), null);
    EXPECT_TRUE(Indicated().empty());
}

}  // namespace test_recv_checks
}  // namespace kxtest
