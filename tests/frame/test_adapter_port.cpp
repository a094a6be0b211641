// The adapter record with its sub-blocks, and ports: allocation, failure at every step, release.
#include <gtest/gtest.h>

#include "driver/frame/adapter.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/pool_probe.h"

namespace test_adapter_port {

// Works on the bare simulated kernel and NDIS host without a ready-made adapter, since creating
// and releasing that record is what is being tested. Each test measures its leaks against base_.
class AdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kxsim::KernelStart(3);
        kxsim::NdisHostReset();
        handle_ = kxsim::NdisHostCreateAdapterHandle();
        // Read after the handle exists, so that whatever the handle itself takes from the pool
        // does not count as a leak.
        base_ = kxsim::PoolOutstanding();
    }
    void TearDown() override {
        kxsim::NdisHostFreeAdapterHandle(handle_);
        kxsim::KernelStop();
    }
    NDIS_HANDLE handle_ = nullptr;
    uint64_t base_ = 0;
};

TEST_F(AdapterTest, AllocatesRecordAndSixSubBlocks) {
    // The driver keeps its own allocation and free counters next to the simulator's pool count.
    // Both are compared as differences, because they may not start at 0.
    ULONG a0 = PlatformGetAllocCount(), f0 = PlatformGetFreeCount();
    PADAPTER pAd = nullptr;
    ASSERT_EQ(Ndis6CommonAllocAdapterBlock(handle_, &pAd), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->AdapterHandle, handle_);
    EXPECT_NE(pAd->pP2pCtrll, nullptr);
    EXPECT_NE(pAd->pRxCfg, nullptr);
    EXPECT_NE(pAd->pTxCfg, nullptr);
    EXPECT_NE(pAd->pHifCfg, nullptr);
    EXPECT_NE(pAd->pNicCfg, nullptr);
    EXPECT_NE(pAd->pSupportedPhyTypes, nullptr);
    EXPECT_EQ(pAd->Flags, 0u);  // zeroed
    // Seven blocks: the record itself and its six sub-blocks.
    EXPECT_EQ(kxsim::PoolOutstanding() - base_, 7u);
    EXPECT_EQ(PlatformGetAllocCount() - a0, 7u);
    for (auto& t : kxsim::PoolByTag()) {
        if (t.tag == KxTag("17KX")) {
            EXPECT_EQ(t.allocs, 7u);
        }
    }
    // Frees the sub-blocks and the record, so pAd must not be used after this.
    ReleaseAdapter(pAd);
    EXPECT_EQ(kxsim::PoolOutstanding(), base_);
    EXPECT_EQ(PlatformGetFreeCount() - f0, 7u);
}

TEST_F(AdapterTest, FailureAtEveryAllocationUnwindsCleanly) {
    // k blocks succeed, the (k+1)-th fails for good; the caller's unwinding frees what exists.
    kxtest::SweepAllocationFailures(0, 7, 1, [&](uint64_t k) {
        kxtest::PoolProbe probe;
        PADAPTER pAd = nullptr;
        NDIS_STATUS s;
        {
            // The fault lives only in this inner scope. The release and the checks that follow run
            // with allocation working again.
            kxtest::FailAllocationsAfter fault(k);
            s = Ndis6CommonAllocAdapterBlock(handle_, &pAd);
        }
        // With seven successes allowed nothing fails: this is the one step of the sweep that gets
        // a complete record.
        if (k == 7) {
            EXPECT_EQ(s, NDIS_STATUS_SUCCESS);
        } else {
            EXPECT_EQ(s, STATUS_INSUFFICIENT_RESOURCES);
        }
        if (k == 0) {
            // The record itself was refused, so there is nothing to hand back.
            EXPECT_EQ(pAd, nullptr);
        } else {
            EXPECT_NE(pAd, nullptr);  // handed back for unwinding
            // The lines below read through the pointer, so the step ends here instead of crashing
            // the test run.
            if (pAd == nullptr) return true;
            // Listed in the order they are allocated; the check below depends on it.
            PVOID blocks[] = {pAd->pP2pCtrll, pAd->pRxCfg,  pAd->pTxCfg,
                              pAd->pHifCfg,   pAd->pNicCfg, pAd->pSupportedPhyTypes};
            // The first success goes to the record, so sub-block i needs i + 2 successes. With k =
            // 3 the record and sub-blocks 0 and 1 exist, and sub-block 2 gives 3 < 3, so it must
            // be null.
            for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(blocks[i] != nullptr, i + 1 < k) << "sub-block " << i;
            ReleaseAdapter(pAd);
        }
        EXPECT_EQ(kxsim::PoolOutstanding(), base_);
        probe.ExpectNothingLeft();
        return false;
    });
}

TEST_F(AdapterTest, ReleaseInternalBlockOfAnEmptyRecordFreesNothing) {
    // This record is on the stack, so only the function for the inner blocks may be used;
    // ReleaseAdapter would try to free the record too.
    ADAPTER ad{};
    ULONG f0 = PlatformGetFreeCount();
    ReleaseAdapterInternalBlock(&ad);
    ReleaseAdapterInternalBlock(nullptr);
    EXPECT_EQ(PlatformGetFreeCount(), f0);
}

TEST_F(AdapterTest, HwCtrlSetsDescriptorSizes) {
    PADAPTER pAd = nullptr;
    ASSERT_EQ(Ndis6CommonAllocAdapterBlock(handle_, &pAd), NDIS_STATUS_SUCCESS);
    // Sizes other than 16 are put in first, to show that InitializeHWCtrl overwrites them.
    pAd->chipCap.TXWISize = 20;
    pAd->chipCap.RXWISize = 28;
    EXPECT_EQ(InitializeHWCtrl(pAd, &pAd->InitProgress), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->chipCap.TXWISize, 16);
    EXPECT_EQ(pAd->chipCap.RXWISize, 16);
    ReleaseAdapter(pAd);
}

TEST_F(AdapterTest, PortLifecycleBalancesCounts) {
    PADAPTER pAd = nullptr;
    ASSERT_EQ(Ndis6CommonAllocAdapterBlock(handle_, &pAd), NDIS_STATUS_SUCCESS);
    // Taken after the adapter was allocated, so only the port's own blocks enter the balance.
    ULONG a0 = PlatformGetAllocCount(), f0 = PlatformGetFreeCount();
    PPORT pPort = nullptr;
    ASSERT_EQ(NdisInitAllocPort(handle_, PORT_TYPE_EXT_STA, 0, &pPort), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortType, PORT_TYPE_EXT_STA);
    // Links both ways: N6FreePortMemory gets only the adapter and finds the port through its list.
    pPort->pAd = pAd;
    pAd->PortList[0] = pPort;
    pAd->NumberOfPorts = 1;
    EXPECT_EQ(NdisInitPort(nullptr), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(NdisInitPort(pPort), NDIS_STATUS_SUCCESS);
    EXPECT_NE(pPort->NdisIoWorkItem, nullptr);

    // The values from here to OpStatusFlags are deliberately dirty, so the checks can tell a reset
    // from a field that was never touched.
    pPort->PortCfg.PacketFilter = 0xFFFFFFF2;
    pPort->SharedKey[2].CipherAlg = CIPHER_AES;
    pPort->SharedKey[2].KeyLen = 16;
    pPort->OpStatusFlags = 0x13;
    NdisInitPortUserCfg(pPort);
    // Only the low four bits are compared: they went in as 0x2 and must come out as 0xD.
    EXPECT_EQ(pPort->PortCfg.PacketFilter & 0xF, 0xDu);
    for (auto& k : pPort->SharedKey) {
        EXPECT_EQ(k.CipherAlg, CIPHER_NONE);
        EXPECT_EQ(k.KeyLen, 0);
    }
    EXPECT_EQ(pPort->State, INIT_STATE);
    EXPECT_EQ(pPort->CurrentOpMode, 4u);
    EXPECT_EQ(pPort->PortCfg.AuthMode, 1u);
    EXPECT_EQ(pPort->CommonCfg.FragmentThreshold, 2346);
    EXPECT_TRUE(pPort->AcceptAnyBSSID);
    // The flags are replaced and not added to: 0x13 with 0x20 merged in would read 0x33.
    EXPECT_EQ(pPort->OpStatusFlags, 0x20u);

    N6FreePortMemory(pAd);
    EXPECT_EQ(pAd->PortList[0], nullptr);
    // Every block taken for the port, its work item setup included, is freed again, whatever their
    // number.
    EXPECT_EQ(PlatformGetAllocCount() - a0, PlatformGetFreeCount() - f0);
    EXPECT_EQ(kxsim::NdisHostWorkItems(), 0u);
    ReleaseAdapter(pAd);
    EXPECT_EQ(kxsim::PoolOutstanding(), base_);
}

TEST_F(AdapterTest, PortAllocationFailure) {
    // A non-null junk value, so that the null check proves the function clears the pointer on
    // failure.
    PPORT pPort = reinterpret_cast<PPORT>(1);
    kxsim::PoolFailTag(KxTag("21KX"), true);
    EXPECT_EQ(NdisInitAllocPort(handle_, PORT_TYPE_EXT_STA, 0, &pPort), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(pPort, nullptr);
    // Lifts the fault so that it does not reach later allocations with this tag.
    kxsim::PoolClearFaults();
}

}  // namespace test_adapter_port
