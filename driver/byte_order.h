// The driver's one family of byte-order helpers: 16- and 32-bit fields read and written byte by byte,
// little-endian (the chip's formats, firmware messages, OID payloads) or big-endian (hash and network
// formats), at any alignment and word size.
#pragma once

#include "platform/kernel/kx_types.h"

// Count (1-4) bytes as a little-endian word, the first byte in bits 0-7.
constexpr ULONG KxGetLe(const UCHAR* p, ULONG Count) {
    ULONG w = 0;
    for (ULONG i = 0; i < Count; ++i) w |= static_cast<ULONG>(p[i]) << (8 * i);
    return w;
}
constexpr USHORT KxGetLe16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }
// Written out (not the loop above) so that the compiler reads the four bytes as one word where it can.
constexpr ULONG KxGetLe32(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
           (static_cast<ULONG>(p[3]) << 24);
}
constexpr USHORT KxGetBe16(const UCHAR* p) { return static_cast<USHORT>((p[0] << 8) | p[1]); }
constexpr ULONG KxGetBe32(const UCHAR* p) {
    return (static_cast<ULONG>(p[0]) << 24) | (static_cast<ULONG>(p[1]) << 16) | (static_cast<ULONG>(p[2]) << 8) |
           static_cast<ULONG>(p[3]);
}

constexpr void KxPutLe16(UCHAR* p, USHORT v) {
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
}
constexpr void KxPutLe32(UCHAR* p, ULONG v) {
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
    p[2] = static_cast<UCHAR>(v >> 16);
    p[3] = static_cast<UCHAR>(v >> 24);
}
constexpr void KxPutLe64(UCHAR* p, ULONGLONG v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<UCHAR>(v >> (8 * i));
}
constexpr void KxPutBe32(UCHAR* p, ULONG v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(v >> (24 - 8 * i));
}
