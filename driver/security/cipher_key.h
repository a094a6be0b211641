// The in-memory key record of the driver: four per port (SharedKey, key indexes 0-3), one PairwiseKey per
// MAC-table entry. Key installation owns it; the software encapsulations read the key and advance TxTsc.
#pragma once

#include "platform/kernel/kx_types.h"

// CipherAlg codes.
constexpr UCHAR CIPHER_NONE = 0;
constexpr UCHAR CIPHER_WEP64 = 1;
constexpr UCHAR CIPHER_WEP128 = 2;
constexpr UCHAR CIPHER_TKIP = 3;
constexpr UCHAR CIPHER_AES = 4;
constexpr UCHAR CIPHER_SMS4 = 8;
constexpr UCHAR CIPHER_WAPI = 11;
constexpr UCHAR CIPHER_TKIP_NO_MIC = 12;

// Type.
constexpr UCHAR CIPHER_KEY_TYPE_PAIRWISE = 1;
constexpr UCHAR CIPHER_KEY_TYPE_GROUP = 2;

constexpr ULONG SHARE_KEY_NUM = 4;  // key indexes 0-3 of a port's SharedKey
constexpr ULONG CIPHER_TSC_SIZE = 6;

struct CIPHER_KEY {
    UCHAR BssId[6];   // address the key was installed for
    UCHAR CipherAlg;  // CIPHER_* code
    UCHAR KeyLen;     // 0 means no key
    UCHAR Key[16];    // temporal key
    UCHAR RxMic[8];   // Michael key of received frames
    UCHAR TxMic[8];   // Michael key of transmitted frames
    UCHAR TxTsc[6];   // transmit sequence counter / packet number, least significant byte first
    UCHAR RxTsc[6];   // receive sequence counter, least significant byte first
    UCHAR Type;       // 1 pairwise, 2 group
    UCHAR IsWepUnicastKey;
};
static_assert(sizeof(CIPHER_KEY) == 54, "CIPHER_KEY is the 54-byte key record");

// Advances a 48-bit little-endian counter by one, carrying through all six bytes (FF..FF wraps to 0).
inline void CipherKeyAdvanceTsc(UCHAR* pTsc) {
    for (ULONG i = 0; i < CIPHER_TSC_SIZE; ++i) {
        if (++pTsc[i] != 0) break;
    }
}

// Whether a key record already holds the key another record offers: the same cipher, length, temporal key,
// (TKIP) Michael keys and peer address. A key held again is left as it is: put in again, its packet numbers
// would start over under the same temporal key. Every byte is looked at whatever the earlier ones held, so
// the time taken tells nothing of where two keys differ.
inline bool CipherKeyHoldsSame(const CIPHER_KEY& held, const CIPHER_KEY& offered) {
    if (held.KeyLen == 0 || held.CipherAlg == CIPHER_NONE) return false;
    UCHAR diff = static_cast<UCHAR>((held.CipherAlg ^ offered.CipherAlg) | (held.KeyLen ^ offered.KeyLen));
    for (ULONG i = 0; i < sizeof(held.Key); ++i) diff = static_cast<UCHAR>(diff | (held.Key[i] ^ offered.Key[i]));
    for (ULONG i = 0; i < sizeof(held.BssId); ++i) diff = static_cast<UCHAR>(diff | (held.BssId[i] ^ offered.BssId[i]));
    if (offered.CipherAlg == CIPHER_TKIP) {
        for (ULONG i = 0; i < sizeof(held.RxMic); ++i) {
            diff = static_cast<UCHAR>(diff | (held.RxMic[i] ^ offered.RxMic[i]));
            diff = static_cast<UCHAR>(diff | (held.TxMic[i] ^ offered.TxMic[i]));
        }
    }
    return diff == 0;
}
