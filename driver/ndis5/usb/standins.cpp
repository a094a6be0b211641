// Stand-ins of ostrel's USB layer until they are built: the bulk-out senders, the transmit flush and
// stop, the wait for pending transfers and the receive stop. Each traces and sends nothing.
#include "driver/ndis5/usb/n5_usb.h"
#include "driver/standin.h"

void N5UsbFlushTxData(PADAPTER, ULONG) { KX_STANDIN(); }

NTSTATUS N5UsbXmitStart(PADAPTER) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

void N5UsbXmitStop(PADAPTER) { KX_STANDIN(); }

void N5UsbRecvStop(PADAPTER) { KX_STANDIN(); }

void N5UsbWaitPendingRequest(PADAPTER) { KX_STANDIN(); }

void N5UsbBulkOutDataPacket(PADAPTER, UCHAR, UCHAR) { KX_STANDIN(); }

BOOLEAN N5UsbBulkOutSingle(PADAPTER, UCHAR) {
    KX_STANDIN();
    return FALSE;
}

void N5UsbAbortBulkOutPipe(PADAPTER, UCHAR) { KX_STANDIN(); }
