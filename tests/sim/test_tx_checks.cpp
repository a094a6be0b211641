// The emulated chip's view of a transmit descriptor against its tables, without the driver: a consistent
// data frame passes, and each field that disagrees with the client table, the endpoint or the frame is
// reported (the transmit tests fail on any such report).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/tx_checks.h"
#include "sim/device/tx_device.h"
#include "sim/device/wtbl_model.h"

namespace test_tx_checks {

const std::vector<uint8_t> kPeer = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};

// A data frame to the peer (ToDS), QoS with `tid` in its QoS control field when qos is set.
std::vector<uint8_t> Data(const std::vector<uint8_t>& a1, bool qos, uint8_t tid = 0) {
    static const uint8_t kRest[14] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0x42, 0x42, 0x42, 0x42, 0x42, 0x10, 0};
    const size_t header = qos ? 26 : 24;
    std::vector<uint8_t> f(header + 40, 0x5A);
    f[0] = qos ? 0x88 : 0x08;
    f[1] = 0x01;
    f[2] = f[3] = 0;
    for (size_t i = 0; i < 6; ++i) f[4 + i] = a1[i];
    for (size_t i = 0; i < 14; ++i) f[10 + i] = kRest[i];
    if (qos) {
        f[24] = tid;
        f[25] = 0;
    }
    return f;
}

// A change to a consistent descriptor and a part of the report it must give (nullptr: no report).
struct CheckCase {
    const char* name;
    void (*change)(kxdev::TxFrameRecord&);
    const char* report;
};

class TxChecks : public ::testing::Test {
  protected:
    // Each case's change applied to `base`: exactly the reports it must give.
    void Expect(const kxdev::TxFrameRecord& base, const std::vector<CheckCase>& cases) {
        for (const CheckCase& c : cases) {
            SCOPED_TRACE(c.name);
            kxdev::TxFrameRecord f = base;
            c.change(f);
            const auto reports = kxdev::CheckTxDescriptor(f, chip->Wtbl(), chip->Mac());
            if (c.report == nullptr) {
                EXPECT_TRUE(reports.empty()) << reports.front();
            } else {
                ASSERT_FALSE(reports.empty());
                EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const std::string& r) {
                    return r.find(c.report) != std::string::npos;
                })) << reports.front();
            }
        }
    }
    void SetUp() override {
        kxsim::KernelStart(5);
        chip = std::make_shared<kxdev::ChipUsbDevice>();
        // Client-table entry 1 holds the peer (WTBL1 DW0 bits 0-15: address bytes 4-5, DW1: bytes 0-3).
        const uint32_t entry = kxdev::WtblModel::kWtbl1Base + 32;
        chip->SetRegister(entry, static_cast<uint32_t>(kPeer[4] | (kPeer[5] << 8)));
        chip->SetRegister(entry + 4, static_cast<uint32_t>(kPeer[0] | (kPeer[1] << 8) | (kPeer[2] << 16) |
                                                           (uint32_t{kPeer[3]} << 24)));
    }
    void TearDown() override {
        chip.reset();
        kxsim::KernelStop();
    }
    std::shared_ptr<kxdev::ChipUsbDevice> chip;
};

TEST_F(TxChecks, EachInconsistentFieldIsReported) {
    const std::vector<CheckCase> cases = {
        {"consistent", [](kxdev::TxFrameRecord&) {}, nullptr},
        {"queue of another endpoint", [](kxdev::TxFrameRecord& f) { f.qid = 3; }, "queue 3"},
        {"empty client-table entry", [](kxdev::TxFrameRecord& f) { f.wcid = 7; }, "empty client-table entry"},
        {"entry of another peer",
         [](kxdev::TxFrameRecord& f) {
             f.frame = Data({0x02, 9, 9, 9, 9, 9}, false);
         },
         "another peer"},
        {"protected without a key", [](kxdev::TxFrameRecord& f) { f.protectedFrame = true; }, "without a key"},
        {"TID against the QoS header",
         [](kxdev::TxFrameRecord& f) {
             f.frame = Data(kPeer, true, 5);
             f.tid = 3;
         },
         "TID 3"},
        {"matching TID",
         [](kxdev::TxFrameRecord& f) {
             f.frame = Data(kPeer, true, 5);
             f.tid = 5;
         },
         nullptr},
        {"group frame asking for an acknowledgement",
         [](kxdev::TxFrameRecord& f) {
             f.frame = Data({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false);
         },
         "acknowledgement"},
        {"group frame without the broadcast bit",
         [](kxdev::TxFrameRecord& f) {
             f.frame = Data({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false);
             f.noAck = true;
             f.fixedRate = true;
         },
         "broadcast bit"},
        {"unicast frame without acknowledgement: sent once", [](kxdev::TxFrameRecord& f) { f.noAck = true; }, nullptr},
        {"WLAN index beyond the table", [](kxdev::TxFrameRecord& f) { f.wcid = 200; }, "beyond the table"},
    };
    kxdev::TxFrameRecord f;
    f.endpoint = kxdev::kEndpointData2;
    f.qid = 2;
    f.wcid = 1;
    f.frame = Data(kPeer, false);
    Expect(f, cases);
}

// Management frames meet the same checks on the management ring: the queue, the WLAN index (a unicast frame
// may go through the broadcast entry, unless it is protected) and the protected bit, which needs the
// receiver's key (a frame the driver encrypted itself carries the Protected bit with the descriptor's clear).
TEST_F(TxChecks, ManagementFramesAreCheckedToo) {
    // Entry 0: the broadcast entry.
    const uint32_t bcast = kxdev::WtblModel::kWtbl1Base;
    chip->SetRegister(bcast, 0xFFFF);
    chip->SetRegister(bcast + 4, 0xFFFFFFFF);
    const std::vector<CheckCase> cases = {
        {"deauthentication through the peer's entry", [](kxdev::TxFrameRecord&) {}, nullptr},
        {"through the broadcast entry", [](kxdev::TxFrameRecord& f) { f.wcid = 0; }, nullptr},
        {"queue of another endpoint", [](kxdev::TxFrameRecord& f) { f.qid = 2; }, "queue 2"},
        {"empty client-table entry", [](kxdev::TxFrameRecord& f) { f.wcid = 7; }, "empty client-table entry"},
        {"WLAN index beyond the table", [](kxdev::TxFrameRecord& f) { f.wcid = 200; }, "beyond the table"},
        {"protected through the broadcast entry",
         [](kxdev::TxFrameRecord& f) {
             f.wcid = 0;
             f.frame[1] |= 0x40;
             f.protectedFrame = true;
         },
         "another peer"},
        {"protected without a key",
         [](kxdev::TxFrameRecord& f) {
             f.frame[1] |= 0x40;
             f.protectedFrame = true;
         },
         "without a key"},
        {"encrypted by the driver: the Protected bit in the frame only",
         [](kxdev::TxFrameRecord& f) { f.frame[1] |= 0x40; }, nullptr},
    };
    kxdev::TxFrameRecord f;
    f.endpoint = kxdev::kEndpointMgmtAndData0;
    f.qid = 7;
    f.wcid = 1;
    f.frame = Data(kPeer, false);
    f.frame[0] = 0xC0;  // deauthentication
    f.frame[1] = 0;
    Expect(f, cases);
}

// Sequence numbers on the air: the chip's record of each transmitter's counters. Each case is a run of
// frames; the check must report exactly the frames marked.
struct SeqFrame {
    uint8_t fc0;              // frame control byte 0 (type and subtype)
    std::vector<uint8_t> a1;  // receiver
    uint8_t ta;               // last byte of the transmitter's address
    uint16_t seq;
    uint8_t frag;
    bool retry;
    uint8_t tid;  // QoS control of a QoS data frame
    bool reported;
};

std::vector<uint8_t> SeqFrameBytes(const SeqFrame& s) {
    std::vector<uint8_t> f = Data(s.a1, (s.fc0 & 0x8C) == 0x88, s.tid);
    f[0] = s.fc0;
    f[1] = static_cast<uint8_t>(s.retry ? 0x08 : 0x00);
    f[15] = s.ta;
    f[22] = static_cast<uint8_t>((s.seq << 4) | s.frag);
    f[23] = static_cast<uint8_t>(s.seq >> 4);
    return f;
}

TEST(TxSequences, ARepeatedNumberIsReportedPerCounterUnlessRetried) {
    const std::vector<uint8_t> bcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<uint8_t> other = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x02};
    constexpr uint8_t kMgmt = 0xD0, kData = 0x08, kQos = 0x88, kQosNull = 0xC8, kBar = 0x84;
    constexpr uint8_t kAssocRsp = 0x10, kReassocReq = 0x20, kDisassoc = 0xA0;
    struct Case {
        const char* name;
        std::vector<SeqFrame> frames;
    } const cases[] = {
        {"management then non-QoS data with one number: one shared counter",
         {{kMgmt, kPeer, 1, 7, 0, false, 0, false}, {kData, kPeer, 1, 7, 0, false, 0, true}}},
        {"a retransmission with the Retry bit",
         {{kData, kPeer, 1, 7, 0, false, 0, false}, {kData, kPeer, 1, 7, 0, true, 0, false}}},
        {"fragments of one MSDU", {{kData, kPeer, 1, 9, 0, false, 0, false}, {kData, kPeer, 1, 9, 1, false, 0, false}}},
        {"one fragment twice", {{kData, kPeer, 1, 9, 1, false, 0, false}, {kData, kPeer, 1, 9, 1, false, 0, true}}},
        {"QoS data of two TIDs", {{kQos, kPeer, 1, 3, 0, false, 1, false}, {kQos, kPeer, 1, 3, 0, false, 2, false}}},
        {"QoS data of one TID", {{kQos, kPeer, 1, 3, 0, false, 5, false}, {kQos, kPeer, 1, 3, 0, false, 5, true}}},
        {"QoS-null counts in its TID",
         {{kQos, kPeer, 1, 3, 0, false, 0, false}, {kQosNull, kPeer, 1, 3, 0, false, 0, true}}},
        {"one TID to two receivers",
         {{kQos, kPeer, 1, 3, 0, false, 5, false}, {kQos, other, 1, 3, 0, false, 5, false}}},
        {"unicast QoS data and management frames count apart",
         {{kQos, kPeer, 1, 4, 0, false, 0, false}, {kMgmt, kPeer, 1, 4, 0, false, 0, false}}},
        {"group-addressed QoS data shares the management counter",
         {{kMgmt, kPeer, 1, 4, 0, false, 0, false}, {kQos, bcast, 1, 4, 0, false, 0, true}}},
        {"two transmitters", {{kMgmt, kPeer, 1, 4, 0, false, 0, false}, {kMgmt, kPeer, 2, 4, 0, false, 0, false}}},
        {"control frames carry no number",
         {{kBar, kPeer, 1, 0, 0, false, 0, false}, {kBar, kPeer, 1, 0, 0, false, 0, false}}},
        {"a new association restarts the pair's TID counters",
         {{kQos, kPeer, 1, 3, 0, false, 5, false},
          {kAssocRsp, kPeer, 1, 10, 0, false, 0, false},
          {kQos, kPeer, 1, 3, 0, false, 5, false}}},
        {"a reassociation request restarts them too",
         {{kQos, kPeer, 1, 3, 0, false, 5, false},
          {kReassocReq, kPeer, 1, 10, 0, false, 0, false},
          {kQos, kPeer, 1, 3, 0, false, 5, false}}},
        {"an association with another receiver keeps them",
         {{kQos, kPeer, 1, 3, 0, false, 5, false},
          {kAssocRsp, other, 1, 10, 0, false, 0, false},
          {kQos, kPeer, 1, 3, 0, false, 5, true}}},
        {"another transmitter's association keeps them",
         {{kQos, kPeer, 1, 3, 0, false, 5, false},
          {kAssocRsp, kPeer, 2, 10, 0, false, 0, false},
          {kQos, kPeer, 1, 3, 0, false, 5, true}}},
        {"a disassociation keeps them",
         {{kQos, kPeer, 1, 3, 0, false, 5, false},
          {kDisassoc, kPeer, 1, 10, 0, false, 0, false},
          {kQos, kPeer, 1, 3, 0, false, 5, true}}},
        {"an association keeps the shared counter",
         {{kMgmt, kPeer, 1, 4, 0, false, 0, false},
          {kAssocRsp, kPeer, 1, 5, 0, false, 0, false},
          {kMgmt, kPeer, 1, 4, 0, false, 0, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxdev::TxSequenceCheck check;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const std::vector<uint8_t> f = SeqFrameBytes(c.frames[i]);
            const std::string report = check.Check(f.data(), f.size());
            EXPECT_EQ(!report.empty(), c.frames[i].reported) << "frame " << i << ": " << report;
        }
    }
    // A counter that wraps uses its numbers again after 4,096 frames: no repeat.
    kxdev::TxSequenceCheck check;
    for (unsigned n = 0; n < 4096 + 10; ++n) {
        const std::vector<uint8_t> f =
            SeqFrameBytes({kMgmt, kPeer, 1, static_cast<uint16_t>(n & 0xFFF), 0, false, 0, false});
        ASSERT_TRUE(check.Check(f.data(), f.size()).empty()) << n;
    }
}

// A TDLS setup frame as the driver hands it (in the clear, through the access point: ToDS, Address 3 the peer)
// of `action` with `status`.
std::vector<uint8_t> TdlsSetupFrame(uint8_t ta, const std::vector<uint8_t>& peer, uint8_t action, uint8_t status) {
    std::vector<uint8_t> f = Data(kPeer, true, 5);
    f[15] = ta;
    for (size_t i = 0; i < 6; ++i) f[16 + i] = peer[i];
    const uint8_t body[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x89, 0x0D, 2, 12, action, status, 0, 1};
    std::copy(std::begin(body), std::end(body), f.begin() + 26);
    return f;
}

// The address of the transmitter ending in `ta` (as SeqFrameBytes and Data give it).
std::vector<uint8_t> TransmitterOf(uint8_t ta) { return {0x02, 0x11, 0x22, 0x33, 0x44, ta}; }

// A DLS action frame to the access point of `action` (0 request, 1 response with `status`, 2 teardown) naming
// `dest` and `source`, sent by the transmitter ending in `ta`.
std::vector<uint8_t> DlsFrame(uint8_t ta, uint8_t action, uint8_t status, const std::vector<uint8_t>& dest,
                              const std::vector<uint8_t>& source) {
    std::vector<uint8_t> f = Data(kPeer, false);
    f[0] = 0xD0;
    f[1] = 0;
    f[15] = ta;
    f.resize(24);
    f.push_back(2);
    f.push_back(action);
    if (action == 1) {
        f.push_back(status);
        f.push_back(0);
    }
    f.insert(f.end(), dest.begin(), dest.end());
    f.insert(f.end(), source.begin(), source.end());
    f.insert(f.end(), {0x01, 0x00, 0x00, 0x00});
    return f;
}

// A successful TDLS Setup Response or Confirm, a DLS Request or a successful DLS Response starts a new direct
// link: the pair's TID counters start afresh; a TDLS request, a refused response, a teardown, another pair's
// setup and any other frame leave them.
TEST(TxSequences, ASuccessfulDirectLinkSetupRestartsThePairsCounters) {
    const std::vector<uint8_t> direct = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x07};
    const std::vector<uint8_t> other = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x08};
    constexpr uint8_t kQos = 0x88;
    struct Case {
        const char* name;
        std::vector<uint8_t> setup;
        bool reported;
    } const cases[] = {
        {"a setup response, status 0", TdlsSetupFrame(1, direct, 1, 0), false},
        {"a setup confirm, status 0", TdlsSetupFrame(1, direct, 2, 0), false},
        {"a setup request", TdlsSetupFrame(1, direct, 0, 0), true},
        {"a refused response", TdlsSetupFrame(1, direct, 1, 37), true},
        {"a confirm naming another peer", TdlsSetupFrame(1, other, 2, 0), true},
        {"another transmitter's confirm", TdlsSetupFrame(2, direct, 2, 0), true},
        {"a confirm on the direct path (no DS bits, Address 1 the peer)",
         [&] {
             std::vector<uint8_t> f = TdlsSetupFrame(1, kPeer, 2, 0);
             f[1] = 0;
             for (size_t i = 0; i < 6; ++i) f[4 + i] = direct[i];
             return f;
         }(),
         false},
        {"a confirm relayed from the distribution system (FromDS only): no setup of this transmitter's",
         [&] {
             std::vector<uint8_t> f = TdlsSetupFrame(1, kPeer, 2, 0);
             f[1] = 0x02;
             for (size_t i = 0; i < 6; ++i) f[4 + i] = direct[i];
             return f;
         }(),
         true},
        {"a DLS request naming the peer as destination", DlsFrame(1, 0, 0, direct, TransmitterOf(1)), false},
        {"a DLS response, status 0, naming the peer as source", DlsFrame(1, 1, 0, TransmitterOf(1), direct), false},
        {"a refused DLS response", DlsFrame(1, 1, 37, TransmitterOf(1), direct), true},
        {"a DLS teardown", DlsFrame(1, 2, 0, direct, TransmitterOf(1)), true},
        {"a DLS request between two others", DlsFrame(1, 0, 0, other, TransmitterOf(2)), true},
        {"a frame too short for its body",
         [] {
             std::vector<uint8_t> f = TdlsSetupFrame(1, {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x07}, 2, 0);
             f.resize(38);
             return f;
         }(),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxdev::TxSequenceCheck check;
        const std::vector<uint8_t> first = SeqFrameBytes({kQos, direct, 1, 3, 0, false, 5, false});
        ASSERT_TRUE(check.Check(first.data(), first.size()).empty());
        check.NoteClearFrame(c.setup.data(), c.setup.size());
        const std::string report = check.Check(first.data(), first.size());
        EXPECT_EQ(!report.empty(), c.reported) << report;
    }
}

// The check remembers the last kWindow values of a counter: a value kWindow - 1 values back (or repeated by
// retries within them) is still a repeat, one kWindow values back is forgotten.
TEST(TxSequences, TheWindowForgetsOnlyValuesThatLeftIt) {
    constexpr uint8_t kMgmt = 0xD0;
    constexpr size_t kWindow = kxdev::TxSequenceCheck::kWindow;
    const auto frame = [](uint16_t seq, bool retry) {
        return SeqFrameBytes({kMgmt, kPeer, 1, seq, 0, retry, 0, false});
    };
    const struct {
        const char* name;
        size_t between;  // other values sent between the first and the repeat
        bool retries;    // the first value goes twice more with the Retry bit right after it
        bool reported;
    } cases[] = {
        {"one value back", 0, false, true},
        {"kWindow - 1 values back", kWindow - 1, false, true},
        {"kWindow values back", kWindow, false, false},
        {"retried twice, the first copy out of the window, the last kWindow - 1 values back", kWindow - 1, true, true},
        {"retried twice, every copy out of the window", kWindow, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxdev::TxSequenceCheck check;
        auto f = frame(100, false);
        ASSERT_TRUE(check.Check(f.data(), f.size()).empty());
        for (int r = 0; c.retries && r < 2; ++r) {
            f = frame(100, true);
            ASSERT_TRUE(check.Check(f.data(), f.size()).empty());
        }
        for (size_t k = 0; k < c.between; ++k) {
            f = frame(static_cast<uint16_t>(200 + k), false);
            ASSERT_TRUE(check.Check(f.data(), f.size()).empty()) << k;
        }
        f = frame(100, false);
        EXPECT_EQ(!check.Check(f.data(), f.size()).empty(), c.reported);
    }
}

}  // namespace test_tx_checks
