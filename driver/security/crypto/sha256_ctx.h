// SHA-256, module B: the digest behind HMAC-SHA256 of the key hierarchy, the SHA-256 key derivation and
// the TDLS peer-key names. Same function as module A, its own context layout. Caller-owned context;
// nothing allocates, waits or touches adapter state.
#pragma once

#include "platform/kernel/kx_types.h"

struct SHA256_DIGEST_CONTEXT {
    ULONG state[8];
    UCHAR buffer[64];  // bytes used..63 are always zero
    ULONG64 total;     // bytes hashed so far
    ULONG used;        // bytes waiting in buffer
};

void Sha256CtxInit(SHA256_DIGEST_CONTEXT* pCtx);
void Sha256CtxUpdate(SHA256_DIGEST_CONTEXT* pCtx, const void* pData, ULONG Length);
// Writes the 32-byte digest. Initialise the context again before reuse.
void Sha256CtxFinal(SHA256_DIGEST_CONTEXT* pCtx, PUCHAR pOut);
// Compresses `buffer`, then clears it and sets `used` to 0.
void Sha256CtxTransform(SHA256_DIGEST_CONTEXT* pCtx);
// One-shot digest into 32 bytes.
void Sha256Digest(const void* pData, ULONG Length, PUCHAR pOut);
