// The group owner's beacon and the probe-request check: TIM bytes as the partial virtual bitmap rules give
// them, which probe requests a Wi-Fi Direct device answers (not 802.11b-only ones, not the wildcard SSID,
// not without a P2P element of more than its OUI), WSC elements of a request bounded by the copy buffer,
// and the beacon (WSC, P2P and, while a schedule runs, Notice of Absence elements) and the negotiation
// frames dissected by tshark without a warning.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/datapath/tx_cfg.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/p2p/p2p_probe.h"
#include "sim/air/pcap_writer.h"
#include "tests/p2p/p2p_ie_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_p2p_go_frames {

class P2pGoFrames : public P2pIeFixture {};

P2pBytes Ie(UCHAR id, const P2pBytes& body) {
    P2pBytes e = {id, static_cast<UCHAR>(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

P2pBytes ProbeRequest(std::initializer_list<P2pBytes> ies) {
    P2pBytes f = {0x40, 0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0xAA,
                  0xBB, 0xCC, 0xDD, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0};
    for (const auto& e : ies) f.insert(f.end(), e.begin(), e.end());
    return f;
}

const P2pBytes kDirect = {'D', 'I', 'R', 'E', 'C', 'T', '-'};
const P2pBytes kP2pBody = {0x50, 0x6F, 0x9A, 0x09, 2, 2, 0, 0x25, 0};
const P2pBytes kRatesB = {0x82, 0x84, 0x8B, 0x96};
const P2pBytes kRatesG = {0x82, 0x84, 0x8B, 0x96, 0x0C};

TEST_F(P2pGoFrames, ProbeReqCheckTable) {
    struct Case {
        const char* name;
        P2pBytes frame;
        bool pass;
    } const cases[] = {
        {"DIRECT- with 11b rates only", ProbeRequest({Ie(0, kDirect), Ie(1, kRatesB), Ie(221, kP2pBody)}), false},
        {"one OFDM rate added", ProbeRequest({Ie(0, kDirect), Ie(1, kRatesG), Ie(221, kP2pBody)}), true},
        {"OFDM rate in the extended rates",
         ProbeRequest({Ie(0, kDirect), Ie(1, kRatesB), Ie(50, {0x6C}), Ie(221, kP2pBody)}), true},
        {"no rate element at all", ProbeRequest({Ie(0, kDirect), Ie(221, kP2pBody)}), false},
        {"wildcard SSID with a P2P element", ProbeRequest({Ie(0, {}), Ie(1, kRatesG), Ie(221, kP2pBody)}), false},
        {"another SSID", ProbeRequest({Ie(0, {'D', 'I', 'R', 'E', 'C', 'T'}), Ie(1, kRatesG), Ie(221, kP2pBody)}),
         false},
        {"P2P element of its OUI only",
         ProbeRequest({Ie(0, kDirect), Ie(1, kRatesG), Ie(221, {0x50, 0x6F, 0x9A, 0x09})}), false},
        {"no P2P element", ProbeRequest({Ie(0, kDirect), Ie(1, kRatesG)}), false},
        {"P2P element cut by the frame's end",
         [] {
             P2pBytes f = ProbeRequest({Ie(0, kDirect), Ie(1, kRatesG), Ie(221, kP2pBody)});
             f.resize(f.size() - 1);
             return f;
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UCHAR addr[6] = {};
        UCHAR ssid[32] = {};
        UCHAR ssidLen = 0;
        ULONG p2pLen = 99, wscLen = 99;
        std::vector<UCHAR> p2p(P2P_P2P_IE_BUF), wsc(P2P_WSC_IE_BUF);
        EXPECT_EQ(P2pProbeReqCheck(pAd, pPort, c.frame.data(), static_cast<ULONG>(c.frame.size()), addr, ssid, &ssidLen,
                                   &p2pLen, p2p.data(), &wscLen, wsc.data()),
                  c.pass ? TRUE : FALSE);
        EXPECT_EQ(addr[5], 0x01);
        EXPECT_EQ(wscLen, 0u);
        if (c.pass) {
            EXPECT_EQ(P2pBytes(p2p.begin(), p2p.begin() + p2pLen), kP2pBody);
        }
    }
}

TEST_F(P2pGoFrames, WscElementsOfAProbeRequestAreJoinedWithinTheirBuffer) {
    P2pBytes wscBody = {0x00, 0x50, 0xF2, 0x04};
    wscBody.resize(255, 0x10);
    // Five full elements: 257 + 4 x 251 bytes joined would be 1,261, past the 1,024 of the buffer.
    const P2pBytes f = ProbeRequest({Ie(0, kDirect), Ie(1, kRatesG), Ie(221, wscBody), Ie(221, wscBody),
                                     Ie(221, wscBody), Ie(221, wscBody), Ie(221, wscBody), Ie(221, kP2pBody)});
    UCHAR addr[6], ssid[32], ssidLen = 0;
    ULONG p2pLen = 0, wscLen = 0;
    std::vector<UCHAR> p2p(P2P_P2P_IE_BUF), wsc(P2P_WSC_IE_BUF + 64, 0xEE);
    EXPECT_TRUE(P2pProbeReqCheck(pAd, pPort, f.data(), static_cast<ULONG>(f.size()), addr, ssid, &ssidLen, &p2pLen,
                                 p2p.data(), &wscLen, wsc.data()));
    EXPECT_EQ(wscLen, 257u + 3 * 251u);  // what fits whole
    EXPECT_EQ(wsc[0], 221);
    EXPECT_EQ(wsc[P2P_WSC_IE_BUF], 0xEE);  // nothing past the buffer
}

TEST_F(P2pGoFrames, TimBytesByBufferedAssociationIds) {
    struct Case {
        const char* name;
        ULONG tim0, tim1;
        P2pBytes body;  // after count and period
    } const cases[] = {
        {"nothing buffered", 0, 0, {0x00, 0x00}},
        {"broadcast only", 0x1, 0, {0x01, 0x00}},
        {"AID 9", 1u << 9, 0, {0x00, 0x00, 0x02}},
        {"AID 40 only", 0, 1u << 8, {0x04, 0x00, 0x01}},
        {"AID 40 with broadcast", 0x1, 1u << 8, {0x05, 0x00, 0x01}},
        {"AIDs 1 and 63", 0x2, 0x80000000u, {0x00, 0x02, 0, 0, 0, 0, 0, 0, 0x80}},
        {"AIDs 17 and 33", 1u << 17, 1u << 1, {0x02, 0x02, 0, 0x02}},
    };
    pPort->SoftAP.ApCfg.DtimCount = 2;
    pPort->SoftAP.ApCfg.DtimPeriod = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->SoftAP.TimBitmap[0] = c.tim0;
        pPort->SoftAP.TimBitmap[1] = c.tim1;
        UCHAR out[16] = {};
        const ULONG n = GoWriteTim(pPort, out);
        P2pBytes want = {5, static_cast<UCHAR>(2 + c.body.size()), 2, 3};
        want.insert(want.end(), c.body.begin(), c.body.end());
        EXPECT_EQ(P2pBytes(out, out + n), want);
    }
}

// The group owner's beacon, with and without a running absence schedule, and the negotiation frames, in one
// pcap: no malformed frame, no warning; the elements tshark names.
TEST_F(P2pGoFrames, TsharkDissectsTheBeaconAndTheNegotiationFrames) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    P2P_CFG& c = pPort->P2PCfg;
    SetName("kx-go");
    std::memcpy(c.SSID, "DIRECT-kx", 9);
    c.SsidLength = 9;
    c.Dpid = 4;
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    pPort->Channel = 6;
    std::memcpy(pPort->PortCfg.Bssid, kP2pOwnAddr, 6);
    pPort->SoftAP.ApCfg.DtimPeriod = 1;
    pPort->SoftAP.ApCfg.RSNIE_Len[0] = 20;
    const UCHAR rsn[20] = {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0x0C, 0};
    std::memcpy(pPort->SoftAP.ApCfg.RSN_IE[0], rsn, sizeof(rsn));
    EDCA_PARM& edca = pPort->SoftAP.ApCfg.EdcaParm;
    const UCHAR aifsn[4] = {3, 7, 2, 2}, cwmin[4] = {4, 4, 3, 2}, cwmax[4] = {6, 10, 4, 3};
    const USHORT txop[4] = {0, 0, 94, 47};
    for (int k = 0; k < 4; ++k) {
        edca.Aifsn[k] = aifsn[k];
        edca.Cwmin[k] = cwmin[k];
        edca.Cwmax[k] = cwmax[k];
        edca.Txop[k] = txop[k];
    }
    edca.bValid = TRUE;
    c.GoIntent = 7;
    pPort->WscControl.RegData.RegistrarInfo.Version = 0x10;
    pPort->WscControl.RegData.RegistrarInfo.RfBand = 1;
    std::vector<P2pBytes> frames;
    std::vector<UCHAR> buf(BEACON_BUF_SIZE);
    ULONG len = 0;
    P2pMakeBssBeacon(pPort, buf.data(), &len);
    ASSERT_GT(len, 0u);
    frames.emplace_back(buf.begin(), buf.begin() + len);
    c.GONoAScheduleValid = 1;
    c.GONoASchedule.Count = 255;
    c.GONoASchedule.Duration = 25600;
    c.GONoASchedule.Interval = 102400;
    c.GONoASchedule.StartTime = 0x1000;
    P2pMakeBssBeacon(pPort, buf.data(), &len);
    frames.emplace_back(buf.begin(), buf.begin() + len);
    const UCHAR peer[6] = {0x02, 0x50, 0x6F, 0, 0, 0x21};
    const UCHAR i = P2pGroupTabInsert(pAd, peer, P2PSTATE_DISCOVERY, nullptr, 0);
    ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
    P2PMakeGoNegoReq(pAd, pPort, i, peer, buf.data(), &len);
    frames.emplace_back(buf.begin(), buf.begin() + len);
    c.P2PConnectState = P2P_ANY_IN_FORMATION_AS_GO;
    P2PMakeGoNegoRsp(pAd, pPort, peer, 4, 9, 7 << 1, 6, 0, buf.data(), &len);
    frames.emplace_back(buf.begin(), buf.begin() + len);
    // Probe responses to a P2P probe request: of the group owner (its group's SSID), then of the device.
    MLME_QUEUE_ELEM req{};
    const P2pBytes probe = ProbeRequest({Ie(0, kDirect), Ie(1, kRatesG), Ie(221, kP2pBody)});
    std::memcpy(req.Msg, probe.data(), probe.size());
    req.MsgLen = static_cast<ULONG>(probe.size());
    UCHAR ds = 0;
    c.P2PDiscoProvState = P2P_LISTEN;
    c.ListenChannel = 6;
    EXPECT_EQ(P2PMakeProbe(pAd, pPort, &req, P2P_ROLE_GO, &ds, P2P_PACKET_PROBE_RSP, buf.data(), &len), len);
    frames.emplace_back(buf.begin(), buf.begin() + len);
    EXPECT_EQ(ds, 6);
    pPort->PortSubtype = 1;
    c.P2PConnectState = P2P_CONNECT_IDLE;
    P2PMakeProbe(pAd, pPort, &req, P2P_ROLE_DEVICE, &ds, P2P_PACKET_PROBE_RSP, buf.data(), &len);
    frames.emplace_back(buf.begin(), buf.begin() + len);

    const std::string path = ::testing::TempDir() + "p2p_go_" + std::to_string(getpid()) + ".pcap";
    {
        kxsim::PcapWriter w;
        ASSERT_TRUE(w.Open(path));
        uint64_t tsf = 0;
        for (const auto& f : frames) ASSERT_TRUE(w.Write(f.data(), f.size(), 6, 2, -40, tsf += 1000));
    }
    const std::vector<DissectedFrame> d = Dissect(path);
    ASSERT_EQ(d.size(), frames.size());
    std::istringstream sev(RunCommand("tshark -n -r " + path +
                                      " -T fields -E occurrence=a -E aggregator=, -e _ws.expert.severity 2>/dev/null"));
    std::string line;
    for (size_t k = 0; k < d.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(d[k].malformed);
        EXPECT_FALSE(d[k].expertError);
        ASSERT_TRUE(std::getline(sev, line));
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) {
            if (!cell.empty()) {
                EXPECT_LT(std::stoul(cell, nullptr, 0), 0x00600000ul) << line;
            }
        }
    }
    auto fields = [&](int n, const std::string& f) {
        std::string out =
            RunCommand("tshark -n -r " + path + " -Y frame.number==" + std::to_string(n) +
                       " -T fields -E separator=/s -E occurrence=a -E aggregator=, " + f + " 2>/dev/null");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    EXPECT_EQ(fields(1,
                     "-e wlan.ssid -e wlan.tim.dtim_period -e wps.device_password_id -e wps.device_name "
                     "-e wifi_p2p.p2p_capability.device_capability -e wifi_p2p.noa.index"),
              "4449524543542d6b78 1 0x0004 kx-go 0x25 ");
    EXPECT_EQ(fields(2, "-e wifi_p2p.noa.count_type -e wifi_p2p.noa.duration -e wifi_p2p.noa.interval"),
              "255 25600 102400");
    EXPECT_EQ(fields(3, "-e wifi_p2p.public_action.subtype -e wifi_p2p.go_intent -e wps.device_password_id"),
              "0 7 0x0004");
    EXPECT_EQ(fields(4, "-e wifi_p2p.public_action.subtype -e wifi_p2p.status -e wifi_p2p.p2p_group_id.ssid"),
              "1 0 DIRECT-kx");
    EXPECT_EQ(fields(5, "-e wlan.fc.type_subtype -e wlan.da -e wlan.ssid -e wlan.ds.current_channel"),
              "0x0005 02:aa:bb:cc:dd:01 4449524543542d6b78 6");
    EXPECT_EQ(fields(6, "-e wlan.ssid -e wifi_p2p.dev_info.p2p_dev_addr"), "4449524543542d 02:00:4c:00:00:01");
    // The WSC element of the probe responses: a group in the making is a registrar with a password ID
    // chosen; a device answers for information only.
    EXPECT_EQ(fields(5, "-e wps.response_type -e wps.selected_registrar -e wps.device_password_id -e wps.device_name"),
              "0x02 0x01 0x0004 kx-go");
    EXPECT_EQ(fields(6, "-e wps.response_type -e wps.selected_registrar -e wps.device_name"), "0x00  kx-go");
    if (!HasFailure()) unlink(path.c_str());
}

}  // namespace test_p2p_go_frames
}  // namespace kxtest

namespace kxtest {
namespace test_p2p_go_frames {

// A client that leaves in a state that ends its stay (operating, associating, a legacy station) is dropped
// from the peer table and the stop check is armed for 1,000 ms; one in the middle of its WPS run stays.
// The DS channel of a P2P probe response: on NDIS 6.20, while this port works in a group (client operating or
// group owner) or the infrastructure port is connected, the port's own channel; otherwise (any other version,
// or nothing running) the channel the discovery state gives: the listen channel while listening, the scan
// channel while searching. The channel is read back from the frame's DS Parameter Set.
// The GO Intent attribute of a negotiation request: with intent 15 it never carries the tie-breaker; below 15 the
// bit is drawn at random, so a few requests carry both values.
TEST_F(P2pGoFrames, TheRequestsTieBreakerIsDrawnBelowIntent15AndNeverAt15) {
    P2P_CFG& cfg = pPort->P2PCfg;
    const UCHAR peer[6] = {0x02, 0x50, 0x6F, 0, 0, 0x22};
    const UCHAR i = P2pGroupTabInsert(pAd, peer, P2PSTATE_DISCOVERY, nullptr, 0);
    ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
    std::vector<UCHAR> buf(BEACON_BUF_SIZE);
    // The P2P element follows the 32 bytes of header and fixed fields; its attributes start 6 bytes in.
    auto intentByte = [&]() -> int {
        ULONG len = 0;
        P2PMakeGoNegoReq(pAd, pPort, i, peer, buf.data(), &len);
        const ULONG end = std::min<ULONG>(len, 34u + buf[33]);
        for (ULONG at = 38; at + 3 <= end;) {
            const ULONG n = buf[at + 1] | (static_cast<ULONG>(buf[at + 2]) << 8);
            if (buf[at] == 4 && n == 1) return buf[at + 3];
            at += 3 + n;
        }
        return -1;
    };
    for (const UCHAR intent : {UCHAR{15}, UCHAR{7}}) {
        cfg.GoIntent = intent;
        std::set<int> seen;
        for (int k = 0; k < 32; ++k) seen.insert(intentByte());
        const std::set<int> want = intent == 15 ? std::set<int>{30} : std::set<int>{14, 15};
        EXPECT_EQ(seen, want) << static_cast<int>(intent);
    }
}

TEST_F(P2pGoFrames, TheDsChannelOfAProbeResponseByNdisVersionGroupAndStationLink) {
    struct Case {
        const char* name;
        ULONG ndis;
        ULONG connect;
        bool infraUp;
        ULONG disco;
        UCHAR ds;
    } const cases[] = {
        {"6.20, station link, listening", 0x60014, P2P_CONNECT_IDLE, true, P2P_LISTEN, 1},
        {"6.20, client operating", 0x60014, P2P_I_AM_CLIENT_OP, false, P2P_LISTEN, 1},
        {"6.20, group owner", 0x60014, P2P_I_AM_GO_OP, false, P2P_LISTEN, 1},
        {"6.20, nothing running, listening", 0x60014, P2P_CONNECT_IDLE, false, P2P_LISTEN, 11},
        {"6.20, nothing running, searching", 0x60014, P2P_CONNECT_IDLE, false, P2P_SEARCH, 6},
        {"6.1, station link, listening", 0x60001, P2P_CONNECT_IDLE, true, P2P_LISTEN, 11},
        {"6.1, client operating", 0x60001, P2P_I_AM_CLIENT_OP, false, P2P_LISTEN, 11},
        {"6.30, group owner, searching", 0x6001E, P2P_I_AM_GO_OP, false, P2P_SEARCH, 6},
    };
    P2P_CFG& c = pPort->P2PCfg;
    MLME_QUEUE_ELEM req{};
    const P2pBytes probe = ProbeRequest({Ie(0, kDirect), Ie(1, kRatesG), Ie(221, kP2pBody)});
    std::memcpy(req.Msg, probe.data(), probe.size());
    req.MsgLen = static_cast<ULONG>(probe.size());
    pAd->pP2pCtrll->pInfraPort = pPort;
    pPort->Channel = 1;
    pPort->ScaningChannel = 6;
    c.ListenChannel = 11;
    P2pBytes buf(2048);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        pAd->pNicCfg->NdisVersion = k.ndis;
        c.P2PConnectState = k.connect;
        c.P2PDiscoProvState = k.disco;
        pPort->OpStatusFlags = k.infraUp ? fOP_STATUS_INFRA_ON : 0;
        UCHAR ds = 0;
        ULONG len = 0;
        ASSERT_GT(P2PMakeProbe(pAd, pPort, &req, P2P_ROLE_DEVICE, &ds, P2P_PACKET_PROBE_RSP, buf.data(), &len), 36u);
        EXPECT_EQ(ds, k.ds);
        UCHAR onAir = 0;
        for (ULONG at = 36; at + 2 < len; at += 2u + buf[at + 1])
            if (buf[at] == 3 && buf[at + 1] == 1) onAir = buf[at + 2];
        EXPECT_EQ(onAir, k.ds) << "the DS Parameter Set of the frame";
    }
    pPort->OpStatusFlags = 0;
}

TEST_F(P2pGoFrames, AClientThatLeavesIsForgottenAndTheStopCheckArmed) {
    struct Case {
        const char* name;
        ULONG state;
        bool forgotten;
    } const cases[] = {
        {"operating", P2PSTATE_CLIENT_OPERATING, true},
        {"legacy PSK", P2PSTATE_NONP2P_PSK, true},
        {"in its WPS run", P2PSTATE_CLIENT_WPS, false},
    };
    const UCHAR client[6] = {0x02, 0x50, 0x6F, 0, 0, 0x44};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P2pGroupTabInit(pAd);
        ASSERT_LT(P2pGroupTabInsert(pAd, client, P2PSTATE_CLIENT_OPERATING, nullptr, 0), MAX_P2P_GROUP_SIZE);
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(&pPort->Mlme.P2PStopGoTimer, &cancelled);
        auto entry = std::make_unique<MAC_TAB_ENTRY>();
        std::memcpy(entry->Addr, client, 6);
        entry->P2pInfo.P2pClientState = c.state;
        GoPeerDisassocReq(pAd, pPort, entry.get(), client);
        EXPECT_EQ(P2pGroupTabSearch(pAd, client) == P2P_NO_ENTRY, c.forgotten);
        EXPECT_EQ(pPort->Mlme.P2PStopGoTimer.bTimerSet != 0, c.forgotten);
        if (c.forgotten) {
            EXPECT_EQ(pPort->Mlme.P2PStopGoTimer.Period, 1000u);
        }
    }
    // Without a MAC-table entry the address alone is forgotten.
    ASSERT_LT(P2pGroupTabInsert(pAd, client, P2PSTATE_CLIENT_OPERATING, nullptr, 0), MAX_P2P_GROUP_SIZE);
    GoPeerDisassocReq(pAd, pPort, nullptr, client);
    EXPECT_EQ(P2pGroupTabSearch(pAd, client), P2P_NO_ENTRY);
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pPort->Mlme.P2PStopGoTimer, &cancelled);
}

}  // namespace test_p2p_go_frames
}  // namespace kxtest
