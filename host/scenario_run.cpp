// The scenario runner: what no driver could run is refused before any driver loads; the rest runs with its
// adapters, one or several (scenario_adapters.h).
#include "host/scenario_run.h"

#include <string>

#include "host/host.h"
#include "host/scenario_adapters.h"

namespace kxhost {

namespace {

// A scenario of one adapter that asks the adapters' runner for ad hoc alone: connects with bss = "ibss" and
// the traffic of its IBSS stations.
bool AdhocOfOneAdapter(const Scenario& sc) {
    if (!sc.adapters.empty()) return false;
    for (const ScenarioPeer& p : sc.peers)
        if (!p.wpsRegistrar.empty()) return false;
    for (const ScenarioAction& a : sc.actions) {
        if (a.what == "wps" || a.what == "tdls" || a.what == "dls" || a.what == "p2p" || a.what == "start-ap")
            return false;
        if (a.what != "peer-send") continue;
        const ScenarioPeer* p = nullptr;
        for (const ScenarioPeer& q : sc.peers)
            if (q.name == a.peer) p = &q;
        if (p == nullptr || p->kind != "ibss") return false;
    }
    return true;
}

// Whether the module registers as an NDIS 5.1 miniport: its DriverEntry, run once in a kernel of its own.
bool ModuleIsNdis51(const ScenarioOptions& opt) {
    Host probe(0);
    if (!probe.LoadModule(opt.module, nullptr)) return false;  // the runner says why when it loads it
    const bool ndis51 = NT_SUCCESS(probe.CallDriverEntry()) && probe.Ndis51();
    probe.Unload();
    return ndis51;
}

}  // namespace

RegistryFile RunRegistry(const Scenario& sc, const ScenarioOptions& opt) {
    RegistryFile registry = ParseRegistryText(sc.registryText);
    registry.values.insert(registry.values.end(), opt.registry.values.begin(), opt.registry.values.end());
    return registry;
}

ScenarioOutcome RunScenario(const Scenario& sc, const ScenarioOptions& opt, std::FILE* out) {
    // What the NDIS 5.1 side (ostrel) has no requests for: several adapters on one OS side, a WPS registrar to
    // enroll with, WPS, direct links, Wi-Fi Direct, a peer's test traffic but an IBSS station's.
    std::string needs;
    auto need = [&needs](const std::string& what) {
        if (needs.find(what) == std::string::npos) needs += (needs.empty() ? "" : ", ") + what;
    };
    if (sc.adapters.size() > 1) need(std::to_string(sc.adapters.size()) + " adapters (one OS side plays one)");
    for (const ScenarioPeer& p : sc.peers)
        if (!p.wpsRegistrar.empty()) need("a WPS registrar to enroll with (line " + std::to_string(p.line) + ")");
    for (const ScenarioAction& a : sc.actions)
        if (a.what == "wps" || a.what == "tdls" || a.what == "dls" || a.what == "p2p" || a.what == "peer-send")
            need("'" + a.what + "' (line " + std::to_string(a.line) + ")");
    // A file whose first adapter names ostrel runs each adapter with the driver its entry names.
    const bool ostrelFirst = !sc.adapters.empty() && sc.adapters.front().driver == "ostrel";
    if (!needs.empty() && !AdhocOfOneAdapter(sc) && !ostrelFirst && ModuleIsNdis51(opt)) {
        // Refused before the run's driver loads and before a capture is written, naming what ostrel lacks.
        std::fprintf(stderr,
                     "wlansim: %s: the NDIS 5.1 side (ostrel) plays one adapter and has no WPS, direct-link, Wi-Fi "
                     "Direct or peer-send requests; this scenario needs %s: refused, nothing run\n",
                     sc.source.c_str(), needs.c_str());
        ScenarioOutcome refused;
        refused.rc = 2;
        return refused;
    }
    return RunAdapterScenario(sc, opt, out);
}

}  // namespace kxhost
