// The utility's configuration record (its gate, the refusal of names and SSIDs longer than their fields,
// the WPS method and PIN forms, the service-mode event), the one-time absence a group owner sets up before
// a scan, and the checks of received GAS answers (both word sizes, no bus).
#include <algorithm>
#include <string>
#include <vector>

#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_table.h"
#include "tests/p2p/p2p_fixture.h"

namespace test_p2p_action_config {

class P2pActionConfigTest : public kxtest::P2pCoreFixture {
  protected:
    void SetUp() override {
        P2pCoreFixture::SetUp();
        std::memset(&rec, 0, sizeof(rec));
        rec.DeviceNameLen = 4;
        std::memcpy(rec.DeviceName, "kx-1", 4);
        rec.SsidLen = 9;
        std::memcpy(rec.Ssid, "DIRECT-kx", 9);
        rec.GoIntent = 7;
    }
    NDIS_STATUS Set(UCHAR code) {
        rec.Command = code;
        return P2pSetConfigFromOid(pAd, pPort, sizeof(rec), &rec);
    }
    // The pending flag of user event 20 (index 12 of PendingEvent).
    UCHAR Event20() const { return cfg->PendingEvent[12]; }
    P2P_CONFIG_RECORD rec{};
};

// While no port is the Wi-Fi Direct device port, or its Wi-Fi Direct is off, only nine commands pass;
// once it is on, every command but 1 passes. A refused command changes nothing, not even the mode byte.
TEST_F(P2pActionConfigTest, ConfigGateTable) {
    const std::vector<UCHAR> open = {1, 11, 12, 32, 33, 34, 45, 46, 49};
    struct Case {
        const char* name;
        bool devicePort;
        ULONG discoProv;
    } const cases[] = {
        {"no device port", false, P2P_DISABLE},
        {"device port, Wi-Fi Direct off", true, P2P_DISABLE},
        {"device port, Wi-Fi Direct on", true, P2P_ENABLE_LISTEN_ONLY},
    };
    for (const Case& c : cases) {
        for (UCHAR code = 0; code <= 52; ++code) {
            SCOPED_TRACE(std::string(c.name) + ", code " + std::to_string(code));
            ctl->pP2pDevicePort = c.devicePort ? pPort : nullptr;
            pPort->P2PCfg.P2PDiscoProvState = c.discoProv;
            pPort->P2PCfg.P2PConnectState = 0;
            cfg->P2pConfigMode = 0xEE;
            const bool on = c.discoProv != P2P_DISABLE;
            bool pass = on ? code != 1 : std::find(open.begin(), open.end(), code) != open.end();
            const NDIS_STATUS s = Set(code);
            EXPECT_EQ(s, pass ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_LENGTH);
            EXPECT_EQ(cfg->P2pConfigMode, pass ? code : 0xEE);
        }
    }
    EXPECT_EQ(P2pSetConfigFromOid(pAd, pPort, sizeof(rec) - 1, &rec), NDIS_STATUS_INVALID_LENGTH);
}

// A device name or SSID longer than the 32 bytes of its field is refused whole; 32 is taken.
TEST_F(P2pActionConfigTest, ConfigNamesAndSsidsLongerThan32AreRefused) {
    struct Case {
        ULONG nameLen;
        UCHAR ssidLen;
        bool ok;
    } const cases[] = {{32, 32, true}, {33, 9, false}, {4, 33, false}, {0xFFFFFFFF, 9, false}, {4, 255, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nameLen) + "/" + std::to_string(c.ssidLen));
        ctl->pP2pDevicePort = pPort;
        cfg->P2PDiscoProvState = P2P_DISABLE;
        cfg->P2pConfigMode = 0xEE;
        cfg->DeviceNameLen = 3;
        std::memcpy(rec.DeviceName, "NEWNAME-NEWNAME-NEWNAME-NEWNAME!", 32);
        rec.DeviceNameLen = c.nameLen;
        rec.SsidLen = c.ssidLen;
        EXPECT_EQ(Set(1), c.ok ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA);
        EXPECT_EQ(cfg->P2pConfigMode, c.ok ? 1 : 0xEE);
        if (c.ok) {
            EXPECT_EQ(Text(cfg->DeviceName, cfg->DeviceNameLen), "NEWNAME-NEWNAME-NEWNAME-NEWNAME!");
        } else {
            EXPECT_EQ(cfg->DeviceNameLen, 3u);
        }
    }
}

// The first step from the classic commands into the service mode raises user event 20 (kept pending).
TEST_F(P2pActionConfigTest, ConfigEnteringTheServiceModeRaisesEvent20) {
    ctl->pP2pDevicePort = pPort;
    cfg->P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
    struct Case {
        UCHAR before;
        UCHAR code;
        UCHAR pending;
    } const cases[] = {{12, 45, 1}, {45, 46, 0}, {5, 12, 0}, {31, 42, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.code));
        cfg->P2pConfigMode = c.before;
        cfg->PendingEvent[12] = 0;
        EXPECT_EQ(Set(c.code), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Event20(), c.pending);
        EXPECT_EQ(cfg->P2pMsCommand, c.code == 45 || c.code == 46 ? c.code : cfg->P2pMsCommand);
    }
}

// The WPS method and PIN: four digits when the first four PIN bytes are 0xFF, else eight; an all-zero PIN
// gives length 0 in the WPS configuration and 2 or 4 in the parameters; push button takes eight zeros.
TEST_F(P2pActionConfigTest, ConfigWpsMethodAndPinForms) {
    struct Case {
        const char* name;
        ULONG method;
        UCHAR pin[8];
        UCHAR wpsLen;   // P2pSetWpsConfig
        UCHAR parmLen;  // P2pApplyConfigParm
        USHORT dpid;
        USHORT configMethod;
    } const cases[] = {
        {"eight digits", 0x10000000, {'1', '2', '3', '4', '5', '6', '7', '0'}, 4, 4, 0, 0x0004},
        {"four digits", 0x40000000, {0xFF, 0xFF, 0xFF, 0xFF, '1', '2', '3', '4'}, 2, 2, 1, 0x0100},
        {"all zero, eight", 0x80000000, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 4, 5, 0x0008},
        {"all zero, four", 0x10000000, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0, 2, 0, 0x0004},
        {"push button", 0x20000000, {'9', '9', '9', '9', '9', '9', '9', '9'}, 4, 4, 4, 0x0080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.WpsMethod = c.method;
        std::memcpy(rec.Pin, c.pin, 8);
        P2pSetWpsConfig(pAd, &rec);
        EXPECT_EQ(cfg->PinCodeLen, c.wpsLen);
        EXPECT_EQ(pPort->WscControl.RegData.PinHalfLen, c.wpsLen);
        EXPECT_EQ(cfg->Dpid, c.dpid);
        EXPECT_EQ(cfg->ConfigMethod, c.configMethod);
        if (c.method == 0x20000000) {
            EXPECT_EQ(Text(cfg->PinCode, 8), "00000000");
        }
        P2pApplyConfigParm(pAd, pPort, &rec);
        EXPECT_EQ(cfg->PinCodeLen, c.parmLen);
        EXPECT_EQ(cfg->Dpid, c.dpid);
    }
}

// A record listen channel counts only when social and only in the service mode.
TEST_F(P2pActionConfigTest, ConfigListenChannelOnlySocialInServiceMode) {
    struct Case {
        UCHAR mode;
        UCHAR listen;
        UCHAR want;
    } const cases[] = {{40, 6, 6}, {40, 1, 1}, {40, 36, 11}, {40, 2, 11}, {5, 6, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.listen));
        cfg->ListenChannel = 11;
        cfg->P2pConfigMode = c.mode;
        rec.ListenChannel = c.listen;
        P2pApplyConfigParm(pAd, pPort, &rec);
        EXPECT_EQ(cfg->ListenChannel, c.want);
    }
}

// The one-time absence of an operating group owner that scans: 140 x n + 39 x n + 20 units, with n the
// channels of one stretch between two returns to the group's channel (3 here), 3 beyond 15 channels or in
// concurrent mode; none for scan type 25, below the group owner's
// state, without control bit 0x100, in the service mode, or beyond 15 channels without the bit of the mode.
TEST_F(P2pActionConfigTest, OneTimeAbsenceBeforeAGroupOwnersScan) {
    struct Case {
        const char* name;
        UCHAR channels;
        ULONG opMode;
        ULONG control;
        ULONG state;
        UCHAR mode;
        bool request;
        UCHAR scanType;
        UCHAR phyMode;
        bool allowed;
        ULONG duration;
    } const cases[] = {
        {"13 channels", 13, 0, 0x100, P2P_I_AM_GO_OP, 0, true, 0, 1, true, 140 * 3 + 39 * 3 + 20},
        {"13 channels, HT", 13, 0, 0x100, P2P_I_AM_GO_OP, 0, true, 0, 5, true, 110 * 3 + 39 * 3 + 20},
        {"16 channels", 16, 0, 0x300, P2P_I_AM_GO_OP, 0, true, 0, 1, true, 140 * 3 + 39 * 3 + 20},
        {"16 channels without 0x200", 16, 0, 0x100, P2P_I_AM_GO_OP, 0, true, 0, 1, false, 0},
        {"concurrent", 13, 3, 0x100, P2P_I_AM_GO_OP, 0, true, 0, 1, true, 140 * 3 + 39 * 3 + 20},
        {"scan type 25", 13, 0, 0x100, P2P_I_AM_GO_OP, 0, true, 25, 1, false, 0},
        {"not a group owner", 13, 0, 0x100, P2P_I_AM_CLIENT_OP, 0, true, 0, 1, false, 0},
        {"bit 0x100 clear", 13, 0, 0, P2P_I_AM_GO_OP, 0, true, 0, 1, false, 0},
        {"service mode", 13, 0, 0x100, P2P_I_AM_GO_OP, 32, true, 0, 1, false, 0},
        {"no request", 13, 0, 0x100, P2P_I_AM_GO_OP, 0, false, 0, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UCHAR> list;
        for (UCHAR i = 1; i <= c.channels; ++i) list.push_back(i);
        pAd->HwCfg.ChannelListNum = 0;
        for (UCHAR ch : list) pAd->HwCfg.ChannelList[pAd->HwCfg.ChannelListNum++].Channel = ch;
        pAd->OpMode = c.opMode;
        pPort->CommonCfg.P2pControl = c.control;
        pPort->CommonCfg.PhyMode = c.phyMode;
        pPort->Channel = 6;
        cfg->P2PConnectState = c.state;
        cfg->P2pConfigMode = c.mode;
        UCHAR req[156] = {};
        req[7] = c.scanType;
        BOOLEAN allowed = 2;
        const ULONG d = P2pOneTimeNoADuration(pAd, pPort, c.request ? req : nullptr, &allowed);
        EXPECT_EQ(allowed != FALSE, c.allowed);
        EXPECT_EQ(d, c.duration);
    }
    // A Wi-Fi Direct search soon after the owner's group started comes back after every 10 channels, so its
    // absence covers 10 channels (90 units each with 12 listen channels; 140 for a passive one); 3 beyond 15
    // channels, in concurrent mode, later, or before the group started.
    const struct {
        const char* name;
        UCHAR channels;
        ULONG opMode;
        UCHAR scanType;
        BOOLEAN started;
        ULONG afterButton;
        ULONG n;
        ULONG perChannel;
    } searches[] = {
        {"13 channels", 13, 0, SCAN_P2P, TRUE, 0, 10, 90},
        {"15 channels", 15, 0, SCAN_P2P, TRUE, 10, 10, 90},
        {"passive", 13, 0, SCAN_P2P_PASSIVE, TRUE, 0, 10, 140},
        {"16 channels", 16, 0, SCAN_P2P, TRUE, 0, 3, 90},
        {"concurrent", 13, 3, SCAN_P2P, TRUE, 0, 3, 90},
        {"past the early stage", 13, 0, SCAN_P2P, TRUE, 11, 3, 90},
        {"the group not started", 13, 0, SCAN_P2P, FALSE, 0, 3, 90},
    };
    for (const auto& c : searches) {
        SCOPED_TRACE(c.name);
        pAd->HwCfg.ChannelListNum = 0;
        for (UCHAR ch = 1; ch <= c.channels; ++ch) pAd->HwCfg.ChannelList[pAd->HwCfg.ChannelListNum++].Channel = ch;
        pAd->OpMode = c.opMode;
        pPort->CommonCfg.P2pControl = 0x700;
        pPort->CommonCfg.PhyMode = 1;
        pPort->bP2pGoStarted = c.started;
        cfg->P2PConnectState = P2P_I_AM_GO_OP;
        cfg->P2pConfigMode = 0;
        cfg->P2pCounter.CounterAftrScanButton = c.afterButton;
        cfg->P2pProprietary.ListenChanelCount = 12;
        UCHAR req[156] = {};
        req[7] = c.scanType;
        BOOLEAN allowed = FALSE;
        EXPECT_EQ(P2pOneTimeNoADuration(pAd, pPort, req, &allowed), c.perChannel * c.n + 39 * c.n + 20);
        EXPECT_TRUE(allowed);
    }
}

// Received GAS answers to this device's query (the peer asked, state 12, the query's token): a complete answer
// or a failure status ends the query (the peer a discovered device again); a comeback delay waits delay / 100
// periods (at least 1) in state 13 with the response's token; a comeback fragment with the more bit returns the
// peer to state 13; frames cut short are refused without a read past their end. The same frames from a peer
// not asked, or with another token, change nothing.
TEST_F(P2pActionConfigTest, GasAnswerChecks) {
    auto rsp = [](uint16_t status, uint16_t delay, UCHAR token) {
        std::vector<UCHAR> f(51, 0);
        f[24] = 4;
        f[25] = 11;
        f[26] = token;
        f[27] = static_cast<UCHAR>(status);
        f[28] = static_cast<UCHAR>(status >> 8);
        f[29] = static_cast<UCHAR>(delay);
        f[30] = static_cast<UCHAR>(delay >> 8);
        f[31] = 108;
        f[37] = 0xDD;
        f[41] = 0x50;
        f[42] = 0x6F;
        f[43] = 0x9A;
        f[44] = 0x09;
        return f;
    };
    auto cut = [](std::vector<UCHAR> f, size_t n) {
        f.resize(n);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<UCHAR> frame;
        bool complete;
        ULONG state;
        UCHAR timeout;
    } const cases[] = {
        {"complete answer", rsp(0, 0, 3), true, P2PSTATE_DISCOVERY, 0},
        {"status 1", rsp(1, 0, 3), false, P2PSTATE_DISCOVERY, 0},
        {"delay 50", rsp(0, 50, 9), false, P2PSTATE_SERVICE_COMEBACK_COMMAND, 1},
        {"delay 250", rsp(0, 250, 9), false, P2PSTATE_SERVICE_COMEBACK_COMMAND, 2},
        {"cut before the delay", cut(rsp(0, 250, 9), 29), false, P2PSTATE_SERVICE_DISCO_COMMAND, 0},
        {"cut before the OUI", cut(rsp(0, 0, 3), 40), false, P2PSTATE_SERVICE_DISCO_COMMAND, 0},
    };
    struct Asked {
        const char* name;
        ULONG state;
        int tokenDelta;  // the query's token against the frame's
        bool answers;
    } const askeds[] = {{"asked", P2PSTATE_SERVICE_DISCO_COMMAND, 0, true},
                        {"another token", P2PSTATE_SERVICE_DISCO_COMMAND, 1, false},
                        {"not asked", P2PSTATE_DISCOVERY, 0, false},
                        {"in a negotiation", P2PSTATE_SENT_GO_NEG_REQ, 0, false}};
    for (const Asked& a : askeds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(a.name) + ": " + c.name);
            P2P_CLIENT_ENTRY e{};
            e.P2pClientState = a.state;
            e.ServiceToken = static_cast<UCHAR>((c.frame.size() > 26 ? c.frame[26] : 9) + a.tokenDelta);
            e.GeneralToken = 0x77;
            cfg->ServiceDiscoIndex = 30;
            EXPECT_EQ(P2PParseServiceDiscoRsp(pAd, pPort, &e, 4, c.frame.data(), static_cast<ULONG>(c.frame.size()),
                                              7) != FALSE,
                      a.answers && c.complete);
            EXPECT_EQ(e.P2pClientState, a.answers ? c.state : a.state);
            EXPECT_EQ(e.ConfigTimeOut, a.answers ? c.timeout : 0);
            EXPECT_EQ(e.GeneralToken, a.answers && c.timeout != 0 ? 9 : 0x77);
            EXPECT_EQ(cfg->ServiceDiscoIndex, a.answers && c.timeout != 0 ? 4 : 30);
            EXPECT_EQ(e.ServiceToken != 0, !a.answers || c.state != P2PSTATE_DISCOVERY) << "the query over";
        }
    }
    for (UCHAR frag : {UCHAR{0x80}, UCHAR{0x00}, UCHAR{0x81}}) {
        std::vector<UCHAR> f(30, 0);
        f[24] = 4;
        f[25] = 13;
        f[29] = frag;
        ULONG state = P2PSTATE_DISCOVERY;
        EXPECT_EQ(P2PParseComebackRsp(pAd, &state, f.data(), static_cast<ULONG>(f.size())) != FALSE,
                  (frag & 0x80) != 0);
        EXPECT_EQ(state, (frag & 0x80) ? static_cast<ULONG>(P2PSTATE_SERVICE_COMEBACK_COMMAND)
                                       : static_cast<ULONG>(P2PSTATE_DISCOVERY));
        ULONG untouched = P2PSTATE_DISCOVERY;
        EXPECT_FALSE(P2PParseComebackRsp(pAd, &untouched, f.data(), 29));
        EXPECT_EQ(untouched, static_cast<ULONG>(P2PSTATE_DISCOVERY));
    }
    UCHAR id = 0x55;
    std::vector<UCHAR> req(47, 0);
    req[24] = 4;
    req[25] = 10;
    req[27] = 108;
    req[33] = 0xDD;
    std::memcpy(&req[37], "\x50\x6F\x9A\x09", 4);
    req[46] = 0x21;
    EXPECT_TRUE(P2PParseServiceDiscoReq(pAd, req.data(), 47, &id));
    EXPECT_EQ(id, 0x21);
    id = 0x55;
    EXPECT_FALSE(P2PParseServiceDiscoReq(pAd, req.data(), 46, &id));
    EXPECT_EQ(id, 0x55);
}

}  // namespace test_p2p_action_config
