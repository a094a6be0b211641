// Names of the codes a run reports (see dot11_names.h).
#include "host/dot11_names.h"

#include <cstdio>

namespace kxhost {

namespace {

std::string Hex(uint32_t v) {
    char t[12];
    std::snprintf(t, sizeof(t), "0x%08x", v);
    return t;
}

const char* ReasonName(uint16_t r) {
    switch (r) {
        case 1:
            return "unspecified reason";
        case 2:
            return "previous authentication no longer valid";
        case 3:
            return "deauthenticated: leaving";
        case 4:
            return "disassociated due to inactivity";
        case 5:
            return "disassociated: AP unable to handle all associated stations";
        case 6:
            return "class 2 frame from a nonauthenticated station";
        case 7:
            return "class 3 frame from a nonassociated station";
        case 8:
            return "disassociated: leaving";
        case 9:
            return "not authenticated before association";
        case 10:
            return "power capability unacceptable";
        case 11:
            return "supported channels unacceptable";
        case 13:
            return "invalid element";
        case 14:
            return "message integrity code failure";
        case 15:
            return "4-way handshake timeout";
        case 16:
            return "group key handshake timeout";
        case 17:
            return "element in 4-way handshake differs";
        case 18:
            return "invalid group cipher";
        case 19:
            return "invalid pairwise cipher";
        case 20:
            return "invalid AKMP";
        case 21:
            return "unsupported RSNE version";
        case 22:
            return "invalid RSNE capabilities";
        case 23:
            return "IEEE 802.1X authentication failed";
        case 24:
            return "cipher suite rejected by policy";
        case 34:
            return "disassociated: too many frames unacknowledged";
        default:
            return "other reason";
    }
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

}  // namespace

std::string ReasonText(uint16_t reason) { return "reason " + std::to_string(reason) + " (" + ReasonName(reason) + ")"; }

std::string StatusCodeText(uint16_t status) {
    return "status " + std::to_string(status) + " (" + StatusCodeName(status) + ")";
}

std::string AssocStatusText(uint32_t status) {
    const uint16_t code = static_cast<uint16_t>(status & 0xFFFF);
    std::string what;
    switch (status & 0xFFFF0000u) {
        case 0x00010000u:
            what = "deauthenticated by the peer: " + ReasonText(code);
            break;
        case 0x00020000u:
            what = "disassociated by the peer: " + ReasonText(code);
            break;
        case 0x00030000u:
            what = "association response: " + StatusCodeText(code);
            break;
        case 0x00000000u: {
            static const char* const kNames[] = {"success",
                                                 "failure",
                                                 "unreachable",
                                                 "radio off",
                                                 "PHY disabled",
                                                 "cancelled",
                                                 "candidate list exhausted",
                                                 "disassociated by the OS",
                                                 "disassociated by roaming",
                                                 "disassociated by a reset",
                                                 "system error",
                                                 "roaming: better access point found",
                                                 "roaming: association lost",
                                                 "roaming: ad hoc"};
            what = code < sizeof(kNames) / sizeof(kNames[0]) ? kNames[code] : "other status";
            break;
        }
        default:
            what = (status & 0x80000000u) != 0 ? "the adapter's own status" : "other status";
            break;
    }
    return Hex(status) + " (" + what + ")";
}

std::string NdisStatusText(uint32_t status) {
    const char* name = "other";
    switch (status) {
        case 0x00000000u:
            name = "success";
            break;
        case 0x00000103u:
            name = "pending";
            break;
        case 0x00010003u:
            name = "not accepted";
            break;
        case 0xC0000001u:
            name = "failure";
            break;
        case 0xC00000BBu:
            name = "not supported";
            break;
        case 0xC0010014u:
            name = "invalid length";
            break;
        case 0xC0010015u:
            name = "invalid data";
            break;
        case 0xC0010011u:
            name = "adapter not ready";
            break;
        case 0xC0010017u:
            name = "invalid OID";
            break;
        case 0x80000005u:
            name = "buffer overflow";
            break;
        case 0xC0232001u:
            name = "media in use";
            break;
        case 0xC001000Cu:
            name = "request aborted";
            break;
        case 0xC000009Au:
            name = "resources";
            break;
        case 0xC0000184u:
            name = "invalid state";
            break;
        default:
            break;
    }
    return Hex(status) + " (" + name + ")";
}

std::string CipherText(uint32_t cipher) {
    switch (cipher) {
        case 0:
            return "none";
        case 1:
            return "WEP-40";
        case 2:
            return "TKIP";
        case 4:
            return "CCMP";
        case 5:
            return "WEP-104";
        case 0x100:
            return "BIP";
        case 0x101:
            return "WEP";
        default:
            return Hex(cipher);
    }
}

}  // namespace kxhost
