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

void MlmeCntlMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

// The least of the control machine that the operating system's scans need: a scan request in CNTL_IDLE
// starts the scan, one in any other state is confirmed at once, and the scan's confirmation takes the
// machine back to CNTL_IDLE (putting the adapter's channel list back after a logo-test scan). Every other
// message is left to the machine when it is built.
void MlmeCntlMachinePerformAction(PADAPTER pAd, STATE_MACHINE* S, const MLME_QUEUE_ELEM* Elem) {
    constexpr ULONG kOidDot11ScanRequest = 0x0D01030B;
    PPORT pPort = Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
    if (pPort == nullptr) return;
    if (Elem->MsgType == kOidDot11ScanRequest) {
        // A scan the watchdog gave up on leaves the machine waiting for a confirmation that never comes.
        if (S->CurrState == CNTL_WAIT_OID_LIST_SCAN && pPort->Mlme.SyncMachine.CurrState == SYNC_IDLE)
            S->CurrState = CNTL_IDLE;
        if (S->CurrState != CNTL_IDLE) {
            PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_SUCCESS, TRUE, 0);
        } else if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF)) {
            MlmeCntlOidScanProc(pAd, Elem);
        }
        return;
    }
    if (S->CurrState == CNTL_WAIT_OID_LIST_SCAN && Elem->MsgType == KX2_SCAN_CONF) {
        PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_SUCCESS, TRUE, 0);
        S->CurrState = CNTL_IDLE;
        if (pAd->OnTestingWHQL != 0) BuildChannelList(pAd, pPort);
        return;
    }
    KX_STANDIN();
}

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

BOOLEAN MlmeCntlEnqueueConfirm(PADAPTER, ULONG, USHORT) {
    KX_STANDIN();
    return FALSE;
}

void MlmeCntLinkUp(PPORT, UCHAR) { KX_STANDIN(); }

void MlmeCntCheckPMKIDCandidate(PPORT) { KX_STANDIN(); }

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

void ZPMPSetDefaultCipher(PADAPTER, PPORT) { KX_STANDIN(); }
