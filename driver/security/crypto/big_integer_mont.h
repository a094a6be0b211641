// Montgomery modular exponentiation behind BigIntegerModExp for odd moduli (the Diffie-Hellman prime).
// Internal to the big-number module.
#pragma once

#include "driver/security/crypto/big_integer.h"

namespace kxcrypto {

// a (DDigits digits) = b ^ c mod d, for an odd d > 1 with DDigits its significant digits and b < d.
// Returns FALSE, writing nothing, when d is even or 1 (the caller then divides its way through).
BOOLEAN BigIntegerMontgomeryModExp(BIG_INTEGER_DIGIT* pA, const BIG_INTEGER_DIGIT* pB, const BIG_INTEGER_DIGIT* pC,
                                   INT CDigits, const BIG_INTEGER_DIGIT* pD, INT DDigits);

// Whether the processor has the multiply and carry-chain instructions (x86-64 BMI2 and ADX) that the
// products use where it has them (probed once); FALSE keeps them on the portable code (tests of both
// paths, benchmarks).
BOOLEAN BigIntegerMontgomeryHardwareAvailable();
void BigIntegerMontgomeryAllowHardware(BOOLEAN Allow);

}  // namespace kxcrypto
