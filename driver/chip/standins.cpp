// Stand-ins of the chip-control layers not built yet (radio and power states, protection, antenna
// evaluation, queue diagnostics, hardware register requests, EDCA): each traces and touches no register.
#include "driver/chip/beacon_thread.h"
#include "driver/chip/calibration.h"
#include "driver/chip/edca.h"
#include "driver/chip/hw_register.h"
#include "driver/chip/protection.h"
#include "driver/chip/pse_queue.h"
#include "driver/chip/radio_power.h"
#include "driver/standin.h"

void EnterPM4(PADAPTER, USHORT) { KX_STANDIN(); }

void LeavePM4(PADAPTER) { KX_STANDIN(); }

void LeavePM5(PADAPTER) { KX_STANDIN(); }

void AsicRadioOn(PADAPTER) { KX_STANDIN(); }

void AsicRadioOff(PADAPTER) { KX_STANDIN(); }

void AsicUpdateProtect(PADAPTER, USHORT, UCHAR, UCHAR, UCHAR) { KX_STANDIN(); }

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

void AsicSetEdcaParm(PADAPTER, PPORT, const EDCA_PARM*, BOOLEAN) { KX_STANDIN(); }

BOOLEAN PseResetCheck(PADAPTER) {
    KX_STANDIN();
    return FALSE;
}

void KXUSB_RX_DIS_Check(PADAPTER) { KX_STANDIN(); }

void DumpHifCrs(PADAPTER) { KX_STANDIN(); }

void DumpPseCrs(PADAPTER) { KX_STANDIN(); }

void DumpPseClientCrs(PADAPTER) { KX_STANDIN(); }

void MlmeSendBeaconTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }
