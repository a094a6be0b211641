// Receive-side attacks on a WPA2-PSK (CCMP) link, played on the air by a scripted radio next to the access
// point. The adapter is connected by the operating system's own sequence (its supplicant answers the 4-way
// handshake); the attacker then injects frames as the access point's address: plaintext fragments, mixed
// plaintext and protected fragments, a plaintext group frame posing as a last fragment, a genuine CCMP frame
// whose A-MSDU Present bit was turned on (the bit is outside CCMP's integrity check), and replays of
// genuine protected frames, unicast per TID and group. The attacker holds the temporal keys only to stand
// for the frames it captured: every protected frame it sends is one the access point could have sent.
//
// Each case says what the operating system must receive, byte for byte: the genuine frames once, nothing the
// attacker made up. The evidence is the native Wi-Fi stack's side (the NET_BUFFER_LISTs indicated to it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/softap/mac_table.h"
#include "host/native_wifi_os.h"
#include "host/os_adhoc.h"
#include "host/os_connect.h"
#include "host/os_supplicant.h"
#include "host/os_supplicant_session.h"
#include "platform/ndis/dot11_keys.h"
#include "sim/peers/peer_crypto.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/air_evidence.h"
#include "tests/support/rx_attack_frames.h"
#include "tests/support/test_frames.h"

namespace test_rx_attacks_air {

using kxhost::Bytes;
using kxpeer::Mac;

constexpr uint16_t kEtherTypeTest = 0x88B5;  // local experimental
constexpr const char* kPassphrase = "correct horse battery";
const Mac kDsHost = {0x02, 0xD5, 0x00, 0x00, 0x00, 0x01};
const Mac kAttacker = {0x02, 0xBA, 0xD0, 0x00, 0x00, 0x66};
const Mac kEvilSource = {0x02, 0xBA, 0xD0, 0x00, 0x00, 0x99};

kxpeer::ApConfig Network() {
    kxpeer::ApConfig c;
    c.ssid = "kx-rx-attacks";
    c.channel = 6;
    c.security = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
    return c;
}

// A radio that only sends what the test forges.
class Attacker : public kxpeer::RadioPeer {
  public:
    Attacker(kxsim::Medium& air, unsigned channel) : RadioPeer(air, "attacker", kAttacker, channel) {}
    using RadioPeer::Inject;

  protected:
    void OnFrame(const kxsim::AirFrame&) override {}
};

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 29 + i * 5);
    return b;
}

// MSDUs in a failure message: their count, then each one's length and first bytes.
std::string Describe(const std::vector<Bytes>& msdus) {
    std::string s = std::to_string(msdus.size()) + " MSDUs:";
    for (const Bytes& m : msdus)
        s += " " + std::to_string(m.size()) + ":" +
             kxpeer::Hex(Bytes(m.begin(), m.begin() + std::min<size_t>(m.size(), 4)));
    return s;
}

// What one injected frame is made of.
struct Forged {
    // CcmpOtherKey: protected under the key of the other kind (a group-addressed frame under the pairwise
    // key with key id 0, an individually addressed one under the group key with its key id).
    // PlainAmsdu: in the clear, QoS with A-MSDU Present set.
    enum Kind { Plain, Ccmp, CcmpFlipAmsdu, CcmpOtherKey, PlainAmsdu } kind = Plain;
    bool group = false;  // to the broadcast address, under the group key when protected
    bool qos = false;
    uint8_t tid = 0;
    uint16_t seq = 0;
    uint8_t frag = 0;
    bool more = false;
    uint64_t pn = 0;
    Bytes body;  // from the LLC/SNAP header on (or a fragment's piece)
};

struct AttackCase {
    const char* name;
    std::vector<Forged> frames;
    std::vector<Bytes> expected;  // what the operating system receives of the test EtherType, in order
};

class RxAttacksAir : public kxtest::HostApOnAir {
  protected:
    RxAttacksAir() : HostApOnAir(3, 11, Network()) {}
    void SetUp() override {
        HostApOnAir::SetUp();
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
        attacker_ = std::make_unique<Attacker>(*air_, Network().channel);
    }
    void TearDown() override {
        if (os_) os_->ReturnHeldNow();
        supplicant_.reset();
        attacker_.reset();
        os_.reset();
        HostApOnAir::TearDown();
    }

    void Connect() {
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        kxhost::OsConnectProfile p;
        p.ssid = Network().ssid;
        p.security = "wpa2-psk";
        p.passphrase = kPassphrase;
        const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
        ASSERT_TRUE(o.connected);
        ASSERT_EQ(o.connectionStatus, 0u);
        supplicant_ = o.supplicant;
        const auto self = kxhost::OsCurrentAddress(*os_);
        ASSERT_TRUE(self.has_value());
        self_ = *self;
        const auto ptk = ap_->PairwiseKeyOf(self_);
        ASSERT_TRUE(ptk.has_value());
        ASSERT_EQ(ptk->cipher, kxpeer::kCipherCcmp);
        tk_ = ptk->key;
        ASSERT_TRUE(ap_->GroupKey().Set());
    }

    Bytes Build(const Forged& f) const {
        const Mac bssid = Network().bssid;
        const Mac da = f.group ? kxpeer::kBroadcastMac : self_;
        Bytes h = {static_cast<uint8_t>(f.qos ? 0x88 : 0x08), static_cast<uint8_t>(0x02 | (f.more ? 0x04 : 0)), 0, 0};
        h.insert(h.end(), da.begin(), da.end());
        h.insert(h.end(), bssid.begin(), bssid.end());
        h.insert(h.end(), kDsHost.begin(), kDsHost.end());
        h.push_back(static_cast<uint8_t>((f.seq << 4) | (f.frag & 0xF)));
        h.push_back(static_cast<uint8_t>(f.seq >> 4));
        if (f.qos) h.insert(h.end(), {static_cast<uint8_t>(f.tid | (f.kind == Forged::PlainAmsdu ? 0x80 : 0)), 0});
        if (f.kind == Forged::Plain || f.kind == Forged::PlainAmsdu) return Cat(h, f.body);
        const bool groupKey = f.group != (f.kind == Forged::CcmpOtherKey);
        const Bytes& key = groupKey ? ap_->GroupKey().key : tk_;
        const uint8_t keyId = groupKey ? ap_->GroupKey().keyId : 0;
        Bytes out = kxpeer::CcmpEncrypt(key, h, f.body, f.pn, keyId);
        if (f.kind == Forged::CcmpFlipAmsdu) out[24] |= 0x80;  // A-MSDU Present, not covered by the MIC
        return out;
    }

    // Sends a case's frames from the attacker's radio and compares what the operating system received.
    void Play(const AttackCase& c) {
        const size_t before = os_->ReceiveIndications().size();
        for (const Forged& f : c.frames) {
            ASSERT_TRUE(attacker_->Inject(Build(f), 108)) << c.name;
            host_.Run(kxsim::Ms(5));
        }
        host_.Run(kxsim::Ms(20));
        const std::vector<Bytes> got = ReceivedSince(before);
        EXPECT_TRUE(got == c.expected) << c.name << ": the operating system got " << Describe(got) << ", expected "
                                       << Describe(c.expected);
        os_->ReturnHeldNow();
    }

    // The test EtherType's MSDUs the operating system received since `from` indications.
    std::vector<Bytes> ReceivedSince(size_t from) const {
        std::vector<Bytes> got;
        const auto received = os_->ReceiveIndications();
        for (size_t i = from; i < received.size(); ++i)
            for (const Bytes& f : received[i].frames)
                if (auto v = kxhost::ReadDataFrame(f); v && v->etherType == kEtherTypeTest) got.push_back(v->payload);
        return got;
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
    std::unique_ptr<Attacker> attacker_;
    std::shared_ptr<kxhost::OsSupplicantSession> supplicant_;
    Mac self_{};
    Bytes tk_;
};

TEST_F(RxAttacksAir, EveryForgedFrameIsRefusedAndGenuineOnesArriveOnce) {
    Connect();
    if (HasFatalFailure()) return;
    const Bytes snap = kxpeer::Snap(kEtherTypeTest);
    const Bytes genuine = Pattern(120, 1);
    const Bytes msdu = Cat(snap, genuine);
    const Bytes injected = Pattern(64, 2);  // what the attacker wants the OS to take
    // Pieces of one MSDU for the fragment cases.
    const Bytes piece0(msdu.begin(), msdu.begin() + 60);
    const Bytes piece1(msdu.begin() + 60, msdu.end());

    // A genuine MSDU that, read as an A-MSDU, is an LLC header posing as a subframe header followed by the
    // attacker's subframe: DA the station, SA the attacker's pick, its own LLC/SNAP header and payload.
    const Bytes carrier = kxtest::AmsduCarrier(snap, self_, kEvilSource, kEtherTypeTest, injected);
    // The same in the clear, its first subframe header reading as an EAPOL LLC header.
    const Bytes eapolCarrier =
        kxtest::AmsduCarrier(kxpeer::Snap(kxpeer::kEtherTypeEapol), self_, kEvilSource, kEtherTypeTest, injected);

    uint64_t pn = 1000000;  // above anything the access point sent
    uint16_t seq = 3000;
    const std::vector<AttackCase> cases = {
        {"plaintext fragments on a protected link",
         {{Forged::Plain, false, false, 0, seq, 0, true, 0, piece0},
          {Forged::Plain, false, false, 0, seq, 1, false, 0, piece1}},
         {}},
        {"protected first fragment, plaintext last fragment",
         {{Forged::Ccmp, false, false, 0, static_cast<uint16_t>(seq + 1), 0, true, pn++, piece0},
          {Forged::Plain, false, false, 0, static_cast<uint16_t>(seq + 1), 1, false, 0, piece1}},
         {}},
        {"plaintext first fragment, protected last fragment",
         {{Forged::Plain, false, false, 0, static_cast<uint16_t>(seq + 2), 0, true, 0, piece0},
          {Forged::Ccmp, false, false, 0, static_cast<uint16_t>(seq + 2), 1, false, pn++, piece1}},
         {}},
        {"plaintext broadcast as a last fragment (number 1, More Fragments clear)",
         {{Forged::Plain, true, false, 0, static_cast<uint16_t>(seq + 3), 1, false, 0, Cat(snap, injected)}},
         {}},
        {"protected broadcast as a last fragment",
         {{Forged::Ccmp, true, false, 0, static_cast<uint16_t>(seq + 4), 1, false, 5000, Cat(snap, injected)}},
         {}},
        {"plaintext unicast data as the access point",
         {{Forged::Plain, false, false, 0, static_cast<uint16_t>(seq + 16), 0, false, 0, Cat(snap, injected)}},
         {}},
        {"plaintext broadcast data as the access point",
         {{Forged::Plain, true, false, 0, static_cast<uint16_t>(seq + 17), 0, false, 0, Cat(snap, injected)}},
         {}},
        {"plaintext QoS data as the access point",
         {{Forged::Plain, false, true, 3, static_cast<uint16_t>(seq + 18), 0, false, 0, Cat(snap, injected)}},
         {}},
        {"plaintext A-MSDU whose first subframe header reads as an EAPOL LLC header",
         {{Forged::PlainAmsdu, false, true, 0, static_cast<uint16_t>(seq + 19), 0, false, 0, eapolCarrier}},
         {}},
        {"A-MSDU Present turned on in a genuine CCMP frame",
         {{Forged::CcmpFlipAmsdu, false, true, 0, static_cast<uint16_t>(seq + 5), 0, false, pn++, carrier}},
         {}},
        {"unicast replay: the same protected frame twice",
         {{Forged::Ccmp, false, true, 0, static_cast<uint16_t>(seq + 6), 0, false, pn, msdu},
          {Forged::Ccmp, false, true, 0, static_cast<uint16_t>(seq + 6), 0, false, pn, msdu}},
         {genuine}},
        {"unicast replay: an older PN on the same TID",
         {{Forged::Ccmp, false, true, 0, static_cast<uint16_t>(seq + 7), 0, false, pn - 10, msdu}},
         {}},
        {"each TID its own counter: a lower PN on TID 5 is new, again on TID 5 a replay",
         {{Forged::Ccmp, false, true, 5, static_cast<uint16_t>(seq + 8), 0, false, pn - 5, msdu},
          {Forged::Ccmp, false, true, 5, static_cast<uint16_t>(seq + 9), 0, false, pn - 5, msdu}},
         {genuine}},
        {"group replay under the group key",
         {{Forged::Ccmp, true, false, 0, static_cast<uint16_t>(seq + 10), 0, false, 7000, msdu},
          {Forged::Ccmp, true, false, 0, static_cast<uint16_t>(seq + 11), 0, false, 7000, msdu},
          {Forged::Ccmp, true, false, 0, static_cast<uint16_t>(seq + 12), 0, false, 6999, msdu}},
         {genuine}},
        // Every client of the network holds the group key: one of them may send a frame to this station alone
        // under it, posing as the access point. A key is taken for its own kind of frame only.
        {"an individually addressed frame under the group key",
         {{Forged::CcmpOtherKey, false, true, 0, static_cast<uint16_t>(seq + 14), 0, false, 9000, msdu}},
         {}},
        {"a group-addressed frame under the pairwise key (key id 0)",
         {{Forged::CcmpOtherKey, true, false, 0, static_cast<uint16_t>(seq + 15), 0, false, pn + 100, msdu}},
         {}},
        {"the reference: a genuine protected MSDU after all this still arrives",
         {{Forged::Ccmp, false, true, 0, static_cast<uint16_t>(seq + 13), 0, false, pn + 1, msdu}},
         {genuine}},
        // CCMP's AAD covers the QoS Control field: a frame without it and one of TID 0 keep counters apart.
        {"under CCMP a frame without QoS Control keeps its own counter apart from TID 0's",
         {{Forged::Ccmp, false, true, 0, static_cast<uint16_t>(seq + 20), 0, false, pn + 50, msdu},
          {Forged::Ccmp, false, false, 0, static_cast<uint16_t>(seq + 21), 0, false, pn + 40, msdu}},
         {genuine, genuine}},
    };
    for (const AttackCase& c : cases) {
        Play(c);
        if (HasFatalFailure()) return;
    }
    EXPECT_NE(ap_->Station(self_), nullptr);
}

// Under a recipient block-ack agreement MPDUs of one TID arrive out of order inside the window (a
// retransmission carries a lower PN than MPDUs sent after it): the replay test judges them in the order the
// reordering hands them up, so a retransmission is indicated once and in order, while a PN seen before is
// still refused, on arrival or when the frame holding the same PN comes up first.
TEST_F(RxAttacksAir, UnderBlockAckRetransmissionsInsideTheWindowArriveOnceInOrderAndReplaysAreRefused) {
    Connect();
    if (HasFatalFailure()) return;
    constexpr uint8_t kTid = 5;
    constexpr uint16_t kSsn = 400;
    ap_->RequestBlockAck(self_, kTid, 64, 0, kSsn);
    host_.Run(kxsim::Ms(20));
    PMAC_TAB_ENTRY pAp = MacTabFindEntryByAddr(pPort, Network().bssid.data());
    ASSERT_NE(pAp, nullptr);
    const UCHAR rec = pAp->BARecWcidArray[kTid];
    ASSERT_NE(rec, 0);
    ASSERT_EQ(pPort->BATable.BARecEntry[rec].REC_BA_Status, Recipient_Active);

    const Bytes snap = kxpeer::Snap(kEtherTypeTest);
    auto msdu = [&](unsigned k) { return Pattern(90 + k, static_cast<uint8_t>(40 + k)); };
    constexpr uint64_t kPn = 2000000;  // above anything the access point sent
    // MPDU k: sequence number kSsn + k under PN kPn + k, unless a case says otherwise.
    auto mpdu = [&](unsigned k, uint64_t pn) {
        Forged f;
        f.kind = Forged::Ccmp;
        f.qos = true;
        f.tid = kTid;
        f.seq = static_cast<uint16_t>(kSsn + k);
        f.pn = pn;
        f.body = Cat(snap, msdu(k));
        return f;
    };
    // A frame without QoS Control (no block-ack session) carrying MSDU 9 under PN pn.
    auto plain = [&](uint64_t pn) {
        Forged f;
        f.kind = Forged::Ccmp;
        f.seq = static_cast<uint16_t>(kSsn + 100);
        f.pn = pn;
        f.body = Cat(snap, msdu(9));
        return f;
    };
    const std::vector<AttackCase> steps = {
        {"MPDU 0 in order", {mpdu(0, kPn)}, {msdu(0)}},
        {"MPDUs 2 and 3 wait for the lost MPDU 1", {mpdu(2, kPn + 2), mpdu(3, kPn + 3)}, {}},
        {"the retransmitted MPDU 1 (lower PN) releases 1, 2, 3 in order",
         {mpdu(1, kPn + 1)},
         {msdu(1), msdu(2), msdu(3)}},
        {"a replay of MPDU 3's PN under the next sequence number", {mpdu(4, kPn + 3)}, {}},
        {"the genuine MPDU 4", {mpdu(4, kPn + 4)}, {msdu(4)}},
        {"held MPDU 6 and a frame replaying its PN wait for MPDU 5; the replay is refused as it comes up",
         {mpdu(6, kPn + 6), mpdu(7, kPn + 6), mpdu(5, kPn + 5)},
         {msdu(5), msdu(6)}},
        {"the same MPDU again, as sent", {mpdu(6, kPn + 6)}, {}},
        {"the reference: the next MPDU", {mpdu(8, kPn + 8)}, {msdu(8)}},
        {"a frame without QoS Control keeps its own counter: a PN below the reordered TID's is new",
         {plain(kPn + 1)},
         {msdu(9)}},
    };
    for (const AttackCase& c : steps) {
        Play(c);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(pPort->BATable.BARecEntry[rec].NumOfRxPkt, 0);
}

// Frames the access point really sent, recorded off the air and played again after the key they came under
// was replaced: group frames after a group rekey (the new key under the other key id), unicast frames after
// a new 4-way handshake. Each new key starts its own counters from the sender's own entry and key id: the
// access point's first frames under it, with packet numbers no higher than before the rekey, arrive; a
// recorded frame played again, under the old key or under the new one, does not. The evidence is what the
// operating system received.
TEST_F(RxAttacksAir, AfterARekeyOldFramesPlayedAgainAreRefusedAndTheNewKeysFramesArrive) {
    Connect();
    if (HasFatalFailure()) return;
    std::mutex mu;
    std::vector<Bytes> heard;  // the access point's protected data frames, as sent
    const kxsim::Medium::RadioId apRadio = ap_->Radio();
    const kxsim::Medium::RadioId listener =
        air_->AddRadio("listener", Network().channel, [&](const kxsim::AirFrame& f) {
            if (f.from != apRadio || f.bytes.size() < 24 || ((f.bytes[0] >> 2) & 3) != 2 || (f.bytes[1] & 0x40) == 0 ||
                (f.bytes[1] & 0x08) != 0)
                return;
            std::lock_guard<std::mutex> lk(mu);
            heard.push_back(f.bytes);
        });
    uint16_t seq = 3500;
    // The frame the access point sends with an MSDU, as recorded; the MSDU must reach the OS once.
    auto apSends = [&](bool group, uint8_t seed) {
        const size_t before = os_->ReceiveIndications().size();
        {
            std::lock_guard<std::mutex> lk(mu);
            heard.clear();
        }
        const Bytes body = Pattern(90, seed);
        ap_->SendFromDs({group ? kxpeer::kBroadcastMac : self_, kDsHost, 0, Cat(kxpeer::Snap(kEtherTypeTest), body)});
        host_.Run(kxsim::Ms(30));
        EXPECT_TRUE(ReceivedSince(before) == std::vector<Bytes>{body})
            << "MSDU " << int(seed) << ": the operating system got " << Describe(ReceivedSince(before));
        os_->ReturnHeldNow();
        std::lock_guard<std::mutex> lk(mu);
        return heard.empty() ? Bytes() : heard.back();
    };
    // A recorded frame again under a new sequence number (outside CCMP's protection): the OS gets nothing.
    auto replay = [&](const Bytes& frame, const char* what) {
        ASSERT_FALSE(frame.empty()) << what << ": nothing recorded";
        Bytes f = frame;
        ++seq;
        f[22] = static_cast<uint8_t>((seq << 4) | (f[22] & 0x0F));
        f[23] = static_cast<uint8_t>(seq >> 4);
        const size_t before = os_->ReceiveIndications().size();
        ASSERT_TRUE(attacker_->Inject(f, 108));
        host_.Run(kxsim::Ms(20));
        EXPECT_TRUE(ReceivedSince(before).empty()) << what << ": the operating system got it again";
        os_->ReturnHeldNow();
    };

    const Bytes oldGroup = apSends(true, 10);
    const Bytes oldUnicast = apSends(false, 11);
    apSends(false, 12);  // the pairwise counter past the recorded frame's

    ap_->RekeyGroup();
    host_.Run(kxsim::Ms(200));
    ASSERT_EQ(ap_->GroupKey().keyId, 2) << "the group key moved to the other key id";
    const Bytes newGroup = apSends(true, 20);  // its packet number starts over, not above the recorded frame's
    replay(oldGroup, "a group frame under the old group key, once the new key's counter runs");
    replay(newGroup, "the first group frame under the new group key");
    apSends(true, 21);

    const Bytes oldTk = tk_;
    ap_->RekeyPairwise(self_);
    host_.Run(kxsim::Ms(200));
    ASSERT_NE(ap_->PairwiseKeyOf(self_).value().key, oldTk) << "a new pairwise key";
    const Bytes newUnicast = apSends(false, 30);
    replay(oldUnicast, "a unicast frame under the old pairwise key");
    replay(newUnicast, "the first unicast frame under the new pairwise key");
    apSends(false, 31);
    air_->RemoveRadio(listener);
}

// How many EAPOL frames the operating system was indicated since `from` indications.
size_t EapolIndicatedSince(const kxhost::NativeWifiOs& os, size_t from) {
    size_t n = 0;
    const auto received = os.ReceiveIndications();
    for (size_t i = from; i < received.size(); ++i)
        for (const Bytes& f : received[i].frames)
            if (auto v = kxhost::ReadDataFrame(f); v && v->etherType == kxpeer::kEtherTypeEapol) ++n;
    return n;
}

// An EAPOL-Key message 1 sent in the clear as the access point once the pairwise key is in place (unicast,
// and as QoS data): the access point's own frames come protected now, so it is a forgery or an old message
// played again. The operating system's supplicant never sees it (its exemption of 802.1X holds only while no
// key-mapping key is in place); the access point's genuine group key message, protected, still reaches it.
TEST_F(RxAttacksAir, PlaintextEapolAfterThePairwiseKeyNeverReachesTheOs) {
    Connect();
    if (HasFatalFailure()) return;
    const size_t before = os_->ReceiveIndications().size();
    for (const bool qos : {false, true}) {
        Forged f;
        f.qos = qos;
        f.seq = static_cast<uint16_t>(qos ? 3601 : 3600);
        f.body = kxtest::EapolKeyMessage1();
        ASSERT_TRUE(attacker_->Inject(Build(f), 108));
        host_.Run(kxsim::Ms(20));
    }
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(EapolIndicatedSince(*os_, before), 0u) << "a plaintext EAPOL-Key frame reached the OS";
    os_->ReturnHeldNow();

    const uint8_t keyIdBefore = ap_->GroupKey().keyId;
    const size_t mark = os_->ReceiveIndications().size();
    ap_->RekeyGroup();
    host_.Run(kxsim::Ms(200));
    EXPECT_GE(EapolIndicatedSince(*os_, mark), 1u) << "the protected group key message did not reach the OS";
    EXPECT_NE(ap_->GroupKey().keyId, keyIdBefore);
    EXPECT_NE(ap_->Station(self_), nullptr);
}

// The operating system sets the pairwise key in place again (OID_DOT11_CIPHER_KEY_MAPPING_KEY, the same peer,
// index, cipher and bytes): the chip's key entry is not written again, so its packet numbers go on rising
// under the temporal key; tshark finds no packet number used twice and the access point takes every frame
// (it would drop the ones after a restart as replays). The other side: a new key, from the access point's
// pairwise rekey, still reaches the chip.
TEST_F(RxAttacksAir, ThePairwiseKeySetAgainWritesNothingAndThePacketNumbersGoOn) {
    const std::string pcap = ::testing::TempDir() + "rx_attacks_key_again.pcap";
    ASSERT_TRUE(air_->OpenPcap(pcap));
    Connect();
    if (HasFatalFailure()) return;
    std::vector<Bytes> intoDs;
    ap_->SetDsObserver([&](const kxpeer::Msdu& m) {
        if (m.payload.size() > 8 && m.payload[6] == (kEtherTypeTest >> 8) && m.payload[7] == (kEtherTypeTest & 0xFF))
            intoDs.push_back(Bytes(m.payload.begin() + 8, m.payload.end()));
    });
    const Mac bssid = Network().bssid;
    const std::optional<uint32_t> wcid = host_.Chip()->Wtbl().FindPeer(bssid.data());
    ASSERT_TRUE(wcid.has_value());
    std::vector<Bytes> sent;
    auto send = [&](uint8_t seed) {
        for (uint8_t k = 0; k < 3; ++k) {
            sent.push_back(Pattern(80, static_cast<uint8_t>(seed + k)));
            os_->Send({kxtest::ToDsMsdu(bssid, self_, kDsHost, kEtherTypeTest, sent.back())});
        }
        RunUntilSent(kxsim::Ms(50));
    };
    send(60);
    const uint64_t generation = host_.Chip()->Wtbl().KeyGeneration(*wcid);
    const kxhost::OidResult again =
        os_->Set(OID_DOT11_CIPHER_KEY_MAPPING_KEY,
                 kxhost::OsSupplicant::KeyMappingKeyPayload(
                     bssid, DOT11_CIPHER_ALGO_CCMP, kxhost::OsSupplicant::KeyBlock(DOT11_CIPHER_ALGO_CCMP, tk_)));
    EXPECT_EQ(again.status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(20));
    EXPECT_EQ(host_.Chip()->Wtbl().KeyGeneration(*wcid), generation) << "the chip's key entry was written again";
    send(70);
    EXPECT_TRUE(intoDs == sent) << "the access point took " << intoDs.size() << " of " << sent.size() << " frames";

    ap_->RekeyPairwise(self_);
    host_.Run(kxsim::Ms(200));
    const Bytes newTk = ap_->PairwiseKeyOf(self_).value().key;
    ASSERT_NE(newTk, tk_);
    EXPECT_NE(host_.Chip()->Wtbl().KeyGeneration(*wcid), generation) << "the new key never reached the chip";
    const auto chipKey = host_.Chip()->Wtbl().KeyOf(*wcid);
    ASSERT_TRUE(chipKey.has_value());
    EXPECT_TRUE(std::equal(newTk.begin(), newTk.end(), chipKey->material.begin()));
    send(80);
    EXPECT_TRUE(intoDs == sent) << "after the rekey the access point took " << intoDs.size() << " of " << sent.size();

    air_->ClosePcap();
    const auto air = kxtest::ReadAir(pcap, {{std::string(kPassphrase) + ":" + Network().ssid}, {}});
    EXPECT_TRUE(kxtest::CheckPacketNumbers(air).empty()) << ::testing::PrintToString(kxtest::CheckPacketNumbers(air));
    if (!HasFailure()) std::remove(pcap.c_str());
}

}  // namespace test_rx_attacks_air
