// Wi-Fi P2P frames beyond the public action frames of group formation, written from IEEE 802.11 (GAS) and the
// Wi-Fi P2P rules: the GAS Initial and Comeback Request and Response (public action 10 to 13) carrying the
// P2P service discovery query and response in an ANQP vendor-specific element, and the P2P vendor-specific
// action frames (category 127: Notice of Absence, Presence Request and Response, GO Discoverability
// Request). Builders give the frame body from the category on; parsers take the same and bound every read.
#pragma once

#include <optional>
#include <vector>

#include "sim/peers/p2p_ie.h"

namespace kxpeer {

inline constexpr uint8_t kGasInitialRequest = 10;
inline constexpr uint8_t kGasInitialResponse = 11;
inline constexpr uint8_t kGasComebackRequest = 12;
inline constexpr uint8_t kGasComebackResponse = 13;
inline constexpr uint8_t kCatVendorSpecific = 127;
inline constexpr uint8_t kP2pNoaFrame = 0;
inline constexpr uint8_t kP2pPresenceRequest = 1;
inline constexpr uint8_t kP2pPresenceResponse = 2;
inline constexpr uint8_t kP2pGoDiscoverabilityRequest = 3;

// One service TLV: a request's (protocol, transaction, query) or a response's (with status).
struct ServiceTlv {
    uint8_t protocol = 0;  // 0 all, 1 Bonjour, 2 UPnP, ...
    uint8_t transaction = 0;
    std::optional<uint8_t> status;  // responses only
    Bytes data;
};
// The ANQP vendor-specific element of P2P service discovery: Info ID 0xDDDD, length, 50 6F 9A 09, service
// update indicator, TLVs.
struct ServiceDiscovery {
    uint16_t serviceUpdate = 0;
    std::vector<ServiceTlv> tlvs;
};
Bytes ServiceDiscoveryAnqp(const ServiceDiscovery& s);
std::optional<ServiceDiscovery> ParseServiceDiscoveryAnqp(const Bytes& anqp, bool response);

struct GasFrame {
    uint8_t action = 0;
    uint8_t token = 0;
    uint16_t status = 0;         // responses
    uint16_t comebackDelay = 0;  // responses
    uint8_t fragmentId = 0;      // comeback responses: low 7 bits
    bool moreFragments = false;  // comeback responses: bit 7
    uint8_t advertisementProtocol = 0xFF;
    Bytes query;  // the query request or response (after its length)
};
Bytes GasInitialRequestBody(uint8_t token, const Bytes& query);
Bytes GasInitialResponseBody(uint8_t token, uint16_t status, uint16_t comebackDelay, const Bytes& response);
Bytes GasComebackRequestBody(uint8_t token);
Bytes GasComebackResponseBody(uint8_t token, uint16_t status, uint8_t fragmentId, bool more, uint16_t comebackDelay,
                              const Bytes& response);
// nullopt when it is not a GAS frame or a field runs past the end. A frame whose fields end early (a
// minimal comeback frame) keeps the fields it has.
std::optional<GasFrame> ParseGas(const uint8_t* body, size_t n);

struct P2pVendorAction {
    uint8_t subtype = 0;
    uint8_t token = 0;
    P2pAttributes p2p;  // joined over the P2P elements
};
Bytes P2pVendorActionBody(uint8_t subtype, uint8_t token, const Bytes& elements);
std::optional<P2pVendorAction> ParseP2pVendorAction(const uint8_t* body, size_t n);

}  // namespace kxpeer
