// Two adapters of the driver, each over its own emulated chip, on one medium as Wi-Fi Direct devices: the first
// (intent 7) asks the second (intent 3, listening) for group-owner negotiation; both agree the first owns the
// group, the chip's transmit status of the confirmation ends it on the first, the confirmation itself on the
// second. The first starts its group: its beacons carry P2P and WSC elements (read by tshark from the capture).
// The second finds the group, enrolls by push-button WPS against the first's registrar (M1 to M8 read by tshark)
// and receives the generated passphrase; with it the four-way handshake runs, both chips hold the pairwise key
// and data passes both ways between the two operating systems, decrypted by tshark from that passphrase.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/chip/channel_switch.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_cfg.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/p2p/p2p_group.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/cntl.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_ctrl.h"
#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "host/registry_file.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace_host.h"
#include "sim/air/medium.h"
#include "sim/device/tx_device.h"
#include "sim/peers/p2p_ie.h"
#include "sim/peers/peer_crypto.h"
#include "tests/host/adapter_pair.h"
#include "tests/support/air_evidence.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_frames.h"
#include "tests/support/tshark_oracle.h"

namespace test_p2p_pair_host {

using Bytes = std::vector<uint8_t>;
using kxpeer::Mac;

const kxpeer::Mac kPairAddressB = {0x02, 0x4B, 0x58, 0x63, 0x00, 0x0B};

kxhost::RegistryFile PairKey(const kxpeer::Mac* address) {
    std::string text = "WifiDirectControl = " + std::to_string(0x3B8B78 | 1) + "\n";
    if (address != nullptr) text += "NetworkAddress = " + kxtest::RegistryAddress(*address) + "\n";
    return kxhost::ParseRegistryText(text);
}

// The vendor element with this OUI and type among a management frame's elements from `from` on.
bool HasVendorElement(const Bytes& f, size_t from, const Bytes& ouiType) {
    for (size_t p = from; p + 2 <= f.size() && p + 2 + f[p + 1] <= f.size(); p += 2 + f[p + 1])
        if (f[p] == 221 && f[p + 1] >= ouiType.size() && std::equal(ouiType.begin(), ouiType.end(), f.begin() + p + 2))
            return true;
    return false;
}

Bytes PairSsidOf(const Bytes& f) {
    for (size_t p = 36; p + 2 <= f.size() && p + 2 + f[p + 1] <= f.size(); p += 2 + f[p + 1])
        if (f[p] == 0) return Bytes(f.begin() + p + 2, f.begin() + p + 2 + f[p + 1]);
    return {};
}

class P2pPairHost : public kxtest::HostFixture {
  protected:
    P2pPairHost() : HostFixture(263) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(263);
        path_ = ::testing::TempDir() + "p2p_pair_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(path_));
        ASSERT_TRUE(host_.AttachAir(air_.get()).has_value());
        host_.SetRegistry(PairKey(nullptr));
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        b_ = kxtest::StartSecondAdapter(host_, PairKey(&kPairAddressB), *air_);
        ASSERT_NE(b_, nullptr);
        adB_ = static_cast<PADAPTER>(b_->AdapterContext());
        portB_ = adB_->PortList[0];
        ASSERT_NE(portB_, nullptr);
        channel_ = 6;
        for (PADAPTER ad : {pAd, adB_}) {
            PPORT p = ad->PortList[0];
            P2pEnableDefaults(ad);
            p->Channel = static_cast<UCHAR>(channel_);
            P2P_CFG& c = p->P2PCfg;
            c.P2PDiscoProvState = P2P_LISTEN;
            c.P2PConnectState = P2P_CONNECT_IDLE;
            c.Dpid = 4;  // push button chosen on both: no question to the user
            c.WscMode = WSC_PBC_MODE;
            c.ListenChannel = static_cast<UCHAR>(channel_);
            c.OperatingChannel = static_cast<UCHAR>(channel_);
            c.GoConfigTimeout = 100;
            c.ClientConfigTimeout = 20;
            AsicSwitchChannel(p, static_cast<UCHAR>(channel_), static_cast<UCHAR>(channel_), BW_20, FALSE);
        }
        host_.TxSide()->SetTxStatusAcked(true);
        b_->TxSide()->SetTxStatusAcked(true);
        host_.Run(kxsim::Ms(10));
    }
    void TearDown() override {
        supplicant_.reset();
        for (kxhost::NativeWifiOs* os : {osA_.get(), osB_.get()}) {
            if (os == nullptr) continue;
            os->TakeSendCompletions();
            os->ReturnHeldNow();
        }
        for (PADAPTER ad : {pAd, adB_}) {
            if (ad == nullptr) continue;
            PPORT p = ad->PortList[0];
            ad->BeaconPort.pApGoPort = nullptr;
            BOOLEAN cancelled = FALSE;
            PlatformCancelTimer(&p->SendBeaconTimer, &cancelled);
            PlatformCancelTimer(&p->Mlme.P2PStopGoTimer, &cancelled);
            PlatformCancelTimer(&p->Mlme.P2PStopClientTimer, &cancelled);
        }
        host_.Run(kxsim::Ms(5));
        if (b_ != nullptr) {
            const kxhost::HaltReport second = (b_->HaltAdapter(), b_->Report());
            EXPECT_EQ(second.driverAllocs, second.driverFrees);
            b_->DetachAir();
        }
        HostFixture::TearDown();
        osA_.reset();
        osB_.reset();
        b_.reset();
        host_.DetachAir();
        air_->ClosePcap();
        air_.reset();
        if (!HasFailure() && std::getenv("KX_KEEP_PCAP") == nullptr) unlink(path_.c_str());
    }
    P2P_CLIENT_ENTRY* EntryOf(PADAPTER ad, const UCHAR* addr) {
        const UCHAR i = P2pGroupTabSearch(ad, addr);
        return i < MAX_P2P_GROUP_SIZE ? &ad->pP2pCtrll->P2PTable.Client[i] : nullptr;
    }
    // The first adapter asks the second, as its group formation does: the peer in its table in state 18,
    // itself forming as client until the answer says otherwise, the request on the air.
    void Negotiate(UCHAR intentA, UCHAR intentB) {
        pPort->P2PCfg.GoIntent = intentA;
        // The group's SSID, as the utility's configuration record gives it before a connection: the requester
        // announces it in its confirmation when it turns out to own the group.
        constexpr char kGroupSsid[] = "DIRECT-kx";
        std::memcpy(pPort->P2PCfg.SSID, kGroupSsid, sizeof(kGroupSsid) - 1);
        pPort->P2PCfg.SsidLength = sizeof(kGroupSsid) - 1;
        portB_->P2PCfg.GoIntent = intentB;
        const UCHAR i = P2pGroupTabInsert(pAd, portB_->CurrentAddress, P2PSTATE_SENT_GO_NEG_REQ, nullptr, 0);
        ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
        pAd->pP2pCtrll->P2PTable.Client[i].P2pClientState = P2PSTATE_SENT_GO_NEG_REQ;
        pPort->P2PCfg.P2PConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
        std::vector<UCHAR> frame(2048);
        ULONG len = 0;
        P2PMakeGoNegoReq(pAd, pPort, i, portB_->CurrentAddress, frame.data(), &len);
        ASSERT_GT(len, 0u);
        NdisCommonMiniportMMRequest(pAd, frame.data(), len, 0);
        RunWithDevicePeriodic(kxsim::Ms(500));
    }
    // Virtual time for both adapters: each one's 100 ms tick queues the Wi-Fi Direct period of its device
    // port (port 0) while Wi-Fi Direct is on there.
    void RunWithDevicePeriodic(uint64_t total) { host_.Run(total + kxsim::Ms(10)); }

    // What the client's utility does on the event of connect state 24: push-button WPS as enrollee, then the
    // connect to the group's SSID.
    void Enroll() {
        WSC_CTRL& wsc = portB_->WscControl;
        wsc.WscConfigMode = WSC_ENROLLEE;
        wsc.WscMode = WSC_PBC_MODE;
        WscInitRegistrarPair(adB_, portB_);
        std::memcpy(wsc.RegData.PinCode, "00000000", 8);  // push button: the all-zero PIN
        wsc.RegData.PinHalfLen = 4;
        std::memcpy(wsc.WscAPBssid, pPort->CurrentAddress, 6);
        wsc.WscState = WSC_STATE_CONN_AP;
        wsc.WscStatus = STATUS_WSC_START_ASSOC;
        MlmeEnqueue(adB_, portB_, MLME_MACHINE_CNTL, MLME_CNTL_OID_CONNECT_REQ, 0, nullptr);
        RunWithDevicePeriodic(kxsim::Sec(6));
    }
    static std::string Ssid(const PORT* p) {
        return std::string(reinterpret_cast<const char*>(p->P2PCfg.SSID), p->P2PCfg.SsidLength);
    }
    static Mac MacOf(const PORT* p) {
        Mac m{};
        std::memcpy(m.data(), p->CurrentAddress, 6);
        return m;
    }
    static bool EndsWith(const Bytes& b, const Bytes& tail) {
        return b.size() >= tail.size() && std::equal(tail.begin(), tail.end(), b.end() - tail.size());
    }
    static size_t Received(const kxhost::NativeWifiOs& os, const Bytes& tail) {
        size_t n = 0;
        for (const auto& r : os.ReceiveIndications())
            for (const auto& f : r.frames) n += EndsWith(f, tail) ? 1 : 0;
        return n;
    }

    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxhost::Host> b_;
    PADAPTER adB_ = nullptr;
    PPORT portB_ = nullptr;
    std::unique_ptr<kxhost::NativeWifiOs> osA_, osB_;
    std::shared_ptr<kxhost::OsSupplicantSession> supplicant_;
    unsigned channel_ = 6;
    std::string path_;
};

// After the negotiation the client finds the group in its scan and asks the utility for its WPS run (connect
// state 24); the utility starts push-button WPS as enrollee and the connect to the group's SSID. The exchange
// M1 to M8 runs against the group owner's registrar (tshark reads it from the capture) and the client keeps the
// group's credential: its SSID and the group owner's generated passphrase.
TEST_F(P2pPairHost, TheClientEnrollsByWpsAgainstTheGroupOwnersRegistrar) {
    Negotiate(7, 3);
    if (HasFatalFailure()) return;
    RunWithDevicePeriodic(kxsim::Ms(1000));
    ASSERT_EQ(portB_->P2PCfg.P2PConnectState, static_cast<ULONG>(P2P_DO_WPS_ENROLLEE)) << "the group was found";
    const std::string ssid(reinterpret_cast<const char*>(pPort->P2PCfg.SSID), pPort->P2PCfg.SsidLength);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(portB_->PortCfg.DesiredSSID.ucSSID),
                          portB_->PortCfg.DesiredSSID.uSSIDLength),
              ssid);
    Enroll();
    const WSC_CTRL& wsc = portB_->WscControl;

    EXPECT_EQ(wsc.WscStatus, STATUS_WSC_CONFIGURED);
    ASSERT_EQ(wsc.WscProfile.ProfileCount, 1u);
    const WSC_PROFILE& p = wsc.WscProfile.Profile[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.SSID.Ssid), p.SSID.SsidLength), ssid);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Key), p.KeyLength),
              std::string(reinterpret_cast<const char*>(pPort->P2PCfg.GoPassphrase), pPort->P2PCfg.GoPassphraseLen))
        << "the group owner's generated passphrase";
    EXPECT_NE(MacTableLookup(pAd, pPort, portB_->CurrentAddress), nullptr) << "the client is associated";

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    const std::string msgs = kxtest::RunCommand(
        "tshark -r " + path_ + " -Y wps.message_type -T fields -e wlan.sa -e wps.message_type 2>/dev/null");
    std::string a, b;
    for (int i = 0; i < 6; ++i) {
        a += (i ? ":" : "") + std::string(1, "0123456789abcdef"[pPort->CurrentAddress[i] >> 4]) +
             "0123456789abcdef"[pPort->CurrentAddress[i] & 15];
        b += (i ? ":" : "") + std::string(1, "0123456789abcdef"[portB_->CurrentAddress[i] >> 4]) +
             "0123456789abcdef"[portB_->CurrentAddress[i] & 15];
    }
    // M1 (0x04) .. M8 (0x0b), then WSC_Done (0x0f) from the enrollee.
    const std::string expected = b + "\t0x04\n" + a + "\t0x05\n" + b + "\t0x07\n" + a + "\t0x08\n" + b + "\t0x09\n" +
                                 a + "\t0x0a\n" + b + "\t0x0b\n" + a + "\t0x0c\n" + b + "\t0x0f\n";
    EXPECT_NE(msgs.find(expected), std::string::npos) << msgs;
}

// Intents 7 and 3: the first owns the group, starts it on the air; the second waits as client for WPS.
TEST_F(P2pPairHost, IntentsSevenAndThreeTheFirstStartsItsGroupTheSecondWaitsAsClient) {
    Negotiate(7, 3);
    if (HasFatalFailure()) return;
    P2P_CLIENT_ENTRY* onA = EntryOf(pAd, portB_->CurrentAddress);
    P2P_CLIENT_ENTRY* onB = EntryOf(adB_, pPort->CurrentAddress);
    ASSERT_NE(onA, nullptr);
    ASSERT_NE(onB, nullptr) << "the second adapter keeps the requester in its table";
    EXPECT_EQ(onA->Rule, P2P_IS_CLIENT) << "the first sees the second as its client";
    EXPECT_EQ(onB->Rule, P2P_IS_GO) << "the second sees the first as group owner";
    EXPECT_EQ(pPort->P2PCfg.P2pAckPending, 0) << "the confirmation's transmit status came";
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    EXPECT_EQ(pPort->P2PCfg.P2PConnectState, static_cast<ULONG>(P2P_ANY_IN_FORMATION_AS_GO));
    EXPECT_EQ(pPort->WscControl.WscConfigMode, 2u) << "the group owner's registrar";
    // The client's own periods then look for the group in its scans (join steps 18, 21, 22).
    const ULONG joinState = portB_->P2PCfg.P2PConnectState;
    EXPECT_TRUE(joinState == P2P_DO_GO_NEG_DONE_CLIENT || joinState == P2P_DO_GO_SCAN_BEGIN ||
                joinState == P2P_DO_GO_SCAN_DONE)
        << joinState;
    EXPECT_EQ(portB_->WscControl.WscConfigMode, 1u) << "the client's enrollee";
    EXPECT_EQ(onB->P2pClientState, static_cast<ULONG>(P2PSTATE_GO_WPS));
    const std::string ssidA(reinterpret_cast<const char*>(pPort->P2PCfg.SSID), pPort->P2PCfg.SsidLength);
    const std::string ssidB(reinterpret_cast<const char*>(portB_->P2PCfg.SSID), portB_->P2PCfg.SsidLength);
    EXPECT_EQ(ssidB, ssidA) << "the client took the group's SSID from the negotiation";

    // The group on the air, as tshark reads the capture: the first adapter's beacons with the group's SSID,
    // a P2P and a WSC element.
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    host_.Run(kxsim::Ms(20));
    air_->ClosePcap();
    const auto frames = kxtest::Dissect(path_);
    size_t beacons = 0;
    bool negotiationSeen = false;
    for (const auto& f : frames) {
        EXPECT_FALSE(f.malformed);
        if (f.typeSubtype == "0x000d" && f.bytes.size() > 30 && f.bytes[24] == 4 && f.bytes[25] == 9) {
            negotiationSeen = true;
        }
        if (f.typeSubtype != "0x0008" || f.bytes.size() < 36 ||
            !std::equal(pPort->CurrentAddress, pPort->CurrentAddress + 6, f.bytes.begin() + 10))
            continue;
        ++beacons;
        const Bytes ssid = PairSsidOf(f.bytes);
        EXPECT_EQ(std::string(ssid.begin(), ssid.end()), ssidA);
        EXPECT_TRUE(HasVendorElement(f.bytes, 36, {0x50, 0x6F, 0x9A, 0x09})) << "P2P element";
        EXPECT_TRUE(HasVendorElement(f.bytes, 36, {0x00, 0x50, 0xF2, 0x04})) << "WSC element";
    }
    EXPECT_TRUE(negotiationSeen) << "negotiation frames on the air";
    EXPECT_NE(beacons, 0u) << "the group owner beacons";
}

// The whole path: negotiation, the client's WPS run, then the four-way handshake with the credential (the
// group owner's utility gives it the PMK of its passphrase; the client's operating system connects with the
// passphrase it received); the connect states of both sides; data both ways between the two operating
// systems, decrypted by tshark from the group owner's generated passphrase.
TEST_F(P2pPairHost, TheClientJoinsWithTheCredentialAndDataPassesBothWays) {
    Negotiate(7, 3);
    if (HasFatalFailure()) return;
    RunWithDevicePeriodic(kxsim::Ms(1000));
    ASSERT_EQ(portB_->P2PCfg.P2PConnectState, static_cast<ULONG>(P2P_DO_WPS_ENROLLEE));
    Enroll();
    const std::string ssid = Ssid(pPort);
    const std::string pass(reinterpret_cast<const char*>(pPort->P2PCfg.GoPassphrase), pPort->P2PCfg.GoPassphraseLen);
    const WSC_PROFILE& p = portB_->WscControl.WscProfile.Profile[0];
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(p.Key), p.KeyLength), pass);

    osA_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    osB_ = std::make_unique<kxhost::NativeWifiOs>(*b_);
    const Bytes pmk = kxpeer::PassphraseToPsk(pass, Bytes(ssid.begin(), ssid.end()));
    Bytes rec(32 + pmk.size(), 0);  // NDIS_802_11_KEY: Length, KeyIndex, KeyLength, BSSID, RSC, key
    rec[0] = static_cast<uint8_t>(rec.size());
    rec[8] = static_cast<uint8_t>(pmk.size());
    std::memset(rec.data() + 12, 0xFF, 6);
    std::memcpy(rec.data() + 32, pmk.data(), pmk.size());
    ASSERT_EQ(osA_->Set(0xFF8C0038, rec).status, NDIS_STATUS_SUCCESS);  // the group owner's PMK
    // The client leaves the WPS association and connects with the credential.
    ASSERT_EQ(osB_->Set(0x0E01018E, {}).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(200));
    kxhost::OsConnectProfile prof;
    prof.ssid = ssid;
    prof.security = "wpa2-psk";
    prof.passphrase = pass;
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(*b_, *osB_, prof, kxsim::Sec(5));
    ASSERT_TRUE(o.connected);
    EXPECT_TRUE(o.keysSet);
    supplicant_ = o.supplicant;
    RunWithDevicePeriodic(kxsim::Ms(300));
    EXPECT_EQ(portB_->P2PCfg.P2PConnectState, static_cast<ULONG>(P2P_I_AM_CLIENT_OP))
        << "the connect request to the group's SSID, then the handshake's keys";
    EXPECT_EQ(pPort->P2PCfg.P2PConnectState, static_cast<ULONG>(P2P_I_AM_GO_OP))
        << "the handshake's end runs the group";
    PMAC_TAB_ENTRY member = MacTableLookup(pAd, pPort, portB_->CurrentAddress);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->ValidAsP2P, 1) << "a Wi-Fi Direct client of the group (its P2P element), not a legacy station";
    EXPECT_EQ(member->WlanIdxRole, ROLE_WLANIDX_CLIENT);
    const auto wtbl = host_.Chip()->Wtbl().FindPeer(portB_->CurrentAddress);
    ASSERT_TRUE(wtbl.has_value());
    EXPECT_TRUE(host_.Chip()->Wtbl().KeyOf(*wtbl).has_value()) << "the pairwise key in the group owner's chip";
    const auto wtblB = b_->Chip()->Wtbl().FindPeer(pPort->CurrentAddress);
    ASSERT_TRUE(wtblB.has_value());
    EXPECT_TRUE(b_->Chip()->Wtbl().KeyOf(*wtblB).has_value()) << "the pairwise key in the client's chip";

    // One frame each way between the two operating systems.
    const Bytes upTail = {0x5E, 0x63, 0x5E, 0x01}, downTail = {0xD0, 0x63, 0xD0, 0x01};
    const Mac a = MacOf(pPort), bAddr = MacOf(portB_);
    Bytes up(24, 0x44);
    up.insert(up.end(), upTail.begin(), upTail.end());
    osB_->Send({kxtest::ToDsMsdu(a, bAddr, a, 0x88B5, up)});
    RunWithDevicePeriodic(kxsim::Ms(100));
    EXPECT_EQ(Received(*osA_, upTail), 1u) << "the group owner's system receives the client's frame";
    Bytes down = {0x08, 0x00, 0, 0};
    down.insert(down.end(), bAddr.begin(), bAddr.end());
    down.insert(down.end(), a.begin(), a.end());
    down.insert(down.end(), a.begin(), a.end());
    down.insert(down.end(), {0, 0, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5});
    down.insert(down.end(), 24, 0x66);
    down.insert(down.end(), downTail.begin(), downTail.end());
    osA_->Send({down});
    RunWithDevicePeriodic(kxsim::Ms(100));
    EXPECT_EQ(Received(*osB_, downTail), 1u) << "the client's system receives the group owner's frame";

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    kxtest::AirKeys keys;
    keys.passphrases.push_back(pass + ":" + ssid);
    const auto air = kxtest::ReadAir(path_, keys);
    ASSERT_FALSE(air.empty());
    EXPECT_EQ(kxtest::CheckDataProtected(air), std::vector<std::string>{});
    bool upSeen = false, downSeen = false;
    for (const auto& pl : kxtest::PayloadsFrom(air, kxtest::AirAddress(bAddr.data()), 0x88B5))
        upSeen = upSeen || EndsWith(pl, upTail);
    for (const auto& pl : kxtest::PayloadsFrom(air, kxtest::AirAddress(a.data()), 0x88B5))
        downSeen = downSeen || EndsWith(pl, downTail);
    EXPECT_TRUE(upSeen) << "tshark decrypts the client's frame";
    EXPECT_TRUE(downSeen) << "tshark decrypts the group owner's frame";
}

}  // namespace test_p2p_pair_host
