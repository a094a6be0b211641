// Radio on and off and the chip's power states: PM4, a doze between beacons that the firmware ends by itself
// at a later TBTT, and PM5, the radio switched off while the adapter is idle; receive-side controls used
// around connections and logo tests. AsicRadioOn and AsicRadioOff run at PASSIVE_LEVEL only and exclude
// each other through a busy byte under RadioSwitchLock; EnterPM5 and LeavePM5 defer them to the command
// thread above PASSIVE_LEVEL.
#pragma once

#include "driver/frame/adapter.h"

// Receive-filter flag words.
constexpr ULONG KX_RX_FILTER_ACCEPT_BMCAST = 0x77806;
constexpr ULONG KX_RX_FILTER_DROP_BMCAST = 0x77836;
constexpr ULONG KX_RX_FILTER_AFTER_WHCK = 0x77B86;
constexpr ULONG KX_RX_FILTER_WHCK = 0x7FFFF;
// PM4 hold-off after a wake-up, in 100 ms ticks.
constexpr USHORT KX_PM4_HOLD_OFF = 12;
// The hold-off after the firmware's beacon-loss event: 9.9 s.
constexpr USHORT KX_PM4_HOLD_OFF_BEACON_LOSS = 99;
// WHCK CPU-utilisation periods, in ms.
constexpr ULONG KX_WHCK_FIRST_PERIOD_MS = 35000;
constexpr ULONG KX_WHCK_SECOND_PERIOD_MS = 20000;
constexpr ULONG KX_WHCK_TEST_PERIOD_MS = 765000;

// PM4 entry: the firmware lets the chip doze until the TBTT DtimCount beacons ahead.
void EnterPM4(PADAPTER pAd, USHORT DtimCount);
// PM4 exit: wakes the chip and sets the hold-off before the next doze.
void LeavePM4(PADAPTER pAd);
// PM5 entry and exit (the idle radio switch).
void EnterPM5(PADAPTER pAd);
void LeavePM5(PADAPTER pAd);
// Radio on and off through the firmware PM command (PM number 5) with reception restarted or stopped.
void AsicRadioOn(PADAPTER pAd);
void AsicRadioOff(PADAPTER pAd);
// No effect on this chip.
void AsicRFOn(PADAPTER pAd);
void SetEDCCA(PPORT pPort);
// Broadcast and multicast frames dropped or received.
void DropBroadMultiCast(PADAPTER pAd);
void DoNotDropBroadMultiCast(PADAPTER pAd);
// The WHCK CPU-utilisation step (the port's WhckCPUCheckTimer).
void WhckCPUCheckTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                               PVOID SystemSpecific3);
