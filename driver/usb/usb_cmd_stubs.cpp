// Stand-ins for the management ring and the bulk-in reads until they are built:
// there is no management ring yet, so a dequeue sends nothing (and says so); no
// read is posted. The management-frame and bulk-in layers replace the
// stand-ins; NdisCommonUsbBulkRxCmd is the bus-neutral forwarder and joins the
// other forwarders of the USB layer.
#include "driver/usb/usb_cmd_stubs.h"

#include "platform/trace/trace.h"

NDIS_STATUS NdisCommonUsbDequeueMLMEPacket(PADAPTER pAd, ULONG PacketId) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB, "NdisCommonUsbDequeueMLMEPacket: %u, nothing sent\n", PacketId);
    return STATUS_UNSUCCESSFUL;
}

void N6UsbBulkReceive(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB, "N6UsbBulkReceive\n");
}

void N6UsbBulkReceiveMacStatus(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB, "N6UsbBulkReceiveMacStatus\n");
}

NDIS_STATUS NdisCommonUsbBulkRxCmd(PADAPTER pAd) {
    if (pAd == nullptr || pAd->TerminateThreads != 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB,
                 "!!!ERROR!!! pAd = 0x%p, or pAd->TerminateThreads is TRUE, so "
                 "return and exit.\n",
                 static_cast<void*>(pAd));
        return NDIS_STATUS_SUCCESS;
    }
    N6UsbBulkReceiveMacStatus(pAd);
    return NDIS_STATUS_SUCCESS;
}
