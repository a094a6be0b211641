// Stand-ins of the WPS layer until it is built: each traces and starts nothing.
#include "driver/standin.h"
#include "driver/wps/wps.h"

void WscDisconnectBeforeHwPbc(PADAPTER, PPORT) { KX_STANDIN(); }

void WscMakeAssociateReqIE(PADAPTER, PPORT, PUCHAR, PULONG pLen) {
    KX_STANDIN();
    if (pLen != nullptr) *pLen = 0;
}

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
void WscStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

BOOLEAN WscMsgTypeSubst(UCHAR, UCHAR, ULONG*) {
    KX_STANDIN();
    return FALSE;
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

// No WPS exchange runs yet: no element.
void WscMakeProbeReqIE(PADAPTER, PPORT, BOOLEAN, PUCHAR, PUSHORT pLen) {
    KX_STANDIN();
    if (pLen != nullptr) *pLen = 0;
}

void WscStartAction(PADAPTER, PPORT) { KX_STANDIN(); }
