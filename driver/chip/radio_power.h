// Radio on and off and the chip's power states (PM4 doze and its wake-up).
#pragma once

#include "driver/frame/adapter.h"

// PM4 entry: the firmware lets the chip doze until the TBTT DtimCount beacons ahead.
void EnterPM4(PADAPTER pAd, USHORT DtimCount);
// PM4 exit: wakes the chip and sets the hold-off before the next doze.
void LeavePM4(PADAPTER pAd);
// PM5 exit: switches the idle radio back on when the idle radio-off flag is set.
void LeavePM5(PADAPTER pAd);
// Radio on and off through the firmware radio command and the MAC.
void AsicRadioOn(PADAPTER pAd);
void AsicRadioOff(PADAPTER pAd);
