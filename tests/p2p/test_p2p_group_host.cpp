// Group bring-up on an adapter over the emulated chip, its radio on a simulated medium with a listening
// radio: the autonomous group owner's beacons on the air (P2P and WSC elements, dissected by tshark) with
// its generated "DIRECT-xy" SSID and passphrase, the chip's BSSID register; a negotiated group owner
// without clients stops after 200 s of virtual time while an autonomous one keeps beaconing; the connect
// states of the end of negotiation, of the client's connect request and of the handshake; a client that
// leaves the group; a WSC_NACK during the group's WPS exchange deauthenticates the enrollee on the air.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_group.h"
#include "driver/p2p/p2p_probe.h"
#include "driver/softap/mac_table.h"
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

namespace {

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

class P2pGroupHost : public kxtest::HostFixture {
  protected:
    P2pGroupHost() : HostFixture(101) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(101);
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
    // A negotiated group owner (intent 7) started as the end of negotiation starts it.
    void NegotiatedGo() {
        cfg->GoIntent = 7;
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
// ended (peer marked as operating group owner) keeps its group.
TEST_F(P2pGroupHost, AClientWithoutHandshakeIsStoppedAfter120Seconds) {
    for (const bool handshake : {false, true}) {
        SCOPED_TRACE(handshake ? "handshake done" : "no handshake");
        P2pGroupTabInit(pAd);
        cfg->P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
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
        host_.Run(kxsim::Ms(60000));
        if (handshake) {
            cfg->P2PConnectState = P2P_I_AM_CLIENT_OP;
            P2pWPADone(pAd, pPort, go, FALSE);
            EXPECT_EQ(e.P2pClientState, P2PSTATE_GO_OPERATING);
            EXPECT_EQ(pPort->Mlme.P2PStopClientTimer.bTimerSet, 0);
        }
        host_.Run(kxsim::Ms(61000));
        EXPECT_EQ(cfg->P2PConnectState, handshake ? P2P_I_AM_CLIENT_OP : P2P_CONNECT_IDLE);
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

}  // namespace

namespace {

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

        kxpeer::StationConfig sc;
        sc.address = addr;
        sc.channel = channel_;
        sc.security = kxpeer::SecurityConfig::Open();
        kxpeer::wsc::SessionConfig ec;
        ec.device.mac = sc.address;
        ec.device.uuid = Bytes(16, 0xE1);
        ec.pin = c.enrolleePin;
        ec.passwordId = c.passwordId;
        kxpeer::WpsStation enrollee(*air_, sc, ec, true);
        enrollee.Scan({channel_}, 120);
        host_.Run(kxsim::Ms(300));
        ASSERT_TRUE(enrollee.Connect(ssid));
        host_.Run(kxsim::Ms(500));
        ASSERT_NE(MacTableLookup(pAd, pPort, sc.address.data()), nullptr) << "associated for WPS";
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
            EXPECT_EQ(cred.mac, sc.address);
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
        PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, sc.address.data());
        if (e != nullptr) MacTableDeleteAndResetEntry(pAd, pPort, e->wcid, sc.address.data(), TRUE);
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

}  // namespace
