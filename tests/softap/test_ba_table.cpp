// The block-ack session table without a bus (both word sizes): slot limits, the shared reordering buffers,
// Policy 2, teardown with and without re-parking, and the invariants between the table and the peers'
// bitmaps and index arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/softap/mac_table.h"
#include "tests/support/adapter_fixture.h"
#include "tests/support/mlme_queue_probe.h"

namespace test_ba_table {

using kxtest::MlmeQueueProbe;

// Every invariant of a port's table against its peers and the adapter's reordering buffers.
void ExpectConsistent(PADAPTER pAd, PPORT pPort) {
    const BA_TABLE& t = pPort->BATable;
    ULONG active = 0;
    for (UCHAR i = 1; i < MAX_LEN_OF_BA_REC_TABLE; ++i) {
        const BA_REC_ENTRY& r = t.BARecEntry[i];
        if (r.REC_BA_Status != Recipient_Active) continue;
        ++active;
        ASSERT_LT(r.ReorderBufIdx, BA_REORDER_BUFFER_COUNT);
        EXPECT_EQ(pAd->BAReorderBuffer[r.ReorderBufIdx].InUse, 1);
        EXPECT_EQ(pAd->BAReorderBuffer[r.ReorderBufIdx].OwnerRecIdx, i);
        PMAC_TAB_ENTRY e = MacTabFindEntryByWcid(pPort, r.Wcid);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->BARecWcidArray[r.TID], i);
    }
    EXPECT_EQ(t.numAsRecipient, active);
    EXPECT_EQ(t.BARecEntry[0].REC_BA_Status, Recipient_Free);
    EXPECT_EQ(t.BAOriEntry[0].ORI_BA_Status, Originator_Free);
    for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
        for (UCHAR tid = 0; tid < NUM_OF_TID; ++tid) {
            const UCHAR idx = e->BARecWcidArray[tid];
            const bool bit = (e->RXBAbitmap >> tid) & 1;
            EXPECT_EQ(bit, idx != 0 && t.BARecEntry[idx].REC_BA_Status == Recipient_Active) << int(e->wcid);
            if (e->BAOriWcidArray[tid] != 0) {
                EXPECT_LT(e->BAOriWcidArray[tid], MAX_LEN_OF_BA_ORI_TABLE);
            }
        }
    }
}

class BaTableTest : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        MacTabPoolInit(pAd);
        MlmeSyncInitMacTab(pPort);
        MlmeQueueInitialize(&pAd->Mlme.Queue);
        pAd->OpMode = OPMODE_AP;
        pPort->CommonCfg.BACapability = 0x7034020;  // the registry default: Policy 1, AutoBA clear
    }
    PMAC_TAB_ENTRY Station(PPORT port, UCHAR last) {
        const UCHAR a[6] = {0x02, 0x00, 0x00, 0x00, 0x02, last};
        return MacTableInsertEntry(pAd, port, a, TRUE);
    }
    void Recipient(PPORT port, UCHAR wcid, UCHAR tid, UCHAR win = 64) {
        BATableInsertEntry(pAd, port, wcid, 0, 100, tid, win, 0, TRUE);
    }
    ULONG BuffersInUse() {
        ULONG n = 0;
        for (const auto& b : pAd->BAReorderBuffer) n += b.InUse;
        return n;
    }
};

TEST_F(BaTableTest, SevenRecipientSlotsTheEighthInsertIsRefusedAndADuplicateKeepsItsWindow) {
    PMAC_TAB_ENTRY a = Station(pPort, 2);
    PMAC_TAB_ENTRY b = Station(pPort, 3);
    for (UCHAR tid = 0; tid < 7; ++tid) Recipient(pPort, tid < 4 ? a->wcid : b->wcid, tid);
    EXPECT_EQ(pPort->BATable.numAsRecipient, 7u);
    EXPECT_EQ(BuffersInUse(), 7u);
    Recipient(pPort, b->wcid, 7);
    EXPECT_EQ(pPort->BATable.numAsRecipient, 7u);
    EXPECT_EQ(b->BARecWcidArray[7], 0);
    EXPECT_EQ(b->RXBAbitmap & 0x80, 0);
    // A second insert for an active TID keeps its window, buffer and counts.
    const UCHAR idx = a->BARecWcidArray[1];
    const UCHAR buf = pPort->BATable.BARecEntry[idx].ReorderBufIdx;
    Recipient(pPort, a->wcid, 1, 8);
    EXPECT_EQ(pPort->BATable.BARecEntry[idx].BAWinSize, 64);
    EXPECT_EQ(pPort->BATable.BARecEntry[idx].ReorderBufIdx, buf);
    EXPECT_EQ(pPort->BATable.BARecEntry[idx].LastIndSeq, 100);
    EXPECT_EQ(pPort->BATable.numAsRecipient, 7u);
    ExpectConsistent(pAd, pPort);
}

TEST_F(BaTableTest, ANinthRecipientSessionAcrossPortsFindsNoBuffer) {
    PORT p1{};
    p1.pAd = pAd;
    p1.PortNumber = 1;
    p1.PortType = PORT_TYPE_EXT_AP;
    p1.CommonCfg.BACapability = pPort->CommonCfg.BACapability;
    MlmeSyncInitMacTab(&p1);
    PMAC_TAB_ENTRY a = Station(pPort, 2);
    PMAC_TAB_ENTRY c = Station(&p1, 4);
    ASSERT_NE(c, nullptr);
    for (UCHAR tid = 0; tid < 7; ++tid) Recipient(pPort, a->wcid, tid);
    Recipient(&p1, c->wcid, 0);
    EXPECT_EQ(BuffersInUse(), 8u);
    // Port 1 still has free slots, but no buffer is left: the session is refused, no buffer is shared.
    Recipient(&p1, c->wcid, 1);
    EXPECT_EQ(p1.BATable.numAsRecipient, 1u);
    EXPECT_EQ(c->BARecWcidArray[1], 0);
    EXPECT_EQ(c->RXBAbitmap, 0x1);
    ExpectConsistent(pAd, pPort);
    ExpectConsistent(pAd, &p1);
    // Freeing one session on port 0 lets port 1 take its buffer.
    BATableDeleteRECEntry(pAd, pPort, &pPort->BATable.BARecEntry[a->BARecWcidArray[3]]);
    Recipient(&p1, c->wcid, 1);
    EXPECT_EQ(p1.BATable.numAsRecipient, 2u);
    EXPECT_EQ(BuffersInUse(), 8u);
    ExpectConsistent(pAd, pPort);
    ExpectConsistent(pAd, &p1);
}

TEST_F(BaTableTest, PolicyTwoUnknownPeersAndLargeWcidsOpenNothing) {
    PMAC_TAB_ENTRY a = Station(pPort, 2);
    struct Case {
        const char* name;
        ULONG cap;
        UCHAR wcid;
    };
    const Case cases[] = {
        {"policy 2", (0x7034020 & ~(3u << 17)) | (2u << 17), a->wcid},
        {"peer not linked", 0x7034020, 31},
        {"wcid 32", 0x7034020, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->CommonCfg.BACapability = c.cap;
        Recipient(pPort, c.wcid, 0);
        BATableInsertEntry(pAd, pPort, c.wcid, 0, 1, 0, 32, Originator_WaitRes, FALSE);
        EXPECT_EQ(pPort->BATable.numAsRecipient, 0u);
        EXPECT_EQ(a->BAOriWcidArray[0], 0);
        EXPECT_EQ(a->RXBAbitmap, 0);
    }
}

TEST_F(BaTableTest, OriginatorSlotsParkedSlotsAndTeardown) {
    PMAC_TAB_ENTRY a = Station(pPort, 2);
    PMAC_TAB_ENTRY b = Station(pPort, 3);
    a->BaSizeInUse = 16;
    BATableInsertEntry(pAd, pPort, a->wcid, 0, 1, 2, 32, Originator_Parked, FALSE);
    const UCHAR parked = a->BAOriWcidArray[2];
    ASSERT_EQ(parked, 1);
    EXPECT_EQ(pPort->BATable.BAOriEntry[parked].ORI_BA_Status, Originator_Parked);
    EXPECT_EQ(pPort->BATable.numAsOriginator, 0u);
    // A request that waits for an answer takes over the parked slot, whoever held it.
    BATableInsertEntry(pAd, pPort, b->wcid, 0, 1, 5, 32, Originator_WaitRes, FALSE);
    EXPECT_EQ(b->BAOriWcidArray[5], parked);
    EXPECT_EQ(a->BAOriWcidArray[2], 0);
    EXPECT_EQ(pPort->BATable.BAOriEntry[parked].Wcid, b->wcid);
    // Established by the negotiation, then torn down without force and with AutoBA: re-parked, declined.
    BA_ORI_ENTRY& s = pPort->BATable.BAOriEntry[parked];
    s.ORI_BA_Status = Originator_Established;
    ++pPort->BATable.numAsOriginator;
    b->TXBAbitmap |= 1u << 5;
    pPort->CommonCfg.BACapability |= BA_CAP_AUTO_BA;
    MlmeQueueProbe probe(pAd);
    BATableTearORIEntry(pAd, pPort, 5, b->wcid, FALSE, FALSE);
    EXPECT_EQ(probe.Count(ACTION_STATE_MACHINE, MT2_MLME_DELBA_CATE), 1u);  // the DELBA request
    EXPECT_EQ(pPort->BATable.numAsOriginator, 0u);
    EXPECT_EQ(b->TXBAbitmap, 0);
    ASSERT_NE(b->BAOriWcidArray[5], 0);
    EXPECT_EQ(pPort->BATable.BAOriEntry[b->BAOriWcidArray[5]].ORI_BA_Status, Originator_Parked);
    EXPECT_EQ(b->BADeclineBitmap, 1u << 5);
    // With force every slot of the peer is simply freed.
    BATableTearORIEntry(pAd, pPort, 0, b->wcid, TRUE, TRUE);
    for (UCHAR tid = 0; tid < NUM_OF_TID; ++tid) EXPECT_EQ(b->BAOriWcidArray[tid], 0);
    EXPECT_EQ(b->BADeclineBitmap, 0);
    ExpectConsistent(pAd, pPort);
}

TEST_F(BaTableTest, TearingDownOneTidTellsThePeerEvenWithoutASession) {
    PMAC_TAB_ENTRY a = Station(pPort, 2);
    Recipient(pPort, a->wcid, 3);
    MlmeQueueProbe probe(pAd);
    BATableTearRECEntry(pAd, pPort, 6, a->wcid, FALSE);
    EXPECT_EQ(probe.Count(ACTION_STATE_MACHINE, MT2_MLME_DELBA_CATE), 1u);
    EXPECT_EQ(a->RXBAbitmap, 1u << 3);  // the session of TID 3 is not touched
    // All TIDs: only the active session is told, and freed with its buffer.
    BATableTearRECEntry(pAd, pPort, 0, a->wcid, TRUE);
    EXPECT_EQ(probe.Count(ACTION_STATE_MACHINE, MT2_MLME_DELBA_CATE), 2u);
    EXPECT_EQ(a->RXBAbitmap, 0);
    EXPECT_EQ(pPort->BATable.numAsRecipient, 0u);
    EXPECT_EQ(BuffersInUse(), 0u);
    ExpectConsistent(pAd, pPort);
}

// The frames the operating system was handed, in order (by their first byte), and their user priorities.
std::vector<std::pair<UCHAR, UCHAR>> g_indicated;
void RecordIndication(PADAPTER, PPORT, PUCHAR pFrame, ULONG, UCHAR UserPriority, BOOLEAN, BOOLEAN bImmediate) {
    EXPECT_TRUE(bImmediate);
    g_indicated.emplace_back(pFrame[0], UserPriority);
}

TEST_F(BaTableTest, DeletingARecipientSessionHandsItsWindowUpInOrder) {
    PMAC_TAB_ENTRY a = Station(pPort, 2);
    Recipient(pPort, a->wcid, 5, 8);
    BA_REC_ENTRY& r = pPort->BATable.BARecEntry[a->BARecWcidArray[5]];
    BA_REORDER_BUFFER& buf = pAd->BAReorderBuffer[r.ReorderBufIdx];
    UCHAR frames[4][64] = {};
    // Frames in the window (wrapping past slot 99) and one outside it.
    r.CurIndIdx = 97;
    const ULONG held[] = {97, 99, 1, 20};
    for (ULONG i = 0; i < 4; ++i) {
        BA_REORDER_SLOT& slot = buf.Slot[held[i]];
        frames[i][0] = static_cast<UCHAR>(0xB0 + i);
        slot.Valid = 1;
        slot.pBuffer = frames[i];
        slot.Capacity = sizeof(frames[i]);
        slot.DataSize = 40;
        ++r.NumOfRxPkt;
    }
    const PLATFORM_OS_OPS* saved = PlatformOs();
    PLATFORM_OS_OPS os = *saved;
    os.pfnReportEthFrameToLLC = &RecordIndication;
    PlatformInstallOs(&os);
    g_indicated.clear();
    BATableDeleteRECEntry(pAd, pPort, &r);
    PlatformInstallOs(saved);
    const std::vector<std::pair<UCHAR, UCHAR>> want = {{0xB0, 5}, {0xB1, 5}, {0xB2, 5}};
    EXPECT_EQ(g_indicated, want);
    for (ULONG i = 0; i < 3; ++i) EXPECT_EQ(buf.Slot[held[i]].Valid, 0);
    EXPECT_EQ(buf.Slot[20].Valid, 1);  // outside the window of 8
    EXPECT_EQ(buf.InUse, 0);
    EXPECT_EQ(r.REC_BA_Status, Recipient_Free);
    EXPECT_EQ(r.LastIndSeq, 0xFFFF);
    EXPECT_EQ(a->BARecWcidArray[5], 0);
    for (ULONG s : held) {
        buf.Slot[s].pBuffer = nullptr;
        buf.Slot[s].Valid = 0;
    }
}

}  // namespace test_ba_table
