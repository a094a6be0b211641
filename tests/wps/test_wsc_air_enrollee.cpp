// A PIN enrollee on the simulated air against an access point whose WPS registrar is the simulated peers'
// (OpenSSL): the station joins with the WPS element in its association request, opens the exchange with
// EAPOL-Start at link-up, and the exchange runs M1 to M8, WSC_Done and EAP-Failure through the driver's
// receive path. The access point's registrar judges every message; the credential it handed out is the
// one the port stores, with the access point's address. The station then connects with that credential:
// the four-way handshake completes at the access point and data passes, decrypted by tshark from the
// credential's passphrase.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/mlme.h"
#include "driver/sta/cntl.h"
#include "driver/wps/wps.h"
#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "host/os_scan.h"
#include "platform/trace/trace_host.h"
#include "sim/device/firmware.h"
#include "sim/peers/wps_session.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/secret_scan.h"
#include "tests/support/test_frames.h"
#include "tests/support/tshark_oracle.h"
#include "tests/wps/wsc_air_fixture.h"

namespace test_wsc_air_enrollee {

namespace wsc = kxpeer::wsc;
using Bytes = kxpeer::Bytes;

constexpr char kSsid[] = "kx-wps-air";
constexpr char kPassphrase[] = "wps-given-passphrase";
constexpr char kPin[] = "12345670";
const kxpeer::Mac kBssid = {0x02, 0x4B, 0x58, 0x57, 0x50, 0x53};

kxpeer::ApConfig WpsAp() {
    kxpeer::ApConfig c = kxtest::WpsPinAccessPoint(kSsid, kBssid, kPin, kPassphrase);
    c.dsEcho = true;
    return c;
}

class WscAirEnrollee : public kxtest::HostApOnAir {
  protected:
    WscAirEnrollee() : HostApOnAir(60, 60, WpsAp()) {}
    void SetUp() override {
        HostApOnAir::SetUp();
        pcap_ = ::testing::TempDir() + "wsc_air_enrollee_" + std::to_string(::getpid()) + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        os_->ReturnHeldNow();
        os_.reset();
        HostApOnAir::TearDown();
    }
    kxpeer::Mac Own() const {
        kxpeer::Mac m{};
        std::memcpy(m.data(), pPort->CurrentAddress, 6);
        return m;
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
    std::string pcap_;
};

TEST_F(WscAirEnrollee, ThePinEnrolleeObtainsTheCredentialAndConnectsWithIt) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    pAd->WSCVersion2 = 0x20;
    pAd->WSC20Testbed = 0x08;  // the WPS element in association requests during a session
    // The operating system's scan fills the scan table.
    const kxhost::OsScanOutcome scan =
        kxhost::OsScan(host_, *os_, kxhost::BuildScanRequest(1, 1, {kSsid}), kxsim::Sec(5));
    ASSERT_TRUE(scan.confirmed);
    ASSERT_NE(BssTableSearch(pAd, pPort, &pAd->ScanTab, kBssid.data(), 6), BSS_NOT_FOUND);

    // The PIN session joins the access point by its BSSID, the WPS element in its association request.
    WSC_CTRL& wsc = pPort->WscControl;
    wsc.WscConfigMode = WSC_ENROLLEE;
    wsc.WscMode = WSC_PIN_MODE;
    WscInitRegistrarPair(pAd, pPort);
    std::memcpy(wsc.RegData.PinCode, kPin, 8);
    wsc.RegData.PinHalfLen = 4;
    std::memcpy(wsc.WscAPBssid, kBssid.data(), 6);
    wsc.WscState = WSC_STATE_CONN_AP;
    wsc.WscStatus = STATUS_WSC_START_ASSOC;
    PlatformSetTimer(pPort, &pPort->Mlme.WscConnectTimeoutTimer, 120000);  // the walk time
    pAd->RegistryCfg.LedCustMode = 2;                                      // only the WPS success reaches the LED
    const uint32_t ledCommands = host_.Firmware()->State().ledCommands;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, CNTL_ZP_OID_802_11_BSSID, 6, kBssid.data());
    host_.Run(kxsim::Sec(3));

    const wsc::Registrar* registrar = ap_->WpsSession(Own());
    ASSERT_NE(registrar, nullptr) << "the access point saw EAPOL-Start";
    EXPECT_EQ(registrar->outcome(), wsc::Outcome::Success) << registrar->failure();
    std::vector<uint8_t> got;
    for (const auto& m : registrar->messages()) {
        if (!m.sent) got.push_back(m.type);
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{wsc::kMsgM1, wsc::kMsgM3, wsc::kMsgM5, wsc::kMsgM7, wsc::kMsgDone}));
    EXPECT_EQ(wsc.WscStatus, STATUS_WSC_CONFIGURED);
    EXPECT_EQ(wsc.WscState, WSC_STATE_OFF);
    const WSC_PROFILE& p = wsc.WscProfile.Profile[0];
    ASSERT_EQ(wsc.WscProfile.ProfileCount, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.SSID.Ssid), p.SSID.SsidLength), kSsid);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Key), p.KeyLength), kPassphrase);
    EXPECT_EQ(0, std::memcmp(p.MacAddr, kBssid.data(), 6));
    // The success shows on the emulated chip: one LED command, behaviour 0 for LED 0.
    EXPECT_EQ(host_.Firmware()->State().ledCommands, ledCommands + 1);
    ASSERT_EQ(host_.Firmware()->State().ledBehavior.count(0), 1u);
    EXPECT_EQ(host_.Firmware()->State().ledBehavior.at(0), 0u);
    pAd->RegistryCfg.LedCustMode = 0;

    // The utility's connect with the credential obtained, after the operating system's disconnect.
    constexpr NDIS_OID kOidDot11DisconnectRequest = 0x0E01018E;
    EXPECT_EQ(os_->Set(kOidDot11DisconnectRequest, {}).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(200));
    kxhost::OsConnectProfile secured;
    secured.ssid = std::string(reinterpret_cast<const char*>(p.SSID.Ssid), p.SSID.SsidLength);
    secured.security = p.AuthType == 0x0020 ? "wpa2-psk" : "wpa-psk";
    secured.passphrase = std::string(reinterpret_cast<const char*>(p.Key), p.KeyLength);
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, secured, kxsim::Sec(12));
    ASSERT_TRUE(o.connected);
    host_.Run(kxsim::Ms(300));
    const kxpeer::ApStationInfo* sta = ap_->Station(Own());
    ASSERT_NE(sta, nullptr);
    EXPECT_TRUE(sta->authorized) << "the four-way handshake completed at the access point";

    // Data up under the new pairwise key: the access point's distribution system gets it.
    const kxpeer::Mac dsHost = {0x02, 0x00, 0x00, 0x00, 0x0D, 0x05};
    const Bytes payload = {'w', 'p', 's', '-', 'd', 'a', 't', 'a', '-', 'u', 'p', 0x00, 0x11, 0x22, 0x33};
    os_->Send({kxtest::ToDsMsdu(kBssid, Own(), dsHost, 0x88B5, payload)});
    host_.Run(kxsim::Ms(50));
    bool sunk = false;
    for (const kxpeer::Msdu& m : ap_->DsSink()) {
        if (m.sa == Own() && m.payload.size() >= payload.size() &&
            Bytes(m.payload.end() - static_cast<long>(payload.size()), m.payload.end()) == payload) {
            sunk = true;
        }
    }
    EXPECT_TRUE(sunk) << "the access point took the station's data";

    // The walk time running out after the success changes nothing.
    host_.Run(kxsim::Sec(120));
    EXPECT_EQ(wsc.WscStatus, STATUS_WSC_CONFIGURED);

    // No verbose trace of the whole run shows the PIN, the credential's passphrase, the PMK or the keys.
    ASSERT_EQ(kxsim::TraceKeepLevel(), 5u);
    std::vector<kxtest::SecretFinding> found = kxtest::FindTextSecretInTraces("PIN", kPin);
    for (auto& f : kxtest::FindTextSecretInTraces("passphrase", kPassphrase)) found.push_back(f);
    for (auto& f : kxtest::FindSecretInTraces("PMK", ap_->Pmk())) found.push_back(f);
    for (auto& f : kxtest::FindSecretInTraces("group key", ap_->Gtk())) found.push_back(f);
    if (const Bytes* k = ap_->PairwiseKey(Own()))
        for (auto& f : kxtest::FindSecretInTraces("pairwise key", *k)) found.push_back(f);
    for (const auto& f : found) ADD_FAILURE() << f.what << " in the trace: " << f.text;

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    // The WPS element of the session's association request as tshark reads it.
    const std::string wps = kxtest::RunCommand(
        "tshark -n -r " + pcap_ +
        " -Y 'wlan.fc.type_subtype == 0 && wps.version' -T fields -E separator=, -e wps.version -e wps.request_type"
        " -e wps.vendor_id -e wps.ext.version2 -e _ws.malformed 2>/dev/null");
    EXPECT_EQ(wps, "0x10,0x01,14122,0x20,\n") << "one association request with it";
    // The whole exchange in order, then the station's data decrypted with the credential's passphrase.
    const std::string eap = kxtest::RunCommand("tshark -n -r " + pcap_ +
                                               " -Y 'wps.message_type' -T fields -e wps.message_type 2>/dev/null");
    EXPECT_EQ(eap, "0x04\n0x05\n0x07\n0x08\n0x09\n0x0a\n0x0b\n0x0c\n0x0f\n");
    const std::string keys = " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"" + secured.passphrase +
                             ":" + secured.ssid + "\"'";
    const std::string data = kxtest::RunCommand("tshark -n -r " + pcap_ + keys +
                                                " -Y 'wlan.fc.protected == 1 && data.data' -T fields -e data.data"
                                                " 2>/dev/null");
    EXPECT_EQ(data, "7770732d646174612d757000112233\n7770732d646174612d757000112233\n")
        << "the station's frame and the access point's echo, both protected, opened by the passphrase";
}

}  // namespace test_wsc_air_enrollee
