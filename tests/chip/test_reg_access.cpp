// Register and efuse access through the whole stack: the request on the wire, refused addresses, the
// efuse image, the version and counter readers, and the legacy accessors.
#include "driver/chip/reg_access.h"
#include "tests/support/usb_fixture.h"

namespace test_reg_access {

// Exercises the register, efuse, version, counter and legacy accessors through the USB control
// pipe of the emulated chip. The fixture starts the interface first and then empties the control
// log, so each log count in a test covers the test's own transfers and not the start-up traffic.
// Tests plant values with SetRegister or ProgramEfuse, call the driver, then check the returned
// value together with the logged setup packets; an empty log proves that a call stopped inside the
// driver.
class RegAccess : public kxtest::UsbFixture {
  protected:
    void SetUp() override {
        kxtest::UsbFixture::SetUp();
        ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
        chip->ClearControlLog();
    }
};

TEST_F(RegAccess, ReadsAndWritesCarryTheBusAddressSplitIntoValueAndIndex) {
    struct Case {
        ULONG address;
        uint16_t wValue;
        uint16_t wIndex;
    };
    // 0x2C018 maps to bus address 0x60330018, sent as wValue 0x6033 and wIndex 0x0018. The
    // neighbours 0x22FFF and 0x23000 land in different bus pages (0x6018 and 0x6019), while
    // 0x50029018 passes through unchanged.
    const Case cases[] = {
        {0x1000, 0x8002, 0x1000},     {0x2C018, 0x6033, 0x0018}, {0x40000, 0xA500, 0x0000},
        {0x50029018, 0x5002, 0x9018}, {0x22FFF, 0x6018, 0x0FFF}, {0x23000, 0x6019, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        chip->ClearControlLog();
        // Built from the expected halves rather than by the driver's own remap, so a wrong mapping
        // cannot cancel itself out.
        uint32_t bus = (static_cast<uint32_t>(c.wValue) << 16) | c.wIndex;
        ASSERT_EQ(HW_IO_WRITE32(pAd, c.address, 0xA1B2C3D4), STATUS_SUCCESS);
        EXPECT_EQ(chip->Register(bus), 0xA1B2C3D4u);
        // A different value from the one just written, so the read has to fetch it from the chip.
        chip->SetRegister(bus, 0x01020304);
        ULONG value = 0;
        ASSERT_EQ(HW_IO_READ32(pAd, c.address, &value), STATUS_SUCCESS);
        EXPECT_EQ(value, 0x01020304u);
        auto log = chip->ControlLog();
        ASSERT_EQ(log.size(), 2u);
        // 0x40 is a vendor request to the device and 0xC0 one from it: the write is logged first,
        // then the read.
        EXPECT_EQ(log[0].setup.bmRequestType, 0x40);
        EXPECT_EQ(log[0].setup.bRequest, 0x66);
        EXPECT_EQ(log[1].setup.bmRequestType, 0xC0);
        EXPECT_EQ(log[1].setup.bRequest, 0x63);
        for (auto& r : log) {
            EXPECT_EQ(r.setup.wValue, c.wValue);
            EXPECT_EQ(r.setup.wIndex, c.wIndex);
            EXPECT_EQ(r.setup.wLength, 4);
        }
    }
    EXPECT_EQ(chip->StrayAccesses(), 0u);
}

TEST_F(RegAccess, AnAddressBetweenWindowsIsRefusedWithoutATransfer) {
    ULONG value = 0x1234;
    EXPECT_EQ(HW_IO_READ32(pAd, 0x20200, &value), STATUS_INVALID_PARAMETER);
    // A refused read still overwrites the caller's variable, with all ones.
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(HW_IO_WRITE32(pAd, 0x20200, 1), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(chip->ControlLog().empty());
    EXPECT_EQ(chip->StrayAccesses(), 0u);
}

TEST_F(RegAccess, EfuseBlocksReadAsProgrammedAndUnprogrammedOnesAsFF) {
    std::vector<uint8_t> image(32);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0x10 + i);
    chip->ProgramEfuse(0x20, image);
    UCHAR block[16];
    ASSERT_EQ(EFUSE_IO_READ128(pAd, 0x30, block), STATUS_SUCCESS);
    // The image fills 0x20 to 0x3F with bytes 0x10 to 0x2F, so block 0x30 is its second half and
    // block 0x40 starts just past it.
    EXPECT_EQ(std::vector<uint8_t>(block, block + 16), std::vector<uint8_t>(image.begin() + 16, image.end()));
    ASSERT_EQ(EFUSE_IO_READ128(pAd, 0x40, block), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 16), std::vector<uint8_t>(16, 0xFF));
    auto log = chip->ControlLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].setup.bRequest, 0x0B);
    EXPECT_EQ(log[0].setup.wValue, 0);
    // The efuse offset travels in wIndex alone; wValue stays 0.
    EXPECT_EQ(log[0].setup.wIndex, 0x30);
    EXPECT_EQ(log[0].setup.wLength, 16);
}

TEST_F(RegAccess, AnEfuseReadWithoutDataLeavesTheBytes) {
    chip->InjectControlFault(kxdev::UsbFault::NoData, 1);
    UCHAR block[16];
    // A marker that shows whether the failed read touched the buffer.
    for (auto& b : block) b = 0x77;
    EXPECT_EQ(EFUSE_IO_READ128(pAd, 0x00, block), USB_VENDOR_REQUEST_NO_DATA);
    for (auto b : block) EXPECT_EQ(b, 0x77);
}

TEST_F(RegAccess, ChipVersionRegisters) {
    chip->SetRegister(0x80021000, 0x8A01);
    chip->SetRegister(0x80021004, 0x0203);
    chip->SetRegister(0x80021008, 0x4418);
    // Only bit 24 is set, which HwVersionBit24 reports as 1.
    chip->SetRegister(0x80021010, 0x01000000);
    KxReadChipVersion(pAd);
    EXPECT_EQ(pAd->HwVersion, 0x8A01u);
    EXPECT_EQ(pAd->FwVersion, 0x0203u);
    EXPECT_EQ(pAd->ChipId, 0x4418u);
    EXPECT_EQ(pAd->HwVersionBit24, 1);
}

TEST_F(RegAccess, RawCountersAccumulateTheMibRegisters) {
    // Each register packs two 16-bit counts. Here the upper half, 5, feeds the FCS error count and
    // the lower half, 3, feeds MibRawCount[0]; two passes over unchanged registers give 10 and 6.
    chip->SetRegister(0x60330018, 0x00050003);  // logical 0x2C018
    chip->SetRegister(0x603300A8, 0x00020001);  // logical 0x2C0A8
    chip->SetRegister(0x603300AC, 0x00040003);  // logical 0x2C0AC
    pAd->Counter.RxFcsErrorTotal = 0xFFFFFFFFull;
    NICUpdateRawCounters(pAd);
    NICUpdateRawCounters(pAd);
    EXPECT_EQ(pAd->Counter.ZEVCounters.OneSecRxFcsErrCnt, 10u);
    EXPECT_EQ(pAd->Counter.RxFcsErrorTotal, 0xFFFFFFFFull + 10) << "the total carries into its upper half";
    EXPECT_EQ(pAd->Counter.MibRawCount[0], 6u);
    EXPECT_EQ(pAd->Counter.MibRawCount[1], 2u);
    EXPECT_EQ(pAd->Counter.MibRawCount[2], 4u);
    EXPECT_EQ(pAd->Counter.MibRawCount[3], 6u);
    EXPECT_EQ(pAd->Counter.MibRawCount[4], 8u);
    // Five register reads per update, over two updates.
    EXPECT_EQ(chip->ControlLog().size(), 10u);

    chip->ClearControlLog();
    pAd->OpStatusFlags |= fOP_STATUS_DOZE;
    NICUpdateRawCounters(pAd);
    EXPECT_TRUE(chip->ControlLog().empty()) << "a dozing chip is not woken for statistics";
    EXPECT_EQ(pAd->Counter.ZEVCounters.OneSecRxFcsErrCnt, 10u);
}

TEST_F(RegAccess, LegacyAccessorsLeaveTheCallersValues) {
    ULONG v = 0x5A5A5A5A;
    EXPECT_EQ(MacIoRead32(pAd, 0x1000, &v), STATUS_SUCCESS);
    EXPECT_EQ(v, 0x5A5A5A5Au);
    UCHAR b = 0x33;
    EXPECT_EQ(BbpIoRead8(pAd, 5, &b), STATUS_SUCCESS);
    EXPECT_EQ(b, 0x33);
    const UCHAR odd[3] = {1, 2, 3};  // an odd length is rounded up without reading past the data
    EXPECT_EQ(MacIoMultiWrite(pAd, 0x100, odd, 3), STATUS_SUCCESS);
    EXPECT_TRUE(chip->ControlLog().empty());
}

TEST_F(RegAccess, RfAccessorsAndTheShutdownGate) {
    UCHAR value = 0x44;
    EXPECT_EQ(ZP61xxWriteRFRegister(pAd, 3, 0x12), STATUS_SUCCESS);
    // The read reports failure with or without the gate, so the write's status is what shows the
    // gate.
    EXPECT_EQ(ZP61xxReadRFRegister(pAd, 3, &value), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(value, 0x44) << "no byte is stored";
    pAd->bPowerTransitionCountdown = 1;
    pAd->PowerTransitionTicks = 0;
    EXPECT_EQ(ZP61xxWriteRFRegister(pAd, 3, 0x12), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ZP61xxReadRFRegister(pAd, 3, &value), STATUS_UNSUCCESSFUL);
    // The countdown flag is still set: ticks left above zero let the write succeed again.
    pAd->PowerTransitionTicks = 5;
    EXPECT_EQ(ZP61xxWriteRFRegister(pAd, 3, 0x12), STATUS_SUCCESS);
    EXPECT_TRUE(chip->ControlLog().empty());
}

}  // namespace test_reg_access
