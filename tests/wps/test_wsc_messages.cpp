// The registration messages and the key schedule against the simulated peers' own WSC code (OpenSSL): with
// fixed private keys, nonces and addresses the session keys, PSKs, hash commitments, Authenticators and
// Encrypted Settings equal the peers' values; the messages the port puts on the air have the sizes of
// their attribute lists and parse in the peers' code; an encryption without its work buffer sends nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/wps/wps.h"
#include "sim/peers/wps_attrs.h"
#include "sim/peers/wps_crypto.h"
#include "sim/peers/wps_session.h"
#include "tests/support/pool_probe.h"
#include "tests/wps/wsc_air_fixture.h"

namespace test_wsc_messages {

namespace wsc = kxpeer::wsc;
using Bytes = kxpeer::Bytes;

// Builds a repeatable byte pattern, so both sides of a comparison can be given the same key or
// nonce. The step of 13 is odd, so no value repeats within 256 bytes, which covers the 192-byte
// keys. Sums past 255 wrap: with seed 0xA1 (161), index 8 gives 161 + 104 = 265, stored as 9.
Bytes Fill(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 13 * i);
    return b;
}

// Both private values are 192 bytes because FixSession copies exactly that many into DhPrivateKey.
// The seeds differ, so swapping the two roles by mistake changes the result.
const Bytes kEnrolleePrivate = Fill(192, 0x31);
const Bytes kRegistrarPrivate = Fill(192, 0x77);
// The enrollee's nonce is kN1 and the registrar's is kN2. Both enter the key derivation in that
// order, at 16 bytes each.
const Bytes kN1 = Fill(16, 0xA1);
const Bytes kN2 = Fill(16, 0xB2);
// The address is an input to the key derivation, so it must be the same in FixSession, PeerKeys
// and the M1 that the peers build. M8 also copies it into the profile entry.
const kxpeer::Mac kEnrolleeMac = {0x02, 0x4B, 0x58, 0x00, 0x00, 0x0E};

// Runs the port in one role at a time and checks it with the peers' code. FixSession replaces the
// random parts of a session with known values, PeerKeys computes the matching keys independently,
// and SentMessage and Parse turn what went on the air into attributes. The secret nonces (Es1,
// Es2, Rs1, Rs2) stay random, so tests read them back from Reg().
class WscMessages : public kxtest::WscOnAir {
  protected:
    WSC_CTRL& Wsc() { return pPort->WscControl; }
    REG_DATA& Reg() { return pPort->WscControl.RegData; }

    // The one WSC message the port put on the air since the last call (the data of its EAP-WSC frame).
    Bytes SentMessage() {
        const auto frames = TakeSent();
        EXPECT_EQ(frames.size(), 1u);
        // The ASSERT macros return void and cannot be used in a helper that returns a value. The
        // count is therefore tested again before frames[0] is touched, and a failed call yields an
        // empty message.
        if (frames.size() != 1) return {};
        // The EAP packet starts at byte 36: 24 bytes of 802.11 header, 8 of LLC/SNAP and 4 of
        // EAPOL header come first.
        const auto eap = wsc::ParseEap(frames[0].data() + 36, frames[0].size() - 36);
        EXPECT_TRUE(eap.has_value());
        return eap ? eap->data : Bytes{};
    }

    // A session of the port in a role with the fixed values: both public keys from the peers' code, the
    // nonces, the enrollee's address, the own private key.
    void FixSession(ULONG mode) {
        // The mode must be set before WscInitRegistrarPair, which makes the public key of the role
        // it finds there. The fixed values must be copied after it, because that call generates
        // fresh ones and would overwrite them.
        Wsc().WscConfigMode = mode;
        WscInitRegistrarPair(pAd, pPort);
        // A role holds its own private key and both public keys. Since g^(ab) is the same from
        // either side, the port reaches the same shared secret in both modes.
        const Bytes& own = mode == WSC_ENROLLEE ? kEnrolleePrivate : kRegistrarPrivate;
        std::memcpy(Reg().DhPrivateKey, own.data(), 192);
        std::memcpy(Reg().Pke, wsc::DhPublicKey(kEnrolleePrivate).data(), 192);
        std::memcpy(Reg().Pkr, wsc::DhPublicKey(kRegistrarPrivate).data(), 192);
        std::memcpy(Reg().EnrolleeNonce, kN1.data(), 16);
        std::memcpy(Reg().RegistrarNonce, kN2.data(), 16);
        std::memcpy(Reg().EnrolleeInfo.MacAddr, kEnrolleeMac.data(), 6);
        // Exactly eight digits are copied, without a NUL. PinHalfLen gives the split: 4 makes the
        // halves "1234" and "5670", which lead to Psk1 and Psk2.
        std::memcpy(Reg().PinCode, "12345670", 8);
        Reg().PinHalfLen = 4;
    }
    // Derives the keys from the enrollee's side, with its private key and the registrar's public
    // key. The result also serves as the expected value for the registrar, because the
    // Diffie-Hellman secret is shared. On failure it reports the error and returns
    // default-constructed keys.
    wsc::SessionKeys PeerKeys() {
        const auto k =
            wsc::DeriveSessionKeys(kEnrolleePrivate, wsc::DhPublicKey(kRegistrarPrivate), kN1, kEnrolleeMac, kN2);
        EXPECT_TRUE(k.has_value());
        return k ? *k : wsc::SessionKeys{};
    }
    // Copies the bytes, so the result keeps its value when a later call changes the port's array.
    static Bytes B(const UCHAR* p, size_t n) { return Bytes(p, p + n); }
    // Returns an empty value for a missing attribute, so comparing it with a non-empty expected
    // value fails rather than dereferencing a null pointer.
    static Bytes Value(const std::vector<wsc::Attr>& attrs, uint16_t type) {
        const wsc::Attr* a = wsc::FindAttr(attrs, type);
        return a != nullptr ? a->value : Bytes{};
    }
    // Also reports mandatory attributes that the message lacks, so every message passed through
    // here gets that check. The failures are not fatal: a body that does not parse comes back as
    // an empty list.
    std::vector<wsc::Attr> Parse(const Bytes& body) {
        const auto attrs = wsc::ParseAttrs(body);
        EXPECT_TRUE(attrs.has_value());
        EXPECT_TRUE(wsc::MissingAttrs(body).empty()) << "the peers' list of mandatory attributes";
        return attrs ? *attrs : std::vector<wsc::Attr>{};
    }
    // Plays the receive side by recording a message as the last one received. The Authenticator of
    // the next message sent covers these bytes, so this must be called with the right predecessor
    // before the send. The message must fit LastRxMsg.Data.
    void SetLastRx(const Bytes& m) {
        Wsc().LastRxMsg.Length = static_cast<ULONG>(m.size());
        std::memcpy(Wsc().LastRxMsg.Data, m.data(), m.size());
    }
};

TEST_F(WscMessages, PublicKeysAreTwoToThePrivateValueAndSessionsDiffer) {
    for (ULONG mode : {WSC_ENROLLEE, WSC_REGISTRAR}) {
        SCOPED_TRACE(mode);
        Wsc().WscConfigMode = mode;
        WscInitRegistrarPair(pAd, pPort);
        // Taken as a copy, because the second WscInitRegistrarPair overwrites the same REG_DATA.
        const REG_DATA first = Reg();
        const UCHAR* pub = mode == WSC_ENROLLEE ? first.Pke : first.Pkr;
        // The port's random private value is handed to the peers' code, which recomputes the
        // public key. This checks the port's own exponentiation without fixing its input.
        EXPECT_EQ(B(pub, 192), wsc::DhPublicKey(B(first.DhPrivateKey, 192))) << "OpenSSL's 2^x mod p";
        WscInitRegistrarPair(pAd, pPort);
        EXPECT_NE(B(first.DhPrivateKey, 192), B(Reg().DhPrivateKey, 192));
        if (mode == WSC_ENROLLEE) {
            EXPECT_NE(B(first.EnrolleeNonce, 16), B(Reg().EnrolleeNonce, 16));
            EXPECT_NE(B(first.Es1, 16), B(Reg().Es1, 16));
            // The two secret nonces must also differ from each other. E-S1 is disclosed in M5,
            // before E-S2 in M7, so equal values would open the second commitment, and with it the
            // second PIN half, one step early.
            EXPECT_NE(B(Reg().Es1, 16), B(Reg().Es2, 16));
        } else {
            EXPECT_NE(B(first.RegistrarNonce, 16), B(Reg().RegistrarNonce, 16));
            EXPECT_NE(B(first.Rs2, 16), B(Reg().Rs2, 16));
        }
    }
}

TEST_F(WscMessages, TheOwnDeviceInformation) {
    // The defaults: UUID "QuorinWPS-" and the port's address; the password ID of the method; the band of the
    // PHY mode.
    const struct {
        // The expected password IDs are written as the two bytes that go on the air, high byte
        // first: push button is 0x0004, hence {0, 4}.
        ULONG mode;
        Bytes pwdId;
    } modes[] = {{WSC_PIN_MODE, {0, 0}},
                 {WSC_PBC_MODE, {0, 4}},
                 {WSC_PIN_MODE_USER_SPEC, {0, 1}},
                 {WSC_PIN_MODE_REGISTRA_SPEC, {0, 5}}};
    Wsc().WscConfigMode = WSC_ENROLLEE;
    for (const auto& m : modes) {
        Wsc().WscMode = m.mode;
        WscInitRegistrarPair(pAd, pPort);
        // Compared as raw bytes because the field is kept in network order. Comparing it as an
        // integer would give a different result on a little-endian host.
        EXPECT_EQ(B(reinterpret_cast<const UCHAR*>(&Reg().EnrolleeInfo.DevPwdId), 2), m.pwdId);
    }
    const Bytes uuid = B(Reg().EnrolleeInfo.Uuid, 16);
    EXPECT_EQ(Bytes(uuid.begin(), uuid.begin() + 10), Bytes({'Q', 'u', 'o', 'r', 'i', 'n', 'W', 'P', 'S', '-'}));
    // The ten characters of the prefix and the six address bytes fill the 16-byte UUID exactly, so
    // there is no room for a terminator.
    EXPECT_EQ(Bytes(uuid.begin() + 10, uuid.end()), B(pPort->CurrentAddress, 6));
    // In the RF Bands attribute 0x01 stands for 2.4 GHz and 0x02 for 5 GHz. The device information
    // is filled by WscInitRegistrarPair, so that call is repeated after each change of PhyMode.
    for (const auto& [phy, band] : {std::pair<UCHAR, UCHAR>{3, 0x02}, {9, 0x01}}) {
        pPort->CommonCfg.PhyMode = phy;
        WscInitRegistrarPair(pAd, pPort);
        EXPECT_EQ(Reg().EnrolleeInfo.RfBand, band);
    }
    // A customised name and manufacturer are copied whole, whatever their string lengths.
    std::memset(Wsc().WscCustomDevInfo.DeviceName, 'n', 32);
    // Two opposite cases: the name fills its 32 bytes and has no NUL, while the manufacturer takes
    // 5 of 64 bytes. A copy that relied on a terminator would run past the name, so the
    // comparisons below cover the full field widths.
    std::memcpy(Wsc().WscCustomDevInfo.Manufacturer, "Maker", 5);
    WscInitRegistrarPair(pAd, pPort);
    EXPECT_EQ(B(Reg().EnrolleeInfo.DeviceName, 32), Bytes(32, 'n'));
    EXPECT_EQ(B(Reg().EnrolleeInfo.Manufacturer, 64), B(Wsc().WscCustomDevInfo.Manufacturer, 64));
    std::memset(&Wsc().WscCustomDevInfo, 0, sizeof(Wsc().WscCustomDevInfo));
    // A registrar run while AsExtreg is set keeps the push-button enrollees; otherwise they go.
    Wsc().WscConfigMode = WSC_REGISTRAR;
    Wsc().PbcEnrCnt = 1;
    Wsc().PbcEnrTab[0].Valid = 0x42;
    // The case that keeps the table runs first, since the other one clears it. The 0x42 in Valid
    // is a marker that shows the entry itself survives or goes, along with the count.
    Wsc().AsExtreg = 1;
    WscInitRegistrarPair(pAd, pPort);
    EXPECT_EQ(Wsc().PbcEnrCnt, 1);
    Wsc().AsExtreg = 0;
    WscInitRegistrarPair(pAd, pPort);
    EXPECT_EQ(Wsc().PbcEnrCnt, 0);
    EXPECT_EQ(Wsc().PbcEnrTab[0].Valid, 0);
    EXPECT_EQ(Wsc().EapId, 1);
}

// The device information of an element: the custom name first, then a discovering Wi-Fi Direct device's
// name, then the registry name of an enrollee or the external-registrar name.
TEST_F(WscMessages, TheElementsDeviceNameByRole) {
    P2P_CTRL* pCtrl = pAd->pP2pCtrll;
    ASSERT_NE(pCtrl, nullptr);
    // The device port and discovery state are saved because the test redirects them, and they are
    // put back at the end.
    PPORT pSavedDevPort = pCtrl->pP2pDevicePort;
    const ULONG savedState = pPort->P2PCfg.P2PDiscoProvState;
    // The name is exactly 32 characters, so the copy carries no NUL and the whole field takes part
    // in the comparison.
    std::memcpy(pPort->P2PCfg.DeviceName, "p2p-device-name-of-thirty-two-b!", 32);
    const auto nameOf = [&] {
        // Zeroed for each call, so bytes after a short name are known and nothing from an earlier
        // call can satisfy a comparison.
        WSC_DEV_INFO info{};
        WscSetDevInfo(pAd, pPort, &info);
        return B(info.DeviceName, 32);
    };
    Wsc().WscConfigMode = WSC_REGISTRAR;
    pCtrl->pP2pDevicePort = nullptr;
    Bytes exReg(32, 0);
    // The name has 19 characters and the remaining 13 bytes stay zero, which makes the comparison
    // check the padding as well.
    std::memcpy(exReg.data(), "Quorin EX-Registrar", 19);
    EXPECT_EQ(nameOf(), exReg) << "no device port";
    pCtrl->pP2pDevicePort = pPort;
    pPort->P2PCfg.P2PDiscoProvState = 0;
    EXPECT_EQ(nameOf(), exReg) << "a device port that does not discover";
    pPort->P2PCfg.P2PDiscoProvState = 1;
    EXPECT_EQ(nameOf(), B(pPort->P2PCfg.DeviceName, 32)) << "a discovering device port";
    // The utility's own push-button machine gives its password ID only with customised information.
    Wsc().WscCustomerVendorMode = 1;
    Wsc().WscCustomDevInfo.DevPwdId = 0x0004;
    WSC_DEV_INFO plain{};
    // A marker value that WscSetDevInfo must leave alone. At this point DevPwdId is set in the
    // custom information but its device name is still empty, and that does not count as
    // customised.
    plain.DevPwdId = 0x1234;
    WscSetDevInfo(pAd, pPort, &plain);
    EXPECT_EQ(plain.DevPwdId, 0x1234) << "not customised: the caller's password ID stays";
    std::memset(Wsc().WscCustomDevInfo.DeviceName, 'n', 32);
    // The device port is still discovering here, so this shows the custom name winning over a name
    // that would otherwise have been chosen.
    EXPECT_EQ(nameOf(), Bytes(32, 'n')) << "the custom name comes first";
    WSC_DEV_INFO custom{};
    WscSetDevInfo(pAd, pPort, &custom);
    // The custom ID was stored as the host integer 0x0004, and the result holds the bytes 00 04,
    // so the conversion happens inside WscSetDevInfo.
    EXPECT_EQ(B(reinterpret_cast<const UCHAR*>(&custom.DevPwdId), 2), Bytes({0x00, 0x04})) << "customised: big-endian";
    Wsc().WscCustomerVendorMode = 0;
    std::memset(&Wsc().WscCustomDevInfo, 0, sizeof(Wsc().WscCustomDevInfo));
    pPort->P2PCfg.P2PDiscoProvState = savedState;
    pCtrl->pP2pDevicePort = pSavedDevPort;
}

TEST_F(WscMessages, SessionKeysAndPinKeysEqualThePeers) {
    const wsc::SessionKeys peer = PeerKeys();
    // The port computes the secret from opposite halves in the two modes and must reach one and
    // the same set of keys. The registrar runs last, and its AuthKey is used by the PIN checks
    // that follow.
    for (ULONG mode : {WSC_ENROLLEE, WSC_REGISTRAR}) {
        SCOPED_TRACE(mode);
        FixSession(mode);
        ASSERT_TRUE(WscComputeSessionKeys(pAd, pPort));
        EXPECT_EQ(B(Reg().AuthKey, 32), peer.authKey);
        EXPECT_EQ(B(Reg().KeyWrapKey, 16), peer.keyWrapKey);
        EXPECT_EQ(B(Reg().Emsk, 32), peer.emsk);
    }
    const struct {
        const char* pin;
        // The number of digits in one half. "12345670" splits into 4 and 4, "4921" into "49" and
        // "21".
        UCHAR half;
    } pins[] = {{"12345670", 4}, {"4921", 2}};
    for (const auto& p : pins) {
        SCOPED_TRACE(p.pin);
        // Cleared first because the PINs differ in length. Without this, "4921" written over
        // "12345670" would leave "49215670".
        std::memset(Reg().PinCode, 0, 8);
        std::memcpy(Reg().PinCode, p.pin, std::strlen(p.pin));
        Reg().PinHalfLen = p.half;
        // Needs the AuthKey left by WscComputeSessionKeys, because the PSKs are keyed hashes of
        // the PIN halves under it.
        WscComputePsk(pPort);
        const wsc::PinKeys k = wsc::DerivePinKeys(peer.authKey, p.pin);
        EXPECT_EQ(B(Reg().Psk1, 16), k.psk1);
        EXPECT_EQ(B(Reg().Psk2, 16), k.psk2);
    }
    // A peer value the group refuses (1) gives no keys.
    FixSession(WSC_REGISTRAR);
    std::memset(Reg().Pke, 0, 192);
    // The public key is a big-endian number, so setting the last byte makes it 1. Any power of 1
    // is 1, and the shared secret would not depend on the private key at all.
    Reg().Pke[191] = 1;
    EXPECT_FALSE(WscComputeSessionKeys(pAd, pPort));
    // AuthKey held real keys in the rounds above, so reading zero shows that none of them outlive
    // a refused exchange.
    EXPECT_EQ(B(Reg().AuthKey, 32), Bytes(32, 0));
}

TEST_F(WscMessages, M2M3AndM4CarryThePeersHashesAndAuthenticators) {
    // Computed once for the whole test. Each FixSession restores the same keys, nonces and
    // address, so the one port can change roles between messages and stay in the same session.
    const wsc::SessionKeys peer = PeerKeys();
    const wsc::PinKeys pin = wsc::DerivePinKeys(peer.authKey, "12345670");
    const Bytes pke = wsc::DhPublicKey(kEnrolleePrivate);
    const Bytes pkr = wsc::DhPublicKey(kRegistrarPrivate);
    wsc::DeviceInfo enrollee;
    enrollee.mac = kEnrolleeMac;
    const Bytes m1 = wsc::BuildM1(enrollee, kN1, pke, 0, 0);

    // M2: the registrar derives the keys while it builds it; its Authenticator covers M1 and M2.
    FixSession(WSC_REGISTRAR);
    // M2 follows M1, so M1 must be on record before the send. No keys are computed here, unlike
    // for M3 and M4 below.
    SetLastRx(m1);
    WscSendMessageM2(pAd, pPort, 5, elem_.get());
    const Bytes m2 = SentMessage();
    auto attrs = Parse(m2);
    EXPECT_EQ(wsc::MessageTypeOf(m2), std::optional<uint8_t>(wsc::kMsgM2));
    EXPECT_EQ(Value(attrs, wsc::kAttrPublicKey), pkr);
    // An Authenticator covers the previous message and the current one without its own
    // Authenticator attribute, so that attribute is removed before the value is recomputed.
    const auto m2Body = wsc::BodyWithoutAuthenticator(m2);
    ASSERT_TRUE(m2Body.has_value());
    EXPECT_EQ(Value(attrs, wsc::kAttrAuthenticator), wsc::Authenticator(peer.authKey, m1, *m2Body));
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EAP_M2_SENT);

    // M3 from the enrollee: E-Hash1/2 over its secret nonces.
    FixSession(WSC_ENROLLEE);
    ASSERT_TRUE(WscComputeSessionKeys(pAd, pPort));
    SetLastRx(m2);
    WscSendMessageM3(pAd, pPort, 6, elem_.get());
    const Bytes m3 = SentMessage();
    attrs = Parse(m3);
    // The commitment binds the secret nonce, the PSK of one PIN half and both public keys. Es1 is
    // read from the port because FixSession leaves it random. E-Hash1 goes with psk1 and E-Hash2
    // with psk2.
    EXPECT_EQ(Value(attrs, wsc::kAttrEHash1), wsc::HashCommit(peer.authKey, B(Reg().Es1, 16), pin.psk1, pke, pkr));
    EXPECT_EQ(Value(attrs, wsc::kAttrEHash2), wsc::HashCommit(peer.authKey, B(Reg().Es2, 16), pin.psk2, pke, pkr));
    EXPECT_EQ(Value(attrs, wsc::kAttrRegistrarNonce), kN2);
    EXPECT_EQ(Value(attrs, wsc::kAttrAuthenticator),
              wsc::Authenticator(peer.authKey, m2, *wsc::BodyWithoutAuthenticator(m3)));
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EAP_M3_SENT);

    // M4 from the registrar: R-Hash1/2 and R-S1 in Encrypted Settings the peers decrypt and verify.
    FixSession(WSC_REGISTRAR);
    ASSERT_TRUE(WscComputeSessionKeys(pAd, pPort));
    SetLastRx(m3);
    WscSendMessageM4(pAd, pPort, 7, elem_.get());
    const Bytes m4 = SentMessage();
    attrs = Parse(m4);
    EXPECT_EQ(Value(attrs, wsc::kAttrRHash1), wsc::HashCommit(peer.authKey, B(Reg().Rs1, 16), pin.psk1, pke, pkr));
    EXPECT_EQ(Value(attrs, wsc::kAttrRHash2), wsc::HashCommit(peer.authKey, B(Reg().Rs2, 16), pin.psk2, pke, pkr));
    EXPECT_EQ(Value(attrs, wsc::kAttrAuthenticator),
              wsc::Authenticator(peer.authKey, m3, *wsc::BodyWithoutAuthenticator(m4)));
    const auto settings =
        wsc::DecryptSettings(peer.keyWrapKey, peer.authKey, Value(attrs, wsc::kAttrEncryptedSettings));
    ASSERT_TRUE(settings.has_value());
    const auto inner = wsc::ParseAttrs(*settings);
    ASSERT_TRUE(inner.has_value());
    // M4 opens the first commitment by disclosing R-S1, which lets the enrollee verify R-Hash1
    // with the first PIN half.
    EXPECT_EQ(Value(*inner, wsc::kAttrRSnonce1), B(Reg().Rs1, 16));
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EAP_M4_SENT);
    EXPECT_EQ(Wsc().LastTxMsg.Length, m4.size());
    // M3 was sent in the enrollee role, before the last FixSession, so the record of sent messages
    // also survives a new WscInitRegistrarPair.
    EXPECT_EQ(Wsc().PrevTxMsg.Length, m3.size()) << "the message sent before, kept before this one";
}

TEST_F(WscMessages, M1AndM2DHaveTheSizesOfTheirAttributeLists) {
    // The registry's device name "kx-station" (10 bytes): M1 is 408 bytes plus the name.
    std::memset(pAd->WPSDevName, 0, sizeof(pAd->WPSDevName));
    std::memcpy(pAd->WPSDevName, "kx-station", 10);
    pAd->WPSDevNameLen = 10;
    const struct {
        UCHAR version2;
        ULONG testbed;
        size_t m1, m2d;
    } cases[] = {{0x10, 0x08, 418, 241}, {0x20, 0x08, 428, 251}, {0x20, 0x09, 440, 263}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m1);
        pAd->WSCVersion2 = c.version2;
        pAd->WSC20Testbed = c.testbed;
        Wsc().WscConfigMode = WSC_ENROLLEE;
        Wsc().WscMode = WSC_PBC_MODE;
        WscInitRegistrarPair(pAd, pPort);
        WscSendMessageM1(pAd, pPort, 1, elem_.get());
        const Bytes m1 = SentMessage();
        EXPECT_EQ(m1.size(), c.m1);
        const auto attrs = Parse(m1);
        EXPECT_EQ(Value(attrs, wsc::kAttrDeviceName), Bytes({'k', 'x', '-', 's', 't', 'a', 't', 'i', 'o', 'n'}));
        EXPECT_EQ(Value(attrs, wsc::kAttrDevicePasswordId), Bytes({0x00, 0x04})) << "push button";
        EXPECT_EQ(Value(attrs, wsc::kAttrPublicKey), B(Reg().Pke, 192));
        EXPECT_EQ(Value(attrs, wsc::kAttrMacAddress), B(pPort->CurrentAddress, 6));
        // Below 0x20 the extension must be absent altogether, which is why nullopt is expected and
        // not a lower version number.
        EXPECT_EQ(wsc::Version2Of(attrs), c.version2 >= 0x20 ? std::optional<uint8_t>(0x20) : std::nullopt);
        EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EAP_M1_SENT);
        EXPECT_EQ(Wsc().LastTxMsg.Length, c.m1);
        // The byte comparison is made for testbed value 0x08. With 0x09 the message is 12 bytes
        // longer and is checked by its size and attributes.
        if (c.testbed == 0x08) {
            // Byte for byte what the peers build from the same device description.
            wsc::DeviceInfo d;
            d.uuid = B(Reg().EnrolleeInfo.Uuid, 16);
            d.mac = {pPort->CurrentAddress[0], pPort->CurrentAddress[1], pPort->CurrentAddress[2],
                     pPort->CurrentAddress[3], pPort->CurrentAddress[4], pPort->CurrentAddress[5]};
            d.manufacturer = "Quorin Technology, Corp.";
            d.modelName = "Quorin Wireless Adapter";
            d.modelNumber = "ZP5520";
            // Read as a C string, so the serial number that the port generates must end in a NUL
            // inside its field.
            d.serialNumber = reinterpret_cast<const char*>(Reg().EnrolleeInfo.SerialNumber);
            d.deviceName = "kx-station";
            d.authTypeFlags = 0x0023;
            d.encrTypeFlags = 0x0009;
            d.configMethods = 0x228C;
            d.rfBands = Reg().EnrolleeInfo.RfBand;
            d.version2 = c.version2 >= 0x20 ? 0x20 : 0;
            const Bytes peerM1 = wsc::BuildM1(d, B(Reg().EnrolleeNonce, 16), B(Reg().Pke, 192), 0x0004, 0);
            // Finds the first differing byte for the failure text. Both sizes bound the walk, so
            // if one message is a prefix of the other, the index stops at the shorter length.
            size_t at = 0;
            while (at < m1.size() && at < peerM1.size() && m1[at] == peerM1[at]) ++at;
            EXPECT_EQ(m1, peerM1) << "first difference at " << at << " of " << m1.size() << "/" << peerM1.size();
        }

        // The same port now acts as registrar. The version and testbed settings of this round
        // still apply, so M2D grows by the same steps as M1.
        Wsc().WscConfigMode = WSC_REGISTRAR;
        WscInitRegistrarPair(pAd, pPort);
        WscSendMessageM2D(pAd, pPort, 2, elem_.get());
        const Bytes m2d = SentMessage();
        EXPECT_EQ(m2d.size(), c.m2d);
        const auto dAttrs = Parse(m2d);
        EXPECT_EQ(wsc::MessageTypeOf(m2d), std::optional<uint8_t>(wsc::kMsgM2D));
        EXPECT_EQ(Value(dAttrs, wsc::kAttrDeviceName).size(), 20u) << "the registrar's name with its NUL";
        EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EAP_M2D_SENT);
    }
}

TEST_F(WscMessages, M5AndM8AsThePeersReadThem) {
    const wsc::SessionKeys peer = PeerKeys();
    // M5: 110 bytes, 120 with the Version2 extension; E-S1 inside.
    for (UCHAR v2 : {UCHAR{0x10}, UCHAR{0x20}}) {
        SCOPED_TRACE(int(v2));
        pAd->WSCVersion2 = v2;
        pAd->WSC20Testbed = 0x08;
        FixSession(WSC_ENROLLEE);
        ASSERT_TRUE(WscComputeSessionKeys(pAd, pPort));
        WscSendMessageM5(pAd, pPort, 3, elem_.get());
        const Bytes m5 = SentMessage();
        // Version and Message Type take 5 bytes each, the nonce 20 and the Authenticator 12. The
        // Encrypted Settings are 68: a 4-byte header, a 16-byte IV and 48 bytes of ciphertext,
        // since E-S1 (20) plus the key wrap authenticator (12) is 32 and the padding adds a full
        // block. Together that is 110.
        EXPECT_EQ(m5.size(), v2 >= 0x20 ? 120u : 110u);
        const auto attrs = Parse(m5);
        const auto s = wsc::DecryptSettings(peer.keyWrapKey, peer.authKey, Value(attrs, wsc::kAttrEncryptedSettings));
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(Value(*wsc::ParseAttrs(*s), wsc::kAttrESnonce1), B(Reg().Es1, 16));
        EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EAP_M5_SENT);
    }

    // M8 with one credential: SSID of 10 bytes, a 64-byte key.
    pAd->WSCVersion2 = 0x10;
    const struct {
        const char* name;
        ULONG mode;
        ULONG p2p;
        size_t size;
        bool wrapped;
    } cases[] = {
        {"group owner registrar: one Credential per entry", WSC_REGISTRAR, P2P_WPS_REGISTRA, 206, true},
        {"registrar of an access point: bare settings", WSC_REGISTRAR, 0, 190, false},
        {"external registrar: one Credential round all", WSC_EXTERNAL_REGISTRAR, 0, 206, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->P2PCfg.P2PConnectState = c.p2p;
        // A group owner makes its credential up: its group's name and a fresh key.
        std::memcpy(pPort->P2PCfg.SSID, "kx-network", 10);
        pPort->P2PCfg.SsidLength = 10;
        FixSession(c.mode);
        ASSERT_TRUE(WscComputeSessionKeys(pAd, pPort));
        WSC_PROFILE_TABLE& t = Wsc().WscProfile;
        // The table is rebuilt in each round because sending M8 changes it: the key index, the
        // mark, the address and, for a group owner, the key.
        std::memset(&t, 0, sizeof(t));
        t.ProfileCount = 1;
        t.Profile[0].SSID.SsidLength = 10;
        std::memcpy(t.Profile[0].SSID.Ssid, "kx-network", 10);
        t.Profile[0].AuthType = 0x0020;
        t.Profile[0].EncrType = 0x0008;
        t.Profile[0].KeyLength = 64;
        std::memset(t.Profile[0].Key, 'k', 64);
        t.Profile[0].KeyIndex = 5;
        WscSendMessageM8(pAd, pPort, 4, elem_.get());
        Bytes m8;
        if (c.mode == WSC_EXTERNAL_REGISTRAR) {
            EXPECT_TRUE(TakeSent().empty()) << "the utility carries an external registrar's M8";
            // Nothing reaches the air in this mode, so the message is taken from the port's record
            // of the last one sent.
            m8 = B(Wsc().LastTxMsg.Data, Wsc().LastTxMsg.Length);
        } else {
            m8 = SentMessage();
        }
        EXPECT_EQ(m8.size(), c.size);
        const auto attrs = Parse(m8);
        EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EAP_M8_SENT);
        const auto s = wsc::DecryptSettings(peer.keyWrapKey, peer.authKey, Value(attrs, wsc::kAttrEncryptedSettings));
        ASSERT_TRUE(s.has_value());
        const auto inner = wsc::ParseAttrs(*s);
        ASSERT_TRUE(inner.has_value());
        // Bare settings hold the credential's attributes directly and can be parsed as they are.
        // In the wrapped cases this is replaced by the value of the Credential attribute.
        Bytes credential = *s;
        if (c.wrapped) {
            ASSERT_EQ(inner->size(), 1u);
            EXPECT_EQ((*inner)[0].type, wsc::kAttrCredential);
            EXPECT_EQ((*inner)[0].value.size(), 114u);
            credential = (*inner)[0].value;
        }
        const auto cred = wsc::ParseCredential(credential);
        ASSERT_TRUE(cred.has_value());
        EXPECT_EQ(cred->ssid, Bytes({'k', 'x', '-', 'n', 'e', 't', 'w', 'o', 'r', 'k'}));
        if (c.p2p == P2P_WPS_REGISTRA) {
            // The key the port makes up is written back into the profile entry, so the entry and
            // the enrollee's copy must agree, and neither may still be the 'k' filler.
            EXPECT_EQ(cred->networkKey, B(t.Profile[0].Key, 64)) << "the key it made up";
            EXPECT_NE(cred->networkKey, Bytes(64, 'k'));
        } else {
            EXPECT_EQ(cred->networkKey, Bytes(64, 'k'));
        }
        EXPECT_EQ(cred->authType, 0x0020);
        EXPECT_EQ(cred->encrType, 0x0008);
        // The index 5 in the table is first reset to 0, and the credential then carries 1: the
        // table counts keys from 0, the attribute from 1.
        EXPECT_EQ(cred->networkKeyIndex, std::optional<uint8_t>(1));
        EXPECT_EQ(t.Profile[0].KeyIndex, 0u) << "an index above 3 is reset";
        EXPECT_EQ(t.Profile[0].ProfileMark, 1);
        EXPECT_EQ(0, std::memcmp(t.Profile[0].MacAddr, kEnrolleeMac.data(), 6));
    }
    pPort->P2PCfg.P2PConnectState = 0;
}

TEST_F(WscMessages, M8BringsOverlongEntriesWithinTheirLimits) {
    const wsc::SessionKeys peer = PeerKeys();
    FixSession(WSC_REGISTRAR);
    ASSERT_TRUE(WscComputeSessionKeys(pAd, pPort));
    WSC_PROFILE_TABLE& t = Wsc().WscProfile;
    std::memset(&t, 0, sizeof(t));
    t.ProfileCount = 2;
    // Both lengths exceed what an entry may hold: 40 against 32 for the SSID and 100 against 64
    // for the key. The second entry is within the limits and shows that shortening the first does
    // not disturb its neighbour.
    t.Profile[0].SSID.SsidLength = 40;
    std::memset(t.Profile[0].SSID.Ssid, 's', 32);
    t.Profile[0].KeyLength = 100;
    std::memset(t.Profile[0].Key, 'k', 64);
    t.Profile[1].SSID.SsidLength = 3;
    std::memcpy(t.Profile[1].SSID.Ssid, "two", 3);
    t.Profile[1].KeyLength = 8;
    std::memcpy(t.Profile[1].Key, "password", 8);
    WscSendMessageM8(pAd, pPort, 4, elem_.get());
    const auto attrs = Parse(SentMessage());
    const auto s = wsc::DecryptSettings(peer.keyWrapKey, peer.authKey, Value(attrs, wsc::kAttrEncryptedSettings));
    ASSERT_TRUE(s.has_value());
    const auto inner = wsc::ParseAttrs(*s);
    ASSERT_TRUE(inner.has_value());
    std::vector<Bytes> ssids, keys;
    // With bare settings the attributes of both entries follow one another at the top level, so
    // they are collected by type and the order of the table is kept.
    for (const auto& a : *inner) {
        if (a.type == wsc::kAttrSsid) ssids.push_back(a.value);
        if (a.type == wsc::kAttrNetworkKey) keys.push_back(a.value);
    }
    EXPECT_EQ(ssids, (std::vector<Bytes>{Bytes(32, 's'), Bytes({'t', 'w', 'o'})}));
    EXPECT_EQ(keys, (std::vector<Bytes>{Bytes(64, 'k'), Bytes({'p', 'a', 's', 's', 'w', 'o', 'r', 'd'})}));
    // The lengths are corrected in the table itself and not just in the message, so later users of
    // the entry see the limited values too.
    EXPECT_EQ(t.Profile[0].SSID.SsidLength, 32u);
    EXPECT_EQ(t.Profile[0].KeyLength, 64u);
}

TEST_F(WscMessages, WithoutTheCipherWorkBufferNothingIsSent) {
    pAd->WSCVersion2 = 0x10;
    FixSession(WSC_ENROLLEE);
    ASSERT_TRUE(WscComputeSessionKeys(pAd, pPort));
    // M3 is sent while allocations still work, so that the records hold a known message to compare
    // with after the failures.
    WscSendMessageM3(pAd, pPort, 1, elem_.get());
    const Bytes m3 = SentMessage();
    const WSC_STATUS before = static_cast<WSC_STATUS>(Wsc().WscStatus);
    {
        // With 0 the very first allocation already fails. The inner block limits the failure to
        // the two sends, because the destructor lifts it before the checks and the final M5.
        kxtest::FailAllocationsAfter fail(0);
        WscSendMessageM5(pAd, pPort, 2, elem_.get());
        WscSendMessageM7(pAd, pPort, 3, elem_.get());
    }
    EXPECT_TRUE(TakeSent().empty());
    // Status and message record move together with a successful send. If they changed before the
    // encryption, the port would appear to have sent an M5 that never left.
    EXPECT_EQ(Wsc().WscStatus, before);
    EXPECT_EQ(B(Wsc().LastTxMsg.Data, Wsc().LastTxMsg.Length), m3) << "the records keep the last message sent";
    // With the buffer back, M5 goes out.
    WscSendMessageM5(pAd, pPort, 2, elem_.get());
    EXPECT_EQ(SentMessage().size(), 110u);
}

// The port's enrollee messages against the simulated peers' registrar, which checks each one (Authenticator,
// E-Hashes against the PIN, E-S1/E-S2 in the Encrypted Settings) before it answers with the next. The test
// plays the port's receive side, which is not built: it takes the registrar's public key, nonce and
// messages from M2, M4 and M6 as they came.
TEST_F(WscMessages, TheEnrolleeRunsToTheEndAgainstThePeersRegistrar) {
    pAd->WSCVersion2 = 0x20;
    pAd->WSC20Testbed = 0x08;
    wsc::Credential cred;
    cred.ssid = Bytes({'k', 'x', '-', 'w', 'p', 's'});
    cred.networkKey = Bytes({'p', 'a', 's', 's', 'p', 'h', 'r', 'a', 's', 'e'});
    wsc::SessionConfig rc;
    rc.pin = "12345670";
    rc.credentials = {cred};
    wsc::Registrar registrar(rc);
    Wsc().WscConfigMode = WSC_ENROLLEE;
    Wsc().WscMode = WSC_PIN_MODE;
    // This run uses the port's own random keys and nonces instead of FixSession, so the peer
    // learns them from the messages alone. The PIN is entered after the initialisation, in the
    // same order as there.
    WscInitRegistrarPair(pAd, pPort);
    std::memcpy(Reg().PinCode, "12345670", 8);
    Reg().PinHalfLen = 4;

    // The port's answer to a request: what it put on the air, from the EAP header on.
    auto answer = [&](void (*send)(PADAPTER, PPORT, UCHAR, const MLME_QUEUE_ELEM*), const Bytes& request) {
        const auto req = wsc::ParseEap(request);
        EXPECT_TRUE(req.has_value());
        // An EAP response must carry the identifier of the request it answers, so the number is
        // taken from the request.
        send(pAd, pPort, req ? req->id : 0, elem_.get());
        const auto frames = TakeSent();
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? Bytes{} : Bytes(frames[0].begin() + 36, frames[0].end());
    };
    // What the port's checks would keep of a registrar message.
    auto take = [&](const std::optional<Bytes>& request, uint8_t type) {
        EXPECT_TRUE(request.has_value()) << registrar.failure();
        const auto eap = request ? wsc::ParseEap(*request) : std::nullopt;
        EXPECT_TRUE(eap.has_value());
        if (!eap) return Bytes{};
        EXPECT_EQ(wsc::MessageTypeOf(eap->data), std::optional<uint8_t>(type)) << registrar.failure();
        SetLastRx(eap->data);
        return eap->data;
    };

    auto request = registrar.Start();
    ASSERT_TRUE(request.has_value());
    // The registrar's first request asks for the identity. The answer to it brings WSC_Start, and
    // that in turn is answered with M1.
    request = registrar.Receive(answer(WscSendEapRspId, *request));  // WSC_Start
    ASSERT_TRUE(request.has_value());
    request = registrar.Receive(answer(WscSendMessageM1, *request));
    const Bytes m2 = take(request, wsc::kMsgM2);
    const auto attrs = wsc::ParseAttrs(m2);
    ASSERT_TRUE(attrs.has_value());
    // The registrar's public key and nonce must be in place before WscComputeSessionKeys, which
    // derives the session keys from them.
    std::memcpy(Reg().Pkr, Value(*attrs, wsc::kAttrPublicKey).data(), 192);
    std::memcpy(Reg().RegistrarNonce, Value(*attrs, wsc::kAttrRegistrarNonce).data(), 16);
    ASSERT_TRUE(WscComputeSessionKeys(pAd, pPort));
    // Compared before M3 is sent, so that a wrong derivation shows up here and not as a refused
    // Authenticator later.
    EXPECT_EQ(B(Reg().AuthKey, 32), registrar.keys().authKey);
    EXPECT_EQ(B(Reg().Emsk, 32), registrar.keys().emsk);

    request = registrar.Receive(answer(WscSendMessageM3, *request));
    take(request, wsc::kMsgM4);
    // The checks inside take() do not end the test, so the optional is asserted before it is
    // dereferenced for the next answer.
    ASSERT_TRUE(request.has_value());
    request = registrar.Receive(answer(WscSendMessageM5, *request));
    take(request, wsc::kMsgM6);
    ASSERT_TRUE(request.has_value());
    request = registrar.Receive(answer(WscSendMessageM7, *request));
    const Bytes m8 = take(request, wsc::kMsgM8);
    ASSERT_TRUE(request.has_value());
    // Sending M8 does not complete the run for the registrar. It stays in Running until WSC_Done
    // arrives.
    EXPECT_EQ(registrar.outcome(), wsc::Outcome::Running) << registrar.failure();
    // The credential of M8 under the port's own keys.
    const auto settings = wsc::DecryptSettings(B(Reg().KeyWrapKey, 16), B(Reg().AuthKey, 32),
                                               Value(*wsc::ParseAttrs(m8), wsc::kAttrEncryptedSettings));
    ASSERT_TRUE(settings.has_value());
    const auto c = wsc::ParseCredential(Value(*wsc::ParseAttrs(*settings), wsc::kAttrCredential));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->ssid, cred.ssid);
    EXPECT_EQ(c->networkKey, cred.networkKey);
    // WSC_Done ends it: the registrar answers with EAP-Failure and counts the run a success.
    const auto fail = registrar.Receive(answer(WscSendEapRspDone, *request));
    ASSERT_TRUE(fail.has_value());
    // The first byte of an EAP packet is its code. EAP-Failure is the normal end of this method,
    // which hands over credentials and does not itself grant access to the network.
    EXPECT_EQ((*fail)[0], wsc::kEapFailure);
    EXPECT_EQ(registrar.outcome(), wsc::Outcome::Success) << registrar.failure();
}

// The port as a group owner's registrar (EAP authenticator) against the simulated peers' enrollee, which
// checks M2, M4, M6 and M8 (Authenticator, R-Hashes, R-S1/R-S2, the credential) and ends with WSC_Done.
TEST_F(WscMessages, TheRegistrarRunsToTheEndAgainstThePeersEnrollee) {
    pAd->WSCVersion2 = 0x20;
    pAd->WSC20Testbed = 0x08;
    wsc::SessionConfig ec;
    ec.pin = "12345670";
    wsc::Enrollee enrollee(ec);
    // This state makes the port act as a group owner, which sends EAP requests and waits for
    // responses. The helper below checks that code in each frame.
    pPort->P2PCfg.P2PConnectState = P2P_WPS_REGISTRA;
    Wsc().WscConfigMode = WSC_REGISTRAR;
    Wsc().WscMode = WSC_PIN_MODE;
    WscInitRegistrarPair(pAd, pPort);
    std::memcpy(Reg().PinCode, "12345670", 8);
    Reg().PinHalfLen = 4;
    WSC_PROFILE_TABLE& t = Wsc().WscProfile;
    std::memset(&t, 0, sizeof(t));
    t.ProfileCount = 1;
    t.Profile[0].SSID.SsidLength = 6;
    std::memcpy(t.Profile[0].SSID.Ssid, "kx-grp", 6);
    t.Profile[0].AuthType = 0x0020;
    t.Profile[0].EncrType = 0x0008;
    t.Profile[0].KeyLength = 8;
    // The key in the profile differs from the group's passphrase on purpose, so the final
    // comparison can tell which of the two reached the enrollee.
    std::memcpy(t.Profile[0].Key, "grp-pass", 8);
    std::memcpy(pPort->P2PCfg.SSID, "kx-grp", 6);
    pPort->P2PCfg.SsidLength = 6;
    static constexpr char kGroupPassphrase[] = "grp-passphrase";
    std::memcpy(pPort->P2PCfg.GoPassphrase, kGroupPassphrase, sizeof(kGroupPassphrase) - 1);
    // The NUL of the literal is left out of both the copy and the length, giving 14 bytes.
    pPort->P2PCfg.GoPassphraseLen = sizeof(kGroupPassphrase) - 1;

    // A request of the port, handed to the enrollee; its answer.
    auto ask = [&](void (*send)(PADAPTER, PPORT, UCHAR, const MLME_QUEUE_ELEM*)) {
        // The port starts each exchange here, so there is no received identifier to pass on and
        // the argument is 0.
        send(pAd, pPort, 0, elem_.get());
        const auto frames = TakeSent();
        EXPECT_EQ(frames.size(), 1u);
        // Written with its full type because both return statements of the lambda must deduce the
        // same one, the optional that Receive returns.
        if (frames.size() != 1) return std::optional<Bytes>{};
        EXPECT_EQ(frames[0][36], wsc::kEapRequest);
        return enrollee.Receive(Bytes(frames[0].begin() + 36, frames[0].end()));
    };
    // The message of an answer, kept as the port's checks would keep it.
    auto take = [&](const std::optional<Bytes>& response, uint8_t type) {
        EXPECT_TRUE(response.has_value()) << enrollee.failure();
        const auto eap = response ? wsc::ParseEap(*response) : std::nullopt;
        if (!eap) return Bytes{};
        EXPECT_EQ(wsc::MessageTypeOf(eap->data), std::optional<uint8_t>(type)) << enrollee.failure();
        SetLastRx(eap->data);
        return eap->data;
    };

    ASSERT_TRUE(ask(WscSendEapReqId).has_value());
    const Bytes m1 = take(ask(WsceSendEapReqWscStart), wsc::kMsgM1);
    const auto attrs = wsc::ParseAttrs(m1);
    ASSERT_TRUE(attrs.has_value());
    // The enrollee's public key, nonce and address must be copied before M2, because the port
    // derives the session keys from them while it builds that message.
    std::memcpy(Reg().Pke, Value(*attrs, wsc::kAttrPublicKey).data(), 192);
    std::memcpy(Reg().EnrolleeNonce, Value(*attrs, wsc::kAttrEnrolleeNonce).data(), 16);
    std::memcpy(Reg().EnrolleeInfo.MacAddr, Value(*attrs, wsc::kAttrMacAddress).data(), 6);
    take(ask(WscSendMessageM2), wsc::kMsgM3);
    // The port has no session keys before M2 is built, so this is the earliest point at which the
    // two sides can be compared.
    EXPECT_EQ(B(Reg().AuthKey, 32), enrollee.keys().authKey);
    EXPECT_EQ(B(Reg().KeyWrapKey, 16), enrollee.keys().keyWrapKey);
    take(ask(WscSendMessageM4), wsc::kMsgM5);
    take(ask(WscSendMessageM6), wsc::kMsgM7);
    // M8 is answered with WSC_Done instead of another numbered message, and the enrollee counts
    // the run as complete.
    take(ask(WscSendMessageM8), wsc::kMsgDone);
    EXPECT_EQ(enrollee.outcome(), wsc::Outcome::Success) << enrollee.failure();
    ASSERT_EQ(enrollee.receivedCredentials().size(), 1u);
    // The group owner hands out a credential it makes up: its group's name, WPA2-PSK with AES, the group's
    // passphrase (the one key its authenticator knows), and the enrollee's own address.
    const wsc::Credential& got = enrollee.receivedCredentials()[0];
    EXPECT_EQ(got.ssid, Bytes({'k', 'x', '-', 'g', 'r', 'p'}));
    EXPECT_EQ(got.authType, wsc::kAuthWpa2Psk);
    EXPECT_EQ(got.encrType, wsc::kEncrAes);
    // Here GoPassphrase is set and becomes the network key. The profile's "grp-pass" must not
    // appear.
    EXPECT_EQ(std::string(got.networkKey.begin(), got.networkKey.end()), kGroupPassphrase);
    EXPECT_EQ(got.mac, ec.device.mac);
    pPort->P2PCfg.P2PConnectState = 0;
}

}  // namespace test_wsc_messages
