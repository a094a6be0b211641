// The utility's station settings through pennoc's OID dispatch, as a table of requests run in order on the
// station port: thresholds (0 meaning the largest fragment, the RTS threshold kept at its maximum), the
// desired BSSID list (one entry at most, broadcast meaning any), the configuration record (short slot time
// always on), the preamble and the protection-control record (the RSN capability bits it drives), the
// scan-list flush and the key-mapping array whose byte count would wrap.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "driver/frame/nic_cfg.h"
#include "driver/oid/oid_table.h"
#include "driver/vendoroid/vendoroid.h"
#include "sim/byte_order.h"
#include "tests/support/adapter_fixture.h"
#include "tests/vendoroid/vendor_oid_issue.h"

namespace test_vendor_station {

using Bytes = std::vector<UCHAR>;

constexpr NDIS_OID kFrag = 0xFF810322;
constexpr NDIS_OID kRts = 0xFF81031F;
constexpr NDIS_OID kDesiredBssids = 0xFF81017E;
// A setting's set and query codes differ only in bit 0x00800000: 0xFFF10111 writes the
// configuration record and 0xFF710111 reads it back.
constexpr NDIS_OID kSetStaConfig = 0xFFF10111;
constexpr NDIS_OID kQueryStaConfig = 0xFF710111;
constexpr NDIS_OID kSetPreamble = 0xFFF10101;
constexpr NDIS_OID kQueryPreamble = 0xFF710101;
constexpr NDIS_OID kSetMfp = 0xFFF1013F;
constexpr NDIS_OID kQueryMfp = 0xFF71013F;
constexpr NDIS_OID kFlush = 0xFF81017A;
constexpr NDIS_OID kKeyMapping = 0xFF81018C;
// The value of NDIS_STATUS_BUFFER_OVERFLOW. The steps that expect it also expect the full size in
// needed.
constexpr NDIS_STATUS kOverflow = static_cast<NDIS_STATUS>(0x80000005);

// Four bytes, low byte first, whatever the host's order: 256 becomes 00 01 00 00.
Bytes Le32(uint32_t v) {
    Bytes b(4);
    kxbytes::PutLe32(b.data(), v);
    return b;
}
// DOT11_BSSID_LIST: header, uNumOfEntries, uTotalNumOfEntries, then the addresses.
Bytes BssidList(uint32_t Entries, std::vector<Bytes> addresses) {
    // Type and revision are filled in and the header's size bytes stay zero. Both counts come from
    // Entries, not from the number of addresses, so a caller must keep the two in step. One
    // address makes 12 + 6 = 18 bytes.
    Bytes b(12, 0);
    b[0] = 0x80;
    b[1] = 1;
    kxbytes::PutLe32(b.data() + 4, Entries);
    kxbytes::PutLe32(b.data() + 8, Entries);
    for (const Bytes& a : addresses) b.insert(b.end(), a.begin(), a.end());
    return b;
}
// Each word takes four bytes, so eight words make the 32-byte configuration record and five make
// the 20-byte prefix compared after its query.
Bytes Record32(std::vector<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words) kxbytes::AppendLe32(b, w);
    return b;
}

// Requests go out through Issue, and the bytes of the latest one stay in buf_, where a check can
// read a query's answer.
class VendorStation : public kxtest::AdapterFixture {
  public:  // the steps' checks read through these
    struct Result {
        NDIS_STATUS status;
        ULONG count;
        ULONG needed;
    };
    Result Issue(NDIS_OID Oid, Bytes data) {
        // The request works on a copy, so the step's own data stays intact for the count
        // comparison in the loop. A check that issues a query of its own replaces these bytes.
        buf_ = data;
        const kxtest::VendorOidAnswer a = kxtest::IssueVendorOid(pAd, Oid, buf_);
        return {a.status, a.count, a.needed};
    }
    Bytes buf_;
};

TEST_F(VendorStation, EachSettingLandsWhereTheConnectionCodeReadsIt) {
    pPort->PortSubtype = PORTSUBTYPE_STA;
    // The threshold steps need this at zero; with 0x2 set the same requests are refused, as the
    // next test shows.
    pAd->pNicCfg->AutoConfigEnabled = 0;
    // Seeds the maximum, so that the request for 500 can be seen to succeed and yet leave 2347 in
    // place.
    pPort->RtsThreshold = 2347;
    const Bytes any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes one = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
    // Status and needed are compared for each step; check is optional and looks at the state left
    // behind. Steps build on one another: the refusal of 255 is proved by the 256 stored just
    // before it.
    const struct Step {
        const char* what;
        NDIS_OID oid;
        Bytes data;
        NDIS_STATUS status;
        ULONG needed;
        std::function<void(VendorStation&)> check;
    } kSteps[] = {
        {"fragmentation threshold 0: the largest", kFrag, Le32(0), NDIS_STATUS_SUCCESS, 0,
         [](VendorStation& t) { EXPECT_EQ(t.pPort->CommonCfg.FragmentThreshold, 2346); }},
        {"fragmentation threshold 256", kFrag, Le32(256), NDIS_STATUS_SUCCESS, 0,
         [](VendorStation& t) { EXPECT_EQ(t.pPort->CommonCfg.FragmentThreshold, 256); }},
        {"fragmentation threshold 255", kFrag, Le32(255), NDIS_STATUS_INVALID_DATA, 0,
         [](VendorStation& t) { EXPECT_EQ(t.pPort->CommonCfg.FragmentThreshold, 256); }},
        {"fragmentation threshold 2347", kFrag, Le32(2347), NDIS_STATUS_INVALID_DATA, 0, nullptr},
        {"RTS threshold 500 while the stored one is 2347", kRts, Le32(500), NDIS_STATUS_SUCCESS, 0,
         [](VendorStation& t) { EXPECT_EQ(t.pPort->RtsThreshold, 2347); }},
        {"RTS threshold 2348", kRts, Le32(2348), NDIS_STATUS_INVALID_DATA, 0, nullptr},
        {"two desired BSSIDs", kDesiredBssids, BssidList(2, {one, any}), NDIS_STATUS_INVALID_LENGTH, 0, nullptr},
        {"one desired BSSID in a buffer one byte short", kDesiredBssids,
         [&] {
             // Drops the last address byte: 17 bytes are passed where 18 are needed, and 18 is
             // what the answer must report.
             Bytes b = BssidList(1, {one});
             b.pop_back();
             return b;
         }(),
         kOverflow, 18, nullptr},
        {"one desired BSSID", kDesiredBssids, BssidList(1, {one}), NDIS_STATUS_SUCCESS, 0,
         [&](VendorStation& t) {
             EXPECT_EQ(t.pPort->PortCfg.DesiredBSSIDCount, 1u);
             EXPECT_EQ(Bytes(t.pPort->PortCfg.DesiredBSSIDList[0], t.pPort->PortCfg.DesiredBSSIDList[0] + 6), one);
             EXPECT_FALSE(t.pPort->AcceptAnyBSSID);
             EXPECT_EQ(t.pAd->bSetDesiredBSSIDListFromQuorinUI, 1);
         }},
        {"the broadcast BSSID: any", kDesiredBssids, BssidList(1, {any}), NDIS_STATUS_SUCCESS, 0,
         [](VendorStation& t) { EXPECT_TRUE(t.pPort->AcceptAnyBSSID); }},
        {"no BSSID: the list empties", kDesiredBssids, BssidList(0, {}), NDIS_STATUS_SUCCESS, 0,
         [](VendorStation& t) {
             EXPECT_EQ(t.pPort->PortCfg.DesiredBSSIDCount, 0u);
             // The broadcast step before left this flag true, so an empty list must clear it and
             // does not mean any.
             EXPECT_FALSE(t.pPort->AcceptAnyBSSID);
         }},
        {"configuration: burst on, protection 2, short slot asked off, ad hoc mode 1", kSetStaConfig,
         Record32({1, 0, 2, 0, 1, 0, 0, 0}), NDIS_STATUS_SUCCESS, 0,
         [](VendorStation& t) {
             EXPECT_TRUE(t.pPort->CommonCfg.bEnableTxBurst);
             EXPECT_EQ(t.pPort->CommonCfg.UseBGProtection, 2u);
             EXPECT_TRUE(t.pPort->CommonCfg.bUseShortSlotTime);
             EXPECT_EQ(t.pAd->StaCfg.AdhocMode, 1u);
             // The 0xEE fill shows which bytes the query really writes. Word 3, the short slot
             // time, was sent as 0 and must read back as 1.
             const Result q = t.Issue(kQueryStaConfig, Bytes(32, 0xEE));
             ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
             EXPECT_EQ(Bytes(t.buf_.begin(), t.buf_.begin() + 20), Record32({1, 0, 2, 1, 1}));
             // Bytes 20 to 23, the sixth word, are left out of both comparisons.
             EXPECT_EQ(Bytes(t.buf_.begin() + 24, t.buf_.end()), Bytes(8, 0));
         }},
        {"preamble 2", kSetPreamble, Le32(2), NDIS_STATUS_SUCCESS, 0,
         [](VendorStation& t) {
             EXPECT_EQ(t.Issue(kQueryPreamble, Bytes(4, 0)).status, NDIS_STATUS_SUCCESS);
             EXPECT_EQ(t.buf_, Le32(2));
         }},
        {"preamble 3", kSetPreamble, Le32(3), NDIS_STATUS_INVALID_DATA, 0,
         [](VendorStation& t) { EXPECT_EQ(t.pPort->CommonCfg.TxPreamble, 2); }},
        {"protection capable and required, no test action", kSetMfp, Bytes{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         NDIS_STATUS_SUCCESS, 0,
         [](VendorStation& t) {
             // In the RSN capabilities 0x80 is protection capable and 0x40 is protection required.
             // Both are set here; the next step sends capable only and must see 0x40 cleared
             // again, leaving 0x80.
             EXPECT_EQ(t.pAd->PmfCfg.RSNCapability & 0xC0, 0xC0);
             EXPECT_EQ(t.Issue(kQueryMfp, Bytes(12, 0xEE)).status, NDIS_STATUS_SUCCESS);
             EXPECT_EQ(t.buf_, (Bytes{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
         }},
        {"protection capable only", kSetMfp, Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, NDIS_STATUS_SUCCESS, 0,
         [](VendorStation& t) { EXPECT_EQ(t.pAd->PmfCfg.RSNCapability & 0xC0, 0x80); }},
        {"flush", kFlush, Bytes{}, NDIS_STATUS_SUCCESS, 0,
         [](VendorStation& t) {
             EXPECT_EQ(t.pAd->pNicCfg->bBssListFlushed, 1);
             EXPECT_EQ(t.pAd->ScanTab.BssNr, 0u);
         }},
        {"a key-mapping byte count that would wrap", kKeyMapping,
         [] {
             Bytes b(16, 0);
             b[0] = 0x80;
             b[1] = 1;
             b[2] = 16;
             // The array starts at offset 12, and 12 + 0xFFFFFFFA wraps to 6 in 32 bits, which
             // would seem to fit the 16-byte buffer. The count must therefore be refused as
             // invalid data, with no needed size reported.
             kxbytes::PutLe32(b.data() + 4, 0xFFFFFFFA);
             return b;
         }(),
         NDIS_STATUS_INVALID_DATA, 0, [](VendorStation& t) { EXPECT_EQ(t.pAd->Flags & 0x80000000u, 0u); }},
        {"a key-mapping array longer than its buffer", kKeyMapping,
         [] {
             Bytes b(16, 0);
             b[0] = 0x80;
             b[1] = 1;
             b[2] = 16;
             // This sum does not wrap: 12 + 40 = 52 is more than the 16 bytes passed, so the
             // answer is an overflow naming 52.
             kxbytes::PutLe32(b.data() + 4, 40);
             return b;
         }(),
         kOverflow, 52, nullptr},
    };
    // Nothing is reset between steps, so reordering the table changes what the later checks see.
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.what);
        const Result r = Issue(s.oid, s.data);
        EXPECT_EQ(r.status, s.status);
        EXPECT_EQ(r.needed, s.needed);
        // A successful request must account for its whole buffer, and a refused one for none of
        // it.
        EXPECT_EQ(r.count, s.status == NDIS_STATUS_SUCCESS ? s.data.size() : 0u);
        if (s.check) s.check(*this);
    }
}

TEST_F(VendorStation, TheThresholdsAreRefusedWhileTheOsConfiguresTheMac) {
    pAd->pNicCfg->AutoConfigEnabled = 0x2;
    // 512 lies within the accepted range and differs from 1000, so the refusal can only come from
    // the automatic configuration, and a stored value would show.
    pPort->CommonCfg.FragmentThreshold = 1000;
    // The value of NDIS_STATUS_DOT11_AUTO_CONFIG_ENABLED.
    EXPECT_EQ(Issue(kFrag, Le32(512)).status, static_cast<NDIS_STATUS>(0xC0232000));
    EXPECT_EQ(Issue(kRts, Le32(512)).status, static_cast<NDIS_STATUS>(0xC0232000));
    EXPECT_EQ(pPort->CommonCfg.FragmentThreshold, 1000);
}

}  // namespace test_vendor_station
