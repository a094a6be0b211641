#include "driver/frame/sw_ctrl.h"

// The receive and transmit resources and the fixed lock set grow with the data path and the USB layer;
// releasing what was never set up is always allowed.
void NdisCommonFreeNICRecv(PADAPTER pAd) { (void)pAd; }
void NdisCommonFreeNICTransmit(PADAPTER pAd) { (void)pAd; }
void NdisCommonAllocateAllSpinLock(PADAPTER pAd) { NdisAllocateSpinLock(&pAd->AdapterStateLock); }
void NdisCommonDeallocateAllSpinLock(PADAPTER pAd) { NdisFreeSpinLock(&pAd->AdapterStateLock); }
