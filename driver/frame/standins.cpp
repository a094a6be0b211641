// Stand-ins of the frame's layers not built yet (the transmit-queue completion of the reset handlers).
#include "driver/frame/ndis_common.h"
#include "driver/standin.h"

void NdisCommonCompleteAllTxQueues(PADAPTER) { KX_STANDIN(); }
