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

void BuildChannelList(PADAPTER, PPORT) { KX_STANDIN(); }

void MlmeUpdateHtVhtTxRates(PADAPTER, PPORT, UCHAR) { KX_STANDIN(); }

void MlmeSetPsm(PADAPTER, USHORT) { KX_STANDIN(); }

ULONG BssTableSearch(PADAPTER, PPORT, BSS_TABLE*, const UCHAR*, UCHAR) {
    KX_STANDIN();
    return 0xFFFFFFFF;
}

void BssTableInit(BSS_TABLE*) { KX_STANDIN(); }

void BssTableClearSecondary(PADAPTER) { KX_STANDIN(); }

void MlmeAutoReconnectLastSSID(PADAPTER, PPORT) { KX_STANDIN(); }

void MlmeAutoScan(PADAPTER) { KX_STANDIN(); }

BOOLEAN MlmeValidSsid(const UCHAR*, UCHAR) {
    KX_STANDIN();
    return FALSE;
}
