// Runs a scenario: the driver module on the emulated chip through the host, the scenario's peers on a
// medium (with their links and an optional pcap of everything on the air), the timed actions at their
// virtual times; then halt, unload and the report. Prints what it did to `out`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host/registry_file.h"
#include "host/scenario.h"

namespace kxhost {

struct ScenarioOptions {
    std::string module;               // the driver module (pennoc.so)
    std::optional<uint64_t> seconds;  // overrides the scenario's
    std::optional<uint64_t> seed;     // overrides the scenario's
    std::optional<std::string> pcap;  // overrides the scenario's
    uint32_t switchPoints = 0;        // seeded extra switch points, one in N platform calls (0 off)
    uint32_t traceEcho = 0;
    RegistryFile registry;
    std::string firmwarePath;
};

struct ScenarioOutcome {
    int rc = 0;  // 0 ok, 1 the run failed (initialize, leaks), 2 the input was refused
    uint64_t driverAllocs = 0, driverFrees = 0;
    uint64_t poolOutstanding = 0;
    uint64_t framesOnAir = 0;
    std::vector<std::string> peerEvents;  // "name: event" in order per peer
};

ScenarioOutcome RunScenario(const Scenario& scenario, const ScenarioOptions& options, std::FILE* out);

}  // namespace kxhost
