// Stand-in for the management ring until it is built: there is no management ring yet, so a dequeue sends
// nothing (and says so). The management-frame layer replaces the stand-in.
#include "driver/usb/usb_cmd_stubs.h"

#include "platform/trace/trace.h"

NDIS_STATUS NdisCommonUsbDequeueMLMEPacket(PADAPTER pAd, ULONG PacketId) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB, "NdisCommonUsbDequeueMLMEPacket: %u, nothing sent\n", PacketId);
    return STATUS_UNSUCCESSFUL;
}
