// Montgomery arithmetic: numbers are kept as x R mod N with R = 2^(limb bits x limbs), so that a modular
// product costs two schoolbook passes and no division. Limbs are 64-bit where the compiler offers a
// 128-bit product, 32-bit otherwise. The exponent is walked in fixed 4-bit windows; every window costs
// four squarings and one product with a table entry that is picked by scanning the whole table, so
// neither the sequence of operations nor the memory touched depends on the exponent's bits.
#include "driver/security/crypto/big_integer_mont.h"

#include "driver/frame/platform_memory.h"

namespace kxcrypto {
namespace {

#if defined(__SIZEOF_INT128__)
using Limb = ULONG64;
__extension__ typedef unsigned __int128 Wide;
#else
using Limb = ULONG;
using Wide = ULONG64;
#endif

constexpr int kLimbBits = 8 * sizeof(Limb);
constexpr int kDigitsPerLimb = sizeof(Limb) / sizeof(BIG_INTEGER_DIGIT);
constexpr int kMaxLimbs = (BIG_INTEGER_MAX_DIGITS + kDigitsPerLimb - 1) / kDigitsPerLimb;
constexpr int kWindowBits = 4;
constexpr int kTableSize = 1 << kWindowBits;

struct MontModulus {
    int n;  // limbs
    Limb N[kMaxLimbs];
    Limb n0;  // -N^-1 mod 2^kLimbBits
};

void DigitsToLimbs(Limb* out, int n, const BIG_INTEGER_DIGIT* in, int digits) {
    for (int i = 0; i < n; ++i) {
        Limb v = 0;
        for (int k = 0; k < kDigitsPerLimb; ++k) {
            int d = i * kDigitsPerLimb + k;
            if (d < digits) v |= static_cast<Limb>(in[d]) << (32 * k);
        }
        out[i] = v;
    }
}

void LimbsToDigits(BIG_INTEGER_DIGIT* out, int digits, const Limb* in) {
    for (int d = 0; d < digits; ++d) {
        out[d] = static_cast<BIG_INTEGER_DIGIT>(in[d / kDigitsPerLimb] >> (32 * (d % kDigitsPerLimb)));
    }
}

// t (2n limbs, plus the carry `hi` of the top) is reduced to t R^-1 mod N into r, with one subtraction
// of N made or skipped without a branch.
void Reduce(Limb* r, Limb* t, const MontModulus& m) {
    const int n = m.n;
    Limb hi = 0;
    for (int i = 0; i < n; ++i) {
        Limb q = t[i] * m.n0;
        Limb c = 0;
        for (int j = 0; j < n; ++j) {
            Wide s = static_cast<Wide>(q) * m.N[j] + t[i + j] + c;
            t[i + j] = static_cast<Limb>(s);
            c = static_cast<Limb>(s >> kLimbBits);
        }
        Wide s = static_cast<Wide>(t[i + n]) + c + hi;
        t[i + n] = static_cast<Limb>(s);
        hi = static_cast<Limb>(s >> kLimbBits);
    }
    Limb u[kMaxLimbs];
    Limb borrow = 0;
    for (int j = 0; j < n; ++j) {
        Wide d = static_cast<Wide>(t[n + j]) - m.N[j] - borrow;
        u[j] = static_cast<Limb>(d);
        borrow = static_cast<Limb>(d >> kLimbBits) & 1;
    }
    // Keep t - N unless it went below zero (a borrow that the top carry does not cover).
    Limb keepT = static_cast<Limb>(0) - (borrow & (hi ^ 1));
    for (int j = 0; j < n; ++j) r[j] = (t[n + j] & keepT) | (u[j] & ~keepT);
}

void MontMul(Limb* r, const Limb* a, const Limb* b, const MontModulus& m) {
    const int n = m.n;
    Limb t[2 * kMaxLimbs];
    for (int i = 0; i < n; ++i) {
        Limb ai = a[i];
        Limb c = 0;
        for (int j = 0; j < n; ++j) {
            Wide s = static_cast<Wide>(ai) * b[j] + (i == 0 ? 0 : t[i + j]) + c;
            t[i + j] = static_cast<Limb>(s);
            c = static_cast<Limb>(s >> kLimbBits);
        }
        t[i + n] = c;
    }
    Reduce(r, t, m);
}

void MontSqr(Limb* r, const Limb* a, const MontModulus& m) {
    const int n = m.n;
    Limb t[2 * kMaxLimbs];
    // Off-diagonal products once ...
    for (int i = 0; i < 2 * n; ++i) t[i] = 0;
    for (int i = 0; i < n - 1; ++i) {
        Limb ai = a[i];
        Limb c = 0;
        for (int j = i + 1; j < n; ++j) {
            Wide s = static_cast<Wide>(ai) * a[j] + t[i + j] + c;
            t[i + j] = static_cast<Limb>(s);
            c = static_cast<Limb>(s >> kLimbBits);
        }
        t[i + n] = c;
    }
    // ... doubled, then the squares on the diagonal added.
    Limb carry = 0;
    for (int i = 0; i < 2 * n; ++i) {
        Limb v = t[i];
        t[i] = (v << 1) | carry;
        carry = v >> (kLimbBits - 1);
    }
    Limb c = 0;
    for (int i = 0; i < n; ++i) {
        Wide sq = static_cast<Wide>(a[i]) * a[i];
        Wide s = static_cast<Wide>(t[2 * i]) + static_cast<Limb>(sq) + c;
        t[2 * i] = static_cast<Limb>(s);
        s = static_cast<Wide>(t[2 * i + 1]) + static_cast<Limb>(sq >> kLimbBits) + static_cast<Limb>(s >> kLimbBits);
        t[2 * i + 1] = static_cast<Limb>(s);
        c = static_cast<Limb>(s >> kLimbBits);
    }
    Reduce(r, t, m);
}

// The window of kWindowBits exponent bits that starts at bit `bit` (counted from the least significant).
ULONG ExponentWindow(const BIG_INTEGER_DIGIT* pC, int cBits, int bit) {
    ULONG w = 0;
    for (int k = kWindowBits - 1; k >= 0; --k) {
        int b = bit + k;
        ULONG v = b < cBits ? (pC[b / 32] >> (b % 32)) & 1 : 0;
        w = (w << 1) | v;
    }
    return w;
}

// r = table[index], reading every entry.
void SelectEntry(Limb* r, const Limb (*table)[kMaxLimbs], ULONG index, int n) {
    for (int j = 0; j < n; ++j) r[j] = 0;
    for (ULONG e = 0; e < kTableSize; ++e) {
        Limb mask = static_cast<Limb>(0) - static_cast<Limb>(e == index);
        for (int j = 0; j < n; ++j) r[j] |= table[e][j] & mask;
    }
}

}  // namespace

BOOLEAN BigIntegerMontgomeryModExp(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, const BIG_INTEGER_DIGIT* pC,
                                   INT CDigits, const BIG_INTEGER_DIGIT* pD, INT DDigits) {
    if (DDigits <= 0 || DDigits > BIG_INTEGER_MAX_DIGITS || (pD[0] & 1) == 0) return FALSE;
    if (DDigits == 1 && pD[0] == 1) return FALSE;

    MontModulus m;
    m.n = (DDigits + kDigitsPerLimb - 1) / kDigitsPerLimb;
    DigitsToLimbs(m.N, m.n, pD, DDigits);
    Limb inv = m.N[0];  // correct to 3 bits for any odd N; each step doubles that
    for (int i = 0; i < 6; ++i) inv *= 2 - m.N[0] * inv;
    m.n0 = static_cast<Limb>(0) - inv;

    // R mod N and R^2 mod N by division, once per exponentiation.
    BIG_INTEGER_DIGIT big[2 * BIG_INTEGER_MAX_DIGITS];
    BIG_INTEGER_DIGIT rModN[BIG_INTEGER_MAX_DIGITS];
    INT rDigits = m.n * kDigitsPerLimb + 1;
    BigIntegerAssignZero(big, rDigits);
    big[rDigits - 1] = 1;
    BigIntegerMod(rModN, big, rDigits, pD, DDigits);
    BigIntegerModMult(big, rModN, rModN, pD, DDigits);

    Limb table[kTableSize][kMaxLimbs];
    Limb r2[kMaxLimbs];
    Limb acc[kMaxLimbs];
    Limb entry[kMaxLimbs];
    DigitsToLimbs(r2, m.n, big, DDigits);
    DigitsToLimbs(table[0], m.n, rModN, DDigits);  // 1 in Montgomery form
    DigitsToLimbs(acc, m.n, pB, DDigits);
    MontMul(table[1], acc, r2, m);  // b R mod N
    for (int e = 2; e < kTableSize; ++e) {
        if ((e & 1) == 0) {
            MontSqr(table[e], table[e / 2], m);
        } else {
            MontMul(table[e], table[e - 1], table[1], m);
        }
    }

    INT cd = BigIntegerDigits(pC, CDigits);
    int cBits = cd == 0 ? 0 : 32 * (cd - 1) + static_cast<int>(BigIntegerDigitBits(pC[cd - 1]));
    int windows = (cBits + kWindowBits - 1) / kWindowBits;
    for (int j = 0; j < m.n; ++j) acc[j] = table[0][j];
    for (int w = windows - 1; w >= 0; --w) {
        if (w != windows - 1) {
            for (int s = 0; s < kWindowBits; ++s) MontSqr(acc, acc, m);
        }
        SelectEntry(entry, table, ExponentWindow(pC, cBits, w * kWindowBits), m.n);
        MontMul(acc, acc, entry, m);
    }

    // Out of Montgomery form: multiply by 1.
    for (int j = 0; j < m.n; ++j) entry[j] = 0;
    entry[0] = 1;
    MontMul(acc, acc, entry, m);
    LimbsToDigits(pA, DDigits, acc);

    PlatformZeroMemory(big, sizeof(big));
    PlatformZeroMemory(rModN, sizeof(rModN));
    PlatformZeroMemory(table, sizeof(table));
    PlatformZeroMemory(r2, sizeof(r2));
    PlatformZeroMemory(acc, sizeof(acc));
    PlatformZeroMemory(entry, sizeof(entry));
    return TRUE;
}

}  // namespace kxcrypto
