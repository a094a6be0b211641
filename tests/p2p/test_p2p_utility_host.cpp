// Wi-Fi Direct driven as the utility drives it: the configuration record through the vendor request
// (0xFFF101D4) and the driver's own 100 ms tick, on an adapter over the emulated chip on a simulated medium.
// The tick runs the Wi-Fi Direct period on the device port only while Wi-Fi Direct is on there; the search
// rounds probe the channels their plan names (listening radios on every channel of the adapter's list
// record the probe requests the chip sent).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/sta/op_mode.h"
#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "sim/peers/p2p_device.h"
#include "sim/peers/p2p_group_owner.h"
#include "tests/p2p/p2p_air_fixture.h"
#include "tests/support/test_frames.h"
#include "tests/support/tshark_oracle.h"

namespace test_p2p_utility_host {

using kxtest::Bytes;

constexpr NDIS_OID kSetP2pConfig = 0xFFF101D4;
constexpr NDIS_OID kSetP2pEvent = 0xFFF101D3;
constexpr NDIS_OID kSetP2pEventReady = 0xFFF101D6;
constexpr NDIS_OID kQueryP2pStatus = 0xFF7101D1;
constexpr size_t kStatusLen = 1808;

class P2pUtilityHost : public kxtest::P2pAirFixture {
  protected:
    P2pUtilityHost() : P2pAirFixture(73, "p2p_utility") {}
    void SetUp() override {
        P2pAirFixture::SetUp();
        if (HasFatalFailure()) return;
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
        // One listening radio per channel of the adapter's list: the probe requests of the chip, by channel.
        for (UCHAR i = 0; i < pAd->HwCfg.ChannelListNum; ++i) {
            const unsigned ch = pAd->HwCfg.ChannelList[i].Channel;
            listeners_.push_back(air_->AddRadio("listen-" + std::to_string(ch), ch, [this](const kxsim::AirFrame& f) {
                if (f.bytes.size() < 16 ||
                    !std::equal(f.bytes.begin() + 10, f.bytes.begin() + 16, pPort->CurrentAddress))
                    return;
                if (f.bytes[0] == 0x40) probes_.push_back({f.tsfUs, f.channel});
                if (f.bytes[0] == 0x80) beacons_.push_back({f.tsfUs, f.channel});
            }));
        }
    }
    void ReleasePeers() override {
        if (os_) {
            os_->ReturnHeldNow();
            os_.reset();
        }
        for (auto id : listeners_) air_->RemoveRadio(id);
        listeners_.clear();
    }
    NDIS_STATUS Command(UCHAR code, UCHAR intent = 0, UCHAR operating = 0, const UCHAR* peer = nullptr,
                        ULONG method = 0x20000000, const char* pin = nullptr) {
        P2P_CONFIG_RECORD r{};
        r.Command = code;
        r.OperatingChannel = operating;
        r.WpsMethod = method;  // push button unless given
        if (pin != nullptr) std::memcpy(r.Pin, pin, 8);
        if (peer != nullptr) std::memcpy(r.PeerAddr[0], peer, 6);
        std::memcpy(r.DeviceName, "kx-utility", 10);
        r.DeviceNameLen = 10;
        r.GoIntent = intent;
        const Bytes b(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + sizeof(r));
        return os_->Set(kSetP2pConfig, b).status;
    }
    // The channels of each search since `from`, a search being a burst of probe requests with less than a
    // second between two of them (searches are two seconds apart at least).
    std::vector<std::vector<unsigned>> Searches(size_t from) const {
        std::vector<std::vector<unsigned>> out;
        uint64_t last = 0;
        for (size_t i = from; i < probes_.size(); ++i) {
            const auto& p = probes_[i];
            if (out.empty() || p.first - last > 1000000) out.emplace_back();
            if (std::find(out.back().begin(), out.back().end(), p.second) == out.back().end())
                out.back().push_back(p.second);
            last = p.first;
        }
        return out;
    }
    std::vector<unsigned> AdapterChannels() const {
        std::vector<unsigned> v;
        for (UCHAR i = 0; i < pAd->HwCfg.ChannelListNum; ++i) v.push_back(pAd->HwCfg.ChannelList[i].Channel);
        return v;
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
    std::vector<kxsim::Medium::RadioId> listeners_;
    std::vector<std::pair<uint64_t, unsigned>> probes_;   // (virtual microseconds, channel)
    std::vector<std::pair<uint64_t, unsigned>> beacons_;  // the group owner's beacons
};

// The tick queues the period for the device port (port 0, a station-type port) only while Wi-Fi Direct is on
// there: no period runs before the utility switches it on, ten a second after.
TEST_F(P2pUtilityHost, TheTickRunsTheWifiDirectPeriodOnTheDevicePortWhileWifiDirectIsOn) {
    P2P_CFG& c = pPort->P2PCfg;
    ASSERT_EQ(pPort->PortType, PORT_TYPE_EXT_STA);
    ASSERT_EQ(c.P2PDiscoProvState, P2P_DISABLE);
    const ULONG before = c.P2pCounter.CounterAftrConnect;
    host_.Run(kxsim::Ms(1000));
    EXPECT_EQ(c.P2pCounter.CounterAftrConnect, before) << "no period while Wi-Fi Direct is off";
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(c.P2PDiscoProvState, P2P_ENABLE_LISTEN_ONLY);
    const ULONG on = c.P2pCounter.CounterAftrConnect;
    host_.Run(kxsim::Ms(1000));
    EXPECT_EQ(c.P2pCounter.CounterAftrConnect - on, 10u) << "one period per tick";
}

// The discovery rounds' channels on the air, by the plan's type and round: type 1 the adapter's whole list
// every round, type 4 the social channels every round, type 3 the whole list on every fourth round (0, 4)
// and the social channels between; type 0 (the utility's refresh) the social channels while the rounds are
// planned in the early stage (40 periods after the button: the first two searches of this seed), then the
// whole list.
TEST_F(P2pUtilityHost, SearchRoundsProbeTheChannelsTheirPlanNames) {
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    const std::vector<unsigned> all = AdapterChannels();
    const std::vector<unsigned> social = {1, 6, 11};
    ASSERT_GT(all.size(), 4u);
    struct Case {
        const char* name;
        ULONG discoverType;
        bool refresh;           // the utility's command 2 instead of a direct plan
        std::vector<int> plan;  // per search: 1 the whole list, 0 the social channels
    } const cases[] = {
        {"type 1", 1, false, {1, 1, 1}},
        {"type 4", 4, false, {0, 0, 0}},
        {"type 3", 3, false, {1, 0, 0, 0, 1}},
        {"type 0, refresh", 0, true, {0, 0, 1}},
    };
    P2P_CFG& c = pPort->P2PCfg;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        P2pGotoListenOnly(pAd, pPort);
        host_.Run(kxsim::Ms(3000));  // any scan of the previous case ends
        const size_t mark = probes_.size();
        if (k.refresh) {
            ASSERT_EQ(Command(2), NDIS_STATUS_SUCCESS);
        } else {
            c.P2pCounter.CounterAftrScanButton = 0;
            P2pGotoScan(pAd, pPort, k.discoverType, 2);
        }
        // Keep the discovery time-out away so that enough rounds run.
        for (size_t s = 0; s < 40 && Searches(mark).size() < k.plan.size() + 1; ++s) {
            host_.Run(kxsim::Ms(1000));
            if (c.P2pCounter.CounterAftrScanButton > 100 && !k.refresh) c.P2pCounter.CounterAftrScanButton = 41;
        }
        const auto searches = Searches(mark);
        ASSERT_GE(searches.size(), k.plan.size());
        for (size_t i = 0; i < k.plan.size(); ++i) {
            std::vector<unsigned> got = searches[i];
            std::sort(got.begin(), got.end());
            std::vector<unsigned> want = k.plan[i] ? all : social;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << "search " << i;
        }
    }
}

// Command 3 with GO intent 16 starts an autonomous group owner on the record's operating channel: its
// beacons go out there; the stop command (6) ends the group (no beacon after it) and returns the port to
// discovery; command 0 switches Wi-Fi Direct off: the port is a plain station again and the tick runs no period.
TEST_F(P2pUtilityHost, AutonomousGroupOwnerStopAndOffThroughTheVendorRequest) {
    P2P_CFG& c = pPort->P2PCfg;
    EXPECT_EQ(Command(3, 16, 6), NDIS_STATUS_INVALID_LENGTH) << "no connect while Wi-Fi Direct is off";
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(3, 16, 11), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(1000));
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    EXPECT_EQ(c.GoIntent, P2P_GO_INTENT_AUTONOMOUS);
    ASSERT_GE(beacons_.size(), 3u) << "the group owner beacons";
    for (const auto& b : beacons_) EXPECT_EQ(b.second, 11u);
    const std::string ssid(reinterpret_cast<const char*>(c.SSID), c.SsidLength);
    EXPECT_EQ(ssid.rfind("DIRECT-", 0), 0u);
    EXPECT_EQ(ssid.size(), 9u);

    ASSERT_EQ(Command(6), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(50));
    const size_t stopped = beacons_.size();
    host_.Run(kxsim::Ms(1000));
    EXPECT_EQ(beacons_.size(), stopped) << "no beacon after the stop command";
    EXPECT_NE(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    EXPECT_EQ(c.GoIntent, 5);
    EXPECT_EQ(c.P2PConnectState, P2P_CONNECT_IDLE);
    EXPECT_NE(c.P2PDiscoProvState, P2P_DISABLE);
    const size_t probesBefore = probes_.size();
    host_.Run(kxsim::Ms(3000));
    EXPECT_GT(probes_.size(), probesBefore) << "discovery resumed: the search rounds probe";

    ASSERT_EQ(Command(0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(c.P2PDiscoProvState, P2P_DISABLE);
    EXPECT_EQ(pPort->PortType, PORT_TYPE_EXT_STA);
    EXPECT_EQ(pPort->PortSubtype, 0u);
    host_.Run(kxsim::Ms(500));
    const size_t offProbes = probes_.size();
    const ULONG offPeriods = c.P2pCounter.CounterAftrConnect;
    host_.Run(kxsim::Ms(5000));
    EXPECT_EQ(c.P2pCounter.CounterAftrConnect, offPeriods) << "no period while off";
    EXPECT_EQ(probes_.size(), offProbes) << "no search while off";
    EXPECT_EQ(Command(3, 16, 11), NDIS_STATUS_INVALID_LENGTH);
}

// The utility polls the device's button (ZEV_OID_N6_QUERY_WSC_HW_PBC): a press the GPIO check saw is read once.
// A press that came before the group's own WPS set-up belongs to no session of that group: once the utility
// has started an autonomous group owner, its next look at the button reads no press; without a group in
// between it reads the press.
TEST_F(P2pUtilityHost, AButtonPressBeforeTheGroupsWpsSetUpIsNotReadAfterIt) {
    constexpr NDIS_OID kQueryHwPbc = 0xFF0C002F;
    constexpr NDIS_OID kSetHwPbcByUtility = 0xFFF101A4;
    const auto readButton = [this]() -> ULONG {
        const kxhost::OidResult r = os_->Query(kQueryHwPbc, 4);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        return r.buffer.size() >= 4
                   ? ULONG(r.buffer[0] | (r.buffer[1] << 8) | (r.buffer[2] << 16) | (r.buffer[3] << 24))
                   : 0xFFFFFFFFu;
    };
    struct Case {
        const char* name;
        bool groupInBetween;
        ULONG read;
    } const cases[] = {
        {"no group in between", false, 1},
        {"an autonomous group owner started in between", true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The utility runs the button's sessions itself and arms the check by reading the button.
        ASSERT_EQ(os_->Set(kSetHwPbcByUtility, Bytes(4, 0)).status, NDIS_STATUS_SUCCESS);
        ASSERT_EQ(readButton(), 0u) << "no press yet";
        // The fitted button is pressed (its bit reads 0 on the emulated chip) and the GPIO check sees it.
        pAd->HwButtonFlags |= 0x80;
        pAd->bRadioOn = 1;
        pPort->PbcCheck = 1;
        ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, ZP_OID_CHECK_GPIO, nullptr, 0), NDIS_STATUS_SUCCESS);
        host_.Run(kxsim::Ms(100));
        ASSERT_EQ(pPort->PbcCheck, 0) << "the check read the button";
        if (k.groupInBetween) {
            ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
            ASSERT_EQ(Command(3, 16, 11), NDIS_STATUS_SUCCESS);
            host_.Run(kxsim::Ms(1000));
            ASSERT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
            ASSERT_FALSE(beacons_.empty()) << "the group owner beacons";
        }
        EXPECT_EQ(readButton(), k.read);
        EXPECT_EQ(readButton(), 0u) << "a press is read once";
        if (k.groupInBetween) {
            ASSERT_EQ(Command(6), NDIS_STATUS_SUCCESS);
            ASSERT_EQ(Command(0), NDIS_STATUS_SUCCESS);
            host_.Run(kxsim::Ms(500));
        }
    }
}

// Command 5 leaves the device listening (no search), command 40 too, and the provision command (8) asks a
// known peer on the air... the peer's state moves to the provision command state.
TEST_F(P2pUtilityHost, ListenOnlyCommandsStopTheSearches) {
    P2P_CFG& c = pPort->P2PCfg;
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(2), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(1000));
    EXPECT_GT(probes_.size(), 0u) << "the refresh searches";
    for (UCHAR code : {UCHAR{5}, UCHAR{40}}) {
        SCOPED_TRACE(static_cast<int>(code));
        ASSERT_EQ(Command(2), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Command(code), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(c.P2PDiscoProvState, P2P_ENABLE_LISTEN_ONLY);
        host_.Run(kxsim::Ms(500));
        const size_t n = probes_.size();
        host_.Run(kxsim::Ms(10000));
        EXPECT_EQ(probes_.size(), n) << "listening only";
        EXPECT_EQ(pPort->Channel, c.ListenChannel);
    }
    const UCHAR peer[6] = {0x02, 0x50, 0x6F, 0x00, 0x73, 0x01};
    const UCHAR i = P2pGroupTabInsert(pAd, peer, P2PSTATE_DISCOVERY, nullptr, 0);
    ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
    ASSERT_EQ(Command(8, 0, 0, peer), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->pP2pCtrll->P2PTable.Client[i].P2pClientState, P2PSTATE_PROVISION_COMMAND);
}

// A connection the utility asks for long after its last search (the discovery ran out to listening only) is
// made from a sighting of the peer, so the request searches again: the connect (3) to a device seen before or
// not yet seen, the group owner's invitation into its group (3 while it owns one) and provision discovery (8)
// each send probe requests within two seconds, two minutes after the search too (past the connect's longer
// time-out). A connect that names no peer searches for nothing.
TEST_F(P2pUtilityHost, ALateConnectionRequestSearchesForItsPeer) {
    P2P_CFG& c = pPort->P2PCfg;
    const UCHAR peer[6] = {0x02, 0x50, 0x6F, 0x00, 0x73, 0x55};
    struct Case {
        const char* name;
        UCHAR code;
        bool owner, known, named;
        int lateSeconds;
        bool searches;
    } const cases[] = {
        {"connect to a device seen before", 3, false, true, true, 20, true},
        {"connect to a device not yet seen", 3, false, false, true, 20, true},
        {"connect two minutes after the search", 3, false, false, true, 130, true},
        {"invitation into the running group", 3, true, true, true, 20, true},
        {"provision discovery", 8, false, true, true, 20, true},
        {"provision discovery two minutes after the search", 8, false, true, true, 130, true},
        {"connect naming no peer", 3, false, false, false, 20, false},
    };
    bool on = false;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (on) {
            ASSERT_EQ(Command(0), NDIS_STATUS_SUCCESS);
        }
        ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
        on = true;
        if (k.owner) {
            ASSERT_EQ(Command(3, 16, 6), NDIS_STATUS_SUCCESS);
        }
        ASSERT_EQ(Command(2), NDIS_STATUS_SUCCESS);
        host_.Run(kxsim::Sec(static_cast<uint64_t>(k.lateSeconds) - 3));
        const size_t quietFrom = probes_.size();
        host_.Run(kxsim::Sec(3));
        ASSERT_EQ(probes_.size(), quietFrom) << "the search ran out: listening only";
        ASSERT_EQ(c.P2PDiscoProvState, P2P_ENABLE_LISTEN_ONLY);
        if (k.known) {
            ASSERT_LT(P2pGroupTabInsert(pAd, peer, P2PSTATE_DISCOVERY, nullptr, 0), MAX_P2P_GROUP_SIZE);
        }
        ASSERT_EQ(Command(k.code, 7, 0, k.named ? peer : nullptr), NDIS_STATUS_SUCCESS);
        host_.Run(kxsim::Sec(2));
        EXPECT_EQ(probes_.size() > quietFrom, k.searches) << probes_.size() - quietFrom << " probe requests";
    }
}

// A connect while a search runs leaves the search to run as planned: its next round keeps its place.
TEST_F(P2pUtilityHost, AConnectDuringASearchLeavesItsRounds) {
    P2P_CFG& c = pPort->P2PCfg;
    const UCHAR peer[6] = {0x02, 0x50, 0x6F, 0x00, 0x73, 0x66};
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(2), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(2000));
    ASSERT_NE(c.P2PDiscoProvState, P2P_ENABLE_LISTEN_ONLY);
    const ULONG state = c.P2PDiscoProvState, counter = c.P2pCounter.Counter100ms, round = c.P2pCounter.NextScanRound;
    ASSERT_EQ(Command(3, 7, 0, peer), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(c.P2PDiscoProvState, state);
    EXPECT_EQ(c.P2pCounter.Counter100ms, counter);
    EXPECT_EQ(c.P2pCounter.NextScanRound, round);
}

std::vector<UCHAR> ScanList(const P2P_CFG& c) {
    return std::vector<UCHAR>(c.P2pProprietary.ListenChanel,
                              c.P2pProprietary.ListenChanel + c.P2pProprietary.ListenChanelCount);
}

// What the commands leave behind: the connect's scan list towards a known peer (its operating channel, else
// its listen channel, before the social ones) and its client stop timer; the connect refused beside an ad hoc
// network; the stop's cleared PINs; stop-and-listen's dropped peers and pending disconnect event; the service
// mode's cleared connect list and social scan list; the listen command's radio on the listen channel.
TEST_F(P2pUtilityHost, CommandsLeaveTheirEffects) {
    P2P_CFG& c = pPort->P2PCfg;
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    struct Peer {
        const char* name;
        UCHAR op, listen;
        std::vector<UCHAR> list;
    } const peers[] = {
        {"operating on 36", 36, 6, {36, 1, 6, 11}},
        {"operating on 6, listening on 3", 6, 3, {3, 1, 6, 11}},
        {"social channels only", 11, 1, {1, 6, 11}},
        {"no channels known", 0, 0, {1, 6, 11}},
    };
    for (const Peer& k : peers) {
        SCOPED_TRACE(k.name);
        P2pGroupTabInit(pAd);
        const UCHAR addr[6] = {0x02, 0x50, 0x6F, 0x00, 0x73, 0x11};
        const UCHAR i = P2pGroupTabInsert(pAd, addr, P2PSTATE_DISCOVERY, nullptr, 0);
        ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
        pAd->pP2pCtrll->P2PTable.Client[i].OpChannel = k.op;
        pAd->pP2pCtrll->P2PTable.Client[i].ListenChannel = k.listen;
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(&pPort->Mlme.P2PStopClientTimer, &cancelled);
        pPort->Mlme.P2PStopClientTimer.Period = 0;
        ASSERT_EQ(Command(3, 7, 0, addr), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(ScanList(c), k.list);
        EXPECT_EQ(pPort->Mlme.P2PStopClientTimer.Period, 120000u) << "the client stop timer";
        EXPECT_EQ(pAd->pP2pCtrll->P2PTable.Client[i].P2pClientState, P2PSTATE_PROVISION_COMMAND)
            << "push button: provision discovery first";
    }

    // Beside an ad hoc network of the station (concurrent mode) the connect is refused: error 9, event 21.
    const ULONG opMode = pAd->OpMode, flags = pPort->OpStatusFlags, bssType = pAd->StaCfg.BssType;
    pAd->OpMode = OPMODE_STA_P2P_CONCURRENT;
    pPort->OpStatusFlags |= fOP_STATUS_ADHOC_ON;
    pAd->StaCfg.BssType = 2;
    c.ErrorCode = 0;
    P2pSetPendingEvent(pPort, 21, FALSE);
    PlatformZeroMemory(c.ConnectingMAC, sizeof(c.ConnectingMAC));
    const UCHAR other[6] = {0x02, 0x50, 0x6F, 0x00, 0x73, 0x22};
    ASSERT_EQ(Command(3, 7, 0, other), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(c.ErrorCode, 9);
    EXPECT_TRUE(P2pIsPendingEvent(pPort, 21));
    EXPECT_EQ(c.ConnectingMAC[0][5], 0) << "nothing of the connect";
    pAd->OpMode = opMode;
    pPort->OpStatusFlags = flags;
    pAd->StaCfg.BssType = bssType;

    // A PIN given, then the stop command: every copy of the PIN is cleared.
    ASSERT_EQ(Command(9, 0, 0, nullptr, 0x10000000, "12345670"), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(pPort->WscControl.RegData.PinHalfLen, 4);
    ASSERT_EQ(Command(6), NDIS_STATUS_SUCCESS);
    const UCHAR zeros[8] = {};
    EXPECT_EQ(std::memcmp(pPort->WscControl.RegData.PinCode, zeros, 8), 0);
    EXPECT_EQ(std::memcmp(c.PinCode, zeros, 8), 0);
    EXPECT_EQ(pPort->WscControl.RegData.PinHalfLen, 0);

    // Stop and listen (40): peers past discovery go, the disconnect event waits for the utility.
    P2pGroupTabInit(pAd);
    const UCHAR found[6] = {0x02, 0x50, 0x6F, 0x00, 0x73, 0x33}, forming[6] = {0x02, 0x50, 0x6F, 0x00, 0x73, 0x44};
    P2pGroupTabInsert(pAd, found, P2PSTATE_DISCOVERY, nullptr, 0);
    const UCHAR f = P2pGroupTabInsert(pAd, forming, P2PSTATE_DISCOVERY, nullptr, 0);
    ASSERT_LT(f, MAX_P2P_GROUP_SIZE);
    pAd->pP2pCtrll->P2PTable.Client[f].P2pClientState = P2PSTATE_SENT_GO_NEG_REQ;
    P2pSetPendingEvent(pPort, 10, FALSE);
    ASSERT_EQ(Command(32), NDIS_STATUS_SUCCESS);  // the service mode
    P2pSetPendingEvent(pPort, 10, FALSE);
    ASSERT_EQ(Command(40), NDIS_STATUS_SUCCESS);
    EXPECT_NE(P2pGroupTabSearch(pAd, found), P2P_NO_ENTRY);
    EXPECT_EQ(P2pGroupTabSearch(pAd, forming), P2P_NO_ENTRY);
    EXPECT_TRUE(P2pIsPendingEvent(pPort, 10));

    // The service mode's start clears the connect list.
    std::memset(c.ConnectingMAC, 0x5A, sizeof(c.ConnectingMAC));
    c.ConnectingIndex = 3;
    ASSERT_EQ(Command(32), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(c.ConnectingIndex, P2P_MAX_CONNECTING);
    EXPECT_EQ(c.ConnectingMAC[3][0], 0);
    // A service connect (37) sets the social scan list and names the peer.
    c.P2pProprietary.ListenChanel[0] = 36;
    c.P2pProprietary.ListenChanelCount = 1;
    ASSERT_EQ(Command(37, 4, 0, other), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ScanList(c), (std::vector<UCHAR>{1, 6, 11}));
    EXPECT_EQ(c.GoIntent, 4);
    EXPECT_EQ(std::memcmp(c.ConnectingMAC[0], other, 6), 0);

    // The listen command takes the radio from a group's channel to the listen channel.
    ASSERT_EQ(Command(0), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(3, 16, 3), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(100));
    ASSERT_EQ(air_->Channel(chipRadio_), 3u) << "the autonomous group on channel 3";
    ASSERT_EQ(Command(0), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);  // a social listen channel again
    host_.Run(kxsim::Ms(50));
    ASSERT_EQ(air_->Channel(chipRadio_), 3u) << "nothing tuned the radio yet";
    ASSERT_EQ(Command(5), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(air_->Channel(chipRadio_), c.ListenChannel);
    EXPECT_NE(c.ListenChannel, 3);
    // The service mode's listen command (33) with Wi-Fi Direct off switches it on and does the same.
    ASSERT_EQ(Command(0), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(3, 16, 3), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(100));
    ASSERT_EQ(air_->Channel(chipRadio_), 3u);
    ASSERT_EQ(Command(0), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(33), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(c.P2PDiscoProvState, P2P_ENABLE_LISTEN_ONLY);
    EXPECT_EQ(air_->Channel(chipRadio_), c.ListenChannel);
    EXPECT_NE(c.ListenChannel, 3);
}

// The commands' user events reach the utility's registered object at once, before the next period: the
// refresh (2), the two service-mode requests for events 15 and 14, and the service-mode search long after the
// last refresh (34); a command that raises nothing (12) signals nothing.
TEST_F(P2pUtilityHost, TheCommandsSignalTheirEventsAtOnce) {
    const auto le32 = [](uint32_t v) { return Bytes{UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; };
    const uint32_t ev = kxsim::UserEventCreate();
    ASSERT_EQ(os_->Set(kSetP2pEvent, le32(ev)).status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(kxsim::UserEventTake(ev)) << "registered: event 1";
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    // 34 (the service mode's search) 15 s after the last refresh also drops the peers discovery alone found
    // and says so (event 6).
    struct Case {
        UCHAR code;
        int event;  // -1: none
        uint64_t afterMs;
    } const cases[] = {{12, -1, 0}, {2, 6, 0}, {45, 15, 0}, {46, 14, 0}, {34, 6, 15100}};
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.code));
        host_.Run(kxsim::Ms(k.afterMs));
        ASSERT_EQ(os_->Set(kSetP2pEventReady, le32(1)).status, NDIS_STATUS_SUCCESS);
        (void)kxsim::UserEventTake(ev);
        ASSERT_EQ(Command(k.code), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(kxsim::UserEventTake(ev), k.event >= 0) << "signalled before any period ran";
        const kxhost::OidResult rec = os_->Query(kQueryP2pStatus, kStatusLen);
        ASSERT_EQ(rec.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(rec.buffer[0], k.event >= 0 ? k.event : 1);
    }
    kxsim::UserEventClose(ev);
}

// Extended listen timing: with the persistent-group bit of the control word the device takes the timing
// figures (1 s period, 4 s interval), and with the test-bed bit (21) the next search starts 40 periods after a
// search ends, every time; without either the gap is drawn at random (25 to 49 periods). The searches are
// read off the air (the chip's probe requests).
struct ListenCase {
    const char* name;
    unsigned control;
    bool extended;
};
class P2pUtilityHostListen : public P2pUtilityHost, public ::testing::WithParamInterface<ListenCase> {
  protected:
    P2pUtilityHostListen() { control_ = GetParam().control; }
};

TEST_P(P2pUtilityHostListen, TheGapBetweenSearchesFollowsTheListenTiming) {
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    const size_t mark = probes_.size();
    ASSERT_EQ(Command(2), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(14500));  // within the discovery time-out (150 periods)
    // Each search: the first and last probe request of its burst.
    std::vector<std::pair<uint64_t, uint64_t>> bursts;
    for (size_t i = mark; i < probes_.size(); ++i) {
        const uint64_t t = probes_[i].first;
        if (bursts.empty() || t - bursts.back().second > 1000000) bursts.push_back({t, t});
        bursts.back().second = t;
    }
    ASSERT_GE(bursts.size(), 3u);
    bool allForty = true;
    for (size_t i = 1; i < bursts.size(); ++i) {
        const uint64_t gap = bursts[i].first - bursts[i - 1].second;
        allForty = allForty && gap >= 4000000 && gap <= 4300000;
    }
    EXPECT_EQ(allForty, GetParam().extended);
}

INSTANTIATE_TEST_SUITE_P(Timing, P2pUtilityHostListen,
                         ::testing::Values(ListenCase{"persistent groups and the test-bed bit", 0x3B8B79u | 0x4u, true},
                                           ListenCase{"no persistent groups: no figures", 0x3B8B79u, false},
                                           ListenCase{"no test-bed bit", (0x3B8B79u | 0x4u) & ~0x200000u, false}),
                         [](const ::testing::TestParamInfo<ListenCase>& i) {
                             return std::string(i.param.extended ? "Extended" : "Random") + std::to_string(i.index);
                         });

// The connect (3) beside the station (operation mode 3): while the station is joined to an 802.11b network
// (its rates the four 802.11b rates, no HT) a group cannot share the channel and the connect is refused,
// error 10 with event 21 for the utility, the chip's BSSID left the access point's; joined to an 802.11g/n
// network, or with no station link, the connect goes ahead and programs the device's own address as BSSID.
struct ConcurrentCase {
    const char* name;
    int network;  // 0 none, 1 802.11b, 2 802.11g/n
    bool refused;
};
class P2pUtilityHostConcurrent : public P2pUtilityHost, public ::testing::WithParamInterface<ConcurrentCase> {
  protected:
    void ReleasePeers() override {
        ap_.reset();
        P2pUtilityHost::ReleasePeers();
    }
    std::unique_ptr<kxpeer::AccessPoint> ap_;
};

TEST_P(P2pUtilityHostConcurrent, TheConnectIsRefusedBesideAnOnly11bStationLink) {
    const ConcurrentCase& k = GetParam();
    const auto le32 = [](uint32_t v) { return Bytes{UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; };
    const uint32_t ev = kxsim::UserEventCreate();
    ASSERT_EQ(os_->Set(kSetP2pEvent, le32(ev)).status, NDIS_STATUS_SUCCESS);
    pAd->OpMode = OPMODE_STA_P2P_CONCURRENT;  // the configuration under test: station beside Wi-Fi Direct
    kxpeer::ApConfig cfg;
    cfg.ssid = "kx-concurrent";
    cfg.channel = 6;
    cfg.cckOnly = k.network == 1;
    cfg.ht = k.network == 2;
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    if (k.network != 0) {
        ap_ = std::make_unique<kxpeer::AccessPoint>(*air_, cfg);
        kxhost::OsConnectProfile p;
        p.ssid = cfg.ssid;
        const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
        ASSERT_TRUE(o.connected);
        kxpeer::Mac self;
        std::memcpy(self.data(), pPort->CurrentAddress, 6);
        const kxpeer::ApStationInfo* st = ap_->Station(self);
        ASSERT_TRUE(st != nullptr && st->associated) << "the access point holds the station";
    }
    ASSERT_EQ(os_->Set(kSetP2pEventReady, le32(1)).status, NDIS_STATUS_SUCCESS);
    (void)kxsim::UserEventTake(ev);
    const std::array<uint8_t, 6> own = {pPort->CurrentAddress[0], pPort->CurrentAddress[1], pPort->CurrentAddress[2],
                                        pPort->CurrentAddress[3], pPort->CurrentAddress[4], pPort->CurrentAddress[5]};
    const UCHAR peer[6] = {0x02, 0x50, 0x6F, 0x00, 0x73, 0x55};
    const auto before = host_.Chip()->Mac().Bssid(0);
    if (k.network != 0) {
        ASSERT_TRUE(before.has_value() && *before == cfg.bssid) << "the station's BSSID";
    }
    ASSERT_EQ(Command(3, 7, 0, peer), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));  // the periods hand the pending event over
    EXPECT_EQ(host_.Chip()->Mac().Bssid(0) == own, !k.refused) << "the device's address programmed as BSSID";
    const kxhost::OidResult rec = os_->Query(kQueryP2pStatus, kStatusLen);
    ASSERT_EQ(rec.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(rec.buffer[0] == 21, k.refused) << "event 21 for the utility";
    EXPECT_EQ(kxsim::UserEventTake(ev), k.refused) << "the utility's event object signalled";
    EXPECT_EQ(pPort->P2PCfg.ErrorCode, k.refused ? 10 : 0);
    kxsim::UserEventClose(ev);
    pAd->OpMode = 0;
}

// What a search started for a procedure does once the peer is found, driven by the utility's requests alone.
// The service request (command 50) names a device listening on channel 6 that never provisioned with this
// one: the search finds it and the driver sends it a GAS Initial Request for all service protocols (what the
// device received), then stops searching. A connect to a client that a group owner on channel 11 lists in its
// Group Info makes the driver look for that owner: once found, the owner receives a Device Discoverability
// Request naming the client (a radio on channel 11 records the frames the chip sent there).
TEST_F(P2pUtilityHost, AFoundPeerGetsTheProcedureItsSearchWasFor) {
    const kxpeer::Mac sdPeer = {0x02, 0x50, 0x6F, 0x00, 0x73, 0x5D};
    const kxpeer::Mac listed = {0x02, 0x50, 0x6F, 0x00, 0x73, 0xC1};
    kxpeer::P2pDeviceConfig dc;
    dc.address = sdPeer;
    dc.deviceName = "sd-on-six";
    dc.listenChannel = 6;
    dc.answerServiceDiscovery = true;
    auto device = std::make_unique<kxpeer::P2pDevice>(*air_, dc);
    device->Listen();
    kxpeer::P2pGoConfig gc;
    gc.ap.channel = 11;
    auto go = std::make_unique<kxpeer::P2pGroupOwner>(*air_, gc);
    kxpeer::P2pClientInfo client;
    client.device = listed;
    client.interface = listed;
    client.name = "listed-client";
    go->SetListedClients({client});
    // P2P public action frames the chip sent to the owner on channel 11 (the radio outlives a failed assertion).
    auto heard = std::make_shared<std::vector<Bytes>>();
    std::array<uint8_t, 6> own{}, owner{};
    std::copy(pPort->CurrentAddress, pPort->CurrentAddress + 6, own.begin());
    std::copy(gc.deviceAddress.begin(), gc.deviceAddress.end(), owner.begin());
    listeners_.push_back(air_->AddRadio("on-eleven", 11, [heard, own, owner](const kxsim::AirFrame& f) {
        const auto& b = f.bytes;
        if (b.size() >= 31 && b[0] == 0xD0 && std::equal(own.begin(), own.end(), b.begin() + 10) &&
            std::equal(owner.begin(), owner.end(), b.begin() + 4) && b[24] == 4 && b[25] == 9)
            heard->push_back(Bytes(b.begin(), b.end()));
    }));
    const auto& toOwner = *heard;
    const auto gasInitialRequests = [&] {
        size_t n = 0;
        for (const auto& r : device->GasReceived())
            if (r.body.size() >= 2 && r.body[1] == 10 &&
                std::equal(r.from.begin(), r.from.end(), pPort->CurrentAddress))
                ++n;
        return n;
    };

    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(50, 0, 0, sdPeer.data()), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Sec(6));
    EXPECT_EQ(gasInitialRequests(), 1u) << "the device asked for its services once";
    const UCHAR s = P2pGroupTabSearch(pAd, sdPeer.data());
    ASSERT_LT(s, MAX_P2P_GROUP_SIZE);
    EXPECT_NE(pAd->pP2pCtrll->P2PTable.Client[s].P2pClientState, static_cast<ULONG>(P2PSTATE_SERVICE_DISCO_COMMAND));

    ASSERT_EQ(Command(2), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Sec(6));
    ASSERT_LT(P2pGroupTabSearch(pAd, listed.data()), MAX_P2P_GROUP_SIZE) << "the listed client was learnt";
    ASSERT_EQ(Command(3, 7, 0, listed.data()), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Sec(6));
    size_t devDisc = 0;
    for (const auto& b : toOwner) {
        if (b[26] != 0x50 || b[27] != 0x6F || b[28] != 0x9A || b[29] != 0x09 || b[30] != 5) continue;
        ++devDisc;
        // The request's Device ID attribute (3, length 6) names the client looked for.
        const std::vector<uint8_t> id = {3, 6, 0, listed[0], listed[1], listed[2], listed[3], listed[4], listed[5]};
        EXPECT_NE(std::search(b.begin() + 32, b.end(), id.begin(), id.end()), b.end());
    }
    EXPECT_GE(devDisc, 1u) << "the owner was asked to make its client discoverable";
    go.reset();
    device.reset();
}

// A WPS mode request naming no role (neither enrollee nor registrar) leaves the port's registration data
// cleared; the device's probe responses still announce the Wi-Fi Direct primary device type (computer, PC)
// in their Device Info, as a searching peer reads it, never an empty one.
TEST_F(P2pUtilityHost, ProbeResponsesKeepThePrimaryDeviceTypeWithTheRegistrationDataCleared) {
    kxpeer::P2pDeviceConfig dc;
    dc.address = {0x02, 0x50, 0x6F, 0x00, 0x73, 0x5E};
    dc.deviceName = "searcher";
    dc.listenChannel = 6;
    auto device = std::make_unique<kxpeer::P2pDevice>(*air_, dc);
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    Bytes mode(56, 0);
    mode[3] = 0x20;  // push button, in bits 28-31; role byte 55 left 0
    ASSERT_EQ(os_->Set(0xFF8C002A, mode).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Sec(3));
    const UCHAR none[8] = {};
    ASSERT_EQ(std::memcmp(pPort->WscControl.RegData.EnrolleeInfo.PriDeviceType, none, 8), 0);
    ASSERT_EQ(std::memcmp(pPort->WscControl.RegData.RegistrarInfo.PriDeviceType, none, 8), 0);
    kxpeer::Mac own{};
    std::memcpy(own.data(), pPort->CurrentAddress, 6);
    const kxpeer::P2pPeerSeen* seen = nullptr;
    for (int i = 0; i < 20 && (seen == nullptr || !seen->device.has_value()); ++i) {
        device->Search();
        host_.Run(kxsim::Ms(500));
        seen = device->SeenFrom(own);
    }
    ASSERT_NE(seen, nullptr) << "the searching peer heard the device";
    ASSERT_TRUE(seen->probeResponse && seen->device.has_value());
    EXPECT_EQ(seen->device->primaryType, kxpeer::DeviceType(1, 1));
    device.reset();
}

// The utility reads the Wi-Fi Direct link state (ZEV_OID_N6_QUERY_WIFI_DIRECT_LINKSTATE): 0 while the group
// owner it started waits, 7 once the operating system's connect request has started the owner's network
// (and that request succeeds), 0 again once Wi-Fi Direct is switched off. A connect request on a station port
// that owns no group leaves the state alone.
TEST_F(P2pUtilityHost, TheOperatingSystemsConnectToTheGroupOwnerSetsTheLinkStateTheUtilityReads) {
    constexpr NDIS_OID kQueryLinkState = 0xFF7101D7;
    const auto linkState = [this] {
        const kxhost::OidResult r = os_->Query(kQueryLinkState, 4);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        if (r.buffer.size() < 4) return 0xFFFFFFFFu;
        return static_cast<uint32_t>(r.buffer[0] | r.buffer[1] << 8 | r.buffer[2] << 16 | r.buffer[3] << 24);
    };
    ASSERT_EQ(Command(1), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(300));
    EXPECT_EQ(os_->Set(kxhost::kOidDot11ConnectRequest, {}).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(200));
    EXPECT_EQ(linkState(), 0u) << "a station port's connect request set the group owner's link state";

    ASSERT_EQ(Command(3, 16, 11), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(1000));
    ASSERT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    EXPECT_EQ(linkState(), 0u);
    EXPECT_EQ(os_->Set(kxhost::kOidDot11ConnectRequest, {}).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(100));
    EXPECT_EQ(linkState(), 7u) << "the group owner's connect request left the link state";

    ASSERT_EQ(Command(0), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(100));
    EXPECT_EQ(linkState(), 0u) << "switched off, the link state stayed";
}

INSTANTIATE_TEST_SUITE_P(Station, P2pUtilityHostConcurrent,
                         ::testing::Values(ConcurrentCase{"Joined11b", 1, true}, ConcurrentCase{"Joined11n", 2, false},
                                           ConcurrentCase{"NotJoined", 0, false}),
                         [](const ::testing::TestParamInfo<ConcurrentCase>& i) { return std::string(i.param.name); });

}  // namespace test_p2p_utility_host
