// The authenticator's four-way handshake against a client played with OpenSSL: message 1 and 3 as built
// (fields, MIC under the client's own PTK, key data that decrypts to the GTK the client derives itself),
// the client's pairwise key read back from the emulated chip's WTBL after message 4, the frames refused
// without a state change, and the retry timer on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/security/ap_wpa_fixture.h"

namespace kxtest {
namespace test_ap_wpa {

constexpr uint8_t kChipTkip = 2, kChipCcmp = 4;

struct Mode {
    const char* name;
    bool rsn;
    bool ccmp;
};
const Mode kModes[] = {
    {"Wpa2Ccmp", true, true}, {"Wpa2Tkip", true, false}, {"WpaTkip", false, false}, {"WpaCcmp", false, true}};

class ApFourWay : public ApWpaFixture, public ::testing::WithParamInterface<Mode> {
  protected:
    void SetUp() override {
        ApWpaFixture::SetUp();
        const Mode& m = GetParam();
        const ULONG cipher = m.ccmp ? DOT11_CIPHER_ALGO_CCMP : DOT11_CIPHER_ALGO_TKIP;
        Configure(m.rsn ? DOT11_AUTH_ALGO_RSNA_PSK : DOT11_AUTH_ALGO_WPA_PSK, cipher);
        client_.addr = {0x02, 0x5C, 0x00, 0x00, 0x00, 0x07};
        client_.rsn = m.rsn;
        client_.ccmp = m.ccmp;
        client_.ie = m.rsn ? RsnIe(m.ccmp) : WpaIe(m.ccmp);
        Associate(client_);
    }
    ApClient client_;
};

TEST_P(ApFourWay, CompletesAndInstallsThePairwiseKeyTheClientDerived) {
    const Mode& m = GetParam();
    Start(client_);
    EXPECT_EQ(client_.entry->WpaState, AS_PTKSTART);
    EXPECT_EQ(client_.entry->PrivacyFilter, 1);
    auto m1 = TakeOneKey(client_);
    ASSERT_TRUE(m1.has_value());
    const uint16_t ver = m.ccmp ? 2 : 1;
    EXPECT_EQ(m1->descriptor, m.rsn ? kxpeer::kDescriptorRsn : kxpeer::kDescriptorWpa);
    EXPECT_EQ(m1->info, ver | kxpeer::kKeyInfoPairwise | kxpeer::kKeyInfoAck);
    EXPECT_EQ(m1->keyLength, m.ccmp ? 16 : 32);
    EXPECT_EQ(m1->replayCounter, 1u);
    EXPECT_NE(m1->nonce, Bytes(32, 0));
    EXPECT_EQ(m1->mic, Bytes(16, 0));
    EXPECT_TRUE(m1->data.empty());

    const kxpeer::Ptk ptk = PtkOf(client_, m1->nonce);
    FromClient(client_, Msg2(client_, *m1, ptk));
    EXPECT_EQ(client_.entry->WpaState, AS_PTKINIT_NEGOTIATING);
    EXPECT_EQ(client_.entry->ReTryCounter, 10);
    auto m3 = TakeOneKey(client_);
    ASSERT_TRUE(m3.has_value());
    EXPECT_TRUE(kxpeer::EapolKeyMicValid(last_, ptk.kck)) << "message 3 is signed under the client's KCK";
    EXPECT_EQ(m3->replayCounter, 2u);
    EXPECT_EQ(m3->nonce, m1->nonce);
    EXPECT_EQ(m3->DescriptorVersion(), ver);
    uint16_t info =
        ver | kxpeer::kKeyInfoPairwise | kxpeer::kKeyInfoInstall | kxpeer::kKeyInfoAck | kxpeer::kKeyInfoMic;
    if (m.rsn) info |= kxpeer::kKeyInfoSecure | kxpeer::kKeyInfoEncryptedData;
    EXPECT_EQ(m3->info, info);
    if (m.rsn) {
        // The key data decrypts under the KEK to the AP's RSN element and a GTK KDE with the GTK that the
        // GMK and GNonce give.
        auto plain = kxpeer::DecryptKeyData(ver, ptk.kek, m3->iv, m3->data);
        ASSERT_TRUE(plain.has_value());
        const Bytes own = RsnIe(m.ccmp);
        ASSERT_GE(plain->size(), own.size());
        EXPECT_EQ(Bytes(plain->begin(), plain->begin() + own.size()), own);
        auto gtk = kxpeer::FindGtkKde(*plain);
        ASSERT_TRUE(gtk.has_value());
        EXPECT_EQ(gtk->first, 1);
        const Bytes expect = kxpeer::DeriveGtk(Gmk(), Own(), GNonce(), !m.ccmp);
        EXPECT_EQ(gtk->second, expect);
    } else {
        // WPA message 3 carries the AP's WPA element in the clear (with its zero capabilities).
        Bytes own = WpaIe(m.ccmp);
        own[1] = 0x18;
        own.insert(own.end(), {0, 0});
        EXPECT_EQ(m3->data, own);
    }

    const uint16_t extra = m.rsn ? kxpeer::kKeyInfoPairwise | kxpeer::kKeyInfoSecure : kxpeer::kKeyInfoPairwise;
    FromClient(client_, Ack(client_, m3->descriptor, extra, m3->replayCounter, ptk.kck));
    EXPECT_EQ(client_.entry->WpaState, AS_PTKINITDONE);
    EXPECT_EQ(client_.entry->PrivacyFilter, 0);
    kxsim::RunFor(kxsim::Ms(5));
    const auto chip = Wtbl().KeyOf(client_.entry->wcid);
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(chip->cipher, m.ccmp ? kChipCcmp : kChipTkip);
    EXPECT_EQ(Bytes(chip->material.begin(), chip->material.begin() + 16), Bytes(ptk.tk.begin(), ptk.tk.begin() + 16));
    if (m.rsn) {
        EXPECT_EQ(client_.entry->GroupKeyDone, 1u);
        EXPECT_TRUE(TakeSent().empty()) << "RSN ends with message 4";
    } else {
        // WPA goes on with group message 1: its GTK decrypts under the KEK (RC4 keyed with the key IV, or
        // AES key wrap).
        auto g1 = TakeOneKey(client_);
        ASSERT_TRUE(g1.has_value());
        EXPECT_TRUE(kxpeer::EapolKeyMicValid(last_, ptk.kck));
        EXPECT_EQ(g1->replayCounter, 3u);
        EXPECT_EQ(g1->info & kxpeer::kKeyInfoIndexMask, 1u << 4);
        EXPECT_EQ(g1->info & kxpeer::kKeyInfoPairwise, 0);
        EXPECT_EQ(client_.entry->ReTryCounter, 20);
        auto gtk = kxpeer::DecryptKeyData(ver, ptk.kek, g1->iv, g1->data);
        ASSERT_TRUE(gtk.has_value());
        // WPA's key data is the bare GTK: 16 bytes for CCMP (wrapped into 24), 32 for TKIP.
        EXPECT_EQ(g1->data.size(), m.ccmp ? 24u : 32u);
        const Bytes full = kxpeer::DeriveGtk(Gmk(), Own(), GNonce(), true);
        EXPECT_EQ(Bytes(gtk->begin(), gtk->begin() + (m.ccmp ? 16 : 32)),
                  Bytes(full.begin(), full.begin() + (m.ccmp ? 16 : 32)));
        const uint8_t ack = pPort->SoftAP.ApCfg.GKeyDoneStations = 1;
        FromClient(client_, Ack(client_, kxpeer::kDescriptorWpa, kxpeer::kKeyInfoSecure, g1->replayCounter, ptk.kck));
        EXPECT_EQ(client_.entry->GroupKeyDone, 1u);
        EXPECT_EQ(pPort->SoftAP.ApCfg.GKeyDoneStations, ack - 1);
    }
}

// A group key request after the handshake gets group message 1 whose key data is exactly what the mode
// asks for: RSN a GTK KDE (the next key id, 2) with the whole GTK, padded with 0xDD and zeros only under TKIP (RC4
// needs no whole blocks, the AES key wrap of 24 bytes none); WPA the bare GTK.
TEST_P(ApFourWay, AGroupKeyRequestGetsExactlyTheModesKeyData) {
    const Mode& m = GetParam();
    const uint16_t ver = m.ccmp ? 2 : 1;
    const Done d = FourWay(client_);
    if (!m.rsn) {
        auto g1 = TakeOneKey(client_);
        ASSERT_TRUE(g1.has_value());
        FromClient(client_, Ack(client_, kxpeer::kDescriptorWpa, kxpeer::kKeyInfoSecure, g1->replayCounter, d.ptk.kck));
        ASSERT_EQ(client_.entry->GroupKeyDone, 1u);
    }
    ASSERT_TRUE(TakeSent().empty());
    EapolKey k;
    k.protocolVersion = 1;
    k.descriptor = m.rsn ? kxpeer::kDescriptorRsn : kxpeer::kDescriptorWpa;
    k.info = static_cast<uint16_t>(ver | kxpeer::kKeyInfoMic | kxpeer::kKeyInfoRequest | kxpeer::kKeyInfoSecure);
    k.replayCounter = 50;
    Bytes f = kxpeer::BuildEapolKey(k);
    kxpeer::SignEapolKey(f, d.ptk.kck);
    FromClient(client_, f);
    auto g1 = TakeOneKey(client_);
    ASSERT_TRUE(g1.has_value());
    EXPECT_TRUE(kxpeer::EapolKeyMicValid(last_, d.ptk.kck));
    auto plain = kxpeer::DecryptKeyData(ver, d.ptk.kek, g1->iv, g1->data);
    ASSERT_TRUE(plain.has_value());
    const Bytes full = kxpeer::DeriveGtk(Gmk(), Own(), GNonce(), true);
    const Bytes gtk(full.begin(), full.begin() + (m.ccmp ? 16 : 32));
    Bytes want;
    if (m.rsn) {
        // The request rekeyed the group: the GTK comes under the next key id.
        EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 2);
        want = {0xDD, static_cast<uint8_t>(6 + gtk.size()), 0x00, 0x0F, 0xAC, 0x01, 0x02, 0x00};
        want.insert(want.end(), gtk.begin(), gtk.end());
        if (!m.ccmp) want.insert(want.end(), {0xDD, 0, 0, 0, 0, 0});
    } else {
        want = gtk;
    }
    EXPECT_EQ(*plain, want);
}

INSTANTIATE_TEST_SUITE_P(Modes, ApFourWay, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

class ApFourWayRsn : public ApWpaFixture {
  protected:
    void SetUp() override {
        ApWpaFixture::SetUp();
        Configure(DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP);
        client_.addr = {0x02, 0x5C, 0x00, 0x00, 0x00, 0x09};
        client_.ie = RsnIe(true);
        Associate(client_);
    }
    ApClient client_;
};

// Message 2 that is stale, forged, carries another element or is too long leaves the client waiting for
// message 2 and sends nothing; a descriptor type of the other family is taken.
TEST_F(ApFourWayRsn, RefusedMessage2ChangesNothing) {
    struct Case {
        const char* name;
        void (*change)(EapolKey& k, Bytes& kck);
    };
    const Case cases[] = {
        {"stale replay counter", [](EapolKey& k, Bytes&) { k.replayCounter -= 1; }},
        {"MIC under another key", [](EapolKey&, Bytes& kck) { kck[0] ^= 1; }},
        {"element other than at association", [](EapolKey& k, Bytes&) { k.data[7] = 2; }},
        {"element one byte short", [](EapolKey& k, Bytes&) { k.data.pop_back(); }},
        {"element length other than at association", [](EapolKey& k, Bytes&) { k.data[1] = 0x12; }},
        {"element of the WPA id", [](EapolKey& k, Bytes&) { k.data[0] = 0xDD; }},
        {"EAPOL packet of 257 bytes", [](EapolKey& k, Bytes&) { k.data.resize(257 - 99, 0xDD); }},
        {"descriptor version of TKIP", [](EapolKey& k, Bytes&) { k.info = (k.info & ~7) | 1; }},
    };
    Start(client_);
    auto m1 = TakeOneKey(client_);
    ASSERT_TRUE(m1.has_value());
    const auto ptk = PtkOf(client_, m1->nonce);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EapolKey k;
        k.protocolVersion = 1;
        k.descriptor = kxpeer::kDescriptorRsn;
        k.info = 2 | kxpeer::kKeyInfoPairwise | kxpeer::kKeyInfoMic;
        k.replayCounter = m1->replayCounter;
        k.nonce = client_.snonce;
        k.data = client_.ie;
        Bytes kck = ptk.kck;
        c.change(k, kck);
        Bytes f = kxpeer::BuildEapolKey(k);
        kxpeer::SignEapolKey(f, kck);
        FromClient(client_, f);
        EXPECT_EQ(client_.entry->WpaState, AS_PTKSTART);
        EXPECT_TRUE(TakeSent().empty());
    }
    // The same client answering properly, with the WPA descriptor type, still gets message 3, but only while
    // it is associated: a client that went back to authenticated is not answered.
    EapolKey good;
    good.protocolVersion = 2;
    good.descriptor = kxpeer::kDescriptorWpa;
    good.info = 2 | kxpeer::kKeyInfoPairwise | kxpeer::kKeyInfoMic;
    good.replayCounter = m1->replayCounter;
    good.nonce = client_.snonce;
    good.data = client_.ie;
    Bytes f = kxpeer::BuildEapolKey(good);
    kxpeer::SignEapolKey(f, ptk.kck);
    client_.entry->Sst = SST_AUTH;
    FromClient(client_, f);
    EXPECT_EQ(client_.entry->WpaState, AS_PTKSTART);
    EXPECT_TRUE(TakeSent().empty());
    client_.entry->Sst = SST_ASSOC;
    FromClient(client_, f);
    EXPECT_EQ(client_.entry->WpaState, AS_PTKINIT_NEGOTIATING);
    EXPECT_TRUE(TakeOneKey(client_).has_value());
}

// Message 4 with a stale replay counter or a forged MIC installs nothing.
TEST_F(ApFourWayRsn, RefusedMessage4InstallsNoKey) {
    kxpeer::Ptk ptk;
    const auto m3 = ToMessage3(client_, &ptk);
    ASSERT_TRUE(m3.has_value());
    const uint16_t extra = kxpeer::kKeyInfoPairwise | kxpeer::kKeyInfoSecure;
    Bytes wrong = ptk.kck;
    wrong[15] ^= 0x80;
    FromClient(client_, Ack(client_, 2, extra, m3->replayCounter - 1, ptk.kck));
    FromClient(client_, Ack(client_, 2, extra, m3->replayCounter, wrong));
    kxsim::RunFor(kxsim::Ms(5));
    EXPECT_EQ(client_.entry->WpaState, AS_PTKINIT_NEGOTIATING);
    EXPECT_FALSE(Wtbl().KeyOf(client_.entry->wcid).has_value());
    EXPECT_EQ(client_.entry->PrivacyFilter, 1);
}

// Without an answer, message 1 goes out four times (0, 1024, 2048 and 3072 ms after the start) with a new
// replay counter each; nothing is sent after the last try.
TEST_F(ApFourWayRsn, Message1IsRetriedThreeTimesOnTheTimer) {
    Start(client_);
    std::vector<uint64_t> replays;
    std::vector<Bytes> nonces;
    auto collect = [&] {
        for (const auto& s : TakeSent()) {
            auto k = kxpeer::ParseEapolKey(s.eapol.data(), s.eapol.size());
            ASSERT_TRUE(k.has_value());
            EXPECT_EQ(k->info & kxpeer::kKeyInfoMic, 0);
            replays.push_back(k->replayCounter);
            nonces.push_back(k->nonce);
        }
    };
    collect();
    for (int i = 1; i <= 3; ++i) {
        kxsim::RunFor(kxsim::Ms(1000));
        collect();
        EXPECT_EQ(replays.size(), static_cast<size_t>(i)) << "not before " << 1024 * i << " ms";
        kxsim::RunFor(kxsim::Ms(30));
        collect();
        EXPECT_EQ(replays.size(), static_cast<size_t>(i + 1));
    }
    EXPECT_EQ(client_.entry->ReTryCounter, 3);
    kxsim::RunFor(kxsim::Ms(5200));
    collect();
    EXPECT_EQ(replays, (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(client_.entry->ReTryCounter, 4) << "the fourth time-out gives the client up";
    EXPECT_NE(nonces[0], nonces[1]) << "every message 1 has a fresh ANonce";
    kxsim::RunFor(kxsim::Ms(20000));
    collect();
    EXPECT_EQ(replays.size(), 4u);
}

// A client that is already secured is not restarted by EAPOL-Start; nor is one without a PSK mode.
TEST_F(ApFourWayRsn, StartIgnoresSecuredAndNonPskClients) {
    client_.entry->PortSecured = WPA_802_1X_PORT_SECURED;
    Start(client_);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_NE(client_.entry->WpaState, AS_PTKSTART);
    client_.entry->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    client_.entry->AuthMode = DOT11_AUTH_ALGO_RSNA;
    Start(client_);
    EXPECT_TRUE(TakeSent().empty());
    client_.entry->AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
    Start(client_);
    EXPECT_EQ(TakeSent().size(), 1u);
}

// The timer after message 3 ends the handshake: no more frames, the key never installed.
TEST_F(ApFourWayRsn, Message3IsNotRepeated) {
    Start(client_);
    auto m1 = TakeOneKey(client_);
    ASSERT_TRUE(m1.has_value());
    FromClient(client_, Msg2(client_, *m1, PtkOf(client_, m1->nonce)));
    ASSERT_TRUE(TakeOneKey(client_).has_value());
    kxsim::RunFor(kxsim::Ms(5100));
    EXPECT_EQ(client_.entry->ReTryCounter, 10);
    kxsim::RunFor(kxsim::Ms(100));
    EXPECT_EQ(client_.entry->ReTryCounter, 11);
    kxsim::RunFor(kxsim::Ms(20000));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_FALSE(Wtbl().KeyOf(client_.entry->wcid).has_value());
}

class ApFourWayWpa : public ApWpaFixture {
  protected:
    void SetUp() override {
        ApWpaFixture::SetUp();
        Configure(DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_TKIP);
        client_.addr = {0x02, 0x5C, 0x00, 0x00, 0x00, 0x0B};
        client_.rsn = false;
        client_.ccmp = false;
        client_.ie = WpaIe(false);
        Associate(client_);
    }
    ApClient client_;
};

// A repeated message 2 (valid MIC, the older replay counter) at the message-4 stage installs no key.
TEST_F(ApFourWayWpa, RepeatedMessage2IsNoMessage4) {
    Start(client_);
    auto m1 = TakeOneKey(client_);
    ASSERT_TRUE(m1.has_value());
    const auto ptk = PtkOf(client_, m1->nonce);
    const Bytes m2 = Msg2(client_, *m1, ptk);
    FromClient(client_, m2);
    ASSERT_TRUE(TakeOneKey(client_).has_value());
    FromClient(client_, m2);
    kxsim::RunFor(kxsim::Ms(5));
    EXPECT_EQ(client_.entry->WpaState, AS_PTKINIT_NEGOTIATING);
    EXPECT_FALSE(Wtbl().KeyOf(client_.entry->wcid).has_value());
}

// Group message 1 is resent once, 1024 ms after message 4; 1024 ms later the client is disassociated with
// reason 16 and leaves the MAC table.
TEST_F(ApFourWayWpa, UnansweredGroupMessage1EndsInDisassociation) {
    FourWay(client_);
    auto g1 = TakeOneKey(client_);
    ASSERT_TRUE(g1.has_value());
    const size_t mark = MgmtMark();
    kxsim::RunFor(kxsim::Ms(1030));
    auto again = TakeOneKey(client_);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->replayCounter, g1->replayCounter + 1);
    kxsim::RunFor(kxsim::Ms(1030));
    auto mgmt = MgmtFrames(mark);
    ASSERT_EQ(mgmt.size(), 1u);
    const Bytes& d = mgmt[0];
    EXPECT_EQ(d[0], 0xA0) << "disassociation";
    EXPECT_EQ(Bytes(d.begin() + 4, d.begin() + 10), Bytes(client_.addr.begin(), client_.addr.end()));
    EXPECT_EQ(d[24], 16);
    EXPECT_EQ(d[25], 0);
    // The chip is told the frame's own length (header and reason code), not the padded transfer's.
    const auto all = host_.Chip()->BulkOutData(kxdev::kEndpointMgmtAndData0);
    const auto raw = std::find_if(all.rbegin(), all.rend(), [](const Bytes& b) { return b.size() >= kTxdLong + 24; });
    ASSERT_NE(raw, all.rend());
    EXPECT_EQ((*raw)[0] | ((*raw)[1] << 8), static_cast<int>(kTxdLong + 26)) << "the TX descriptor's byte count";
    EXPECT_EQ(MacTabFindEntryByAddr(pPort, client_.addr.data()), nullptr);
    EXPECT_TRUE(TakeSent().empty());
}

// WPA message 4 and group message 2 must each carry the answer's replay counter and the client's own MIC:
// a stale or forged one installs no key (message 4) or leaves the group key unacknowledged, so that group
// message 1 is still resent on the timer (group message 2). The proper answer after the refused ones is taken.
TEST_F(ApFourWayWpa, RefusedMessage4AndGroupMessage2ChangeNothing) {
    kxpeer::Ptk ptk;
    const auto m3 = ToMessage3(client_, &ptk);
    ASSERT_TRUE(m3.has_value());
    Bytes forged = ptk.kck;
    forged[4] ^= 0x10;
    struct Case {
        const char* name;
        int replayOffset;
        const Bytes* kck;
    };
    const Case refused[] = {{"stale replay counter", -1, &ptk.kck}, {"MIC under another key", 0, &forged}};
    for (const Case& c : refused) {
        FromClient(client_, Ack(client_, kxpeer::kDescriptorWpa, kxpeer::kKeyInfoPairwise,
                                m3->replayCounter + c.replayOffset, *c.kck));
        kxsim::RunFor(kxsim::Ms(5));
        EXPECT_EQ(client_.entry->WpaState, AS_PTKINIT_NEGOTIATING) << "message 4, " << c.name;
        EXPECT_FALSE(Wtbl().KeyOf(client_.entry->wcid).has_value()) << "message 4, " << c.name;
        EXPECT_TRUE(TakeSent().empty()) << "message 4, " << c.name;
    }
    FromClient(client_, Ack(client_, kxpeer::kDescriptorWpa, kxpeer::kKeyInfoPairwise, m3->replayCounter, ptk.kck));
    ASSERT_EQ(client_.entry->WpaState, AS_PTKINITDONE);
    auto g1 = TakeOneKey(client_);
    ASSERT_TRUE(g1.has_value());
    for (const Case& c : refused) {
        FromClient(client_, Ack(client_, kxpeer::kDescriptorWpa, kxpeer::kKeyInfoSecure,
                                g1->replayCounter + c.replayOffset, *c.kck));
        EXPECT_EQ(client_.entry->GroupKeyDone, 0u) << "group message 2, " << c.name;
    }
    // Still unacknowledged: the retry timer resends group message 1.
    kxsim::RunFor(kxsim::Ms(1030));
    auto again = TakeOneKey(client_);
    ASSERT_TRUE(again.has_value());
    FromClient(client_, Ack(client_, kxpeer::kDescriptorWpa, kxpeer::kKeyInfoSecure, again->replayCounter, ptk.kck));
    EXPECT_EQ(client_.entry->GroupKeyDone, 1u);
    kxsim::RunFor(kxsim::Ms(3000));
    EXPECT_TRUE(TakeSent().empty()) << "an acknowledged group key is not resent";
    EXPECT_NE(MacTabFindEntryByAddr(pPort, client_.addr.data()), nullptr);
}

// WPA with TKIP and CCMP mixed: a CCMP client is handed the TKIP group key, so group message 1 names the
// 32-byte key length and its AES-wrapped key data unwraps (under the client's KEK) to the whole TKIP GTK.
class ApWpaMixed : public ApWpaFixture {};

TEST_F(ApWpaMixed, CcmpClientGetsTheWholeTkipGroupKey) {
    Configure(DOT11_AUTH_ALGO_WPA_PSK, AP_CIPHER_TKIP_CCMP);
    ApClient c;
    c.addr = {0x02, 0x5C, 0x00, 0x00, 0x00, 0x0C};
    c.rsn = false;
    c.ccmp = true;
    c.ie = WpaIe(true);
    c.ie[11] = 2;  // the group cipher: TKIP
    Associate(c);
    const Done d = FourWay(c);
    auto g1 = TakeOneKey(c);
    ASSERT_TRUE(g1.has_value());
    EXPECT_TRUE(kxpeer::EapolKeyMicValid(last_, d.ptk.kck));
    EXPECT_EQ(g1->keyLength, 32);
    auto plain = kxpeer::DecryptKeyData(2, d.ptk.kek, g1->iv, g1->data);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, kxpeer::DeriveGtk(Gmk(), Own(), GNonce(), true));
}

}  // namespace test_ap_wpa
}  // namespace kxtest

namespace kxtest {
namespace test_ap_wpa {

// The whole exchange against the simulated peers' supplicant (written from the standard over OpenSSL): it
// checks every MIC, the AP's element in message 3 against the one it was given, the replay counters, and
// decrypts the GTK; both sides must end with the same keys, the pairwise one read back from the chip.
struct Net {
    const char* name;
    ULONG auth;
    ULONG cipher;
    bool rsn;          // the client's choice
    uint8_t pairwise;  // its pairwise suite type
    uint8_t group;
};
const Net kNets[] = {
    {"Wpa2Ccmp", DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP, true, 4, 4},
    {"Wpa2Tkip", DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_TKIP, true, 2, 2},
    {"WpaTkip", DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_TKIP, false, 2, 2},
    {"WpaCcmp", DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_CCMP, false, 4, 4},
    {"MixedRsnCcmp", AP_AUTH_WPA_RSN_PSK, AP_CIPHER_TKIP_CCMP, true, 4, 2},
    {"MixedWpaTkip", AP_AUTH_WPA_RSN_PSK, AP_CIPHER_TKIP_CCMP, false, 2, 2},
};

class ApAgainstSupplicant : public ApWpaFixture, public ::testing::WithParamInterface<Net> {};

// The client's element: its group suite and pairwise choice, PSK.
Bytes ClientIe(bool rsn, uint8_t pairwise, uint8_t group) {
    if (rsn) {
        return {0x30, 0x14, 0x01,     0x00, 0x00, 0x0F, 0xAC, group, 0x01, 0x00, 0x00,
                0x0F, 0xAC, pairwise, 0x01, 0x00, 0x00, 0x0F, 0xAC,  0x02, 0x00, 0x00};
    }
    return {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01,     0x01, 0x00, 0x00, 0x50, 0xF2, group,
            0x01, 0x00, 0x00, 0x50, 0xF2, pairwise, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
}

TEST_P(ApAgainstSupplicant, BothSidesEndWithTheSameKeys) {
    const Net& n = GetParam();
    Configure(n.auth, n.cipher);
    ApClient c;
    c.addr = {0x02, 0x5C, 0x00, 0x00, 0x02, 0x01};
    c.rsn = n.rsn;
    c.ccmp = n.pairwise == 4;
    c.ie = ClientIe(n.rsn, n.pairwise, n.group);
    Associate(c);
    // The association checks of the client's element set its mode and cipher as the AP agreed them.
    ASSERT_TRUE(ApWpaCheckMcast(pAd, pPort, c.ie.data(), c.entry));
    ASSERT_TRUE(ApWpaCheckUcast(pAd, pPort, c.ie.data(), c.entry));
    ASSERT_TRUE(ApWpaCheckAuth(pAd, pPort, c.ie.data(), c.entry));
    EXPECT_EQ(c.entry->AuthMode, n.rsn ? DOT11_AUTH_ALGO_RSNA_PSK : DOT11_AUTH_ALGO_WPA_PSK);
    EXPECT_EQ(c.entry->WepStatus, n.pairwise == 4 ? DOT11_CIPHER_ALGO_CCMP : DOT11_CIPHER_ALGO_TKIP);

    const AP_CFG& ap = pPort->SoftAP.ApCfg;
    const size_t slot = (n.rsn && n.auth == AP_AUTH_WPA_RSN_PSK) ? 1 : 0;
    kxpeer::Supplicant::Config sc;
    sc.aa = Own();
    sc.spa = c.addr;
    sc.pmk = pmk_;
    sc.ownIe = c.ie;
    sc.apIe = {static_cast<uint8_t>(n.rsn ? 0x30 : 0xDD), ap.RSNIE_Len[slot]};
    sc.apIe.insert(sc.apIe.end(), ap.RSN_IE[slot], ap.RSN_IE[slot] + ap.RSNIE_Len[slot]);
    sc.wpa1 = !n.rsn;
    sc.pairwise = n.pairwise;
    sc.group = n.group;
    std::vector<std::string> log;
    kxpeer::Supplicant s(sc, [&](const std::string& l) { log.push_back(l); });

    Start(c);
    for (int round = 0; round < 4; ++round) {
        auto sent = TakeSent();
        if (sent.empty()) break;
        ASSERT_EQ(sent.size(), 1u);
        const auto r = s.OnEapol(sent[0].eapol);
        ASSERT_FALSE(r.elementMismatch);
        ASSERT_FALSE(r.reply.empty()) << "the supplicant refused frame " << round << ": "
                                      << (log.empty() ? "" : log.back());
        FromClient(c, r.reply);
    }
    EXPECT_TRUE(s.PairwiseInstalled());
    EXPECT_TRUE(s.GroupInstalled());
    EXPECT_EQ(c.entry->WpaState, AS_PTKINITDONE);
    EXPECT_EQ(c.entry->GroupKeyDone, 1u);
    kxsim::RunFor(kxsim::Ms(5));
    const auto chip = Wtbl().KeyOf(c.entry->wcid);
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(Bytes(chip->material.begin(), chip->material.begin() + 16),
              Bytes(s.PairwiseKey().begin(), s.PairwiseKey().begin() + 16));
    const CIPHER_KEY& g = pPort->SharedKey[pPort->PortCfg.DefaultKeyId];
    EXPECT_EQ(s.GroupKeyId(), pPort->PortCfg.DefaultKeyId);
    ASSERT_GE(s.GroupKey().size(), 16u);
    EXPECT_EQ(Bytes(s.GroupKey().begin(), s.GroupKey().begin() + 16), Bytes(g.Key, g.Key + 16));
    EXPECT_EQ(g.CipherAlg, n.group == 4 ? CIPHER_AES : CIPHER_TKIP);
}

INSTANTIATE_TEST_SUITE_P(Nets, ApAgainstSupplicant, ::testing::ValuesIn(kNets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace test_ap_wpa
}  // namespace kxtest
