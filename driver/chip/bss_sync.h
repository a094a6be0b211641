// BSS synchronisation: TBTT and TSF timing for an infrastructure station, an ad hoc network or the own
// access point, the pre-TBTT interval, the BSSID registers and the beacon memory layout of the beaconing
// port. Register traffic only, so PASSIVE_LEVEL (the command thread, the MLME handler run, work items);
// no lock of its own.
#pragma once

#include "driver/frame/adapter.h"

// Sync modes of a BSS_SYNC_INFO.
constexpr ULONG BSS_SYNC_MODE_AP = 0;
constexpr ULONG BSS_SYNC_MODE_ADHOC = 1;
constexpr ULONG BSS_SYNC_MODE_INFRA_STA = 2;
constexpr UCHAR KX_PRE_TBTT_TIME = 0x50;
constexpr UCHAR KX_BSS_SYNC_MAX_BSS = 4;  // BSS indexes 0-3
constexpr UCHAR KX_BSSID_SLOTS = 3;       // BSSID registers of BSS 0-2

// Registers.
constexpr ULONG KX_TBTT_PRE_REG = 0x24030;  // one byte per BSS index
constexpr ULONG KX_BCN_INTERVAL_BSS0_REG = 0x24034;
constexpr ULONG KX_BCN_INTERVAL_BSS1_REG = 0x24038;
constexpr ULONG KX_BCN_INTERVAL_BSS2_REG = 0x24108;
constexpr ULONG KX_BCN_INTERVAL_BSS3_REG = 0x2410C;
constexpr ULONG KX_TBTT_CTRL_BSS01_REG = 0x2405C;
constexpr ULONG KX_TBTT_CTRL_BSS23_REG = 0x24110;
constexpr ULONG KX_TBTT_CTRL_OFF_REG = 0x24060;
constexpr ULONG KX_TSF_SYNC_REG = 0x24458;
constexpr ULONG KX_ADHOC_TSF_REG = 0x24010;
constexpr ULONG KX_ADHOC_REG_21420 = 0x21420;
constexpr ULONG KX_ADHOC_REG_21444 = 0x21444;
constexpr ULONG KX_BSS_ENABLE_REG = 0x21518;
constexpr ULONG KX_BSS_DISABLE_REG = 0x2151C;
constexpr ULONG KX_BSSID_REG = 0x21804;  // + 8 x BSS index; the high half at + 4

struct BSS_SYNC_INFO {
    UCHAR BssIdx;           // 0-3
    UCHAR PreTbttTime;      // callers pass 0x50
    USHORT BeaconInterval;  // time units
    USHORT StaField;        // low 8 bits used
    ULONG SyncMode;         // BSS_SYNC_MODE_*
};

// Station operation syncs BSS 0 to port 0's beacon period as an infrastructure station; access-point
// operation (OpMode 1 or 2) syncs BSS 0 as an access point with the given interval.
void AsicEnableBssSync(PADAPTER pAd, USHORT BeaconInterval);
// BSS 0 as ad hoc with port 0's beacon period.
void AsicEnableIbssSync(PADAPTER pAd);
// FALSE for a BSS index outside 0-3 (nothing written).
BOOLEAN KxAsicEnableBssSync(PADAPTER pAd, const BSS_SYNC_INFO* pInfo);
void KxAsicDisableSync(PADAPTER pAd);
// Stops (TRUE) or restarts (FALSE) BSS 0's beacons at its TBTTs; the TSF and the interval stay as they are.
void KxAsicHoldBeacon(PADAPTER pAd, BOOLEAN bHold);
// The pre-TBTT byte of a BSS index (0-3): 0x50 when Enable is 1, else 0.
void KxAsicSetPreTbtt(PADAPTER pAd, UCHAR Enable, UCHAR BssIdx);
// BSSID of BSS index 0-2 (index 3 and above write nothing).
void AsicSetBssid(PADAPTER pAd, const UCHAR* pBssid, UCHAR BssIdx);
void KxAsicSetBssid(PADAPTER pAd, const UCHAR* pBssid, UCHAR BssIdx);
// Kept where scanning and absence periods pause and resume synchronisation; no effect on this chip.
void AsicPauseBssSync(PADAPTER pAd);
void AsicResumeBssSync(PADAPTER pAd);
// Recomputes the beacon layout: the beaconing port gets its place in the chip's beacon memory; with no
// beaconing port synchronisation is disabled.
void MlmeUpdateBeacon(PADAPTER pAd);
// PM4: the firmware lets the chip doze until a later TBTT (nothing while the PM4 hold-off counts down), and
// wakes it again (PASSIVE_LEVEL only; refused while another wake-up is outstanding).
void AsicSleepThenAutoWakeup(PADAPTER pAd, USHORT TbttCount);
void AsicForceWakeup(PADAPTER pAd);
