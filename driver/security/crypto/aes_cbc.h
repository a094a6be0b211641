// AES-CBC: a one-shot routine over whole blocks and a streaming context with PKCS#7 pad bytes (the
// Encrypted Settings of Wi-Fi Protected Setup). Pure computations on caller-owned memory.
#pragma once

#include "driver/security/crypto/aes.h"

// CBC over the Length / 16 whole blocks of In (callers pass whole blocks); Iv holds the last ciphertext
// block afterwards. Encrypt = 1 encrypts with an encryption schedule, 0 decrypts with a decryption
// schedule. In may equal Out.
void AesCbcCrypt(const UCHAR* In, UCHAR* Out, ULONG Length, const AesKeySchedule* Schedule, UCHAR* Iv, INT Encrypt);

struct AesCbcContext {
    ULONG Initialised;  // 1 after Init
    ULONG KeyBits;      // the key size passed to Init
    ULONG Encrypt;      // 1 encryption, 0 decryption
    UCHAR KeyBytes[16];
    UCHAR Iv[16];   // the running chaining value
    ULONG Pending;  // 16 while LastBlock holds a block
    UCHAR LastBlock[16];
    AesKeySchedule Schedule;
};

// Both take a 128-bit key (KeyBits 128; anything else returns -2 and leaves the context unusable).
// Result of the key schedule set-up: 0.
INT AesCbcEncryptInit(AesCbcContext* Context, ULONG KeyBits, const UCHAR* Key, const UCHAR* Iv);
INT AesCbcDecryptInit(AesCbcContext* Context, ULONG KeyBits, const UCHAR* Key, const UCHAR* Iv);

// Encryption: Out receives the whole blocks of In (at most InLength bytes); the tail and its pad bytes
// wait in LastBlock for Final. Only the last piece of a message may end in a partial block: an Update
// after a partial tail is refused. 1 done; 0 refused (nothing written, *OutLength 0).
INT AesCbcEncryptUpdate(AesCbcContext* Context, UCHAR* Out, ULONG* OutLength, const UCHAR* In, ULONG InLength);
// Writes the last (padded) block: 16 bytes. 1 done; 0 nothing to give.
INT AesCbcEncryptFinal(AesCbcContext* Context, UCHAR* Out, ULONG* OutLength);

// Decryption: In must be whole blocks; the last block of the stream is held back for Final, so Out
// receives at most InLength bytes. A piece that is not whole blocks is refused and spoils the context
// (its Final fails). 1 done; 0 refused.
INT AesCbcDecryptUpdate(AesCbcContext* Context, UCHAR* Out, ULONG* OutLength, const UCHAR* In, ULONG InLength);
// Checks the PKCS#7 pad of the held-back block (n bytes of value n, 1 <= n <= 16) and writes the 16 - n
// bytes before it. 1 done; 0 for a bad pad, nothing held back, or a spoilt context (*OutLength 0): every
// failure looks the same.
INT AesCbcDecryptFinal(AesCbcContext* Context, UCHAR* Out, ULONG* OutLength);
