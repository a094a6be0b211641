// The wireless-client table over the emulated chip: the layout written at start-up, the broadcast entry,
// peer entries, clearing, refused indexes and the command register's busy bit.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/chip/wtbl.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace_host.h"
#include "tests/support/chip_fixture.h"

namespace test_wtbl {

// These tests drive the driver's table writers against an emulated chip and judge them by the
// words left in the entries, the commands the chip model recorded and the logged register
// accesses. Most tests begin with Init, which lays out the table, writes entry 0 and empties the
// logs, so later counts cover only the calls under test. Peer then fills the pool entry that
// supplies a peer's settings, and Dirty puts a recognisable pattern where a write must either
// leave zeros or leave everything alone. The last tests cover a command register that stays busy,
// a device that is gone and the snapshot read back for a port.
constexpr uint32_t kCmdBus = kxdev::WtblModel::kCommandReg;

class WtblTest : public kxtest::ChipFixture {
  protected:
    // A failed assertion in here returns only from this helper, so the calling test still runs on
    // and fails at its own checks.
    void Init() {
        ASSERT_TRUE(kx_wtbl_init_bcast_entry(pAd, 0));
        chip->ClearControlLog();
        Wtbl().ClearCommands();
    }
    // A MAC-table entry of port 0's table with role 1 (entries above 1 are taken from the pool in order).
    MAC_TAB_ENTRY& Peer(USHORT wcid, bool ht) {
        MacTabPoolInit(pAd);
        MlmeSyncInitMacTab(pPort);
        const UCHAR a[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        const ULONG flags = pPort->OpStatusFlags;
        pPort->OpStatusFlags |= fOP_STATUS_ADHOC_ON;  // a station port's peers beyond its access point
        // WCIDs 0 and 1 skip the loop. For a higher one the same address is inserted again until
        // the pool hands out that WCID; the null check inside ends the loop when an insert fails,
        // which would otherwise repeat without end.
        for (PMAC_TAB_ENTRY p = nullptr; wcid > 1 && (p == nullptr || p->wcid != wcid);) {
            p = MacTableInsertEntry(pAd, pPort, a, TRUE);
            if (p == nullptr) break;
        }
        pPort->OpStatusFlags = flags;
        // The entry is taken by index, not from the last insert, so it is filled even when the
        // loop inserted nothing.
        MAC_TAB_ENTRY& e = pAd->MacTabPool.Entry[wcid];
        e.WlanIdxRole = 1;
        std::memcpy(e.Addr, a, 6);
        e.bHTCapable = ht;
        e.ClientStatusFlags = fCLIENT_STATUS_RDG_CAPABLE | fCLIENT_STATUS_WMM_CAPABLE;
        e.MmpsMode = 1;
        // Density 5 and factor 3 differ, so a mix-up of their two DW2 fields shows: together they
        // must read 5 | 3 << 11 = 0x1805.
        e.MpduDensity = 5;
        e.MaxRAmpduFactor = 3;
        return e;
    }
    // Fills the key area and the block-ack word of an entry with garbage.
    void Dirty(uint32_t index) {
        // Sixteen words of four bytes cover the whole 64-byte WTBL3 entry; the block-ack word
        // below is word 15 of WTBL2, at byte 60.
        for (uint32_t w = 0; w < 16; ++w)
            chip->SetRegister(kxdev::WtblModel::kWtbl3Base + 64 * index + 4 * w, 0xA5A5A5A5);
        chip->SetRegister(kxdev::WtblModel::kWtbl2Base + 64 * index + 60, 0xFFFFFFFF);
    }
};

TEST_F(WtblTest, StartUpLaysOutEveryEntryAndWritesTheBroadcastEntry) {
    ASSERT_TRUE(kx_wtbl_init_bcast_entry(pAd, 0));
    for (uint32_t i = 0; i < 128; ++i) {
        auto w1 = Wtbl().Wtbl1(i);
        SCOPED_TRACE(i);
        // WTBL2 page/slot and WTBL4 page; WTBL3 page/slot (doubled) and WTBL4 slot.
        const uint32_t dw3 = (i / 2) | (i % 2) << 11 | (128 + i / 4) << 16;
        // Entry 3 gives dw3 = 1 | 1 << 11 | 128 << 16 = 0x00800801 and dw4 = 65 | 2 << 11 | 3 <<
        // 17 = 0x00061041.
        const uint32_t dw4 = (64 + i / 2) | ((i % 2) * 2) << 11 | (i % 4) << 17;
        // Entry 0 already holds the broadcast entry, which is checked after the loop.
        if (i == 0) continue;
        EXPECT_EQ(w1[0], 0x30000000u);
        EXPECT_EQ(w1[3], dw3);
        EXPECT_EQ(w1[4], dw4);
    }
    auto b = Wtbl().Wtbl1(0);
    EXPECT_EQ(b[0], 0x000EFFFFu);
    EXPECT_EQ(b[1], 0xFFFFFFFFu);
    EXPECT_EQ(b[2], 0u);
    // Entry 0 has page 0 and slot 0 in WTBL2, so only WTBL4's first page, 128, remains beside the
    // 0x30000000 that a written entry carries and a blank one lacks.
    EXPECT_EQ(b[3], 0x30000000u | (128u << 16));
    EXPECT_EQ(b[4], 64u);
    // The entry write is followed by commands 15, 14 and 12 for entry 0.
    auto cmds = Wtbl().Commands();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].bits, 1u << 15);
    EXPECT_EQ(cmds[1].bits, 1u << 14);
    EXPECT_EQ(cmds[2].bits, 1u << 12);
    for (auto& c : cmds) EXPECT_EQ(c.index, 0u);
    EXPECT_EQ(chip->Register(0x60322300) >> 31, 0u) << "0x2A300 bit 31 is set only around DW3-DW4";
}

TEST_F(WtblTest, AnHtPeerEntryWithItsSecondWriteAndAClearedKeyArea) {
    Init();
    Peer(3, true);
    pPort->OwnMACAddressIdx = 1;
    // The garbage must be in place before the write; otherwise the zeros expected below could
    // simply be the chip's initial state.
    Dirty(3);
    const UCHAR addr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_TRUE(AsicUpdateRxWCIDTable(pAd, 3, addr));
    auto w1 = Wtbl().Wtbl1(3);
    // The low half holds address bytes 4 and 5, low byte first (0x44, 0x55 read as 0x5544), and
    // the own-address index 1 sits at bit 16. Bytes 0 to 3 follow in DW1.
    EXPECT_EQ(w1[0], 0x30015544u);
    EXPECT_EQ(w1[1], 0x33221102u);
    EXPECT_EQ(w1[2], (1u << 30) | (1u << 28) | (1u << 27) | (1u << 19) | (1u << 18) | (1u << 15) | 5u | (3u << 11));
    EXPECT_EQ(w1[3], 1u | (1u << 11) | (128u << 16) | 0x30000000u);
    // The top field, from bit 23, repeats the entry's own number, here 3; below it are the WTBL3
    // page and slot and the WTBL4 slot.
    EXPECT_EQ(w1[4], 65u | (2u << 11) | (3u << 17) | (3u << 23));
    EXPECT_EQ(Wtbl().KeyArea(3), std::vector<uint8_t>(64, 0)) << "no key material survives an entry write";
    EXPECT_EQ(Wtbl().Wtbl2(3)[15], 0u);
    // DW2 goes out twice: first without, then with the A-MPDU fields.
    std::vector<uint32_t> dw2Writes;
    // The log gives addresses, not values, so the test counts the hits on DW2, at byte 8 of the
    // 32-byte entry, and judges the final value by w1[2] above.
    for (uint32_t a : Writes())
        if (a == kxdev::WtblModel::kWtbl1Base + 3 * 32 + 8) dw2Writes.push_back(a);
    EXPECT_EQ(dw2Writes.size(), 2u);
    EXPECT_EQ(Wtbl().FindPeer(addr), std::optional<uint32_t>(3));
}

TEST_F(WtblTest, TheBroadcastRoleWritesABroadcastEntry) {
    Init();
    MAC_TAB_ENTRY& e = Peer(1, true);
    // Only the role changes. The HT, RDG and WMM settings from Peer stay set, so the zero DW2
    // below shows that a broadcast entry ignores them.
    e.WlanIdxRole = 0;
    const UCHAR all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(AsicUpdateRxWCIDTable(pAd, 1, all));
    auto w1 = Wtbl().Wtbl1(1);
    EXPECT_EQ(w1[0], 0x000EFFFFu);
    EXPECT_EQ(w1[2], 0u);
    EXPECT_EQ(w1[4] >> 23, 0u);
}

TEST_F(WtblTest, WcidsOutsideTheTableOrThePoolAreRefused) {
    Init();
    Peer(0, false);
    const UCHAR addr[6] = {1, 2, 3, 4, 5, 6};
    auto before0 = Wtbl().Wtbl1(0);
    auto before127 = Wtbl().Wtbl1(127);
    // 40 and 127 lie inside the 128-entry table and are refused all the same, so a check against
    // the table size alone is not enough; the larger values lie outside both.
    for (USHORT wcid : {40, 127, 128, 200, 255}) {
        SCOPED_TRACE(wcid);
        chip->ClearControlLog();
        EXPECT_FALSE(AsicUpdateRxWCIDTable(pAd, wcid, addr));
        EXPECT_TRUE(Writes().empty());
    }
    EXPECT_EQ(Wtbl().Wtbl1(0), before0) << "never redirected to the broadcast entry";
    EXPECT_EQ(Wtbl().Wtbl1(127), before127) << "never clamped to the last entry";
    EXPECT_TRUE(kxsim::TraceContains("WCID:40 is out of range"));
    chip->ClearControlLog();
    EXPECT_FALSE(KxAsicDelWcidTab(pAd, 128));
    EXPECT_FALSE(KxAsicDelWcidTab(pAd, 254));
    EXPECT_TRUE(Writes().empty());
}

TEST_F(WtblTest, WithoutALayoutNothingIsWritten) {
    const UCHAR addr[6] = {1, 2, 3, 4, 5, 6};
    // Init is left out on purpose: without a layout there are no entry addresses to write to.
    EXPECT_FALSE(AsicUpdateRxWCIDTable(pAd, 1, addr));
    EXPECT_FALSE(KxAsicDelWcidTab(pAd, 1));
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(kxsim::TraceContains("PSE not init yet!"));
    // With an entry count of zero, start-up itself cannot produce a layout and must report that
    // before touching a register.
    pAd->chipCap.WtblEntryCount = 0;
    EXPECT_FALSE(kx_wtbl_init_bcast_entry(pAd, 0));
    EXPECT_TRUE(Writes().empty());
}

TEST_F(WtblTest, ClearingTheWholeTableClearsEveryEntryOnceUnderItsOwnIndex) {
    Init();
    for (uint32_t i : {0u, 5u, 127u}) Dirty(i);
    // The value is bit 30 together with 4 << 3, the form DW2 has for cipher suite 4, so the clear
    // has a key's traces to remove.
    chip->SetRegister(kxdev::WtblModel::kWtbl1Base + 5 * 32 + 8, 0x40000020);  // a key was in entry 5
    ASSERT_TRUE(KxAsicDelWcidTab(pAd, KX_WCID_ALL));
    for (uint32_t i = 0; i < 128; ++i) {
        auto w1 = Wtbl().Wtbl1(i);
        ASSERT_EQ(w1[0], 0x30000000u) << i;
        ASSERT_EQ(w1[1], 0u) << i;
        ASSERT_EQ(w1[2], 0u) << i;
        // Only the top four bits are compared, because the rest of DW3 holds positions that differ
        // from entry to entry.
        ASSERT_EQ(w1[3] >> 28, 0u) << i;
    }
    for (uint32_t i : {0u, 5u, 127u}) {
        EXPECT_EQ(Wtbl().KeyArea(i), std::vector<uint8_t>(64, 0)) << i;
        EXPECT_EQ(Wtbl().Wtbl2(i)[15], 0u) << i;
    }
    auto cmds = Wtbl().Commands();
    // Three commands for each of 128 entries make 384, and those of entry i begin at position 3 *
    // i.
    ASSERT_EQ(cmds.size(), 3u * 128);
    for (uint32_t i = 0; i < 128; ++i) {
        EXPECT_EQ(cmds[3 * i].index, i);
        EXPECT_EQ(cmds[3 * i].bits, 1u << 15);
        EXPECT_EQ(cmds[3 * i + 2].bits, 1u << 12);
    }
    // The table is cleared once: entry 127 is written as often as any other entry.
    size_t last = 0;
    // Each write to DW0 of entry 127 adds one, so a second pass over the last entry would give 2.
    for (uint32_t a : Writes()) last += a == kxdev::WtblModel::kWtbl1Base + 127 * 32;
    EXPECT_EQ(last, 1u);
}

TEST_F(WtblTest, WaitIdleReadsUntilTheBusyBitClears) {
    Init();
    chip->SetRegister(kCmdBus, 0);
    EXPECT_TRUE(WtblWaitIdle(pAd, KX_WTBL_WAIT_TRIES, KX_WTBL_WAIT_US));
    EXPECT_EQ(Reads(), 1u) << "a clear busy bit on the first read";

    Wtbl().SetBusyReads(3);
    chip->ClearControlLog();
    // The post-update issues three commands and waits after each, which gives 15 reads in all,
    // nine of them busy.
    ASSERT_TRUE(KxAsicWtblPostUpdate(pAd, 9));
    // Each command: its read-modify-write, then three busy reads and the clear one.
    EXPECT_EQ(Reads(), 3u * (1 + 4));
    EXPECT_EQ(Wtbl().BusyReadsSeen(), 9u);
}

TEST_F(WtblTest, AStuckBusyBitEndsTheWaitAfterItsBoundAndTheWriterReportsIt) {
    Init();
    Peer(2, true);
    Dirty(2);
    Wtbl().SetStuck(true);
    const uint64_t start = kxsim::Now();
    chip->ClearControlLog();
    EXPECT_FALSE(WtblWaitIdle(pAd, KX_WTBL_WAIT_TRIES, KX_WTBL_WAIT_US));
    EXPECT_EQ(Reads(), 100u);
    // 100 tries of 50 us make 5 ms. It is a lower bound, so time spent in the reads themselves
    // does no harm.
    EXPECT_GE(kxsim::Now() - start, kxsim::Ms(5)) << "100 tries 50 us apart";
    EXPECT_TRUE(kxsim::TraceContains("Previous update not applied by HW yet!(reg_val=0x10000)"));

    const UCHAR addr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    Wtbl().ClearCommands();
    // The words of WTBL1 go out before the first command, so a failure leaves the entry partly
    // written. The checks below pin down where the writer stopped.
    EXPECT_FALSE(AsicUpdateRxWCIDTable(pAd, 2, addr));
    EXPECT_TRUE(kxsim::TraceContains("the entry of WCID 2 was not taken by the chip"));
    EXPECT_EQ(Wtbl().Commands().size(), 1u) << "the post-update stops at its first command";
    // The mask 0x3807 covers bits 0 to 2 and 11 to 13, where the second write would have put
    // density 5 and factor 3.
    EXPECT_EQ(Wtbl().Wtbl1(2)[2] & 0x3807u, 0u) << "no second DW2 write";
    EXPECT_EQ(Wtbl().KeyArea(2), std::vector<uint8_t>(64, 0xA5)) << "the key area is left as it was";
    EXPECT_FALSE(KxAsicDelWcidTab(pAd, 2));
}

TEST_F(WtblTest, AGoneDeviceEndsTheWaitAtOnce) {
    Init();
    chip->Unplug();
    // Simulated time runs on before the start time is taken, so only the wait itself is measured;
    // running through every try would take 5 ms.
    kxsim::RunFor(kxsim::Ms(1));
    chip->ClearControlLog();
    const uint64_t start = kxsim::Now();
    EXPECT_FALSE(WtblWaitIdle(pAd, KX_WTBL_WAIT_TRIES, KX_WTBL_WAIT_US));
    EXPECT_LT(kxsim::Now() - start, kxsim::Ms(1));
}

TEST_F(WtblTest, TheQueryWorkItemFillsThePortsSnapshot) {
    Init();
    Peer(4, false);
    pPort->OwnMACAddressIdx = 0;
    const UCHAR addr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_TRUE(AsicUpdateRxWCIDTable(pAd, 4, addr));
    // This stands in for key material in the last word of entry 4's key area. The snapshot holds
    // that area from byte 100, so the word would appear at byte 160.
    chip->SetRegister(kxdev::WtblModel::kWtbl3Base + 4 * 64 + 60, 0x01020304);
    std::memset(pPort->WtblQueryResult, 0xEE, sizeof(pPort->WtblQueryResult));
    pPort->WtblQueryWlanIdx = 4;
    QueryWTBLInfoWorkItemCallback(pPort);
    const UCHAR* r = pPort->WtblQueryResult;
    // The top byte is widened before the shift, since a value of 0x80 or more would otherwise be
    // shifted into the sign bit of an int.
    auto le = [&](size_t at) { return uint32_t{r[at]} | r[at + 1] << 8 | r[at + 2] << 16 | uint32_t{r[at + 3]} << 24; };
    auto w1 = Wtbl().Wtbl1(4);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(le(4 + 4 * i), w1[i]);
    EXPECT_EQ(le(100 + 60), 0u) << "the key area never leaves the driver";
    // The buffer was filled with 0xEE, so a zero proves that the callback wrote the byte. WTBL1's
    // five words take bytes 4 to 23, which makes byte 24 the first one after them.
    for (size_t i : {0, 1, 2, 3, 24, 35, 196, 227}) EXPECT_EQ(r[i], 0) << i;
    // An index outside the table leaves the snapshot alone.
    pPort->WtblQueryWlanIdx = 200;
    std::memset(pPort->WtblQueryResult, 0xEE, sizeof(pPort->WtblQueryResult));
    QueryWTBLInfoWorkItemCallback(pPort);
    // A successful query sets byte 0 to zero, so a remaining 0xEE means the buffer was not
    // touched.
    EXPECT_EQ(pPort->WtblQueryResult[0], 0xEE);
}

}  // namespace test_wtbl
