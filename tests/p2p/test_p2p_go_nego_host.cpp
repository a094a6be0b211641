// Group-owner negotiation between the driver (adapter over the emulated chip) and the simulated P2P device
// on one medium. As requester: the driver's request reaches the device, the device's own rule decides who
// owns the group and answers; the driver's rule must agree, its confirmation must reach the device with
// status 0, and only the chip's transmit status of that confirmation (packet id 7) ends the negotiation on
// the driver's side. As responder: the device's request and confirmation drive the driver to its group
// role. Both intents 15: the device refuses with status 9 and the driver reports error code 1; the driver
// refuses a request with status 9.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/p2p/p2p_ie.h"
#include "driver/sta/op_mode.h"
#include "host/native_wifi_os.h"
#include "host/registry_file.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/device/tx_device.h"
#include "sim/peers/p2p_device.h"
#include "sim/peers/p2p_ie.h"
#include "tests/support/host_fixture.h"

namespace test_p2p_go_nego_host {

const kxpeer::Mac kDev = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x21};

class P2pGoNegoHost : public kxtest::HostFixture {
  protected:
    P2pGoNegoHost() : HostFixture(63) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(63);
        const auto radio = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio.has_value());
        chipRadio_ = *radio;
        host_.SetRegistry(kxhost::ParseRegistryText("WifiDirectControl = " + std::to_string(0x3B8B78 | 1) + "\n"));
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        channel_ = air_->Channel(chipRadio_);
        pPort->Channel = static_cast<UCHAR>(channel_);
        cfg = &pPort->P2PCfg;
        cfg->P2PDiscoProvState = P2P_LISTEN;
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        cfg->Dpid = 4;  // push button chosen: no question to the user
        cfg->ListenChannel = static_cast<UCHAR>(channel_);
        cfg->OperatingChannel = static_cast<UCHAR>(channel_);
        cfg->GoConfigTimeout = 100;
        cfg->ClientConfigTimeout = 20;
    }
    void TearDown() override {
        device_.reset();
        HostFixture::TearDown();
        host_.DetachAir();
        air_.reset();
    }
    kxpeer::P2pDevice& Device(UCHAR intent) {
        kxpeer::P2pDeviceConfig c;
        c.name = "peer";
        c.address = kDev;
        c.listenChannel = channel_;
        c.answerActions = true;
        c.goIntent = intent;
        device_.reset();
        device_ = std::make_unique<kxpeer::P2pDevice>(*air_, c);
        device_->Listen();
        return *device_;
    }
    P2P_CLIENT_ENTRY* Entry() {
        const UCHAR i = P2pGroupTabSearch(pAd, kDev.data());
        return i < MAX_P2P_GROUP_SIZE ? &pAd->pP2pCtrll->P2PTable.Client[i] : nullptr;
    }
    // What the group formation does when it asks the peer: the peer in the table in state 18, this side
    // forming as client, the request on the air.
    void SendRequest(UCHAR ownIntent) {
        cfg->GoIntent = ownIntent;
        const UCHAR i = P2pGroupTabInsert(pAd, kDev.data(), P2PSTATE_SENT_GO_NEG_REQ, nullptr, 0);
        ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
        pAd->pP2pCtrll->P2PTable.Client[i].P2pClientState = P2PSTATE_SENT_GO_NEG_REQ;
        cfg->P2PConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
        std::vector<UCHAR> frame(2048);
        ULONG len = 0;
        P2PMakeGoNegoReq(pAd, pPort, i, kDev.data(), frame.data(), &len);
        ASSERT_GT(len, 0u);
        NdisCommonMiniportMMRequest(pAd, frame.data(), len, 0);
        host_.Run(kxsim::Ms(100));
    }
    // The peer (intent 3) that answers nothing itself, the test speaking for it, and a forger radio listening
    // on the same channel.
    std::unique_ptr<kxpeer::P2pDevice> QuietPeerAndForger(const kxpeer::Mac& forgerAddress) {
        kxpeer::P2pDeviceConfig dc;
        dc.name = "peer";
        dc.address = kDev;
        dc.listenChannel = channel_;
        dc.goIntent = 3;
        device_ = std::make_unique<kxpeer::P2pDevice>(*air_, dc);
        device_->Listen();
        kxpeer::P2pDeviceConfig fc = dc;
        fc.name = "forger";
        fc.address = forgerAddress;
        auto forger = std::make_unique<kxpeer::P2pDevice>(*air_, fc);
        forger->Listen();
        return forger;
    }
    // The last request the device received, as it parsed it.
    std::optional<kxpeer::P2pPublicAction> Last(uint8_t subtype) const {
        std::optional<kxpeer::P2pPublicAction> r;
        for (const auto& a : device_->ActionFrames())
            if (a.subtype == subtype) r = a;
        return r;
    }

    std::unique_ptr<kxsim::Medium> air_;
    kxsim::Medium::RadioId chipRadio_ = 0;
    unsigned channel_ = 6;
    std::unique_ptr<kxpeer::P2pDevice> device_;
    P2P_CFG* cfg = nullptr;
};

struct RequesterCase {
    const char* name;
    UCHAR own;
    UCHAR peer;
};

TEST_F(P2pGoNegoHost, AsRequesterTheHigherIntentOwnsTheGroupAndTheAckedConfirmationEndsIt) {
    const RequesterCase cases[] = {{"7 against 3", 7, 3}, {"3 against 7", 3, 7},     {"equal 5", 5, 5},
                                   {"equal 0", 0, 0},     {"15 against 14", 15, 14}, {"0 against 15", 0, 15}};
    std::optional<uint8_t> previousToken;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_.TxSide()->SetTxStatusAcked(true);
        P2pGroupTabInit(pAd);
        auto& dev = Device(c.peer);
        SendRequest(c.own);
        const auto req = Last(kxpeer::kP2pGoNegRequest);
        ASSERT_TRUE(req.has_value());
        // Each request takes a fresh dialog token, never 0, and the peer's entry keeps it.
        EXPECT_NE(req->token, 0);
        if (previousToken.has_value()) {
            EXPECT_NE(req->token, *previousToken);
        }
        previousToken = req->token;
        const kxpeer::Bytes* intent = req->p2p.Find(kxpeer::kP2pGoIntent);
        ASSERT_NE(intent, nullptr);
        EXPECT_EQ((*intent)[0] >> 1, c.own);
        ASSERT_EQ(dev.Negotiations().size(), 1u);
        const auto& r = dev.Negotiations()[0];
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.confirmed);  // the confirmation came with status 0
        // The device's own rule: the higher intent, and between equal ones the requester's tie-breaker.
        const bool deviceGo = c.own != c.peer ? c.peer > c.own : ((*intent)[0] & 1) == 0;
        EXPECT_EQ(r.deviceIsGo, deviceGo);
        P2P_CLIENT_ENTRY* e = Entry();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Rule, deviceGo ? P2P_IS_GO : P2P_IS_CLIENT);
        // The driver's own period after the acknowledged confirmation hands it to the group's start: the
        // client waits for its group owner's WPS, the group owner runs its group.
        EXPECT_EQ(cfg->P2PConnectState, deviceGo ? P2P_DO_GO_NEG_DONE_CLIENT : P2P_ANY_IN_FORMATION_AS_GO);
        EXPECT_EQ(e->P2pClientState, deviceGo ? P2PSTATE_GO_WPS : P2PSTATE_GOT_GO_COMFIRM);
        if (!deviceGo) {
            EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
        }
        EXPECT_EQ(cfg->P2pAckPending, 0);
        if (deviceGo) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(cfg->SSID), cfg->SsidLength), "DIRECT-21");
        }
    }
}

// An unacknowledged confirmation leaves the negotiation open; the upkeep sends it again, with the same
// dialog token, every 5 periods, 6 times in all, then ends the attempt: the peer back to discovery, the port
// idle, the utility told (error code 12, event 21).
TEST_F(P2pGoNegoHost, AnUnacknowledgedConfirmationIsSentAgainThenTheAttemptEnds) {
    host_.TxSide()->SetTxStatusAcked(false);
    auto& dev = Device(3);
    SendRequest(7);
    ASSERT_EQ(dev.Negotiations().size(), 1u);
    P2P_CLIENT_ENTRY* e = Entry();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->P2pClientState, P2PSTATE_WAIT_GO_COMFIRM_ACK);
    EXPECT_EQ(cfg->P2pAckPending, 1);
    auto confirmations = [&]() {
        std::vector<uint8_t> tokens;
        for (const auto& a : dev.ActionFrames())
            if (a.subtype == kxpeer::kP2pGoNegConfirm) tokens.push_back(a.token);
        return tokens;
    };
    ASSERT_EQ(confirmations().size(), 1u);
    auto periods = [&](int n) {
        for (int i = 0; i < n; ++i) {
            host_.Run(kxsim::Ms(100));
        }
    };
    periods(3);  // the request's 100 ms held the first period after the confirmation
    EXPECT_EQ(confirmations().size(), 1u);
    periods(1);
    std::vector<uint8_t> tokens = confirmations();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[1], tokens[0]);
    EXPECT_EQ(e->P2pClientState, P2PSTATE_WAIT_GO_COMFIRM_ACK);
    EXPECT_EQ(cfg->ErrorCode, 0);
    periods(24);
    EXPECT_EQ(e->P2pClientState, P2PSTATE_WAIT_GO_COMFIRM_ACK);
    periods(1);
    tokens = confirmations();
    EXPECT_EQ(tokens.size(), 6u);
    for (uint8_t t : tokens) EXPECT_EQ(t, tokens[0]);
    EXPECT_EQ(e->P2pClientState, P2PSTATE_DISCOVERY);
    EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
    EXPECT_EQ(cfg->ErrorCode, P2P_ERROR_NO_ANSWER);
    periods(20);
    EXPECT_EQ(confirmations().size(), 6u);
}

// A request whose device password ID does not fit the method this side runs WPS with is refused with status
// 10 (incompatible provisioning method) and leaves the peer as it was; a fitting one is answered with status 0.
TEST_F(P2pGoNegoHost, AsResponderARequestWhosePasswordIdDoesNotFitIsRefusedWithStatus10) {
    struct Case {
        const char* name;
        USHORT ownDpid;
        uint16_t peerDpid;
        UCHAR status;
    } const cases[] = {
        {"PIN shown here, push button asked", 5, 4, 10},   {"PIN shown here, PIN entered there", 5, 1, 0},
        {"push button here, PIN asked", 4, 1, 10},         {"push button both", 4, 4, 0},
        {"default PIN here, push button asked", 0, 4, 10},
    };
    uint8_t token = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P2pGroupTabInit(pAd);
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        cfg->GoIntent = 7;
        cfg->Dpid = c.ownDpid;
        auto& dev = Device(0);
        kxpeer::GoNegotiation g;
        g.intent = 3;
        g.listenChannel = static_cast<uint8_t>(channel_);
        g.operatingChannel = static_cast<uint8_t>(channel_);
        g.intendedInterface = kDev;
        g.channels = kxpeer::P2pDeviceConfig::DefaultChannels();
        g.device = dev.DeviceInfo();
        g.devicePasswordId = c.peerDpid;
        kxpeer::Mac own;
        std::memcpy(own.data(), pPort->CurrentAddress, 6);
        dev.SendPublicAction(own, kxpeer::kP2pGoNegRequest, ++token,
                             kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegRequest, g));
        host_.Run(kxsim::Ms(50));
        const auto rsp = Last(kxpeer::kP2pGoNegResponse);
        ASSERT_TRUE(rsp.has_value());
        const kxpeer::Bytes* status = rsp->p2p.Find(kxpeer::kP2pStatus);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ((*status)[0], c.status);
        ASSERT_NE(Entry(), nullptr);
        EXPECT_EQ(Entry()->P2pClientState, c.status == 0 ? P2PSTATE_WAIT_GO_COMFIRM : P2PSTATE_DISCOVERY);
        EXPECT_EQ(cfg->P2PConnectState, c.status == 0 ? P2P_ANY_IN_FORMATION_AS_GO : P2P_CONNECT_IDLE);
    }
}

TEST_F(P2pGoNegoHost, BothIntents15AreRefusedWithStatus9AndErrorCode1) {
    auto& dev = Device(15);
    SendRequest(15);
    const auto req = Last(kxpeer::kP2pGoNegRequest);
    ASSERT_TRUE(req.has_value());
    const kxpeer::Bytes* intent = req->p2p.Find(kxpeer::kP2pGoIntent);
    ASSERT_NE(intent, nullptr);
    EXPECT_EQ((*intent)[0], 15 << 1);  // intent 15 never carries a tie-breaker
    ASSERT_EQ(dev.Negotiations().size(), 1u);
    EXPECT_EQ(dev.Negotiations()[0].status, 9);
    EXPECT_FALSE(dev.Negotiations()[0].confirmed);
    EXPECT_FALSE(Last(kxpeer::kP2pGoNegConfirm).has_value());  // nothing confirmed
    EXPECT_EQ(cfg->ErrorCode, P2P_ERROR_BOTH_INTENT15);
    EXPECT_EQ(cfg->LastNegoStatus, 9);
    EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
    ASSERT_NE(Entry(), nullptr);
    EXPECT_EQ(Entry()->P2pClientState, P2PSTATE_DISCOVERY);
}

// The device asks; the driver answers with its response and, after the device's confirmation, takes its role.
TEST_F(P2pGoNegoHost, AsResponderTheDriverAnswersAndTheConfirmationSetsItsRole) {
    struct Case {
        const char* name;
        UCHAR own;
        UCHAR peer;
        bool tieBreaker;
        UCHAR status;
        bool driverGo;
    } const cases[] = {
        {"7 against 3", 7, 3, false, 0, true},          {"3 against 7", 3, 7, false, 0, false},
        {"equal, tie set", 5, 5, true, 0, false},       {"equal, tie clear", 5, 5, false, 0, true},
        {"15 and 15", 15, 15, false, 9, false},         {"7 against 3, tie set", 7, 3, true, 0, true},
        {"3 against 7, tie set", 3, 7, true, 0, false}, {"15 against 14, tie set", 15, 14, true, 0, true},
        {"14 against 15", 14, 15, false, 0, false},
    };
    uint8_t token = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P2pGroupTabInit(pAd);
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        cfg->GoIntent = c.own;
        auto& dev = Device(0);
        kxpeer::GoNegotiation g;
        g.intent = c.peer;
        g.tieBreaker = c.tieBreaker;
        g.listenChannel = static_cast<uint8_t>(channel_);
        g.operatingChannel = static_cast<uint8_t>(channel_);
        g.intendedInterface = kDev;
        g.channels = kxpeer::P2pDeviceConfig::DefaultChannels();
        g.device = dev.DeviceInfo();
        kxpeer::Mac own;
        std::memcpy(own.data(), pPort->CurrentAddress, 6);
        dev.SendPublicAction(own, kxpeer::kP2pGoNegRequest, ++token,
                             kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegRequest, g));
        host_.Run(kxsim::Ms(50));
        const auto rsp = Last(kxpeer::kP2pGoNegResponse);
        ASSERT_TRUE(rsp.has_value());
        EXPECT_EQ(rsp->token, token);
        const kxpeer::Bytes* status = rsp->p2p.Find(kxpeer::kP2pStatus);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ((*status)[0], c.status);
        const kxpeer::Bytes* intent = rsp->p2p.Find(kxpeer::kP2pGoIntent);
        ASSERT_NE(intent, nullptr);
        EXPECT_EQ((*intent)[0] >> 1, c.own);
        // The response's tie-breaker is the opposite of the request's, whatever the intents.
        EXPECT_EQ(((*intent)[0] & 1) != 0, !c.tieBreaker);
        if (c.status != 0) continue;
        if (c.driverGo) {
            EXPECT_NE(rsp->p2p.Find(kxpeer::kP2pGroupId), nullptr);
        }
        kxpeer::GoNegotiation conf = g;
        conf.status = 0;
        conf.groupSsid = c.driverGo ? "" : "DIRECT-xy";
        dev.SendPublicAction(own, kxpeer::kP2pGoNegConfirm, token,
                             kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegConfirm, conf));
        host_.Run(kxsim::Ms(50));
        P2P_CLIENT_ENTRY* e = Entry();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Rule, c.driverGo ? P2P_IS_CLIENT : P2P_IS_GO);
        EXPECT_EQ(e->P2pClientState, c.driverGo ? P2PSTATE_GOT_GO_COMFIRM : P2PSTATE_GO_WPS);
        EXPECT_EQ(cfg->GroupOpChannel, channel_);
    }
}

// A GO Negotiation Response that answers no request of this device changes nothing: a wrong dialog token,
// another transmitter naming the asked peer, a peer not in the table, a refusal from any of them, and any
// response while no negotiation is in progress. No confirmation goes out, no state, rule, channel or error
// code moves. The answer to the request itself (its token, from the asked peer) then goes on as usual. A case's
// token is given relative to the request's (1: the request's own, 0: the one before, a replayed answer).
TEST_F(P2pGoNegoHost, ResponsesAnsweringNoRequestOfOursChangeNothing) {
    const kxpeer::Mac kForger = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x66};
    auto forger = QuietPeerAndForger(kForger);
    SendRequest(7);
    ASSERT_TRUE(Last(kxpeer::kP2pGoNegRequest).has_value());
    const uint8_t requestToken = Last(kxpeer::kP2pGoNegRequest)->token;
    P2P_CLIENT_ENTRY* e = Entry();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->P2pClientState, P2PSTATE_SENT_GO_NEG_REQ);
    ASSERT_EQ(cfg->P2PConnectState, P2P_ANY_IN_FORMATION_AS_CLIENT);
    kxpeer::Mac own;
    std::memcpy(own.data(), pPort->CurrentAddress, 6);
    const auto response = [&](uint8_t status, const kxpeer::Mac& named) {
        kxpeer::GoNegotiation g;
        g.status = status;
        g.intent = 3;
        g.listenChannel = static_cast<uint8_t>(channel_);
        g.operatingChannel = static_cast<uint8_t>(channel_);
        g.intendedInterface = named;
        g.channels = kxpeer::P2pDeviceConfig::DefaultChannels();
        g.device.address = named;
        g.device.name = "peer";
        return kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegResponse, g);
    };
    const auto confirmations = [](const kxpeer::P2pDevice& d) {
        size_t n = 0;
        for (const auto& a : d.ActionFrames()) n += a.subtype == kxpeer::kP2pGoNegConfirm ? 1 : 0;
        return n;
    };
    struct Case {
        const char* name;
        bool fromForger;
        uint8_t token;
        uint8_t status;
        bool namesForger;
        bool idle;  // no negotiation in progress
    } const cases[] = {
        {"wrong dialog token", false, 2, 0, false, false},
        {"the token of the request before (a replayed answer)", false, 0, 0, false, false},
        {"another transmitter naming the peer", true, 1, 0, false, false},
        {"a peer not in the table", true, 1, 0, true, false},
        {"a refusal with a wrong token", false, 9, 7, false, false},
        {"a refusal from another transmitter", true, 1, 9, false, false},
        {"no negotiation in progress", false, 1, 0, false, true},
        {"a refusal while no negotiation is in progress", false, 1, 11, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg->P2PConnectState = c.idle ? P2P_CONNECT_IDLE : P2P_ANY_IN_FORMATION_AS_CLIENT;
        e->P2pClientState = c.idle ? P2PSTATE_DISCOVERY : P2PSTATE_SENT_GO_NEG_REQ;
        const ULONG connect = cfg->P2PConnectState;
        const ULONG peerState = e->P2pClientState;
        const UCHAR rule = e->Rule, errorCode = cfg->ErrorCode, lastStatus = cfg->LastNegoStatus;
        const UCHAR groupChannel = cfg->GroupOpChannel;
        const size_t confirmsDev = confirmations(*device_), confirmsForger = confirmations(*forger);
        kxpeer::P2pDevice& from = c.fromForger ? *forger : *device_;
        from.SendPublicAction(own, kxpeer::kP2pGoNegResponse, static_cast<uint8_t>(requestToken + c.token - 1),
                              response(c.status, c.namesForger ? kForger : kDev));
        host_.Run(kxsim::Ms(30));
        EXPECT_EQ(confirmations(*device_), confirmsDev);
        EXPECT_EQ(confirmations(*forger), confirmsForger);
        EXPECT_EQ(cfg->P2PConnectState, connect);
        EXPECT_EQ(e->P2pClientState, peerState);
        EXPECT_EQ(e->Rule, rule);
        EXPECT_EQ(cfg->ErrorCode, errorCode);
        EXPECT_EQ(cfg->LastNegoStatus, lastStatus);
        EXPECT_EQ(cfg->GroupOpChannel, groupChannel);
        EXPECT_EQ(P2pGroupTabSearch(pAd, kForger.data()), P2P_NO_ENTRY);
    }
    // The answer to the request: its token from the asked peer, status 0: the confirmation goes to it.
    cfg->P2PConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
    e->P2pClientState = P2PSTATE_SENT_GO_NEG_REQ;
    device_->SendPublicAction(own, kxpeer::kP2pGoNegResponse, requestToken, response(0, kDev));
    host_.Run(kxsim::Ms(30));
    EXPECT_EQ(confirmations(*device_), 1u);
    EXPECT_EQ(e->Rule, P2P_IS_CLIENT) << "7 against 3: this device owns the group";
    forger.reset();
}

// A confirmation counts only for a request this device answered, with that request's token: another token,
// or a confirmation while this device is itself the requester, moves nothing.
TEST_F(P2pGoNegoHost, ConfirmationsOfNoAnsweredRequestChangeNothing) {
    cfg->GoIntent = 7;
    auto& dev = Device(0);
    kxpeer::GoNegotiation g;
    g.intent = 3;
    g.listenChannel = static_cast<uint8_t>(channel_);
    g.operatingChannel = static_cast<uint8_t>(channel_);
    g.intendedInterface = kDev;
    g.channels = kxpeer::P2pDeviceConfig::DefaultChannels();
    g.device = dev.DeviceInfo();
    kxpeer::Mac own;
    std::memcpy(own.data(), pPort->CurrentAddress, 6);
    dev.SendPublicAction(own, kxpeer::kP2pGoNegRequest, 20, kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegRequest, g));
    host_.Run(kxsim::Ms(30));
    P2P_CLIENT_ENTRY* e = Entry();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->P2pClientState, P2PSTATE_WAIT_GO_COMFIRM);
    kxpeer::GoNegotiation conf = g;
    const auto confirm = kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegConfirm, conf);
    dev.SendPublicAction(own, kxpeer::kP2pGoNegConfirm, 21, confirm);
    host_.Run(kxsim::Ms(30));
    EXPECT_EQ(e->P2pClientState, P2PSTATE_WAIT_GO_COMFIRM) << "another token";
    EXPECT_NE(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    // While this device is the requester (its request open), a confirmation is no answer either.
    e->P2pClientState = P2PSTATE_SENT_GO_NEG_REQ;
    const ULONG connect = cfg->P2PConnectState;
    dev.SendPublicAction(own, kxpeer::kP2pGoNegConfirm, 20, confirm);
    host_.Run(kxsim::Ms(30));
    EXPECT_EQ(e->P2pClientState, P2PSTATE_SENT_GO_NEG_REQ);
    EXPECT_EQ(cfg->P2PConnectState, connect);
    EXPECT_NE(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    // The confirmation of the answered request: this device (7 against 3) starts its group.
    e->P2pClientState = P2PSTATE_WAIT_GO_COMFIRM;
    dev.SendPublicAction(own, kxpeer::kP2pGoNegConfirm, 20, confirm);
    host_.Run(kxsim::Ms(30));
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
}

// Forged negotiation frames from a forger radio act on nothing: a response from a device this one never asked,
// from another transmitter naming the asked peer, or with the asked peer's address and a stale token, offers
// only two other channels and must not move the operating channel; a confirmation from a stranger, or with the
// peer's address while this device is the one asking, refuses with "rejected by the user" and must not reach
// the utility (error code, event 21). The genuine response then settles the negotiation: the confirmation on
// the air names the own channel, and the group runs there; a late copy of the response changes nothing.
TEST_F(P2pGoNegoHost, ForgedResponsesAndConfirmationsMoveNeitherTheChannelNorTheUtilitysError) {
    const kxpeer::Mac kForger = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x67};
    auto forger = QuietPeerAndForger(kForger);
    const UCHAR ownChannel = static_cast<UCHAR>(channel_);
    std::vector<uint8_t> elsewhere;  // two channels of the band other than the own
    for (uint8_t ch : {1, 6, 11})
        if (ch != ownChannel && elsewhere.size() < 2) elsewhere.push_back(ch);
    cfg->ErrorCode = 0;
    P2pSetPendingEvent(pPort, P2P_EVENT_ERROR, FALSE);
    SendRequest(7);
    P2P_CLIENT_ENTRY* e = Entry();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->P2pClientState, P2PSTATE_SENT_GO_NEG_REQ);
    const auto request = Last(kxpeer::kP2pGoNegRequest);
    ASSERT_TRUE(request.has_value());
    // A case's token is relative to the request's (1: the request's own).
    const auto tokenOf = [&](uint8_t relative) { return static_cast<uint8_t>(request->token + relative - 1); };
    kxpeer::Mac own;
    std::memcpy(own.data(), pPort->CurrentAddress, 6);
    const auto elements = [&](uint8_t subtype, uint8_t status, const kxpeer::Mac& named, bool otherChannels) {
        kxpeer::GoNegotiation g;
        g.status = status;
        g.intent = 3;
        g.listenChannel = ownChannel;
        g.operatingChannel = otherChannels ? elsewhere[1] : ownChannel;
        g.intendedInterface = named;
        g.channels = kxpeer::P2pDeviceConfig::DefaultChannels();
        if (otherChannels) {
            g.channels.entries.clear();
            g.channels.entries.push_back({81, elsewhere});
        }
        g.device.address = named;
        g.device.name = "peer";
        return kxpeer::GoNegotiationElements(subtype, g);
    };
    const auto confirmations = [](const kxpeer::P2pDevice& d) {
        size_t n = 0;
        for (const auto& a : d.ActionFrames()) n += a.subtype == kxpeer::kP2pGoNegConfirm ? 1 : 0;
        return n;
    };
    struct Case {
        const char* name;
        uint8_t subtype;
        bool spoofPeer;  // the forger writes the asked peer's address as transmitter
        bool namesForger;
        uint8_t token;
        uint8_t status;
    } const cases[] = {
        {"a response from a device never asked", kxpeer::kP2pGoNegResponse, false, true, 1, 0},
        {"a response from another transmitter naming the peer", kxpeer::kP2pGoNegResponse, false, false, 1, 0},
        {"a response in the peer's name with a stale token", kxpeer::kP2pGoNegResponse, true, false, 9, 0},
        {"a confirmation from a stranger", kxpeer::kP2pGoNegConfirm, false, true, 1, 11},
        {"a confirmation in the peer's name answering nothing", kxpeer::kP2pGoNegConfirm, true, false, 1, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kxpeer::Bytes body = elements(c.subtype, c.status, c.namesForger ? kForger : kDev, true);
        if (c.spoofPeer) {
            ASSERT_TRUE(
                forger->Inject(kxpeer::P2pPublicActionFrame(own, kDev, own, c.subtype, tokenOf(c.token), body)));
        } else {
            forger->SendPublicAction(own, c.subtype, tokenOf(c.token), body);
        }
        host_.Run(kxsim::Ms(30));
        EXPECT_EQ(cfg->OperatingChannel, ownChannel);
        EXPECT_EQ(cfg->ErrorCode, 0);
        EXPECT_FALSE(P2pIsPendingEvent(pPort, P2P_EVENT_ERROR)) << "nothing for the utility";
        EXPECT_EQ(e->P2pClientState, P2PSTATE_SENT_GO_NEG_REQ);
        EXPECT_EQ(confirmations(*device_) + confirmations(*forger), 0u);
    }
    // The genuine answer: the confirmation names the own channel and the group runs on it.
    device_->SendPublicAction(own, kxpeer::kP2pGoNegResponse, tokenOf(1),
                              elements(kxpeer::kP2pGoNegResponse, 0, kDev, false));
    host_.Run(kxsim::Ms(300));
    const auto conf = Last(kxpeer::kP2pGoNegConfirm);
    ASSERT_TRUE(conf.has_value());
    const kxpeer::Bytes* op = conf->p2p.Find(kxpeer::kP2pOperatingChannel);
    ASSERT_NE(op, nullptr);
    ASSERT_EQ(op->size(), 5u);
    EXPECT_EQ((*op)[4], ownChannel) << "the operating channel the confirmation gives the peer";
    ASSERT_TRUE(host_.RunUntil([&] { return pPort->PortSubtype == PORTSUBTYPE_P2PGO; }, kxsim::Ms(2000)));
    EXPECT_EQ(air_->Channel(chipRadio_), channel_) << "the group owner's radio on the own channel";
    // A late copy in the peer's name, offering other channels, answers no request in flight.
    ASSERT_TRUE(forger->Inject(kxpeer::P2pPublicActionFrame(own, kDev, own, kxpeer::kP2pGoNegResponse, tokenOf(1),
                                                            elements(kxpeer::kP2pGoNegResponse, 0, kDev, true))));
    host_.Run(kxsim::Ms(30));
    EXPECT_EQ(cfg->OperatingChannel, ownChannel);
    EXPECT_EQ(confirmations(*device_), 1u);
    forger.reset();
}

// A request the peer leaves unanswered goes out again with the dialog token it first carried, so that an answer
// to any copy is taken; the attempt that follows takes a fresh one.
TEST_F(P2pGoNegoHost, AResentRequestKeepsItsDialogToken) {
    host_.TxSide()->SetTxStatusAcked(true);
    kxpeer::P2pDeviceConfig dc;
    dc.name = "mute";
    dc.address = kDev;
    dc.listenChannel = channel_;
    dc.answerActions = false;
    device_ = std::make_unique<kxpeer::P2pDevice>(*air_, dc);
    device_->Listen();
    auto tokens = [&]() {
        std::vector<uint8_t> t;
        for (const auto& a : device_->ActionFrames())
            if (a.subtype == kxpeer::kP2pGoNegRequest) t.push_back(a.token);
        return t;
    };
    SendRequest(7);
    for (int i = 0; i < 40; ++i) host_.Run(kxsim::Ms(100));
    const std::vector<uint8_t> first = tokens();
    ASSERT_EQ(first.size(), 6u);
    for (uint8_t t : first) EXPECT_EQ(t, first[0]);
    EXPECT_EQ(cfg->ErrorCode, P2P_ERROR_NO_ANSWER);
    // A new attempt: a new token, kept by its own copies.
    cfg->ErrorCode = 0;
    SendRequest(7);
    for (int i = 0; i < 12; ++i) host_.Run(kxsim::Ms(100));
    const std::vector<uint8_t> all = tokens();
    ASSERT_GE(all.size(), 8u);
    EXPECT_NE(all[6], first[0]);
    EXPECT_EQ(all[7], all[6]);
}

// Beside a station link, a request that would make this device the client of a group on another channel than
// its port's is refused with status 7 (no common channel) and the utility is told (error code 2); on the port's
// own channel the same request is answered with status 0. Wi-Fi Direct runs on port 0 in this driver, so the
// refusal is reached through a second port the test sets up as the group's.
TEST_F(P2pGoNegoHost, ConcurrentChannelConflictRefusesTheRequest) {
    struct Case {
        const char* name;
        uint8_t groupChannel;
        UCHAR status;
    } const cases[] = {{"group on another channel", 11, 7}, {"group on the port's channel", 6, 0}};
    auto& dev = Device(15);
    const ULONG savedOpMode = pAd->OpMode;
    const ULONG savedFlags = pPort->OpStatusFlags;
    uint8_t token = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P2pGroupTabInit(pAd);
        auto second = std::make_unique<PORT>();
        second->pAd = pAd;
        second->bActive = TRUE;
        second->PortNumber = 1;
        second->Channel = 6;
        std::memcpy(second->CurrentAddress, pPort->CurrentAddress, 6);
        second->P2PCfg = *cfg;
        second->P2PCfg.P2PConnectState = P2P_CONNECT_IDLE;
        second->P2PCfg.GoIntent = 3;
        second->P2PCfg.Dpid = 4;
        second->P2PCfg.ErrorCode = 0;
        pAd->PortList[1] = second.get();
        pAd->OpMode = OPMODE_STA_P2P_CONCURRENT;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        kxpeer::GoNegotiation g;
        g.intent = 15;
        g.listenChannel = static_cast<uint8_t>(channel_);
        g.operatingChannel = c.groupChannel;
        g.intendedInterface = kDev;
        g.channels = kxpeer::P2pDeviceConfig::DefaultChannels();
        g.device = dev.DeviceInfo();
        g.devicePasswordId = 4;
        kxpeer::Mac own;
        std::memcpy(own.data(), pPort->CurrentAddress, 6);
        const kxpeer::Bytes frame =
            kxpeer::P2pPublicActionFrame(own, kDev, kDev, kxpeer::kP2pGoNegRequest, ++token,
                                         kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegRequest, g));
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        elem->PortNumber = 1;
        elem->MsgLen = static_cast<ULONG>(frame.size());
        std::memcpy(elem->Msg, frame.data(), frame.size());
        P2pReceGoNegoReqAction(pAd, elem.get());
        host_.Run(kxsim::Ms(50));
        const auto rsp = Last(kxpeer::kP2pGoNegResponse);
        ASSERT_TRUE(rsp.has_value());
        EXPECT_EQ(rsp->token, token);
        const kxpeer::Bytes* status = rsp->p2p.Find(kxpeer::kP2pStatus);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ((*status)[0], c.status);
        EXPECT_EQ(second->P2PCfg.ErrorCode, c.status == 0 ? 0 : P2P_ERROR_NO_CHANNEL);
        pAd->PortList[1] = nullptr;
        pAd->OpMode = savedOpMode;
        pPort->OpStatusFlags = savedFlags;
    }
}

// The device asks to own the group, announcing its configuration time, and confirms; it then runs no group.
// The client's search for the group lasts the owner's configuration time and 100 periods after it, then the
// client is back to discovery and the utility is told (error code 12).
TEST_F(P2pGoNegoHost, TheClientsSearchForItsGroupLastsTheOwnersConfigurationTimeAndTenSeconds) {
    struct Case {
        const char* name;
        uint8_t goTimeout10ms;
        int periods;  // the owner's configuration time in periods, and 100
    } const cases[] = {{"no configuration time", 0, 100}, {"2.5 s", 250, 125}};
    host_.TxSide()->SetTxStatusAcked(true);
    uint8_t token = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P2pGroupTabInit(pAd);
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        cfg->P2PDiscoProvState = P2P_LISTEN;
        cfg->GoIntent = 3;
        cfg->Dpid = 4;
        cfg->ErrorCode = 0;
        auto& dev = Device(15);
        kxpeer::GoNegotiation g;
        g.intent = 15;
        g.goTimeout10ms = c.goTimeout10ms;
        g.listenChannel = static_cast<uint8_t>(channel_);
        g.operatingChannel = static_cast<uint8_t>(channel_);
        g.intendedInterface = kDev;
        g.channels = kxpeer::P2pDeviceConfig::DefaultChannels();
        g.device = dev.DeviceInfo();
        g.groupSsid = "DIRECT-cf";
        kxpeer::Mac own;
        std::memcpy(own.data(), pPort->CurrentAddress, 6);
        dev.SendPublicAction(own, kxpeer::kP2pGoNegRequest, ++token,
                             kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegRequest, g));
        host_.Run(kxsim::Ms(20));
        const auto rsp = Last(kxpeer::kP2pGoNegResponse);
        ASSERT_TRUE(rsp.has_value());
        ASSERT_EQ((*rsp->p2p.Find(kxpeer::kP2pStatus))[0], 0);
        dev.SendPublicAction(own, kxpeer::kP2pGoNegConfirm, token,
                             kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegConfirm, g));
        host_.Run(kxsim::Ms(100));
        ASSERT_GE(cfg->P2PConnectState, P2P_DO_GO_NEG_DONE_CLIENT);
        ASSERT_LE(cfg->P2PConnectState, P2P_DO_GO_SCAN_DONE);
        EXPECT_EQ(cfg->PeerGoConfigTime, c.goTimeout10ms);
        for (int i = 0; i < c.periods - 4; ++i) host_.Run(kxsim::Ms(100));
        EXPECT_EQ(cfg->ErrorCode, 0) << "still searching";
        EXPECT_GE(cfg->P2PConnectState, P2P_DO_GO_NEG_DONE_CLIENT);
        for (int i = 0; i < 8; ++i) host_.Run(kxsim::Ms(100));
        EXPECT_EQ(cfg->ErrorCode, P2P_ERROR_NO_ANSWER);
        EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
        EXPECT_EQ(pPort->Mlme.P2PStopClientTimer.bTimerSet, 0) << "the client is stopped, its stop timer with it";
        EXPECT_TRUE(Entry() == nullptr || Entry()->P2pClientState <= P2PSTATE_DISCOVERY_CLIENT)
            << "the owner-to-be is a discovered device at most";
        for (int i = 0; i < 160; ++i) host_.Run(kxsim::Ms(100));  // the discovery that follows runs out
    }
}

// A response of status 1 (the peer's user has not decided): the peer's own request is awaited 150 periods, then
// the attempt ends and the utility is told; the peer's request within the wait is answered and ends it untold.
TEST_F(P2pGoNegoHost, AfterStatusOneThePeersOwnRequestIsAwaitedABoundedTime) {
    for (const bool asks : {false, true}) {
        SCOPED_TRACE(asks ? "the peer asks within the wait" : "the peer never asks");
        P2pGroupTabInit(pAd);
        cfg->ErrorCode = 0;
        cfg->P2PDiscoProvState = P2P_LISTEN;
        std::unique_ptr<kxpeer::P2pDevice> forger = QuietPeerAndForger({0x02, 0x50, 0x6F, 0x00, 0x00, 0x2F});
        SendRequest(7);
        const auto req = Last(kxpeer::kP2pGoNegRequest);
        ASSERT_TRUE(req.has_value());
        std::memcpy(cfg->ConnectingMAC[0], kDev.data(), 6);
        cfg->ConnectSearchLeft = P2P_CONNECT_SEARCH_PERIODS;
        kxpeer::GoNegotiation g;
        g.status = 1;
        g.intent = 3;
        g.listenChannel = static_cast<uint8_t>(channel_);
        g.operatingChannel = static_cast<uint8_t>(channel_);
        g.intendedInterface = kDev;
        g.channels = kxpeer::P2pDeviceConfig::DefaultChannels();
        g.device = device_->DeviceInfo();
        kxpeer::Mac own;
        std::memcpy(own.data(), pPort->CurrentAddress, 6);
        device_->SendPublicAction(own, kxpeer::kP2pGoNegResponse, req->token,
                                  kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegResponse, g));
        host_.Run(kxsim::Ms(20));
        EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
        EXPECT_EQ(cfg->PassedWaitLeft, P2P_PASSED_WAIT_PERIODS);
        EXPECT_EQ(cfg->ConnectSearchLeft, 0) << "the wait is the attempt's";
        EXPECT_EQ(cfg->ErrorCode, 0) << "status 1 alone tells nothing";
        for (int i = 0; i < 100; ++i) host_.Run(kxsim::Ms(100));
        if (asks) {
            g.status = 0;
            cfg->Dpid = 4;
            device_->SendPublicAction(own, kxpeer::kP2pGoNegRequest, 0x77,
                                      kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegRequest, g));
            host_.Run(kxsim::Ms(20));
            const auto rsp = Last(kxpeer::kP2pGoNegResponse);
            ASSERT_TRUE(rsp.has_value());
            EXPECT_EQ(rsp->token, 0x77);
            EXPECT_EQ((*rsp->p2p.Find(kxpeer::kP2pStatus))[0], 0);
            EXPECT_EQ(cfg->PassedWaitLeft, 0);
            device_->SendPublicAction(own, kxpeer::kP2pGoNegConfirm, 0x77,
                                      kxpeer::GoNegotiationElements(kxpeer::kP2pGoNegConfirm, g));
            host_.Run(kxsim::Ms(20));
        }
        EXPECT_EQ(cfg->ErrorCode, 0);
        for (int i = 0; i < 46; ++i) host_.Run(kxsim::Ms(100));
        if (!asks) {
            EXPECT_EQ(cfg->ErrorCode, 0) << "still waiting";
            EXPECT_NE(cfg->ConnectingMAC[0][0] | cfg->ConnectingMAC[0][5], 0);
        }
        for (int i = 0; i < 8; ++i) host_.Run(kxsim::Ms(100));
        if (!asks) {
            EXPECT_EQ(cfg->ErrorCode, P2P_ERROR_NO_ANSWER);
            EXPECT_EQ(cfg->ConnectingMAC[0][0] | cfg->ConnectingMAC[0][5], 0) << "the peer is no longer looked for";
        } else {
            EXPECT_NE(cfg->ErrorCode, P2P_ERROR_NO_ANSWER) << "a wait that ended with the request tells nothing";
        }
        forger.reset();
    }
}

// The utility's connect to a device the driver knows but never hears again, and to one it never heard: after
// 200 periods of looking the attempt ends, the device is a discovered one again, the port idle, the utility told.
TEST_F(P2pGoNegoHost, AConnectThatNeverReachesItsPeerEndsAfterTwentySeconds) {
    constexpr NDIS_OID kSetP2pConfig = 0xFFF101D4;
    kxhost::NativeWifiOs os(host_);
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "a device seen before" : "a device never seen");
        P2pGroupTabInit(pAd);
        cfg->ErrorCode = 0;
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        if (known) {
            const UCHAR i = P2pGroupTabInsert(pAd, kDev.data(), P2PSTATE_DISCOVERY, nullptr, 0);
            ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
            pAd->pP2pCtrll->P2PTable.Client[i].ConfigMethod = 0x0080;
        }
        P2P_CONFIG_RECORD r{};
        r.Command = 3;
        r.WpsMethod = 0x20000000;
        r.GoIntent = 7;
        std::memcpy(r.PeerAddr[0], kDev.data(), 6);
        const kxpeer::Bytes b(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + sizeof(r));
        ASSERT_EQ(os.Set(kSetP2pConfig, b).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(cfg->ConnectSearchLeft, P2P_CONNECT_SEARCH_PERIODS);
        if (known) {
            ASSERT_NE(Entry(), nullptr);
            EXPECT_EQ(Entry()->P2pClientState, static_cast<ULONG>(P2PSTATE_PROVISION_COMMAND));
        }
        for (int i = 0; i < 195; ++i) host_.Run(kxsim::Ms(100));
        EXPECT_EQ(cfg->ErrorCode, 0) << "still looking";
        for (int i = 0; i < 10; ++i) host_.Run(kxsim::Ms(100));
        EXPECT_EQ(cfg->ErrorCode, P2P_ERROR_NO_ANSWER);
        EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
        EXPECT_EQ(cfg->ConnectingMAC[0][0] | cfg->ConnectingMAC[0][5], 0);
        if (known) {
            ASSERT_NE(Entry(), nullptr);
            EXPECT_EQ(Entry()->P2pClientState, static_cast<ULONG>(P2PSTATE_DISCOVERY)) << "asked no more";
        }
    }
}

}  // namespace test_p2p_go_nego_host
