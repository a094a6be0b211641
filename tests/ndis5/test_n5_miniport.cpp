// ostrel's initialize and halt on the emulated chip, as NDIS 5.1 calls them: the firmware downloaded and
// running, the MAC programmed, the periodic work armed, the attributes NDIS was given; halt leaving no pool
// block, no packet and no allocation behind; a medium list without 802.3; a firmware that cannot load and a
// failure at every pool allocation of initialize unwinding with nothing left.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "driver/chip/hw_register.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/ndis5/n5_miniport.h"
#include "driver/usb/hif_cfg.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis51_host.h"
#include "platform/ndis/ndis_file_host.h"
#include "platform/ndis/ndis_host.h"
#include "platform/wdm/wdm_host.h"
#include "sim/device/firmware.h"
#include "sim/device/firmware_image.h"
#include "sim/device/mac_regs.h"
#include "tests/support/pool_probe.h"

namespace test_n5_miniport {

constexpr uint32_t kU3DmaWlCfg = 0x50029018;

class N5MiniportTest : public ::testing::Test {
  protected:
    void SetUp() override { Boot(5); }
    void TearDown() override { Shut(); }

    void Boot(uint64_t seed, kxsim::UsbSpeed speed = kxsim::UsbSpeed::High) {
        kxsim::KernelStart(seed);
        kxsim::NdisHostReset();
        kxsim::Ndis51HostReset();
        kxsim::WdmIrpCheckReset();
        previous_ = PlatformOs();
        PlatformInstallOs(&N5PlatformOs);
        handle_ = kxsim::NdisHostCreateAdapterHandle();
        kxdev::ChipUsbConfig config;
        config.speed = speed;
        chip_ = std::make_shared<kxdev::ChipUsbDevice>(config);
        fw_ = std::make_shared<kxdev::FirmwareDevice>(chip_);
        kxsim::NdisHostAttachUsbDevice(handle_, fw_);
        kxsim::NdisHostSetFile("FW_4418.bin", kxdev::GenerateFirmwareImage(20000));
    }
    void Shut() {
        kxsim::NdisHostFreeAdapterHandle(handle_);
        kxsim::NdisHostClearFiles();
        EXPECT_EQ(kxsim::PoolOutstanding(), 0u) << kxtest::PoolLeakedTags();
        EXPECT_TRUE(kxsim::WdmIrpViolations().empty()) << ::testing::PrintToString(kxsim::WdmIrpViolations());
        EXPECT_TRUE(kxsim::WdmIrpLeaks().empty()) << ::testing::PrintToString(kxsim::WdmIrpLeaks());
        kxsim::WdmIrpCheckReset();
        PlatformInstallOs(previous_);
        kxsim::KernelStop();
        fw_.reset();
        chip_.reset();
    }
    NDIS_STATUS Initialize() {
        NDIS_MEDIUM media[] = {NdisMediumNative802_11, NdisMedium802_3};
        NDIS_STATUS open = 0;
        selected_ = 99;
        return N5Initialize(&open, &selected_, media, 2, handle_, handle_);
    }
    PADAPTER Adapter() const { return static_cast<PADAPTER>(kxsim::Ndis51HostAdapter(handle_).context); }

    const PLATFORM_OS_OPS* previous_ = nullptr;
    NDIS_HANDLE handle_ = nullptr;
    UINT selected_ = 0;
    std::shared_ptr<kxdev::ChipUsbDevice> chip_;
    std::shared_ptr<kxdev::FirmwareDevice> fw_;
};

TEST_F(N5MiniportTest, InitializeBringsTheAdapterUpAndHaltLeavesNothing) {
    for (auto speed : {kxsim::UsbSpeed::High, kxsim::UsbSpeed::Full}) {
        SCOPED_TRACE(speed == kxsim::UsbSpeed::High ? "high speed" : "full speed");
        if (speed == kxsim::UsbSpeed::Full) {
            Shut();
            Boot(6, speed);
        }
        kxtest::PoolProbe probe;
        ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(selected_, 1u);
        const auto record = kxsim::Ndis51HostAdapter(handle_);
        EXPECT_EQ(record.hangCheckSeconds, 6u);
        EXPECT_EQ(record.attributeFlags, NDIS_ATTRIBUTE_DESERIALIZE);
        PADAPTER pAd = Adapter();
        ASSERT_NE(pAd, nullptr);
        // The firmware as the chip's boot loader took it, running.
        EXPECT_TRUE(fw_->Running());
        for (const auto& p : fw_->Packets(kxdev::kFwDownloadEndpoint)) EXPECT_EQ(p.transferLength, p.length + 4u);
        for (const auto& v : fw_->Violations()) ADD_FAILURE() << "firmware: " << v;
        // The MAC transmit and receive on, the receive aggregation by the USB speed.
        const uint32_t v = chip_->Register(kU3DmaWlCfg);
        EXPECT_EQ(v & 0xFFFF, 0x1580u);
        EXPECT_EQ((v >> 21) & 1, speed == kxsim::UsbSpeed::Full ? 0u : 1u);
        EXPECT_EQ(pAd->pHifCfg->UsbSpeed, speed == kxsim::UsbSpeed::Full ? 1u : 3u);
        EXPECT_TRUE(pAd->InitProgress.bInitComplete);
        PPORT pPort = pAd->PortList[0];
        ASSERT_NE(pPort, nullptr);
        EXPECT_EQ(pPort->MlmePeriodicExecTimer.bTimerSet, 1);
        EXPECT_EQ(0, memcmp(pPort->CurrentAddress, pAd->CurrentAddress, MAC_ADDR_LEN));
        // A second of periodic work: ten ticks.
        const ULONG ticks = pAd->Mlme.MlmeTickCount;
        kxsim::RunFor(kxsim::Sec(1));
        EXPECT_GE(pAd->Mlme.MlmeTickCount, ticks + 9);

        const uint32_t radioBefore = fw_->State().radioCommands;
        N5Halt(pAd);
        EXPECT_EQ(fw_->State().radioCommands, radioBefore + 1) << "halt switches the radio off";
        EXPECT_FALSE(fw_->State().radioOn);
        EXPECT_EQ(probe.DriverAllocs(), probe.DriverFrees());
    }
}

TEST_F(N5MiniportTest, AMediumListWithoutEthernetIsRefused) {
    NDIS_MEDIUM media[] = {NdisMediumNative802_11};
    NDIS_STATUS open = 0;
    UINT selected = 7;
    kxtest::PoolProbe probe;
    EXPECT_EQ(N5Initialize(&open, &selected, media, 1, handle_, handle_), NDIS_STATUS_UNSUPPORTED_MEDIA);
    EXPECT_EQ(selected, 7u);
    EXPECT_EQ(probe.Outstanding(), 0);
    EXPECT_EQ(kxsim::Ndis51HostAdapter(handle_).attributeCalls, 0u);
}

TEST_F(N5MiniportTest, AFirmwareThatDoesNotLoadUnwindsEverything) {
    kxsim::NdisHostClearFiles();  // no firmware file
    kxtest::PoolProbe probe;
    EXPECT_NE(Initialize(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(probe.DriverAllocs(), probe.DriverFrees());
    EXPECT_FALSE(fw_->Running());
}

// The hang check asks for a reset on the eleventh check in a row that finds sends pending and none
// completed; completions in between start it over; with no send ever completed it never asks.
TEST_F(N5MiniportTest, HangCheckReportsAStallOnTheEleventhCheck) {
    ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
    PADAPTER pAd = Adapter();
    struct Case {
        LONG completedBefore;
        int completeAtCheck;  // a send completes just before this check (0: none)
        int stallAt;          // the check that answers TRUE (0: none within 30)
    };
    const Case cases[] = {{5, 0, 11}, {5, 6, 17}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.completedBefore << " " << c.completeAtCheck);
        pAd->SendCompleteCount = c.completedBefore;
        pAd->PendingSendNblCount = 1;
        pAd->HangCheckSendSnapshot = 0;
        pAd->HangCheckNoProgressCount = 0;
        int stalled = 0;
        for (int k = 1; k <= 30 && stalled == 0; ++k) {
            if (k == c.completeAtCheck) ++pAd->SendCompleteCount;
            if (N5CheckForHang(pAd)) stalled = k;
        }
        EXPECT_EQ(stalled, c.stallAt);
    }
    pAd->PendingSendNblCount = 0;
    N5Halt(pAd);
}

// The vendor hardware-register query asked above PASSIVE_LEVEL pends; the command thread reads the chip's
// register into the request's buffer and completes it to NDIS exactly once; a second request while one is
// pending is refused; a request still pending at a reset or at halt is completed (once) all the same.
TEST_F(N5MiniportTest, APendingRequestCompletesExactlyOnce) {
    enum class Then { Run, Reset, Halt, Remove };
    for (Then then : {Then::Run, Then::Reset, Then::Halt, Then::Remove}) {
        SCOPED_TRACE(static_cast<int>(then));
        Shut();
        Boot(9);
        ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
        PADAPTER pAd = Adapter();
        CR_ACCESS cr{CR_ACCESS_TYPE_MAC, 0x1000, 0};  // logical; the chip's 0x80021000
        ULONG written = 99, needed = 99;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NDIS_STATUS s = N5ProcessOIDQuery(pAd, 0x0D710105, &cr, sizeof(cr), &written, &needed);
        KeLowerIrql(old);
        ASSERT_EQ(s, NDIS_STATUS_PENDING);
        CR_ACCESS other{};
        ULONG w2 = 0, n2 = 0;
        EXPECT_EQ(N5ProcessOIDQuery(pAd, 0x0D710105, &other, sizeof(other), &w2, &n2), NDIS_STATUS_NOT_ACCEPTED);
        if (then == Then::Reset) N5Reset(nullptr, pAd);
        if (then == Then::Remove) {
            chip_->Unplug();
            N5DevicePnPEvent(pAd, NdisDevicePnPEventSurpriseRemoved, nullptr, 0);
        }
        if (then == Then::Halt) {
            N5Halt(pAd);
            EXPECT_EQ(kxsim::Ndis51HostAdapter(handle_).queryCompletes, 1u);
            continue;
        }
        kxsim::RunFor(kxsim::Ms(50));
        const auto record = kxsim::Ndis51HostAdapter(handle_);
        EXPECT_EQ(record.queryCompletes, 1u);
        if (then == Then::Run) {
            EXPECT_EQ(record.lastCompleteStatus, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(cr.Data, chip_->Register(0x80021000)) << "the chip's register, read by the command thread";
            EXPECT_EQ(written, sizeof(CR_ACCESS));
        } else {
            EXPECT_NE(record.lastCompleteStatus, NDIS_STATUS_SUCCESS);
        }
        N5Halt(pAd);
        EXPECT_EQ(kxsim::Ndis51HostAdapter(handle_).queryCompletes, 1u);
    }
}

// The vendor query of the USB device descriptor answers the bytes the emulated chip gives out, 18 of
// them into any buffer that holds them; a shorter one learns the length it needs and gets nothing.
TEST_F(N5MiniportTest, DeviceDescriptorQueryAnswersTheChipsDescriptor) {
    ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
    PADAPTER pAd = Adapter();
    const std::vector<uint8_t> chipDescriptor = chip_->DeviceDescriptor();
    ASSERT_EQ(chipDescriptor.size(), 18u);
    struct Case {
        ULONG length;
        NDIS_STATUS status;
        ULONG written;
        ULONG needed;
    };
    for (const Case& c : {Case{0, NDIS_STATUS_INVALID_LENGTH, 0, 18}, Case{17, NDIS_STATUS_INVALID_LENGTH, 0, 18},
                          Case{18, NDIS_STATUS_SUCCESS, 18, 0}, Case{64, NDIS_STATUS_SUCCESS, 18, 0}}) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> buffer(64, 0xEE);
        ULONG written = 99, needed = 99;
        EXPECT_EQ(N5ProcessOIDQuery(pAd, 0x0D730110, buffer.data(), c.length, &written, &needed), c.status);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(needed, c.needed);
        if (c.status == NDIS_STATUS_SUCCESS) {
            EXPECT_TRUE(std::equal(chipDescriptor.begin(), chipDescriptor.end(), buffer.begin()));
            EXPECT_EQ(buffer[18], 0xEE);
        } else {
            EXPECT_EQ(buffer[0], 0xEE);
        }
    }
    N5Halt(pAd);
}

// A start leaves the media disconnected, and indicates no connect.
TEST_F(N5MiniportTest, AStartLeavesTheMediaDisconnected) {
    ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
    PADAPTER pAd = Adapter();
    EXPECT_EQ(pAd->IndicateMediaState, 1u);
    for (const auto& s : kxsim::Ndis51HostAdapter(handle_).statuses) EXPECT_NE(s.status, NDIS_STATUS_MEDIA_CONNECT);
    N5Halt(pAd);
}

// Reset, shutdown and surprise removal, each alone and in turn, before the halt: nothing crashes or
// hangs, the radio goes off once the device is told to shut down, and halt leaves nothing behind.
TEST_F(N5MiniportTest, ResetShutdownAndRemovalBeforeHalt) {
    struct Case {
        bool reset, shutdown, remove;
    };
    const Case cases[] = {
        {true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}, {false, true, true}};
    uint64_t seed = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reset << c.shutdown << c.remove);
        Shut();
        Boot(++seed);
        kxtest::PoolProbe probe;
        ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
        PADAPTER pAd = Adapter();
        kxsim::RunFor(kxsim::Ms(300));
        if (c.reset) {
            const UCHAR payload[4] = {};
            KXEnqueueInternalCmd(pAd, pAd->PortList[0], KX_CMD_QUERY_HW_REGISTER, payload, sizeof(payload));
            EXPECT_EQ(N5Reset(nullptr, pAd), NDIS_STATUS_SUCCESS);
            EXPECT_EQ(pAd->pHifCfg->CmdQ.Count, 0);
            EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS));
            kxsim::RunFor(kxsim::Ms(300));
        }
        if (c.shutdown) {
            N5Shutdown(pAd);
            EXPECT_FALSE(fw_->State().radioOn);
        }
        if (c.remove) {
            chip_->Unplug();
            N5DevicePnPEvent(pAd, NdisDevicePnPEventSurpriseRemoved, nullptr, 0);
            EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST));
            kxsim::RunFor(kxsim::Ms(300));
        }
        N5Halt(pAd);
        EXPECT_EQ(probe.DriverAllocs(), probe.DriverFrees());
    }
}

// The device pulled at points spread over the whole initialize: initialize fails and unwinds, or succeeds
// and the removal and halt follow; nothing hangs, no packet or pool block is left.
TEST_F(N5MiniportTest, RemovalDuringInitializeLeavesNothing) {
    const uint64_t begin = kxsim::Now();
    ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
    const uint64_t span = kxsim::Now() - begin;
    N5Halt(Adapter());
    ASSERT_GT(span, 0u);
    int failed = 0;
    for (int k = 0; k <= 24; ++k) {
        SCOPED_TRACE(k);
        Shut();
        Boot(40 + k);
        const uint64_t at = kxsim::Now() + span * k / 24;
        std::weak_ptr<kxdev::ChipUsbDevice> chip = chip_;
        kxsim::ScheduleAt(at, [chip] {
            if (auto c = chip.lock()) c->Unplug();
        });
        kxtest::PoolProbe probe;
        if (Initialize() == NDIS_STATUS_SUCCESS) {
            PADAPTER pAd = Adapter();
            kxsim::RunFor(kxsim::Ms(10));
            N5DevicePnPEvent(pAd, NdisDevicePnPEventSurpriseRemoved, nullptr, 0);
            N5Halt(pAd);
        } else {
            ++failed;
        }
        EXPECT_EQ(probe.DriverAllocs(), probe.DriverFrees());
        if (HasFailure()) return;
    }
    EXPECT_GT(failed, 0);
}

// Blocks still allocated, apart from the host's own adapter handle.
uint64_t DriverBlocksLeft() { return kxtest::PoolOutstandingBesides(KxTag("NdAh")); }

TEST_F(N5MiniportTest, FailureAtEveryAllocationOfInitializeUnwinds) {
    uint64_t total = 0;
    {
        const uint64_t before = kxsim::PoolAllocationCount();
        ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
        total = kxsim::PoolAllocationCount() - before;
        N5Halt(Adapter());
    }
    ASSERT_GT(total, 50u);
#if defined(KX_SANITIZED)
    const uint64_t stride = 7;
#else
    const uint64_t stride = 1;
#endif
    uint64_t failures = 0;
    kxtest::SweepAllocationFailures(1, total - 1, stride, [&](uint64_t k) {
        Shut();
        Boot(5 + k);
        kxtest::PoolProbe probe;
        NDIS_STATUS s;
        {
            kxtest::FailAllocationsAfter fault(k);
            s = Initialize();
        }
        if (s == NDIS_STATUS_SUCCESS) {
            N5Halt(Adapter());  // an allocation whose failure initialize tolerates
        } else {
            ++failures;
        }
        EXPECT_EQ(probe.DriverAllocs(), probe.DriverFrees());
        EXPECT_EQ(DriverBlocksLeft(), 0u) << kxtest::PoolLeakedTags();
        return false;
    });
    EXPECT_GT(failures, 0u);
}

// The request entry offers a request to the general and legacy rows first, then to the vendor rows: the
// current address is the one the chip's MAC was programmed with, the media state is disconnected, a
// request no row knows is not recognized, and a buffer too short learns the length it needs (a query's
// handler names the length it answers in BytesNeeded also when it fits).
TEST_F(N5MiniportTest, GeneralAndLegacyRowsAnswerBeforeTheVendorRows) {
    ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
    PADAPTER pAd = Adapter();
    const auto own = chip_->Mac().OwnAddress(0);
    ASSERT_TRUE(own.has_value());
    const std::vector<uint8_t> ownAddress(own->begin(), own->end());
    const std::vector<uint8_t> disconnected = {1, 0, 0, 0};
    struct Case {
        const char* name;
        NDIS_OID oid;
        ULONG length;
        NDIS_STATUS status;
        ULONG needed;
        std::vector<uint8_t> answer;
    };
    const Case cases[] = {
        {"802.3 current address", 0x01010102, 6, NDIS_STATUS_SUCCESS, 6, ownAddress},
        {"802.3 permanent address, short buffer", 0x01010101, 5, NDIS_STATUS_BUFFER_TOO_SHORT, 6, {}},
        {"media connect status", 0x00010114, 4, NDIS_STATUS_SUCCESS, 4, disconnected},
        {"802.3 multicast list: kept by nobody, answered without data", 0x01010103, 64, NDIS_STATUS_SUCCESS, 0, {}},
        {"802.3 multicast list size", 0x01010104, 4, NDIS_STATUS_SUCCESS, 4, {32, 0, 0, 0}},
        {"no row knows it", 0x0D01FFFF, 4, NDIS_STATUS_NOT_RECOGNIZED, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer(64, 0xEE);
        ULONG written = 99, needed = 99;
        EXPECT_EQ(N5ProcessOIDQuery(pAd, c.oid, buffer.data(), c.length, &written, &needed), c.status);
        EXPECT_EQ(needed, c.needed);
        EXPECT_EQ(written, c.answer.size());
        EXPECT_TRUE(std::equal(c.answer.begin(), c.answer.end(), buffer.begin()));
        EXPECT_EQ(buffer[c.answer.size()], 0xEE);
    }
    // Sets through the legacy rows: the infrastructure mode (1) is taken; two bytes of it are too few.
    ULONG mode = 1;
    ULONG read = 0, needed = 0;
    EXPECT_EQ(N5ProcessOIDSet(pAd, 0x0D010108, &mode, sizeof(mode), &read, &needed), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(N5ProcessOIDSet(pAd, 0x0D010108, &mode, 2, &read, &needed), NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(needed, sizeof(mode));
    N5Halt(pAd);
}

// The reposting of the bulk-in reads (what the resend timer queues) runs on ostrel's command thread: the
// firmware takes a radio-on command, and the reads held by the chip stay at NumOfBulkInIRP on each pipe
// (topped up, never beyond); with the reads gone (a pipe stalled and its reads failed) it posts them again.
TEST_F(N5MiniportTest, TheBulkInRepostCommandTurnsTheRadioOnAndTopsTheReadsUp) {
    ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
    PADAPTER pAd = Adapter();
    kxsim::RunFor(kxsim::Ms(50));
    const size_t reads = pAd->pNicCfg->NumOfBulkInIRP;
    ASSERT_EQ(chip_->PendingBulkIn(0x84), reads);
    ASSERT_EQ(chip_->PendingBulkIn(0x85), reads);
    const uint32_t radioCommands = fw_->State().radioCommands;
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pAd->PortList[0], ZEV_OID_N5_QUERY_RESEND_RX_IRP, nullptr, 0),
              NDIS_STATUS_SUCCESS);
    kxsim::RunFor(kxsim::Ms(50));
    EXPECT_EQ(fw_->State().radioCommands, radioCommands + 1);
    EXPECT_TRUE(fw_->State().radioOn);
    EXPECT_EQ(chip_->PendingBulkIn(0x84), reads) << "no read beyond NumOfBulkInIRP";
    EXPECT_EQ(chip_->PendingBulkIn(0x85), reads);
    N5Halt(pAd);
}

// The register back door's USB reset selector (type 0, 0xFF00A7F0, data 3) reaches the chip as vendor
// request 1, value 1, index 0, sent by the command thread after the set is answered.
TEST_F(N5MiniportTest, TheBackDoorUsbResetSelectorSendsTheVendorRequest) {
    ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
    PADAPTER pAd = Adapter();
    kxsim::RunFor(kxsim::Ms(50));
    auto resets = [&] {
        size_t n = 0;
        for (const auto& r : chip_->ControlLog())
            n += r.setup.bmRequestType == 0x40 && r.setup.bRequest == 1 && r.setup.wValue == 1 && r.setup.wIndex == 0 &&
                 r.length == 0;
        return n;
    };
    struct Case {
        ULONG data;
        size_t requests;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{3, 1}}) {
        SCOPED_TRACE(c.data);
        chip_->ClearControlLog();
        CR_ACCESS cr{CR_ACCESS_TYPE_MAC, 0xFF00A7F0, c.data};
        ULONG read = 0, needed = 0;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NDIS_STATUS s = N5ProcessOIDSet(pAd, 0x0DF10105, &cr, sizeof(cr), &read, &needed);
        KeLowerIrql(old);
        EXPECT_EQ(s, NDIS_STATUS_SUCCESS);
        kxsim::RunFor(kxsim::Ms(50));
        EXPECT_EQ(resets(), c.requests);
    }
    N5Halt(pAd);
}

// A power-profile change takes the 802.11 power mode of the new profile: fast power saving listens every
// 3 beacons, maximum every 5, continuous access leaves power save; the same profile again changes nothing.
TEST_F(N5MiniportTest, APowerProfileChangeTakesThatProfilesListenCount) {
    ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
    PADAPTER pAd = Adapter();
    pAd->BatteryPowerMode = 2;  // fast power saving
    pAd->MainsPowerMode = 1;    // maximum power saving
    struct Step {
        ULONG profile;  // 0 battery, 1 mains
        USHORT listen;
    };
    for (const Step& s : {Step{1, 5}, Step{0, 3}, Step{1, 5}}) {
        SCOPED_TRACE(s.profile);
        ULONG profile = s.profile;
        N5DevicePnPEvent(pAd, NdisDevicePnPEventPowerProfileChanged, &profile, sizeof(profile));
        EXPECT_EQ(pAd->ListenCount, s.listen);
        EXPECT_EQ(pAd->PowerProfile, s.profile);
    }
    // The same profile again: nothing changes, even the listen count set meanwhile.
    pAd->ListenCount = 9;
    ULONG same = 1;
    N5DevicePnPEvent(pAd, NdisDevicePnPEventPowerProfileChanged, &same, sizeof(same));
    EXPECT_EQ(pAd->ListenCount, 9);
    // Continuous access on battery: power save off.
    pAd->BatteryPowerMode = 0;
    pAd->StaCfg.Psm = 1;
    ULONG battery = 0;
    N5DevicePnPEvent(pAd, NdisDevicePnPEventPowerProfileChanged, &battery, sizeof(battery));
    EXPECT_EQ(pAd->StaCfg.Psm, 0);
    N5Halt(pAd);
}

}  // namespace test_n5_miniport
