// Stand-ins of the MLME layers not built yet (the one-second work, rate adaptation, the sync machine and
// its timers, the channel list and the HT/VHT rate update): each traces and changes nothing.
#include "driver/mlme/mlme.h"
#include "driver/standin.h"

void STAMlmePeriodicExec(PADAPTER) { KX_STANDIN(); }

void MlmeDynamicTxRateSwitching(PADAPTER, PPORT) { KX_STANDIN(); }

void StaQuickResponeForRateUpExec(PADAPTER, PPORT) { KX_STANDIN(); }

void MlmeUpdateHtVhtTxRates(PADAPTER, PPORT, UCHAR) { KX_STANDIN(); }

void MlmeSyncStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

void MlmeSyncScanRequestTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void MlmeSyncBeaconTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void MlmeSyncScanTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void MlmeSyncRestoreChannelTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void MlmeSyncScanTimeoutActionWorkitemCallBack(PPORT) { KX_STANDIN(); }

void MlmeSetPsm(PADAPTER, USHORT) { KX_STANDIN(); }

void MlmeAutoReconnectLastSSID(PADAPTER, PPORT) { KX_STANDIN(); }

void MlmeAutoScan(PADAPTER) { KX_STANDIN(); }

BOOLEAN MlmeValidSsid(const UCHAR*, UCHAR) {
    KX_STANDIN();
    return FALSE;
}
