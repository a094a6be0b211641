// Stand-ins of the security layer until the authenticator is built: nothing is installed.
#include "driver/security/security.h"
#include "driver/standin.h"

NDIS_STATUS ZPMPApAddKey(PADAPTER, PPORT, const UCHAR*, UCHAR, ULONG, ULONG, const UCHAR*, BOOLEAN, BOOLEAN, BOOLEAN) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

void ApWpaStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

void ApWpaRetryExecTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void ZPMPAPMakeRSNIE(PADAPTER, PPORT, ULONG, ULONG) { KX_STANDIN(); }

void ApWpaMakeRSNIE(PADAPTER, ULONG, ULONG) { KX_STANDIN(); }
