// The access point's keys and security elements: keys the operating system hands the access point land
// in the emulated chip's WTBL (group keys on the broadcast entry, pairwise keys on the client's entry,
// inserted when it is new), refusals change nothing, deletions; the WPA and RSN element bodies written out
// byte by byte from the standard's layout; the checks of a client's element against them.
#include <gtest/gtest.h>

#include "tests/security/ap_wpa_fixture.h"

namespace kxtest {
namespace test_ap_key {

// Builds key values the way the operating system lays them out, hands them to the driver's add-key
// call on the emulated access point, and compares what comes back from three places: the shared
// key slot, the MAC table entry and the chip's WTBL. The small builders make keys from counting
// bytes, so a shifted or swapped byte shows in a comparison. The chip is read only after virtual
// time has been run. Two further tests use no keys: one builds the access point's security
// elements, the other feeds client elements to the multicast, unicast and authentication checks.
constexpr uint8_t kChipWep40 = 1, kChipTkip = 2, kChipCcmp = 4, kChipWep104 = 5;
// The all-zero address marks a group key in these tests: keys added under it go to the shared slot
// and the broadcast entry, not to a client's entry.
const UCHAR kZero[6] = {};

// Counting bytes from seed, wrapping at 256; Seq(5, 1) is 1, 2, 3, 4, 5. Different seeds keep the
// key, the MIC keys and a replacement key distinguishable.
Bytes Seq(size_t n, uint8_t seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i);
    return v;
}
// Overwrites four bytes in place, lowest first, so b must already reach at + 4; 16 at offset 8
// becomes 10 00 00 00 in hex.
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The OS's TKIP key value: IV48, 2 bytes, key length, MIC key length, key, MIC keys.
Bytes TkipValue(const Bytes& key, const Bytes& mics, uint32_t keyLen = 16, uint32_t micLen = 16) {
    // The 16-byte header holds the key length at offset 8 and the MIC length at 12. With a 16-byte
    // key the key sits at 16 to 31 and the MIC keys at 32 to 47, 48 bytes in all. The two lengths
    // are parameters of their own, not taken from the vectors, so a test can choose what the
    // header claims.
    Bytes b(16, 0);
    PutLe32(b, 8, keyLen);
    PutLe32(b, 12, micLen);
    b.insert(b.end(), key.begin(), key.end());
    b.insert(b.end(), mics.begin(), mics.end());
    return b;
}
// The OS's CCMP key value: IV48, 2 bytes, key length, key.
Bytes CcmpValue(const Bytes& key, uint32_t keyLen = 16) {
    // There is no MIC length here, so the header is 12 bytes and a full value is 12 + 16 = 28
    // bytes.
    Bytes b(12, 0);
    PutLe32(b, 8, keyLen);
    b.insert(b.end(), key.begin(), key.end());
    return b;
}

class ApKey : public ApWpaFixture {
  protected:
    // The driver gets the real size of value next to the lengths written inside it, which is how a
    // value cut short can be told from a whole one. Deletion goes through the same call with del
    // set.
    NDIS_STATUS Add(const UCHAR* addr, UCHAR index, ULONG alg, const Bytes& value, bool del = false) {
        return ZPMPApAddKey(pAd, pPort, addr, index, alg, static_cast<ULONG>(value.size()), value.data(), del, FALSE,
                            TRUE);
    }
    // Copies the whole slot as raw bytes, so a before and after comparison notices a change in any
    // field, not just in the key.
    Bytes Shared(UCHAR i) const {
        const auto* p = reinterpret_cast<const uint8_t*>(&pPort->SharedKey[i]);
        return Bytes(p, p + sizeof(CIPHER_KEY));
    }
};

TEST_F(ApKey, GroupKeysOfEveryCipherLandOnTheBroadcastEntry) {
    // value is what the operating system passes, key the bare key expected out of it. For WEP the
    // two are equal because a WEP value has no header.
    struct Case {
        const char* name;
        UCHAR index;
        ULONG alg;
        Bytes value;
        Bytes key;
        UCHAR cipherAlg;
        uint8_t chip;
    };
    const Bytes tk = Seq(16, 0x40), mics = Seq(16, 0x90);
    // Slots 1 and 2 are each used twice, so TKIP has to replace WEP-40 and CCMP has to replace
    // WEP-104 completely. The plain WEP case names no key size: its 13 bytes alone select the
    // 104-bit cipher.
    const Case cases[] = {
        {"WEP-40", 1, DOT11_CIPHER_ALGO_WEP40, Seq(5, 1), Seq(5, 1), CIPHER_WEP64, kChipWep40},
        {"WEP-104", 2, DOT11_CIPHER_ALGO_WEP104, Seq(13, 2), Seq(13, 2), CIPHER_WEP128, kChipWep104},
        {"WEP of 13 bytes", 3, DOT11_CIPHER_ALGO_WEP, Seq(13, 3), Seq(13, 3), CIPHER_WEP128, kChipWep104},
        {"TKIP", 1, DOT11_CIPHER_ALGO_TKIP, TkipValue(tk, mics), tk, CIPHER_TKIP, kChipTkip},
        {"CCMP", 2, DOT11_CIPHER_ALGO_CCMP, CcmpValue(tk), tk, CIPHER_AES, kChipCcmp},
    };
    PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
    ASSERT_NE(pBcast, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset in every round; otherwise the value left by the previous key would satisfy the
        // port check further down.
        pAd->StaCfg.PortSecured = WPA_802_1X_PORT_NOT_SECURED;
        ASSERT_EQ(Add(kZero, c.index, c.alg, c.value), NDIS_STATUS_SUCCESS);
        const CIPHER_KEY& k = pPort->SharedKey[c.index];
        EXPECT_EQ(k.KeyLen, c.key.size());
        EXPECT_EQ(Bytes(k.Key, k.Key + c.key.size()), c.key);
        EXPECT_EQ(k.CipherAlg, c.cipherAlg);
        // The transmit counter of a newly added key starts at 1, not 0.
        EXPECT_EQ(k.TxTsc[0], 1);
        if (c.cipherAlg == CIPHER_TKIP) {
            // The first half of the MIC keys is for receiving and the second for sending: with the
            // seed 0x90, RxMic is 0x90 to 0x97 and TxMic 0x98 to 0x9F. Swapped halves would fail
            // here.
            EXPECT_EQ(Bytes(k.RxMic, k.RxMic + 8), Bytes(mics.begin(), mics.begin() + 8));
            EXPECT_EQ(Bytes(k.TxMic, k.TxMic + 8), Bytes(mics.begin() + 8, mics.end()));
        }
        EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_SECURED);
        // Gives the chip virtual time to take the key before its table is read.
        kxsim::RunFor(kxsim::Ms(5));
        const auto chip = Wtbl().KeyOf(pBcast->wcid);
        ASSERT_TRUE(chip.has_value());
        EXPECT_EQ(chip->cipher, c.chip);
        // All cases share the one broadcast entry, so the cipher, index and material must be those
        // of the latest key.
        EXPECT_EQ(chip->keyIndex, c.index);
        // The chip's material may be longer than the key, so the size is checked first and only
        // the leading bytes are compared.
        ASSERT_GE(chip->material.size(), c.key.size());
        EXPECT_EQ(Bytes(chip->material.begin(), chip->material.begin() + c.key.size()), c.key);
    }
}

TEST_F(ApKey, PairwiseKeyForANewPeerInsertsItAndProgramsItsEntry) {
    const UCHAR peer[6] = {0x02, 0x5C, 0, 0, 0, 0x21};
    const Bytes tk = Seq(16, 0x30);
    // The peer was never associated; adding the key is what creates its entry, and the client role
    // below shows what kind of entry it became.
    ASSERT_EQ(Add(peer, 0, DOT11_CIPHER_ALGO_CCMP, CcmpValue(tk)), NDIS_STATUS_SUCCESS);
    PMAC_TAB_ENTRY e = MacTabFindEntryByAddr(pPort, peer);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->WlanIdxRole, ROLE_WLANIDX_CLIENT);
    EXPECT_EQ(Bytes(e->PairwiseKey.Key, e->PairwiseKey.Key + 16), tk);
    EXPECT_EQ(e->PairwiseKey.CipherAlg, CIPHER_AES);
    kxsim::RunFor(kxsim::Ms(5));
    const auto chip = Wtbl().KeyOf(e->wcid);
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(chip->cipher, kChipCcmp);
    EXPECT_EQ(Bytes(chip->material.begin(), chip->material.begin() + 16), tk);

    // A second key for the same peer reuses its entry.
    const Bytes tk2 = Seq(16, 0x60);
    ASSERT_EQ(Add(peer, 0, DOT11_CIPHER_ALGO_CCMP, CcmpValue(tk2)), NDIS_STATUS_SUCCESS);
    // The same pointer means no second entry was made for the address, so the WCID read through e
    // still names the right chip entry.
    EXPECT_EQ(MacTabFindEntryByAddr(pPort, peer), e);
    kxsim::RunFor(kxsim::Ms(5));
    const auto chip2 = Wtbl().KeyOf(e->wcid);
    ASSERT_TRUE(chip2.has_value());
    EXPECT_EQ(Bytes(chip2->material.begin(), chip2->material.begin() + 16), tk2);

    // Deleting it clears its pairwise key length and the slot's.
    ASSERT_EQ(Add(peer, 0, DOT11_CIPHER_ALGO_CCMP, CcmpValue(tk2), true), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(e->PairwiseKey.KeyLen, 0);
    // Pairwise keys are added with index 0, so the deletion has to clear shared slot 0 as well as
    // the entry.
    EXPECT_EQ(pPort->SharedKey[0].KeyLen, 0);
}

TEST_F(ApKey, RefusedKeysChangeNothing) {
    struct Case {
        const char* name;
        UCHAR index;
        ULONG alg;
        Bytes value;
    };
    const Bytes tk = Seq(16, 0x30), mics = Seq(16, 0x50);
    Bytes cut = TkipValue(tk, mics);
    // The header still announces 16 + 16 bytes while the value is now 47 bytes instead of 48.
    cut.pop_back();
    // Each case breaks one rule: a MIC length other than 16, a CCMP key other than 16 bytes, a WEP
    // length that does not fit the named cipher or any WEP cipher, or an index past the last slot,
    // 3.
    const Case cases[] = {
        {"TKIP with MIC keys of 8", 1, DOT11_CIPHER_ALGO_TKIP, TkipValue(tk, Seq(8, 1), 16, 8)},
        {"TKIP value cut short", 1, DOT11_CIPHER_ALGO_TKIP, cut},
        {"CCMP of 15", 1, DOT11_CIPHER_ALGO_CCMP, CcmpValue(Seq(15, 1), 15)},
        {"CCMP value cut short", 1, DOT11_CIPHER_ALGO_CCMP, Bytes(12 + 15, 0)},
        {"WEP-40 of 13", 1, DOT11_CIPHER_ALGO_WEP40, Seq(13, 1)},
        {"WEP of 6", 1, DOT11_CIPHER_ALGO_WEP, Seq(6, 1)},
        {"key index 4", 4, DOT11_CIPHER_ALGO_WEP40, Seq(5, 1)},
    };
    PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
    ASSERT_NE(pBcast, nullptr);
    // Slot 1 is the target of every case but the one with index 4, which must not spill into it
    // either.
    const Bytes before = Shared(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Add(kZero, c.index, c.alg, c.value), static_cast<NDIS_STATUS>(AP_ADD_KEY_INVALID));
        EXPECT_EQ(Shared(1), before);
    }
    kxsim::RunFor(kxsim::Ms(5));
    // An empty broadcast entry proves that no refused key reached the chip. This holds only while
    // the test adds no valid group key first.
    EXPECT_FALSE(Wtbl().KeyOf(pBcast->wcid).has_value());
}

TEST_F(ApKey, DeleteOfAnUnknownPeerClearsTheSlot) {
    // Fills slot 2 first, so that the cleared length below is the work of the deletion and not the
    // slot's initial state.
    ASSERT_EQ(Add(kZero, 2, DOT11_CIPHER_ALGO_WEP104, Seq(13, 9)), NDIS_STATUS_SUCCESS);
    const UCHAR stranger[6] = {0x02, 0x5C, 0, 0, 0, 0x77};
    EXPECT_EQ(Add(stranger, 2, DOT11_CIPHER_ALGO_WEP104, Seq(13, 9), true), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->SharedKey[2].KeyLen, 0);
    // Adding a key inserts an unknown peer, but deleting one must not.
    EXPECT_EQ(MacTabFindEntryByAddr(pPort, stranger), nullptr);
}

// The element bodies, written out from the WPA and RSN element layouts.
TEST_F(ApKey, ElementBodiesForEachModeAndCipher) {
    // slot0 and slot1 are element bodies without the id and length bytes. A single mode uses slot
    // 0 alone; a mixed mode puts WPA in slot 0 and RSN in slot 1. group is the group cipher the
    // builder must choose.
    struct Case {
        const char* name;
        ULONG auth;
        ULONG cipher;
        UCHAR preAuth;
        Bytes slot0;
        Bytes slot1;
        ULONG group;
    };
    // Suite type 2 is TKIP and 4 is CCMP; in the key management suite 1 is 802.1X and 2 is PSK. A
    // plain RSN body is 2 + 4 + 2 + 4 + 2 + 4 + 2 = 20 bytes. A second pairwise suite adds 4 and
    // raises the count to 2, and the group suite is then TKIP, which both kinds of client can
    // receive. Pre-authentication is bit 0 of the RSN capabilities.
    const Case cases[] = {
        {"RSN PSK CCMP",
         DOT11_AUTH_ALGO_RSNA_PSK,
         DOT11_CIPHER_ALGO_CCMP,
         0,
         {1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 2, 0, 0},
         {},
         DOT11_CIPHER_ALGO_CCMP},
        {"RSN 802.1X TKIP, pre-authentication",
         DOT11_AUTH_ALGO_RSNA,
         DOT11_CIPHER_ALGO_TKIP,
         1,
         {1, 0, 0, 0x0F, 0xAC, 2, 1, 0, 0, 0x0F, 0xAC, 2, 1, 0, 0, 0x0F, 0xAC, 1, 1, 0},
         {},
         DOT11_CIPHER_ALGO_TKIP},
        {"WPA PSK TKIP",
         DOT11_AUTH_ALGO_WPA_PSK,
         DOT11_CIPHER_ALGO_TKIP,
         0,
         {0, 0x50, 0xF2, 1, 1, 0, 0, 0x50, 0xF2, 2, 1, 0, 0, 0x50, 0xF2, 2, 1, 0, 0, 0x50, 0xF2, 2, 0, 0},
         {},
         DOT11_CIPHER_ALGO_TKIP},
        {"WPA 802.1X CCMP",
         DOT11_AUTH_ALGO_WPA,
         DOT11_CIPHER_ALGO_CCMP,
         0,
         {0, 0x50, 0xF2, 1, 1, 0, 0, 0x50, 0xF2, 4, 1, 0, 0, 0x50, 0xF2, 4, 1, 0, 0, 0x50, 0xF2, 1, 0, 0},
         {},
         DOT11_CIPHER_ALGO_CCMP},
        {"mixed PSK, TKIP and CCMP",
         AP_AUTH_WPA_RSN_PSK,
         AP_CIPHER_TKIP_CCMP,
         0,
         {0,    0x50, 0xF2, 1,    1,    0, 0, 0x50, 0xF2, 2,    2,    0, 0, 0x50,
          0xF2, 2,    0,    0x50, 0xF2, 4, 1, 0,    0,    0x50, 0xF2, 2, 0, 0},
         {1, 0, 0, 0x0F, 0xAC, 2, 2, 0, 0, 0x0F, 0xAC, 2, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 2, 0, 0},
         DOT11_CIPHER_ALGO_TKIP},
        {"mixed 802.1X, CCMP",
         AP_AUTH_WPA_RSN_1X,
         DOT11_CIPHER_ALGO_CCMP,
         0,
         {0, 0x50, 0xF2, 1, 1, 0, 0, 0x50, 0xF2, 4, 1, 0, 0, 0x50, 0xF2, 4, 1, 0, 0, 0x50, 0xF2, 1, 0, 0},
         {1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 1, 0, 0},
         DOT11_CIPHER_ALGO_CCMP},
    };
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The builder takes no pre-authentication argument but reads it from the configuration, so
        // it has to be set before the call.
        ap.PreAuth = c.preAuth;
        ZPMPAPMakeRSNIE(pAd, pPort, c.auth, c.cipher);
        EXPECT_EQ(Bytes(ap.RSN_IE[0], ap.RSN_IE[0] + ap.RSNIE_Len[0]), c.slot0);
        EXPECT_EQ(Bytes(ap.RSN_IE[1], ap.RSN_IE[1] + ap.RSNIE_Len[1]), c.slot1);
        EXPECT_EQ(ap.GroupKeyWepStatus, c.group);
    }
    // An open network changes only the group cipher; the first port's builder writes the same bodies.
    ZPMPAPMakeRSNIE(pAd, pPort, DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP40);
    // These 20 bytes are the RSN body left by the last mixed case; the open mode did not touch
    // them.
    EXPECT_EQ(ap.RSNIE_Len[1], 20);
    EXPECT_EQ(ap.GroupKeyWepStatus, DOT11_CIPHER_ALGO_WEP40);
    ap.PreAuth = 0;
    // Takes no port argument, yet its result appears in the same configuration.
    ApWpaMakeRSNIE(pAd, DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP);
    EXPECT_EQ(Bytes(ap.RSN_IE[0], ap.RSN_IE[0] + ap.RSNIE_Len[0]), cases[0].slot0);
    // Going from a mixed to a single mode must empty slot 1, which still held 20 bytes up to this
    // call.
    EXPECT_EQ(ap.RSNIE_Len[1], 0);
}

// A client's element against the mixed access point (PSK, TKIP and CCMP) and a plain one.
TEST_F(ApKey, ClientElementChecks) {
    // ie is the whole element with id and length. mcast, ucast and akm are the expected answers of
    // the three checks, and the last two fields what the client's entry must hold after them.
    struct Case {
        const char* name;
        ULONG auth;
        ULONG cipher;
        Bytes ie;
        bool mcast, ucast, akm;
        ULONG clientAuth;
        ULONG clientCipher;
    };
    // The group suite type is at offset 7, the pairwise type at 13 and the key management type at
    // 19. This client takes TKIP for group frames and CCMP for its own, as a mixed network offers.
    const Bytes rsnCcmpOnlyTkipGroup = {0x30, 0x14, 1, 0, 0, 0x0F, 0xAC, 2,    1, 0, 0,
                                        0x0F, 0xAC, 4, 1, 0, 0,    0x0F, 0xAC, 2, 0, 0};
    const Bytes wpaTkip = WpaIe(false);
    Bytes rsn1x = RsnIe(true);
    // Turns the key management suite from PSK into 802.1X and leaves the ciphers alone, so only
    // the authentication check may refuse it.
    rsn1x[19] = 1;
    // The checks answer independently: TKIP on a CCMP network fails both cipher checks but passes
    // the authentication one. The cut element ends before its group suite's type byte, and the
    // vendor element has type 4 where WPA has 1, so all three refuse both. The checks get a
    // pointer without a size, so each length byte must match the bytes behind it.
    const Case cases[] = {
        {"RSN client, CCMP only, on mixed", AP_AUTH_WPA_RSN_PSK, AP_CIPHER_TKIP_CCMP, rsnCcmpOnlyTkipGroup, true, true,
         true, DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP},
        {"WPA client, TKIP, on mixed", AP_AUTH_WPA_RSN_PSK, AP_CIPHER_TKIP_CCMP, wpaTkip, true, true, true,
         DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_TKIP},
        {"RSN CCMP on RSN CCMP", DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP, RsnIe(true), true, true, true,
         DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP},
        {"RSN TKIP on RSN CCMP", DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP, RsnIe(false), false, false, true,
         DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP},
        {"802.1X client on PSK", DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP, rsn1x, true, true, false,
         DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP},
        {"cut element",
         DOT11_AUTH_ALGO_RSNA_PSK,
         DOT11_CIPHER_ALGO_CCMP,
         {0x30, 0x05, 1, 0, 0, 0x0F, 0xAC},
         false,
         false,
         false,
         DOT11_AUTH_ALGO_RSNA_PSK,
         DOT11_CIPHER_ALGO_CCMP},
        {"other vendor element",
         DOT11_AUTH_ALGO_WPA_PSK,
         DOT11_CIPHER_ALGO_TKIP,
         {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x04, 1, 0, 0, 0x50, 0xF2, 2, 1, 0, 0, 0x50, 0xF2, 2, 1, 0, 0, 0x50, 0xF2, 2},
         false,
         false,
         false,
         DOT11_AUTH_ALGO_WPA_PSK,
         DOT11_CIPHER_ALGO_TKIP},
    };
    // One entry serves all cases, so values carry over between them. The last case expects WPA-PSK
    // and TKIP after one that ended with RSNA-PSK and CCMP, although all three checks refuse; the
    // access point's own mode and cipher are therefore written even on refusal.
    MAC_TAB_ENTRY e{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(c.auth, c.cipher);
        EXPECT_EQ(ApWpaCheckMcast(pAd, pPort, c.ie.data(), &e) != 0, c.mcast);
        EXPECT_EQ(ApWpaCheckUcast(pAd, pPort, c.ie.data(), &e) != 0, c.ucast);
        EXPECT_EQ(ApWpaCheckAuth(pAd, pPort, c.ie.data(), &e) != 0, c.akm);
        // On a mixed network the entry must be narrowed to the client's choice: an RSN client with
        // CCMP ends with RSNA-PSK and CCMP, not with the combined values.
        EXPECT_EQ(e.AuthMode, c.clientAuth);
        EXPECT_EQ(e.WepStatus, c.clientCipher);
    }
}

}  // namespace test_ap_key
}  // namespace kxtest
