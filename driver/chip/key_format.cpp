/*
 * Computes how a cipher's key is laid out for the chip, without touching the hardware. One table
 * row per cipher drives both results: the code and material that KxWtblTranslateKey builds and the
 * position that KxWtblKeyOffset returns, so the two agree as long as both use the same CipherAlg.
 * A cipher without a row is reported as unsupported by the first and gets offset 0 from the
 * second.
 */
#include "driver/chip/key_format.h"

#include "driver/frame/platform_memory.h"
#include "driver/security/cipher_key.h"

namespace {

// The pieces of material a cipher puts into the key area, in order.
enum Piece : UCHAR { kNone, kKey5, kKey13, kKey16, kTxMic, kRxMic };

// Where the key of a cipher sits: at KeyIdx x Stride + Fixed bytes into the entry's key area.
struct CipherRow {
    UCHAR CipherAlg;
    UCHAR ChipCode;
    Piece Pieces[3];
    UCHAR Stride;
    UCHAR Fixed;
};

constexpr CipherRow kCiphers[] = {
    {CIPHER_WEP64, KX_CIPHER_WEP40, {kKey5, kNone, kNone}, 16, 0},
    {CIPHER_WEP128, KX_CIPHER_WEP104, {kKey13, kNone, kNone}, 16, 0},
    {CIPHER_TKIP, KX_CIPHER_TKIP, {kKey16, kTxMic, kRxMic}, 0, 0},
    {CIPHER_AES, KX_CIPHER_CCMP, {kKey16, kNone, kNone}, 0, 0},
    {CIPHER_SMS4, KX_CIPHER_SMS4, {kKey16, kRxMic, kTxMic}, 32, 0},
    {CIPHER_ALG_9, KX_CIPHER_CODE7, {kKey16, kNone, kNone}, 16, 0},
    {CIPHER_ALG_10, KX_CIPHER_CODE6, {kKey16, kNone, kNone}, 0, 16},
};

const CipherRow* RowOf(UCHAR CipherAlg) {
    for (const CipherRow& r : kCiphers) {
        if (r.CipherAlg == CipherAlg) return &r;
    }
    return nullptr;
}

}  // namespace

BOOLEAN KxWtblTranslateKey(const ASIC_KEY_MATERIAL* pKey, WTBL_KEY_INFO* pInfo) {
    pInfo->CipherCode = KX_CIPHER_NONE;
    pInfo->KeyLen = 0;
    PlatformZeroMemory(pInfo->KeyMaterial, sizeof(pInfo->KeyMaterial));
    const CipherRow* row = RowOf(pKey->CipherAlg);
    if (row == nullptr) return FALSE;
    pInfo->CipherCode = row->ChipCode;
    for (Piece piece : row->Pieces) {
        // A kNone piece has length 0 and adds nothing. TKIP gives 16 + 8 + 8 = 32 bytes, which
        // fills KeyMaterial completely; no row may add up to more.
        const UCHAR* from = piece == kTxMic ? pKey->TxMic : piece == kRxMic ? pKey->RxMic : pKey->Key;
        const ULONG length = piece == kKey5 ? 5 : piece == kKey13 ? 13 : piece == kKey16 ? 16 : piece == kNone ? 0 : 8;
        PlatformMoveMemory(pInfo->KeyMaterial + pInfo->KeyLen, from, length);
        pInfo->KeyLen = static_cast<UCHAR>(pInfo->KeyLen + length);
    }
    return TRUE;
}

ULONG KxWtblKeyOffset(UCHAR CipherAlg, UCHAR KeyIdx) {
    const CipherRow* row = RowOf(CipherAlg);
    // SMS4 with KeyIdx 1 gives 32; CIPHER_ALG_10 gives 16 for every index.
    return row == nullptr ? 0 : static_cast<ULONG>(KeyIdx) * row->Stride + row->Fixed;
}
