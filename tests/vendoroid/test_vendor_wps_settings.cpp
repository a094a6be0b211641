// The WPS and Wi-Fi Direct settings requests through pennoc's OID dispatch: a table of requests run in
// order on one station port, each with what it must leave where the WPS and Wi-Fi Direct code reads it
// (PIN forms, the version and test-bed rules, the customised element installed and removed, the band
// preference, the hardware button read once, the push-button overlap read ending the registration, the
// persistent switch by bit 0 only, the event acknowledgement, the group passphrase's length rule, the
// Greywing SSID lock, the push-button enrollee's reference), and a refused external-registrar start that
// leaves the adapter and port byte for byte as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/oid/oid_table.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/vendoroid/vendoroid.h"
#include "driver/wps/wps.h"
#include "platform/trace/trace_host.h"
#include "tests/support/adapter_fixture.h"
#include "tests/vendoroid/vendor_oid_issue.h"

namespace test_vendor_wps_settings {

using Bytes = std::vector<UCHAR>;

// Low byte first, whatever the host's own byte order: Word(0xAB20) gives 20 AB 00 00. The steps
// that test a low byte or a single bit depend on this order.
Bytes Word(ULONG v) { return {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; }
// Copies the characters without the terminating zero, so "87654321" becomes exactly eight bytes.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }
// Inverse of Word. It reads four bytes without checking the size, so the buffer must hold at least
// that many. The top byte is widened before its shift because a value of 0x80 or more shifted by
// 24 would not fit a signed int.
ULONG ReadWord(const Bytes& b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (ULONG(b[3]) << 24); }

// Sends one request at a time to the fixture's adapter and hands back the answer with the buffer
// as the request left it. The members are public because a TEST_F body is a class derived from
// this one, and the checks reach the fixture through a reference to the base, which protected
// access would not allow.
class VendorWpsSettings : public kxtest::AdapterFixture {
  public:  // the steps' checks read through these
    // The buffer keeps the full size that was passed in and is not cut down to count. A query step
    // can therefore fill it with 0xEE first and tell bytes that were written from bytes that were
    // left alone.
    struct Result {
        NDIS_STATUS status;
        ULONG count;
        ULONG needed;
        Bytes buffer;
    };
    Result Issue(NDIS_OID Oid, Bytes data) {
        // The request works on the member, not on the caller's bytes, so the constant step table
        // is left intact. The next call overwrites it.
        buf_ = data;
        const kxtest::VendorOidAnswer a = kxtest::IssueVendorOid(pAd, Oid, buf_);
        // The result takes its own copy of the buffer, so a later request cannot change an answer
        // already returned.
        return {a.status, a.count, a.needed, buf_};
    }
    // A reference to the live port state: the checks use it to read what a request left and also
    // to set up the state the next step needs.
    WSC_CTRL& Wsc() { return pPort->WscControl; }
    P2P_CFG& P2p() { return pPort->P2PCfg; }
    Bytes buf_;
};

// In this list the identifiers used to set a value have bit 23 set and those used to query have it
// clear, as in 0xFFF10151 and 0xFF710151 for the band preference.
constexpr NDIS_OID kPin = 0xFF8C004D;
constexpr NDIS_OID kVersion2 = 0xFFF101E2;
constexpr NDIS_OID kTestbed = 0xFFF101E7;
constexpr NDIS_OID kCustomIe = 0xFFF101EA;
constexpr NDIS_OID kPhyType = 0xFFF10151;
constexpr NDIS_OID kPhyTypeQuery = 0xFF710151;
constexpr NDIS_OID kAssocIe = 0xFF8C002B;
constexpr NDIS_OID kHwPbc = 0xFF0C002F;
constexpr NDIS_OID kStatus = 0xFF0C002D;
constexpr NDIS_OID kSsid = 0xFF7101E8;
constexpr NDIS_OID kEnrollee = 0xFF7101E3;
constexpr NDIS_OID kSelEnro = 0xFFF101E5;
constexpr NDIS_OID kPersist = 0xFFF101DA;
constexpr NDIS_OID kPersistQuery = 0xFF7101DA;
constexpr NDIS_OID kEventReady = 0xFFF101D6;
constexpr NDIS_OID kP2pStatus = 0xFF7101D1;
constexpr NDIS_OID kPassphrase = 0xFFF101D9;
constexpr NDIS_OID kGreywing = 0xFFF101E1;
constexpr NDIS_OID kGreywingQuery = 0xFF7101E1;
constexpr NDIS_OID kMacInfo = 0xFF710351;
constexpr NDIS_OID kBtStatus = 0xFFF10220;
constexpr NDIS_OID kLedWps10 = 0xFFF101A1;
constexpr char kGroupPassphrase[] = "group-secret-77";

// The text starts at byte 0 and the length word sits at byte 64. The length is a separate argument
// so that a step can claim 0 or 65 whatever the text is. The text must not be longer than 64
// bytes, or the length word would overwrite its end.
Bytes PassphraseRecord(const char* text, ULONG length) {
    Bytes r(ZEV_P2P_PASSPHRASE_LEN, 0);
    std::memcpy(r.data(), text, std::strlen(text));
    const Bytes n = Word(length);
    std::copy(n.begin(), n.end(), r.begin() + 64);
    return r;
}
// Here the length comes first and the SSID starts at byte 4, with zeros after it. The read-back
// step compares a whole 36-byte answer with this record, so the zero padding is part of what is
// expected.
Bytes SsidRecord(const char* ssid, ULONG length) {
    Bytes r(ZEV_SSID_RECORD_LEN, 0);
    const Bytes n = Word(length);
    std::copy(n.begin(), n.end(), r.begin());
    std::memcpy(r.data() + 4, ssid, std::strlen(ssid));
    return r;
}

// The steps share one port and run in table order, each starting from what the earlier ones left.
// Some checks also write state for the step after them, so moving, removing or inserting a step
// can break later ones.
TEST_F(VendorWpsSettings, EachRequestLeavesWhatTheWpsAndWiFiDirectCodeRead) {
    pPort->PortSubtype = PORTSUBTYPE_STA;
    using T = VendorWpsSettings;
    const struct Step {
        const char* what;
        NDIS_OID oid;
        Bytes data;
        NDIS_STATUS status;
        // May be null for a step where the status alone is judged.
        std::function<void(T&, const Result&)> check;
    } kSteps[] = {
        {"four-digit PIN", kPin, Bytes{0xFF, 0xFF, 0xFF, 0xFF, '1', '2', '3', '4'}, NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) {
             // The short form is four 0xFF bytes followed by the digits. The stored code starts at
             // the digits, and the length is counted in halves: four digits give 2.
             EXPECT_EQ(t.Wsc().RegData.PinHalfLen, 2);
             EXPECT_EQ(0, std::memcmp(t.Wsc().RegData.PinCode, "1234", 4));
             EXPECT_EQ(0, std::memcmp(t.P2p().PinCode, "1234", 4));
         }},
        {"eight-digit PIN", kPin, Text("87654321"), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) {
             // All eight bytes are digits here, so the half length is 4, replacing the 2 of the
             // step before.
             EXPECT_EQ(t.Wsc().RegData.PinHalfLen, 4);
             EXPECT_EQ(0, std::memcmp(t.Wsc().RegData.PinCode, "87654321", 8));
         }},
        {"version 1.0", kVersion2, Word(0x10), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) {
             EXPECT_EQ(t.pAd->WSCVersion2, 0x10);
             // Choosing version 1.0 also raises bit 2 of the test-bed word.
             EXPECT_EQ(t.pAd->WSC20Testbed & 0x4, 0x4u);
             EXPECT_EQ(t.P2p().WscVersion, 1);
         }},
        {"version 2.0", kVersion2, Word(0xAB20), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) {
             EXPECT_EQ(t.pAd->WSCVersion2, 0x20) << "the low byte only";
             EXPECT_EQ(t.P2p().WscVersion, 2);
         }},
        {"test bed bit 0 forces the test-bed version", kTestbed, Word(0x11), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) {
             // 0x11 has bit 0 set, so the version in use becomes 0x57. The 0x20 set before must
             // survive elsewhere, because the next step turns the test bed off and expects it
             // back.
             EXPECT_EQ(t.pAd->WSCVersion2, 0x57);
             // The word is replaced, not merged: bit 2, raised by the version 1.0 step, is clear
             // in 0x11.
             EXPECT_EQ(t.pAd->WSC20Testbed, 0x11u);
         }},
        {"test bed off: the saved version", kTestbed, Word(0), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) { EXPECT_EQ(t.pAd->WSCVersion2, 0x20); }},
        {"customised element", kCustomIe, Bytes{0xDD, 0x03, 0x00, 0x50, 0xF2}, NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) {
             // A fatal check, because the comparison below reads five bytes through the stored
             // pointer. Five is the two header bytes plus the three that the length byte 0x03
             // announces.
             ASSERT_EQ(t.Wsc().WscCustomizedIESize, 5);
             EXPECT_EQ(0, std::memcmp(t.Wsc().WscCustomizedIEData, "\xDD\x03\x00\x50\xF2", 5));
         }},
        {"customised element removed", kCustomIe, Bytes{}, NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) {
             // An empty request is the removal. Size and pointer must be cleared together, so that
             // no length is left describing an element that is gone.
             EXPECT_EQ(t.Wsc().WscCustomizedIESize, 0);
             EXPECT_EQ(t.Wsc().WscCustomizedIEData, nullptr);
         }},
        {"5 GHz access points first", kPhyType, Word(1), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) { EXPECT_EQ(t.Wsc().PreferredWpsApPhyType, 1); }},
        {"band preference read back", kPhyTypeQuery, Bytes(4, 0xEE), NDIS_STATUS_SUCCESS,
         [](T&, const Result& r) { EXPECT_EQ(ReadWord(r.buffer), 1u); }},
        {"association element on", kAssocIe, Word(1), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) { EXPECT_EQ(t.Wsc().WscEnAssociateIE, 1); }},
        {"association element off by any other value", kAssocIe, Word(0x101), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) { EXPECT_EQ(t.Wsc().WscEnAssociateIE, 0); }},
        {"selected enrollee by its low byte", kSelEnro, Word(0x0301), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) { EXPECT_EQ(t.Wsc().UseSelEnroMac, 1); }},
        {"no push-button enrollee", kEnrollee, Bytes(16, 0xEE), NDIS_STATUS_SUCCESS,
         [](T& t, const Result& r) {
             EXPECT_EQ(r.count, 16u);
             // The buffer went in filled with 0xEE, so zeros prove that the query wrote the whole
             // record and did not merely leave it untouched.
             EXPECT_EQ(r.buffer, Bytes(16, 0));
             // The registrar serves one from here on.
             const UCHAR mac[6] = {0x02, 0x0E, 0x0E, 0x0E, 0x0E, 0x01};
             // Prepares the next step, which expects the same query to report this enrollee.
             std::memcpy(t.Wsc().ExtRegEnrMAC, mac, 6);
         }},
        {"the push-button enrollee by reference", kEnrollee, Bytes(16, 0xEE), NDIS_STATUS_SUCCESS,
         [](T& t, const Result& r) {
             EXPECT_EQ(r.buffer[0], 1);
             EXPECT_EQ(r.buffer[1], 0);
             const UCHAR* ref = nullptr;
             // The record carries a pointer from byte 8 on, not the address itself. It is copied
             // out because the buffer is a plain byte array; with eight-byte pointers it fills the
             // 16-byte record exactly.
             std::memcpy(&ref, r.buffer.data() + 8, sizeof(ref));
             ASSERT_NE(ref, nullptr);
             // Follows the pointer and compares the six bytes behind it with the port's own field.
             EXPECT_EQ(0, std::memcmp(ref, t.Wsc().ExtRegEnrMAC, 6));
         }},
        {"no WPS network yet: the SSID query answers 0", kSsid, Bytes(36, 0xEE), NDIS_STATUS_SUCCESS,
         [](T&, const Result& r) {
             // With no network the answer is the length word alone, four bytes out of the 36
             // offered.
             EXPECT_EQ(r.count, 4u);
             EXPECT_EQ(ReadWord(r.buffer), 0u);
             EXPECT_EQ(r.buffer[4], 0xEE) << "the rest of the buffer is left";
         }},
        {"persistent groups by bit 0: 2 is off", kPersist, Word(2), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) { EXPECT_EQ(t.pPort->CommonCfg.P2pControl & P2P_CONTROL_ENABLE_PRESISTENT, 0u); }},
        {"persistent groups on", kPersist, Word(3), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) {
             // 3 has bit 0 set and 2 does not, so together with the step before this shows that
             // bit 1 has no say.
             EXPECT_NE(t.pPort->CommonCfg.P2pControl & P2P_CONTROL_ENABLE_PRESISTENT, 0u);
             // Gives the acknowledgement steps something to act on: a value of 2 must leave the 13
             // in place, and a value of 1 must replace it with 1.
             t.P2p().P2pStatusCode = 13;  // a provision discovery event the utility has not taken
         }},
        {"persistent groups read back", kPersistQuery, Bytes(4, 0xEE), NDIS_STATUS_SUCCESS,
         [](T&, const Result& r) { EXPECT_EQ(ReadWord(r.buffer), 1u); }},
        {"acknowledgement other than 1", kEventReady, Word(2), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) { EXPECT_EQ(t.P2p().P2pStatusCode, 13); }},
        {"acknowledgement", kEventReady, Word(1), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) { EXPECT_EQ(t.P2p().P2pStatusCode, 1); }},
        {"event record: the acknowledgement in byte 0", kP2pStatus, Bytes(ZEV_P2P_STATUS_LEN, 0xEE),
         NDIS_STATUS_SUCCESS,
         [](T&, const Result& r) {
             EXPECT_EQ(r.count, ZEV_P2P_STATUS_LEN);
             EXPECT_EQ(r.buffer[0], 1);
         }},
        {"group passphrase", kPassphrase, PassphraseRecord(kGroupPassphrase, 15), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) {
             // The two steps after this one send lengths 0 and 65 and are answered with success
             // too. The status does not show that they were ignored, so they check that this
             // length and this text are still there.
             EXPECT_EQ(t.P2p().GoPassphraseLen, 15);
             EXPECT_EQ(0, std::memcmp(t.P2p().GoPassphrase, kGroupPassphrase, 15));
         }},
        {"passphrase of length 0 keeps the old one", kPassphrase, PassphraseRecord("x", 0), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) { EXPECT_EQ(t.P2p().GoPassphraseLen, 15); }},
        {"passphrase of length 65 keeps the old one", kPassphrase, PassphraseRecord("y", 65), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) { EXPECT_EQ(0, std::memcmp(t.P2p().GoPassphrase, kGroupPassphrase, 15)); }},
        {"Greywing SSID", kGreywing, SsidRecord("kx-only", 7), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) {
             // There is no separate switch in the request: a length of 7 turns the lock on, and
             // the later record with length 0 turns it off.
             EXPECT_EQ(t.pAd->GreywingEnable, 1);
             EXPECT_EQ(t.pAd->GreywingSsid.SsidLength, 7u);
         }},
        {"Greywing SSID read back", kGreywingQuery, Bytes(36, 0xEE), NDIS_STATUS_SUCCESS,
         [](T&, const Result& r) { EXPECT_EQ(r.buffer, SsidRecord("kx-only", 7)); }},
        {"Greywing off", kGreywing, SsidRecord("", 0), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) { EXPECT_EQ(t.pAd->GreywingEnable, 0); }},
        {"Greywing off reads zeros", kGreywingQuery, Bytes(36, 0xEE), NDIS_STATUS_SUCCESS,
         [](T&, const Result& r) { EXPECT_EQ(r.buffer, Bytes(36, 0)); }},
        {"the default port only: no Wi-Fi Direct port address", kMacInfo, Bytes(16, 0xEE), NDIS_STATUS_SUCCESS,
         [](T&, const Result& r) { EXPECT_EQ(r.buffer, Bytes(16, 0)); }},
        {"Bluetooth radio status", kBtStatus, Word(5), NDIS_STATUS_SUCCESS,
         [](T& t, const Result&) {
             EXPECT_EQ(t.pPort->CustomerBtRadioStatus, 5u);
             // Stands in for a press seen by polling, which the next step reads.
             t.pAd->WscHwPbcPressed = 1;  // the button was pressed while polled
         }},
        {"the button read once", kHwPbc, Bytes(4, 0xEE), NDIS_STATUS_SUCCESS,
         [](T& t, const Result& r) {
             EXPECT_EQ(ReadWord(r.buffer), 1u);
             // Reading consumes the press, which is why the same query answers 0 in the following
             // step.
             EXPECT_EQ(t.pAd->WscHwPbcPressed, 0);
             EXPECT_EQ(t.Wsc().WscHwPbcCheckArmed, 1);
         }},
        {"the button not pressed again", kHwPbc, Bytes(4, 0xEE), NDIS_STATUS_SUCCESS,
         [](T& t, const Result& r) {
             EXPECT_EQ(ReadWord(r.buffer), 0u);
             // These three fields put the port in a push-button search that has hit an overlap,
             // the situation the next status query must report and end.
             t.Wsc().WscMode = WSC_PBC_MODE;
             t.Wsc().WscState = WSC_STATE_PBC_SEARCH;
             t.Wsc().WscStatus = STATUS_WSC_PBC_SESSION_OVERLAP;
         }},
        {"push-button overlap read", kStatus, Bytes(4, 0xEE), NDIS_STATUS_SUCCESS,
         [](T& t, const Result& r) {
             // The answer is the mode and the status combined in one word. It must still show the
             // overlap although the same read stops the registration, or the caller would never
             // learn why it ended.
             EXPECT_EQ(ReadWord(r.buffer), WSC_PBC_MODE | STATUS_WSC_PBC_SESSION_OVERLAP);
             EXPECT_EQ(t.Wsc().WscState, WSC_STATE_OFF) << "the read ended the registration";
         }},
        {"the next read: what the stop left", kStatus, Bytes(4, 0xEE), NDIS_STATUS_SUCCESS,
         [](T& t, const Result& r) {
             // The stop changes the status but keeps the mode, so the push-button bits are still
             // in the word.
             EXPECT_EQ(ReadWord(r.buffer), WSC_PBC_MODE | STATUS_WSC_NOTUSED);
             // Marks the radio as on before the LED steps that close the table.
             t.pAd->bRadioOn = 1;
         }},
        {"WPS LED state 2", kLedWps10, Word(2), NDIS_STATUS_SUCCESS, nullptr},
        {"WPS LED state 3 is none", kLedWps10, Word(3), NDIS_STATUS_INVALID_DATA, nullptr},
        {"WPS LED state in a short word", kLedWps10, Bytes{1, 0}, NDIS_STATUS_INVALID_DATA, nullptr},
    };
    // The checks are non-fatal for the loop, and an ASSERT inside a lambda leaves just that
    // lambda. After one failure the remaining steps still run, so the first one reported is the
    // one to look at.
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.what);
        const Result r = Issue(s.oid, s.data);
        EXPECT_EQ(r.status, s.status);
        // Calling an empty std::function would throw, and the LED steps have none.
        if (s.check) s.check(*this, r);
    }
    // Neither the PINs nor the passphrase reached the trace.
    EXPECT_FALSE(kxsim::TraceContains("87654321"));
    EXPECT_FALSE(kxsim::TraceContains(kGroupPassphrase));
}

// The request answers success even though it starts nothing, so the proof lies in comparing the
// memory of adapter and port before and after.
TEST_F(VendorWpsSettings, AnExternalRegistrarStartWhileARegistrationRunsChangesNothing) {
    pPort->PortSubtype = PORTSUBTYPE_STA;
    // Any state set up for the test has to be written before the snapshots are taken, or it would
    // count as a change.
    Wsc().WscState = WSC_STATE_WAIT_M3;
    Wsc().WscMode = WSC_PIN_MODE;
    Bytes record(ZEV_WSC_MODE_PARAM_LEN, 0);
    // The mode word is stored low byte first, so 0x10 in byte 3 makes it 0x10000000.
    record[3] = 0x10;  // PIN
    record[55] = WSC_EXTERNAL_REGISTRAR;
    // The copy covers the structure itself, pointers included, but not what those pointers lead
    // to.
    const Bytes adapterBefore(reinterpret_cast<const UCHAR*>(pAd),
                              reinterpret_cast<const UCHAR*>(pAd) + sizeof(ADAPTER));
    const Bytes portBefore(reinterpret_cast<const UCHAR*>(pPort), reinterpret_cast<const UCHAR*>(pPort) + sizeof(PORT));
    const Result r = Issue(0xFF8C002A, record);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    // The comparison is made inside EXPECT_TRUE, so a failure says that something differs but not
    // which byte. To find the field, compare the two copies by offset.
    EXPECT_TRUE(Bytes(reinterpret_cast<const UCHAR*>(pAd), reinterpret_cast<const UCHAR*>(pAd) + sizeof(ADAPTER)) ==
                adapterBefore);
    EXPECT_TRUE(Bytes(reinterpret_cast<const UCHAR*>(pPort), reinterpret_cast<const UCHAR*>(pPort) + sizeof(PORT)) ==
                portBefore);
}

}  // namespace test_vendor_wps_settings
