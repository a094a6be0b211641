// Faults met through the product's entry points, under both drivers: a bulk-out pipe the device stops
// answering (found by NDIS's hang check, ended by the reset that follows), and the operating system's
// account of every frame it handed the driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include "host/host.h"
#include "host/scenario.h"
#include "host/scenario_run.h"
#include "platform/ndis/nbl_host.h"

namespace test_run_faults {

struct Driver {
    const char* name;
    const char* module;
};
const Driver kDrivers[] = {{"pennoc", PENNOC_MODULE_PATH}, {"ostrel", OSTREL_MODULE_PATH}};

struct FaultRun {
    kxhost::ScenarioOutcome outcome;
    std::string printed;
};

FaultRun RunText(const std::string& text, const char* module, std::shared_ptr<kxdev::ChipUsbDevice>* pChip = nullptr) {
    FaultRun run;
    kxhost::Scenario s;
    std::vector<std::string> errors;
    if (!kxhost::ParseScenario(text, "faults.toml", &s, &errors)) {
        ADD_FAILURE() << errors[0];
        return run;
    }
    kxhost::ScenarioOptions o;
    o.module = module;
    if (pChip != nullptr) o.atStart = [pChip](kxhost::Host& h) { *pChip = h.Chip(); };
    std::FILE* out = std::tmpfile();
    run.outcome = kxhost::RunScenario(s, o, out);
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) run.printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    return run;
}

bool Has(const std::string& printed, const std::string& line) { return printed.find(line) != std::string::npos; }

// The first match of `pattern` in the report (empty when none); the report lives as long as the match.
std::smatch Match(const std::string& printed, const char* pattern) {
    std::smatch m;
    std::regex_search(printed, m, std::regex(pattern));
    return m;
}

// MSDUs of `size` payload bytes (behind the 8-byte LLC/SNAP header) the access point's distribution system
// took from the adapter.
size_t DsFramesOfSize(const kxhost::ScenarioOutcome& r, const std::string& ap, size_t size) {
    auto it = r.dsSinks.find(ap);
    if (it == r.dsSinks.end()) return 0;
    size_t n = 0;
    for (const auto& m : it->second) n += m.payload.size() == size + 8 ? 1 : 0;
    return n;
}

constexpr const char* kConnected = R"(
[[peer]]
kind = "ap"
name = "open"
ssid = "kx-open"
channel = 6
signal = -45

[[action]]
at = 1.0
do = "connect"
ssid = "kx-open"
)";

// A WPA2-PSK access point on channel 6.
constexpr const char* kHomeWpa2 = R"(
[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 6
security = "wpa2-psk"
passphrase = "kx-home-passphrase"
signal = -45
)";

// The data pipe stops answering two transfers while 400 large frames are sent: the ring fills, the OS's
// sends queue behind it and nothing completes. NDIS's hang check (every 6 s, as the driver asks) finds the
// stall on its eleventh look, the queued sends come back failed, the reset cancels the two transfers, and
// the frames the OS sends after it reach the access point's distribution system, every one.
TEST(RunFaults, AStalledBulkOutIsFoundByTheHangCheckAndTheResetLetsSendingResume) {
    const std::string text = std::string("[run]\nseconds = 110\n") + kConnected + R"(
[[action]]
at = 2.0
do = "usb-fault"
endpoint = 0x05
fault = "no-answer"
count = 2

[[action]]
at = 2.0
do = "send"
to = "ds"
count = 400
size = 1400
rate = 200

[[action]]
at = 100.0
do = "send"
to = "ds"
count = 200
size = 300
rate = 100
)";
    for (const Driver& d : kDrivers) {
        SCOPED_TRACE(d.name);
        const FaultRun run = RunText(text, d.module);
        const kxhost::ScenarioOutcome& r = run.outcome;
        EXPECT_TRUE(Has(run.printed, "hangs reported 1, resets 1")) << run.printed;
        EXPECT_EQ(DsFramesOfSize(r, "open", 300), 200u) << run.printed;
        // Lost: the frames of the two cancelled transfers (the sends the hang check handed back failed count as
        // failed sends, not lost); every send completed once.
        EXPECT_GT(r.fromOs.lost, 0u);
        EXPECT_LT(r.fromOs.lost, 200u);
        EXPECT_TRUE(Has(run.printed, "sends: 600 handed to the driver, 600 completed, 0 never completed, 0 stray"))
            << run.printed;
        EXPECT_EQ(r.driverAllocs, r.driverFrees);
    }
}

// Without a stall the hang check runs all along and reports nothing: sends that completed are no longer
// counted as pending (a count never lowered would have the check report a hang on its eleventh look, 66 s
// after the traffic, and the reset would follow).
TEST(RunFaults, TheHangCheckRunsInEveryRunAndStaysQuietWhileSendsComplete) {
    const std::string text = std::string("[run]\nseconds = 80\n") + kConnected + R"(
[[action]]
at = 2.0
do = "send"
to = "ds"
count = 300
size = 1400
rate = 50
)";
    for (const Driver& d : kDrivers) {
        SCOPED_TRACE(d.name);
        const FaultRun run = RunText(text, d.module);
        EXPECT_EQ(run.outcome.rc, 0) << run.printed;
        EXPECT_TRUE(Has(run.printed, "hang checks: 13, hangs reported 0, resets 0")) << run.printed;
        EXPECT_EQ(DsFramesOfSize(run.outcome, "open", 1400), 300u);
        EXPECT_TRUE(Has(run.printed, "sends: 300 handed to the driver, 300 completed, 0 never completed, 0 stray"))
            << run.printed;
    }
}

}  // namespace test_run_faults

namespace test_run_faults {

// A station whose connect to the adapter's access point never completes (its passphrase is not the
// network's) is named by the run, which fails; the two with the right one connect.
TEST(RunFaults, TheRunNamesAStationWhoseConnectDidNotComplete) {
    std::string text = "[run]\nseconds = 6\n";
    for (const char* name : {"phone", "laptop", "stranger"}) {
        text += std::string("\n[[peer]]\nkind = \"station\"\nname = \"") + name +
                "\"\nchannel = 6\nsecurity = \"wpa2-psk\"\npassphrase = \"" +
                (std::string(name) == "stranger" ? "not-the-passphrase" : "kx-softap-passphrase") + "\"\n";
    }
    text += R"(
[[action]]
at = 0.5
do = "start-ap"
ssid = "kx-softap"
channel = 6
security = "wpa2-psk"
passphrase = "kx-softap-passphrase"
)";
    for (const char* name : {"phone", "laptop", "stranger"})
        text += std::string("\n[[action]]\nat = 1.0\ndo = \"station-connect\"\npeer = \"") + name +
                "\"\nssid = \"kx-softap\"\n";
    const FaultRun run = RunText(text, PENNOC_MODULE_PATH);
    EXPECT_EQ(run.outcome.rc, 1);
    EXPECT_TRUE(Has(run.printed, "station stranger: its connect did not complete")) << run.printed;
    EXPECT_FALSE(Has(run.printed, "station phone:")) << run.printed;
    EXPECT_FALSE(Has(run.printed, "station laptop:")) << run.printed;
}

}  // namespace test_run_faults

namespace test_run_faults {

// The device is pulled while a data transfer is in flight: under both drivers the operating system's
// side reports the surprise removal at once (NDIS 5.1's PnP event under ostrel), the halt is a
// surprise-removal halt, every frame the OS sent comes back, the frames the send had still to go are not sent
// (the OS asks the gone device nothing more), and nothing is left allocated.
TEST(RunFaults, ADevicePulledMidTransferIsASurpriseRemovalUnderBothDrivers) {
    const std::string text = std::string("[run]\nseconds = 6\n") + kConnected + R"(
[[action]]
at = 2.0
do = "send"
to = "ds"
count = 200
size = 1400
rate = 100

[[action]]
at = 2.5
do = "usb-fault"
endpoint = 0x05
fault = "remove-during"
delay_us = 500
)";
    for (const Driver& d : kDrivers) {
        SCOPED_TRACE(d.name);
        const FaultRun run = RunText(text, d.module);
        const kxhost::ScenarioOutcome& r = run.outcome;
        EXPECT_TRUE(r.surpriseRemoved) << run.printed;
        EXPECT_TRUE(Has(run.printed, "the device was pulled mid-transfer: the driver told (surprise removal)"))
            << run.printed;
        EXPECT_TRUE(Has(run.printed, "halt: surprise removed")) << run.printed;
        const std::smatch m = Match(run.printed,
                                    "sends: ([0-9]+) handed to the driver, ([0-9]+) completed, 0 never "
                                    "completed, 0 stray");
        ASSERT_EQ(m.size(), 3u) << run.printed;
        EXPECT_EQ(m[1].str(), m[2].str());
        const std::smatch cut = Match(run.printed, "send \\(line 16\\): its other ([0-9]+) frames not run");
        ASSERT_EQ(cut.size(), 2u) << run.printed;
        EXPECT_EQ(std::stoul(m[1].str()) + std::stoul(cut[1].str()), 200u) << run.printed;
        EXPECT_EQ(r.driverAllocs, r.driverFrees);
        EXPECT_EQ(r.poolOutstanding, 0u);
    }
}

}  // namespace test_run_faults

namespace test_run_faults {

// The halt's length in milliseconds and how many bulk-out transfers it cancelled, as its report line says
// (the figures come from the USB model's count of endings and the virtual clock); -1 when not printed.
struct HaltUsb {
    long millis = -1;
    long cancelled = -1;
};
HaltUsb ReadHaltUsb(const std::string& printed) {
    HaltUsb h;
    const size_t at = printed.find("halt's bulk-out transfers: ");
    if (at == std::string::npos) return h;
    long answered = 0;
    std::sscanf(printed.c_str() + at,
                "halt's bulk-out transfers: %ld answered by the device, %ld cancelled (the halt took %ld ms)",
                &answered, &h.cancelled, &h.millis);
    return h;
}

// ostrel's halt gives a management transfer still with the device its bounded time (six looks 200 ms
// apart) before it cancels it: the management pipe (endpoint 0x06) never answers the first frame of the
// connect, so the transfer is still out at the halt; the halt cancels it only after that wait and returns
// with nothing left with the bus. Without such a transfer the halt does not wait.
TEST(RunFaults, OstrelsHaltWaitsForAManagementTransferBeforeItCancelsIt) {
    const struct {
        const char* name;
        bool stuck;
    } kCases[] = {{"management transfer never answered", true}, {"nothing outstanding", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string text = std::string("[run]\nseconds = 2\n") + kConnected;
        if (c.stuck) text += "\n[[action]]\nat = 0.99\ndo = \"usb-fault\"\nendpoint = 0x06\nfault = \"no-answer\"\n";
        const FaultRun run = RunText(text, OSTREL_MODULE_PATH);
        const HaltUsb h = ReadHaltUsb(run.printed);
        EXPECT_FALSE(Has(run.printed, "USB transfers still with the bus")) << run.printed;
        EXPECT_EQ(run.outcome.driverAllocs, run.outcome.driverFrees);
        if (c.stuck) {
            EXPECT_EQ(h.cancelled, 1) << run.printed;
            EXPECT_GE(h.millis, 1200) << run.printed;
        } else {
            EXPECT_EQ(h.cancelled, 0) << run.printed;
            EXPECT_LT(h.millis, 1200) << run.printed;
        }
    }
}

}  // namespace test_run_faults

namespace test_run_faults {

// Sends the stack hands over at the run's last instant come back before the halt, as NDIS has them back
// before it halts a miniport: the access point's distribution system takes the frame, the account balances
// and nothing fails, under both drivers with one adapter.
TEST(RunFaults, ASendHandedAtTheRunsLastInstantIsCompletedBeforeTheHalt) {
    const std::string text = std::string("[run]\nseconds = 4\n") + kConnected + R"(
[[action]]
at = 4.0
do = "send"
to = "ds"
count = 1
size = 333
)";
    for (const Driver& d : kDrivers) {
        SCOPED_TRACE(d.name);
        const FaultRun run = RunText(text, d.module);
        EXPECT_EQ(run.outcome.rc, 0) << run.printed;
        EXPECT_EQ(DsFramesOfSize(run.outcome, "open", 333), 1u) << run.printed;
        EXPECT_TRUE(Has(run.printed, "sends: 1 handed to the driver, 1 completed, 0 never completed, 0 stray"))
            << run.printed;
    }
}

// The same with two adapters (an access point and its station) sending to each other at the last instant:
// each adapter's account balances, each frame reaches the other side, and NDIS's hang check ran on each as
// often as on a single adapter (every 6 s, as the driver asks: 5 looks in 30 s).
TEST(RunFaults, SendsAtTheLastInstantOfARunOfTwoAdaptersAreCompletedAndEachIsHangChecked) {
    const std::string text = R"([run]
seconds = 30

[[adapter]]
name = "ap"
address = "02:4b:58:44:20:01"

[[adapter]]
name = "sta"
address = "02:4b:58:44:20:02"

[[action]]
at = 0.5
adapter = "ap"
do = "start-ap"
ssid = "kx-last"
channel = 6
security = "wpa2-psk"
passphrase = "kx-last-passphrase"

[[action]]
at = 2.0
adapter = "sta"
do = "connect"
ssid = "kx-last"
security = "wpa2-psk"
passphrase = "kx-last-passphrase"

[[action]]
at = 30.0
adapter = "sta"
do = "send"
to = "ap"
count = 1
size = 200

[[action]]
at = 30.0
adapter = "ap"
do = "send"
to = "sta"
count = 1
size = 300
)";
    const FaultRun run = RunText(text, PENNOC_MODULE_PATH);
    EXPECT_EQ(run.outcome.rc, 0) << run.printed;
    for (const char* name : {"ap", "sta"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Has(run.printed, std::string(name) + ": hang checks: 5, hangs reported 0, resets 0"))
            << run.printed;
        const size_t at = run.printed.find(std::string(name) + ": sends: ");
        ASSERT_NE(at, std::string::npos) << run.printed;
        const std::string line = run.printed.substr(at, run.printed.find('\n', at) - at);
        EXPECT_TRUE(Has(line, " 0 never completed, 0 stray")) << line;
    }
    EXPECT_TRUE(Has(run.printed, "traffic OS -> air: 2 frames")) << run.printed;
    EXPECT_TRUE(Has(run.printed, "2 received (500 bytes, 2 intact), 0 lost")) << run.printed;
}

}  // namespace test_run_faults

namespace test_run_faults {

// The management pipe (endpoint 0x06) never answers the first transfers of a connect. With seven of them
// out no management frame may go (the pending count is at its bound): the connect fails and the run says
// so, the transfer hang check finds the stall and its recovery takes the seven transfers back, and the
// operating system's next connect completes: the access point associates the adapter and the frames sent
// then reach its distribution system. With three out the management frames still go: the first connect
// completes at once.
TEST(RunFaults, ManagementTransfersTheDeviceNeverAnswersAreTakenBackAndTheNextConnectCompletes) {
    const struct {
        int held;
        bool firstConnects;
    } kCases[] = {{7, false}, {3, true}};
    for (const Driver& d : kDrivers) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(d.name) + ", " + std::to_string(c.held) + " transfers never answered");
            std::string text = std::string("[run]\nseconds = 14\n") + kConnected +
                               "\n[[action]]\nat = 0.99\ndo = \"usb-fault\"\nendpoint = 0x06\nfault = \"no-answer\"\n"
                               "count = " +
                               std::to_string(c.held) + "\n";
            // The operating system asks again after a connect that failed.
            if (!c.firstConnects) text += "\n[[action]]\nat = 7.0\ndo = \"connect\"\nssid = \"kx-open\"\n";
            text += "\n[[action]]\nat = 12.0\ndo = \"send\"\nto = \"ds\"\ncount = 10\nsize = 300\nrate = 10\n";
            const FaultRun run = RunText(text, d.module);
            const kxhost::ScenarioOutcome& r = run.outcome;
            ASSERT_EQ(r.osActions.size(), c.firstConnects ? 1u : 2u) << run.printed;
            EXPECT_EQ(r.osActions[0].confirmed, c.firstConnects) << run.printed;
            EXPECT_TRUE(r.osActions.back().confirmed) << run.printed;
            size_t associations = 0;
            for (const std::string& e : r.peerEvents) associations += e.find("open: assoc ") == 0 ? 1 : 0;
            EXPECT_EQ(associations, 1u) << run.printed;
            EXPECT_EQ(DsFramesOfSize(r, "open", 300), 10u) << run.printed;
            EXPECT_EQ(r.rc, c.firstConnects ? 0 : 1) << run.printed;
            if (!c.firstConnects) {
                ASSERT_FALSE(r.failures.empty());
                EXPECT_EQ(r.failures[0].find("connect to \"kx-open\" (line "), 0u) << r.failures[0];
                EXPECT_EQ(r.failures.size(), 1u) << run.printed;
            }
        }
    }
}

}  // namespace test_run_faults

namespace test_run_faults {

// A hundred WPA2 connects and disconnects (some six status indications each, beyond the model's window): the
// NDIS 6 side keeps the last window of status records and counts them all, and its readers, which copy only
// what came after their mark, still see each connect's completions and each disconnect's disassociation.
TEST(RunFaults, TheStatusRecordsStayBoundedAndEveryConnectOfManyIsStillSeen) {
    std::string text = std::string("[run]\nseconds = 202\n") + kHomeWpa2;
    constexpr int kCycles = 100;
    for (int i = 0; i < kCycles; ++i)
        text += "\n[[action]]\nat = " + std::to_string(1 + 2 * i) + ".0\ndo = \"connect\"\nssid = \"kx-home\"\n" +
                "\n[[action]]\nat = " + std::to_string(2 + 2 * i) + ".0\ndo = \"disconnect\"\n";
    const FaultRun run = RunText(text, PENNOC_MODULE_PATH);
    const kxhost::ScenarioOutcome& r = run.outcome;
    EXPECT_EQ(r.rc, 0) << run.printed;
    ASSERT_EQ(r.osActions.size(), 2u * kCycles);
    for (const kxhost::OsActionOutcome& a : r.osActions) EXPECT_TRUE(a.confirmed) << a.what << " at " << a.at;
    size_t associations = 0;
    for (const std::string& e : r.peerEvents) associations += e.find("home: assoc ") == 0 ? 1 : 0;
    EXPECT_EQ(associations, static_cast<size_t>(kCycles));
    EXPECT_GT(kxsim::NdisHostStatusIndicationCount(), kxsim::kStatusIndicationWindow);
    EXPECT_LE(kxsim::NdisHostStatusIndications().size(), kxsim::kStatusIndicationWindow);
}

}  // namespace test_run_faults

namespace test_run_faults {

// The device never answers one frame read (bulk-in 0x84). With two reads in flight (the registry's default)
// the other one goes round the ring of contexts until it comes back to the stuck one: the pipes are reset
// then, so that a burst of the access point's frames soon after arrives whole before the run ends. With one
// read (MultipleIRP = 0) nothing comes back at all: a read taken just before the connect, or one taken while
// the link is up, is reset after two quiet seconds and the connect completes, the frames after it arrive.
// Each time the chip sees the reset and nothing is left allocated; without the fault the pipes are never
// reset beyond the adapter's start and the same frames arrive.
TEST(RunFaults, ABulkInReadTheDeviceNeverAnswersIsTakenBackAndReceptionResumes) {
    const struct {
        const char* what;
        const char* registry;
        const char* faultAt;
        const char* seconds;
        const char* apSendAt;
        unsigned count;
        unsigned rate;
    } kCases[] = {
        {"two reads: the ring comes round", "{}", "0.99", "4", "2.0", 60, 50},
        {"one read, stuck before the connect", "{ MultipleIRP = 0 }", "0.99", "8", "6.0", 10, 10},
        {"one read, stuck while the link is up", "{ MultipleIRP = 0 }", "3.0", "8", "6.0", 10, 10},
    };
    for (const Driver& d : kDrivers) {
        for (const auto& c : kCases) {
            uint32_t resetsWithoutFault = 0;  // the resets of the adapter's start
            for (bool stuck : {false, true}) {
                SCOPED_TRACE(std::string(d.name) + ", " + c.what + (stuck ? "" : ", without the fault"));
                std::string text =
                    std::string("[run]\nseconds = ") + c.seconds + "\nregistry = " + c.registry + kHomeWpa2 + R"(
[[action]]
at = 1.0
do = "connect"
ssid = "kx-home"
)";
                text += std::string("\n[[action]]\nat = ") + c.apSendAt +
                        "\ndo = \"ap-send\"\npeer = \"home\"\nsize = 100\ncount = " + std::to_string(c.count) +
                        "\nrate = " + std::to_string(c.rate) + "\n";
                if (stuck)
                    text += std::string("\n[[action]]\nat = ") + c.faultAt +
                            "\ndo = \"usb-fault\"\nendpoint = 0x84\nfault = \"no-answer\"\n";
                std::shared_ptr<kxdev::ChipUsbDevice> chip;
                const FaultRun run = RunText(text, d.module, &chip);
                EXPECT_EQ(run.outcome.rc, 0) << run.printed;
                EXPECT_EQ(run.outcome.toOs.intact, c.count) << run.printed;
                ASSERT_NE(chip, nullptr);
                if (stuck) {
                    EXPECT_GT(chip->PipeResets(0x84), resetsWithoutFault);
                } else {
                    resetsWithoutFault = chip->PipeResets(0x84);
                }
                EXPECT_EQ(run.outcome.driverAllocs, run.outcome.driverFrees);
                EXPECT_EQ(run.outcome.poolOutstanding, 0u);
            }
        }
    }
}

}  // namespace test_run_faults

namespace test_run_faults {

// The operating system disconnects while its connect is still under way (the join not begun, or the scan
// for it running): the attempt ends there, the access point sees no association from the adapter before the
// next connect, and that connect joins once and carries the traffic. Without the disconnect the first
// connect joins by itself.
TEST(RunFaults, ADisconnectWhileTheConnectIsUnderWayEndsIt) {
    const struct {
        const char* what;
        const char* disconnectAt;  // none: no disconnect
        size_t associations;
    } kCases[] = {
        {"disconnect before the join began", "1.02", 1},
        {"disconnect during the connect's scan", "1.2", 1},
        {"no disconnect: the first connect joins", nullptr, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string text = std::string("[run]\nseconds = 6\n") + kHomeWpa2 + R"(
[[action]]
at = 1.0
do = "connect"
ssid = "kx-home"

[[action]]
at = 4.5
do = "send"
count = 5
)";
        if (c.disconnectAt != nullptr)
            text += std::string("\n[[action]]\nat = ") + c.disconnectAt +
                    "\ndo = \"disconnect\"\n\n[[action]]\nat = 3.0\ndo = \"connect\"\nssid = \"kx-home\"\n";
        const FaultRun run = RunText(text, PENNOC_MODULE_PATH);
        size_t associations = 0;
        for (const std::string& e : run.outcome.peerEvents) associations += e.find("home: assoc ") == 0 ? 1 : 0;
        EXPECT_EQ(associations, c.associations) << run.printed;
        EXPECT_EQ(run.outcome.fromOs.intact, 5u) << run.printed;
        bool early = false;  // an association the operating system was told of before the second connect
        for (const std::string& e : run.outcome.osEvents)
            early = early || (e.find("association with") != std::string::npos && std::stod(e) < 3.0);
        EXPECT_EQ(early, c.disconnectAt == nullptr) << run.printed;
        EXPECT_EQ(run.outcome.poolOutstanding, 0u);
    }
}

}  // namespace test_run_faults
