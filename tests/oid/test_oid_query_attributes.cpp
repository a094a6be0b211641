// The native Wi-Fi attribute queries that answer one value or record, as one table: on a station port a
// buffer of exactly the answer's size is accepted and gets the answer, one byte less gets the short-buffer
// status with the size in BytesNeeded and nothing else touched; on an extensible access-point port each
// query is refused, answered directly (both counts cleared first) or answered with nothing.
#include <cstring>
#include <string>

#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "host/native_wifi_os.h"
#include "tests/oid/query_fixture.h"

namespace test_oid_query_attributes {

using kxtest::kFill;
using kxtest::kUntouched;
using kxtest::Le32;
using kxtest::QBytes;

// On an access-point port kRefused and kNothing leave the same traces: both counts and the buffer
// stay as the caller had them. Only the status tells them apart, INVALID_OID against SUCCESS.
enum Other { kRefused, kDirect, kNothing };

// The answer's size is not stored: the length of station sets the buffer sizes asked for on both
// port types. It must not be empty, because the short case asks with size - 1.
struct Row {
    const char* name;
    NDIS_OID oid;
    QBytes station;  // the answer on the station port
    // Compared on the station port only; the access-point short case expects INVALID_LENGTH
    // whatever stands here.
    NDIS_STATUS tooShort;
    Other other;
    // Read for kDirect rows only, the others leave it empty. It must be as long as station, since
    // it is compared with a whole buffer of that size.
    QBytes direct;  // the direct answer on the access-point port
};

class QueryAttributes : public kxtest::QueryFixture {
  protected:
    // The base fixture goes first, so the values below replace its start-up state and not the
    // other way round.
    void SetUp() override {
        QueryFixture::SetUp();
        // Values a station would hold; each one differs from its neighbours' so a crossed field shows.
        pAd->NicPowerState = 1;
        // The station and the access point keep this setting in separate fields. With 3 here and 1
        // in the port, the "auto configuration" row expects 3 on a station and 1 on an access
        // point, so reading the wrong field fails.
        pAd->pNicCfg->AutoConfigEnabled = 3;
        pPort->ApAutoConfigEnabled = 1;
        pPort->Channel = 6;
        pPort->bSafeModeEnabled = 1;
        // Selects the PHY record whose rates are answered: with 1 the operational rate set is the
        // twelve ERP rates. RateSetsFollowTheCurrentPhyRecord changes it to 0 and 2.
        pPort->CurrentPhyId = 1;
        // Two unlike bytes also pin the byte order: the answer must be 34 12 00 00.
        pPort->AtimWindow = 0x1234;
        pPort->CommonCfg.FragmentThreshold = 1500;
        pPort->ExcludeUnencrypted = 1;
        pPort->PortCfg.DefaultKeyId = 2;
        pPort->bUnicastUseGroupEnabled = 1;
        pPort->bHiddenNetworkEnabled = 1;
        pPort->PortCfg.AuthMode = 7;
        pPort->PortCfg.UnicastCipherAlgorithm = 4;
        // The station id is answered from the permanent address and the MAC address from the
        // current one. The two differ in the first byte and the last three, so a mix-up shows in
        // either row.
        static const UCHAR kStation[6] = {0x00, 0x0C, 0x43, 0x11, 0x22, 0x33};
        static const UCHAR kCurrent[6] = {0x02, 0x0C, 0x43, 0x44, 0x55, 0x66};
        memcpy(pAd->PermanentAddress, kStation, 6);
        memcpy(pPort->CurrentAddress, kCurrent, 6);
    }
};

// Builds a 16-byte list: the record header, the number of entries present at offset 4, the total
// number at 8 and the single entry at 12. OneEntryList(7) therefore ends in 07 00 00 00, with both
// counts 1.
QBytes OneEntryList(uint32_t value) {
    QBytes b = kxtest::Record(16, 16);
    kxtest::PutLe32(b, 4, 1);
    kxtest::PutLe32(b, 8, 1);
    kxtest::PutLe32(b, 12, value);
    return b;
}

TEST_F(QueryAttributes, ExactBufferShortBufferAndTheAccessPointVariants) {
    // Offsets not written here are expected to be zero, not the caller's fill. The row uses the
    // same record for both port types.
    const QBytes opModeCap = [] {
        QBytes b(24, 0);
        kxtest::PutLe32(b, 4, 2);            // uMajorVersion
        kxtest::PutLe32(b, 16, 31);          // uNumOfRXBuffers
        kxtest::PutLe32(b, 20, 0x8000000C);  // uOpModeCapability
        return b;
    }();
    // The count is at offset 0 and the rates follow from offset 4, one byte each in units of 500
    // kbit/s, so 2 is 1 Mbit/s and 108 is 54 Mbit/s. The order counts: 22 comes before 12, because
    // the four HR/DSSS rates precede the OFDM ones. Bytes 16 to 131 must be zero.
    const QBytes rates = [] {
        QBytes b(132, 0);
        kxtest::PutLe32(b, 0, 12);
        const uint8_t erp[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
        for (int i = 0; i < 12; ++i) b[4 + i] = erp[i];
        return b;
    }();
    // Many answers repeat a SetUp value, such as 1500 for the fragmentation threshold, so a change
    // there needs the same change here. Others, such as the retry limits 7 and 4, rest on nothing
    // SetUp writes. The energy-detect threshold is a negative number in little-endian order: BF FF
    // FF FF is 0xFFFFFFBF, or -65.
    const Row rows[] = {
        {"NIC power state", 0x0D010311, {1}, NDIS_STATUS_INVALID_LENGTH, kDirect, {1}},
        {"auto configuration", 0x0E010178, Le32(3), NDIS_STATUS_INVALID_LENGTH, kDirect, Le32(1)},
        {"current channel", 0x0D010335, Le32(6), NDIS_STATUS_INVALID_LENGTH, kDirect, Le32(6)},
        {"safe mode", 0x0E01019D, {1}, NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"current PHY id", 0x0E010192, Le32(1), NDIS_STATUS_INVALID_LENGTH, kNothing, {}},
        {"MPDU max length", 0x0D010306, Le32(8192), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"operation-mode capability", 0x0D010307, opModeCap, NDIS_STATUS_INVALID_LENGTH, kDirect, opModeCap},
        {"ATIM window", 0x0D01030A, Le32(0x1234), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"optional capability", 0x0D010312, QBytes(8, 0), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"current optional capability", 0x0D010313, QBytes(8, 0), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"station id", 0x0D010314, {0x00, 0x0C, 0x43, 0x11, 0x22, 0x33}, NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"MAC address", 0x0D01031E, {0x02, 0x0C, 0x43, 0x44, 0x55, 0x66}, NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"short retry limit", 0x0D010320, Le32(7), NDIS_STATUS_INVALID_LENGTH, kNothing, {}},
        {"long retry limit", 0x0D010321, Le32(4), NDIS_STATUS_INVALID_LENGTH, kNothing, {}},
        {"fragmentation threshold", 0x0D010322, Le32(1500), NDIS_STATUS_INVALID_LENGTH, kNothing, {}},
        {"max transmit MSDU lifetime", 0x0D010323, Le32(0), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"max receive lifetime", 0x0D010324, Le32(0), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"operational rate set (ERP)", 0x0D01031A, rates, NDIS_STATUS_INVALID_LENGTH, kNothing, {}},
        {"current regulatory domain", 0x0D010327, Le32(0), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"temperature type", 0x0D010328, Le32(1), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"diversity support", 0x0D01032A, Le32(3), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"current transmit power level", 0x0D01032D, Le32(1), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"CCA mode supported", 0x0D010336, Le32(2), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"current CCA mode", 0x0D010337, Le32(2), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"energy-detect threshold", 0x0D010338, {0xBF, 0xFF, 0xFF, 0xFF}, NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"RF usage", 0x0D01035B, Le32(10), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"current frequency (the channel)", 0x0D010342, Le32(6), NDIS_STATUS_INVALID_LENGTH, kNothing, {}},
        {"frequency bands", 0x0D010344, Le32(3), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"short preamble implemented", 0x0D010345, {1}, NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"PBCC implemented", 0x0D010346, {0}, NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"ERP PBCC implemented", 0x0D01035E, {0}, NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"exclude unencrypted", 0x0E010182, {1}, NDIS_STATUS_INVALID_LENGTH, kNothing, {}},
        {"desired BSS type", 0x0E01017F, Le32(1), NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"default key id", 0x0E01018A, Le32(2), NDIS_STATUS_INVALID_LENGTH, kDirect, Le32(2)},
        {"unicast use group", 0x0E01018F, {1}, NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"hidden network", 0x0E01019E, {1}, NDIS_STATUS_INVALID_LENGTH, kRefused, {}},
        {"enabled authentication", 0x0E010185, OneEntryList(7), NDIS_STATUS_INVALID_LENGTH, kNothing, {}},
        {"enabled unicast cipher", 0x0E010187, OneEntryList(4), NDIS_STATUS_INVALID_LENGTH, kNothing, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t size = row.station.size();
        // The previous row left the port as an access point, so the station type has to be
        // restored before each row.
        pPort->PortType = 1;
        auto a = Ask(row.oid, size);
        EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a.written, size);
        EXPECT_EQ(a.needed, kUntouched);
        EXPECT_EQ(a.buffer, row.station);

        // The intact fill shows that the length is checked before anything is written. For
        // one-byte answers this asks with an empty buffer, and the buffer comparison is then
        // between two empty ones.
        a = Ask(row.oid, size - 1);
        EXPECT_EQ(a.status, row.tooShort);
        EXPECT_EQ(a.needed, size);
        EXPECT_EQ(a.written, kUntouched);
        EXPECT_EQ(a.buffer, QBytes(size - 1, kFill));

        AsAccessPoint();
        a = Ask(row.oid, size);
        switch (row.other) {
            case kRefused:
                EXPECT_EQ(a.status, NDIS_STATUS_INVALID_OID);
                EXPECT_EQ(a.written, kUntouched);
                EXPECT_EQ(a.needed, kUntouched);
                EXPECT_EQ(a.buffer, QBytes(size, kFill));
                break;
            case kDirect:
                EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
                EXPECT_EQ(a.written, size);
                // Zero and not kUntouched: this path clears both counts first, while the station
                // path leaves BytesNeeded alone on success.
                EXPECT_EQ(a.needed, 0u);
                EXPECT_EQ(a.buffer, row.direct);
                a = Ask(row.oid, size - 1);
                EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
                // The cleared count shows on failure too; a station port leaves BytesWritten
                // untouched in the same case.
                EXPECT_EQ(a.written, 0u);
                EXPECT_EQ(a.needed, size);
                break;
            case kNothing:
                EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
                EXPECT_EQ(a.written, kUntouched);
                EXPECT_EQ(a.needed, kUntouched);
                EXPECT_EQ(a.buffer, QBytes(size, kFill));
                break;
        }
    }
}

TEST_F(QueryAttributes, CurrentOperationModeLeavesTheReservedWordAsTheCallerHadIt) {
    // Four distinct bytes, so that clearing or overwriting the first word would show. The mode
    // itself is the second word, 4 in little-endian order.
    const QBytes prefill = {1, 2, 3, 4};
    auto a = Ask(0x0D010308, 8, prefill);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, 8u);
    EXPECT_EQ(a.buffer, (QBytes{1, 2, 3, 4, 4, 0, 0, 0}));  // extensible station
    a = Ask(0x0D010308, 7);
    EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(a.needed, 8u);
    EXPECT_EQ(a.written, kUntouched);
    AsAccessPoint();
    a = Ask(0x0D010308, 7);
    EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
    // As with the other direct answers, the access-point path clears BytesWritten before it checks
    // the length; the station path above did not touch it.
    EXPECT_EQ(a.written, 0u);
    EXPECT_EQ(a.needed, 8u);
}

TEST_F(QueryAttributes, NicPowerStateWithNoBufferOnEveryPortType) {
    // Types 0 and 3 are neither the station nor the access point, so the one-byte length check
    // must not depend on the port type.
    for (ULONG type : {1u, 2u, 0u, 3u}) {
        SCOPED_TRACE(type);
        pPort->PortType = type;
        const auto a = Ask(0x0D010311, 0);
        EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
        EXPECT_EQ(a.needed, 1u);
    }
}

TEST_F(QueryAttributes, PnpQueryPowerSucceedsWithoutDataOnAStationAndIsRefusedOnAnAccessPoint) {
    auto a = Ask(0xFD010102, 4);
    // The status alone is the answer, so a caller must not expect the four bytes to be filled.
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, kUntouched);
    EXPECT_EQ(a.buffer, QBytes(4, kFill));
    AsAccessPoint();
    EXPECT_EQ(Ask(0xFD010102, 4).status, NDIS_STATUS_INVALID_OID);
}

TEST_F(QueryAttributes, DesiredSsidList) {
    // The answer's 48 bytes are checked before anything is written.
    auto a = Ask(0x0E01017C, 47);
    // Unlike the attributes in the table above, this list reports a short buffer as an overflow.
    // The 48 bytes are 12 of header and counts plus one 36-byte SSID entry: a 4-byte length and 32
    // characters.
    EXPECT_EQ(a.status, kxtest::kBufferOverflow);
    EXPECT_EQ(a.needed, 48u);
    EXPECT_EQ(a.buffer, QBytes(47, kFill));

    // No SSID set: a station reports one entry of length 0, an access point none; the whole buffer is
    // cleared.
    PlatformZeroMemory(&pPort->PortCfg.DesiredSSID, sizeof(DOT11_SSID));
    // Twelve bytes longer than the answer, so the cleared tail can be seen although only 48 bytes
    // count as written.
    QBytes one = kxtest::Record(60, 48);
    kxtest::PutLe32(one, 4, 1);
    kxtest::PutLe32(one, 8, 1);
    a = Ask(0x0E01017C, 60);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, 48u);
    EXPECT_EQ(a.buffer, one);
    AsAccessPoint();
    a = Ask(0x0E01017C, 48);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    // Only the header and the two zero counts are reported as written, though the rest of the
    // buffer is cleared as well.
    EXPECT_EQ(a.written, 12u);
    EXPECT_EQ(a.needed, 0u);
    EXPECT_EQ(a.buffer, kxtest::Record(48, 48));

    // A set SSID, on either port type.
    pPort->PortCfg.DesiredSSID.uSSIDLength = 4;
    memcpy(pPort->PortCfg.DesiredSSID.ucSSID, "home", 4);
    QBytes named = kxtest::Record(48, 48);
    kxtest::PutLe32(named, 4, 1);
    kxtest::PutLe32(named, 8, 1);
    kxtest::PutLe32(named, 12, 4);
    memcpy(&named[16], "home", 4);
    // Both port types read the same DesiredSSID field, so switching the type is enough and the
    // SSID is not set again.
    for (ULONG type : {2u, 1u}) {
        pPort->PortType = type;
        a = Ask(0x0E01017C, 48);
        EXPECT_EQ(a.written, 48u);
        EXPECT_EQ(a.buffer, named);
    }
}

TEST_F(QueryAttributes, StationIdIsTheEfuseAddressEvenWhenTheCurrentAddressDiffers) {
    // The host's adapter: the current address came from the efuse; a locally set one leaves the station id.
    pPort->CurrentAddress[0] ^= 0x02;
    const auto id = Ask(0x0D010314, 6);
    const auto mac = Ask(0x0D01031E, 6);
    EXPECT_EQ(id.buffer, QBytes(pAd->PermanentAddress, pAd->PermanentAddress + 6));
    EXPECT_EQ(mac.buffer, QBytes(pPort->CurrentAddress, pPort->CurrentAddress + 6));
    // The last three bytes still differ, 11 22 33 against 44 55 66, so equal answers would mean
    // that both queries read one field.
    EXPECT_NE(id.buffer, mac.buffer);
}

TEST_F(QueryAttributes, NotSupportedAttributesCheckTheirOwnSizes) {
    const struct {
        const char* name;
        NDIS_OID oid;
        // This can be less than the size reported in needed. For the antenna lists 8 bytes pass
        // the check, yet a buffer of 7 is told 16.
        size_t checked;  // the shortest buffer that gets NOT_SUPPORTED
        UINT needed;     // what a shorter one is told
    } rows[] = {
        {"supported power levels", 0x0D01032C, 36, 36},
        {"supported transmit antennas", 0x0D01033E, 8, 16},
        {"supported receive antennas", 0x0D01033F, 8, 16},
        {"diversity selection", 0x0D010340, 8, 16},
        {"multi-domain implemented", 0x0D01034A, 0, 0},
        {"multi-domain enabled", 0x0D01034B, 0, 0},
        {"country string", 0x0D01034C, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pPort->PortType = 1;
        auto a = Ask(row.oid, row.checked);
        EXPECT_EQ(a.status, NDIS_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(a.written, kUntouched);
        EXPECT_EQ(a.needed, kUntouched);
        EXPECT_EQ(a.buffer, QBytes(row.checked, kFill));
        // A row with checked 0 accepts an empty buffer and has no short case; 0 - 1 would wrap to
        // a huge size_t.
        if (row.checked != 0) {
            a = Ask(row.oid, row.checked - 1);
            EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
            EXPECT_EQ(a.needed, row.needed);
        }
        AsAccessPoint();
        // 64 bytes exceed every checked size in the table, so the refusal comes from the port type
        // and not from the length.
        EXPECT_EQ(Ask(row.oid, 64).status, NDIS_STATUS_INVALID_OID);
    }
}

TEST_F(QueryAttributes, RateSetsFollowTheCurrentPhyRecord) {
    // PHY 0 (HR/DSSS) after start-up, PHY 2 empty: always the full 132 bytes.
    pPort->CurrentPhyId = 0;
    // Eight bytes more than the answer, to show that the tail is cleared while BytesWritten stays
    // 132.
    auto a = Ask(0x0D01031A, 140);
    QBytes hrdsss(140, 0);
    kxtest::PutLe32(hrdsss, 0, 4);
    hrdsss[4] = 2, hrdsss[5] = 4, hrdsss[6] = 11, hrdsss[7] = 22;
    EXPECT_EQ(a.written, 132u);
    EXPECT_EQ(a.buffer, hrdsss);
    // An empty PHY record is not an error: the count is 0 and the answer keeps its full size.
    pPort->CurrentPhyId = 2;
    a = Ask(0x0D01031A, 132);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, 132u);
    EXPECT_EQ(a.buffer, QBytes(132, 0));

    // The data-rate values: both halves of 255 bytes, a zero after the last rate.
    pPort->CurrentPhyId = 0;
    // This answer has no count, so the zero after the last rate ends each list. Both halves carry
    // the same four rates.
    a = Ask(0x0D010341, 510);
    ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, 510u);
    QBytes half(255, 0);
    half[0] = 2, half[1] = 4, half[2] = 11, half[3] = 22;
    EXPECT_EQ(QBytes(a.buffer.begin(), a.buffer.begin() + 255), half);
    EXPECT_EQ(QBytes(a.buffer.begin() + 255, a.buffer.end()), half);
    a = Ask(0x0D010341, 509);
    EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(a.needed, 510u);
}

TEST_F(QueryAttributes, RegulatoryDomainValuesAreAnEmptyList) {
    auto a = Ask(0x0D01033D, 64);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, 8u);
    // Success reports 8 in BytesNeeded too, the size of the two zero counts.
    EXPECT_EQ(a.needed, 8u);
    EXPECT_EQ(a.buffer, QBytes(64, 0));
    a = Ask(0x0D01033D, 4);
    EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
    // A short buffer is told 16, room for the two counts and one 8-byte entry, though the empty
    // list takes only 8.
    EXPECT_EQ(a.needed, 16u);
}

// The PHY types as the operating system reads them, through the miniport's OID handler.
TEST_F(QueryAttributes, SupportedPhyTypesOfTheWirelessModeAsTheOperatingSystemReadsThem) {
    kxhost::NativeWifiOs os(host_);
    pPort->CommonCfg.PhyMode = 9;  // 11b/g/n: HR/DSSS, ERP, HT
    // The size is two 4-byte counts plus 4 bytes per type: 8 + 3 * 4 = 20.
    auto r = os.Query(0x0D010326, 20);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesWritten, 20u);
    EXPECT_EQ(r.bytesNeeded, 20u);
    EXPECT_EQ(r.buffer, (QBytes{3, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0}));
    r = os.Query(0x0D010326, 12);
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesWritten, 12u);
    EXPECT_EQ(r.bytesNeeded, 20u);
    // A buffer too small for the whole list still gets what fits: the first count says 1 entry is
    // present, the second that 3 exist, and BytesNeeded gives the size for a second try.
    EXPECT_EQ(r.buffer, (QBytes{1, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0}));
    // Room for one and a half entries holds one.
    r = os.Query(0x0D010326, 14);
    // (14 - 8) / 4 rounds down to 1 entry, so 8 + 4 bytes are written and no part of the second
    // type appears.
    EXPECT_EQ(r.bytesWritten, 12u);
    EXPECT_EQ(r.buffer[12], 0u);
    r = os.Query(0x0D010326, 7);
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    // Below the size of the two counts nothing can be listed, and the size asked for is then just
    // those 8 bytes, not the 20 of the full list.
    EXPECT_EQ(r.bytesNeeded, 8u);
    pPort->CommonCfg.PhyMode = 2;  // 11a: OFDM alone
    r = os.Query(0x0D010326, 64);
    EXPECT_EQ(r.bytesWritten, 12u);
    // The first entry follows the two counts at offset 8; 4 is the OFDM type.
    EXPECT_EQ(kxtest::GetLe32(r.buffer, 8), 4u);
    AsAccessPoint();
    EXPECT_EQ(os.Query(0x0D010326, 64).status, NDIS_STATUS_INVALID_OID);
    host_.Run(kxsim::Ms(10));
    os.ReturnHeldNow();
}

}  // namespace test_oid_query_attributes
