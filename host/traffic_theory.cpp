// The theoretical throughput beside the measured one.
#include "host/traffic_theory.h"

#include <cstdio>

namespace kxhost {

std::string PhyRateText(const kxsim::PhyRate& phy) {
    char text[64];
    if (phy.IsHt()) {
        std::snprintf(text, sizeof(text), "MCS %u, %s MHz, %s GI", phy.mcs, phy.width40 ? "40" : "20",
                      phy.shortGi ? "short" : "long");
    } else {
        std::snprintf(text, sizeof(text), "%g Mb/s", phy.rate / 2.0);
    }
    return text;
}

std::string TheoreticalThroughputText(const kxsim::Medium& air, const std::vector<kxsim::Medium::RadioId>& senders,
                                      const TrafficFigures& t) {
    if (t.sent == 0 || t.received == 0) return {};
    const size_t payload = static_cast<size_t>(t.sentBytes / t.sent);
    const size_t shortest = 24 + 8 + payload;  // a data header, the LLC/SNAP header, the payload
    const kxsim::Medium::DataShape* best = nullptr;
    unsigned channel = 0;
    std::vector<std::pair<kxsim::Medium::DataShape, unsigned>> shapes;  // each with its sender's channel
    for (kxsim::Medium::RadioId id : senders)
        for (const auto& s : air.DataShapes(id)) shapes.emplace_back(s, air.Channel(id));
    // Unicast frames first; a direction that sent only to a group address (broadcast) is measured by those.
    for (const bool group : {false, true}) {
        for (const auto& [s, ch] : shapes)
            if (s.group == group && s.length >= shortest && (best == nullptr || s.frames > best->frames)) {
                best = &s;
                channel = ch;
            }
        if (best != nullptr) break;
    }
    if (best == nullptr) return {};
    const double bps = best->group ? kxsim::SaturatedGroupThroughputBps(best->length, payload, best->phy, channel, 0)
                                   : kxsim::SaturatedThroughputBps(best->length, payload, best->phy, channel, 0);
    char text[192];
    std::snprintf(text, sizeof(text), "; theoretical %.3f Mb/s (%s, %zu-byte frames%s)", bps / 1e6,
                  PhyRateText(best->phy).c_str(), best->length,
                  best->group ? " to a group address, unacknowledged" : "");
    return text;
}

}  // namespace kxhost
