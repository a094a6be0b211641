// Every wait of a Wi-Fi Direct procedure ends, and the utility hears of it: the scenario files of the
// bounded waits run whole (only the utilities, the operating systems and the peers on the air act), judged by
// what each utility read (its event and error code), by the outcome, and by what the other side did on the
// air as its report counts it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/scenario.h"
#include "host/scenario_run.h"

namespace test_p2p_bounded_waits {

struct RunResult {
    kxhost::ScenarioOutcome outcome;
    std::string printed;
};

RunResult RunFile(const std::string& file) {
    RunResult r;
    std::FILE* f = std::fopen((std::string(KX_SCENARIO_DIR) + "/checks/" + file).c_str(), "r");
    if (f == nullptr) {
        ADD_FAILURE() << file << " cannot be read";
        return r;
    }
    std::string text;
    for (int ch; (ch = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(ch));
    std::fclose(f);
    kxhost::Scenario s;
    std::vector<std::string> errors;
    if (!kxhost::ParseScenario(text, file, &s, &errors)) {
        ADD_FAILURE() << errors[0];
        return r;
    }
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    std::FILE* out = std::tmpfile();
    r.outcome = kxhost::RunScenario(s, o, out);
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) r.printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    return r;
}

struct Case {
    const char* file;
    bool ok;                         // the run succeeds
    std::vector<std::string> has;    // lines the report carries
    std::vector<std::string> lacks;  // lines it must not carry
};

void Check(const Case& c) {
    SCOPED_TRACE(c.file);
    const RunResult r = RunFile(c.file);
    EXPECT_EQ(r.printed.find("result ok") != std::string::npos, c.ok) << r.printed;
    for (const std::string& line : c.has)
        EXPECT_NE(r.printed.find(line), std::string::npos) << line << "\n" << r.printed;
    for (const std::string& line : c.lacks)
        EXPECT_EQ(r.printed.find(line), std::string::npos) << line << "\n" << r.printed;
}

const std::string kNoEvent = "no Wi-Fi Direct event within the wait";

// A client that never hears the group it negotiated (the owner's link faded out; a device that won and runs
// no group) stops searching and is told.
TEST(P2pBoundedWaits, AClientWhoseGroupNeverAppearsIsTold) {
    Check({"p2p-join-unheard.toml",
           false,
           {"joiner: p2p connect: Wi-Fi Direct event 21 (link state 0): refused",
            "joiner: p2p connect: the refusal's error code 12"},
           {kNoEvent}});
    Check({"p2p-join-device.toml",
           false,
           {"adapter: p2p connect: Wi-Fi Direct event 21 (link state 0): refused",
            "adapter: p2p connect: the refusal's error code 12", "1 negotiation answered"},
           {kNoEvent}});
}

// Provision discovery whose answer is lost, for an invited device and for a connect, and a connect to a device
// gone from the air or never on it: each ends and is told.
TEST(P2pBoundedWaits, AConnectThatNeverReachesItsPeerIsTold) {
    Check({"p2p-provision-lost.toml",
           false,
           {"guest: p2p provision: Wi-Fi Direct event 21 (link state 0): refused",
            "guest: p2p provision: the refusal's error code 12"},
           {kNoEvent}});
    Check({"p2p-provision-lost-connect.toml",
           false,
           {"asker: p2p connect: Wi-Fi Direct event 21 (link state 0): refused",
            "asker: p2p connect: the refusal's error code 12"},
           {kNoEvent}});
    Check({"p2p-connect-gone.toml",
           false,
           {"adapter: p2p connect: the refusal's error code 12", "p2p connect with 02:4b:58:f0:00:02",
            "p2p device never: 0 public action frames"},
           {kNoEvent}});
}

// Device discoverability: a member that answers status 1 and never asks leaves the seeker told; a member whose
// user decides within the wait forms the group with the seeker.
TEST(P2pBoundedWaits, AfterStatusOneTheWaitForThePeersRequestEnds) {
    Check({"p2p-devdisco.toml",
           false,
           {"seeker: p2p connect: Wi-Fi Direct event 21 (link state 0): refused",
            "seeker: p2p connect: the refusal's error code 12", "member: wps: credential after"},
           {"no Wi-Fi Direct event by the end"}});
    Check({"p2p-devdisco-accept.toml",
           true,
           {"seeker: p2p connect: Wi-Fi Direct event 18", "seeker owns a Wi-Fi Direct group, member in it"},
           {"refused"}});
}

// Persistent re-invocation with one Invitation Response lost, either way: the group forms and carries traffic;
// with every answer lost both sides are told.
TEST(P2pBoundedWaits, AReinvocationSurvivesOneLostAnswer) {
    Check({"p2p-reinvoke-response-lost.toml",
           true,
           {"client: p2p listen: Wi-Fi Direct event 3", "go owns a Wi-Fi Direct group, client in it"},
           {"candidate list exhausted"}});
    Check({"p2p-reinvoke-repeat.toml",
           true,
           {"client: p2p invite: Wi-Fi Direct event 3", "go owns a Wi-Fi Direct group, client in it"},
           {kNoEvent}});
    Check({"p2p-reinvoke-unanswered.toml",
           false,
           {"go: p2p invite: the refusal's error code 12", "client: p2p listen: the refusal's error code 12"},
           {"candidate list exhausted"}});
}

}  // namespace test_p2p_bounded_waits
