// The link extensions as the driver frame and the command dispatcher call them: direct links (DLS, TDLS),
// beamforming sounding and the access point's rate adaptation.
#pragma once

#include "driver/frame/adapter.h"

// Tears down every active DLS link of the port.
void DlsTearDownAllLinks(PADAPTER pAd, PPORT pPort);
// Tears down every TDLS link and empties the TDLS search table.
void TdlsTearDownAllLinks(PADAPTER pAd, PPORT pPort, BOOLEAN bAll);
// Sends the NDP announcement (sounding) for the current peer.
void TxBfNDPAnnouncementGeneration(PADAPTER pAd, PPORT pPort);
// Access-point rate adaptation over the associated stations and its quick rate check.
void ApMlmeDynamicTxRateSwitching(PADAPTER pAd, PPORT pPort);
void ApMlmeQuickResponeForRateUpExec(PADAPTER pAd, PPORT pPort);
