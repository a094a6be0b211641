/*
 * Shuffles a 256-byte permutation under the key, then steps two indices through it to yield
 * key-stream bytes; the context carries the position from call to call, so data may be processed
 * in pieces.
 */
#include "driver/security/crypto/arc4.h"

void Arc4Init(Arc4Context* pCtx, const UCHAR* pKey, ULONG KeyLength) {
    UCHAR* S = pCtx->S;
    for (ULONG i = 0; i < 256; ++i) S[i] = static_cast<UCHAR>(i);
    ULONG j = 0;
    ULONG k = 0;
    for (ULONG i = 0; i < 256; ++i) {
        UCHAR keyByte = KeyLength != 0 ? pKey[k] : 0;
        j = (j + keyByte + S[i]) & 0xFF;
        UCHAR t = S[i];
        S[i] = S[j];
        S[j] = t;
        // Repeats the key when it is shorter than 256 bytes.
        if (++k >= KeyLength) k = 0;
    }
    pCtx->X = 0;
    pCtx->Y = 0;
}

UCHAR Arc4Byte(Arc4Context* pCtx) {
    UCHAR* S = pCtx->S;
    ULONG x = (pCtx->X + 1) & 0xFF;
    UCHAR a = S[x];
    ULONG y = (pCtx->Y + a) & 0xFF;
    UCHAR b = S[y];
    S[y] = a;
    S[x] = b;
    pCtx->X = x;
    pCtx->Y = y;
    return S[(a + b) & 0xFF];
}

// The same step as Arc4Byte, with the indices held in locals and stored back once at the end.
void Arc4Crypt(Arc4Context* pCtx, PUCHAR pOut, const UCHAR* pIn, ULONG Length) {
    UCHAR* S = pCtx->S;
    ULONG x = pCtx->X;
    ULONG y = pCtx->Y;
    for (ULONG i = 0; i < Length; ++i) {
        x = (x + 1) & 0xFF;
        UCHAR a = S[x];
        y = (y + a) & 0xFF;
        UCHAR b = S[y];
        S[y] = a;
        S[x] = b;
        pOut[i] = pIn[i] ^ S[(a + b) & 0xFF];
    }
    pCtx->X = x;
    pCtx->Y = y;
}

void Arc4CryptDiscard256(Arc4Context* pCtx, PUCHAR pOut, const UCHAR* pIn, ULONG Length) {
    for (int i = 0; i < 256; ++i) Arc4Byte(pCtx);
    Arc4Crypt(pCtx, pOut, pIn, Length);
}
