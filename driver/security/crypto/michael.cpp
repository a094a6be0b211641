// The Michael block function and its byte gatherer.
#include "driver/security/crypto/michael.h"
#include "driver/byte_order.h"

namespace {

// The count must be 1 to 31, because a shift by 32 is undefined; the calls here use 17, 3 and 2.
inline ULONG Rotl(ULONG x, int n) { return (x << n) | (x >> (32 - n)); }
inline ULONG Rotr(ULONG x, int n) { return (x >> n) | (x << (32 - n)); }
// Swaps the bytes within each 16-bit half.
inline ULONG XSwap(ULONG x) { return ((x & 0xFF00FF00u) >> 8) | ((x & 0x00FF00FFu) << 8); }

// Mixes one message word into the running state. Each line reads what the one before it wrote, so
// the order is fixed.
inline void Block(MICHAEL_STATE* s, ULONG m) {
    ULONG l = s->L ^ m;
    ULONG r = s->R;
    r ^= Rotl(l, 17);
    l += r;
    r ^= XSwap(l);
    l += r;
    r ^= Rotl(l, 3);
    l += r;
    r ^= Rotr(l, 2);
    l += r;
    s->L = l;
    s->R = r;
}

}  // namespace

ULONG MichaelLoadU32(const UCHAR* pBytes) { return KxGetLe32(pBytes); }

void MichaelStoreU32(ULONG Value, PUCHAR pOut) { KxPutLe32(pOut, Value); }

void MichaelInit(MICHAEL_STATE* pState, const UCHAR* pKey) {
    pState->K0 = MichaelLoadU32(pKey);
    pState->K1 = MichaelLoadU32(pKey + 4);
    pState->L = pState->K0;
    pState->R = pState->K1;
    pState->M = 0;
    pState->BytesInM = 0;
}

void MichaelAppendByte(MICHAEL_STATE* pState, UCHAR Byte) {
    // The first byte lands lowest: 11 22 33 44 gather to 0x44332211, the same word that
    // MichaelLoadU32 reads from those bytes.
    pState->M |= static_cast<ULONG>(Byte) << (8 * pState->BytesInM);
    if (++pState->BytesInM == 4) {
        Block(pState, pState->M);
        pState->M = 0;
        pState->BytesInM = 0;
    }
}

void MichaelAppend(MICHAEL_STATE* pState, const UCHAR* pData, ULONG Length) {
    // Byte by byte up to a word boundary, then whole words: the same result as MichaelAppendByte alone.
    while (Length > 0 && pState->BytesInM != 0) {
        MichaelAppendByte(pState, *pData++);
        --Length;
    }
    // Going past M is allowed because either it is empty here or Length has already run out.
    for (; Length >= 4; Length -= 4, pData += 4) Block(pState, MichaelLoadU32(pData));
    while (Length-- > 0) MichaelAppendByte(pState, *pData++);
}

void MichaelFinal(MICHAEL_STATE* pState) {
    MichaelAppendByte(pState, 0x5A);
    // The marker and these four zeros make five bytes, and the loop below adds up to three more.
    // Starting with BytesInM = 0, the padding is 8 bytes; starting with 3, it is 5.
    for (int i = 0; i < 4; ++i) MichaelAppendByte(pState, 0);
    while (pState->BytesInM != 0) MichaelAppendByte(pState, 0);
    MichaelStoreU32(pState->L, pState->Mic);
    MichaelStoreU32(pState->R, pState->Mic + 4);
}

void MichaelStartMsdu(MICHAEL_STATE* pState, const UCHAR* pDA, const UCHAR* pSA, UCHAR Priority,
                      const UCHAR* pMichaelKey) {
    // The header comes to 6 + 6 + 4 = 16 bytes, so M is empty when the payload starts and
    // MichaelAppend can take whole words at once.
    const UCHAR priority[4] = {Priority, 0, 0, 0};
    MichaelInit(pState, pMichaelKey);
    MichaelAppend(pState, pDA, 6);
    MichaelAppend(pState, pSA, 6);
    MichaelAppend(pState, priority, 4);
}
