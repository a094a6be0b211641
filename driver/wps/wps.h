// Wi-Fi Protected Setup as the command dispatcher calls it (hardware push button).
#pragma once

#include "driver/frame/adapter.h"

// Disconnects the station port before a hardware push-button session.
void WscDisconnectBeforeHwPbc(PADAPTER pAd, PPORT pPort);
// Starts the enrollee push-button set-up.
void WscHwPBCAction(PADAPTER pAd, PPORT pPort);
// Ends the WPS session on the port (its timers, its state, the LED).
void WscStop(PADAPTER pAd, PPORT pPort);
