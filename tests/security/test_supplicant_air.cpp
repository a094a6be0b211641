// The station's own supplicant (machine 6) against key frames put on the air by a tester that plays the
// access point with the simulated peers' OpenSSL code: message 2 must carry a MIC that the PTK of the
// tester's derivation verifies, message 4 must answer a good message 3, and every frame that fails a check
// must go unanswered and leave WpaState where it was. The WPA group message 1 (RC4 or AES-wrapped GTK)
// must be answered by a group message 2 that the tester opens under its PTK (TKIP or CCMP) and whose MIC it verifies.
#include <gtest/gtest.h>

#include "sim/peers/link_protection.h"
#include "tests/security/supplicant_air_fixture.h"

namespace kxtest {
namespace test_supplicant_air {

using kxpeer::Bytes;
using kxpeer::EapolKey;

const kxpeer::Mac kAp = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x31};
const Bytes kRsnCcmpIe = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00,
                          0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
const Bytes kRsnTkipIe = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x01, 0x00, 0x00,
                          0x0F, 0xAC, 0x02, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
const Bytes kWpaTkipIe = {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                          0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
const Bytes kWpaCcmpIe = {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x04,
                          0x01, 0x00, 0x00, 0x50, 0xF2, 0x04, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};

struct Mode {
    const char* name;
    bool rsn;
    bool ccmp;
};

class Handshake : public SupplicantAir, public ::testing::WithParamInterface<Mode> {
  protected:
    void SetUp() override {
        SupplicantAir::SetUp();
        pmk_ = Bytes(32);
        for (size_t i = 0; i < 32; ++i) pmk_[i] = static_cast<uint8_t>(0x40 + 3 * i);
        anonce_ = Bytes(32, 0x5C);
        anonce_[31] = 0x01;
        Link(kAp, GetParam().rsn, GetParam().ccmp, pmk_);
        SetApElements(Ie());
    }
    uint16_t Ver() const { return GetParam().ccmp ? 2 : 1; }
    const Bytes& Ie() const {
        if (GetParam().rsn) return GetParam().ccmp ? kRsnCcmpIe : kRsnTkipIe;
        return GetParam().ccmp ? kWpaCcmpIe : kWpaTkipIe;
    }
    EapolKey Key(uint16_t info, uint64_t replay) const {
        EapolKey k;
        k.protocolVersion = 1;
        k.descriptor = GetParam().rsn ? kxpeer::kDescriptorRsn : kxpeer::kDescriptorWpa;
        k.info = static_cast<uint16_t>(Ver() | info);
        k.keyLength = GetParam().ccmp ? 16 : 32;
        k.replayCounter = replay;
        return k;
    }
    EapolKey Msg1(uint64_t replay) const {
        EapolKey k = Key(kxpeer::kKeyInfoPairwise | kxpeer::kKeyInfoAck, replay);
        k.nonce = anonce_;
        return k;
    }
    // Message 3 as an authenticator builds it, signed with the PTK the tester derived.
    EapolKey Msg3(uint64_t replay) const {
        EapolKey k =
            Key(kxpeer::kKeyInfoPairwise | kxpeer::kKeyInfoInstall | kxpeer::kKeyInfoAck | kxpeer::kKeyInfoMic, replay);
        k.nonce = anonce_;
        k.rsc = {0x07, 0, 0, 0, 0, 0, 0, 0};
        if (GetParam().rsn) {
            k.info |= kxpeer::kKeyInfoSecure | kxpeer::kKeyInfoEncryptedData;
            Bytes plain = Ie();
            kxpeer::Put(plain, kxpeer::GtkKde(1, true, Bytes(GetParam().ccmp ? 16 : 32, 0x77)));
            k.data = kxpeer::EncryptKeyData(Ver(), ptk_.kek, k.iv, plain);
        } else {
            k.data = Ie();
        }
        return k;
    }
    Bytes Signed(const EapolKey& k) const {
        Bytes f = kxpeer::BuildEapolKey(k);
        kxpeer::SignEapolKey(f, ptk_.kck);
        return f;
    }
    // Plays message 1 and reads message 2: the tester derives the PTK from the SNonce it carries.
    std::optional<EapolKey> RunMsg1() {
        FromAp(kAp, kxpeer::BuildEapolKey(Msg1(1)));
        auto sent = TakeSent();
        if (sent.size() != 1) return std::nullopt;
        auto k = kxpeer::ParseEapolKey(sent[0].eapol.data(), sent[0].eapol.size());
        if (!k) return std::nullopt;
        ptk_ = kxpeer::DerivePtk(pmk_, kAp, Own(), anonce_, k->nonce, !GetParam().ccmp);
        msg2_ = sent[0].eapol;
        return k;
    }

    Bytes pmk_;
    Bytes anonce_;
    kxpeer::Ptk ptk_;
    Bytes msg2_;
};

TEST_P(Handshake, MessageTwoCarriesTheSNonceTheFixedElementAndAMicThePeersPtkVerifies) {
    auto k = RunMsg1();
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(pAd->StaCfg.WpaState, 2u);
    EXPECT_TRUE(kxpeer::EapolKeyMicValid(msg2_, ptk_.kck));
    EXPECT_EQ(k->protocolVersion, 1);
    EXPECT_EQ(k->descriptor, GetParam().rsn ? 2 : 254);
    EXPECT_EQ(k->info, Ver() | kxpeer::kKeyInfoPairwise | kxpeer::kKeyInfoMic);
    EXPECT_EQ(k->replayCounter, 1u);
    EXPECT_EQ(k->keyLength, GetParam().ccmp ? 16 : 32);
    EXPECT_EQ(k->data, Ie());
    EXPECT_NE(k->nonce, Bytes(32, 0));
    // A second message 1 gets a fresh SNonce.
    FromAp(kAp, kxpeer::BuildEapolKey(Msg1(2)));
    auto again = TakeSent();
    ASSERT_EQ(again.size(), 1u);
    auto k2 = kxpeer::ParseEapolKey(again[0].eapol.data(), again[0].eapol.size());
    ASSERT_TRUE(k2.has_value());
    EXPECT_NE(k2->nonce, k->nonce);
}

TEST_P(Handshake, MessageThreeIsAnsweredByMessageFourUnderTheSamePtk) {
    ASSERT_TRUE(RunMsg1().has_value());
    FromAp(kAp, Signed(Msg3(2)));
    auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_FALSE(sent[0].eapol.empty());
    auto k = kxpeer::ParseEapolKey(sent[0].eapol.data(), sent[0].eapol.size());
    ASSERT_TRUE(k.has_value());
    EXPECT_TRUE(kxpeer::EapolKeyMicValid(sent[0].eapol, ptk_.kck));
    const uint16_t secure = GetParam().rsn ? kxpeer::kKeyInfoSecure : 0;
    EXPECT_EQ(k->info, Ver() | kxpeer::kKeyInfoPairwise | kxpeer::kKeyInfoMic | secure);
    EXPECT_EQ(k->replayCounter, 2u);
    EXPECT_TRUE(k->data.empty());
    EXPECT_EQ(k->descriptor, GetParam().rsn ? 2 : 254);
    EXPECT_EQ(pAd->StaCfg.WpaState, 3u);
    // The answer is addressed to the access point and goes unprotected.
    EXPECT_EQ(kxpeer::MacAt(&sent[0].frame[4]), kAp);
    EXPECT_EQ(sent[0].frame[1] & 0x43, 0x01);
}

// After the handshake, a message 3 whose replay counter is not above the last one taken (the same, lower, or
// zero, which a message 1 may carry) gets no answer, however well signed; a retransmission under a newer
// counter is answered again.
TEST_P(Handshake, AMessageThreeUnderAnOldReplayCounterIsNotAnsweredAfterTheHandshake) {
    ASSERT_TRUE(RunMsg1().has_value());
    FromAp(kAp, Signed(Msg3(5)));
    ASSERT_EQ(TakeSent().size(), 1u);
    for (const uint64_t replay : {uint64_t{5}, uint64_t{4}, uint64_t{0}}) {
        SCOPED_TRACE(replay);
        FromAp(kAp, Signed(Msg3(replay)));
        EXPECT_TRUE(TakeSent().empty());
    }
    FromAp(kAp, Signed(Msg3(6)));
    EXPECT_EQ(TakeSent().size(), 1u);
}

// Every way message 3 can be wrong: no answer, WpaState stays 2, and the good message 3 that follows is
// still answered (the failed one changed nothing).
struct Bad {
    const char* name;
    void (*field)(EapolKey& k);  // a field changed before the frame is signed
    void (*bytes)(Bytes& f);     // bytes of the signed 802.1X frame changed
};
const Bad kBadMsg3[] = {
    {"replay counter not newer", [](EapolKey& k) { k.replayCounter = 1; }, nullptr},
    {"replay counter zero", [](EapolKey& k) { k.replayCounter = 0; }, nullptr},
    {"MIC bit flipped", nullptr, [](Bytes& f) { f[84] ^= 0x01; }},
    {"key data length beyond the body", nullptr, [](Bytes& f) { f[98] = static_cast<uint8_t>(f[98] + 9); }},
    {"body length beyond the frame", nullptr, [](Bytes& f) { f[3] = static_cast<uint8_t>(f[3] + 40); }},
    {"EAPOL version 2", [](EapolKey& k) { k.protocolVersion = 2; }, nullptr},
    {"descriptor version of the other cipher", [](EapolKey& k) { k.info ^= 3; }, nullptr},
    {"other ANonce", [](EapolKey& k) { k.nonce[5] ^= 0x10; }, nullptr},
    {"error bit", [](EapolKey& k) { k.info |= kxpeer::kKeyInfoError; }, nullptr},
};

TEST_P(Handshake, ARejectedMessageThreeGetsNoAnswerAndChangesNothing) {
    for (const Bad& b : kBadMsg3) {
        SCOPED_TRACE(b.name);
        heard_.clear();
        pAd->StaCfg.WpaState = 1;
        std::memset(pAd->StaCfg.ReplayCounter, 0, 8);
        ASSERT_TRUE(RunMsg1().has_value());
        EapolKey k = Msg3(2);
        if (b.field != nullptr) b.field(k);
        Bytes f = Signed(k);
        if (b.bytes != nullptr) b.bytes(f);
        FromAp(kAp, f);
        EXPECT_TRUE(TakeSent().empty());
        EXPECT_EQ(pAd->StaCfg.WpaState, 2u);
        FromAp(kAp, Signed(Msg3(2)));
        EXPECT_EQ(TakeSent().size(), 1u);
        EXPECT_EQ(pAd->StaCfg.WpaState, 3u);
    }
}

TEST_P(Handshake, FramesTheStateDoesNotTakeGoUnanswered) {
    // Message 3 before any message 1.
    ptk_ = kxpeer::DerivePtk(pmk_, kAp, Own(), anonce_, Bytes(32, 1), !GetParam().ccmp);
    FromAp(kAp, Signed(Msg3(2)));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(pAd->StaCfg.WpaState, 1u);
    // Nothing at all while the supplicant is idle.
    pAd->StaCfg.WpaState = 0;
    FromAp(kAp, kxpeer::BuildEapolKey(Msg1(3)));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(pAd->StaCfg.WpaState, 0u);
    // Nor under another authentication mode.
    pAd->StaCfg.WpaState = 1;
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA;
    FromAp(kAp, kxpeer::BuildEapolKey(Msg1(4)));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(pAd->StaCfg.WpaState, 1u);
}

TEST_P(Handshake, AMessageOneWithAZeroReplayCounterIsTakenAfterAHigherOne) {
    ASSERT_TRUE(RunMsg1().has_value());
    FromAp(kAp, Signed(Msg3(5)));
    ASSERT_EQ(TakeSent().size(), 1u);
    pAd->StaCfg.PortSecured = 1;
    // A message 1 with an older counter is not answered.
    FromAp(kAp, kxpeer::BuildEapolKey(Msg1(4)));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(pAd->StaCfg.WpaState, 3u);
    FromAp(kAp, kxpeer::BuildEapolKey(Msg1(0)));
    EXPECT_EQ(TakeSent().size(), 1u);
    // The message 1 is not authenticated: the finished handshake stays in force until message 3 verifies.
    EXPECT_EQ(pAd->StaCfg.WpaState, 3u);
    EXPECT_EQ(pAd->StaCfg.PortSecured, 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, Handshake,
                         ::testing::Values(Mode{"Wpa2Ccmp", true, true}, Mode{"Wpa2Tkip", true, false},
                                           Mode{"WpaTkip", false, false}, Mode{"WpaCcmp", false, true}),
                         [](const auto& i) { return std::string(i.param.name); });

// The WPA group key handshake after a finished four-way handshake.
class GroupHandshake : public Handshake {
  protected:
    void SetUp() override {
        Handshake::SetUp();
        ASSERT_TRUE(RunMsg1().has_value());
        FromAp(kAp, Signed(Msg3(2)));
        ASSERT_EQ(TakeSent().size(), 1u);
        ASSERT_EQ(pAd->StaCfg.WpaState, 3u);
        gtk_ = Bytes(32);
        for (size_t i = 0; i < gtk_.size(); ++i) gtk_[i] = static_cast<uint8_t>(0xA0 ^ i);
    }
    EapolKey Group1(uint64_t replay) const {
        EapolKey k = Key(kxpeer::kKeyInfoAck | kxpeer::kKeyInfoMic | kxpeer::kKeyInfoSecure | (2 << 4), replay);
        k.iv = Bytes(16, 0x3C);
        k.nonce = Bytes(32, 0x12);
        k.data = kxpeer::EncryptKeyData(Ver(), ptk_.kek, k.iv,
                                        GetParam().ccmp ? Bytes(gtk_.begin(), gtk_.begin() + 16) : gtk_);
        return k;
    }
    Bytes gtk_;
};

// Group message 2 leaves protected under the pairwise key of message 3 (in the chip since then): TKIP with
// the supplicant's Michael key, or CCMP; either opens under the tester's PTK and carries a valid MIC.
TEST_P(GroupHandshake, GroupMessageTwoGoesOutUnderThePairwiseKeyWithAMicThePeerVerifies) {
    FromAp(kAp, Signed(Group1(3)));
    EXPECT_EQ(pAd->StaCfg.WpaState, 4u);
    auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].eapol.empty());  // protected
    const Bytes tk(ptk_.tk.begin(), ptk_.tk.begin() + 16);
    Bytes msdu;
    if (GetParam().ccmp) {
        auto plain = kxpeer::CcmpDecrypt(tk, sent[0].frame);
        ASSERT_TRUE(plain.has_value());
        msdu = *plain;
    } else {
        auto plain = kxpeer::TkipDecrypt(tk, sent[0].frame);
        ASSERT_TRUE(plain.has_value());
        ASSERT_GT(plain->size(), 8u + 8u);
        msdu.assign(plain->begin(), plain->end() - 8);
        const Bytes mic(plain->end() - 8, plain->end());
        const Bytes michaelKey(ptk_.tk.begin() + 24, ptk_.tk.begin() + 32);  // the supplicant's transmit key
        EXPECT_EQ(kxpeer::Michael(michaelKey, kxpeer::MichaelInput(kAp, Own(), 0, msdu)), mic);
    }
    ASSERT_GE(msdu.size(), 8u);
    const Bytes eapol(msdu.begin() + 8, msdu.end());
    auto k = kxpeer::ParseEapolKey(eapol.data(), eapol.size());
    ASSERT_TRUE(k.has_value());
    EXPECT_TRUE(kxpeer::EapolKeyMicValid(eapol, ptk_.kck));
    EXPECT_EQ(k->info, Ver() | kxpeer::kKeyInfoMic | kxpeer::kKeyInfoSecure | (2 << 4));
    EXPECT_EQ(k->replayCounter, 3u);
    EXPECT_EQ(k->descriptor, 254);
}

TEST_P(GroupHandshake, ARejectedGroupMessageOneGetsNoAnswer) {
    struct Case {
        const char* name;
        uint64_t replay;
        bool flipMic;
        bool shortData;
    };
    for (const Case& c : {Case{"old replay counter", 2, false, false}, Case{"MIC", 3, true, false},
                          Case{"key data too short for the GTK", 3, false, true}}) {
        SCOPED_TRACE(c.name);
        EapolKey k = Group1(c.replay);
        if (c.shortData) k.data.resize(16);
        Bytes f = Signed(k);
        if (c.flipMic) f[4 + 80] ^= 0x80;
        FromAp(kAp, f);
        EXPECT_TRUE(TakeSent().empty());
        EXPECT_EQ(pAd->StaCfg.WpaState, 3u);
    }
    // A forged frame did not move the replay counter: the genuine one is still taken.
    FromAp(kAp, Signed(Group1(3)));
    EXPECT_EQ(pAd->StaCfg.WpaState, 4u);
}

INSTANTIATE_TEST_SUITE_P(Wpa, GroupHandshake,
                         ::testing::Values(Mode{"WpaTkip", false, false}, Mode{"WpaCcmp", false, true}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace test_supplicant_air
}  // namespace kxtest
