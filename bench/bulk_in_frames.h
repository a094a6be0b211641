// A bulk-in buffer as the emulated chip fills it, for the receive benchmarks: `frames` data frames of
// `length` bytes (LLC/SNAP, IPv4 type, the rest opaque) from the access point `ap` to the station `sta`,
// each behind its receive descriptor (unicast to the station, client-table entry 1, no reordering, the
// RSSI group).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/device/rx_units.h"

namespace kxbench {

// The i-th frame of such a buffer (its sequence number i).
inline std::vector<uint8_t> BulkInFrame(size_t i, size_t length, const uint8_t sta[6], const uint8_t ap[6]) {
    std::vector<uint8_t> f = {0x08, 0x02, 0, 0};
    f.insert(f.end(), sta, sta + 6);
    f.insert(f.end(), ap, ap + 6);
    f.insert(f.end(), ap, ap + 6);
    f.push_back(static_cast<uint8_t>(i << 4));
    f.push_back(0);
    f.insert(f.end(), {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00});
    f.resize(length, 0x5A);
    return f;
}

inline std::vector<uint8_t> BulkInFrames(size_t frames, size_t length, const uint8_t sta[6], const uint8_t ap[6]) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i < frames; ++i) {
        const std::vector<uint8_t> f = BulkInFrame(i, length, sta, ap);
        kxdev::RxUnitInfo u;
        u.unicastToMe = true;
        u.wlanIndex = 1;
        u.noReorder = true;
        u.group3 = true;
        u.rssi0 = -40;
        kxdev::AppendRxUnit(b, u, f);
    }
    return b;
}

}  // namespace kxbench
