// wlansim: runs the driver on the simulated platform. With no arguments it runs the built-in default
// scenario (a TOML scenario file compiled in: load pennoc, run DriverEntry, initialize an adapter on the
// emulated chip, run ten seconds of virtual time with an access point beaconing, halt, unload, and print
// the trace summary and the allocation/free counts); --scenario FILE runs another.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/host.h"
#include "host/registry_file.h"
#include "host/scenario.h"
#include "host/scenario_run.h"
#include "platform/kernel/heap_pages.h"
#include "platform/kernel/sim_kernel.h"

namespace {

// The module of a driver ("pennoc" or "ostrel") beside this program's build.
std::string DefaultModulePath(const char* argv0, const std::string& driver) {
    std::string self = argv0;
    auto slash = self.rfind('/');
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    return dir + "/../driver/" + driver + ".so";
}

// A whole number in decimal digits that fits in 64 bits: CLI11 would otherwise call "abc" out of range, a
// sign would wrap into an unsigned value and a larger number would be clamped to 2^64 - 1.
const CLI::Validator kWholeNumber(
    [](std::string& s) {
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
            return "'" + s + "' is not a whole number";
        uint64_t v = 0;
        for (char c : s) {
            const auto d = static_cast<uint64_t>(c - '0');
            if (v > (UINT64_MAX - d) / 10) return "'" + s + "' is larger than " + std::to_string(UINT64_MAX);
            v = v * 10 + d;
        }
        return std::string();
    },
    "", "whole number");

}  // namespace

int main(int argc, char** argv) {
    // A saturated traffic run builds up some 20-30 MiB of heap (the run's records, queues and the driver's
    // pool): faulted in 2 MiB at a time, not 4 KiB.
    kxsim::HeapOnHugePages(size_t{24} << 20);
#ifdef KX_WLANSIM_OSTREL_ONLY
    const char* about =
        "wlansim: runs the ostrel driver (NDIS 5.1, this build's only one) on the simulated platform, "
        "the emulated chip and the simulated air";
#else
    const char* about =
        "wlansim: runs the pennoc driver (NDIS 6; --driver ostrel: NDIS 5.1) on the simulated "
        "platform, the emulated chip and the simulated air";
#endif
    CLI::App app{about};
    app.footer(
        "Exit codes: 0 everything asked for worked; 1 something failed (a connect, its keys, a scan, a disconnect,\n"
        "a power request, the access point's start, a peer's step, test traffic lost or damaged, a transfer the chip\n"
        "refused, memory the driver left behind, a capture not written whole); 2 the input was refused (an option,\n"
        "a scenario, registry or firmware file, an output that cannot be written); 3 the simulator's own fault (its\n"
        "kernel or platform model stopped the run, or it could not set itself up): no verdict on the driver.\n"
        "--list-keys lists the actions and every key of a scenario, and which keys each action takes. Scenario\n"
        "files, every key and the report: docs/scenarios.md.");
    uint64_t seconds = 0;
    uint64_t seed = 0;
    uint32_t echo = 0;
    uint32_t switchPoints = 0;
    std::string module;
#ifdef KX_WLANSIM_OSTREL_ONLY
    std::string driver = "ostrel";  // the 32-bit build carries ostrel alone
#else
    std::string driver = "pennoc";
#endif
    std::string registryPath, firmwarePath, scenarioPath, pcap;
    bool listRegistry = false, registryDefaults = false, printScenario = false;
    auto* secondsOpt = app.add_option("--seconds", seconds,
                                      "virtual seconds to run, 1..1000000 as a scenario's (overrides the scenario's)")
                           ->check(kWholeNumber)
                           ->check(CLI::Range(uint64_t{1}, kxhost::kMaxScenarioSeconds));
    auto* seedOpt = app.add_option("--seed", seed,
                                   "seed of the run, 0..9223372036854775807 as a scenario's (overrides the scenario's)")
                        ->check(kWholeNumber)
                        ->check(CLI::Range(uint64_t{0}, uint64_t{INT64_MAX}));
    app.add_option("--switch-points", switchPoints,
                   "extra seeded switch points at one in N platform calls, so that seeds explore interleavings (0 off)")
        ->check(kWholeNumber);
    auto* moduleOpt = app.add_option("--module", module, "the driver module to load")->check(CLI::ExistingFile);
    auto* driverOpt =
        app.add_option("--driver", driver, "the driver whose module is loaded: pennoc (NDIS 6) or ostrel (NDIS 5.1)")
            ->check(CLI::IsMember({"pennoc", "ostrel"}));
    app.add_option("--trace", echo, "echo driver trace messages up to LEVEL (1 critical .. 5 verbose)")
        ->check(CLI::Range(0, 5));
    app.add_option("--registry", registryPath,
                   "the adapter's registry key, one 'Name = value' per line (a regular file of at most 1 MiB)");
    app.add_option("--firmware", firmwarePath, "the firmware image the host serves (default: a generated image)");
    app.add_option("--scenario", scenarioPath, "a TOML scenario file: run length, peers on the air, timed actions");
    auto* pcapOpt = app.add_option("--pcap", pcap,
                                   "write everything on the air to this pcap file (a regular file or a new one; a "
                                   "write that fails during the run fails the run)");
    std::string keylog;
    app.add_option("--keylog", keylog,
                   "append each credential an adapter's utility receives through WPS to FILE (\"wpa-pwd "
                   "PASSPHRASE:SSID\" lines, to decrypt the capture)");
    app.add_flag("--print-default-scenario", printScenario, "print the built-in default scenario and exit");
    bool listKeys = false;
    app.add_flag("--list-keys", listKeys, "list the scenario file's tables, their keys and the actions, and exit");
    app.add_flag("--list-registry", listRegistry, "list every registry parameter: default, range and the value taken");
    app.add_flag("--registry-defaults", registryDefaults, "print a registry file with every parameter at its default");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    // An option that names a file names one: an empty name would quietly mean the built-in scenario, no capture
    // or no registry.
    const std::pair<const char*, const char*> fileOptions[] = {{"--scenario", "to run the built-in scenario"},
                                                               {"--pcap", "to write no capture"},
                                                               {"--registry", "for the registry's defaults"},
                                                               {"--firmware", "for the generated image"},
                                                               {"--keylog", "to log no keys"},
                                                               {"--module", "for the driver built beside wlansim"}};
    for (const auto& [name, without] : fileOptions) {
        const CLI::Option* o = app.get_option(name);
        if (o->count() != 0 && o->as<std::string>().empty()) {
            std::fprintf(stderr, "wlansim: %s '': names no file (leave the option out %s)\n", name, without);
            return 2;
        }
    }
    if (listKeys) {
        std::fputs(kxhost::ScenarioKeysText().c_str(), stdout);
        return 0;
    }
    if (printScenario) {
        std::fputs(kxhost::DefaultScenarioText().c_str(), stdout);
        return 0;
    }
    if (registryDefaults) {
        std::fputs(kxhost::RegistryDefaultsText().c_str(), stdout);
        return 0;
    }
    kxhost::RegistryFile registry;
    if (!registryPath.empty()) {
        std::string err;
        if (!kxhost::LoadRegistryFile(registryPath, &registry, &err)) {
            std::fprintf(stderr, "wlansim: %s\n", err.c_str());
            return 2;
        }
        for (const auto& e : registry.errors)
            std::fprintf(stderr, "wlansim: %s: %s\n", registryPath.c_str(), e.c_str());
        // Values the driver would not read as written are refused too, so that nothing falls back unseen;
        // the listing still shows what the driver would take of them.
        for (const auto& p : registry.problems)
            std::fprintf(stderr, "wlansim: %s: %s\n", registryPath.c_str(), p.c_str());
        if (!registry.errors.empty() || (!registry.problems.empty() && !listRegistry)) return 2;
    }
    if (listRegistry) {
        kxhost::Host host(seedOpt->count() ? seed : 1);
        NDIS_HANDLE handle = kxsim::NdisHostCreateAdapterHandle();
        if (handle == nullptr) {
            std::fprintf(stderr, "wlansim: the simulator could not create an adapter handle\n");
            return kxhost::kExitSimulatorFault;
        }
        kxhost::ApplyRegistryFile(handle, registry);
        std::fputs(kxhost::RegistryListing(handle, &registry).c_str(), stdout);
        kxsim::NdisHostFreeAdapterHandle(handle);
        return registry.problems.empty() ? 0 : 2;
    }

    kxhost::Scenario scenario;
    std::vector<std::string> errors;
    const bool ok = scenarioPath.empty()
                        ? kxhost::ParseScenario(kxhost::DefaultScenarioText(), "(default scenario)", &scenario, &errors)
                        : kxhost::LoadScenarioFile(scenarioPath, &scenario, &errors);
    if (!ok) {
        for (const auto& e : errors) std::fprintf(stderr, "wlansim: %s\n", e.c_str());
        std::fprintf(stderr, "wlansim: scenario refused, nothing run\n");
        return 2;
    }
    // A peer on an adapter's address is refused before any driver loads, peer goes on the air or capture opens.
    if (std::vector<std::string> clashes; kxhost::PeersTakeAdapterAddresses(scenario, registry, &clashes)) {
        for (const auto& e : clashes) std::fprintf(stderr, "wlansim: %s\n", e.c_str());
        std::fprintf(stderr, "wlansim: scenario refused, nothing run\n");
        return 2;
    }
    kxhost::ScenarioOptions options;
    // A scenario's [[adapter]] entries name their driver unless the command line does.
    if (!driverOpt->count() && !scenario.adapters.empty()) driver = scenario.adapters.front().driver;
    options.module = moduleOpt->count() ? module : DefaultModulePath(argv[0], driver);
    // Every file the run writes can be written and is none it reads, checked before anything runs.
    std::vector<kxhost::RunOutput> outputs;
    if (pcapOpt->count()) {
        outputs.push_back({"--pcap", pcap});
    } else if (!scenario.pcap.empty()) {
        outputs.push_back({"the scenario's pcap", scenario.pcap});
    }
    if (!keylog.empty()) outputs.push_back({"--keylog", keylog});
    std::vector<std::string> inputs = {scenarioPath, registryPath, firmwarePath, options.module};
    for (const kxhost::ScenarioAdapter& a : scenario.adapters) {
        inputs.push_back(a.registryPath);
        inputs.push_back(a.firmware);
    }
    if (const auto faults = kxhost::OutputFaults(outputs, inputs); !faults.empty()) {
        for (const auto& f : faults) std::fprintf(stderr, "wlansim: %s\n", f.c_str());
        std::fprintf(stderr, "wlansim: output refused, nothing run\n");
        return 2;
    }
    if (secondsOpt->count()) options.seconds = seconds;
    if (seedOpt->count()) options.seed = seed;
    if (pcapOpt->count()) options.pcap = pcap;
    options.keylog = keylog;
    options.switchPoints = switchPoints;
    options.traceEcho = echo;
    options.registry = registry;
    options.firmwarePath = firmwarePath;
    return kxhost::RunScenario(scenario, options, stdout).rc;
}
