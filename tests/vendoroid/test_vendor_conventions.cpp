// The vendor rows of pennoc's OID table reached through ProcessOIDRequest: the port-type gate with its
// exemptions, a null buffer refused before the gate, the query tail and the set's bytes read, a query never
// running a set handler, and a table over every built row refusing short, oversized and inconsistent
// buffers with the row's status while the adapter, the port and the caller's buffer stay byte for byte as
// they were.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/oid/oid_table.h"
#include "driver/vendoroid/vendoroid.h"
#include "tests/support/adapter_fixture.h"

namespace test_vendor_conventions {

// Sends vendor OID requests to ProcessOIDRequest on a test adapter and checks the status, the byte
// counts and what the call left unchanged. Issue builds each request over the shared buf_, and
// Snapshot and FillBuffer give the state before it, so a test sets the port and the buffer first,
// then takes the snapshot, then issues. The refusals are data in kRefusals, while BuiltVendorCodes
// reads the driver's own table. The coverage test ties the two together, so a row added to the
// driver fails here until it is listed.
constexpr NDIS_STATUS kOk = NDIS_STATUS_SUCCESS;
constexpr NDIS_STATUS kLen = NDIS_STATUS_INVALID_LENGTH;
// A wrong size has two answers, and the tests keep them apart. The vendor query 0xFF0C0001 given 3
// bytes answers kShort with 4 needed, but takes 8 bytes. The hardware version 0xFF7C0050 wants
// exactly 4 and answers kLen to both 3 and 5.
constexpr NDIS_STATUS kShort = NDIS_STATUS_BUFFER_TOO_SHORT;
// Answers a request that the port's type or subtype rules out, whatever its length. One row of the
// table also expects it for an event handle that names no event.
constexpr NDIS_STATUS kOid = NDIS_STATUS_INVALID_OID;
// Typically answers a buffer of an accepted length with contents that are refused, such as a
// preamble of 0x5A5A5A5A in 4 bytes. It is also the answer to a set with a null buffer.
constexpr NDIS_STATUS kData = NDIS_STATUS_INVALID_DATA;
// The literal has its top bit set and does not fit a signed 32-bit status, hence the cast. Three
// set rows expect this status for a buffer one byte short, where other sets answer kLen: power
// level at 3, desired BSSID list at 11 and key mapping at 15.
constexpr NDIS_STATUS NDIS_STATUS_BUFFER_OVERFLOW = static_cast<NDIS_STATUS>(0x80000005);

// Googletest builds a new fixture object for each test, so buf_ starts as zeros every time. Inside
// one test the same adapter, port and buffer serve every round of a loop, and whatever a round
// changes is carried into the next unless the loop sets it again.
class VendorRequests : public kxtest::AdapterFixture {
  protected:
    // The counts as the request holds them after the call. Both written and read are copied
    // whatever the direction, so a test looks at the one that matches its request, and a refusal
    // must leave both at 0.
    struct Result {
        NDIS_STATUS status;
        ULONG written;
        ULONG read;
        ULONG needed;
    };
    // Issues Oid as the request type its set bit names (or Type when given) with Length bytes of buf_
    // (nullptr when bNull).
    Result Issue(NDIS_OID Oid, ULONG Length, bool bNull = false, int Type = -1) {
        // The braces zero the whole request, so a count that the driver never touches reads as 0.
        // The checks for 0 bytes written, read or needed depend on this.
        NDIS_OID_REQUEST q{};
        // The direction comes from the code itself. The query and set codes of one item differ in
        // a single bit, as with 0xFF71013E, which queries the suppress-scan value, and 0xFFF1013E,
        // which sets it.
        const bool set = (Oid & ZEV_OID_SET_BIT) != 0;
        // The default of -1 lies outside the request types, so every value from 0 up is taken as
        // given. The test for 0 has to be >= because NdisRequestQueryInformation is itself 0 and
        // would otherwise be replaced by the type derived from the code.
        q.RequestType = Type >= 0 ? static_cast<NDIS_REQUEST_TYPE>(Type)
                                  : (set ? NdisRequestSetInformation : NdisRequestQueryInformation);
        q.PortNumber = 0;
        // Sets are filled in through QUERY_INFORMATION too. That works because NDIS lays out the
        // code, the buffer and the length the same way in QUERY_INFORMATION and SET_INFORMATION,
        // which overlay each other in DATA. A method request has two lengths instead and cannot be
        // built here.
        q.DATA.QUERY_INFORMATION.Oid = Oid;
        q.DATA.QUERY_INFORMATION.InformationBuffer = bNull ? nullptr : buf_.data();
        // Length is only what the request claims, while the pointer leads to all of buf_. A
        // handler that writes past a claimed 3 bytes therefore still lands in owned memory, where
        // a comparison of the whole buffer shows it. Length must stay within buf_.size(), and
        // nothing here checks that. With bNull the length is still passed on.
        q.DATA.QUERY_INFORMATION.InformationBufferLength = Length;
        const NDIS_STATUS status = ProcessOIDRequest(pAd, &q);
        return {status, q.DATA.QUERY_INFORMATION.BytesWritten, q.DATA.SET_INFORMATION.BytesRead,
                q.DATA.QUERY_INFORMATION.BytesNeeded};
    }
    // The adapter and port 0 as bytes, to prove a refused request changed nothing.
    std::vector<UCHAR> Snapshot() const {
        // Copies the two structures flat, the adapter first and then the port. Both sizes are
        // constant, so two snapshots line up byte for byte. Memory that the structures merely
        // point to is not copied, and a change there goes unseen.
        std::vector<UCHAR> s(reinterpret_cast<const UCHAR*>(pAd),
                             reinterpret_cast<const UCHAR*>(pAd) + sizeof(ADAPTER));
        s.insert(s.end(), reinterpret_cast<const UCHAR*>(pPort), reinterpret_cast<const UCHAR*>(pPort) + sizeof(PORT));
        return s;
    }
    // Fills the entire buffer and not just the length a request will claim, so the bytes behind
    // that length have a known value as well.
    void FillBuffer(UCHAR v) { std::memset(buf_.data(), v, buf_.size()); }
    // Must hold the longest request of this file, the event table row with 4105 bytes. A longer
    // row needs a larger buffer first, since Issue would otherwise claim bytes that buf_ does not
    // have.
    std::vector<UCHAR> buf_ = std::vector<UCHAR>(4200, 0);
};

// One refusal: the code, the length given, the port's type and subtype, a fill byte for the buffer, the
// status and the bytes needed it must answer.
struct Refusal {
    // Shown by SCOPED_TRACE when a check fails. The rows are initialised by position, so the order
    // of the members is part of the table: a new member belongs at the end, with a default, or
    // every row shifts.
    const char* what;
    // Also picks the direction, since Issue derives the request type from the code's set bit.
    NDIS_OID oid;
    ULONG length;
    NDIS_STATUS status;
    // A 0 means that the request must come back with no size hint. Some values follow from the
    // fill: the multi-write reads its byte count from the first two bytes, 0x5A5A, and needs 4
    // more, which is 23134 against the 64 given.
    ULONG needed;
    // The default is a station port, so a row names its port only where it needs another. The rows
    // for the own SoftAP keep this type and change the subtype alone, which shows that those
    // handlers look at the subtype themselves.
    ULONG portType = PORT_TYPE_EXT_STA;
    ULONG subtype = PORTSUBTYPE_STA;
    // Makes each 32-bit field 0x5A5A5A5A, a value that several handlers refuse, so a row with the
    // right length can still test the check of the contents. The fills 0x02, 0x50 and 0xFF are cut
    // down to a small first word by the test. With 0x50 the add-key record states a length of 80
    // in a buffer of 40, and 80 is the size needed.
    UCHAR fill = 0x5A;
    // An index into buf_, or -1 for no change. The tear block-ack row uses 12, which clears that
    // byte of its 14 and leaves the others at 0x5A.
    int zeroAt = -1;  // a byte of the buffer set to 0 after the fill
};

// clang-format off
const Refusal kRefusals[] = {
    // 32-bit answers: a 3-byte buffer is too short, 4 needed.
    {"adapter state", 0xFF710163, 3, kShort, 4},
    {"vendor", 0xFF0C0001, 3, kShort, 4},
    {"current channel", 0xFF0C0006, 3, kShort, 4},
    {"current channel on the own SoftAP", 0xFF0C0006, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"RSSI 0", 0xFF0C000F, 3, kShort, 4},
    {"RSSI 1 with one receive path", 0xFF0C0010, 4, NDIS_STATUS_NOT_SUPPORTED, 0},
    {"RSSI 2 with one receive path (ostrel code)", 0x0D710134, 4, NDIS_STATUS_NOT_SUPPORTED, 0},
    {"SNR 0", 0xFF0C0023, 0, kShort, 4},
    {"SNR 1 with one receive path", 0x0D710136, 4, NDIS_STATUS_NOT_SUPPORTED, 0},
    {"SNR 2 always", 0xFF7101C0, 4, NDIS_STATUS_NOT_SUPPORTED, 0},
    {"noise level", 0xFF0C000A, 2, kShort, 4},
    {"USB version", 0xFF710155, 3, kShort, 4},
    {"USB version on the own SoftAP", 0xFF710155, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"EEPROM version", 0x0D710119, 3, kShort, 4},
    {"firmware version", 0xFF0C0005, 3, kShort, 4},
    {"extra information", 0x0D71011D, 3, kShort, 4},
    {"STBC receive count", 0x0D7101BD, 4, kOid, 0},
    {"STBC transmit count", 0x0D7101BE, 4, kOid, 0},
    {"initialisation state, 1 byte", 0xFF710181, 0, kShort, 1},
    {"initialisation state (legacy code)", 0x0D710181, 0, kShort, 1},
    {"statistics 183", 0xFF0C000B, 183, kLen, 184},
    {"event table on a station port", 0xFF0C0043, 4104, kOid, 0},
    {"event table 4103", 0xFF0C0043, 4103, kLen, 4104, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"event table 4105", 0xFF0C0043, 4105, kLen, 4104, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"port usage 3", 0xFF7101DF, 3, kLen, 0},
    {"port usage 5", 0xFF7101DF, 5, kLen, 0},
    {"EEPROM bandwidth off the own SoftAP", 0xFF710165, 4, kOid, 0},
    {"hardware version 3", 0xFF7C0050, 3, kLen, 4},
    {"hardware version 5", 0xFF7C0050, 5, kLen, 4},
    {"hardware capabilities 4", 0xFF710335, 4, kLen, 8},
    {"MIB 459", 0xFF710504, 459, kLen, 460},
    {"link status 19", 0xFF0C0009, 19, kLen, 20},
    {"link status 24 (ostrel code)", 0x0D710102, 24, kLen, 20},
    {"last RX rate without a peer", 0xFF0C000E, 4, NDIS_STATUS_FAILURE, 0},
    {"last TX rate 1", 0x0D71011C, 1, kShort, 2},
    {"register query 11", 0xFF0C0008, 11, kLen, 12},
    {"register query 13 (ostrel code)", 0x0D710105, 13, kLen, 12},
    {"register set 11", 0xFF8C0008, 11, kLen, 12},
    {"register set 13", 0x0DF10105, 13, kLen, 12},
    {"PHY mode query", 0x0D71010C, 3, kShort, 4},
    {"PHY mode set 3", 0xFF8C0002, 3, kLen, 4},
    {"TX power query", 0xFF0C0007, 3, kShort, 4},
    {"TX power set 3", 0x0DF10118, 3, kLen, 4},
    {"stream number query", 0xFF7101BF, 3, kShort, 4},
    {"stream number set on the own SoftAP", 0x0DF101BF, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"fixed rate 6", 0xFFF10336, 6, kLen, 7},
    {"operation mode query", 0xFF0C001A, 3, kShort, 4},
    {"operation mode set 3", 0xFF8C001A, 3, kLen, 4},
    {"operation mode set 5", 0x0DF10126, 5, kLen, 4},
    {"country region query", 0x0D710107, 3, kShort, 4},
    {"country region set 3", 0xFF8C0003, 3, kLen, 4},
    {"manual channel list 5", 0xFF7101BC, 5, kLen, 0},
    {"manual channel list 7", 0xFF7101BC, 7, kLen, 0},
    {"AP configuration query on a station port", 0xFF0C0040, 32, kOid, 0},
    {"AP configuration query 31", 0x0D71010F, 31, kLen, 32, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"AP configuration set on a station port", 0xFF8C0040, 32, kOid, 0},
    {"AP configuration set 33", 0x0DF1010F, 33, kLen, 32, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"access list on a station port", 0xFF8C0046, 8, kOid, 0},
    {"station list 100 on a station port", 0xFF0C0029, 100, kLen, 388},
    {"station list 3 on the own SoftAP", 0x0D71010B, 3, kLen, 388, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"LED 7", 0xFFF10294, 7, kLen, 8},
    {"LED 9 on an AP port (no gate)", 0x0DF10294, 9, kLen, 8, PORT_TYPE_EXT_AP},
    {"suppress-scan query", 0xFF71013E, 3, kShort, 4},
    {"suppress-scan set 3", 0xFFF1013E, 3, kLen, 0},
    {"U-APSD setting query", 0xFF71012A, 3, kShort, 4},
    {"U-APSD setting on the own SoftAP", 0xFF71012A, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"U-APSD setting set 5", 0xFFF1012A, 5, kLen, 0},
    {"U-APSD setting set on the own SoftAP", 0xFFF1012A, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"U-APSD power save query on the own SoftAP", 0xFF71012B, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"WMM query", 0xFF71012D, 3, kShort, 4},
    {"WMM set 4", 0xFFF1012D, 4, kLen, 0},
    {"WMM set 0", 0xFFF1012D, 0, kLen, 0},
    {"Wi-Fi Direct configuration, a byte short", 0xFFF101D4, 1231, kLen, 0},
    {"DLS query on the own SoftAP", 0xFF710131, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"block-ack capability 7", 0xFF0C0026, 7, kShort, 8},
    {"block-ack table 3075", 0x0D710138, 3075, kShort, 3076},
    {"beamforming enable 3", 0x0DF1020A, 3, kLen, 0},
    {"beamforming enable 2", 0x0DF1020A, 4, kData, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_STA, 0x02},
    {"beamforming feedback 5", 0x0DF1020B, 5, kLen, 0},
    {"beamforming feedback 0xFF", 0x0DF1020B, 4, kData, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_STA, 0xFF},
    {"beamforming time-out", 0x0DF10206, 4, NDIS_STATUS_NOT_SUPPORTED, 0},
    {"configuration 31 on a station port", 0xFF8C003B, 31, kLen, 0},
    {"configuration 33 on the own SoftAP", 0x0D810211, 33, kLen, 32, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"configuration with beacon period 0x5A5A5A5A on the own SoftAP", 0xFF8C003B, 32, kData, 0, PORT_TYPE_EXT_STA,
     PORTSUBTYPE_DRIVER_AP},
    {"multi-write 5", 0x0D730107, 5, kLen, 6},
    {"multi-write of 0x5A5A bytes in 64", 0x0D730107, 64, kLen, 0x5A5A + 4},
    {"multi-read of 0x5A5A bytes in 64", 0x0D730108, 64, kLen, 0x5A5A + 4},
    {"baseband write 1", 0x0D730119, 1, kLen, 2},
    {"baseband read 1", 0x0D730118, 1, kLen, 2},
    {"device descriptor 17", 0x0D730110, 17, kLen, 18},
    {"device descriptor in pennoc", 0x0D730110, 18, NDIS_STATUS_NOT_SUPPORTED, 0},
    {"RF write 3", 0x0D73011A, 3, kLen, 4},
    {"WTBL 227", 0xFF710501, 227, kLen, 228},
    {"test null frame 0", 0xFFF10502, 0, kLen, 0},
    {"RF test on the own SoftAP", 0xFFF10506, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"USB port cycle 3", 0xFF8C0060, 3, kLen, 4},
    {"block-ack capability set 7", 0xFF8C0026, 7, kLen, 8},
    {"block-ack capability set 9", 0x0DF10137, 9, kLen, 8},
    {"add block-ack 13", 0xFF8C0025, 13, kLen, 0},
    {"add block-ack with TID 0x5A", 0x0DF10138, 14, kData, 0},
    {"add block-ack on the own SoftAP", 0xFF8C0025, 14, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"tear block-ack 15", 0xFF8C0027, 15, kLen, 0},
    {"tear block-ack with TID 0x5A and no all-TIDs flag", 0x0DF1013A, 14, kData, 0, PORT_TYPE_EXT_STA,
     PORTSUBTYPE_STA, 0x5A, 12},
    {"HT PHY mode query without a peer AP", 0xFF0C0028, 12, kShort, 0},
    {"HT PHY mode set 11", 0x0DF1013B, 11, kLen, 12},
    {"U-APSD power save set 5", 0xFFF1012B, 5, kLen, 0},
    {"U-APSD power save set on the own SoftAP", 0xFFF1012B, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"DLS set 3", 0xFFF10131, 3, kLen, 0},
    {"DLS set on the own SoftAP", 0xFFF10131, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"DLS parameters query 47", 0xFF710132, 47, kLen, 0},
    {"DLS parameters query 49", 0xFF710132, 49, kLen, 0},
    {"DLS parameters set 13", 0xFFF10132, 13, kLen, 0},
    {"DLS parameters on the own SoftAP", 0xFFF10132, 12, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"power level 3", 0xFF81017B, 3, NDIS_STATUS_BUFFER_OVERFLOW, 4},
    {"power level 0x5A5A5A5A", 0xFF81017B, 4, kData, 0},
    {"power level on the own SoftAP", 0xFF81017B, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"power command 3", 0xFFF10505, 3, kLen, 0},
    {"WPS reconfiguration 5", 0xFFF101E6, 5, kLen, 0},
    {"WPS reconfiguration on the own SoftAP", 0xFFF101E6, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    // Security and connection.
    {"authentication mode query off the own SoftAP", 0xFF0C0035, 4, kOid, 0},
    {"authentication mode query 3", 0xFF0C0035, 3, kShort, 4, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"authentication mode set off the own SoftAP", 0xFF8C0035, 4, kOid, 0},
    {"authentication mode set 2", 0xFF8C0035, 2, kLen, 4, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"authentication mode set 5", 0xFF8C0035, 5, kLen, 4, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"authentication mode 0x5A5A5A5A", 0xFF8C0035, 4, kData, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"encryption query off the own SoftAP", 0xFF0C0036, 4, kOid, 0},
    {"encryption query 3", 0xFF0C0036, 3, kShort, 4, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"encryption set off the own SoftAP", 0xFF8C0036, 4, kOid, 0},
    {"encryption set 3", 0xFF8C0036, 3, kLen, 4, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"encryption 0x9A9A9A9A", 0xFF8C0036, 4, kData, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP, 0x9A},
    {"rekey query off the own SoftAP", 0xFF0C0041, 8, kOid, 0},
    {"rekey query 7", 0xFF0C0041, 7, kLen, 8, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"rekey set off the own SoftAP", 0xFF8C0041, 8, kOid, 0},
    {"add key 3", 0xFF8C0038, 3, kLen, 32},
    {"add key whose Length no record has", 0xFF8C0038, 40, kData, 0},
    {"add key on the own SoftAP, Length no record has", 0xFF8C0038, 64, kData, 0, PORT_TYPE_EXT_STA,
     PORTSUBTYPE_DRIVER_AP},
    {"add key whose Length (0x50) is not the buffer's", 0xFF8C0038, 40, kLen, 0x50, PORT_TYPE_EXT_STA,
     PORTSUBTYPE_STA, 0x50},
    {"remove key off the own SoftAP", 0xFF8C0039, 12, kOid, 0},
    {"remove key off the own SoftAP (legacy code)", 0x0D81011E, 12, kOid, 0},
    {"remove key 3", 0xFF8C0039, 3, kLen, 8, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"remove key whose Length no record has", 0x0D81011E, 12, kData, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"default key without a peer", 0xFF81018B, 64, kData, 0},
    {"preamble query 3", 0xFF710101, 3, kShort, 4},
    {"preamble set 3", 0xFFF10101, 3, kLen, 0},
    {"preamble set 5", 0xFFF10101, 5, kLen, 0},
    {"preamble 0x5A5A5A5A", 0xFFF10101, 4, kData, 0},
    {"CCX information on the own SoftAP", 0xFFF1011E, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"fragmentation threshold 3", 0xFF810322, 3, kLen, 4},
    {"fragmentation threshold 0x5A5A5A5A", 0xFF810322, 4, kData, 0},
    {"RTS threshold 3", 0xFF81031F, 3, kLen, 4},
    {"RTS threshold 0x5A5A5A5A", 0xFF81031F, 4, kData, 0},
    {"desired BSSID list 11", 0xFF81017E, 11, NDIS_STATUS_BUFFER_OVERFLOW, 12},
    {"desired BSSID list of 0x5A5A5A5A entries", 0xFF81017E, 64, kLen, 0},
    {"desired BSSID list on the own SoftAP", 0xFF81017E, 12, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"flush on the own SoftAP", 0xFF81017A, 0, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"station configuration query 31", 0xFF710111, 31, kLen, 0},
    {"station configuration query on the own SoftAP", 0xFF710111, 32, kOid, 0, PORT_TYPE_EXT_STA,
     PORTSUBTYPE_DRIVER_AP},
    {"station configuration set 33", 0xFFF10111, 33, kLen, 0},
    {"station configuration set on the own SoftAP", 0xFFF10111, 32, kOid, 0, PORT_TYPE_EXT_STA,
     PORTSUBTYPE_DRIVER_AP},
    {"protection control query 11", 0xFF71013F, 11, kShort, 12},
    {"protection control set 11", 0xFFF1013F, 11, kLen, 0},
    {"protection control set 13", 0xFFF1013F, 13, kLen, 0},
    {"protection control set on the own SoftAP", 0xFFF1013F, 12, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"key mapping 15", 0xFF81018C, 15, NDIS_STATUS_BUFFER_OVERFLOW, 0},
    {"key mapping with an object header of type 0x5A", 0xFF81018C, 64, kData, 0},
    // Test bed.
    {"test-bed Wi-Fi Direct status 51", 0xFF710221, 51, kLen, 52},
    {"test-bed Wi-Fi Direct status 53", 0xFF710221, 53, kLen, 52},
    {"test-bed WPS PIN 7", 0xFF710222, 7, kLen, 8},
    {"test-bed WPS PIN 9", 0xFF710222, 9, kLen, 8},
    {"test-bed key 63", 0xFF710223, 63, kLen, 64},
    {"test-bed key 65", 0xFF710223, 65, kLen, 64},
    {"block-ack refusal on the own SoftAP", 0xFFF10720, 1, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"short GI on the own SoftAP", 0xFFF10723, 2, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"receive STBC on the own SoftAP", 0xFFF10726, 1, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"transmit streams on the own SoftAP", 0xFFF10729, 1, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"receive streams on the own SoftAP", 0xFFF10730, 1, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"A-MSDU on the own SoftAP", 0xFFF10722, 1, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"width on the own SoftAP", 0xFFF10727, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"RF feature on the own SoftAP", 0xFFF10734, 2, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"reset to defaults on the own SoftAP", 0xFFF10733, 0, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"operating mode in association on the own SoftAP", 0xFFF10735, 0, kOid, 0, PORT_TYPE_EXT_STA,
     PORTSUBTYPE_DRIVER_AP},
    {"operating mode notification on the own SoftAP", 0xFFF10736, 7, kOid, 0, PORT_TYPE_EXT_STA,
     PORTSUBTYPE_DRIVER_AP},
    {"bandwidth signalling on the own SoftAP", 0xFFF10737, 1, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"dynamic 80 MHz signalling on the own SoftAP", 0xFFF10732, 1, kOid, 0, PORT_TYPE_EXT_STA,
     PORTSUBTYPE_DRIVER_AP},
    // Wi-Fi Protected Setup: every request refuses the own SoftAP; records of the wrong size.
    {"WPS mode 55", 0xFF8C002A, 55, kLen, 0},
    {"WPS mode 57", 0xFF8C002A, 57, kLen, 0},
    {"WPS mode on the own SoftAP", 0xFF8C002A, 56, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"external registrar message on the own SoftAP", 0xFFF101C3, 1040, kOid, 0, PORT_TYPE_EXT_STA,
     PORTSUBTYPE_DRIVER_AP},
    {"external registrar answer on the own SoftAP", 0xFF7101C4, 1024, kOid, 0, PORT_TYPE_EXT_STA,
     PORTSUBTYPE_DRIVER_AP},
    {"WPS PIN 7", 0xFF8C004D, 7, kLen, 0},
    {"WPS PIN 9", 0xFF8C004D, 9, kLen, 0},
    {"WPS status 3", 0xFF0C002D, 3, kShort, 4},
    {"WPS status on the own SoftAP", 0xFF0C002D, 4, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"WPS profile query 995", 0xFF0C002E, 995, kLen, 0},
    {"WPS profile query 997", 0xFF0C002E, 997, kLen, 0},
    {"WPS profile set 995", 0xFF8C0049, 995, kLen, 0},
    {"WPS profile set 997", 0xFF8C0049, 997, kLen, 0},
    {"WPS active profile 3", 0xFF8C004A, 3, kLen, 0},
    {"WPS active profile 5", 0xFF8C004A, 5, kLen, 0},
    {"WPS profile taken on the own SoftAP", 0x0DF101C2, 0, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"WPS SSID 0", 0xFF7101E8, 0, kLen, 0},
    {"WPS SSID 37", 0xFF7101E8, 37, kLen, 0},
    {"WPS access point channel 3", 0xFF710152, 3, kLen, 0},
    {"WPS access point channel 5", 0xFF710152, 5, kLen, 0},
    {"WPS element in association requests 3", 0xFF8C002B, 3, kLen, 0},
    {"WPS element in probe requests 5", 0xFF8C002C, 5, kLen, 0},
    {"customised WPS element longer than any request holds", 0xFFF101EA, 1025, kLen, 0},
    {"customised WPS element on the own SoftAP", 0xFFF101EA, 16, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"customised WPS element query 3", 0xFF7101EA, 3, kShort, 4},
    {"WPS device information 217", 0xFF8C004B, 217, kLen, 0},
    {"WPS device information 219", 0xFF8C004B, 219, kLen, 0},
    {"hardware button query 3", 0xFF0C002F, 3, kShort, 4},
    {"hardware button to the utility on the own SoftAP", 0xFFF101A4, 0, kOid, 0, PORT_TYPE_EXT_STA,
     PORTSUBTYPE_DRIVER_AP},
    {"WPS LED mode 10, 3 bytes", 0xFFF101A1, 3, kData, 0},
    {"WPS LED mode 10, value 0x5A5A5A5A", 0xFFF101A1, 4, kData, 0},
    {"WPS ending 3", 0xFFF101A0, 3, kLen, 4},
    {"WPS ending 5", 0xFFF101A0, 5, kLen, 4},
    {"WPS band preference 3", 0xFFF10151, 3, kLen, 4},
    {"WPS band preference 0x5A5A5A5A", 0xFFF10151, 4, kData, 0},
    {"WPS band preference query 5", 0xFF710151, 5, kLen, 4},
    {"WPS version query 3", 0xFF7101E2, 3, kShort, 4},
    {"WPS version 3", 0xFFF101E2, 3, kLen, 0},
    {"WPS test bed query 3", 0xFF7101E7, 3, kShort, 4},
    {"WPS test bed 5", 0xFFF101E7, 5, kLen, 0},
    {"selected enrollee 3", 0xFFF101E5, 3, kLen, 0},
    {"push-button enrollee 15", 0xFF7101E3, 15, kShort, 16},
    // Wi-Fi Direct and customer features.
    {"Wi-Fi Direct persistent table 1059", 0xFFF101D8, 1059, kLen, 0},
    {"Wi-Fi Direct persistent table 1061", 0xFFF101D8, 1061, kLen, 0},
    {"Wi-Fi Direct status 1807", 0xFF7101D1, 1807, kLen, 1808},
    {"Wi-Fi Direct status 1809", 0xFF7101D1, 1809, kLen, 1808},
    {"Wi-Fi Direct link state 3", 0xFF7101D7, 3, kShort, 4},
    {"Wi-Fi Direct MAC information 15", 0xFF710351, 15, kLen, 16},
    {"Wi-Fi Direct event handle 3", 0xFFF101D3, 3, kLen, 4},
    {"Wi-Fi Direct event handle that names no event", 0xFFF101D3, 4, kOid, 0},
    {"Wi-Fi Direct event taken 3", 0xFFF101D6, 3, kLen, 0},
    {"Wi-Fi Direct disconnection 5", 0xFF8C004E, 5, kLen, 0},
    {"Wi-Fi Direct disconnection 7", 0xFF8C004E, 7, kLen, 0},
    {"group passphrase 67", 0xFFF101D9, 67, kLen, 0},
    {"group passphrase 69", 0xFFF101D9, 69, kLen, 0},
    {"persistent groups query 3", 0xFF7101DA, 3, kLen, 4},
    {"persistent groups query 5", 0xFF7101DA, 5, kLen, 4},
    {"persistent groups 3", 0xFFF101DA, 3, kLen, 0},
    {"Greywing SSID query 35", 0xFF7101E1, 35, kLen, 36},
    {"Greywing SSID query on the own SoftAP", 0xFF7101E1, 36, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"Greywing SSID 35", 0xFFF101E1, 35, kLen, 0},
    {"Greywing SSID longer than 32", 0xFFF101E1, 36, kLen, 0},
    {"Greywing SSID on the own SoftAP", 0xFFF101E1, 36, kOid, 0, PORT_TYPE_EXT_STA, PORTSUBTYPE_DRIVER_AP},
    {"Bluetooth radio status 3", 0xFFF10220, 3, kLen, 4},
    {"Bluetooth radio status 5", 0xFFF10220, 5, kLen, 4},
};
// clang-format on

TEST_F(VendorRequests, EveryRefusalAnswersItsStatusAndChangesNothing) {
    // All rows run on one adapter, so a refusal that did change something could also disturb the
    // rows after it. The first failing trace is the one to look at.
    for (const Refusal& c : kRefusals) {
        SCOPED_TRACE(c.what);
        // Type and subtype are written for every row, also when they are the defaults, because the
        // row before may have left the port as a SoftAP. Both writes come before the snapshot, or
        // they would count as changes made by the request.
        pPort->PortType = c.portType;
        pPort->PortSubtype = c.subtype;
        FillBuffer(c.fill);
        // A 32-bit value of 2, 0x50 or 0xFF in the first word.
        if (c.fill == 0x02 || c.fill == 0x50 || c.fill == 0xFF) std::memset(buf_.data() + 1, 0, 3);
        // Has to follow the fill, which would overwrite the cleared byte.
        if (c.zeroAt >= 0) buf_[c.zeroAt] = 0;
        // Copied after the last change to the buffer and before the request, so any difference
        // found later comes from the request.
        const std::vector<UCHAR> bufferBefore = buf_;
        const std::vector<UCHAR> before = Snapshot();
        const Result r = Issue(c.oid, c.length);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.needed, c.needed);
        EXPECT_EQ(r.written, 0u);
        EXPECT_EQ(r.read, 0u);
        // Compares all 4200 bytes, so a write behind the claimed length fails as well. Comparing
        // inside EXPECT_TRUE keeps the buffer's contents out of the failure message.
        EXPECT_TRUE(buf_ == bufferBefore) << "the caller's buffer changed";
        EXPECT_TRUE(Snapshot() == before) << "the adapter or the port changed";
    }
}

// Every vendor row with a handler, by its code (the rows served by the legacy handlers and the
// configuration query have their own tests).
std::vector<NDIS_OID> BuiltVendorCodes() {
    std::vector<NDIS_OID> codes;
    for (const OID_LIST_ENTRY& row : ZEV_SUPPORT_PRIVATE_OID_LIST) {
        // The mask drops every code from 0x0D810000 to 0x0D81FFFF, for example 0x0D81011E, while
        // the configuration query is dropped by its exact code. A refusal for such a code may
        // still stand in kRefusals, where it runs like the others but is not asked for by the
        // coverage test.
        if ((row.OID & 0xFFFF0000) == 0x0D810000 || row.OID == 0xFF0C003B) continue;
        // A row counts as built only if it has the handler for its own direction. A set code with
        // nothing but a query handler is left out.
        const OID_HANDLER h = (row.OID & ZEV_OID_SET_BIT) != 0 ? row.SetHandler : row.QueryHandler;
        if (h != nullptr) codes.push_back(row.OID);
    }
    return codes;
}

// Fails as soon as the driver's table has a row with a handler that neither acceptAll nor
// kRefusals accounts for. It checks only that a row is listed and sends no request, so a code
// wrongly put in acceptAll would pass unnoticed.
TEST_F(VendorRequests, TheRefusalTableCoversEveryBuiltRow) {
    // Rows that accept every buffer have no refusal of their own: the null-buffer test below covers them
    // (the disconnection reads no buffer; its refusal is the disconnection's own).
    const std::vector<NDIS_OID> acceptAll = {0xFF8C000C, 0x0DF10103, 0xFFF101EB, 0xFFF101EC, 0xFFF101ED, 0xFFF10503,
                                             0x0DF10108, 0xFF71012B, 0xFF710131, 0xFF0C0025, 0x0D730101, 0x0D730102,
                                             0x0D73010C, 0x0D73010D, 0xFF81018E,
                                             // the Wi-Fi Direct IP address while no discovery runs
                                             0xFFF101D5};
    for (NDIS_OID oid : BuiltVendorCodes()) {
        // The first of three ways to be covered: a place in acceptAll, a refusal with the same
        // code, or a refusal with another code that runs the same handlers. The later steps only
        // ever turn found to true.
        bool found = std::find(acceptAll.begin(), acceptAll.end(), oid) != acceptAll.end();
        for (const Refusal& c : kRefusals) found = found || c.oid == oid;
        // A row may be covered by its other code (N6 and ostrel codes share a handler).
        const OID_LIST_ENTRY* row = nullptr;
        // The code was taken from this same list, so a match exists and row is not null when it is
        // dereferenced below.
        for (const OID_LIST_ENTRY& r : ZEV_SUPPORT_PRIVATE_OID_LIST) {
            if (r.OID == oid) row = &r;
        }
        for (const Refusal& c : kRefusals) {
            for (const OID_LIST_ENTRY& r : ZEV_SUPPORT_PRIVATE_OID_LIST) {
                // Looks for the driver's row behind the refusal and passes over the code under
                // test, whose own refusals were already counted above.
                if (r.OID != c.oid || r.OID == oid) continue;
                // The direction must agree as well, since a refused query says nothing about the
                // set.
                const bool sameSet = (r.OID & ZEV_OID_SET_BIT) == (oid & ZEV_OID_SET_BIT);
                // Both handlers must be equal. Two empty rows cannot match by accident, because
                // BuiltVendorCodes returns a code only if the handler of its direction is not
                // null.
                if (sameSet && r.QueryHandler == row->QueryHandler && r.SetHandler == row->SetHandler) found = true;
            }
        }
        // Prints the code in hexadecimal, as the tables write it. The traces of the tests below
        // stream it in decimal, where 0xFFF1013E appears as 4293984574.
        EXPECT_TRUE(found) << std::hex << oid;
    }
}

// The order of the two checks shows in the status. On the AP port a gated set with a buffer
// answers kOid, so kData on both port types means that the null buffer was noticed first.
TEST_F(VendorRequests, ASetWithANullBufferIsRefusedBeforeThePortTypeGate) {
    for (NDIS_OID oid : BuiltVendorCodes()) {
        // Queries are left out, so this test says nothing about a query with a null buffer.
        if ((oid & ZEV_OID_SET_BIT) == 0) continue;
        SCOPED_TRACE(oid);
        for (ULONG type : {PORT_TYPE_EXT_STA, PORT_TYPE_EXT_AP}) {
            pPort->PortType = type;
            const std::vector<UCHAR> before = Snapshot();
            // The length stays 4 although the buffer is null, so it is the pointer and not a
            // length of 0 that is refused.
            const Result r = Issue(oid, 4, true);
            EXPECT_EQ(r.status, kData);
            EXPECT_EQ(r.read, 0u);
            EXPECT_TRUE(Snapshot() == before);
        }
    }
}

// Each built row is expected to be stopped by the gate unless kPass lists it, so a new handler
// without the gate fails here. The exemption of suppress-scan holds for its query 0xFF71013E
// alone: the set 0xFFF1013E is not in kPass and must be refused.
TEST_F(VendorRequests, APortOfTypeTwoReachesOnlyTheExemptAndUngatedHandlers) {
    // Exempt from the gate: the two register codes of pennoc and the suppress-scan query; without a gate:
    // the firmware version, the radio and the LED status (the LED then refuses its length); the ten test
    // queries answer success without acting.
    const struct {
        NDIS_OID oid;
        NDIS_STATUS status;
    } kPass[] = {{0xFF71013E, kOk},
                 {0xFF0C0005, kOk},
                 {0x0D710129, kOk},
                 {0xFFF10503, kOk},
                 {0x0DF10108, kOk},
                 {0xFFF10294, kLen},
                 {0x0DF10294, kLen},
                 {0x0D730101, kOk},
                 {0x0D730102, kOk},
                 {0x0D730107, kOk},
                 {0x0D730108, kOk},
                 {0x0D73010C, kOk},
                 {0x0D73010D, kOk},
                 {0x0D730119, kOk},
                 {0x0D730118, kOk},
                 {0x0D73011A, kOk},
                 {0x0D730110, kOk},
                 // The default key refuses a port without a peer before the gate.
                 {0xFF81018B, kData}};
    for (NDIS_OID oid : BuiltVendorCodes()) {
        if (oid == 0xFF0C0008 || oid == 0xFF8C0008) continue;  // the chip's registers: tests/chip
        SCOPED_TRACE(oid);
        pPort->PortType = PORT_TYPE_EXT_AP;
        // The gate's answer is the default, and an entry of kPass replaces it.
        NDIS_STATUS expected = kOid;
        for (const auto& p : kPass) {
            if (p.oid == oid) expected = p.status;
        }
        FillBuffer(0);
        const std::vector<UCHAR> before = Snapshot();
        // One length serves every row. For the LED, which needs exactly 8 bytes, 64 is wrong, and
        // its kLen shows that the request got as far as the handler's length check.
        const Result r = Issue(oid, 64);
        EXPECT_EQ(r.status, expected);
        // Only a row stopped by the gate must leave everything as it was. A set that passes may
        // change the adapter, and the next round takes a new snapshot with that change in it.
        if (expected == kOid) {
            EXPECT_TRUE(Snapshot() == before);
        }
        // These codes answer kOk on this port, so the status cannot show that nothing was done and
        // the count has to. The shift binds tighter than the comparison, so the upper half of the
        // code is what is compared.
        if (oid >> 16 == 0x0D73) {
            EXPECT_EQ(r.written, 0u);  // a refused test query writes nothing
        }
    }
}

// The lengths are ones that the handlers accept, such as 184 for the statistics, which the table
// refuses at 183. The buffer is zeroed, so the 0x5A values refused elsewhere do not get in the
// way. A wrong length or value could be answered before the level is looked at. The port stays as
// the fixture set it up.
TEST_F(VendorRequests, RequestsThatTalkToTheDeviceAreRefusedAbovePassiveLevel) {
    // Each would read registers, send firmware commands or frames, or wait for the device.
    const struct {
        NDIS_OID oid;
        ULONG length;
    } kCases[] = {{0xFF0C000B, 184}, {0xFF710504, 460}, {0xFFF10294, 8},  {0xFFF10505, 4},  {0xFFF1012B, 4},
                  {0xFFF10131, 4},   {0xFF81017B, 4},   {0xFF8C0002, 4},  {0xFF8C001A, 4},  {0xFF8C0003, 4},
                  {0xFF8C0028, 12},  {0xFFF101EC, 4},   {0xFF8C003B, 32}, {0xFF8C0026, 8},  {0xFF8C0025, 14},
                  {0xFF8C0027, 14},  {0xFF8C0060, 4},   {0xFFF10132, 12}, {0xFFF10111, 32}, {0xFFF1013F, 12},
                  {0xFF81018C, 16}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.oid);
        FillBuffer(0);
        const std::vector<UCHAR> before = Snapshot();
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const Result r = Issue(c.oid, c.length);
        // Lowered right after the call and before any check, so the comparisons, the next snapshot
        // and the next KeRaiseIrql all start from the old level.
        KeLowerIrql(old);
        EXPECT_EQ(r.status, NDIS_STATUS_RESOURCES);
        EXPECT_EQ(r.written, 0u);
        EXPECT_EQ(r.read, 0u);
        EXPECT_TRUE(Snapshot() == before);
    }
    // The test queries refuse their transfers the same way (the USB layer's status).
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The code has no set bit, so this goes out as a query, with a claimed length of 0. Only the
    // status is checked for it.
    const Result r = Issue(0x0D73010C, 0);
    KeLowerIrql(old);
    EXPECT_EQ(r.status, NDIS_STATUS_RESOURCES);
}

TEST_F(VendorRequests, TheQueryTailAndTheSetCountFollowTheTemplate) {
    // A 4-byte answer into 3 bytes: too short, 4 needed, nothing written; into 8 bytes: 4 written, the
    // rest of the buffer left alone.
    FillBuffer(0xEE);
    Result r = Issue(0xFF0C0001, 3);
    EXPECT_EQ(r.status, kShort);
    EXPECT_EQ(r.needed, 4u);
    EXPECT_EQ(r.written, 0u);
    EXPECT_EQ(buf_[0], 0xEE);
    // The buffer is not filled again, because the refused call before must have left every byte at
    // 0xEE. The last four bytes compared below prove that the answer stops after 4 of the 8 bytes
    // offered.
    r = Issue(0xFF0C0001, 8);
    EXPECT_EQ(r.status, kOk);
    EXPECT_EQ(r.written, 4u);
    // The parentheses around the second vector are needed: the preprocessor would otherwise split
    // the macro's arguments at the commas inside the braces.
    EXPECT_EQ(std::vector<UCHAR>(buf_.begin(), buf_.begin() + 8),
              (std::vector<UCHAR>{0x02, 0x5A, 0x71, 0x00, 0xEE, 0xEE, 0xEE, 0xEE}));
    // A set reports the whole buffer read, also where it used fewer bytes.
    FillBuffer(0);
    buf_[0] = 7;
    // The handler takes more than it needs: the table refuses 3 bytes, the last test passes with
    // 4, and here 12 are accepted. The count must be 12, the length of the request, and not the 4
    // bytes that hold the value.
    r = Issue(0xFFF1013E, 12);
    EXPECT_EQ(r.status, kOk);
    EXPECT_EQ(r.read, 12u);
    EXPECT_EQ(pAd->SuppressScan, 7u);
}

TEST_F(VendorRequests, AQueryRequestNeverRunsASetHandler) {
    // The stored 3 and the 9 in the buffer differ on purpose. If the set handler ran, the value
    // would become 9 and the check after the loop would fail.
    pAd->SuppressScan = 3;
    FillBuffer(0);
    buf_[0] = 9;
    for (int type : {NdisRequestQueryInformation, NdisRequestQueryStatistics}) {
        // The code has the set bit, so Issue would choose a set on its own. The explicit type
        // creates the mismatch, which must answer NDIS_STATUS_NOT_RECOGNIZED and not the kOid of
        // the gate.
        const Result r = Issue(0xFFF1013E, 4, false, type);
        EXPECT_EQ(r.status, NDIS_STATUS_NOT_RECOGNIZED);
        EXPECT_EQ(r.written, 0u);
    }
    EXPECT_EQ(pAd->SuppressScan, 3u);
    // A method request with the set code reaches the set handler with its input length.
    NDIS_OID_REQUEST q{};
    // Built by hand because METHOD_INFORMATION has separate input and output lengths where Issue
    // fills in a single one.
    q.RequestType = NdisRequestMethod;
    q.DATA.METHOD_INFORMATION.Oid = 0xFFF1013E;
    q.DATA.METHOD_INFORMATION.InformationBuffer = buf_.data();
    q.DATA.METHOD_INFORMATION.InputBufferLength = 4;
    // Different from the input length on purpose. A driver that handed on the output length would
    // offer the handler 0 bytes, and the 4 bytes read expected below would not come out.
    q.DATA.METHOD_INFORMATION.OutputBufferLength = 0;
    EXPECT_EQ(ProcessOIDRequest(pAd, &q), kOk);
    EXPECT_EQ(q.DATA.METHOD_INFORMATION.BytesRead, 4u);
    // The 9 is still in buf_ from the start of the test, as the refused queries wrote nothing. The
    // change from 3 to 9 proves that the same code and buffer do work once the request type allows
    // a set.
    EXPECT_EQ(pAd->SuppressScan, 9u);
}

}  // namespace test_vendor_conventions
