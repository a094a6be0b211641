// The beacon clock on the air, read by tshark from scenario runs of the pennoc module with its default firmware
// beacons: the chip sends the driver's beacon at every TBTT (TSF a multiple of 100 TU), one beacon interval
// apart, with its TSF in the timestamp and a sequence number that repeats nothing of the access point's shared
// counter; each TBTT carries the template the driver built for it (the DTIM count steps down beacon by beacon).
// A client station that dozes gets the frames the operating system sends it only after a beacon whose TIM
// names it and its PS-Poll, in that beacon interval, never before. A Wi-Fi Direct group owner beacons on the
// same TBTT grid; software beacons (BeaconType 2) follow the driver's 95 ms clock, stamped with the TSF.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/registry_file.h"
#include "host/scenario.h"
#include "host/scenario_run.h"
#include "platform/trace/trace_host.h"
#include "tests/support/tshark_oracle.h"

namespace test_air_tbtt {

constexpr uint64_t kIntervalUs = 102400;  // 100 TU

// One frame of the capture as tshark reads it.
struct AirFrame {
    uint64_t us = 0;  // radiotap MAC time: the air's clock
    std::string ta, ra;
    unsigned type = 0;  // type and subtype (wlan.fc.type_subtype)
    int seq = -1;
    bool retry = false, pm = false;
    uint64_t timestamp = 0;  // beacons and probe responses
    int dtimCount = -1;      // beacons
    bool multicast = false;  // beacons: the TIM's group bit
    int timOffset = 0;       // beacons: the TIM's first octet / 2
    std::string timBitmap;   // beacons: the partial virtual bitmap, hex
    int aid = -1;            // association responses
};

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, '\t')) out.push_back(cell);
    return out;
}

uint64_t Number(const std::string& s) { return s.empty() ? 0 : std::stoull(s, nullptr, 0); }

std::vector<AirFrame> ReadCapture(const std::string& pcap) {
    const std::string text = kxtest::RunCommand(
        "tshark -n -r " + pcap +
        " -T fields -E separator=/t -E occurrence=f -e radiotap.mactime -e wlan.ta -e wlan.ra"
        " -e wlan.fc.type_subtype -e wlan.seq -e wlan.fc.retry -e wlan.fc.pwrmgt -e wlan.fixed.timestamp"
        " -e wlan.tim.dtim_count -e wlan.tim.bmapctl.multicast -e wlan.tim.bmapctl.offset"
        " -e wlan.tim.partial_virtual_bitmap -e wlan.fixed.aid 2>/dev/null");
    std::vector<AirFrame> frames;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> c = Split(line);
        c.resize(13);
        AirFrame f;
        f.us = Number(c[0]);
        f.ta = c[1];
        f.ra = c[2];
        f.type = static_cast<unsigned>(Number(c[3]));
        f.seq = c[4].empty() ? -1 : std::stoi(c[4]);
        f.retry = c[5] == "1" || c[5] == "True";
        f.pm = c[6] == "1" || c[6] == "True";
        f.timestamp = Number(c[7]);
        f.dtimCount = c[8].empty() ? -1 : std::stoi(c[8]);
        f.multicast = c[9] == "1" || c[9] == "True";
        f.timOffset = c[10].empty() ? 0 : static_cast<int>(Number(c[10]));
        f.timBitmap = c[11];
        f.aid = c[12].empty() ? -1 : static_cast<int>(Number(c[12]) & 0x3FFF);
        frames.push_back(f);
    }
    return frames;
}

// Whether a beacon's TIM names the association id.
bool TimNames(const AirFrame& b, int aid) {
    const size_t octet = static_cast<size_t>(aid / 8), first = static_cast<size_t>(b.timOffset) * 2;
    if (octet < first || (octet - first) * 2 + 2 > b.timBitmap.size()) return false;
    const unsigned byte = static_cast<unsigned>(std::stoul(b.timBitmap.substr((octet - first) * 2, 2), nullptr, 16));
    return (byte & (1u << (aid % 8))) != 0;
}

// Runs a scenario of the pennoc module with the registry values given; the capture's frames.
std::vector<AirFrame> RunAndRead(const std::string& name, const kxhost::Scenario& s, const std::string& registry) {
    const std::string pcap = ::testing::TempDir() + "air_tbtt_" + name + "_" + std::to_string(getpid()) + ".pcap";
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    o.pcap = pcap;
    o.registry = kxhost::ParseRegistryText(registry);
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, out);
    std::fclose(out);
    EXPECT_EQ(r.rc, 0);
    std::vector<AirFrame> frames = ReadCapture(pcap);
    std::remove(pcap.c_str());
    return frames;
}

std::vector<AirFrame> RunText(const std::string& name, const std::string& body, const std::string& registry,
                              unsigned seconds = 4) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    EXPECT_TRUE(
        kxhost::ParseScenario("[run]\nseconds = " + std::to_string(seconds) + "\n" + body, name + ".toml", &s, &errors))
        << (errors.empty() ? "" : errors[0]);
    return RunAndRead(name, s, registry);
}

// An IBSS's beacons, of the members named: every member's beacon is due at the same TBTT, so each waits a
// random 0 to 30 slots (twice aCWmin) after it and gives its beacon up when another member's comes first. Each
// beacon leaves within that window with the TSF of the moment in its timestamp; with everyTbtt, every TBTT from
// the first has one (two only when their delays ended in the same slot and they collided).
constexpr uint64_t kIbssWindowUs = 2 * 15 * 9;
void ExpectIbssBeaconsAtTbtt(const std::vector<AirFrame>& frames, const std::set<std::string>& members, size_t atLeast,
                             bool everyTbtt) {
    std::vector<const AirFrame*> beacons;
    for (const AirFrame& f : frames)
        if (f.type == 0x0008 && members.count(f.ta) != 0) beacons.push_back(&f);
    ASSERT_GE(beacons.size(), atLeast);
    size_t spread = 0;
    for (size_t k = 0; k < beacons.size(); ++k) {
        SCOPED_TRACE("beacon " + std::to_string(k) + " at " + std::to_string(beacons[k]->us));
        EXPECT_EQ(beacons[k]->timestamp, beacons[k]->us) << "the timestamp is the TSF when it left";
        EXPECT_LE(beacons[k]->us % kIntervalUs, kIbssWindowUs) << "within the random delay after a TBTT";
        if (beacons[k]->us % kIntervalUs != beacons[0]->us % kIntervalUs) ++spread;
        if (k == 0) continue;
        const uint64_t tbtt = beacons[k]->us - beacons[k]->us % kIntervalUs;
        const uint64_t before = beacons[k - 1]->us - beacons[k - 1]->us % kIntervalUs;
        if (tbtt == before) {
            EXPECT_EQ(beacons[k]->us, beacons[k - 1]->us) << "two at one TBTT only when they collided";
        } else if (everyTbtt) {
            EXPECT_EQ(tbtt - before, kIntervalUs) << "one at every TBTT";
        } else {
            EXPECT_EQ((tbtt - before) % kIntervalUs, 0u) << "on the TBTT grid";
        }
    }
    EXPECT_GT(spread, 0u) << "the delays are random, not one fixed offset";
}

// The access point's beacons: each at a TBTT with the TSF of that TBTT in its timestamp, one beacon interval
// after the one before (none missed); the first beacon's time.
void ExpectBeaconsOnTheTbttGrid(const std::vector<AirFrame>& frames, const std::string& ap, size_t atLeast) {
    std::vector<const AirFrame*> beacons;
    for (const AirFrame& f : frames)
        if (f.type == 0x0008 && f.ta == ap) beacons.push_back(&f);
    ASSERT_GE(beacons.size(), atLeast);
    for (size_t k = 0; k < beacons.size(); ++k) {
        SCOPED_TRACE("beacon " + std::to_string(k));
        EXPECT_EQ(beacons[k]->timestamp, beacons[k]->us) << "the timestamp is the TSF when it left";
        EXPECT_EQ(beacons[k]->timestamp % kIntervalUs, 0u) << "at a TBTT";
        if (k > 0) {
            EXPECT_EQ(beacons[k]->timestamp - beacons[k - 1]->timestamp, kIntervalUs) << "one interval on";
        }
    }
}

// No transmitter repeats a number of its shared counter (management, group-addressed and non-QoS frames)
// without the Retry bit within 64 of its frames: the check the capture tool makes.
void ExpectNoRepeatedSequenceNumbers(const std::vector<AirFrame>& frames) {
    std::map<std::string, std::deque<int>> recent;
    for (const AirFrame& f : frames) {
        if ((f.type >> 4) == 1 || f.seq < 0 || f.ta.empty()) continue;  // control frames carry none
        const bool qosUnicast = (f.type >= 0x28 && f.type <= 0x2c) && f.ra != "ff:ff:ff:ff:ff:ff";
        if (qosUnicast) continue;
        std::deque<int>& seen = recent[f.ta];
        if (!f.retry) {
            for (int s : seen) EXPECT_NE(s, f.seq) << f.ta << " repeats sequence number " << f.seq << " at " << f.us;
        }
        seen.push_back(f.seq);
        if (seen.size() > 64) seen.pop_front();
    }
}

const char kApAndStation[] =
    "[[peer]]\nkind = \"station\"\nname = \"phone\"\nssid = \"kx-tbtt\"\nchannel = 6\n"
    "[[action]]\nat = 0.2\ndo = \"start-ap\"\nssid = \"kx-tbtt\"\nchannel = 6\n"
    "[[action]]\nat = 0.5\ndo = \"station-connect\"\npeer = \"phone\"\nssid = \"kx-tbtt\"\n";

// Firmware beacons (the default type) with DTIM period 3: every TBTT has its beacon, the DTIM count steps
// 2, 1, 0 (the template the driver built for that TBTT), the beacons' numbers and the access point's other
// management frames (probe, authentication and association responses) never meet.
TEST(AirTbtt, FirmwareBeaconsLeaveAtEveryTbttWithTheTsfAndNumbersOfTheirOwn) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::vector<AirFrame> frames = RunText("beacons", kApAndStation, "DtimPeriod = 3\n");
    std::string ap;
    for (const AirFrame& f : frames)
        if (f.type == 0x0008) ap = f.ta;
    ASSERT_FALSE(ap.empty());
    ExpectBeaconsOnTheTbttGrid(frames, ap, 30);
    ExpectNoRepeatedSequenceNumbers(frames);
    int last = -1;
    size_t responses = 0;
    for (const AirFrame& f : frames) {
        if (f.ta == ap && (f.type == 0x0005 || f.type == 0x0001 || f.type == 0x000b)) ++responses;
        if (f.ta != ap || f.type != 0x0008) continue;
        if (last >= 0) {
            EXPECT_EQ(f.dtimCount, (last + 2) % 3) << "the next template's DTIM count at " << f.us;
        }
        last = f.dtimCount;
    }
    EXPECT_GE(responses, 3u) << "the station's probe, authentication and association were answered";
}

// host/scenarios/checks/doze.toml: the station dozes; the operating system sends it five frames. Until a
// beacon names it in its TIM nothing goes to it; each frame follows a beacon that names it and the station's
// PS-Poll, in that beacon's interval.
TEST(AirTbtt, ADozingStationsFramesFollowItsTimOnTheBeaconClock) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::LoadScenarioFile(std::string(KX_SCENARIO_DIR) + "/checks/doze.toml", &s, &errors))
        << ::testing::PrintToString(errors);
    const std::vector<AirFrame> frames = RunAndRead("doze", s, "");
    std::string ap, sta;
    int aid = -1;
    uint64_t dozed = 0;
    for (const AirFrame& f : frames) {
        if (f.type == 0x0008) ap = f.ta;
        if (f.type == 0x0001) {
            aid = f.aid;
            sta = f.ra;
        }
        if (!sta.empty() && f.ta == sta && f.ra == ap && f.pm && dozed == 0) dozed = f.us;
    }
    ASSERT_FALSE(ap.empty());
    ASSERT_GT(aid, 0) << "the association response's AID";
    ASSERT_NE(dozed, 0u) << "the station's frame with the power-management bit";
    ExpectBeaconsOnTheTbttGrid(frames, ap, 30);
    ExpectNoRepeatedSequenceNumbers(frames);

    const AirFrame* naming = nullptr;  // the last beacon that named the station
    uint64_t polled = 0;               // the station's last PS-Poll after it
    size_t delivered = 0, namingBeacons = 0;
    for (const AirFrame& f : frames) {
        if (f.us < dozed) continue;
        if (f.ta == ap && f.type == 0x0008) {
            if (TimNames(f, aid)) {
                naming = &f;
                polled = 0;
                ++namingBeacons;
            }
        } else if (f.ta == sta && f.type == 0x001a) {
            EXPECT_NE(naming, nullptr) << "a PS-Poll only after a TIM that names the station, at " << f.us;
            polled = f.us;
        } else if (f.ta == ap && f.ra == sta && (f.type >> 4) == 2) {
            SCOPED_TRACE("frame to the dozing station at " + std::to_string(f.us));
            ASSERT_NE(naming, nullptr) << "nothing goes to the dozing station before a beacon names it";
            EXPECT_NE(polled, 0u) << "it follows the station's PS-Poll";
            EXPECT_LT(f.us, naming->us + kIntervalUs) << "in the interval of the beacon that named it";
            ++delivered;
        }
    }
    EXPECT_EQ(delivered, 5u) << "one frame per PS-Poll";
    EXPECT_EQ(namingBeacons, 5u) << "the TIM names the station while frames wait, and no longer";
}

// An ad hoc port: the operating system joins an IBSS (the ad hoc profile) that a simulated station beacons, and
// leaves it at 4.5 s. The driver hands the chip a beacon every 200 ms (BeaconType 1) or 95 ms (2).
// BeaconType 1 turns BSS 0's synchronisation on in the access point's TSF mode: from the first beacon after
// that, the chip sends the latest beacon at every TBTT (TSF a multiple of 100 TU, timestamp the TSF), one
// beacon interval apart with numbers of its own, whatever the driver's 200 ms clock. BeaconType 2 leaves the
// synchronisation off (software beacons): each beacon goes on the air as the driver hands it over, 95 ms
// apart. Either way no beacon of the adapter follows the link's end (turning the synchronisation off ends the
// TBTT beacons).
TEST(AirTbtt, AnAdHocPortBeaconsAtTbttWhileItsSynchronisationIsOn) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string adapter = "02:4b:58:44:31:0a";
    struct Case {
        unsigned beaconType;
        bool atTbtt;
    } const cases[] = {{1, true}, {2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("BeaconType " + std::to_string(c.beaconType));
        const std::string body =
            "[[adapter]]\nname = \"a\"\naddress = \"" + adapter +
            "\"\nregistry = { BeaconType = " + std::to_string(c.beaconType) +
            " }\n"
            "[[peer]]\nkind = \"ibss\"\nname = \"peer\"\nssid = \"kx-tbtt-ibss\"\nchannel = 6\nsignal = -45\n"
            "[[action]]\nat = 0.5\nadapter = \"a\"\ndo = \"connect\"\nssid = \"kx-tbtt-ibss\"\nbss = \"ibss\"\n"
            "[[action]]\nat = 4.5\nadapter = \"a\"\ndo = \"disconnect\"\n";
        const std::vector<AirFrame> frames = RunText("ibss" + std::to_string(c.beaconType), body, "", 6);
        ExpectNoRepeatedSequenceNumbers(frames);
        std::vector<AirFrame> beacons;
        for (const AirFrame& f : frames)
            if (f.type == 0x0008 && f.ta == adapter) beacons.push_back(f);
        ASSERT_GE(beacons.size(), c.atTbtt ? 6u : 20u);
        EXPECT_LT(beacons.back().us, 5000000u) << "no beacon after the link ended";
        for (const AirFrame& b : beacons) EXPECT_EQ(b.timestamp, b.us) << "the TSF when it left";
        if (c.atTbtt) {
            // The beacon handed over before the synchronisation went on left as it came; all after it at TBTTs.
            size_t first = 0;
            while (first < beacons.size() && beacons[first].timestamp % kIntervalUs > kIbssWindowUs) ++first;
            EXPECT_LE(first, 1u);
            // The IBSS's own member beacons at every TBTT without a delay, so the adapter's beacon goes only
            // where its random delay ended first.
            ExpectIbssBeaconsAtTbtt(
                std::vector<AirFrame>(beacons.begin() + static_cast<std::ptrdiff_t>(first), beacons.end()), {adapter},
                5, false);
        } else {
            for (size_t k = 1; k < beacons.size(); ++k) {
                EXPECT_EQ(beacons[k].us - beacons[k - 1].us, 95000u)
                    << "as the driver hands them over, at " << beacons[k].us;
            }
        }
    }
}

// Beacons handed over by the driver's software beacon clock (BeaconType 2): the driver leaves the chip's
// synchronisation off and the chip has no TBTT to send them at, so each goes on the air as it comes, 95 ms after
// the one before, with the chip's TSF of that moment in its timestamp. At least `atLeast` of them.
void ExpectSoftwareBeacons(const std::vector<AirFrame>& frames, const std::string& ta, size_t atLeast) {
    std::vector<const AirFrame*> beacons;
    for (const AirFrame& f : frames)
        if (f.type == 0x0008 && f.ta == ta) beacons.push_back(&f);
    ASSERT_GE(beacons.size(), atLeast);
    for (size_t k = 0; k < beacons.size(); ++k) {
        SCOPED_TRACE("beacon " + std::to_string(k));
        EXPECT_EQ(beacons[k]->timestamp, beacons[k]->us) << "the TSF when it left";
        if (k > 0) {
            EXPECT_EQ(beacons[k]->us - beacons[k - 1]->us, 95000u) << "as the driver hands them over";
        }
    }
}

// Software beacons (BeaconType 2) of the adapter's access point and of a Wi-Fi Direct group owner the utility
// starts (the autonomous group owner of the configuration command): the driver's 95 ms clock, not the TBTTs,
// paces them; the chip stamps each with its TSF. A station still finds the access point and joins it.
TEST(AirTbtt, SoftwareBeaconsLeaveAsTheDriverHandsThemOverWithTheTsf) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string go = "02:4b:58:44:70:01";
    struct Case {
        const char* name;
        std::string body;
        std::string beaconer;  // empty: the one beaconing address
    } const cases[] = {
        {"access point", kApAndStation, ""},
        {"group owner",
         "[[adapter]]\nname = \"go\"\naddress = \"" + go +
             "\"\nregistry = { WifiDirectControl = 3902329, BeaconType = 2 }\n"
             "[[action]]\nat = 0.5\nadapter = \"go\"\ndo = \"p2p\"\ncommand = \"go\"\n",
         go},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<AirFrame> frames =
            RunText(std::string("sw_") + (c.beaconer.empty() ? "ap" : "go"), c.body, "BeaconType = 2\n", 3);
        std::string ta = c.beaconer;
        for (const AirFrame& f : frames)
            if (ta.empty() && f.type == 0x0008) ta = f.ta;
        ASSERT_FALSE(ta.empty());
        ExpectSoftwareBeacons(frames, ta, 20);
        ExpectNoRepeatedSequenceNumbers(frames);
        if (c.beaconer.empty()) {
            bool associated = false;
            for (const AirFrame& f : frames) associated = associated || (f.ta == ta && f.type == 0x0001);
            EXPECT_TRUE(associated) << "the station's association was answered";
        }
    }
}

// A Wi-Fi Direct group formed as the utility forms it (host/scenarios/p2p.toml): "client" listens and takes push
// button, "go" finds it and connects to it; GO negotiation makes "go" the owner and the client joins its group
// by WPS and WPA2-PSK (the run fails if it does not). A group owner is an access point: with the default beacons
// each beacon of its group leaves at a TBTT (the air may hold it a little while another frame is on it), with
// the TSF in its timestamp, one at every TBTT from the group's start, whatever the driver's 200 ms beacon clock.
TEST(AirTbtt, AWifiDirectGroupOwnerBeaconsAtEveryTbtt) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string go = "02:4b:58:44:70:01";
    const std::string body =
        "[[adapter]]\nname = \"go\"\naddress = \"" + go +
        "\"\nregistry = { WifiDirectControl = 3902329 }\n"
        "[[adapter]]\nname = \"client\"\naddress = \"02:4b:58:44:70:02\"\n"
        "registry = { WifiDirectControl = 3902329 }\n"
        "[[action]]\nat = 1.0\nadapter = \"client\"\ndo = \"p2p\"\ncommand = \"listen\"\nmethod = \"pbc\"\n"
        "[[action]]\nat = 1.0\nadapter = \"go\"\ndo = \"p2p\"\ncommand = \"find\"\n"
        "[[action]]\nat = 6.0\nadapter = \"go\"\ndo = \"p2p\"\ncommand = \"connect\"\nto = \"client\"\n"
        "method = \"pbc\"\n";
    const std::vector<AirFrame> frames = RunText("p2p_go", body, "", 12);
    ExpectNoRepeatedSequenceNumbers(frames);
    bool associated = false;
    for (const AirFrame& f : frames) associated = associated || (f.ta == go && f.type == 0x0001);
    EXPECT_TRUE(associated) << "the group owner answered the client's association";
    std::vector<const AirFrame*> beacons;
    for (const AirFrame& f : frames)
        if (f.type == 0x0008 && f.ta == go) beacons.push_back(&f);
    ASSERT_GE(beacons.size(), 40u);
    size_t onTheDot = 0;
    for (size_t k = 0; k < beacons.size(); ++k) {
        const AirFrame& b = *beacons[k];
        SCOPED_TRACE("beacon " + std::to_string(k) + " at " + std::to_string(b.us));
        const uint64_t tbtt = b.us - b.us % kIntervalUs;
        // Held longer only while the group's 1 Mb/s frames of its handshakes (up to ~6 ms each) kept the air
        // busy from before the TBTT on: each frame begins less than the longest frame and a TU after the one
        // before it. (The emulated chip lets a frame already contending go before the due beacon.)
        bool heldByTraffic = false;
        if (b.us - tbtt >= 1024u) {
            constexpr uint64_t kLongestUs = 6000;
            uint64_t last = 0;
            for (const AirFrame& f : frames)
                if (f.us + kLongestUs >= tbtt && f.us <= tbtt) last = f.us;
            heldByTraffic = last != 0;
            for (const AirFrame& f : frames) {
                if (f.us <= tbtt || f.us >= b.us) continue;
                heldByTraffic = heldByTraffic && f.us - last < kLongestUs + 1024;
                last = f.us;
            }
            heldByTraffic = heldByTraffic && b.us - last < kLongestUs + 1024;
        }
        EXPECT_TRUE(b.us - tbtt < 1024u || heldByTraffic) << "at its TBTT, or held by the air";
        EXPECT_GE(b.timestamp, tbtt) << "the TSF at its TBTT or after";
        EXPECT_LE(b.timestamp, b.us);
        if (b.us == tbtt) {
            EXPECT_EQ(b.timestamp, b.us) << "the TSF when it left";
            ++onTheDot;
        }
        if (k > 0) {
            const uint64_t before = beacons[k - 1]->us - beacons[k - 1]->us % kIntervalUs;
            EXPECT_EQ(tbtt - before, kIntervalUs) << "one at every TBTT";
        }
    }
    EXPECT_GE(onTheDot * 10, beacons.size() * 9) << "most leave at their TBTT to the microsecond";
}

// The same group with a group owner on software beacons (BeaconType 2): the other timing of its beacons
// keeps the client's command thread busy while its link comes up, so the clear of the group owner's
// client-table entry (queued by the entry's reset) once ran after the link up had filled the entry again and
// the client's EAPOL-Key message 4 went out under an empty entry (the chip refuses such a transfer and the
// run fails). The group forms, and each side's 20 frames reach the other.
TEST(AirTbtt, AWifiDirectGroupWithASoftwareBeaconingOwnerCarriesItsData) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string go = "02:4b:58:44:70:01", client = "02:4b:58:44:70:02";
    const std::string body =
        "[[adapter]]\nname = \"go\"\naddress = \"" + go +
        "\"\nregistry = { WifiDirectControl = 3902329, BeaconType = 2 }\n"
        "[[adapter]]\nname = \"client\"\naddress = \"" +
        client +
        "\"\nregistry = { WifiDirectControl = 3902329 }\n"
        "[[action]]\nat = 1.0\nadapter = \"client\"\ndo = \"p2p\"\ncommand = \"listen\"\nmethod = \"pbc\"\n"
        "[[action]]\nat = 1.0\nadapter = \"go\"\ndo = \"p2p\"\ncommand = \"find\"\n"
        "[[action]]\nat = 6.0\nadapter = \"go\"\ndo = \"p2p\"\ncommand = \"connect\"\nto = \"client\"\n"
        "method = \"pbc\"\n"
        "[[action]]\nat = 11.0\nadapter = \"client\"\ndo = \"send\"\nto = \"go\"\ncount = 20\nsize = 200\nrate = 10\n"
        "[[action]]\nat = 11.0\nadapter = \"go\"\ndo = \"send\"\nto = \"client\"\ncount = 20\nsize = 200\nrate = 10\n";
    const std::vector<AirFrame> frames = RunText("p2p_sw_go", body, "", 14);
    ExpectNoRepeatedSequenceNumbers(frames);
    std::set<int> toGo, toClient;
    for (const AirFrame& f : frames) {
        if ((f.type != 0x0020 && f.type != 0x0028) || f.retry) continue;  // data, QoS data
        if (f.ta == client && f.ra == go) toGo.insert(f.seq);
        if (f.ta == go && f.ra == client) toClient.insert(f.seq);
    }
    EXPECT_GE(toGo.size(), 20u) << "the client's frames (and its handshake's) to the group owner";
    EXPECT_GE(toClient.size(), 20u) << "the group owner's frames to the client";
}

// An IBSS the adapter starts itself: the operating system of "a" connects through the ad hoc profile to an SSID
// nothing on the air beacons, so the driver starts the IBSS and brings its link up at once (the firmware
// commands and register writes of the link up, the beacon synchronisation among them, all reach the chip: no
// command is dropped). From the first beacon after the synchronisation went on, a's beacons leave at every TBTT
// with the TSF in the timestamp. Adapter "b" then finds the IBSS by its scan and joins it, and the two exchange
// frames, each end checking every byte.
TEST(AirTbtt, AnIbssTheAdapterStartsBeaconsAtTbttAndAJoiningStationExchangesData) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string a = "02:4b:58:44:32:0a", b = "02:4b:58:44:32:0b";
    const std::string body =
        "[[adapter]]\nname = \"a\"\naddress = \"" + a +
        "\"\n"
        "[[adapter]]\nname = \"b\"\naddress = \"" +
        b +
        "\"\n"
        "[[action]]\nat = 0.5\nadapter = \"a\"\ndo = \"connect\"\nssid = \"kx-own-ibss\"\nbss = \"ibss\"\n"
        "[[action]]\nat = 2.0\nadapter = \"b\"\ndo = \"connect\"\nssid = \"kx-own-ibss\"\nbss = \"ibss\"\n"
        "[[action]]\nat = 4.0\nadapter = \"a\"\ndo = \"send\"\nto = \"b\"\ncount = 10\nsize = 200\nrate = 10\n"
        "[[action]]\nat = 4.0\nadapter = \"b\"\ndo = \"send\"\nto = \"a\"\ncount = 10\nsize = 250\nrate = 10\n";
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario("[run]\nseconds = 6\n" + body, "ibss-start.toml", &s, &errors))
        << (errors.empty() ? "" : errors[0]);
    const std::string pcap = ::testing::TempDir() + "air_tbtt_ibss_start_" + std::to_string(getpid()) + ".pcap";
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    o.pcap = pcap;
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, out);
    std::fclose(out);
    EXPECT_EQ(r.rc, 0) << ::testing::PrintToString(r.failures);
    for (const kxsim::TraceRecord& rec : kxsim::TraceRecords()) {
        EXPECT_EQ(rec.text.find("Send Command packet failed"), std::string::npos) << rec.text;
        EXPECT_EQ(rec.text.find("too long"), std::string::npos) << rec.text;
        EXPECT_EQ(rec.text.find("unreadable"), std::string::npos) << rec.text;
    }
    const std::vector<AirFrame> frames = ReadCapture(pcap);
    std::remove(pcap.c_str());

    std::vector<AirFrame> beacons;
    for (const AirFrame& f : frames)
        if (f.type == 0x0008 && f.ta == a) beacons.push_back(f);
    ASSERT_GE(beacons.size(), 20u);
    for (const AirFrame& f : beacons) EXPECT_EQ(f.timestamp, f.us) << "the TSF when it left";
    // The beacon handed over before the synchronisation went on left as it came; all after it at TBTTs.
    size_t first = 0;
    while (first < beacons.size() && beacons[first].timestamp % kIntervalUs > kIbssWindowUs) ++first;
    EXPECT_LE(first, 1u);
    // Alone until b joins: a's beacon at every TBTT. Then the two share them: at every TBTT one of the two
    // (the one whose random delay ended first), and each of them some.
    // (b's first beacon, too, was handed over before its synchronisation went on.)
    const uint64_t from = beacons[first].us;
    std::vector<AirFrame> ibss;
    bool bSynced = false;
    for (const AirFrame& f : frames) {
        if (f.type != 0x0008 || f.us < from) continue;
        if (f.ta == b && !bSynced) bSynced = f.us % kIntervalUs <= kIbssWindowUs;
        if (f.ta == a || (f.ta == b && bSynced)) ibss.push_back(f);
    }
    ExpectIbssBeaconsAtTbtt(ibss, {a, b}, 50, true);
    ExpectNoRepeatedSequenceNumbers(frames);

    // b joined: it beacons the same IBSS, and the frames each operating system sent reached the other whole,
    // as data frames between the two stations on the air.
    size_t aToB = 0, bToA = 0, bBeacons = 0;
    for (const AirFrame& f : frames) {
        if (f.type == 0x0008 && f.ta == b) ++bBeacons;
        if ((f.type >> 4) != 2) continue;
        if (f.ta == a && f.ra == b) ++aToB;
        if (f.ta == b && f.ra == a) ++bToA;
    }
    EXPECT_GT(bBeacons, 0u) << "b is a member of the IBSS";
    EXPECT_GE(aToB, 10u);
    EXPECT_GE(bToA, 10u);
    EXPECT_EQ(r.fromOs.sent, 20u);
    EXPECT_EQ(r.fromOs.intact, 20u) << "every frame reached the other adapter's operating system intact";
}

}  // namespace test_air_tbtt
