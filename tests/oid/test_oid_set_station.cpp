// The native Wi-Fi station settings, issued by the host through the miniport's OID handler: power saving
// (and its command at DISPATCH_LEVEL), the excluded-address list that takes a connected station off its
// access point with the disassociation indication, the desired BSSID, IBSS parameters kept in their own
// block, QoS flags, the flag bytes, the multicast list the receive filter reads, the RTS threshold, and the
// requests that only check their records.
#include <cstring>

#include "driver/frame/cmd_thread.h"
#include "driver/oid/oid_set.h"
#include "tests/oid/oid_set_fixture.h"

namespace test_oid_set_station {

using kxtest::Bytes;
using kxtest::PutLe32;

// Drives the miniport's set requests with hand-built byte records and checks both the answer and
// what it left behind. A record goes through the fixture's Set or SetAtDispatch, and the result's
// status, bytesRead and bytesNeeded are compared, then the fields of the adapter (pAd) and its
// port (pPort), the queued commands or the recorded indications. Well-formed records come from the
// builders at the top, and the tests cut or alter them to reach the refusals. Tests also write pAd
// and pPort directly to open or close a gate. Steps inside a test build on the state left by
// earlier ones, so their order matters.
constexpr NDIS_OID kPowerMgmt = 0x0E01017B;
constexpr NDIS_OID kExcluded = 0x0E01017D;
constexpr NDIS_OID kDesiredBssid = 0x0E01017E;
constexpr NDIS_OID kBssType = 0x0E01017F;
constexpr NDIS_OID kStatistics = 0x0E020183;
constexpr NDIS_OID kMediaStreaming = 0x0E010193;
constexpr NDIS_OID kUnreachable = 0x0E010194;
constexpr NDIS_OID kIbss = 0x0E01019B;
constexpr NDIS_OID kUnicastGroup = 0x0E01018F;
constexpr NDIS_OID kHidden = 0x0E01019E;
constexpr NDIS_OID kQos = 0x0E01029C;
constexpr NDIS_OID kPortState = 0x0E01029A;
constexpr NDIS_OID kMulticastList = 0x0D010704;
constexpr NDIS_OID kLinkParams = 0x00010208;
constexpr NDIS_OID kRts = 0x0D01031F;
constexpr NDIS_STATUS kDisassociation = static_cast<NDIS_STATUS>(0x40030008);

// The addresses follow 12 fixed bytes, so n of them need 12 + 6n bytes: 18 for one, 30 for three.
// `headerSize` is the size the header declares; a value other than 20 gives a record that is
// refused for its header.
Bytes Addresses(const std::vector<Bytes>& macs, uint16_t headerSize = 20) {
    Bytes body;
    for (const Bytes& m : macs) body.insert(body.end(), m.begin(), m.end());
    return kxtest::ListRecord(headerSize, static_cast<uint32_t>(macs.size()), body);
}
// Addresses differ only in the last byte, so a test can recognise an entry by its byte 5 alone.
Bytes Mac(uint8_t last) { return {0x02, 0x11, 0x22, 0x33, 0x44, last}; }
const Bytes kBroadcastMac(6, 0xFF);

// A DOT11_IBSS_PARAMS followed by elements at the offset given.
Bytes IbssParams(bool joinOnly, uint32_t offset, const Bytes& ies) {
    // The fixed part is 16 bytes: header, join-only flag at byte 4, element offset at 8 and
    // element length at 12.
    Bytes b = kxtest::ObjectHeader(16);
    b.resize(8, 0);
    b[4] = joinOnly ? 1 : 0;
    PutLe32(b, 8, offset);
    PutLe32(b, 12, static_cast<uint32_t>(ies.size()));
    // Pads up to the elements: offset 16 adds nothing, offset 20 leaves four zero bytes. An offset
    // below 16 would cut off the fields just written.
    b.resize(offset, 0);
    b.insert(b.end(), ies.begin(), ies.end());
    return b;
}

class StationSettings : public kxtest::OidSetFixture {
  protected:
    // Fakes an infrastructure link by writing the port's state directly; no association exchange
    // runs. A test that uses it clears the two status flags again at its end.
    void Connect(const Bytes& bssid) {
        pPort->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED | fOP_STATUS_INFRA_ON;
        std::memcpy(pPort->PortCfg.Bssid, bssid.data(), 6);
        pPort->IndicateAllowMask |= INDICATE_DISASSOCIATION;  // the link's indications were made
    }
    // Counts over everything recorded so far, so callers take the count beforehand and compare the
    // difference.
    size_t Disassociations() const {
        size_t n = 0;
        for (const auto& i : os_->Indications())
            if (i.code == kDisassociation) n++;
        return n;
    }
};

TEST_F(StationSettings, PowerSavingLevels) {
    kxhost::OidResult r = Set(kPowerMgmt, Bytes(3, 0));
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 4u);
    // 24 is the highest level accepted and 25 the first one refused.
    EXPECT_EQ(Set(kPowerMgmt, kxtest::Le32(25)).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(Set(kPowerMgmt, kxtest::Le32(24)).status, NDIS_STATUS_SUCCESS);
    // At DISPATCH_LEVEL the level goes to the command thread.
    const auto d = SetAtDispatch(kPowerMgmt, kxtest::Le32(16));
    EXPECT_EQ(d.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(d.bytesRead, 4u);
    const auto cmds = QueuedWithId(KX_CMD_DOT11_POWER_MGMT_REQUEST);
    ASSERT_EQ(cmds.size(), 1u);
    // The payload is the four request bytes unchanged.
    EXPECT_EQ(cmds[0].payload, kxtest::Le32(16));
    // While the port's access point runs the level is accepted and not applied.
    pPort->SoftAP.bAPStart = TRUE;
    EXPECT_EQ(SetAtDispatch(kPowerMgmt, kxtest::Le32(16)).status, NDIS_STATUS_SUCCESS);
    // The first command is still queued, so a count of one shows that the second request added
    // nothing.
    EXPECT_EQ(QueuedWithId(KX_CMD_DOT11_POWER_MGMT_REQUEST).size(), 1u);
    pPort->SoftAP.bAPStart = FALSE;
}

TEST_F(StationSettings, ExcludedListStoresAndTakesTheStationOffAnExcludedAccessPoint) {
    // One byte short of the 12 fixed bytes, so the handler cannot yet read a count and asks only
    // for the fixed part.
    kxhost::OidResult r = Set(kExcluded, Bytes(11, 0));
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 12u);
    EXPECT_EQ(Set(kExcluded, Addresses({Mac(1)}, 19)).status, NDIS_STATUS_INVALID_DATA);
    Bytes three = Addresses({Mac(1), Mac(2), Mac(3)});
    // The count still says three addresses, which need 12 + 3 * 6 = 30 bytes, but only 20 are
    // left. This case answers with a device-state status instead of the overflow one, and still
    // reports the 30.
    three.resize(20);
    r = Set(kExcluded, three);
    EXPECT_EQ(r.status, STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(r.bytesNeeded, 30u);
    ASSERT_EQ(Set(kExcluded, Addresses({Mac(1), Mac(2)})).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Set(kExcluded, Addresses({Mac(1), Mac(2), Mac(3), Mac(4), Mac(5)})).status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(pAd->ExcludedMacAddressCount, 2u) << "the refused list left the old one";
    EXPECT_EQ(pAd->ExcludedMacAddressList[1][5], 2);
    EXPECT_FALSE(pAd->bExcludeAllMacAddresses);

    // Connected to an access point the list does not name: the link stays.
    Connect(Mac(7));
    // Taken after the link is faked and before any list that could end it; both later counts are
    // measured against it.
    const size_t before = Disassociations();
    // The new list replaces the old one, and it is checked against the current BSSID, Mac(7), as
    // part of the same request.
    EXPECT_EQ(Set(kExcluded, Addresses({Mac(1)})).status, NDIS_STATUS_SUCCESS);
    EXPECT_NE(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u);
    // Under TKIP countermeasures even the named one stays.
    pAd->MicFailureCount = 2;
    EXPECT_EQ(Set(kExcluded, Addresses({Mac(7)})).status, NDIS_STATUS_SUCCESS);
    EXPECT_NE(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u);
    EXPECT_EQ(Disassociations(), before);
    pAd->MicFailureCount = 0;
    // The broadcast address excludes every access point: the station leaves with reason 7.
    ASSERT_EQ(Set(kExcluded, Addresses({kBroadcastMac})).status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(pAd->bExcludeAllMacAddresses);
    EXPECT_EQ(pAd->AssociationState, 1u);
    EXPECT_EQ(Disassociations(), before + 1);
    // Held in one local so that both ends of the reverse walk belong to the same container.
    // Walking backwards finds the newest disassociation first, and the loop stops there.
    const auto all = os_->Indications();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->code != kDisassociation) continue;
        // DOT11_DISASSOCIATION_PARAMETERS: header (4), MacAddr (6), padding (2), uReason.
        ASSERT_GE(it->buffer.size(), 16u);
        EXPECT_EQ(Bytes(it->buffer.begin() + 4, it->buffer.begin() + 10), Mac(7));
        // Looks at the lowest byte of the little-endian reason only.
        EXPECT_EQ(it->buffer[12], 7);
        break;
    }
    // Undoes the flags set by Connect so that teardown starts from an unconnected port.
    pPort->OpStatusFlags &= ~(fOP_STATUS_MEDIA_CONNECTED | fOP_STATUS_INFRA_ON);
}

TEST_F(StationSettings, DesiredBssidList) {
    // This list holds at most one address, so two are refused by count even though the record is
    // complete.
    kxhost::OidResult r = Set(kDesiredBssid, Addresses({Mac(1), Mac(2)}));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    Bytes cut = Addresses({Mac(1)});
    // Leaves the 12 fixed bytes and half an address; the whole record needs 18.
    cut.resize(15);
    r = Set(kDesiredBssid, cut);
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 18u);
    // Set beforehand so that the check below proves an accepted list clears it.
    pAd->bPrivateDesiredBssid = TRUE;
    r = Set(kDesiredBssid, Addresses({Mac(1)}));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 18u);
    EXPECT_EQ(pPort->PortCfg.DesiredBSSIDCount, 1u);
    EXPECT_EQ(Bytes(pPort->PortCfg.DesiredBSSIDList[0], pPort->PortCfg.DesiredBSSIDList[0] + 6), Mac(1));
    EXPECT_FALSE(pPort->AcceptAnyBSSID);
    EXPECT_FALSE(pAd->bPrivateDesiredBssid);
    // An empty list is valid and empties the stored one, but it does not mean "any access point";
    // only the broadcast address below turns AcceptAnyBSSID on.
    EXPECT_EQ(Set(kDesiredBssid, Addresses({})).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortCfg.DesiredBSSIDCount, 0u);
    EXPECT_FALSE(pPort->AcceptAnyBSSID);
    // Any state other than INIT_STATE would serve to show the gate only if the handler compares
    // against it; here state 2 is refused and the same record passes once INIT_STATE is back.
    pPort->State = 2;
    EXPECT_EQ(Set(kDesiredBssid, Addresses({kBroadcastMac})).status, STATUS_INVALID_DEVICE_STATE);
    pPort->State = INIT_STATE;
    EXPECT_EQ(Set(kDesiredBssid, Addresses({kBroadcastMac})).status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(pPort->AcceptAnyBSSID);
}

TEST_F(StationSettings, IbssParametersKeepTheirElementsInTheirOwnBlock) {
    const Bytes ies = {0xDD, 3, 1, 2, 3};
    Bytes cut = IbssParams(true, 16, ies);
    // 16 fixed bytes plus 5 of elements make 21, and 20 are supplied.
    cut.pop_back();
    kxhost::OidResult r = Set(kIbss, cut);
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 21u);
    Bytes wrap = IbssParams(true, 16, ies);
    // 0xFFFFFFFE + 5 wraps to 3 in 32 bits, which would seem to fit the 21-byte buffer. The
    // handler must refuse it and report the size held at the 32-bit maximum.
    PutLe32(wrap, 8, 0xFFFFFFFE);  // offset plus length past 32 bits
    r = Set(kIbss, wrap);
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 0xFFFFFFFFu);
    Bytes badHeader = IbssParams(true, 16, ies);
    badHeader[2] = 15;
    EXPECT_EQ(Set(kIbss, badHeader).status, NDIS_STATUS_INVALID_DATA);

    // Offset 20 leaves a gap after the fixed part, which proves that the elements are taken from
    // the stated offset and not from byte 16. 20 + 5 gives the 25 bytes read.
    r = Set(kIbss, IbssParams(true, 20, ies));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 25u);
    ASSERT_NE(pPort->VariableIE, nullptr);
    EXPECT_EQ(Bytes(static_cast<UCHAR*>(pPort->VariableIE), static_cast<UCHAR*>(pPort->VariableIE) + 5), ies);
    EXPECT_TRUE(pAd->StaCfg.bIbssJoinOnly);
    // No elements keep the earlier ones; join-only off allows starting an IBSS.
    pAd->bIbssStartAllowed = FALSE;
    EXPECT_EQ(Set(kIbss, IbssParams(false, 16, {})).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->VariableIELength, 5u);
    EXPECT_FALSE(pAd->StaCfg.bIbssJoinOnly);
    EXPECT_TRUE(pAd->bIbssStartAllowed);
}

TEST_F(StationSettings, QosFlagsAreOnlyAddedUntilNoneClearsThem) {
    // Bytes 2 and 3, the header's size, stay zero and the record is still accepted; the flags are
    // in byte 4.
    Bytes q(6, 0);
    q[0] = 0x80;
    q[1] = 1;
    q[4] = 1;
    pPort->QosParams = 0;
    ASSERT_EQ(Set(kQos, q).status, NDIS_STATUS_SUCCESS);
    q[4] = 2;
    ASSERT_EQ(Set(kQos, q).status, NDIS_STATUS_SUCCESS);
    // The second request carried only 2, so 3 is the earlier 1 combined with it.
    EXPECT_EQ(pPort->QosParams, 3u);
    q[4] = 0;
    ASSERT_EQ(Set(kQos, q).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->QosParams, 0u);
    const kxhost::OidResult r = Set(kQos, Bytes(5, 0));
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 6u);
    pPort->State = 2;
    q[4] = 1;
    EXPECT_EQ(Set(kQos, q).status, STATUS_INVALID_DEVICE_STATE);
    // The refused request must not have added its flag.
    EXPECT_EQ(pPort->QosParams, 0u);
    pPort->State = INIT_STATE;
}

TEST_F(StationSettings, FlagBytesAndTheirGates) {
    struct Case {
        NDIS_OID oid;
        bool initOnly;
        // A pointer to member lets one loop check three different port fields.
        BOOLEAN PORT::*field;
    } cases[] = {{kMediaStreaming, false, &PORT::bMediaStreamingEnabled},
                 {kUnicastGroup, true, &PORT::bUnicastUseGroupEnabled},
                 {kHidden, true, &PORT::bHiddenNetworkEnabled}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        pPort->*c.field = 0;
        // Only the first byte is stored, but bytesRead covers the whole buffer, including the
        // ignored 9.
        kxhost::OidResult r = Set(c.oid, Bytes{1, 9});
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.bytesRead, 2u);
        EXPECT_EQ(pPort->*c.field, 1);
        r = Set(c.oid, Bytes{});
        EXPECT_EQ(r.status, kxtest::kBufferOverflow);
        pPort->State = 2;
        // The same state refuses the fields marked initOnly and leaves the other one settable.
        EXPECT_EQ(Set(c.oid, Bytes{0}).status, c.initOnly ? STATUS_INVALID_DEVICE_STATE : NDIS_STATUS_SUCCESS);
        pPort->State = INIT_STATE;
    }
    kxhost::OidResult r = Set(kUnreachable, Bytes(3, 0));
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 4u);
    // The value needs more than 16 bits, so a narrowed store would show up as 0x2345.
    EXPECT_EQ(Set(kUnreachable, kxtest::Le32(0x12345)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->UnreachableDetectionThreshold, 0x12345u);
}

TEST_F(StationSettings, MulticastListTheReceiveFilterReads) {
    // 7 / 6 gives one whole address; the odd byte is ignored for the count yet included in
    // bytesRead.
    Bytes seven(7, 0);
    std::memcpy(seven.data(), Mac(1).data(), 6);
    kxhost::OidResult r = Set(kMulticastList, seven);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 7u);
    EXPECT_EQ(pPort->MulticastAddressCount, 1u);
    // Too short for one address but not empty, so it is refused and the stored list stays.
    r = Set(kMulticastList, Bytes(5, 0));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 6u);
    EXPECT_EQ(pPort->MulticastAddressCount, 1u);
    // 200 bytes hold 33 whole addresses and the list stops at 32. Byte 6 * 31 + 5 = 191 is the
    // last byte of the last entry kept.
    Bytes many(200, 0);
    many[6 * 31 + 5] = 0x55;
    EXPECT_EQ(Set(kMulticastList, many).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->MulticastAddressCount, 32u);
    EXPECT_EQ(pPort->MulticastAddressList[31][5], 0x55);
    // An empty buffer is the way to clear the list, and the old entries are zeroed along with the
    // count.
    EXPECT_EQ(Set(kMulticastList, Bytes{}).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->MulticastAddressCount, 0u);
    EXPECT_EQ(pPort->MulticastAddressList[31][5], 0);
}

TEST_F(StationSettings, RtsThresholdOnlyFallsBelow2347) {
    pPort->RtsThreshold = 2347;
    EXPECT_EQ(Set(kRts, kxtest::Le32(500)).status, NDIS_STATUS_SUCCESS);
    // At 2347 the port ignores a lower value, yet the request still succeeds, so status alone does
    // not tell whether it was applied.
    EXPECT_EQ(pPort->RtsThreshold, 2347);
    pPort->RtsThreshold = 1000;
    EXPECT_EQ(Set(kRts, kxtest::Le32(500)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->RtsThreshold, 500);
    EXPECT_EQ(Set(kRts, kxtest::Le32(2348)).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(pPort->RtsThreshold, 500);
    // Takes the port from 500 back to 2347, after which the 600 that follows is accepted without
    // effect.
    EXPECT_EQ(Set(kRts, kxtest::Le32(2347)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Set(kRts, kxtest::Le32(600)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->RtsThreshold, 2347);
    const kxhost::OidResult r = Set(kRts, Bytes(3, 0));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 4u);
    // With this flag set, the request is refused even for a value that is in range.
    pAd->pNicCfg->AutoConfigEnabled = DOT11_MAC_AUTO_CONFIG_ENABLED_FLAG;
    EXPECT_EQ(Set(kRts, kxtest::Le32(100)).status, kxtest::kAutoConfigEnabled);
    pAd->pNicCfg->AutoConfigEnabled = 0;
    // At DISPATCH_LEVEL the command is queued as well.
    pPort->RtsThreshold = 1000;
    EXPECT_EQ(SetAtDispatch(kRts, kxtest::Le32(800)).status, NDIS_STATUS_SUCCESS);
    // The field already holds the new value when the call returns; it does not wait for the queued
    // command.
    EXPECT_EQ(pPort->RtsThreshold, 800);
    EXPECT_EQ(QueuedWithId(KX_CMD_DOT11_RTS_THRESHOLD).size(), 1u);
}

TEST_F(StationSettings, RecordsThatAreOnlyChecked) {
    Bytes portState = kxtest::ObjectHeader(12);
    portState.resize(12, 0);
    Bytes linkParams = kxtest::ObjectHeader(32);
    linkParams.resize(32, 0);
    struct Case {
        const char* what;
        NDIS_OID oid;
        Bytes data;
        NDIS_STATUS status;
        uint32_t bytesNeeded;
    } cases[] = {
        {"port state short", kPortState, Bytes(11, 0), NDIS_STATUS_INVALID_LENGTH, 12},
        {"port state header 11", kPortState,
         [&] {
             // Copies the good record and lowers only the declared size by one, so the header
             // check is the sole reason for refusal.
             Bytes b = portState;
             b[2] = 11;
             return b;
         }(),
         NDIS_STATUS_INVALID_DATA, 0},
        {"port state", kPortState, portState, NDIS_STATUS_SUCCESS, 0},
        {"link parameters short", kLinkParams, Bytes(31, 0), kxtest::kBufferOverflow, 32},
        {"link parameters header 31", kLinkParams,
         [&] {
             Bytes b = linkParams;
             b[2] = 31;
             return b;
         }(),
         NDIS_STATUS_INVALID_DATA, 0},
        {"link parameters", kLinkParams, linkParams, NDIS_STATUS_SUCCESS, 0},
        {"statistics on a station", kStatistics, Bytes(8, 0), NDIS_STATUS_INVALID_OID, 0},
        {"BSS type short", kBssType, Bytes(3, 0), kxtest::kBufferOverflow, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Refusals for a short buffer name the full size needed; the other rows expect zero there.
        const kxhost::OidResult r = Set(c.oid, c.data);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesNeeded, c.bytesNeeded);
    }
    // The BSS type reads its 4 bytes whatever the connection code answers.
    const kxhost::OidResult r = Set(kBssType, kxtest::Le32(1));
    EXPECT_EQ(r.bytesRead, 4u);
}

TEST_F(StationSettings, AccessPointPortsAnswerInvalidOidExceptWhereServed) {
    Bytes mode(8, 0);
    PutLe32(mode, 4, 8);
    // The mode change must succeed first, because every answer below depends on the port no longer
    // being a station.
    ASSERT_EQ(Set(0x0D010308, mode).status, NDIS_STATUS_SUCCESS);
    for (NDIS_OID oid :
         {kPowerMgmt, kExcluded, kDesiredBssid, kMediaStreaming, kUnreachable, kIbss, kQos, kMulticastList}) {
        SCOPED_TRACE(testing::Message() << std::hex << oid);
        // 64 bytes cover the fixed part of each record used here, so a refusal cannot be due to a
        // short buffer.
        EXPECT_EQ(Set(oid, Bytes(64, 0)).status, NDIS_STATUS_INVALID_OID);
    }
    // The reverse of the station case, where the same eight bytes get NDIS_STATUS_INVALID_OID.
    EXPECT_EQ(Set(kStatistics, Bytes(8, 0)).status, NDIS_STATUS_SUCCESS);
    pPort->RtsThreshold = 1000;
    const kxhost::OidResult r = Set(kRts, kxtest::Le32(500));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 4u);
    // On a station, 500 would replace 1000; here the request is accepted and read but the
    // threshold is left alone.
    EXPECT_EQ(pPort->RtsThreshold, 1000);
}

}  // namespace test_oid_set_station
