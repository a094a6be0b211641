// A simulated access point written from IEEE 802.11-2020: beacons at its beacon interval (TIM with DTIM
// count and period, group bit and AID bits; DS parameter; ERP; supported and extended rates; HT
// capabilities and operation; WMM parameters; RSN and WPA elements; an optional WPS element; a hidden SSID
// left empty), probe responses (wildcard and directed), open and shared-key authentication, association and
// reassociation with AIDs, deauthentication and disassociation on command, data to and from a
// distribution-system sink, power-save buffering released by PS-Poll and at DTIM, an ADDBA responder, the
// WPA2-PSK and WPA-PSK authenticator (4-way and group-key handshakes, CCMP and TKIP), 802.11w (protected
// deauthentication, SA Query, association comeback), switching off and changing channel.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/peers/eapol_key.h"
#include "sim/peers/link_protection.h"
#include "sim/peers/peer_crypto.h"
#include "sim/peers/radio_peer.h"
#include "sim/peers/wps_session.h"

namespace kxpeer {

struct ApConfig {
    std::string ssid = "kx-ap";
    Mac bssid = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
    unsigned channel = 1;
    uint16_t beaconIntervalTu = 100;
    uint8_t dtimPeriod = 2;
    bool hidden = false;
    bool ht = true;
    bool wmm = true;
    bool wps = false;
    bool wpsSelectedRegistrar = false;
    // A WPS registrar on the AP (wsc::Registrar, the EAP authenticator): a station whose association request
    // carries the WPS element may leave out the security element and gets no 4-way handshake, and an EAPOL-Start from
    // any station (ending a handshake under way) starts a registration with a new registrar of this configuration. EAP
    // packets then go to it and its answers back to the station in EAPOL (version 2 unless eapolVersion says).
    std::optional<wsc::SessionConfig> wpsRegistrar;
    // The registrar speaks first: it opens a WPS station's registration with its EAP-Request/Identity right after
    // the association response, and an EAPOL-Start while that registration runs starts none (it is not answered).
    bool wpsIdentityFirst = false;
    SecurityConfig security;
    uint32_t handshakeTimeoutMs = 1000;  // per EAPOL-Key message
    uint32_t handshakeTries = 3;
    uint32_t saQueryTimeoutTu = 201;
    uint32_t assocComebackTu = 1000;
    uint8_t eapolVersion = 0;  // 802.1X version of the key frames sent; 0: 1 under WPA, 2 under RSN
    bool answerAddba = true;   // false: ADDBA requests go unanswered
    // The distribution system behind the AP answers every unicast MSDU a station sends into it with the same
    // MSDU back to that station (addresses swapped).
    bool dsEcho = false;
    // Negative cases: whole elements (header included) beaconed in place of the RSN element the security
    // above would build (empty: that one), and whole elements added after the others.
    Bytes rsnElementsOverride;
    Bytes extraElements;
    // Only the OFDM rates, 6, 12 and 24 Mb/s basic, and management frames at 6 Mb/s, on 2.4 GHz as well (a
    // P2P group owner: P2P frames never use the 802.11b rates).
    bool ofdmOnly = false;
    // An 802.11b network: the rates 1, 2, 5.5 and 11 Mb/s alone, all basic (give it ht = false as well).
    bool cckOnly = false;
};

// An ADDBA response a station sent the AP (fields as on the air).
struct AddBaResponse {
    Mac from{};
    uint8_t token = 0;
    uint16_t status = 0;
    uint16_t params = 0;
    uint16_t timeout = 0;
    uint8_t Tid() const { return (params >> 2) & 0x0F; }
    uint16_t BufferSize() const { return params >> 6; }
};

// A DLS action frame (category 2) the AP took from a station: relayed to its destination, or answered by
// the AP itself (status 49: destination not in this BSS) when the destination is not associated.
struct DlsRelay {
    Mac from{};
    Mac to{};            // the destination station the frame names
    uint8_t action = 0;  // 0 request, 1 response, 2 teardown
    uint16_t code = 0;   // status of a response, reason of a teardown
    bool relayed = false;
};

// A STAKey request (EAPOL-Key with the Request bit and a STAKey element naming the peer) a station sent.
struct StaKeyRequest {
    Mac from{};
    Mac peer{};
    bool micValid = false;  // under the KCK of the station's own 4-way handshake
    uint16_t info = 0;
    uint8_t descriptor = 0;
    uint64_t at = 0;  // simulated time it arrived
    Bytes eapol;      // the EAPOL-Key frame as received
};

// What the AP knows of one station.
struct ApStationInfo {
    Mac mac{};
    uint16_t aid = 0;
    bool authenticated = false;
    bool associated = false;
    bool authorized = false;  // the port is open: open network, or the 4-way handshake finished
    bool powerSave = false;
    bool mfp = false;
    uint8_t pairwise = kCipherNone;
    size_t buffered = 0;
    std::vector<uint8_t> blockAckTids;
};

class AccessPoint : public RadioPeer {
  public:
    AccessPoint(kxsim::Medium& air, const ApConfig& config);
    ~AccessPoint() override;

    const ApConfig& Config() const { return config_; }
    void SetChannel(unsigned channel) override;
    void SwitchOff() override;
    void SwitchOn() override;

    // Deauthentication or disassociation of one station (or every station with the broadcast address)
    // with a chosen reason; protected when the station's link is under 802.11w.
    void Deauthenticate(const Mac& sta, uint16_t reason);
    void Disassociate(const Mac& sta, uint16_t reason);
    // An MSDU from the distribution system to a station or to the group; buffered while the station dozes.
    void SendFromDs(const Msdu& msdu);
    // A new group key (and under 802.11w a new integrity group key, under the other key id) to every
    // authorized station (group-key handshake).
    void RekeyGroup();
    // A new 4-way handshake with an authorized station (a pairwise rekey, IEEE 802.11-2020 12.7.6.1); its
    // frames go under the current pairwise key until message 4 installs the new one.
    void RekeyPairwise(const Mac& sta);
    // An SA Query to a station with a protected link.
    void StartSaQuery(const Mac& sta);

    // MSDUs that stations sent into the distribution system: the last ones (at least kDsSinkWindow of them,
    // when there were as many), in order, and the number of all of them.
    static constexpr size_t kDsSinkWindow = 1024;
    const std::vector<Msdu>& DsSink() const { return sink_; }
    uint64_t DsSinkCount() const { return sinkCount_; }
    // Called with each MSDU as it enters the distribution system (before the echo, when that is on).
    void SetDsObserver(std::function<void(const Msdu&)> observer) { dsObserver_ = std::move(observer); }
    // The registration of a station with the AP's WPS registrar (the last one started); null when none.
    const wsc::Registrar* WpsSession(const Mac& sta) const;
    // Called with every EAP packet of a registration: the station, true when the AP sent it, the EAP bytes.
    void SetWpsObserver(std::function<void(const Mac&, bool, const Bytes&)> observer) {
        wpsObserver_ = std::move(observer);
    }
    // A push-button registrar that met a session overlap: two enrollees announced push button within the
    // monitor time; it refuses every M1 with M2D (error 12) and no longer beacons a selected registrar.
    bool PbcOverlap() const { return pbcOverlap_; }
    std::vector<ApStationInfo> Stations() const;
    const ApStationInfo* Station(const Mac& sta) const;
    uint64_t BeaconCount() const { return beacons_; }
    // The pairwise master key of a PSK network (empty for others), derived at its first use: an access point
    // no station joins derives none.
    const Bytes& Pmk() const;
    const Bytes& Gtk() const { return gtk_.key; }
    uint8_t GtkKeyId() const { return gtk_.keyId; }
    // The integrity group key (802.11w: key id 4, 5 after a group rekey, and so on in turn); empty when the AP
    // does not protect management frames.
    const Bytes& Igtk() const { return igtk_; }
    uint16_t IgtkKeyId() const { return igtkId_; }
    // The pairwise temporal key of a station (CCMP 16 bytes; TKIP 32: TK, authenticator Tx MIC key,
    // supplicant Tx MIC key; WEP the WEP key); nullptr before the station has one.
    const Bytes* PairwiseKey(const Mac& sta) const;
    // The keys the authenticator derived and protects its frames with, read-only: a station's pairwise key
    // (nothing before its message 4, or on an open network), the group key with its key id and cipher, and
    // the integrity group key of 802.11w (key id 4; empty without it).
    std::optional<TemporalKey> PairwiseKeyOf(const Mac& sta) const;
    const TemporalKey& GroupKey() const { return gtk_; }
    // The key confirmation key of a station's last 4-way handshake; nullopt before one.
    std::optional<Bytes> KckOf(const Mac& sta) const;

    // A channel switch announcement (mode 1: no transmissions until the switch) in the next `count` beacons
    // and probe responses, counting down; after the beacon that says 1 the AP moves to `newChannel`.
    void AnnounceChannelSwitch(unsigned newChannel, uint8_t count);

    // Block ack with a station as originator: an ADDBA request (immediate policy) for a TID with a buffer size,
    // time-out and starting sequence number, and a DELBA (initiator: the AP was the originator).
    void RequestBlockAck(const Mac& sta, uint8_t tid, uint16_t bufferSize, uint16_t timeout, uint16_t ssn,
                         uint8_t token = 1);
    void SendDelBa(const Mac& sta, uint8_t tid, bool initiator, uint16_t reason = 37);
    const std::vector<AddBaResponse>& AddBaResponses() const { return addbaResponses_; }
    // DLS frames taken from stations (IEEE 802.11-2020 11.7: the AP forwards them between its stations) and
    // the STAKey requests received.
    const std::vector<DlsRelay>& DlsFrames() const { return dlsFrames_; }
    const std::vector<StaKeyRequest>& StaKeyRequests() const { return staKeyRequests_; }
    // The STAKey messages the AP answered a verified request with: (station, the other end it names).
    const std::vector<std::pair<Mac, Mac>>& StaKeysSent() const { return staKeysSent_; }

  protected:
    void OnFrame(const kxsim::AirFrame& frame) override;
    // For a derived access point: elements after the others of beacons and probe responses; another SSID
    // a probe request may carry to be answered (besides the wildcard and the AP's own), and a probe that
    // is not answered although its SSID matches; a station's
    // accepted (re)association request.
    virtual void AppendElements(Bytes& /*body*/, bool /*probeResponse*/) const {}
    virtual bool AnswersProbeSsid(const Bytes& /*ssid*/) const { return false; }
    virtual bool RefusesProbe(const Elements& /*probe*/) const { return false; }
    virtual void OnStationAssociated(const Mac& /*sta*/, const Elements& /*request*/) {}

  private:
    struct Sta {
        ApStationInfo info;
        bool qos = false;
        Bytes challenge;
        bool wpa1 = false;
        Bytes staIe;  // the security element of the (re)association request
        enum class Hs { None, Msg1, Msg3, Group, Done } hs = Hs::None;
        uint64_t replay = 0;
        Bytes anonce;
        Ptk ptk;
        bool ptkValid = false;
        TemporalKey pairwiseKey;
        uint32_t tries = 0;
        uint64_t timer = 0;
        uint64_t mgmtRxPn = 0;  // robust management frames keep their own replay counter
        bool mgmtRxSeen = false;
        uint16_t saQueryId = 0;
        uint64_t saTimer = 0;
        std::deque<Msdu> psQueue;
        std::shared_ptr<wsc::Registrar> wps;  // the station's registration, when one started
    };

    void ScheduleBeacon();
    void SendBeacon();
    Bytes BeaconBody(bool probeResponse) const;
    // The parts of the body that change only with the channel: before the TIM (interval, capabilities, SSID,
    // rates, DS parameter) and after the channel switch announcement (the rest).
    Bytes BodyFixedHead(bool probeResponse) const;
    Bytes BodyFixedTail() const;
    // The TIM and channel switch elements, built for each beacon.
    void PutDynamicElements(Bytes& b, bool probeResponse) const;
    // A station whose frames wait for it to wake (the TIM names its AID); whether any does.
    static bool Buffered(const Sta& s);
    bool StationsBuffered() const;
    void OnProbeRequest(const Bytes& f);
    void OnAuth(const Bytes& f);
    void OnAssoc(const Bytes& f, bool reassoc);
    void OnDeauthOrDisassoc(const Bytes& f);
    void OnAction(const Bytes& body, Sta& s);
    void OnDls(const Bytes& body, Sta& s);
    void OnStaKeyRequest(Sta& s, const Bytes& eapol, const EapolKey& k);
    // A station's Michael failure report (EAPOL-Key request with the Error bit, IEEE 802.11-2020 12.7.2):
    // logged when its MIC holds; the second within 60 s starts the countermeasures (every station
    // deauthenticated, reason 14).
    void OnMichaelFailureReport(Sta& s, const Bytes& eapol, const EapolKey& k);
    void SendStaKey(Sta& s, const Mac& other, const Bytes& key);
    // The body of a management frame from a station, opened when it is protected; false to drop it.
    bool MgmtBody(const Bytes& f, Sta* s, bool robust, Bytes* body);
    void OnData(const Bytes& f, Sta* s);
    void IntoDistributionSystem(const Msdu& m);
    void OnPsPoll(const Bytes& f);
    void OnEapol(Sta& s, const Bytes& eapol);
    void OnWpsEapol(Sta& s, const wsc::EapolPacket& p);
    void StartWpsRegistration(Sta& s);
    void SendWpsEap(Sta& s, const Bytes& eap);
    // The push-button monitor of a push-button registrar (Wi-Fi Simple Configuration 2.0, 11.3): every
    // enrollee that announced push button (Device Password ID 4) in a probe request or in its M1 within the
    // last 120 s, told apart by UUID-E (by address when it gave none).
    bool PbcRegistrar() const;
    void NotePbcEnrollee(const Mac& mac, const std::vector<wsc::Attr>& attrs);
    size_t PbcEnrollees() const;
    void OnM1(Sta& s, const wsc::EapPacket& eap);

    uint16_t SecurityStatus(const Elements& e, Sta& s) const;
    void SendAuth(const Mac& to, uint16_t alg, uint16_t seq, uint16_t status, const Bytes& challenge);
    void SendAssocResponse(Sta& s, bool reassoc, uint16_t status, const Elements* req);
    void SendMgmt(Sta* s, uint8_t kind, const Mac& to, const Bytes& body);
    void SendMsdu(Sta* s, const Msdu& m, bool moreData);
    void SendEapol(Sta& s, const Bytes& eapol);
    void DeliverBuffered(Sta& s, bool all);
    void SendGroupBuffered();
    void RemoveStation(const Mac& mac, const std::string& why);

    void StartHandshake(Sta& s);
    void SendMsg1(Sta& s);
    void SendMsg3(Sta& s);
    void SendGroupMsg1(Sta& s);
    void ArmHandshakeTimer(Sta& s, void (AccessPoint::*resend)(Sta&));
    uint16_t DescriptorVersion(const Sta& s) const { return s.info.pairwise == kCipherTkip ? 1 : 2; }
    bool Protected(const Sta& s) const { return s.info.mfp && s.pairwiseKey.Set(); }

    Sta* Find(const Mac& mac);

    ApConfig config_;
    std::map<Mac, Sta> stations_;
    std::vector<Msdu> sink_;
    uint64_t sinkCount_ = 0;
    std::function<void(const Msdu&)> dsObserver_;
    std::function<void(const Mac&, bool, const Bytes&)> wpsObserver_;
    std::deque<Msdu> groupQueue_;
    uint64_t beaconTimer_ = 0;
    uint64_t beaconJitter_ = 0;  // how late the last beacon went after its target time
    uint64_t beacons_ = 0;
    // The fixed parts of the beacon, built once for the channel they were built on: the header, room for the
    // TSF and the body's part before the TIM; the body's part after the channel switch announcement.
    unsigned beaconPartsChannel_ = 0;
    Bytes beaconHead_;
    Bytes beaconTail_;
    Bytes beaconFrame_;            // the buffer each beacon is built in (and the last beacon sent)
    bool beaconShortTim_ = false;  // beaconFrame_ holds the kept parts, the short TIM and nothing added
    Bytes beaconExtra_;            // each beacon's elements of a derived access point
    uint8_t dtimCount_ = 0;
    mutable Bytes pmk_;
    Bytes gmk_;
    TemporalKey gtk_;
    Bytes igtk_;
    uint16_t igtkId_ = 4;
    unsigned csaChannel_ = 0;  // 0: no switch announced
    uint8_t csaCount_ = 0;
    std::vector<AddBaResponse> addbaResponses_;
    std::vector<DlsRelay> dlsFrames_;
    std::vector<StaKeyRequest> staKeyRequests_;
    std::vector<std::pair<Mac, Mac>> staKeysSent_;
    uint64_t lastMichaelReport_ = 0;  // the virtual time of the last Michael failure report (0: none)
    struct PbcEnrollee {
        Mac mac;
        Bytes uuid;
        uint64_t at;
    };
    std::vector<PbcEnrollee> pbcSeen_;
    bool pbcOverlap_ = false;
};

}  // namespace kxpeer
