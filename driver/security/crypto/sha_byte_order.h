// The rotations and byte swap of the hash modules (their loads and stores are the driver's KxGet*/KxPut*
// byte-order helpers). Header-only, constexpr-friendly, any word size.
#pragma once

#include "driver/byte_order.h"
#include "platform/kernel/kx_types.h"

namespace kxcrypto {

constexpr ULONG Rotl32(ULONG x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }
constexpr ULONG Rotr32(ULONG x, unsigned n) { return (x >> n) | (x << ((32 - n) & 31)); }

constexpr ULONG ByteSwap32(ULONG v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

}  // namespace kxcrypto
