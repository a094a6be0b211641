/*
 * Runs tshark over a capture, turns each output row into an AirRecord and judges the list for
 * handshake order, protection, sequence numbers and packet numbers. ReadAir does all the parsing;
 * the checks share no state and each walks the records in capture order, keeping what it has seen
 * per transmitter or per pair of stations. An empty list yields a finding only from
 * CheckHandshakes, so the other checks prove nothing without frames.
 */
#include "tests/support/air_evidence.h"

#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>
#include <tuple>

#include "tests/support/tshark_oracle.h"

namespace kxtest {

namespace {

// The columns asked of tshark, in order.
constexpr const char* kFields[] = {
    "frame.number",
    "wlan.ta",
    "wlan.ra",
    "wlan.fc.type_subtype",
    "wlan.fc.protected",
    "wlan.fc.retry",
    "wlan.seq",
    "wlan.frag",
    "wlan.qos.tid",
    "llc.type",
    "wlan_rsna_eapol.keydes.msgnr",
    "wlan_rsna_eapol.keydes.key_info",
    "wlan.ccmp.extiv",
    "wlan.tkip.extiv",
    "wlan.wep.key",
    "data.data",
};
// Indexes of the cells in a row, in the order of kFields: a new field goes at the same place in
// both.
enum Column {
    kNumber,
    kTa,
    kRa,
    kTypeSubtype,
    kProtected,
    kRetry,
    kSeq,
    kFrag,
    kTid,
    kLlcType,
    kMsgNr,
    kKeyInfo,
    kCcmpIv,
    kTkipIv,
    kKeyId,
    kData,
    kColumns
};
// Catches a field added to one list only; it cannot see two entries swapped.
static_assert(sizeof(kFields) / sizeof(kFields[0]) == kColumns);

// Base 0 reads "0x88" as hex and "12" as decimal. Empty text, trailing characters such as "12ab"
// and values too large all give no value, so callers can tell a missing field from zero.
std::optional<uint64_t> Number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    try {
        size_t used = 0;
        const uint64_t v = std::stoull(text, &used, 0);
        if (used != text.size()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

bool Flag(const std::string& text) { return text == "1" || text == "True"; }

// Takes hex digits with or without colons, so "a1:b2" and "a1b2" both give two bytes; an odd last
// digit is dropped.
std::vector<uint8_t> HexBytes(const std::string& text) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (c != ':') digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string Where(const AirRecord& r) { return "frame " + std::to_string(r.number) + " from " + r.ta; }

// For text placed between single quotes in a shell command: a quote inside closes the string, adds
// an escaped quote and opens it again. The caller writes the outer quotes.
std::string Quote(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// Subtype bit 0x04 marks frames without a body: 0x20 and 0x28 pass, Null (0x24) and QoS Null
// (0x2C) do not.
bool AirRecord::CarriesPayload() const { return IsData() && (typeSubtype & 0x04) == 0; }

// The lowest bit of the first octet marks a group address: 01 and ff have it, 02 does not.
bool AirRecord::GroupAddressed() const {
    if (ra.size() < 2) return false;
    return (std::stoul(ra.substr(0, 2), nullptr, 16) & 1) != 0;
}

// 17 characters and the terminator, in lower case so that the result compares equal to the
// addresses in the records.
std::string AirAddress(const uint8_t* mac) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::vector<AirRecord> ReadAir(const std::string& pcap, const AirKeys& keys) {
    std::vector<AirRecord> out;
    if (!HaveTshark()) return out;
    std::string uat;
    for (const std::string& p : keys.passphrases)
        uat += std::string(uat.empty() ? "" : ",") + "\"wpa-pwd\",\"" + p + "\"";
    for (const std::string& k : keys.wepKeys) uat += std::string(uat.empty() ? "" : ",") + "\"wep\",\"" + k + "\"";
    std::string cmd = "tshark -n -r '" + Quote(pcap) + "'";
    if (!uat.empty()) cmd += " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:" + Quote(uat) + "'";
    // One cell per field: only the first occurrence is printed, and the tab is what the rows are
    // split on below.
    cmd += " -T fields -E separator=/t -E occurrence=f";
    for (const char* f : kFields) cmd += std::string(" -e ") + f;
    cmd += " 2>/dev/null";
    std::istringstream in(RunCommand(cmd));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> col;
        std::istringstream ls(line);
        for (std::string cell; std::getline(ls, cell, '\t');) col.push_back(cell);
        // Reading by getline yields no cell after a trailing tab, so a row whose last field is
        // empty comes up short; filling it up keeps every column index valid.
        col.resize(kColumns);
        AirRecord r;
        r.number = static_cast<unsigned>(Number(col[kNumber]).value_or(0));
        r.ta = col[kTa];
        r.ra = col[kRa];
        r.typeSubtype = static_cast<unsigned>(Number(col[kTypeSubtype]).value_or(0));
        r.isProtected = Flag(col[kProtected]);
        r.retry = Flag(col[kRetry]);
        // Left unset when absent, because 0 is a valid sequence number.
        if (auto s = Number(col[kSeq])) r.seq = static_cast<unsigned>(*s);
        r.frag = static_cast<unsigned>(Number(col[kFrag]).value_or(0));
        if (auto t = Number(col[kTid])) r.tid = static_cast<unsigned>(*t);
        if (auto e = Number(col[kLlcType])) r.etherType = static_cast<uint16_t>(*e);
        r.eapolMessage = static_cast<unsigned>(Number(col[kMsgNr]).value_or(0));
        if (auto k = Number(col[kKeyInfo])) r.keyInfo = static_cast<uint16_t>(*k);
        // A frame with neither extended IV keeps cipher None and no packet number, and
        // CheckPacketNumbers passes over it.
        if (auto pn = Number(col[kCcmpIv])) {
            r.cipher = AirCipher::Ccmp;
            r.pn = pn;
        } else if (auto tsc = Number(col[kTkipIv])) {
            r.cipher = AirCipher::Tkip;
            r.pn = tsc;
        }
        if (auto id = Number(col[kKeyId])) r.keyId = static_cast<unsigned>(*id);
        // The EtherType of a protected frame can be read only once its body is decrypted, so its
        // presence is the proof.
        r.decrypted = r.isProtected && r.etherType.has_value();
        r.payload = HexBytes(col[kData]);
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::string> CheckHandshakes(const std::vector<AirRecord>& air, bool expectGroup) {
    std::vector<std::string> findings;
    // The stations an authenticator opened a 4-way handshake with, in order of first message 1.
    std::vector<std::pair<std::string, std::string>> pairs;  // (authenticator, supplicant)
    for (const AirRecord& r : air) {
        if (!r.IsEapol() || !r.PairwiseEapol() || r.eapolMessage != 1) continue;
        const auto p = std::make_pair(r.ta, r.ra);
        bool known = false;
        // A message 1 sent again does not list the pair twice.
        for (const auto& q : pairs) known = known || q == p;
        if (!known) pairs.push_back(p);
    }
    if (pairs.empty()) findings.push_back("no 4-way handshake on the air (no EAPOL-Key message 1)");
    for (const auto& [ap, sta] : pairs) {
        // Messages 1..4 in order (a retransmission may come between), then a group handshake after message 4.
        unsigned next = 1;
        // 0: nothing yet, 1: message 1 seen, 2: answered.
        unsigned group = 0;
        for (const AirRecord& r : air) {
            if (!r.IsEapol() || r.eapolMessage == 0) continue;
            const bool fromAp = r.ta == ap && r.ra == sta;
            const bool fromSta = r.ta == sta && r.ra == ap;
            if (!fromAp && !fromSta) continue;
            if (r.PairwiseEapol()) {
                // Odd messages must come from the authenticator and even ones from the station.
                // Anything else leaves next alone, so 1, 1, 2, 3, 4 still ends at 5, while 1, 2, 4
                // stops at 3.
                if (next <= 4 && r.eapolMessage == next && fromAp == (next % 2 == 1)) ++next;
            } else if (next > 4) {
                if (group == 0 && r.eapolMessage == 1 && fromAp) group = 1;
                if (group == 1 && r.eapolMessage == 2 && fromSta) group = 2;
            }
        }
        if (next <= 4)
            findings.push_back("4-way handshake of " + sta + " with " + ap + " stops before message " +
                               std::to_string(next));
        if (expectGroup && next > 4 && group < 2)
            findings.push_back("no group-key handshake of " + sta + " with " + ap +
                               (group == 1 ? " (message 1 was not answered)" : ""));
    }
    return findings;
}

std::vector<std::string> CheckDataProtected(const std::vector<AirRecord>& air) {
    std::vector<std::string> findings;
    for (const AirRecord& r : air) {
        if (!r.CarriesPayload()) continue;
        if (!r.isProtected) {
            if (!r.IsEapol()) findings.push_back(Where(r) + ": data in the clear");
        } else if (!r.decrypted) {
            findings.push_back(Where(r) + ": protected data that does not decrypt");
        }
    }
    return findings;
}

std::vector<std::string> CheckSequenceNumbers(const std::vector<AirRecord>& air) {
    std::vector<std::string> findings;
    struct Last {
        unsigned seq;
        unsigned frag;
        unsigned number;
    };
    std::map<std::pair<std::string, int>, Last> counters;  // (transmitter, TID or -1 for the shared counter)
    for (const AirRecord& r : air) {
        // Type 1 is control frames, which take no part in the numbering.
        if (!r.seq.has_value() || r.ta.empty() || (r.typeSubtype >> 4) == 1) continue;
        if (r.typeSubtype == 0x2C) continue;  // QoS Null: any number
        const bool perTid = r.IsQosData() && !r.GroupAddressed();
        // -1 cannot collide with a TID, so the shared counter has a key of its own.
        const auto key = std::make_pair(r.ta, perTid ? static_cast<int>(r.tid.value_or(0)) : -1);
        const std::string counter = perTid ? "TID " + std::to_string(r.tid.value_or(0)) : "the shared counter";
        auto it = counters.find(key);
        if (it == counters.end()) {
            counters[key] = {*r.seq, r.frag, r.number};
            continue;
        }
        Last& last = it->second;
        if (*r.seq == last.seq) {
            // A higher fragment number under the same sequence number is the next fragment, not a
            // repeat.
            if (r.frag > last.frag) {
                last.frag = r.frag;
                last.number = r.number;
            } else if (!r.retry) {
                findings.push_back(Where(r) + ": " + counter + " repeats sequence number " + std::to_string(*r.seq) +
                                   " of frame " + std::to_string(last.number) + " without the Retry bit");
            }
            continue;
        }
        // Distance modulo 4096: from 4095 to 0 is 1 ahead, from 10 to 8 is 4094. Half the range or
        // more counts as going back; a smaller gap is accepted, so skipped numbers are no finding.
        const unsigned ahead = (*r.seq - last.seq) & 0xFFF;
        if (ahead >= 2048) {
            // A retransmission of an older frame may come late; a new frame may not go back.
            if (!r.retry)
                findings.push_back(Where(r) + ": " + counter + " goes back from " + std::to_string(last.seq) +
                                   " (frame " + std::to_string(last.number) + ") to " + std::to_string(*r.seq));
            // The stored number stays, so a late old frame does not lower the mark for the frames
            // after it.
            continue;
        }
        last = {*r.seq, r.frag, r.number};
    }
    return findings;
}

std::vector<std::string> CheckPacketNumbers(const std::vector<AirRecord>& air) {
    std::vector<std::string> findings;
    // (transmitter, receiver or "group", key id, cipher) -> (PN, frame number)
    std::map<std::tuple<std::string, std::string, unsigned, AirCipher>, std::pair<uint64_t, unsigned>> last;
    for (const AirRecord& r : air) {
        if (r.pn.has_value()) {
            // Group frames from one transmitter share a counter per key whatever their group
            // address.
            const auto key =
                std::make_tuple(r.ta, r.GroupAddressed() ? std::string("group") : r.ra, r.keyId.value_or(0), r.cipher);
            auto it = last.find(key);
            if (it != last.end() && *r.pn <= it->second.first) {
                // After PN 7, another 7 passes only with the Retry bit; a 6 is reported even with
                // it.
                if (!(*r.pn == it->second.first && r.retry)) {
                    std::ostringstream s;
                    s << Where(r) << " to " << std::get<1>(key) << ": "
                      << (r.cipher == AirCipher::Ccmp ? "CCMP PN " : "TKIP TSC ") << *r.pn << " of key "
                      << r.keyId.value_or(0) << " after " << it->second.first << " (frame " << it->second.second
                      << "): a reused nonce";
                    findings.push_back(s.str());
                }
            } else {
                // Stored only when the number grows, so later frames are still measured against
                // the highest one seen.
                last[key] = {*r.pn, r.number};
            }
        }
        // Message 4 of a 4-way handshake (a new one on a protected link too) ends the pairwise keys of both
        // ends: the keys it installs start their own counters.
        if (r.IsEapol() && r.PairwiseEapol() && r.eapolMessage == 4 && !r.retry)
            for (auto it = last.begin(); it != last.end();) {
                const auto& [ta, ra, id, cipher] = it->first;
                // Both directions of the pair are dropped, while entries under "group" stay
                // because no address equals that word. Message 4 itself was checked above, still
                // against the old counter.
                const bool pair = (ta == r.ta && ra == r.ra) || (ta == r.ra && ra == r.ta);
                it = pair ? last.erase(it) : std::next(it);
            }
    }
    return findings;
}

// The address must be in the form AirAddress gives. Frames with the Retry bit are left out so that
// a retransmitted MSDU is not listed twice.
std::vector<std::vector<uint8_t>> PayloadsFrom(const std::vector<AirRecord>& air, const std::string& ta,
                                               uint16_t etherType) {
    std::vector<std::vector<uint8_t>> out;
    for (const AirRecord& r : air)
        if (r.CarriesPayload() && r.ta == ta && r.etherType == etherType && !r.retry) out.push_back(r.payload);
    return out;
}

}  // namespace kxtest
