// WPS Encrypted Settings cipher and key derivation.
#include "driver/security/crypto/wsc_crypto.h"

#include "driver/security/crypto/aes_cbc.h"
#include "driver/security/crypto/hmac_sha256.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kWscCryptoTag = KxTag("32KX");
// The work buffer less one block: whole blocks, and room for what an Update gives back.
constexpr ULONG kPiece = WSC_CRYPTO_WORK_BUFFER_SIZE - AES_BLOCK_BYTES;

// Appends Length bytes of pFrom to the output; false when they would not fit.
bool Append(PUCHAR pOut, ULONG Capacity, ULONG* pOutLength, const UCHAR* pFrom, ULONG Length) {
    // Subtracting avoids the overflow that adding two lengths could cause. It cannot go below
    // zero, because both callers start *pOutLength at 0 and it grows only by amounts that fit.
    if (Length > Capacity - *pOutLength) return false;
    PlatformMoveMemory(pOut + *pOutLength, pFrom, Length);
    *pOutLength += Length;
    return true;
}

}  // namespace

// Encrypts with AES-128 in CBC mode, piece by piece through a work buffer. Nothing is returned, so
// the caller learns of empty input, too small an output or a failed allocation only from a
// *pCipherLength of 0.
void WscEncryptData(PADAPTER pAd, const UCHAR* pPlain, ULONG PlainLength, const UCHAR* pKey, const UCHAR* pIv,
                    PUCHAR pCipher, ULONG CipherCapacity, ULONG* pCipherLength) {
    *pCipherLength = 0;
    if (PlainLength == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "WscEncryptData: EncryptFinal failed\n");
        return;
    }
    // Padding adds 1 to 16 bytes, so an exact multiple of the block size gains a whole block: 20
    // bytes need 32, and 32 bytes need 48.
    const ULONG needed = PlainLength - PlainLength % AES_BLOCK_BYTES + AES_BLOCK_BYTES;
    if (needed > CipherCapacity) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "WscEncryptData: output of %u bytes does not fit %u\n", needed,
                 CipherCapacity);
        return;
    }
    PVOID work = nullptr;
    if (PlatformAllocateMemory(pAd, &work, WSC_CRYPTO_WORK_BUFFER_SIZE, kWscCryptoTag) != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "WscEncryptData::Allocate memory size(=1024) failed\n");
        return;
    }
    PUCHAR buffer = static_cast<PUCHAR>(work);
    AesCbcContext ctx;
    AesCbcEncryptInit(&ctx, 128, pKey, pIv);
    ULONG written = 0;
    for (ULONG offset = 0; offset < PlainLength; offset += kPiece) {
        const ULONG piece = (PlainLength - offset < kPiece) ? PlainLength - offset : kPiece;
        AesCbcEncryptUpdate(&ctx, buffer, &written, pPlain + offset, piece);
        // The result can be ignored here, since the full padded length was checked against the
        // capacity before the loop.
        Append(pCipher, CipherCapacity, pCipherLength, buffer, written);
    }
    if (AesCbcEncryptFinal(&ctx, buffer, &written) == 1) {
        Append(pCipher, CipherCapacity, pCipherLength, buffer, written);
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "WscEncryptData: EncryptFinal failed\n");
    }
    // The context was set up from the key, so it is wiped before its stack space is reused.
    PlatformSecureZeroMemory(&ctx, sizeof(ctx));
    PlatformSecureZeroMemory(buffer, WSC_CRYPTO_WORK_BUFFER_SIZE);
    PlatformFreeMemory(work, WSC_CRYPTO_WORK_BUFFER_SIZE);
}

// Reverses WscEncryptData with the same key and IV. The output is all or nothing: any failure
// leaves *pPlainLength at 0, which is also the only sign of it that the caller gets.
void WscDecryptData(PADAPTER pAd, const UCHAR* pCipher, ULONG CipherLength, const UCHAR* pKey, const UCHAR* pIv,
                    PUCHAR pPlain, ULONG PlainCapacity, ULONG* pPlainLength) {
    *pPlainLength = 0;
    PVOID work = nullptr;
    if (PlatformAllocateMemory(pAd, &work, WSC_CRYPTO_WORK_BUFFER_SIZE, kWscCryptoTag) != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "WscDecryptData::Allocate memory size(=1024) failed\n");
        return;
    }
    PUCHAR buffer = static_cast<PUCHAR>(work);
    AesCbcContext ctx;
    AesCbcDecryptInit(&ctx, 128, pKey, pIv);
    // CBC ciphertext is a nonzero number of whole blocks. Any other length skips the decryption
    // and falls through to the shared failure and cleanup steps.
    bool ok = CipherLength != 0 && CipherLength % AES_BLOCK_BYTES == 0;
    ULONG written = 0;
    for (ULONG offset = 0; ok && offset < CipherLength; offset += kPiece) {
        const ULONG piece = (CipherLength - offset < kPiece) ? CipherLength - offset : kPiece;
        // The order matters: the buffer is appended only after the update succeeded, and a failure
        // of either ends the loop.
        ok = AesCbcDecryptUpdate(&ctx, buffer, &written, pCipher + offset, piece) == 1 &&
             Append(pPlain, PlainCapacity, pPlainLength, buffer, written);
    }
    // Text appended so far is provisional until this last step succeeds and its bytes fit as well.
    if (ok && AesCbcDecryptFinal(&ctx, buffer, &written) == 1) {
        ok = Append(pPlain, PlainCapacity, pPlainLength, buffer, written);
    } else {
        ok = false;
    }
    if (!ok) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "WscDecryptData: DecryptFinal failed\n");
        // *pPlainLength still counts the bytes appended before the failure, so they must be
        // cleared before it is reset; the other way round nothing would be cleared.
        PlatformZeroMemory(pPlain, *pPlainLength);
        *pPlainLength = 0;
    }
    PlatformSecureZeroMemory(&ctx, sizeof(ctx));
    PlatformSecureZeroMemory(buffer, WSC_CRYPTO_WORK_BUFFER_SIZE);
    PlatformFreeMemory(work, WSC_CRYPTO_WORK_BUFFER_SIZE);
}

// Derives key material in counter mode: block i is the HMAC-SHA256 under pKey of i, the label and
// Bits, with both numbers as four big-endian bytes. On success it returns 0 and writes
// WSC_KDF_OUTPUT_SIZE bytes whatever Bits says, so pOut needs that much room. It returns 1 and
// leaves pOut untouched when Bits is below 8.
INT WscDeriveKey(const UCHAR* pKey, ULONG KeyLength, const UCHAR* pLabel, ULONG LabelLength, PUCHAR pOut, ULONG Bits) {
    // Rounds up to whole 32-byte HMAC outputs: 640 bits are 80 bytes, and (80 + 31) / 32 gives 3.
    ULONG iterations = (Bits / 8 + 31) / 32;
    if (iterations == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "ERROR!! WscDeriveKey: Keybit may less than 8\n");
        return 1;
    }
    // Only the first 80 bytes are given out, so iterations past the third are never needed.
    constexpr ULONG kMaxIterations = (WSC_KDF_OUTPUT_SIZE + 31) / 32;
    if (iterations > kMaxIterations) iterations = kMaxIterations;
    // The zero fill matters when fewer blocks are asked for: with 256 bits only the first 32 bytes
    // are derived, and the rest reach pOut as zeros.
    UCHAR result[kMaxIterations * 32] = {};
    // This is the caller's Bits, not the capped block count, so requests for different lengths
    // hash different input even where the number of blocks is the same.
    const UCHAR bits[4] = {static_cast<UCHAR>(Bits >> 24), static_cast<UCHAR>(Bits >> 16),
                           static_cast<UCHAR>(Bits >> 8), static_cast<UCHAR>(Bits)};
    for (ULONG i = 1; i <= iterations; ++i) {
        const UCHAR counter[4] = {static_cast<UCHAR>(i >> 24), static_cast<UCHAR>(i >> 16), static_cast<UCHAR>(i >> 8),
                                  static_cast<UCHAR>(i)};
        HMAC_SHA256_CONTEXT hmac;
        HmacSha256Init(&hmac);
        HmacSha256KeyUpdate(pKey, KeyLength, &hmac);
        HmacSha256Update(counter, sizeof(counter), &hmac);
        HmacSha256Update(pLabel, LabelLength, &hmac);
        HmacSha256Update(bits, sizeof(bits), &hmac);
        HmacSha256Final(result + (i - 1) * 32, 32, &hmac);
    }
    PlatformMoveMemory(pOut, result, WSC_KDF_OUTPUT_SIZE);
    PlatformSecureZeroMemory(result, sizeof(result));
    return 0;
}
