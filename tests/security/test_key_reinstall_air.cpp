// Key reinstallation and its relatives against the station's own supplicant: a scripted access point
// (sim/peers, OpenSSL) runs the handshake, then replays and retransmits its messages, sends a message 1
// with the MIC bit, a message 3 with a too-long key length, forged broadcast deauthentications under an
// empty and an unknown integrity-key id and finally a message 3 whose security element differs from its
// beacon's. Every one is refused: unanswered, or (a retransmitted message) answered without the key going
// in again. After each the station still protects its frames under the key the handshake gave, and tshark
// finds no packet number or TSC used twice under a key in the capture. One table: WPA-TKIP and WPA2-CCMP,
// each with and without 802.11w.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "sim/peers/scripted_authenticator.h"
#include "tests/security/supplicant_air_fixture.h"
#include "tests/support/air_evidence.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace {

using kxpeer::Bytes;

const kxpeer::Mac kAp = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x45};
const char kPassphrase[] = "correct horse battery";
const char kSsid[] = "kxsec45";

struct Row {
    const char* name;
    bool rsn;   // WPA2 (RSN), else WPA
    bool ccmp;  // else TKIP
    bool mfp;   // 802.11w capable on both sides
};

// The access point's security element as its beacon carries it.
Bytes ApIe(const Row& r) {
    if (!r.rsn) {
        return {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
    }
    return {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC,
            0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04,
            0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, static_cast<uint8_t>(r.mfp ? 0x80 : 0x00),
            0x00};
}

enum class Attack {
    ReplayMsg3,          // the bytes of the last message 3 again
    RetransmitMsg3,      // message 3 again under a new replay counter: answered, the key not put in again
    ReplayGroupMsg1,     // the bytes of the last group message 1 again
    RetransmitGroup1,    // group message 1 with the same group key under a new replay counter
    Msg1WithMicBit,      // a message 1 claiming a MIC
    Msg3LongKeyLength,   // message 3 (signed) with a key length beyond the cipher's
    DeauthEmptyKeySlot,  // broadcast deauthentication under integrity key id 5, which holds no key
    DeauthUnknownKeyId,  // broadcast deauthentication under key id 6
};

struct AttackCase {
    const char* name;
    Attack attack;
    bool answered;  // the station sends a (valid) handshake answer
};

const AttackCase kAttacks[] = {
    {"replayed message 3", Attack::ReplayMsg3, false},
    {"retransmitted message 3", Attack::RetransmitMsg3, true},
    {"replayed group message 1", Attack::ReplayGroupMsg1, false},
    {"retransmitted group message 1", Attack::RetransmitGroup1, true},
    {"message 1 with the MIC bit", Attack::Msg1WithMicBit, false},
    {"message 3 with a too-long key length", Attack::Msg3LongKeyLength, false},
    {"broadcast deauthentication, empty key slot", Attack::DeauthEmptyKeySlot, false},
    {"broadcast deauthentication, unknown key id", Attack::DeauthUnknownKeyId, false},
};

class KeyReinstall : public SupplicantAir, public ::testing::WithParamInterface<Row> {
  protected:
    void SetUp() override {
        SupplicantAir::SetUp();
        const Row& r = GetParam();
        pcap_ = ::testing::TempDir() + "reinstall_" + r.name + std::to_string(getpid()) + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        const Bytes pmk = kxpeer::PassphraseToPsk(kPassphrase, kxpeer::FromString(kSsid));
        Link(kAp, r.rsn, r.ccmp, pmk);
        // The beacon's elements as association keeps them (the SSID lets tshark find the passphrase's key).
        const std::string ssid = kSsid;
        Bytes ies = {0, static_cast<uint8_t>(ssid.size())};
        for (char ch : ssid) ies.push_back(static_cast<uint8_t>(ch));
        const Bytes ie = ApIe(r);
        ies.insert(ies.end(), ie.begin(), ie.end());
        SetApElements(ies);
        pPort->PortCfg.GroupCipher = r.ccmp ? DOT11_CIPHER_ALGO_CCMP : DOT11_CIPHER_ALGO_TKIP;
        pPort->PortCfg.PairCipher = pPort->PortCfg.WepStatus;
        pPort->PortCfg.UnicastCipherAlgorithm = pPort->PortCfg.WepStatus;
        if (r.mfp) {
            pAd->PmfCfg.MFPC = 1;
            pAd->PmfCfg.RSNCapability = PMF_RSN_CAP_MFPC;
            pPort->PortCfg.ApRsnCapability = PMF_RSN_CAP_MFPC;
            PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
            ASSERT_NE(pAp, nullptr);
            pAp->RSNCapability = 0x0080;
        }
        kxpeer::ScriptedAuthConfig c;
        c.bssid = kAp;
        c.sta = Own();
        c.pmk = pmk;
        c.rsn = r.rsn;
        c.ccmp = r.ccmp;
        c.mfp = r.mfp && r.rsn;
        c.apIe = ie;
        ap_ = std::make_unique<kxpeer::ScriptedAuthenticator>(c);
    }
    void TearDown() override {
        if (air_) air_->ClosePcap();
        SupplicantAir::TearDown();
        std::remove(pcap_.c_str());
    }
    // Protection of robust management frames is in force on the link (RSN, CCMP, both sides capable).
    bool Protected() const { return GetParam().mfp && GetParam().rsn && GetParam().ccmp; }

    // Every frame the station put on the air since the last call.
    std::vector<Bytes> StationFrames() {
        std::vector<Bytes> out;
        for (const auto& f : heard_)
            if (f.size() >= 24 && std::memcmp(&f[10], pPort->CurrentAddress, 6) == 0) out.push_back(f);
        heard_.clear();
        return out;
    }
    // The unprotected EAPOL frames among them.
    static std::vector<Bytes> Eapols(const std::vector<Bytes>& frames) {
        std::vector<Bytes> out;
        for (const auto& f : frames)
            if ((f[0] & 0x0C) == 0x08 && (f[1] & 0x40) == 0 && f.size() >= 32 && f[30] == 0x88 && f[31] == 0x8E)
                out.emplace_back(f.begin() + 32, f.end());
        return out;
    }
    std::vector<Bytes> Send(const Bytes& eapol) {
        FromAp(kAp, eapol);
        return StationFrames();
    }
    void Raw(const Bytes& frame) {
        air_->Transmit(tester_, frame.data(), frame.size(), 2);
        RunMs(5);
    }

    void Handshake() {
        auto m2 = Eapols(Send(ap_->Msg1()));
        ASSERT_EQ(m2.size(), 1u);
        ASSERT_TRUE(ap_->TakeMsg2(m2[0]));
        lastMsg3_ = ap_->Msg3();
        auto m4 = Eapols(Send(lastMsg3_));
        ASSERT_EQ(m4.size(), 1u);
        ASSERT_TRUE(ap_->IsMsg4(m4[0]));
        if (!GetParam().rsn) {
            lastGroup1_ = ap_->GroupMsg1();
            Send(lastGroup1_);
        }
    }

    // The station protects a frame of its own under the pairwise key, as its link allows: WPA answers a
    // group message 1 (TKIP, in software); under 802.11w an unprotected deauthentication makes it ask the
    // access point with protected SA Queries. A WPA2 link without 802.11w has nothing the station itself
    // protects. Each such frame must open under the access point's PTK.
    void StationProtectsAFrame() {
        if (!GetParam().rsn) {
            lastGroup1_ = ap_->GroupMsg1();
            const auto sent = Send(lastGroup1_);
            const bool tkip = std::any_of(sent.begin(), sent.end(), [&](const Bytes& f) {
                return (f[1] & 0x40) != 0 && kxpeer::TkipDecrypt(ap_->PairwiseKeys().tk, f).has_value();
            });
            EXPECT_TRUE(tkip) << "no group message 2 under the handshake's TKIP key";
        } else if (Protected()) {
            Raw(ap_->UnprotectedDeauth(7));
            RunMs(1100);  // the SA Query runs to its end (the disconnect it queues is not carried out here)
            const auto sent = StationFrames();
            const bool query = std::any_of(sent.begin(), sent.end(),
                                           [&](const Bytes& f) { return ap_->SaQueryRequestId(f).has_value(); });
            EXPECT_TRUE(query) << "no SA Query under the handshake's CCMP key";
        }
    }

    std::unique_ptr<kxpeer::ScriptedAuthenticator> ap_;
    Bytes lastMsg3_;
    Bytes lastGroup1_;
    std::string pcap_;
};

TEST_P(KeyReinstall, EveryMisbehaviourIsRefusedAndNoNonceIsUsedTwice) {
    ASSERT_NO_FATAL_FAILURE(Handshake());
    StationProtectsAFrame();
    for (const AttackCase& a : kAttacks) {
        SCOPED_TRACE(a.name);
        std::vector<Bytes> sent;
        bool answered = a.answered;
        switch (a.attack) {
            case Attack::ReplayMsg3:
                sent = Send(lastMsg3_);
                break;
            case Attack::RetransmitMsg3: {
                lastMsg3_ = ap_->Msg3();
                sent = Send(lastMsg3_);
                const auto m4 = Eapols(sent);
                EXPECT_TRUE(m4.size() == 1 && ap_->IsMsg4(m4[0]));
                break;
            }
            case Attack::ReplayGroupMsg1: {
                // (WPA2 takes its group key from message 3: its group message 1 is not taken at all.)
                const Bytes g = lastGroup1_.empty() ? ap_->GroupMsg1() : lastGroup1_;
                if (lastGroup1_.empty()) Send(g);
                sent = Send(g);
                break;
            }
            case Attack::RetransmitGroup1:
                answered = !GetParam().rsn;
                sent = Send(ap_->GroupMsg1());
                break;
            case Attack::Msg1WithMicBit:
                sent = Send(ap_->Msg1WithMicBit());
                break;
            case Attack::Msg3LongKeyLength:
                sent = Send(ap_->Msg3WithKeyLength(GetParam().ccmp ? 32 : 64));
                break;
            case Attack::DeauthEmptyKeySlot:
            case Attack::DeauthUnknownKeyId:
                // Without protection in force a broadcast deauthentication is the access point's to send.
                if (!Protected()) continue;
                Raw(ap_->BroadcastDeauth(a.attack == Attack::DeauthEmptyKeySlot ? 5 : 6, false));
                sent = StationFrames();
                EXPECT_NE(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u);
                break;
        }
        const auto eapols = Eapols(sent);
        if (!answered) {
            EXPECT_TRUE(eapols.empty()) << "answered";
        }
        // Still linked, under the same key: the station protects its next frame with it.
        StationProtectsAFrame();
    }

    // Last: message 3 naming other ciphers than the beacon (a downgrade) ends the handshake with reason 17.
    Bytes other = ApIe(GetParam());
    other[GetParam().rsn ? 13 : 17] = GetParam().ccmp ? 0x02 : 0x04;  // the pairwise suite
    const auto sent = Send(ap_->Msg3WithIe(other));
    EXPECT_TRUE(Eapols(sent).empty());
    // (Under 802.11w the deauthentication goes protected under the pairwise key.)
    const Bytes tk(ap_->PairwiseKeys().tk.begin(), ap_->PairwiseKeys().tk.begin() + 16);
    const bool reason17 = std::any_of(sent.begin(), sent.end(), [&](const Bytes& f) {
        if (f[0] != 0xC0) return false;
        Bytes body(f.begin() + 24, f.end());
        if ((f[1] & 0x40) != 0) body = kxpeer::CcmpDecrypt(tk, f).value_or(Bytes());
        return body.size() == 2 && body[0] == 17 && body[1] == 0;
    });
    EXPECT_TRUE(reason17) << "no deauthentication with reason 17";

    air_->ClosePcap();
    if (!HaveTshark()) GTEST_SKIP() << "tshark not installed";
    AirKeys keys;
    keys.passphrases.push_back(std::string(kPassphrase) + ":" + kSsid);
    const auto air = ReadAir(pcap_, keys);
    ASSERT_FALSE(air.empty());
    const auto reused = CheckPacketNumbers(air);
    EXPECT_TRUE(reused.empty()) << reused.front();
    // The check had frames of the station to look at where its link lets it protect any.
    if (!GetParam().rsn || Protected()) {
        const std::string own = AirAddress(pPort->CurrentAddress);
        EXPECT_TRUE(std::any_of(air.begin(), air.end(), [&](const AirRecord& r) { return r.ta == own && r.pn; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, KeyReinstall,
                         ::testing::Values(Row{"WpaTkip", false, false, false}, Row{"WpaTkipPmf", false, false, true},
                                           Row{"Wpa2Ccmp", true, true, false}, Row{"Wpa2CcmpPmf", true, true, true}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kxtest
