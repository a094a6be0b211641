// Byte strings and addresses of the simulated peers, with the big-endian helpers of EAPOL-Key frames; the
// little-endian fields of 802.11 frames go through the simulator's byte-order helpers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/byte_order.h"

namespace kxpeer {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

inline constexpr Mac kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline bool IsGroupAddress(const Mac& m) { return (m[0] & 0x01) != 0; }

// Appends bytes. Out of line on purpose: GCC 12 at -O3, inlining a range insert into a vector whose
// size it knows, reports array bounds and overflows that cannot happen.
void Put(Bytes& b, const Mac& m);
void Put(Bytes& b, const Bytes& x);
void Put(Bytes& b, const uint8_t* p, size_t n);
void PutBytes(Bytes& b, std::initializer_list<uint8_t> x);
inline void PutLe16(Bytes& b, uint16_t v) { kxbytes::AppendLe16(b, v); }
inline void PutBe16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline uint16_t Le16(const uint8_t* p) { return kxbytes::GetLe16(p); }
inline uint32_t Le32(const uint8_t* p) { return kxbytes::GetLe32(p); }
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint64_t Be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}
inline void PutBe64(Bytes& b, uint64_t v) {
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline Mac MacAt(const uint8_t* p) {
    Mac m;
    for (size_t i = 0; i < 6; ++i) m[i] = p[i];
    return m;
}
inline Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// "02:11:22:33:44:55"
std::string MacText(const Mac& m);
// Hex digits of bytes, lower case, no separators.
std::string Hex(const Bytes& b);
// Bytes from hex digits (spaces ignored); empty on a bad digit or an odd count.
Bytes FromHex(const std::string& hex);

}  // namespace kxpeer
