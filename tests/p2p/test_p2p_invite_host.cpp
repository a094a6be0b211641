// Invitation, provision discovery and device discoverability between the driver (port 0 as the Wi-Fi Direct
// device port, over the emulated chip on a simulated medium) and independent simulated P2P devices. The
// evidence is what the simulated devices received on the air (parsed by their own code), the chip's transmit
// status for the frames that wait for an acknowledgement, and tshark's dissection of a capture.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_formation.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/p2p/p2p_invite.h"
#include "driver/p2p/p2p_table.h"
#include "driver/wps/wsc_ctrl.h"
#include "host/registry_file.h"
#include "sim/air/medium.h"
#include "sim/device/tx_device.h"
#include "sim/peers/p2p_device.h"
#include "sim/peers/p2p_ie.h"
#include "tests/support/host_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_p2p_invite_host {

using kxpeer::Bytes;
using kxpeer::Mac;

constexpr Mac kPeer = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x41};
constexpr Mac kClient = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x42};
constexpr Mac kStranger = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x43};
constexpr Mac kGroupBssid = {0x06, 0x50, 0x6F, 0x00, 0x00, 0x41};
constexpr Mac kMember = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x44};       // of a stored group, re-invoked
constexpr Mac kOtherMember = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x45};  // likewise
constexpr Mac kDroppedMember = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x46};
constexpr Mac kLeftMember = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x47};

class P2pInviteHost : public kxtest::HostFixture {
  protected:
    P2pInviteHost() : HostFixture(108) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(108);
        const auto radio = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio.has_value());
        host_.SetRegistry(kxhost::ParseRegistryText("WifiDirectControl = " + std::to_string(0x3B8B78 | 1) + "\n"));
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        channel_ = air_->Channel(*radio);
        pPort->Channel = static_cast<UCHAR>(channel_);
        cfg = &pPort->P2PCfg;
        cfg->P2PDiscoProvState = P2P_LISTEN;
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        cfg->ListenChannel = static_cast<UCHAR>(channel_);
        cfg->OperatingChannel = static_cast<UCHAR>(channel_);
        cfg->GoConfigTimeout = 100;
        cfg->ClientConfigTimeout = 20;
        std::memcpy(own_.data(), pPort->CurrentAddress, 6);
    }
    void TearDown() override {
        peers_.clear();
        HostFixture::TearDown();
        host_.DetachAir();
        air_.reset();
    }
    kxpeer::P2pDeviceConfig Config(const Mac& addr) const {
        kxpeer::P2pDeviceConfig c;
        c.name = "peer";
        c.address = addr;
        c.listenChannel = channel_;
        c.answerActions = true;
        return c;
    }
    kxpeer::P2pDevice& AddPeer(const kxpeer::P2pDeviceConfig& c) {
        peers_.push_back(std::make_unique<kxpeer::P2pDevice>(*air_, c));
        peers_.back()->Listen();
        return *peers_.back();
    }
    void Run(uint64_t ms = 30) { host_.Run(kxsim::Ms(ms)); }
    // `n` Wi-Fi Direct periods on the P2P command thread (queued by the driver's own tick), 100 ms each.
    void Periods(int n) {
        for (int i = 0; i < n; ++i) {
            host_.Run(kxsim::Ms(100));
        }
    }
    static std::optional<kxpeer::P2pPublicAction> Last(const kxpeer::P2pDevice& d, uint8_t subtype) {
        std::optional<kxpeer::P2pPublicAction> r;
        for (const auto& a : d.ActionFrames())
            if (a.subtype == subtype) r = a;
        return r;
    }
    static int StatusOf(const kxpeer::P2pPublicAction& a) {
        const Bytes* s = a.p2p.Find(kxpeer::kP2pStatus);
        return s != nullptr && s->size() == 1 ? (*s)[0] : -1;
    }
    // The Config Methods of a WSC element's data; -1 without the attribute.
    static int WscMethod(const std::optional<Bytes>& wsc) {
        if (!wsc) return -1;
        const auto attrs = kxpeer::ParseWscAttributes(*wsc);
        if (!attrs) return -1;
        for (const auto& [type, value] : *attrs)
            if (type == 0x1008 && value.size() == 2) return (value[0] << 8) | value[1];
        return -1;
    }
    P2P_CLIENT_ENTRY* Entry(const Mac& addr) {
        const UCHAR i = P2pGroupTabSearch(pAd, addr.data());
        return i < MAX_P2P_GROUP_SIZE ? &pAd->pP2pCtrll->P2PTable.Client[i] : nullptr;
    }
    // Persistent group 0 as the utility stores it: this device's rule, the group owner's address, the SSID
    // and the enrollee's address of its credential.
    void StorePersistent(UCHAR myRule, const Mac& goAddr, const std::string& ssid, const Mac& enrollee) {
        P2P_PERSISTENT_ENTRY& e = pAd->pP2pCtrll->PerstTab[0];
        std::memset(&e, 0, sizeof(e));
        e.Valid = 1;
        e.MyRule = myRule;
        std::memcpy(e.Addr, goAddr.data(), 6);
        WSC_PROFILE p{};
        p.SSID.SsidLength = static_cast<ULONG>(ssid.size());
        std::memcpy(p.SSID.Ssid, ssid.data(), ssid.size());
        p.KeyLength = 8;
        std::memcpy(p.Key, "12345678", 8);
        std::memcpy(p.MacAddr, enrollee.data(), 6);
        std::memcpy(e.Profile, &p, sizeof(p));
    }
    // An Invitation Request's elements, attribute by attribute (the peer's own builders).
    struct InviteReq {
        uint8_t flags = 0;
        uint8_t opChannel = 0;  // 0: no Operating Channel attribute
        std::optional<Mac> bssid;
        std::vector<uint8_t> channels;
        uint8_t opClass = 81;
        std::string ssid;
        std::optional<Mac> owner;  // the Group ID's device address; none: the sender
        bool deviceInfo = true;
    };
    Bytes InviteElements(const kxpeer::P2pDevice& from, const InviteReq& r) const {
        kxpeer::P2pAttributes a;
        a.Add(kxpeer::kP2pConfigTimeout, kxpeer::ConfigTimeoutBody(100, 20));
        a.Add(kxpeer::kP2pInvitationFlags, {r.flags});
        if (r.opChannel != 0)
            a.Add(kxpeer::kP2pOperatingChannel,
                  kxpeer::ChannelAttributeBody("XX\x04", kxpeer::OperatingClassOf(r.opChannel), r.opChannel));
        if (r.bssid) a.Add(kxpeer::kP2pGroupBssid, Bytes(r.bssid->begin(), r.bssid->end()));
        kxpeer::P2pChannelList list;
        list.entries.push_back({r.opClass, r.channels});
        a.Add(kxpeer::kP2pChannelList, kxpeer::ChannelListBody(list));
        a.Add(kxpeer::kP2pGroupId, kxpeer::GroupIdBody(r.owner.value_or(from.Config().address), r.ssid));
        if (r.deviceInfo) a.Add(kxpeer::kP2pDeviceInfo, kxpeer::DeviceInfoBody(from.DeviceInfo()));
        return kxpeer::BuildP2pIes(a);
    }
    std::string Ssid() const { return std::string(reinterpret_cast<const char*>(cfg->SSID), cfg->SsidLength); }

    std::unique_ptr<kxsim::Medium> air_;
    unsigned channel_ = 6;
    std::vector<std::unique_ptr<kxpeer::P2pDevice>> peers_;
    P2P_CFG* cfg = nullptr;
    Mac own_{};
};

// A running group's owner invites the driver to join: the channel, SSID, BSSID and state checks answer with
// their statuses; an accepted invitation records the group and asks the user (the group owner enters the
// peer table under its BSSID, marked as having invited, with the methods of the inviter's device info). A
// request without device info, naming another device as the group's owner, still has its sender as inviter.
TEST_F(P2pInviteHost, InvitationToJoinChecksChannelSsidBssidAndState) {
    const std::vector<uint8_t> ours = {1, 6, 11};
    struct Case {
        const char* name;
        ULONG state;
        uint8_t opChannel;
        bool bssid;
        std::vector<uint8_t> channels;
        uint8_t opClass;
        std::string ssid;
        int status;
        bool deviceInfo;
    } const cases[] = {
        {"accepted", P2P_CONNECT_IDLE, 6, true, ours, 81, "DIRECT-jn", 0, true},
        {"no operating channel: not checked", P2P_CONNECT_IDLE, 0, true, ours, 81, "DIRECT-jn", 0, true},
        {"accepted while inviting", P2P_INVITE, 6, true, ours, 81, "DIRECT-jn", 0, true},
        {"no device info, another owner named", P2P_CONNECT_IDLE, 6, true, ours, 81, "DIRECT-jn", 0, false},
        {"no common channel", P2P_CONNECT_IDLE, 6, true, {201}, 81, "DIRECT-jn", 7, true},
        {"operating channel not ours", P2P_CONNECT_IDLE, 99, true, ours, 81, "DIRECT-jn", 7, true},
        {"no SSID", P2P_CONNECT_IDLE, 6, true, ours, 81, "", 4, true},
        {"no group BSSID", P2P_CONNECT_IDLE, 6, false, ours, 81, "DIRECT-jn", 4, true},
        {"forming a group", P2P_ANY_IN_FORMATION_AS_GO, 6, true, ours, 81, "DIRECT-jn", 4, true},
        {"operating as client", P2P_I_AM_CLIENT_OP, 6, true, ours, 81, "DIRECT-jn", 4, true},
    };
    auto& go = AddPeer(Config(kPeer));
    uint8_t token = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P2pGroupTabInit(pAd);
        cfg->P2PConnectState = c.state;
        cfg->InvitedToGroup = 0;
        InviteReq r;
        r.opChannel = c.opChannel;
        if (c.bssid) r.bssid = kGroupBssid;
        r.channels = c.channels;
        r.opClass = c.opClass;
        r.ssid = c.ssid;
        if (!c.deviceInfo) r.owner = kStranger;
        r.deviceInfo = c.deviceInfo;
        go.SendPublicAction(own_, kxpeer::kP2pInvitationRequest, ++token, InviteElements(go, r));
        Run();
        const auto rsp = Last(go, kxpeer::kP2pInvitationResponse);
        ASSERT_TRUE(rsp.has_value());
        EXPECT_EQ(rsp->token, token);
        EXPECT_EQ(StatusOf(*rsp), c.status);
        // The answer of an invited client never names a group of its own.
        EXPECT_EQ(rsp->p2p.Find(kxpeer::kP2pGroupBssid), nullptr);
        EXPECT_EQ(rsp->p2p.Find(kxpeer::kP2pOperatingChannel), nullptr);
        P2P_CLIENT_ENTRY* e = Entry(kGroupBssid);
        if (c.status != 0) {
            EXPECT_EQ(cfg->InvitedToGroup, 0);
            EXPECT_EQ(e, nullptr);
            continue;
        }
        EXPECT_EQ(cfg->InvitedToGroup, 1);
        EXPECT_EQ(0, std::memcmp(cfg->Bssid, kGroupBssid.data(), 6));
        EXPECT_EQ(0, std::memcmp(cfg->GoDevAddr, kPeer.data(), 6));
        EXPECT_EQ(0, std::memcmp(cfg->InviterAddr, kPeer.data(), 6));
        EXPECT_EQ(cfg->GroupOpChannel, c.opChannel);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pPort->PortCfg.Ssid), pPort->PortCfg.SsidLen), "DIRECT-jn");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->P2pClientState, static_cast<ULONG>(P2PSTATE_DISCOVERY_GO));
        EXPECT_NE(e->P2pFlag & P2PFLAG_GOT_INVITE_REQ, 0);
        EXPECT_EQ(0, std::memcmp(e->bssid, kGroupBssid.data(), 6));
        EXPECT_EQ(e->ConfigMethod, c.deviceInfo ? go.Config().configMethods : 0);
        EXPECT_EQ(cfg->PopUpIndex, P2pGroupTabSearch(pAd, kGroupBssid.data()));
    }
}

// A device of a stored persistent group asks to re-invoke it. This device was client: the group owner is
// the stored one, the driver becomes the enrollee again. This device was group owner: the inviter must be
// the stored client; the answer names the operating channel and the group BSSID, and the acknowledgement of
// the answer lets the upkeep start the group. Anyone else, a wrong SSID or no stored group: status 4.
TEST_F(P2pInviteHost, PersistentReinvocationOnlyForStoredMembers) {
    struct Case {
        const char* name;
        UCHAR myRule;
        Mac goAddr;
        Mac enrollee;
        std::string frameSsid;
        bool stored;
        int status;
    } const cases[] = {
        {"was client, stored group owner", P2P_IS_CLIENT, kPeer, own_, "DIRECT-pg", true, 0},
        {"was client, another group owner", P2P_IS_CLIENT, kStranger, own_, "DIRECT-pg", true, 4},
        {"was group owner, stored client", P2P_IS_GO, own_, kPeer, "DIRECT-pg", true, 0},
        {"was group owner, not a member", P2P_IS_GO, own_, kStranger, "DIRECT-pg", true, 4},
        {"SSID of another group", P2P_IS_CLIENT, kPeer, own_, "DIRECT-xx", true, 4},
        {"no SSID in the frame", P2P_IS_CLIENT, kPeer, own_, "", true, 0},
        {"nothing stored", P2P_IS_CLIENT, kPeer, own_, "DIRECT-pg", false, 4},
    };
    auto& peer = AddPeer(Config(kPeer));
    host_.TxSide()->SetTxStatusAcked(true);
    uint8_t token = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P2pGroupTabInit(pAd);
        P2pPerstTabClean(pAd);
        if (c.stored) StorePersistent(c.myRule, c.goAddr, "DIRECT-pg", c.enrollee);
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        cfg->LockNego = 0;
        InviteReq r;
        r.flags = 1;
        r.opChannel = static_cast<uint8_t>(channel_);
        r.bssid = kGroupBssid;
        r.channels = {1, 6, 11};
        r.ssid = c.frameSsid;
        peer.SendPublicAction(own_, kxpeer::kP2pInvitationRequest, ++token, InviteElements(peer, r));
        Run();
        const auto rsp = Last(peer, kxpeer::kP2pInvitationResponse);
        ASSERT_TRUE(rsp.has_value());
        EXPECT_EQ(rsp->token, token);
        EXPECT_EQ(StatusOf(*rsp), c.status);
        P2P_CLIENT_ENTRY* e = Entry(kPeer);
        if (c.status != 0) {
            EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
            EXPECT_EQ(cfg->LockNego, 0);
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(Ssid(), "DIRECT-pg");
        if (c.myRule == P2P_IS_CLIENT) {
            // The accepting client looks for the group before it joins.
            EXPECT_EQ(cfg->P2PConnectState, P2P_DO_GO_NEG_DONE_CLIENT);
            EXPECT_EQ(e->P2pClientState, static_cast<ULONG>(P2PSTATE_GO_WPS));
            EXPECT_EQ(rsp->p2p.Find(kxpeer::kP2pGroupBssid), nullptr);
        } else {
            EXPECT_EQ(cfg->LockNego, 1);
            const Bytes* bssid = rsp->p2p.Find(kxpeer::kP2pGroupBssid);
            ASSERT_NE(bssid, nullptr);
            EXPECT_TRUE(std::equal(own_.begin(), own_.end(), bssid->begin()));
            const Bytes* op = rsp->p2p.Find(kxpeer::kP2pOperatingChannel);
            ASSERT_NE(op, nullptr);
            EXPECT_EQ(op->back(), channel_);
            // The chip reported the response acknowledged; a period of the driver's own tick inside the run
            // may already have taken the acknowledged answer on to the group's WPS.
            EXPECT_TRUE(e->P2pClientState == P2PSTATE_REVOKEINVITE_RSP_ACK_SUCCESS ||
                        e->P2pClientState == P2PSTATE_CLIENT_WPS)
                << e->P2pClientState;
        }
    }
}

// A former owner that answered a re-invocation answers a copy of that request (same token: its answer was lost)
// with status 0 again, while the group is being set up for the peer; a new token in that time finds the owner
// busy (status 1), and the group is set up once.
TEST_F(P2pInviteHost, ARepeatedReinvocationIsAnsweredAgainOnlyForItsOwnToken) {
    auto& peer = AddPeer(Config(kPeer));
    host_.TxSide()->SetTxStatusAcked(true);
    P2pGroupTabInit(pAd);
    P2pPerstTabClean(pAd);
    StorePersistent(P2P_IS_GO, own_, "DIRECT-pg", kPeer);
    cfg->P2PConnectState = P2P_CONNECT_IDLE;
    cfg->LockNego = 0;
    InviteReq r;
    r.flags = 1;
    r.opChannel = static_cast<uint8_t>(channel_);
    r.bssid = kGroupBssid;
    r.channels = {1, 6, 11};
    r.ssid = "DIRECT-pg";
    const uint8_t token = 90;
    peer.SendPublicAction(own_, kxpeer::kP2pInvitationRequest, token, InviteElements(peer, r));
    Run(300);  // the answer acknowledged: the group's WPS is under way for the peer
    P2P_CLIENT_ENTRY* e = Entry(kPeer);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->P2pClientState, static_cast<ULONG>(P2PSTATE_CLIENT_WPS));
    const struct {
        uint8_t token;
        int status;
        const char* what;
    } cases[] = {{static_cast<uint8_t>(token + 1), 1, "a new token: busy"},
                 {token, 0, "the same token: answered again"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer.SendPublicAction(own_, kxpeer::kP2pInvitationRequest, c.token, InviteElements(peer, r));
        Run();
        const auto rsp = Last(peer, kxpeer::kP2pInvitationResponse);
        ASSERT_TRUE(rsp.has_value());
        EXPECT_EQ(rsp->token, c.token);
        EXPECT_EQ(StatusOf(*rsp), c.status);
    }
}

// The driver invites: the request as the peer read it, then what the peer's answer does. Status 0 from the
// stored group owner makes the driver the enrollee without waiting for a beacon and tells the utility that
// its group is found (event 3), so that it joins with the stored credential; status 4 reports error code 11;
// status 0 from a device that is not in the stored group starts nothing.
TEST_F(P2pInviteHost, DriverReinvokesAsClientAndReadsTheAnswer) {
    struct Case {
        const char* name;
        uint8_t peerStatus;
        Mac storedGo;
        ULONG state;
        UCHAR error;
    } const cases[] = {
        {"accepted by the stored group owner", 0, kPeer, P2P_DO_WPS_ENROLLEE, 0},
        {"refused: no stored group", 4, kPeer, P2P_CONNECT_IDLE, 11},
        {"refused: no channel", 7, kPeer, P2P_CONNECT_IDLE, P2P_ERROR_NO_CHANNEL},
        {"accepted by a stranger", 0, kStranger, P2P_CONNECT_IDLE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peers_.clear();
        auto pc = Config(kPeer);
        pc.invitationStatus = c.peerStatus;
        pc.invitationGroupBssid = kGroupBssid;
        auto& peer = AddPeer(pc);
        P2pGroupTabInit(pAd);
        StorePersistent(P2P_IS_CLIENT, c.storedGo, "DIRECT-pg", own_);
        const UCHAR i = P2pGroupTabInsert(pAd, kPeer.data(), P2PSTATE_SENT_INVITE_REQ, nullptr, 0);
        ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
        pAd->pP2pCtrll->P2PTable.Client[i].P2pClientState = P2PSTATE_SENT_INVITE_REQ;
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        cfg->ErrorCode = 0;
        cfg->P2pStatusCode = 0;
        std::memset(cfg->PendingEvent, 0, sizeof(cfg->PendingEvent));
        cfg->Token = 0xFF;  // the next token steps over 0
        std::memcpy(cfg->GoDevAddr, kPeer.data(), 6);
        ULONG len = 0;
        P2PMakeInviteReq(pAd, pPort, P2P_IS_CLIENT, 1, kPeer.data(), nullptr, &len);
        EXPECT_GT(len, 0u);
        Run();
        const auto req = Last(peer, kxpeer::kP2pInvitationRequest);
        ASSERT_TRUE(req.has_value());
        EXPECT_EQ(req->token, 1);
        const Bytes* flags = req->p2p.Find(kxpeer::kP2pInvitationFlags);
        ASSERT_NE(flags, nullptr);
        EXPECT_EQ((*flags)[0], 1);
        // A client re-invoking names no group BSSID and no operating channel of its own.
        EXPECT_EQ(req->p2p.Find(kxpeer::kP2pGroupBssid), nullptr);
        EXPECT_EQ(req->p2p.Find(kxpeer::kP2pOperatingChannel), nullptr);
        const Bytes* gid = req->p2p.Find(kxpeer::kP2pGroupId);
        ASSERT_NE(gid, nullptr);
        EXPECT_TRUE(std::equal(kPeer.begin(), kPeer.end(), gid->begin()));
        EXPECT_NE(req->p2p.Find(kxpeer::kP2pDeviceInfo), nullptr);
        EXPECT_EQ(cfg->P2PConnectState, c.state);
        EXPECT_EQ(cfg->ErrorCode, c.error);
        EXPECT_EQ(P2pIsPendingEvent(pPort, 3) || cfg->P2pStatusCode == 3, c.state == P2P_DO_WPS_ENROLLEE);
        P2P_CLIENT_ENTRY* e = Entry(kPeer);
        ASSERT_NE(e, nullptr);
        if (c.state == P2P_DO_WPS_ENROLLEE) {
            EXPECT_EQ(e->P2pClientState, static_cast<ULONG>(P2PSTATE_REINVOKEINVITE_TILLCONFIGTIME));
            EXPECT_EQ(e->ConfigTimeOut, 25);
            EXPECT_EQ(cfg->GroupOpChannel, channel_);
            EXPECT_EQ(pPort->WscControl.WscAPChannel, channel_);
            EXPECT_EQ(cfg->ExtListenPeriod, 1000);
            EXPECT_EQ(cfg->ExtListenInterval, 4000);
            EXPECT_EQ(Ssid(), "DIRECT-pg");
        }
        if (c.peerStatus == 4) {
            EXPECT_EQ(e->P2pClientState, static_cast<ULONG>(P2PSTATE_DISCOVERY));
        }
    }
}

// The request of an operating client: the current channel as operating channel, the joined group's BSSID,
// and a client configuration time-out of 0.
TEST_F(P2pInviteHost, ClientInvitesIntoItsGroup) {
    auto& peer = AddPeer(Config(kPeer));
    cfg->P2PConnectState = P2P_I_AM_CLIENT_OP;
    std::memcpy(cfg->Bssid, kGroupBssid.data(), 6);
    ULONG len = 0;
    P2PMakeInviteReq(pAd, pPort, P2P_IS_CLIENT, 0, kPeer.data(), nullptr, &len);
    Run();
    const auto req = Last(peer, kxpeer::kP2pInvitationRequest);
    ASSERT_TRUE(req.has_value());
    const Bytes* op = req->p2p.Find(kxpeer::kP2pOperatingChannel);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->back(), channel_);
    const Bytes* bssid = req->p2p.Find(kxpeer::kP2pGroupBssid);
    ASSERT_NE(bssid, nullptr);
    EXPECT_TRUE(std::equal(kGroupBssid.begin(), kGroupBssid.end(), bssid->begin()));
    const Bytes* timeout = req->p2p.Find(kxpeer::kP2pConfigTimeout);
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ((*timeout)[0], 100);
    EXPECT_EQ((*timeout)[1], 0);
}

// A client's invitation into its group, or an idle device's re-invocation of a stored group, that the peer leaves
// unanswered goes out again with its token (a re-invocation with its re-invoke flag), a bounded number of times,
// then ends with the peer back to discovery, a re-invoking device idle again, and the no-answer error; an answer
// with another token changes nothing, a late one with the request's token ends the resends with no error. A stored
// group the utility drops meanwhile is named no more (nothing more is sent; the wait still ends), and a device that
// went on to another state meanwhile keeps it (one peer a case).
TEST_F(P2pInviteHost, UnansweredInvitationIsSentAgainThenEnds) {
    struct Case {
        const char* name;
        Mac addr;
        int answerTokenDelta;  // the answer after the second request: its token plus this; no answer when absent
        bool answers;
        size_t requests;
        UCHAR error;
        bool reinvoke;  // the stored persistent group re-invoked (from idle), not an invitation into a group
        enum { kNothing, kGroupDropped, kMovedOn } meanwhile = kNothing;  // after the second request
    };
    const Case cases[] = {
        {"silent", kPeer, 0, false, P2P_INVITE_SENDS, P2P_ERROR_NO_ANSWER, false},
        {"other token", kClient, 1, true, P2P_INVITE_SENDS, P2P_ERROR_NO_ANSWER, false},
        {"late, its token", kStranger, 0, true, 2, 0, false},
        {"re-invocation, silent", kMember, 0, false, P2P_INVITE_SENDS, P2P_ERROR_NO_ANSWER, true},
        {"re-invocation, other token", kOtherMember, 1, true, P2P_INVITE_SENDS, P2P_ERROR_NO_ANSWER, true},
        {"re-invocation, the stored group dropped", kDroppedMember, 0, false, 2, P2P_ERROR_NO_ANSWER, true,
         Case::kGroupDropped},
        {"re-invocation, the device gone on meanwhile", kLeftMember, 0, false, P2P_INVITE_SENDS, P2P_ERROR_NO_ANSWER,
         true, Case::kMovedOn},
    };
    std::memcpy(cfg->Bssid, kGroupBssid.data(), 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& peer = AddPeer([&] {
            auto k = Config(c.addr);
            k.answerActions = false;
            return k;
        }());
        cfg->ErrorCode = 0;
        UCHAR idx = MAX_P2P_GROUP_SIZE;
        if (c.reinvoke) {
            // This device owned the group, the peer was its client; the callers mark the re-invocation under way.
            StorePersistent(P2P_IS_GO, own_, "DIRECT-pg", c.addr);
            pAd->pP2pCtrll->PerstNumber = 1;
            cfg->P2PConnectState = P2P_CONNECT_IDLE;
            idx = P2pGroupTabInsert(pAd, c.addr.data(), P2PSTATE_DISCOVERY, nullptr, 0);
            ASSERT_LT(idx, MAX_P2P_GROUP_SIZE);
            ASSERT_TRUE(P2pInvite(pAd, pPort, c.addr.data(), 0, idx));
            cfg->P2PConnectState = P2P_INVITE;
        } else {
            cfg->P2PConnectState = P2P_I_AM_CLIENT_OP;
            idx = P2pGroupTabInsert(pAd, c.addr.data(), P2PSTATE_INVITE_COMMAND, nullptr, 0);
            ASSERT_LT(idx, MAX_P2P_GROUP_SIZE);
            ASSERT_TRUE(P2pInviteAsRule(pAd, pPort, P2P_IS_CLIENT, idx));
        }
        Periods(P2P_INVITE_RESEND_PERIODS + 1);
        std::vector<uint8_t> tokens;
        for (const auto& a : peer.ActionFrames())
            if (a.subtype == kxpeer::kP2pInvitationRequest) tokens.push_back(a.token);
        ASSERT_EQ(tokens.size(), 2U);
        if (c.answers) {
            kxpeer::P2pAttributes a;
            a.Add(kxpeer::kP2pStatus, {0});
            peer.SendPublicAction(own_, kxpeer::kP2pInvitationResponse,
                                  static_cast<uint8_t>(tokens[0] + c.answerTokenDelta), kxpeer::BuildP2pIes(a));
        }
        if (c.meanwhile == Case::kGroupDropped) pAd->pP2pCtrll->PerstNumber = 0;
        if (c.meanwhile == Case::kMovedOn) cfg->P2PConnectState = P2P_I_AM_CLIENT_OP;
        Periods(P2P_INVITE_RESEND_PERIODS * P2P_INVITE_SENDS + 5);
        tokens.clear();
        for (const auto& a : peer.ActionFrames())
            if (a.subtype == kxpeer::kP2pInvitationRequest) tokens.push_back(a.token);
        EXPECT_EQ(tokens.size(), c.requests);
        for (uint8_t t : tokens) EXPECT_EQ(t, tokens[0]);
        for (const auto& a : peer.ActionFrames()) {
            if (a.subtype != kxpeer::kP2pInvitationRequest) continue;
            const Bytes* flags = a.p2p.Find(kxpeer::kP2pInvitationFlags);
            ASSERT_TRUE(flags != nullptr && flags->size() == 1);
            EXPECT_EQ((*flags)[0] & 1, c.reinvoke ? 1 : 0) << "the re-invoke flag";
        }
        EXPECT_EQ(cfg->ErrorCode, c.error);
        const P2P_CLIENT_ENTRY* e = Entry(c.addr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->P2pClientState, c.error != 0 ? P2PSTATE_DISCOVERY : P2PSTATE_INVITE_COMMAND);
        if (c.reinvoke) {
            EXPECT_EQ(cfg->P2PConnectState,
                      static_cast<ULONG>(c.meanwhile == Case::kMovedOn ? P2P_I_AM_CLIENT_OP : P2P_CONNECT_IDLE))
                << "no longer waiting for the group";
        }
    }
}

// Provision discovery, driver answering: an accepted method is echoed in the WSC element and the requester
// is provisioned with the method that fits the other side; anything else is answered with a bare WSC
// element and leaves the requester unprovisioned. A group owner whose password ID is that of push button
// echoes a keypad request without provisioning, and provisions a push-button requester without asking the
// user again. A label or display requester of an idle device gets the driver's own group SSID.
TEST_F(P2pInviteHost, ProvisionRequestsAreAnsweredAsTheMethodSays) {
    struct Case {
        const char* name;
        std::optional<uint16_t> method;  // none: no WSC element
        bool groupOwner;
        int answered;  // -1: bare WSC element
        bool provisioned;
        USHORT peerMethod;
        const char* ssid;  // the group SSID taken; "": none
    } const cases[] = {
        {"keypad", 0x0100, false, 0x0100, true, 0x0008, ""},
        {"display", 0x0008, false, 0x0008, true, 0x0100, "DIRECT-bb"},
        {"push button", 0x0080, false, 0x0080, true, 0x0080, ""},
        {"label", 0x0004, false, 0x0004, true, 0x0100, "DIRECT-bb"},
        {"not a method of the five", 0x0002, false, -1, false, 0, ""},
        {"no WSC element", std::nullopt, false, -1, false, 0, ""},
        {"group owner, push-button password, keypad asked", 0x0100, true, 0x0100, false, 0, ""},
        {"group owner, push-button password, push button asked", 0x0080, true, 0x0080, true, 0x0080, ""},
    };
    auto& peer = AddPeer(Config(kPeer));
    uint8_t token = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P2pGroupTabInit(pAd);
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        cfg->ConfigMethod = 0;
        cfg->SsidLength = 0;
        std::memset(cfg->SSID, 0, sizeof(cfg->SSID));
        std::memset(cfg->PendingEvent, 0, sizeof(cfg->PendingEvent));
        cfg->PopUpIndex = P2P_NO_ENTRY;
        cfg->Dpid = c.groupOwner ? 4 : P2P_DPID_NONE;
        pPort->PortSubtype = c.groupOwner ? PORTSUBTYPE_P2PGO : 0;
        Bytes elements;
        kxpeer::ProvisionDiscovery pd;
        pd.device = peer.DeviceInfo();
        if (c.method) {
            pd.configMethod = *c.method;
            elements = kxpeer::ProvisionDiscoveryElements(kxpeer::kP2pProvDiscRequest, pd);
        } else {
            kxpeer::P2pAttributes a;
            a.Add(kxpeer::kP2pCapability, kxpeer::P2pCapabilityBody(kxpeer::kP2pDevInvitation, 0));
            a.Add(kxpeer::kP2pDeviceInfo, kxpeer::DeviceInfoBody(pd.device));
            elements = kxpeer::BuildP2pIes(a);
        }
        peer.SendPublicAction(own_, kxpeer::kP2pProvDiscRequest, ++token, elements);
        Run();
        const auto rsp = Last(peer, kxpeer::kP2pProvDiscResponse);
        ASSERT_TRUE(rsp.has_value());
        EXPECT_EQ(rsp->token, token);
        ASSERT_TRUE(rsp->wsc.has_value());  // always a WSC element
        EXPECT_EQ(WscMethod(rsp->wsc), c.answered);
        if (c.answered < 0) {
            EXPECT_TRUE(rsp->wsc->empty());
        }
        P2P_CLIENT_ENTRY* e = Entry(kPeer);
        ASSERT_NE(e, nullptr);  // the requester is known either way
        EXPECT_EQ((e->P2pFlag & P2PFLAG_PROVISIONED) != 0, c.provisioned);
        if (c.provisioned) {
            EXPECT_EQ(cfg->ConfigMethod, *c.method);
            EXPECT_EQ(e->ConfigMethod, c.peerMethod);
        }
        EXPECT_EQ(Ssid(), c.ssid);
        // No row asks the user to press a button: no push-button event (23), no peer to pop up.
        EXPECT_FALSE(P2pIsPendingEvent(pPort, 23));
        EXPECT_EQ(cfg->PopUpIndex, P2P_NO_ENTRY);
    }
    pPort->PortSubtype = 0;
}

// Provision discovery, driver asking: the request carries the method in a WSC element at the start of the
// elements and the device's P2P element; the answer from a device moves it on to the connection, the answer
// from a group owner makes the driver join that group as client. An answer without a WSC element changes
// nothing.
TEST_F(P2pInviteHost, ProvisionResponsesLeadToConnectionOrJoin) {
    auto& peer = AddPeer(Config(kPeer));
    // A device: keypad granted.
    UCHAR i = P2pGroupTabInsert(pAd, kPeer.data(), P2PSTATE_SENT_PROVISION_REQ, nullptr, 0);
    ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
    P2P_CLIENT_ENTRY* e = &pAd->pP2pCtrll->P2PTable.Client[i];
    e->P2pClientState = P2PSTATE_SENT_PROVISION_REQ;
    e->GeneralToken = 7;  // the token the request carries, as the connect step keeps it
    e->Rule = P2P_IS_CLIENT;
    ULONG len = 0;
    ASSERT_EQ(P2PSendProvisionReq(pAd, 0x0100, 7, kPeer.data(), &len), NDIS_STATUS_SUCCESS);
    EXPECT_GT(len, 0u);
    Run();
    auto req = Last(peer, kxpeer::kP2pProvDiscRequest);
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->token, 7);
    EXPECT_EQ(WscMethod(req->wsc), 0x0100);
    ASSERT_FALSE(req->elements.list.empty());
    EXPECT_EQ(req->elements.list[0].first, 221);  // the WSC element comes first
    ASSERT_GE(req->elements.list[0].second.size(), 4u);
    EXPECT_EQ(Bytes(req->elements.list[0].second.begin(), req->elements.list[0].second.begin() + 4),
              Bytes({0x00, 0x50, 0xF2, 0x04}));
    EXPECT_NE(req->p2p.Find(kxpeer::kP2pCapability), nullptr);
    EXPECT_NE(req->p2p.Find(kxpeer::kP2pDeviceInfo), nullptr);
    EXPECT_EQ(req->p2p.Find(kxpeer::kP2pGroupId), nullptr);
    EXPECT_EQ(e->ConfigMethod, 0x0100);
    EXPECT_EQ(cfg->ConfigMethod, 0x0004);
    EXPECT_EQ(cfg->Dpid, 0);
    EXPECT_NE(e->P2pFlag & P2PFLAG_PROVISIONED, 0);
    // Provisioned: the connection goes on by GO negotiation (the request sent, the peer waiting for it).
    EXPECT_EQ(e->P2pClientState, static_cast<ULONG>(P2PSTATE_SENT_GO_NEG_REQ));

    // A response without a WSC element: nothing changes.
    e->P2pClientState = P2PSTATE_SENT_PROVISION_REQ;
    e->P2pFlag = 0;
    kxpeer::P2pAttributes only;
    only.Add(kxpeer::kP2pCapability, kxpeer::P2pCapabilityBody(0, 0));
    peer.SendPublicAction(own_, kxpeer::kP2pProvDiscResponse, 7, kxpeer::BuildP2pIes(only));
    Run();
    EXPECT_EQ(e->P2pClientState, static_cast<ULONG>(P2PSTATE_SENT_PROVISION_REQ));
    EXPECT_EQ(e->P2pFlag, 0);

    // A group owner: push button granted; the request names its group, the answer joins it.
    P2pGroupTabInit(pAd);
    i = P2pGroupTabInsert(pAd, kPeer.data(), P2PSTATE_SENT_PROVISION_REQ, nullptr, 0);
    ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
    e = &pAd->pP2pCtrll->P2PTable.Client[i];
    e->P2pClientState = P2PSTATE_SENT_PROVISION_REQ;
    e->GeneralToken = 8;  // the token the request carries, as the connect step keeps it
    e->Rule = P2P_IS_GO;
    std::memcpy(e->bssid, kGroupBssid.data(), 6);
    std::memcpy(e->Ssid, "DIRECT-go", 9);
    e->SsidLen = 9;
    e->OpChannel = static_cast<UCHAR>(channel_);
    cfg->P2PConnectState = P2P_CONNECT_IDLE;
    ASSERT_EQ(P2PSendProvisionReq(pAd, 0x0080, 8, kPeer.data(), &len), NDIS_STATUS_SUCCESS);
    Run();
    req = Last(peer, kxpeer::kP2pProvDiscRequest);
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(WscMethod(req->wsc), 0x0080);
    const Bytes* gid = req->p2p.Find(kxpeer::kP2pGroupId);
    ASSERT_NE(gid, nullptr);
    const auto group = kxpeer::ParseGroupId(*gid);
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->first, kPeer);
    EXPECT_EQ(group->second, "DIRECT-go");
    // The join goes on at once: the group's bring-up takes the port as the group's client.
    EXPECT_EQ(cfg->P2PConnectState, P2P_DO_GO_NEG_DONE_CLIENT);
    EXPECT_EQ(e->P2pClientState, static_cast<ULONG>(P2PSTATE_GO_WPS));
    EXPECT_EQ(cfg->Dpid, 4);
    EXPECT_EQ(0, std::memcmp(pPort->PortCfg.Bssid, kGroupBssid.data(), 6));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pPort->PortCfg.Ssid), pPort->PortCfg.SsidLen), "DIRECT-go");
    EXPECT_EQ(cfg->GroupOpChannel, channel_);
    EXPECT_NE(e->P2pFlag & P2PFLAG_PROVISIONED, 0);
}

// Device discoverability through the driver as group owner: a request for an operating client wakes the
// client with a GO Discoverability Request; the requester hears status 0 once the chip reported that frame
// acknowledged (at the next Wi-Fi Direct period), or status 2 after 20 periods without acknowledgement. A
// client that is only discovered gets the requester status 2 at once.
TEST_F(P2pInviteHost, DeviceDiscoverabilityThroughTheGroupOwner) {
    auto& requester = AddPeer(Config(kPeer));
    auto clientCfg = Config(kClient);
    clientCfg.answerActions = false;
    auto& client = AddPeer(clientCfg);
    struct Case {
        const char* name;
        ULONG clientState;
        bool acked;
        int passesBeforeAnswer;  // upkeep passes without an answer; -1: answered at once
        int status;
    } const cases[] = {
        {"operating client acknowledges", P2PSTATE_CLIENT_OPERATING, true, 0, 0},
        {"operating client never acknowledges", P2PSTATE_CLIENT_OPERATING, false, 20, 2},
        {"client only discovered", P2PSTATE_DISCOVERY_CLIENT, true, -1, 2},
    };
    uint8_t token = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_.TxSide()->SetTxStatusAcked(c.acked);
        P2pGroupTabInit(pAd);
        cfg->P2PConnectState = P2P_I_AM_GO_OP;
        cfg->DevDiscoForwardCount = 0;
        const UCHAR i = P2pGroupTabInsert(pAd, kClient.data(), c.clientState, nullptr, 0);
        ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
        P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[i];
        e.P2pClientState = c.clientState;
        std::memcpy(e.InterfaceAddr, kClient.data(), 6);
        const size_t wakeBefore = client.VendorReceived().size();
        const size_t answersBefore = requester.ActionFrames().size();
        kxpeer::DeviceDiscoverability d;
        d.client = kClient;
        d.groupOwnerDevice = own_;
        d.groupSsid = "DIRECT-dd";
        requester.SendPublicAction(own_, kxpeer::kP2pDevDiscRequest, ++token,
                                   kxpeer::DeviceDiscoverabilityElements(kxpeer::kP2pDevDiscRequest, d));
        Run();
        if (c.passesBeforeAnswer >= 0) {
            // The client was asked to wake (P2P vendor action, subtype 3).
            ASSERT_EQ(client.VendorReceived().size(), wakeBefore + 1);
            const Bytes& wake = client.VendorReceived().back().body;
            ASSERT_GE(wake.size(), 7u);
            EXPECT_EQ(wake[5], 3);
            Periods(c.passesBeforeAnswer);
            EXPECT_EQ(requester.ActionFrames().size(), answersBefore);  // not answered yet
            Periods(1);
        } else {
            EXPECT_EQ(client.VendorReceived().size(), wakeBefore);
        }
        const auto rsp = Last(requester, kxpeer::kP2pDevDiscResponse);
        ASSERT_TRUE(rsp.has_value());
        ASSERT_GT(requester.ActionFrames().size(), answersBefore);
        EXPECT_EQ(rsp->token, token);
        EXPECT_EQ(StatusOf(*rsp), c.status);
        if (c.passesBeforeAnswer >= 0) {
            EXPECT_EQ(e.P2pClientState, static_cast<ULONG>(P2PSTATE_CLIENT_OPERATING));
        }
    }
    host_.TxSide()->SetTxStatusAcked(true);
}

// In the test-bed mode a second request, from another device, is refused with status 2 while the first one
// is counted; the first requester still gets its own answer, with its own token, at the next period.
TEST_F(P2pInviteHost, DeviceDiscoverabilityForwardsOnceInTestBedMode) {
    auto& first = AddPeer(Config(kPeer));
    auto& second = AddPeer(Config(kStranger));
    auto clientCfg = Config(kClient);
    clientCfg.answerActions = false;
    auto& client = AddPeer(clientCfg);
    host_.TxSide()->SetTxStatusAcked(true);
    cfg->P2PConnectState = P2P_I_AM_GO_OP;
    cfg->P2pConfigMode = 32;
    const UCHAR i = P2pGroupTabInsert(pAd, kClient.data(), P2PSTATE_CLIENT_OPERATING, nullptr, 0);
    ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
    pAd->pP2pCtrll->P2PTable.Client[i].P2pClientState = P2PSTATE_CLIENT_OPERATING;
    std::memcpy(pAd->pP2pCtrll->P2PTable.Client[i].InterfaceAddr, kClient.data(), 6);
    kxpeer::DeviceDiscoverability d;
    d.client = kClient;
    d.groupOwnerDevice = own_;
    d.groupSsid = "DIRECT-dd";
    const Bytes el = kxpeer::DeviceDiscoverabilityElements(kxpeer::kP2pDevDiscRequest, d);
    first.SendPublicAction(own_, kxpeer::kP2pDevDiscRequest, 5, el);
    Run();
    EXPECT_EQ(client.VendorReceived().size(), 1u);
    EXPECT_FALSE(Last(first, kxpeer::kP2pDevDiscResponse).has_value());
    second.SendPublicAction(own_, kxpeer::kP2pDevDiscRequest, 6, el);
    Run();
    EXPECT_EQ(client.VendorReceived().size(), 1u);
    const auto refused = Last(second, kxpeer::kP2pDevDiscResponse);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->token, 6);
    EXPECT_EQ(StatusOf(*refused), 2);
    Periods(1);
    const auto answered = Last(first, kxpeer::kP2pDevDiscResponse);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->token, 5);
    EXPECT_EQ(StatusOf(*answered), 0);
    size_t toSecond = 0;
    for (const auto& a : second.ActionFrames()) toSecond += a.subtype == kxpeer::kP2pDevDiscResponse ? 1 : 0;
    EXPECT_EQ(toSecond, 1u);
    cfg->P2pConfigMode = 0;
}

// The driver asks a group owner for its client: one request at a time, the answer ends the group owner's
// command state; status 0 moves the client on to the connection (GO negotiation starts, for the utility as in
// test-bed mode), any other status back to discovered and the utility told (error code 12).
TEST_F(P2pInviteHost, DriverAsksAGroupOwnerForItsClient) {
    struct Case {
        const char* name;
        uint8_t status;
        ULONG client;
    } const cases[] = {
        {"reachable", 0, P2PSTATE_SENT_GO_NEG_REQ},
        {"unreachable", 2, P2PSTATE_DISCOVERY_CLIENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peers_.clear();
        cfg->ErrorCode = 0;
        auto pc = Config(kPeer);
        pc.devDiscStatus = c.status;
        auto& go = AddPeer(pc);
        P2pGroupTabInit(pAd);
        const UCHAR g = P2pGroupTabInsert(pAd, kPeer.data(), P2PSTATE_GO_DISCO_COMMAND, nullptr, 0);
        const UCHAR k = P2pGroupTabInsert(pAd, kClient.data(), P2PSTATE_CLIENT_DISCO_COMMAND, nullptr, 0);
        ASSERT_LT(g, MAX_P2P_GROUP_SIZE);
        ASSERT_LT(k, MAX_P2P_GROUP_SIZE);
        auto& t = pAd->pP2pCtrll->P2PTable.Client;
        t[g].P2pClientState = P2PSTATE_GO_DISCO_COMMAND;
        t[k].P2pClientState = P2PSTATE_CLIENT_DISCO_COMMAND;
        std::memcpy(t[g].Ssid, "DIRECT-go", 9);
        t[g].SsidLen = 9;
        ASSERT_TRUE(P2pClientDiscovery(pAd, pPort, kPeer.data(), g));
        // Another sighting of the owner while the answer is awaited sends nothing.
        EXPECT_FALSE(P2pClientDiscovery(pAd, pPort, kPeer.data(), g));
        Run();
        int requests = 0;
        for (const auto& a : go.ActionFrames()) requests += a.subtype == kxpeer::kP2pDevDiscRequest ? 1 : 0;
        EXPECT_EQ(requests, 1);
        const auto req = Last(go, kxpeer::kP2pDevDiscRequest);
        ASSERT_TRUE(req.has_value());
        EXPECT_NE(req->token, 0);
        const Bytes* id = req->p2p.Find(kxpeer::kP2pDeviceId);
        ASSERT_NE(id, nullptr);
        EXPECT_TRUE(std::equal(kClient.begin(), kClient.end(), id->begin()));
        // The P2P Group ID of the client's group: its owner's device address and the group's SSID.
        const Bytes* gid = req->p2p.Find(kxpeer::kP2pGroupId);
        ASSERT_NE(gid, nullptr);
        const auto group = kxpeer::ParseGroupId(*gid);
        ASSERT_TRUE(group.has_value());
        EXPECT_EQ(group->first, kPeer);
        EXPECT_EQ(group->second, "DIRECT-go");
        EXPECT_EQ(t[g].P2pClientState, static_cast<ULONG>(P2PSTATE_DISCOVERY_GO));
        EXPECT_EQ(t[k].P2pClientState, c.client);
        EXPECT_EQ(cfg->ErrorCode, c.status == 0 ? 0 : P2P_ERROR_NO_ANSWER);
    }
}

// tshark dissects every frame of the three exchanges without a malformed packet or expert error, and reads
// the subtypes, dialog tokens, statuses and configuration methods the peers read.
TEST_F(P2pInviteHost, TsharkDecodesTheExchanges) {
    const std::string pcap = ::testing::TempDir() + "p2p_invite_" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(air_->OpenPcap(pcap));
    auto& peer = AddPeer(Config(kPeer));
    // Invitation to join.
    InviteReq r;
    r.opChannel = static_cast<uint8_t>(channel_);
    r.bssid = kGroupBssid;
    r.channels = {1, 6, 11};
    r.ssid = "DIRECT-ts";
    peer.SendPublicAction(own_, kxpeer::kP2pInvitationRequest, 11, InviteElements(peer, r));
    Run();
    // Provision discovery both ways.
    kxpeer::ProvisionDiscovery pd;
    pd.configMethod = 0x0100;
    pd.device = peer.DeviceInfo();
    peer.SendPublicAction(own_, kxpeer::kP2pProvDiscRequest, 12,
                          kxpeer::ProvisionDiscoveryElements(kxpeer::kP2pProvDiscRequest, pd));
    Run();
    ULONG len = 0;
    P2PSendProvisionReq(pAd, 0x0080, 13, kPeer.data(), &len);
    Run();
    // Device discoverability both ways.
    cfg->P2PConnectState = P2P_I_AM_GO_OP;
    kxpeer::DeviceDiscoverability d;
    d.client = kClient;
    d.groupOwnerDevice = own_;
    d.groupSsid = "DIRECT-ts";
    peer.SendPublicAction(own_, kxpeer::kP2pDevDiscRequest, 14,
                          kxpeer::DeviceDiscoverabilityElements(kxpeer::kP2pDevDiscRequest, d));
    Run();
    cfg->Token = 20;
    P2PSendDevDisReq(pAd, pPort, kPeer.data(), kPeer.data(), kClient.data(), &len);
    Run();
    air_->ClosePcap();

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto frames = kxtest::Dissect(pcap);
    for (const auto& f : frames) {
        EXPECT_FALSE(f.malformed);
        EXPECT_FALSE(f.expertError);
    }
    const std::string warnings = kxtest::RunCommand("tshark -n -r " + pcap +
                                                    " -Y 'wifi_p2p && _ws.expert.severity >= 6291456' "
                                                    "-T fields -e frame.number 2>/dev/null");
    EXPECT_EQ(warnings, "");
    const std::string out = kxtest::RunCommand(
        "tshark -n -r " + pcap +
        " -Y 'wifi_p2p.public_action.subtype >= 3 && wlan.fc.retry == 0' -T fields -E separator=/s -E occurrence=f "
        "-e wlan.sa -e wifi_p2p.public_action.subtype -e wifi_p2p.public_action.dialog_token -e wifi_p2p.status "
        "-e wps.config_methods -e wifi_p2p.device_id 2>/dev/null");
    std::istringstream lines(out);
    std::vector<std::string> rows;
    for (std::string l; std::getline(lines, l);) rows.push_back(l);
    char ownText[18];
    std::snprintf(ownText, sizeof(ownText), "%02x:%02x:%02x:%02x:%02x:%02x", own_[0], own_[1], own_[2], own_[3],
                  own_[4], own_[5]);
    const std::string me = ownText;
    const std::string p = "02:50:6f:00:00:41";
    const std::vector<std::string> want = {
        p + " 3 11   ",
        me + " 4 11 0  ",
        p + " 7 12  0x0100 ",
        me + " 8 12  0x0100 ",
        me + " 7 13  0x0080 ",
        p + " 8 13  0x0080 ",
        p + " 5 14   02:50:6f:00:00:42",
        me + " 6 14 2  ",
        me + " 5 21   02:50:6f:00:00:42",
        p + " 6 21 0  ",
    };
    EXPECT_EQ(rows, want);
    unlink(pcap.c_str());
}

// Invitation and provision discovery responses that answer no request of this device change nothing: the
// peer was not asked (its state), the token is not the request's, or the sender is not in the table. The
// port's connect state, the peer's state and method, the user's error code and the invitation mark stay.
TEST_F(P2pInviteHost, ResponsesAnsweringNoRequestOfOursAreRefused) {
    kxpeer::P2pDeviceConfig pc = Config(kPeer);
    pc.answerActions = false;
    auto& peer = AddPeer(pc);
    kxpeer::P2pDeviceConfig sc = Config(kStranger);
    sc.answerActions = false;
    auto& stranger = AddPeer(sc);
    const UCHAR i = P2pGroupTabInsert(pAd, kPeer.data(), P2PSTATE_DISCOVERY, nullptr, 0);
    ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
    P2P_CLIENT_ENTRY* e = &pAd->pP2pCtrll->P2PTable.Client[i];
    kxpeer::Invitation inv;
    inv.status = 0;
    inv.groupOwner = true;
    inv.operatingChannel = static_cast<uint8_t>(channel_);
    inv.groupBssid = kGroupBssid;
    inv.channels = kxpeer::P2pDeviceConfig::DefaultChannels();
    kxpeer::ProvisionDiscovery pd;
    pd.configMethod = 0x0080;
    struct Case {
        const char* name;
        uint8_t subtype;
        bool fromStranger;
        ULONG peerState;
        uint8_t requestToken;  // the token this device's request carried
        uint8_t token;         // the response's
        uint8_t status;
    } const cases[] = {
        {"invitation: peer not invited", kxpeer::kP2pInvitationResponse, false, P2PSTATE_DISCOVERY, 5, 5, 0},
        {"invitation: wrong token", kxpeer::kP2pInvitationResponse, false, P2PSTATE_SENT_INVITE_REQ, 5, 6, 0},
        {"invitation: refusal with a wrong token", kxpeer::kP2pInvitationResponse, false, P2PSTATE_SENT_INVITE_REQ, 5,
         6, 7},
        {"invitation: from a stranger", kxpeer::kP2pInvitationResponse, true, P2PSTATE_SENT_INVITE_REQ, 5, 5, 0},
        {"provision: peer not asked", kxpeer::kP2pProvDiscResponse, false, P2PSTATE_DISCOVERY, 7, 7, 0},
        {"provision: wrong token", kxpeer::kP2pProvDiscResponse, false, P2PSTATE_SENT_PROVISION_REQ, 7, 8, 0},
        {"provision: from a stranger", kxpeer::kP2pProvDiscResponse, true, P2PSTATE_SENT_PROVISION_REQ, 7, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        cfg->InvitedToGroup = 0;
        cfg->Dpid = P2P_DPID_NONE;
        e->P2pClientState = c.peerState;
        e->DialogToken = c.requestToken;
        e->GeneralToken = c.requestToken;
        e->Rule = P2P_IS_GO;
        e->ConfigMethod = 0x0188;
        e->P2pFlag = 0;
        e->ConfigTimeOut = 200;  // the upkeep asks a waiting peer again only much later
        const UCHAR errorCode = cfg->ErrorCode;
        const USHORT ownMethod = cfg->ConfigMethod;
        inv.status = c.status;
        const kxpeer::Bytes elements = c.subtype == kxpeer::kP2pInvitationResponse
                                           ? kxpeer::InvitationElements(kxpeer::kP2pInvitationResponse, inv)
                                           : kxpeer::ProvisionDiscoveryElements(kxpeer::kP2pProvDiscResponse, pd);
        (c.fromStranger ? stranger : peer).SendPublicAction(own_, c.subtype, c.token, elements);
        Run();
        EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
        EXPECT_EQ(e->P2pClientState, c.peerState);
        EXPECT_EQ(e->ConfigMethod, 0x0188);
        EXPECT_EQ(e->P2pFlag, 0);
        EXPECT_EQ(cfg->InvitedToGroup, 0);
        EXPECT_EQ(cfg->Dpid, P2P_DPID_NONE);
        EXPECT_EQ(cfg->ConfigMethod, ownMethod);
        EXPECT_EQ(cfg->ErrorCode, errorCode);
        EXPECT_NE(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
        EXPECT_EQ(P2pGroupTabSearch(pAd, kStranger.data()), P2P_NO_ENTRY);
    }
    // The provision response to the request itself (its token, from the asked peer) is taken.
    e->P2pClientState = P2PSTATE_SENT_PROVISION_REQ;
    e->GeneralToken = 9;
    e->Rule = P2P_IS_CLIENT;
    peer.SendPublicAction(own_, kxpeer::kP2pProvDiscResponse, 9,
                          kxpeer::ProvisionDiscoveryElements(kxpeer::kP2pProvDiscResponse, pd));
    Run();
    EXPECT_EQ(e->ConfigMethod, 0x0080);
    EXPECT_EQ(cfg->Dpid, 4);
}

}  // namespace test_p2p_invite_host
