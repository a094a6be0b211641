// Stand-ins of the chip-control layers not built yet (antenna evaluation, queue diagnostics, hardware
// register requests): each traces and touches no register.
#include "driver/chip/calibration.h"
#include "driver/chip/hw_register.h"
#include "driver/chip/pse_queue.h"
#include "driver/standin.h"

void ApMlmeAsicRxAntEvalTimeout(PADAPTER) { KX_STANDIN(); }

void AsicRxAntEvalAction(PADAPTER) { KX_STANDIN(); }

void DumpBcnQMessageWIN(PADAPTER, ULONG) { KX_STANDIN(); }

ULONG ShowPseInfo(PADAPTER) {
    KX_STANDIN();
    return 0;
}

NDIS_STATUS QueryHardWareRegister(PADAPTER, PVOID) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

BOOLEAN PseResetCheck(PADAPTER) {
    KX_STANDIN();
    return FALSE;
}

void KXUSB_RX_DIS_Check(PADAPTER) { KX_STANDIN(); }

void DumpHifCrs(PADAPTER) { KX_STANDIN(); }

void DumpPseCrs(PADAPTER) { KX_STANDIN(); }

void DumpPseClientCrs(PADAPTER) { KX_STANDIN(); }

void UDMAResetAndRecoveryEntry(PADAPTER) { KX_STANDIN(); }
