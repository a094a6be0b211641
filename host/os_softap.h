// The operating system's side of the driver's own SoftAP. The adapter runs it on port 0 when its registry
// key says so (`OpMode` 1, with the start channel in `Channel` and, for a 5 GHz channel, both bands on with
// `ChannelMode` 1): the key is written before the adapter starts, as an installer writes it. The stack then configures
// the access point through the requests the driver answers in that mode: the authentication mode and the cipher through
// the driver's private legacy codes (WPA2-PSK), the 32-byte pre-shared master key through the legacy add-key request,
// the SSID through the desired SSID list, and starts it with OID_DOT11_CONNECT_REQUEST. The driver then shows its
// SoftAP as an ad hoc network: a connection start and completion, then the association start and completion of one
// fixed peer. The sequence stops at the first request the miniport refuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/native_wifi_os.h"
#include "host/registry_file.h"

namespace kxhost {

constexpr NDIS_OID kOidZp80211AuthenticationMode = 0x0D810118;
constexpr NDIS_OID kOidZp80211WepStatus = 0x0D81011B;
constexpr NDIS_OID kOid80211AddKey = 0x0D01011D;

struct OsSoftApProfile {
    std::string ssid;
    unsigned channel = 1;
    std::string security = "open";  // "open" or "wpa2-psk"
    std::string passphrase;         // wpa2-psk: 8 to 63 characters
};

// The registry values that make the adapter run its own SoftAP on the profile's channel, added to (or
// replacing in) `file`.
void AddSoftApRegistry(const OsSoftApProfile& profile, RegistryFile* file);

// The legacy add-key record (NDIS_802_11_KEY) that hands the access point its pre-shared master key.
Bytes BuildMasterKeyRecord(const Bytes& pmk);

struct OsSoftApRequest {
    NDIS_OID oid = 0;
    OidResult result;
};

struct OsSoftApOutcome {
    std::vector<OsSoftApRequest> requests;  // every request made, in order
    bool refused = false;                   // a request was refused; the sequence stopped there
    // The indications that came after the start request, in order.
    std::vector<kxsim::StatusIndicationRecord> indications;
};

// Runs the sequence on an adapter started with AddSoftApRegistry's values, then lets `settle` of virtual
// time pass for the start's indications.
OsSoftApOutcome OsStartSoftAp(Host& host, NativeWifiOs& os, const OsSoftApProfile& profile, uint64_t settle);

}  // namespace kxhost
