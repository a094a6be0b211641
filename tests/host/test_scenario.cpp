// Scenario files: the built-in default parses and runs with every allocation freed; a scenario with two
// access points on channels 1 and 6 and a station that joins one runs and writes a pcap that tshark reads
// (beacons on both channels, the station's handshake); malformed files are refused with the line and the
// reason, and nothing runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/scenario.h"
#include "host/scenario_run.h"
#include "host/scenario_shared.h"
#include "platform/kernel/sim_kernel.h"
#include "tests/support/tshark_oracle.h"

namespace test_scenario {

// Builds a path and creates nothing. The process id keeps test processes that run side by side out
// of each other's files; within one process the same name gives the same path again, so each use
// needs its own name. Callers append the extension themselves.
std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "scenario_" + name + "_" + std::to_string(getpid());
}

// Fills in just the driver module's path and leaves the other options at their defaults, so a run
// takes its length and capture path from the scenario unless a test overrides them, as the
// default-scenario test does with seconds.
kxhost::ScenarioOptions Options() {
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    return o;
}

// Parses the built-in text, checks its fixed figures, then runs it for a shortened time and judges
// the run by the counters in its outcome alone. A change to the default text's length or its
// number of peers has to be matched here.
TEST(Scenario, TheDefaultScenarioParsesAndRunsWithEveryAllocationFreed) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    // GoogleTest evaluates the streamed message only when the assertion fails, so errors[0] is not
    // touched on success, when the vector may be empty. On failure it counts on the parser having
    // reported at least one fault.
    ASSERT_TRUE(kxhost::ParseScenario(kxhost::DefaultScenarioText(), "default", &s, &errors)) << errors[0];
    EXPECT_EQ(s.seconds, 10u);
    ASSERT_EQ(s.peers.size(), 3u);
    for (const auto& p : s.peers) EXPECT_EQ(p.kind, "ap");
    kxhost::ScenarioOptions o = Options();
    // Overrides the ten seconds of the file, which the check above has already seen in the parsed
    // scenario.
    o.seconds = 2;
    // The printed report is of no interest here, so it goes to /dev/null. The stream belongs to
    // the test: it is opened before the run and closed after it, so RunScenario must leave it
    // open.
    std::FILE* sink = std::fopen("/dev/null", "w");
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, sink);
    std::fclose(sink);
    EXPECT_EQ(r.rc, 0);
    // Keeps the next comparison meaningful: a driver that never loaded would have 0 allocations
    // and 0 frees, and the two would still be equal.
    EXPECT_GT(r.driverAllocs, 0u);
    EXPECT_EQ(r.driverAllocs, r.driverFrees);
    EXPECT_EQ(r.poolOutstanding, 0u);
    // One access point beaconing at the usual 102.4 ms sends 19 beacons in 2 s (2000 / 102.4 =
    // 19.5), so a single working one reaches this bound; it does not prove that all three were on
    // the air.
    EXPECT_GE(r.framesOnAir, 19u) << "the access point beaconed";
}

// Runs one scenario through the whole chain: the station joins \"left\", gets its keys, sends a
// frame and is deauthenticated, all inside 3 s. The result is then checked twice, from the events
// the peers report and from the capture as tshark dissects it.
TEST(Scenario, TwoAccessPointsOnChannelsOneAndSixRunAndWriteTheirPcap) {
    const std::string pcap = TempPath("two_aps") + ".pcap";
    // The capture path is spliced into the text between two raw strings, inside the quotes of the
    // pcap key. It therefore reaches the run through the file itself, not through the options, and
    // the action times must stay below the 3 seconds given here.
    const std::string text = R"(
[run]
seconds = 3
seed = 5
pcap = ")" + pcap + R"("

[[peer]]
kind = "ap"
name = "left"
ssid = "kx-left"
channel = 1
security = "wpa2-psk"
passphrase = "left passphrase"
mfp = "capable"

[[peer]]
kind = "ap"
name = "right"
ssid = "kx-right"
channel = 6
security = "wpa-psk"
passphrase = "right passphrase"
beacon_interval = 200
signal = -70

[[peer]]
kind = "station"
name = "phone"
channel = 1
security = "wpa2-psk"
passphrase = "left passphrase"

[[action]]
at = 0.5
do = "station-connect"
peer = "phone"
ssid = "kx-left"

[[action]]
at = 2.0
do = "station-send"
peer = "phone"
to = "02:d5:00:00:00:01"
text = "hello"

[[action]]
at = 2.5
do = "deauth"
peer = "left"
station = "phone"
reason = 3
)";
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(text, "two.toml", &s, &errors)) << errors[0];
    std::FILE* sink = std::fopen("/dev/null", "w");
    // Options() names no capture, so the pcap read further down exists only if the run honours the
    // path in the file's [run] table.
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, Options(), sink);
    std::fclose(sink);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.driverAllocs, r.driverFrees);
    // Looks for an event equal to the whole string, not for a part of one, so a changed word in an
    // event's text fails the test. Where the event stands in the list is not looked at.
    auto has = [&](const std::string& e) {
        return std::find(r.peerEvents.begin(), r.peerEvents.end(), e) != r.peerEvents.end();
    };
    // The station is the third peer of the file and its address ends in 03; in the station-send
    // cases further down, where it is the first peer, its address ends in 01. Moving a peer within
    // the text therefore changes the addresses expected here.
    EXPECT_TRUE(has("phone: connected"));
    EXPECT_TRUE(has("left: 4-way handshake done 02:4b:58:c0:00:03"));
    // The deauthentication is looked for at both ends: the access point reports sending it and the
    // station reports receiving it with the same reason, which shows that the frame and its reason
    // code crossed the simulated air.
    EXPECT_TRUE(has("left: deauth reason 3 02:4b:58:c0:00:03"));
    EXPECT_TRUE(has("phone: deauthenticated, reason 3"));
    // Without tshark the test ends here as passed, on the strength of the outcome and event checks
    // above; only the look into the capture is left out.
    if (!kxtest::HaveTshark()) return;
    const auto frames = kxtest::Dissect(pcap);
    // Beacons are counted per channel by the frequency recorded with each frame: 2412 MHz is
    // channel 1 and 2437 MHz is channel 6. Type and subtype 0x0008 is the 802.11 beacon.
    size_t on1 = 0, on6 = 0;
    for (const auto& f : frames) {
        // These two checks apply to each frame in the capture, not just to the beacons, so a badly
        // built handshake, data or deauthentication frame fails the test as well.
        EXPECT_FALSE(f.malformed);
        EXPECT_FALSE(f.expertError);
        if (f.typeSubtype == "0x0008" && f.frequency == "2412") ++on1;
        if (f.typeSubtype == "0x0008" && f.frequency == "2437") ++on6;
    }
    // The bounds leave some slack. At 102.4 ms a beacon, 3 s hold 29 of them; at an interval of
    // 200 time units, or 204.8 ms, they hold 14. An access point that stopped early or ignored its
    // beacon_interval of 200 in favour of a much longer one would fall below 25 or 12.
    EXPECT_GE(on1, 25u);
    EXPECT_GE(on6, 12u);
    std::remove(pcap.c_str());
}

// USB faults at chosen times: the chip meets them on the pipe named, the output says when, and the driver
// rides them out with everything released.
TEST(Scenario, UsbFaultsReachTheChipAtTheirTime) {
    // The three faults differ in what they leave out: the first gives no delay, the third no
    // count. Endpoint 0 is the control pipe, and for the others the top bit is the USB direction,
    // so 0x84 carries data to the host and 0x04 carries it from the host.
    const std::string text = R"(
[run]
seconds = 3

[[action]]
at = 0.5
do = "usb-fault"
endpoint = 0
fault = "no-data"
count = 2

[[action]]
at = 1.25
do = "usb-fault"
endpoint = 0x84
fault = "error"
count = 3
delay_us = 200

[[action]]
at = 2
do = "usb-fault"
endpoint = 0x04
fault = "slow"
delay_us = 5000
)";
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(text, "usb.toml", &s, &errors)) << errors[0];
    // Must hold before the checks below index into the actions. It stops the test at once, where
    // an EXPECT would go on and read past the end of a shorter list.
    ASSERT_EQ(s.actions.size(), 3u);
    EXPECT_EQ(s.actions[1].endpoint, 0x84);
    EXPECT_EQ(s.actions[1].fault, "error");
    EXPECT_EQ(s.actions[1].count, 3u);
    EXPECT_EQ(s.actions[1].delayUs, 200u);
    // The third action has no count key, so this pins the default of one transfer. The same
    // default shows in the printed line below, which says \"1 transfer\" in the singular.
    EXPECT_EQ(s.actions[2].count, 1u);
    // Here the printed report is itself checked, so it goes to a temporary file that can be read
    // back, not to /dev/null.
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, Options(), out);
    // The stream was last written to. It has to be repositioned before it may be read, and the
    // reading has to start from its first byte.
    std::rewind(out);
    std::string printed;
    // The character is kept as an int until it has been compared with EOF; narrowed to char first,
    // a byte of 0xFF could be taken for the end of the file.
    for (int ch; (ch = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    EXPECT_EQ(r.rc, 0) << printed;
    // A faulted transfer must not cost an allocation: the counters have to match and the pool has
    // to be empty even though transfers were refused, failed or delayed on the way.
    EXPECT_EQ(r.driverAllocs, r.driverFrees);
    EXPECT_EQ(r.poolOutstanding, 0u);
    // Each expected text begins at \"s: \", so whatever the report prints ahead of that on the
    // line is not compared. The newline at its end is part of the match, so nothing may follow the
    // transfer count.
    for (const char* line :
         {"s: usb-fault no-data on the control pipe, 2 transfers\n",
          "s: usb-fault error on endpoint 0x84, 3 transfers\n", "s: usb-fault slow on endpoint 0x04, 1 transfer\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
}

// Feeds the parser one broken file after another and checks for each that it is refused, that the
// first fault names the right line and reason, and that the caller's scenario is left as it was.
TEST(Scenario, MalformedFilesAreRefusedWithTheLineAndTheReason) {
    const struct {
        const char* text;
        const char* expected;  // part of the one fault
    } cases[] = {
        {"[run]\nseconds = 5\nsecs = 3\n", "t.toml:3: unknown key 'secs' in [run]"},
        {"[run]\nseconds = \"ten\"\n", "t.toml:2: 'seconds' must be an integer"},
        {"[[peer]]\nkind = \"ap\"\nname = \"a\"\nssid = \"x\"\nchannel = 15\n", "t.toml:5: 'channel' = 15 is not"},
        {"[[peer]]\nkind = \"ap\"\nname = \"a\"\nssid = \"x\"\nchannel = 6\nsecurity = \"wpa2-psk\"\npassphrase = "
         "\"short\"\n",
         "t.toml:7: 'passphrase' has 5 characters; a passphrase has 8 to 63"},
        {"[[peer]]\nkind = \"ap\"\nname = \"a\"\nssid = \"x\"\nchannel = 6\nsecurity = \"wep\"\nwep_key = "
         "\"01020304\"\n",
         "t.toml:7: 'wep_key' is not 10 or 26 hex digits"},
        {"[[peer]]\nkind = \"ap\"\nname = \"a\"\nssid = \"123456789012345678901234567890123\"\nchannel = 6\n",
         "t.toml:4: 'ssid' has 33 bytes; an SSID has at most 32"},
        {"[[peer]]\nkind = \"station\"\nname = \"adapter\"\nchannel = 6\n",
         "t.toml:3: 'name' = \"adapter\" is reserved"},
        {"[[peer]]\nkind = \"station\"\nname = \"\"\nchannel = 6\n", "t.toml:3: 'name' = \"\": a peer needs a name"},
        {"[[adapter]]\nname = \"s\"\n[[peer]]\nkind = \"station\"\nname = \"s\"\nchannel = 6\n",
         "t.toml:5: 'name' = \"s\" is used twice"},
        {"[[adapter]]\nname = \"ds\"\n", "t.toml:2: 'name' = \"ds\" is reserved: an adapter takes another name"},
        {"[[peer]]\nkind = \"station\"\nname = \"s\"\nchannel = 6\n[[link]]\nfrom = \"s\"\nto = \"s\"\n",
         "t.toml:7: 'to' = \"s\" is the link's 'from' too"},
        {"[[peer]]\nkind = \"station\"\nname = \"s\"\nchannel = 6\n[[link]]\nfrom = \"x\"\nto = \"s\"\n",
         "t.toml:6: 'from' = \"x\" is no radio of the scenario"},
        {"[[peer]]\nkind = \"ap\"\nname = \"a\"\nssid = \"x\"\nchannel = 6\nsecurity = \"wpa2-psk\"\n",
         "t.toml:1: missing 'passphrase'"},
        {"[[peer]]\nkind = \"router\"\nname = \"a\"\nchannel = 6\n", "t.toml:2: 'kind' = \"router\" is not one of"},
        {"[[action]]\nat = 1\ndo = \"connect\"\n", "t.toml:1: missing 'ssid'"},
        {"[[action]]\nat = 1\ndo = \"connect\"\nssid = \"x\"\nsecurity = \"wpa2-psk\"\n",
         "t.toml:1: a PSK connect needs a 'passphrase'"},
        {"[[action]]\nat = 1\ndo = \"connect\"\nssid = \"x\"\nsecurity = \"wpa3\"\n",
         "t.toml:5: 'security' = \"wpa3\""},
        {"[[action]]\nat = 1\ndo = \"connect\"\nssid = \"x\"\nsecurity = \"wep\"\n",
         "a WEP connect needs the access point's key"},
        {"[[action]]\nat = 1\ndo = \"dance\"\n", "t.toml:3: unknown action 'dance'"},
        {"[[action]]\nat = 1\ndo = \"peer-off\"\npeer = \"ghost\"\n",
         "t.toml:4: 'peer' = \"ghost\": no peer has that name"},
        {"[run]\nseconds = 5\n[[action]]\nat = 9\ndo = \"peer-off\"\npeer = \"x\"\n", "t.toml:4: 'at' = 9 is outside"},
        {"[run\nseconds = 5\n", "t.toml:1: "},
        {"[run]\nseed = -4\n", "t.toml:2: 'seed' = -4 is outside"},
        {"[run]\nregistry = \"reg.txt\"\n", "t.toml:2: 'registry' must be a table of values"},
        {"[run]\nregistry = { MFPC = 1.5 }\n", "t.toml:2: registry value 'MFPC' must be an integer or a string"},
        {"[run]\nregistry = { MFPC = -1 }\n", "t.toml:2: registry value 'MFPC' = -1 is outside"},
        {"[run]\nregistry = { MFPC = 1 }\n[[adapter]]\nname = \"a\"\n", "t.toml:2: 'registry' of [run] is the one"},
        {"[run]\nseconds = 10\n[^peep]]\nkind = \"ap\"\n", "t.toml"},  // a header no key can start
        {"[run]\nseconds = 10\n\xef\xbb\xbb\n", "t.toml:3: a scenario file is ASCII"},
        {"[[action]]\nat = 1\ndo = \"scan\"\nstate = \"D3\"\n", "t.toml:4: action 'scan' takes no 'state'"},
        {"[[action]]\nat = 1\ndo = \"send\"\nto = \"x\"\n", "t.toml:4: 'to' = \"x\" is neither"},
        {"[[action]]\nat = 1\ndo = \"power\"\n", "t.toml:1: missing 'state'"},
        {"[[action]]\nat = 1\ndo = \"power\"\nstate = \"D4\"\n", "t.toml:4: 'state' = \"D4\" is not one of"},
        {"[[action]]\nat = 1\ndo = \"power\"\nstate = 3\n", "t.toml:4: 'state' must be a string"},
        {"[[action]]\nat = 1\ndo = \"remove\"\nstate = \"D3\"\n", "t.toml:4: action 'remove' takes no 'state'"},
        {"[[peer]]\nkind = \"ap\"\nname = \"a\"\nssid = \"x\"\nchannel = 1\n[[action]]\nat = 1\ndo = \"power\"\n"
         "state = \"D3\"\npeer = \"a\"\n",
         "t.toml:10: action 'power' names no peer"},
        {"[[action]]\nat = 1\ndo = \"usb-fault\"\nendpoint = 0x86\nfault = \"slow\"\n",
         "t.toml:4: endpoint 134 is not one of the chip's"},
        {"[[action]]\nat = 1\ndo = \"usb-fault\"\nendpoint = 0x84\n", "t.toml:1: missing 'fault'"},
        {"[[action]]\nat = 1\ndo = \"usb-fault\"\nendpoint = 0\nfault = \"error\"\n",
         "t.toml:5: fault 'error' is for bulk endpoints"},
        {"[[action]]\nat = 1\ndo = \"usb-fault\"\nendpoint = 0x85\nfault = \"lie-zero\"\n",
         "t.toml:5: fault 'lie-zero' is for the frame pipe, endpoint 0x84"},
        {"[[action]]\nat = 1\ndo = \"usb-fault\"\nendpoint = 0x84\nfault = \"lie-past-aggregate\"\ndelay_us = 5\n",
         "t.toml:6: a lying buffer takes no delay"},
        {"[[action]]\nat = 1\ndo = \"usb-fault\"\nendpoint = 4\nfault = \"lost\"\n",
         "t.toml:5: 'fault' = \"lost\" is not one of"},
        {"[[action]]\nat = 1\ndo = \"usb-fault\"\nendpoint = 4\nfault = \"slow\"\ncount = 0\n",
         "t.toml:6: 'count' = 0 is outside"},
        {"[[peer]]\nkind = \"ap\"\nname = \"a\"\nssid = \"x\"\nchannel = 1\n[[action]]\nat = 1\ndo = \"usb-fault\"\n"
         "endpoint = 4\nfault = \"slow\"\npeer = \"a\"\n",
         "t.toml:11: action 'usb-fault' names no peer"},
        // [run]'s registry: a value the driver would not take as written.
        {"[run]\nregistry = { FastRoamingSensitivity = 9 }\n", "t.toml:2: registry: line 1: FastRoamingSensitivity"},
    };
    // Only the table decides what is tested; a new rule of the parser needs just a new row with
    // the smallest file that breaks it.
    for (const auto& c : cases) {
        // Adds the file's text to the message of any failure in this pass; without it a failing
        // row could not be told from the others.
        SCOPED_TRACE(c.text);
        kxhost::Scenario s;
        // A marker value that none of the files sets. Several of them do carry a valid seconds key
        // ahead of the fault, such as 5 in the first row, so a parser that stored values while
        // still reading would overwrite the 777 and be caught below.
        s.seconds = 777;
        std::vector<std::string> errors;
        EXPECT_FALSE(kxhost::ParseScenario(c.text, "t.toml", &s, &errors));
        // Stops the test before errors[0] is read from an empty list.
        ASSERT_FALSE(errors.empty());
        // Only the first fault is compared, so the order of the parser's checks matters. The file
        // with at = 9 also refers to a peer \"x\" that it never declares, yet the time has to be
        // the fault reported first.
        EXPECT_NE(errors[0].find(c.expected), std::string::npos) << errors[0];
        EXPECT_EQ(s.seconds, 777u) << "nothing of a refused file is taken";
    }
}

// Keys that would do nothing where they stand: each refused at its line, and the same key where it acts taken.
TEST(Scenario, KeysThatWouldDoNothingAreRefusedWhereTheyActTheyAreTaken) {
    const std::string home =
        "[[peer]]\nkind = \"ap\"\nname = \"home\"\nssid = \"kx-home\"\nchannel = 1\nsecurity = \"wpa2-psk\"\n"
        "passphrase = \"kx-home-passphrase\"\n";                                                // lines 1-7
    const std::string phone = "[[peer]]\nkind = \"station\"\nname = \"phone\"\nchannel = 1\n";  // lines 8-11
    const std::string cell = "[[peer]]\nkind = \"ibss\"\nname = \"cell\"\nssid = \"kx-cell\"\nchannel = 1\n";
    // Leaves the action's table open: whatever a case appends next, beginning with its do key,
    // belongs to this action until another header follows.
    const std::string at = "[[action]]\nat = 1\n";
    // The text is a std::string because most rows join blocks at run time and the row has to own
    // the result; a pointer into such a temporary would dangle. Many refused files stand beside an
    // accepted one that differs by a key or two, so a parser that refuses too much fails as surely
    // as one that refuses too little.
    const struct {
        std::string text;
        const char* refused;  // the fault; nullptr: the file is taken
    } cases[] = {
        {home + at + "do = \"connect\"\nssid = \"kx-home\"\ncount = 5\n",
         "t.toml:12: action 'connect' takes no 'count'"},
        {home + at + "do = \"connect\"\nssid = \"kx-home\"\n", nullptr},
        {home + at + "do = \"scan\"\nssid = \"kx-home\"\n", "t.toml:11: action 'scan' takes no 'ssid'"},
        {home + at + "do = \"scan\"\n", nullptr},
        {home + at + "do = \"deauth\"\npeer = \"home\"\nstation = \"adapter\"\nstate = \"D3\"\n",
         "t.toml:13: action 'deauth' takes no 'state'"},
        {"[[peer]]\nkind = \"attacker\"\nname = \"m\"\nchannel = 1\nssid = \"kx\"\n",
         "t.toml:5: 'ssid' is not for an attacker"},
        {"[[peer]]\nkind = \"attacker\"\nname = \"m\"\nchannel = 1\nsignal = -50\n", nullptr},
        {home + "[[link]]\nfrom = \"home\"\nto = \"adapter\"\nfade_ramp = true\n",
         "t.toml:11: 'fade_ramp' goes with 'fade'"},
        {home + "[[link]]\nfrom = \"home\"\nto = \"adapter\"\nfade = [[0.0, -40], [2.0, -80]]\nfade_ramp = true\n",
         nullptr},
        {phone + "hidden = true\n", "t.toml:5: 'hidden' is for access points"},
        {home + "hidden = true\n", nullptr},
        {home + "wep_key = \"0102030405\"\n", "t.toml:8: 'wep_key' goes with security = \"wep\""},
        {home + "shared_key = true\n", "t.toml:8: 'shared_key' goes with security = \"wep\""},
        {"[[peer]]\nkind = \"ap\"\nname = \"w\"\nssid = \"kx-w\"\nchannel = 1\nsecurity = \"wep\"\nwep_key = "
         "\"0102030405\"\nshared_key = true\n",
         nullptr},
        {"[[peer]]\nkind = \"ap\"\nname = \"o\"\nssid = \"kx-o\"\nchannel = 1\npassphrase = \"kx-o-passphrase\"\n",
         "t.toml:6: 'passphrase' goes with a PSK security"},
        {home + at + "do = \"connect\"\nssid = \"kx-home\"\nsecurity = \"open\"\npassphrase = \"kx-home-passphrase\"\n",
         "t.toml:13: 'passphrase' goes with a PSK connect"},
        {cell + at +
             "do = \"connect\"\nssid = \"kx-cell\"\nbss = \"ibss\"\nsecurity = \"wpa2-psk\"\npassphrase = "
             "\"kx-cell-passphrase\"\n",
         "t.toml:11: 'security': the ad hoc profile joins and starts open IBSSs only"},
        {cell + at + "do = \"connect\"\nssid = \"kx-cell\"\nbss = \"ibss\"\nsecurity = \"open\"\n", nullptr},
        {phone + at + "do = \"station-send\"\npeer = \"phone\"\nto = \"phone\"\ntext = \"x\"\n",
         "t.toml:9: 'to' = \"phone\" is the sending station itself"},
        {phone + at + "do = \"station-send\"\npeer = \"phone\"\nto = \"02:4b:58:c0:00:01\"\ntext = \"x\"\n",
         "t.toml:9: 'to' = \"02:4b:58:c0:00:01\" is the sending station itself"},
        {phone + at + "do = \"station-send\"\npeer = \"phone\"\nto = \"adapter\"\ntext = \"x\"\n", nullptr},
        {phone + "[[action]]\nat = 0.5\ndo = \"start-ap\"\nchannel = 1\n" + at + "do = \"send\"\n",
         "t.toml:9: 'send' to \"ds\": the adapter's own access point (line 5)"},
        {phone + "[[action]]\nat = 0.5\ndo = \"start-ap\"\nchannel = 1\n" + at + "do = \"send\"\nto = \"phone\"\n",
         nullptr},
        {"# nothing\n", "t.toml:1: the file asks for nothing"},
        {"[run]\nseconds = 1\n", nullptr},
        // What asks for nothing or for the impossible, each beside the sound form.
        {"[run]\n", "t.toml:1: the file asks for nothing: an empty [run]"},
        {"[run]\npcap = \"\"\n", "t.toml:2: 'pcap' is empty"},
        {"[run]\npcap = \"x.pcap\"\n", nullptr},
        {home + "address = \"00:00:00:00:00:00\"\n", "t.toml:8: 'address' must be an individual MAC address, not all"},
        {home + "address = \"00:00:00:00:00:01\"\n", nullptr},
        {"[[adapter]]\nname = \"a\"\naddress = \"00:00:00:00:00:00\"\n", "t.toml:3: 'address' must be an individual"},
        {cell + "security = \"wpa2-psk\"\n", "t.toml:6: 'security' is not for an IBSS peer"},
        {cell + "passphrase = \"kx-cell-passphrase\"\n", "t.toml:6: 'passphrase' is not for an IBSS peer"},
        {cell + "security = \"open\"\n", nullptr},
        {"[[peer]]\nkind = \"ap\"\nname = \"o\"\nssid = \"kx-o\"\nchannel = 1\n" + at +
             "do = \"rekey\"\npeer = \"o\"\n",
         "t.toml:6: action 'rekey' renews a PSK network's group key: peer 'o' is \"open\" (line 1)"},
        {home + at + "do = \"rekey\"\npeer = \"home\"\n", nullptr},
        {home + at + "do = \"connect\"\nssid = \"kx-home\"\npassphrase = \"short\"\n",
         "t.toml:12: 'passphrase' has 5 characters; a passphrase has 8 to 63"},
        {home + at + "do = \"connect\"\nssid = \"kx-home\"\npassphrase = \"kx-home-\\u0007bell\"\n",
         "t.toml:12: 'passphrase' holds a control character"},
        {home + at + "do = \"connect\"\nssid = \"kx-home\"\npassphrase = \"kx home ~passphrase\"\n", nullptr},
        {home + "[[action]]\nat = 0.5\ndo = \"start-ap\"\nssid = \"kx-ap\"\nchannel = 1\npassphrase = "
                "\"kx-ap-\\u0001pass\"\n"
                "security = \"wpa2-psk\"\n",
         "t.toml:8: a WPA2-PSK access point needs a 'passphrase' of 8 to 63 printable ASCII characters"},
        // Another adapter's connect to a protected SoftAP gives its security (the SoftAP is no peer of the file).
        {"[[adapter]]\nname = \"ap\"\n[[adapter]]\nname = \"sta\"\n[[action]]\nat = 0.5\nadapter = \"ap\"\ndo = "
         "\"start-ap\"\nssid = \"kx-ap\"\nchannel = 1\nsecurity = \"wpa2-psk\"\npassphrase = \"kx-ap-passphrase\"\n" +
             at + "adapter = \"sta\"\ndo = \"connect\"\nssid = \"kx-ap\"\n",
         "t.toml:13: the connect to \"kx-ap\" joins the SoftAP of 'start-ap' (line 5), which is wpa2-psk: give the "
         "connect security = \"wpa2-psk\" and its 'passphrase'"},
        {"[[adapter]]\nname = \"ap\"\n[[adapter]]\nname = \"sta\"\n[[action]]\nat = 0.5\nadapter = \"ap\"\ndo = "
         "\"start-ap\"\nssid = \"kx-ap\"\nchannel = 1\nsecurity = \"wpa2-psk\"\npassphrase = \"kx-ap-passphrase\"\n" +
             at +
             "adapter = \"sta\"\ndo = \"connect\"\nssid = \"kx-ap\"\nsecurity = \"wpa2-psk\"\npassphrase = "
             "\"kx-ap-passphrase\"\n",
         nullptr},
        {"[[adapter]]\nname = \"ap\"\n[[adapter]]\nname = \"sta\"\n[[action]]\nat = 0.5\nadapter = \"ap\"\ndo = "
         "\"start-ap\"\nssid = \"kx-ap\"\nchannel = 1\n" +
             at + "adapter = \"sta\"\ndo = \"connect\"\nssid = \"kx-ap\"\n",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kxhost::Scenario s;
        std::vector<std::string> errors;
        // The result is kept and not asserted on the spot, because the row decides which outcome
        // is the right one.
        const bool ok = kxhost::ParseScenario(c.text, "t.toml", &s, &errors);
        // An accepted file is only parsed, never run: the question is whether the key is allowed
        // there, not what it does.
        if (c.refused == nullptr) {
            EXPECT_TRUE(ok) << ::testing::PrintToString(errors);
            continue;
        }
        EXPECT_FALSE(ok);
        // Exactly one fault, stricter than in the test above: a misplaced key must not set off
        // further complaints about the same file. The assertion also guards the errors[0] on the
        // next line.
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
        EXPECT_NE(errors[0].find(c.refused), std::string::npos) << errors[0];
    }
}

// The files a run writes: none may be an input (by any path) or another output, and each must be writable.
TEST(Scenario, OutputsThatAreInputsOrCannotBeWrittenAreRefused) {
    // A directory of this process's own holds the input and the files that would be written, so
    // the cases can name paths that are known to exist or known to be missing, such as dir/none.
    const std::string dir = ::testing::TempDir() + "outputs_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string input = dir + "/in.toml";
    // The temporary stream is closed at the end of this statement, so the input exists on disk
    // with its content before any path is compared with it.
    std::ofstream(input) << "[run]\n";
    // Gives the input a second name. Comparing path strings would take link.toml for another file;
    // the case that uses it passes only if the link is followed.
    std::filesystem::create_symlink(input, dir + "/link.toml");
    // In a fault, \"...\" stands for the test's directory, which is known only at run time. Where
    // two outputs share a path, the later one is blamed and the earlier one named, so the order
    // within a row matters. The path with \"..\" leaves the directory and comes back into it, so
    // it reaches the same input under a different spelling.
    const struct {
        std::vector<kxhost::RunOutput> outputs;
        const char* fault;  // nullptr: none
    } cases[] = {
        {{{"--pcap", dir + "/out.pcap"}, {"--keylog", dir + "/keys"}}, nullptr},
        {{{"--pcap", input}},
         "--pcap "
         ".../in.toml is the input"},
        {{{"--pcap", dir + "/link.toml"}}, "is the input"},
        {{{"--pcap", dir + "/../" + std::filesystem::path(dir).filename().string() + "/in.toml"}}, "is the input"},
        {{{"--pcap", dir + "/same"}, {"--keylog", dir + "/same"}},
         "--keylog "
         ".../same is also --pcap's file"},
        {{{"--keylog", dir}}, "is a directory"},
        {{{"--pcap", dir + "/none/x.pcap"}}, "cannot be created"},
        {{{"--pcap", "/dev/full"}}, "--pcap /dev/full is no regular file"},
        {{{"--pcap", "/proc/version"}}, "is one of the kernel's own files (/proc, /sys)"},
        {{{"--pcap", "/proc/x.pcap"}}, "cannot be created in /proc: the kernel's own files are there"},
    };
    for (const auto& c : cases) {
        // The last output of the row labels the failure; in the row with a shared path that is
        // also the one the fault is about.
        SCOPED_TRACE(c.outputs.back().path);
        const std::vector<std::string> faults = kxhost::OutputFaults(c.outputs, {"", input});
        if (c.fault == nullptr) {
            EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
            continue;
        }
        // One bad output gives one fault. A link to the input, for instance, is reported as the
        // input and not a second time for some other reason.
        ASSERT_EQ(faults.size(), 1u) << ::testing::PrintToString(faults);
        std::string want = c.fault;
        // Replaces the first \"...\" with the real directory, so \"--pcap .../in.toml is the
        // input\" becomes the full message. Faults without the dots are compared as they stand.
        if (const size_t dots = want.find("..."); dots != std::string::npos) want.replace(dots, 3, dir);
        EXPECT_NE(faults[0].find(want), std::string::npos) << faults[0];
    }
    // Takes the input, the link and anything else in the directory with it. The link itself is
    // removed, not followed.
    std::filesystem::remove_all(dir);
}

// [run] registry: the one adapter's values, under the command line's registry file.
TEST(Scenario, TheRunsRegistryValuesGoIntoTheKeyUnderTheCommandLinesFile) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario("[run]\nregistry = { MFPC = 1, MFPR = 1, VendorDesc = \"a b\" }\n", "t.toml", &s,
                                      &errors))
        << ::testing::PrintToString(errors);
    // The inline table comes out as one line per value, in the order of the file and with strings
    // still quoted. That is the same form ParseRegistryText is given below for the command line's
    // value.
    EXPECT_EQ(s.registryText, "MFPC = 1\nMFPR = 1\nVendorDesc = \"a b\"\n");
    kxhost::ScenarioOptions opt;
    // The name differs from the file's MFPR in case alone, so this value stands for the same
    // setting with the opposite content.
    opt.registry = kxhost::ParseRegistryText("mfpr = 0\n");
    const kxhost::RegistryFile r = kxhost::RunRegistry(s, opt);
    // Three values from the file and one from the command line: merging appends and does not
    // replace, so MFPR = 1 and mfpr = 0 are both in the list. The override rests on their order
    // alone, which is why the position of the last one is checked.
    ASSERT_EQ(r.values.size(), 4u);
    EXPECT_EQ(r.values[0].name, "MFPC");
    EXPECT_EQ(r.values[3].name, "mfpr") << "the command line's value comes last and wins";
    EXPECT_EQ(r.values[3].dword, 0u);
}

// A peer on an adapter's address: refused where the file and the command line's registry fix the adapter's address
// before any driver loads; left to the run where a registry's NetworkAddress leaves it to the driver.
TEST(Scenario, APeerOnAnAdaptersAddressIsRefusedBeforeAnyDriverLoads) {
    const std::string ap = "[[peer]]\nkind = \"ap\"\nname = \"home\"\nssid = \"x\"\nchannel = 1\naddress = ";
    // The rows rest on the addresses adapters have when nothing else is given: 02:4b:58:44:18:00
    // for the first and 02:4b:58:44:19:01 for the second. Once the second is given another
    // address, its default becomes free for a peer, as the row ending in 50:0b with a peer on
    // 19:01 shows.
    const struct {
        std::string text;
        std::string commandLine;  // the --registry file's text
        const char* fault;        // nullptr: none
    } cases[] = {
        {ap + "\"02:4b:58:44:18:00\"\n", "",
         "t.toml:6: 'address' of peer 'home' is the adapter's own address 02:4b:58:44:18:00"},
        {ap + "\"02:4b:58:44:18:01\"\n", "", nullptr},
        // The run's or the command line's NetworkAddress: the driver decides, the run checks after the load.
        {"[run]\nregistry = { NetworkAddress = \"024b58441234\" }\n" + ap + "\"02:4b:58:44:18:00\"\n", "", nullptr},
        {ap + "\"02:4b:58:44:18:00\"\n", "NetworkAddress = \"024b58441234\"\n", nullptr},
        // Several adapters: the second takes 02:4b:58:44:19:01 unless its entry gives one.
        {"[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"b\"\n" + ap + "\"02:4b:58:44:19:01\"\n", "",
         "t.toml:10: 'address' of peer 'home' is the address of adapter 'b' (line 3) 02:4b:58:44:19:01"},
        {"[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"b\"\naddress = \"02:4b:58:44:50:0b\"\n" + ap +
             "\"02:4b:58:44:19:01\"\n",
         "", nullptr},
        {"[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"b\"\naddress = \"02:4b:58:44:50:0b\"\n" + ap +
             "\"02:4b:58:44:50:0b\"\n",
         "", "t.toml:11: 'address' of peer 'home' is the address of adapter 'b' (line 3) 02:4b:58:44:50:0b"},
        // A globally administered address is no NetworkAddress the driver takes: the chip's own stays.
        {"[[adapter]]\nname = \"a\"\naddress = \"00:4b:58:44:50:0a\"\n" + ap + "\"00:4b:58:44:50:0a\"\n", "", nullptr},
        {"[[adapter]]\nname = \"a\"\nregistry = { NetworkAddress = \"024b58441234\" }\n" + ap +
             "\"02:4b:58:44:18:00\"\n",
         "", nullptr},
        // Nor do two adapters share one: given alike, or one given the other's own.
        {"[[adapter]]\nname = \"a\"\naddress = \"02:11:22:33:44:55\"\n[[adapter]]\nname = \"b\"\naddress = "
         "\"02:11:22:33:44:55\"\n",
         "",
         "t.toml:4: adapter 'b' takes 02:11:22:33:44:55, the address of adapter 'a' (line 1): two radios never share "
         "one"},
        {"[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"b\"\naddress = \"02:4b:58:44:18:00\"\n", "",
         "t.toml:3: adapter 'b' takes 02:4b:58:44:18:00, the address of adapter 'a' (line 1): two radios never share "
         "one"},
        {"[[adapter]]\nname = \"a\"\naddress = \"02:11:22:33:44:55\"\n[[adapter]]\nname = \"b\"\naddress = "
         "\"02:11:22:33:44:56\"\n",
         "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kxhost::Scenario s;
        std::vector<std::string> errors;
        // Every file here has to parse, even those with a clash: the clash also depends on the
        // command line's registry, which the parser is not given, so it is looked for in a
        // separate step afterwards.
        ASSERT_TRUE(kxhost::ParseScenario(c.text, "t.toml", &s, &errors)) << ::testing::PrintToString(errors);
        std::vector<std::string> clashes;
        // The return value and the list have to agree: true comes with one message, false with an
        // empty list. Both are checked below.
        const bool refused = kxhost::PeersTakeAdapterAddresses(s, kxhost::ParseRegistryText(c.commandLine), &clashes);
        EXPECT_EQ(refused, c.fault != nullptr);
        if (c.fault != nullptr) {
            ASSERT_EQ(clashes.size(), 1u);
            // Compares the beginning of the message, so the text has to start exactly like this
            // but may go on. substr shortens its length to what is there, so a message that is too
            // short fails the comparison and does not throw.
            EXPECT_EQ(clashes[0].substr(0, std::string(c.fault).size()), c.fault);
        } else {
            EXPECT_TRUE(clashes.empty()) << ::testing::PrintToString(clashes);
        }
    }
}

// The operating system's timeline: a send's frames at their times while the stack keeps up; one taken late moves
// the send's later frames by as much (its rate kept), as far as the file's end leaves them room.
TEST(Scenario, ASendHeldBackKeepsItsRateFromWhenItStarts) {
    // Four frames at rate 10 are due at 1000, 1100, 1200 and 1300 ms. Taken at 1350, the first is
    // 350 ms late and still reports its own time, while the others move by 350 to 1450, 1550 and
    // 1650. Taken at 1950, a move by 950 would put the last at 2250, past the end at 2000, so the
    // move is cut to 700: 1800, 1900, 2000.
    const struct {
        const char* text;
        uint64_t takenAfterMs;           // the first frame taken this long after the run's start (virtual time)
        std::vector<uint64_t> expectMs;  // each frame's time from the run's start
    } cases[] = {
        // Taken on time (before it is due): the frames at their times.
        {"[run]\nseconds = 5\n[[action]]\nat = 1\ndo = \"send\"\ncount = 4\nrate = 10\n",
         500,
         {1000, 1100, 1200, 1300}},
        // Taken 350 ms late: the next frames 0.1 s apart from then on.
        {"[run]\nseconds = 5\n[[action]]\nat = 1\ndo = \"send\"\ncount = 4\nrate = 10\n",
         1350,
         {1000, 1450, 1550, 1650}},
        // Taken late near the file's end: the frames left keep room before it (the last at 2 s at the latest).
        {"[run]\nseconds = 2\n[[action]]\nat = 1\ndo = \"send\"\ncount = 4\nrate = 10\n",
         1950,
         {1000, 1800, 1900, 2000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.takenAfterMs);
        kxhost::Scenario sc;
        std::vector<std::string> errors;
        ASSERT_TRUE(kxhost::ParseScenario(c.text, "t.toml", &sc, &errors)) << ::testing::PrintToString(errors);
        // Each case gets a freshly started simulated kernel, and with it a virtual clock, which
        // has to run before Now is asked. The only assertion that can leave the loop stands above
        // this line, so a start is followed by its KernelStop.
        kxsim::KernelStart(1);
        // The queue and the test both measure from this one reading, so the expected times hold
        // whatever the clock shows after a start.
        const uint64_t start = kxsim::Now();
        kxhost::OsEventQueue q(start);
        q.Add(sc, sc.actions[0]);
        std::vector<uint64_t> got;
        // The stack is free for the send when the test says, then takes each frame at its time (as a run does).
        kxsim::RunFor(kxsim::Ms(c.takenAfterMs));
        // Next works out a frame's time when it is asked, against the clock of that moment, so the
        // clock must be moved between calls as a run would move it. Fetching all the frames first
        // and waiting afterwards would give other times.
        for (kxhost::OsEvent e{}; q.Next(&e);) {
            // The clock counts in units of 100 ns, so 10,000 of them make a millisecond. The
            // division drops any remainder, so a shift of less than a millisecond can go unseen.
            got.push_back((e.at - start) / 10000);
            // Time moves forward only for a frame still ahead. The first frame of a late send is
            // due at 1000 while the clock already shows 1350; there is nothing to wait for, and
            // the difference would be no valid span.
            if (e.at > kxsim::Now()) kxsim::RunFor(e.at - kxsim::Now());
        }
        kxsim::KernelStop();
        // The whole lists are compared, so a frame too many or too few fails as well as a wrong
        // time.
        EXPECT_EQ(got, c.expectMs);
    }
}

// Runs the real program as a child process and judges it by its output and exit code, which covers
// what the parser tests cannot: that a refusal ends the program before the driver is loaded.
TEST(Scenario, WlansimRefusesABadFileAndRunsNothing) {
    const std::string path = TempPath("bad") + ".toml";
    {
        // The inner block closes the stream, and so writes the file out, before the program is
        // started to read it.
        std::ofstream f(path);
        f << "[[peer]]\nkind = \"ap\"\nname = \"a\"\nssid = \"x\"\nchannel = 0\n";
    }
    // Error output is merged into the captured text, and the shell then prints the program's exit
    // code as a last line, so both can be checked in a single string.
    const std::string out = kxtest::RunCommand(std::string(WLANSIM_PATH) + " --scenario " + path + " 2>&1; echo rc=$?");
    EXPECT_NE(out.find(path + ":5: 'channel' = 0 is not a 2.4 GHz (1-14) or 5 GHz channel"), std::string::npos) << out;
    EXPECT_NE(out.find("nothing run"), std::string::npos) << out;
    // The absence of this word is the evidence that the driver was not started; the message
    // \"nothing run\" alone would only be the program's own claim.
    EXPECT_EQ(out.find("DriverEntry"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=2"), std::string::npos) << out;
    // A peer on the adapter's own address: refused (exit 2) before the driver loads, no capture written.
    {
        // Opening the same path again empties it first, so the second file replaces the first.
        // This one parses without a fault; what refuses it is the later comparison with the
        // adapter's address.
        std::ofstream f(path);
        f << "[[peer]]\nkind = \"ap\"\nname = \"a\"\nssid = \"x\"\nchannel = 1\naddress = \"02:4b:58:44:18:00\"\n";
    }
    const std::string pcap = TempPath("own") + ".pcap";
    const std::string own =
        kxtest::RunCommand(std::string(WLANSIM_PATH) + " --scenario " + path + " --pcap " + pcap + " 2>&1; echo rc=$?");
    EXPECT_NE(own.find("nothing run"), std::string::npos) << own;
    EXPECT_NE(own.find(path + ":6: 'address' of peer 'a' is the adapter's own address 02:4b:58:44:18:00"),
              std::string::npos)
        << own;
    EXPECT_EQ(own.find("DriverEntry"), std::string::npos) << own;
    EXPECT_NE(own.find("rc=2"), std::string::npos) << own;
    // The stream is good only if the file could be opened, so this shows that the capture was not
    // even created, although --pcap asked for it.
    EXPECT_FALSE(std::ifstream(pcap).good()) << "no capture of a refused run";
    // Compared as a whole with the built-in text, so a saved copy of this output is the same
    // scenario. Error output is not merged in here, as a stray line would break the equality.
    const std::string printed = kxtest::RunCommand(std::string(WLANSIM_PATH) + " --print-default-scenario");
    EXPECT_EQ(printed, kxhost::DefaultScenarioText());
    // One value that is no number, one below zero and zero itself: each has to be refused with the
    // option's name and exit code 2 before the driver is loaded.
    for (const char* bad : {"abc", "-1", "0"}) {
        const std::string r = kxtest::RunCommand(std::string(WLANSIM_PATH) + " --seconds " + bad + " 2>&1; echo rc=$?");
        EXPECT_NE(r.find("rc=2"), std::string::npos) << bad << ": " << r;
        EXPECT_NE(r.find("--seconds: "), std::string::npos) << bad << ": " << r;
        EXPECT_EQ(r.find("DriverEntry"), std::string::npos) << bad;
    }
    std::remove(path.c_str());
}

}  // namespace test_scenario
