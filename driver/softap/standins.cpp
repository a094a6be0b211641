// Stand-ins of the SoftAP layer until it is built: each traces and changes nothing; the MAC table has no
// peer entry to find yet.
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/standin.h"

void APInitialize(PADAPTER) { KX_STANDIN(); }

void APShutdown(PADAPTER) { KX_STANDIN(); }

void APStop(PADAPTER, PPORT) { KX_STANDIN(); }

void ApInfoResetHandler(PPORT) { KX_STANDIN(); }

NDIS_STATUS ApRestartAPHandler(PADAPTER, PPORT) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

void ApMlmePeriodicExec(PADAPTER, PPORT) { KX_STANDIN(); }

void MgntPktSendBeacon(PPORT) { KX_STANDIN(); }

void MgntPktUpdateAsicBeacon(PADAPTER, PPORT) { KX_STANDIN(); }

NDIS_STATUS ApDataRxPacket(PADAPTER, UCHAR, ULONG) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS ApDataHardTransmit(PADAPTER, PXCU) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

PMAC_TAB_ENTRY MacTabFindEntryByWcid(PPORT, USHORT) {
    KX_STANDIN();
    return nullptr;
}

void DumpMacTable(PPORT) { KX_STANDIN(); }
