// Beacon loss over the simulated air, on an adapter the host initialised over the emulated chip whose radio
// is on the medium. The test sets the link state link up would leave (the access point as the port's BSS
// and MAC-table peer, its network in the scan table, the link flags, the reconnect SSID, the connection
// indications the operating system got); from then on only virtual time runs. While the access point
// beacons, its beacons come up through the chip's receive side, the bulk-in pipe, the receive path and the
// sync machine, and the one-second work the adapter's own timer drives keeps the link. Once the access
// point is off, the work declares the link lost three silent seconds after its last beacon: one
// disassociation reaches the operating system, the link flags are cleared and connect requests go to the
// control machine (held in the MLME queue, since that machine is not built), KeepReconnectCnt of them,
// after which the reconnect SSID is cleared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "driver/chip/channel_switch.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/dot11_status.h"
#include "platform/ndis/nbl_host.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/mlme_queue_probe.h"

namespace test_beacon_loss_air {

constexpr UCHAR kBssid[6] = {0x02, 0x4B, 0x58, 0xB0, 0x00, 0x35};
constexpr char kSsid[] = "kx-beacon-loss";
constexpr UCHAR kChannel = 6;
constexpr UCHAR kOtherBssid[6] = {0x02, 0x4B, 0x58, 0xB0, 0x00, 0x0B};

struct Disassociation {
    UCHAR Addr[6];
    ULONG Reason;
};

kxpeer::ApConfig BeaconLossOnAirAp() {
    kxpeer::ApConfig c;
    c.ssid = kSsid;
    std::copy_n(kBssid, 6, c.bssid.begin());
    c.channel = kChannel;
    return c;
}

class BeaconLossOnAir : public kxtest::HostApOnAir {
  protected:
    BeaconLossOnAir() : HostApOnAir(35, 35, BeaconLossOnAirAp()) {}
    static void SetSsid(UCHAR* dst, UCHAR* len) {
        *len = static_cast<UCHAR>(std::strlen(kSsid));
        std::memcpy(dst, kSsid, *len);
    }
    ULONGLONG Now() const {
        LARGE_INTEGER t;
        NdisGetCurrentSystemTime(&t);
        return static_cast<ULONGLONG>(t.QuadPart);
    }
    // The link to the access point as link up would have left it, on the access point's channel.
    void Connect() {
        AsicSwitchChannel(pPort, kChannel, kChannel, 0, FALSE);
        host_.Run(kxsim::Ms(20));
        ASSERT_EQ(host_.Firmware()->State().controlChannel, kChannel);
        pPort->bActive = TRUE;
        pPort->Channel = pPort->CentralChannel = kChannel;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        std::memcpy(pPort->PortCfg.Bssid, kBssid, 6);
        SetSsid(pPort->PortCfg.Ssid, &pPort->PortCfg.SsidLen);
        SetSsid(pPort->MlmeAux.AutoReconnectSsid, &pPort->MlmeAux.AutoReconnectSsidLen);
        PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        ASSERT_NE(pAp, nullptr);
        std::memcpy(pAp->Addr, kBssid, 6);
        pAp->ValidAsCLI = 1;
        BSS_ENTRY& e = pAd->ScanTab.BssEntry[0];
        std::memset(&e, 0, sizeof(e));
        std::memcpy(e.Bssid, kBssid, 6);
        e.Channel = e.CentralChannel = kChannel;
        e.BssType = 1;
        SetSsid(e.Ssid, &e.SsidLen);
        // Another network stays in the scan table: link down takes the lost access point out of it.
        BSS_ENTRY& other = pAd->ScanTab.BssEntry[1];
        std::memset(&other, 0, sizeof(other));
        std::memcpy(other.Bssid, kOtherBssid, 6);
        other.Channel = other.CentralChannel = 11;
        other.BssType = 1;
        other.SsidLen = 9;
        std::memcpy(other.Ssid, "elsewhere", 9);
        pAd->ScanTab.BssNr = 2;
        pAd->AssociationState = 3;
        pAd->StaCfg.bAutoReconnect = TRUE;
        pAd->LastBeaconRxTime = Now();
        // The operating system was told of the connection.
        pAd->bConnectRequestPending = 1;
        PlatformIndicateConnectionStart(pAd, pPort, 1, nullptr, nullptr, 0, 1);
        PlatformIndicateAssociationStart(pAd, pPort, &e, 1, 2);
        PlatformIndicateAssociationCompletion(pAd, pPort, 0, 3);
        PlatformIndicateConnectionCompletion(pAd, pPort, 0, 4);
        kxsim::NdisHostClearStatusIndications();
    }
    // The disassociations the operating system received, in order.
    static std::vector<Disassociation> Disassociations() {
        std::vector<Disassociation> out;
        for (const kxsim::StatusIndicationRecord& r : kxsim::NdisHostStatusIndications()) {
            if (r.code != NDIS_STATUS_DOT11_DISASSOCIATION) continue;
            DOT11_DISASSOCIATION_PARAMETERS p{};
            EXPECT_GE(r.buffer.size(), sizeof(p));
            std::memcpy(&p, r.buffer.data(), std::min(r.buffer.size(), sizeof(p)));
            Disassociation d{};
            std::memcpy(d.Addr, p.MacAddr, 6);
            d.Reason = p.uReason;
            out.push_back(d);
        }
        return out;
    }
    // What the port last indicated and under which tag (the NDIS 6 payload carries no tag: the port's own
    // indication history does).
    std::pair<ULONG, ULONG> LastIndication() const {
        const ULONG i = pPort->IndicateHistoryIndex;
        const INDICATE_HISTORY& h =
            pPort->IndicateHistory[i > 1 && i < INDICATE_HISTORY_SIZE ? i - 1 : INDICATE_HISTORY_SIZE - 1];
        return {h.IndicateState, h.IndicateTag};
    }
    bool Linked() const {
        return (pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED)) ==
               (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED);
    }
    bool ReconnectSsidCleared() const {
        const MLME_AUX& a = pPort->MlmeAux;
        return !MlmeValidSsid(a.AutoReconnectSsid, a.AutoReconnectSsidLen) &&
               std::all_of(a.AutoReconnectSsid, a.AutoReconnectSsid + 32, [](UCHAR b) { return b == 0; });
    }
};

TEST_F(BeaconLossOnAir, AnAccessPointSwitchedOffIsLostAfterThreeSilentSecondsAndReconnectionIsAsked) {
    Connect();
    const ULONGLONG linkedAt = Now();
    const ULONG secondsBefore = pAd->Mlme.MlmeSecondCount;

    // Beaconing: the one-second work runs and keeps the link; the beacons refresh the last-beacon time.
    host_.Run(kxsim::Sec(5));
    EXPECT_GE(pAd->Mlme.MlmeSecondCount, secondsBefore + 4) << "the adapter's timer drives the one-second work";
    EXPECT_GT(pAd->LastBeaconRxTime, linkedAt + kxsim::Sec(4)) << "the beacons came up the receive path";
    EXPECT_TRUE(Linked());
    EXPECT_TRUE(Disassociations().empty());

    // Off the air. Requests to the control machine stay queued from here on.
    kxtest::MlmeQueueProbe queue(pAd);
    ap_->SwitchOff();
    const ULONGLONG lastBeacon = pAd->LastBeaconRxTime;
    host_.Run(kxsim::Sec(2));
    EXPECT_EQ(pAd->LastBeaconRxTime, lastBeacon);
    EXPECT_TRUE(Disassociations().empty()) << "two silent seconds are not a loss";
    EXPECT_TRUE(Linked());
    EXPECT_EQ(queue.Count(MLME_MACHINE_CNTL, MLME_CNTL_OID_CONNECT_REQ), 0u);

    host_.Run(kxsim::Ms(2500));  // past three seconds after the last beacon, and a one-second run
    const auto d = Disassociations();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].Reason, DOT11_ASSOC_STATUS_UNREACHABLE);
    EXPECT_TRUE(std::equal(kBssid, kBssid + 6, d[0].Addr));
    EXPECT_EQ(LastIndication(), std::make_pair(INDICATE_DISASSOCIATION, INDICATE_TAG_BEACON_LOST));
    EXPECT_FALSE(pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED));
    EXPECT_EQ(pAd->AssociationState, 1u);
    EXPECT_EQ(pPort->bLinkLost, 1);
    EXPECT_TRUE(pPort->MlmeAux.bAutoReconnectInProgress);
    EXPECT_EQ(pPort->PortConnectState, PORT_CONNECT_STATE_CONNECTING);
    EXPECT_EQ(pAd->pNicCfg->bBssListRefresh, 1);
    EXPECT_GE(queue.Count(MLME_MACHINE_CNTL, MLME_CNTL_OID_CONNECT_REQ), 1u) << "reconnection is asked at once";

    // Reconnection goes on once a second up to the limit; then the reconnect SSID is cleared.
    ASSERT_GT(pAd->KeepReconnectCnt, 0u);
    host_.Run(kxsim::Sec(pAd->KeepReconnectCnt + 3));
    EXPECT_EQ(queue.Count(MLME_MACHINE_CNTL, MLME_CNTL_OID_CONNECT_REQ), pAd->KeepReconnectCnt);
    EXPECT_TRUE(ReconnectSsidCleared());
    EXPECT_EQ(Disassociations().size(), 1u) << "one loss, one indication";
}

// Another network beacons on the same channel all along: its frames are receptions, but none of the link.
// The lost access point is still lost three seconds after its last beacon.
TEST_F(BeaconLossOnAir, ANeighbourOnTheChannelDoesNotKeepALostLinkAlive) {
    kxpeer::ApConfig n;
    n.ssid = "kx-neighbour";
    n.bssid = {0x02, 0x4B, 0x58, 0xB0, 0x00, 0x77};
    n.channel = kChannel;
    kxpeer::AccessPoint neighbour(*air_, n);
    Connect();
    host_.Run(kxsim::Sec(3));
    EXPECT_TRUE(Linked());
    ap_->SwitchOff();
    const ULONGLONG lastBeacon = pAd->LastBeaconRxTime;
    host_.Run(kxsim::Ms(2500));
    EXPECT_TRUE(Disassociations().empty()) << "not yet three seconds";
    host_.Run(kxsim::Ms(2000));
    EXPECT_EQ(pAd->LastBeaconRxTime, lastBeacon);
    const auto d = Disassociations();
    ASSERT_EQ(d.size(), 1u) << "the neighbour's beacons are no sign of the link";
    EXPECT_EQ(d[0].Reason, DOT11_ASSOC_STATUS_UNREACHABLE);
    EXPECT_TRUE(std::equal(kBssid, kBssid + 6, d[0].Addr));
    EXPECT_FALSE(Linked());
    EXPECT_GT(neighbour.BeaconCount(), 40u) << "the neighbour beaconed throughout";
}

}  // namespace test_beacon_loss_air
