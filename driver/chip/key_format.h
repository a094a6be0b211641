// How a key sits in the chip: the chip cipher code, key length, material order and place in the entry's
// key area (WTBL3) for each cipher. Pure computations; the writers are in key_install.cpp.
#pragma once

#include "driver/chip/key_request.h"
#include "driver/frame/adapter.h"

// Chip cipher codes (WTBL1 DW2 bits 3-6).
constexpr UCHAR KX_CIPHER_NONE = 0;
constexpr UCHAR KX_CIPHER_WEP40 = 1;
constexpr UCHAR KX_CIPHER_TKIP = 2;
constexpr UCHAR KX_CIPHER_CCMP = 4;
constexpr UCHAR KX_CIPHER_WEP104 = 5;
constexpr UCHAR KX_CIPHER_CODE6 = 6;
constexpr UCHAR KX_CIPHER_CODE7 = 7;
constexpr UCHAR KX_CIPHER_SMS4 = 8;
// The two further CipherAlg codes the chip knows; the cipher name table of the driver has no names for them.
constexpr UCHAR CIPHER_ALG_9 = 9;
constexpr UCHAR CIPHER_ALG_10 = 10;

constexpr ULONG KX_KEY_MATERIAL_MAX = 32;

// The key as the chip writers need it.
struct WTBL_KEY_INFO {
    UCHAR bRemove;  // 1 when the request's AddRemove is not 1
    UCHAR KeyType;
    UCHAR PeerAddr[6];
    UCHAR BssIdx;
    UCHAR CipherCode;  // KX_CIPHER_*
    UCHAR KeyIdx;
    UCHAR KeyLen;  // bytes of material
    UCHAR Wcid;
    UCHAR KeyMaterial[KX_KEY_MATERIAL_MAX];
};

// Translates the request's cipher into chip code, length and material (in the chip's order). FALSE for a
// cipher the chip does not support (code and length then 0).
BOOLEAN KxWtblTranslateKey(const ASIC_KEY_MATERIAL* pKey, WTBL_KEY_INFO* pInfo);
// Byte offset of the key inside the entry's key area.
ULONG KxWtblKeyOffset(UCHAR CipherAlg, UCHAR KeyIdx);
