// The maker's utility in scenario runs: the vendor requests it sends through the operating system's OID
// path (WPS registration and its credential, the direct-link request), and the simulated access point's
// WPS registrar a scenario asks for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/dot11_names.h"
#include "host/native_wifi_os.h"
#include "host/scenario.h"
#include "sim/peers/radio_peer.h"
#include "sim/peers/wps_session.h"

namespace kxhost {

class Host;

constexpr NDIS_OID kZevOidSetWscMode = 0xFF8C002A;                // ZEV_OID_N6_SET_WSC_MODE
constexpr NDIS_OID kZevOidQueryWscStatus = 0xFF0C002D;            // ZEV_OID_N6_QUERY_WSC_STATUS
constexpr NDIS_OID kZevOidQueryWscProfile = 0xFF0C002E;           // ZEV_OID_N6_QUERY_WSC_PROFILE
constexpr NDIS_OID kZevOidSetWscGetprofileComplete = 0x0DF101C2;  // ZEV_OID_N5_SET_WSC_GETPROFILE_COMPLETE
constexpr NDIS_OID kZevOidSetDlsParam = 0xFFF10132;               // ZEV_OID_N6_SET_DLS_PARAM
constexpr uint32_t kWscModeRecordLength = 56;
constexpr uint32_t kWscProfileTableLength = 996;

// What a step of the utility works with: the adapter's host and operating-system side, the timeline, and how
// virtual time runs for every adapter of the run.
struct UtilityContext {
    Host& host;
    NativeWifiOs& os;
    std::FILE* out;
    uint64_t start = 0, end = 0;  // the run's 0 s and end (virtual time)
    std::string adapter;          // the adapter's name (its Wi-Fi Direct device and group are named for it)
    std::string prefix;           // what its lines start with ("b: "; nothing as the one adapter of its run)
    std::function<void(uint64_t)> runTo;
    double Now() const;
};

// The 56-byte WSC mode record: mode word, PIN field (eight digits, or FF FF FF FF and four digits), SSID,
// the access point and its channel, the role (1 enrollee).
Bytes WscModeRecord(uint32_t mode, const std::string& pin, const std::string& ssid, const kxpeer::Mac& bssid,
                    uint8_t channel, uint8_t role);

// The first credential of a 996-byte WPS profile table (nullopt when it holds none that reads whole).
struct WpsCredential {
    std::string ssid;
    uint32_t authType = 0, encrType = 0;
    std::string key;
    kxpeer::Mac mac{};
    std::string security;  // the operating system's profile: "open", "wpa-psk", "wpa2-psk" (empty: none fits)
};
std::optional<WpsCredential> ReadWpsProfile(const Bytes& table);

// The OS side's key log (opt-in, as SSLKEYLOGFILE is for TLS): while one is open, every credential an
// adapter's utility receives through WPS is appended to the file as a line "wpa-pwd PASSPHRASE:SSID" (a
// 64-digit key as "wpa-psk HEX:SSID"), so that a capture's protected frames can be decrypted afterwards. The key
// goes to this file only, never to the report or the trace. An empty path logs nothing; the scope restores the
// path before it on its end.
class WpsKeylogScope {
  public:
    explicit WpsKeylogScope(const std::string& path);
    ~WpsKeylogScope();
    WpsKeylogScope(const WpsKeylogScope&) = delete;
    WpsKeylogScope& operator=(const WpsKeylogScope&) = delete;

  private:
    std::string before_;
};
// Appends a credential to the key log in force (nothing without one); false when the file cannot be written.
bool LogWpsCredential(const WpsCredential& c);

struct WpsOutcome {
    std::optional<WpsCredential> credential;  // obtained, with a profile the operating system connects with
    std::vector<std::string> failures;
};

// The utility's WPS registration as enrollee (push button, or PIN with the access point named): the mode
// request, the status polled until the credential is obtained (or the run ends), the profile read and taken.
WpsOutcome RunWps(UtilityContext& u, const ScenarioAction& act, std::optional<kxpeer::Mac> bssid, unsigned channel);

// Several adapters' utilities register at once (each adapter's user pressed at the same moment): each sends
// its mode request in turn, then all poll their statuses while virtual time runs for every adapter; the
// outcomes in the order of the requests.
struct WpsRequest {
    UtilityContext* u;
    const ScenarioAction* act;
    std::optional<kxpeer::Mac> bssid;
    unsigned channel = 0;
};
std::vector<WpsOutcome> RunWpsTogether(std::vector<WpsRequest>& reqs);

// The 12-byte direct-link parameter record: time-out, the peer, status 0, valid.
Bytes DlsParamRecord(const kxpeer::Mac& peer, uint16_t timeout);

// The registrar of a scenario's access point (`wps_registrar`): its PIN or push button, and the access
// point's own network as its one credential; `selected` says whether the beacons announce a push-button
// registrar.
kxpeer::wsc::SessionConfig WpsRegistrarOf(const ScenarioPeer& p, bool* selected);

}  // namespace kxhost
