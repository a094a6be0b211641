// The simulator's one family of byte-order helpers (the device model and the medium never include the
// driver's): little-endian fields read and written byte by byte in a buffer, or appended to a vector.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kxbytes {

inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// Count (1-4) bytes as a little-endian word.
inline uint32_t GetLe(const uint8_t* p, unsigned count) {
    uint32_t w = 0;
    for (unsigned i = 0; i < count; ++i) w |= static_cast<uint32_t>(p[i]) << (8 * i);
    return w;
}

template <typename T>
inline void PutLe(uint8_t* p, T v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof(T));  // one store (a byte loop is not always merged into one)
    } else {
        for (unsigned i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline void PutLe16(uint8_t* p, uint16_t v) { PutLe(p, v); }
inline void PutLe32(uint8_t* p, uint32_t v) { PutLe(p, v); }
inline void PutLe64(uint8_t* p, uint64_t v) { PutLe(p, v); }

inline void AppendLe16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void AppendLe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace kxbytes
