// Checks of association responses, authentication, deauthentication and disassociation frames, probe
// requests and the connection-control machine's request records. Run in the MLME handler's actions.
#include "driver/sta/sanity.h"
#include "driver/frame/platform_memory.h"
#include "driver/sta/ie_parse.h"
#include "platform/trace/trace.h"

namespace {

// The elements of an association response start behind these six bytes, at offset 24 + 6 = 30.
constexpr ULONG LENGTH_ASSOC_RSP_FIXED = 6;  // capability, status, AID
constexpr ULONG LENGTH_AUTH_FIXED = 6;       // algorithm, sequence, status
constexpr ULONG LENGTH_REASON = 2;
// A shared-key challenge frame: header, fixed fields, the challenge element's ID and length, the text.
constexpr ULONG LENGTH_AUTH_CHALLENGE = LENGTH_802_11 + LENGTH_AUTH_FIXED + 2 + CIPHER_TEXT_LEN;
// Bit 7 of the RSN capabilities field. PeerDisassocSanity looks for it in the adapter's own
// capabilities and in those of the access point.
constexpr USHORT MFPC = 0x0080;  // RSN capabilities: management-frame protection capable

// The lowest bit of an address's first byte marks a group. Broadcast, FF in all six bytes, counts
// as one too.
bool IsGroupAddress(const UCHAR* pAddr) { return (pAddr[0] & 0x01) != 0; }

// Zeroing the record makes each length 0, which stands for an absent element. The secondary
// channel offset needs a default of its own, because 0 is a valid announcement there: no secondary
// channel.
void SetAssocRspDefaults(PEER_ASSOC_RSP_FIELDS* f) {
    PlatformZeroMemory(f, sizeof(*f));
    f->NewExtChannelOffset = EXTCHA_UNCHANGED;
}

}  // namespace

// TRUE means well formed, not accepted: the caller must look at Status before it uses any other
// field. On FALSE the record may be partly filled, since elements are stored while the walk goes
// on.
BOOLEAN PeerAssocRspSanity(PADAPTER pAd, PPORT pPort, const VOID* Msg, ULONG MsgLen, PEER_ASSOC_RSP_FIELDS* f) {
    (void)pAd;
    SetAssocRspDefaults(f);
    const auto* frame = static_cast<const UCHAR*>(Msg);
    // The first test asks for 28 bytes, header, capability and status, so that a refusal ending
    // after its status can still be reported. A successful response has to pass the 30-byte test
    // further down.
    if (frame == nullptr || MsgLen < LENGTH_802_11 + 4) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s fail - frame too short (len=%u)\n", __func__, MsgLen);
        return FALSE;
    }
    const UCHAR* body = frame + LENGTH_802_11;
    PlatformMoveMemory(f->Addr2, frame + 10, MAC_ADDR_LEN);
    f->CapabilityInfo = IeReadLe16(body);
    f->Status = IeReadLe16(body + 2);
    // A refusal ends here with the address, capability and status set. The AID, the rates and the
    // element fields keep their defaults.
    if (f->Status != 0) return TRUE;

    // The AID and the supported rates element, whole, must follow.
    if (MsgLen < LENGTH_802_11 + LENGTH_ASSOC_RSP_FIXED) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s fail - no AID (len=%u)\n", __func__, MsgLen);
        return FALSE;
    }
    // The two top bits of the AID field are set on the air and do not belong to the number: 0xC001
    // gives AID 1.
    f->Aid = IeReadLe16(body + 4) & 0x3FFF;
    IE_CURSOR cursor = {frame, MsgLen, LENGTH_802_11 + LENGTH_ASSOC_RSP_FIXED};
    const UCHAR* pEid = nullptr;
    // The rates must be the first element. The upper bound protects the copy into SupRate; a
    // length of 0 passes and leaves SupRateLen at 0.
    if (IeCursorNext(&cursor, &pEid) != IE_NEXT_ELEMENT || pEid[0] != IE_SUPP_RATES ||
        pEid[1] > MAX_LEN_OF_SUPPORTED_RATES) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s fail - wrong SupportedRates IE\n", __func__);
        return FALSE;
    }
    PlatformMoveMemory(f->SupRate, pEid + 2, pEid[1]);
    f->SupRateLen = pEid[1];

    // On a port whose own PHY mode is not HT, the HT elements and the secondary channel offset are
    // passed over without an error. The VHT cases below do not depend on this flag.
    const BOOLEAN bHt = IsHtPhyMode(pPort->CommonCfg.PhyMode) ? TRUE : FALSE;
    BOOLEAN bVhtCapSeen = FALSE;
    BOOLEAN bVhtOpSeen = FALSE;
    // From here on the elements may come in any order. When one is repeated, the last well-formed
    // copy overwrites the earlier ones.
    for (;;) {
        const IE_NEXT next = IeCursorNext(&cursor, &pEid);
        if (next == IE_NEXT_END) break;
        if (next == IE_NEXT_MALFORMED) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s fail - malformed element (len=%u)\n", __func__, MsgLen);
            return FALSE;
        }
        const UCHAR len = pEid[1];
        const UCHAR* c = pEid + 2;
        switch (pEid[0]) {
            case IE_HT_CAP:
            case IE_HT_CAP2:
                if (!bHt) break;
                // This is a minimum: a longer element is accepted and its leading SIZE_HT_CAP_IE
                // bytes are copied. A shorter one is logged and skipped, and the response stays
                // valid.
                if (len < SIZE_HT_CAP_IE) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_HT_CAP.\n", __func__);
                } else {
                    PlatformMoveMemory(&f->HtCapability, c, SIZE_HT_CAP_IE);
                    f->HtCapabilityLen = SIZE_HT_CAP_IE;
                }
                break;
            case IE_EXT_SUPP_RATES:
                // Up to 12 extended rates are taken. A longer element is skipped whole, so
                // ExtRateLen keeps its earlier value.
                if (len < 13) {
                    PlatformMoveMemory(f->ExtRate, c, len);
                    f->ExtRateLen = len;
                }
                break;
            case IE_ADD_HT:
            case IE_ADD_HT2:
                if (!bHt) break;
                if (len < SIZE_ADD_HT_INFO_IE) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_ADD_HT.\n", __func__);
                } else {
                    PlatformMoveMemory(&f->AddHtInfo, c, SIZE_ADD_HT_INFO_IE);
                    f->AddHtInfoLen = SIZE_ADD_HT_INFO_IE;
                }
                break;
            case IE_NEW_EXT_CHA_OFFSET:
                if (!bHt) break;
                if (len == 1)
                    f->NewExtChannelOffset = c[0];
                else
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_NEW_EXT_CHA_OFFSET.\n", __func__);
                break;
            case IE_EXT_CAPABILITY:
                // A shorter element fills just the leading bytes, and the others keep their zero
                // default. A longer one is ignored here, whereas the beacon parser cuts it to
                // EXT_CAP_INFO_LEN.
                if (len <= EXT_CAP_INFO_LEN)
                    PlatformMoveMemory(f->ExtCapInfo, c, len);
                else
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s: IE_EXT_CAPABILITY, length is too large (%d)\n",
                             __func__, len);
                break;
            case IE_VHT_CAP:
                // Unlike the HT elements, the VHT ones must have the exact length, and the seen
                // flag is set together with the copy.
                if (len == SIZE_OF_VHT_CAP_IE) {
                    PlatformMoveMemory(&f->VhtCapability, c, SIZE_OF_VHT_CAP_IE);
                    bVhtCapSeen = TRUE;
                } else {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_VHT_CAP. \n", __func__);
                }
                break;
            case IE_VHT_OP:
                if (len == SIZE_OF_VHT_OP_IE) {
                    PlatformMoveMemory(&f->VhtOpInfo, c, SIZE_OF_VHT_OP_IE);
                    bVhtOpSeen = TRUE;
                } else {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_VHT_OP. \n", __func__);
                }
                break;
            case IE_VENDOR_SPECIFIC:
                // The prefix comparisons below look at the OUI and the type byte, so an element
                // too short to hold them is left out first.
                if (len < VENDOR_IE_MIN_LEN) break;
                if (len == QUORIN_IE_LEN && IeStartsWith(pEid, QUORIN_OUI, 3)) {
                    f->QuorinIeFlags = IeQuorinFlags(pEid);
                    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA, "%s: Get Quorin Ie = 0x%x\n", __func__,
                             f->QuorinIeFlags);
                }
                // Just the length of the Wi-Fi Direct element is recorded, as a sign of its
                // presence; its content is not kept.
                if (IeStartsWith(pEid, WFA_P2P_OUI_TYPE, 4)) {
                    f->P2pIeLen = len;
                    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA, "%s: Get P2P IE = %x\n", __func__, len);
                }
                // The WMM Parameter element alone sets EdcaParm here. The beacon parser also takes
                // the WMM Information element.
                if (len == WMM_PARM_IE_LEN && IeStartsWith(pEid, WMM_PARM_OUI_TYPE, 6))
                    IeParseWmmParameter(pEid, &f->EdcaParm);
                break;
            default:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA, "%s - ignore unrecognized EID = %d\n", __func__, pEid[0]);
                break;
        }
    }
    // VHT counts when both elements were stored. With VHT Capabilities alone, VhtCapability is
    // filled but the flag stays FALSE.
    f->bVhtCapable = (bVhtCapSeen && bVhtOpSeen) ? TRUE : FALSE;
    return TRUE;
}

// The outputs are cleared first and filled after the last check, so a refused frame leaves a zero
// address and reason 0.
BOOLEAN PeerDisassocSanity(PADAPTER pAd, const VOID* Msg, ULONG MsgLen, PUCHAR pAddr2, PUSHORT pReason) {
    PlatformZeroMemory(pAddr2, MAC_ADDR_LEN);
    *pReason = 0;
    const auto* frame = static_cast<const UCHAR*>(Msg);
    if (frame == nullptr || MsgLen < LENGTH_802_11 + LENGTH_REASON) return FALSE;
    // Offset 4 holds the receiver address. A frame to a single station skips the protection test;
    // one to a group must pass it.
    if (IsGroupAddress(frame + 4)) {
        // The range test has to come before the array access. An index outside the list gives no
        // port, and the group frame is then refused.
        const PPORT pPort = pAd->ucActivePortNum < MAX_NUM_OF_PORTS ? pAd->PortList[pAd->ucActivePortNum] : nullptr;
        // Protection counts as in use when the adapter and the access point both announce the
        // capability and the port's cipher is CCMP. If one of the three is missing, the group
        // frame is dropped.
        const bool bMfp = pPort != nullptr && (pAd->PmfCfg.RSNCapability & MFPC) &&
                          (pPort->PortCfg.ApRsnCapability & MFPC) && pPort->PortCfg.WepStatus == DOT11_CIPHER_ALGO_CCMP;
        if (!bMfp) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s fail - group address without protection\n", __func__);
            return FALSE;
        }
    }
    PlatformMoveMemory(pAddr2, frame + 10, MAC_ADDR_LEN);
    *pReason = IeReadLe16(frame + LENGTH_802_11);
    return TRUE;
}

// Once the length test is passed, address, algorithm, sequence and status are written even if
// FALSE follows. The challenge buffer stays zero unless a shared-key frame with sequence 2 or 3
// brings a valid text.
BOOLEAN PeerAuthSanity(PADAPTER pAd, const VOID* Msg, ULONG MsgLen, PUCHAR pAddr, PUSHORT pAlg, PUSHORT pSeq,
                       PUSHORT pStatus, PUCHAR pChlgText) {
    (void)pAd;
    PlatformZeroMemory(pAddr, MAC_ADDR_LEN);
    *pAlg = 0;
    *pSeq = 0;
    *pStatus = 0;
    PlatformZeroMemory(pChlgText, CIPHER_TEXT_LEN);
    const auto* frame = static_cast<const UCHAR*>(Msg);
    if (frame == nullptr || MsgLen < LENGTH_802_11 + LENGTH_AUTH_FIXED) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "PeerAuthSanity fail - frame too short (len=%u)\n", MsgLen);
        return FALSE;
    }
    const UCHAR* body = frame + LENGTH_802_11;
    PlatformMoveMemory(pAddr, frame + 10, MAC_ADDR_LEN);
    *pAlg = IeReadLe16(body);
    *pSeq = IeReadLe16(body + 2);
    *pStatus = IeReadLe16(body + 4);
    // Open authentication has two frames, request 1 and response 2. Both pass whatever their
    // status is, so the caller must still read it.
    if (*pAlg == AUTH_MODE_OPEN) {
        if (*pSeq == 1 || *pSeq == 2) return TRUE;
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "PeerAuthSanity fail - wrong Seg#(=%d)\n", *pSeq);
        return FALSE;
    }
    if (*pAlg != AUTH_MODE_KEY) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "PeerAuthSanity fail - wrong algorithm(=%d)\n", *pAlg);
        return FALSE;
    }
    // Shared-key authentication has four frames. The request (1) and the final result (4) carry no
    // challenge and need no further test.
    if (*pSeq == 1 || *pSeq == 4) return TRUE;
    if (*pSeq != 2 && *pSeq != 3) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "PeerAuthSanity fail - wrong Seg#(=%d)\n", *pSeq);
        return FALSE;
    }
    // A refusal carries no challenge; the machine reads its status.
    if (*pSeq == 2 && *pStatus != 0) return TRUE;
    // The length is tested first, because body[6] and body[7] may lie past the end of a short
    // frame. The element ID is compared as plain text, so a sequence 3 frame, which is sent
    // WEP-encrypted, must already be decrypted.
    if (MsgLen < LENGTH_AUTH_CHALLENGE || body[6] != IE_CHALLENGE_TEXT || body[7] != CIPHER_TEXT_LEN) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "PeerAuthSanity fail - wrong challenge text (len=%u)\n", MsgLen);
        return FALSE;
    }
    PlatformMoveMemory(pChlgText, body + 8, CIPHER_TEXT_LEN);
    return TRUE;
}

// A probe request has no fixed fields, so its elements start right after the header. The SSID must
// come first and the supported rates second.
BOOLEAN PeerProbeReqSanity(PADAPTER pAd, const VOID* Msg, ULONG MsgLen, PUCHAR pAddr2, PUCHAR pSsid, PUCHAR pSsidLen) {
    PlatformZeroMemory(pAddr2, MAC_ADDR_LEN);
    *pSsidLen = 0;
    const auto* frame = static_cast<const UCHAR*>(Msg);
    if (frame == nullptr || MsgLen < LENGTH_802_11) return FALSE;
    PlatformMoveMemory(pAddr2, frame + 10, MAC_ADDR_LEN);
    IE_CURSOR cursor = {frame, MsgLen, LENGTH_802_11};
    const UCHAR* pEid = nullptr;
    // The limit protects the caller's SSID buffer. Length 0, the wildcard SSID, passes.
    if (IeCursorNext(&cursor, &pEid) != IE_NEXT_ELEMENT || pEid[0] != IE_SSID || pEid[1] > MAX_LEN_OF_SSID) {
        // The log prints -1 for an ID or length byte that lies beyond the frame, so nothing is
        // read past its end.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "PeerProbeReqSanity fail - wrong SSID IE(Type=%d,Len=%d)\n",
                 MsgLen > LENGTH_802_11 ? frame[LENGTH_802_11] : -1,
                 MsgLen > LENGTH_802_11 + 1 ? frame[LENGTH_802_11 + 1] : -1);
        return FALSE;
    }
    // The SSID is not terminated; its length is in pSsidLen. Both are already written if the rates
    // test below fails.
    PlatformMoveMemory(pSsid, pEid + 2, pEid[1]);
    *pSsidLen = pEid[1];
    if (IeCursorNext(&cursor, &pEid) != IE_NEXT_ELEMENT || pEid[0] != IE_SUPP_RATES) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "PeerProbeReqSanity fail - wrong SupportRates IE(Type=%d,Len=%d)\n",
                 cursor.Offset < MsgLen ? frame[cursor.Offset] : -1,
                 cursor.Offset + 1 < MsgLen ? frame[cursor.Offset + 1] : -1);
        return FALSE;
    }
    // An 802.11b peer lists four rates and is refused in this mode; a peer with all eight in this
    // element passes.
    if (pAd->StaCfg.AdhocMode == ADHOC_11G_ONLY && pEid[1] < 8) return FALSE;
    return TRUE;
}

BOOLEAN MlmeStartReqSanity(PADAPTER pAd, const VOID* Msg, ULONG MsgLen, PUCHAR pSsid, PUCHAR pSsidLen) {
    (void)pAd;
    *pSsidLen = 0;
    if (Msg == nullptr || MsgLen < sizeof(MLME_START_REQ_STRUCT)) return FALSE;
    MLME_START_REQ_STRUCT req;
    PlatformMoveMemory(&req, Msg, sizeof(req));  // the message need not be aligned for the record
    const MLME_START_REQ_STRUCT* pReq = &req;
    // The length comes from the message and bounds the copy out of the fixed Ssid array, so it is
    // checked before use. Length 0 passes.
    if (pReq->SsidLen > MAX_LEN_OF_SSID) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "MlmeStartReqSanity fail - wrong SSID length\n");
        return FALSE;
    }
    PlatformMoveMemory(pSsid, pReq->Ssid, pReq->SsidLen);
    *pSsidLen = pReq->SsidLen;
    return TRUE;
}

// The size of the record is the sole check; its values go to the caller unjudged. On FALSE the
// outputs have not been written.
BOOLEAN MlmeAssocReqSanity(PADAPTER pAd, const VOID* Msg, ULONG MsgLen, PUCHAR pApAddr, PUSHORT pCapabilityInfo,
                           PULONG pTimeout, PUSHORT pListenIntv) {
    (void)pAd;
    if (Msg == nullptr || MsgLen < sizeof(MLME_ASSOC_REQ_STRUCT)) return FALSE;
    MLME_ASSOC_REQ_STRUCT req;
    PlatformMoveMemory(&req, Msg, sizeof(req));  // the message need not be aligned for the record
    const MLME_ASSOC_REQ_STRUCT* pReq = &req;
    PlatformMoveMemory(pApAddr, pReq->Addr, MAC_ADDR_LEN);
    *pCapabilityInfo = pReq->CapabilityInfo;
    *pTimeout = pReq->Timeout;
    *pListenIntv = pReq->ListenIntv;
    return TRUE;
}

// The outputs are written before the algorithm and address are judged, so they hold the request's
// values even when a full-sized record is refused.
BOOLEAN MlmeAuthReqSanity(PADAPTER pAd, const VOID* Msg, ULONG MsgLen, PUCHAR pAddr, PULONG pTimeout, PUSHORT pAlg) {
    (void)pAd;
    if (Msg == nullptr || MsgLen < sizeof(MLME_AUTH_REQ_STRUCT)) return FALSE;
    MLME_AUTH_REQ_STRUCT req;
    PlatformMoveMemory(&req, Msg, sizeof(req));  // the message need not be aligned for the record
    const MLME_AUTH_REQ_STRUCT* pReq = &req;
    PlatformMoveMemory(pAddr, pReq->Addr, MAC_ADDR_LEN);
    *pTimeout = pReq->Timeout;
    *pAlg = pReq->Alg;
    // Authentication runs with a single peer, so a group address is refused like an unknown
    // algorithm. The message below is logged for either cause.
    if ((pReq->Alg == AUTH_MODE_OPEN || pReq->Alg == AUTH_MODE_KEY) && !IsGroupAddress(pReq->Addr)) return TRUE;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "MlmeAuthReqSanity fail - wrong algorithm\n");
    return FALSE;
}
