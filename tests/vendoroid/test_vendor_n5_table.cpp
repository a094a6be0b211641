// ostrel's vendor table and its dispatcher over the request view (the shared core, both word sizes): its 74
// codes are pennoc's last 74 vendor codes in order, the dead rows and unknown codes answer
// NDIS_STATUS_NOT_RECOGNIZED, a query request never runs a set handler, the view's counts come back
// through the build's own count fields, and each of a table of rows is served by its own handler (the answer
// or setting only that handler gives).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/frame/user_cfg.h"
#include "driver/vendoroid/vendoroid.h"
#include "tests/oid/oid_rows.h"
#include "tests/support/adapter_fixture.h"

namespace test_vendor_n5_table {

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

// Rows whose handlers are easily confused (neighbouring paths, neighbouring settings), each answered from
// its own source: a row served by another row's handler answers another value or changes another setting.
TEST_F(OstrelVendorTable, EachRowIsServedByItsOwnHandler) {
    pAd->HwCfg.AntCfgNic.field.RxPath = 3;
    pPort->RssiSample.LastRssi[0] = -30;
    pPort->RssiSample.LastRssi[1] = -41;
    pPort->RssiSample.LastRssi[2] = -52;
    pPort->RssiSample.LastSnr[0] = 75;   // (235 - 75) * 3 / 16 = 30
    pPort->RssiSample.LastSnr[1] = 107;  // 24
    pAd->FwVersion = 0x00A1B2C3;
    pAd->ExtraInfo = 0x0000BEEF;
    pPort->CommonCfg.CountryRegion = 5;
    pPort->CommonCfg.CountryRegionABand = 7;
    const struct {
        const char* what;
        NDIS_OID oid;
        ULONG value;
    } kQueries[] = {
        {"RSSI of path 1", 0x0D710125, static_cast<ULONG>(-41)},
        {"RSSI of path 2", 0x0D710134, static_cast<ULONG>(-52)},
        {"SNR of path 0", 0x0D710135, 30},
        {"SNR of path 1", 0x0D710136, 24},
        {"firmware version", 0x0D710129, 0x00A1B2C3},
        {"extra information", 0x0D71011D, 0x0000BEEF},
        {"country region", 0x0D710107, 0x11070705},
        {"EEPROM version (never recorded)", 0x0D710119, 0},
    };
    for (const auto& q : kQueries) {
        SCOPED_TRACE(q.what);
        std::memset(buf_, 0x5A, sizeof(buf_));
        ASSERT_EQ(Issue(q.oid, true, 4), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(written_, 4u);
        ULONG v = 0;
        std::memcpy(&v, buf_, sizeof(v));
        EXPECT_EQ(v, q.value);
    }

    // The country-region set writes both bands and leaves the phy mode alone; the phy-mode set the reverse.
    const UCHAR initPhy = pPort->CommonCfg.InitPhyMode;
    std::memset(buf_, 0, sizeof(buf_));
    buf_[0] = 1;
    buf_[1] = 2;
    ASSERT_EQ(Issue(0x0DF10107, false, 4), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->CommonCfg.CountryRegion, 1);
    EXPECT_EQ(pPort->CommonCfg.CountryRegionABand, 2);
    EXPECT_EQ(pPort->CommonCfg.InitPhyMode, initPhy);
    const UCHAR otherPhy = initPhy == PHY_11BG_MIXED ? PHY_11B : PHY_11BG_MIXED;
    std::memset(buf_, 0, sizeof(buf_));
    buf_[0] = otherPhy;
    ASSERT_EQ(Issue(0x0DF1010C, false, 4), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->CommonCfg.InitPhyMode, otherPhy);
    EXPECT_EQ(pPort->CommonCfg.CountryRegion, 1);
    EXPECT_EQ(pPort->CommonCfg.CountryRegionABand, 2);
}

}  // namespace test_vendor_n5_table
