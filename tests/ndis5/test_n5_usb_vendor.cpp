// ostrel's vendor control requests on the emulated chip: registers read and written as the chip keeps
// them, refusals that send nothing, five tries, a device pulled mid-way, a read that moves no bytes.
#include <gtest/gtest.h>

#include "driver/usb/usb_common.h"
#include "sim/device/chip_usb_device.h"
#include "tests/ndis5/n5_usb_fixture.h"

namespace test_n5_usb_vendor {

constexpr uint32_t kScratch = 0x80021004;  // a register the chip keeps as written

// A thread of register reads through the vendor request.
struct Reader {
    // The first three fields are given in this order by the brace initialisers in the test; the
    // rest start from their defaults, and the event needs KeInitializeEvent before the thread
    // runs.
    PADAPTER pAd;
    uint32_t address;
    int reads;
    // Overwritten by each read, so only the final value is left to check.
    ULONG last = 0;
    int failures = 0;
    KEVENT done;
};

void ReaderThread(PVOID p) {
    auto* r = static_cast<Reader*>(p);
    for (int i = 0; i < r->reads; ++i) {
        if (N5UsbVendorRequest(r->pAd, USBD_TRANSFER_DIRECTION_IN, 0xC0, kxdev::ChipUsbDevice::kVendorReadRegister,
                               static_cast<USHORT>(r->address >> 16), static_cast<USHORT>(r->address), &r->last,
                               4) != STATUS_SUCCESS)
            r->failures++;
    }
    // Last touch of the Reader, which lives on the test's stack: once both events are set, the
    // test may read the results and return.
    KeSetEvent(&r->done, 0, FALSE);
}

class N5UsbVendorTest : public kxtest::N5UsbFixture {
  protected:
    void SetUp() override {
        N5UsbFixture::SetUp();
        chip_ = std::make_shared<kxdev::ChipUsbDevice>();
        bus_ = Attach(chip_);
        ASSERT_EQ(N5UsbInterfaceStart(pAd), STATUS_SUCCESS);
        // Drops whatever the start sent, so that each test counts its own transfers from zero.
        chip_->ClearControlLog();
    }
    // The address travels in two halves of the setup packet: 0x80021004 gives wValue 0x8002 and
    // wIndex 0x1004.
    NTSTATUS Read32(uint32_t address, ULONG* value) {
        return N5UsbVendorRequest(pAd, USBD_TRANSFER_DIRECTION_IN, 0xC0, kxdev::ChipUsbDevice::kVendorReadRegister,
                                  static_cast<USHORT>(address >> 16), static_cast<USHORT>(address), value, 4);
    }
    // The data stage reads from this call's own copy of the value, so the buffer lasts only until
    // the request returns.
    NTSTATUS Write32(uint32_t address, ULONG value) {
        return N5UsbVendorRequest(pAd, USBD_TRANSFER_DIRECTION_OUT, 0x40, kxdev::ChipUsbDevice::kVendorWriteRegister,
                                  static_cast<USHORT>(address >> 16), static_cast<USHORT>(address), &value, 4);
    }
    std::shared_ptr<kxdev::ChipUsbDevice> chip_;
    std::shared_ptr<kxsim::UsbBus> bus_;
};

TEST_F(N5UsbVendorTest, RegistersAreReadAndWrittenOnTheChip) {
    ASSERT_EQ(Write32(kScratch, 0x12345678), STATUS_SUCCESS);
    EXPECT_EQ(chip_->Register(kScratch), 0x12345678u);
    // Set behind the driver's back to a different value, so the read cannot pass by returning what
    // was just written.
    chip_->SetRegister(kScratch, 0xCAFEF00D);
    ULONG value = 0;
    ASSERT_EQ(Read32(kScratch, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0xCAFEF00Du);
    const auto log = chip_->ControlLog();
    // One transfer for each request: neither was tried again.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].setup.bmRequestType, 0x40);
    EXPECT_EQ(log[1].setup.bmRequestType, 0xC0);
    EXPECT_EQ(log[1].setup.wValue, kScratch >> 16);
    EXPECT_EQ(log[1].setup.wIndex, kScratch & 0xFFFF);
    EXPECT_EQ(pAd->pHifCfg->ControlPending, 0);
}

TEST_F(N5UsbVendorTest, TwoThreadsAreServedOneTransferAtATime) {
    // Each transfer takes time, so the two threads' requests overlap; with instant answers a
    // maximum of one live transfer would show little.
    chip_->SetControlLatency(kxsim::Ms(2));
    // Different values, so an answer handed to the wrong thread would show in its last value.
    chip_->SetRegister(0x80021000, 0x11111111);
    chip_->SetRegister(0x80021004, 0x22222222);
    Reader a{pAd, 0x80021000, 10};
    Reader b{pAd, 0x80021004, 10};
    KeInitializeEvent(&a.done, NotificationEvent, FALSE);
    KeInitializeEvent(&b.done, NotificationEvent, FALSE);
    HANDLE ha, hb;
    ASSERT_EQ(PsCreateSystemThread(&ha, 0, nullptr, nullptr, nullptr, ReaderThread, &a), STATUS_SUCCESS);
    ASSERT_EQ(PsCreateSystemThread(&hb, 0, nullptr, nullptr, nullptr, ReaderThread, &b), STATUS_SUCCESS);
    PVOID both[2] = {&a.done, &b.done};
    KeWaitForMultipleObjects(2, both, WaitAll, Executive, KernelMode, FALSE, nullptr);
    ZwClose(ha);
    ZwClose(hb);
    // The events are set before the threads return; a little more simulated time lets them run on
    // to their end.
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(a.failures + b.failures, 0);
    EXPECT_EQ(a.last, 0x11111111u);
    EXPECT_EQ(b.last, 0x22222222u);
    // Two threads of 10 reads each make 20 transfers, so none was repeated.
    EXPECT_EQ(chip_->ControlLog().size(), 20u);
    EXPECT_EQ(bus_->GetStats().maxControlLive, 1u);
    EXPECT_EQ(pAd->pHifCfg->ControlPending, 0);
}

TEST_F(N5UsbVendorTest, RefusedWithoutATransfer) {
    // One flag at a time, cleared before the next, so each refusal is down to that flag alone.
    for (ULONG flag : {fZPMP_ADAPTER_RADIO_OFF, fZPMP_ADAPTER_TX_STOPPED, fZPMP_ADAPTER_NIC_NOT_EXIST}) {
        SCOPED_TRACE(flag);
        KX_SET_FLAG(pAd, flag);
        ULONG value = 0;
        EXPECT_EQ(Read32(kScratch, &value), STATUS_DEVICE_NOT_CONNECTED);
        KX_CLEAR_FLAG(pAd, flag);
        EXPECT_EQ(pAd->pHifCfg->ControlPending, 0);
    }
    EXPECT_TRUE(chip_->ControlLog().empty());
}

TEST_F(N5UsbVendorTest, FiveTriesThenTheLastFailure) {
    // Exactly as many faults as tries: a sixth try within the same request would succeed and hide
    // the failure.
    chip_->InjectControlFault(kxdev::UsbFault::NoData, 5);
    ULONG value = 0;
    const NTSTATUS status = Read32(kScratch, &value);
    // NTSTATUS is signed and error codes have the top bit set, so a failure is negative.
    EXPECT_LT(status, 0);
    EXPECT_FALSE(N5UsbDeviceGoneStatus(status));
    EXPECT_EQ(chip_->ControlLog().size(), 5u);
    EXPECT_EQ(pAd->pHifCfg->ControlPending, 0);
    // The sixth transfer is answered again.
    EXPECT_EQ(Read32(kScratch, &value), STATUS_SUCCESS);
}

TEST_F(N5UsbVendorTest, DevicePulledMarksItGoneAndEndsTheTries) {
    chip_->Unplug();
    ULONG value = 0;
    EXPECT_EQ(Read32(kScratch, &value), STATUS_DEVICE_NOT_CONNECTED);
    // The flag is one of those that RefusedWithoutATransfer shows to refuse a request before
    // anything is sent.
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST));
    EXPECT_EQ(pAd->pHifCfg->ControlPending, 0);
}

// A read answered with no bytes: the lower device completes the block with length 0.
TEST_F(N5UsbVendorTest, ReadThatMovesNoBytes) {
    PDEVICE_OBJECT lower = kxsim::WdmCreateDevice(
        [](PDEVICE_OBJECT, PIRP irp) {
            auto* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
            // The length field works both ways: the bytes asked for going down, the bytes moved
            // coming back. The 4-byte read thus sees success with 0 bytes, while the command below
            // asked for 0 and gets 0.
            urb->UrbControlVendorClassRequest.TransferBufferLength = 0;
            kxsim::WdmCompleteIrp(irp, STATUS_SUCCESS);
            return STATUS_SUCCESS;
        },
        nullptr);
    // Requests now go to this device instead of the chip.
    pAd->pHifCfg->NextDeviceObject = lower;
    ULONG value = 0;
    EXPECT_EQ(Read32(kScratch, &value), USB_VENDOR_REQUEST_NO_DATA);
    // A request without data never is.
    EXPECT_EQ(N5UsbVendorRequest(pAd, USBD_TRANSFER_DIRECTION_OUT, 0x40, kxdev::ChipUsbDevice::kVendorDeviceCommand, 1,
                                 0, nullptr, 0),
              STATUS_SUCCESS);
    kxsim::WdmDeleteDevice(lower);
}

}  // namespace test_n5_usb_vendor
