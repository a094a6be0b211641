// The port as an enrollee through its own intake and sequencing against the simulated peers' registrar
// (OpenSSL, the EAP authenticator): every frame the port answers is taken from the simulated air and handed
// to the registrar, every registrar packet goes to the port as a received frame. What the registrar
// concluded (success, the NACK's configuration error) is the evidence; the port's WscStatus and its
// stored credentials are compared with it. Faults come from the registrar's own fault switches, or from
// bytes the test changes in a registrar packet on its way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "host/native_wifi_os.h"
#include "sim/device/firmware.h"
#include "sim/peers/wps_attrs.h"
#include "sim/peers/wps_session.h"
#include "tests/wps/wsc_air_fixture.h"

namespace test_wsc_exchange {

namespace wsc = kxpeer::wsc;
using Bytes = kxpeer::Bytes;

const Bytes kSsid = {'k', 'x', '-', 'w', 'p', 's'};
const Bytes kPassphrase = {'s', 'e', 'c', 'r', 'e', 't', '-', 'p', 'a', 's', 's'};

// The registrar packet of one message type on its way to the port, to be changed by a case.
using Tamper = std::function<void(uint8_t type, Bytes& eap)>;

// One step the port took: the message type it was given and the WscStatus it left.
struct Step {
    uint8_t type;
    ULONG status;  // of the check alone
};

class WscExchange : public kxtest::WscOnAir {
  protected:
    WSC_CTRL& Wsc() { return pPort->WscControl; }

    void StartEnrollee(const char* pin, ULONG mode = WSC_PIN_MODE) {
        pAd->WSCVersion2 = 0x20;
        pAd->WSC20Testbed = 0;
        Wsc().WscConfigMode = WSC_ENROLLEE;
        Wsc().WscMode = mode;
        WscInitRegistrarPair(pAd, pPort);
        std::memcpy(Wsc().RegData.PinCode, pin, 8);
        Wsc().RegData.PinHalfLen = 4;
        Wsc().WscState = WSC_STATE_LINK_UP;
        std::memcpy(Wsc().WscAPBssid, kBssid, 6);
    }

    // A registrar EAP packet as the frame the port receives from the access point.
    MLME_QUEUE_ELEM* AsFrame(const Bytes& eap) {
        Bytes f = {0x08, 0x02, 0, 0};
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), kBssid, kBssid + 6);
        f.insert(f.end(), kBssid, kBssid + 6);
        f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E});
        const Bytes eapol = wsc::BuildEapol(1, wsc::kEapolTypeEap, eap);
        f.insert(f.end(), eapol.begin(), eapol.end());
        std::memset(elem_->Msg, 0, sizeof(elem_->Msg));
        std::memcpy(elem_->Msg, f.data(), f.size());
        elem_->MsgLen = static_cast<ULONG>(f.size());
        elem_->PortNumber = pPort->PortNumber;
        return elem_.get();
    }

    // The status the port's own check of an enrollee-side message gives, read on a copy of the port's
    // record that is put back afterwards.
    ULONG CheckOnly(uint8_t type, const MLME_QUEUE_ELEM* e) {
        auto saved = std::make_unique<WSC_CTRL>();
        std::memcpy(saved.get(), &Wsc(), sizeof(WSC_CTRL));
        switch (type) {
            case wsc::kMsgM2:
                WscRecvMessageM2(pAd, pPort, 0, e);
                break;
            case wsc::kMsgM4:
                WscRecvMessageM4(pAd, pPort, 0, e);
                break;
            case wsc::kMsgM6:
                WscRecvMessageM6(pAd, pPort, 0, e);
                break;
            case wsc::kMsgM8:
                WscRecvMessageM8(pAd, pPort, 0, e);
                break;
            default:
                break;
        }
        const ULONG status = Wsc().WscStatus;
        std::memcpy(&Wsc(), saved.get(), sizeof(WSC_CTRL));
        return status;
    }

    // Runs the exchange until one side has nothing more to send; the steps the port took, each with the
    // status of its check when it is an M2, M4, M6 or M8.
    std::vector<Step> Run(wsc::Registrar& registrar, const Tamper& tamper = nullptr) {
        std::vector<Step> steps;
        std::optional<Bytes> packet = registrar.Start();
        for (int i = 0; i < 40 && packet.has_value(); ++i) {
            Bytes eap = *packet;
            const auto parsed = wsc::ParseEap(eap);
            uint8_t type = 0;
            if (parsed && !parsed->data.empty()) type = wsc::MessageTypeOf(parsed->data).value_or(0);
            if (eap[0] == wsc::kEapFailure) type = 0xFF;
            if (tamper) tamper(type, eap);
            const ULONG checked = CheckOnly(type, AsFrame(eap));
            WscEAPAction(pAd, AsFrame(eap));
            steps.push_back({type, checked});
            const auto sent = TakeSent();
            if (sent.empty()) break;
            EXPECT_EQ(sent.size(), 1u);
            packet = registrar.Receive(Bytes(sent[0].begin() + 36, sent[0].end()));
        }
        return steps;
    }

    static wsc::SessionConfig RegistrarConfig(const char* pin) {
        wsc::Credential c;
        c.ssid = kSsid;
        c.networkKey = kPassphrase;
        wsc::SessionConfig rc;
        rc.pin = pin;
        rc.credentials = {c};
        return rc;
    }

    // A sentinel credential table in place before the run.
    void PlantProfile() {
        std::memset(&Wsc().WscProfile, 0, sizeof(Wsc().WscProfile));
        Wsc().WscProfile.ProfileCount = 1;
        Wsc().WscProfile.Profile[0].SSID.SsidLength = 3;
        std::memcpy(Wsc().WscProfile.Profile[0].SSID.Ssid, "old", 3);
        std::memcpy(&planted_, &Wsc().WscProfile, sizeof(planted_));
    }
    bool ProfileIsPlanted() { return std::memcmp(&planted_, &Wsc().WscProfile, sizeof(planted_)) == 0; }

    static ULONG StatusAfter(const std::vector<Step>& steps, uint8_t type) {
        for (const Step& s : steps) {
            if (s.type == type) return s.status;
        }
        return 0xFFFFFFFF;
    }

    // The port as a registrar against an access point's enrollee (the EAP authenticator) until one side has
    // nothing to send: the message type each packet carried and the state after it; the op-code of the
    // port's last answer. The port answers Done with WSC_ACK.
    uint8_t RunAsRegistrar(wsc::Enrollee& enrollee, std::vector<std::pair<uint8_t, LONG>>* pStates) {
        uint8_t lastOp = 0;
        std::optional<Bytes> packet = enrollee.Start();
        for (int i = 0; i < 40 && packet.has_value(); ++i) {
            const auto p = wsc::ParseEap(*packet);
            uint8_t type = (*packet)[0] == wsc::kEapFailure ? 0xFF : 0;
            if (p && !p->data.empty()) type = wsc::MessageTypeOf(p->data).value_or(0);
            WscEAPAction(pAd, AsFrame(*packet));
            pStates->emplace_back(type, Wsc().WscState);
            const auto sent = TakeSent();
            if (sent.empty()) break;
            EXPECT_EQ(sent.size(), 1u);
            lastOp = sent[0].size() > 48 ? sent[0][48] : 0;
            if (type == wsc::kMsgDone) {
                EXPECT_EQ(lastOp, WSC_OPCODE_ACK) << "WSC_ACK answers Done";
            }
            packet = enrollee.Receive(Bytes(sent[0].begin() + 36, sent[0].end()));
        }
        return lastOp;
    }

    // The port set up as a station's registrar (role 2) of PIN 12345670 for the access point kBssid.
    void StartRegistrar(const char* pin = "12345670") {
        pAd->WSCVersion2 = 0x20;
        pAd->WSC20Testbed = 0;
        Wsc().WscConfigMode = WSC_REGISTRAR;
        Wsc().WscMode = WSC_PIN_MODE;
        Wsc().bConfiguredAPEnrollee = 0;
        Wsc().AsExtreg = 0;
        WscInitRegistrarPair(pAd, pPort);
        std::memcpy(Wsc().RegData.PinCode, pin, 8);
        Wsc().RegData.PinHalfLen = 4;
        Wsc().WscState = WSC_STATE_LINK_UP;
        Wsc().WscStatus = STATUS_WSC_LINK_UP;
        std::memcpy(Wsc().WscAPBssid, kBssid, 6);
    }

    // The registrar's credential to hand out: the network kSsid, WPA2-PSK with AES, kPassphrase.
    void HandOutKxNetwork() {
        WSC_PROFILE_TABLE& t = Wsc().WscProfile;
        std::memset(&t, 0, sizeof(t));
        t.ProfileCount = 1;
        t.Profile[0].SSID.SsidLength = static_cast<ULONG>(kSsid.size());
        std::memcpy(t.Profile[0].SSID.Ssid, kSsid.data(), kSsid.size());
        t.Profile[0].AuthType = 0x0020;
        t.Profile[0].EncrType = 0x0008;
        t.Profile[0].KeyLength = static_cast<ULONG>(kPassphrase.size());
        std::memcpy(t.Profile[0].Key, kPassphrase.data(), kPassphrase.size());
    }
    // The access point kBssid as enrollee of PIN 12345670 (the EAP authenticator).
    static wsc::SessionConfig AccessPointEnrollee() {
        wsc::SessionConfig ec;
        ec.pin = "12345670";
        ec.eapAuthenticator = true;
        std::memcpy(ec.device.mac.data(), kBssid, 6);
        return ec;
    }

    WSC_PROFILE_TABLE planted_{};
};

TEST_F(WscExchange, ThePinEnrolleeRunsToTheEndAndKeepsTheCredential) {
    StartEnrollee("12345670");
    wsc::Registrar registrar(RegistrarConfig("12345670"));
    const auto steps = Run(registrar);
    EXPECT_EQ(registrar.outcome(), wsc::Outcome::Success) << registrar.failure();
    // The registrar saw M1, M3, M5, M7 and Done in turn, each accepted.
    std::vector<uint8_t> got;
    for (const auto& m : registrar.messages()) {
        if (!m.sent) got.push_back(m.type);
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{wsc::kMsgM1, wsc::kMsgM3, wsc::kMsgM5, wsc::kMsgM7, wsc::kMsgDone}));
    EXPECT_EQ(StatusAfter(steps, wsc::kMsgM2), STATUS_WSC_EAP_M2_RECEIVED);
    EXPECT_EQ(StatusAfter(steps, wsc::kMsgM4), STATUS_WSC_EAP_M4_RECEIVED);
    EXPECT_EQ(StatusAfter(steps, wsc::kMsgM6), STATUS_WSC_EAP_M6_RECEIVED);
    EXPECT_EQ(StatusAfter(steps, wsc::kMsgM8), STATUS_WSC_EAP_M8_RECEIVED);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().type, 0xFF) << "the exchange ends with the registrar's EAP-Failure";
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_CONFIGURED);
    EXPECT_EQ(Wsc().WscState, WSC_STATE_OFF);
    EXPECT_EQ(Wsc().WscProfileReady, 1);
    const WSC_PROFILE_TABLE& t = Wsc().WscProfile;
    ASSERT_EQ(t.ProfileCount, 1u);
    EXPECT_EQ(Bytes(t.Profile[0].SSID.Ssid, t.Profile[0].SSID.Ssid + t.Profile[0].SSID.SsidLength), kSsid);
    EXPECT_EQ(Bytes(t.Profile[0].Key, t.Profile[0].Key + t.Profile[0].KeyLength), kPassphrase);
    EXPECT_EQ(t.Profile[0].AuthType, wsc::kAuthWpa2Psk);
    EXPECT_EQ(t.Profile[0].EncrType, wsc::kEncrAes);
    EXPECT_EQ(0, std::memcmp(t.Profile[0].MacAddr, kBssid, 6)) << "the access point's address";
    EXPECT_EQ(WscAPHasSecuritySetting(pAd, pPort), TRUE);
}

// Refused messages: the status the port's check gave, the configuration error the registrar read in the
// port's WSC_NACK, and the end in EAP-Failure with status 516. A refused M8 leaves the credentials held.
TEST_F(WscExchange, RefusedMessagesEndInANackWithTheirStatus) {
    struct Case {
        const char* name;
        const char* registrarPin;
        uint8_t corruptAuthOf;
        uint16_t encr;
        bool foreignMac;
        bool foreignNonceInM2;
        uint8_t refusedAt;
        ULONG status;
        uint16_t configError;
        uint8_t damageFirstHashOf;  // the registrar's R-Hash1 wrong in its last byte only
    };
    const Case cases[] = {
        {"wrong PIN", "11115670", 0, wsc::kEncrAes, false, false, wsc::kMsgM4, STATUS_WSC_PIN_FAILURE, 18},
        {"wrong second half", "12340000", 0, wsc::kEncrAes, false, false, wsc::kMsgM6, STATUS_WSC_PIN_FAILURE, 18},
        {"M2 Authenticator", "12345670", wsc::kMsgM2, wsc::kEncrAes, false, false, wsc::kMsgM2, STATUS_WSC_MSG_INVALID,
         0},
        {"M4 Authenticator", "12345670", wsc::kMsgM4, wsc::kEncrAes, false, false, wsc::kMsgM4, STATUS_WSC_MSG_INVALID,
         0},
        {"M8 Authenticator", "12345670", wsc::kMsgM8, wsc::kEncrAes, false, false, wsc::kMsgM8, STATUS_WSC_MSG_INVALID,
         0},
        {"foreign nonce in M2", "12345670", 0, wsc::kEncrAes, false, true, wsc::kMsgM2, STATUS_WSC_NONCE_MISMATCH, 0},
        {"credential for another MAC", "12345670", 0, wsc::kEncrAes, true, false, wsc::kMsgM8, STATUS_WSC_NO_CREDENTIAL,
         13},
        {"WEP under version 2", "12345670", 0, wsc::kEncrWep, false, false, wsc::kMsgM8, STATUS_WSC_EAP_M7_SENT, 0},
        {"R-Hash1 wrong in its last byte", "12345670", 0, wsc::kEncrAes, false, false, wsc::kMsgM4,
         STATUS_WSC_PIN_FAILURE, 18, wsc::kMsgM4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartEnrollee("12345670");
        PlantProfile();
        wsc::SessionConfig rc = RegistrarConfig(c.registrarPin);
        rc.corruptAuthenticatorOf = c.corruptAuthOf;
        if (c.damageFirstHashOf == wsc::kMsgM4) rc.damageHash1Byte = 31;  // R-Hash1's last byte
        rc.skipPeerHashCheck = true;  // the registrar lets a wrong PIN through to the port's own check
        rc.credentials[0].encrType = c.encr;
        if (c.foreignMac) rc.credentials[0].mac = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
        wsc::Registrar registrar(rc);
        Tamper tamper = [&](uint8_t type, Bytes& eap) {
            if (!c.foreignNonceInM2 || type != wsc::kMsgM2) return;
            // The echoed Enrollee Nonce's first byte, inside the message after the 14-byte EAP-WSC header.
            for (size_t i = 14; i + 4 < eap.size(); ++i) {
                if (eap[i] == 0x10 && eap[i + 1] == 0x1A && eap[i + 2] == 0 && eap[i + 3] == 16) {
                    eap[i + 4] ^= 0x01;
                    break;
                }
            }
        };
        const auto steps = Run(registrar, tamper);
        EXPECT_EQ(StatusAfter(steps, c.refusedAt), c.status);
        EXPECT_EQ(registrar.outcome(), wsc::Outcome::Failed);
        EXPECT_EQ(registrar.failedAt(), wsc::kMsgNack) << registrar.failure();
        EXPECT_EQ(registrar.configError(), c.configError);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().type, 0xFF);
        EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EAP_FAILED);
        EXPECT_EQ(Wsc().WscState, WSC_STATE_OFF);
        EXPECT_TRUE(ProfileIsPlanted()) << "a refused exchange keeps the credentials held before";
        EXPECT_EQ(Wsc().WscProfileReady, 0);
    }
}

// A repeated M2 after M3 went out: M1 is restored as the message answered, M2 is accepted again and M3
// is sent again (the registrar checks it like the first).
TEST_F(WscExchange, ARepeatedM2IsAnsweredAgain) {
    StartEnrollee("12345670");
    wsc::Registrar registrar(RegistrarConfig("12345670"));
    std::optional<Bytes> m2;
    Tamper keep = [&](uint8_t type, Bytes& eap) {
        if (type == wsc::kMsgM2) m2 = eap;
    };
    std::optional<Bytes> packet = registrar.Start();
    for (int i = 0; i < 4 && packet; ++i) {
        Bytes eap = *packet;
        const auto p = wsc::ParseEap(eap);
        keep(p && !p->data.empty() ? wsc::MessageTypeOf(p->data).value_or(0) : 0, eap);
        WscEAPAction(pAd, AsFrame(eap));
        const auto sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        if (m2) {
            // The M3 sent, then the same M2 again gives the same M3.
            const Bytes first(sent[0].begin() + 50, sent[0].end());
            WscEAPAction(pAd, AsFrame(*m2));
            const auto again = TakeSent();
            ASSERT_EQ(again.size(), 1u);
            EXPECT_EQ(Bytes(again[0].begin() + 50, again[0].end()), first);
            EXPECT_EQ(Wsc().WscState, WSC_STATE_WAIT_M4);
            break;
        }
        packet = registrar.Receive(Bytes(sent[0].begin() + 36, sent[0].end()));
    }
    ASSERT_TRUE(m2.has_value());
}

// The ends of an exchange as the port reads them: NACK with configuration error 17 or 18, NACK and Done
// with a foreign nonce, and the port's own EAP-Failure.
TEST_F(WscExchange, NackAndDoneReaders) {
    StartEnrollee("12345670");
    REG_DATA& r = Wsc().RegData;
    const Bytes en(r.EnrolleeNonce, r.EnrolleeNonce + 16);
    const Bytes rn(16, 0x5A);
    auto nack = [&](const Bytes& enrollee, uint16_t error) {
        const Bytes body = wsc::BuildAckNack(wsc::kMsgNack, enrollee, rn, error, 0x20);
        return wsc::BuildEapWsc(wsc::kEapRequest, 7, 3, 0, 0, body);
    };
    struct Case {
        const char* name;
        LONG state;
        uint16_t error;
        bool foreign;
        LONG stateAfter;
        ULONG statusAfter;
    };
    const Case cases[] = {
        {"17 in a running exchange", WSC_STATE_WAIT_M6, 17, false, WSC_STATE_OFF, STATUS_WSC_EAP_FAILED},
        {"17 with no exchange", WSC_STATE_OFF, 17, false, WSC_STATE_OFF, STATUS_WSC_EAP_NACK_RECEIVED},
        {"18", WSC_STATE_WAIT_M6, 18, false, WSC_STATE_WAIT_EAPFAIL_AFTER_NACK, STATUS_WSC_EAP_NACK_RECEIVED},
        {"foreign enrollee nonce", WSC_STATE_WAIT_M6, 17, true, WSC_STATE_WAIT_M6, STATUS_WSC_EAP_M5_SENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wsc().WscState = c.state;
        Wsc().WscStatus = STATUS_WSC_EAP_M5_SENT;
        PlatformSetTimer(pPort, &pPort->Mlme.WscEAPRxTimeoutTimer, 15000);
        PlatformSetTimer(pPort, &pPort->Mlme.WscLEDTimerTimer, 15000);
        Bytes foreign = en;
        foreign[0] ^= 0xFF;
        WscReceiveEapNack(pAd, pPort, 7, AsFrame(nack(c.foreign ? foreign : en, c.error)));
        EXPECT_EQ(Wsc().WscState, c.stateAfter);
        EXPECT_EQ(Wsc().WscStatus, c.statusAfter);
        const bool ended = c.statusAfter == STATUS_WSC_EAP_FAILED;
        EXPECT_EQ(pPort->Mlme.WscEAPRxTimeoutTimer.bTimerSet != 0, !ended) << "the exchange timers";
        EXPECT_NE(pPort->Mlme.WscLEDTimerTimer.bTimerSet, 0) << "the LED timers keep running";
        PlatformCancelTimer(&pPort->Mlme.WscEAPRxTimeoutTimer, nullptr);
        PlatformCancelTimer(&pPort->Mlme.WscLEDTimerTimer, nullptr);
    }

    // Done, as a registrar reads it: a foreign Registrar Nonce is refused with 260; a foreign Enrollee Nonce
    // is taken.
    Wsc().WscConfigMode = WSC_REGISTRAR;
    const Bytes own(r.RegistrarNonce, r.RegistrarNonce + 16);
    Bytes other = own;
    other[15] ^= 0x80;
    const Bytes newEnrollee(16, 0x42);
    auto done = [&](const Bytes& registrarNonce) {
        return wsc::BuildEapWsc(wsc::kEapResponse, 9, 5, 0, 0,
                                wsc::BuildAckNack(wsc::kMsgDone, newEnrollee, registrarNonce, 0, 0x20));
    };
    EXPECT_EQ(WscReceiveEapDone(pAd, pPort, 9, AsFrame(done(other)), nullptr), FALSE);
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_NONCE_MISMATCH);
    EXPECT_EQ(WscReceiveEapDone(pAd, pPort, 9, AsFrame(done(own)), nullptr), TRUE);
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EAP_DONE_RECEIVED);
    EXPECT_EQ(Bytes(r.EnrolleeNonce, r.EnrolleeNonce + 16), newEnrollee);

    // The port's EAP-Failure: 40 bytes, EAP code 4 with the identifier answered, to the frame's sender.
    WpseSendEapFail(pAd, pPort, 0x3C, AsFrame(done(own)));
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 40u);
    EXPECT_EQ(Bytes(sent[0].begin() + 32, sent[0].end()), (Bytes{1, 0, 0, 4, 4, 0x3C, 0, 4}));
    EXPECT_EQ(0, std::memcmp(sent[0].data() + 4, kBssid, 6));
    Wsc().WscConfigMode = WSC_ENROLLEE;
}

// M2D to an enrollee waiting for M2: acknowledged on the air either way. A push-button enrollee told of
// "multiple PBC sessions" (configuration error 12) stops there with the overlap status, shown on the chip's
// LED, and nothing of the session (its EAP or push-button timers) starts it again; any other M2D (another
// error, the error's two bytes read big-endian; a PIN session; an error attribute of the wrong length) leaves
// it waiting for M2. The error is read
// wherever it stands in the message, other two-byte attributes after it included.
TEST_F(WscExchange, AnM2DStopsAPushButtonEnrolleeOnlyForASessionOverlap) {
    const Bytes kAssocStateAfter = {0x10, 0x02, 0x00, 0x02, 0x00, 0x00};
    const Bytes kThreeByteError = {0x10, 0x09, 0x00, 0x03, 0x00, 0x0C, 0x00};
    struct Case {
        const char* name;
        ULONG mode;
        uint16_t error;
        Bytes after;  // attributes following the message's own
        bool overlap;
    };
    const Case cases[] = {
        {"push button, multiple PBC sessions", WSC_PBC_MODE, 12, {}, true},
        {"push button, error 12 then another 2-byte attribute", WSC_PBC_MODE, 12, kAssocStateAfter, true},
        {"push button, registrar not ready", WSC_PBC_MODE, 0, {}, false},
        {"push button, 12 in the error's low byte only", WSC_PBC_MODE, 0x800C, {}, false},
        {"push button, an error of three bytes", WSC_PBC_MODE, 0, kThreeByteError, false},
        {"PIN, multiple PBC sessions", WSC_PIN_MODE, 12, {}, false},
    };
    pAd->RegistryCfg.LedCustMode = 1;  // a station's WPS statuses reach the LED
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartEnrollee("12345670", c.mode);
        Wsc().WscState = WSC_STATE_WAIT_M2;
        Wsc().WscStatus = STATUS_WSC_EAP_M1_SENT;
        // The session's timers as they run while M2 is awaited (the push-button decision still pending).
        PlatformSetTimer(pPort, &pPort->Mlme.WscEapM2TimeoutTimer, 5000);
        PlatformSetTimer(pPort, &pPort->Mlme.WscEAPRxTimeoutTimer, 15000);
        PlatformSetTimer(pPort, &pPort->Mlme.WscPBCTimeoutTimer, 10000);
        const REG_DATA& r = Wsc().RegData;
        Bytes body =
            wsc::BuildM2D(wsc::DeviceInfo{}, Bytes(r.EnrolleeNonce, r.EnrolleeNonce + 16), Bytes(16, 0x5A), c.error);
        body.insert(body.end(), c.after.begin(), c.after.end());
        host_.Run(kxsim::Ms(100));
        const uint32_t ledCommands = host_.Firmware()->State().ledCommands;
        heard_.clear();

        WscEAPEnrolleeAction(pAd, pPort, WSC_MSG_M2D, 5,
                             AsFrame(wsc::BuildEapWsc(wsc::kEapRequest, 5, wsc::kOpMsg, 0, 0, body)));
        const auto sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_GE(sent[0].size(), 49u);
        EXPECT_EQ(sent[0][48], 0x02) << "WSC_ACK";
        if (c.overlap) {
            host_.Run(kxsim::Sec(20));  // past every timer the session had
            EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_PBC_SESSION_OVERLAP);
            EXPECT_EQ(Wsc().WscState, WSC_STATE_OFF);
            // The overlap shows on the emulated chip: one LED command, behaviour 2 for LED 0.
            EXPECT_EQ(host_.Firmware()->State().ledCommands, ledCommands + 1);
            ASSERT_EQ(host_.Firmware()->State().ledBehavior.count(0), 1u);
            EXPECT_EQ(host_.Firmware()->State().ledBehavior.at(0), 2u);
            const bool probed = std::any_of(heard_.begin(), heard_.end(), [this](const Bytes& f) {
                return f.size() >= 16 && f[0] == 0x40 && std::memcmp(f.data() + 10, pPort->CurrentAddress, 6) == 0;
            });
            EXPECT_FALSE(probed) << "no new search after the overlap";
        } else {
            EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EAP_RSP_ACK_SENT);
            EXPECT_EQ(Wsc().WscState, WSC_STATE_RX_M2D);
        }
        WscCancelExchangeTimers(pPort);
        PlatformCancelTimer(&pPort->Mlme.WscPBCTimeoutTimer, nullptr);
    }
    pAd->RegistryCfg.LedCustMode = 0;
}

// The port as a station's registrar (role 2, the EAP peer) against an access point's enrollee (the EAP
// authenticator): M1 to M8, WSC_ACK after Done, EAP-Failure and success; and against a configured access
// point, whose M7 settings are adopted as the credential after a WSC_NACK instead of M8.
TEST_F(WscExchange, TheRegistrarRunsAgainstAnAccessPointsEnrollee) {
    const Bytes apSsid = {'k', 'x', '-', 'a', 'p', '-', 'n', 'o', 'w'};
    const Bytes apKey = {'a', 'p', '-', 'k', 'e', 'y', '-', '1', '2', '3', '4', '5'};
    for (const bool configured : {false, true}) {
        SCOPED_TRACE(configured ? "configured access point" : "access point to configure");
        StartRegistrar();
        WSC_PROFILE_TABLE& t = Wsc().WscProfile;
        std::memset(&t, 0, sizeof(t));
        if (!configured) HandOutKxNetwork();
        wsc::SessionConfig ec = AccessPointEnrollee();
        if (configured) {
            ec.device.wscState = 2;
            wsc::Credential now;
            now.ssid = apSsid;
            now.networkKey = apKey;
            ec.m7Settings = now;
        }
        wsc::Enrollee enrollee(ec);
        std::vector<std::pair<uint8_t, LONG>> states;  // the type received and the state after it
        const uint8_t lastOp = RunAsRegistrar(enrollee, &states);
        auto stateAfter = [&](uint8_t type) {
            for (const auto& s : states) {
                if (s.first == type) return s.second;
            }
            return static_cast<LONG>(-1);
        };
        EXPECT_EQ(stateAfter(wsc::kMsgM1), WSC_STATE_WAIT_M3);
        EXPECT_EQ(stateAfter(wsc::kMsgM3), WSC_STATE_WAIT_M5);
        EXPECT_EQ(stateAfter(wsc::kMsgM5), WSC_STATE_WAIT_M7);
        EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_CONFIGURED);
        EXPECT_EQ(Wsc().WscState, WSC_STATE_OFF);
        EXPECT_EQ(Wsc().AsExtreg, 1);
        if (!configured) {
            EXPECT_EQ(stateAfter(wsc::kMsgM7), WSC_STATE_WAIT_DONE);
            EXPECT_EQ(stateAfter(wsc::kMsgDone), WSC_STATE_WAIT_EAPFAIL);
            EXPECT_EQ(enrollee.outcome(), wsc::Outcome::Success) << enrollee.failure();
            ASSERT_EQ(enrollee.receivedCredentials().size(), 1u);
            EXPECT_EQ(enrollee.receivedCredentials()[0].ssid, kSsid);
            EXPECT_EQ(enrollee.receivedCredentials()[0].networkKey, kPassphrase);
        } else {
            EXPECT_EQ(lastOp, WSC_OPCODE_NACK) << "M7 of a configured access point is answered with WSC_NACK";
            EXPECT_TRUE(enrollee.receivedCredentials().empty());
            ASSERT_EQ(t.ProfileCount, 1u);
            EXPECT_EQ(Bytes(t.Profile[0].SSID.Ssid, t.Profile[0].SSID.Ssid + t.Profile[0].SSID.SsidLength), apSsid);
            EXPECT_EQ(Bytes(t.Profile[0].Key, t.Profile[0].Key + t.Profile[0].KeyLength), apKey);
            EXPECT_EQ(0, std::memcmp(t.Profile[0].MacAddr, kBssid, 6));
        }
    }
    Wsc().WscConfigMode = WSC_ENROLLEE;
}

// A configured access point of version 2 is reconfigured (M8 with the registrar's credential) only when the
// user chose it and its scan entry does not say it is locked; otherwise, and always against version 1.0,
// the registrar only reads its settings (WSC_NACK after M7, the M7 settings adopted). The access point's
// enrollee is the simulated peers'; what it received decides.
TEST_F(WscExchange, AConfiguredAccessPointIsReconfiguredOnlyWhenChosenAndUnlocked) {
    const Bytes apSsid = {'k', 'x', '-', 'o', 'l', 'd'};
    struct Case {
        const char* name;
        uint8_t apVersion2;  // 0: a version 1.0 access point
        UCHAR locked;
        ULONG reconfig;
        bool m8;
    };
    const Case cases[] = {
        {"chosen, unlocked", 0x20, 0, 1, true},
        {"chosen, locked", 0x20, 1, 1, false},
        {"not chosen", 0x20, 0, 0, false},
        {"chosen, version 1.0", 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartRegistrar();
        pPort->ReconfigAPSelbyUser = c.reconfig;
        BSS_TABLE& tab = pAd->ScanTab;
        BssTableInit(&tab);
        tab.BssNr = 1;
        std::memcpy(tab.BssEntry[0].Bssid, kBssid, 6);
        tab.BssEntry[0].bWscApSetupLocked = c.locked;
        WSC_PROFILE_TABLE& t = Wsc().WscProfile;
        HandOutKxNetwork();
        wsc::SessionConfig ec = AccessPointEnrollee();
        ec.device.wscState = 2;
        ec.device.version2 = c.apVersion2;
        wsc::Credential now;
        now.ssid = apSsid;
        now.networkKey = Bytes(12, 'q');
        ec.m7Settings = now;
        wsc::Enrollee enrollee(ec);
        std::vector<std::pair<uint8_t, LONG>> states;
        const uint8_t lastOp = RunAsRegistrar(enrollee, &states);
        if (c.m8) {
            EXPECT_EQ(enrollee.outcome(), wsc::Outcome::Success) << enrollee.failure();
            ASSERT_EQ(enrollee.receivedCredentials().size(), 1u);
            EXPECT_EQ(enrollee.receivedCredentials()[0].ssid, kSsid) << "the access point got the new settings";
        } else {
            EXPECT_EQ(lastOp, WSC_OPCODE_NACK);
            EXPECT_TRUE(enrollee.receivedCredentials().empty());
            EXPECT_EQ(Bytes(t.Profile[0].SSID.Ssid, t.Profile[0].SSID.Ssid + t.Profile[0].SSID.SsidLength), apSsid)
                << "its current settings were read";
        }
        EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_CONFIGURED);
        BssTableInit(&tab);
    }
    pPort->ReconfigAPSelbyUser = 0;
    Wsc().WscConfigMode = WSC_ENROLLEE;
}

// A wrong PIN seen by the registrar at M5: its check fails the E-Hash1 commitment, the port answers with
// WSC_NACK carrying configuration error 18 and ends in 516 on the access point's EAP-Failure.
TEST_F(WscExchange, TheRegistrarRefusesM5OfAnotherPin) {
    StartRegistrar();
    wsc::SessionConfig ec;
    ec.pin = "11115670";
    ec.eapAuthenticator = true;
    ec.skipPeerHashCheck = true;  // the enrollee lets the port's own check find the wrong PIN
    std::memcpy(ec.device.mac.data(), kBssid, 6);
    wsc::Enrollee enrollee(ec);
    std::vector<std::pair<uint8_t, LONG>> states;
    RunAsRegistrar(enrollee, &states);
    EXPECT_EQ(enrollee.outcome(), wsc::Outcome::Failed);
    EXPECT_EQ(enrollee.failedAt(), wsc::kMsgNack) << enrollee.failure();
    EXPECT_EQ(enrollee.configError(), 18) << "device password authentication failure";
    std::vector<uint8_t> got;
    for (const auto& m : enrollee.messages()) {
        if (!m.sent) got.push_back(m.type);
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{wsc::kMsgM2, wsc::kMsgM4, wsc::kMsgNack}));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().first, 0xFF);
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EAP_FAILED);
    EXPECT_EQ(Wsc().WscState, WSC_STATE_OFF);
    Wsc().WscConfigMode = WSC_ENROLLEE;
}

// The message types the peer received, in order.
std::vector<uint8_t> Received(const wsc::Session& peer) {
    std::vector<uint8_t> got;
    for (const auto& m : peer.messages()) {
        if (!m.sent) got.push_back(m.type);
    }
    return got;
}

// The message type an EAP packet carries (0xFF: EAP-Failure, 0: none).
uint8_t TypeOf(const Bytes& eap) {
    if (!eap.empty() && eap[0] == wsc::kEapFailure) return 0xFF;
    const auto p = wsc::ParseEap(eap);
    return p && !p->data.empty() ? wsc::MessageTypeOf(p->data).value_or(0) : 0;
}

// PIN guessing against the port's PIN as enrollee: rogue registrars each try a PIN whose first half is
// wrong. The first three guesses reach the port's check of M4 (the WSC_NACK they get says device password
// failure, 18); after them the port answers WSC_Start with WSC_NACK "setup locked" (15) and sends no M1, so
// no guess is checked, the right PIN included, until the lock-out's minute runs out. Push button runs during
// the lock-out. The next lock-out without a success in between lasts twice as long, and the utility's new
// PIN ends it.
TEST_F(WscExchange, PinGuessingMeetsTheLockOut) {
    // One PIN exchange against a registrar of Pin; the configuration error the registrar read, 0 for success.
    auto attempt = [&](const char* pin, bool* sawM1) {
        StartEnrollee("12345670");
        wsc::SessionConfig rc = RegistrarConfig(pin);
        rc.skipPeerHashCheck = true;  // the guesser goes on to M4 whatever the port's M3 says
        wsc::Registrar registrar(rc);
        Run(registrar);
        const auto got = Received(registrar);
        *sawM1 = std::find(got.begin(), got.end(), wsc::kMsgM1) != got.end();
        return registrar.outcome() == wsc::Outcome::Success ? 0 : static_cast<int>(registrar.configError());
    };
    int checked = 0;
    int refused = 0;
    for (int i = 0; i < 8; ++i) {
        char guess[9];
        std::snprintf(guess, sizeof(guess), "%04d5670", 1000 + i);
        bool sawM1 = false;
        const int error = attempt(guess, &sawM1);
        if (error == 18) ++checked;
        if (error == 15) {
            ++refused;
            EXPECT_FALSE(sawM1) << "a refused attempt gets no M1";
        }
    }
    EXPECT_EQ(checked, 3);
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_PIN_LOCKED) << "the utility reads why";
    bool sawM1 = false;
    EXPECT_EQ(attempt("12345670", &sawM1), 15) << "the right PIN waits for the lock-out's end too";

    // Push button is not locked out.
    StartEnrollee("00000000", WSC_PBC_MODE);
    wsc::SessionConfig pbc = RegistrarConfig("00000000");
    pbc.passwordId = wsc::kPasswordIdPushButton;
    wsc::Registrar button(pbc);
    Run(button);
    EXPECT_EQ(button.outcome(), wsc::Outcome::Success) << button.failure();

    // Past the minute the right PIN runs, and its success starts the count over.
    host_.Run(kxsim::Sec(61));
    EXPECT_EQ(attempt("12345670", &sawM1), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(attempt("11115670", &sawM1), 18) << i;
    host_.Run(kxsim::Sec(61));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(attempt("11115670", &sawM1), 18) << "the first lock-out ended, " << i;
    // The second lock-out in a row lasts two minutes: one minute on, still locked.
    host_.Run(kxsim::Sec(61));
    EXPECT_EQ(attempt("12345670", &sawM1), 15);
    // The user's new PIN through the utility's request ends it.
    kxhost::NativeWifiOs os(host_);
    constexpr NDIS_OID kSetWscPinCode = 0xFF8C004D;
    const std::vector<uint8_t> pin = {'1', '2', '3', '4', '5', '6', '7', '0'};
    ASSERT_EQ(os.Set(kSetWscPinCode, pin).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(attempt("12345670", &sawM1), 0);
}

// The port's PIN as a registrar (a station configuring an access point): three enrollees of a wrong PIN
// fail at the port's check of M5, each against another registrar PIN (a PIN that failed once is spent); the
// fourth enrollee's M1 is answered with WSC_NACK "setup locked" instead of M2.
TEST_F(WscExchange, TheRegistrarLocksPinExchangesOutAfterRepeatedFailures) {
    const char* const pins[] = {"12345670", "23456781", "34567892", "45678903"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        StartRegistrar(pins[i]);
        wsc::SessionConfig ec = AccessPointEnrollee();
        ec.pin = "11115670";
        ec.skipPeerHashCheck = true;
        wsc::Enrollee enrollee(ec);
        std::vector<std::pair<uint8_t, LONG>> states;
        RunAsRegistrar(enrollee, &states);
        EXPECT_EQ(enrollee.outcome(), wsc::Outcome::Failed);
        if (i < 3) {
            EXPECT_EQ(enrollee.configError(), 18);
            EXPECT_EQ(Received(enrollee), (std::vector<uint8_t>{wsc::kMsgM2, wsc::kMsgM4, wsc::kMsgNack}));
        } else {
            EXPECT_EQ(enrollee.configError(), 15);
            EXPECT_EQ(Received(enrollee), (std::vector<uint8_t>{wsc::kMsgNack})) << "no M2 while locked out";
            EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_PIN_LOCKED);
        }
    }
    Wsc().WscConfigMode = WSC_ENROLLEE;
}

// A registrar PIN whose first half went out in M4 of an exchange that failed is spent: the next exchange on it
// gets WSC_NACK "setup locked" and no M2, also in a new session; another PIN runs again (to M4), and a
// success on a PIN leaves it usable.
TEST_F(WscExchange, ARegistrarPinThatRevealedHalfOfItselfInAFailedExchangeIsSpent) {
    struct Case {
        const char* name;
        const char* registrarPin;
        const char* enrolleePin;
        std::vector<uint8_t> received;
    } const cases[] = {
        {"a guess fails at M5", "12345670", "11115670", {wsc::kMsgM2, wsc::kMsgM4, wsc::kMsgNack}},
        {"the same PIN again", "12345670", "12345670", {wsc::kMsgNack}},
        {"another PIN", "87654325", "87654325", {wsc::kMsgM2, wsc::kMsgM4, wsc::kMsgM6, wsc::kMsgM8, wsc::kMsgAck}},
        {"that PIN again after its success",
         "87654325",
         "87654325",
         {wsc::kMsgM2, wsc::kMsgM4, wsc::kMsgM6, wsc::kMsgM8, wsc::kMsgAck}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartRegistrar(c.registrarPin);
        HandOutKxNetwork();
        wsc::SessionConfig ec = AccessPointEnrollee();
        ec.pin = c.enrolleePin;
        ec.skipPeerHashCheck = true;
        wsc::Enrollee enrollee(ec);
        std::vector<std::pair<uint8_t, LONG>> states;
        RunAsRegistrar(enrollee, &states);
        EXPECT_EQ(Received(enrollee), c.received);
    }
    Wsc().WscConfigMode = WSC_ENROLLEE;
}

// An M1 that arrives in the middle of the registrar's exchange (after M3, here another enrollee's nonce)
// changes nothing: no answer, the enrollee's data and nonce stay, and the exchange runs on to M8.
TEST_F(WscExchange, AnM1InTheMiddleOfTheExchangeChangesNothing) {
    StartRegistrar();
    HandOutKxNetwork();
    wsc::Enrollee enrollee(AccessPointEnrollee());
    std::optional<Bytes> m1;
    std::optional<Bytes> packet = enrollee.Start();
    for (int i = 0; i < 40 && packet.has_value(); ++i) {
        const uint8_t type = TypeOf(*packet);
        if (type == wsc::kMsgM1) m1 = *packet;
        WscEAPAction(pAd, AsFrame(*packet));
        const auto sent = TakeSent();
        if (type == wsc::kMsgM3) {
            ASSERT_TRUE(m1.has_value());
            ASSERT_EQ(Wsc().WscState, WSC_STATE_WAIT_M5);
            const Bytes nonce(Wsc().RegData.EnrolleeNonce, Wsc().RegData.EnrolleeNonce + 16);
            const Bytes pke(Wsc().RegData.Pke, Wsc().RegData.Pke + 192);
            const ULONG status = Wsc().WscStatus;
            Bytes other = *m1;
            for (size_t j = 14; j + 4 < other.size(); ++j) {  // another Enrollee Nonce
                if (other[j] == 0x10 && other[j + 1] == 0x1A && other[j + 2] == 0 && other[j + 3] == 16) {
                    other[j + 4] ^= 0x5A;
                    break;
                }
            }
            WscEAPAction(pAd, AsFrame(other));
            EXPECT_TRUE(TakeSent().empty()) << "no answer to the M1";
            EXPECT_EQ(Wsc().WscState, WSC_STATE_WAIT_M5);
            EXPECT_EQ(Wsc().WscStatus, status);
            EXPECT_EQ(Bytes(Wsc().RegData.EnrolleeNonce, Wsc().RegData.EnrolleeNonce + 16), nonce);
            EXPECT_EQ(Bytes(Wsc().RegData.Pke, Wsc().RegData.Pke + 192), pke);
        }
        if (sent.empty()) break;
        packet = enrollee.Receive(Bytes(sent[0].begin() + 36, sent[0].end()));
    }
    EXPECT_EQ(enrollee.outcome(), wsc::Outcome::Success) << enrollee.failure();
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_CONFIGURED);
    Wsc().WscConfigMode = WSC_ENROLLEE;
}

// A peer that repeats a message (it did not get the port's answer) gets the same answer again byte for
// byte, new IV and all; the peer, given that copy, goes on to the end. Both roles, every repeatable
// message whose answer carries encrypted settings or a fresh secret.
TEST_F(WscExchange, ARepeatedMessageIsAnsweredWithTheSameBytes) {
    struct Case {
        bool registrar;  // the port's role
        uint8_t repeated;
    };
    const Case cases[] = {
        {false, wsc::kMsgM4}, {false, wsc::kMsgM6}, {true, wsc::kMsgM3}, {true, wsc::kMsgM5}, {true, wsc::kMsgM7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.registrar ? "registrar, " : "enrollee, ") + std::to_string(c.repeated));
        std::unique_ptr<wsc::Session> peer;
        if (c.registrar) {
            StartRegistrar();
            HandOutKxNetwork();
            peer = std::make_unique<wsc::Enrollee>(AccessPointEnrollee());
        } else {
            StartEnrollee("12345670");
            peer = std::make_unique<wsc::Registrar>(RegistrarConfig("12345670"));
        }
        bool repeatedOnce = false;
        std::optional<Bytes> packet = peer->Start();
        for (int i = 0; i < 40 && packet.has_value(); ++i) {
            const uint8_t type = TypeOf(*packet);
            WscEAPAction(pAd, AsFrame(*packet));
            auto sent = TakeSent();
            if (type == c.repeated && !repeatedOnce) {
                repeatedOnce = true;
                ASSERT_EQ(sent.size(), 1u);
                const LONG state = Wsc().WscState;
                WscEAPAction(pAd, AsFrame(*packet));
                const auto again = TakeSent();
                ASSERT_EQ(again.size(), 1u);
                EXPECT_EQ(Bytes(again[0].begin() + 50, again[0].end()), Bytes(sent[0].begin() + 50, sent[0].end()))
                    << "the same answer";
                EXPECT_EQ(Wsc().WscState, state);
                sent = again;
            }
            if (sent.empty()) break;
            packet = peer->Receive(Bytes(sent[0].begin() + 36, sent[0].end()));
        }
        EXPECT_TRUE(repeatedOnce);
        EXPECT_EQ(peer->outcome(), wsc::Outcome::Success) << peer->failure();
        EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_CONFIGURED);
    }
    Wsc().WscConfigMode = WSC_ENROLLEE;
}

// The enrollee's checks of M4, M6 and M8 as a registrar's faults show them, each with the status of the
// port's check and the WSC_NACK that ends the exchange: the Authenticator compared to its last byte, the Key
// Wrap Authenticator inside the encrypted settings, the echoed nonce under a good Authenticator.
TEST_F(WscExchange, TheEnrolleesMessageChecks) {
    enum Fault { kLastAuthByte, kKeyWrap, kNoKeyWrap, kNonce };
    struct Case {
        const char* name;
        Fault fault;
        uint8_t at;
        ULONG status;
    };
    const Case cases[] = {
        {"M4 Authenticator's last byte", kLastAuthByte, wsc::kMsgM4, STATUS_WSC_MSG_INVALID},
        {"M8 Authenticator's last byte", kLastAuthByte, wsc::kMsgM8, STATUS_WSC_MSG_INVALID},
        {"M4 Key Wrap Authenticator", kKeyWrap, wsc::kMsgM4, STATUS_WSC_MSG_INVALID},
        {"M6 Key Wrap Authenticator", kKeyWrap, wsc::kMsgM6, STATUS_WSC_MSG_INVALID},
        {"M8 Key Wrap Authenticator", kKeyWrap, wsc::kMsgM8, STATUS_WSC_MSG_INVALID},
        {"M4 without a Key Wrap Authenticator", kNoKeyWrap, wsc::kMsgM4, STATUS_WSC_MSG_INVALID},
        {"M8 without a Key Wrap Authenticator", kNoKeyWrap, wsc::kMsgM8, STATUS_WSC_MSG_INVALID},
        {"M4 nonce", kNonce, wsc::kMsgM4, STATUS_WSC_NONCE_MISMATCH},
        {"M6 nonce", kNonce, wsc::kMsgM6, STATUS_WSC_NONCE_MISMATCH},
        {"M8 nonce", kNonce, wsc::kMsgM8, STATUS_WSC_NONCE_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartEnrollee("12345670");
        PlantProfile();
        wsc::SessionConfig rc = RegistrarConfig("12345670");
        if (c.fault == kKeyWrap) rc.corruptKeyWrapOf = c.at;
        if (c.fault == kNoKeyWrap) rc.omitKeyWrapOf = c.at;
        if (c.fault == kNonce) rc.foreignNonceIn = c.at;
        wsc::Registrar registrar(rc);
        Tamper tamper = [&](uint8_t type, Bytes& eap) {
            if (c.fault == kLastAuthByte && type == c.at) eap.back() ^= 0x01;
        };
        const auto steps = Run(registrar, tamper);
        EXPECT_EQ(StatusAfter(steps, c.at), c.status);
        EXPECT_EQ(registrar.failedAt(), wsc::kMsgNack) << registrar.failure();
        EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EAP_FAILED);
        EXPECT_TRUE(ProfileIsPlanted());
    }
}

// Message order and framing: an M8 while the port waits for M6 changes nothing (no answer, no check, the
// credentials held stay), and a whole message that carries the LF flag with its length field is read after
// that field. The exchange runs on to the end.
TEST_F(WscExchange, AnEarlyM8IsIgnoredAndAWholeMessageMayCarryItsLength) {
    StartEnrollee("12345670");
    PlantProfile();
    wsc::Registrar registrar(RegistrarConfig("12345670"));
    bool early = false;
    std::optional<Bytes> packet = registrar.Start();
    for (int i = 0; i < 40 && packet.has_value(); ++i) {
        Bytes eap = *packet;
        const uint8_t type = TypeOf(eap);
        if (type == wsc::kMsgM6) {
            // The same packet relabelled M8 (its Message Type attribute follows the Version attribute).
            Bytes m8 = eap;
            ASSERT_EQ(m8[14 + 5], 0x10);
            ASSERT_EQ(m8[14 + 6], 0x22);
            m8[14 + 9] = wsc::kMsgM8;
            WscEAPAction(pAd, AsFrame(m8));
            EXPECT_TRUE(TakeSent().empty());
            EXPECT_EQ(Wsc().WscState, WSC_STATE_WAIT_M6);
            EXPECT_TRUE(ProfileIsPlanted());
            early = true;
        }
        if (type >= wsc::kMsgM2 && type <= wsc::kMsgM8) {
            // LF set on an unfragmented message, the 16-bit message length after the flags.
            const size_t len = eap.size() - 14;
            eap[13] |= 0x02;
            eap.insert(eap.begin() + 14, {static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
            eap[2] = static_cast<uint8_t>(eap.size() >> 8);
            eap[3] = static_cast<uint8_t>(eap.size());
        }
        WscEAPAction(pAd, AsFrame(eap));
        const auto sent = TakeSent();
        if (sent.empty()) break;
        packet = registrar.Receive(Bytes(sent[0].begin() + 36, sent[0].end()));
    }
    EXPECT_TRUE(early);
    EXPECT_EQ(registrar.outcome(), wsc::Outcome::Success) << registrar.failure();
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_CONFIGURED);
}

// The attribute walk takes an attribute that ends exactly at the message's end and stops at one whose
// length runs a byte past it.
TEST(WscAttrWalk, StopsAtTheMessagesEnd) {
    for (const bool past : {false, true}) {
        SCOPED_TRACE(past ? "one byte past" : "exactly at the end");
        const Bytes msg = {0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x22, 0x00, static_cast<uint8_t>(past ? 3 : 2),
                           0x04, 0x05};
        WSC_ATTR_CURSOR c{msg.data(), static_cast<ULONG>(msg.size()), 0};
        USHORT type = 0;
        USHORT len = 0;
        const UCHAR* v = nullptr;
        ASSERT_TRUE(WscAttrNext(&c, &type, &len, &v));
        EXPECT_EQ(type, 0x104A);
        EXPECT_EQ(WscAttrNext(&c, &type, &len, &v), past ? FALSE : TRUE);
        if (!past) {
            EXPECT_EQ(type, 0x1022);
            EXPECT_EQ(len, 2);
            EXPECT_FALSE(WscAttrNext(&c, &type, &len, &v));
        }
    }
}

// A text attribute is its field up to the first NUL (with the NUL when asked) and never more than the field:
// a field filled to its end without one stops there, whatever the memory behind it holds.
TEST(WscAttrWrite, ATextAttributeEndsAtItsNulOrItsField) {
    const struct {
        const char* name;
        const char* text;  // the field's 8 bytes, then one byte that is not the field's
        BOOLEAN withNul;
        USHORT len;
    } cases[] = {
        {"short text", "ab\0\0\0\0\0\0Z", FALSE, 2},
        {"short text with its NUL", "ab\0\0\0\0\0\0Z", TRUE, 3},
        {"full field", "abcdefghZ", FALSE, 8},
        {"full field, no room for a NUL", "abcdefghZ", TRUE, 8},
    };
    for (const auto& c : cases) {
        UCHAR field[9];
        std::memcpy(field, c.text, sizeof(field));
        UCHAR buf[32] = {};
        WSC_MSG_WRITER w;
        WscWriterInit(&w, buf, sizeof(buf));
        WscPutString(&w, 0x1021, field, 8, c.withNul);
        ASSERT_FALSE(w.bOverflow) << c.name;
        EXPECT_EQ(w.Length, 4u + c.len) << c.name;
        EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x10, 0x21, 0x00, static_cast<uint8_t>(c.len)})) << c.name;
        EXPECT_EQ(Bytes(buf + 4, buf + 4 + c.len), Bytes(field, field + c.len)) << c.name;
    }
}

// A wrong PIN seen by the enrollee at M4: it refuses the registrar's R-Hash commitment with WSC_NACK. The
// port takes the NACK (the exchange waits for the EAP-Failure that ends it) and answers with its own.
TEST_F(WscExchange, TheRegistrarTakesTheEnrolleesNackAndAnswersWithItsOwn) {
    StartRegistrar();
    wsc::SessionConfig ec;
    ec.pin = "11115670";
    ec.eapAuthenticator = true;
    std::memcpy(ec.device.mac.data(), kBssid, 6);
    wsc::Enrollee enrollee(ec);
    std::vector<std::pair<uint8_t, LONG>> states;
    RunAsRegistrar(enrollee, &states);
    EXPECT_EQ(enrollee.outcome(), wsc::Outcome::Failed);
    EXPECT_EQ(enrollee.failedAt(), wsc::kMsgM4) << enrollee.failure();
    std::vector<uint8_t> got;
    for (const auto& m : enrollee.messages()) {
        if (!m.sent) got.push_back(m.type);
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{wsc::kMsgM2, wsc::kMsgM4, wsc::kMsgNack}));
    // After the enrollee's NACK (the state seen when the port had taken it) the port waits for the
    // EAP-Failure, which ends the exchange.
    bool afterNack = false;
    for (const auto& s : states) {
        if (s.first == wsc::kMsgNack) {
            afterNack = true;
            EXPECT_EQ(s.second, WSC_STATE_WAIT_EAPFAIL_AFTER_NACK);
        }
    }
    EXPECT_TRUE(afterNack);
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EAP_FAILED);
    EXPECT_EQ(Wsc().WscState, WSC_STATE_OFF);
    Wsc().WscConfigMode = WSC_ENROLLEE;
}

}  // namespace test_wsc_exchange
