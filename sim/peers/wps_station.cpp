/*
 * Feeds the EAP bodies a client station receives to its WPS enrollee session and sends back
 * whatever the session answers, one reply at most per frame. The association element takes its
 * Version2 from the same session config, so both announce one protocol version. After the
 * EAPOL-Start this side only reacts to received frames.
 */
#include "sim/peers/wps_station.h"

#include "sim/peers/ieee80211.h"

namespace kxpeer {

namespace {

StationConfig WithWpsElement(StationConfig c, bool add, uint8_t version2) {
    if (add) Put(c.extraAssocElements, WpsEnrolleeAssocElement(version2));
    return c;
}

}  // namespace

Bytes WpsEnrolleeAssocElement(uint8_t version2) {
    wsc::AttrWriter w;
    w.AddU8(wsc::kAttrVersion, wsc::kVersion1).AddU8(wsc::kAttrRequestType, 1);
    if (version2 != 0) w.AddVersion2(version2);
    Bytes body = {0x00, 0x50, 0xF2, 0x04};
    Put(body, w.bytes());
    Bytes element;
    PutElement(element, kEidVendor, body);
    return element;
}

WpsStation::WpsStation(kxsim::Medium& air, StationConfig config, const wsc::SessionConfig& enrollee,
                       bool wpsElementInAssoc)
    : ClientStation(air, WithWpsElement(std::move(config), wpsElementInAssoc, enrollee.device.version2)),
      enrollee_(std::make_unique<wsc::Enrollee>(enrollee)) {
    // Set in the constructor body because the handler uses enrollee_, which is built only after
    // the base class.
    SetEapolHandler([this](const Bytes& eapol) {
        auto p = wsc::ParseEapol(eapol);
        if (!p || p->type != wsc::kEapolTypeEap) {
            otherEapol_.push_back(eapol);
            return;
        }
        if (auto out = enrollee_->Receive(p->body)) SendEapol(wsc::BuildEapol(2, wsc::kEapolTypeEap, *out));
    });
}

void WpsStation::StartRegistration() { SendEapol(wsc::BuildEapol(2, wsc::kEapolTypeStart, {})); }

}  // namespace kxpeer
