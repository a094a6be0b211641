// libFuzzer target: a WSC element of a Wi-Fi Direct peer through P2PParseWPSIE. Input: the first byte
// chooses which outputs are given (bit 0 the requested-type count, bit 1 the type buffer, bit 2 the name);
// the rest is the element, held in a block of exactly its length. Outputs sit between guard bytes, which
// must stay untouched, and the counts they report must fit them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/p2p/p2p_ie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0xFFFF) return 0;
    const uint8_t mode = data[0];
    const size_t n = size - 1;
    std::unique_ptr<UCHAR[]> ie(new UCHAR[n == 0 ? 1 : n]);
    if (n != 0) std::memcpy(ie.get(), data + 1, n);
    constexpr size_t kTypes = 8 * P2P_MAX_REQ_DEV_TYPES;
    UCHAR types[kTypes + 16];
    UCHAR name[32 + 16];
    std::memset(types, 0xA5, sizeof(types));
    std::memset(name, 0xA5, sizeof(name));
    USHORT dpid = 0, methods = 0;
    UCHAR nameLen = 0, selected = 0, count = 0;
    P2PParseWPSIE(ie.get(), static_cast<USHORT>(n), &dpid, &methods, (mode & 4) != 0 ? name : nullptr,
                  (mode & 4) != 0 ? &nameLen : nullptr, &selected, (mode & 1) != 0 ? &count : nullptr,
                  (mode & 2) != 0 ? types : nullptr);
    for (size_t i = kTypes; i < sizeof(types); ++i)
        if (types[i] != 0xA5) __builtin_trap();
    for (size_t i = 32; i < sizeof(name); ++i)
        if (name[i] != 0xA5) __builtin_trap();
    if (nameLen > 32 || count > P2P_MAX_REQ_DEV_TYPES) __builtin_trap();
    return 0;
}
