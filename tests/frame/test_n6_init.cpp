// The whole initialize and halt against the emulated chip: the end state, and a failure at every
// allocation of initialize unwinding with nothing left behind.
#include <gtest/gtest.h>

#include "driver/frame/n6_driver.h"
#include "driver/frame/port.h"
#include "driver/usb/hif_cfg.h"
#include "platform/wdf/wdf_host.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_fixture.h"
#include "tests/support/pool_probe.h"

namespace {

constexpr uint32_t kU3DmaWlCfg = 0x50029018;

TEST(N6Init, EndStateFollowsTheUsbSpeed) {
    for (auto speed : {kxsim::UsbSpeed::High, kxsim::UsbSpeed::Full}) {
        SCOPED_TRACE(speed == kxsim::UsbSpeed::High ? "high speed" : "full speed");
        kxtest::DriverHost host(3, &DriverEntry);
        kxdev::ChipUsbConfig cfg;
        cfg.speed = speed;
        host.SetEmulatedChip(true, cfg);
        ASSERT_EQ(host.Start(), NDIS_STATUS_SUCCESS);
        PADAPTER pAd = host.Adapter();
        const INIT_PROGRESS& p = pAd->InitProgress;
        EXPECT_TRUE(p.bAdapterAllocated && p.bTransmitInitDone && p.bRecvInitDone && p.bMlmeInitDone &&
                    p.bXmitStarted && p.bRecvStarted && p.bFirmwareLoaded && p.bSpinLocksAllocated &&
                    p.bSwCtrlInitDone && p.bInitComplete);
        uint32_t v = host.Chip()->Register(kU3DmaWlCfg);
        EXPECT_EQ(v & 0xFFFF, 0x1580u);
        EXPECT_EQ((v >> 21) & 1, speed == kxsim::UsbSpeed::Full ? 0u : 1u);
        EXPECT_EQ(pAd->pHifCfg->UsbSpeed, speed == kxsim::UsbSpeed::Full ? 1u : 3u);
        PPORT pPort = pAd->PortList[0];
        ASSERT_NE(pPort, nullptr);
        EXPECT_EQ(pPort->MlmePeriodicExecTimer.bTimerSet, 1);
        EXPECT_EQ(pAd->NumberOfPorts, 1u);
        EXPECT_EQ(pPort->State, INIT_STATE);
        EXPECT_EQ(0, memcmp(pPort->CurrentAddress, pAd->CurrentAddress, MAC_ADDR_LEN));
        // The adapter block's fixed pools.
        EXPECT_EQ(pAd->AdhocPeerFreeCount, NUM_OF_ADHOC_PEERS);
        EXPECT_EQ(pAd->pAdhocPeerInUse, nullptr);
        EXPECT_EQ(pAd->UapsdQueueSet[1].Queue[3].Number, 0u);
        host.Run(kxsim::Sec(1));
        EXPECT_GE(pAd->Mlme.PeriodicRound, 9u);
        kxtest::ExpectCleanHalt(host.Stop());
    }
}

// Blocks still allocated, apart from the host's own adapter handle.
uint64_t DriverBlocksLeft() { return kxtest::PoolOutstandingBesides(KxTag("NdAh")); }

TEST(N6Init, FailureAtEveryAllocationOfInitializeUnwinds) {
    // How many pool allocations a successful initialize makes (the host's handle is the first).
    uint64_t total = 0;
    {
        kxtest::DriverHost host(4, &DriverEntry);
        ASSERT_EQ(host.Load(), STATUS_SUCCESS);
        uint64_t before = kxsim::PoolAllocationCount();
        ASSERT_EQ(host.InitializeAdapter(), NDIS_STATUS_SUCCESS);
        total = kxsim::PoolAllocationCount() - before;
        host.HaltAdapter();
    }
    ASSERT_GT(total, 100u);
    // Every allocation in the normal build; every fifth under the sanitizers, which make each run slow.
#if defined(__SANITIZE_ADDRESS__)
    const uint64_t stride = 5;
#else
    const uint64_t stride = 1;
#endif
    uint64_t failures = 0;
    kxtest::SweepAllocationFailures(1, total - 1, stride, [&](uint64_t k) {
        kxtest::DriverHost host(4, &DriverEntry);
        if (host.Load() != STATUS_SUCCESS) {
            ADD_FAILURE() << "driver entry failed";
            return true;
        }
        kxtest::PoolProbe probe;
        NDIS_STATUS s;
        {
            kxtest::FailAllocationsAfter fault(k);
            s = host.InitializeAdapter();
        }
        if (s == NDIS_STATUS_SUCCESS) {
            host.HaltAdapter();  // an allocation whose failure initialize tolerates
        } else {
            ++failures;
            EXPECT_EQ(host.AdapterContext(), nullptr);
        }
        EXPECT_EQ(probe.DriverAllocs(), probe.DriverFrees());
        EXPECT_EQ(DriverBlocksLeft(), 0u);
        return false;
    });
    EXPECT_GT(failures, 0u);
}

TEST(N6Init, FailureOfEveryFrameworkCallOfInitializeUnwinds) {
    const char* functions[] = {"WdfDeviceMiniportCreate",
                               "WdfUsbTargetDeviceCreate",
                               "WdfUsbTargetDeviceSelectConfig",
                               "WdfWaitLockCreate",
                               "WdfRequestCreate",
                               "WdfRequestAllocateTimer",
                               "WdfMemoryCreate",
                               "WdfMemoryCreatePreallocated",
                               "WdfIoTargetStart",
                               "WdfUsbTargetPipeFormatRequestForUrb",
                               "WdfUsbTargetPipeFormatRequestForRead"};
    for (const char* fn : functions) {
        // The k-th call of the function fails, for every k until initialize gets through three times in a
        // row (the function is then called fewer than k times, or its failure is tolerated).
        uint32_t successesInARow = 0;
        for (uint32_t skip = 0; skip < 400 && successesInARow < 3; ++skip) {
            SCOPED_TRACE(std::string(fn) + " call " + std::to_string(skip + 1));
            kxtest::DriverHost host(8, &DriverEntry);
            ASSERT_EQ(host.Load(), STATUS_SUCCESS);
            kxtest::PoolProbe probe;
            kxsim::WdfHostFailCall(fn, STATUS_INSUFFICIENT_RESOURCES, 1, skip);
            NDIS_STATUS s = host.InitializeAdapter();
            kxsim::WdfHostClearFaults();
            if (s == NDIS_STATUS_SUCCESS) {
                ++successesInARow;
                host.HaltAdapter();
            } else {
                successesInARow = 0;
                EXPECT_EQ(host.AdapterContext(), nullptr);
            }
            EXPECT_EQ(probe.DriverAllocs(), probe.DriverFrees());
            EXPECT_EQ(DriverBlocksLeft(), 0u);
            if (HasFailure()) return;
        }
    }
}

TEST(N6Init, FailureAtEveryAllocationOfHaltLeavesNothing) {
    uint64_t total = 0;
    {
        kxtest::DriverHost host(6, &DriverEntry);
        ASSERT_EQ(host.Start(), NDIS_STATUS_SUCCESS);
        uint64_t before = kxsim::PoolAllocationCount();
        host.HaltAdapter();
        total = kxsim::PoolAllocationCount() - before;
    }
    kxtest::SweepAllocationFailures(0, total, 1, [&](uint64_t k) {
        kxtest::DriverHost host(6, &DriverEntry);
        if (host.Load() != STATUS_SUCCESS) {
            ADD_FAILURE() << "driver entry failed";
            return true;
        }
        kxtest::PoolProbe probe;
        if (host.InitializeAdapter() != NDIS_STATUS_SUCCESS) {
            ADD_FAILURE() << "initialize failed";
            return true;
        }
        {
            kxtest::FailAllocationsAfter fault(k);
            host.HaltAdapter();
        }
        EXPECT_EQ(probe.DriverAllocs(), probe.DriverFrees());
        EXPECT_EQ(DriverBlocksLeft(), 0u);
        return false;
    });
}

}  // namespace
