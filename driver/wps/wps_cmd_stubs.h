// Wi-Fi Protected Setup operations that the command dispatcher runs (hardware push button).
#pragma once

#include "driver/frame/adapter.h"

void WscDisconnectBeforeHwPbc(PADAPTER pAd, PPORT pPort);
void WscHwPBCAction(PADAPTER pAd, PPORT pPort);
