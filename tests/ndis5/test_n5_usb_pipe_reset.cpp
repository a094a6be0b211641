// ostrel's bulk-in abort and reset as the lower device sees them: one pipe request per recorded bulk-in
// position, a failure on one position not stopping the other, and the reset after the abort.
#include <gtest/gtest.h>

#include "tests/ndis5/n5_usb_fixture.h"

namespace test_n5_usb_pipe_reset {

// Records the pipe requests that the driver's bulk-in abort and reset send down, and compares them
// with the expected sequence. The fixture class puts its own device at NextDeviceObject; its
// callback stores the function and handle of each block in arrival order and completes the packet
// at once. Tests set the recorded pipe handles and failAbortOn_ before calling the driver, and
// read requests_ afterwards.
struct PipeRequest {
    USHORT function;
    USBD_PIPE_HANDLE pipe;
};

class N5PipeResetTest : public kxtest::N5UsbFixture {
  protected:
    void SetUp() override {
        N5UsbFixture::SetUp();
        lower_ = kxsim::WdmCreateDevice(
            [this](PDEVICE_OBJECT, PIRP irp) {
                // Each packet is taken to carry a URB here, with no look at its control code, so a
                // request with another kind of argument must not reach this device.
                auto* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
                requests_.push_back({urb->UrbHeader.Function, urb->UrbPipeRequest.PipeHandle});
                const bool fail = urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE &&
                                  urb->UrbPipeRequest.PipeHandle == failAbortOn_;
                // Written before the completion, because after it the packet and its block belong
                // to the submitter again. For the same reason the status returned below is a local
                // copy.
                urb->UrbHeader.Status = fail ? USBD_STATUS_STALL_PID : USBD_STATUS_SUCCESS;
                const NTSTATUS st = fail ? STATUS_DEVICE_DATA_ERROR : STATUS_SUCCESS;
                kxsim::WdmCompleteIrp(irp, st);
                return st;
            },
            nullptr);
        pAd->pHifCfg->NextDeviceObject = lower_;
    }
    void TearDown() override {
        // The base tear-down goes first, so the device the adapter points at still exists while
        // the fixture takes the adapter down.
        N5UsbFixture::TearDown();
        kxsim::WdmDeleteDevice(lower_);
    }
    PDEVICE_OBJECT lower_ = nullptr;
    std::vector<PipeRequest> requests_;
    // Null matches no recorded pipe, so no abort fails by default. Resets succeed even for the
    // pipe named here.
    USBD_PIPE_HANDLE failAbortOn_ = nullptr;
};

TEST_F(N5PipeResetTest, EachRecordedPipeIsAbortedThenReset) {
    // The handles are only distinct tags to compare; nothing in this device follows them as
    // pointers.
    auto* a = reinterpret_cast<USBD_PIPE_HANDLE>(uintptr_t{0xA0});
    auto* b = reinterpret_cast<USBD_PIPE_HANDLE>(uintptr_t{0xB0});
    struct Case {
        const char* name;
        USBD_PIPE_HANDLE pipes[2];
        USBD_PIPE_HANDLE failAbortOn;
        std::vector<PipeRequest> expected;
    };
    const Case cases[] = {
        {"two pipes",
         {a, b},
         nullptr,
         {{URB_FUNCTION_ABORT_PIPE, a},
          {URB_FUNCTION_ABORT_PIPE, b},
          {URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, a},
          {URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, b}}},
        {"abort of the first fails",
         {a, b},
         a,
         {{URB_FUNCTION_ABORT_PIPE, a},
          {URB_FUNCTION_ABORT_PIPE, b},
          {URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, a},
          {URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, b}}},
        {"one pipe recorded",
         {a, nullptr},
         nullptr,
         {{URB_FUNCTION_ABORT_PIPE, a}, {URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, a}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requests_.clear();
        failAbortOn_ = c.failAbortOn;
        pPriv->BulkInPipeHandle[0] = c.pipes[0];
        pPriv->BulkInPipeHandle[1] = c.pipes[1];
        // Success is expected even in the row where the abort of the first pipe fails, and the
        // reset of that pipe must still follow.
        EXPECT_EQ(N5UsbAbortBulkInPipes(pAd), STATUS_SUCCESS);
        EXPECT_EQ(N5UsbResetBulkInPipes(pAd), STATUS_SUCCESS);
        // Stops on a length mismatch, so the loop cannot index past the shorter list. With one
        // recorded pipe the null slot is skipped, giving 2 requests, not 4.
        ASSERT_EQ(requests_.size(), c.expected.size());
        for (size_t i = 0; i < requests_.size(); ++i) {
            EXPECT_EQ(requests_[i].function, c.expected[i].function) << i;
            EXPECT_EQ(requests_[i].pipe, c.expected[i].pipe) << i;
        }
    }
}

TEST_F(N5PipeResetTest, DeviceMarkedGoneSendsNothing) {
    pPriv->BulkInPipeHandle[0] = reinterpret_cast<USBD_PIPE_HANDLE>(uintptr_t{0xA0});
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
    // Set beforehand so the last check proves that the command clears the flag even when it sends
    // nothing.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET);
    const UCHAR payload[4] = {0, 0, 0, 0};
    N5UsbCmdResetBulkIn(pAd, payload, sizeof(payload));
    EXPECT_TRUE(requests_.empty());
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET));
}

}  // namespace test_n5_usb_pipe_reset
