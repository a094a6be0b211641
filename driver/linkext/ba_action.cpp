// The action machine (MLME machine 8) and the block-ack negotiation it carries: ADDBA requests and DELBAs
// we send, the peer's ADDBA requests, responses and DELBAs, the originator retries of the one-second work,
// the automatic/manual block-ack switch, and the spectrum-management and public action dispatch.
//
// Peer frames arrive as the whole frame from its 24-byte header (category at 24, action at 25); every read
// is bounded by the element's length. Sessions exist for TIDs 0 to 7 only: a request naming TID 8 to 15 is
// answered as malformed, a response or DELBA for one is ignored.
#include "driver/byte_order.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl_ba_rate.h"
#include "driver/datapath/datapath.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

namespace {

// Goes with a source line into MlmeLocation, so that TakeBuffer can tell the allocator where a
// buffer was taken.
constexpr ULONG kFileNumber = 61;
constexpr ULONG kHdr = 24;
constexpr UCHAR kCategoryBlockAck = 3;
constexpr UCHAR kActionAddBaReq = 0;
constexpr UCHAR kActionAddBaRsp = 1;
constexpr UCHAR kActionDelBa = 2;
// Request and response have the same length: 24 bytes of header, category, action, token, then
// three 16-bit fields, so 24 + 3 + 6 = 33.
constexpr ULONG kAddBaFrameLen = 33;
// 24 bytes of header, category, action, a 16-bit parameter field and a 16-bit reason: 24 + 2 + 4 =
// 30.
constexpr ULONG kDelBaFrameLen = 30;
constexpr USHORT kStatusSuccess = 0;
constexpr USHORT kStatusMalformed = 1;
constexpr USHORT kStatusDeclined = 37;
// The window an accepted peer session is opened with and answered with, whatever size the peer
// asked for.
constexpr UCHAR kAnsweredWindow = 64;
// This time-out in a request, together with a buffer size of 0, marks the peer as an Intel 4965 in
// PeerAddBAReqAction.
constexpr USHORT kIntelTimeout = 5000;
// Limit for the resends of ORIBATimerTimeout. kResponseRetries limits the refusals in
// PeerAddBARspAction. Both are compared with the same Token of the originator slot, so timer
// resends and refused answers use up one shared count.
constexpr UCHAR kOriginatorRetries = 25;
constexpr UCHAR kResponseRetries = 20;
constexpr ULONG kBaSessionOriginator = 1;
constexpr ULONG kOpStatus2040 = 0x10000;
constexpr ULONG kCntlWaitOidListScan = 8;
constexpr UCHAR kScanBssAny = 3;
constexpr UCHAR kScan2040Coexist = 27;
// BA parameter set.
constexpr USHORT kParamAmsdu = 0x0001;
// Bit 1 of the parameter set. Our requests and responses carry it, and the sanity checks turn down
// peer frames that lack it.
constexpr USHORT kParamImmediate = 0x0002;
// Native Wi-Fi cipher codes.
constexpr ULONG kCipherNone = 0x00;
constexpr ULONG kCipherWep40 = 0x01;
constexpr ULONG kCipherTkip = 0x02;
constexpr ULONG kCipherCcmp = 0x04;
constexpr ULONG kCipherWep104 = 0x05;
constexpr ULONG kCipherWep = 0x101;

// Checks adapter, element and port number in one go. Handlers call it before they touch Elem, and
// a null return covers a bad argument as well as an empty port slot.
PPORT PortOfElem(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || Elem == nullptr || Elem->PortNumber >= MAX_NUM_OF_PORTS) return nullptr;
    return pAd->PortList[Elem->PortNumber];
}

void TraceNoEntry(const char* fn, int line, UCHAR Wcid) {
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", fn, line, Wcid);
}

// BACapability packs several settings: this flag, the policy field read by Policy, and in its low
// byte the window limit used by PeerAddBAReqAction. With the flag on, a TID whose negotiation
// fails is parked, not freed.
bool AutoBa(const PORT* pPort) { return (pPort->CommonCfg.BACapability & BA_CAP_AUTO_BA) != 0; }
ULONG Policy(const PORT* pPort) { return (pPort->CommonCfg.BACapability >> BA_CAP_POLICY_SHIFT) & BA_CAP_POLICY_MASK; }
bool ApPort(const PORT* pPort) {
    return pPort->PortSubtype == PORTSUBTYPE_OS_AP || pPort->PortSubtype == PORTSUBTYPE_P2PGO ||
           pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP;
}
// A WPA or WPA2 peer whose four-way handshake has not finished.
bool HandshakeRunning(const MAC_TAB_ENTRY* pEntry) {
    // Both parts must hold. A WpaState below 6 or above 9, or another AuthMode, counts as no
    // handshake running, so block ack may go ahead.
    const ULONG a = pEntry->AuthMode;
    return (a == 3 || a == 4 || a == 6 || a == 7) && pEntry->WpaState >= 6 && pEntry->WpaState <= 9;
}
// The lowest bit of the first octet marks multicast and broadcast addresses in 802.11.
bool IsGroup(const UCHAR* a) { return (a[0] & 0x01) != 0; }
bool IsZero(const UCHAR* a) {
    for (ULONG i = 0; i < MAC_ADDR_LEN; ++i)
        if (a[i] != 0) return false;
    return true;
}
// A field that would run past the element reads as 0. PeerAddBAReqAction depends on this, because
// it reads the request's fields before the length is checked, so that even a truncated request can
// be answered.
USHORT Le16At(const MLME_QUEUE_ELEM* Elem, ULONG off) {
    return off + 2 <= Elem->MsgLen ? KxGetLe16(&Elem->Msg[off]) : 0;
}
UCHAR ByteAt(const MLME_QUEUE_ELEM* Elem, ULONG off) { return off < Elem->MsgLen ? Elem->Msg[off] : 0; }
// The A-MSDU bit we offer: only on a VHT port under the VHT test-bed switch.
USHORT AmsduBit(PADAPTER pAd, const PORT* pPort) {
    return (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable == 1 && pAd->VhtSigmaTest == 1) ? kParamAmsdu : 0;
}
// Packs the set as A-MSDU in bit 0, immediate policy in bit 1, TID in bits 2 to 5 and buffer size
// in bits 6 to 15. TID 5 with size 64 and no A-MSDU gives 0x0002 | 0x0014 | 0x1000 = 0x1016.
USHORT Params(USHORT amsdu, UCHAR Tid, USHORT BufSize) {
    return static_cast<USHORT>(amsdu | kParamImmediate | ((Tid & 0xF) << 2) | ((BufSize & 0x3FF) << 6));
}

// The caller owns the returned buffer and must hand it to SendAndFree or MlmeFreeMemory on every
// path. Null means the allocation failed.
PUCHAR TakeBuffer(PADAPTER pAd, ULONG Line) {
    PVOID p = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, Line), &p) != NDIS_STATUS_SUCCESS) return nullptr;
    return static_cast<PUCHAR>(p);
}
// Ends the caller's ownership: pFrame must not be touched after this call.
void SendAndFree(PADAPTER pAd, PUCHAR pFrame, ULONG Length) {
    NdisCommonMiniportMMRequest(pAd, pFrame, Length, 0);  // the management ring keeps a copy of its own
    MlmeFreeMemory(pAd, pFrame);
}

// Does not send by itself. It queues a message for the action machine, which runs MlmeADDBAAction
// later, so the checks there (link state, handshake, window range) apply to first requests and
// retries alike.
void QueueAddBaReq(PADAPTER pAd, PPORT pPort, const MAC_TAB_ENTRY* pEntry, UCHAR BufSize, USHORT TimeOut, UCHAR Tid,
                   UCHAR Token) {
    MlmeAddBaReq req;
    // The struct is queued by its full size, so padding and members not set below travel as zero.
    PlatformZeroMemory(&req, sizeof(req));
    req.Wcid = pEntry->wcid;
    PlatformMoveMemory(req.pAddr, pEntry->Addr, MAC_ADDR_LEN);
    req.BaBufSize = BufSize;
    req.TimeOutValue = TimeOut;
    req.TID = Tid;
    req.Token = Token;
    MlmeEnqueue(pAd, pPort, ACTION_STATE_MACHINE, MT2_MLME_ADD_BA_CATE, sizeof(req), &req);
}

// Parks an originator slot for the TID and marks it declined (automatic block ack).
void ParkTid(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, UCHAR Wcid, UCHAR Tid) {
    // Runs before BATabLock is taken; the lock then covers just the bitmap update. The last
    // argument picks the side of the session: FALSE for originator here, TRUE for the recipient
    // session in PeerAddBAReqAction.
    BATableInsertEntry(pAd, pPort, Wcid, 0, 1, Tid, pEntry->BaSizeInUse, static_cast<UCHAR>(Originator_Parked), FALSE);
    NdisAcquireSpinLock(&pPort->BATable.BATabLock);
    // The bit stays set until the peer accepts a request for this TID, which clears it in
    // PeerAddBARspAction.
    pEntry->BADeclineBitmap = static_cast<USHORT>(pEntry->BADeclineBitmap | (1u << Tid));
    NdisReleaseSpinLock(&pPort->BATable.BATabLock);
}

// BARecWcidArray maps a TID to a slot number, with 0 meaning no session. Tid is not checked here,
// so callers pass one that has already passed a sanity check. The slot found may be in another
// state than active, which callers test themselves.
BA_REC_ENTRY* RecSlotOf(PPORT pPort, const MAC_TAB_ENTRY* pEntry, UCHAR Tid) {
    const UCHAR idx = pEntry->BARecWcidArray[Tid];
    if (idx == 0 || idx >= MAX_LEN_OF_BA_REC_TABLE) return nullptr;
    return &pPort->BATable.BARecEntry[idx];
}
// The originator counterpart of RecSlotOf, with the same meaning of 0. Callers also compare the
// slot's own TID before they act on it.
BA_ORI_ENTRY* OriSlotOf(PPORT pPort, const MAC_TAB_ENTRY* pEntry, UCHAR Tid) {
    const UCHAR idx = pEntry->BAOriWcidArray[Tid];
    if (idx == 0 || idx >= MAX_LEN_OF_BA_ORI_TABLE) return nullptr;
    return &pPort->BATable.BAOriEntry[idx];
}

// The ADDBA response to Da: dialog token, status, parameters, time-out.
void SendAddBaRsp(PADAPTER pAd, PPORT pPort, const UCHAR* pDa, UCHAR Token, USHORT Status, USHORT ParamSet,
                  USHORT TimeOut) {
    // If no buffer is left the peer gets no answer at all; nothing is queued for a later try.
    PUCHAR f = TakeBuffer(pAd, __LINE__);
    if (f == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "ACTION - PeerBAAction() allocate memory failed \n");
        return;
    }
    ActionFrameHeaderInit(pAd, pPort, f, pDa, pPort->PortCfg.Bssid);
    f[kHdr] = kCategoryBlockAck;
    f[kHdr + 1] = kActionAddBaRsp;
    f[kHdr + 2] = Token;
    // The status comes before the parameter set in a response, so the parameters sit at offset 5
    // of the body here but at offset 3 in a request. PeerAddBARspAction reads the same layout.
    KxPutLe16(f + kHdr + 3, Status);
    KxPutLe16(f + kHdr + 5, ParamSet);
    KxPutLe16(f + kHdr + 7, TimeOut);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "ACTION - Send  BA response\n");
    SendAndFree(pAd, f, kAddBaFrameLen);
}

bool InfraUp(const PORT* pPort) { return (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0; }

// Whether a peer DELBA to our originator session re-parks the TID under automatic block ack.
bool ReparkAfterPeerDelBa(PADAPTER pAd, PPORT pPort, const MAC_TAB_ENTRY* pEntry, UCHAR Wcid) {
    // On a joined port with HT, finding an access point entry on the port is enough; the entry is
    // not compared with Wcid.
    if (InfraUp(pPort) && MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP) != nullptr &&
        pAd->StaActive.SupportedHtPhy.bHtEnable) {
        return true;
    }
    const bool p2pClient = pPort->bActive && (pPort->PortType == PORT_TYPE_P2P_CLIENT ||
                                              (pPort->PortNumber != 0 && pPort->PortType < PORT_TYPE_P2P_DEVICE &&
                                               pPort->PortSubtype == 1 && pAd->OpMode == 3));
    // For a P2P client the decision ends in this block: the TID is parked again only if the DELBA
    // came from the group owner itself and P2P HT is enabled. Other peers of such a port do not
    // fall through to the association test below.
    if (InfraUp(pPort) && p2pClient) {
        PMAC_TAB_ENTRY pGo = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_P2P_GO);
        if (pGo != nullptr && pGo->wcid == Wcid && pPort->P2PCfg.bP2pHtEnable != 0) return true;
        return false;
    }
    // Remaining cases, such as a port that is not joined as a station, go by the peer's own entry:
    // it must be associated and its transmit mode high enough.
    return pEntry->Sst == SST_ASSOC && READ_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg) >= 2;
}

}  // namespace

// ---- frame headers -----------------------------------------------------------------------------------

void ActionFrameHeaderInit(PADAPTER pAd, PPORT pPort, PUCHAR pHdr, const UCHAR* pDA, const UCHAR* pBssid) {
    // On a null argument the buffer is left as it was and the caller is not told, so callers check
    // their buffer first.
    if (pAd == nullptr || pPort == nullptr || pHdr == nullptr || pDA == nullptr || pBssid == nullptr) return;
    // Clears what is not filled below, including the flags byte, the duration at bytes 2 and 3 and
    // the sequence control at bytes 22 and 23.
    PlatformZeroMemory(pHdr, kHdr);
    pHdr[0] = 0xD0;  // management, subtype 13
    PlatformMoveMemory(pHdr + 4, pDA, MAC_ADDR_LEN);
    // Bytes 10 to 15 hold the transmitter. PeerAddBAReqAction takes the address for its answer
    // from the same place in a received frame.
    PlatformMoveMemory(pHdr + 10, pPort->CurrentAddress, MAC_ADDR_LEN);
    PlatformMoveMemory(pHdr + 16, pBssid, MAC_ADDR_LEN);
}

// ---- the machine -------------------------------------------------------------------------------------

void ActionStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    if (S == nullptr || Trans == nullptr) return;
    // Must run before the assignments below: it sets up the table with MlmeNullAction as default,
    // and the later calls replace single entries. The machine has one working state, ACT_IDLE, and
    // the progress of a negotiation is kept in the block-ack table, not here.
    MlmeStateMachineInit(S, Trans, MAX_ACTION_STATE, MAX_ACTION_MSG, MlmeNullAction, ACT_IDLE, 0);
    MlmeStateMachineSetAction(S, ACT_IDLE, MT2_PEER_SPECTRUM_CATE, PeerSpectrumAction);
    MlmeStateMachineSetAction(S, ACT_IDLE, MT2_PEER_QOS_CATE, MlmeNullAction);
    MlmeStateMachineSetAction(S, ACT_IDLE, MT2_PEER_BA_CATE, PeerBAAction);
    MlmeStateMachineSetAction(S, ACT_IDLE, MT2_PEER_PUBLIC_CATE, PeerPublicAction);
    MlmeStateMachineSetAction(S, ACT_IDLE, MT2_PEER_RM_CATE, MlmeNullAction);
    MlmeStateMachineSetAction(S, ACT_IDLE, MT2_PEER_HT_CATE, PeerHTAction);
    MlmeStateMachineSetAction(S, ACT_IDLE, MT2_MLME_ADD_BA_CATE, MlmeADDBAAction);
    // Both DELBA messages share a handler. The direction written to the frame comes from the
    // Initiator member of the message, not from the message type.
    MlmeStateMachineSetAction(S, ACT_IDLE, MT2_MLME_DELBA_CATE, MlmeDELBAAction);
    MlmeStateMachineSetAction(S, ACT_IDLE, MT2_MLME_ORI_DELBA_CATE, MlmeDELBAAction);
    MlmeStateMachineSetAction(S, ACT_IDLE, MT2_PEER_WNM_CATE, MlmeNullAction);
    MlmeStateMachineSetAction(S, ACT_IDLE, MT2_PEER_INVALID_CATE, PeerInvalidCategoryAction);
    MlmeStateMachineSetAction(S, ACT_IDLE, MT2_PEER_VHT_CATE, PeerVHTAction);
    MlmeStateMachineSetAction(S, ACT_IDLE, MT2_MLME_VHT_OPMODE_CATE, MlmeVhtOperatingModeNotificationAction);
}

// Leaves a trace and sends no reply. A frame too short to hold a category is traced as category 0.
void PeerInvalidCategoryAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    (void)pAd;
    if (Elem == nullptr) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "ACTION - unknown category %u from wcid %u ignored\n",
             ByteAt(Elem, kHdr), Elem->Wcid);
}

// ---- ADDBA and DELBA we send ---------------------------------------------------------------------------

BOOLEAN MlmeAddBAReqSanity(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, MlmeAddBaReq* pReq) {
    (void)pAd;
    // The length test has to come first, because the copy below reads a whole MlmeAddBaReq from
    // the message. pReq is filled even when a later check fails, so callers may use it only after
    // TRUE.
    if (Elem->MsgLen != sizeof(MlmeAddBaReq)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "MlmeAddBAReqSanity fail - message lenght not correct.\n");
        return FALSE;
    }
    PlatformMoveMemory(pReq, Elem->Msg, sizeof(*pReq));
    if (pReq->Wcid >= BA_WCID_LIMIT) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "MlmeAddBAReqSanity fail - The peer Mac is not associated yet.\n");
        return FALSE;
    }
    // A window of 1 is refused along with 0. The shrinking in PeerAddBARspAction leaves windows of
    // 3 and less alone, so it does not push an offer below this minimum.
    if (pReq->BaBufSize < 2 || pReq->BaBufSize > BA_REORDER_SLOT_COUNT) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK,
                 "MlmeAddBAReqSanity fail - Rx Reordering buffer too big or too small/ = %d\n", pReq->BaBufSize);
        return FALSE;
    }
    if (IsGroup(pReq->pAddr)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "MlmeAddBAReqSanity fail - broadcast address not support BA\n");
        return FALSE;
    }
    return TRUE;
}

void MlmeADDBAAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    // The peer is looked up by the first byte of the message before the struct is unpacked, so
    // Wcid has to stay the first member of MlmeAddBaReq. An empty message looks up 0xFF.
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Elem->MsgLen >= 1 ? Elem->Msg[0] : 0xFF);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, Elem->MsgLen >= 1 ? Elem->Msg[0] : 0xFF);
        return;
    }
    // Dropping the request leaves the originator slot as it is. If it waits for a response,
    // ORIBATimerTimeout queues another request on a later pass, and each of those tries still
    // counts against the retry limit.
    if (ApPort(pPort) && HandshakeRunning(pEntry)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "%s(), [Warn] pWcidMacTabEntry->WpaState != AS_PTKINITDONE  .\n",
                 __func__);
        return;
    }
    MlmeAddBaReq req;
    // Runs before the buffer is taken, so a rejected message has nothing to free.
    if (!MlmeAddBAReqSanity(pAd, Elem, &req)) return;
    PUCHAR f = TakeBuffer(pAd, __LINE__);
    if (f == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "BA - MlmeADDBAAction() allocate memory failed \n");
        return;
    }
    ActionFrameHeaderInit(pAd, pPort, f, req.pAddr, pPort->PortCfg.Bssid);
    f[kHdr] = kCategoryBlockAck;
    f[kHdr + 1] = kActionAddBaReq;
    f[kHdr + 2] = req.Token;
    KxPutLe16(f + kHdr + 3, Params(AmsduBit(pAd, pPort), req.TID, req.BaBufSize));
    KxPutLe16(f + kHdr + 5, req.TimeOutValue);
    // The index is cut to 0 to 7, while the frame field built by Params keeps four bits of the
    // TID.
    const USHORT seq = pEntry->TxSeq[req.TID & 7];
    // The starting sequence number takes bits 4 to 15 and the fragment number below it is 0: a
    // sequence of 0x123 is written as 0x1230.
    KxPutLe16(f + kHdr + 7, static_cast<USHORT>((seq & 0xFFF) << 4));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
             "BA - Send ADDBA request. StartSeq = %x,  FrameLen = %d. BufSize = %d\n", seq & 0xFFF, kAddBaFrameLen,
             req.BaBufSize);
    SendAndFree(pAd, f, kAddBaFrameLen);
}

BOOLEAN MlmeDelBAReqSanity(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, MlmeDelBaReq* pReq) {
    (void)pAd;
    // Guards the copy below in the same way as in MlmeAddBAReqSanity; pReq is valid only after
    // TRUE.
    if (Elem->MsgLen != sizeof(MlmeDelBaReq)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "MlmeDelBAReqSanity fail - message lenght not correct.\n");
        return FALSE;
    }
    PlatformMoveMemory(pReq, Elem->Msg, sizeof(*pReq));
    if (pReq->Wcid >= BA_WCID_LIMIT) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "MlmeDelBAReqSanity fail - The peer Mac is not associated yet.\n");
        return FALSE;
    }
    // Accepts the full range of the four-bit field, unlike PeerDelBAActionSanity, which stops at
    // TID 7.
    if (pReq->TID >= 16) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "MlmeDelBAReqSanity fail - The peer TID is incorrect.\n");
        return FALSE;
    }
    return TRUE;
}

namespace {

// Nothing goes to a peer once the link to it is gone: the access point or group owner of a station port is
// told of a session's end only while the port is still joined to it (a teardown after the deauthentication,
// with the BSSID already cleared, sends nothing).
bool DelbaPeerStillLinked(const PORT* pPort, const MAC_TAB_ENTRY* pEntry) {
    // Peers in other roles are told of the end of a session whatever the state of the port.
    if (pEntry->WlanIdxRole != ROLE_WLANIDX_AP && pEntry->WlanIdxRole != ROLE_WLANIDX_P2P_GO) return true;
    // Both halves count: the port must be marked as joined, and its BSSID, which is also written
    // to the frame header, must not have been cleared.
    return (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 && !IsZero(pPort->PortCfg.Bssid);
}

}  // namespace

void MlmeDELBAAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    const UCHAR wcid = Elem->MsgLen >= 1 ? Elem->Msg[0] : 0xFF;
    const MAC_TAB_ENTRY* pEntry = MacTabFindEntryByWcid(pPort, wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, wcid);
        return;
    }
    // Decided before the message is unpacked and before buffers are taken. The DELBA is dropped
    // for good; no retry is queued.
    if (!DelbaPeerStillLinked(pPort, pEntry)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "BA - MlmeDELBAAction() . no link to the peer, no DELBA\n");
        return;
    }
    MlmeDelBaReq req;
    if (!MlmeDelBAReqSanity(pAd, Elem, &req)) return;
    // A message with no peer address is dropped without a trace.
    if (IsZero(req.pAddr)) return;
    PUCHAR f1 = TakeBuffer(pAd, __LINE__);
    // The second buffer is tried only after the first one succeeded, so a null f2 stands for
    // either failure. Both are taken before anything is sent: either both copies go out or neither
    // does.
    PUCHAR f2 = f1 != nullptr ? TakeBuffer(pAd, __LINE__) : nullptr;
    if (f2 == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "BA - MlmeDELBAAction() allocate memory failed \n");
        if (f1 != nullptr) MlmeFreeMemory(pAd, f1);
        return;
    }
    // The initiator flag is bit 11 and the TID bits 12 to 15. TID 5 with Initiator 1 gives 0x0800
    // | 0x5000 = 0x5800. PeerDelBAAction takes the field apart the same way.
    const USHORT param = static_cast<USHORT>(((req.Initiator & 1) << 11) | ((req.TID & 0xF) << 12));
    PUCHAR frames[2] = {f1, f2};
    // The two frames are identical, so a peer that receives just one of them still learns that the
    // session has ended.
    for (PUCHAR f : frames) {
        ActionFrameHeaderInit(pAd, pPort, f, req.pAddr, pPort->PortCfg.Bssid);
        f[kHdr] = kCategoryBlockAck;
        f[kHdr + 1] = kActionDelBa;
        KxPutLe16(f + kHdr + 2, param);
        KxPutLe16(f + kHdr + 4, 0);  // reason
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "BA - MlmeDELBAAction() . Send DELBA TID = %d, Initiator = %d\n",
             req.TID, req.Initiator);
    SendAndFree(pAd, f1, kDelBaFrameLen);
    SendAndFree(pAd, f2, kDelBaFrameLen);
}

// ---- peer block-ack frames -----------------------------------------------------------------------------

void PeerBAAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    // Makes sure the action byte at offset 25 exists. The handlers called below check the length
    // of their own fields.
    if (Elem == nullptr || Elem->MsgLen <= kHdr + 1) return;
    switch (Elem->Msg[kHdr + 1]) {
        case kActionAddBaReq:
            PeerAddBAReqAction(pAd, Elem);
            break;
        case kActionAddBaRsp:
            PeerAddBARspAction(pAd, Elem);
            break;
        case kActionDelBa:
            PeerDelBAAction(pAd, Elem);
            break;
        default:
            break;
    }
}

// A FALSE result does not drop the request: PeerAddBAReqAction answers it with the malformed
// status.
BOOLEAN PeerAddBAReqActionSanity(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    (void)pAd;
    if (Elem->MsgLen < kAddBaFrameLen) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK,
                 "MlmeEnqueueForRecv: ADDBA Request frame length size = %d incorrect\n", Elem->MsgLen);
        return FALSE;
    }
    // With the length checked, direct reads up to offset 32 stay inside the frame. A field of
    // 0x1016 has the immediate bit set and yields TID 5 and size 64.
    const USHORT params = KxGetLe16(&Elem->Msg[kHdr + 3]);
    if ((params & kParamImmediate) == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "MlmeEnqueueForRecv: ADDBA Request Ba Policy[%d] not support\n",
                 (params >> 1) & 1);
        return FALSE;
    }
    const UCHAR tid = (params >> 2) & 0xF;
    if (tid >= NUM_OF_TID) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "MlmeEnqueueForRecv: ADDBA Request incorrect TID = %d\n", tid);
        return FALSE;
    }
    return TRUE;
}

// Settles on one status, answers the peer, then gives our own originator side a turn. The status
// comes from three stages in order: local reasons to decline, the sanity check, then the session
// table. Past the early returns, each path ends in a response with the peer's token.
void PeerAddBAReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    const UCHAR wcid = Elem->Wcid;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, wcid);
        return;
    }
    // The full header is needed because the answer goes to the transmitter address read from the
    // frame.
    if (wcid >= BA_WCID_LIMIT || Elem->MsgLen < kHdr) return;
    const UCHAR* pTa = &Elem->Msg[10];
    // These reads give 0 for fields missing from a short request, so the response can still be
    // filled in. Direct reads appear further down, after the sanity check.
    const UCHAR token = ByteAt(Elem, kHdr + 2);
    const USHORT reqParams = Le16At(Elem, kHdr + 3);
    const USHORT reqTimeOut = Le16At(Elem, kHdr + 5);
    const UCHAR tid = (reqParams >> 2) & 0xF;
    const USHORT amsdu = AmsduBit(pAd, pPort);
    USHORT status = kStatusMalformed;

    // Tested before the sanity check, so while one of these conditions holds even a malformed
    // request is answered as declined.
    if (Policy(pPort) == BA_POLICY_NOT_USED || pPort->bNextDisableRxBA || (ApPort(pPort) && HandshakeRunning(pEntry))) {
        status = kStatusDeclined;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "ACTION - %s Status = %d\n", __func__, status);
    } else if (PeerAddBAReqActionSanity(pAd, Elem)) {
        // A new request for a TID in force restarts the peer's sessions on a connected link.
        const bool restartLink = ((pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) != 0 && pAd->StaCfg.bAdhocNMode) ||
                                 (InfraUp(pPort) && wcid != 0xFF);
        BA_REC_ENTRY* pRec = RecSlotOf(pPort, pEntry, tid);
        // A slot can exist for the TID without being active; only an active one leads to the
        // restart below.
        const bool active = pRec != nullptr && pRec->REC_BA_Status == Recipient_Active;
        if (restartLink && active && pEntry->ValidAsCLI == 1) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
                     "ACTION - PeerAddBAReqAction(): Delete previous peer's BA session\n");
            BATableTearORIEntry(pAd, pPort, 0, wcid, FALSE, TRUE);
            // Walks the table, not just pRec, so that any further active slot for the same peer
            // and TID goes as well. Slot 0 is left out because it never holds a session.
            for (UCHAR i = 1; i < MAX_LEN_OF_BA_REC_TABLE; ++i) {
                BA_REC_ENTRY* r = &pPort->BATable.BARecEntry[i];
                if (r->REC_BA_Status == Recipient_Active && r->Wcid == wcid && r->TID == tid)
                    BATableDeleteRECEntry(pAd, pPort, r);
            }
            // The peer's power-save queue is emptied under PsQueueLock. The lock lives in pTxCfg,
            // so without pTxCfg the step is skipped.
            if (pAd->pTxCfg != nullptr) {
                PLATFORM_RW_LOCK_STATE st;
                PlatformAcquireWriteLock(&pAd->pTxCfg->PsQueueLock, &st);
                ApCleanupPsQueue(pAd, &pEntry->PsQueue);
                PlatformReleaseRWLock(&pAd->pTxCfg->PsQueueLock, &st);
            }
            BOOLEAN cancelled = FALSE;
            PlatformCancelTimer(&pEntry->RetryTimer, &cancelled);
        }
        // Looked up again because the restart above may have deleted the slot that pRec pointed
        // to. If the session is still active, for instance because the link did not qualify for a
        // restart, it is confirmed as it stands and no new one is inserted.
        pRec = RecSlotOf(pPort, pEntry, tid);
        if (pRec != nullptr && pRec->REC_BA_Status == Recipient_Active) {
            status = kStatusSuccess;
        } else {
            const USHORT requested = static_cast<USHORT>(reqParams >> 6);
            const UCHAR limit = static_cast<UCHAR>(pPort->CommonCfg.BACapability & 0xFF);
            // The smaller of the requested size and the port's limit: a request for 256 with a
            // limit of 64 gives 64. It serves the peer detection below, while the session itself
            // is opened with kAnsweredWindow.
            const UCHAR b = static_cast<UCHAR>(requested < limit ? requested : limit);
            if (b == 0 && reqTimeOut == kIntelTimeout) {
                // The mark on the entry outlives this request: as long as it is set, responses to
                // this peer carry a time-out of 0.
                pEntry->bIntel4965 = 1;
                pPort->bHasIntel4965Peer = 1;
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "STA is Intel 4965 wcid=%d\n", wcid);
            }
            const USHORT ssn = static_cast<USHORT>(KxGetLe16(&Elem->Msg[kHdr + 7]) >> 4);
            // Keeps the number just before the start of the window, modulo 4096: a start of 0x100
            // is stored as 0x0FF, and a start of 0 wraps to 0xFFF.
            pEntry->BARecStartSeq = ssn == 0 ? 0xFFF : static_cast<USHORT>(ssn - 1);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "Peer Add BA req StartSeq = %d\n", ssn);
            BATableInsertEntry(pAd, pPort, wcid, reqTimeOut, pEntry->BARecStartSeq, tid, kAnsweredWindow, 0, TRUE);
            // No slot or reordering buffer left: the session is declined rather than answered as opened.
            pRec = RecSlotOf(pPort, pEntry, tid);
            status = (pRec != nullptr && pRec->REC_BA_Status == Recipient_Active) ? kStatusSuccess : kStatusDeclined;
        }
    } else {
        status = kStatusMalformed;
    }
    // Peers other than the marked ones get their own time-out value back, in refusals too.
    const USHORT timeOut = pEntry->bIntel4965 ? 0 : reqTimeOut;
    // A refusal carries a buffer size of 0. The TID is echoed with all four bits, so a request for
    // TID 8 to 15 is answered under the number it used.
    SendAddBaRsp(pAd, pPort, pTa, token, status, Params(amsdu, tid, status == kStatusSuccess ? kAnsweredWindow : 0),
                 timeOut);
    if (AutoBa(pPort) && pEntry->BADeclineBitmap == 0)
        BATableInsertEntry(pAd, pPort, pEntry->wcid, 0, 1, 0, pEntry->BaSizeInUse,
                           static_cast<UCHAR>(Originator_Parked), FALSE);
    // Runs the originator pass at once and for the whole port, without waiting for the periodic
    // work. It therefore also advances the retry count of other peers' slots that wait for a
    // response.
    ORIBATimerTimeout(pAd, pPort);
}

BOOLEAN PeerAddBARspActionSanity(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    (void)pAd;
    // Longer frames pass, so elements appended to the response do no harm. A failed check drops
    // the response; the slot keeps its state and the timer goes on with its retries.
    if (Elem->MsgLen < kAddBaFrameLen) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK,
                 "PeerAddBARspActionSanity: ADDBA Response frame length size = %d incorrect\n", Elem->MsgLen);
        return FALSE;
    }
    // The parameters follow the status code here, hence offset 5 and not 3 as in a request.
    const USHORT params = KxGetLe16(&Elem->Msg[kHdr + 5]);
    if ((params & kParamImmediate) == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "MlmeEnqueueForRecv: ADDBA Response Ba Policy[%d] not support\n",
                 (params >> 1) & 1);
        return FALSE;
    }
    const UCHAR tid = (params >> 2) & 0xF;
    if (tid >= NUM_OF_TID) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "PeerAddBARspActionSanity: ADDBA Response incorrect TID = %d\n",
                 tid);
        return FALSE;
    }
    return TRUE;
}

// Moves an originator slot on according to the peer's answer: success establishes it, a decline
// tears it down at once, and another status repeats the request with a smaller window until the
// count runs out. Failure answers act only on a slot that is waiting for a response, so late ones
// cannot end a running session.
void PeerAddBARspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    const UCHAR wcid = Elem->Wcid;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, wcid);
        return;
    }
    if (wcid >= BA_WCID_LIMIT || !PeerAddBARspActionSanity(pAd, Elem)) return;
    const USHORT status = KxGetLe16(&Elem->Msg[kHdr + 3]);
    const USHORT params = KxGetLe16(&Elem->Msg[kHdr + 5]);
    const USHORT timeOut = KxGetLe16(&Elem->Msg[kHdr + 7]);
    const UCHAR tid = (params >> 2) & 0xF;
    // Only an answer for a slot of ours on that TID counts (slot 0 is never a session).
    BA_ORI_ENTRY* pBA = OriSlotOf(pPort, pEntry, tid);
    if (pBA == nullptr || pBA->TID != tid || pBA->Wcid != wcid) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "PeerAddBARsp---->StatusCode = %d, Wcid = %d, BAid = %d, TID=%d\n",
             status, wcid, pEntry->BAOriWcidArray[tid], tid);
    if (status == kStatusSuccess) {
        // A repeated success for an established session is ignored; otherwise numAsOriginator
        // would count the session twice.
        if (pBA->ORI_BA_Status != Originator_Established) {
            NdisAcquireSpinLock(&pPort->BATable.BATabLock);
            pBA->ORI_BA_Status = Originator_Established;
            pBA->TID = tid;
            // Takes the low eight bits of the size field: 0x1016 gives 64. A result of 0 is raised
            // to 1, so the session and the chip are not given an empty window.
            const UCHAR win = static_cast<UCHAR>((params >> 6) & 0xFF);
            pBA->BAWinSize = win == 0 ? 1 : win;
            pPort->BATable.numAsOriginator++;
            pBA->TimeOutValue = timeOut;
            // The two bitmaps change together under the lock: the TID is now in an active session
            // and no longer counts as declined.
            pEntry->TXBAbitmap = static_cast<USHORT>(pEntry->TXBAbitmap | (1u << tid));
            pEntry->BADeclineBitmap = static_cast<USHORT>(pEntry->BADeclineBitmap & ~(1u << tid));
            NdisReleaseSpinLock(&pPort->BATable.BATabLock);
            // The lock is released before the BAR and the chip update, and the slot is complete by
            // then: AsicUpdateBASession is given the window that was just stored.
            XmitSendBAR(pAd, pPort, tid, pEntry->Addr);
            AsicUpdateBASession(pAd, wcid, tid, pEntry->TxSeq[tid], pBA->BAWinSize, 1, kBaSessionOriginator);
        }
    } else if (status == kStatusDeclined && pBA->ORI_BA_Status == Originator_WaitRes) {
        // A decline is final for this negotiation, whatever the count says. The fifth argument is
        // TRUE here and FALSE when the retries ran out.
        BATableTearORIEntry(pAd, pPort, tid, wcid, TRUE, FALSE);
    } else if (pBA->ORI_BA_Status == Originator_WaitRes) {
        pBA->Token++;
        // Token was raised just before, so the refusal that lifts it from 20 to 21 ends the
        // attempts. Timer resends have raised the same count.
        if (pBA->Token > kResponseRetries) {
            BATableTearORIEntry(pAd, pPort, tid, wcid, FALSE, FALSE);
        } else {
            // Offers an eighth less each time, rounded down: 64, 56, 49, 42, 36 and so on to 4,
            // then 3, where the shrinking stops.
            if (pBA->BAWinSize > 3) pBA->BAWinSize = static_cast<UCHAR>(pBA->BAWinSize * 7 / 8);
            QueueAddBaReq(pAd, pPort, pEntry, pBA->BAWinSize, pBA->TimeOutValue, tid, pBA->Token);
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "PeerAddBARspAction - ----> numAsOriginator = %d, \n",
             pPort->BATable.numAsOriginator);
}

BOOLEAN PeerDelBAActionSanity(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    (void)pAd;
    // The length must match exactly here, while the ADDBA checks accept longer frames. A DELBA
    // that fails is ignored.
    if (Elem->MsgLen != kDelBaFrameLen || Elem->Wcid >= BA_WCID_LIMIT) return FALSE;
    const UCHAR tid = static_cast<UCHAR>(KxGetLe16(&Elem->Msg[kHdr + 2]) >> 12);
    return tid < NUM_OF_TID ? TRUE : FALSE;
}

// The initiator bit tells which side of the peer's sessions ends. With it set the peer was
// sending, so our recipient slot goes; with it clear the peer was receiving, so our originator
// slot goes and the TID may be parked again.
void PeerDelBAAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    const UCHAR wcid = Elem->Wcid;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, wcid);
        return;
    }
    if (!PeerDelBAActionSanity(pAd, Elem)) return;
    const USHORT param = KxGetLe16(&Elem->Msg[kHdr + 2]);
    const UCHAR tid = static_cast<UCHAR>(param >> 12);
    if ((param & 0x0800) != 0) {
        // An eight-bit count that wraps from 255 to 0.
        pPort->PeerDelBACount = static_cast<UCHAR>(pPort->PeerDelBACount + 1);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "BA - PeerDelBAAction----> RECIPIENT\n");
        // The lookup and the delete share one hold of the lock, so the slot cannot change hands
        // between them for code that takes the same lock. BATableDeleteRECEntry is thus entered
        // here with RxReorderLock held.
        NdisAcquireSpinLock(&pPort->BATable.RxReorderLock);
        BA_REC_ENTRY* pRec = RecSlotOf(pPort, pEntry, tid);
        if (pRec != nullptr && pRec->TID == tid) BATableDeleteRECEntry(pAd, pPort, pRec);
        NdisReleaseSpinLock(&pPort->BATable.RxReorderLock);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "BA - PeerDelBAAction----> ORIGINATOR\n");
    BA_ORI_ENTRY* pOri = OriSlotOf(pPort, pEntry, tid);
    if (pOri != nullptr && pOri->TID == tid) BATableDeleteORIEntry(pAd, pPort, pOri);
    // Comes after the delete, so the old slot is gone before ParkTid inserts the parked one and
    // marks the TID as declined.
    if (AutoBa(pPort) && ReparkAfterPeerDelBa(pAd, pPort, pEntry, wcid)) ParkTid(pAd, pPort, pEntry, wcid, tid);
}

// ---- originator retries --------------------------------------------------------------------------------

void ORIBATimerTimeout(PADAPTER pAd, PPORT pPort) {
    // One pass over the originator slots. A slot in WaitAdd gets its first request and moves to
    // WaitRes; in WaitRes the request is repeated until the limit, after which the slot is parked
    // or freed. Success is not handled here: PeerAddBARspAction moves the slot to Established when
    // the answer arrives.
    if (pAd == nullptr || pPort == nullptr) return;
    if (Policy(pPort) == BA_POLICY_NOT_USED) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "BA Policy not use.\n");
        return;
    }
    BA_TABLE* pTab = &pPort->BATable;
    // Allows eight TIDs per station entry: with 3 entries at most 24 slots are visited. Each
    // visited slot costs one, whatever its state, and an empty station table ends the pass before
    // it starts.
    ULONG budget = 8u * pPort->MacTab.Size;
    const ULONG cipher = pPort->PortCfg.UnicastCipherAlgorithm;
    for (UCHAR i = 1; i < MAX_LEN_OF_BA_ORI_TABLE && budget > 0; ++i, --budget) {
        BA_ORI_ENTRY* pBA = &pTab->BAOriEntry[i];
        PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, pBA->Wcid);
        if (pEntry == nullptr) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "%s(), Line:%d, %d Mac Entry is NULL  Wcid = %d\n", __func__,
                     __LINE__, i, pBA->Wcid);
            break;
        }
        const UCHAR tid = pBA->TID & 7;
        switch (pBA->ORI_BA_Status) {
            case Originator_WaitRes:
                // With no refusals in between, the first request carries token 1 and the resends
                // tokens 2 to 25. The next pass then finds the limit reached and gives up.
                if (pBA->Token < kOriginatorRetries) {
                    pBA->Token++;
                    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
                             "BA Policy = %d. - ADDBATimer. Send to wcid = %d, TID= %d\n", Policy(pPort), pBA->Wcid,
                             tid);
                    // A timer resend offers the entry's BaSizeInUse and a time-out of 0, whereas
                    // the retry in PeerAddBARspAction offers the slot's own reduced window.
                    QueueAddBaReq(pAd, pPort, pEntry, pEntry->BaSizeInUse, 0, tid, pBA->Token);
                } else {
                    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "BA - BA_Status == Originator_WaitRes\n");
                    NdisAcquireSpinLock(&pTab->BATabLock);
                    if (AutoBa(pPort)) {
                        // With automatic block ack the slot is kept for the TID and the declined
                        // bit records the failure; in manual mode the slot is given back.
                        pBA->ORI_BA_Status = Originator_Parked;
                        pEntry->BADeclineBitmap = static_cast<USHORT>(pEntry->BADeclineBitmap | (1u << tid));
                    } else {
                        // A freed slot no longer names the peer's TID (a later insert may open it again).
                        pBA->ORI_BA_Status = Originator_Free;
                        // The index is compared first, so a TID that by now names a different slot
                        // keeps it.
                        if (pEntry->BAOriWcidArray[tid] == i) pEntry->BAOriWcidArray[tid] = 0;
                    }
                    // Reset on both ways out, so a later negotiation in this slot does not start
                    // with a used-up count.
                    pBA->Token = 1;
                    NdisReleaseSpinLock(&pTab->BATabLock);
                }
                break;
            case Originator_WaitAdd:
                // The port's unicast cipher decides whether a request is sent. With no encryption
                // or CCMP it goes out on this pass.
                if (cipher == kCipherNone || cipher == kCipherCcmp) {
                    pBA->ORI_BA_Status = Originator_WaitRes;
                    pBA->Token = 1;
                    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "BA - 0ADDBATimer. Send to wcid = %d, TID= %d\n",
                             pBA->Wcid, tid);
                    QueueAddBaReq(pAd, pPort, pEntry, pEntry->BaSizeInUse, 0, tid, pBA->Token);
                } else if ((pEntry->ClientStatusFlags & fCLIENT_STATUS_QUORIN_IE) != 0) {
                    // A peer with this flag is asked under the remaining ciphers too, since this
                    // branch is tested before WEP and TKIP.
                    pBA->ORI_BA_Status = Originator_WaitRes;
                    pBA->Token++;
                    QueueAddBaReq(pAd, pPort, pEntry, pEntry->BaSizeInUse, 0, tid, pBA->Token);
                } else if (cipher == kCipherWep40 || cipher == kCipherWep104 || cipher == kCipherWep) {
                    // If neither condition holds, the slot stays in WaitAdd and is examined again
                    // on the next pass. If one does, the peer is marked for A-MSDU and the slot is
                    // given up.
                    if (pEntry->bAtherosProtect || pEntry->RXBAbitmap != 0) {
                        pEntry->ClientStatusFlags |= fCLIENT_STATUS_AMSDU_INUSED;
                        pBA->ORI_BA_Status = Originator_Free;
                        if (pEntry->BAOriWcidArray[tid] == i) pEntry->BAOriWcidArray[tid] = 0;
                        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
                                 "BA - 2ADDBATimer. fCLIENT_STATUS_AMSDU_INUSED\n");
                    }
                } else if (cipher == kCipherTkip) {
                    // No request is sent under TKIP: the slot is freed and the TID stops naming
                    // it.
                    pBA->ORI_BA_Status = Originator_Free;
                    if (pEntry->BAOriWcidArray[tid] == i) pEntry->BAOriWcidArray[tid] = 0;
                } else {
                    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK,
                             "BA - 3ADDBATimer.  BARecEntry[0].NumOfRxPkt  = %d,OneSecTxRetryOkCount  = %d \n",
                             pTab->BARecEntry[0].NumOfRxPkt, 0);
                }
                break;
            case Originator_Established:
                // The BAR goes out on demand, when bSendBAR has been set on the port, and not on
                // every pass.
                if (pPort->IOTestParm.bSendBAR == 1 && pPort->PortSubtype != 1 &&
                    (pEntry->ClientStatusFlags & fCLIENT_STATUS_QUORIN_IE) == 0) {
                    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
                             "BA - MlmeDELBAAction() . Send BAR to refresh peer reordering buffer \n");
                    XmitSendBAR(pAd, pPort, tid, pEntry->Addr);
                }
                break;
            default:
                break;
        }
    }
    if (pPort->IOTestParm.bSendBAR) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "[%s %d]BACheck IOTestParm.bSendBAR = TRUE\n", __func__,
                 __LINE__);
        // Cleared after the loop so that the established slots visited in this pass have all seen
        // it; one setting gives one round. The early return for an unused policy leaves it set.
        pPort->IOTestParm.bSendBAR = 0;
    }
}

// Brings the originator slots in line with the current automatic or manual setting, which the
// caller must have changed already. Established sessions are kept in both directions.
void BaAutoManSwitch(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr || pPort->MacTab.Size == 0) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "BaAutoManSwitch====>%s\n", AutoBa(pPort) ? ": Auto" : ": Manual");
    if (AutoBa(pPort)) {
        for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
            // Entries not valid as clients and the access point's own entry get no parked slots.
            if (e->ValidAsCLI != 1 || e->WlanIdxRole == ROLE_WLANIDX_AP) continue;
            // A TID that already names a slot, in whatever state, is left alone, so calling this
            // again adds nothing for it.
            for (UCHAR tid = 0; tid < NUM_OF_TID; ++tid)
                if (e->BAOriWcidArray[tid] == 0) ParkTid(pAd, pPort, e, e->wcid, tid);
        }
        return;
    }
    // Reached in manual mode only. The automatic branch must not hold this lock, because ParkTid
    // takes it itself and an NDIS spin lock cannot be taken twice by the same thread.
    NdisAcquireSpinLock(&pPort->BATable.BATabLock);
    for (UCHAR i = 0; i < MAX_LEN_OF_BA_ORI_TABLE; ++i) {
        BA_ORI_ENTRY* pBA = &pPort->BATable.BAOriEntry[i];
        // What gets freed are the parked slots and the unfinished negotiations.
        if (pBA->ORI_BA_Status == Originator_Established || pBA->ORI_BA_Status == Originator_Free) continue;
        pBA->ORI_BA_Status = Originator_Free;
        // The peer's TID stops naming the freed slot.
        PMAC_TAB_ENTRY e = MacTabFindEntryByWcid(pPort, pBA->Wcid);
        // The TID is checked before it serves as an index, and the entry is cleared only if it
        // still names this very slot.
        if (e != nullptr && pBA->TID < NUM_OF_TID && e->BAOriWcidArray[pBA->TID] == i) e->BAOriWcidArray[pBA->TID] = 0;
    }
    NdisReleaseSpinLock(&pPort->BATable.BATabLock);
}

// Must run where sleeping is allowed, at passive level and with no spin lock held, because the
// wait below uses NdisMSleep.
void AsicSendBA(PADAPTER pAd, PPORT pPort, UCHAR Channel, UCHAR Wcid) {
    if (pAd == nullptr || pPort == nullptr) return;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, Wcid);
        return;
    }
    // The compressed BlockAck of the frame template: the chip of this adapter keeps no template for it, so
    // only the channel is applied again around the kick, as the template write would have needed.
    const bool up = (pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) != 0;
    UCHAR ba[28] = {};
    ba[0] = 0x94;  // control, subtype 9
    PlatformMoveMemory(ba + 4, up ? pEntry->Addr : pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    PlatformMoveMemory(ba + 10, pPort->CurrentAddress, MAC_ADDR_LEN);
    KxPutLe16(ba + 16, 0x0005);
    KxPutLe16(ba + 18, static_cast<USHORT>(pEntry->BARecStartSeq << 4));
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "AsicSendBA: channel %u, wcid %u, start %u\n", Channel, Wcid,
             pEntry->BARecStartSeq);
    // The channel is applied again only on a joined port that runs at 40 MHz or wider, once before
    // the kick and once after the wait.
    const bool reapply = up && pPort->BBPCurrentBW >= BW_40;
    if (reapply) AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, FALSE);
    MacIoWrite32(pAd, 0x410, 0x40);
    // Waits for the chip to clear the bit set above, with up to 20 reads and a sleep of 1000
    // microseconds after each unsuccessful one, so roughly 20 ms at least. Running out of tries is
    // not reported; the function simply goes on.
    for (ULONG i = 0; i < 20; ++i) {
        ULONG v = 0;
        MacIoRead32(pAd, 0x410, &v);
        if ((v & 0x40) == 0) break;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "Wait [%d] Kick NULL frame #1 to Send BA=%d\n", i, Wcid);
        NdisMSleep(1000);
    }
    if (reapply) AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, FALSE);
}

// ---- spectrum management and public action ---------------------------------------------------------------

void PeerSpectrumAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    // The port test comes first because it also proves Elem non-null before ByteAt reads it.
    // Action 4 is the channel switch announcement; other spectrum actions are ignored.
    if (PortOfElem(pAd, Elem) == nullptr || ByteAt(Elem, kHdr + 1) != 4) return;
    // Requires a channel switch element, ID 37 with length 3, directly after the action byte. Its
    // mode, channel and count take offsets 4 to 6 of the body, so the frame needs at least 31
    // bytes.
    if (Elem->MsgLen < kHdr + 7 || Elem->Msg[kHdr + 2] != 37 || Elem->Msg[kHdr + 3] != 3) return;
    const UCHAR mode = Elem->Msg[kHdr + 4];
    const UCHAR channel = Elem->Msg[kHdr + 5];
    const UCHAR count = Elem->Msg[kHdr + 6];
    UCHAR offset = 0;
    // The secondary channel offset element, ID 62 with length 1, is optional. Without it the
    // offset stays 0, which means no secondary channel.
    if (Elem->MsgLen >= kHdr + 10 && Elem->Msg[kHdr + 7] == 62 && Elem->Msg[kHdr + 8] == 1)
        offset = Elem->Msg[kHdr + 9];
    const BOOLEAN ht = pAd->StaActive.SupportedHtPhy.bHtEnable;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
             "Spectrum - Action = ChannelSwitchMode = %d, ChannelSwitchCount = %d, bHtEnable = %d\n", mode, count, ht);
    // With HT enabled, an announcement that still counts down is not acted on here; only a count
    // of 0 switches. Without HT the switch happens at once, whatever the count.
    if (count != 0 && ht) return;
    ChannelSwitchAction(pAd, Elem->Wcid, channel, offset);
}

void StaPeerPublicAction(PADAPTER pAd, PPORT pPort, UCHAR Bss2040Coexist) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "ACTION - StaPeerPublicAction  Bss2040Coexist = %x\n",
             Bss2040Coexist);
    // Goes on only if the peer asks for information, which is bit 0 of the coexistence field, and
    // the 20/40 flag is set on both the adapter and the port.
    if ((Bss2040Coexist & 0x1) == 0 || (pAd->OpStatusFlags & kOpStatus2040) == 0 ||
        (pPort->OpStatusFlags & kOpStatus2040) == 0)
        return;
    // Clears bits 1 and 2 and sets bit 0, leaving the rest: 0x06 becomes 0x01. The old channel
    // records are then dropped, so the scan requested below starts from an empty list.
    pPort->CommonCfg.BSSCoexist2040 = (pPort->CommonCfg.BSSCoexist2040 & ~0x6u) | 0x1u;
    MlmeClearScanChannelRecords(pAd, pPort);
    MLME_SCAN_REQ_STRUCT req;
    PlatformZeroMemory(&req, sizeof(req));
    MlmeCntScanParmFill(pAd, &req, nullptr, 0, kScanBssAny, kScan2040Coexist);
    // Set before the scan is queued, so the control machine is already in its waiting state when
    // the scan runs.
    pPort->CntlMachine.CurrState = kCntlWaitOidListScan;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ, sizeof(req), &req);
}

void PeerPublicAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr || Elem->MsgLen <= kHdr + 1) return;
    const UCHAR action = Elem->Msg[kHdr + 1];
    // A sender without a station index is heard only for actions 9 to 13, since P2P and GAS
    // exchanges take place before a peer is associated.
    if (Elem->Wcid >= BA_WCID_LIMIT && (action < 9 || action > 13)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "Port[%d] Ignore Public Action Frame - Action %x. \n",
                 pPort->PortNumber, action);
        return;
    }
    switch (action) {
        case 0:
            // The coexistence element has its ID and length at offsets 2 and 3 of the body, so the
            // information byte is at offset 4 and the frame must be longer than 28 bytes.
            if (InfraUp(pPort) && Elem->MsgLen > kHdr + 4) StaPeerPublicAction(pAd, pPort, Elem->Msg[kHdr + 4]);
            break;
        case 4:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "Spectrum. New Channel = %d, NewRegClass = %d \n",
                     ByteAt(Elem, kHdr + 5), ByteAt(Elem, kHdr + 4));
            break;
        case 9: {
            static constexpr UCHAR kWfaOui[3] = {0x50, 0x6F, 0x9A};
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "Port[%d]:: P2P Public Action. Vendor OUI+type = %x \n",
                     pPort->PortNumber, Elem->MsgLen >= kHdr + 6 ? KxGetLe32(&Elem->Msg[kHdr + 2]) : 0);
            // The length is tested first, so the OUI and type are compared only when they are
            // present. Vendor frames other than type 9 of this OUI are dropped.
            if (Elem->MsgLen < kHdr + 6 || !PlatformEqualMemory(&Elem->Msg[kHdr + 2], kWfaOui, 3) ||
                Elem->Msg[kHdr + 5] != 9)
                break;
            const UCHAR dev = pPort->P2PCfg.PortNumber;
            const PPORT pDev = dev < MAX_NUM_OF_PORTS ? pAd->PortList[dev] : nullptr;
            // The frame is handed to the P2P device port named in P2PCfg, which may differ from
            // the port that received it, and only while that port's discovery state is at least 1.
            if (pDev != nullptr && pDev->P2PCfg.P2PDiscoProvState >= 1) P2pPeerPublicAction(pAd, pDev, Elem);
            break;
        }
        case 10:
            // For this and the other three GAS actions only the presence of the action byte has
            // been checked, so the handlers have to bound their own reads.
            P2pPeerGASIntialReqAction(pAd, Elem);
            break;
        case 11:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "Public.  Action  GAS_INITIAL_RSP\n");
            P2pPeerGASIntialRspAction(pAd, Elem);
            break;
        case 12:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "Public.  Action  GAS_COMEBACK_REQ\n");
            P2pPeerGASComebackReqAction(pAd, Elem);
            break;
        case 13:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "Public.  Action  GAS_COMEBACK_RSP\n");
            P2pPeerGASComebackRspAction(pAd, Elem);
            break;
        default:
            break;
    }
}
