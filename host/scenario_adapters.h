// The scenario runner: every scenario runs here, a file without [[adapter]] entries as a run of one adapter
// (named "adapter", its lines without the name), a file with entries as a run of each, every adapter another
// adapter of the one driver module (or of the other driver's, beside it) on the same simulated kernel, NDIS
// model and air, each with its own registry key, emulated chip, USB bus and operating-system side; every
// action names the adapter it acts on (the first one by default).
//
// The steps the operating systems and the maker's utility take, and their outcomes, are printed on the
// timeline; a step that fails (a request refused, a connection or registration that does not complete, a
// direct link that carries nothing, test traffic that does not arrive) fails the run, named in its last lines.
#pragma once

#include <cstdio>

#include "host/scenario.h"
#include "host/scenario_run.h"

namespace kxhost {

// Whether the scenario has [[adapter]] entries or asks for what only the native Wi-Fi side and the utility
// offer beside the plain steps (WPS, direct links, Wi-Fi Direct, a peer's test traffic, an ad hoc connect).
bool UsesAdapterRunner(const Scenario& sc);

ScenarioOutcome RunAdapterScenario(const Scenario& sc, const ScenarioOptions& options, std::FILE* out);

}  // namespace kxhost
