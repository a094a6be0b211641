// Byte-order helpers of the hash modules: load and store 32-bit words as big- or little-endian bytes,
// and the rotations the compression functions use. Header-only, constexpr-friendly, any word size.
#pragma once

#include "platform/kernel/kx_types.h"

namespace kxcrypto {

constexpr ULONG Rotl32(ULONG x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }
constexpr ULONG Rotr32(ULONG x, unsigned n) { return (x >> n) | (x << ((32 - n) & 31)); }

inline ULONG LoadBe32(const UCHAR* p) {
    return (static_cast<ULONG>(p[0]) << 24) | (static_cast<ULONG>(p[1]) << 16) | (static_cast<ULONG>(p[2]) << 8) |
           static_cast<ULONG>(p[3]);
}

inline ULONG LoadLe32(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
           (static_cast<ULONG>(p[3]) << 24);
}

inline void StoreBe32(UCHAR* p, ULONG v) {
    p[0] = static_cast<UCHAR>(v >> 24);
    p[1] = static_cast<UCHAR>(v >> 16);
    p[2] = static_cast<UCHAR>(v >> 8);
    p[3] = static_cast<UCHAR>(v);
}

inline void StoreLe32(UCHAR* p, ULONG v) {
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
    p[2] = static_cast<UCHAR>(v >> 16);
    p[3] = static_cast<UCHAR>(v >> 24);
}

constexpr ULONG ByteSwap32(ULONG v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

}  // namespace kxcrypto
