// Scenarios of several adapters: the [[adapter]] entries and the actions of such runs are checked when the
// file loads (each fault with its line); the scenario files under host/scenarios that run here (two adapters
// as access point and station, an IBSS, WPS, TDLS, DLS) run under pennoc with every step through and every
// test frame at its far end intact; their captures, read by tshark, hold the direct data of the direct links
// and decrypt from the passphrases; and a step that fails fails the run, named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/scenario.h"
#include "host/scenario_adapters.h"
#include "host/scenario_run.h"
#include "tests/support/tshark_oracle.h"

namespace test_scenario_adapters {

constexpr const char* kTwo =
    "[run]\nseconds = 4\n[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"b\"\n"
    "[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx\"\nchannel = 6\n";

std::vector<std::string> Faults(const std::string& text) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    EXPECT_FALSE(kxhost::ParseScenario(text, "t.toml", &s, &errors));
    return errors;
}

TEST(ScenarioAdapters, FaultsOfAdaptersAndTheirActionsAreRefusedWithTheirLine) {
    const struct {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"an adapter named twice", std::string(kTwo) + "[[adapter]]\nname = \"a\"\n", "used twice"},
        {"an adapter named like a peer", std::string(kTwo) + "[[adapter]]\nname = \"ap\"\n", "used twice"},
        {"a driver nobody knows", std::string(kTwo) + "[[adapter]]\nname = \"c\"\ndriver = \"ndis4\"\n", "ndis4"},
        {"a group address", std::string(kTwo) + "[[adapter]]\nname = \"c\"\naddress = \"03:00:00:00:00:01\"\n",
         "individual MAC"},
        {"an unknown key", std::string(kTwo) + "[[adapter]]\nname = \"c\"\nchannel = 1\n", "unknown key 'channel'"},
        {"a registry value of a wrong type", std::string(kTwo) + "[[adapter]]\nname = \"c\"\nregistry = { X = 1.5 }\n",
         "integer or a string"},
        {"a registry file that is not there",
         std::string(kTwo) + "[[adapter]]\nname = \"c\"\nregistry = \"/nonexistent/reg.txt\"\n", "/nonexistent"},
        {"an action on no adapter", std::string(kTwo) + "[[action]]\nat = 1\ndo = \"scan\"\nadapter = \"c\"\n",
         "no adapter named 'c'"},
        {"an adapter without entries", "[[action]]\nat = 1\ndo = \"scan\"\nadapter = \"a\"\n", "has none"},
        {"a removal of an adapter the run does not have",
         std::string(kTwo) + "[[action]]\nat = 1\ndo = \"remove\"\nadapter = \"z\"\n", "no adapter named 'z'"},
        {"a usb-fault naming an adapter in a run without entries",
         "[[action]]\nat = 1\ndo = \"usb-fault\"\nendpoint = 4\nfault = \"error\"\nadapter = \"a\"\n",
         "this file has none"},
        {"tdls to itself", std::string(kTwo) + "[[action]]\nat = 1\ndo = \"tdls\"\nadapter = \"a\"\nto = \"a\"\n",
         "not another adapter"},
        {"dls to a peer", std::string(kTwo) + "[[action]]\nat = 1\ndo = \"dls\"\nto = \"ap\"\n", "not another adapter"},
        {"wps without a method", std::string(kTwo) + "[[action]]\nat = 1\ndo = \"wps\"\n", "missing 'method'"},
        {"wps PIN without its PIN",
         std::string(kTwo) + "[[action]]\nat = 1\ndo = \"wps\"\nmethod = \"pin\"\npeer = \"ap\"\n", "missing 'pin'"},
        {"wps PIN of letters",
         std::string(kTwo) + "[[action]]\nat = 1\ndo = \"wps\"\nmethod = \"pin\"\npin = \"1234abcd\"\npeer = \"ap\"\n",
         "8 (or 4) digits"},
        {"wps as registrar",
         std::string(kTwo) + "[[action]]\nat = 1\ndo = \"wps\"\nmethod = \"pbc\"\nrole = \"registrar\"\n",
         "the adapter enrolls"},
        {"an IBSS connect to a WPA2 network",
         std::string(kTwo) +
             "[[action]]\nat = 1\ndo = \"connect\"\nssid = \"x\"\nbss = \"ibss\"\nsecurity = \"wpa2-psk\"\n"
             "passphrase = \"kx-passphrase\"\n",
         "open IBSSs"},
        {"a registrar on an open access point",
         "[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx\"\nchannel = 6\nwps_registrar = \"pbc\"\n", "wpa2-psk"},
        {"a PIN registrar without its PIN",
         "[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx\"\nchannel = 6\nsecurity = \"wpa2-psk\"\n"
         "passphrase = \"kx-passphrase\"\nwps_registrar = \"pin\"\n",
         "needs its 'wps_pin'"},
        {"tdls on an access point", "[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx\"\nchannel = 6\ntdls = true\n",
         "for client stations"},
        {"tdls to a station that does not speak it",
         std::string(kTwo) + "[[peer]]\nkind = \"station\"\nname = \"s\"\nchannel = 6\n" +
             "[[action]]\nat = 1\ndo = \"tdls\"\nto = \"s\"\n",
         "nor a TDLS station"},
        {"peer-send from an access point",
         std::string(kTwo) + "[[action]]\nat = 1\ndo = \"peer-send\"\npeer = \"ap\"\nto = \"a\"\n",
         "no IBSS or client station"},
        {"a p2p command nobody knows", std::string(kTwo) + "[[action]]\nat = 1\ndo = \"p2p\"\ncommand = \"dance\"\n",
         "is not one of"},
        {"persistent with a stop",
         std::string(kTwo) + "[[action]]\nat = 1\ndo = \"p2p\"\ncommand = \"stop\"\npersistent = true\n",
         "'persistent' does not go with command = \"stop\""},
        {"persistent that is no boolean",
         std::string(kTwo) + "[[action]]\nat = 1\ndo = \"p2p\"\ncommand = \"find\"\npersistent = 1\n", "persistent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> errors = Faults(c.text);
        ASSERT_FALSE(errors.empty());
        bool named = false;
        for (const std::string& e : errors) named |= e.find(c.reason) != std::string::npos && e.find("t.toml:") == 0;
        EXPECT_TRUE(named) << ::testing::PrintToString(errors);
    }
}

TEST(ScenarioAdapters, ActionsNameTheirAdapterAndTheFirstIsTheDefault) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(
        std::string(kTwo) + "[[adapter]]\nname = \"c\"\nregistry = { DLSCapable = 1, VendorDesc = \"x y\" }\n"
                            "[[action]]\nat = 1\ndo = \"scan\"\n"
                            "[[action]]\nat = 1\ndo = \"scan\"\nadapter = \"c\"\n",
        "t.toml", &s, &errors))
        << ::testing::PrintToString(errors);
    ASSERT_EQ(s.adapters.size(), 3u);
    EXPECT_EQ(s.adapters[2].registryText, "DLSCapable = 1\nVendorDesc = \"x y\"\n");
    ASSERT_EQ(s.actions.size(), 2u);
    EXPECT_EQ(s.actions[0].adapter, "a");
    EXPECT_EQ(s.actions[1].adapter, "c");
    EXPECT_TRUE(kxhost::UsesAdapterRunner(s));
    // The device's own actions name their adapter too (the first without the key).
    kxhost::Scenario device;
    ASSERT_TRUE(kxhost::ParseScenario(std::string(kTwo) +
                                          "[[action]]\nat = 1\ndo = \"remove\"\nadapter = \"b\"\n"
                                          "[[action]]\nat = 1\ndo = \"usb-fault\"\nendpoint = 4\nfault = \"error\"\n"
                                          "adapter = \"b\"\n"
                                          "[[action]]\nat = 1\ndo = \"power\"\nstate = \"D3\"\nadapter = \"b\"\n"
                                          "[[action]]\nat = 2\ndo = \"remove\"\n",
                                      "t.toml", &device, &errors))
        << ::testing::PrintToString(errors);
    ASSERT_EQ(device.actions.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(device.actions[i].adapter, "b") << device.actions[i].what;
    EXPECT_EQ(device.actions[3].adapter, "a");
    // A plain file of one adapter asks for none of it.
    kxhost::Scenario one;
    ASSERT_TRUE(kxhost::LoadScenarioFile(std::string(KX_SCENARIO_DIR) + "/wpa2.toml", &one, &errors));
    EXPECT_FALSE(kxhost::UsesAdapterRunner(one));
}

struct FileCase {
    const char* file;
    std::vector<std::string> psks;  // "passphrase:SSID"
    // Direct data (no DS bits) the capture must hold from one adapter's address to another's, at least n.
    const char* directFrom = nullptr;
    const char* directTo = nullptr;
    int direct = 0;
};

const std::vector<FileCase>& Files() {
    static const std::vector<FileCase> files = {
        {"two_adapters.toml", {"kx-softap-passphrase:kx-softap"}},
        // The same with the station an ostrel adapter (its NDIS 5.1 side's legacy connect and supplicant).
        {"two_drivers.toml", {"kx-softap-passphrase:kx-softap"}},
        {"ibss.toml", {}, "02:4b:58:44:30:0a", "02:4b:58:44:30:0b", 20},
        {"wps.toml", {"kx-pbc-passphrase:kx-wps-pbc", "kx-pin-passphrase:kx-wps-pin"}},
        {"tdls.toml", {"kx-direct-passphrase:kx-direct"}, "02:4b:58:44:50:0a", "02:4b:58:44:50:0b", 20},
        {"dls.toml", {}, "02:4b:58:44:60:0a", "02:4b:58:44:60:0b", 20},
    };
    return files;
}

// A scenario run with the module given (pennoc unless said), its report into `text`.
kxhost::ScenarioOutcome RunLoaded(const kxhost::Scenario& sc, const std::string& pcap, std::string* text,
                                  const char* module = PENNOC_MODULE_PATH) {
    kxhost::ScenarioOptions opt;
    opt.module = module;
    if (!pcap.empty()) opt.pcap = pcap;
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(sc, opt, out);
    std::rewind(out);
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof(buf), out)) > 0) text->append(buf, n);
    std::fclose(out);
    return r;
}

kxhost::ScenarioOutcome RunFile(const std::string& file, const std::string& pcap, std::string* text,
                                const char* module = PENNOC_MODULE_PATH) {
    kxhost::Scenario sc;
    std::vector<std::string> errors;
    EXPECT_TRUE(kxhost::LoadScenarioFile(std::string(KX_SCENARIO_DIR) + "/" + file, &sc, &errors))
        << ::testing::PrintToString(errors);
    return RunLoaded(sc, pcap, text, module);
}

TEST(ScenarioAdapters, EachFileRunsEveryStepAndEveryFrameArrivesIntact) {
    for (const FileCase& f : Files()) {
        SCOPED_TRACE(f.file);
        const std::string pcap = ::testing::TempDir() + "adapters_" + std::to_string(getpid()) + "_" + f.file + ".pcap";
        std::string text;
        const kxhost::ScenarioOutcome r = RunFile(f.file, pcap, &text);
        SCOPED_TRACE(text);
        EXPECT_EQ(r.driverAllocs, r.driverFrees);
        EXPECT_EQ(r.poolOutstanding, 0u);
        EXPECT_EQ(r.rc, 0);
        EXPECT_TRUE(r.adapterViolations.empty()) << ::testing::PrintToString(r.adapterViolations);
        ASSERT_FALSE(r.osActions.empty());
        for (const auto& o : r.osActions) EXPECT_TRUE(o.confirmed) << o.what << " at " << o.at;
        // Every frame sent arrived, byte for byte, at the end it was meant for.
        for (const kxhost::TrafficFigures* t : {&r.fromOs, &r.toOs}) {
            EXPECT_EQ(t->received, t->sent);
            EXPECT_EQ(t->intact, t->received);
            EXPECT_EQ(t->lost, 0u);
            EXPECT_EQ(t->notSent, 0u);
        }
        EXPECT_GE(r.fromOs.sent, 20u);
        // Beside each measured throughput, the theoretical one for the rate and frame length its senders used.
        for (const char* direction : {"traffic OS -> air: ", "traffic air -> OS: "}) {
            const size_t at = text.find(direction);
            if (at == std::string::npos) continue;
            const std::string line = text.substr(at, text.find('\n', at) - at);
            EXPECT_NE(line.find(" Mb/s over "), std::string::npos) << line;
            EXPECT_NE(line.find("; theoretical "), std::string::npos) << line;
        }
        if (!kxtest::HaveTshark()) {
            unlink(pcap.c_str());
            continue;
        }
        // tshark's reading: the data decrypts from the passphrases, and the direct links' frames are on the
        // air without DS bits, from one adapter straight to the other.
        std::string keys = "-o wlan.enable_decryption:TRUE";
        for (const std::string& p : f.psks) keys += " -o 'uat:80211_keys:\"wpa-pwd\",\"" + p + "\"'";
        const std::string payloads = kxtest::RunCommand(
            "tshark -n -r " + pcap + " " + keys + " -Y 'llc.type == 0x88b5' -T fields -e frame.number 2>/dev/null");
        EXPECT_GE(std::count(payloads.begin(), payloads.end(), '\n'), static_cast<long>(r.fromOs.sent + r.toOs.sent))
            << "test frames tshark reads (decrypted)";
        if (f.direct > 0) {
            const std::string direct = kxtest::RunCommand(
                "tshark -n -r " + pcap + " -Y 'wlan.fc.type == 2 && wlan.fc.ds == 0 && wlan.ta == " + f.directFrom +
                " && wlan.ra == " + f.directTo + "' -T fields -e frame.number 2>/dev/null");
            EXPECT_GE(std::count(direct.begin(), direct.end(), '\n'), f.direct) << "direct data frames on the air";
        }
        if (std::getenv("KX_KEEP_PCAP") == nullptr) unlink(pcap.c_str());
    }
}

kxhost::ScenarioOutcome RunText(const std::string& toml, std::string* text) {
    kxhost::Scenario sc;
    std::vector<std::string> errors;
    EXPECT_TRUE(kxhost::ParseScenario(toml, "t.toml", &sc, &errors)) << ::testing::PrintToString(errors);
    return RunLoaded(sc, "", text);
}

// An adapter pulled in the middle of a run (a `remove` inside its WPS exchange or a Wi-Fi Direct formation,
// a transfer that meets "remove-during"): the driver is told then, the adapter's steps end with it and halt
// as surprise removed with nothing left behind; the other adapter goes on, and its own failures still fail
// the run. The frame a device takes with it when a transfer pulls it is lost, and its send is named.
TEST(ScenarioAdapters, AnAdapterPulledMidRunEndsItsStepsAndTheOthersGoOn) {
    const std::string two =
        std::string(kTwo) + "[[action]]\nat = 0.5\nadapter = \"a\"\ndo = \"connect\"\nssid = \"kx\"\n";
    const std::string send = "[[action]]\nat = 2\nadapter = \"b\"\ndo = \"send\"\nto = \"ds\"\ncount = 5\n";
    const struct {
        const char* what;
        std::string file, text;
        int rc;
        std::vector<std::string> lines;
        uint64_t intactFromOs;
    } cases[] = {
        {"pulled during its WPS exchange",
         "checks/wps-remove.toml",
         "",
         0,
         {"  11.155 s: enrollee: remove: the device is pulled, the driver told (surprise removal)",
          "enrollee: wps: the device was removed", "enrollee: halt: surprise removed", "other: halt: device disabled"},
         20},
        {"pulled during a Wi-Fi Direct formation",
         "checks/p2p-remove.toml",
         "",
         0,
         {"client: remove (asked at 7.100 s)", "client: scan (line 45): not run", "client: halt: surprise removed",
          "go: halt: device disabled"},
         0},
        {"pulled by a transfer",
         "",
         two + "[[action]]\nat = 0.5\nadapter = \"b\"\ndo = \"connect\"\nssid = \"kx\"\n" +
             "[[action]]\nat = 1.5\nadapter = \"b\"\ndo = \"usb-fault\"\nendpoint = 4\nfault = \"remove-during\"\n" +
             "[[action]]\nat = 1.5\nadapter = \"b\"\ndo = \"usb-fault\"\nendpoint = 5\nfault = \"remove-during\"\n" +
             send + "[[action]]\nat = 2\nadapter = \"a\"\ndo = \"send\"\nto = \"ds\"\ncount = 5\n",
         1,
         {"failed: send at 2.000 s (b to ds): none of its 1 frames arrived",
          "b: the device was pulled mid-transfer: the driver told (surprise removal)", "b: halt: surprise removed",
          "a: halt: device disabled"},
         5},
        {"the other adapter's own failure after a removal",
         "",
         two + "[[action]]\nat = 1\nadapter = \"a\"\ndo = \"remove\"\n" + send +
             "[[action]]\nat = 3\nadapter = \"a\"\ndo = \"scan\"\n",
         1,
         {"a: scan (line 27): not run, the adapter was removed at 1.000 s",
          "failed: b: send to ds: no network to send on", "a: halt: surprise removed"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        const kxhost::ScenarioOutcome r = c.file.empty() ? RunText(c.text, &text) : RunFile(c.file, "", &text);
        SCOPED_TRACE(text);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.driverAllocs, r.driverFrees);
        EXPECT_EQ(r.poolOutstanding, 0u);
        for (const std::string& l : c.lines) EXPECT_NE(text.find(l), std::string::npos) << l;
        EXPECT_EQ(r.fromOs.intact, c.intactFromOs);
    }
}

// What the chip takes of the WPS and TDLS runs. A registration's EAP frames are data frames that go through
// the management ring: the chip takes them only under the access point's WLAN index (under the group
// entry, index 0, it refuses each of them). The keep-alive null frame of a direct link goes under the
// peer's entry behind the chip's own descriptor: a transfer in another descriptor form is refused and
// never reaches the air. The chip's refusals and tshark's reading of the capture judge it.
TEST(ScenarioAdapters, TheWpsAndTdlsRunsHaveEveryTransferTakenByTheChip) {
    const struct {
        const char* file;
        const char* onTheAir;  // a display filter
        int atLeast;
        const char* what;
    } cases[] = {
        {"wps.toml", "eapol && wlan.ta == 02:4b:58:44:40:01 && wlan.ra == 02:4b:58:a0:00:01", 7,
         "the pbc adapter's EAPOL frames to its access point"},
        {"wps.toml", "eapol && wlan.ta == 02:4b:58:44:40:02 && wlan.ra == 02:4b:58:a0:00:02", 7,
         "the pin adapter's EAPOL frames to its access point"},
        {"tdls.toml",
         "wlan.fc.type_subtype == 0x24 && wlan.fc.ds == 0 && wlan.ta == 02:4b:58:44:50:0b && "
         "wlan.ra == 02:4b:58:44:50:0a",
         1, "b's keep-alive null frame straight to a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pcap =
            ::testing::TempDir() + "adapters_chip_" + std::to_string(getpid()) + "_" + c.file + ".pcap";
        std::string text;
        const kxhost::ScenarioOutcome r = RunFile(c.file, pcap, &text);
        EXPECT_EQ(r.rc, 0) << text;
        EXPECT_TRUE(r.adapterViolations.empty()) << ::testing::PrintToString(r.adapterViolations);
        if (kxtest::HaveTshark()) {
            const std::string seen = kxtest::RunCommand("tshark -n -r " + pcap + " -Y '" + c.onTheAir +
                                                        "' -T fields -e frame.number 2>/dev/null");
            EXPECT_GE(std::count(seen.begin(), seen.end(), '\n'), c.atLeast);
        }
        unlink(pcap.c_str());
    }
}

// Two adapters forming a Wi-Fi Direct group by push button through the utility's configuration commands and
// event object, the client's WPS run and its system's connect, then data both ways.
TEST(ScenarioAdapters, TwoAdaptersFormAWifiDirectGroupByPushButtonAndExchangeData) {
    std::string text;
    const std::string pcap = ::testing::TempDir() + "adapters_p2p_" + std::to_string(getpid()) + ".pcap";
    const kxhost::ScenarioOutcome r = RunFile("p2p.toml", pcap, &text);
    EXPECT_EQ(r.rc, 0) << text;
    for (const auto& o : r.osActions) EXPECT_TRUE(o.confirmed) << o.what << " at " << o.at;
    EXPECT_EQ(r.fromOs.sent, 40u);
    EXPECT_EQ(r.fromOs.intact, r.fromOs.sent);
    // On the air: the negotiation between the two, the group owner's registrar handing the credential over,
    // and the data of both sides protected (nothing of it in the clear).
    if (kxtest::HaveTshark()) {
        const std::string go = "02:4b:58:44:70:01", client = "02:4b:58:44:70:02";
        const struct {
            std::string filter;
            long count;  // at least; -1: none
        } seen[] = {
            {"wifi_p2p.public_action.subtype == 7 && wlan.ta == " + go, 1},  // provision discovery request
            {"wifi_p2p.public_action.subtype == 0 && wlan.ta == " + go, 1},  // GO negotiation request
            {"wifi_p2p.public_action.subtype == 1 && wlan.ta == " + client, 1},
            {"wifi_p2p.public_action.subtype == 2 && wlan.ta == " + go, 1},
            {"wps.message_type == 0x0c && wlan.ta == " + go, 1},  // M8: the credential
            {"wlan.fc.type == 2 && wlan.fc.protected == 1 && wlan.ta == " + go, 20},
            {"wlan.fc.type == 2 && wlan.fc.protected == 1 && wlan.ta == " + client, 20},
            {"wlan.fc.type == 2 && wlan.fc.protected == 0 && !eapol && !(wlan.fc.subtype == 4 || wlan.fc.subtype == "
             "12)",
             -1},
        };
        for (const auto& c : seen) {
            const std::string out = kxtest::RunCommand("tshark -n -r " + pcap + " -Y '" + c.filter +
                                                       "' -T fields -e frame.number 2>/dev/null");
            const long n = std::count(out.begin(), out.end(), '\n');
            if (c.count < 0)
                EXPECT_EQ(n, 0) << c.filter;
            else
                EXPECT_GE(n, c.count) << c.filter;
        }
    }
    unlink(pcap.c_str());
}

// Invitation from scenario files, each proven on the air: a persistent group re-invoked (the re-invoke flag, the
// client's acceptance, and no second WPS exchange: the client rejoins with the stored credential), the owner's
// invitation into its running group (no re-invoke flag, the group named by its BSSID and Group ID, the invited
// device enrolled by WPS), and a client that left invited back (two invitations, two enrolments). In each the
// data of both sides arrives intact and protected.
TEST(ScenarioAdapters, InvitationsReinvokeAPersistentGroupAndBringDevicesIntoARunningOne) {
    const std::string go = "02:4b:58:44:70:01";
    // One pass of tshark per capture: each Invitation Request of the owner (its flags, group BSSID and Group
    // ID), each successful Invitation Response to it, each M8 of its registrar, each data frame in the clear.
    const std::string fields =
        " -T fields -E separator=, -e wifi_p2p.public_action.subtype -e wifi_p2p.invitation_flags.type"
        " -e wifi_p2p.p2p_group_bssid -e wifi_p2p.p2p_group_id.p2p_dev_addr -e wifi_p2p.p2p_group_id.ssid"
        " -e wifi_p2p.status -e wps.message_type";
    const std::string filter = "(wifi_p2p.public_action.subtype == 3 && wlan.ta == " + go +
                               ") || (wifi_p2p.public_action.subtype == 4 && wlan.da == " + go +
                               ") || (wps.message_type == 0x0c && wlan.ta == " + go +
                               ") || (wlan.fc.type == 2 && wlan.fc.protected == 0 && !eapol && "
                               "!(wlan.fc.subtype == 4 || wlan.fc.subtype == 12))";
    const std::string group = "," + go + "," + go + ",DIRECT-kx-go,,";
    const std::string reinvoke = "3,0x01" + group, running = "3,0x00" + group, accepted = "4,,,,,0,", m8 = ",,,,,,0x0c";
    const struct {
        const char* file;
        uint32_t sent;
        std::vector<std::string> lines;  // what tshark reads, in order (empty fields as they stand)
    } files[] = {
        {"p2p-invite-persistent.toml", 40, {m8, reinvoke, accepted}},
        {"p2p-invite-running.toml", 40, {running, accepted, m8}},
        {"p2p-reinvite.toml", 80, {running, accepted, m8, running, accepted, m8}},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        std::string text;
        const std::string pcap = ::testing::TempDir() + "adapters_invite_" + std::to_string(getpid()) + ".pcap";
        const kxhost::ScenarioOutcome r = RunFile(f.file, pcap, &text);
        EXPECT_EQ(r.rc, 0) << text;
        for (const auto& o : r.osActions) EXPECT_TRUE(o.confirmed) << o.what << " at " << o.at;
        EXPECT_EQ(r.fromOs.sent, f.sent);
        EXPECT_EQ(r.fromOs.intact, r.fromOs.sent);
        if (kxtest::HaveTshark()) {
            std::string want;
            for (const std::string& l : f.lines) want += l + "\n";
            EXPECT_EQ(kxtest::RunCommand("tshark -n -r " + pcap + " -Y '" + filter + "'" + fields + " 2>/dev/null"),
                      want);
        }
        unlink(pcap.c_str());
    }
}

TEST(ScenarioAdapters, AStepThatFailsFailsTheRunAndIsNamed) {
    const struct {
        const char* what;
        std::string actions;
        const char* named;
    } cases[] = {
        {"a connect to a network nobody runs",
         "[[action]]\nat = 0.5\ndo = \"connect\"\nadapter = \"b\"\nssid = \"kx-none\"\n",
         "failed: b: connect to \"kx-none\" (line 12, asked at 0.500 s): the connection failed"},
        {"a direct link without direct links on",
         "[[action]]\nat = 0.5\ndo = \"connect\"\nadapter = \"a\"\nssid = \"kx\"\n"
         "[[action]]\nat = 0.5\ndo = \"connect\"\nadapter = \"b\"\nssid = \"kx\"\n"
         "[[action]]\nat = 2\ndo = \"tdls\"\nadapter = \"a\"\nto = \"b\"\n",
         "failed: a: tdls to b: no direct data frame on the air"},
        {"traffic without a network", "[[action]]\nat = 1\ndo = \"send\"\nadapter = \"a\"\nto = \"b\"\ncount = 2\n",
         "failed: a: send to b: no network to send on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kxhost::Scenario sc;
        std::vector<std::string> errors;
        ASSERT_TRUE(kxhost::ParseScenario(std::string(kTwo) + c.actions, "t.toml", &sc, &errors))
            << ::testing::PrintToString(errors);
        sc.seconds = 8;
        kxhost::ScenarioOptions opt;
        opt.module = PENNOC_MODULE_PATH;
        std::FILE* out = std::tmpfile();
        const kxhost::ScenarioOutcome r = kxhost::RunScenario(sc, opt, out);
        std::rewind(out);
        std::string text;
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof(buf), out)) > 0) text.append(buf, n);
        std::fclose(out);
        EXPECT_EQ(r.rc, 1) << text;
        EXPECT_NE(text.find(c.named), std::string::npos) << text;
        EXPECT_NE(text.find("result FAILED"), std::string::npos);
        EXPECT_EQ(r.driverAllocs, r.driverFrees);
    }
}

// A run that ends while an operating system still has sends in the driver: its stack goes away before the
// halt completes them, and the driver must still find those frames where it left them (it read freed memory
// and crashed before).
TEST(ScenarioAdapters, ARunThatEndsWithSendsInFlightHaltsCleanly) {
    kxhost::Scenario sc;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::LoadScenarioFile(std::string(KX_SCENARIO_DIR) + "/p2p.toml", &sc, &errors))
        << ::testing::PrintToString(errors);
    sc.seconds = 27;  // inside the second side's stream of sends
    kxhost::ScenarioOptions opt;
    opt.module = PENNOC_MODULE_PATH;
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(sc, opt, out);
    std::fclose(out);
    EXPECT_EQ(r.driverAllocs, r.driverFrees);
    EXPECT_EQ(r.poolOutstanding, 0u);
    EXPECT_TRUE(r.adapterViolations.empty()) << ::testing::PrintToString(r.adapterViolations);
}

// A scenario run under pennoc with what it wrote to stderr; the report into `text`.
kxhost::ScenarioOutcome RunTextWithStderr(const std::string& toml, const std::string& pcap, std::string* text,
                                          std::string* err) {
    kxhost::Scenario sc;
    std::vector<std::string> errors;
    EXPECT_TRUE(kxhost::ParseScenario(toml, "t.toml", &sc, &errors)) << ::testing::PrintToString(errors);
    ::testing::internal::CaptureStderr();
    const kxhost::ScenarioOutcome r = RunLoaded(sc, pcap, text);
    *err = ::testing::internal::GetCapturedStderr();
    return r;
}

// An adapter of each driver in one run: a pennoc SoftAP and an ostrel station, data both ways; the ostrel
// adapter's frames are on the air from its own address and the NDIS 5.1 side of the station took the
// SoftAP's frames. The ostrel station may be the run's first adapter, whichever module the run is given
// (wlansim gives the first adapter's).
TEST(ScenarioAdapters, AnOstrelStationBesideAPennocSoftApCarriesDataBothWays) {
    const struct {
        const char* file;
        const char* module;
        const char* sta;  // the station's address, then the SoftAP's
        const char* ap;
        bool ostrelFirst;
    } cases[] = {
        {"two_drivers.toml", PENNOC_MODULE_PATH, "02:4b:58:44:21:02", "02:4b:58:44:21:01", false},
        {"two_drivers_ostrel_first.toml", OSTREL_MODULE_PATH, "02:4b:58:44:22:02", "02:4b:58:44:22:01", true},
        {"two_drivers_ostrel_first.toml", PENNOC_MODULE_PATH, "02:4b:58:44:22:02", "02:4b:58:44:22:01", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.module);
        const std::string pcap = ::testing::TempDir() + "two_drivers_" + std::to_string(getpid()) + ".pcap";
        std::string text;
        const kxhost::ScenarioOutcome r = RunFile(c.file, pcap, &text, c.module);
        SCOPED_TRACE(text);
        EXPECT_EQ(r.rc, 0);
        EXPECT_NE(text.find("DriverEntry (the other driver): 0x00000000"), std::string::npos);
        EXPECT_NE(text.find("sta: address " + std::string(c.sta) + " (ostrel, NDIS 5.1)"), std::string::npos);
        // The station's steps went through the legacy requests an NDIS 5.1 miniport answers.
        const size_t disconnect = text.find("sta: disconnect");
        EXPECT_NE(disconnect, std::string::npos);
        EXPECT_NE(
            text.find("OID_802_11_DISASSOCIATE answered 0x00000000 (success), media disconnect indicated", disconnect),
            std::string::npos);
        EXPECT_NE(text.find("handshakes complete"), std::string::npos);
        // The station's OS took the SoftAP's 300-byte frames, the SoftAP's OS the station's 200-byte ones.
        size_t big = 0, small = 0;
        for (const auto& p : r.osReceivedTraffic) {
            big += p.size() == 300;
            small += p.size() == 200;
        }
        EXPECT_EQ(big, 20u);
        EXPECT_EQ(small, 20u);
        // Each adapter's halt is said once: the ostrel one's blocks are in the run's pool figures, the first
        // pennoc one's in the run's own halt report, another pennoc one's on its own line.
        EXPECT_NE(text.find("sta: halt report: the NDIS 5.1 driver's blocks are counted in the run's pool below"),
                  std::string::npos);
        EXPECT_EQ(text.find("ap: halt report: driver allocations") != std::string::npos, c.ostrelFirst);
        // The run's own halt report counts the first adapter's driver, whichever it is: as NDIS's model
        // counted its blocks, every one given back.
        EXPECT_GT(r.driverAllocs, 0u);
        EXPECT_EQ(r.driverAllocs, r.driverFrees);
        EXPECT_EQ(text.find("halt report: driver allocations 0, frees 0"), std::string::npos);
        if (kxtest::HaveTshark()) {
            // On the air: the station's data, protected, from its address to the SoftAP's, decrypting.
            const std::string fromSta = kxtest::RunCommand(
                "tshark -n -r " + pcap +
                " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"kx-softap-passphrase:kx-softap\"' "
                "-Y 'llc.type == 0x88b5 && wlan.sa == " +
                c.sta + " && wlan.da == " + c.ap +
                " && wlan.fc.protected == 1 && wlan.fc.retry == 0' -T fields -e frame.number 2>/dev/null");
            EXPECT_EQ(std::count(fromSta.begin(), fromSta.end(), '\n'), 20);
        }
        unlink(pcap.c_str());
    }
}

// A fading link in a run of two adapters: while the access point and the station adapter cannot hear each
// other, the station's frames do not reach the distribution system; with the link steady every one does.
TEST(ScenarioAdapters, ALinkFadesInARunOfSeveralAdapters) {
    const std::string base =
        "[run]\nseconds = 9\n[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"b\"\n"
        "[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx\"\nchannel = 6\nsignal = -40\n"
        "[[action]]\nat = 1.0\nadapter = \"a\"\ndo = \"connect\"\nssid = \"kx\"\n"
        "[[action]]\nat = 2.0\nadapter = \"a\"\ndo = \"send\"\ncount = 50\nsize = 200\nrate = 10\n";
    const std::string fade = "fade = [[0.0, -40], [4.0, -100], [6.0, -40]]\n";
    const struct {
        const char* what;
        std::string links;
        bool lost;
    } cases[] = {
        {"steady", "", false},
        {"fading both ways",
         "[[link]]\nfrom = \"ap\"\nto = \"a\"\nsignal = -40\n" + fade +
             "[[link]]\nfrom = \"a\"\nto = \"ap\"\nsignal = -40\n" + fade,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text, err;
        const kxhost::ScenarioOutcome r = RunTextWithStderr(base + c.links, "", &text, &err);
        SCOPED_TRACE(text + err);
        EXPECT_NE(text.find("a: connect to \"kx\" (line "), std::string::npos);
        EXPECT_NE(text.find("): association completed 0x00000000 (success)"), std::string::npos);
        EXPECT_EQ(r.fromOs.sent, 50u);
        EXPECT_EQ(r.fromOs.received < r.fromOs.sent, c.lost);
    }
}

// A station's station-send to an adapter of a run of two, through their access point: the adapter's stack
// took the text (its own received frames say so).
TEST(ScenarioAdapters, AStationSendToAnAdapterIsDeliveredOnlyWhenItsOsGetsIt) {
    // To "a", the access point's client: delivered. To "b", never connected: the access point hands the frame
    // to its distribution system, and nothing reaches b's operating system.
    const struct {
        const char* to;
        int rc;
        const char* line;
    } cases[] = {
        {"a", 0, "station-send phone to a (line 26, at 3.000 s): delivered"},
        {"b", 1, "station-send phone to b (line 26, at 3.000 s): not delivered"},
    };
    for (const auto& c : cases) {
        std::string text, err;
        const kxhost::ScenarioOutcome r = RunTextWithStderr(
            "[run]\nseconds = 5\n[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"b\"\n"
            "[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx\"\nchannel = 6\n"
            "[[peer]]\nkind = \"station\"\nname = \"phone\"\nchannel = 6\n"
            "[[action]]\nat = 1.0\nadapter = \"a\"\ndo = \"connect\"\nssid = \"kx\"\n"
            "[[action]]\nat = 1.0\ndo = \"station-connect\"\npeer = \"phone\"\nssid = \"kx\"\n"
            "[[action]]\nat = 3.0\ndo = \"station-send\"\npeer = \"phone\"\nto = \"" +
                std::string(c.to) + "\"\ntext = \"hello\"\n",
            "", &text, &err);
        SCOPED_TRACE(text + err);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_NE(text.find(c.line), std::string::npos);
    }
}

// An adapter whose initialize fails after another came up: the run fails naming it, and the one that came
// up is halted as it should be (no operating-system side was ever opened for either).
TEST(ScenarioAdapters, ASecondAdapterThatFailsToInitializeLeavesTheFirstHaltedCleanly) {
    const std::string firmware = ::testing::TempDir() + "bad_firmware_" + std::to_string(getpid()) + ".bin";
    {
        std::FILE* f = std::fopen(firmware.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::vector<uint8_t> junk(4096, 0x5a);
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    std::string text, err;
    const kxhost::ScenarioOutcome r = RunTextWithStderr(
        "[run]\nseconds = 2\n[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"b\"\nfirmware = \"" + firmware + "\"\n",
        "", &text, &err);
    SCOPED_TRACE(text + err);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(text.find("failed: b: initialize answered failure"), std::string::npos);
    // What the emulated chip's boot loader made of each adapter's image, on that adapter's line.
    EXPECT_NE(text.find("a: firmware: "), std::string::npos);
    EXPECT_NE(text.find("b: firmware: 4096-byte image, not running"), std::string::npos);
    EXPECT_NE(text.find("a: halt: device disabled"), std::string::npos);
    EXPECT_NE(text.find("pool blocks still allocated: 0"), std::string::npos);
    unlink(firmware.c_str());
}

// An ostrel adapter asked for what its NDIS 5.1 side has no requests for is refused before any driver loads
// and before a capture is written, in one line naming the adapter, what it lacks and the action's line; the
// same action on a pennoc adapter of the run is not refused.
TEST(ScenarioAdapters, AnOstrelAdapterAskedForWhatItLacksIsRefusedBeforeTheRun) {
    const std::string two =
        "[run]\nseconds = 1\n[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"o\"\n"
        "driver = \"ostrel\"\n[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx\"\n"
        "channel = 6\nsecurity = \"wep\"\nwep_key = \"0102030405\"\n";
    const struct {
        const char* what;
        std::string action;  // on the adapter named ADAPTER
        const char* lacks;
    } cases[] = {
        {"Wi-Fi Direct", "do = \"p2p\"\ncommand = \"find\"\n",
         "its NDIS 5.1 side has no Wi-Fi Direct requests: 'p2p' (line 15)"},
        {"WPS", "do = \"wps\"\nmethod = \"pbc\"\n", "its NDIS 5.1 side has no WPS requests: 'wps' (line 15)"},
        {"TDLS", "do = \"tdls\"\nto = \"OTHER\"\n", "its NDIS 5.1 side has no direct-link requests: 'tdls' (line 15)"},
    };
    auto with = [&](const std::string& action, const char* on, const char* other) {
        std::string a = action;
        if (const size_t at = a.find("OTHER"); at != std::string::npos) a.replace(at, 5, other);
        return two + "[[action]]\nat = 0.5\nadapter = \"" + on + "\"\n" + a;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pcap = ::testing::TempDir() + "refused_" + std::to_string(getpid()) + ".pcap";
        unlink(pcap.c_str());
        std::string text, err;
        const kxhost::ScenarioOutcome r = RunTextWithStderr(with(c.action, "o", "a"), pcap, &text, &err);
        EXPECT_EQ(r.rc, 2);
        EXPECT_TRUE(text.empty()) << text;  // no driver loaded, nothing ran
        EXPECT_NE(access(pcap.c_str(), F_OK), 0) << "a capture was written";
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("t.toml: adapter 'o' runs ostrel: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.lacks), std::string::npos) << err;
        // On the pennoc adapter the same step is not refused: the run loads its drivers.
        std::string passText, passErr;
        const kxhost::ScenarioOutcome pass = RunTextWithStderr(with(c.action, "a", "o"), "", &passText, &passErr);
        EXPECT_NE(pass.rc, 2) << passErr;
        EXPECT_NE(passText.find("DriverEntry (the other driver): 0x00000000"), std::string::npos) << passText;
        unlink(pcap.c_str());
    }
    // What its NDIS 5.1 side has requests for runs on the ostrel adapter as it does on the one adapter of a
    // run: the utility's SoftAP, a WEP connect, an ad hoc join, power.
    const struct {
        const char* what;
        const char* action;
        const char* said;
    } runs[] = {
        {"a SoftAP", "do = \"start-ap\"\nssid = \"mine\"\nchannel = 6\n", "o: start-ap"},
        {"a WEP connect", "do = \"connect\"\nssid = \"kx\"\nsecurity = \"wep\"\n",
         "o: connect to \"kx\" (wep): the stack waits for the media connect"},
        {"an ad hoc join", "do = \"connect\"\nssid = \"kx-adhoc\"\nbss = \"ibss\"\n",
         "o: connect to \"kx-adhoc\" (open), ad hoc (Ndis802_11IBSS)"},
        {"power", "do = \"power\"\nstate = \"D3\"\n", "o: power D3: OID_PNP_SET_POWER answered"},
    };
    for (const auto& c : runs) {
        SCOPED_TRACE(c.what);
        std::string text, err;
        const kxhost::ScenarioOutcome r = RunTextWithStderr(with(c.action, "o", "a"), "", &text, &err);
        EXPECT_NE(r.rc, 2) << err;
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
    }
}

// An ostrel station on an open pennoc SoftAP: the legacy connect with no handshakes, and its traffic arrives.
TEST(ScenarioAdapters, AnOstrelStationJoinsAnOpenSoftApWithoutHandshakes) {
    std::string text, err;
    const kxhost::ScenarioOutcome r = RunTextWithStderr(
        "[run]\nseconds = 4\n[[adapter]]\nname = \"ap\"\n[[adapter]]\nname = \"o\"\ndriver = \"ostrel\"\n"
        "[[action]]\nat = 0.5\nadapter = \"ap\"\ndo = \"start-ap\"\nssid = \"mine\"\nchannel = 6\n"
        "[[action]]\nat = 1.0\nadapter = \"o\"\ndo = \"connect\"\nssid = \"mine\"\n"
        "[[action]]\nat = 2.5\nadapter = \"o\"\ndo = \"send\"\nto = \"ap\"\ncount = 5\nsize = 100\nrate = 10\n",
        "", &text, &err);
    SCOPED_TRACE(text + err);
    EXPECT_EQ(r.rc, 0);
    // The connect's outcome, in the one adapter's form behind the adapter's name.
    const size_t at = text.find("o: connect to \"mine\" (line ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find(": media connect indicated"), std::string::npos) << line;
    EXPECT_EQ(line.find("EAPOL"), std::string::npos) << line;
    EXPECT_EQ(r.fromOs.intact, 5u);
}

kxhost::ScenarioOutcome RunParsed(const std::string& text, const kxhost::ScenarioOptions& base, std::string* printed) {
    kxhost::Scenario sc;
    std::vector<std::string> errors;
    EXPECT_TRUE(kxhost::ParseScenario(text, "t.toml", &sc, &errors)) << ::testing::PrintToString(errors);
    kxhost::ScenarioOptions opt = base;
    opt.module = PENNOC_MODULE_PATH;
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(sc, opt, out);
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) printed->push_back(static_cast<char>(ch));
    std::fclose(out);
    return r;
}

// The option that fails one pool allocation of initialize acts on the first adapter of a run of several: the
// first allocation failed, that adapter does not come up and the run fails with nothing left in the pool; an
// allocation past initialize's last fails nothing.
TEST(ScenarioAdapters, AFailedInitializeAllocationActsOnTheFirstAdapter) {
    const std::string text = std::string(kTwo) +
                             "[[action]]\nat = 0.5\ndo = \"connect\"\nadapter = \"b\"\nssid = \"kx\"\n"
                             "[[action]]\nat = 2\ndo = \"send\"\nadapter = \"b\"\nto = \"ds\"\ncount = 3\n";
    kxhost::ScenarioOptions opt;
    std::string clean;
    const kxhost::ScenarioOutcome ok = RunParsed(text, opt, &clean);
    SCOPED_TRACE(clean);
    ASSERT_EQ(ok.rc, 0);
    ASSERT_EQ(ok.initialize, 0u);
    ASSERT_GT(ok.initializeAllocations, 50u);
    EXPECT_EQ(ok.fromOs.intact, 3u);
    const struct {
        uint64_t fail;
        bool up;
    } cases[] = {{1, false}, {ok.initializeAllocations + 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        opt.failInitializeAllocation = c.fail;
        std::string printed;
        const kxhost::ScenarioOutcome r = RunParsed(text, opt, &printed);
        SCOPED_TRACE(printed);
        ASSERT_TRUE(r.initialize.has_value());
        EXPECT_EQ(*r.initialize == 0, c.up);
        EXPECT_EQ(r.initializeAllocations, c.up ? ok.initializeAllocations : r.initializeAllocations);
        EXPECT_EQ(r.rc == 0, c.up);
        EXPECT_EQ(printed.find("a: Initialize: 0x00000000") != std::string::npos, c.up);
        EXPECT_EQ(r.fromOs.intact, c.up ? 3u : 0u);
        EXPECT_EQ(r.driverAllocs, r.driverFrees);
        EXPECT_EQ(r.poolOutstanding, 0u);
    }
}

// An adapter's step whose time came while its stack still waited for the step before (a scan waits for its
// confirmation) runs late and says so, behind the adapter's name; a step that runs at its time says nothing of
// the kind.
TEST(ScenarioAdapters, AStepThatRunsLateSaysSoForItsAdapter) {
    const std::string text = std::string(kTwo) +
                             "[[action]]\nat = 0.5\ndo = \"scan\"\nadapter = \"b\"\n"
                             "[[action]]\nat = 0.6\ndo = \"scan\"\nadapter = \"b\"\n"
                             "[[action]]\nat = 0.7\ndo = \"scan\"\nadapter = \"a\"\n";
    std::string printed;
    const kxhost::ScenarioOutcome r = RunParsed(text, {}, &printed);
    SCOPED_TRACE(printed);
    EXPECT_EQ(r.rc, 0);
    // b's second scan waits for its first; a's scan goes at its time beside them.
    EXPECT_NE(printed.find("b: scan (line 16) asked for 0.600 s runs now: the stack waited for the action before"),
              std::string::npos);
    EXPECT_EQ(printed.find("a: scan (line"), std::string::npos);
}

// The time of the first line of the report that begins with `head` after its time ("  1.234 s: "); -1: none.
double LineTime(const std::string& printed, const std::string& head) {
    for (size_t at = 0; at < printed.size();) {
        const size_t end = printed.find('\n', at);
        const std::string l = printed.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? printed.size() : end + 1;
        const size_t colon = l.find(" s: ");
        if (colon == std::string::npos || l.compare(colon + 4, head.size(), head) != 0) continue;
        return std::atof(l.c_str());
    }
    return -1;
}

// The stack's connect goes on beside the run: its request at its time, what it came to when it came, and
// meanwhile the other adapter's steps at their own times (the other's connect too); a disconnect or the end
// of the run that comes while it still waits gives it up, said and failed; a new connect of its adapter after
// it ended is a connect of its own.
TEST(ScenarioAdapters, AConnectGoesOnBesideTheOtherAdaptersSteps) {
    const struct {
        const char* what;
        std::string actions;
        int rc;
        std::vector<std::pair<std::string, double>> lines;  // a line's head and its time
        std::vector<std::string> named;
    } cases[] = {
        {"a's connect while b's is under way",
         "[[action]]\nat = 0.5\ndo = \"connect\"\nadapter = \"b\"\nssid = \"kx\"\n"
         "[[action]]\nat = 0.6\ndo = \"connect\"\nadapter = \"a\"\nssid = \"kx\"\n"
         "[[action]]\nat = 2\ndo = \"send\"\nadapter = \"a\"\nto = \"ds\"\ncount = 3\n"
         "[[action]]\nat = 2\ndo = \"send\"\nadapter = \"b\"\nto = \"ds\"\ncount = 3\n",
         0,
         {{"b: connect to \"kx\" (open): OID_DOT11_CONNECT_REQUEST answered", 0.5},
          {"a: connect to \"kx\" (open): OID_DOT11_CONNECT_REQUEST answered", 0.6}},
         {"b: connect to \"kx\" (line 12, asked at 0.500 s): association completed 0x00000000 (success)",
          "a: connect to \"kx\" (line 17, asked at 0.600 s): association completed 0x00000000 (success)",
          "traffic OS -> air: 6 frames (600 bytes) sent, 6 received (600 bytes, 6 intact), 0 lost"}},
        {"a disconnect while the connect waits",
         "[[action]]\nat = 0.5\ndo = \"connect\"\nadapter = \"b\"\nssid = \"kx\"\n"
         "[[action]]\nat = 0.51\ndo = \"disconnect\"\nadapter = \"b\"\n",
         1,
         {{"b: connect to \"kx\" (line 12, asked at 0.500 s): still waiting for its completions, given up for the "
           "disconnect: FAILED",
           0.51},
          {"b: disconnect: OID_DOT11_DISCONNECT_REQUEST", 0.51},
          {"b: disconnect: answered 0x00000000 (success)", 0.51}},
         {"failed: b: connect to \"kx\" (line 12, asked at 0.500 s): still waiting for its completions when the "
          "disconnect came"}},
        {"a new connect while the connect waits",
         "[[action]]\nat = 0.5\ndo = \"connect\"\nadapter = \"b\"\nssid = \"kx\"\n"
         "[[action]]\nat = 0.51\ndo = \"connect\"\nadapter = \"b\"\nssid = \"kx\"\n",
         1,
         {{"b: connect to \"kx\" (line 12, asked at 0.500 s): still waiting for its completions, given up for a new "
           "connect: FAILED",
           0.51},
          {"b: connect to \"kx\" (open): OID_DOT11_CONNECT_REQUEST answered", 0.5}},
         {"failed: b: connect to \"kx\" (line 12, asked at 0.500 s): still waiting for its completions when a new "
          "connect came",
          "b: connect to \"kx\" (line 17, asked at 0.510 s): association completed 0x00000000 (success)"}},
        {"the end of the run while the connect waits",
         "[[action]]\nat = 3.99\ndo = \"connect\"\nadapter = \"b\"\nssid = \"kx\"\n",
         1,
         {{"b: connect to \"kx\" (line 12, asked at 3.990 s): still waiting for its completions, given up for the "
           "end of the run: FAILED",
           4.0}},
         {"failed: b: connect to \"kx\" (line 12, asked at 3.990 s): still waiting for its completions when the end "
          "of the run came"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string printed;
        const kxhost::ScenarioOutcome r = RunParsed(std::string(kTwo) + c.actions, {}, &printed);
        SCOPED_TRACE(printed);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(printed.find("runs now: the stack waited"), std::string::npos);
        for (const auto& [head, at] : c.lines) EXPECT_NEAR(LineTime(printed, head), at, 0.0015) << head;
        for (const std::string& n : c.named) EXPECT_NE(printed.find(n), std::string::npos) << n;
        EXPECT_EQ(r.driverAllocs, r.driverFrees);
    }
}

// A scan by an adapter of a run of several prints what a run of one prints: the request's answer, the list's,
// and the table of the networks listed (the NDIS 5.1 side's with privacy for security), under either driver.
TEST(ScenarioAdapters, AScanPrintsTheNetworkTableOfARunOfOne) {
    const struct {
        const char* driver;
        const char* answer;
        const char* header;
        const char* row;
    } cases[] = {
        {"pennoc",
         "b: scan (asked at 0.500 s): OID_DOT11_SCAN_REQUEST answered 0x00000000 (success), confirmed 0x00000000 "
         "after ",
         "    SSID                              BSSID               ch   MHz   signal  security\n",
         "    kx                                02:4b:58:a0:00:01    6  2437  -40 dBm  open\n"},
        {"ostrel",
         "b: scan (asked at 0.500 s): OID_802_11_BSSID_LIST_SCAN answered 0x00000000 (success); after 1.5 s "
         "OID_802_11_BSSID_LIST "
         "answered 0x00000000 (success)",
         "    SSID                              BSSID               ch   MHz   signal  privacy\n",
         "    kx                                02:4b:58:a0:00:01    6  2437  -40 dBm  open\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        const std::string text =
            "[run]\nseconds = 4\n[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"b\"\ndriver = \"" +
            std::string(c.driver) +
            "\"\n[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx\"\nchannel = 6\n"
            "[[action]]\nat = 0.5\ndo = \"scan\"\nadapter = \"b\"\n";
        std::string printed;
        const kxhost::ScenarioOutcome r = RunParsed(text, {}, &printed);
        SCOPED_TRACE(printed);
        EXPECT_EQ(r.rc, 0);
        EXPECT_NE(printed.find(c.answer), std::string::npos);
        EXPECT_NE(printed.find(c.header), std::string::npos);
        EXPECT_NE(printed.find(c.row), std::string::npos);
    }
}

// A connect an access point ends says, in its failure, what the access point did (its deauthentication and
// reason, as it logged it); a connect that went through names none.
TEST(ScenarioAdapters, AFailedConnectNamesWhatTheAccessPointDid) {
    const struct {
        const char* passphrase;
        int rc;
        bool named;
    } cases[] = {{"not-the-passphrase", 1, true}, {"kx-passphrase", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passphrase);
        const std::string text =
            "[run]\nseconds = 8\n[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"b\"\n"
            "[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx\"\nchannel = 6\nsecurity = \"wpa2-psk\"\n"
            "passphrase = \"kx-passphrase\"\n"
            "[[action]]\nat = 0.5\ndo = \"connect\"\nadapter = \"b\"\nssid = \"kx\"\nsecurity = \"wpa2-psk\"\n"
            "passphrase = \"" +
            std::string(c.passphrase) + "\"\n";
        std::string printed;
        const kxhost::ScenarioOutcome r = RunParsed(text, {}, &printed);
        SCOPED_TRACE(printed);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(printed.find("failed: b: connect to \"kx\" (line 14, asked at 0.500 s): keys not set: the access "
                               "point ended the handshake (0x0001000f (deauthenticated by the peer: reason 15") !=
                      std::string::npos,
                  c.named);
    }
}

// Two WPS enrollees: two push-button registrars in range stop the enrollee with the overlap status before it
// joins either; two adapters pressing at once against one push-button registrar are both refused, the
// registrar's M2D (configuration error 12) telling each of the overlap, which each reports at once as it
// leaves the access point; two adapters by PIN one after the other both get the credential and connect.
// tshark reads the registrar's answers: M2D with error 12 to each pressing adapter and no M2, M2 to each PIN
// adapter; and the pressing adapters' disassociations.
TEST(ScenarioAdapters, TwoWpsEnrolleesOverlapByPushButtonAndBothEnrollByPin) {
    const struct {
        const char* file;
        int rc;
        std::vector<std::string> lines;
        const char* filter;  // the registrars' answers, by destination
        const char* answers;
        const char* leaving;  // the adapters that disassociated from the registrar's access point
    } cases[] = {
        {"checks/wps-overlap-aps.toml",
         1,
         {"11.000 s: wps: the registration ended: last status 257 (push-button session overlap)",
          "connect (WPS credential) to \"kx-wps-pin\" (line 45, asked at 15.545 s): association completed "
          "0x00000000 (success)"},
         "wlan.fc.type_subtype == 0 && wlan.ta == 02:4b:58:44:18:00",
         "02:4b:58:a0:00:03\n",
         nullptr},
        {"checks/wps-pbc-two-enrollees.toml",
         1,
         {"e1: wps: the registration ended: last status 257 (push-button session overlap)",
          "e2: wps: the registration ended: last status 257 (push-button session overlap)"},
         "wps.message_type == 0x05 || (wps.message_type == 0x06 && wps.configuration_error == 12)",
         "02:4b:58:44:42:01\n02:4b:58:44:42:02\n",
         "02:4b:58:44:42:01\n02:4b:58:44:42:02\n"},
        {"checks/wps-pin-two-enrollees.toml",
         0,
         {"e1: connect (WPS credential) to \"kx-wps-pin\" (line 27, asked at 2.545 s): association completed "
          "0x00000000 (success)",
          "e2: connect (WPS credential) to \"kx-wps-pin\" (line 35, asked at 9.545 s): association completed "
          "0x00000000 (success)"},
         "wps.message_type == 0x05",
         "02:4b:58:44:43:01\n02:4b:58:44:43:02\n",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string pcap = ::testing::TempDir() + "adapters_two_wps_" + std::to_string(getpid()) + ".pcap";
        std::string text;
        const kxhost::ScenarioOutcome r = RunFile(c.file, pcap, &text);
        SCOPED_TRACE(text);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.driverAllocs, r.driverFrees);
        for (const std::string& l : c.lines) EXPECT_NE(text.find(l), std::string::npos) << l;
        if (kxtest::HaveTshark()) {
            EXPECT_EQ(kxtest::RunCommand("tshark -n -r " + pcap + " -Y '" + c.filter +
                                         "' -T fields -e wlan.da 2>/dev/null | sort -u"),
                      c.answers);
            if (c.leaving != nullptr) {
                // Told of the overlap, each adapter leaves the access point (disassociation to its BSSID).
                EXPECT_EQ(kxtest::RunCommand("tshark -n -r " + pcap +
                                             " -Y 'wlan.fc.type_subtype == 0x000a && wlan.da == 02:4b:58:a0:00:01' "
                                             "-T fields -e wlan.sa 2>/dev/null | sort -u"),
                          c.leaving);
            }
        }
        unlink(pcap.c_str());
    }
}

// Every line of a report but its last (the wall time is the machine's).
std::string WithoutWallTime(const std::string& text) {
    const size_t last = text.rfind("wall time ");
    return last == std::string::npos ? text : text.substr(0, last);
}

std::string FileBytes(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

TEST(ScenarioAdapters, OneAdapterWrittenWithOrWithoutAnEntryRunsTheSame) {
    // A file without [[adapter]] entries runs one adapter; the same file with one entry runs the same: every
    // report line alike (none names the adapter), every frame of the capture alike, under either driver.
    std::string text = FileBytes(std::string(KX_SCENARIO_DIR) + "/wpa2.toml");
    ASSERT_FALSE(text.empty());
    for (const char* module : {PENNOC_MODULE_PATH, OSTREL_MODULE_PATH}) {
        SCOPED_TRACE(module);
        std::string printed[2], capture[2];
        for (int entry = 0; entry < 2; ++entry) {
            kxhost::Scenario sc;
            std::vector<std::string> errors;
            ASSERT_TRUE(kxhost::ParseScenario(text + (entry == 1 ? "\n[[adapter]]\nname = \"sta\"\n" : ""), "wpa2.toml",
                                              &sc, &errors))
                << ::testing::PrintToString(errors);
            // One capture file for both runs (the report names it).
            const std::string pcap = ::testing::TempDir() + "one_adapter_" + std::to_string(getpid()) + ".pcap";
            const kxhost::ScenarioOutcome r = RunLoaded(sc, pcap, &printed[entry], module);
            EXPECT_EQ(r.rc, 0) << printed[entry];
            capture[entry] = FileBytes(pcap);
            unlink(pcap.c_str());
        }
        EXPECT_EQ(WithoutWallTime(printed[0]), WithoutWallTime(printed[1]));
        EXPECT_FALSE(capture[0].empty());
        EXPECT_TRUE(capture[0] == capture[1]) << "the captures differ";
        EXPECT_EQ(printed[0].find("sta: "), std::string::npos) << printed[0];
        EXPECT_EQ(printed[0].find("\nadapter: "), std::string::npos) << printed[0];
        EXPECT_EQ(printed[0].find(" s: adapter: "), std::string::npos) << printed[0];
        EXPECT_NE(printed[0].find(" s: disconnect"), std::string::npos) << printed[0];
    }
}

// One rule for a run of one adapter and one of several. A removed adapter's later steps are not run (said, and
// no failure), as an operating system stops asking a device it was told is gone. Every test frame that did not
// arrive whole fails the run, and the step it belongs to says how many of its frames arrived: frames held back
// once the adapter left its network, frames its access point sent after it left. The same file runs with one
// adapter and with two (the first doing the same, the second carrying its own frames whole): the outcome and
// the lines are the same, behind the first adapter's name among two.
TEST(ScenarioAdapters, OneAdapterOrSeveralFollowOneRuleForARemovalAndALostFrame) {
    const std::string ap =
        "[run]\nseconds = 4\n[[peer]]\nkind = \"ap\"\nname = \"ap\"\nssid = \"kx\"\nchannel = 6\n"
        "[[action]]\nat = 0.5\ndo = \"connect\"\nssid = \"kx\"\n@\n";
    const struct {
        const char* what;
        std::string actions;  // "@" stands for the first adapter's `adapter` key (none in a run of one)
        int rc;
        std::vector<std::string> lines;     // "@" stands for the first adapter's name ("adapter" in a run of one)
        std::vector<std::string> prefixed;  // lines behind the first adapter's prefix (none in a run of one)
        uint64_t fromOsIntact, notSent;     // the first adapter's
        const char* absent = nullptr;       // a text the report must not hold
    } cases[] = {
        {"a removal",
         "[[action]]\nat = 1\ndo = \"send\"\ncount = 2\n@\n[[action]]\nat = 1.5\ndo = \"remove\"\n@\n"
         "[[action]]\nat = 2\ndo = \"send\"\ncount = 3\n@\n[[action]]\nat = 3\ndo = \"disconnect\"\n@\n",
         0,
         {"nothing failed"},
         {"remove: the device is pulled, the driver told (surprise removal)",
          "send (line 22): not run, the adapter was removed at 1.500 s",
          "disconnect (line 27): not run, the adapter was removed at 1.500 s", "halt: surprise removed"},
         2,
         0,
         // The send that had not begun is said once, not again for its later frames.
         "its other"},
        {"frames held back once the adapter left its network",
         "[[action]]\nat = 1\ndo = \"send\"\ncount = 4\nrate = 10\n@\n[[action]]\nat = 1.15\ndo = \"disconnect\"\n@\n",
         1,
         {"2 not sent (no connection)",
          "failed: send at 1.000 s (@ to ds): 2 of its 4 frames arrived whole: 2 not sent (no connection)"},
         {},
         2,
         2,
         // A send whose first frame went had a network: only its step says what was held back.
         "no network to send on"},
        {"frames the access point sent after the adapter left",
         "[[action]]\nat = 1\ndo = \"ap-send\"\npeer = \"ap\"\ncount = 4\nrate = 10\n@\n"
         "[[action]]\nat = 1.15\ndo = \"disconnect\"\n@\n",
         1,
         {"traffic air -> OS: of 4 frames 2 lost", "2 of its 4 frames arrived whole: 2 did not arrive"},
         {},
         0,
         0},
        {"a removal while its connect waits",
         "[[action]]\nat = 0.52\ndo = \"remove\"\n@\n",
         0,
         {"nothing failed"},
         {"connect to \"kx\" (line 8, asked at 0.500 s): still waiting for its completions, given up for the removal",
          "halt: surprise removed"},
         0,
         0},
        {"a device pulled mid-transfer while its connect waits",
         "[[action]]\nat = 0.51\ndo = \"usb-fault\"\nendpoint = 0\nfault = \"remove-during\"\ncount = 1\n@\n",
         0,
         {"nothing failed"},
         {"connect to \"kx\" (line 8, asked at 0.500 s): still waiting for its completions, given up for the removal",
          "halt: surprise removed"},
         0,
         0},
    };
    const auto put = [](std::string text, const std::string& as) {
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, as);
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool several : {false, true}) {
            SCOPED_TRACE(several ? "two adapters" : "one adapter");
            // Among two the second connects too and sends 2 frames, which arrive whole.
            const std::string text =
                several ? put(ap + c.actions, "adapter = \"a\"") +
                              "[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"b\"\n"
                              "[[action]]\nat = 0.5\ndo = \"connect\"\nssid = \"kx\"\nadapter = \"b\"\n"
                              "[[action]]\nat = 1\ndo = \"send\"\ncount = 2\nadapter = \"b\"\n"
                        : put(ap + c.actions, "");
            std::string printed;
            const kxhost::ScenarioOutcome r = RunText(text, &printed);
            SCOPED_TRACE(printed);
            EXPECT_EQ(r.rc, c.rc);
            for (const std::string& l : c.lines)
                EXPECT_NE(printed.find(put(l, several ? "a" : "adapter")), std::string::npos) << l;
            for (const std::string& l : c.prefixed)
                EXPECT_NE(printed.find((several ? "a: " : "") + l), std::string::npos) << l;
            EXPECT_EQ(r.fromOs.intact, c.fromOsIntact + (several ? 2 : 0));
            EXPECT_EQ(r.fromOs.notSent, c.notSent);
            if (c.absent != nullptr) {
                EXPECT_EQ(printed.find(c.absent), std::string::npos) << c.absent;
            }
            EXPECT_EQ(r.driverAllocs, r.driverFrees);
        }
    }
}

TEST(ScenarioAdapters, EachAdapterSaysWhatItsStackIsToldAndLeavesItsNetworkBeforeANewConnect) {
    // Two adapters on one access point; b connects twice: its stack leaves the network (its disconnect request,
    // the disassociation it is told of) before the second connect's request, and each adapter's timeline says
    // what its stack was told, under its name.
    const std::string text = std::string(kTwo) +
                             "[[action]]\nat = 0.5\ndo = \"connect\"\nssid = \"kx\"\nadapter = \"a\"\n"
                             "[[action]]\nat = 0.5\ndo = \"connect\"\nssid = \"kx\"\nadapter = \"b\"\n"
                             "[[action]]\nat = 2.0\ndo = \"connect\"\nssid = \"kx\"\nadapter = \"b\"\n";
    kxhost::Scenario sc;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(text, "t.toml", &sc, &errors)) << ::testing::PrintToString(errors);
    std::string printed;
    const kxhost::ScenarioOutcome r = RunLoaded(sc, "", &printed);
    SCOPED_TRACE(printed);
    EXPECT_EQ(r.rc, 0);
    const size_t leave = printed.find("  2.000 s: b: disconnect: OID_DOT11_DISCONNECT_REQUEST\n");
    const size_t told = printed.find("b: the OS is told: disassociation from ", leave);
    const size_t again = printed.find("b: connect to \"kx\" (open): OID_DOT11_CONNECT_REQUEST answered", leave);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(told, again);
    EXPECT_NE(again, std::string::npos);
    EXPECT_NE(printed.find("a: the OS is told: association with 02:4b:58:"), std::string::npos);
    EXPECT_EQ(printed.find("a: the OS is told: disassociation"), std::string::npos);
    ASSERT_EQ(r.osActions.size(), 3u);
    for (const auto& o : r.osActions) EXPECT_TRUE(o.confirmed) << o.what << " at " << o.at;
    // The outcome keeps each stack's events, named.
    EXPECT_TRUE(std::any_of(r.osEvents.begin(), r.osEvents.end(), [](const std::string& e) {
        return e.find("b: disassociation from ") != std::string::npos;
    }));
}

TEST(ScenarioAdapters, ADisconnectWithNoLinkToEndIsADoneStepUnderEitherDriver) {
    // A disconnect with nothing to end (before any connect: the link was not up) and one after the access point
    // ended the link (the link was already down) send no request and are done steps in the run's record, under
    // either driver's OS side; a disconnect that ends a link is one too.
    const struct {
        const char* file;
        const char* module;
        double at;  // the disconnect's time
        const char* line;
    } cases[] = {
        {"checks/disconnect-not-up.toml", PENNOC_MODULE_PATH, 0.5, "disconnect: the link was not up"},
        {"checks/disconnect-not-up.toml", OSTREL_MODULE_PATH, 0.5, "disconnect: the link was not up"},
        {"checks/disconnect-after-loss.toml", PENNOC_MODULE_PATH, 5.0, "disconnect: the link was already down"},
        {"checks/disconnect-after-loss.toml", OSTREL_MODULE_PATH, 5.0, "disconnect: the link was already down"},
        {"wpa2.toml", PENNOC_MODULE_PATH, 7.0, "disconnect: disassociation from 02:4b:58:a0:00:01 indicated"},
        {"wpa2.toml", OSTREL_MODULE_PATH, 7.0, "media disconnect indicated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.module);
        std::string text;
        const kxhost::ScenarioOutcome r = RunFile(c.file, "", &text, c.module);
        SCOPED_TRACE(text);
        EXPECT_NE(text.find(c.line), std::string::npos);
        const auto it = std::find_if(r.osActions.begin(), r.osActions.end(), [&c](const kxhost::OsActionOutcome& o) {
            return o.what == "disconnect" && std::abs(o.at - c.at) < 0.001;
        });
        ASSERT_NE(it, r.osActions.end());
        EXPECT_TRUE(it->confirmed);
    }
}

// The capture times (seconds) of the frames tshark's filter selects, decrypted with `psk` (PASSPHRASE:SSID)
// when one is given.
std::vector<double> AirTimes(const std::string& pcap, const std::string& filter, const std::string& psk = "") {
    std::vector<double> v;
    const std::string keys =
        psk.empty() ? "" : " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"" + psk + "\"'";
    const std::string out = kxtest::RunCommand("tshark -n -r " + pcap + keys + " -Y '" + filter +
                                               "' -T fields -e frame.time_epoch 2>/dev/null");
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty()) v.push_back(std::atof(line.c_str()));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return v;
}

// Connects that go on at once, read from the air: a WPA (TKIP) access point's group message 1 about 2 ms after
// message 4 is answered the first time (the OS's pairwise key is in the chip by then) and every send right
// after the handshake arrives, under both drivers; after a WPS registration the adapter's disassociation is
// followed at once by the credential connect's association request (the stack, told of no association on
// that link, waits for no indication).
TEST(ScenarioAdapters, AWpaGroupMessageRightAfterTheHandshakeAndARegistrationsEndHoldNothingUp) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string ap = "02:4b:58:a0:00:01";
    for (const char* module : {PENNOC_MODULE_PATH, OSTREL_MODULE_PATH}) {
        SCOPED_TRACE(module);
        const std::string pcap = ::testing::TempDir() + "group_early_" + std::to_string(getpid()) + ".pcap";
        std::string text;
        const kxhost::ScenarioOutcome r = RunFile("checks/wpa-group-early.toml", pcap, &text, module);
        EXPECT_EQ(r.rc, 0) << text;
        EXPECT_EQ(r.fromOs.sent, 20u);
        EXPECT_EQ(r.fromOs.intact, 20u) << text;
        // The access point's group message 1 (a key frame of its own, after the four-way handshake's three)
        // goes once: the adapter answered it the first time.
        const std::vector<double> fromAp =
            AirTimes(pcap, "eapol.type == 3 && wlan.fc.retry == 0 && wlan.ta == " + ap, "kx-wpa-passphrase:kx-wpa");
        EXPECT_EQ(fromAp.size(), 3u) << "key frames of the access point: 2 of the four-way handshake, 1 group";
        unlink(pcap.c_str());
    }
    const std::string pcap = ::testing::TempDir() + "wps_leave_" + std::to_string(getpid()) + ".pcap";
    std::string text;
    const kxhost::ScenarioOutcome r = RunFile("checks/wps-leave-registration.toml", pcap, &text);
    EXPECT_EQ(r.rc, 0) << text;
    const std::string adapter = "wlan.ta == 02:4b:58:44:18:00";
    const std::vector<double> left = AirTimes(pcap, "wlan.fc.type_subtype == 0x000a && " + adapter);
    const std::vector<double> joins = AirTimes(pcap, "wlan.fc.type_subtype == 0x0000 && " + adapter);
    ASSERT_FALSE(left.empty()) << "no disassociation of the adapter on the air";
    const auto next = std::find_if(joins.begin(), joins.end(), [&](double t) { return t > left.front(); });
    ASSERT_NE(next, joins.end()) << "no association request after the registration's end";
    EXPECT_LT(*next - left.front(), 0.5) << "the credential connect waited after the registration's end";
    unlink(pcap.c_str());
}

}  // namespace test_scenario_adapters
