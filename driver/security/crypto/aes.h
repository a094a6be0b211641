// AES (FIPS 197) in the three forms the driver's callers use.
//
//  - byte-oriented AES-128, encryption only, round keys derived on the fly (Aes128EncryptBytewise and its
//    steps): no key memory at all;
//  - the table form with one schedule per direction (AesKeySchedule): CBC and the CCM engine;
//  - the table form with both schedules in one context (AesContext): CMAC and the AES key wrap.
//
// All are pure computations on caller-owned memory, callable at passive or dispatch level. The table forms
// share one engine (aes_core.h), which uses the processor's AES instructions where there are any.
#pragma once

#include "platform/kernel/kx_types.h"

constexpr ULONG AES_BLOCK_BYTES = 16;

// ---- byte-oriented AES-128 ----

// out = AES-128(key, in); in may equal out.
void Aes128EncryptBytewise(const UCHAR* Key, const UCHAR* In, UCHAR* Out);
void XorBlock128(const UCHAR* A, const UCHAR* B, UCHAR* Out);
void XorBlock32(const UCHAR* A, const UCHAR* B, UCHAR* Out);
UCHAR AesSubByte(UCHAR Value);
void AesSubBytes(const UCHAR* In, UCHAR* Out);
// out[4c + r] = in[(4(c + r) + r) mod 16] for column c, row r.
void AesShiftRows(const UCHAR* In, UCHAR* Out);
void AesMixColumn(const UCHAR* In, UCHAR* Out);
// Advances a 16-byte AES-128 round key in place with round constant number Index (0-9).
void AesNextRoundKey128(UCHAR* RoundKey, INT Index);

// ---- table form, one schedule per direction ----

struct AesKeySchedule {
    ULONG RoundKeys[60];  // big-endian words of the expanded key
    INT32 Rounds;         // 10, 12 or 14
};

// 0; -1 when a pointer is null; -2 for a bit count other than 128, 192, 256.
INT AesSetEncryptKey(const UCHAR* Key, INT Bits, AesKeySchedule* Schedule);
// Same results; builds the equivalent inverse schedule.
INT AesSetDecryptKey(const UCHAR* Key, INT Bits, AesKeySchedule* Schedule);
void AesEncryptBlock(const UCHAR* In, UCHAR* Out, const AesKeySchedule* Schedule);
void AesDecryptBlock(const UCHAR* In, UCHAR* Out, const AesKeySchedule* Schedule);

// ---- table form, both schedules ----

struct AesContext {
    ULONG EncRoundKeys[64];
    ULONG DecRoundKeys[64];
    INT32 Rounds;
};

// 0; 1 (nothing done) for a bit count other than 128, 192, 256.
INT AesKeyExpansion(AesContext* Context, const UCHAR* Key, INT Bits);
void AesEncrypt(const AesContext* Context, const UCHAR* In, UCHAR* Out);
void AesDecrypt(const AesContext* Context, const UCHAR* In, UCHAR* Out);
