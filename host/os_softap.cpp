/*
 * Prepares the registry values for the adapter's own access point and then configures and starts
 * it by a fixed series of OID requests. AddSoftApRegistry has to be applied before the adapter
 * starts; OsStartSoftAp comes after that. The settings are gathered as a list of steps and sent in
 * order, with the connect request last, and every answer is recorded in the outcome. A refusal
 * returns at once, without running time or collecting indications.
 */
#include "host/os_softap.h"

#include "host/os_connect.h"
#include "sim/peers/peer_crypto.h"

namespace kxhost {

namespace {

constexpr uint32_t kLegacyAuthOpen = 0;
constexpr uint32_t kLegacyAuthWpa2Psk = 7;
// The access point reads the private WEP-status value as its pairwise cipher: 4 is CCMP there.
constexpr uint32_t kApCipherCcmp = 4;
constexpr uint32_t kCipherNone = 0;
constexpr size_t kKeyRecordHead = 32;

// Grows the buffer when the value would not fit, which lets U32 start from an empty one.
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes U32(uint32_t v) {
    Bytes b;
    PutLe32(b, 0, v);
    return b;
}

// Changes the first value of that name where it stands, making it a DWORD whatever it was; a new
// value is added only when none matches, so applying a profile twice leaves no duplicates.
void SetDword(RegistryFile* file, const std::string& name, uint32_t value) {
    for (auto& v : file->values) {
        if (v.name == name) {
            v.isDword = true;
            v.dword = value;
            return;
        }
    }
    RegistryValue v;
    v.name = name;
    v.isDword = true;
    v.dword = value;
    file->values.push_back(v);
}

}  // namespace

void AddSoftApRegistry(const OsSoftApProfile& profile, RegistryFile* file) {
    SetDword(file, "OpMode", 1);
    SetDword(file, "Channel", profile.channel);
    // A 5 GHz channel is in the adapter's list only with both bands on.
    if (profile.channel > 14) SetDword(file, "ChannelMode", 1);
}

// For a 32-byte master key the record is 64 bytes: Length says 64, the key length at 8 says 32,
// and the key starts at 32. The bytes between the BSSID and the key stay zero.
Bytes BuildMasterKeyRecord(const Bytes& pmk) {
    Bytes b(kKeyRecordHead + pmk.size(), 0);
    PutLe32(b, 0, static_cast<uint32_t>(b.size()));  // Length: the whole record
    PutLe32(b, 4, 0x80000000u);                      // KeyIndex: transmit key, index 0
    PutLe32(b, 8, static_cast<uint32_t>(pmk.size()));
    for (size_t i = 0; i < 6; ++i) b[12 + i] = 0xFF;  // BSSID: any
    std::copy(pmk.begin(), pmk.end(), b.begin() + kKeyRecordHead);
    return b;
}

OsSoftApOutcome OsStartSoftAp(Host& host, NativeWifiOs& os, const OsSoftApProfile& profile, uint64_t settle) {
    OsSoftApOutcome o;
    std::vector<std::pair<NDIS_OID, Bytes>> steps;
    // Any other security value takes the open branch, which sets no key.
    if (profile.security == "wpa2-psk") {
        const Bytes ssid(profile.ssid.begin(), profile.ssid.end());
        steps.push_back({kOidZp80211AuthenticationMode, U32(kLegacyAuthWpa2Psk)});
        steps.push_back({kOidZp80211WepStatus, U32(kApCipherCcmp)});
        steps.push_back({kOid80211AddKey, BuildMasterKeyRecord(kxpeer::PassphraseToPsk(profile.passphrase, ssid))});
    } else {
        steps.push_back({kOidZp80211AuthenticationMode, U32(kLegacyAuthOpen)});
        steps.push_back({kOidDot11EnabledUnicastCipherAlgorithm, BuildU32List(16, {kCipherNone})});
    }
    steps.push_back({kOidDot11DesiredSsidList, BuildSsidList(profile.ssid)});
    for (const auto& [oid, data] : steps) {
        o.requests.push_back({oid, os.Set(oid, data)});
        if (o.requests.back().result.status != NDIS_STATUS_SUCCESS) {
            o.refused = true;
            return o;
        }
    }
    // Marked after the settings and before the start, so the outcome holds what the start brings,
    // including indications made during the Set call itself, and nothing from the settings.
    const uint64_t from = os.IndicationMark();
    o.requests.push_back({kOidDot11ConnectRequest, os.Set(kOidDot11ConnectRequest, {})});
    if (o.requests.back().result.status != NDIS_STATUS_SUCCESS) {
        o.refused = true;
        return o;
    }
    host.Run(settle);
    o.indications = os.IndicationsSince(from);
    return o;
}

}  // namespace kxhost
