// Chip-control operations that the command dispatcher and the driver threads
// run.
#pragma once

#include "driver/chip/fw_cmd.h"
#include "driver/chip/key_install.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/wtbl.h"
#include "driver/chip/wtbl_ba_rate.h"
#include "driver/frame/adapter.h"
#include "driver/security/cipher_key.h"

// Power: PM4 entry (doze), radio on and off.
void EnterPM4(PADAPTER pAd, USHORT DtimCount);
void AsicRadioOn(PADAPTER pAd);
void AsicRadioOff(PADAPTER pAd);
// PM4 exit: the least of it (the hold-off countdown); the firmware wake-up
// joins with the power layer.
void LeavePM4(PADAPTER pAd);

void AsicUpdateProtect(PADAPTER pAd, USHORT ProtectMode, UCHAR ProtectMask, UCHAR Arg1, UCHAR Arg2);

// Calibration, antenna evaluation, LED, queue diagnostics, hardware-register
// query.
void AsicVCOCalibration(PADAPTER pAd);
void ApMlmeAsicRxAntEvalTimeout(PADAPTER pAd);
void AsicRxAntEvalAction(PADAPTER pAd);
void DumpBcnQMessageWIN(PADAPTER pAd, ULONG Unused);
ULONG ShowPseInfo(PADAPTER pAd);
NDIS_STATUS QueryHardWareRegister(PADAPTER pAd, PVOID pCrAccess);

// Thread body: the software beacon thread.
void SendBeaconThread(PADAPTER pAd);
