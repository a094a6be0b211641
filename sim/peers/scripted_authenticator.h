// An access point's authenticator driven step by step by a test, for the cases a well-behaved access
// point never produces: the frames of the 4-way and WPA group-key handshakes (IEEE 802.11-2020 12.7.6,
// 12.7.7) built and signed with OpenSSL, and each of them again as a replay (the same bytes) or as a
// retransmission (the same content under a new replay counter), message 1 with the MIC bit set, message 3
// with another key length or another security element, broadcast deauthentications protected with BIP
// (12.5.4) under any key id, and the SA Query frames of a protected link. A frame that carries the group
// key carries its receive counter: the last packet number the authenticator sent under it. It holds the
// keys the handshake gives; it sends nothing itself: the test puts its frames on the air.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/peers/eapol_key.h"
#include "sim/peers/peer_crypto.h"

namespace kxpeer {

struct ScriptedAuthConfig {
    Mac bssid{};
    Mac sta{};
    Bytes pmk;  // 32 bytes
    bool rsn = true;
    bool ccmp = true;  // pairwise and group cipher: CCMP, else TKIP
    bool mfp = false;  // an integrity group key (id 4) goes with the group key in message 3
    Bytes apIe;        // the security element of the beacon, carried in message 3
};

class ScriptedAuthenticator {
  public:
    explicit ScriptedAuthenticator(const ScriptedAuthConfig& config);

    // The 802.1X frames (behind LLC/SNAP) of the handshakes; each takes the next replay counter.
    Bytes Msg1();
    Bytes Msg1WithMicBit();
    // Message 2 of the station: the PTK from its SNonce; false when its MIC does not verify under it.
    bool TakeMsg2(const Bytes& eapol);
    Bytes Msg3();
    Bytes Msg3WithKeyLength(uint16_t keyLength);
    Bytes Msg3WithIe(const Bytes& ie);
    // Group message 1 with the GTK: WPA's (the key in its key data, the key id in the key information) or
    // WPA2's (a GTK KDE, with 802.11w an IGTK KDE, in encrypted key data); and the station's group message 2.
    Bytes GroupMsg1();
    bool IsGroupMsg2(const Bytes& eapol) const;
    // A new group key under the other key id (1 and 2 alternate) and, with 802.11w, a new integrity group
    // key (4 and 5): the next group message 1 carries them.
    void RekeyGroup();
    uint8_t GtkId() const { return gtkId_; }
    uint16_t IgtkId() const { return igtkId_; }

    // An MSDU (LLC/SNAP header and payload) from the distribution system to the station, protected under
    // the PTK, and one to every station under the GTK (TKIP with the authenticator's Michael key).
    Bytes DataToStation(const Bytes& msdu);
    Bytes GroupData(const Bytes& msdu);
    // Message 4 answering the last message 3 (its replay counter, a valid MIC).
    bool IsMsg4(const Bytes& eapol) const;

    // A broadcast deauthentication (reason 7) ending in a BIP MMIE with keyId; protected under the IGTK
    // when keyId is 4 and withIgtk, otherwise under an all-zero key (what a station with an empty slot
    // would compute).
    Bytes BroadcastDeauth(uint16_t keyId, bool withIgtk);
    // An unprotected deauthentication or disassociation to the station.
    Bytes UnprotectedDeauth(uint16_t reason) const;
    // The transaction id of a CCMP-protected SA Query request of the station (nullopt for anything else).
    std::optional<uint16_t> SaQueryRequestId(const Bytes& frame) const;
    // An SA Query response to the station, CCMP-protected under the PTK.
    Bytes SaQueryResponse(uint16_t id);

    const Ptk& PairwiseKeys() const { return ptk_; }
    const Bytes& Gtk() const { return gtk_; }
    const Bytes& Igtk() const { return igtk_; }

  private:
    EapolKey Key(uint16_t info);
    Bytes GroupRsc() const;
    Bytes Msg3Frame(uint16_t keyLength, const Bytes& ie);
    Bytes MgmtHeader(uint8_t fc0, const Mac& a1);
    Bytes ProtectedData(const Mac& a1, const Bytes& tk, uint8_t keyId, uint64_t pn, const Bytes& msdu);

    ScriptedAuthConfig c_;
    uint64_t replay_ = 0;
    uint64_t msg3Replay_ = 0;
    Bytes anonce_;
    Ptk ptk_;
    Bytes gtk_;
    Bytes igtk_;
    uint64_t ipn_ = 0;
    uint64_t mgmtPn_ = 0;
    uint64_t dataPn_ = 0;
    uint64_t groupPn_ = 0;
    uint8_t gtkId_ = 1;
    uint16_t igtkId_ = 4;
    uint16_t seq_ = 0;
};

}  // namespace kxpeer
