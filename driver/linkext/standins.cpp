// Stand-ins of the link extensions until they are built: each traces and changes nothing (no direct link
// exists yet).
#include "driver/linkext/linkext.h"
#include "driver/standin.h"

void TdlsTearDownAllLinks(PADAPTER, PPORT, BOOLEAN) { KX_STANDIN(); }

void TdlsStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

NDIS_STATUS TdlsInit(PADAPTER) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

void TdlsSearchTabDestory(PADAPTER) { KX_STANDIN(); }

void TdlsTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

BOOLEAN TdlsLinkSearch(PADAPTER, const UCHAR*) {
    KX_STANDIN();
    return FALSE;
}

void TdlsDiscoveryPacketLearnAndCheck(PADAPTER, const UCHAR*) { KX_STANDIN(); }

BOOLEAN TdlsAnyLinkUp(PADAPTER) {
    KX_STANDIN();
    return FALSE;
}

void TdlsLinkMaintenance(PADAPTER) { KX_STANDIN(); }

void TdlsSearchTabMaintenance(PADAPTER) { KX_STANDIN(); }
