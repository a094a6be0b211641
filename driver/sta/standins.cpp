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

void MlmeAssocStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

void MlmeAuthStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

void MlmeAuthRspStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

void MlmeCntlMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

void MlmeCntlMachinePerformAction(PADAPTER, STATE_MACHINE*, const MLME_QUEUE_ELEM*) { KX_STANDIN(); }

void MlmeCntlResetState(PADAPTER, PPORT) { KX_STANDIN(); }

void MlmeInfoConnectRequestWorkitemCallback(PPORT) { KX_STANDIN(); }

void MlmeAssocTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void MlmeAssocReAssocTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void MlmeAssocDisAssocTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void MlmeAssocConnectionReqDelayTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void MlmeAuthTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

BOOLEAN MlmeInfoIsKeyEntryValid(PADAPTER, PPORT, UCHAR) {
    KX_STANDIN();
    return FALSE;
}

BOOLEAN MlmeInfoFindKeyMappingKey(PADAPTER, PPORT, const UCHAR*) {
    KX_STANDIN();
    return FALSE;
}

void MlmeCntWscReconnectByBssid(PADAPTER, PPORT) { KX_STANDIN(); }

ULONG MlmeInfoMantainAdhcoList(PADAPTER, PPORT, const UCHAR*) {
    KX_STANDIN();
    return 0;
}
