// NET_BUFFER_LIST pools, MDLs and the indication side of the NDIS model.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/nbl.h"
#include "platform/ndis/nbl_host.h"
#include "platform/ndis/ndis_host.h"

namespace test_nbl {

// Plays both sides of the NDIS model: as the miniport it allocates lists and MDLs and indicates or
// completes them, and as the host it reads back what the model recorded, held or counted. An
// indicated list normally stays with the model until the test takes it back and frees it; one
// indicated with the resources flag, or given to an installed receiver, stays the test's own. Each
// test runs in a freshly started kernel, and the teardown requires that no pool block is
// outstanding, so lists, then MDLs, then the pool are freed before a test ends.
class NblTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kxsim::KernelStart(1);
        kxsim::NbHostReset();
    }
    void TearDown() override {
        // Read before the kernel stops: a block left behind fails the test here even when its own
        // checks passed.
        EXPECT_EQ(kxsim::PoolOutstanding(), 0u);
        kxsim::KernelStop();
    }
};

// The caller owns the pool and frees it with NdisFreeNetBufferListPool once the lists taken from
// it are freed.
NDIS_HANDLE MakeNblPool() {
    NET_BUFFER_LIST_POOL_PARAMETERS p{};
    p.Header = {NDIS_OBJECT_TYPE_DEFAULT, NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1,
                NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1};
    // The tests allocate with NdisAllocateNetBufferAndNetBufferList, which needs a pool whose
    // lists come with a NET_BUFFER; the data size stays zero from the initializer because the data
    // comes from the MDLs.
    p.fAllocateNetBuffer = TRUE;
    p.PoolTag = KxTag("0RKX");
    return NdisAllocateNetBufferListPool(nullptr, &p);
}

TEST_F(NblTest, IndicationCopiesFramesAndHoldsNblsUntilReturned) {
    NDIS_HANDLE pool = MakeNblPool();
    ASSERT_NE(pool, nullptr);
    uint8_t buf[64];
    // Each byte holds its own offset, so a frame copied from the wrong place shows in its values:
    // bytes 10..19 must read 10..19.
    for (int i = 0; i < 64; ++i) buf[i] = static_cast<uint8_t>(i);
    PMDL m1 = NdisAllocateMdl(nullptr, buf, 64);
    PMDL m2 = NdisAllocateMdl(nullptr, buf, 64);
    PNET_BUFFER_LIST a = NdisAllocateNetBufferAndNetBufferList(pool, 0, 0, m1, 0, 64);
    PNET_BUFFER_LIST b = NdisAllocateNetBufferAndNetBufferList(pool, 0, 0, m2, 0, 64);
    // Re-point b's MDL at bytes 10..19, as a receive path does.
    MmInitializeMdl(m2, buf + 10, 10);
    // MmInitializeMdl sets the MDL up anew, so its mapping to a system address has to be built
    // again before the data can be read through it.
    MmBuildMdlForNonPagedPool(m2);
    // The list was allocated for 64 bytes; left so, its length would run past the 10 bytes the MDL
    // now describes.
    b->FirstNetBuffer->DataLength = 10;
    a->Next = b;
    KIRQL old;
    // The flag in the next call states that the caller is at DISPATCH_LEVEL, so the level has to
    // be raised first; the model reports the flag when it is used at PASSIVE_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    NdisMIndicateReceiveNetBufferLists(nullptr, a, 0, 2, NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);
    KeLowerIrql(old);
    auto inds = kxsim::NdisHostReceiveIndications();
    ASSERT_EQ(inds.size(), 1u);
    // One call makes one record, however long the chain: two lists give count 2 and two frames, of
    // 64 and 10 bytes.
    EXPECT_EQ(inds[0].count, 2u);
    EXPECT_EQ(inds[0].frames[0].size(), 64u);
    EXPECT_EQ(inds[0].frames[1], std::vector<uint8_t>(buf + 10, buf + 20));
    EXPECT_EQ(kxsim::NdisHostHeldNblCount(), 2u);
    // Taking the held lists hands them back to the test, which then has to free them, as a
    // miniport does when its lists are returned.
    auto held = kxsim::NdisHostTakeHeldNbls();
    EXPECT_EQ(held.size(), 2u);
    for (auto* n : held) NdisFreeNetBufferList(n);
    NdisFreeMdl(m1);
    NdisFreeMdl(m2);
    NdisFreeNetBufferListPool(pool);
    EXPECT_EQ(kxsim::NdisHostNblPools(), 0u);
}

// The model keeps the last records only, counts every indication, and hands out those after a mark.
TEST_F(NblTest, RecordsKeepALastWindowAndCountEveryIndication) {
    NDIS_HANDLE pool = MakeNblPool();
    uint8_t buf[4] = {};
    PMDL m = NdisAllocateMdl(nullptr, buf, sizeof(buf));
    PNET_BUFFER_LIST a = NdisAllocateNetBufferAndNetBufferList(pool, 0, 0, m, 0, sizeof(buf));
    const uint64_t n = kxsim::kReceiveIndicationWindow + 3;
    for (uint64_t i = 0; i < n; ++i) {
        // The same buffer is rewritten for each indication, so the old frames keep their numbers
        // only because a record holds a copy of the bytes.
        buf[0] = static_cast<uint8_t>(i);
        // With the resources flag the list is the caller's again when the call returns, so one
        // list can be indicated over and over and is freed directly at the end.
        NdisMIndicateReceiveNetBufferLists(nullptr, a, 0, 1, NDIS_RECEIVE_FLAGS_RESOURCES);
    }
    EXPECT_EQ(kxsim::NdisHostReceiveIndicationCount(), n);
    const auto kept = kxsim::NdisHostReceiveIndications();
    ASSERT_EQ(kept.size(), kxsim::kReceiveIndicationWindow);
    EXPECT_EQ(kept.front().frames[0][0], 3u) << "the oldest three went";
    // Indications are numbered from 0 and the mark is inclusive: n - 2 yields the records numbered
    // n - 2 and n - 1.
    const auto last = kxsim::NdisHostReceiveIndicationsSince(n - 2);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].frames[0][0], static_cast<uint8_t>(n - 2));
    EXPECT_EQ(last[1].frames[0][0], static_cast<uint8_t>(n - 1));
    // A mark older than the window is no error: it yields what is still kept.
    EXPECT_EQ(kxsim::NdisHostReceiveIndicationsSince(0).size(), kxsim::kReceiveIndicationWindow);
    EXPECT_TRUE(kxsim::NdisHostReceiveIndicationsSince(n).empty());
    kxsim::NdisHostClearReceiveIndications();
    // Clearing also sets the count back to 0, so a mark read before it no longer fits the new
    // numbering.
    EXPECT_EQ(kxsim::NdisHostReceiveIndicationCount(), 0u);
    EXPECT_EQ(kxsim::NdisHostHeldNblCount(), 0u);
    NdisFreeNetBufferList(a);
    NdisFreeMdl(m);
    NdisFreeNetBufferListPool(pool);
}

// Status indications the same way: the last window kept, every one counted and numbered, and a reader that
// keeps the number after the last one it read gets each new one once, also after the window moved on.
TEST_F(NblTest, StatusRecordsKeepALastWindowAndAReaderGetsEachNewOneOnce) {
    uint32_t value = 0;
    auto indicate = [&](uint32_t v) {
        // Each call overwrites the one word the status buffer points to, while a reader may come
        // several calls later; the values read are right only if the record copied the buffer.
        value = v;
        NDIS_STATUS_INDICATION s{};
        s.StatusCode = NDIS_STATUS_MEDIA_CONNECT;
        s.StatusBuffer = &value;
        s.StatusBufferSize = sizeof(value);
        NdisMIndicateStatusEx(nullptr, &s);
    };
    // The count is also the number the next indication will get, so reading from here skips
    // whatever came before.
    uint64_t mark = kxsim::NdisHostStatusIndicationCount();
    std::vector<uint32_t> read;
    auto readNew = [&] {
        for (const kxsim::StatusIndicationRecord& r : kxsim::NdisHostStatusIndicationsSince(mark)) {
            uint32_t v = 0;
            std::memcpy(&v, r.buffer.data(), sizeof(v));
            read.push_back(v);
            // Taken from the record's own number rather than counted up, so the mark stays right
            // even where older records have left the window.
            mark = r.number + 1;
        }
    };
    const uint32_t n = kxsim::kStatusIndicationWindow + 3;
    for (uint32_t i = 0; i < n; ++i) {
        indicate(i);
        // Reads after 0, 7, 14 and so on, each finding at most seven new records; a reader that
        // falls further behind than the window would miss some.
        if (i % 7 == 0) readNew();
    }
    // Picks up the indications made since the last multiple of seven.
    readNew();
    ASSERT_EQ(read.size(), n);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(read[i], i);
    EXPECT_EQ(kxsim::NdisHostStatusIndicationCount(), n);
    const auto kept = kxsim::NdisHostStatusIndications();
    ASSERT_EQ(kept.size(), kxsim::kStatusIndicationWindow);
    EXPECT_EQ(kept.front().number, 3u) << "the oldest three went";
    EXPECT_EQ(kxsim::NdisHostStatusIndicationsSince(0).size(), kxsim::kStatusIndicationWindow);
    EXPECT_TRUE(kxsim::NdisHostStatusIndicationsSince(n).empty());
    kxsim::NdisHostClearStatusIndications();
    EXPECT_EQ(kxsim::NdisHostStatusIndicationCount(), 0u);
    EXPECT_TRUE(kxsim::NdisHostStatusIndications().empty());
}

TEST_F(NblTest, CountMismatchIsABug) {
    std::vector<std::string> bugs;
    kxsim::SetBugHandler([&](const std::string& b) { bugs.push_back(b); });
    NDIS_HANDLE pool = MakeNblPool();
    uint8_t buf[8] = {};
    PMDL m = NdisAllocateMdl(nullptr, buf, 8);
    PNET_BUFFER_LIST a = NdisAllocateNetBufferAndNetBufferList(pool, 0, 0, m, 0, 8);
    // The chain holds one list but the count says 3, which must give exactly one report.
    NdisMIndicateReceiveNetBufferLists(nullptr, a, 0, 3, 0);
    EXPECT_EQ(bugs.size(), 1u);
    // The list is freed only through the held ones, so the model has to keep it despite the wrong
    // count.
    for (auto* n : kxsim::NdisHostTakeHeldNbls()) NdisFreeNetBufferList(n);
    NdisFreeMdl(m);
    NdisFreeNetBufferListPool(pool);
}

// A host's own receiver takes indications and completions in place of the records; the model's checks of
// an indication still report, and with the receiver gone the records come back.
TEST_F(NblTest, HostReceiverTakesListsInPlaceOfTheRecords) {
    struct Got {
        std::vector<PNET_BUFFER_LIST> received, completed;
        std::vector<ULONG> counts;
    } got;
    kxsim::HostReceiver r{};
    r.context = &got;
    // Stores the count as claimed but walks the chain itself, so a wrong count shows as a
    // difference between counts and received.
    r.receive = [](void* c, NDIS_HANDLE, PNET_BUFFER_LIST nbls, ULONG count, ULONG) {
        auto* g = static_cast<Got*>(c);
        g->counts.push_back(count);
        for (PNET_BUFFER_LIST n = nbls; n != nullptr; n = n->Next) g->received.push_back(n);
    };
    r.complete = [](void* c, NDIS_HANDLE, PNET_BUFFER_LIST nbls) {
        for (PNET_BUFFER_LIST n = nbls; n != nullptr; n = n->Next) static_cast<Got*>(c)->completed.push_back(n);
    };
    std::vector<std::string> bugs;
    kxsim::SetBugHandler([&](const std::string& b) { bugs.push_back(b); });
    NDIS_HANDLE pool = MakeNblPool();
    uint8_t buf[8] = {};
    PMDL m = NdisAllocateMdl(nullptr, buf, 8);
    PNET_BUFFER_LIST a = NdisAllocateNetBufferAndNetBufferList(pool, 0, 0, m, 0, 8);
    PNET_BUFFER_LIST b = NdisAllocateNetBufferAndNetBufferList(pool, 0, 0, m, 0, 8);
    a->Next = b;
    kxsim::NdisHostSetReceiver(r);
    NdisMIndicateReceiveNetBufferLists(nullptr, a, 0, 2, 0);
    EXPECT_TRUE(bugs.empty());
    NdisMIndicateReceiveNetBufferLists(nullptr, a, 0, 3, 0);  // the count names a longer chain
    EXPECT_EQ(bugs.size(), 1u);
    // b ends the chain, so the count of 1 is right and the flag at the wrong level is the only
    // cause of the second report.
    NdisMIndicateReceiveNetBufferLists(nullptr, b, 0, 1, NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);  // at PASSIVE_LEVEL
    EXPECT_EQ(bugs.size(), 2u);
    NdisMSendNetBufferListsComplete(nullptr, a, 0);
    EXPECT_EQ(got.counts, (std::vector<ULONG>{2, 3, 1}));
    // The three calls bring a and b, then a and b again despite the count of 3, then b alone.
    EXPECT_EQ(got.received, (std::vector<PNET_BUFFER_LIST>{a, b, a, b, b}));
    EXPECT_EQ(got.completed, (std::vector<PNET_BUFFER_LIST>{a, b}));
    EXPECT_TRUE(kxsim::NdisHostReceiveIndications().empty());
    EXPECT_EQ(kxsim::NdisHostHeldNblCount(), 0u);
    EXPECT_TRUE(kxsim::NdisHostTakeSendCompletions().empty());

    // An empty receiver removes the installed one.
    kxsim::NdisHostSetReceiver(kxsim::HostReceiver{});
    // Unlinks b, since a count of 1 on the chain of a and b would be reported as a mismatch.
    a->Next = nullptr;
    NdisMIndicateReceiveNetBufferLists(nullptr, a, 0, 1, 0);
    EXPECT_EQ(kxsim::NdisHostReceiveIndications().size(), 1u);
    // Only a was indicated without a receiver, so only a is held; both lists are freed below.
    for (auto* n : kxsim::NdisHostTakeHeldNbls()) EXPECT_EQ(n, a);
    NdisFreeNetBufferList(a);
    NdisFreeNetBufferList(b);
    NdisFreeMdl(m);
    NdisFreeNetBufferListPool(pool);
}

TEST_F(NblTest, HostSendNblAndStatus) {
    PNET_BUFFER_LIST nbl = kxsim::NdisHostBuildSendNbl({1, 2, 3});
    EXPECT_EQ(kxsim::NbBytes(nbl->FirstNetBuffer), (std::vector<uint8_t>{1, 2, 3}));
    // The miniport sets the status in the list before completing it, and the host gets it back
    // paired with the list.
    nbl->Status = NDIS_STATUS_FAILURE;
    NdisMSendNetBufferListsComplete(nullptr, nbl, 0);
    auto done = kxsim::NdisHostTakeSendCompletions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].second, NDIS_STATUS_FAILURE);
    // Taking the completion does not free the list; a list built by the host goes back through the
    // host's own free.
    kxsim::NdisHostFreeSendNbl(nbl);

    ULONG code = 7;
    NDIS_STATUS_INDICATION s{};
    s.StatusCode = 0x4003000B;
    s.StatusBuffer = &code;
    s.StatusBufferSize = 4;
    NdisMIndicateStatusEx(nullptr, &s);
    auto st = kxsim::NdisHostStatusIndications();
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].code, 0x4003000B);
    EXPECT_EQ(st[0].buffer.size(), 4u);
}

// Two adapters of one driver: each one's received NBLs, send completions, status indications and pool
// blocks are told apart by the adapter handle the miniport named, and taking one adapter's leaves the
// other's in place.
TEST_F(NblTest, TwoAdaptersAreToldApartByTheirHandles) {
    kxsim::NdisHostReset();
    int adapterA = 0, adapterB = 0;
    // The handles only need to differ, so the addresses of two locals serve.
    NDIS_HANDLE a = &adapterA, b = &adapterB;
    PNET_BUFFER_LIST sendA = kxsim::NdisHostBuildSendNbl({1});
    PNET_BUFFER_LIST sendB = kxsim::NdisHostBuildSendNbl({2});
    // B completes before A, so a lookup that went by order instead of by handle would return the
    // wrong list.
    NdisMSendNetBufferListsComplete(b, sendB, 0);
    NdisMSendNetBufferListsComplete(a, sendA, 0);
    auto doneA = kxsim::NdisHostTakeSendCompletionsOf(a);
    ASSERT_EQ(doneA.size(), 1u);
    EXPECT_EQ(doneA[0].first, sendA);
    auto doneB = kxsim::NdisHostTakeSendCompletionsOf(b);
    ASSERT_EQ(doneB.size(), 1u);
    EXPECT_EQ(doneB[0].first, sendB);
    EXPECT_TRUE(kxsim::NdisHostTakeSendCompletions().empty());

    NDIS_HANDLE pool = MakeNblPool();
    uint8_t buf[8] = {};
    PMDL m1 = NdisAllocateMdl(nullptr, buf, 8), m2 = NdisAllocateMdl(nullptr, buf, 8);
    PNET_BUFFER_LIST rxA = NdisAllocateNetBufferAndNetBufferList(pool, 0, 0, m1, 0, 8);
    PNET_BUFFER_LIST rxB = NdisAllocateNetBufferAndNetBufferList(pool, 0, 0, m2, 0, 8);
    NdisMIndicateReceiveNetBufferLists(a, rxA, 0, 1, 0);
    NdisMIndicateReceiveNetBufferLists(b, rxB, 0, 1, 0);
    const auto inds = kxsim::NdisHostReceiveIndications();
    ASSERT_EQ(inds.size(), 2u);
    EXPECT_EQ(inds[0].adapter, a);
    EXPECT_EQ(inds[1].adapter, b);
    const auto heldB = kxsim::NdisHostTakeHeldNblsOf(b);
    ASSERT_EQ(heldB.size(), 1u);
    EXPECT_EQ(heldB[0], rxB);
    // Taking B's list has left A's one still held.
    EXPECT_EQ(kxsim::NdisHostHeldNblCount(), 1u);
    const auto heldA = kxsim::NdisHostTakeHeldNblsOf(a);
    ASSERT_EQ(heldA.size(), 1u);
    EXPECT_EQ(heldA[0], rxA);

    NDIS_STATUS_INDICATION s{};
    s.StatusCode = 0x4003000B;
    NdisMIndicateStatusEx(b, &s);
    ASSERT_EQ(kxsim::NdisHostStatusIndications().size(), 1u);
    EXPECT_EQ(kxsim::NdisHostStatusIndications()[0].adapter, b);

    // Pool blocks: a block's free counts for the handle it was allocated with.
    PVOID blockA = NdisAllocateMemoryWithTagPriority(a, 16, KxTag("0AKX"), NormalPoolPriority);
    PVOID blockB = NdisAllocateMemoryWithTagPriority(b, 16, KxTag("0BKX"), NormalPoolPriority);
    // NdisFreeMemory is given no adapter handle, so the free can be credited to A only by what was
    // kept from the allocation.
    NdisFreeMemory(blockA, 0, 0);
    EXPECT_EQ(kxsim::NdisHostMemoryCountsOf(a).allocs, 1u);
    EXPECT_EQ(kxsim::NdisHostMemoryCountsOf(a).frees, 1u);
    EXPECT_EQ(kxsim::NdisHostMemoryCountsOf(b).allocs, 1u);
    EXPECT_EQ(kxsim::NdisHostMemoryCountsOf(b).frees, 0u);
    NdisFreeMemory(blockB, 0, 0);
    EXPECT_EQ(kxsim::NdisHostMemoryCountsOf(b).frees, 1u);
    // The count without a handle covers both adapters: one allocation each makes 2.
    EXPECT_EQ(kxsim::NdisHostMemoryCounts().allocs, 2u);
    // A block the pool gave out without a handle counts for none when NDIS frees it.
    PVOID plain = ExAllocatePoolWithTag(NonPagedPool, 16, KxTag("0CKX"));
    ASSERT_NE(plain, nullptr);
    NdisFreeMemory(plain, 0, 0);
    EXPECT_EQ(kxsim::NdisHostMemoryCountsOf(a).frees, 1u);
    EXPECT_EQ(kxsim::NdisHostMemoryCountsOf(b).frees, 1u);

    for (auto* n : {rxA, rxB}) NdisFreeNetBufferList(n);
    NdisFreeMdl(m1);
    NdisFreeMdl(m2);
    NdisFreeNetBufferListPool(pool);
    kxsim::NdisHostFreeSendNbl(sendA);
    kxsim::NdisHostFreeSendNbl(sendB);
}

// A block of the system before a reset counts for no handle of the new one when it is freed; a block of
// the new system counts for its handle.
TEST_F(NblTest, BlocksOfASystemBeforeAResetCountForNoHandle) {
    kxsim::NdisHostReset();
    // The same handle value is used on both sides of the reset, so the handle alone cannot tell
    // the old block from the new one.
    auto* handle = reinterpret_cast<NDIS_HANDLE>(uintptr_t{0x1000});
    PVOID before = NdisAllocateMemoryWithTagPriority(handle, 16, KxTag("0AKX"), NormalPoolPriority);
    ASSERT_NE(before, nullptr);
    kxsim::NdisHostReset();
    PVOID after = NdisAllocateMemoryWithTagPriority(handle, 16, KxTag("0AKX"), NormalPoolPriority);
    ASSERT_NE(after, nullptr);
    NdisFreeMemory(before, 0, 0);
    // Only the block allocated after the reset counts; the old one's allocation went with the old
    // counts.
    EXPECT_EQ(kxsim::NdisHostMemoryCountsOf(handle).allocs, 1u);
    EXPECT_EQ(kxsim::NdisHostMemoryCountsOf(handle).frees, 0u);
    NdisFreeMemory(after, 0, 0);
    EXPECT_EQ(kxsim::NdisHostMemoryCountsOf(handle).frees, 1u);
    // The total still includes the old block's free, although no handle was credited with it: 2 in
    // total, 1 for the handle.
    EXPECT_EQ(kxsim::NdisHostMemoryCounts().frees, 2u);
}

}  // namespace test_nbl
