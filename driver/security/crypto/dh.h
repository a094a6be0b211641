// Diffie-Hellman over the 1536-bit MODP group of RFC 3526 (group 5, generator 2), as Wi-Fi Protected
// Setup uses it: each side sends g^x mod p (PKE / PKR) and both derive g^(xy) mod p. Everything runs
// on the caller's stack; nothing allocates or touches adapter state.
#pragma once

#include "platform/kernel/kx_types.h"

constexpr ULONG DH_PRIME_LENGTH = 192;  // bytes of p, of a public value and of the secret

// The group's prime as 192 big-endian bytes.
extern const UCHAR DhGroup5Prime[DH_PRIME_LENGTH];

// pPublic (192 bytes) = 2 ^ x mod p, big-endian, zero-padded on the left; *pPublicLength = 192. A private
// value longer than 196 bytes is cut to its 196 least significant bytes; a private value of zero gives 1.
void DhGeneratePublicKey(const UCHAR* pPrivate, ULONG PrivateLength, PUCHAR pPublic, PULONG pPublicLength);

// pSecret (192 bytes) = y ^ x mod p with y the peer's public value (cut to its 196 least significant
// bytes like the private value). A peer value of 0, 1, p - 1 or anything from p up is refused: the result
// would be a secret the peer can force. Then the 192 bytes are cleared, *pSecretLength = 0 and the status
// is STATUS_INVALID_PARAMETER; the caller treats the message that carried the value as failed. Otherwise
// *pSecretLength = 192 and the status is STATUS_SUCCESS.
NTSTATUS DhComputeSharedSecret(const UCHAR* pPrivate, ULONG PrivateLength, const UCHAR* pPeerPublic,
                               ULONG PeerPublicLength, PUCHAR pSecret, PULONG pSecretLength);
