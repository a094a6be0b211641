// Service discovery over GAS and the presence exchange between the driver (port 0 as the Wi-Fi Direct device
// port, over the emulated chip on a simulated medium) and the independent simulated P2P device. The evidence
// is what the peer received on the air, and tshark's dissection of the exchange from a pcap of the medium.
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/chip/wtbl.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_table.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/mgmt_ring.h"
#include "host/native_wifi_os.h"
#include "host/registry_file.h"
#include "sim/air/medium.h"
#include "sim/peers/p2p_device.h"
#include "sim/peers/p2p_service.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_frames.h"
#include "tests/support/tshark_oracle.h"

namespace test_p2p_service_host {

using kxpeer::Bytes;
using kxpeer::Mac;

constexpr Mac kPeer = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x31};

class P2pServiceHost : public kxtest::HostFixture {
  protected:
    P2pServiceHost() : HostFixture(64) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(64);
        const auto radio = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio.has_value());
        host_.SetRegistry(kxhost::ParseRegistryText("WifiDirectControl = " + std::to_string(0x3B8B78 | 1) + "\n"));
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        chipRadio_ = *radio;
        channel_ = air_->Channel(*radio);
        pPort->Channel = static_cast<UCHAR>(channel_);
        cfg = &pPort->P2PCfg;
        std::memcpy(own_.data(), pPort->CurrentAddress, 6);
    }
    void TearDown() override {
        peer_.reset();
        if (pAd != nullptr) {
            P2pStopNoA(pAd, nullptr);
            host_.Run(kxsim::Ms(20));
        }
        HostFixture::TearDown();
        host_.DetachAir();
        air_.reset();
    }
    kxpeer::P2pDevice& Peer(const kxpeer::P2pDeviceConfig& c) {
        peer_ = std::make_unique<kxpeer::P2pDevice>(*air_, c);
        peer_->Listen();
        return *peer_;
    }
    kxpeer::P2pDeviceConfig PeerConfig() const {
        kxpeer::P2pDeviceConfig c;
        c.name = "sd-peer";
        c.address = kPeer;
        c.listenChannel = channel_;
        return c;
    }
    void Run(uint64_t ms = 20) { host_.Run(kxsim::Ms(ms)); }
    // The GAS frames the peer received from the driver, parsed.
    std::vector<kxpeer::GasFrame> GasHeard() const {
        std::vector<kxpeer::GasFrame> v;
        for (const auto& r : peer_->GasReceived()) {
            auto g = kxpeer::ParseGas(r.body.data(), r.body.size());
            EXPECT_TRUE(g.has_value());
            if (g) v.push_back(*g);
        }
        return v;
    }
    Bytes Query(uint8_t transaction) const {
        kxpeer::ServiceDiscovery q;
        q.serviceUpdate = 1;
        q.tlvs.push_back({0, transaction, std::nullopt, {}});
        return kxpeer::ServiceDiscoveryAnqp(q);
    }
    P2P_CLIENT_ENTRY& Client(UCHAR i) { return pAd->pP2pCtrll->P2PTable.Client[i]; }

    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxpeer::P2pDevice> peer_;
    unsigned channel_ = 0;
    kxsim::Medium::RadioId chipRadio_ = 0;
    Mac own_{};
    P2P_CFG* cfg = nullptr;
};

// The responder: every Initial Request is answered with an Initial Response carrying the request's dialog
// token and transaction ID, status 0 and one service TLV; one whose P2P element is wrong is still answered,
// with the previous transaction ID; a Comeback Request is answered with its own token. The sender enters the
// peer table in state 1.
TEST_F(P2pServiceHost, ResponderEchoesTheRequestsTokenAndTransaction) {
    kxpeer::P2pDevice& peer = Peer(PeerConfig());
    cfg->Token = 0x10;  // the port's own token: never what an answer carries
    struct Case {
        const char* name;
        uint8_t token;
        Bytes body;  // from the category on
        uint8_t action;
        uint8_t transaction;  // of the answer's TLV (Initial Responses)
    } const cases[] = {
        {"initial request", 0x42, kxpeer::GasInitialRequestBody(0x42, Query(7)), 11, 7},
        {"another request", 0x43, kxpeer::GasInitialRequestBody(0x43, Query(8)), 11, 8},
        {"wrong OUI: answered with the previous ID", 0x44,
         [&] {
             Bytes b = kxpeer::GasInitialRequestBody(0x44, Query(9));
             b[13] = 0x51;  // 50 6F 9A 09 -> 51 6F 9A 09
             return b;
         }(),
         11, 8},
        {"comeback request", 0x45, kxpeer::GasComebackRequestBody(0x45), 13, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = peer.GasReceived().size();
        peer.SendGas(own_, own_, c.body);
        Run();
        const auto heard = GasHeard();
        ASSERT_EQ(heard.size(), before + 1);
        const kxpeer::GasFrame& g = heard.back();
        EXPECT_EQ(g.action, c.action);
        EXPECT_EQ(g.token, c.token);
        EXPECT_EQ(g.status, 0);
        EXPECT_EQ(g.comebackDelay, 0);
        EXPECT_EQ(g.advertisementProtocol, 0);
        if (c.action == 11) {
            const auto sd = kxpeer::ParseServiceDiscoveryAnqp(g.query, true);
            ASSERT_TRUE(sd.has_value());
            ASSERT_EQ(sd->tlvs.size(), 1u);
            EXPECT_EQ(sd->tlvs[0].protocol, 0);
            EXPECT_EQ(sd->tlvs[0].transaction, c.transaction);
            EXPECT_EQ(sd->tlvs[0].status, std::optional<uint8_t>(0));
        } else {
            EXPECT_FALSE(g.moreFragments);
            EXPECT_TRUE(g.query.empty());
        }
    }
    const UCHAR i = P2pGroupTabSearch(pAd, kPeer.data());
    ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
    EXPECT_EQ(Client(i).P2pClientState, static_cast<ULONG>(P2PSTATE_DISCOVERY));
}

// The requester against a peer that answers in three comeback fragments after 250 TU: the Initial Request
// asks for all protocols with the next transaction ID and a non-zero token; the delayed answer puts the peer
// in state 13 with a wait of 2 periods and the response's token; each Comeback Request repeats that token;
// a fragment with the more bit puts the peer back into state 13, the last one leaves the state alone. tshark
// dissects every GAS frame of the exchange.
TEST_F(P2pServiceHost, RequesterFollowsComebacksThroughFragments) {
    auto pc = PeerConfig();
    pc.answerServiceDiscovery = true;
    pc.gasFragments = 3;
    pc.gasComebackDelayTu = 250;
    Peer(pc);
    const std::string pcap = ::testing::TempDir() + "p2p_gas_" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(air_->OpenPcap(pcap));

    const UCHAR i = P2pGroupTabInsert(pAd, kPeer.data(), P2PSTATE_SERVICE_DISCO_COMMAND, nullptr, 0);
    ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
    cfg->Token = 0;  // a request never carries token 0
    cfg->ServiceTransac = 0xFF;
    P2pActionSendServiceReqCmd(pAd, pPort, i, kPeer.data());
    Run();
    auto heard = GasHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].action, kxpeer::kGasInitialRequest);
    EXPECT_NE(heard[0].token, 0);
    const auto q = kxpeer::ParseServiceDiscoveryAnqp(heard[0].query, false);
    ASSERT_TRUE(q.has_value());
    ASSERT_EQ(q->tlvs.size(), 1u);
    EXPECT_EQ(q->tlvs[0].protocol, 0);
    EXPECT_EQ(q->tlvs[0].transaction, 0);  // 0xFF advanced by one
    EXPECT_EQ(Client(i).P2pClientState, static_cast<ULONG>(P2PSTATE_SERVICE_COMEBACK_COMMAND));
    EXPECT_EQ(Client(i).ConfigTimeOut, 2);
    EXPECT_EQ(Client(i).GeneralToken, heard[0].token);
    EXPECT_EQ(cfg->ServiceDiscoIndex, i);

    const ULONG afterFragment[3] = {P2PSTATE_SERVICE_COMEBACK_COMMAND, P2PSTATE_SERVICE_COMEBACK_COMMAND,
                                    P2PSTATE_DISCOVERY};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("fragment " + std::to_string(k));
        cfg->ServiceDiscoIndex = 30;  // what the upkeep leaves when it sends the comeback
        P2pActionSendComebackReq(pAd, pPort, i, kPeer.data());
        Run();
        heard = GasHeard();
        ASSERT_EQ(heard.size(), static_cast<size_t>(2 + k));
        EXPECT_EQ(heard.back().action, kxpeer::kGasComebackRequest);
        EXPECT_EQ(heard.back().token, heard[0].token);
        EXPECT_EQ(Client(i).P2pClientState, afterFragment[k]);
        EXPECT_EQ(cfg->ServiceDiscoIndex, k < 2 ? i : 30);
    }
    air_->ClosePcap();

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto d = kxtest::Dissect(pcap);
    for (const auto& f : d) {
        EXPECT_FALSE(f.malformed);
        EXPECT_FALSE(f.expertError);
    }
    const std::string out = kxtest::RunCommand(
        "tshark -n -r " + pcap +
        " -Y 'wlan.fixed.publicact >= 10 && wlan.fixed.publicact <= 13' -T fields -E separator=/s -E occurrence=f "
        "-e wlan.sa -e wlan.fixed.publicact -e wlan.fixed.dialog_token -e wlan.fixed.gas_comeback_delay "
        "-e wlan.fixed.more_gas_fragments -e wlan.fixed.gas_fragment_id -e wifi_p2p.anqp.service_protocol_type "
        "-e wifi_p2p.anqp.service_transaction_id 2>/dev/null");
    std::istringstream lines(out);
    std::vector<std::string> rows;
    for (std::string l; std::getline(lines, l);) rows.push_back(l);
    char own[18];
    std::snprintf(own, sizeof(own), "%02x:%02x:%02x:%02x:%02x:%02x", own_[0], own_[1], own_[2], own_[3], own_[4],
                  own_[5]);
    const std::string peerMac = "02:50:6f:00:00:31";
    char tokText[8];
    std::snprintf(tokText, sizeof(tokText), "0x%02x", heard[0].token);
    const std::string tok = tokText;
    const std::string req = std::string(own) + " 0x0c " + tok + "     ";
    const std::vector<std::string> want = {
        std::string(own) + " 0x0a " + tok + "    0 0",
        peerMac + " 0x0b " + tok + " 250    ",
        req,
        peerMac + " 0x0d " + tok + " 0 1 0  ",
        req,
        peerMac + " 0x0d " + tok + " 0 1 1  ",
        req,
        // The last fragment completes the answer: one TLV for all protocols, the request's transaction.
        peerMac + " 0x0d " + tok + " 0 0 2 0 0",
    };
    EXPECT_EQ(rows, want);
    unlink(pcap.c_str());
}

// Presence, group owner side: a client's Presence Request with one descriptor gets a Presence Response with
// status 0, the request's token and a NoA attribute; one with descriptor count 0 or 3 gets status 4 and no
// NoA attribute.
TEST_F(P2pServiceHost, PresenceRequestToTheGroupOwner) {
    kxpeer::P2pDevice& peer = Peer(PeerConfig());
    cfg->P2PConnectState = P2P_I_AM_GO_OP;
    PMAC_TAB_ENTRY e = MacTableInsertEntryWithRole(pAd, pPort, kPeer.data(), FALSE, ROLE_WLANIDX_CLIENT);
    ASSERT_NE(e, nullptr);
    e->ValidAsCLI = 1;
    e->Sst = SST_ASSOC;
    ASSERT_TRUE(AsicUpdateRxWCIDTable(pAd, e->wcid, kPeer.data()));  // the chip names the sender's WCID
    struct Case {
        uint8_t count;
        uint8_t token;
        uint8_t status;
        bool noa;
    } const cases[] = {{1, 5, 0, true}, {2, 6, 0, true}, {0, 7, 4, false}, {3, 8, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count));
        kxpeer::NoticeOfAbsence n;
        n.index = c.token;
        n.descriptors.push_back({c.count, 51200, 102400, 0});
        kxpeer::P2pAttributes a;
        a.Add(kxpeer::kP2pNoticeOfAbsence, kxpeer::NoaBody(n));
        const size_t before = peer.VendorReceived().size();
        peer.SendVendorAction(own_, own_, kxpeer::kP2pPresenceRequest, c.token, kxpeer::BuildP2pIes(a));
        Run();
        ASSERT_EQ(peer.VendorReceived().size(), before + 1);
        const auto& r = peer.VendorReceived().back();
        const auto v = kxpeer::ParseP2pVendorAction(r.body.data(), r.body.size());
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->subtype, kxpeer::kP2pPresenceResponse);
        EXPECT_EQ(v->token, c.token);
        const Bytes* status = v->p2p.Find(kxpeer::kP2pStatus);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(*status, Bytes{c.status});
        EXPECT_EQ(v->p2p.Find(kxpeer::kP2pNoticeOfAbsence) != nullptr, c.noa);
    }
    EXPECT_EQ(cfg->GONoAScheduleValid, 1);
}

// Presence, client side: the requests to the group owner carry a NoA attribute of one descriptor (count 1,
// 51,200 us every 102,400 us) whose index is the dialog token; consecutive tokens differ and never are 0,
// across the byte's wrap as well.
TEST_F(P2pServiceHost, PresenceRequestFromTheClientNeverUsesTokenZero) {
    auto pc = PeerConfig();
    pc.answerPresence = true;
    kxpeer::P2pDevice& peer = Peer(pc);
    PMAC_TAB_ENTRY e = MacTableInsertEntryWithRole(pAd, pPort, kPeer.data(), FALSE, ROLE_WLANIDX_AP);
    ASSERT_NE(e, nullptr);
    std::memcpy(cfg->Bssid, kPeer.data(), 6);
    e->P2pInfo.PresenceToken = 0xFE;
    std::vector<uint8_t> tokens;
    for (int k = 0; k < 3; ++k) {
        P2pEnqueuePresenceReq(pAd, pPort, e->wcid);
        Run();
        ASSERT_EQ(peer.VendorReceived().size(), static_cast<size_t>(k + 1));
        const auto& r = peer.VendorReceived().back();
        const auto v = kxpeer::ParseP2pVendorAction(r.body.data(), r.body.size());
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->subtype, kxpeer::kP2pPresenceRequest);
        const Bytes* noa = v->p2p.Find(kxpeer::kP2pNoticeOfAbsence);
        ASSERT_NE(noa, nullptr);
        const auto n = kxpeer::ParseNoa(*noa);
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(n->index, v->token);
        ASSERT_EQ(n->descriptors.size(), 1u);
        EXPECT_EQ(n->descriptors[0].count, 1);
        EXPECT_EQ(n->descriptors[0].durationUs, 51200u);
        EXPECT_EQ(n->descriptors[0].intervalUs, 102400u);
        tokens.push_back(v->token);
    }
    EXPECT_EQ(tokens, (std::vector<uint8_t>{0xFF, 0x01, 0x02}));
}

// A group owner's Notice of Absence action frame in the standard form (a P2P element holding the NoA
// attribute) is adopted by its client: the descriptor, the CT window and the token; the same token again
// changes nothing.
TEST_F(P2pServiceHost, NoticeOfAbsenceFrameIsAdoptedOncePerToken) {
    kxpeer::P2pDevice& peer = Peer(PeerConfig());
    cfg->P2PConnectState = P2P_I_AM_CLIENT_OP;
    PMAC_TAB_ENTRY e = MacTableInsertEntryWithRole(pAd, pPort, kPeer.data(), FALSE, ROLE_WLANIDX_AP);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(AsicUpdateRxWCIDTable(pAd, e->wcid, kPeer.data()));
    auto send = [&](uint8_t token, uint8_t index, uint32_t duration) {
        kxpeer::NoticeOfAbsence n;
        n.index = index;
        n.ctWindowTu = 10;
        n.descriptors.push_back({255, duration, 102400, 0x1000});
        kxpeer::P2pAttributes a;
        a.Add(kxpeer::kP2pNoticeOfAbsence, kxpeer::NoaBody(n));
        peer.SendVendorAction(own_, kPeer, kxpeer::kP2pNoaFrame, token, kxpeer::BuildP2pIes(a));
        Run();
    };
    send(9, 3, 25000);
    EXPECT_EQ(cfg->NoAGoWcid, e->wcid);
    EXPECT_EQ(e->P2pInfo.NoAToken, 9);
    EXPECT_EQ(e->P2pInfo.CTWindow, 10);
    EXPECT_EQ(e->P2pInfo.NoADesc[0].Count, 255);
    EXPECT_EQ(e->P2pInfo.NoADesc[0].Duration, 25000u);
    EXPECT_EQ(e->P2pInfo.NoADesc[0].Interval, 102400u);
    send(9, 4, 30000);  // the same token: not a new notice
    EXPECT_EQ(e->P2pInfo.NoADesc[0].Duration, 25000u);
    send(10, 4, 30000);
    EXPECT_EQ(e->P2pInfo.NoAToken, 10);
    EXPECT_EQ(e->P2pInfo.NoADesc[0].Duration, 30000u);
}

// A group owner in operation that scans 13 channels comes back to its channel after every 3, and announces
// an absence for the first stretch: 140 x 3 + 39 x 3 + 20 = 557 units of 1,024 us (not the whole list's
// 2,347, during which it would be back and present); on the air, none of its management frames leaves during
// it, and they leave again after it. A second request while the absence waits takes the first one's place in
// it, the absence kept as announced.
TEST_F(P2pServiceHost, OneTimeAbsenceForAGroupOwnersScan) {
    std::vector<uint64_t> heard;
    air_->AddRadio("listener", channel_, [&](const kxsim::AirFrame& f) {
        if (f.from == chipRadio_ && !f.bytes.empty() && f.bytes[0] == 0x40) heard.push_back(f.tsfUs);
    });
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    cfg->GroupOpChannel = pPort->Channel;
    cfg->P2PConnectState = P2P_I_AM_GO_OP;
    pPort->CommonCfg.P2pControl |= P2P_CONTROL_ENABLE_SW_NOA | 0x100;
    pPort->CommonCfg.PhyMode = 1;
    pAd->OpMode = 0;
    pAd->HwCfg.ChannelListNum = 0;
    for (UCHAR ch = 1; ch <= 13; ++ch) pAd->HwCfg.ChannelList[pAd->HwCfg.ChannelListNum++].Channel = ch;
    UCHAR req[156] = {};
    const uint64_t t0 = kxsim::Now() / 10;
    ASSERT_TRUE(P2pActionMlmeCntlOidScanProc(pAd, pPort, req));
    EXPECT_EQ(cfg->OneTimeNoAState, static_cast<ULONG>(P2P_ONE_TIME_NOA_SCAN_REQUESTED));
    EXPECT_EQ(cfg->GONoASchedule.Count, 1);
    EXPECT_EQ(cfg->GONoASchedule.Duration, 557u * 1024u);
    EXPECT_EQ(cfg->GONoASchedule.Interval, 557u * 1024u);
    // The absence starts 500 TU after the request (past the next beacons) and lasts the whole duration.
    const uint64_t start = t0 + 500 * 1024;
    const uint64_t end = start + 557u * 1024u;
    // A second request (a passive scan) while the announced absence waits for its start takes the first one's
    // place in it: the absence stays as announced, and that scan is the one that leaves the channel, inside it.
    host_.Run(kxsim::Ms(100));
    const UCHAR index = cfg->NoAIndex;
    MLME_SCAN_REQ_STRUCT passive{};
    passive.BssType = 3;
    passive.ScanType = SCAN_PASSIVE;
    passive.NumOfSsids = 1;
    EXPECT_TRUE(P2pActionMlmeCntlOidScanProc(pAd, pPort, &passive));
    EXPECT_EQ(cfg->NoAIndex, index);
    EXPECT_EQ(cfg->GONoASchedule.Duration, 557u * 1024u);
    uint64_t leftAt = 0;  // when the chip was first seen off the group's channel
    uint16_t seq = 0;
    for (int k = 0; k < 350; ++k) {
        Bytes f = kxtest::ProbeRequest(seq++);
        NdisCommonUsbMiniportMMRequest(pAd, f.data(), static_cast<ULONG>(f.size()), 0);
        host_.Run(kxsim::Ms(10));
        if (leftAt == 0 && air_->Channel(chipRadio_) != channel_) leftAt = kxsim::Now() / 10;
    }
    EXPECT_GT(leftAt, start) << "off the channel before the absence";
    EXPECT_LT(leftAt, end) << "the scan did not leave in the absence";
    size_t before = 0, inside = 0, after = 0;
    for (uint64_t t : heard) {
        if (t < start - 20000) ++before;
        if (t > start + 20000 && t + 20000 < end) ++inside;
        if (t > end + 20000) ++after;
    }
    EXPECT_GT(before, 0u);
    EXPECT_EQ(inside, 0u);
    EXPECT_GT(after, 0u);
}

// The utility's configuration record through the vendor request: exactly 1,232 bytes; while Wi-Fi Direct is
// off only the gate's commands pass; a device name or SSID longer than 32 is refused and changes nothing;
// while it is on, command 1 is refused.
TEST_F(P2pServiceHost, ConfigRecordThroughTheVendorRequest) {
    kxhost::NativeWifiOs os(host_);
    struct Case {
        const char* name;
        UCHAR command;
        ULONG nameLen;
        UCHAR ssidLen;
        size_t length;
        bool on;
        NDIS_STATUS status;
    } const cases[] = {
        {"a byte short", 1, 6, 9, 1231, false, NDIS_STATUS_INVALID_LENGTH},
        {"a byte long", 1, 6, 9, 1233, false, NDIS_STATUS_INVALID_LENGTH},
        {"connect while off", 3, 6, 9, 1232, false, NDIS_STATUS_INVALID_LENGTH},
        {"name of 33", 1, 33, 9, 1232, false, NDIS_STATUS_INVALID_DATA},
        {"SSID of 33", 32, 6, 33, 1232, false, NDIS_STATUS_INVALID_DATA},
        {"on", 1, 6, 9, 1232, false, NDIS_STATUS_SUCCESS},
        {"on again", 1, 6, 9, 1232, true, NDIS_STATUS_INVALID_LENGTH},
        {"connection sharing", 11, 6, 9, 1232, true, NDIS_STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg->P2PDiscoProvState = c.on ? P2P_ENABLE_LISTEN_ONLY : P2P_DISABLE;
        cfg->P2pConfigMode = 0xEE;
        cfg->DeviceNameLen = 3;
        P2P_CONFIG_RECORD r{};
        r.Command = c.command;
        std::memcpy(r.DeviceName, "kx-oid-kx-oid-kx-oid-kx-oid-kx-o", 32);
        r.DeviceNameLen = c.nameLen;
        r.SsidLen = c.ssidLen;
        Bytes b(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + sizeof(r));
        b.resize(c.length, 0);
        EXPECT_EQ(os.Set(0xFFF101D4, b).status, c.status);
        EXPECT_EQ(cfg->P2pConfigMode, c.status == NDIS_STATUS_SUCCESS ? c.command : 0xEE);
        EXPECT_EQ(cfg->DeviceNameLen, c.status == NDIS_STATUS_SUCCESS && c.command == 1 ? 6u : 3u);
    }
    EXPECT_EQ(cfg->ICSStatus, 1);
    host_.Run(kxsim::Ms(20));
    os.ReturnHeldNow();
}

}  // namespace test_p2p_service_host
