// Stand-ins of the MLME layers not built yet (the one-second work, rate adaptation, the sync machine's
// join, idle and ad hoc frame actions, the rate filter and the HT/VHT rate update): each traces and changes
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

void MlmeSyncPeerBeaconAtJoinAction(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }

void MlmeSyncPeerProbeReqAction(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }

BOOLEAN MlmeSyncAdhocPeerBeacon(PADAPTER, PPORT, const MLME_QUEUE_ELEM*, const PEER_BEACON_FIELDS*, BOOLEAN) {
    KX_STANDIN();
    return FALSE;
}

void MlmeFilterSupportedRates(PADAPTER, PUCHAR, PUCHAR) { KX_STANDIN(); }
void MlmeUpdateTxRates(PADAPTER, PPORT, UCHAR) { KX_STANDIN(); }
BOOLEAN MlmeCheckBw40EffectedChannel(PADAPTER, UCHAR, UCHAR) {
    KX_STANDIN();
    return FALSE;
}
BOOLEAN ZPMPCheckHt(PADAPTER, PPORT, UCHAR, const HT_CAPABILITY_IE*, const ADD_HT_INFO_IE*, BOOLEAN,
                    const VHT_CAP_IE*) {
    KX_STANDIN();
    return FALSE;
}
BOOLEAN ZPMPCheckVht(PADAPTER, PPORT, UCHAR, const VHT_CAP_IE*, const VHT_OP_IE*) {
    KX_STANDIN();
    return FALSE;
}
