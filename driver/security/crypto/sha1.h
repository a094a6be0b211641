// SHA-1 (FIPS 180-1), the digest under HMAC-SHA1 of the RSN key handshakes. Caller-owned context;
// nothing allocates, waits or touches adapter state.
#pragma once

#include "platform/kernel/kx_types.h"

constexpr ULONG SHA1_DIGEST_SIZE = 20;

struct SHA1_CONTEXT {
    ULONG H[5];    // chaining value
    ULONG W[16];   // the current block as big-endian words, bytes shifted in from the right
    INT lenW;      // bytes in the current block, 0-63
    ULONG sizeHi;  // message length in bits, high word
    ULONG sizeLo;  // message length in bits, low word
};

void Sha1Init(SHA1_CONTEXT* pCtx);
// Absorbs Length bytes; a Length of 0 or less absorbs nothing.
void Sha1Update(SHA1_CONTEXT* pCtx, const void* pData, INT Length);
// Writes the 20-byte digest and leaves the context freshly initialised.
void Sha1Final(SHA1_CONTEXT* pCtx, PUCHAR pOut);
// Compresses the 16 words of W into H.
void Sha1Transform(SHA1_CONTEXT* pCtx);
