// The walk over a bulk-in buffer: mixed units (transmit status, skipped units, frames with every group and
// padding, trailing bytes), firmware events at the start of a buffer, unit spacing, the RX vector and the
// signal averages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "driver/frame/cmd_thread.h"
#include "sim/device/bulk_in_events.h"
#include "tests/datapath/recv_fixture.h"

namespace kxtest {
namespace test_recv_walk {

constexpr ULONG kCmdP2pTxStatus = 0x20000007;

Bytes BeaconFrame(uint16_t seq) {
    Bytes f = Hdr(0x80, 0x00, kBcast, kAp, kAp, seq);
    f.insert(f.end(), 8, 0);                      // timestamp
    f.insert(f.end(), {0x64, 0x00, 0x11, 0x04});  // interval, capability
    f.insert(f.end(), {0, 4, 'k', 'x', 'a', 'p', 1, 1, 0x82, 3, 1, 6});
    return f;
}

class RecvWalk : public RecvFixture {};

// Every field of the descriptor record, in the order of the descriptor's table.
std::vector<ULONG> RxDFields(const RMAC_RXD& d) {
    return {d.ThisFrameLen,
            d.txs_cnt,
            d.Group1,
            d.Group2,
            d.Group3,
            d.Group4,
            d.PacketType,
            d.UcastToMe,
            d.Mcast,
            d.Bcast,
            d.KeyId,
            d.HeaderPadding,
            d.RxDBssidIdx,
            d.RxDWlanIdx,
            d.Tid,
            d.FCSError,
            d.CipherMismatch,
            d.CipherLengthMismatch,
            d.ICVError,
            d.TKIPMICError,
            d.LengthMismatch,
            d.DAMSDU,
            d.ExceedMaxRxLength,
            d.LLCMismatched,
            d.NoReorder};
}

// Each field of the record comes from its own bits of RxD0..RxD2 and from no other: one field's bits set
// (all ones) in a descriptor of zeros, then the bits no field reads. The record's own fields start cleared.
TEST_F(RecvWalk, DescriptorFieldsComeFromTheirOwnBits) {
    constexpr int kNone = -1;
    const struct {
        int word;
        ULONG bits;
        int field;  // index in RxDFields, or kNone
        ULONG value;
    } cases[] = {
        {0, 0xFFFFu, 0, 0xFFFF},
        {0, 0x1Fu << 16, 1, 31},
        {0, 1u << 25, 2, 1},
        {0, 1u << 26, 3, 1},
        {0, 1u << 27, 4, 1},
        {0, 1u << 28, 5, 1},
        {0, 7u << 29, 6, 7},
        {1, 1u << 1, 7, 1},
        {1, 1u << 2, 8, 1},
        {1, 1u << 3, 9, 1},
        {1, 3u << 6, 10, 3},
        {1, 1u << 22, 11, 1},
        {1, 0x3Fu << 26, 12, 63},
        {2, 0xFFu, 13, 255},
        {2, 0xFu << 8, 14, 15},
        {2, 1u << 17, 15, 1},
        {2, 1u << 18, 16, 1},
        {2, 1u << 19, 17, 1},
        {2, 1u << 20, 18, 1},
        {2, 1u << 21, 19, 1},
        {2, 1u << 22, 20, 1},
        {2, 1u << 23, 21, 1},
        {2, 1u << 24, 22, 1},
        {2, 1u << 25, 23, 1},
        {2, 1u << 31, 24, 1},
        // The bits no field reads.
        {0, 0xFu << 21, kNone, 0},
        {1, 0x03BFFF31u, kNone, 0},
        {2, 0x7C01F000u, kNone, 0},
    };
    for (const auto& c : cases) {
        UCHAR unit[16] = {};
        for (int b = 0; b < 4; ++b) unit[4 * c.word + b] = static_cast<UCHAR>(c.bits >> (8 * b));
        RMAC_RXD d;
        std::memset(&d, 0xA5, sizeof(d));  // whatever the record held before
        RecvReadRxD(unit, &d);
        std::vector<ULONG> expected(25, 0);
        if (c.field != kNone) expected[static_cast<size_t>(c.field)] = c.value;
        EXPECT_EQ(RxDFields(d), expected) << "RxD" << c.word << " bits 0x" << std::hex << c.bits;
        EXPECT_EQ(d.bPnValid, FALSE);
        EXPECT_EQ(d.Pn, 0u);
        EXPECT_EQ(d.ReplayTicket.bValid, FALSE);
        EXPECT_EQ(d.ReplayTicket.Pn, 0u);
    }
}

// One buffer of mixed units: every unit acts in its order, the skipped ones do nothing, and the bytes after
// the last unit are ignored.
TEST_F(RecvWalk, MixedUnitsGiveTheExactDispatchLog) {
    MlmeQueueProbe hold(pAd);
    PPORT go = pPort;
    pAd->BeaconPort.pApGoPort = go;
    go->SoftAP.bAPStart = TRUE;
    pAd->BcnSendType = 0;
    pAd->MacTabPool.Entry[kApWcid].pPort = pPort;

    Bytes b;
    kxdev::AppendTxStatusUnit(b, {{.pid = 1, .wlanIndex = kApWcid},
                                  {.pid = 2, .wlanIndex = kApWcid},
                                  {.pid = 3},
                                  {.pid = 11},
                                  {.pid = 1, .wlanIndex = 40}});  // beyond the MAC table: ignored
    kxdev::RxUnitInfo skipped = FromAp();
    skipped.type = kxdev::kRxUnitRxVector;
    kxdev::AppendRxUnit(b, skipped, Downlink(kSta, 7, 0x0800, 30));  // an RX vector unit: never a frame
    kxdev::RxUnitInfo beacon;
    beacon.broadcast = true;
    beacon.group1 = beacon.group2 = beacon.group3 = beacon.group4 = true;
    beacon.padding = true;
    beacon.rssi0 = -40;
    beacon.rssi1 = -60;
    kxdev::AppendRxUnit(b, beacon, BeaconFrame(9));
    kxdev::AppendRxUnit(b, FromAp(), Downlink(kSta, 10, 0x0800, 100, 0x42));
    kxdev::AppendTxStatusUnit(b, {{.pid = 3}});
    b.insert(b.end(), {1, 2, 3});  // trailing bytes: no unit fits
    Receive(b);

    // Commands in order: the P2P status (pid 1), the beacon (pid 3), the beacon of the last unit.
    EXPECT_EQ(DrainCommands(), (std::vector<ULONG>{KX_CMD_SEND_BEACON, KX_CMD_SEND_BEACON, kCmdP2pTxStatus}));
    EXPECT_EQ(pAd->bCanEnterPM4, 1);
    const auto mlme = MlmeFrames();
    ASSERT_EQ(mlme.size(), 1u);
    EXPECT_EQ(mlme[0], BeaconFrame(9));
    EXPECT_EQ(pAd->Mlme.Queue.Entry[pAd->Mlme.Queue.Head].Rssi0, -40);
    EXPECT_EQ(pAd->Mlme.Queue.Entry[pAd->Mlme.Queue.Head].Rssi1, -60);
    const auto ind = Indicated();
    ASSERT_EQ(ind.size(), 1u);
    EXPECT_EQ(ind[0].size(), 24u + 8 + 100);
    EXPECT_EQ(ind[0].back(), 0x42);
    EXPECT_EQ(pAd->RxBufferCount, 1u);
}

// A failed power-down null frame leaves the chip awake.
TEST_F(RecvWalk, FailedPowerDownNullKeepsTheChipAwake) {
    const struct {
        kxdev::TxStatusRecord rec;
        UCHAR canEnter;
    } cases[] = {
        {{.pid = 11}, 1},
        {{.pid = 11, .me = true}, 0},
        {{.pid = 11, .re = true}, 0},
        {{.pid = 11, .le = true}, 0},
        {{.pid = 11, .txop = true}, 0},
        {{.pid = 2}, 0},
    };
    for (const auto& c : cases) {
        pAd->bCanEnterPM4 = 0;
        Bytes b;
        kxdev::AppendTxStatusUnit(b, {c.rec});
        b.insert(b.end(), 8, 0);
        Receive(b);
        EXPECT_EQ(pAd->bCanEnterPM4, c.canEnter) << "pid " << int(c.rec.pid);
    }
    EXPECT_TRUE(DrainCommands().empty());
}

// Firmware events at the start of a buffer are never walked as units.
TEST_F(RecvWalk, FirmwareEventsAreNotWalked) {
    MlmeQueueProbe hold(pAd);
    const struct {
        uint8_t eid;
        uint8_t seqOffset;
        uint8_t ext;
        bool wakes;
    } cases[] = {
        {0xED, 0, kxdev::kExtEventCmdResult, true},
        {0xED, 1, kxdev::kExtEventCmdResult, false},
        {0xED, 0, kxdev::kExtEventBeaconUpdate, false},
        {0x01, 0, 0x00, true},
    };
    NdisInitializeEvent(&pAd->WaitFWEvent);
    for (const auto& c : cases) {
        NdisResetEvent(&pAd->WaitFWEvent);
        pAd->pHifCfg->PktCmdSequence = 5;
        Bytes ev = kxdev::BuildFwEvent(c.eid, static_cast<uint8_t>(5 + c.seqOffset), c.ext, Bytes(16, 0));
        Receive(ev);
        EXPECT_EQ(KeReadStateEvent(&pAd->WaitFWEvent.Event) != 0, c.wakes) << int(c.eid) << "/" << int(c.ext);
    }
    EXPECT_EQ(pAd->RxBufferCount, 0u);
    // Event id 0x03 is no event: the buffer is walked as units (the beacon behind it is not, it does not
    // start a unit, but the walk ran).
    Receive(kxdev::BuildFwEvent(0x03, 5, 0, Bytes(16, 0)));
    EXPECT_EQ(pAd->RxBufferCount, 1u);
    EXPECT_TRUE(MlmeFrames().empty());
}

// Unit spacing: frame units advance by their byte count rounded up to four, + 4; transmit status units by
// their byte count + 4; a unit whose count reaches the end of the data ends the walk.
TEST_F(RecvWalk, UnitsAreSpacedByTheirRoundedCounts) {
    // A frame unit of byte count 61 (16 + 45-byte frame), then one of 100.
    Bytes f1 = Downlink(kSta, 1, 0x0800, 45 - 32, 0x01);
    Bytes f2 = Downlink(kSta, 2, 0x0800, 84 - 32, 0x02);
    Bytes b;
    kxdev::AppendRxUnit(b, FromAp(), f1);
    ASSERT_EQ(b.size(), 68u);  // the second unit starts at byte 68
    kxdev::AppendRxUnit(b, FromAp(), f2);
    Bytes t;
    kxdev::AppendTxStatusUnit(t, {{.pid = 2}, {.pid = 2}});
    ASSERT_EQ(t.size(), 48u);  // count 44: the next unit at byte 48
    b.insert(b.end(), t.begin(), t.end());
    kxdev::AppendRxUnit(b, FromAp(), Downlink(kSta, 3, 0x0800, 20, 0x03));
    Receive(b);
    auto ind = Indicated();
    ASSERT_EQ(ind.size(), 3u);
    EXPECT_EQ(ind[0], f1);
    EXPECT_EQ(ind[1], f2);
    EXPECT_EQ(ind[2].back(), 0x03);

    // The last unit's count equals the remaining length: the walk stops before it.
    kxsim::NdisHostClearReceiveIndications();
    Bytes c;
    kxdev::AppendRxUnit(c, FromAp(), f1);
    kxdev::AppendRxUnit(c, FromAp(), f2);
    c.resize(c.size() - 4 - (c.size() - 4 - 68 - kxdev::RxUnitLength(FromAp(), f2.size())));
    Receive(c);
    ind = Indicated();
    ASSERT_EQ(ind.size(), 1u);
    EXPECT_EQ(ind[0], f1);
}

// Groups 4 and 3 with padding: the frame starts at unit + 16 + 16 + 24 + 2 and is count - 58 bytes long.
TEST_F(RecvWalk, GroupsAndPaddingPlaceTheHeader) {
    kxdev::RxUnitInfo u = FromAp();
    u.group4 = u.group3 = u.padding = true;
    Bytes f = Downlink(kSta, 4, 0x0800, 77, 0x77);
    ASSERT_EQ(kxdev::RxUnitLength(u, f.size()), f.size() + 58);
    ReceiveFrame(u, f);
    const auto ind = Indicated();
    ASSERT_EQ(ind.size(), 1u);
    EXPECT_EQ(ind[0], f);
}

// The running signal average of each chain moves by an eighth of the difference per sample.
TEST_F(RecvWalk, SignalAverageMovesByAnEighth) {
    pPort->RssiSample.AvgRssi[0] = -50;
    pPort->RssiSample.AvgRssiX8[0] = -400;
    kxdev::RxUnitInfo u = FromAp();
    u.group3 = true;
    u.rssi0 = -40;
    u.rssi1 = -60;
    u.rateDword = 7 | (1u << 7) | (1u << 15) | (1u << 19) | (2u << 12);  // MCS 7, STBC, 40 MHz, short GI, HT mixed
    ReceiveFrame(u, Downlink(kSta, 5, 0x0800, 10));
    EXPECT_EQ(pPort->RssiSample.LastRssi[0], -40);
    EXPECT_EQ(pPort->RssiSample.LastRssi[1], -60);
    EXPECT_EQ(pPort->RssiSample.AvgRssiX8[0], -390);
    EXPECT_EQ(pPort->RssiSample.AvgRssi[0], -49);
    ULONG expected = 0;
    WRITE_PHY_CFG_MCS(pAd, &expected, 7);
    WRITE_PHY_CFG_BW(pAd, &expected, 1);
    WRITE_PHY_CFG_SHORT_GI(pAd, &expected, 1);
    WRITE_PHY_CFG_STBC(pAd, &expected, 1);
    WRITE_PHY_CFG_MODE(pAd, &expected, 2);
    EXPECT_NE(READ_PHY_CFG_STBC(pAd, &expected), 0u);
    EXPECT_EQ(pAd->MacTabPool.Entry[kApWcid].LastRxRate, expected);
    // A group-addressed data frame at another rate leaves the sender's last receive rate as it was.
    kxdev::RxUnitInfo g = FromAp(false);
    g.group3 = true;
    g.rateDword = 3;
    ReceiveFrame(g, Downlink(kBcast, 6, 0x0800, 10));
    EXPECT_EQ(pAd->MacTabPool.Entry[kApWcid].LastRxRate, expected);
}

// The sender's last receive rate in each generation's layout of the rate word, written out bit by bit: MCS
// 7, 40 MHz, short GI, STBC 1, HT mixed.
TEST_F(RecvWalk, LastReceiveRateInEachGenerationsLayout) {
    struct Case {
        ULONG generation;
        ULONG word;
    };
    const Case cases[] = {
        {1, 7u | (1u << 7) | (1u << 8) | (1u << 9) | (2u << 14)},    // MCS 0-6, BW 7, SGI 8, STBC 9-10, mode 14-15
        {2, 7u | (1u << 7) | (1u << 10) | (1u << 11) | (2u << 14)},  // MCS 0-6, BW 7-9, SGI 10, STBC 11, mode 14-16
    };
    USHORT seq = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generation);
        pAd->chipCap.ChipGeneration = c.generation;
        pAd->MacTabPool.Entry[kApWcid].LastRxRate = 0;
        kxdev::RxUnitInfo u = FromAp();
        u.group3 = true;
        u.rateDword = 7 | (1u << 7) | (1u << 15) | (1u << 19) | (2u << 12);
        ReceiveFrame(u, Downlink(kSta, seq++, 0x0800, 10));
        EXPECT_EQ(pAd->MacTabPool.Entry[kApWcid].LastRxRate, c.word);
    }
}

// Frames that never reach the checks: four-address data, and units too short for their descriptor,
// groups, padding and header.
TEST_F(RecvWalk, FourAddressAndShortUnitsAreDropped) {
    Bytes wds = Downlink(kSta, 6, 0x0800, 40, 0, false, 0, 0x01);  // To DS and From DS
    wds.insert(wds.begin() + 24, 6, 0x66);
    ReceiveFrame(FromAp(), wds);
    Bytes shortHeader(20, 0x08);
    kxdev::RxUnitInfo g = FromAp();
    g.group3 = true;
    ReceiveFrame(g, shortHeader);
    EXPECT_TRUE(Indicated().empty());
    EXPECT_EQ(pAd->Counter.RxPassFilterCount, 0u);
}

// An ADDBA request is noticed; the one-port rule ignores a buffer when more ports are in use.
TEST_F(RecvWalk, AddBaRequestIsNoticedAndSecondPortStopsTheWalk) {
    MlmeQueueProbe hold(pAd);
    Bytes addba = Hdr(0xD0, 0x00, kSta, kAp, kAp, 11);
    addba.insert(addba.end(), {3, 0, 1, 0x02, 0x10, 0x00, 0x00, 0x10, 0x00});
    kxdev::RxUnitInfo u = FromAp();
    ReceiveFrame(u, addba);
    EXPECT_EQ(pAd->pRxCfg->bAddBaReqReceived, 1);

    pAd->NumOfUsedPort = 2;
    ReceiveFrame(FromAp(), Downlink(kSta, 12, 0x0800, 10));
    pAd->NumOfUsedPort = 1;
    EXPECT_TRUE(Indicated().empty());
}

// The port a frame belongs to, with a second port beside the station's: a frame to the distribution system
// addressed to an owner or access point port is that port's, with or without a group running; while a group
// owner runs, a frame naming a port's BSSID is that port's; everything else is the first port's.
TEST_F(RecvWalk, FrameFindsItsPort) {
    const Addr kOther = {0x02, 0x66, 0x77, 0x88, 0x99, 0x10};
    const Addr kOtherBss = {0x02, 0x66, 0x77, 0x88, 0x99, 0x20};
    const Addr kPeer = {0x02, 0x31, 0x32, 0x33, 0x34, 0x35};
    auto second = std::make_unique<PORT>();
    second->bActive = TRUE;
    second->PortNumber = 1;
    std::memcpy(second->CurrentAddress, kOther.data(), 6);
    std::memcpy(second->PortCfg.Bssid, kOtherBss.data(), 6);
    const ULONG savedPorts = pAd->NumberOfPorts;
    pAd->PortList[1] = second.get();
    pAd->NumberOfPorts = 2;
    const struct {
        const char* name;
        uint8_t fc1;  // ToDS 0x01, FromDS 0x02
        Addr a1, a2, a3;
        ULONG subtype;  // the second port's
        bool goRuns;    // the second port runs as group owner
        bool goSet;     // the second port is the group-owner port (running or not)
        int port;       // 0 or 1
    } cases[] = {
        {"from the AP to the station", 0x02, kSta, kAp, kAp, PORTSUBTYPE_P2PGO, false, false, 0},
        {"to the DS, to an owner port", 0x01, kOther, kPeer, kOther, PORTSUBTYPE_P2PGO, false, false, 1},
        {"to the DS, to an AP port", 0x01, kOther, kPeer, kOther, PORTSUBTYPE_DRIVER_AP, false, false, 1},
        {"to the DS, to a plain port", 0x01, kOther, kPeer, kOther, 0, false, false, 0},
        {"to an owner port, not to the DS", 0x00, kOther, kPeer, kOther, PORTSUBTYPE_P2PGO, false, false, 0},
        {"its BSSID while the owner runs", 0x02, kPeer, kOtherBss, kPeer, PORTSUBTYPE_P2PGO, true, true, 1},
        {"its BSSID, owner set but stopped", 0x02, kPeer, kOtherBss, kPeer, PORTSUBTYPE_P2PGO, false, true, 0},
        {"to it while the owner runs", 0x00, kOther, kPeer, kPeer, PORTSUBTYPE_P2PGO, true, true, 1},
    };
    for (const auto& c : cases) {
        second->PortSubtype = c.subtype;
        second->SoftAP.bAPStart = c.goRuns ? 1 : 0;
        pAd->BeaconPort.pApGoPort = c.goSet ? second.get() : nullptr;
        const Bytes h = Hdr(0x08, c.fc1, c.a1, c.a2, c.a3, 1);
        PPORT found = nullptr;
        RecvFindPort(pAd, h.data(), &found);
        EXPECT_EQ(found, c.port == 0 ? pPort : second.get()) << c.name;
    }
    pAd->BeaconPort.pApGoPort = nullptr;
    pAd->PortList[1] = nullptr;
    pAd->NumberOfPorts = savedPorts;
}

// The packet number of the descriptor's group: six bytes, least significant first, all of them kept.
TEST(RecvFrameFields, PacketNumberReadsAllSixBytes) {
    const UCHAR high[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x86};
    EXPECT_EQ(RxGetLe48(high), 0x860504030201ull);
    const UCHAR low[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    EXPECT_EQ(RxGetLe48(low), 0xFFFFFFFFull);
}

}  // namespace test_recv_walk
}  // namespace kxtest
