// The push-button session of an enrollee: its start, the WPS scan, and the decision over the access points
// that announce an active push-button session (one: connect to it; several: overlap; none: scan again).
#include "driver/chip/led_ctrl.h"
#include "driver/frame/platform_memory.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/sta/cntl.h"
#include "driver/sta/sta_services.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kWalkTimeMs = 120000;
constexpr ULONG kFirstDecisionMs = 10000;
constexpr ULONG kRescanMs = 5000;
constexpr ULONG kOverlapLedMs = 10000;
constexpr ULONG kExtregDecisionMs = 20000;
constexpr UCHAR kLedPbcStart = 5;
constexpr UCHAR kLedScanning = 8;
constexpr UCHAR kLedWpsError = 9;
constexpr UCHAR kLedOverlap = 10;
constexpr USHORT kPushButton = 4;
constexpr UCHAR kAnyBss = 3;
constexpr ULONG kUuidLen = 16;
constexpr ULONG kWscIeHeader = 6;

void Arm(PPORT pPort, PPLATFORM_TIMER pTimer, ULONG Ms) {
    PlatformCancelTimer(pTimer, nullptr);
    PlatformSetTimer(pPort, pTimer, Ms);
}

void CancelAll(PPORT pPort) {
    WscCancelExchangeTimers(pPort);
    PlatformCancelTimer(&pPort->Mlme.WscLEDTimerTimer, nullptr);
    PlatformCancelTimer(&pPort->Mlme.WscSkipTurnOffLEDTimerTimer, nullptr);
}

// A WSC element (header, OUI and type first) walked for the Device Password ID and the UUID-E; TRUE when it
// announces push button.
bool PushButtonIn(const UCHAR* pIe, ULONG IeLen, PUCHAR pUuid) {
    if (IeLen < kWscIeHeader) return false;
    const ULONG end = IeLen < 2u + pIe[1] ? IeLen : 2u + pIe[1];
    if (end < kWscIeHeader) return false;
    WSC_ATTR_CURSOR c{pIe + kWscIeHeader, end - kWscIeHeader, 0};
    USHORT type = 0;
    USHORT len = 0;
    const UCHAR* v = nullptr;
    bool pbc = false;
    while (WscAttrNext(&c, &type, &len, &v)) {
        if (type == WSC_ID_DEVICE_PWD_ID && len == 2) {
            const USHORT id = static_cast<USHORT>((v[0] << 8) | v[1]);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscPBCBssTableSort : DevicePasswordID = 0x%04x\n",
                     static_cast<ULONG>(id));
            if (id == kPushButton) pbc = true;
        } else if (type == WSC_ID_UUID_E && len == kUuidLen) {
            PlatformMoveMemory(pUuid, v, kUuidLen);
        }
    }
    return pbc;
}

bool AllZero(const UCHAR* p, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

}  // namespace

ULONG WscPBCBssTableSort(PADAPTER pAd, PPORT pPort, BSS_TABLE* pOutTab) {
    WSC_CTRL& wsc = pPort->WscControl;
    UCHAR(*uuids)[kUuidLen] = wsc.WscSession.PbcUuids;
    // 1.
    BssTableInit(pOutTab);
    PlatformZeroMemory(uuids, sizeof(wsc.WscSession.PbcUuids));
    // 2, 3.
    const BSS_TABLE& scan = pAd->ScanTab;
    const ULONG count = scan.BssNr <= MAX_LEN_OF_BSS_TABLE ? scan.BssNr : MAX_LEN_OF_BSS_TABLE;
    for (ULONG i = 0; i < count && pOutTab->BssNr < MAX_LEN_OF_BSS_TABLE; ++i) {
        const BSS_ENTRY& e = scan.BssEntry[i];
        UCHAR uuid[kUuidLen] = {};
        const ULONG bcnLen = e.BeaconWscIeLen <= sizeof(e.BeaconWscIe) ? e.BeaconWscIeLen : 0;
        const ULONG rspLen = e.ProbeRspWscIeLen <= sizeof(e.ProbeRspWscIe) ? e.ProbeRspWscIeLen : 0;
        bool pbc = PushButtonIn(e.BeaconWscIe, bcnLen, uuid);
        if (!pbc) {
            PlatformZeroMemory(uuid, sizeof(uuid));
            pbc = PushButtonIn(e.ProbeRspWscIe, rspLen, uuid);
        }
        if (!pbc) continue;
        const ULONG at = pOutTab->BssNr++;
        PlatformMoveMemory(&pOutTab->BssEntry[at], &e, sizeof(e));
        PlatformMoveMemory(uuids[at], uuid, kUuidLen);
    }
    // 4. Band preference: one band's access points when there are any.
    const UCHAR pref = wsc.PreferredWpsApPhyType;
    if (pref == 0 || pref == 1) {
        auto onBand = [pref](const BSS_ENTRY& e) { return pref == 0 ? e.Channel <= 14 : e.Channel > 14; };
        ULONG kept = 0;
        for (ULONG i = 0; i < pOutTab->BssNr; ++i) {
            if (onBand(pOutTab->BssEntry[i])) ++kept;
        }
        if (kept != 0 && kept != pOutTab->BssNr) {
            ULONG to = 0;
            for (ULONG i = 0; i < pOutTab->BssNr; ++i) {
                if (!onBand(pOutTab->BssEntry[i])) continue;
                if (to != i) {
                    PlatformMoveMemory(&pOutTab->BssEntry[to], &pOutTab->BssEntry[i], sizeof(BSS_ENTRY));
                    PlatformMoveMemory(uuids[to], uuids[i], kUuidLen);
                }
                ++to;
            }
            pOutTab->BssNr = to;
        }
    }
    // 5. One access point on two bands (one UUID-E) counts once; its first entry is the one used.
    ULONG n = pOutTab->BssNr;
    if (n > 1) {
        for (ULONG i = 1; i < pOutTab->BssNr; ++i) {
            if (AllZero(uuids[i], kUuidLen)) continue;
            for (ULONG j = 0; j < i; ++j) {
                if (PlatformEqualMemory(uuids[i], uuids[j], kUuidLen)) {
                    --n;
                    break;
                }
            }
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "WscPBCBssTableSort : Total %u PBC AP Found\n", n);
    return n;
}

void WscPushPBCAction(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "-----> WscPushPBCAction\n");
    // 1 - 3.
    CancelAll(pPort);
    wsc.WscState = WSC_STATE_START;
    wsc.WscStatus = STATUS_WSC_SCAN_AP;
    WscInitRegistrarPair(pAd, pPort);
    PlatformMoveMemory(wsc.RegData.PinCode, "00000000", 8);
    wsc.RegData.PinHalfLen = 4;
    // 4.
    Arm(pPort, &pPort->Mlme.WscConnectTimeoutTimer, kWalkTimeMs);
    PlatformZeroMemory(wsc.ExtRegEnrMAC, sizeof(wsc.ExtRegEnrMAC));
    // 5.
    if (wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR) {
        WscExtregScanExec(pAd, pPort);
        Arm(pPort, &pPort->Mlme.WscExtregCallPBCExecTimer, kExtregDecisionMs);
    } else {
        WscScanExec(pAd, pPort);
        Arm(pPort, &pPort->Mlme.WscPBCTimeoutTimer, kFirstDecisionMs);
        LedCtrlSetEvent(pAd, kLedPbcStart);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "<----- WscPushPBCAction\n");
}

void WscScanExec(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    // 3.
    if (wsc.WscStatus == STATUS_WSC_EAP_FAILED) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "!!! WscScanExec !!!\n");
    // 4.
    if (wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR) {
        wsc.WscStatus = STATUS_WSC_EXTREG_SCAN_ENROLLEE;
        return;
    }
    // 5. A scan of every network; the results replace the table.
    wsc.WscStatus = STATUS_WSC_SCAN_AP;
    LedCtrlSetEvent(pAd, kLedScanning);
    BssTableInit(&pAd->ScanTab);
    MLME_SCAN_REQ_STRUCT req{};
    MlmeCntScanParmFill(pAd, &req, nullptr, 0, kAnyBss, SCAN_WSC_ACTIVE);
    // 6.
    pPort->CntlMachine.CurrState = CNTL_WAIT_OID_LIST_SCAN;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ, sizeof(req), &req);
}

void WscPBCExec(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    const UCHAR ledMode = static_cast<UCHAR>(pAd->LedMode & 0x7F);
    // 3.
    const ULONG n = WscPBCBssTableSort(pAd, pPort, &wsc.WscBssTab);
    if (n == 1) {
        // 4.
        const BSS_ENTRY& e = wsc.WscBssTab.BssEntry[0];
        wsc.WscState = WSC_STATE_CONN_AP;
        wsc.WscStatus = STATUS_WSC_START_ASSOC;
        LedCtrlSetEvent(pAd, kLedScanning);
        PlatformMoveMemory(wsc.WscAPBssid, e.Bssid, MAC_ADDR_LEN);
        pPort->Channel = e.Channel;
        wsc.WscAPChannel = e.Channel;
        MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, CNTL_ZP_OID_802_11_BSSID, MAC_ADDR_LEN, e.Bssid);
        return;
    }
    if (n > 1) {
        // 5. Overlap: the walk timer ends the session.
        wsc.WscState = WSC_STATE_PBC_SEARCH;
        wsc.WscStatus = STATUS_WSC_PBC_SESSION_OVERLAP;
        if (ledMode == 9) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS,
                     "%s: Skip the WPS session overlap detected LED indication.\n", __func__);
        } else {
            LedCtrlSetEvent(pAd, kLedOverlap);
            if (ledMode == 15) Arm(pPort, &pPort->Mlme.WscLEDTimerTimer, kOverlapLedMs);
        }
    } else {
        // 6. None yet: scan again in 5 s, decide 15 s after that.
        wsc.WscState = WSC_STATE_PBC_SEARCH;
        wsc.WscStatus = STATUS_WSC_PBC_NO_AP;
        wsc.WscErrorLedOn = 0;
        LedCtrlSetEvent(pAd, kLedWpsError);
        Arm(pPort, &pPort->Mlme.WscScanTimeoutTimer, kRescanMs);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "WscPBCExec --> AP list is %u, wait for next time\n", n);
}

void WscDisconnectBeforeHwPbc(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    // 1.
    if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "disassociate with current AP before Hardward PBC\n");
        MLME_DISASSOC_REQ_STRUCT req{};
        MlmeCntDisassocParmFill(pAd, &req, pPort->PortCfg.Bssid, 8);
        pPort->CntlMachine.CurrState = CNTL_WAIT_DISASSOC;
        MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_DISASSOC_REQ, sizeof(req), &req);
    } else if (pAd->StaCfg.BssType == BSS_TYPE_INDEPENDENT) {
        MlmeCntLinkDown(pPort, FALSE);
    }
    // 2. No reconnection of its own to the former network.
    MLME_AUX& aux = pPort->MlmeAux;
    PlatformZeroMemory(aux.AutoReconnectSsid, sizeof(aux.AutoReconnectSsid));
    aux.AutoReconnectSsidLen = sizeof(aux.AutoReconnectSsid);
    aux.AutoReconnectSsidTail = 0;
}

void WscHwPBCAction(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    // 1, 2.
    wsc.WscLedHoldOverlap = 0;
    wsc.WscLedHoldError = 0;
    pAd->StaCfg.BssType = BSS_TYPE_INFRASTRUCTURE;
    wsc.WscConfigMode = WSC_ENROLLEE;
    wsc.WscMode = WSC_PBC_MODE;
    wsc.WscStatus = STATUS_WSC_IDLE;
    wsc.WscWalkTimeExpired = 0;
    // 3.
    if (pPort->CntlMachine.CurrState != CNTL_IDLE) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "!!! MLME busy, reset MLME state machine !!!\n");
        MlmeRestartStateMachine(pAd, pPort);
    }
    // 4.
    wsc.WscEnAssociateIE = 1;
    wsc.WscEnProbeReqIE = 1;
    wsc.WscLinkedUp = 0;
    WscPushPBCAction(pAd, pPort);
}
