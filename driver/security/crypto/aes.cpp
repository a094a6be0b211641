// The three AES forms. The byte-oriented form follows FIPS 197 step by step; the table forms hand their
// schedules to the shared engine.
#include "driver/security/crypto/aes.h"

#include "driver/security/crypto/aes_core.h"

namespace {

// Implements AES twice over: a byte-wise AES-128 encryption that works out each round key as it
// goes, and thin wrappers that check the key size and pass schedules to the shared core. In the
// byte-wise form Aes128EncryptBytewise drives the step functions on a local state. In the table
// forms a key setup call must succeed before any block call, because the block functions take
// schedule and round count as they find them. Nothing is shared between calls except constant
// tables.
constexpr UCHAR kRoundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

inline UCHAR Times2(UCHAR x) { return AesDetail::XTime(x); }

}  // namespace

// ---- byte-oriented AES-128 ----

void XorBlock128(const UCHAR* A, const UCHAR* B, UCHAR* Out) {
    // Each output byte depends only on the input bytes at the same index, so Out may be the same
    // buffer as A or B; the round code relies on that.
    for (ULONG i = 0; i < 16; ++i) Out[i] = static_cast<UCHAR>(A[i] ^ B[i]);
}

void XorBlock32(const UCHAR* A, const UCHAR* B, UCHAR* Out) {
    for (ULONG i = 0; i < 4; ++i) Out[i] = static_cast<UCHAR>(A[i] ^ B[i]);
}

UCHAR AesSubByte(UCHAR Value) { return g_AesSbox[Value]; }

void AesSubBytes(const UCHAR* In, UCHAR* Out) {
    for (ULONG i = 0; i < 16; ++i) Out[i] = g_AesSbox[In[i]];
}

void AesShiftRows(const UCHAR* In, UCHAR* Out) {
    // The temporary allows In and Out to be the same buffer. Row r moves left by r columns: output
    // byte 1 comes from input byte 5, and output byte 13 from (4 * 4 + 1) % 16 = 1.
    UCHAR tmp[16];
    for (ULONG c = 0; c < 4; ++c) {
        for (ULONG r = 0; r < 4; ++r) tmp[4 * c + r] = In[(4 * (c + r) + r) % 16];
    }
    for (ULONG i = 0; i < 16; ++i) Out[i] = tmp[i];
}

void AesMixColumn(const UCHAR* In, UCHAR* Out) {
    // All four inputs are read before the first write, so a column can be mixed in place.
    const UCHAR a0 = In[0], a1 = In[1], a2 = In[2], a3 = In[3];
    const UCHAR b0 = Times2(a0), b1 = Times2(a1), b2 = Times2(a2), b3 = Times2(a3);
    // 2a_i ^ 3a_(i+1) ^ a_(i+2) ^ a_(i+3), with 3a = 2a ^ a.
    Out[0] = static_cast<UCHAR>(b0 ^ b1 ^ a1 ^ a2 ^ a3);
    Out[1] = static_cast<UCHAR>(a0 ^ b1 ^ b2 ^ a2 ^ a3);
    Out[2] = static_cast<UCHAR>(a0 ^ a1 ^ b2 ^ b3 ^ a3);
    Out[3] = static_cast<UCHAR>(b0 ^ a0 ^ a1 ^ a2 ^ b3);
}

void AesNextRoundKey128(UCHAR* RoundKey, INT Index) {
    // Starting at byte 13 and ending with 12 rotates the last word by one byte while it is
    // substituted.
    UCHAR t[4] = {AesSubByte(RoundKey[13]), AesSubByte(RoundKey[14]), AesSubByte(RoundKey[15]),
                  AesSubByte(RoundKey[12])};
    t[0] ^= kRoundConstants[Index % 10];
    XorBlock32(RoundKey, t, RoundKey);
    // The order matters: each word is combined with the word before it, which has already been
    // updated for the new round key.
    for (ULONG w = 4; w < 16; w += 4) XorBlock32(RoundKey + w, RoundKey + w - 4, RoundKey + w);
}

void Aes128EncryptBytewise(const UCHAR* Key, const UCHAR* In, UCHAR* Out) {
    UCHAR roundKey[16];
    UCHAR state[16];
    UCHAR tmp[16];
    for (ULONG i = 0; i < 16; ++i) roundKey[i] = Key[i];
    XorBlock128(In, roundKey, state);
    // The key schedule runs one step ahead: index 0 yields the key for round 1, and index 9, used
    // at the end of round 9, the key for the last round.
    AesNextRoundKey128(roundKey, 0);
    for (INT round = 1; round < 10; ++round) {
        AesSubBytes(state, tmp);
        AesShiftRows(tmp, tmp);
        for (ULONG c = 0; c < 16; c += 4) AesMixColumn(tmp + c, state + c);
        XorBlock128(state, roundKey, state);
        AesNextRoundKey128(roundKey, round);
    }
    // The last round has no MixColumns, so it stands outside the loop.
    AesSubBytes(state, tmp);
    AesShiftRows(tmp, tmp);
    XorBlock128(tmp, roundKey, Out);
}

// ---- table form, one schedule per direction ----

INT AesSetEncryptKey(const UCHAR* Key, INT Bits, AesKeySchedule* Schedule) {
    if (Key == nullptr || Schedule == nullptr) return -1;
    if (Bits != 128 && Bits != 192 && Bits != 256) return -2;
    Schedule->Rounds = AesCoreExpandEncryptKey(Key, Bits, Schedule->RoundKeys);
    return 0;
}

INT AesSetDecryptKey(const UCHAR* Key, INT Bits, AesKeySchedule* Schedule) {
    if (Key == nullptr || Schedule == nullptr) return -1;
    if (Bits != 128 && Bits != 192 && Bits != 256) return -2;
    // The decryption schedule is derived from the encryption schedule, which is needed only during
    // this call and so stays local.
    ULONG enc[AES_MAX_ROUND_KEY_WORDS];
    Schedule->Rounds = AesCoreExpandEncryptKey(Key, Bits, enc);
    AesCoreMakeDecryptKey(enc, Schedule->Rounds, Schedule->RoundKeys);
    return 0;
}

void AesEncryptBlock(const UCHAR* In, UCHAR* Out, const AesKeySchedule* Schedule) {
    AesCoreEncryptBlock(Schedule->RoundKeys, Schedule->Rounds, In, Out);
}

void AesDecryptBlock(const UCHAR* In, UCHAR* Out, const AesKeySchedule* Schedule) {
    AesCoreDecryptBlock(Schedule->RoundKeys, Schedule->Rounds, In, Out);
}

// ---- table form, both schedules ----

INT AesKeyExpansion(AesContext* Context, const UCHAR* Key, INT Bits) {
    // Only the bit count is checked here; unlike the AesSet functions, this one needs non-null
    // pointers from its caller.
    if (Bits != 128 && Bits != 192 && Bits != 256) return 1;
    Context->Rounds = AesCoreExpandEncryptKey(Key, Bits, Context->EncRoundKeys);
    // Reads the encryption words just written, so it must follow the expansion. One Rounds value
    // serves both directions.
    AesCoreMakeDecryptKey(Context->EncRoundKeys, Context->Rounds, Context->DecRoundKeys);
    return 0;
}

void AesEncrypt(const AesContext* Context, const UCHAR* In, UCHAR* Out) {
    AesCoreEncryptBlock(Context->EncRoundKeys, Context->Rounds, In, Out);
}

void AesDecrypt(const AesContext* Context, const UCHAR* In, UCHAR* Out) {
    AesCoreDecryptBlock(Context->DecRoundKeys, Context->Rounds, In, Out);
}
