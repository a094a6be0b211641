// 802.11 frame and element formats (IEEE 802.11-2020 clause 9).
#include "sim/peers/ieee80211.h"

#include <algorithm>

namespace kxpeer {

// Builds and parses the raw bytes of 802.11 headers, elements and LLC/SNAP prefixes for the
// simulated peers. Builders append to or return a byte buffer and keep no state, so the order of
// calls is the order on the air. In the other direction ParseElements splits a frame body into
// bounded copies, Find and FindVendor pick one, and RatesOf, TimAids, ParseRsn or ParseWpa decode
// it. Parsers of untrusted lengths check the remaining size before they read and report malformed
// input as nullopt.
Bytes Header(uint8_t kind, uint8_t flags, const Mac& a1, const Mac& a2, const Mac& a3) {
    Bytes b = {kind, flags, 0, 0};
    Put(b, a1);
    Put(b, a2);
    Put(b, a3);
    b.push_back(0);
    b.push_back(0);
    return b;
}

void PutElement(Bytes& b, uint8_t id, const Bytes& body) {
    b.push_back(id);
    // The length field is one octet, so a body must not exceed 255 bytes.
    b.push_back(static_cast<uint8_t>(body.size()));
    Put(b, body);
}

// Returns the first match when an ID repeats. The pointer leads into list and holds only while
// this Elements object lives unchanged.
const Bytes* Elements::Find(uint8_t id) const {
    for (const auto& [eid, body] : list)
        if (eid == id) return &body;
    return nullptr;
}

// Compares the first four body bytes as one big-endian number: 00 50 F2 04 equals 0x0050F204
// (kOuiWps). The returned body still begins with those four bytes, which is the layout ParseWpa
// takes.
const Bytes* Elements::FindVendor(uint32_t ouiType) const {
    for (const auto& [eid, body] : list) {
        if (eid != kEidVendor || body.size() < 4) continue;
        const uint32_t v = static_cast<uint32_t>(body[0]) << 24 | static_cast<uint32_t>(body[1]) << 16 |
                           static_cast<uint32_t>(body[2]) << 8 | body[3];
        if (v == ouiType) return &body;
    }
    return nullptr;
}

std::optional<Elements> ParseElements(const uint8_t* p, size_t n) {
    Elements e;
    size_t at = 0;
    while (at < n) {
        // The two header octets are checked before p[at + 1] is read, and subtracting from n
        // avoids running past the end. For 00 03 61 62, two bytes remain where three are
        // announced, so the whole body is refused. An empty body gives an empty list.
        if (n - at < 2 || n - at - 2 < p[at + 1]) return std::nullopt;
        e.list.emplace_back(p[at], Bytes(p + at + 2, p + at + 2 + p[at + 1]));
        at += 2u + p[at + 1];
    }
    return e;
}

void PutRates(Bytes& b, const std::vector<uint8_t>& rates) {
    // Twelve rates become an element of 8 and an extended one of 4; with 8 or fewer the extended
    // element is left out.
    const size_t first = std::min<size_t>(8, rates.size());
    PutElement(b, kEidRates, Bytes(rates.begin(), rates.begin() + static_cast<long>(first)));
    if (rates.size() > 8) PutElement(b, kEidExtRates, Bytes(rates.begin() + 8, rates.end()));
}

// Joins both rate elements in the order PutRates split them. A missing element adds nothing, so
// the result may be empty.
std::vector<uint8_t> RatesOf(const Elements& e) {
    std::vector<uint8_t> r;
    if (auto s = e.Find(kEidRates)) r.insert(r.end(), s->begin(), s->end());
    if (auto x = e.Find(kEidExtRates)) r.insert(r.end(), x->begin(), x->end());
    return r;
}

Bytes TimBody(uint8_t dtimCount, uint8_t dtimPeriod, bool group, const std::vector<uint16_t>& aids) {
    // AIDs run to 2007, whose bit lies in octet 2007 / 8 = 250, hence 251 octets. The range check
    // below keeps every index inside.
    uint8_t bitmap[251] = {};
    int lo = -1, hi = -1;
    for (uint16_t aid : aids) {
        if (aid == 0 || aid > 2007) continue;
        bitmap[aid / 8] = static_cast<uint8_t>(bitmap[aid / 8] | (1u << (aid % 8)));
        if (lo < 0 || aid / 8 < lo) lo = aid / 8;
        if (aid / 8 > hi) hi = aid / 8;
    }
    Bytes b = {dtimCount, dtimPeriod};
    // With no AID set the bitmap still takes one zero octet, which also gives the four bytes
    // TimAids needs.
    if (lo < 0) {
        b.push_back(group ? 1 : 0);
        b.push_back(0);
        return b;
    }
    // Being even, n1 leaves bit 0 of the control octet free for the group flag. AIDs 20 and 35 set
    // octets 2 (0x10) and 4 (0x08): n1 is 2, the control octet is 0x03 with group traffic, and the
    // bitmap sent is 10 00 08.
    const int n1 = lo & ~1;  // the offset counts pairs of octets
    b.push_back(static_cast<uint8_t>(n1 | (group ? 1 : 0)));
    for (int i = n1; i <= hi; ++i) b.push_back(bitmap[i]);
    return b;
}

// Reverses TimBody. A body under four bytes gives no AIDs and leaves *group untouched, so the
// caller should initialise it; group may be null.
std::vector<uint16_t> TimAids(const Bytes& tim, bool* group) {
    std::vector<uint16_t> aids;
    if (tim.size() < 4) return aids;
    if (group) *group = (tim[2] & 1) != 0;
    const int n1 = tim[2] & 0xFE;
    for (size_t i = 3; i < tim.size(); ++i)
        for (int bit = 0; bit < 8; ++bit)
            if (tim[i] & (1u << bit)) {
                // The bitmap starts at index 3 of the body. With n1 = 2, bit 3 of byte 5 is AID (2
                // + 5 - 3) * 8 + 3 = 35. Bit 0 of the first octet is AID 0, no station, and is
                // skipped.
                const int aid = (n1 + static_cast<int>(i) - 3) * 8 + bit;
                if (aid != 0) aids.push_back(static_cast<uint16_t>(aid));
            }
    return aids;
}

Bytes HtCapabilitiesBody() {
    Bytes b;
    PutLe16(b, 0x012C);  // SM power save disabled, short GI 20 MHz, one receive STBC stream
    b.push_back(0x03);   // A-MPDU: 64 KiB, no spacing restriction
    Bytes mcs(16, 0);
    mcs[0] = 0xFF;   // MCS 0-7
    mcs[12] = 0x01;  // transmit MCS set defined, equal to the receive set
    Put(b, mcs);
    PutLe16(b, 0);            // extended capabilities
    b.insert(b.end(), 4, 0);  // transmit beamforming
    b.push_back(0);           // antenna selection
    return b;
}

Bytes VhtCapabilitiesBody() {
    Bytes b;
    // Capabilities information: maximum MPDU 3,895 (0), no 160 MHz, short GI 80 (bit 5), RX STBC 1 (bits 8-10).
    const uint32_t info = 0x00000020u | 0x00000100u;
    // Written least significant octet first, so 0x00000120 goes out as 20 01 00 00.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(info >> (8 * i)));
    // Supported MCS and NSS set: one stream with MCS 0-9 (2), the other seven not supported (3).
    PutLe16(b, 0xFFFE);  // receive map
    PutLe16(b, 0);       // receive highest long-GI data rate: not given
    PutLe16(b, 0xFFFE);  // transmit map
    PutLe16(b, 0);       // transmit highest long-GI data rate: not given
    return b;
}

Bytes HtOperationBody(uint8_t primaryChannel) {
    Bytes b = {primaryChannel, 0x00, 0x00, 0x00, 0x00, 0x00};  // 20 MHz, no protection needed
    Bytes basic(16, 0);
    Put(b, basic);
    return b;
}

Bytes WmmParameterBody() {
    Bytes b = {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x00, 0x00};  // OUI, type 2, subtype 1, version 1, QoS info
    // AC_BE, AC_BK, AC_VI, AC_VO: ACI/AIFSN, ECWmin/ECWmax, TXOP limit (32 us units).
    const uint8_t ac[4][4] = {
        {0x03, 0xA4, 0x00, 0x00}, {0x27, 0xA4, 0x00, 0x00}, {0x42, 0x43, 0x5E, 0x00}, {0x62, 0x32, 0x2F, 0x00}};
    for (auto& r : ac) Put(b, r, 4);
    return b;
}

Bytes WmmInformationBody() { return {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x00}; }

Bytes WpsBody(bool selectedRegistrar) {
    // After the OUI and type, each attribute is a big-endian 2-byte type, a 2-byte length and the
    // value; an edited value needs its length changed too.
    Bytes b = {0x00, 0x50, 0xF2, 0x04};
    PutBytes(b, {0x10, 0x4A, 0x00, 0x01, 0x10});  // Version 1.0
    PutBytes(b, {0x10, 0x44, 0x00, 0x01, 0x02});  // Wi-Fi Protected Setup State: configured
    if (selectedRegistrar) {
        PutBytes(b, {0x10, 0x41, 0x00, 0x01, 0x01});        // Selected Registrar
        PutBytes(b, {0x10, 0x12, 0x00, 0x02, 0x00, 0x04});  // Device Password ID: push button
        PutBytes(b, {0x10, 0x53, 0x00, 0x02, 0x00, 0x80});  // Selected Registrar Config Methods
    }
    PutBytes(b, {0x10, 0x49, 0x00, 0x06, 0x00, 0x37, 0x2A, 0x00, 0x01, 0x20});  // Version2 2.0
    return b;
}

namespace {
void PutSuite(Bytes& b, bool wpa, uint8_t type) {
    if (wpa) {
        PutBytes(b, {0x00, 0x50, 0xF2, type});
    } else {
        PutBytes(b, {0x00, 0x0F, 0xAC, type});
    }
}
// Reads one 4-byte selector and moves past it. A foreign OUI gives type 0xFF but still succeeds,
// so one unknown suite does not spoil the list. `at` must not exceed b.size(), because the
// subtraction is unsigned.
bool TakeSuite(const Bytes& b, size_t& at, bool wpa, uint8_t* type) {
    if (b.size() - at < 4) return false;
    const bool ok = wpa ? (b[at] == 0x00 && b[at + 1] == 0x50 && b[at + 2] == 0xF2)
                        : (b[at] == 0x00 && b[at + 1] == 0x0F && b[at + 2] == 0xAC);
    *type = ok ? b[at + 3] : 0xFF;
    at += 4;
    return true;
}
// The element may end after any complete field from the version on; the fields not reached keep
// their SecurityElement defaults. An end inside a field gives nullopt.
std::optional<SecurityElement> ParseSuites(const Bytes& b, size_t at, bool wpa) {
    SecurityElement s;
    s.wpa = wpa;
    if (b.size() < at + 2 || Le16(&b[at]) != 1) return std::nullopt;
    at += 2;
    if (at == b.size()) return s;
    if (!TakeSuite(b, at, wpa, &s.group)) return std::nullopt;
    // Pairwise and AKM lists share one layout, a count and then selectors, and must be read in
    // this order.
    for (auto* list : {&s.pairwise, &s.akm}) {
        if (at == b.size()) return s;
        if (b.size() - at < 2) return std::nullopt;
        const size_t count = Le16(&b[at]);
        at += 2;
        // An empty list is refused, and the count is compared by division before anything is read:
        // 9 bytes left allow at most 2 suites.
        if (count == 0 || (b.size() - at) / 4 < count) return std::nullopt;
        for (size_t i = 0; i < count; ++i) {
            uint8_t t = 0;
            if (!TakeSuite(b, at, wpa, &t)) return std::nullopt;
            list->push_back(t);
        }
    }
    // A WPA element is done after its AKM list; what follows is ignored. Only RSN goes on to
    // capabilities, PMKIDs and the group management cipher.
    if (wpa || at == b.size()) return s;
    if (b.size() - at < 2) return std::nullopt;
    s.capabilities = Le16(&b[at]);
    at += 2;
    if (at == b.size()) return s;
    if (b.size() - at < 2) return std::nullopt;
    const size_t pmkids = Le16(&b[at]);
    at += 2;
    // PMKIDs are 16 bytes each and are skipped, not kept. A count of 0 passes and moves nothing.
    if ((b.size() - at) / 16 < pmkids) return std::nullopt;
    at += 16 * pmkids;
    if (at == b.size()) return s;
    uint8_t gm;
    if (!TakeSuite(b, at, false, &gm)) return std::nullopt;
    s.groupMgmt = gm == kCipherBipCmac128;
    return s;
}
}  // namespace

Bytes BuildSecurityElement(const SecurityElement& s) {
    Bytes body;
    if (s.wpa) PutBytes(body, {0x00, 0x50, 0xF2, 0x01});
    PutLe16(body, 1);
    PutSuite(body, s.wpa, s.group);
    PutLe16(body, static_cast<uint16_t>(s.pairwise.size()));
    for (uint8_t c : s.pairwise) PutSuite(body, s.wpa, c);
    PutLe16(body, static_cast<uint16_t>(s.akm.size()));
    for (uint8_t a : s.akm) PutSuite(body, s.wpa, a);
    if (!s.wpa) {
        PutLe16(body, s.capabilities);
        // The group management suite comes after the PMKID list, so an empty count must be written
        // first or ParseSuites would read the suite as a count.
        if (s.groupMgmt) {
            PutLe16(body, 0);
            PutSuite(body, false, kCipherBipCmac128);
        }
    }
    Bytes e;
    PutElement(e, s.wpa ? kEidVendor : kEidRsn, body);
    return e;
}

std::optional<SecurityElement> ParseRsn(const Bytes& body) { return ParseSuites(body, 0, false); }

// The OUI and type are skipped without being compared, so pass a body that was selected with
// kOuiWpa.
std::optional<SecurityElement> ParseWpa(const Bytes& body) {
    if (body.size() < 4) return std::nullopt;
    return ParseSuites(body, 4, true);
}

Bytes Snap(uint16_t etherType) {
    // For kEtherTypeEapol the result is AA AA 03 00 00 00 88 8E.
    Bytes b = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
    PutBe16(b, etherType);
    return b;
}

const char* StatusCodeName(uint16_t s) {
    switch (s) {
        case 0:
            return "success";
        case 1:
            return "unspecified failure";
        case 10:
            return "capabilities not supported";
        case 11:
            return "reassociation denied: association not found";
        case 12:
            return "association denied for another reason";
        case 13:
            return "authentication algorithm not supported";
        case 14:
            return "authentication transaction sequence unexpected";
        case 15:
            return "authentication challenge failed";
        case 16:
            return "authentication timeout";
        case 17:
            return "AP unable to handle additional associated stations";
        case 18:
            return "basic rates not supported";
        case 30:
            return "association rejected temporarily, try again later";
        case 31:
            return "robust management frame policy violation";
        case 40:
            return "invalid element";
        case 41:
            return "invalid group cipher";
        case 42:
            return "invalid pairwise cipher";
        case 43:
            return "invalid AKMP";
        case 44:
            return "unsupported RSNE version";
        case 45:
            return "invalid RSNE capabilities";
        case 46:
            return "cipher suite rejected by policy";
        default:
            return "other status";
    }
}

std::string StatusCodeText(uint16_t status) {
    return "status " + std::to_string(status) + " (" + StatusCodeName(status) + ")";
}

}  // namespace kxpeer
