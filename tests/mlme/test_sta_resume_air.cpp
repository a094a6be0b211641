// Sleep while connected, then back to D0, on the air of a simulated access point: the host initialised the
// adapter over the emulated chip whose radio is on the medium. The test sets up the link state the sleep
// path reads (the AP's network in the scan table, the link flags, the reconnect SSID). On the way back the
// driver listens 50 ms on the saved network's channel: a beacon of that network (through the chip's receive
// side, the bulk-in pipe and the receive path) makes it reconnect to the saved network; an AP that stays
// silent brings no reconnection and no scan.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "driver/frame/device_power.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "tests/mlme/host_air_fixture.h"

namespace test_sta_resume_air {

constexpr UCHAR kBssid[6] = {0x02, 0x4B, 0x58, 0xB0, 0x00, 0x06};
constexpr char kSsid[] = "kx-resume";

kxpeer::ApConfig ResumeOnAirAp() {
    kxpeer::ApConfig c;
    c.ssid = kSsid;
    std::copy_n(kBssid, 6, c.bssid.begin());
    c.channel = 6;
    c.beaconIntervalTu = 20;  // a beacon every 20.48 ms: one falls in any 50 ms
    return c;
}

class ResumeOnAir : public kxtest::HostApOnAir {
  protected:
    ResumeOnAir() : HostApOnAir(5, 3, ResumeOnAirAp()) {}
    // The link to the AP as the connection would have left it, its network in the scan table.
    void Connect() {
        pPort->bActive = TRUE;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        std::memcpy(pPort->PortCfg.Bssid, kBssid, 6);
        pPort->Channel = pPort->CentralChannel = 6;
        pPort->MlmeAux.AutoReconnectSsidLen = static_cast<UCHAR>(std::strlen(kSsid));
        std::memcpy(pPort->MlmeAux.AutoReconnectSsid, kSsid, std::strlen(kSsid));
        BSS_ENTRY& e = pAd->ScanTab.BssEntry[0];
        std::memset(&e, 0, sizeof(e));
        std::memcpy(e.Bssid, kBssid, 6);
        e.Channel = e.CentralChannel = 6;
        e.BssType = 1;
        e.SsidLen = static_cast<UCHAR>(std::strlen(kSsid));
        std::memcpy(e.Ssid, kSsid, e.SsidLen);
        pAd->ScanTab.BssNr = 1;
        pAd->StaCfg.bAutoReconnect = TRUE;
    }
};

TEST_F(ResumeOnAir, ABeaconWithinFiftyMillisecondsReconnectsToTheSavedNetwork) {
    Connect();
    ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D3), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(pPort->bSavedBssValid);
    EXPECT_FALSE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON);
    pAd->pNicCfg->bBssListRefresh = 0;
    ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D0), NDIS_STATUS_SUCCESS);
    EXPECT_NE(pPort->SavedBssEntry.LastBeaconRxTime, 0u) << "the AP's beacon came up the receive path";
    ASSERT_GE(pAd->ScanTab.BssNr, 1u);
    EXPECT_EQ(std::memcmp(pAd->ScanTab.BssEntry[0].Bssid, kBssid, 6), 0);
    EXPECT_TRUE(pPort->MlmeAux.bAutoReconnectInProgress);
    EXPECT_EQ(pPort->PortConnectState, PORT_CONNECT_STATE_CONNECTING);
    EXPECT_EQ(pAd->pNicCfg->bBssListRefresh, 1);
}

TEST_F(ResumeOnAir, WithoutABeaconTheReturnToD0NeitherReconnectsNorScans) {
    Connect();
    ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D3), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(pPort->bSavedBssValid);
    ap_->SwitchOff();
    pAd->pNicCfg->bBssListRefresh = 0;
    ASSERT_EQ(N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->SavedBssEntry.LastBeaconRxTime, 0u);
    EXPECT_FALSE(pPort->MlmeAux.bAutoReconnectInProgress);
    EXPECT_EQ(pAd->pNicCfg->bBssListRefresh, 0) << "no driver scan was asked for";
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS));
    EXPECT_EQ(pAd->ScanTab.BssNr, 0u);
}

}  // namespace test_sta_resume_air
