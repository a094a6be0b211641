// The connection-control machine's requests that lead to no join: an operating-system scan request (a
// DOT11_SCAN_REQUEST_V2) becomes the sync machine's 156-byte scan record, with the request's SSIDs (at most
// four) and its extra probe-request elements kept on the port until the scan ends; the PMKID candidate list
// of a WPA2-Enterprise link is refreshed and indicated when it changed; the utility's direct-link requests
// become set-up and tear-down requests of the DLS and TDLS machines. Runs inside the MLME handler.
#include <cstring>

#include "driver/chip/led_ctrl.h"
#include "driver/chip/radio_power.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/platform_memory.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/sta/cntl.h"
#include "driver/sta/sta_services.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

namespace {

// The fixed part counts 60 bytes although the variable data starts at 56: the structure ends in a
// one-byte buffer that alignment pads to four. Offsets carried in the request are relative to byte
// 56, not to the start of the message.
constexpr ULONG kScanRequestFixedLen = 60;
constexpr ULONG kScanRequestBufferOffset = 56;
// An SSID entry is a four-byte length followed by a 32-byte name field, whatever the length says.
constexpr ULONG kSsidEntryLen = 36;
constexpr ULONG kScanForcedBit = 0x80000000;
constexpr ULONG kP2pGroupOperating = 29;  // P2PConnectState above it: the port operates a group as owner
constexpr ULONG kAdditionalIeTag = KxTag("27KX");
constexpr UCHAR kLedStatusScan = 6;
constexpr USHORT kRsnCapPreAuth = 0x0001;
constexpr USHORT kDlsReasonSetup = 1;

// The copy avoids a misaligned access: the message is a plain byte buffer, and SSID entries start
// wherever the request's offset puts them.
ULONG ReadUlong(const UCHAR* p) {
    ULONG v = 0;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Keeps the request's extra probe-request elements on the port (replacing earlier ones), when they lie
// inside the message.
void StoreAdditionalIEs(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem) {
    // The caller has checked that the message holds the 60-byte fixed part, so both reads stay
    // inside it.
    const ULONG offset = ReadUlong(Elem->Msg + 48);
    const ULONG length = ReadUlong(Elem->Msg + 52);
    // A request without extra elements leaves those of an earlier request in place.
    if (length == 0) return;
    // The sum is made in 64 bits because offset and length come from the request and could wrap in
    // 32. Offset 72 with length 20, for example, needs a message of at least 56 + 72 + 20 = 148
    // bytes.
    if (static_cast<ULONGLONG>(kScanRequestBufferOffset) + offset + length > Elem->MsgLen) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s: extra elements (%u at %u) outside the request\n", __func__,
                 length, offset);
        return;
    }
    // The old block is released with the length it was allocated with, and both fields are cleared
    // before the new allocation. If that allocation fails, the port then has no extra elements
    // instead of a pointer to freed memory.
    if (pPort->AdditionalIEData != nullptr) {
        PlatformFreeMemory(pPort->AdditionalIEData, pPort->AdditionalIEDataLength);
        pPort->AdditionalIEData = nullptr;
        pPort->AdditionalIEDataLength = 0;
    }
    PVOID p = nullptr;
    if (!NT_SUCCESS(PlatformAllocateMemory(pAd, &p, length, kAdditionalIeTag)) || p == nullptr) return;
    std::memcpy(p, Elem->Msg + kScanRequestBufferOffset + offset, length);
    // Pointer and length change together, since the next replacement passes this length when it
    // frees the block.
    pPort->AdditionalIEData = static_cast<PUCHAR>(p);
    pPort->AdditionalIEDataLength = length;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "The Additional IE length = %u!!\n", length);
}

}  // namespace

void MlmeCntlOidScanProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "===>MLME: MlmeCntlOidScanProc\n");
    MLME_SCAN_REQ_STRUCT req{};
    // These defaults (any BSS type, active scan, no SSID) are what goes to the sync machine when
    // the message is too short to hold a request. Such a message still causes a scan; it only
    // skips the parsing, the P2P choice and the extra elements.
    req.BssType = 3;
    req.ScanType = SCAN_ACTIVE;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s() - LeavePM4\n", __func__);
    LeavePM4(pAd);
    LeavePM5(pAd);
    if (Elem->MsgLen >= kScanRequestFixedLen) {
        const ULONG bssType = ReadUlong(Elem->Msg + 0);
        // The forced bit is removed so that the type compares as a plain number: 0x80000002
        // becomes 2, a passive scan.
        const ULONG scanType = ReadUlong(Elem->Msg + 12) & ~kScanForcedBit;
        const ULONG ssidOffset = ReadUlong(Elem->Msg + 20);
        const ULONG ssidCount = ReadUlong(Elem->Msg + 24);
        req.BssType = static_cast<UCHAR>(bssType);
        if (scanType == 1 || scanType == 3) {
            ULONG n = 0;
            // Entries are taken until the first one that fails a check, and those before it stay
            // in use. With offset 0 and a count of 2 the entries start at 56 and 92, so the
            // message must have at least 128 bytes for both to count.
            for (ULONG i = 0; i < ssidCount && i < MAX_NUM_OF_SCAN_SSIDS; i++) {
                const ULONGLONG at = static_cast<ULONGLONG>(kScanRequestBufferOffset) + ssidOffset + kSsidEntryLen * i;
                if (at + kSsidEntryLen > Elem->MsgLen) break;  // the array must lie inside the message
                const ULONG len = ReadUlong(Elem->Msg + at);
                // The length is checked before the copy because it comes from the request and the
                // destination holds at most MAX_LEN_OF_SSID bytes.
                if (len > MAX_LEN_OF_SSID) break;
                req.Ssids[i].uSSIDLength = len;
                std::memcpy(req.Ssids[i].ucSSID, Elem->Msg + at + 4, len);
                n = i + 1;
            }
            req.NumOfSsids = n;
        } else {
            req.ScanType = scanType == 2 ? SCAN_PASSIVE : SCAN_ACTIVE;
            // One entry of length zero, the wildcard SSID. The count of 1 also keeps a passive
            // request out of the zero-count branch below, which would turn it into an active scan.
            req.NumOfSsids = 1;
        }
        // This is a reference, so the assignment below moves the port's own discovery state. Once
        // the command state has become the running state, a further scan request is treated as an
        // ordinary one.
        ULONG& disco = pPort->P2PCfg.P2PDiscoProvState;
        if (disco == P2P_SEARCH_COMMAND || disco == P2P_LISTEN_COMMAND) {
            // A pending P2P command takes over the whole scan: the BSS type and SSIDs parsed above
            // are dropped.
            req = MLME_SCAN_REQ_STRUCT{};
            req.BssType = 3;
            req.ScanType = SCAN_P2P;
            req.NumOfSsids = 1;  // one probe per channel, for the P2P wildcard SSID
            disco = disco == P2P_SEARCH_COMMAND ? P2P_SEARCH : P2P_LISTEN;
        } else if (req.NumOfSsids == 0) {
            // Reached when an active request gave no usable SSID. MlmeCntScanParmFill clears the
            // record and writes it anew, so the requested BSS type gives way to 3. During a
            // fast-roam rescan the port's current SSID is probed; otherwise the single entry has
            // length zero.
            if (pAd->bFastRoamRescan == 1)
                MlmeCntScanParmFill(pAd, &req, pPort->MlmeAux.Ssid, pPort->MlmeAux.SsidLen, 3, SCAN_ACTIVE);
            else
                MlmeCntScanParmFill(pAd, &req, nullptr, 0, 3, SCAN_ACTIVE);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s: bFastRoamRescan =%d\n", __func__, pAd->bFastRoamRescan);
        }
        StoreAdditionalIEs(pAd, pPort, Elem);
    }
    // When this handler returns true the request ends here: the scan-in-progress flag is cleared,
    // because no scan request reaches the sync machine, and the control machine's state is left as
    // it was.
    if (pPort->P2PCfg.P2PConnectState > kP2pGroupOperating && P2pActionMlmeCntlOidScanProc(pAd, pPort, &req)) {
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
        return;
    }
    pAd->bLedScanPending = 1;
    // The present LED status is recorded before the scan pattern is requested.
    pAd->LedScanPendingStatus = pAd->LedRequestStatus;
    LedCtrlSetLed(pAd, kLedStatusScan);
    // The operating system's scan walks every channel from the first pass, and is served until its end.
    pAd->bScanHiddenOnly = FALSE;
    pAd->bOsScanRequested = 1;
    // The wait state is entered before the request is queued, so the control machine is already
    // waiting when the sync machine takes it.
    pPort->CntlMachine.CurrState = CNTL_WAIT_OID_LIST_SCAN;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ, sizeof(req), &req);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "<====MLME: MlmeCntlOidScanProc\n");
}

// Builds the candidate list from the BSS entries of the port's SSID, compares it with the copy
// kept on the port, and stores and indicates it only when the set of APs differs. It does nothing
// unless the port is connected in infrastructure mode with RSNA authentication.
void MlmeCntCheckPMKIDCandidate(PPORT pPort) {
    if (pPort == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    const ULONG linked = fOP_STATUS_MEDIA_CONNECTED | fOP_STATUS_INFRA_ON;
    if ((pPort->OpStatusFlags & linked) != linked || pPort->PortCfg.AuthMode != DOT11_AUTH_ALGO_RSNA) return;
    // The table is a reference, so the sort and the appended entry below change the port's own
    // SSID table.
    BSS_TABLE& tab = pPort->MlmeAux.SsidBssTab;
    BssTableSsidSort(pAd, pPort, &tab, pPort->PortCfg.Ssid, pPort->PortCfg.SsidLen);
    // The AP the station left keeps its place among the candidates while it is out of sight.
    const BSS_ENTRY& saved = pPort->LastRsnaBssEntry;
    static constexpr UCHAR kZero[MAC_ADDR_LEN] = {};
    // An all-zero BSSID means that no AP has been saved. The saved entry is appended last, so it
    // is the first to fall to the candidate limit below when the table already has that many
    // entries.
    if (tab.BssNr < MAX_LEN_OF_BSS_TABLE && PlatformEqualMemory(saved.Bssid, kZero, MAC_ADDR_LEN) != 1 &&
        BssTableSearch(pAd, pPort, &tab, saved.Bssid, saved.Channel) == BSS_NOT_FOUND) {
        tab.BssEntry[tab.BssNr++] = saved;
    }
    const ULONG n = tab.BssNr < CNTL_PMKID_MAX_CANDIDATES ? tab.BssNr : CNTL_PMKID_MAX_CANDIDATES;
    // With nothing in sight the stored list stays as it is and no empty list is indicated.
    if (n == 0) return;
    PMKID_CANDIDATE_STORE store{};
    std::memcpy(&store, pPort->PMKIDCandidate, sizeof(store));
    // The lists are compared as sets: stored A, B against a new B, A counts as unchanged, so a
    // mere change of sort order causes no indication. Checking one direction is enough when the
    // counts are equal and no BSSID occurs twice.
    bool same = store.Count == n;
    for (ULONG i = 0; same && i < n; ++i) {
        bool found = false;
        for (ULONG j = 0; j < n && !found; ++j)
            found = PlatformEqualMemory(store.Candidate[j].BSSID, tab.BssEntry[i].Bssid, MAC_ADDR_LEN) == 1;
        same = found;
    }
    if (same) return;
    // Clearing the whole store keeps candidates of a longer earlier list from remaining behind the
    // new count.
    store = PMKID_CANDIDATE_STORE{};
    store.Count = n;
    for (ULONG i = 0; i < n; ++i) {
        std::memcpy(store.Candidate[i].BSSID, tab.BssEntry[i].Bssid, MAC_ADDR_LEN);
        // Bit 0 of the RSN capabilities announces pre-authentication; it becomes the candidate's
        // pre-authentication flag.
        store.Candidate[i].Flags = (tab.BssEntry[i].RsnCipher.RsnCapability & kRsnCapPreAuth) != 0 ? 1 : 0;
    }
    std::memcpy(pPort->PMKIDCandidate, &store, sizeof(store));
    UCHAR buffer[CNTL_PMKID_HEADER_LEN + CNTL_PMKID_CANDIDATE_LEN * CNTL_PMKID_MAX_CANDIDATES] = {};
    buffer[0] = 0x80;  // NDIS_OBJECT_TYPE_DEFAULT
    buffer[1] = 1;
    buffer[2] = static_cast<UCHAR>(CNTL_PMKID_HEADER_LEN);
    // Two little-endian 32-bit fields follow the object header: the number of candidates at byte 4
    // and the offset of the first one at byte 8. Three candidates give 03 00 00 00 in bytes 4 to
    // 7.
    for (ULONG i = 0; i < 4; ++i) {
        buffer[4 + i] = static_cast<UCHAR>(n >> (8 * i));
        buffer[8 + i] = static_cast<UCHAR>(CNTL_PMKID_HEADER_LEN >> (8 * i));
    }
    // The candidates are copied as one block, so the stored structure must keep exactly the
    // indicated layout and a size of CNTL_PMKID_CANDIDATE_LEN.
    std::memcpy(buffer + CNTL_PMKID_HEADER_LEN, store.Candidate, CNTL_PMKID_CANDIDATE_LEN * n);
    PlatformIndicateDot11Status(pAd, pPort, NDIS_STATUS_DOT11_PMKID_CANDIDATE_LIST, nullptr, buffer,
                                CNTL_PMKID_HEADER_LEN + CNTL_PMKID_CANDIDATE_LEN * n);
}

namespace {

// The request record at the start of the message; FALSE when the message is shorter than one.
bool TakeDlsRequest(const MLME_QUEUE_ELEM* Elem, RT_802_11_DLS* pReq) {
    if (Elem->MsgLen < sizeof(*pReq)) return false;
    std::memcpy(pReq, Elem->Msg, sizeof(*pReq));
    return true;
}

bool AssociatedWithAp(const PORT* pPort) { return (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0; }

// Both direct-link machines share one request structure, but each has its own message length,
// which the caller supplies and which must not exceed the structure. The request refers to the
// entry itself, so callers pass entries of the adapter's tables, never a local copy.
void QueueDirectLink(PADAPTER pAd, PPORT pPort, ULONG Machine, ULONG MsgType, PVOID pEntry, USHORT Reason,
                     ULONG Length) {
    TdlsMlmeRequest req{};
    MlmeCntDlsParmFill(pAd, &req, pEntry, Reason);
    MlmeEnqueue(pAd, pPort, Machine, MsgType, Length, &req);
}

void DlsSetup(PADAPTER pAd, PPORT pPort, DLS_ENTRY* pEntry) {
    QueueDirectLink(pAd, pPort, MLME_MACHINE_DLS, KX2_MLME_DLS_REQ, pEntry, kDlsReasonSetup, CNTL_DLS_REQ_LEN);
}

void DlsTearDown(PADAPTER pAd, PPORT pPort, DLS_ENTRY* pEntry) {
    // The entry counts as free from here on, before the DLS machine has handled the tear-down. The
    // peer address has to stay, since the queued request still needs it.
    pEntry->Valid = 0;
    pEntry->Status = 0;
    QueueDirectLink(pAd, pPort, MLME_MACHINE_DLS, KX2_MLME_DLS_TEARDOWN, pEntry, CNTL_DLS_REASON_TEARDOWN,
                    CNTL_DLS_REQ_LEN);
}

// The request's twelve bytes become the start of the entry.
template <typename Entry>
void CopyRequest(Entry* pEntry, const RT_802_11_DLS& r) {
    pEntry->TimeOut = r.TimeOut;
    pEntry->CountDownTimer = r.CountDownTimer;
    std::memcpy(pEntry->MacAddr, r.MacAddr, MAC_ADDR_LEN);
    pEntry->Status = r.Status;
    // Callers get here only with a valid request, so this also marks the entry as taken.
    pEntry->Valid = r.Valid;
}

}  // namespace

// Walks the link table from the last entry down to entry 0 and acts on the first case that fits,
// then returns. A new link is placed only in entry 0, which is visited last, so an entry that
// already belongs to the peer is preferred wherever it stands.
void MlmeCntlOidDLSRequestProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    RT_802_11_DLS r{};
    if (pPort == nullptr || !TakeDlsRequest(Elem, &r)) return;
    const UCHAR* m = r.MacAddr;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "CNTL - (OID set %02x:%02x:%02x:%02x:%02x:%02x with Valid=%d, Status=%d, TimeOut=%d, "
             "CountDownTimer=%d)\n",
             m[0], m[1], m[2], m[3], m[4], m[5], r.Valid, r.Status, r.TimeOut, r.CountDownTimer);
    // DirectMode 0 selects DLS and 1 selects TDLS, so a request is served by only one of the two
    // handlers.
    if (pPort->DLSCapable == 0 || pPort->DirectMode != 0 || !AssociatedWithAp(pPort)) return;
    // The index is signed because the loop ends by going below zero.
    for (INT i = static_cast<INT>(MAX_NUM_OF_DLS_LINK) - 1; i >= 0; --i) {
        DLS_ENTRY& e = pAd->DLSEntry[i];
        const bool samePeer = std::memcmp(e.MacAddr, r.MacAddr, MAC_ADDR_LEN) == 0;
        const bool up = e.Valid && e.Status == DLS_STATUS_ESTABLISHED;
        if (r.Valid && up && e.TimeOut == r.TimeOut && samePeer) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - setting unchanged\n");
            return;
        }
        if (!r.Valid && up && samePeer) {
            DlsTearDown(pAd, pPort, &e);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - start tear down procedure\n");
            return;
        }
        if (i == 0 && r.Valid && !e.Valid) {
            CopyRequest(&e, r);
            // The countdown starts from the full timeout, not from the countdown value in the
            // request.
            e.CountDownTimer = e.TimeOut;
            DlsSetup(pAd, pPort, &e);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - DLS setup case\n");
            return;
        }
        if (i == 0 && r.Valid && up && !samePeer) {
            // The tear-down names its link by the entry, read when the DLS machine takes it: the entry keeps
            // the old peer until then. The request comes back behind it and then finds entry 0 free.
            DlsTearDown(pAd, pPort, &e);
            MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, CNTL_ZEV_OID_N6_SET_DLS_PARAM, Elem->MsgLen, Elem->Msg);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - DLS tear down and restart case\n");
            return;
        }
        // Applies whether or not the link is up yet. With 60 stored and 120 requested, timeout and
        // countdown both become 120 and the set-up is sent again to carry the new value.
        if (r.Valid && e.Valid && samePeer && e.TimeOut != r.TimeOut) {
            e.TimeOut = r.TimeOut;
            e.CountDownTimer = r.TimeOut;
            DlsSetup(pAd, pPort, &e);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - DLS update timeout case\n");
            return;
        }
        // Timeouts are equal here, since a difference was handled above: the same request repeated
        // for an unfinished link just sends the set-up again.
        if (r.Valid && e.Valid && e.Status != DLS_STATUS_ESTABLISHED && samePeer) {
            DlsSetup(pAd, pPort, &e);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - DLS retry setup procedure\n");
            return;
        }
        // An entry that fits no case is left untouched. If none fits, the request ends without
        // effect, for example a tear-down for a peer without an established link.
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                 "CNTL - DLS not changed in entry - %d - Valid=%d, Status=%d, TimeOut=%d\n", i, e.Valid, e.Status,
                 e.TimeOut);
    }
}

void MlmeCntlOidTDLSRequestProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    RT_802_11_DLS r{};
    if (pPort == nullptr || !TakeDlsRequest(Elem, &r)) return;
    const UCHAR* m = r.MacAddr;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "CNTL - MlmeCntlOidTDLSRequestProc set %02x:%02x:%02x:%02x:%02x:%02x with Valid=%d, Status=%d "
             "TimeOut=%d\n",
             m[0], m[1], m[2], m[3], m[4], m[5], r.Valid, r.Status, r.TimeOut);
    if (pPort->DLSCapable == 0 || pPort->DirectMode != 1 || !AssociatedWithAp(pPort)) return;
    // The result has three cases: -1 when no link has this peer, a table index, or a value outside
    // the table, for which nothing is done.
    const INT idx = TdlsSearchLinkId(pAd, r.MacAddr);
    if (idx == -1) {
        if (!r.Valid) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - TDLS not changed in Idx = -1 (Valid=%d)\n",
                     r.Valid);
            return;
        }
        // The first free entry takes the new link. When all are in use, the loop runs out and
        // nothing is queued.
        for (TdlsLinkEntry& t : pAd->StaCfg.TDLSEntry) {
            if (t.Valid) continue;
            CopyRequest(&t, r);
            QueueDirectLink(pAd, pPort, MLME_MACHINE_TDLS, KX2_MLME_TDLS_SETUP_REQ, &t, kDlsReasonSetup,
                            CNTL_TDLS_REQ_LEN);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - TDLS setup case\n");
            return;
        }
        return;
    }
    if (idx < 0 || idx >= static_cast<INT>(MAX_NUM_OF_TDLS_ENTRY)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "CNTL - TDLS not changed in Idx = MAX_NUM_OF_TDLS_ENTRY (Valid=%d)\n", r.Valid);
        return;
    }
    TdlsLinkEntry& t = pAd->StaCfg.TDLSEntry[idx];
    // Only a connected link is torn down or renewed; a request that arrives while the set-up is
    // still running changes nothing.
    if (t.Status != TDLS_MODE_CONNECTED) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "CNTL - TDLS not changed in entry - %d - Valid=%d, Status=%d\n", idx, t.Valid, t.Status);
        return;
    }
    // Both a removal and a renewed request for a connected peer begin with this tear-down. For a
    // renewal the entry is filled again below and a set-up is queued behind the tear-down.
    t.Valid = 0;
    t.Status = 0;
    QueueDirectLink(pAd, pPort, MLME_MACHINE_TDLS, KX2_MLME_TDLS_TEARDOWN_REQ, &t, CNTL_TDLS_REASON_TEARDOWN,
                    CNTL_TDLS_REQ_LEN);
    if (!r.Valid) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - start tear down procedure\n");
        return;
    }
    BOOLEAN cancelled = FALSE;
    // The port's timer table uses the same index as the adapter's link table. The old link's timer
    // is stopped so that it does not run on into the new set-up.
    PlatformCancelTimer(&pPort->Mlme.TDLSEntry[idx].Timer, &cancelled);
    CopyRequest(&t, r);
    QueueDirectLink(pAd, pPort, MLME_MACHINE_TDLS, KX2_MLME_TDLS_SETUP_REQ, &t, kDlsReasonSetup, CNTL_TDLS_REQ_LEN);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "CNTL - TDLS retry setup procedure\n");
}
