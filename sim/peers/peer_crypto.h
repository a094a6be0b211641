// The peers' cryptography, written from IEEE 802.11-2020 clause 12 with the primitives taken from OpenSSL
// libcrypto: the passphrase-to-PSK mapping (PBKDF2-SHA1), the PRF of 12.7.1.2, pairwise and group key
// derivation, EAPOL-Key MICs (HMAC-MD5, HMAC-SHA1-128), AES key wrap (RFC 3394), CCMP (12.5.3, AES-CCM),
// TKIP (12.5.2: the key mixing and Michael are written here from the standard; RC4 from OpenSSL), WEP
// (12.3.2) and the CRC-32 of its ICV. Nothing here is shared with the driver.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/peers/peer_bytes.h"

namespace kxpeer {

// PSK = PBKDF2(HMAC-SHA1, passphrase, SSID, 4096, 256 bits).
Bytes PassphraseToPsk(const std::string& passphrase, const Bytes& ssid);
// PRF-bits(K, A, B): HMAC-SHA1 over A || 0 || B || counter, counter 0, 1, ... concatenated and cut to bits.
Bytes Prf(const Bytes& key, const std::string& label, const Bytes& data, size_t bits);

Bytes HmacSha1(const Bytes& key, const uint8_t* data, size_t length);
Bytes HmacMd5(const Bytes& key, const uint8_t* data, size_t length);

// A pairwise transient key split into its parts: KCK, KEK and TK (16 bytes for CCMP; 32 for TKIP, whose
// last 16 are the Michael keys: bytes 16..23 for the authenticator's transmissions, 24..31 for the
// supplicant's).
struct Ptk {
    Bytes kck, kek, tk;
};
// PTK = PRF(PMK, "Pairwise key expansion", Min(AA,SPA) || Max(AA,SPA) || Min(ANonce,SNonce) ||
// Max(ANonce,SNonce)); 384 bits for CCMP, 512 for TKIP.
Ptk DerivePtk(const Bytes& pmk, const Mac& aa, const Mac& spa, const Bytes& anonce, const Bytes& snonce, bool tkip);
// GTK = PRF(GMK, "Group key expansion", AA || GNonce), 128 bits for CCMP, 256 for TKIP.
Bytes DeriveGtk(const Bytes& gmk, const Mac& aa, const Bytes& gnonce, bool tkip);

// RFC 3394 AES key wrap with the default IV; input a multiple of 8 bytes, at least 16.
Bytes AesKeyWrap(const Bytes& kek, const Bytes& plain);
// Unwraps; nullopt when the integrity check fails or the length is wrong.
std::optional<Bytes> AesKeyUnwrap(const Bytes& kek, const Bytes& wrapped);

// RC4 key stream applied to data after skipping `skip` bytes of the stream.
Bytes Rc4(const Bytes& key, const Bytes& data, size_t skip = 0);
uint32_t Crc32(const uint8_t* data, size_t length);

// Michael (12.5.2.3): 8-byte MIC of a message under an 8-byte key.
Bytes Michael(const Bytes& key, const Bytes& message);
// The Michael input of an MSDU: DA, SA, priority, three zero bytes, then the MSDU data.
Bytes MichaelInput(const Mac& da, const Mac& sa, uint8_t priority, const Bytes& data);

// TKIP key mixing (12.5.2.5): phase 1 from TK, TA and the upper 32 bits of the TSC; phase 2 gives the
// 16-byte WEP seed of one MPDU from phase 1, TK and the low 16 bits.
std::array<uint16_t, 5> TkipPhase1(const Bytes& tk, const Mac& ta, uint32_t iv32);
Bytes TkipPhase2(const std::array<uint16_t, 5>& p1k, const Bytes& tk, uint16_t iv16);

// CCMP encapsulation of one MPDU: header || CCMP header(PN, key id) || ciphertext || 8-byte MIC.
// The header's Protected bit is set here. pn is 48 bits.
Bytes CcmpEncrypt(const Bytes& tk, const Bytes& header, const Bytes& plain, uint64_t pn, uint8_t keyId);
// Decapsulates a whole protected MPDU; nullopt when the MIC fails or the frame is short. pnOut gets the PN.
std::optional<Bytes> CcmpDecrypt(const Bytes& tk, const Bytes& mpdu, uint64_t* pnOut = nullptr);

// TKIP encapsulation of one MPDU whose payload (MSDU plus Michael MIC when the caller added it) is plain:
// header || IV/ExtIV || RC4(payload || ICV). tsc is 48 bits; ta is the transmitter address (A2).
Bytes TkipEncrypt(const Bytes& tk, const Bytes& header, const Bytes& plain, uint64_t tsc, uint8_t keyId);
// nullopt when the ICV fails or the frame is short. tscOut gets the TSC.
std::optional<Bytes> TkipDecrypt(const Bytes& tk, const Bytes& mpdu, uint64_t* tscOut = nullptr);

// WEP (12.3.2): header || IV(3) || key id || RC4(IV || key)(payload || ICV).
Bytes WepEncrypt(const Bytes& key, const Bytes& header, const Bytes& plain, uint32_t iv, uint8_t keyId);
std::optional<Bytes> WepDecrypt(const Bytes& key, const Bytes& mpdu);

// AES-128-CMAC (RFC 4493): the 16-byte MAC of a message; the BIP MIC (12.5.4) is its first 8 bytes.
Bytes AesCmac(const Bytes& key, const Bytes& message);

// Length of the MAC header of a frame (by type, ToDS/FromDS, QoS and the HT control field's order bit).
size_t MacHeaderLength(const uint8_t* frame, size_t length);

// Random bytes from the simulation's seeded generator (deterministic per run).
Bytes RandomBytes(size_t n);

}  // namespace kxpeer
