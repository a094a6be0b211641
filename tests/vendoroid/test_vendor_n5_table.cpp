// ostrel's vendor table and its dispatcher over the request view (the shared core, both word sizes): its 74
// codes are pennoc's last 74 vendor codes in order, the dead rows and unknown codes answer
// NDIS_STATUS_NOT_RECOGNIZED, a query request never runs a set handler, and the view's counts come back
// through the build's own count fields.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/vendoroid/vendoroid.h"
#include "tests/oid/oid_rows.h"
#include "tests/support/adapter_fixture.h"

namespace {

class OstrelVendorTable : public kxtest::AdapterFixture {
  protected:
    NDIS_STATUS Issue(NDIS_OID Oid, bool bQuery, ULONG Length) {
        written_ = read_ = needed_ = 0xAAAAAAAA;
        VENDOR_OID_REQUEST v{};
        v.PortNumber = 0;
        v.Oid = Oid;
        v.bQueryRequest = bQuery;
        v.InformationBuffer = buf_;
        v.InformationBufferLength = Length;
        v.pBytesWritten = &written_;
        v.pBytesRead = &read_;
        v.pBytesNeeded = &needed_;
        return ProcessZEVOIDRequestN5(pAd, &v);
    }
    UCHAR buf_[64] = {};
    ULONG written_ = 0;
    ULONG read_ = 0;
    ULONG needed_ = 0;
};

TEST_F(OstrelVendorTable, HoldsPennocsLastSeventyFourCodesInOrder) {
    std::vector<uint32_t> vendorCodes;
    for (const auto& spec : kxtest::kOidRows) {
        if (spec.range == 3) vendorCodes.push_back(spec.code);
    }
    ASSERT_EQ(vendorCodes.size(), 231u);
    for (ULONG i = 0; i < ZEV_N5_VENDOR_OID_COUNT; i++) {
        SCOPED_TRACE(i);
        const VENDOR_OID_ENTRY& row = ZEV_N5_VENDOR_OID_LIST[i];
        EXPECT_EQ(row.OID, vendorCodes[ZEV_N5_VENDOR_OID_FIRST_ROW + i]);
        EXPECT_EQ(std::memcmp(row.Name, "\0\0\0\0", 4), 0);
    }
    EXPECT_EQ(ZEV_N5_VENDOR_OID_LIST[0].OID, 0xFF710501u);
    EXPECT_EQ(ZEV_N5_VENDOR_OID_LIST[ZEV_N5_VENDOR_OID_COUNT - 1].OID, 0x0DF10294u);
}

TEST_F(OstrelVendorTable, DeadRowsUnknownCodesAndSetCodesInQueriesAreNotRecognized) {
    const struct {
        const char* what;
        NDIS_OID oid;
        bool query;
    } kCases[] = {
        {"network type in use (query handler under a set code), set", 0x0D810204, false},
        {"network type in use, query", 0x0D810204, true},
        {"RSSI trigger", 0x0D810207, false},
        {"RX antenna", 0x0D81020C, false},
        {"TX antenna", 0x0D81020D, true},
        {"a pennoc-only code", 0xFF0C0001, true},
        {"the suppress-scan query of pennoc", 0xFF71013E, true},
        {"a code no row holds", 0x0D71FFFF, true},
        {"the LED set as a query", 0x0DF10294, true},
        {"the reset-counters set as a query", 0x0DF10103, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::memset(buf_, 0x5A, sizeof(buf_));
        EXPECT_EQ(Issue(c.oid, c.query, 8), NDIS_STATUS_NOT_RECOGNIZED);
        EXPECT_EQ(buf_[0], 0x5A);
        EXPECT_EQ(written_, 0xAAAAAAAAu);  // no handler ran
    }
}

TEST_F(OstrelVendorTable, HandlersAnswerThroughTheView) {
    // The link status (ostrel code) with a 20-byte buffer: the record, 20 bytes written.
    pPort->CentralChannel = 38;
    pAd->Counter.RxByteCount = 0x12345678;
    ASSERT_EQ(Issue(0x0D710102, true, 20), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(written_, 20u);
    EXPECT_EQ(needed_, 0u);
    EXPECT_EQ(std::vector<UCHAR>(buf_ + 12, buf_ + 16), (std::vector<UCHAR>{0x78, 0x56, 0x34, 0x12}))
        << "bytes received, at 12";
    EXPECT_EQ(buf_[16], 38);
    // A set: the bytes read are the buffer's length; the query of the same setting reads it back.
    std::memset(buf_, 0, sizeof(buf_));
    buf_[0] = 150;
    ASSERT_EQ(Issue(0x0DF10118, false, 6), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(read_, 6u);
    ASSERT_EQ(Issue(0x0D710118, true, 4), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(written_, 4u);
    EXPECT_EQ(std::vector<UCHAR>(buf_, buf_ + 4), (std::vector<UCHAR>{0xFF, 0xFF, 0xFF, 0xFF}));
    // The legacy rows need the build's NDIS_OID_REQUEST form; without one they are not served.
    EXPECT_EQ(Issue(0x0D810118, false, 4), NDIS_STATUS_NOT_RECOGNIZED);
}

}  // namespace
