// The secrets of a WPS registration never reach the trace, at its most verbose level, also when the access
// point's registrar (the simulated peers', OpenSSL) sends messages that fail the enrollee's checks: a wrong
// Authenticator in M2, M4, M6 or M8, a wrong Key Wrap Authenticator in the encrypted settings of M4, M6 or
// M8, a wrong hash commitment (R-Hash1 in M4; R-Hash2 in M6 from a registrar of another PIN's second half).
// The utility starts each run with its WPS mode request (PIN or push button); the station scans, joins and
// runs the exchange over the air. Everything searched for is rebuilt here from the registrar's own keys and
// the messages it logged: the session keys (DHKey, KDK, AuthKey, KeyWrapKey, EMSK), the PIN's PSK1 and PSK2,
// the PIN itself, every secret nonce and network key carried in encrypted settings, and the check values the
// enrollee computes (each message's right Authenticator and Key Wrap Authenticator, the R-Hash values its
// own PIN gives), as hex in both byte orders.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "driver/vendoroid/vendoroid.h"
#include "driver/wps/wps.h"
#include "host/native_wifi_os.h"
#include "host/os_scan.h"
#include "platform/trace/trace_host.h"
#include "sim/peers/wps_attrs.h"
#include "sim/peers/wps_crypto.h"
#include "sim/peers/wps_session.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/secret_scan.h"
#include "tests/wps/wsc_air_fixture.h"

namespace test_wsc_air_trace_scan {

namespace wsc = kxpeer::wsc;
using Bytes = kxpeer::Bytes;

constexpr char kSsid[] = "kx-wps-scan";
constexpr char kPassphrase[] = "scan-given-passphrase";
constexpr char kPin[] = "12345670";
constexpr NDIS_OID kSetWscMode = 0xFF8C002A;
const kxpeer::Mac kBssid = {0x02, 0x4B, 0x58, 0x57, 0x53, 0x43};

struct ScanCase {
    const char* name;
    bool pushButton;
    const char* registrarPin;  // PIN runs: the registrar's PIN (another second half fails R-Hash2)
    uint8_t corruptAuthOf;
    uint8_t corruptKeyWrapOf;
    bool damageRHash1;
    const char* failureTrace;  // what the enrollee traces at the failed check; nullptr: the run succeeds
};

const ScanCase kCases[] = {
    {"pin_success", false, kPin, 0, 0, false, nullptr},
    {"pin_m2_authenticator", false, kPin, wsc::kMsgM2, 0, false, "HMAC not match"},
    {"pin_m4_authenticator", false, kPin, wsc::kMsgM4, 0, false, "HMAC not match"},
    {"pin_m6_authenticator", false, kPin, wsc::kMsgM6, 0, false, "HMAC not match"},
    {"pin_m8_authenticator", false, kPin, wsc::kMsgM8, 0, false, "HMAC not match"},
    {"pin_m4_key_wrap", false, kPin, 0, wsc::kMsgM4, false, "HMAC not match"},
    {"pin_m6_key_wrap", false, kPin, 0, wsc::kMsgM6, false, "HMAC not match"},
    {"pin_m8_key_wrap", false, kPin, 0, wsc::kMsgM8, false, "HMAC not match"},
    {"pin_m4_r_hash1", false, kPin, 0, 0, true, "WscRecvMessageM4 --> RHash1 not matched"},
    {"pin_m6_r_hash2", false, "12340000", 0, 0, false, "WscRecvMessageM6 --> RHash2 not matched"},
    {"push_button_success", true, nullptr, 0, 0, false, nullptr},
    {"push_button_m2_authenticator", true, nullptr, wsc::kMsgM2, 0, false, "HMAC not match"},
    {"push_button_m8_key_wrap", true, nullptr, 0, wsc::kMsgM8, false, "HMAC not match"},
};

kxpeer::ApConfig ScanAp(const ScanCase& c) {
    const char* pin = c.pushButton ? "00000000" : c.registrarPin;
    kxpeer::ApConfig a = kxtest::WpsPinAccessPoint(kSsid, kBssid, pin, kPassphrase);
    wsc::SessionConfig& rc = *a.wpsRegistrar;
    if (c.pushButton) {
        rc.passwordId = wsc::kPasswordIdPushButton;
        a.wpsSelectedRegistrar = true;
    }
    rc.corruptAuthenticatorOf = c.corruptAuthOf;
    rc.corruptKeyWrapOf = c.corruptKeyWrapOf;
    if (c.damageRHash1) rc.damageHash1Byte = 31;
    // A registrar that goes on whatever the enrollee's hashes say (a wrong second half reaches M6).
    rc.skipPeerHashCheck = true;
    return a;
}

// The utility's WPS mode record: mode word, PIN, SSID, BSSID, channel, role.
Bytes WscModeRecord(ULONG mode, const char* pin, const kxpeer::Mac& bssid, UCHAR channel) {
    Bytes r(ZEV_WSC_MODE_PARAM_LEN, 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(mode >> (8 * i));
    if (pin != nullptr) std::memcpy(r.data() + 4, pin, 8);
    std::memcpy(r.data() + 48, bssid.data(), 6);
    r[54] = channel;
    r[55] = static_cast<uint8_t>(WSC_ENROLLEE);
    return r;
}

// The settings inside an Encrypted Settings value, opened with the registrar's KeyWrapKey (padding off);
// nullopt when they do not open.
std::optional<Bytes> OpenSettings(const Bytes& keyWrapKey, const Bytes& encrypted) {
    std::optional<Bytes> plain = wsc::DecryptCbcRaw(keyWrapKey, encrypted);
    if (!plain || plain->empty()) return std::nullopt;
    const size_t pad = plain->back();
    if (pad == 0 || pad > 16 || pad > plain->size()) return std::nullopt;
    plain->resize(plain->size() - pad);
    return plain;
}

class WscAirTraceScan : public kxtest::HostOsApOnAir, public ::testing::WithParamInterface<ScanCase> {
  protected:
    WscAirTraceScan() : HostOsApOnAir(61, 61, ScanAp(GetParam())) {}
};

TEST_P(WscAirTraceScan, NoSecretOfTheRegistrationInTheTrace) {
    const ScanCase& c = GetParam();
    ASSERT_EQ(kxsim::TraceKeepLevel(), 5u);  // verbose: every message kept
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    const kxhost::OsScanOutcome scan =
        kxhost::OsScan(host_, *os_, kxhost::BuildScanRequest(1, 1, {kSsid}), kxsim::Sec(5));
    ASSERT_TRUE(scan.confirmed);
    const Bytes mode =
        c.pushButton ? WscModeRecord(WSC_PBC_MODE, nullptr, kBssid, 6) : WscModeRecord(WSC_PIN_MODE, kPin, kBssid, 6);
    ASSERT_EQ(os_->Set(kSetWscMode, mode).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Sec(c.pushButton ? 14 : 4));  // push button decides 10 s after its start

    const wsc::Registrar* registrar = ap_->WpsSession(kxpeer::MacAt(pPort->CurrentAddress));
    ASSERT_NE(registrar, nullptr) << "the access point saw EAPOL-Start";
    if (c.failureTrace == nullptr) {
        EXPECT_EQ(registrar->outcome(), wsc::Outcome::Success) << registrar->failure();
        EXPECT_EQ(pPort->WscControl.WscStatus, STATUS_WSC_CONFIGURED);
    } else {
        EXPECT_NE(registrar->outcome(), wsc::Outcome::Success);
        EXPECT_NE(pPort->WscControl.WscStatus, STATUS_WSC_CONFIGURED) << "the forged message was taken";
        EXPECT_TRUE(kxsim::TraceContains(c.failureTrace)) << "the failed check is traced";
    }

    // The secrets, rebuilt from the registrar's side alone.
    const wsc::SessionKeys& k = registrar->keys();
    ASSERT_EQ(k.authKey.size(), 32u) << "the registrar derived its keys";
    std::vector<std::pair<std::string, Bytes>> secrets = {
        {"DHKey", k.dhKey}, {"KDK", k.kdk}, {"AuthKey", k.authKey}, {"KeyWrapKey", k.keyWrapKey}, {"EMSK", k.emsk}};
    const wsc::PinKeys own = wsc::DerivePinKeys(k.authKey, c.pushButton ? "00000000" : kPin);
    secrets.push_back({"PSK1", own.psk1});
    secrets.push_back({"PSK2", own.psk2});
    const auto& log = registrar->messages();
    for (size_t i = 0; i < log.size(); ++i) {
        const std::string what = std::string(wsc::MsgTypeName(log[i].type));
        const auto attrs = wsc::ParseAttrs(log[i].body);
        if (!attrs) continue;
        // The Authenticator the message carries and the one it should carry.
        if (const wsc::Attr* a = wsc::FindAttr(*attrs, wsc::kAttrAuthenticator); a != nullptr && i > 0) {
            secrets.push_back({what + " Authenticator", a->value});
            const auto without = wsc::BodyWithoutAuthenticator(log[i].body);
            if (without)
                secrets.push_back(
                    {what + " right Authenticator", wsc::Authenticator(k.authKey, log[i - 1].body, *without)});
        }
        const wsc::Attr* e = wsc::FindAttr(*attrs, wsc::kAttrEncryptedSettings);
        if (e == nullptr) continue;
        const std::optional<Bytes> settings = OpenSettings(k.keyWrapKey, e->value);
        ASSERT_TRUE(settings.has_value()) << what << "'s settings open under the registrar's key";
        const auto inner = wsc::ParseAttrs(*settings);
        ASSERT_TRUE(inner.has_value());
        Bytes covered;  // the settings before the Key Wrap Authenticator
        for (const wsc::Attr& in : *inner) {
            if (in.type == wsc::kAttrKeyWrapAuthenticator) {
                secrets.push_back({what + " Key Wrap Authenticator", in.value});
                secrets.push_back(
                    {what + " right Key Wrap Authenticator", wsc::KeyWrapAuthenticator(k.authKey, covered)});
                break;
            }
            covered.push_back(static_cast<uint8_t>(in.type >> 8));
            covered.push_back(static_cast<uint8_t>(in.type));
            covered.push_back(static_cast<uint8_t>(in.value.size() >> 8));
            covered.push_back(static_cast<uint8_t>(in.value.size()));
            covered.insert(covered.end(), in.value.begin(), in.value.end());
            if (in.type == wsc::kAttrESnonce1 || in.type == wsc::kAttrESnonce2)
                secrets.push_back({what + " E-S", in.value});
            // The R-Hash the enrollee computes from the registrar's secret nonce and its own PIN.
            if (in.type == wsc::kAttrRSnonce1 || in.type == wsc::kAttrRSnonce2) {
                secrets.push_back({what + " R-S", in.value});
                const Bytes& psk = in.type == wsc::kAttrRSnonce1 ? own.psk1 : own.psk2;
                secrets.push_back(
                    {what + " R-Hash as the enrollee computes it",
                     wsc::HashCommit(k.authKey, in.value, psk, registrar->peerPublicKey(), registrar->publicKey())});
            }
        }
    }
    std::vector<kxtest::SecretFinding> found;
    for (const auto& [name, bytes] : secrets) {
        auto f = kxtest::FindSecretInTraces(name, bytes, 4);
        found.insert(found.end(), f.begin(), f.end());
    }
    if (!c.pushButton) {
        auto f = kxtest::FindTextSecretInTraces("PIN", kPin);
        found.insert(found.end(), f.begin(), f.end());
    }
    auto f = kxtest::FindTextSecretInTraces("network key", kPassphrase);
    found.insert(found.end(), f.begin(), f.end());
    for (const auto& s : found) ADD_FAILURE() << s.what << " in the trace: " << s.text;
}

INSTANTIATE_TEST_SUITE_P(EveryFault, WscAirTraceScan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

}  // namespace test_wsc_air_trace_scan
