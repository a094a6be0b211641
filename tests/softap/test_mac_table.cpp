// The MAC table without a bus (both word sizes): the pool and its free-list order, per-port lists, the
// role a new entry takes, insertion and deletion bookkeeping, the entry reset and the connection count.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "tests/support/adapter_fixture.h"

namespace test_mac_table {

// Builds the pool and port 0's list on a bare adapter, then inserts, deletes and resets entries
// and reads the resulting links straight from memory. Most checks reduce a list to its sequence of
// WCIDs, so one comparison covers membership and order together. The fixture leaves port 0 as a
// station port, whose inserts reuse the reserved entry 1; a test that wants stations from the pool
// calls MakeAccessPoint before its first Insert. Entries move between two kinds of list, a port's
// own and the shared free list, and the tests check both sides of such a move.
std::vector<int> Wcids(const MAC_TAB_LIST& list) {
    std::vector<int> v;
    for (const MAC_TAB_ENTRY* p = list.Head; p != nullptr; p = p->Next) v.push_back(p->wcid);
    return v;
}

// Both ends are included: Range(2, 31) gives the 30 values 2 to 31, which is the whole free list
// after initialisation.
std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

// A list's count and tail agree with its links.
void ExpectWellFormed(const MAC_TAB_LIST& list) {
    ULONG n = 0;
    const MAC_TAB_ENTRY* last = nullptr;
    // The bound on n ends the walk on a list that loops back on itself; n then stands one above
    // the table size, so the comparison with Number reports the loop instead of the test hanging.
    for (const MAC_TAB_ENTRY* p = list.Head; p != nullptr && n <= MAX_LEN_OF_MAC_TABLE; p = p->Next) {
        last = p;
        ++n;
    }
    EXPECT_EQ(n, list.Number);
    EXPECT_EQ(last, list.Tail);
}

// The order in SetUp matters: the pool has to be filled before MlmeSyncInitMacTab, because a port
// links its two reserved entries out of the pool's entries.
class MacTableTest : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        MacTabPoolInit(pAd);
        MlmeSyncInitMacTab(pPort);
    }
    // Port 0 as the driver's own access point: new entries are stations (role 8) from the pool.
    void MakeAccessPoint() {
        pAd->OpMode = OPMODE_AP;
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    }
    // Only the last octet varies, so two calls with the same argument present the same address to
    // the table.
    PMAC_TAB_ENTRY Insert(UCHAR last) {
        const UCHAR a[6] = {0x02, 0x00, 0x00, 0x00, 0x01, last};
        return MacTableInsertEntry(pAd, pPort, a, TRUE);
    }
    MAC_TAB_POOL& Pool() { return pAd->MacTabPool; }
};

TEST_F(MacTableTest, AfterInitialisationPortZeroHoldsEntriesZeroAndOneAndTheFreeListTheRestInOrder) {
    EXPECT_EQ(Wcids(pPort->MacTab.MacTabList), (std::vector<int>{0, 1}));
    EXPECT_EQ(Pool().Entry[0].WlanIdxRole, ROLE_WLANIDX_BSSID);
    EXPECT_EQ(Pool().Entry[1].WlanIdxRole, ROLE_WLANIDX_AP);
    EXPECT_EQ(Wcids(Pool().FreeList), Range(2, 31));
    // All 32 entries less the two that port 0 holds.
    EXPECT_EQ(Pool().InitFreeCount, 30);
    for (ULONG i = 0; i < MAX_LEN_OF_MAC_TABLE; ++i) {
        EXPECT_EQ(Pool().Entry[i].wcid, i);
        EXPECT_EQ(Pool().Entry[i].Aid, i);
    }
    ExpectWellFormed(pPort->MacTab.MacTabList);
    ExpectWellFormed(Pool().FreeList);
    EXPECT_EQ(MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP), 1);
    // Entry 7 exists in the pool but is linked to no port, so the lookup by port finds no role for
    // it.
    EXPECT_EQ(MacTabGetRoleByWcid(pPort, 7), ROLE_WLANIDX_UNKNOW);
}

TEST_F(MacTableTest, ThirtyStationsFitTheThirtyFirstDoesNotAndADeletedWcidComesBackLast) {
    MakeAccessPoint();
    // WCIDs 0 and 1 are reserved, and inserts take the head of an ordered free list, so the
    // address octet and the WCID run in step from 2.
    for (int i = 2; i < 32; ++i) {
        PMAC_TAB_ENTRY e = Insert(static_cast<UCHAR>(i));
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->wcid, i);
        EXPECT_EQ(e->WlanIdxRole, ROLE_WLANIDX_CLIENT);
        EXPECT_EQ(e->ValidAsCLI, 1);
    }
    EXPECT_EQ(Insert(99), nullptr);
    // Size counts the stations alone: 32 entries are linked, but the two reserved ones are left
    // out.
    EXPECT_EQ(pPort->MacTab.Size, 30);
    EXPECT_EQ(Wcids(pPort->MacTab.MacTabList), Range(0, 31));

    // Delete 5 and 9 with all 32 linked: the other entries stay in order.
    ASSERT_TRUE(MacTableDeleteAndResetEntry(pAd, pPort, 5, Pool().Entry[5].Addr, TRUE));
    std::vector<int> expected = Range(0, 31);
    expected.erase(expected.begin() + 5);
    EXPECT_EQ(Wcids(pPort->MacTab.MacTabList), expected);
    ASSERT_TRUE(MacTableDeleteAndResetEntry(pAd, pPort, 9, Pool().Entry[9].Addr, TRUE));
    // The pool was empty before these two deletions, so the free list shows exactly the order of
    // release.
    EXPECT_EQ(Wcids(Pool().FreeList), (std::vector<int>{5, 9}));
    EXPECT_EQ(pPort->MacTab.Size, 28);
    ExpectWellFormed(pPort->MacTab.MacTabList);
    ExpectWellFormed(Pool().FreeList);
    // Free them all, then take them again: 5 and 9 come only after every WCID that was free before them.
    for (int i = 2; i < 32; ++i) {
        if (i == 5 || i == 9) continue;
        ASSERT_TRUE(MacTableDeleteAndResetEntry(pAd, pPort, static_cast<UCHAR>(i), Pool().Entry[i].Addr, TRUE));
    }
    std::vector<int> order;
    // The same address each time still yields a new entry on an access-point port; the loop ends
    // when the pool is empty and Insert returns null.
    for (PMAC_TAB_ENTRY e = Insert(1); e != nullptr; e = Insert(1)) order.push_back(e->wcid);
    // Release appends at the tail and insertion takes from the head, so the order is 5, 9, 2, 3,
    // 4, 6, 7, 8, 10 and on to 31.
    std::vector<int> want = {5, 9};
    for (int i = 2; i < 32; ++i) {
        if (i != 5 && i != 9) want.push_back(i);
    }
    EXPECT_EQ(order, want);
}

// MakeAccessPoint is left out on purpose: on a plain station port the new entry's role is the peer
// access point, which entry 1 already fills.
TEST_F(MacTableTest, AStationPortReusesItsPeerAccessPointEntry) {
    const size_t before = Pool().FreeList.Number;
    PMAC_TAB_ENTRY a = Insert(1);
    PMAC_TAB_ENTRY b = Insert(2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->wcid, 1);
    EXPECT_EQ(a->Addr[5], 2);
    // Size rises with each insert even though both landed in one entry, so on a station port it is
    // no count of distinct entries.
    EXPECT_EQ(pPort->MacTab.Size, 2);
    EXPECT_EQ(Pool().FreeList.Number, before);
    EXPECT_EQ(Wcids(pPort->MacTab.MacTabList), (std::vector<int>{0, 1}));
}

TEST_F(MacTableTest, RemovingTheReservedEntriesLeavesTheListAndTheFreeListAlone) {
    MakeAccessPoint();
    Insert(2);
    Insert(3);
    PLATFORM_RW_LOCK_STATE s;
    // Both removals run inside one hold of the pool's write lock, taken here by the caller, and
    // the lock is released before the lists are read.
    PlatformAcquireWriteLock(&Pool().MacTabLock, &s);
    MlmeSyncRemoveMacTab(pPort, &Pool().Entry[0]);
    MlmeSyncRemoveMacTab(pPort, &Pool().Entry[1]);
    PlatformReleaseRWLock(&Pool().MacTabLock, &s);
    EXPECT_EQ(Wcids(pPort->MacTab.MacTabList), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Pool().FreeList.Number, 28u);
    // Deleting the broadcast entry resets it but keeps it linked.
    ASSERT_TRUE(MacTableDeleteAndResetEntry(pAd, pPort, 0, Pool().Entry[0].Addr, TRUE));
    EXPECT_EQ(Wcids(pPort->MacTab.MacTabList), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Pool().FreeList.Number, 28u);
}

TEST_F(MacTableTest, DeletionRefusesWhatThePortDoesNotHold) {
    MakeAccessPoint();
    PMAC_TAB_ENTRY e = Insert(2);
    ASSERT_NE(e, nullptr);
    const UCHAR other[6] = {0x02, 0, 0, 0, 0x01, 0x77};
    // WCID 32 is one past the last entry; 9 is a valid WCID but still on the free list, so this
    // port does not hold it.
    EXPECT_FALSE(MacTableDeleteAndResetEntry(pAd, pPort, 32, e->Addr, TRUE));
    EXPECT_FALSE(MacTableDeleteAndResetEntry(pAd, pPort, 9, e->Addr, TRUE));
    // A known WCID whose address differs changes nothing.
    EXPECT_TRUE(MacTableDeleteAndResetEntry(pAd, pPort, 2, other, TRUE));
    EXPECT_EQ(Wcids(pPort->MacTab.MacTabList), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(pPort->MacTab.Size, 1);
    EXPECT_EQ(MacTableLookup(pAd, pPort, e->Addr), e);
    EXPECT_EQ(MacTableLookup(pAd, pPort, other), nullptr);
    // Without returning it to the pool the entry is reset in place.
    e->Sst = SST_ASSOC;
    ASSERT_TRUE(MacTableDeleteAndResetEntry(pAd, pPort, 2, e->Addr, FALSE));
    EXPECT_EQ(Wcids(pPort->MacTab.MacTabList), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(e->Sst, SST_NOT_AUTH);
    // The in-place reset lowers Size as well, although the entry stays linked to the port.
    EXPECT_EQ(pPort->MacTab.Size, 0);
    // Size never goes below 0.
    ASSERT_TRUE(MacTableDeleteAndResetEntry(pAd, pPort, 2, e->Addr, TRUE));
    EXPECT_EQ(pPort->MacTab.Size, 0);
}

TEST_F(MacTableTest, OtherPortsTakeTheirReservedEntriesFromThePool) {
    PORT p1{};
    p1.pAd = pAd;
    p1.PortNumber = 1;
    p1.PortType = PORT_TYPE_EXT_AP;
    MlmeSyncInitMacTab(&p1);
    // A port other than 0 draws the two heads of the free list, here 2 and 3, so its reserved
    // WCIDs depend on what was taken before.
    EXPECT_EQ(Wcids(p1.MacTab.MacTabList), (std::vector<int>{2, 3}));
    EXPECT_EQ(MacTabGetRoleByWcid(&p1, 2), ROLE_WLANIDX_BSSID);
    EXPECT_EQ(MacTabGetRoleByWcid(&p1, 3), ROLE_WLANIDX_AP);
    EXPECT_EQ(MacTabFindEntryByWcid(pPort, 2), nullptr);
    // With the free list empty a further port links nothing.
    while (Pool().FreeList.Head != nullptr) {
        // Head and Number are moved by hand and Tail is cleared after the loop, so the three
        // fields agree on an empty list before the next port is set up.
        PMAC_TAB_ENTRY e = Pool().FreeList.Head;
        Pool().FreeList.Head = e->Next;
        --Pool().FreeList.Number;
    }
    Pool().FreeList.Tail = nullptr;
    PORT p2{};
    p2.pAd = pAd;
    p2.PortNumber = 2;
    MlmeSyncInitMacTab(&p2);
    EXPECT_EQ(p2.MacTab.MacTabList.Number, 0u);
    EXPECT_EQ(p2.MacTab.MacTabList.Head, nullptr);
    // 0xFF is the answer when no linked entry has the role.
    EXPECT_EQ(MacTabGetWcidByRole(&p2, ROLE_WLANIDX_AP), 0xFF);
}

TEST_F(MacTableTest, TheRoleOfANewEntryFollowsThePort) {
    struct Case {
        ULONG type;
        ULONG opStatus;
        ULONG opMode;
        USHORT role;
    };
    // The first three rows differ in one input at a time: a station port gives its peer the
    // access-point role until either the ad-hoc flag or the adapter's access-point mode turns the
    // peer into a client.
    const Case cases[] = {
        {PORT_TYPE_EXT_STA, 0, OPMODE_STA, ROLE_WLANIDX_AP},
        {PORT_TYPE_EXT_STA, fOP_STATUS_ADHOC_ON, OPMODE_STA, ROLE_WLANIDX_CLIENT},
        {PORT_TYPE_EXT_STA, 0, OPMODE_AP, ROLE_WLANIDX_CLIENT},
        {PORT_TYPE_EXT_AP, 0, OPMODE_STA, ROLE_WLANIDX_CLIENT},
        {PORT_TYPE_P2P_DEVICE, 0, OPMODE_STA, ROLE_WLANIDX_P2P_DEV},
        {PORT_TYPE_P2P_GO, 0, OPMODE_STA, ROLE_WLANIDX_CLIENT},
        {PORT_TYPE_P2P_CLIENT, 0, OPMODE_STA, ROLE_WLANIDX_P2P_GO},
        {7, 0, OPMODE_STA, ROLE_WLANIDX_UNKNOW},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type * 100 + c.opStatus * 10 + c.opMode);
        pPort->PortType = c.type;
        pPort->OpStatusFlags = c.opStatus;
        pAd->OpMode = c.opMode;
        EXPECT_EQ(GetWlanRoleType(pPort), c.role);
    }
    EXPECT_EQ(GetWlanRoleType(nullptr), ROLE_WLANIDX_UNKNOW);
    EXPECT_EQ(MacTableInsertEntry(pAd, nullptr, Pool().Entry[0].Addr, TRUE), nullptr);
}

TEST_F(MacTableTest, TheEntryResetFollowsThePortAndKeepsTheTimerRecord) {
    struct Case {
        ULONG authMode;
        UCHAR mcs0, mcs1, mcs2;
        UCHAR txStream;
        LONG wpaState;
        UCHAR streamMode;
    };
    // StreamMode follows the smaller of the peer's streams (MCS bytes of 0xFF) and TxStream, and
    // only two gives 2. Row one has three and 2, so 2; row two has three and 3, so 1; row three
    // has two and 3, so 2. WpaState is 3 for modes 3 and 7 alone.
    const Case cases[] = {
        {1, 0xFF, 0xFF, 0xFF, 2, 0, 2}, {2, 0xFF, 0xFF, 0xFF, 3, 0, 1},       {3, 0xFF, 0xFF, 0x00, 3, 3, 2},
        {7, 0xFF, 0x00, 0x00, 2, 3, 1}, {0x80000004, 0xFF, 0xFF, 0, 1, 0, 1},
    };
    PMAC_TAB_ENTRY e = &Pool().Entry[1];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authMode);
        pPort->PortCfg.AuthMode = c.authMode;
        pPort->PortCfg.WepStatus = 4;
        pPort->CommonCfg.TxStream = c.txStream;
        e->HtCapability[3] = c.mcs0;
        e->HtCapability[4] = c.mcs1;
        e->HtCapability[5] = c.mcs2;
        // These values are planted anew for each row: the timer period has to survive the reset,
        // while the other three must go back to their starting values.
        e->RetryTimer.Period = 77;
        e->Sst = SST_ASSOC;
        e->RxSeqTable[3][2] = 5;
        e->AuthBlock.R_Counter[7] = 9;
        MacTableInitEntry(pAd, pPort, e, FALSE);
        EXPECT_EQ(e->WpaState, c.wpaState);
        EXPECT_EQ(e->StreamMode, c.streamMode);
        EXPECT_EQ(e->AuthMode, c.authMode);
        EXPECT_EQ(e->WepStatus, 4u);
        EXPECT_EQ(e->Sst, SST_NOT_AUTH);
        EXPECT_EQ(e->PortSecured, WPA_802_1X_PORT_NOT_SECURED);
        // The sequence table restarts at 0xFFFF and not at 0.
        EXPECT_EQ(e->RxSeqTable[3][2], 0xFFFF);
        EXPECT_EQ(e->AuthBlock.R_Counter[7], 0);
        EXPECT_EQ(e->Uapsd.UAPSDQAid, UAPSD_QAID_NONE);
        EXPECT_EQ(e->MaxSupportedRate, 3);
        EXPECT_EQ(e->ValidAsCLI, 1);
    }
    // Clearing everything zeroes the peer's HT capabilities (one stream) but not the timer record.
    MacTableInitEntry(pAd, pPort, e, TRUE);
    EXPECT_EQ(e->RetryTimer.Period, 77u);
    EXPECT_EQ(e->HtCapability[3], 0);
    EXPECT_EQ(e->StreamMode, 1);
    // WCID, role and list links outlive even the full clear; without them the linked entry would
    // be lost to its port.
    EXPECT_EQ(e->wcid, 1);
    EXPECT_EQ(e->WlanIdxRole, ROLE_WLANIDX_AP);
    EXPECT_EQ(Wcids(pPort->MacTab.MacTabList), (std::vector<int>{0, 1}));
}

TEST_F(MacTableTest, TheConnectionCountTakesPortsThatJoinedAPeer) {
    pPort->bActive = 1;
    // An active port alone is not counted; it also needs a peer address in entry 1, which the test
    // writes directly instead of joining a network.
    EXPECT_EQ(MlmeCheckConnectionNumber(pAd), 0);
    const UCHAR ap[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(Pool().Entry[1].Addr, ap, 6);
    EXPECT_EQ(MlmeCheckConnectionNumber(pAd), 1);
    pPort->bActive = 0;
    EXPECT_EQ(MlmeCheckConnectionNumber(pAd), 0);
}

}  // namespace test_mac_table
