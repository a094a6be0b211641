// The native Wi-Fi security settings, issued by the host through the miniport's OID handler: the
// authentication and cipher lists with their object-header and length answers, the cipher words and the
// PHY-mode command of the TKIP-on-HT rule, the key requests (the key-installation flag, and at
// DISPATCH_LEVEL the command each key becomes, carrying the record the command thread installs), the PMKID
// cache pruned by the desired BSSID, the privacy exemption list the data path reads, and the access-point
// branches' own length and state answers.
#include <cstring>

#include "driver/frame/cmd_thread.h"
#include "driver/frame/user_cfg.h"
#include "driver/oid/oid_set.h"
#include "driver/security/cipher_key.h"
#include "platform/ndis/dot11_attrs.h"
#include "tests/oid/oid_set_fixture.h"

namespace test_oid_set_security {

using kxtest::Bytes;
using kxtest::PutLe16;
using kxtest::PutLe32;

constexpr NDIS_OID kAuth = 0x0E010185;
constexpr NDIS_OID kUnicast = 0x0E010187;
constexpr NDIS_OID kMulticast = 0x0E010189;
constexpr NDIS_OID kKeyId = 0x0E01018A;
constexpr NDIS_OID kDefaultKey = 0x0E01018B;
constexpr NDIS_OID kMappingKey = 0x0E01018C;
constexpr NDIS_OID kPmkid = 0x0E010280;
constexpr NDIS_OID kPrivacy = 0x0E010184;
constexpr NDIS_OID kExclude = 0x0E010182;

// A DOT11_CIPHER_DEFAULT_KEY_VALUE.
Bytes DefaultKey(uint32_t index, uint32_t algo, const Bytes& key, const Bytes& mac = Bytes(6, 0)) {
    // Fields sit at fixed offsets: index at 4, algorithm at 8, address at 12, the two flags at 18
    // and 19, key length at 20, key from 22. The header's size of 22 is that fixed part, so a
    // 13-byte key makes a record of 35 bytes.
    Bytes b = kxtest::ObjectHeader(22);
    PutLe32(b, 4, index);
    PutLe32(b, 8, algo);
    // Pins the size at 12, because what follows is appended: the address has to land at offset 12
    // and the flags at 18 and 19.
    b.resize(12);
    b.insert(b.end(), mac.begin(), mac.end());
    b.push_back(0);  // delete
    b.push_back(1);  // static
    // The length goes in before the key is appended, since the key has to start right behind it at
    // offset 22.
    PutLe16(b, 20, static_cast<uint16_t>(key.size()));
    b.insert(b.end(), key.begin(), key.end());
    return b;
}
// One DOT11_CIPHER_KEY_MAPPING_KEY_VALUE record.
Bytes MappingRecord(const Bytes& mac, uint32_t algo, const Bytes& key) {
    Bytes r = mac;
    // Pads the 6-byte address with two zero bytes, which puts the algorithm at offset 8. The fixed
    // part is 20 bytes, so a 16-byte key gives a record of 36 bytes and a 5-byte key one of 25.
    r.resize(8);
    PutLe32(r, 8, algo);
    PutLe32(r, 12, 0);  // direction
    r.push_back(0);     // delete
    r.push_back(1);     // static
    PutLe16(r, 18, static_cast<uint16_t>(key.size()));
    r.insert(r.end(), key.begin(), key.end());
    return r;
}
Bytes MappingArray(const Bytes& records, uint32_t announced) {
    // The announced byte count is a separate argument, so a test can announce more than it
    // appends. With 100 announced behind the 12-byte head the driver asks for 112 bytes, although
    // a single 36-byte record follows.
    Bytes b = kxtest::ObjectHeader(16);
    PutLe32(b, 4, announced);
    PutLe32(b, 8, announced);
    b.insert(b.end(), records.begin(), records.end());
    return b;
}
// The default header size of 40 is the 12-byte list head plus one 28-byte entry. A whole request
// takes 12 + 28 * n bytes: 68 for two entries, 96 for three.
Bytes Pmkids(const std::vector<Bytes>& bssids, uint16_t headerSize = 40) {
    Bytes body;
    for (const Bytes& bssid : bssids) {
        Bytes e(28, 0);
        std::memcpy(e.data(), bssid.data(), 6);
        // Numbers the entries from 1: the body holds 0, 28, then 56 bytes when they are built,
        // which gives 1, 2, 3. A test can so tell whether a PMKID stayed with its own BSSID.
        e[6] = static_cast<uint8_t>(body.size() / 28 + 1);  // the PMKID's first byte tells the entries apart
        body.insert(body.end(), e.begin(), e.end());
    }
    return kxtest::ListRecord(headerSize, static_cast<uint32_t>(bssids.size()), body);
}
// Addresses differ in the last byte alone, so checks on BSSID[5] are enough to identify an entry.
Bytes Mac(uint8_t last) { return {0x02, 0x11, 0x22, 0x33, 0x44, last}; }

class SecuritySettings : public kxtest::OidSetFixture {
  protected:
    // Changes the mode through a request, so the driver runs its own switch before the
    // access-point branches are tried. A failed ASSERT here leaves this helper but not the calling
    // test, which would go on in the old mode.
    void MakeAccessPoint() {
        Bytes mode(8, 0);
        PutLe32(mode, 4, 8);
        ASSERT_EQ(Set(0x0D010308, mode).status, NDIS_STATUS_SUCCESS);
    }
    // The port number, then the bytes, as a station key command carries them.
    static Bytes WithPort(const Bytes& b) {
        // The port under test has number 0, carried as four little-endian bytes in front of the
        // request. Access-point key commands have no such prefix, so their payload is compared
        // without this helper.
        Bytes p = kxtest::Le32(0);
        p.insert(p.end(), b.begin(), b.end());
        return p;
    }
};

// The refusals run first, against a known algorithm that must survive them. The accepted requests
// after them build on each other: the driver access point's check relies on the RSNA-PSK value
// stored by the request before it.
TEST_F(SecuritySettings, AuthenticationAlgorithmOfAStation) {
    struct Case {
        const char* what;
        Bytes request;
        NDIS_STATUS status;
        uint32_t bytesNeeded;
    } cases[] = {
        {"15 bytes", Bytes(15, 0), kxtest::kBufferOverflow, 16},
        {"header size 15", kxtest::ListRecord(15, 1, kxtest::Le32(1)), NDIS_STATUS_INVALID_DATA, 0},
        {"header type 0x81",
         [] {
             // Byte 0 of the list is the header's type and byte 1 its revision. Both lambdas spoil
             // one byte of an otherwise valid one-entry list, so nothing else can cause the
             // refusal.
             Bytes b = kxtest::U32List({1});
             b[0] = 0x81;
             return b;
         }(),
         NDIS_STATUS_INVALID_DATA, 0},
        {"revision 0",
         [] {
             Bytes b = kxtest::U32List({1});
             b[1] = 0;
             return b;
         }(),
         NDIS_STATUS_INVALID_DATA, 0},
        {"no entries", kxtest::ListRecord(16, 0, kxtest::Le32(1)), NDIS_STATUS_INVALID_DATA, 0},
    };
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kxhost::OidResult r = Set(kAuth, c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesNeeded, c.bytesNeeded);
        EXPECT_EQ(pPort->PortCfg.AuthMode, DOT11_AUTH_ALGO_80211_OPEN);
    }
    // Only the first entry counts; the vendor RSNA-PSK value is stored as RSNA-PSK.
    kxhost::OidResult r = Set(kAuth, kxtest::U32List({DOT11_AUTH_ALGO_WPA_PSK, DOT11_AUTH_ALGO_RSNA}));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    // Both entries count as read, 12 + 2 * 4 = 20 bytes, even though the second is not used.
    EXPECT_EQ(r.bytesRead, 20u);
    EXPECT_EQ(pPort->PortCfg.AuthMode, DOT11_AUTH_ALGO_WPA_PSK);
    EXPECT_EQ(Set(kAuth, kxtest::U32List({0x80000009})).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortCfg.AuthMode, DOT11_AUTH_ALGO_RSNA_PSK);
    // The driver's own access point keeps the station's algorithm apart, unmapped.
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    EXPECT_EQ(Set(kAuth, kxtest::U32List({0x80000009})).status, NDIS_STATUS_SUCCESS);
    // The value keeps its vendor form here, while AuthMode still holds what the station request
    // stored. This shows that the two fields are separate.
    EXPECT_EQ(pPort->StaAuthMode, 0x80000009u);
    EXPECT_EQ(pPort->PortCfg.AuthMode, DOT11_AUTH_ALGO_RSNA_PSK);
    // A group owner on the station port ignores the request, whatever it holds.
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    // Three bytes are too short for the list head and would be refused on a station port. Success
    // shows that the port's subtype is looked at before the length.
    EXPECT_EQ(Set(kAuth, Bytes(3, 0)).status, NDIS_STATUS_SUCCESS);
    pPort->PortSubtype = PORTSUBTYPE_STA;
}

TEST_F(SecuritySettings, UnicastCipherWritesTheFourCipherWordsAndItsCode) {
    // Each row gives the cipher requested, the value expected in the four cipher words and the
    // driver's own code. The vendor value 0x80000008 is stored as CCMP. WEP without a key length
    // is stored as given but gets the code CIPHER_NONE.
    struct Case {
        uint32_t given;
        uint32_t stored;
        UCHAR code;
    } cases[] = {{0x80000008, DOT11_CIPHER_ALGO_CCMP, CIPHER_AES},
                 {DOT11_CIPHER_ALGO_TKIP, DOT11_CIPHER_ALGO_TKIP, CIPHER_TKIP},
                 {DOT11_CIPHER_ALGO_WEP40, DOT11_CIPHER_ALGO_WEP40, CIPHER_WEP64},
                 {DOT11_CIPHER_ALGO_WEP104, DOT11_CIPHER_ALGO_WEP104, CIPHER_WEP128},
                 {DOT11_CIPHER_ALGO_WEP, DOT11_CIPHER_ALGO_WEP, CIPHER_NONE},
                 {DOT11_CIPHER_ALGO_NONE, DOT11_CIPHER_ALGO_NONE, CIPHER_NONE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // A nonzero start value makes the later check for 0 prove that the request cleared the
        // field.
        pPort->PortCfg.MixedCipher = 9;
        const kxhost::OidResult r = Set(kUnicast, kxtest::U32List({c.given}));
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.bytesRead, 16u);
        EXPECT_EQ(pPort->PortCfg.WepStatus, c.stored);
        EXPECT_EQ(pPort->PortCfg.SavedCipher, c.stored);
        EXPECT_EQ(pPort->PortCfg.GroupCipher, c.stored);
        EXPECT_EQ(pPort->PortCfg.PairCipher, c.stored);
        EXPECT_EQ(pPort->PortCfg.MixedCipher, 0u);
        EXPECT_EQ(pPort->PairCipherAlg, c.code);
    }
    // Nothing past the buffer is read: a header without its entry is short.
    kxhost::OidResult r = Set(kUnicast, Bytes(11, 0));
    // The length is checked in two steps. Eleven bytes do not hold the 12-byte head, so 12 is
    // asked for. Fourteen do, but not an entry, so 16 is asked for even though the count in these
    // zero bytes is 0. Both answers come before the header's type and revision are judged.
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 12u);
    r = Set(kUnicast, Bytes(14, 0));
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 16u);
}

TEST_F(SecuritySettings, TkipOnHtQueuesTheLegacyPhyModeAndOtherCiphersTheConfiguredOne) {
    pPort->ProhibitTKIPonHT = 1;
    pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
    pPort->CommonCfg.InitPhyMode = PHY_11BGN_MIXED;
    // Collects the queued PHY modes in order. Commands stay in the queue between the requests, so
    // the list grows and each check names the whole history. A payload that is not 4 bytes long
    // shows up as 0xFFFF instead of being read past its end.
    auto modes = [&] {
        std::vector<uint32_t> v;
        for (const auto& c : QueuedWithId(ZEV_OID_N5_SET_PHY_MODE))
            v.push_back(c.payload.size() == 4 ? c.payload[0] | c.payload[1] << 8 : 0xFFFF);
        return v;
    };
    ASSERT_EQ(SetAtDispatch(kUnicast, kxtest::U32List({DOT11_CIPHER_ALGO_TKIP})).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(modes(), std::vector<uint32_t>{PHY_11BG_MIXED});
    ASSERT_EQ(SetAtDispatch(kUnicast, kxtest::U32List({DOT11_CIPHER_ALGO_CCMP})).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(modes(), (std::vector<uint32_t>{PHY_11BG_MIXED, PHY_11BGN_MIXED}));
    // A legacy PHY mode needs no change; without the registry switch nothing is queued.
    pPort->CommonCfg.PhyMode = PHY_11G;
    // The PHY mode was just set to 11G, which has no HT to give up, so this request must add
    // nothing to the queue.
    ASSERT_EQ(SetAtDispatch(kUnicast, kxtest::U32List({DOT11_CIPHER_ALGO_WEP104})).status, NDIS_STATUS_SUCCESS);
    pPort->ProhibitTKIPonHT = 0;
    pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
    ASSERT_EQ(SetAtDispatch(kUnicast, kxtest::U32List({DOT11_CIPHER_ALGO_TKIP})).status, NDIS_STATUS_SUCCESS);
    // One check covers the two requests above: a command from either would make the count 3.
    EXPECT_EQ(modes().size(), 2u);
    // Leaving WEP's exclusion queues the configured mode again.
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_WEP;
    // The switch for TKIP on HT is still 0 from above, so the mode put back here does not depend
    // on it. WEP being in force and the byte being 0 are what make this request queue a command.
    const auto d = SetAtDispatch(kExclude, Bytes{0});
    EXPECT_EQ(d.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(d.bytesRead, 1u);
    EXPECT_EQ(modes(), (std::vector<uint32_t>{PHY_11BG_MIXED, PHY_11BGN_MIXED, PHY_11BGN_MIXED}));
    EXPECT_EQ(pPort->ExcludeUnencrypted, 0);
    EXPECT_EQ(Set(kExclude, Bytes{1}).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->ExcludeUnencrypted, 1);
    const kxhost::OidResult r = Set(kExclude, Bytes{});
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 1u);
}

// The command queue refuses (no free record): the default index, the TKIP-on-HT PHY mode and the PHY mode
// put back when WEP's exclusion ends would never be applied, so the requests fail; the index stays as it was.
TEST_F(SecuritySettings, WorkTheCommandQueueRefusesIsAFailure) {
    // These settings repeat the case in which a TKIP request has a PHY mode to queue. Without them
    // it could succeed with no need of the queue, and the refusal would not be tested.
    pPort->ProhibitTKIPonHT = 1;
    pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
    pPort->CommonCfg.InitPhyMode = PHY_11BGN_MIXED;
    pPort->PortCfg.DefaultKeyId = 2;
    ASSERT_TRUE(TakeEveryCommandRecord());
    // Counted after the records are taken, so the final comparison sees just what the three
    // requests add, which must be nothing.
    const size_t queued = Queued().size();
    EXPECT_EQ(SetAtDispatch(kKeyId, kxtest::Le32(1)).status, NDIS_STATUS_RESOURCES);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 2);
    EXPECT_EQ(SetAtDispatch(kUnicast, kxtest::U32List({DOT11_CIPHER_ALGO_TKIP})).status, NDIS_STATUS_RESOURCES);
    // WEP in force together with an exclusion byte of 0 is the case that needs a PHY-mode command,
    // so this request too depends on the full queue.
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_WEP;
    EXPECT_EQ(SetAtDispatch(kExclude, Bytes{0}).status, NDIS_STATUS_RESOURCES);
    EXPECT_EQ(Queued().size(), queued);
}

TEST_F(SecuritySettings, MulticastCipherList) {
    kxhost::OidResult r = Set(kMulticast, kxtest::U32List({1, 2, 4, 5, 0x101, 0, 2}));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH) << "seven entries";
    // The list announces three entries but holds one. The size asked for follows the announced
    // count: 12 + 3 * 4 = 24.
    r = Set(kMulticast, kxtest::ListRecord(16, 3, kxtest::Le32(4)));
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 24u);
    EXPECT_EQ(Set(kMulticast, kxtest::ListRecord(16, 0, {})).status, NDIS_STATUS_INVALID_DATA);
    r = Set(kMulticast, kxtest::U32List({DOT11_CIPHER_ALGO_CCMP, DOT11_CIPHER_ALGO_TKIP}));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    // With two ciphers allowed the request does not settle which one is used, so the single value
    // is 0 and the choice stays in the list. A list of one, as in the request further down, puts
    // its cipher in force directly.
    EXPECT_EQ(pPort->PortCfg.MulticastCipherAlgorithm, 0u) << "none in force with two";
    EXPECT_EQ(pPort->PortCfg.MulticastCipherAlgorithmCount, 2u);
    EXPECT_EQ(pPort->PortCfg.MulticastCipherAlgorithmList[1], DOT11_CIPHER_ALGO_TKIP);
    EXPECT_EQ(Set(kMulticast, kxtest::U32List({0x80000008})).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortCfg.MulticastCipherAlgorithm, DOT11_CIPHER_ALGO_CCMP);
    // The new list replaces the old one: the count drops from 2 to 1 rather than growing to 3.
    EXPECT_EQ(pPort->PortCfg.MulticastCipherAlgorithmCount, 1u);
}

TEST_F(SecuritySettings, DefaultKeyIndex) {
    pPort->PortCfg.DefaultKeyId = 2;
    // Index 4 is the first one past the four default keys, 0 to 3. The stored 2 must survive the
    // refusal; the last valid index, 3, is accepted below.
    kxhost::OidResult r = Set(kKeyId, kxtest::Le32(4));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 2);
    r = Set(kKeyId, Bytes(3, 0));
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 4u);
    r = Set(kKeyId, kxtest::Le32(3));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 4u);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 3);
    // At DISPATCH_LEVEL the key index is applied by the command thread for this port.
    const auto d = SetAtDispatch(kKeyId, kxtest::Le32(1));
    EXPECT_EQ(d.status, NDIS_STATUS_SUCCESS);
    const auto cmds = QueuedWithId(KX_CMD_STA_UPDTAE_DEFAULT_ID);
    ASSERT_EQ(cmds.size(), 1u);
    // The payload is the port number 0 alone. The requested index, 1, is not part of the command.
    EXPECT_EQ(cmds[0].payload, kxtest::Le32(0));
    // A group owner forming its group uses index 1.
    pPort->P2PCfg.P2PConnectState = 27;
    // The request names index 3, yet it succeeds and 1 is what gets stored: in this state the
    // driver overrides the caller's choice without reporting it.
    EXPECT_EQ(Set(kKeyId, kxtest::Le32(3)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 1);
    pPort->P2PCfg.P2PConnectState = 0;
}

TEST_F(SecuritySettings, DefaultKeyLengthsAndTheCommandThatCarriesIt) {
    kxhost::OidResult r = Set(kDefaultKey, Bytes(21, 0));
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 22u);
    Bytes wep = DefaultKey(1, DOT11_CIPHER_ALGO_WEP104, Bytes(13, 0xA5));
    // The cut record has its whole fixed part, which announces 13 key bytes, but only 8 of them
    // follow. The driver therefore asks for the full 22 + 13 = 35 bytes.
    Bytes cut(wep.begin(), wep.begin() + 30);
    r = Set(kDefaultKey, cut);
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 35u);
    // No key slot beyond the two integrity keys.
    r = Set(kDefaultKey, DefaultKey(6, DOT11_CIPHER_ALGO_CCMP, Bytes(16, 1)));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_DATA);
    // A refusal must not leave the installation flag up either, or the driver would look as if a
    // key were still being installed.
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS));

    // In place: the installation flag is down again when the request returns.
    r = Set(kDefaultKey, wep);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 35u);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS));

    // At DISPATCH_LEVEL: the port number and the whole record, for the command thread to install; the request
    // waits for it.
    const auto d = SetAtDispatch(kDefaultKey, wep);
    EXPECT_EQ(d.status, NDIS_STATUS_PENDING);
    // All 35 bytes are reported as read while the request is still pending, because the command
    // carries its own copy of the record.
    EXPECT_EQ(d.bytesRead, 35u);
    // The flag is down although the key is still waiting in the queue: queueing a key does not
    // count as installing it.
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS));
    const auto cmds = QueuedWithId(KX_CMD_ADD_STA_DEFAULT_KEY);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].payload, WithPort(wep));
    // A record the command's payload cannot carry is refused.
    Bytes huge = DefaultKey(0, DOT11_CIPHER_ALGO_WEP104, Bytes(240, 1));
    EXPECT_NE(SetAtDispatch(kDefaultKey, huge).status, NDIS_STATUS_SUCCESS);
    // The one command left is the earlier WEP key's, so the oversized record was not queued in a
    // shortened form.
    EXPECT_EQ(QueuedWithId(KX_CMD_ADD_STA_DEFAULT_KEY).size(), 1u);
}

TEST_F(SecuritySettings, KeyMappingKeysOneCommandForTheArray) {
    // The two records differ in length, 36 and 25 bytes, and lie back to back without padding. A
    // reader has to step by each record's own key length. The array is 12 + 61 = 73 bytes.
    const Bytes first = MappingRecord(Mac(1), DOT11_CIPHER_ALGO_CCMP, Bytes(16, 0x11));
    const Bytes second = MappingRecord(Mac(2), DOT11_CIPHER_ALGO_WEP40, Bytes(5, 0x22));
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    const Bytes array = MappingArray(both, static_cast<uint32_t>(both.size()));
    const auto d = SetAtDispatch(kMappingKey, array);
    EXPECT_EQ(d.status, NDIS_STATUS_PENDING);
    EXPECT_EQ(d.bytesRead, array.size());
    // One command carries the whole array; the command thread installs its records and answers the request.
    const auto cmds = QueuedWithId(KX_CMD_ADD_STA_MAPPING_KEY);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].payload, WithPort(array));
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS));

    // These requests are made without SetAtDispatch. The header refusal still reports the array's
    // full 73 bytes as needed, unlike the authentication list, where the same refusal leaves that
    // number at 0.
    struct Case {
        const char* what;
        Bytes request;
        NDIS_STATUS status;
        uint32_t bytesNeeded;
    } cases[] = {
        {"15 bytes", Bytes(15, 0), kxtest::kBufferOverflow, 16},
        {"header size 15",
         [&] {
             Bytes b = array;
             // Byte 2 is the low byte of the header's size, lowered here from 16 to 15.
             b[2] = 15;
             return b;
         }(),
         NDIS_STATUS_INVALID_DATA, static_cast<uint32_t>(array.size())},
        {"bytes announced past the buffer", MappingArray(first, 100), kxtest::kBufferOverflow, 112},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kxhost::OidResult r = Set(kMappingKey, c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesNeeded, c.bytesNeeded);
    }
}

TEST_F(SecuritySettings, PmkidCacheIsPrunedByTheDesiredBssid) {
    // Four entries are one more than the three accepted below. Just the 12-byte head is reported
    // as read, since the count alone decides the refusal.
    kxhost::OidResult r = Set(kPmkid, Pmkids({Mac(1), Mac(2), Mac(3), Mac(4)}));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesRead, 12u);
    EXPECT_EQ(Set(kPmkid, Pmkids({Mac(1)}, 39)).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(Set(kPmkid, Pmkids({})).status, NDIS_STATUS_INVALID_DATA);
    Bytes cut = Pmkids({Mac(1), Mac(2)});
    // Sixty bytes hold the head, the first entry and 20 bytes of the second. The answer is the
    // size for both entries, 12 + 2 * 28 = 68.
    cut.resize(60);
    r = Set(kPmkid, cut);
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 68u);

    // The wildcard keeps all three, in order.
    ASSERT_EQ(pPort->PortCfg.DesiredBSSIDCount, 1u);
    ASSERT_EQ(pPort->PortCfg.DesiredBSSIDList[0][0], 0xFF);
    r = Set(kPmkid, Pmkids({Mac(1), Mac(2), Mac(3)}));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 96u);
    ASSERT_EQ(pAd->PmkidCount, 3u);
    EXPECT_EQ(pAd->PmkidList[2].BSSID[5], 3);

    // One desired BSSID: only its PMKID stays; none of it: the table ends empty and the request fails.
    std::memcpy(pPort->PortCfg.DesiredBSSIDList[0], Mac(2).data(), 6);
    EXPECT_EQ(Set(kPmkid, Pmkids({Mac(1), Mac(2), Mac(3)})).status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(pAd->PmkidCount, 1u);
    // The surviving entry moves from the second slot to the first, and its PMKID moves with it:
    // both the address and the PMKID's first byte are 2.
    EXPECT_EQ(pAd->PmkidList[0].BSSID[5], 2);
    EXPECT_EQ(pAd->PmkidList[0].PMKID[0], 2);
    std::memcpy(pPort->PortCfg.DesiredBSSIDList[0], Mac(9).data(), 6);
    // This failure does change state. The table is emptied, and the entry kept by the request
    // before it is lost as well.
    EXPECT_EQ(Set(kPmkid, Pmkids({Mac(1), Mac(2), Mac(3)})).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(pAd->PmkidCount, 0u);
    std::memset(pPort->PortCfg.DesiredBSSIDList[0], 0xFF, 6);
}

TEST_F(SecuritySettings, PrivacyExemptionListReachesTheDataPath) {
    // Each entry is 6 bytes: the Ethernet type in network order, then two little-endian words, the
    // action and the packet type. The second entry's packet type is 3, which is checked below to
    // show that the driver steps 6 bytes per entry.
    Bytes entries = {0x88, 0x8E, 1, 0, 1, 0, 0x88, 0xC7, 2, 0, 3, 0};
    const Bytes list = kxtest::ListRecord(20, 2, entries);
    kxhost::OidResult r = Set(kPrivacy, list);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    // The size read is 12 + 2 * 6 = 24 bytes. The header's own size, 20, is a separate minimum,
    // and 19 is refused below.
    EXPECT_EQ(r.bytesRead, 24u);
    ASSERT_NE(pPort->PrivacyExemptionEntries, nullptr);
    EXPECT_EQ(pPort->PrivacyExemptionCount, 2u);
    EXPECT_EQ(pPort->PrivacyExemptionEntries[1].usExemptionPacketType, 3);
    EXPECT_EQ(pPort->PrivacyExemptionListLen, 24u);

    r = Set(kPrivacy, kxtest::ListRecord(19, 2, entries));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_DATA);
    Bytes cut = list;
    // Twenty bytes hold the head and one entry with 2 bytes to spare, but the count still says
    // two, so 24 are asked for.
    cut.resize(20);
    r = Set(kPrivacy, cut);
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 24u);
    pPort->State = 2;
    // This is the list accepted above, so the port's state is the one thing that can cause the
    // refusal.
    EXPECT_EQ(Set(kPrivacy, list).status, STATUS_INVALID_DEVICE_STATE);
    pPort->State = INIT_STATE;
    EXPECT_EQ(pPort->PrivacyExemptionCount, 2u) << "the refusals kept the list";
    // A new list replaces the old block (the halt finds nothing left over).
    EXPECT_EQ(Set(kPrivacy, kxtest::ListRecord(20, 1, Bytes(entries.begin(), entries.begin() + 6))).status,
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PrivacyExemptionCount, 1u);
    // The bytes 88 8E read as a little-endian word give 0x8E88: the type is kept in network order,
    // not swapped to 0x888E.
    EXPECT_EQ(pPort->PrivacyExemptionEntries[0].usEtherType, 0x8E88);
}

// An access point answers a short buffer with NDIS_STATUS_INVALID_LENGTH where a station gives the
// overflow status, though the size needed is still reported. It refuses a two-entry authentication
// list, of which a station takes the first entry, and it refuses WPA-PSK.
TEST_F(SecuritySettings, AccessPointBranchesAnswerTheirOwnWay) {
    MakeAccessPoint();
    struct Case {
        const char* what;
        NDIS_OID oid;
        Bytes request;
        NDIS_STATUS status;
        uint32_t bytesNeeded;
    } cases[] = {
        {"auth short", kAuth, Bytes(15, 0), NDIS_STATUS_INVALID_LENGTH, 16},
        {"auth list past the buffer", kAuth, kxtest::ListRecord(16, 2, kxtest::Le32(1)), NDIS_STATUS_INVALID_LENGTH,
         20},
        {"auth two entries", kAuth, kxtest::U32List({1, 7}), NDIS_STATUS_INVALID_DATA, 0},
        {"auth WPA-PSK", kAuth, kxtest::U32List({DOT11_AUTH_ALGO_WPA_PSK}), NDIS_STATUS_INVALID_DATA, 0},
        {"auth header 15", kAuth, kxtest::ListRecord(15, 1, kxtest::Le32(1)), NDIS_STATUS_INVALID_DATA, 0},
        {"unicast short", kUnicast, Bytes(12, 0), NDIS_STATUS_INVALID_LENGTH, 16},
        {"PMKID list", kPmkid, Pmkids({Mac(1)}), NDIS_STATUS_INVALID_OID, 0},
        {"privacy short", kPrivacy, Bytes(11, 0), NDIS_STATUS_INVALID_LENGTH, 12},
        {"privacy past the buffer", kPrivacy, kxtest::ListRecord(20, 3, Bytes(6, 0)), NDIS_STATUS_INVALID_LENGTH, 30},
        {"exclude empty", kExclude, Bytes{}, NDIS_STATUS_INVALID_LENGTH, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The sizes expected follow the announced counts: two authentication entries need 12 + 2 *
        // 4 = 20 bytes, three exemption entries 12 + 3 * 6 = 30.
        const kxhost::OidResult r = Set(c.oid, c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesNeeded, c.bytesNeeded);
        EXPECT_EQ(r.bytesRead, 0u);
    }
    kxhost::OidResult r = Set(kAuth, kxtest::U32List({DOT11_AUTH_ALGO_RSNA_PSK}));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 16u);
    EXPECT_EQ(pPort->PortCfg.AuthMode, DOT11_AUTH_ALGO_RSNA_PSK);
    r = Set(kPrivacy, kxtest::ListRecord(20, 1, Bytes{0x88, 0x8E, 1, 0, 1, 0}));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PrivacyExemptionCount, 1u);
    // While the access point runs, its settings stay.
    ApPortSetStartState(pPort, AP_START_STATE_STARTED);
    // Open differs from the RSNA-PSK stored above, so the check on AuthMode further down would
    // notice a request that was refused but stored anyway.
    EXPECT_EQ(Set(kAuth, kxtest::U32List({DOT11_AUTH_ALGO_80211_OPEN})).status, STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(Set(kUnicast, kxtest::U32List({DOT11_CIPHER_ALGO_CCMP})).status, STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(Set(kMulticast, kxtest::U32List({DOT11_CIPHER_ALGO_CCMP})).status, STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(Set(kPrivacy, kxtest::ListRecord(20, 1, Bytes(6, 0))).status, STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(pPort->PortCfg.AuthMode, DOT11_AUTH_ALGO_RSNA_PSK);
    // Back to the initial state, so that the key request below does not run against a started
    // access point.
    ApPortSetStartState(pPort, AP_START_STATE_INIT);
    // Access-point keys at DISPATCH_LEVEL carry the request alone.
    const Bytes key = DefaultKey(1, DOT11_CIPHER_ALGO_CCMP, Bytes(16, 7));
    EXPECT_EQ(SetAtDispatch(kDefaultKey, key).status, NDIS_STATUS_PENDING);
    const auto cmds = QueuedWithId(KX_CMD_ADD_AP_DEFAULT_KEY);
    ASSERT_EQ(cmds.size(), 1u);
    // The payload equals the 38-byte record itself, with no port number in front as in a station's
    // key command.
    EXPECT_EQ(cmds[0].payload, key);
}

}  // namespace test_oid_set_security
