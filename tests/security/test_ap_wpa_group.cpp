// The authenticator's group key against clients played with OpenSSL: the rekey timer on the virtual clock
// (new key index and GNonce, group message 1 to every client whose key data decrypts to the GTK the client
// derives, the key programmed into the chip's broadcast entry), group message 2, the clients' key requests,
// and the countermeasures: two MIC-failure reports within 60 seconds disassociate every client.
#include <gtest/gtest.h>

#include <array>

#include "tests/security/ap_wpa_fixture.h"

namespace kxtest {
namespace test_ap_wpa_group {

class ApGroup : public ApWpaFixture {
  protected:
    void SetUp() override {
        ApWpaFixture::SetUp();
        Configure(DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_TKIP);
        for (uint8_t i = 0; i < 2; ++i) {
            clients_[i].addr = {0x02, 0x5C, 0x00, 0x00, 0x01, static_cast<uint8_t>(i)};
            clients_[i].ccmp = false;
            clients_[i].ie = RsnIe(false);
            clients_[i].snonce = Bytes(32, static_cast<uint8_t>(0x30 + i));
            Associate(clients_[i]);
        }
    }
    // Both clients through the four-way handshake.
    void Secure() {
        for (int i = 0; i < 2; ++i) done_[i] = FourWay(clients_[i]);
        TakeSent();
    }
    // A key frame from the client with the bits given, signed under its KCK (or another key).
    Bytes Report(int i, uint16_t bits, bool forge = false) {
        EapolKey k;
        k.protocolVersion = 1;
        k.descriptor = kxpeer::kDescriptorRsn;
        k.info = static_cast<uint16_t>(1 | kxpeer::kKeyInfoMic | bits);
        k.replayCounter = 100;
        Bytes f = kxpeer::BuildEapolKey(k);
        Bytes kck = done_[i].ptk.kck;
        if (forge) kck[0] ^= 1;
        kxpeer::SignEapolKey(f, kck);
        return f;
    }
    // The GTK of the one group message 1 sent to client i, opened with its KEK; empty when there is none.
    // The key index and GTK of the group message 1 each client was sent since the last call (one each).
    std::array<std::pair<int, Bytes>, 2> GtkSentToEach() {
        std::array<std::pair<int, Bytes>, 2> out{{{-1, {}}, {-1, {}}}};
        const auto sent = TakeSent();
        EXPECT_EQ(sent.size(), 2u);
        for (const auto& s : sent) {
            for (int i = 0; i < 2; ++i) {
                if (s.to != clients_[i].addr) continue;
                auto g1 = kxpeer::ParseEapolKey(s.eapol.data(), s.eapol.size());
                if (!g1.has_value()) continue;
                EXPECT_TRUE(kxpeer::EapolKeyMicValid(s.eapol, done_[i].ptk.kck));
                auto plain = kxpeer::DecryptKeyData(1, done_[i].ptk.kek, g1->iv, g1->data);
                if (!plain.has_value()) continue;
                auto kde = kxpeer::FindGtkKde(*plain);
                if (kde.has_value()) out[i] = {kde->first, kde->second};
            }
        }
        return out;
    }
    static constexpr uint16_t kMicFailure = kxpeer::kKeyInfoError | kxpeer::kKeyInfoRequest;

    ApClient clients_[2];
    Done done_[2];
};

TEST_F(ApGroup, RekeyHandsEveryClientTheNewGtkUnderTheNextKeyIndex) {
    Secure();
    pPort->SoftAP.ReKeyMethod = 0;
    pPort->SoftAP.ReKeyInterval = 2;
    PlatformSetTimer(pPort, &pPort->SoftAP.ApCfg.GREKEYPeriodicExecTimer, AP_WPA_REKEY_PERIOD_MS);
    const Bytes oldNonce = GNonce();
    kxsim::RunFor(kxsim::Ms(10300));
    EXPECT_TRUE(TakeSent().empty()) << "one period is not the interval";
    EXPECT_EQ(pPort->SoftAP.REKEYCOUNTER, 1u);
    kxsim::RunFor(kxsim::Ms(10240));
    EXPECT_EQ(pPort->SoftAP.REKEYCOUNTER, 0u);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 2);
    EXPECT_NE(GNonce(), oldNonce);
    EXPECT_EQ(pPort->SoftAP.ApCfg.GKeyDoneStations, 2);
    const Bytes gtk = kxpeer::DeriveGtk(Gmk(), Own(), GNonce(), true);
    auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].to, clients_[i].addr);
        EXPECT_EQ(clients_[i].entry->GroupKeyDone, 0u);
        auto g1 = kxpeer::ParseEapolKey(sent[i].eapol.data(), sent[i].eapol.size());
        ASSERT_TRUE(g1.has_value());
        EXPECT_TRUE(kxpeer::EapolKeyMicValid(sent[i].eapol, done_[i].ptk.kck));
        EXPECT_EQ(g1->info & kxpeer::kKeyInfoPairwise, 0);
        EXPECT_NE(g1->info & kxpeer::kKeyInfoSecure, 0);
        auto plain = kxpeer::DecryptKeyData(1, done_[i].ptk.kek, g1->iv, g1->data);
        ASSERT_TRUE(plain.has_value());
        auto kde = kxpeer::FindGtkKde(*plain);
        ASSERT_TRUE(kde.has_value());
        EXPECT_EQ(kde->first, 2);
        EXPECT_EQ(kde->second, gtk);
        // Behind the KDE (8 bytes and the 32-byte TKIP GTK) the key data is padded: 0xDD, then zeros.
        ASSERT_GT(plain->size(), 40u);
        EXPECT_EQ((*plain)[40], 0xDD);
        EXPECT_EQ(Bytes(plain->begin() + 41, plain->end()), Bytes(plain->size() - 41, 0));
        // Group message 2: a stale one changes nothing, the right one counts the client done.
        const Bytes stale =
            Ack(clients_[i], kxpeer::kDescriptorRsn, kxpeer::kKeyInfoSecure, g1->replayCounter - 1, done_[i].ptk.kck);
        FromClient(clients_[i], stale);
        EXPECT_EQ(pPort->SoftAP.ApCfg.GKeyDoneStations, 2 - i);
        EXPECT_EQ(clients_[i].entry->GroupKeyDone, 0u);
        FromClient(clients_[i], Ack(clients_[i], kxpeer::kDescriptorRsn, kxpeer::kKeyInfoSecure, g1->replayCounter,
                                    done_[i].ptk.kck));
        EXPECT_EQ(clients_[i].entry->GroupKeyDone, 1u);
        EXPECT_EQ(pPort->SoftAP.ApCfg.GKeyDoneStations, 1 - i);
    }
    // The group key went to the chip's broadcast entry under the new index.
    kxsim::RunFor(kxsim::Ms(5));
    PMAC_TAB_ENTRY pBcast = MacTabFindEntryByWcid(pPort, 0);
    ASSERT_NE(pBcast, nullptr);
    const auto chip = Wtbl().KeyOf(pBcast->wcid);
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(chip->keyIndex, 2);
    EXPECT_EQ(Bytes(chip->material.begin(), chip->material.begin() + 16), Bytes(gtk.begin(), gtk.begin() + 16));
}

TEST_F(ApGroup, RekeyWithoutClientsOnlyRestartsTheCount) {
    for (auto& c : clients_) MacTableDeleteAndResetEntry(pAd, pPort, c.entry->wcid, c.addr.data(), TRUE);
    pPort->SoftAP.ReKeyMethod = 0;
    pPort->SoftAP.ReKeyInterval = 1;
    pPort->SoftAP.ApCfg.GKeyDoneStations = 5;
    PlatformSetTimer(pPort, &pPort->SoftAP.ApCfg.GREKEYPeriodicExecTimer, AP_WPA_REKEY_PERIOD_MS);
    const Bytes nonce = GNonce();
    kxsim::RunFor(kxsim::Ms(10300));
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 1);
    EXPECT_EQ(GNonce(), nonce);
    EXPECT_EQ(pPort->SoftAP.REKEYCOUNTER, 0u);
    EXPECT_EQ(pPort->SoftAP.ApCfg.GKeyDoneStations, 0);
    EXPECT_TRUE(TakeSent().empty());
}

// One client's group key request rekeys the group: a new GNonce, the next key index, and group message 1 with
// the GTK derived from it to every client, not only to the one that asked.
TEST_F(ApGroup, GroupKeyRequestGivesEveryClientTheNewGtkUnderTheNextKeyIndex) {
    Secure();
    const Bytes nonce = GNonce();
    FromClient(clients_[0], Report(0, kxpeer::kKeyInfoRequest | kxpeer::kKeyInfoSecure, true));
    EXPECT_TRUE(TakeSent().empty()) << "a request must carry the client's own MIC";
    EXPECT_EQ(GNonce(), nonce);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 1);
    FromClient(clients_[0], Report(0, kxpeer::kKeyInfoRequest | kxpeer::kKeyInfoSecure));
    EXPECT_NE(GNonce(), nonce);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 2);
    const auto sent = GtkSentToEach();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].first, 2) << "the next key index";
        EXPECT_EQ(sent[i].second, kxpeer::DeriveGtk(Gmk(), Own(), GNonce(), true));
        EXPECT_EQ(clients_[i].entry->GroupKeyDone, 0u);
    }
    EXPECT_EQ(pPort->SoftAP.ApCfg.GKeyDoneStations, 2);
}

// The key derivation cannot fail: with the pool refusing the key-derivation work-buffer tag, a client's group
// key request still gets a fresh GNonce and the GTK derived from it, never a zeroed key or nonce.
TEST_F(ApGroup, AGroupKeyRequestWhileThePoolFailsStillHandsOutTheDerivedGtk) {
    Secure();
    const Bytes nonce = GNonce();
    kxsim::PoolFailTag(KxTag("73KX"), true);
    FromClient(clients_[0], Report(0, kxpeer::kKeyInfoRequest | kxpeer::kKeyInfoSecure));
    kxsim::PoolClearFaults();
    EXPECT_NE(GNonce(), nonce);
    EXPECT_NE(GNonce(), Bytes(32, 0));
    for (const auto& [keyId, gtk] : GtkSentToEach()) {
        EXPECT_NE(gtk, Bytes(gtk.size(), 0)) << "a zeroed group key";
        EXPECT_EQ(gtk, kxpeer::DeriveGtk(Gmk(), Own(), GNonce(), true));
    }
}

// Two MIC-failure reports: 59 seconds apart every client is disassociated with reason 14 and the
// countermeasures hold until the window ends; 61 seconds apart (or a forged report) nothing happens.
TEST_F(ApGroup, TwoMicFailuresWithinTheWindowDisassociateEveryClient) {
    struct Case {
        const char* name;
        uint64_t apartMs;
        bool forgeSecond;
        bool disassociated;
    };
    const Case cases[] = {
        {"59 s apart", 59000, false, true},
        {"61 s apart", 61000, false, false},
        {"second report forged", 1000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& cl : clients_) {
            if (MacTabFindEntryByAddr(pPort, cl.addr.data()) == nullptr) Associate(cl);
        }
        Secure();
        AP_CFG& ap = pPort->SoftAP.ApCfg;
        FromClient(clients_[0], Report(0, kMicFailure));
        EXPECT_TRUE(ap.MicFailureWindow);
        EXPECT_EQ(clients_[0].entry->bMicFailureReported, 1);
        const ULONGLONG first = ap.LastMicFailureTime;
        kxsim::RunFor(kxsim::Ms(c.apartMs));
        const size_t mark = MgmtMark();
        FromClient(clients_[1], Report(1, kMicFailure, c.forgeSecond));
        const auto mgmt = MgmtFrames(mark);
        if (c.disassociated) {
            ASSERT_EQ(mgmt.size(), 2u);
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(mgmt[i][0], 0xA0);
                EXPECT_EQ(mgmt[i][24], 14);
                EXPECT_EQ(MacTabFindEntryByAddr(pPort, clients_[i].addr.data()), nullptr);
            }
            EXPECT_TRUE(ap.CountermeasureActive);
            EXPECT_EQ(ap.PrevMicFailureTime, first);
            kxsim::RunFor(kxsim::Ms(60100));
            EXPECT_FALSE(ap.CountermeasureActive) << "the window's end lifts the countermeasures";
            EXPECT_FALSE(ap.MicFailureWindow);
        } else {
            EXPECT_TRUE(mgmt.empty());
            EXPECT_FALSE(ap.CountermeasureActive);
            EXPECT_NE(MacTabFindEntryByAddr(pPort, clients_[1].addr.data()), nullptr);
            kxsim::RunFor(kxsim::Ms(61000));
            EXPECT_FALSE(ap.MicFailureWindow);
            EXPECT_EQ(clients_[0].entry->bMicFailureReported, 0) << "the window's end forgets the reports";
        }
    }
}

// A MIC-failure report or a key request counts only once the client's pairwise key is in: one signed under
// the PTK of a handshake still waiting for message 4 starts no countermeasure window and no new GNonce.
TEST_F(ApGroup, ReportsAndRequestsBeforeMessage4AreIgnored) {
    ApClient& c = clients_[0];
    Start(c);
    auto m1 = TakeOneKey(c);
    ASSERT_TRUE(m1.has_value());
    done_[0].ptk = PtkOf(c, m1->nonce);
    FromClient(c, Msg2(c, *m1, done_[0].ptk));
    ASSERT_TRUE(TakeOneKey(c).has_value());
    ASSERT_EQ(c.entry->WpaState, AS_PTKINIT_NEGOTIATING);
    const Bytes nonce = GNonce();
    const struct {
        const char* name;
        uint16_t bits;
    } cases[] = {{"MIC-failure report", kMicFailure},
                 {"group key request", kxpeer::kKeyInfoRequest | kxpeer::kKeyInfoSecure}};
    for (const auto& r : cases) {
        FromClient(c, Report(0, r.bits));
        EXPECT_FALSE(pPort->SoftAP.ApCfg.MicFailureWindow) << r.name;
        EXPECT_EQ(c.entry->bMicFailureReported, 0) << r.name;
        EXPECT_EQ(GNonce(), nonce) << r.name;
        EXPECT_TRUE(TakeSent().empty()) << r.name;
        EXPECT_EQ(c.entry->WpaState, AS_PTKINIT_NEGOTIATING) << r.name;
    }
}

}  // namespace test_ap_wpa_group
}  // namespace kxtest
