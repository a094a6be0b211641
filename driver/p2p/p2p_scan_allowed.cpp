// Whether a scan may start in the present Wi-Fi Direct state: a scan takes the one radio off the channel,
// which would break a discovery round, a group formation, a provisioning or a WPS exchange in progress.
// Runs in the caller's context and only reads.
#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"

namespace {

constexpr UCHAR kUtilityGroupMode = 32;
constexpr UCHAR kCtWindowsOppPs = 0x80;
constexpr LONG kWscExchangeRuns = 5;
constexpr ULONG kConfigQuietPeriods = 300;

}  // namespace

BOOLEAN P2PIsScanAllowed(PADAPTER pAd, PPORT) {
    const P2P_CTRL* pCtrl = pAd->pP2pCtrll;
    const PPORT pP2p = pCtrl != nullptr ? pCtrl->pP2pDevicePort : nullptr;
    if (pP2p == nullptr || pP2p->P2PCfg.P2PDiscoProvState == P2P_DISABLE) return TRUE;
    const P2P_CFG& cfg = pP2p->P2PCfg;
    const ULONG state = cfg.P2PConnectState;
    if (cfg.P2pMsState > P2pMs_STATE_IDLE || cfg.P2pCounter.CounterAftrConfig < kConfigQuietPeriods) return FALSE;
    if (cfg.P2PDiscoProvState > P2P_ENABLE_LISTEN_ONLY) return FALSE;
    if (cfg.P2pConfigMode >= kUtilityGroupMode &&
        (state == P2P_ANY_IN_FORMATION_AS_GO || cfg.GONoAScheduleValid == 1 || (cfg.CTWindows & kCtWindowsOppPs) != 0))
        return FALSE;
    if (pP2p->WscControl.WscState >= kWscExchangeRuns) return FALSE;
    const bool autonomous = cfg.GoIntent == P2P_GO_INTENT_AUTONOMOUS;
    if (pAd->OpMode == 0 && !autonomous &&
        (state == P2P_ANY_IN_FORMATION_AS_GO || state == P2P_ANY_IN_FORMATION_AS_CLIENT || state == P2P_WPS_REGISTRA ||
         state == P2P_DO_WPS_ENROLLEE || state == P2P_GO_ASSOC_AUTH))
        return FALSE;
    if ((pAd->OpMode == 0 || pAd->OpMode == 3) && autonomous &&
        (state == P2P_WPS_REGISTRA || state == P2P_GO_ASSOC_AUTH))
        return FALSE;
    if (pAd->OpMode == 3 && state == P2P_WPS_REGISTRA) return FALSE;
    return state != P2P_DO_WPS_ENROLLEE_DONE;
}
