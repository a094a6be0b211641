// Stand-ins of the security layer until the authenticator is built: nothing is installed.
#include "driver/security/security.h"
#include "driver/standin.h"

NDIS_STATUS ZPMPApAddKey(PADAPTER, PPORT, const UCHAR*, UCHAR, ULONG, ULONG, const UCHAR*, BOOLEAN, BOOLEAN, BOOLEAN) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

void WpaStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

void ApWpaStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

void PmfStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

BOOLEAN WpaMsgTypeSubst(UCHAR, ULONG*) {
    KX_STANDIN();
    return FALSE;
}

void PmfReqTimeoutActionTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void PmfConfirmTimeoutActionTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void ApWpaRetryExecTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

NDIS_STATUS PmfExtractBIPAction(PADAPTER, const UCHAR*, ULONG) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

void ZPMPAPMakeRSNIE(PADAPTER, PPORT, ULONG, ULONG) { KX_STANDIN(); }
