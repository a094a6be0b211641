// The utility's Wi-Fi Direct configuration commands in scenario runs (scenario_p2p.h).
#include "host/scenario_p2p.h"

namespace kxhost {

P2pOutcome RunP2pCommand(UtilityContext& u, const ScenarioAction& act, std::optional<kxpeer::Mac> peer) {
    P2pOutcome o;
    (void)peer;
    std::fprintf(u.out, "  %.3f s: %s: p2p %s: not built\n", u.Now(), u.adapter.c_str(), act.command.c_str());
    o.failures.push_back("p2p " + act.command + ": not built");
    return o;
}

}  // namespace kxhost
