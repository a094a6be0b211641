// Names of the codes a run reports (see dot11_names.h).
#include "host/dot11_names.h"

#include <cstdio>

#include "sim/peers/ieee80211.h"

namespace kxhost {

namespace {

// Turns the numbers a run meets into short texts for its report lines. The name tables are
// switches over literals, and the public functions wrap the chosen name with its number, through
// Hex for 32-bit statuses or in decimal for reason codes and WPS statuses. Association statuses
// are the layered case: the upper half picks the kind of event, and the lower half goes on to the
// reason, status-code or local table. Nothing here keeps changing state, so calls may come in any
// order, and a value without an entry still yields a text instead of an error.
std::string Hex(uint32_t v) {
    // The text is always ten characters, "0x" and eight zero-padded digits, so with the
    // terminating null it takes 11 of these 12 bytes. A wider format would be cut off by snprintf,
    // not overrun the array.
    char t[12];
    std::snprintf(t, sizeof(t), "0x%08x", v);
    return t;
}

// Gives the bare phrase for ReasonText to wrap. The numbers have gaps (12, 25 to 31, 40 to 44),
// which take the default branch. The returned pointer is to a string literal, so it stays valid
// and the caller frees nothing.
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
        case 32:
            return "disassociated: unspecified QoS-related reason";
        case 33:
            return "disassociated: not enough bandwidth for QoS";
        case 34:
            return "disassociated: too many frames unacknowledged";
        case 35:
            return "transmitting outside the limits of its TXOPs";
        case 36:
            return "the peer is leaving the BSS or resetting";
        case 37:
            return "the peer does not want this mechanism";
        case 38:
            return "frames received for a mechanism not set up";
        case 39:
            return "timeout of the mechanism";
        case 45:
            return "the peer does not support the requested cipher suite";
        default:
            return "other reason";
    }
}

}  // namespace

// The number is printed even when the table has no name for it, so an unlisted code can still be
// looked up: 12 gives "reason 12 (other reason)".
std::string ReasonText(uint16_t reason) { return "reason " + std::to_string(reason) + " (" + ReasonName(reason) + ")"; }

// The kxpeer qualifier is needed: without it the name would resolve to this same function, which
// would then call itself without end. Sharing that table also keeps one wording for status codes.
std::string StatusCodeText(uint16_t status) { return kxpeer::StatusCodeText(status); }

// Splits the value into two halves: the upper 16 bits select the branch and the lower 16 are the
// code read in that branch's terms. For example 0x00020008 masks to 0x00020000 with code 8, giving
// "0x00020008 (disassociated by the peer: reason 8 (disassociated: leaving))".
std::string AssocStatusText(uint32_t status) {
    const uint16_t code = static_cast<uint16_t>(status & 0xFFFF);
    std::string what;
    // The upper half is masked but not shifted down, so the case labels have to be written as full
    // 32-bit values with a zero lower half.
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
            // The position in this array is the code itself, so the order is fixed: a new name
            // goes at the end, and an insertion in the middle would rename every code after it.
            // The 14 entries cover codes 0 to 13.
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
            // The bound comes from the array's own size and so follows the table as it grows. The
            // code is unsigned, so this one comparison keeps the index inside: 13 gives "roaming:
            // ad hoc", 14 gives "other status".
            what = code < sizeof(kNames) / sizeof(kNames[0]) ? kNames[code] : "other status";
            break;
        }
        default:
            // Reached when the upper half matches no branch above; the top bit then decides.
            // 0x80000005 is reported as the adapter's own, 0x00040001 as "other status".
            what = (status & 0x80000000u) != 0 ? "the adapter's own status" : "other status";
            break;
    }
    // Prints the whole status, not just the code, so the upper half stays visible when the name is
    // a general one.
    return Hex(status) + " (" + what + ")";
}

// Matches all 32 bits, with no split into halves as in AssocStatusText, so the two must not be
// swapped: 0x00010001 is "not recognized" here but a deauthentication with reason 1 there. The
// result is a literal that needs no freeing.
const char* NdisStatusName(uint32_t status) {
    switch (status) {
        case 0x00000000u:
            return "success";
        case 0x00000103u:
            return "pending";
        case 0x00010001u:
            return "not recognized";
        case 0x00010002u:
            return "not copied";
        case 0x00010003u:
            return "not accepted";
        case 0x4001000Bu:
            return "media connect";
        case 0x4001000Cu:
            return "media disconnect";
        case 0x80000005u:
            return "buffer overflow";
        case 0xC0000001u:
            return "failure";
        case 0xC000009Au:
            return "resources";
        case 0xC00000BBu:
            return "not supported";
        case 0xC0000184u:
            return "invalid state";
        case 0xC0010002u:
            return "closing";
        case 0xC0010004u:
            return "bad version";
        case 0xC0010005u:
            return "bad characteristics";
        case 0xC0010008u:
            return "device failed";
        case 0xC001000Cu:
            return "request aborted";
        case 0xC001000Du:
            return "reset in progress";
        case 0xC0010011u:
            return "adapter not ready";
        case 0xC0010014u:
            return "invalid length";
        case 0xC0010015u:
            return "invalid data";
        case 0xC0010016u:
            return "buffer too short";
        case 0xC0010017u:
            return "invalid OID";
        case 0xC0010018u:
            return "adapter removed";
        case 0xC0010019u:
            return "unsupported media";
        case 0xC001001Bu:
            return "file not found";
        case 0xC001001Du:
            return "already mapped";
        case 0xC0010024u:
            return "invalid parameter";
        case 0xC0232001u:
            return "media in use";
        case 0xC023002Au:
            return "paused";
        case 0xC023002Du:
            return "invalid port";
        case 0xC023002Fu:
            return "low power state";
        // The number is lost in this answer; a caller that needs to tell unlisted statuses apart
        // should use NdisStatusText.
        default:
            return "other";
    }
}

std::string NdisStatusText(uint32_t status) { return Hex(status) + " (" + NdisStatusName(status) + ")"; }

// Shows the number in decimal, unlike the other 32-bit statuses. The handshake messages appear
// twice because each direction has its own value: 18 is "M1 sent", 34 is "M1 received".
std::string WpsStatusText(uint32_t status) {
    // Set before the switch so that values in the gaps keep it: 28 gives "28 (other)".
    const char* name = "other";
    switch (status) {
        case 0:
            name = "not used";
            break;
        case 1:
            name = "idle";
            break;
        case 2:
            name = "scanning for the access point";
            break;
        case 3:
            name = "associating";
            break;
        case 4:
            name = "link up";
            break;
        case 5:
            name = "EAPOL-Start sent";
            break;
        case 6:
            name = "identity response sent";
            break;
        case 7:
            name = "WSC_ACK sent";
            break;
        case 8:
            name = "WSC_NACK sent";
            break;
        case 9:
            name = "WSC_NACK received";
            break;
        case 15:
            name = "configured";
            break;
        case 17:
            name = "EAP start received";
            break;
        case 18:
            name = "M1 sent";
            break;
        case 19:
            name = "M2 received";
            break;
        case 20:
            name = "M2D received";
            break;
        case 21:
            name = "M3 sent";
            break;
        case 22:
            name = "M4 received";
            break;
        case 23:
            name = "M5 sent";
            break;
        case 24:
            name = "M6 received";
            break;
        case 25:
            name = "M7 sent";
            break;
        case 26:
            name = "M8 received";
            break;
        case 27:
            name = "WSC_Done sent";
            break;
        case 34:
            name = "M1 received";
            break;
        case 35:
            name = "M2 sent";
            break;
        case 36:
            name = "M2D sent";
            break;
        case 37:
            name = "M3 received";
            break;
        case 38:
            name = "M4 sent";
            break;
        case 39:
            name = "M5 received";
            break;
        case 40:
            name = "M6 sent";
            break;
        case 41:
            name = "M7 received";
            break;
        case 42:
            name = "M8 sent";
            break;
        case 43:
            name = "WSC_Done received";
            break;
        case 44:
            name = "external registrar: scanning for enrollees";
            break;
        case 45:
            name = "external registrar: scanning for one enrollee";
            break;
        case 257:
            name = "push-button session overlap";
            break;
        case 258:
            name = "push button: no access point";
            break;
        case 260:
            name = "nonce mismatch";
            break;
        case 261:
            name = "invalid message";
            break;
        case 262:
            name = "PIN failure";
            break;
        case 263:
            name = "M5 check failed";
            break;
        case 264:
            name = "no credential";
            break;
        case 265:
            name = "push button: UUID conflict";
            break;
        case 266:
            name = "external registrar: push button, no enrollee";
            break;
        case 267:
            name = "external registrar: push button, too many enrollees";
            break;
        case 268:
            name = "PIN locked";
            break;
        case 514:
            name = "EAP vendor ID error";
            break;
        case 515:
            name = "EAP vendor type error";
            break;
        case 516:
            name = "EAP failed";
            break;
        default:
            break;
    }
    return std::to_string(status) + " (" + name + ")";
}

// A known cipher is given by name alone, without its number, so the text differs in form from the
// others here.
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
        // This value and the next lie above the low byte, so the cipher must be compared whole:
        // cut to eight bits, 0x100 would read as "none" and 0x101 as "WEP-40".
        case 0x100:
            return "BIP";
        case 0x101:
            return "WEP";
        default:
            // With no name to give, the number itself becomes the text: 3 gives "0x00000003".
            return Hex(cipher);
    }
}

}  // namespace kxhost
