/*
 * Packs received frames and transmit status records into byte buffers, and can falsify a packed
 * buffer's lengths. Both append functions first grow the caller's vector with zeros and then store
 * the fields they know, so group bytes without a value and the four bytes after a unit stay zero.
 * ApplyRxLie instead parses the first unit of a finished buffer back from its descriptor before it
 * changes a byte count.
 */
#include "sim/device/rx_units.h"

#include <algorithm>
#include <cstring>

namespace kxdev {
namespace {

// One store of four bytes: the bytes written through the vector one at a time would each read its data
// pointer again (a byte store may alias it).
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // There is no bounds check: the buffer must already reach at + 4, so callers resize before
    // their first store.
    uint8_t* p = b.data() + at;
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
    std::memcpy(p, bytes, sizeof(bytes));
}

size_t GroupBytes(const RxUnitInfo& i) {
    return (i.group4 ? 16u : 0u) + (i.group1 ? 16u : 0u) + (i.group2 ? 8u : 0u) + (i.group3 ? 24u : 0u);
}

uint32_t Flag(bool on, unsigned bit) { return on ? (1u << bit) : 0u; }

}  // namespace

size_t RxUnitLength(const RxUnitInfo& info, size_t frameLength) {
    return 16 + GroupBytes(info) + (info.padding ? 2 : 0) + frameLength;
}

void AppendRxUnit(std::vector<uint8_t>& buffer, const RxUnitInfo& info, const std::vector<uint8_t>& frame) {
    const size_t start = buffer.size();
    const size_t count = RxUnitLength(info, frame.size());
    const bool carriesFrame = info.type == kRxUnitFrame || info.type > 4;
    // Only the span is rounded up; the descriptor keeps the exact count. A 30-byte frame with
    // group 3 counts 16 + 24 + 30 = 70, spans 72 and grows the buffer by 76.
    const size_t span = carriesFrame ? ((count + 3) & ~size_t{3}) : count;
    buffer.resize(start + span + 4, 0);
    PutLe32(buffer, start,
            static_cast<uint32_t>(count & 0xFFFF) | Flag(info.group1, 25) | Flag(info.group2, 26) |
                Flag(info.group3, 27) | Flag(info.group4, 28) | (static_cast<uint32_t>(info.type & 7) << 29));
    PutLe32(buffer, start + 4,
            Flag(info.unicastToMe, 1) | Flag(info.multicast, 2) | Flag(info.broadcast, 3) |
                (static_cast<uint32_t>(info.keyIndex & 3) << 6) | Flag(info.padding, 22) |
                (static_cast<uint32_t>(info.bssIndex & 0x3F) << 26));
    PutLe32(buffer, start + 8,
            info.wlanIndex | (static_cast<uint32_t>(info.tid & 0xF) << 8) | Flag(info.fcsError, 17) |
                Flag(info.cipherMismatch, 18) | Flag(info.icvError, 20) | Flag(info.micError, 21) |
                Flag(info.lengthError, 22) | Flag(info.noReorder, 31) | info.extraDword2);
    size_t at = start + 16;
    // The steps from here on must add up to the sizes in GroupBytes, or the frame would no longer
    // end at the unit's byte count.
    if (info.group4) at += 16;
    if (info.group1) {
        for (size_t i = 0; i < 6; ++i) buffer[at + i] = static_cast<uint8_t>(info.pn >> (8 * i));
        at += 16;
    }
    if (info.group2) at += 8;
    if (info.group3) {
        PutLe32(buffer, at, info.rateDword);
        // Casting to uint8_t first keeps a negative signal from sign-extending over the
        // neighbouring bits: -40 is stored as 0xD8.
        PutLe32(buffer, at + 12,
                static_cast<uint32_t>(static_cast<uint8_t>(info.rssi0)) |
                    (static_cast<uint32_t>(static_cast<uint8_t>(info.rssi1)) << 20));
        at += 24;
    }
    if (info.padding) at += 2;
    if (!frame.empty()) std::memcpy(buffer.data() + at, frame.data(), frame.size());
}

void AppendTxStatusUnit(std::vector<uint8_t>& buffer, const std::vector<TxStatusRecord>& records) {
    const size_t start = buffer.size();
    // Two records count 4 + 40 = 44 bytes and grow the buffer by 48. The descriptor's record count
    // has five bits, so it can express at most 31.
    const size_t count = 4 + 20 * records.size();
    buffer.resize(start + count + 4, 0);
    PutLe32(buffer, start,
            static_cast<uint32_t>(count) | (static_cast<uint32_t>(records.size() & 0x1F) << 16) |
                (static_cast<uint32_t>(kRxUnitTxStatus) << 29));
    for (size_t k = 0; k < records.size(); ++k) {
        const TxStatusRecord& r = records[k];
        const size_t at = start + 4 + 20 * k;
        PutLe32(buffer, at, Flag(r.me, 16) | Flag(r.re, 17) | Flag(r.le, 18) | Flag(r.txop, 20));
        PutLe32(buffer, at + 12, static_cast<uint32_t>(r.wlanIndex) << 24);
        PutLe32(buffer, at + 16,
                (static_cast<uint32_t>(r.pid) << 14) | (static_cast<uint32_t>(r.txCount & 0x1F) << 24));
    }
}

bool ApplyRxLie(std::vector<uint8_t>& buffer, RxLie lie) {
    if (buffer.size() < 16) return false;
    const uint32_t d0 = static_cast<uint32_t>(buffer[0]) | (static_cast<uint32_t>(buffer[1]) << 8) |
                        (static_cast<uint32_t>(buffer[2]) << 16) | (static_cast<uint32_t>(buffer[3]) << 24);
    const size_t count = d0 & 0xFFFF;
    if (((d0 >> 29) & 7) != kRxUnitFrame || count < 16 || count > buffer.size()) return false;
    const size_t groups = ((d0 >> 28) & 1 ? 16u : 0u) + ((d0 >> 25) & 1 ? 16u : 0u) + ((d0 >> 26) & 1 ? 8u : 0u) +
                          ((d0 >> 27) & 1 ? 24u : 0u);
    const size_t headerAt = 16 + groups + ((buffer[6] & 0x40) != 0 ? 2 : 0);  // dword 1 bit 22: padding
    // Requiring a whole 24-byte header guarantees that the FrameLength case, which keeps 20 bytes
    // of it, really shortens the unit.
    if (count < headerAt + 24 || ((buffer[headerAt] >> 2) & 3) != 2) return false;
    auto setCount = [&buffer](size_t at, size_t value) {
        const size_t v = std::min<size_t>(value, 0xFFFF);
        // Only the low two bytes of dword 0 change, so the group flags and unit type above them
        // survive.
        buffer[at] = static_cast<uint8_t>(v);
        buffer[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    switch (lie) {
        case RxLie::ZeroCount:
            setCount(0, 0);
            break;
        case RxLie::PastTransfer:
            setCount(0, buffer.size() + 64);
            break;
        case RxLie::PastAggregate: {
            const size_t span = ((count + 3) & ~size_t{3}) + 4;
            // A separate copy is needed because a vector must not insert a range of itself. With a
            // count of 70 the span is 76, and the appended copy claims 140 bytes where 76 remain.
            const std::vector<uint8_t> copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(span));
            const size_t tail = buffer.size();
            buffer.insert(buffer.end(), copy.begin(), copy.end());
            setCount(tail, span + 64);
            break;
        }
        case RxLie::FrameLength:
            setCount(0, headerAt + 20);
            break;
    }
    return true;
}

}  // namespace kxdev
