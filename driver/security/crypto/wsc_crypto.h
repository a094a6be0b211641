// The cryptography of Wi-Fi Protected Setup that builds on AES and HMAC-SHA256: the Encrypted Settings
// cipher (AES-128-CBC with PKCS#7 pad bytes) and the WPS key derivation function.
#pragma once

#include "driver/frame/platform_memory.h"
#include "platform/kernel/kx_types.h"

constexpr ULONG WSC_CRYPTO_WORK_BUFFER_SIZE = 1024;
constexpr ULONG WSC_KDF_OUTPUT_SIZE = 80;  // AuthKey (32) || KeyWrapKey (16) || EMSK (32)

// AES-128-CBC of PlainLength bytes with PKCS#7 pad bytes: PlainLength + (16 - PlainLength mod 16) bytes
// at pCipher (an empty plaintext gives nothing). *pCipherLength is set to 0 first, then to the bytes
// written; it stays 0 when the work buffer cannot be allocated or the result would not fit
// CipherCapacity.
void WscEncryptData(PADAPTER pAd, const UCHAR* pPlain, ULONG PlainLength, const UCHAR* pKey, const UCHAR* pIv,
                    PUCHAR pCipher, ULONG CipherCapacity, ULONG* pCipherLength);
// The reverse, pad bytes checked and removed. Any failure (no work buffer, a length that is not whole
// blocks, a bad pad, a result that would not fit PlainCapacity) leaves *pPlainLength 0 and nothing
// readable in pPlain.
void WscDecryptData(PADAPTER pAd, const UCHAR* pCipher, ULONG CipherLength, const UCHAR* pKey, const UCHAR* pIv,
                    PUCHAR pPlain, ULONG PlainCapacity, ULONG* pPlainLength);
// The WPS KDF: HMAC-SHA256(key, i || label || bits) for i = 1, 2, ..., concatenated; pOut receives the
// first 80 bytes (zeros after the last iteration when bits is below 640). 0 done; 1 when bits is below 8.
INT WscDeriveKey(const UCHAR* pKey, ULONG KeyLength, const UCHAR* pLabel, ULONG LabelLength, PUCHAR pOut, ULONG Bits);
