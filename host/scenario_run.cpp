// The scenario runner: what no driver could run is refused before any driver loads; the rest runs with its
// adapters, one or several (scenario_adapters.h).
#include "host/scenario_run.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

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

// Whether two paths name one file (through links, relative paths, hard links): both must exist.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// A file system of the kernel's own files: /proc, /sys and the like.
bool KernelFileSystem(decltype(statfs::f_type) type) {
    constexpr decltype(statfs::f_type) kTypes[] = {
        0x9fa0,      // proc
        0x62656572,  // sysfs
        0x64626720,  // debugfs
        0x74726163,  // tracefs
        0x73636673,  // securityfs
        0x27e0eb,    // cgroup
        0x63677270,  // cgroup2
        0x62656570,  // configfs
    };
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// Why a path cannot be written (empty: it can): an existing file is opened for writing without being changed;
// a new one needs a directory that exists and may be written.
std::string UnwritableFault(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (fs::exists(st)) {
        if (fs::is_directory(st)) return "is a directory";
        // A device (/dev/full), a pipe or a socket takes writes a file would not, or fails them mid-run.
        if (!fs::is_regular_file(st)) return "is no regular file: the run writes a file";
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return "cannot be opened for writing";
        // The kernel's own files (/proc, /sys) open for writing but take no file's contents.
        struct statfs fsInfo {};
        const bool kernelFiles = fstatfs(fd, &fsInfo) == 0 && KernelFileSystem(fsInfo.f_type);
        close(fd);
        if (kernelFiles) return "is one of the kernel's own files (/proc, /sys): it takes no file's contents";
        return {};
    }
    const fs::path parent = fs::path(path).has_parent_path() ? fs::path(path).parent_path() : fs::path(".");
    if (!fs::is_directory(parent, ec)) return "cannot be created: " + parent.string() + " is no directory";
    if (access(parent.c_str(), W_OK | X_OK) != 0) return "cannot be created in " + parent.string();
    if (struct statfs fsInfo{}; statfs(parent.c_str(), &fsInfo) == 0 && KernelFileSystem(fsInfo.f_type))
        return "cannot be created in " + parent.string() + ": the kernel's own files are there";
    return {};
}

}  // namespace

std::vector<std::string> OutputFaults(const std::vector<RunOutput>& outputs, const std::vector<std::string>& inputs) {
    std::vector<std::string> faults;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const RunOutput& o = outputs[i];
        std::string why;
        for (const std::string& in : inputs)
            if (why.empty() && SameFile(o.path, in)) why = "is the input " + in + ": writing it would destroy it";
        for (size_t j = 0; j < i && why.empty(); ++j)
            if (o.path == outputs[j].path || SameFile(o.path, outputs[j].path))
                why = "is also " + outputs[j].what + "'s file";
        if (why.empty()) why = UnwritableFault(o.path);
        if (!why.empty()) faults.push_back(o.what + " " + o.path + " " + why);
    }
    return faults;
}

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
