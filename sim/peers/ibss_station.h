// A simulated IBSS (ad hoc) station written from IEEE 802.11-2020: it beacons at its beacon interval
// with the IBSS capability bit and the IBSS parameter set, answers probe requests for its SSID or the
// wildcard, and exchanges open data frames (A3 the BSSID) with other members.
#pragma once

#include <functional>

#include <string>
#include <vector>

#include "sim/peers/radio_peer.h"

namespace kxpeer {

struct IbssConfig {
    std::string name = "ibss";
    std::string ssid = "kx-adhoc";
    Mac address = {0x02, 0x33, 0x44, 0x55, 0x66, 0x01};
    Mac bssid = {0x02, 0x5A, 0x5A, 0x00, 0x00, 0x01};  // locally administered, individual
    unsigned channel = 6;
    uint16_t beaconIntervalTu = 100;
    uint16_t atimWindowTu = 0;
    bool privacy = false;  // the privacy capability bit (a WEP IBSS)
    bool ht = false;       // HT Capabilities and HT Operation elements in beacons and probe responses
};

class IbssStation : public RadioPeer {
  public:
    IbssStation(kxsim::Medium& air, const IbssConfig& config);
    ~IbssStation() override;

    void SwitchOff() override;
    void SwitchOn() override;
    void SendData(const Mac& da, const Bytes& payload);
    const std::vector<Msdu>& Received() const { return received_; }
    // Called with each MSDU as it is taken (after it joined Received).
    void SetReceiveObserver(std::function<void(const Msdu&)> observer) { receiveObserver_ = std::move(observer); }
    uint64_t BeaconCount() const { return beacons_; }
    const IbssConfig& Config() const { return config_; }
    // The beacon the station sends next (header, fixed fields, elements), as it would put it on the air.
    Bytes BeaconFrame() const;

  protected:
    void OnFrame(const kxsim::AirFrame& frame) override;

  private:
    void ScheduleBeacon();
    Bytes Body() const;

    IbssConfig config_;
    uint64_t beaconTimer_ = 0;
    uint64_t beaconJitter_ = 0;  // how late the last beacon went after its target time
    uint64_t beacons_ = 0;
    std::vector<Msdu> received_;
    std::function<void(const Msdu&)> receiveObserver_;
};

}  // namespace kxpeer
