// TDLS frames: the envelope and the elements this station builds, and the four checks of received setup
// request, response, confirm and teardown frames. As IEEE 802.11 lays them out, the fixed fields (dialog
// token, status, capability, reason) come first and the Link Identifier is one of the elements after them;
// every read is bounded by the length the caller gave.
#include <cstring>

#include "driver/linkext/tdls.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

namespace {

// Bytes 24 to 31 of a frame built here: the LLC/SNAP header, ending in EtherType 0x890D in network
// byte order. The four checks read nothing before address 3 and nothing of bytes 24 to 34, so they
// rely on the caller having already picked the right check for the frame.
constexpr UCHAR kSnapTdls[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x89, 0x0D};
// What follows the ID and length of a WMM Parameter element. The writer and the confirm check
// share it, so what this station sends is also what it recognizes.
constexpr UCHAR kWmmParmHead[6] = {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01};
// The two RSN templates differ only in byte 13, the pairwise suite type: 2 for TKIP, 4 for CCMP.
// Byte 1 is 20, the 22-byte size without ID and length, and must follow any change of size.
constexpr UCHAR kRsnTkip[TDLS_RSN_IE_LEN] = {0x30, 0x14, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                             0x0F, 0xAC, 0x02, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x07, 0x02, 0x00};
constexpr UCHAR kRsnCcmp[TDLS_RSN_IE_LEN] = {0x30, 0x14, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                             0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x07, 0x02, 0x00};
constexpr UCHAR kFrameControlData = 0x08;
constexpr UCHAR kFrameControlToDs = 0x01;  // second byte
constexpr ULONG kAddrLen = 6;

// 802.11 fields are little-endian. Reading byte by byte also works at odd offsets such as 35;
// bytes 25 00 (hex) give 37.
USHORT Le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }

bool SameAddr(const UCHAR* a, const UCHAR* b) { return std::memcmp(a, b, kAddrLen) == 0; }

// Both ends of the range count as HT. Among the received elements only HT Capabilities depends on
// this.
bool HtPhyMode(const PORT* pPort) { return pPort->CommonCfg.PhyMode >= 5 && pPort->CommonCfg.PhyMode <= 12; }

// Size counts the ID and length bytes. The room at pDst is not checked here, so a caller must
// compare the element's length with its destination first.
void KeepElement(PUCHAR pDst, UCHAR* pLen, const UCHAR* pIe, ULONG Size) {
    std::memcpy(pDst, pIe, Size);
    *pLen = static_cast<UCHAR>(Size);
}

// The Link Identifier of a received frame: present, of this BSS, naming this station at MineAt (8 as
// initiator, 14 as responder). Kept in the frame's record; FALSE (traced as pWho) when it fails.
bool CheckLinkId(PPORT pPort, const UCHAR* pLinkId, ULONG MineAt, TDLS_FRAME_INFO* pInfo, const char* pWho) {
    // The pointer is null when the walk met no element 101 of length 18; one with another length
    // counts as absent.
    if (pLinkId == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s --> Invaild packet length - (link identifier) \n", pWho);
        return false;
    }
    // The element holds the BSSID at 2, the initiator at 8 and the responder at 14, each 6 bytes.
    if (!SameAddr(pLinkId + 2, pPort->PortCfg.Bssid)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s --> It's not my BSSID\n", pWho);
        return false;
    }
    // This also fixes the role: a frame naming this station in the other position is refused.
    if (!SameAddr(pLinkId + MineAt, pPort->CurrentAddress)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s --> It's not my MAC address\n", pWho);
        return false;
    }
    // Copied whole because pLinkId points into the received frame, while the handshake MICs cover
    // the complete element.
    std::memcpy(pInfo->LinkId, pLinkId, TDLS_LINK_ID_IE_LEN);
    return true;
}

// The RSN, FT and Timeout Interval elements that the key handshake checks, kept with their ID and length;
// FALSE for other IDs.
bool KeepKeyElement(const UCHAR* pIe, TDLS_FRAME_INFO* pInfo) {
    // Both element bytes read here, and the body, must already lie within the frame; the callers'
    // loop conditions see to that.
    const UCHAR len = pIe[1];
    switch (pIe[0]) {
        case IE_TDLS_RSN:
            // The largest length kept is 61, and 2 + 61 fills the 63-byte RsnIe exactly. A longer
            // element still returns true, since its ID was handled, but leaves RsnIeLen as it was:
            // 0 if no other RSN element was kept.
            if (len < 62) KeepElement(pInfo->RsnIe, &pInfo->RsnIeLen, pIe, 2 + len);
            return true;
        case IE_TDLS_FTIE:
            // Only the exact size is kept, so a nonzero FTLen means that all fixed offsets up to
            // 84 can be read. A repeated element overwrites the earlier one.
            if (len == TDLS_FTIE_LEN - 2) KeepElement(pInfo->FTIe, &pInfo->FTLen, pIe, TDLS_FTIE_LEN);
            return true;
        case IE_TDLS_TIMEOUT_INTERVAL:
            if (len == TDLS_TI_IE_LEN - 2) KeepElement(pInfo->TIIe, &pInfo->TILen, pIe, TDLS_TI_IE_LEN);
            return true;
        default:
            return false;
    }
}

// The action header, the status code and the dialog token of a response or confirm (traced as pWho);
// FALSE when the frame ends before one of them.
bool StatusAndToken(const UCHAR* pFrame, ULONG Length, TDLS_FRAME_INFO* pInfo, const char* pWho) {
    // The action code is byte 34, so at least 35 bytes are needed.
    if (Length <= 34) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s --> Invaild packet length - (action header) \n", pWho);
        return false;
    }
    // Address 3 is the sender only in a frame relayed by the access point. On the direct link it
    // holds the BSSID; TdlsFrameSender tells the forms apart.
    std::memcpy(pInfo->SA, pFrame + 16, kAddrLen);
    if (Length < 37) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s --> Invaild packet length - (status code) \n", pWho);
        return false;
    }
    pInfo->StatusCode = Le16(pFrame + 35);
    // Shorter frames have already returned, so equality is enough: the token at byte 37 needs a
    // length of 38.
    if (Length == 37) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s --> Invaild packet length - (dialog token) \n", pWho);
        return false;
    }
    pInfo->Token = pFrame[37];
    return true;
}

// The elements of a setup request or response from Off on. FALSE when a Supported Rates element is longer
// than 12 bytes (the whole frame is refused). An element that would run past the end ends the walk.
bool WalkSetupElements(PPORT pPort, const UCHAR* pFrame, ULONG Length, ULONG Off, TDLS_FRAME_INFO* pInfo,
                       const char* pWho, const UCHAR** ppLinkId) {
    ULONG pos = Off;
    // The order of the tests matters: the first proves that the ID and length bytes exist before
    // the second reads the length. At position 38 an element of length 4 needs a frame of at least
    // 44 bytes. Each pass advances by at least 2, so the walk ends.
    while (pos + 2 <= Length && pos + 2 + pFrame[pos + 1] <= Length) {
        const UCHAR id = pFrame[pos];
        const UCHAR len = pFrame[pos + 1];
        const UCHAR* pIe = pFrame + pos;
        // Elements 48, 55 and 56 are taken here and never reach the switch.
        if (KeepKeyElement(pIe, pInfo)) {
            pos += 2 + len;
            continue;
        }
        switch (id) {
            case 1:
                if (len > TDLS_MAX_RATES) return false;
                std::memcpy(pInfo->SupRate, pIe + 2, len);
                pInfo->SupRateLen = len;
                break;
            case 45:
                // A longer element is accepted, but only its first TDLS_HT_CAP_LEN bytes are kept.
                // HtCapabilityLen stays 0 when the port's mode is not HT.
                if (HtPhyMode(pPort) && len >= TDLS_HT_CAP_LEN) {
                    std::memcpy(pInfo->HtCapability, pIe + 2, TDLS_HT_CAP_LEN);
                    pInfo->HtCapabilityLen = TDLS_HT_CAP_LEN;
                }
                break;
            case 46:
                if (len == 1) {
                    pInfo->QosInfo = pIe[2];
                    pInfo->bWmmCapable = 1;
                }
                break;
            case 50:
                // Unlike Supported Rates, an oversized Extended Supported Rates element is just
                // skipped and ExtRateLen is left alone.
                if (len <= TDLS_MAX_RATES) {
                    std::memcpy(pInfo->ExtRate, pIe + 2, len);
                    pInfo->ExtRateLen = len;
                }
                break;
            // Accepted without the trace that unknown IDs get.
            case 72:
                break;
            case 127:
                // Only the one-byte form is kept; another length leaves ExtCapInfo unchanged.
                if (len == 1) pInfo->ExtCapInfo[0] = pIe[2];
                break;
            case IE_TDLS_LINK_IDENTIFIER:
                // The first well-formed Link Identifier wins, whereas for the other elements kept
                // here a later one overwrites an earlier one.
                if (len == TDLS_LINK_ID_IE_LEN - 2 && *ppLinkId == nullptr) *ppLinkId = pIe;
                break;
            default:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s - unrecognized EID = %d\n", pWho, id);
                break;
        }
        pos += 2 + len;
    }
    return true;
}

// The Link Identifier (ID 101, length 18) among the elements from Off; nullptr when there is none.
const UCHAR* FindLinkId(const UCHAR* pFrame, ULONG Length, ULONG Off) {
    // The same bounds as in WalkSetupElements. A match therefore has all its 20 bytes inside the
    // frame, and CheckLinkId needs no length.
    for (ULONG pos = Off; pos + 2 <= Length && pos + 2 + pFrame[pos + 1] <= Length; pos += 2 + pFrame[pos + 1])
        if (pFrame[pos] == IE_TDLS_LINK_IDENTIFIER && pFrame[pos + 1] == TDLS_LINK_ID_IE_LEN - 2) return pFrame + pos;
    return nullptr;
}

// A WMM Parameter element (length 24, OUI 00-50-F2 type 2 subtype 1 version 1) into pEdca.
void TakeWmmParameter(const UCHAR* pIe, EDCA_PARM* pEdca) {
    std::memset(pEdca, 0, sizeof(*pEdca));
    pEdca->bValid = TRUE;
    // Byte 8 is the QoS Info field: the update count in the low four bits, the U-APSD flag in bit
    // 7.
    pEdca->EdcaUpdateCount = pIe[8] & 0x0F;
    pEdca->bAPSDCapable = (pIe[8] & 0x80) ? TRUE : FALSE;
    for (ULONG r = 0; r < 4; ++r) {
        const UCHAR* ac = pIe + 10 + 4 * r;
        // The record's own ACI, not its place in the element, selects the array index. A first
        // byte of 0x62 gives index 3, bACM 0 and Aifsn 2. A category named by no record stays zero
        // from the memset.
        const ULONG i = (ac[0] >> 5) & 0x03;
        pEdca->bACM[i] = (ac[0] >> 4) & 0x01;
        pEdca->Aifsn[i] = ac[0] & 0x0F;
        // The contention windows stay as exponents, as they are sent: 0x43 gives Cwmin 3 and Cwmax
        // 4, not the window sizes.
        pEdca->Cwmin[i] = ac[1] & 0x0F;
        pEdca->Cwmax[i] = ac[1] >> 4;
        pEdca->Txop[i] = Le16(ac + 2);
    }
}

}  // namespace

// Looks at the authentication mode alone. The teardown check uses this wider test, so it expects
// an FTIE whatever the pairwise cipher is.
BOOLEAN TdlsPortUsesRsna(PPORT pPort) {
    return pPort->PortCfg.AuthMode == DOT11_AUTH_ALGO_RSNA || pPort->PortCfg.AuthMode == DOT11_AUTH_ALGO_RSNA_PSK;
}

BOOLEAN TdlsPortSecured(PPORT pPort) {
    return TdlsPortUsesRsna(pPort) &&
           (pPort->PortCfg.WepStatus == DOT11_CIPHER_ALGO_TKIP || pPort->PortCfg.WepStatus == DOT11_CIPHER_ALGO_CCMP);
}

// Fixed fields: dialog token at 35, capability at 36 and 37, elements from 38. On FALSE the record
// may be partly filled, for instance with SA and Token.
BOOLEAN PeerTdlsSetupReqSanity(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG Length, TDLS_FRAME_INFO* pInfo) {
    (void)pAd;
    // Zeroing gives the length fields their meaning: 0 says that the element was absent or not
    // kept.
    std::memset(pInfo, 0, sizeof(*pInfo));
    if (Length <= 34) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "PeerTdlsSetupReqSanity --> Invaild packet length - (action header) \n");
        return FALSE;
    }
    std::memcpy(pInfo->SA, pFrame + 16, kAddrLen);
    if (Length == 35) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "PeerTdlsSetupReqSanity --> Invaild packet length - (dialog token) \n");
        return FALSE;
    }
    pInfo->Token = pFrame[35];
    if (Length < 38) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "PeerTdlsSetupReqSanity --> Invaild packet length - (capability) \n");
        return FALSE;
    }
    pInfo->CapabilityInfo = Le16(pFrame + 36);
    const UCHAR* pLinkId = nullptr;
    if (!WalkSetupElements(pPort, pFrame, Length, 38, pInfo, "PeerTdlsSetupReqSanity", &pLinkId)) return FALSE;
    // In a request this station is the responder, hence offset 14.
    if (!CheckLinkId(pPort, pLinkId, 14, pInfo, "PeerTdlsSetupReqSanity")) return FALSE;
    // Taken from the Link Identifier and not compared with SA here; matching the sender is the job
    // of TdlsFrameFrom.
    std::memcpy(pInfo->InitiatorAddr, pLinkId + 8, kAddrLen);
    return TRUE;
}

BOOLEAN PeerTdlsSetupRspSanity(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG Length, TDLS_FRAME_INFO* pInfo) {
    (void)pAd;
    std::memset(pInfo, 0, sizeof(*pInfo));
    if (!StatusAndToken(pFrame, Length, pInfo, "PeerTdlsSetupRspSanity")) return FALSE;
    // A refusal is valid without any elements. ResponderAddr and LinkId are then still zero and
    // the Link Identifier is unchecked, so a caller must look at StatusCode before using them.
    if (pInfo->StatusCode != 0) return TRUE;
    if (Length < 40) return FALSE;
    pInfo->CapabilityInfo = Le16(pFrame + 38);
    const UCHAR* pLinkId = nullptr;
    if (!WalkSetupElements(pPort, pFrame, Length, 40, pInfo, "PeerTdlsSetupRspSanity", &pLinkId)) return FALSE;
    // The response answers this station's own request, so this station must be the initiator, at
    // offset 8.
    if (!CheckLinkId(pPort, pLinkId, 8, pInfo, "PeerTdlsSetupRspSanity")) return FALSE;
    std::memcpy(pInfo->ResponderAddr, pLinkId + 14, kAddrLen);
    pInfo->StatusCode = 0;
    return TRUE;
}

BOOLEAN PeerTdlsSetupConfSanity(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG Length, TDLS_FRAME_INFO* pInfo) {
    (void)pAd;
    std::memset(pInfo, 0, sizeof(*pInfo));
    // A frame too short to hold a status code leaves the record reading as declined; otherwise
    // StatusAndToken replaces this value.
    pInfo->StatusCode = TDLS_STATUS_DECLINED;
    if (!StatusAndToken(pFrame, Length, pInfo, "PeerTdlsSetupConfSanity")) return FALSE;
    // Unlike in a response, the Link Identifier is checked before the status, so a confirm that
    // carries a refusal still yields a verified LinkId and InitiatorAddr.
    const UCHAR* pLinkId = FindLinkId(pFrame, Length, 38);
    if (!CheckLinkId(pPort, pLinkId, 14, pInfo, "PeerTdlsSetupConfSanity")) return FALSE;
    std::memcpy(pInfo->InitiatorAddr, pLinkId + 8, kAddrLen);
    if (pInfo->StatusCode != 0) return TRUE;
    // A second pass from the same start collects the key and WMM elements, needed only on success.
    ULONG pos = 38;
    while (pos + 2 <= Length && pos + 2 + pFrame[pos + 1] <= Length) {
        const UCHAR id = pFrame[pos];
        const UCHAR len = pFrame[pos + 1];
        const UCHAR* pIe = pFrame + pos;
        if (KeepKeyElement(pIe, pInfo)) {
            pos += 2 + len;
            continue;
        }
        switch (id) {
            case 61:
            case IE_TDLS_LINK_IDENTIFIER:
                break;
            case IE_TDLS_WMM:
                // The length test comes first: it guarantees the six bytes compared here and the
                // records up to byte 25 that TakeWmmParameter reads. Vendor elements of other
                // kinds share ID 221 and are passed over.
                if (len == TDLS_WMM_PARM_IE_LEN - 2 && std::memcmp(pIe + 2, kWmmParmHead, sizeof(kWmmParmHead)) == 0)
                    TakeWmmParameter(pIe, &pInfo->EdcaParm);
                break;
            default:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "PeerTdlsSetupConfSanity - unrecognized EID = %d\n", id);
                break;
        }
        pos += 2 + len;
    }
    pInfo->StatusCode = 0;
    return TRUE;
}

BOOLEAN PeerTdlsTearDownSanity(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG Length, TDLS_FRAME_INFO* pInfo) {
    (void)pAd;
    std::memset(pInfo, 0, sizeof(*pInfo));
    if (Length <= 34) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "PeerTdlsTearDownSanity --> Invaild packet length - (cation header) \n");
        return FALSE;
    }
    std::memcpy(pInfo->SA, pFrame + 16, kAddrLen);
    if (Length < 37) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "PeerTdlsTearDownSanity --> Invaild packet length - (reason code) \n");
        return FALSE;
    }
    // A teardown has no dialog token among its fixed fields, so elements start at 37, one byte
    // earlier than in a confirm.
    pInfo->ReasonCode = Le16(pFrame + 35);
    const UCHAR* pLinkId = FindLinkId(pFrame, Length, 37);
    if (pLinkId == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "PeerTdlsTearDownSanity --> Invaild packet length - (link identifier) \n");
        return FALSE;
    }
    if (!SameAddr(pLinkId + 2, pPort->PortCfg.Bssid)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "PeerTdlsTearDownSanity --> It's not my BSSID\n");
        return FALSE;
    }
    // Either station may end the link, so both roles are tried, and the address in the other
    // position becomes the peer.
    if (SameAddr(pLinkId + 8, pPort->CurrentAddress)) {
        pInfo->bInitiator = 1;
        std::memcpy(pInfo->PeerAddr, pLinkId + 14, kAddrLen);
    } else if (SameAddr(pLinkId + 14, pPort->CurrentAddress)) {
        pInfo->bInitiator = 0;
        std::memcpy(pInfo->PeerAddr, pLinkId + 8, kAddrLen);
    } else {
        return FALSE;
    }
    std::memcpy(pInfo->LinkId, pLinkId, TDLS_LINK_ID_IE_LEN);
    // Without RSNA the frame is accepted here and FTLen stays 0, even if an FTIE was present.
    if (!TdlsPortUsesRsna(pPort)) return TRUE;
    // A secured link's teardown carries an FTIE; one of 84 bytes is kept.
    bool ftie = false;
    for (ULONG pos = 37; pos + 2 <= Length && pos + 2 + pFrame[pos + 1] <= Length; pos += 2 + pFrame[pos + 1]) {
        if (pFrame[pos] != IE_TDLS_FTIE) continue;
        ftie = true;
        // The first FTIE ends the search. One of the wrong size still makes the result TRUE but
        // leaves FTLen 0, so FTLen has to be checked before the MIC is.
        if (pFrame[pos + 1] == TDLS_FTIE_LEN - 2) KeepElement(pInfo->FTIe, &pInfo->FTLen, pFrame + pos, TDLS_FTIE_LEN);
        break;
    }
    return ftie ? TRUE : FALSE;
}

ULONG TdlsBuildEnvelope(PPORT pPort, PUCHAR pOut, BOOLEAN bViaAp, const UCHAR* pPeer, UCHAR Action) {
    // Clears the fields not set below, the duration (bytes 2 and 3) and the sequence control (22
    // and 23). pOut needs room for 35 bytes.
    std::memset(pOut, 0, TDLS_ACTION_HEADER_LEN);
    pOut[0] = kFrameControlData;
    pOut[1] = bViaAp ? kFrameControlToDs : 0;
    std::memcpy(pOut + 4, bViaAp ? pPort->PortCfg.Bssid : pPeer, kAddrLen);
    std::memcpy(pOut + 10, pPort->CurrentAddress, kAddrLen);
    std::memcpy(pOut + 16, bViaAp ? pPeer : pPort->PortCfg.Bssid, kAddrLen);
    // 24 + 8 = 32, where the payload type goes. The caller appends the token, status or reason at
    // the returned offset, 35.
    std::memcpy(pOut + TDLS_HEADER_LEN, kSnapTdls, sizeof(kSnapTdls));
    pOut[32] = TDLS_PAYLOAD_TYPE;
    pOut[33] = CATEGORY_TDLS;
    pOut[34] = Action;
    return TDLS_ACTION_HEADER_LEN;
}

// Initiator and responder are roles in the link, not sender and receiver: a response sent by the
// responder still carries the initiator's address first.
ULONG TdlsInsertLinkIdentifierIE(PUCHAR pOut, const UCHAR* pBssid, const UCHAR* pInitiator, const UCHAR* pResponder) {
    pOut[0] = IE_TDLS_LINK_IDENTIFIER;
    pOut[1] = TDLS_LINK_ID_IE_LEN - 2;
    std::memcpy(pOut + 2, pBssid, kAddrLen);
    std::memcpy(pOut + 8, pInitiator, kAddrLen);
    std::memcpy(pOut + 14, pResponder, kAddrLen);
    return TDLS_LINK_ID_IE_LEN;
}

// Any cipher other than TKIP gets the CCMP template. The pointer refers to constant data of
// exactly 22 bytes that the caller must not free.
const UCHAR* TdlsRsnTemplate(PPORT pPort) {
    return pPort->PortCfg.WepStatus == DOT11_CIPHER_ALGO_TKIP ? kRsnTkip : kRsnCcmp;
}

ULONG TdlsInsertRsnIE(PPORT pPort, PUCHAR pOut) {
    std::memcpy(pOut, TdlsRsnTemplate(pPort), TDLS_RSN_IE_LEN);
    return TDLS_RSN_IE_LEN;
}

// A null pointer leaves its field zero. An FTIE built with a null pMic is thus in the form the MIC
// is computed over, and the result can then be stored at offset 4.
ULONG TdlsInsertFTIE(PUCHAR pOut, USHORT MicCtrl, const UCHAR* pMic, const UCHAR* pANonce, const UCHAR* pSNonce) {
    std::memset(pOut, 0, TDLS_FTIE_LEN);
    pOut[0] = IE_TDLS_FTIE;
    pOut[1] = TDLS_FTIE_LEN - 2;
    pOut[2] = static_cast<UCHAR>(MicCtrl & 0xFF);
    pOut[3] = static_cast<UCHAR>(MicCtrl >> 8);
    if (pMic != nullptr) std::memcpy(pOut + TDLS_FTIE_MIC_OFF, pMic, TDLS_MIC_LEN);
    if (pANonce != nullptr) std::memcpy(pOut + TDLS_FTIE_ANONCE_OFF, pANonce, TDLS_NONCE_LEN);
    if (pSNonce != nullptr) std::memcpy(pOut + TDLS_FTIE_SNONCE_OFF, pSNonce, TDLS_NONCE_LEN);
    return TDLS_FTIE_LEN;
}

ULONG TdlsInsertTimeoutIntervalIE(PUCHAR pOut, UCHAR Type, ULONG Value) {
    pOut[0] = IE_TDLS_TIMEOUT_INTERVAL;
    pOut[1] = TDLS_TI_IE_LEN - 2;
    pOut[2] = Type;
    // Least significant byte first: 3600 (0x0E10) is written as 10 0E 00 00.
    for (ULONG i = 0; i < 4; ++i) pOut[3 + i] = static_cast<UCHAR>(Value >> (8 * i));
    return TDLS_TI_IE_LEN;
}

// The inverse of TakeWmmParameter. Byte 9 is reserved and stays zero from the memset.
ULONG TdlsInsertWMMParameterIE(PUCHAR pOut, const EDCA_PARM* pEdca) {
    std::memset(pOut, 0, TDLS_WMM_PARM_IE_LEN);
    pOut[0] = IE_TDLS_WMM;
    pOut[1] = TDLS_WMM_PARM_IE_LEN - 2;
    std::memcpy(pOut + 2, kWmmParmHead, sizeof(kWmmParmHead));
    pOut[8] = static_cast<UCHAR>((pEdca->EdcaUpdateCount & 0x0F) | ((pEdca->bAPSDCapable ? 1 : 0) << 7));
    // One record per access category, ACI 0 (best effort) to 3 (voice).
    for (ULONG i = 0; i < 4; ++i) {
        PUCHAR ac = pOut + 10 + 4 * i;
        // For category 3 with bACM 0 and Aifsn 2 this gives 0x62. The mask keeps a larger Aifsn
        // from spilling into the ACM and ACI bits.
        ac[0] = static_cast<UCHAR>((i << 5) | ((pEdca->bACM[i] ? 1 : 0) << 4) | (pEdca->Aifsn[i] & 0x0F));
        // Both values must be exponents from 0 to 15; higher bits are cut off. Cwmin 3 and Cwmax 4
        // give 0x43.
        ac[1] = static_cast<UCHAR>((pEdca->Cwmax[i] << 4) | (pEdca->Cwmin[i] & 0x0F));
        ac[2] = static_cast<UCHAR>(pEdca->Txop[i] & 0xFF);
        ac[3] = static_cast<UCHAR>(pEdca->Txop[i] >> 8);
    }
    return TDLS_WMM_PARM_IE_LEN;
}
