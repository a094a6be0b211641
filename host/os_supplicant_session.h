// The operating system's supplicant for the life of one connection: OsConnect starts it once the association
// completes and hands it back; while the caller keeps it, every EAPOL-Key frame the miniport indicates for the
// connection (the 4-way handshake, a later group rekey, a new 4-way handshake the access point starts) is
// answered with an 802.1X data frame sent through the miniport, and the keys each message gives are set
// through the key OIDs, their statuses kept. Frames are taken as they are indicated (a receive observer) and
// answered on the host thread at PASSIVE_LEVEL, the next time it runs virtual time (Host's OS services).
// The received NBLs stay the stack's to return (NativeWifiOs). A disassociation indication ends what it
// answers; when the miniport then roams (a roaming start, then an association completion with success) the
// session follows the new association: a new supplicant for the new access point, which answers its 4-way
// handshake and sets the new keys.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/native_wifi_os.h"
#include "host/os_supplicant.h"

namespace kxhost {

class Host;

struct OsKeyRequest {
    NDIS_OID oid = 0;
    OidResult result;
};

class OsSupplicantSession {
  public:
    // receivedFrom: the mark (NativeWifiOs::ReceiveMark) after which received frames count as
    // the connection's (those indicated before the session began are taken at once). statusFrom: the mark
    // (NativeWifiOs::IndicationMark) of the status indication from which a disassociation ends it.
    OsSupplicantSession(Host& host, NativeWifiOs& os, const OsSupplicantConfig& config, uint64_t receivedFrom,
                        uint64_t statusFrom);
    ~OsSupplicantSession();
    OsSupplicantSession(const OsSupplicantSession&) = delete;
    OsSupplicantSession& operator=(const OsSupplicantSession&) = delete;

    // Both handshakes done (the keys may still have been refused: see KeysAccepted).
    bool HandshakesDone() const { return supplicant_->Complete(); }
    // Every key request made so far succeeded.
    bool KeysAccepted() const { return supplicant_->KeysAccepted(); }
    // Disassociated, and not (yet) associated again by roaming.
    bool Ended() const { return ended_; }
    // Associations it followed after the first (roaming).
    size_t Reassociations() const { return reassociations_; }
    // EAPOL frames answered; group keys set after the first one (rekeys); every key request in order.
    size_t Answered() const { return answered_; }
    size_t GroupRekeys() const { return groupRekeys_; }
    const std::vector<OsKeyRequest>& KeyRequests() const { return requests_; }
    const std::vector<std::string>& Events() const { return supplicant_->Events(); }
    // Called on the host thread after each answered frame: what it was and the keys set for it.
    using Report = std::function<void(const std::string&)>;
    void SetReport(Report report) { report_ = std::move(report); }
    // Called on the host thread after the session's work each time it served (the one who waits for the
    // handshakes looks again).
    void SetProgress(std::function<void()> progress) { progress_ = std::move(progress); }
    // The DOT11_ASSOC_STATUS of the disassociation that ended the session (0 while it has not ended).
    uint32_t EndReason() const { return endReason_; }

    // Answers the frames taken so far (the host's service calls it; a test may too).
    void Serve();

  private:
    void Take(const kxsim::ReceiveIndication& indication);
    void CheckEnded();
    void ServeQueue();
    std::unique_ptr<OsSupplicant> MakeSupplicant();

    Host& host_;
    NativeWifiOs& os_;
    OsSupplicantConfig config_;
    std::unique_ptr<OsSupplicant> supplicant_;
    std::deque<Bytes> queue_;  // EAPOL frames (802.1X header on) not answered yet
    uint64_t statusSeen_;      // the mark after the last status indication looked at
    bool ended_ = false;
    bool roaming_ = false;  // a roaming start came and its completion has not
    size_t reassociations_ = 0;
    size_t answered_ = 0;
    size_t groupKeys_ = 0;
    size_t groupRekeys_ = 0;
    std::vector<OsKeyRequest> requests_;
    Report report_;
    std::function<void()> progress_;
    uint32_t endReason_ = 0;
    uint64_t observer_ = 0;
    uint64_t statusObserver_ = 0;
    uint64_t service_ = 0;
};

// The EAPOL frame (802.1X header on) of a received 802.11 data frame (LLC/SNAP header, EtherType 0x888E),
// empty when it carries none.
Bytes EapolOfDataFrame(const Bytes& frame);
// An EAPOL frame to the access point as the operating system hands it down: a to-DS 802.11 data frame.
Bytes EapolDataFrame(const std::array<uint8_t, 6>& bssid, const std::array<uint8_t, 6>& self, const Bytes& eapol);

}  // namespace kxhost
