// Stand-ins for the OID interface until it is built: the disconnect request traces its call and changes
// nothing; PHY modes are named by number. The OID layer replaces this file.
#include "driver/oid/oid_cmd_stubs.h"

#include "driver/frame/port.h"
#include "platform/trace/trace.h"

NDIS_STATUS DisconnectRequest(PADAPTER pAd, PPORT pPort, PULONG pBytesRead, PULONG pBytesNeeded, UCHAR Flag) {
    (void)pAd;
    if (pBytesRead) *pBytesRead = 0;
    if (pBytesNeeded) *pBytesNeeded = 0;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "DisconnectRequest: port %u, flag %u\n", pPort ? pPort->PortNumber : 0,
             Flag);
    return NDIS_STATUS_SUCCESS;
}

const char* GetPhyModeName(ULONG PhyMode) {
    static const char* const kNames[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"};
    return PhyMode < sizeof(kNames) / sizeof(kNames[0]) ? kNames[PhyMode] : "unknown";
}
