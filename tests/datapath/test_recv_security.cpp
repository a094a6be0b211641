// The receive path's security rules, with frames protected by the peers' cryptography and opened by the
// emulated chip: replay counters per key and TID, TKIP Michael on reassembled MSDUs (and the MIC failure
// reported only for a fresh TSC), reassembly under one temporal key and one transmitter within 100 ms, the
// group key of a frame's key id, group frames posing as fragments, the own broadcast relayed back, the
// chip's cipher-mismatch flag and the bound of the two-part aggregate report.
#include <gtest/gtest.h>

#include "driver/sta/sta_services.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/device/rx_device.h"
#include "sim/peers/peer_crypto.h"
#include "tests/datapath/recv_fixture.h"

namespace kxtest {
namespace test_recv_security {

const kxpeer::Bytes kTkA = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                            0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
const kxpeer::Bytes kTkB = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18,
                            0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90};
const kxpeer::Bytes kGtk = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                            0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
const kxpeer::Bytes kRxMic = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58};
const Addr kPeerB = {0x02, 0x0B, 0x0B, 0x0B, 0x0B, 0x02};
constexpr ULONG kMicFailureStatus = 0x40030009;  // NDIS_STATUS_DOT11_TKIP_MIC_FAILURE
constexpr uint8_t kGroupWcid = 2;
constexpr uint8_t kGroupKeyId = 2;

class RecvSecurity : public RecvFixture {
  protected:
    void SetUp() override {
        RecvFixture::SetUp();
        UseCcmp(kTkA);
        chip_ = std::make_unique<kxdev::RxDevice>([this](std::vector<uint8_t> b) { buffers_.push_back(std::move(b)); },
                                                  [this](const uint8_t* ta) -> std::optional<kxdev::RxPeerKey> {
                                                      if (std::equal(kAp.begin(), kAp.end(), ta)) return pairwise_;
                                                      if (std::equal(kPeerB.begin(), kPeerB.end(), ta))
                                                          return kxdev::RxPeerKey{3, 0, {}};
                                                      return std::nullopt;
                                                  },
                                                  [] {
                                                      kxdev::RxFilterView v;
                                                      v.ownAddresses.push_back(kSta);
                                                      v.bssids.push_back(kAp);
                                                      v.filterRegister = 0x73B86;
                                                      return v;
                                                  },
                                                  [](uint8_t keyId) -> std::optional<kxdev::RxPeerKey> {
                                                      if (keyId != kGroupKeyId) return std::nullopt;
                                                      return kxdev::RxPeerKey{kGroupWcid, 4, kGtk};
                                                  });
        CIPHER_KEY& g = pPort->SharedKey[kGroupKeyId];
        g.CipherAlg = CIPHER_AES;
        g.KeyLen = 16;
        std::copy(kGtk.begin(), kGtk.end(), g.Key);
        pPort->PortCfg.PacketFilter |= NDIS_PACKET_TYPE_BROADCAST;
    }
    // The pairwise key in the chip's entry of the AP and in the driver's key slot 0.
    void UseCcmp(const kxpeer::Bytes& tk) {
        pairwise_ = kxdev::RxPeerKey{kApWcid, 4, tk};
        CIPHER_KEY& k = pPort->SharedKey[0];
        k.CipherAlg = CIPHER_AES;
        k.KeyLen = 16;
        std::copy(tk.begin(), tk.end(), k.Key);
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
    }
    void UseTkip() {
        kxpeer::Bytes material = kTkA;
        material.insert(material.end(), 8, 0x00);  // transmit MIC key (unused here)
        material.insert(material.end(), kRxMic.begin(), kRxMic.end());
        pairwise_ = kxdev::RxPeerKey{kApWcid, 2, material};
        CIPHER_KEY& k = pPort->SharedKey[0];
        k.CipherAlg = CIPHER_TKIP;
        k.KeyLen = 16;
        std::copy(kTkA.begin(), kTkA.end(), k.Key);
        std::copy(kRxMic.begin(), kRxMic.end(), k.RxMic);
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_TKIP;
    }
    void Air(const Bytes& f) {
        kxsim::AirFrame a;
        a.bytes = f;
        a.signalDbm = -45;
        a.rate = 108;
        chip_->Receive(a);
        chip_->Flush();
        for (const auto& b : buffers_) Receive(b);
        buffers_.clear();
    }
    Bytes Ccmp(const Bytes& plain, uint64_t pn, const kxpeer::Bytes& tk = kTkA, uint8_t keyId = 0) const {
        const size_t hdr = (plain[0] & 0x80) != 0 ? 26 : 24;
        return kxpeer::CcmpEncrypt(tk, Bytes(plain.begin(), plain.begin() + hdr),
                                   Bytes(plain.begin() + hdr, plain.end()), pn, keyId);
    }
    Bytes Tkip(const Bytes& plain, uint64_t tsc) const {
        return kxpeer::TkipEncrypt(kTkA, Bytes(plain.begin(), plain.begin() + 24),
                                   Bytes(plain.begin() + 24, plain.end()), tsc, 0);
    }
    static Bytes Frag(const Addr& ta, const Addr& a3, uint8_t fc1, uint16_t seq, uint8_t frag, bool more,
                      const Bytes& body) {
        Bytes f = Hdr(0x08, static_cast<uint8_t>(fc1 | (more ? 0x04 : 0)), kSta, ta, a3, seq, frag);
        f.insert(f.end(), body.begin(), body.end());
        return f;
    }
    static Bytes Msdu(size_t n, uint8_t seed) {
        Bytes b = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00};
        for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(seed + i * 3));
        return b;
    }
    static ULONG MicFailures() {
        ULONG n = 0;
        for (const auto& r : kxsim::NdisHostStatusIndications()) n += r.code == kMicFailureStatus ? 1 : 0;
        return n;
    }
    // The bodies (from the LLC/SNAP header) the operating system received.
    std::vector<Bytes> Bodies() {
        std::vector<Bytes> out;
        for (const Bytes& f : Indicated()) out.emplace_back(f.begin() + 24, f.end());
        ReturnAll();
        kxsim::NdisHostClearReceiveIndications();
        return out;
    }

    // The operating system received the MSDU once (whole) or nothing.
    void ExpectWholeOrNothing(const Bytes& msdu, bool whole, const char* name) {
        const auto got = Bodies();
        if (whole) {
            ASSERT_EQ(got.size(), 1u) << name;
            EXPECT_EQ(got[0], msdu) << name;
        } else {
            EXPECT_TRUE(got.empty()) << name;
        }
    }

    std::unique_ptr<kxdev::RxDevice> chip_;
    std::vector<Bytes> buffers_;
    kxdev::RxPeerKey pairwise_;
};

// Replay counters: one per TID for QoS data and one for other data under each pairwise key, one for each
// group key; a new temporal key starts its counters over, the same key put in again keeps them.
TEST_F(RecvSecurity, ReplayTablePerKeyAndTid) {
    struct Step {
        const char* what;
        bool group;
        bool qos;
        uint8_t tid;
        uint64_t pn;
        const kxpeer::Bytes* install;  // a pairwise key put in (chip and driver) before this frame
        bool taken;
    };
    const Step steps[] = {
        {"first frame", false, true, 0, 100, nullptr, true},
        {"same PN again", false, true, 0, 100, nullptr, false},
        {"lower PN", false, true, 0, 99, nullptr, false},
        {"lower PN on another TID", false, true, 6, 50, nullptr, true},
        {"that TID's PN again", false, true, 6, 50, nullptr, false},
        {"non-QoS data keeps its own counter", false, false, 0, 10, nullptr, true},
        {"higher PN on TID 0", false, true, 0, 101, nullptr, true},
        {"group key: its own counter", true, false, 0, 5, nullptr, true},
        {"group key: replay", true, false, 0, 5, nullptr, false},
        {"the same pairwise key put in again keeps the counters", false, true, 0, 101, &kTkA, false},
        {"a new pairwise key starts over", false, true, 0, 1, &kTkB, true},
    };
    uint16_t seq = 100;
    const kxpeer::Bytes* tk = &kTkA;
    for (const Step& s : steps) {
        if (s.install != nullptr) {
            tk = s.install;
            UseCcmp(*tk);
        }
        const Bytes plain =
            s.group ? Downlink(kBcast, seq++, 0x0800, 30, 0x21) : Downlink(kSta, seq++, 0x0800, 30, 0x21, s.qos, s.tid);
        const Bytes f = s.group ? Ccmp(plain, s.pn, kGtk, kGroupKeyId) : Ccmp(plain, s.pn, *tk);
        Air(f);
        EXPECT_EQ(Bodies().size(), s.taken ? 1u : 0u) << s.what;
    }
    EXPECT_GE(pPort->MacUcastCounters.ullCCMPReplays, 4u);
}

// TKIP: a fragmented MSDU's Michael MIC (over the whole MSDU, in its last fragment) is checked after
// reassembly; a wrong one is a MIC failure and nothing goes up, a right one goes up without its 8 bytes.
// A WLAN index's pairwise counters start over alone; an index outside the table changes nothing (not the
// group counters behind it either).
TEST_F(RecvSecurity, RestartingOneIndexsCountersTouchesNothingElse) {
    RX_CFG* rx = pAd->pRxCfg;
    for (RX_REPLAY_COUNTERS& c : rx->PairwiseReplay) c.bInUse = TRUE;
    for (RX_REPLAY_COUNTERS& c : rx->GroupReplay) c.bInUse = TRUE;
    for (UCHAR outside : {UCHAR{RX_REPLAY_PAIRWISE_ENTRIES}, UCHAR{RX_REPLAY_PAIRWISE_ENTRIES + 1}})
        RecvRestartReplayCounters(pAd, outside);
    RecvRestartReplayCounters(pAd, 5);
    for (ULONG i = 0; i < RX_REPLAY_PAIRWISE_ENTRIES; ++i) EXPECT_EQ(rx->PairwiseReplay[i].bInUse, i != 5) << i;
    for (const RX_REPLAY_COUNTERS& c : rx->GroupReplay) EXPECT_TRUE(c.bInUse);
}

TEST_F(RecvSecurity, TkipMichaelOnReassembledFrames) {
    UseTkip();
    const struct {
        const char* name;
        bool corruptMic;
        ULONG failures;
    } cases[] = {{"Michael right", false, 0}, {"Michael wrong", true, 1}};
    uint16_t seq = 200;
    uint64_t tsc = 10;
    for (const auto& c : cases) {
        kxsim::NdisHostClearStatusIndications();
        const Bytes msdu = Msdu(300, static_cast<uint8_t>(seq));
        const kxpeer::Mac da = {kSta[0], kSta[1], kSta[2], kSta[3], kSta[4], kSta[5]};
        const kxpeer::Mac sa = {kSa[0], kSa[1], kSa[2], kSa[3], kSa[4], kSa[5]};
        Bytes mic = kxpeer::Michael(kRxMic, kxpeer::MichaelInput(da, sa, 0, msdu));
        if (c.corruptMic) mic[3] ^= 0x40;
        Bytes withMic = msdu;
        withMic.insert(withMic.end(), mic.begin(), mic.end());
        // Three fragments; the MIC straddles the last two.
        const size_t cut[] = {0, 120, 304, withMic.size()};
        for (uint8_t k = 0; k < 3; ++k) {
            const Bytes piece(withMic.begin() + static_cast<long>(cut[k]),
                              withMic.begin() + static_cast<long>(cut[k + 1]));
            Air(Tkip(Frag(kAp, kSa, 0x02, seq, k, k < 2, piece), tsc++));
        }
        const auto got = Bodies();
        if (c.failures == 0) {
            ASSERT_EQ(got.size(), 1u) << c.name;
            EXPECT_EQ(got[0], msdu) << c.name;
        } else {
            EXPECT_TRUE(got.empty()) << c.name;
        }
        EXPECT_EQ(MicFailures(), c.failures) << c.name;
        ++seq;
    }
}

// A Michael failure counts only for a frame whose TSC is new: a replayed frame with a broken MIC is dropped
// without a report (countermeasures are not for an attacker to start).
TEST_F(RecvSecurity, MichaelFailureOfAReplayedFrameIsNotReported) {
    UseTkip();
    const Bytes good = Downlink(kSta, 300, 0x0800, 40, 0x44);
    // The chip checks Michael of whole frames: a good MIC appended to the MSDU.
    auto withMic = [](const Bytes& plain, bool corrupt) {
        const kxpeer::Mac da = {kSta[0], kSta[1], kSta[2], kSta[3], kSta[4], kSta[5]};
        const kxpeer::Mac sa = {kSa[0], kSa[1], kSa[2], kSa[3], kSa[4], kSa[5]};
        Bytes mic = kxpeer::Michael(kRxMic, kxpeer::MichaelInput(da, sa, 0, Bytes(plain.begin() + 24, plain.end())));
        if (corrupt) mic[0] ^= 1;
        Bytes f = plain;
        f.insert(f.end(), mic.begin(), mic.end());
        return f;
    };
    Air(Tkip(withMic(good, false), 50));
    ASSERT_EQ(Bodies().size(), 1u);
    const struct {
        const char* name;
        uint64_t tsc;
        ULONG failures;
    } cases[] = {{"replayed TSC, broken MIC", 50, 0}, {"older TSC, broken MIC", 49, 0}, {"new TSC, broken MIC", 51, 1}};
    for (const auto& c : cases) {
        kxsim::NdisHostClearStatusIndications();
        Air(Tkip(withMic(good, true), c.tsc));
        EXPECT_TRUE(Bodies().empty()) << c.name;
        EXPECT_EQ(MicFailures(), c.failures) << c.name;
    }
}

// Fragments are joined only under one temporal key: a key put in between them (same key id, same WLAN
// index, the next PN) ends the reassembly. So does a link down between them.
TEST_F(RecvSecurity, ReassemblyEndsAtAKeyChangeAndAtLinkDown) {
    const Bytes msdu = Msdu(200, 7);
    const Bytes p0(msdu.begin(), msdu.begin() + 100), p1(msdu.begin() + 100, msdu.end());
    const struct {
        const char* name;
        int between;  // 0 nothing, 1 a new pairwise key, 2 link down
        bool whole;
    } cases[] = {{"same key", 0, true}, {"new key between the fragments", 1, false}, {"link down between", 2, false}};
    uint16_t seq = 400;
    uint64_t pn = 1000;
    for (const auto& c : cases) {
        UseCcmp(kTkA);
        Air(Ccmp(Frag(kAp, kSa, 0x02, seq, 0, true, p0), pn++));
        const kxpeer::Bytes* second = &kTkA;
        if (c.between == 1) {
            UseCcmp(kTkB);
            second = &kTkB;
        } else if (c.between == 2) {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            RecvResetLinkState(pAd);
            KeLowerIrql(old);
        }
        Air(Ccmp(Frag(kAp, kSa, 0x02, seq, 1, false, p1), pn++, *second));
        ExpectWholeOrNothing(msdu, c.whole, c.name);
        seq += 10;   // the same slot each time
        pn += 5000;  // above what any earlier key saw
    }
}

// Reassembly on an open link: one transmitter (a second one of the own network cannot continue its
// fragments), and no more than 100 ms from the first fragment.
TEST_F(RecvSecurity, ReassemblyTransmitterAndTimeOut) {
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
    pPort->OpStatusFlags = fOP_STATUS_ADHOC_ON | fOP_STATUS_MEDIA_CONNECTED;  // Address 3 names the network
    const Bytes msdu = Msdu(200, 9);
    const Bytes p0(msdu.begin(), msdu.begin() + 100), p1(msdu.begin() + 100, msdu.end());
    const struct {
        const char* name;
        Addr second;
        uint64_t wait;
        bool whole;
    } cases[] = {
        {"one transmitter", kOtherAp, 0, true},
        {"second transmitter of the own network", kPeerB, 0, false},
        {"99 ms", kOtherAp, kxsim::Ms(99), true},
        {"101 ms", kOtherAp, kxsim::Ms(101), false},
    };
    uint16_t seq = 500;
    for (const auto& c : cases) {
        Air(Frag(kOtherAp, kAp, 0x00, seq, 0, true, p0));
        if (c.wait != 0) kxsim::RunFor(c.wait);
        Air(Frag(c.second, kAp, 0x00, seq, 1, false, p1));
        ExpectWholeOrNothing(msdu, c.whole, c.name);
        seq += 10;
    }
}

// Group frames: opened with the group key of their key id; never fragments; the own broadcast relayed back
// by the AP is not taken again; a plaintext group frame is refused on a protected link however it poses.
TEST_F(RecvSecurity, GroupFrameTable) {
    const Bytes body = Msdu(60, 0x31);
    auto group = [&](uint8_t fc1, uint16_t seq, uint8_t frag, const Addr& a3) {
        Bytes f = Hdr(0x08, fc1, kBcast, kAp, a3, seq, frag);
        f.insert(f.end(), body.begin(), body.end());
        return f;
    };
    const struct {
        const char* name;
        Bytes frame;
        bool taken;
    } cases[] = {
        {"group key, its key id", Ccmp(group(0x02, 600, 0, kSa), 10, kGtk, kGroupKeyId), true},
        {"group key under another key id", Ccmp(group(0x02, 601, 0, kSa), 11, kGtk, 1), false},
        {"protected, More Fragments", Ccmp(group(0x06, 602, 0, kSa), 12, kGtk, kGroupKeyId), false},
        {"protected, fragment 1 alone", Ccmp(group(0x02, 603, 1, kSa), 13, kGtk, kGroupKeyId), false},
        {"plaintext, fragment 1 alone", group(0x02, 604, 1, kSa), false},
        {"plaintext, whole", group(0x02, 605, 0, kSa), false},
        {"own broadcast relayed back", Ccmp(group(0x02, 606, 0, kSta), 14, kGtk, kGroupKeyId), false},
        {"next group frame", Ccmp(group(0x02, 607, 0, kSa), 15, kGtk, kGroupKeyId), true},
    };
    pPort->ExcludeUnencrypted = 1;
    for (const auto& c : cases) {
        Air(c.frame);
        const auto got = Bodies();
        ASSERT_EQ(got.size(), c.taken ? 1u : 0u) << c.name;
        if (c.taken) {
            EXPECT_EQ(got[0], body) << c.name;
        }
    }
}

// The chip's cipher-mismatch flags: a protected frame the chip could not match to its key is undecryptable
// and dropped; the flag on an unprotected frame does not drop it.
TEST_F(RecvSecurity, CipherMismatchFlags) {
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;  // a protected link
    const struct {
        const char* name;
        bool protectedFrame;
        bool taken;
    } cases[] = {{"protected", true, false},
                 // The error check lets it by, but a CCMP link takes no data in the clear.
                 {"unprotected", false, false}};
    uint16_t seq = 700;
    for (const auto& c : cases) {
        const ULONGLONG before = pPort->MacUcastCounters.ullWEPUndecryptableCount;
        kxdev::RxUnitInfo u = FromAp();
        u.cipherMismatch = true;
        u.group1 = c.protectedFrame;
        u.pn = seq;
        ReceiveFrame(u, Downlink(kSta, seq++, 0x0800, 20, 0x5C, false, 0, c.protectedFrame ? 0x40 : 0));
        EXPECT_EQ(Bodies().size(), c.taken ? 1u : 0u) << c.name;
        EXPECT_EQ(pPort->MacUcastCounters.ullWEPUndecryptableCount - before, c.protectedFrame ? 1u : 0u) << c.name;
    }
}

// The two-part aggregate report copies each part into a record's buffer: a first part longer than that
// buffer is dropped (the second, which fits, still goes up).
TEST_F(RecvSecurity, AggregateReportBoundsItsFirstPart) {
    const USHORT length1 = INDICATE_PART_BUFFER_LEN;  // header + Length1 exceeds the record's buffer
    const USHORT length2 = 100;
    Bytes buffer(24 + length1 + 12 + length2 + 2, 0x3C);
    const Bytes head = Hdr(0x08, 0x02, kSta, kAp, kSa, 800);
    std::copy(head.begin(), head.end(), buffer.begin());
    const ULONG freeBefore = pAd->pRxCfg->FreeCount;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Ndis6CommonReportEthFrameToLLCAgg(pAd, pPort, buffer.data(), static_cast<ULONG>(buffer.size()), length1, length2,
                                      0);
    RecordWaitToIndicateRxPktsNumbyPort(pAd, 0);
    KeLowerIrql(old);
    const auto ind = Indicated();
    ASSERT_EQ(ind.size(), 1u);
    EXPECT_EQ(ind[0].size(), 24u + 6 + length2 + 2);
    // The dropped part's record is back on the free list; only the part that went up holds one.
    EXPECT_EQ(pAd->pRxCfg->FreeCount, freeBefore - 1);
}

// A protected individually addressed frame whose WLAN index lies beyond the table of pairwise counters has
// no counter to be tested against: it is dropped, however new its PN. The same frame under the index of
// the access point's entry is taken.
TEST_F(RecvSecurity, AProtectedFrameOfAnIndexBeyondTheCountersIsDropped) {
    const struct {
        const char* name;
        uint8_t wlanIndex;
        bool taken;
    } cases[] = {
        {"the access point's index", kApWcid, true},
        {"the first index beyond the counters", RX_REPLAY_PAIRWISE_ENTRIES, false},
        {"the next one", RX_REPLAY_PAIRWISE_ENTRIES + 1, false},
    };
    uint16_t seq = 900;
    uint64_t pn = 500;
    for (const auto& c : cases) {
        kxdev::RxUnitInfo u = FromAp();
        u.wlanIndex = c.wlanIndex;
        u.group1 = true;
        u.pn = pn++;
        ReceiveFrame(u, Downlink(kSta, seq++, 0x0800, 20, 0x6D, false, 0, 0x40));
        EXPECT_EQ(Bodies().size(), c.taken ? 1u : 0u) << c.name;
    }
}

}  // namespace test_recv_security
}  // namespace kxtest
