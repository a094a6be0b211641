// Stations join the driver's own SoftAP on an adapter over the emulated chip, on a medium tshark reads:
// the answers to authentication and association requests from a raw radio (the status table, each refused
// station's entry removed), class-2 and class-3 data frames answered with deauthentication and
// disassociation, and simulated client stations (sim/peers, written from IEEE 802.11) that associate to an
// open, a WPA2-PSK and a WPA-PSK (TKIP) access point, run the 4-way and group handshakes with the driver's
// authenticator and pass data both ways (tshark decrypts the capture from passphrase and SSID). Then the
// faults mended: nothing in the clear before a station's pairwise key, fragments of two stations never
// spliced, an oversized first fragment dropped, plaintext frames and fragments after the key dropped; the
// MAC table's limit, a leaving station indicated with its key gone from the chip, and a dozing station
// served by PS-Poll and at wake-up.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/frame/user_cfg.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_mlme.h"
#include "driver/softap/mac_table.h"
#include "host/native_wifi_os.h"
#include "host/os_supplicant.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace_host.h"
#include "sim/air/medium.h"
#include "sim/device/wtbl_model.h"
#include "sim/peers/client_station.h"
#include "sim/peers/link_protection.h"
#include "sim/peers/peer_crypto.h"
#include "tests/support/air_evidence.h"
#include "tests/support/host_fixture.h"
#include "tests/support/secret_scan.h"
#include "tests/support/tshark_oracle.h"

namespace test_ap_join_host {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kRawSta[6] = {0x02, 0x5A, 0x11, 0x00, 0x00, 0x01};
constexpr uint8_t kRawSta2[6] = {0x02, 0x5A, 0x11, 0x00, 0x00, 0x02};
const Bytes kPayloadSnap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};  // local experimental EtherType

uint16_t Le16(const Bytes& f, size_t at) { return static_cast<uint16_t>(f[at] | (f[at + 1] << 8)); }
void PutLe16(Bytes& f, uint16_t v) {
    f.push_back(static_cast<uint8_t>(v));
    f.push_back(static_cast<uint8_t>(v >> 8));
}

std::string Sanitized(std::string s) {
    for (char& ch : s)
        if (ch == '/') ch = '_';
    return s;
}

// A frame the access point sent, as the raw radio heard it.
struct Heard {
    uint8_t subtype = 0;  // management subtype
    Bytes bytes;
};

enum class ApSecurity { Open, SharedKey, Wpa2, WpaTkip };

class ApJoinHost : public kxtest::HostFixture {
  protected:
    ApJoinHost() : HostFixture(52) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(5);
        pcap_ = ::testing::TempDir() + "ap_join_" + std::to_string(getpid()) + "_" +
                Sanitized(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        const auto radio = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio.has_value());
        chipRadio_ = *radio;
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        channel_ = air_->Channel(chipRadio_);
        raw_ = air_->AddRadio("raw", channel_, [this](const kxsim::AirFrame& f) {
            if (f.from != chipRadio_ || f.bytes.size() < 24) return;
            if (std::memcmp(&f.bytes[4], kRawSta, 5) != 0) return;
            std::lock_guard<std::mutex> lk(mu_);
            if (((f.bytes[0] >> 2) & 3) == 0) heard_.push_back({static_cast<uint8_t>(f.bytes[0] >> 4), f.bytes});
            if (((f.bytes[0] >> 2) & 3) == 2) dataHeard_.push_back(f.bytes);
        });
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        if (pAd != nullptr && pPort != nullptr && pPort->SoftAP.bAPStart) APStop(pAd, pPort);
        host_.Run(kxsim::Ms(20));
        if (os_ != nullptr) {
            os_->TakeSendCompletions();
            os_->ReturnHeldNow();
        }
        HostFixture::TearDown();
        os_.reset();
        host_.DetachAir();
        air_->ClosePcap();
        air_.reset();
        if (!HasFailure() && std::getenv("KX_KEEP_PCAP") == nullptr) unlink(pcap_.c_str());
    }

    void StartAp(ApSecurity sec, UCHAR phyMode = PHY_11BGN_MIXED) {
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        pPort->Channel = static_cast<UCHAR>(channel_);
        pPort->PortCfg.SsidLen = static_cast<UCHAR>(ssid_.size());
        std::memcpy(pPort->PortCfg.Ssid, ssid_.data(), ssid_.size());
        pPort->CommonCfg.BeaconPeriod = 100;
        pPort->CommonCfg.PhyMode = phyMode;
        pPort->SoftAP.bSoftApReady = 1;
        if (sec == ApSecurity::Wpa2) {
            pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
            pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
            ZPMPAPMakeRSNIE(pAd, pPort, DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP);
            const Bytes pmk = kxpeer::PassphraseToPsk(passphrase_, Bytes(ssid_.begin(), ssid_.end()));
            std::memcpy(pPort->SoftAP.ApCfg.PMK, pmk.data(), 32);
        } else if (sec == ApSecurity::WpaTkip) {
            pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_WPA_PSK;
            pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_TKIP;
            ZPMPAPMakeRSNIE(pAd, pPort, DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_TKIP);
            const Bytes pmk = kxpeer::PassphraseToPsk(passphrase_, Bytes(ssid_.begin(), ssid_.end()));
            std::memcpy(pPort->SoftAP.ApCfg.PMK, pmk.data(), 32);
        } else if (sec == ApSecurity::SharedKey) {
            pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_SHARED_KEY;
            pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_WEP40;
        } else {
            pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
            pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
        }
        ApStartApRequestHandler(pAd, pPort);
        host_.Run(kxsim::Ms(300));
        ASSERT_TRUE(pPort->SoftAP.bAPStart);
        ASSERT_EQ(pAd->OpMode, OPMODE_AP);
    }

    // A management frame of the raw station to the access point.
    Bytes Mgmt(uint8_t subtype, const Bytes& body, uint8_t flags = 0) {
        Bytes f = {static_cast<uint8_t>(subtype << 4), flags, 0x3A, 0x01};
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), sta_, sta_ + 6);
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        PutLe16(f, static_cast<uint16_t>(seq_++ << 4));
        f.insert(f.end(), body.begin(), body.end());
        return f;
    }
    Bytes Auth(uint16_t alg, uint16_t seq, const Bytes& challenge = {}, uint8_t flags = 0) {
        Bytes b;
        PutLe16(b, alg);
        PutLe16(b, seq);
        PutLe16(b, 0);
        if (!challenge.empty()) {
            b.push_back(16);
            b.push_back(static_cast<uint8_t>(challenge.size()));
            b.insert(b.end(), challenge.begin(), challenge.end());
        }
        return Mgmt(11, b, flags);
    }
    Bytes AssocReq(bool ht, bool rsn, uint8_t mcs0to7 = 0xFF) {
        Bytes b;
        PutLe16(b, 0x0001);  // ESS
        PutLe16(b, 10);
        b.push_back(0);
        b.push_back(static_cast<uint8_t>(ssid_.size()));
        b.insert(b.end(), ssid_.begin(), ssid_.end());
        b.insert(b.end(), {1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
        if (ht) {
            b.insert(b.end(), {45, 26, 0x2C, 0x01, 0x03, mcs0to7});
            b.insert(b.end(), 22, 0);
        }
        if (rsn)
            b.insert(b.end(),
                     {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0});
        return Mgmt(0, b);
    }
    // A ToDS data frame of the raw station to a host behind the access point: the marker snap header and
    // body, with the sequence and fragment numbers given (the next sequence number by default).
    Bytes Data(const Bytes& body = Bytes(32, 0x33), std::optional<uint16_t> seq = std::nullopt, uint8_t frag = 0,
               bool more = false, bool snap = true) {
        Bytes f = {0x08, static_cast<uint8_t>(0x01 | (more ? 0x04 : 0)), 0, 0};
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), sta_, sta_ + 6);
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        PutLe16(f, static_cast<uint16_t>((seq.value_or(seq_++) << 4) | frag));
        if (snap) f.insert(f.end(), kPayloadSnap.begin(), kPayloadSnap.end());
        f.insert(f.end(), body.begin(), body.end());
        return f;
    }
    // Open authentication and association of the raw station sta.
    void JoinRaw(const uint8_t* sta, bool rsn = false) {
        sta_ = sta;
        Inject(Auth(0, 1));
        Inject(AssocReq(false, rsn));
        TakeHeard();
        PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, sta);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->Sst, SST_ASSOC);
    }
    std::vector<Bytes> TakeDataHeard() {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<Bytes> h;
        h.swap(dataHeard_);
        return h;
    }
    void Inject(const Bytes& f) {
        air_->Transmit(raw_, f.data(), f.size(), 2);
        host_.Run(kxsim::Ms(30));
    }
    std::vector<Heard> TakeHeard() {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<Heard> h;
        h.swap(heard_);
        return h;
    }
    // A simulated client station of the security given, on the access point's channel.
    // The start of an 802.11 data frame of the operating system to da: header and the marker snap header.
    Bytes OsFrameStart(const uint8_t* da) const {
        Bytes f = {0x08, 0x00, 0, 0};
        f.insert(f.end(), da, da + 6);
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), {0, 0});
        f.insert(f.end(), kPayloadSnap.begin(), kPayloadSnap.end());
        return f;
    }
    // A station joins a newly started open access point, dozes, and the operating system sends a group frame
    // (marked with `mark`) that must reach it.
    void GroupFrameReachesADozingStation(uint8_t mark) {
        if (pPort->SoftAP.bAPStart) APStop(pAd, pPort);
        host_.Run(kxsim::Ms(20));
        StartAp(ApSecurity::Open);
        kxpeer::StationConfig sc = ClientConfig(ApSecurity::Open);
        sc.autoPsPoll = false;
        sc.address = {0x02, 0x5D, 0x00, 0x00, 0x00, mark};
        kxpeer::ClientStation sta(*air_, sc);
        Join(sta);
        if (HasFatalFailure()) return;
        sta.SetPowerSave(true);
        host_.Run(kxsim::Ms(1100));  // the one-second maintenance notes the dozing station
        ASSERT_EQ(pPort->MacTab.fAnyStationInPsm, 1);
        const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        Bytes f = OsFrameStart(broadcast);
        f.insert(f.end(), 20, 0x71);
        f.insert(f.end(), {0xF7, mark, 0xF7, mark});
        os_->Send({f});
        auto received = [&] {
            size_t n = 0;
            for (const auto& r : sta.Received())
                if (r.payload.size() >= 4 && r.payload[r.payload.size() - 3] == mark && r.payload.back() == mark) ++n;
            return n;
        };
        // The access point's beacons and group data frames on the air, with their times.
        struct OnAir {
            std::mutex mu;
            std::vector<std::pair<Bytes, uint64_t>> frames;
        };
        auto onAir = std::make_shared<OnAir>();
        const auto chip = chipRadio_;
        const kxsim::Medium::RadioId listener =
            air_->AddRadio("dtim", channel_, [onAir, chip](const kxsim::AirFrame& a) {
                if (a.from != chip || a.bytes.size() < 24 || (a.bytes[0] != 0x80 && a.bytes[0] != 0x08)) return;
                std::lock_guard<std::mutex> lk(onAir->mu);
                onAir->frames.emplace_back(a.bytes, a.tsfUs);
            });
        host_.Run(kxsim::Ms(1));
        EXPECT_EQ(pPort->MacTab.McastPsQueue.Number, 1u) << "held for the DTIM beacon";
        host_.Run(kxsim::Ms(500));
        air_->RemoveRadio(listener);
        EXPECT_EQ(received(), 1u) << "the dozing station hears the group frame after the DTIM beacon";
        if (pAd->BcnSendType == 1) {
            // Firmware beacons: the chip sends the group frame right after a DTIM beacon (at a TBTT, its TIM's
            // group bit set), in that beacon's interval.
            std::lock_guard<std::mutex> lk(onAir->mu);
            const std::pair<Bytes, uint64_t>* beacon = nullptr;
            size_t groupFrames = 0;
            for (const auto& f : onAir->frames) {
                if (f.first[0] == 0x80) {
                    beacon = &f;
                    continue;
                }
                if (f.first.size() < 28 || f.first.back() != mark) continue;
                ++groupFrames;
                ASSERT_NE(beacon, nullptr);
                EXPECT_EQ(beacon->second % 102400, 0u) << "the beacon before it left at a TBTT";
                EXPECT_LT(f.second, beacon->second + 102400) << "in that beacon's interval";
                const Bytes& b = beacon->first;
                bool dtimWithGroupBit = false;
                for (size_t at = 36; at + 2 <= b.size() && at + 2 + b[at + 1] <= b.size(); at += 2 + b[at + 1])
                    if (b[at] == 5 && b[at + 1] >= 4) dtimWithGroupBit = b[at + 2] == 0 && (b[at + 4] & 1) != 0;
                EXPECT_TRUE(dtimWithGroupBit) << "a DTIM beacon whose TIM announces the group frame";
            }
            EXPECT_EQ(groupFrames, 1u);
        }
        EXPECT_EQ(pPort->MacTab.McastPsQueue.Number, 0u);
        const auto done = os_->TakeSendCompletions();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].status, NDIS_STATUS_SUCCESS);
    }

    kxpeer::StationConfig ClientConfig(ApSecurity sec) const {
        kxpeer::StationConfig sc;
        sc.channel = channel_;
        if (sec == ApSecurity::Wpa2) sc.security = kxpeer::SecurityConfig::Wpa2Psk(passphrase_);
        if (sec == ApSecurity::WpaTkip) sc.security = kxpeer::SecurityConfig::WpaPsk(passphrase_);
        return sc;
    }
    // The station scans, joins the access point and finishes its handshakes.
    // An open access point and one station joined to it that sends a PS-Poll only when asked.
    std::unique_ptr<kxpeer::ClientStation> JoinQuietStation(kxpeer::StationConfig* pSc) {
        StartAp(ApSecurity::Open);
        *pSc = ClientConfig(ApSecurity::Open);
        pSc->autoPsPoll = false;
        auto sta = std::make_unique<kxpeer::ClientStation>(*air_, *pSc);
        Join(*sta);
        return sta;
    }
    void Join(kxpeer::ClientStation& sta) {
        sta.Scan({channel_}, 250);
        host_.Run(kxsim::Ms(300));
        ASSERT_TRUE(sta.Connect(ssid_));
        ASSERT_TRUE(host_.RunUntil([&] { return sta.Connected(); }, kxsim::Ms(3000)))
            << "the station joins; its log: " << ::testing::PrintToString(sta.Events());
        host_.Run(kxsim::Ms(50));
    }
    PMAC_TAB_ENTRY RawEntry() { return MacTableLookup(pAd, pPort, kRawSta); }
    size_t ChipClientOf(const uint8_t* addr) { return host_.Chip()->Wtbl().FindPeer(addr).has_value() ? 1 : 0; }

    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxhost::NativeWifiOs> os_;
    kxsim::Medium::RadioId chipRadio_ = 0;
    kxsim::Medium::RadioId raw_ = 0;
    unsigned channel_ = 1;
    std::string pcap_;
    std::string ssid_ = "kx-join";
    std::string passphrase_ = "correct horse battery";
    uint16_t seq_ = 1;
    const uint8_t* sta_ = kRawSta;
    std::mutex mu_;
    std::vector<Heard> heard_;
    std::vector<Bytes> dataHeard_;
};

// ---- the status table ----------------------------------------------------------------------------------

struct StatusCase {
    const char* name;
    ApSecurity security;
    UCHAR phyMode;
    bool assoc;  // the refused step is the association (after an open authentication)
    bool ht;
    bool rsn;
    uint16_t alg;
    uint16_t expectStatus;
    ULONG fixedMcs = 33;    // the access point's transmit setting: a fixed MCS, or 33 for automatic
    ULONG expectMcs = 7;    // the served station's top MCS
    uint8_t staMcs = 0xFF;  // the station's MCS 0-7 bits (it offers no other)
    bool apMcs32 = false;   // the access point offers MCS 32
};

TEST_F(ApJoinHost, RefusalsCarryTheirStatusAndLeaveNoEntry) {
    const StatusCase cases[] = {
        {"open system on a shared-key AP", ApSecurity::SharedKey, PHY_11BGN_MIXED, false, true, false, 0, 13},
        {"non-HT station on an HT-only AP", ApSecurity::Open, PHY_11N, true, false, false, 0, 18},
        {"WPA2 AP, no RSN element", ApSecurity::Wpa2, PHY_11BGN_MIXED, true, true, false, 0, 12},
        {"HT station on an HT-only AP", ApSecurity::Open, PHY_11N, true, true, false, 0, 0},
        {"HT station, the AP's fixed MCS 3 caps it", ApSecurity::Open, PHY_11N, true, true, false, 0, 0, 3, 3},
        {"HT station, a fixed MCS above the common ones", ApSecurity::Open, PHY_11N, true, true, false, 0, 0, 15, 7},
        {"HT station with MCS 0-3, the AP offering MCS 32", ApSecurity::Open, PHY_11N, true, true, false, 0, 0, 33, 3,
         0x0F, true},
        {"HT station with no MCS in common, the AP offering MCS 32", ApSecurity::Open, PHY_11N, true, true, false, 0, 0,
         33, 32, 0x00, true},
        {"HT station with no MCS in common", ApSecurity::Open, PHY_11N, true, true, false, 0, 0, 33, 0, 0x00, false},
    };
    const ULONG setting = pPort->CommonCfg.RegTransmitSetting;
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (pPort->SoftAP.bAPStart) APStop(pAd, pPort);
        host_.Run(kxsim::Ms(20));
        pPort->CommonCfg.RegTransmitSetting = setting;
        StartAp(c.security, c.phyMode);
        // The access point offers greenfield; the HT station does not.
        pPort->CommonCfg.DesiredHtPhy.HtCapInfo |= HT_CAP_INFO_GF;
        pPort->CommonCfg.RegTransmitSetting = (setting & ~(0x7Fu << 4)) | (c.fixedMcs << 4);
        UCHAR& mcs32 = pPort->CommonCfg.DesiredHtPhy.MCSSet[4];
        mcs32 = static_cast<UCHAR>(c.apMcs32 ? (mcs32 | 0x01) : (mcs32 & ~0x01));
        TakeHeard();
        Inject(Auth(c.alg, 1));
        auto heard = TakeHeard();
        ASSERT_EQ(heard.size(), 1u);
        ASSERT_EQ(heard[0].subtype, 11);
        ASSERT_GE(heard[0].bytes.size(), 30u);
        EXPECT_EQ(Le16(heard[0].bytes, 26), 2) << "authentication sequence 2";
        if (!c.assoc) {
            EXPECT_EQ(Le16(heard[0].bytes, 28), c.expectStatus);
            EXPECT_EQ(RawEntry(), nullptr);
            continue;
        }
        EXPECT_EQ(Le16(heard[0].bytes, 28), 0);
        ASSERT_NE(RawEntry(), nullptr) << "authentication makes the entry";
        Inject(AssocReq(c.ht, c.rsn, c.staMcs));
        heard = TakeHeard();
        ASSERT_EQ(heard.size(), 1u);
        ASSERT_EQ(heard[0].subtype, 1) << "association response";
        EXPECT_EQ(Le16(heard[0].bytes, 26), c.expectStatus);
        if (c.expectStatus != 0) {
            EXPECT_EQ(RawEntry(), nullptr) << "a refused station leaves the table";
            EXPECT_EQ(ChipClientOf(kRawSta), 0u);
        } else {
            ASSERT_NE(RawEntry(), nullptr);
            EXPECT_EQ(RawEntry()->Sst, SST_ASSOC);
            EXPECT_EQ(Le16(heard[0].bytes, 28) & 0x3FFF, RawEntry()->Aid);
            EXPECT_EQ(ChipClientOf(kRawSta), 1u) << "the associated station is in the chip's client table";
            // The station's HT capabilities lack greenfield: it is served in mixed mode and the BSS
            // announces a non-greenfield member.
            EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &RawEntry()->MaxPhyCfg), static_cast<ULONG>(MODE_HTMIX));
            EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &RawEntry()->MaxPhyCfg), c.expectMcs)
                << "the highest MCS both sides support, capped by a fixed one";
            EXPECT_EQ(pPort->MacTab.fAnyStationNonGF, 1);
        }
    }
    pPort->CommonCfg.RegTransmitSetting = setting;
}

TEST_F(ApJoinHost, SharedKeyChallengeWithoutTheProtectedBitFailsAndRemovesTheEntry) {
    StartAp(ApSecurity::SharedKey);
    TakeHeard();
    Inject(Auth(1, 1));
    auto heard = TakeHeard();
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_EQ(heard[0].bytes.size(), 160u) << "the challenge frame";
    EXPECT_EQ(Le16(heard[0].bytes, 26), 2);
    EXPECT_EQ(heard[0].bytes[30], 16);
    EXPECT_EQ(heard[0].bytes[31], 128);
    const Bytes challenge(heard[0].bytes.begin() + 32, heard[0].bytes.end());
    ASSERT_NE(RawEntry(), nullptr);
    EXPECT_EQ(RawEntry()->Sst, SST_NOT_AUTH) << "challenged, not yet authenticated";

    // The right text, sent in the clear: refused, the entry goes.
    Inject(Auth(1, 3, challenge));
    heard = TakeHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(Le16(heard[0].bytes, 26), 4);
    EXPECT_EQ(Le16(heard[0].bytes, 28), 15);
    EXPECT_EQ(RawEntry(), nullptr);

    // A sequence-3 frame from a station that is not being challenged: status 1.
    Inject(Auth(1, 3, challenge));
    heard = TakeHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(Le16(heard[0].bytes, 28), 1);
}

TEST_F(ApJoinHost, DataFromAStationNotAuthenticatedOrNotAssociatedIsAnsweredAndDropped) {
    StartAp(ApSecurity::Open);
    TakeHeard();
    // Class 2: nobody knows the station.
    Inject(Data());
    auto heard = TakeHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].subtype, 12) << "deauthentication";
    EXPECT_EQ(Le16(heard[0].bytes, 24), 6);

    // Class 3: authenticated, not associated.
    Inject(Auth(0, 1));
    ASSERT_NE(RawEntry(), nullptr);
    TakeHeard();
    Inject(Data());
    heard = TakeHeard();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].subtype, 10) << "disassociation first";
    EXPECT_EQ(Le16(heard[0].bytes, 24), 7);
    EXPECT_EQ(heard[1].subtype, 12);
    EXPECT_EQ(Le16(heard[1].bytes, 24), 7);
    EXPECT_EQ(RawEntry(), nullptr);
    for (const auto& r : os_->ReceiveIndications())
        for (const auto& fr : r.frames) EXPECT_EQ(fr.size() > 40 && fr[fr.size() - 1] == 0x33, false);
}

// ---- a client station joins ------------------------------------------------------------------------------

// The MSDU payloads the operating system was handed that end with the marker.
size_t OsReceivedWith(const kxhost::NativeWifiOs& os, const Bytes& tail) {
    size_t n = 0;
    for (const auto& r : os.ReceiveIndications())
        for (const auto& f : r.frames)
            if (f.size() >= tail.size() && std::equal(tail.begin(), tail.end(), f.end() - tail.size())) ++n;
    return n;
}

struct JoinCase {
    const char* name;
    ApSecurity security;
};

class ApJoinClient : public ApJoinHost, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(ApJoinClient, StationAssociatesAndDataPassesBothWays) {
    const JoinCase& c = GetParam();
    StartAp(c.security);
    const kxpeer::StationConfig sc = ClientConfig(c.security);
    const bool secured = c.security == ApSecurity::Wpa2 || c.security == ApSecurity::WpaTkip;
    kxpeer::ClientStation sta(*air_, sc);
    Join(sta);
    if (HasFatalFailure()) return;
    PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, sc.address.data());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Sst, SST_ASSOC);

    // Station to the operating system.
    Bytes up = kPayloadSnap;
    const Bytes upTail = {0x5E, 0x11, 0x5E, 0x22};
    up.insert(up.end(), 24, 0x44);
    up.insert(up.end(), upTail.begin(), upTail.end());
    const kxpeer::Mac toAp = {pPort->CurrentAddress[0], pPort->CurrentAddress[1], pPort->CurrentAddress[2],
                              pPort->CurrentAddress[3], pPort->CurrentAddress[4], pPort->CurrentAddress[5]};
    // (The host keeps the indications of every adapter the process ran: count the new ones.)
    const size_t before = OsReceivedWith(*os_, upTail);
    sta.SendData(toAp, up);
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(OsReceivedWith(*os_, upTail), before + 1) << "the operating system receives the station's frame";

    // The operating system to the station.
    Bytes down = {0x08, 0x00, 0, 0};
    down.insert(down.end(), sc.address.begin(), sc.address.end());
    down.insert(down.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
    down.insert(down.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
    down.insert(down.end(), {0, 0});
    down.insert(down.end(), kPayloadSnap.begin(), kPayloadSnap.end());
    const Bytes downTail = {0xD0, 0x57, 0xD0, 0x57};
    down.insert(down.end(), 20, 0x66);
    down.insert(down.end(), downTail.begin(), downTail.end());
    os_->Send({down});
    host_.Run(kxsim::Ms(50));
    size_t got = 0;
    for (const auto& m : sta.Received())
        if (m.payload.size() >= 4 && std::equal(downTail.begin(), downTail.end(), m.payload.end() - 4)) ++got;
    EXPECT_EQ(got, 1u) << "the station receives the operating system's frame";

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    APStop(pAd, pPort);
    host_.Run(kxsim::Ms(20));
    air_->ClosePcap();
    kxtest::AirKeys keys;
    if (secured) keys.passphrases.push_back(passphrase_ + ":" + ssid_);
    const auto air = kxtest::ReadAir(pcap_, keys);
    ASSERT_FALSE(air.empty());
    if (secured) {
        // WPA sends the group key in a group-key handshake of its own.
        EXPECT_EQ(kxtest::CheckHandshakes(air, c.security == ApSecurity::WpaTkip), std::vector<std::string>{});
        EXPECT_EQ(kxtest::CheckDataProtected(air), std::vector<std::string>{});
    }
    const std::string apAddr = kxtest::AirAddress(pPort->CurrentAddress);
    const std::string staAddr = kxtest::AirAddress(sc.address.data());
    bool upSeen = false;
    for (const auto& p : kxtest::PayloadsFrom(air, staAddr, 0x88B5))
        upSeen = upSeen || (p.size() >= 4 && std::equal(upTail.begin(), upTail.end(), p.end() - 4));
    bool downSeen = false;
    for (const auto& p : kxtest::PayloadsFrom(air, apAddr, 0x88B5))
        downSeen = downSeen || (p.size() >= 4 && std::equal(downTail.begin(), downTail.end(), p.end() - 4));
    EXPECT_TRUE(upSeen) << "tshark reads the station's frame";
    EXPECT_TRUE(downSeen) << "tshark reads the access point's frame";
}

INSTANTIATE_TEST_SUITE_P(Security, ApJoinClient,
                         ::testing::Values(JoinCase{"Open", ApSecurity::Open}, JoinCase{"Wpa2Psk", ApSecurity::Wpa2},
                                           JoinCase{"WpaPskTkip", ApSecurity::WpaTkip}),
                         [](const ::testing::TestParamInfo<JoinCase>& i) { return std::string(i.param.name); });

// ---- faults mended ---------------------------------------------------------------------------------------

// The frames the operating system was handed (all adapters of the process) that end with tail.
std::vector<Bytes> OsFramesEndingWith(const kxhost::NativeWifiOs& os, const Bytes& tail) {
    std::vector<Bytes> out;
    for (const auto& r : os.ReceiveIndications())
        for (const auto& f : r.frames)
            if (f.size() >= tail.size() && std::equal(tail.begin(), tail.end(), f.end() - tail.size()))
                out.push_back(f);
    return out;
}

Bytes Marked(uint8_t fill, size_t n, uint8_t mark) {
    Bytes b(n, fill);
    b.insert(b.end(), {0xF7, mark, 0xF7, mark});
    return b;
}

TEST_F(ApJoinHost, NoDataGoesInTheClearBeforeTheStationsPairwiseKey) {
    StartAp(ApSecurity::Wpa2);
    JoinRaw(kRawSta, true);  // associated; the 4-way handshake starts and is never answered
    host_.Run(kxsim::Ms(300));
    TakeDataHeard();
    Bytes down = {0x08, 0x00, 0, 0};
    down.insert(down.end(), kRawSta, kRawSta + 6);
    down.insert(down.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
    down.insert(down.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
    down.insert(down.end(), {0, 0});
    down.insert(down.end(), kPayloadSnap.begin(), kPayloadSnap.end());
    down.insert(down.end(), 40, 0x5C);
    const size_t index = os_->Send({down});
    host_.Run(kxsim::Ms(50));
    const auto status = os_->CompletionOf(index);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, NDIS_STATUS_SUCCESS) << "a frame that was not sent is not reported sent";
    for (const Bytes& f : TakeDataHeard()) {
        const bool eapol = f.size() >= 32 && f[30] == 0x88 && f[31] == 0x8E;
        EXPECT_TRUE(eapol || (f[1] & 0x40) != 0) << "only EAPOL goes to the station in the clear";
        EXPECT_FALSE(f.size() >= 40 && f.back() == 0x5C) << "the operating system's frame is not on the air";
    }
}

TEST_F(ApJoinHost, FragmentsOfTwoStationsAreNeverSplicedAndAnOversizedFirstFragmentIsDropped) {
    StartAp(ApSecurity::Open);
    JoinRaw(kRawSta);
    JoinRaw(kRawSta2);
    // Interleaved: both stations use sequence number 40.
    sta_ = kRawSta;
    Inject(Data(Marked(0xA0, 40, 0x01), 40, 0, true));
    sta_ = kRawSta2;
    Inject(Data(Marked(0xB0, 40, 0x02), 40, 0, true));
    sta_ = kRawSta;
    Inject(Data(Marked(0xA1, 20, 0x03), 40, 1, false, false));
    sta_ = kRawSta2;
    Inject(Data(Marked(0xB1, 20, 0x04), 40, 1, false, false));
    for (const uint8_t mark : {0x03, 0x04}) {
        for (const Bytes& f : OsFramesEndingWith(*os_, {0xF7, mark, 0xF7, mark})) {
            // Whatever the operating system got must be one station's fragments only.
            const bool a = std::find(f.begin(), f.end(), 0xA0) != f.end();
            const bool b = std::find(f.begin(), f.end(), 0xB0) != f.end();
            const bool a1 = mark == 0x03;
            EXPECT_TRUE(a1 ? !b : !a) << "fragments of two stations spliced";
        }
    }
    // In order, one station's fragments make one frame.
    sta_ = kRawSta;
    const Bytes first = Marked(0xC0, 40, 0x05);
    const Bytes last = Marked(0xC1, 20, 0x06);
    Inject(Data(first, 41, 0, true));
    Inject(Data(last, 41, 1, false, false));
    const auto got = OsFramesEndingWith(*os_, {0xF7, 0x06, 0xF7, 0x06});
    ASSERT_EQ(got.size(), 1u);
    Bytes whole = kPayloadSnap;
    whole.insert(whole.end(), first.begin(), first.end());
    whole.insert(whole.end(), last.begin(), last.end());
    ASSERT_GE(got[0].size(), whole.size());
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), got[0].end() - whole.size()));
    // A first fragment longer than a reassembly slot: dropped whole, and its follower with it.
    Inject(Data(Marked(0xD0, 2400, 0x07), 42, 0, true));
    Inject(Data(Marked(0xD1, 20, 0x08), 42, 1, false, false));
    EXPECT_TRUE(OsFramesEndingWith(*os_, {0xF7, 0x08, 0xF7, 0x08}).empty());
}

TEST_F(ApJoinHost, UnprotectedFramesOfAStationWithItsKeyAreDropped) {
    StartAp(ApSecurity::Wpa2);
    const kxpeer::StationConfig sc = ClientConfig(ApSecurity::Wpa2);
    kxpeer::ClientStation sta(*air_, sc);
    Join(sta);
    if (HasFatalFailure()) return;
    // The same station's address, frames in the clear: whole, and as two fragments.
    sta_ = sc.address.data();
    Inject(Data(Marked(0xE0, 30, 0x09)));
    Inject(Data(Marked(0xE1, 30, 0x0A), 50, 0, true));
    Inject(Data(Marked(0xE2, 30, 0x0B), 50, 1, false, false));
    EXPECT_TRUE(OsFramesEndingWith(*os_, {0xF7, 0x09, 0xF7, 0x09}).empty()) << "a plaintext frame is dropped";
    EXPECT_TRUE(OsFramesEndingWith(*os_, {0xF7, 0x0B, 0xF7, 0x0B}).empty()) << "plaintext fragments are dropped";
    // The station's protected frames still pass.
    const kxpeer::Mac toAp = {pPort->CurrentAddress[0], pPort->CurrentAddress[1], pPort->CurrentAddress[2],
                              pPort->CurrentAddress[3], pPort->CurrentAddress[4], pPort->CurrentAddress[5]};
    Bytes up = kPayloadSnap;
    const Bytes m = Marked(0xE3, 30, 0x0C);
    up.insert(up.end(), m.begin(), m.end());
    sta.SendData(toAp, up);
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(OsFramesEndingWith(*os_, {0xF7, 0x0C, 0xF7, 0x0C}).size(), 1u);
}

// A client that leaves and joins again, over and over: each time it gets a new pairwise key and the pool's
// next WLAN index, until an index comes back that an earlier association used. Every frame the client sends
// under each new key reaches the operating system exactly once: the receive replay counters start over with
// the new key and with the entry, never holding the last association's packet numbers.
TEST_F(ApJoinHost, AClientRejoiningOnAReusedWlanIndexGetsEveryFrameThroughOnce) {
    StartAp(ApSecurity::Wpa2);
    const kxpeer::StationConfig sc = ClientConfig(ApSecurity::Wpa2);
    kxpeer::ClientStation sta(*air_, sc);
    const kxpeer::Mac toAp = {pPort->CurrentAddress[0], pPort->CurrentAddress[1], pPort->CurrentAddress[2],
                              pPort->CurrentAddress[3], pPort->CurrentAddress[4], pPort->CurrentAddress[5]};
    std::vector<UCHAR> used;
    bool reused = false;
    for (uint8_t round = 0; round < 2 * MAX_LEN_OF_MAC_TABLE && !reused; ++round) {
        SCOPED_TRACE("join " + std::to_string(round));
        Join(sta);
        if (HasFatalFailure()) return;
        const PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, sc.address.data());
        ASSERT_NE(e, nullptr);
        reused = std::find(used.begin(), used.end(), e->wcid) != used.end();
        used.push_back(e->wcid);
        // More frames on the first association than on any later one, so that its counters would hold every
        // later frame back.
        const uint8_t frames = round == 0 ? 6 : 3;
        for (uint8_t i = 0; i < frames; ++i) {
            Bytes up = kPayloadSnap;
            up.insert(up.end(), 24, 0x90);
            up.insert(up.end(), {0xF7, round, 0xF6, i});
            sta.SendData(toAp, up);
            host_.Run(kxsim::Ms(5));
        }
        host_.Run(kxsim::Ms(30));
        for (uint8_t i = 0; i < frames; ++i)
            EXPECT_EQ(OsFramesEndingWith(*os_, {0xF7, round, 0xF6, i}).size(), 1u) << "frame " << int(i);
        os_->ReturnHeldNow();
        sta.Disconnect(3);
        host_.Run(kxsim::Ms(100));
        ASSERT_EQ(MacTableLookup(pAd, pPort, sc.address.data()), nullptr);
    }
    EXPECT_TRUE(reused) << "no WLAN index came back";
}

// The driver's access point keeps every key out of its traces: after a WPA2 and a WPA (TKIP, with its MIC
// keys) station joined and sent data, no verbose trace shows the pairwise or group keys the stations were
// given, the PMK or the passphrase.
TEST_F(ApJoinHost, NoTraceShowsAKeyOfTheAccessPoint) {
    ASSERT_EQ(kxsim::TraceKeepLevel(), 5u);  // verbose: every message kept
    for (ApSecurity sec : {ApSecurity::Wpa2, ApSecurity::WpaTkip}) {
        SCOPED_TRACE(sec == ApSecurity::Wpa2 ? "WPA2" : "WPA");
        if (pPort->SoftAP.bAPStart) APStop(pAd, pPort);
        host_.Run(kxsim::Ms(20));
        StartAp(sec);
        kxpeer::StationConfig sc = ClientConfig(sec);
        sc.address[5] = sec == ApSecurity::Wpa2 ? 0x31 : 0x32;
        kxpeer::ClientStation sta(*air_, sc);
        Join(sta);
        if (HasFatalFailure()) return;
        const kxpeer::Mac toAp = {pPort->CurrentAddress[0], pPort->CurrentAddress[1], pPort->CurrentAddress[2],
                                  pPort->CurrentAddress[3], pPort->CurrentAddress[4], pPort->CurrentAddress[5]};
        Bytes up = kPayloadSnap;
        up.insert(up.end(), 24, 0x42);
        sta.SendData(toAp, up);
        host_.Run(kxsim::Ms(50));
        ASSERT_TRUE(sta.PairwiseKey().Set());
        std::vector<kxtest::SecretFinding> found = kxtest::FindSecretInTraces("pairwise key", sta.PairwiseKey().key);
        for (uint8_t id = 0; id < 4; ++id) {
            if (!sta.GroupKey(id).Set()) continue;
            auto f = kxtest::FindSecretInTraces("group key", sta.GroupKey(id).key);
            found.insert(found.end(), f.begin(), f.end());
        }
        auto pmk = kxtest::FindSecretInTraces("PMK", sta.Pmk());
        found.insert(found.end(), pmk.begin(), pmk.end());
        auto pass = kxtest::FindTextSecretInTraces("passphrase", passphrase_);
        found.insert(found.end(), pass.begin(), pass.end());
        for (const auto& f : found) ADD_FAILURE() << f.what << " in the trace: " << f.text;
        sta.Disconnect(3);
        host_.Run(kxsim::Ms(50));
    }
}

// ---- the receive protections and the authentication and association state, attacked -----------------

// What a station joined to the access point sent, as a listener on the channel heard it, and a data frame
// of the station to the distribution system: header and marker body (not protected).
class ApAttack : public ApJoinHost {
  protected:
    void Listen(const kxpeer::ClientStation& sta) {
        const kxsim::Medium::RadioId from = sta.Radio();
        const kxpeer::Mac addr = sta.Address();
        listener_ = air_->AddRadio("listener", channel_, [this, from, addr](const kxsim::AirFrame& f) {
            if (f.bytes.size() < 24 || ((f.bytes[0] >> 2) & 3) != 2) return;
            std::lock_guard<std::mutex> lk(mu_);
            if (f.from == from) fromStation_.push_back(f.bytes);
            if (f.from == chipRadio_ && std::equal(addr.begin(), addr.end(), f.bytes.begin() + 4))
                toStation_.push_back(f.bytes);
        });
    }
    void TearDown() override {
        if (listener_ != 0) air_->RemoveRadio(listener_);
        ApJoinHost::TearDown();
    }
    kxpeer::Mac Ap() const {
        kxpeer::Mac m{};
        std::memcpy(m.data(), pPort->CurrentAddress, 6);
        return m;
    }
    static Bytes MarkedBody(uint8_t mark) {
        Bytes b = kPayloadSnap;
        b.insert(b.end(), 20, 0x5E);
        b.insert(b.end(), {0xF7, mark, 0xF7, mark});
        return b;
    }
    // A station's frame again, with another sequence number (the receiver's duplicate check passes it; the
    // sequence number is outside CCMP's protection).
    static Bytes Resequenced(Bytes f, uint16_t seq) {
        f[22] = static_cast<uint8_t>((seq << 4) | (f[22] & 0x0F));
        f[23] = static_cast<uint8_t>(seq >> 4);
        f[1] &= static_cast<uint8_t>(~0x08);  // not a retry
        return f;
    }
    kxsim::Medium::RadioId listener_ = 0;
    std::vector<Bytes> fromStation_;
    std::vector<Bytes> toStation_;
};

// A station's protected frame played again under new sequence numbers is dropped, and its next frame
// passes. Then the station asks for a new pairwise key (an EAPOL-Key request under its own key): the access
// point takes the key out of the station's entry while the chip still opens the station's frames with it;
// both frames played again still count as replays, and the station's next frame passes.
TEST_F(ApAttack, AReplayedProtectedFrameIsDroppedEvenUnderANewSequenceNumber) {
    StartAp(ApSecurity::Wpa2);
    const kxpeer::StationConfig sc = ClientConfig(ApSecurity::Wpa2);
    kxpeer::ClientStation sta(*air_, sc);
    Join(sta);
    if (HasFatalFailure()) return;
    Listen(sta);
    sta.SendData(Ap(), MarkedBody(0x21));
    host_.Run(kxsim::Ms(50));
    ASSERT_EQ(OsFramesEndingWith(*os_, {0xF7, 0x21, 0xF7, 0x21}).size(), 1u);
    Bytes sent;
    {
        std::lock_guard<std::mutex> lk(mu_);
        ASSERT_FALSE(fromStation_.empty());
        sent = fromStation_.back();
    }
    ASSERT_TRUE(sent[1] & 0x40) << "protected on the air";
    Inject(Resequenced(sent, 0x7A0));
    Inject(Resequenced(sent, 0x7A1));
    EXPECT_EQ(OsFramesEndingWith(*os_, {0xF7, 0x21, 0xF7, 0x21}).size(), 1u) << "a replay got through";
    // The station's next frame still passes.
    sta.SendData(Ap(), MarkedBody(0x22));
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(OsFramesEndingWith(*os_, {0xF7, 0x22, 0xF7, 0x22}).size(), 1u);

    Bytes next;
    {
        std::lock_guard<std::mutex> lk(mu_);
        next = fromStation_.back();
    }
    const PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, sc.address.data());
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(sta.RequestKey(true));
    host_.Run(kxsim::Ms(50));
    ASSERT_EQ(e->PairwiseKey.KeyLen, 0u) << "the request took the key out of the station's entry";
    Inject(Resequenced(sent, 0x7A2));
    Inject(Resequenced(next, 0x7A3));
    EXPECT_EQ(OsFramesEndingWith(*os_, {0xF7, 0x21, 0xF7, 0x21}).size(), 1u) << "a replay got through";
    EXPECT_EQ(OsFramesEndingWith(*os_, {0xF7, 0x22, 0xF7, 0x22}).size(), 1u) << "a replay got through";
    sta.SendData(Ap(), MarkedBody(0x23));
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(OsFramesEndingWith(*os_, {0xF7, 0x23, 0xF7, 0x23}).size(), 1u);
}

TEST_F(ApAttack, PlaintextFragmentsShapedLikeEapolAreDropped) {
    StartAp(ApSecurity::Wpa2);
    const kxpeer::StationConfig sc = ClientConfig(ApSecurity::Wpa2);
    kxpeer::ClientStation sta(*air_, sc);
    Join(sta);
    if (HasFatalFailure()) return;
    sta_ = sc.address.data();
    // An EAPOL-Key frame's start in the first fragment, the marker in the second; in the clear.
    Bytes first = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E, 0x02, 0x03, 0x00, 0x5F, 0x02};
    first.insert(first.end(), 40, 0x00);
    Inject(Data(first, 60, 0, true, false));
    Bytes second(first.begin(), first.begin() + 8);  // the second fragment shaped like an EAPOL frame too
    const Bytes tail = Marked(0xE4, 20, 0x23);
    second.insert(second.end(), tail.begin(), tail.end());
    Inject(Data(second, 60, 1, false, false));
    EXPECT_TRUE(OsFramesEndingWith(*os_, {0xF7, 0x23, 0xF7, 0x23}).empty()) << "plaintext fragments taken";
    // A whole plaintext frame of that shape is the authenticator's (EAPOL), never the operating system's data.
    Bytes whole = first;
    whole.insert(whole.end(), {0xF7, 0x24, 0xF7, 0x24});
    Inject(Data(whole, 61, 0, false, false));
    EXPECT_TRUE(OsFramesEndingWith(*os_, {0xF7, 0x24, 0xF7, 0x24}).empty());
}

// A frame the chip names with the WLAN index of another associated station (the chip's client table and the
// driver's disagree, as after a stale entry): the sender address must be the entry's, or nothing goes up.
TEST_F(ApAttack, AFrameWhoseSenderIsNotItsWlanIndexsStationIsDropped) {
    StartAp(ApSecurity::Open);
    JoinRaw(kRawSta2);
    JoinRaw(kRawSta);
    if (HasFatalFailure()) return;
    Inject(Data(Marked(0xE6, 20, 0x29)));
    ASSERT_EQ(OsFramesEndingWith(*os_, {0xF7, 0x29, 0xF7, 0x29}).size(), 1u) << "the station's own frame";
    // The chip's entry of the first station's index holds the second's address, the second's entry another.
    auto setPeer = [&](UCHAR wcid, const uint8_t* a) {
        const auto w1 = host_.Chip()->Wtbl().Wtbl1(wcid);
        const uint32_t base = kxdev::WtblModel::kWtbl1Base + 32u * wcid;
        host_.Chip()->SetRegister(base + 4, uint32_t{a[0]} | a[1] << 8 | a[2] << 16 | uint32_t{a[3]} << 24);
        host_.Chip()->SetRegister(base, (w1[0] & 0xFFFF0000u) | a[4] | a[5] << 8);
    };
    const UCHAR first = RawEntry()->wcid;
    const PMAC_TAB_ENTRY second = MacTableLookup(pAd, pPort, kRawSta2);
    ASSERT_NE(second, nullptr);
    const uint8_t nobody[6] = {0x02, 0x5A, 0x11, 0x00, 0x00, 0x7F};
    setPeer(second->wcid, nobody);
    setPeer(first, kRawSta2);
    ASSERT_EQ(host_.Chip()->Wtbl().FindPeer(kRawSta2), std::optional<uint32_t>(first));
    sta_ = kRawSta2;
    Inject(Data(Marked(0xE7, 20, 0x2A)));
    EXPECT_TRUE(OsFramesEndingWith(*os_, {0xF7, 0x2A, 0xF7, 0x2A}).empty()) << "taken as the other station's";
}

// A station's unicast frame for another associated station goes on to that station and is never indicated to
// the operating system; with station isolation on (the utility's access-point configuration, which this build
// does not route, sets the same switch) it goes neither on nor up. A group frame still goes up.
TEST_F(ApAttack, AFrameForAnotherStationIsRelayedOrUnderIsolationDroppedButNeverIndicated) {
    StartAp(ApSecurity::Open);
    JoinRaw(kRawSta2);
    JoinRaw(kRawSta);
    if (HasFatalFailure()) return;
    for (const bool isolate : {false, true}) {
        SCOPED_TRACE(isolate ? "isolated" : "relayed");
        pPort->SoftAP.ApCfg.bIsolateInterStaTraffic = isolate ? TRUE : FALSE;
        const uint8_t mark = isolate ? 0x2C : 0x2B;
        Bytes f = Data(Marked(0xE8, 20, mark));
        std::copy(kRawSta2, kRawSta2 + 6, f.begin() + 16);  // Address 3: the other station
        TakeDataHeard();
        Inject(f);
        EXPECT_TRUE(OsFramesEndingWith(*os_, {0xF7, mark, 0xF7, mark}).empty())
            << "a frame for another station was indicated";
        size_t relayed = 0;
        for (const Bytes& d : TakeDataHeard())
            if (std::equal(kRawSta2, kRawSta2 + 6, d.begin() + 4) && d.back() == mark) ++relayed;
        EXPECT_EQ(relayed, isolate ? 0u : 1u) << "frames sent on to the other station";
        // A broadcast frame of the station goes up either way.
        Bytes g = Data(Marked(0xE9, 20, static_cast<uint8_t>(mark + 0x10)));
        std::fill(g.begin() + 16, g.begin() + 22, 0xFF);
        Inject(g);
        const uint8_t gm = static_cast<uint8_t>(mark + 0x10);
        EXPECT_EQ(OsFramesEndingWith(*os_, {0xF7, gm, 0xF7, gm}).size(), 1u) << "a broadcast frame went up";
    }
}

TEST_F(ApAttack, AnAssociationBeforeAuthenticationIsRefused) {
    // A station of a shared-key access point that was challenged and never answered: its entry exists,
    // unauthenticated.
    StartAp(ApSecurity::SharedKey);
    TakeHeard();
    sta_ = kRawSta;
    Inject(Auth(1, 1));
    ASSERT_NE(RawEntry(), nullptr);
    ASSERT_EQ(RawEntry()->Sst, SST_NOT_AUTH);
    TakeHeard();
    Inject(AssocReq(false, false));
    for (const Heard& h : TakeHeard()) {
        if (h.subtype == 1) {
            EXPECT_NE(Le16(h.bytes, 26), 0) << "an association response with success";
        }
    }
    const PMAC_TAB_ENTRY e = RawEntry();
    EXPECT_TRUE(e == nullptr || e->Sst != SST_ASSOC);
    EXPECT_EQ(ChipClientOf(kRawSta), 0u);
    // Data afterwards is a class-3 frame from a station not associated: answered, dropped.
    Inject(Data(Marked(0xE5, 20, 0x25)));
    EXPECT_TRUE(OsFramesEndingWith(*os_, {0xF7, 0x25, 0xF7, 0x25}).empty());
}

TEST_F(ApAttack, AfterAReassociationTheOldPairwiseKeyOpensNothing) {
    StartAp(ApSecurity::Wpa2);
    const kxpeer::StationConfig sc = ClientConfig(ApSecurity::Wpa2);
    kxpeer::ClientStation sta(*air_, sc);
    Join(sta);
    if (HasFatalFailure()) return;
    kxpeer::TemporalKey old = sta.PairwiseKey();
    ASSERT_TRUE(old.Set());
    sta.SendData(Ap(), MarkedBody(0x26));
    host_.Run(kxsim::Ms(50));
    ASSERT_EQ(OsFramesEndingWith(*os_, {0xF7, 0x26, 0xF7, 0x26}).size(), 1u);
    // The station's address reassociates (a raw request: the association request's body with the current
    // access point after the listen interval).
    sta_ = sc.address.data();
    Bytes reassoc = AssocReq(false, true);
    reassoc[0] = 2 << 4;
    reassoc.insert(reassoc.begin() + 28, pPort->CurrentAddress, pPort->CurrentAddress + 6);
    Listen(sta);
    Inject(reassoc);
    host_.Run(kxsim::Ms(20));

    // The operating system's frame to the station meanwhile: it never goes out under the old key, nor does
    // anything else to the station (the new handshake's first message included).
    Bytes down = OsFrameStart(sc.address.data());
    down.insert(down.end(), {0xF7, 0x28, 0xF7, 0x28});
    os_->Send({down});
    host_.Run(kxsim::Ms(250));  // the new handshake's first message leaves 200 ms after the association
    {
        std::lock_guard<std::mutex> lk(mu_);
        EXPECT_FALSE(toStation_.empty()) << "the new handshake's first message";
        for (const Bytes& f : toStation_) {
            if (!(f[1] & 0x40)) continue;
            kxpeer::TemporalKey k = old;
            k.rxPn = 0;
            k.rxSeen = false;
            Bytes body;
            EXPECT_NE(kxpeer::OpenFrame(k, true, f, &body), kxpeer::OpenResult::Ok)
                << "a frame to the station went out under the old key";
        }
    }
    // A new frame under the old key, with a packet number above every one used: nothing reaches the
    // operating system.
    Bytes h = {0x08, 0x01, 0, 0};
    const kxpeer::Mac ap = Ap();
    h.insert(h.end(), ap.begin(), ap.end());
    h.insert(h.end(), sc.address.begin(), sc.address.end());
    h.insert(h.end(), ap.begin(), ap.end());
    h.insert(h.end(), {0x00, 0x7B});
    old.txPn += 100;
    Inject(kxpeer::SealFrame(old, false, h, MarkedBody(0x27)));
    EXPECT_TRUE(OsFramesEndingWith(*os_, {0xF7, 0x27, 0xF7, 0x27}).empty()) << "the old key still opens frames";
}

// ---- the table's limit and stations that leave -----------------------------------------------------------

// The disassociation indications of the operating system that name addr.
size_t DisassociationsOf(const kxhost::NativeWifiOs& os, const uint8_t* addr) {
    size_t n = 0;
    for (const auto& r : os.Indications()) {
        if (r.code != NDIS_STATUS_DOT11_DISASSOCIATION || r.buffer.size() < sizeof(DOT11_DISASSOCIATION_PARAMETERS))
            continue;
        DOT11_DISASSOCIATION_PARAMETERS p;
        std::memcpy(&p, r.buffer.data(), sizeof(p));
        if (std::memcmp(p.MacAddr, addr, 6) == 0) ++n;
    }
    return n;
}

// The station that finds the table full is answered at once with status 17 (AP unable to handle additional
// associated stations, IEEE 802.11 Table 9-50) and gets no entry; the stations before it are answered with
// success.
class ApTableFull : public ApJoinHost, public ::testing::WithParamInterface<ApSecurity> {};

TEST_P(ApTableFull, StationsFillTheTableToItsLimitAndTheNextIsRefusedWithStatus17) {
    // Under shared-key authentication each admitted station is answered with its challenge (status 0) first.
    {
        const ApSecurity security = GetParam();
        StartAp(security);
        TakeHeard();
        const uint16_t alg = security == ApSecurity::Open ? 0 : 1;
        std::vector<std::array<uint8_t, 6>> stations;
        for (uint8_t i = 0; i < MAX_LEN_OF_MAC_TABLE; ++i)
            stations.push_back({0x02, 0x5A, 0x11, 0x00, 0x00, uint8_t(0x10 + i)});
        size_t admitted = 0;
        uint16_t refusal = 0;
        for (const auto& a : stations) {
            sta_ = a.data();
            Inject(Auth(alg, 1));
            const auto heard = TakeHeard();
            ASSERT_EQ(heard.size(), 1u) << "every station is answered, the one refused too";
            EXPECT_EQ(Le16(heard[0].bytes, 24), alg);
            EXPECT_EQ(Le16(heard[0].bytes, 26), 2) << "transaction sequence 2";
            EXPECT_EQ(std::memcmp(heard[0].bytes.data() + 4, a.data(), 6), 0) << "to the station";
            refusal = Le16(heard[0].bytes, 28);
            if (refusal != 0) break;
            ++admitted;
        }
        // The pool's 32 entries less port 0's broadcast and peer-AP entries.
        EXPECT_EQ(admitted, MAX_LEN_OF_MAC_TABLE - 2);
        EXPECT_EQ(refusal, 17);
        EXPECT_EQ(MacTableLookup(pAd, pPort, stations[admitted].data()), nullptr);
        if (security != ApSecurity::Open) return;
        // One leaves (deauthentication): its place is free again.
        sta_ = stations[0].data();
        const PMAC_TAB_ENTRY first = MacTableLookup(pAd, pPort, stations[0].data());
        ASSERT_NE(first, nullptr);
        const UCHAR firstWcid = first->wcid;
        Inject(Mgmt(12, {3, 0}));
        EXPECT_EQ(MacTableLookup(pAd, pPort, stations[0].data()), nullptr);
        EXPECT_EQ(MacTabFindEntryByWcid(pPort, firstWcid), nullptr) << "its entry went back to the pool";
        sta_ = stations[admitted].data();
        Inject(Auth(0, 1));
        const auto heard = TakeHeard();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(Le16(heard[0].bytes, 28), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(OpenAndSharedKey, ApTableFull, ::testing::Values(ApSecurity::Open, ApSecurity::SharedKey));

TEST_F(ApJoinHost, TheDriversOwnDeauthenticationRequestSendsTheReasonAndFreesTheEntry) {
    StartAp(ApSecurity::Open);
    JoinRaw(kRawSta);
    if (HasFatalFailure()) return;
    const UCHAR wcid = RawEntry()->wcid;
    MLME_QUEUE_ELEM elem{};
    elem.PortNumber = pPort->PortNumber;
    elem.Wcid = wcid;
    std::memcpy(elem.Msg, kRawSta, 6);
    elem.Msg[6] = 3;
    elem.MsgLen = 8;
    ApAuthMlmeDeauthReqAction(pAd, &elem);
    host_.Run(kxsim::Ms(20));
    const auto heard = TakeHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].subtype, 12);
    EXPECT_EQ(Le16(heard[0].bytes, 24), 3);
    EXPECT_EQ(RawEntry(), nullptr);
    EXPECT_EQ(MacTabFindEntryByWcid(pPort, wcid), nullptr) << "its entry went back to the pool";
}

TEST_F(ApJoinHost, AStationThatLeavesIsIndicatedAndItsKeyLeavesTheChip) {
    StartAp(ApSecurity::Wpa2);
    const kxpeer::StationConfig sc = ClientConfig(ApSecurity::Wpa2);
    kxpeer::ClientStation sta(*air_, sc);
    Join(sta);
    if (HasFatalFailure()) return;
    const auto index = host_.Chip()->Wtbl().FindPeer(sc.address.data());
    ASSERT_TRUE(index.has_value());
    ASSERT_TRUE(host_.Chip()->Wtbl().KeyOf(*index).has_value()) << "the pairwise key is in the chip";
    const size_t before = DisassociationsOf(*os_, sc.address.data());
    sta.Disconnect(3);
    host_.Run(kxsim::Ms(100));
    EXPECT_EQ(MacTableLookup(pAd, pPort, sc.address.data()), nullptr);
    EXPECT_EQ(DisassociationsOf(*os_, sc.address.data()), before + 1) << "the operating system hears it left";
    EXPECT_FALSE(host_.Chip()->Wtbl().FindPeer(sc.address.data()).has_value());
    EXPECT_FALSE(host_.Chip()->Wtbl().KeyOf(*index).has_value()) << "its key left the chip's client table";

    // A raw station that associates and then disassociates is indicated too.
    JoinRaw(kRawSta, true);
    const size_t rawBefore = DisassociationsOf(*os_, kRawSta);
    Inject(Mgmt(10, {8, 0}));
    EXPECT_EQ(RawEntry(), nullptr);
    EXPECT_EQ(DisassociationsOf(*os_, kRawSta), rawBefore + 1);
    EXPECT_FALSE(host_.Chip()->Wtbl().FindPeer(kRawSta).has_value());

    // A station that falls silent (its radio no longer reaches the access point) ages out: indicated, and
    // its key leaves the chip's client table.
    pPort->SoftAP.AgeoutTime = 3;
    kxpeer::StationConfig qc = ClientConfig(ApSecurity::Wpa2);
    qc.address[5] ^= 0x5A;
    kxpeer::ClientStation quiet(*air_, qc);
    Join(quiet);
    if (HasFatalFailure()) return;
    const auto quietIndex = host_.Chip()->Wtbl().FindPeer(qc.address.data());
    ASSERT_TRUE(quietIndex.has_value());
    ASSERT_TRUE(host_.Chip()->Wtbl().KeyOf(*quietIndex).has_value());
    const size_t quietBefore = DisassociationsOf(*os_, qc.address.data());
    kxsim::Medium::Link deaf;
    deaf.loss = 1.0;
    air_->SetLink(quiet.Radio(), chipRadio_, deaf);
    host_.Run(kxsim::Sec(2));
    EXPECT_NE(MacTableLookup(pAd, pPort, qc.address.data()), nullptr) << "not before its idle time";
    host_.Run(kxsim::Sec(4));
    EXPECT_EQ(MacTableLookup(pAd, pPort, qc.address.data()), nullptr);
    EXPECT_EQ(DisassociationsOf(*os_, qc.address.data()), quietBefore + 1) << "the operating system hears it left";
    EXPECT_FALSE(host_.Chip()->Wtbl().FindPeer(qc.address.data()).has_value());
    EXPECT_FALSE(host_.Chip()->Wtbl().KeyOf(*quietIndex).has_value()) << "its key left the chip's client table";
}

// ---- a dozing station ------------------------------------------------------------------------------------

TEST_F(ApJoinHost, ADozingStationsFramesWaitForItsPsPollAndTheRestAtWakeUp) {
    StartAp(ApSecurity::Open);
    const kxpeer::StationConfig sc = ClientConfig(ApSecurity::Open);
    kxpeer::ClientStation sta(*air_, sc);
    Join(sta);
    if (HasFatalFailure()) return;
    PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, sc.address.data());
    ASSERT_NE(e, nullptr);
    // The station dozes: its null frame's power-management bit reaches the access point's table.
    sta.SetPowerSave(true);
    host_.Run(kxsim::Ms(20));
    EXPECT_EQ(e->Psm, PWR_SAVE);
    auto frameTo = [&](uint8_t mark) {
        Bytes f = {0x08, 0x00, 0, 0};
        f.insert(f.end(), sc.address.begin(), sc.address.end());
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), {0, 0});
        f.insert(f.end(), kPayloadSnap.begin(), kPayloadSnap.end());
        const Bytes m = Marked(0x70, 20, mark);
        f.insert(f.end(), m.begin(), m.end());
        return f;
    };
    auto received = [&](uint8_t mark) {
        size_t n = 0;
        for (const auto& m : sta.Received())
            if (m.payload.size() >= 4 && m.payload[m.payload.size() - 3] == mark && m.payload.back() == mark) ++n;
        return n;
    };
    // Held while it dozes; its TIM bit is set and the station's PS-Poll (sent when a beacon names it) fetches
    // one.
    os_->Send({frameTo(0x21)});
    host_.Run(kxsim::Ms(5));
    EXPECT_EQ(received(0x21), 0u) << "held while the station dozes";
    EXPECT_NE(pPort->SoftAP.TimBitmap[0] & (1u << e->Aid), 0u);
    host_.Run(kxsim::Ms(300));
    EXPECT_EQ(received(0x21), 1u) << "a beacon's TIM and the station's PS-Poll release it";
    // Two more, then the station wakes: both come at once.
    os_->Send({frameTo(0x22), frameTo(0x23)});
    host_.Run(kxsim::Ms(5));
    sta.SetPowerSave(false);
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(e->Psm, PWR_ACTIVE);
    EXPECT_EQ(received(0x22), 1u);
    EXPECT_EQ(received(0x23), 1u);
    EXPECT_EQ(pPort->SoftAP.TimBitmap[0] & (1u << e->Aid), 0u);
}

// A PS-Poll that names a dozing station's association id but comes from a station that is not associated
// releases nothing (the frames stay held, none goes on the air); the station's own PS-Poll then fetches one.
TEST_F(ApJoinHost, APsPollFromAStationNotAssociatedReleasesNothing) {
    kxpeer::StationConfig sc;
    const auto pSta = JoinQuietStation(&sc);
    if (HasFatalFailure()) return;
    kxpeer::ClientStation& sta = *pSta;
    PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, sc.address.data());
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(MacTableLookup(pAd, pPort, kRawSta2), nullptr) << "the stranger is not associated";
    sta.SetPowerSave(true);
    host_.Run(kxsim::Ms(20));
    ASSERT_EQ(e->Psm, PWR_SAVE);
    auto toSta = std::make_shared<std::atomic<int>>(0);
    const kxpeer::Mac staAddr = sc.address;
    const auto chip = chipRadio_;
    air_->AddRadio("held", channel_, [toSta, staAddr, chip](const kxsim::AirFrame& f) {
        if (f.from == chip && f.bytes.size() >= 24 && ((f.bytes[0] >> 2) & 3) == 2 && (f.bytes[0] & 0x40) == 0 &&
            std::memcmp(&f.bytes[4], staAddr.data(), 6) == 0)
            ++*toSta;
    });
    Bytes a = OsFrameStart(staAddr.data()), b = OsFrameStart(staAddr.data());
    a.resize(120, 0x31);
    b.resize(120, 0x32);
    os_->Send({a, b});
    host_.Run(kxsim::Ms(20));
    ASSERT_EQ(e->PsQueue.Number, 2u);
    // The stranger's PS-Poll with the station's association id (the two top bits set, as a PS-Poll carries it).
    Bytes poll = {0xA4, 0x00, static_cast<uint8_t>(e->Aid & 0xFF), static_cast<uint8_t>(0xC0 | (e->Aid >> 8))};
    poll.insert(poll.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
    poll.insert(poll.end(), kRawSta2, kRawSta2 + 6);
    ASSERT_TRUE(air_->Transmit(raw_, poll.data(), poll.size(), 2));
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(e->PsQueue.Number, 2u) << "the stranger's PS-Poll released a frame";
    EXPECT_EQ(toSta->load(), 0) << "a held frame went on the air";
    sta.PsPoll();
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(e->PsQueue.Number, 1u);
    EXPECT_EQ(toSta->load(), 1);
}

// Whether a beacon's TIM element names the association id.
bool TimNames(const Bytes& beacon, uint16_t aid) {
    for (size_t at = 36; at + 2 <= beacon.size();) {
        const uint8_t id = beacon[at], len = beacon[at + 1];
        if (at + 2 + len > beacon.size()) break;
        if (id == 5 && len >= 4) {
            const size_t first = beacon[at + 4] & 0xFE;  // the partial bitmap starts at this octet
            const size_t octet = aid / 8;
            if (octet < first || octet - first >= static_cast<size_t>(len - 3)) return false;
            return (beacon[at + 5 + octet - first] & (1u << (aid % 8))) != 0;
        }
        at += 2 + len;
    }
    return false;
}

// In the utility's Wi-Fi Direct modes, a station that dozes while the 161-byte frame is outstanding is named in
// the beacons' TIM though nothing waits for it; its PS-Poll is answered by a QoS Null and the TIM lets it go.
TEST_F(ApJoinHost, InTheWifiDirectModesADozingStationIsNamedInTheTimAndItsPsPollGetsAQosNull) {
    kxpeer::StationConfig sc;
    const auto pSta = JoinQuietStation(&sc);
    if (HasFatalFailure()) return;
    kxpeer::ClientStation& sta = *pSta;
    PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, sc.address.data());
    ASSERT_NE(e, nullptr);
    const uint16_t aid = e->Aid;
    struct Heard2 {
        std::mutex mu;
        std::vector<Bytes> beacons, toSta;
    };
    auto heard = std::make_shared<Heard2>();
    const kxpeer::Mac staAddr = sc.address;
    const auto chip = chipRadio_;
    air_->AddRadio("tim", channel_, [heard, staAddr, chip](const kxsim::AirFrame& f) {
        if (f.from != chip || f.bytes.size() < 24) return;
        std::lock_guard<std::mutex> lk(heard->mu);
        if (f.bytes[0] == 0x80) heard->beacons.push_back(f.bytes);
        if (((f.bytes[0] >> 2) & 3) == 2 && std::memcmp(&f.bytes[4], staAddr.data(), 6) == 0)
            heard->toSta.push_back(f.bytes);
    });
    // The utility's Wi-Fi Direct mode, and a frame of exactly 161 bytes sent to the station.
    pPort->P2PCfg.P2pConfigMode = 32;
    Bytes f = OsFrameStart(staAddr.data());
    f.resize(161, 0x5C);
    os_->Send({f});
    host_.Run(kxsim::Ms(20));
    ASSERT_EQ(pPort->SoftAP.bFrame161Queued, 1);
    // The station dozes with nothing held for it: the beacons name it all the same.
    sta.SetPowerSave(true);
    host_.Run(kxsim::Ms(20));
    {
        std::lock_guard<std::mutex> lk(heard->mu);
        heard->beacons.clear();
        heard->toSta.clear();
    }
    host_.Run(kxsim::Ms(300));
    EXPECT_EQ(e->PsQueue.Number, 0u);
    {
        std::lock_guard<std::mutex> lk(heard->mu);
        ASSERT_FALSE(heard->beacons.empty());
        EXPECT_TRUE(TimNames(heard->beacons.back(), aid)) << "the dozing station is named in the TIM";
        heard->beacons.clear();
    }
    // Its PS-Poll: a QoS Null comes, and the TIM no longer names it.
    sta.PsPoll();
    host_.Run(kxsim::Ms(300));
    std::lock_guard<std::mutex> lk(heard->mu);
    bool qosNull = false;
    for (const Bytes& d : heard->toSta) qosNull = qosNull || (d[0] == 0xC8 && (d[1] & 0x02) != 0);
    EXPECT_TRUE(qosNull) << "the PS-Poll is answered by a QoS Null from the access point";
    ASSERT_FALSE(heard->beacons.empty());
    EXPECT_FALSE(TimNames(heard->beacons.back(), aid));
    EXPECT_EQ(pPort->SoftAP.bFrame161Queued, 0);
}

// The utility's service-mode start (command 32 of the Wi-Fi Direct configuration record) puts the access point
// in the utility's modes; its 161-byte frame makes a dozing station named in the TIM, unless a second start
// came after it (the start forgets the outstanding frame). The station's doze and the beacons are read off
// the air.
TEST_F(ApJoinHost, TheUtilitysServiceModeStartForgetsTheOutstanding161ByteFrame) {
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "a second start after the frame" : "the frame outstanding");
        kxpeer::StationConfig sc;
        const auto pSta = JoinQuietStation(&sc);
        if (HasFatalFailure()) return;
        const PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, sc.address.data());
        ASSERT_NE(e, nullptr);
        auto beacons = std::make_shared<std::pair<std::mutex, std::vector<Bytes>>>();
        const auto chip = chipRadio_;
        const auto tap = air_->AddRadio("tim", channel_, [beacons, chip](const kxsim::AirFrame& f) {
            if (f.from != chip || f.bytes.size() < 24 || f.bytes[0] != 0x80) return;
            std::lock_guard<std::mutex> lk(beacons->first);
            beacons->second.push_back(f.bytes);
        });
        const auto start = [this] {
            Bytes r(1232, 0);
            r[0] = 32;
            return os_->Set(0xFFF101D4, r).status;
        };
        ASSERT_EQ(start(), NDIS_STATUS_SUCCESS);
        Bytes f = OsFrameStart(sc.address.data());
        f.resize(161, 0x5C);
        os_->Send({f});
        host_.Run(kxsim::Ms(20));
        if (again) {
            ASSERT_EQ(start(), NDIS_STATUS_SUCCESS);
        }
        pSta->SetPowerSave(true);
        host_.Run(kxsim::Ms(20));
        {
            std::lock_guard<std::mutex> lk(beacons->first);
            beacons->second.clear();
        }
        host_.Run(kxsim::Ms(300));
        {
            std::lock_guard<std::mutex> lk(beacons->first);
            ASSERT_FALSE(beacons->second.empty());
            EXPECT_EQ(TimNames(beacons->second.back(), e->Aid), !again) << "the dozing station named in the TIM";
        }
        air_->RemoveRadio(tap);
        pSta->SetPowerSave(false);
        APStop(pAd, pPort);
        host_.Run(kxsim::Ms(50));
    }
}

// A group frame sent while a station dozes waits for the DTIM beacon and then reaches the dozing station on the
// air: with firmware beacons (the default) through the chip's broadcast/multicast queue, with software beacons
// through the TBTT release.
TEST_F(ApJoinHost, WhileAStationDozesAGroupFrameWaitsForTheDtimBeaconAndStillArrives) {
    ASSERT_EQ(pAd->BcnSendType, 1u) << "firmware beacons by default";
    for (const ULONG beaconType : {1u, 2u}) {
        SCOPED_TRACE(beaconType == 1 ? "firmware beacons" : "software beacons");
        pAd->BcnSendType = beaconType;
        GroupFrameReachesADozingStation(static_cast<uint8_t>(0x30 + beaconType));
        if (HasFatalFailure()) return;
    }
}

// Shared-key authentication with the access point's WEP key set by the operating system: a raw station
// answers the challenge in a frame protected under that key (the chip opens it with the default key of its
// key id). The challenge's own text is authenticated (status 0, the station authenticated); another text gets
// status 15 and the entry goes; the right text under another key fails the chip's ICV and is never answered,
// the station staying unauthenticated.
TEST_F(ApAttack, TheSharedKeyChallengeIsCheckedUnderTheKey) {
    const Bytes key = {'k', 'x', 'w', 'e', 'p'};
    struct Case {
        const char* name;
        bool rightText;
        bool rightKey;
        int status;  // -1: no answer
    } const cases[] = {
        {"the challenge's text under the key", true, true, 0},
        {"another text under the key", false, true, 15},
        {"the challenge's text under another key", true, false, -1},
    };
    StartAp(ApSecurity::SharedKey);
    const Bytes payload = kxhost::OsSupplicant::DefaultKeyPayload(0, 1 /* WEP-40 */, key);
    ASSERT_EQ(os_->Set(OID_DOT11_CIPHER_DEFAULT_KEY, payload).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(20));
    uint8_t sta[6] = {kRawSta[0], kRawSta[1], kRawSta[2], kRawSta[3], kRawSta[4], 0x30};  // heard by the listener
    uint32_t iv = 0x000100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++sta[5];
        sta_ = sta;
        TakeHeard();
        Inject(Auth(1, 1));
        auto heard = TakeHeard();
        ASSERT_EQ(heard.size(), 1u);
        ASSERT_EQ(heard[0].bytes.size(), 160u) << "the challenge frame";
        Bytes text(heard[0].bytes.begin() + 32, heard[0].bytes.end());
        if (!c.rightText) text[5] ^= 0x01;
        // The third frame: its body (algorithm, sequence, status, challenge text) under WEP.
        const Bytes clear = Auth(1, 3, text, 0x40);
        const Bytes header(clear.begin(), clear.begin() + 24);
        const Bytes body(clear.begin() + 24, clear.end());
        const Bytes protectedFrame =
            kxpeer::WepEncrypt(c.rightKey ? key : Bytes{'o', 't', 'h', 'e', 'r'}, header, body, iv++, 0);
        Inject(protectedFrame);
        heard = TakeHeard();
        const PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, sta);
        if (c.status < 0) {
            EXPECT_TRUE(heard.empty());
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->Sst, SST_NOT_AUTH);
            continue;
        }
        ASSERT_EQ(heard.size(), 1u) << "one answer";
        EXPECT_EQ(Le16(heard[0].bytes, 26), 4) << "sequence 4";
        EXPECT_EQ(Le16(heard[0].bytes, 28), c.status);
        if (c.status == 0) {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->Sst, SST_AUTH);
        } else {
            EXPECT_EQ(e, nullptr);
        }
    }
}

// A scan takes the radio away and the access point ignores authentications meanwhile; a group owner whose scan
// is back on its channel between two absences answers them there (a device it invited joins), and ignores them
// while its radio is on a scanned channel.
TEST_F(ApJoinHost, AGroupOwnerBackOnItsChannelDuringItsScanAnswersAnAuthentication) {
    StartAp(ApSecurity::Open);
    const UCHAR home = pAd->HwCfg.LatchRfRegs.Channel;
    ASSERT_EQ(home, pPort->Channel);
    const struct {
        const char* name;
        bool oneTimeAbsenceScan;
        UCHAR radio;
        bool answered;
    } cases[] = {
        {"an access point scanning", false, home, false},
        {"a group owner's scan on another channel", true, static_cast<UCHAR>(home == 1 ? 11 : 1), false},
        {"a group owner's scan back on its channel", true, home, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TakeHeard();
        KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
        pPort->P2PCfg.bOneTimeNoAScan = c.oneTimeAbsenceScan ? 1 : 0;
        pAd->HwCfg.LatchRfRegs.Channel = c.radio;
        Inject(Auth(0, 1));
        pAd->HwCfg.LatchRfRegs.Channel = home;
        pPort->P2PCfg.bOneTimeNoAScan = 0;
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
        size_t answers = 0;
        for (const auto& h : TakeHeard())
            if (h.subtype == 11) ++answers;
        EXPECT_EQ(answers, c.answered ? 1u : 0u);
        EXPECT_EQ(RawEntry() != nullptr, c.answered);
    }
}

}  // namespace test_ap_join_host
