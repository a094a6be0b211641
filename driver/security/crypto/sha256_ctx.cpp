/*
 * Computes SHA-256 over a byte stream, holding at most 63 waiting bytes in the caller's context
 * between calls. Update tops up a partial block, compresses whole blocks straight from the input
 * and stores the tail; Final pads and writes the digest. They share one rule, that buffer bytes
 * past used stay zero, which spares Final from filling in the padding.
 */
#include "driver/security/crypto/sha256_ctx.h"

#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/sha256_core.h"
#include "driver/security/crypto/sha_byte_order.h"

using namespace kxcrypto;

void Sha256CtxInit(SHA256_DIGEST_CONTEXT* pCtx) {
    PlatformMoveMemory(pCtx->state, kSha256InitialHash, sizeof(pCtx->state));
    PlatformZeroMemory(pCtx->buffer, sizeof(pCtx->buffer));
    pCtx->total = 0;
    pCtx->used = 0;
}

void Sha256CtxTransform(SHA256_DIGEST_CONTEXT* pCtx) {
    Sha256CompressBlocks(pCtx->state, pCtx->buffer, 1);
    // Clearing restores the zero tail that Final relies on as padding.
    PlatformZeroMemory(pCtx->buffer, sizeof(pCtx->buffer));
    pCtx->used = 0;
}

void Sha256CtxUpdate(SHA256_DIGEST_CONTEXT* pCtx, const void* pData, ULONG Length) {
    const auto* p = static_cast<const UCHAR*>(pData);
    pCtx->total += Length;
    if (pCtx->used != 0) {
        ULONG take = 64 - pCtx->used;
        if (take > Length) take = Length;
        PlatformMoveMemory(pCtx->buffer + pCtx->used, p, take);
        pCtx->used += take;
        p += take;
        Length -= take;
        if (pCtx->used < 64) return;
        Sha256CtxTransform(pCtx);
    }
    // The buffer is empty (and all zero) here: whole blocks go straight from the caller's bytes.
    ULONG blocks = Length / 64;
    if (blocks != 0) {
        Sha256CompressBlocks(pCtx->state, p, blocks);
        p += static_cast<SIZE_T>(blocks) * 64;
        Length -= blocks * 64;
    }
    PlatformMoveMemory(pCtx->buffer, p, Length);
    pCtx->used = Length;
}

void Sha256CtxFinal(SHA256_DIGEST_CONTEXT* pCtx, PUCHAR pOut) {
    ULONG64 bits = pCtx->total * 8;
    // used is at most 63 here, because Update compresses as soon as it reaches 64.
    pCtx->buffer[pCtx->used] = 0x80;
    // With 56 bytes waiting, the marker lands on byte 56, where the length belongs. This block is
    // then compressed as it is, and the cleared buffer carries the length, 448 bits, in a second
    // one.
    if (pCtx->used > 55) Sha256CtxTransform(pCtx);
    KxPutBe32(pCtx->buffer + 56, static_cast<ULONG>(bits >> 32));
    KxPutBe32(pCtx->buffer + 60, static_cast<ULONG>(bits));
    Sha256CtxTransform(pCtx);
    for (int i = 0; i < 8; ++i) KxPutBe32(pOut + 4 * i, pCtx->state[i]);
}

void Sha256Digest(const void* pData, ULONG Length, PUCHAR pOut) {
    SHA256_DIGEST_CONTEXT ctx;
    Sha256CtxInit(&ctx);
    Sha256CtxUpdate(&ctx, pData, Length);
    Sha256CtxFinal(&ctx, pOut);
    PlatformSecureZeroMemory(&ctx, sizeof(ctx));
}
