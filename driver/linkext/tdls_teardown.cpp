// TDLS teardown (by request, by the peer, before leaving the AP), the transmit of TDLS frames through the
// station transmit path, learning of direct-link candidates from outgoing traffic and the ageing of idle
// links. The actions run in the MLME runner, the learning call in the transmit path (one caller at a time,
// others turned away without waiting), the ageing in the one-second work.
#include <cstring>

#include "driver/chip/radio_power.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/linkext/linkext.h"
#include "driver/linkext/tdls.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/cntl.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

// Goes with the caller's __LINE__ into MlmeLocation, so each buffer taken here carries the place
// that asked for it.
constexpr ULONG kFileNumber = 78;
// Counted in passes of TdlsLinkMaintenance, so it equals seconds only while that function runs
// once a second.
constexpr ULONG kIdleLimitSeconds = 30;
constexpr UCHAR kSourceTdls = 0xFD;

// Returns nullptr when the allocation fails. Otherwise the caller owns the buffer and must hand it
// to MlmeFreeMemory on every path out.
PUCHAR TakeBuffer(PADAPTER pAd, ULONG Line) {
    PVOID p = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, Line), &p) != NDIS_STATUS_SUCCESS) return nullptr;
    return static_cast<PUCHAR>(p);
}

bool ZeroAddr(const UCHAR* a) {
    static const UCHAR z[MAC_ADDR_LEN] = {};
    return std::memcmp(a, z, MAC_ADDR_LEN) == 0;
}

// The Link Identifier with the link's roles.
void LinkIdOf(PPORT pPort, const TdlsLinkEntry* pLink, PUCHAR pOut) {
    // The initiator's address goes in before the responder's, whichever end this station is. Both
    // ends thus produce the same bytes, which the teardown MIC needs because it is computed over
    // this element.
    if (pLink->bInitiator)
        TdlsInsertLinkIdentifierIE(pOut, pPort->PortCfg.Bssid, pPort->CurrentAddress, pLink->MacAddr);
    else
        TdlsInsertLinkIdentifierIE(pOut, pPort->PortCfg.Bssid, pLink->MacAddr, pPort->CurrentAddress);
}

// A teardown for the link: through the AP or on the direct link; on a secured port with its FTIE and MIC.
ULONG BuildTearDown(PPORT pPort, const TdlsLinkEntry* pLink, USHORT Reason, BOOLEAN bViaAp, PUCHAR pBuf) {
    // n is the running length: it starts as the envelope's size and always points at the next free
    // byte of pBuf.
    ULONG n = TdlsBuildEnvelope(pPort, pBuf, bViaAp, pLink->MacAddr, ACTION_TDLS_TEARDOWN);
    // The reason goes out low byte first: 0x0102 is written as 02, then 01.
    pBuf[n++] = static_cast<UCHAR>(Reason);
    pBuf[n++] = static_cast<UCHAR>(Reason >> 8);
    UCHAR linkId[TDLS_LINK_ID_IE_LEN];
    LinkIdOf(pPort, pLink, linkId);
    if (TdlsPortSecured(pPort)) {
        // The FTIE is inserted without a MIC first, then TdlsTearDownMic computes the MIC over it
        // and writes the result into its MIC field. The link's nonces and TPK must still be in
        // place here, so a link has to be torn down on air before its entry is removed.
        PUCHAR ftie = pBuf + n;
        n += TdlsInsertFTIE(ftie, 0, nullptr, pLink->ANonce, pLink->SNonce);
        TdlsTearDownMic(pLink->TPK, linkId, Reason, pLink->Token, ftie, ftie + TDLS_FTIE_MIC_OFF);
    }
    std::memcpy(pBuf + n, linkId, TDLS_LINK_ID_IE_LEN);
    return n + TDLS_LINK_ID_IE_LEN;
}

}  // namespace

// Finds the original sender by the two DS bits of the second frame control byte. From the AP
// (0x02) it is address 3 at offset 16, since address 2 is then the BSSID; on a direct frame (0x00)
// it is address 2 at offset 10. A byte of 0x42 masks to 0x02 and gives offset 16. Other
// combinations give nullptr. The length is not checked here, so the caller must do it.
const UCHAR* TdlsFrameSender(const UCHAR* pFrame) {
    const UCHAR ds = pFrame[1] & 0x03;
    if (ds == 0x02) return pFrame + 16;
    if (ds == 0x00) return pFrame + 10;
    return nullptr;
}

// Null pointers, a frame shorter than the action header and a DS combination without a known
// sender all count as "not from this address". The length test has to come before TdlsFrameSender,
// which reads the header unchecked.
BOOLEAN TdlsFrameFrom(const UCHAR* pFrame, ULONG Length, const UCHAR* pAddr) {
    if (pFrame == nullptr || pAddr == nullptr || Length < TDLS_ACTION_HEADER_LEN) return FALSE;
    const UCHAR* pSender = TdlsFrameSender(pFrame);
    return pSender != nullptr && std::memcmp(pSender, pAddr, MAC_ADDR_LEN) == 0 ? TRUE : FALSE;
}

// Has no result: a frame dropped because of the adapter's state or a failed allocation looks to
// the caller like one that was sent. TdlsTearDownAction therefore removes its link either way.
void TdlsSendPacket(PADAPTER pAd, const UCHAR* pFrame, ULONG Length) {
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS) ||
        KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "TdlsSendPacket return (flag = %x)\n", pAd->Flags);
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "TdlsSendPacket=======>  Length=%d \n", Length);
    LeavePM4(pAd);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s() - LeavePM4\n", "TdlsSendPacket");
    PXCU pXcu = NdisCommonAllocateNetBufferList(pAd, 0, pFrame, Length);
    if (pXcu != nullptr) {
        pXcu->Source = kSourceTdls;
        const NDIS_STATUS s = XmitStaSendPacket(pAd, 0, pXcu, 0);
        // When the transmit path refuses the packet, it is completed here with the failure status,
        // so that it does not stay outstanding.
        if (s != NDIS_STATUS_SUCCESS) PlatformCompleteTxPacket(pAd, pXcu, s);
        if (pAd->pHifCfg != nullptr) NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
    }
    // Runs even when no packet could be allocated.
    NdisCommonUsbKickBulkOut(pAd);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "<=======TdlsSendPacket  Length=%d \n", Length);
}

// Sends the teardown first and drops the link afterwards, because BuildTearDown reads the peer
// address, roles, nonces and key from the entry that TdlsRemovePeer takes away.
void TdlsTearDownAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = TdlsPort(pAd);
    TdlsMlmeRequest req{};
    if (pPort == nullptr || Elem->PortNumber != 0 || Elem->MsgLen < sizeof(req)) return;
    std::memcpy(&req, Elem->Msg, sizeof(req));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "TDLS - TdlsTearDownAction() with ReasonCode=%d \n", req.Reason);
    PUCHAR pBuf = TakeBuffer(pAd, __LINE__);
    if (pBuf == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "TDLS - TdlsTearDownAction() allocate memory failed \n");
        return;
    }
    auto* pLink = static_cast<TdlsLinkEntry*>(req.pDLS);
    // The link arrives as a raw pointer inside a queued message, so it is accepted only if it lies
    // within the TDLSEntry array. The buffer is already taken at this point and has to be freed
    // before leaving.
    if (pLink == nullptr || pLink < pAd->StaCfg.TDLSEntry || pLink >= pAd->StaCfg.TDLSEntry + MAX_NUM_OF_TDLS_ENTRY) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "ERROR, pTDLS == NULL \n");
        MlmeFreeMemory(pAd, pBuf);
        return;
    }
    // An unreachable peer cannot be expected to hear the direct link, so that teardown goes
    // through the AP; all other reasons use the direct link. The ageing in TdlsLinkMaintenance
    // queues its request with this reason.
    const BOOLEAN viaAp = req.Reason == TDLS_REASON_UNREACHABLE ? TRUE : FALSE;
    const ULONG n = BuildTearDown(pPort, pLink, req.Reason, viaAp, pBuf);
    TdlsSendPacket(pAd, pBuf, n);
    MlmeFreeMemory(pAd, pBuf);
    TdlsCancelLinkTimer(pAd, pLink);
    TdlsRemovePeer(pAd, pLink);
}

// Checks run from cheap to costly: frame format, known link, sender, role, then on a secured port
// the FTIE and its MIC. The link is removed only after all of them pass.
void TdlsPeerTearDownAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = TdlsPort(pAd);
    if (!TdlsPortActive(pPort) || Elem->PortNumber != 0) return;
    TDLS_FRAME_INFO f;
    if (!PeerTdlsTearDownSanity(pAd, pPort, Elem->Msg, Elem->MsgLen, &f)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "TDLS - TdlsPeerTearDownAction() from %02x:%02x:%02x:%02x:%02x:%02x with ReasonCode=%d\n", f.SA[0],
             f.SA[1], f.SA[2], f.SA[3], f.SA[4], f.SA[5], f.ReasonCode);
    const INT i = TdlsSearchLinkId(pAd, f.PeerAddr);
    if (i < 0 || i >= static_cast<INT>(MAX_NUM_OF_TDLS_ENTRY) || ZeroAddr(f.PeerAddr)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "TDLS - TdlsPeerTearDownAction() invalid entry\n");
        return;
    }
    TdlsLinkEntry* pLink = &pAd->StaCfg.TDLSEntry[i];
    // Only the link's peer ends it (on an open link nothing else tells its teardown from a third station's), and
    // a frame from anyone else leaves the link's timer running too.
    if (!TdlsFrameFrom(Elem->Msg, Elem->MsgLen, pLink->MacAddr)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "TDLS - TdlsPeerTearDownAction() not sent by the link's peer, drop the teardown frame\n");
        return;
    }
    TdlsCancelLinkTimer(pAd, pLink);
    // The roles in the frame must agree with the stored ones, as the Link Identifier below is
    // built from the entry.
    if (pLink->bInitiator != f.bInitiator) return;
    if (TdlsPortSecured(pPort)) {
        const UCHAR* ft = f.FTIe;
        // The length is tested first, since the later comparisons read at fixed offsets in the
        // element. The two bytes after its header must be zero, and both nonces must be those of
        // this link's own handshake, which rejects a teardown belonging to an earlier one.
        if (f.FTLen != TDLS_FTIE_LEN || ft[2] != 0 || ft[3] != 0 ||
            std::memcmp(ft + TDLS_FTIE_SNONCE_OFF, pLink->SNonce, TDLS_NONCE_LEN) != 0 ||
            std::memcmp(ft + TDLS_FTIE_ANONCE_OFF, pLink->ANonce, TDLS_NONCE_LEN) != 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                     "TDLS - TdlsPeerTearDownAction() Invalid FTIE, drop the teardown frame\n");
            return;
        }
        UCHAR linkId[TDLS_LINK_ID_IE_LEN], mic[TDLS_MIC_LEN];
        // Built from the stored link instead of taken from the frame, so the MIC matches only if
        // the peer computed it for the same BSSID, addresses and roles.
        LinkIdOf(pPort, pLink, linkId);
        TdlsTearDownMic(pLink->TPK, linkId, f.ReasonCode, pLink->Token, ft, mic);
        if (!TdlsMicEqual(mic, ft + TDLS_FTIE_MIC_OFF)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                     "TDLS - TdlsPeerTearDownAction() MIC Error, drop the teardown frame\n");
            return;
        }
    }
    pLink->Status = TDLS_MODE_NONE;
    pLink->Valid = 0;
    TdlsCancelLinkTimer(pAd, pLink);
    TdlsRemovePeer(pAd, pLink);
}

// Only sends the frame, through the AP. The entry, its timer and the peer's table entry stay as
// they are, and the caller has to clear them. pLink must not be null.
void TdlsSendTdlsTearDownFrame(PADAPTER pAd, TdlsLinkEntry* pLink) {
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "Send TDLS TearDown Frame \n");
    PPORT pPort = TdlsPort(pAd);
    // Without a port no buffer is taken, so the failure trace below covers both cases.
    PUCHAR pBuf = pPort != nullptr ? TakeBuffer(pAd, __LINE__) : nullptr;
    if (pBuf == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "TdlsSendTdlsTearDownFrame() allocate memory failed \n");
        return;
    }
    const ULONG n = BuildTearDown(pPort, pLink, TDLS_REASON_UNSPECIFIED, TRUE, pBuf);
    TdlsSendPacket(pAd, pBuf, n);
    MlmeFreeMemory(pAd, pBuf);
}

void TdlsDiscoveryPacketLearnAndCheck(PADAPTER pAd, const UCHAR* pAddr) {
    STA_CFG& c = pAd->StaCfg;
    if (c.pTdlsSearchEntryPool == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s : pAd->StaCfg.pTdlsSearchEntryPool = NULL", __func__);
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "====> TdlsDiscoveryPacketLearnAndCheck\n");
    NdisAcquireSpinLock(&c.TdlsDiscoveryLock);
    if (c.bTdlsDiscoveryRunning) {
        NdisReleaseSpinLock(&c.TdlsDiscoveryLock);
        return;
    }
    // The lock guards only this flag and is not held during the search and the queueing. No path
    // between here and the clearing below may return, or learning would stay switched off.
    c.bTdlsDiscoveryRunning = TRUE;
    NdisReleaseSpinLock(&c.TdlsDiscoveryLock);
    const BOOLEAN learned = TdlsSearchTabInsert(pAd, pAddr);
    const INT idx = TdlsLinkSearch(pAd, pAddr);
    PPORT pPort = TdlsPort(pAd);
    // A setup request is queued only for an address the search table reports as learned and which
    // has no link yet.
    if (learned && idx < 0 && pPort != nullptr) {
        TdlsRequest req{};
        std::memcpy(req.MacAddr, pAddr, MAC_ADDR_LEN);
        req.Valid = 1;
        MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, CNTL_ZEV_OID_N6_SET_DLS_PARAM, sizeof(req), &req);
    }
    NdisAcquireSpinLock(&c.TdlsDiscoveryLock);
    c.bTdlsDiscoveryRunning = FALSE;
    NdisReleaseSpinLock(&c.TdlsDiscoveryLock);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "<==== TdlsDiscoveryPacketLearnAndCheck (Idx=%d, bValid=%d)\n", idx,
             learned);
}

void TdlsLinkMaintenance(PADAPTER pAd) {
    PPORT pPort = TdlsPort(pAd);
    if (pPort == nullptr) return;
    for (ULONG i = 0; i < MAX_NUM_OF_TDLS_ENTRY; ++i) {
        TdlsLinkEntry& t = pAd->StaCfg.TDLSEntry[i];
        if (t.Valid != 1 || t.Status < TDLS_MODE_CONNECTED) continue;
        PMAC_TAB_ENTRY e = MacTabFindEntryByWcid(pPort, t.Wcid);
        if (e == nullptr) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__,
                     __LINE__, t.Wcid);
            return;
        }
        // The table entry must still be a valid client with the link's own id; otherwise its idle
        // counter belongs to something else.
        if (!e->ValidAsCLI || e->Aid != t.Wcid) continue;
        PLATFORM_RW_LOCK_STATE lockState{};
        PlatformAcquireWriteLock(&pAd->MacTabPool.MacTabLock, &lockState);
        // Incremented before the comparison: a count of 28 becomes 29 and the link stays, a count
        // of 29 becomes 30 and it ages out.
        const ULONG idle = ++e->NoDataIdleCount;
        PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);
        if (idle < kIdleLimitSeconds) continue;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "ageout %02x:%02x:%02x:%02x:%02x:%02x from TDLS #%d after %d-sec silence\n", e->Addr[0], e->Addr[1],
                 e->Addr[2], e->Addr[3], e->Addr[4], e->Addr[5], static_cast<INT>(i),
                 static_cast<INT>(kIdleLimitSeconds));
        NdisAcquireSpinLock(&pAd->StaCfg.TdlsLinkLock);
        // Cleared before the request is queued, so that the next pass skips this link and does not
        // queue a second teardown while the first waits in the MLME queue.
        t.Valid = 0;
        t.Status = TDLS_MODE_NONE;
        NdisReleaseSpinLock(&pAd->StaCfg.TdlsLinkLock);
        TdlsMlmeRequest req{};
        MlmeCntDlsParmFill(pAd, &req, &t, TDLS_REASON_UNREACHABLE);
        MlmeEnqueue(pAd, pPort, MLME_MACHINE_TDLS, KX2_MLME_TDLS_TEARDOWN_REQ, CNTL_TDLS_REQ_LEN, &req);
    }
}
