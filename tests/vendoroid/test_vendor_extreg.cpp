// The utility as external registrar: it relays an enrollee's M1 (made by the simulated peers' own WSC
// enrollee, OpenSSL) through the external-registrar request, reads the driver's answer from the
// external-registrar query, and carries it back to that enrollee, which checks it as M2 (nonces, public
// key, Authenticator) and goes on with M3. The store's busy and short-buffer answers are checked on the way.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "driver/oid/oid_table.h"
#include "driver/vendoroid/vendoroid.h"
#include "driver/wps/wps.h"
#include "sim/peers/wps_session.h"
#include "tests/support/adapter_fixture.h"
#include "tests/vendoroid/vendor_oid_issue.h"

namespace test_vendor_extreg {

namespace wsc = kxpeer::wsc;
using Bytes = std::vector<UCHAR>;

constexpr NDIS_OID kSetWscMode = 0xFF8C002A;
constexpr NDIS_OID kSetExtregMessage = 0xFFF101C3;
constexpr NDIS_OID kQueryExtregEvent = 0xFF7101C4;
constexpr char kPin[] = "49226874";

// An EAP-Request of the WSC method: opcode, no flags, the message.
Bytes WscRequest(UCHAR Id, UCHAR OpCode, const Bytes& Msg) {
    const size_t len = 14 + Msg.size();
    Bytes p = {1, Id, UCHAR(len >> 8), UCHAR(len), 254, 0x00, 0x37, 0x2A, 0, 0, 0, 1, OpCode, 0};
    for (UCHAR b : Msg) p.push_back(b);
    return p;
}
// The message an EAP-Response of the WSC method carries (after the length field when it has one).
Bytes WscMessageOf(const Bytes& Eap) {
    if (Eap.size() < 14 || Eap[4] != 254) return {};
    const size_t from = (Eap[13] & 0x02) != 0 ? 16 : 14;
    return Bytes(Eap.begin() + static_cast<long>(from), Eap.end());
}
// The Message Type attribute (0x1022) of a WSC message; 0 when none.
UCHAR MessageType(const Bytes& Msg) {
    for (size_t i = 0; i + 4 <= Msg.size();) {
        const size_t len = (Msg[i + 2] << 8) | Msg[i + 3];
        if (((Msg[i] << 8) | Msg[i + 1]) == 0x1022 && len >= 1 && i + 5 <= Msg.size()) return Msg[i + 4];
        i += 4 + len;
    }
    return 0;
}

class VendorExternalRegistrar : public kxtest::AdapterFixture {
  protected:
    struct Result {
        NDIS_STATUS status;
        ULONG count;
        ULONG needed;
        Bytes buffer;
    };
    Result Issue(NDIS_OID Oid, Bytes data) {
        const kxtest::VendorOidAnswer a = kxtest::IssueVendorOid(pAd, Oid, data);
        return {a.status, a.count, a.needed, data};
    }
};

TEST_F(VendorExternalRegistrar, TheEnrolleeTakesTheDriversAnswerToItsM1AsM2) {
    pPort->PortSubtype = PORTSUBTYPE_STA;
    // The enrollee opens: its identity, then M1 after WSC_Start.
    wsc::SessionConfig ec;
    ec.pin = kPin;
    wsc::Enrollee enrollee(ec);
    ASSERT_TRUE(enrollee.Receive(Bytes{1, 1, 0, 5, 1}).has_value());
    const std::optional<Bytes> m1Eap = enrollee.Receive(WscRequest(2, 0x01, {}));
    ASSERT_TRUE(m1Eap.has_value());
    const Bytes m1 = WscMessageOf(*m1Eap);
    ASSERT_EQ(MessageType(m1), wsc::kMsgM1);

    // The utility starts the external registrar with the enrollee's PIN (nothing is joined) and opens the
    // exchange (no request of this family does; the port's external-registrar mark is set here).
    Bytes mode(ZEV_WSC_MODE_PARAM_LEN, 0);
    mode[3] = 0x10;  // PIN
    std::memcpy(mode.data() + 4, kPin, 8);
    mode[55] = WSC_EXTERNAL_REGISTRAR;
    ASSERT_EQ(Issue(kSetWscMode, mode).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->WscControl.WscState, WSC_STATE_WAIT_M1);
    pPort->WscControl.AsExtreg = 1;

    // M1 relayed in the 1,040-byte record.
    Bytes rec(WSC_EXTREG_MSG_LEN, 0);
    rec[0] = 0;
    std::memcpy(rec.data() + 1, ec.device.mac.data(), 6);
    std::memcpy(rec.data() + 7, ec.device.mac.data(), 6);
    ASSERT_LE(m1.size(), 1024u);
    std::memcpy(rec.data() + 13, m1.data(), m1.size());
    rec[1038] = UCHAR(m1.size());
    rec[1039] = UCHAR(m1.size() >> 8);
    EXPECT_EQ(Issue(kSetExtregMessage, rec).status, NDIS_STATUS_SUCCESS);

    // The answer waits in the store: a short buffer learns its length, a busy store is refused.
    const Result shortRead = Issue(kQueryExtregEvent, Bytes(8, 0));
    ASSERT_EQ(shortRead.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    const ULONG answerLen = shortRead.needed;
    ASSERT_GT(answerLen, 8u);
    pPort->WscControl.ExtRegMsg.bWriting = 1;
    EXPECT_EQ(Issue(kQueryExtregEvent, Bytes(1024, 0)).status, NDIS_STATUS_RESOURCES);
    pPort->WscControl.ExtRegMsg.bWriting = 0;
    const Result answer = Issue(kQueryExtregEvent, Bytes(1024, 0));
    ASSERT_EQ(answer.status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(answer.count, answerLen);
    const Bytes m2(answer.buffer.begin(), answer.buffer.begin() + answerLen);
    EXPECT_EQ(MessageType(m2), wsc::kMsgM2);

    // The enrollee's own checks accept it: it answers with M3.
    const std::optional<Bytes> m3Eap = enrollee.Receive(WscRequest(3, 0x04, m2));
    ASSERT_TRUE(m3Eap.has_value()) << enrollee.failure();
    EXPECT_EQ(enrollee.outcome(), wsc::Outcome::Running) << enrollee.failure();
    EXPECT_EQ(MessageType(WscMessageOf(*m3Eap)), wsc::kMsgM3);
}

TEST_F(VendorExternalRegistrar, ARecordWhoseLengthRunsPastItsDataIsRefused) {
    pPort->PortSubtype = PORTSUBTYPE_STA;
    pPort->WscControl.AsExtreg = 1;
    pPort->WscControl.WscConfigMode = WSC_EXTERNAL_REGISTRAR;
    pPort->WscControl.WscState = WSC_STATE_WAIT_M1;
    Bytes rec(WSC_EXTREG_MSG_LEN, 0x10);
    rec[0] = 0;
    rec[1038] = 0x01;
    rec[1039] = 0x04;  // 1,025
    EXPECT_EQ(Issue(kSetExtregMessage, rec).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(pPort->WscControl.WscState, WSC_STATE_WAIT_M1);
    // While the exchange is open the record's length is its own: 1,039 bytes are refused.
    EXPECT_EQ(Issue(kSetExtregMessage, Bytes(WSC_EXTREG_MSG_LEN - 1, 0)).status, NDIS_STATUS_INVALID_LENGTH);
}

}  // namespace test_vendor_extreg
