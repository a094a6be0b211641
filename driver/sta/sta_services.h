// Station-connection operations that the driver frame calls.
#pragma once

#include "driver/frame/adapter.h"

// Does nothing; also the NDIS cancel-OID-request handler (a pending OID is completed, never cancelled).
void MlmeNullAction(PADAPTER pAd, PVOID pContext);
// Sets the port's PHY mode and rebuilds its rate sets and channel list.
void MlmeInfoSetPhyMode(PADAPTER pAd, PPORT pPort, UCHAR PhyMode, BOOLEAN bRebuild);
