// The whole initialize and halt against the emulated chip: the end state, and a failure at every
// allocation of initialize unwinding with nothing left behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/frame/n6_driver.h"
#include "driver/frame/port.h"
#include "driver/usb/hif_cfg.h"
#include "platform/kernel/thread_fault.h"
#include "platform/wdf/wdf_host.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_fixture.h"
#include "tests/support/pool_probe.h"
#include "tests/support/trace_probe.h"

namespace test_n6_init {

constexpr uint32_t kU3DmaWlCfg = 0x50029018;
constexpr uint8_t kExtCmdThermalProtect = 0x23;

size_t ThermalCommands(const kxtest::DriverHost& host) {
    size_t n = 0;
    for (const auto& p : host.Firmware()->Packets(kxdev::kFwCommandEndpoint))
        n += p.extCommand == kExtCmdThermalProtect;
    return n;
}

TEST(N6Init, EndStateFollowsTheUsbSpeed) {
    for (auto speed : {kxsim::UsbSpeed::High, kxsim::UsbSpeed::Full}) {
        SCOPED_TRACE(speed == kxsim::UsbSpeed::High ? "high speed" : "full speed");
        kxtest::DriverHost host(3, &DriverEntry);
        kxdev::ChipUsbConfig cfg;
        cfg.speed = speed;
        host.SetEmulatedChip(true, cfg);
        ASSERT_EQ(host.Start(), NDIS_STATUS_SUCCESS);
        PADAPTER pAd = host.Adapter();
        const INIT_DONE_FLAGS& p = pAd->InitProgress;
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
        EXPECT_EQ(pAd->DevicePowerState, 1u) << "working (D0) once initialised";
        EXPECT_EQ(pPort->State, INIT_STATE);
        EXPECT_EQ(0, memcmp(pPort->CurrentAddress, pAd->CurrentAddress, MAC_ADDR_LEN));
        // The chip's identification, read during the hardware-control set-up.
        EXPECT_EQ(pAd->HwVersion, host.Chip()->Register(0x80021000));
        EXPECT_EQ(pAd->ChipId, host.Chip()->Register(0x80021008));
        EXPECT_NE(pAd->HwVersion, 0u);
        EXPECT_NE(pAd->ChipId, 0u);
        // The start-up PHY mode and its second copy, the bandwidth, the SoftAP's copies, the initialised flag.
        EXPECT_EQ(pPort->CommonCfg.InitPhyMode, pPort->CommonCfg.PhyMode);
        EXPECT_EQ(pPort->CommonCfg.SavedPhyMode, pPort->CommonCfg.PhyMode);
        EXPECT_EQ(pPort->BBPCurrentBW, BW_20);
        const AP_CFG& ap = pPort->SoftAP.ApCfg;
        EXPECT_EQ(ap.PhyMode, pPort->CommonCfg.PhyMode);
        EXPECT_EQ(ULONG{ap.HtCapability.TxBFCap}, 0u);  // a copy: the packed element's word is unaligned
        // (The primary channel is the port's: the PHY mode applied after the copy puts it on the channel
        // list's first channel.)
        EXPECT_EQ(0, memcmp(&ap.AddHtInfo.AddHtInfo, &pPort->CommonCfg.AddHtInfo.AddHtInfo,
                            sizeof(ap.AddHtInfo) - sizeof(ap.AddHtInfo.ControlChan)));
        EXPECT_EQ(pPort->CommonCfg.AddHtInfo.ControlChan, pPort->Channel);
        EXPECT_EQ(ap.HtControl, pPort->CommonCfg.HtControl);
        EXPECT_TRUE(pPort->bPortInitialized);
        // The last step asks for LED status 11 (out of range for every customer mode: only traced).
        EXPECT_EQ(kxtest::CountFunctionTraces(0, "LedCtrlSetLed", "status 11,"), 1u);
        // Without ThermalEnable no thermal command reaches the firmware.
        EXPECT_EQ(ThermalCommands(host), 0u);
        // The adapter block's fixed pools.
        EXPECT_EQ(pAd->AdhocPeerFreeCount, NUM_OF_ADHOC_PEERS);
        EXPECT_EQ(pAd->pAdhocPeerInUse, nullptr);
        EXPECT_EQ(pAd->UAPSD.TxSwUapsdQueue[1][3].Number, 0u);
        host.Run(kxsim::Sec(1));
        EXPECT_GE(pAd->Mlme.MlmeTickCount, 9u);
        kxtest::ExpectCleanHalt(host.Stop());
    }
}

// ThermalEnable 1 sends the four thermal values, in their order, once; any other value sends nothing.
TEST(N6Init, TheThermalCommandGoesOnlyWithThermalEnable) {
    for (int enable : {1, 0}) {
        SCOPED_TRACE("ThermalEnable " + std::to_string(enable));
        kxtest::DriverHost host(3, &DriverEntry);
        host.SetRegistry(kxhost::ParseRegistryText("ThermalEnable = " + std::to_string(enable) +
                                                   "\nThermalProtectHighEn = 1\nThermalProtectHigh = 115\n"
                                                   "ThermalProtectLowEn = 1\nThermalProtectLow = 40\n"));
        ASSERT_EQ(host.Start(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(ThermalCommands(host), enable == 1 ? 1u : 0u);
        const kxdev::FirmwareState st = host.Firmware()->State();
        EXPECT_EQ(st.thermalHighEnable, enable == 1 ? 1u : 0u);
        EXPECT_EQ(st.thermalHigh, enable == 1 ? 115u : 0u);
        EXPECT_EQ(st.thermalLowEnable, enable == 1 ? 1u : 0u);
        EXPECT_EQ(st.thermalLow, enable == 1 ? 40u : 0u);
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
#if defined(KX_SANITIZED)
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
        EXPECT_EQ(DriverBlocksLeft(), 0u) << kxtest::PoolLeakedTags();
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

// The steps a handler traced from a mark ("<Prefix>: <step>"), in the order they ran.
std::vector<std::string> Steps(size_t mark, const std::string& prefix) {
    std::vector<std::string> steps;
    const auto records = kxsim::TraceRecords();
    for (size_t i = mark; i < records.size(); ++i) {
        const std::string& t = records[i].text;
        if (t.rfind(prefix, 0) != 0) continue;
        std::string step = t.substr(prefix.size());
        while (!step.empty() && (step.back() == '\n' || step.back() == ' ')) step.pop_back();
        steps.push_back(step);
    }
    return steps;
}

// Halt runs its steps in its fixed order; a device that is gone skips the radio-off drain.
TEST(N6Init, HaltRunsItsStepsInOrder) {
    const std::vector<std::string> all = {"EmptyPortHandler",
                                          "APShutdown",
                                          "NdisFreeBssTables",
                                          "MlmeHalt",
                                          "NdisCommonCleanUpMLMEWaitQueue",
                                          "NdisCommonCleanUpMLMEBulkOutQueue",
                                          "Ndis6CommonFreePortResources",
                                          "NdisCommonRadioOff",
                                          "NdisCommonWaitAndStopXmit",
                                          "NdisCommonRecvStop",
                                          "NdisCommonTerminateAllThreads",
                                          "NdisCommonFreeAllWorkitems",
                                          "KxFreeInternalCmdPool",
                                          "KxFreeMsgCmdPool",
                                          "NdisCommonWaitPendingRequest",
                                          "NdisCommonFlushTxData",
                                          "N6DeactivateAllPorts",
                                          "N6FreePortMemory",
                                          "ReleaseAdapter"};
    for (bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "device gone" : "device present");
        kxtest::DriverHost host(5, &DriverEntry);
        host.SetRegistry(kxhost::ParseRegistryText("LedCustMode = 0\n"));
        ASSERT_EQ(host.Start(), NDIS_STATUS_SUCCESS);
        if (gone) host.Adapter()->Flags |= fZPMP_ADAPTER_NIC_NOT_EXIST;
        const size_t mark = kxtest::TraceMark();
        const uint32_t radioOffs = host.Firmware()->State().radioOn ? 0 : 1;
        host.HaltAdapter();
        std::vector<std::string> expected = all;
        if (gone) expected.erase(expected.begin() + 7);
        EXPECT_EQ(Steps(mark, "N6Halt step: "), expected);
        // The radio-off command reached the firmware only on a present device.
        EXPECT_EQ(host.Firmware()->State().radioOn, gone);
        EXPECT_EQ(radioOffs, 0u);
    }
}

// Halt turns the customer mode's LED to state 1 unless the registry's LED mode (its low seven bits) is 9:
// the chip's firmware sees the command or none.
TEST(N6Init, HaltLedFollowsTheRegistryLedMode) {
    struct Case {
        const char* registry;
        bool sent;
        uint32_t led;
    };
    const Case cases[] = {
        {"LedCustMode = 1\nLEDMode = 0\n", true, 0},    {"LedCustMode = 1\nLEDMode = 9\n", false, 0},
        {"LedCustMode = 1\nLEDMode = 137\n", false, 0}, {"LedCustMode = 1\nLEDMode = 64\n", true, 0},
        {"LedCustMode = 2\nLEDMode = 8\n", true, 1},    {"LedCustMode = 0\nLEDMode = 0\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registry);
        kxtest::DriverHost host(5, &DriverEntry);
        host.SetRegistry(kxhost::ParseRegistryText(c.registry));
        ASSERT_EQ(host.Start(), NDIS_STATUS_SUCCESS);
        const uint32_t before = host.Firmware()->State().ledCommands;
        host.HaltAdapter();
        EXPECT_EQ(host.Firmware()->State().ledCommands, before + (c.sent ? 1u : 0u));
        if (c.sent) {
            ASSERT_EQ(host.Firmware()->State().ledBehavior.count(c.led), 1u);
            EXPECT_EQ(host.Firmware()->State().ledBehavior.at(c.led), 1u);
        }
    }
}

// A failed initialize undoes what its progress flags say was done, in its order: a firmware that does not
// load (everything before it done), a USB device that cannot be opened (nothing but the adapter), the first
// driver thread that cannot be created (software control done, the threads not).
TEST(N6Init, UnwindingUndoesTheDoneStepsInOrder) {
    struct Case {
        const char* name;
        std::function<void(kxtest::DriverHost&)> fault;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {"firmware",
         [](kxtest::DriverHost& h) { h.SetFirmwareImage(std::vector<uint8_t>(16, 0)); },
         {"NdisCommonWaitAndStopXmit", "NdisCommonRecvStop", "NdisCommonTerminateAllThreads", "KxFreeInternalCmdPool",
          "MlmeHalt", "NdisCommonFreeNICRecv", "NdisCommonFreeNICTransmit", "NdisCommonDeallocateAllSpinLock",
          "APShutdown", "NdisCommonFreeAllWorkitems", "NdisFreeBssTables", "ReleaseAdapterInternalBlock",
          "N6FreePortMemory"}},
        {"USB device",
         [](kxtest::DriverHost&) { kxsim::WdfHostFailCall("WdfUsbTargetDeviceCreate", STATUS_INSUFFICIENT_RESOURCES); },
         {"NdisCommonTerminateAllThreads", "KxFreeInternalCmdPool", "NdisCommonFreeAllWorkitems", "NdisFreeBssTables",
          "ReleaseAdapterInternalBlock", "N6FreePortMemory"}},
        {"first thread",
         [](kxtest::DriverHost&) { kxsim::ThreadCreateFailNth(1); },
         {"NdisCommonTerminateAllThreads", "KxFreeInternalCmdPool", "APShutdown", "NdisCommonFreeAllWorkitems",
          "NdisFreeBssTables", "ReleaseAdapterInternalBlock", "N6FreePortMemory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::DriverHost host(9, &DriverEntry);
        c.fault(host);
        ASSERT_EQ(host.Load(), STATUS_SUCCESS);
        kxtest::PoolProbe probe;
        const size_t mark = kxtest::TraceMark();
        EXPECT_NE(host.InitializeAdapter(), NDIS_STATUS_SUCCESS);
        kxsim::WdfHostClearFaults();
        kxsim::ThreadCreateFailNth(0);
        EXPECT_EQ(Steps(mark, "N6Initialize unwind step: "), c.steps);
        EXPECT_EQ(probe.DriverAllocs(), probe.DriverFrees());
        EXPECT_EQ(DriverBlocksLeft(), 0u);
    }
}

// Each driver thread that cannot be created fails initialize (traced with the thread's tag), which unwinds
// with the threads already started ended and nothing left allocated. Past the last thread initialize
// succeeds.
TEST(N6Init, FailureOfEachThreadCreationUnwinds) {
    const std::vector<std::string> tags = {"hControlThread",       "hP2PThread",           "hMLMEThread",
                                           "hLedThread",           "hBulkOutDataThread 0", "hBulkOutDataThread 1",
                                           "hBulkOutDataThread 2", "hBulkOutDataThread 3", "hBulkOutDataThread 4",
                                           "hBulkOutDataThread 5", "hDequeueDataThread",   "hSendBeaconThread"};
    for (uint64_t k = 1; k <= tags.size() + 1; ++k) {
        SCOPED_TRACE("thread " + std::to_string(k));
        kxtest::DriverHost host(9, &DriverEntry);
        ASSERT_EQ(host.Load(), STATUS_SUCCESS);
        kxtest::PoolProbe probe;
        const size_t mark = kxtest::TraceMark();
        kxsim::ThreadCreateFailNth(k);
        const NDIS_STATUS s = host.InitializeAdapter();
        kxsim::ThreadCreateFailNth(0);
        if (k > tags.size()) {
            ASSERT_EQ(s, NDIS_STATUS_SUCCESS);
            host.HaltAdapter();
        } else {
            EXPECT_NE(s, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(host.AdapterContext(), nullptr);
            EXPECT_EQ(kxtest::CountTraces(mark, "NdisCommonCreateAllThreads fail  (" + tags[k - 1] + ")"), 1u);
            EXPECT_EQ(kxtest::CountTraces(mark, "NdisCommonCreateAllThreads fail  ("), 1u);
        }
        EXPECT_EQ(probe.DriverAllocs(), probe.DriverFrees());
        EXPECT_EQ(DriverBlocksLeft(), 0u);
        if (HasFailure()) return;
    }
}

// Halt allocates nothing, but it talks to the device: register reads and writes, the LED and radio-off
// commands. Whatever of that fails or never answers, halt ends and leaves nothing allocated.
TEST(N6Init, HaltEndsCleanlyWhateverTheDeviceAnswers) {
    struct Case {
        const char* name;
        std::function<void(kxdev::ChipUsbDevice&)> fault;
    };
    const std::vector<Case> cases = {
        {"first control transfer fails",
         [](kxdev::ChipUsbDevice& c) { c.InjectControlFault(kxdev::UsbFault::NoData); }},
        {"ten control transfers fail",
         [](kxdev::ChipUsbDevice& c) { c.InjectControlFault(kxdev::UsbFault::NoData, 10); }},
        {"every control transfer fails",
         [](kxdev::ChipUsbDevice& c) { c.InjectControlFault(kxdev::UsbFault::NoData, 100000); }},
        {"control transfers unanswered",
         [](kxdev::ChipUsbDevice& c) { c.InjectControlFault(kxdev::UsbFault::NoAnswer, 6); }},
        {"command packets fail",
         [](kxdev::ChipUsbDevice& c) { c.InjectBulkFault(kxdev::kFwCommandEndpoint, kxdev::UsbFault::Error, 100); }},
        {"command packets unanswered",
         [](kxdev::ChipUsbDevice& c) { c.InjectBulkFault(kxdev::kFwCommandEndpoint, kxdev::UsbFault::NoAnswer, 100); }},
        {"device pulled during halt",
         [](kxdev::ChipUsbDevice& c) { c.InjectControlFault(kxdev::UsbFault::RemoveDuring, 1, 1000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::DriverHost host(6, &DriverEntry);
        host.SetRegistry(kxhost::ParseRegistryText("LedCustMode = 1\n"));
        ASSERT_EQ(host.Load(), STATUS_SUCCESS);
        kxtest::PoolProbe probe;
        ASSERT_EQ(host.InitializeAdapter(), NDIS_STATUS_SUCCESS);
        host.Run(kxsim::Ms(300));
        const size_t mark = kxtest::TraceMark();
        c.fault(*host.Chip());
        host.HaltAdapter();
        host.Chip()->ClearFaults();
        EXPECT_EQ(Steps(mark, "N6Halt step: ").back(), "ReleaseAdapter");
        EXPECT_EQ(probe.DriverAllocs(), probe.DriverFrees());
        EXPECT_EQ(DriverBlocksLeft(), 0u);
        if (HasFailure()) return;
    }
}

}  // namespace test_n6_init
