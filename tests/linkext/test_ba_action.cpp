// The originator side of the block-ack negotiation without a bus (both word sizes): what an ADDBA answer
// does to the session and which requests it queues for the action machine, the one-second retry pass, and
// the checks of the internal ADDBA request.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "tests/linkext/ba_peer_fixture.h"
#include "tests/support/mlme_queue_probe.h"

namespace test_ba_action {

using kxtest::MlmeQueueProbe;

// Drives the originator side by calling the driver's handlers directly. Waiting puts a session in
// the port's block-ack table, Answer hands PeerBAAction a hand-built response frame, and Slot and
// Requests read back the table and the MLME queue. A session has to be waiting before an answer
// can establish or fail it. No test runs the action machine, so queued requests pile up and can be
// examined together at the end. The last tests use the same peer for the automatic/manual switch
// and for a coexistence frame.
class BaAction : public kxtest::BaPeerFixture {
  protected:
    BA_ORI_ENTRY* Slot(UCHAR tid) {
        // The peer holds only an index per TID into the port's session table; index 0 means no
        // session, so it must not be turned into a pointer to entry 0.
        const UCHAR i = peer_->BAOriWcidArray[tid];
        return i == 0 ? nullptr : &pPort->BATable.BAOriEntry[i];
    }
    // An originator session that asked and waits for the answer.
    BA_ORI_ENTRY* Waiting(UCHAR tid, UCHAR win) {
        BATableInsertEntry(pAd, pPort, peer_->wcid, 0, 1, tid, win, static_cast<UCHAR>(Originator_WaitRes), FALSE);
        BA_ORI_ENTRY* s = Slot(tid);
        // The retry limit counts from this token, so starting at 1 fixes how many failed answers a
        // session survives.
        if (s != nullptr) s->Token = 1;
        return s;
    }
    // The peer's ADDBA response for the TID.
    void Answer(UCHAR tid, USHORT status, USHORT buf = 64, ULONG length = 33) {
        // The element is zeroed, so frame bytes not set below, such as the block-ack timeout, are
        // 0. The default length of 33 is the 24-byte management header plus 9 bytes of ADDBA
        // response.
        MLME_QUEUE_ELEM e{};
        e.Machine = ACTION_STATE_MACHINE;
        e.MsgType = MT2_PEER_BA_CATE;
        e.PortNumber = pPort->PortNumber;
        e.Wcid = peer_->wcid;
        e.MsgLen = length;
        UCHAR* f = e.Msg;
        f[0] = 0xD0;
        std::memcpy(f + 4, pPort->CurrentAddress, 6);
        std::memcpy(f + 10, peer_->Addr, 6);
        f[24] = 3;
        f[25] = 1;
        f[26] = 7;
        f[27] = static_cast<UCHAR>(status);
        f[28] = static_cast<UCHAR>(status >> 8);
        // Bit 1 selects immediate block ack, bits 2-5 hold the TID and bits 6-15 the buffer size:
        // TID 4 with size 64 gives 0x1012, sent low byte first as 0x12, 0x10.
        const USHORT params = static_cast<USHORT>(0x2 | (tid << 2) | (buf << 6));
        f[29] = static_cast<UCHAR>(params);
        f[30] = static_cast<UCHAR>(params >> 8);
        PeerBAAction(pAd, &e);
    }
    // The ADDBA requests queued for the action machine.
    std::vector<MlmeAddBaReq> Requests() const {
        std::vector<MlmeAddBaReq> v;
        for (const MLME_QUEUE_ELEM& e : pAd->Mlme.Queue.Entry) {
            // Entries are visited in array order, which the tests take as the order of queueing.
            if (!e.Occupied || e.Machine != ACTION_STATE_MACHINE || e.MsgType != MT2_MLME_ADD_BA_CATE) continue;
            MlmeAddBaReq r;
            std::memcpy(&r, e.Msg, sizeof(r));
            v.push_back(r);
        }
        return v;
    }
};

TEST_F(BaAction, ADeclinedAnswerFreesTheSlotAndTellsThePeer) {
    MlmeQueueProbe probe(pAd);
    ASSERT_NE(Waiting(2, 64), nullptr);
    // Status 37 is the standard's "request declined": the session ends at once, where another
    // failure status leads to a retry.
    Answer(2, 37);
    EXPECT_EQ(Slot(2), nullptr);
    EXPECT_EQ(probe.Count(ACTION_STATE_MACHINE, MT2_MLME_DELBA_CATE), 1u);
    EXPECT_EQ(peer_->TXBAbitmap, 0);
}

TEST_F(BaAction, OtherFailuresRetryWithASmallerWindowUntilTheTokenPassesTwenty) {
    MlmeQueueProbe probe(pAd);
    BA_ORI_ENTRY* s = Waiting(4, 64);
    ASSERT_NE(s, nullptr);
    // The token goes from 1 to 20 over these 19 failures, and each one queues a new request.
    for (int i = 0; i < 19; ++i) Answer(4, 1);
    const auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 19u);
    UCHAR want = 64;
    for (size_t i = 0; i < reqs.size(); ++i) {
        // Integer division rounds down at each step: 64, 56, 49, 42, 36 and so on, reaching 3 at
        // the 18th request, and the 19th repeats it.
        if (want > 3) want = static_cast<UCHAR>(want * 7 / 8);
        EXPECT_EQ(reqs[i].BaBufSize, want) << i;
        EXPECT_EQ(reqs[i].Token, i + 2) << i;
        EXPECT_EQ(reqs[i].TID, 4);
        EXPECT_EQ(reqs[i].Wcid, peer_->wcid);
        EXPECT_EQ(0, std::memcmp(reqs[i].pAddr, peer_->Addr, 6));
    }
    EXPECT_EQ(s->BAWinSize, 3) << "the window stops shrinking at 3";
    EXPECT_EQ(s->ORI_BA_Status, Originator_WaitRes);
    Answer(4, 1);  // token 21: given up
    EXPECT_EQ(Requests().size(), 19u);
    EXPECT_EQ(Slot(4), nullptr);
    EXPECT_EQ(probe.Count(ACTION_STATE_MACHINE, MT2_MLME_DELBA_CATE), 1u);
}

TEST_F(BaAction, AnAnswerWithoutAWaitingSlotOrForAnotherTidChangesNothing) {
    MlmeQueueProbe probe(pAd);
    Answer(0, 0);  // no slot at all: slot 0 is never a session
    EXPECT_EQ(pPort->BATable.numAsOriginator, 0u);
    EXPECT_EQ(pPort->BATable.BAOriEntry[0].ORI_BA_Status, Originator_Free);
    ASSERT_NE(Waiting(1, 64), nullptr);
    Answer(9, 0);          // TID 9 names no session
    Answer(1, 0, 64, 32);  // one byte short
    EXPECT_EQ(Slot(1)->ORI_BA_Status, Originator_WaitRes);
    // A full-length answer for the right TID now succeeds, which shows the two before it left the
    // session able to be established.
    Answer(1, 0, 0);
    EXPECT_EQ(Slot(1)->ORI_BA_Status, Originator_Established);
    EXPECT_EQ(Slot(1)->BAWinSize, 1) << "an answered size of 0 counts as 1";
    EXPECT_EQ(pPort->BATable.numAsOriginator, 1u);
    Answer(1, 0);  // a repeated answer changes nothing
    EXPECT_EQ(pPort->BATable.numAsOriginator, 1u);
    EXPECT_EQ(Requests().size(), 0u);
}

TEST_F(BaAction, TheRetryPassStopsAtTheFirstSlotWithoutAPeer) {
    MlmeQueueProbe probe(pAd);
    ASSERT_NE(Waiting(0, 64), nullptr);
    ASSERT_NE(Waiting(1, 64), nullptr);
    // Slot of TID 1 belongs to a WCID that has no entry: the pass ends there.
    const UCHAR first = peer_->BAOriWcidArray[0];
    const UCHAR second = peer_->BAOriWcidArray[1];
    // The pass must reach TID 0's slot before the one without a peer, or the single request
    // expected below would not be queued.
    ASSERT_LT(first, second);
    pPort->BATable.BAOriEntry[second].Wcid = 30;
    // This session has a valid peer, so a pass that merely skipped the bad slot would queue
    // requests for TIDs 0 and 2, not just one.
    ASSERT_NE(Waiting(2, 64), nullptr);
    ORIBATimerTimeout(pAd, pPort);
    const auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].TID, 0);
    // The slot gets its real owner back before the fixture is torn down.
    pPort->BATable.BAOriEntry[second].Wcid = peer_->wcid;
}

TEST_F(BaAction, TheInternalAddbaRequestIsChecked) {
    struct Case {
        const char* name;
        ULONG length;
        UCHAR wcid;
        UCHAR buf;
        UCHAR addr0;
        bool ok;
    };
    // Each refused row differs from "fine" in one field, so a wrong result points to one check.
    // Windows 2 and 100 are the inclusive limits, with 1 and 101 just outside; address byte 0x03
    // has the group bit set.
    const Case cases[] = {
        {"fine", 12, 2, 64, 0x02, true},
        {"smallest window", 12, 2, 2, 0x02, true},
        {"largest window", 12, 2, 100, 0x02, true},
        {"window 1", 12, 2, 1, 0x02, false},
        {"window 101", 12, 2, 101, 0x02, false},
        {"WCID 32", 12, 32, 64, 0x02, false},
        {"group address", 12, 2, 64, 0x03, false},
        {"length 11", 11, 2, 64, 0x02, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MLME_QUEUE_ELEM e{};
        MlmeAddBaReq r{};
        r.Wcid = c.wcid;
        r.pAddr[0] = c.addr0;
        r.BaBufSize = c.buf;
        // The whole request is copied whatever the row's length, so in the "length 11" row only
        // MsgLen can cause the refusal.
        std::memcpy(e.Msg, &r, sizeof(r));
        e.MsgLen = c.length;
        MlmeAddBaReq out{};
        EXPECT_EQ(MlmeAddBAReqSanity(pAd, &e, &out) != FALSE, c.ok);
    }
}

}  // namespace test_ba_action

namespace test_ba_action {

TEST_F(BaAction, TheAutomaticSwitchParksEveryFreeTidAndTheManualOneFreesWhatIsNotInForce) {
    peer_->WlanIdxRole = ROLE_WLANIDX_CLIENT;
    peer_->ValidAsCLI = 1;
    // TID 3 is established before switching, to show that a session in force survives both
    // directions.
    ASSERT_NE(Waiting(3, 64), nullptr);
    Answer(3, 0);
    ASSERT_EQ(Slot(3)->ORI_BA_Status, Originator_Established);
    pPort->CommonCfg.BACapability |= BA_CAP_AUTO_BA;
    BaAutoManSwitch(pAd, pPort);
    for (UCHAR tid = 0; tid < NUM_OF_TID; ++tid) {
        SCOPED_TRACE(int(tid));
        ASSERT_NE(Slot(tid), nullptr);
        EXPECT_EQ(Slot(tid)->ORI_BA_Status, tid == 3 ? Originator_Established : Originator_Parked);
    }
    // One bit per parked TID; with TID 3 in force the value is 0xF7.
    EXPECT_EQ(peer_->BADeclineBitmap, 0xFF & ~(1u << 3));
    pPort->CommonCfg.BACapability &= ~BA_CAP_AUTO_BA;
    BaAutoManSwitch(pAd, pPort);
    for (UCHAR tid = 0; tid < NUM_OF_TID; ++tid) EXPECT_EQ(Slot(tid) != nullptr, tid == 3) << int(tid);
    EXPECT_EQ(Slot(3)->ORI_BA_Status, Originator_Established);
}

TEST_F(BaAction, ACoexistenceFrameAskingForInformationStartsTheCoexistenceScan) {
    struct Case {
        const char* name;
        UCHAR info;
        ULONG adapterFlags;
        ULONG portFlags;
        bool scans;
    };
    constexpr ULONG k2040 = 0x10000;
    // Each row after the first takes away one condition for the scan. Bit 0 of the information
    // byte is the information request; 0x04 sets a different bit.
    const Case cases[] = {
        {"asked, coexistence in force", 0x01, k2040, k2040 | fOP_STATUS_INFRA_ON, true},
        {"not asked", 0x04, k2040, k2040 | fOP_STATUS_INFRA_ON, false},
        {"coexistence not in force on the adapter", 0x01, 0, k2040 | fOP_STATUS_INFRA_ON, false},
        {"not linked to an access point", 0x01, k2040, k2040, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MlmeQueueProbe probe(pAd);
        // Counted before the frame is handled, so that only what this frame queues is compared.
        const ULONG queued = probe.Count(MLME_MACHINE_SYNC, 0);
        pAd->OpStatusFlags = c.adapterFlags;
        pPort->OpStatusFlags = c.portFlags;
        // The scanning row changes this field and the control state, so both are reset for each
        // row; otherwise the later rows would start from 0x1 and 8.
        pPort->CommonCfg.BSSCoexist2040 = 0x6;
        pPort->CntlMachine.CurrState = 0;
        MLME_QUEUE_ELEM e{};
        e.PortNumber = pPort->PortNumber;
        e.Wcid = peer_->wcid;
        // 24 header bytes, category, action, then the coexistence element: ID 72, length 1 and its
        // information byte.
        e.MsgLen = 29;
        e.Msg[0] = 0xD0;
        e.Msg[24] = 4;  // public
        e.Msg[25] = 0;  // 20/40 BSS coexistence
        e.Msg[26] = 72;
        e.Msg[27] = 1;
        e.Msg[28] = c.info;
        PeerPublicAction(pAd, &e);
        EXPECT_EQ(probe.Count(MLME_MACHINE_SYNC, 0) - queued, c.scans ? 1u : 0u);
        // The old value is replaced, not merged: 0x6 with bit 0 added would be 0x7.
        EXPECT_EQ(pPort->CommonCfg.BSSCoexist2040, c.scans ? 0x1u : 0x6u);
        EXPECT_EQ(pPort->CntlMachine.CurrState, c.scans ? 8u : 0u);
    }
}

}  // namespace test_ba_action
