// Management frames held back during a Wi-Fi Direct absence period (or while the station keeps silent),
// sent once the group is present again; and the scan-start mark of the scan machine.
#pragma once

#include "driver/frame/adapter.h"

// Sends the frames of pP2pCtrll->TxSwNoAMgmtQueue: at most 64, or with port 0's opportunistic power save
// its CT window / 10. NDIS_STATUS_SUCCESS when the last frame handed over was accepted; STATUS_UNSUCCESSFUL
// when the dequeue is refused, the list is empty or the last step failed.
NDIS_STATUS KXDeQueueNoAMgmtPacket(PADAPTER pAd);
// Marks a scan in progress (suspends the data dequeue until the scan clears it).
void MlmeSetScanInProgress(PADAPTER pAd);
