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
};

// Sends one configuration command for the adapter (`peer`: the other adapter's device address, for the
// commands that name one) and prints the answer.
P2pOutcome RunP2pCommand(UtilityContext& u, const ScenarioAction& act, std::optional<kxpeer::Mac> peer);

}  // namespace kxhost
