// The driver's own SoftAP as the vendor request tests bring it up on the host's adapter and take it down
// before the adapter halts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/frame/port.h"
#include "driver/frame/user_cfg.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "host/native_wifi_os.h"
#include "tests/support/driver_host.h"

namespace kxtest {

// The own access point on the port: that SSID and channel, a beacon every 100 TU, 802.11b/g/n, the given
// authentication and cipher (with its security element); started, then 300 ms of virtual time.
inline void VendorStartOwnAp(DriverHost& host, PADAPTER pAd, PPORT pPort, UCHAR channel, const std::string& ssid,
                             ULONG auth, ULONG cipher) {
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    pPort->Channel = channel;
    pPort->PortCfg.SsidLen = static_cast<UCHAR>(ssid.size());
    std::memcpy(pPort->PortCfg.Ssid, ssid.data(), ssid.size());
    pPort->CommonCfg.BeaconPeriod = 100;
    pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
    pPort->SoftAP.bSoftApReady = 1;
    pPort->PortCfg.AuthMode = auth;
    pPort->PortCfg.WepStatus = cipher;
    if (cipher != DOT11_CIPHER_ALGO_NONE) ZPMPAPMakeRSNIE(pAd, pPort, auth, cipher);
    ApStartApRequestHandler(pAd, pPort);
    host.Run(kxsim::Ms(300));
    ASSERT_TRUE(pPort->SoftAP.bAPStart);
}

// Before the halt: a group owner made from the access point becomes it again, the access point stops, and
// the operating system's side takes what the driver completed meanwhile.
inline void VendorStopOwnAp(DriverHost& host, PADAPTER pAd, PPORT pPort, kxhost::NativeWifiOs* os) {
    if (pAd != nullptr && pPort != nullptr && pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
        pPort->P2PCfg.bGroupOwner = 0;
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        pPort->SoftAP.bAPStart = TRUE;
    }
    if (pAd != nullptr && pPort != nullptr && pPort->SoftAP.bAPStart) APStop(pAd, pPort);
    host.Run(kxsim::Ms(20));
    if (os != nullptr) {
        os->TakeSendCompletions();
        os->ReturnHeldNow();
    }
}

}  // namespace kxtest
