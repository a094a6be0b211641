// The frame's receive wrappers: the core reaches the bulk-in layer of its build only through these.
#include "driver/usb/bulk_in.h"

NDIS_STATUS NdisCommonReceivePacket(PADAPTER pAd, UCHAR Repost, ULONG Index) {
    return NdisCommonUsbReceivePacket(pAd, Repost, Index);
}
void NdisCommonBulkReceive(PADAPTER pAd) { NdisCommonUsbBulkReceive(pAd); }
void NdisCommonWaitPendingRequest(PADAPTER pAd) { NdisCommonUsbWaitPendingRequest(pAd); }
