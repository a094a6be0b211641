// Forged Wi-Fi Direct frames from an attacker radio on the simulated air, against an adapter over the emulated
// chip with Wi-Fi Direct switched on by the utility (vendor request 0xFFF101D4): an Invitation Request from a
// stranger beside a station link, GAS answers that answer no query of this device in the middle of a GO
// negotiation, and floods of made-up peers that would fill the peer table. Each forgery has its control: the
// genuine frame still does what it should. The evidence is what the operating system received, what the peers
// received on the air and what the chip holds.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/frame/ndis_common.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/p2p/p2p_invite.h"
#include "driver/p2p/p2p_table.h"
#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "host/os_scan.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/dot11_status.h"
#include "platform/trace/trace_host.h"
#include "sim/air/medium.h"
#include "sim/device/tx_device.h"
#include "sim/peers/access_point.h"
#include "sim/peers/p2p_device.h"
#include "sim/peers/p2p_ie.h"
#include "sim/peers/p2p_service.h"
#include "tests/p2p/p2p_air_fixture.h"

namespace test_p2p_forged_host {

using kxpeer::Bytes;
using kxpeer::Mac;

constexpr NDIS_OID kSetP2pConfig = 0xFFF101D4;
constexpr unsigned kChannel = 6;
const Mac kPeer = {0x02, 0x50, 0x6F, 0x00, 0x10, 0x01};
const Mac kForger = {0x02, 0x50, 0x6F, 0x00, 0x10, 0x66};

class P2pForgedHost : public kxtest::P2pAirFixture {
  protected:
    P2pForgedHost() : P2pAirFixture(109, "p2p_forged") {}
    void SetUp() override {
        P2pAirFixture::SetUp();
        if (HasFatalFailure()) return;
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
        std::memcpy(own_.data(), pPort->CurrentAddress, 6);
        cfg = &pPort->P2PCfg;
    }
    void ReleasePeers() override {
        peers_.clear();
        ap_.reset();
        if (os_) {
            os_->ReturnHeldNow();
            os_.reset();
        }
    }
    // The utility's configuration record through the vendor request.
    NDIS_STATUS Command(UCHAR code, UCHAR intent = 0, const Mac* peer = nullptr, UCHAR listen = 0, UCHAR op = 0) {
        P2P_CONFIG_RECORD r{};
        r.Command = code;
        r.ListenChannel = listen;
        r.OperatingChannel = op;
        r.WpsMethod = 0x20000000;  // push button
        if (peer != nullptr) std::memcpy(r.PeerAddr[0], peer->data(), 6);
        std::memcpy(r.DeviceName, "kx-forged", 9);
        r.DeviceNameLen = 9;
        r.GoIntent = intent;
        const Bytes b(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + sizeof(r));
        return os_->Set(kSetP2pConfig, b).status;
    }
    // A simulated P2P device listening where the adapter's radio is.
    kxpeer::P2pDevice& AddPeer(const Mac& address, bool answers) {
        kxpeer::P2pDeviceConfig c;
        c.name = "p2p-" + std::to_string(address[5]);
        c.address = address;
        c.listenChannel = air_->Channel(chipRadio_);
        c.answerActions = answers;
        c.answerServiceDiscovery = answers;
        peers_.push_back(std::make_unique<kxpeer::P2pDevice>(*air_, c));
        peers_.back()->Listen();
        return *peers_.back();
    }
    static std::optional<kxpeer::P2pPublicAction> Last(const kxpeer::P2pDevice& d, uint8_t subtype) {
        std::optional<kxpeer::P2pPublicAction> r;
        for (const auto& a : d.ActionFrames())
            if (a.subtype == subtype) r = a;
        return r;
    }
    static size_t Count(const kxpeer::P2pDevice& d, uint8_t subtype) {
        size_t n = 0;
        for (const auto& a : d.ActionFrames()) n += a.subtype == subtype ? 1 : 0;
        return n;
    }
    P2P_CLIENT_ENTRY* Entry(const Mac& a) {
        const UCHAR i = P2pGroupTabSearch(pAd, a.data());
        return i < MAX_P2P_GROUP_SIZE ? &pAd->pP2pCtrll->P2PTable.Client[i] : nullptr;
    }
    // What a peer says in a negotiation on the fixture's channel.
    kxpeer::GoNegotiation Nego(const kxpeer::P2pDevice& d, uint8_t intent) const {
        kxpeer::GoNegotiation g;
        g.intent = intent;
        g.listenChannel = kChannel;
        g.operatingChannel = kChannel;
        g.intendedInterface = d.Config().address;
        g.channels = kxpeer::P2pDeviceConfig::DefaultChannels();
        g.device = d.DeviceInfo();
        return g;
    }
    // The forger's radio where the adapter's radio is.
    std::unique_ptr<kxpeer::P2pDevice> Forger() {
        kxpeer::P2pDeviceConfig c;
        c.name = "forger";
        c.address = kForger;
        c.listenChannel = air_->Channel(chipRadio_);
        auto f = std::make_unique<kxpeer::P2pDevice>(*air_, c);
        f->Listen();
        return f;
    }
    // A GAS frame in `as`'s name from the forger's radio, to this device.
    static Bytes GasFrame(const Mac& to, const Mac& as, const Bytes& body) {
        Bytes f = {0xD0, 0x00, 0x00, 0x00};
        f.insert(f.end(), to.begin(), to.end());
        f.insert(f.end(), as.begin(), as.end());
        f.insert(f.end(), as.begin(), as.end());
        f.push_back(0x00);
        f.push_back(0x00);
        f.insert(f.end(), body.begin(), body.end());
        return f;
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
    std::unique_ptr<kxpeer::AccessPoint> ap_;
    std::vector<std::unique_ptr<kxpeer::P2pDevice>> peers_;
    Mac own_{};
    P2P_CFG* cfg = nullptr;
};

// Frames of the test traffic that reached the operating system since a mark: each carries its text.
size_t Arrived(const kxhost::NativeWifiOs& os, uint64_t mark, const std::string& text) {
    size_t n = 0;
    for (const auto& ind : os.ReceiveIndicationsSince(mark))
        for (const auto& f : ind.frames)
            n += std::search(f.begin(), f.end(), text.begin(), text.end()) != f.end() ? 1 : 0;
    return n;
}

Bytes Payload(const std::string& text) {
    Bytes p(text.begin(), text.end());
    const Bytes snap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};
    p.insert(p.begin(), snap.begin(), snap.end());
    return p;
}

// A stranger's Invitation Request to join "its group" (a made-up group BSSID, SSID "DIRECT-ev") while port 0,
// the Wi-Fi Direct device port, holds the operating system's station link: the invitation is recorded for the
// utility (answered with status 0, the inviter's group kept), but the port keeps its network: the chip's BSSID
// stays the access point's and the access point's frames still reach the operating system, before and after.
TEST_F(P2pForgedHost, AnInvitationFromAStrangerLeavesTheStationLinkWhole) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);  // the system runs the miniport before it passes traffic
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    kxpeer::Invitation inv;
    inv.groupOwner = true;
    inv.operatingChannel = kChannel;
    inv.channels = kxpeer::P2pDeviceConfig::DefaultChannels();
    inv.groupSsid = "DIRECT-ok";
    {
        // Without a link of its own the port takes the group it was invited to.
        auto& owner = AddPeer(kPeer, false);
        inv.groupBssid = {0x02, 0xEE, 0xEE, 0x00, 0x00, 0x02};
        inv.groupOwnerDevice = kPeer;
        inv.device = owner.DeviceInfo();
        owner.SendPublicAction(own_, kxpeer::kP2pInvitationRequest, 0x21,
                               kxpeer::InvitationElements(kxpeer::kP2pInvitationRequest, inv));
        host_.Run(kxsim::Ms(100));
        ASSERT_TRUE(Last(owner, kxpeer::kP2pInvitationResponse).has_value());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(pPort->PortCfg.Ssid), pPort->PortCfg.SsidLen), "DIRECT-ok");
        EXPECT_EQ(0, std::memcmp(pPort->PortCfg.Bssid, inv.groupBssid.data(), 6));
    }
    kxpeer::ApConfig ac;
    ac.ssid = "kx-infra";
    ac.channel = kChannel;
    ap_ = std::make_unique<kxpeer::AccessPoint>(*air_, ac);
    kxhost::OsConnectProfile p;
    p.ssid = ac.ssid;
    const kxhost::OsConnectOutcome linked = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    ASSERT_TRUE(linked.connected && linked.connectionStatus == 0);
    const Mac dsHost = {0x02, 0x00, 0x00, 0x00, 0x99, 0x01};
    const auto traffic = [&](const std::string& text) {
        const uint64_t mark = os_->ReceiveMark();
        for (int i = 0; i < 3; ++i) ap_->SendFromDs({own_, dsHost, 0, Payload(text)});
        host_.Run(kxsim::Ms(100));
        return Arrived(*os_, mark, text);
    };
    ASSERT_EQ(traffic("before the invitation"), 3u);
    const uint64_t statusMark = os_->IndicationMark();

    auto& stranger = AddPeer(kForger, false);
    inv.groupBssid = {0x02, 0xEE, 0xEE, 0x00, 0x00, 0x01};
    inv.groupOwnerDevice = kForger;
    inv.groupSsid = "DIRECT-ev";
    inv.device = stranger.DeviceInfo();
    stranger.SendPublicAction(own_, kxpeer::kP2pInvitationRequest, 0x31,
                              kxpeer::InvitationElements(kxpeer::kP2pInvitationRequest, inv));
    host_.Run(kxsim::Ms(100));
    // Recorded for the utility to decide on: answered with status 0, the group kept as the invitation's.
    const auto rsp = Last(stranger, kxpeer::kP2pInvitationResponse);
    ASSERT_TRUE(rsp.has_value());
    const Bytes* status = rsp->p2p.Find(kxpeer::kP2pStatus);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ((*status)[0], 0);
    EXPECT_EQ(cfg->InvitedToGroup, 1);
    EXPECT_EQ(0, std::memcmp(cfg->Bssid, inv.groupBssid.data(), 6));
    // The station link is untouched.
    const auto bssid = host_.Chip()->Mac().Bssid(0);
    ASSERT_TRUE(bssid.has_value());
    EXPECT_EQ(*bssid, ac.bssid) << "the chip's BSSID stays the access point's";
    EXPECT_EQ(traffic("after the invitation"), 3u) << "the access point's frames reach the operating system";
    for (const auto& s : os_->IndicationsSince(statusMark))
        EXPECT_NE(s.code, NDIS_STATUS_DOT11_DISASSOCIATION) << "no disconnection";
}

// GAS answers that answer no service query of this device, in the name of the peer a GO negotiation is under
// way with (an Initial Response asking to come back later, a Comeback Response announcing more fragments),
// change nothing on either side: as the requester (this device's request sent) and as the responder (its
// response sent). The genuine response, then confirmation, still ends the negotiation: the confirmation goes
// on the air, or the group owner's role is taken.
TEST_F(P2pForgedHost, GasAnswersToNoQueryOfOursLeaveANegotiationToFinish) {
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    cfg->Dpid = 4;  // the user chose push button: the negotiation needs no question
    auto& peer = AddPeer(kPeer, false);
    auto forger = Forger();
    const auto forge = [&](uint8_t token) {
        ASSERT_TRUE(forger->Inject(GasFrame(own_, kPeer, kxpeer::GasInitialResponseBody(token, 0, 300, {}))));
        ASSERT_TRUE(forger->Inject(GasFrame(own_, kPeer, kxpeer::GasComebackResponseBody(token, 0, 0, true, 0, {}))));
        host_.Run(kxsim::Ms(50));
    };
    struct Side {
        const char* name;
        bool driverAsks;
    } const sides[] = {{"requester", true}, {"responder", false}};
    uint8_t token = 0x40;
    for (const Side& s : sides) {
        SCOPED_TRACE(s.name);
        P2pGroupTabInit(pAd);
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        const size_t confirmsBefore = Count(peer, kxpeer::kP2pGoNegConfirm);
        if (s.driverAsks) {
            cfg->GoIntent = 3;
            const UCHAR i = P2pGroupTabInsert(pAd, kPeer.data(), P2PSTATE_SENT_GO_NEG_REQ, nullptr, 0);
            ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
            cfg->P2PConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
            std::vector<UCHAR> frame(2048);
            ULONG len = 0;
            P2PMakeGoNegoReq(pAd, pPort, i, kPeer.data(), frame.data(), &len);
            ASSERT_GT(len, 0u);
            NdisCommonMiniportMMRequest(pAd, frame.data(), len, 0);
            host_.Run(kxsim::Ms(50));
            const auto req = Last(peer, kxpeer::kP2pGoNegRequest);
            ASSERT_TRUE(req.has_value());
            forge(req->token);
            ASSERT_NE(Entry(kPeer), nullptr);
            EXPECT_EQ(Entry(kPeer)->P2pClientState, P2PSTATE_SENT_GO_NEG_REQ);
            peer.SendPublicAction(own_, kxpeer::kP2pGoNegResponse, req->token,
                                  kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegResponse, Nego(peer, 7)));
            host_.Run(kxsim::Ms(100));
            EXPECT_EQ(Count(peer, kxpeer::kP2pGoNegConfirm), confirmsBefore + 1) << "the confirmation on the air";
        } else {
            cfg->GoIntent = 7;
            peer.SendPublicAction(own_, kxpeer::kP2pGoNegRequest, ++token,
                                  kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegRequest, Nego(peer, 3)));
            host_.Run(kxsim::Ms(50));
            ASSERT_TRUE(Last(peer, kxpeer::kP2pGoNegResponse).has_value());
            ASSERT_NE(Entry(kPeer), nullptr);
            ASSERT_EQ(Entry(kPeer)->P2pClientState, P2PSTATE_WAIT_GO_COMFIRM);
            forge(token);
            EXPECT_EQ(Entry(kPeer)->P2pClientState, P2PSTATE_WAIT_GO_COMFIRM);
            peer.SendPublicAction(own_, kxpeer::kP2pGoNegConfirm, token,
                                  kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegConfirm, Nego(peer, 3)));
            ASSERT_TRUE(host_.RunUntil([&] { return pPort->PortSubtype == PORTSUBTYPE_P2PGO; }, kxsim::Ms(2000)))
                << "7 against 3: this device owns the group";
        }
    }
    forger.reset();
}

// The service query the utility asks for (command 50) is answered by the peer itself: its Initial Response
// with the query's token ends the query (the peer a discovered device again). Before that, answers with
// another token, or from a stranger, are no answer: the peer stays asked and the stranger takes no slot.
TEST_F(P2pForgedHost, OnlyTheAnswerToTheQueryEndsAServiceQuery) {
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    auto& peer = AddPeer(kPeer, false);
    ASSERT_EQ(Command(50, 0, &kPeer), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(host_.RunUntil([&] { return !peer.GasReceived().empty(); }, kxsim::Sec(20)))
        << "the search finds the peer and asks it";
    const auto q = kxpeer::ParseGas(peer.GasReceived()[0].body.data(), peer.GasReceived()[0].body.size());
    ASSERT_TRUE(q.has_value());
    P2P_CLIENT_ENTRY* e = Entry(kPeer);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->P2pClientState, P2PSTATE_SERVICE_DISCO_COMMAND) << "asked, waiting for the answer";
    const Bytes answer = kxpeer::GasInitialResponseBody(static_cast<uint8_t>(q->token + 1), 0, 0, {});
    peer.SendGas(own_, kPeer, answer);
    AddPeer(kForger, false).SendGas(own_, kForger, kxpeer::GasInitialResponseBody(q->token, 0, 0, {}));
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(e->P2pClientState, P2PSTATE_SERVICE_DISCO_COMMAND) << "another token is no answer";
    EXPECT_EQ(P2pGroupTabSearch(pAd, kForger.data()), P2P_NO_ENTRY) << "a stranger's answer takes no slot";
    kxpeer::ServiceDiscovery sd;
    sd.tlvs.push_back({0, 0, uint8_t(0), {}});
    peer.SendGas(own_, kPeer, kxpeer::GasInitialResponseBody(q->token, 0, 0, kxpeer::ServiceDiscoveryAnqp(sd)));
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(e->P2pClientState, P2PSTATE_DISCOVERY) << "the answer ends the query";
    // The utility asks the known peer again: a new query goes out.
    const size_t asked = peer.GasReceived().size();
    ASSERT_EQ(Command(50, 0, &kPeer), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(host_.RunUntil([&] { return peer.GasReceived().size() > asked; }, kxsim::Sec(20)));
    EXPECT_EQ(e->P2pClientState, P2PSTATE_SERVICE_DISCO_COMMAND);
    // Left unanswered, the query is given up after its wait: the peer a discovered device again.
    EXPECT_TRUE(host_.RunUntil([&] { return e->P2pClientState == P2PSTATE_DISCOVERY; }, kxsim::Sec(6)));
}

// Thirty GAS requests from made-up addresses fill every slot of the peer table; the utility's connect to a
// real device still reaches it: the device is found and asked (provision discovery for push button, on the
// air). The made-up senders were each answered all the same.
TEST_F(P2pForgedHost, MadeUpPeersGiveWayToTheDeviceTheUtilityNames) {
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    auto forger = Forger();
    for (uint8_t k = 0; k < MAX_P2P_GROUP_SIZE; ++k) {
        const Mac madeUp = {0x02, 0x66, 0x66, 0x00, 0x00, static_cast<uint8_t>(k + 1)};
        ASSERT_TRUE(forger->Inject(GasFrame(own_, madeUp, kxpeer::GasInitialRequestBody(k, {}))));
        host_.Run(kxsim::Ms(5));
    }
    host_.Run(kxsim::Ms(100));
    EXPECT_EQ(pAd->pP2pCtrll->ClientNumber, MAX_P2P_GROUP_SIZE) << "the made-up senders fill the table";
    auto& device = AddPeer(kPeer, true);
    ASSERT_EQ(Command(3, 7, &kPeer), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(host_.RunUntil([&] { return !device.ActionFrames().empty(); }, kxsim::Sec(30)))
        << "the device the utility named is asked";
    EXPECT_NE(P2pGroupTabSearch(pAd, kPeer.data()), P2P_NO_ENTRY);
    forger.reset();
}

// The invitation tokens of one switch-on of Wi-Fi Direct are not those of the last: a response kept from the
// first invitation of the last session (its token) does not answer the first invitation of this one, which the
// peer's own response still answers.
TEST_F(P2pForgedHost, InvitationTokensRunOnAcrossSwitchOns) {
    auto& peer = AddPeer(kPeer, false);
    const auto invite = [&]() -> uint8_t {
        const UCHAR i = P2pGroupTabInsert(pAd, kPeer.data(), P2PSTATE_SENT_INVITE_REQ, nullptr, 0);
        EXPECT_LT(i, MAX_P2P_GROUP_SIZE);
        const size_t before = Count(peer, kxpeer::kP2pInvitationRequest);
        ULONG len = 0;
        P2PMakeInviteReq(pAd, pPort, P2P_IS_GO, 0, kPeer.data(), nullptr, &len);
        host_.Run(kxsim::Ms(50));
        EXPECT_EQ(Count(peer, kxpeer::kP2pInvitationRequest), before + 1);
        const auto req = Last(peer, kxpeer::kP2pInvitationRequest);
        return req ? req->token : 0;
    };
    kxpeer::Invitation ok;
    ok.status = 0;
    ok.channels = kxpeer::P2pDeviceConfig::DefaultChannels();
    const Bytes answer = kxpeer::InvitationElements(kxpeer::kP2pInvitationResponse, ok);
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    const uint8_t first = invite();
    ASSERT_EQ(Command(0), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    const uint8_t second = invite();
    EXPECT_NE(second, first) << "a fresh token after the switch-on";
    cfg->InvitedToGroup = 0;
    peer.SendPublicAction(own_, kxpeer::kP2pInvitationResponse, first, answer);
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(cfg->InvitedToGroup, 0) << "the kept response of the last session answers nothing";
    peer.SendPublicAction(own_, kxpeer::kP2pInvitationResponse, second, answer);
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(cfg->InvitedToGroup, 1) << "the peer's answer to this invitation";
}

// A deauthentication by a Wi-Fi Direct managed access point (its beacon's Manageability attribute announces
// device management) whose P2P element gives minor reason 2 holds the operating system's connect requests to
// that network back: no authentication goes on the air until the hold-off (150 Wi-Fi Direct periods) has run
// out, then the connect goes through. Minor reason 3 holds nothing back.
struct ManagedCase {
    const char* name;
    uint8_t minor;
    bool held;
    const char* trace;  // the connect request's hold-off trace, by mode
};
class P2pManagedApHost : public P2pForgedHost, public ::testing::WithParamInterface<ManagedCase> {};
TEST_P(P2pManagedApHost, ADeauthenticationWithAManagedMinorReasonHoldsTheNetworkBack) {
    const ManagedCase& c = GetParam();
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    kxpeer::ApConfig ac;
    ac.ssid = "kx-managed";
    ac.channel = kChannel;
    ac.beaconIntervalTu = 20;  // seen by the driver's own short passive scans as well
    ac.extraElements = {221, 8, 0x50, 0x6F, 0x9A, 0x09, 10, 1, 0, 0x01};  // Manageability: device management
    ap_ = std::make_unique<kxpeer::AccessPoint>(*air_, ac);
    kxhost::OsConnectProfile p;
    p.ssid = ac.ssid;
    const kxhost::OsConnectOutcome first = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    ASSERT_TRUE(first.connected && first.connectionStatus == 0);
    size_t auths = 0;
    uint64_t firstAuth = 0;
    const auto listener = air_->AddRadio("auth-listen", kChannel, [&](const kxsim::AirFrame& f) {
        if (f.bytes.size() >= 16 && f.bytes[0] == 0xB0 && std::equal(own_.begin(), own_.end(), f.bytes.begin() + 10)) {
            if (auths++ == 0) firstAuth = kxsim::Now();
        }
    });
    // The access point's deauthentication, reason 3, with the P2P element's minor reason.
    Bytes deauth = {0xC0, 0x00, 0x00, 0x00};
    deauth.insert(deauth.end(), own_.begin(), own_.end());
    deauth.insert(deauth.end(), ac.bssid.begin(), ac.bssid.end());
    deauth.insert(deauth.end(), ac.bssid.begin(), ac.bssid.end());
    deauth.insert(deauth.end(), {0x10, 0x00, 0x03, 0x00, 221, 8, 0x50, 0x6F, 0x9A, 0x09, 1, 1, 0, c.minor});
    auto& radio = AddPeer(kForger, false);
    auths = 0;
    ASSERT_TRUE(radio.Inject(deauth));
    const uint64_t sentAway = kxsim::Now();
    host_.Run(kxsim::Ms(500));
    ASSERT_FALSE(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) << "the link went down";
    // The system's scan finds the network, then it asks to connect to it.
    kxhost::OsScan(host_, *os_, kxhost::BuildScanRequest(1, 1, {ac.ssid}), kxsim::Sec(5));
    const kxhost::OsConnectOutcome soon = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(8));
    EXPECT_EQ(soon.connected && soon.connectionStatus == 0, !c.held);
    EXPECT_EQ(auths == 0, c.held) << "authentication on the air";
    EXPECT_EQ(kxsim::TraceContains("MlmeCntlOidSsidProc :1 Don't reconnect to the Managed AP too much"),
              std::string(c.trace) == ":1");
    EXPECT_EQ(kxsim::TraceContains("MlmeCntlOidSsidProc :2 Don't reconnect to the Managed AP too much"),
              std::string(c.trace) == ":2");
    if (c.held) {
        // Once the hold-off has run out with the periods, the driver's own reconnection asks the network again.
        ASSERT_TRUE(host_.RunUntil([&] { return auths > 0; }, kxsim::Sec(20)));
        EXPECT_GE(firstAuth - sentAway, kxsim::Sec(14)) << "not before the hold-off ran out";
    }
    air_->RemoveRadio(listener);
}
INSTANTIATE_TEST_SUITE_P(MinorReason, P2pManagedApHost,
                         ::testing::Values(ManagedCase{"cross connection", 2, true, ":1"},
                                           ManagedCase{"infrastructure managed", 4, true, ":2"},
                                           ManagedCase{"not a managed reason", 3, false, ""}),
                         [](const ::testing::TestParamInfo<ManagedCase>& i) {
                             return "Minor" + std::to_string(i.param.minor);
                         });

}  // namespace test_p2p_forged_host
