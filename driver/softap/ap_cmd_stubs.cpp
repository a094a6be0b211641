// Stand-ins for the SoftAP layer until it is built: each traces its call and changes nothing. The MAC table
// has no entries yet, so a lookup finds none. The SoftAP layer replaces this file.
#include "driver/softap/ap_cmd_stubs.h"

#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

void ApInfoResetHandler(PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "ApInfoResetHandler: port %u\n", pPort ? pPort->PortNumber : 0);
}

NDIS_STATUS ApRestartAPHandler(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "ApRestartAPHandler: port %u\n", pPort ? pPort->PortNumber : 0);
    return NDIS_STATUS_SUCCESS;
}

void MgntPktSendBeacon(PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "MgntPktSendBeacon: port %u\n", pPort ? pPort->PortNumber : 0);
}

void ApMlmePeriodicExec(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "ApMlmePeriodicExec: port %u\n", pPort ? pPort->PortNumber : 0);
}

PMAC_TAB_ENTRY MacTabFindEntryByWcid(PPORT pPort, USHORT Wcid) {
    (void)pPort;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "MacTabFindEntryByWcid: wcid %u\n", Wcid);
    return nullptr;
}

NDIS_STATUS ApDataRxPacket(PADAPTER pAd, UCHAR Repost, ULONG Index) {
    // Until the access-point receive path exists, the buffer takes the station's hand-over.
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "ApDataRxPacket: context %u, repost %u\n", Index, Repost);
    return NdisCommonReceivePacket(pAd, Repost, Index);
}
