// Ports of pennoc beyond the default one: NDIS 6 port deactivation and freeing (halt and reset).
#include "driver/frame/n6_driver.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "platform/trace/trace.h"

// Withdraws the additional ports from NDIS in a fixed order for each active one: free its work
// item and timer, announce the deactivation, then free the port number. The event carries an array
// of port numbers, here one ULONG. A failing NDIS call is only traced, so one bad port does not
// stop the others.
void N6PortDeactivateNdisPort(PADAPTER pAd, ULONG PortNumber) {
    NET_PNP_EVENT_NOTIFICATION ev;
    PlatformZeroMemory(&ev, sizeof(ev));
    ev.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    ev.Header.Revision = NET_PNP_EVENT_NOTIFICATION_REVISION_1;
    ev.Header.Size = sizeof(NET_PNP_EVENT_NOTIFICATION);
    ev.NetPnPEvent.NetEvent = NetEventPortDeactivation;
    ULONG port = PortNumber;
    ev.NetPnPEvent.Buffer = &port;
    ev.NetPnPEvent.BufferLength = sizeof(port);
    NDIS_STATUS status = NdisMNetPnPEvent(pAd->AdapterHandle, &ev);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "N6PortDeactivateNdisPort: port %u status 0x%x\n", PortNumber,
                 static_cast<unsigned>(status));
    }
}

void N6DeactivateAllPorts(PADAPTER pAd) {
    // Starts at 1 because port 0 is the NDIS default port, which is not freed this way.
    for (ULONG i = 1; i < pAd->NumberOfPorts && i < MAX_NUM_OF_PORTS; ++i) {
        PPORT pPort = pAd->PortList[i];
        if (pPort == nullptr || !pPort->bActive) continue;
        MlmePortFreeWorkItem(pAd, pPort);
        MlmePortFreeTimer(pAd, pPort);
        N6PortDeactivateNdisPort(pAd, i);
        // NDIS wants a port deactivated before it is freed, hence the event first.
        NDIS_STATUS status = NdisMFreePort(pAd->AdapterHandle, i);
        if (status != NDIS_STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "N6DeactivateAllPorts: NdisMFreePort(%u) 0x%x\n", i,
                     static_cast<unsigned>(status));
        }
    }
}
