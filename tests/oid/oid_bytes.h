// Little-endian fields of the OID tests' request and answer buffers; a write past the end grows the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ndis/ndis.h"

namespace kxtest {

// The status a request answers when the caller's buffer is too small for all it asked.
constexpr NDIS_STATUS kBufferOverflow = static_cast<NDIS_STATUS>(0x80000005);

inline void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline std::vector<uint8_t> Le32(uint32_t v) {
    std::vector<uint8_t> b;
    PutLe32(b, 0, v);
    return b;
}

}  // namespace kxtest
