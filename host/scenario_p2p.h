// The utility's Wi-Fi Direct configuration commands in scenario runs: the configuration request with the
// command (find, listen, connect by push button or PIN, autonomous group owner, invite, provision, stop)
// and the event record it reads when the driver signals its event object.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/scenario.h"
#include "host/scenario_utility.h"

namespace kxhost {

struct P2pOutcome {
    std::vector<std::string> failures;
    // A connect, invite, autonomous group owner or listen with a method: the event record's code before the
    // command, so that the utility sees the driver's next Wi-Fi Direct event.
    std::optional<uint8_t> watchFrom;
};

// Sends one configuration command for the adapter (`peer`: the other adapter's device address, for the
// commands that name one; a listen with a method also gives the WPS method it takes) and prints the answer;
// when `*enabled` says Wi-Fi Direct is not on, the utility first gives the driver its event object and turns
// Wi-Fi Direct on (and `*enabled` follows).
P2pOutcome RunP2pCommand(UtilityContext& u, const ScenarioAction& act, std::optional<kxpeer::Mac> peer, bool* enabled);

// The utility's look at the Wi-Fi Direct event record (ZEV_OID_N6_QUERY_P2P_STATUS) and link state: the
// event code (nullopt when the request fails) and the link state.
struct P2pEventLook {
    std::optional<uint8_t> event;
    uint32_t linkState = 0;
};
P2pEventLook LookAtP2pEvent(UtilityContext& u);

// The utility has read the event record (ZEV_OID_N6_SET_P2P_EVENT_READY): the driver stops signalling it.
void AcknowledgeP2pEvent(UtilityContext& u);

// The group owner's utility gives the driver the group's PMK, from the passphrase and SSID; false when the
// driver refuses it.
bool GiveGroupPmk(UtilityContext& u, const std::string& ssid, const std::string& passphrase);

// The event record's code once the utility acknowledged the last event (and after the event object's
// registration): nothing new.
constexpr uint8_t kP2pEventTaken = 1;

// Wi-Fi Direct events the utility acts on.
constexpr uint8_t kP2pEventWpsEnrollee = 3;  // the client found its group: WPS as enrollee, then the connect
constexpr uint8_t kP2pEventGroupUp = 5;      // the group owner serves its group
constexpr uint8_t kP2pEventGoStarted = 18;   // the group owner started its group

}  // namespace kxhost
