// Stand-ins of the MLME layers not built yet (the sync machine's idle beacon action): each traces and
// changes nothing.
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/standin.h"

void MlmeSyncPeerBeacon(PADAPTER, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }
