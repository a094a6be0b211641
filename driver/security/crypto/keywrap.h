// AES key wrap (RFC 3394) of the EAPOL-Key key data: wrap on the authenticator side, unwrap on the
// supplicant side. Both run on the caller's memory and the table form with both schedules.
#pragma once

#include "driver/security/crypto/aes.h"

// The RFC 3394 initial value every wrap starts from and every unwrap must end with.
constexpr UCHAR AES_KEY_WRAP_IV[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

// Wraps Length bytes (a multiple of 8, at least 16) under a KEK of KekBits (128, 192, 256) into
// Length + 8 bytes at Out. 0 done; 1 for bad arguments (nothing written).
INT AesKeyWrap(const UCHAR* Kek, INT KekBits, const UCHAR* Plain, ULONG Length, UCHAR* Out);
// Unwraps InLength bytes (a multiple of 8, at least 24) into InLength - 8 bytes at Out. TRUE when the
// integrity value comes out as A6A6A6A6A6A6A6A6; otherwise FALSE with Out cleared, whatever was wrong.
BOOLEAN AesKeyUnwrapData(const UCHAR* Kek, INT KekBits, const UCHAR* In, ULONG InLength, UCHAR* Out);
// The supplicant's form: one 16-byte key from 24 bytes under a 16-byte KEK (TRUE when it checks).
BOOLEAN AesKeyUnwrap(const UCHAR* Kek, UCHAR* Out, const UCHAR* In);
