/*
 * Hashes a byte stream with SHA-256, keeping the partial block in the caller's context between
 * calls. Init sets the chaining value, Update compresses each block as it fills and takes further
 * whole blocks straight from the input, and Final pads, adds the bit length and writes the digest.
 * The byte count does double duty: its low six bits are the fill position and all 64 bits give the
 * length field.
 */
#include "driver/security/crypto/sha256.h"

#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/sha256_core.h"
#include "driver/security/crypto/sha_byte_order.h"

using namespace kxcrypto;

namespace {

// Turns the block's bytes, stored in arrival order, into big-endian message words.
void BlockBytesToWords(SHA256_CONTEXT* pCtx, ULONG words) {
    auto* bytes = reinterpret_cast<UCHAR*>(pCtx->block);
    // Converting in place works because each word is read from its own four bytes before it is
    // overwritten.
    for (ULONG i = 0; i < words; ++i) pCtx->block[i] = KxGetBe32(bytes + 4 * i);
}

}  // namespace

void Sha256Init(SHA256_CONTEXT* pCtx) {
    pCtx->count[0] = 0;
    pCtx->count[1] = 0;
    PlatformMoveMemory(pCtx->hash, kSha256InitialHash, sizeof(pCtx->hash));
}

void Sha256Transform(SHA256_CONTEXT* pCtx) { Sha256CompressWords(pCtx->hash, pCtx->block); }

void Sha256Update(const void* pData, ULONG Length, SHA256_CONTEXT* pCtx) {
    const auto* p = static_cast<const UCHAR*>(pData);
    ULONG pos = pCtx->count[0] & 63;
    pCtx->count[0] += Length;
    // A sum smaller than its addend means the low word wrapped, so one is carried into the high
    // word.
    if (pCtx->count[0] < Length) pCtx->count[1]++;
    if (Length == 0) return;

    auto* block = reinterpret_cast<UCHAR*>(pCtx->block);
    if (pos != 0) {
        ULONG take = 64 - pos;
        if (Length < take) {
            PlatformMoveMemory(block + pos, p, Length);
            return;
        }
        PlatformMoveMemory(block + pos, p, take);
        BlockBytesToWords(pCtx, 16);
        Sha256Transform(pCtx);
        p += take;
        Length -= take;
    }
    ULONG blocks = Length / 64;
    if (blocks != 0) {
        Sha256CompressBlocks(pCtx->hash, p, blocks);
        p += static_cast<SIZE_T>(blocks) * 64;
        Length -= blocks * 64;
    }
    PlatformMoveMemory(block, p, Length);
}

void Sha256Final(PUCHAR pOut, SHA256_CONTEXT* pCtx, ULONG OutLength) {
    auto* block = reinterpret_cast<UCHAR*>(pCtx->block);
    ULONG pos = pCtx->count[0] & 63;
    block[pos] = 0x80;
    PlatformZeroMemory(block + pos + 1, 63 - pos);
    // The length takes bytes 56 to 63. With 56 or more bytes waiting, the marker goes out in this
    // block and a zeroed second one carries the length.
    if (pos > 55) {
        BlockBytesToWords(pCtx, 16);
        Sha256Transform(pCtx);
        PlatformZeroMemory(block, 64);
    } else {
        BlockBytesToWords(pCtx, 14);
    }
    // Bytes become bits by a shift of three across both words: 3 bytes give 0 and 24.
    pCtx->block[14] = (pCtx->count[1] << 3) | (pCtx->count[0] >> 29);
    pCtx->block[15] = pCtx->count[0] << 3;
    Sha256Transform(pCtx);

    if (OutLength > SHA256_DIGEST_SIZE) OutLength = SHA256_DIGEST_SIZE;
    for (ULONG i = 0; i < OutLength; ++i) {
        // Each word leaves high byte first: i = 5 takes hash[1] shifted right by 16.
        pOut[i] = static_cast<UCHAR>(pCtx->hash[i / 4] >> (8 * (3 - i % 4)));
    }
}

void Sha256Finish(PUCHAR pOut, SHA256_CONTEXT* pCtx) { Sha256Final(pOut, pCtx, SHA256_DIGEST_SIZE); }

void Sha256(PUCHAR pOut, const void* pData, ULONG Length) {
    SHA256_CONTEXT ctx;
    Sha256Init(&ctx);
    Sha256Update(pData, Length, &ctx);
    Sha256Finish(pOut, &ctx);
    PlatformSecureZeroMemory(&ctx, sizeof(ctx));
}
