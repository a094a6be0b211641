// AES-128-CMAC over the table form with both schedules.
#include "driver/security/crypto/cmac.h"

#include "driver/frame/platform_memory.h"

namespace {

// The subkeys from an expanded key: L = E(0), K1 = L << 1 (^ 0x87), K2 = K1 << 1 (^ 0x87).
void SubkeysFromContext(const AesContext* Ctx, UCHAR* K1, UCHAR* K2) {
    UCHAR l[AES_BLOCK_BYTES] = {};
    AesEncrypt(Ctx, l, l);
    CmacLeftShift(l, K1);
    // The top bit of L is the one the shift dropped; it is folded back in as 0x87. K2 repeats this
    // with the top bit of K1.
    if (l[0] & 0x80) K1[15] ^= 0x87;
    CmacLeftShift(K1, K2);
    if (K1[0] & 0x80) K2[15] ^= 0x87;
}

}  // namespace

// Runs from the last byte to the first, handing each top bit to the byte before it: a final 01 80
// becomes 03 00. Each byte is read before it is written, so Out may be In.
void CmacLeftShift(const UCHAR* In, UCHAR* Out) {
    UCHAR carry = 0;
    for (INT i = AES_BLOCK_BYTES - 1; i >= 0; --i) {
        const UCHAR b = In[i];
        Out[i] = static_cast<UCHAR>((b << 1) | carry);
        carry = static_cast<UCHAR>(b >> 7);
    }
}

void CmacPad(const UCHAR* LastBlock, UCHAR* Out, INT Length) {
    for (INT i = 0; i < static_cast<INT>(AES_BLOCK_BYTES); ++i) {
        Out[i] = (i < Length) ? LastBlock[i] : (i == Length ? 0x80 : 0x00);
    }
}

void CmacGenerateSubkey(const UCHAR* Key, UCHAR* K1, UCHAR* K2) {
    AesContext ctx;
    AesKeyExpansion(&ctx, Key, 128);
    SubkeysFromContext(&ctx, K1, K2);
    PlatformSecureZeroMemory(&ctx, sizeof(ctx));
}

void AesCmac(const UCHAR* Key, const UCHAR* Message, INT Length, UCHAR* Mac) {
    // The key is expanded once per message; the result is the same as expanding it for every block.
    AesContext ctx;
    AesKeyExpansion(&ctx, Key, 128);
    UCHAR k1[AES_BLOCK_BYTES];
    UCHAR k2[AES_BLOCK_BYTES];
    SubkeysFromContext(&ctx, k1, k2);

    const ULONG length = Length > 0 ? static_cast<ULONG>(Length) : 0;
    // Rounds up: 20 bytes give (20 + 15) / 16 = 2 blocks, the last one holding 4 bytes. An empty
    // message still needs one block, made of padding alone.
    ULONG blocks = (length + AES_BLOCK_BYTES - 1) / AES_BLOCK_BYTES;
    bool complete;
    if (blocks == 0) {
        blocks = 1;
        complete = false;
    } else {
        complete = (length % AES_BLOCK_BYTES) == 0;
    }

    UCHAR last[AES_BLOCK_BYTES];
    const UCHAR* lastIn = Message + (blocks - 1) * AES_BLOCK_BYTES;
    if (complete) {
        XorBlock128(lastIn, k1, last);
    } else {
        // With length 0, CmacPad copies nothing from its input, so k2 merely fills the argument
        // and Message is not read.
        CmacPad(length ? lastIn : k2, last, static_cast<INT>(length % AES_BLOCK_BYTES));
        XorBlock128(last, k2, last);
    }

    UCHAR x[AES_BLOCK_BYTES] = {};
    // Stops before the last block, which goes in below with its subkey already mixed in.
    for (ULONG i = 0; i + 1 < blocks; ++i) {
        XorBlock128(x, Message + i * AES_BLOCK_BYTES, x);
        AesEncrypt(&ctx, x, x);
    }
    XorBlock128(x, last, x);
    AesEncrypt(&ctx, x, Mac);
    PlatformSecureZeroMemory(&ctx, sizeof(ctx));
    PlatformSecureZeroMemory(k1, sizeof(k1));
    PlatformSecureZeroMemory(k2, sizeof(k2));
}
