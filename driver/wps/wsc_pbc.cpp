// The push-button session of an enrollee: its start, the WPS scan, and the decision over the access points
// that announce an active push-button session (one: connect to it; several: overlap; none: scan again).
#include "driver/chip/led_ctrl.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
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
constexpr ULONG kRestartPolls = 11;
constexpr UCHAR kLedPbcStart = 5;
constexpr UCHAR kLedScanning = 8;
constexpr UCHAR kLedWpsError = 9;
constexpr UCHAR kLedOverlap = 10;
constexpr USHORT kPushButton = 4;
constexpr UCHAR kAnyBss = 3;
constexpr ULONG kUuidLen = 16;
constexpr ULONG kWscIeHeader = 6;

// Cancels before setting, so a timer that is already pending starts over with the full new
// interval.
void Arm(PPORT pPort, PPLATFORM_TIMER pTimer, ULONG Ms) {
    PlatformCancelTimer(pTimer, nullptr);
    PlatformSetTimer(pPort, pTimer, Ms);
}

void CancelAll(PPORT pPort) {
    WscCancelExchangeTimers(pPort);
    PlatformCancelTimer(&pPort->Mlme.WscLEDTimerTimer, nullptr);
    PlatformCancelTimer(&pPort->Mlme.WscSkipTurnOffLEDTimerTimer, nullptr);
}

bool AllZero(const UCHAR* p, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// An all-zero UUID stands for "no UUID-E announced", the value AP_WSC starts with. Such entries
// can't be recognised as the same access point and are left out of duplicate matching.
bool AllZeroUuid(const UCHAR* p) { return AllZero(p, kUuidLen); }

// What an access point's WPS element announces, for the BSSID searches.
struct AP_WSC {
    // Kept apart from dpid because 0 is both the default and an ID that an access point can
    // announce.
    bool dpidSeen = false;
    USHORT dpid = 0;
    // Stays at this default unless a Version2 subelement of the WFA vendor extension overwrites
    // it.
    UCHAR version2 = WSC_VERSION_1;
    bool selRegSeen = false;
    UCHAR selReg = 0;
    bool authorizesUs = false;
    UCHAR uuid[kUuidLen] = {};
};

// The WFA vendor extension: Version2, and AuthorizedMACs (up to five addresses) holding pOwn.
void ReadWfaExt(const UCHAR* v, ULONG len, const UCHAR* pOwn, AP_WSC* pOut) {
    // Skips the three-byte vendor ID. The caller must pass len >= 3, or the unsigned len - at
    // below would wrap.
    ULONG at = 3;
    // Needs an ID, a length and at least one data byte. The length check in the loop keeps at from
    // passing len, so the subtraction stays non-negative. With len 6 and a one-byte subelement, at
    // goes from 3 to 6 and the loop ends.
    while (len - at > 2) {
        const UCHAR id = v[at];
        const UCHAR l = v[at + 1];
        if (l > len - at - 2) break;
        const UCHAR* p = v + at + 2;
        if (id == WSC_WFA_ELEM_VERSION2 && l >= 1) {
            pOut->version2 = p[0];
        } else if (id == 1) {
            // Steps through whole addresses only: l = 14 gives offsets 0 and 6, and the two bytes
            // left over are ignored. The limit of 30 is five addresses of six bytes.
            for (ULONG m = 0; m + MAC_ADDR_LEN <= l && m < 30; m += MAC_ADDR_LEN) {
                if (PlatformEqualMemory(p + m, pOwn, MAC_ADDR_LEN)) pOut->authorizesUs = true;
            }
        }
        at += 2 + l;
    }
}

// Returns false only when the element is too short for its header; true says nothing about which
// attributes were found, so callers test the Seen flags. The identifier and OUI bytes are not
// compared here, so the caller has to pass a WSC element. An attribute that occurs twice leaves
// its last value.
bool ReadApWsc(const UCHAR* pIe, ULONG IeLen, const UCHAR* pOwn, AP_WSC* pOut) {
    if (IeLen < kWscIeHeader) return false;
    // Takes the smaller of the stored length and the element's own length byte plus its two-byte
    // head. With IeLen 40 and a length byte of 30, end is 32 and 26 bytes of attributes are
    // walked.
    const ULONG end = IeLen < 2u + pIe[1] ? IeLen : 2u + pIe[1];
    // A length byte below 4 would make end smaller than the header, and the subtraction for the
    // cursor would wrap to a huge length.
    if (end < kWscIeHeader) return false;
    WSC_ATTR_CURSOR c{pIe + kWscIeHeader, end - kWscIeHeader, 0};
    USHORT type = 0;
    USHORT len = 0;
    const UCHAR* v = nullptr;
    while (WscAttrNext(&c, &type, &len, &v)) {
        if (type == WSC_ID_DEVICE_PWD_ID && len == 2) {
            pOut->dpidSeen = true;
            // WPS attribute values are big-endian: bytes 00 04 give 4, push button.
            pOut->dpid = static_cast<USHORT>((v[0] << 8) | v[1]);
        } else if (type == WSC_ID_UUID_E && len == kUuidLen) {
            PlatformMoveMemory(pOut->uuid, v, kUuidLen);
        } else if (type == 0x1041 && len == 1) {
            pOut->selRegSeen = true;
            pOut->selReg = v[0];
        } else if (type == WSC_ID_VENDOR_EXT && len >= 3 && PlatformEqualMemory(v, WSC_WFA_VENDOR_ID, 3)) {
            ReadWfaExt(v, len, pOwn, pOut);
        }
    }
    return true;
}

// A WSC element that announces push button (Device Password ID 4); its UUID-E into pUuid.
bool PushButtonIn(const UCHAR* pIe, ULONG IeLen, const UCHAR* pOwn, PUCHAR pUuid) {
    AP_WSC w;
    if (!ReadApWsc(pIe, IeLen, pOwn, &w) || !w.dpidSeen || w.dpid != kPushButton) return false;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "PBC Found by WPS element\n");
    PlatformMoveMemory(pUuid, w.uuid, kUuidLen);
    return true;
}

// The searches' common end: one UUID-E counted once; when exactly one access point remains, the scan-table
// index of its first entry (the one the push-button decision chose: an access point on two bands is joined
// where it was found first).
void FinishSearch(PPORT pPort, ULONG Last, const char* pName, PULONG pIndex) {
    WSC_CTRL& wsc = pPort->WscControl;
    BSS_TABLE& t = wsc.WscBssTab;
    // Drops by one for each entry whose UUID-E already occurred earlier: UUIDs A, B, A give 2.
    ULONG n = t.BssNr;
    for (ULONG i = 1; i < t.BssNr; ++i) {
        if (AllZeroUuid(wsc.WscSession.PbcUuids[i])) continue;
        for (ULONG j = 0; j < i; ++j) {
            if (PlatformEqualMemory(wsc.WscSession.PbcUuids[i], wsc.WscSession.PbcUuids[j], kUuidLen)) {
                --n;
                // One match is enough. Without the break, the third of A, A, A would be subtracted
                // twice and the count would reach 0 instead of 1.
                break;
            }
        }
    }
    // BssNr becomes the number of distinct access points; the entries themselves are not moved
    // together.
    t.BssNr = n;
    *pIndex = n == 1 ? Last : BSS_NOT_FOUND;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "%s : Total %u AP Found\n", pName, n);
}

}  // namespace

void WscPBCModeAPSearch(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab, PULONG pIndex) {
    // Set ahead of the argument check, so a caller that passes some other null pointer still reads
    // BSS_NOT_FOUND.
    if (pIndex != nullptr) *pIndex = BSS_NOT_FOUND;
    if (pAd == nullptr || pPort == nullptr || pTab == nullptr || pIndex == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    BssTableInit(&wsc.WscBssTab);
    // Row k of PbcUuids belongs to entry k of WscBssTab. Both are shared by the two searches and
    // the push-button decision, so each run discards the previous result.
    PlatformZeroMemory(wsc.WscSession.PbcUuids, sizeof(wsc.WscSession.PbcUuids));
    ULONG last = BSS_NOT_FOUND;
    const ULONG count = pTab->BssNr <= MAX_LEN_OF_BSS_TABLE ? pTab->BssNr : MAX_LEN_OF_BSS_TABLE;
    for (ULONG i = 0; i < count && wsc.WscBssTab.BssNr < MAX_LEN_OF_BSS_TABLE; ++i) {
        BSS_ENTRY& e = pTab->BssEntry[i];
        // The beacon's element wins whenever its length is usable. The probe response is read only
        // when the beacon has none or its length exceeds the buffer, not when the beacon merely
        // lacks push button.
        const bool inBeacon = e.BeaconWscIeLen != 0 && e.BeaconWscIeLen <= sizeof(e.BeaconWscIe);
        const UCHAR* pIe = inBeacon ? e.BeaconWscIe : e.ProbeRspWscIe;
        const ULONG ieLen =
            inBeacon ? e.BeaconWscIeLen : (e.ProbeRspWscIeLen <= sizeof(e.ProbeRspWscIe) ? e.ProbeRspWscIeLen : 0);
        AP_WSC w;
        if (!ReadApWsc(pIe, ieLen, pPort->CurrentAddress, &w)) continue;
        // Written into the caller's table even for entries that don't count, and before the copy
        // below so that the copy carries it too.
        e.WscApVersion2 = w.version2;
        const bool counts =
            w.dpidSeen && w.dpid == kPushButton && (w.version2 < 0x11 || (w.version2 >= 0x20 && w.selRegSeen));
        if (!counts) continue;
        const ULONG at = wsc.WscBssTab.BssNr++;
        PlatformMoveMemory(&wsc.WscBssTab.BssEntry[at], &e, sizeof(e));
        PlatformMoveMemory(wsc.WscSession.PbcUuids[at], w.uuid, kUuidLen);
        // Holds the index in pTab, not in WscBssTab, because the caller looks the access point up
        // in its own table.
        if (last == BSS_NOT_FOUND) last = i;
    }
    FinishSearch(pPort, last, "WscPBCModeAPSearch", pIndex);
}

void WscPINModeAPSearch(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab, PULONG pIndex) {
    if (pIndex != nullptr) *pIndex = BSS_NOT_FOUND;
    if (pAd == nullptr || pPort == nullptr || pTab == nullptr || pIndex == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    const bool enrollee = wsc.WscConfigMode == WSC_ENROLLEE;
    BssTableInit(&wsc.WscBssTab);
    PlatformZeroMemory(wsc.WscSession.PbcUuids, sizeof(wsc.WscSession.PbcUuids));
    ULONG last = BSS_NOT_FOUND;
    const ULONG count = pTab->BssNr <= MAX_LEN_OF_BSS_TABLE ? pTab->BssNr : MAX_LEN_OF_BSS_TABLE;
    for (ULONG i = 0; i < count && wsc.WscBssTab.BssNr < MAX_LEN_OF_BSS_TABLE; ++i) {
        BSS_ENTRY& e = pTab->BssEntry[i];
        // Only the session's access point on its channel.
        if (!PlatformEqualMemory(e.Bssid, wsc.WscAPBssid, MAC_ADDR_LEN)) continue;
        // A session channel of 0 accepts the BSSID on any channel.
        if (wsc.WscAPChannel != 0 && e.Channel != wsc.WscAPChannel) continue;
        bool counts = false;
        AP_WSC w;
        // Tries the beacon, then the probe response, and stops at the first that counts, so w
        // still holds that element's UUID-E when it is copied below.
        for (int pass = 0; pass < 2 && !counts; ++pass) {
            const UCHAR* pIe = pass == 0 ? e.BeaconWscIe : e.ProbeRspWscIe;
            const ULONG raw = pass == 0 ? e.BeaconWscIeLen : e.ProbeRspWscIeLen;
            const ULONG ieLen = raw <= MAX_WSC_IE_LEN ? raw : 0;
            // Starts each pass from defaults; otherwise attributes of a rejected beacon would be
            // mixed into the verdict on the probe response.
            w = AP_WSC{};
            if (!ReadApWsc(pIe, ieLen, pPort->CurrentAddress, &w)) continue;
            // A missing Device Password ID is accepted like 0, 1 or 5; push button (4) is refused.
            const bool pinId = !w.dpidSeen || w.dpid == 0 || w.dpid == 1 || w.dpid == 5;
            // From version 0x20 on, only an enrollee gets a match, and only if Selected Registrar
            // is non-zero and AuthorizedMACs lists this port's address. In any other mode just
            // versions below 0x11 match.
            counts =
                pinId && (w.version2 < 0x11 || (enrollee && w.version2 >= 0x20 && w.selReg != 0 && w.authorizesUs));
        }
        if (!counts) continue;
        const ULONG at = wsc.WscBssTab.BssNr++;
        PlatformMoveMemory(&wsc.WscBssTab.BssEntry[at], &e, sizeof(e));
        PlatformMoveMemory(wsc.WscSession.PbcUuids[at], w.uuid, kUuidLen);
        if (last == BSS_NOT_FOUND) last = i;
    }
    FinishSearch(pPort, last, "WscPINModeAPSearch", pIndex);
}

// Works in three steps: collect the push-button access points from the scan table, narrow them to
// the preferred band, then count distinct UUID-Es. The return value is that count, while
// pOutTab->BssNr still includes duplicates, so the two can differ.
ULONG WscPBCBssTableSort(PADAPTER pAd, PPORT pPort, BSS_TABLE* pOutTab) {
    WSC_CTRL& wsc = pPort->WscControl;
    UCHAR(*uuids)[kUuidLen] = wsc.WscSession.PbcUuids;
    BssTableInit(pOutTab);
    // The size is taken from the member because uuids is only a pointer to its first row. The
    // session's array is used whichever table the caller passes.
    PlatformZeroMemory(uuids, sizeof(wsc.WscSession.PbcUuids));
    const BSS_TABLE& scan = pAd->ScanTab;
    const ULONG count = scan.BssNr <= MAX_LEN_OF_BSS_TABLE ? scan.BssNr : MAX_LEN_OF_BSS_TABLE;
    for (ULONG i = 0; i < count && pOutTab->BssNr < MAX_LEN_OF_BSS_TABLE; ++i) {
        const BSS_ENTRY& e = scan.BssEntry[i];
        UCHAR uuid[kUuidLen] = {};
        const ULONG bcnLen = e.BeaconWscIeLen <= sizeof(e.BeaconWscIe) ? e.BeaconWscIeLen : 0;
        const ULONG rspLen = e.ProbeRspWscIeLen <= sizeof(e.ProbeRspWscIe) ? e.ProbeRspWscIeLen : 0;
        // Unlike WscPBCModeAPSearch, a beacon that doesn't announce push button still gets a
        // second chance through the probe response.
        bool pbc = PushButtonIn(e.BeaconWscIe, bcnLen, pPort->CurrentAddress, uuid);
        if (!pbc) {
            PlatformZeroMemory(uuid, sizeof(uuid));
            pbc = PushButtonIn(e.ProbeRspWscIe, rspLen, pPort->CurrentAddress, uuid);
        }
        if (!pbc) continue;
        const ULONG at = pOutTab->BssNr++;
        PlatformMoveMemory(&pOutTab->BssEntry[at], &e, sizeof(e));
        PlatformMoveMemory(uuids[at], uuid, kUuidLen);
    }
    // Band preference: one band's access points when there are any.
    const UCHAR pref = wsc.PreferredWpsApPhyType;
    if (pref == PREFERRED_WPS_AP_PHY_TYPE_2DOT4_G_FIRST || pref == PREFERRED_WPS_AP_PHY_TYPE_5_G_FIRST) {
        auto onBand = [pref](const BSS_ENTRY& e) {
            // Channels 1 to 14 are the 2.4 GHz band; higher numbers are treated as 5 GHz.
            return pref == PREFERRED_WPS_AP_PHY_TYPE_2DOT4_G_FIRST ? e.Channel <= 14 : e.Channel > 14;
        };
        ULONG kept = 0;
        for (ULONG i = 0; i < pOutTab->BssNr; ++i) {
            if (onBand(pOutTab->BssEntry[i])) ++kept;
        }
        // The preference is soft: with no access point on the preferred band, the others stay. If
        // all are on it, there is nothing to remove.
        if (kept != 0 && kept != pOutTab->BssNr) {
            ULONG to = 0;
            for (ULONG i = 0; i < pOutTab->BssNr; ++i) {
                if (!onBand(pOutTab->BssEntry[i])) continue;
                // Packs in place; to never exceeds i, so no unread entry is overwritten. With 5
                // GHz first and channels 36, 6, 149, entry 0 stays, entry 1 is skipped, entry 2
                // moves to 1 and BssNr becomes 2.
                if (to != i) {
                    PlatformMoveMemory(&pOutTab->BssEntry[to], &pOutTab->BssEntry[i], sizeof(BSS_ENTRY));
                    // The UUID row has to move with its entry, or the duplicate count below would
                    // compare the wrong access points.
                    PlatformMoveMemory(uuids[to], uuids[i], kUuidLen);
                }
                ++to;
            }
            pOutTab->BssNr = to;
        }
    }
    // One access point on two bands (one UUID-E) counts once; its first entry is the one used.
    ULONG n = pOutTab->BssNr;
    if (n > 1) {
        for (ULONG i = 1; i < pOutTab->BssNr; ++i) {
            // Access points without a UUID-E count separately, so two of them are enough for an
            // overlap.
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
    // Comes before the timers are armed below, so that nothing left over from an earlier session
    // fires into this one.
    CancelAll(pPort);
    wsc.WscState = WSC_STATE_START;
    // Also replaces a STATUS_WSC_EAP_FAILED left on this port, with which WscScanExec would return
    // without scanning.
    wsc.WscStatus = STATUS_WSC_SCAN_AP;
    WscInitRegistrarPair(pAd, pPort);
    // Push button uses the fixed PIN of eight zeros, handled as two halves of four digits. Just
    // the eight digits are copied, without a terminator.
    PlatformMoveMemory(wsc.RegData.PinCode, "00000000", 8);
    wsc.RegData.PinHalfLen = 4;
    // Limits the whole session to 120 s, whatever the scans and decisions in between do.
    Arm(pPort, &pPort->Mlme.WscConnectTimeoutTimer, kWalkTimeMs);
    PlatformZeroMemory(wsc.ExtRegEnrMAC, sizeof(wsc.ExtRegEnrMAC));
    if (wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR) {
        WscExtregScanExec(pAd, pPort);
        Arm(pPort, &pPort->Mlme.WscExtregCallPBCExecTimer, kExtregDecisionMs);
    } else {
        WscScanExec(pAd, pPort);
        // Gives the scan 10 s to fill the table before the first decision.
        Arm(pPort, &pPort->Mlme.WscPBCTimeoutTimer, kFirstDecisionMs);
        LedCtrlSetEvent(pAd, kLedPbcStart);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "<----- WscPushPBCAction\n");
}

void WscScanExec(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    // A Wi-Fi Direct enrollee scans on its Wi-Fi Direct port.
    const bool p2pEnrollee = pPort->P2PCfg.P2PConnectState == P2P_DO_WPS_ENROLLEE;
    if (p2pEnrollee) {
        const UCHAR n = pPort->P2PCfg.PortNumber;
        // From here on the control block, state machine and scan request are those of the Wi-Fi
        // Direct port. With a port number out of range or an empty slot, the given port is kept.
        if (n < MAX_NUM_OF_PORTS && pAd->PortList[n] != nullptr) pPort = pAd->PortList[n];
    }
    WSC_CTRL& wsc = pPort->WscControl;
    // A busy control machine is restarted first; the scan goes ahead after at most 11 ms anyway.
    if (pPort->CntlMachine.CurrState != CNTL_IDLE) {
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_RESTART_STATE_MACHINE, nullptr, 0);
        for (ULONG i = 0; i < kRestartPolls && pPort->CntlMachine.CurrState != CNTL_IDLE; ++i) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "Wait 1ms for reset MLME state machine complete [%u]\n", i);
            PlatformSleep(1000);
        }
    }
    // A session whose EAP exchange failed is not scanned for again until its status is reset.
    if (wsc.WscStatus == STATUS_WSC_EAP_FAILED) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "!!! WscScanExec !!!\n");
    // An external registrar gets only its status set here; no scan request is queued and the scan
    // table is left alone.
    if (wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR) {
        wsc.WscStatus = STATUS_WSC_EXTREG_SCAN_ENROLLEE;
        return;
    }
    // A scan of every network; the results replace the table.
    wsc.WscStatus = STATUS_WSC_SCAN_AP;
    LedCtrlSetEvent(pAd, kLedScanning);
    // Emptied before the request, so access points from an older scan can't take part in the
    // push-button decision.
    BssTableInit(&pAd->ScanTab);
    MLME_SCAN_REQ_STRUCT req{};
    MlmeCntScanParmFill(pAd, &req, nullptr, 0, kAnyBss, SCAN_WSC_ACTIVE);
    // Set before the request is queued, so that the machine is already in its waiting state when
    // the scan reports back.
    pPort->CntlMachine.CurrState = p2pEnrollee ? CNTL_WAIT_SCAN_FOR_CONNECT : CNTL_WAIT_OID_LIST_SCAN;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ, sizeof(req), &req);
}

void WscPBCExec(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    // Drops the top bit of LedMode and compares the rest: 0x8F gives 15.
    const UCHAR ledMode = static_cast<UCHAR>(pAd->LedMode & 0x7F);
    // In LED mode 15 an ad hoc station is turned away before the table is examined: the error LED
    // is signalled and no timer is armed.
    if (ledMode == 15 && pAd->StaCfg.BssType == BSS_TYPE_INDEPENDENT) {
        LedCtrlSetEvent(pAd, kLedWpsError);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "LED7731 check: WPS-PBC attempted PBC in Ad-hoc mode\n");
        return;
    }
    const ULONG n = WscPBCBssTableSort(pAd, pPort, &wsc.WscBssTab);
    if (n == 1) {
        pAd->StaCfg.bWscDisconnect = FALSE;
        if (pPort->CntlMachine.CurrState != CNTL_IDLE) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS,
                     "!!! WscPBCExec --> MLME busy, reset MLME state machine !!!\n");
            KXEnqueueInternalCmd(pAd, pPort, KX_CMD_RESTART_STATE_MACHINE, nullptr, 0);
        }
        // A count of 1 can still mean several entries with one UUID-E. Entry 0 is the earliest in
        // scan order that passed the band preference.
        const BSS_ENTRY& e = wsc.WscBssTab.BssEntry[0];
        wsc.WscState = WSC_STATE_CONN_AP;
        wsc.WscStatus = STATUS_WSC_START_ASSOC;
        LedCtrlSetEvent(pAd, kLedScanning);
        // The BSSID and channel stored here are also what WscPINModeAPSearch matches its entries
        // against.
        PlatformMoveMemory(wsc.WscAPBssid, e.Bssid, MAC_ADDR_LEN);
        pPort->Channel = e.Channel;
        wsc.WscAPChannel = e.Channel;
        pAd->ScanCompleteCount = 0;  // the connect by BSSID starts its attempts afresh
        MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, CNTL_ZP_OID_802_11_BSSID, MAC_ADDR_LEN, e.Bssid);
        return;
    }
    if (n > 1) {
        // Overlap: the walk timer ends the session.
        wsc.WscState = WSC_STATE_PBC_SEARCH;
        // No rescan timer is armed in this branch, unlike the one for no access point, so an
        // overlap isn't retried from here.
        wsc.WscStatus = STATUS_WSC_PBC_SESSION_OVERLAP;
        if (ledMode == 9) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS,
                     "%s: Skip the WPS session overlap detected LED indication.\n", __func__);
        } else {
            LedCtrlSetEvent(pAd, kLedOverlap);
            // LED mode 15 alone also starts a 10 s LED timer.
            if (ledMode == 15) Arm(pPort, &pPort->Mlme.WscLEDTimerTimer, kOverlapLedMs);
        }
    } else {
        // None yet: scan again in 5 s, decide 15 s after that.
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
    if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0) {
        // Cleared again by WscPBCExec once it has a single access point to connect to.
        pAd->StaCfg.bWscDisconnect = TRUE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "disassociate with current AP before Hardward PBC\n");
        MLME_DISASSOC_REQ_STRUCT req{};
        MlmeCntDisassocParmFill(pAd, &req, pPort->PortCfg.Bssid, 8);
        // As with a scan, the waiting state is entered before the request is queued.
        pPort->CntlMachine.CurrState = CNTL_WAIT_DISASSOC;
        MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_DISASSOC_REQ, sizeof(req), &req);
    } else if (pAd->StaCfg.BssType == BSS_TYPE_INDEPENDENT) {
        MlmeCntLinkDown(pPort, FALSE);
    }
    // No reconnection of its own to the former network.
    MLME_AUX& aux = pPort->MlmeAux;
    PlatformZeroMemory(aux.AutoReconnectSsid, sizeof(aux.AutoReconnectSsid));
    // The length is the full buffer, not 0, so the remembered name is a run of zero bytes rather
    // than an empty SSID, which 802.11 treats as a wildcard.
    aux.AutoReconnectSsidLen = sizeof(aux.AutoReconnectSsid);
    aux.AutoReconnectSsidTail = 0;
}

void WscHwPBCAction(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    wsc.WscLedHoldOverlap = 0;
    wsc.WscLedHoldError = 0;
    pAd->StaCfg.BssType = BSS_TYPE_INFRASTRUCTURE;
    // Must be set before WscPushPBCAction, which branches on it: as an enrollee it takes the
    // WscScanExec path with the 10 s decision.
    wsc.WscConfigMode = WSC_ENROLLEE;
    wsc.WscMode = WSC_PBC_MODE;
    wsc.WscStatus = STATUS_WSC_IDLE;
    wsc.WscWalkTimeExpired = 0;
    if (pPort->CntlMachine.CurrState != CNTL_IDLE) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "!!! MLME busy, reset MLME state machine !!!\n");
        // Restarted by a direct call here, whereas WscScanExec queues a restart and polls. If the
        // machine is idle afterwards, the scan starts without that wait.
        MlmeRestartStateMachine(pAd, pPort);
    }
    wsc.WscEnAssociateIE = 1;
    wsc.WscEnProbeReqIE = 1;
    wsc.WscLinkedUp = 0;
    // Comes last because it starts the scan and the timers at once; the mode, flags and state set
    // above have to be in place by then.
    WscPushPBCAction(pAd, pPort);
}
