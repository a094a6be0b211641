/*
 * Builds and reads the bodies of service discovery and P2P vendor action frames as plain byte
 * strings, with no state between calls. A service query passes through two layers:
 * ServiceDiscoveryAnqp packs the TLVs into one vendor element, and a GAS builder wraps that
 * element behind the advertisement protocol and a length. On the way back ParseGas hands out the
 * inner bytes as query, which ParseServiceDiscoveryAnqp then takes apart. The caller must tell
 * that second step whether it holds a response, because the TLVs carry no mark of it.
 */
#include "sim/peers/p2p_service.h"

namespace kxpeer {

namespace {
constexpr uint8_t kAdvProtocolElement = 108;
constexpr uint16_t kAnqpVendorSpecific = 0xDDDD;
constexpr uint8_t kWfaP2p[4] = {0x50, 0x6F, 0x9A, 0x09};

void PutAdvProtocol(Bytes& b) { PutBytes(b, {kAdvProtocolElement, 2, 0x00, 0x00}); }  // ANQP
}  // namespace

Bytes ServiceDiscoveryAnqp(const ServiceDiscovery& s) {
    Bytes v(kWfaP2p, kWfaP2p + 4);
    PutLe16(v, s.serviceUpdate);
    for (const ServiceTlv& t : s.tlvs) {
        // The length counts what follows it: protocol, transaction, the optional status and the
        // data. A response TLV with 5 data bytes gets 2 + 1 + 5 = 8.
        PutLe16(v, static_cast<uint16_t>(2 + (t.status ? 1 : 0) + t.data.size()));
        v.push_back(t.protocol);
        v.push_back(t.transaction);
        if (t.status) v.push_back(*t.status);
        Put(v, t.data);
    }
    Bytes a;
    PutLe16(a, kAnqpVendorSpecific);
    PutLe16(a, static_cast<uint16_t>(v.size()));
    Put(a, v);
    return a;
}

std::optional<ServiceDiscovery> ParseServiceDiscoveryAnqp(const Bytes& anqp, bool response) {
    if (anqp.size() < 4 || Le16(anqp.data()) != kAnqpVendorSpecific) return std::nullopt;
    const size_t len = Le16(anqp.data() + 2);
    // The payload needs at least 6 bytes, 4 for the identifier and 2 for the update indicator.
    // Bytes after the stated length are ignored, as the loop below stops at 4 + len.
    if (len + 4 > anqp.size() || len < 6 || !std::equal(kWfaP2p, kWfaP2p + 4, anqp.begin() + 4)) return std::nullopt;
    ServiceDiscovery s;
    s.serviceUpdate = Le16(anqp.data() + 8);
    size_t at = 10;
    const size_t end = 4 + len;
    while (at < end) {
        if (at + 2 > end) return std::nullopt;
        const size_t tl = Le16(anqp.data() + at);
        at += 2;
        // A response TLV has a status byte before its data, so its smallest length is 3, not 2.
        // Reading with the wrong flag would shift the data by one byte.
        const size_t fixed = response ? 3 : 2;
        if (tl < fixed || at + tl > end) return std::nullopt;
        ServiceTlv t;
        t.protocol = anqp[at];
        t.transaction = anqp[at + 1];
        if (response) t.status = anqp[at + 2];
        t.data.assign(anqp.begin() + static_cast<long>(at + fixed), anqp.begin() + static_cast<long>(at + tl));
        s.tlvs.push_back(t);
        at += tl;
    }
    return s;
}

Bytes GasInitialRequestBody(uint8_t token, const Bytes& query) {
    Bytes b{kCatPublic, kGasInitialRequest, token};
    PutAdvProtocol(b);
    PutLe16(b, static_cast<uint16_t>(query.size()));
    Put(b, query);
    return b;
}

Bytes GasInitialResponseBody(uint8_t token, uint16_t status, uint16_t comebackDelay, const Bytes& response) {
    Bytes b{kCatPublic, kGasInitialResponse, token};
    PutLe16(b, status);
    PutLe16(b, comebackDelay);
    PutAdvProtocol(b);
    PutLe16(b, static_cast<uint16_t>(response.size()));
    Put(b, response);
    return b;
}

Bytes GasComebackRequestBody(uint8_t token) { return Bytes{kCatPublic, kGasComebackRequest, token}; }

Bytes GasComebackResponseBody(uint8_t token, uint16_t status, uint8_t fragmentId, bool more, uint16_t comebackDelay,
                              const Bytes& response) {
    Bytes b{kCatPublic, kGasComebackResponse, token};
    PutLe16(b, status);
    // The fragment number and the more flag share a byte: fragment 2 with more to come gives 0x82.
    b.push_back(static_cast<uint8_t>((fragmentId & 0x7F) | (more ? 0x80 : 0)));
    PutLe16(b, comebackDelay);
    PutAdvProtocol(b);
    PutLe16(b, static_cast<uint16_t>(response.size()));
    Put(b, response);
    return b;
}

std::optional<GasFrame> ParseGas(const uint8_t* body, size_t n) {
    if (body == nullptr || n < 3 || body[0] != kCatPublic || body[1] < kGasInitialRequest ||
        body[1] > kGasComebackResponse)
        return std::nullopt;
    GasFrame g;
    g.action = body[1];
    g.token = body[2];
    size_t at = 3;
    if (g.action == kGasComebackRequest) return g;
    if (g.action != kGasInitialRequest) {
        // From here a frame that stops between fields is returned with the defaults for the rest.
        if (at + 2 > n) return g;
        g.status = Le16(body + at);
        at += 2;
        if (g.action == kGasComebackResponse) {
            if (at + 1 > n) return g;
            g.fragmentId = body[at] & 0x7F;
            g.moreFragments = (body[at] & 0x80) != 0;
            at += 1;
        }
        if (at + 2 > n) return g;
        g.comebackDelay = Le16(body + at);
        at += 2;
    }
    if (at == n) return g;
    // Once the element has begun it must be complete, with at least two bytes of body, since the
    // protocol ID is read from the second one at offset 3.
    if (at + 2 > n || body[at] != kAdvProtocolElement || at + 2 + body[at + 1] > n || body[at + 1] < 2)
        return std::nullopt;
    g.advertisementProtocol = body[at + 3];
    at += 2 + body[at + 1];
    if (at + 2 > n) return std::nullopt;
    const size_t len = Le16(body + at);
    at += 2;
    if (at + len > n) return std::nullopt;
    g.query.assign(body + at, body + at + len);
    return g;
}

Bytes P2pVendorActionBody(uint8_t subtype, uint8_t token, const Bytes& elements) {
    Bytes b{kCatVendorSpecific, kWfaP2p[0], kWfaP2p[1], kWfaP2p[2], kWfaP2p[3], subtype, token};
    Put(b, elements);
    return b;
}

std::optional<P2pVendorAction> ParseP2pVendorAction(const uint8_t* body, size_t n) {
    // The mask drops the top bit of the category, so 255 is accepted as well as 127.
    if (body == nullptr || n < 7 || (body[0] & 0x7F) != kCatVendorSpecific ||
        !std::equal(kWfaP2p, kWfaP2p + 4, body + 1))
        return std::nullopt;
    P2pVendorAction a;
    a.subtype = body[5];
    a.token = body[6];
    auto e = ParseElements(body + 7, n - 7);
    if (!e) return std::nullopt;
    // Without a P2P element the action is still returned, with default attributes; one that fails
    // to parse rejects the whole frame.
    if (JoinVendorIes(*e, kOuiP2p)) {
        auto attrs = ParseP2pIes(*e);
        if (!attrs) return std::nullopt;
        a.p2p = *attrs;
    }
    return a;
}

}  // namespace kxpeer
