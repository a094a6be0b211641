/*
 * Runs the SHA-256 compression function over message blocks, either on the x86 SHA instructions or
 * in portable code. On x86 both entry points consult ShaInstructionsInUse before compressing,
 * which combines a cached processor probe with a switch that callers can set. The portable path
 * works on sixteen big-endian words that it rewrites as it goes, the hardware path on raw message
 * bytes, so the entry points convert their input where the chosen path needs it. Both paths add
 * their result into the caller's state; padding and message length are left to the callers.
 */
#include "driver/security/crypto/sha256_core.h"

#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/sha_byte_order.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace kxcrypto {

const ULONG kSha256InitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

namespace {

// One constant per round, in round order; the hardware path relies on that order too, as it loads
// four neighbouring entries at a time.
constexpr ULONG kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline ULONG BigSigma0(ULONG x) { return Rotr32(x, 2) ^ Rotr32(x, 13) ^ Rotr32(x, 22); }
inline ULONG BigSigma1(ULONG x) { return Rotr32(x, 6) ^ Rotr32(x, 11) ^ Rotr32(x, 25); }
inline ULONG SmallSigma0(ULONG x) { return Rotr32(x, 7) ^ Rotr32(x, 18) ^ (x >> 3); }
inline ULONG SmallSigma1(ULONG x) { return Rotr32(x, 17) ^ Rotr32(x, 19) ^ (x >> 10); }

// One round; the caller rotates the roles of the eight working variables. Maj(a, b, c) is taken as
// b ^ ((a ^ b) & (b ^ c)), where b ^ c is the previous round's a ^ b (kept in `bc`).
#define KX_SHA256_ROUND(a, b, c, d, e, f, g, h, i)                               \
    do {                                                                         \
        ULONG t1 = h + BigSigma1(e) + (g ^ (e & (f ^ g))) + kK[(i)] + w[(i)&15]; \
        ULONG ab = a ^ b;                                                        \
        ULONG t2 = BigSigma0(a) + (b ^ (ab & bc));                               \
        bc = ab;                                                                 \
        d += t1;                                                                 \
        h = t1 + t2;                                                             \
    } while (0)

// Message schedule: rewrites the 16-word window in place for rounds 16..63.
#define KX_SHA256_SCHEDULE(i) \
    (w[(i)&15] += SmallSigma1(w[((i)-2) & 15]) + w[((i)-7) & 15] + SmallSigma0(w[((i)-15) & 15]))

// Leaves w holding the last sixteen schedule words instead of the message, so callers must pass a
// scratch copy. The state is read at the start and changed only after the last round.
inline void Compress(ULONG state[8], ULONG w[16]) {
    ULONG a = state[0], b = state[1], c = state[2], d = state[3];
    ULONG e = state[4], f = state[5], g = state[6], h = state[7];
    // Round 0 has no earlier round to take a ^ b from, so the carried value is seeded here.
    ULONG bc = b ^ c;
    // Renaming the arguments replaces moving eight variables: after a round, h holds the new a and
    // d the new e, so the next call passes h first. Eight rounds bring every name back to its
    // place, hence the step of 8.
    _Pragma("GCC unroll 16") for (int i = 0; i < 16; i += 8) {
        KX_SHA256_ROUND(a, b, c, d, e, f, g, h, i + 0);
        KX_SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1);
        KX_SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2);
        KX_SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3);
        KX_SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4);
        KX_SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5);
        KX_SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6);
        KX_SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7);
    }
    // Each schedule step must run just before its round, because it turns w[i & 15] from word i-16
    // into word i. For i = 16, w[0] grows by SmallSigma1(w[14]) + w[9] + SmallSigma0(w[1]).
    _Pragma("GCC unroll 16") for (int i = 16; i < 64; i += 8) {
        KX_SHA256_SCHEDULE(i + 0);
        KX_SHA256_ROUND(a, b, c, d, e, f, g, h, i + 0);
        KX_SHA256_SCHEDULE(i + 1);
        KX_SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1);
        KX_SHA256_SCHEDULE(i + 2);
        KX_SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2);
        KX_SHA256_SCHEDULE(i + 3);
        KX_SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3);
        KX_SHA256_SCHEDULE(i + 4);
        KX_SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4);
        KX_SHA256_SCHEDULE(i + 5);
        KX_SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5);
        KX_SHA256_SCHEDULE(i + 6);
        KX_SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6);
        KX_SHA256_SCHEDULE(i + 7);
        KX_SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7);
    }
    // Adding the old chaining value back keeps the block step from being undone by running the
    // rounds in reverse.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#undef KX_SHA256_ROUND
#undef KX_SHA256_SCHEDULE

}  // namespace

#if defined(__x86_64__) || defined(__i386__)
#define KX_SHA_HAVE_X86 1
#else
#define KX_SHA_HAVE_X86 0
#endif

namespace {

#if KX_SHA_HAVE_X86
// The processor's SHA-256 instructions (with SSSE3 and SSE4.1 for the byte order and the state's layout).
bool DetectShaInstructions() {
    unsigned int a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid returns 0 when the processor lacks the requested leaf; the answer is then false
    // and the portable code runs.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    // SHA support is EBX bit 29 of leaf 7. The two SSE flags had to be saved earlier, since the
    // second query overwrites c.
    return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// Four rounds per step on the state held as ABEF and CDGH; the message schedule four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void ShaNiCompressBlocks(ULONG state[8], const UCHAR* pData,
                                                                     SIZE_T blocks) {
    // Reverses the bytes inside each 32-bit lane, so message bytes 01 02 03 04 become the word
    // 0x01020304.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The round instruction wants the state split as ABEF and CDGH, not ABCD and EFGH. The state
    // is rearranged once before the blocks and put back once after them. The letters name the
    // lanes from high to low.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);     // CDAB
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);  // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);                                                        // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);                                                             // CDGH
    for (; blocks != 0; --blocks, pData += 64) {
        const __m128i abefSaved = state0;
        const __m128i cdghSaved = state1;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pData + 16 * i)), byteSwap);
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            // Groups 0 to 3 are the message itself. After that w is a ring in which w[g & 3] is
            // the oldest group and gets replaced. For g = 4, words 16 to 19 take words 0 to 4
            // through msg1 and words 9 to 12 through the alignr.
            if (g >= 4) {
                // W[4g..4g+3] from the four groups before it.
                const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]),
                                                _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                // msg2 adds the part that depends on the word two places back. Words 18 and 19
                // need words 16 and 17, which the instruction computes first in the same step.
                w[g & 3] = _mm_sha256msg2_epu32(t, w[(g + 3) & 3]);
            }
            __m128i k = _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kK[4 * g])));
            // Each call does two rounds with the low two words of k and yields the new ABEF, while
            // the old ABEF serves as the new CDGH. The variables thus swap roles and are back in
            // place after the second call; the shuffle between them brings down the upper two
            // words of k.
            state1 = _mm_sha256rnds2_epu32(state1, state0, k);
            k = _mm_shuffle_epi32(k, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, k);
        }
        state0 = _mm_add_epi32(state0, abefSaved);
        state1 = _mm_add_epi32(state1, cdghSaved);
    }
    tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}
#endif

// -1 not yet probed; 0 portable code; 1 SHA instructions. A first use from two threads stores the same value.
volatile int g_ShaHwState = -1;
// Kept apart from the probe result, so forbidding the instructions and allowing them again needs
// no new probe.
volatile int g_ShaHwAllowed = 1;

bool ShaHardware() {
#if KX_SHA_HAVE_X86
    if (g_ShaHwState < 0) g_ShaHwState = DetectShaInstructions() ? 1 : 0;
    return g_ShaHwState == 1;
#else
    return false;
#endif
}

}  // namespace

BOOLEAN Sha256CoreHardwareAvailable() { return ShaHardware() ? TRUE : FALSE; }

void Sha256CoreAllowHardware(BOOLEAN Allow) { g_ShaHwAllowed = Allow ? 1 : 0; }

// The switch is tested first, so no probe runs while the instructions are forbidden.
BOOLEAN ShaInstructionsInUse() { return g_ShaHwAllowed != 0 && ShaHardware() ? TRUE : FALSE; }

void Sha256CompressBlocks(ULONG state[8], const UCHAR* pData, SIZE_T blocks) {
#if KX_SHA_HAVE_X86
    // Zero blocks leave the state unchanged on either path; testing for that first also avoids a
    // needless probe.
    if (blocks != 0 && ShaInstructionsInUse()) {
        ShaNiCompressBlocks(state, pData, blocks);
        return;
    }
#endif
    ULONG w[16];
    for (; blocks != 0; --blocks, pData += 64) {
        for (int i = 0; i < 16; ++i) w[i] = KxGetBe32(pData + 4 * i);
        Compress(state, w);
    }
}

void Sha256CompressWords(ULONG state[8], const ULONG words[16]) {
#if KX_SHA_HAVE_X86
    if (ShaInstructionsInUse()) {
        // The instructions take the block as bytes: the words back in message order.
        UCHAR block[64];
        for (int i = 0; i < 16; ++i) KxPutBe32(block + 4 * i, words[i]);
        ShaNiCompressBlocks(state, block, 1);
        // The stack copy holds message bytes, so it is wiped before returning.
        PlatformSecureZeroMemory(block, sizeof(block));
        return;
    }
#endif
    // Compress overwrites its word window, and the caller's words are const, so it gets a copy.
    ULONG w[16];
    for (int i = 0; i < 16; ++i) w[i] = words[i];
    Compress(state, w);
}

}  // namespace kxcrypto
