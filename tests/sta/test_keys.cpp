// Keys of the station side on an adapter the host initialised over the emulated chip: keys from the
// operating system's key OIDs land in the chip's WTBL (read back from the device model: cipher, key index,
// material in the chip's own order, entry) and in SharedKey/PairwiseKey; refusals change nothing; the
// supplicant's hand-over record with its KeyIndex bits and RSC; removal; the lookups of the data paths; the
// default-key command; the legacy add-key check.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "driver/chip/wtbl.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/keys.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/dot11_attrs.h"
#include "sim/device/wtbl_model.h"
#include "tests/support/host_fixture.h"

namespace test_keys {

const UCHAR kAp[6] = {0x00, 0x0C, 0x43, 0x11, 0x22, 0x33};
const UCHAR kBcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const UCHAR kTscOne[6] = {1, 0, 0, 0, 0, 0};

// The chip's cipher codes as the device model decodes them.
constexpr uint8_t kChipWep40 = 1, kChipTkip = 2, kChipCcmp = 4, kChipWep104 = 5;

std::vector<UCHAR> Seq(size_t n, UCHAR seed) {
    std::vector<UCHAR> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<UCHAR>(seed + i);
    return v;
}
std::vector<uint8_t> V(const UCHAR* p, size_t n) { return std::vector<uint8_t>(p, p + n); }
void PutLe32(std::vector<UCHAR>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<UCHAR>(v >> (8 * i));
}

// A DOT11_KEY_ALGO_TKIP_MIC block: IV48, 2 bytes, key length, MIC length, key, then the two MIC keys.
std::vector<UCHAR> TkipBlock(const std::vector<UCHAR>& key, const std::vector<UCHAR>& mic1,
                             const std::vector<UCHAR>& mic2, uint32_t keyLen = 16, uint32_t micLen = 16) {
    std::vector<UCHAR> b(16, 0);
    for (int i = 0; i < 6; ++i) b[i] = static_cast<UCHAR>(0xA0 + i);
    PutLe32(b, 8, keyLen);
    PutLe32(b, 12, micLen);
    b.insert(b.end(), key.begin(), key.end());
    b.insert(b.end(), mic1.begin(), mic1.end());
    b.insert(b.end(), mic2.begin(), mic2.end());
    return b;
}
// A DOT11_KEY_ALGO_CCMP block: IV48, 2 bytes, key length, key.
std::vector<UCHAR> CcmpBlock(const std::vector<UCHAR>& key, uint32_t keyLen, const UCHAR iv48[6] = nullptr) {
    std::vector<UCHAR> b(12, 0);
    for (int i = 0; i < 6; ++i) b[i] = iv48 ? iv48[i] : static_cast<UCHAR>(0xB0 + i);
    PutLe32(b, 8, keyLen);
    b.insert(b.end(), key.begin(), key.end());
    return b;
}

// An NDIS_802_11_KEY record as the supplicant hands it over.
std::vector<UCHAR> Ndis80211Key(ULONG keyIndex, const UCHAR bssid[6], const std::vector<UCHAR>& material,
                                uint64_t rsc = 0, ULONG length = 0) {
    std::vector<UCHAR> b(32 + material.size(), 0);
    PutLe32(b, 0, length ? length : static_cast<uint32_t>(b.size()));
    PutLe32(b, 4, keyIndex);
    PutLe32(b, 8, static_cast<uint32_t>(material.size()));
    std::memcpy(&b[12], bssid, 6);
    for (int i = 0; i < 8; ++i) b[24 + i] = static_cast<UCHAR>(rsc >> (8 * i));
    std::memcpy(b.data() + 32, material.data(), material.size());
    return b;
}
const NDIS_802_11_KEY* AsKey(const std::vector<UCHAR>& b) { return reinterpret_cast<const NDIS_802_11_KEY*>(b.data()); }

class StaKeys : public kxtest::HostFixture {
  protected:
    StaKeys() : HostFixture(21) {}
    void SetUp() override {
        HostFixture::SetUp();
        pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
        ASSERT_NE(pAp, nullptr);
        ASSERT_NE(pBcast, nullptr);
        std::memcpy(pAp->Addr, kAp, 6);
        std::memcpy(pPort->PortCfg.Bssid, kAp, 6);
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        pAd->StaCfg.PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    }
    kxdev::WtblModel& Wtbl() { return host_.Chip()->Wtbl(); }
    NDIS_STATUS Add(const UCHAR* addr, UCHAR index, ULONG alg, const std::vector<UCHAR>& key, bool del, bool pairwise) {
        return MlmeInfoAddKey(pAd, pPort, addr, index, alg, static_cast<ULONG>(key.size()), key.data(), del, pairwise,
                              TRUE);
    }
    std::vector<UCHAR> Snapshot() const {
        std::vector<UCHAR> s(reinterpret_cast<const UCHAR*>(pPort->SharedKey),
                             reinterpret_cast<const UCHAR*>(pPort->SharedKey) + sizeof(pPort->SharedKey));
        auto* a = reinterpret_cast<const UCHAR*>(&pAp->PairwiseKey);
        s.insert(s.end(), a, a + sizeof(CIPHER_KEY));
        auto* m = reinterpret_cast<const UCHAR*>(&pAd->PmfCfg);
        s.insert(s.end(), m, m + sizeof(PMF_CFG));
        return s;
    }
    PMAC_TAB_ENTRY pAp = nullptr;
    PMAC_TAB_ENTRY pBcast = nullptr;
};

// Default WEP keys of every form: the port's slot, the peer AP's entry (key-table key) and the broadcast
// entry (the BSS's shared key) in the chip, and the port counts as secured.
TEST_F(StaKeys, DefaultWepKeysLandInSharedKeyAndInBothChipEntries) {
    struct Case {
        const char* name;
        UCHAR index;
        ULONG alg;
        size_t len;
        UCHAR cipherAlg;
        uint8_t chipCode;
    };
    const Case cases[] = {
        {"WEP-40 at 1", 1, DOT11_CIPHER_ALGO_WEP40, 5, CIPHER_WEP64, kChipWep40},
        {"WEP-104 at 2", 2, DOT11_CIPHER_ALGO_WEP104, 13, CIPHER_WEP128, kChipWep104},
        {"WEP of 5 bytes at 3", 3, DOT11_CIPHER_ALGO_WEP, 5, CIPHER_WEP64, kChipWep40},
        {"WEP of 13 bytes at 0", 0, DOT11_CIPHER_ALGO_WEP, 13, CIPHER_WEP128, kChipWep104},
    };
    UCHAR seed = 0x10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->StaCfg.PortSecured = WPA_802_1X_PORT_NOT_SECURED;
        const auto key = Seq(c.len, seed += 0x20);
        ASSERT_EQ(Add(kBcast, c.index, c.alg, key, false, false), NDIS_STATUS_SUCCESS);
        const CIPHER_KEY& k = pPort->SharedKey[c.index];
        EXPECT_EQ(k.CipherAlg, c.cipherAlg);
        EXPECT_EQ(k.KeyLen, c.len);
        EXPECT_EQ(V(k.Key, c.len), V(key.data(), c.len));
        EXPECT_EQ(V(k.BssId, 6), V(kBcast, 6));
        EXPECT_EQ(V(k.TxTsc, 6), V(kTscOne, 6));
        EXPECT_EQ(pBcast->KeyAlgorithmId, c.alg);
        EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_SECURED);
        for (UCHAR wcid : {pAp->wcid, pBcast->wcid}) {
            const auto chip = Wtbl().KeyOf(wcid);
            ASSERT_TRUE(chip.has_value()) << int(wcid);
            EXPECT_EQ(chip->cipher, c.chipCode);
            EXPECT_EQ(chip->keyIndex, c.index);
            EXPECT_EQ(chip->material, V(key.data(), c.len));
        }
        EXPECT_EQ(Wtbl().FindPeer(kAp), std::optional<uint32_t>(pAp->wcid));
    }
}

// Key-mapping keys for the AP: the TKIP block's first MIC key is the receive key, the second the transmit
// key (the chip keeps key, transmit MIC, receive MIC); CCMP's key follows its 12-byte header.
TEST_F(StaKeys, MappingKeysLandInTheApEntryWithTheirMicKeysInPlace) {
    const auto tk = Seq(16, 0x40), mic1 = Seq(8, 0x80), mic2 = Seq(8, 0xC0);
    ASSERT_EQ(Add(kAp, 0, DOT11_CIPHER_ALGO_TKIP, TkipBlock(tk, mic1, mic2), false, true), NDIS_STATUS_SUCCESS);
    for (const CIPHER_KEY* k : {&pPort->SharedKey[0], &pAp->PairwiseKey}) {
        EXPECT_EQ(k->CipherAlg, CIPHER_TKIP);
        EXPECT_EQ(k->KeyLen, 16);
        EXPECT_EQ(V(k->Key, 16), V(tk.data(), 16));
        EXPECT_EQ(V(k->RxMic, 8), V(mic1.data(), 8));
        EXPECT_EQ(V(k->TxMic, 8), V(mic2.data(), 8));
        EXPECT_EQ(V(k->TxTsc, 6), V(kTscOne, 6));
    }
    auto chip = Wtbl().KeyOf(pAp->wcid);
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(chip->cipher, kChipTkip);
    std::vector<uint8_t> order(tk.begin(), tk.end());
    order.insert(order.end(), mic2.begin(), mic2.end());
    order.insert(order.end(), mic1.begin(), mic1.end());
    EXPECT_EQ(chip->material, order);
    EXPECT_EQ(pAp->KeyAlgorithmId, DOT11_CIPHER_ALGO_TKIP);
    EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_NOT_SECURED) << "a pairwise key does not secure the port";

    const auto ck = Seq(16, 0x11);
    ASSERT_EQ(Add(kAp, 0, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(ck, 16), false, true), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAp->PairwiseKey.CipherAlg, CIPHER_AES);
    EXPECT_EQ(V(pAp->PairwiseKey.Key, 16), V(ck.data(), 16));
    chip = Wtbl().KeyOf(pAp->wcid);
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(chip->cipher, kChipCcmp);
    EXPECT_EQ(chip->keyIndex, 0);
    EXPECT_EQ(chip->material, V(ck.data(), 16));

    // A CCMP group key goes to the broadcast entry only, and secures the port.
    const auto gk = Seq(16, 0x61);
    ASSERT_EQ(Add(kBcast, 1, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(gk, 16), false, false), NDIS_STATUS_SUCCESS);
    chip = Wtbl().KeyOf(pBcast->wcid);
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(chip->keyIndex, 1);
    EXPECT_EQ(chip->material, V(gk.data(), 16));
    EXPECT_EQ(Wtbl().KeyOf(pAp->wcid)->material, V(ck.data(), 16)) << "the pairwise key stays";
    EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_SECURED);

    // Deleting the pairwise key: a CCMP delete needs no 16-byte length and leaves no key.
    ASSERT_EQ(Add(kAp, 0, DOT11_CIPHER_ALGO_CCMP, CcmpBlock({}, 0), true, true), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAp->PairwiseKey.KeyLen, 0);
    EXPECT_EQ(pPort->SharedKey[0].KeyLen, 0);
    EXPECT_FALSE(Wtbl().KeyOf(pAp->wcid).has_value());
}

// Every refusal is NDIS_STATUS_INVALID_DATA and changes neither the key records nor the chip.
TEST_F(StaKeys, BadLengthsAlgorithmsAndPeersAreRefusedWithoutEffect) {
    const UCHAR stranger[6] = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
    const auto tk = Seq(16, 1), mic = Seq(8, 2);
    struct Case {
        const char* name;
        const UCHAR* addr;
        UCHAR index;
        ULONG alg;
        std::vector<UCHAR> key;
        bool del;
        bool pairwise;
    };
    const Case cases[] = {
        {"WEP-40 of 13 bytes", kBcast, 0, DOT11_CIPHER_ALGO_WEP40, Seq(13, 1), false, false},
        {"WEP-104 of 5 bytes", kBcast, 0, DOT11_CIPHER_ALGO_WEP104, Seq(5, 1), false, false},
        {"WEP of 7 bytes", kBcast, 0, DOT11_CIPHER_ALGO_WEP, Seq(7, 1), false, false},
        {"TKIP key length 32", kAp, 0, DOT11_CIPHER_ALGO_TKIP, TkipBlock(tk, mic, mic, 32), false, true},
        {"TKIP MIC length 8", kAp, 0, DOT11_CIPHER_ALGO_TKIP, TkipBlock(tk, mic, mic, 16, 8), false, true},
        {"TKIP MIC length 8, delete", kAp, 0, DOT11_CIPHER_ALGO_TKIP, TkipBlock(tk, mic, mic, 16, 8), true, true},
        {"TKIP block cut short", kAp, 0, DOT11_CIPHER_ALGO_TKIP, TkipBlock(tk, mic, {}), false, true},
        {"CCMP length 32", kAp, 0, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(Seq(32, 1), 32), false, true},
        {"CCMP length beyond the block", kAp, 0, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(Seq(8, 1), 16), false, true},
        {"CCMP index 6", kBcast, 6, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(Seq(16, 1), 16), false, false},
        {"integrity key of 8 bytes", kBcast, 4, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(Seq(8, 1), 8), false, false},
        {"pairwise key for a stranger", stranger, 0, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(Seq(16, 1), 16), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = Snapshot();
        const auto chipAp = Wtbl().Wtbl1(pAp->wcid);
        const auto chipBcast = Wtbl().Wtbl1(pBcast->wcid);
        EXPECT_EQ(Add(c.addr, c.index, c.alg, c.key, c.del, c.pairwise), NDIS_STATUS_INVALID_DATA);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(Wtbl().Wtbl1(pAp->wcid), chipAp);
        EXPECT_EQ(Wtbl().Wtbl1(pBcast->wcid), chipBcast);
        EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_NOT_SECURED);
    }
    // Without a port there is nothing to install on.
    const auto k = Seq(5, 1);
    EXPECT_EQ(MlmeInfoAddKey(pAd, nullptr, kBcast, 0, DOT11_CIPHER_ALGO_WEP40, 5, k.data(), FALSE, FALSE, TRUE),
              NDIS_STATUS_FAILURE);
}

// CCMP keys of index 4 and 5 are the integrity group keys: they go to PmfCfg (key, IV48 as the IPN) and
// nowhere else.
TEST_F(StaKeys, IntegrityGroupKeysGoToPmfCfgOnly) {
    for (UCHAR index : {UCHAR{4}, UCHAR{5}}) {
        SCOPED_TRACE(int(index));
        const UCHAR iv[6] = {0x01, 0x02, 0x03, 0x04, 0x05, static_cast<UCHAR>(index)};
        const auto igtk = Seq(16, static_cast<UCHAR>(0x30 * index));
        const auto shared = std::vector<UCHAR>(reinterpret_cast<UCHAR*>(pPort->SharedKey),
                                               reinterpret_cast<UCHAR*>(pPort->SharedKey) + sizeof(pPort->SharedKey));
        const auto w1 = Wtbl().Wtbl1(pBcast->wcid);
        ASSERT_EQ(Add(kBcast, index, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(igtk, 16, iv), false, false),
                  NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pAd->PmfCfg.IGTKKeyIdx, index);
        EXPECT_EQ(V(pAd->PmfCfg.IGTK[index - 4], 16), V(igtk.data(), 16));
        EXPECT_EQ(V(pAd->PmfCfg.IPN[index - 4], 6), V(iv, 6));
        EXPECT_EQ(std::memcmp(shared.data(), pPort->SharedKey, shared.size()), 0);
        EXPECT_EQ(Wtbl().Wtbl1(pBcast->wcid), w1);
        EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_NOT_SECURED);
    }
}

// A key put in again (an access point repeating its handshake message, or a forged repeat) is not
// installed anew: its transmit counter does not go back to 1 and its receive counter stays where the
// traffic left it, for the pairwise, the group and the integrity group key alike. A new key starts over.
TEST_F(StaKeys, AKeyAlreadyInPlaceKeepsItsCounters) {
    pPort->PortCfg.PairCipher = DOT11_CIPHER_ALGO_CCMP;
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
    const UCHAR used[6] = {0x40, 0x01, 0, 0, 0, 0};
    struct Case {
        const char* name;
        ULONG index;
        const UCHAR* bssid;
    };
    for (const Case& c : {Case{"pairwise", 0xE0000000, kAp}, Case{"group", 0x20000001, kBcast}}) {
        SCOPED_TRACE(c.name);
        const UCHAR slot = static_cast<UCHAR>(c.index & 0xFF);
        const auto key = Seq(16, static_cast<UCHAR>(0x21 + slot));
        auto rec = Ndis80211Key(c.index, c.bssid, key, 0x10);
        ASSERT_EQ(MlmeInfoWPAAddKeyProc(pAd, pPort, AsKey(rec)), NDIS_STATUS_SUCCESS);
        CIPHER_KEY& k = pPort->SharedKey[slot];
        std::memcpy(k.TxTsc, used, 6);
        std::memcpy(k.RxTsc, used, 6);
        rec = Ndis80211Key(c.index, c.bssid, key, 0);
        ASSERT_EQ(MlmeInfoWPAAddKeyProc(pAd, pPort, AsKey(rec)), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(V(k.TxTsc, 6), V(used, 6));
        EXPECT_EQ(V(k.RxTsc, 6), V(used, 6));
        auto other = key;
        other[15] ^= 0x80;
        rec = Ndis80211Key(c.index, c.bssid, other, 0);
        ASSERT_EQ(MlmeInfoWPAAddKeyProc(pAd, pPort, AsKey(rec)), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(V(k.TxTsc, 6), V(kTscOne, 6));
    }
    // The integrity group key: its packet number never goes back, through either road.
    const auto igtk = Seq(16, 0x61);
    auto rec = Ndis80211Key(0x20000004, kBcast, igtk, 0x500);
    ASSERT_EQ(MlmeInfoWPAAddKeyProc(pAd, pPort, AsKey(rec)), NDIS_STATUS_SUCCESS);
    rec = Ndis80211Key(0x20000004, kBcast, igtk, 0x100);
    ASSERT_EQ(MlmeInfoWPAAddKeyProc(pAd, pPort, AsKey(rec)), NDIS_STATUS_SUCCESS);
    const UCHAR ipn500[6] = {0x00, 0x05, 0, 0, 0, 0};
    EXPECT_EQ(V(pAd->PmfCfg.IPN[0], 6), V(ipn500, 6));
    const UCHAR iv[6] = {0x01, 0, 0, 0, 0, 0};
    ASSERT_EQ(Add(kBcast, 4, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(igtk, 16, iv), false, false), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(V(pAd->PmfCfg.IPN[0], 6), V(ipn500, 6));
    EXPECT_EQ(Add(kBcast, 5, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(std::vector<UCHAR>(16, 0), 16, iv), false, false),
              NDIS_STATUS_INVALID_DATA);
}

// A key-mapping key with the zero address goes to the broadcast entry; its chip programming finds no peer
// and stops: the key is not installed, the call says so, no port becomes secured, and the refused key is not
// kept in memory (set again, it must reach the chip then, not be taken for a key already in place).
TEST_F(StaKeys, MappingKeyWithZeroAddressStaysOffTheChip) {
    const UCHAR zero[6] = {};
    const auto ck = Seq(16, 0x21);
    const auto w1Ap = Wtbl().Wtbl1(pAp->wcid);
    std::memset(pAp->Addr, 0x77, 6);  // no entry has the zero address
    ASSERT_EQ(Add(zero, 0, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(ck, 16), false, true), NDIS_STATUS_INVALID_DATA);
    const std::vector<UCHAR> none(16, 0);
    EXPECT_EQ(pBcast->PairwiseKey.KeyLen, 0);
    EXPECT_EQ(V(pBcast->PairwiseKey.Key, 16), none);
    EXPECT_EQ(pPort->SharedKey[0].KeyLen, 0);
    EXPECT_EQ(V(pPort->SharedKey[0].Key, 16), none);
    // Set again, the refused key is refused again (never answered as already in place).
    EXPECT_EQ(Add(zero, 0, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(ck, 16), false, true), NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_NOT_SECURED);
    EXPECT_EQ(Wtbl().Wtbl1(pAp->wcid), w1Ap);
    EXPECT_FALSE(Wtbl().KeyOf(pBcast->wcid).has_value());
}

// With management-frame protection on both sides and CCMP the host encrypts what it sends, but the chip
// still holds the pairwise key to open what the access point sends.
TEST_F(StaKeys, ProtectedManagementStillGivesTheChipThePairwiseKey) {
    pAd->PmfCfg.RSNCapability = 0x0080;
    pPort->PortCfg.ApRsnCapability = 0x0080;
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
    const auto ck = Seq(16, 0x51);
    ASSERT_EQ(Add(kAp, 0, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(ck, 16), false, true), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(V(pAp->PairwiseKey.Key, 16), V(ck.data(), 16));
    ASSERT_TRUE(Wtbl().KeyOf(pAp->wcid).has_value());
    EXPECT_EQ(Wtbl().KeyOf(pAp->wcid)->material, V(ck.data(), 16));
}

// The supplicant's hand-over: KeyIndex bits 31 (transmit), 30 (pairwise), 29 (RSC valid), 28 (swap the
// MIC keys); the cipher from the port's settings; no chip work.
TEST_F(StaKeys, SupplicantHandOverFollowsTheKeyIndexBits) {
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_TKIP;
    pPort->PortCfg.PairCipher = DOT11_CIPHER_ALGO_TKIP;
    pPort->PortCfg.GroupCipher = DOT11_CIPHER_ALGO_CCMP;
    const auto tk = Seq(16, 0x10), mic1 = Seq(8, 0x50), mic2 = Seq(8, 0x90);
    std::vector<UCHAR> material = tk;
    material.insert(material.end(), mic1.begin(), mic1.end());
    material.insert(material.end(), mic2.begin(), mic2.end());
    const uint64_t rsc = 0x0000A1A2A3A4A5A6ULL;
    const UCHAR rscBytes[6] = {0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1};

    // Pairwise TKIP with its RSC, MIC keys in the supplicant's order.
    std::memset(pAp->PairwiseKey.RxTsc, 0xEE, 6);
    auto rec = Ndis80211Key(0xE0000000, kAp, material, rsc);
    ASSERT_EQ(MlmeInfoWPAAddKeyProc(pAd, pPort, AsKey(rec)), NDIS_STATUS_SUCCESS);
    const CIPHER_KEY& k0 = pPort->SharedKey[0];
    EXPECT_EQ(k0.Type, CIPHER_KEY_TYPE_PAIRWISE);
    EXPECT_EQ(k0.CipherAlg, CIPHER_TKIP);
    EXPECT_EQ(k0.KeyLen, 16);
    EXPECT_EQ(V(k0.Key, 16), V(tk.data(), 16));
    EXPECT_EQ(V(k0.RxMic, 8), V(mic1.data(), 8));
    EXPECT_EQ(V(k0.TxMic, 8), V(mic2.data(), 8));
    EXPECT_EQ(V(k0.RxTsc, 6), V(rscBytes, 6));
    EXPECT_EQ(V(k0.TxTsc, 6), V(kTscOne, 6));
    EXPECT_EQ(V(pAp->PairwiseKey.RxTsc, 6), V(rscBytes, 6));
    EXPECT_EQ(pAp->PairwiseKey.KeyLen, 16) << "a station port's entry takes the slot's length";
    EXPECT_EQ(V(pAp->PairwiseKey.TxMic, 8), V(mic2.data(), 8));
    EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_NOT_SECURED);

    // An authenticator's order (bit 28) swaps the MIC keys; without bit 29 the slot's RSC is cleared and the
    // entry's kept.
    // (A new temporal key: the one in place would not be put in again.)
    std::vector<UCHAR> material2 = material;
    material2[0] ^= 0x01;
    rec = Ndis80211Key(0xD0000000, kAp, material2, rsc);
    ASSERT_EQ(MlmeInfoWPAAddKeyProc(pAd, pPort, AsKey(rec)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(V(k0.RxMic, 8), V(mic2.data(), 8));
    EXPECT_EQ(V(k0.TxMic, 8), V(mic1.data(), 8));
    EXPECT_EQ(V(k0.RxTsc, 6), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(V(pAp->PairwiseKey.RxTsc, 6), V(rscBytes, 6));

    // A group key of index 2 as the transmit key: default key id, type 2, the group cipher, secured port.
    const auto gk = Seq(16, 0x33);
    rec = Ndis80211Key(0xA0000002, kBcast, gk, rsc);
    ASSERT_EQ(MlmeInfoWPAAddKeyProc(pAd, pPort, AsKey(rec)), NDIS_STATUS_SUCCESS);
    const CIPHER_KEY& k2 = pPort->SharedKey[2];
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 2);
    EXPECT_EQ(k2.Type, CIPHER_KEY_TYPE_GROUP);
    EXPECT_EQ(k2.CipherAlg, CIPHER_AES);
    EXPECT_EQ(V(k2.Key, 16), V(gk.data(), 16));
    EXPECT_EQ(V(k2.BssId, 6), V(kBcast, 6));
    EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_SECURED);

    // WPA-None: both directions use the first MIC key.
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_WPA_NONE;
    rec = Ndis80211Key(0x80000001, kAp, material);
    ASSERT_EQ(MlmeInfoWPAAddKeyProc(pAd, pPort, AsKey(rec)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(V(pPort->SharedKey[1].RxMic, 8), V(mic1.data(), 8));
    EXPECT_EQ(V(pPort->SharedKey[1].TxMic, 8), V(mic1.data(), 8));
    EXPECT_EQ(pPort->SharedKey[1].KeyLen, 16);

    // On a port that is not a station or client subtype the entry keeps the whole 32-byte length.
    pPort->PortSubtype = PORTSUBTYPE_OS_AP;
    rec = Ndis80211Key(0x80000003, kAp, material);
    ASSERT_EQ(MlmeInfoWPAAddKeyProc(pAd, pPort, AsKey(rec)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->SharedKey[3].KeyLen, 16);
    EXPECT_EQ(pAp->PairwiseKey.KeyLen, 32);
    pPort->PortSubtype = PORTSUBTYPE_STA;

    // Integrity group key of index 5: KeyRSC is its IPN.
    rec = Ndis80211Key(0x00000005, kAp, gk, rsc);
    ASSERT_EQ(MlmeInfoWPAAddKeyProc(pAd, pPort, AsKey(rec)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->PmfCfg.IGTKKeyIdx, 5);
    EXPECT_EQ(V(pAd->PmfCfg.IGTK[1], 16), V(gk.data(), 16));
    EXPECT_EQ(V(pAd->PmfCfg.IPN[1], 6), V(rscBytes, 6));

    // Every key of index 0-3 went into the chip: the last pairwise key in the access point's entry, the
    // group keys in the broadcast entry.
    const auto pairwise = Wtbl().KeyOf(pAp->wcid);
    ASSERT_TRUE(pairwise.has_value()) << "the pairwise key is in the chip";
    EXPECT_EQ(std::vector<uint8_t>(pairwise->material.begin(), pairwise->material.begin() + 16),
              std::vector<uint8_t>(material2.begin(), material2.begin() + 16));
    const PMAC_TAB_ENTRY pBcastEntry = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
    ASSERT_NE(pBcastEntry, nullptr);
    EXPECT_TRUE(Wtbl().KeyOf(pBcastEntry->wcid).has_value()) << "the group keys are in the chip";
}

TEST_F(StaKeys, SupplicantHandOverRefusals) {
    pPort->PortCfg.PairCipher = DOT11_CIPHER_ALGO_TKIP;
    const UCHAR other[6] = {0x02, 1, 2, 3, 4, 5};
    const auto k16 = Seq(16, 1), k32 = Seq(32, 1);
    struct Case {
        const char* name;
        std::vector<UCHAR> rec;
    };
    const Case cases[] = {
        {"pairwise of index 1", Ndis80211Key(0xC0000001, kAp, k32)},
        {"pairwise without the transmit bit", Ndis80211Key(0x40000000, kAp, k32)},
        {"pairwise for broadcast", Ndis80211Key(0xC0000000, kBcast, k32)},
        {"TKIP pairwise of 16 bytes", Ndis80211Key(0xC0000000, kAp, k16)},
        {"group for another BSS", Ndis80211Key(0x80000001, other, k16)},
        {"group of index 6", Ndis80211Key(0x80000006, kBcast, k16)},
        {"record shorter than its key", Ndis80211Key(0x80000001, kBcast, k16, 0, 40)},
        {"key longer than 32 bytes", Ndis80211Key(0x80000001, kBcast, Seq(40, 1))},
        {"all-zero pairwise key", Ndis80211Key(0xE0000000, kAp, std::vector<UCHAR>(32, 0))},
        {"all-zero group key", Ndis80211Key(0xA0000001, kBcast, std::vector<UCHAR>(16, 0))},
        {"all-zero integrity group key", Ndis80211Key(0x20000004, kBcast, std::vector<UCHAR>(16, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = Snapshot();
        EXPECT_EQ(MlmeInfoWPAAddKeyProc(pAd, pPort, AsKey(c.rec)), NDIS_STATUS_INVALID_DATA);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_NOT_SECURED);
    }
    // Without the AP's entry nothing is taken.
    pAp->WlanIdxRole = ROLE_WLANIDX_CLIENT;
    const auto rec = Ndis80211Key(0x80000001, kBcast, k16);
    EXPECT_EQ(MlmeInfoWPAAddKeyProc(pAd, pPort, AsKey(rec)), NDIS_STATUS_INVALID_DATA);
    pAp->WlanIdxRole = ROLE_WLANIDX_AP;
}

// Removal: every slot, the chip's key of the AP entry, the peers' copies and the integrity keys of port 0.
TEST_F(StaKeys, RemoveAllKeysEmptiesSlotsChipAndIntegrityKeys) {
    ASSERT_EQ(Add(kAp, 0, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(Seq(16, 1), 16), false, true), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Add(kBcast, 1, DOT11_CIPHER_ALGO_WEP104, Seq(13, 2), false, false), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Add(kBcast, 4, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(Seq(16, 3), 16), false, false), NDIS_STATUS_SUCCESS);
    pAd->PmfCfg.IGTKCleared = 1;
    ASSERT_TRUE(Wtbl().KeyOf(pAp->wcid).has_value());
    MlmeInfoRemoveAllKeys(pAd, pPort);
    for (const CIPHER_KEY& k : pPort->SharedKey) {
        EXPECT_EQ(k.KeyLen, 0);
        EXPECT_EQ(k.CipherAlg, CIPHER_NONE);
    }
    EXPECT_EQ(pAp->PairwiseKey.KeyLen, 0);
    EXPECT_FALSE(MlmeInfoIsKeyEntryValid(pAd, pPort, pAp->wcid));
    EXPECT_FALSE(Wtbl().KeyOf(pAp->wcid).has_value());
    EXPECT_EQ(V(pAd->PmfCfg.IGTK[0], 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(V(pAd->PmfCfg.IPN[0], 6), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(pAd->PmfCfg.IGTKCleared, 0);
}

// The lookups of the data paths.
TEST_F(StaKeys, KeyMappingLookupSkipsEmptySlotsAndZeroAddresses) {
    const UCHAR peer[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
    const UCHAR zero[6] = {};
    EXPECT_FALSE(MlmeInfoFindKeyMappingKey(pAd, pPort, peer));
    std::memcpy(pPort->SharedKey[1].BssId, peer, 6);
    pPort->SharedKey[1].KeyLen = 0;  // a slot for the address but no key: the search goes on
    EXPECT_FALSE(MlmeInfoFindKeyMappingKey(pAd, pPort, peer));
    std::memcpy(pPort->SharedKey[3].BssId, peer, 6);
    pPort->SharedKey[3].KeyLen = 16;
    EXPECT_TRUE(MlmeInfoFindKeyMappingKey(pAd, pPort, peer));
    pPort->SharedKey[2].KeyLen = 5;  // zero BssId never matches
    EXPECT_FALSE(MlmeInfoFindKeyMappingKey(pAd, pPort, zero));
    EXPECT_FALSE(MlmeInfoFindKeyMappingKey(pAd, nullptr, peer));

    // The entry lookup of the receive path: a pairwise key of non-zero length.
    EXPECT_FALSE(MlmeInfoIsKeyEntryValid(pAd, pPort, pAp->wcid));
    ASSERT_EQ(Add(kAp, 0, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(Seq(16, 1), 16), false, true), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(MlmeInfoIsKeyEntryValid(pAd, pPort, pAp->wcid));
    EXPECT_FALSE(MlmeInfoIsKeyEntryValid(pAd, pPort, 30));
}

// In an IBSS with RSN-PSK a peer's CCMP key makes its entry (associated), reaches the chip under the
// peer's WCID and marks the peer's ad hoc record, which is what the key-mapping lookup then reads.
TEST_F(StaKeys, IbssRsnPeerKeyMarksThePeerRecord) {
    const UCHAR peer[6] = {0x02, 0x44, 0x44, 0x44, 0x44, 0x01};
    pPort->OpStatusFlags = fOP_STATUS_ADHOC_ON | fOP_STATUS_MEDIA_CONNECTED;
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
    ADHOC_PEER_RECORD* rec = pAd->pAdhocPeerFree;
    ASSERT_NE(rec, nullptr);
    pAd->pAdhocPeerFree = rec->pNext;
    --pAd->AdhocPeerFreeCount;
    *rec = ADHOC_PEER_RECORD{};
    std::memcpy(rec->Addr, peer, 6);
    pAd->pAdhocPeerInUse = rec;
    pAd->AdhocPeerInUseCount = 1;
    EXPECT_FALSE(MlmeInfoFindKeyMappingKey(pAd, pPort, peer));
    const auto ck = Seq(16, 0x71);
    // The key-mapping OID needs the peer's entry; the chip step makes one when the key comes another way.
    PMAC_TAB_ENTRY pEntry = MacTableInsertEntry(pAd, pPort, peer, TRUE);
    ASSERT_NE(pEntry, nullptr);
    ASSERT_EQ(Add(peer, 0, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(ck, 16), false, true), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(rec->bKeyed, 1);
    EXPECT_TRUE(MlmeInfoFindKeyMappingKey(pAd, pPort, peer));
    const auto chip = Wtbl().KeyOf(pEntry->wcid);
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(chip->material, V(ck.data(), 16));
    EXPECT_EQ(Wtbl().FindPeer(peer), std::optional<uint32_t>(pEntry->wcid));
    // A peer that has no entry yet gets one, associated, from the chip step itself.
    const UCHAR peer2[6] = {0x02, 0x44, 0x44, 0x44, 0x44, 0x02};
    ASSERT_EQ(MlmeInfoSetKeyToHw(pAd, pPort, peer2, 0, DOT11_CIPHER_ALGO_CCMP, TRUE, FALSE), NDIS_STATUS_SUCCESS);
    const PMAC_TAB_ENTRY pEntry2 = MacTableLookup(pAd, pPort, peer2);
    ASSERT_NE(pEntry2, nullptr);
    EXPECT_EQ(pEntry2->Sst, SST_ASSOC);
    EXPECT_EQ(Wtbl().FindPeer(peer2), std::optional<uint32_t>(pEntry2->wcid));
    // The IBSS's group key goes into the broadcast entry, under its index.
    const auto gk = Seq(16, 0x91);
    ASSERT_EQ(Add(kBcast, 1, DOT11_CIPHER_ALGO_CCMP, CcmpBlock(gk, 16), false, false), NDIS_STATUS_SUCCESS);
    const PMAC_TAB_ENTRY pBcastEntry = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
    ASSERT_NE(pBcastEntry, nullptr);
    const auto group = Wtbl().KeyOf(pBcastEntry->wcid);
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->keyIndex, 1);
    EXPECT_EQ(group->material, V(gk.data(), 16));
}

// KX_CMD_STA_UPDTAE_DEFAULT_ID: under WEP the default key goes into the AP's entry (WCID 1) at its index,
// and its index into PmfCfg; under any other cipher nothing happens.
TEST_F(StaKeys, DefaultKeyIdCommandProgramsTheApEntryUnderWep) {
    const auto key = Seq(13, 0x21);
    ASSERT_EQ(Add(kBcast, 2, DOT11_CIPHER_ALGO_WEP104, key, false, false), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(pAp->wcid, 1);
    // Start the AP entry over without a key, then ask for the default key id.
    ASSERT_TRUE(KxAsicDelWcidTab(pAd, pAp->wcid));
    pAp->KeyAlgorithmId = DOT11_CIPHER_ALGO_WEP104;
    pPort->PortCfg.DefaultKeyId = 2;
    UCHAR payload[INTERNAL_CMD_BUFFER_LEN] = {};  // port number 0
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
    KXUSBCmdHander(pAd, pPort, KX_CMD_STA_UPDTAE_DEFAULT_ID, payload, 4);
    EXPECT_FALSE(Wtbl().KeyOf(pAp->wcid).has_value());
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_WEP104;
    KXUSBCmdHander(pAd, pPort, KX_CMD_STA_UPDTAE_DEFAULT_ID, payload, 4);
    const auto chip = Wtbl().KeyOf(pAp->wcid);
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(chip->keyIndex, 2);
    EXPECT_EQ(chip->cipher, kChipWep104);
    EXPECT_EQ(chip->material, V(key.data(), 13));
    EXPECT_EQ(pAd->PmfCfg.IGTKKeyIdx, 2);
}

// Key commands queued from dispatch level reach the chip through the command thread.
TEST_F(StaKeys, QueuedKeyCommandsReachTheChip) {
    // KX_CMD_ADD_STA_MAPPING_KEY: port index, byte-array header (12), DOT11_CIPHER_KEY_MAPPING_KEY_VALUE.
    const auto ck = Seq(16, 0x91);
    const auto block = CcmpBlock(ck, 16);
    std::vector<UCHAR> b(4 + 12 + 20, 0);
    std::memcpy(&b[16], kAp, 6);
    PutLe32(b, 16 + 8, DOT11_CIPHER_ALGO_CCMP);
    b[16 + 18] = static_cast<UCHAR>(block.size());
    b[4 + 4] = static_cast<UCHAR>(20 + block.size());  // the byte array's number of bytes
    b.insert(b.end(), block.begin(), block.end());
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, KX_CMD_ADD_STA_MAPPING_KEY, b.data(), static_cast<ULONG>(b.size())),
              NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(20));
    const auto chip = Wtbl().KeyOf(pAp->wcid);
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(chip->cipher, kChipCcmp);
    EXPECT_EQ(chip->material, V(ck.data(), 16));
}

// After association the peer's address becomes the chip's receive entry of its WCID; an unknown peer
// changes nothing.
TEST_F(StaKeys, InitCipherAttribEntersThePeerAsTheChipsReceiveEntry) {
    const UCHAR unknown[6] = {0x02, 0x66, 0x66, 0x66, 0x66, 0x66};
    ASSERT_TRUE(KxAsicDelWcidTab(pAd, pAp->wcid));
    ASSERT_FALSE(Wtbl().FindPeer(kAp).has_value());
    MlmeInfoInitCipherAttrib(pAd, pPort, unknown);
    EXPECT_FALSE(Wtbl().FindPeer(unknown).has_value());
    MlmeInfoInitCipherAttrib(pAd, pPort, kAp);
    EXPECT_EQ(Wtbl().FindPeer(kAp), std::optional<uint32_t>(pAp->wcid));
}

// The legacy add-key check.
TEST_F(StaKeys, LegacyAddKeySanity) {
    const UCHAR other[6] = {0x02, 1, 2, 3, 4, 5};
    struct Case {
        const char* name;
        ULONG authMode;
        ULONG pairCipher;
        ULONG keyIndex;
        const UCHAR* bssid;
        size_t len;
        bool ok;
    };
    const Case cases[] = {
        {"group index 4", 0, 0, 4, kBcast, 16, true},
        {"group index 5", 0, 0, 5, kBcast, 16, true},
        {"group index 6", 0, 0, 6, kBcast, 16, false},
        {"pairwise index 5", 0, 0, 0xC0000005, other, 5, false},
        {"pairwise without transmit bit", 0, 0, 0x40000000, other, 5, false},
        {"pairwise for broadcast", 0, 0, 0xC0000000, kBcast, 5, false},
        {"pairwise WEP of 13", 1, 0, 0xC0000000, other, 13, true},
        {"pairwise WEP of 16", 1, 0, 0xC0000000, other, 16, false},
        // The pairwise cipher is the native one the station keeps (TKIP 2, CCMP 4).
        {"pairwise TKIP of 32", 4, DOT11_CIPHER_ALGO_TKIP, 0xC0000000, other, 32, true},
        {"pairwise TKIP of 16", 4, DOT11_CIPHER_ALGO_TKIP, 0xC0000000, other, 16, false},
        {"pairwise CCMP of 16", 7, DOT11_CIPHER_ALGO_CCMP, 0xC0000000, other, 16, true},
        {"pairwise AES of 16", 4, DOT11_CIPHER_ALGO_CCMP, 0xC0000004, other, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->PortCfg.AuthMode = c.authMode;
        pPort->PortCfg.PairCipher = c.pairCipher;
        const auto rec = Ndis80211Key(c.keyIndex, c.bssid, Seq(c.len, 1));
        EXPECT_EQ(ZPMPWPAWepKeySanity(pAd, pPort, AsKey(rec), static_cast<ULONG>(rec.size())),
                  c.ok ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA);
    }
    // A record that does not hold the key it announces.
    const auto rec = Ndis80211Key(0x80000001, kBcast, Seq(13, 1));
    EXPECT_EQ(ZPMPWPAWepKeySanity(pAd, pPort, AsKey(rec), 40), NDIS_STATUS_INVALID_DATA);
}

}  // namespace test_keys
