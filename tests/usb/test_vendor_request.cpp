// Vendor control requests: one control transfer at a time for the adapter, the retry rules (time-outs,
// "no data"), device removal, the refusals, and the setup packet on the wire.
#include "driver/chip/reg_access.h"
#include "tests/support/usb_fixture.h"

namespace test_vendor_request {

// Sends vendor control requests to an emulated chip, through the register helpers, the general
// NdisCommonUsbVendorRequest and the command thread's N6UsbIoVendorRequest, and checks how they
// end. SetUp starts the interface and then clears the control log, so Transfers() counts only the
// transfers of the test itself, retries included. Faults are queued in the chip before a request,
// and the simulated clock shows how long it waited. pHif->ControlPending is the claim on the
// control pipe that the callers share, and adapter flags can refuse a request before anything is
// sent.
class VendorRequest : public kxtest::UsbFixture {
  protected:
    void SetUp() override {
        kxtest::UsbFixture::SetUp();
        ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
        chip->ClearControlLog();
    }
    size_t Transfers() const { return chip->ControlLog().size(); }
};

// With value 1 and index 0 this request raises the chip's ResetCount, which shows that a transfer
// was carried out and not just sent.
constexpr UCHAR kReset = 0x01;

// Lives on the test's stack, so the test must wait for done before it returns. The creator
// initialises the event before it starts the thread.
struct Reader {
    PADAPTER pAd;
    ULONG address;
    int reads;
    ULONG last = 0;
    int failures = 0;
    KEVENT done;
};

void ReaderThread(PVOID p) {
    auto* r = static_cast<Reader*>(p);
    for (int i = 0; i < r->reads; ++i) {
        if (HW_IO_READ32(r->pAd, r->address, &r->last) != STATUS_SUCCESS) r->failures++;
    }
    KeSetEvent(&r->done, 0, FALSE);
}

TEST_F(VendorRequest, TwoThreadsReadingRegistersAreSerialised) {
    // Each transfer lasts 2 ms, long enough for the two threads to want the pipe at the same time.
    chip->SetControlLatency(kxsim::Ms(2));
    // The helpers take the low part of the address: 0x1000 reaches the chip's register 0x80021000.
    chip->SetRegister(0x80021000, 0x11111111);
    chip->SetRegister(0x80021004, 0x22222222);
    Reader a{pAd, 0x1000, 10};
    Reader b{pAd, 0x1004, 10};
    KeInitializeEvent(&a.done, NotificationEvent, FALSE);
    KeInitializeEvent(&b.done, NotificationEvent, FALSE);
    HANDLE ha, hb;
    ASSERT_EQ(PsCreateSystemThread(&ha, 0, nullptr, nullptr, nullptr, ReaderThread, &a), STATUS_SUCCESS);
    ASSERT_EQ(PsCreateSystemThread(&hb, 0, nullptr, nullptr, nullptr, ReaderThread, &b), STATUS_SUCCESS);
    PVOID both[2] = {&a.done, &b.done};
    KeWaitForMultipleObjects(2, both, WaitAll, Executive, KernelMode, FALSE, nullptr);
    ZwClose(ha);
    ZwClose(hb);
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(a.failures + b.failures, 0);
    EXPECT_EQ(a.last, 0x11111111u);
    EXPECT_EQ(b.last, 0x22222222u);
    // Two threads times 10 reads: waiting for the pipe costs no extra transfer.
    EXPECT_EQ(Transfers(), 20u);
    EXPECT_EQ(bus->GetStats().maxControlLive, 1u) << "one control transfer at a time";
    EXPECT_EQ(pHif->ControlPending, 0);
}

TEST_F(VendorRequest, AReadThatReturnsNoDataEndsAfterOneTry) {
    // More faults are queued than the read should use, so a wrong retry would fail too and show up
    // in the transfer count.
    chip->InjectControlFault(kxdev::UsbFault::NoData, 5);
    ULONG value = 0x5A5A5A5A;
    EXPECT_EQ(HW_IO_READ32(pAd, 0x1000, &value), USB_VENDOR_REQUEST_NO_DATA);
    EXPECT_EQ(value, 0x5A5A5A5Au) << "the caller's value stays";
    EXPECT_EQ(Transfers(), 1u);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST));
}

TEST_F(VendorRequest, AFailedWriteIsRetriedAndReportedAsAFailure) {
    chip->InjectControlFault(kxdev::UsbFault::NoData, 5);
    // A write is tried again on the same fault that ends a read at once, and it uses up all five
    // queued faults. The caller sees a plain failure and not USB_VENDOR_REQUEST_NO_DATA.
    EXPECT_EQ(HW_IO_WRITE32(pAd, 0x1000, 7), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Transfers(), 5u);
}

TEST_F(VendorRequest, ATimeOutIsTriedFiveTimesOneSecondEach) {
    chip->InjectControlFault(kxdev::UsbFault::NoAnswer, 5);
    uint64_t t0 = kxsim::Now();
    EXPECT_EQ(NdisCommonUsbVendorRequest(pAd, USB_VENDOR_DIRECTION_OUT, USB_VENDOR_REQUEST_TYPE_OUT, kReset, 1, 0,
                                         nullptr, 0),
              STATUS_IO_TIMEOUT);
    EXPECT_EQ(Transfers(), 5u);
    EXPECT_GE(kxsim::Now() - t0, kxsim::Sec(5));
    EXPECT_LT(kxsim::Now() - t0, kxsim::Sec(6));
    EXPECT_EQ(pHif->ControlTimeoutCount, 5u);
    EXPECT_EQ(chip->HeldTransfers(), 0u) << "every timed-out transfer was cancelled";
    EXPECT_EQ(chip->ResetCount(), 0u);

    // Four time-outs, then the device answers: success on the fifth try.
    chip->InjectControlFault(kxdev::UsbFault::NoAnswer, 4);
    EXPECT_EQ(
        N6UsbIoVendorRequest(pAd, USB_VENDOR_DIRECTION_OUT, USB_VENDOR_REQUEST_TYPE_OUT, kReset, 1, 0, nullptr, 0),
        STATUS_SUCCESS);
    // The nine unanswered tries have not reset the chip, and nine time-outs in a row do not yet
    // take the device as gone.
    EXPECT_EQ(chip->ResetCount(), 1u);
}

// A device that stops answering: each read waits out its second, and the time-out that completes a run of
// USB_CONTROL_TIMEOUTS_GONE takes the device as gone, so that every later request fails at once without a
// transfer (a halt or a disconnect then no longer waits out a second per register). An answer of the device,
// a value or a failure of its own, starts the run again.
TEST_F(VendorRequest, ARunOfTimeOutsTakesTheDeviceAsGone) {
    chip->SetRegister(0x80021008, 0x4418);
    ULONG value = 0;
    // Sends n reads that each meet one time-out. A read is not tried again after a time-out, so n
    // faults last for exactly n reads, each reported as no data.
    auto timeOuts = [&](ULONG n) {
        chip->InjectControlFault(kxdev::UsbFault::NoAnswer, n);
        for (ULONG i = 0; i < n; ++i) EXPECT_EQ(HW_IO_READ32(pAd, 0x1000, &value), USB_VENDOR_REQUEST_NO_DATA) << i;
    };
    timeOuts(USB_CONTROL_TIMEOUTS_GONE - 1);
    EXPECT_EQ(HW_IO_READ32(pAd, 0x1008, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x4418u);
    timeOuts(USB_CONTROL_TIMEOUTS_GONE - 1);
    chip->InjectControlFault(kxdev::UsbFault::NoData, 1);
    EXPECT_EQ(HW_IO_READ32(pAd, 0x1008, &value), USB_VENDOR_REQUEST_NO_DATA);
    timeOuts(USB_CONTROL_TIMEOUTS_GONE - 1);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) << "no run was long enough";

    // The third run stands at one below the limit, so this single time-out completes it. The
    // request that completes the run already returns STATUS_DEVICE_NOT_CONNECTED instead of no
    // data.
    chip->InjectControlFault(kxdev::UsbFault::NoAnswer, 1);
    const size_t before = Transfers();
    EXPECT_EQ(HW_IO_READ32(pAd, 0x1000, &value), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST));
    EXPECT_EQ(Transfers(), before + 1);
    EXPECT_EQ(pHif->ControlPending, 0);
    EXPECT_EQ(chip->HeldTransfers(), 0u) << "the last timed-out transfer was cancelled too";
    const uint64_t t0 = kxsim::Now();
    EXPECT_EQ(HW_IO_WRITE32(pAd, 0x1000, 1), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(HW_IO_READ32(pAd, 0x1008, &value), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(kxsim::Now(), t0);
    EXPECT_EQ(Transfers(), before + 1);
}

TEST_F(VendorRequest, ASlowAnswerWithinTheTimeOutIsNoFailure) {
    chip->SetRegister(0x80021008, 0x4418);
    chip->InjectControlFault(kxdev::UsbFault::Slow, 1, kxsim::Ms(900));
    ULONG value = 0;
    EXPECT_EQ(HW_IO_READ32(pAd, 0x1008, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x4418u);
    EXPECT_EQ(Transfers(), 1u);
}

TEST_F(VendorRequest, RemovalDuringATransferMarksTheDeviceGoneAndLaterRequestsFailAtOnce) {
    // Sets up a scan in progress on port 0, so that the removal has something to complete.
    pAd->ScanPortNumber = 0;
    pAd->bNeedIndicateScanStatus = TRUE;
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    chip->InjectControlFault(kxdev::UsbFault::RemoveDuring, 1, kxsim::Ms(3));
    ULONG value = 0x5A5A5A5A;
    EXPECT_EQ(HW_IO_READ32(pAd, 0x1000, &value), STATUS_DEVICE_NOT_CONNECTED);
    // Unlike a no-data read, which leaves the caller's value alone, a read from a gone device
    // stores all ones.
    EXPECT_EQ(value, 0xFFFFFFFFu) << "a reader gets a defined value, never the stale one";
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST));
    EXPECT_FALSE(pAd->bNeedIndicateScanStatus) << "the scan in progress was completed";
    EXPECT_EQ(Transfers(), 1u);
    EXPECT_EQ(pHif->ControlPending, 0);

    uint64_t t0 = kxsim::Now();
    EXPECT_EQ(HW_IO_WRITE32(pAd, 0x1000, 1), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(
        N6UsbIoVendorRequest(pAd, USB_VENDOR_DIRECTION_OUT, USB_VENDOR_REQUEST_TYPE_OUT, kReset, 1, 0, nullptr, 0),
        STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(kxsim::Now(), t0);
    EXPECT_EQ(Transfers(), 1u);
}

TEST_F(VendorRequest, ASurpriseRemovedAdapterIsRefusedWithoutATransfer) {
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED);
    UCHAR buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(NdisCommonUsbVendorRequest(pAd, USB_VENDOR_DIRECTION_IN, USB_VENDOR_REQUEST_TYPE_IN, 0x63, 0x8002, 0x1000,
                                         buffer, 4),
              STATUS_DEVICE_NOT_CONNECTED);
    // The general request leaves the buffer as it was; the all-ones value below comes from the
    // register helper.
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[3], 4);
    ULONG value = 0;
    EXPECT_EQ(HW_IO_READ32(pAd, 0x1000, &value), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(Transfers(), 0u);
}

TEST_F(VendorRequest, ABusyControlPipeIsGivenUpAfterAbout200ms) {
    // Claims the pipe by hand, so no running transfer will release it and the wait must hit its
    // limit.
    pHif->ControlPending = 1;
    uint64_t t0 = kxsim::Now();
    ULONG value = 0;
    EXPECT_EQ(HW_IO_READ32(pAd, 0x1000, &value), STATUS_INSUFFICIENT_RESOURCES);
    uint64_t waited = kxsim::Now() - t0;
    EXPECT_GE(waited, kxsim::Ms(200));
    EXPECT_LE(waited, kxsim::Ms(201));
    EXPECT_EQ(Transfers(), 0u);
    EXPECT_EQ(pHif->ControlPending, 1) << "the claim of the other caller stays";
    // A busy refusal leaves a foreign claim in place, so the test has to give it back itself.
    pHif->ControlPending = 0;
}

// status starts as STATUS_PENDING so that the test can tell a request still waiting from one that
// has returned.
struct IoCall {
    PADAPTER pAd;
    NTSTATUS status = STATUS_PENDING;
    KEVENT done;
};

TEST_F(VendorRequest, TheCommandThreadsVariantWaitsForABusyPipeWithoutLimit) {
    pHif->ControlPending = 1;
    IoCall call{pAd};
    KeInitializeEvent(&call.done, NotificationEvent, FALSE);
    HANDLE h;
    // The request needs its own thread because it blocks until this test releases the claim
    // further down.
    ASSERT_EQ(PsCreateSystemThread(
                  &h, 0, nullptr, nullptr, nullptr,
                  [](PVOID p) {
                      auto* c = static_cast<IoCall*>(p);
                      c->status = N6UsbIoVendorRequest(c->pAd, USB_VENDOR_DIRECTION_OUT, USB_VENDOR_REQUEST_TYPE_OUT,
                                                       0x01, 1, 0, nullptr, 0);
                      KeSetEvent(&c->done, 0, FALSE);
                  },
                  &call),
              STATUS_SUCCESS);
    // Two seconds is ten times the 200 ms after which the general path gives up.
    kxsim::RunFor(kxsim::Sec(2));
    EXPECT_EQ(call.status, STATUS_PENDING);
    pHif->ControlPending = 0;
    KeWaitForSingleObject(&call.done, Executive, KernelMode, FALSE, nullptr);
    ZwClose(h);
    EXPECT_EQ(call.status, STATUS_SUCCESS);
    EXPECT_EQ(chip->ResetCount(), 1u);
}

TEST_F(VendorRequest, AbovePassiveLevelNothingIsSent) {
    KIRQL old;
    // Blocking until a transfer ends is not allowed at DISPATCH_LEVEL, so both paths must refuse
    // without sending.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    ULONG value = 0;
    NTSTATUS a = HW_IO_READ32(pAd, 0x1000, &value);
    NTSTATUS b =
        N6UsbIoVendorRequest(pAd, USB_VENDOR_DIRECTION_OUT, USB_VENDOR_REQUEST_TYPE_OUT, 0x01, 1, 0, nullptr, 0);
    KeLowerIrql(old);
    EXPECT_EQ(a, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(b, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Transfers(), 0u);
}

TEST_F(VendorRequest, RadioOffOrTransmitStoppedRefusesTheGeneralPathOnly) {
    for (ULONG flag : {fZPMP_ADAPTER_RADIO_OFF, fZPMP_ADAPTER_TX_STOPPED}) {
        SCOPED_TRACE(flag);
        // The request that gets through in the first pass would otherwise be counted in the
        // second.
        chip->ClearControlLog();
        if (pHif->pPktCmdContext == nullptr) {
            ASSERT_EQ(NdisCommonUsbInitTransmit(pAd), STATUS_SUCCESS);
        }
        // Marks the command packet context as taken, so that its release by the refused read can
        // be seen.
        pHif->pPktCmdContext->InUse = 1;
        KX_SET_FLAG(pAd, flag);
        ULONG value = 0;
        EXPECT_EQ(HW_IO_READ32(pAd, 0x1000, &value), STATUS_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(pHif->pPktCmdContext->InUse, 0) << "the command packet context is released";
        EXPECT_EQ(Transfers(), 0u);
        // The command thread's variant ignores both flags and still reaches the chip.
        EXPECT_EQ(
            N6UsbIoVendorRequest(pAd, USB_VENDOR_DIRECTION_OUT, USB_VENDOR_REQUEST_TYPE_OUT, 0x01, 4, 1, nullptr, 0),
            STATUS_SUCCESS);
        EXPECT_TRUE(chip->TestMode());
        KX_CLEAR_FLAG(pAd, flag);
    }
}

TEST_F(VendorRequest, TheSetupPacketFollowsTheDirectionFlagsAndTheClassBits) {
    struct Case {
        ULONG flags;
        UCHAR typeBits;
        // Bit 7 comes from flags and the other bits from typeBits: 0xC0 sent outward becomes 0x40,
        // and 0x20 sent inward becomes 0xA0.
        uint8_t bmRequestType;
    };
    const Case cases[] = {
        {USB_VENDOR_DIRECTION_IN, 0xC0, 0xC0},  {USB_VENDOR_DIRECTION_OUT, 0x40, 0x40},
        {USB_VENDOR_DIRECTION_IN, 0x40, 0xC0},  // the direction comes from the flags alone
        {USB_VENDOR_DIRECTION_OUT, 0xC0, 0x40}, {USB_VENDOR_DIRECTION_IN | USB_VENDOR_SHORT_TRANSFER_OK, 0xC0, 0xC0},
        {USB_VENDOR_DIRECTION_OUT, 0x20, 0x20},  // a class request
        {USB_VENDOR_DIRECTION_IN, 0x20, 0xA0},
    };
    for (const Case& c : cases) {
        chip->ClearControlLog();
        UCHAR data[4] = {};
        // The result is not checked, because only the setup packet matters here. A failing request
        // may be retried, so the log can hold several records and the first is taken.
        NdisCommonUsbVendorRequest(pAd, c.flags, c.typeBits, 0x07, 0, 0x10, data, sizeof(data));
        ASSERT_GE(Transfers(), 1u);
        auto rec = chip->ControlLog()[0];
        EXPECT_EQ(rec.setup.bmRequestType, c.bmRequestType);
        EXPECT_EQ(rec.setup.bRequest, 0x07);
        EXPECT_EQ(rec.setup.wIndex, 0x10);
        EXPECT_EQ(rec.setup.wLength, 4);
    }
}

TEST_F(VendorRequest, MacRegisterBlocksAreWrittenAndReadBack) {
    UCHAR out[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(NdisCommonUsbVendorRequest(pAd, USB_VENDOR_DIRECTION_OUT, USB_VENDOR_REQUEST_TYPE_OUT, 0x06, 0, 0x1008,
                                         out, sizeof(out)),
              STATUS_SUCCESS);
    // Looks at the chip's own registers before reading back, since an error made alike in both
    // directions would cancel out in the last check.
    EXPECT_EQ(chip->MacBlock(0x1008, 6), std::vector<uint8_t>(out, out + 6));
    UCHAR in[6] = {};
    ASSERT_EQ(NdisCommonUsbVendorRequest(pAd, USB_VENDOR_DIRECTION_IN, USB_VENDOR_REQUEST_TYPE_IN, 0x07, 0, 0x1008, in,
                                         sizeof(in)),
              STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 6), std::vector<uint8_t>(out, out + 6));
}

}  // namespace test_vendor_request
