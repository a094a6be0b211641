// Peer against peer, with no driver: the client station scans, finds the access point, connects (open,
// WPA2-PSK with CCMP, WPA-PSK with TKIP) and exchanges data both ways through the AP's distribution-system
// sink; tshark opens every capture with no malformed packet or expert error, decrypts the data from
// passphrase and SSID and numbers the four EAPOL-Key messages. A wrong passphrase stops at message 2.
// Then the AP's other duties: hidden SSID, power save with PS-Poll, ADDBA, shared-key authentication,
// deauthentication with a reason, 802.11w, beacon loss and channel change, the IBSS station and raw
// injection of negative cases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "sim/peers/client_station.h"
#include "sim/peers/eapol_key.h"
#include "sim/peers/ibss_station.h"
#include "tests/support/tshark_oracle.h"

namespace test_peers_on_air {

using kxpeer::Bytes;
using kxpeer::Mac;

// The host behind the access point: destination of the uplink data and source of the frames handed
// to SendFromDs. The 0x02 in the first byte marks a locally administered address, and its clear
// lowest bit makes it unicast, which the echo test depends on.
const Mac kDsHost = {0x02, 0xD5, 0x00, 0x00, 0x00, 0x01};

// The text goes in behind the SNAP header without a terminating zero, so a payload compares equal
// byte for byte on either side of the link. DecryptWithTshark filters on the same type 0x88B5;
// change one and the other must follow.
Bytes Payload(const std::string& text) {
    Bytes b = kxpeer::Snap(0x88B5);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// The process id keeps test binaries that run at the same time from writing to one file, and
// `name` keeps the captures within a process apart, so a new test needs a name no other test here
// uses.
std::string Tmp(const std::string& name) {
    return ::testing::TempDir() + "peers_" + name + "_" + std::to_string(getpid()) + ".pcap";
}

// A new simulated kernel for each test. The medium and the peers are locals of the test bodies, so
// they are already destroyed when TearDown stops the kernel, even if an ASSERT left the body
// early.
class PeersOnAir : public ::testing::Test {
  protected:
    void SetUp() override { kxsim::KernelStart(7); }
    void TearDown() override { kxsim::KernelStop(); }

    // Scans channels 1, 6 and 11 and connects to the SSID; true when connected.
    static bool ScanAndConnect(kxpeer::ClientStation& sta, const std::string& ssid) {
        // Three stays of 120 ms come to 360 ms, so the 400 ms run lets the scan end before Connect
        // looks for the SSID among its results.
        sta.Scan({1, 6, 11}, 120);
        kxsim::RunFor(kxsim::Ms(400));
        // Connect fails at once when the scan did not find that SSID (the hidden-network test
        // shows this), so there is nothing to wait for.
        if (!sta.Connect(ssid)) return false;
        // Idle means the attempt failed, which ends the wait early; the 5 s are simulated time and
        // a last limit. The predicate counts on Connect having left Idle before it returns, since
        // otherwise it would hold at once. The result is read from Connected() afterwards, so a
        // time-out gives false as well.
        kxsim::RunUntil([&] { return sta.Connected() || sta.State() == kxpeer::StaState::Idle; }, kxsim::Sec(5));
        return sta.Connected();
    }
};

// tshark's view of a capture decrypted with passphrase and SSID.
struct Decrypted {
    std::vector<std::string> eapolMessages;  // "1".."4" in order
    std::vector<std::string> payloads;       // the data behind 0x88B5, as text
};

// Runs tshark twice over the same capture with the same key setting, once for the handshake
// message numbers and once for the payloads, and takes one entry from each output line. Error
// output is discarded, so a failed run shows up as empty lists; callers check HaveTshark() first
// and then compare the contents.
Decrypted DecryptWithTshark(const std::string& path, const std::string& passphrase, const std::string& ssid) {
    // WPA derives its master key from passphrase and SSID together, so the key entry needs both.
    // The session keys also depend on the nonces in the 4-way handshake, so the capture must
    // contain that handshake for the data to be decrypted. The single quotes carry the spaces of a
    // passphrase such as "correct horse" through the shell.
    const std::string keys =
        " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"" + passphrase + ":" + ssid + "\"'";
    Decrypted d;
    std::istringstream msgs(kxtest::RunCommand("tshark -n -r " + path + keys +
                                               " -Y eapol -T fields -e wlan_rsna_eapol.keydes.msgnr 2>/dev/null"));
    for (std::string line; std::getline(msgs, line);) d.eapolMessages.push_back(line);
    // The LLC header lies inside the encrypted part of a frame, so a frame tshark could not
    // decrypt does not match this filter and is missing from the list instead of appearing as
    // garbage.
    std::istringstream data(kxtest::RunCommand("tshark -n -r " + path + keys +
                                               " -Y 'llc.type == 0x88b5' -T fields -e data.data 2>/dev/null"));
    for (std::string line; std::getline(data, line);) {
        // Byte fields may be printed with colons between the bytes. Without them the line is plain
        // hex for FromHex: "75:70" becomes "7570", which is the text "up".
        line.erase(std::remove(line.begin(), line.end(), ':'), line.end());
        const Bytes raw = kxpeer::FromHex(line);
        d.payloads.emplace_back(raw.begin(), raw.end());
    }
    return d;
}

// Requires at least one frame, because the loop would pass over an empty capture without checking
// anything. The ASSERT leaves just this helper, not the calling test. Call it after the block
// holding the Medium has ended, as the tests here do. The index is printed plus one to match
// tshark's frame numbers, which start at 1.
void ExpectCleanCapture(const std::string& path) {
    const auto frames = kxtest::Dissect(path);
    ASSERT_FALSE(frames.empty()) << path;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_FALSE(frames[i].malformed) << "frame " << i + 1 << " " << frames[i].typeSubtype;
        EXPECT_FALSE(frames[i].expertError) << "frame " << i + 1 << " " << frames[i].typeSubtype;
    }
}

// One row of the connection test. `name` serves as trace label, capture name and SSID suffix, so
// it must be unique among the rows; `pairwise` is the cipher the station must report once
// connected and also selects which tshark checks apply.
struct SecurityCase {
    const char* name;
    kxpeer::SecurityConfig ap;
    kxpeer::SecurityConfig sta;
    uint8_t pairwise;
};

TEST_F(PeersOnAir, ClientConnectsAndExchangesDataBothWaysAndTsharkDecryptsIt) {
    const SecurityCase cases[] = {
        {"open", kxpeer::SecurityConfig::Open(), kxpeer::SecurityConfig::Open(), kxpeer::kCipherNone},
        {"wpa2", kxpeer::SecurityConfig::Wpa2Psk("correct horse"), kxpeer::SecurityConfig::Wpa2Psk("correct horse"),
         kxpeer::kCipherCcmp},
        {"wpa", kxpeer::SecurityConfig::WpaPsk("battery staple"), kxpeer::SecurityConfig::WpaPsk("battery staple"),
         kxpeer::kCipherTkip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Tmp(c.name);
        {
            // The medium is declared before the peers that refer to it, so it is destroyed after
            // them. The enclosing block ends all three before tshark reads the file.
            kxsim::Medium air(3);
            // The capture is opened before the access point and the station exist, so it holds the
            // whole handshake, which tshark needs to derive the session keys.
            ASSERT_TRUE(air.OpenPcap(path));
            kxpeer::ApConfig apc;
            apc.ssid = std::string("kx-") + c.name;
            apc.channel = 6;
            apc.security = c.ap;
            kxpeer::AccessPoint ap(air, apc);
            kxpeer::StationConfig sc;
            sc.security = c.sta;
            kxpeer::ClientStation sta(air, sc);
            ASSERT_TRUE(ScanAndConnect(sta, apc.ssid));
            EXPECT_EQ(sta.Bssid(), apc.bssid);
            EXPECT_EQ(sta.Aid(), 1);
            EXPECT_EQ(sta.PairwiseCipher(), c.pairwise);
            // Station() returns null for an address the access point does not know, so this is an
            // ASSERT: the next line dereferences the result.
            ASSERT_NE(ap.Station(sc.address), nullptr);
            EXPECT_TRUE(ap.Station(sc.address)->authorized);

            // Two uplink frames with different priorities, then one unicast and one broadcast
            // downlink frame, so that both the pairwise and the group key are used. The checks
            // below, and tshark's list, expect them in this order.
            sta.SendData(kDsHost, Payload("up one"), 0);
            sta.SendData(kDsHost, Payload("up two"), 5);
            ap.SendFromDs({sc.address, kDsHost, 0, Payload("down one")});
            ap.SendFromDs({kxpeer::kBroadcastMac, kDsHost, 0, Payload("down to all")});
            kxsim::RunFor(kxsim::Ms(20));
            ASSERT_EQ(ap.DsSink().size(), 2u);
            EXPECT_EQ(ap.DsSink()[0].payload, Payload("up one"));
            EXPECT_EQ(ap.DsSink()[0].sa, sc.address);
            EXPECT_EQ(ap.DsSink()[0].da, kDsHost);
            EXPECT_EQ(ap.DsSink()[1].priority, 5);
            ASSERT_EQ(sta.Received().size(), 2u);
            EXPECT_EQ(sta.Received()[0].payload, Payload("down one"));
            EXPECT_EQ(sta.Received()[0].sa, kDsHost);
            EXPECT_EQ(sta.Received()[1].payload, Payload("down to all"));
        }
        if (!kxtest::HaveTshark()) continue;
        ExpectCleanCapture(path);
        // The open network has no EAPOL messages and no keys; for it the dissection check is all
        // tshark contributes.
        if (c.pairwise == kxpeer::kCipherNone) continue;
        const Decrypted d = DecryptWithTshark(path, c.ap.passphrase, std::string("kx-") + c.name);
        if (c.pairwise == kxpeer::kCipherTkip) {
            // WPA: the 4-way handshake, then the group-key handshake (which tshark numbers 1 and 2 of 2).
            EXPECT_GE(d.eapolMessages.size(), 4u);
        } else {
            // With WPA2 the group key travels inside message 3, so no separate group handshake
            // follows and the list must be exactly these four, without a retry.
            EXPECT_EQ(d.eapolMessages, (std::vector<std::string>{"1", "2", "3", "4"}));
        }
        EXPECT_EQ(d.payloads, (std::vector<std::string>{"up one", "up two", "down one", "down to all"}))
            << "tshark decrypts every data frame from passphrase and SSID";
    }
}

// An access point with its distribution-system echo on sends each unicast MSDU a station sends into the
// distribution system back to that station, addresses swapped; the observer sees every MSDU that enters.
TEST_F(PeersOnAir, TheDistributionSystemEchoReturnsUnicastMsdusToTheirSender) {
    // No station owns kDsHost here, so a frame coming back from that address can only be the echo.
    kxsim::Medium air(4);
    kxpeer::ApConfig apc;
    apc.ssid = "kx-echo";
    apc.channel = 1;
    apc.dsEcho = true;
    kxpeer::AccessPoint ap(air, apc);
    std::vector<kxpeer::Msdu> observed;
    ap.SetDsObserver([&](const kxpeer::Msdu& m) { observed.push_back(m); });
    kxpeer::StationConfig sc;
    kxpeer::ClientStation sta(air, sc);
    std::vector<kxpeer::Msdu> taken;
    sta.SetReceiveObserver([&](const kxpeer::Msdu& m) { taken.push_back(m); });
    ASSERT_TRUE(ScanAndConnect(sta, apc.ssid));
    sta.SendData(kDsHost, Payload("ping"), 0);
    kxsim::RunFor(kxsim::Ms(20));
    // One MSDU and not two: the observer reports what a station sends into the distribution
    // system, and the returned copy does not pass it again.
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].payload, Payload("ping"));
    ASSERT_EQ(sta.Received().size(), 1u) << "the echo came back";
    EXPECT_EQ(sta.Received()[0].payload, Payload("ping"));
    EXPECT_EQ(sta.Received()[0].sa, kDsHost);
    EXPECT_EQ(sta.Received()[0].da, sc.address);
    // The receive observer and the Received() list are two views of the same delivery, so the
    // echoed MSDU appears once in each.
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].payload, Payload("ping"));
}

// Message 1 carries no MIC, so the station cannot notice the mismatch and answers it. Its message
// 2 has a MIC made with a key derived from the wrong passphrase, the access point computes a
// different one and refuses, and the handshake never reaches message 3.
TEST_F(PeersOnAir, AWrongPassphraseStopsAtMessage2) {
    const std::string path = Tmp("wrongpass");
    {
        kxsim::Medium air(4);
        ASSERT_TRUE(air.OpenPcap(path));
        kxpeer::ApConfig apc;
        apc.ssid = "kx-wrong";
        apc.security = kxpeer::SecurityConfig::Wpa2Psk("the right one");
        // A short time-out per try, so that the access point runs out of tries and deauthenticates
        // the station well inside the 5 s that ScanAndConnect waits. The station then falls back
        // to Idle, which ends that wait.
        apc.handshakeTimeoutMs = 100;
        kxpeer::AccessPoint ap(air, apc);
        kxpeer::StationConfig sc;
        sc.security = kxpeer::SecurityConfig::Wpa2Psk("the wrong one");
        kxpeer::ClientStation sta(air, sc);
        EXPECT_FALSE(ScanAndConnect(sta, apc.ssid));
        EXPECT_TRUE(ap.HasEvent("message 2 refused: MIC"));
        EXPECT_FALSE(ap.HasEvent("message 4"));
        EXPECT_TRUE(ap.HasEvent("4-way handshake timed out"));
        EXPECT_EQ(ap.Station(sc.address), nullptr) << "the station is deauthenticated after the last try";
        EXPECT_EQ(sta.LastReason(), 15) << "reason: 4-way handshake time-out";
    }
    if (!kxtest::HaveTshark()) return;
    ExpectCleanCapture(path);
    const Decrypted d = DecryptWithTshark(path, "the right one", "kx-wrong");
    ASSERT_FALSE(d.eapolMessages.empty());
    // The retries repeat messages 1 and 2 a number of times the test leaves open, so it checks the
    // set of numbers and not an exact list. The handshake messages themselves are sent in the
    // clear, so tshark can number them although no session was set up.
    for (const auto& m : d.eapolMessages) EXPECT_TRUE(m == "1" || m == "2") << m;
}

// A radio that records every frame on its channel.
struct Sniffer {
    // Tests clear this vector to start a new observation window; the frames stay in the order in
    // which they were heard. It is declared before `id` because members are initialised in that
    // order, and registering the radio hands out a callback that appends here.
    std::vector<kxsim::AirFrame> frames;
    kxsim::Medium::RadioId id;
    // The callback captures `this`, so a Sniffer must not be copied or moved and has to stay alive
    // while the simulation runs on its medium.
    Sniffer(kxsim::Medium& air, unsigned channel)
        : id(air.AddRadio("sniffer", channel, [this](const kxsim::AirFrame& f) { frames.push_back(f); })) {}
    // Returns copies of the frames of one type and subtype, oldest first, so the result stays
    // valid after `frames` is cleared. Frames too short to hold a frame control field are skipped.
    std::vector<Bytes> Of(uint8_t kind) const {
        std::vector<Bytes> v;
        for (const auto& f : frames)
            if (f.bytes.size() >= 2 && kxpeer::KindOf(f.bytes.data()) == kind) v.push_back(f.bytes);
        return v;
    }
};

// The elements start at byte 36: 24 bytes of header, 8 of timestamp, 2 of beacon interval and 2 of
// capability. A probe response has the same layout, so this serves for both. The frame must be at
// least 36 bytes long, as the subtraction is unsigned, and its elements must parse, as the result
// is dereferenced unchecked.
kxpeer::Elements BeaconElements(const Bytes& f) { return *kxpeer::ParseElements(f.data() + 36, f.size() - 36); }

TEST_F(PeersOnAir, BeaconsCarryTheConfiguredElementsAndTheDtimCycle) {
    const std::string path = Tmp("beacons");
    {
        kxsim::Medium air(5);
        ASSERT_TRUE(air.OpenPcap(path));
        Sniffer sniff(air, 11);
        kxpeer::ApConfig apc;
        apc.ssid = "kx-elements";
        apc.channel = 11;
        // 50 TU are 51.2 ms, so the 1000 ms run below holds 19 or 20 beacons; the limits of 18 and
        // 21 leave one to spare on either side.
        apc.beaconIntervalTu = 50;
        apc.dtimPeriod = 3;
        apc.wps = true;
        apc.wpsSelectedRegistrar = true;
        apc.security = kxpeer::SecurityConfig::Wpa2Psk("elements!");
        // WPA with TKIP is added to the WPA2 network. Group frames have to be readable by the
        // weakest station admitted, so the group cipher in the RSN element becomes TKIP, as
        // checked further down.
        apc.security.wpa = true;
        apc.security.tkip = true;
        apc.security.mfpCapable = true;
        kxpeer::AccessPoint ap(air, apc);
        kxsim::RunFor(kxsim::Ms(1000));
        const auto beacons = sniff.Of(kxpeer::kBeacon);
        ASSERT_GE(beacons.size(), 18u);
        EXPECT_LE(beacons.size(), 21u) << "one beacon per 50 TU";
        for (size_t i = 0; i < beacons.size(); ++i) {
            const auto e = BeaconElements(beacons[i]);
            ASSERT_NE(e.Find(kxpeer::kEidTim), nullptr);
            const Bytes& tim = *e.Find(kxpeer::kEidTim);
            EXPECT_EQ(tim[1], 3);
            // With a period of 3 the count runs 2, 1, 0, 2, 1, 0. The first beacon may stand
            // anywhere in that cycle, so each later one is compared with its predecessor and not
            // with a fixed number.
            if (i > 0) {
                const uint8_t before = BeaconElements(beacons[i - 1]).Find(kxpeer::kEidTim)->at(0);
                EXPECT_EQ(tim[0], before == 0 ? 2 : before - 1) << "DTIM count runs down to 0, then restarts";
            }
            EXPECT_EQ(kxpeer::Le16(&beacons[i][32]) & kxpeer::kCapPrivacy, kxpeer::kCapPrivacy);
        }
        const auto e = BeaconElements(beacons[0]);
        EXPECT_EQ(*e.Find(kxpeer::kEidSsid), kxpeer::FromString("kx-elements"));
        EXPECT_EQ(*e.Find(kxpeer::kEidDsParameter), Bytes{11});
        for (uint8_t id : {kxpeer::kEidRates, kxpeer::kEidExtRates, kxpeer::kEidErp, kxpeer::kEidHtCapabilities,
                           kxpeer::kEidHtOperation, kxpeer::kEidRsn})
            EXPECT_NE(e.Find(id), nullptr) << static_cast<int>(id);
        for (uint32_t v : {kxpeer::kOuiWmm, kxpeer::kOuiWpa, kxpeer::kOuiWps}) EXPECT_NE(e.FindVendor(v), nullptr);
        auto rsn = kxpeer::ParseRsn(*e.Find(kxpeer::kEidRsn));
        ASSERT_TRUE(rsn.has_value());
        EXPECT_EQ(rsn->group, kxpeer::kCipherTkip);
        EXPECT_TRUE(rsn->capabilities & kxpeer::kRsnCapMfpc);
        EXPECT_TRUE(rsn->groupMgmt);
    }
    if (kxtest::HaveTshark()) ExpectCleanCapture(path);
}

// The beacon is sent again with only its changing fields written while its TIM is the short one: each beacon
// still carries its own TSF (the time it went on the air), a new sequence number, the DTIM count of its place
// in the cycle and the group bit exactly in the DTIM beacon before buffered group traffic goes; the AID of a
// dozing station with frames buffered, and the short TIM again once they are delivered.
TEST_F(PeersOnAir, EachBeaconCarriesItsTsfSequenceDtimCountGroupBitAndAids) {
    kxsim::Medium air(8);
    Sniffer sniff(air, 1);
    kxpeer::ApConfig apc;
    apc.dtimPeriod = 3;
    kxpeer::AccessPoint ap(air, apc);
    kxpeer::StationConfig sc;
    // With automatic polling off, the buffered unicast frame stays at the access point, and its
    // AID in the TIM, until the test calls PsPoll().
    sc.autoPsPoll = false;
    kxpeer::ClientStation sta(air, sc);
    ASSERT_TRUE(ScanAndConnect(sta, apc.ssid));
    sta.SetPowerSave(true);
    kxsim::RunFor(kxsim::Ms(5));
    // Drops the frames of scan and association, so that the checks below see one unbroken series
    // of beacons. The runs that follow give each event its own span: plain beacons, the group
    // frame waiting for its DTIM beacon, the unicast frame held back, and the time after its
    // delivery.
    sniff.frames.clear();
    kxsim::RunFor(kxsim::Ms(350));
    ap.SendFromDs({kxpeer::kBroadcastMac, kDsHost, 0, Payload("group")});
    kxsim::RunFor(kxsim::Ms(400));
    ap.SendFromDs({sc.address, kDsHost, 0, Payload("unicast")});
    kxsim::RunFor(kxsim::Ms(250));
    sta.PsPoll();
    kxsim::RunFor(kxsim::Ms(350));

    // Where the group frame went on the air, and whether the unicast one had been delivered at each beacon.
    size_t groupAt = sniff.frames.size();
    // Finds the first group-addressed data frame. The mask 0x0C keeps the type bits alone, so
    // plain and QoS data both match, and byte 4 is the first byte of the receiver address. An
    // index equal to the size means not found, which is also what lets the loop go on.
    for (size_t i = 0; i < sniff.frames.size() && groupAt == sniff.frames.size(); ++i) {
        const Bytes& f = sniff.frames[i].bytes;
        if ((kxpeer::KindOf(f.data()) & 0x0C) == 0x08 && f[4] == 0xFF) groupAt = i;
    }
    ASSERT_LT(groupAt, sniff.frames.size()) << "the group frame went out at a DTIM beacon";
    size_t beacons = 0, groupBits = 0, withAid = 0, shortAfterAid = 0;
    // -1 stands for "no beacon yet", so the first beacon in the window is not compared with a
    // predecessor.
    int lastCount = -1;
    int lastSeq = -1;
    bool aidSeen = false;
    for (size_t i = 0; i < sniff.frames.size(); ++i) {
        const kxsim::AirFrame& a = sniff.frames[i];
        if (kxpeer::KindOf(a.bytes.data()) != kxpeer::kBeacon) continue;
        ++beacons;
        uint64_t tsf = 0;
        // The timestamp is the eight bytes from 24 on, lowest byte first, so it is put together
        // from byte 31 downwards: 0x10, 0x27 and six zeros give 0x2710, which is 10000
        // microseconds.
        for (int k = 7; k >= 0; --k) tsf = tsf << 8 | a.bytes[24 + static_cast<size_t>(k)];
        EXPECT_EQ(tsf, a.tsfUs) << "beacon " << beacons << " carries the time it went on the air";
        // The low four bits of the sequence control field are the fragment number: 0x0120 is
        // sequence number 18, fragment 0. The check asks for a different number and not for the
        // next one, so other frames sent between two beacons do no harm.
        const int seq = kxpeer::Le16(&a.bytes[22]) >> 4;
        if (lastSeq >= 0) {
            EXPECT_NE(seq, lastSeq) << "beacon " << beacons << " has a sequence number of its own";
        }
        lastSeq = seq;
        const kxpeer::Elements elements = BeaconElements(a.bytes);
        ASSERT_NE(elements.Find(kxpeer::kEidTim), nullptr);
        const Bytes& tim = *elements.Find(kxpeer::kEidTim);
        if (lastCount >= 0) {
            EXPECT_EQ(tim[0], lastCount == 0 ? 2 : lastCount - 1) << "beacon " << beacons;
        }
        lastCount = tim[0];
        bool group = false;
        const auto aids = kxpeer::TimAids(tim, &group);
        if (group) {
            ++groupBits;
            EXPECT_EQ(tim[0], 0) << "the group bit in a DTIM beacon only";
            // `i` and `groupAt` index the same list, so this says that the beacon announcing the
            // group frame was on the air before that frame.
            EXPECT_LT(i, groupAt) << "no group bit once the group frame went";
        }
        if (!aids.empty()) {
            EXPECT_EQ(aids, std::vector<uint16_t>{sta.Aid()});
            ++withAid;
            // From here on an empty AID list means "delivered" and no longer "nothing buffered
            // yet", which separates the beacons after the poll from those before the unicast frame
            // arrived.
            aidSeen = true;
        } else if (aidSeen) {
            ++shortAfterAid;
            // Four bytes are the shortest TIM: DTIM count, DTIM period, bitmap control and a
            // single bitmap byte.
            EXPECT_EQ(tim.size(), 4u) << "the short TIM again once the buffered frame went";
        }
    }
    EXPECT_GE(beacons, 12u);
    EXPECT_EQ(groupBits, 1u) << "the DTIM beacon before the group frame, and no other";
    EXPECT_GE(withAid, 1u);
    EXPECT_GE(shortAfterAid, 2u);
    ASSERT_EQ(sta.Received().size(), 2u);
}

// A channel switch announced while the beacon is being sent again: every beacon from then on carries the
// announcement with its own count, down to 1, and the access point then beacons on the new channel without it.
TEST_F(PeersOnAir, AChannelSwitchIsInEveryBeaconCountingDownThenTheApMoves) {
    kxsim::Medium air(9);
    Sniffer on1(air, 1);
    Sniffer on6(air, 6);
    kxpeer::ApConfig apc;
    kxpeer::AccessPoint ap(air, apc);
    // Lets ordinary beacons go out first, so that the announcement has to enter a beacon that is
    // already being repeated.
    kxsim::RunFor(kxsim::Ms(350));
    ap.AnnounceChannelSwitch(6, 3);
    kxsim::RunFor(kxsim::Ms(600));
    std::vector<int> counts;
    size_t plainAfter = 0;
    for (const Bytes& b : on1.Of(kxpeer::kBeacon)) {
        const kxpeer::Elements e = BeaconElements(b);
        const Bytes* csa = e.Find(kxpeer::kEidChannelSwitch);
        // Beacons without the element are expected before the announcement. After the first one
        // with it, another plain beacon on channel 1 would mean that the access point dropped the
        // announcement or did not move.
        if (csa == nullptr) {
            if (!counts.empty()) ++plainAfter;
            continue;
        }
        // The three bytes are switch mode, new channel and the number of beacons left until the
        // switch.
        ASSERT_EQ(csa->size(), 3u);
        EXPECT_EQ((*csa)[1], 6);
        counts.push_back((*csa)[2]);
    }
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(plainAfter, 0u) << "no beacon on channel 1 after the switch";
    const auto moved = on6.Of(kxpeer::kBeacon);
    ASSERT_GE(moved.size(), 2u);
    for (const Bytes& b : moved) {
        const kxpeer::Elements e = BeaconElements(b);
        EXPECT_EQ(e.Find(kxpeer::kEidChannelSwitch), nullptr);
        ASSERT_NE(e.Find(kxpeer::kEidDsParameter), nullptr);
        EXPECT_EQ(*e.Find(kxpeer::kEidDsParameter), Bytes{6});
    }
}

TEST_F(PeersOnAir, AHiddenNetworkAnswersOnlyAProbeThatNamesIt) {
    kxsim::Medium air(6);
    Sniffer sniff(air, 1);
    kxpeer::ApConfig apc;
    apc.ssid = "kx-hidden";
    apc.hidden = true;
    kxpeer::AccessPoint ap(air, apc);
    kxpeer::ClientStation sta(air, kxpeer::StationConfig{});
    sta.Scan({1}, 300);
    kxsim::RunFor(kxsim::Ms(350));
    ASSERT_EQ(sta.ScanResults().size(), 1u) << "the beacon is seen";
    EXPECT_EQ(sta.ScanResults()[0].ssid, "") << "with an empty SSID";
    EXPECT_TRUE(sniff.Of(kxpeer::kProbeResponse).empty()) << "the wildcard probe gets no answer";
    // The scan result for this network has an empty SSID, so there is no entry by this name to
    // connect to. The next scan names the network in its probe, and the answer supplies the
    // missing name.
    EXPECT_FALSE(sta.Connect("kx-hidden"));
    sta.Scan({1}, 50, "kx-hidden");
    kxsim::RunFor(kxsim::Ms(100));
    // The sniffer has not been cleared since the start, so this counts the whole test: one answer
    // in all, to the probe that named the network.
    ASSERT_EQ(sniff.Of(kxpeer::kProbeResponse).size(), 1u);
    EXPECT_EQ(*BeaconElements(sniff.Of(kxpeer::kProbeResponse)[0]).Find(kxpeer::kEidSsid),
              kxpeer::FromString("kx-hidden"));
    ASSERT_TRUE(sta.Connect("kx-hidden"));
    kxsim::RunFor(kxsim::Ms(50));
    EXPECT_TRUE(sta.Connected());
}

TEST_F(PeersOnAir, PowerSaveBuffersUntilPsPollAndTheTimNamesTheAid) {
    const std::string path = Tmp("powersave");
    {
        kxsim::Medium air(7);
        ASSERT_TRUE(air.OpenPcap(path));
        Sniffer sniff(air, 1);
        kxpeer::ApConfig apc;
        apc.security = kxpeer::SecurityConfig::Wpa2Psk("sleepy station");
        kxpeer::AccessPoint ap(air, apc);
        kxpeer::StationConfig sc;
        sc.security = apc.security;
        sc.autoPsPoll = false;
        kxpeer::ClientStation sta(air, sc);
        ASSERT_TRUE(ScanAndConnect(sta, apc.ssid));
        sta.SetPowerSave(true);
        // Gives the station's power-save announcement time to reach the access point; frames
        // handed over before that would be sent at once and not buffered.
        kxsim::RunFor(kxsim::Ms(5));
        EXPECT_TRUE(ap.Station(sc.address)->powerSave);
        // Two frames, so that the first delivery has to set More Data and the second has to clear
        // it.
        ap.SendFromDs({sc.address, kDsHost, 0, Payload("first")});
        ap.SendFromDs({sc.address, kDsHost, 0, Payload("second")});
        sniff.frames.clear();
        kxsim::RunFor(kxsim::Ms(250));
        EXPECT_TRUE(sta.Received().empty()) << "nothing is sent to a dozing station";
        ASSERT_EQ(ap.Stations()[0].buffered, 2u);
        const auto beacons = sniff.Of(kxpeer::kBeacon);
        ASSERT_FALSE(beacons.empty());
        EXPECT_EQ(kxpeer::TimAids(*BeaconElements(beacons.back()).Find(kxpeer::kEidTim), nullptr),
                  std::vector<uint16_t>{sta.Aid()});
        sniff.frames.clear();
        // One PS-Poll releases one buffered frame, the oldest. The check that exactly one QoS data
        // frame was on the air confirms that the second is still held.
        sta.PsPoll();
        kxsim::RunFor(kxsim::Ms(5));
        ASSERT_EQ(sta.Received().size(), 1u);
        EXPECT_EQ(sta.Received()[0].payload, Payload("first"));
        const auto data = sniff.Of(kxpeer::kQosData);
        ASSERT_EQ(data.size(), 1u);
        EXPECT_TRUE(data[0][1] & kxpeer::kMoreData) << "more data is buffered";
        sta.PsPoll();
        kxsim::RunFor(kxsim::Ms(5));
        ASSERT_EQ(sta.Received().size(), 2u);
        // The sniffer was not cleared between the two polls, so back() is the second frame, the
        // last one buffered.
        EXPECT_FALSE(sniff.Of(kxpeer::kQosData).back()[1] & kxpeer::kMoreData);
        // Group traffic waits for the DTIM beacon while a station dozes.
        ap.SendFromDs({kxpeer::kBroadcastMac, kDsHost, 0, Payload("group")});
        kxsim::RunFor(kxsim::Ms(2));
        EXPECT_EQ(sta.Received().size(), 2u);
        kxsim::RunFor(kxsim::Ms(400));
        EXPECT_EQ(sta.Received().size(), 3u);
        // Waking up releases everything at once, without More Data (the station is active).
        ap.SendFromDs({sc.address, kDsHost, 0, Payload("third")});
        ap.SendFromDs({sc.address, kDsHost, 0, Payload("fourth")});
        sniff.frames.clear();
        sta.SetPowerSave(false);
        kxsim::RunFor(kxsim::Ms(5));
        // Three MSDUs had arrived before (two polled, one group frame), so waking up adds both
        // held frames, in the order in which they were handed over.
        ASSERT_EQ(sta.Received().size(), 5u);
        EXPECT_EQ(sta.Received()[3].payload, Payload("third"));
        EXPECT_EQ(sta.Received()[4].payload, Payload("fourth"));
        const auto flushed = sniff.Of(kxpeer::kQosData);
        ASSERT_EQ(flushed.size(), 2u);
        for (const auto& f : flushed) EXPECT_FALSE(f[1] & kxpeer::kMoreData);
    }
    if (kxtest::HaveTshark()) ExpectCleanCapture(path);
}

TEST_F(PeersOnAir, AddbaSharedKeyDeauthReasonAndGroupRekey) {
    const std::string path = Tmp("duties");
    {
        kxsim::Medium air(8);
        ASSERT_TRUE(air.OpenPcap(path));
        // Shared-key authentication on a WEP network; a wrong key fails the challenge.
        kxpeer::ApConfig wep;
        wep.ssid = "kx-wep";
        wep.bssid = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x02};
        wep.security = kxpeer::SecurityConfig::Wep(kxpeer::FromHex("0102030405060708090a0b0c0d"), true);
        kxpeer::AccessPoint wepAp(air, wep);
        kxpeer::StationConfig bad;
        bad.name = "bad";
        bad.address = {0x02, 0x11, 0x22, 0x33, 0x44, 0x77};
        // This key differs from the access point's in its last byte alone. With shared-key
        // authentication that already fails at the encrypted challenge, before any association.
        bad.security = kxpeer::SecurityConfig::Wep(kxpeer::FromHex("0102030405060708090a0b0c0e"), true);
        kxpeer::ClientStation badSta(air, bad);
        EXPECT_FALSE(ScanAndConnect(badSta, "kx-wep"));
        EXPECT_EQ(badSta.LastStatus(), 15) << "challenge failure";
        kxpeer::StationConfig good;
        good.security = wep.security;
        kxpeer::ClientStation wepSta(air, good);
        ASSERT_TRUE(ScanAndConnect(wepSta, "kx-wep"));
        EXPECT_TRUE(wepAp.HasEvent("auth shared-key"));
        wepSta.SendData(kDsHost, Payload("over wep"));
        kxsim::RunFor(kxsim::Ms(5));
        ASSERT_EQ(wepAp.DsSink().size(), 1u);
        EXPECT_EQ(wepAp.DsSink()[0].payload, Payload("over wep"));
        wepSta.Disconnect(3);
        kxsim::RunFor(kxsim::Ms(5));
        EXPECT_EQ(wepAp.Station(good.address), nullptr);
        // Silences the WEP network before the second access point starts on the same medium.
        wepAp.SwitchOff();

        kxpeer::ApConfig apc;
        apc.security = kxpeer::SecurityConfig::Wpa2Psk("a group of keys");
        kxpeer::AccessPoint ap(air, apc);
        kxpeer::StationConfig sc;
        sc.security = apc.security;
        kxpeer::ClientStation sta(air, sc);
        ASSERT_TRUE(ScanAndConnect(sta, apc.ssid));
        sta.RequestBlockAck(5);
        kxsim::RunFor(kxsim::Ms(5));
        EXPECT_EQ(ap.Station(sc.address)->blockAckTids, std::vector<uint8_t>{5});
        EXPECT_TRUE(sta.HasEvent("addba response status 0"));

        // A copy taken before the rekey, to prove that the group key really changed. The broadcast
        // sent afterwards then shows that the station installed the new one.
        const Bytes oldGtk = ap.Gtk();
        ap.RekeyGroup();
        kxsim::RunFor(kxsim::Ms(5));
        EXPECT_NE(ap.Gtk(), oldGtk);
        EXPECT_TRUE(ap.HasEvent("group key handshake done"));
        ap.SendFromDs({kxpeer::kBroadcastMac, kDsHost, 0, Payload("new group key")});
        kxsim::RunFor(kxsim::Ms(5));
        ASSERT_EQ(sta.Received().size(), 1u) << "the station decrypts with the new key";

        ap.Deauthenticate(sc.address, 4);
        kxsim::RunFor(kxsim::Ms(5));
        EXPECT_EQ(sta.State(), kxpeer::StaState::Idle);
        EXPECT_EQ(sta.LastReason(), 4);
        EXPECT_EQ(ap.Station(sc.address), nullptr);
    }
    if (kxtest::HaveTshark()) ExpectCleanCapture(path);
}

// 802.11w: forged unprotected deauthentication is ignored, the AP's own is protected, an unprotected
// reassociation gets "refused temporarily" with a comeback time and an SA Query the station answers.
TEST_F(PeersOnAir, ProtectedManagementFrames) {
    const std::string path = Tmp("pmf");
    {
        kxsim::Medium air(9);
        ASSERT_TRUE(air.OpenPcap(path));
        Sniffer sniff(air, 1);
        kxpeer::ApConfig apc;
        apc.security = kxpeer::SecurityConfig::Wpa2Psk("protected frames");
        apc.security.mfpCapable = true;
        apc.security.mfpRequired = true;
        kxpeer::AccessPoint ap(air, apc);
        kxpeer::StationConfig plain;
        plain.name = "no-mfp";
        plain.address = {0x02, 0x11, 0x22, 0x33, 0x44, 0x88};
        plain.security = kxpeer::SecurityConfig::Wpa2Psk("protected frames");
        kxpeer::ClientStation noMfp(air, plain);
        // This station does not offer management frame protection and the network requires it, so
        // association is refused. Its radio stays on the air and later injects the forged frames.
        EXPECT_FALSE(ScanAndConnect(noMfp, apc.ssid));
        EXPECT_EQ(noMfp.LastStatus(), 31) << "robust management frame policy violation";

        kxpeer::StationConfig sc;
        sc.security = apc.security;
        kxpeer::ClientStation sta(air, sc);
        ASSERT_TRUE(ScanAndConnect(sta, apc.ssid));
        ASSERT_TRUE(ap.Station(sc.address)->mfp);

        // A forged deauthentication, injected raw from another radio.
        Bytes forged = kxpeer::Header(kxpeer::kDeauth, 0, sc.address, apc.bssid, apc.bssid);
        // Reason 7, low byte first. The header names the access point as sender but lacks the
        // Protected Frame bit, and that is what makes the station drop it.
        forged.insert(forged.end(), {7, 0});
        noMfp.Inject(forged);
        kxsim::RunFor(kxsim::Ms(5));
        EXPECT_TRUE(sta.Connected());
        EXPECT_TRUE(sta.HasEvent("unprotected deauthentication dropped"));

        // The station asks; the AP answers the SA Query.
        sta.SendSaQuery();
        kxsim::RunFor(kxsim::Ms(5));
        EXPECT_TRUE(ap.HasEvent("sa query answered"));

        // An unprotected association request of a station with a protected link: come back later.
        Bytes assoc = kxpeer::Header(kxpeer::kAssocRequest, 0, apc.bssid, sc.address, apc.bssid);
        // Capability 0x0431 and a listen interval of 10, both low byte first. The SSID and the
        // rates follow as elements.
        assoc.insert(assoc.end(), {0x31, 0x04, 10, 0});
        kxpeer::PutElement(assoc, kxpeer::kEidSsid, kxpeer::FromString(apc.ssid));
        kxpeer::PutElement(assoc, kxpeer::kEidRates, {0x82, 0x84});
        sniff.frames.clear();
        noMfp.Inject(assoc);
        kxsim::RunFor(kxsim::Ms(5));
        const auto responses = sniff.Of(kxpeer::kAssocResponse);
        ASSERT_EQ(responses.size(), 1u);
        // The status follows the 24-byte header and 2 bytes of capability. Then comes the 2-byte
        // AID, so the elements of an association response start at byte 30.
        EXPECT_EQ(kxpeer::Le16(&responses[0][26]), 30) << "refused temporarily";
        auto e = kxpeer::ParseElements(responses[0].data() + 30, responses[0].size() - 30);
        ASSERT_TRUE(e && e->Find(kxpeer::kEidTimeoutInterval));
        EXPECT_EQ(e->Find(kxpeer::kEidTimeoutInterval)->at(0), 3) << "association comeback time";
        // Leaves time for the SA Query that the forged request set off. The real station answers
        // it over the protected link, so its association must still stand afterwards.
        kxsim::RunFor(kxsim::Ms(300));
        EXPECT_TRUE(sta.HasEvent("sa query answered"));
        EXPECT_TRUE(ap.HasEvent("sa query response"));
        EXPECT_NE(ap.Station(sc.address), nullptr) << "the answered query keeps the station";

        // The AP's deauthentication is protected, and the station takes it.
        sniff.frames.clear();
        ap.Deauthenticate(sc.address, 5);
        kxsim::RunFor(kxsim::Ms(5));
        const auto deauths = sniff.Of(kxpeer::kDeauth);
        ASSERT_EQ(deauths.size(), 1u);
        EXPECT_TRUE(deauths[0][1] & kxpeer::kProtectedFrame);
        EXPECT_EQ(sta.LastReason(), 5);
        EXPECT_EQ(sta.State(), kxpeer::StaState::Idle);
    }
    if (kxtest::HaveTshark()) ExpectCleanCapture(path);
}

// On 5 GHz there is no 802.11b PHY: the AP's beacons and answers go at 6 Mb/s and offer the OFDM rates
// alone (6, 12 and 24 Mb/s basic), and a station that does not offer every basic rate is refused with
// status 18.
TEST_F(PeersOnAir, OnFiveGigahertzTheApUsesAndRequiresOfdmRates) {
    kxsim::Medium air(13);
    Sniffer sniff(air, 36);
    kxpeer::ApConfig apc;
    apc.channel = 36;
    kxpeer::AccessPoint ap(air, apc);
    kxpeer::StationConfig sc{"raw", {0x02, 0x66, 0, 0, 0, 2}};
    sc.channel = 36;
    kxpeer::ClientStation raw(air, sc);
    kxsim::RunFor(kxsim::Ms(150));
    // Rates count in units of 500 kb/s and the top bit marks a basic rate: 0x8C is 0x80 plus 12,
    // so 6 Mb/s basic, while 0x12 is 18, so 9 Mb/s and optional. By the same rule 0x98 and 0xB0
    // are 12 and 24 Mb/s basic.
    const Bytes ofdm = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
    // Checks the frames in the sniffer's current window whose transmitter address, at byte 10, is
    // the access point's; injected frames are passed over. It runs again for each case below,
    // because the window is cleared there.
    auto expectApAt6Mbps = [&] {
        for (const kxsim::AirFrame& f : sniff.frames) {
            if (kxpeer::MacAt(&f.bytes[10]) == apc.bssid) {
                EXPECT_EQ(f.rate, 12) << "6 Mb/s";
            }
        }
    };
    expectApAt6Mbps();
    const auto beacons = sniff.Of(kxpeer::kBeacon);
    ASSERT_FALSE(beacons.empty());
    const kxpeer::Elements be = BeaconElements(beacons[0]);
    ASSERT_NE(be.Find(kxpeer::kEidRates), nullptr);
    EXPECT_EQ(*be.Find(kxpeer::kEidRates), ofdm);
    // The eight OFDM rates fill one Supported Rates element exactly, so no extended one is needed.
    // ERP information belongs to 2.4 GHz.
    EXPECT_EQ(be.Find(kxpeer::kEidExtRates), nullptr);
    EXPECT_EQ(be.Find(kxpeer::kEidErp), nullptr);

    Bytes auth = kxpeer::Header(kxpeer::kAuth, 0, apc.bssid, sc.address, apc.bssid);
    // Open System, transaction 1, status 0. An association request is accepted from an
    // authenticated station alone, and this one exchange serves all three cases below.
    auth.insert(auth.end(), {0, 0, 1, 0, 0, 0});
    raw.Inject(auth);
    kxsim::RunFor(kxsim::Ms(5));
    // The accepted set comes last. The refused requests are therefore judged on a station that has
    // never been associated, and `associated` cannot be left over from an earlier success.
    struct Case {
        const char* name;
        Bytes rates;
        uint16_t status;
    } cases[] = {
        {"802.11b rates only", {0x82, 0x84, 0x8B, 0x96}, 18},
        {"6 and 12 Mb/s without 24", {0x8C, 0x12, 0x98, 0x48}, 18},
        {"the OFDM set", ofdm, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes assoc = kxpeer::Header(kxpeer::kAssocRequest, 0, apc.bssid, sc.address, apc.bssid);
        assoc.insert(assoc.end(), {0x01, 0x04, 10, 0});
        kxpeer::PutElement(assoc, kxpeer::kEidSsid, kxpeer::FromString(apc.ssid));
        kxpeer::PutElement(assoc, kxpeer::kEidRates, c.rates);
        sniff.frames.clear();
        raw.Inject(assoc);
        kxsim::RunFor(kxsim::Ms(5));
        const auto responses = sniff.Of(kxpeer::kAssocResponse);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(kxpeer::Le16(&responses[0][26]), c.status);
        EXPECT_EQ(ap.Station(sc.address)->associated, c.status == 0);
        expectApAt6Mbps();
    }
}

TEST_F(PeersOnAir, BeaconLossAndChannelChange) {
    kxsim::Medium air(10);
    Sniffer on11(air, 11);
    kxpeer::ApConfig apc;
    kxpeer::AccessPoint ap(air, apc);
    kxpeer::ClientStation sta(air, kxpeer::StationConfig{});
    ASSERT_TRUE(ScanAndConnect(sta, apc.ssid));
    kxsim::RunFor(kxsim::Ms(500));
    // Taken while the access point still beacons. The count must stay the same through both the
    // silence and the restart on channel 11, as the station keeps listening on channel 1.
    const uint64_t seen = sta.BeaconsSeen();
    EXPECT_GE(seen, 4u);
    ap.SwitchOff();
    kxsim::RunFor(kxsim::Ms(1000));
    EXPECT_EQ(sta.BeaconsSeen(), seen) << "a switched-off AP is silent";
    // The channel is changed while the access point is off, so its first beacon after the restart
    // is already on channel 11.
    ap.SetChannel(11);
    ap.SwitchOn();
    kxsim::RunFor(kxsim::Ms(500));
    EXPECT_EQ(sta.BeaconsSeen(), seen) << "the station on channel 1 hears nothing";
    const auto beacons = on11.Of(kxpeer::kBeacon);
    ASSERT_GE(beacons.size(), 4u);
    EXPECT_EQ(*BeaconElements(beacons.back()).Find(kxpeer::kEidDsParameter), Bytes{11});
    EXPECT_TRUE(ap.Stations().empty()) << "a restarted AP forgot its stations";
}

TEST_F(PeersOnAir, IbssStationsBeaconAnswerProbesAndExchangeData) {
    const std::string path = Tmp("ibss");
    {
        kxsim::Medium air(11);
        ASSERT_TRUE(air.OpenPcap(path));
        kxpeer::IbssConfig a;
        // Copying the configuration gives both stations the same network; name and address are
        // then changed so that they are two members of it.
        kxpeer::IbssConfig b = a;
        b.name = "ibss-b";
        b.address = {0x02, 0x33, 0x44, 0x55, 0x66, 0x02};
        kxpeer::IbssStation sa(air, a), sb(air, b);
        kxpeer::ClientStation scanner(air, kxpeer::StationConfig{});
        scanner.Scan({6}, 250);
        kxsim::RunFor(kxsim::Ms(300));
        ASSERT_FALSE(scanner.ScanResults().empty());
        for (const auto& r : scanner.ScanResults()) {
            EXPECT_EQ(r.bssid, a.bssid);
            // Masking both bits and comparing with one of them checks two things at once: the IBSS
            // bit is set and the ESS bit is clear.
            EXPECT_EQ(r.capability & (kxpeer::kCapIbss | kxpeer::kCapEss), kxpeer::kCapIbss);
            EXPECT_NE(r.elements.Find(kxpeer::kEidIbssParameter), nullptr);
        }
        EXPECT_GE(sa.BeaconCount(), 2u);
        sa.SendData(b.address, Payload("to b"));
        sb.SendData(kxpeer::kBroadcastMac, Payload("to all"));
        kxsim::RunFor(kxsim::Ms(5));
        // Station b takes the frame addressed to it and does not hear its own broadcast back,
        // while station a takes the broadcast alone, hence one MSDU on each side.
        ASSERT_EQ(sb.Received().size(), 1u);
        EXPECT_EQ(sb.Received()[0].payload, Payload("to b"));
        EXPECT_EQ(sb.Received()[0].sa, a.address);
        ASSERT_EQ(sa.Received().size(), 1u);
        EXPECT_EQ(sa.Received()[0].payload, Payload("to all"));
    }
    if (kxtest::HaveTshark()) ExpectCleanCapture(path);
}

// Raw injection plays what a well-behaved peer never sends; the AP refuses each and says why.
TEST_F(PeersOnAir, InjectedNegativeCasesAreRefused) {
    kxsim::Medium air(12);
    kxpeer::ApConfig apc;
    apc.security = kxpeer::SecurityConfig::Wpa2Psk("negative cases");
    kxpeer::AccessPoint ap(air, apc);
    std::vector<Bytes> eapolFromSta;
    const Mac staMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
    air.AddRadio("tap", 1, [&](const kxsim::AirFrame& f) {
        // Keeps data frames whose transmitter address is the station's. EAPOL messages are sent as
        // data frames, so the list starts with the station's handshake messages 2 and 4; anything
        // it sends later is added as well.
        if (kxpeer::IsData(f.bytes.data()) && kxpeer::MacAt(&f.bytes[10]) == staMac) eapolFromSta.push_back(f.bytes);
    });
    kxpeer::StationConfig sc;
    sc.security = apc.security;
    kxpeer::ClientStation sta(air, sc);
    ASSERT_TRUE(ScanAndConnect(sta, apc.ssid));
    ASSERT_GE(eapolFromSta.size(), 2u);
    sta.SendData(kDsHost, Payload("sent once"));
    kxsim::RunFor(kxsim::Ms(5));
    ASSERT_EQ(ap.DsSink().size(), 1u);
    // The last entry is now the "sent once" frame, copied because the tap goes on appending,
    // injected frames with the station's address included. The next line makes sure it is a
    // protected frame, since replaying an unprotected one would test a different refusal.
    const Bytes protectedData = eapolFromSta.back();
    ASSERT_TRUE(protectedData[1] & kxpeer::kProtectedFrame);

    // The rogue has an address of its own, but Inject sends the bytes as given, so the replayed
    // frames still carry the real station's address.
    kxpeer::ClientStation rogue(air, kxpeer::StationConfig{"rogue", {0x02, 0x66, 0, 0, 0, 1}});
    // Message 2 played again: its replay counter is old. A protected data frame played again: its
    // packet number is old.
    rogue.Inject(eapolFromSta[0]);
    rogue.Inject(protectedData);
    // A probe request whose element runs past the frame.
    Bytes probe = kxpeer::Header(kxpeer::kProbeRequest, 0, kxpeer::kBroadcastMac, {0x02, 0x66, 0, 0, 0, 1},
                                 kxpeer::kBroadcastMac);
    // Element 0 claims nine bytes and one follows, so the parser has to stop at the end of the
    // frame and refuse it.
    probe.insert(probe.end(), {0, 9, 'x'});
    rogue.Inject(probe);
    // Data from a station that never associated.
    Bytes data = kxpeer::Header(kxpeer::kData, kxpeer::kToDs, apc.bssid, {0x02, 0x66, 0, 0, 0, 1}, kDsHost);
    kxpeer::Put(data, Payload("who am I"));
    rogue.Inject(data);
    // Plain data from the associated station after its keys are in place.
    Bytes plain = kxpeer::Header(kxpeer::kQosData, kxpeer::kToDs, apc.bssid, staMac, kDsHost);
    // An empty QoS control field. The frame has the right addresses but no Protected Frame bit,
    // and the access point reports it as "port closed" although the station is authorized.
    plain.insert(plain.end(), {0, 0});
    kxpeer::Put(plain, Payload("in the clear"));
    rogue.Inject(plain);
    kxsim::RunFor(kxsim::Ms(20));  // five frames at 1 Mb/s, one after the other on the air
    EXPECT_TRUE(ap.HasEvent("eapol refused: replay counter"));
    EXPECT_TRUE(ap.HasEvent("data refused: replay"));
    EXPECT_TRUE(ap.HasEvent("probe request refused: malformed elements"));
    EXPECT_TRUE(ap.HasEvent("class 3 frame from unassociated station"));
    EXPECT_TRUE(ap.HasEvent("data refused: port closed"));
    // The count was already 1 before the injections, so neither the replayed data nor the two
    // plain frames got through to the distribution system.
    EXPECT_EQ(ap.DsSink().size(), 1u) << "only the frame sent once";
    EXPECT_TRUE(ap.Station(staMac)->authorized) << "nothing injected disturbed the real link";
}

}  // namespace test_peers_on_air
