// The operating system's side of an IBSS (see os_adhoc.h).
#include "host/os_adhoc.h"

#include <algorithm>
#include <cstring>

#include "platform/ndis/dot11_status.h"

namespace kxhost {

namespace {

constexpr NDIS_OID kOid8023CurrentAddress = 0x01010102;
// Frame control 2, duration 2, three addresses of 6 and sequence control 2 make 24.
constexpr size_t kDataHeader = 24;
constexpr uint8_t kLlcSnap[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

// Does no bounds check: the caller must have made sure that `b` holds offset + 6 bytes.
MacAddress At(const Bytes& b, size_t offset) {
    MacAddress m{};
    std::copy_n(b.begin() + static_cast<long>(offset), m.size(), m.begin());
    return m;
}

}  // namespace

// Walks all the indications and lets each later match overwrite the earlier one, so the newest
// start wins. A start indication too short for its structure is passed over and leaves the BSSID
// found before it.
std::optional<MacAddress> OsAdhocBssid(const NativeWifiOs& os) {
    std::optional<MacAddress> bssid;
    for (const auto& r : os.Indications()) {
        size_t at = 0, need = 0;
        if (r.code == NDIS_STATUS_DOT11_CONNECTION_START) {
            at = offsetof(DOT11_CONNECTION_START_PARAMETERS, AdhocBSSID);
            need = sizeof(DOT11_CONNECTION_START_PARAMETERS);
        } else if (r.code == NDIS_STATUS_DOT11_ROAMING_START) {
            at = offsetof(DOT11_ROAMING_START_PARAMETERS, AdhocBSSID);
            need = sizeof(DOT11_ROAMING_START_PARAMETERS);
        } else {
            continue;
        }
        if (r.buffer.size() < need) continue;
        bssid = At(r.buffer, at);
    }
    return bssid;
}

// Nothing is filtered out after the status test: a peer that completes association twice is listed
// twice, and one that has since left stays in the list.
std::vector<MacAddress> OsAssociatedPeers(const NativeWifiOs& os) {
    using P = DOT11_ASSOCIATION_COMPLETION_PARAMETERS;
    std::vector<MacAddress> peers;
    for (const auto& r : os.Indications()) {
        if (r.code != NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION || r.buffer.size() < sizeof(P)) continue;
        uint32_t status = 0;
        // Copied out bytewise because a byte buffer gives no promise of alignment for a 32-bit
        // read.
        std::memcpy(&status, r.buffer.data() + offsetof(P, uStatus), sizeof(status));
        if (status == 0) peers.push_back(At(r.buffer, offsetof(P, MacAddr)));
    }
    return peers;
}

std::optional<MacAddress> OsCurrentAddress(NativeWifiOs& os) {
    const OidResult a = os.Query(kOid8023CurrentAddress, 6);
    // The reported count and the real buffer size are both tested, since the copy reads six bytes.
    if (a.status != NDIS_STATUS_SUCCESS || a.bytesWritten < 6 || a.buffer.size() < 6) return std::nullopt;
    return At(a.buffer, 0);
}

namespace {

// A data frame with the given distribution-system bits and three addresses over an LLC/SNAP header.
Bytes DataFrame(uint8_t dsBits, const MacAddress& a1, const MacAddress& a2, const MacAddress& a3, uint16_t etherType,
                const Bytes& payload) {
    // 0x08 is version 0, type data, subtype 0, so no QoS control field follows the header. The two
    // zeros are the duration.
    Bytes f = {0x08, dsBits, 0, 0};
    f.insert(f.end(), a1.begin(), a1.end());
    f.insert(f.end(), a2.begin(), a2.end());
    f.insert(f.end(), a3.begin(), a3.end());
    f.push_back(0);  // sequence control: the miniport numbers the frame
    f.push_back(0);
    f.insert(f.end(), std::begin(kLlcSnap), std::end(kLlcSnap));
    // EtherType goes out high byte first: 0x888E becomes 88 8E.
    f.push_back(static_cast<uint8_t>(etherType >> 8));
    f.push_back(static_cast<uint8_t>(etherType));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

}  // namespace

Bytes AdhocDataFrame(const MacAddress& to, const MacAddress& from, const MacAddress& bssid, uint16_t etherType,
                     const Bytes& payload) {
    return DataFrame(0, to, from, bssid, etherType, payload);  // no distribution-system bits
}

Bytes ToDsDataFrame(const MacAddress& bssid, const MacAddress& from, const MacAddress& to, uint16_t etherType,
                    const Bytes& payload) {
    return DataFrame(0x01, bssid, from, to, etherType, payload);  // ToDS
}

Bytes FromDsDataFrame(const MacAddress& to, const MacAddress& bssid, const MacAddress& from, uint16_t etherType,
                      const Bytes& payload) {
    return DataFrame(0x02, to, bssid, from, etherType, payload);  // FromDS
}

std::optional<AdhocDataView> ReadDataFrame(const Bytes& frame) {
    // The mask keeps the two type bits: 0x08 (data) and 0x88 (QoS data) pass, while 0x80 (beacon)
    // does not.
    if (frame.size() < kDataHeader || (frame[0] & 0x0C) != 0x08) return std::nullopt;
    AdhocDataView v;
    v.dsBits = frame[1] & 0x03;
    // The addresses are taken by position, whatever the distribution-system bits say. Only with
    // both bits clear do the field names fit: in a to-DS frame `to` holds the access point and
    // `bssid` the final destination.
    v.to = At(frame, 4);
    v.from = At(frame, 10);
    v.bssid = At(frame, 16);
    // The body starts at 24 for a plain frame, 26 with QoS, 30 with a fourth address and 32 with
    // both.
    size_t body = kDataHeader + ((frame[0] & 0x80) != 0 ? 2 : 0);  // QoS control
    if (v.dsBits == 3) body += 6;                                  // address 4
    // The 2 is the EtherType, so a plain frame needs at least 32 bytes. A shorter body or another
    // header still returns the addresses, with EtherType 0 and an empty payload.
    if (frame.size() < body + sizeof(kLlcSnap) + 2 || std::memcmp(frame.data() + body, kLlcSnap, sizeof(kLlcSnap)) != 0)
        return v;
    body += sizeof(kLlcSnap);
    v.etherType = static_cast<uint16_t>(frame[body] << 8 | frame[body + 1]);
    v.payload.assign(frame.begin() + static_cast<long>(body + 2), frame.end());
    return v;
}

}  // namespace kxhost
