// Stand-ins of the SoftAP layer until it is built: each traces and changes nothing.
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

NDIS_STATUS ApDataRxPacket(PADAPTER, UCHAR, ULONG) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

void ApLogEvent(PADAPTER, const UCHAR*, USHORT) { KX_STANDIN(); }

void ApAssocCls3errAction(PADAPTER, UCHAR, const UCHAR*) { KX_STANDIN(); }

void ApAssocStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

void ApAuthStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

void ApAuthRspStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

BOOLEAN ApMsgTypeSubst(PADAPTER, PPORT, const UCHAR*, ULONG*, ULONG*) {
    KX_STANDIN();
    return FALSE;
}

void APStartUp(PADAPTER, PPORT) { KX_STANDIN(); }

void ApAsicEnableBssSync(PADAPTER) { KX_STANDIN(); }
void ApStartApRequestHandler(PADAPTER, PPORT) { KX_STANDIN(); }

NDIS_STATUS ApInfoResetRequest(PADAPTER, PPORT, PVOID, ULONG, ULONG, PULONG, PULONG, PULONG, ULONG) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS ApInfoSetDesiredSsidList(PADAPTER, PPORT, const UCHAR*, ULONG) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

BOOLEAN ApInfoIsValidUnicastCipherPair(PADAPTER, PPORT, ULONG) {
    KX_STANDIN();
    return FALSE;
}

BOOLEAN ApInfoIsValidMulticastCipherPair(PADAPTER, PPORT, ULONG) {
    KX_STANDIN();
    return FALSE;
}

void ApInfoSetDefaultCipher(PADAPTER, PPORT) { KX_STANDIN(); }
