// The OID table and its dispatch: every code in exactly one row of its range with the columns its
// interface lists, and every row reached through ProcessOIDRequest by every request type, with the
// column rules of each range. While a row's handler is not built the row answers
// NDIS_STATUS_NOT_SUPPORTED; an empty selected column answers NDIS_STATUS_NOT_RECOGNIZED. A table of rows whose
// handlers are easily confused answers each from its own source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/frame/adapter.h"
#include "driver/frame/port.h"
#include "driver/oid/oid_table.h"
#include "tests/oid/oid_rows.h"
#include "tests/support/adapter_fixture.h"

namespace test_oid_dispatch {

using kxtest::kOidRows;
using kxtest::OidRowSpec;

struct Range {
    const OID_LIST_ENTRY* rows;
    ULONG count;
};
const Range kRanges[] = {
    {ZEV_SUPPORT_N6_OID_LIST, ZEV_SUPPORT_N6_OID_COUNT},
    {ZEV_SUPPORT_N5_OID_LIST, ZEV_SUPPORT_N5_OID_COUNT},
    {ZEV_SUPPORT_PRIVATE_OID_LIST, ZEV_SUPPORT_PRIVATE_OID_COUNT},
};

bool MarkHasQuery(const OidRowSpec& spec) { return std::string(spec.mark).find('Q') != std::string::npos; }
bool MarkHasSet(const OidRowSpec& spec) { return std::string(spec.mark).find('S') != std::string::npos; }

const OID_LIST_ENTRY* FindRow(uint32_t code, int* range, int* found) {
    const OID_LIST_ENTRY* row = nullptr;
    *found = 0;
    for (int r = 0; r < 3; r++) {
        for (ULONG i = 0; i < kRanges[r].count; i++) {
            if (kRanges[r].rows[i].OID != code) continue;
            ++*found;
            *range = r + 1;
            row = &kRanges[r].rows[i];
        }
    }
    return row;
}

TEST(OidTable, EveryCodeOnceInItsRangeWithTheColumnsAsListed) {
    ASSERT_EQ(sizeof(kOidRows) / sizeof(kOidRows[0]), OID_LIST_ROW_COUNT);
    for (const OidRowSpec& spec : kOidRows) {
        SCOPED_TRACE(spec.name);
        int range = 0;
        int found = 0;
        const OID_LIST_ENTRY* row = FindRow(spec.code, &range, &found);
        ASSERT_EQ(found, 1);
        EXPECT_EQ(range, spec.range);
        EXPECT_EQ(std::memcmp(row->Name, "\0\0\0\0", 4), 0);
        if (spec.range < 3) {
            EXPECT_EQ(row->QueryHandler != nullptr, MarkHasQuery(spec));
            EXPECT_EQ(row->SetHandler != nullptr, MarkHasSet(spec));
        } else {
            // The code's set bit names the column that counts; the code is a set code exactly when the
            // listed column is the set column.
            const bool setCode = (spec.code & ZEV_OID_SET_BIT) != 0;
            const OID_HANDLER selected = setCode ? row->SetHandler : row->QueryHandler;
            EXPECT_EQ(selected != nullptr, std::string(spec.mark) != "none");
            if (std::string(spec.mark) != "none") {
                EXPECT_EQ(setCode, MarkHasSet(spec));
            }
        }
    }
}

constexpr NDIS_REQUEST_TYPE kTypes[] = {NdisRequestQueryInformation, NdisRequestSetInformation,
                                        NdisRequestQueryStatistics, NdisRequestMethod,
                                        static_cast<NDIS_REQUEST_TYPE>(3)};

class OidDispatch : public kxtest::AdapterFixture {
  protected:
    NDIS_STATUS Issue(NDIS_REQUEST_TYPE type, NDIS_OID oid, NDIS_OID_REQUEST* request = nullptr) {
        NDIS_OID_REQUEST local{};
        NDIS_OID_REQUEST& q = request != nullptr ? *request : local;
        q.Header.Type = NDIS_OBJECT_TYPE_OID_REQUEST;
        q.Header.Revision = NDIS_OID_REQUEST_REVISION_1;
        q.Header.Size = sizeof(NDIS_OID_REQUEST);
        q.RequestType = type;
        q.PortNumber = 0;
        if (type == NdisRequestMethod) {
            q.DATA.METHOD_INFORMATION.Oid = oid;
            q.DATA.METHOD_INFORMATION.InformationBuffer = buffer_;
            q.DATA.METHOD_INFORMATION.InputBufferLength = 0;
            q.DATA.METHOD_INFORMATION.OutputBufferLength = sizeof(buffer_);
        } else {
            q.DATA.QUERY_INFORMATION.Oid = oid;
            q.DATA.QUERY_INFORMATION.InformationBuffer = buffer_;
            q.DATA.QUERY_INFORMATION.InformationBufferLength = sizeof(buffer_);
        }
        return ProcessOIDRequest(pAd, &q);
    }
    UCHAR buffer_[64] = {};
};

// What the search of a row's range selects for a request type (nullptr: none, or an empty column).
OID_HANDLER Selected(const OID_LIST_ENTRY& row, int range, NDIS_REQUEST_TYPE type) {
    if (range == 3) {
        // A query request never reaches a set handler.
        const bool query = type == NdisRequestQueryInformation || type == NdisRequestQueryStatistics;
        if ((row.OID & ZEV_OID_SET_BIT) != 0) return query ? nullptr : row.SetHandler;
        return row.QueryHandler;
    }
    switch (type) {
        case NdisRequestQueryInformation:
        case NdisRequestQueryStatistics:
            return row.QueryHandler;
        case NdisRequestSetInformation:
        case NdisRequestMethod:
            return row.SetHandler;
        default:
            return nullptr;
    }
}

TEST_F(OidDispatch, EveryRowAndRequestTypeReachesTheColumnItsRangeSelects) {
    for (const OidRowSpec& spec : kOidRows) {
        int range = 0;
        int found = 0;
        const OID_LIST_ENTRY* row = FindRow(spec.code, &range, &found);
        ASSERT_NE(row, nullptr) << spec.name;
        for (NDIS_REQUEST_TYPE type : kTypes) {
            SCOPED_TRACE(std::string(spec.name) + " type " + std::to_string(type));
            const OID_HANDLER handler = Selected(*row, range, type);
            if (handler != nullptr) continue;  // a handler: its own tests
            std::memset(buffer_, 0x5A, sizeof(buffer_));
            NDIS_OID_REQUEST q{};
            const NDIS_STATUS status = Issue(type, spec.code, &q);
            EXPECT_EQ(status, NDIS_STATUS_NOT_RECOGNIZED);
            // Nothing answered: no count and no byte of the buffer changed.
            EXPECT_EQ(q.DATA.METHOD_INFORMATION.BytesWritten, 0u);
            EXPECT_EQ(q.DATA.METHOD_INFORMATION.BytesRead, 0u);
            EXPECT_EQ(q.DATA.METHOD_INFORMATION.BytesNeeded, 0u);
            EXPECT_EQ(std::vector<UCHAR>(buffer_, buffer_ + sizeof(buffer_)),
                      std::vector<UCHAR>(sizeof(buffer_), 0x5A));
        }
    }
}

TEST_F(OidDispatch, MethodRequestOnEnumBssListReachesTheSetColumn) {
    constexpr NDIS_OID kEnumBssList = 0x0E010179;
    // The list's handler answers the method (an empty list: the header alone) and refuses a plain set,
    // which carries no output buffer.
    EXPECT_EQ(Issue(NdisRequestMethod, kEnumBssList), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(buffer_[0], 0x80);
    EXPECT_EQ(Issue(NdisRequestSetInformation, kEnumBssList), NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Issue(NdisRequestQueryInformation, kEnumBssList), NDIS_STATUS_NOT_RECOGNIZED);
    EXPECT_EQ(Issue(NdisRequestQueryStatistics, kEnumBssList), NDIS_STATUS_NOT_RECOGNIZED);
}

TEST_F(OidDispatch, QueryOfASetOnlyCodeAndBothKindsOfAnEmptyRowAreNotRecognized) {
    const struct {
        const char* what;
        NDIS_OID oid;
        NDIS_REQUEST_TYPE type;
    } kCases[] = {
        {"OID_DOT11_SCAN_REQUEST query", 0x0D01030B, NdisRequestQueryInformation},
        {"OID_PNP_SET_POWER query", 0xFD010101, NdisRequestQueryInformation},
        {"OID_PNP_QUERY_POWER set", 0xFD010102, NdisRequestSetInformation},
        {"OID_802_11_ADD_KEY query", 0x0D01011D, NdisRequestQueryInformation},
        {"OID_802_11_DESIRED_RATES query", 0x0D010210, NdisRequestQueryInformation},
        {"OID_802_11_DESIRED_RATES set", 0x0D010210, NdisRequestSetInformation},
        {"OID_802_11_DESIRED_RATES method", 0x0D010210, NdisRequestMethod},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Issue(c.type, c.oid), NDIS_STATUS_NOT_RECOGNIZED);
    }
}

TEST_F(OidDispatch, AnUnservedRequestTypeFallsThroughAllThreeRanges) {
    for (NDIS_OID oid : {0x0E010179u, 0x0D010311u, 0x0001020Eu, 0x00010101u, 0x0D010102u}) {
        SCOPED_TRACE(oid);
        NDIS_OID_REQUEST q{};
        EXPECT_EQ(Issue(static_cast<NDIS_REQUEST_TYPE>(3), oid, &q), NDIS_STATUS_NOT_RECOGNIZED);
        EXPECT_EQ(ProcessNdis6OIDRequest(pAd, &q), NDIS_STATUS_NOT_RECOGNIZED);
        EXPECT_EQ(ProcessNdis5OIDRequest(pAd, &q), NDIS_STATUS_NOT_RECOGNIZED);
        EXPECT_EQ(ProcessZEVOIDRequest(pAd, &q), NDIS_STATUS_NOT_RECOGNIZED);
    }
}

TEST_F(OidDispatch, PrivateCodesPickTheirColumnByTheSetBitAlone) {
    // ZEV_OID_N6_SET_WSC_PIN_CODE has only a set handler: a set or method request reaches it (which refuses
    // a buffer other than the PIN's 8 bytes), a query request is refused; ZEV_OID_N6_QUERY_WSC_STATUS has
    // only a query handler: every request type reaches it and is answered.
    for (NDIS_REQUEST_TYPE type : kTypes) {
        SCOPED_TRACE(type);
        const bool query = type == NdisRequestQueryInformation || type == NdisRequestQueryStatistics;
        EXPECT_EQ(Issue(type, 0xFF8C004D), query ? NDIS_STATUS_NOT_RECOGNIZED : NDIS_STATUS_INVALID_LENGTH);
        EXPECT_EQ(Issue(type, 0xFF0C002D), NDIS_STATUS_SUCCESS);
        // A query handler under a set code is never selected.
        EXPECT_EQ(Issue(type, 0x0D810207), NDIS_STATUS_NOT_RECOGNIZED);  // ZP_OID_802_11_RSSI_TRIGGER
        EXPECT_EQ(Issue(type, 0xFFF10719), NDIS_STATUS_NOT_RECOGNIZED);  // ZEV_OID_N6_QUERY_SIGMA_STA_IS_CONNECTED
    }
    int range = 0;
    int found = 0;
    const OID_LIST_ENTRY* rssiTrigger = FindRow(0x0D810207, &range, &found);
    ASSERT_NE(rssiTrigger, nullptr);
    EXPECT_NE(rssiTrigger->QueryHandler, nullptr);
    EXPECT_EQ(rssiTrigger->SetHandler, nullptr);
}

TEST_F(OidDispatch, CodesNoRowHoldsAreNotRecognized) {
    for (NDIS_OID oid : {0x00000000u, 0xFF0C0011u, 0xFF8C0001u, 0x0D710181u ^ ZEV_OID_SET_BIT, 0x0E010180u}) {
        SCOPED_TRACE(oid);
        for (NDIS_REQUEST_TYPE type : kTypes) EXPECT_EQ(Issue(type, oid), NDIS_STATUS_NOT_RECOGNIZED);
    }
}

// Rows whose handlers are easily confused (the two retry limits, the two thresholds, neighbouring receive
// paths and version words), queried through ProcessOIDRequest: each answers the value only its own handler
// gives, so a row served by another row's handler answers another value.
TEST_F(OidDispatch, EachOfATableOfRowsIsServedByItsOwnHandler) {
    pPort->RtsThreshold = 0x0999;
    pPort->CommonCfg.FragmentThreshold = 0x0700;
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
        {"OID_DOT11_RTS_THRESHOLD", 0x0D01031F, 0x0999},
        {"OID_DOT11_FRAGMENTATION_THRESHOLD", 0x0D010322, 0x0700},
        {"OID_DOT11_SHORT_RETRY_LIMIT", 0x0D010320, 7},
        {"OID_DOT11_LONG_RETRY_LIMIT", 0x0D010321, 4},
        {"vendor RSSI of path 1", 0x0D710125, static_cast<ULONG>(-41)},
        {"vendor RSSI of path 2", 0x0D710134, static_cast<ULONG>(-52)},
        {"vendor SNR of path 0", 0x0D710135, 30},
        {"vendor SNR of path 1", 0x0D710136, 24},
        {"vendor firmware version", 0x0D710129, 0x00A1B2C3},
        {"vendor extra information", 0x0D71011D, 0x0000BEEF},
        {"vendor country region", 0x0D710107, 0x11070705},
        {"vendor EEPROM version (never recorded)", 0x0D710119, 0},
    };
    for (const auto& q : kQueries) {
        SCOPED_TRACE(q.what);
        std::memset(buffer_, 0x5A, sizeof(buffer_));
        NDIS_OID_REQUEST r{};
        ASSERT_EQ(Issue(NdisRequestQueryInformation, q.oid, &r), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.DATA.QUERY_INFORMATION.BytesWritten, 4u);
        ULONG v = 0;
        std::memcpy(&v, buffer_, sizeof(v));
        EXPECT_EQ(v, q.value);
    }
}

}  // namespace test_oid_dispatch
