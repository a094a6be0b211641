// The emulated chip's firmware beacons, without the driver: transfers built byte by byte here hand the chip a
// beacon template and frames of the broadcast/multicast queue. At every TBTT the chip sends the template it
// holds, with its TSF in the timestamp and a number of its own that repeats neither its earlier beacons nor
// the numbers the transmitter's frames used; group frames wait for the next DTIM beacon and follow it in the
// same beacon interval. Without the offload, BSS 0's synchronisation in a beaconing mode does the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "platform/usbbus/usb_bus.h"
#include "sim/air/medium.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/mac_regs.h"
#include "sim/device/rx_units.h"
#include "sim/device/tsf_model.h"
#include "sim/device/tx_device.h"

namespace test_chip_beacons {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kIntervalUs = 102400;
constexpr uint64_t kIbssWindowUs = 2 * 15 * 9;  // an IBSS beacon's random delay: 0 to 2 x aCWmin slots
const uint8_t kAp[6] = {0x02, 0x4B, 0x58, 0x00, 0x00, 0x01};

void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One transfer of one frame behind a long descriptor of queue qid, without acknowledgement, group-addressed;
// a packet id asks for a transmit status.
Bytes Transfer(const Bytes& frame, uint8_t qid, uint8_t packetId = 0, uint32_t headerLength = 24) {
    const uint32_t count = 32 + static_cast<uint32_t>(frame.size());
    const uint32_t pad = (4 - count % 4) % 4;
    Bytes t(32 + frame.size() + pad + 4, 0);
    Put32(t, 0, count | (static_cast<uint32_t>(qid) << 27));
    Put32(t, 4, ((headerLength / 2) << 8) | (2u << 13) | (1u << 15) | (1u << 19));
    Put32(t, 8, 0xA0000000u | (1u << 10));
    Put32(t, 12, 15u << 11);
    Put32(t, 20, (1u << 12) | (packetId != 0 ? (1u << 10) | packetId : 0));
    Put32(t, 28, pad << 27);
    for (size_t i = 0; i < frame.size(); ++i) t[32 + i] = frame[i];
    return t;
}

void Append(Bytes& b, std::initializer_list<uint8_t> more) {
    for (uint8_t x : more) b.push_back(x);
}

Bytes Header(uint8_t fc0, uint16_t seq) {
    Bytes h = {fc0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    h.insert(h.end(), kAp, kAp + 6);
    h.insert(h.end(), kAp, kAp + 6);
    h.push_back(static_cast<uint8_t>(seq << 4));
    h.push_back(static_cast<uint8_t>(seq >> 4));
    return h;
}

// A beacon numbered seq whose TIM carries the DTIM count (period 2).
Bytes Beacon(uint16_t seq, uint8_t dtimCount) {
    Bytes b = Header(0x80, seq);
    b.insert(b.end(), 8, 0);                         // timestamp
    Append(b, {0x64, 0x00, 0x01, 0x00});             // interval 100 TU, ESS
    Append(b, {0x00, 0x02, 'k', 'x'});               // SSID
    Append(b, {0x05, 0x04, dtimCount, 0x02, 0, 0});  // TIM
    return b;
}

struct Heard {
    Bytes bytes;
    uint64_t us;
};

class ChipBeacons : public ::testing::Test {
  protected:
    void SetUp() override {
        kxsim::KernelStart(7);
        chip_ = std::make_shared<kxdev::ChipUsbDevice>();
        tx_ = std::make_shared<kxdev::TxDevice>(chip_, false);
        bus_ = kxsim::UsbBus::Create(tx_);
        air_ = std::make_unique<kxsim::Medium>(7);
        tx_->AttachRadio(air_.get(), 6);
        air_->AddRadio("listener", 6, [this](const kxsim::AirFrame& f) {
            std::lock_guard<std::mutex> lk(mu_);
            heard_.push_back({f.bytes, f.tsfUs});
        });
    }
    void TearDown() override {
        bus_.reset();
        tx_.reset();
        air_.reset();
        chip_.reset();
        kxsim::KernelStop();
    }
    // The buffer stays the bus's until the chip has read it.
    void Send(uint8_t endpoint, const Bytes& transfer) {
        buffers_.push_back(transfer);
        bus_->Submit(endpoint, false, nullptr, buffers_.back().data(), static_cast<uint32_t>(transfer.size()),
                     [](NTSTATUS, uint32_t) {});
    }
    std::vector<Heard> Take() {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<Heard> h;
        h.swap(heard_);
        return h;
    }
    // Runs until just after the next TBTT.
    void RunPastTbtt() {
        const uint64_t tsf = chip_->Tsf().Tsf();
        kxsim::RunFor(kxsim::Us(kIntervalUs - tsf % kIntervalUs + 5000));
    }

    std::shared_ptr<kxdev::ChipUsbDevice> chip_;
    std::shared_ptr<kxdev::TxDevice> tx_;
    std::shared_ptr<kxsim::UsbBus> bus_;
    std::unique_ptr<kxsim::Medium> air_;
    std::mutex mu_;
    std::vector<Heard> heard_;
    std::deque<Bytes> buffers_;
};

uint16_t SeqOf(const Bytes& f) { return static_cast<uint16_t>((f[22] | (f[23] << 8)) >> 4); }
uint64_t TimestampOf(const Bytes& f) {
    uint64_t t = 0;
    for (int i = 0; i < 8; ++i) t |= static_cast<uint64_t>(f[24 + i]) << (8 * i);
    return t;
}

// A template sent at several TBTTs: each beacon at its TBTT with its TSF and a number of its own, half the
// sequence space ahead of the transmitter's newest number; a frame numbered by the driver meanwhile moves
// nothing back: the beacons' numbers keep rising and never meet the driver's.
TEST_F(ChipBeacons, TheTemplateLeavesAtEveryTbttWithNumbersThatRepeatNothing) {
    tx_->SetFirmwareBeacons(true, 100, nullptr);
    Send(kxdev::kEndpointMgmtAndData0, Transfer(Beacon(100, 1), 7));
    kxsim::RunFor(kxsim::Ms(5));
    EXPECT_TRUE(Take().empty()) << "the template waits for the TBTT";
    RunPastTbtt();
    RunPastTbtt();
    RunPastTbtt();
    // A probe response of the same transmitter, numbered 101 by the driver, then the template again.
    Bytes probe = Header(0x50, 101);
    probe.insert(probe.end(), 12, 0);
    Send(kxdev::kEndpointMgmtAndData0, Transfer(probe, 4));
    RunPastTbtt();
    // Unicast QoS data of the transmitter counts per receiver and TID, not in the shared counter: the beacons'
    // numbers do not follow it.
    Bytes qos = Header(0x88, 900);
    qos[1] = 0x02;  // FromDS
    const uint8_t sta[6] = {0x02, 0x4B, 0x58, 0x00, 0x00, 0x02};
    std::copy(sta, sta + 6, qos.begin() + 4);
    Append(qos, {0x00, 0x00, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5, 'q'});
    Send(kxdev::kEndpointMgmtAndData0, Transfer(qos, 0, 0, 26));
    RunPastTbtt();
    // A group data frame (the shared counter) numbered 300: the next beacon moves to half the space ahead.
    Bytes group = Header(0x08, 300);
    group[1] = 0x02;
    Append(group, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5, 'g'});
    Send(kxdev::kEndpointMgmtAndData0, Transfer(group, 0));
    RunPastTbtt();
    // The driver's counter moves on past 4,095 - 2,048: the beacons' numbers wrap with it.
    group[22] = static_cast<uint8_t>((2100 & 0xF) << 4);
    group[23] = static_cast<uint8_t>(2100 >> 4);
    Send(kxdev::kEndpointMgmtAndData0, Transfer(group, 0));
    RunPastTbtt();
    std::vector<uint16_t> seqs;
    uint64_t last = 0;
    for (const Heard& h : Take()) {
        if (h.bytes[0] != 0x80) continue;
        EXPECT_EQ(h.us % kIntervalUs, 0u) << "at a TBTT";
        EXPECT_EQ(TimestampOf(h.bytes), h.us) << "the TSF of its TBTT";
        if (last != 0) {
            EXPECT_EQ(h.us - last, kIntervalUs);
        }
        last = h.us;
        seqs.push_back(SeqOf(h.bytes));
    }
    EXPECT_EQ(seqs, (std::vector<uint16_t>{2148, 2149, 2150, 2151, 2152, 2348, 52}));
    EXPECT_EQ(tx_->FirmwareBeaconsSent(), 7u);
    EXPECT_EQ(tx_->Engine().GetStats().transfers, 5u);
    // Without a client table the chip names the empty entries; nothing else.
    for (const std::string& v : tx_->Engine().Violations())
        EXPECT_NE(v.find("empty client-table entry"), std::string::npos) << v;
}

// A group frame of the broadcast/multicast queue waits while the beacons are no DTIM beacons, and leaves right
// after the first DTIM beacon, inside its beacon interval.
TEST_F(ChipBeacons, BroadcastQueueFramesFollowTheNextDtimBeacon) {
    tx_->SetFirmwareBeacons(true, 100, nullptr);
    Send(kxdev::kEndpointMgmtAndData0, Transfer(Beacon(10, 1), 7));
    Bytes group = Header(0x08, 11);
    group[1] = 0x02;  // FromDS
    Append(group, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5, 'g'});
    Send(kxdev::kEndpointData45, Transfer(group, 8));
    RunPastTbtt();
    RunPastTbtt();
    std::vector<Heard> h = Take();
    ASSERT_EQ(h.size(), 2u) << "two beacons of DTIM count 1, the group frame held";
    EXPECT_EQ(h[0].bytes[0], 0x80);
    EXPECT_EQ(h[1].bytes[0], 0x80);
    Send(kxdev::kEndpointMgmtAndData0, Transfer(Beacon(12, 0), 7));
    RunPastTbtt();
    h = Take();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].bytes[0], 0x80);
    EXPECT_EQ(h[0].bytes[42], 0) << "the DTIM beacon";
    EXPECT_EQ(h[1].bytes[0], 0x08) << "the group frame after it";
    EXPECT_GT(h[1].us, h[0].us);
    EXPECT_LT(h[1].us, h[0].us + kIntervalUs);
    // Firmware beacons off: the queue no longer waits.
    tx_->SetFirmwareBeacons(false, 100, nullptr);
    Send(kxdev::kEndpointData45, Transfer(Header(0x08, 13), 8));
    kxsim::RunFor(kxsim::Ms(5));
    EXPECT_EQ(Take().size(), 1u);
}

// A template that asks for a transmit status has it reported when the chip takes it (it goes on the air at
// the TBTT, without acknowledgement).
TEST_F(ChipBeacons, ATemplateTakenReportsItsTransmitStatus) {
    tx_->SetFirmwareBeacons(true, 100, nullptr);
    Send(kxdev::kEndpointMgmtAndData0, Transfer(Beacon(20, 0), 7, 0x23));
    Bytes in(512, 0);
    uint32_t got = 0;
    bus_->Submit(0x84, true, nullptr, in.data(), static_cast<uint32_t>(in.size()),
                 [&](NTSTATUS, uint32_t n) { got = n; });
    kxsim::RunFor(kxsim::Ms(5));
    Bytes want;
    kxdev::TxStatusRecord rec;
    rec.pid = 0x23;
    kxdev::AppendTxStatusUnit(want, {rec});
    ASSERT_EQ(got, want.size());
    EXPECT_EQ(Bytes(in.begin(), in.begin() + got), want);
    EXPECT_TRUE(Take().empty()) << "not on the air before the TBTT";
    // With every acknowledgement lost (the chip's test switch) the status carries the retry-limit error.
    tx_->SetTxStatusAcked(false);
    Send(kxdev::kEndpointMgmtAndData0, Transfer(Beacon(21, 0), 7, 0x24));
    got = 0;
    bus_->Submit(0x84, true, nullptr, in.data(), static_cast<uint32_t>(in.size()),
                 [&](NTSTATUS, uint32_t n) { got = n; });
    kxsim::RunFor(kxsim::Ms(5));
    want.clear();
    rec.pid = 0x24;
    rec.re = true;
    kxdev::AppendTxStatusUnit(want, {rec});
    ASSERT_EQ(got, want.size());
    EXPECT_EQ(Bytes(in.begin(), in.begin() + got), want);
}

// While BSS 0's synchronisation is on, its beacon interval (here 200 TU) sets the TBTTs, not the period of the
// firmware's beacon command.
TEST_F(ChipBeacons, TheSynchronisedBeaconIntervalSetsTheTbtts) {
    chip_->SetRegister(kxdev::MacRegsModel::kInterval01, 0x80000000u | 200);
    tx_->SetFirmwareBeacons(true, 100, nullptr);
    Send(kxdev::kEndpointMgmtAndData0, Transfer(Beacon(30, 0), 7));
    kxsim::RunFor(kxsim::Ms(700));
    const std::vector<Heard> h = Take();
    ASSERT_EQ(h.size(), 3u);
    for (size_t k = 0; k < h.size(); ++k) {
        EXPECT_EQ(h[k].us % (2 * kIntervalUs), 0u) << "beacon " << k;
        EXPECT_EQ(TimestampOf(h[k].bytes), h[k].us);
    }
}

// Without the firmware's offload: a beacon handed over while BSS 0's synchronisation is on in the access
// point's (TSF mode 1) or the ad hoc (2) mode waits for the TBTT and leaves at every TBTT; under an
// infrastructure station's synchronisation (mode 0) or with the interval register's enable bit clear it goes
// on the air at once. A software beacon (the management queue, 4) is an ordinary frame of its queue: it goes at
// once under any synchronisation, with the TSF in its timestamp. Turning the synchronisation off ends the TBTT
// beacons; the next mode's cycle starts with its first beacon.
TEST_F(ChipBeacons, ABeaconingSynchronisationSendsTheBeaconAtEveryTbttWithoutTheOffload) {
    struct Case {
        const char* name;
        uint32_t interval;  // 0x24034
        uint32_t arb;       // ARB_SCR: bits 0-1 the TSF mode
        uint8_t qid;
        bool atTbtt;
    } const cases[] = {
        {"access point", 0x80000000u | 100, 0x90000001u, 7, true},
        {"infrastructure station", 0x80010000u | 100, 0, 7, false},
        {"ad hoc", 0x80000000u | 100, 2, 7, true},
        {"interval register not enabled", 100, 1, 7, false},
        {"software beacon under the access point's", 0x80000000u | 100, 0x90000001u, 4, false},
        {"software beacon under the ad hoc", 0x80000000u | 100, 2, 4, false},
    };
    uint16_t seq = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip_->SetRegister(kxdev::MacRegsModel::kInterval01, c.interval);
        chip_->SetRegister(kxdev::MacRegsModel::kArbScr, c.arb);
        RunPastTbtt();
        Take();
        Send(kxdev::kEndpointMgmtAndData0, Transfer(Beacon(seq++, 0), c.qid));
        kxsim::RunFor(kxsim::Ms(5));
        std::vector<Heard> h = Take();
        if (!c.atTbtt) {
            ASSERT_EQ(h.size(), 1u) << "on the air as it comes";
            EXPECT_EQ(SeqOf(h[0].bytes), seq - 1) << "the driver's number";
            EXPECT_EQ(TimestampOf(h[0].bytes), h[0].us) << "the TSF when it left";
            EXPECT_NE(h[0].us % kIntervalUs, 0u) << "not at a TBTT";
            RunPastTbtt();
            EXPECT_TRUE(Take().empty()) << "and not again at the TBTT";
            continue;
        }
        EXPECT_TRUE(h.empty()) << "the template waits for the TBTT";
        RunPastTbtt();
        RunPastTbtt();
        h = Take();
        ASSERT_EQ(h.size(), 2u);
        for (const Heard& b : h) {
            if (c.arb == 2) {
                // Ad hoc: a random delay of whole slots (0 to 30 of 9 us) after the TBTT.
                EXPECT_LE(b.us % kIntervalUs, kIbssWindowUs) << "after a TBTT";
                EXPECT_EQ(b.us % kIntervalUs % 9, 0u) << "whole slots";
            } else {
                EXPECT_EQ(b.us % kIntervalUs, 0u) << "at a TBTT";
            }
            EXPECT_EQ(TimestampOf(b.bytes), b.us);
        }
        EXPECT_EQ(h[1].us / kIntervalUs - h[0].us / kIntervalUs, 1u) << "one TBTT on";
        EXPECT_NE(SeqOf(h[0].bytes), SeqOf(h[1].bytes)) << "numbers of the chip's own";
        // The synchronisation off: no beacon at the TBTTs after it.
        chip_->SetRegister(kxdev::MacRegsModel::kInterval01, 0);
        chip_->SetRegister(kxdev::MacRegsModel::kArbScr, 0);
        RunPastTbtt();
        RunPastTbtt();
        EXPECT_TRUE(Take().empty()) << "the TBTT beacons end with the synchronisation";
    }
    EXPECT_EQ(tx_->FirmwareBeaconsSent(), 4u);
}

// A software beacon (the management queue) while the beacon queue holds a template, under the firmware's offload
// and under the access point's synchronisation: it leaves at once with the TSF of that moment, and the template
// still leaves at the next TBTT.
TEST_F(ChipBeacons, ASoftwareBeaconLeavesTheBeaconQueuesTemplateInPlace) {
    for (const bool offload : {true, false}) {
        SCOPED_TRACE(offload ? "firmware offload" : "access point's synchronisation");
        tx_->SetFirmwareBeacons(offload, 100, nullptr);
        chip_->SetRegister(kxdev::MacRegsModel::kInterval01, offload ? 0 : 0x80000000u | 100);
        chip_->SetRegister(kxdev::MacRegsModel::kArbScr, offload ? 0 : 0x90000001u);
        RunPastTbtt();
        Take();
        Send(kxdev::kEndpointMgmtAndData0, Transfer(Beacon(60, 0), 7));
        RunPastTbtt();
        std::vector<Heard> h = Take();
        ASSERT_EQ(h.size(), 1u) << "the template at the TBTT";
        EXPECT_EQ(h[0].us % kIntervalUs, 0u);
        Send(kxdev::kEndpointMgmtAndData0, Transfer(Beacon(61, 0), 4));
        kxsim::RunFor(kxsim::Ms(5));
        h = Take();
        ASSERT_EQ(h.size(), 1u) << "the software beacon as it comes";
        EXPECT_EQ(SeqOf(h[0].bytes), 61u) << "the driver's number";
        EXPECT_EQ(TimestampOf(h[0].bytes), h[0].us);
        EXPECT_NE(h[0].us % kIntervalUs, 0u);
        RunPastTbtt();
        h = Take();
        ASSERT_EQ(h.size(), 1u) << "the template again at the next TBTT";
        EXPECT_EQ(h[0].us % kIntervalUs, 0u);
        EXPECT_EQ(TimestampOf(h[0].bytes), h[0].us);
        tx_->SetFirmwareBeacons(false, 100, nullptr);
        chip_->SetRegister(kxdev::MacRegsModel::kInterval01, 0);
        chip_->SetRegister(kxdev::MacRegsModel::kArbScr, 0);
        RunPastTbtt();
        RunPastTbtt();
        Take();
    }
}

// Every member of an IBSS beacons at the same TBTT: the chip waits a random number of slots (0 to 30) after
// each TBTT and gives its beacon up when another member's beacon of the IBSS is heard first; a beacon of
// another BSSID or a member's data frame does not stop it.
TEST_F(ChipBeacons, AnIbssBeaconWaitsARandomDelayAndGivesWayToAnotherMembersBeacon) {
    chip_->SetRegister(kxdev::MacRegsModel::kInterval01, 0x80000000u | 100);
    chip_->SetRegister(kxdev::MacRegsModel::kArbScr, 2);
    RunPastTbtt();
    Send(kxdev::kEndpointMgmtAndData0, Transfer(Beacon(1, 0), 7));
    const kxsim::Medium::RadioId member = air_->AddRadio("member", 6, [](const kxsim::AirFrame&) {});
    const uint8_t other[6] = {0x02, 0x4B, 0x58, 0x00, 0x00, 0x09};
    auto memberBeacon = [&](const uint8_t* bssid, uint8_t fc0) {
        Bytes b = Beacon(7, 0);
        b[0] = fc0;
        std::copy(other, other + 6, b.begin() + 10);
        std::copy(bssid, bssid + 6, b.begin() + 16);
        return b;
    };
    // Alone: a beacon after every TBTT, at delays that differ.
    for (int k = 0; k < 8; ++k) RunPastTbtt();
    std::vector<Heard> h = Take();
    ASSERT_EQ(h.size(), 8u);
    std::set<uint64_t> delays;
    for (const Heard& b : h) {
        EXPECT_LE(b.us % kIntervalUs, kIbssWindowUs);
        delays.insert(b.us % kIntervalUs);
    }
    EXPECT_GT(delays.size(), 3u) << "random delays";
    // Another member's beacon of the IBSS at each TBTT (its delay 0): the chip sends none.
    const uint8_t otherBss[6] = {0x02, 0x4B, 0x58, 0x00, 0x00, 0x0A};
    struct Case {
        const uint8_t* bssid;
        uint8_t fc0;
        bool givesWay;
    } const cases[] = {{kAp, 0x80, true}, {otherBss, 0x80, false}, {kAp, 0x08, false}};
    for (const auto& [bssid, fc0, givesWay] : cases) {
        SCOPED_TRACE(fc0 == 0x80 ? "beacon" : "data frame");
        const uint64_t givenUp = tx_->IbssBeaconsGivenUp();
        for (int k = 0; k < 4; ++k) {
            const uint64_t tsf = chip_->Tsf().Tsf();
            const Bytes b = memberBeacon(bssid, fc0);
            kxsim::RunFor(kxsim::Us(kIntervalUs - tsf % kIntervalUs));
            air_->Transmit(member, b.data(), b.size(), 2);
            kxsim::RunFor(kxsim::Ms(10));
        }
        size_t own = 0;
        for (const Heard& b : Take())
            if (std::equal(kAp, kAp + 6, b.bytes.begin() + 10)) ++own;
        if (givesWay) {
            EXPECT_EQ(own, 0u) << "each given up for the member's";
            EXPECT_EQ(tx_->IbssBeaconsGivenUp() - givenUp, 4u);
        } else {
            EXPECT_EQ(own, 4u) << "another network's beacon or a member's data frame does not stop it";
            EXPECT_EQ(tx_->IbssBeaconsGivenUp(), givenUp);
        }
    }
}

}  // namespace test_chip_beacons
