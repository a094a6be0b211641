// The operating system's connect request, its desired BSS type and the security defaults that follow from
// it. The connect request only decides whether the connection may start and arms the 50 ms delay timer;
// the connection itself runs later in the MLME (the delay timer's callback is in assoc.cpp). These run in
// the OID path or the port's work item at PASSIVE_LEVEL and take no lock.
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/oid/oid_table.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/phy_mode.h"
#include "driver/sta/sta_services.h"
#include "platform/kernel/ke.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kRadioOffCountdown = 120;
constexpr ULONG kConnectRequestDelayMs = 50;
constexpr ULONG kOpState = 2;
constexpr ULONG kP2pLinkStateStaConnect = 7;  // the Wi-Fi Direct link state of a connect request
constexpr ULONG kOpModeConcurrent = 3;
constexpr ULONG kBssTypeAny = 3;

constexpr ULONG kAuthApWpaRsn1x = 0x80000000;   // an access point's WPA and RSN with 802.1X
constexpr ULONG kAuthApWpaRsnPsk = 0x80000001;  // an access point's WPA and RSN with PSK

// A port whose type may take station requests: a station port, or a Wi-Fi Direct role port.
bool StationRequestPort(const PORT* pPort) { return pPort->PortType == PORT_TYPE_EXT_STA || pPort->PortType > 2; }

const char* P2pConnectStateName(ULONG State) {
    switch (State) {
        case P2P_WPS_REGISTRA:
            return "P2P_WPS_REGISTRA";
        case P2P_GO_ASSOC_AUTH:
            return "P2P_GO_ASSOC_AUTH";
        case P2P_I_AM_GO_OP:
            return "P2P_I_AM_GO_OP";
        default:
            return "P2P_CONNECT_STATE";
    }
}

// The port whose connection is refused because port 0 is connected elsewhere.
bool MediaInUse(PADAPTER pAd) {
    if (pAd->OpMode == kOpModeConcurrent || pAd->NumberOfPorts < 2) return false;
    ULONG portNumber = 0;
    UCHAR found = 0;
    Ndis6CommonGetActiveStaChannel(pAd, &portNumber, &found);
    return found != 0;
}

void CancelTimer(PLATFORM_TIMER* pTimer) {
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(pTimer, &cancelled);
}

// Connect request: the per-connection state is reset and the delay timer armed.
void StartConnectRequest(PADAPTER pAd, PPORT pPort) {
    MLME_AUX& aux = pPort->MlmeAux;
    aux.bAutoReconnectInProgress = FALSE;
    aux.AutoReconnectSsidLen = MAX_LEN_OF_SSID;
    PlatformZeroMemory(aux.AutoReconnectSsid, sizeof(aux.AutoReconnectSsid));
    // The client port of the operating system's Wi-Fi Direct model, or the port Wi-Fi Direct itself runs on
    // (the driver's own model on port 0) when it is joining its group.
    const bool osClientPort = pPort->PortNumber != 0 && pPort->PortNumber == pPort->P2PCfg.PortNumberOfP2pClient;
    const bool ownModelPort = pAd->pP2pCtrll != nullptr && pAd->pP2pCtrll->pP2pDevicePort == pPort &&
                              pPort->PortNumber == pPort->P2PCfg.PortNumber;
    if (osClientPort || ownModelPort) P2pConnectRequest(pAd, pPort);
    if (pPort->CntlMachine.CurrState != CNTL_IDLE) MlmeRestartStateMachine(pAd, pPort);
    pPort->bConnectAfterScan = FALSE;
    pAd->bConnectWaitCompletion = 1;
    pAd->ScanCompleteCount = 0;
    pAd->bConnectRequestPending = 1;
    aux.bStaCanRoam = FALSE;
    pAd->ucActivePortNum = static_cast<UCHAR>(pPort->PortNumber);
    pPort->PortConnectState = PORT_CONNECT_STATE_CONNECTING;
    // The accepted request puts the port in OP_STATE until link down or reset, so that the disconnect
    // requests (native and legacy) can end the connection.
    pPort->State = kOpState;
    DumpMacTable(pPort);
    PlatformSetTimer(pPort, &pPort->Mlme.MlmeAssocConnectionReqDelayTimer, kConnectRequestDelayMs);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Set::OID_DOT11_CONNECT_REQUEST (ucActivePortNum = %d)\n",
             pAd->ucActivePortNum);
}

}  // namespace

NDIS_STATUS MlmeInfoConnectRequest(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return NDIS_STATUS_INVALID_DATA;
    pAd->CountDowntoRadioOff = kRadioOffCountdown;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA, "[%s][LINE_%d]PSM - CountDowntoRadioOff=%d)\n", __func__, __LINE__,
             pAd->CountDowntoRadioOff);
    if (!StationRequestPort(pPort)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s::PortType:%d, \n", __func__, pPort->PortType);
        return NDIS_STATUS_INVALID_OID;
    }
    // A request that starts nothing answers a failure: success would leave the operating system waiting
    // for a connection completion that never comes.
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Set::OID_DOT11_CONNECT_REQUEST %s\n",
             P2pConnectStateName(pPort->P2PCfg.P2PConnectState));
    if (pPort->PortType == PORT_TYPE_EXT_STA && pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
        pPort->State = kOpState;
        P2pIndicateGo(pAd, pPort);
        // The utility reads the group owner's connection through its link-state request.
        pPort->P2PCfg.WifiDirectLinkState = kP2pLinkStateStaConnect;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Set::GOGO OID_DOT11_CONNECT_REQUEST, Start AP mode. %s\n",
                 P2pConnectStateName(pPort->P2PCfg.P2PConnectState));
    } else if (pPort->P2PCfg.P2PConnectState == P2P_WPS_REGISTRA && pAd->OpMode == OPMODE_STA) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Set::OID_DOT11_CONNECT_REQUEST return, %s\n",
                 P2pConnectStateName(pPort->P2PCfg.P2PConnectState));
        status = NDIS_STATUS_INVALID_STATE;
    } else if (pAd->NicPowerState == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Set::OID_DOT11_CONNECT_REQUEST while the radio is off\n");
        status = NDIS_STATUS_DOT11_POWER_STATE_INVALID;
    } else if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
        pPort->State = kOpState;
        CancelTimer(&pPort->Mlme.MlmeAssocConnectionReqDelayTimer);
        CancelTimer(&pPort->Mlme.ConnectionStartTimeoutTimer);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Set::OID_DOT11_CONNECT_REQUEST, Start AP mode\n");
        if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                     "[%s][LINE_%d] Parameters changed, restart SoftAP @ port %d\n", __func__, __LINE__,
                     pPort->PortNumber);
            ApRestartAPHandler(pAd, pPort);
        }
    } else if (pAd->Adhoc5GDisable != 0 && pAd->StaCfg.BssType == BSS_TYPE_INDEPENDENT && pPort->Channel > 14) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                 "Set::OID_DOT11_CONNECT_REQUEST, Discard Connect with 5GHz Adhoc!!\n");
        status = NDIS_STATUS_INVALID_STATE;
    } else if (MediaInUse(pAd)) {
        status = NDIS_STATUS_DOT11_MEDIA_IN_USE;
    } else if (pPort->WscControl.WscState > 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA,
                 "Set::OID_DOT11_CONNECT_REQUEST (When the WPS is enabled, the STA has to prevent the connection "
                 "request from the Vista Zero Config).\n");
        status = NDIS_STATUS_FAILURE;
    } else {
        StartConnectRequest(pAd, pPort);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "<===%s(): Status 0x%x\n", __func__, status);
    return status;
}

void MlmeInfoConnectRequestWorkitemCallback(PPORT pPort) {
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    MlmeInfoConnectRequest(pPort->pAd, pPort);
}

NDIS_STATUS MlmeInfoSetDesiredBssType(PADAPTER pAd, PPORT pPort, ULONG Value) {
    if (pAd == nullptr || pPort == nullptr) return NDIS_STATUS_INVALID_DATA;
    if (!StationRequestPort(pPort)) return NDIS_STATUS_INVALID_OID;
    const ULONG connectState = pPort->P2PCfg.P2PConnectState;
    if (pPort->PortType == PORT_TYPE_EXT_STA && pPort->PortSubtype == PORTSUBTYPE_P2PGO && pAd->OpMode == OPMODE_STA &&
        (connectState == P2P_GO_ASSOC_AUTH || connectState >= P2P_I_AM_GO_OP)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                 "Set::OID_DOT11_DESIRED_BSS_TYPE return on Single P2P group as GO state\n");
        return NDIS_STATUS_SUCCESS;
    }
    // Only the three DOT11_BSS_TYPE values: a zero or negative value would be stored as a BSS type.
    if (static_cast<LONG>(Value) >= 4 || static_cast<LONG>(Value) < 1) return NDIS_STATUS_INVALID_DATA;
    const ULONG type = Value == kBssTypeAny ? BSS_TYPE_INFRASTRUCTURE : Value;
    if (type != pAd->StaCfg.BssType) {
        pAd->StaCfg.BssType = type;
        if (pAd->StaCfg.bAdhocNMode && pPort->CommonCfg.PhyMode > PHY_11G && pPort->PortType == PORT_TYPE_EXT_STA &&
            type == BSS_TYPE_INDEPENDENT) {
            HT_PHYMODE_RECORD rec = {};
            MlmeInfoBuildHtPhyModeRecord(pAd, pPort, pPort->CommonCfg.PhyMode, &rec);
            MlmeInfoSetHtVht(pAd, pPort, &rec);
        }
        ZPMPSetDefaultAuthAlgo(pAd, pPort);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Set::OID_DOT11_DESIRED_BSS_TYPE (=%d)\n", pAd->StaCfg.BssType);
    return NDIS_STATUS_SUCCESS;
}

void ZPMPSetDefaultAuthAlgo(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    if (pPort->PortSubtype == 0 || pPort->PortSubtype == 1) {
        pPort->PortCfg.AuthMode =
            pAd->StaCfg.BssType == BSS_TYPE_INFRASTRUCTURE ? DOT11_AUTH_ALGO_RSNA : DOT11_AUTH_ALGO_RSNA_PSK;
    }
    ZPMPSetDefaultCipher(pAd, pPort);
}

void ZPMPSetDefaultCipher(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    PORT_CFG& cfg = pPort->PortCfg;
    const ULONG authMode = pPort->PortSubtype <= PORTSUBTYPE_P2PGO ? cfg.AuthMode : pPort->SoftAP.ApCfg.AuthMode;
    struct Defaults {
        ULONG Unicast;
        ULONG List[4];
        ULONG Count;
    };
    static constexpr Defaults kOpen = {
        DOT11_CIPHER_ALGO_WEP, {DOT11_CIPHER_ALGO_WEP, DOT11_CIPHER_ALGO_WEP104, DOT11_CIPHER_ALGO_WEP40, 0}, 4};
    static constexpr Defaults kShared = {
        DOT11_CIPHER_ALGO_WEP, {DOT11_CIPHER_ALGO_WEP, DOT11_CIPHER_ALGO_WEP104, DOT11_CIPHER_ALGO_WEP40, 0}, 3};
    static constexpr Defaults kRsnInfra = {
        DOT11_CIPHER_ALGO_CCMP,
        {DOT11_CIPHER_ALGO_CCMP, DOT11_CIPHER_ALGO_TKIP, DOT11_CIPHER_ALGO_WEP104, DOT11_CIPHER_ALGO_WEP40},
        4};
    static constexpr Defaults kRsnAdhoc = {DOT11_CIPHER_ALGO_CCMP, {DOT11_CIPHER_ALGO_CCMP, 0, 0, 0}, 1};
    const Defaults* d = nullptr;
    switch (authMode) {
        case DOT11_AUTH_ALGO_80211_OPEN:
            d = &kOpen;
            break;
        case DOT11_AUTH_ALGO_80211_SHARED_KEY:
            d = &kShared;
            break;
        case DOT11_AUTH_ALGO_WPA:
        case DOT11_AUTH_ALGO_WPA_PSK:
        case DOT11_AUTH_ALGO_RSNA:
        case DOT11_AUTH_ALGO_RSNA_PSK:
        case kAuthApWpaRsn1x:
        case kAuthApWpaRsnPsk:
            d = pAd->StaCfg.BssType == BSS_TYPE_INFRASTRUCTURE ? &kRsnInfra : &kRsnAdhoc;
            break;
        default:
            break;
    }
    if (d != nullptr) {
        cfg.UnicastCipherAlgorithm = d->Unicast;
        for (ULONG i = 0; i < d->Count; ++i) cfg.MulticastCipherAlgorithmList[i] = d->List[i];
        cfg.MulticastCipherAlgorithmCount = d->Count;
    } else {
        cfg.MulticastCipherAlgorithmCount = 0;
    }
    cfg.MulticastCipherAlgorithm = cfg.MulticastCipherAlgorithmCount < 2 ? cfg.MulticastCipherAlgorithmList[0] : 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
             "%s: AuthMode = %d  pPort->PortCfg.UnicastCipherAlgorithm = %d DOT11_CIPHER_ALGO_CCMP = %d\n", __func__,
             authMode, cfg.UnicastCipherAlgorithm, DOT11_CIPHER_ALGO_CCMP);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "%s: pPort->PortCfg.MulticastCipherAlgorithmCount = %d\n", __func__,
             cfg.MulticastCipherAlgorithmCount);
}
