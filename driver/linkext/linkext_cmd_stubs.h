// Link-extension operations that the command dispatcher runs.
#pragma once

#include "driver/frame/adapter.h"

// Sends the NDP announcement (sounding) for the current peer.
void TxBfNDPAnnouncementGeneration(PADAPTER pAd, PPORT pPort);
// Access-point rate adaptation over the associated stations and its quick rate check.
void ApMlmeDynamicTxRateSwitching(PADAPTER pAd, PPORT pPort);
void ApMlmeQuickResponeForRateUpExec(PADAPTER pAd, PPORT pPort);
