// The supplicant side of the 4-way and group-key handshakes (IEEE 802.11-2020 12.7.6, 12.7.7) as a
// plain exchange of EAPOL-Key frames: the client station runs it over the air, and the host's
// operating-system side runs it over the frames the driver indicates, setting the keys through OIDs.
// The caller sends the answer first and installs the keys after (message 4 goes out in the clear).
#pragma once

#include <functional>
#include <string>

#include "sim/peers/peer_bytes.h"
#include "sim/peers/peer_crypto.h"

namespace kxpeer {

class Supplicant {
  public:
    struct Config {
        Mac aa{};     // the authenticator (the AP's BSSID)
        Mac spa{};    // this station
        Bytes pmk;    // from the passphrase
        Bytes ownIe;  // the security element this station sent in its association request (ID and length)
        Bytes apIe;   // the AP's element from its beacon or probe response (ID and length)
        bool wpa1 = false;
        uint8_t pairwise = 4;  // cipher suite type: 2 TKIP, 4 CCMP
        uint8_t group = 4;
    };
    struct Result {
        Bytes reply;                    // the EAPOL frame to send back (empty: none)
        bool installPairwise = false;   // PairwiseKey() is new
        bool installGroup = false;      // GroupKey() is new
        bool installIntegrity = false;  // IntegrityKey() is new (802.11w)
        bool elementMismatch = false;   // message 3's element differs from the beacon: disconnect (reason 17)
    };

    Supplicant(const Config& config, std::function<void(const std::string&)> log);

    // One EAPOL frame (802.1X header on) from the authenticator.
    Result OnEapol(const Bytes& eapol);
    // An EAPOL-Key request for a new pairwise or group key (IEEE 802.11-2020 12.7.7.5 and 12.7.8.5), under
    // the KCK of the last 4-way handshake and the next replay counter; empty before a handshake finished.
    // With bError, a Michael failure report (IEEE 802.11-2020 12.7.2: Error and Request bits, Pairwise set for
    // a failure under the pairwise key).
    Bytes KeyRequest(bool pairwise, bool bError = false);

    bool PairwiseInstalled() const { return pairwiseInstalled_; }
    bool GroupInstalled() const { return groupInstalled_; }
    const Bytes& PairwiseKey() const { return ptk_.tk; }
    const Bytes& GroupKey() const { return gtk_; }
    uint8_t GroupKeyId() const { return gtkId_; }
    const Bytes& GroupRsc() const { return gtkRsc_; }
    // The integrity group key (802.11w), its key id (4 or 5) and IPN (6 bytes); empty without one.
    const Bytes& IntegrityKey() const { return igtk_; }
    uint16_t IntegrityKeyId() const { return igtkId_; }
    const Bytes& IntegrityIpn() const { return igtkIpn_; }
    uint16_t DescriptorVersion() const { return config_.pairwise == 2 ? 1 : 2; }

  private:
    // Keeps the IGTK of an IGTK KDE in the key data; false without a valid one.
    bool TakeIntegrityKey(const Bytes& keyData);
    Bytes Answer(const Bytes& request, uint16_t info, uint16_t keyLength, const Bytes& nonce, const Bytes& data);

    Config config_;
    std::function<void(const std::string&)> log_;
    Bytes anonce_, snonce_;
    Ptk ptk_;
    bool ptkValid_ = false;
    uint64_t replay_ = 0;
    uint64_t requestCounter_ = 0;
    bool replaySeen_ = false;
    bool pairwiseInstalled_ = false;
    bool groupInstalled_ = false;
    Bytes gtk_;
    uint8_t gtkId_ = 0;
    Bytes gtkRsc_;
    Bytes igtk_;
    uint16_t igtkId_ = 0;
    Bytes igtkIpn_;
};

}  // namespace kxpeer
