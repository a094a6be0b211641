// Received data frames: QoS field removal, EAPOL recognition, U-APSD, the BSS and direct-link rules, the
// privacy exemptions, fragment reassembly and the hand-over to reordering, the MLME or the indication.
#include "driver/datapath/recv.h"
#include "driver/datapath/recv_frame.h"
#include "driver/frame/ndis_common.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/security/crypto/michael.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_go_rx.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kEapolSnap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
constexpr UCHAR kTdlsSnap[10] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x89, 0x0D, 0x02, 0x0C};
constexpr UCHAR kAcOfTid[8] = {1, 0, 0, 1, 2, 2, 3, 3};
constexpr ULONG P2P_STATE_CLIENT_OPERATING = 29;
constexpr ULONG P2P_STATE_GO_ASSOC = 27;
constexpr ULONG P2P_STATE_AP_ROLES = 30;
constexpr LONG WSC_STATE_EAP_TO_MLME = 5;
constexpr UCHAR EAPOL_TYPE_EAP_PACKET = 0;
constexpr UCHAR EAPOL_TYPE_KEY = 3;
constexpr UCHAR EAP_TYPE_IDENTITY = 1;
// NDIS_802_11_PRIVACY_FILTER: Ndis802_11PrivFilter8021xWEP, only 802.1X frames may come unencrypted.
constexpr ULONG PRIVACY_FILTER_8021X_ONLY = 1;
constexpr UCHAR kLlcSnapHeader[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

// The first eight bytes of a body as one word (both patterns start with an 8-byte SNAP header).
constexpr ULONGLONG Snap8(const UCHAR* p) {
    return static_cast<ULONGLONG>(KxGetLe32(p)) | (static_cast<ULONGLONG>(KxGetLe32(p + 4)) << 32);
}
constexpr ULONGLONG kEapolSnapWord = Snap8(kEapolSnap);
constexpr ULONGLONG kTdlsSnapWord = Snap8(kTdlsSnap);

// Word compares: the 8-byte EAPOL header, the 10-byte TDLS one.
bool IsEapol(const UCHAR* body, ULONG Length) { return Length >= sizeof(kEapolSnap) && Snap8(body) == kEapolSnapWord; }
bool IsTdls(const UCHAR* body, ULONG Length) {
    return Length >= sizeof(kTdlsSnap) && Snap8(body) == kTdlsSnapWord && body[8] == kTdlsSnap[8] &&
           body[9] == kTdlsSnap[9];
}

bool EapolToMlme(PADAPTER pAd, PPORT pPort) {
    return pAd->StaCfg.WpaState != 0 || pPort->WscControl.WscState >= WSC_STATE_EAP_TO_MLME;
}

// The port has clients of its own: the adapter's access point, the operating system's, or a group owner.
bool ServesClients(const ADAPTER* pAd, const PORT* pPort) {
    return pPort->SoftAP.bAPStart || pPort->PortType == PORT_TYPE_EXT_AP || pPort->bP2pGoStarted ||
           ApGoAcceptsFrames(pAd, pPort) != FALSE;
}

void ClearSlot(FRAG_FRAME* slot) {
    slot->RxLength = 0;
    slot->Sequence = 0;
    slot->LastFrag = 0;
    slot->Flags = 0;
    slot->bInUse = FALSE;
    slot->bProtected = FALSE;
    slot->LastPn = 0;
    slot->KeyCipher = CIPHER_NONE;
    PlatformZeroMemory(slot->KeyMaterial, sizeof(slot->KeyMaterial));
}

bool SlotKeyIs(const FRAG_FRAME& slot, const CIPHER_KEY& key) {
    if (slot.KeyCipher != key.CipherAlg) return false;
    return RxSameKeyFingerprint(slot.KeyMaterial, key.Key);
}

// A link whose frames must come protected: the operating system excludes unencrypted frames (or, NDIS 5.1,
// lets only 802.1X come unencrypted), or a cipher is configured. A plaintext fragment is never taken on such
// a link.
bool ProtectedLink(PADAPTER pAd, PPORT pPort) {
    return pPort->ExcludeUnencrypted == 1 || pAd->PrivacyFilterMode == PRIVACY_FILTER_8021X_ONLY ||
           pPort->PortCfg.WepStatus != DOT11_CIPHER_ALGO_NONE;
}

bool IsFragment(const UCHAR* pHeader) { return RxMoreFrag(pHeader) || RxFrag(pHeader) != 0; }

// TKIP: the Michael MIC of a reassembled MSDU, its last 8 bytes, over DA, SA, priority and the MSDU with
// the receive Michael key of the key the fragments came under. TRUE when it matches.
bool ReassembledMichaelMatches(const FRAG_FRAME& slot, const CIPHER_KEY& key) {
    const UCHAR* h = slot.Buffer;
    const ULONG body = slot.RxLength - RX_HDR_LEN;
    if (body < TKIP_MIC_SIZE) return false;
    const UCHAR* da = RxToDs(h) ? RxAddr3(h) : RxAddr1(h);
    const UCHAR* sa = RxFromDs(h) ? RxAddr3(h) : RxAddr2(h);
    MICHAEL_STATE m;
    MichaelStartMsdu(&m, da, sa, slot.Priority, key.RxMic);
    MichaelAppend(&m, h + RX_HDR_LEN, body - TKIP_MIC_SIZE);
    MichaelFinal(&m);
    const UCHAR* got = h + RX_HDR_LEN + body - TKIP_MIC_SIZE;
    UCHAR diff = 0;
    for (ULONG i = 0; i < TKIP_MIC_SIZE; ++i) diff = static_cast<UCHAR>(diff | (m.Mic[i] ^ got[i]));
    return diff == 0;
}

ULONGLONG Now() {
    LARGE_INTEGER t;
    KeQuerySystemTime(&t);
    return static_cast<ULONGLONG>(t.QuadPart);
}

// A further fragment belongs to the slot's frame only from the same transmitter, sequence number and TID,
// with the next fragment number, within the time-out, and (when protected) with the next PN under the
// same key: the same key id and WLAN index, and the same temporal key (a key put in between fragments
// ends the reassembly, even under the same key id).
bool FragmentFollows(const FRAG_FRAME& slot, const CIPHER_KEY& key, const UCHAR* pHeader, const RMAC_RXD* pRxD,
                     ULONG BodyLength) {
    if (!slot.bInUse || slot.Sequence != RxSequence(pHeader) || !RxSameAddr(slot.Transmitter, RxAddr2(pHeader)) ||
        slot.Tid != (pRxD->Tid & 0x7) || RxFrag(pHeader) != slot.LastFrag + 1)
        return false;
    if (slot.RxLength + BodyLength > MAX_REASSEMBLED_LEN) return false;
    if (Now() - slot.StartTime > FRAG_FRAME_TIMEOUT_100NS) return false;
    const bool prot = RxProtected(pHeader);
    if (prot != (slot.bProtected != 0)) return false;
    if (prot && (!pRxD->bPnValid || pRxD->KeyId != slot.KeyId || pRxD->RxDWlanIdx != slot.Wcid ||
                 pRxD->Pn != slot.LastPn + 1 || !SlotKeyIs(slot, key)))
        return false;
    return true;
}

// Dynamic WEP: an EAPOL-Key frame from the access point says whether the default key it delivers is a
// unicast (key-mapping) key. Body is the LLC/SNAP payload of a frame that passed the error checks.
void RecvSniffWepEapolKey(PPORT pPort, const UCHAR* pHeader, const UCHAR* body, ULONG BodyLength) {
    const ULONG wep = pPort->PortCfg.WepStatus;
    if (wep != DOT11_CIPHER_ALGO_WEP40 && wep != DOT11_CIPHER_ALGO_WEP104 && wep != DOT11_CIPHER_ALGO_WEP) return;
    if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) == 0 || !RxSameAddr(RxAddr2(pHeader), pPort->PortCfg.Bssid))
        return;
    // EAPOL header at body + 8: version, type, body length (big-endian); the key information byte at 31.
    if (!IsEapol(body, BodyLength) || BodyLength < 8 + 32 || body[8 + 1] != EAPOL_TYPE_KEY) return;
    const UCHAR keyInfo = body[8 + 31];
    const UCHAR keyIndex = keyInfo & 0x7F;
    if (keyIndex >= SHARE_KEY_NUM) return;
    const UCHAR unicast = (keyInfo >> 7) & 1;
    pPort->SharedKey[keyIndex].IsWepUnicastKey = unicast;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "[EAPOL-key packet] Size=%d, keyFlag=%d(%s), keyIndex=%d\n",
             (body[8 + 2] << 8) | body[8 + 3], unicast,
             unicast != 0 ? "Unicast (key mapping key)" : "Broadcast (default key)", keyIndex);
}

void ToMlme(PADAPTER pAd, PPORT pPort, const RMAC_RXD* pRxD, const CHAR* Samples, ULONG Length, PUCHAR pFrame) {
    MlmeEnqueueForRecv(pAd, pPort, pRxD->RxDWlanIdx, Samples[0], Samples[1], Samples[2], Length, pFrame);
}

// TRUE when the reordering took the frame, or its PN failed the replay test it had left to take when the
// frame goes up; FALSE when the caller indicates it.
BOOLEAN OfferToReordering(PADAPTER pAd, PPORT pPort, BOOLEAN bPool, PUCHAR pHeader, RMAC_RXD* pRxD, ULONG Length) {
    NdisAcquireSpinLock(&pPort->BATable.RxReorderLock);
    BOOLEAN taken = QosBADataParseWithReplay(pAd, pPort, bPool, 0, pHeader, pRxD->RxDWlanIdx, pRxD->Tid,
                                             RxSequence(pHeader), Length, &pRxD->ReplayTicket);
    // Not reordered: it goes up now, so its PN is taken now (after any held frames the call released).
    if (!taken && !RecvTakeReplayTicket(pAd, pPort, &pRxD->ReplayTicket)) taken = TRUE;
    NdisReleaseSpinLock(&pPort->BATable.RxReorderLock);
    return taken;
}

}  // namespace

[[gnu::noinline]] RX_FRAG_RESULT RecvReassembleFragment(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, PUCHAR pPayload,
                                                        RMAC_RXD* pRxD, ULONG BodyLength, UCHAR UserPriority,
                                                        const CIPHER_KEY* pKey, FRAG_FRAME** ppSlot) {
    RX_CFG* rx = pAd->pRxCfg;
    const UCHAR frag = RxFrag(pHeader);
    const bool more = RxMoreFrag(pHeader);
    const ULONG length = BodyLength + RX_HDR_LEN;
    FRAG_FRAME* slot = &rx->FragFrame[RxFragSlot(RxSequence(pHeader))];
    if (frag >= 1) {
        if (!FragmentFollows(*slot, *pKey, pHeader, pRxD, BodyLength)) {
            ClearSlot(slot);
            return RX_FRAG_HELD;
        }
        PlatformMoveMemory(slot->Buffer + slot->RxLength, pPayload, BodyLength);
        slot->RxLength += BodyLength;
        slot->LastFrag = frag;
        slot->LastPn = pRxD->Pn;
        slot->Flags = more ? 1 : 0;
        if (more) return RX_FRAG_HELD;
        // The reassembled frame goes on as one unfragmented frame.
        slot->Buffer[1] = static_cast<UCHAR>(slot->Buffer[1] & ~0x04);
        if (slot->bProtected && slot->KeyCipher == CIPHER_TKIP) {
            // The chip checks Michael on whole frames only: a fragmented MSDU's MIC is checked here, after
            // every fragment passed its replay test, and never goes up with the MSDU.
            if (!ReassembledMichaelMatches(*slot, *pKey)) {
                RecvReportMicFailure(pAd, pPort, slot->Buffer, pRxD);
                ClearSlot(slot);
                return RX_FRAG_HELD;
            }
            slot->RxLength -= TKIP_MIC_SIZE;
        }
        *ppSlot = slot;
        return RX_FRAG_DONE;
    }
    if (more) {
        // A first fragment: kept when it fits its slot.
        ClearSlot(slot);
        if (length > FRAG_FRAME_BUFFER_LEN || length > MAX_REASSEMBLED_LEN) return RX_FRAG_HELD;
        PlatformMoveMemory(slot->Buffer, pHeader, length);
        slot->RxLength = length;
        slot->Sequence = RxSequence(pHeader);
        slot->Flags = 1;
        slot->bInUse = TRUE;
        PlatformMoveMemory(slot->Transmitter, RxAddr2(pHeader), 6);
        slot->Tid = static_cast<UCHAR>(pRxD->Tid & 0x7);
        slot->bProtected = RxProtected(pHeader) ? TRUE : FALSE;
        slot->KeyId = pRxD->KeyId;
        slot->Wcid = pRxD->RxDWlanIdx;
        slot->Priority = UserPriority;
        if (slot->bProtected) {
            const CIPHER_KEY& key = *pKey;
            slot->KeyCipher = key.CipherAlg;
            PlatformMoveMemory(slot->KeyMaterial, key.Key, RX_KEY_FINGERPRINT_LEN);
        }
        slot->LastPn = pRxD->Pn;
        slot->StartTime = Now();
        slot->LastFrag = 0;
        // A protected first fragment whose PN the chip did not report cannot be followed.
        if (slot->bProtected && !pRxD->bPnValid) ClearSlot(slot);
        return RX_FRAG_HELD;
    }
    return RX_FRAG_NONE;
}

void RecvReleaseFragmentSlot(FRAG_FRAME* pSlot) {
    if (pSlot != nullptr) ClearSlot(pSlot);
}

BOOLEAN RecvAmsduIsPlainMsdu(const UCHAR* pFrame, ULONG Length) {
    if (pFrame == nullptr || Length < RX_HDR_LEN + sizeof(kLlcSnapHeader)) return FALSE;
    return PlatformEqualMemory(pFrame + RX_HDR_LEN, kLlcSnapHeader, sizeof(kLlcSnapHeader)) ? TRUE : FALSE;
}

BOOLEAN RecvEapolFromItsPeer(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, BOOLEAN bHold) {
    // The frame of the access point being associated, held until the link is up (its address checked), even
    // before the port's BSSID names it.
    if (bHold) return TRUE;
    const UCHAR* sender = RxAddr2(pHeader);
    const PMAC_TAB_ENTRY pClient = MacTabFindEntryByAddr(pPort, sender);
    // On the own access point: to it, from a client associated with it. Elsewhere: from the access point of the
    // link (no handshake runs over a direct link or in an IBSS).
    const bool allowed = ServesClients(pAd, pPort)
                             ? RxToDs(pHeader) && !RxFromDs(pHeader) && pClient != nullptr &&
                                   pClient->WlanIdxRole == ROLE_WLANIDX_CLIENT && pClient->Sst == SST_ASSOC
                             : RxFromDs(pHeader) && !RxToDs(pHeader) && RxSameAddr(sender, pPort->PortCfg.Bssid);
    if (!allowed)
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "Drop 802.1X frame of a sender that may not send it (seq %d)\n",
                 RxSequence(pHeader));
    return allowed ? TRUE : FALSE;
}

BOOLEAN RecvRefusePlaintextData(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, BOOLEAN bEapol) {
    if (RxProtected(pHeader) || pPort->bSafeModeEnabled == 1) return FALSE;
    const bool cipherLink = pPort->PortCfg.WepStatus != DOT11_CIPHER_ALGO_NONE;
    const bool only8021x = pAd->PrivacyFilterMode == PRIVACY_FILTER_8021X_ONLY;
    if (!cipherLink && !only8021x) return FALSE;
    if (bEapol) {
        // The driver's own supplicant judges its key frames itself (MIC and replay counter): an access point
        // that missed message 4 sends message 3 again in the clear, its pairwise key not yet in place. The
        // driver's authenticator takes its clients' frames by the rule below, as the access point's does.
        if (!ServesClients(pAd, pPort) && EapolToMlme(pAd, pPort)) return FALSE;
        // 802.1X in the clear belongs to the key handshakes before the sender's pairwise key is in place;
        // after that its frames come protected (a plaintext one is forged, or a handshake message replayed).
        const PMAC_TAB_ENTRY pSender = MacTabFindEntryByAddr(pPort, RxAddr2(pHeader));
        if (pSender == nullptr || pSender->PairwiseKey.KeyLen == 0 || pSender->PairwiseKey.CipherAlg == CIPHER_NONE)
            return FALSE;
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "Drop plaintext data on a protected link (seq %d, 802.1X %d)\n",
             RxSequence(pHeader), bEapol ? 1 : 0);
    (RxIsGroup(RxAddr1(pHeader)) ? pPort->MacMcastCounters : pPort->MacUcastCounters).ullWEPExcludedCount++;
    return TRUE;
}

NDIS_STATUS RecvCheckExemptionList(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, ULONG BodyLength) {
    const bool unicast = !RxIsGroup(RxAddr1(pHeader));
    const bool prot = RxProtected(pHeader);
    const UCHAR* body = pHeader + RX_HDR_LEN;
    const ULONG portSecured = pAd->StaCfg.PortSecured;
    if (BodyLength >= 8) {
        for (ULONG i = 0; i < pPort->PrivacyExemptionCount && pPort->PrivacyExemptionEntries != nullptr; ++i) {
            const DOT11_PRIVACY_EXEMPTION& e = pPort->PrivacyExemptionEntries[i];
            UCHAR stored[2];
            PlatformMoveMemory(stored, &e.usEtherType, 2);
            if (stored[0] != body[6] || stored[1] != body[7]) continue;
            const USHORT pt = e.usExemptionPacketType;
            if (!(pt == 3 || (pt == 1 && unicast) || (pt == 2 && !unicast))) continue;
            if (e.usExemptionActionType == 1) return prot ? NDIS_STATUS_NOT_ACCEPTED : NDIS_STATUS_SUCCESS;
            if (e.usExemptionActionType != 2) break;
            if (pPort->PortType == PORT_TYPE_EXT_AP || pPort->P2PCfg.P2PConnectState >= P2P_STATE_AP_ROLES) {
                const PMAC_TAB_ENTRY pEntry = MacTabFindEntryByAddr(pPort, RxAddr2(pHeader));
                return (!prot && unicast && pEntry != nullptr && MlmeInfoIsKeyEntryValid(pAd, pPort, pEntry->wcid))
                           ? NDIS_STATUS_NOT_ACCEPTED
                           : NDIS_STATUS_SUCCESS;
            }
            // 802.1X included: a plaintext EAPOL frame once the key-mapping key is in place is not the stack's.
            if (!prot && unicast && portSecured == WPA_802_1X_PORT_SECURED &&
                MlmeInfoFindKeyMappingKey(pAd, pPort, RxAddr2(pHeader)))
                return NDIS_STATUS_NOT_ACCEPTED;
            return NDIS_STATUS_SUCCESS;
        }
    }
    if (pPort->ExcludeUnencrypted == 1 && !prot && !RxMoreFrag(pHeader) && RxFrag(pHeader) == 0) {
        (unicast ? pPort->MacUcastCounters : pPort->MacMcastCounters).ullWEPExcludedCount++;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "<examption fail, ExcludeUnencrypted = %x\n",
                 pPort->ExcludeUnencrypted);
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    return NDIS_STATUS_SUCCESS;
}

// The data-frame steps of this file are built into it, but for the reassembly (one body for the common frame).
[[gnu::flatten]] void RecvProcessDataPkt(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, RMAC_RXD* pRxD, PUCHAR pPayload,
                                         ULONG FrameLength, ULONG BodyLength, ULONG HeaderLength, PUCHAR pHeaderArea,
                                         const CHAR* Samples) {
    (void)HeaderLength;
    (void)pHeaderArea;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_RX, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    const ULONG p2pState = pPort->P2PCfg.P2PConnectState;
    // A group owner has no link of its own: it takes its clients' frames while it accepts frames as group owner.
    const bool goAccepts = ApGoAcceptsFrames(pAd, pPort) != FALSE;
    if ((pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) == 0 && !goAccepts &&
        !((p2pState >= 14 && p2pState <= 23) || p2pState == P2P_STATE_GO_ASSOC))
        return;
    const bool noDs = !RxToDs(pHeader) && !RxFromDs(pHeader);
    const bool directLinkAllowed = pPort->DLSCapable != 0 && pPort->DirectMode <= 1;
    if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 && directLinkAllowed && pPort->DirectMode == 1 &&
        pRxD->UcastToMe && noDs && MacTabGetRoleByWcid(pPort, pRxD->RxDWlanIdx) == ROLE_WLANIDX_CLIENT) {
        PMAC_TAB_ENTRY pLink = MacTableLookup(pAd, pPort, RxAddr2(pHeader));
        if (pLink != nullptr && pLink->Aid == pRxD->RxDWlanIdx) {
            PLATFORM_RW_LOCK_STATE lockState;
            PlatformAcquireWriteLock(&pAd->MacTabPool.MacTabLock, &lockState);
            pLink->NoDataIdleCount = 0;
            PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);
        }
    }
    const bool qos = (RxFcSubType(pHeader) & RX_SUBTYPE_QOS_BIT) != 0;
    UCHAR up = 0;
    BOOLEAN bPool = FALSE;
    UCHAR qosControl = 0;
    if (qos) {
        // A QoS frame without its 2-byte QoS Control, and the QoS Null frame, carry nothing to indicate.
        if (BodyLength < 2 || RxFcSubType(pHeader) == RX_SUBTYPE_QOS_NULL) return;
        up = static_cast<UCHAR>(pRxD->Tid & 0x7);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "Qos data, UserPriority = %d\n", up);
        qosControl = pPayload[0];
        // The frame carries an A-MSDU when its QoS Control says so (bit 7, A-MSDU Present): it then goes
        // to the subframe splitter.
        bPool = (qosControl & 0x80) != 0 ? TRUE : FALSE;
        pHeader[0] = static_cast<UCHAR>(pHeader[0] & ~(RX_SUBTYPE_QOS_BIT << 4));
        pPayload += 2;
        BodyLength -= 2;
    }
    BOOLEAN bEapol = FALSE;
    BOOLEAN bHold = FALSE;
    RX_CFG* rx = pAd->pRxCfg;
    // An A-MSDU's body is subframes: its first subframe header never makes it an 802.1X frame.
    if (!bPool && IsEapol(pPayload, BodyLength)) {
        bEapol = TRUE;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX,
                 "RxDone- EAPOL Frame ((pHeader->Sequence = %d))  (pHeader->FC.Retry = %d) bQueueEAPOL = %x\n",
                 RxSequence(pHeader), RxRetry(pHeader) ? 1 : 0, rx->bQueueEAPOL);
        // Only the access point being associated gets its frame held: another address's EAPOL frame then
        // meets the BSS check like any other frame. What is held already stays until RecvHoldEapol, under the
        // hold's lock, decides whether this frame takes its place (a message 1 keeps it from other frames).
        if (RecvHoldsEapolFrom(pAd, RxAddr2(pHeader))) {
            bHold = TRUE;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "QueueEAPOLFrame true\n");
        }
    }
    if (pRxD->RxDBssidIdx == RXD_BSSID_IDX_NONE && !bEapol) return;
    // 802.1X comes only from the one peer that may send it, whatever the BSS and direct-link rules take.
    if (bEapol && !RecvEapolFromItsPeer(pAd, pPort, pHeader, bHold)) return;
    if ((RxFcSubType(pHeader) & RX_SUBTYPE_NULL_BIT) != 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "RxDone- drop NULL frame(subtype=%d, wcid=%d, FrDs=%d, ToDs=%d)\n",
                 RxFcSubType(pHeader), pRxD->RxDWlanIdx, RxFromDs(pHeader) ? 1 : 0, RxToDs(pHeader) ? 1 : 0);
        return;
    }
    if (pAd->pHifCfg != nullptr) pAd->pHifCfg->RxDataOneSecCount++;
    if (pPort->CommonCfg.bAPSDCapable && pPort->bAPSDAssociated && qos) {
        if ((qosControl & 0x10) != 0) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "RxDone- Rcv EOSP frame, driver may fall into sleep\n");
            if ((pAd->OpStatusFlags & fOP_STATUS_DOZE) == 0) MlmeSetPsm(pAd, PWR_SAVE);
        }
        if (p2pState == P2P_STATE_CLIENT_OPERATING) pPort->GoMoreData[kAcOfTid[up]] = RxMoreData(pHeader) ? 1 : 0;
    }
    if (!directLinkAllowed) {
        // The own network is the one the frame's BSSID field names (Address 2 for frames from the AP).
        const UCHAR* bssid = RxBssidField(pHeader);
        if ((bssid == nullptr || !RxSameAddr(bssid, pPort->PortCfg.Bssid)) && !bHold) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "Drop this data frame,not my bss ,pPort = %d\n",
                     pPort->PortNumber);
            return;
        }
    } else if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 && pRxD->RxDWlanIdx != RXD_WLAN_IDX_NONE && noDs &&
               MacTabGetRoleByWcid(pPort, pRxD->RxDWlanIdx) == ROLE_WLANIDX_CLIENT) {
        // A frame of a direct link, seen as if the access point had relayed it.
        pHeader[1] = static_cast<UCHAR>((pHeader[1] & ~0x01) | 0x02);
        for (ULONG i = 0; i < 6; ++i) {
            const UCHAR a2 = pHeader[10 + i];
            pHeader[10 + i] = pHeader[16 + i];
            pHeader[16 + i] = a2;
        }
    }
    // A retried frame of the access point under a receive session, once per peer: the port's RTS/CTS
    // protection request, which the next link up reads to decide from its cipher whether that link refuses
    // receive sessions.
    if (!pRxD->NoReorder && RxRetry(pHeader)) {
        PMAC_TAB_ENTRY peer = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        if (peer != nullptr && peer->bAtherosProtect == 0) {
            peer->bAtherosProtect = 1;
            pPort->bCheckCipherForRxBA = 1;
        }
    }
    if (pPayload != pHeader + RX_HDR_LEN) {
        // The header moves towards the payload over itself: copied from its last byte down.
        PUCHAR moved = pPayload - RX_HDR_LEN;
        for (ULONG i = RX_HDR_LEN; i-- > 0;) moved[i] = pHeader[i];
        pHeader = moved;
        pHeader[0] = static_cast<UCHAR>(pHeader[0] & ~(RX_SUBTYPE_QOS_BIT << 4));
    }
    RecvSniffWepEapolKey(pPort, pHeader, pPayload, BodyLength);
    const bool fragment = IsFragment(pHeader);
    if (fragment && !RxProtected(pHeader) && ProtectedLink(pAd, pPort)) {
        // A plaintext fragment on a protected link: it could complete a protected frame or start one
        // that the exemptions never see whole.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "Drop plaintext fragment on a protected link (seq %d frag %d)\n",
                 RxSequence(pHeader), RxFrag(pHeader));
        (pRxD->UcastToMe ? pPort->MacUcastCounters : pPort->MacMcastCounters).ullWEPExcludedCount++;
        return;
    }
    if (!fragment && RecvRefusePlaintextData(pAd, pPort, pHeader, bEapol)) return;
    // A fragment's body is only a piece of its MSDU: the exemptions judge the reassembled frame.
    // 802.1X frames meet the operating system's exemptions like any other, but those of the driver's own
    // supplicant, which never reach the operating system.
    if (!fragment && pPort->bSafeModeEnabled != 1 && !(bEapol && EapolToMlme(pAd, pPort)) &&
        RecvCheckExemptionList(pAd, pPort, pHeader, BodyLength) != 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "CheckExemptionLis fail\n");
        return;
    }
    if (pRxD->Bcast || pRxD->Mcast) {
        RecvProcessBcastDataPkt(pAd, pPort, pHeader, pRxD, BodyLength, up);
    } else if (pRxD->UcastToMe || pAd->StaCfg.BssType == BSS_TYPE_MONITOR) {
        RecvProcessUnicastDataPkt(pAd, pPort, pHeader, pPayload, pRxD, FrameLength, BodyLength, up, bEapol, bPool,
                                  bHold, Samples);
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "NdisCommonRecvStaPacket: should not be run here\n");
    }
}

void RecvProcessUnicastDataPkt(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, PUCHAR pPayload, RMAC_RXD* pRxD,
                               ULONG FrameLength, ULONG BodyLength, UCHAR UserPriority, BOOLEAN bEapol, BOOLEAN bPool,
                               BOOLEAN bHold, const CHAR* Samples) {
    (void)FrameLength;
    if (BodyLength == 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "%s: Discard the data packet with zero payload, seq(%d)\n", __func__,
                 RxSequence(pHeader));
        return;
    }
    pAd->OneSecRxOkDataCnt++;
    RX_CFG* rx = pAd->pRxCfg;
    const UCHAR frag = RxFrag(pHeader);
    const bool more = RxMoreFrag(pHeader);
    const ULONG length = BodyLength + RX_HDR_LEN;
    const LONG wsc = pPort->WscControl.WscState;
    if (frag == 0 && !more) {
        // bEapol: the body starts with the EAPOL LLC/SNAP header (the caller's test of the same bytes).
        const bool toMlme = (bEapol && EapolToMlme(pAd, pPort)) || IsTdls(pPayload, BodyLength);
        const bool identity = bEapol && wsc >= 1 && wsc <= 4 && BodyLength > 16 &&
                              pPayload[9] == EAPOL_TYPE_EAP_PACKET && pPayload[16] == EAP_TYPE_IDENTITY;
        // A frame that goes elsewhere than to reordering takes the PN it left for reordering now.
        if ((toMlme || identity) && !RecvTakeReplayTicket(pAd, pPort, &pRxD->ReplayTicket)) return;
        if (toMlme) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX,
                     "!!! report EAPOL/AIRONET DATA to MLME (non-fragmented packet) (len=%d) !!!\n", length);
            ToMlme(pAd, pPort, pRxD, Samples, length, pHeader);
            return;
        }
        if (identity) {
            if (pPort->bQueueEapIdentity && length <= RX_HELD_FRAME_BUFFER_LEN) {
                PlatformMoveMemory(pPort->QueuedEapIdentity, pHeader, length);
                pPort->QueuedEapIdentityLen = length;
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX,
                         "%s: Queue the EAP-Identify packet (pHeader->Sequence = %d; pAd->pRxCfg->RxEAPOLLen = %d)\n",
                         __func__, RxSequence(pHeader), length);
            }
            return;
        }
    }
    // An unfragmented frame has nothing to reassemble (the reassembly would hand it straight back).
    if (pPort->bSafeModeEnabled == 0 && (frag != 0 || more)) {
        FRAG_FRAME* slot = nullptr;
        const RX_FRAG_RESULT r = RecvReassembleFragment(pAd, pPort, pHeader, pPayload, pRxD, BodyLength, UserPriority,
                                                        RecvFrameKey(pPort, pRxD), &slot);
        if (r == RX_FRAG_HELD) return;
        if (r == RX_FRAG_DONE) {
            const ULONG total = slot->RxLength;
            const bool eapolWhole = IsEapol(slot->Buffer + RX_HDR_LEN, total - RX_HDR_LEN);
            if (pPort->bSafeModeEnabled != 1 &&
                RecvCheckExemptionList(pAd, pPort, slot->Buffer, total - RX_HDR_LEN) != 0) {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "CheckExemptionLis fail (reassembled frame)\n");
            } else if (eapolWhole && EapolToMlme(pAd, pPort)) {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX,
                         "!!! report EAPOL/AIRONET DATA to MLME (reconstructed fragmented packet) (len=%d) !!!\n",
                         total);
                ToMlme(pAd, pPort, pRxD, Samples, total, slot->Buffer);
            } else {
                NdisCommonReportEthFrameToLLC(pAd, pPort, slot->Buffer, total, UserPriority, 0, 0);
            }
            ClearSlot(slot);
            return;
        }
    }
    FRAG_FRAME* slot = &rx->FragFrame[RxFragSlot(RxSequence(pHeader))];
    if (bPool) {
        if (pRxD->NoReorder || !OfferToReordering(pAd, pPort, TRUE, pHeader, pRxD, length))
            NdisCommonReportFrameFromPool(pAd, pPort, pHeader, length, UserPriority, 1);
    } else if (!pRxD->NoReorder) {
        if (!OfferToReordering(pAd, pPort, FALSE, pHeader, pRxD, length))
            NdisCommonReportEthFrameToLLC(pAd, pPort, pHeader, length, UserPriority, 0, 0);
    } else if (bHold) {
        RecvHoldEapol(pAd, pPort, pHeader, length, UserPriority);
    } else {
        NdisCommonReportEthFrameToLLC(pAd, pPort, pHeader, length, UserPriority, 0, 0);
    }
    if (!slot->bInUse) slot->LastFrag = frag;
}

void RecvProcessBcastDataPkt(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, const RMAC_RXD* pRxD, ULONG BodyLength,
                             UCHAR UserPriority) {
    (void)pRxD;
    pAd->RxBcastMcastCount++;
    // Group frames are never fragmented: a last fragment (number 1 or more, More Fragments clear) is no
    // whole frame either.
    if (RxMoreFrag(pHeader) || RxFrag(pHeader) != 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "Drop Mcast/Bcast frame with fragment bit on\n");
        return;
    }
    if (RxFromDs(pHeader) && RxSameAddr(RxAddr3(pHeader), pPort->CurrentAddress)) return;
    NdisCommonReportEthFrameToLLC(pAd, pPort, pHeader, BodyLength + RX_HDR_LEN, UserPriority, 0, 0);
}
