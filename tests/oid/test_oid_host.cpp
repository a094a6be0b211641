// OIDs issued by the host as the operating system issues them, through the miniport's OID request
// handler to the OID table: a row whose handler is not built answers NDIS_STATUS_NOT_SUPPORTED with the
// caller's buffer and counts untouched; an empty column or an unknown code answers
// NDIS_STATUS_NOT_RECOGNIZED.
#include <gtest/gtest.h>

#include <string>

#include "host/native_wifi_os.h"
#include "tests/support/host_fixture.h"

namespace test_oid_host {

using kxhost::Bytes;

class OidFromHost : public kxtest::HostFixture {};

// Each row expects a refusal, so beyond the status the test checks that the request left no trace:
// nothing pending, all three counts zero and the buffer as it was handed over.
TEST_F(OidFromHost, RequestsReachTheirRowsThroughTheMiniportHandler) {
    kxhost::NativeWifiOs os(host_);
    // These four bytes go out with each set and method request. For the PIN row they are also the
    // reason for the refusal, since that handler rejects their length.
    const Bytes input = {1, 2, 3, 4};
    const struct {
        const char* what;
        NDIS_REQUEST_TYPE type;
        NDIS_OID oid;
        NDIS_STATUS status;
    } kCases[] = {
        {"ZEV_OID_N6_QUERY_WSC_PROFILE query: the query column, which refuses 16 bytes", NdisRequestQueryInformation,
         0xFF0C002E, NDIS_STATUS_INVALID_LENGTH},
        {"ZEV_OID_N6_SET_WSC_PIN_CODE as a method: the set column, which refuses 4 bytes", NdisRequestMethod,
         0xFF8C004D, NDIS_STATUS_INVALID_LENGTH},
        {"OID_DOT11_ENUM_BSS_LIST query: no query column", NdisRequestQueryInformation, 0x0E010179,
         NDIS_STATUS_NOT_RECOGNIZED},
        {"OID_802_11_REMOVE_KEY set on a station port: the own SoftAP's request", NdisRequestSetInformation, 0x0D01011E,
         NDIS_STATUS_INVALID_OID},
        {"OID_802_11_DESIRED_RATES set: no column", NdisRequestSetInformation, 0x0D010210, NDIS_STATUS_NOT_RECOGNIZED},
        {"ZEV_OID_N6_SET_PHY_MODE query: a query never runs a set handler", NdisRequestQueryInformation, 0xFF8C0002,
         NDIS_STATUS_NOT_RECOGNIZED},
        {"ZP_OID_802_11_RSSI_TRIGGER query: its set column is empty", NdisRequestQueryInformation, 0x0D810207,
         NDIS_STATUS_NOT_RECOGNIZED},
        {"a code no row holds", NdisRequestQueryInformation, 0xFF0C0011, NDIS_STATUS_NOT_RECOGNIZED},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        kxhost::OidResult r;
        // The default branch serves the query rows, the only other type in the table. A row with a
        // further request type would be sent as a query unless it gets a case here.
        switch (c.type) {
            case NdisRequestSetInformation:
                r = os.Set(c.oid, input);
                break;
            case NdisRequestMethod:
                r = os.Method(c.oid, input, 16, 0);
                break;
            default:
                r = os.Query(c.oid, 16);
                break;
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.pending);
        EXPECT_EQ(r.bytesWritten, 0u);
        EXPECT_EQ(r.bytesRead, 0u);
        EXPECT_EQ(r.bytesNeeded, 0u);
        // The expected buffer is rebuilt by request type: a query starts empty and becomes 16
        // zeros, a method holds 1, 2, 3, 4 and then 12 zeros, and a set keeps just its 4 input
        // bytes.
        Bytes expected = c.type == NdisRequestQueryInformation ? Bytes{} : input;
        expected.resize(c.type == NdisRequestSetInformation ? input.size() : 16, 0);
        EXPECT_EQ(r.buffer, expected);
    }
    // This runs after the last check, so it cannot alter the results above. The local os is
    // destroyed when the test body ends, before the fixture is torn down, so its closing call has
    // to be made here.
    host_.Run(kxsim::Ms(100));
    os.ReturnHeldNow();
}

}  // namespace test_oid_host
