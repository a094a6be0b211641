// The operating system's scan and network list (see os_scan.h).
#include "host/os_scan.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/kernel/sim_kernel.h"

namespace kxhost {

namespace {

constexpr NDIS_STATUS kScanConfirm = static_cast<NDIS_STATUS>(0x40030000);  // NDIS_STATUS_DOT11_SCAN_CONFIRM
constexpr NDIS_STATUS kBufferOverflow = static_cast<NDIS_STATUS>(0x80000005);
// The part of a record ahead of its element bytes; its last four bytes, at 60, give the length of
// those elements.
constexpr size_t kEntryFixed = 64;
constexpr size_t kListHeader = 12;

// The top byte is made unsigned before its shift, since 0x80 or more moved up 24 bits does not fit
// an int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The suite fields of an RSN or WPA element body from `at` on (IEEE 802.11-2020 9.4.2.24), each optional
// from the end: group suite, pairwise list, AKM list, capabilities, and for RSN the PMKID list and the group
// management suite. Whether they end on a field boundary; the AKM types listed go to *akms.
bool SuiteFields(const uint8_t* body, size_t len, size_t at, bool rsn, std::vector<uint8_t>* akms) {
    // Reads a two-byte count and steps `at` over that many items. The count is compared by
    // division, so it cannot pass the bytes left. `keep` takes byte 3 of each item, the type after
    // a three-byte OUI, and so fits only four-byte suites.
    auto list = [&](size_t item, bool keep) {
        if (len - at < 2) return false;
        const size_t n = body[at] | body[at + 1] << 8;
        at += 2;
        if ((len - at) / item < n) return false;
        for (size_t i = 0; keep && i < n; ++i) akms->push_back(body[at + 4 * i + 3]);
        at += n * item;
        return true;
    };
    // A usual 20-byte RSN body moves `at` through 2, 6 (group), 12 (one pairwise suite), 18 (one
    // AKM, its type at byte 17) and 20 (capabilities), where it equals `len` and the element is
    // whole.
    if (at == len) return true;
    if (len - at < 4) return false;
    at += 4;
    if (at == len) return true;
    if (!list(4, false)) return false;
    if (at == len) return true;
    if (!list(4, true)) return false;
    if (at == len) return true;
    if (len - at < 2) return false;
    at += 2;
    if (!rsn || at == len) return true;
    if (!list(16, false)) return false;
    // A group management suite takes four bytes, so one to three bytes left over mean a cut field.
    return at == len || len - at >= 4;
}

// The security a network announces: its privacy bit and, of each kind, the first RSN and WPA element that
// reads whole (version 1, every field inside the element). A network whose elements of a kind are all
// malformed says "unreadable": it asks for a security that cannot be told, which is not "open".
std::string Security(const Bytes& ies, uint16_t capability) {
    bool rsn = false, wpa = false, rsnBad = false, wpaBad = false;
    std::vector<uint8_t> akms;
    // An element that runs past the end stops the walk; what was read before it still decides the
    // answer.
    for (size_t i = 0; i + 2 <= ies.size();) {
        const uint8_t id = ies[i], len = ies[i + 1];
        if (i + 2 + len > ies.size()) break;
        const uint8_t* body = &ies[i + 2];
        if (id == 48 && !rsn) {
            // SuiteFields may add AKM types before it meets a bad field, so they go to a list of
            // their own and are merged only when the whole element reads.
            std::vector<uint8_t> a;
            const bool ok = len >= 2 && (body[0] | body[1] << 8) == 1 && SuiteFields(body, len, 2, true, &a);
            if (ok) akms.insert(akms.end(), a.begin(), a.end());
            rsn = ok;
            // A later whole element of the same kind clears this again; after a whole one, further
            // RSN elements are not looked at.
            rsnBad = !ok;
        } else if (id == 221 && !wpa && len >= 4 && body[0] == 0x00 && body[1] == 0x50 && body[2] == 0xF2 &&
                   body[3] == 1) {
            std::vector<uint8_t> a;
            const bool ok = len >= 6 && (body[4] | body[5] << 8) == 1 && SuiteFields(body, len, 6, false, &a);
            if (ok) akms.insert(akms.end(), a.begin(), a.end());
            wpa = ok;
            wpaBad = !ok;
        }
        i += 2 + len;
    }
    // One kind left bad is enough, even when the other kind read whole.
    if (rsnBad || wpaBad) return "unreadable";
    if (!rsn && !wpa) return (capability & 0x0010) != 0 ? "WEP" : "open";
    // AKM types 2 and 6 are PSK (6 with SHA-256), 1 and 5 are 802.1X. PSK wins when both are
    // listed; with neither, the name has no suffix, such as plain "WPA2".
    const bool psk = std::any_of(akms.begin(), akms.end(), [](uint8_t t) { return t == 2 || t == 6; });
    const bool dot1x = std::any_of(akms.begin(), akms.end(), [](uint8_t t) { return t == 1 || t == 5; });
    std::string s = rsn && wpa ? "WPA/WPA2" : rsn ? "WPA2" : "WPA";
    return s + (psk ? "-PSK" : dot1x ? "-802.1X" : "");
}

}  // namespace

Bytes BuildScanRequest(uint32_t bssType, uint32_t scanType, const std::vector<std::string>& ssids) {
    // One SSID slot is kept even for an empty list, so the record has 92 bytes (56 + 36) and
    // covers the fixed 60; two SSIDs make 128.
    Bytes b(56 + 36 * (ssids.empty() ? 1 : ssids.size()), 0);
    PutLe32(b, 0, bssType);
    std::memset(&b[4], 0xFF, 6);  // any BSSID
    PutLe32(b, 12, scanType);
    PutLe32(b, 20, 0);  // the SSIDs start the variable part
    PutLe32(b, 24, static_cast<uint32_t>(ssids.size()));
    for (size_t i = 0; i < ssids.size(); ++i) {
        const size_t at = 56 + 36 * i;
        // An SSID has at most 32 bytes, which with the four-byte length fill the 36-byte slot; a
        // longer name is cut.
        const size_t len = ssids[i].size() > 32 ? 32 : ssids[i].size();
        PutLe32(b, at, static_cast<uint32_t>(len));
        std::memcpy(&b[at + 4], ssids[i].data(), len);
    }
    return b;
}

// Channels lie 5 MHz apart: 2412 gives 1, 2472 gives 13, 5180 gives 36. Channel 14 is off that
// grid (the formula would give 15) and is matched first. A frequency between two channels rounds
// down.
unsigned FrequencyToChannel(uint32_t mhz) {
    if (mhz == 2484) return 14;
    if (mhz >= 2412 && mhz <= 2472) return (mhz - 2407) / 5;
    if (mhz >= 5160 && mhz <= 5885) return (mhz - 5000) / 5;
    return 0;
}

bool ParseBssList(const Bytes& buffer, std::vector<ListedNetwork>* out) {
    if (buffer.size() < kListHeader) return false;
    const size_t written = Le32(&buffer[4]);
    // The header's count is checked against the real buffer first, because the record checks below
    // measure only against `written`.
    if (written > buffer.size() - kListHeader) return false;
    const uint8_t* p = &buffer[kListHeader];
    for (size_t at = 0; at < written;) {
        if (written - at < kEntryFixed) return false;
        const uint8_t* e = p + at;
        const size_t ieLen = Le32(e + 60);
        // The check above left at least 64 bytes, so this subtraction cannot wrap below zero.
        if (ieLen > written - at - kEntryFixed) return false;
        ListedNetwork n;
        n.frequencyMhz = Le32(e + 4);
        n.channel = FrequencyToChannel(n.frequencyMhz);
        std::memcpy(n.bssid.data(), e + 16, 6);
        n.bssType = Le32(e + 24);
        n.rssi = static_cast<int32_t>(Le32(e + 28));
        n.linkQuality = Le32(e + 32);
        n.capability = static_cast<uint16_t>(e[56] | e[57] << 8);
        n.ies.assign(e + kEntryFixed, e + kEntryFixed + ieLen);
        // Only a leading SSID element (id 0) whose length stays inside the element bytes names the
        // network; otherwise the name stays empty.
        if (ieLen >= 2 && n.ies[0] == 0 && n.ies[1] <= ieLen - 2)
            n.ssid.assign(reinterpret_cast<const char*>(&n.ies[2]), n.ies[1]);
        n.security = Security(n.ies, n.capability);
        out->push_back(std::move(n));
        // Records are packed without padding: after a first one with 30 element bytes the next
        // starts at 94.
        at += kEntryFixed + ieLen;
    }
    return true;
}

OsScanRun::OsScanRun(NativeWifiOs& os, Bytes request, uint64_t maxWait, uint32_t firstBuffer)
    : os_(os), request_(std::move(request)), maxWait_(maxWait), firstBuffer_(firstBuffer) {}

void OsScanRun::Start() {
    // The mark is taken before the request, so a confirmation indicated while Set is still running
    // is found too.
    seen_ = os_.IndicationMark();
    start_ = kxsim::Now();
    o_.request = os_.Set(kOidDot11ScanRequest, request_);
    if (o_.request.status != NDIS_STATUS_SUCCESS) {
        ReadList();
        return;
    }
    Look();
}

// Searches from the same mark at each look. The request id keeps another scan's confirmation from
// ending this one, and a confirmation with fewer than four bytes still counts but leaves
// confirmStatus at 0.
bool OsScanRun::Confirmed() {
    for (const kxsim::StatusIndicationRecord& r : os_.IndicationsSince(seen_)) {
        if (r.code != kScanConfirm || r.requestId != o_.request.requestId) continue;
        o_.confirmed = true;
        if (r.buffer.size() >= 4) o_.confirmStatus = static_cast<NDIS_STATUS>(Le32(r.buffer.data()));
        return true;
    }
    return false;
}

void OsScanRun::Look() {
    if (done_) return;
    // The confirmation is looked for before the time is compared, so one that came by the last
    // look still counts. After a timeout confirmAfter holds the time waited and `confirmed` stays
    // false.
    if (!Confirmed() && kxsim::Now() - start_ < maxWait_) {
        nextLook_ = kxsim::Now() + kxsim::Ms(10);
        return;
    }
    o_.confirmAfter = kxsim::Now() - start_;
    ReadList();
}

// Asks again with the size the miniport named: 512 bytes answered with an overflow needing 3000
// leads to a second request of 3000. It gives up after eight tries, or when the size named is no
// larger than the one just used, as asking again would change nothing.
void OsScanRun::ReadList() {
    uint32_t size = firstBuffer_;
    for (int tries = 0; tries < 8; ++tries) {
        o_.listBufferSizes.push_back(size);
        o_.list = os_.Method(kOidDot11EnumBssList, {}, size, 0);
        if (o_.list.status != kBufferOverflow || o_.list.bytesNeeded <= size) break;
        size = o_.list.bytesNeeded;
    }
    if (o_.list.status == NDIS_STATUS_SUCCESS) ParseBssList(o_.list.buffer, &o_.networks);
    done_ = true;
}

OsScanOutcome OsScan(Host& host, NativeWifiOs& os, const Bytes& request, uint64_t maxWait, uint32_t firstBuffer) {
    OsScanRun run(os, request, maxWait, firstBuffer);
    run.Start();
    while (!run.Done()) {
        // A look that does not finish the scan sets the next one 10 ms ahead, so this difference
        // is positive whenever the loop gets here.
        host.Run(run.NextLook() - kxsim::Now());
        run.Look();
    }
    return run.Outcome();
}

}  // namespace kxhost
