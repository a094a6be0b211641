// Stand-ins of the MLME layers not built yet (the sync machine's idle beacon action and the transmit rate
// sets): each traces and changes nothing.
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/standin.h"

void MlmeUpdateHtVhtTxRates(PADAPTER, PPORT, UCHAR) { KX_STANDIN(); }

void MlmeSyncPeerBeacon(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }

void MlmeUpdateTxRates(PADAPTER, PPORT, UCHAR) { KX_STANDIN(); }
