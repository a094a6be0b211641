// A simulated client station written from IEEE 802.11-2020, for the access-point side of the driver and
// for peer-against-peer runs: active scanning (wildcard or directed probe requests, beacons and probe
// responses collected per BSS), open and shared-key authentication, association, the 4-way and group-key
// handshakes as supplicant (WPA2-PSK and WPA-PSK, CCMP and TKIP, 802.11w), protected data both ways,
// power save with PS-Poll, ADDBA requests and SA Query answers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/peers/link_protection.h"
#include "sim/peers/peer_crypto.h"
#include "sim/peers/radio_peer.h"
#include "sim/peers/supplicant.h"

namespace kxpeer {

struct StationConfig {
    std::string name = "sta";
    Mac address = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
    unsigned channel = 1;
    SecurityConfig security;  // passphrase, WEP key and MFP wishes; the ciphers follow the network's offer
    bool qos = true;
    bool ht = true;
    // A VHT station: its association request to an access point that announces VHT carries VHT Capabilities.
    bool vht = false;
    uint32_t timeoutMs = 200;  // per authentication and association step
    uint32_t stepTries = 3;    // tries of each of the two steps before the connect fails (as common stations)
    bool autoPsPoll = true;    // answer a TIM naming this station with a PS-Poll while dozing
    // In power save the radio sleeps between the DTIM beacons that each beacon's TIM announces (its DTIM count
    // and period, from the beacon's TBTT), waking a few time units before each; after a DTIM beacon whose TIM
    // says group frames are buffered it stays awake until one comes without More Data. Frames sent while it
    // sleeps are lost to it. Off: the radio hears everything while dozing.
    bool sleepBetweenDtims = false;
    // Whole elements (header included) added at the end of the association request (a WPS element, a P2P
    // client's P2P element).
    Bytes extraAssocElements;
    // The QoS Info byte of the WMM element of the association request: bit 0 voice, 1 video, 2 background,
    // 3 best effort are delivered and triggered by U-APSD.
    uint8_t wmmQosInfo = 0;
    // A station that lies in its security element: "assoc-tkip" asks for TKIP as pairwise cipher in its
    // association request whatever the network offers; "msg2-other" associates with the element it means and
    // sends another one (TKIP as pairwise cipher) in message 2. Empty: it never lies.
    std::string elementLie;
};

struct ScanResult {
    Mac bssid{};
    std::string ssid;
    unsigned channel = 0;
    int8_t signalDbm = 0;
    uint16_t capability = 0;
    uint16_t beaconIntervalTu = 0;
    bool fromProbeResponse = false;
    Elements elements;
};

enum class StaState { Idle, Scanning, Authenticating, Associating, Handshake, Connected };

class ClientStation : public RadioPeer {
  public:
    ClientStation(kxsim::Medium& air, const StationConfig& config);
    ~ClientStation() override;

    // Active scan: on each channel a probe request (wildcard, or naming ssid), then dwellMs of listening.
    void Scan(const std::vector<unsigned>& channels, uint32_t dwellMs = 30, const std::string& ssid = "");
    bool Scanning() const { return state_ == StaState::Scanning; }
    const std::vector<ScanResult>& ScanResults() const { return results_; }
    // Joins the network of that SSID from the scan results; false when none was found.
    bool Connect(const std::string& ssid);
    // Deauthenticates from the current network.
    void Disconnect(uint16_t reason);

    StaState State() const { return state_; }
    bool Connected() const { return state_ == StaState::Connected; }
    const Mac& Bssid() const { return bssid_; }
    uint16_t Aid() const { return aid_; }
    uint16_t LastStatus() const { return lastStatus_; }
    uint16_t LastReason() const { return lastReason_; }
    uint8_t PairwiseCipher() const { return pairwise_; }
    uint64_t BeaconsSeen() const { return beacons_; }
    // With sleepBetweenDtims: the times the radio woke for a DTIM beacon, and the frames of its access point it
    // did not hear because it slept.
    uint64_t DtimWakes() const { return dtimWakes_; }
    uint64_t MissedAsleep() const { return missedAsleep_; }

    // An MSDU (payload from the LLC/SNAP header on) to a destination through the AP.
    void SendData(const Mac& da, const Bytes& payload, uint8_t tid = 0);
    const std::vector<Msdu>& Received() const { return received_; }
    // Called with each MSDU the station takes (as it is added to Received).
    void SetReceiveObserver(std::function<void(const Msdu&)> observer) { receiveObserver_ = std::move(observer); }
    // Enters or leaves power save (a null data frame with the power-management bit).
    void SetPowerSave(bool on);
    void PsPoll();
    // A QoS Null of that TID with the current power-management bit (a U-APSD trigger while dozing).
    void SendQosNull(uint8_t tid);
    void RequestBlockAck(uint8_t tid, uint16_t bufferSize = 64);
    void SendSaQuery();

    // For an outside supplicant (the host's operating-system side): EAPOL frames (802.1X header on) go to
    // the handler instead of the station's own supplicant; the outside one sends its answers with
    // SendEapol and installs its keys, and says when the link is up.
    void SetEapolHandler(std::function<void(const Bytes&)> handler) { eapolHandler_ = std::move(handler); }
    void SendEapol(const Bytes& eapol);
    // Asks the access point for a new pairwise (or group) key with an EAPOL-Key request; false when no
    // handshake of this station finished.
    bool RequestKey(bool pairwise);
    void InstallPairwiseKey(uint8_t cipher, const Bytes& key);
    void InstallGroupKey(uint8_t keyId, uint8_t cipher, const Bytes& key);
    void MarkConnected();
    // The security element this station sends (ID and length), once Connect chose it.
    const Bytes& OwnSecurityElement() const { return ownIe_; }
    const Bytes& Pmk() const { return pmk_; }
    // The keys the handshakes gave (read-only): the pairwise key, the group key of a key id.
    const TemporalKey& PairwiseKey() const { return pairwiseKey_; }
    const TemporalKey& GroupKey(uint8_t keyId) const { return groupKey_[keyId & 3]; }

  protected:
    void OnFrame(const kxsim::AirFrame& frame) override;
    // True when the station offers HT (its configuration's `ht`).
    bool HtCapable() const { return config_.ht; }
    // Offered each MSDU the station takes from the AP before it is recorded; true keeps it from Received
    // (a station that speaks a protocol over data frames, TDLS, takes its own).
    virtual bool TakeMsdu(const Msdu& msdu) {
        (void)msdu;
        return false;
    }

  private:
    void ScanStep(size_t index);
    void Record(const Bytes& f, const kxsim::AirFrame& air);
    void StartAuth();
    void SendAuthRequest();  // one try of the authentication step
    void SendAssoc();
    void SendAssocRequest();  // one try of the association step
    void OnAuth(const Bytes& f);
    void OnAssocResponse(const Bytes& f);
    void OnData(const Bytes& f);
    void OnEapol(const Bytes& eapol);
    void OnBeacon(const Bytes& f);
    // The TIM of a beacon heard while sleeping between DTIM beacons: when to wake next.
    void PlanDtimSleep(const Bytes& beacon, const Bytes& tim);
    void SleepUntil(uint64_t wakeAt100ns);
    void SendMgmt(uint8_t kind, const Bytes& body);
    void Fail(const std::string& why);
    void ArmStepTimer();
    bool Protected() const { return mfp_ && pairwiseKey_.Set(); }
    uint16_t DescriptorVersion() const { return pairwise_ == kCipherTkip ? 1 : 2; }

    StationConfig config_;
    StaState state_ = StaState::Idle;
    std::vector<unsigned> scanChannels_;
    std::string scanSsid_;
    uint32_t dwellMs_ = 30;
    std::vector<ScanResult> results_;
    ScanResult target_;
    Mac bssid_{};
    uint16_t aid_ = 0;
    uint16_t lastStatus_ = 0;
    uint16_t lastReason_ = 0;
    uint64_t stepTimer_ = 0;
    uint32_t stepTry_ = 0;  // tries of the present authentication or association step before this one
    uint64_t beacons_ = 0;
    bool qos_ = false;
    bool powerSave_ = false;
    bool asleep_ = false;
    bool awaitingGroup_ = false;  // awake after a DTIM beacon for the buffered group frames
    uint64_t nextDtimWake_ = 0;   // virtual time (100 ns) to wake for the next DTIM beacon
    uint64_t wakeTimer_ = 0;
    uint64_t dtimWakes_ = 0;
    uint64_t missedAsleep_ = 0;
    // security
    bool wpa1_ = false;
    bool mfp_ = false;
    uint8_t pairwise_ = kCipherNone;
    uint8_t group_ = kCipherNone;
    Bytes ownIe_;
    Bytes handshakeIe_;  // the element message 2 carries: ownIe_ unless the station lies
    Bytes pmk_;
    std::unique_ptr<Supplicant> supplicant_;
    std::function<void(const Bytes&)> eapolHandler_;
    TemporalKey pairwiseKey_;
    TemporalKey groupKey_[4];
    uint64_t mgmtRxPn_ = 0;
    bool mgmtRxSeen_ = false;
    std::vector<Msdu> received_;
    std::function<void(const Msdu&)> receiveObserver_;
};

}  // namespace kxpeer
