// The DLS machine (MLME machine 7: one state, five messages), the peer entries a link creates, the
// one-second time-out, the lookup of the transmit path and the teardown of every link.
//
// Entry 0 is the link this station asks for (the connection-control machine fills it from the utility's
// request); entries 1 to 3 are links that peers ask for. A link is used for transmission only once it is
// established (Status 2): open and shared-key networks establish it on the response, secured ones wait for
// a STAKey handshake with the access point.
#include "driver/linkext/dls.h"
#include "driver/byte_order.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/txd.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/datapath.h"
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit.h"
#include "driver/datapath/xmit_sequence.h"
#include "driver/frame/adapter_flags.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/security/security.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/cntl.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

// Combined with the line number by MlmeLocation to tell the allocations of these functions apart.
constexpr ULONG kFileNumber = 77;
// Wait in milliseconds, started after a request has been built and after a response that leaves
// the link waiting for its key.
constexpr ULONG kTimerMs = 1200;
constexpr ULONG kEntries = MAX_NUM_OF_DLS_LINK;
constexpr ULONG kDirectModeDls = 0;
constexpr ULONG kAuthVendorOpen = 0x80000004;
constexpr ULONG kAuthWpa = 3;
constexpr ULONG kClientStatusDirectLink = 0x2000;
constexpr USHORT kHtCap40Mhz = 0x0002;
constexpr UCHAR kSstAssoc = 2;

#define DLS_MAC_FMT "%02x:%02x:%02x:%02x:%02x:%02x"
#define DLS_MAC_ARG(a) (a)[0], (a)[1], (a)[2], (a)[3], (a)[4], (a)[5]

// The port number comes with the message, so it is checked before it indexes PortList. The result
// is also null when that port does not exist, and each action tests it before use.
PPORT PortOf(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || Elem == nullptr || Elem->PortNumber >= MAX_NUM_OF_PORTS) return nullptr;
    return pAd->PortList[Elem->PortNumber];
}

bool SameMac(const UCHAR* a, const UCHAR* b) { return PlatformEqualMemory(a, b, MAC_ADDR_LEN) == 1; }
bool InfraUp(const PORT* pPort) { return (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0; }

// DLS runs on a station port with DLSCapable set, DirectMode 0 and its link to the access point up.
bool DlsActive(const PORT* pPort) {
    // The null test has to come first: the actions pass the result of PortOf straight in, and the
    // remaining conditions read through the pointer.
    return pPort != nullptr && pPort->DLSCapable != 0 && pPort->DirectMode == kDirectModeDls && InfraUp(pPort) &&
           pPort->PortSubtype == PORTSUBTYPE_STA;
}

// Open system, shared key or the vendor's open value: no key handshake is needed.
bool NoKeyNeeded(const PORT* pPort) {
    // AuthMode 2 passes and 3 does not, since values from kAuthWpa up need the handshake. The
    // vendor value 0x80000004 is far above that limit and therefore needs its own test.
    const ULONG a = pPort->PortCfg.AuthMode;
    return a < kAuthWpa || a == kAuthVendorOpen;
}

// The timers live in the port, in an array parallel to the adapter's DLSEntry, and the index comes
// from pointer subtraction: the entry at DLSEntry[2] uses Mlme.DLSEntry[2].Timer. pEntry must
// therefore point into pAd->DLSEntry; a copy of an entry would give a meaningless index.
PLATFORM_TIMER* TimerOf(PADAPTER pAd, PPORT pPort, const DLS_ENTRY* pEntry) {
    const ULONG i = static_cast<ULONG>(pEntry - pAd->DLSEntry);
    return &pPort->Mlme.DLSEntry[i].Timer;
}
// Whether the timer was still pending is ignored, so this can be called for an entry whose timer
// may not be running.
void CancelTimer(PADAPTER pAd, PPORT pPort, const DLS_ENTRY* pEntry) {
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(TimerOf(pAd, pPort, pEntry), &cancelled);
}

// Returns null on failure. The caller owns the buffer and must end with SendAndFree, or with
// MlmeFreeMemory when nothing is to be sent.
PUCHAR TakeBuffer(PADAPTER pAd, ULONG Line) {
    PVOID p = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, Line), &p) != NDIS_STATUS_SUCCESS) return nullptr;
    return static_cast<PUCHAR>(p);
}
// Takes over the buffer in every case. Length 0 means that the builder produced no frame; the
// buffer is then only freed.
void SendAndFree(PADAPTER pAd, PUCHAR pFrame, ULONG Length) {
    if (Length != 0) NdisCommonMiniportMMRequest(pAd, pFrame, Length, 0);  // the ring keeps its own copy
    MlmeFreeMemory(pAd, pFrame);
}

// Fills a request from the entry and queues it to this same machine, where MlmeDlsTearDownAction
// builds and sends the frame later. The request is a local copy, so the caller may clear the entry
// afterwards.
void QueueTearDown(PADAPTER pAd, PPORT pPort, DLS_ENTRY* pEntry, USHORT Reason) {
    TdlsMlmeRequest req{};
    MlmeCntDlsParmFill(pAd, &req, pEntry, Reason);
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_DLS, MT2_MLME_DLS_TEAR_DOWN, CNTL_DLS_REQ_LEN, &req);
}

// The entry's peer leaves: its WTBL entry cleared and its MAC-table entry returned.
void DropPeer(PADAPTER pAd, PPORT pPort, const DLS_ENTRY* pEntry) {
    // Wcid 0 means that the link was given no peer entry of its own, and there is no WTBL entry to
    // clear. The callers set Wcid to 0 afterwards so that a second drop does not clear an index
    // that may belong to someone else by then.
    if (pEntry->Wcid != 0) KxAsicDelWcidTab(pAd, pEntry->Wcid);
    // Goes by address and not by Wcid, so it also runs when Wcid is 0.
    DlsDeletePeerMacEntry(pAd, pPort, pEntry->MacAddr);
}

// A frame relayed by our own access point from another station; FALSE to drop it silently.
bool FromPeerThroughAp(PPORT pPort, const DLS_PEER_FRAME& f) {
    // Drops a frame that names this station as its source, for example one of our own that comes
    // back through the access point.
    if (SameMac(f.SA, pPort->CurrentAddress)) return false;
    // Addr2 is the transmitter. Requiring the BSSID there drops frames that a station sends
    // directly instead of through the access point.
    if (!SameMac(f.Addr2, pPort->PortCfg.Bssid)) return false;
    // The low bit of the first octet marks a group address: 01 is dropped, 02 passes. A group
    // address or the BSSID cannot be the peer of a link.
    if ((f.SA[0] & 0x01) != 0 || SameMac(f.SA, pPort->PortCfg.Bssid)) return false;
    return true;
}

// Block-ack window of the peer's A-MPDU parameters.
UCHAR WindowOf(UCHAR AmpduParm) {
    // Only the low two bits count, and the window doubles with each step: 0x02 gives 32 and 0x17
    // gives 64.
    static constexpr UCHAR kWin[4] = {8, 16, 32, 64};
    return kWin[AmpduParm & 0x03];
}

// The MAC-table entry of a new link's peer (when it has none yet). FALSE when the frame that follows must
// not be sent (HT settings need the access point's entry, and there is none).
bool SetUpPeerEntry(PADAPTER pAd, PPORT pPort, DLS_ENTRY* pDls, const DLS_PEER_FRAME& f) {
    // A peer that already has an entry keeps it unchanged, so a repeated request does not reset
    // its rates or its block-ack slots.
    if (MacTableLookup(pAd, pPort, f.SA) != nullptr) return true;
    PMAC_TAB_ENTRY pAp = nullptr;
    // HT is used only when both sides have it: the peer's frame must carry the capability and the
    // port must hold one in MlmeAux. The access point's entry is looked up before the peer's is
    // created, so a failure there leaves no half-built peer behind.
    const bool ht = f.HtCapabilityLen != 0 && pPort->MlmeAux.HtCapabilityLen != 0;
    if (ht) {
        pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        if (pAp == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "%s(), Line:%d, Mac Entry is NULL\n", __func__, __LINE__);
            return false;
        }
    }
    PMAC_TAB_ENTRY pEntry = MacTableInsertEntryWithRole(pAd, pPort, f.SA, FALSE, ROLE_WLANIDX_CLIENT);
    if (pEntry == nullptr) return true;  // the link answers and counts, but cannot carry data
    pDls->Wcid = pEntry->wcid;
    pEntry->Sst = kSstAssoc;
    pEntry->ClientStatusFlags |= kClientStatusDirectLink;
    // Every new peer starts with OFDM; the HT branch below overwrites the mode when both sides
    // support it.
    WRITE_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg, MODE_OFDM);
    if (ht) {
        PlatformMoveMemory(pEntry->HtCapability, &f.HtCapability, sizeof(pEntry->HtCapability));
        WRITE_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg, MODE_HTMIX);
        const USHORT capInfo = f.HtCapability.HtCapInfo;
        // Bits 2 and 3 of the HT capability info hold the power-save mode for spatial
        // multiplexing: 0x000C gives 3.
        pEntry->MmpsMode = static_cast<UCHAR>((capInfo >> 2) & 0x03);
        const ULONG apBw = READ_PHY_CFG_BW(pAd, &pAp->TxPhyCfg);
        // 40 MHz needs the peer's capability bit and an access-point width of 1 or 2. A peer with
        // the bit set still gets BW_20 when the access point's width reads 0.
        const bool wide = (capInfo & kHtCap40Mhz) != 0 && (apBw == 1 || apBw == 2);
        WRITE_PHY_CFG_BW(pAd, &pEntry->TxPhyCfg, wide ? BW_40 : BW_20);
        // Bits 8 to 15 of BACapability hold the window size: 0x14000 gives 0x40, a size of 64, and
        // also has the automatic block-ack bit 16 set.
        pEntry->BaSizeInUse = static_cast<UCHAR>((pPort->CommonCfg.BACapability >> 8) & 0xFF);
        // Each TID gets a parked slot and a decline bit, the same state BATableTearORIEntry leaves
        // behind when automatic block ack is on. Parking takes free slots only: of the 31 usable
        // ones, three such peers hold 24 and a fourth finds at most 7.
        if ((pPort->CommonCfg.BACapability & BA_CAP_AUTO_BA) != 0) {
            for (UCHAR tid = 0; tid < 8; ++tid) {
                BATableInsertEntry(pAd, pPort, pEntry->wcid, 0, 1, tid, WindowOf(f.HtCapability.AmpduParm),
                                   static_cast<UCHAR>(Originator_Parked), FALSE);
                // BATableInsertEntry takes BATabLock itself, so the lock may only be acquired
                // after it returns. The decline bit is set even when no slot was free.
                NdisAcquireSpinLock(&pPort->BATable.BATabLock);
                pEntry->BADeclineBitmap = static_cast<USHORT>(pEntry->BADeclineBitmap | (1u << tid));
                NdisReleaseSpinLock(&pPort->BATable.BATabLock);
            }
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "BA BaSizeInUse = %d, TXBAbitmap=%x, RXBAbitmap=%x\n",
                     pEntry->BaSizeInUse, pEntry->TXBAbitmap, pEntry->RXBAbitmap);
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - HT cap found, ch width(%d), MCS[0] = %x, MCS[1] = %x\n",
                 wide ? 1 : 0, f.HtCapability.MCSSet[0], f.HtCapability.MCSSet[1]);
    }
    // The chip learns the peer so that its frames come up under this WCID and ours go out to it.
    AsicUpdateRxWCIDTable(pAd, pEntry->wcid, f.SA);
    RAInit(pAd, pEntry);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - init MCS %d\n",
             static_cast<int>(READ_PHY_CFG_MCS(pAd, &pEntry->TxPhyCfg)));
    return true;
}

}  // namespace

// ---- the machine --------------------------------------------------------------------------------------

void DlsStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    if (S == nullptr || Trans == nullptr) return;
    // MlmeNullAction goes in as the default action first; the five handlers are then set on state
    // 0, the only state.
    MlmeStateMachineInit(S, Trans, MAX_DLS_STATE, MAX_DLS_MSG, MlmeNullAction, 0, 0);
    MlmeStateMachineSetAction(S, 0, MT2_MLME_DLS_REQ, MlmeDlsReqAction);
    MlmeStateMachineSetAction(S, 0, MT2_PEER_DLS_REQ, PeerDlsReqAction);
    MlmeStateMachineSetAction(S, 0, MT2_PEER_DLS_RSP, PeerDlsRspAction);
    MlmeStateMachineSetAction(S, 0, MT2_MLME_DLS_TEAR_DOWN, MlmeDlsTearDownAction);
    MlmeStateMachineSetAction(S, 0, MT2_PEER_DLS_TEAR_DOWN, PeerDlsTearDownAction);
}

void DlsTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) {}

// Sends the request for a link this station wants. The sanity check finds the entry; the reason it
// also returns matters only to MlmeDlsTearDownAction, which uses the same check.
void MlmeDlsReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOf(pAd, Elem);
    DLS_ENTRY* pEntry = nullptr;
    USHORT reason = 0;
    if (pPort == nullptr || !MlmeDlsReqSanity(pAd, Elem, &pEntry, &reason)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - MlmeDlsReqAction() \n");
    PUCHAR f = TakeBuffer(pAd, __LINE__);
    if (f == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "DLS - MlmeDlsReqAction() allocate memory failed\n");
        return;
    }
    const ULONG len = DlsBuildRequest(pAd, pPort, f, pEntry);
    // The timer runs only if a frame was built, and it is started before the send so that a quick
    // answer finds it running and can cancel it.
    if (len != 0) PlatformSetTimer(pPort, TimerOf(pAd, pPort, pEntry), kTimerMs);
    SendAndFree(pAd, f, len);
}

// Answers a peer that asks for a link. The checks choose a status, an entry is found or claimed,
// the peer's MAC-table entry is set up, and only then is the response built. A refusal is answered
// too, with its status.
void PeerDlsReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOf(pAd, Elem);
    DLS_PEER_FRAME f;
    if (pPort == nullptr || !PeerDlsReqSanity(pAd, Elem->Msg, Elem->MsgLen, &f)) return;
    // A request is for us: the access point relays it to its destination only.
    if (!FromPeerThroughAp(pPort, f) || !SameMac(f.DA, pPort->CurrentAddress)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - PeerDlsReqAction() from " DLS_MAC_FMT "\n",
             DLS_MAC_ARG(f.SA));
    PUCHAR out = TakeBuffer(pAd, __LINE__);
    // The buffer is taken before any entry is claimed, so running out of memory leaves the table
    // unchanged.
    if (out == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "DLS - PeerDlsReqAction() allocate memory failed\n");
        return;
    }
    // The conditions below are tried in order and the first one that applies sets the status.
    // pEntry stays null in every refusal, so it may only be used once the status is
    // DLS_STATUS_SUCCESS.
    USHORT status = DLS_STATUS_DECLINED;
    DLS_ENTRY* pEntry = nullptr;
    if (!InfraUp(pPort)) {
        status = DLS_STATUS_DECLINED;
    } else if (!pPort->CommonCfg.bWmmCapable) {
        status = DLS_STATUS_NOT_QSTA;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - PeerDlsReqAction() MLME_DEST_STA_IS_NOT_A_QSTA\n");
    } else if (pPort->DLSCapable == 0 || pPort->DirectMode != kDirectModeDls) {
        status = DLS_STATUS_DECLINED;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - PeerDlsReqAction() MLME_REQUEST_DECLINED\n");
    } else if (pPort->PortSubtype != PORTSUBTYPE_STA) {
        status = DLS_STATUS_DECLINED;  // our SoftAP or group owner runs on the port
    } else {
        // This search includes entry 0, so a peer that this station has asked itself uses the same
        // entry instead of occupying a second one.
        for (INT i = static_cast<INT>(kEntries) - 1; i >= 0 && pEntry == nullptr; --i) {
            DLS_ENTRY& e = pAd->DLSEntry[i];
            if (e.Valid && SameMac(e.MacAddr, f.SA)) {
                pEntry = &e;
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - PeerDlsReqAction() find entry \n");
            }
        }
        if (pEntry == nullptr) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - PeerDlsReqAction() can not find same entry \n");
            // Free entries are taken from 3 down to 1. Entry 0 is left out because it belongs to
            // this station's own request. With 3 and 2 in use entry 1 is taken; with all three in
            // use the answer is table full.
            for (INT i = static_cast<INT>(kEntries) - 1; i >= 1 && pEntry == nullptr; --i) {
                DLS_ENTRY& e = pAd->DLSEntry[i];
                if (!e.Valid) {
                    pEntry = &e;
                    e.Valid = 1;
                    // Removes the index left by an earlier link; DropPeer would otherwise clear
                    // the WTBL entry of whoever owns that WCID now.
                    e.Wcid = 0;
                    PlatformMoveMemory(e.MacAddr, f.SA, MAC_ADDR_LEN);
                }
            }
        }
        if (pEntry == nullptr) {
            status = DLS_STATUS_TABLE_FULL;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
                     "DLS - PeerDlsReqAction() DLSEntry table full(only can support %d DLS session) \n",
                     static_cast<int>(kEntries - 1));
        } else {
            if (NoKeyNeeded(pPort)) {
                pEntry->Status = DLS_FINISH;
                // Needed when the match is entry 0, whose timer may still be running from our own
                // request to the same peer.
                CancelTimer(pAd, pPort, pEntry);
            } else {
                pEntry->Status = DLS_WAIT_KEY;
            }
            // A time-out of 0 means that the link does not expire, because DlsCheckTimeout passes
            // over such entries.
            pEntry->TimeOut = f.DlsTimeout;
            pEntry->CountDownTimer = f.DlsTimeout;
            status = DLS_STATUS_SUCCESS;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - PeerDlsReqAction() use entry(%d) " DLS_MAC_FMT "\n",
                     static_cast<int>(pEntry - pAd->DLSEntry), DLS_MAC_ARG(f.SA));
        }
    }
    // The status is tested first because pEntry is null after a refusal. When the peer's entry
    // cannot be set up as HT requires, no answer goes out and only the buffer is freed.
    if (status == DLS_STATUS_SUCCESS && !SetUpPeerEntry(pAd, pPort, pEntry, f)) {
        MlmeFreeMemory(pAd, out);
        return;
    }
    const ULONG len = DlsBuildResponse(pAd, pPort, out, f.SA, status);
    // Only a link that still needs its key gets a timer; with open or shared-key security the link
    // is finished already.
    if (len != 0 && status == DLS_STATUS_SUCCESS && pEntry->Status == DLS_WAIT_KEY)
        PlatformSetTimer(pPort, TimerOf(pAd, pPort, pEntry), kTimerMs);
    SendAndFree(pAd, out, len);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - PeerDlsReqAction() SEND OUT \n");
}

// Handles the answer to our request: a refusal frees the entry, an open or shared-key network
// completes the link, and a secured one asks the access point for a STAKey.
void PeerDlsRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOf(pAd, Elem);
    DLS_PEER_FRAME f;
    if (!DlsActive(pPort) || !PeerDlsRspSanity(pAd, Elem->Msg, Elem->MsgLen, &f)) return;
    if (!FromPeerThroughAp(pPort, f) || !SameMac(f.DA, pPort->CurrentAddress)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
             "DLS - PeerDlsRspAction() from " DLS_MAC_FMT " with StatusCode=%d, CapabilityInfo=0x%x\n",
             DLS_MAC_ARG(f.SA), f.StatusCode, f.CapabilityInfo);
    static constexpr ULONG kOrder[kEntries] = {0, 3, 2, 1};
    // The loop does not stop at the first match, so each valid entry with the sender's address is
    // updated, beginning with entry 0.
    for (ULONG i : kOrder) {
        DLS_ENTRY& e = pAd->DLSEntry[i];
        if (!e.Valid || !SameMac(e.MacAddr, f.SA)) continue;
        if (f.StatusCode != DLS_STATUS_SUCCESS) {
            e.Status = DLS_NONE;
            // Clearing Valid frees the entry for reuse and hides it from DlsEntrySearch.
            e.Valid = 0;
            CancelTimer(pAd, pPort, &e);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - PeerDlsRspAction failed with StatusCode=%d \n",
                     f.StatusCode);
            continue;
        }
        if (NoKeyNeeded(pPort)) {
            CancelTimer(pAd, pPort, &e);
            e.Status = DLS_FINISH;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
                     "DLS - PeerDlsRspAction() from " DLS_MAC_FMT " Succeed with WEP or no security\n",
                     DLS_MAC_ARG(f.SA));
        } else if (ZPMPSendSTAKeyRequest(pAd, pPort, e.MacAddr) != NDIS_STATUS_SUCCESS) {
            // The peer has accepted the link, but no key can be requested for it. The queued
            // teardown tells the peer, while the entry is freed here at once.
            QueueTearDown(pAd, pPort, &e, DLS_REASON_STAKEY_FAILED);
            e.Status = DLS_NONE;
            e.Valid = 0;
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK,
                     "DLS - PeerDlsRspAction failed when call ZPMPSendSTAKeyRequest \n");
        } else {
            e.Status = DLS_WAIT_KEY;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - waiting for STAKey handshake procedure\n");
        }
        // Entry 0 is the link this station asked for, and its peer is set up now that the
        // capabilities are known from the answer. Entries 1 to 3 had this done when the peer's
        // request came in. Valid is tested again because the branches above may have given the
        // link up. No frame follows, so the result is not needed.
        if (i == 0 && e.Valid) SetUpPeerEntry(pAd, pPort, &e, f);
    }
}

// Builds the teardown frame for the peer, clears the entries that name it, and sends the frame
// last.
void MlmeDlsTearDownAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOf(pAd, Elem);
    DLS_ENTRY* pEntry = nullptr;
    USHORT reason = 0;
    if (pPort == nullptr || !MlmeDlsReqSanity(pAd, Elem, &pEntry, &reason)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - MlmeDlsTearDownAction() with ReasonCode=%d\n", reason);
    PUCHAR f = TakeBuffer(pAd, __LINE__);
    if (f == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "DLS - MlmeDlsTearDownAction() allocate memory failed\n");
        return;
    }
    // The address is copied so that the loop compares with a fixed value while it changes entries,
    // pEntry among them.
    UCHAR peer[MAC_ADDR_LEN];
    PlatformMoveMemory(peer, pEntry->MacAddr, MAC_ADDR_LEN);
    const ULONG len = DlsBuildTearDown(pAd, pPort, f, peer, reason);
    for (ULONG i = 0; i < kEntries; ++i) {
        DLS_ENTRY& e = pAd->DLSEntry[i];
        // Valid is deliberately no condition here: DlsCheckTimeout and PeerDlsRspAction clear it
        // when they queue this request, and the peer's WTBL and MAC-table entries still have to be
        // dropped.
        if (!SameMac(e.MacAddr, peer)) continue;
        // Entry 0 keeps its Status and Valid here; only its peer entry and its Wcid are dropped.
        if (i != 0) {
            e.Status = DLS_NONE;
            e.Valid = 0;
            CancelTimer(pAd, pPort, &e);
        }
        DropPeer(pAd, pPort, &e);
        e.Wcid = 0;
    }
    SendAndFree(pAd, f, len);
    // Covers entry 0, whose timer the loop does not cancel. For the other entries this repeats a
    // cancel that does no harm.
    CancelTimer(pAd, pPort, pEntry);
}

// The peer ends the link, so no frame is sent back. Unlike MlmeDlsTearDownAction, this requires a
// valid entry and clears entry 0 completely as well.
void PeerDlsTearDownAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOf(pAd, Elem);
    DLS_PEER_FRAME f;
    if (!DlsActive(pPort) || !PeerDlsTearDownSanity(pAd, Elem->Msg, Elem->MsgLen, &f)) return;
    if (!FromPeerThroughAp(pPort, f) || !SameMac(f.DA, pPort->CurrentAddress)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
             "DLS - PeerDlsTearDownAction() from " DLS_MAC_FMT " with ReasonCode=%d\n", DLS_MAC_ARG(f.SA),
             f.ReasonCode);
    for (DLS_ENTRY& e : pAd->DLSEntry) {
        if (!e.Valid || !SameMac(e.MacAddr, f.SA)) continue;
        e.Status = DLS_NONE;
        e.Valid = 0;
        CancelTimer(pAd, pPort, &e);
        DropPeer(pAd, pPort, &e);
        e.Wcid = 0;
    }
}

// ---- upkeep, lookup and teardown ----------------------------------------------------------------------

void DlsCheckTimeout(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || !DlsActive(pPort)) return;
    for (DLS_ENTRY& e : pAd->DLSEntry) {
        if (!e.Valid || e.Status != DLS_FINISH || e.TimeOut == 0) continue;
        // A link with a count of 3 goes to 2, 1 and 0 on three calls and expires on the fourth.
        if (e.CountDownTimer > 0) {
            --e.CountDownTimer;
            continue;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS timeout %02x %02x %02x %02x %02x %02x \n",
                 DLS_MAC_ARG(e.MacAddr));
        // Cleared at once so that DlsEntrySearch stops returning the link. Wcid is left as it is,
        // because the handler of the queued teardown needs it to drop the peer.
        e.Valid = 0;
        e.Status = DLS_NONE;
        QueueTearDown(pAd, pPort, &e, DLS_REASON_TIMEOUT);
    }
}

// Returns the entry's index, 0 to 3, or -1 when the address has no established link. A link still
// waiting for its key also gives -1, so data does not use it before the handshake ends.
INT DlsEntrySearch(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr) {
    if (pAd == nullptr || pAddr == nullptr || !DlsActive(pPort)) return -1;
    for (ULONG i = 0; i < kEntries; ++i) {
        const DLS_ENTRY& e = pAd->DLSEntry[i];
        if (e.Valid && e.Status == DLS_FINISH && SameMac(e.MacAddr, pAddr)) return static_cast<INT>(i);
    }
    return -1;
}

void DlsTearDownAllLinks(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    for (DLS_ENTRY& e : pAd->DLSEntry) {
        // Only established links are ended here; entries in other states are passed over.
        if (!e.Valid || e.Status != DLS_FINISH) continue;
        e.Status = DLS_NONE;
        e.Valid = 0;
        // Runs before Wcid is set to 0, since it reads that index. MacAddr is not cleared, so it
        // can still address the frame sent afterwards.
        DropPeer(pAd, pPort, &e);
        e.Wcid = 0;
        ZPMPSendDLSTearDownFrame(pAd, e.MacAddr);
    }
}

void ZPMPSendDLSTearDownFrame(PADAPTER pAd, const UCHAR* pPeer) {
    if (pAd == nullptr || pPeer == nullptr) return;
    // During a halt or a reset no frame is sent. DlsTearDownAllLinks has cleared its entry before
    // the call, so the local state is gone in either case and only the peer is not told.
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS)) return;
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "Send DLS TearDown Frame \n");
    PUCHAR f = TakeBuffer(pAd, __LINE__);
    if (f == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "ASSOC - ZPMPSendDLSTearDownFrame() allocate memory failed\n");
        return;
    }
    // The builder writes into f and returns the length. The order in which the arguments are
    // evaluated does not matter, because the pointer itself does not change.
    SendAndFree(pAd, f, DlsBuildTearDown(pAd, pPort, f, pPeer, DLS_REASON_TEARDOWN_ALL));
}

void DlsDeletePeerMacEntry(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr) {
    if (pAd == nullptr || pPort == nullptr || pAddr == nullptr) return;
    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, pAddr);
    // Never the access point's own entry (a peer address equal to the BSSID is no direct-link peer).
    if (pEntry == nullptr || pEntry->WlanIdxRole == ROLE_WLANIDX_AP || pEntry->WlanIdxRole == ROLE_WLANIDX_BSSID)
        return;
    // Passes both the WCID and the address of the entry just found. An address without an entry
    // has returned above, so a repeated call does nothing.
    MacTableDeleteAndResetEntry(pAd, pPort, pEntry->wcid, pAddr, TRUE);
}

// Asks the access point for the key of a direct link. A failure status means that no frame could
// be prepared, and PeerDlsRspAction then gives the link up. The result of the send itself is only
// traced, so success does not promise that the frame went out.
NDIS_STATUS ZPMPSendSTAKeyRequest(PADAPTER pAd, PPORT pPort, const UCHAR* pPeer) {
    if (pAd == nullptr || pPort == nullptr || pPeer == nullptr) return NDIS_STATUS_FAILURE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - ZPMPSendSTAKeyRequest() to " DLS_MAC_FMT "\n",
             DLS_MAC_ARG(pPeer));
    const UCHAR* rc = pAd->StaCfg.ReplayCounter;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DLS - replay counter (%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x)\n",
             rc[0], rc[1], rc[2], rc[3], rc[4], rc[5], rc[6], rc[7]);
    XmitNextSharedSequence(pAd);
    PVOID p = nullptr;
    const NDIS_STATUS alloc = MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), &p);
    if (alloc != NDIS_STATUS_SUCCESS) return alloc;
    PUCHAR f = static_cast<PUCHAR>(p);
    if (!DlsBuildSTAKeyRequest(pAd, pPort, f, pPeer)) {
        MlmeFreeMemory(pAd, f);
        return NDIS_STATUS_FAILURE;
    }
    // A frame of the driver's own through the station send; the port's pairwise key protects it on the air.
    NDIS_STATUS sent = NDIS_STATUS_RESOURCES;
    // If this returns null, sent keeps NDIS_STATUS_RESOURCES and the trace at the end shows it.
    PXCU pXcu = NdisCommonAllocateNetBufferList(pAd, pPort->PortNumber, f, DLS_STAKEY_FRAME_LEN);
    if (pXcu != nullptr) {
        pXcu->Source = XCU_SOURCE_DRIVER;
        sent = XmitStaSendPacket(pAd, pPort->PortNumber, pXcu, 0);
        // When the send returns an error, the packet is completed here with that status. After a
        // success it must not be completed here, since the transmit path has it by then.
        if (sent != NDIS_STATUS_SUCCESS) PlatformCompleteTxPacket(pAd, pXcu, sent);
    }
    // Wakes the dequeue thread so that the queued frame does not wait for other traffic. The
    // pointer is tested because the USB configuration may not exist.
    if (pAd->pHifCfg != nullptr) NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
    NdisCommonUsbKickBulkOut(pAd);
    MlmeFreeMemory(pAd, f);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
             "ZPMPSendSTAKeyRequest- Send STAKey request (NStatus=%x, FrameLen=%d)\n", sent,
             static_cast<int>(DLS_STAKEY_FRAME_LEN));
    return NDIS_STATUS_SUCCESS;
}
