// The attacker of the negative scenarios: a radio with no network of its own that hears everything on its
// channel and sends what nobody checked. It keeps the last protected data frame it heard for each
// transmitter and receiver, to play it again, and logs every deauthentication or disassociation sent to it.
// It holds no key: whatever protected frame it sends is one it heard on the air.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "sim/peers/radio_peer.h"

namespace kxpeer {

class Attacker : public RadioPeer {
  public:
    Attacker(kxsim::Medium& air, const std::string& name, const Mac& address, unsigned channel);

    // An unprotected deauthentication (kDeauth) or disassociation (kDisassoc) to `to` that claims to come
    // from `as`, in the BSS `bssid`.
    bool ForgeLeave(uint8_t kind, const Mac& as, const Mac& to, const Mac& bssid, uint16_t reason);
    // The last protected data frame heard from `from` to `to`, sent again unchanged but for a new sequence
    // number (outside the integrity check of CCMP and TKIP, so that a receiver's duplicate cache lets it
    // through to its replay check). False when no such frame was heard; *pWhat says what was sent.
    bool Replay(const Mac& from, const Mac& to, std::string* pWhat);
    // A block-ack action frame from `as` cut after its category and action (an ADDBA Request of two bytes:
    // no dialog token, parameters, timeout or starting sequence).
    bool ForgeTruncatedAction(const Mac& as, const Mac& to, const Mac& bssid);
    // A Wi-Fi P2P Invitation Request from `as` to `to` asking it to join a group of the attacker's making: the
    // group BSSID 02:ee:ee:00:00:01, SSID "DIRECT-ev" with `as` as its owner, on `channel`, dialog token 0x31.
    bool ForgeP2pInvitation(const Mac& as, const Mac& to, unsigned channel);
    // A beacon from `as` whose SSID element says 32 bytes and whose vendor element says 255 where 8 remain.
    bool ForgeOversizedElementBeacon(const Mac& as, const std::string& ssid);
    // A plaintext data frame to the distribution system from `as` through the access point `bssid` (a class 3
    // frame from whoever `as` is), its payload the LLC/SNAP header of `etherType` and `body`.
    bool ForgeData(const Mac& as, const Mac& bssid, uint16_t etherType, const Bytes& body);
    // An EAPOL-Key frame from `as` (as the access point of its own BSS, From-DS) to `to`: message 1 of a
    // four-way handshake (a fresh nonce, replay counter 0x100), or, with bLying, a message 3 whose key data
    // length says 255 bytes where 8 follow.
    bool ForgeEapolKey(const Mac& as, const Mac& to, bool bLying);
    // Message 1 of a four-way handshake in the clear with neither To DS nor From DS: from `as` to `to`, the
    // BSSID `bssid` in Address 3 (a station of that BSS, or a direct-link peer, as the sender).
    bool ForgeEapolMsg1InBss(const Mac& as, const Mac& to, const Mac& bssid);
    // The last protected data frame heard from `from` to `to`, sent again (a new sequence number) with its
    // QoS Control field changed: tid 0..7 puts the field in with that TID (or sets the TID of the one it
    // has), a negative tid takes the field out. Neither CCMP's nor TKIP's integrity check covers the
    // sequence number; CCMP's covers the field, TKIP's only the priority. False when nothing was heard.
    bool ReplayWithQos(const Mac& from, const Mac& to, int tid, std::string* pWhat);
    // Message 1 of a group key handshake from `as` (From-DS) to `to`: ACK, MIC, secure, encrypted key data,
    // replay counter 0x7F00, a MIC and 32 bytes of key data the attacker cannot have made right.
    bool ForgeGroupMsg1(const Mac& as, const Mac& to);
    // Arms a group message 1 from `as` to `to` that goes out as soon as the attacker hears the next message 1
    // of a four-way handshake between them: in the middle of the pairwise handshake. Logged when it fires.
    void ArmGroupMsg1(const Mac& as, const Mac& to);
    // The last message 3 of a four-way handshake heard from `from` to `to`, sent again unchanged but for a
    // new sequence number. False when none was heard; *pWhat says what was sent.
    bool ReplayMsg3(const Mac& from, const Mac& to, std::string* pWhat);

    uint64_t Forged() const { return forged_; }
    // A forge it was asked for and could not make, logged with kRefused before the reason.
    static constexpr const char* kRefused = "refused: ";
    void Refused(const std::string& why) { Log(kRefused + why); }

  protected:
    void OnFrame(const kxsim::AirFrame& frame) override;

  private:
    std::map<std::pair<Mac, Mac>, Bytes> lastProtected_;  // (transmitter, receiver) -> the frame
    std::map<std::pair<Mac, Mac>, Bytes> lastMsg3_;       // (transmitter, receiver) -> message 3 in the clear
    std::map<std::pair<Mac, Mac>, bool> armedGroup_;      // (as, to) -> a group message 1 waits for message 1
    uint16_t seq_ = 0x0A00;                               // the numbers its frames carry
    uint64_t forged_ = 0;
    bool Emit(Bytes frame);
    Bytes EapolKeyFrame(Bytes header, bool bLying);
};

}  // namespace kxpeer
