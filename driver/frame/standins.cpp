// Stand-ins of the frame's layers not built yet (the radio switch of device power by port).
#include "driver/frame/device_power.h"
#include "driver/frame/ndis_common.h"
#include "driver/standin.h"

void MlmeRadioOn(PADAPTER, PPORT) { KX_STANDIN(); }

void MlmeRadioOff(PADAPTER, PPORT) { KX_STANDIN(); }

NDIS_STATUS Ndis6CommonWLANResetDeferRequest(PADAPTER, WLAN_RESET_ROUTINE) {
    KX_STANDIN();
    return STATUS_UNSUCCESSFUL;
}
