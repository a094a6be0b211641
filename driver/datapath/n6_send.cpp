#include "driver/frame/n6_driver.h"
#include "platform/trace/trace.h"

// The NDIS 6 send handler. Frames are taken once the transmit path exists; until then nothing is handed
// down (the host sends no frames).
void N6XmitSendNetBufferLists(NDIS_HANDLE MiniportAdapterContext, NET_BUFFER_LIST* NetBufferList,
                              NDIS_PORT_NUMBER PortNumber, ULONG SendFlags) {
    (void)MiniportAdapterContext;
    (void)NetBufferList;
    (void)SendFlags;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX, "N6XmitSendNetBufferLists: port %u, transmit path not ready\n",
             PortNumber);
}
