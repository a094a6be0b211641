// Stand-ins of the MLME layers not built yet: each traces and changes nothing.
#include "driver/mlme/mlme.h"
#include "driver/standin.h"

void STAMlmePeriodicExec(PADAPTER) { KX_STANDIN(); }

void MlmeDynamicTxRateSwitching(PADAPTER, PPORT) { KX_STANDIN(); }

void StaQuickResponeForRateUpExec(PADAPTER, PPORT) { KX_STANDIN(); }

NDIS_STATUS MlmeRestartStateMachine(PADAPTER, PPORT) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

void MlmeUpdateHtVhtTxRates(PADAPTER, PPORT, UCHAR) { KX_STANDIN(); }

BOOLEAN MlmeEnqueue(PADAPTER, PPORT, ULONG, ULONG, ULONG, const VOID*) {
    KX_STANDIN();
    return FALSE;
}

NDIS_STATUS MlmeAllocateMemoryEx(PADAPTER, ULONG, PVOID* AllocVa) {
    KX_STANDIN();
    if (AllocVa != nullptr) *AllocVa = nullptr;
    return STATUS_UNSUCCESSFUL;
}

void MlmeFreeMemory(PADAPTER, PVOID) { KX_STANDIN(); }
