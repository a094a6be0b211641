// Wi-Fi P2P elements, attributes and public action frames.
#include "sim/peers/p2p_ie.h"

#include <algorithm>

namespace kxpeer {

namespace {

// Sends the most significant byte first, so 0x506F9A09 goes out as 50 6F 9A 09, the OUI and then
// the type. JoinVendorIes rebuilds the value in the same order.
void PutOuiType(Bytes& b, uint32_t ouiType) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(ouiType >> s));
}

// Type and length are big-endian, unlike the little-endian length that P2pAttributes::Serialize
// writes. The length field has 16 bits, so a value must stay within 65535 bytes. PutWsc8(b,
// 0x104A, 0x10) yields 10 4A 00 01 10.
void PutWsc(Bytes& b, uint16_t type, const Bytes& value) {
    PutBe16(b, type);
    PutBe16(b, static_cast<uint16_t>(value.size()));
    Put(b, value);
}
void PutWsc(Bytes& b, uint16_t type, const std::string& value) { PutWsc(b, type, FromString(value)); }
void PutWsc8(Bytes& b, uint16_t type, uint8_t v) { PutWsc(b, type, Bytes{v}); }
void PutWsc16(Bytes& b, uint16_t type, uint16_t v) {
    Bytes x;
    PutBe16(x, v);
    PutWsc(b, type, x);
}

// The WSC version 1.0 attribute and the WFA vendor extension with Version2 2.0.
void PutWscVersion(Bytes& b) { PutWsc8(b, 0x104A, 0x10); }
void PutWscVersion2(Bytes& b) { PutWsc(b, 0x1049, Bytes{0x00, 0x37, 0x2A, 0x00, 0x01, 0x20}); }

// A primary device type, the secondary list after its count and the WSC Device Name attribute, as the
// Device Info attribute and a client descriptor carry them.
void PutTypesAndName(Bytes& b, uint16_t configMethods, const Bytes& primary, const std::vector<Bytes>& secondary,
                     const std::string& name) {
    PutBe16(b, configMethods);
    Bytes p = primary;
    // Forces exactly eight bytes, padding a short type with zeros and cutting a long one.
    // TakeTypesAndName finds the count at a fixed offset and steps over the list eight bytes at a
    // time, so any other size would shift everything after it.
    p.resize(8, 0);
    Put(b, p);
    // The count is one byte, so the list may hold at most 255 types.
    b.push_back(static_cast<uint8_t>(secondary.size()));
    for (Bytes s : secondary) {
        s.resize(8, 0);
        Put(b, s);
    }
    PutWsc(b, kWscDeviceName, name);
}

// Reads what PutTypesAndName wrote from b[at, end); false when it runs past `end`.
bool TakeTypesAndName(const Bytes& b, size_t at, size_t end, uint16_t* configMethods, Bytes* primary,
                      std::vector<Bytes>* secondary, std::string* name) {
    // The fixed part is 11 bytes: configuration methods, primary type and count. `end < at` has to
    // be tested before `end - at`, which is unsigned and would wrap to a huge value. On a false
    // return, here or further down, some outputs may already be filled, so callers must discard
    // them.
    if (end > b.size() || end < at || end - at < 2 + 8 + 1) return false;
    *configMethods = Be16(&b[at]);
    primary->assign(b.begin() + static_cast<long>(at + 2), b.begin() + static_cast<long>(at + 10));
    const size_t count = b[at + 10];
    at += 11;
    // Checks the whole list before the loop reads it. With 20 bytes left and a count of 3, 20 / 8
    // gives 2 and the read fails. Types are appended to `secondary`, so the caller passes an empty
    // vector.
    if ((end - at) / 8 < count) return false;
    for (size_t i = 0; i < count; ++i, at += 8)
        secondary->emplace_back(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 8));
    if (end - at < 4 || Be16(&b[at]) != kWscDeviceName) return false;
    const size_t len = Be16(&b[at + 2]);
    at += 4;
    // The name attribute must end exactly at `end`; both a cut name and trailing bytes are
    // refused. An empty name is valid, with a length of 0 and nothing after it.
    if (end - at != len) return false;
    name->assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(end));
    return true;
}

}  // namespace

// ---- attributes and elements ----

P2pAttributes& P2pAttributes::Add(uint8_t id, const Bytes& body) {
    // Appends without looking for the same ID, so duplicates stay in the list and are all
    // serialized. The returned reference allows calls to be chained.
    list.push_back({id, body});
    return *this;
}

// Returns the first match when an ID occurs twice. The pointer refers to storage inside `list`, so
// it must not be used after an Add, which may move the elements.
const Bytes* P2pAttributes::Find(uint8_t id) const {
    for (const auto& a : list)
        if (a.id == id) return &a.body;
    return nullptr;
}

Bytes P2pAttributes::Serialize() const {
    Bytes b;
    for (const auto& a : list) {
        b.push_back(a.id);
        PutLe16(b, static_cast<uint16_t>(a.body.size()));
        Put(b, a.body);
    }
    return b;
}

// An empty block gives an empty list, not nullopt. Unknown and repeated IDs are kept in order. For
// 04 01 00 0E the ID is 4, the length 1 and the body 0E, and `at` moves on by 4.
std::optional<P2pAttributes> ParseP2pAttributes(const uint8_t* p, size_t n) {
    P2pAttributes a;
    size_t at = 0;
    while (at < n) {
        if (n - at < 3) return std::nullopt;
        const size_t len = Le16(p + at + 1);
        // Compares the length with what is left, so no sum can pass the end. The test for three
        // header bytes above must come first, or this subtraction would wrap.
        if (n - at - 3 < len) return std::nullopt;
        a.list.push_back({p[at], Bytes(p + at + 3, p + at + 3 + len)});
        at += 3 + len;
    }
    return a;
}

Bytes SplitIntoVendorIes(uint32_t ouiType, const Bytes& data, size_t maxPerIe) {
    // With 0 the loop below would never advance, and above 251 the element's length byte, 4 + n,
    // would pass 255.
    maxPerIe = std::clamp<size_t>(maxPerIe, 1, kVendorIeMaxData);
    Bytes out;
    size_t at = 0;
    // The body runs once even for empty data, which gives an element of length 4 holding just the
    // OUI and type. At the default limit, 300 bytes become pieces of 251 and 49, with length bytes
    // 255 and 53.
    do {
        const size_t n = std::min(maxPerIe, data.size() - at);
        out.push_back(kEidVendor);
        out.push_back(static_cast<uint8_t>(4 + n));
        PutOuiType(out, ouiType);
        Put(out, data.data() + at, n);
        at += n;
    } while (at < data.size());
    return out;
}

Bytes BuildP2pIes(const P2pAttributes& a, size_t maxPerIe) {
    // The packing below compares with this limit itself, so it needs the same clamped value that
    // SplitIntoVendorIes uses. `cur` never grows past it, so each flush emits exactly one element.
    maxPerIe = std::clamp<size_t>(maxPerIe, 1, kVendorIeMaxData);
    Bytes out;
    Bytes cur;
    auto flush = [&] {
        Put(out, SplitIntoVendorIes(kOuiP2p, cur, maxPerIe));
        cur.clear();
    };
    for (const auto& attr : a.list) {
        P2pAttributes one;
        one.list.push_back(attr);
        const Bytes s = one.Serialize();
        // Starts a new element only for an attribute that can fit whole in an empty one. With 200
        // bytes collected and a limit of 251, a 60-byte attribute causes a flush, while a 300-byte
        // one stays and fills the remaining 51 bytes first.
        if (cur.size() + s.size() > maxPerIe && !cur.empty() && s.size() <= maxPerIe) flush();
        if (cur.size() + s.size() <= maxPerIe) {
            Put(cur, s);
            continue;
        }
        // Longer than an element's room: it fills this element and runs on into the next ones.
        for (size_t at = 0; at < s.size();) {
            const size_t n = std::min(maxPerIe - cur.size(), s.size() - at);
            Put(cur, s.data() + at, n);
            at += n;
            // An attribute that ends exactly at the limit leaves a full `cur` behind, to be
            // flushed by the next attribute or after the loop. If the next one is overlong too,
            // its first pass copies 0 bytes and flushes here, so the loop still moves on.
            if (cur.size() == maxPerIe && at < s.size()) flush();
        }
    }
    // `out.empty()` covers an empty attribute list, which still produces one P2P element without
    // data.
    if (!cur.empty() || out.empty()) flush();
    return out;
}

// Keeps two cases apart: nullopt means no matching element, while an empty value means that one
// was there but held nothing after its OUI and type.
std::optional<Bytes> JoinVendorIes(const Elements& e, uint32_t ouiType) {
    std::optional<Bytes> joined;
    for (const auto& [id, body] : e.list) {
        if (id != kEidVendor || body.size() < 4) continue;
        // The casts come before the shifts because a byte would otherwise be promoted to int, and
        // shifting a value of 0x80 or more by 24 would not fit there.
        const uint32_t v = static_cast<uint32_t>(body[0]) << 24 | static_cast<uint32_t>(body[1]) << 16 |
                           static_cast<uint32_t>(body[2]) << 8 | body[3];
        if (v != ouiType) continue;
        if (!joined) joined.emplace();
        joined->insert(joined->end(), body.begin() + 4, body.end());
    }
    return joined;
}

// Joins before parsing, so an attribute that BuildP2pIes ran over several elements is read back
// whole.
std::optional<P2pAttributes> ParseP2pIes(const Elements& e) {
    const auto data = JoinVendorIes(e, kOuiP2p);
    if (!data) return std::nullopt;
    return ParseP2pAttributes(data->data(), data->size());
}

// ---- attribute bodies ----

Bytes P2pCapabilityBody(uint8_t device, uint8_t group) { return {device, group}; }

// The intent sits in bits 1 to 4 and the tie breaker in bit 0: intent 7 with the tie breaker set
// gives 0x0F. Values above 15 lose their high bits, so 16 would be sent as 0.
Bytes GoIntentBody(uint8_t intent, bool tieBreaker) {
    return {static_cast<uint8_t>((intent & 0x0F) << 1 | (tieBreaker ? 1 : 0))};
}

Bytes ConfigTimeoutBody(uint8_t go10ms, uint8_t client10ms) { return {go10ms, client10ms}; }

Bytes ChannelAttributeBody(const std::string& country, uint8_t opClass, uint8_t channel) {
    Bytes b(3, 0);
    // A country shorter than three bytes is filled up with zeros and a longer one is cut, which
    // keeps the class and channel at offsets 3 and 4.
    std::copy_n(country.begin(), std::min<size_t>(3, country.size()), b.begin());
    b.push_back(opClass);
    b.push_back(channel);
    return b;
}

Bytes ExtListenTimingBody(uint16_t periodMs, uint16_t intervalMs) {
    Bytes b;
    PutLe16(b, periodMs);
    PutLe16(b, intervalMs);
    return b;
}

// Tests ranges, not single channels, so 37 gives 115 just as 36 does. Numbers in the gaps, such as
// 0, 20 or 50, give 0, which the element builders below write as it is.
uint8_t OperatingClassOf(unsigned channel) {
    if (channel >= 1 && channel <= 13) return 81;
    if (channel == 14) return 82;
    if (channel >= 36 && channel <= 48) return 115;
    if (channel >= 52 && channel <= 64) return 118;
    if (channel >= 100 && channel <= 144) return 121;
    if (channel >= 149 && channel <= 161) return 124;
    if (channel >= 165) return 125;
    return 0;
}

Bytes ChannelListBody(const P2pChannelList& c) {
    Bytes b(3, 0);
    std::copy_n(c.country.begin(), std::min<size_t>(3, c.country.size()), b.begin());
    for (const auto& e : c.entries) {
        b.push_back(e.opClass);
        // The count is one byte, so an entry may hold at most 255 channels.
        b.push_back(static_cast<uint8_t>(e.channels.size()));
        Put(b, e.channels.data(), e.channels.size());
    }
    return b;
}

std::optional<P2pChannelList> ParseChannelList(const Bytes& body) {
    if (body.size() < 3) return std::nullopt;
    P2pChannelList c;
    c.country.assign(body.begin(), body.begin() + 3);
    size_t at = 3;
    while (at < body.size()) {
        // The first test makes sure that the count byte exists before the second reads it. For 51
        // 03 01 06 0B the class is 81 with channels 1, 6 and 11, and `at` moves on by 5. A body of
        // just the country is valid and has no entries.
        if (body.size() - at < 2 || body.size() - at - 2 < body[at + 1]) return std::nullopt;
        P2pChannelEntry e;
        e.opClass = body[at];
        e.channels.assign(body.begin() + static_cast<long>(at + 2),
                          body.begin() + static_cast<long>(at + 2 + body[at + 1]));
        c.entries.push_back(e);
        at += 2u + body[at + 1];
    }
    return c;
}

Bytes NoaBody(const NoticeOfAbsence& n) {
    // Bit 7 is the opportunistic power save flag and the low seven bits are the window: true with
    // 10 gives 0x8A. A window above 127 would lose its top bit.
    Bytes b = {n.index, static_cast<uint8_t>((n.oppPs ? 0x80 : 0) | (n.ctWindowTu & 0x7F))};
    for (const auto& d : n.descriptors) {
        b.push_back(d.count);
        // Writes each 32-bit value as two little-endian halves, low half first, which is the byte
        // order Le32 reads in ParseNoa. 0x00012345 becomes 45 23 01 00.
        for (uint32_t v : {d.durationUs, d.intervalUs, d.startTsf}) {
            PutLe16(b, static_cast<uint16_t>(v));
            PutLe16(b, static_cast<uint16_t>(v >> 16));
        }
    }
    return b;
}

std::optional<NoticeOfAbsence> ParseNoa(const Bytes& body) {
    // A descriptor takes 1 + 3 * 4 = 13 bytes, so valid sizes are 2, 15, 28 and so on. The loop
    // relies on this check and does no bounds test of its own.
    if (body.size() < 2 || (body.size() - 2) % 13 != 0) return std::nullopt;
    NoticeOfAbsence n;
    n.index = body[0];
    n.oppPs = (body[1] & 0x80) != 0;
    n.ctWindowTu = body[1] & 0x7F;
    for (size_t at = 2; at < body.size(); at += 13) {
        NoaDescriptor d;
        d.count = body[at];
        d.durationUs = Le32(&body[at + 1]);
        d.intervalUs = Le32(&body[at + 5]);
        d.startTsf = Le32(&body[at + 9]);
        n.descriptors.push_back(d);
    }
    return n;
}

// The result is always eight bytes, the size PutTypesAndName expects. DeviceType(1, 1) gives 00 01
// 00 50 F2 04 00 01.
Bytes DeviceType(uint16_t category, uint16_t subCategory) {
    Bytes b;
    PutBe16(b, category);
    PutBytes(b, {0x00, 0x50, 0xF2, 0x04});
    PutBe16(b, subCategory);
    return b;
}

Bytes DeviceInfoBody(const P2pDeviceInfo& d) {
    Bytes b;
    Put(b, d.address);
    PutTypesAndName(b, d.configMethods, d.primaryType, d.secondaryTypes, d.name);
    return b;
}

std::optional<P2pDeviceInfo> ParseDeviceInfo(const Bytes& body) {
    if (body.size() < 6) return std::nullopt;
    P2pDeviceInfo d;
    d.address = MacAt(body.data());
    // The shortest body accepted is 21 bytes: 6 for the address, 11 for the fixed part and 4 for
    // the header of an empty name.
    if (!TakeTypesAndName(body, 6, body.size(), &d.configMethods, &d.primaryType, &d.secondaryTypes, &d.name))
        return std::nullopt;
    return d;
}

Bytes GroupInfoBody(const std::vector<P2pClientInfo>& clients) {
    Bytes b;
    for (const auto& c : clients) {
        Bytes d;
        Put(d, c.device);
        Put(d, c.interface);
        d.push_back(c.deviceCapability);
        PutTypesAndName(d, c.configMethods, c.primaryType, c.secondaryTypes, c.name);
        // The descriptor is built apart because its length goes in front of it. One byte must hold
        // that length, and 28 bytes are fixed, so the name plus eight bytes for each secondary
        // type may take at most 227.
        b.push_back(static_cast<uint8_t>(d.size()));
        Put(b, d);
    }
    return b;
}

std::optional<std::vector<P2pClientInfo>> ParseGroupInfo(const Bytes& body) {
    std::vector<P2pClientInfo> clients;
    size_t at = 0;
    while (at < body.size()) {
        const size_t len = body[at];
        // The 13 bytes are the two addresses and the device capability. This minimum also keeps
        // the start offset passed to TakeTypesAndName from passing the descriptor's end. One bad
        // descriptor rejects the entire list.
        if (body.size() - at - 1 < len || len < 13) return std::nullopt;
        P2pClientInfo c;
        c.device = MacAt(&body[at + 1]);
        c.interface = MacAt(&body[at + 7]);
        c.deviceCapability = body[at + 13];
        if (!TakeTypesAndName(body, at + 14, at + 1 + len, &c.configMethods, &c.primaryType, &c.secondaryTypes,
                              &c.name))
            return std::nullopt;
        clients.push_back(c);
        at += 1 + len;
    }
    return clients;
}

Bytes GroupIdBody(const Mac& device, const std::string& ssid) {
    Bytes b;
    Put(b, device);
    // Cutting at 32 bytes keeps the body within the 38 that ParseGroupId accepts.
    Put(b, FromString(ssid.substr(0, 32)));
    return b;
}

std::optional<std::pair<Mac, std::string>> ParseGroupId(const Bytes& body) {
    if (body.size() < 6 || body.size() > 6 + 32) return std::nullopt;
    return std::make_pair(MacAt(body.data()), std::string(body.begin() + 6, body.end()));
}

Bytes InterfaceBody(const Mac& device, const std::vector<Mac>& interfaces) {
    Bytes b;
    Put(b, device);
    b.push_back(static_cast<uint8_t>(interfaces.size()));
    for (const auto& m : interfaces) Put(b, m);
    return b;
}

// ---- WSC ----

namespace {
void PutWscCommon(Bytes& w, const WscDevice& d) {
    PutWsc(w, 0x1047, d.uuid);  // UUID-E
    PutWsc(w, 0x1021, d.manufacturer);
    PutWsc(w, 0x1023, d.modelName);
    PutWsc(w, 0x1024, d.modelNumber);
}
}  // namespace

// The attributes are collected first and then cut at 251 bytes without regard to their borders,
// unlike in BuildP2pIes. A reader must therefore call JoinVendorIes before ParseWscAttributes.
Bytes WscProbeRequestIes(const WscDevice& d) {
    Bytes w;
    PutWscVersion(w);
    PutWsc8(w, 0x103A, 0x00);  // Request Type: enrollee, information only
    PutWsc16(w, 0x1008, d.configMethods);
    PutWsc(w, 0x1047, d.uuid);
    // Here the type is written at whatever size it has, with no padding to eight bytes as in
    // PutTypesAndName, so the caller must supply all eight.
    PutWsc(w, kWscPrimaryDeviceType, d.primaryType);
    PutWsc8(w, 0x103C, d.rfBands);
    PutWsc16(w, 0x1002, 0);  // Association State: not associated
    PutWsc16(w, 0x1009, 0);  // Configuration Error: none
    PutWsc16(w, 0x1012, d.devicePasswordId);
    PutWsc(w, 0x1021, d.manufacturer);
    PutWsc(w, 0x1023, d.modelName);
    PutWsc(w, 0x1024, d.modelNumber);
    PutWsc(w, kWscDeviceName, d.deviceName);
    if (d.requestedType) PutWsc(w, kWscRequestedDeviceType, *d.requestedType);
    PutWscVersion2(w);
    return SplitIntoVendorIes(kOuiWps, w);
}

Bytes WscProbeResponseIes(const WscDevice& d, bool groupOwner) {
    Bytes w;
    PutWscVersion(w);
    PutWsc8(w, 0x1044, groupOwner ? 0x02 : 0x01);  // Wi-Fi Simple Configuration State
    PutWsc8(w, 0x103B, groupOwner ? 0x03 : 0x00);  // Response Type: AP, or enrollee (information only)
    PutWscCommon(w, d);
    PutWsc(w, 0x1042, d.serialNumber);
    PutWsc(w, kWscPrimaryDeviceType, d.primaryType);
    PutWsc(w, kWscDeviceName, d.deviceName);
    PutWsc16(w, 0x1008, d.configMethods);
    PutWsc8(w, 0x103C, d.rfBands);
    PutWscVersion2(w);
    return SplitIntoVendorIes(kOuiWps, w);
}

// Takes data already joined by JoinVendorIes. Order and repeated types are kept, and empty data
// gives an empty list, not nullopt.
std::optional<std::vector<std::pair<uint16_t, Bytes>>> ParseWscAttributes(const Bytes& data) {
    std::vector<std::pair<uint16_t, Bytes>> out;
    size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < 4) return std::nullopt;
        const size_t len = Be16(&data[at + 2]);
        if (data.size() - at - 4 < len) return std::nullopt;
        out.emplace_back(Be16(&data[at]), Bytes(data.begin() + static_cast<long>(at + 4),
                                                data.begin() + static_cast<long>(at + 4 + len)));
        at += 4 + len;
    }
    return out;
}

// ---- public action frames ----

Bytes P2pPublicActionBody(uint8_t subtype, uint8_t token, const Bytes& elements) {
    // Eight bytes precede the elements: category, action, four of OUI and type, subtype and token.
    // ParseP2pPublicAction relies on this when it starts reading elements at offset 8.
    Bytes b = {kCatPublic, kPublicVendorSpecific};
    PutOuiType(b, kOuiP2p);
    b.push_back(subtype);
    b.push_back(token);
    Put(b, elements);
    return b;
}

Bytes P2pPublicActionFrame(const Mac& da, const Mac& sa, const Mac& bssid, uint8_t subtype, uint8_t token,
                           const Bytes& elements) {
    Bytes f = Header(kAction, 0, da, sa, bssid);
    Put(f, P2pPublicActionBody(subtype, token, elements));
    return f;
}

std::optional<P2pPublicAction> ParseP2pPublicAction(const uint8_t* body, size_t n) {
    // The size test comes first and covers the fixed bytes read here and just below. The four
    // values compared last are the bytes of kOuiP2p.
    if (n < 8 || body[0] != kCatPublic || body[1] != kPublicVendorSpecific || body[2] != 0x50 || body[3] != 0x6F ||
        body[4] != 0x9A || body[5] != 0x09)
        return std::nullopt;
    P2pPublicAction a;
    a.subtype = body[6];
    a.token = body[7];
    auto e = ParseElements(body + 8, n - 8);
    if (!e) return std::nullopt;
    a.elements = *e;
    // ParseP2pIes returns nullopt both for a missing element and for malformed data, so presence
    // is tested separately. A frame without a P2P element is accepted with an empty `p2p`, while
    // broken attributes reject it.
    if (JoinVendorIes(a.elements, kOuiP2p)) {
        auto attrs = ParseP2pIes(a.elements);
        if (!attrs) return std::nullopt;
        a.p2p = *attrs;
    }
    // Stays as raw bytes; the attributes inside are not checked until a caller runs
    // ParseWscAttributes on them.
    a.wsc = JoinVendorIes(a.elements, kOuiWps);
    return a;
}

// Attributes go out in the order of the Add calls, which is why the subtype is tested again and
// again. A request has no status, and only it has a listen channel. A confirmation keeps the
// status, capability, channel list, operating channel and any Group ID. Every other subtype is
// built as a response.
Bytes GoNegotiationElements(uint8_t subtype, const GoNegotiation& g) {
    P2pAttributes a;
    const bool request = subtype == kP2pGoNegRequest;
    if (!request) a.Add(kP2pStatus, {g.status});
    a.Add(kP2pCapability, P2pCapabilityBody(g.deviceCapability, g.groupCapability));
    if (subtype != kP2pGoNegConfirm) {
        a.Add(kP2pGoIntent, GoIntentBody(g.intent, g.tieBreaker));
        a.Add(kP2pConfigTimeout, ConfigTimeoutBody(g.goTimeout10ms, g.clientTimeout10ms));
    }
    if (request)
        a.Add(kP2pListenChannel, ChannelAttributeBody(g.country, OperatingClassOf(g.listenChannel), g.listenChannel));
    if (subtype != kP2pGoNegConfirm)
        a.Add(kP2pIntendedInterface, Bytes(g.intendedInterface.begin(), g.intendedInterface.end()));
    a.Add(kP2pChannelList, ChannelListBody(g.channels));
    if (subtype != kP2pGoNegConfirm) a.Add(kP2pDeviceInfo, DeviceInfoBody(g.device));
    a.Add(kP2pOperatingChannel,
          ChannelAttributeBody(g.country, OperatingClassOf(g.operatingChannel), g.operatingChannel));
    // An empty SSID leaves the Group ID out. The address comes from `g.device`, so it must be set
    // for a confirmation too, although that carries no Device Info.
    if (!request && !g.groupSsid.empty()) a.Add(kP2pGroupId, GroupIdBody(g.device.address, g.groupSsid));
    Bytes out = BuildP2pIes(a);
    if (subtype != kP2pGoNegConfirm) {
        Bytes w;
        PutWscVersion(w);
        PutWsc16(w, 0x1012, g.devicePasswordId);
        PutWscVersion2(w);
        Put(out, SplitIntoVendorIes(kOuiWps, w));
    }
    return out;
}

// The timeouts and the channel list go out in both directions. Any subtype but the request is
// built as a response, with a status and without flags, Group ID or Device Info.
Bytes InvitationElements(uint8_t subtype, const Invitation& inv) {
    P2pAttributes a;
    const bool request = subtype == kP2pInvitationRequest;
    if (!request) a.Add(kP2pStatus, {inv.status});
    a.Add(kP2pConfigTimeout, ConfigTimeoutBody(inv.goTimeout10ms, inv.clientTimeout10ms));
    if (request) a.Add(kP2pInvitationFlags, {inv.flags});
    if (inv.groupOwner) {
        a.Add(kP2pOperatingChannel,
              ChannelAttributeBody(inv.country, OperatingClassOf(inv.operatingChannel), inv.operatingChannel));
        a.Add(kP2pGroupBssid, Bytes(inv.groupBssid.begin(), inv.groupBssid.end()));
    }
    a.Add(kP2pChannelList, ChannelListBody(inv.channels));
    if (request) {
        // The group owner's address is a field of its own because the inviting device, described
        // by `inv.device`, need not be the owner.
        a.Add(kP2pGroupId, GroupIdBody(inv.groupOwnerDevice, inv.groupSsid));
        a.Add(kP2pDeviceInfo, DeviceInfoBody(inv.device));
    }
    return BuildP2pIes(a);
}

Bytes ProvisionDiscoveryElements(uint8_t subtype, const ProvisionDiscovery& pd) {
    Bytes out;
    if (subtype == kP2pProvDiscRequest) {
        P2pAttributes a;
        a.Add(kP2pCapability, P2pCapabilityBody(pd.deviceCapability, pd.groupCapability));
        a.Add(kP2pDeviceInfo, DeviceInfoBody(pd.device));
        if (pd.group) a.Add(kP2pGroupId, GroupIdBody(pd.group->first, pd.group->second));
        out = BuildP2pIes(a);
    }
    Bytes w;
    // Written for both subtypes, even when the method is 0. The push button method 0x0080 gives 10
    // 08 00 02 00 80. In a response `out` is still empty here, so this WSC element is all it
    // carries.
    PutWsc16(w, 0x1008, pd.configMethod);
    Put(out, SplitIntoVendorIes(kOuiWps, w));
    return out;
}

// Any subtype other than the request takes the response branch and carries just the status.
Bytes DeviceDiscoverabilityElements(uint8_t subtype, const DeviceDiscoverability& d) {
    P2pAttributes a;
    if (subtype == kP2pDevDiscRequest) {
        a.Add(kP2pDeviceId, Bytes(d.client.begin(), d.client.end()));
        a.Add(kP2pGroupId, GroupIdBody(d.groupOwnerDevice, d.groupSsid));
    } else {
        a.Add(kP2pStatus, {d.status});
    }
    return BuildP2pIes(a);
}

std::optional<bool> RequesterIsGo(uint8_t requestIntent, bool requestTieBreaker, uint8_t responseIntent) {
    // Has to come before the tie breaker, which would otherwise decide 15 against 15.
    if (requestIntent == 15 && responseIntent == 15) return std::nullopt;
    if (requestIntent != responseIntent) return requestIntent > responseIntent;
    // Reached with equal intents below 15: for 7 against 7 a set tie breaker makes the requester
    // the owner, a clear one the responder. The arguments are plain intents, not the shifted byte
    // that GoIntentBody builds.
    return requestTieBreaker;
}

}  // namespace kxpeer
