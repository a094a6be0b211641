// Little-endian fields of the firmware packets and events, written and read byte by byte.
#pragma once

#include "platform/kernel/kx_types.h"

inline void KxFwPutLe16(PUCHAR p, USHORT v) {
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
}
inline void KxFwPutLe32(PUCHAR p, ULONG v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(v >> (8 * i));
}
inline USHORT KxFwGetLe16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }
inline ULONG KxFwGetLe32(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16 |
           static_cast<ULONG>(p[3]) << 24;
}
