// WEP encapsulation (IEEE 802.11: 24-bit IV, RC4 seeded with IV || key, CRC-32 ICV) on a working state
// that its caller owns. The same state carries software TKIP (which resets the accumulator and keys RC4
// with its per-packet key itself, then continues with WepEncryptData and WepAppendIcv).
//
// One encapsulation at a time per state: WepEncryptInit starts it, WepEncryptData continues it (a frame
// body may go through in several pieces), WepAppendIcv ends it. A state must never be shared by two
// adapters or two threads; callers keep one per adapter under the adapter's own serialisation, or one on
// the stack per frame.
#pragma once

#include "driver/security/crypto/arc4.h"
#include "platform/kernel/kx_types.h"

constexpr ULONG WEP_IV_FIELD_SIZE = 4;
constexpr ULONG WEP_ICV_SIZE = 4;
constexpr ULONG WEP_MAX_KEY_LENGTH = 13;  // WEP-104; WEP-40 keys are 5 bytes

struct WEP_WORK_STATE {
    ULONG Crc32Accumulator;  // running CRC of the bytes encrypted since the encapsulation started
    Arc4Context Arc4State;
};

// Starts a WEP encapsulation: the accumulator is reset, RC4 is keyed with IV || key, and the 4-byte IV
// field is written: IV[0], IV[1], IV[2], key index x 64. pIv holds the 3 IV bytes, which the caller draws
// from the adapter's random source (RandomByte) one by one. Only the first 13 key bytes are used.
void WepEncryptInit(WEP_WORK_STATE* pWork, const UCHAR* pKey, UCHAR KeyIndex, ULONG KeyLength, const UCHAR* pIv,
                    PUCHAR pIvField);
// CRC over the plaintext, RC4 into pOut; pIn may equal pOut.
void WepEncryptData(WEP_WORK_STATE* pWork, const UCHAR* pIn, PUCHAR pOut, ULONG Length);
// Writes the encrypted 4-byte ICV.
void WepAppendIcv(WEP_WORK_STATE* pWork, PUCHAR pOut);
