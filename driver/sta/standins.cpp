// Stand-ins of the station-connection layer until it is built: each traces and changes nothing.
#include "driver/datapath/indicate.h"
#include "driver/mlme/sync.h"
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

ULONG MlmeInfoMantainAdhcoList(PADAPTER, PPORT, const UCHAR*) {
    KX_STANDIN();
    return 0;
}

void MlmeCntLinkUp(PPORT, UCHAR) { KX_STANDIN(); }

void MlmeAuthDeauthReqAction(PADAPTER, ULONG, const MLME_DISASSOC_REQ_STRUCT*) { KX_STANDIN(); }

void MgntPktConstructAsscReqFrame(PADAPTER, PPORT, BOOLEAN, USHORT, const UCHAR*, USHORT, ULONG, PUCHAR,
                                  PULONG pFrameLen) {
    KX_STANDIN();
    if (pFrameLen != nullptr) *pFrameLen = 0;
}

void MlmeAssocOpModeSwitchDisassoc(PADAPTER, const UCHAR*) { KX_STANDIN(); }

NDIS_STATUS MlmeInfoWPAAddKeyProc(PADAPTER, PPORT, const NDIS_802_11_KEY*) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS MlmeInfoConnectRequest(PADAPTER, PPORT) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS MlmeInfoSetDesiredBssType(PADAPTER, PPORT, ULONG) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

void MlmeInfoInitCipherAttrib(PADAPTER, PPORT, const UCHAR*) { KX_STANDIN(); }
