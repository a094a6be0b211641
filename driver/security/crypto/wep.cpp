/*
 * Encrypts one WEP frame body in ordered steps that share the caller's work state. Init keys RC4
 * and resets the CRC, each data call advances both, and the ICV is encrypted with the keystream
 * that follows the last data byte.
 */
#include "driver/security/crypto/wep.h"

#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/crc32.h"

void WepEncryptInit(WEP_WORK_STATE* pWork, const UCHAR* pKey, UCHAR KeyIndex, ULONG KeyLength, const UCHAR* pIv,
                    PUCHAR pIvField) {
    // The seed lives on this call's stack: two adapters starting at once never share it.
    UCHAR seed[3 + WEP_MAX_KEY_LENGTH];
    // The clamp keeps the key copy inside seed; a 5-byte key gives an 8-byte seed.
    if (KeyLength > WEP_MAX_KEY_LENGTH) KeyLength = WEP_MAX_KEY_LENGTH;
    pWork->Crc32Accumulator = 0xFFFFFFFF;
    seed[0] = pIv[0];
    seed[1] = pIv[1];
    seed[2] = pIv[2];
    PlatformMoveMemory(seed + 3, pKey, KeyLength);
    Arc4Init(&pWork->Arc4State, seed, KeyLength + 3);
    PlatformSecureZeroMemory(seed, sizeof(seed));
    pIvField[0] = pIv[0];
    pIvField[1] = pIv[1];
    pIvField[2] = pIv[2];
    // The key index sits in the top two bits: index 2 gives 0x80.
    pIvField[3] = static_cast<UCHAR>((KeyIndex & 3) << 6);
}

void WepEncryptData(WEP_WORK_STATE* pWork, const UCHAR* pIn, PUCHAR pOut, ULONG Length) {
    // The CRC must run first, since encrypting in place overwrites the plaintext it covers.
    pWork->Crc32Accumulator = Crc32Update(pWork->Crc32Accumulator, pIn, Length);
    Arc4Crypt(&pWork->Arc4State, pOut, pIn, Length);
}

void WepAppendIcv(WEP_WORK_STATE* pWork, PUCHAR pOut) {
    ULONG icv = ~pWork->Crc32Accumulator;
    // The ICV is laid out low byte first.
    UCHAR plain[WEP_ICV_SIZE] = {static_cast<UCHAR>(icv), static_cast<UCHAR>(icv >> 8), static_cast<UCHAR>(icv >> 16),
                                 static_cast<UCHAR>(icv >> 24)};
    Arc4Crypt(&pWork->Arc4State, pOut, plain, WEP_ICV_SIZE);
}
