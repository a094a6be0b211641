// MD5 (RFC 1321), the digest under HMAC-MD5 of WPA key descriptor version 1 and the DLS STAKey MIC.
// Caller-owned context; nothing allocates, waits or touches adapter state.
#pragma once

#include "platform/kernel/kx_types.h"

constexpr ULONG MD5_DIGEST_SIZE = 16;

struct MD5_CONTEXT {
    ULONG state[4];
    ULONG count[2];  // message length in bits, low word first
    UCHAR buffer[64];
};

void Md5Init(MD5_CONTEXT* pCtx);
void Md5Update(MD5_CONTEXT* pCtx, const void* pData, ULONG Length);
// Writes the 16-byte digest, then clears the whole context.
void Md5Final(PUCHAR pOut, MD5_CONTEXT* pCtx);
// One compression of a 64-byte block (read as little-endian words).
void Md5Transform(MD5_CONTEXT* pCtx, const UCHAR* pBlock);
