/*
 * Drives the access-point start as a chain of blocking-style requests, each passed through Step,
 * which records the result and decides whether the chain goes on. The profile's security picks the
 * authentication and cipher values and whether a master key is sent at all. The configuration read
 * from the miniport goes back byte for byte, so the SSID request comes only after a full read and
 * an accepted write. The outcome keeps the requests made so far even when one of them ends the
 * chain.
 */
#include "host/ndis5_softap.h"

#include "sim/peers/peer_crypto.h"

namespace kxhost {

namespace {

constexpr NDIS_OID kOidZp80211AuthenticationModeN5 = 0x0D810118;
constexpr NDIS_OID kOidZp80211WepStatusN5 = 0x0D81011B;
constexpr uint32_t kAuthOpen = 0;
constexpr uint32_t kAuthWpa2Psk = 7;
// In access-point operation the driver keeps the private WEP-status value as its pairwise cipher: 4 is CCMP
// there, 0 none.
constexpr uint32_t kApCipherCcmp = 4;
constexpr uint32_t kApCipherNone = 0;
constexpr size_t kSsidRecordLength = 36;  // NDIS_802_11_SSID: 32-bit length, 32 bytes

Bytes U32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// A name over 32 bytes is cut, and the length field carries the cut length. "home" gives 04 00 00
// 00, the four letters, then 28 zero bytes.
Bytes SsidRecord(const std::string& ssid) {
    Bytes b(kSsidRecordLength, 0);
    const size_t n = ssid.size() < 32 ? ssid.size() : 32;
    const Bytes len = U32(static_cast<uint32_t>(n));
    std::copy(len.begin(), len.end(), b.begin());
    std::copy_n(ssid.begin(), n, b.begin() + 4);
    return b;
}

// The caller's request has already run when this is entered, since its result is an argument.
// Success needs both the status and the completed flag, and `ok` is worked out before `r` is moved
// into the list. A refused request is therefore the last entry.
bool Step(N51SoftApOutcome& o, NDIS_OID oid, bool query, N51Result r) {
    const bool ok = r.status == NDIS_STATUS_SUCCESS && r.completed;
    o.requests.push_back({oid, query, std::move(r)});
    if (!ok) o.refused = true;
    return ok;
}

}  // namespace

const char* N51SoftApOidName(NDIS_OID oid) {
    switch (oid) {
        case kOidZp80211AuthenticationModeN5:
            return "ZP_OID_802_11_AUTHENTICATION_MODE";
        case kOidZp80211WepStatusN5:
            return "ZP_OID_802_11_WEP_STATUS";
        case kOidZp80211AddKey:
            return "ZP_OID_802_11_ADD_KEY";
        case kZevOidN5QueryApConfig:
            return "ZEV_OID_N5_QUERY_AP_CONFIG";
        case kZevOidN5SetApConfig:
            return "ZEV_OID_N5_SET_AP_CONFIG";
        case kOidZp80211Ssid:
            return "ZP_OID_802_11_SSID";
        default:
            return "(unknown request)";
    }
}

N51SoftApOutcome N51StartSoftAp(Ndis51Os& os, const OsSoftApProfile& profile, uint64_t maxWait100ns) {
    N51SoftApOutcome o;
    // Any other security string takes the open path: authentication 0, cipher 0 and no key
    // request.
    const bool psk = profile.security == "wpa2-psk";
    if (!Step(o, kOidZp80211AuthenticationModeN5, false,
              os.Set(kOidZp80211AuthenticationModeN5, U32(psk ? kAuthWpa2Psk : kAuthOpen))))
        return o;
    if (!Step(o, kOidZp80211WepStatusN5, false,
              os.Set(kOidZp80211WepStatusN5, U32(psk ? kApCipherCcmp : kApCipherNone))))
        return o;
    if (psk) {
        const Bytes ssid(profile.ssid.begin(), profile.ssid.end());
        const Bytes pmk = kxpeer::PassphraseToPsk(profile.passphrase, ssid);
        if (!Step(o, kOidZp80211AddKey, false, os.Set(kOidZp80211AddKey, BuildMasterKeyRecord(pmk)))) return o;
    }
    // The utility shows the access point's configuration and writes it back as the user left it.
    N51Result config = os.Query(kZevOidN5QueryApConfig, kApConfigLength);
    // Copied before `config` is moved into the outcome below, as the write-back still needs the
    // bytes.
    const Bytes record = config.buffer;
    const bool read = config.status == NDIS_STATUS_SUCCESS && config.bytesDone == kApConfigLength;
    if (!Step(o, kZevOidN5QueryApConfig, true, std::move(config))) return o;
    // Step does not look at the length, so a successful answer of other than 32 bytes is turned
    // into a refusal here and never written back.
    if (!read) {
        o.refused = true;
        return o;
    }
    if (!Step(o, kZevOidN5SetApConfig, false, os.Set(kZevOidN5SetApConfig, record))) return o;
    // The mark is taken before the SSID request, so a connect indicated while that request runs
    // still counts.
    const uint64_t from = os.StatusCount();
    if (!Step(o, kOidZp80211Ssid, false, os.Set(kOidZp80211Ssid, SsidRecord(profile.ssid)))) return o;
    // When the wait runs out, `connected` stays false with `refused` false too, which tells a
    // timeout from a refusal.
    o.connected = os.WaitForStatus(static_cast<NDIS_STATUS>(0x4001000B), from, maxWait100ns);
    return o;
}

}  // namespace kxhost
