// The operating system's connect, as the native Wi-Fi stack runs one against a miniport: the desired BSS
// type, the enabled authentication algorithm, the enabled unicast and multicast ciphers, the desired SSID
// list, the excluded-address list (empty), OID_DOT11_CONNECT_REQUEST, then a wait for the association and
// connection completions; on a PSK network the operating system's supplicant then runs the key handshakes
// over the EAPOL frames the miniport indicates, sends its answers as 802.11 data frames and sets the keys
// through the key OIDs, and stays with the connection (OsConnectOutcome::supplicant). The sequence stops
// at the first request the miniport refuses.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/native_wifi_os.h"

namespace kxhost {

class OsSupplicantSession;

constexpr NDIS_OID kOidDot11DesiredBssType = 0x0E01017F;
constexpr NDIS_OID kOidDot11EnabledAuthenticationAlgorithm = 0x0E010185;
constexpr NDIS_OID kOidDot11EnabledUnicastCipherAlgorithm = 0x0E010187;
constexpr NDIS_OID kOidDot11EnabledMulticastCipherAlgorithm = 0x0E010189;
constexpr NDIS_OID kOidDot11DesiredSsidList = 0x0E01017C;
constexpr NDIS_OID kOidDot11ExcludedMacAddressList = 0x0E01017D;
constexpr NDIS_OID kOidDot11ConnectRequest = 0x0E010181;
constexpr NDIS_OID kOidDot11ExcludeUnencrypted = 0x0E010182;
constexpr NDIS_OID kOidDot11HiddenNetworkEnabled = 0x0E01019E;
constexpr NDIS_OID kOidDot11PrivacyExemptionList = 0x0E010184;

struct OsConnectProfile {
    std::string ssid;
    // "open", "wep" (open system with a WEP default key), "wpa-psk" (TKIP), "wpa2-psk" (CCMP; the integrity
    // group key too when the access point runs 802.11w).
    std::string security = "open";
    std::string passphrase;
    bool wpaCcmp = false;         // "wpa-psk" with CCMP in place of TKIP (WPA offered with AES)
    std::vector<uint8_t> wepKey;  // "wep": 5 bytes (WEP-40) or 13 (WEP-104)
    uint32_t wepKeyIndex = 0;
    uint32_t bssType = 1;    // 1 infrastructure, 2 independent, 3 any
    bool hidden = false;     // a network that may not broadcast its SSID: the miniport probes for it by name
    bool sharedKey = false;  // "wep": shared-key authentication (else open system)
};

// The records of the sequence, as the native Wi-Fi stack lays them out (little-endian, NDIS object
// header first).
Bytes BuildU32List(uint16_t headerSize, const std::vector<uint32_t>& values);
Bytes BuildSsidList(const std::string& ssid);
Bytes BuildMacAddressList(const std::vector<std::array<uint8_t, 6>>& addresses);

struct OsConnectRequest {
    NDIS_OID oid = 0;
    OidResult result;
};

struct OsConnectOutcome {
    std::vector<OsConnectRequest> requests;  // every request made, in order
    bool refused = false;                    // a request was answered with a failure; the sequence stopped
    bool associated = false;                 // an association completion came
    uint32_t associationStatus = 0;
    std::array<uint8_t, 6> bssid{};
    bool connected = false;  // a connection completion came
    uint32_t connectionStatus = 0;
    uint64_t connectedAfter = 0;  // virtual time (100 ns) from the connect request to the completion
    // Protected networks: the EAPOL frames answered, and whether every key was set: the handshakes gave
    // them and each key request the miniport answered succeeded (WEP: the default key and its index).
    size_t eapolAnswered = 0;
    bool keysSet = false;
    std::vector<NDIS_STATUS> keyStatuses;
    // PSK networks: the supplicant's connection ended before the handshakes did (a disassociation was
    // indicated; endReason its DOT11_ASSOC_STATUS, such as the access point's deauthentication with reason
    // 15 when the passphrase is wrong).
    bool handshakeEnded = false;
    uint32_t endReason = 0;
    uint64_t doneAt = 0;  // virtual time the outcome was complete
    // PSK networks: the operating system's supplicant, which goes on answering the access point's key
    // handshakes (a group rekey, a new 4-way handshake) and setting their keys for as long as the caller
    // keeps it; it must go before the host and the NativeWifiOs it was given.
    std::shared_ptr<OsSupplicantSession> supplicant;
};

struct OsSupplicantConfig;
// Takes what the supplicant of a connection needs from an association completion's parameters (with
// success): the access point's address, the security element the request carried, the access point's own
// (from its beacon) and the group cipher that announces. False for a completion that is short or failed.
bool ApplyAssociation(const Bytes& assocCompletion, OsSupplicantConfig* config);

// One connect of the operating system, as the stack runs it beside everything else: Start makes the
// requests (the settings and OID_DOT11_CONNECT_REQUEST); the completions and, on a PSK network, the key
// handshakes are then taken as they come, on the host thread whenever it runs virtual time (an OS service
// woken by the indications, the supplicant's progress and the deadline), never blocking the caller. The
// outcome is complete once Done(): the connection completed (with the handshakes done or ended, on a PSK
// network) or maxWait passed without it (each wait: the completions, then the handshakes).
class OsConnectRun {
  public:
    OsConnectRun(Host& host, NativeWifiOs& os, const OsConnectProfile& profile, uint64_t maxWait);
    ~OsConnectRun();
    OsConnectRun(const OsConnectRun&) = delete;
    OsConnectRun& operator=(const OsConnectRun&) = delete;

    // False when a request was refused (the outcome says which; the run is then done).
    bool Start();
    bool Done() const { return done_; }
    const OsConnectOutcome& Outcome() const { return o_; }
    // Called on the host thread when the run is done.
    void SetOnDone(std::function<void(const OsConnectOutcome&)> onDone) { onDone_ = std::move(onDone); }
    // Given to the supplicant when it starts: a line for each answer and each key set, as they happen.
    void SetSupplicantReport(std::function<void(const std::string&)> report) { report_ = std::move(report); }
    uint64_t StartedAt() const { return start_; }

  private:
    void Step();
    void Finish();
    void WakeAt(uint64_t when);

    Host& host_;
    NativeWifiOs& os_;
    OsConnectProfile profile_;
    uint64_t maxWait_;
    OsConnectOutcome o_;
    bool done_ = false;
    uint64_t from_ = 0;          // NativeWifiOs::IndicationMark at the connect request
    uint64_t receivedFrom_ = 0;  // NativeWifiOs::ReceiveMark at the connect request
    uint64_t start_ = 0, handshakeStart_ = 0;
    Bytes assoc_;
    uint64_t assocAt_ = 0;  // the number of assoc_ among the indications
    uint64_t observer_ = 0, service_ = 0, timer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::function<void(const OsConnectOutcome&)> onDone_;
    std::function<void(const std::string&)> report_;
};

// Runs the sequence to its end (OsConnectRun, waited for); the completions (and a PSK network's handshakes) are waited
// for up to maxWait of virtual time each.
OsConnectOutcome OsConnect(Host& host, NativeWifiOs& os, const OsConnectProfile& profile, uint64_t maxWait);

}  // namespace kxhost
