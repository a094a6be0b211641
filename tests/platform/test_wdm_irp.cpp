// The I/O manager model's packets and its ownership checker: completion routines run upwards and
// STATUS_MORE_PROCESSING_REQUIRED hands the packet back; the checker names every misuse of a packet.
#include <gtest/gtest.h>

#include "platform/kernel/sim_kernel.h"
#include "platform/wdm/wdm_host.h"

namespace test_wdm_irp {

// The device's lambdas write here through a raw pointer, so this must outlive the device. The
// fixture keeps it as a member and deletes the device in TearDown.
struct Held {
    PIRP irp = nullptr;
    int cancels = 0;
};

// A lower device that holds every packet until the test ends it.
PDEVICE_OBJECT HoldingDevice(Held* held) {
    return kxsim::WdmCreateDevice(
        [held](PDEVICE_OBJECT, PIRP irp) {
            // Only the latest packet is remembered. Returning STATUS_PENDING without completing it
            // leaves it in flight until a test calls WdmCompleteIrp.
            held->irp = irp;
            return STATUS_PENDING;
        },
        [held](PIRP) { held->cancels++; });
}

struct RoutineLog {
    int calls = 0;
    // Success lets completion carry on upwards; STATUS_MORE_PROCESSING_REQUIRED stops it at this
    // routine and gives the packet to the driver.
    NTSTATUS answer = STATUS_SUCCESS;
    NTSTATUS seen = 0;
};

NTSTATUS LogRoutine(PDEVICE_OBJECT, PIRP irp, PVOID ctx) {
    auto* log = static_cast<RoutineLog*>(ctx);
    log->calls++;
    // Copied now because a built packet is freed once its completion reaches the top, so a test
    // cannot read the status from it afterwards.
    log->seen = irp->IoStatus.Status;
    return log->answer;
}

// The members are public because the misuse cases call SendBuilt through a WdmIrpTest pointer,
// which C++ refuses for protected members even inside a derived test class.
class WdmIrpTest : public ::testing::Test {
  public:
    void SetUp() override {
        kxsim::KernelStart(1);
        kxsim::WdmIrpCheckReset();
        dev_ = HoldingDevice(&held_);
    }
    void TearDown() override {
        kxsim::WdmIrpCheckReset();
        // The device goes while the kernel it was created under still runs, the reverse of SetUp.
        kxsim::WdmDeleteDevice(dev_);
        kxsim::KernelStop();
    }
    // A built device-control packet with LogRoutine on the lower location, sent and held below.
    PIRP SendBuilt(RoutineLog* log) {
        // Each call clears the one shared event again, so only the latest built packet's ending
        // can be read from event_ and iosb_.
        KeInitializeEvent(&event_, NotificationEvent, FALSE);
        PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, dev_, nullptr, 0, nullptr, 0, TRUE,
                                                 &event_, &iosb_);
        // The three TRUEs ask for the routine on success, on error and on cancel, so LogRoutine
        // sees the packet whatever its final status.
        IoSetCompletionRoutine(irp, &LogRoutine, log, TRUE, TRUE, TRUE);
        EXPECT_EQ(IofCallDriver(dev_, irp), STATUS_PENDING);
        return irp;
    }
    static bool Mentions(const std::vector<std::string>& lines, const std::string& what) {
        for (const auto& l : lines)
            if (l.find(what) != std::string::npos) return true;
        return false;
    }

    Held held_;
    PDEVICE_OBJECT dev_ = nullptr;
    // The event and status block are members because completion writes to them after SendBuilt has
    // returned.
    KEVENT event_{};
    IO_STATUS_BLOCK iosb_{};
};

TEST_F(WdmIrpTest, BuiltPacketEndsAtTheTopWithItsStatusBlockAndEvent) {
    RoutineLog log;
    PIRP irp = SendBuilt(&log);
    EXPECT_EQ(held_.irp, irp);
    EXPECT_EQ(IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode,
              IOCTL_INTERNAL_USB_SUBMIT_URB);
    // An error status with a nonzero count: both values must reach the status block. From here on
    // the test reads only its own log, status block and event, since the packet is gone.
    kxsim::WdmCompleteIrp(irp, STATUS_DEVICE_DATA_ERROR, 7);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.seen, STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(iosb_.Status, STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(iosb_.Information, 7u);
    EXPECT_NE(KeReadStateEvent(&event_), 0);
    EXPECT_TRUE(kxsim::WdmIrpViolations().empty());
    EXPECT_TRUE(kxsim::WdmIrpLeaks().empty());
}

TEST_F(WdmIrpTest, MoreProcessingHandsThePacketBackUntilTheDriverCompletesIt) {
    RoutineLog log;
    log.answer = STATUS_MORE_PROCESSING_REQUIRED;
    PIRP irp = SendBuilt(&log);
    // Completion stops at LogRoutine: the event stays clear and the packet is listed as one not
    // yet freed.
    kxsim::WdmCompleteIrp(irp, STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&event_), 0);
    EXPECT_EQ(kxsim::WdmIrpLeaks().size(), 1u);
    // The driver owns the packet again, so completing it is allowed here. This run reaches the
    // top, sets the event and frees the packet.
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_NE(KeReadStateEvent(&event_), 0);
    EXPECT_TRUE(kxsim::WdmIrpViolations().empty());
    EXPECT_TRUE(kxsim::WdmIrpLeaks().empty());
}

TEST_F(WdmIrpTest, CancelReachesTheHolderAndTheCancelFlagSelectsTheRoutine) {
    RoutineLog log;
    PIRP irp = SendBuilt(&log);
    // Cancelling only notifies the holder and sets the flag. The packet stays in flight, so it can
    // still be read until the holder completes it.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(held_.cancels, 1);
    EXPECT_TRUE(irp->Cancel);
    kxsim::WdmCompleteIrp(irp, STATUS_CANCELLED);
    EXPECT_EQ(log.seen, STATUS_CANCELLED);
    EXPECT_TRUE(kxsim::WdmIrpViolations().empty());
}

// Each misuse, and the words the checker reports it with.
struct Misuse {
    const char* name;
    // The fixture, device and record come in as arguments, so the case lambdas capture nothing.
    std::function<void(WdmIrpTest*, PDEVICE_OBJECT, Held*)> run;
    const char* report;
};

TEST_F(WdmIrpTest, EveryMisuseIsReported) {
    const Misuse cases[] = {
        {"lower driver completes twice",
         [](WdmIrpTest* t, PDEVICE_OBJECT, Held*) {
             // Static, so the context pointer stored in the packet remains valid after the lambda
             // returns.
             static RoutineLog log;
             PIRP irp = t->SendBuilt(&log);
             kxsim::WdmCompleteIrp(irp, STATUS_SUCCESS);
             kxsim::WdmCompleteIrp(irp, STATUS_SUCCESS);
         },
         "completed twice"},
        {"driver completes a packet it owns",
         [](WdmIrpTest*, PDEVICE_OBJECT, Held*) {
             PIRP irp = IoAllocateIrp(2, FALSE);
             IofCompleteRequest(irp, IO_NO_INCREMENT);
             IoFreeIrp(irp);
         },
         "completed a packet it owns"},
        {"driver completes a packet after it finished",
         [](WdmIrpTest* t, PDEVICE_OBJECT, Held*) {
             static RoutineLog log;
             PIRP irp = t->SendBuilt(&log);
             kxsim::WdmCompleteIrp(irp, STATUS_SUCCESS);
             IofCompleteRequest(irp, IO_NO_INCREMENT);
         },
         "completed twice"},
        {"driver completes a packet in flight",
         [](WdmIrpTest* t, PDEVICE_OBJECT, Held*) {
             static RoutineLog log;
             PIRP irp = t->SendBuilt(&log);
             IofCompleteRequest(irp, IO_NO_INCREMENT);
             kxsim::WdmCompleteIrp(irp, STATUS_SUCCESS);
         },
         "in flight"},
        {"allocated packet completed past its top",
         [](WdmIrpTest*, PDEVICE_OBJECT dev, Held*) {
             PIRP irp = IoAllocateIrp(2, FALSE);
             IofCallDriver(dev, irp);
             // No completion routine was set, so nothing stops completion below the top, as a
             // packet the driver allocated itself requires.
             kxsim::WdmCompleteIrp(irp, STATUS_SUCCESS);
             IoFreeIrp(irp);
         },
         "reached the top"},
        {"freed twice",
         [](WdmIrpTest*, PDEVICE_OBJECT, Held*) {
             PIRP irp = IoAllocateIrp(2, FALSE);
             IoFreeIrp(irp);
             IoFreeIrp(irp);
         },
         "freed twice"},
        {"freed in flight",
         [](WdmIrpTest*, PDEVICE_OBJECT dev, Held*) {
             PIRP irp = IoAllocateIrp(2, FALSE);
             IofCallDriver(dev, irp);
             IoFreeIrp(irp);
         },
         "freed while in flight"},
        {"sent while the lower driver holds it",
         [](WdmIrpTest*, PDEVICE_OBJECT dev, Held*) {
             // With three locations the second send does not run out of them, leaving ownership as
             // the rule broken.
             PIRP irp = IoAllocateIrp(3, FALSE);
             IofCallDriver(dev, irp);
             IofCallDriver(dev, irp);
         },
         "sent while the driver does not own it"},
    };
    for (const Misuse& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a reset, reports would carry over: two cases expect "completed twice", and the
        // earlier one's report would satisfy the later.
        kxsim::WdmIrpCheckReset();
        c.run(this, dev_, &held_);
        EXPECT_TRUE(Mentions(kxsim::WdmIrpViolations(), c.report));
    }
}

TEST_F(WdmIrpTest, PacketsLeftUnfreedAreListed) {
    PIRP kept = IoAllocateIrp(2, FALSE);
    PIRP freed = IoAllocateIrp(2, FALSE);
    IoFreeIrp(freed);
    const auto leaks = kxsim::WdmIrpLeaks();
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_NE(leaks[0].find("owned by the driver"), std::string::npos);
    IoFreeIrp(kept);
    EXPECT_TRUE(kxsim::WdmIrpLeaks().empty());
    EXPECT_TRUE(kxsim::WdmIrpViolations().empty());
}

// A long run frees packets by the hundred thousand: the checker keeps the last ones freed (a late use of one
// is still seen), not all of them.
TEST_F(WdmIrpTest, FreedPacketsAreKeptForAWhileNotForever) {
    // With a limit of N, 3N plain packets are freed and the last N stay recorded. The N built
    // packets completed next push those out, and the count is still N.
    const size_t n = 3 * kxsim::kWdmFreedIrpsKept;
    for (size_t i = 0; i < n; ++i) IoFreeIrp(IoAllocateIrp(2, FALSE));
    static RoutineLog log;
    for (size_t i = 0; i < kxsim::kWdmFreedIrpsKept; ++i) kxsim::WdmCompleteIrp(SendBuilt(&log), STATUS_SUCCESS);
    EXPECT_EQ(kxsim::WdmIrpRecords(), kxsim::kWdmFreedIrpsKept) << "only the last ones freed are held";
    EXPECT_TRUE(kxsim::WdmIrpLeaks().empty());
    EXPECT_TRUE(kxsim::WdmIrpViolations().empty());
    // The last built packet is among those kept: a late use of it is seen.
    PIRP built = SendBuilt(&log);
    kxsim::WdmCompleteIrp(built, STATUS_SUCCESS);
    EXPECT_EQ(kxsim::WdmIrpRecords(), kxsim::kWdmFreedIrpsKept);
    IoCancelIrp(built);
    EXPECT_TRUE(Mentions(kxsim::WdmIrpViolations(), "cancelled after it was freed"));
}

}  // namespace test_wdm_irp
