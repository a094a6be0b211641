// The simulated medium: delivery by channel with per-link signal, delay and loss, radios leaving and
// changing channel, and the pcap that tshark dissects cleanly with the bytes that were sent.
#include <gtest/gtest.h>

#include <cerrno>

#include <iterator>
#include <string>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/air/phy.h"
#include "tests/support/test_frames.h"
#include "tests/support/tshark_oracle.h"

namespace test_medium {

using kxsim::AirFrame;
using kxsim::Medium;

struct Inbox {
    std::vector<AirFrame> frames;
    std::vector<uint64_t> at;  // virtual time of delivery
    Medium::Receiver Receiver() {
        return [this](const AirFrame& f) {
            frames.push_back(f);
            at.push_back(kxsim::KernelRunning() ? kxsim::Now() : 0);
        };
    }
};

class MediumTest : public ::testing::Test {
  protected:
    void SetUp() override { kxsim::KernelStart(11); }
    void TearDown() override { kxsim::KernelStop(); }
};

TEST_F(MediumTest, DeliversOnTheSameChannelWithTheLinksSignalAndDelay) {
    Medium air;
    Inbox a, b, c, d;
    const auto ra = air.AddRadio("a", 1, a.Receiver());
    const auto rb = air.AddRadio("b", 1, b.Receiver());
    const auto rc = air.AddRadio("c", 1, c.Receiver());
    const auto rd = air.AddRadio("d", 6, d.Receiver());
    air.SetLink(ra, rb, Medium::Link{-30, 0.0, kxsim::Us(50)});
    air.SetDefaultLink(Medium::Link{-62, 0.0, 0});

    kxsim::RunFor(kxsim::Ms(1));
    const uint64_t t0 = kxsim::Now();
    const kxtest::Bytes probe = kxtest::ProbeRequest(7);
    ASSERT_TRUE(air.Transmit(ra, probe.data(), probe.size(), 2));
    EXPECT_TRUE(b.frames.empty()) << "delivery never runs inside the sender's call";
    kxsim::RunFor(kxsim::Ms(1));

    ASSERT_EQ(b.frames.size(), 1u);
    EXPECT_EQ(b.frames[0].bytes, probe);
    EXPECT_EQ(b.frames[0].signalDbm, -30);
    EXPECT_EQ(b.frames[0].channel, 1u);
    EXPECT_EQ(b.frames[0].rate, 2);
    EXPECT_EQ(b.frames[0].from, ra);
    EXPECT_EQ(b.frames[0].tsfUs, t0 / 10);
    // The receivers have it once its last bit is on the air (1 Mb/s with the long preamble) and the link's
    // delay has passed.
    const uint64_t airtime = kxsim::Us(192 + 8 * (probe.size() + 4));
    EXPECT_EQ(b.at[0], t0 + airtime + kxsim::Us(50));
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0].signalDbm, -62);
    EXPECT_EQ(c.at[0], t0 + airtime);
    EXPECT_TRUE(a.frames.empty()) << "a radio does not hear itself";
    EXPECT_TRUE(d.frames.empty()) << "another channel hears nothing";

    air.SetChannel(rd, 1);
    EXPECT_EQ(air.Channel(rd), 1u);
    ASSERT_TRUE(air.Transmit(rc, probe.data(), probe.size(), 2));
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(a.frames.size(), 1u);
    EXPECT_EQ(b.frames.size(), 2u);
    EXPECT_EQ(air.GetStats().transmitted, 2u);
    EXPECT_EQ(air.GetStats().delivered, 5u);
}

TEST_F(MediumTest, LossDropsFramesOnItsLinkOnly) {
    Medium air(5);
    Inbox b, c;
    const auto ra = air.AddRadio("a", 11, nullptr);
    const auto rb = air.AddRadio("b", 11, b.Receiver());
    air.AddRadio("c", 11, c.Receiver());
    air.SetLink(ra, rb, Medium::Link{-50, 1.0, 0});
    const kxtest::Bytes f = kxtest::DataFrame(1, 100, 1);
    // Each frame takes its airtime and the spaces after it: the window lets all of them through.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(air.Transmit(ra, f.data(), f.size(), 108));
    kxsim::RunFor(kxsim::Ms(20));
    EXPECT_TRUE(b.frames.empty());
    EXPECT_EQ(c.frames.size(), 20u);

    // A partial loss drops some and passes the rest, each frame once.
    air.SetLink(ra, rb, Medium::Link{-50, 0.25, 0});
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(air.Transmit(ra, f.data(), f.size(), 108));
    kxsim::RunFor(kxsim::Ms(200));
    const auto s = air.GetStats();
    EXPECT_EQ(b.frames.size() + (s.lost - 20), 400u);
    EXPECT_GT(b.frames.size(), 200u);
    EXPECT_LT(b.frames.size(), 400u);
}

TEST_F(MediumTest, ARadioThatLeavesOrSwitchesChannelMissesFramesUnderWay) {
    Medium air;
    Inbox b, c;
    const auto ra = air.AddRadio("a", 36, nullptr);
    const auto rb = air.AddRadio("b", 36, b.Receiver());
    const auto rc = air.AddRadio("c", 36, c.Receiver());
    air.SetDefaultLink(Medium::Link{-45, 0.0, kxsim::Us(100)});
    const kxtest::Bytes f = kxtest::Deauth(3);
    ASSERT_TRUE(air.Transmit(ra, f.data(), f.size(), 12));
    air.RemoveRadio(rb);
    air.SetChannel(rc, 40);
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_TRUE(b.frames.empty());
    EXPECT_TRUE(c.frames.empty());
    EXPECT_FALSE(air.Transmit(rb, f.data(), f.size(), 12)) << "unknown radio";
    EXPECT_FALSE(air.Transmit(ra, f.data(), 0, 12)) << "empty frame";
}

// A radio that hears no beacons (an access point) still gets every other frame, on every channel it moves
// to, and hears beacons again once it asks; a sender's own link reaches every radio without a pair link.
TEST_F(MediumTest, ARadioDeafToBeaconsGetsEverythingElseAndSenderLinksApply) {
    Medium air;
    Inbox ap, sta;
    const auto ra = air.AddRadio("sender", 1, nullptr);
    const auto rap = air.AddRadio("ap", 1, ap.Receiver());
    const auto rsta = air.AddRadio("sta", 1, sta.Receiver());
    air.SetHearsBeacons(rap, false);
    air.SetLinkFrom(ra, Medium::Link{-71, 0.0, 0});
    air.SetLink(ra, rsta, Medium::Link{-33, 0.0, 0});
    const kxtest::Bytes beacon = kxtest::Beacon(9, 1);
    const kxtest::Bytes probe = kxtest::ProbeRequest(7);
    ASSERT_TRUE(air.Transmit(ra, beacon.data(), beacon.size(), 2));
    ASSERT_TRUE(air.Transmit(ra, probe.data(), probe.size(), 2));
    kxsim::RunFor(kxsim::Ms(10));  // two frames at 1 Mb/s, one after the other
    ASSERT_EQ(ap.frames.size(), 1u);
    EXPECT_EQ(ap.frames[0].bytes, probe);
    EXPECT_EQ(ap.frames[0].signalDbm, -71) << "the sender's own link";
    ASSERT_EQ(sta.frames.size(), 2u);
    EXPECT_EQ(sta.frames[0].bytes, beacon);
    EXPECT_EQ(sta.frames[0].signalDbm, -33) << "a pair link comes before the sender's";

    air.SetChannel(rap, 6);
    air.SetChannel(ra, 6);
    ASSERT_TRUE(air.Transmit(ra, beacon.data(), beacon.size(), 2));
    kxsim::RunFor(kxsim::Ms(10));
    EXPECT_EQ(ap.frames.size(), 1u) << "still deaf to beacons on its new channel";
    air.SetHearsBeacons(rap, true);
    ASSERT_TRUE(air.Transmit(ra, beacon.data(), beacon.size(), 2));
    kxsim::RunFor(kxsim::Ms(10));
    ASSERT_EQ(ap.frames.size(), 2u);
    EXPECT_EQ(ap.frames[1].bytes, beacon);
}

TEST(MediumWithoutKernel, DeliversBeforeTransmitReturns) {
    Medium air;
    Inbox b;
    const auto ra = air.AddRadio("a", 6, nullptr);
    air.AddRadio("b", 6, b.Receiver());
    const kxtest::Bytes f = kxtest::Beacon(9, 6);
    ASSERT_TRUE(air.Transmit(ra, f.data(), f.size(), 2));
    ASSERT_EQ(b.frames.size(), 1u);
    EXPECT_EQ(b.frames[0].bytes, f);
}

// A capture whose writes fail says so: a place that takes no header fails at its open, and one that fills up
// during the run keeps the first error for the runner to report; a file that takes every record has none.
TEST(MediumWithoutKernel, APcapWhoseWritesFailKeepsTheError) {
    Medium full;
    EXPECT_FALSE(full.OpenPcap("/dev/full"));
    EXPECT_EQ(full.PcapWriteError(), ENOSPC);
    Medium fine;
    const auto ra = fine.AddRadio("a", 1, nullptr);
    ASSERT_TRUE(fine.OpenPcap(::testing::TempDir() + "medium_fine.pcap"));
    const kxtest::Bytes f = kxtest::Beacon(9, 1);
    ASSERT_TRUE(fine.Transmit(ra, f.data(), f.size(), 2));
    fine.ClosePcap();
    EXPECT_EQ(fine.PcapWriteError(), 0);
}

TEST_F(MediumTest, PcapDissectsCleanlyWithTheBytesSent) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = ::testing::TempDir() + "medium_test.pcap";
    Medium air;
    const auto ra = air.AddRadio("a", 1, nullptr);
    air.SetDefaultLink(Medium::Link{-55, 0.0, 0});
    ASSERT_TRUE(air.OpenPcap(path));
    struct Sent {
        kxtest::Bytes bytes;
        unsigned channel;
        uint8_t rate;
        const char* typeSubtype;
        const char* frequency;
        const char* rateMbps;
    };
    const std::vector<Sent> sent = {
        {kxtest::ProbeRequest(1), 1, 2, "0x0004", "2412", "1"},
        {kxtest::Beacon(2, 1), 1, 2, "0x0008", "2412", "1"},
        {kxtest::Deauth(3), 36, 12, "0x000c", "5180", "6"},
        {kxtest::DataFrame(4, 64, 4), 36, 108, "0x0020", "5180", "54"},
        {kxtest::DataFrame(5, 1500, 5, true, 6), 36, 108, "0x0028", "5180", "54"},
    };
    for (const auto& s : sent) {
        air.SetChannel(ra, s.channel);
        ASSERT_TRUE(air.Transmit(ra, s.bytes.data(), s.bytes.size(), s.rate));
        kxsim::RunFor(kxsim::Us(200));
    }
    air.ClosePcap();

    const auto frames = kxtest::Dissect(path);
    ASSERT_EQ(frames.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_FALSE(frames[i].malformed);
        EXPECT_FALSE(frames[i].expertError);
        EXPECT_EQ(frames[i].typeSubtype, sent[i].typeSubtype);
        EXPECT_EQ(frames[i].frequency, sent[i].frequency);
        EXPECT_EQ(frames[i].signal, "-55");
        EXPECT_EQ(frames[i].rate, sent[i].rateMbps);
        EXPECT_EQ(frames[i].bytes, sent[i].bytes);
    }
}

// Each record carries what the medium gave that frame: the signal it arrives with at the radio that hears it
// (not the default link's), and the rate it went out at, legacy or an HT MCS; tshark reads both.
TEST_F(MediumTest, PcapCarriesEachFramesSignalAndRate) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = ::testing::TempDir() + "medium_rates.pcap";
    Medium air;
    Inbox b, c;
    const auto ra = air.AddRadio("a", 36, nullptr);
    const auto rb = air.AddRadio("b", 36, b.Receiver());
    const auto rc = air.AddRadio("c", 40, c.Receiver());
    air.SetDefaultLink(Medium::Link{-55, 0.0, 0});
    air.SetLink(ra, rb, Medium::Link{-67, 0.0, 0});
    air.SetLink(rb, ra, Medium::Link{-71, 0.0, 0});
    ASSERT_TRUE(air.OpenPcap(path));
    const kxtest::Bytes f = kxtest::DataFrame(4, 64, 4);
    ASSERT_TRUE(air.Transmit(ra, f.data(), f.size(), 0, 7));   // a to b: HT MCS 7
    ASSERT_TRUE(air.Transmit(ra, f.data(), f.size(), 24));     // a to b: 12 Mb/s
    ASSERT_TRUE(air.Transmit(rc, f.data(), f.size(), 0, 15));  // c alone on its channel: the default link
    kxsim::RunFor(kxsim::Ms(2));                               // the two frames on channel 36 one after the other
    air.ClosePcap();
    ASSERT_EQ(b.frames.size(), 2u);
    EXPECT_EQ(b.frames[0].mcs, 7);
    EXPECT_EQ(b.frames[1].mcs, Medium::kLegacy);
    const auto frames = kxtest::Dissect(path);
    ASSERT_EQ(frames.size(), 3u);
    const struct {
        const char* signal;
        const char* rate;
        const char* mcs;
    } expected[] = {{"-67", "", "7"}, {"-67", "12", ""}, {"-55", "", "15"}};
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_FALSE(frames[i].malformed);
        EXPECT_FALSE(frames[i].expertError);
        EXPECT_EQ(frames[i].signal, expected[i].signal);
        EXPECT_EQ(frames[i].mcs, expected[i].mcs);
        if (*expected[i].rate != 0) {
            EXPECT_EQ(frames[i].rate, expected[i].rate);
        }
        EXPECT_EQ(frames[i].bytes, f);
    }
    (void)rc;
}

// The oracle itself: a beacon cut inside its fixed fields must come back malformed, or the clean results
// above would prove nothing.
TEST_F(MediumTest, TsharkFlagsATruncatedFrame) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = ::testing::TempDir() + "medium_truncated.pcap";
    Medium air;
    const auto ra = air.AddRadio("a", 1, nullptr);
    ASSERT_TRUE(air.OpenPcap(path));
    const kxtest::Bytes beacon = kxtest::Beacon(1, 1);
    ASSERT_TRUE(air.Transmit(ra, beacon.data(), 30, 2));
    air.ClosePcap();
    const auto frames = kxtest::Dissect(path);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].malformed || frames[0].expertError);
}

}  // namespace test_medium

namespace test_medium {

// A unicast frame is acknowledged by the radio that owns its Address 1 when that radio receives it; a lost
// frame, an address nobody owns and a group-addressed frame get no ACK (the last waits for none). A stand-in
// acknowledges for addresses nobody on the channel owns.
TEST_F(MediumTest, TheReceiverThatOwnsAddressOneAcknowledgesWhatItReceives) {
    Medium air;
    Inbox a, b;
    const auto ra = air.AddRadio("a", 1, a.Receiver());
    const auto rb = air.AddRadio("b", 1, b.Receiver());
    air.AddAddress(rb, kxtest::kAccessPoint.data());
    const kxtest::Bytes data = kxtest::DataFrame(1, 100, 7);  // to the access point's address
    Medium::TxParams p;
    p.phy.rate = 108;
    Medium::TxReport r;
    ASSERT_TRUE(air.Transmit(ra, data.data(), data.size(), p, &r));
    EXPECT_TRUE(r.ackRequired);
    EXPECT_TRUE(r.acked);
    EXPECT_EQ(r.airtimeUs, kxsim::FrameAirtimeUs(data.size(), p.phy, 1));
    EXPECT_GT(r.ackUs, 10u);

    air.SetLink(ra, rb, Medium::Link{-40, 1.0, 0});
    ASSERT_TRUE(air.Transmit(ra, data.data(), data.size(), p, &r));
    EXPECT_TRUE(r.ackRequired);
    EXPECT_FALSE(r.acked) << "a lost frame is not acknowledged";
    air.SetLink(ra, rb, Medium::Link{-40, 0.0, 0});

    kxtest::Bytes elsewhere = data;
    elsewhere[4] ^= 0x40;  // an address nobody owns
    ASSERT_TRUE(air.Transmit(ra, elsewhere.data(), elsewhere.size(), p, &r));
    EXPECT_FALSE(r.acked);
    air.SetStandInAcks(true);
    ASSERT_TRUE(air.Transmit(ra, elsewhere.data(), elsewhere.size(), p, &r));
    EXPECT_TRUE(r.acked) << "the stand-in acknowledges for it";
    air.SetStandInAcks(false);

    const kxtest::Bytes probe = kxtest::ProbeRequest(3);  // broadcast
    ASSERT_TRUE(air.Transmit(ra, probe.data(), probe.size(), p, &r));
    EXPECT_FALSE(r.ackRequired);
    // The owner learned from the sender's Address 2: b's answer to a is acknowledged by a.
    kxtest::Bytes back = data;
    for (int i = 0; i < 6; ++i) std::swap(back[4 + i], back[10 + i]);
    ASSERT_TRUE(air.Transmit(rb, back.data(), back.size(), p, &r));
    EXPECT_TRUE(r.acked);
}

// A frame no radio takes and no capture records (a beacon on a channel where only a radio deaf to beacons
// listens) costs the medium less, but leaves everything as a heard one does: its report, the channel busy
// for its airtime, the backoff drawn for it (the next frame starts at the same time), the count of frames
// sent and its sender's address learnt (a frame to that address is acknowledged).
TEST_F(MediumTest, AFrameNobodyHearsLeavesTheAirAsAHeardOneDoes) {
    struct Air {
        Medium air{5};
        Inbox ap, other;
        Medium::RadioId rap = 0, rother = 0;
        explicit Air(bool otherHearsBeacons) {
            rap = air.AddRadio("ap", 6, ap.Receiver());
            rother = air.AddRadio("other", 6, other.Receiver());
            air.SetHearsBeacons(rother, otherHearsBeacons);
        }
    };
    Air heard(true), unheard(false);
    const kxtest::Bytes beacon = kxtest::Beacon(1, 6);
    kxtest::Bytes toAp = kxtest::DataFrame(2, 100, 3);  // from the other radio to the access point's address
    Medium::TxParams p;
    p.phy.rate = 2;
    kxsim::RunFor(kxsim::Ms(1));
    for (int i = 0; i < 3; ++i) {  // back to back: the channel is busy and the backoff counts
        SCOPED_TRACE("beacon " + std::to_string(i));
        Medium::TxReport h, u;
        ASSERT_TRUE(heard.air.Transmit(heard.rap, beacon.data(), beacon.size(), p, &h));
        ASSERT_TRUE(unheard.air.Transmit(unheard.rap, beacon.data(), beacon.size(), p, &u));
        EXPECT_EQ(u.startUs, h.startUs);
        EXPECT_EQ(u.endUs, h.endUs);
        EXPECT_EQ(u.airtimeUs, h.airtimeUs);
        EXPECT_EQ(u.airtimeUs, kxsim::FrameAirtimeUs(beacon.size(), p.phy, 6));
        EXPECT_FALSE(u.ackRequired);
        EXPECT_EQ(unheard.air.BusyUntilUs(6), heard.air.BusyUntilUs(6));
    }
    Medium::TxReport h, u;
    ASSERT_TRUE(heard.air.Transmit(heard.rother, toAp.data(), toAp.size(), p, &h));
    ASSERT_TRUE(unheard.air.Transmit(unheard.rother, toAp.data(), toAp.size(), p, &u));
    EXPECT_TRUE(h.acked);
    EXPECT_TRUE(u.acked) << "the beacons nobody heard taught the medium their sender's address";
    EXPECT_EQ(u.startUs, h.startUs);
    kxsim::RunFor(kxsim::Ms(50));
    EXPECT_EQ(heard.other.frames.size(), 3u);
    EXPECT_TRUE(unheard.other.frames.empty()) << "a radio deaf to beacons gets none";
    EXPECT_EQ(unheard.ap.frames.size(), 1u);  // the data frame
    EXPECT_EQ(unheard.air.GetStats().transmitted, 4u);
    EXPECT_EQ(heard.air.GetStats().transmitted, 4u);
    EXPECT_EQ(unheard.air.GetStats().delivered, 1u);

    // Deaf to beacons is not deaf: any other frame on the channel reaches the radio.
    const kxtest::Bytes probe = kxtest::ProbeRequest(4);
    ASSERT_TRUE(unheard.air.Transmit(unheard.rap, probe.data(), probe.size(), p, &u));
    kxsim::RunFor(kxsim::Ms(5));
    ASSERT_EQ(unheard.other.frames.size(), 1u);
    EXPECT_EQ(unheard.other.frames[0].bytes, probe);
}

// After a frame that Transmit put on the air, a radio that read it counts its backoff from the frame's end and
// its AIFS (not from EIFS, as after a frame it could not read); a radio the medium does not know sends nothing;
// a radio that sends from a second address owns that one too.
TEST_F(MediumTest, AfterATransmittedFrameTheOthersCountFromItsEndAndItsSenderOwnsEachAddressItUses) {
    Medium air{3};
    Inbox a, b;
    const auto ra = air.AddRadio("a", 1, a.Receiver());
    const auto rb = air.AddRadio("b", 1, b.Receiver());
    kxsim::RunFor(kxsim::Ms(1));
    Medium::TxParams p;
    p.phy.rate = 2;
    // a sends from one address, then from a second (a second BSS of its own), nothing changed in between.
    const kxtest::Bytes beacon = kxtest::Beacon(1, 1);
    kxtest::Bytes second = beacon;
    second[15] ^= 0x01;  // Address 2's last byte
    Medium::TxReport sent;
    ASSERT_TRUE(air.Transmit(ra, beacon.data(), beacon.size(), p, &sent));
    ASSERT_TRUE(air.Transmit(ra, second.data(), second.size(), p, &sent));
    EXPECT_FALSE(sent.ackRequired);
    const kxtest::Bytes probe = kxtest::ProbeRequest(2);  // management: voice, AIFSN 2, CWmin 3
    Medium::TxReport queued;
    bool done = false;
    ASSERT_TRUE(air.Send(rb, probe.data(), probe.size(), p, [&](const Medium::TxReport& r) {
        queued = r;
        done = true;
    }));
    kxsim::RunFor(kxsim::Ms(20));
    ASSERT_TRUE(done);
    const uint64_t aifs = kxsim::AifsUs(1, 3);
    EXPECT_GE(queued.startUs, sent.endUs + aifs);
    EXPECT_LE(queued.startUs, sent.endUs + aifs + kxsim::CwMin(3) * kxsim::SlotUs(1));

    EXPECT_FALSE(air.Send(rb + 1, probe.data(), probe.size(), p, nullptr)) << "a radio never added";
    EXPECT_FALSE(air.Transmit(rb + 1, probe.data(), probe.size(), p, nullptr));

    // b's frames to either of a's addresses are acknowledged by a.
    for (const kxtest::Bytes* from : {&beacon, static_cast<const kxtest::Bytes*>(&second)}) {
        kxtest::Bytes toA = kxtest::DataFrame(3, 64, 5);
        for (int i = 0; i < 6; ++i) toA[4 + i] = (*from)[10 + i];
        Medium::TxReport r;
        ASSERT_TRUE(air.Transmit(rb, toA.data(), toA.size(), p, &r));
        EXPECT_TRUE(r.ackRequired);
        EXPECT_TRUE(r.acked);
    }
}

// The radio that acknowledges frames to an address nobody registered is the one that sent from it last, also
// when a radio sends again from the address it used before another took it over; a registered owner keeps
// it whoever sends from it.
TEST_F(MediumTest, TheLastSenderFromAnAddressAcknowledgesUntilOneRegistersIt) {
    Medium air;
    Inbox a, b, c;
    const auto ra = air.AddRadio("a", 1, a.Receiver());
    const auto rb = air.AddRadio("b", 1, b.Receiver());
    const auto rc = air.AddRadio("c", 1, c.Receiver());
    air.SetLink(rb, rc, Medium::Link{-40, 1.0, 0});  // c never hears b: an ACK by c never comes
    const kxtest::Bytes data = kxtest::DataFrame(1, 100, 7);
    const uint8_t k[6] = {0x02, 0x55, 0x44, 0x33, 0x22, 0x11};
    kxtest::Bytes fromK = data;  // from K to an address nobody owns
    for (int i = 0; i < 6; ++i) fromK[10 + i] = k[i];
    fromK[4] ^= 0x40;
    kxtest::Bytes toK = data;  // from b to K
    for (int i = 0; i < 6; ++i) toK[4 + i] = k[i];
    Medium::TxParams p;
    p.phy.rate = 108;
    Medium::TxReport r;
    struct Step {
        Medium::RadioId sender;  // sends from K; 0: c registers K
        bool acked;              // b's next frame to K is acknowledged (by a; c never hears it)
    };
    const Step steps[] = {{ra, true},  {ra, true},  {rc, false}, {ra, true},  {ra, true},
                          {rc, false}, {rc, false}, {0, false},  {ra, false}, {ra, false}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        if (steps[i].sender == 0) {
            air.AddAddress(rc, k);
        } else {
            ASSERT_TRUE(air.Transmit(steps[i].sender, fromK.data(), fromK.size(), p, &r));
        }
        ASSERT_TRUE(air.Transmit(rb, toK.data(), toK.size(), p, &r));
        EXPECT_TRUE(r.ackRequired);
        EXPECT_EQ(r.acked, steps[i].acked) << "step " << i;
    }
}

// Frame durations (IEEE 802.11 clauses 16-19) and the loss of a rate at a signal: at -80 dBm 54 Mb/s fails
// where 6 Mb/s gets through, and over the air the same holds frame by frame.
TEST_F(MediumTest, AirtimeFollowsThePhyAndLossFollowsSignalAndRate) {
    using kxsim::FrameAirtimeUs;
    using kxsim::PhyRate;
    EXPECT_EQ(FrameAirtimeUs(1500, PhyRate{108, 0xFF, false, false}, 36), 244u);  // 20 + 56 x 4
    EXPECT_EQ(FrameAirtimeUs(1500, PhyRate{108, 0xFF, false, false}, 1), 250u);   // + signal extension
    EXPECT_EQ(FrameAirtimeUs(100, PhyRate{2, 0xFF, false, false}, 1), 1024u);     // 192 + 832
    EXPECT_EQ(FrameAirtimeUs(1500, PhyRate{0, 7, false, false}, 36), 224u);       // 36 + 47 x 4
    EXPECT_EQ(FrameAirtimeUs(1500, PhyRate{0, 7, true, true}, 36), 36u + 84u);    // 23 symbols of 3.6 us
    EXPECT_EQ(kxsim::PhyRateKbps(PhyRate{0, 7, false, false}), 65000u);
    EXPECT_EQ(kxsim::PhyRateKbps(PhyRate{0, 7, true, true}), 150000u);
    EXPECT_EQ(kxsim::PhyRateKbps(PhyRate{0, 15, true, true}), 300000u);

    EXPECT_LT(kxsim::LossAtSignal(-60, PhyRate{108, 0xFF, false, false}), 1e-6);
    EXPECT_EQ(kxsim::LossAtSignal(-80, PhyRate{108, 0xFF, false, false}), 1.0);
    EXPECT_LT(kxsim::LossAtSignal(-80, PhyRate{12, 0xFF, false, false}), 0.01);

    Medium air;
    Inbox a, b;
    const auto ra = air.AddRadio("a", 1, a.Receiver());
    const auto rb = air.AddRadio("b", 1, b.Receiver());
    air.SetLink(ra, rb, Medium::Link{-80, 0.0, 0});
    const kxtest::Bytes data = kxtest::DataFrame(1, 100, 7);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(air.Transmit(ra, data.data(), data.size(), 108));
    kxsim::RunFor(kxsim::Ms(50));  // each frame with its spaces and backoff
    EXPECT_EQ(b.frames.size(), 0u) << "54 Mb/s at -80 dBm";
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(air.Transmit(ra, data.data(), data.size(), 12));
    kxsim::RunFor(kxsim::Ms(100));
    EXPECT_GE(b.frames.size(), 48u) << "6 Mb/s at -80 dBm";
}

}  // namespace test_medium
