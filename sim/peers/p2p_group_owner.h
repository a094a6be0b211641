// A simulated Wi-Fi P2P group owner: the access point of sim/peers (association, WPA2-PSK handshake, data)
// with the P2P group's face. Its SSID is "DIRECT-" and two characters (and a postfix); it beacons and
// answers probe requests for its SSID, the wildcard or the P2P wildcard "DIRECT-" with OFDM rates only at
// 6 Mb/s. Beacons carry a WSC element and a P2P element with P2P Capability (the group owner bit) and the
// P2P Device ID; probe responses a WSC element (response type AP) and a P2P element with P2P Capability,
// P2P Device Info and P2P Group Info: one client descriptor for each associated station whose association
// request carried a P2P element with Device Info, then the descriptors a test adds. An optional Notice of
// Absence goes in both, in the same P2P element or in one of its own after it. A P2P probe with a Device ID
// is answered only when it names the owner's device address or a listed client's.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/peers/access_point.h"
#include "sim/peers/p2p_ie.h"

namespace kxpeer {

struct P2pGoConfig {
    ApConfig ap = DefaultAp();
    Mac deviceAddress = {0x02, 0x50, 0x6F, 0x00, 0x0F, 0x01};  // the P2P device address (ap.bssid: interface)
    std::string deviceName = "kx-go";
    uint16_t configMethods = kWscPushButton | kWscDisplay;
    Bytes primaryType = DeviceType(1, 1);
    uint8_t deviceCapability = kP2pDevServiceDiscovery | kP2pDevInvitation;
    uint8_t groupCapability = kP2pGroupOwner;  // the owner bit is always set
    std::optional<NoticeOfAbsence> noa;
    bool noaOwnIe = false;  // the Notice of Absence in a P2P element of its own, after the other one

    static ApConfig DefaultAp() {
        ApConfig a;
        a.ssid = "DIRECT-Kx-go";
        a.bssid = {0x02, 0x50, 0x6F, 0x00, 0x0F, 0x02};
        a.channel = 6;
        a.security = SecurityConfig::Wpa2Psk("p2p-group-secret");
        a.ofdmOnly = true;
        return a;
    }
};

class P2pGroupOwner : public AccessPoint {
  public:
    P2pGroupOwner(kxsim::Medium& air, const P2pGoConfig& config);

    const P2pGoConfig& GoConfig() const { return go_; }
    void SetNoa(std::optional<NoticeOfAbsence> noa, bool ownIe);
    // Descriptors listed in Group Info after those of the associated P2P clients.
    void SetListedClients(const std::vector<P2pClientInfo>& clients) { listed_ = clients; }
    // The Group Info's descriptors as the next probe response lists them.
    std::vector<P2pClientInfo> Clients() const;
    // The P2P elements of a beacon or a probe response.
    Bytes P2pElements(bool probeResponse) const;

  protected:
    void AppendElements(Bytes& body, bool probeResponse) const override;
    bool AnswersProbeSsid(const Bytes& ssid) const override;
    // A P2P probe naming a device (Device ID) is for the owner or one of its clients.
    bool RefusesProbe(const Elements& probe) const override;
    void OnStationAssociated(const Mac& sta, const Elements& request) override;

  private:
    P2pGoConfig go_;
    std::map<Mac, P2pClientInfo> p2pClients_;  // by interface address, from association requests
    std::vector<P2pClientInfo> listed_;
};

}  // namespace kxpeer
