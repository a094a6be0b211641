// The one AES engine behind every AES form of the driver.
//
// Round keys are kept as big-endian 32-bit words (the layout of FIPS 197's key expansion), the same words
// the public records (AesKeySchedule, AesContext) hold. Blocks are run by the word-table code, or, on x86
// processors that have the AES instructions, by those instructions; both give the same bytes.
//
// Nothing here allocates, locks or touches adapter state: callable at passive or dispatch level.
#pragma once

#include <array>

#include "platform/kernel/kx_types.h"

// The maximum number of round-key words: 4 * (14 + 1).
constexpr ULONG AES_MAX_ROUND_KEY_WORDS = 60;

namespace AesDetail {
constexpr UCHAR Rotl8(UCHAR x, int n) { return static_cast<UCHAR>((x << n) | (x >> (8 - n))); }

constexpr UCHAR XTime(UCHAR x) { return static_cast<UCHAR>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00)); }

constexpr std::array<UCHAR, 256> MakeSbox() {
    std::array<UCHAR, 256> s{};
    // p runs through the multiplicative group by powers of 3, q through the inverses by powers of 1/3.
    UCHAR p = 1;
    UCHAR q = 1;
    do {
        p = static_cast<UCHAR>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
        q = static_cast<UCHAR>(q ^ (q << 1));
        q = static_cast<UCHAR>(q ^ (q << 2));
        q = static_cast<UCHAR>(q ^ (q << 4));
        if (q & 0x80) q ^= 0x09;
        const UCHAR x = static_cast<UCHAR>(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4));
        s[p] = static_cast<UCHAR>(x ^ 0x63);
    } while (p != 1);
    s[0] = 0x63;
    return s;
}

constexpr std::array<UCHAR, 256> MakeInvSbox() {
    std::array<UCHAR, 256> inv{};
    const std::array<UCHAR, 256> s = MakeSbox();
    for (int i = 0; i < 256; ++i) inv[s[i]] = static_cast<UCHAR>(i);
    return inv;
}

}  // namespace AesDetail

// The forward S-box (FIPS 197 figure 7) and its inverse, built at compile time.
inline constexpr std::array<UCHAR, 256> g_AesSbox = AesDetail::MakeSbox();
inline constexpr std::array<UCHAR, 256> g_AesInvSbox = AesDetail::MakeInvSbox();

// Expands an AES key of KeyBits (128, 192 or 256) into 4 * (Rounds + 1) words at pRoundKeys.
// Returns the number of rounds (10, 12, 14), or 0 for any other key size (nothing written).
INT AesCoreExpandEncryptKey(const UCHAR* pKey, INT KeyBits, ULONG* pRoundKeys);
// Turns an encryption schedule into the equivalent-inverse-cipher schedule (FIPS 197 5.3.5) at pDecKeys:
// round keys in reverse order, InvMixColumns applied to all but the first and the last.
void AesCoreMakeDecryptKey(const ULONG* pEncKeys, INT Rounds, ULONG* pDecKeys);

// One block; pIn may equal pOut.
void AesCoreEncryptBlock(const ULONG* pRoundKeys, INT Rounds, const UCHAR* pIn, UCHAR* pOut);
void AesCoreDecryptBlock(const ULONG* pDecKeys, INT Rounds, const UCHAR* pIn, UCHAR* pOut);

// CCM's inner loop over BlockCount whole blocks of pData (in place): for each block the 16-bit
// big-endian counter in bytes 14-15 of pCounter is advanced by one and stored, the block is folded into
// the CBC-MAC (pMac = E(pMac XOR plaintext)) and then XORed with E(pCounter). On return pCounter holds
// the last counter used. The two encryptions of a block are independent and run side by side.
void AesCoreCcmEncryptBlocks(const ULONG* pRoundKeys, INT Rounds, UCHAR* pCounter, UCHAR* pMac, UCHAR* pData,
                             ULONG BlockCount);

// Whether the AES instructions are in use. Tests and benchmarks switch them off to run the table code;
// the default is on wherever the processor has them.
BOOLEAN AesCoreHardwareAvailable();
void AesCoreAllowHardware(BOOLEAN Allow);
BOOLEAN AesCoreUsingHardware();
