// The operating system's side of an IBSS: what the native Wi-Fi stack knows of the network the miniport
// started or joined (the BSSID of the last connection-start or ad hoc roaming-start indication), its own
// address, and the data frames it hands down to a peer: 802.11 data frames without distribution-system
// bits (address 1 the peer, address 2 the adapter, address 3 the IBSS) over an LLC/SNAP header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/native_wifi_os.h"

namespace kxhost {

using MacAddress = std::array<uint8_t, 6>;

// The IBSS the adapter is in, as the indications told the stack: nullopt before any.
std::optional<MacAddress> OsAdhocBssid(const NativeWifiOs& os);
// The peers the miniport said the adapter associated with (association completions with success, address
// in the order indicated; an IBSS names each peer it admits).
std::vector<MacAddress> OsAssociatedPeers(const NativeWifiOs& os);
// The adapter's own address (OID_802_3_CURRENT_ADDRESS); nullopt when the miniport does not answer it.
std::optional<MacAddress> OsCurrentAddress(NativeWifiOs& os);
// A data frame to a peer of the IBSS carrying `payload` under the given EtherType.
Bytes AdhocDataFrame(const MacAddress& to, const MacAddress& from, const MacAddress& bssid, uint16_t etherType,
                     const Bytes& payload);

// A data frame of a station to the distribution system (to-DS: address 1 the access point, address 2 the
// adapter, address 3 the final destination) carrying `payload` under the given EtherType.
Bytes ToDsDataFrame(const MacAddress& bssid, const MacAddress& from, const MacAddress& to, uint16_t etherType,
                    const Bytes& payload);

// A data frame of the adapter's access point to one of its stations as the stack hands it down (from-DS:
// address 1 the station, address 2 the access point, address 3 the source) carrying `payload`.
Bytes FromDsDataFrame(const MacAddress& to, const MacAddress& bssid, const MacAddress& from, uint16_t etherType,
                      const Bytes& payload);

// The parts of a received 802.11 data frame the stack reads (nullopt for a frame that is not data or too
// short): its addresses, distribution-system bits, and the body behind the LLC/SNAP header.
struct AdhocDataView {
    MacAddress to{}, from{}, bssid{};
    uint8_t dsBits = 0;  // ToDS | FromDS << 1
    uint16_t etherType = 0;
    Bytes payload;
};
std::optional<AdhocDataView> ReadDataFrame(const Bytes& frame);

}  // namespace kxhost
