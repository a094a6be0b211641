// OID_DOT11_RESET_REQUEST and OID_DOT11_DISCONNECT_REQUEST issued by the host as the operating system
// issues them, on an adapter whose station is linked to an access point on the simulated air: the answers,
// their byte counts and the reset-confirm record, what reached the access point (the disassociation) and
// what the operating system was told. And the DOT11_STATISTICS fill the statistics query uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/chip/channel_switch.h"
#include "driver/chip/radio_power.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/n6_nic_power.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/oid/oid.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "host/native_wifi_os.h"
#include "platform/ndis/dot11_status.h"
#include "platform/ndis/nbl_host.h"
#include "sim/device/mac_regs.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/mlme/mgmt_to_ap.h"

namespace test_oid_reset {

using kxhost::Bytes;

constexpr NDIS_OID kOidReset = 0x0D010310;
constexpr NDIS_OID kOidDisconnect = 0x0E01018E;
constexpr UCHAR kChannel = 11;
const kxpeer::Mac kBssid = {0x02, 0x4B, 0x58, 0xD0, 0x02, 0x0B};

kxpeer::ApConfig ResetAp() {
    kxpeer::ApConfig c;
    c.ssid = "kx-reset";
    c.bssid = kBssid;
    c.channel = kChannel;
    return c;
}

Bytes ResetRequest(ULONG type, UCHAR setDefaultMib = 0) {
    Bytes b(12, 0);
    b[0] = static_cast<uint8_t>(type);
    b[10] = setDefaultMib;
    return b;
}

class ResetAndDisconnect : public kxtest::HostApOnAir {
  protected:
    ResetAndDisconnect() : HostApOnAir(73, 73, ResetAp()) {}
    void SetUp() override {
        HostApOnAir::SetUp();
        AsicSwitchChannel(pPort, kChannel, kChannel, 0, FALSE);
        host_.Run(kxsim::Ms(20));
        pPort->bActive = TRUE;
        pPort->Channel = pPort->CentralChannel = kChannel;
    }
    kxpeer::Mac Own() const { return kxtest::OwnMac(pPort); }
    void Send(uint8_t fc0, const std::vector<uint8_t>& body) {
        ASSERT_EQ(kxtest::SendMgmtToAp(pAd, pPort, fc0, kBssid, body), NDIS_STATUS_SUCCESS);
        host_.Run(kxsim::Ms(5));
    }
    bool ApHasUsAssociated() const {
        const kxpeer::ApStationInfo* s = ap_->Station(Own());
        return s != nullptr && s->associated;
    }
    // The station associates with the access point and its link comes up; the connect request of the
    // operating system had put the port in OP_STATE.
    void Connect() {
        Send(0xB0, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
        std::vector<uint8_t> assoc = {0x01, 0x04, 0x0A, 0x00, 0, 8, 'k', 'x', '-', 'r', 'e', 's', 'e', 't'};
        assoc.insert(assoc.end(), {1, 4, 0x82, 0x84, 0x8B, 0x96});
        Send(0x00, assoc);
        ASSERT_TRUE(ApHasUsAssociated());
        MLME_AUX& aux = pPort->MlmeAux;
        std::memcpy(aux.Bssid, kBssid.data(), 6);
        aux.SsidLen = 8;
        std::memcpy(aux.Ssid, "kx-reset", 8);
        aux.Aid = ap_->Station(Own())->aid;
        aux.BeaconPeriod = 100;
        ASSERT_NE(MacTableInsertEntry(pAd, pPort, kBssid.data(), TRUE), nullptr);
        pAd->bConnectRequestPending = 1;  // the operating system's connect request
        PlatformIndicateConnectionStart(pAd, pPort, 1, nullptr, nullptr, 0, 1);
        BSS_ENTRY bss{};
        std::memcpy(bss.Bssid, kBssid.data(), 6);
        PlatformIndicateAssociationStart(pAd, pPort, &bss, 1, 2);
        PlatformIndicateAssociationCompletion(pAd, pPort, 0, 3);
        MlmeCntLinkUp(pPort, 1);
        host_.Run(kxsim::Ms(20));
        ASSERT_TRUE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON);
        pPort->State = OP_STATE;
        kxsim::NdisHostClearStatusIndications();
    }
    static std::vector<DOT11_DISASSOCIATION_PARAMETERS> Disassociations() {
        std::vector<DOT11_DISASSOCIATION_PARAMETERS> out;
        for (const auto& r : kxsim::NdisHostStatusIndications()) {
            if (r.code != NDIS_STATUS_DOT11_DISASSOCIATION) continue;
            DOT11_DISASSOCIATION_PARAMETERS p{};
            std::memcpy(&p, r.buffer.data(), std::min(r.buffer.size(), sizeof(p)));
            out.push_back(p);
        }
        return out;
    }
};

TEST_F(ResetAndDisconnect, ADisconnectOfALinkedStationDisassociatesAndTellsTheOperatingSystem) {
    kxhost::NativeWifiOs os(host_);
    Connect();
    const Bytes input = {0, 0, 0, 0};
    kxhost::OidResult r = os.Set(kOidDisconnect, input);
    host_.Run(kxsim::Ms(20));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, input.size());
    EXPECT_FALSE(ApHasUsAssociated()) << "the access point took the disassociation";
    const auto d = Disassociations();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].uReason, 7u) << "disassociated by the operating system";
    EXPECT_TRUE(std::equal(kBssid.begin(), kBssid.end(), d[0].MacAddr));
    EXPECT_FALSE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON);
    EXPECT_EQ(pPort->State, INIT_STATE);
    EXPECT_EQ(pAd->AssociationState, 1u);

    // Nothing to disconnect any more.
    r = os.Set(kOidDisconnect, input);
    EXPECT_EQ(r.status, static_cast<NDIS_STATUS>(STATUS_INVALID_DEVICE_STATE));
    EXPECT_EQ(r.bytesRead, 0u);
    EXPECT_EQ(Disassociations().size(), 1u);
    os.ReturnHeldNow();
}

TEST_F(ResetAndDisconnect, TheRadioOffDisconnectGivesTheRadioOffReason) {
    Connect();
    ULONG read = 9, needed = 9;
    EXPECT_EQ(DisconnectRequest(pAd, pPort, &read, &needed, 1), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(20));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(needed, 0u);
    EXPECT_FALSE(ApHasUsAssociated());
    const auto d = Disassociations();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].uReason, 3u);
}

// A disconnect ends a running WPS LED pattern held for a configured session only in LED mode 9 (the low
// seven bits of the LED mode byte); the refused disconnect of a port not in OP_STATE still does.
TEST_F(ResetAndDisconnect, ADisconnectEndsTheHeldWpsLedPatternOnlyInLedMode9) {
    const struct {
        UCHAR ledMode;
        bool ended;
    } rows[] = {{9, true}, {0x89, true}, {8, false}, {0, false}};
    WSC_CTRL& wsc = pPort->WscControl;
    pPort->State = INIT_STATE;
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.ledMode));
        pAd->LedMode = r.ledMode;
        wsc.WscLedRunning = 1;
        wsc.WscLedPending = 1;
        wsc.WscStatus = 15;  // configured
        EXPECT_EQ(DisconnectRequest(pAd, pPort, nullptr, nullptr, 0),
                  static_cast<NDIS_STATUS>(STATUS_INVALID_DEVICE_STATE));
        EXPECT_EQ(wsc.WscLedRunning, r.ended ? 0 : 1);
        EXPECT_EQ(wsc.WscLedPending, r.ended ? 0 : 1);
    }
    pAd->LedMode = 0;
    wsc.WscLedRunning = wsc.WscLedPending = 0;
    wsc.WscStatus = 0;
}

// Neither a connect request nor a link: the disconnect is refused and nothing goes on the air. A link the
// driver made again by itself (after D3, no connect request behind it) is ended like any other: see
// ScenarioOs.TheLinkTheDriverRemakesAfterD3IsTheStacksToEndAndRemake.
TEST_F(ResetAndDisconnect, ADisconnectWithoutAConnectRequestOrALinkChangesNothing) {
    kxhost::NativeWifiOs os(host_);
    ASSERT_EQ(pPort->State, INIT_STATE);
    ASSERT_EQ(pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON), 0u);
    const kxhost::OidResult r = os.Set(kOidDisconnect, {});
    host_.Run(kxsim::Ms(20));
    EXPECT_EQ(r.status, static_cast<NDIS_STATUS>(STATUS_INVALID_DEVICE_STATE));
    EXPECT_EQ(pPort->State, INIT_STATE);
    EXPECT_TRUE(Disassociations().empty());
    os.ReturnHeldNow();
}

TEST_F(ResetAndDisconnect, ResetRequestsAreCheckedBeforeAnythingChanges) {
    kxhost::NativeWifiOs os(host_);
    const struct {
        const char* what;
        Bytes input;
        uint32_t outputLength;
        NDIS_STATUS status;
        uint32_t needed;
    } kCases[] = {
        {"input shorter than the reset request", Bytes(11, 0), 16, NDIS_STATUS_INVALID_LENGTH, 12},
        {"reset type 0", ResetRequest(0), 16, NDIS_STATUS_INVALID_DATA, 0},
        {"reset type 4", ResetRequest(4), 16, NDIS_STATUS_INVALID_DATA, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        pPort->PortCfg.DesiredBSSIDCount = 0;
        const kxhost::OidResult r = os.Method(kOidReset, c.input, c.outputLength, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesNeeded, c.needed);
        EXPECT_EQ(r.bytesRead, 0u);
        EXPECT_EQ(r.bytesWritten, 0u);
        EXPECT_EQ(pPort->PortCfg.DesiredBSSIDCount, 0u) << "nothing reset";
    }
    os.ReturnHeldNow();
}

// In the certification-test mode a reset holds group frames off while it runs: every way the request ends,
// a refusal and the group owner's early answer included, leaves the chip's receive filter passing them.
TEST_F(ResetAndDisconnect, AResetInTheCertificationModeLeavesGroupFramesPassingHoweverItEnds) {
    kxhost::NativeWifiOs os(host_);
    pAd->OnTestingWHQL = 1;
    ASSERT_EQ(os.Method(kOidReset, ResetRequest(3), 16, 0).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(20));
    const uint32_t passing = host_.Chip()->Mac().RxFilter();
    DropBroadMultiCast(pAd);
    host_.Run(kxsim::Ms(20));
    ASSERT_NE(host_.Chip()->Mac().RxFilter(), passing) << "the held filter must differ from the passing one";
    DoNotDropBroadMultiCast(pAd);
    const struct {
        const char* what;
        Bytes input;
        uint32_t outputLength;
        ULONG p2pState;
        NDIS_STATUS status;
    } kCases[] = {
        {"output shorter than the status record", Bytes(4, 0), 7, 0, NDIS_STATUS_INVALID_LENGTH},
        {"input shorter than the reset request", Bytes(11, 0), 16, 0, NDIS_STATUS_INVALID_LENGTH},
        {"reset type 4", ResetRequest(4), 16, 0, NDIS_STATUS_INVALID_DATA},
        {"a group owner authenticating its client", ResetRequest(3), 16, 27, NDIS_STATUS_SUCCESS},
        {"a reset that goes through", ResetRequest(3), 16, 0, NDIS_STATUS_SUCCESS},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        pPort->P2PCfg.P2PConnectState = c.p2pState;
        EXPECT_EQ(os.Method(kOidReset, c.input, c.outputLength, 0).status, c.status);
        host_.Run(kxsim::Ms(20));
        EXPECT_EQ(host_.Chip()->Mac().RxFilter(), passing);
    }
    pPort->P2PCfg.P2PConnectState = 0;
    pAd->OnTestingWHQL = 0;
    os.ReturnHeldNow();
}

TEST_F(ResetAndDisconnect, AResetConfirmsOverTheRequestAndTakesTheLinkDown) {
    kxhost::NativeWifiOs os(host_);
    Connect();
    const kxhost::OidResult r = os.Method(kOidReset, ResetRequest(3, 1), 16, 0);
    host_.Run(kxsim::Ms(20));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 12u);
    EXPECT_EQ(r.bytesWritten, 0u);
    ASSERT_GE(r.buffer.size(), 8u);
    EXPECT_EQ(Bytes(r.buffer.begin(), r.buffer.begin() + 8), (Bytes{4, 0, 0, 0, 0, 0, 0, 0}))
        << "DOT11_STATUS_RESET_CONFIRM, success";
    EXPECT_EQ(pPort->PortCfg.DesiredBSSIDCount, 1u);
    EXPECT_TRUE(std::all_of(pPort->PortCfg.DesiredBSSIDList[0], pPort->PortCfg.DesiredBSSIDList[0] + 6,
                            [](UCHAR b) { return b == 0xFF; }));
    EXPECT_TRUE(pPort->AcceptAnyBSSID);
    EXPECT_EQ(pPort->PortCfg.DesiredSSID.uSSIDLength, 0u);
    EXPECT_FALSE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON);
    EXPECT_FALSE(ApHasUsAssociated());
    EXPECT_TRUE(Disassociations().empty()) << "the reset closed the connection's indications first";
    os.ReturnHeldNow();
}

// The reset frees the privacy exemption list the operating system set, and with it the entries the transmit
// and receive paths read: none is left pointing into the freed block.
TEST_F(ResetAndDisconnect, AResetLeavesNoPrivacyExemptionBehind) {
    kxhost::NativeWifiOs os(host_);
    pPort->State = INIT_STATE;
    Bytes list = {0x80, 1, 20, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    list.insert(list.end(), {0x88, 0x8E, 1, 0, 1, 0});  // EAPOL: exempt when no key is set, unicast
    list.resize(12 + sizeof(DOT11_PRIVACY_EXEMPTION), 0);
    ASSERT_EQ(os.Set(0x0E010184, list).status, NDIS_STATUS_SUCCESS);
    ASSERT_NE(pPort->PrivacyExemptionEntries, nullptr);
    const kxhost::OidResult r = os.Method(kOidReset, ResetRequest(3), 16, 0);
    host_.Run(kxsim::Ms(20));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->pPrivacyExemptionList, nullptr);
    EXPECT_EQ(pPort->PrivacyExemptionEntries, nullptr);
    EXPECT_EQ(pPort->PrivacyExemptionCount, 0u);
    os.ReturnHeldNow();
}

// The operating system's buffer holds the input, so an output shorter than the status record is seen
// only by a direct call.
TEST_F(ResetAndDisconnect, AnOutputShorterThanTheStatusRecordIsRefused) {
    Bytes req = ResetRequest(3);
    ULONG read = 0, written = 0, needed = 0;
    pPort->PortCfg.DesiredBSSIDCount = 0;
    EXPECT_EQ(ZPMPInfoResetRequest(pAd, pPort, req.data(), 12, 7, &read, &written, &needed),
              NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(needed, 8u);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(pPort->PortCfg.DesiredBSSIDCount, 0u);
    EXPECT_EQ(req, ResetRequest(3)) << "no confirmation written";
}

TEST_F(ResetAndDisconnect, AGroupOwnerPortTakesOnlyTheFullReset) {
    const ULONG savedType = pPort->PortType;
    pPort->PortType = PORT_TYPE_P2P_GO;
    Bytes req = ResetRequest(2);
    ULONG read = 0, written = 0, needed = 0;
    EXPECT_EQ(ZPMPInfoResetRequest(pAd, pPort, req.data(), 12, 8, &read, &written, &needed), NDIS_STATUS_INVALID_DATA);
    req = ResetRequest(3);
    EXPECT_EQ(ZPMPInfoResetRequest(pAd, pPort, req.data(), 12, 8, &read, &written, &needed), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(read, 12u);
    pPort->PortType = savedType;
}

TEST_F(ResetAndDisconnect, StatisticsNeedTheRecordAndOneBlockPerPhy) {
    ASSERT_NE(pAd->pSupportedPhyTypes, nullptr);
    const ULONG phys = pAd->pSupportedPhyTypes->uNumOfEntries;
    const ULONG full = 400 + 144 * phys;
    pPort->PhyCounters[0].ullTransmittedFrameCount = 0x1111;
    pPort->MacUcastCounters.ullWEPExcludedCount = 0x22;
    pPort->ullTKIPCounterMeasuresInvoked = 3;
    std::vector<UCHAR> buf(full + 16, 0xEE);
    ULONG written = 0, needed = 0;
    EXPECT_EQ(MpFillDot11Statistics(pAd, pPort, buf.data(), 399, &written, &needed), NDIS_STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(needed, 400u);
    EXPECT_EQ(written, 0u);
    if (phys > 0) {
        EXPECT_EQ(MpFillDot11Statistics(pAd, pPort, buf.data(), 400, &written, &needed), NDIS_STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(needed, full);
    }
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(MpFillDot11Statistics(pAd, pPort, buf.data(), full, &written, &needed), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(written, full);
    EXPECT_EQ(buf[0], 0x80);
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(buf[2] | buf[3] << 8, 400);
    ULONGLONG v = 0;
    std::memcpy(&v, &buf[16], 8);
    EXPECT_EQ(v, 3u);
    std::memcpy(&v, &buf[32 + 32], 8);
    EXPECT_EQ(v, 0x22u) << "unicast WEP-excluded count";
    std::memcpy(&v, &buf[256], 8);
    EXPECT_EQ(v, phys > 0 ? 0x1111u : 0u);
    EXPECT_EQ(buf[full], 0xEE) << "nothing written past the record";
}

}  // namespace test_oid_reset
