#include "driver/frame/sw_ctrl.h"

#include "driver/datapath/tx_unit.h"
#include "driver/usb/tx_ring.h"

// The receive and transmit resources and the fixed lock set grow with the data path and the USB layer;
// releasing what was never set up is always allowed.
void NdisCommonFreeNICRecv(PADAPTER pAd) { (void)pAd; }
void NdisCommonFreeNICTransmit(PADAPTER pAd) { (void)pAd; }
void NdisCommonAllocateAllSpinLock(PADAPTER pAd) {
    NdisAllocateSpinLock(&pAd->AdapterStateLock);
    XmitAllocateTxLocks(pAd);
    NdisCommonUsbAllocateBulkOutLocks(pAd);
}
void NdisCommonDeallocateAllSpinLock(PADAPTER pAd) {
    XmitFreeTxLocks(pAd);
    NdisFreeSpinLock(&pAd->AdapterStateLock);
}
