#include "driver/security/crypto/hmac_sha256.h"

#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/hmac_oneshot.h"
#include "driver/security/crypto/sha256_ctx.h"

namespace {

// Leaves the key phase: a key longer than a block is replaced by its digest, the key is padded with
// zeros to 64 bytes and XORed with the inner pad, and the inner hash starts over it.
void EnterDataPhase(HMAC_SHA256_CONTEXT* pCtx) {
    if (pCtx->key_length > SHA256_BLOCK_SIZE) {
        Sha256Final(pCtx->key_block, &pCtx->sha, SHA256_DIGEST_SIZE);
        pCtx->key_length = SHA256_DIGEST_SIZE;
    }
    PlatformZeroMemory(pCtx->key_block + pCtx->key_length, SHA256_BLOCK_SIZE - pCtx->key_length);
    for (ULONG i = 0; i < SHA256_BLOCK_SIZE; ++i) pCtx->key_block[i] ^= 0x36;
    Sha256Init(&pCtx->sha);
    Sha256Update(pCtx->key_block, SHA256_BLOCK_SIZE, &pCtx->sha);
    pCtx->key_length = HMAC_SHA256_DATA_PHASE;
}

struct Sha256DigestHash {
    using Context = SHA256_DIGEST_CONTEXT;
    static constexpr SIZE_T kBlockSize = 64;
    static constexpr SIZE_T kDigestSize = SHA256_DIGEST_SIZE;
    static void Init(Context* c) { Sha256CtxInit(c); }
    static void Update(Context* c, const UCHAR* p, SIZE_T n) { Sha256CtxUpdate(c, p, static_cast<ULONG>(n)); }
    static void UpdateAll(Context* c, const UCHAR* p, ULONG64 n) {
        kxcrypto::UpdateInPieces<Context, ULONG, 0x80000000u, Sha256CtxUpdate>(c, p, n);
    }
    static void Final(Context* c, PUCHAR out) { Sha256CtxFinal(c, out); }
};

}  // namespace

void HmacSha256Init(HMAC_SHA256_CONTEXT* pCtx) { PlatformZeroMemory(pCtx, sizeof(*pCtx)); }

INT HmacSha256KeyUpdate(const void* pKey, ULONG KeyLength, HMAC_SHA256_CONTEXT* pCtx) {
    if (pCtx->key_length == HMAC_SHA256_DATA_PHASE) return -1;
    ULONG have = pCtx->key_length;
    if (have <= SHA256_BLOCK_SIZE && KeyLength <= SHA256_BLOCK_SIZE - have) {
        PlatformMoveMemory(pCtx->key_block + have, pKey, KeyLength);
    } else {
        if (have <= SHA256_BLOCK_SIZE) {
            // First time past one block: from here on the key is hashed.
            Sha256Init(&pCtx->sha);
            Sha256Update(pCtx->key_block, have, &pCtx->sha);
        }
        Sha256Update(pKey, KeyLength, &pCtx->sha);
    }
    // Only "more than one block" matters once hashing began; never let the count reach the phase marker.
    ULONG room = HMAC_SHA256_DATA_PHASE - 1 - have;
    pCtx->key_length = have + (KeyLength < room ? KeyLength : room);
    return 0;
}

void HmacSha256Update(const void* pData, ULONG Length, HMAC_SHA256_CONTEXT* pCtx) {
    if (pCtx->key_length != HMAC_SHA256_DATA_PHASE) EnterDataPhase(pCtx);
    Sha256Update(pData, Length, &pCtx->sha);
}

void HmacSha256Final(PUCHAR pMac, ULONG MacLength, HMAC_SHA256_CONTEXT* pCtx) {
    if (pCtx->key_length != HMAC_SHA256_DATA_PHASE) EnterDataPhase(pCtx);
    UCHAR inner[SHA256_DIGEST_SIZE];
    Sha256Finish(inner, &pCtx->sha);
    // 0x36 ^ 0x6A == 0x5C: the inner pad becomes the outer pad.
    for (ULONG i = 0; i < SHA256_BLOCK_SIZE; ++i) pCtx->key_block[i] ^= 0x6A;
    Sha256Init(&pCtx->sha);
    Sha256Update(pCtx->key_block, SHA256_BLOCK_SIZE, &pCtx->sha);
    Sha256Update(inner, SHA256_DIGEST_SIZE, &pCtx->sha);
    Sha256Final(pMac, &pCtx->sha, MacLength);
    PlatformSecureZeroMemory(inner, sizeof(inner));
    PlatformZeroMemory(pCtx, sizeof(*pCtx));
}

void HmacSha256(const void* pKey, ULONG KeyLength, const void* pData, ULONG DataLength, PUCHAR pMac, ULONG MacLength) {
    HMAC_SHA256_CONTEXT ctx;
    HmacSha256Init(&ctx);
    HmacSha256KeyUpdate(pKey, KeyLength, &ctx);
    HmacSha256Update(pData, DataLength, &ctx);
    HmacSha256Final(pMac, MacLength, &ctx);
}

void HmacSha256Digest(const UCHAR* pKey, ULONG KeyLength, const UCHAR* pData, ULONG DataLength, PUCHAR pOut,
                      ULONG OutLength) {
    kxcrypto::HmacOneShot<Sha256DigestHash>(pKey, KeyLength, pData, DataLength, pOut, OutLength);
}
