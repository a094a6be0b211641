/*
 * Computes MD5 digests incrementally over a caller-owned context. Md5Init sets the starting state,
 * Md5Update may then be called any number of times, and Md5Final pads, writes the digest and wipes
 * the context. Whole blocks are compressed straight from the caller's bytes, and only an
 * incomplete block waits in the buffer. The bit count serves twice: it gives the length field of
 * the padding, and its low bits tell how full the buffer is.
 */
#include "driver/security/crypto/md5.h"

#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/sha_byte_order.h"

using namespace kxcrypto;

namespace {

// One step changes only its first argument. The calls rotate the names a, d, c, b instead of
// moving values between variables, so the argument order of each call is part of the algorithm.
#define KX_MD5_STEP(f, a, b, c, d, x, s, t) \
    do {                                    \
        a += f(b, c, d) + (x) + (t);        \
        a = Rotl32(a, s) + b;               \
    } while (0)

// Picks bits of y where x is 1 and bits of z where x is 0, without needing a complement.
#define KX_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same selection with z as the selector: x where z is 1, y where it is 0.
#define KX_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define KX_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define KX_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

void Compress(ULONG state[4], const UCHAR* pBlock) {
    ULONG x[16];
    for (int i = 0; i < 16; ++i) x[i] = KxGetLe32(pBlock + 4 * i);
    ULONG a = state[0], b = state[1], c = state[2], d = state[3];

    // Round 1 takes the message words in order, 0 to 15.
    KX_MD5_STEP(KX_MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
    KX_MD5_STEP(KX_MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
    KX_MD5_STEP(KX_MD5_F, c, d, a, b, x[2], 17, 0x242070db);
    KX_MD5_STEP(KX_MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
    KX_MD5_STEP(KX_MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
    KX_MD5_STEP(KX_MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
    KX_MD5_STEP(KX_MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
    KX_MD5_STEP(KX_MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
    KX_MD5_STEP(KX_MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
    KX_MD5_STEP(KX_MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
    KX_MD5_STEP(KX_MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
    KX_MD5_STEP(KX_MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
    KX_MD5_STEP(KX_MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
    KX_MD5_STEP(KX_MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
    KX_MD5_STEP(KX_MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
    KX_MD5_STEP(KX_MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

    // Round 2 starts at word 1 and advances by 5 modulo 16: 1, 6, 11, 0 and so on.
    KX_MD5_STEP(KX_MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
    KX_MD5_STEP(KX_MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
    KX_MD5_STEP(KX_MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
    KX_MD5_STEP(KX_MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    KX_MD5_STEP(KX_MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
    KX_MD5_STEP(KX_MD5_G, d, a, b, c, x[10], 9, 0x02441453);
    KX_MD5_STEP(KX_MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
    KX_MD5_STEP(KX_MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    KX_MD5_STEP(KX_MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
    KX_MD5_STEP(KX_MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
    KX_MD5_STEP(KX_MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
    KX_MD5_STEP(KX_MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
    KX_MD5_STEP(KX_MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
    KX_MD5_STEP(KX_MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    KX_MD5_STEP(KX_MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
    KX_MD5_STEP(KX_MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Round 3 starts at word 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
    KX_MD5_STEP(KX_MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
    KX_MD5_STEP(KX_MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
    KX_MD5_STEP(KX_MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
    KX_MD5_STEP(KX_MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
    KX_MD5_STEP(KX_MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
    KX_MD5_STEP(KX_MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    KX_MD5_STEP(KX_MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    KX_MD5_STEP(KX_MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
    KX_MD5_STEP(KX_MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
    KX_MD5_STEP(KX_MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
    KX_MD5_STEP(KX_MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
    KX_MD5_STEP(KX_MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
    KX_MD5_STEP(KX_MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
    KX_MD5_STEP(KX_MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
    KX_MD5_STEP(KX_MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    KX_MD5_STEP(KX_MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

    // Round 4 starts at word 0 and advances by 7 modulo 16: 0, 7, 14, 5.
    KX_MD5_STEP(KX_MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
    KX_MD5_STEP(KX_MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
    KX_MD5_STEP(KX_MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
    KX_MD5_STEP(KX_MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
    KX_MD5_STEP(KX_MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
    KX_MD5_STEP(KX_MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    KX_MD5_STEP(KX_MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
    KX_MD5_STEP(KX_MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
    KX_MD5_STEP(KX_MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    KX_MD5_STEP(KX_MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    KX_MD5_STEP(KX_MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
    KX_MD5_STEP(KX_MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
    KX_MD5_STEP(KX_MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
    KX_MD5_STEP(KX_MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
    KX_MD5_STEP(KX_MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    KX_MD5_STEP(KX_MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding the old state back keeps the block function from being run backwards from its output.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef KX_MD5_STEP
#undef KX_MD5_F
#undef KX_MD5_G
#undef KX_MD5_H
#undef KX_MD5_I

}  // namespace

void Md5Init(MD5_CONTEXT* pCtx) {
    pCtx->state[0] = 0x67452301;
    pCtx->state[1] = 0xefcdab89;
    pCtx->state[2] = 0x98badcfe;
    pCtx->state[3] = 0x10325476;
    pCtx->count[0] = 0;
    pCtx->count[1] = 0;
}

// Works on the state alone: neither the bit count nor the buffer changes, so a block passed here
// is not part of the length that Md5Final writes.
void Md5Transform(MD5_CONTEXT* pCtx, const UCHAR* pBlock) { Compress(pCtx->state, pBlock); }

void Md5Update(MD5_CONTEXT* pCtx, const void* pData, ULONG Length) {
    const auto* p = static_cast<const UCHAR*>(pData);
    // Bits to bytes, then modulo the block size: after 70 bytes the count is 560, and 560 >> 3 =
    // 70 leaves 6 bytes in the buffer.
    ULONG pos = (pCtx->count[0] >> 3) & 63;
    // The sum is done in 64 bits so that a carry reaches count[1] and Length * 8 does not overflow
    // for lengths from 0x20000000 up.
    ULONG64 bits = ((static_cast<ULONG64>(pCtx->count[1]) << 32) | pCtx->count[0]) + static_cast<ULONG64>(Length) * 8;
    pCtx->count[0] = static_cast<ULONG>(bits);
    pCtx->count[1] = static_cast<ULONG>(bits >> 32);

    if (pos != 0) {
        ULONG take = 64 - pos;
        // Too little to fill the block, so the bytes just wait. Otherwise, with pos = 60 and
        // Length = 10, 4 bytes complete the block and 6 remain for the code below.
        if (Length < take) {
            PlatformMoveMemory(pCtx->buffer + pos, p, Length);
            return;
        }
        PlatformMoveMemory(pCtx->buffer + pos, p, take);
        Compress(pCtx->state, pCtx->buffer);
        p += take;
        Length -= take;
    }
    for (; Length >= 64; Length -= 64, p += 64) Compress(pCtx->state, p);
    // The buffer is empty here, so the tail of 0 to 63 bytes goes to its start, where the next
    // call's pos expects it.
    PlatformMoveMemory(pCtx->buffer, p, Length);
}

void Md5Final(PUCHAR pOut, MD5_CONTEXT* pCtx) {
    ULONG pos = (pCtx->count[0] >> 3) & 63;
    // A full buffer is compressed at once, so pos is at most 63 and there is room for the marker
    // byte.
    pCtx->buffer[pos] = 0x80;
    PlatformZeroMemory(pCtx->buffer + pos + 1, 63 - pos);
    // The length field takes bytes 56 to 63. With pos = 55 the marker still fits before it; from
    // 56 on, this block goes out without a length and a second one carries it.
    if (pos > 55) {
        Compress(pCtx->state, pCtx->buffer);
        PlatformZeroMemory(pCtx->buffer, 56);
    }
    // The padding was written directly to the buffer, so the count still covers the message only.
    KxPutLe32(pCtx->buffer + 56, pCtx->count[0]);
    KxPutLe32(pCtx->buffer + 60, pCtx->count[1]);
    Compress(pCtx->state, pCtx->buffer);
    for (int i = 0; i < 4; ++i) KxPutLe32(pOut + 4 * i, pCtx->state[i]);
    // An all-zero state is not MD5's starting state, so the context needs Md5Init before it is
    // used again.
    PlatformZeroMemory(pCtx, sizeof(*pCtx));
}
