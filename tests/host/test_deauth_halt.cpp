// A peer that ends the link in the middle of a connection (deauthentication, disassociation, an access point
// that goes silent), the link down and the reconnection attempts it starts, and the halt that follows at any
// moment of them: the NDIS model's halt report counts no block outstanding, every send NBL comes back exactly
// once, the emulated chip keeps no client entry for the access point that ended the link and refused no
// transfer.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "host/scenario.h"
#include "host/scenario_run.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/wtbl_model.h"
#include "tests/mlme/host_air_fixture.h"

namespace test_deauth_halt {

using Bytes = std::vector<uint8_t>;

// ---- whole runs: the scenario runner, its halt report and the emulated chip's refusals ------------------

struct RunCase {
    const char* name;
    const char* security;  // of the access point "home"
    unsigned seconds;      // the halt comes at the end of the run
    const char* actions;   // scenario [[action]] tables after the connect at 1 s
};

std::string Deauth(double at, int reason, const char* what = "deauth") {
    char b[160];
    std::snprintf(b, sizeof(b),
                  "[[action]]\nat = %.3f\ndo = \"%s\"\npeer = \"home\"\nstation = \"adapter\"\nreason = %d\n", at, what,
                  reason);
    return b;
}

std::string PeerAction(double at, const char* what) {
    char b[96];
    std::snprintf(b, sizeof(b), "[[action]]\nat = %.3f\ndo = \"%s\"\npeer = \"home\"\n", at, what);
    return b;
}

std::string ScenarioText(const RunCase& c) {
    std::string t = "[run]\nseconds = " + std::to_string(c.seconds) +
                    "\nseed = 1\n\n[[peer]]\nkind = \"ap\"\nname = \"home\"\nssid = \"kx-home\"\nchannel = 1\n"
                    "signal = -45\n";
    if (std::strcmp(c.security, "open") != 0)
        t += std::string("security = \"") + c.security + "\"\npassphrase = \"kx-default-passphrase\"\n";
    t += "\n[[action]]\nat = 1.0\ndo = \"connect\"\nssid = \"kx-home\"\n\n";
    return t + c.actions;
}

class PeerEndsTheLink : public ::testing::TestWithParam<RunCase> {};

TEST_P(PeerEndsTheLink, TheHaltLeavesNothingBehind) {
    const RunCase& c = GetParam();
    std::string text = ScenarioText(c);
    // The adapter's own address stands where a scenario names the station.
    for (size_t at; (at = text.find("\"adapter\"")) != std::string::npos;) text.replace(at, 9, "\"02:4b:58:44:18:00\"");
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(text, "deauth.toml", &s, &errors)) << (errors.empty() ? "" : errors[0]);
    kxhost::ScenarioOptions opt;
    opt.module = PENNOC_MODULE_PATH;
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, opt, out);
    std::rewind(out);
    std::string printed;
    for (int ch; (ch = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    ASSERT_FALSE(r.osActions.empty()) << printed;
    EXPECT_EQ(r.osActions[0].what, "connect");
    // The access point saw the adapter and ended its link.
    bool associated = false, ended = false;
    for (const std::string& e : r.peerEvents) {
        associated = associated || e.find("home: assoc 02:4b:58:44:18:00") == 0;
        ended = ended || e.find("home: deauth") == 0 || e.find("home: disassoc") == 0;
    }
    EXPECT_TRUE(associated) << printed;
    if (std::strstr(c.actions, "deauth") != nullptr || std::strstr(c.actions, "disassoc") != nullptr) {
        EXPECT_TRUE(ended) << printed;
    }
    // The NDIS model's counts: every block the driver took it gave back.
    EXPECT_EQ(r.poolOutstanding, 0u) << printed;
    EXPECT_EQ(r.driverAllocs, r.driverFrees) << printed;
    EXPECT_TRUE(r.adapterViolations.empty()) << printed;
    // A connect whose handshake the access point ends fails the run, and only that.
    for (const std::string& f : r.failures) EXPECT_EQ(f.find("connect to"), 0u) << f;
    EXPECT_EQ(r.rc, r.failures.empty() ? 0 : 1) << printed;
}

const std::string kDeauthAfterConnect = Deauth(2.0, 3);
const std::string kDeauthEarly = Deauth(1.46, 3);
const std::string kDeauthAtTheFourthMessage = Deauth(1.48, 3);
const std::string kRepeatedGroupTimeout = Deauth(2.0, 16) + Deauth(3.0, 16) + Deauth(4.0, 16);
const std::string kRepeated = Deauth(2.0, 3) + Deauth(2.5, 7) + Deauth(3.0, 3) + Deauth(4.0, 8, "disassoc");
const std::string kSilentAp = PeerAction(2.0, "peer-off");
const std::string kSilentAndBack = PeerAction(2.0, "peer-off") + PeerAction(4.0, "peer-on");
const std::string kDeauthThenSilent = Deauth(2.0, 3) + PeerAction(2.3, "peer-off");

INSTANTIATE_TEST_SUITE_P(Runs, PeerEndsTheLink,
                         ::testing::Values(
                             // WPA (TKIP): the access point deauthenticates with the group-handshake reason, again and
                             // again; the driver reconnects each time.
                             RunCase{"WpaPskRepeatedDeauthAndReconnect", "wpa-psk", 6, kRepeatedGroupTimeout.c_str()},
                             RunCase{"OpenDeauthAfterConnect", "open", 4, kDeauthAfterConnect.c_str()},
                             RunCase{"OpenDeauthWhileJoining", "open", 4, kDeauthEarly.c_str()},
                             RunCase{"Wpa2DeauthDuringTheHandshake", "wpa2-psk", 4, kDeauthEarly.c_str()},
                             // The deauthentication meets the fourth EAPOL message on its way to the chip.
                             RunCase{"Wpa2DeauthAtTheFourthMessage", "wpa2-psk", 4, kDeauthAtTheFourthMessage.c_str()},
                             RunCase{"OpenRepeatedDeauthAndReconnect", "open", 6, kRepeated.c_str()},
                             RunCase{"Wpa2RepeatedDeauthAndReconnect", "wpa2-psk", 6, kRepeated.c_str()},
                             RunCase{"OpenHaltWhileReconnecting", "open", 5, kSilentAp.c_str()},
                             RunCase{"OpenApSilentThenBack", "open", 7, kSilentAndBack.c_str()},
                             RunCase{"Wpa2HaltWhileReconnectingAfterDeauth", "wpa2-psk", 3, kDeauthThenSilent.c_str()}),
                         [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// ---- frames queued when the link ends -------------------------------------------------------------------

struct QueuedCase {
    const char* name;
    size_t frames;          // sent as one burst
    int64_t deauthAfterUs;  // from the burst (negative: before it)
    uint64_t runAfterMs;    // before the halt
    bool disassoc;
    bool wpa2 = false;  // WPA2-PSK (CCMP) instead of an open network
};

constexpr char kPassphrase[] = "kx-passphrase";

kxpeer::ApConfig ApFor(const QueuedCase& c) {
    kxpeer::ApConfig a;
    a.ssid = c.wpa2 ? "kx-wpa2" : "kx-open";
    a.channel = 6;
    if (c.wpa2) a.security = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
    return a;
}

class FramesQueuedAtLinkEnd : public kxtest::HostApOnAir, public ::testing::WithParamInterface<QueuedCase> {
  protected:
    FramesQueuedAtLinkEnd() : HostApOnAir(1, 7, ApFor(GetParam())) {}
};

Bytes DataTo(const kxpeer::Mac& bssid, const uint8_t* self, size_t i) {
    Bytes f = {0x08, 0x01, 0, 0};  // data, to the distribution system
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), self, self + 6);
    const Bytes da = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    f.insert(f.end(), da.begin(), da.end());
    f.push_back(0);
    f.push_back(0);
    const Bytes snap = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5};
    f.insert(f.end(), snap.begin(), snap.end());
    for (size_t b = 0; b < 200; ++b) f.push_back(static_cast<uint8_t>(i + b));
    return f;
}

TEST_P(FramesQueuedAtLinkEnd, EverySendComesBackOnceAndTheHaltIsClean) {
    const QueuedCase& c = GetParam();
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    size_t sent = 0;
    {
        kxhost::NativeWifiOs os(host_);
        os.StartReturning(kxsim::Ms(1));
        kxhost::OsConnectProfile p;
        p.ssid = ApFor(c).ssid;
        if (c.wpa2) {
            p.security = "wpa2-psk";
            p.passphrase = kPassphrase;
        }
        const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, os, p, kxsim::Sec(12));
        ASSERT_TRUE(o.connected);
        if (c.wpa2) {
            // The group handshake ends; the link carries protected data.
            host_.Run(kxsim::Ms(200));
            ASSERT_TRUE(o.keysSet);
            // The handshake's last EAPOL sends complete once they are in the ring, which may be after the
            // connect returned: they are not the burst's.
            os.TakeSendCompletions();
        }
        const kxpeer::Mac bssid = ApFor(c).bssid;
        kxpeer::Mac self;
        std::memcpy(self.data(), pPort->CurrentAddress, 6);
        std::vector<Bytes> burst;
        for (size_t i = 0; i < c.frames; ++i) burst.push_back(DataTo(bssid, self.data(), i));
        kxpeer::AccessPoint* ap = ap_.get();
        const bool disassoc = c.disassoc;
        auto endLink = [ap, self, disassoc] {
            if (disassoc) {
                ap->Disassociate(self, 8);
            } else {
                ap->Deauthenticate(self, 3);
            }
        };
        if (c.deauthAfterUs < 0) {
            // The link ends first; the stack sends before it has heard of it.
            endLink();
            host_.Run(kxsim::Us(static_cast<uint64_t>(-c.deauthAfterUs)));
            os.Send(burst, {40, 100});
        } else {
            os.Send(burst, {40, 100});
            kxsim::ScheduleAfter(kxsim::Us(static_cast<uint64_t>(c.deauthAfterUs)), endLink);
        }
        sent = burst.size();
        host_.Run(kxsim::Ms(c.runAfterMs));
        // What went out before the link ended reached the access point's distribution system intact, in order.
        const std::vector<kxpeer::Msdu>& got = ap_->DsSink();
        if (c.deauthAfterUs >= 2000) {
            EXPECT_FALSE(got.empty());
        }
        ASSERT_LE(got.size(), burst.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].payload, Bytes(burst[i].begin() + 24, burst[i].end())) << "frame " << i;
        if (c.runAfterMs >= 500) {
            // The link is down: the chip keeps no client entry naming the access point.
            EXPECT_FALSE(host_.Chip()->Wtbl().FindPeer(bssid.data()).has_value());
            EXPECT_EQ(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u);
        }
        if (auto tx = host_.TxSide()) {
            for (const std::string& v : tx->Engine().Violations()) ADD_FAILURE() << "chip refused a transfer: " << v;
        }
        // The halt comes with the stack still returning what it is indicated; every send NBL came back exactly
        // once, before the link ended, after it or in the halt.
        host_.HaltAdapter();
        EXPECT_EQ(os.TakeSendCompletions().size(), sent);
        EXPECT_EQ(os.OutstandingSends(), 0u);
        EXPECT_EQ(os.StraySendCompletions(), 0u);
    }
    // TearDown: the NDIS model's counts show every block given back, and the kernel found no bug.
}

INSTANTIATE_TEST_SUITE_P(Bursts, FramesQueuedAtLinkEnd,
                         ::testing::Values(QueuedCase{"SentJustAfterTheDeauth", 60, -100, 2000, false},
                                           QueuedCase{"SentAfterTheLinkDown", 60, -30000, 2000, false},
                                           // The link ends the instant the burst is handed down: the
                                           // frames are in the software queues, the rings and the chip.
                                           QueuedCase{"DeauthWithTheBurst", 120, 0, 2000, false},
                                           QueuedCase{"DisassocWithTheBurst", 120, 0, 2000, true},
                                           QueuedCase{"Wpa2DeauthWithTheBurst", 120, 0, 2000, false, true},
                                           QueuedCase{"Wpa2DisassocWithTheBurst", 120, 0, 2000, true, true},
                                           QueuedCase{"Wpa2DeauthMidBurstThenRun", 120, 3000, 2000, false, true},
                                           QueuedCase{"DeauthMidBurstThenRun", 120, 3000, 2000, false},
                                           QueuedCase{"DisassocMidBurstThenRun", 120, 3000, 2000, true},
                                           QueuedCase{"DeauthThenHaltAtOnce", 120, 500, 5, false},
                                           // Mid burst: some frames have crossed the air by then (the
                                           // first ones take a few milliseconds at the link's first rate).
                                           QueuedCase{"DeauthMidBurstThenHalt", 300, 5000, 20, false}),
                         [](const ::testing::TestParamInfo<QueuedCase>& i) { return std::string(i.param.name); });

}  // namespace test_deauth_halt
