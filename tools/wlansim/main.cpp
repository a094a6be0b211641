// wlansim: runs the driver on the simulated platform. With no arguments it runs the built-in default
// scenario: load pennoc, run DriverEntry, initialize an adapter, run a few seconds of virtual time, halt,
// unload, and print the trace summary and the allocation/free counts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/registry_file.h"
#include "platform/trace/trace_host.h"

namespace {

std::string DefaultModulePath(const char* argv0) {
    std::string self = argv0;
    auto slash = self.rfind('/');
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    return dir + "/../driver/pennoc.so";
}

void Usage() {
    std::printf(
        "usage: wlansim [--seconds N] [--seed S] [--module PATH] [--trace LEVEL] [--registry FILE]\n"
        "               [--firmware FILE]\n"
        "       wlansim --list-registry [--registry FILE]\n"
        "       wlansim --registry-defaults\n"
        "  Runs pennoc on the simulated platform (default scenario: 10 s of virtual time).\n"
        "  --trace LEVEL        echo driver trace messages up to LEVEL (1 critical .. 5 verbose)\n"
        "  --registry FILE      the adapter's registry key, one 'Name = value' per line\n"
        "  --firmware FILE      the firmware image the host serves (default: a generated image)\n"
        "  --list-registry      list every registry parameter: default, range and the value taken\n"
        "  --registry-defaults  print a registry file with every parameter at its default\n");
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t seconds = 10;
    uint64_t seed = 1;
    uint32_t echo = 0;
    std::string module = DefaultModulePath(argv[0]);
    std::string registryPath;
    std::string firmwarePath;
    bool listRegistry = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--seconds") {
            seconds = std::strtoull(next(), nullptr, 0);
        } else if (a == "--seed") {
            seed = std::strtoull(next(), nullptr, 0);
        } else if (a == "--module") {
            module = next();
        } else if (a == "--trace") {
            echo = static_cast<uint32_t>(std::strtoul(next(), nullptr, 0));
        } else if (a == "--registry") {
            registryPath = next();
        } else if (a == "--firmware") {
            firmwarePath = next();
        } else if (a == "--list-registry") {
            listRegistry = true;
        } else if (a == "--registry-defaults") {
            std::fputs(kxhost::RegistryDefaultsText().c_str(), stdout);
            return 0;
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else {
            Usage();
            return 2;
        }
    }

    kxhost::RegistryFile registry;
    if (!registryPath.empty()) {
        std::string err;
        if (!kxhost::LoadRegistryFile(registryPath, &registry, &err)) {
            std::fprintf(stderr, "wlansim: %s\n", err.c_str());
            return 2;
        }
        for (const auto& e : registry.errors) {
            std::fprintf(stderr, "wlansim: %s: %s\n", registryPath.c_str(), e.c_str());
        }
        if (!registry.errors.empty()) return 2;
    }
    if (listRegistry) {
        kxhost::Host host(seed);
        NDIS_HANDLE handle = kxsim::NdisHostCreateAdapterHandle();
        kxhost::ApplyRegistryFile(handle, registry);
        std::fputs(kxhost::RegistryListing(handle).c_str(), stdout);
        kxsim::NdisHostFreeAdapterHandle(handle);
        return 0;
    }

    auto wallStart = std::chrono::steady_clock::now();
    int rc = 0;
    {
        kxhost::Host host(seed);
        host.SetRegistry(registry);
        if (!firmwarePath.empty()) {
            std::string err;
            if (!host.SetFirmwareFile(firmwarePath, &err)) {
                std::fprintf(stderr, "wlansim: %s\n", err.c_str());
                return 2;
            }
        }
        kxsim::TraceSetEchoLevel(echo);
        std::string err;
        if (!host.LoadModule(module, &err)) {
            std::fprintf(stderr, "wlansim: cannot load %s: %s\n", module.c_str(), err.c_str());
            return 1;
        }
        std::printf("wlansim: loaded %s\n", module.c_str());
        NTSTATUS s = host.CallDriverEntry();
        std::printf("DriverEntry: 0x%08x\n", static_cast<unsigned>(s));
        if (!NT_SUCCESS(s)) return 1;
        NDIS_STATUS init = host.InitializeAdapter();
        std::printf("Initialize: 0x%08x\n", static_cast<unsigned>(init));
        if (auto fw = host.Firmware()) {
            const kxdev::FirmwareState st = fw->State();
            std::printf("firmware: %zu-byte image, %s (%u image%s started, %zu protocol violations)\n",
                        host.FirmwareImage().size(), st.running ? "running" : "not running", st.runs,
                        st.runs == 1 ? "" : "s", fw->Violations().size());
        }
        if (init == NDIS_STATUS_SUCCESS) {
            host.Run(kxsim::Sec(seconds));
            std::printf("ran %llu s of virtual time (%llu timer expiries, %llu hand-overs)\n",
                        static_cast<unsigned long long>(seconds),
                        static_cast<unsigned long long>(kxsim::TimerExpiryCount()),
                        static_cast<unsigned long long>(kxsim::HandOverCount()));
            host.HaltAdapter();
        } else {
            rc = 1;
        }
        host.Unload();
        auto report = host.Report();
        std::printf("trace: %s\n", report.traceSummary.c_str());
        std::printf("halt report: driver allocations %u, frees %u\n", report.driverAllocs, report.driverFrees);
        std::printf("pool blocks still allocated: %llu\n", static_cast<unsigned long long>(report.poolOutstanding));
        for (auto& t : report.leakedTags) {
            std::printf("  leak: tag %s allocs %llu frees %llu bytes %llu\n", kxsim::TagName(t.tag).c_str(),
                        static_cast<unsigned long long>(t.allocs), static_cast<unsigned long long>(t.frees),
                        static_cast<unsigned long long>(t.bytesOutstanding));
        }
        if (report.driverAllocs != report.driverFrees || report.poolOutstanding != 0) rc = 1;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    std::printf("wall time %.3f s, result %s\n", wall, rc == 0 ? "ok" : "FAILED");
    return rc;
}
