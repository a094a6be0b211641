// The events the operating system is told of (see os_timeline.h).
#include "host/os_timeline.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "host/dot11_names.h"
#include "host/host.h"
#include "platform/ndis/dot11_status.h"

namespace kxhost {

namespace {

// Reads a little-endian 32-bit field byte by byte, so the offset needs no alignment: 0F 00 01 00
// gives 0x0001000f. A field that runs past the end reads as 0. The top byte is widened to unsigned
// first, because shifting it by 24 as an int could reach the sign bit.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Gives "?" when fewer than six bytes remain at the offset. The text takes 17 characters plus the
// terminator, hence 18.
std::string MacAt(const std::vector<uint8_t>& b, size_t at) {
    if (at + 6 > b.size()) return "?";
    char t[18];
    std::snprintf(t, sizeof(t), "%02x:%02x:%02x:%02x:%02x:%02x", b[at], b[at + 1], b[at + 2], b[at + 3], b[at + 4],
                  b[at + 5]);
    return t;
}

}  // namespace

// Each field is fetched by its offset with its own length check, so a truncated buffer still gives
// a line, with "?" or 0 for what is absent.
std::string DescribeIndication(const kxsim::StatusIndicationRecord& r) {
    const std::vector<uint8_t>& b = r.buffer;
    switch (r.code) {
        case NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION: {
            using P = DOT11_ASSOCIATION_COMPLETION_PARAMETERS;
            const bool re = b.size() > offsetof(P, bReAssocReq) && b[offsetof(P, bReAssocReq)] != 0;
            return std::string(re ? "reassociation" : "association") + " with " + MacAt(b, offsetof(P, MacAddr)) +
                   " completed: " + AssocStatusText(Le32(b, offsetof(P, uStatus)));
        }
        case NDIS_STATUS_DOT11_CONNECTION_COMPLETION:
            return "connection completed: " +
                   AssocStatusText(Le32(b, offsetof(DOT11_CONNECTION_COMPLETION_PARAMETERS, uStatus)));
        case NDIS_STATUS_DOT11_ROAMING_START:
            return "roaming started: " +
                   AssocStatusText(Le32(b, offsetof(DOT11_ROAMING_START_PARAMETERS, uRoamingReason)));
        case NDIS_STATUS_DOT11_ROAMING_COMPLETION:
            return "roaming completed: " +
                   AssocStatusText(Le32(b, offsetof(DOT11_ROAMING_COMPLETION_PARAMETERS, uStatus)));
        case NDIS_STATUS_DOT11_DISASSOCIATION: {
            using P = DOT11_DISASSOCIATION_PARAMETERS;
            return "disassociation from " + MacAt(b, offsetof(P, MacAddr)) + ": " +
                   AssocStatusText(Le32(b, offsetof(P, uReason)));
        }
        case NDIS_STATUS_DOT11_TKIP_MIC_FAILURE: {
            using P = DOT11_TKIP_MIC_FAILURE_PARAMETERS;
            return "TKIP MIC failure from " + MacAt(b, offsetof(P, PeerMac)) + " (key " +
                   std::to_string(Le32(b, offsetof(P, uKeyIndex))) + ")";
        }
        // The empty text is what makes Take drop the indication.
        default:
            return {};
    }
}

OsTimeline::OsTimeline(Host& host, std::FILE* out, uint64_t start, std::string prefix)
    : host_(host), out_(out), start_(start), prefix_(std::move(prefix)) {
    // The callback holds this object's address, so it must be unregistered before the object goes
    // away; the destructor does so through Stop.
    observer_ = kxsim::NdisHostAddStatusObserver([this](const kxsim::StatusIndicationRecord& r) {
        if (host_.SharesKernel() && r.adapter != host_.AdapterHandle()) return;
        Take(r);
    });
}

OsTimeline::~OsTimeline() { Stop(); }

// Clearing the handle lets Stop run twice, once by the caller and again from the destructor,
// without removing the observer a second time.
void OsTimeline::Stop() {
    if (observer_ != 0) kxsim::NdisHostRemoveStatusObserver(observer_);
    observer_ = 0;
}

void OsTimeline::Take(const kxsim::StatusIndicationRecord& r) {
    std::string text;
    // A link state record too short for the structure falls to the other branch, where it gets no
    // text and is dropped.
    if (r.code == NDIS_STATUS_LINK_STATE && r.buffer.size() >= sizeof(NDIS_LINK_STATE)) {
        NDIS_LINK_STATE s;
        std::memcpy(&s, r.buffer.data(), sizeof(s));
        const uint32_t state = static_cast<uint32_t>(s.MediaConnectState);
        const uint64_t speed = s.XmitLinkSpeed;
        // Repeats are dropped: connected at 54 Mb/s twice prints once, but a change to 48 prints
        // again. linkKnown_ lets the first record through even if it equals the zero initial
        // values.
        if (linkKnown_ && state == linkState_ && speed == linkSpeed_) return;
        linkKnown_ = true;
        linkState_ = state;
        linkSpeed_ = speed;
        char t[96];
        if (state == 1) {
            std::snprintf(t, sizeof(t), "link state: connected, %.1f Mb/s", static_cast<double>(speed) / 1e6);
        } else {
            std::snprintf(t, sizeof(t), "link state: %s", state == 2 ? "disconnected" : "unknown");
        }
        text = t;
    } else {
        text = DescribeIndication(r);
        if (r.code == NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION && note_ && !text.empty())
            text += note_(MacAt(r.buffer, offsetof(DOT11_ASSOCIATION_COMPLETION_PARAMETERS, MacAddr)));
    }
    if (text.empty()) return;
    char at[32];
    // Times count 100 ns units, 1e7 to the second: 12,345,678 after the start prints as "1.235 s:
    // ". The subtraction is unsigned, so a record must not predate start_.
    std::snprintf(at, sizeof(at), "%.3f s: ", static_cast<double>(r.time - start_) / 1e7);
    events_.push_back(at + prefix_ + text);
    std::fprintf(out_, "  %s%sthe OS is told: %s\n", at, prefix_.c_str(), text.c_str());
}

}  // namespace kxhost
