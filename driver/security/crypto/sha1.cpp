/*
 * Computes SHA-1 digests incrementally over a caller-owned context, which Sha1Init must prepare
 * before the first use. Sha1Update counts the bytes and hands them to Absorb, which tops up a
 * partial block in W, compresses whole blocks directly from the input and keeps the tail in W.
 * Whole blocks go to the processor's SHA instructions when those are in use and to the portable
 * Compress otherwise; a block gathered in W always takes the portable path. Sha1Final sends its
 * padding through the same Absorb and then resets the context.
 */
#include "driver/security/crypto/sha1.h"

#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/sha256_core.h"
#include "driver/security/crypto/sha_byte_order.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

using namespace kxcrypto;

namespace {

constexpr ULONG kSha1InitialHash[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// The schedule runs in a 16-word window: word i (i >= 16) replaces word i - 16.
#define KX_SHA1_W(i) (w[(i)&15] = Rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))

// The sum must use b before b is rotated. The word argument may appear only once in the expansion,
// because KX_SHA1_W updates the window each time it is evaluated.
#define KX_SHA1_STEP(a, b, c, d, e, f, k, wi) \
    do {                                      \
        e += Rotl32(a, 5) + (f) + (k) + (wi); \
        b = Rotl32(b, 30);                    \
    } while (0)

// Chooses c where b is 1 and d where b is 0.
#define KX_SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define KX_SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Majority: a result bit is 1 when at least two of the three inputs have it set.
#define KX_SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

// Uses w as the schedule window and overwrites it, so callers pass a copy or reload it for each
// block.
void Compress(ULONG H[5], ULONG w[16]) {
    ULONG a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];
    // Five steps bring the rotated names a to e back to their starting places, so the loop
    // advances by 5. It has to stop at 15, since only one plain message word is left then.
    _Pragma("GCC unroll 16") for (int i = 0; i < 15; i += 5) {
        KX_SHA1_STEP(a, b, c, d, e, KX_SHA1_F1(b, c, d), 0x5A827999, w[i]);
        KX_SHA1_STEP(e, a, b, c, d, KX_SHA1_F1(a, b, c), 0x5A827999, w[i + 1]);
        KX_SHA1_STEP(d, e, a, b, c, KX_SHA1_F1(e, a, b), 0x5A827999, w[i + 2]);
        KX_SHA1_STEP(c, d, e, a, b, KX_SHA1_F1(d, e, a), 0x5A827999, w[i + 3]);
        KX_SHA1_STEP(b, c, d, e, a, KX_SHA1_F1(c, d, e), 0x5A827999, w[i + 4]);
    }
    // Step 15 takes the last message word as it is; from step 16 on, words come from the schedule.
    KX_SHA1_STEP(a, b, c, d, e, KX_SHA1_F1(b, c, d), 0x5A827999, w[15]);
    KX_SHA1_STEP(e, a, b, c, d, KX_SHA1_F1(a, b, c), 0x5A827999, KX_SHA1_W(16));
    KX_SHA1_STEP(d, e, a, b, c, KX_SHA1_F1(e, a, b), 0x5A827999, KX_SHA1_W(17));
    KX_SHA1_STEP(c, d, e, a, b, KX_SHA1_F1(d, e, a), 0x5A827999, KX_SHA1_W(18));
    KX_SHA1_STEP(b, c, d, e, a, KX_SHA1_F1(c, d, e), 0x5A827999, KX_SHA1_W(19));
    _Pragma("GCC unroll 16") for (int i = 20; i < 40; i += 5) {
        KX_SHA1_STEP(a, b, c, d, e, KX_SHA1_F2(b, c, d), 0x6ED9EBA1, KX_SHA1_W(i));
        KX_SHA1_STEP(e, a, b, c, d, KX_SHA1_F2(a, b, c), 0x6ED9EBA1, KX_SHA1_W(i + 1));
        KX_SHA1_STEP(d, e, a, b, c, KX_SHA1_F2(e, a, b), 0x6ED9EBA1, KX_SHA1_W(i + 2));
        KX_SHA1_STEP(c, d, e, a, b, KX_SHA1_F2(d, e, a), 0x6ED9EBA1, KX_SHA1_W(i + 3));
        KX_SHA1_STEP(b, c, d, e, a, KX_SHA1_F2(c, d, e), 0x6ED9EBA1, KX_SHA1_W(i + 4));
    }
    _Pragma("GCC unroll 16") for (int i = 40; i < 60; i += 5) {
        KX_SHA1_STEP(a, b, c, d, e, KX_SHA1_F3(b, c, d), 0x8F1BBCDC, KX_SHA1_W(i));
        KX_SHA1_STEP(e, a, b, c, d, KX_SHA1_F3(a, b, c), 0x8F1BBCDC, KX_SHA1_W(i + 1));
        KX_SHA1_STEP(d, e, a, b, c, KX_SHA1_F3(e, a, b), 0x8F1BBCDC, KX_SHA1_W(i + 2));
        KX_SHA1_STEP(c, d, e, a, b, KX_SHA1_F3(d, e, a), 0x8F1BBCDC, KX_SHA1_W(i + 3));
        KX_SHA1_STEP(b, c, d, e, a, KX_SHA1_F3(c, d, e), 0x8F1BBCDC, KX_SHA1_W(i + 4));
    }
    _Pragma("GCC unroll 16") for (int i = 60; i < 80; i += 5) {
        KX_SHA1_STEP(a, b, c, d, e, KX_SHA1_F2(b, c, d), 0xCA62C1D6, KX_SHA1_W(i));
        KX_SHA1_STEP(e, a, b, c, d, KX_SHA1_F2(a, b, c), 0xCA62C1D6, KX_SHA1_W(i + 1));
        KX_SHA1_STEP(d, e, a, b, c, KX_SHA1_F2(e, a, b), 0xCA62C1D6, KX_SHA1_W(i + 2));
        KX_SHA1_STEP(c, d, e, a, b, KX_SHA1_F2(d, e, a), 0xCA62C1D6, KX_SHA1_W(i + 3));
        KX_SHA1_STEP(b, c, d, e, a, KX_SHA1_F2(c, d, e), 0xCA62C1D6, KX_SHA1_W(i + 4));
    }
    // The old chaining value is added back, which links this block to the ones before it.
    H[0] += a;
    H[1] += b;
    H[2] += c;
    H[3] += d;
    H[4] += e;
}

#undef KX_SHA1_W
#undef KX_SHA1_STEP
#undef KX_SHA1_F1
#undef KX_SHA1_F2
#undef KX_SHA1_F3

void AddBits(SHA1_CONTEXT* pCtx, ULONG64 bytes) {
    // Joining both halves into 64 bits carries from sizeLo into sizeHi.
    ULONG64 bits = ((static_cast<ULONG64>(pCtx->sizeHi) << 32) | pCtx->sizeLo) + bytes * 8;
    pCtx->sizeHi = static_cast<ULONG>(bits >> 32);
    pCtx->sizeLo = static_cast<ULONG>(bits);
}

#if defined(__x86_64__) || defined(__i386__)
// `blocks` 64-byte blocks on the processor's SHA-1 instructions: four rounds per step, the message
// schedule four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void ShaNiCompressBlocks(ULONG H[5], const UCHAR* p, ULONG blocks) {
    // Reverses all 16 bytes, which turns big-endian words into native ones and puts the first word
    // in the top lane, where the SHA instructions expect it.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // The mask 0x1B reverses the four lanes, so H[0] moves to the top lane.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(H)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(H[4]), 0, 0, 0);
    for (; blocks != 0; --blocks, p += 64) {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e0;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), byteSwap);
        // Only the first group adds E directly; later groups get it from an earlier A through
        // sha1nexte.
        __m128i e = _mm_add_epi32(e0, m[0]);
        __m128i previous = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
#pragma GCC unroll 20
        // Each g stands for four rounds. Group 0 ran above, so 20 groups make the 80 rounds.
        for (int g = 1; g < 20; ++g) {
            if (g >= 4) {
                // W[4g..4g+3] from the four groups before it.
                m[g & 3] = _mm_sha1msg2_epu32(
                    _mm_xor_si128(_mm_sha1msg1_epu32(m[g & 3], m[(g + 1) & 3]), m[(g + 2) & 3]), m[(g + 3) & 3]);
            }
            // E for these rounds is the A from before the last four rounds, rotated by 30, so the
            // older state is kept in previous until here.
            e = _mm_sha1nexte_epu32(previous, m[g & 3]);
            previous = abcd;
            // The round function selector must be a compile-time constant, hence a case for each
            // value. Groups 5 to 9, for example, are rounds 20 to 39 and use selector 1.
            switch (g / 5) {
                case 0:
                    abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
                    break;
                case 1:
                    abcd = _mm_sha1rnds4_epu32(abcd, e, 1);
                    break;
                case 2:
                    abcd = _mm_sha1rnds4_epu32(abcd, e, 2);
                    break;
                default:
                    abcd = _mm_sha1rnds4_epu32(abcd, e, 3);
                    break;
            }
        }
        // Derives the final E and adds the saved one in a single instruction; the other four words
        // are added on the next line.
        e0 = _mm_sha1nexte_epu32(previous, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(H), _mm_shuffle_epi32(abcd, 0x1B));
    H[4] = static_cast<ULONG>(_mm_extract_epi32(e0, 3));
}
#define KX_SHA1_HAVE_X86 1
#else
#define KX_SHA1_HAVE_X86 0
#endif

// Whole blocks of message bytes, on the SHA instructions where they are in use.
void CompressBytes(ULONG H[5], const UCHAR* p, ULONG blocks) {
#if KX_SHA1_HAVE_X86
    // With no whole block to process, the test on blocks comes first and skips the query.
    if (blocks != 0 && ShaInstructionsInUse()) {
        ShaNiCompressBlocks(H, p, blocks);
        return;
    }
#endif
    ULONG w[16];
    for (; blocks != 0; --blocks, p += 64) {
        for (int i = 0; i < 16; ++i) w[i] = KxGetBe32(p + 4 * i);
        Compress(H, w);
    }
}

// Shifts bytes into the current block one at a time, compressing whenever it fills.
const UCHAR* AbsorbBytes(SHA1_CONTEXT* pCtx, const UCHAR* p, ULONG n) {
    for (; n != 0; --n, ++p) {
        ULONG& word = pCtx->W[pCtx->lenW / 4];
        // Four shifts push out whatever the word held before, so W needs no clearing between
        // blocks, and the bytes end up in big-endian order.
        word = (word << 8) | *p;
        if (++pCtx->lenW == 64) {
            Sha1Transform(pCtx);
            pCtx->lenW = 0;
        }
    }
    return p;
}

// Absorbs n bytes: the partial block byte by byte, whole blocks straight from the caller's bytes.
void Absorb(SHA1_CONTEXT* pCtx, const UCHAR* p, ULONG n) {
    if (pCtx->lenW != 0) {
        // With lenW = 60 and n = 10, fill is 4: the block completes and is compressed, and 6 bytes
        // remain.
        ULONG fill = 64 - static_cast<ULONG>(pCtx->lenW);
        if (fill > n) fill = n;
        p = AbsorbBytes(pCtx, p, fill);
        n -= fill;
    }
    // Either W is empty at this point or n is 0, so no whole block can overtake bytes still
    // waiting in W.
    CompressBytes(pCtx->H, p, n / 64);
    p += n / 64 * 64;
    AbsorbBytes(pCtx, p, n % 64);
}

}  // namespace

void Sha1Init(SHA1_CONTEXT* pCtx) {
    PlatformMoveMemory(pCtx->H, kSha1InitialHash, sizeof(pCtx->H));
    PlatformZeroMemory(pCtx->W, sizeof(pCtx->W));
    pCtx->lenW = 0;
    pCtx->sizeHi = 0;
    pCtx->sizeLo = 0;
}

void Sha1Transform(SHA1_CONTEXT* pCtx) {
    ULONG w[16];
    // Compress overwrites its window, so it works on a copy and W keeps its words.
    for (int i = 0; i < 16; ++i) w[i] = pCtx->W[i];
    Compress(pCtx->H, w);
}

void Sha1Update(SHA1_CONTEXT* pCtx, const void* pData, INT Length) {
    if (Length <= 0) return;
    // Counting happens here and not in Absorb, so the padding bytes of Sha1Final never enter the
    // message length.
    AddBits(pCtx, static_cast<ULONG>(Length));
    Absorb(pCtx, static_cast<const UCHAR*>(pData), static_cast<ULONG>(Length));
}

void Sha1Final(SHA1_CONTEXT* pCtx, PUCHAR pOut) {
    // 0x80, zeros up to 56 bytes into a block, then the bit length (noted before padding) big-endian.
    UCHAR pad[64 + 8] = {0x80};
    // With lenW = 3 the padding is 53 bytes, and 3 + 53 + 8 fills one block. With lenW = 60 it is
    // 60, and 60 + 60 + 8 fills two. The maximum is 64, at lenW = 56, which with the length field
    // just fits pad.
    ULONG padLength = pCtx->lenW < 56 ? 56 - static_cast<ULONG>(pCtx->lenW) : 120 - static_cast<ULONG>(pCtx->lenW);
    KxPutBe32(pad + padLength, pCtx->sizeHi);
    KxPutBe32(pad + padLength + 4, pCtx->sizeLo);
    Absorb(pCtx, pad, padLength + 8);
    for (int i = 0; i < 5; ++i) KxPutBe32(pOut + 4 * i, pCtx->H[i]);
    // Drops the chaining value and the buffered words, and leaves the context ready for a new
    // message.
    Sha1Init(pCtx);
}
