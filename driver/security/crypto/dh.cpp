/*
 * Raises a base to a private exponent modulo the group 5 prime, once to make a public value from
 * the generator 2 and once to turn a peer's public value into the shared secret. Both entry points
 * go through PowerModPrime, which writes a fixed 192-byte big-endian result. PowerModPrime returns
 * no status, so the peer's value has to pass a range check before it gets there. No state is kept
 * between the two calls: the caller must hold on to the private bytes and pass the same ones to
 * both.
 */
#include "driver/security/crypto/dh.h"

#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/big_integer.h"

const UCHAR DhGroup5Prime[DH_PRIME_LENGTH] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2, 0x21, 0x68, 0xC2, 0x34, 0xC4, 0xC6,
    0x62, 0x8B, 0x80, 0xDC, 0x1C, 0xD1, 0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74, 0x02, 0x0B, 0xBE, 0xA6,
    0x3B, 0x13, 0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD, 0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A,
    0x43, 0x1B, 0x30, 0x2B, 0x0A, 0x6D, 0xF2, 0x5F, 0x14, 0x37, 0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45,
    0xE4, 0x85, 0xB5, 0x76, 0x62, 0x5E, 0x7E, 0xC6, 0xF4, 0x4C, 0x42, 0xE9, 0xA6, 0x37, 0xED, 0x6B, 0x0B, 0xFF,
    0x5C, 0xB6, 0xF4, 0x06, 0xB7, 0xED, 0xEE, 0x38, 0x6B, 0xFB, 0x5A, 0x89, 0x9F, 0xA5, 0xAE, 0x9F, 0x24, 0x11,
    0x7C, 0x4B, 0x1F, 0xE6, 0x49, 0x28, 0x66, 0x51, 0xEC, 0xE4, 0x5B, 0x3D, 0xC2, 0x00, 0x7C, 0xB8, 0xA1, 0x63,
    0xBF, 0x05, 0x98, 0xDA, 0x48, 0x36, 0x1C, 0x55, 0xD3, 0x9A, 0x69, 0x16, 0x3F, 0xA8, 0xFD, 0x24, 0xCF, 0x5F,
    0x83, 0x65, 0x5D, 0x23, 0xDC, 0xA3, 0xAD, 0x96, 0x1C, 0x62, 0xF3, 0x56, 0x20, 0x85, 0x52, 0xBB, 0x9E, 0xD5,
    0x29, 0x07, 0x70, 0x96, 0x96, 0x6D, 0x67, 0x0C, 0x35, 0x4E, 0x4A, 0xBC, 0x98, 0x04, 0xF1, 0x74, 0x6C, 0x08,
    0xCA, 0x23, 0x73, 0x27, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

namespace {

const UCHAR kGenerator[4] = {0x00, 0x00, 0x00, 0x02};

// Input lengths beyond what a number holds only add more significant bytes, which the decoder drops:
// pass just the 196 least significant ones.
void DecodeTail(BIG_INTEGER_DIGIT* pA, const UCHAR* pBytes, ULONG Length) {
    // A 200-byte input gives use = 196 and decoding starts at pBytes + 4; a 192-byte input is
    // decoded whole from offset 0.
    ULONG use = Length > static_cast<ULONG>(BIG_INTEGER_MAX_BYTES) ? BIG_INTEGER_MAX_BYTES : Length;
    BigIntegerDecode(pA, BIG_INTEGER_MAX_DIGITS, pBytes + (Length - use), static_cast<INT>(use));
}

// out (192 bytes) = base ^ x mod p.
void PowerModPrime(const BIG_INTEGER_DIGIT* pBase, const UCHAR* pPrivate, ULONG PrivateLength, PUCHAR pOut) {
    BIG_INTEGER_DIGIT prime[BIG_INTEGER_MAX_DIGITS];
    BIG_INTEGER_DIGIT exponent[BIG_INTEGER_MAX_DIGITS];
    BIG_INTEGER_DIGIT result[BIG_INTEGER_MAX_DIGITS];
    BigIntegerDecode(prime, BIG_INTEGER_MAX_DIGITS, DhGroup5Prime, DH_PRIME_LENGTH);
    DecodeTail(exponent, pPrivate, PrivateLength);
    // The prime's digit count sets the width of both the exponentiation and the encoding, whatever
    // the size of the base or exponent.
    INT pd = BigIntegerDigits(prime, BIG_INTEGER_MAX_DIGITS);
    BigIntegerModExp(result, pBase, exponent, BigIntegerDigits(exponent, BIG_INTEGER_MAX_DIGITS), prime, pd);
    BigIntegerEncode(pOut, DH_PRIME_LENGTH, result, pd);
    // The exponent is the private value and the result may be the shared secret, so neither is
    // left on the stack; the prime is public and needs no wipe.
    PlatformSecureZeroMemory(exponent, sizeof(exponent));
    PlatformSecureZeroMemory(result, sizeof(result));
}

// Only 1 < y < p - 1 leaves the peer no choice of the secret (0, 1 and p - 1 give 0, 1 or +-1).
[[gnu::noinline]] BOOLEAN PeerValueAcceptable(const BIG_INTEGER_DIGIT* pPeer) {
    BIG_INTEGER_DIGIT primeMinusOne[BIG_INTEGER_MAX_DIGITS];
    BIG_INTEGER_DIGIT one[BIG_INTEGER_MAX_DIGITS];
    BigIntegerDecode(primeMinusOne, BIG_INTEGER_MAX_DIGITS, DhGroup5Prime, DH_PRIME_LENGTH);
    BigIntegerAssignZero(one, BIG_INTEGER_MAX_DIGITS);
    one[0] = 1;
    // The prime is odd, so this only lowers its last byte from 0xFF to 0xFE.
    BigIntegerSub(primeMinusOne, primeMinusOne, one, BIG_INTEGER_MAX_DIGITS);
    // Comparing over the full digit width matters: a peer value with a nonzero byte above the
    // 192nd keeps its high digits and fails the upper bound. The smallest value accepted is 2, the
    // largest p - 2.
    return BigIntegerCmp(pPeer, one, BIG_INTEGER_MAX_DIGITS) > 0 &&
           BigIntegerCmp(pPeer, primeMinusOne, BIG_INTEGER_MAX_DIGITS) < 0;
}

}  // namespace

void DhGeneratePublicKey(const UCHAR* pPrivate, ULONG PrivateLength, PUCHAR pPublic, PULONG pPublicLength) {
    BIG_INTEGER_DIGIT generator[BIG_INTEGER_MAX_DIGITS];
    BigIntegerDecode(generator, BIG_INTEGER_MAX_DIGITS, kGenerator, sizeof(kGenerator));
    PowerModPrime(generator, pPrivate, PrivateLength, pPublic);
    *pPublicLength = DH_PRIME_LENGTH;
}

NTSTATUS DhComputeSharedSecret(const UCHAR* pPrivate, ULONG PrivateLength, const UCHAR* pPeerPublic,
                               ULONG PeerPublicLength, PUCHAR pSecret, PULONG pSecretLength) {
    BIG_INTEGER_DIGIT peer[BIG_INTEGER_MAX_DIGITS];
    DecodeTail(peer, pPeerPublic, PeerPublicLength);
    if (!PeerValueAcceptable(peer)) {
        // All 192 bytes are cleared so that a caller that misses the status cannot take old buffer
        // contents for a secret.
        PlatformZeroMemory(pSecret, DH_PRIME_LENGTH);
        *pSecretLength = 0;
        return STATUS_INVALID_PARAMETER;
    }
    PowerModPrime(peer, pPrivate, PrivateLength, pSecret);
    *pSecretLength = DH_PRIME_LENGTH;
    return STATUS_SUCCESS;
}
