// The hardware, register and USB test requests through pennoc's OID dispatch, proven on the emulated
// chip: the register query of each type and its special offsets, the MAC block writes and reads placed
// byte for byte in the chip's MAC window (and refused past it), baseband reads and masked writes, the USB
// test-mode commands, and a stuck RF busy bit ending in a bounded failure.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/byte_order.h"
#include "driver/chip/hw_register.h"
#include "driver/oid/oid.h"
#include "driver/vendoroid/vendoroid.h"
#include "sim/device/diag_regs.h"
#include "tests/chip/diag_fixture.h"

namespace test_vendor_hw {

class VendorHardware : public kxtest::DiagFixture {
  protected:
    struct Result {
        NDIS_STATUS status;
        ULONG written;
        ULONG needed;
    };
    Result Request(NDIS_OID Oid, std::vector<UCHAR>& buffer) {
        NDIS_OID_REQUEST q{};
        q.RequestType = (Oid & 0x00800000) != 0 ? NdisRequestSetInformation : NdisRequestQueryInformation;
        q.DATA.QUERY_INFORMATION.Oid = Oid;
        q.DATA.QUERY_INFORMATION.InformationBuffer = buffer.data();
        q.DATA.QUERY_INFORMATION.InformationBufferLength = static_cast<UINT>(buffer.size());
        const NDIS_STATUS s = ProcessOIDRequest(pAd, &q);
        return {s, q.DATA.QUERY_INFORMATION.BytesWritten, q.DATA.QUERY_INFORMATION.BytesNeeded};
    }
    static std::vector<UCHAR> CrAccess(ULONG Type, ULONG Offset, ULONG Data) {
        std::vector<UCHAR> b(12);
        KxPutLe32(b.data(), Type);
        KxPutLe32(b.data() + 4, Offset);
        KxPutLe32(b.data() + 8, Data);
        return b;
    }
    static std::vector<UCHAR> MacRecord(USHORT Offset, USHORT Length, std::vector<UCHAR> data, size_t total) {
        std::vector<UCHAR> b(total, 0xCC);
        b[0] = static_cast<UCHAR>(Offset);
        b[1] = static_cast<UCHAR>(Offset >> 8);
        b[4] = static_cast<UCHAR>(Length);
        b[5] = static_cast<UCHAR>(Length >> 8);
        // The data of a write follows the Length field in place: bytes 4 on (the first two are Length).
        for (size_t i = 0; i < data.size() && 6 + i < total; i++) b[6 + i] = data[i];
        return b;
    }
};

TEST_F(VendorHardware, RegisterQueriesOfEachTypeAndTheSpecialOffsets) {
    SetReg(0x1100, 0x11223344);
    std::vector<UCHAR> b = CrAccess(CR_ACCESS_TYPE_MAC, 0x1100, 0);
    Result r = Request(0x0D710105, b);  // ostrel's code: the same handler
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.written, 12u);
    EXPECT_EQ(KxGetLe32(b.data() + 8), 0x11223344u);
    // Type 1 reads nothing and answers the data as sent.
    b = CrAccess(CR_ACCESS_TYPE_NONE, 0x1100, 0xABCD);
    ASSERT_EQ(Request(0xFF0C0008, b).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(KxGetLe32(b.data() + 8), 0xABCDu);
    // The channel word: a set of the selector, then the query answers what the set carried.
    b = CrAccess(CR_ACCESS_TYPE_MAC, OFFSET_SWITCH_CHANNEL, (6u << 16) | (6u << 8) | 0u);
    ASSERT_EQ(Request(0xFF8C0008, b).status, NDIS_STATUS_SUCCESS);
    b = CrAccess(CR_ACCESS_TYPE_MAC, OFFSET_SWITCH_CHANNEL, 0);
    ASSERT_EQ(Request(0xFF0C0008, b).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(KxGetLe32(b.data() + 8), (6u << 16) | (6u << 8));
    // A type-3 query of an offset ending in 0xF returns that efuse byte alone.
    chip->ProgramEfuse(0x40, std::vector<uint8_t>(16, 0x00));
    chip->ProgramEfuse(0x4F, {0x9C});
    b = CrAccess(CR_ACCESS_TYPE_EEPROM, 0x4F, 0);
    ASSERT_EQ(Request(0xFF0C0008, b).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(KxGetLe32(b.data() + 8), 0x9Cu);
    // A type-3 set outside the selectors is not served; a type-0 set writes the register.
    b = CrAccess(CR_ACCESS_TYPE_EEPROM, 0x40, 1);
    EXPECT_EQ(Request(0xFF8C0008, b).status, NDIS_STATUS_NOT_SUPPORTED);
    b = CrAccess(CR_ACCESS_TYPE_MAC, 0x1104, 0x600DF00D);
    ASSERT_EQ(Request(0x0DF10105, b).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x1104), 0x600DF00Du);
}

TEST_F(VendorHardware, TheMibRecordCarriesTheChipsCounterRegistersAtTheirOffsets) {
    const struct {
        ULONG offset;
        ULONG reg;
    } kMap[] = {{0x00, 0x2C000},
                {0x0C, 0x2C038},
                {0x30, 0x2C030},
                {0x5C + 12 * 3 + 8, 0x2C108 + 16 * 3},
                {0x8C + 4 * 7, 0x2A010 + 4 * 7},
                {0xCC, 0x2A040},
                {0x14C + 4 * 15, 0x2A140 + 4 * 15},
                {0x1BC + 4 * 3, 0x2A130 + 4 * 3}};
    for (const auto& m : kMap) SetReg(m.reg, 0xC0DE0000 | m.offset);
    std::vector<UCHAR> b(470, 0xEE);
    const Result r = Request(0xFF710504, b);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.written, 460u);
    for (const auto& m : kMap) EXPECT_EQ(KxGetLe32(b.data() + m.offset), 0xC0DE0000 | m.offset) << m.offset;
    EXPECT_EQ(KxGetLe32(b.data() + 0x08), 0u);  // a word no register fills
    EXPECT_EQ(KxGetLe32(b.data() + 0xAC), 0u);
    EXPECT_EQ(b[460], 0xEE);  // past the record: untouched
    std::vector<UCHAR> shortBuffer(459);
    const Result s = Request(0xFF710504, shortBuffer);
    EXPECT_EQ(s.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(s.needed, 460u);
}

TEST_F(VendorHardware, AStuckRfBusyBitEndsInABoundedFailure) {
    chip->Diag().SetRfBusy(true);
    chip->ClearControlLog();
    std::vector<UCHAR> b = CrAccess(CR_ACCESS_TYPE_RF, 0x10, 0x5A5A5A5A);
    const Result r = Request(0xFF0C0008, b);
    EXPECT_EQ(r.status, NDIS_STATUS_FAILURE);
    EXPECT_EQ(r.written, 0u);
    EXPECT_EQ(KxGetLe32(b.data() + 8), 0x5A5A5A5Au);
    size_t statusReads = 0;
    for (auto& c : chip->ControlLog()) {
        const uint32_t a = (uint32_t{c.setup.wValue} << 16) | c.setup.wIndex;
        statusReads += c.in && a == kxdev::DiagRegsModel::kRfWindow + 0x10;
    }
    EXPECT_EQ(statusReads, KX_RF_WINDOW_POLLS);
}

TEST_F(VendorHardware, MacBlocksArePlacedByteForByteInsideTheWindowOnly) {
    const std::vector<UCHAR> data = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76};
    // Write: Length 7 at 0x0200; the block is the record's bytes 4 on (Length's own two bytes first).
    std::vector<UCHAR> w = MacRecord(0x0200, 7, data, 4 + 7);
    Result r = Request(0x0D730107, w);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.written, 11u);
    std::vector<UCHAR> expected(w.begin() + 4, w.begin() + 11);
    expected.push_back(0);  // the last word is filled with zero
    EXPECT_EQ(chip->MacBlock(0x0200, 8), expected);
    // Read: Length 8 at 0x0200 needs 12 bytes and returns the eight bytes at 4-11.
    std::vector<UCHAR> rd = MacRecord(0x0200, 8, {}, 12);
    r = Request(0x0D730108, rd);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.written, 12u);
    EXPECT_EQ(std::vector<UCHAR>(rd.begin() + 4, rd.end()), expected);
    // One byte short: the length needed, nothing read.
    std::vector<UCHAR> shortRead = MacRecord(0x0200, 8, {}, 11);
    r = Request(0x0D730108, shortRead);
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.needed, 12u);
    // A block that runs past the window's end is refused without a transfer.
    chip->ClearControlLog();
    std::vector<UCHAR> past = MacRecord(0xFFFC, 8, {}, 12);
    EXPECT_EQ(Request(0x0D730108, past).status, NDIS_STATUS_INVALID_DATA);
    std::vector<UCHAR> pastWrite = MacRecord(0xFFFC, 8, data, 12);
    EXPECT_EQ(Request(0x0D730107, pastWrite).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_TRUE(chip->ControlLog().empty());
}

TEST_F(VendorHardware, BasebandReadsAndMaskedWritesReachTheRegister) {
    SetReg(0x40, 0xAABBCCDD);
    std::vector<UCHAR> b = {0x40, 0x00};
    ASSERT_EQ(Request(0x0D730118, b).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(b[1], 0xDD);
    // Masked: the mask's bits are cleared, the value or-ed in, the rest of the register kept.
    b = {0x40, 0x05, 0x0F};
    ASSERT_EQ(Request(0x0D730119, b).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x40), 0xAABBCCD5u);
    // Plain (mask 0xFF, or no mask byte): the value alone.
    b = {0x40, 0x77};
    ASSERT_EQ(Request(0x0D730119, b).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Reg(0x40), 0x77u);
}

TEST_F(VendorHardware, UsbTestModeCommandsReachTheDeviceAndRefusedPortsActOnNothing) {
    std::vector<UCHAR> none;
    ASSERT_EQ(Request(0x0D73010C, none).status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(chip->TestMode());
    ASSERT_EQ(Request(0x0D73010D, none).status, NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(chip->TestMode());
    // On a port the gate refuses, the command answers success and sends nothing.
    Port()->PortType = PORT_TYPE_EXT_AP;
    chip->ClearControlLog();
    EXPECT_EQ(Request(0x0D73010C, none).status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(chip->ControlLog().empty());
    EXPECT_FALSE(chip->TestMode());
    Port()->PortType = PORT_TYPE_EXT_STA;
}

}  // namespace test_vendor_hw
