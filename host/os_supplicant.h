// The operating system's WPA2-PSK (and WPA-PSK) supplicant of native Wi-Fi: it runs the 4-way and
// group-key handshakes over the EAPOL frames the miniport indicates, hands its answers back to be sent,
// and sets the keys through OID_DOT11_CIPHER_KEY_MAPPING_KEY (pairwise) and OID_DOT11_CIPHER_DEFAULT_KEY
// (group), as the native Wi-Fi stack does. The handshake itself is the peers' supplicant (written from
// IEEE 802.11 with OpenSSL); nothing of the driver is used.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ndis/dot11_keys.h"
#include "sim/peers/supplicant.h"

namespace kxhost {

struct OsSupplicantConfig {
    kxpeer::Mac self{};
    kxpeer::Mac bssid{};
    std::string ssid;
    std::string passphrase;
    kxpeer::Bytes ownIe;  // the security element the association request carried (ID and length)
    kxpeer::Bytes apIe;   // the AP's element (ID and length)
    bool wpa1 = false;
    uint8_t pairwise = 4;  // cipher suite type: 2 TKIP, 4 CCMP
    uint8_t group = 4;
};

class OsSupplicant {
  public:
    // How keys reach the miniport: an OID set with its payload; the status comes back.
    using SetOid = std::function<NDIS_STATUS(NDIS_OID, const kxpeer::Bytes&)>;

    OsSupplicant(const OsSupplicantConfig& config, SetOid setOid);

    // One EAPOL frame (802.1X header on) the miniport indicated; the answer to send, if any. Keys are set
    // after the answer is handed out, through the SetOid passed in (call SetPendingKeys after sending).
    std::optional<kxpeer::Bytes> OnEapol(const kxpeer::Bytes& eapol);
    // Sets the keys the last message gave (after its answer went out): the pairwise key, the group key and,
    // under 802.11w, the integrity group key. Returns the statuses in order.
    std::vector<NDIS_STATUS> SetPendingKeys();
    // The Michael failure report to the access point (an EAPOL-Key request with the Error bit under the KCK
    // of the last 4-way handshake; pairwise: the failure was under the pairwise key); empty before the keys.
    kxpeer::Bytes MichaelFailureReport(bool pairwise) { return supplicant_.KeyRequest(pairwise, true); }
    // The last message gave keys that SetPendingKeys has not set yet.
    bool KeysPending() const { return pendingPairwise_ || pendingGroup_ || pendingIntegrity_; }
    // Both handshakes done (the keys may still have been refused: see the statuses).
    bool Complete() const { return supplicant_.PairwiseInstalled() && supplicant_.GroupInstalled(); }
    // True while every key set so far was accepted.
    bool KeysAccepted() const { return keysAccepted_; }
    bool Mismatch() const { return mismatch_; }
    const std::vector<std::string>& Events() const { return events_; }

    // The key bytes (ucKey) of a key record for an algorithm: DOT11_KEY_ALGO_CCMP (counter, CCMP key length,
    // key), DOT11_KEY_ALGO_TKIP_MIC (counter, TKIP key length, MIC key length, then the 32 bytes of a TKIP
    // temporal key as IEEE 802.11 lays them out: TK, the authenticator's Tx MIC key - the station's receive
    // MIC key - and the supplicant's Tx MIC key), DOT11_KEY_ALGO_BIP (IPN, key length, key); a WEP key as it
    // is. The counter is the key's 6-byte packet number, least significant byte first (empty: 0).
    static kxpeer::Bytes KeyBlock(DOT11_CIPHER_ALGORITHM algorithm, const kxpeer::Bytes& key,
                                  const kxpeer::Bytes& counter = {});
    // The key a block of KeyBlock's layout carries (the bytes after its head, as long as its lengths
    // announce); nullopt when the block is shorter than its head or its lengths.
    static std::optional<kxpeer::Bytes> KeyFromBlock(DOT11_CIPHER_ALGORITHM algorithm, const kxpeer::Bytes& block);
    // Key payloads as the native Wi-Fi stack builds them (key: the record's ucKey bytes).
    static kxpeer::Bytes KeyMappingKeyPayload(const kxpeer::Mac& peer, DOT11_CIPHER_ALGORITHM algorithm,
                                              const kxpeer::Bytes& key, bool remove = false);
    static kxpeer::Bytes DefaultKeyPayload(ULONG index, DOT11_CIPHER_ALGORITHM algorithm, const kxpeer::Bytes& key,
                                           bool remove = false);
    struct DecodedKey {
        kxpeer::Mac mac{};
        ULONG index = 0;
        DOT11_CIPHER_ALGORITHM algorithm = DOT11_CIPHER_ALGO_NONE;
        bool remove = false;
        kxpeer::Bytes key;
    };
    // Each record in a key-mapping payload; nullopt when the payload is malformed.
    static std::optional<std::vector<DecodedKey>> DecodeKeyMappingKeys(const kxpeer::Bytes& payload);
    static std::optional<DecodedKey> DecodeDefaultKey(const kxpeer::Bytes& payload);

  private:
    OsSupplicantConfig config_;
    SetOid setOid_;
    kxpeer::Supplicant supplicant_;
    std::vector<std::string> events_;
    bool pendingPairwise_ = false;
    bool pendingGroup_ = false;
    bool pendingIntegrity_ = false;
    bool keysAccepted_ = true;
    bool mismatch_ = false;
};

}  // namespace kxhost
