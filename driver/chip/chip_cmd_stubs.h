// Chip-control operations that the command dispatcher and the driver threads
// run.
#pragma once

#include "driver/chip/fw_cmd.h"
#include "driver/chip/led_ctrl.h"
#include "driver/frame/adapter.h"
#include "driver/security/cipher_key.h"

struct ASIC_KEY_REQUEST;

// Power: PM4 entry (doze), radio on and off.
void EnterPM4(PADAPTER pAd, USHORT DtimCount);
void AsicRadioOn(PADAPTER pAd);
void AsicRadioOff(PADAPTER pAd);
// PM4 exit: the least of it (the hold-off countdown); the firmware wake-up
// joins with the power layer.
void LeavePM4(PADAPTER pAd);

// Keys and the wireless-client table.
NDIS_STATUS AsicAddRemoveKey(PADAPTER pAd, PPORT pPort, UCHAR AddRemove, UCHAR BssIdx, UCHAR KeyIdx, UCHAR Wcid,
                             UCHAR KeyType, const CIPHER_KEY* pCipherKey, const UCHAR* PeerAddr);
void KxAsicAddRemoveKey(PADAPTER pAd, const ASIC_KEY_REQUEST* pRequest);
void AsicUpdateRxWCIDTable(PADAPTER pAd, USHORT Wcid, const UCHAR* pAddr);
void KxAsicWtblSetTxRates(PADAPTER pAd, UCHAR WlanIdx, ULONG Control, const ULONG* pRates /* eight rate codes */);
void AsicUpdateBASession(PADAPTER pAd, UCHAR Wcid, UCHAR Tid, USHORT StartSeq, USHORT WinSize, BOOLEAN bAdd,
                         UCHAR Kind);
void KxAsicDelWcidTab(PADAPTER pAd, UCHAR WlanIdx);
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
