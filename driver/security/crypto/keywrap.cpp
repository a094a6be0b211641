// RFC 3394 key wrap and unwrap, in the index-based form of its section 2.2.
#include "driver/security/crypto/keywrap.h"

#include "driver/frame/platform_memory.h"

namespace {

constexpr ULONG kHalf = 8;

// XORs the step counter into the 8-byte integrity half as a big-endian number. The counter has 32
// bits, so bytes 0 to 3 would only be XORed with zero and are skipped.
inline void XorCounter(UCHAR* a, ULONG t) {
    a[4] ^= static_cast<UCHAR>(t >> 24);
    a[5] ^= static_cast<UCHAR>(t >> 16);
    a[6] ^= static_cast<UCHAR>(t >> 8);
    a[7] ^= static_cast<UCHAR>(t);
}

}  // namespace

INT AesKeyWrap(const UCHAR* Kek, INT KekBits, const UCHAR* Plain, ULONG Length, UCHAR* Out) {
    if (Kek == nullptr || Plain == nullptr || Out == nullptr) return 1;
    if (Length < 2 * kHalf || Length % kHalf != 0) return 1;
    AesContext ctx;
    if (AesKeyExpansion(&ctx, Kek, KekBits) != 0) return 1;
    const ULONG n = Length / kHalf;
    UCHAR b[AES_BLOCK_BYTES];
    PlatformMoveMemory(b, AES_KEY_WRAP_IV, kHalf);
    // R1..Rn live in Out after the integrity block. Copied from the top down, so that Plain may be the
    // same memory as Out or as Out + 8.
    for (ULONG i = n; i > 0; --i) {
        for (ULONG k = 0; k < kHalf; ++k) Out[i * kHalf + k] = Plain[(i - 1) * kHalf + k];
    }
    for (ULONG j = 0; j < 6; ++j) {
        for (ULONG i = 1; i <= n; ++i) {
            UCHAR* r = Out + i * kHalf;
            PlatformMoveMemory(b + kHalf, r, kHalf);
            AesEncrypt(&ctx, b, b);
            // The counter runs from 1 to 6n without gaps: a 16-byte key has n = 2, so t goes from
            // 1 to 12.
            XorCounter(b, n * j + i);
            PlatformMoveMemory(r, b + kHalf, kHalf);
        }
    }
    // The integrity half is only final after the last step, so its slot at the front of Out is
    // filled last.
    PlatformMoveMemory(Out, b, kHalf);
    PlatformSecureZeroMemory(&ctx, sizeof(ctx));
    PlatformSecureZeroMemory(b, sizeof(b));
    return 0;
}

BOOLEAN AesKeyUnwrapData(const UCHAR* Kek, INT KekBits, const UCHAR* In, ULONG InLength, UCHAR* Out) {
    if (Kek == nullptr || In == nullptr || Out == nullptr) return FALSE;
    if (InLength < 3 * kHalf || InLength % kHalf != 0) return FALSE;
    const ULONG n = InLength / kHalf - 1;
    AesContext ctx;
    if (AesKeyExpansion(&ctx, Kek, KekBits) != 0) {
        PlatformZeroMemory(Out, InLength - kHalf);
        return FALSE;
    }
    UCHAR b[AES_BLOCK_BYTES];
    PlatformMoveMemory(b, In, kHalf);
    // The integrity half is already in b, and copying upwards reads each byte before it is
    // overwritten when Out is the same memory as In.
    for (ULONG k = 0; k < n * kHalf; ++k) Out[k] = In[kHalf + k];
    // Undoes the wrap in exact reverse: j goes from 5 to 0 and i from n to 1, so the counter falls
    // from 6n to 1.
    for (ULONG j = 6; j-- > 0;) {
        for (ULONG i = n; i >= 1; --i) {
            UCHAR* r = Out + (i - 1) * kHalf;
            // Wrapping XORs the counter after encrypting, so here it has to come off before
            // decrypting.
            XorCounter(b, n * j + i);
            PlatformMoveMemory(b + kHalf, r, kHalf);
            AesDecrypt(&ctx, b, b);
            PlatformMoveMemory(r, b + kHalf, kHalf);
        }
    }
    UCHAR diff = 0;
    // Differences are collected over all eight bytes with no early exit, so the time taken does
    // not show which byte was wrong.
    for (ULONG k = 0; k < kHalf; ++k) diff |= static_cast<UCHAR>(b[k] ^ AES_KEY_WRAP_IV[k]);
    PlatformSecureZeroMemory(&ctx, sizeof(ctx));
    PlatformSecureZeroMemory(b, sizeof(b));
    if (diff != 0) {
        // Out already holds decrypted bytes at this point; they must not reach the caller when the
        // integrity value does not match.
        PlatformSecureZeroMemory(Out, n * kHalf);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN AesKeyUnwrap(const UCHAR* Kek, UCHAR* Out, const UCHAR* In) { return AesKeyUnwrapData(Kek, 128, In, 24, Out); }
