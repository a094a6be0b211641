// A Wi-Fi Direct group owner on the station receive path (ap_go_rx.cpp): whether the port takes frames as
// group owner (bApModeActive, outside the SoftAP's own operation), and the power-management bit and U-APSD
// trigger of a client's unicast data frame (null frames included, before the data path drops them). Both
// are asked of every received frame: inline, so that a port that is no group owner costs a few compares.
#pragma once

#include "driver/frame/port.h"

struct RMAC_RXD;

inline BOOLEAN ApGoAcceptsFrames(const ADAPTER* pAd, const PORT* pPort) {
    return pAd != nullptr && pPort != nullptr && pAd->OpMode != OPMODE_AP && pPort->PortSubtype == PORTSUBTYPE_P2PGO &&
                   pPort->P2PCfg.bApModeActive == 1
               ? TRUE
               : FALSE;
}

// The power-save steps of a frame that a group owner accepts (ap_go_rx.cpp).
void ApGoRxClientPowerSave(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, ULONG FrameLength, const RMAC_RXD* pRxD,
                           CHAR Signal);
inline void ApGoRxPowerSave(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, ULONG FrameLength, const RMAC_RXD* pRxD,
                            CHAR Signal) {
    if (ApGoAcceptsFrames(pAd, pPort)) ApGoRxClientPowerSave(pAd, pPort, pHeader, FrameLength, pRxD, Signal);
}
