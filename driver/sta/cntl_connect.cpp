// The connection-control machine's connect requests: by SSID (the operating system's connect request and
// the automatic reconnection), by BSSID (WPS and Wi-Fi Direct retries), a roaming request over
// MlmeAux.RoamTab, the walk over the candidate table and the WPS reconnect by BSSID. Each leaves the machine
// in the state that waits for the request it queued. Runs inside the MLME handler.
#include "driver/chip/bss_sync.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/radio_power.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/mlme/bss_table.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/cntl.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

namespace {

// Turns each kind of connect request into a candidate table, MlmeAux.SsidBssTab, and a position in
// it, BssIdx. The request handlers first settle the existing link: an AP is left through a queued
// disassociation, which ends the handler, while an IBSS is dropped on the spot.
// MlmeCntIterateOnBssTab then loads one candidate's ciphers into PortCfg and queues its join; once
// the table is used up it starts an IBSS or reports that the candidates are exhausted. The
// queueing helpers set the state to wait in before they queue the request, so the confirmation
// finds the machine ready for it.
constexpr UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr LONG kWscStateReconnect = 2;
constexpr ULONG kWscStatusReconnect = 3;
constexpr UCHAR kLedEventWpsReconnect = 8;
constexpr ULONG kPortStateConnectWanted = 2;

constexpr UCHAR kManagedCrossConnect = 2;
constexpr UCHAR kManageabilityNone = 255;

// The Wi-Fi Direct managed access point that sent the station away still holds a connect request to its
// network back: its hold-off runs, it announced device management (Manageability bit 0), and the requested
// SSID is the one it serves. The minor reason (2 or 4) then; else 0.
UCHAR ManagedApHoldsConnect(PADAPTER pAd, PPORT pPort) {
    // The mode doubles as the result: 0 means that no hold-off is running and the connect may go
    // on.
    const UCHAR mode = P2pManagedApHoldOff(pAd, pPort);
    const auto& m = pPort->P2PCfg.P2pManagedParm;
    // The none value needs a test of its own, because 255 also has bit 0 set and would pass for an
    // AP that announces management.
    if (mode == 0 || m.APP2pManageability == kManageabilityNone || (m.APP2pManageability & 0x01) == 0) return 0;
    const MLME_AUX& aux = pPort->MlmeAux;
    const ULONG i = BssTableSearchByBssid(&pAd->ScanTab, m.APBssid);
    // The AP's SSID is known only through the scan table, so an AP that has dropped out of it
    // holds nothing back.
    if (i >= pAd->ScanTab.BssNr || i >= MAX_LEN_OF_BSS_TABLE) return 0;
    const BSS_ENTRY& ap = pAd->ScanTab.BssEntry[i];
    // Lengths are compared first because an SSID has no terminator: without that, "home" would
    // match the start of "home2".
    const bool same = ap.SsidLen == aux.SsidLen && PlatformEqualMemory(ap.Ssid, aux.Ssid, aux.SsidLen);
    return same ? mode : 0;
}

bool WpaFamily(ULONG AuthMode) {
    return AuthMode == DOT11_AUTH_ALGO_WPA || AuthMode == DOT11_AUTH_ALGO_WPA_PSK || AuthMode == DOT11_AUTH_ALGO_RSNA ||
           AuthMode == DOT11_AUTH_ALGO_RSNA_PSK;
}

// Japanese 5 GHz channels on which no IBSS is joined or started under 802.11h.
bool JapanChannel(UCHAR Channel) { return Channel == 52 || Channel == 56 || Channel == 60 || Channel == 64; }

// The pairwise cipher of a candidate: the element's pairwise cipher when it is the one configured, else its
// auxiliary one, else TKIP.
ULONG PairCipherOf(const CIPHER_SUITE_INFO& c, ULONG WepStatus) {
    // With CCMP configured, an element offering TKIP and an auxiliary CCMP gives CCMP, and one
    // offering TKIP alone gives TKIP. The auxiliary cipher is taken without being compared with
    // WepStatus.
    if (c.PairCipher == WepStatus) return c.PairCipher;
    if (c.PairCipherAux != 0) return c.PairCipherAux;
    return DOT11_CIPHER_ALGO_TKIP;
}

// The port's ciphers for a candidate. bFallback: the group cipher may come from the other element when the
// mode's element has none, and an RSN candidate's WEP group cipher is taken (the walk over the candidates);
// without it (a BSSID request) only the mode's element counts.
void SetCandidateCiphers(PPORT pPort, const BSS_ENTRY& b, bool bFallback) {
    PORT_CFG& cfg = pPort->PortCfg;
    const ULONG a = cfg.AuthMode;
    // Only an RSN join records the access point's protection capabilities and SHA-256 key management: none
    // carry over from a network joined before.
    cfg.ApRsnCapability = 0;
    cfg.bApSha256Akm = 0;
    // Open and WEP modes enter neither branch, so their ciphers stay as the caller left them. Both
    // callers load SavedCipher into PortCfg just before the call for this reason.
    if (a == DOT11_AUTH_ALGO_WPA || a == DOT11_AUTH_ALGO_WPA_PSK) {
        cfg.GroupCipher = b.WpaCipher.GroupCipher;
        // A group cipher of 0 means that the element named none; an AP may describe it in the
        // other element only.
        if (bFallback && b.WpaCipher.GroupCipher == 0 && b.RsnCipher.GroupCipher != 0)
            cfg.GroupCipher = b.RsnCipher.GroupCipher;
        cfg.PairCipher = PairCipherOf(b.WpaCipher, cfg.WepStatus);
        cfg.WepGroupCipher = b.WepGroupCipher;
    } else if (a == DOT11_AUTH_ALGO_RSNA || a == DOT11_AUTH_ALGO_RSNA_PSK) {
        cfg.GroupCipher = b.RsnCipher.GroupCipher;
        if (bFallback && b.RsnCipher.GroupCipher == 0 && b.WpaCipher.GroupCipher != 0)
            cfg.GroupCipher = b.WpaCipher.GroupCipher;
        cfg.PairCipher = PairCipherOf(b.RsnCipher, cfg.WepStatus);
        cfg.ApRsnCapability = b.RsnCipher.RsnCapability;
        cfg.bApSha256Akm = b.RsnCipher.bSha256Akm;  // the association request's AKM follows it
        if (bFallback) cfg.WepGroupCipher = b.WepGroupCipher;
    }
    // Mixed means that unicast and group traffic use different ciphers, such as CCMP pairwise with
    // a TKIP group.
    if (cfg.PairCipher != cfg.GroupCipher) cfg.bMixCipher = TRUE;
}

void QueueJoin(PADAPTER pAd, PPORT pPort, ULONG Index) {
    ULONG idx = 0;
    // Index is a position in MlmeAux.SsidBssTab, not in the adapter's ScanTab; the two tables
    // order their entries differently.
    MlmeCntStoreValue(&idx, Index);
    pPort->CntlMachine.CurrState = CNTL_WAIT_JOIN;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_JOIN_REQ, sizeof(idx), &idx);
}

// The disassociation from the port's AP that comes before a new connection.
void Disassociate(PADAPTER pAd, PPORT pPort) {
    MLME_DISASSOC_REQ_STRUCT req{};
    // The address is that of the AP being left, from PortCfg. MlmeAux already describes the new
    // target at this point and must not be used here.
    MlmeCntDisassocParmFill(pAd, &req, pPort->PortCfg.Bssid, CNTL_REASON_STA_LEAVING);
    pPort->CntlMachine.CurrState = CNTL_WAIT_DISASSOC;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_DISASSOC_REQ, sizeof(req), &req);
}

// A scan for the requested SSID before a connect.
void ScanForConnect(PADAPTER pAd, PPORT pPort, UCHAR BssType, bool bMarkScanForConnect) {
    MLME_SCAN_REQ_STRUCT req{};
    // The scan asks for the SSID in MlmeAux, so the caller must have stored the wanted name there
    // first.
    MlmeCntScanParmFill(pAd, &req, pPort->MlmeAux.Ssid, pPort->MlmeAux.SsidLen, BssType, SCAN_ACTIVE_FAST);
    pPort->CntlMachine.CurrState = CNTL_WAIT_SCAN_FOR_CONNECT;
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    pAd->LastScanTime = static_cast<ULONGLONG>(now.QuadPart);
    // Left as it is when the caller passes false, never cleared here.
    if (bMarkScanForConnect) pAd->bScanForConnect = TRUE;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ, sizeof(req), &req);
}

// The port leaves the IBSS it is in.
void DropAdhoc(PPORT pPort, const char* pCaller) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "[%s][LINE_%d] CNTL - drop current ADHOC\n", pCaller, __LINE__);
    // The drop takes effect at once, with no confirmation to wait for, so callers go straight on
    // to the new connection.
    MlmeCntLinkDown(pPort, FALSE);
    pPort->OpStatusFlags &= ~fOP_STATUS_MEDIA_CONNECTED;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "[%s][LINE_%d] NDIS_STATUS_MEDIA_DISCONNECT Event C!\n", pCaller,
             __LINE__);
}

// Empty means length 0, or the full length with every byte zero. A shorter name counts as a name
// even if its bytes are zero.
bool AutoReconnectSsidEmpty(const MLME_AUX& aux) {
    if (aux.AutoReconnectSsidLen == 0) return true;
    if (aux.AutoReconnectSsidLen != MAX_LEN_OF_SSID) return false;
    for (UCHAR b : aux.AutoReconnectSsid)
        if (b != 0) return false;
    return true;
}

// The limit on the length comes before the comparison, so a corrupt length can't make it read past
// the SSID arrays; such names never match.
bool SameSsid(const UCHAR* pA, UCHAR LenA, const UCHAR* pB, UCHAR LenB) {
    return LenA == LenB && LenA <= MAX_LEN_OF_SSID && PlatformEqualMemory(pA, pB, LenA) == 1;
}

void LeavePowerSave(PADAPTER pAd) {
    LeavePM4(pAd);
    LeavePM5(pAd);
}

}  // namespace

// Works in a fixed order: choose the SSID, build the candidate table from it, then compare the
// best candidate with the present link. The outcome is one of a disassociation, a scan, a walk
// over the candidates or no action at all.
void MlmeCntlOidSsidProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "ERROR!!! %s - pPort is  NULL, Error, and return this function",
                 __func__);
        return;
    }
    MLME_AUX& aux = pPort->MlmeAux;
    PMAC_TAB_ENTRY pGo = nullptr;
    // A Wi-Fi Direct client's key state is kept in its peer's table entry, not in StaCfg. Without
    // such an entry the StaCfg value read below stays in force.
    if (pPort->PortType == PORT_TYPE_P2P_CLIENT) pGo = MacTabFindEntryByWcid(pPort, P2pGetClientWcid(pAd, pPort));
    ULONG keyState = pAd->StaCfg.PortSecured;
    // Only the request that follows the legacy SSID request rejoins; an automatic reconnection never does.
    const bool legacyRejoin = pAd->bLegacySsidRejoin != 0 && !pPort->MlmeAux.bAutoReconnectInProgress;
    // Used up before the returns below, so the mark can't force a rejoin on some later request.
    pAd->bLegacySsidRejoin = 0;
    LeavePowerSave(pAd);
    pAd->AssocBeaconLen = 0;
    pAd->AssocReqFrameLen = 0;
    pAd->AssocRspFrameLen = 0;

    if (pPort->bStopScanForNextConnect && pAd->OnTestingWHQL == 0 && pPort->PortNumber == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "[%s][LINE_%d] Stop scan before connection (current sync state=%d)\n", __func__, __LINE__,
                 pPort->Mlme.SyncMachine.CurrState);
        BOOLEAN cancelled = FALSE;
        // The timer goes first, so that it can't expire for a scan that the next call has already
        // finished.
        PlatformCancelTimer(&pPort->Mlme.ScanTimeoutTimer, &cancelled);
        MlmeSyncScanDoneAction(pAd, pAd->PortList[0]);
        // The test keeps the count from going below zero.
        if (pAd->ScanCompleteCount > 0) pAd->ScanCompleteCount--;
        pPort->bStopScanForNextConnect = FALSE;
    }

    if (aux.bAutoReconnectInProgress) {
        if (AutoReconnectSsidEmpty(aux)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "[%s][LINE_%d] Automatically reconnection (SSID = %s , length = %d), return......\n", __func__,
                     __LINE__, "", aux.AutoReconnectSsidLen);
            return;
        }
        const UCHAR len = aux.AutoReconnectSsidLen <= MAX_LEN_OF_SSID ? aux.AutoReconnectSsidLen : MAX_LEN_OF_SSID;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "[%s][LINE_%d] Automatically reconnection (SSID = %.*s , length = %d)\n", __func__, __LINE__,
                 static_cast<int>(len), aux.AutoReconnectSsid, len);
        PlatformZeroMemory(aux.Ssid, sizeof(aux.Ssid));
        PlatformMoveMemory(aux.Ssid, aux.AutoReconnectSsid, len);
        aux.SsidLen = len;
    }
    // A Wi-Fi Direct client runs this block even while reconnecting automatically, so its
    // DesiredSSID replaces the reconnect name stored just above. Other ports use one source or the
    // other.
    if (!aux.bAutoReconnectInProgress || pPort->PortType == PORT_TYPE_P2P_CLIENT) {
        const DOT11_SSID& d = pPort->PortCfg.DesiredSSID;
        // The full-width length is compared before it is narrowed. Cast first, a length of 260
        // would become 4 and pass as valid.
        const UCHAR len = d.uSSIDLength <= MAX_LEN_OF_SSID ? static_cast<UCHAR>(d.uSSIDLength) : MAX_LEN_OF_SSID;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "[%s][LINE_%d] Normal connection (SSID = %.*s , length = %d)\n", __func__, __LINE__,
                 static_cast<int>(len), d.ucSSID, len);
        PlatformZeroMemory(aux.Ssid, sizeof(aux.Ssid));
        PlatformMoveMemory(aux.Ssid, d.ucSSID, len);
        aux.SsidLen = len;
    }
    // Only the name is known so far; the address of an earlier target must not linger.
    PlatformZeroMemory(aux.Bssid, MAC_ADDR_LEN);
    aux.BssType = pAd->StaCfg.BssType;
    pAd->AssociationState = DOT11_ASSOC_STATE_UNAUTH_UNASSOC;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "[%s][LINE_%d] PortNum=%d, connect to : Len=%d, SSID = %.*s\n",
             __func__, __LINE__, pPort->PortNumber, aux.SsidLen, static_cast<int>(aux.SsidLen), aux.Ssid);
    // An infrastructure station port remembers the name for later automatic reconnection; other
    // port types keep what they had.
    if (pPort->PortType == PORT_TYPE_EXT_STA) {
        PlatformZeroMemory(aux.AutoReconnectSsid, sizeof(aux.AutoReconnectSsid));
        PlatformMoveMemory(aux.AutoReconnectSsid, aux.Ssid, aux.SsidLen);
        aux.AutoReconnectSsidLen = aux.SsidLen;
    }
    BssTableSsidSort(pAd, pPort, &aux.SsidBssTab, aux.Ssid, aux.SsidLen);
    // Must follow the choice of the SSID, which the check compares with the managed AP's. A held
    // request returns before it touches the present link or queues anything.
    if (const UCHAR mode = ManagedApHoldsConnect(pAd, pPort); mode != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "MlmeCntlOidSsidProc :%d Don't reconnect to the Managed AP too much. Wait count down = %d. "
                 "SSID=%c%c%c....\n",
                 mode == kManagedCrossConnect ? 1 : 2, pPort->P2PCfg.P2pCounter.CounterManagedDeauth, aux.Ssid[0],
                 aux.Ssid[1], aux.Ssid[2]);
        return;
    }

    // A one-time BSSID restriction is lifted again here, on port 0, by going back to the broadcast
    // address. It comes after the sort, so this request's candidate table is already built.
    if (pAd->bSetDesiredBSSIDListFromQuorinUI) {
        PPORT p0 = pAd->PortList[0];
        if (p0 != nullptr) {
            PlatformMoveMemory(p0->PortCfg.DesiredBSSIDList[0], kBroadcast, MAC_ADDR_LEN);
            p0->PortCfg.DesiredBSSIDCount = 1;
            p0->AcceptAnyBSSID = TRUE;
        }
        pAd->bSetDesiredBSSIDListFromQuorinUI = FALSE;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "[%s][LINE_%d] CNTL - %d BSS of %d BSS match the desire SSID - Len=%d, %.*s\n", __func__, __LINE__,
             aux.SsidBssTab.BssNr, pAd->ScanTab.BssNr, aux.SsidLen, static_cast<int>(aux.SsidLen), aux.Ssid);
    // Takes effect in the WPA check below, which decides whether a link to the same AP is kept.
    if (pGo != nullptr) keyState = pGo->PortSecured;

    const ULONG flags = pPort->OpStatusFlags;
    const BSS_ENTRY& best = aux.SsidBssTab.BssEntry[0];
    // The test of BssNr comes before the comparisons, because entry 0 of an empty table holds
    // nothing valid.
    const bool onBest = (flags & fOP_STATUS_MEDIA_CONNECTED) != 0 && aux.SsidBssTab.BssNr > 0 &&
                        SameSsid(pPort->PortCfg.Ssid, pPort->PortCfg.SsidLen, best.Ssid, best.SsidLen) &&
                        PlatformEqualMemory(pPort->PortCfg.Bssid, best.Bssid, MAC_ADDR_LEN) == 1;
    // Already on the best candidate, the link is kept unless one of three things calls for a fresh
    // association: a WPA-family link whose key state is 2, changed security settings, or a legacy
    // request to rejoin. Without a reason the machine returns to idle and the link is untouched.
    if (onBest) {
        if (WpaFamily(pPort->PortCfg.AuthMode) && keyState == 2) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "[%s][LINE_%d] CNTL - disassociate with current AP...\n",
                     __func__, __LINE__);
            Disassociate(pAd, pPort);
        } else if (pAd->pNicCfg->bSecurityChanged) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "[%s][LINE_%d] CNTL - disassociate with current AP Because config changed...\n", __func__,
                     __LINE__);
            Disassociate(pAd, pPort);
        } else if (legacyRejoin) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "[%s][LINE_%d] CNTL - disassociate with current AP to join it again (legacy SSID request)...\n",
                     __func__, __LINE__);
            Disassociate(pAd, pPort);
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "[%s][LINE_%d] CNTL - already with this BSSID. ignore this SET_SSID request\n", __func__,
                     __LINE__);
            pPort->CntlMachine.CurrState = CNTL_IDLE;
        }
        return;
    }
    // The port is linked to an AP other than the best candidate, or there is no candidate. The old
    // link must be ended first, and the new connection has to wait for the disassociation to be
    // confirmed.
    if ((flags & fOP_STATUS_INFRA_ON) != 0) {
        // Marks a change of network only: moving between two APs that both serve "home" leaves the
        // flag alone.
        if (!SameSsid(aux.Ssid, aux.SsidLen, pPort->PortCfg.Ssid, pPort->PortCfg.SsidLen))
            pAd->bKeepDepartingNetwork = 1;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "[%s][LINE_%d] CNTL - disassociate with current AP...\n",
                 __func__, __LINE__);
        Disassociate(pAd, pPort);
        return;
    }
    if ((flags & fOP_STATUS_ADHOC_ON) != 0) DropAdhoc(pPort, __func__);
    const bool noCandidate = aux.SsidBssTab.BssNr == 0;
    if (aux.BssType == CNTL_BSS_INDEPENDENT) {
        // A port that may only join can't fall back on starting an IBSS, so an empty table leads
        // to another scan.
        if (noCandidate && pAd->StaCfg.bIbssJoinOnly) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "[%s][LINE_%d] CNTL - No matching IBSS, start a new scan...\n", __func__, __LINE__);
            ScanForConnect(pAd, pPort, CNTL_BSS_ANY, false);
            return;
        }
        if (noCandidate && pAd->bAdhocScanBeforeStart) {
            // Cleared before the scan, so it buys a single scan: if the next request still finds
            // nothing, it goes on to the walk, which starts a new IBSS.
            pAd->bAdhocScanBeforeStart = FALSE;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "[%s][LINE_%d] CNTL - No matching IBSS, start a new scan...\n", __func__, __LINE__);
            ScanForConnect(pAd, pPort, CNTL_BSS_INDEPENDENT, true);
            return;
        }
        aux.BssIdx = 0;
        // Also reached with an empty table; the walk then goes directly to its IBSS branch.
        MlmeCntIterateOnBssTab(pPort);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "CNTL - BssNr(%d), bAutoReconnect(%d), BssType(%d), bGroupsScanOnce(%d)\n", aux.SsidBssTab.BssNr,
             pAd->StaCfg.bAutoReconnect, aux.BssType, pPort->bGroupsScanOnce);
    const bool validSsid = MlmeValidSsid(aux.Ssid, aux.SsidLen) != 0;
    // An empty table is worth one more scan for a valid infrastructure SSID. If neither flag asks
    // for it, the request goes on to the walk, which reports the candidates as exhausted.
    if (noCandidate && (pAd->StaCfg.bAutoReconnect || pPort->bGroupsScanOnce) && aux.BssType == CNTL_BSS_INFRA &&
        validSsid) {
        // Spent by this scan; bAutoReconnect, by contrast, is a setting and stays as it is.
        pPort->bGroupsScanOnce = FALSE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "[%s][LINE_%d] CNTL - No matching BSS, start a new scan\n",
                 __func__, __LINE__);
        ScanForConnect(pAd, pPort, CNTL_BSS_ANY, true);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "[%s][LINE_%d] NDIS_STATUS_DOT11_CONNECTION_START [Type=%d, Len=%d, SSID = %.*s]\n", __func__, __LINE__,
             aux.BssType, aux.SsidLen, static_cast<int>(aux.SsidLen), aux.Ssid);
    // The start is indicated before the walk because the walk can indicate the completion itself,
    // at once, if the table is empty. Both places choose by bStaCanRoam, so a roaming start gets a
    // roaming completion and a connection start a connection completion.
    if (aux.BssType == CNTL_BSS_INFRA) {
        if (aux.bStaCanRoam)
            PlatformIndicateRoamingStart(pAd, pPort, CNTL_ASSOC_STATUS_ASSOCIATION_LOST, 30);
        else
            PlatformIndicateConnectionStart(pAd, pPort, aux.BssType, nullptr, nullptr, 0, 31);
    }
    aux.BssIdx = 0;
    if (validSsid) MlmeCntIterateOnBssTab(pPort);
}

// Looks up one scanned BSS by its address and makes it the sole candidate, so that the join works
// as it does for a request by SSID. The requests it can't serve return the machine to CNTL_IDLE.
void MlmeCntlOidRTBssidProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    LeavePowerSave(pAd);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - MlmeCntlOidRTBssidProc ...\n");
    // A request without a whole address names no network.
    if (Elem->MsgLen < MAC_ADDR_LEN) {
        pPort->CntlMachine.CurrState = CNTL_IDLE;
        return;
    }
    MLME_AUX& aux = pPort->MlmeAux;
    UCHAR bssid[MAC_ADDR_LEN];
    PlatformMoveMemory(bssid, Elem->Msg, MAC_ADDR_LEN);
    PlatformMoveMemory(aux.Bssid, bssid, MAC_ADDR_LEN);
    aux.BssType = pAd->StaCfg.BssType;
    // Checked before anything about the target besides its address and type is stored, so the
    // refusal leaves the candidate table alone.
    if (pPort->bIEEE80211H && aux.BssType == CNTL_BSS_INDEPENDENT && JapanChannel(pPort->ScaningChannel)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "CNTL - We can't join ad hoc on Japan channel=%d\n",
                 pPort->ScaningChannel);
        pPort->CntlMachine.CurrState = CNTL_IDLE;
        return;
    }
    pAd->AssociationState = DOT11_ASSOC_STATE_UNAUTH_UNASSOC;
    // While WPS is active the AP's channel is known from WscControl, and the lookup must use that
    // one; otherwise the scanning channel is used.
    const UCHAR channel = pPort->WscControl.WscState != 0 ? pPort->WscControl.WscAPChannel : pPort->ScaningChannel;
    const ULONG i = BssTableSearch(pAd, pPort, &pAd->ScanTab, bssid, channel);
    if (i == BSS_NOT_FOUND || i >= MAX_LEN_OF_BSS_TABLE) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "CNTL - BSSID not found. reply NDIS_STATUS_NOT_ACCEPTED\n");
        pPort->CntlMachine.CurrState = CNTL_IDLE;
        return;
    }
    const BSS_ENTRY& found = pAd->ScanTab.BssEntry[i];
    pPort->State = kPortStateConnectWanted;
    aux.BssIdx = 0;
    aux.SsidBssTab.BssNr = 1;
    // The entry is copied, so later changes to the scan table don't alter the candidate during the
    // join.
    aux.SsidBssTab.BssEntry[0] = found;
    const UCHAR len = found.SsidLen <= MAX_LEN_OF_SSID ? found.SsidLen : MAX_LEN_OF_SSID;
    // The automatic reconnection works by SSID, so the name found for this address is saved for
    // it; a hidden network with length 0 leaves it empty.
    PlatformZeroMemory(aux.AutoReconnectSsid, sizeof(aux.AutoReconnectSsid));
    PlatformMoveMemory(aux.AutoReconnectSsid, found.Ssid, len);
    aux.AutoReconnectSsidLen = len;
    PlatformZeroMemory(aux.Ssid, sizeof(aux.Ssid));
    PlatformMoveMemory(aux.Ssid, found.Ssid, len);
    aux.SsidLen = len;

    const ULONG flags = pPort->OpStatusFlags;
    // The address alone decides. Unlike the request by SSID, this one doesn't look at the key
    // state or at changed security settings.
    if ((flags & fOP_STATUS_MEDIA_CONNECTED) != 0 &&
        PlatformEqualMemory(pPort->PortCfg.Bssid, bssid, MAC_ADDR_LEN) == 1) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "CNTL - already in this BSSID. ignore this SET_BSSID request\n");
        pPort->CntlMachine.CurrState = CNTL_IDLE;
        return;
    }
    if ((flags & fOP_STATUS_INFRA_ON) != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - disassociate with current AP ...\n");
        // No join is queued here and the ciphers are not chosen yet; the one-entry table filled
        // above keeps the target until the AP has been left.
        Disassociate(pAd, pPort);
    } else {
        if ((flags & fOP_STATUS_ADHOC_ON) != 0) DropAdhoc(pPort, __func__);
        PORT_CFG& cfg = pPort->PortCfg;
        // Back to the cipher the operating system configured (the unicast cipher request's saved cipher).
        cfg.WepStatus = cfg.SavedCipher;
        cfg.PairCipher = cfg.SavedCipher;
        cfg.GroupCipher = cfg.SavedCipher;
        cfg.WepGroupCipher = 0;
        SetCandidateCiphers(pPort, aux.SsidBssTab.BssEntry[0], false);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - joining %02x:%02x:%02x:%02x:%02x:%02x ...\n", bssid[0],
                 bssid[1], bssid[2], bssid[3], bssid[4], bssid[5]);
        // The join names the entry of the one-entry candidate table.
        QueueJoin(pAd, pPort, 0);
    }
    // During WPS the candidate's own security settings replace the configured ones, on both paths
    // above. Doing this after the join is queued still works, because the join runs only after
    // this handler has returned.
    if (pPort->WscControl.WscState != 0) {
        PORT_CFG& cfg = pPort->PortCfg;
        const BSS_ENTRY& b = aux.SsidBssTab.BssEntry[0];
        cfg.AuthMode = b.AuthMode;
        cfg.WepStatus = b.WepStatus;
        // An AP that offers both WPA and RSN is joined with RSN.
        if (b.RsnCipher.bMixedMode) cfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
        // RSNA has to be tested first, since its values lie above those of WPA: with RSNA 6 and
        // WPA 3, RSNA_PSK (7) would pass the WPA test as well. WPA_PSK (4) falls to the second
        // branch, and open (1) keeps the ciphers it has.
        if (cfg.AuthMode >= DOT11_AUTH_ALGO_RSNA) {
            cfg.PairCipher = b.RsnCipher.PairCipher;
            cfg.GroupCipher = b.RsnCipher.GroupCipher;
        } else if (cfg.AuthMode >= DOT11_AUTH_ALGO_WPA) {
            cfg.PairCipher = b.WpaCipher.PairCipher;
            cfg.GroupCipher = b.WpaCipher.GroupCipher;
        }
    }
}

void MlmeCntlMlmeRoamingProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    // A roam that was already indicated is running, and starting again would replace its candidate
    // table under it.
    if (pPort == nullptr || pPort->MlmeAux.bRoamStartIndicated == 1) return;
    PlatformIndicateRoamingStart(pAd, pPort, CNTL_ASSOC_STATUS_ASSOCIATION_LOST, 32);
    LeavePowerSave(pAd);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - Roaming in MlmeAux.RoamTab...\n");
    MLME_AUX& aux = pPort->MlmeAux;
    // The whole table is copied over the SSID candidates, so the same walk serves roaming. Sorting
    // works on the copy, and RoamTab keeps its order.
    aux.SsidBssTab = aux.RoamTab;
    BssTableSortByRssi(pAd, &aux.SsidBssTab);
    aux.BssIdx = 0;
    MlmeCntIterateOnBssTab(pPort);
}

// Each call tries one candidate and returns once its join is queued. BssIdx is not advanced here:
// a caller that goes on after a failure must step it first, or the same candidate is joined again.
void MlmeCntIterateOnBssTab(PPORT pPort) {
    if (pPort == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    MLME_AUX& aux = pPort->MlmeAux;
    PORT_CFG& cfg = pPort->PortCfg;
    // Each candidate starts from the cipher the operating system configured (the unicast cipher request's
    // saved cipher), not from the defaults an authentication change left in the enabled-cipher word.
    cfg.WepStatus = cfg.SavedCipher;
    cfg.PairCipher = cfg.SavedCipher;
    cfg.GroupCipher = cfg.SavedCipher;
    cfg.WepGroupCipher = 0;
    // Bounds the walk by the array size as well as by the count. With three candidates, indexes 0
    // to 2 are joined and index 3 goes on to the handling of a used-up table.
    const ULONG count = aux.SsidBssTab.BssNr <= MAX_LEN_OF_BSS_TABLE ? aux.SsidBssTab.BssNr : MAX_LEN_OF_BSS_TABLE;
    if (aux.BssIdx < count) {
        SetCandidateCiphers(pPort, aux.SsidBssTab.BssEntry[aux.BssIdx], true);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - iterate BSS %d of %d\n", aux.BssIdx, count);
        // Each candidate gets its own authentication and one retry: the count of messages in CNTL_WAIT_AUTH
        // starts again, or from the fourth candidate on every confirmation would be dropped and the connect
        // would hang until a watchdog.
        pAd->AuthRetryCount = 0;
        QueueJoin(pAd, pPort, aux.BssIdx);
        return;
    }
    if (pAd->StaCfg.BssType == CNTL_BSS_INDEPENDENT) {
        // Looks at the port's own channel, since the new IBSS would be started there and not on a
        // candidate's channel.
        if (pPort->bIEEE80211H && JapanChannel(pPort->Channel)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                     "CNTL - All BSS failed; But we can't start an ADHOC on Jappan channel(=%d)\n", pPort->Channel);
            pPort->CntlMachine.CurrState = CNTL_IDLE;
        } else if (!pAd->StaCfg.bIbssJoinOnly) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - All BSS fail; start a new ADHOC (Ssid=%.*s)...\n",
                     static_cast<int>(aux.SsidLen), aux.Ssid);
            MLME_START_REQ_STRUCT req{};
            MlmeCntStartParmFill(pAd, &req, aux.Ssid, aux.SsidLen);
            pPort->CntlMachine.CurrState = CNTL_WAIT_START;
            MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_START_REQ, sizeof(req), &req);
        } else {
            pPort->CntlMachine.CurrState = CNTL_IDLE;
        }
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - All roaming failed, stay @ ch #%d\n", pPort->Channel);
    // Goes back to the channel and bandwidth recorded for the port, which the failed joins don't
    // change, before the soft AP's synchronisation resumes.
    AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, FALSE);
    if (pPort->SoftAP.bAPStart) AsicResumeBssSync(pAd);
    // Idle is set before the completion is indicated, so a new request made in answer to it finds
    // the machine free.
    pPort->CntlMachine.CurrState = CNTL_IDLE;
    if (aux.bStaCanRoam) {
        PlatformIndicateRoamingCompletion(pAd, pPort, CNTL_ASSOC_STATUS_CANDIDATE_LIST_EXHAUSTED, 33);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "%s: Make the NDIS_STATUS_DOT11_CONNECTION_COMPLETION indication\n", __func__);
        PlatformIndicateConnectionCompletion(pAd, pPort, CNTL_ASSOC_STATUS_CANDIDATE_LIST_EXHAUSTED, 34);
        LedCtrlConnectionCompletion(pAd, pPort, FALSE);
    }
}

void MlmeCntWscReconnectByBssid(PADAPTER pAd, PPORT pPort) {
    // A lower WPS state means there is nothing to reconnect: state 1 returns here, while state 5
    // is set back to 2 and tried again.
    if (pAd == nullptr || pPort == nullptr || pPort->WscControl.WscState < kWscStateReconnect) return;
    pPort->WscControl.WscState = kWscStateReconnect;
    pPort->WscControl.WscStatus = kWscStatusReconnect;
    pAd->ScanCompleteCount = 0;
    LedCtrlSetEvent(pAd, kLedEventWpsReconnect);
    // Forced, whatever the machine was waiting for, because a connect request is taken up from
    // CNTL_IDLE.
    pPort->CntlMachine.CurrState = CNTL_IDLE;
    // The body is one whole address, the least that MlmeCntlOidRTBssidProc accepts. The nonzero
    // WscState set above makes that handler search on the WPS channel and take over the AP's
    // security settings.
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, CNTL_ZP_OID_802_11_BSSID, MAC_ADDR_LEN, pPort->WscControl.WscAPBssid);
}
