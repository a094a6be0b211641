// Stand-ins of the station-connection layer until it is built: each traces and changes nothing.
#include "driver/datapath/indicate.h"
#include "driver/mlme/sync.h"
#include "driver/sta/sta_services.h"
#include "driver/standin.h"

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


void MlmeCntWscReconnectByBssid(PADAPTER, PPORT) { KX_STANDIN(); }

BOOLEAN MlmeCntlEnqueueConfirm(PADAPTER, ULONG, USHORT) {
    KX_STANDIN();
    return FALSE;
}

void MlmeCntCheckPMKIDCandidate(PPORT) { KX_STANDIN(); }

// The least form the association machine's resend needs: the record filled as the control machine fills it.
void MlmeCntAssocParmFill(PADAPTER, MLME_ASSOC_REQ_STRUCT* pAssocReq, const UCHAR* pAddr, USHORT CapabilityInfo,
                          ULONG Timeout, USHORT ListenIntv) {
    KX_STANDIN();
    PlatformZeroMemory(pAssocReq, sizeof(*pAssocReq));
    PlatformMoveMemory(pAssocReq->Addr, pAddr, MAC_ADDR_LEN);
    pAssocReq->CapabilityInfo = CapabilityInfo & 0x0533;
    pAssocReq->Timeout = Timeout;
    pAssocReq->ListenIntv = ListenIntv;
}
