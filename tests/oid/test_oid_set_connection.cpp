// The native Wi-Fi connection and radio settings, issued by the host through the miniport's OID handler:
// each handler's length answers (BytesNeeded, BytesRead), its state and auto-configuration gates, the
// values it stores, the operation-mode transitions with the commands they queue, the channel the emulated
// chip is tuned to, and the access-point branches' own rules.
#include <cstring>

#include "driver/frame/cmd_thread.h"
#include "driver/frame/user_cfg.h"
#include "driver/oid/oid_set.h"
#include "driver/oid/oid_table.h"
#include "tests/oid/oid_set_fixture.h"

namespace test_oid_set_connection {

using kxtest::Bytes;
using kxtest::PutLe32;

// The request codes are written as numbers, so each test issues exactly the value named here; the
// scan request in the first test is spelled out in place.
constexpr NDIS_OID kOpMode = 0x0D010308;
constexpr NDIS_OID kAutoConfig = 0x0E010178;
constexpr NDIS_OID kDesiredSsid = 0x0E01017C;
constexpr NDIS_OID kChannel = 0x0D010335;
constexpr NDIS_OID kFrequency = 0x0D010342;
constexpr NDIS_OID kSafeMode = 0x0E01019D;
constexpr NDIS_OID kPhyId = 0x0E010192;
constexpr NDIS_OID kPnpSetPower = 0xFD010101;
constexpr NDIS_OID kAtim = 0x0D01030A;
constexpr NDIS_OID kRateSet = 0x0D01031A;
constexpr NDIS_OID kFrag = 0x0D010322;
constexpr NDIS_OID kMultiDomain = 0x0D01034B;
constexpr NDIS_OID kConnect = 0x0E010181;
constexpr NDIS_OID kNicPower = 0x0D010311;

// Builds the 8-byte operation-mode record. The mode sits at offset 4 and the first four bytes stay
// zero, so a 7-byte buffer is one byte short of a whole record.
Bytes OpMode(uint32_t mode) {
    Bytes b(8, 0);
    PutLe32(b, 4, mode);
    return b;
}

// Builds an SSID list whose announced count is independent of the entries really present, so a
// test can announce none, too many or an overflowing number. Each entry takes 36 bytes: a 4-byte
// length followed by 32 bytes of name, zero-filled behind a shorter one.
Bytes SsidList(const std::vector<std::string>& ssids, uint32_t announced) {
    Bytes body;
    for (const std::string& s : ssids) {
        Bytes e(36, 0);
        PutLe32(e, 0, static_cast<uint32_t>(s.size()));
        // The copy stops at 32 bytes to stay inside the entry, while the length field above keeps
        // the string's real size.
        std::memcpy(e.data() + 4, s.data(), s.size() > 32 ? 32 : s.size());
        body.insert(body.end(), e.begin(), e.end());
    }
    // One entry makes a 48-byte record, a 12-byte header plus 36; two make 12 + 2 * 36 = 84, the
    // size the desired-SSID test expects as read.
    return kxtest::ListRecord(48, announced, body);
}

class ConnectionSettings : public kxtest::OidSetFixture {
  protected:
    // Switches the port through the real mode request rather than by setting fields, so the port
    // also gets the start state and subtype that come with the role. A failed ASSERT in here
    // leaves this helper and not the calling test, which then goes on with a port still in its old
    // role.
    void MakeAccessPoint() {
        ASSERT_EQ(Set(kOpMode, OpMode(8)).status, NDIS_STATUS_SUCCESS);
        ASSERT_EQ(pPort->PortType, PORT_TYPE_EXT_AP);
    }
};

TEST_F(ConnectionSettings, OperationModeTransitionsAndTheirCommands) {
    // Refusals first: nothing changes.
    const ULONG before = pPort->CurrentOpMode;
    kxhost::OidResult r = Set(kOpMode, Bytes(7, 0));
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 8u);
    // This record has its full length, so the refusal concerns the mode itself and is reported as
    // bad data without a needed size.
    r = Set(kOpMode, OpMode(5));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(pPort->CurrentOpMode, before);

    // Extensible access point.
    std::memset(pPort->PortCfg.Ssid, 'x', sizeof(pPort->PortCfg.Ssid));
    // The SSID has just been filled with 'x', so the 32 zero bytes expected below can come from
    // nothing but this mode change.
    r = Set(kOpMode, OpMode(8));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 8u);
    EXPECT_EQ(pPort->CurrentOpMode, 8u);
    EXPECT_EQ(pPort->PortType, PORT_TYPE_EXT_AP);
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_OS_AP);
    EXPECT_EQ(ApPortGetStartState(pPort), AP_START_STATE_INIT);
    EXPECT_EQ(Bytes(pPort->PortCfg.Ssid, pPort->PortCfg.Ssid + 32), Bytes(32, 0));
    // In the access-point role the BSSID is the port's own current address.
    EXPECT_EQ(0, std::memcmp(pPort->PortCfg.Bssid, pPort->CurrentAddress, 6));

    // Back to extensible station, served at DISPATCH_LEVEL so that the command stays on the list.
    pPort->State = 2;
    // The port's State was set to 2 just before, so finding INIT_STATE below shows that the return
    // to station mode resets it.
    const auto d = SetAtDispatch(kOpMode, OpMode(4));
    EXPECT_EQ(d.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortType, PORT_TYPE_EXT_STA);
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_STA);
    EXPECT_EQ(ApPortGetStartState(pPort), AP_START_STATE_STA);
    EXPECT_EQ(pPort->State, INIT_STATE);
    EXPECT_EQ(QueuedWithId(KX_CMD_DISABLE_PROMISCUOUS).size(), 1u);

    // Network monitor: auto-configuration off, monitor mode queued, the port's role kept.
    pAd->pNicCfg->AutoConfigEnabled = 3;
    EXPECT_EQ(SetAtDispatch(kOpMode, OpMode(0x80000000)).status, NDIS_STATUS_SUCCESS);
    // The word held 3, both automatic-configuration bits, before the request; monitor mode clears
    // the two together.
    EXPECT_EQ(pAd->pNicCfg->AutoConfigEnabled, 0u);
    EXPECT_EQ(QueuedWithId(KX_CMD_ENABLE_PROMISCUOUS).size(), 1u);
    EXPECT_EQ(pPort->PortType, PORT_TYPE_EXT_STA);
    // The scan request refuses to scan in network monitor mode.
    EXPECT_EQ(Set(0x0D01030B, Bytes(60, 0)).status, NDIS_STATUS_DOT11_MEDIA_IN_USE);
    EXPECT_EQ(Set(kOpMode, OpMode(4)).status, NDIS_STATUS_SUCCESS);
}

// The counterpart of the previous test, where a port of subtype PORTSUBTYPE_OS_AP became
// PORTSUBTYPE_STA. With PORTSUBTYPE_DRIVER_AP the same request leaves the subtype alone, yet it
// still moves the start state from started to the station's value.
TEST_F(ConnectionSettings, TheDriversOwnAccessPointKeepsItsSubtypeWhenTheStationModeReturns) {
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    ApPortSetStartState(pPort, AP_START_STATE_STARTED);
    EXPECT_EQ(Set(kOpMode, OpMode(4)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_DRIVER_AP);
    EXPECT_EQ(ApPortGetStartState(pPort), AP_START_STATE_STA);
    // Put back by hand, because the mode request does not touch this subtype.
    pPort->PortSubtype = PORTSUBTYPE_STA;
}

// The same request has two sets of rules, chosen by the port's role. They differ in the status for
// a short buffer, in the state that blocks a change and in the word that receives the value.
TEST_F(ConnectionSettings, AutoConfigurationOfStationAndAccessPoint) {
    kxhost::OidResult r = Set(kAutoConfig, Bytes(3, 0));
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 4u);
    r = Set(kAutoConfig, kxtest::Le32(0x3));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 4u);
    EXPECT_EQ(pAd->pNicCfg->AutoConfigEnabled, 3u);
    pPort->State = 2;  // a connection is requested
    EXPECT_EQ(Set(kAutoConfig, kxtest::Le32(0)).status, STATUS_INVALID_DEVICE_STATE);
    // The refused request must leave the earlier 3 in place, which shows that the state check
    // comes before the store.
    EXPECT_EQ(pAd->pNicCfg->AutoConfigEnabled, 3u);
    pPort->State = INIT_STATE;

    MakeAccessPoint();
    r = Set(kAutoConfig, Bytes(2, 0));
    // The access point answers a short buffer with an invalid length where the station answered
    // with an overflow; both ask for 4 bytes.
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 4u);
    // Bits outside the two known ones are dropped rather than refused: 0xFF & 0x3 gives 3.
    EXPECT_EQ(Set(kAutoConfig, kxtest::Le32(0xFF)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->ApAutoConfigEnabled, 3u) << "only the PHY and MAC bits";
    EXPECT_EQ(pAd->pNicCfg->AutoConfigEnabled, 3u) << "the station's word is its own";
    // For an access point the gate is its start state, not the port's State that blocked the
    // station above.
    ApPortSetStartState(pPort, AP_START_STATE_STARTED);
    EXPECT_EQ(Set(kAutoConfig, kxtest::Le32(0)).status, STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(pPort->ApAutoConfigEnabled, 3u);
    ApPortSetStartState(pPort, AP_START_STATE_INIT);
}

TEST_F(ConnectionSettings, DesiredSsidListTakesTheFirstSsidAndBoundsItsLength) {
    // One byte less than a list with a single entry, 12 + 36 = 48.
    kxhost::OidResult r = Set(kDesiredSsid, Bytes(47, 0));
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 48u);
    // The buffer is long enough and even holds an entry, but a count of zero is refused as bad
    // data.
    EXPECT_EQ(Set(kDesiredSsid, SsidList({"a"}, 0)).status, NDIS_STATUS_INVALID_DATA);
    Bytes tooLong = SsidList({"net"}, 1);
    // Offset 12 is the length field of the first entry, right after the list header. Overwriting
    // its 3 with 33 goes one past the 32 bytes an SSID may have.
    PutLe32(tooLong, 12, 33);
    EXPECT_EQ(Set(kDesiredSsid, tooLong).status, NDIS_STATUS_INVALID_DATA);

    r = Set(kDesiredSsid, SsidList({"first", "second"}, 2));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    // The whole list counts as read, 12 + 2 * 36 = 84 bytes, although the second SSID is not used.
    EXPECT_EQ(r.bytesRead, 84u);
    EXPECT_EQ(pPort->PortCfg.DesiredSSID.uSSIDLength, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pPort->PortCfg.DesiredSSID.ucSSID), 5), "first");
    EXPECT_EQ(pPort->bDesiredSsidSet, 0) << "the SSID-configured mark is the driver's own access point's";

    // The driver's own access point takes the SSID as its own as well.
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    std::memset(pPort->PortCfg.Ssid, 'z', sizeof(pPort->PortCfg.Ssid));
    EXPECT_EQ(Set(kDesiredSsid, SsidList({"softap"}, 1)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortCfg.SsidLen, 6);
    // The field was filled with 'z' beforehand, so the 26 zero bytes behind the six letters show
    // that the rest of the old SSID is cleared, not merely covered by the new length.
    Bytes want(32, 0);
    std::memcpy(want.data(), "softap", 6);
    EXPECT_EQ(Bytes(pPort->PortCfg.Ssid, pPort->PortCfg.Ssid + 32), want);
    EXPECT_EQ(pPort->bDesiredSsidSet, 1);
    pPort->PortSubtype = PORTSUBTYPE_STA;
    pPort->bDesiredSsidSet = 0;
}

TEST_F(ConnectionSettings, AccessPointSsidListIsMeasuredBeforeItIsPassedOn) {
    MakeAccessPoint();
    // The needed size follows the announced count, not the bytes supplied: three entries need 12 +
    // 3 * 36 = 120. A buffer too short to hold one entry is told 48. For 0x10000000 entries the
    // product with 36 is 0x240000000, which does not fit in 32 bits, so the request is refused as
    // bad data and no size is given.
    struct Case {
        const char* what;
        Bytes request;
        uint32_t bytesNeeded;
        NDIS_STATUS status;
    } cases[] = {
        {"short", Bytes(40, 0), 48, NDIS_STATUS_INVALID_LENGTH},
        {"three announced in one", SsidList({"a"}, 3), 120, NDIS_STATUS_INVALID_LENGTH},
        {"a count whose length overflows", SsidList({"a"}, 0x10000000), 0, NDIS_STATUS_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kxhost::OidResult r = Set(kDesiredSsid, c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesNeeded, c.bytesNeeded);
        // None of these requests counts as consumed, whatever the reason for its refusal.
        EXPECT_EQ(r.bytesRead, 0u);
    }
}

TEST_F(ConnectionSettings, StationChannelTunesTheChipWithinTheAdaptersChannelList) {
    kxhost::OidResult r = Set(kChannel, kxtest::Le32(6));
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 4u);
    // The tuning is not looked for until the host has been run for 50 ms, which gives the emulated
    // chip time to act on it.
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(host_.Firmware()->State().controlChannel, 6);
    // Channels the adapter may not use, and the gates, leave the chip where it is.
    pPort->State = 2;
    EXPECT_EQ(Set(kChannel, kxtest::Le32(11)).status, STATUS_INVALID_DEVICE_STATE);
    pPort->State = INIT_STATE;
    EXPECT_EQ(Set(kChannel, kxtest::Le32(200)).status, NDIS_STATUS_INVALID_DATA);
    // The low byte of 0x106 is 6, a channel accepted above. The refusal shows that the channel
    // request checks the whole value instead of cutting it down to a byte.
    EXPECT_EQ(Set(kChannel, kxtest::Le32(0x106)).status, NDIS_STATUS_INVALID_DATA);
    r = Set(kChannel, Bytes(3, 0));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 4u);
    pAd->pNicCfg->AutoConfigEnabled = DOT11_PHY_AUTO_CONFIG_ENABLED_FLAG;
    EXPECT_EQ(Set(kChannel, kxtest::Le32(11)).status, kxtest::kAutoConfigEnabled);
    // The frequency request has the same PHY auto-configuration gate, but its answer differs from
    // the channel request's when the radio is off, as the two checks further down show.
    EXPECT_EQ(Set(kFrequency, kxtest::Le32(11)).status, kxtest::kAutoConfigEnabled);
    pAd->pNicCfg->AutoConfigEnabled = 0;
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
    EXPECT_EQ(Set(kChannel, kxtest::Le32(11)).status, kxtest::kPowerStateInvalid);
    EXPECT_EQ(Set(kFrequency, kxtest::Le32(11)).status, STATUS_INVALID_DEVICE_STATE);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
    // Time passes before the check, so that a tuning wrongly started by one of the refused
    // requests would have reached the chip and shown up as 11.
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(host_.Firmware()->State().controlChannel, 6);
    // The frequency request names the channel in its low byte.
    r = Set(kFrequency, kxtest::Le32(0x1200 | 11));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(50));
    // The value sent was 0x120B. Its low byte 0x0B is channel 11, and the upper bits are ignored
    // here, unlike in the channel request.
    EXPECT_EQ(host_.Firmware()->State().controlChannel, 11);
}

TEST_F(ConnectionSettings, AccessPointChannelAndFrequencyRules) {
    MakeAccessPoint();
    // For an access point the frequency is in MHz, where the station's request carries a channel
    // number. 5180 gives (5180 - 5000) / 5 = 36 and 5805 gives 161. 5185 lies between two listed
    // channels and is accepted as channel 1, while 5179 and 5825 fall outside the range. The
    // channel request itself accepts 9 and refuses 0 and 15.
    struct Case {
        NDIS_OID oid;
        uint32_t value;
        NDIS_STATUS status;
        UCHAR channel;  // the port's channel afterwards
    } cases[] = {
        {kChannel, 0, NDIS_STATUS_INVALID_DATA, 3},      {kChannel, 15, NDIS_STATUS_INVALID_DATA, 3},
        {kChannel, 9, NDIS_STATUS_SUCCESS, 9},           {kFrequency, 5180, NDIS_STATUS_SUCCESS, 36},
        {kFrequency, 5805, NDIS_STATUS_SUCCESS, 161},    {kFrequency, 5185, NDIS_STATUS_SUCCESS, 1},
        {kFrequency, 5825, NDIS_STATUS_INVALID_DATA, 3}, {kFrequency, 5179, NDIS_STATUS_INVALID_DATA, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid << " " << std::dec << c.value);
        // Each case starts from channel 3, so a 3 afterwards means that the refused request stored
        // nothing.
        pPort->Channel = 3;
        const kxhost::OidResult r = Set(c.oid, kxtest::Le32(c.value));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(pPort->Channel, c.channel);
    }
    // Auto-configuration of the PHY refuses; at DISPATCH_LEVEL nothing is done.
    pPort->ApAutoConfigEnabled = DOT11_PHY_AUTO_CONFIG_ENABLED_FLAG;
    EXPECT_EQ(Set(kChannel, kxtest::Le32(4)).status, kxtest::kAutoConfigEnabled);
    // The same request that was just refused now succeeds, so the IRQL is looked at before the
    // auto-configuration gate. Channel 4 is still not stored.
    EXPECT_EQ(SetAtDispatch(kChannel, kxtest::Le32(4)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->Channel, 3);
}

TEST_F(ConnectionSettings, SafeModeLowersThePhyModeOnlyWithoutQos) {
    // Each pair names a mode with 11n and the mode that remains once 11n is taken out; the other
    // bands and rates of the mixture stay.
    struct Case {
        UCHAR from;
        UCHAR to;
    } cases[] = {{PHY_11BGN_MIXED, PHY_11BG_MIXED}, {PHY_11GN_MIXED, PHY_11G}, {PHY_11ABGN_MIXED, PHY_11ABG_MIXED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.from));
        pPort->CommonCfg.PhyMode = c.from;
        // The lowering depends on this being zero; with 0xFF further down, the same request leaves
        // the mode as it was.
        pPort->QosParams = 0;
        const kxhost::OidResult r = Set(kSafeMode, Bytes{1});
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.bytesRead, 1u);
        EXPECT_EQ(pPort->bSafeModeEnabled, 1);
        // The mode in force before the change is kept aside, even though switching safe mode off
        // does not bring it back.
        EXPECT_EQ(pPort->SafeModeSavedPhyMode, c.from);
        EXPECT_EQ(pPort->CommonCfg.PhyMode, c.to);
    }
    pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
    pPort->QosParams = 0xFF;
    EXPECT_EQ(Set(kSafeMode, Bytes{1}).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->CommonCfg.PhyMode, PHY_11BGN_MIXED);
    // Off does not put the mode back; the gates.
    EXPECT_EQ(Set(kSafeMode, Bytes{0}).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->bSafeModeEnabled, 0);
    const kxhost::OidResult r = Set(kSafeMode, Bytes{});
    EXPECT_EQ(r.status, kxtest::kBufferOverflow);
    EXPECT_EQ(r.bytesNeeded, 1u);
    // This gate is the adapter's State, not the port's State that the other station requests look
    // at.
    pAd->State = 2;
    EXPECT_EQ(Set(kSafeMode, Bytes{1}).status, STATUS_INVALID_DEVICE_STATE);
    pAd->State = INIT_STATE;
    // The request to switch on was refused, so the flag keeps the 0 left by the last accepted
    // request.
    EXPECT_EQ(pPort->bSafeModeEnabled, 0);
    MakeAccessPoint();
    EXPECT_EQ(Set(kSafeMode, Bytes{1}).status, NDIS_STATUS_INVALID_OID);
}

// A request whose record has a size of its own reports that size as read when the buffer is longer; the
// others count the whole buffer.
TEST_F(ConnectionSettings, RecordsOfTheirOwnSizeReportThatSizeAsRead) {
    // The added bytes are 0xEE rather than zero, so a handler that took them for part of its
    // record would see a visibly different value.
    auto padded = [](Bytes b, size_t extra) {
        b.resize(b.size() + extra, 0xEE);
        return b;
    };
    struct Case {
        const char* what;
        NDIS_OID oid;
        Bytes request;
        uint32_t bytesRead;
    } cases[] = {
        {"operation mode", kOpMode, padded(OpMode(4), 4), 8},
        {"station frequency", kFrequency, padded(kxtest::Le32(6), 4), 4},
        {"safe mode", kSafeMode, Bytes{0, 0, 0, 0}, 1},
        {"station channel", kChannel, padded(kxtest::Le32(6), 4), 8},
    };
    // The first three report less than they were given: 8 of 12 bytes, 4 of 8 and 1 of 4. The
    // station channel request reports all 8, its 4-byte value and the 4 bytes of padding.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kxhost::OidResult r = Set(c.oid, c.request);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.bytesRead, c.bytesRead);
    }
    // The access point's SSID list: the measured list.
    MakeAccessPoint();
    const kxhost::OidResult r = Set(kDesiredSsid, padded(SsidList({"ap"}, 1), 10));
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    // The buffer held 58 bytes, but the list announces one entry and so measures 12 + 36 = 48.
    EXPECT_EQ(r.bytesRead, 48u);
}

TEST_F(ConnectionSettings, SimpleStationValuesAndTheirLengths) {
    // The fragmentation cases sit just outside both ends of the range, with 0 accepted as a
    // special value. A rate set is a 4-byte count followed by one byte per rate, so three rates
    // need 4 + 3 = 7 bytes; with a count of none or 127 the answer asks for the 4 bytes of the
    // count alone. The PHY index equal to the number of entries is the first one past the list.
    struct Case {
        const char* what;
        NDIS_OID oid;
        Bytes data;
        NDIS_STATUS status;
        uint32_t bytesNeeded;
    } cases[] = {
        {"ATIM short", kAtim, Bytes(3, 0), NDIS_STATUS_INVALID_LENGTH, 4},
        {"ATIM 5000", kAtim, kxtest::Le32(5000), NDIS_STATUS_SUCCESS, 0},
        {"fragmentation short", kFrag, Bytes(3, 0), NDIS_STATUS_INVALID_LENGTH, 4},
        {"fragmentation 255", kFrag, kxtest::Le32(255), NDIS_STATUS_INVALID_DATA, 0},
        {"fragmentation 2347", kFrag, kxtest::Le32(2347), NDIS_STATUS_INVALID_DATA, 0},
        {"fragmentation 0", kFrag, kxtest::Le32(0), NDIS_STATUS_SUCCESS, 0},
        {"PHY id short", kPhyId, Bytes(3, 0), kxtest::kBufferOverflow, 4},
        {"PHY id past the list", kPhyId, kxtest::Le32(pAd->pSupportedPhyTypes->uNumOfEntries), NDIS_STATUS_INVALID_DATA,
         0},
        {"PHY id 1", kPhyId, kxtest::Le32(1), NDIS_STATUS_SUCCESS, 0},
        {"rate set short", kRateSet, Bytes(3, 0), NDIS_STATUS_INVALID_LENGTH, 4},
        {"rate set of none", kRateSet, kxtest::Le32(0), NDIS_STATUS_INVALID_DATA, 4},
        {"rate set of 127", kRateSet, kxtest::Le32(127), NDIS_STATUS_INVALID_DATA, 4},
        {"rate set past the buffer", kRateSet, kxtest::Le32(3), NDIS_STATUS_INVALID_LENGTH, 7},
        {"multi-domain", kMultiDomain, Bytes{1}, NDIS_STATUS_NOT_SUPPORTED, 0},
    };
    // A starting value that no case sends, so the threshold found after the loop must have been
    // written by an accepted request.
    pPort->CommonCfg.FragmentThreshold = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kxhost::OidResult r = Set(c.oid, c.data);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesNeeded, c.bytesNeeded);
        // On success the whole buffer counts as read, and on refusal nothing does.
        EXPECT_EQ(r.bytesRead, c.status == NDIS_STATUS_SUCCESS ? c.data.size() : 0u);
    }
    // The 5000 from the table was accepted and cut to this limit, not refused.
    EXPECT_EQ(pPort->AtimWindow, 1023);
    // The accepted threshold of 0 is stored as 2346, the largest value allowed.
    EXPECT_EQ(pPort->CommonCfg.FragmentThreshold, 2346);
    EXPECT_EQ(pPort->CurrentPhyId, 1u);
    // MAC auto-configuration refuses the fragmentation threshold; a rate set waits for INIT_STATE.
    pAd->pNicCfg->AutoConfigEnabled = DOT11_MAC_AUTO_CONFIG_ENABLED_FLAG;
    EXPECT_EQ(Set(kFrag, kxtest::Le32(512)).status, kxtest::kAutoConfigEnabled);
    pAd->pNicCfg->AutoConfigEnabled = 0;
    EXPECT_EQ(Set(kFrag, kxtest::Le32(512)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->CommonCfg.FragmentThreshold, 512);
    // A complete rate set of 4 + 2 = 6 bytes, so the refusal below can come from the port's state
    // and not from the length.
    Bytes rates = kxtest::Le32(2);
    rates.push_back(2);
    rates.push_back(4);
    pPort->State = 2;
    EXPECT_EQ(Set(kRateSet, rates).status, STATUS_INVALID_DEVICE_STATE);
    pPort->State = INIT_STATE;
    EXPECT_EQ(Set(kRateSet, rates).status, NDIS_STATUS_SUCCESS);
}

TEST_F(ConnectionSettings, AccessPointAnswersOfTheSimpleValues) {
    MakeAccessPoint();
    // Both values are distinctive, so the checks at the end show that neither the refused nor the
    // ignored request wrote to them.
    pPort->AtimWindow = 7;
    pPort->CommonCfg.FragmentThreshold = 1000;
    EXPECT_EQ(Set(kAtim, kxtest::Le32(5)).status, NDIS_STATUS_INVALID_OID);
    kxhost::OidResult r = Set(kFrag, Bytes{1});
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS) << "accepted and ignored";
    EXPECT_EQ(r.bytesRead, 1u);
    // The station demands at least the 4-byte count here; the access point accepts even an empty
    // buffer.
    EXPECT_EQ(Set(kRateSet, Bytes{}).status, NDIS_STATUS_SUCCESS);
    // Unlike the two ignored requests above, the PHY id is still checked for length in this role.
    r = Set(kPhyId, Bytes(2, 0));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 4u);
    EXPECT_EQ(Set(kMultiDomain, Bytes{1}).status, NDIS_STATUS_INVALID_OID);
    EXPECT_EQ(pPort->AtimWindow, 7);
    EXPECT_EQ(pPort->CommonCfg.FragmentThreshold, 1000);
}

TEST_F(ConnectionSettings, DevicePowerRequestsAndTheirChecks) {
    // States are numbered from 1 for D0 to 4 for D3, so 5 is the first value past the end. The
    // refusal names 4 needed bytes although the length was right.
    kxhost::OidResult r = Set(kPnpSetPower, kxtest::Le32(5));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(r.bytesNeeded, 4u);
    r = Set(kPnpSetPower, Bytes(3, 0));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 4u);
    r = Set(kPnpSetPower, kxtest::Le32(1));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 4u);
    EXPECT_EQ(pAd->DevicePowerState, 1u);
    r = Set(kPnpSetPower, kxtest::Le32(1));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS) << "the current state needs nothing";
    // To D3: the power-down mark and its countdown, then the device sleeps; back to D0 clears the mark.
    r = Set(kPnpSetPower, kxtest::Le32(4));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->DevicePowerState, 4u);
    EXPECT_EQ(pAd->bPowerTransitionCountdown, 1);
    EXPECT_EQ(pAd->PowerTransitionTicks, 1200u);
    r = Set(kPnpSetPower, kxtest::Le32(1));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->DevicePowerState, 1u);
    // The countdown mark must go on wake-up; left set, it would describe a power-down that is no
    // longer under way.
    EXPECT_EQ(pAd->bPowerTransitionCountdown, 0);
}

// A wake-up to D0 asked for at DISPATCH_LEVEL goes to the command thread. When it cannot be queued (every
// command record taken) the request fails at once instead of pending forever; when the command thread stops
// before running it, the request is completed with a failure.
TEST_F(ConnectionSettings, AWakeUpTheCommandThreadNeverRunsFailsItsRequest) {
    // The device has to be asleep first, since a request for the state it already has succeeds at
    // once and would never need the command thread.
    ASSERT_EQ(Set(kPnpSetPower, kxtest::Le32(4)).status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(TakeEveryCommandRecord());
    os_->SetRequestIrql(DISPATCH_LEVEL);
    const kxhost::OidResult r = Set(kPnpSetPower, kxtest::Le32(1));
    // The level is restored before the checks, so later requests are again issued at
    // PASSIVE_LEVEL.
    os_->SetRequestIrql(PASSIVE_LEVEL);
    EXPECT_FALSE(r.pending);
    EXPECT_NE(r.status, NDIS_STATUS_SUCCESS);
    // A request that was already answered must not be completed a second time. Running the host
    // gives such a late completion the chance to appear and be counted as stray.
    host_.Run(kxsim::Ms(100));
    EXPECT_EQ(os_->StrayOidCompletions(), 0u);

    // Starts as success, so the pending status checked below must have been written by the
    // dispatch itself.
    NDIS_STATUS dispatched = NDIS_STATUS_SUCCESS;
    const NDIS_STATUS completed = PendThenStopCommandThread(kPnpSetPower, kxtest::Le32(1), &dispatched);
    EXPECT_EQ(dispatched, NDIS_STATUS_PENDING);
    // A completion status that still reads pending stands for a request nobody finished, which is
    // a different failure from one finished with success.
    EXPECT_NE(completed, NDIS_STATUS_PENDING) << "never completed";
    EXPECT_NE(completed, NDIS_STATUS_SUCCESS);
}

TEST_F(ConnectionSettings, NicPowerAndConnectReachTheirServices) {
    // The driver's own access point keeps its radio.
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    EXPECT_EQ(Set(kNicPower, Bytes{0}).status, NDIS_STATUS_NOT_SUPPORTED);
    pPort->PortSubtype = PORTSUBTYPE_STA;
    const kxhost::OidResult r = Set(kNicPower, Bytes{});
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 1u);
    // All three radio flags start out on, so the false SwRadio after the first request is that
    // request's own doing and not a leftover.
    pAd->HwRadio = TRUE;
    pAd->SwRadio = TRUE;
    pAd->bRadioOn = TRUE;
    EXPECT_EQ(Set(kNicPower, Bytes{0}).status, NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(pAd->SwRadio);
    EXPECT_EQ(Set(kNicPower, Bytes{1}).status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(pAd->SwRadio);
    // The connect request answers what the connection code answers.
    EXPECT_NE(Set(kConnect, Bytes{}).status, NDIS_STATUS_NOT_RECOGNIZED);
}

}  // namespace test_oid_set_connection
