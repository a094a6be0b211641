// NET_BUFFER_LIST pools, MDLs and the indication side of the NDIS model.
#include <gtest/gtest.h>

#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/nbl.h"
#include "platform/ndis/nbl_host.h"

namespace {

class NblTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kxsim::KernelStart(1);
        kxsim::NbHostReset();
    }
    void TearDown() override {
        EXPECT_EQ(kxsim::PoolOutstanding(), 0u);
        kxsim::KernelStop();
    }
};

NDIS_HANDLE MakeNblPool() {
    NET_BUFFER_LIST_POOL_PARAMETERS p{};
    p.Header = {NDIS_OBJECT_TYPE_DEFAULT, NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1,
                NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1};
    p.fAllocateNetBuffer = TRUE;
    p.PoolTag = KxTag("0RKX");
    return NdisAllocateNetBufferListPool(nullptr, &p);
}

TEST_F(NblTest, IndicationCopiesFramesAndHoldsNblsUntilReturned) {
    NDIS_HANDLE pool = MakeNblPool();
    ASSERT_NE(pool, nullptr);
    uint8_t buf[64];
    for (int i = 0; i < 64; ++i) buf[i] = static_cast<uint8_t>(i);
    PMDL m1 = NdisAllocateMdl(nullptr, buf, 64);
    PMDL m2 = NdisAllocateMdl(nullptr, buf, 64);
    PNET_BUFFER_LIST a = NdisAllocateNetBufferAndNetBufferList(pool, 0, 0, m1, 0, 64);
    PNET_BUFFER_LIST b = NdisAllocateNetBufferAndNetBufferList(pool, 0, 0, m2, 0, 64);
    // Re-point b's MDL at bytes 10..19, as a receive path does.
    MmInitializeMdl(m2, buf + 10, 10);
    MmBuildMdlForNonPagedPool(m2);
    b->FirstNetBuffer->DataLength = 10;
    a->Next = b;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    NdisMIndicateReceiveNetBufferLists(nullptr, a, 0, 2, NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);
    KeLowerIrql(old);
    auto inds = kxsim::NdisHostReceiveIndications();
    ASSERT_EQ(inds.size(), 1u);
    EXPECT_EQ(inds[0].count, 2u);
    EXPECT_EQ(inds[0].frames[0].size(), 64u);
    EXPECT_EQ(inds[0].frames[1], std::vector<uint8_t>(buf + 10, buf + 20));
    EXPECT_EQ(kxsim::NdisHostHeldNblCount(), 2u);
    auto held = kxsim::NdisHostTakeHeldNbls();
    EXPECT_EQ(held.size(), 2u);
    for (auto* n : held) NdisFreeNetBufferList(n);
    NdisFreeMdl(m1);
    NdisFreeMdl(m2);
    NdisFreeNetBufferListPool(pool);
    EXPECT_EQ(kxsim::NdisHostNblPools(), 0u);
}

TEST_F(NblTest, CountMismatchIsABug) {
    std::vector<std::string> bugs;
    kxsim::SetBugHandler([&](const std::string& b) { bugs.push_back(b); });
    NDIS_HANDLE pool = MakeNblPool();
    uint8_t buf[8] = {};
    PMDL m = NdisAllocateMdl(nullptr, buf, 8);
    PNET_BUFFER_LIST a = NdisAllocateNetBufferAndNetBufferList(pool, 0, 0, m, 0, 8);
    NdisMIndicateReceiveNetBufferLists(nullptr, a, 0, 3, 0);
    EXPECT_EQ(bugs.size(), 1u);
    for (auto* n : kxsim::NdisHostTakeHeldNbls()) NdisFreeNetBufferList(n);
    NdisFreeMdl(m);
    NdisFreeNetBufferListPool(pool);
}

TEST_F(NblTest, HostSendNblAndStatus) {
    PNET_BUFFER_LIST nbl = kxsim::NdisHostBuildSendNbl({1, 2, 3});
    EXPECT_EQ(kxsim::NbBytes(nbl->FirstNetBuffer), (std::vector<uint8_t>{1, 2, 3}));
    nbl->Status = NDIS_STATUS_FAILURE;
    NdisMSendNetBufferListsComplete(nullptr, nbl, 0);
    auto done = kxsim::NdisHostTakeSendCompletions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].second, NDIS_STATUS_FAILURE);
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

}  // namespace
