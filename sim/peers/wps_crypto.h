// The key schedule of a Wi-Fi Simple Configuration exchange for the simulated peers, every primitive from
// OpenSSL: Diffie-Hellman in the 1536-bit MODP group (generator 2), DHKey = SHA-256 of the shared secret,
// KDK = HMAC-SHA-256(DHKey, N1 || enrollee MAC || N2), the key derivation function that gives AuthKey (256
// bits), KeyWrapKey (128) and EMSK (256), PSK1/PSK2 from the halves of the device password, the hash
// commitments E-Hash1/2 and R-Hash1/2, the 8-byte Authenticator and Key Wrap Authenticator, and the
// encrypted settings (IV || AES-128-CBC with PKCS#7 padding over the settings and their Key Wrap
// Authenticator). Pure functions of their inputs, so tests can fix every private value.
#pragma once

#include <optional>
#include <string>

#include "sim/peers/peer_bytes.h"

namespace kxpeer::wsc {

// The group's prime p, 192 bytes big-endian.
Bytes DhPrime();
// The public value 2^x mod p of a private value x (big-endian bytes of any length), left-padded with zeros
// to 192 bytes.
Bytes DhPublicKey(const Bytes& privateKey);
// (peerPublic)^x mod p, left-padded to 192 bytes. nullopt when the peer's value is not in [2, p-2].
std::optional<Bytes> DhSharedSecret(const Bytes& privateKey, const Bytes& peerPublic);
// A fresh private value of 192 bytes from the simulation's seeded generator.
Bytes NewDhPrivateKey();

Bytes Sha256(const Bytes& data);
Bytes HmacSha256(const Bytes& key, const Bytes& data);
// KDF(key, label, bits): HMAC-SHA-256(key, i || label || bits) for i = 1, 2, ..., i and bits as 32-bit
// big-endian numbers, concatenated and cut to bits/8 bytes.
Bytes Kdf(const Bytes& key, const std::string& label, size_t bits);
inline constexpr char kKdfLabel[] = "Wi-Fi Easy and Secure Key Derivation";

struct SessionKeys {
    Bytes dhKey;       // 32
    Bytes kdk;         // 32
    Bytes authKey;     // 32
    Bytes keyWrapKey;  // 16
    Bytes emsk;        // 32
};
// From the shared secret (192 bytes) and N1 (enrollee nonce), the enrollee's MAC and N2 (registrar nonce).
SessionKeys DeriveSessionKeys(const Bytes& sharedSecret, const Bytes& enrolleeNonce, const Mac& enrolleeMac,
                              const Bytes& registrarNonce);
// The same from one side's private value and the other side's public value; nullopt on a bad public value.
std::optional<SessionKeys> DeriveSessionKeys(const Bytes& ownPrivateKey, const Bytes& peerPublicKey,
                                             const Bytes& enrolleeNonce, const Mac& enrolleeMac,
                                             const Bytes& registrarNonce);

// PSK1/PSK2: the first 16 bytes of HMAC-SHA-256(AuthKey, half of the device password). The first half is
// the first ceil(n/2) characters, the second half the rest.
struct PinKeys {
    Bytes psk1, psk2;
};
PinKeys DerivePinKeys(const Bytes& authKey, const std::string& devicePassword);
// E-Hash1 = HashCommit(AuthKey, E-S1, PSK1, PKE, PKR); E-Hash2 with E-S2 and PSK2; R-Hash1/2 with R-S1/2.
Bytes HashCommit(const Bytes& authKey, const Bytes& secretNonce, const Bytes& psk, const Bytes& enrolleePublicKey,
                 const Bytes& registrarPublicKey);
// The Authenticator of a message: the first 8 bytes of HMAC-SHA-256(AuthKey, previous message || current
// message without its Authenticator attribute). Messages are WSC bodies (attributes), no EAP header.
Bytes Authenticator(const Bytes& authKey, const Bytes& previousMessage, const Bytes& currentWithoutAuth);
// The first 8 bytes of HMAC-SHA-256(AuthKey, settings attributes).
Bytes KeyWrapAuthenticator(const Bytes& authKey, const Bytes& settings);

// Encrypted Settings value: IV || AES-128-CBC(KeyWrapKey, IV, settings || Key Wrap Authenticator attribute)
// with PKCS#7 padding. The IV is given so that tests can fix it.
// damageKwa: the Key Wrap Authenticator's first byte is flipped; omitKwa: the settings go without one (a
// negative case's settings).
Bytes EncryptSettings(const Bytes& keyWrapKey, const Bytes& authKey, const Bytes& settings, const Bytes& iv,
                      bool damageKwa = false, bool omitKwa = false);
// Decrypts and checks: nullopt when the length is not IV plus whole blocks, the padding is bad, the last
// attribute is not a Key Wrap Authenticator or that does not verify. Gives the settings without it.
std::optional<Bytes> DecryptSettings(const Bytes& keyWrapKey, const Bytes& authKey, const Bytes& encrypted);
// The raw decryption alone (no padding or authenticator check); nullopt on a bad length.
std::optional<Bytes> DecryptCbcRaw(const Bytes& keyWrapKey, const Bytes& encrypted);

// The checksum digit of a 7-digit PIN body; "1234567" gives 0, making "12345670".
int PinChecksum(uint32_t pinBody);
bool PinValid(const std::string& eightDigits);

}  // namespace kxpeer::wsc
