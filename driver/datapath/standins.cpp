// Stand-ins of the data path until it is built: the status indications reach no operating system yet, the
// null frame of the transfer recovery is not sent, and a TKIP MIC failure is not reported.
#include "driver/datapath/datapath.h"
#include "driver/datapath/recv_fw.h"
#include "driver/standin.h"

NDIS_STATUS NdisCommonUsbSendNullToAp(PADAPTER, PPORT) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

void PlatformIndicateCurrentPhyPowerState(PADAPTER, ULONG, ULONG) { KX_STANDIN(); }

void PlatformIndicateDisassociation(PADAPTER, PPORT, const UCHAR*, ULONG) { KX_STANDIN(); }

void PlatformIndicateRoamingCompletion(PADAPTER, PPORT, ULONG) { KX_STANDIN(); }

void N6PlatformIndicateTkipMicFailure(PADAPTER, const UCHAR*, ULONG, UCHAR) { KX_STANDIN(); }

void ZPMPResumeMsduTransmission(PADAPTER) { KX_STANDIN(); }
