// Stand-ins of the WPS layer until it is built: each traces and starts nothing.
#include "driver/standin.h"
#include "driver/wps/wps.h"

void WscDisconnectBeforeHwPbc(PADAPTER, PPORT) { KX_STANDIN(); }

void WscHwPBCAction(PADAPTER, PPORT) { KX_STANDIN(); }

// No AP search yet: no candidate, no index.
void WscPBCModeAPSearch(PADAPTER, PPORT, BSS_TABLE*, PULONG pIndex) {
    KX_STANDIN();
    if (pIndex != nullptr) *pIndex = BSS_NOT_FOUND;
}

void WscPINModeAPSearch(PADAPTER, PPORT, BSS_TABLE*, PULONG pIndex) {
    KX_STANDIN();
    if (pIndex != nullptr) *pIndex = BSS_NOT_FOUND;
}

void WscStop(PADAPTER, PPORT) { KX_STANDIN(); }

void WscTimerStop(PADAPTER, PPORT) { KX_STANDIN(); }

void WscConnectTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void WscMlmeSyncScanTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void WscPBCTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void WscPINTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void WscEAPRxTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void WscM8WaitEapFailTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void WscEapM2TimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void WscLEDTimerTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void WscSkipTurnOffLEDTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void WscRxTimeOuttoScanTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void WscExtregCallPBCExecTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void WscExtregCallScanExecTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

// No external-registrar message store yet: the utility is not told.
void ZPMPSetExtRegMessageEvent(PADAPTER, PPORT, ULONG, const UCHAR*, ULONG) { KX_STANDIN(); }

// No credential generation yet: the table stays as it is.
void WscAutoGenProfile(PADAPTER, PPORT) { KX_STANDIN(); }
