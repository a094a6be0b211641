// Runs of several adapters: a scenario with [[adapter]] entries (or one that asks for what only such runs
// do: WPS, direct links, Wi-Fi Direct, a peer's test traffic) runs every adapter as another adapter of the
// one driver module on the same simulated kernel, NDIS model and air, each with its own registry key,
// emulated chip, USB bus and operating-system side; every action names the adapter it acts on.
//
// The steps the operating systems and the maker's utility take, and their outcomes, are printed on the
// timeline; a step that fails (a request refused, a connection or registration that does not complete, a
// direct link that carries nothing, test traffic of which nothing arrives) fails the run, named in its
// last lines.
#pragma once

#include <cstdio>

#include "host/scenario.h"
#include "host/scenario_run.h"

namespace kxhost {

// Whether the scenario runs here rather than in the single-adapter runner.
bool UsesAdapterRunner(const Scenario& sc);

ScenarioOutcome RunAdapterScenario(const Scenario& sc, const ScenarioOptions& options, std::FILE* out);

}  // namespace kxhost
