// The general, 802.3 and legacy 802.11 set requests issued by the host through the miniport's OID handler:
// the length and value refusals (a table: status, BytesNeeded, and nothing stored), the settings each
// accepted request leaves where the driver reads them (and where a query of range 2 reads them back), the
// access-point branches of the port type and of OpMode, the encryption status with its cipher code and the
// PHY-mode command of the TKIP-on-HT rule, the authentication mode and the port's secured state, and the
// privacy filter, transmit power and reload-defaults requests.
#include <cstring>
#include <functional>

#include "driver/frame/cmd_thread.h"
#include "driver/frame/user_cfg.h"
#include "driver/oid/oid_set_legacy.h"
#include "driver/security/cipher_key.h"
#include "driver/softap/mac_table.h"
#include "tests/oid/oid_set_fixture.h"

namespace test_oid_set_legacy {

using kxtest::Bytes;
using kxtest::Le32;

constexpr NDIS_OID kPhysicalMedium = 0x00010202;
constexpr NDIS_OID kMaxLookahead = 0x00010105;
constexpr NDIS_OID kPacketFilter = 0x0001010E;
constexpr NDIS_OID kLookahead = 0x0001010F;
constexpr NDIS_OID kMulticast = 0x01010103;
constexpr NDIS_OID kBssid = 0x0D010101;
constexpr NDIS_OID kSsid = 0x0D010102;
constexpr NDIS_OID kInfrastructure = 0x0D010108;
constexpr NDIS_OID kPowerMode = 0x0D010216;
constexpr NDIS_OID kFrag = 0x0D010209;
// The private twin of a legacy code differs from it in the bit 0x00800000 alone: 0x0D010209
// becomes 0x0D810209. The private codes written as plain numbers in the tests below follow the
// same pattern.
constexpr NDIS_OID kZpFrag = 0x0D810209;
constexpr NDIS_OID kWepStatus = 0x0D01011B;
constexpr NDIS_OID kZpWepStatus = 0x0D81011B;
constexpr NDIS_OID kAuthMode = 0x0D010118;
constexpr NDIS_OID kZpAuthMode = 0x0D810118;
constexpr NDIS_OID kPrivacyFilter = 0x0D010119;
constexpr NDIS_OID kZpPrivacyFilter = 0x0D810119;
constexpr NDIS_OID kReloadDefaults = 0x0D01011C;
constexpr NDIS_OID kTxPower = 0x0D010205;
constexpr NDIS_OID kPmkid = 0x0D010123;
// The literal is unsigned and lies above the range of a signed 32-bit status, so the cast gives it
// the type the results are compared in.
constexpr NDIS_STATUS kMulticastFull = static_cast<NDIS_STATUS>(0xC0010009);

// Builds a request of n six-byte addresses that differ only in their last byte, so an entry of the
// stored list shows which position of the request it came from. The last byte repeats after 256
// entries.
Bytes Macs(size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.insert(b.end(), {0x01, 0x00, 0x5E, 0x00, 0x00, static_cast<uint8_t>(i)});
    return b;
}
// Puts the announced length in front of the name without checking one against the other, so a test
// can announce more than it sends: Ssid(10, "kx-short") is 4 + 8 = 12 bytes long.
Bytes Ssid(uint32_t announced, const std::string& bytes) {
    Bytes b = Le32(announced);
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
}

// Adds two observers to the OID fixture: a byte image of the settings, compared before and after a
// refused request, and the list of PHY-mode commands queued so far.
class LegacySettings : public kxtest::OidSetFixture {
  protected:
    // The settings these requests write, byte for byte.
    Bytes Snapshot() const {
        // The fields are appended in a fixed order and at fixed sizes, so two images are equal
        // only if all the bytes listed here are. A setting that is not added here can change
        // without the refusal test noticing, so a new request with its own field needs a line
        // below.
        Bytes s;
        auto add = [&s](const void* p, size_t n) {
            const auto* b = static_cast<const uint8_t*>(p);
            s.insert(s.end(), b, b + n);
        };
        // The whole structure goes in, which covers the SSID, BSSID, packet filter, cipher and
        // authentication fields without naming them.
        add(&pPort->PortCfg, sizeof(pPort->PortCfg));
        add(&pPort->CommonCfg.FragmentThreshold, sizeof(USHORT));
        add(&pPort->MulticastAddressCount, sizeof(ULONG));
        add(pPort->MulticastAddressList, sizeof(pPort->MulticastAddressList));
        add(&pAd->pNicCfg->CurrentLookahead, sizeof(ULONG));
        add(&pAd->StaCfg.BssType, sizeof(ULONG));
        add(&pAd->PowerMode, sizeof(ULONG));
        add(&pAd->AssocListenInterval, sizeof(USHORT));
        add(&pAd->PrivacyFilterMode, sizeof(ULONG));
        add(&pAd->TxPowerLevel, sizeof(UCHAR));
        // Of each shared key only the length is taken, which is the part the reload-defaults test
        // expects to be cleared.
        for (const CIPHER_KEY& k : pPort->SharedKey) add(&k.KeyLen, 1);
        return s;
    }
    // Returns the commands queued since the test began, in queue order, so a caller that wants
    // those of one request has to note the size beforehand and look at the tail.
    std::vector<uint32_t> PhyModeCommands() const {
        std::vector<uint32_t> v;
        // A payload of another size than 4 is turned into 0xFFFF, which is no byte-wide PHY mode,
        // so a wrongly sized command fails the comparison instead of being read past its end.
        for (const auto& c : QueuedWithId(ZEV_OID_N5_SET_PHY_MODE))
            v.push_back(c.payload.size() == 4 ? c.payload[0] : 0xFFFF);
        return v;
    }
};

// Each row is one malformed or out-of-range request. The loop takes an image of the settings,
// issues the request and requires the same image afterwards, so a request that stores first and
// checks later fails here.
TEST_F(LegacySettings, LengthAndValueRefusalsStoreNothing) {
    struct Case {
        const char* what;
        NDIS_OID oid;
        Bytes request;
        NDIS_STATUS status;
        // Zero means that the row makes no statement about BytesNeeded, not that zero is expected.
        // The 192 of the multicast row is the full list, 32 times 6, and the 14 of the short SSID
        // is the 4-byte length plus the 10 bytes announced.
        uint32_t bytesNeeded;
    } cases[] = {
        {"packet filter of 5 bytes", kPacketFilter, Bytes(5, 1), NDIS_STATUS_INVALID_LENGTH, 4},
        {"packet filter of 3 bytes", kPacketFilter, Bytes(3, 1), NDIS_STATUS_INVALID_LENGTH, 4},
        {"lookahead of 3 bytes", kLookahead, Bytes(3, 1), kxtest::kBufferOverflow, 4},
        {"multicast list of 13 bytes", kMulticast, Bytes(13, 1), NDIS_STATUS_INVALID_LENGTH, 6},
        {"multicast list of 33 addresses", kMulticast, Macs(33), kMulticastFull, 192},
        {"fragmentation threshold of 3 bytes", kFrag, Bytes(3, 1), NDIS_STATUS_INVALID_LENGTH, 0},
        {"fragmentation threshold of 8 bytes", kFrag, Bytes(8, 1), NDIS_STATUS_INVALID_LENGTH, 0},
        {"fragmentation threshold 255", kFrag, Le32(255), NDIS_STATUS_INVALID_DATA, 0},
        {"fragmentation threshold 2347", kZpFrag, Le32(2347), NDIS_STATUS_INVALID_DATA, 0},
        {"power mode of 5 bytes", kPowerMode, Bytes(5, 0), NDIS_STATUS_INVALID_LENGTH, 0},
        {"power mode 3", kPowerMode, Le32(3), NDIS_STATUS_INVALID_DATA, 0},
        {"BSSID of 5 bytes", kBssid, Bytes(5, 2), NDIS_STATUS_INVALID_LENGTH, 0},
        {"BSSID of 7 bytes", kBssid, Bytes(7, 2), NDIS_STATUS_INVALID_LENGTH, 0},
        {"SSID of 33 bytes", kSsid, Ssid(33, std::string(33, 'a')), NDIS_STATUS_INVALID_DATA, 0},
        {"SSID shorter than announced", kSsid, Ssid(10, "kx-short"), NDIS_STATUS_INVALID_LENGTH, 14},
        {"SSID without its length", kSsid, Bytes(3, 0), NDIS_STATUS_INVALID_LENGTH, 4},
        {"infrastructure mode 4", kInfrastructure, Le32(4), NDIS_STATUS_INVALID_DATA, 0},
        {"infrastructure mode of 2 bytes", kInfrastructure, Bytes(2, 0), NDIS_STATUS_INVALID_LENGTH, 4},
        {"encryption status of 3 bytes", kWepStatus, Bytes(3, 0), NDIS_STATUS_INVALID_LENGTH, 4},
        {"authentication mode 8", kAuthMode, Le32(8), NDIS_STATUS_INVALID_DATA, 0},
        {"authentication mode of 5 bytes", kAuthMode, Bytes(5, 0), NDIS_STATUS_INVALID_LENGTH, 0},
        {"privacy filter 2", kPrivacyFilter, Le32(2), NDIS_STATUS_INVALID_DATA, 0},
        {"privacy filter of 2 bytes", kPrivacyFilter, Bytes(2, 0), NDIS_STATUS_INVALID_LENGTH, 0},
        {"transmit power 101", kTxPower, Le32(101), NDIS_STATUS_INVALID_DATA, 0},
        {"transmit power of 5 bytes", kTxPower, Bytes(5, 0), NDIS_STATUS_INVALID_LENGTH, 0},
        {"reload defaults 1", kReloadDefaults, Le32(1), NDIS_STATUS_INVALID_DATA, 0},
        {"reload defaults without a buffer", kReloadDefaults, {}, NDIS_STATUS_INVALID_DATA, 0},
    };
    // The watched settings start away from zero, because a refused request that cleared one would
    // otherwise leave the image unchanged. If reload defaults 1 were obeyed, for instance, the key
    // length 13 would drop to 0.
    pPort->CommonCfg.FragmentThreshold = 1000;
    pPort->MulticastAddressCount = 1;
    pPort->SharedKey[1].KeyLen = 13;
    pAd->PrivacyFilterMode = 1;
    pAd->TxPowerLevel = 40;
    pPort->PortCfg.WepStatus = NDIS_802_11_ENCRYPTION_AES;
    pPort->PortCfg.AuthMode = NDIS_802_11_AUTH_MODE_WPA2_PSK;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The image is taken anew for each row, so a row that does store something fails alone and
        // does not drag the later rows with it.
        const Bytes before = Snapshot();
        const kxhost::OidResult r = Set(c.oid, c.request);
        EXPECT_EQ(r.status, c.status);
        if (c.bytesNeeded != 0) {
            EXPECT_EQ(r.bytesNeeded, c.bytesNeeded);
        }
        EXPECT_EQ(Snapshot(), before);
    }
}

// Walks through the requests that merely copy a value, and checks for each where the value lands
// and how many bytes of the buffer count as read.
TEST_F(LegacySettings, MechanicalSettingsLandWhereTheDriverReadsThem) {
    // Seven bytes fit no 32-bit value, yet the request succeeds and reports all seven as read, so
    // neither length nor content is judged here.
    kxhost::OidResult r = Set(kPhysicalMedium, Bytes(7, 9));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 7u);
    EXPECT_EQ(Set(kMaxLookahead, Le32(1)).status, NDIS_STATUS_SUCCESS);

    r = Set(kPacketFilter, Le32(0x0B));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 4u);
    EXPECT_EQ(pPort->PortCfg.PacketFilter, 0x0Bu);
    // The stored field alone would not show that the host sees the same value, so the filter is
    // also fetched through the query path. The status is asserted because the buffer means nothing
    // after a failed query.
    const kxhost::OidResult q = os_->Query(kPacketFilter, 4);
    ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(q.buffer, Le32(0x0B)) << "the query reads the filter back";
    // The bit 0x10 is the one that the access-point test below expects to be refused, so this line
    // pins down the difference between the two port types.
    r = Set(kPacketFilter, Le32(0x10));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS) << "a station takes any filter";

    // The first four bytes are 0x800 in little-endian order. The fifth is surplus: a longer buffer
    // is accepted, but only four bytes count as read, while the refusal table shows that three are
    // too few.
    r = Set(kLookahead, Bytes{0x00, 0x08, 0, 0, 0xEE});
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 4u);
    EXPECT_EQ(pAd->pNicCfg->CurrentLookahead, 0x800u);

    // Zero is stored as the upper limit 2346, not as zero. 256 and 2346 are the two ends of the
    // accepted range, and the refusal table holds their outer neighbours 255 and 2347.
    struct Frag {
        uint32_t given;
        USHORT stored;
    } frags[] = {{0, 2346}, {256, 256}, {2346, 2346}, {1500, 1500}};
    for (const Frag& f : frags) {
        SCOPED_TRACE(f.given);
        r = Set(kFrag, Le32(f.given));
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.bytesRead, 4u);
        EXPECT_EQ(pPort->CommonCfg.FragmentThreshold, f.stored);
    }
    // The private code writes the same field, and 512 differs from the 1500 left by the last row,
    // so the store is visible.
    EXPECT_EQ(Set(kZpFrag, Le32(512)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->CommonCfg.FragmentThreshold, 512);
}

// The order matters: the full list comes first so that the shorter one has old entries to clear,
// and the empty request comes last so that there is something to remove.
TEST_F(LegacySettings, TheMulticastListIsReplacedAndEmptied) {
    // 32 addresses, 192 bytes, are the most the list takes; one more is refused in the table
    // above.
    kxhost::OidResult r = Set(kMulticast, Macs(32));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 192u);
    EXPECT_EQ(pPort->MulticastAddressCount, 32u);
    r = Set(kMulticast, Macs(2));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->MulticastAddressCount, 2u);
    // Entry 1 of the stored list has to equal bytes 6 to 11 of the request, which shows that the
    // addresses are laid out one after another in the order given.
    const Bytes two = Macs(2);
    EXPECT_EQ(Bytes(pPort->MulticastAddressList[1], pPort->MulticastAddressList[1] + 6),
              Bytes(two.begin() + 6, two.end()));
    EXPECT_EQ(Bytes(pPort->MulticastAddressList[2], pPort->MulticastAddressList[2] + 6), Bytes(6, 0))
        << "no address of the longer list is left behind";
    // A request without data is not a length error here, unlike the 13 bytes in the refusal table:
    // it is a whole list of zero addresses and empties the stored one.
    r = Set(kMulticast, {});
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->MulticastAddressCount, 0u);
}

TEST_F(LegacySettings, AccessPointPortsRefuseTheStationOnlyRequests) {
    // The request consists of two 32-bit words, and the mode goes into the second, at byte offset
    // 4. The port type is changed through the handler itself, and everything below depends on it,
    // hence the assertion.
    Bytes mode(8, 0);
    kxtest::PutLe32(mode, 4, 8);  // DOT11_OPERATION_MODE_EXTENSIBLE_AP
    ASSERT_EQ(Set(0x0D010308, mode).status, NDIS_STATUS_SUCCESS);
    // Starting from an empty filter makes a partial store visible: 0x1B is 0x0B with the bit 0x10
    // added, and the refusal must not leave the 0x0B part behind.
    pPort->PortCfg.PacketFilter = 0;
    kxhost::OidResult r = Set(kPacketFilter, Le32(0x1B));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_DATA) << "bit 0x10 is refused";
    EXPECT_EQ(r.bytesRead, 0u);
    EXPECT_EQ(pPort->PortCfg.PacketFilter, 0u);
    // An access-point port accepts a buffer longer than four bytes and ignores the rest, whereas
    // the station refuses five bytes for the same request.
    r = Set(kPacketFilter, Bytes{0x0B, 0, 0, 0, 0xFF});
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 4u);
    EXPECT_EQ(pPort->PortCfg.PacketFilter, 0x0Bu);
    r = Set(kPacketFilter, Bytes(3, 0));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 4u);
    // Both requests are well formed, so the refusal comes from the port type and not from the
    // length or the value.
    EXPECT_EQ(Set(kLookahead, Le32(64)).status, NDIS_STATUS_INVALID_OID);
    EXPECT_EQ(Set(kMulticast, Macs(1)).status, NDIS_STATUS_INVALID_OID);
}

// The two saving modes are checked in a loop for their listen interval; the mode without power
// saving is checked separately because it also has to take the station out of its sleeping state.
TEST_F(LegacySettings, PowerModesSetDtimReceptionAndTheListenInterval) {
    struct Case {
        uint32_t mode;
        USHORT listen;
    } cases[] = {{NDIS_802_11_POWER_MODE_MAX_PSP, 5}, {NDIS_802_11_POWER_MODE_FAST_PSP, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The flag is cleared before each request, since the previous one has set it and the check
        // at the end of the loop would otherwise pass without the request doing anything.
        pAd->OpStatusFlags &= ~fOP_STATUS_RECEIVE_DTIM;
        EXPECT_EQ(Set(kPowerMode, Le32(c.mode)).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pAd->PowerMode, c.mode);
        EXPECT_EQ(pAd->RequestedPowerMode, c.mode);
        EXPECT_EQ(pAd->AssocListenInterval, c.listen);
        EXPECT_NE(pAd->OpStatusFlags & fOP_STATUS_RECEIVE_DTIM, 0u);
    }
    // The station is put into power saving first, so the zero expected below is the work of the
    // request and not the starting value.
    pAd->StaCfg.Psm = 1;
    pAd->OpStatusFlags &= ~fOP_STATUS_RECEIVE_DTIM;
    EXPECT_EQ(Set(kPowerMode, Le32(NDIS_802_11_POWER_MODE_CAM)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->PowerMode, 0u);
    EXPECT_EQ(pAd->StaCfg.Psm, 0) << "the station wakes at once";
    EXPECT_NE(pAd->OpStatusFlags & fOP_STATUS_RECEIVE_DTIM, 0u);
}

TEST_F(LegacySettings, BssidAndInfrastructureModeAreStoredAsGiven) {
    const Bytes bssid = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
    kxhost::OidResult r = Set(kBssid, bssid);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 6u);
    EXPECT_EQ(Bytes(pPort->PortCfg.Bssid, pPort->PortCfg.Bssid + 6), bssid);
    // The legacy infrastructure mode (IBSS 0, infrastructure 1, automatic 2) is mapped to the desired BSS type
    // (independent 2, infrastructure 1; automatic is taken as infrastructure); any other value is refused and
    // leaves the type as it was. pennoc's query answers the stored type (ostrel's the legacy value back).
    struct Case {
        // After the first row, every accepted value follows a row that stored the other type, so
        // each mapping shows as a change. The refusals come once while the type is 2 and once
        // while it is 1, which shows that they keep the current type and do not fall back to a
        // fixed one.
        uint32_t given;
        NDIS_STATUS status;
        ULONG stored;
    } cases[] = {{0, NDIS_STATUS_SUCCESS, 2},
                 {1, NDIS_STATUS_SUCCESS, 1},
                 {0, NDIS_STATUS_SUCCESS, 2},
                 {2, NDIS_STATUS_SUCCESS, 1},
                 {0, NDIS_STATUS_SUCCESS, 2},
                 {3, NDIS_STATUS_INVALID_DATA, 2},
                 {0xFFFFFFFF, NDIS_STATUS_INVALID_DATA, 2},
                 {1, NDIS_STATUS_SUCCESS, 1},
                 {4, NDIS_STATUS_INVALID_DATA, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(Set(kInfrastructure, Le32(c.given)).status, c.status);
        EXPECT_EQ(pAd->StaCfg.BssType, c.stored);
        // The query also runs after the refused rows, where it has to succeed and return the type
        // stored by an earlier row.
        const kxhost::OidResult q = os_->Query(kInfrastructure, 4);
        EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(q.buffer, Le32(c.stored));
    }
    // The private code maps the same way.
    EXPECT_EQ(Set(0x0D810108, Le32(0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->StaCfg.BssType, 2u);
    EXPECT_EQ(Set(0x0D810108, Le32(1)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->StaCfg.BssType, 1u);
    // The driver's access point only traces them.
    pAd->OpMode = OPMODE_AP;
    // The request succeeds although nothing is stored, so the status alone does not tell a host
    // that the address was taken. The station's address from the start of the test must still be
    // there.
    EXPECT_EQ(Set(kBssid, Bytes(6, 0xAA)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Set(kInfrastructure, Le32(2)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Bytes(pPort->PortCfg.Bssid, pPort->PortCfg.Bssid + 6), bssid);
    EXPECT_EQ(pAd->StaCfg.BssType, 1u);
    pAd->OpMode = OPMODE_STA;
}

TEST_F(LegacySettings, AccessPointSsidIsTakenOnlyFromThePrivateCode) {
    pAd->OpMode = OPMODE_AP;
    // The ready mark is cleared so that the private request can be seen to set it.
    pPort->SoftAP.bSoftApReady = 0;
    // The old name fills the field with x and claims the full 32 bytes, so any byte that the new
    // name fails to clear stays recognisable.
    std::memset(pPort->PortCfg.Ssid, 'x', sizeof(pPort->PortCfg.Ssid));
    pPort->PortCfg.SsidLen = 32;
    // The standard code answers with success but is ignored in this mode, which the unchanged
    // length of 32 shows.
    EXPECT_EQ(SetAtDispatch(kSsid, Ssid(5, "kx-ap")).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortCfg.SsidLen, 32);
    // The private code clears the old SSID; a length above 32 takes no byte past the record.
    EXPECT_EQ(SetAtDispatch(0x0D810102, Ssid(0x105, "kx-ap")).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortCfg.SsidLen, 5);
    EXPECT_EQ(Bytes(pPort->PortCfg.Ssid, pPort->PortCfg.Ssid + 6), (Bytes{'k', 'x', '-', 'a', 'p', 0}));
    EXPECT_EQ(pPort->SoftAP.bSoftApReady, 1);
    pAd->OpMode = OPMODE_STA;
}

// One request has to bring five cipher words into step, clear the mixed cipher, set the cipher
// code and raise the change mark only on a real change. Values out of range and WEP without a peer
// entry follow after the table.
TEST_F(LegacySettings, StationEncryptionStatusSetsTheCipherWordsAndCode) {
    PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    ASSERT_NE(pAp, nullptr);
    // Thirteen bytes are the key size of 128-bit WEP, which is the code that the row with value 0
    // expects.
    pAp->PairwiseKey.KeyLen = 13;
    // The station keeps the native cipher the legacy value names (the network match and the key checks
    // read it); the cipher code comes from the legacy value.
    struct Case {
        uint32_t value;
        ULONG native;
        // Values come in pairs that store the same native cipher but differ in the code: 6 and 7
        // both store CCMP, yet only 6 gives CIPHER_AES. In the same way 4 gives a code and 5 none,
        // and 0 gives one and 2 none.
        UCHAR code;
    } cases[] = {{6, DOT11_CIPHER_ALGO_CCMP, CIPHER_AES},   {4, DOT11_CIPHER_ALGO_TKIP, CIPHER_TKIP},
                 {0, DOT11_CIPHER_ALGO_WEP, CIPHER_WEP128}, {1, DOT11_CIPHER_ALGO_NONE, CIPHER_NONE},
                 {7, DOT11_CIPHER_ALGO_CCMP, CIPHER_NONE},  {5, DOT11_CIPHER_ALGO_TKIP, CIPHER_NONE},
                 {2, DOT11_CIPHER_ALGO_WEP, CIPHER_NONE},   {3, DOT11_CIPHER_ALGO_NONE, CIPHER_NONE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A mixed cipher left from before has to be cleared by the request, so it is set to a
        // nonzero value ahead of every row.
        pPort->PortCfg.MixedCipher = 3;
        pAd->pNicCfg->bSecurityChanged = 0;
        // This has to be worked out before the request, which overwrites WepStatus. The rows are
        // ordered so that each one after the first names another cipher than the row before it,
        // for example TKIP after CCMP.
        const bool differs = pPort->PortCfg.WepStatus != c.native;
        EXPECT_EQ(Set(kWepStatus, Le32(c.value)).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pPort->PortCfg.WepStatus, c.native);
        EXPECT_EQ(pPort->PortCfg.UnicastCipherAlgorithm, c.native);
        EXPECT_EQ(pPort->PortCfg.SavedCipher, c.native);
        EXPECT_EQ(pPort->PortCfg.PairCipher, c.native);
        EXPECT_EQ(pPort->PortCfg.GroupCipher, c.native);
        EXPECT_EQ(pPort->PortCfg.MixedCipher, 0u);
        EXPECT_EQ(pPort->PairCipherAlg, c.code);
        EXPECT_EQ(pAd->pNicCfg->bSecurityChanged, differs ? 1 : 0);
    }
    // A value above 7 is not stored, yet succeeds.
    EXPECT_EQ(Set(kWepStatus, Le32(8)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Set(kWepStatus, Le32(0xFFFFFFFF)).status, NDIS_STATUS_SUCCESS);
    // The last row of the table stored this value, so finding it here means that neither 8 nor
    // 0xFFFFFFFF replaced it.
    EXPECT_EQ(pPort->PortCfg.WepStatus, DOT11_CIPHER_ALGO_NONE);
    // WEP without a peer access point entry: the words are replaced, the request refused.
    const USHORT role = pAp->WlanIdxRole;
    // Giving the entry a role that the lookup does not ask for hides it without removing it. The
    // old role is kept and put back at the end, and the assertion below makes sure that the lookup
    // really misses.
    pAp->WlanIdxRole = 99;
    ASSERT_EQ(MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP), nullptr);
    // This refusal is an exception to the rule of the first test: the cipher words have already
    // changed to WEP when the request fails.
    EXPECT_EQ(Set(kWepStatus, Le32(0)).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(pPort->PortCfg.WepStatus, DOT11_CIPHER_ALGO_WEP);
    EXPECT_EQ(pPort->PairCipherAlg, CIPHER_NONE);
    pAp->WlanIdxRole = role;
}

TEST_F(LegacySettings, TkipOnHtQueuesTheLegacyPhyMode) {
    pPort->ProhibitTKIPonHT = 1;
    // This is the configured mode, which is what the rows with status 1 and 6 expect in the queue,
    // whatever mode is current.
    pPort->CommonCfg.InitPhyMode = PHY_11BGN_MIXED;
    struct Case {
        UCHAR phy;
        uint32_t status;
        // The command expected for the row, or none. PHY_11G with TKIP queues nothing because
        // there is no HT to give up; PHY_11VHT5G_ONLY is queued as itself; and the last row queues
        // the configured mode although it is already the current one.
        std::vector<uint32_t> queued;
    } cases[] = {
        // TKIP (enabled or key absent) and WEP lower an HT mode; disabled and AES put the configured one back.
        {PHY_11BGN_MIXED, 4, {PHY_11BG_MIXED}},
        {PHY_11ABGN_MIXED, 5, {PHY_11ABG_MIXED}},
        {PHY_11N, 4, {PHY_11G}},
        {PHY_11AN_MIXED, 0, {PHY_11A}},
        {PHY_11VHT, 2, {PHY_11ABG_MIXED}},
        {PHY_11VHT5G_ONLY, 4, {PHY_11VHT5G_ONLY}},
        {PHY_11G, 4, {}},
        {PHY_11N, 1, {PHY_11BGN_MIXED}},
        {PHY_11BGN_MIXED, 6, {PHY_11BGN_MIXED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.phy));
        // The current mode is written directly for each row, so a row does not depend on whether
        // the command of the row before was carried out.
        pPort->CommonCfg.PhyMode = c.phy;
        const size_t before = PhyModeCommands().size();
        ASSERT_EQ(SetAtDispatch(kWepStatus, Le32(c.status)).status, NDIS_STATUS_SUCCESS);
        const std::vector<uint32_t> all = PhyModeCommands();
        // Only the commands added by this request are compared. An empty tail is a valid result
        // and matches the row that expects none.
        EXPECT_EQ(std::vector<uint32_t>(all.begin() + static_cast<long>(before), all.end()), c.queued);
    }
    pPort->ProhibitTKIPonHT = 0;
    const size_t before = PhyModeCommands().size();
    ASSERT_EQ(SetAtDispatch(kWepStatus, Le32(1)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(PhyModeCommands().size(), before) << "without the registry switch nothing is queued";
    // A PHY-mode change the command queue refuses is the request's failure, for the station and for the
    // driver's own access point (its private code).
    pPort->ProhibitTKIPonHT = 1;
    pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
    // With every command record taken, the next PHY-mode command cannot be queued. This stands at
    // the end because nothing in the test gives the records back.
    ASSERT_TRUE(TakeEveryCommandRecord());
    EXPECT_EQ(SetAtDispatch(kWepStatus, Le32(1)).status, NDIS_STATUS_RESOURCES);
    pAd->OpMode = OPMODE_AP;
    // The driver's access point needs the private code here, since the standard one leaves its
    // encryption status alone, as the next test shows.
    EXPECT_EQ(SetAtDispatch(kZpWepStatus, Le32(4)).status, NDIS_STATUS_RESOURCES);
    pAd->OpMode = OPMODE_STA;
}

TEST_F(LegacySettings, AccessPointEncryptionStatusComesOnlyThroughThePrivateCode) {
    pAd->OpMode = OPMODE_AP;
    // The status starts at 1 and the key index at 0, so both differ from what the private request
    // is expected to leave, 4 and 1.
    pPort->PortCfg.WepStatus = 1;
    pPort->PortCfg.DefaultKeyId = 0;
    EXPECT_EQ(Set(kWepStatus, Le32(4)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortCfg.WepStatus, 1u) << "the standard code changes nothing";
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 0);
    EXPECT_EQ(Set(kZpWepStatus, Le32(4)).status, NDIS_STATUS_SUCCESS);
    // The access point keeps the legacy number as given, whereas the station test above expects
    // the same 4 to be stored as the native TKIP cipher.
    EXPECT_EQ(pPort->PortCfg.WepStatus, 4u);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 1);
    // The index goes back to 0 so that the refused request can be seen to move it, while the
    // status has to keep the 4 from before.
    pPort->PortCfg.DefaultKeyId = 0;
    EXPECT_EQ(Set(kZpWepStatus, Le32(9)).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(pPort->PortCfg.WepStatus, 4u);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 1) << "a refused value of 4 or more still moves the key index";
    EXPECT_EQ(Set(kZpWepStatus, Bytes(3, 0)).status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(Set(kZpWepStatus, Le32(0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortCfg.WepStatus, 0u);
    pAd->OpMode = OPMODE_STA;
}

TEST_F(LegacySettings, StationAuthenticationModeAlwaysLeavesThePortNotSecured) {
    struct Case {
        const char* what;
        // 1 is an infrastructure BSS and 2 an independent one, as in the mapping of the
        // infrastructure mode above.
        ULONG bssType;
        uint32_t value;
        // Runs just before the request and sets up the Wi-Fi Direct state that two of the rows
        // need; the loop clears that state again after each row.
        std::function<void()> arrange;
        NDIS_STATUS status;
        // The rows build on one another: a refused one expects the mode that the last accepted one
        // left, here the 7 of WPA2-PSK. The registrar row follows one that stored 6, so its 7
        // shows that the requested shared key was replaced and not just ignored.
        ULONG stored;
    } cases[] = {
        {"open", 1, 0, [] {}, NDIS_STATUS_SUCCESS, DOT11_AUTH_ALGO_80211_OPEN},
        {"shared key", 1, 1, [] {}, NDIS_STATUS_SUCCESS, DOT11_AUTH_ALGO_80211_SHARED_KEY},
        {"auto switch", 1, 2, [] {}, NDIS_STATUS_SUCCESS, DOT11_AUTH_ALGO_80211_OPEN},
        {"WPA2-PSK", 1, 7, [] {}, NDIS_STATUS_SUCCESS, 7},
        {"WPA-None in an infrastructure BSS", 1, 5, [] {}, NDIS_STATUS_NOT_ACCEPTED, 7},
        {"WPA in an IBSS", 2, 3, [] {}, NDIS_STATUS_NOT_ACCEPTED, 7},
        {"WPA-PSK in an IBSS", 2, 4, [] {}, NDIS_STATUS_NOT_ACCEPTED, 7},
        {"WPA2 in an IBSS", 2, 6, [] {}, NDIS_STATUS_NOT_ACCEPTED, 7},
        {"WPA-None in an IBSS", 2, 5, [] {}, NDIS_STATUS_SUCCESS, 5},
        {"WPA2 in an infrastructure BSS", 1, 6, [] {}, NDIS_STATUS_SUCCESS, 6},
        {"shared key while a Wi-Fi Direct registrar runs", 1, 1, [this] { pPort->P2PCfg.P2PConnectState = 23; },
         NDIS_STATUS_SUCCESS, 7},
        {"open beside an autonomous group owner", 1, 0, [this] { pPort->P2PCfg.GoIntent = 16; }, NDIS_STATUS_SUCCESS,
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pAd->StaCfg.BssType = c.bssType;
        // The port is marked as secured and the supplicant state made nonzero before every row,
        // because the preceding request has reset the first and perhaps the second.
        pAd->StaCfg.PortSecured = WPA_802_1X_PORT_SECURED;
        pAd->StaCfg.WpaState = 3;
        c.arrange();
        EXPECT_EQ(Set(kAuthMode, Le32(c.value)).status, c.status);
        EXPECT_EQ(pPort->PortCfg.AuthMode, c.stored);
        EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_NOT_SECURED);
        // The supplicant state is reset only by an accepted request that ends in a mode other than
        // 4 or 7. Open resets it from 3 to 0, WPA2-PSK keeps the 3, and so does every refusal.
        const bool keepsSupplicant = c.status != NDIS_STATUS_SUCCESS || c.stored == 4 || c.stored == 7;
        EXPECT_EQ(pAd->StaCfg.WpaState, keepsSupplicant ? 3u : 0u);
        // Without this the Wi-Fi Direct state of one row would still steer the mode chosen in the
        // next.
        pPort->P2PCfg.P2PConnectState = 0;
        pPort->P2PCfg.GoIntent = 0;
    }
    pAd->StaCfg.PortSecured = WPA_802_1X_PORT_SECURED;
    EXPECT_EQ(Set(kAuthMode, Le32(9)).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_NOT_SECURED) << "also after a refusal";
    // The first request brings the mode to 6. Only then is the mark cleared, so that repeating the
    // 6 shows no change and going to open afterwards shows one.
    EXPECT_EQ(Set(kAuthMode, Le32(6)).status, NDIS_STATUS_SUCCESS);
    pAd->pNicCfg->bSecurityChanged = 0;
    EXPECT_EQ(Set(kAuthMode, Le32(6)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->pNicCfg->bSecurityChanged, 0) << "the same mode again changes nothing";
    EXPECT_EQ(Set(kAuthMode, Le32(0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->pNicCfg->bSecurityChanged, 1);
}

TEST_F(LegacySettings, AccessPointAuthenticationModeRestartsTheGroupKeyBookkeeping) {
    pAd->OpMode = OPMODE_AP;
    pPort->PortCfg.AuthMode = 0;
    // The standard code is refused outright here, whereas the standard encryption status on an
    // access point succeeds without effect.
    EXPECT_EQ(Set(kAuthMode, Le32(4)).status, NDIS_STATUS_NOT_ACCEPTED);
    EXPECT_EQ(pPort->PortCfg.AuthMode, 0u);
    // Both counters get values that the request has to replace: the first goes to zero, the second
    // to the number of entries in the station table.
    pPort->SoftAP.REKEYCOUNTER = 17;
    pPort->SoftAP.ApCfg.GKeyDoneStations = 9;
    EXPECT_EQ(Set(kZpAuthMode, Le32(7)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortCfg.AuthMode, 7u);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 1);
    EXPECT_EQ(pPort->SoftAP.REKEYCOUNTER, 0u);
    EXPECT_EQ(pPort->SoftAP.ApCfg.GKeyDoneStations, pPort->MacTab.Size);
    // The key index follows the mode: 7 has set it to 1, and shared key takes it back to 0.
    EXPECT_EQ(Set(kZpAuthMode, Le32(1)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 0);
    // The index 3 is neither of the values a request leaves, so the 1 found after the refused mode
    // 11 shows that the bookkeeping ran while the mode stayed at 7.
    pPort->PortCfg.AuthMode = 7;
    pPort->PortCfg.DefaultKeyId = 3;
    pPort->SoftAP.REKEYCOUNTER = 17;
    EXPECT_EQ(Set(kZpAuthMode, Le32(11)).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(pPort->PortCfg.AuthMode, 7u);
    EXPECT_EQ(pPort->PortCfg.DefaultKeyId, 1) << "a refusal still restarts the bookkeeping";
    EXPECT_EQ(pPort->SoftAP.REKEYCOUNTER, 0u);
    EXPECT_EQ(Set(kZpAuthMode, Bytes(2, 0)).status, NDIS_STATUS_INVALID_LENGTH);
    pAd->OpMode = OPMODE_STA;
}

TEST_F(LegacySettings, GeneralRequestsByTheirStandardCodes) {
    EXPECT_EQ(Set(kPrivacyFilter, Le32(1)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->PrivacyFilterMode, 1u);
    EXPECT_EQ(Set(kPrivacyFilter, Le32(0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->PrivacyFilterMode, 0u);
    // 100 is the upper end of the accepted range; the refusal table holds 101.
    EXPECT_EQ(Set(kTxPower, Le32(100)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->TxPowerLevel, 100);
    // All keys get a length first, so the loop after the request proves that each of them was
    // cleared and not just the first.
    for (CIPHER_KEY& k : pPort->SharedKey) k.KeyLen = 5;
    EXPECT_EQ(Set(kReloadDefaults, Le32(0)).status, NDIS_STATUS_SUCCESS);
    for (const CIPHER_KEY& k : pPort->SharedKey) EXPECT_EQ(k.KeyLen, 0);
    // The private codes and the PMKID request reach the handler and change nothing.
    EXPECT_EQ(Set(kZpPrivacyFilter, Le32(7)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Set(0x0D810205, Le32(1000)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Set(kPmkid, Bytes(3, 0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->PrivacyFilterMode, 0u);
    EXPECT_EQ(pAd->TxPowerLevel, 100);
    // Reload defaults acts only for the station.
    pAd->OpMode = OPMODE_AP;
    // The keys were cleared above, so one gets a length again to show that the same request leaves
    // it alone in the access-point mode.
    pPort->SharedKey[2].KeyLen = 13;
    EXPECT_EQ(Set(kReloadDefaults, Le32(0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->SharedKey[2].KeyLen, 13);
    pAd->OpMode = OPMODE_STA;
}

}  // namespace test_oid_set_legacy
