// SHA-256, module A: the digest behind Wi-Fi Protected Setup (DHKey, the registration HMACs, the WPS
// key derivation). The context is a plain record that the caller owns; nothing here allocates, waits or
// touches adapter state, so every call may run at passive or dispatch level on any thread.
#pragma once

#include "platform/kernel/kx_types.h"

constexpr ULONG SHA256_DIGEST_SIZE = 32;
constexpr ULONG SHA256_BLOCK_SIZE = 64;

struct SHA256_CONTEXT {
    ULONG count[2];   // bytes hashed so far, low word first
    ULONG hash[8];    // chaining value
    ULONG block[16];  // message block being filled (arrival order until it is compressed)
};

void Sha256Init(SHA256_CONTEXT* pCtx);
void Sha256Update(const void* pData, ULONG Length, SHA256_CONTEXT* pCtx);
// Writes the first OutLength bytes (at most 32) of the digest. Initialise the context again before reuse.
void Sha256Final(PUCHAR pOut, SHA256_CONTEXT* pCtx, ULONG OutLength);
void Sha256Finish(PUCHAR pOut, SHA256_CONTEXT* pCtx);
// One-shot digest into 32 bytes.
void Sha256(PUCHAR pOut, const void* pData, ULONG Length);
// Compresses `block`, whose words already hold the message words, into `hash`.
void Sha256Transform(SHA256_CONTEXT* pCtx);
