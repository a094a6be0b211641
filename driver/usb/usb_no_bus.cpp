// The 32-bit build has no bus layer yet (ostrel's USB layer on request packets comes with the NDIS 5.1
// miniport): until then the bus-neutral names that the shared core calls answer as a device that is not
// there. Compiled only into that build; weak, so that a real layer (or a test's own stand-in) takes over.
#include "driver/usb/bulk_in.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/usb_common.h"

__attribute__((weak)) NTSTATUS NdisCommonUsbVendorRequest(PADAPTER, ULONG, UCHAR, UCHAR, USHORT, USHORT, PVOID, ULONG) {
    return STATUS_DEVICE_NOT_CONNECTED;
}
__attribute__((weak)) BOOLEAN NdisCommonUsbSendMlmeCmdPkt(PADAPTER, UCHAR) { return FALSE; }
__attribute__((weak)) void NdisCommonUsbBulkReceive(PADAPTER) {}
__attribute__((weak)) NDIS_STATUS NdisCommonUsbBulkRxCmd(PADAPTER) { return NDIS_STATUS_SUCCESS; }
__attribute__((weak)) NDIS_STATUS NdisCommonUsbReceivePacket(PADAPTER, UCHAR, ULONG) {
    return STATUS_MORE_PROCESSING_REQUIRED;
}
__attribute__((weak)) void NdisCommonUsbWaitPendingRequest(PADAPTER) {}
