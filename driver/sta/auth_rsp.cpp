// The auth-response machine (machine 3) of a station port: a deauthentication from the AP it is linked to
// takes the link down (or starts roaming when a candidate of the SSID is known), tells the operating system
// and the LED; one from another address only forgets the authentication (and an ad hoc peer). Runs on
// MlmeThread under the MLME handler's single-runner rule.
#include "driver/chip/led_ctrl.h"
#include "driver/datapath/indicate.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_ie.h"
#include "driver/sta/auth.h"
#include "driver/sta/sanity.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kDot11AssocStateUnauth = 1;
constexpr UCHAR kMinorReasonNone = 255;
constexpr ULONG kManagedApHoldOffTicks = 150;
constexpr ULONG kP2pClientReconnectCount = 10;
constexpr ULONG kP2pUserEventPeerManualDeauth = 26;
constexpr UCHAR kWfdModeLimit = 32;
constexpr UCHAR kLedModeWps = 6;
constexpr UCHAR kLedEventLinkDownNoWps = LED_WPS_TURN_LED_OFF;
constexpr UCHAR kLedEventLinkDownWps = 0;

// The Wi-Fi Direct part: the managed AP's minor reason and the reconnection counters it sets.
void NoteManagedApReason(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem) {
    if (pPort == nullptr || MlmeSyncGetP2pPort(pAd, 0) == nullptr) return;
    constexpr ULONG kIeOffset = LENGTH_802_11 + 2;  // behind the reason code
    UCHAR minor = kMinorReasonNone;
    if (Elem->MsgLen > kIeOffset)
        P2pParseManageabilityIE(pAd, pPort, Elem->Msg + kIeOffset, Elem->MsgLen - kIeOffset, nullptr, nullptr, nullptr,
                                nullptr, &minor);
    if (minor != kMinorReasonNone) {
        pPort->P2PCfg.P2pManagedParm.MinorReason = minor;
        if (minor == 2 || minor == 4) pPort->P2PCfg.P2pCounter.CounterManagedDeauth = kManagedApHoldOffTicks;
    }
    if (pPort->P2PCfg.bWfdFunctionEnabled && pPort->PortSubtype == 1)
        pPort->P2PCfg.P2pCounter.CounterAutoReconnectForP2pClient = kP2pClientReconnectCount;
}

}  // namespace

void StaTellUtilityApLeft(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr2, USHORT Reason) {
    P2P_CFG& p2p = pPort->P2PCfg;
    // With persistent groups on, the utility hears of every departure of the access point.
    if (!P2pIndicateApLeft(pAd, pPort, pAddr2) && Reason == REASON_P2P_PEER_MANUAL_DEAUTH &&
        p2p.WfdModeByte < kWfdModeLimit && MlmeSyncGetP2pPort(pAd, 0) != nullptr && p2p.bWfdFunctionEnabled) {
        p2p.P2pUserEvent = kP2pUserEventPeerManualDeauth;
        PlatformMoveMemory(p2p.P2pUserEventAddr, pAddr2, MAC_ADDR_LEN);
        if (p2p.pP2pEvent != nullptr) P2pSignalUserEvent(pAd, pPort);
    }
}

void StaSignalApLeftLed(PADAPTER pAd, PPORT pPort) {
    const WSC_CTRL& wsc = pPort->WscControl;
    if (wsc.WscState == 0 && wsc.WscSkipTurnOffLED == 0) {
        LedCtrlSetEvent(pAd, kLedEventLinkDownNoWps);
        pPort->bLedLinkDownPending = 1;
    } else if ((pAd->LedMode & 0x7F) == kLedModeWps && wsc.WscState != 0) {
        LedCtrlSetEvent(pAd, kLedEventLinkDownWps);
        pPort->bLedLinkDownPending = 1;
    }
}

void MlmeAuthRspStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    MlmeStateMachineInit(S, Trans, MAX_AUTH_RSP_STATE, MAX_AUTH_RSP_MSG, MlmeNullAction, AUTH_RSP_IDLE, 0);
    MlmeStateMachineSetAction(S, AUTH_RSP_IDLE, KX2_PEER_DEAUTH, MlmeAuthRspPeerDeauthAction);
    MlmeStateMachineSetAction(S, AUTH_RSP_WAIT_CHAL, KX2_PEER_DEAUTH, MlmeAuthRspPeerDeauthAction);
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    RandomSeed(pAd, static_cast<ULONG>(now.QuadPart & 0xFFFFFFFF));
}

void MlmeAuthRspPeerDeauthAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
    UCHAR addr2[MAC_ADDR_LEN] = {};
    USHORT reason = 0;
    if (!PeerDisassocSanity(pAd, Elem->Msg, Elem->MsgLen, addr2, &reason)) return;
    NoteManagedApReason(pAd, pPort, Elem);
    pAd->AssociationState = kDot11AssocStateUnauth;

    if (pPort == nullptr || !(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) ||
        !PlatformEqualMemory(addr2, pPort->PortCfg.Bssid, MAC_ADDR_LEN)) {
        if (pPort != nullptr && (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON))
            MlmeInfoMantainAdhcoList(pAd, pPort, addr2);
        return;
    }

    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "AUTH_RSP - deauthenticated by the AP, reason %u\n", reason);
    StaTellUtilityApLeft(pAd, pPort, addr2, reason);
    StaSignalApLeftLed(pAd, pPort);

    pAd->AssociationState = kDot11AssocStateUnauth;
    PlatformIndicateDisassociation(pAd, pPort, addr2, DOT11_DISASSOC_REASON_PEER_DEAUTHENTICATED | reason,
                                   INDICATE_TAG_PEER_DEAUTH);
    if (!MlmeCheckForRoaming(pAd, pPort, pAd->Mlme.MlmeCurrentTime)) {
        MlmeCntLinkDown(pPort, TRUE);
        LARGE_INTEGER now;
        NdisGetCurrentSystemTime(&now);
        pAd->Mlme.MlmeCurrentTime = static_cast<ULONGLONG>(now.QuadPart);
    }
    pPort->bLedLinkDownPending = 0;
}
