// A generic AES-CCM engine (RFC 3610 with an 8-byte MIC and a 2-byte length field) over the table form
// with one schedule per direction. The software CCMP of protected management frames runs on it. One
// context per message, on the caller's stack.
#pragma once

#include "driver/security/crypto/aes.h"

constexpr ULONG AES_CCM_NONCE_LENGTH = 13;
constexpr ULONG AES_CCM_MIC_LENGTH = 8;

struct AesCcmContext {
    UCHAR Mac[16];                   // the CBC-MAC value
    UCHAR Stream[16];                // the current key-stream block
    UCHAR Counter[16];               // flags 0x01, the 13-byte nonce, 16-bit big-endian block counter
    const AesKeySchedule* Schedule;  // an encryption schedule
    USHORT BlockNumber;
    USHORT Processed;  // payload bytes processed so far
};

// Starts a message of PayloadLength bytes: B0 and the AadLength bytes of Aad through the CBC-MAC.
void AesCcmInit(const AesKeySchedule* Schedule, const UCHAR* Nonce, USHORT AadLength, const UCHAR* Aad,
                USHORT PayloadLength, AesCcmContext* Context);
// Encrypts and authenticates the next Length payload bytes in place; may be called several times.
void AesCcmEncrypt(AesCcmContext* Context, USHORT Length, UCHAR* Data);
// Completes the MAC and writes the encrypted 8-byte MIC.
void AesCcmFinal(AesCcmContext* Context, UCHAR* Mic);
