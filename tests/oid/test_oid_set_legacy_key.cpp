// The legacy key requests issued by the host on an adapter over the emulated chip: WEP default keys and the
// WPA/WPA2 pairwise and group keys read back from the chip's WTBL (cipher, key index, material in the chip's
// order) and from SharedKey and the peer access point's entry; the MIC-key order of the authenticator bit;
// the integrity group key kept for management-frame protection only; the record refusals (the legacy
// add-key check's cases, KeyLength against Length and the buffer, the index bits) with nothing stored and
// nothing in the chip, also when the refusal is for a missing peer entry; a group key of an unknown network
// ignored; at DISPATCH_LEVEL the request pending until the command thread has put the key in the chip, and
// failing when it could not; the driver's access point; and the add-WEP request, whose key the chip gets.
#include <cstring>
#include <optional>

#include "driver/chip/wtbl.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/oid/oid_set_legacy.h"
#include "driver/security/cipher_key.h"
#include "driver/softap/mac_table.h"
#include "sim/device/wtbl_model.h"
#include "tests/oid/oid_set_fixture.h"

namespace test_oid_set_legacy_key {

using kxtest::Bytes;
using kxtest::Le32;
using kxtest::PutLe32;

constexpr NDIS_OID kAddKey = 0x0D01011D;
constexpr NDIS_OID kZpAddKey = 0x0D81011D;
constexpr NDIS_OID kAddWep = 0x0D010113;
constexpr NDIS_OID kAuthMode = 0x0D010118;
constexpr NDIS_OID kWepStatus = 0x0D01011B;
constexpr uint32_t kTx = 0x80000000, kPairwise = 0x40000000, kRscValid = 0x20000000, kAuthenticator = 0x10000000;
constexpr uint8_t kChipWep104 = 5, kChipTkip = 2, kChipCcmp = 4;
const Bytes kAp = {0x00, 0x0C, 0x43, 0x4C, 0x53, 0x01};
const Bytes kBcast(6, 0xFF);

Bytes Seq(size_t n, uint8_t seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i);
    return v;
}
Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes v = a;
    v.insert(v.end(), b.begin(), b.end());
    return v;
}
Bytes Part(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }
Bytes V(const UCHAR* p, size_t n) { return Bytes(p, p + n); }

// An NDIS_802_11_KEY record: Length, KeyIndex, KeyLength, BSSID, 6 spare, KeyRSC, KeyMaterial.
Bytes Key(uint32_t keyIndex, const Bytes& bssid, const Bytes& material, uint64_t rsc = 0, int64_t length = -1,
          int64_t keyLength = -1) {
    Bytes b(32, 0);
    PutLe32(b, 0, static_cast<uint32_t>(length >= 0 ? length : 32 + static_cast<int64_t>(material.size())));
    PutLe32(b, 4, keyIndex);
    PutLe32(b, 8, static_cast<uint32_t>(keyLength >= 0 ? keyLength : static_cast<int64_t>(material.size())));
    std::memcpy(&b[12], bssid.data(), 6);
    for (int i = 0; i < 8; ++i) b[24 + i] = static_cast<uint8_t>(rsc >> (8 * i));
    return Cat(b, material);
}

class LegacyKeys : public kxtest::OidSetFixture {
  protected:
    void SetUp() override {
        OidSetFixture::SetUp();
        pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
        ASSERT_NE(pAp, nullptr);
        ASSERT_NE(pBcast, nullptr);
        std::memcpy(pAp->Addr, kAp.data(), 6);
        std::memcpy(pPort->PortCfg.Bssid, kAp.data(), 6);
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    }
    // The station's security as an NDIS 5.1 client sets it: authentication mode, then encryption status.
    void Security(uint32_t authMode, uint32_t encryption) {
        ASSERT_EQ(Set(kAuthMode, Le32(authMode)).status, NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Set(kWepStatus, Le32(encryption)).status, NDIS_STATUS_SUCCESS);
    }
    kxdev::WtblModel& Wtbl() { return host_.Chip()->Wtbl(); }
    // The request as the operating system makes it, at the IRQL given (a pending request is waited for).
    kxhost::OidResult SetAt(KIRQL irql, NDIS_OID oid, const Bytes& data) {
        os_->SetRequestIrql(irql);
        const kxhost::OidResult r = Set(oid, data);
        os_->SetRequestIrql(PASSIVE_LEVEL);
        return r;
    }
    Bytes Snapshot() const {
        Bytes s = V(reinterpret_cast<const UCHAR*>(pPort->SharedKey), sizeof(pPort->SharedKey));
        s = Cat(s, V(reinterpret_cast<const UCHAR*>(&pAp->PairwiseKey), sizeof(CIPHER_KEY)));
        s = Cat(s, V(reinterpret_cast<const UCHAR*>(&pAd->PmfCfg), sizeof(PMF_CFG)));
        s.push_back(pPort->PortCfg.DefaultKeyId);
        s.push_back(static_cast<uint8_t>(pAd->StaCfg.PortSecured));
        return s;
    }
    PMAC_TAB_ENTRY pAp = nullptr;
    PMAC_TAB_ENTRY pBcast = nullptr;
};

TEST_F(LegacyKeys, WepDefaultKeyReachesSharedKeyAndTheChip) {
    Security(0, NDIS_802_11_ENCRYPTION_WEP);
    const Bytes key = Seq(13, 0x30);
    const kxhost::OidResult r = Set(kAddKey, Key(kTx | 2, kBcast, key));
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    const CIPHER_KEY& k = pPort->SharedKey[2];
    EXPECT_EQ(k.CipherAlg, CIPHER_WEP128);
    EXPECT_EQ(k.KeyLen, 13);
    EXPECT_EQ(V(k.Key, 13), key);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 2);
    const auto chip = Wtbl().KeyOf(pBcast->wcid);
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(chip->cipher, kChipWep104);
    EXPECT_EQ(chip->keyIndex, 2);
    EXPECT_EQ(chip->material, key);
    // Without the transmit bit the default key stays where it was.
    ASSERT_EQ(Set(kAddKey, Key(1, kBcast, Seq(5, 0x50))).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->SharedKey[1].CipherAlg, CIPHER_WEP64);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 2);
}

TEST_F(LegacyKeys, PairwiseTkipKeyKeepsItsMicKeysInTheirOrder) {
    Security(NDIS_802_11_AUTH_MODE_WPA_PSK, NDIS_802_11_ENCRYPTION_TKIP);
    struct Case {
        const char* what;
        uint32_t extra;
        size_t txAt, rxAt;
    } cases[] = {{"supplicant order", 0, 16, 24}, {"authenticator order", kAuthenticator, 24, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes key = Seq(32, 0x40);
        ASSERT_EQ(Set(kAddKey, Key(kTx | kPairwise | c.extra, kAp, key)).status, NDIS_STATUS_SUCCESS);
        for (const CIPHER_KEY* k : {&pPort->SharedKey[0], &pAp->PairwiseKey}) {
            EXPECT_EQ(k->KeyLen, 16);
            EXPECT_EQ(k->CipherAlg, CIPHER_TKIP);
            EXPECT_EQ(V(k->Key, 16), Part(key, 0, 16));
            EXPECT_EQ(V(k->TxMic, 8), Part(key, c.txAt, 8));
            EXPECT_EQ(V(k->RxMic, 8), Part(key, c.rxAt, 8));
            EXPECT_EQ(V(k->TxTsc, 6), (Bytes{1, 0, 0, 0, 0, 0}));
        }
        EXPECT_EQ(pPort->SharedKey[0].Type, CIPHER_KEY_TYPE_PAIRWISE);
        const auto chip = Wtbl().KeyOf(pAp->wcid);
        ASSERT_TRUE(chip.has_value());
        EXPECT_EQ(chip->cipher, kChipTkip);
        EXPECT_EQ(chip->material, Cat(Cat(Part(key, 0, 16), Part(key, c.txAt, 8)), Part(key, c.rxAt, 8)));
        EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_NOT_SECURED) << "a pairwise key does not secure";
    }
}

TEST_F(LegacyKeys, Wpa2KeysInstallPairwiseThenGroupAndSecureTheStation) {
    Security(NDIS_802_11_AUTH_MODE_WPA2_PSK, NDIS_802_11_ENCRYPTION_AES);
    const Bytes ptk = Seq(16, 0x11), gtk = Seq(16, 0x71);
    ASSERT_EQ(Set(kAddKey, Key(kTx | kPairwise, kAp, ptk)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAp->PairwiseKey.CipherAlg, CIPHER_AES);
    EXPECT_EQ(V(pAp->PairwiseKey.Key, 16), ptk);
    ASSERT_EQ(Set(kZpAddKey, Key(kTx | kRscValid | 1, kAp, gtk, 0x0000050403020100ull)).status, NDIS_STATUS_SUCCESS)
        << "the private code reaches the same handler";
    const CIPHER_KEY& g = pPort->SharedKey[1];
    EXPECT_EQ(g.CipherAlg, CIPHER_AES);
    EXPECT_EQ(g.Type, CIPHER_KEY_TYPE_GROUP);
    EXPECT_EQ(V(g.RxTsc, 6), (Bytes{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(V(g.BssId, 6), kAp);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 1);
    EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_SECURED);
    const auto pair = Wtbl().KeyOf(pAp->wcid);
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->cipher, kChipCcmp);
    EXPECT_EQ(pair->keyIndex, 0);
    EXPECT_EQ(pair->material, ptk);
    const auto group = Wtbl().KeyOf(pBcast->wcid);
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->cipher, kChipCcmp);
    EXPECT_EQ(group->keyIndex, 1);
    EXPECT_EQ(group->material, gtk);
    // A group key without a valid counter starts it at zero; the broadcast BSSID names the network too.
    ASSERT_EQ(Set(kAddKey, Key(2, kBcast, Seq(16, 0x90), 0x99)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(V(pPort->SharedKey[2].RxTsc, 6), Bytes(6, 0));
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 1);
}

// Both integrity group keys an access point rotates between (index 4, then 5 after a rekey) are kept for
// management-frame protection; SharedKey and the chip are not touched.
TEST_F(LegacyKeys, IntegrityGroupKeysAreKeptForManagementFrameProtectionOnly) {
    Security(NDIS_802_11_AUTH_MODE_WPA2_PSK, NDIS_802_11_ENCRYPTION_AES);
    const Bytes before = V(reinterpret_cast<const UCHAR*>(pPort->SharedKey), sizeof(pPort->SharedKey));
    const struct {
        uint32_t index;
        Bytes igtk;
        uint64_t ipn;
        Bytes ipnBytes;
    } cases[] = {{4, Seq(16, 0xA0), 0x0000665544332211ull, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
                 {5, Seq(16, 0xB0), 0x0000000000000907ull, {0x07, 0x09, 0, 0, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_EQ(Set(kAddKey, Key(c.index, kAp, c.igtk, c.ipn)).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pAd->PmfCfg.IGTKKeyIdx, c.index);
        EXPECT_EQ(V(pAd->PmfCfg.IGTK[c.index - 4], 16), c.igtk);
        EXPECT_EQ(V(pAd->PmfCfg.IPN[c.index - 4], 6), c.ipnBytes);
        EXPECT_EQ(V(reinterpret_cast<const UCHAR*>(pPort->SharedKey), sizeof(pPort->SharedKey)), before);
        EXPECT_FALSE(Wtbl().KeyOf(pBcast->wcid).has_value());
    }
    EXPECT_EQ(V(pAd->PmfCfg.IGTK[0], 16), cases[0].igtk) << "the rekey to 5 keeps the key of 4";
}

TEST_F(LegacyKeys, RefusedRecordsStoreNothingAndLeaveTheChipAlone) {
    struct Case {
        const char* what;
        uint32_t authMode, encryption;
        Bytes record;
    } cases[] = {
        {"pairwise with index 1", 7, 6, Key(kTx | kPairwise | 1, kAp, Seq(16, 1))},
        {"pairwise without the transmit bit", 7, 6, Key(kPairwise, kAp, Seq(16, 1))},
        {"pairwise for the broadcast address", 7, 6, Key(kTx | kPairwise, kBcast, Seq(16, 1))},
        {"pairwise with index bits above the low byte", 7, 6, Key(kTx | kPairwise | 0x100, kAp, Seq(16, 1))},
        {"TKIP pairwise of 16 bytes", 4, 4, Key(kTx | kPairwise, kAp, Seq(16, 1))},
        {"group with index 6", 7, 6, Key(6, kAp, Seq(16, 1))},
        {"group with index bits above the low byte", 7, 6, Key(0x200, kAp, Seq(16, 1))},
        {"WEP pairwise of 6 bytes", 0, 0, Key(kTx | kPairwise, kAp, Seq(6, 1))},
        {"WEP of 6 bytes", 0, 0, Key(kTx | 1, kBcast, Seq(6, 1))},
        {"WEP with index 4", 0, 0, Key(4, kBcast, Seq(5, 1))},
        {"KeyLength beyond Length", 7, 6, Key(1, kAp, Seq(16, 1), 0, 40)},
        {"KeyLength one byte beyond Length", 7, 6, Key(1, kAp, Seq(16, 1), 0, 47)},
        {"KeyLength beyond the buffer", 7, 6, Key(1, kAp, Seq(16, 1), 0, -1, 17)},
        {"shorter than its fixed part", 7, 6, Bytes(31, 0)},
        {"group key longer than the key area", 7, 6, Key(1, kAp, Seq(40, 1))},
        {"group key one byte longer than the key area", 7, 6, Key(1, kAp, Seq(33, 1))},
        {"all-zero integrity group key", 7, 6, Key(4, kAp, Bytes(16, 0))},
        {"integrity group key of zero length", 7, 6, Key(5, kAp, Bytes())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Security(c.authMode, c.encryption);
        pAd->StaCfg.PortSecured = WPA_802_1X_PORT_NOT_SECURED;
        const Bytes before = Snapshot();
        EXPECT_EQ(Set(kAddKey, c.record).status, NDIS_STATUS_INVALID_DATA);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_FALSE(Wtbl().KeyOf(pAp->wcid).has_value());
        EXPECT_FALSE(Wtbl().KeyOf(pBcast->wcid).has_value());
    }
}

TEST_F(LegacyKeys, GroupKeyOfAnUnknownNetworkIsIgnored) {
    for (uint32_t auth : {0u, 7u}) {
        SCOPED_TRACE(auth);
        Security(auth, auth == 0 ? NDIS_802_11_ENCRYPTION_WEP : NDIS_802_11_ENCRYPTION_AES);
        const Bytes before = Snapshot();
        const Bytes other = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
        EXPECT_EQ(Set(kAddKey, Key(kTx | 1, other, Seq(auth == 0 ? 5 : 16, 3))).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_FALSE(Wtbl().KeyOf(pBcast->wcid).has_value());
    }
}

// Without the access point's entry neither a pairwise key (its peer) nor a group key (whom it secures) can
// be installed: the refusal comes before anything is stored, and the chip never sees the key.
TEST_F(LegacyKeys, AKeyRefusedForAMissingEntryIsNeitherStoredNorInTheChip) {
    Security(NDIS_802_11_AUTH_MODE_WPA2_PSK, NDIS_802_11_ENCRYPTION_AES);
    const struct {
        const char* what;
        Bytes record;
    } cases[] = {{"pairwise", Key(kTx | kPairwise, kAp, Seq(16, 0x21))}, {"group", Key(kTx | 1, kAp, Seq(16, 0x41))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pAp->WlanIdxRole = ROLE_WLANIDX_UNKNOW;  // the access point's entry is gone
        const Bytes before = Snapshot();
        EXPECT_EQ(Set(kAddKey, c.record).status, NDIS_STATUS_INVALID_DATA);
        pAp->WlanIdxRole = ROLE_WLANIDX_AP;
        EXPECT_EQ(Snapshot(), before);
        EXPECT_FALSE(Wtbl().KeyOf(pAp->wcid).has_value());
        EXPECT_FALSE(Wtbl().KeyOf(pBcast->wcid).has_value());
    }
}

// At DISPATCH_LEVEL the chip cannot be written in place: the request pends, the command thread installs the
// key and completes the request with the outcome. A WEP key, a WPA2 pairwise and group key all reach the chip;
// a key the chip refuses (its writes stall) completes with a failure; the checks that need no chip answer at
// once.
TEST_F(LegacyKeys, AtDispatchLevelTheRequestPendsUntilTheChipHoldsTheKey) {
    const Bytes wep = Seq(5, 0xC0), ptk = Seq(16, 0x12), gtk = Seq(16, 0x72);
    Security(0, NDIS_802_11_ENCRYPTION_WEP);
    kxhost::OidResult r = SetAt(DISPATCH_LEVEL, kAddKey, Key(kTx | 3, kBcast, wep));
    EXPECT_TRUE(r.pending);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    auto chip = Wtbl().KeyOf(pBcast->wcid);
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(chip->keyIndex, 3);
    EXPECT_EQ(chip->material, wep);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 3);

    Security(NDIS_802_11_AUTH_MODE_WPA2_PSK, NDIS_802_11_ENCRYPTION_AES);
    r = SetAt(DISPATCH_LEVEL, kAddKey, Key(kTx | kPairwise, kAp, ptk));
    EXPECT_TRUE(r.pending);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    r = SetAt(DISPATCH_LEVEL, kZpAddKey, Key(kTx | 1, kAp, gtk));
    EXPECT_TRUE(r.pending);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    chip = Wtbl().KeyOf(pAp->wcid);
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(chip->material, ptk);
    chip = Wtbl().KeyOf(pBcast->wcid);
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(chip->material, gtk);
    EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_SECURED);

    // The chip stalls its transfers (more than any retrying gets through): the request pends and fails.
    host_.Chip()->InjectControlFault(kxdev::UsbFault::NoData, 200);
    r = SetAt(DISPATCH_LEVEL, kAddKey, Key(kTx | kPairwise, kAp, Seq(16, 0x99)));
    host_.Chip()->ClearFaults();
    EXPECT_TRUE(r.pending);
    EXPECT_NE(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_NE(r.status, NDIS_STATUS_PENDING);
    chip = Wtbl().KeyOf(pAp->wcid);
    EXPECT_FALSE(chip.has_value() && chip->material == Seq(16, 0x99));

    // Refused by the checks: answered at once, nothing queued.
    r = SetAt(DISPATCH_LEVEL, kAddKey, Key(kPairwise, kAp, Seq(16, 1)));
    EXPECT_FALSE(r.pending);
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_DATA);
    host_.Run(kxsim::Ms(100));
    EXPECT_EQ(os_->StrayOidCompletions(), 0u);
}

// With every command record taken the key cannot be queued: the request fails at once, nothing completes it
// later and nothing reaches the chip.
TEST_F(LegacyKeys, AKeyThatCannotBeQueuedFailsAtOnce) {
    Security(NDIS_802_11_AUTH_MODE_WPA2_PSK, NDIS_802_11_ENCRYPTION_AES);
    ASSERT_TRUE(TakeEveryCommandRecord());
    const Bytes ptk = Seq(16, 0x33);
    const kxhost::OidResult r = SetAt(DISPATCH_LEVEL, kAddKey, Key(kTx | kPairwise, kAp, ptk));
    EXPECT_FALSE(r.pending);
    EXPECT_NE(r.status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(100));
    EXPECT_EQ(os_->StrayOidCompletions(), 0u);
    const auto chip = Wtbl().KeyOf(pAp->wcid);
    EXPECT_FALSE(chip.has_value() && chip->material == ptk);
}

TEST_F(LegacyKeys, TheDriversAccessPointKeepsWepKeysAndItsMasterKey) {
    pAd->OpMode = OPMODE_AP;
    pPort->PortCfg.AuthMode = 0;
    Bytes mismatched = Key(kTx | 1, kBcast, Seq(5, 1));
    PutLe32(mismatched, 0, 36);
    EXPECT_EQ(Set(kAddKey, mismatched).status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(Set(kAddKey, Key(kTx | 4, kBcast, Seq(5, 1))).status, NDIS_STATUS_INVALID_DATA);
    const Bytes wep = Seq(13, 0x21);
    ASSERT_EQ(Set(kAddKey, Key(kTx | 0x0F000000 | 1, kBcast, wep)).status, NDIS_STATUS_SUCCESS)
        << "bits 24 to 27 are not part of the index";
    EXPECT_EQ(pPort->SharedKey[1].CipherAlg, CIPHER_WEP128);
    EXPECT_EQ(V(pPort->SharedKey[1].Key, 13), wep);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 1);
    EXPECT_FALSE(Wtbl().KeyOf(pBcast->wcid).has_value()) << "the access point's start sets its group key";

    pPort->PortCfg.AuthMode = NDIS_802_11_AUTH_MODE_WPA2_PSK;
    const Bytes pmk = Seq(32, 0x60);
    ASSERT_EQ(Set(kAddKey, Key(0, kBcast, pmk)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(V(pPort->SoftAP.ApCfg.PMK, 32), pmk);
    ASSERT_EQ(Set(kAddKey, Key(0, kBcast, Seq(16, 0))).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(V(pPort->SoftAP.ApCfg.PMK, 32), pmk) << "only a 32-byte key is a master key";
    pAd->OpMode = 2;
    EXPECT_EQ(Set(kAddKey, Key(kTx | 1, kBcast, Seq(5, 1))).status, NDIS_STATUS_NOT_SUPPORTED)
        << "a mode that keeps no key says so";
    pAd->OpMode = OPMODE_STA;
}

// OID_802_11_ADD_WEP: an NDIS_802_11_WEP record (Length, KeyIndex, KeyLength, key) of a WEP network is the
// chip's default key, in place and at DISPATCH_LEVEL through the command thread; what is not a WEP key of
// index 0 to 3, or comes on a WPA network, is refused and stores nothing.
TEST_F(LegacyKeys, AddWepPutsTheKeyInTheChip) {
    auto wepRecord = [](uint32_t keyIndex, const Bytes& key, int64_t length = -1) {
        Bytes b = Le32(static_cast<uint32_t>(length >= 0 ? length : 12 + static_cast<int64_t>(key.size())));
        PutLe32(b, 4, keyIndex);
        PutLe32(b, 8, static_cast<uint32_t>(key.size()));
        return Cat(b, key);
    };
    Security(0, NDIS_802_11_ENCRYPTION_WEP);
    const struct {
        const char* what;
        KIRQL irql;
        uint32_t keyIndex;
        Bytes key;
        uint8_t chipCipher;
    } cases[] = {
        {"WEP-104 transmit key 1", PASSIVE_LEVEL, kTx | 1, Seq(13, 0x31), kChipWep104},
        {"WEP-40 key 2 at DISPATCH_LEVEL", DISPATCH_LEVEL, 2, Seq(5, 0x51), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(KxAsicDelWcidTab(pAd, pBcast->wcid));
        const kxhost::OidResult r = SetAt(c.irql, kAddWep, wepRecord(c.keyIndex, c.key));
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.pending, c.irql == DISPATCH_LEVEL);
        const auto chip = Wtbl().KeyOf(pBcast->wcid);
        ASSERT_TRUE(chip.has_value());
        EXPECT_EQ(chip->cipher, c.chipCipher);
        EXPECT_EQ(chip->keyIndex, c.keyIndex & 0xFF);
        EXPECT_EQ(chip->material, c.key);
    }
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 1) << "only the transmit key is the default";

    const struct {
        const char* what;
        Bytes record;
    } refused[] = {
        {"shorter than its head", Bytes(11, 0)},
        {"index 4", wepRecord(4, Seq(5, 1))},
        {"a pairwise flag", wepRecord(0x40000000 | 1, Seq(5, 1))},
        {"6 bytes", wepRecord(1, Seq(6, 1))},
        {"key beyond Length", wepRecord(1, Seq(13, 1), 20)},
    };
    ASSERT_TRUE(KxAsicDelWcidTab(pAd, pBcast->wcid));
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const Bytes before = Snapshot();
        EXPECT_NE(Set(kAddWep, c.record).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_FALSE(Wtbl().KeyOf(pBcast->wcid).has_value());
    }
    Security(NDIS_802_11_AUTH_MODE_WPA2_PSK, NDIS_802_11_ENCRYPTION_AES);
    EXPECT_EQ(Set(kAddWep, wepRecord(1, Seq(5, 1))).status, NDIS_STATUS_INVALID_DATA) << "not on a WPA network";
    EXPECT_FALSE(Wtbl().KeyOf(pBcast->wcid).has_value());
}

}  // namespace test_oid_set_legacy_key
