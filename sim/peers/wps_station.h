// A client station that enrolls by WPS: a `ClientStation` whose EAPOL goes to a `wsc::Enrollee` (the EAP
// peer), which answers the access point's or group owner's registrar. Its association request carries
// the enrollee's WPS element unless told otherwise; `StartRegistration` sends EAPOL-Start. EAPOL frames
// that are not EAP (a 4-way handshake's message 1, say) are kept in `OtherEapol` and not answered.
#pragma once

#include <memory>
#include <vector>

#include "sim/peers/client_station.h"
#include "sim/peers/wps_session.h"

namespace kxpeer {

class WpsStation : public ClientStation {
  public:
    WpsStation(kxsim::Medium& air, StationConfig config, const wsc::SessionConfig& enrollee,
               bool wpsElementInAssoc = true);

    void StartRegistration();
    const wsc::Enrollee& Enrollee() const { return *enrollee_; }
    const std::vector<Bytes>& OtherEapol() const { return otherEapol_; }

  private:
    std::unique_ptr<wsc::Enrollee> enrollee_;
    std::vector<Bytes> otherEapol_;
};

// The WPS element (221, 00-50-F2 type 4) of an enrollee's association request: version 1.0, request type
// enrollee (1), and the Version2 extension unless version2 is 0.
Bytes WpsEnrolleeAssocElement(uint8_t version2 = wsc::kVersion2);

}  // namespace kxpeer
