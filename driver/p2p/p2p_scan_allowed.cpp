// Whether a scan may start in the present Wi-Fi Direct state: a scan takes the one radio off the channel,
// which would break a discovery round, a group formation, a provisioning or a WPS exchange in progress.
// Runs in the caller's context and only reads.
#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"

namespace {

constexpr ULONG kP2pGoFormation = 16;  // P2PConnectState: a group is being formed with this port as owner
constexpr ULONG kP2pClientFormation = 17;
constexpr ULONG P2P_WPS_REGISTRA = 23;
constexpr ULONG P2P_DO_WPS_ENROLLEE = 24;
constexpr ULONG P2P_DO_WPS_ENROLLEE_DONE = 26;
constexpr ULONG P2P_GO_ASSOC_AUTH = 27;
constexpr UCHAR kUtilityGroupMode = 32;
constexpr UCHAR kCtWindowsOppPs = 0x80;
constexpr LONG kWscExchangeRuns = 5;

}  // namespace

BOOLEAN P2PIsScanAllowed(PADAPTER pAd, PPORT) {
    const P2P_CTRL* pCtrl = pAd->pP2pCtrll;
    const PPORT pP2p = pCtrl != nullptr ? pCtrl->pP2pPort : nullptr;
    if (pP2p == nullptr || pP2p->P2PCfg.P2POperation == 0) return TRUE;
    const P2P_CFG& cfg = pP2p->P2PCfg;
    const ULONG state = cfg.P2PConnectState;
    if (cfg.P2pMsState > P2pMs_STATE_IDLE) return FALSE;
    if (cfg.P2PDiscoProvState > 1) return FALSE;
    if (cfg.P2pOidMode >= kUtilityGroupMode && (state == kP2pGoFormation || (cfg.CTWindows & kCtWindowsOppPs) != 0))
        return FALSE;
    if (pP2p->WscControl.WscState >= kWscExchangeRuns) return FALSE;
    if (pAd->OpMode == 0 && (state == kP2pGoFormation || state == kP2pClientFormation || state == P2P_WPS_REGISTRA ||
                             state == P2P_DO_WPS_ENROLLEE || state == P2P_GO_ASSOC_AUTH))
        return FALSE;
    if (pAd->OpMode == 3 && state == P2P_WPS_REGISTRA) return FALSE;
    return state != P2P_DO_WPS_ENROLLEE_DONE;
}
