// The classification of frames an access-point port received (machine and message, or dropped) from a table
// of frames and port states, every frame also cut short at each length; and the legacy-rate flags of a
// station's rate list.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/frame/adapter_flags.h"
#include "driver/frame/user_cfg.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "tests/support/host_fixture.h"

namespace test_ap_msgtype_host {

using Bytes = std::vector<uint8_t>;

// A management frame of the subtype with `body` after the 24-byte header.
Bytes Mgmt(uint8_t subtype, const Bytes& body = {}) {
    Bytes f(24, 0);
    f[0] = static_cast<uint8_t>(subtype << 4);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
// An EAPOL frame in an 802.11 data frame: header, LLC/SNAP, version, packet type at byte 33.
Bytes Eapol(uint8_t packetType) {
    Bytes f(24, 0);
    f[0] = 0x08;
    const Bytes llc = {0xAA, 0xAA,       0x03, 0x00, 0x00, 0x00, 0x88, 0x8E,
                       0x02, packetType, 0x00, 0x04, 0x01, 0x00, 0x00, 0x04};
    f.insert(f.end(), llc.begin(), llc.end());
    return f;
}
Bytes Auth(uint16_t seq) { return Mgmt(11, {0, 0, static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8), 0, 0}); }

struct Case {
    const char* name;
    Bytes frame;
    bool ht = true;                               // the access point runs an HT PHY mode
    bool scanning = false;                        // a scan is in progress with Wi-Fi Direct enabled
    bool p2pGroup = false;                        // the port's Wi-Fi Direct state admits P2P action frames
    std::optional<std::pair<ULONG, ULONG>> want;  // machine and message; nullopt: dropped
    bool autonomousGo = false;                    // the port is an autonomous group owner (intent 16)
    bool p2pLetThrough = false;                   // the Wi-Fi Direct layer lets P2P action frames through
};

class ApMsgTypeHost : public kxtest::HostFixture {};

TEST_F(ApMsgTypeHost, FramesReachTheirMachineOrAreDropped) {
    const Bytes p2pOui = {0x50, 0x6F, 0x9A, 0x09};
    auto vendorAction = [&](uint8_t subtype) {
        Bytes body = {127};
        body.insert(body.end(), p2pOui.begin(), p2pOui.end());
        body.push_back(subtype);
        return Mgmt(13, body);
    };
    using M = std::pair<ULONG, ULONG>;
    const std::vector<Case> cases = {
        {"association request", Mgmt(0), true, false, false, M{10, 2}},
        {"reassociation request", Mgmt(2), true, false, false, M{10, 3}},
        {"probe request", Mgmt(4), true, false, false, M{13, 0}},
        {"probe response", Mgmt(5), true, false, false, M{13, 2}},
        {"beacon", Mgmt(8), true, false, false, M{13, 1}},
        {"beacon while scanning with Wi-Fi Direct", Mgmt(8), true, true, false, M{4, 3}},
        {"probe response while scanning with Wi-Fi Direct", Mgmt(5), true, true, false, M{4, 4}},
        {"disassociation", Mgmt(10), true, false, false, M{10, 1}},
        {"authentication sequence 1", Auth(1), true, false, false, M{12, 1}},
        {"authentication sequence 3", Auth(3), true, false, false, M{12, 1}},
        {"authentication sequence 2", Auth(2), true, false, false, std::nullopt},
        {"authentication sequence 4", Auth(4), true, false, false, std::nullopt},
        {"deauthentication", Mgmt(12), true, false, false, M{12, 2}},
        {"block-ack action", Mgmt(13, {3, 0}), true, false, false, M{8, 3}},
        {"action without acknowledgement", Mgmt(14, {7, 0}), true, false, false, M{8, 7}},
        {"category 30 action", Mgmt(13, {30}), true, false, false, M{8, 13}},
        {"category with bit 7 set", Mgmt(13, {0x80 | 4}), true, false, false, M{8, 4}},
        {"action on an 11b/g access point", Mgmt(13, {3, 0}), false, false, false, std::nullopt},
        {"P2P action in a group", vendorAction(2), true, false, true, M{17, 2}},
        {"P2P action subtype 4", vendorAction(4), true, false, true, std::nullopt},
        {"P2P action outside a group", vendorAction(2), true, false, false, std::nullopt},
        {"P2P action to an autonomous group owner", vendorAction(1), true, false, false, M{17, 1}, true, false},
        {"P2P action let through by Wi-Fi Direct", vendorAction(3), true, false, false, M{17, 3}, false, true},
        {"other vendor action", Mgmt(13, {127, 0x00, 0x10, 0x18, 0x01, 0x00}), true, false, true, std::nullopt},
        {"association response", Mgmt(1), true, false, false, std::nullopt},
        {"reassociation response", Mgmt(3), true, false, false, std::nullopt},
        {"timing advertisement", Mgmt(6), true, false, false, std::nullopt},
        {"ATIM", Mgmt(9), true, false, false, std::nullopt},
        {"reserved subtype 15", Mgmt(15), true, false, false, std::nullopt},
        {"control frame", Bytes{0xB4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, false,
         false, std::nullopt},
        {"EAPOL-Start", Eapol(1), true, false, false, M{15, 1}},
        {"EAPOL-Key", Eapol(3), true, false, false, M{15, 3}},
        {"EAPOL packet type 9", Eapol(9), true, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->SoftAP.ApCfg.PhyMode = c.ht ? PHY_11BGN_MIXED : PHY_11BG_MIXED;
        if (c.scanning) {
            KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
        } else {
            KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
        }
        // Wi-Fi Direct enabled: the device port exists with discovery on.
        PPORT pP2p = pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pP2pDevicePort : nullptr;
        const UCHAR savedDisco = pP2p != nullptr ? pP2p->P2PCfg.P2PDiscoProvState : 0;
        if (pAd->pP2pCtrll != nullptr && pP2p == nullptr) pAd->pP2pCtrll->pP2pDevicePort = pPort;
        pP2p = pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pP2pDevicePort : nullptr;
        if (pP2p != nullptr) pP2p->P2PCfg.P2PDiscoProvState = c.scanning ? P2P_LISTEN : P2P_DISABLE;
        pPort->P2PCfg.P2PConnectState = c.p2pGroup ? 30 : 0;
        pPort->P2PCfg.GoIntent = c.autonomousGo ? 16 : 5;
        ASSERT_TRUE(pAd->pP2pCtrll != nullptr || !c.p2pLetThrough);
        if (pAd->pP2pCtrll != nullptr) pAd->pP2pCtrll->P2pMsFlags = c.p2pLetThrough ? 0x8 : 0;

        ULONG machine = 0xFFFF, msg = 0xFFFF;
        const BOOLEAN ok =
            ApMsgTypeSubst(pAd, pPort, c.frame.data(), static_cast<ULONG>(c.frame.size()), &machine, &msg);
        if (c.want.has_value()) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(std::make_pair(machine, msg), *c.want);
        } else {
            EXPECT_FALSE(ok);
        }
        // Cut short, a frame is classified from what it holds or dropped: never read past its end (ASan).
        for (size_t len = 0; len < c.frame.size(); ++len) {
            Bytes cut(c.frame.begin(), c.frame.begin() + static_cast<std::ptrdiff_t>(len));
            const BOOLEAN cutOk =
                ApMsgTypeSubst(pAd, pPort, cut.data(), static_cast<ULONG>(cut.size()), &machine, &msg);
            // Shorter than a management header (an action frame: than its category too), nothing is classified.
            if (len < 24 || (c.frame[0] == 0xD0 && len < 25)) {
                EXPECT_FALSE(cutOk) << "cut at " << len;
            }
        }
        if (pP2p != nullptr) pP2p->P2PCfg.P2PDiscoProvState = savedDisco;
        if (pAd->pP2pCtrll != nullptr && pAd->pP2pCtrll->pP2pDevicePort == pPort)
            pAd->pP2pCtrll->pP2pDevicePort = nullptr;
    }
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    pPort->P2PCfg.P2PConnectState = 0;
    pPort->P2PCfg.GoIntent = 0;
    if (pAd->pP2pCtrll != nullptr) pAd->pP2pCtrll->P2pMsFlags = 0;
}

TEST_F(ApMsgTypeHost, RateFlagsFollowTheStationsRateList) {
    struct RateCase {
        const char* name;
        Bytes rates;
        std::vector<int> flags;  // the flags set, 0 (1 Mb/s) .. 11 (54 Mb/s)
    };
    const RateCase cases[] = {
        {"11b basic rates", {0x82, 0x84, 0x8B, 0x96}, {0, 1, 2, 3}},
        {"11g rates", {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}, {4, 5, 6, 7, 8, 9, 10, 11}},
        {"unknown values set nothing", {0x01, 0x7F, 0x6D}, {}},
        {"none", {}, {}},
    };
    PMAC_TAB_ENTRY e = &pAd->MacTabPool.Entry[5];
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(e->RateSupported, 1, sizeof(e->RateSupported));  // cleared first
        if (!c.rates.empty()) std::memcpy(e->SupRate, c.rates.data(), c.rates.size());
        e->SupRateLen = static_cast<UCHAR>(c.rates.size());
        ApSetRateSupportFlags(e);
        for (int i = 0; i < 12; ++i) {
            const bool want = std::find(c.flags.begin(), c.flags.end(), i) != c.flags.end();
            EXPECT_EQ(e->RateSupported[i] != 0, want) << "flag " << i;
        }
    }
}

}  // namespace test_ap_msgtype_host
