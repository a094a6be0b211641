// The 32-bit build has no bus layer of its own yet (it comes with the NDIS 5.1 driver's request-packet
// USB layer). The shared core's tests link these refusing stand-ins for the three bus entries the core
// reaches, so that the core can be tested at 32 bits; no test may depend on them doing anything.
#include "driver/usb/bulk_in.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/usb_common.h"
#include "platform/kernel/sim_kernel.h"

void N6USBBulkOutDataPacket(PADAPTER, UCHAR, UCHAR) {}
void NdisCommonUsbFlushTxData(PADAPTER, ULONG) {}
void NdisCommonUsbKickBulkOut(PADAPTER) {}
// The firmware sender and download, register access and the receive wrappers.
BOOLEAN NdisCommonUsbSendMlmeCmdPkt(PADAPTER, UCHAR) { return FALSE; }
NTSTATUS NdisCommonUsbVendorRequest(PADAPTER, ULONG, UCHAR, UCHAR, USHORT, USHORT, PVOID, ULONG) {
    return STATUS_DEVICE_NOT_CONNECTED;
}
void NdisCommonUsbBulkReceive(PADAPTER) {}
NDIS_STATUS NdisCommonUsbBulkRxCmd(PADAPTER) { return NDIS_STATUS_SUCCESS; }
NDIS_STATUS NdisCommonUsbReceivePacket(PADAPTER, UCHAR, ULONG) { return STATUS_MORE_PROCESSING_REQUIRED; }
void NdisCommonUsbWaitPendingRequest(PADAPTER) {}
// Transmit and receive start, stop and set-up (the data dequeue's forwarder links the bus wrappers).
NTSTATUS NdisCommonUsbXmitStart(PADAPTER) { return STATUS_DEVICE_NOT_CONNECTED; }
void NdisCommonUsbXmitStop(PADAPTER) {}
NTSTATUS NdisCommonUsbRecvStart(PADAPTER) { return STATUS_DEVICE_NOT_CONNECTED; }
void NdisCommonUsbRecvStop(PADAPTER) {}
NTSTATUS NdisCommonUsbInitTransmit(PADAPTER) { return STATUS_DEVICE_NOT_CONNECTED; }
NTSTATUS NdisCommonUsbInitRecv(PADAPTER) { return STATUS_DEVICE_NOT_CONNECTED; }
