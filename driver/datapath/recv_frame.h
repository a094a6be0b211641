// Field access to a received 802.11 header lying in a bulk-in buffer (callers have checked that the 24
// header bytes are there).
#pragma once

#include "driver/byte_order.h"
#include "platform/kernel/kx_types.h"

constexpr ULONG RX_HDR_LEN = 24;
constexpr UCHAR RX_FC_TYPE_MGMT = 0;
constexpr UCHAR RX_FC_TYPE_CNTL = 1;
constexpr UCHAR RX_FC_TYPE_DATA = 2;
constexpr UCHAR RX_FC_TYPE_RESERVED = 3;
constexpr UCHAR RX_SUBTYPE_BEACON = 8;
constexpr UCHAR RX_SUBTYPE_DISASSOC = 10;
constexpr UCHAR RX_SUBTYPE_DEAUTH = 12;
constexpr UCHAR RX_SUBTYPE_ACTION = 13;
constexpr UCHAR RX_SUBTYPE_BLOCK_ACK_REQ = 8;
constexpr UCHAR RX_SUBTYPE_QOS_NULL = 12;
constexpr UCHAR RX_SUBTYPE_QOS_BIT = 0x8;
constexpr UCHAR RX_SUBTYPE_NULL_BIT = 0x4;

inline UCHAR RxFcType(const UCHAR* h) { return static_cast<UCHAR>((h[0] >> 2) & 0x3); }
inline UCHAR RxFcSubType(const UCHAR* h) { return static_cast<UCHAR>((h[0] >> 4) & 0xF); }
inline bool RxToDs(const UCHAR* h) { return (h[1] & 0x01) != 0; }
inline bool RxFromDs(const UCHAR* h) { return (h[1] & 0x02) != 0; }
inline bool RxMoreFrag(const UCHAR* h) { return (h[1] & 0x04) != 0; }
inline bool RxRetry(const UCHAR* h) { return (h[1] & 0x08) != 0; }
inline bool RxMoreData(const UCHAR* h) { return (h[1] & 0x20) != 0; }
inline bool RxProtected(const UCHAR* h) { return (h[1] & 0x40) != 0; }
inline const UCHAR* RxAddr1(const UCHAR* h) { return h + 4; }
inline const UCHAR* RxAddr2(const UCHAR* h) { return h + 10; }
inline const UCHAR* RxAddr3(const UCHAR* h) { return h + 16; }
inline USHORT RxSequence(const UCHAR* h) { return static_cast<USHORT>((h[22] | (h[23] << 8)) >> 4); }
inline UCHAR RxFrag(const UCHAR* h) { return static_cast<UCHAR>(h[22] & 0xF); }
inline bool RxIsGroup(const UCHAR* a) { return (a[0] & 0x01) != 0; }
inline bool RxSameAddr(const UCHAR* a, const UCHAR* b) {
    return KxGetLe32(a) == KxGetLe32(b) && KxGetLe16(a + 4) == KxGetLe16(b + 4);
}
// The BSSID field of a frame by its To DS and From DS bits: Address 3 (neither), Address 2 (From DS),
// Address 1 (To DS); a four-address frame has none (nullptr).
inline const UCHAR* RxBssidField(const UCHAR* h) {
    if (RxToDs(h) && RxFromDs(h)) return nullptr;
    if (RxFromDs(h)) return RxAddr2(h);
    if (RxToDs(h)) return RxAddr1(h);
    return RxAddr3(h);
}
// Six bytes little-endian: a 32-bit and a 16-bit read (each one load where the compiler can).
inline ULONGLONG RxGetLe48(const UCHAR* p) {
    return static_cast<ULONGLONG>(KxGetLe32(p)) | (static_cast<ULONGLONG>(KxGetLe16(p + 4)) << 32);
}
