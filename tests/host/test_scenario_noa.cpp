// Wi-Fi Direct scenario files judged on their captures alone: the group owner's notices of absence (an OS
// scan's one-time absence, a schedule its utility asked for) kept by every frame it sends (scripts/noa_check.py
// over tshark), both outcomes of the GO Negotiation's tie-breaker between equal intents, the OS side's key
// log with which tshark decrypts the group's data, and a second client enrolled while the owner scans.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/scenario.h"
#include "host/scenario_run.h"
#include "tests/support/tshark_oracle.h"

namespace test_scenario_noa {

struct RunResult {
    kxhost::ScenarioOutcome outcome;
    std::string text;
};

RunResult RunFile(const std::string& file, const std::string& pcap, const std::string& keylog = "") {
    RunResult r;
    kxhost::Scenario sc;
    std::vector<std::string> errors;
    EXPECT_TRUE(kxhost::LoadScenarioFile(std::string(KX_SOURCE_DIR) + "/host/scenarios/" + file, &sc, &errors))
        << ::testing::PrintToString(errors);
    kxhost::ScenarioOptions opt;
    opt.module = PENNOC_MODULE_PATH;
    opt.pcap = pcap;
    opt.keylog = keylog;
    std::FILE* out = std::tmpfile();
    r.outcome = kxhost::RunScenario(sc, opt, out);
    std::rewind(out);
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof(buf), out)) > 0) r.text.append(buf, n);
    std::fclose(out);
    return r;
}

std::string Temp(const std::string& name) { return ::testing::TempDir() + name + "_" + std::to_string(getpid()); }

long Lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

std::string Fields(const std::string& pcap, const std::string& filter, const std::string& field,
                   const std::string& options = "") {
    return kxtest::RunCommand("tshark -n " + options + " -r " + pcap + " -Y '" + filter + "' -T fields -e " + field +
                              " 2>/dev/null");
}

bool HavePython() { return kxtest::RunCommand("command -v python3 >/dev/null && echo yes") == "yes\n"; }

// The checker's verdict on a capture: its exit code, and its report.
int NoaCheck(const std::string& pcap, std::string* report) {
    *report = kxtest::RunCommand("python3 " + std::string(KX_SOURCE_DIR) + "/scripts/noa_check.py " + pcap +
                                 " 2>&1; echo \"exit $?\"");
    const size_t at = report->rfind("exit ");
    return at == std::string::npos ? -1 : std::atoi(report->c_str() + at + 5);
}

// The schedule a p2p action asks for: taken on a connect or a go with its count, duration and interval;
// refused, with its line, anywhere else or when it does not fit.
TEST(ScenarioNoA, ANoticeRequestGoesWithAConnectOrGoAndEachAbsenceFitsItsInterval) {
    const std::string head =
        "[[adapter]]\nname = \"a\"\n[[adapter]]\nname = \"b\"\n[[action]]\nat = 1\nadapter = \"a\"\n"
        "do = \"p2p\"\n";
    const struct {
        const char* what;
        std::string action;
        const char* fault;  // nullptr: taken
        unsigned count;
    } cases[] = {
        {"a connect",
         "command = \"connect\"\nto = \"b\"\nnoa_count = 255\nnoa_duration = 25600\nnoa_interval = 102400\n", nullptr,
         255},
        {"a go", "command = \"go\"\nnoa_count = 3\nnoa_duration = 20000\nnoa_interval = 100000\n", nullptr, 3},
        {"one absence as long as its interval",
         "command = \"go\"\nnoa_count = 1\nnoa_duration = 100000\nnoa_interval = 100000\n", nullptr, 1},
        {"a listen", "command = \"listen\"\nnoa_count = 3\nnoa_duration = 20000\nnoa_interval = 100000\n",
         "'noa_count' goes with command = \"connect\" or \"go\"", 0},
        {"absences as long as their interval",
         "command = \"go\"\nnoa_count = 2\nnoa_duration = 100000\nnoa_interval = 100000\n",
         "'noa_duration' must be shorter than 'noa_interval'", 0},
        {"a count alone", "command = \"go\"\nnoa_count = 2\n", "missing 'noa_duration'", 0},
        {"a duration without a count", "command = \"go\"\nnoa_duration = 20000\n", "goes with 'noa_count'", 0},
        {"an absence under one time unit",
         "command = \"go\"\nnoa_count = 2\nnoa_duration = 1000\nnoa_interval = 100000\n", "noa_duration", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kxhost::Scenario sc;
        std::vector<std::string> errors;
        const bool ok = kxhost::ParseScenario(head + c.action, "t.toml", &sc, &errors);
        if (c.fault == nullptr) {
            ASSERT_TRUE(ok) << ::testing::PrintToString(errors);
            ASSERT_EQ(sc.actions.size(), 1u);
            EXPECT_EQ(sc.actions[0].noaCount, c.count);
        } else {
            EXPECT_FALSE(ok);
            std::string all;
            for (const auto& e : errors) all += e + "\n";
            EXPECT_NE(all.find(c.fault), std::string::npos) << all;
            EXPECT_NE(all.find("t.toml:"), std::string::npos) << all;
        }
    }
}

TEST(ScenarioNoA, AGroupOwnerKeepsEveryAbsenceItAnnouncesAndItsGroupCarriesDataBothWays) {
    if (!kxtest::HaveTshark() || !HavePython()) GTEST_SKIP() << "tshark or python3 is not installed";
    const struct {
        const char* file;
        unsigned sent;     // by both OS sides
        long minAbsences;  // checked on the air
        long maxAbsences;
        const char* schedule;  // every notice's count, duration and interval as announced; nullptr: not checked
    } cases[] = {
        {"p2p-noa-scan.toml", 60, 2, 11, nullptr},  // the OS scan's one-time absences, one per stretch
        // The utility's continuous schedule, as its request asked (words above 16 bits read whole).
        {"p2p-noa-periodic.toml", 80, 100, 100000, "255\t25600\t102400\n"},
        // Absences at another interval than the beacons': they pass over the owner's TBTTs, and the chip
        // beacons at none inside them.
        {"p2p-noa-tbtt.toml", 80, 100, 100000, "255\t51200\t100000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string pcap = Temp("noa") + ".pcap";
        const RunResult r = RunFile(c.file, pcap);
        EXPECT_EQ(r.outcome.rc, 0) << r.text;
        EXPECT_EQ(r.outcome.fromOs.sent, c.sent);
        EXPECT_EQ(r.outcome.fromOs.intact, c.sent);
        // Data both ways, on the air: each adapter sent protected data frames.
        for (const char* ta : {"02:4b:58:44:70:01", "02:4b:58:44:70:02"})
            EXPECT_GE(Lines(Fields(pcap, std::string("wlan.fc.type == 2 && wlan.fc.protected == 1 && wlan.ta == ") + ta,
                                   "frame.number")),
                      10)
                << ta;
        std::string report;
        EXPECT_EQ(NoaCheck(pcap, &report), 0) << report;
        const long absences = Lines(Fields(pcap, "wifi_p2p.noa.duration", "frame.number"));
        EXPECT_GT(absences, 0) << "no notice on the air";
        if (c.schedule != nullptr) {
            std::istringstream in(Fields(pcap, "wifi_p2p.noa.duration",
                                         "wifi_p2p.noa.count_type -e wifi_p2p.noa.duration -e wifi_p2p.noa.interval"));
            for (std::string line; std::getline(in, line);) EXPECT_EQ(line + "\n", c.schedule);
        }
        const size_t ok = report.find("ok: ");
        ASSERT_NE(ok, std::string::npos) << report;
        const long checked = std::atol(report.c_str() + ok + 4);
        EXPECT_GE(checked, c.minAbsences) << report;
        EXPECT_LE(checked, c.maxAbsences) << report;
        unlink(pcap.c_str());
    }
}

// A group owner's OS scan, read from the air alone: the owner announces each stretch of its walk as a
// one-time absence with a new index, sized for the stretch (not for the whole channel list), and outside the
// windows it announced it is on its channel: no TBTT of its own TSF from the scan's request to the end of
// its last absence passes without its beacon unless an announced absence holds it, and a searching device's
// probe requests there are answered.
TEST(ScenarioNoA, AGroupOwnersScanIsAwayFromItsChannelOnlyInsideTheAbsencesItAnnounced) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string pcap = Temp("noascan") + ".pcap";
    const RunResult r = RunFile("p2p-noa-scan.toml", pcap);
    EXPECT_EQ(r.outcome.rc, 0) << r.text;
    // The scan's results reach the OS: both access points (channels 1 and 11, the first and the last stretch)
    // are in the list the OS side read.
    for (const char* ap : {"kx-noa-near", "kx-noa-far"}) EXPECT_NE(r.text.find(ap), std::string::npos) << ap << r.text;
    const std::string owner = "02:4b:58:44:70:01";
    // Every notice the owner sent: index, duration, start (its TSF), and the TSF and capture time it was
    // seen at.
    struct Window {
        double lo, hi;
    };
    std::vector<Window> windows;
    std::vector<long> indexes;
    std::istringstream notices(Fields(pcap,
                                      "wlan.ta == " + owner + " && wlan.fc.type_subtype == 8 && wifi_p2p.noa.duration",
                                      "wifi_p2p.noa.index -e wifi_p2p.noa.duration -e wifi_p2p.noa.start_time -e "
                                      "wlan.fixed.timestamp -e frame.time_epoch"));
    for (std::string line; std::getline(notices, line);) {
        std::istringstream f(line);
        long index = 0;
        double duration = 0, start = 0, tsf = 0, t = 0;
        ASSERT_TRUE(f >> index >> duration >> start >> tsf >> t) << line;
        if (std::find(indexes.begin(), indexes.end(), index) != indexes.end()) continue;
        indexes.push_back(index);
        const double lo = t + (start - tsf) / 1e6;  // the 32-bit start time against the beacon's TSF (no wrap here)
        windows.push_back({lo, lo + duration / 1e6});
        // A stretch of three channels at most 110 ms each and the way back: far below the whole list's 1.7 s.
        EXPECT_LT(duration, 600000) << "notice " << index << " is sized for more than a stretch";
    }
    ASSERT_GE(windows.size(), 2u) << "one absence for the whole scan";
    // The owner's beacons from the scan's request (38 s) to its last absence's end: any TBTT (every 102.4 ms,
    // on its TSF) without a beacon lies in an announced window.
    std::istringstream bcn(Fields(pcap,
                                  "wlan.ta == " + owner + " && wlan.fc.type_subtype == 8 && frame.time_epoch > 37.9",
                                  "frame.time_epoch -e wlan.fixed.timestamp"));
    std::vector<std::pair<double, double>> beacons;  // capture time, TSF
    for (std::string line; std::getline(bcn, line);) {
        std::istringstream f(line);
        double t = 0, tsf = 0;
        ASSERT_TRUE(f >> t >> tsf) << line;
        beacons.emplace_back(t, tsf);
    }
    ASSERT_FALSE(beacons.empty());
    const double period = 102400, offset = beacons.front().second - beacons.front().first * 1e6;
    const double lastEnd = windows.back().hi;
    long missing = 0;
    for (double tbtt = (std::floor(beacons.front().second / period) + 1) * period;
         (tbtt - offset) / 1e6 < lastEnd + 0.5; tbtt += period) {
        const double at = (tbtt - offset) / 1e6;
        const bool beaconed = std::any_of(beacons.begin(), beacons.end(), [&](const auto& b) {
            return b.first >= at - 0.001 && b.first <= at + 0.010;
        });
        const bool away = std::any_of(windows.begin(), windows.end(),
                                      [&](const Window& w) { return at >= w.lo - 0.010 && at <= w.hi + 0.010; });
        if (!beaconed && !away) {
            ++missing;
            ADD_FAILURE() << "no beacon at the TBTT " << at << " s, outside every announced absence";
        }
        // And no beacon inside an absence.
        if (beaconed &&
            std::any_of(windows.begin(), windows.end(), [&](const Window& w) { return at > w.lo && at < w.hi; }))
            ADD_FAILURE() << "a beacon at " << at << " s inside an announced absence";
    }
    EXPECT_EQ(missing, 0);
    // Present, it serves its channel: every probe request of a searching device on the owner's channel from
    // the scan's request to the end of its last absence, outside the announced windows, gets the owner's
    // probe response, between two stretches of the scan as well.
    const std::string seeker = "02:4b:58:44:70:03";
    const std::string channel =
        Fields(pcap, "wlan.ta == " + owner + " && wlan.fc.type_subtype == 8", "wlan_radio.channel");
    ASSERT_FALSE(channel.empty());
    auto times = [&](const std::string& filter) {
        std::vector<double> v;
        std::istringstream in(Fields(pcap, filter, "frame.time_epoch"));
        for (double t = 0; in >> t;) v.push_back(t);
        return v;
    };
    const std::vector<double> answers =
        times("wlan.fc.type_subtype == 5 && wlan.ta == " + owner + " && wlan.da == " + seeker);
    long asked = 0;
    for (double t : times("wlan.fc.type_subtype == 4 && wlan.ta == " + seeker +
                          " && wlan_radio.channel == " + channel.substr(0, channel.find('\n')))) {
        if (t < 38.0 || t > lastEnd) continue;
        if (std::any_of(windows.begin(), windows.end(), [&](const Window& w) { return t >= w.lo && t <= w.hi; }))
            continue;
        ++asked;
        EXPECT_TRUE(std::any_of(answers.begin(), answers.end(), [&](double a) { return a > t && a < t + 0.02; }))
            << "no answer to the probe request at " << t << " s";
    }
    EXPECT_GT(asked, 0) << "no probe request of the seeker on the owner's channel during its scan";
    unlink(pcap.c_str());
}

TEST(ScenarioNoA, EqualIntentsGoToTheResponderOnTieBreakerZeroAndToTheRequesterOnOne) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const struct {
        const char* file;
        const char* tieBreaker;
        const char* owner;
    } cases[] = {
        {"p2p-tie.toml", "0\n", "02:4b:58:44:72:01\n"},
        {"p2p-tie-asker.toml", "1\n", "02:4b:58:44:72:02\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string pcap = Temp("tie") + ".pcap";
        const RunResult r = RunFile(c.file, pcap);
        EXPECT_EQ(r.outcome.rc, 0) << r.text;
        EXPECT_EQ(r.outcome.fromOs.intact, 40u);
        EXPECT_EQ(Fields(pcap, "wifi_p2p.public_action.subtype == 0", "wifi_p2p.go_intent"), "7\n");
        EXPECT_EQ(Fields(pcap, "wifi_p2p.public_action.subtype == 0", "wifi_p2p.go_intent_tie_breaker"), c.tieBreaker);
        std::string owners = Fields(pcap, "wlan.fc.type_subtype == 8", "wlan.sa");
        std::istringstream in(owners);
        std::vector<std::string> all;
        for (std::string l; std::getline(in, l);) all.push_back(l + "\n");
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        ASSERT_EQ(all.size(), 1u) << owners;
        EXPECT_EQ(all[0], c.owner);
        unlink(pcap.c_str());
    }
}

TEST(ScenarioNoA, TheKeyLogGivesTheGroupsPassphraseAndTsharkDecryptsTheGroupsData) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string pcap = Temp("keylog") + ".pcap";
    const std::string keylog = Temp("keylog") + ".keys";
    unlink(keylog.c_str());
    // Without a key log nothing is written.
    const RunResult plain = RunFile("p2p-tie.toml", pcap);
    EXPECT_EQ(plain.outcome.rc, 0) << plain.text;
    EXPECT_NE(access(keylog.c_str(), F_OK), 0);
    const RunResult r = RunFile("p2p-tie.toml", pcap, keylog);
    EXPECT_EQ(r.outcome.rc, 0) << r.text;
    std::ifstream f(keylog);
    std::string kind, entry;
    ASSERT_TRUE(f >> kind >> entry) << "the key log is empty";
    EXPECT_EQ(kind, "wpa-pwd");
    const size_t colon = entry.rfind(':');
    ASSERT_NE(colon, std::string::npos) << entry;
    const std::string passphrase = entry.substr(0, colon), ssid = entry.substr(colon + 1);
    EXPECT_GE(passphrase.size(), 8u);
    EXPECT_EQ(ssid.rfind("DIRECT-", 0), 0u) << ssid;
    EXPECT_EQ(r.text.find(passphrase), std::string::npos) << "the report shows the passphrase";
    // The group's beacons carry the logged SSID; its protected data decrypts with the logged passphrase, and
    // with another one it does not.
    EXPECT_GT(Lines(Fields(pcap, "wlan.fc.type_subtype == 8 && wlan.ssid == \"" + ssid + "\"", "frame.number")), 0);
    const std::string filter = "wlan.fc.type == 2 && wlan.fc.protected == 1 && llc";
    auto key = [](const std::string& k) { return "-o 'uat:80211_keys:\"wpa-pwd\",\"" + k + "\"'"; };
    EXPECT_GE(Lines(Fields(pcap, filter, "frame.number", key(entry))), 40);
    EXPECT_EQ(Lines(Fields(pcap, filter, "frame.number", key("not-the-passphrase:" + ssid))), 0);
    unlink(pcap.c_str());
    unlink(keylog.c_str());
}

// A group owner that serves a client invites a second device while its scan walks the channels inside
// one-time absences it announces. Read from the air (one tshark pass with the logged passphrase, and
// scripts/noa_check.py): the second device's association to enroll by WPS comes while the owner scans (an
// absence of its walk just ended); its four-way handshake runs once, its four messages in order; from that
// association to the handshake's end the owner is away only inside the absences the case expects (none, or in
// the second file the one it had announced for its next stretch when the device came), beaconing at every
// other TBTT; every absence it announced is kept; the group's protected data decrypts, 20 frames at least
// each way with each client.
TEST(ScenarioNoA, AnOwnerServingAClientEnrollsASecondOneAndItsHandshakeCompletesWhileTheOwnerScans) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
    const struct {
        const char* file;
        long absencesWhileServing;  // announced absences between the association and the handshake's end
    } cases[] = {{"p2p-second-client.toml", 0}, {"p2p-second-client-absence.toml", 1}};
    const std::string owner = "02:4b:58:44:70:01", client = "02:4b:58:44:70:02", c2 = "02:4b:58:44:70:03";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string pcap = Temp("second") + ".pcap", keylog = Temp("second") + ".keys";
        unlink(keylog.c_str());
        const RunResult r = RunFile(c.file, pcap, keylog);
        EXPECT_EQ(r.outcome.rc, 0) << r.text;
        EXPECT_EQ(r.outcome.fromOs.intact, 80u) << r.text;
        std::ifstream f(keylog);
        std::string kind, entry;
        ASSERT_TRUE(f >> kind >> entry) << "the key log is empty";
        struct Frame {
            double t = 0;
            std::string subtype, sa, da, protectedBit, llc, msgnr, noaIndex;
            double noaDuration = 0, noaStart = 0, tsf = 0;
        };
        std::vector<Frame> frames;
        std::istringstream rows(
            Fields(pcap,
                   "(wlan.fc.type_subtype == 0 && wlan.sa == " + c2 + ") || (eapol.type == 3 && wlan.addr == " + c2 +
                       ") || (wlan.fc.type_subtype == 8 && wlan.sa == " + owner +
                       ") || (wlan.fc.type == 2 && wlan.fc.protected == 1)",
                   "frame.time_epoch -e wlan.fc.type_subtype -e wlan.sa -e wlan.da -e "
                   "wlan.fc.protected -e llc.type -e wlan_rsna_eapol.keydes.msgnr -e "
                   "wifi_p2p.noa.index -e wifi_p2p.noa.duration -e wifi_p2p.noa.start_time -e "
                   "wlan.fixed.timestamp",
                   "-E separator=, -E occurrence=f -o 'uat:80211_keys:\"wpa-pwd\",\"" + entry + "\"'"));
        for (std::string line; std::getline(rows, line);) {
            std::vector<std::string> v;
            std::istringstream in(line);
            for (std::string x; std::getline(in, x, ',');) v.push_back(x);
            v.resize(11);
            Frame fr;
            fr.t = std::atof(v[0].c_str());
            fr.subtype = v[1];
            fr.sa = v[2];
            fr.da = v[3];
            fr.protectedBit = v[4];
            fr.llc = v[5];
            fr.msgnr = v[6];
            fr.noaIndex = v[7];
            fr.noaDuration = std::atof(v[8].c_str());
            fr.noaStart = std::atof(v[9].c_str());
            fr.tsf = std::atof(v[10].c_str());
            frames.push_back(fr);
        }
        // The second device's first association (its WPS enrollment) and its handshake.
        const auto join = std::find_if(frames.begin(), frames.end(),
                                       [&](const Frame& x) { return x.subtype == "0x0000" && x.sa == c2; });
        ASSERT_NE(join, frames.end()) << "the second device never associated";
        const double tJoin = join->t;
        std::vector<std::string> steps;
        double tDone = 0;
        for (const Frame& x : frames) {
            if (x.msgnr.empty()) continue;
            steps.push_back(x.sa + " " + x.msgnr);
            tDone = x.t;
        }
        const std::vector<std::string> want = {owner + " 1", c2 + " 2", owner + " 3", c2 + " 4"};
        ASSERT_EQ(steps, want) << "the second device's four-way handshake";
        // The owner's notices (the time each was first heard, its absence) and its beacons.
        struct Notice {
            std::string index;
            double heard, lo, hi;
        };
        std::vector<Notice> notices;
        for (const Frame& x : frames) {
            if (x.subtype != "0x0008" || x.noaIndex.empty()) continue;
            if (std::any_of(notices.begin(), notices.end(), [&](const Notice& n) { return n.index == x.noaIndex; }))
                continue;
            const double lo = x.t + (x.noaStart - x.tsf) / 1e6;  // the 32-bit start against the TSF (no wrap here)
            notices.push_back({x.noaIndex, x.t, lo, lo + x.noaDuration / 1e6});
        }
        // The owner was scanning when the device came: an absence of its walk ended within the 1.5 s before.
        EXPECT_TRUE(std::any_of(notices.begin(), notices.end(),
                                [&](const Notice& n) { return n.hi < tJoin && n.hi > tJoin - 1.5; }))
            << "no absence of the owner's scan just before the association at " << tJoin;
        // While it serves the joining device the owner keeps to its channel: the absences that reach into that
        // time are those the case expects, and outside them every TBTT of its TSF has its beacon.
        EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                                [&](const Notice& n) { return n.hi > tJoin && n.lo < tDone; }),
                  static_cast<long>(c.absencesWhileServing));
        std::vector<std::pair<double, double>> beacons;  // capture time, TSF
        for (const Frame& x : frames)
            if (x.subtype == "0x0008" && x.sa == owner) beacons.emplace_back(x.t, x.tsf);
        ASSERT_FALSE(beacons.empty());
        const double period = 102400, offset = beacons.front().second - beacons.front().first * 1e6;
        for (double tbtt = (std::floor((tJoin * 1e6 + offset) / period) + 1) * period;
             (tbtt - offset) / 1e6 < tDone + 0.5; tbtt += period) {
            const double at = (tbtt - offset) / 1e6;
            const bool away = std::any_of(notices.begin(), notices.end(),
                                          [&](const Notice& n) { return at >= n.lo - 0.010 && at <= n.hi + 0.010; });
            const bool beaconed = std::any_of(beacons.begin(), beacons.end(), [&](const auto& b) {
                return b.first >= at - 0.001 && b.first <= at + 0.010;
            });
            EXPECT_TRUE(beaconed || away) << "no beacon at the TBTT " << at << " s, outside every announced absence";
        }
        std::string report;
        EXPECT_EQ(NoaCheck(pcap, &report), 0) << report;
        // The group's data, decrypted with the logged passphrase.
        for (const auto& pair : std::vector<std::pair<std::string, std::string>>{
                 {owner, client}, {client, owner}, {owner, c2}, {c2, owner}}) {
            const std::string& from = pair.first;
            const std::string& to = pair.second;
            SCOPED_TRACE(from + " to " + to);
            EXPECT_GE(std::count_if(frames.begin(), frames.end(),
                                    [&](const Frame& x) {
                                        return x.protectedBit == "1" && !x.llc.empty() && x.sa == from && x.da == to;
                                    }),
                      20);
        }
        unlink(pcap.c_str());
        unlink(keylog.c_str());
    }
}

}  // namespace test_scenario_noa
