// The station send on an adapter record with its transmit units and a fake bus that reports the pipe count:
// which priority and software queue a unit gets, the counters, and the access-point ports' other road.
#include <gtest/gtest.h>

#include <functional>

#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_tab_entry.h"
#include "tests/support/adapter_fixture.h"
#include "tests/support/fake_bus.h"

namespace test_sta_send {

// Sets up port 0 in PortList together with a pool of transmit units. XmitSendPacket is given a
// port number and not a pointer, so a port missing from the list would be refused like port 1
// below.
class StaSend : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        kxtest::AdapterFixture::SetUp();
        pAd->PortList[0] = pPort;
        // The locks come before the units, and TearDown undoes this in reverse: units first, then
        // locks.
        XmitAllocateTxLocks(pAd);
        ASSERT_EQ(XmitInitTransmitUnits(pAd), NDIS_STATUS_SUCCESS);
    }
    void TearDown() override {
        // The list may still point at the static entry of PriorityAndQueue, which the port does
        // not own, so it is emptied before the base fixture takes the port down.
        pPort->MacTab.MacTabList = MAC_TAB_LIST{};
        XmitFreeTransmitUnits(pAd);
        XmitFreeTxLocks(pAd);
        kxtest::AdapterFixture::TearDown();
    }
};

// One row: unitPriority and unitQueue are what the caller leaves in the unit, priority and queue
// are what the send must turn them into.
struct QueueCase {
    const char* name;
    UCHAR pipes;
    std::function<void(PPORT)> set;
    UCHAR unitPriority, unitQueue;
    UCHAR priority, queue;
};

TEST_F(StaSend, PriorityAndQueue) {
    // Static, so that the [=] lambdas below write this one object instead of capturing a copy, and
    // so that the port's list still points at live memory after the test body has ended.
    static MAC_TAB_ENTRY owner;
    auto wmm = [](PPORT p) { p->OpStatusFlags |= fOP_STATUS_WMM_INUSED; };
    auto boost = [](ULONG type, ULONG state, bool ownerWmm) {
        return [=](PPORT p) {
            p->OpStatusFlags |= fOP_STATUS_WMM_INUSED;
            p->PortType = type;
            p->P2PVideoBoost = 1;
            p->P2PCfg.P2PConnectState = state;
            // Rebuilt for each row, so that a WMM flag from the row before cannot leak in.
            owner = MAC_TAB_ENTRY{};
            owner.WlanIdxRole = 2;
            owner.ClientStatusFlags = ownerWmm ? fCLIENT_STATUS_WMM_CAPABLE : 0;
            // A list of one: the same entry is head and tail, and the count is 1.
            p->MacTab.MacTabList = MAC_TAB_LIST{&owner, &owner, 1};
        };
    };
    // Without WMM, or with four pipes, a unit of priority 5 on queue 2 falls to priority 0 on
    // queue 1. The Wi-Fi Direct client and group owner rows end on queue 4. Video boost lifts
    // priority 1 to 7 at connect states 29 and 30 but not at 28, and only when the list's entry is
    // WMM capable; with four pipes the fallback to 0 and 1 still wins.
    const QueueCase cases[] = {
        {"no WMM", 6, [](PPORT) {}, 5, 2, 0, 1},
        {"WMM", 6, wmm, 5, 2, 5, 2},
        {"WMM voice", 6, wmm, 7, 3, 7, 3},
        {"WMM background", 6, wmm, 1, 0, 1, 0},
        {"WMM with fewer than five pipes", 4, wmm, 5, 2, 0, 1},
        {"direct link with no TDLS link up", 6,
         [](PPORT p) {
             // These two settings alone change nothing: the result is the same as in the row
             // without WMM.
             p->DLSCapable = 1;
             p->DirectMode = 1;
         },
         5, 2, 0, 1},
        {"Wi-Fi Direct client", 6, [](PPORT p) { p->PortType = PORT_TYPE_P2P_CLIENT; }, 5, 2, 0, 4},
        {"group owner with WMM", 6,
         [&](PPORT p) {
             wmm(p);
             p->PortType = PORT_TYPE_P2P_GO;
         },
         6, 3, 6, 4},
        {"video boost on the device port", 6, boost(PORT_TYPE_P2P_DEVICE, 29, true), 1, 0, 7, 3},
        {"video boost on the client port", 6, boost(PORT_TYPE_P2P_CLIENT, 30, true), 1, 0, 7, 4},
        {"video boost, owner without WMM", 6, boost(PORT_TYPE_P2P_DEVICE, 29, false), 1, 0, 1, 0},
        {"video boost, group not formed", 6, boost(PORT_TYPE_P2P_DEVICE, 28, true), 1, 0, 1, 0},
        {"video boost with fewer than five pipes", 4, boost(PORT_TYPE_P2P_DEVICE, 29, true), 1, 0, 0, 1},
    };
    for (const QueueCase& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::UseFakeBus(pAd, c.pipes);
        // All rows share one port, so every field a row may set goes back to its neutral value
        // first.
        pPort->OpStatusFlags = fOP_STATUS_INFRA_ON;
        pPort->PortType = PORT_TYPE_EXT_STA;
        pPort->PortSubtype = 0;
        pPort->DLSCapable = 0;
        pPort->DirectMode = 0;
        pPort->P2PVideoBoost = 0;
        pPort->P2PCfg.P2PConnectState = 0;
        pPort->MacTab.MacTabList = MAC_TAB_LIST{};
        c.set(pPort);
        // Units are not handed back between rows, so the pool must hold at least one for each row.
        PXCU u = XmitTakeIdleUnit(pAd);
        ASSERT_NE(u, nullptr);
        u->UserPriority = c.unitPriority;
        u->QueIdx = c.unitQueue;
        // Set on purpose, so that the check for 0 below proves the send clears it.
        u->bApFrame = 1;
        u->FrameLength = 100;
        const LONG queued = pAd->pTxCfg->TxQueuedCnt;
        // The counters keep growing from row to row, so each row compares with its own snapshot.
        ULONG perAc[4];
        for (int i = 0; i < 4; ++i) perAc[i] = pAd->TxQueuedPerAc[i];
        EXPECT_EQ(XmitSendPacket(pAd, 0, u), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pAd->pTxCfg->TxSwQueue[c.queue].Tail, u);
        EXPECT_EQ(u->QueIdx, c.queue);
        EXPECT_EQ(u->UserPriority, c.priority);
        EXPECT_EQ(u->bApFrame, 0);
        EXPECT_EQ(u->PortNumber, 0u);
        EXPECT_EQ(pAd->pTxCfg->TxQueuedCnt, queued + 1);
        // There are four counters here but queue 4 is possible too: a unit sent there raises
        // TxQueuedCnt and none of these four.
        for (UCHAR i = 0; i < 4; ++i) EXPECT_EQ(pAd->TxQueuedPerAc[i], perAc[i] + (i == c.queue ? 1 : 0)) << int(i);
    }
}

TEST_F(StaSend, AccessPointPortsAndMissingArgumentsAreNotQueued) {
    kxtest::UseFakeBus(pAd, 6);
    PXCU u = XmitTakeIdleUnit(pAd);
    EXPECT_EQ(XmitSendPacket(pAd, 0, nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(XmitSendPacket(pAd, 1, u), STATUS_UNSUCCESSFUL);  // no port 1
    // Ports are numbered from 0, so this is the first number past the end.
    EXPECT_EQ(XmitSendPacket(pAd, MAX_NUM_OF_PORTS, u), STATUS_UNSUCCESSFUL);
    // The same unit goes into each call, which works only because a refused send does not keep it.
    for (ULONG subtype : {PORTSUBTYPE_OS_AP, PORTSUBTYPE_P2PGO, PORTSUBTYPE_DRIVER_AP}) {
        pPort->PortSubtype = subtype;
        // The access point is not ready (no SSID given): its send refuses, and the unit stays the caller's.
        EXPECT_NE(XmitSendPacket(pAd, 0, u), NDIS_STATUS_SUCCESS);
    }
    pPort->PortSubtype = 0;
    for (const TX_SW_QUEUE& q : pAd->pTxCfg->TxSwQueue) EXPECT_EQ(q.Number, 0u);
    EXPECT_EQ(pAd->pTxCfg->TxQueuedCnt, 0);
    // Completing the unit returns it to the idle queue. A full count of NUM_OF_XCU shows that the
    // refusals neither lost it nor queued it elsewhere.
    PlatformCompleteTxPacket(pAd, u, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->pTxCfg->XcuIdelQueue.Number, NUM_OF_XCU);
}

}  // namespace test_sta_send
