// The maker's utility starting the adapter's own SoftAP under an NDIS 5.1 miniport (ostrel). The adapter runs
// it on port 0 when its registry key says so from the start (`OpMode` 1 and the start channel, written by
// AddSoftApRegistry as the installer writes them). The utility then hands the access point its settings
// through the driver's private legacy codes and its vendor requests, in this order: the authentication mode
// (ZP_OID_802_11_AUTHENTICATION_MODE), the cipher (ZP_OID_802_11_WEP_STATUS, which rebuilds the access
// point's elements), for WPA2-PSK the 32-byte pre-shared master key from the passphrase
// (ZP_OID_802_11_ADD_KEY), the access point's configuration read and written back (ZEV_OID_N5_QUERY_AP_CONFIG,
// ZEV_OID_N5_SET_AP_CONFIG: the hotspot, hidden-SSID, protection, slot and age-out settings the utility
// shows), and last the SSID (ZP_OID_802_11_SSID), which starts the access point. The miniport says media
// connect once it runs. The sequence stops at the first request refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ndis5_os.h"
#include "host/os_softap.h"

namespace kxhost {

constexpr NDIS_OID kOidZp80211Ssid = 0x0D810102;
constexpr NDIS_OID kOidZp80211AddKey = 0x0D81011D;
constexpr NDIS_OID kZevOidN5QueryApConfig = 0x0D71010F;
constexpr NDIS_OID kZevOidN5SetApConfig = 0x0DF1010F;
constexpr uint32_t kApConfigLength = 32;

struct N51SoftApRequest {
    NDIS_OID oid = 0;
    bool query = false;
    N51Result result;
};

struct N51SoftApOutcome {
    std::vector<N51SoftApRequest> requests;  // every request made, in order
    bool refused = false;                    // a request was refused; the sequence stopped there
    bool connected = false;                  // media connect indicated after the SSID request
};

// The name of a request of the sequence.
const char* N51SoftApOidName(NDIS_OID oid);

// Runs the sequence on an adapter started with AddSoftApRegistry's values, then waits up to maxWait of
// virtual time for the media connect.
N51SoftApOutcome N51StartSoftAp(Ndis51Os& os, const OsSoftApProfile& profile, uint64_t maxWait100ns);

}  // namespace kxhost
