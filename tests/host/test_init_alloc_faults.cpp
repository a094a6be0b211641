// A single pool allocation of the adapter's initialize fails, for every allocation initialize makes, under
// both drivers: either initialize fails (and leaves nothing behind), or the adapter it brought up connects
// to a WPA2 network and carries traffic both ways, judged by what the access point's distribution system
// and the operating system received. An adapter that comes up and then cannot do its work is the fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/scenario.h"
#include "host/scenario_run.h"

namespace test_init_alloc_faults {

struct Driver {
    const char* name;
    const char* module;
};
const Driver kDrivers[] = {{"pennoc", PENNOC_MODULE_PATH}, {"ostrel", OSTREL_MODULE_PATH}};

constexpr size_t kFrameSize = 120;
constexpr uint64_t kFrames = 3;

// Connect at once (the driver's own scan finds the network), then a few frames each way.
constexpr const char* kScenario = R"(
[run]
seconds = 3

[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 6
security = "wpa2-psk"
passphrase = "kx-home-passphrase"
signal = -45

[[action]]
at = 0.1
do = "connect"
ssid = "kx-home"

[[action]]
at = 2.0
do = "send"
to = "ds"
count = 3
size = 120
rate = 50

[[action]]
at = 2.0
do = "ap-send"
peer = "home"
count = 3
size = 120
rate = 50
)";

kxhost::Scenario Parsed() {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    EXPECT_TRUE(kxhost::ParseScenario(kScenario, "init-faults.toml", &s, &errors)) << errors[0];
    return s;
}

kxhost::ScenarioOutcome RunWithFault(const kxhost::Scenario& s, const char* module, uint64_t failAllocation,
                                     std::string* printed = nullptr) {
    kxhost::ScenarioOptions o;
    o.module = module;
    o.failInitializeAllocation = failAllocation;
    o.traceKeep = 1;
    std::FILE* out = std::tmpfile();
    kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, out);
    if (printed != nullptr) {
        std::rewind(out);
        for (int ch; (ch = std::fgetc(out)) != EOF;) printed->push_back(static_cast<char>(ch));
    }
    std::fclose(out);
    return r;
}

// The test frames the access point's distribution system took from the adapter, and those the operating
// system was indicated: the evidence of traffic each way.
uint64_t FramesIntoDs(const kxhost::ScenarioOutcome& r) {
    auto it = r.dsSinks.find("home");
    if (it == r.dsSinks.end()) return 0;
    uint64_t n = 0;
    for (const auto& m : it->second) n += m.payload.size() == kFrameSize + 8 ? 1 : 0;
    return n;
}
uint64_t FramesToOs(const kxhost::ScenarioOutcome& r) {
    uint64_t n = 0;
    for (const auto& p : r.osReceivedTraffic) n += p.size() == kFrameSize ? 1 : 0;
    return n;
}

bool Carried(const kxhost::ScenarioOutcome& r) {
    return r.rc == 0 && FramesIntoDs(r) == kFrames && FramesToOs(r) == kFrames;
}

// Without a fault the run connects and carries every frame each way (the judge below sees a working adapter
// as working), and an allocation past the end of initialize fails nothing.
TEST(InitAllocationFaults, WithoutAFaultTheAdapterConnectsAndCarriesTrafficBothWays) {
    const kxhost::Scenario s = Parsed();
    for (const Driver& d : kDrivers) {
        SCOPED_TRACE(d.name);
        std::string printed;
        const kxhost::ScenarioOutcome r = RunWithFault(s, d.module, 0, &printed);
        ASSERT_EQ(r.initialize, 0u) << printed;
        EXPECT_GT(r.initializeAllocations, 50u);
        EXPECT_TRUE(Carried(r)) << printed;
        const kxhost::ScenarioOutcome past = RunWithFault(s, d.module, r.initializeAllocations + 1);
        EXPECT_EQ(past.initialize, 0u);
        EXPECT_EQ(past.initializeAllocations, r.initializeAllocations);
    }
}

// The judge refuses an adapter that came up but carries nothing: the first allocation of initialize failed
// makes initialize fail, and no traffic crosses.
TEST(InitAllocationFaults, AFailedInitializeCarriesNothingAndLeavesNothing) {
    const kxhost::Scenario s = Parsed();
    for (const Driver& d : kDrivers) {
        SCOPED_TRACE(d.name);
        const kxhost::ScenarioOutcome r = RunWithFault(s, d.module, 1);
        ASSERT_TRUE(r.initialize.has_value());
        EXPECT_NE(*r.initialize, 0u);
        EXPECT_FALSE(Carried(r));
        EXPECT_EQ(r.driverAllocs, r.driverFrees);
        EXPECT_EQ(r.poolOutstanding, 0u);
    }
}

// Every allocation of initialize fails in turn (every one in the normal build; a sample under the sanitizers,
// which make each run slow).
TEST(InitAllocationFaults, EachToleratedFailureLeavesAnAdapterThatConnectsAndCarriesTraffic) {
#if defined(KX_SANITIZED)
    const uint64_t stride = 37;
#else
    const uint64_t stride = 1;
#endif
    const kxhost::Scenario s = Parsed();
    for (const Driver& d : kDrivers) {
        SCOPED_TRACE(d.name);
        const uint64_t total = RunWithFault(s, d.module, 0).initializeAllocations;
        ASSERT_GT(total, 50u);
        uint64_t tolerated = 0;
        std::vector<uint64_t> broken;
        std::string why;
        for (uint64_t k = 1; k <= total; k += stride) {
            const kxhost::ScenarioOutcome r = RunWithFault(s, d.module, k);
            ASSERT_TRUE(r.initialize.has_value()) << "allocation " << k;
            EXPECT_EQ(r.driverAllocs, r.driverFrees) << "allocation " << k;
            EXPECT_EQ(r.poolOutstanding, 0u) << "allocation " << k;
            if (*r.initialize != 0) continue;
            ++tolerated;
            if (!Carried(r)) {
                broken.push_back(k);
                why += "\n  allocation " + std::to_string(k) + ":";
                for (const std::string& f : r.failures) why += " " + f + ";";
            }
        }
        std::string list;
        for (uint64_t k : broken) list += " " + std::to_string(k);
        EXPECT_TRUE(broken.empty()) << d.name << ": initialize tolerated the failure of allocation" << list << " of "
                                    << total << ", then the adapter did not connect and carry traffic:" << why;
        std::printf("%s: %llu of %llu allocations of initialize tolerated\n", d.name,
                    static_cast<unsigned long long>(tolerated), static_cast<unsigned long long>(total));
    }
}

}  // namespace test_init_alloc_faults
