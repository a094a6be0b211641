// ostrel's synchronous USB submission: the time-out and its race with the completion routine, settled for
// every order in which the two sides can meet, with the I/O manager model's checker watching each packet;
// the failure count and the port status; a control transfer the emulated chip never answers.
#include <gtest/gtest.h>

#include "sim/device/chip_usb_device.h"
#include "tests/ndis5/n5_usb_fixture.h"
#include "tests/support/trace_probe.h"

namespace test_n5_usb_io {

constexpr NTSTATUS kIoDeviceError = static_cast<NTSTATUS>(0xC0000185);

// Ends a packet as the lower driver's completion does, at DISPATCH_LEVEL.
void CompleteAtDispatch(PIRP irp, NTSTATUS status) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    kxsim::WdmCompleteIrp(irp, status);
    KeLowerIrql(old);
}

// A lower device of the test: request blocks are held, ended at once or after a delay with a status; the
// port-status request answers the port bits set here.
struct Lower {
    enum class Mode { Hold, Now, After };
    Mode mode = Mode::Hold;
    NTSTATUS answer = STATUS_SUCCESS;
    USBD_STATUS usbd = USBD_STATUS_SUCCESS;
    uint64_t delay = 0;
    ULONG portStatus = USBD_PORT_ENABLED | USBD_PORT_CONNECTED;
    std::function<void(PIRP)> onCancel;
    PIRP held = nullptr;
    int submits = 0;
    int portQueries = 0;
    int cancels = 0;
    PDEVICE_OBJECT device = nullptr;

    void Make() {
        device = kxsim::WdmCreateDevice(
            [this](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
                PIO_STACK_LOCATION loc = IoGetCurrentIrpStackLocation(irp);
                if (loc->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_GET_PORT_STATUS) {
                    portQueries++;
                    *static_cast<ULONG*>(loc->Parameters.Others.Argument1) = portStatus;
                    kxsim::WdmCompleteIrp(irp, STATUS_SUCCESS);
                    return STATUS_SUCCESS;
                }
                submits++;
                static_cast<URB*>(loc->Parameters.Others.Argument1)->UrbHeader.Status = usbd;
                if (mode == Mode::Now) {
                    kxsim::WdmCompleteIrp(irp, answer);
                    return answer;
                }
                held = irp;
                if (mode == Mode::After) {
                    const NTSTATUS st = answer;
                    kxsim::ScheduleAfter(delay, [irp, st] { kxsim::WdmCompleteIrp(irp, st); });
                }
                return STATUS_PENDING;
            },
            [this](PIRP irp) {
                cancels++;
                if (onCancel) onCancel(irp);
            });
    }
    ~Lower() { kxsim::WdmDeleteDevice(device); }
};

class N5UsbIoTest : public kxtest::N5UsbFixture {
  protected:
    void SetUp() override {
        N5UsbFixture::SetUp();
        lower_.Make();
        pAd->pHifCfg->NextDeviceObject = lower_.device;
    }
    // A 4-byte register read block (the submission only carries it).
    NTSTATUS Call() {
        urb_ = URB{};
        urb_.UrbHeader.Length = sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
        urb_.UrbHeader.Function = URB_FUNCTION_VENDOR_DEVICE;
        return N5UsbIOCallUSBD(pAd, &urb_);
    }
    Lower lower_;
    URB urb_{};
};

// The orders in which the time-out and the completion meet. The completion runs: before the submitter's
// first exchange; inside the cancel, so between the cancel and the second exchange (the routine sees 2
// and keeps the packet, which the submitter then completes); after the second exchange; or only after a
// second cancel.
TEST_F(N5UsbIoTest, HeldRequestTimesOutInEveryOrderOfCompletionAndCancel) {
    struct Case {
        const char* name;
        bool beforeFirstExchange;
        int cancelsToIgnore;
        bool completeInsideCancel;
        int cancels;
        size_t keptAfterCompletion;  // packets handed back to the driver right after its completion ran
    };
    const Case cases[] = {
        {"before the first exchange", true, 0, false, 0, 0},
        {"between the cancel and the second exchange", false, 0, true, 1, 1},
        {"after the second exchange", false, 0, false, 1, 0},
        {"after a second cancel", false, 1, false, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxsim::WdmIrpCheckReset();
        lower_.mode = Lower::Mode::Hold;
        lower_.held = nullptr;
        lower_.cancels = 0;
        size_t kept = 99;
        bool completed = false;
        kxsim::SetInterlockedExchangeHook([&](LONG volatile*, LONG value) {
            if (c.beforeFirstExchange && value == 2 && lower_.held != nullptr && !completed) {
                completed = true;
                CompleteAtDispatch(lower_.held, STATUS_SUCCESS);
                kept = kxsim::WdmIrpLeaks().size();
            }
        });
        int ignored = 0;
        lower_.onCancel = [&](PIRP irp) {
            if (ignored < c.cancelsToIgnore) {
                ignored++;
                return;
            }
            if (c.completeInsideCancel) {
                CompleteAtDispatch(irp, STATUS_CANCELLED);
                kept = kxsim::WdmIrpLeaks().size();
            } else {
                kxsim::ScheduleAfter(kxsim::Ms(1), [irp, &kept] {
                    kxsim::WdmCompleteIrp(irp, STATUS_CANCELLED);
                    kept = kxsim::WdmIrpLeaks().size();
                });
            }
        };
        pPriv->USBErrorCount = 4;
        const uint64_t start = kxsim::Now();
        EXPECT_EQ(Call(), STATUS_TIMEOUT);
        EXPECT_GE(kxsim::Now() - start, kxsim::Ms(N5_USB_CALL_TIMEOUT_MS));
        EXPECT_EQ(lower_.cancels, c.cancels);
        EXPECT_EQ(kept, c.keptAfterCompletion);
        EXPECT_EQ(pPriv->USBErrorCount, 4u);  // a time-out is not counted
        EXPECT_TRUE(kxsim::WdmIrpViolations().empty()) << ::testing::PrintToString(kxsim::WdmIrpViolations());
        EXPECT_TRUE(kxsim::WdmIrpLeaks().empty()) << ::testing::PrintToString(kxsim::WdmIrpLeaks());
        kxsim::SetInterlockedExchangeHook(nullptr);
    }
}

TEST_F(N5UsbIoTest, RequestWithinItsTimeReturnsItsStatus) {
    struct Case {
        const char* name;
        Lower::Mode mode;
        NTSTATUS answer;
        USBD_STATUS usbd;
        NTSTATUS result;
    };
    const Case cases[] = {
        {"at once", Lower::Mode::Now, STATUS_SUCCESS, USBD_STATUS_SUCCESS, STATUS_SUCCESS},
        {"after 150 ms", Lower::Mode::After, STATUS_SUCCESS, USBD_STATUS_SUCCESS, STATUS_SUCCESS},
        {"success with a USBD error", Lower::Mode::After, STATUS_SUCCESS, USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lower_.mode = c.mode;
        lower_.answer = c.answer;
        lower_.usbd = c.usbd;
        lower_.delay = kxsim::Ms(150);
        pPriv->USBErrorCount = 3;
        EXPECT_EQ(Call(), c.result);
        EXPECT_EQ(pPriv->USBErrorCount, 0u);
        EXPECT_EQ(lower_.cancels, 0);
    }
}

TEST_F(N5UsbIoTest, EleventhConsecutiveFailureAsksThePort) {
    lower_.mode = Lower::Mode::Now;
    lower_.answer = kIoDeviceError;
    for (int i = 1; i <= 12; ++i) {
        EXPECT_EQ(Call(), kIoDeviceError) << i;
        EXPECT_EQ(lower_.portQueries, i <= 10 ? 0 : i - 10) << i;
    }
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST));
    lower_.portStatus = USBD_PORT_ENABLED;  // not connected
    EXPECT_EQ(Call(), STATUS_DEVICE_REMOVED);
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST));
    const int submits = lower_.submits;
    EXPECT_EQ(Call(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(lower_.submits, submits);
}

// A device that stops answering: the time-out that completes a run of USB_CONTROL_TIMEOUTS_GONE marks the
// device gone, and the next submission fails at once, so that a halt or a disconnect no longer waits out
// 200 ms per register. A request the device ends, with success or with a failure, starts the run again.
TEST_F(N5UsbIoTest, ARunOfTimeOutsMarksTheDeviceGone) {
    kxsim::WdmIrpCheckReset();
    lower_.onCancel = [](PIRP irp) { CompleteAtDispatch(irp, STATUS_CANCELLED); };
    auto timeOuts = [&](ULONG n) {
        lower_.mode = Lower::Mode::Hold;
        for (ULONG i = 0; i < n; ++i) EXPECT_EQ(Call(), STATUS_TIMEOUT) << i;
    };
    auto answered = [&](NTSTATUS answer) {
        lower_.mode = Lower::Mode::Now;
        lower_.answer = answer;
        EXPECT_EQ(Call(), answer);
    };
    timeOuts(USB_CONTROL_TIMEOUTS_GONE - 1);
    answered(STATUS_SUCCESS);
    timeOuts(USB_CONTROL_TIMEOUTS_GONE - 1);
    answered(kIoDeviceError);
    timeOuts(USB_CONTROL_TIMEOUTS_GONE - 1);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) << "no run was long enough";

    lower_.mode = Lower::Mode::Hold;
    EXPECT_EQ(Call(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST));
    const int submits = lower_.submits;
    const uint64_t t0 = kxsim::Now();
    EXPECT_EQ(Call(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(lower_.submits, submits);
    EXPECT_EQ(kxsim::Now(), t0);
    EXPECT_EQ(lower_.portQueries, 0);
    EXPECT_TRUE(kxsim::WdmIrpViolations().empty()) << ::testing::PrintToString(kxsim::WdmIrpViolations());
    EXPECT_TRUE(kxsim::WdmIrpLeaks().empty()) << ::testing::PrintToString(kxsim::WdmIrpLeaks());
}

TEST_F(N5UsbIoTest, DeviceGoneStatusMarksTheDevice) {
    for (NTSTATUS gone : {STATUS_NO_SUCH_DEVICE, STATUS_DEVICE_NOT_CONNECTED, STATUS_DEVICE_REMOVED}) {
        SCOPED_TRACE(gone);
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
        lower_.mode = Lower::Mode::After;
        lower_.answer = gone;
        EXPECT_EQ(Call(), gone);
        EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST));
        EXPECT_EQ(lower_.portQueries, 0);
    }
}

TEST_F(N5UsbIoTest, AbovePassiveNothingIsSent) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NTSTATUS status = Call();
    KeLowerIrql(old);
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(lower_.submits, 0);
}

// The emulated chip holds a control transfer past the time-out: the bus sees it cancelled.
class N5UsbIoChipTest : public kxtest::N5UsbFixture {};

TEST_F(N5UsbIoChipTest, UnansweredControlTransferIsCancelledAfterItsTimeOut) {
    auto chip = std::make_shared<kxdev::ChipUsbDevice>();
    auto bus = Attach(chip);
    ASSERT_EQ(N5UsbInterfaceStart(pAd), STATUS_SUCCESS);
    chip->InjectControlFault(kxdev::UsbFault::NoAnswer);
    ULONG value = 0;
    URB urb{};
    auto& r = urb.UrbControlVendorClassRequest;
    r.Hdr.Length = sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    r.Hdr.Function = URB_FUNCTION_VENDOR_DEVICE;
    r.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
    r.RequestTypeReservedBits = 0xC0;
    r.Request = kxdev::ChipUsbDevice::kVendorReadRegister;
    r.Value = static_cast<USHORT>(kxdev::ChipUsbDevice::kUsbSpeedRegister >> 16);
    r.Index = static_cast<USHORT>(kxdev::ChipUsbDevice::kUsbSpeedRegister & 0xFFFF);
    r.TransferBuffer = &value;
    r.TransferBufferLength = sizeof(value);
    const uint64_t cancelledBefore = bus->GetStats().cancelled;
    EXPECT_EQ(N5UsbIOCallUSBD(pAd, &urb), STATUS_TIMEOUT);
    EXPECT_EQ(bus->GetStats().cancelled, cancelledBefore + 1);
    EXPECT_EQ(bus->LiveCount(), 0u);
    // The next read is answered: the chip reports high speed (3) in bits 0-2.
    r.TransferBufferLength = sizeof(value);
    EXPECT_EQ(N5UsbIOCallUSBD(pAd, &urb), STATUS_SUCCESS);
    EXPECT_EQ(value & 7, 3u);
}

}  // namespace test_n5_usb_io
