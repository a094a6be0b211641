// Stand-ins of the MLME layers not built yet (the one-second work, rate adaptation, the sync machine's
// idle frame action and the transmit rate sets): each traces and changes
// nothing.
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/standin.h"

void STAMlmePeriodicExec(PADAPTER) { KX_STANDIN(); }

void MlmeDynamicTxRateSwitching(PADAPTER, PPORT) { KX_STANDIN(); }

void StaQuickResponeForRateUpExec(PADAPTER, PPORT) { KX_STANDIN(); }

void MlmeUpdateHtVhtTxRates(PADAPTER, PPORT, UCHAR) { KX_STANDIN(); }

void MlmeSetPsm(PADAPTER, USHORT) { KX_STANDIN(); }

void MlmeAutoReconnectLastSSID(PADAPTER, PPORT) { KX_STANDIN(); }

void MlmeAutoScan(PADAPTER) { KX_STANDIN(); }

BOOLEAN MlmeValidSsid(const UCHAR*, UCHAR) {
    KX_STANDIN();
    return FALSE;
}

void MlmeSyncPeerBeacon(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }

void MlmeUpdateTxRates(PADAPTER, PPORT, UCHAR) { KX_STANDIN(); }
