// The port as external registrar: the utility relays an enrollee's messages in a record and takes the
// port's answers from the message store. The enrollee's M1 is built by the simulated peers' WSC code and
// the answer kept for the utility is read back by that code (message type, configuration error, and an
// M2 whose Authenticator verifies under the keys the enrollee derives); nothing goes on the air. The
// push-button enrollees seen within 120 s decide between M2, M2D (UUID-E not the one announced) and
// WSC_NACK (two enrollees: session overlap); the search decides 20 s after its start.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/wps/wps.h"
#include "platform/ndis/ndis.h"
#include "sim/peers/wps_attrs.h"
#include "sim/peers/wps_crypto.h"
#include "sim/peers/wps_session.h"
#include "tests/wps/wsc_air_fixture.h"

namespace test_wsc_extreg {

namespace wsc = kxpeer::wsc;
using Bytes = kxpeer::Bytes;

constexpr ULONGLONG kSecond = 10000000ULL;  // system time units
const kxpeer::Mac kEnrollee = {0x02, 0x4B, 0x58, 0x00, 0x00, 0x31};
const kxpeer::Mac kOther = {0x02, 0x4B, 0x58, 0x00, 0x00, 0x32};

Bytes Fill(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i);
    return b;
}

const Bytes kEnrolleePrivate = Fill(192, 0x45);
const Bytes kN1 = Fill(16, 0xC3);
const Bytes kUuid = Fill(16, 0x10);
const Bytes kOtherUuid = Fill(16, 0x60);

class WscExtReg : public kxtest::WscOnAir {
  protected:
    WSC_CTRL& Wsc() { return pPort->WscControl; }

    ULONGLONG Now() {
        LARGE_INTEGER t;
        NdisGetCurrentSystemTime(&t);
        return static_cast<ULONGLONG>(t.QuadPart);
    }

    // A push-button external-registrar session waiting for M1.
    void StartSession() {
        Wsc().WscConfigMode = WSC_EXTERNAL_REGISTRAR;
        Wsc().WscMode = WSC_PBC_MODE;
        Wsc().AsExtreg = 0;
        WscInitRegistrarPair(pAd, pPort);
        Wsc().WscState = WSC_STATE_WAIT_M1;
        std::memset(&Wsc().ExtRegMsg, 0, sizeof(Wsc().ExtRegMsg));
    }

    void Seen(const kxpeer::Mac& mac, const Bytes& uuid, ULONGLONG time, USHORT pwdId = 4) {
        WscPbcEnrTabUpdate(pAd, pPort, mac.data(), 0x20, uuid.data(), pwdId, time);
    }

    // The enrollee's M1 (push button) as the utility relays it.
    Bytes M1() {
        wsc::DeviceInfo d;
        d.uuid = kUuid;
        d.mac = kEnrollee;
        return wsc::BuildM1(d, kN1, wsc::DhPublicKey(kEnrolleePrivate), wsc::kPasswordIdPushButton, 0);
    }

    void Relay(const Bytes& msg, ULONG type) {
        std::vector<UCHAR> record(WSC_EXTREG_MSG_LEN, 0);
        std::memcpy(record.data() + 13, msg.data(), msg.size());
        record[1038] = static_cast<UCHAR>(msg.size());
        record[1039] = static_cast<UCHAR>(msg.size() >> 8);
        WscEAPRegistrarAction(pAd, pPort, type, 1, nullptr, record.data(), nullptr);
    }

    // What the store holds for the utility.
    Bytes Kept() {
        const WSC_EXTREG_STORE& s = pAd->PortList[0]->WscControl.ExtRegMsg;
        EXPECT_EQ(s.bWriting, 0);
        EXPECT_LE(s.Length, WSC_EXTREG_STORE_MAX);
        return Bytes(s.Buffer, s.Buffer + s.Length);
    }
};

TEST_F(WscExtReg, PushButtonEnrolleesDecideTheAnswerToM1) {
    struct Case {
        const char* name;
        bool otherSeen;
        ULONGLONG otherAge;  // seconds before M1
        const Bytes* announcedUuid;
        uint8_t answer;
        ULONG status;
        LONG state;
    };
    const Case cases[] = {
        {"the enrollee alone", false, 0, &kUuid, wsc::kMsgM2, STATUS_WSC_EAP_M2_SENT, WSC_STATE_WAIT_M3},
        {"a second enrollee 100 s ago", true, 100, &kUuid, wsc::kMsgNack, STATUS_WSC_EXTREG_PBC_TOO_MANY_ENROLLEE,
         WSC_STATE_WAIT_M1},
        {"a second enrollee 121 s ago", true, 121, &kUuid, wsc::kMsgM2, STATUS_WSC_EAP_M2_SENT, WSC_STATE_WAIT_M3},
        {"M1's UUID-E not the one announced", false, 0, &kOtherUuid, wsc::kMsgM2D, STATUS_WSC_EAP_M2D_SENT,
         WSC_STATE_WAIT_M1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartSession();
        const ULONGLONG now = Now();
        if (c.otherSeen) Seen(kOther, kOtherUuid, now - c.otherAge * kSecond);
        Seen(kEnrollee, *c.announcedUuid, now);
        const Bytes m1 = M1();
        Relay(m1, WSC_MSG_M1);
        const Bytes kept = Kept();
        ASSERT_EQ(wsc::MessageTypeOf(kept), c.answer) << "kept " << kept.size() << " bytes";
        EXPECT_TRUE(wsc::MissingAttrs(kept).empty());
        EXPECT_EQ(Wsc().WscStatus, c.status);
        EXPECT_EQ(Wsc().WscState, c.state);
        const auto attrs = wsc::ParseAttrs(kept);
        ASSERT_TRUE(attrs.has_value());
        if (c.answer == wsc::kMsgM2D) {
            EXPECT_EQ(wsc::AttrU16(*attrs, wsc::kAttrConfigError), 12) << "multiple push-button sessions";
        }
        if (c.answer == wsc::kMsgM2) {
            // The enrollee's side: its keys from the registrar's public key and nonce open the M2 kept.
            const wsc::Attr* pkr = wsc::FindAttr(*attrs, wsc::kAttrPublicKey);
            const wsc::Attr* n2 = wsc::FindAttr(*attrs, wsc::kAttrRegistrarNonce);
            ASSERT_TRUE(pkr != nullptr && n2 != nullptr);
            const auto keys = wsc::DeriveSessionKeys(kEnrolleePrivate, pkr->value, kN1, kEnrollee, n2->value);
            ASSERT_TRUE(keys.has_value());
            const auto opened = wsc::OpenMessage(kept, m1, *keys);
            ASSERT_TRUE(opened.has_value());
            EXPECT_TRUE(opened->authenticatorValid);
        }
        EXPECT_TRUE(TakeSent().empty()) << "the utility carries the external registrar's messages";
    }
}

// A whole PIN exchange relayed by the utility between the simulated peers' access point enrollee (the EAP
// authenticator) and the port as external registrar: each message of the enrollee goes to the port in a
// record, each answer is taken from the store and handed back in an EAP-WSC response. The enrollee checks
// M2, M4, M6 and M8 and ends with WSC_Done; it holds the credential the port handed out.
TEST_F(WscExtReg, ARelayedPinExchangeConfiguresTheAccessPoint) {
    Wsc().WscConfigMode = WSC_EXTERNAL_REGISTRAR;
    Wsc().WscMode = WSC_PIN_MODE;
    Wsc().AsExtreg = 0;
    WscInitRegistrarPair(pAd, pPort);
    std::memcpy(Wsc().RegData.PinCode, "12345670", 8);
    Wsc().RegData.PinHalfLen = 4;
    Wsc().WscState = WSC_STATE_WAIT_M1;
    WSC_PROFILE_TABLE& t = Wsc().WscProfile;
    std::memset(&t, 0, sizeof(t));
    t.ProfileCount = 1;
    t.Profile[0].SSID.SsidLength = 8;
    std::memcpy(t.Profile[0].SSID.Ssid, "kx-relay", 8);
    t.Profile[0].AuthType = 0x0020;
    t.Profile[0].EncrType = 0x0008;
    t.Profile[0].KeyLength = 12;
    std::memcpy(t.Profile[0].Key, "relay-secret", 12);
    wsc::SessionConfig ec;
    ec.pin = "12345670";
    ec.eapAuthenticator = true;
    ec.device.mac = kEnrollee;
    wsc::Enrollee enrollee(ec);

    std::optional<Bytes> request = enrollee.Start();
    ASSERT_TRUE(request.has_value());
    const auto identity = wsc::ParseEap(*request);
    ASSERT_TRUE(identity.has_value());
    request = enrollee.Receive(wsc::BuildEapIdentity(wsc::kEapResponse, identity->id, wsc::kIdentityRegistrar));
    std::vector<uint8_t> relayed;
    for (int i = 0; i < 10 && request.has_value(); ++i) {
        const auto eap = wsc::ParseEap(*request);
        ASSERT_TRUE(eap.has_value());
        if (eap->code != wsc::kEapRequest || eap->data.empty()) break;
        const uint8_t type = wsc::MessageTypeOf(eap->data).value_or(0);
        relayed.push_back(type);
        std::memset(&Wsc().ExtRegMsg, 0, sizeof(Wsc().ExtRegMsg));
        Relay(eap->data, type);
        const Bytes answer = Kept();
        if (answer.empty()) break;
        request = enrollee.Receive(wsc::BuildEapWsc(wsc::kEapResponse, eap->id, wsc::kOpMsg, 0, 0, answer));
    }
    EXPECT_EQ(relayed, (std::vector<uint8_t>{wsc::kMsgM1, wsc::kMsgM3, wsc::kMsgM5, wsc::kMsgM7, wsc::kMsgDone}));
    EXPECT_EQ(enrollee.outcome(), wsc::Outcome::Success) << enrollee.failure();
    ASSERT_EQ(enrollee.receivedCredentials().size(), 1u);
    const wsc::Credential& got = enrollee.receivedCredentials()[0];
    EXPECT_EQ(got.ssid, Bytes({'k', 'x', '-', 'r', 'e', 'l', 'a', 'y'}));
    EXPECT_EQ(got.networkKey, Bytes({'r', 'e', 'l', 'a', 'y', '-', 's', 'e', 'c', 'r', 'e', 't'}));
    EXPECT_EQ(got.mac, kEnrollee) << "the credential names the enrollee";
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_CONFIGURED);
    EXPECT_EQ(Wsc().WscState, WSC_STATE_OFF);
    EXPECT_TRUE(TakeSent().empty()) << "nothing of the exchange went on the air";
}

TEST_F(WscExtReg, TheSearchDecidesTwentySecondsAfterItsStart) {
    struct Case {
        int enrollees;
        ULONG decided;
    };
    for (const Case c : {Case{0, STATUS_WSC_EXTREG_PBC_NO_ENROLLEE}, Case{1, STATUS_WSC_EXTREG_SCAN_ONE_ENROLLEE},
                         Case{2, STATUS_WSC_EXTREG_PBC_TOO_MANY_ENROLLEE}}) {
        SCOPED_TRACE(c.enrollees);
        Wsc().WscConfigMode = WSC_EXTERNAL_REGISTRAR;
        Wsc().WscMode = WSC_PBC_MODE;
        Wsc().AsExtreg = 0;
        WscPushPBCAction(pAd, pPort);
        EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EXTREG_SCAN_ENROLLEE);
        if (c.enrollees >= 1) Seen(kEnrollee, kUuid, Now());
        if (c.enrollees >= 2) Seen(kOther, kOtherUuid, Now());
        host_.Run(kxsim::Ms(19500));
        EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EXTREG_SCAN_ENROLLEE) << "no decision before 20 s";
        host_.Run(kxsim::Ms(1000));
        EXPECT_EQ(Wsc().WscStatus, c.decided);
        EXPECT_EQ(Wsc().WscState, WSC_STATE_WAIT_M1);
        WscStop(pAd, pPort);
    }
}

TEST_F(WscExtReg, TheEnrolleeTableKeepsEachEnrolleeOnceFor120Seconds) {
    StartSession();
    const ULONGLONG t0 = Now();
    Seen(kEnrollee, kUuid, t0);
    Seen(kEnrollee, kUuid, t0 + 10 * kSecond);
    EXPECT_EQ(Wsc().PbcEnrCnt, 1) << "seen twice, one entry";
    Seen(kOther, kOtherUuid, t0, 0);
    EXPECT_EQ(Wsc().PbcEnrCnt, 1) << "a PIN enrollee is not recorded";
    // Eight fresh enrollees fill the table; a ninth is not recorded.
    for (uint8_t i = 0; i < 8; ++i) Seen({0x02, 0, 0, 0, 1, i}, kOtherUuid, Now());
    EXPECT_EQ(Wsc().PbcEnrCnt, 8);
    EXPECT_EQ(WscPbcEnrTabCount(pAd, pPort, nullptr), 8);
    // 131 s on the clock: every entry (the latest written at 10 s) has run out, and the next report
    // clears them before it is added.
    host_.Run(kxsim::Sec(131));
    EXPECT_EQ(WscPbcEnrTabCount(pAd, pPort, nullptr), 0) << "expired entries do not count";
    Seen(kOther, kOtherUuid, Now());
    EXPECT_EQ(Wsc().PbcEnrCnt, 1);
    WscStop(pAd, pPort);
    EXPECT_EQ(Wsc().PbcEnrCnt, 0);
    EXPECT_EQ(WscPbcEnrTabCount(pAd, pPort, nullptr), 0);
}

TEST_F(WscExtReg, TheStoreKeepsMessagesOfUpTo1020Bytes) {
    WSC_EXTREG_STORE& s = pAd->PortList[0]->WscControl.ExtRegMsg;
    const Bytes first = Fill(1020, 1);
    ZPMPSetExtRegMessageEvent(pAd, pPort, 7, first.data(), static_cast<ULONG>(first.size()));
    EXPECT_EQ(Kept(), first);
    // Too long: not kept; the message the utility has not taken stays.
    const Bytes big = Fill(1021, 2);
    ZPMPSetExtRegMessageEvent(pAd, pPort, 7, big.data(), static_cast<ULONG>(big.size()));
    EXPECT_EQ(Kept(), first);
    // Once the utility has taken it, a refused message leaves the store empty.
    s.bRead = 1;
    ZPMPSetExtRegMessageEvent(pAd, pPort, 7, big.data(), static_cast<ULONG>(big.size()));
    EXPECT_TRUE(Kept().empty());
    EXPECT_EQ(s.bRead, 0);
    const Bytes small = Fill(20, 3);
    ZPMPSetExtRegMessageEvent(pAd, pPort, 7, small.data(), static_cast<ULONG>(small.size()));
    EXPECT_EQ(Kept(), small);
}

}  // namespace test_wsc_extreg
