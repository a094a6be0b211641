// Receive indication buffers: batching per port, EAPOL flush, exhaustion, aggregates and A-MSDUs.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/datapath/tx_unit.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_rx_indicate.h"
#include "driver/frame/ndis_common.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_tab_entry.h"
#include "driver/usb/hif_cfg.h"
#include "platform/ndis/nbl_host.h"
#include "platform/trace/trace_host.h"
#include "tests/support/adapter_fixture.h"
#include "tests/support/pool_probe.h"

namespace test_rx_indicate {

using Bytes = std::vector<uint8_t>;

// Each address starts with 0x02, which marks it as unicast and locally administered. The three
// differ from one another, so a test that finds one of them in a header slot knows which field it
// came from.
const Bytes kDa = {0x02, 0xDA, 0xDA, 0xDA, 0xDA, 0x01};
const Bytes kBssid = {0x02, 0xBB, 0xBB, 0xBB, 0xBB, 0x02};
const Bytes kSa = {0x02, 0x5A, 0x5A, 0x5A, 0x5A, 0x03};

// A data frame from the AP: header (Addr1 DA, Addr2 BSSID, Addr3 SA), LLC/SNAP with an EtherType, payload.
Bytes DataFrame(uint16_t etherType, size_t payload, uint8_t fill) {
    Bytes f;
    f.reserve(24 + 8 + payload);
    // Frame control 0x08 0x02 is a data frame with From DS set, which is what gives the three
    // addresses their DA, BSSID, SA order. Two zero bytes of duration follow.
    f.assign({0x08, 0x02, 0, 0});
    f.insert(f.end(), kDa.begin(), kDa.end());
    f.insert(f.end(), kBssid.begin(), kBssid.end());
    f.insert(f.end(), kSa.begin(), kSa.end());
    // Sequence control is little-endian: 0x0010 means fragment 0 of sequence number 1. It
    // completes the 24-byte header that the other tests count offsets from.
    f.push_back(0x10);
    f.push_back(0x00);
    // The EtherType goes out high byte first, so 0x888E becomes 0x88, 0x8E at offsets 30 and 31 of
    // the frame.
    Bytes snap = {0xAA, 0xAA, 0x03, 0, 0, 0, static_cast<uint8_t>(etherType >> 8), static_cast<uint8_t>(etherType)};
    f.insert(f.end(), snap.begin(), snap.end());
    f.insert(f.end(), payload, fill);
    return f;
}

// Fixture for tests that push frames through the receive path and look at what the simulated NDIS
// host was given. The host keeps each list it receives until a test hands it back, and its record
// of indications grows through a test, so later checks count from what is already there.
class RxIndicate : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        kxtest::AdapterFixture::SetUp();
        kxsim::NbHostReset();
        ASSERT_EQ(Ndis6CommonInitIndicateBuffers(pAd), NDIS_STATUS_SUCCESS);
        // Frames are indicated in this state. With the value 1, as
        // NotRunningDropsAndKeepsTheRecord shows, they are dropped.
        pAd->MiniportState = 2;
    }
    void TearDown() override {
        // Lists go back before the buffers are freed, because freeing waits for those NDIS still
        // holds and gives up after two seconds without releasing the pools. This also cleans up
        // after tests that leave lists held on purpose.
        ReturnAll();
        Ndis6CommonFreeIndicateBuffers(pAd);
        kxtest::AdapterFixture::TearDown();
    }
    void ReturnAll() {
        auto held = kxsim::NdisHostTakeHeldNbls();
        for (auto* n : held) {
            // The lists are returned one at a time, so each must be a chain of one. A link left
            // from the indication would lead the driver into lists that this loop returns again by
            // itself.
            n->Next = nullptr;
            N6ReturnNetBufferLists(pAd, n, 0);
        }
    }
    // Hands in one frame at DISPATCH_LEVEL, the level the resulting indications are expected to be
    // flagged with. Without immediate, the frame may stay in the port's batch until an EAPOL frame
    // or Flush sends the batch up.
    void Report(Bytes& f, bool immediate = false) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        Ndis6CommonReportEthFrameToLLC(pAd, pPort, f.data(), static_cast<ULONG>(f.size()), 0, FALSE, immediate);
        KeLowerIrql(old);
    }
    // Sends up whatever is waiting for port 0, the port these tests report on.
    void Flush() {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        RecordWaitToIndicateRxPktsNumbyPort(pAd, 0);
        KeLowerIrql(old);
    }
};

TEST_F(RxIndicate, FramesOfABufferGoTogetherAndEapolFlushesAtOnce) {
    Bytes a = DataFrame(0x0800, 40, 1), b = DataFrame(0x0800, 50, 2), e = DataFrame(0x888E, 99, 3);
    Report(a);
    Report(b);
    // Two ordinary frames are not enough to trigger an indication; both wait in the batch.
    EXPECT_TRUE(kxsim::NdisHostReceiveIndications().empty());
    Report(e);
    auto inds = kxsim::NdisHostReceiveIndications();
    ASSERT_EQ(inds.size(), 1u);
    // The EAPOL frame joins the batch rather than overtaking it, so one indication carries all
    // three in order of arrival: a, b, e.
    EXPECT_EQ(inds[0].count, 3u);
    EXPECT_EQ(inds[0].frames[0], a);
    EXPECT_EQ(inds[0].frames[2], e);
    EXPECT_EQ(inds[0].flags & NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL, NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);
    // This counts lists that NDIS has and the driver has not got back. It stays at 3 until
    // ReturnAll brings it to 0, and only then is the free count whole again.
    EXPECT_EQ(pAd->pRxCfg->IndicatedNblCount, 3);
    EXPECT_EQ(pAd->RxFrameCount, 3u);
    // The receive context travels with the NBL.
    auto* ctx =
        static_cast<DOT11_EXTSTA_RECV_CONTEXT*>(NET_BUFFER_LIST_INFO(inds[0].nbls[0], MediaSpecificInformation));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->Header.Size, 48);
    EXPECT_EQ(ctx->usNumberOfMPDUsReceived, 1);
    EXPECT_EQ(ctx->ucDataRate, 7);
    ReturnAll();
    EXPECT_EQ(pAd->pRxCfg->IndicatedNblCount, 0);
    EXPECT_EQ(pAd->pRxCfg->FreeCount, NUM_OF_INDICATE_BUFFERS);
}

// The receive context of each indication follows the port: its channel, PHY id and RSSI; a raw-packet mark
// in network-monitor mode; the timestamp when there is one. Reached through the bus-neutral wrapper.
TEST_F(RxIndicate, TheReceiveContextFollowsThePort) {
    struct Case {
        ULONG channel, phyId;
        CHAR rssi;
        ULONG mode;
        ULONGLONG timestamp;
        ULONG flags;
    };
    const Case cases[] = {
        {6, 3, -40, DOT11_OPERATION_MODE_EXTENSIBLE_STATION, 0, 0},
        {149, 7, -71, DOT11_OPERATION_MODE_EXTENSIBLE_STATION, 0, 0},
        {11, 2, -55, DOT11_OPERATION_MODE_NETWORK_MONITOR, 0, DOT11_RECV_FLAG_RAW_PACKET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        pPort->Channel = static_cast<UCHAR>(c.channel);
        pPort->CurrentPhyId = c.phyId;
        pPort->RssiSample.LastRssi[0] = c.rssi;
        pPort->CurrentOpMode = c.mode;
        Bytes f = DataFrame(0x0800, 30, 4);
        // Earlier cases leave their indications in the host's record, so the check is for one more
        // than before, not for a total of one.
        const size_t before = kxsim::NdisHostReceiveIndications().size();
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        NdisCommonReportEthFrameToLLC(pAd, pPort, f.data(), static_cast<ULONG>(f.size()), 0, FALSE, TRUE);
        KeLowerIrql(old);
        auto inds = kxsim::NdisHostReceiveIndications();
        ASSERT_EQ(inds.size(), before + 1);
        auto* ctx = static_cast<DOT11_EXTSTA_RECV_CONTEXT*>(
            NET_BUFFER_LIST_INFO(inds.back().nbls[0], MediaSpecificInformation));
        ASSERT_NE(ctx, nullptr);
        // Despite the field's name, the value expected is the channel number and not a frequency
        // in MHz: channel 6 gives 6, channel 149 gives 149.
        EXPECT_EQ(ctx->uChCenterFrequency, c.channel);
        EXPECT_EQ(ctx->uPhyId, c.phyId);
        EXPECT_EQ(ctx->lRSSI, c.rssi);
        EXPECT_EQ(ctx->uReceiveFlags, c.flags);
        ReturnAll();
    }
    DOT11_EXTSTA_RECV_CONTEXT ctx{};
    // The last case left the port in network-monitor mode, which would add the raw-packet flag to
    // the one checked below.
    pPort->CurrentOpMode = DOT11_OPERATION_MODE_EXTENSIBLE_STATION;
    // The timestamp needs 33 bits, so a copy cut to 32 bits would give 0x23456789 and fail. The
    // cases above had no timestamp, and their flags show none.
    Ndis6CommonFillReceiveContext(pAd, pPort, &ctx, 0x123456789ULL);
    EXPECT_EQ(ctx.uReceiveFlags, DOT11_RECV_FLAG_RAW_PACKET_TIMESTAMP);
    EXPECT_EQ(ctx.ullTimestamp, 0x123456789ULL);
}

// A group-owner port that serves a client reports the signal of its SoftAP side, unless the efuse word's bit
// 15 keeps the station's; without a client, or on a port of another kind, the station's signal.
TEST_F(RxIndicate, AGroupOwnerServingClientsReportsItsSoftApSignal) {
    ASSERT_NE(pAd->pP2pCtrll, nullptr);
    // The client lives on the stack and the port's list will point at it, so the list has to be
    // put back before this test returns.
    MAC_TAB_ENTRY client{};
    client.WlanIdxRole = 2;
    struct Case {
        const char* name;
        ULONG subtype;
        bool hasClient;
        USHORT nicConfig2;
        LONG rssi;
    } cases[] = {
        {"group owner with a client", PORTSUBTYPE_P2PGO, true, 0, -33},
        {"efuse bit 15 set", PORTSUBTYPE_P2PGO, true, 0x8000, -61},
        {"group owner without a client", PORTSUBTYPE_P2PGO, false, 0, -61},
        {"station port", PORTSUBTYPE_STA, true, 0, -61},
    };
    const ULONG subtype = pPort->PortSubtype;
    const MAC_TAB_LIST list = pPort->MacTab.MacTabList;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->PortSubtype = c.subtype;
        pAd->pP2pCtrll->pP2pDevicePort = pPort;
        pAd->HwCfg.NicConfig2.word = c.nicConfig2;
        // A list with one client has the same entry at both ends and a count of 1; the empty one
        // is all zeros.
        pPort->MacTab.MacTabList = c.hasClient ? MAC_TAB_LIST{&client, &client, 1} : MAC_TAB_LIST{};
        // The two sides get different readings, so the result tells which was used: -61 is the
        // station's and -33 the SoftAP's.
        pPort->RssiSample.LastRssi[0] = -61;
        pPort->SoftAP.ApCfg.RssiSample.LastRssi[0] = -33;
        DOT11_EXTSTA_RECV_CONTEXT ctx{};
        Ndis6CommonFillReceiveContext(pAd, pPort, &ctx, 0);
        EXPECT_EQ(ctx.lRSSI, c.rssi);
    }
    // Restored before tear-down, which would otherwise run on a port whose list points to a client
    // that no longer exists.
    pPort->MacTab.MacTabList = list;
    pPort->PortSubtype = subtype;
    pAd->pP2pCtrll->pP2pDevicePort = nullptr;
    pAd->HwCfg.NicConfig2.word = 0;
}

TEST_F(RxIndicate, ChainIsIndicatedAfterTheBufferAndImmediateGoesAlone) {
    Bytes a = DataFrame(0x0800, 40, 1), b = DataFrame(0x0800, 40, 2);
    Report(a);
    Report(b, true);
    auto inds = kxsim::NdisHostReceiveIndications();
    // The immediate frame overtakes the waiting one: b is indicated alone and a stays in the
    // batch. Order of arrival therefore holds within a batch, but not between a batch and an
    // immediate frame.
    ASSERT_EQ(inds.size(), 1u);
    EXPECT_EQ(inds[0].count, 1u);
    EXPECT_EQ(inds[0].frames[0], b);
    Flush();
    inds = kxsim::NdisHostReceiveIndications();
    ASSERT_EQ(inds.size(), 2u);
    EXPECT_EQ(inds[1].frames[0], a);
    // With this setting a frame reported without the immediate argument goes up too, with no Flush
    // needed.
    pAd->pHifCfg->bIndicateImmediately = 1;
    Report(a);
    EXPECT_EQ(kxsim::NdisHostReceiveIndications().size(), 3u);
}

// The last free record never waits at NDIS: it goes up as a low-resources indication and comes back at
// once, so no frame is dropped however long NDIS holds the others.
TEST_F(RxIndicate, TheLastRecordGoesUpWithLowResources) {
    Bytes f = DataFrame(0x0800, 20, 9);
    // The loop stops one short of the number of records, so exactly one is still free and NDIS
    // holds all the others.
    for (ULONG i = 0; i + 1 < NUM_OF_INDICATE_BUFFERS; ++i) Report(f, true);
    EXPECT_EQ(kxsim::NdisHostHeldNblCount(), NUM_OF_INDICATE_BUFFERS - 1);
    for (int k = 0; k < 3; ++k) Report(f, true);
    auto inds = kxsim::NdisHostReceiveIndications();
    // The first loop made N - 1 indications and the second 3, which is N + 2 in all. The last
    // three share one record, since it is back before the next frame needs it, and so the held
    // count stays at N - 1.
    ASSERT_EQ(inds.size(), NUM_OF_INDICATE_BUFFERS + 2);
    EXPECT_EQ(inds.back().flags & NDIS_RECEIVE_FLAGS_RESOURCES, NDIS_RECEIVE_FLAGS_RESOURCES);
    EXPECT_EQ(inds.back().frames[0], f);
    EXPECT_EQ(kxsim::NdisHostHeldNblCount(), NUM_OF_INDICATE_BUFFERS - 1);
    EXPECT_EQ(pAd->pRxCfg->DroppedNoIndicateBuffer, 0u);
    EXPECT_EQ(pAd->pRxCfg->IndicatedNblCount, static_cast<LONG>(NUM_OF_INDICATE_BUFFERS - 1));
    ReturnAll();
    Report(f, true);
    inds = kxsim::NdisHostReceiveIndications();
    // Once the other records are back, the one taken is no longer the last, and the indication is
    // an ordinary one that NDIS may keep.
    EXPECT_EQ(inds.back().flags & NDIS_RECEIVE_FLAGS_RESOURCES, 0u);
}

// The records go round the free list in order, and each frame is copied into the buffer given back last
// (the one still in the cache), never into one NDIS holds.
TEST_F(RxIndicate, RecordsGoRoundInOrderAndFramesLandInTheBufferGivenBackLast) {
    // Gives the address a list's data is mapped at, so the test can follow data buffers apart from
    // the lists that carry them.
    auto data = [](PNET_BUFFER_LIST n) { return n->FirstNetBuffer->CurrentMdl->MappedSystemVa; };
    Bytes a = DataFrame(0x0800, 20, 1), b = DataFrame(0x0800, 30, 2), c = DataFrame(0x0800, 40, 3);
    Report(a, true);
    Report(b, true);
    auto inds = kxsim::NdisHostReceiveIndications();
    ASSERT_EQ(inds.size(), 2u);
    PNET_BUFFER_LIST first = inds[0].nbls[0], second = inds[1].nbls[0];
    EXPECT_NE(data(first), data(second));
    PVOID lastBack = data(second);
    ReturnAll();  // in the order indicated: the second list's buffer comes back last
    Report(c, true);
    Report(a, true);
    inds = kxsim::NdisHostReceiveIndications();
    ASSERT_EQ(inds.size(), 4u);
    PNET_BUFFER_LIST third = inds[2].nbls[0], fourth = inds[3].nbls[0];
    // Returned records queue behind those still free, so the first two do not come round again
    // yet. That holds only while there are at least four records. Data buffers go the other way,
    // last in and first out, which is why the third frame lands where the second did.
    for (PNET_BUFFER_LIST n : {third, fourth}) EXPECT_TRUE(n != first && n != second);
    EXPECT_EQ(data(third), lastBack);
    EXPECT_NE(data(fourth), data(third));
    // Both lists are still held here, so reading c after a was reported also shows that the later
    // frame did not overwrite the earlier one.
    EXPECT_EQ(kxsim::NbBytes(third->FirstNetBuffer), c);
    EXPECT_EQ(kxsim::NbBytes(fourth->FirstNetBuffer), a);
}

// Every indication is written into the 128-entry history, which wraps.
TEST_F(RxIndicate, HistoryRecordsEveryIndicationAndWraps) {
    Bytes f = DataFrame(0x0800, 20, 9);
    // Rounds 0 to 127 fill the 128 entries. Round 128 writes entry 0 again and leaves the index at
    // 1, so entry 0 must describe the newest indication. Returning the list each round keeps
    // records free throughout.
    for (int i = 0; i < 129; ++i) {
        Report(f, true);
        ReturnAll();
    }
    EXPECT_EQ(pAd->RxIndicateHistoryIndex, 1);
    EXPECT_EQ(pAd->RxIndicateHistory[0].NblCount, 1u);
    EXPECT_EQ(pAd->RxIndicateHistory[0].bDispatchLevel, 1u);
    const auto inds = kxsim::NdisHostReceiveIndications();
    EXPECT_EQ(pAd->RxIndicateHistory[0].pNetBufferList, inds.back().nbls[0]);
}

TEST_F(RxIndicate, FreeWaitsForNblsNdisStillHolds) {
    Bytes f = DataFrame(0x0800, 20, 9);
    Report(f, true);
    ASSERT_EQ(kxsim::NdisHostHeldNblCount(), 1u);
    // The return is set for 200 ms of simulated time, so it happens while the free call below is
    // waiting. The elapsed time then proves that the call waited for it.
    kxsim::ScheduleAfter(kxsim::Ms(200), [this] { ReturnAll(); });
    uint64_t t0 = kxsim::Now();
    Ndis6CommonFreeIndicateBuffers(pAd);
    EXPECT_GE(kxsim::Now() - t0, kxsim::Ms(200));
    EXPECT_EQ(pAd->pRxCfg->pIndicatePrivate->NblPoolHandle, nullptr);  // everything freed once the NBL came back
    EXPECT_EQ(kxsim::NdisHostNblPools(), 0u);
    ASSERT_EQ(Ndis6CommonInitIndicateBuffers(pAd), NDIS_STATUS_SUCCESS);  // for the fixture's tear-down
}

TEST_F(RxIndicate, NblsNeverReturnedAreNotFreedUnderNdis) {
    Bytes f = DataFrame(0x0800, 20, 9);
    Report(f, true);
    uint64_t t0 = kxsim::Now();
    Ndis6CommonFreeIndicateBuffers(pAd);
    EXPECT_EQ(kxsim::Now() - t0, kxsim::Sec(2));  // bounded
    // The pool is kept when the wait runs out, because NDIS still has a list that belongs to it.
    // The free call must therefore work when made a second time, as tear-down does.
    EXPECT_NE(pAd->pRxCfg->pIndicatePrivate->NblPoolHandle, nullptr);
    EXPECT_TRUE(kxsim::TraceContains("still held by NDIS"));
    // NDIS returns it late; the fixture's tear-down then frees everything.
}

TEST_F(RxIndicate, InternalSendTakesFramesUpTo2346Bytes) {
    ASSERT_EQ(Ndis6CommonInitInternalSend(pAd), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(XmitInitTransmitUnits(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->pTxCfg->XcuIdelQueue.Number, NUM_OF_XCU);
    EXPECT_EQ(pAd->pTxCfg->TxNblPool.Number, NUM_OF_INTERNAL_SEND);
    // One frame at the limit and one a byte over it.
    Bytes big(2346, 0x5A), tooBig(2347, 0x5A);
    XCU* u = Ndis6CommonAllocateNdisNetBufferList(pAd, 0, big.data(), static_cast<ULONG>(big.size()));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->FrameLength, 2346u);
    Bytes described;  // the unit describes the record's copy: header, then the rest of its buffer
    for (ULONG i = 0; i < u->BufCount; ++i)
        described.insert(described.end(), u->BufList[i].pVa, u->BufList[i].pVa + u->BufList[i].Length);
    EXPECT_EQ(described, big);
    EXPECT_EQ(u->Source, XCU_SOURCE_DRIVER);
    EXPECT_EQ(Ndis6CommonAllocateNdisNetBufferList(pAd, 0, tooBig.data(), static_cast<ULONG>(tooBig.size())), nullptr);
    // Only the first frame has used anything up: the refused one took neither a record nor a
    // transmit unit, so each count is down by one.
    EXPECT_EQ(pAd->pTxCfg->TxNblPool.Number, NUM_OF_INTERNAL_SEND - 1);
    EXPECT_EQ(pAd->pTxCfg->XcuIdelQueue.Number, NUM_OF_XCU - 1);
    // With every record taken, the next internal frame gets none; returning one makes room again.
    std::vector<XCU*> units = {u};
    // Starts at 1 because the 2346-byte frame already holds a record.
    for (ULONG i = 1; i < NUM_OF_INTERNAL_SEND; ++i) {
        units.push_back(Ndis6CommonAllocateNdisNetBufferList(pAd, 0, big.data(), 100));
        ASSERT_NE(units.back(), nullptr);
    }
    EXPECT_EQ(Ndis6CommonAllocateNdisNetBufferList(pAd, 0, big.data(), 100), nullptr);
    EXPECT_EQ(pAd->pTxCfg->XcuIdelQueue.Number, NUM_OF_XCU - NUM_OF_INTERNAL_SEND);  // the unit went back
    Ndis6CommonReturnInternalSend(pAd, units[0]);
    EXPECT_NE(Ndis6CommonAllocateNdisNetBufferList(pAd, 0, big.data(), 100), nullptr);
    XmitFreeTransmitUnits(pAd);
    Ndis6CommonFreeInternalSend(pAd);
}

// TxNblPool is a queue: a record given back goes to the tail, so the records still free are taken before
// it, and it comes out again as the last one.
TEST_F(RxIndicate, TxNblPoolGivesReturnedRecordsBackLast) {
    ASSERT_EQ(Ndis6CommonInitInternalSend(pAd), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(XmitInitTransmitUnits(pAd), NDIS_STATUS_SUCCESS);
    Bytes f(100, 0x11);
    XCU* first = Ndis6CommonAllocateNdisNetBufferList(pAd, 0, f.data(), static_cast<ULONG>(f.size()));
    ASSERT_NE(first, nullptr);
    // Kept before the unit is returned, since the unit may then be given to another frame. The
    // pointer serves only to recognise the record later.
    void* firstNbl = first->pNetBufferList;
    Ndis6CommonReturnInternalSend(pAd, first);
    EXPECT_EQ(pAd->pTxCfg->TxNblPool.Number, NUM_OF_INTERNAL_SEND);
    EXPECT_EQ(pAd->pTxCfg->TxNblPool.Tail->pNetBufferList, firstNbl);
    EXPECT_EQ(pAd->pTxCfg->TxNblPool.Tail->pNext, nullptr);
    std::vector<void*> taken;
    for (ULONG i = 0; i < NUM_OF_INTERNAL_SEND; ++i) {
        XCU* u = Ndis6CommonAllocateNdisNetBufferList(pAd, 0, f.data(), static_cast<ULONG>(f.size()));
        ASSERT_NE(u, nullptr);
        taken.push_back(u->pNetBufferList);
    }
    EXPECT_EQ(taken.back(), firstNbl);
    // A record linked into the queue twice would be handed to two frames at once; a count of
    // exactly one rules that out.
    EXPECT_EQ(std::count(taken.begin(), taken.end(), firstNbl), 1);
    EXPECT_EQ(pAd->pTxCfg->TxNblPool.Number, 0u);
    EXPECT_EQ(pAd->pTxCfg->TxNblPool.Head, nullptr);
    // Both ends must be cleared when the queue runs empty. If Tail still named the last record
    // taken, the next one returned would be linked behind a record in use, and Head would never
    // reach it.
    EXPECT_EQ(pAd->pTxCfg->TxNblPool.Tail, nullptr);
    XmitFreeTransmitUnits(pAd);
    Ndis6CommonFreeInternalSend(pAd);
}

TEST_F(RxIndicate, NotRunningDropsAndKeepsTheRecord) {
    pAd->MiniportState = 1;
    Bytes f = DataFrame(0x0800, 20, 9);
    Report(f, true);
    Flush();
    EXPECT_TRUE(kxsim::NdisHostReceiveIndications().empty());
    // Neither the immediate report nor the flush indicates anything, and the record is free again,
    // so frames arriving in this state do not use up the pool.
    EXPECT_EQ(pAd->pRxCfg->FreeCount, NUM_OF_INDICATE_BUFFERS);
}

// An A-MSDU subframe: DA, SA, big-endian length, payload, padded to 4 bytes.
void AddSubframe(Bytes& f, const Bytes& da, const Bytes& sa, const Bytes& payload, bool last) {
    f.insert(f.end(), da.begin(), da.end());
    f.insert(f.end(), sa.begin(), sa.end());
    // The length covers the payload alone, without the 14 bytes of addresses and length or the
    // padding.
    f.push_back(static_cast<uint8_t>(payload.size() >> 8));
    f.push_back(static_cast<uint8_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    // Padding is counted from the end of the 24-byte header, not from the start of the frame. A
    // payload of 11 bytes makes 14 + 11 = 25, so three zeros follow and the next subframe starts
    // at 28. The last subframe gets none.
    if (!last)
        while ((f.size() - 24) % 4 != 0) f.push_back(0);
}

TEST_F(RxIndicate, AmsduSubframesWithoutSnapAreSkippedAndPartsCarryTheirOwnAddresses) {
    Bytes f = DataFrame(0x0800, 0, 0);
    // Drops the LLC/SNAP bytes that DataFrame adds, so the first subframe starts right after the
    // header.
    f.resize(24);  // header only
    Bytes snapPayload1 = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00, 1, 2, 3};
    Bytes noSnap = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    Bytes snapPayload3 = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x06, 9, 9};
    Bytes da1 = {0x02, 1, 1, 1, 1, 1}, sa1 = {0x02, 2, 2, 2, 2, 2};
    Bytes da3 = {0x02, 3, 3, 3, 3, 3}, sa3 = {0x02, 4, 4, 4, 4, 4};
    AddSubframe(f, da1, sa1, snapPayload1, false);
    AddSubframe(f, da1, sa1, noSnap, false);
    AddSubframe(f, da3, sa3, snapPayload3, true);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Ndis6CommonReportFrameFromPool(pAd, pPort, f.data(), static_cast<ULONG>(f.size()), 5, FALSE);
    RecordWaitToIndicateRxPktsNumbyPort(pAd, 0);
    KeLowerIrql(old);
    auto inds = kxsim::NdisHostReceiveIndications();
    ASSERT_EQ(inds.size(), 1u);
    // The middle subframe is left out without ending the walk: the parser still has to step over
    // its 21 bytes and 3 of padding to find the third.
    ASSERT_EQ(inds[0].count, 2u);
    const Bytes& p1 = inds[0].frames[0];
    const Bytes& p3 = inds[0].frames[1];
    // Each part is rebuilt as a frame of its own, 24 + 11 = 35 bytes here. Its DA is at offset 4
    // and its SA at 16, both from the subframe, while offset 10 keeps the BSSID of the outer
    // header.
    ASSERT_EQ(p1.size(), 24 + snapPayload1.size());
    EXPECT_EQ(Bytes(p1.begin() + 4, p1.begin() + 10), da1);
    EXPECT_EQ(Bytes(p1.begin() + 10, p1.begin() + 16), kBssid);
    EXPECT_EQ(Bytes(p1.begin() + 16, p1.begin() + 22), sa1);
    EXPECT_EQ(Bytes(p1.begin() + 24, p1.end()), snapPayload1);
    ASSERT_EQ(p3.size(), 24 + snapPayload3.size());
    EXPECT_EQ(Bytes(p3.begin() + 4, p3.begin() + 10), da3);
    EXPECT_EQ(Bytes(p3.begin() + 16, p3.begin() + 22), sa3);
    EXPECT_EQ(Bytes(p3.begin() + 24, p3.end()), snapPayload3);
    NDIS_NET_BUFFER_LIST_8021Q_INFO q;
    // The information slot holds the tag itself in a pointer-sized value, so the union is read by
    // value and nothing is dereferenced. The 5 passed with the frame comes back as its WMM
    // priority.
    q.Value = NET_BUFFER_LIST_INFO(inds[0].nbls[0], Ieee8021QNetBufferListInfo);
    EXPECT_EQ(q.WLanTagHeader.WMMInfo, 5u);
}

TEST_F(RxIndicate, AmsduWithALengthPastTheEndStops) {
    Bytes f = DataFrame(0x0800, 0, 0);
    f.resize(24);
    AddSubframe(f, kDa, kSa, {0xAA, 0xAA, 0x03, 0, 0, 0, 8, 0}, true);
    // Offset 13 of the subframe is the low byte of its length. The field now says 200 where 8
    // bytes follow, so the subframe must not be indicated.
    f[24 + 13] = 200;  // claims 200 bytes
    Ndis6CommonReportFrameFromPool(pAd, pPort, f.data(), static_cast<ULONG>(f.size()), 0, TRUE);
    EXPECT_TRUE(kxsim::NdisHostReceiveIndications().empty());
}

TEST_F(RxIndicate, AggregateOfTwoFramesAndItsBounds) {
    // First frame: header + L1 payload bytes; then DA, SA of the second; then L2 + 2 bytes.
    Bytes buf = DataFrame(0x0800, 12, 7);  // 24 + 8 + 12: L1 = 20
    // The first length counts everything after the header: 8 bytes of LLC/SNAP and 12 of payload.
    const USHORT l1 = 20;
    Bytes da2 = {0x02, 9, 9, 9, 9, 1}, sa2 = {0x02, 9, 9, 9, 9, 2};
    buf.insert(buf.end(), da2.begin(), da2.end());
    buf.insert(buf.end(), sa2.begin(), sa2.end());
    Bytes second = {0x08, 0x00, 1, 2, 3, 4, 5, 6};  // EtherType then payload: L2 + 2 = 8
    buf.insert(buf.end(), second.begin(), second.end());
    const USHORT l2 = 6;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The buffer is 24 + 20 + 12 + 8 = 64 bytes, which these two lengths use up exactly.
    Ndis6CommonReportEthFrameToLLCAgg(pAd, pPort, buf.data(), static_cast<ULONG>(buf.size()), l1, l2, 3);
    RecordWaitToIndicateRxPktsNumbyPort(pAd, 0);
    KeLowerIrql(old);
    auto inds = kxsim::NdisHostReceiveIndications();
    ASSERT_EQ(inds.size(), 1u);
    ASSERT_EQ(inds[0].count, 2u);
    EXPECT_EQ(inds[0].frames[0], Bytes(buf.begin(), buf.begin() + 24 + l1));
    const Bytes& s = inds[0].frames[1];
    // The second frame arrives without an 802.11 header or the start of its LLC/SNAP, so both are
    // put in: 24 + 6 + the 8 bytes received = 38, which is L2 + 32.
    ASSERT_EQ(s.size(), static_cast<size_t>(l2 + 32));
    EXPECT_EQ(Bytes(s.begin() + 4, s.begin() + 10), da2);
    EXPECT_EQ(Bytes(s.begin() + 16, s.begin() + 22), sa2);
    EXPECT_EQ(Bytes(s.begin() + 24, s.begin() + 30), (Bytes{0xAA, 0xAA, 0x03, 0, 0, 0}));
    EXPECT_EQ(Bytes(s.begin() + 30, s.end()), second);

    // Lengths that reach past the received bytes are dropped.
    ReturnAll();
    kxsim::NdisHostClearReceiveIndications();
    // One more byte in the second length asks for 65 of the 64 bytes. The whole aggregate is
    // dropped, including the first frame, although that one fits.
    Ndis6CommonReportEthFrameToLLCAgg(pAd, pPort, buf.data(), static_cast<ULONG>(buf.size()), l1, l2 + 1, 3);
    RecordWaitToIndicateRxPktsNumbyPort(pAd, 0);
    EXPECT_TRUE(kxsim::NdisHostReceiveIndications().empty());
}

TEST(RxIndicatePools, FailureAtEveryAllocationFreesWhatWasMade) {
    // Each round starts a new kernel and adapter and lets k allocations through before they fail.
    // The sweep ends at the first k with which initialisation succeeds, so every allocation it
    // makes has failed once by then.
    kxtest::SweepAllocationFailures(0, 399, 1, [&](uint64_t k) {
        kxsim::KernelStart(1);
        kxsim::NdisHostReset();
        NDIS_HANDLE h = kxsim::NdisHostCreateAdapterHandle();
        PADAPTER pAd = nullptr;
        NDIS_STATUS s = Ndis6CommonAllocAdapterBlock(h, &pAd);
        EXPECT_EQ(s, NDIS_STATUS_SUCCESS);
        if (s == NDIS_STATUS_SUCCESS) {
            // Made after the adapter block, so the probe counts only what the indicate buffers
            // allocate and the adapter's own memory does not show as a leak.
            kxtest::PoolProbe probe;
            {
                kxtest::FailAllocationsAfter fault(k);
                s = Ndis6CommonInitIndicateBuffers(pAd);
            }
            // Called after a failed initialisation as well, so it has to cope with buffers that
            // are only partly built. The fault has ended by then, and the probe must find nothing
            // left before the adapter is released.
            Ndis6CommonFreeIndicateBuffers(pAd);
            EXPECT_EQ(probe.Outstanding(), 0);
            ReleaseAdapter(pAd);
        }
        kxsim::NdisHostFreeAdapterHandle(h);
        kxsim::KernelStop();
        return s == NDIS_STATUS_SUCCESS;  // every allocation got through: done
    });
}

}  // namespace test_rx_indicate
