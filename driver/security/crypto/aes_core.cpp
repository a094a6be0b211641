// The AES engine: constant tables built at compile time, word-table rounds, and the x86 AES
// instructions where the processor has them.
#include "driver/security/crypto/aes_core.h"

#include "driver/byte_order.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_AES_HAVE_X86 1
#else
#define KX_AES_HAVE_X86 0
#endif

namespace {

using AesDetail::XTime;

// Shift-and-add multiplication in the AES field: a is doubled by XTime for each bit of b and XORed
// into r where that bit is set. GfMul(0x63, 3) takes r = 0x63, doubles a to 0xC6 and ends at 0x63
// ^ 0xC6 = 0xA5.
constexpr UCHAR GfMul(UCHAR a, UCHAR b) {
    UCHAR r = 0;
    while (b != 0) {
        if (b & 1) r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

// b0 goes to the top byte, so row 0 of a state column sits in bits 31-24. The tables, the S-box
// steps and the round keys all rely on this order.
constexpr ULONG Word(UCHAR b0, UCHAR b1, UCHAR b2, UCHAR b3) {
    return (static_cast<ULONG>(b0) << 24) | (static_cast<ULONG>(b1) << 16) | (static_cast<ULONG>(b2) << 8) | b3;
}

// Rotates right by n bytes. n must be 1 to 3: with 0 the left shift would be by the full 32 bits,
// which is undefined.
constexpr ULONG Ror8(ULONG w, int n) { return (w >> (8 * n)) | (w << (32 - 8 * n)); }

// Each round works out a state column with four lookups and XORs, one table per row, instead of
// separate byte substitutions and field multiplications.
struct AesTables {
    ULONG Te[4][256];  // SubBytes + MixColumns of one byte position, one table per row rotation
    ULONG Td[4][256];  // InvSubBytes + InvMixColumns likewise
};

constexpr AesTables MakeTables() {
    AesTables t{};
    for (int i = 0; i < 256; ++i) {
        const UCHAR s = g_AesSbox[i];
        // The MixColumns factors 2, 1, 1, 3 applied to the substituted byte. For i = 0, s is 0x63
        // and te is 0xC66363A5.
        const ULONG te = Word(GfMul(s, 2), s, s, GfMul(s, 3));
        const UCHAR si = g_AesInvSbox[i];
        const ULONG td = Word(GfMul(si, 14), GfMul(si, 9), GfMul(si, 13), GfMul(si, 11));
        t.Te[0][i] = te;
        t.Td[0][i] = td;
        // Starts at 1 because table 0 holds the unrotated word. Te[1][0] is 0xC66363A5 rotated by
        // one byte, 0xA5C66363.
        for (int n = 1; n < 4; ++n) {
            t.Te[n][i] = Ror8(te, n);
            t.Td[n][i] = Ror8(td, n);
        }
    }
    return t;
}

constexpr AesTables kTables = MakeTables();

// Successive doublings in the field, which is why 0x80 is followed by 0x1B. A 128-bit key uses all
// ten entries; 192 bits use eight and 256 bits seven.
constexpr UCHAR kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

inline ULONG SubWord(ULONG w) {
    return Word(g_AesSbox[w >> 24], g_AesSbox[(w >> 16) & 0xFF], g_AesSbox[(w >> 8) & 0xFF], g_AesSbox[w & 0xFF]);
}

// InvMixColumns of one round-key word, by way of the decryption tables: Td[n][S[b]] undoes the S-box.
inline ULONG InvMixWord(ULONG w) {
    return kTables.Td[0][g_AesSbox[w >> 24]] ^ kTables.Td[1][g_AesSbox[(w >> 16) & 0xFF]] ^
           kTables.Td[2][g_AesSbox[(w >> 8) & 0xFF]] ^ kTables.Td[3][g_AesSbox[w & 0xFF]];
}

// The last round: SubBytes and ShiftRows on the four state words, then the round key.
inline ULONG EncLast(ULONG a, ULONG b, ULONG c, ULONG d, ULONG k) {
    return Word(g_AesSbox[a >> 24], g_AesSbox[(b >> 16) & 0xFF], g_AesSbox[(c >> 8) & 0xFF], g_AesSbox[d & 0xFF]) ^ k;
}

// Counterpart of EncLast with the inverse S-box. The rows move the other way, so callers pass the
// columns in descending order: s0, s3, s2, s1 for column 0.
inline ULONG DecLast(ULONG a, ULONG b, ULONG c, ULONG d, ULONG k) {
    return Word(g_AesInvSbox[a >> 24], g_AesInvSbox[(b >> 16) & 0xFF], g_AesInvSbox[(c >> 8) & 0xFF],
                g_AesInvSbox[d & 0xFF]) ^
           k;
}

// The mask is inside the macro, so callers only shift the wanted byte down and may leave higher
// bits in place.
#define TE(n, x) kTables.Te[n][(x)&0xFF]
#define TD(n, x) kTables.Td[n][(x)&0xFF]

// The whole input is loaded into s0 to s3 before anything is stored, which is what lets in and out
// be the same block.
void TableEncrypt(const ULONG* rk, INT rounds, const UCHAR* in, UCHAR* out) {
    ULONG s0 = KxGetBe32(in) ^ rk[0];
    ULONG s1 = KxGetBe32(in + 4) ^ rk[1];
    ULONG s2 = KxGetBe32(in + 8) ^ rk[2];
    ULONG s3 = KxGetBe32(in + 12) ^ rk[3];
    // Runs rounds - 1 full rounds, 9 for a 128-bit key. The last round has no MixColumns and so
    // can't use the Te tables; EncLast does it after the loop.
    for (INT r = 1; r < rounds; ++r) {
        rk += 4;
        // ShiftRows is done by the choice of words: column 0 takes its rows from s0, s1, s2 and
        // s3. Each new column reads all four old ones, so the results wait in t0 to t3.
        const ULONG t0 = TE(0, s0 >> 24) ^ TE(1, s1 >> 16) ^ TE(2, s2 >> 8) ^ TE(3, s3) ^ rk[0];
        const ULONG t1 = TE(0, s1 >> 24) ^ TE(1, s2 >> 16) ^ TE(2, s3 >> 8) ^ TE(3, s0) ^ rk[1];
        const ULONG t2 = TE(0, s2 >> 24) ^ TE(1, s3 >> 16) ^ TE(2, s0 >> 8) ^ TE(3, s1) ^ rk[2];
        const ULONG t3 = TE(0, s3 >> 24) ^ TE(1, s0 >> 16) ^ TE(2, s1 >> 8) ^ TE(3, s2) ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    KxPutBe32(out, EncLast(s0, s1, s2, s3, rk[0]));
    KxPutBe32(out + 4, EncLast(s1, s2, s3, s0, rk[1]));
    KxPutBe32(out + 8, EncLast(s2, s3, s0, s1, rk[2]));
    KxPutBe32(out + 12, EncLast(s3, s0, s1, s2, rk[3]));
}

// Has the same shape as TableEncrypt, which works only because rk is a schedule from
// AesCoreMakeDecryptKey, with its order reversed and the middle keys already through
// InvMixColumns.
void TableDecrypt(const ULONG* rk, INT rounds, const UCHAR* in, UCHAR* out) {
    ULONG s0 = KxGetBe32(in) ^ rk[0];
    ULONG s1 = KxGetBe32(in + 4) ^ rk[1];
    ULONG s2 = KxGetBe32(in + 8) ^ rk[2];
    ULONG s3 = KxGetBe32(in + 12) ^ rk[3];
    for (INT r = 1; r < rounds; ++r) {
        rk += 4;
        const ULONG t0 = TD(0, s0 >> 24) ^ TD(1, s3 >> 16) ^ TD(2, s2 >> 8) ^ TD(3, s1) ^ rk[0];
        const ULONG t1 = TD(0, s1 >> 24) ^ TD(1, s0 >> 16) ^ TD(2, s3 >> 8) ^ TD(3, s2) ^ rk[1];
        const ULONG t2 = TD(0, s2 >> 24) ^ TD(1, s1 >> 16) ^ TD(2, s0 >> 8) ^ TD(3, s3) ^ rk[2];
        const ULONG t3 = TD(0, s3 >> 24) ^ TD(1, s2 >> 16) ^ TD(2, s1 >> 8) ^ TD(3, s0) ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    KxPutBe32(out, DecLast(s0, s3, s2, s1, rk[0]));
    KxPutBe32(out + 4, DecLast(s1, s0, s3, s2, rk[1]));
    KxPutBe32(out + 8, DecLast(s2, s1, s0, s3, rk[2]));
    KxPutBe32(out + 12, DecLast(s3, s2, s1, s0, rk[3]));
}

// Two independent encryptions, interleaved round by round so that their table lookups overlap.
void TableEncrypt2(const ULONG* rk, INT rounds, const UCHAR* inA, UCHAR* outA, const UCHAR* inB, UCHAR* outB) {
    // Both inputs are read in full before either output is written, so a block may be encrypted in
    // place; TableCcmBlocks does this with the MAC.
    ULONG a0 = KxGetBe32(inA) ^ rk[0], a1 = KxGetBe32(inA + 4) ^ rk[1];
    ULONG a2 = KxGetBe32(inA + 8) ^ rk[2], a3 = KxGetBe32(inA + 12) ^ rk[3];
    ULONG b0 = KxGetBe32(inB) ^ rk[0], b1 = KxGetBe32(inB + 4) ^ rk[1];
    ULONG b2 = KxGetBe32(inB + 8) ^ rk[2], b3 = KxGetBe32(inB + 12) ^ rk[3];
    for (INT r = 1; r < rounds; ++r) {
        rk += 4;
        const ULONG x0 = TE(0, a0 >> 24) ^ TE(1, a1 >> 16) ^ TE(2, a2 >> 8) ^ TE(3, a3) ^ rk[0];
        const ULONG y0 = TE(0, b0 >> 24) ^ TE(1, b1 >> 16) ^ TE(2, b2 >> 8) ^ TE(3, b3) ^ rk[0];
        const ULONG x1 = TE(0, a1 >> 24) ^ TE(1, a2 >> 16) ^ TE(2, a3 >> 8) ^ TE(3, a0) ^ rk[1];
        const ULONG y1 = TE(0, b1 >> 24) ^ TE(1, b2 >> 16) ^ TE(2, b3 >> 8) ^ TE(3, b0) ^ rk[1];
        const ULONG x2 = TE(0, a2 >> 24) ^ TE(1, a3 >> 16) ^ TE(2, a0 >> 8) ^ TE(3, a1) ^ rk[2];
        const ULONG y2 = TE(0, b2 >> 24) ^ TE(1, b3 >> 16) ^ TE(2, b0 >> 8) ^ TE(3, b1) ^ rk[2];
        const ULONG x3 = TE(0, a3 >> 24) ^ TE(1, a0 >> 16) ^ TE(2, a1 >> 8) ^ TE(3, a2) ^ rk[3];
        const ULONG y3 = TE(0, b3 >> 24) ^ TE(1, b0 >> 16) ^ TE(2, b1 >> 8) ^ TE(3, b2) ^ rk[3];
        a0 = x0, a1 = x1, a2 = x2, a3 = x3;
        b0 = y0, b1 = y1, b2 = y2, b3 = y3;
    }
    rk += 4;
    KxPutBe32(outA, EncLast(a0, a1, a2, a3, rk[0]));
    KxPutBe32(outA + 4, EncLast(a1, a2, a3, a0, rk[1]));
    KxPutBe32(outA + 8, EncLast(a2, a3, a0, a1, rk[2]));
    KxPutBe32(outA + 12, EncLast(a3, a0, a1, a2, rk[3]));
    KxPutBe32(outB, EncLast(b0, b1, b2, b3, rk[0]));
    KxPutBe32(outB + 4, EncLast(b1, b2, b3, b0, rk[1]));
    KxPutBe32(outB + 8, EncLast(b2, b3, b0, b1, rk[2]));
    KxPutBe32(outB + 12, EncLast(b3, b0, b1, b2, rk[3]));
}

#undef TE
#undef TD

inline void Xor16(UCHAR* dst, const UCHAR* src) {
    for (int i = 0; i < 16; ++i) dst[i] ^= src[i];
}

// The counter passed in is the one before the first to be used: low bytes 00 00 give the first
// block 00 01. The count is 16 bits wide, so 0xFFFF wraps to 0 without a carry into byte 13.
void TableCcmBlocks(const ULONG* rk, INT rounds, UCHAR* counter, UCHAR* mac, UCHAR* data, ULONG count) {
    USHORT ctr = static_cast<USHORT>((counter[14] << 8) | counter[15]);
    UCHAR stream[16];
    for (ULONG b = 0; b < count; ++b, data += 16) {
        ++ctr;
        counter[14] = static_cast<UCHAR>(ctr >> 8);
        counter[15] = static_cast<UCHAR>(ctr);
        // The MAC must take in the plaintext, so this comes before data is overwritten with
        // ciphertext below.
        Xor16(mac, data);
        TableEncrypt2(rk, rounds, counter, stream, mac, mac);
        Xor16(data, stream);
    }
}

// ---- x86 AES instructions ----
#if KX_AES_HAVE_X86

#define KX_AESNI __attribute__((target("aes,sse2,ssse3")))

// Round-key words are big-endian values in native (little-endian) memory: reverse each 4-byte group.
KX_AESNI inline __m128i LoadRoundKey(const ULONG* rk) {
    // _mm_set_epi8 lists the highest byte first, so result byte 0 comes from source byte 3. The
    // word 0x01020304, stored as 04 03 02 01, becomes 01 02 03 04.
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rk)), swap);
}

// The first round key is XORed in by hand because _mm_aesenc_si128 adds its key at the end of a
// round. Loads and stores are the unaligned kind, so the buffers need no alignment.
KX_AESNI void HwEncrypt(const ULONG* rk, INT rounds, const UCHAR* in, UCHAR* out) {
    __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), LoadRoundKey(rk));
    for (INT r = 1; r < rounds; ++r) s = _mm_aesenc_si128(s, LoadRoundKey(rk + 4 * r));
    s = _mm_aesenclast_si128(s, LoadRoundKey(rk + 4 * rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

// _mm_aesdec_si128 performs a round of the equivalent inverse cipher, so it takes the same
// schedule from AesCoreMakeDecryptKey as TableDecrypt.
KX_AESNI void HwDecrypt(const ULONG* rk, INT rounds, const UCHAR* in, UCHAR* out) {
    __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), LoadRoundKey(rk));
    for (INT r = 1; r < rounds; ++r) s = _mm_aesdec_si128(s, LoadRoundKey(rk + 4 * r));
    s = _mm_aesdeclast_si128(s, LoadRoundKey(rk + 4 * rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

// Rounds is a template argument so that the round loops unroll and the keys stay in registers.
template <INT Rounds>
KX_AESNI void HwCcmBlocksR(const ULONG* rk, UCHAR* counter, UCHAR* mac, UCHAR* data, ULONG count) {
    __m128i keys[Rounds + 1];
    // The byte reversal in LoadRoundKey is paid once per call here, not once per block.
    for (INT r = 0; r <= Rounds; ++r) keys[r] = LoadRoundKey(rk + 4 * r);
    __m128i ctrBlock = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mac));
    USHORT ctr = static_cast<USHORT>((counter[14] << 8) | counter[15]);
    for (ULONG b = 0; b < count; ++b, data += 16) {
        ++ctr;
        // Lane 7 is bytes 14-15 of the block. Lanes are little-endian, so the two bytes are
        // swapped first: ctr 0x0102 is inserted as 0x0201 and lies in memory as 01 02.
        ctrBlock = _mm_insert_epi16(ctrBlock, static_cast<USHORT>((ctr >> 8) | (ctr << 8)), 7);
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        __m128i s = _mm_xor_si128(ctrBlock, keys[0]);
        // p ^ k0 is formed off the MAC's dependency chain, which then takes one XOR instead of two.
        x = _mm_xor_si128(x, _mm_xor_si128(p, keys[0]));
#pragma GCC unroll 14
        // At most 13 middle rounds, for 256-bit keys, so the unroll factor covers the whole loop.
        for (INT r = 1; r < Rounds; ++r) {
            s = _mm_aesenc_si128(s, keys[r]);
            x = _mm_aesenc_si128(x, keys[r]);
        }
        s = _mm_aesenclast_si128(s, keys[Rounds]);
        x = _mm_aesenclast_si128(x, keys[Rounds]);
        // p still holds the plaintext read before the rounds, so overwriting data doesn't affect
        // the MAC.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data), _mm_xor_si128(p, s));
    }
    // The MAC and the counter live in registers during the loop and reach the caller's memory only
    // here.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mac), x);
    counter[14] = static_cast<UCHAR>(ctr >> 8);
    counter[15] = static_cast<UCHAR>(ctr);
}

// Any round count other than 10 or 12 runs as 14, so rounds must be a nonzero result of
// AesCoreExpandEncryptKey.
KX_AESNI void HwCcmBlocks(const ULONG* rk, INT rounds, UCHAR* counter, UCHAR* mac, UCHAR* data, ULONG count) {
    if (rounds == 10) {
        HwCcmBlocksR<10>(rk, counter, mac, data, count);
    } else if (rounds == 12) {
        HwCcmBlocksR<12>(rk, counter, mac, data, count);
    } else {
        HwCcmBlocksR<14>(rk, counter, mac, data, count);
    }
}

// SSSE3 is tested besides AES because LoadRoundKey needs its byte shuffle.
bool DetectHardware() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3");
}

#endif

// -1 not yet probed; 0 table code; 1 AES instructions. A first use from two threads stores the same value.
volatile int g_AesHwState = -1;
// Kept apart from the probe result, so that switching the instructions off and on again needs no
// new probe.
volatile int g_AesHwAllowed = 1;

// Probes on first use, then goes by the stored answer. The AES instructions are chosen only if the
// processor has them and they are allowed.
inline bool UseHardware() {
#if KX_AES_HAVE_X86
    int state = g_AesHwState;
    if (state < 0) {
        state = DetectHardware() ? 1 : 0;
        g_AesHwState = state;
    }
    return state == 1 && g_AesHwAllowed != 0;
#else
    return false;
#endif
}

}  // namespace

// Spot checks that stop the build if the S-box generators go wrong. 0x53 and 0xED also test the
// field inverse, which the entry for 0 doesn't exercise.
static_assert(g_AesSbox[0x00] == 0x63 && g_AesSbox[0x53] == 0xED && g_AesSbox[0xFF] == 0x16, "FIPS 197 S-box");
static_assert(g_AesInvSbox[0x63] == 0x00 && g_AesInvSbox[0x00] == 0x52, "FIPS 197 inverse S-box");

INT AesCoreExpandEncryptKey(const UCHAR* pKey, INT KeyBits, ULONG* pRoundKeys) {
    INT nk;
    INT rounds;
    switch (KeyBits) {
        case 128:
            nk = 4, rounds = 10;
            break;
        case 192:
            nk = 6, rounds = 12;
            break;
        case 256:
            nk = 8, rounds = 14;
            break;
        default:
            return 0;
    }
    for (INT i = 0; i < nk; ++i) pRoundKeys[i] = KxGetBe32(pKey + 4 * i);
    // 44, 52 or 60 words, the last being AES_MAX_ROUND_KEY_WORDS; pRoundKeys must have room for
    // them.
    const INT total = 4 * (rounds + 1);
    for (INT i = nk; i < total; ++i) {
        ULONG temp = pRoundKeys[i - 1];
        if (i % nk == 0) {
            // At each multiple of nk the previous word is rotated left one byte, substituted, and
            // XORed with the round constant in its top byte. With nk = 4, word 4 uses kRcon[0] and
            // word 40 uses kRcon[9].
            temp = SubWord((temp << 8) | (temp >> 24)) ^ (static_cast<ULONG>(kRcon[i / nk - 1]) << 24);
        } else if (nk > 6 && i % nk == 4) {
            // Only 256-bit keys get here: an extra substitution halfway through each group of
            // eight, at words 12, 20 and so on.
            temp = SubWord(temp);
        }
        pRoundKeys[i] = pRoundKeys[i - nk] ^ temp;
    }
    return rounds;
}

// The two schedules must not overlap: the first key written is the last one read, so an in-place
// run would overwrite words still needed.
void AesCoreMakeDecryptKey(const ULONG* pEncKeys, INT Rounds, ULONG* pDecKeys) {
    for (INT r = 0; r <= Rounds; ++r) {
        const ULONG* src = pEncKeys + 4 * (Rounds - r);
        ULONG* dst = pDecKeys + 4 * r;
        for (int w = 0; w < 4; ++w) {
            // The outer two keys are added without an InvMixColumns step next to them, so they are
            // copied as they are.
            dst[w] = (r == 0 || r == Rounds) ? src[w] : InvMixWord(src[w]);
        }
    }
}

// The choice is made anew for each block. Both paths read the same schedule, so a change of
// setting between blocks doesn't alter the result.
void AesCoreEncryptBlock(const ULONG* pRoundKeys, INT Rounds, const UCHAR* pIn, UCHAR* pOut) {
#if KX_AES_HAVE_X86
    if (UseHardware()) {
        HwEncrypt(pRoundKeys, Rounds, pIn, pOut);
        return;
    }
#endif
    TableEncrypt(pRoundKeys, Rounds, pIn, pOut);
}

// pDecKeys must come from AesCoreMakeDecryptKey; an encryption schedule would yield wrong bytes on
// either path.
void AesCoreDecryptBlock(const ULONG* pDecKeys, INT Rounds, const UCHAR* pIn, UCHAR* pOut) {
#if KX_AES_HAVE_X86
    if (UseHardware()) {
        HwDecrypt(pDecKeys, Rounds, pIn, pOut);
        return;
    }
#endif
    TableDecrypt(pDecKeys, Rounds, pIn, pOut);
}

void AesCoreCcmEncryptBlocks(const ULONG* pRoundKeys, INT Rounds, UCHAR* pCounter, UCHAR* pMac, UCHAR* pData,
                             ULONG BlockCount) {
    // With no blocks the counter and the MAC stay as they were.
    if (BlockCount == 0) return;
#if KX_AES_HAVE_X86
    if (UseHardware()) {
        HwCcmBlocks(pRoundKeys, Rounds, pCounter, pMac, pData, BlockCount);
        return;
    }
#endif
    TableCcmBlocks(pRoundKeys, Rounds, pCounter, pMac, pData, BlockCount);
}

// Reports what the processor can do, whatever AesCoreAllowHardware has set; AesCoreUsingHardware
// takes both into account.
BOOLEAN AesCoreHardwareAvailable() {
#if KX_AES_HAVE_X86
    if (g_AesHwState < 0) g_AesHwState = DetectHardware() ? 1 : 0;
    return g_AesHwState == 1 ? TRUE : FALSE;
#else
    return FALSE;
#endif
}

// Takes effect from the next call into the engine; a CCM run already under way keeps the path it
// chose. Allowing can't turn the instructions on where the probe found none.
void AesCoreAllowHardware(BOOLEAN Allow) { g_AesHwAllowed = Allow ? 1 : 0; }

BOOLEAN AesCoreUsingHardware() { return UseHardware() ? TRUE : FALSE; }
