// The MAC table on an adapter the host initialised over the emulated chip: what a station's deletion does
// to its block-ack sessions, power-save frames and WTBL entry; the one-second ageing of an access-point
// port; the port-wide reset; and inserts, deletes and block-ack sessions from four threads against the
// ageing pass with switch points on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/chip/wtbl.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/tx_device.h"
#include "sim/device/wtbl_model.h"
#include "tests/support/host_fixture.h"
#include "tests/support/mlme_queue_probe.h"
#include "tests/support/trace_probe.h"

namespace test_mac_table_host {

// Puts stations into port 0's table on a running emulated host and follows each change out to the
// command thread, the transmit pool and the chip's own records. A test inserts stations, sets
// their state by hand, triggers one deletion, ageing pass or reset, and then lets emulated time
// run before it looks at the chip. Frames are found by position: MgmtMark is read before the
// action and handed to MgmtFrames afterwards. The race test checks nothing about the table until
// its threads have ended, then compares the lists, the block-ack table and the reordering buffers
// with one another.
constexpr size_t kTxdLong = 32;  // the management transfer: the long TX descriptor, then the frame

// Wraps the six bytes so that an address can be returned, copied and stored by value, which a bare
// array cannot.
struct Sta {
    UCHAR addr[6];
};
// The octet a keeps tests and worker threads apart, b the stations within one of them.
Sta Addr(UCHAR a, UCHAR b) { return Sta{{0x02, 0x5A, 0x00, 0x00, a, b}}; }

// SetUp turns port 0 into an access point whose BSSID is its own address, and TearDown gives the
// station role back before the base class shuts the host down.
class MacTableHostTest : public kxtest::HostFixture {
  protected:
    MacTableHostTest() : HostFixture(21) {}
    void SetUp() override {
        HostFixture::SetUp();
        // Port 0 runs the driver's own access point: its peers are stations from the pool.
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        pPort->OpStatusFlags |= fOP_STATUS_ADHOC_ON;
        std::memcpy(pPort->PortCfg.Bssid, pPort->CurrentAddress, 6);
        pPort->SoftAP.ApChannel = pPort->Channel;
        pPort->SoftAP.ApCentralChannel = pPort->CentralChannel;
    }
    void TearDown() override {
        // Cleared here as well, because a failed ASSERT leaves the race test before its own call.
        kxsim::SetSwitchPoints(0);
        pPort->PortSubtype = PORTSUBTYPE_STA;
        pPort->OpStatusFlags &= ~fOP_STATUS_ADHOC_ON;
        HostFixture::TearDown();
    }
    PMAC_TAB_ENTRY Insert(const Sta& s) { return MacTableInsertEntry(pAd, pPort, s.addr, TRUE); }
    // The management frames the chip took since `from` (transfers on the management pipe).
    std::vector<std::vector<uint8_t>> MgmtFrames(size_t from) {
        // Sending ends on the emulated bus, so time has to pass before the pipe's data is read.
        kxsim::RunFor(kxsim::Ms(5));
        auto all = host_.Chip()->BulkOutData(kxdev::kEndpointMgmtAndData0);
        std::vector<std::vector<uint8_t>> out;
        for (size_t i = from; i < all.size(); ++i) {
            // Keeps transfers above 58 bytes. That makes the copy past the descriptor valid and
            // leaves at least 27 bytes of frame, enough for the tests to read the reason code at
            // offsets 24 and 25.
            if (all[i].size() > kTxdLong + 26) out.emplace_back(all[i].begin() + kTxdLong, all[i].end());
        }
        return out;
    }
    // Counts all transfers on the pipe, short ones included, since MgmtFrames uses the number as
    // an index into the unfiltered list.
    size_t MgmtMark() { return host_.Chip()->BulkOutData(kxdev::kEndpointMgmtAndData0).size(); }
};

TEST_F(MacTableHostTest, DeletingAStationEndsItsSessionsFramesAndWtblEntryAndTheLastOneUpdatesProtection) {
    const Sta a = Addr(1, 2), b = Addr(1, 3);
    PMAC_TAB_ENTRY ea = Insert(a);
    PMAC_TAB_ENTRY eb = Insert(b);
    ASSERT_NE(ea, nullptr);
    ASSERT_NE(eb, nullptr);
    ASSERT_TRUE(AsicUpdateRxWCIDTable(pAd, ea->wcid, a.addr));
    ASSERT_EQ(host_.Chip()->Wtbl().FindPeer(a.addr), std::optional<uint32_t>(ea->wcid));
    BATableInsertEntry(pAd, pPort, ea->wcid, 0, 10, 0, 64, 0, TRUE);
    BATableInsertEntry(pAd, pPort, ea->wcid, 0, 20, 6, 32, 0, TRUE);
    // Bits 0 and 6, the two TIDs opened above: 0x01 + 0x40.
    ASSERT_EQ(ea->RXBAbitmap, 0x41);
    PXCU unit = XmitTakeIdleUnit(pAd);
    ASSERT_NE(unit, nullptr);
    // The unit becomes a power-save queue of one frame by hand, so its Next is null and Head, Tail
    // and Number all have to be set to match.
    unit->Next = nullptr;
    ea->PsQueue.Head = unit;
    ea->PsQueue.Tail = unit;
    ea->PsQueue.Number = 1;
    // A nonzero mode planted as a marker: a protection update would set it to 0.
    pPort->CommonCfg.AddHtInfo2.OperaionMode = 3;

    // The first station leaves: one station remains, so no protection update.
    ASSERT_TRUE(MacTableDeleteAndResetEntry(pAd, pPort, eb->wcid, b.addr, TRUE));
    // The command thread gets its time first; without it an unchanged mode would prove nothing.
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(pPort->CommonCfg.AddHtInfo2.OperaionMode, 3);

    // Read after the unit was taken, so its return shows up as idle + 1.
    const ULONG idle = pAd->pTxCfg->XcuIdelQueue.Number;
    const size_t mark = kxtest::TraceMark();
    kxtest::MlmeQueueProbe probe(pAd);
    ASSERT_TRUE(MacTableDeleteAndResetEntry(pAd, pPort, ea->wcid, a.addr, TRUE));
    EXPECT_EQ(probe.Count(ACTION_STATE_MACHINE, MT2_MLME_DELBA_CATE),
              2u);                                          // a DELBA request for each active recipient TID
    EXPECT_EQ(pAd->pTxCfg->XcuIdelQueue.Number, idle + 1);  // the unit is back in the pool
    // The queued packet is completed with a failure status (STATUS_UNSUCCESSFUL), so its sender
    // gets an answer and the frame does not just vanish.
    EXPECT_EQ(kxtest::CountFunctionTraces(mark, "PlatformCompleteTxPacket", "completed with 0xc0000001"), 1u);
    EXPECT_EQ(ea->PsQueue.Number, 0u);
    EXPECT_EQ(ea->RXBAbitmap, 0);
    EXPECT_EQ(pPort->BATable.numAsRecipient, 0u);
    for (const auto& buf : pAd->BAReorderBuffer) EXPECT_EQ(buf.InUse, 0);
    EXPECT_EQ(pPort->MacTab.Size, 0);
    EXPECT_EQ(MacTableLookup(pAd, pPort, a.addr), nullptr);
    // A freed entry goes to the end of the free list, so its WCID is the last to be handed out
    // again.
    EXPECT_EQ(pAd->MacTabPool.FreeList.Tail, ea);
    // The command thread clears the WTBL entry (KX_CMD_RESET_WTBL) and, the port having no station left,
    // reprograms protection (KX_CMD_UPDATE_PROTECT clears the HT protection mode).
    host_.Run(kxsim::Ms(50));
    EXPECT_FALSE(host_.Chip()->Wtbl().FindPeer(a.addr).has_value());
    EXPECT_EQ(pPort->CommonCfg.AddHtInfo2.OperaionMode, 0);
}

TEST_F(MacTableHostTest, AgeingIndicatesDisassociatesAndDeletesASilentStationAndDropsAnUnassociatedOne) {
    pPort->SoftAP.AgeoutTime = 3;
    const Sta a = Addr(2, 2), b = Addr(2, 3);
    PMAC_TAB_ENTRY ea = Insert(a);
    PMAC_TAB_ENTRY eb = Insert(b);
    ASSERT_NE(ea, nullptr);
    ASSERT_NE(eb, nullptr);
    ea->Sst = SST_ASSOC;
    eb->Sst = SST_AUTH;
    const size_t mark = MgmtMark();
    // Each call stands for one second of ageing. The associated station goes on pass 3, which is
    // AgeoutTime; the one that is only authenticated goes on pass 5, whatever AgeoutTime says.
    for (int pass = 1; pass <= 5; ++pass) {
        SCOPED_TRACE(pass);
        MacTableMaintenance(pAd, pPort);
        const bool aGone = pass >= 3, bGone = pass >= 5;
        // Looked up by address and not through ea or eb, since those entries return to the pool
        // and may no longer describe the station.
        EXPECT_EQ(MacTableLookup(pAd, pPort, a.addr) == nullptr, aGone);
        EXPECT_EQ(MacTableLookup(pAd, pPort, b.addr) == nullptr, bGone);
    }
    // One Disassociation, to the silent station, from the BSSID, reason 3.
    auto frames = MgmtFrames(mark);
    // One frame for two removals: the station that never associated is dropped without a
    // Disassociation.
    ASSERT_EQ(frames.size(), 1u);
    const auto& f = frames[0];
    // 0xA0 is the frame control byte of a Disassociation. The receiver's address starts at offset
    // 4, the BSSID at 16, and the two-byte reason code follows the 24-byte header, low byte first.
    EXPECT_EQ(f[0], 0xA0);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 4, f.begin() + 10), std::vector<uint8_t>(a.addr, a.addr + 6));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 16, f.begin() + 22),
              std::vector<uint8_t>(pPort->CurrentAddress, pPort->CurrentAddress + 6));
    EXPECT_EQ(f[24] | f[25] << 8, 3);
    EXPECT_EQ(pPort->MacTab.Size, 0);
}

TEST_F(MacTableHostTest, WithoutAgeoutTimeOnlyTheUnassociatedStationGoesAndFullPowerSaveQueuesEmpty) {
    // Zero turns ageing off for associated stations; the limit for the others still applies.
    pPort->SoftAP.AgeoutTime = 0;
    const Sta a = Addr(3, 2), b = Addr(3, 3);
    PMAC_TAB_ENTRY ea = Insert(a);
    PMAC_TAB_ENTRY eb = Insert(b);
    ea->Sst = SST_ASSOC;
    eb->Sst = SST_AUTH;
    PXCU unit = XmitTakeIdleUnit(pAd);
    ASSERT_NE(unit, nullptr);
    unit->Next = nullptr;
    ea->PsQueue = {unit, unit, 1};
    const ULONG idle = pAd->pTxCfg->XcuIdelQueue.Number;
    // Ten passes run well beyond both limits, so the associated station's survival is more than a
    // matter of timing.
    for (int pass = 1; pass <= 10; ++pass) {
        SCOPED_TRACE(pass);
        MacTableMaintenance(pAd, pPort);
        // Passes 1 and 2 leave the frame queued and pass 3 gives it up, while the station itself
        // stays in the table.
        EXPECT_EQ(ea->PsQueue.Number, pass >= 3 ? 0u : 1u);  // held for more than two passes: emptied
        EXPECT_EQ(MacTableLookup(pAd, pPort, b.addr) == nullptr, pass >= 5);
    }
    EXPECT_EQ(pAd->pTxCfg->XcuIdelQueue.Number, idle + 1);  // the unit is back in the pool
    EXPECT_EQ(MacTableLookup(pAd, pPort, a.addr), ea);
    EXPECT_EQ(pPort->MacTab.Size, 1);
}

TEST_F(MacTableHostTest, TheResetDisassociatesAssociatedStationsAndKeepsTheReservedEntries) {
    const Sta a = Addr(4, 2), b = Addr(4, 3);
    PMAC_TAB_ENTRY ea = Insert(a);
    PMAC_TAB_ENTRY eb = Insert(b);
    ea->Sst = SST_ASSOC;
    eb->Sst = SST_AUTH;
    // The reserved peer entry is marked associated too, yet just one frame is expected below: the
    // reset sends nothing to it.
    pAd->MacTabPool.Entry[1].Sst = SST_ASSOC;
    pPort->CommonCfg.AddHtInfo2.OperaionMode = 2;
    // A management frame held for an absence period is given up with the table.
    MGMT_RING_SLOT& held = pAd->pHifCfg->MgmtRing[PRIO_RING_SIZE - 1];
    // The slot is borrowed from the live ring, so it must be free before the test fills it.
    ASSERT_EQ(held.Valid, 0);
    PVOID copy = nullptr;
    ASSERT_EQ(PlatformAllocateMemory(pAd, &copy, MGMT_FRAME_BUFFER_SIZE, KxTag("33KX")), NDIS_STATUS_SUCCESS);
    // From here the buffer belongs to the slot: the test does not free it, and the reset has to
    // leave pBuffer null.
    held.pBuffer = static_cast<PUCHAR>(copy);
    held.Length = 30;
    held.Valid = 1;
    MGMT_TX_HOLD_QUEUE& q = pAd->pP2pCtrll->TxSwNoAMgmtQueue;
    q.Head = q.Tail = &held;
    q.Number = 1;
    const size_t mark = MgmtMark();
    MacTableReset(pAd, pPort->PortNumber);
    EXPECT_EQ(q.Head, nullptr);
    EXPECT_EQ(q.Number, 0u);
    EXPECT_EQ(held.pBuffer, nullptr);
    EXPECT_EQ(held.Valid, 0);
    auto frames = MgmtFrames(mark);
    ASSERT_EQ(frames.size(), 1u);
    // Offset 4 + 5 is the last octet of the receiver's address, the only one in which the two
    // stations differ (2 and 3).
    EXPECT_EQ(frames[0][4 + 5], a.addr[5]);
    // The reset gives reason 4, where the ageing pass gives 3.
    EXPECT_EQ(frames[0][24] | frames[0][25] << 8, 4);
    // The access point keeps its broadcast and peer entries (reset in place); the stations go to the pool.
    std::vector<int> linked;
    for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr; p = p->Next) linked.push_back(p->wcid);
    EXPECT_EQ(linked, (std::vector<int>{0, 1}));
    EXPECT_EQ(pAd->MacTabPool.Entry[1].Sst, SST_NOT_AUTH);
    EXPECT_EQ(pAd->MacTabPool.Entry[1].WlanIdxRole, ROLE_WLANIDX_AP);
    EXPECT_EQ(pAd->MacTabPool.FreeList.Number, 30u);
    EXPECT_EQ(pPort->MacTab.Size, 0);
    EXPECT_EQ(pPort->CommonCfg.AddHtInfo2.OperaionMode, 0);
}

TEST_F(MacTableHostTest, WithoutAFrameBufferTheResetStillRemovesEveryStation) {
    const Sta a = Addr(5, 2), b = Addr(5, 3);
    Insert(a)->Sst = SST_ASSOC;
    Insert(b)->Sst = SST_ASSOC;
    // Every MLME frame buffer is taken: no Disassociation can be built.
    std::vector<PVOID> held;
    // The pool fault is armed after the first success, so the loop ends at the first allocation
    // that fails; the bound of 64 ends it if none does.
    for (PVOID p = nullptr; MlmeAllocateMemoryEx(pAd, 1, &p) == NDIS_STATUS_SUCCESS && held.size() < 64;) {
        held.push_back(p);
        kxsim::PoolFailAfter(0);
    }
    const size_t mark = MgmtMark();
    MacTableReset(pAd, pPort->PortNumber);
    // The fault has to last through the whole reset, and is lifted before the buffers go back and
    // the emulated host runs on.
    kxsim::PoolClearFaults();
    for (PVOID p : held) MlmeFreeMemory(pAd, p);
    // No frame went out, yet both entries are free again: removal must not depend on the frame
    // being built.
    EXPECT_TRUE(MgmtFrames(mark).empty());
    EXPECT_EQ(MacTableLookup(pAd, pPort, a.addr), nullptr);
    EXPECT_EQ(MacTableLookup(pAd, pPort, b.addr), nullptr);
    EXPECT_EQ(pAd->MacTabPool.FreeList.Number, 30u);
    EXPECT_EQ(pPort->MacTab.Size, 0);
}

// ---- four threads against the ageing pass ----

struct Race {
    PADAPTER pAd;
    PPORT pPort;
    KEVENT done;
    LONG running;
    bool stop;
};

// Inserts a station per round, opens block-ack sessions for it and deletes its oldest one on odd
// rounds or when it holds more than six. A worker thus peaks at seven, four of them at 28, which
// fits the pool's 30 entries.
void Worker(PVOID ctx, int me) {
    auto* r = static_cast<Race*>(ctx);
    struct Own {
        UCHAR wcid;
        Sta s;
    };
    std::vector<Own> own;
    for (int i = 0; i < 300; ++i) {
        // The octet wraps after 255, so round 256 uses the address of round 0 again; that station
        // left this worker's list long before.
        const Sta s = Addr(static_cast<UCHAR>(0x10 + me), static_cast<UCHAR>(i));
        PMAC_TAB_ENTRY e = MacTableInsertEntry(r->pAd, r->pPort, s.addr, TRUE);
        if (e != nullptr) {
            // Copied at once, because the ageing pass can remove the station and the entry can
            // then serve another one.
            const UCHAR wcid = e->wcid;
            own.push_back({wcid, s});
            // A third of the stations become associated, so the ageing pass meets both kinds and
            // takes both of its paths.
            if (i % 3 == 0) e->Sst = SST_ASSOC;
            // The TIDs rotate: round 6 asks for recipient TID 6 and originator TID 1. There are
            // far fewer recipient slots than stations times TIDs, so refusals are normal and go
            // unchecked.
            BATableInsertEntry(r->pAd, r->pPort, wcid, 0, 1, static_cast<UCHAR>(i % 8), 64, 0, TRUE);
            BATableInsertEntry(r->pAd, r->pPort, wcid, 0, 1, static_cast<UCHAR>((i + 3) % 8), 64, Originator_WaitRes,
                               FALSE);
        }
        if (!own.empty() && (i % 2 == 1 || own.size() > 6)) {
            const Own o = own.front();
            own.erase(own.begin());
            // The station may have aged out and its WCID may belong to another worker by now. The
            // remembered address guards that one: a WCID whose address differs is left alone.
            MacTableDeleteAndResetEntry(r->pAd, r->pPort, o.wcid, o.s.addr, TRUE);
        }
        // Each worker sleeps a different time, 100 to 211 microseconds, so the four drift past one
        // another and do not run in step.
        NdisMSleep(100 + 37 * me);
    }
    // The decrement returns the new value, so exactly one worker sees 0.
    if (InterlockedDecrement(&r->running) == 0) KeSetEvent(&r->done, 0, FALSE);
}
// A thread routine takes a single pointer, which is already the shared Race, so the worker's
// number comes from the function chosen.
void Worker0(PVOID c) { Worker(c, 0); }
void Worker1(PVOID c) { Worker(c, 1); }
void Worker2(PVOID c) { Worker(c, 2); }
void Worker3(PVOID c) { Worker(c, 3); }

void Ageing(PVOID ctx) {
    auto* r = static_cast<Race*>(ctx);
    while (!r->stop) {
        MacTableMaintenance(r->pAd, r->pPort);
        // A pass every 700 microseconds in place of each second, so ageing falls among the
        // workers' inserts and deletes.
        NdisMSleep(700);
    }
}

TEST_F(MacTableHostTest, FourThreadsAndTheAgeingPassKeepTheListsConsistent) {
    pPort->SoftAP.AgeoutTime = 2;
    kxsim::SetSwitchPoints(3);
    Race r{pAd, pPort, {}, 4, false};
    KeInitializeEvent(&r.done, NotificationEvent, FALSE);
    PKSTART_ROUTINE bodies[] = {&Worker0, &Worker1, &Worker2, &Worker3, &Ageing};
    std::vector<PVOID> threads;
    for (auto body : bodies) {
        HANDLE h = nullptr;
        ASSERT_EQ(PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, body, &r), STATUS_SUCCESS);
        PVOID t = nullptr;
        // The reference keeps the thread object valid for the wait below after its handle is
        // closed.
        ASSERT_EQ(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, nullptr, KernelMode, &t, nullptr), STATUS_SUCCESS);
        ZwClose(h);
        threads.push_back(t);
    }
    ASSERT_TRUE(kxsim::RunUntil([&] { return r.running == 0; }, kxsim::Sec(600)));
    // Set only when the workers are done, so the ageing pass runs against them to the end.
    r.stop = true;
    for (PVOID t : threads) {
        // The lists are read below without a lock, which is sound only once all five threads have
        // ended.
        KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(t);
    }
    kxsim::SetSwitchPoints(0);
    EXPECT_TRUE(kxsim::Bugs().empty());

    // Every entry is on exactly one list, each list's count and tail agree with its links.
    int seen[MAX_LEN_OF_MAC_TABLE] = {};
    ULONG stations = 0;
    auto walk = [&](const MAC_TAB_LIST& l) {
        ULONG n = 0;
        const MAC_TAB_ENTRY* last = nullptr;
        for (const MAC_TAB_ENTRY* p = l.Head; p != nullptr && n <= MAX_LEN_OF_MAC_TABLE; p = p->Next, ++n) {
            // Counts by WCID over both lists: 0 at the end means an entry was lost, 2 that it is
            // linked twice.
            ++seen[p->wcid];
            last = p;
        }
        EXPECT_EQ(n, l.Number);
        EXPECT_EQ(last, l.Tail);
    };
    walk(pPort->MacTab.MacTabList);
    walk(pAd->MacTabPool.FreeList);
    for (ULONG i = 0; i < MAX_LEN_OF_MAC_TABLE; ++i) EXPECT_EQ(seen[i], 1) << i;
    for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr; p = p->Next) {
        // Reserved entries are linked too but are not part of Size, so only clients are counted.
        if (p->WlanIdxRole == ROLE_WLANIDX_CLIENT) ++stations;
        EXPECT_EQ(p->pPort, pPort);
    }
    EXPECT_EQ(pPort->MacTab.Size, stations);
    // Block ack: every active recipient slot names a linked peer whose bitmap and array name it back, and
    // owns a buffer no one else owns.
    const BA_TABLE& t = pPort->BATable;
    ULONG active = 0, buffers = 0;
    // Slot 0 is left out because index 0 in a peer's array means that the TID has no session.
    for (UCHAR i = 1; i < MAX_LEN_OF_BA_REC_TABLE; ++i) {
        const BA_REC_ENTRY& s = t.BARecEntry[i];
        if (s.REC_BA_Status != Recipient_Active) continue;
        ++active;
        PMAC_TAB_ENTRY e = MacTabFindEntryByWcid(pPort, s.Wcid);
        ASSERT_NE(e, nullptr) << int(i);
        EXPECT_EQ(e->BARecWcidArray[s.TID], i);
        EXPECT_TRUE((e->RXBAbitmap >> s.TID) & 1);
        EXPECT_EQ(pAd->BAReorderBuffer[s.ReorderBufIdx].OwnerRecIdx, i);
    }
    for (const auto& b : pAd->BAReorderBuffer) buffers += b.InUse;
    EXPECT_EQ(t.numAsRecipient, active);
    // Equal totals rule out a buffer that stayed in use after its session ended.
    EXPECT_EQ(buffers, active);
    for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr; p = p->Next) {
        for (UCHAR tid = 0; tid < NUM_OF_TID; ++tid) {
            const UCHAR idx = p->BAOriWcidArray[tid];
            if (idx == 0) continue;
            // A waiting request can take over another peer's parked slot. If the former holder's
            // array still named that slot, its WCID or TID would differ here.
            EXPECT_EQ(t.BAOriEntry[idx].Wcid, p->wcid);
            EXPECT_EQ(t.BAOriEntry[idx].TID, tid);
            EXPECT_NE(t.BAOriEntry[idx].ORI_BA_Status, Originator_Free);
        }
    }
}

}  // namespace test_mac_table_host
