// EAPOL-Key frames (IEEE 802.11-2020 12.7.2): the 802.1X header and the key descriptor, built and parsed
// byte by byte (big-endian fields), their MIC (HMAC-MD5 for descriptor version 1, HMAC-SHA1-128 for
// version 2), the key data encryption (RC4 with the EAPOL-Key IV for version 1, AES key wrap for version 2)
// and the KDEs the handshakes carry (GTK, IGTK).
#pragma once

#include <cstdint>
#include <optional>

#include "sim/peers/peer_bytes.h"

namespace kxpeer {

// Key Information bits.
enum KeyInfo : uint16_t {
    kKeyInfoVersionMask = 0x0007,
    kKeyInfoPairwise = 0x0008,
    kKeyInfoIndexMask = 0x0030,  // WPA group key index
    kKeyInfoInstall = 0x0040,
    kKeyInfoAck = 0x0080,
    kKeyInfoMic = 0x0100,
    kKeyInfoSecure = 0x0200,
    kKeyInfoError = 0x0400,
    kKeyInfoRequest = 0x0800,
    kKeyInfoEncryptedData = 0x1000,
};
inline constexpr uint8_t kDescriptorRsn = 2;
inline constexpr uint8_t kDescriptorWpa = 254;

struct EapolKey {
    uint8_t protocolVersion = 2;  // 802.1X version
    uint8_t descriptor = kDescriptorRsn;
    uint16_t info = 0;
    uint16_t keyLength = 0;
    uint64_t replayCounter = 0;
    Bytes nonce = Bytes(32, 0);
    Bytes iv = Bytes(16, 0);
    Bytes rsc = Bytes(8, 0);
    Bytes mic = Bytes(16, 0);
    Bytes data;

    uint16_t DescriptorVersion() const { return info & kKeyInfoVersionMask; }
};

// The 802.1X frame (header and key descriptor) as carried after the LLC/SNAP header.
Bytes BuildEapolKey(const EapolKey& k);
std::optional<EapolKey> ParseEapolKey(const uint8_t* p, size_t n);

// The MIC of a built frame (its MIC field taken as zero) under the KCK.
Bytes EapolKeyMic(const Bytes& kck, uint16_t descriptorVersion, const Bytes& frame);
// Writes the MIC into a built frame.
void SignEapolKey(Bytes& frame, const Bytes& kck);
// True when the frame's MIC is the one the KCK gives.
bool EapolKeyMicValid(const Bytes& frame, const Bytes& kck);

// Key data encryption of descriptor version 1 (RC4, key IV || KEK, first 256 bytes skipped) and 2 (AES key
// wrap after padding with 0xDD 0x00.. to a multiple of 8, at least 16).
Bytes EncryptKeyData(uint16_t descriptorVersion, const Bytes& kek, const Bytes& iv, const Bytes& plain);
std::optional<Bytes> DecryptKeyData(uint16_t descriptorVersion, const Bytes& kek, const Bytes& iv, const Bytes& data);

// GTK KDE (00-0F-AC:1) and IGTK KDE (00-0F-AC:9) as elements (ID 0xDD).
Bytes GtkKde(uint8_t keyId, bool tx, const Bytes& gtk);
Bytes IgtkKde(uint16_t keyId, uint64_t ipn, const Bytes& igtk);
// The GTK and its key id from key data holding a GTK KDE; nullopt without one.
std::optional<std::pair<uint8_t, Bytes>> FindGtkKde(const Bytes& keyData);
// The IGTK, its key id (4 or 5) and its IPN (6 bytes) from key data holding an IGTK KDE; nullopt without one.
struct IgtkKdeValue {
    uint16_t keyId = 0;
    Bytes ipn;
    Bytes igtk;
};
std::optional<IgtkKdeValue> FindIgtkKde(const Bytes& keyData);

}  // namespace kxpeer
