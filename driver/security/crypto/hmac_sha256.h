// HMAC-SHA256 (RFC 2104). Two forms:
//  - over SHA-256 module A, with a streaming key phase (Wi-Fi Protected Setup: the registration
//    authenticators and the WPS key derivation): Init, then KeyUpdate any number of times, then Update
//    any number of times, then Final;
//  - `HmacSha256Digest`, one-shot over SHA-256 module B (the key hierarchy's KDF, TDLS).
// Caller-owned contexts; nothing allocates, waits or touches adapter state.
#pragma once

#include "driver/security/crypto/sha256.h"
#include "platform/kernel/kx_types.h"

// key_length while the data phase runs (the inner hash has begun).
constexpr ULONG HMAC_SHA256_DATA_PHASE = 0xFFFFFFFF;

struct HMAC_SHA256_CONTEXT {
    UCHAR key_block[64];
    SHA256_CONTEXT sha;
    ULONG key_length;  // key bytes received so far, or HMAC_SHA256_DATA_PHASE
};

// Clears the whole context (key phase, no key bytes yet).
void HmacSha256Init(HMAC_SHA256_CONTEXT* pCtx);
// Adds key bytes: 0; or -1 without any change once the data phase has begun.
INT HmacSha256KeyUpdate(const void* pKey, ULONG KeyLength, HMAC_SHA256_CONTEXT* pCtx);
// Enters the data phase if needed, then absorbs the bytes.
void HmacSha256Update(const void* pData, ULONG Length, HMAC_SHA256_CONTEXT* pCtx);
// Writes the first MacLength (at most 32) bytes of the MAC and clears the context.
void HmacSha256Final(PUCHAR pMac, ULONG MacLength, HMAC_SHA256_CONTEXT* pCtx);
// One-shot: Init, KeyUpdate, Update, Final.
void HmacSha256(const void* pKey, ULONG KeyLength, const void* pData, ULONG DataLength, PUCHAR pMac, ULONG MacLength);

// One-shot HMAC-SHA256 over module B; writes min(OutLength, 32) bytes.
void HmacSha256Digest(const UCHAR* pKey, ULONG KeyLength, const UCHAR* pData, ULONG DataLength, PUCHAR pOut,
                      ULONG OutLength);
