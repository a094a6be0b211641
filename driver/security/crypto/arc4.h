// The RC4 stream cipher: WEP and TKIP encapsulation, and the key-data cipher of WPA key descriptor
// version 1 (RC4 keyed with IV || KEK, the first 256 key-stream bytes dropped).
#pragma once

#include "platform/kernel/kx_types.h"

struct Arc4Context {
    ULONG X;  // kept within 0-255
    ULONG Y;  // kept within 0-255
    UCHAR S[256];
};

// Key schedule; X = Y = 0. A key length of 0 schedules as a key of one zero byte.
void Arc4Init(Arc4Context* pCtx, const UCHAR* pKey, ULONG KeyLength);
// Next key-stream byte.
UCHAR Arc4Byte(Arc4Context* pCtx);
// pOut = pIn XOR key stream; pOut may equal pIn.
void Arc4Crypt(Arc4Context* pCtx, PUCHAR pOut, const UCHAR* pIn, ULONG Length);
// Drops 256 key-stream bytes, then as Arc4Crypt.
void Arc4CryptDiscard256(Arc4Context* pCtx, PUCHAR pOut, const UCHAR* pIn, ULONG Length);
