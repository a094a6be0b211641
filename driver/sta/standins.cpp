// Stand-ins of the station-connection layer until it is built: each traces and changes nothing.
#include "driver/sta/sta_services.h"
#include "driver/standin.h"

void MlmeInfoStaOidSetWEPDefaultKeyID(PPORT) { KX_STANDIN(); }

NDIS_STATUS MlmeInfoEnablePromiscuousMode(PADAPTER) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS MlmeInfoDisablePromiscuousMode(PADAPTER) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS MlmeInfoAddKey(PADAPTER, PPORT, const UCHAR*, UCHAR, ULONG, ULONG, const UCHAR*, BOOLEAN, BOOLEAN,
                           BOOLEAN) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

void MlmeInfoPnpSetPowerMgmtMode(PADAPTER, ULONG) { KX_STANDIN(); }
