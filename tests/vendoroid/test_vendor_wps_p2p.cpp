// The utility's WPS and Wi-Fi Direct requests as the operating system hands them down, on a simulated
// medium whose access point runs the simulated peers' WPS registrar (OpenSSL):
// - a PIN registration started by the WPS mode request completes at the access point's registrar, and the
//   status and profile queries read back the credential that registrar handed out; no PIN or key reaches
//   the trace;
// - the event object the utility registers is referenced through the kernel's handle table, signalled
//   when the access point's deauthentication writes its event with the access point's address, and every
//   reference is gone after an invalid handle and after halt;
// - the status record with one byte too few answers the length it needs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/vendoroid/vendoroid.h"
#include "driver/wps/wps.h"
#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "host/os_scan.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace_host.h"
#include "sim/peers/wps_session.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/tshark_oracle.h"
#include "tests/wps/wsc_air_fixture.h"

namespace test_vendor_wps_p2p {

namespace wsc = kxpeer::wsc;
using Bytes = kxpeer::Bytes;

constexpr char kSsid[] = "kx-vendor-wps";
constexpr char kPassphrase[] = "utility-started-wps";
constexpr char kPin[] = "49226874";
const kxpeer::Mac kBssid = {0x02, 0x4B, 0x58, 0x56, 0x57, 0x50};
constexpr UCHAR kChannel = 6;

constexpr NDIS_OID kSetWscMode = 0xFF8C002A;
constexpr NDIS_OID kQueryWscStatus = 0xFF0C002D;
constexpr NDIS_OID kQueryWscProfile = 0xFF0C002E;
constexpr NDIS_OID kSetP2pEvent = 0xFFF101D3;
constexpr NDIS_OID kSetP2pEventReady = 0xFFF101D6;
constexpr NDIS_OID kQueryP2pStatus = 0xFF7101D1;
constexpr USHORT kReasonPeerManualDeauth = 51;

Bytes Le32(uint32_t v) { return {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; }
uint32_t ReadLe32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// The 56-byte mode record: mode word, PIN field, SSID (traced only), access point, channel, role.
Bytes ModeRecord(uint32_t mode, const char* pin8, uint8_t role) {
    Bytes r(ZEV_WSC_MODE_PARAM_LEN, 0);
    const Bytes m = Le32(mode);
    std::copy(m.begin(), m.end(), r.begin());
    if (pin8 != nullptr) std::memcpy(r.data() + 4, pin8, 8);
    const Bytes len = Le32(static_cast<uint32_t>(std::strlen(kSsid)));
    std::copy(len.begin(), len.end(), r.begin() + 12);
    std::memcpy(r.data() + 16, kSsid, std::strlen(kSsid));
    std::memcpy(r.data() + 48, kBssid.data(), 6);
    r[54] = kChannel;
    r[55] = role;
    return r;
}

class VendorWpsP2pOnAir : public kxtest::HostOsApOnAir {
  protected:
    VendorWpsP2pOnAir() : HostOsApOnAir(66, 66, kxtest::WpsPinAccessPoint(kSsid, kBssid, kPin, kPassphrase)) {}
    void SetUp() override {
        HostOsApOnAir::SetUp();
        // One capture per process and test: the cases run side by side.
        pcap_ = ::testing::TempDir() + "vendor_wps_p2p_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
    }
    kxpeer::Mac Own() const {
        kxpeer::Mac m{};
        std::memcpy(m.data(), pPort->CurrentAddress, 6);
        return m;
    }
    // The utility's PIN registration through the requests, up to the credential.
    void RegisterWithPin() {
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        pAd->WSCVersion2 = 0x20;
        const kxhost::OsScanOutcome scan =
            kxhost::OsScan(host_, *os_, kxhost::BuildScanRequest(1, 1, {kSsid}), kxsim::Sec(5));
        ASSERT_TRUE(scan.confirmed);
        const kxhost::OidResult r = os_->Set(kSetWscMode, ModeRecord(WSC_PIN_MODE, kPin, WSC_ENROLLEE));
        ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.bytesRead, ZEV_WSC_MODE_PARAM_LEN);
        host_.Run(kxsim::Sec(3));
    }
    // Halt releases what the driver still holds of the utility's event (held_: its handle, closed).
    void TearDown() override {
        HostOsApOnAir::TearDown();
        if (held_ != 0) {
            EXPECT_EQ(kxsim::UserEventReferences(held_), 0) << "a reference outlived the adapter";
        }
    }
    std::string pcap_;
    uint32_t held_ = 0;
};

TEST_F(VendorWpsP2pOnAir, APinRegistrationStartedByTheUtilityEndsWithTheRegistrarsCredential) {
    RegisterWithPin();

    // The access point's registrar judged every message and handed out its credential.
    const wsc::Registrar* registrar = ap_->WpsSession(Own());
    ASSERT_NE(registrar, nullptr) << "the access point saw the exchange start";
    EXPECT_EQ(registrar->outcome(), wsc::Outcome::Success) << registrar->failure();
    std::vector<uint8_t> got;
    for (const auto& m : registrar->messages()) {
        if (!m.sent) got.push_back(m.type);
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{wsc::kMsgM1, wsc::kMsgM3, wsc::kMsgM5, wsc::kMsgM7, wsc::kMsgDone}));

    // The status query: the PIN mode in the top bits, the credential obtained below.
    const kxhost::OidResult st = os_->Query(kQueryWscStatus, 4);
    ASSERT_EQ(st.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(st.buffer, 0), WSC_PIN_MODE | STATUS_WSC_CONFIGURED);
    // The profile query: the registrar's network, its key, the access point's address.
    const kxhost::OidResult pr = os_->Query(kQueryWscProfile, ZEV_WSC_PROFILE_LEN);
    ASSERT_EQ(pr.status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(pr.bytesWritten, ZEV_WSC_PROFILE_LEN);
    WSC_PROFILE_TABLE t;
    std::memcpy(&t, pr.buffer.data(), sizeof(t));
    ASSERT_EQ(t.ProfileCount, 1u);
    const WSC_PROFILE& p = t.Profile[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.SSID.Ssid), p.SSID.SsidLength), kSsid);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Key), p.KeyLength), kPassphrase);
    EXPECT_EQ(0, std::memcmp(p.MacAddr, kBssid.data(), 6));
    // A profile buffer a byte short reads nothing.
    EXPECT_EQ(os_->Query(kQueryWscProfile, ZEV_WSC_PROFILE_LEN - 1).status, NDIS_STATUS_INVALID_LENGTH);

    // Neither the PIN nor the key the exchange carried is in the trace.
    EXPECT_FALSE(kxsim::TraceContains(kPin));
    EXPECT_FALSE(kxsim::TraceContains(kPassphrase));

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    const std::string eap = kxtest::RunCommand("tshark -n -r " + pcap_ +
                                               " -Y 'wps.message_type' -T fields -e wps.message_type 2>/dev/null");
    EXPECT_EQ(eap, "0x04\n0x05\n0x07\n0x08\n0x09\n0x0a\n0x0b\n0x0c\n0x0f\n");
}

// The utility's own WPS element: with the version request's class 2 and the probe-request switch on, the
// scans' probe requests carry exactly the element it set, and after its removal they carry none.
TEST_F(VendorWpsP2pOnAir, TheUtilitysWpsElementGoesIntoTheProbeRequests) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    std::vector<Bytes> probes;
    air_->AddRadio("listener", kChannel, [&](const kxsim::AirFrame& f) {
        if (f.bytes.size() >= 24 && f.bytes[0] == 0x40 &&
            std::memcmp(f.bytes.data() + 10, pPort->CurrentAddress, 6) == 0)
            probes.push_back(f.bytes);
    });
    const Bytes element = {0xDD, 0x0A, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10, 0x7E};
    constexpr NDIS_OID kSetVersion2 = 0xFFF101E2;
    constexpr NDIS_OID kSetProbeReqIe = 0xFF8C002C;
    constexpr NDIS_OID kSetCustomIe = 0xFFF101EA;
    ASSERT_EQ(os_->Set(kSetVersion2, Le32(0x20)).status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(os_->Set(kSetProbeReqIe, Le32(1)).status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(os_->Set(kSetCustomIe, element).status, NDIS_STATUS_SUCCESS);
    const auto carries = [&](const Bytes& f) {
        return std::search(f.begin(), f.end(), element.begin(), element.end()) != f.end();
    };
    ASSERT_TRUE(kxhost::OsScan(host_, *os_, kxhost::BuildScanRequest(1, 1, {kSsid}), kxsim::Sec(5)).confirmed);
    ASSERT_FALSE(probes.empty());
    for (const Bytes& f : probes) EXPECT_TRUE(carries(f)) << "a probe request without the utility's element";
    probes.clear();
    ASSERT_EQ(os_->Set(kSetCustomIe, {}).status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(kxhost::OsScan(host_, *os_, kxhost::BuildScanRequest(1, 1, {kSsid}), kxsim::Sec(5)).confirmed);
    ASSERT_FALSE(probes.empty());
    for (const Bytes& f : probes) EXPECT_FALSE(carries(f)) << "the removed element still sent";
}

TEST_F(VendorWpsP2pOnAir, OnlyAPinRegistrarTurnsEnrolleeForAnAccessPointThatKeepsItsPin) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    const kxhost::OsScanOutcome scan =
        kxhost::OsScan(host_, *os_, kxhost::BuildScanRequest(1, 1, {kSsid}), kxsim::Sec(5));
    ASSERT_TRUE(scan.confirmed);
    const ULONG idx = BssTableSearch(pAd, pPort, &pAd->ScanTab, kBssid.data(), kChannel);
    ASSERT_NE(idx, BSS_NOT_FOUND);
    pAd->ScanTab.BssEntry[idx].bConfiguredPinAP = 1;
    const struct {
        const char* what;
        uint32_t mode;
        uint8_t role;
        ULONG taken;
    } kModes[] = {
        {"PIN registrar: enrollee", WSC_PIN_MODE, WSC_REGISTRAR, WSC_ENROLLEE},
        {"registrar with its own PIN form stays registrar", WSC_PIN_MODE_USER_SPEC, WSC_REGISTRAR, WSC_REGISTRAR},
        {"push-button registrar stays registrar", WSC_PBC_MODE, WSC_REGISTRAR, WSC_REGISTRAR},
        {"PIN enrollee", WSC_PIN_MODE, WSC_ENROLLEE, WSC_ENROLLEE},
    };
    for (const auto& m : kModes) {
        SCOPED_TRACE(m.what);
        ASSERT_EQ(os_->Set(kSetWscMode, ModeRecord(m.mode, kPin, m.role)).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pPort->WscControl.WscConfigMode, m.taken);
    }
}

TEST_F(VendorWpsP2pOnAir, AModeTheRequestDoesNotKnowIsRefusedAfterTheReset) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    const kxhost::OidResult r = os_->Set(kSetWscMode, ModeRecord(0x30000000, kPin, WSC_ENROLLEE));
    EXPECT_EQ(r.status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(r.bytesRead, 0u);
    const kxhost::OidResult st = os_->Query(kQueryWscStatus, 4);
    EXPECT_EQ(ReadLe32(st.buffer, 0), 0x30000000u | STATUS_WSC_IDLE);
    host_.Run(kxsim::Sec(1));
    EXPECT_EQ(ap_->WpsSession(Own()), nullptr) << "no exchange started";
}

TEST_F(VendorWpsP2pOnAir, TheAccessPointsDeauthenticationReachesTheUtilitysEventWithItsAddress) {
    RegisterWithPin();
    ASSERT_EQ(pPort->WscControl.WscStatus, STATUS_WSC_CONFIGURED);
    // The station connects with the credential obtained.
    constexpr NDIS_OID kOidDot11DisconnectRequest = 0x0E01018E;
    EXPECT_EQ(os_->Set(kOidDot11DisconnectRequest, {}).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(200));
    kxhost::OsConnectProfile secured;
    secured.ssid = kSsid;
    secured.security = "wpa2-psk";
    secured.passphrase = kPassphrase;
    ASSERT_TRUE(kxhost::OsConnect(host_, *os_, secured, kxsim::Sec(12)).connected);

    // The utility opens an event and registers it: the driver holds one reference and says "registered".
    const uint32_t ev = kxsim::UserEventCreate();
    ASSERT_EQ(os_->Set(kSetP2pEvent, Le32(ev)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(kxsim::UserEventReferences(ev), 1);
    EXPECT_TRUE(kxsim::UserEventTake(ev));
    EXPECT_EQ(os_->Query(kQueryP2pStatus, ZEV_P2P_STATUS_LEN).buffer[0], 1);
    ASSERT_EQ(os_->Set(kSetP2pEventReady, Le32(1)).status, NDIS_STATUS_SUCCESS);

    // The status record with a byte too few: the length it needs, nothing written.
    const kxhost::OidResult shortRead = os_->Query(kQueryP2pStatus, ZEV_P2P_STATUS_LEN - 1);
    EXPECT_EQ(shortRead.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(shortRead.bytesNeeded, ZEV_P2P_STATUS_LEN);
    EXPECT_EQ(shortRead.bytesWritten, 0u);

    // The access point ends the link with the Wi-Fi Direct manual-deauthentication reason while the
    // station is Wi-Fi Direct managed: the event object is signalled and the record names the access point.
    pAd->pP2pCtrll->pP2pDevicePort = pPort;
    pPort->P2PCfg.bWfdFunctionEnabled = 1;
    ap_->Deauthenticate(Own(), kReasonPeerManualDeauth);
    host_.Run(kxsim::Ms(100));
    EXPECT_TRUE(kxsim::UserEventTake(ev)) << "the utility's event was signalled";
    const kxhost::OidResult rec = os_->Query(kQueryP2pStatus, ZEV_P2P_STATUS_LEN);
    ASSERT_EQ(rec.status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(rec.bytesWritten, ZEV_P2P_STATUS_LEN);
    EXPECT_EQ(rec.buffer[0], 26);
    EXPECT_EQ(0, std::memcmp(rec.buffer.data() + 4, kBssid.data(), 6)) << "the access point's address";

    // The utility's handle is closed while the driver holds the object: it lives on until halt.
    kxsim::UserEventClose(ev);
    EXPECT_EQ(kxsim::UserEventReferences(ev), 1);
    held_ = ev;
}

TEST_F(VendorWpsP2pOnAir, AnInvalidHandleClearsTheObjectAndReleasesItsReference) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    const uint32_t first = kxsim::UserEventCreate();
    const uint32_t second = kxsim::UserEventCreate();
    ASSERT_EQ(os_->Set(kSetP2pEvent, Le32(first)).status, NDIS_STATUS_SUCCESS);
    // A second registration replaces the first object: one reference, on the new one.
    ASSERT_EQ(os_->Set(kSetP2pEvent, Le32(second)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(kxsim::UserEventReferences(first), 0);
    EXPECT_EQ(kxsim::UserEventReferences(second), 1);
    EXPECT_TRUE(kxsim::UserEventTake(second));
    // A closed handle names no event: refused, and the object held before is let go.
    kxsim::UserEventClose(first);
    EXPECT_EQ(os_->Set(kSetP2pEvent, Le32(first)).status, NDIS_STATUS_INVALID_OID);
    EXPECT_EQ(pPort->P2PCfg.pP2pEvent, nullptr);
    EXPECT_EQ(kxsim::UserEventReferences(second), 0);
    // Nothing registered: an event is not delivered and stays pending for the periodic retry.
    EXPECT_FALSE(P2pKeSetEvent(pAd, pPort, 13));
    EXPECT_FALSE(kxsim::UserEventTake(second));
    // Registered again, the retry delivers the pending event once the utility took the last one.
    ASSERT_EQ(os_->Set(kSetP2pEvent, Le32(second)).status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(kxsim::UserEventTake(second));
    ASSERT_EQ(os_->Set(kSetP2pEventReady, Le32(1)).status, NDIS_STATUS_SUCCESS);
    P2pSetPendingEvent(pPort, 13, TRUE);
    P2pRetryPendingEvents(pAd);
    EXPECT_TRUE(kxsim::UserEventTake(second));
    EXPECT_EQ(os_->Query(kQueryP2pStatus, ZEV_P2P_STATUS_LEN).buffer[0], 13);
    EXPECT_FALSE(P2pIsPendingEvent(pPort, 13));
    kxsim::UserEventClose(second);
    held_ = second;
}

}  // namespace test_vendor_wps_p2p
