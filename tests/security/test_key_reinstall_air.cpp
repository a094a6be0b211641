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

#include "driver/chip/bss_sync.h"
#include "driver/frame/n6_driver.h"
#include "platform/ndis/nbl_host.h"
#include "sim/peers/scripted_authenticator.h"
#include "tests/security/supplicant_air_fixture.h"
#include "tests/support/air_evidence.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_key_reinstall_air {

using kxpeer::Bytes;

const kxpeer::Mac kAp = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x45};
const char kPassphrase[] = "correct horse battery";
const char kSsid[] = "kxsec45";
const kxpeer::Mac kDsHost = {0x02, 0xD5, 0x00, 0x00, 0x00, 0x45};
constexpr uint16_t kEtherTypeTest = 0x88B5;  // local experimental

struct Row {
    const char* name;
    bool rsn;   // WPA2 (RSN), else WPA
    bool ccmp;  // else TKIP
    bool mfp;   // 802.11w capable on both sides
};

Bytes ApIe(const Row& r) { return ApSecurityIe(r.rsn, r.mfp); }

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
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        test = test.substr(0, test.find('/'));
        pcap_ = ::testing::TempDir() + "reinstall_" + test + "_" + r.name + std::to_string(getpid()) + ".pcap";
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
    // The capture so far, read by tshark with the network's passphrase.
    std::vector<AirRecord> ReadCapture() {
        air_->ClosePcap();
        AirKeys keys;
        keys.passphrases.push_back(std::string(kPassphrase) + ":" + kSsid);
        return ReadAir(pcap_, keys);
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
    // An MSDU of the station to the distribution system, as the operating system hands it down, through the
    // data path; the frames the station put on the air meanwhile.
    std::vector<Bytes> StationSends(const Bytes& payload) {
        Bytes f = {0x08, 0x01, 0, 0};  // data, To-DS
        f.insert(f.end(), kAp.begin(), kAp.end());
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), kDsHost.begin(), kDsHost.end());
        f.insert(f.end(), {0, 0});
        const Bytes snap = kxpeer::Snap(kEtherTypeTest);
        f.insert(f.end(), snap.begin(), snap.end());
        f.insert(f.end(), payload.begin(), payload.end());
        EXPECT_TRUE(Queue(f, 1));
        RunMs(3);
        return StationFrames();
    }
    std::vector<Bytes> Send(const Bytes& eapol) {
        FromAp(kAp, eapol);
        return StationFrames();
    }
    void Raw(const Bytes& frame) {
        air_->Transmit(tester_, frame.data(), frame.size(), 2);
        RunMs(5);
        Settle();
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
    // access point with protected SA Queries; on a WPA2 link without 802.11w it sends data. Each such frame
    // must open under the access point's PTK.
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
        } else {
            const auto sent = StationSends(Bytes(40, 0x5A));
            const Bytes tk(ap_->PairwiseKeys().tk.begin(), ap_->PairwiseKeys().tk.begin() + 16);
            const bool data = std::any_of(sent.begin(), sent.end(), [&](const Bytes& f) {
                return (f[0] & 0x0C) == 0x08 && (f[1] & 0x40) != 0 && kxpeer::CcmpDecrypt(tk, f).has_value();
            });
            EXPECT_TRUE(data) << "no data frame under the handshake's CCMP key";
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

    if (!HaveTshark()) GTEST_SKIP() << "tshark not installed";
    const auto air = ReadCapture();
    ASSERT_FALSE(air.empty());
    const auto reused = CheckPacketNumbers(air);
    EXPECT_TRUE(reused.empty()) << reused.front();
    // The check had frames of the station to look at.
    {
        const std::string own = AirAddress(pPort->CurrentAddress);
        EXPECT_TRUE(std::any_of(air.begin(), air.end(), [&](const AirRecord& r) { return r.ta == own && r.pn; }));
    }
}

// The keys of the station's own handshake are the chip's: the access point's client-table entry holds the
// PTK's temporal key (TKIP: with the supplicant's Michael key for sending, the authenticator's for
// receiving), the broadcast entry the GTK under the access point's key id, as the scripted authenticator
// derived them. Data then flows both ways, and on WPA2 the access point's group rekey (group message 1)
// is answered under the pairwise key and its new keys take over. tshark, decrypting from the passphrase,
// opens every data frame, finds none in the clear and no packet number used twice.
TEST_P(KeyReinstall, TheHandshakesKeysAreTheChipsAndCarryDataBothWays) {
    ASSERT_NO_FATAL_FAILURE(Handshake());
    kxdev::WtblModel& wtbl = device_->Chip().Wtbl();
    const PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
    ASSERT_NE(pBcast, nullptr);
    const uint8_t chipCipher = GetParam().ccmp ? 4 : 2;
    const auto slice = [](const Bytes& b, size_t from, size_t n) {
        return Bytes(b.begin() + from, b.begin() + from + n);
    };
    const auto expectGroupKey = [&] {
        const auto group = wtbl.KeyOf(pBcast->wcid);
        ASSERT_TRUE(group.has_value()) << "no group key in the broadcast entry";
        EXPECT_EQ(group->cipher, chipCipher);
        EXPECT_EQ(group->keyIndex, ap_->GtkId());
        const Bytes m(group->material.begin(), group->material.end());
        if (GetParam().ccmp) {
            EXPECT_EQ(slice(m, 0, 16), ap_->Gtk());
        } else {
            // Only the receive Michael key (the authenticator's, bytes 16-23) serves a group key.
            EXPECT_EQ(slice(m, 0, 16), slice(ap_->Gtk(), 0, 16));
            EXPECT_EQ(slice(m, 24, 8), slice(ap_->Gtk(), 16, 8));
        }
    };
    const auto apEntry = wtbl.FindPeer(kAp.data());
    ASSERT_TRUE(apEntry.has_value()) << "the chip has an entry for the access point";
    const auto pairwise = wtbl.KeyOf(*apEntry);
    ASSERT_TRUE(pairwise.has_value()) << "no pairwise key in the access point's entry";
    EXPECT_EQ(pairwise->cipher, chipCipher);
    EXPECT_EQ(pairwise->keyIndex, 0);
    const Bytes& tk = ap_->PairwiseKeys().tk;
    Bytes expected = slice(tk, 0, 16);
    if (!GetParam().ccmp) {
        expected = slice(tk, 0, 16);
        const Bytes tx = slice(tk, 24, 8), rx = slice(tk, 16, 8);
        expected.insert(expected.end(), tx.begin(), tx.end());
        expected.insert(expected.end(), rx.begin(), rx.end());
    }
    EXPECT_EQ(Bytes(pairwise->material.begin(), pairwise->material.begin() + expected.size()), expected);
    ASSERT_NO_FATAL_FAILURE(expectGroupKey());

    // Data both ways, and a frame to the group.
    std::vector<Bytes> up, down;
    for (size_t n : {1u, 300u, 1400u}) {
        up.push_back(Bytes(n, static_cast<uint8_t>(n)));
        StationSends(up.back());
        down.push_back(Bytes(n + 7, static_cast<uint8_t>(n + 1)));
        Bytes msdu = kxpeer::Snap(kEtherTypeTest);
        msdu.insert(msdu.end(), down.back().begin(), down.back().end());
        Raw(ap_->DataToStation(msdu));
    }
    const auto groupFrame = [&](uint8_t seed) {
        down.push_back(Bytes(64, seed));
        Bytes msdu = kxpeer::Snap(kEtherTypeTest);
        msdu.insert(msdu.end(), down.back().begin(), down.back().end());
        Raw(ap_->GroupData(msdu));
    };
    groupFrame(0xC1);

    if (GetParam().rsn) {
        // The group rekey: answered by group message 2 under the pairwise key, its keys in place.
        ap_->RekeyGroup();
        const auto sent = Send(ap_->GroupMsg1());
        const Bytes key = slice(tk, 0, 16);
        const bool answered = std::any_of(sent.begin(), sent.end(), [&](const Bytes& f) {
            if ((f[0] & 0x0C) != 0x08 || (f[1] & 0x40) == 0) return false;
            const auto plain = kxpeer::CcmpDecrypt(key, f);
            return plain && plain->size() > 8 && ap_->IsGroupMsg2(Bytes(plain->begin() + 8, plain->end()));
        });
        EXPECT_TRUE(answered) << "no group message 2 under the pairwise key";
        ASSERT_NO_FATAL_FAILURE(expectGroupKey());
        if (GetParam().mfp) {
            ASSERT_EQ(pAd->PmfCfg.IGTKKeyIdx, ap_->IgtkId());
            const UCHAR slot = pAd->PmfCfg.IGTKKeyIdx - 4;
            EXPECT_EQ(Bytes(pAd->PmfCfg.IGTK[slot], pAd->PmfCfg.IGTK[slot] + 16), ap_->Igtk());
        }
        groupFrame(0xC2);
        up.push_back(Bytes(77, 0x77));
        StationSends(up.back());
    }

    if (!HaveTshark()) GTEST_SKIP() << "tshark not installed";
    const auto air = ReadCapture();
    ASSERT_FALSE(air.empty());
    const auto clear = CheckDataProtected(air);
    EXPECT_TRUE(clear.empty()) << clear.front();
    const auto reused = CheckPacketNumbers(air);
    EXPECT_TRUE(reused.empty()) << reused.front();
    EXPECT_EQ(PayloadsFrom(air, AirAddress(pPort->CurrentAddress), kEtherTypeTest), up);
    EXPECT_EQ(PayloadsFrom(air, AirAddress(kAp.data()), kEtherTypeTest), down);
}

// The group key handed over again, unchanged, with a higher receive counter: group frames the access point
// sent before (the station did not hear them; an attacker did) stay below the key's replay floor, before the
// station took any frame under the key and while its counters run. WPA2 gives the key again in message 3 of a
// new 4-way handshake, WPA in a new group message 1. Replayed afterwards, none of the recorded frames reaches
// the operating system; the access point's next group frame does.
TEST_P(KeyReinstall, GroupFramesSentBeforeTheSameGroupKeyCameAgainAreRefused) {
    ASSERT_NO_FATAL_FAILURE(Handshake());
    // The chip takes the network's group frames (its BSSID set as link up sets it); the stack wants them.
    KxAsicSetBssid(pAd, kAp.data(), 0);
    RunMs(2);
    pPort->PortCfg.PacketFilter |= NDIS_PACKET_TYPE_BROADCAST;
    pAd->MiniportState = 2;  // running, as NDIS's restart leaves it: received frames go up
    const auto groupMsdu = [](uint8_t mark) {
        Bytes msdu = kxpeer::Snap(kEtherTypeTest);
        for (uint8_t i = 0; i < 24; ++i) msdu.push_back(static_cast<uint8_t>(mark ^ (i * 7)));
        return msdu;
    };
    // How many indicated frames since `mark` end in the MSDU's payload.
    const auto indicated = [this](uint64_t mark, const Bytes& msdu) {
        const Bytes payload(msdu.end() - 24, msdu.end());
        size_t n = 0;
        for (const kxsim::ReceiveIndication& ind : kxsim::NdisHostReceiveIndicationsSince(mark))
            for (const auto& f : ind.frames)
                n += f.size() >= payload.size() && std::equal(payload.begin(), payload.end(), f.end() - 24);
        // The operating system gives back what it was handed.
        for (PNET_BUFFER_LIST nbl : kxsim::NdisHostTakeHeldNbls()) {
            nbl->Next = nullptr;
            N6ReturnNetBufferLists(pAd, nbl, 0);
        }
        return n;
    };
    std::vector<std::pair<Bytes, Bytes>> recorded;  // (frame, MSDU)
    for (uint8_t i = 0; i < 3; ++i) {
        const Bytes msdu = groupMsdu(static_cast<uint8_t>(0x40 + i));
        recorded.push_back({ap_->GroupData(msdu), msdu});
    }
    const Bytes gtk = ap_->Gtk();
    ASSERT_NO_FATAL_FAILURE(Handshake());  // WPA2: message 3 with the GTK; WPA: group message 1 as well
    ASSERT_EQ(ap_->Gtk(), gtk) << "the same group key";

    for (const auto& [frame, msdu] : recorded) {
        const uint64_t mark = kxsim::NdisHostReceiveIndicationCount();
        Raw(frame);
        EXPECT_EQ(indicated(mark, msdu), 0u) << "a group frame from below the key's counter was taken";
    }
    const Bytes fresh = groupMsdu(0x5F);
    uint64_t mark = kxsim::NdisHostReceiveIndicationCount();
    Raw(ap_->GroupData(fresh));
    EXPECT_EQ(indicated(mark, fresh), 1u) << "the access point's next group frame";

    // Again, now that the station's counters run under the key: the frames it missed since its last one
    // lie below the counter given with the key the next time.
    recorded.clear();
    for (uint8_t i = 0; i < 3; ++i) {
        const Bytes msdu = groupMsdu(static_cast<uint8_t>(0x60 + i));
        recorded.push_back({ap_->GroupData(msdu), msdu});
    }
    ASSERT_NO_FATAL_FAILURE(Handshake());
    ASSERT_EQ(ap_->Gtk(), gtk);
    for (const auto& [frame, msdu] : recorded) {
        mark = kxsim::NdisHostReceiveIndicationCount();
        Raw(frame);
        EXPECT_EQ(indicated(mark, msdu), 0u) << "a missed group frame from below the key's new counter was taken";
    }
    const Bytes next = groupMsdu(0x7F);
    mark = kxsim::NdisHostReceiveIndicationCount();
    Raw(ap_->GroupData(next));
    EXPECT_EQ(indicated(mark, next), 1u) << "the access point's next group frame";
}

INSTANTIATE_TEST_SUITE_P(Modes, KeyReinstall,
                         ::testing::Values(Row{"WpaTkip", false, false, false}, Row{"WpaTkipPmf", false, false, true},
                                           Row{"Wpa2Ccmp", true, true, false}, Row{"Wpa2CcmpPmf", true, true, true}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace test_key_reinstall_air
}  // namespace kxtest
