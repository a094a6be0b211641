// The operating system's actions in a scenario, against the pennoc module: device power states asked with
// OID_PNP_SET_POWER and surprise removal (named, or a device pulled in the middle of a transfer) run on
// the host thread at their virtual times; each records the driver's answer, the halt is a surprise-removal
// halt after a removal, and nothing is left behind. A fault the simulated kernel finds in the middle of a
// run is reported as the simulator's, with its own exit code, never as the driver's result.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/host.h"
#include "host/scenario.h"
#include "host/scenario_run.h"
#include "platform/kernel/ke.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/firmware.h"
#include "sim/device/mac_regs.h"

namespace test_scenario_os {

constexpr uint32_t kU3DmaWlCfg = 0x50029018;

kxhost::ScenarioOptions Options() {
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    return o;
}

struct ScenarioRun {
    kxhost::ScenarioOutcome outcome;
    std::string printed;
};

ScenarioRun RunText(const std::string& text, kxhost::ScenarioOptions options = Options()) {
    ScenarioRun r;
    kxhost::Scenario s;
    std::vector<std::string> errors;
    EXPECT_TRUE(kxhost::ParseScenario(text, "os.toml", &s, &errors)) << (errors.empty() ? "" : errors[0]);
    std::FILE* out = std::tmpfile();
    r.outcome = kxhost::RunScenario(s, options, out);
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) r.printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    return r;
}

const std::string kAp = R"(
[run]
seconds = 3

[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 1
)";

struct Expected {
    const char* what;
    double at;     // seconds of virtual time
    double slack;  // how much later it may be (a pulled device: when the driver next uses that pipe)
    uint32_t status;
};

TEST(ScenarioOs, PowerAndRemovalRunAtTheirTimesWithTheDriversAnswers) {
    // OID_PNP_SET_POWER reaches the driver's OID entry, which records the state and hands the request to
    // its dispatch table, whose set-power handler moves the device to the state. Once the device is gone the
    // operating system asks it nothing more: a later power request is not run and fails nothing (what the
    // driver answers one after a pull: test_scenario_removal).
    const uint32_t kDone = static_cast<uint32_t>(NDIS_STATUS_SUCCESS);
    const struct {
        const char* name;
        std::string actions;
        std::vector<Expected> expected;
    } cases[] = {
        {"power states, then removal",
         R"(
[[action]]
at = 2.0
do = "power"
state = "D3"

[[action]]
at = 0.5
do = "power"
state = "D3"

[[action]]
at = 1.0
do = "power"
state = "D0"

[[action]]
at = 1.5
do = "remove"
)",
         {{"power D3", 0.5, 0, kDone}, {"power D0", 1.0, 0, kDone}, {"remove", 1.5, 0, 0}}},
        {"a device pulled while the driver's next read of the event pipe is in flight",
         R"(
[[action]]
at = 1.25
do = "usb-fault"
endpoint = 0x84
fault = "remove-during"
delay_us = 2000

[[action]]
at = 2.0
do = "power"
state = "D2"
)",
         {{"pulled mid-transfer", 1.302, 0.001, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The chip's firmware sends a log event at 1.3 s: the driver's read of the event pipe ends with it and
        // the driver posts the next one.
        kxhost::ScenarioOptions options = Options();
        options.atStart = [](kxhost::Host& host) {
            kxsim::ScheduleAfter(kxsim::Ms(1300), [fw = host.Firmware()] { fw->SendFwLog("tick"); });
        };
        const ScenarioRun r = RunText(kAp + c.actions, options);
        const kxhost::ScenarioOutcome& o = r.outcome;
        EXPECT_EQ(o.rc, 0) << r.printed;
        EXPECT_TRUE(o.failures.empty()) << r.printed;
        EXPECT_NE(r.printed.find("2.000 s: power (line "), std::string::npos) << r.printed;
        EXPECT_NE(r.printed.find("): not run, the adapter was removed at 1."), std::string::npos) << r.printed;
        EXPECT_EQ(o.driverAllocs, o.driverFrees) << r.printed;
        EXPECT_EQ(o.poolOutstanding, 0u);
        EXPECT_TRUE(o.surpriseRemoved);
        EXPECT_NE(r.printed.find("halt: surprise removed"), std::string::npos) << r.printed;
        ASSERT_EQ(o.osActions.size(), c.expected.size()) << r.printed;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(o.osActions[i].what, c.expected[i].what);
            // Virtual time: the action runs when the scenario says (a pulled device is noticed within 1 ms).
            EXPECT_GE(o.osActions[i].at, c.expected[i].at - 0.001);
            EXPECT_LE(o.osActions[i].at, c.expected[i].at + c.expected[i].slack + 0.001);
            EXPECT_EQ(o.osActions[i].status, c.expected[i].status);
            EXPECT_TRUE(o.osActions[i].completed);
        }
    }
}

// A connection that lives through D3 and back: after D0 the driver joins its network again by itself and
// tells the stack of it as a roam. That link is the stack's to end: its disconnect is taken (not refused for a
// port no connect request put in use) with a disassociation, and the stack's next connect (here to the same
// network: it leaves and joins again) carries traffic under new keys.
// The bus suspends the device in D3 and its chip loses its power: back in D0 the driver downloads the firmware
// again and programs the chip afresh (what the chip holds at 8 s: the re-initialisation's DMA word, its own
// address, transmit and receive on), and the link the stack remakes carries its frames.
TEST(ScenarioOs, TheLinkTheDriverRemakesAfterD3IsTheStacksToEndAndRemake) {
    struct ChipAt8s {
        uint32_t powerLosses = 0, firmwareRuns = 0, dmaConfig = 0;
        bool tx = false, rx = false, radioOn = false;
        std::optional<std::array<uint8_t, 6>> own;
    };
    auto seen = std::make_shared<ChipAt8s>();
    kxhost::ScenarioOptions options = Options();
    options.atStart = [seen](kxhost::Host& host) {
        std::shared_ptr<kxdev::ChipUsbDevice> chip = host.Chip();
        std::shared_ptr<kxdev::FirmwareDevice> fw = host.Firmware();
        kxsim::ScheduleAfter(kxsim::Sec(8), [seen, chip, fw] {
            seen->powerLosses = chip->PowerLosses();
            seen->firmwareRuns = fw->State().runs;
            seen->radioOn = fw->State().radioOn;
            seen->dmaConfig = chip->Register(kU3DmaWlCfg);
            seen->tx = chip->Mac().TxEnabled();
            seen->rx = chip->Mac().RxEnabled();
            seen->own = chip->Mac().OwnAddress(0);
        });
    };
    const ScenarioRun r = RunText(R"(
[run]
seconds = 12

[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 6
security = "wpa2-psk"
passphrase = "kx-home-passphrase"
echo = true

[[action]]
at = 1.0
do = "connect"
ssid = "kx-home"

[[action]]
at = 3.0
do = "power"
state = "D3"

[[action]]
at = 5.0
do = "power"
state = "D0"

[[action]]
at = 7.0
do = "connect"
ssid = "kx-home"

[[action]]
at = 9.0
do = "send"
count = 10
)",
                                  options);
    EXPECT_EQ(r.outcome.rc, 0) << r.printed;
    EXPECT_EQ(seen->powerLosses, 1u);
    EXPECT_EQ(seen->firmwareRuns, 2u) << "the firmware downloaded again";
    EXPECT_TRUE(seen->radioOn) << "the fresh firmware's radio";
    EXPECT_EQ(seen->dmaConfig & 0xFFFF, 0x1830u) << "the re-initialisation's DMA configuration";
    EXPECT_TRUE(seen->tx);
    EXPECT_TRUE(seen->rx);
    EXPECT_EQ(seen->own, (std::array<uint8_t, 6>{0x02, 0x4B, 0x58, 0x44, 0x18, 0x00})) << "own address slot 0";
    EXPECT_NE(r.printed.find("the OS is told: roaming completed: 0x00000000 (success)"), std::string::npos)
        << r.printed;
    EXPECT_NE(r.printed.find("7.000 s: disconnect: OID_DOT11_DISCONNECT_REQUEST"), std::string::npos) << r.printed;
    EXPECT_NE(r.printed.find("disconnect: answered 0x00000000 (success)"), std::string::npos) << r.printed;
    EXPECT_NE(r.printed.find("disconnect: disassociation from 02:4b:58:a0:00:01 indicated"), std::string::npos)
        << r.printed;
    ASSERT_EQ(r.outcome.dsSinks.count("home"), 1u);
    EXPECT_EQ(r.outcome.dsSinks.at("home").size(), 10u) << r.printed;
    EXPECT_EQ(r.outcome.toOs.intact, 10u) << r.printed;
}

// Under ostrel a connect of every security the NDIS 5.1 stack takes that ends without its media connect
// (and keys) fails the run and is named, with nothing else in the run to fail it.
TEST(ScenarioOs, UnderOstrelEveryFailedConnectIsNamed) {
    kxhost::ScenarioOptions options = Options();
    options.module = OSTREL_MODULE_PATH;
    for (const char* profile : {"security = \"open\"\n", "security = \"wep\"\n",
                                "security = \"wpa-psk\"\npassphrase = \"kx-nowhere-passphrase\"\n",
                                "security = \"wpa2-psk\"\npassphrase = \"kx-nowhere-passphrase\"\n"}) {
        SCOPED_TRACE(profile);
        const std::string wep = std::string(profile).find("wep") != std::string::npos
                                    ? "[[peer]]\nkind = \"ap\"\nname = \"w\"\nssid = \"kx-nowhere\"\nchannel = 13\n"
                                      "security = \"wep\"\nwep_key = \"0102030405\"\n"
                                    : "";
        const ScenarioRun r =
            RunText(kAp + wep + "[[action]]\nat = 0.5\ndo = \"connect\"\nssid = \"kx-nowhere\"\n" + profile, options);
        EXPECT_EQ(r.outcome.rc, 1) << r.printed;
        ASSERT_EQ(r.outcome.failures.size(), 1u) << r.printed;
        EXPECT_NE(r.outcome.failures[0].find("connect to \"kx-nowhere\""), std::string::npos) << r.printed;
    }
}

// The NDIS 5.1 stack waits 10 s for the media connect of its SSID request, less only when the run ends first.
TEST(ScenarioOs, UnderOstrelTheStackWaitsTenSecondsForTheMediaConnect) {
    kxhost::ScenarioOptions options = Options();
    options.module = OSTREL_MODULE_PATH;
    const struct {
        const char* seconds;
        const char* at;
        const char* why;
    } rows[] = {
        {"14", "0.5", "no media connect within 10.000 s of the SSID request"},
        {"11", "1.0", "no media connect within 10.000 s of the SSID request"},
        {"7", "0.5", "no media connect within 6.500 s of the SSID request"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        const ScenarioRun r = RunText(std::string("[run]\nseconds = ") + row.seconds + "\n[[action]]\nat = " + row.at +
                                          "\ndo = \"connect\"\nssid = \"kx-nowhere\"\nsecurity = \"open\"\n",
                                      options);
        EXPECT_EQ(r.outcome.rc, 1) << r.printed;
        ASSERT_EQ(r.outcome.failures.size(), 1u) << r.printed;
        EXPECT_NE(r.outcome.failures[0].find(row.why), std::string::npos) << r.printed;
    }
}

// A disconnect while the connect's scan is still under way (after the connect's delay) ends the attempt:
// the scan stops (no probe request on the air from then on), the adapter sends the access point no
// authentication or association request until the stack's next connect, which joins and carries traffic.
// The times (virtual, 100 ns units) of the probe requests a radiotap capture holds.
std::vector<uint64_t> ProbeRequestTimes(const std::string& pcap) {
    std::vector<uint64_t> times;
    std::FILE* f = std::fopen(pcap.c_str(), "rb");
    if (f == nullptr) return times;
    uint8_t header[24];
    if (std::fread(header, 1, sizeof(header), f) == sizeof(header)) {
        auto le32 = [](const uint8_t* p) {
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        };
        uint8_t record[16];
        while (std::fread(record, 1, sizeof(record), f) == sizeof(record)) {
            std::vector<uint8_t> frame(le32(record + 8));
            if (std::fread(frame.data(), 1, frame.size(), f) != frame.size()) break;
            if (frame.size() < 4) continue;
            const size_t radiotap = frame[2] | frame[3] << 8;
            if (frame.size() > radiotap && frame[radiotap] == 0x40)
                times.push_back((uint64_t(le32(record)) * 1000000 + le32(record + 4)) * 10);
        }
    }
    std::fclose(f);
    return times;
}

TEST(ScenarioOs, ADisconnectDuringTheConnectsScanEndsTheAttempt) {
    kxhost::ScenarioOptions options = Options();
    const std::string pcap = ::testing::TempDir() + "scenario_os_disconnect_" + std::to_string(getpid()) + ".pcap";
    options.pcap = pcap;
    uint64_t start = 0;
    options.atStart = [&](kxhost::Host&) { start = kxsim::Now(); };
    const ScenarioRun r = RunText(R"(
[run]
seconds = 6

[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 11
security = "wpa2-psk"
passphrase = "kx-home-passphrase"
echo = true

[[action]]
at = 1.0
do = "connect"
ssid = "kx-home"

[[action]]
at = 1.15
do = "disconnect"

[[action]]
at = 3.0
do = "connect"
ssid = "kx-home"

[[action]]
at = 4.5
do = "send"
count = 5
)",
                                  options);
    // The first connect's scan ends with the disconnect: no probe request from then to the next connect.
    const std::vector<uint64_t> probes = ProbeRequestTimes(pcap);
    EXPECT_FALSE(probes.empty()) << "the capture holds the scans' probe requests";
    for (const uint64_t t : probes) {
        EXPECT_FALSE(t > start + kxsim::Ms(1150) && t < start + kxsim::Sec(3))
            << "a probe request at " << (t - start) / 1e7 << " s, after the disconnect";
    }
    if (std::getenv("KX_KEEP_PCAP") == nullptr) unlink(pcap.c_str());
    size_t auths = 0, assocs = 0;
    for (const std::string& e : r.outcome.peerEvents) {
        auths += e.find("home: auth ") == 0 ? 1 : 0;
        assocs += e.find("home: assoc ") == 0 ? 1 : 0;
    }
    EXPECT_EQ(auths, 1u) << r.printed;
    EXPECT_EQ(assocs, 1u) << r.printed;
    ASSERT_EQ(r.outcome.dsSinks.count("home"), 1u);
    EXPECT_EQ(r.outcome.dsSinks.at("home").size(), 5u) << r.printed;
    EXPECT_EQ(r.outcome.toOs.intact, 5u) << r.printed;
}

TEST(ScenarioOs, WithoutRemovalTheHaltIsAnOrdinaryOne) {
    const ScenarioRun r = RunText(kAp + "[[action]]\nat = 0.5\ndo = \"power\"\nstate = \"D3\"\n");
    EXPECT_EQ(r.outcome.rc, 0) << r.printed;
    EXPECT_FALSE(r.outcome.surpriseRemoved);
    EXPECT_NE(r.printed.find("halt: device disabled"), std::string::npos) << r.printed;
    EXPECT_NE(r.printed.find("0.526 s: power D3 (asked at 0.500 s): OID_PNP_SET_POWER answered 0x00000000 (success)"),
              std::string::npos)
        << r.printed;
}

// Under ostrel the same actions take their NDIS 5.1 forms: OID_PNP_SET_POWER through the 5.1 set handler
// (ostrel offers NDIS 5.1 no power management: "not recognized", nothing changed, the link stays; the refused
// request fails the run, as a refused one does under the native stack) and
// removal through the 5.1 PnP event handler; the power request after it is not run (the OS asks the gone device
// nothing more), and the halt is a surprise-removal halt with nothing left.
TEST(ScenarioOs, UnderOstrelPowerAndRemovalTakeTheirNdis51Forms) {
    kxhost::ScenarioOptions options = Options();
    options.module = OSTREL_MODULE_PATH;
    const ScenarioRun r = RunText(kAp + R"(
[[action]]
at = 0.5
do = "power"
state = "D3"

[[action]]
at = 1.5
do = "remove"

[[action]]
at = 2.0
do = "power"
state = "D0"
)",
                                  options);
    const kxhost::ScenarioOutcome& o = r.outcome;
    EXPECT_EQ(o.rc, 1) << r.printed;
    ASSERT_EQ(o.failures.size(), 1u) << r.printed;
    EXPECT_NE(o.failures[0].find("power D3"), std::string::npos) << o.failures[0];
    EXPECT_EQ(o.driverAllocs, o.driverFrees);
    EXPECT_EQ(o.poolOutstanding, 0u);
    EXPECT_TRUE(o.surpriseRemoved);
    EXPECT_NE(r.printed.find("halt: surprise removed"), std::string::npos) << r.printed;
    EXPECT_EQ(r.printed.find("no NDIS 5.1 counterpart"), std::string::npos) << r.printed;
    ASSERT_EQ(o.osActions.size(), 2u) << r.printed;
    EXPECT_EQ(o.osActions[0].what, "power D3");
    EXPECT_EQ(o.osActions[0].status, 0x00010001u) << "NDIS_STATUS_NOT_RECOGNIZED";
    EXPECT_EQ(o.osActions[1].what, "remove");
    EXPECT_NE(r.printed.find("2.000 s: power (line "), std::string::npos) << r.printed;
    EXPECT_NE(r.printed.find("): not run, the adapter was removed at 1.500 s"), std::string::npos) << r.printed;
    EXPECT_NE(
        r.printed.find("1.500 s: remove: the device is pulled, the driver told (NdisDevicePnPEventSurpriseRemoved)"),
        std::string::npos)
        << r.printed;
}

// The run's lines in time order: each stamped line ("  T s: ...") no earlier than the one before, none after the
// run's end (`seconds`), all before the end line.
void ExpectTimeOrder(const std::string& printed, double seconds, size_t stamped) {
    const size_t end = printed.find("ran " + std::to_string(static_cast<int>(seconds)) + " s of virtual time");
    ASSERT_NE(end, std::string::npos) << printed;
    double last = 0;
    size_t n = 0;
    for (size_t at = 0; at < printed.size();) {
        const size_t eol = printed.find('\n', at);
        const std::string line = printed.substr(at, eol - at);
        double t = 0;
        int len = 0;  // a stamped line: two spaces, the time, " s:"
        if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && std::isdigit(static_cast<unsigned char>(line[2])) &&
            std::sscanf(line.c_str(), "%lf s:%n", &t, &len) == 1 && len > 0) {
            ++n;
            EXPECT_GE(t, last) << "out of time order: " << line << "\n" << printed;
            EXPECT_LE(t, seconds) << "after the run's end: " << line << "\n" << printed;
            EXPECT_LT(at, end) << "after the end line: " << line << "\n" << printed;
            last = t;
        }
        at = eol == std::string::npos ? printed.size() : eol + 1;
    }
    EXPECT_EQ(n, stamped) << printed;
}

// Under ostrel a connect that never sees its media connect is given up at the run's end, not 10 s after its
// request, and a step that waits (a scan, a connect) says what it came to when it came: the run's lines come in
// time order (a peer's action while the stack waits for its scan, the outcome after it, an action due meanwhile
// late and said so; an action due while the connect goes on at its own time, before the connect's outcome) and
// its end line comes after them all.
TEST(ScenarioOs, UnderOstrelAConnectThatTimesOutKeepsTheRunInTimeOrder) {
    kxhost::ScenarioOptions options = Options();
    options.module = OSTREL_MODULE_PATH;
    const ScenarioRun r = RunText(kAp + R"(
[[action]]
at = 0.2
do = "scan"

[[action]]
at = 0.5
do = "connect"
ssid = "kx-nowhere"

[[action]]
at = 1.0
do = "peer-off"
peer = "home"

[[action]]
at = 2.0
do = "power"
state = "D0"
)",
                                  options);
    EXPECT_EQ(r.outcome.rc, 1) << r.printed;
    ExpectTimeOrder(r.printed, 3, 6);
    for (const char* line :
         {"  1.000 s: peer-off home\n  1.700 s: scan (asked at 0.200 s): OID_802_11_BSSID_LIST_SCAN answered",
          "  1.700 s: connect (line 15) asked for 0.500 s runs now: the stack waited for the action before\n"
          "  1.700 s: connect to \"kx-nowhere\" (open): the stack waits for the media connect\n"
          "  2.000 s: power D0: OID_PNP_SET_POWER answered",
          "  3.000 s: connect to \"kx-nowhere\" (line 15, asked at 1.700 s): no media connect within 1.300 s, given up "
          "for "
          "the end of the run\n"})
        EXPECT_NE(r.printed.find(line), std::string::npos) << line << "\n" << r.printed;
    EXPECT_EQ(r.printed.find("power (line 25) asked for 2.000 s runs now"), std::string::npos) << r.printed;
}

// Faults of the simulator's own kernel in the middle of a run: reported as the simulator's, exit code 3,
// whatever the driver was doing.
void RunWithKernelFault(void (*fault)()) {
    kxhost::ScenarioOptions o = Options();
    o.atStart = [fault](kxhost::Host&) { kxsim::ScheduleAfter(kxsim::Ms(300), fault); };
    std::FILE* sink = std::fopen("/dev/null", "w");
    kxhost::Scenario s;
    std::vector<std::string> errors;
    if (!kxhost::ParseScenario(kAp, "fault.toml", &s, &errors)) std::_Exit(99);
    kxhost::RunScenario(s, o, sink);
    std::_Exit(0);  // not reached when the fault is reported
}

TEST(ScenarioOsDeathTest, AKernelFaultIsTheSimulatorsNotTheDrivers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        void (*fault)();
        const char* reported;
    } cases[] = {
        {"a check of the kernel model", [] { kxsim::ReportBug("scheduler invariant broken"); },
         "scheduler invariant broken"},
        {"a bug check", [] { kxsim::BugCheck("timer list corrupted"); }, "timer list corrupted"},
        {"the pool's own check", [] { ExFreePoolWithTag(reinterpret_cast<PVOID>(0x1000), 0); },
         "pool free of a block that is not allocated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(RunWithKernelFault(c.fault), ::testing::ExitedWithCode(kxhost::kExitSimulatorFault),
                    std::string("wlansim: simulator fault: the simulated kernel stopped the run: ") + c.reported +
                        ".*\n.*not a verdict on the driver under test \\(exit 3\\)");
    }
}

// A failed connect says whether the adapter ever heard its network (the beacons and probe responses its radio
// took from the access point's BSSID), under either driver: one far below any receiver's sensitivity never,
// one on the idle adapter's channel heard until its signal faded away, with how much.
TEST(ScenarioOs, AFailedConnectSaysWhetherItsNetworkWasHeard) {
    const std::string aps = R"(
[run]
seconds = 16

[[peer]]
kind = "ap"
name = "far"
ssid = "kx-far"
channel = 6
signal = -100

[[peer]]
kind = "ap"
name = "gone"
ssid = "kx-gone"
channel = 1

[[link]]
from = "gone"
to = "adapter"
fade = [[2.5, -100]]
)";
    const struct {
        const char* module;
        const char* ssid;
        const char* said;
    } rows[] = {
        {PENNOC_MODULE_PATH, "kx-far", "far (02:4b:58:a0:00:01) was never heard by the adapter"},
        {PENNOC_MODULE_PATH, "kx-gone", "gone (02:4b:58:a0:00:02) was heard by the adapter ("},
        {OSTREL_MODULE_PATH, "kx-far", "far (02:4b:58:a0:00:01) was never heard by the adapter"},
        {OSTREL_MODULE_PATH, "kx-gone", "gone (02:4b:58:a0:00:02) was heard by the adapter ("},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.module) + " " + row.ssid);
        kxhost::ScenarioOptions options = Options();
        options.module = row.module;
        const ScenarioRun r =
            RunText(aps + "[[action]]\nat = 3.0\ndo = \"connect\"\nssid = \"" + row.ssid + "\"\n", options);
        EXPECT_EQ(r.outcome.rc, 1) << r.printed;
        ASSERT_EQ(r.outcome.failures.size(), 1u) << r.printed;
        EXPECT_NE(r.outcome.failures[0].find(row.said), std::string::npos) << r.printed;
        // The count is what the radio took: some beacons, not none.
        EXPECT_EQ(r.outcome.failures[0].find("(0 beacons"), std::string::npos) << r.printed;
    }
}

}  // namespace test_scenario_os
