// Natural-number arithmetic for the 1536-bit Diffie-Hellman exchange of Wi-Fi Protected Setup.
//
// A number is an array of 32-bit digits, least significant first; digit counts are signed 32-bit. The
// largest number has BIG_INTEGER_MAX_DIGITS digits (the 1536-bit modulus plus one digit of headroom);
// products take twice that. The external form is an unsigned big-endian byte string. Everything works on
// the caller's arrays and this file's stack; every scratch number is cleared before its routine returns.
#pragma once

#include "platform/kernel/kx_types.h"

using BIG_INTEGER_DIGIT = ULONG;

constexpr INT BIG_INTEGER_MAX_DIGITS = 49;
constexpr INT BIG_INTEGER_MAX_BYTES = 4 * BIG_INTEGER_MAX_DIGITS;  // 196
constexpr BIG_INTEGER_DIGIT BIG_INTEGER_MAX_DIGIT = 0xFFFFFFFF;

// Big-endian bytes into a number of `Digits` digits; bytes beyond 4 x Digits (the most significant) are
// ignored, digits above the bytes are cleared.
void BigIntegerDecode(BIG_INTEGER_DIGIT* pA, INT Digits, const UCHAR* pBytes, INT ByteCount);
// The number into exactly ByteCount big-endian bytes, zero-filled on the left; digits that do not fit are
// dropped.
void BigIntegerEncode(PUCHAR pBytes, INT ByteCount, const BIG_INTEGER_DIGIT* pB, INT Digits);

void BigIntegerAssign(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, INT Digits);
void BigIntegerAssignZero(BIG_INTEGER_DIGIT* pA, INT Digits);
// a = b - c; returns the borrow (0 or 1). a may alias b or c.
BIG_INTEGER_DIGIT BigIntegerSub(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, const BIG_INTEGER_DIGIT* pC,
                                INT Digits);
// a (2 x Digits digits) = b x c. a must not alias b or c.
void BigIntegerMult(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, const BIG_INTEGER_DIGIT* pC, INT Digits);
// a = b << Shift (0-31); returns the bits shifted out. A shift of 32 or more does nothing and returns 0.
BIG_INTEGER_DIGIT BigIntegerShiftLeft(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, UINT Shift, INT Digits);
// a = b >> Shift (0-31); returns the bits shifted out (in the top of the digit). Same rule for 32 or more.
BIG_INTEGER_DIGIT BigIntegerShiftRight(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, UINT Shift, INT Digits);
// Long division: quotient (CDigits digits) and remainder (DDigits digits) of c / d. Nothing happens when d
// is zero, or when a count is beyond the sizes above (CDigits up to 2 x max, DDigits up to max).
void BigIntegerDiv(BIG_INTEGER_DIGIT* pQuotient, BIG_INTEGER_DIGIT* pRemainder, const BIG_INTEGER_DIGIT* pC,
                   INT CDigits, const BIG_INTEGER_DIGIT* pD, INT DDigits);
// a (DDigits digits) = b mod d.
void BigIntegerMod(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, INT BDigits, const BIG_INTEGER_DIGIT* pD,
                   INT DDigits);
// a = b x c mod d, all of Digits digits. a may alias b or c.
void BigIntegerModMult(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, const BIG_INTEGER_DIGIT* pC,
                       const BIG_INTEGER_DIGIT* pD, INT Digits);
// a = b ^ c mod d; a and b have DDigits digits. An exponent of zero gives 1 (for d > 1).
void BigIntegerModExp(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, const BIG_INTEGER_DIGIT* pC, INT CDigits,
                      const BIG_INTEGER_DIGIT* pD, INT DDigits);
// 1, 0 or -1 as a is greater than, equal to or less than b.
INT BigIntegerCmp(const BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, INT Digits);
// a = b + c x d; returns the carry digit. a may alias b.
BIG_INTEGER_DIGIT BigIntegerAddDigitMult(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, BIG_INTEGER_DIGIT C,
                                         const BIG_INTEGER_DIGIT* pD, INT Digits);
// a = b - c x d; returns the borrow digit. a may alias b.
BIG_INTEGER_DIGIT BigIntegerSubDigitMult(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, BIG_INTEGER_DIGIT C,
                                         const BIG_INTEGER_DIGIT* pD, INT Digits);
// Significant digits: index of the top non-zero digit plus one (0 for zero).
INT BigIntegerDigits(const BIG_INTEGER_DIGIT* pA, INT Digits);
// Significant bits of one digit (0-32).
UINT BigIntegerDigitBits(BIG_INTEGER_DIGIT A);
// out[0..1] = b x c (low digit first).
void BigIntegerDigitMult(BIG_INTEGER_DIGIT pOut[2], BIG_INTEGER_DIGIT B, BIG_INTEGER_DIGIT C);
// *pOut = (b[1]:b[0]) / c for a divisor whose top bit is set and b[1] < c; a quotient that would not fit
// in one digit (or a zero divisor) gives 0xFFFFFFFF.
void BigIntegerDigitDiv(BIG_INTEGER_DIGIT* pOut, const BIG_INTEGER_DIGIT pB[2], BIG_INTEGER_DIGIT C);
