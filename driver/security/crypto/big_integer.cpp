/*
 * Does unsigned arithmetic on arrays of 32-bit digits, least significant digit first, up to
 * modular exponentiation. Exponentiation reduces its base, tries the Montgomery routine and
 * otherwise falls back on repeated modular multiplication, which is a full product followed by a
 * long division. The division rests on the digit-level helpers at the end. Intermediate values
 * live in fixed stack arrays, which bound the operand sizes and are wiped after use.
 */
#include "driver/security/crypto/big_integer.h"

#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/big_integer_mont.h"

namespace {

constexpr INT kMaxProductDigits = 2 * BIG_INTEGER_MAX_DIGITS;

// The test keeps a negative count from turning into a huge length in the cast to SIZE_T.
void ClearDigits(BIG_INTEGER_DIGIT* p, INT digits) {
    if (digits > 0) PlatformSecureZeroMemory(p, static_cast<SIZE_T>(digits) * sizeof(BIG_INTEGER_DIGIT));
}

// The classic exponentiation: left to right over bit pairs with b, b^2 and b^3 precomputed, each step a
// full product and a long division. Used for even moduli, where Montgomery reduction does not apply.
void ModExpByDivision(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, const BIG_INTEGER_DIGIT* pC, INT CDigits,
                      const BIG_INTEGER_DIGIT* pD, INT DDigits) {
    // power[n] holds b^(n + 1) mod d. pB must already be below d, since power[0] is a plain copy.
    BIG_INTEGER_DIGIT power[3][BIG_INTEGER_MAX_DIGITS];
    BIG_INTEGER_DIGIT t[BIG_INTEGER_MAX_DIGITS];

    BigIntegerAssign(power[0], pB, DDigits);
    BigIntegerModMult(power[1], power[0], pB, pD, DDigits);
    BigIntegerModMult(power[2], power[1], pB, pD, DDigits);
    BigIntegerAssignZero(t, DDigits);
    // Starting from 1 also gives the answer for a zero exponent, when the loop below never runs.
    t[0] = 1;

    INT cd = BigIntegerDigits(pC, CDigits);
    for (INT i = cd - 1; i >= 0; --i) {
        BIG_INTEGER_DIGIT ci = pC[i];
        UINT bits = 32;
        if (i == cd - 1) {
            // Skip the leading pairs of zero bits of the top digit.
            while (bits > 0 && (ci >> 30) == 0) {
                ci <<= 2;
                bits -= 2;
            }
        }
        // Two squarings raise t to the fourth power, making room for the next two exponent bits.
        // Exponent 13 is the pairs 11 and 01: t becomes b^3, then b^12, then b^13.
        for (UINT j = 0; j < bits; j += 2, ci <<= 2) {
            BigIntegerModMult(t, t, t, pD, DDigits);
            BigIntegerModMult(t, t, t, pD, DDigits);
            BIG_INTEGER_DIGIT pair = ci >> 30;
            if (pair != 0) BigIntegerModMult(t, t, power[pair - 1], pD, DDigits);
        }
    }
    BigIntegerAssign(pA, t, DDigits);
    PlatformSecureZeroMemory(power, sizeof(power));
    PlatformSecureZeroMemory(t, sizeof(t));
}

}  // namespace

// The bytes are big-endian: 01 02 03 04 05 decodes to pA[0] = 0x02030405 and pA[1] = 0x01. Missing
// high digits become zero; leading bytes that don't fit in Digits are dropped.
void BigIntegerDecode(BIG_INTEGER_DIGIT* pA, INT Digits, const UCHAR* pBytes, INT ByteCount) {
    INT i = 0;
    INT j = ByteCount - 1;
    for (; i < Digits && j >= 0; ++i) {
        BIG_INTEGER_DIGIT t = 0;
        for (UINT u = 0; j >= 0 && u < 32; --j, u += 8) t |= static_cast<BIG_INTEGER_DIGIT>(pBytes[j]) << u;
        pA[i] = t;
    }
    for (; i < Digits; ++i) pA[i] = 0;
}

// The reverse of BigIntegerDecode: fills from the last byte backwards and pads the front with
// zeros. High-order bytes that don't fit in ByteCount are dropped.
void BigIntegerEncode(PUCHAR pBytes, INT ByteCount, const BIG_INTEGER_DIGIT* pB, INT Digits) {
    INT j = ByteCount - 1;
    for (INT i = 0; i < Digits && j >= 0; ++i) {
        BIG_INTEGER_DIGIT t = pB[i];
        for (UINT u = 0; j >= 0 && u < 32; --j, u += 8) pBytes[j] = static_cast<UCHAR>(t >> u);
    }
    for (; j >= 0; --j) pBytes[j] = 0;
}

void BigIntegerAssign(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, INT Digits) {
    for (INT i = 0; i < Digits; ++i) pA[i] = pB[i];
}

void BigIntegerAssignZero(BIG_INTEGER_DIGIT* pA, INT Digits) {
    for (INT i = 0; i < Digits; ++i) pA[i] = 0;
}

BIG_INTEGER_DIGIT BigIntegerSub(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, const BIG_INTEGER_DIGIT* pC,
                                INT Digits) {
    BIG_INTEGER_DIGIT borrow = 0;
    for (INT i = 0; i < Digits; ++i) {
        // A negative difference wraps in 64 bits and sets bit 32: 0 - 1 stores 0xFFFFFFFF and
        // borrows 1. A borrow left at the end means pB was less than pC.
        ULONG64 diff = static_cast<ULONG64>(pB[i]) - pC[i] - borrow;
        pA[i] = static_cast<BIG_INTEGER_DIGIT>(diff);
        borrow = static_cast<BIG_INTEGER_DIGIT>((diff >> 32) & 1);
    }
    return borrow;
}

// pA needs 2 * Digits digits. The product is built in t, so pA may be one of the operands.
void BigIntegerMult(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, const BIG_INTEGER_DIGIT* pC, INT Digits) {
    BIG_INTEGER_DIGIT t[kMaxProductDigits];
    if (Digits <= 0 || Digits > BIG_INTEGER_MAX_DIGITS) return;
    BigIntegerAssignZero(t, 2 * Digits);
    INT bd = BigIntegerDigits(pB, Digits);
    INT cd = BigIntegerDigits(pC, Digits);
    // Row i adds pB[i] * pC at offset i. Earlier rows reached no higher than t[i + cd - 1], so t[i
    // + cd] is still zero and just receives the carry.
    for (INT i = 0; i < bd; ++i) t[i + cd] += BigIntegerAddDigitMult(&t[i], &t[i], pB[i], pC, cd);
    BigIntegerAssign(pA, t, 2 * Digits);
    ClearDigits(t, 2 * Digits);
}

BIG_INTEGER_DIGIT BigIntegerShiftLeft(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, UINT Shift, INT Digits) {
    if (Shift >= 32) return 0;
    BIG_INTEGER_DIGIT carry = 0;
    for (INT i = 0; i < Digits; ++i) {
        BIG_INTEGER_DIGIT bi = pB[i];
        pA[i] = (bi << Shift) | carry;
        // A zero shift is handled apart because shifting a 32-bit digit by 32 is undefined.
        carry = Shift != 0 ? bi >> (32 - Shift) : 0;
    }
    return carry;
}

BIG_INTEGER_DIGIT BigIntegerShiftRight(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, UINT Shift, INT Digits) {
    if (Shift >= 32) return 0;
    BIG_INTEGER_DIGIT carry = 0;
    for (INT i = Digits - 1; i >= 0; --i) {
        BIG_INTEGER_DIGIT bi = pB[i];
        pA[i] = (bi >> Shift) | carry;
        carry = Shift != 0 ? bi << (32 - Shift) : 0;
    }
    return carry;
}

// Schoolbook long division. pQuotient needs CDigits digits and pRemainder DDigits. A zero divisor
// or a size out of range returns with both unwritten.
void BigIntegerDiv(BIG_INTEGER_DIGIT* pQuotient, BIG_INTEGER_DIGIT* pRemainder, const BIG_INTEGER_DIGIT* pC,
                   INT CDigits, const BIG_INTEGER_DIGIT* pD, INT DDigits) {
    if (CDigits < 0 || CDigits > kMaxProductDigits || DDigits < 0 || DDigits > BIG_INTEGER_MAX_DIGITS) return;
    INT dd = BigIntegerDigits(pD, DDigits);
    if (dd == 0) return;

    BIG_INTEGER_DIGIT cc[kMaxProductDigits + 1];
    BIG_INTEGER_DIGIT dn[BIG_INTEGER_MAX_DIGITS];
    // One digit more than the dividend, for the bits shifted out of its top. At least dd digits,
    // because the remainder is read from dd digits even when the dividend is shorter.
    INT ccDigits = CDigits + 1 > dd ? CDigits + 1 : dd;
    BigIntegerAssignZero(cc, ccDigits);

    // Shifts both numbers so that the divisor's top bit is set, which keeps the quotient estimates
    // close. A top digit of 5 has 3 bits, so the shift is 29 and the digit becomes 0xA0000000.
    UINT shift = 32 - BigIntegerDigitBits(pD[dd - 1]);
    cc[CDigits] = BigIntegerShiftLeft(cc, pC, shift, CDigits);
    BigIntegerShiftLeft(dn, pD, shift, dd);
    BIG_INTEGER_DIGIT t = dn[dd - 1];

    BigIntegerAssignZero(pQuotient, CDigits);
    for (INT i = CDigits - dd; i >= 0; --i) {
        BIG_INTEGER_DIGIT ai;
        // t + 1 would overflow to 0 here; dividing by 2^32 instead just means taking the upper
        // digit.
        if (t == BIG_INTEGER_MAX_DIGIT) {
            ai = cc[i + dd];
        } else {
            // Dividing by t + 1 rather than t can only guess too low, so the subtraction below
            // never goes negative.
            BigIntegerDigitDiv(&ai, &cc[i + dd - 1], t + 1);
        }
        cc[i + dd] -= BigIntegerSubDigitMult(&cc[i], &cc[i], ai, dn, dd);
        // Makes up for a low guess: the divisor is taken off until what is left is smaller than
        // it.
        while (cc[i + dd] != 0 || BigIntegerCmp(&cc[i], dn, dd) >= 0) {
            ai++;
            cc[i + dd] -= BigIntegerSub(&cc[i], &cc[i], dn, dd);
        }
        pQuotient[i] = ai;
    }

    BigIntegerAssignZero(pRemainder, DDigits);
    // Undoes the normalising shift. The inputs are no longer needed by now, so pRemainder may
    // overlap them.
    BigIntegerShiftRight(pRemainder, cc, shift, dd);
    ClearDigits(cc, ccDigits);
    ClearDigits(dn, dd);
}

void BigIntegerMod(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, INT BDigits, const BIG_INTEGER_DIGIT* pD,
                   INT DDigits) {
    BIG_INTEGER_DIGIT quotient[kMaxProductDigits];
    if (BDigits < 0 || BDigits > kMaxProductDigits) return;
    BigIntegerDiv(quotient, pA, pB, BDigits, pD, DDigits);
    ClearDigits(quotient, BDigits);
}

// pA may be an operand, as in the squarings of ModExpByDivision, because it is written only after
// the product is complete.
void BigIntegerModMult(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, const BIG_INTEGER_DIGIT* pC,
                       const BIG_INTEGER_DIGIT* pD, INT Digits) {
    BIG_INTEGER_DIGIT product[kMaxProductDigits];
    if (Digits <= 0 || Digits > BIG_INTEGER_MAX_DIGITS) return;
    BigIntegerMult(product, pB, pC, Digits);
    BigIntegerMod(pA, product, 2 * Digits, pD, Digits);
    ClearDigits(product, 2 * Digits);
}

void BigIntegerModExp(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, const BIG_INTEGER_DIGIT* pC, INT CDigits,
                      const BIG_INTEGER_DIGIT* pD, INT DDigits) {
    if (DDigits <= 0 || DDigits > BIG_INTEGER_MAX_DIGITS || CDigits < 0) return;
    INT dd = BigIntegerDigits(pD, DDigits);
    if (dd == 0) {
        BigIntegerAssignZero(pA, DDigits);
        return;
    }
    // The base is reduced first (the Montgomery path needs b < d); the result is built apart, since a
    // may alias b or c.
    BIG_INTEGER_DIGIT base[BIG_INTEGER_MAX_DIGITS];
    BIG_INTEGER_DIGIT result[BIG_INTEGER_MAX_DIGITS];
    BigIntegerMod(base, pB, DDigits, pD, DDigits);
    // The Montgomery routine is given only the dd significant digits of the modulus, so the digits
    // above them are zeroed beforehand.
    BigIntegerAssignZero(result, DDigits);
    if (!kxcrypto::BigIntegerMontgomeryModExp(result, base, pC, CDigits, pD, dd)) {
        ModExpByDivision(result, base, pC, CDigits, pD, DDigits);
    }
    BigIntegerAssign(pA, result, DDigits);
    ClearDigits(base, DDigits);
    ClearDigits(result, DDigits);
}

INT BigIntegerCmp(const BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, INT Digits) {
    for (INT i = Digits - 1; i >= 0; --i) {
        if (pA[i] > pB[i]) return 1;
        if (pA[i] < pB[i]) return -1;
    }
    return 0;
}

BIG_INTEGER_DIGIT BigIntegerAddDigitMult(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, BIG_INTEGER_DIGIT C,
                                         const BIG_INTEGER_DIGIT* pD, INT Digits) {
    if (C == 0) {
        BigIntegerAssign(pA, pB, Digits);
        return 0;
    }
    ULONG64 carry = 0;
    for (INT i = 0; i < Digits; ++i) {
        // Can't overflow: the largest case, (2^32 - 1)^2 + 2 * (2^32 - 1), is exactly 2^64 - 1.
        ULONG64 sum = static_cast<ULONG64>(C) * pD[i] + pB[i] + carry;
        pA[i] = static_cast<BIG_INTEGER_DIGIT>(sum);
        carry = sum >> 32;
    }
    return static_cast<BIG_INTEGER_DIGIT>(carry);
}

BIG_INTEGER_DIGIT BigIntegerSubDigitMult(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, BIG_INTEGER_DIGIT C,
                                         const BIG_INTEGER_DIGIT* pD, INT Digits) {
    if (C == 0) {
        BigIntegerAssign(pA, pB, Digits);
        return 0;
    }
    BIG_INTEGER_DIGIT borrow = 0;
    for (INT i = 0; i < Digits; ++i) {
        ULONG64 product = static_cast<ULONG64>(C) * pD[i] + borrow;
        auto low = static_cast<BIG_INTEGER_DIGIT>(product);
        // Saved first because pA may be pB, as it is in BigIntegerDiv.
        BIG_INTEGER_DIGIT bi = pB[i];
        pA[i] = bi - low;
        // The sum fits in a digit: the upper half can be 0xFFFFFFFF only when low is 0, and then
        // nothing is added.
        borrow = static_cast<BIG_INTEGER_DIGIT>(product >> 32) + (bi < low ? 1u : 0u);
    }
    return borrow;
}

// Number of digits without leading zeros; 0 for the value zero.
INT BigIntegerDigits(const BIG_INTEGER_DIGIT* pA, INT Digits) {
    INT i = Digits - 1;
    while (i >= 0 && pA[i] == 0) --i;
    return i + 1;
}

UINT BigIntegerDigitBits(BIG_INTEGER_DIGIT A) {
    UINT bits = 0;
    while (A != 0) {
        A >>= 1;
        ++bits;
    }
    return bits;
}

void BigIntegerDigitMult(BIG_INTEGER_DIGIT pOut[2], BIG_INTEGER_DIGIT B, BIG_INTEGER_DIGIT C) {
    ULONG64 product = static_cast<ULONG64>(B) * C;
    pOut[0] = static_cast<BIG_INTEGER_DIGIT>(product);
    pOut[1] = static_cast<BIG_INTEGER_DIGIT>(product >> 32);
}

void BigIntegerDigitDiv(BIG_INTEGER_DIGIT* pOut, const BIG_INTEGER_DIGIT pB[2], BIG_INTEGER_DIGIT C) {
    // The quotient fits in one digit only if pB[1] < C; otherwise, and for a zero divisor, the
    // result is the largest digit.
    if (C == 0 || pB[1] >= C) {
        *pOut = BIG_INTEGER_MAX_DIGIT;
        return;
    }
    ULONG64 dividend = (static_cast<ULONG64>(pB[1]) << 32) | pB[0];
    *pOut = static_cast<BIG_INTEGER_DIGIT>(dividend / C);
}
