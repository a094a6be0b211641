// The least of the MAC table and the beacon builder that the chip control needs, until the SoftAP layer is
// built and replaces this file: the pool with its roles, the role lookup, and trace-only stand-ins for the
// table dump and the beacon build. An entry belongs to the port its pPort names.
#include "driver/softap/softap_least.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

void MacTabPoolInit(PADAPTER pAd) {
    for (ULONG i = 0; i < MAX_LEN_OF_MAC_TABLE; ++i) {
        pAd->MacTabPool[i].Wcid = static_cast<USHORT>(i);
        pAd->MacTabPool[i].WlanIdxRole = WLAN_IDX_ROLE_NONE;
    }
}

USHORT MacTabGetRoleByWcid(PPORT pPort, USHORT Wcid) {
    if (pPort == nullptr || pPort->pAd == nullptr || Wcid >= MAX_LEN_OF_MAC_TABLE) return WLAN_IDX_ROLE_NONE;
    const MAC_TAB_ENTRY& e = pPort->pAd->MacTabPool[Wcid];
    return e.pPort == pPort ? e.WlanIdxRole : WLAN_IDX_ROLE_NONE;
}

void DumpMacTable(PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "DumpMacTable: port %u\n", pPort->PortNumber);
}

void MgntPktUpdateAsicBeacon(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "MgntPktUpdateAsicBeacon: port %u, offset 0x%x\n", pPort->PortNumber,
             pPort->BeaconBufOffset);
}
