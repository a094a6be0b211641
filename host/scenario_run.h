// Runs a scenario: the driver module on the emulated chip through the host, the scenario's peers on a
// medium (with their links and an optional pcap of everything on the air), the timed actions at their
// virtual times; then halt, unload and the report. Prints what it did to `out`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/registry_file.h"
#include "host/scenario.h"
#include "host/traffic.h"
#include "sim/peers/radio_peer.h"

namespace kxpeer {
struct ApConfig;
}

namespace kxhost {

class Host;

struct ScenarioOptions {
    std::string module;               // the driver module (pennoc.so)
    std::optional<uint64_t> seconds;  // overrides the scenario's
    std::optional<uint64_t> seed;     // overrides the scenario's
    std::optional<std::string> pcap;  // overrides the scenario's
    std::string keylog;               // the OS side's key log of WPS credentials (empty: none)
    uint32_t switchPoints = 0;        // seeded extra switch points, one in N platform calls (0 off)
    uint32_t traceEcho = 0;
    // Records kept for the run's end up to this level (2: errors, all the report prints); a message above
    // both this and traceEcho is counted and never formatted. The level before the run is restored after it.
    uint32_t traceKeep = 2;
    RegistryFile registry;
    std::string firmwarePath;
    // Called on the host thread once the adapter is up, just before virtual time runs (embedders and tests
    // put their own events on the timeline, such as an event from the chip's firmware).
    std::function<void(Host&)> atStart;
    // The n-th pool allocation (1 = the first) from the start of the adapter's initialize fails, the others
    // succeed (0: none fails): a run shows what the adapter does after initialize tolerated that failure.
    uint64_t failInitializeAllocation = 0;
    // Called for each access point's configuration before it goes on the air (tests change what a scenario
    // file does not say, such as how often the access point resends a handshake message).
    std::function<void(kxpeer::ApConfig&)> apConfig;
};

// What one operating-system action got: the driver's answer to its request (remove: the PnP event has no
// answer, SUCCESS).
// The one adapter's registry key: the scenario's [run] registry values, then the --registry file's over them.
RegistryFile RunRegistry(const Scenario& sc, const ScenarioOptions& opt);

struct OsActionOutcome {
    std::string what;  // "power D3", "remove", "pulled mid-transfer", "scan", "connect", "disconnect"
    double at = 0;     // seconds of virtual time
    uint32_t status = 0;
    bool completed = true;  // false: the request pended and was never completed
    // scan: whether its confirmation came, and the networks listed after it ("SSID@channel"); connect:
    // whether the connection completed with success; disconnect: whether the disassociation was indicated,
    // with its reason (a DOT11_ASSOC_STATUS).
    bool confirmed = false;
    std::vector<std::string> networks;
    uint32_t reason = 0;
    // A utility's step: the connect its operating system then made with the credential it gave ("its
    // credential's connect at 12.345 s"; empty: none).
    std::string then;
};

// wlansim's exit codes: 0 ok; 1 the driver's run failed (initialize, leaks, frames the chip refused); 2 the
// input was refused; 3 the simulator's own fault (its kernel or platform model stopped the run, or it could
// not set itself up): no verdict on the driver.
constexpr int kExitSimulatorFault = 3;

constexpr size_t kOutcomeTrafficWindow = 1024;

struct ScenarioOutcome {
    int rc = 0;  // as wlansim's exit codes
    uint64_t driverAllocs = 0, driverFrees = 0;
    std::optional<uint32_t> initialize;  // what the adapter's initialize returned (none: not reached)
    uint64_t initializeAllocations = 0;  // the pool allocations initialize attempted
    uint64_t poolOutstanding = 0;
    uint64_t framesOnAir = 0;
    uint64_t framesFromAdapter = 0;              // frames the adapters' radios put on the air, retransmissions too
    unsigned adapterChannel = 0;                 // the channel the chip's radio ended on
    std::vector<std::string> adapterViolations;  // transfers the chip's transmit side refused
    std::vector<std::string> peerEvents;         // "name: event" in order per peer
    std::vector<OsActionOutcome> osActions;      // in the order they ran (the utilities' steps among them)
    // A run with Wi-Fi Direct steps: the groups at the run's end ("go owns a Wi-Fi Direct group, client in it";
    // "no Wi-Fi Direct group"); empty in other runs.
    std::string p2pGroups;
    bool surpriseRemoved = false;  // the halt was a surprise-removal halt
    // Test traffic (send, ap-send and the access points' echo): from the operating system to the
    // distribution system or a station, and from the distribution system to the operating system, as
    // the receiving end saw it.
    TrafficFigures fromOs, toOs;
    // What reached each access point's distribution system (by peer name; the last ones its window keeps),
    // and the test payloads of the data frames the operating system was indicated (behind their LLC/SNAP
    // header), in order: the last kOutcomeTrafficWindow of them.
    std::map<std::string, std::vector<kxpeer::Msdu>> dsSinks;
    std::vector<std::vector<uint8_t>> osReceivedTraffic;
    // The native Wi-Fi events the operating system was told of ("T s: text", as the timeline printed them).
    std::vector<std::string> osEvents;
    // What failed, with why (a connect, its keys, a scan, a disconnect, a power request, the test traffic,
    // the chip's refusals, leaks): each makes the run fail (rc 1) and is printed as "failed: ...".
    std::vector<std::string> failures;
};

ScenarioOutcome RunScenario(const Scenario& scenario, const ScenarioOptions& options, std::FILE* out);

// A file the run writes: what names it ("--pcap", "[run] pcap", "--keylog") and its path.
struct RunOutput {
    std::string what, path;
};

// What keeps each output from being written, checked before anything runs (an empty list: nothing): an output
// that is one of the run's inputs (the same file, also through another path or a symbolic link) or another
// output, a directory, or a file that cannot be opened for writing, or created where its directory does not
// exist or cannot be written. Inputs that do not exist are skipped (their own checks refuse them).
std::vector<std::string> OutputFaults(const std::vector<RunOutput>& outputs, const std::vector<std::string>& inputs);

}  // namespace kxhost
