// Names of the codes a run reports: 802.11 reason and status codes, the native Wi-Fi association statuses
// (DOT11_ASSOC_STATUS, which carry a reason or status code of the access point's in their low 16 bits) and
// the NDIS statuses the OS side meets. Each text gives the number beside the name.
#pragma once

#include <cstdint>
#include <string>

namespace kxhost {

// An IEEE 802.11 reason code: "reason 15 (4-way handshake timeout)".
std::string ReasonText(uint16_t reason);
// An IEEE 802.11 status code: "status 17 (AP unable to handle additional associated stations)".
std::string StatusCodeText(uint16_t status);
// A DOT11_ASSOC_STATUS: "0x0001000f (deauthenticated by the peer: reason 15 (4-way handshake timeout))".
std::string AssocStatusText(uint32_t status);
// An NDIS status by name ("success", "invalid OID", "other" for one this table lacks): the one name of each
// status on every line of a run.
const char* NdisStatusName(uint32_t status);
// An NDIS status: "0xc0000001 (failure)".
std::string NdisStatusText(uint32_t status);
// A WPS registration status the maker's utility reads: "258 (push button: no access point)".
std::string WpsStatusText(uint32_t status);
// A DOT11 cipher algorithm: "CCMP", "TKIP", ...
std::string CipherText(uint32_t cipher);

}  // namespace kxhost
