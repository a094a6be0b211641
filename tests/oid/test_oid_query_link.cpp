// The association, statistics, link-speed and security-setting queries: the records as the operating
// system reads them (list heads, entry offsets and counts of the published layouts), the states in which
// they answer nothing, and the group-owner condition.
#include <cstring>

#include "driver/chip/phy_cfg.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/softap/mac_table.h"
#include "host/native_wifi_os.h"
#include "tests/oid/query_fixture.h"

namespace test_oid_query_link {

using kxtest::GetLe32;
using kxtest::GetLe64;
using kxtest::kBufferOverflow;
using kxtest::kFill;
using kxtest::kUntouched;
using kxtest::QBytes;

constexpr NDIS_OID kEnumAssociationInfo = 0x0E01018D;
constexpr NDIS_OID kStatistics = 0x0E020183;
constexpr NDIS_OID kLinkParameters = 0x00010208;
constexpr NDIS_OID kActivePhyList = 0x0E010195;
constexpr NDIS_OID kPortState = 0x0001020E;
constexpr uint8_t kAp[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Builds on the shared query fixture with two ready-made link states: a connected infrastructure
// station and a chain of three ad hoc peers. Tests call these helpers when they need them, so a
// test that calls neither starts from whatever the base fixture set up.
class QueryLink : public kxtest::QueryFixture {
  protected:
    // The adapter's peer list points into peers_, a member of this fixture. The pointer and the
    // count are therefore cleared before the base teardown runs and before the fixture's storage
    // goes away.
    void TearDown() override {
        pAd->pAdhocPeerInUse = nullptr;
        pAd->AdhocPeerInUseCount = 0;
        QueryFixture::TearDown();
    }
    // Sets the fields that the association record is built from. The values are chosen so that a
    // misplaced field shows: 0x0431, 100 and 0xC005 all differ, and the up time has eight
    // different bytes, so a swapped or truncated half would be noticed.
    void Connect() {
        pAd->StaCfg.BssType = 1;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        memcpy(pPort->PortCfg.Bssid, kAp, 6);
        pPort->MlmeAux.CapabilityInfo = 0x0431;
        pPort->MlmeAux.BeaconPeriod = 100;
        pPort->MlmeAux.Aid = 0xC005;
        pAd->AssociationState = 3;
        pAd->AssociationUpTime = 0x0123456789ABCDEFull;
    }
    ADHOC_PEER_RECORD peers_[3] = {};
    // Links the peers in index order and gives each one recognisable values: the last address byte
    // is i + 1 and the beacon period is 200 + i. The first peer has state 0 and the others 3, so
    // the one state that is translated in the answer sits beside states that pass through
    // unchanged.
    void ThreeAdhocPeers() {
        pAd->StaCfg.BssType = 2;
        for (int i = 0; i < 3; ++i) {
            ADHOC_PEER_RECORD& p = peers_[i];
            p.pNext = i < 2 ? &peers_[i + 1] : nullptr;
            const UCHAR addr[6] = {0x02, 0, 0, 0, 0, static_cast<UCHAR>(i + 1)};
            memcpy(p.Addr, addr, 6);
            memcpy(p.Bssid, kAp, 6);
            p.CapabilityInfo = 0x0002;
            p.BeaconPeriod = static_cast<USHORT>(200 + i);
            p.AssocState = i == 0 ? 0 : 3;
        }
        // The head pointer and the count are separate fields and have to agree: three linked
        // records, the last with a null pNext, and a count of 3.
        pAd->pAdhocPeerInUse = &peers_[0];
        pAd->AdhocPeerInUseCount = 3;
    }
};

TEST_F(QueryLink, AssociationInfoOfAConnectedInfrastructureStation) {
    // One entry needs 16 header bytes plus 328 entry bytes, 344 in all. With 343 the request
    // fails, and the buffer must still hold its fill pattern throughout.
    auto a = Ask(kEnumAssociationInfo, 343);
    EXPECT_EQ(a.status, kBufferOverflow);
    EXPECT_EQ(a.needed, 344u);
    EXPECT_EQ(a.buffer, QBytes(343, kFill));

    Connect();
    kxhost::NativeWifiOs os(host_);
    const auto r = os.Query(kEnumAssociationInfo, 400);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesWritten, 344u);
    const QBytes& b = r.buffer;
    EXPECT_EQ(QBytes(b.begin(), b.begin() + 4), (QBytes{0x80, 1, 0x58, 0x01}));  // Size 344
    EXPECT_EQ(GetLe32(b, 4), 1u);
    EXPECT_EQ(GetLe32(b, 8), 1u);
    // The two counts end at offset 12, but the entry starts at 16 because it contains 64-bit
    // fields and needs 8-byte alignment. The offsets below are relative to this start.
    const size_t e = 16;                                                             // DOT11_ASSOCIATION_INFO_EX
    EXPECT_EQ(QBytes(b.begin() + e, b.begin() + e + 6), QBytes(kAp, kAp + 6));       // PeerMacAddress
    EXPECT_EQ(QBytes(b.begin() + e + 6, b.begin() + e + 12), QBytes(kAp, kAp + 6));  // BSSID
    EXPECT_EQ(b[e + 12] | (b[e + 13] << 8), 0x0431);                                 // usCapabilityInformation
    EXPECT_EQ(b[e + 14] | (b[e + 15] << 8), 100);                                    // usListenInterval
    // The 255 rate bytes cover e + 16 to e + 270. One padding byte follows, which is not checked,
    // so that the 16-bit association ID can start at e + 272.
    EXPECT_EQ(QBytes(b.begin() + e + 16, b.begin() + e + 271), QBytes(255, 0));      // ucPeerSupportedRates
    EXPECT_EQ(b[e + 272] | (b[e + 273] << 8), 0xC005);                               // usAssociationID
    // The ID ends at e + 274, and two padding bytes bring this 32-bit field to e + 276. In the
    // same way four padding bytes follow the power mode, so the up time starts at e + 288.
    EXPECT_EQ(GetLe32(b, e + 276), 3u);                                              // dot11AssociationState
    EXPECT_EQ(GetLe32(b, e + 280), 0u);                                              // dot11PowerMode
    EXPECT_EQ(GetLe64(b, e + 288), 0x0123456789ABCDEFull);                           // liAssociationUpTime
    // This runs to the end of the 400-byte buffer: 88 bytes, of which 32 belong to the entry and
    // 56 lie beyond the 344 bytes reported as written.
    EXPECT_EQ(QBytes(b.begin() + e + 296, b.end()), QBytes(400 - e - 296, 0));       // counters and the rest
    host_.Run(kxsim::Ms(10));
    os.ReturnHeldNow();
}

// In the invalid state the handler has already prepared the record header but sets neither the
// written nor the needed count. An access-point port is different: there the OID itself is
// refused.
TEST_F(QueryLink, AssociationInfoWithoutAnAssociationIsAnInvalidStateWithTheHeaderOnly) {
    pAd->StaCfg.BssType = 1;
    pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
    auto a = Ask(kEnumAssociationInfo, 360);
    EXPECT_EQ(a.status, kxtest::kInvalidState);
    EXPECT_EQ(a.written, kUntouched);
    EXPECT_EQ(a.needed, kUntouched);
    EXPECT_EQ(a.buffer, kxtest::Record(360, 344));
    pAd->StaCfg.BssType = 2;  // an IBSS without peers
    EXPECT_EQ(Ask(kEnumAssociationInfo, 360).status, kxtest::kInvalidState);
    AsAccessPoint();
    EXPECT_EQ(Ask(kEnumAssociationInfo, 360).status, NDIS_STATUS_INVALID_OID);
}

// Each peer takes 328 bytes after the 16-byte header. A 700-byte buffer holds two, 16 + 2 * 328 =
// 672, while three need 1000. The overflow answer is still usable: it carries the two entries that
// fit, the entry count 2 at offset 4 and the total 3 at offset 8.
TEST_F(QueryLink, AdhocPeersThatDoNotFitAreCountedAndAsked) {
    ThreeAdhocPeers();
    auto a = Ask(kEnumAssociationInfo, 700);
    EXPECT_EQ(a.status, kBufferOverflow);
    EXPECT_EQ(a.written, 672u);
    EXPECT_EQ(a.needed, 1000u);
    EXPECT_EQ(GetLe32(a.buffer, 4), 2u);
    EXPECT_EQ(GetLe32(a.buffer, 8), 3u);
    for (int i = 0; i < 2; ++i) {
        const size_t e = 16 + 328 * i;
        EXPECT_EQ(a.buffer[e + 5], i + 1);                               // the peer's address
        EXPECT_EQ(a.buffer[e + 14] | (a.buffer[e + 15] << 8), 200 + i);  // its beacon period
        // The first peer's state 0 is reported as 1 (not authenticated).
        EXPECT_EQ(GetLe32(a.buffer, e + 276), i == 0 ? 1u : 3u);
    }
    // With exactly 1000 bytes all three peers fit, and the needed count is left alone on success.
    a = Ask(kEnumAssociationInfo, 1000);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, 1000u);
    EXPECT_EQ(a.needed, kUntouched);
    EXPECT_EQ(GetLe32(a.buffer, 8), 3u);
}

TEST_F(QueryLink, StatisticsNeedOnePhyBlockPerSupportedPhyType) {
    // The size is checked in two steps. Below the fixed 400-byte record the answer asks for just
    // 400 and leaves the written count untouched. From 400 on, the PHY count is taken into
    // account, the full size is asked for and the written count becomes 0.
    auto a = Ask(kStatistics, 399);
    EXPECT_EQ(a.status, kBufferOverflow);
    EXPECT_EQ(a.needed, 400u);
    EXPECT_EQ(a.written, kUntouched);

    const ULONG phys = pAd->pSupportedPhyTypes->uNumOfEntries;
    // With at least two PHY types, the first and last blocks are different, so the counters set
    // below in block 0 and block phys - 1 cannot overwrite each other.
    ASSERT_GE(phys, 2u);
    // The PHY blocks start at 256, so the 400-byte record already holds one. The required size
    // therefore exceeds the blocks in use by 144 bytes: with two types it is 688, while the second
    // block ends at 544.
    const UINT size = 400 + 144 * phys;  // the declared record (one PHY block) and a block per PHY type
    a = Ask(kStatistics, 400);
    EXPECT_EQ(a.status, kBufferOverflow);
    EXPECT_EQ(a.needed, size);
    EXPECT_EQ(a.written, 0u);

    pPort->ullTKIPCounterMeasuresInvoked = 2;
    pPort->MacUcastCounters.ullWEPExcludedCount = 11;
    pPort->MacMcastCounters.ullDecryptFailureCount = 12;
    pPort->PhyCounters[0].ullTransmittedFrameCount = 13;
    pPort->PhyCounters[phys - 1].ullFCSErrorCount = 14;
    // Cleared here so that the 1 found after the query can only come from the query: reading the
    // statistics also requests a refresh of the BSS list.
    pAd->pNicCfg->bBssListRefresh = 0;
    kxhost::NativeWifiOs os(host_);
    const auto r = os.Query(kStatistics, size + 8);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesWritten, size);
    EXPECT_EQ(r.bytesNeeded, 0u);
    const QBytes& b = r.buffer;
    EXPECT_EQ(QBytes(b.begin(), b.begin() + 4), (QBytes{0x80, 1, 0x90, 0x01}));  // Size 400
    EXPECT_EQ(GetLe64(b, 16), 2u);                                               // ullTKIPCounterMeasuresInvoked
    // The unicast and multicast counters are blocks of 14 64-bit values, at 32 and 144, and a PHY
    // block has 18. The indexes 13 and 17 used below are the last value of their block, so they
    // also confirm the block lengths.
    EXPECT_EQ(GetLe64(b, 32 + 4 * 8), 11u);                                      // unicast ullWEPExcludedCount
    EXPECT_EQ(GetLe64(b, 144 + 13 * 8), 12u);                                    // multicast ullDecryptFailureCount
    EXPECT_EQ(GetLe64(b, 256), 13u);                                             // PHY 0 ullTransmittedFrameCount
    EXPECT_EQ(GetLe64(b, 256 + 144 * (phys - 1) + 17 * 8), 14u);                 // last PHY ullFCSErrorCount
    EXPECT_EQ(pAd->pNicCfg->bBssListRefresh, 1u);
    // On an access-point port the same answer, both counts cleared first.
    AsAccessPoint();
    a = Ask(kStatistics, 399);
    EXPECT_EQ(a.written, 0u);
    EXPECT_EQ(a.needed, 400u);
    host_.Run(kxsim::Ms(10));
    os.ReturnHeldNow();
}

// One rate situation and the speed it must produce. The peer entry and the port each have a
// transmit word, and the cases give them different contents to show which of the two the speed is
// taken from.
struct SpeedCase {
    const char* name;
    ULONG subtype;
    ULONG peerMode, peerMcs;                   // the peer-AP entry's transmit word
    ULONG portMode, portMcs, portBw, portSgi;  // the port's transmit word
    ULONG txPath;
    USHORT htCapInfo;
    ULONGLONG speed;  // bit/s
};

TEST_F(QueryLink, LinkSpeedFromTheRateInUse) {
    // The loop writes through this entry, so the test stops here if the table has none.
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByRole(pPort, 1);
    ASSERT_NE(pEntry, nullptr);
    // With a CCK or OFDM peer the peer's word decides, and a CCK index without a rate falls back
    // to 1 Mbit/s. With an HT peer the port's word decides: the second HT case has peer MCS 0 but
    // gives the 300 Mbit/s of port MCS 15. For the last two subtypes the port's MCS 0 does not
    // limit the result. Two paths give 130 Mbit/s, and one path with the capability bit set gives
    // 135, the 40 MHz rate, although the port's bandwidth field is 0.
    const SpeedCase cases[] = {
        {"OFDM MCS 7", 0, 1, 7, 0, 0, 0, 0, 1, 0, 54000000},
        {"CCK MCS 2", 0, 0, 2, 0, 0, 0, 0, 1, 0, 5500000},
        {"CCK MCS 9 (none)", 0, 0, 9, 0, 0, 0, 0, 1, 0, 1000000},
        {"HT MCS 7 20 MHz long GI", 0, 2, 7, 2, 7, 0, 0, 1, 0, 65000000},
        {"HT MCS 15 40 MHz short GI", 1, 2, 0, 2, 15, 1, 1, 1, 0, 300000000},
        {"group owner, two transmit paths", 3, 2, 0, 2, 0, 0, 0, 2, 0, 130000000},
        {"SoftAP, one path, HT capability bits 0-1 = 1", 4, 3, 0, 2, 0, 0, 0, 1, 0x0001, 135000000},
    };
    // TxPath is one field of this word, so the whole word is saved and put back after the loop.
    const auto savedAnt = pAd->HwCfg.AntCfgNic.word;
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->PortSubtype = c.subtype;
        // The write macros set single fields. Starting each word from zero keeps bits of the
        // previous case out of this one.
        pEntry->TxPhyCfg = 0;
        WRITE_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg, c.peerMode);
        WRITE_PHY_CFG_MCS(pAd, &pEntry->TxPhyCfg, c.peerMcs);
        ULONG& tx = pPort->CommonCfg.TxPhyCfg;
        tx = 0;
        WRITE_PHY_CFG_MODE(pAd, &tx, c.portMode);
        WRITE_PHY_CFG_MCS(pAd, &tx, c.portMcs);
        WRITE_PHY_CFG_BW(pAd, &tx, c.portBw);
        WRITE_PHY_CFG_SHORT_GI(pAd, &tx, c.portSgi);
        pAd->HwCfg.AntCfgNic.field.TxPath = c.txPath;
        pPort->CommonCfg.HtCapability.HtCapInfo = c.htCapInfo;
        pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = 0;
        const auto a = Ask(kLinkParameters, 40);
        ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a.written, 32u);
        QBytes expected = kxtest::Record(40, 32);
        kxtest::PutLe32(expected, 4, 1);  // MediaDuplexStateHalf
        // Transmit and receive speed are 64-bit values at offsets 8 and 16, written here as low
        // and high halves. Both directions must report the same speed, and the 8 bytes after the
        // 32-byte record are compared as well.
        kxtest::PutLe32(expected, 8, static_cast<uint32_t>(c.speed));
        kxtest::PutLe32(expected, 12, static_cast<uint32_t>(c.speed >> 32));
        kxtest::PutLe32(expected, 16, static_cast<uint32_t>(c.speed));
        kxtest::PutLe32(expected, 20, static_cast<uint32_t>(c.speed >> 32));
        kxtest::PutLe32(expected, 28, 4);  // AutoNegotiationFlags
        EXPECT_EQ(a.buffer, expected);
    }
    pAd->HwCfg.AntCfgNic.word = savedAnt;
    pPort->PortSubtype = 0;
    auto a = Ask(kLinkParameters, 31);
    EXPECT_EQ(a.status, kBufferOverflow);
    EXPECT_EQ(a.needed, 32u);
    AsAccessPoint();
    EXPECT_EQ(Ask(kLinkParameters, 32).status, NDIS_STATUS_INVALID_OID);
    // Without a peer-AP entry the request is invalid on every port type, before the port check.
    pEntry->WlanIdxRole = ROLE_WLANIDX_P2P_DEV;
    a = Ask(kLinkParameters, 32);
    EXPECT_EQ(a.status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(a.buffer, QBytes(32, kFill));
    pPort->PortType = 1;
    EXPECT_EQ(Ask(kLinkParameters, 32).status, NDIS_STATUS_INVALID_DATA);
    pEntry->WlanIdxRole = ROLE_WLANIDX_AP;
}

TEST_F(QueryLink, ActivePhyListOnlyWhileConnectedAndPortStateAlwaysWithoutData) {
    // Unlike the association query, this one leaves the buffer completely untouched in the invalid
    // state, without even a header.
    pPort->State = INIT_STATE;
    auto a = Ask(kActivePhyList, 16);
    EXPECT_EQ(a.status, kxtest::kInvalidState);
    EXPECT_EQ(a.buffer, QBytes(16, kFill));
    pPort->State = 2;
    pAd->ActivePhyId = 1;
    a = Ask(kActivePhyList, 20);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, 16u);
    QBytes expected = kxtest::Record(20, 16);
    kxtest::PutLe32(expected, 4, 1);  // uNumOfEntries; uTotalNumOfEntries stays 0
    kxtest::PutLe32(expected, 12, 1);
    EXPECT_EQ(a.buffer, expected);
    // A single 32-bit PHY ID follows the 12-byte header, so 16 bytes are needed. One byte less is
    // reported as an invalid length, not as an overflow.
    a = Ask(kActivePhyList, 15);
    EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(a.needed, 16u);
    // The port goes back to the state that made the PHY list fail, to show that the port-state
    // query does not depend on it.
    pPort->State = INIT_STATE;
    for (ULONG type : {1u, 2u}) {
        pPort->PortType = type;
        a = Ask(kPortState, 8);
        EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a.written, kUntouched);
        EXPECT_EQ(a.buffer, QBytes(8, kFill));
    }
}

// ---- Security and connection settings -------------------------------------------------------------------

QBytes PairList(std::initializer_list<std::pair<uint32_t, uint32_t>> pairs) {
    // Builds the expected pair list: a 12-byte header, then 8 bytes per pair. The size in the
    // header stays 20, the structure declared with one pair, however many pairs follow. The total
    // at offset 8 is not filled in, so the comparisons also require that the driver does not
    // report it.
    QBytes b = kxtest::Record(12 + 8 * pairs.size(), 20);
    kxtest::PutLe32(b, 4, static_cast<uint32_t>(pairs.size()));
    size_t at = 12;
    for (const auto& p : pairs) {
        kxtest::PutLe32(b, at, p.first);
        kxtest::PutLe32(b, at + 4, p.second);
        at += 8;
    }
    return b;
}

TEST_F(QueryLink, SupportedAuthCipherPairsAsTheOperatingSystemReadsThem) {
    // OPEN 1, SHARED 2, WPA 3, WPA-PSK 4, RSNA 6, RSNA-PSK 7; NONE 0, WEP40 1, TKIP 2, CCMP 4, WEP104 5, WEP 0x101.
    const QBytes infraUnicast = PairList({{1, 0},
                                          {1, 1},
                                          {1, 5},
                                          {1, 0x101},
                                          {2, 1},
                                          {2, 5},
                                          {2, 0x101},
                                          {3, 2},
                                          {3, 4},
                                          {4, 2},
                                          {4, 4},
                                          {6, 2},
                                          {6, 4},
                                          {7, 2},
                                          {7, 4}});
    const QBytes adhoc = PairList({{1, 0}, {1, 1}, {1, 5}, {1, 0x101}, {7, 4}});
    // Compared with the unicast list, each of the four WPA and RSNA types also allows WEP40 and
    // WEP104 as group ciphers. That adds 8 pairs to 15, giving 23 and 12 + 23 * 8 = 196 bytes. The
    // pairs must come in this order, because the buffers are compared byte by byte.
    const QBytes infraMulticast = PairList({{1, 0}, {1, 1}, {1, 5}, {1, 0x101}, {2, 1}, {2, 5}, {2, 0x101}, {3, 1},
                                            {3, 5}, {3, 2}, {3, 4}, {4, 1},     {4, 5}, {4, 2}, {4, 4},     {6, 1},
                                            {6, 5}, {6, 2}, {6, 4}, {7, 1},     {7, 5}, {7, 2}, {7, 4}});
    ASSERT_EQ(infraUnicast.size(), 132u);
    ASSERT_EQ(infraMulticast.size(), 196u);
    kxhost::NativeWifiOs os(host_);
    pAd->StaCfg.BssType = 1;
    auto r = os.Query(0x0E010186, 132);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesWritten, 132u);
    EXPECT_EQ(r.buffer, infraUnicast);
    r = os.Query(0x0E010188, 196);
    EXPECT_EQ(r.bytesWritten, 196u);
    EXPECT_EQ(r.buffer, infraMulticast);
    r = os.Query(0x0E010188, 195);
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 196u);
    pAd->StaCfg.BssType = 2;
    // Both queries give the same five pairs for an ad hoc network, 12 + 5 * 8 = 52 bytes.
    EXPECT_EQ(os.Query(0x0E010186, 52).buffer, adhoc);
    EXPECT_EQ(os.Query(0x0E010188, 52).buffer, adhoc);
    // An access-point port: the multicast pairs are the infrastructure ones whatever the BSS type; the
    // unicast pairs answer nothing.
    AsAccessPoint();
    EXPECT_EQ(os.Query(0x0E010188, 196).buffer, infraMulticast);
    r = os.Query(0x0E010186, 132);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesWritten, 0u);
    // The BSS type was left at 2 for the access-point queries, which shows that the multicast
    // answer ignores it there.
    pAd->StaCfg.BssType = 1;
    host_.Run(kxsim::Ms(10));
    os.ReturnHeldNow();
}

TEST_F(QueryLink, AddressListsAndTheMulticastCiphers) {
    const uint8_t a1[6] = {0x00, 0xA0, 0, 0, 0, 1};
    const uint8_t a2[6] = {0x00, 0xA0, 0, 0, 0, 2};
    memcpy(pAd->ExcludedMacAddressList[0], a1, 6);
    memcpy(pAd->ExcludedMacAddressList[1], a2, 6);
    pAd->ExcludedMacAddressCount = 2;
    // Addresses are packed 6 bytes apart after the 12-byte header, so two need 24 bytes and the
    // second starts at 18. The header size of 20 is that of the declared one-address structure
    // with its padding, and it does not change with the count.
    auto a = Ask(0x0E01017D, 23);
    EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(a.needed, 24u);
    a = Ask(0x0E01017D, 24);
    QBytes expected = kxtest::Record(24, 20);
    kxtest::PutLe32(expected, 4, 2);
    kxtest::PutLe32(expected, 8, 2);
    memcpy(&expected[12], a1, 6);
    memcpy(&expected[18], a2, 6);
    EXPECT_EQ(a.written, 24u);
    EXPECT_EQ(a.buffer, expected);
    pAd->ExcludedMacAddressCount = 0;
    a = Ask(0x0E01017D, 24);
    // An empty list is a success of just the header. The rest of the buffer is compared too, so
    // the two earlier addresses must not appear in it.
    EXPECT_EQ(a.written, 12u);
    EXPECT_EQ(a.buffer, kxtest::Record(24, 20));

    memcpy(pPort->PortCfg.DesiredBSSIDList[0], a2, 6);
    pPort->PortCfg.DesiredBSSIDCount = 1;
    // 18 bytes are enough for one address, even though the header declares 20: the length check
    // counts the real entries and not the padded structure.
    a = Ask(0x0E01017E, 18);
    EXPECT_EQ(a.written, 18u);
    EXPECT_EQ(QBytes(a.buffer.begin() + 12, a.buffer.end()), QBytes(a2, a2 + 6));

    pPort->PortCfg.MulticastCipherAlgorithmList[0] = 4;
    pPort->PortCfg.MulticastCipherAlgorithmList[1] = 2;
    pPort->PortCfg.MulticastCipherAlgorithmCount = 2;
    a = Ask(0x0E010189, 19);
    EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(a.needed, 20u);
    a = Ask(0x0E010189, 20);
    expected = kxtest::Record(20, 16);
    kxtest::PutLe32(expected, 4, 2);
    kxtest::PutLe32(expected, 8, 2);
    kxtest::PutLe32(expected, 12, 4);
    kxtest::PutLe32(expected, 16, 2);
    EXPECT_EQ(a.buffer, expected);
    for (NDIS_OID refused : {0x0E01017Du, 0x0E01017Eu}) {
        AsAccessPoint();
        EXPECT_EQ(Ask(refused, 64).status, NDIS_STATUS_INVALID_OID);
    }
    // On an access-point port the cipher list is not refused like the two address lists. It
    // succeeds without setting the written count.
    a = Ask(0x0E010189, 20);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, kUntouched);
}

TEST_F(QueryLink, TheDriversGroupOwnerReportsAnIndependentNetworkWithoutCiphers) {
    // The port is configured as infrastructure with authentication 7 and ciphers 4 and 2, the
    // opposite of what a group owner must report, so none of the answers below can come from these
    // settings.
    pAd->StaCfg.BssType = 1;
    pAd->OpMode = 0;
    pPort->PortSubtype = 3;
    pPort->PortCfg.AuthMode = 7;
    pPort->PortCfg.UnicastCipherAlgorithm = 4;
    pPort->PortCfg.MulticastCipherAlgorithmList[0] = 4;
    pPort->PortCfg.MulticastCipherAlgorithmList[1] = 2;
    pPort->PortCfg.MulticastCipherAlgorithmCount = 2;
    const ULONG savedState = pPort->P2PCfg.P2PConnectState;
    for (ULONG state : {27u, 30u, 31u}) {
        SCOPED_TRACE(state);
        pPort->P2PCfg.P2PConnectState = state;
        EXPECT_EQ(GetLe32(Ask(0x0E01017F, 4).buffer, 0), 2u);    // desired BSS type: independent
        EXPECT_EQ(GetLe32(Ask(0x0E010185, 16).buffer, 12), 1u);  // authentication: open
        EXPECT_EQ(GetLe32(Ask(0x0E010187, 16).buffer, 12), 0u);  // unicast cipher: none
        // 16 bytes would be too short for the two configured ciphers, which need 20. The request
        // succeeds because the list is reduced to one entry first.
        const auto a = Ask(0x0E010189, 16);                      // multicast: one entry, none
        EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a.written, 16u);
        EXPECT_EQ(GetLe32(a.buffer, 4), 1u);
        EXPECT_EQ(GetLe32(a.buffer, 12), 0u);
        // ...and the port's multicast setting is now that one entry.
        EXPECT_EQ(pPort->PortCfg.MulticastCipherAlgorithmCount, 1u);
        // The list is set up once, before the loop, so the pass with state 27 sees it change. The
        // later passes start from the list already reduced.
        EXPECT_EQ(pPort->PortCfg.MulticastCipherAlgorithmList[0], 0u);
    }
    // Not a group owner in state 28, nor under another operation mode.
    pPort->P2PCfg.P2PConnectState = 28;
    EXPECT_EQ(GetLe32(Ask(0x0E01017F, 4).buffer, 0), 1u);
    EXPECT_EQ(GetLe32(Ask(0x0E010185, 16).buffer, 12), 7u);
    // State 30 counted as a group owner in the loop, so the operation mode alone brings the
    // configured cipher 4 back.
    pPort->P2PCfg.P2PConnectState = 30;
    pAd->OpMode = 3;
    EXPECT_EQ(GetLe32(Ask(0x0E010187, 16).buffer, 12), 4u);
    pAd->OpMode = 0;
    pPort->P2PCfg.P2PConnectState = savedState;
    // The driver's own SoftAP reports the station's algorithm kept for the operating system.
    pPort->PortSubtype = 4;
    // PortCfg.AuthMode is still 7, so an answer of 4 can only come from this field.
    pPort->StaAuthMode = 4;
    EXPECT_EQ(GetLe32(Ask(0x0E010185, 16).buffer, 12), 4u);
}

TEST_F(QueryLink, PrivacyExemptionsPmkidCacheAndIbssParameters) {
    // No stored exemption list: an empty list, the same on an access-point port.
    auto a = Ask(0x0E010184, 11);
    EXPECT_EQ(a.status, kBufferOverflow);
    EXPECT_EQ(a.needed, 12u);
    a = Ask(0x0E010184, 12);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, 12u);
    EXPECT_EQ(a.buffer, kxtest::Record(12, 20));
    AsAccessPoint();
    a = Ask(0x0E010184, 12);
    EXPECT_EQ(a.written, 12u);
    EXPECT_EQ(a.needed, 0u);
    pPort->PortType = 1;

    // A stored list of two entries (as the operating system set it).
    QBytes stored = kxtest::Record(24, 20);
    kxtest::PutLe32(stored, 4, 2);
    kxtest::PutLe32(stored, 8, 2);
    const QBytes entries = {0x88, 0x8E, 1, 0, 3, 0, 0x08, 0x00, 2, 0, 1, 0};
    memcpy(&stored[12], entries.data(), entries.size());
    // The port only borrows the test's local buffer. The pointer and length are cleared below,
    // before the buffer goes out of scope.
    pPort->pPrivacyExemptionList = stored.data();
    pPort->PrivacyExemptionListLen = static_cast<ULONG>(stored.size());
    a = Ask(0x0E010184, 23);
    EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(a.needed, 24u);
    a = Ask(0x0E010184, 24);
    QBytes expected = stored;
    kxtest::PutLe32(expected, 8, 0);  // uTotalNumOfEntries is not reported
    EXPECT_EQ(a.buffer, expected);
    // A stored count beyond the block reports only the entries inside it.
    kxtest::PutLe32(stored, 4, 1000);
    a = Ask(0x0E010184, 64);
    EXPECT_EQ(a.written, 24u);
    pPort->pPrivacyExemptionList = nullptr;
    pPort->PrivacyExemptionListLen = 0;

    // Three cached PMKIDs and a 50-byte buffer: the header and the total stay.
    for (int i = 0; i < 3; ++i) {
        memset(&pAd->PmkidList[i], 0x10 + i, sizeof(DOT11_PMKID_ENTRY));
    }
    pAd->PmkidCount = 3;
    // Three entries need 12 + 3 * 28 = 96 bytes. One would fit into 50, but unlike the association
    // query this one copies no partial list: the entry count stays 0 and only the total of 3 is
    // given.
    a = Ask(0x0E010280, 50);
    EXPECT_EQ(a.status, kBufferOverflow);
    EXPECT_EQ(a.needed, 96u);
    EXPECT_EQ(a.written, 0u);
    expected = kxtest::Record(50, 40);
    kxtest::PutLe32(expected, 8, 3);
    EXPECT_EQ(a.buffer, expected);
    a = Ask(0x0E010280, 96);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, 96u);
    EXPECT_EQ(a.needed, 0u);
    EXPECT_EQ(GetLe32(a.buffer, 4), 3u);
    // Byte 68 is the first byte of the third entry, which was filled with 0x10 + 2.
    EXPECT_EQ(a.buffer[12 + 28 * 2], 0x12);
    // Below the 12-byte header the answer asks for the header alone, whatever the number of cached
    // entries.
    EXPECT_EQ(Ask(0x0E010280, 11).needed, 12u);
    pAd->PmkidCount = 0;
    PlatformZeroMemory(pAd->PmkidList, sizeof(pAd->PmkidList));

    // IBSS parameters with 20 bytes of elements.
    QBytes ies(20);
    for (size_t i = 0; i < ies.size(); ++i) ies[i] = static_cast<uint8_t>(0xD0 + i);
    // Another borrowed local buffer, detached again after the last query that reads it.
    pPort->VariableIE = ies.data();
    pPort->VariableIELength = 20;
    pAd->StaCfg.bIbssJoinOnly = 1;
    a = Ask(0x0E01019B, 15);
    EXPECT_EQ(a.status, kBufferOverflow);
    EXPECT_EQ(a.needed, 16u);
    a = Ask(0x0E01019B, 35);
    // The check has two steps with different results: below the 16-byte fixed part it is an
    // overflow asking for 16, and above it a missing element byte is an invalid length asking for
    // 16 + 20 = 36.
    EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(a.needed, 36u);
    a = Ask(0x0E01019B, 36);
    EXPECT_EQ(a.written, 36u);
    expected = kxtest::Record(36, 16);
    expected[4] = 1;                    // bJoinOnly
    kxtest::PutLe32(expected, 8, 16);   // uIEsOffset
    kxtest::PutLe32(expected, 12, 20);  // uIEsLength
    memcpy(&expected[16], ies.data(), 20);
    EXPECT_EQ(a.buffer, expected);
    pPort->VariableIE = nullptr;
    pPort->VariableIELength = 0;
    AsAccessPoint();
    EXPECT_EQ(Ask(0x0E01019B, 36).status, NDIS_STATUS_INVALID_OID);
    EXPECT_EQ(Ask(0x0E010280, 36).status, NDIS_STATUS_INVALID_OID);
}

}  // namespace test_oid_query_link
