// Group formation decisions on the Wi-Fi Direct core: which step the driver takes towards a peer seen in
// discovery, by the peer's state and flags and the port's role (negotiation, invitation, re-invocation,
// provision discovery, GO discoverability, nothing); the provision method asked of a peer; ending one
// connection as group owner and as client; a client's bandwidth against the station link and the
// per-role centre channels. Frames of the invitation and provision layers are not asserted here: a row
// whose step sends one names both the state before and after sending.
#include <cstring>
#include <vector>

#include "driver/mlme/bss_table.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_formation.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/ht_cfg.h"
#include "driver/sta/sanity.h"
#include "driver/usb/mgmt_ring.h"
#include "tests/p2p/p2p_fixture.h"
#include "tests/p2p/p2p_perst_fixture.h"

namespace test_p2p_formation {

using kxtest::Mac;

const Mac kPeerAddr = {0x02, 0x70, 0x00, 0x00, 0x00, 0x07};
const Mac kGoAddr = {0x02, 0x70, 0x00, 0x00, 0x00, 0x60};

class P2pFormationTest : public kxtest::P2pCoreFixture {
  protected:
    void SetUp() override {
        P2pCoreFixture::SetUp();
        SetChannels({1, 6, 11});
        pPort->CommonCfg.P2pControl = P2P_CONTROL_ENABLE_WIFI_DIRECT;
        ASSERT_EQ(P2pInitConfig(pAd), NDIS_STATUS_SUCCESS);
        P2pEnableDefaults(pAd);
        ASSERT_EQ(MlmeInitMemory(pAd, 4, 2048), NDIS_STATUS_SUCCESS);
        pAd->Mlme.HandlerRunning = TRUE;  // what the procedures queue stays for the test to read
        Drain();
    }
    void TearDown() override {
        Drain();
        pAd->Mlme.HandlerRunning = FALSE;
        MlmeFreeMemoryHandler(pAd);
        CleanUpMLMEWaitQueue(pAd);  // the negotiation requests handed to the ring (no bus takes them here)
        P2pCoreFixture::TearDown();
    }
    struct Msg {
        ULONG machine, type;
        std::vector<UCHAR> body;
    };
    std::vector<Msg> Drain() {
        std::vector<Msg> out;
        MLME_QUEUE_ELEM* e = nullptr;
        while (MlmeDequeue(&pAd->Mlme.Queue, &e)) {
            out.push_back({e->Machine, e->MsgType, std::vector<UCHAR>(e->Msg, e->Msg + e->MsgLen)});
            e->Occupied = FALSE;
        }
        return out;
    }
    UCHAR Insert(const Mac& a, ULONG state) {
        const UCHAR i = P2pGroupTabInsert(pAd, a.data(), state, nullptr, 0);
        EXPECT_LT(i, MAX_P2P_GROUP_SIZE);
        return i;
    }
    P2P_CLIENT_ENTRY& Entry(UCHAR i) { return ctl->P2PTable.Client[i]; }
    // One stored persistent group: this device was a client of kPeerAddr's group "DIRECT-ps".
    void StorePersistentGroup() {
        ASSERT_TRUE(kxtest::StoreOnePersistentGroup(pAd, P2P_IS_CLIENT, kPeerAddr.data(), "DIRECT-ps"));
    }
};

// The step towards a peer seen in discovery, by its state and flags and the port's role. A row whose step
// sends an invitation or provision request accepts the state before sending (nothing went out) and after.
TEST_F(P2pFormationTest, ConnectAfterScanChoosesTheStepByPeerStateAndFlags) {
    struct Row {
        const char* name;
        ULONG peerState;
        UCHAR flags, grpCap, devCap, rule;
        ULONG connectState;
        ULONG subtype;
        bool persistentOn, stored;
        UCHAR waitReq;
        ULONG wantPeer, wantPeerSent;  // peer state: nothing went out / the frame went out
        ULONG wantConnect, wantConnectSent;
        UCHAR configMode = 0;
    };
    const UCHAR kNego = P2PFLAG_PASSED_NEGO_REQ;
    const UCHAR kPerst = P2P_GRPCAP_PERSISTENT;
    const Row rows[] = {
        {"device, idle: GO negotiation starts", P2PSTATE_DISCOVERY, 0, 0, 0, P2P_IS_CLIENT, P2P_CONNECT_IDLE, 0, false,
         false, 0, P2PSTATE_SENT_GO_NEG_REQ, P2PSTATE_SENT_GO_NEG_REQ, P2P_ANY_IN_FORMATION_AS_CLIENT,
         P2P_ANY_IN_FORMATION_AS_CLIENT},
        {"device, looking (14): GO negotiation starts", P2PSTATE_DISCOVERY, 0, 0, 0, P2P_IS_CLIENT, P2P_CONNECT_LOOKING,
         0, false, false, 0, P2PSTATE_SENT_GO_NEG_REQ, P2PSTATE_SENT_GO_NEG_REQ, P2P_ANY_IN_FORMATION_AS_CLIENT,
         P2P_ANY_IN_FORMATION_AS_CLIENT},
        {"device waited for: only its request is awaited", P2PSTATE_DISCOVERY, 0, 0, 0, P2P_IS_CLIENT, P2P_CONNECT_IDLE,
         0, false, false, 1, P2PSTATE_CONNECT_COMMAND, P2PSTATE_CONNECT_COMMAND, P2P_CONNECT_IDLE, P2P_CONNECT_IDLE},
        {"device that is to own the group (rule 1): nothing", P2PSTATE_DISCOVERY, 0, 0, 0, P2P_IS_GO, P2P_CONNECT_IDLE,
         0, false, false, 0, P2PSTATE_DISCOVERY, P2PSTATE_DISCOVERY, P2P_CONNECT_IDLE, P2P_CONNECT_IDLE},
        {"persistent peer, stored group: re-invoked", P2PSTATE_DISCOVERY, 0, kPerst, 0x20, P2P_IS_CLIENT,
         P2P_CONNECT_IDLE, 0, true, true, 0, P2PSTATE_INVITE_COMMAND, P2PSTATE_SENT_INVITE_REQ, P2P_CONNECT_IDLE,
         P2P_INVITE},
        {"persistent peer that passed negotiation: negotiation", P2PSTATE_DISCOVERY, kNego, kPerst, 0x20, P2P_IS_CLIENT,
         P2P_CONNECT_IDLE, 0, true, true, 0, P2PSTATE_SENT_GO_NEG_REQ, P2PSTATE_SENT_GO_NEG_REQ,
         P2P_ANY_IN_FORMATION_AS_CLIENT, P2P_ANY_IN_FORMATION_AS_CLIENT},
        {"persistent peer, nothing stored: negotiation", P2PSTATE_DISCOVERY, 0, kPerst, 0x20, P2P_IS_CLIENT,
         P2P_CONNECT_IDLE, 0, true, false, 0, P2PSTATE_SENT_GO_NEG_REQ, P2PSTATE_SENT_GO_NEG_REQ,
         P2P_ANY_IN_FORMATION_AS_CLIENT, P2P_ANY_IN_FORMATION_AS_CLIENT},
        {"persistent groups off: negotiation", P2PSTATE_DISCOVERY, 0, kPerst, 0x20, P2P_IS_CLIENT, P2P_CONNECT_IDLE, 0,
         false, true, 0, P2PSTATE_SENT_GO_NEG_REQ, P2PSTATE_SENT_GO_NEG_REQ, P2P_ANY_IN_FORMATION_AS_CLIENT,
         P2P_ANY_IN_FORMATION_AS_CLIENT},
        {"group owner, peer without invitation capability: nothing sent", P2PSTATE_DISCOVERY, 0, 0, 0, P2P_IS_CLIENT,
         P2P_I_AM_GO_OP, PORTSUBTYPE_P2PGO, false, false, 0, P2PSTATE_INVITE_COMMAND, P2PSTATE_INVITE_COMMAND,
         P2P_I_AM_GO_OP, P2P_I_AM_GO_OP},
        {"group owner, peer that can be invited: invited", P2PSTATE_DISCOVERY, 0, 0, 0x20, P2P_IS_CLIENT,
         P2P_I_AM_GO_OP, PORTSUBTYPE_P2PGO, false, false, 0, P2PSTATE_INVITE_COMMAND, P2PSTATE_INVITE_COMMAND,
         P2P_I_AM_GO_OP, P2P_I_AM_GO_OP},
        {"group owner, persistent peer, nothing stored: invited without re-invocation", P2PSTATE_DISCOVERY, 0, kPerst,
         0x20, P2P_IS_CLIENT, P2P_I_AM_GO_OP, PORTSUBTYPE_P2PGO, true, false, 0, P2PSTATE_INVITE_COMMAND,
         P2PSTATE_INVITE_COMMAND, P2P_I_AM_GO_OP, P2P_I_AM_GO_OP},
        {"client, peer that passed negotiation: nothing", P2PSTATE_DISCOVERY, kNego, 0, 0x20, P2P_IS_CLIENT,
         P2P_I_AM_CLIENT_OP, 1, false, false, 0, P2PSTATE_DISCOVERY, P2PSTATE_DISCOVERY, P2P_I_AM_CLIENT_OP,
         P2P_I_AM_CLIENT_OP},
        {"running group, persistent groups off: nothing", P2PSTATE_DISCOVERY_GO, 0, kPerst, 0x20, P2P_IS_GO,
         P2P_CONNECT_IDLE, 0, false, true, 0, P2PSTATE_DISCOVERY_GO, P2PSTATE_DISCOVERY_GO, P2P_CONNECT_IDLE,
         P2P_CONNECT_IDLE},
        {"running group, last classic mode (31), persistent groups off: nothing", P2PSTATE_DISCOVERY_GO, 0, 0, 0x20,
         P2P_IS_GO, P2P_CONNECT_IDLE, 0, false, false, 0, P2PSTATE_DISCOVERY_GO, P2PSTATE_DISCOVERY_GO,
         P2P_CONNECT_IDLE, P2P_CONNECT_IDLE, 31},
        {"running group, first service mode (32): provisioned first", P2PSTATE_DISCOVERY_GO, 0, 0, 0x20, P2P_IS_GO,
         P2P_CONNECT_IDLE, 0, false, false, 0, P2PSTATE_PROVISION_COMMAND, P2PSTATE_PROVISION_COMMAND, P2P_CONNECT_IDLE,
         P2P_CONNECT_IDLE, 32},
        {"forming a group already, persistent peer, stored: left alone", P2PSTATE_DISCOVERY, 0, kPerst, 0x20,
         P2P_IS_CLIENT, P2P_ANY_IN_FORMATION_AS_GO, 0, true, true, 0, P2PSTATE_DISCOVERY, P2PSTATE_DISCOVERY,
         P2P_ANY_IN_FORMATION_AS_GO, P2P_ANY_IN_FORMATION_AS_GO},
        {"running persistent group, stored: re-invoked", P2PSTATE_DISCOVERY_GO, 0, kPerst, 0x20, P2P_IS_GO,
         P2P_CONNECT_IDLE, 0, true, true, 0, P2PSTATE_INVITE_COMMAND, P2PSTATE_SENT_INVITE_REQ, P2P_CONNECT_IDLE,
         P2P_INVITE},
        {"running persistent group, nothing stored: provision discovery", P2PSTATE_DISCOVERY_GO, 0, kPerst, 0x20,
         P2P_IS_GO, P2P_CONNECT_IDLE, 0, true, false, 0, P2PSTATE_DISCOVERY_GO, P2PSTATE_SENT_PROVISION_REQ,
         P2P_CONNECT_IDLE, P2P_CONNECT_IDLE},
        {"running group, not persistent: provision discovery", P2PSTATE_DISCOVERY_GO, 0, 0, 0x20, P2P_IS_GO,
         P2P_CONNECT_IDLE, 0, true, true, 0, P2PSTATE_DISCOVERY_GO, P2PSTATE_SENT_PROVISION_REQ, P2P_CONNECT_IDLE,
         P2P_CONNECT_IDLE},
        {"client of another group without its owner known: nothing", P2PSTATE_DISCOVERY_CLIENT, 0, 0, 0, P2P_IS_CLIENT,
         P2P_CONNECT_IDLE, 0, false, false, 0, P2PSTATE_DISCOVERY_CLIENT, P2PSTATE_DISCOVERY_CLIENT, P2P_CONNECT_IDLE,
         P2P_CONNECT_IDLE},
        {"peer already negotiating: nothing", P2PSTATE_SENT_GO_NEG_REQ, 0, 0, 0, P2P_IS_CLIENT, P2P_CONNECT_IDLE, 0,
         false, false, 0, P2PSTATE_SENT_GO_NEG_REQ, P2PSTATE_SENT_GO_NEG_REQ, P2P_CONNECT_IDLE, P2P_CONNECT_IDLE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2pGroupTabInit(pAd);
        P2pPerstTabClean(pAd);
        if (r.stored) StorePersistentGroup();
        pPort->CommonCfg.P2pControl =
            P2P_CONTROL_ENABLE_WIFI_DIRECT | (r.persistentOn ? P2P_CONTROL_ENABLE_PRESISTENT : 0);
        pPort->PortSubtype = r.subtype;
        cfg->P2PConnectState = r.connectState;
        cfg->bWaitGoNegReq = r.waitReq;
        cfg->P2pConfigMode = r.configMode;
        cfg->P2pMsCommand = 0;
        cfg->Dpid = 4;
        cfg->P2pCounter.ScanRoundBase = 25;
        P2pClearConnectingEntry(pAd, pPort);
        std::memcpy(cfg->ConnectingMAC[0], kPeerAddr.data(), 6);
        cfg->ConnectingIndex = 0;
        const UCHAR i = Insert(kPeerAddr, r.peerState);
        P2P_CLIENT_ENTRY& e = Entry(i);
        e.P2pClientState = r.peerState;
        e.P2pFlag = r.flags;
        e.GrpCap = r.grpCap;
        e.DevCap = r.devCap;
        e.Rule = r.rule;
        e.ConfigMethod = P2P_CONFIG_METHOD_PUSHBUTTON;
        e.ListenChannel = 6;
        EXPECT_TRUE(P2pConnectAfterScan(pAd, pPort, FALSE, i));
        const bool sent = e.P2pClientState == r.wantPeerSent && e.P2pClientState != r.wantPeer;
        EXPECT_TRUE(e.P2pClientState == r.wantPeer || e.P2pClientState == r.wantPeerSent) << e.P2pClientState;
        EXPECT_EQ(cfg->P2PConnectState, sent ? r.wantConnectSent : r.wantConnect);
        if (r.wantPeer == P2PSTATE_INVITE_COMMAND && r.stored && r.persistentOn) {
            // Re-invocation loads the stored group into the port.
            EXPECT_EQ(Text(cfg->SSID, cfg->SsidLength), "DIRECT-ps");
            EXPECT_EQ(Text(pPort->PortCfg.Ssid, pPort->PortCfg.SsidLen), "DIRECT-ps");
            EXPECT_EQ(std::memcmp(cfg->Bssid, kPeerAddr.data(), 6), 0);
        }
        if (e.P2pClientState == P2PSTATE_SENT_GO_NEG_REQ && r.peerState != P2PSTATE_SENT_GO_NEG_REQ) {
            EXPECT_EQ(e.StateCount, 0);
            EXPECT_EQ(cfg->P2pCounter.ScanRoundBase, 40u);  // the discovery scan was stopped
        }
        // A peer commanded to invitation or negotiation stops the search and leaves the list of wanted
        // addresses; a peer left alone leaves both (a client of another group leaves the list all the same).
        const bool alone = r.wantPeer == r.peerState && r.wantPeerSent == r.peerState;
        const bool commanded =
            !alone && (r.wantPeer == P2PSTATE_INVITE_COMMAND || r.wantPeer == P2PSTATE_CONNECT_COMMAND ||
                       r.wantPeer == P2PSTATE_SENT_GO_NEG_REQ);
        if (commanded || alone) {
            EXPECT_EQ(cfg->P2pCounter.ScanRoundBase, commanded ? 40u : 25u);
            EXPECT_EQ(std::memcmp(cfg->ConnectingMAC[0], kPeerAddr.data(), 6) == 0,
                      alone && r.peerState != P2PSTATE_DISCOVERY_CLIENT);
        }
    }
    EXPECT_FALSE(P2pConnectAfterScan(pAd, pPort, FALSE, MAX_P2P_GROUP_SIZE));
    cfg->P2pConfigMode = 0;
}

// The connect step on its own: from a running group owner's beacon a commanded peer is joined at once and
// a GO-discoverability peer is asked through its owner; otherwise by the peer's rule and the port's state.
TEST_F(P2pFormationTest, ConnectActionJoinsFromABeaconAndOtherwiseFollowsRuleAndConnectState) {
    struct Row {
        const char* name;
        BOOLEAN beacon;
        ULONG peerState;
        UCHAR rule;
        ULONG connectState;
        ULONG wantPeer, wantConnect;
        UCHAR configMode = 0;
        bool stored = false;  // a persistent group stored (persistent groups off)
    };
    const Row rows[] = {
        {"beacon, invite command: joined", TRUE, P2PSTATE_INVITE_COMMAND, P2P_IS_CLIENT, P2P_CONNECT_IDLE,
         P2PSTATE_INVITE_COMMAND, P2P_ANY_IN_FORMATION_AS_CLIENT},
        {"beacon, connect command: joined", TRUE, P2PSTATE_CONNECT_COMMAND, P2P_IS_CLIENT, P2P_CONNECT_IDLE,
         P2PSTATE_CONNECT_COMMAND, P2P_ANY_IN_FORMATION_AS_CLIENT},
        {"beacon, discovery only: nothing", TRUE, P2PSTATE_DISCOVERY, P2P_IS_CLIENT, P2P_CONNECT_IDLE,
         P2PSTATE_DISCOVERY, P2P_CONNECT_IDLE},
        {"peer owns the group: joined", FALSE, P2PSTATE_CONNECT_COMMAND, P2P_IS_GO, P2P_CONNECT_IDLE,
         P2PSTATE_CONNECT_COMMAND, P2P_ANY_IN_FORMATION_AS_CLIENT},
        {"idle, this side owns: negotiation", FALSE, P2PSTATE_CONNECT_COMMAND, P2P_IS_CLIENT, P2P_CONNECT_IDLE,
         P2PSTATE_SENT_GO_NEG_REQ, P2P_ANY_IN_FORMATION_AS_CLIENT},
        {"already forming: nothing", FALSE, P2PSTATE_CONNECT_COMMAND, P2P_IS_CLIENT, P2P_ANY_IN_FORMATION_AS_GO,
         P2PSTATE_CONNECT_COMMAND, P2P_ANY_IN_FORMATION_AS_GO},
        {"not commanded: nothing", FALSE, P2PSTATE_DISCOVERY, P2P_IS_CLIENT, P2P_CONNECT_IDLE, P2PSTATE_DISCOVERY,
         P2P_CONNECT_IDLE},
        {"idle, stored group, last classic mode (31), persistent groups off: negotiation", FALSE,
         P2PSTATE_CONNECT_COMMAND, P2P_IS_CLIENT, P2P_CONNECT_IDLE, P2PSTATE_SENT_GO_NEG_REQ,
         P2P_ANY_IN_FORMATION_AS_CLIENT, 31, true},
        {"idle, stored group, first service mode (32): re-invoked", FALSE, P2PSTATE_CONNECT_COMMAND, P2P_IS_CLIENT,
         P2P_CONNECT_IDLE, P2PSTATE_SENT_INVITE_REQ, P2P_INVITE, 32, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2pGroupTabInit(pAd);
        P2pPerstTabClean(pAd);
        if (r.stored) StorePersistentGroup();
        cfg->P2pConfigMode = r.configMode;
        cfg->P2PConnectState = r.connectState;
        cfg->Dpid = P2P_DPID_NONE;  // no WPS method chosen yet: the join step stops at its first state
        cfg->P2pCounter.CounterAftrGoNego = 77;
        cfg->P2pCounter.ScanRoundBase = 25;
        pPort->WscControl.WscConfigMode = 0;
        const LONG busy = pAd->Mlme.MemHandler.BusyCount;
        const UCHAR i = Insert(kPeerAddr, r.peerState);
        Entry(i).P2pClientState = r.peerState;
        Entry(i).Rule = r.rule;
        P2pConnectAction(pAd, pPort, r.beacon, i);
        EXPECT_EQ(Entry(i).P2pClientState, r.wantPeer);
        EXPECT_EQ(cfg->P2PConnectState, r.wantConnect);
        EXPECT_EQ(cfg->P2pCounter.CounterAftrGoNego, 0u);
        // A joined group goes on as WPS enrollee; a negotiation request stops the search.
        const bool negotiating = r.wantPeer == P2PSTATE_SENT_GO_NEG_REQ;
        const bool joined = r.wantConnect == P2P_ANY_IN_FORMATION_AS_CLIENT && !negotiating;
        EXPECT_EQ(pPort->WscControl.WscConfigMode, joined ? WSC_ENROLLEE : 0u);
        EXPECT_EQ(cfg->P2pCounter.ScanRoundBase, negotiating ? 40u : 25u);
        EXPECT_EQ(pAd->Mlme.MemHandler.BusyCount, busy);  // every frame buffer given back
    }
    cfg->P2pConfigMode = 0;
}

// A client of another group is reached through its group owner: both enter the GO-discoverability states
// and a search round is scheduled.
TEST_F(P2pFormationTest, AClientOfAnotherGroupIsReachedThroughItsOwner) {
    const UCHAR go = Insert(kGoAddr, P2PSTATE_DISCOVERY_GO);
    const UCHAR cl = Insert(kPeerAddr, P2PSTATE_DISCOVERY_CLIENT);
    Entry(cl).MyGOIndex = go;
    cfg->P2PConnectState = P2P_CONNECT_IDLE;
    cfg->P2pCounter.CounterAftrScanButton = 40;
    EXPECT_TRUE(P2pConnectAfterScan(pAd, pPort, FALSE, cl));
    EXPECT_EQ(Entry(cl).P2pClientState, P2PSTATE_CLIENT_DISCO_COMMAND);
    EXPECT_EQ(Entry(go).P2pClientState, P2PSTATE_GO_DISCO_COMMAND);
    EXPECT_EQ(cfg->P2PDiscoProvState, P2P_IDLE);
    EXPECT_EQ(cfg->P2pCounter.NextScanRound, 2u);
    // While the port is already in a group the client is left alone.
    Entry(cl).P2pClientState = P2PSTATE_DISCOVERY_CLIENT;
    Entry(go).P2pClientState = P2PSTATE_DISCOVERY_GO;
    cfg->P2PConnectState = P2P_I_AM_CLIENT_OP;
    P2pConnectP2pClient(pAd, cl);
    EXPECT_EQ(Entry(cl).P2pClientState, P2PSTATE_DISCOVERY_CLIENT);
}

// The provision method asked of a peer, by the port's password ID (modes below 32) or by the service
// mode's method; a request that carries the peer's whole set leaves the peer where it was.
TEST_F(P2pFormationTest, ProvisionMethodFollowsPasswordIdOrServiceModeMethod) {
    struct Row {
        const char* name;
        UCHAR mode;
        USHORT dpid, msMethod, peer;
        USHORT want;
        bool asked;
    };
    const USHORT kAll = 0x0188;  // display, push button, keypad
    const Row rows[] = {
        {"no ID: display first", 0, P2P_DPID_NONE, 0xFFFF, kAll, P2P_CONFIG_METHOD_DISPLAY, true},
        {"no ID: label before keypad", 0, P2P_DPID_NONE, 0xFFFF, 0x0104, P2P_CONFIG_METHOD_LABEL, true},
        {"no ID: keypad", 0, P2P_DPID_NONE, 0xFFFF, 0x0180, P2P_CONFIG_METHOD_KEYPAD, true},
        {"no ID: push button only, whole set", 0, P2P_DPID_NONE, 0xFFFF, 0x0080, 0x0080, false},
        {"user PIN, display offered", 0, P2P_DPID_USER, 0xFFFF, kAll, P2P_CONFIG_METHOD_DISPLAY, true},
        {"user PIN, no display: whole set", 0, P2P_DPID_USER, 0xFFFF, 0x0180, 0x0180, false},
        {"push button offered", 0, P2P_DPID_PUSHBUTTON, 0xFFFF, kAll, P2P_CONFIG_METHOD_PUSHBUTTON, true},
        {"registrar PIN, keypad offered", 0, P2P_DPID_REGISTRAR, 0xFFFF, kAll, P2P_CONFIG_METHOD_KEYPAD, true},
        {"PIN ID 0: whole set", 0, P2P_DPID_PIN, 0xFFFF, kAll, kAll, false},
        {"service mode, display: keypad", 32, P2P_DPID_NONE, P2P_CONFIG_METHOD_DISPLAY, kAll, P2P_CONFIG_METHOD_KEYPAD,
         true},
        {"service mode, keypad: display", 40, 4, P2P_CONFIG_METHOD_KEYPAD, kAll, P2P_CONFIG_METHOD_DISPLAY, true},
        {"service mode, push button", 32, 4, P2P_CONFIG_METHOD_PUSHBUTTON, 0, P2P_CONFIG_METHOD_PUSHBUTTON, true},
        {"service mode, none: whole set", 32, 4, 0xFFFF, kAll, kAll, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cfg->P2pConfigMode = r.mode;
        cfg->Dpid = r.dpid;
        cfg->P2pMsConfigMethod = r.msMethod;
        BOOLEAN asked = !r.asked;
        EXPECT_EQ(P2pProvisionMethod(*cfg, r.peer, &asked), r.want);
        EXPECT_EQ(asked != FALSE, r.asked);
    }
    // A peer in the provision state is asked again with its token advanced, stepping over 0.
    const UCHAR i = Insert(kPeerAddr, P2PSTATE_PROVISION_COMMAND);
    Entry(i).P2pClientState = P2PSTATE_PROVISION_COMMAND;
    Entry(i).GeneralToken = 255;
    Entry(i).ConfigMethod = 0x0080;
    cfg->P2pConfigMode = 0;
    cfg->Dpid = P2P_DPID_NONE;
    cfg->P2pCounter.ScanRoundBase = 25;
    EXPECT_TRUE(P2pConnectAfterScan(pAd, pPort, FALSE, i));
    EXPECT_EQ(Entry(i).GeneralToken, 1);
    EXPECT_EQ(Entry(i).P2pClientState, P2PSTATE_PROVISION_COMMAND);
    EXPECT_EQ(cfg->P2pCounter.ScanRoundBase, 40u);  // the search stopped for the request
}

// A known peer becomes the one to provision; an unknown one changes nothing.
// The answer to this device's provision request: the method the peer agreed must fit the password ID the user
// chose (push button with push button, any PIN method with a PIN one); a misfit ends the attempt with error code
// 13 and no negotiation, a fit (or no choice) goes on to the GO negotiation.
TEST_F(P2pFormationTest, ProvisionAnswerWhoseMethodMisfitsTheUsersChoiceEndsTheAttempt) {
    struct Row {
        const char* name;
        USHORT agreed;  // the WSC config method of the answer
        USHORT dpid;    // the user's choice
        bool misfit;
    } rows[] = {
        {"display agreed, push button chosen", 0x0008, 4, true},
        {"label agreed, push button chosen", 0x0004, 4, true},
        {"display agreed, keypad PIN chosen", 0x0008, 1, false},
        {"display agreed, nothing chosen", 0x0008, P2P_DPID_NONE, false},
        {"keypad agreed, push button chosen", 0x0100, 4, false},
        {"push button agreed, keypad PIN chosen", 0x0080, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2pGroupTabInit(pAd);
        Drain();
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        cfg->Dpid = r.dpid;
        cfg->ErrorCode = 0;
        const UCHAR i = Insert(kPeerAddr, P2PSTATE_SENT_PROVISION_REQ);
        P2P_CLIENT_ENTRY& e = Entry(i);
        e.P2pClientState = P2PSTATE_SENT_PROVISION_REQ;
        e.Rule = P2P_IS_CLIENT;
        e.GeneralToken = 5;
        // Header, the public action's fixed part (subtype 8, token 5), a WSC element with Config Methods.
        std::vector<UCHAR> f(24, 0);
        f[0] = 0xD0;
        std::memcpy(&f[10], kPeerAddr.data(), 6);
        f.insert(f.end(), {4, 9, 0x50, 0x6F, 0x9A, 9, 8, 5});
        f.insert(f.end(), {0xDD, 10, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x08, 0x00, 0x02, static_cast<UCHAR>(r.agreed >> 8),
                           static_cast<UCHAR>(r.agreed)});
        MLME_QUEUE_ELEM elem{};
        std::memcpy(elem.Msg, f.data(), f.size());
        elem.MsgLen = static_cast<ULONG>(f.size());
        elem.PortNumber = pPort->PortNumber;
        P2pReceProvisionRspAction(pAd, &elem);
        EXPECT_EQ(cfg->ErrorCode, r.misfit ? P2P_ERROR_INCOMPATIBLE_METHOD : 0);
        EXPECT_EQ(e.P2pClientState == P2PSTATE_DISCOVERY, r.misfit) << P2pDecodeClientState(e.P2pClientState);
    }
    Drain();
}

TEST_F(P2pFormationTest, ResetPeerEntryStartsProvisioningAKnownPeer) {
    EXPECT_FALSE(P2pResetPeerEntry(pAd, pPort, kPeerAddr.data()));
    const UCHAR i = Insert(kPeerAddr, P2PSTATE_DISCOVERY);
    Entry(i).ListenChannel = 11;
    const UCHAR token = Entry(i).GeneralToken;
    cfg->P2PConnectState = P2P_CONNECT_IDLE;
    cfg->P2pCounter.CounterAftrScanButton = 99;
    std::memcpy(cfg->ConnectingMAC[1], kGoAddr.data(), 6);  // an earlier wanted address
    ASSERT_TRUE(P2pResetPeerEntry(pAd, pPort, kPeerAddr.data()));
    EXPECT_EQ(std::memcmp(cfg->ConnectingMAC[1], Mac{}.data(), 6), 0);
    EXPECT_EQ(Entry(i).P2pClientState, P2PSTATE_PROVISION_COMMAND);
    EXPECT_EQ(Entry(i).GeneralToken, static_cast<UCHAR>(token + 1));
    EXPECT_EQ(std::memcmp(cfg->ConnectingMAC[0], kPeerAddr.data(), 6), 0);
    EXPECT_EQ(cfg->PeerListenChannel, 11);
    EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_LOOKING);
    EXPECT_EQ(cfg->ConnectingIndex, P2P_NO_ENTRY);
    EXPECT_EQ(cfg->P2pCounter.CounterAftrScanButton, 0u);
    // With persistent groups on the peer is still the one to provision; a group owner or a station link
    // keeps the port's connect state.
    struct Row {
        const char* name;
        bool persistent;
        ULONG subtype, flags;
        ULONG wantConnect;
    };
    const Row rows[] = {
        {"persistent groups on", true, PORTSUBTYPE_STA, 0, P2P_CONNECT_LOOKING},
        {"group owner", false, PORTSUBTYPE_P2PGO, 0, P2P_CONNECT_IDLE},
        {"station link up", false, PORTSUBTYPE_STA, fOP_STATUS_INFRA_ON, P2P_CONNECT_IDLE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        pPort->CommonCfg.P2pControl =
            P2P_CONTROL_ENABLE_WIFI_DIRECT | (r.persistent ? P2P_CONTROL_ENABLE_PRESISTENT : 0);
        pPort->PortSubtype = r.subtype;
        pPort->OpStatusFlags = r.flags;
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        Entry(i).P2pClientState = P2PSTATE_DISCOVERY;
        ASSERT_TRUE(P2pResetPeerEntry(pAd, pPort, kPeerAddr.data()));
        EXPECT_EQ(Entry(i).P2pClientState, P2PSTATE_PROVISION_COMMAND);
        EXPECT_EQ(cfg->P2PConnectState, r.wantConnect);
    }
    pPort->CommonCfg.P2pControl = P2P_CONTROL_ENABLE_WIFI_DIRECT;
    pPort->PortSubtype = PORTSUBTYPE_STA;
    pPort->OpStatusFlags = 0;
}

// Joining a running group: provision first; after its invitation with display or push button, at once.
TEST_F(P2pFormationTest, ConnectP2pGoProvisionsFirstOrJoinsAnInvitingOwner) {
    const UCHAR i = Insert(kGoAddr, P2PSTATE_DISCOVERY_GO);
    P2P_CLIENT_ENTRY& e = Entry(i);
    std::memcpy(e.Ssid, "DIRECT-go-ssid", 14);
    e.SsidLen = 14;
    std::memcpy(e.bssid, kGoAddr.data(), 6);
    e.OpChannel = 11;
    e.ConfigMethod = P2P_CONFIG_METHOD_PUSHBUTTON;
    e.P2pFlag = P2PFLAG_GOT_INVITE_REQ;
    cfg->Dpid = P2P_DPID_NONE;
    cfg->P2PConnectState = P2P_I_AM_CLIENT_OP;
    EXPECT_FALSE(P2pConnectP2pGo(pAd, pPort, i));
    cfg->P2PConnectState = P2P_ANY_IN_FORMATION_AS_GO;
    EXPECT_FALSE(P2pConnectP2pGo(pAd, pPort, i));
    cfg->P2PConnectState = P2P_CONNECT_IDLE;
    cfg->P2pConfigMode = 0;
    ASSERT_TRUE(P2pConnectP2pGo(pAd, pPort, i));
    EXPECT_EQ(e.P2pClientState, P2PSTATE_PROVISION_COMMAND);
    EXPECT_EQ(e.ConfigTimeOut, 250);
    EXPECT_EQ(Text(cfg->SSID, cfg->SsidLength), "DIRECT-go-ssid");
    cfg->P2pConfigMode = 32;
    ASSERT_TRUE(P2pConnectP2pGo(pAd, pPort, i));
    EXPECT_EQ(cfg->P2PConnectState, P2P_ANY_IN_FORMATION_AS_CLIENT);
    EXPECT_EQ(e.P2pClientState, P2PSTATE_GO_WPS);
    EXPECT_EQ(std::memcmp(pPort->PortCfg.Bssid, kGoAddr.data(), 6), 0);
    EXPECT_EQ(Text(pPort->PortCfg.Ssid, pPort->PortCfg.SsidLen), "DIRECT-go-ssid");
    EXPECT_EQ(cfg->GroupOpChannel, 11);
    EXPECT_NE(e.P2pFlag & P2PFLAG_PROVISIONED, 0);
}

// A running group's owner is joined at once only in a service mode (32 and above), after its invitation, and
// when its methods are exactly display or exactly push button; every other case provisions first. Either way
// the group's SSID replaces the whole SSID buffers (whole buffers are copied on when the group starts), at
// most 32 bytes of it.
TEST_F(P2pFormationTest, ConnectP2pGoJoinsAtOnceOnlyInAServiceModeAfterAnInvitationByDisplayOrPushButton) {
    struct Row {
        const char* name;
        UCHAR mode;
        UCHAR flags;
        USHORT methods;
        bool join;
        UCHAR ssidLen = 14;
    };
    const Row rows[] = {
        {"last classic mode (31), invited, push button: provision", 31, P2PFLAG_GOT_INVITE_REQ,
         P2P_CONFIG_METHOD_PUSHBUTTON, false},
        {"first service mode (32), invited, push button: joined", 32, P2PFLAG_GOT_INVITE_REQ,
         P2P_CONFIG_METHOD_PUSHBUTTON, true},
        {"service mode, invited, display: joined", 40, P2PFLAG_GOT_INVITE_REQ, P2P_CONFIG_METHOD_DISPLAY, true},
        {"service mode, not invited: provision", 32, 0, P2P_CONFIG_METHOD_PUSHBUTTON, false},
        {"service mode, invited, keypad: provision", 32, P2PFLAG_GOT_INVITE_REQ, P2P_CONFIG_METHOD_KEYPAD, false},
        {"service mode, invited, display and push button: provision", 32, P2PFLAG_GOT_INVITE_REQ,
         P2P_CONFIG_METHOD_DISPLAY | P2P_CONFIG_METHOD_PUSHBUTTON, false},
        {"SSID length 33, provision: 32 bytes", 0, 0, P2P_CONFIG_METHOD_PUSHBUTTON, false, 33},
        {"SSID length 40, joined: 32 bytes", 32, P2PFLAG_GOT_INVITE_REQ, P2P_CONFIG_METHOD_PUSHBUTTON, true, 40},
        {"SSID length 33, joined: 32 bytes", 32, P2PFLAG_GOT_INVITE_REQ, P2P_CONFIG_METHOD_PUSHBUTTON, true, 33},
    };
    const char kSsid[] = "DIRECT-go-ssid-and-32-bytes-more";
    static_assert(sizeof(kSsid) == 33);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2pGroupTabInit(pAd);
        const UCHAR i = Insert(kGoAddr, P2PSTATE_DISCOVERY_GO);
        P2P_CLIENT_ENTRY& e = Entry(i);
        std::memcpy(e.Ssid, kSsid, 32);
        e.SsidLen = r.ssidLen;
        std::memcpy(e.bssid, kGoAddr.data(), 6);
        e.OpChannel = 11;
        e.ConfigMethod = r.methods;
        e.P2pFlag = r.flags;
        cfg->Dpid = P2P_DPID_NONE;
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        cfg->P2pConfigMode = r.mode;
        std::memset(cfg->Bssid, 0, 6);
        std::memset(cfg->SSID, 'x', sizeof(cfg->SSID));  // an earlier, longer SSID
        cfg->SsidLength = sizeof(cfg->SSID);
        std::memset(pPort->PortCfg.Ssid, 'x', sizeof(pPort->PortCfg.Ssid));
        pPort->PortCfg.SsidLen = sizeof(pPort->PortCfg.Ssid);
        pPort->WscControl.WscConfigMode = 0;
        ASSERT_TRUE(P2pConnectP2pGo(pAd, pPort, i));
        EXPECT_EQ(e.P2pClientState, r.join ? P2PSTATE_GO_WPS : P2PSTATE_PROVISION_COMMAND);
        EXPECT_EQ(cfg->P2PConnectState, r.join ? P2P_ANY_IN_FORMATION_AS_CLIENT : P2P_CONNECT_IDLE);
        EXPECT_EQ((e.P2pFlag & P2PFLAG_PROVISIONED) != 0, r.join);
        const size_t n = r.ssidLen < 32 ? r.ssidLen : 32;
        const std::string want = std::string(kSsid, n) + std::string(32 - n, '\0');
        EXPECT_EQ(cfg->SsidLength, n);
        EXPECT_EQ(Text(cfg->SSID, sizeof(cfg->SSID)), want);
        if (r.join) {
            EXPECT_EQ(pPort->PortCfg.SsidLen, n);
            EXPECT_EQ(Text(pPort->PortCfg.Ssid, sizeof(pPort->PortCfg.Ssid)), want);
            EXPECT_EQ(std::memcmp(cfg->Bssid, kGoAddr.data(), 6), 0);
        }
        EXPECT_EQ(pPort->WscControl.WscConfigMode, r.join ? WSC_ENROLLEE : 0u);  // a joined group goes on by WPS
    }
    cfg->P2pConfigMode = 0;
}

// Indices past the peer table, missing ports and addresses, roles other than owner and client and a peer in
// no connect state are refused without a frame or a change: the invitation by role and the invitation, the
// GO discoverability request, the connect steps, joining a running group, the provision reset and the
// negotiation start.
TEST_F(P2pFormationTest, IndicesPastThePeerTableAndMissingPortsAreRefused) {
    const UCHAR cl = Insert(kPeerAddr, P2PSTATE_CLIENT_DISCO_COMMAND);
    Entry(cl).P2pClientState = P2PSTATE_CLIENT_DISCO_COMMAND;
    Entry(cl).DevCap = P2P_DEVCAP_INVITATION;
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    const LONG busy = pAd->Mlme.MemHandler.BusyCount;
    const UCHAR token = cfg->Token;
    EXPECT_FALSE(P2pInviteAsRule(pAd, pPort, P2P_IS_GO, MAX_P2P_GROUP_SIZE));
    EXPECT_FALSE(P2pClientDiscovery(pAd, pPort, kGoAddr.data(), MAX_P2P_GROUP_SIZE));
    EXPECT_FALSE(P2pConnectAfterScan(pAd, nullptr, FALSE, cl));
    EXPECT_FALSE(P2pInvite(pAd, nullptr, kPeerAddr.data(), P2P_PERST_NONE, cl));
    EXPECT_FALSE(P2pInviteAsRule(pAd, pPort, 0, cl));
    EXPECT_FALSE(P2pInviteAsRule(pAd, pPort, 3, cl));
    EXPECT_FALSE(P2pInvite(pAd, pPort, kPeerAddr.data(), P2P_PERST_NONE, MAX_P2P_GROUP_SIZE));
    EXPECT_FALSE(P2pInvite(pAd, pPort, kPeerAddr.data(), 0, MAX_P2P_GROUP_SIZE));
    cfg->P2PConnectState = P2P_CONNECT_IDLE;
    EXPECT_FALSE(P2pConnectP2pGo(pAd, pPort, MAX_P2P_GROUP_SIZE));
    EXPECT_FALSE(P2pConnectP2pGo(pAd, nullptr, cl));
    EXPECT_FALSE(P2pResetPeerEntry(pAd, pPort, nullptr));
    EXPECT_EQ(P2pStartGroupForm(pAd, pPort, kPeerAddr.data(), MAX_P2P_GROUP_SIZE), 0);
    cfg->P2pCounter.CounterAftrGoNego = 77;
    P2pConnectAction(pAd, pPort, FALSE, MAX_P2P_GROUP_SIZE);
    EXPECT_EQ(cfg->P2pCounter.CounterAftrGoNego, 77u);
    // Negotiation starts only towards a peer commanded to connect or merely discovered.
    Entry(cl).P2pClientState = P2PSTATE_SENT_INVITE_REQ;
    EXPECT_EQ(P2pStartGroupForm(pAd, pPort, kPeerAddr.data(), cl), 0);
    EXPECT_EQ(Entry(cl).P2pClientState, P2PSTATE_SENT_INVITE_REQ);
    EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
    EXPECT_EQ(cfg->Token, token);  // no request took a dialog token
    EXPECT_EQ(pAd->Mlme.MemHandler.BusyCount, busy);
    pPort->PortSubtype = PORTSUBTYPE_STA;
}

// The procedures act on the port that P2PCfg.PortNumber names; with no such port (none there, or a number
// past the ports) on the caller's port: a device seen while idle is asked for GO negotiation.
TEST_F(P2pFormationTest, WithoutTheNamedPortTheCallersPortActs) {
    const PPORT port1 = pAd->PortList[1];
    const UCHAR runNumber = cfg->PortNumber;
    pAd->PortList[1] = nullptr;
    for (UCHAR number : {UCHAR{1}, static_cast<UCHAR>(MAX_NUM_OF_PORTS)}) {
        SCOPED_TRACE(number);
        P2pGroupTabInit(pAd);
        cfg->PortNumber = number;
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        const UCHAR i = Insert(kPeerAddr, P2PSTATE_DISCOVERY);
        Entry(i).Rule = P2P_IS_CLIENT;
        EXPECT_TRUE(P2pConnectAfterScan(pAd, pPort, FALSE, i));
        EXPECT_EQ(Entry(i).P2pClientState, P2PSTATE_SENT_GO_NEG_REQ);
        EXPECT_EQ(cfg->P2PConnectState, P2P_ANY_IN_FORMATION_AS_CLIENT);
    }
    pAd->PortList[1] = port1;
    cfg->PortNumber = runNumber;
}

// Re-invoking a stored group that this device owned: the peer is to be the client, and the group's BSSID and
// owner are this device's own address.
TEST_F(P2pFormationTest, ReinvokingAGroupThisDeviceOwnedTakesItsOwnAddress) {
    ASSERT_TRUE(kxtest::StoreOnePersistentGroup(pAd, P2P_IS_GO, pPort->CurrentAddress, "DIRECT-ow"));
    const UCHAR i = Insert(kPeerAddr, P2PSTATE_INVITE_COMMAND);
    Entry(i).DevCap = P2P_DEVCAP_INVITATION;
    std::memset(cfg->Bssid, 0, 6);
    std::memset(cfg->GoDevAddr, 0, 6);
    ASSERT_TRUE(P2pInvite(pAd, pPort, kPeerAddr.data(), 0, i));
    EXPECT_EQ(Entry(i).Rule, P2P_IS_CLIENT);
    EXPECT_EQ(Entry(i).P2pClientState, P2PSTATE_SENT_INVITE_REQ);
    EXPECT_EQ(std::memcmp(cfg->Bssid, pPort->CurrentAddress, 6), 0);
    EXPECT_EQ(std::memcmp(cfg->GoDevAddr, pPort->CurrentAddress, 6), 0);
    EXPECT_EQ(Text(cfg->SSID, cfg->SsidLength), "DIRECT-ow");
}

// Starting GO negotiation with extended listen timing wanted (control bit 0x200000) sets its interval and
// period (4000 and 1000 ms); without the bit they stay as they were.
TEST_F(P2pFormationTest, StartGroupFormSetsExtendedListenTimingWhenWanted) {
    for (bool wanted : {false, true}) {
        SCOPED_TRACE(wanted ? "wanted" : "not wanted");
        P2pGroupTabInit(pAd);
        pPort->CommonCfg.P2pControl = P2P_CONTROL_ENABLE_WIFI_DIRECT | (wanted ? P2P_CONTROL_EXT_LISTEN : 0);
        cfg->ExtListenInterval = 0;
        cfg->ExtListenPeriod = 0;
        cfg->P2PConnectState = P2P_CONNECT_IDLE;
        const UCHAR i = Insert(kPeerAddr, P2PSTATE_CONNECT_COMMAND);
        Entry(i).P2pClientState = P2PSTATE_CONNECT_COMMAND;
        EXPECT_NE(P2pStartGroupForm(pAd, pPort, kPeerAddr.data(), i), 0);
        EXPECT_EQ(Entry(i).P2pClientState, P2PSTATE_SENT_GO_NEG_REQ);
        EXPECT_EQ(cfg->ExtListenInterval, wanted ? 4000 : 0);
        EXPECT_EQ(cfg->ExtListenPeriod, wanted ? 1000 : 0);
    }
    pPort->CommonCfg.P2pControl = P2P_CONTROL_ENABLE_WIFI_DIRECT;
}

// Ending one connection: as group owner the client's MAC entry goes and the authentication and association
// machines are asked to deauthenticate and disassociate it with the reasons of the case (the manual reason
// only after a classic command of the utility, below 32); as client the group is left and discovery starts
// again; any other port, or a buffer without a whole address, changes nothing. A group owner's manual
// disconnect with persistent groups on spends the auto-reconnect attempts of the port that runs the
// procedures when that port is a client: the upkeep then asks for no reconnection.
TEST_F(P2pFormationTest, DisconnectOneConnectionByPortRole) {
    struct Row {
        const char* name;
        ULONG subtype;
        bool macEntry, persistentOn;
        ULONG length;
        NTSTATUS want;
        USHORT deauth, disassoc;
        ULONG wantConnect;
        UCHAR configMode = 0;
        bool runPortClient = false;  // P2PCfg.PortNumber names a second port, a Wi-Fi Direct client
        ULONG wantReconnects = 3;    // CounterAutoReconnectForP2pClient after the call (3 before)
        ULONG peerState = P2PSTATE_CLIENT_OPERATING;
    };
    const Row rows[] = {
        {"GO, client entry, persistent: manual reason", PORTSUBTYPE_P2PGO, true, true, 6, 0, 51, 51, P2P_I_AM_GO_OP},
        {"GO, client entry, persistent, last classic mode (31): manual reason", PORTSUBTYPE_P2PGO, true, true, 6, 0, 51,
         51, P2P_I_AM_GO_OP, 31},
        {"GO, client entry, persistent, first service mode (32): leaving", PORTSUBTYPE_P2PGO, true, true, 6, 0, 3, 8,
         P2P_I_AM_GO_OP, 32},
        {"GO, run port a client, persistent: its reconnects spent", PORTSUBTYPE_P2PGO, true, true, 6, 0, 51, 51,
         P2P_I_AM_GO_OP, 0, true, 10},
        {"GO, run port a client, persistent off: its reconnects kept", PORTSUBTYPE_P2PGO, true, false, 6, 0, 3, 8,
         P2P_I_AM_GO_OP, 0, true, 3},
        {"client, persistent: leaves, its reconnects kept", 1, false, true, 6, 0, 0, 0, P2P_CONNECT_IDLE},
        {"GO, client entry: leaving", PORTSUBTYPE_P2PGO, true, false, 6, 0, 3, 8, P2P_I_AM_GO_OP},
        {"GO, no entry, no clients left: forming again", PORTSUBTYPE_P2PGO, false, true, 6, 0, 3, 8,
         P2P_ANY_IN_FORMATION_AS_GO},
        {"client: leaves the group", 1, false, false, 6, 0, 0, 0, P2P_CONNECT_IDLE},
        {"client, the peer only seen (state 4): kept, to provision and negotiate again", 1, false, false, 6, 0, 0, 0,
         P2P_CONNECT_IDLE, 0, false, 3, P2PSTATE_DISCOVERY_UNKNOWN},
        {"station port: refused", PORTSUBTYPE_STA, false, false, 6, STATUS_UNSUCCESSFUL, 0, 0, P2P_I_AM_GO_OP},
        {"five bytes: refused", PORTSUBTYPE_P2PGO, true, false, 5, STATUS_UNSUCCESSFUL, 0, 0, P2P_I_AM_GO_OP},
    };
    PORT runPort = {};  // a second port as the Wi-Fi Direct client the procedures act on
    runPort.PortNumber = 1;
    runPort.PortSubtype = 1;
    PPORT const port1 = pAd->PortList[1];
    const UCHAR runNumber = cfg->PortNumber;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2pGroupTabInit(pAd);
        Drain();
        pPort->CommonCfg.P2pControl =
            P2P_CONTROL_ENABLE_WIFI_DIRECT | (r.persistentOn ? P2P_CONTROL_ENABLE_PRESISTENT : 0);
        pPort->PortSubtype = r.subtype;
        cfg->P2PConnectState = r.subtype == 1 ? P2P_I_AM_CLIENT_OP : P2P_I_AM_GO_OP;
        cfg->P2pConfigMode = r.configMode;
        pAd->PortList[1] = r.runPortClient ? &runPort : port1;
        cfg->PortNumber = r.runPortClient ? 1 : runNumber;
        cfg->P2pCounter.CounterAutoReconnectForP2pClient = 3;
        cfg->Dpid = 4;
        std::memcpy(cfg->PinCode, "12345670", 8);
        std::memcpy(pPort->WscControl.RegData.PinCode, "12345670", 8);
        pPort->WscControl.RegData.PinHalfLen = 4;
        std::memcpy(cfg->Bssid, kGoAddr.data(), 6);  // a client's group owner
        cfg->P2pCounter.CounterDpidTimeout = 5;
        const ULONG freeEntries = pAd->MacTabPool.FreeList.Number;
        const UCHAR i = Insert(kPeerAddr, r.peerState);
        Entry(i).P2pClientState = r.peerState;
        Entry(i).P2pFlag = P2PFLAG_PROVISIONED | P2PFLAG_PASSED_NEGO_REQ;
        const UCHAR other = Insert(kGoAddr, P2PSTATE_DISCOVERY);
        // The disconnected peer in the scan table on the port's channel.
        BSS_ENTRY& b = pAd->ScanTab.BssEntry[0];
        std::memset(&b, 0, sizeof(b));
        std::memcpy(b.Bssid, kPeerAddr.data(), 6);
        b.Channel = pPort->Channel;
        pAd->ScanTab.BssNr = 1;
        PMAC_TAB_ENTRY pEntry = nullptr;
        if (r.macEntry) {
            pEntry = MacTableInsertEntryWithRole(pAd, pPort, kPeerAddr.data(), FALSE, ROLE_WLANIDX_CLIENT);
            ASSERT_NE(pEntry, nullptr);
            pEntry->ValidAsCLI = 1;
            pEntry->P2pInfo.P2pClientState = P2PSTATE_CLIENT_OPERATING;
        }
        EXPECT_EQ(P2pDisconnectOneConnection(pAd, pPort, r.length, kPeerAddr.data()), r.want);
        const auto msgs = Drain();
        if (r.want != 0) {
            EXPECT_EQ(Text(cfg->PinCode, 8), "12345670");
            EXPECT_EQ(Text(pPort->WscControl.RegData.PinCode, 8), "12345670");
            EXPECT_EQ(pPort->WscControl.RegData.PinHalfLen, 4);
            EXPECT_EQ(cfg->P2PConnectState, r.wantConnect);
            EXPECT_TRUE(msgs.empty());
            if (pEntry != nullptr) MacTableDeleteAndResetEntry(pAd, pPort, pEntry->wcid, kPeerAddr.data(), TRUE);
            continue;
        }
        EXPECT_EQ(cfg->P2PConnectState, r.wantConnect);
        EXPECT_EQ(cfg->P2pCounter.CounterAutoReconnectForP2pClient, r.wantReconnects);
        EXPECT_EQ(cfg->PinCode[0], 0);
        EXPECT_EQ(Text(pPort->WscControl.RegData.PinCode, 8), std::string(8, '\0'));
        EXPECT_EQ(pPort->WscControl.RegData.PinHalfLen, 0);
        EXPECT_EQ(cfg->P2pCounter.CounterDpidTimeout, 0xFFFFFFFFu);
        EXPECT_EQ(MacTableLookup(pAd, pPort, kPeerAddr.data()), nullptr);
        EXPECT_EQ(pAd->MacTabPool.FreeList.Number, freeEntries);  // the client's entry is back in the pool
        // A group owner's client leaves the peer table; a client keeps the peers it has only seen, which must be
        // provisioned and negotiate again.
        const UCHAR kept = P2pGroupTabSearch(pAd, kPeerAddr.data());
        EXPECT_EQ(kept < MAX_P2P_GROUP_SIZE, r.subtype == 1 && r.peerState <= P2PSTATE_DISCOVERY_UNKNOWN);
        if (kept < MAX_P2P_GROUP_SIZE) {
            EXPECT_EQ(Entry(kept).P2pFlag & (P2PFLAG_PROVISIONED | P2PFLAG_PASSED_NEGO_REQ), 0);
        }
        if (r.subtype == PORTSUBTYPE_P2PGO) {
            EXPECT_EQ(cfg->Dpid, P2P_DPID_NONE);
            ASSERT_EQ(msgs.size(), 2u);
            const ULONG machines[2] = {MLME_MACHINE_AP_AUTH, MLME_MACHINE_AP_ASSOC};
            const USHORT reasons[2] = {r.deauth, r.disassoc};
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(msgs[k].machine, machines[k]);
                EXPECT_EQ(msgs[k].type, 0u);
                ASSERT_EQ(msgs[k].body.size(), sizeof(MLME_DISASSOC_REQ_STRUCT));
                MLME_DISASSOC_REQ_STRUCT req;
                std::memcpy(&req, msgs[k].body.data(), sizeof(req));
                EXPECT_EQ(std::memcmp(req.Addr, kPeerAddr.data(), 6), 0);
                EXPECT_EQ(req.Reason, reasons[k]);
            }
        } else {
            // The client left: it disassociates from its group owner (reason 3), peers past discovery are
            // gone, a search round is due.
            ASSERT_FALSE(msgs.empty());
            EXPECT_EQ(msgs[0].machine, ASSOC_STATE_MACHINE);
            EXPECT_EQ(msgs[0].type, KX2_MLME_DISASSOC_REQ);
            const std::vector<UCHAR> disassoc = {0x02, 0x70, 0x00, 0x00, 0x00, 0x60, 3, 0};
            EXPECT_EQ(msgs[0].body, disassoc);
            EXPECT_EQ(Entry(other).P2pClientState, P2PSTATE_DISCOVERY);
            EXPECT_EQ(BssTableSearchByBssid(&pAd->ScanTab, kPeerAddr.data()), BSS_NOT_FOUND);
            EXPECT_EQ(cfg->P2pCounter.CounterAftrScanButton, 75u);
            EXPECT_EQ(cfg->P2pCounter.NextScanRound, 2u);
            EXPECT_EQ(cfg->P2PDiscoProvState, P2P_IDLE);
            EXPECT_EQ(cfg->DiscoverType, 3u);
        }
        if (r.runPortClient) {
            // The upkeep of a client still authenticating asks for a reconnection only with attempts left.
            cfg->P2PConnectState = P2P_I_AM_CLIENT_ASSOC_AUTH;
            pAd->Mlme.MlmeTickCount = 30;
            P2pPeriodicExec(pAd, pPort);
            int reconnects = 0;
            for (const Msg& m : Drain())
                reconnects += m.machine == MLME_MACHINE_CNTL && m.type == MLME_CNTL_OID_CONNECT_REQ;
            EXPECT_EQ(reconnects, r.wantReconnects < 5 ? 1 : 0);
        }
    }
    pAd->PortList[1] = port1;
    cfg->PortNumber = runNumber;
    pAd->ScanTab.BssNr = 0;
}

// A client's group against the station link on one radio: a 40 MHz group is joined at 20 MHz beside a
// 20 MHz station link, a 20 MHz group is refused beside a 40 MHz station link; other ports always pass.
TEST_F(P2pFormationTest, ClientBandwidthFollowsTheStationLink) {
    struct Row {
        const char* name;
        ULONG portType;
        bool infraUp;
        bool group40;
        UCHAR channel, central;
        BOOLEAN want;
        bool want40;
        UCHAR wantGroupBw;
    };
    const Row rows[] = {
        {"station at 20, group offers 40: joined at 20", PORT_TYPE_P2P_CLIENT, true, true, 6, 6, TRUE, false, 1},
        {"station at 40, group offers 40: kept", PORT_TYPE_P2P_CLIENT, true, true, 6, 8, TRUE, true, 2},
        {"station at 40, group offers 20: refused", PORT_TYPE_P2P_CLIENT, true, false, 6, 8, FALSE, false, 2},
        {"station at 20, group offers 20", PORT_TYPE_P2P_CLIENT, true, false, 6, 6, TRUE, false, 2},
        {"no station link: any", PORT_TYPE_P2P_CLIENT, false, false, 6, 8, TRUE, false, 2},
        {"not a client port", PORT_TYPE_EXT_STA, true, false, 6, 8, TRUE, false, 2},
    };
    // A second port for the client role beside port 0's station link.
    PORT client = {};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::memset(&client, 0, sizeof(client));
        client.bActive = 1;
        client.PortNumber = 1;
        client.PortType = r.portType;
        client.Channel = r.channel;
        client.CentralChannel = r.central;
        client.P2PCfg.GroupBw = 2;
        client.MlmeAux.HtCapability.HtCapInfo = r.group40 ? HT_CAP_INFO_CHANNEL_WIDTH : 0;
        pPort->PortSubtype = PORTSUBTYPE_STA;
        pPort->OpStatusFlags = r.infraUp ? fOP_STATUS_INFRA_ON : 0;
        EXPECT_EQ(P2pDecideHtBw(pAd, &client), r.want);
        EXPECT_EQ((client.MlmeAux.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH) != 0, r.want40);
        EXPECT_EQ(client.P2PCfg.GroupBw, r.wantGroupBw);
    }
    pPort->OpStatusFlags = 0;
}

// Each role's centre channel and extension offset is recorded only for a 40 MHz network with an offset.
TEST_F(P2pFormationTest, CentralChannelIsRecordedPerRole) {
    struct Row {
        const char* name;
        ULONG portType;
        UCHAR central, offset, bw40;
        int role;  // -1: no role record
        bool portChanges;
    };
    const Row rows[] = {
        {"station above", PORT_TYPE_EXT_STA, 8, 1, 1, 0, true},
        {"client below", PORT_TYPE_P2P_CLIENT, 4, 3, 1, 1, true},
        {"group owner", PORT_TYPE_P2P_GO, 40, 1, 1, 2, true},
        {"device port: centre only", PORT_TYPE_P2P_DEVICE, 10, 1, 1, -1, true},
        {"20 MHz network: nothing", PORT_TYPE_EXT_STA, 8, 1, 0, -1, false},
        {"no offset: nothing", PORT_TYPE_P2P_CLIENT, 8, 0, 1, -1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::memset(cfg->CentralChOfRole, 0, sizeof(cfg->CentralChOfRole));
        std::memset(cfg->ExtChanOffsetOfRole, 0, sizeof(cfg->ExtChanOffsetOfRole));
        pPort->PortType = r.portType;
        pPort->CentralChannel = 99;
        MultiChannelSetCentralCh(pAd, pPort, r.central, r.offset, r.bw40);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(cfg->CentralChOfRole[k], k == r.role ? r.central : 0) << k;
            EXPECT_EQ(cfg->ExtChanOffsetOfRole[k], k == r.role ? r.offset : 0) << k;
        }
        EXPECT_EQ(pPort->CentralChannel, r.portChanges ? r.central : 99);
    }
    pPort->PortType = PORT_TYPE_EXT_STA;
}

// The per-period upkeep of the peer table by the peer's state and the port's: a negotiation whose request
// or confirmation is never answered ended (the utility told: error code 12; the unacknowledged confirmation
// is in test_p2p_go_nego_host), a
// device discoverability request whose last answer never came ended, an acknowledged confirmation handed to
// the group step, the wait for an invitation answer's
// acknowledgement, provision requests asked again, a re-invoked group's configuration wait. `periods` is
// when the step is due; one period earlier nothing has changed.
TEST_F(P2pFormationTest, UpkeepTakesEachPeerStateItsStepWhenDue) {
    struct Row {
        const char* name;
        ULONG connectState, peerState;
        UCHAR stateCount, configTimeOut;
        int periods;
        ULONG wantPeer, wantConnect;
        UCHAR wantIntent;  // from 7
        UCHAR wantError = 0;
    };
    const Row rows[] = {
        {"negotiation request unanswered: ends", P2P_ANY_IN_FORMATION_AS_CLIENT, P2PSTATE_SENT_GO_NEG_REQ, 0, 0, 30,
         P2PSTATE_DISCOVERY, P2P_CONNECT_IDLE, 7, P2P_ERROR_NO_ANSWER},
        {"confirmation never received: the responder's wait ends", P2P_ANY_IN_FORMATION_AS_GO, P2PSTATE_WAIT_GO_COMFIRM,
         0, 0, 50, P2PSTATE_DISCOVERY, P2P_CONNECT_IDLE, 7, P2P_ERROR_NO_ANSWER},
        {"device discoverability: the last request unanswered", P2P_CONNECT_LOOKING, P2PSTATE_GO_DISCO_COMMAND,
         P2P_DEV_DISCO_REQUESTS, P2P_DEV_DISCO_ANSWER_WAIT, P2P_DEV_DISCO_ANSWER_WAIT, P2PSTATE_DISCOVERY_GO,
         P2P_CONNECT_LOOKING, 7, P2P_ERROR_NO_ANSWER},
        {"device discoverability: an earlier request unanswered, asked again at the next sighting", P2P_CONNECT_LOOKING,
         P2PSTATE_GO_DISCO_COMMAND, 1, 3, 40, P2PSTATE_GO_DISCO_COMMAND, P2P_CONNECT_LOOKING, 7},
        {"acknowledged confirmation: the group step", P2P_ANY_IN_FORMATION_AS_GO, P2PSTATE_GO_COMFIRM_ACK_SUCCESS, 0, 0,
         1, P2PSTATE_GOT_GO_COMFIRM, P2P_ANY_IN_FORMATION_AS_GO, 7},
        {"provision request: asked again at 3 left", P2P_CONNECT_IDLE, P2PSTATE_SENT_PROVISION_REQ, 0, 10, 7,
         P2PSTATE_PROVISION_COMMAND, P2P_CONNECT_IDLE, 7},
        {"provision request without time: at once", P2P_CONNECT_LOOKING, P2PSTATE_SENT_PROVISION_REQ, 0, 0, 1,
         P2PSTATE_PROVISION_COMMAND, P2P_CONNECT_LOOKING, 7},
        {"provision request: the second unanswered, asked again", P2P_CONNECT_LOOKING, P2PSTATE_SENT_PROVISION_REQ, 1,
         0, 1, P2PSTATE_PROVISION_COMMAND, P2P_CONNECT_LOOKING, 7},
        {"provision request: the third unanswered, the attempt ends", P2P_CONNECT_LOOKING, P2PSTATE_SENT_PROVISION_REQ,
         2, 0, 1, P2PSTATE_DISCOVERY, P2P_CONNECT_IDLE, 7, P2P_ERROR_NO_ANSWER},
        {"re-invoked group: WPS once configured", P2P_CONNECT_IDLE, P2PSTATE_REINVOKEINVITE_TILLCONFIGTIME, 0, 4, 4,
         P2PSTATE_GO_WPS, P2P_DO_WPS_ENROLLEE, 7},
        {"acknowledged re-invitation answer: own group, autonomous", P2P_CONNECT_IDLE,
         P2PSTATE_REVOKEINVITE_RSP_ACK_SUCCESS, 0, 0, 1, P2PSTATE_CLIENT_WPS, P2P_ANY_IN_FORMATION_AS_GO, 16},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2pGroupTabInit(pAd);
        cfg->P2PConnectState = r.connectState;
        cfg->Dpid = P2P_DPID_NONE;
        cfg->GoIntent = 7;
        const UCHAR i = Insert(kPeerAddr, r.peerState);
        P2P_CLIENT_ENTRY& e = Entry(i);
        e.P2pClientState = r.peerState;
        e.StateCount = r.stateCount;
        e.ConfigTimeOut = r.configTimeOut;
        cfg->ErrorCode = 0;
        for (int n = 1; n < r.periods; ++n) P2pGroupMaintain(pAd, pPort);
        EXPECT_EQ(e.P2pClientState, r.peerState);
        EXPECT_EQ(cfg->ErrorCode, 0);
        P2pGroupMaintain(pAd, pPort);
        EXPECT_EQ(e.P2pClientState, r.wantPeer);
        EXPECT_EQ(cfg->P2PConnectState, r.wantConnect);
        EXPECT_EQ(cfg->GoIntent, r.wantIntent);
        EXPECT_EQ(cfg->ErrorCode, r.wantError);
    }
    pPort->PortSubtype = PORTSUBTYPE_STA;  // the re-invitation row started a group on port 0
    // The wait for an invitation answer's acknowledgement releases the negotiation lock when it runs out.
    P2pGroupTabInit(pAd);
    cfg->P2PConnectState = P2P_CONNECT_IDLE;
    const UCHAR i = Insert(kPeerAddr, P2PSTATE_WAIT_REVOKEINVITE_RSP_ACK);
    Entry(i).P2pClientState = P2PSTATE_WAIT_REVOKEINVITE_RSP_ACK;
    Entry(i).StateCount = 2;
    cfg->LockNego = 1;
    P2pGroupMaintain(pAd, pPort);
    P2pGroupMaintain(pAd, pPort);
    EXPECT_EQ(cfg->LockNego, 1);
    P2pGroupMaintain(pAd, pPort);
    EXPECT_EQ(cfg->LockNego, 0);
}

// A GAS answer that asked the requester to come back: the comeback request is queued to the peer once the
// delay ran out, and only once.
TEST_F(P2pFormationTest, UpkeepSendsTheServiceComebackWhenItsDelayRanOut) {
    const UCHAR i = Insert(kPeerAddr, P2PSTATE_SERVICE_COMEBACK_COMMAND);
    Entry(i).P2pClientState = P2PSTATE_SERVICE_COMEBACK_COMMAND;
    Entry(i).ConfigTimeOut = 3;
    cfg->ServiceDiscoIndex = i;
    cfg->P2PConnectState = P2P_CONNECT_IDLE;
    auto comebacks = [&]() {
        int n = 0;
        for (const Msg& m : Drain())
            n += m.machine == MLME_MACHINE_P2P_ACTION && m.type == P2P_ACTION_MSG_GAS_COMEBACK_REQ;
        return n;
    };
    P2pGroupMaintain(pAd, pPort);
    P2pGroupMaintain(pAd, pPort);
    EXPECT_EQ(comebacks(), 0);
    P2pGroupMaintain(pAd, pPort);
    EXPECT_EQ(comebacks(), 1);
    EXPECT_EQ(cfg->ServiceDiscoIndex, MAX_P2P_GROUP_SIZE);
    P2pGroupMaintain(pAd, pPort);
    EXPECT_EQ(comebacks(), 0);
}

// The group owner's opportunistic power save follows its clients: on while every client is a sleeping
// Wi-Fi Direct client, off again when one wakes or a legacy client is associated.
TEST_F(P2pFormationTest, GroupOwnerPowerSaveFollowsItsClients) {
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    pPort->CommonCfg.P2pControl = P2P_CONTROL_ENABLE_WIFI_DIRECT | P2P_CONTROL_SIGMA_CT_WINDOW;
    cfg->P2PConnectState = P2P_I_AM_GO_OP;
    cfg->P2pConfigMode = 32;
    cfg->GONoAScheduleValid = 0;
    cfg->CTWindows = 0;
    PMAC_TAB_ENTRY c = MacTableInsertEntryWithRole(pAd, pPort, kPeerAddr.data(), FALSE, ROLE_WLANIDX_CLIENT);
    ASSERT_NE(c, nullptr);
    c->ValidAsCLI = 1;
    c->ValidAsP2P = 1;
    c->Psm = PWR_SAVE;
    P2pGroupMaintain(pAd, pPort);
    EXPECT_EQ(cfg->bAllClientsPsm, 1);
    EXPECT_NE(cfg->CTWindows & 0x80, 0);
    c->Psm = PWR_ACTIVE;
    P2pGroupMaintain(pAd, pPort);
    EXPECT_EQ(cfg->bAllClientsPsm, 0);
    EXPECT_EQ(cfg->CTWindows, 0);
    c->Psm = PWR_SAVE;
    c->ValidAsP2P = 0;  // a legacy client
    P2pGroupMaintain(pAd, pPort);
    EXPECT_EQ(cfg->CTWindows, 0);
    MacTableDeleteAndResetEntry(pAd, pPort, c->wcid, kPeerAddr.data(), TRUE);
    pPort->PortSubtype = PORTSUBTYPE_STA;
}

// The group owner's power-save upkeep runs only with the test-bed CT window bit, a configuration mode above
// 31 or an absence schedule; below mode 32 the bit starts opportunistic power save only after a second of
// less than 200 frames.
TEST_F(P2pFormationTest, GroupOwnerPowerSaveRunsOnlyWithTheTestBedBitAHighModeOrASchedule) {
    struct Row {
        const char* name;
        bool sigma;
        UCHAR configMode, noa;
        bool p2pClient, asleep;
        ULONG traffic;
        UCHAR ctBefore, wantCt, wantNoa;
    };
    const Row rows[] = {
        {"test-bed bit, quiet second: started", true, 31, 0, true, true, 199, 0, 0xB2, 0},
        {"test-bed bit, busy second: not started", true, 31, 0, true, true, 200, 0, 0, 0},
        {"none of the three: left running", false, 31, 0, true, false, 0, 0xB2, 0xB2, 0},
        {"mode 32: a waking client stops it", false, 32, 0, true, false, 0, 0xB2, 0, 0},
        {"schedule: a legacy client stops it", false, 31, 1, false, true, 0, 0, 0, 0},
    };
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    PMAC_TAB_ENTRY c = MacTableInsertEntryWithRole(pAd, pPort, kPeerAddr.data(), FALSE, ROLE_WLANIDX_CLIENT);
    ASSERT_NE(c, nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        pPort->CommonCfg.P2pControl = P2P_CONTROL_ENABLE_WIFI_DIRECT | (r.sigma ? P2P_CONTROL_SIGMA_CT_WINDOW : 0);
        cfg->P2PConnectState = P2P_I_AM_GO_OP;
        cfg->P2pConfigMode = r.configMode;
        cfg->GONoAScheduleValid = r.noa;
        cfg->CTWindows = r.ctBefore;
        c->ValidAsCLI = 1;
        c->ValidAsP2P = r.p2pClient ? 1 : 0;
        c->Psm = r.asleep ? PWR_SAVE : PWR_ACTIVE;
        pAd->Counter.ZEVCounters.OneSecTxNoRetryOkCount = r.traffic / 2;
        pAd->Counter.ZEVCounters.OneSecRxOkCnt = r.traffic - r.traffic / 2;
        P2pGroupMaintain(pAd, pPort);
        EXPECT_EQ(cfg->CTWindows, r.wantCt);
        EXPECT_EQ(cfg->GONoAScheduleValid, r.wantNoa);
    }
    pAd->Counter.ZEVCounters.OneSecTxNoRetryOkCount = 0;
    pAd->Counter.ZEVCounters.OneSecRxOkCnt = 0;
    MacTableDeleteAndResetEntry(pAd, pPort, c->wcid, kPeerAddr.data(), TRUE);
    pPort->PortSubtype = PORTSUBTYPE_STA;
}

// Switching Wi-Fi Direct off in a running group: the group's clients leave the MAC table, the WPS timers
// stop, a desired BSSID that the utility had set gives way to any BSSID (the list itself is then cleared
// with the group's identity, the Wi-Fi Direct port being port 0), the port is idle again.
TEST_F(P2pFormationTest, P2pDownInAGroupEmptiesTheMacTableAndStopsTheWpsTimers) {
    PMAC_TAB_ENTRY c = MacTableInsertEntryWithRole(pAd, pPort, kPeerAddr.data(), FALSE, ROLE_WLANIDX_CLIENT);
    ASSERT_NE(c, nullptr);
    c->ValidAsCLI = 1;
    cfg->P2PConnectState = P2P_I_AM_GO_OP;
    cfg->GoIntent = 7;
    pAd->bSetDesiredBSSIDListFromQuorinUI = 1;
    std::memcpy(pPort->PortCfg.DesiredBSSIDList[0], kGoAddr.data(), 6);
    pPort->AcceptAnyBSSID = FALSE;
    PlatformSetTimer(pPort, &pPort->Mlme.WscPBCTimeoutTimer, 120000);
    PlatformSetTimer(pPort, &pPort->Mlme.WscEAPRxTimeoutTimer, 5000);
    P2pDown(pAd, pPort);
    EXPECT_EQ(MacTableLookup(pAd, pPort, kPeerAddr.data()), nullptr);
    EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
    EXPECT_EQ(std::memcmp(pPort->PortCfg.DesiredBSSIDList[0], Mac{}.data(), 6), 0);
    EXPECT_EQ(pPort->PortCfg.DesiredBSSIDCount, 1u);
    EXPECT_TRUE(pPort->AcceptAnyBSSID);
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pPort->Mlme.WscPBCTimeoutTimer, &cancelled);
    EXPECT_FALSE(cancelled);  // nothing left to cancel: P2pDown stopped it
    PlatformCancelTimer(&pPort->Mlme.WscEAPRxTimeoutTimer, &cancelled);
    EXPECT_FALSE(cancelled);
    pAd->bSetDesiredBSSIDListFromQuorinUI = 0;
}

// The wanted peer of a connect: the current slot's address (a group owner also by its BSSID); with the list
// set and no current slot (255) any slot, which becomes the current one; none (30) wants nobody.
TEST_F(P2pFormationTest, ConnectingMatchReadsTheCurrentSlotOrTheWholeList) {
    P2P_CLIENT_ENTRY e{};
    const UCHAR dev[6] = {0x02, 0x50, 0x6F, 0, 0, 0x61}, bssid[6] = {0x06, 0x50, 0x6F, 0, 0, 0x61};
    std::memcpy(e.DevAddr, dev, 6);
    std::memcpy(e.bssid, bssid, 6);
    struct Case {
        const char* name;
        UCHAR index;
        UCHAR slot;  // where the wanted address stands
        bool byBssid;
        UCHAR rule;
        bool match;
        UCHAR indexAfter;
    } const cases[] = {
        {"current slot, device address", 2, 2, false, P2P_IS_CLIENT, true, 2},
        {"another slot than the current", 2, 5, false, P2P_IS_CLIENT, false, 2},
        {"whole list: slot 5 becomes current", 255, 5, false, P2P_IS_CLIENT, true, 5},
        {"whole list: a group owner by its BSSID", 255, 7, true, P2P_IS_GO, true, 7},
        {"whole list: a device by a BSSID", 255, 7, true, P2P_IS_CLIENT, false, 255},
        {"no list (30)", 30, 0, false, P2P_IS_CLIENT, false, 30},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::memset(cfg->ConnectingMAC, 0, sizeof(cfg->ConnectingMAC));
        std::memcpy(cfg->ConnectingMAC[k.slot], k.byBssid ? bssid : dev, 6);
        cfg->ConnectingIndex = k.index;
        e.Rule = k.rule;
        EXPECT_EQ(P2pConnectingMatch(pPort, e) == TRUE, k.match);
        EXPECT_EQ(cfg->ConnectingIndex, k.indexAfter);
    }
}

}  // namespace test_p2p_formation
