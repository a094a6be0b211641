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

// A persistent group the utility stored in the driver's persistent-group table: this device's role in it
// (1 group owner, 2 client), the group owner's device address and the group's credential.
struct P2pStoredGroup {
    uint8_t myRule = 0;
    kxpeer::Mac owner{};
    WpsCredential credential;
};

// What the utility keeps of Wi-Fi Direct for its adapter between steps: whether the user asked for
// persistent groups (ZEV_OID_N6_SET_P2P_PERSIST before Wi-Fi Direct goes on), and the group it stored.
struct P2pUtilityMemory {
    bool persistent = false;
    std::optional<P2pStoredGroup> group;
    bool servesGroup = false;       // the adapter owns a running group (its utility saw event 5 or 18)
    bool invitedIntoGroup = false;  // it invited a device into that group: a refusal (event 21) may follow
    ScenarioAction accept;          // the provision by which the user accepted an invitation into a running group
};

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
// With `persistent` on the action the utility keeps persistent groups from then on (`memory`).
P2pOutcome RunP2pCommand(UtilityContext& u, const ScenarioAction& act, std::optional<kxpeer::Mac> peer, bool* enabled,
                         P2pUtilityMemory* memory);

// The utility stores the group it formed as persistent (ZEV_OID_N6_SET_P2P_PERST_TAB, the 1,060-byte table with
// this one group) when the user asked for persistent groups; false when the driver refused the table.
bool StorePersistentGroup(UtilityContext& u, P2pUtilityMemory* memory, uint8_t myRule, const kxpeer::Mac& owner,
                          const WpsCredential& credential);

// The 1,060-byte persistent-group table with one group: count, then the entry (valid, role, the group
// owner's address, the credential as a WPS profile).
Bytes PersistentTableRecord(const P2pStoredGroup& g);

// The user accepts an invitation into the running group of `owner` (event 11): the utility asks the owner by
// provision discovery with the method of `listen` (the WPS method, then the provision request) and waits on
// for the group.
P2pOutcome AcceptInvitation(UtilityContext& u, const ScenarioAction& listen, const kxpeer::Mac& owner, bool* enabled,
                            P2pUtilityMemory* memory);

// The utility's look at the Wi-Fi Direct event record (ZEV_OID_N6_QUERY_P2P_STATUS) and link state: the
// event code (nullopt when the request fails) and the link state.
struct P2pEventLook {
    std::optional<uint8_t> event;
    uint32_t linkState = 0;
    uint8_t errorCode = 0;  // with event 21: the driver's reason (byte 1 of the record)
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
constexpr uint8_t kP2pEventWpsEnrollee = 3;   // the client found its group: WPS as enrollee, then the connect
constexpr uint8_t kP2pEventGroupUp = 5;       // the group owner serves its group
constexpr uint8_t kP2pEventClientJoined = 8;  // the group owner's group has its client
constexpr uint8_t kP2pEventInvited = 11;      // a group owner invited the device into its running group
constexpr uint8_t kP2pEventGoStarted = 18;    // the group owner started its group
constexpr uint8_t kP2pEventRefused = 21;      // the negotiation or invitation was refused (both GO intents 15, no
                                              // common channel, the peer's limit or its user, no persistent group)

}  // namespace kxhost
