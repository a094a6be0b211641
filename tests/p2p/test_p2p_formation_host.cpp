// Discovery and group formation on the air: an adapter that the host initialised over the emulated chip on
// a simulated medium, the simulated P2P device and group owner of sim/peers, the medium's pcap read by
// tshark. The search rounds follow each other after the random gap of the rounds; with a second port the
// discovery table fills from the peers' frames beside the peer table; a device found in discovery is asked
// for GO negotiation by the connect step, and the device answers. A group owner ends one client's connection
// with the reasons of the configuration mode; the connect steps' requests are on the air, or not when no frame
// buffer is left or nothing is to be asked, and their answers say which.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_formation.h"
#include "driver/softap/mac_table.h"
#include "sim/air/medium.h"
#include "sim/peers/p2p_device.h"
#include "sim/peers/p2p_group_owner.h"
#include "sim/peers/p2p_ie.h"
#include "tests/p2p/p2p_air_fixture.h"
#include "tests/p2p/p2p_perst_fixture.h"
#include "tests/support/pool_probe.h"
#include "tests/support/tshark_oracle.h"

namespace test_p2p_formation_host {

const std::vector<uint8_t> kWfaP2p = {0x50, 0x6F, 0x9A, 0x09};

class P2pFormationHost : public kxtest::P2pAirFixture {
  protected:
    P2pFormationHost() : P2pAirFixture(6202, "p2p_formation") {}
    void ReleasePeers() override {
        go_.reset();
        device_.reset();
    }
    void StartDevice(bool answer) {
        kxpeer::P2pDeviceConfig dc;
        dc.listenChannel = 6;
        dc.deviceName = "peer-on-six";
        dc.answerActions = answer;
        dc.goIntent = 7;
        device_ = std::make_unique<kxpeer::P2pDevice>(*air_, dc);
        device_->Listen();
    }
    void StartGo() {
        kxpeer::P2pGoConfig gc;
        gc.ap.channel = 11;
        go_ = std::make_unique<kxpeer::P2pGroupOwner>(*air_, gc);
    }
    // The times (seconds) of the driver's probe requests on the air, read by tshark.
    std::vector<double> ProbeTimes() {
        air_->ClosePcap();
        const auto* a = pPort->CurrentAddress;
        char sa[32];
        std::snprintf(sa, sizeof(sa), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
        const std::string out =
            kxtest::RunCommand("tshark -r '" + pcap_ + "' -Y 'wlan.fc.type_subtype == 4 && wlan.sa == " + sa +
                               "' -T fields -e frame.time_relative 2>/dev/null");
        std::vector<double> t;
        std::istringstream in(out);
        for (double v; in >> v;) t.push_back(v);
        return t;
    }

    std::unique_ptr<kxpeer::P2pDevice> device_;
    std::unique_ptr<kxpeer::P2pGroupOwner> go_;
};

// After each search the next one waits for the random gap of the rounds: on the air the driver's probe
// requests come in bursts (one search) separated by 2.5 s or more (25 periods of round base and up to 24
// random ones), and the gaps are not all alike.
TEST_F(P2pFormationHost, SearchesOnTheAirFollowEachOtherAfterTheRandomGapOfTheRounds) {
    P2P_CFG& c = pPort->P2PCfg;
    P2pEnableDefaults(pAd);
    c.P2pCounter.CounterAftrScanButton = 0;
    c.P2pCounter.ScanRoundExtra = 0;
    P2pGotoScan(pAd, pPort, 0, 2);
    Periods(140);  // within the discovery time-out of 150 periods
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto t = ProbeTimes();
    ASSERT_GE(t.size(), 2u);
    // Bursts: probes less than a second apart belong to one search.
    std::vector<double> gaps;
    for (size_t i = 1; i < t.size(); ++i)
        if (t[i] - t[i - 1] >= 1.0) gaps.push_back(t[i] - t[i - 1]);
    ASSERT_GE(gaps.size(), 2u) << "searches seen: " << gaps.size() + 1;
    for (double g : gaps) {
        EXPECT_GE(g, 2.5);
        EXPECT_LE(g, 6.5);
    }
    const auto [lo, hi] = std::minmax_element(gaps.begin(), gaps.end());
    EXPECT_GT(*hi - *lo, 0.15) << "every gap alike";
}

// With a second port (the operating system's Wi-Fi Direct device list) the receive path still parses the
// peers' frames, and the discovery table fills beside the peer table: the device with its listen channel
// and probe response elements, the group owner with its beacon elements.
TEST_F(P2pFormationHost, WithASecondPortTheDiscoveryTableFillsFromTheAir) {
    StartDevice(false);
    StartGo();
    pAd->NumberOfPorts = 2;  // port 1 not set up: the receive path still takes port 0's frames
    P2pEnableDefaults(pAd);
    pPort->P2PCfg.P2pCounter.CounterAftrScanButton = 0;
    P2pGotoScan(pAd, pPort, 0, 2);
    Periods(80);
    pAd->NumberOfPorts = 1;
    P2P_CTRL* ctl = pAd->pP2pCtrll;
    const UCHAR dev = P2pDiscoTabSearch(pAd, device_->Config().address.data(), nullptr, nullptr);
    ASSERT_LT(dev, MAX_P2P_DISCOVERY_SIZE);
    const P2P_DISCO_ENTRY& d = ctl->P2PTable.DiscoEntry[dev];
    EXPECT_EQ(d.Valid, 1);
    // The elements the device sent after the fixed fields: its P2P element among them.
    const std::vector<uint8_t> rsp(d.ProbeRspIEs, d.ProbeRspIEs + d.ProbeRspIELen);
    EXPECT_NE(std::search(rsp.begin(), rsp.end(), kWfaP2p.begin(), kWfaP2p.end()), rsp.end());
    const UCHAR go = P2pDiscoTabSearch(pAd, go_->GoConfig().deviceAddress.data(), nullptr, nullptr);
    ASSERT_LT(go, MAX_P2P_DISCOVERY_SIZE);
    const P2P_DISCO_ENTRY& g = ctl->P2PTable.DiscoEntry[go];
    EXPECT_EQ(g.Valid, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.Ssid), g.SsidLen), "DIRECT-Kx-go");
    // The beacon's elements start with its SSID element.
    ASSERT_GE(g.BeaconIELen, 14);
    EXPECT_EQ(g.BeaconIEs[0], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.BeaconIEs + 2), g.BeaconIEs[1]), "DIRECT-Kx-go");
    EXPECT_GE(ctl->DiscoNumber, 2);
    EXPECT_LT(P2pGroupTabSearch(pAd, device_->Config().address.data()), MAX_P2P_GROUP_SIZE);
}

// The connect step towards a device that discovery found: with the port idle the driver asks the device
// for GO negotiation on its listen channel; the device (intent 7 against the driver's 3) answers, owns the
// group, and the driver's confirmation reaches it.
TEST_F(P2pFormationHost, AFoundDeviceIsAskedForGoNegotiationByTheConnectStep) {
    StartDevice(true);
    P2pEnableDefaults(pAd);
    P2P_CFG& c = pPort->P2PCfg;
    c.P2pCounter.CounterAftrScanButton = 0;
    P2pGotoScan(pAd, pPort, 0, 2);
    const auto& addr = device_->Config().address;
    UCHAR i = P2P_NO_ENTRY;
    for (int n = 0; n < 80 && i == P2P_NO_ENTRY; ++n) {
        Periods(1);
        i = P2pGroupTabSearch(pAd, addr.data());
    }
    ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
    P2pStopScan(pAd, pPort);
    Periods(20);
    // The user's choice: this device, push button, intent 3.
    c.GoIntent = 3;
    c.Dpid = 4;
    c.P2PConnectState = P2P_CONNECT_IDLE;
    c.P2PDiscoProvState = P2P_LISTEN;
    pPort->Channel = 6;
    c.ListenChannel = 6;
    c.OperatingChannel = 6;
    host_.Run(kxsim::Ms(10));
    ASSERT_TRUE(P2pConnectAfterScan(pAd, pPort, FALSE, i));
    host_.Run(kxsim::Ms(200));
    const P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[i];
    // The device received the request with the driver's intent and answered; the confirmation followed.
    bool request = false;
    for (const auto& a : device_->ActionFrames())
        if (a.subtype == kxpeer::kP2pGoNegRequest) {
            const kxpeer::Bytes* intent = a.p2p.Find(kxpeer::kP2pGoIntent);
            ASSERT_NE(intent, nullptr);
            EXPECT_EQ((*intent)[0] >> 1, 3);
            request = true;
        }
    EXPECT_TRUE(request);
    ASSERT_EQ(device_->Negotiations().size(), 1u);
    EXPECT_EQ(device_->Negotiations()[0].status, 0);
    EXPECT_TRUE(device_->Negotiations()[0].deviceIsGo);
    EXPECT_TRUE(device_->Negotiations()[0].confirmed);
    EXPECT_EQ(e.Rule, P2P_IS_GO);
}

// Ending one client's connection as group owner, on the air: the client is deauthenticated and
// disassociated with the reasons of the case (3 and 8; 51 for both when persistent groups are on and the
// utility's last command was a classic one, below 32), and its MAC entry is gone.
TEST_F(P2pFormationHost, AGroupOwnerEndsOneClientsConnectionOnTheAir) {
    air_->SetStandInAcks(true);  // the test plays the clients the deauthentications are meant for
    const kxpeer::Mac client = {0x02, 0x50, 0x6F, 0x00, 0x0D, 0x01};
    struct Row {
        const char* name;
        bool persistent;
        int deauth, disassoc;
        UCHAR configMode = 0;
    };
    // The manual reason belongs to the utility's classic modes (below 32), not to the service modes.
    const Row rows[] = {{"leaving", false, 3, 8},
                        {"persistent manual", true, 51, 51},
                        {"persistent manual, last classic mode (31)", true, 51, 51, 31},
                        {"persistent, first service mode (32): leaving", true, 3, 8, 32}};
    P2P_CFG& c = pPort->P2PCfg;
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        c.P2pConfigMode = r.configMode;
        pPort->CommonCfg.P2pControl =
            P2P_CONTROL_ENABLE_WIFI_DIRECT | (r.persistent ? P2P_CONTROL_ENABLE_PRESISTENT : 0);
        c.P2PConnectState = P2P_I_AM_GO_OP;
        PMAC_TAB_ENTRY e = MacTableInsertEntryWithRole(pAd, pPort, client.data(), FALSE, ROLE_WLANIDX_CLIENT);
        ASSERT_NE(e, nullptr);
        e->ValidAsCLI = 1;
        e->P2pInfo.P2pClientState = P2PSTATE_CLIENT_OPERATING;
        EXPECT_EQ(P2pDisconnectOneConnection(pAd, pPort, 6, client.data()), 0);
        host_.Run(kxsim::Ms(50));
        EXPECT_EQ(MacTableLookup(pAd, pPort, client.data()), nullptr);
    }
    pPort->PortSubtype = 1;
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    const std::string out = kxtest::RunCommand(
        "tshark -r '" + pcap_ +
        "' -Y 'wlan.da == 02:50:6f:00:0d:01 && (wlan.fc.type_subtype == 10 || wlan.fc.type_subtype == 12)' -T fields "
        "-e wlan.fc.type_subtype -e wlan.fixed.reason_code -e _ws.malformed 2>/dev/null");
    std::vector<std::pair<int, int>> frames;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string type, reason, malformed;
        std::getline(f, type, '\t');
        std::getline(f, reason, '\t');
        std::getline(f, malformed, '\t');
        EXPECT_TRUE(malformed.empty()) << line;
        frames.emplace_back(std::stoi(type, nullptr, 0), std::stoi(reason, nullptr, 0));
    }
    // Per row the deauthentication (12), then the disassociation (10).
    std::vector<std::pair<int, int>> want;
    for (const Row& r : rows) {
        want.emplace_back(12, r.deauth);
        want.emplace_back(10, r.disassoc);
    }
    EXPECT_EQ(frames, want);
    c.P2pConfigMode = 0;
}

// The requests of the connect steps answer whether they went out, and a request that did not go out leaves
// the peer to be asked again: a GO discoverability request through a client's group owner (directly and from
// the owner's beacon), an invitation (as group owner, as client, from the connect step), a re-invocation of a
// stored group and a provision discovery request. With a frame buffer the request is on the air, to the peer,
// naming the client looked for or carrying the method asked; with every frame buffer taken (and the pool
// refusing more) nothing goes out. Without a client to look for, to a peer that cannot be invited, or from a
// port that neither owns a group nor is a client, nothing goes out either.
TEST_F(P2pFormationHost, ConnectStepRequestsAnswerWhetherTheyWentOut) {
    enum Step {
        kGoDiscoverability,
        kOwnerBeacon,
        kInviteAsGo,
        kInviteAsClient,
        kInviteUnjoined,
        kConnectAsGo,
        kReinvoke,
        kProvision
    };
    struct Row {
        const char* name;
        Step step;
        bool noBuffer;
        uint8_t last;  // the addressee's last address byte
        bool want;     // the request went out
        UCHAR devCap = P2P_DEVCAP_INVITATION;
        bool clientLookedFor = true;
    };
    const Row rows[] = {
        {"GO discoverability", kGoDiscoverability, false, 0x11, true},
        {"GO discoverability, no frame buffer", kGoDiscoverability, true, 0x12, false},
        {"GO discoverability, no client looked for", kGoDiscoverability, false, 0x13, false, P2P_DEVCAP_INVITATION,
         false},
        {"GO discoverability from the owner's beacon", kOwnerBeacon, false, 0x14, true},
        {"invitation as group owner", kInviteAsGo, false, 0x21, true},
        {"invitation as group owner, no frame buffer", kInviteAsGo, true, 0x22, false},
        {"invitation as group owner, peer without the invitation procedure", kInviteAsGo, false, 0x23, false, 0},
        {"invitation as client", kInviteAsClient, false, 0x31, true},
        {"invitation as client, no frame buffer", kInviteAsClient, true, 0x32, false},
        {"invitation neither as owner nor as client", kInviteUnjoined, false, 0x41, false},
        {"invitation by the connect step of a group owner", kConnectAsGo, false, 0x42, true},
        {"re-invocation", kReinvoke, false, 0x51, true},
        {"re-invocation, no frame buffer", kReinvoke, true, 0x52, false},
        {"provision discovery", kProvision, false, 0x61, true},
        {"provision discovery, no frame buffer", kProvision, true, 0x62, false},
    };
    const kxpeer::Mac client = {0x02, 0x50, 0x6F, 0x00, 0x0C, 0x01};
    P2P_CFG& c = pPort->P2PCfg;
    P2P_CTRL* ctl = pAd->pP2pCtrll;
    c.P2pConfigMode = 0;
    c.Dpid = 4;  // push button
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2pGroupTabInit(pAd);
        P2pPerstTabClean(pAd);
        const kxpeer::Mac peer = {0x02, 0x50, 0x6F, 0x00, 0x0C, r.last};
        const ULONG start = r.step == kProvision ? P2PSTATE_PROVISION_COMMAND : P2PSTATE_DISCOVERY;
        const UCHAR i = P2pGroupTabInsert(pAd, peer.data(), start, nullptr, 0);
        ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
        P2P_CLIENT_ENTRY& e = ctl->P2PTable.Client[i];
        e.P2pClientState = start;
        e.DevCap = r.devCap;
        e.ConfigMethod = P2P_CONFIG_METHOD_PUSHBUTTON;
        const bool asGo = r.step == kInviteAsGo || r.step == kConnectAsGo;
        pPort->PortSubtype = asGo ? PORTSUBTYPE_P2PGO : 1;
        c.P2PConnectState = r.step == kInviteAsClient ? P2P_I_AM_CLIENT_OP : asGo ? P2P_I_AM_GO_OP : P2P_CONNECT_IDLE;
        if ((r.step == kGoDiscoverability || r.step == kOwnerBeacon) && r.clientLookedFor) {
            const UCHAR k = P2pGroupTabInsert(pAd, client.data(), P2PSTATE_CLIENT_DISCO_COMMAND, nullptr, 0);
            ASSERT_LT(k, MAX_P2P_GROUP_SIZE);
            e.P2pClientState = P2PSTATE_GO_DISCO_COMMAND;
            ctl->P2PTable.Client[k].P2pClientState = P2PSTATE_CLIENT_DISCO_COMMAND;
        }
        if (r.step == kReinvoke) {
            // This device was a client of the peer's group "DIRECT-re".
            ASSERT_TRUE(kxtest::StoreOnePersistentGroup(pAd, P2P_IS_CLIENT, peer.data(), "DIRECT-re"));
        }
        // Without a buffer: every free frame buffer held here, and the pool grows no more.
        std::vector<PVOID> held;
        while (r.noBuffer && pAd->Mlme.MemHandler.FreeCount > 0) {
            PVOID b = nullptr;
            ASSERT_EQ(MlmeAllocateMemoryEx(pAd, 0x7E57, &b), NDIS_STATUS_SUCCESS);
            held.push_back(b);
        }
        std::optional<bool> answer;  // the procedure's own answer, where it gives one
        {
            std::optional<kxtest::FailAllocationsAfter> refuse;
            if (r.noBuffer) refuse.emplace(0);
            switch (r.step) {
                case kGoDiscoverability:
                    answer = P2pClientDiscovery(pAd, pPort, peer.data(), i) != FALSE;
                    break;
                case kOwnerBeacon:
                    P2pConnectAction(pAd, pPort, TRUE, i);
                    break;
                case kConnectAsGo:
                case kProvision:
                    EXPECT_TRUE(P2pConnectAfterScan(pAd, pPort, FALSE, i));
                    break;
                case kReinvoke:
                    answer = P2pInvite(pAd, pPort, peer.data(), 0, i) != FALSE;
                    break;
                default:
                    answer = P2pInvite(pAd, pPort, peer.data(), P2P_PERST_NONE, i) != FALSE;
                    break;
            }
        }
        for (PVOID b : held) MlmeFreeMemory(pAd, b);
        if (answer) {
            EXPECT_EQ(*answer, r.want);
        }
        // A re-invocation or provision request that did not go out leaves the peer to be asked again.
        if (r.step == kReinvoke) {
            EXPECT_EQ(e.P2pClientState, r.want ? P2PSTATE_SENT_INVITE_REQ : P2PSTATE_DISCOVERY);
        }
        if (r.step == kProvision) {
            EXPECT_EQ(e.P2pClientState, r.want ? P2PSTATE_SENT_PROVISION_REQ : P2PSTATE_PROVISION_COMMAND);
        }
        host_.Run(kxsim::Ms(50));
    }
    P2pPerstTabClean(pAd);
    pPort->PortSubtype = 1;
    c.P2PConnectState = P2P_CONNECT_IDLE;
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    // The public action requests on the air: addressee, subtype (3 invitation, 5 device discoverability, 7
    // provision discovery), the device a discoverability request looks for, the method a provision request asks.
    const std::string out = kxtest::RunCommand(
        "tshark -n -r '" + pcap_ +
        "' -Y 'wifi_p2p.public_action.subtype == 3 || wifi_p2p.public_action.subtype == 5 || "
        "wifi_p2p.public_action.subtype == 7' -T fields -E separator=/s -e wlan.da -e wifi_p2p.public_action.subtype "
        "-e wifi_p2p.device_id -e wps.config_methods 2>/dev/null");
    std::set<std::string> seen;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) seen.insert(line);
    std::set<std::string> want;
    for (const Row& r : rows) {
        if (!r.want) continue;
        char da[18];
        std::snprintf(da, sizeof(da), "02:50:6f:00:0c:%02x", r.last);
        const bool disc = r.step == kGoDiscoverability || r.step == kOwnerBeacon;
        want.insert(std::string(da) + (disc ? " 5 02:50:6f:00:0c:01 " : r.step == kProvision ? " 7  0x0080" : " 3  "));
    }
    EXPECT_EQ(seen, want);
}

// The user's connect request towards a device not yet seen: the search finds the device on its listen
// channel, the discovery hands it to the connect step, and the GO negotiation request reaches the device.
TEST_F(P2pFormationHost, ASearchForTheWantedDeviceEndsInGoNegotiation) {
    StartDevice(true);
    P2pEnableDefaults(pAd);
    P2P_CFG& c = pPort->P2PCfg;
    const auto& addr = device_->Config().address;
    c.GoIntent = 3;
    c.Dpid = 4;
    c.OperatingChannel = 6;
    c.P2PConnectState = P2P_CONNECT_LOOKING;
    P2pClearConnectingEntry(pAd, pPort);
    std::memcpy(c.ConnectingMAC[0], addr.data(), 6);
    c.ConnectingIndex = 0;
    c.P2pCounter.CounterAftrScanButton = 0;
    P2pGotoScan(pAd, pPort, 0, 2);
    for (int n = 0; n < 100 && device_->Negotiations().empty(); ++n) Periods(1);
    const UCHAR i = P2pGroupTabSearch(pAd, addr.data());
    ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
    ASSERT_FALSE(device_->Negotiations().empty());
    EXPECT_EQ(device_->Negotiations()[0].status, 0);
    EXPECT_TRUE(device_->Negotiations()[0].deviceIsGo);
    EXPECT_TRUE(device_->Negotiations()[0].confirmed);
    // The wanted address was taken off the list once the step was chosen.
    EXPECT_EQ(std::memcmp(c.ConnectingMAC[0], kxpeer::Mac{}.data(), 6), 0);
}

}  // namespace test_p2p_formation_host
