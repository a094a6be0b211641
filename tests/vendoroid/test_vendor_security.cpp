// The utility's security requests against the driver's own SoftAP, issued by the host through the miniport's
// OID handler: a table of key records (WEP 5 and 13 bytes, the PMK, refused lengths and indexes, an over-long
// KeyLength, removal) whose outcome is read from the emulated chip's WTBL broadcast entry; refused
// authentication-mode and cipher sets that change nothing; the rekey set arming the group rekey timer once;
// and the test-bed sets on a station port's capability words.
#include <cstring>
#include <optional>
#include <vector>

#include "driver/frame/user_cfg.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "sim/byte_order.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/wtbl_model.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/host_fixture.h"
#include "tests/vendoroid/vendor_own_ap.h"

namespace test_vendor_security {

using Bytes = std::vector<uint8_t>;

constexpr NDIS_OID kSetAuthMode = 0xFF8C0035;
constexpr NDIS_OID kQueryAuthMode = 0xFF0C0035;
constexpr NDIS_OID kSetEncryption = 0xFF8C0036;
constexpr NDIS_OID kQueryEncryption = 0xFF0C0036;
constexpr NDIS_OID kSetRekey = 0xFF8C0041;
constexpr NDIS_OID kQueryRekey = 0xFF0C0041;
constexpr NDIS_OID kSetAddKey = 0xFF8C0038;
constexpr NDIS_OID kSetRemoveKey = 0xFF8C0039;
constexpr NDIS_OID kSetRemoveKeyLegacy = 0x0D81011E;
constexpr NDIS_OID kSetDefaultKey = 0xFF81018B;
constexpr uint8_t kChipWep40 = 1;
constexpr uint8_t kChipWep104 = 5;

void PutLe32(Bytes& b, size_t at, uint32_t v) { kxbytes::PutLe32(b.data() + at, v); }
uint32_t Le32(const Bytes& b, size_t at) { return kxbytes::GetLe32(b.data() + at); }
Bytes Value32(uint32_t v) {
    Bytes b(4);
    PutLe32(b, 0, v);
    return b;
}
// NDIS_802_11_KEY: Length, KeyIndex, KeyLength, BSSID, RSC, then the key material.
Bytes AddKeyRecord(uint32_t KeyIndex, uint32_t KeyLength, const Bytes& material) {
    Bytes b(32 + material.size(), 0);
    PutLe32(b, 0, static_cast<uint32_t>(b.size()));
    PutLe32(b, 4, KeyIndex);
    PutLe32(b, 8, KeyLength);
    std::memset(b.data() + 12, 0xFF, 6);
    std::memcpy(b.data() + 32, material.data(), material.size());
    return b;
}
Bytes RemoveKeyRecord(uint32_t KeyIndex) {
    Bytes b(12, 0);
    PutLe32(b, 0, 12);
    PutLe32(b, 4, KeyIndex);
    return b;
}
Bytes Pattern(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + 7 * i);
    return b;
}

class VendorSecurityHost : public kxtest::HostFixture {
  protected:
    VendorSecurityHost() : HostFixture(66) {}
    void SetUp() override {
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        kxtest::VendorStopOwnAp(host_, pAd, pPort, nullptr);
        HostFixture::TearDown();
        os_.reset();
    }
    // The driver's own access point, open, on channel 6.
    void StartAp() {
        kxtest::VendorStartOwnAp(host_, pAd, pPort, 6, "kx-keys", DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_NONE);
        if (HasFatalFailure()) return;
        const PMAC_TAB_ENTRY bcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
        ASSERT_NE(bcast, nullptr);
        bcastWcid_ = bcast->wcid;
    }
    // The key the chip protects the access point's group frames with.
    std::optional<kxdev::WtblModel::Key> ChipGroupKey() { return host_.Chip()->Wtbl().KeyOf(bcastWcid_); }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
    uint32_t bcastWcid_ = 0;
};

TEST_F(VendorSecurityHost, KeyRecordsReachTheChipsBroadcastEntryOrAreRefusedWithoutATrace) {
    StartAp();
    ASSERT_FALSE(ChipGroupKey().has_value());
    const Bytes wep40 = Pattern(5, 0x10);
    const Bytes wep104 = Pattern(13, 0x40);
    const Bytes pmk = Pattern(32, 0x80);
    struct Expect {
        bool key;  // the chip's broadcast entry holds a key
        uint8_t cipher;
        uint8_t index;
        Bytes material;
    };
    const struct Case {
        const char* what;
        uint32_t authMode;  // the access point's authentication mode for this request
        NDIS_OID oid;
        Bytes record;
        NDIS_STATUS status;
        Expect chip;
        int defaultKeyId;  // -1: not checked
    } kCases[] = {
        {"WEP-40, index 1, transmit key",
         1,
         kSetAddKey,
         AddKeyRecord(0x80000001, 5, wep40),
         NDIS_STATUS_SUCCESS,
         {true, kChipWep40, 1, wep40},
         1},
        {"WEP-104, index 3, not the transmit key: kept, the chip keeps the transmit key",
         1,
         kSetAddKey,
         AddKeyRecord(3, 13, wep104),
         NDIS_STATUS_SUCCESS,
         {true, kChipWep40, 1, wep40},
         1},
        {"WEP-104, index 3, transmit key",
         1,
         kSetAddKey,
         AddKeyRecord(0x80000003, 13, wep104),
         NDIS_STATUS_SUCCESS,
         {true, kChipWep104, 3, wep104},
         3},
        {"a 10-byte WEP key",
         1,
         kSetAddKey,
         AddKeyRecord(0x80000000, 10, Pattern(10, 1)),
         NDIS_STATUS_INVALID_DATA,
         {true, kChipWep104, 3, wep104},
         3},
        {"index 4",
         1,
         kSetAddKey,
         AddKeyRecord(0x80000004, 5, wep40),
         NDIS_STATUS_INVALID_DATA,
         {true, kChipWep104, 3, wep104},
         3},
        {"a KeyLength past the buffer",
         1,
         kSetAddKey,
         AddKeyRecord(0x80000000, 0xFFFFFFF0, wep40),
         NDIS_STATUS_INVALID_DATA,
         {true, kChipWep104, 3, wep104},
         3},
        {"a KeyLength one past the buffer",
         1,
         kSetAddKey,
         AddKeyRecord(0x80000000, 6, wep40),
         NDIS_STATUS_INVALID_DATA,
         {true, kChipWep104, 3, wep104},
         3},
        {"the PMK under WPA2-PSK: no chip key",
         7,
         kSetAddKey,
         AddKeyRecord(0, 32, pmk),
         NDIS_STATUS_SUCCESS,
         {true, kChipWep104, 3, wep104},
         3},
        {"remove index 4",
         1,
         kSetRemoveKey,
         RemoveKeyRecord(4),
         NDIS_STATUS_INVALID_DATA,
         {true, kChipWep104, 3, wep104},
         3},
        {"remove with the transmit bit",
         1,
         kSetRemoveKey,
         RemoveKeyRecord(0x80000003),
         NDIS_STATUS_INVALID_DATA,
         {true, kChipWep104, 3, wep104},
         3},
        {"remove index 1 (not the transmit key)",
         1,
         kSetRemoveKey,
         RemoveKeyRecord(1),
         NDIS_STATUS_SUCCESS,
         {true, kChipWep104, 3, wep104},
         3},
        {"remove the transmit key (legacy code)",
         1,
         kSetRemoveKeyLegacy,
         RemoveKeyRecord(3),
         NDIS_STATUS_SUCCESS,
         {false, 0, 0, {}},
         3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        pPort->PortCfg.AuthMode = c.authMode;
        const kxhost::OidResult r = os_->Set(c.oid, c.record);
        host_.Run(kxsim::Ms(5));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesRead, c.status == NDIS_STATUS_SUCCESS ? c.record.size() : 0u);
        const auto key = ChipGroupKey();
        ASSERT_EQ(key.has_value(), c.chip.key);
        if (c.chip.key) {
            EXPECT_EQ(key->cipher, c.chip.cipher);
            EXPECT_EQ(key->keyIndex, c.chip.index);
            EXPECT_EQ(Bytes(key->material.begin(), key->material.begin() + static_cast<long>(c.chip.material.size())),
                      c.chip.material);
        }
        if (c.defaultKeyId >= 0) {
            EXPECT_EQ(pPort->PortCfg.DefaultKeyId, c.defaultKeyId);
        }
    }
    // The PMK went to the authenticator; the removed keys left the key records.
    EXPECT_EQ(Bytes(pPort->SoftAP.ApCfg.PMK, pPort->SoftAP.ApCfg.PMK + 32), pmk);
    EXPECT_EQ(pPort->SharedKey[1].KeyLen, 0);
    EXPECT_EQ(pPort->SharedKey[3].KeyLen, 0);
}

// A transmit key the chip refuses is no key the access point protects with: the request fails.
TEST_F(VendorSecurityHost, AKeyTheChipRefusesFailsTheRequest) {
    StartAp();
    host_.Chip()->InjectControlFault(kxdev::UsbFault::NoData, 100000);
    const NDIS_STATUS status = os_->Set(kSetAddKey, AddKeyRecord(0x80000001, 5, Pattern(5, 0x10))).status;
    host_.Chip()->ClearFaults();
    EXPECT_NE(status, NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(ChipGroupKey().has_value());
}

TEST_F(VendorSecurityHost, ADefaultKeyOnAPortWithoutAPeerIsRefusedFirst) {
    // The station port is not associated: refused before anything else, also with a null buffer, and the
    // key-in-progress flag is never raised.
    const PMAC_TAB_ENTRY ap = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    ASSERT_TRUE(ap == nullptr || ap->ValidAsCLI == 0);
    Bytes value(22 + 5, 0);
    value[20] = 5;
    EXPECT_EQ(os_->Set(kSetDefaultKey, value).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(os_->SetSized(kSetDefaultKey, {}, 0).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(os_->SetSized(kSetDefaultKey, {}, 21).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(pAd->Flags & 0x80000000u, 0u);
    for (const CIPHER_KEY& k : pPort->SharedKey) EXPECT_EQ(k.KeyLen, 0);
}

TEST_F(VendorSecurityHost, RefusedAuthenticationAndCipherSetsChangeNothing) {
    StartAp();
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
    pPort->PortCfg.DefaultKeyId = 2;
    const auto rsnBefore = Bytes(pPort->SoftAP.ApCfg.RSN_IE[0], pPort->SoftAP.ApCfg.RSN_IE[0] + 90);
    const struct {
        const char* what;
        NDIS_OID oid;
        Bytes data;
        NDIS_STATUS status;
    } kRefused[] = {
        {"authentication mode in 2 bytes", kSetAuthMode, Bytes{4, 0}, NDIS_STATUS_INVALID_LENGTH},
        {"authentication mode 8", kSetAuthMode, Value32(8), NDIS_STATUS_INVALID_DATA},
        {"authentication mode 0", kSetAuthMode, Value32(0), NDIS_STATUS_INVALID_DATA},
        {"authentication mode 0x80000002", kSetAuthMode, Value32(0x80000002), NDIS_STATUS_INVALID_DATA},
        {"cipher in 8 bytes", kSetEncryption, Bytes(8, 2), NDIS_STATUS_INVALID_LENGTH},
        {"cipher 0x80000001", kSetEncryption, Value32(0x80000001), NDIS_STATUS_INVALID_DATA},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.what);
        const kxhost::OidResult r = os_->Set(c.oid, c.data);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesRead, 0u);
        EXPECT_EQ(os_->Query(kQueryAuthMode, 4).buffer, Value32(DOT11_AUTH_ALGO_RSNA_PSK));
        EXPECT_EQ(os_->Query(kQueryEncryption, 4).buffer, Value32(DOT11_CIPHER_ALGO_CCMP));
        EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 2);
        EXPECT_EQ(Bytes(pPort->SoftAP.ApCfg.RSN_IE[0], pPort->SoftAP.ApCfg.RSN_IE[0] + 90), rsnBefore);
    }
    // Accepted: the mode is stored and the group key starts over at index 1; TKIP rebuilds the RSN element.
    ASSERT_EQ(os_->Set(kSetAuthMode, Value32(DOT11_AUTH_ALGO_WPA_PSK)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(os_->Query(kQueryAuthMode, 4).buffer, Value32(DOT11_AUTH_ALGO_WPA_PSK));
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 1);
    ASSERT_EQ(os_->Set(kSetEncryption, Value32(DOT11_CIPHER_ALGO_TKIP)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(os_->Query(kQueryEncryption, 4).buffer, Value32(DOT11_CIPHER_ALGO_TKIP));
}

// A new WPA authentication mode starts the group rekey period over: the rekey count taken so far is dropped,
// and an open mode leaves it alone.
TEST_F(VendorSecurityHost, ANewWpaAuthenticationModeRestartsTheRekeyPeriod) {
    StartAp();
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
    Bytes record(8, 0);
    PutLe32(record, 4, 3600);
    ASSERT_EQ(os_->Set(kSetRekey, record).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(2 * 10240 + 400));
    ASSERT_EQ(pPort->SoftAP.REKEYCOUNTER, 2u);
    ASSERT_EQ(os_->Set(kSetAuthMode, Value32(DOT11_AUTH_ALGO_WPA_PSK)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->SoftAP.REKEYCOUNTER, 0u);
    host_.Run(kxsim::Ms(10240));
    EXPECT_EQ(pPort->SoftAP.REKEYCOUNTER, 1u) << "the timer runs on";
    // Back to open: the timer stops at its next period, the count is not touched by the set.
    ASSERT_EQ(os_->Set(kSetAuthMode, Value32(DOT11_AUTH_ALGO_80211_OPEN)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->SoftAP.REKEYCOUNTER, 1u);
}

TEST_F(VendorSecurityHost, APeriodicRekeySetArmsTheGroupRekeyTimerOnce) {
    StartAp();
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
    Bytes record(8, 0);
    // Refused records first: nothing stored, no timer.
    PutLe32(record, 0, 3);
    PutLe32(record, 4, 3600);
    EXPECT_EQ(os_->Set(kSetRekey, record).status, NDIS_STATUS_INVALID_LENGTH);
    PutLe32(record, 0, 1);
    PutLe32(record, 4, 0x4000000);
    EXPECT_EQ(os_->Set(kSetRekey, record).status, NDIS_STATUS_INVALID_DATA);
    const kxhost::OidResult shortSet = os_->Set(kSetRekey, Bytes(7, 0));
    EXPECT_EQ(shortSet.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(shortSet.bytesNeeded, 8u);
    EXPECT_FALSE(pPort->SoftAP.RekeyTimerRunning);
    // Method 0 (by time), interval 3600: armed. Five seconds later the same set again: the timer is not
    // restarted, so its first period still ends 10,240 ms after the first set.
    PutLe32(record, 0, 0);
    PutLe32(record, 4, 3600);
    ASSERT_EQ(os_->Set(kSetRekey, record).status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(pPort->SoftAP.RekeyTimerRunning);
    host_.Run(kxsim::Ms(5000));
    ASSERT_EQ(os_->Set(kSetRekey, record).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(5000));
    EXPECT_EQ(pPort->SoftAP.REKEYCOUNTER, 0u);
    host_.Run(kxsim::Ms(400));
    EXPECT_EQ(pPort->SoftAP.REKEYCOUNTER, 1u);
    const kxhost::OidResult q = os_->Query(kQueryRekey, 8);
    ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Le32(q.buffer, 0), 0u);
    EXPECT_EQ(Le32(q.buffer, 4), 3600u);
    // Method 2 stops it.
    PutLe32(record, 0, 2);
    ASSERT_EQ(os_->Set(kSetRekey, record).status, NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(pPort->SoftAP.RekeyTimerRunning);
    host_.Run(kxsim::Ms(20000));
    EXPECT_EQ(pPort->SoftAP.REKEYCOUNTER, 1u) << "the stopped timer counts no further";
    // The register back door's rekey selector (a hardware-register set: Type 0, the selector, the interval)
    // arms the same timer: method 0, its first period 10,240 ms later.
    Bytes backDoor(12, 0);
    PutLe32(backDoor, 4, 0xFF00A7FF);
    PutLe32(backDoor, 8, 360);
    ASSERT_EQ(os_->Set(0xFF8C0008, backDoor).status, NDIS_STATUS_SUCCESS);
    const kxhost::OidResult viaBackDoor = os_->Query(kQueryRekey, 8);
    ASSERT_EQ(viaBackDoor.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Le32(viaBackDoor.buffer, 0), 0u);
    EXPECT_EQ(Le32(viaBackDoor.buffer, 4), 360u);
    host_.Run(kxsim::Ms(10000));
    EXPECT_EQ(pPort->SoftAP.REKEYCOUNTER, 0u);
    host_.Run(kxsim::Ms(400));
    EXPECT_EQ(pPort->SoftAP.REKEYCOUNTER, 1u);
    // ...which the rekey set's method 2 stops again.
    ASSERT_EQ(os_->Set(kSetRekey, record).status, NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(pPort->SoftAP.RekeyTimerRunning);
}

}  // namespace test_vendor_security

namespace test_vendor_security {

kxpeer::ApConfig OpenAp() {
    kxpeer::ApConfig a;
    a.ssid = "kx-open";
    a.channel = 6;
    return a;
}

class VendorDefaultKeyOnAir : public kxtest::HostApOnAir {
  protected:
    VendorDefaultKeyOnAir() : HostApOnAir(1, 7, OpenAp()) {}
};

// DOT11_CIPHER_DEFAULT_KEY_VALUE: header, key index, algorithm, address, delete, static, key length, key.
Bytes DefaultKeyValue(uint32_t KeyIndex, uint32_t Algorithm, uint16_t KeyLength, const Bytes& key) {
    Bytes b(22 + key.size(), 0);
    b[0] = 0x80;
    b[1] = 1;
    b[2] = static_cast<uint8_t>(b.size());
    PutLe32(b, 4, KeyIndex);
    PutLe32(b, 8, Algorithm);
    b[20] = static_cast<uint8_t>(KeyLength);
    b[21] = static_cast<uint8_t>(KeyLength >> 8);
    std::memcpy(b.data() + 22, key.data(), key.size());
    return b;
}

TEST_F(VendorDefaultKeyOnAir, AnAssociatedPortTakesTheDefaultKeyIntoTheChip) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    kxhost::NativeWifiOs os(host_);
    kxhost::OsConnectProfile p;
    p.ssid = "kx-open";
    ASSERT_TRUE(kxhost::OsConnect(host_, os, p, kxsim::Sec(12)).connected);
    const Bytes key = Pattern(5, 0x21);
    auto inChip = [&] {
        for (uint32_t i = 0; i < kxdev::WtblModel::kEntries; ++i) {
            const auto k = host_.Chip()->Wtbl().KeyOf(i);
            if (k && k->cipher == kChipWep40 && k->keyIndex == 1 && k->material.size() >= 5 &&
                Bytes(k->material.begin(), k->material.begin() + 5) == key) {
                return true;
            }
        }
        return false;
    };
    // Shorter than the fixed part, then shorter than the key it names: refused with the length needed.
    kxhost::OidResult r = os.Set(kSetDefaultKey, Bytes(21, 0));
    EXPECT_EQ(r.status, static_cast<NDIS_STATUS>(STATUS_BUFFER_OVERFLOW));
    EXPECT_EQ(r.bytesNeeded, 22u);
    Bytes truncated = DefaultKeyValue(1, DOT11_CIPHER_ALGO_WEP40, 0xFFFF, key);
    r = os.Set(kSetDefaultKey, truncated);
    EXPECT_EQ(r.status, static_cast<NDIS_STATUS>(STATUS_BUFFER_OVERFLOW));
    EXPECT_EQ(r.bytesNeeded, 0xFFFFu + 22);
    EXPECT_EQ(pAd->Flags & 0x80000000u, 0u);
    ASSERT_FALSE(inChip());
    // A WEP-40 group key of index 1: the chip holds it afterwards.
    r = os.Set(kSetDefaultKey, DefaultKeyValue(1, DOT11_CIPHER_ALGO_WEP40, 5, key));
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(20));
    EXPECT_EQ(pAd->Flags & 0x80000000u, 0u);
    EXPECT_TRUE(inChip());
}

}  // namespace test_vendor_security
