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
#include "tests/support/secret_scan.h"
#include "tests/vendoroid/vendor_oid_issue.h"

namespace {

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

INSTANTIATE_TEST_SUITE_P(EveryMode, OsConnectKeys, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

}  // namespace
