// The operating system's connect in every security mode, end to end: the host's native Wi-Fi side runs the
// settings, the connect and (for a PSK network) both handshakes with the simulated access point, and sets the
// keys through the key requests; every key request succeeds, the access point authorizes the station, and the
// keys in the emulated chip's client table are the keys the access point derived on its own (OpenSSL,
// written from IEEE 802.11). Under 802.11w the integrity group key stays with the adapter and equals the
// access point's too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "host/os_connect.h"
#include "host/registry_file.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/wtbl_model.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/pmf_air.h"
#include "tests/support/secret_scan.h"
#include "tests/vendoroid/vendor_oid_issue.h"

namespace test_os_connect_keys {

constexpr uint8_t kChipWep104 = 5, kChipTkip = 2, kChipCcmp = 4;
constexpr NDIS_OID kOidQueryWtblInfo = 0xFF710501;
const kxpeer::Bytes kWepKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

struct Mode {
    const char* name;
    std::string profile;  // the operating system's profile
    kxpeer::SecurityConfig security;
    uint8_t chipCipher;  // 0: open
    bool mfp;
};

Mode Mfp() {
    Mode m{"wpa2_mfp", "wpa2-psk", kxpeer::SecurityConfig::Wpa2Psk("kx-passphrase"), kChipCcmp, true};
    m.security.mfpCapable = true;
    return m;
}

const Mode kModes[] = {
    {"open", "open", kxpeer::SecurityConfig::Open(), 0, false},
    {"wep", "wep", kxpeer::SecurityConfig::Wep(kWepKey, false), kChipWep104, false},
    {"wpa_tkip", "wpa-psk", kxpeer::SecurityConfig::WpaPsk("kx-passphrase"), kChipTkip, false},
    {"wpa2_ccmp", "wpa2-psk", kxpeer::SecurityConfig::Wpa2Psk("kx-passphrase"), kChipCcmp, false},
    Mfp(),
};

kxpeer::ApConfig ApOf(const Mode& m) {
    kxpeer::ApConfig c;
    c.ssid = std::string("kx-") + m.name;
    c.channel = 6;
    c.security = m.security;
    return c;
}

// A TKIP key as the chip keeps it: key, the station's Tx MIC key (the supplicant's), its Rx MIC key.
kxpeer::Bytes ChipOrder(uint8_t cipher, const kxpeer::Bytes& key) {
    if (cipher != kChipTkip || key.size() != 32) return key;
    kxpeer::Bytes b(key.begin(), key.begin() + 16);
    b.insert(b.end(), key.begin() + 24, key.end());
    b.insert(b.end(), key.begin() + 16, key.begin() + 24);
    return b;
}

class OsConnectKeys : public kxtest::HostApOnAir, public ::testing::WithParamInterface<Mode> {
  protected:
    OsConnectKeys() : HostApOnAir(1, 7, ApOf(GetParam())) {}
    void SetUp() override {
        // 802.11w as the registry's MFPC value turns it on.
        if (GetParam().mfp) host_.SetRegistry(kxhost::ParseRegistryText("MFPC = 1\n"));
        HostApOnAir::SetUp();
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        os_->ReturnHeldNow();
        os_.reset();
        HostApOnAir::TearDown();
    }
    std::unique_ptr<kxhost::NativeWifiOs> os_;
};

TEST_P(OsConnectKeys, TheChipHoldsTheAccessPointsKeys) {
    const Mode& m = GetParam();
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);  // NDIS runs the miniport before it passes traffic
    kxhost::OsConnectProfile p;
    p.ssid = ApOf(m).ssid;
    p.security = m.profile;
    p.passphrase = m.security.passphrase;
    p.wepKey.assign(m.security.wepKey.begin(), m.security.wepKey.end());
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    ASSERT_FALSE(o.refused);
    ASSERT_TRUE(o.connected);
    EXPECT_EQ(o.connectionStatus, 0u);
    for (NDIS_STATUS s : o.keyStatuses) EXPECT_EQ(s, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(200));
    kxpeer::Mac self{};
    std::memcpy(self.data(), pPort->CurrentAddress, 6);
    const kxpeer::ApStationInfo* sta = ap_->Station(self);
    ASSERT_NE(sta, nullptr);
    EXPECT_TRUE(sta->authorized);
    if (m.chipCipher == 0) return;
    EXPECT_TRUE(o.keysSet);

    kxdev::WtblModel& wtbl = host_.Chip()->Wtbl();
    const PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    const PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
    ASSERT_NE(pAp, nullptr);
    ASSERT_NE(pBcast, nullptr);
    // The pairwise key (WEP: the default key in the access point's entry).
    const kxpeer::Bytes* pairwise = ap_->PairwiseKey(self);
    const kxpeer::Bytes expected = m.chipCipher == kChipWep104 ? kWepKey : (pairwise ? *pairwise : kxpeer::Bytes{});
    ASSERT_FALSE(expected.empty());
    // The pairwise key is in the access point's entry (under 802.11w the host encrypts what it sends with its
    // own copy, and the chip opens what the access point sends).
    const auto pairwiseInChip = wtbl.KeyOf(pAp->wcid);
    ASSERT_TRUE(pairwiseInChip.has_value());
    EXPECT_EQ(pairwiseInChip->cipher, m.chipCipher);
    EXPECT_EQ(pairwiseInChip->material, ChipOrder(m.chipCipher, expected));
    if (m.mfp) {
        EXPECT_EQ(kxpeer::Bytes(pAp->PairwiseKey.Key, pAp->PairwiseKey.Key + 16), expected);
        ASSERT_FALSE(ap_->Igtk().empty());
        const UCHAR slot = pAd->PmfCfg.IGTKKeyIdx - 4;
        ASSERT_LT(slot, 2);
        EXPECT_EQ(kxpeer::Bytes(pAd->PmfCfg.IGTK[slot], pAd->PmfCfg.IGTK[slot] + 16), ap_->Igtk());
    }
    // The group key, in the broadcast entry.
    const kxpeer::Bytes group = m.chipCipher == kChipWep104 ? kWepKey : ap_->Gtk();
    const auto key = wtbl.KeyOf(pBcast->wcid);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->cipher, m.chipCipher);
    EXPECT_EQ(key->material, ChipOrder(m.chipCipher, group));
}

// No trace at the verbose level, and not the utility's WTBL query, shows a key of the link: the pairwise key
// (TKIP's MIC keys with it), the group keys, the PMK, the passphrase or the WEP key, in any form a trace
// writes bytes.
TEST_P(OsConnectKeys, NoTraceAndNoVendorQueryShowsAKey) {
    const Mode& m = GetParam();
    ASSERT_EQ(kxsim::TraceKeepLevel(), 5u);  // verbose: every message kept
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    kxhost::OsConnectProfile p;
    p.ssid = ApOf(m).ssid;
    p.security = m.profile;
    p.passphrase = m.security.passphrase;
    p.wepKey.assign(m.security.wepKey.begin(), m.security.wepKey.end());
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    ASSERT_TRUE(o.connected);
    host_.Run(kxsim::Ms(200));
    kxpeer::Mac self{};
    std::memcpy(self.data(), pPort->CurrentAddress, 6);
    // The utility's WTBL query of the access point's entry (and of every entry): no key area in the answer.
    const PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    ASSERT_NE(pAp, nullptr);
    const PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
    ASSERT_NE(pBcast, nullptr);
    std::vector<std::vector<UCHAR>> answers;
    for (UCHAR index : {static_cast<UCHAR>(pAp->wcid), static_cast<UCHAR>(pBcast->wcid), UCHAR{255}}) {
        std::vector<UCHAR> buf(228, 0);
        buf[0] = index;
        const kxtest::VendorOidAnswer a = kxtest::IssueVendorOid(pAd, kOidQueryWtblInfo, buf);
        ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
        ASSERT_EQ(a.count, 228u);
        // The key area (bytes 100 to 163) is never filled.
        EXPECT_EQ(std::vector<UCHAR>(buf.begin() + 100, buf.begin() + 164), std::vector<UCHAR>(64, 0));
        answers.push_back(buf);
    }
    std::vector<std::pair<std::string, kxpeer::Bytes>> secrets;
    if (const kxpeer::Bytes* k = ap_->PairwiseKey(self)) secrets.push_back({"pairwise key", *k});
    if (m.chipCipher == kChipWep104) secrets.push_back({"WEP key", kWepKey});
    if (m.security.Psk()) {
        secrets.push_back({"group key", ap_->Gtk()});
        secrets.push_back({"PMK", ap_->Pmk()});
    }
    if (!ap_->Igtk().empty()) secrets.push_back({"integrity group key", ap_->Igtk()});
    std::vector<kxtest::SecretFinding> found;
    for (const auto& [name, bytes] : secrets) {
        auto f = kxtest::FindSecretInTraces(name, bytes);
        found.insert(found.end(), f.begin(), f.end());
    }
    if (!m.security.passphrase.empty()) {
        auto f = kxtest::FindTextSecretInTraces("passphrase", m.security.passphrase);
        found.insert(found.end(), f.begin(), f.end());
    }
    for (const auto& f : found) ADD_FAILURE() << f.what << " in the trace: " << f.text;
    for (const auto& [name, bytes] : secrets) {
        for (const auto& answer : answers) {
            EXPECT_EQ(std::search(answer.begin(), answer.end(), bytes.begin(), bytes.begin() + 8), answer.end())
                << name << " in the WTBL query's answer";
        }
    }
}

// A forger plays the access point with frames that fail each check the mode has: a data frame under the
// pairwise key with a broken integrity value (WEP's ICV, TKIP's Michael MIC, CCMP's MIC) and, under
// 802.11w, a broadcast deauthentication with a wrong BIP MIC. At the verbose level the trace then holds none
// of the link's secrets: its keys, the MICs of the handshake's EAPOL-Key frames read off the air, and the
// MICs the forged frames should have carried (computed here with the access point's OpenSSL keys).
TEST_P(OsConnectKeys, FramesFailingEachCheckLeaveNoSecretInTheTrace) {
    const Mode& m = GetParam();
    ASSERT_EQ(kxsim::TraceKeepLevel(), 5u);
    std::vector<kxpeer::Bytes> eapolMics;
    const kxsim::Medium::RadioId sniffer = air_->AddRadio("sniffer", 6, [&](const kxsim::AirFrame& f) {
        const kxpeer::Bytes& b = f.bytes;
        // An unprotected data frame carrying an EAPOL-Key frame with the MIC bit set: its MIC at byte 81 of
        // the 802.1X frame.
        constexpr size_t kEapol = 24 + 8;
        if (b.size() >= kEapol + 97 && (b[0] & 0x0C) == 0x08 && (b[0] & 0x80) == 0 && (b[1] & 0x40) == 0 &&
            b[24 + 6] == 0x88 && b[24 + 7] == 0x8E && b[kEapol + 1] == 3 && (b[kEapol + 5] & 0x01) != 0)
            eapolMics.emplace_back(b.begin() + kEapol + 81, b.begin() + kEapol + 97);
    });
    const kxsim::Medium::RadioId forger = air_->AddRadio("forger", 6, {});
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    kxhost::OsConnectProfile p;
    p.ssid = ApOf(m).ssid;
    p.security = m.profile;
    p.passphrase = m.security.passphrase;
    p.wepKey.assign(m.security.wepKey.begin(), m.security.wepKey.end());
    ASSERT_TRUE(kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12)).connected);
    host_.Run(kxsim::Ms(200));
    kxpeer::Mac self{};
    std::memcpy(self.data(), pPort->CurrentAddress, 6);
    const kxpeer::Mac bssid = ApOf(m).bssid;
    const kxpeer::Mac source = {0x02, 0x4B, 0x58, 0x0F, 0x0F, 0x01};
    std::vector<std::pair<std::string, kxpeer::Bytes>> secrets;
    for (const kxpeer::Bytes& mic : eapolMics) secrets.push_back({"EAPOL-Key MIC", mic});
    if (m.security.Psk()) {
        EXPECT_GE(eapolMics.size(), 3u) << "the handshakes' frames with a MIC were heard";
    }
    auto send = [&](const kxpeer::Bytes& f) {
        air_->Transmit(forger, f.data(), f.size(), 2);
        host_.Run(kxsim::Ms(50));
    };
    // From the distribution system: address 1 the adapter, address 2 the access point, address 3 the source.
    kxpeer::Bytes header(24, 0);
    header[0] = 0x08;
    header[1] = 0x02;
    std::memcpy(&header[4], self.data(), 6);
    std::memcpy(&header[10], bssid.data(), 6);
    std::memcpy(&header[16], source.data(), 6);
    header[22] = 0x40;
    header[23] = 0x0C;
    const kxpeer::Bytes msdu = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5, 1, 2, 3, 4, 5, 6, 7, 8};
    const kxpeer::Bytes* pairwise = ap_->PairwiseKey(self);
    if (m.chipCipher == kChipWep104) {
        kxpeer::Bytes f = kxpeer::WepEncrypt(kWepKey, header, msdu, 0x123456, 0);
        f.back() ^= 0x01;  // the ICV
        send(f);
    } else if (m.chipCipher == kChipTkip && pairwise != nullptr && pairwise->size() == 32) {
        const kxpeer::Bytes tk(pairwise->begin(), pairwise->begin() + 16);
        const kxpeer::Bytes micKey(pairwise->begin() + 16, pairwise->begin() + 24);  // the authenticator's
        const kxpeer::Bytes michael = kxpeer::Michael(micKey, kxpeer::MichaelInput(self, source, 0, msdu));
        secrets.push_back({"Michael MIC", michael});
        kxpeer::Bytes plain = msdu;
        plain.insert(plain.end(), michael.begin(), michael.end());
        plain.back() ^= 0x01;  // a Michael MIC one bit off, under a valid ICV
        send(kxpeer::TkipEncrypt(tk, header, plain, 5000, 0));
        EXPECT_TRUE(kxsim::TraceContains("Rx MIC Value error")) << "the Michael failure is traced";
    } else if (m.chipCipher == kChipCcmp && pairwise != nullptr) {
        kxpeer::Bytes f = kxpeer::CcmpEncrypt(*pairwise, header, msdu, 5000, 0);
        secrets.push_back({"CCMP MIC", kxpeer::Bytes(f.end() - 8, f.end())});
        f.back() ^= 0x01;
        send(f);
    }
    if (m.mfp && !ap_->Igtk().empty()) {
        kxpeer::Bytes f =
            kxtest::BipLeaveFrame(kxtest::kSubtypeDeauth, bssid, 900, 7, ap_->IgtkKeyId(), 50, ap_->Igtk());
        secrets.push_back({"BIP MIC", kxpeer::Bytes(f.end() - 8, f.end())});
        f.back() ^= 0x01;
        send(f);
        EXPECT_TRUE(kxsim::TraceContains("MIC mismatch")) << "the failed check is traced";
    }
    EXPECT_NE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON, 0u) << "a forged frame ended the link";
    if (pairwise != nullptr) secrets.push_back({"pairwise key", *pairwise});
    if (m.chipCipher == kChipWep104) secrets.push_back({"WEP key", kWepKey});
    if (m.security.Psk()) {
        secrets.push_back({"group key", ap_->Gtk()});
        secrets.push_back({"PMK", ap_->Pmk()});
    }
    if (!ap_->Igtk().empty()) secrets.push_back({"integrity group key", ap_->Igtk()});
    std::vector<kxtest::SecretFinding> found;
    for (const auto& [name, bytes] : secrets) {
        auto f = kxtest::FindSecretInTraces(name, bytes, 4);
        found.insert(found.end(), f.begin(), f.end());
    }
    if (!m.security.passphrase.empty()) {
        auto f = kxtest::FindTextSecretInTraces("passphrase", m.security.passphrase);
        found.insert(found.end(), f.begin(), f.end());
    }
    for (const auto& f : found) ADD_FAILURE() << f.what << " in the trace: " << f.text;
    air_->RemoveRadio(sniffer);
    air_->RemoveRadio(forger);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, OsConnectKeys, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

}  // namespace test_os_connect_keys
