// Group bring-up on an adapter over the emulated chip, its radio on a simulated medium with a listening
// radio: the autonomous group owner's beacons on the air (P2P and WSC elements, dissected by tshark) with
// its generated "DIRECT-xy" SSID and passphrase, the chip's BSSID register; a negotiated group owner
// without clients stops after 200 s of virtual time while an autonomous one keeps beaconing; the connect
// states of the end of negotiation, of the client's connect request and of the handshake; a client that
// leaves the group; a WSC_NACK during the group's WPS exchange deauthenticates the enrollee on the air; the
// registrar without a PIN keeps a PIN enrollee's M1, the receive time-out drops a stalled WPS client and the
// walk time ends a client's WPS run.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_group.h"
#include "driver/p2p/p2p_probe.h"
#include "driver/softap/mac_table.h"
#include "driver/wps/wps.h"
#include "host/native_wifi_os.h"
#include "host/registry_file.h"
#include "sim/air/medium.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/firmware.h"
#include "sim/device/mac_regs.h"
#include "sim/peers/p2p_device.h"
#include "sim/peers/p2p_ie.h"
#include "sim/peers/wps_station.h"
#include "tests/support/host_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_p2p_group_host {

using Bytes = std::vector<uint8_t>;
const UCHAR kClient[6] = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x44};
const UCHAR kStranger[6] = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x99};

struct AirRecord {
    Bytes bytes;
    uint64_t us;
};

// The element (id, and for 221 the four OUI/type bytes) of a beacon, empty when absent.
Bytes FindElement(const Bytes& f, uint8_t id, const Bytes& oui = {}) {
    size_t i = 36;
    while (i + 2 <= f.size()) {
        const size_t len = f[i + 1];
        if (i + 2 + len > f.size()) break;
        Bytes body(f.begin() + static_cast<long>(i) + 2, f.begin() + static_cast<long>(i + 2 + len));
        if (f[i] == id &&
            (oui.empty() || (body.size() >= oui.size() && std::equal(oui.begin(), oui.end(), body.begin()))))
            return body;
        i += 2 + len;
    }
    return {};
}

// An address as tshark prints it.
std::string MacText(const UCHAR* a) {
    std::string t;
    for (size_t i = 0; i < 6; ++i) {
        char b[4];
        std::snprintf(b, sizeof(b), i == 0 ? "%02x" : ":%02x", a[i]);
        t += b;
    }
    return t;
}

class P2pGroupHost : public kxtest::HostFixture {
  protected:
    P2pGroupHost() : HostFixture(101) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(101);
        air_->SetStandInAcks(true);  // the test plays the stations the frames are meant for
        path_ = ::testing::TempDir() + "p2p_group_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(path_));
        const auto radio = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio.has_value());
        chipRadio_ = *radio;
        host_.SetRegistry(kxhost::ParseRegistryText("WifiDirectControl = " + std::to_string(0x3B8B78 | 1) + "\n"));
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        channel_ = air_->Channel(chipRadio_);
        listener_ = air_->AddRadio("listener", channel_, [this](const kxsim::AirFrame& f) {
            if (f.from == chipRadio_ && !f.bytes.empty()) heard_.push_back({f.bytes, f.tsfUs});
        });
        cfg = &pPort->P2PCfg;
        P2pEnableDefaults(pAd);  // what the utility's switch-on runs: the group owner's passphrase among it
        pPort->Channel = static_cast<UCHAR>(channel_);
        cfg->P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        cfg->ListenChannel = static_cast<UCHAR>(channel_);
        cfg->OperatingChannel = static_cast<UCHAR>(channel_);
    }
    void TearDown() override {
        if (pAd != nullptr) {
            pAd->BeaconPort.pApGoPort = nullptr;
            BOOLEAN cancelled = FALSE;
            PlatformCancelTimer(&pPort->SendBeaconTimer, &cancelled);
            PlatformCancelTimer(&pPort->Mlme.P2PStopGoTimer, &cancelled);
            PlatformCancelTimer(&pPort->Mlme.P2PStopClientTimer, &cancelled);
            host_.Run(kxsim::Ms(5));
        }
        HostFixture::TearDown();
        host_.DetachAir();
        air_->ClosePcap();
        air_.reset();
        if (!HasFailure()) unlink(path_.c_str());
    }
    std::vector<Bytes> HeardOf(uint8_t fc0, uint64_t fromUs = 0) const {
        std::vector<Bytes> r;
        for (const auto& h : heard_)
            if (h.bytes[0] == fc0 && h.us >= fromUs) r.push_back(h.bytes);
        return r;
    }
    std::string Ssid() const { return std::string(reinterpret_cast<const char*>(cfg->SSID), cfg->SsidLength); }
    // An autonomous group owner whose registrar waits for the user's PIN.
    void StartGoWithoutPin() {
        cfg->WscMode = 0x10000000;
        cfg->PinCodeLen = 0;
        std::memset(cfg->PinCode, 0, sizeof(cfg->PinCode));
        P2pStartAutoGo(pAd, pPort);
        host_.Run(kxsim::Ms(300));
    }
    // A negotiated group owner (intent 7) started as the end of negotiation starts it.
    void NegotiatedGo() {
        cfg->GoIntent = 7;
        cfg->GroupOpChannel = cfg->OperatingChannel = static_cast<UCHAR>(channel_);  // the listener's channel
        cfg->P2PConnectState = P2P_ANY_IN_FORMATION_AS_GO;
        std::memcpy(cfg->SSID, "DIRECT-k1", 9);
        cfg->SsidLength = 9;
        P2pGoNegoDone(pAd, pPort, nullptr);
    }
    // A client of the group as the association leaves it: MAC entry and peer entry.
    PMAC_TAB_ENTRY AddClient(const UCHAR* addr, ULONG peerState) {
        PMAC_TAB_ENTRY e = MacTableInsertEntryWithRole(pAd, pPort, addr, FALSE, ROLE_WLANIDX_CLIENT);
        if (e != nullptr) e->Sst = 2;
        const UCHAR i = P2pGroupTabInsert(pAd, addr, peerState, nullptr, 0);
        if (i < MAX_P2P_GROUP_SIZE) pAd->pP2pCtrll->P2PTable.Client[i].P2pClientState = peerState;
        return e;
    }
    // The element of a received EAP frame (transmitter in Addr2) as the WSC machine passes it on.
    void Nack(const UCHAR* from) {
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        std::memset(elem.get(), 0, sizeof(MLME_QUEUE_ELEM));
        elem->MsgLen = 60;
        elem->Msg[0] = 0x08;
        std::memcpy(&elem->Msg[4], pPort->CurrentAddress, 6);
        std::memcpy(&elem->Msg[10], from, 6);
        std::memcpy(&elem->Msg[16], pPort->PortCfg.Bssid, 6);
        P2pReceiveEapNack(pAd, pPort, elem.get());
        host_.Run(kxsim::Ms(20));
    }

    // A WPS station (enrollee with this PIN and password ID) associated to the group owner's SSID; none when
    // it did not get associated.
    std::unique_ptr<kxpeer::WpsStation> GroupEnrollee(const kxpeer::Mac& addr, const char* pin, uint16_t passwordId,
                                                      bool waitForM2AfterM2D = false, bool guesser = false) {
        kxpeer::StationConfig sc;
        sc.address = addr;
        sc.channel = channel_;
        sc.security = kxpeer::SecurityConfig::Open();
        kxpeer::wsc::SessionConfig ec;
        ec.device.mac = sc.address;
        ec.device.uuid = Bytes(16, 0xE1);
        ec.pin = pin;
        ec.passwordId = passwordId;
        ec.waitForM2AfterM2D = waitForM2AfterM2D;
        ec.skipPeerHashCheck = guesser;  // goes on to M5 whatever the registrar's M4 says
        auto enrollee = std::make_unique<kxpeer::WpsStation>(*air_, sc, ec, true);
        enrollee->Scan({channel_}, 120);
        host_.Run(kxsim::Ms(300));
        if (!enrollee->Connect(Ssid())) return nullptr;
        host_.Run(kxsim::Ms(500));
        if (MacTableLookup(pAd, pPort, addr.data()) == nullptr) return nullptr;
        return enrollee;
    }

    std::unique_ptr<kxsim::Medium> air_;
    kxsim::Medium::RadioId chipRadio_ = 0;
    kxsim::Medium::RadioId listener_ = 0;
    unsigned channel_ = 6;
    std::vector<AirRecord> heard_;
    std::string path_;
    P2P_CFG* cfg = nullptr;
};

TEST_F(P2pGroupHost, TheAutonomousGroupOwnerBeaconsItsGeneratedGroup) {
    P2pStartAutoGo(pAd, pPort);
    host_.Run(kxsim::Ms(700));

    EXPECT_TRUE(std::regex_match(Ssid(), std::regex("DIRECT-[0-9A-Za-z]{2}"))) << Ssid();
    const std::string pass(reinterpret_cast<const char*>(cfg->GoPassphrase), cfg->GoPassphraseLen);
    EXPECT_TRUE(std::regex_match(pass, std::regex("[0-9A-Za-z]{8}"))) << pass;
    EXPECT_EQ(cfg->P2PConnectState, P2P_ANY_IN_FORMATION_AS_GO);
    EXPECT_EQ(cfg->GoIntent, P2P_GO_INTENT_AUTONOMOUS);
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    EXPECT_EQ(cfg->bGoReady, 1);
    EXPECT_EQ(cfg->ScState, 2);
    EXPECT_NE(cfg->GrpCap & 0x01, 0);
    EXPECT_EQ(cfg->GrpCap & 0x40, 0);
    EXPECT_EQ(pPort->Mlme.P2PStopGoTimer.bTimerSet, 0) << "an autonomous group owner has no stop timer";
    // The registrar hands out the group's SSID and passphrase.
    const WSC_PROFILE& cred = pPort->WscControl.WscProfile.Profile[0];
    EXPECT_EQ(pPort->WscControl.WscConfigMode, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cred.SSID.Ssid), cred.SSID.SsidLength), Ssid());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cred.Key), cred.KeyLength), pass);
    // The chip's BSSID register holds the group owner's address.
    const auto bssid = host_.Chip()->Mac().Bssid(0);
    ASSERT_TRUE(bssid.has_value());
    EXPECT_EQ(Bytes(bssid->begin(), bssid->end()), Bytes(pPort->CurrentAddress, pPort->CurrentAddress + 6));
    const auto sync = host_.Chip()->Mac().SyncOf(0);
    EXPECT_TRUE(sync.enabled) << "BSS 0 synchronised at the beacon period";
    EXPECT_EQ(sync.interval, pPort->CommonCfg.BeaconPeriod);
    EXPECT_TRUE(sync.bssEnabled);
    EXPECT_EQ(sync.tsfMode, 1u) << "an access point's synchronisation: the chip beacons at every TBTT";

    const auto beacons = HeardOf(0x80);
    ASSERT_GE(beacons.size(), 2u);
    const Bytes& b = beacons.back();
    EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 22), Bytes(pPort->CurrentAddress, pPort->CurrentAddress + 6));
    const Bytes ssid = FindElement(b, 0);
    EXPECT_EQ(std::string(ssid.begin(), ssid.end()), Ssid());
    EXPECT_FALSE(FindElement(b, 221, {0x50, 0x6F, 0x9A, 0x09}).empty()) << "P2P element";
    EXPECT_FALSE(FindElement(b, 221, {0x00, 0x50, 0xF2, 0x04}).empty()) << "WSC element";
    EXPECT_NE(b[34] & 0x10, 0) << "privacy";

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    size_t seen = 0;
    for (const auto& d : kxtest::Dissect(path_)) {
        if (d.typeSubtype != "0x0008") continue;
        ++seen;
        EXPECT_FALSE(d.malformed);
        EXPECT_FALSE(d.expertError);
    }
    EXPECT_EQ(seen, beacons.size());
    EXPECT_EQ(kxtest::RunCommand("tshark -n -r " + path_ +
                                 " -Y '_ws.expert.severity >= 0x00600000' -T fields -e frame.number 2>/dev/null"),
              "")
        << "no frame with a warning";
    const std::string fields = kxtest::RunCommand("tshark -n -r " + path_ +
                                                  " -Y 'wlan.fc.type_subtype == 8' -c 1 -T fields -e wlan.ssid "
                                                  "-e wps.version -e wifi_p2p.type 2>/dev/null");
    std::string hex;
    for (unsigned char ch : Ssid()) {
        static const char kHex[] = "0123456789abcdef";
        hex += kHex[ch >> 4];
        hex += kHex[ch & 15];
    }
    // The SSID (tshark prints it in hex), WPS version 1.0, the P2P Capability and Device ID attributes.
    EXPECT_EQ(fields, hex + "\t0x10\t2,3\n");
}

// A primary device type that the utility customised is the one the group owner announces in both elements
// of its probe responses: the WSC element's and the P2P Device Info attribute's (tshark reads both).
TEST_F(P2pGroupHost, TheGroupOwnerAnnouncesTheCustomisedPrimaryDeviceTypeInBothElements) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    constexpr NDIS_OID kSetWscCustomizeDevinfo = 0xFF8C004B;
    constexpr NDIS_OID kSetP2pConfig = 0xFFF101D4;
    kxhost::NativeWifiOs os(host_);
    // The 218-byte device information: name (32), primary device type (8), maker, model, number, serial,
    // UUID, password ID. A display, category 7 sub-category 1.
    Bytes info(218, 0);
    const std::string name = "kx-display";
    std::memcpy(info.data(), name.data(), name.size());
    const Bytes type = {0x00, 0x07, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01};
    std::memcpy(info.data() + 32, type.data(), type.size());
    ASSERT_EQ(os.Set(kSetWscCustomizeDevinfo, info).status, NDIS_STATUS_SUCCESS);
    // The utility starts an autonomous group owner on the channel (command 3, intent 16).
    P2P_CONFIG_RECORD r{};
    r.Command = 3;
    r.GoIntent = P2P_GO_INTENT_AUTONOMOUS;
    r.WpsMethod = 0x20000000;
    r.OperatingChannel = static_cast<UCHAR>(channel_);
    const Bytes rec(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + sizeof(r));
    ASSERT_EQ(os.Set(kSetP2pConfig, rec).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    ASSERT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    // A searching device's probe requests draw the group owner's probe responses.
    kxpeer::P2pDeviceConfig dc;
    dc.address = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x31};
    dc.listenChannel = channel_;
    kxpeer::P2pDevice dev(*air_, dc);
    dev.Search({static_cast<unsigned>(channel_)});
    host_.Run(kxsim::Ms(500));
    dev.Stop();
    air_->ClosePcap();
    char own[18];
    std::snprintf(own, sizeof(own), "%02x:%02x:%02x:%02x:%02x:%02x", pPort->CurrentAddress[0], pPort->CurrentAddress[1],
                  pPort->CurrentAddress[2], pPort->CurrentAddress[3], pPort->CurrentAddress[4],
                  pPort->CurrentAddress[5]);
    std::string out =
        kxtest::RunCommand("tshark -n -r " + path_ + " -Y 'wlan.fc.type_subtype == 5 && wlan.sa == " + own +
                           "' -T fields -e wps.primary_device_type -e wifi_p2p.dev_info.pri_dev_type 2>/dev/null");
    ASSERT_NE(out.find('\n'), std::string::npos) << "a probe response of the group owner";
    out.resize(out.find('\n'));
    // The WSC element's type, then the P2P Device Info attribute's (tshark prints both as hex bytes).
    EXPECT_EQ(out, "00070050f2040001\t00070050f2040001");
}

// The group owner's PHY set-up: it starts at 20 MHz on its channel even where 40 MHz would be possible, its
// HT capabilities keep short guard intervals and STBC (tshark reads them in the beacon), and with the
// managed access point's EDCA bit its EDCA table reaches the chip's firmware.
TEST_F(P2pGroupHost, TheGroupOwnerStartsAt20MHzWithItsHtAndEdcaSettings) {
    cfg->P2pManagedParm.APP2pManageability = 0x04;
    pPort->SoftAP.ApCfg.HtCapability.HtCapInfo |= 0x0002;  // a 40 MHz capability left from before
    P2pStartAutoGo(pAd, pPort);
    host_.Run(kxsim::Ms(500));
    EXPECT_EQ(pPort->Channel, channel_);
    EXPECT_EQ(pPort->CentralChannel, channel_);
    EXPECT_EQ(pPort->BBPCurrentBW, BW_20);
    EXPECT_EQ(cfg->GroupBw, 1);

    const kxdev::FirmwareState fw = host_.Firmware()->State();
    // The chip's queues 0-3 are background, best effort, video, voice.
    struct Ac {
        uint8_t aifsn, cwMinExp, cwMaxExp;
        uint16_t txop;
    } const byQueue[4] = {{7, 4, 10, 0}, {3, 4, 10, 0}, {2, 3, 4, 94}, {2, 2, 3, 47}};
    for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE(q);
        EXPECT_TRUE(fw.edca[q].valid);
        EXPECT_EQ(fw.edca[q].aifsn, byQueue[q].aifsn);
        EXPECT_EQ(fw.edca[q].cwMin, (1u << byQueue[q].cwMinExp) - 1);
        EXPECT_EQ(fw.edca[q].cwMax, (1u << byQueue[q].cwMaxExp) - 1);
        EXPECT_EQ(fw.edca[q].txop, byQueue[q].txop);
    }

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    const std::string fields = kxtest::RunCommand(
        "tshark -n -r " + path_ +
        " -Y 'wlan.fc.type_subtype == 8' -c 1 -T fields -E occurrence=l -e wlan.ht.capabilities.width "
        "-e wlan.ht.capabilities.short20 -e wlan.ht.capabilities.short40 -e wlan.ht.capabilities.txstbc "
        "-e wlan.ht.capabilities.rxstbc -e wlan.ht.info.primarychannel -e wlan.ht.info.secchanoffset "
        "-e wlan.ht.info.chanwidth 2>/dev/null");
    // Width 20 MHz, short GI 20 and 40, TX STBC, one RX STBC stream; primary channel, no secondary, 20 MHz.
    EXPECT_EQ(fields, "0\t1\t1\t1\t0x0001\t" + std::to_string(channel_) + "\t0x00\t0\n");
}

// The end of a negotiation the simulated P2P device asked for and lost (intent 3 against 7): the device's
// confirmation starts the driver's group owner, whose beacons carry the SSID its response announced in the
// Group ID, with the negotiated group owner's 200 s stop armed.
TEST_F(P2pGroupHost, ANegotiationTheDriverWinsStartsItsGroupOnTheAir) {
    const kxpeer::Mac devAddr = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x21};
    kxpeer::P2pDeviceConfig dc;
    dc.address = devAddr;
    dc.listenChannel = channel_;
    kxpeer::P2pDevice dev(*air_, dc);
    dev.Listen();
    cfg->P2PDiscoProvState = P2P_LISTEN;
    cfg->GoIntent = 7;
    cfg->Dpid = 4;
    cfg->GoConfigTimeout = 100;
    cfg->ClientConfigTimeout = 20;
    kxpeer::GoNegotiation g;
    g.intent = 3;
    g.listenChannel = static_cast<uint8_t>(channel_);
    g.operatingChannel = static_cast<uint8_t>(channel_);
    g.intendedInterface = devAddr;
    g.channels = kxpeer::P2pDeviceConfig::DefaultChannels();
    g.device = dev.DeviceInfo();
    kxpeer::Mac own;
    std::memcpy(own.data(), pPort->CurrentAddress, 6);
    dev.SendPublicAction(own, kxpeer::kP2pGoNegRequest, 5, kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegRequest, g));
    host_.Run(kxsim::Ms(50));
    const kxpeer::Bytes* groupId = nullptr;
    for (const auto& a : dev.ActionFrames())
        if (a.subtype == kxpeer::kP2pGoNegResponse) groupId = a.p2p.Find(kxpeer::kP2pGroupId);
    ASSERT_NE(groupId, nullptr);
    ASSERT_GT(groupId->size(), 6u);
    const std::string announced(groupId->begin() + 6, groupId->end());
    kxpeer::GoNegotiation conf = g;
    conf.status = 0;
    dev.SendPublicAction(own, kxpeer::kP2pGoNegConfirm, 5,
                         kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegConfirm, conf));
    heard_.clear();
    host_.Run(kxsim::Ms(500));

    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    EXPECT_EQ(cfg->P2PConnectState, P2P_ANY_IN_FORMATION_AS_GO);
    EXPECT_EQ(pPort->WscControl.WscConfigMode, 2u);
    EXPECT_EQ(pPort->Mlme.P2PStopGoTimer.Period, P2P_STOP_GO_MS);
    const auto beacons = HeardOf(0x80);
    ASSERT_FALSE(beacons.empty());
    const Bytes ssid = FindElement(beacons.back(), 0);
    EXPECT_EQ(std::string(ssid.begin(), ssid.end()), announced);
    EXPECT_FALSE(FindElement(beacons.back(), 221, {0x50, 0x6F, 0x9A, 0x09}).empty());
}

// A negotiated group owner without clients: the stop timer (200 s) queues the stop, the beacons end; an
// autonomous group owner stopped keeps its subtype and its beacons.
TEST_F(P2pGroupHost, ANegotiatedGroupOwnerWithoutClientsStopsAfter200Seconds) {
    NegotiatedGo();
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    EXPECT_EQ(pPort->Mlme.P2PStopGoTimer.Period, P2P_STOP_GO_MS);
    EXPECT_EQ(cfg->ScState, 1);
    host_.Run(kxsim::Ms(199000));
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO) << "still up at 199 s";
    EXPECT_FALSE(HeardOf(0x80, 198000000).empty());
    host_.Run(kxsim::Ms(2000));
    EXPECT_EQ(pPort->PortSubtype, 1u);
    EXPECT_EQ(cfg->bGoReady, 0);
    EXPECT_EQ(cfg->GrpCap & 0x01, 0);
    EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
    const uint64_t after = 200500000;
    heard_.clear();
    host_.Run(kxsim::Ms(1000));
    EXPECT_TRUE(HeardOf(0x80, after).empty()) << "no beacon after the stop";
}

TEST_F(P2pGroupHost, AnAutonomousGroupOwnerStoppedKeepsItsBeacon) {
    P2pStartAutoGo(pAd, pPort);
    host_.Run(kxsim::Ms(300));
    P2pStopGo(pAd, pPort);
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    EXPECT_EQ(cfg->bGoReady, 1);
    EXPECT_EQ(cfg->Dpid, P2P_DPID_NONE);
    heard_.clear();
    host_.Run(kxsim::Ms(1000));
    EXPECT_FALSE(HeardOf(0x80).empty());
}

// A scan on the group owner's port goes back to the group's channel between its steps, for the group's
// clients; the chip's radio on the medium shows where it listened. Once the group owner is stopped, the same
// scan walks the channel list without returning.
TEST_F(P2pGroupHost, AScanOfTheGroupOwnerReturnsToTheGroupsChannel) {
    NegotiatedGo();
    host_.Run(kxsim::Ms(300));
    ASSERT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    const auto scan = [this]() {
        MLME_SCAN_REQ_STRUCT r{};
        r.BssType = 3;
        r.ScanType = SCAN_ACTIVE;
        EXPECT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ, sizeof(r), &r));
        std::vector<int> visited;
        bool started = false;
        for (int i = 0; i < 8000; ++i) {
            host_.Run(kxsim::Ms(1));
            const bool idle = pPort->Mlme.SyncMachine.CurrState == SYNC_IDLE;
            started = started || !idle;
            const int ch = air_->Channel(chipRadio_);
            if (visited.empty() || visited.back() != ch) visited.push_back(ch);
            if (started && idle) break;
        }
        return visited;
    };
    const int group = pPort->Channel;
    ASSERT_EQ(pAd->HwCfg.ChannelListNum, 11);  // channels 1 to 11
    // Every fourth step goes back to the group's channel; the channel that was due comes next.
    std::vector<int> withGroup = {1, 2, 3, group, 4, 5, 6, group, 7, 8, 9, group, 10, 11};
    if (group != 11) withGroup.push_back(group);  // the end of the scan tunes back to the group's channel
    EXPECT_EQ(scan(), withGroup);
    P2pStopGo(pAd, pPort);
    host_.Run(kxsim::Ms(20));
    std::vector<int> walk;
    for (int ch = 1; ch <= 11; ++ch) walk.push_back(ch);
    if (group != 11) walk.push_back(group);  // the end of the scan tunes back
    EXPECT_EQ(scan(), walk);
}

TEST_F(P2pGroupHost, NegotiationDoneAsClientByPasswordAndConfigTimeout) {
    struct Case {
        const char* name;
        USHORT dpid;
        UCHAR configTimeout;
        ULONG state;
        ULONG nextScanRound;
        ULONG peerState;
    } const cases[] = {
        {"no password chosen", P2P_DPID_NONE, 200, P2P_ANY_IN_FORMATION_AS_CLIENT, 77, P2PSTATE_GO_COMFIRM_ACK_SUCCESS},
        {"push button, time-out 20", 4, 20, P2P_DO_GO_NEG_DONE_CLIENT, 1, P2PSTATE_GO_WPS},
        {"push button, time-out 200", 4, 200, P2P_DO_GO_NEG_DONE_CLIENT, 20, P2PSTATE_GO_WPS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P2pGroupTabInit(pAd);
        const UCHAR i = P2pGroupTabInsert(pAd, kClient, P2PSTATE_GO_COMFIRM_ACK_SUCCESS, nullptr, 0);
        ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
        P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[i];
        e.P2pClientState = P2PSTATE_GO_COMFIRM_ACK_SUCCESS;
        e.ConfigTimeOut = c.configTimeout;
        cfg->P2PConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
        cfg->Dpid = c.dpid;
        cfg->GroupOpChannel = 11;
        cfg->P2pCounter.NextScanRound = 77;
        pPort->WscControl.WscConfigMode = 0;
        P2pGoNegoDone(pAd, pPort, &e);
        EXPECT_EQ(pPort->WscControl.WscConfigMode, 1u);
        EXPECT_EQ(cfg->P2PConnectState, c.state);
        EXPECT_EQ(cfg->P2pCounter.NextScanRound, c.nextScanRound);
        EXPECT_EQ(e.P2pClientState, c.peerState);
        const bool armed = c.dpid != P2P_DPID_NONE;
        EXPECT_EQ(pPort->Mlme.P2PStopClientTimer.bTimerSet != 0, armed);
        if (armed) {
            EXPECT_EQ(pPort->Mlme.P2PStopClientTimer.Period, P2P_STOP_CLIENT_MS);
            EXPECT_EQ(pPort->WscControl.WscAPChannel, 11);
        }
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(&pPort->Mlme.P2PStopClientTimer, &cancelled);
    }
}

TEST_F(P2pGroupHost, WpsSetUpOfTheGroupByMethod) {
    struct Case {
        const char* name;
        ULONG mode;
        UCHAR pinLen;
        const char* pin;
        const char* regPin;  // what the registration data holds after (a fresh pair has none)
        UCHAR halfLen;
    } const cases[] = {
        {"push button", 0x20000000, 0, "\0\0\0\0\0\0\0\0", "00000000", 4},
        {"8-digit PIN", 0x10000000, 4, "12345670", "12345670", 4},
        {"4-digit PIN", 0x40000000, 2, "4321\0\0\0\0", "4321", 2},
        {"4-digit PIN of zero bytes", 0x40000000, 2, "\0\0\0\0\0\0\0\0", "", 0},
        {"4-digit PIN of zero bytes, stale digits after it", 0x40000000, 2,
         "\0\0\0\0"
         "5678",
         "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg->P2PConnectState = P2P_ANY_IN_FORMATION_AS_GO;
        cfg->WscMode = c.mode | 0x1234;
        cfg->PinCodeLen = c.pinLen;
        std::memcpy(cfg->PinCode, c.pin, 8);
        std::memcpy(pPort->WscControl.RegData.PinCode, "99999999", 8);
        pPort->WscControl.RegData.PinHalfLen = 4;
        P2pSetWps(pAd, pPort);
        const WSC_CTRL& w = pPort->WscControl;
        EXPECT_EQ(w.WscConfigMode, 2u);
        EXPECT_EQ(w.WscMode, c.mode);
        EXPECT_EQ(w.WscState, WSC_STATE_CONN_AP);
        EXPECT_EQ(pPort->Mlme.WscConnectTimeoutTimer.Period, P2P_WPS_WALK_MS);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.RegData.PinCode), std::strlen(c.regPin)), c.regPin);
        EXPECT_EQ(w.RegData.PinHalfLen, c.halfLen);
        if (c.mode == 0x20000000) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(cfg->PinCode), 8), "00000000");
        }
        EXPECT_EQ(pPort->PortCfg.AuthMode, 7u);
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(&pPort->Mlme.WscConnectTimeoutTimer, &cancelled);
    }
}

TEST_F(P2pGroupHost, TheClientsConnectRequestToTheGroup) {
    struct Case {
        const char* name;
        ULONG state;
        const char* desired;
        ULONG after;
    } const cases[] = {
        {"enrollee", P2P_DO_WPS_ENROLLEE, "DIRECT-ab", P2P_I_AM_CLIENT_ASSOC_AUTH},
        {"enrollee done", P2P_DO_WPS_ENROLLEE_DONE, "DIRECT-ab", P2P_I_AM_CLIENT_ASSOC_AUTH},
        {"long group SSID", P2P_DO_GO_NEG_DONE_CLIENT, "DIRECT-ab-group", P2P_I_AM_CLIENT_ASSOC_AUTH},
        {"short SSID before WPS", P2P_DO_GO_NEG_DONE_CLIENT, "DIRECT-a", P2P_DO_GO_NEG_DONE_CLIENT},
        {"another network", P2P_DO_WPS_ENROLLEE, "home-net1", P2P_DO_WPS_ENROLLEE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(cfg->SSID, "DIRECT-a", 8);
        cfg->SsidLength = 8;
        cfg->P2PConnectState = c.state;
        std::memset(pPort->PortCfg.DesiredSSID.ucSSID, 0, sizeof(pPort->PortCfg.DesiredSSID.ucSSID));
        std::memcpy(pPort->PortCfg.DesiredSSID.ucSSID, c.desired, std::strlen(c.desired));
        pPort->PortCfg.DesiredSSID.uSSIDLength = static_cast<ULONG>(std::strlen(c.desired));
        P2pConnectRequest(pAd, pPort);
        EXPECT_EQ(cfg->P2PConnectState, c.after);
    }
    cfg->P2PDiscoProvState = P2P_DISABLE;
    cfg->P2PConnectState = P2P_DO_WPS_ENROLLEE;
    P2pConnectRequest(pAd, pPort);
    EXPECT_EQ(cfg->P2PConnectState, P2P_DO_WPS_ENROLLEE) << "Wi-Fi Direct off";
}

// The connect request on a group owner's port: the operating system's role port of the Wi-Fi Direct model
// (a port other than 0) joins its own address as an infrastructure BSSID; port 0 indicates the group under
// the driver's fixed group address.
TEST_F(P2pGroupHost, TheGroupOwnersConnectRequestJoinsItsOwnBssidOnlyOnARolePort) {
    struct Case {
        const char* name;
        ULONG portNumber;
        bool own;
    } const cases[] = {
        {"role port", 1, true},
        {"port 0", 0, false},
    };
    const ULONG opMode = pAd->OpMode, number = pPort->PortNumber, type = pPort->PortType;
    pAd->OpMode = 3;
    pPort->PortType = PORT_TYPE_EXT_STA;
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->PortNumber = c.portNumber;
        std::memset(pPort->MlmeAux.Bssid, 0, 6);
        pPort->MlmeAux.BssType = 0;
        P2pIndicateGo(pAd, pPort);
        const UCHAR* want = c.own ? pPort->CurrentAddress : P2P_GO_INDICATE_ADDR;
        EXPECT_EQ(Bytes(pPort->MlmeAux.Bssid, pPort->MlmeAux.Bssid + 6), Bytes(want, want + 6));
        EXPECT_EQ(pPort->MlmeAux.BssType, c.own ? 1u : 0u);
        EXPECT_EQ(cfg->bApModeActive, 1);
    }
    pPort->PortNumber = number;
    pPort->PortType = type;
    pAd->OpMode = opMode;
}

// At the negotiated group owner's stop time a group with a client keeps running, and a peer still in its
// WPS exchange is forgotten.
TEST_F(P2pGroupHost, AtItsStopTimeAGroupWithAClientRunsOnAndForgetsUnfinishedEnrollees) {
    NegotiatedGo();
    ASSERT_NE(AddClient(kClient, P2PSTATE_CLIENT_OPERATING), nullptr);
    const UCHAR w = P2pGroupTabInsert(pAd, kStranger, P2PSTATE_CLIENT_WPS, nullptr, 0);
    ASSERT_LT(w, MAX_P2P_GROUP_SIZE);
    pAd->pP2pCtrll->P2PTable.Client[w].P2pClientState = P2PSTATE_CLIENT_WPS;
    host_.Run(kxsim::Ms(201000));
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    EXPECT_EQ(cfg->P2PConnectState, P2P_I_AM_GO_OP);
    EXPECT_LT(P2pGroupTabSearch(pAd, kClient), MAX_P2P_GROUP_SIZE);
    EXPECT_GE(P2pGroupTabSearch(pAd, kStranger), MAX_P2P_GROUP_SIZE);
}

// A client that has not finished its handshake 120 s after negotiation is stopped; one whose handshake
// ended (peer marked as operating group owner) keeps its group. The stopped client also drops the device
// password its utility gave for the connection: the Wi-Fi Direct record's and the WPS registration data's.
TEST_F(P2pGroupHost, AClientWithoutHandshakeIsStoppedAfter120Seconds) {
    constexpr NDIS_OID kSetP2pConfig = 0xFFF101D4;
    kxhost::NativeWifiOs os(host_);
    const auto pinGone = [&] {
        const UCHAR zero[8] = {};
        return std::memcmp(pPort->WscControl.RegData.PinCode, zero, 8) == 0 &&
               pPort->WscControl.RegData.PinHalfLen == 0 && std::memcmp(cfg->PinCode, zero, 8) == 0;
    };
    for (const bool handshake : {false, true}) {
        SCOPED_TRACE(handshake ? "handshake done" : "no handshake");
        P2pGroupTabInit(pAd);
        cfg->P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
        // The utility's WPS request for the connection (command 9): the user's PIN.
        P2P_CONFIG_RECORD r{};
        r.Command = 9;
        r.WpsMethod = 0x40000000;
        std::memcpy(r.Pin, "12345670", 8);
        const Bytes b(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + sizeof(r));
        ASSERT_EQ(os.Set(kSetP2pConfig, b).status, NDIS_STATUS_SUCCESS);
        ASSERT_EQ(pPort->WscControl.RegData.PinHalfLen, 4);
        ASSERT_EQ(std::memcmp(pPort->WscControl.RegData.PinCode, "12345670", 8), 0);
        cfg->P2PConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
        cfg->Dpid = 4;
        std::memcpy(cfg->Bssid, kClient, 6);
        PMAC_TAB_ENTRY go = MacTableInsertEntryWithRole(pAd, pPort, kClient, FALSE, ROLE_WLANIDX_P2P_GO);
        ASSERT_NE(go, nullptr);
        const UCHAR i = P2pGroupTabInsert(pAd, kClient, P2PSTATE_GO_COMFIRM_ACK_SUCCESS, nullptr, 0);
        ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
        P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[i];
        P2pGoNegoDone(pAd, pPort, &e);
        EXPECT_EQ(cfg->P2PConnectState, P2P_DO_GO_NEG_DONE_CLIENT);
        // The group owner found: the client's WPS runs (its search for the group has a bound of its own).
        cfg->P2PConnectState = P2P_DO_WPS_ENROLLEE;
        host_.Run(kxsim::Ms(60000));
        if (handshake) {
            cfg->P2PConnectState = P2P_I_AM_CLIENT_OP;
            P2pWPADone(pAd, pPort, go, FALSE);
            EXPECT_EQ(e.P2pClientState, P2PSTATE_GO_OPERATING);
            EXPECT_EQ(pPort->Mlme.P2PStopClientTimer.bTimerSet, 0);
        }
        host_.Run(kxsim::Ms(61000));
        EXPECT_EQ(cfg->P2PConnectState, handshake ? P2P_I_AM_CLIENT_OP : P2P_CONNECT_IDLE);
        if (!handshake) {
            EXPECT_TRUE(pinGone()) << "the stopped client keeps no PIN";
        }
        MacTableDeleteAndResetEntry(pAd, pPort, go->wcid, kClient, TRUE);
    }
}

// The handshake with a client ends the set-up (connect state 30, the peer operating, the stop timer off);
// the client leaving (its entry gone, the peer's disassociation step) brings the stop check one second
// later, and a negotiated group owner left alone stops.
TEST_F(P2pGroupHost, TheHandshakeRunsTheGroupAndTheLastClientLeavingStopsIt) {
    NegotiatedGo();
    PMAC_TAB_ENTRY e = AddClient(kClient, P2PSTATE_CLIENT_WPS);
    ASSERT_NE(e, nullptr);
    cfg->P2PConnectState = P2P_WPS_REGISTRA;
    P2pWPADone(pAd, pPort, e, TRUE);
    EXPECT_EQ(cfg->P2PConnectState, P2P_I_AM_GO_OP);
    const UCHAR i = P2pGroupTabSearch(pAd, kClient);
    ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
    EXPECT_EQ(pAd->pP2pCtrll->P2PTable.Client[i].P2pClientState, P2PSTATE_CLIENT_OPERATING);
    EXPECT_EQ(pPort->Mlme.P2PStopGoTimer.bTimerSet, 0);
    host_.Run(kxsim::Ms(250000));
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO) << "a group owner with a client keeps running";

    pAd->pP2pCtrll->P2PTable.Client[i].P2pClientState = P2PSTATE_DISCOVERY;
    const UCHAR wcid = e->Aid;
    ASSERT_TRUE(MacTableDeleteAndResetEntry(pAd, pPort, wcid, kClient, TRUE));
    GoPeerDisassocReq(pAd, pPort, nullptr, kClient);
    EXPECT_EQ(pPort->Mlme.P2PStopGoTimer.Period, 1000u);
    host_.Run(kxsim::Ms(1500));
    EXPECT_EQ(pPort->PortSubtype, 1u);
}

// A WSC_NACK during the group's exchange: the registrar deauthenticates the enrollee that sent it (on the
// air, to that station), forgets it and updates the connect state; a NACK from a station that is not in
// the group changes nothing. The enrollee ends its attempt only on its group owner's NACK.
TEST_F(P2pGroupHost, AWpsNackDeauthenticatesTheEnrolleeAndResetsTheConnectState) {
    P2pStartAutoGo(pAd, pPort);
    host_.Run(kxsim::Ms(100));
    AddClient(kClient, P2PSTATE_CLIENT_WPS);
    cfg->P2PConnectState = P2P_WPS_REGISTRA;

    heard_.clear();
    Nack(kStranger);
    EXPECT_TRUE(HeardOf(0xC0).empty());
    EXPECT_EQ(cfg->P2PConnectState, P2P_WPS_REGISTRA);
    EXPECT_NE(MacTableLookup(pAd, pPort, kClient), nullptr);

    Nack(kClient);
    const auto deauth = HeardOf(0xC0);
    ASSERT_EQ(deauth.size(), 1u);
    EXPECT_EQ(Bytes(deauth[0].begin() + 4, deauth[0].begin() + 10), Bytes(kClient, kClient + 6));
    EXPECT_EQ(Bytes(deauth[0].begin() + 10, deauth[0].begin() + 16),
              Bytes(pPort->CurrentAddress, pPort->CurrentAddress + 6));
    EXPECT_EQ(deauth[0][24] | (deauth[0][25] << 8), 3);
    EXPECT_EQ(MacTableLookup(pAd, pPort, kClient), nullptr);
    EXPECT_GE(P2pGroupTabSearch(pAd, kClient), MAX_P2P_GROUP_SIZE);
    EXPECT_EQ(cfg->P2PConnectState, P2P_ANY_IN_FORMATION_AS_GO) << "an autonomous group owner without clients";
    EXPECT_TRUE(P2pIsPendingEvent(pPort, P2P_EVENT_ERROR));
}

TEST_F(P2pGroupHost, AnEnrolleeEndsItsAttemptOnlyOnItsGroupOwnersNack) {
    const UCHAR go[6] = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x60};
    std::memcpy(cfg->Bssid, go, 6);
    std::memcpy(pPort->PortCfg.Bssid, go, 6);
    pPort->PortSubtype = 1;
    cfg->P2PConnectState = P2P_DO_WPS_ENROLLEE;
    Nack(kStranger);
    EXPECT_EQ(cfg->P2PConnectState, P2P_DO_WPS_ENROLLEE);
    Nack(go);
    EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
    EXPECT_EQ(pPort->MlmeAux.AutoReconnectSsidLen, 32);
    EXPECT_TRUE(P2pIsPendingEvent(pPort, P2P_EVENT_ERROR));
}

}  // namespace test_p2p_group_host

namespace test_p2p_group_host {

// A client joins the autonomous group owner by WPS as enrollee against the group owner's registrar: with
// the right device password it receives the group's SSID and generated passphrase; with a wrong PIN the
// registrar's WSC_NACK ends the exchange, the enrollee is deauthenticated on the air and the group owner's
// connect state is reset. What the group owner's association step decides for a WPS station (its WPS state 5
// and connect state 23) is set here as that step leaves it.
TEST_F(P2pGroupHost, AClientEnrollsByWpsAgainstTheGroupOwnersRegistrar) {
    struct Case {
        const char* name;
        ULONG goMode;
        const char* goPin;
        const char* enrolleePin;
        uint16_t passwordId;
        bool success;
    } const cases[] = {
        {"push button", 0x20000000, "", "00000000", 4, true},
        {"PIN", 0x10000000, "12345670", "12345670", 0, true},
        {"wrong PIN", 0x10000000, "12345670", "11111115", 0, false},
    };
    kxpeer::Mac addr = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x44};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++addr[5];  // a new station each time (its sequence numbers start over)
        cfg->WscMode = c.goMode;
        cfg->PinCodeLen = static_cast<UCHAR>(std::strlen(c.goPin) / 2);
        std::memset(cfg->PinCode, 0, sizeof(cfg->PinCode));
        std::memcpy(cfg->PinCode, c.goPin, std::strlen(c.goPin));
        P2pStartAutoGo(pAd, pPort);
        host_.Run(kxsim::Ms(300));
        const std::string ssid = Ssid();
        const std::string pass(reinterpret_cast<const char*>(cfg->GoPassphrase), cfg->GoPassphraseLen);

        const auto station = GroupEnrollee(addr, c.enrolleePin, c.passwordId);
        ASSERT_NE(station, nullptr) << "associated for WPS";
        kxpeer::WpsStation& enrollee = *station;
        pPort->WscControl.WscState = WSC_STATE_LINK_UP;
        cfg->P2PConnectState = P2P_WPS_REGISTRA;
        heard_.clear();
        enrollee.StartRegistration();
        host_.Run(kxsim::Ms(2000));
        std::vector<Bytes> deauths;
        for (const auto& f : HeardOf(0xC0))
            if (std::equal(addr.begin(), addr.end(), f.begin() + 4)) deauths.push_back(f);
        if (c.success) {
            ASSERT_EQ(enrollee.Enrollee().outcome(), kxpeer::wsc::Outcome::Success) << enrollee.Enrollee().failure();
            ASSERT_EQ(enrollee.Enrollee().receivedCredentials().size(), 1u);
            const auto cred = enrollee.Enrollee().receivedCredentials()[0];
            EXPECT_EQ(std::string(cred.ssid.begin(), cred.ssid.end()), ssid);
            // The group owner's registrar hands the enrollee the group's SSID and passphrase, under the
            // enrollee's own address.
            EXPECT_EQ(std::string(cred.networkKey.begin(), cred.networkKey.end()), pass);
            EXPECT_EQ(cred.mac, addr);
            EXPECT_EQ(pPort->WscControl.WscStatus, STATUS_WSC_CONFIGURED);
            EXPECT_TRUE(deauths.empty());
        } else {
            EXPECT_NE(enrollee.Enrollee().outcome(), kxpeer::wsc::Outcome::Success);
            EXPECT_TRUE(enrollee.Enrollee().receivedCredentials().empty());
            ASSERT_EQ(deauths.size(), 1u) << "the enrollee is deauthenticated";
            EXPECT_EQ(deauths[0][24] | (deauths[0][25] << 8), 3);
            EXPECT_EQ(cfg->P2PConnectState, P2P_ANY_IN_FORMATION_AS_GO) << "an autonomous group owner without clients";
            EXPECT_TRUE(P2pIsPendingEvent(pPort, P2P_EVENT_ERROR));
        }
        PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, addr.data());
        if (e != nullptr) MacTableDeleteAndResetEntry(pAd, pPort, e->wcid, addr.data(), TRUE);
        host_.Run(kxsim::Ms(50));
    }
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    size_t eap = 0;
    for (const auto& d : kxtest::Dissect(path_)) {
        EXPECT_FALSE(d.malformed);
        EXPECT_FALSE(d.expertError);
        if (d.typeSubtype == "0x0020" || d.typeSubtype == "0x0028") ++eap;
    }
    EXPECT_GT(eap, 0u);
}

}  // namespace test_p2p_group_host

namespace test_p2p_group_host {

// The group owner's registrar before its user has given a PIN: a PIN enrollee's M1 is answered with M2D of
// configuration error 0 and kept (element and EAP identifier) for the answer the PIN will allow; the peer the
// user is asked about is that enrollee, its configuration method display. A push-button enrollee is
// refused with M2D of configuration error 15 (setup locked) and EAP-Failure. What the enrollee received is
// read from the simulated enrollee and, by tshark, from the air.
TEST_F(P2pGroupHost, AGroupOwnerWithoutPinKeepsAPinEnrolleesM1) {
    struct Case {
        const char* name;
        uint16_t passwordId;
        const char* configError;  // the M2D's, as tshark prints it
        bool kept;
    } const cases[] = {
        {"push-button enrollee", 4, "0x000f", false},
        {"PIN enrollee", 0, "0x0000", true},
    };
    kxpeer::Mac addr = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x70};
    std::string expectM2d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++addr[5];
        StartGoWithoutPin();
        WSC_CTRL& wsc = pPort->WscControl;
        ASSERT_EQ(wsc.RegData.PinHalfLen, 0) << "no PIN yet";
        wsc.bPinWaitM1 = 0;

        const auto station = GroupEnrollee(addr, "12345670", c.passwordId);
        ASSERT_NE(station, nullptr);
        kxpeer::WpsStation& enrollee = *station;
        // The Wi-Fi Direct client's peer entry, as the group owner's association leaves it.
        const UCHAR index = P2pGroupTabInsert(pAd, addr.data(), P2PSTATE_CLIENT_WPS, nullptr, 0);
        ASSERT_LT(index, MAX_P2P_GROUP_SIZE);
        pAd->pP2pCtrll->P2PTable.Client[index].ConfigMethod = 0x0080;
        wsc.WscState = WSC_STATE_LINK_UP;
        cfg->P2PConnectState = P2P_WPS_REGISTRA;
        enrollee.StartRegistration();
        host_.Run(kxsim::Ms(2000));

        EXPECT_EQ(enrollee.Enrollee().failedAt(), kxpeer::wsc::kMsgM2D) << "the enrollee got M2D";
        EXPECT_TRUE(enrollee.Enrollee().receivedCredentials().empty());
        const std::string mac = MacText(addr.data());
        expectM2d += mac + "\t" + c.configError + "\n";
        if (c.kept) {
            EXPECT_EQ(wsc.WscState, WSC_STATE_WAIT_M3);
            ASSERT_EQ(wsc.bPinWaitM1, 1);
            const MLME_QUEUE_ELEM& m1 = wsc.PinWaitM1Elem;
            EXPECT_EQ(Bytes(m1.Msg + 10, m1.Msg + 16), Bytes(addr.begin(), addr.end())) << "the enrollee's frame";
            const Bytes typeM1 = {0x10, 0x22, 0x00, 0x01, 0x04};
            ASSERT_LE(m1.MsgLen, sizeof(m1.Msg));
            EXPECT_NE(std::search(m1.Msg, m1.Msg + m1.MsgLen, typeM1.begin(), typeM1.end()), m1.Msg + m1.MsgLen)
                << "the kept element is the M1";
            EXPECT_EQ(Bytes(cfg->PinWaitEnrolleeAddr, cfg->PinWaitEnrolleeAddr + 6), Bytes(addr.begin(), addr.end()));
            EXPECT_EQ(cfg->PopUpIndex, index);
            EXPECT_EQ(pAd->pP2pCtrll->P2PTable.Client[index].ConfigMethod, 0x0008);
            // A stopped session answers no kept M1 later.
            WscStop(pAd, pPort);
            EXPECT_EQ(wsc.bPinWaitM1, 0);
        } else {
            EXPECT_EQ(wsc.WscState, WSC_STATE_WAIT_M1);
            EXPECT_EQ(wsc.bPinWaitM1, 0);
            EXPECT_EQ(pAd->pP2pCtrll->P2PTable.Client[index].ConfigMethod, 0x0080);
        }
        PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, addr.data());
        if (e != nullptr) MacTableDeleteAndResetEntry(pAd, pPort, e->wcid, addr.data(), TRUE);
        P2pGroupTabDelete(pAd, index, nullptr);
        host_.Run(kxsim::Ms(50));
    }
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    EXPECT_EQ(kxtest::RunCommand("tshark -n -r " + path_ +
                                 " -Y 'wps.message_type == 0x06' -T fields -e wlan.da -e wps.configuration_error "
                                 "2>/dev/null"),
              expectM2d);
    // EAP-Failure only for the refused push-button enrollee.
    const std::string failures =
        kxtest::RunCommand("tshark -n -r " + path_ + " -Y 'eap.code == 4' -T fields -e wlan.da 2>/dev/null");
    EXPECT_EQ(failures, expectM2d.substr(0, expectM2d.find('\t')) + "\n");
}

// PIN guessing against the group owner's PIN: the first enrollee of a wrong PIN fails the registrar's check of
// M5 after M4 gave it the PIN's first half; then the group owner's beacons say AP Setup Locked (the first ones
// did not), and every later enrollee's M1 is answered with M2D "setup locked" (configuration error 15) instead
// of M2: the PIN is spent.
TEST_F(P2pGroupHost, GuessedPinsLockTheGroupOwnersRegistrarOut) {
    cfg->WscMode = 0x10000000;
    cfg->PinCodeLen = 4;
    std::memset(cfg->PinCode, 0, sizeof(cfg->PinCode));
    std::memcpy(cfg->PinCode, "12345670", 8);
    P2pStartAutoGo(pAd, pPort);
    host_.Run(kxsim::Ms(300));
    kxpeer::Mac addr = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x60};
    std::string lockedOut;  // the M2D each refused enrollee got, as tshark prints it
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ++addr[5];
        const auto station = GroupEnrollee(addr, "11115670", 0, false, true);
        ASSERT_NE(station, nullptr);
        pPort->WscControl.WscState = WSC_STATE_LINK_UP;
        cfg->P2PConnectState = P2P_WPS_REGISTRA;
        station->StartRegistration();
        host_.Run(kxsim::Ms(2000));
        const kxpeer::wsc::Enrollee& e = station->Enrollee();
        EXPECT_NE(e.outcome(), kxpeer::wsc::Outcome::Success);
        std::vector<uint8_t> got;
        for (const auto& m : e.messages()) {
            if (!m.sent) got.push_back(m.type);
        }
        if (i == 0) {
            EXPECT_EQ(got.size() >= 2 ? got[1] : 0, kxpeer::wsc::kMsgM4) << "the guess was checked";
        } else {
            EXPECT_EQ(got, (std::vector<uint8_t>{kxpeer::wsc::kMsgM2D})) << "no M2 on a spent PIN";
            lockedOut += MacText(addr.data()) + "\t0x000f\n";
        }
        PMAC_TAB_ENTRY entry = MacTableLookup(pAd, pPort, addr.data());
        if (entry != nullptr) MacTableDeleteAndResetEntry(pAd, pPort, entry->wcid, addr.data(), TRUE);
        host_.Run(kxsim::Ms(50));
    }
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    const std::string own = MacText(pPort->CurrentAddress);
    const std::string beacons = kxtest::RunCommand("tshark -n -r " + path_ + " -Y 'wlan.sa == " + own +
                                                   " && wlan.fc.type_subtype == 8 && wps.version' -T fields -e "
                                                   "wps.ap_setup_locked 2>/dev/null");
    ASSERT_FALSE(beacons.empty());
    EXPECT_EQ(beacons.substr(0, 1), "\n") << "the first beacons carry no AP Setup Locked";
    EXPECT_NE(beacons.find("0x01\n"), std::string::npos) << "later beacons say AP Setup Locked";
    // The M2D the later enrollees got: configuration error 15, setup locked.
    EXPECT_EQ(kxtest::RunCommand("tshark -n -r " + path_ + " -Y 'wlan.sa == " + own +
                                 " && wps.message_type == 0x06' -T fields -e wlan.da -e wps.configuration_error "
                                 "2>/dev/null"),
              lockedOut);
}

// The PIN the user gives after the enrollee's M1 (through the utility's late-PIN request) answers the kept
// M1 with M2, and the exchange runs on to the credential: the enrollee, which acknowledged M2D and kept
// waiting, receives the group's SSID and passphrase with the right PIN; with a wrong one its check of M4
// fails and it gets nothing. The order M1, M2D, M2 to that enrollee is read by tshark from the air.
TEST_F(P2pGroupHost, ALatePinAnswersTheKeptM1AndTheEnrolleeGetsTheCredential) {
    constexpr NDIS_OID kSetWscPinCode = 0xFF8C004D;
    struct Case {
        const char* name;
        const char* userPin;
        bool success;
    } const cases[] = {
        {"the enrollee's PIN", "12345670", true},
        {"a wrong PIN", "11111115", false},
    };
    kxhost::NativeWifiOs os(host_);
    kxpeer::Mac addr = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x80};
    std::string expectTypes;
    std::string expectFailures;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++addr[5];
        StartGoWithoutPin();
        const std::string ssid = Ssid();
        const std::string pass(reinterpret_cast<const char*>(cfg->GoPassphrase), cfg->GoPassphraseLen);
        WSC_CTRL& wsc = pPort->WscControl;
        ASSERT_EQ(wsc.RegData.PinHalfLen, 0) << "no PIN yet";

        const auto station = GroupEnrollee(addr, "12345670", 0, true);
        ASSERT_NE(station, nullptr);
        const kxpeer::wsc::Enrollee& enrollee = station->Enrollee();
        const UCHAR index = P2pGroupTabInsert(pAd, addr.data(), P2PSTATE_CLIENT_WPS, nullptr, 0);
        ASSERT_LT(index, MAX_P2P_GROUP_SIZE);
        wsc.WscState = WSC_STATE_LINK_UP;
        cfg->P2PConnectState = P2P_WPS_REGISTRA;
        station->StartRegistration();
        host_.Run(kxsim::Ms(2000));
        ASSERT_EQ(enrollee.m2dReceived(), 1u) << "M2D while the PIN is missing";
        ASSERT_EQ(enrollee.outcome(), kxpeer::wsc::Outcome::Running) << enrollee.failure();
        ASSERT_EQ(wsc.bPinWaitM1, 1);

        const kxhost::OidResult r = os.Set(kSetWscPinCode, Bytes(c.userPin, c.userPin + 8));
        ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
        host_.Run(kxsim::Ms(2000));
        EXPECT_EQ(wsc.bPinWaitM1, 0) << "the kept M1 is answered once";
        if (c.success) {
            ASSERT_EQ(enrollee.outcome(), kxpeer::wsc::Outcome::Success) << enrollee.failure();
            ASSERT_EQ(enrollee.receivedCredentials().size(), 1u);
            const auto cred = enrollee.receivedCredentials()[0];
            EXPECT_EQ(std::string(cred.ssid.begin(), cred.ssid.end()), ssid);
            EXPECT_EQ(std::string(cred.networkKey.begin(), cred.networkKey.end()), pass);
            EXPECT_EQ(cred.mac, addr);
        } else {
            EXPECT_EQ(enrollee.outcome(), kxpeer::wsc::Outcome::Failed);
            EXPECT_EQ(enrollee.failedAt(), kxpeer::wsc::kMsgM4) << enrollee.failure();
            EXPECT_TRUE(enrollee.receivedCredentials().empty());
        }
        const std::string mac = MacText(addr.data());
        expectFailures += mac + "\n";
        expectTypes += mac + (c.success ? "\t0x06,0x05,0x08,0x0a,0x0c\n" : "\t0x06,0x05,0x08\n");
        PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, addr.data());
        if (e != nullptr) MacTableDeleteAndResetEntry(pAd, pPort, e->wcid, addr.data(), TRUE);
        P2pGroupTabDelete(pAd, index, nullptr);
        WscStop(pAd, pPort);
        host_.Run(kxsim::Ms(50));
    }
    os.ReturnHeldNow();
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    // The registrar's messages (M2D 0x06, M2 0x05, M4 0x08, M6 0x0a, M8 0x0c) to each enrollee, in the order
    // they went out: M2D first, then M2 for the same M1.
    const std::string own = MacText(pPort->CurrentAddress);
    const std::string sent = kxtest::RunCommand("tshark -n -r " + path_ + " -Y 'wlan.sa == " + own +
                                                " && wps.message_type' -T fields -e wlan.da -e wps.message_type "
                                                "2>/dev/null");
    std::string got;
    std::string lastDa;
    size_t at = 0;
    while (at < sent.size()) {
        const size_t nl = sent.find('\n', at);
        const std::string line = sent.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? sent.size() : nl + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string da = line.substr(0, tab);
        if (da != lastDa)
            got += (got.empty() ? "" : "\n") + da + "\t";
        else
            got += ",";
        got += line.substr(tab + 1);
        lastDa = da;
    }
    if (!got.empty()) got += "\n";
    EXPECT_EQ(got, expectTypes);
    // Each exchange ends with the group owner's EAP-Failure to its enrollee, the refused one included
    // (after the enrollee's WSC_NACK); the group owner sends no EAP response of its own.
    EXPECT_EQ(kxtest::RunCommand("tshark -n -r " + path_ + " -Y 'eap.code == 4' -T fields -e wlan.ra 2>/dev/null"),
              expectFailures);
    EXPECT_EQ(kxtest::RunCommand("tshark -n -r " + path_ + " -Y 'eap.code == 2 && wlan.ta == " + own +
                                 "' -T fields -e frame.number 2>/dev/null"),
              "");
}

// The receive time-out of a group owner's registrar drops the first client whose WPS exchange stalled (peer
// state 29): one deauthentication of reason 3 on the air, to that client only, which leaves the MAC table and
// goes back to peer state 1; the group keeps its other clients and its registrar waits for a new EAPOL-Start.
TEST_F(P2pGroupHost, TheReceiveTimeoutDropsTheFirstStalledWpsClient) {
    P2pStartAutoGo(pAd, pPort);
    host_.Run(kxsim::Ms(100));
    const UCHAR operating[6] = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x41};
    const UCHAR later[6] = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x45};
    ASSERT_NE(AddClient(operating, P2PSTATE_CLIENT_OPERATING), nullptr);
    ASSERT_NE(AddClient(kClient, P2PSTATE_CLIENT_WPS), nullptr);
    ASSERT_NE(AddClient(later, P2PSTATE_CLIENT_WPS), nullptr);
    cfg->P2PConnectState = P2P_WPS_REGISTRA;
    WSC_CTRL& wsc = pPort->WscControl;
    wsc.WscState = WSC_STATE_WAIT_M3;
    heard_.clear();
    PlatformSetTimer(pPort, &pPort->Mlme.WscEAPRxTimeoutTimer, 15000);
    host_.Run(kxsim::Ms(14900));
    EXPECT_TRUE(HeardOf(0xC0).empty());
    host_.Run(kxsim::Ms(1200));

    const auto deauth = HeardOf(0xC0);
    ASSERT_EQ(deauth.size(), 1u);
    EXPECT_EQ(Bytes(deauth[0].begin() + 4, deauth[0].begin() + 10), Bytes(kClient, kClient + 6));
    EXPECT_EQ(deauth[0][24] | (deauth[0][25] << 8), 3);
    EXPECT_TRUE(HeardOf(0xA0).empty()) << "no disassociation";
    EXPECT_EQ(MacTableLookup(pAd, pPort, kClient), nullptr);
    EXPECT_NE(MacTableLookup(pAd, pPort, operating), nullptr);
    EXPECT_NE(MacTableLookup(pAd, pPort, later), nullptr);
    const P2P_TABLE& t = pAd->pP2pCtrll->P2PTable;
    EXPECT_EQ(t.Client[P2pGroupTabSearch(pAd, kClient)].P2pClientState, P2PSTATE_DISCOVERY);
    EXPECT_EQ(t.Client[P2pGroupTabSearch(pAd, later)].P2pClientState, P2PSTATE_CLIENT_WPS);
    EXPECT_EQ(cfg->P2PConnectState, P2P_I_AM_GO_OP) << "the group keeps its clients";
    EXPECT_EQ(wsc.WscState, WSC_STATE_LINK_UP);
}

// The walk time of a Wi-Fi Direct client's WPS run (armed by the group's WPS set-up) ends the run at 120 s of
// virtual time: the group owner's WPS peer entry is dropped, the password ID forgotten, the WPS state and
// status cleared and the connect state back to idle.
TEST_F(P2pGroupHost, TheWalkTimeEndsTheWiFiDirectWpsRun) {
    const UCHAR go[6] = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x60};
    pPort->PortSubtype = 1;
    cfg->P2PConnectState = P2P_DO_WPS_ENROLLEE;
    cfg->WscMode = 0x10000000;
    cfg->PinCodeLen = 4;
    std::memcpy(cfg->PinCode, "12345670", 8);
    P2pSetWps(pAd, pPort);
    ASSERT_NE(MacTableInsertEntryWithRole(pAd, pPort, go, FALSE, ROLE_WLANIDX_P2P_GO), nullptr);
    ASSERT_LT(P2pGroupTabInsert(pAd, go, P2PSTATE_GO_WPS, nullptr, 0), MAX_P2P_GROUP_SIZE);
    cfg->Dpid = 0;
    const WSC_CTRL& wsc = pPort->WscControl;
    host_.Run(kxsim::Sec(119));
    EXPECT_EQ(wsc.WscState, WSC_STATE_CONN_AP);
    EXPECT_LT(P2pGroupTabSearch(pAd, go), MAX_P2P_GROUP_SIZE);
    EXPECT_EQ(cfg->Dpid, 0);
    host_.Run(kxsim::Sec(2));
    EXPECT_EQ(wsc.WscWalkTimeExpired, 1);
    EXPECT_GE(P2pGroupTabSearch(pAd, go), MAX_P2P_GROUP_SIZE) << "the group owner's WPS entry is dropped";
    EXPECT_EQ(cfg->Dpid, P2P_DPID_NONE);
    EXPECT_EQ(wsc.WscState, WSC_STATE_OFF);
    EXPECT_EQ(wsc.WscStatus, STATUS_WSC_NOTUSED);
    EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
}

}  // namespace test_p2p_group_host
