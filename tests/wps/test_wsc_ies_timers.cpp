// The WPS elements of association and probe requests (bytes, and the probe request as tshark reads it on
// the air), the session timers' expiries and the stop, and the credential a registrar makes up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/sync.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "tests/support/tshark_oracle.h"
#include "tests/wps/wsc_air_fixture.h"

namespace test_wsc_ies_timers {

using Bytes = std::vector<uint8_t>;

// Each test writes the port's session state directly, calls one builder, timer callback or search,
// and compares the result. That state persists between the steps of a test, so a step that
// switches something on switches it off again when a later step depends on it. Elements are
// checked as byte vectors, or sent as a probe request into the capture and read back by tshark.
class WscIesTimers : public kxtest::WscOnAir {
  protected:
    WSC_CTRL& Wsc() { return pPort->WscControl; }
    // Puts the port in a PIN session of the given role. Role and mode are in place before
    // WscInitRegistrarPair runs. WscState is not touched here, so a test that depends on it sets
    // it itself after this call.
    void Session(ULONG role) {
        Wsc().WscConfigMode = role;
        Wsc().WscMode = WSC_PIN_MODE;
        WscInitRegistrarPair(pAd, pPort);
    }
    // The buffer is larger than the 257 bytes one element can take (2 of header, 255 of body).
    // Only the len bytes the builder reports are returned.
    Bytes AssocElement() {
        UCHAR out[300] = {};
        ULONG len = 0;
        WscMakeAssociateReqIE(pAd, pPort, out, &len);
        return Bytes(out, out + len);
    }
    // The buffer holds exactly MAX_WSC_IE_LEN bytes, so the builder itself has to refuse anything
    // longer. An empty result means that it reported a length of 0.
    Bytes ProbeElement(BOOLEAN p2p = FALSE) {
        UCHAR out[MAX_WSC_IE_LEN] = {};
        USHORT len = 0;
        WscMakeProbeReqIE(pAd, pPort, p2p, out, &len);
        return Bytes(out, out + len);
    }
    static bool Pending(const PLATFORM_TIMER& t) { return t.bTimerSet != 0; }
    // The port's stand-alone probe request, on the air through the management ring.
    void SendProbeRequest() {
        // The ASSERT macros leave only this helper, not the test that called it, which is why
        // callers check HasFatalFailure() before they go on.
        UCHAR frame[1500] = {};
        ULONG len = 0;
        MgntPktConstructProbeReqFrame(pPort, frame, &len);
        // 24 bytes is the length of the 802.11 management header alone, so a valid frame must be
        // longer.
        ASSERT_GT(len, 24u);
        ASSERT_EQ(NdisCommonMiniportMMRequest(pAd, frame, len, 0), NDIS_STATUS_SUCCESS);
        // The request is only queued above; 20 ms of simulated time lets it go on the air and into
        // the capture.
        host_.Run(kxsim::Ms(20));
    }
};

TEST_F(WscIesTimers, TheAssociationElementIsByteExact) {
    // Byte 1 is a placeholder for the element length. The bytes end inside the Request Type
    // attribute (0x103A, length 1), whose value each case appends. The Version attribute (0x104A)
    // stays 0x10 even for version 2, which is announced in the extension below.
    const Bytes head = {0xDD, 0, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x3A, 0x00, 0x01};
    // Vendor extension 0x1049 of 6 bytes: the Wi-Fi Alliance id 00 37 2A, then the Version2
    // subelement (id 0, length 1, value 0x20).
    const Bytes ext = {0x10, 0x49, 0x00, 0x06, 0x00, 0x37, 0x2A, 0x00, 0x01, 0x20};
    const Bytes test = {0x10, 0xFE, 0x00, 0x08, 'V', '5', '.', '7', 'T', 'E', 'S', 'T'};
    struct Case {
        const char* name;
        ULONG role;
        UCHAR version2;
        ULONG testbed;
        UCHAR requestType;
        Bytes tail;
    };
    // Bit 0x01 of the test-bed word asks for the test attribute. The first case sets it with
    // version 1 and still expects no tail, so the attribute depends on version 2 as well.
    const Case cases[] = {
        {"enrollee, version 1", WSC_ENROLLEE, 0x10, 0x09, 1, {}},
        {"enrollee, version 2", WSC_ENROLLEE, 0x20, 0x08, 1, ext},
        {"enrollee, version 2 and test attribute", WSC_ENROLLEE, 0x20, 0x09, 1,
         [&] {
             Bytes b = ext;
             b.insert(b.end(), test.begin(), test.end());
             return b;
         }()},
        {"registrar", WSC_REGISTRAR, 0x20, 0x08, 3, ext},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->WSCVersion2 = c.version2;
        pAd->WSC20Testbed = c.testbed;
        Session(c.role);
        // Written after Session, so that nothing the initialisation stores there can replace the
        // version of this case.
        WscOwnInfo(pPort)->Version2 = c.version2;
        Bytes want = head;
        want.push_back(c.requestType);
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        // The length is filled in last because the tail varies. It leaves out the two header
        // bytes: 16 bytes in all give 14 without a tail, 26 give 24 with the extension, and 38
        // give 36 with the test attribute too.
        want[1] = static_cast<uint8_t>(want.size() - 2);
        EXPECT_EQ(AssocElement(), want);
    }
}

// The steps build on each other: the role set by Session stays in force to the end, while the
// state, the test-bed word and the customisation fields change from step to step.
TEST_F(WscIesTimers, ProbeElementsByStateAndForm) {
    pAd->WSCVersion2 = 0x20;
    pAd->WSC20Testbed = 0;
    Wsc().WscState = WSC_STATE_OFF;
    Wsc().WscConfigMode = WSC_CONFIG_NONE;
    EXPECT_TRUE(ProbeElement().empty()) << "an idle port announces nothing";

    Session(WSC_ENROLLEE);
    Wsc().WscState = WSC_STATE_CONN_AP;
    const Bytes e = ProbeElement();
    ASSERT_GE(e.size(), 8u);
    EXPECT_EQ(Bytes(e.begin(), e.begin() + 6), (Bytes{0xDD, static_cast<uint8_t>(e.size() - 2), 0x00, 0x50, 0xF2, 4}));

    // The split test-bed form: a 7-byte first element holding the first byte of the Version attribute.
    pAd->WSC20Testbed = 0x02;
    // The Version attribute 10 4A 00 01 10 is cut after its first byte. Bytes 0 to 6 are the first
    // element (length 5: four of OUI and type, then 0x10), byte 7 opens the second, byte 8 is its
    // length, bytes 9 to 12 repeat OUI and type, and the attribute goes on at byte 13 with 4A. A
    // reader has to join both bodies before parsing.
    const Bytes s = ProbeElement();
    ASSERT_GE(s.size(), 20u);
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 8), (Bytes{0xDD, 0x05, 0x00, 0x50, 0xF2, 0x04, 0x10, 0xDD}));
    EXPECT_EQ(s[8], s.size() - 7 - 2);
    EXPECT_EQ(Bytes(s.begin() + 13, s.begin() + 17), (Bytes{0x4A, 0x00, 0x01, 0x10}));

    // Customised strings of full length are bounded by their fields and the element stays within 255 bytes.
    pAd->WSC20Testbed = 0x01;
    // The session state is off again but the role is still WSC_ENROLLEE, and an element is still
    // expected, unlike in the idle case at the top.
    Wsc().WscState = WSC_STATE_OFF;
    Wsc().WscCustomerVendorMode = 1;
    // Every byte of the five fields is filled, leaving no terminating zero, so a builder that
    // looked for the end of the string would run into the next field.
    std::memset(Wsc().WscCustomDevInfo.DeviceName, 'd', sizeof(Wsc().WscCustomDevInfo.DeviceName));
    std::memset(Wsc().WscCustomDevInfo.Manufacturer, 'm', sizeof(Wsc().WscCustomDevInfo.Manufacturer));
    std::memset(Wsc().WscCustomDevInfo.ModelName, 'n', sizeof(Wsc().WscCustomDevInfo.ModelName));
    std::memset(Wsc().WscCustomDevInfo.ModelNumber, 'u', sizeof(Wsc().WscCustomDevInfo.ModelNumber));
    std::memset(Wsc().WscCustomDevInfo.SerialNumber, 's', sizeof(Wsc().WscCustomDevInfo.SerialNumber));
    const Bytes big = ProbeElement();
    ASSERT_GE(big.size(), 2u);
    EXPECT_LE(big.size(), 257u);
    // The length field is a single byte, so this comparison also catches a wrapped length: a
    // 300-byte element would carry 42 instead of 298.
    EXPECT_EQ(big[1], big.size() - 2);
    Wsc().WscCustomerVendorMode = 0;
    std::memset(&Wsc().WscCustomDevInfo, 0, sizeof(Wsc().WscCustomDevInfo));

    // The utility's own element goes out unchanged; one longer than the probe request's room does not.
    std::vector<UCHAR> custom(40, 0xAB);
    Wsc().WscEnProbeReqIE = 1;
    Wsc().WscCustomizedIEData = custom.data();
    Wsc().WscCustomizedIESize = static_cast<USHORT>(custom.size());
    EXPECT_EQ(ProbeElement(TRUE), Bytes(custom.begin(), custom.end()));
    // One byte more than the room available. The expected answer is no element at all, not a
    // shortened one, since a cut could fall in the middle of an attribute.
    custom.assign(MAX_WSC_IE_LEN + 1, 0xAB);
    // The port holds a raw pointer, and assign() may have moved the vector's storage, so pointer
    // and size are both set again.
    Wsc().WscCustomizedIEData = custom.data();
    Wsc().WscCustomizedIESize = static_cast<USHORT>(custom.size());
    EXPECT_TRUE(ProbeElement(TRUE).empty());
    // The vector is local to this test; clearing the fields keeps the port from holding a pointer
    // to it after the test returns.
    Wsc().WscEnProbeReqIE = 0;
    Wsc().WscCustomizedIEData = nullptr;
    Wsc().WscCustomizedIESize = 0;
}

// The probe request of an enrollee's session on the air, as tshark reads its WPS element.
TEST_F(WscIesTimers, TsharkReadsTheSessionsProbeElement) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    pAd->WSCVersion2 = 0x20;
    pAd->WSC20Testbed = 0x01;
    Session(WSC_ENROLLEE);
    Wsc().WscState = WSC_STATE_CONN_AP;
    // Password ID 0x0000 is the default PIN. It is written after Session so that the
    // initialisation cannot replace it, and it must show up as the fourth column below.
    WscStoreBe16(&Wsc().RegData.EnrolleeInfo.DevPwdId, 0x0000);
    SendProbeRequest();
    if (HasFatalFailure()) return;
    // The capture is closed before tshark opens it, so that the file is complete when it is read.
    const std::string pcap = ClosePcap();
    const std::string out = kxtest::RunCommand(
        "tshark -n -r " + pcap +
        " -Y 'wlan.fc.type_subtype == 4 && wps.version' -T fields -E separator=, -e wps.version"
        " -e wps.request_type -e wps.config_methods -e wps.device_password_id -e wps.device_name -e wps.manufacturer"
        " -e wps.model_name -e wps.model_number -e wps.ext.version2 -e _ws.malformed 2>/dev/null");
    // The expected methods come from the port's own enrollee data, converted from big-endian, so
    // the check is that the element carries what the session holds. "0x", four digits and the
    // terminator take 7 of the 8 bytes.
    char methods[8];
    std::snprintf(methods, sizeof(methods), "0x%04x", WscLoadBe16(&Wsc().RegData.EnrolleeInfo.ConfigMethods));
    // The line is compared whole rather than split into columns because the manufacturer's name
    // contains the separator itself. The comma at the end is followed by the empty malformed
    // column.
    EXPECT_EQ(out, "0x10,0x01," + std::string(methods) +
                       ",0x0000,Quorin EX-Registrar,Quorin Technology, Corp.,Quorin Wireless Adapter,ZP5520,0x20,\n");
    Wsc().WscState = WSC_STATE_OFF;
}

// A registrar's session probe names it the selected registrar; an enrollee's does not. Both on the air, as
// tshark reads them, in the order they were sent.
TEST_F(WscIesTimers, TsharkReadsTheSelectedRegistrarOnlyInARegistrarsProbe) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    pAd->WSCVersion2 = 0x20;
    pAd->WSC20Testbed = 0;
    // One probe per role goes into the same capture, so tshark prints two lines, the enrollee's
    // first.
    for (const ULONG role : {WSC_ENROLLEE, WSC_REGISTRAR}) {
        Session(role);
        Wsc().WscState = WSC_STATE_CONN_AP;
        SendProbeRequest();
        if (HasFatalFailure()) return;
    }
    const std::string pcap = ClosePcap();
    const std::string out = kxtest::RunCommand("tshark -n -r " + pcap +
                                               " -Y 'wlan.fc.type_subtype == 4 && wps.version' -T fields"
                                               " -E separator=, -e wps.request_type -e wps.selected_registrar"
                                               " -e _ws.malformed 2>/dev/null");
    // Enrollee: Request Type 1 and an empty Selected Registrar column, meaning that the attribute
    // is absent rather than zero. Registrar: Request Type 3 and the attribute set to 1. The last
    // column of both is the empty malformed field.
    EXPECT_EQ(out, "0x01,,\n0x03,0x01,\n");
    Wsc().WscState = WSC_STATE_OFF;
}

// A Wi-Fi Direct discovery probe on the air, as tshark reads its WPS element: Request Type 0, the virtual
// display and push-button methods, the UUID-E, the Wi-Fi Direct device name and (from NDIS 6.30 on) its
// primary device type, and none of RF Bands, Association State, Configuration Error or Password ID.
TEST_F(WscIesTimers, TsharkReadsTheWiFiDirectDiscoveryProbeElement) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    pAd->WSCVersion2 = 0x20;
    pAd->WSC20Testbed = 0;
    Wsc().WscState = WSC_STATE_OFF;
    P2P_CFG& p2p = pPort->P2PCfg;
    const UCHAR p2pType[8] = {0x00, 0x0A, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x05};
    std::memcpy(p2p.PriDeviceType, p2pType, 8);
    // All 16 characters are copied but the length says 9, so only "kx-direct" may appear on the
    // air. A builder that ignored DeviceNameLen would send the whole string.
    std::memcpy(p2p.DeviceName, "kx-direct-device", 16);
    p2p.DeviceNameLen = 9;
    ASSERT_NE(pAd->pNicCfg, nullptr);
    const ULONG ndis = pAd->pNicCfg->NdisVersion;
    // The major version is in the high word and the minor in the low word: 0x1E is 30 and 0x14 is
    // 20, so these are NDIS 6.30 and 6.20, one on each side of the change in primary device type.
    for (const ULONG version : {0x0006001EUL, 0x00060014UL}) {
        pAd->pNicCfg->NdisVersion = version;
        UCHAR frame[1500] = {};
        ULONG len = 0;
        pPort->ScaningChannel = kChannel;
        MlmeSyncMakeScanProbeReq(pAd, pPort, 0, SCAN_P2P, frame, &len);
        ASSERT_GT(len, 24u);
        ASSERT_EQ(NdisCommonMiniportMMRequest(pAd, frame, len, 0), NDIS_STATUS_SUCCESS);
        host_.Run(kxsim::Ms(20));
    }
    pAd->pNicCfg->NdisVersion = ndis;
    const std::string pcap = ClosePcap();
    const std::string out = kxtest::RunCommand(
        "tshark -n -r " + pcap +
        " -Y 'wlan.fc.type_subtype == 4 && wps.version' -T fields -E separator=, -e wps.request_type"
        " -e wps.config_methods -e wps.uuid_e -e wps.primary_device_type -e wps.device_name -e wps.rf_bands"
        " -e wps.association_state -e wps.configuration_error -e wps.device_password_id -e _ws.malformed"
        " 2>/dev/null");
    // The UUID-E and the device's own primary type are produced again in a local structure instead
    // of being written into the test. This relies on WscSetDevInfo giving the same UUID for the
    // same port each time.
    WSC_DEV_INFO fresh{};
    WscSetDevInfo(pAd, pPort, &fresh);
    // Two lower-case digits per byte without separators, the form in which tshark is expected to
    // print both fields.
    auto hex = [](const UCHAR* p, size_t n) {
        std::string h;
        char b[3];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(b, sizeof(b), "%02x", p[i]);
            h += b;
        }
        return h;
    };
    const std::string uuid = hex(fresh.Uuid, 16);
    // 0x2288 is virtual display (0x2008) together with virtual push button (0x0280). The five
    // commas after the name stand for five empty columns: the four attributes that must be absent
    // and the malformed field. The two lines differ only in the primary device type.
    EXPECT_EQ(out, "0x00,0x2288," + uuid + "," + hex(p2pType, 8) + ",kx-direct,,,,,\n" + "0x00,0x2288," + uuid + "," +
                       hex(fresh.PriDeviceType, 8) + ",kx-direct,,,,,\n");
}

// Outside an exchange a port announces itself only once Wi-Fi Direct has set it to WPS 2.0; the utility's
// own element is sent then, and only then.
TEST_F(WscIesTimers, AnIdlePortAnnouncesItselfOnlyAtWps2) {
    pAd->WSCVersion2 = 0x20;
    Wsc().WscState = WSC_STATE_OFF;
    Wsc().WscConfigMode = WSC_CONFIG_NONE;
    std::vector<UCHAR> custom(30, 0xCD);
    // The utility's element is enabled before the first check, so the empty result at WscVersion 1
    // shows that the version decides first and that this element cannot get round it.
    Wsc().WscEnProbeReqIE = 1;
    Wsc().WscCustomizedIEData = custom.data();
    Wsc().WscCustomizedIESize = static_cast<USHORT>(custom.size());
    pPort->P2PCfg.WscVersion = 1;
    EXPECT_TRUE(ProbeElement().empty());
    pPort->P2PCfg.WscVersion = 2;
    EXPECT_EQ(ProbeElement(), Bytes(custom.begin(), custom.end()));
    // With the utility's element switched off, the port must fall back to building its own,
    // recognised here by its header and a matching length.
    Wsc().WscEnProbeReqIE = 0;
    const Bytes own = ProbeElement();
    ASSERT_GE(own.size(), 6u);
    EXPECT_EQ(Bytes(own.begin(), own.begin() + 6),
              (Bytes{0xDD, static_cast<uint8_t>(own.size() - 2), 0, 0x50, 0xF2, 4}));
    Wsc().WscCustomizedIEData = nullptr;
    Wsc().WscCustomizedIESize = 0;
    pPort->P2PCfg.WscVersion = 1;
}

// The expiry callbacks are called directly with the port as their context, so no test has to wait
// out the real periods. The steps run in order on one session, and each starts from the status and
// timers the step before it left behind.
TEST_F(WscIesTimers, TimerExpiriesAndTheStop) {
    PORT_MLME& m = pPort->Mlme;
    Session(WSC_ENROLLEE);
    // No EAP-Failure within 15 s of Done: success.
    Wsc().WscState = WSC_STATE_WAIT_EAPFAIL;
    Wsc().WscStatus = STATUS_WSC_EAP_DONE_SENT;
    WscM8WaitEapFailTimeoutTimerCallback(nullptr, pPort, nullptr, nullptr);
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_CONFIGURED);
    EXPECT_EQ(Wsc().WscState, WSC_STATE_OFF);
    EXPECT_EQ(Wsc().WscProfileReady, 1);
    // The walk timer after a success changes nothing.
    Wsc().WscLinkedUp = 1;
    WscConnectTimeoutTimerCallback(nullptr, pPort, nullptr, nullptr);
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_CONFIGURED);
    // The M2 timer after M2 arrived does nothing; before, it forces the receive time-out at once.
    Wsc().WscState = WSC_STATE_WAIT_M4;
    // Cancelled first, so that a timer found pending after the callback could only have been armed
    // by it.
    PlatformCancelTimer(&m.WscEAPRxTimeoutTimer, nullptr);
    WscEapM2TimeoutTimerCallback(nullptr, pPort, nullptr, nullptr);
    EXPECT_FALSE(Pending(m.WscEAPRxTimeoutTimer));
    Wsc().WscState = WSC_STATE_WAIT_M2;
    WscEapM2TimeoutTimerCallback(nullptr, pPort, nullptr, nullptr);
    // The callback does not handle the time-out itself but leaves it to the receive timer, so the
    // clock has to move a little. 10 ms is enough for that and far short of the 1 s rescan, which
    // is therefore still pending below.
    host_.Run(kxsim::Ms(10));
    EXPECT_EQ(Wsc().WscState, WSC_STATE_CONN_AP) << "the receive time-out ran";
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_START_ASSOC);
    EXPECT_TRUE(Pending(m.WscRxTimeOuttoScanTimer)) << "a rescan follows in 1 s";
    // The walk timer without success: 516, and the session over.
    Wsc().WscLinkedUp = 0;
    Wsc().WscState = WSC_STATE_WAIT_M4;
    WscConnectTimeoutTimerCallback(nullptr, pPort, nullptr, nullptr);
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_EAP_FAILED);
    EXPECT_EQ(Wsc().WscState, WSC_STATE_OFF);
    // The rescan timer was still armed from the step before, so this shows that the walk timer's
    // expiry cancels it.
    EXPECT_FALSE(Pending(m.WscRxTimeOuttoScanTimer));

    // The stop leaves only the timer that lets the LED be switched off again.
    PLATFORM_TIMER* all[] = {&m.WscConnectTimeoutTimer,  &m.WscScanTimeoutTimer,       &m.WscPBCTimeoutTimer,
                             &m.WscPINTimeoutTimer,      &m.WscEAPRxTimeoutTimer,      &m.WscM8WaitEapFailTimeoutTimer,
                             &m.WscEapM2TimeoutTimer,    &m.WscLEDTimerTimer,          &m.WscSkipTurnOffLEDTimerTimer,
                             &m.WscRxTimeOuttoScanTimer, &m.WscExtregCallPBCExecTimer, &m.WscExtregCallScanExecTimer};
    // Armed for 60 s with no clock advance before the check, so a timer no longer pending after
    // WscStop was cancelled and did not simply run out.
    for (PLATFORM_TIMER* t : all) PlatformSetTimer(pPort, t, 60000);
    Wsc().WscState = WSC_STATE_WAIT_M6;
    Wsc().WscProfile.ProfileCount = 1;
    PORT* pDefault = pAd->PortList[0];
    // Pins the default port to one access point and sets the flag that says the utility did so,
    // giving the stop something to undo.
    std::memcpy(pDefault->PortCfg.DesiredBSSIDList[0], kBssid, 6);
    pDefault->AcceptAnyBSSID = FALSE;
    pAd->bSetDesiredBSSIDListFromQuorinUI = 1;
    WscStop(pAd, pPort);
    // The default port accepts any access point again.
    EXPECT_EQ(Bytes(pDefault->PortCfg.DesiredBSSIDList[0], pDefault->PortCfg.DesiredBSSIDList[0] + 6), Bytes(6, 0xFF));
    EXPECT_EQ(pDefault->PortCfg.DesiredBSSIDCount, 1u);
    EXPECT_TRUE(pDefault->AcceptAnyBSSID);
    EXPECT_EQ(pAd->bSetDesiredBSSIDListFromQuorinUI, 0);
    // Checks both directions at once: the LED timer must still be pending, and the other eleven
    // must not be.
    for (PLATFORM_TIMER* t : all) EXPECT_EQ(Pending(*t), t == &m.WscSkipTurnOffLEDTimerTimer) << t->Name;
    EXPECT_EQ(Wsc().WscState, WSC_STATE_OFF);
    EXPECT_EQ(Wsc().WscStatus, STATUS_WSC_NOTUSED);
    EXPECT_EQ(Wsc().WscProfile.ProfileCount, 0u);
    EXPECT_EQ(Wsc().EapId, 1);
    // The one timer the stop leaves running is cancelled here so that it cannot fire after the
    // test.
    PlatformCancelTimer(&m.WscSkipTurnOffLEDTimerTimer, nullptr);
}

TEST_F(WscIesTimers, AMadeUpCredentialHasItsNameFormAndARandomKey) {
    Session(WSC_REGISTRAR);
    WscAutoGenProfile(pAd, pPort);
    // A copy of the whole table, because the second call writes its credential over the first one.
    // That is also why the count is still 1 afterwards.
    const WSC_PROFILE_TABLE first = Wsc().WscProfile;
    WscAutoGenProfile(pAd, pPort);
    const WSC_PROFILE& e = Wsc().WscProfile.Profile[0];
    ASSERT_EQ(Wsc().WscProfile.ProfileCount, 1u);
    char name[16] = {};
    // The name ends in the last three bytes of the port's address in upper-case hex: 0A 1B 2C
    // would give "ExRegNW0A1B2C", 13 characters, which fits the 16-byte buffer.
    std::snprintf(name, sizeof(name), "ExRegNW%02X%02X%02X", pPort->CurrentAddress[3], pPort->CurrentAddress[4],
                  pPort->CurrentAddress[5]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.SSID.Ssid), e.SSID.SsidLength), name);
    // In WPS attribute values 0x0020 is WPA2-Personal and 0x0008 is AES.
    EXPECT_EQ(e.AuthType, 0x0020u);
    EXPECT_EQ(e.EncrType, 0x0008u);
    EXPECT_EQ(e.ProfileMark, 1);
    // 64 hex digits are the text form of a 256-bit pre-shared key, as opposed to a passphrase of 8
    // to 63 characters.
    ASSERT_EQ(e.KeyLength, 64u);
    for (ULONG i = 0; i < 64; ++i) EXPECT_TRUE(std::strchr("0123456789ABCDEF", e.Key[i]) != nullptr) << i;
    EXPECT_NE(std::memcmp(first.Profile[0].Key, e.Key, 64), 0) << "each credential gets a fresh key";
}

// The PIN session's look-up of its access point: a version-2 access point counts only with Selected
// Registrar set and our address among its AuthorizedMACs; otherwise the plain BSSID search answers.
TEST_F(WscIesTimers, ThePinSearchWantsAVersion2AccessPointToAuthorizeUs) {
    const uint8_t bssid[6] = {0x02, 0x4B, 0x58, 0x50, 0x49, 0x4E};
    auto element = [&](bool selected, bool us) {
        Bytes b = {0xDD, 0, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x12, 0x00, 0x02, 0x00, 0x00};
        if (selected) b.insert(b.end(), {0x10, 0x41, 0x00, 0x01, 0x01});
        // Version2 (00 01 20) is followed by AuthorizedMACs (id 1) of 12 bytes, which is two
        // addresses. The first is never ours, so the search has to look past it to the second,
        // appended below.
        Bytes ext = {0x00, 0x37, 0x2A, 0x00, 0x01, 0x20, 0x01, 0x0C, 0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
        // When we are not to be listed, the access point's own address takes the place, so the
        // list keeps its length and only the address differs.
        const uint8_t* second = us ? pPort->CurrentAddress : bssid;
        ext.insert(ext.end(), second, second + 6);
        b.insert(b.end(), {0x10, 0x49, 0x00, static_cast<uint8_t>(ext.size())});
        b.insert(b.end(), ext.begin(), ext.end());
        // Both lengths are computed after their contents: the extension is 14 + 6 = 20 bytes, and
        // the element is 17 + 5 + 4 + 20 = 46 with Selected Registrar, giving a length byte of 44,
        // or 41 and 39 without it.
        b[1] = static_cast<uint8_t>(b.size() - 2);
        return b;
    };
    struct Case {
        const char* name;
        bool selected;
        bool us;
        ULONG found;
    };
    // The two failing cases each break one condition, which shows that neither Selected Registrar
    // nor the address list is enough alone.
    const Case cases[] = {
        {"authorised", true, true, 1}, {"not listed", true, false, 0}, {"not selected", false, true, 0}};
    Session(WSC_ENROLLEE);
    std::memcpy(Wsc().WscAPBssid, bssid, 6);
    Wsc().WscAPChannel = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BSS_TABLE& t = pAd->ScanTab;
        // The table is rebuilt with a single entry for each case, and state and status are set
        // again below, so nothing a previous search changed carries over.
        BssTableInit(&t);
        t.BssNr = 1;
        BSS_ENTRY& e = t.BssEntry[0];
        std::memcpy(e.Bssid, bssid, 6);
        e.Channel = 6;
        const Bytes ie = element(c.selected, c.us);
        std::memcpy(e.BeaconWscIe, ie.data(), ie.size());
        e.BeaconWscIeLen = static_cast<USHORT>(ie.size());
        Wsc().WscState = WSC_STATE_CONN_AP;
        Wsc().WscStatus = STATUS_WSC_START_ASSOC;
        // Index 0 is returned in all three cases, because the plain BSSID search finds the same
        // entry when the PIN look-up rejects it. Only the count in WscBssTab tells which of the
        // two answered.
        EXPECT_EQ(BssTableSearch(pAd, pPort, &t, bssid, 6), 0u);
        EXPECT_EQ(Wsc().WscBssTab.BssNr, c.found);
    }
    Wsc().WscState = WSC_STATE_OFF;
    BssTableInit(&pAd->ScanTab);
}

}  // namespace test_wsc_ies_timers
