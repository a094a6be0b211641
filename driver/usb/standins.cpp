// Stand-ins of the management ring until it is built: a management frame is not sent, and a dequeue
// finds nothing to send.
#include "driver/standin.h"
#include "driver/usb/mgmt_ring.h"

NDIS_STATUS NdisCommonUsbMiniportMMRequest(PADAPTER, PUCHAR, ULONG, ULONG) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

// Nothing was sent: the failure of its contract, so that the command thread keeps the request.
NDIS_STATUS NdisCommonUsbDequeueMLMEPacket(PADAPTER, ULONG) {
    KX_STANDIN();
    return STATUS_UNSUCCESSFUL;
}
