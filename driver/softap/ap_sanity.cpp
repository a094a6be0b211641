// Checks of the management frames an access point receives.
#include "driver/softap/ap_sanity.h"

#include "driver/frame/platform_services.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/ie_parse.h"
#include "driver/sta/sanity.h"
#include "platform/trace/trace.h"

namespace {

// Parses received management frames into plain output fields and tells the caller whether the
// frame can be acted on. The association and reassociation entry points share ReqSanity, which
// reads the fixed fields and walks the elements, handing RSN and vendor elements to
// TakeVendorOrRsnIe and from there, when the port's authentication mode calls for it, to
// CheckSecurityIe. A REQ_RULES value carries the differences between the two forms down that path.
// The disassociation, authentication, probe request and beacon checks stand alone and keep no
// state between calls. The request path can also have effects beyond its outputs, because it
// passes the station's table entry to the WPA and U-APSD helpers.
constexpr ULONG kAssocFixedLen = 4;     // capability, listen interval
constexpr ULONG kReassocFixedLen = 10;  // capability, listen interval, current access point
constexpr ULONG kAuthFixedLen = 6;      // algorithm, sequence, status
constexpr ULONG kChallengeOffset = 8;   // the challenge element's content, after its ID and length
constexpr ULONG kAuthModeWpaFloor = 2;  // authentication algorithms above this carry a security element
// Numerically above kAuthModeWpaFloor, so it has to be excluded by its own test in
// TakeVendorOrRsnIe.
constexpr ULONG kAuthModeNoSecIe = 0x80000004;
// Fallback set for an association request whose supported rates element is empty or too long. A
// reassociation request does not use it.
constexpr UCHAR kDefaultRates[8] = {0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C};
constexpr UCHAR kRsnOui[3] = {0x00, 0x0F, 0xAC};
constexpr UCHAR kWpaOuiType[4] = {0x00, 0x50, 0xF2, 0x01};
constexpr UCHAR kWscOuiType[4] = {0x00, 0x50, 0xF2, WPA_OUI_TYPE_WSC};
constexpr USHORT kReasonInvalidAkmp = 13;
constexpr USHORT kReasonInvalidGroupCipher = 18;
constexpr USHORT kReasonInvalidPairwiseCipher = 19;
// Stored for a reassociation whose flags byte is 0, so that a present element still differs from
// the 0 that means no element was found.
constexpr ULONG kQuorinNoFlags = 0xF0000000;

// Gives null for a null adapter or an index outside PortList, and also when the slot itself holds
// null, so a caller needs only one null test.
PPORT PortOf(PADAPTER pAd, ULONG PortNumber) {
    if (pAd == nullptr || PortNumber >= MAX_NUM_OF_PORTS) return nullptr;
    return pAd->PortList[PortNumber];
}

// Appends rates to a rate set of MAX_LEN_OF_SUPPORTED_RATES bytes, as many as fit.
void AppendRates(PUCHAR pSet, UCHAR* pSetLen, const UCHAR* pRates, ULONG Count) {
    // Relies on *pSetLen not exceeding MAX_LEN_OF_SUPPORTED_RATES, since the room left is found by
    // subtraction. Surplus rates are dropped without an error: with room for 3 and a Count of 8,
    // the first 3 are copied and the set is full.
    ULONG n = Count;
    if (n > MAX_LEN_OF_SUPPORTED_RATES - *pSetLen) n = MAX_LEN_OF_SUPPORTED_RATES - *pSetLen;
    PlatformMoveMemory(pSet + *pSetLen, pRates, n);
    *pSetLen = static_cast<UCHAR>(*pSetLen + n);
}

// The two request forms differ in a few rules only.
struct REQ_RULES {
    // TRUE selects the longer fixed part, lets a later SSID replace an earlier one, and refuses an
    // overlong rates element instead of substituting defaults.
    BOOLEAN bReassoc;
    // Used in trace output only.
    const char* pName;
};

// SEC_SKIPPED means the element is not a WPA or RSN element and the walk goes on, SEC_TAKEN that
// it passed and was stored, and SEC_INVALID that the whole request must be refused.
enum SEC_RESULT : UCHAR { SEC_SKIPPED, SEC_TAKEN, SEC_INVALID };

// A WPA (vendor element 00-50-F2-01) or RSN element of a (re)association request, checked against the
// port's setting; a station that fails a check is told so and removed.
SEC_RESULT CheckSecurityIe(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, const UCHAR* pEid, const REQ_RULES& r,
                           AP_ASSOC_REQ_FIELDS* pOut) {
    const UCHAR len = pEid[1];
    const BOOLEAN wpaPrefix = IeStartsWith(pEid, WPA_OUI, 3);
    // An RSN element starts with a two-byte version, so its OUI is at content offset 2, which is
    // pEid + 4. The length must be at least 5 (2 + 3) before those bytes may be compared.
    const BOOLEAN rsnAt2 = len >= 5 && PlatformEqualMemory(pEid + 4, kRsnOui, 3) == 1;
    if (!wpaPrefix && !rsnAt2) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "Not RSN IE, maybe WMM IE!!!\n");
        return SEC_SKIPPED;
    }
    // The three-byte prefix is shared by other vendor elements, so the fourth byte, the type,
    // decides whether this is really WPA.
    const BOOLEAN isWpa = pEid[0] == IE_VENDOR_SPECIFIC && IeStartsWith(pEid, kWpaOuiType, 4);
    // Catches elements that merely resemble a security element, such as a vendor element with the
    // RSN OUI bytes at offset 2. They are passed over without failing the request.
    if (!isWpa && pEid[0] != IE_RSN) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s 2- (%d)\n", r.pName, pEid[0]);
        return SEC_SKIPPED;
    }
    // The upper bound is the size of RSN_IE, so the copy at the end cannot overrun it. The lower
    // bound also guarantees that the eight bytes traced below lie inside the element.
    if (len > AP_SEC_IE_MAX_LEN || len < AP_SEC_IE_MIN_LEN) {
        pOut->RSNIE_Len = 0;
        if (r.bReassoc)
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s - missing IE_WPA\n", r.pName);
        else
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s - missing IE_WPA(%d)\n", r.pName, len);
        return SEC_INVALID;
    }
    // The cipher and key checks work on the station's table entry, so a request that gets this far
    // without one is refused.
    if (pEntry == nullptr) {
        if (!r.bReassoc) DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "null pEntry!!!\n");
        return SEC_INVALID;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "Receive IE_WPA : %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x\n",
             pEid[0], pEid[1], pEid[2], pEid[3], pEid[4], pEid[5], pEid[6], pEid[7]);
    pOut->RSNIE_Len = len;
    // 0 stands for no failure. The checks run in the order group cipher, pairwise cipher, key
    // management, and the first to fail sets the reason and keeps the later ones from running.
    USHORT reason = 0;
    if (!ApWpaCheckMcast(pAd, pPort, pEid, pEntry)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "ApWpaCheckMcast FAILED !!!\n");
        reason = kReasonInvalidGroupCipher;
    } else if (!ApWpaCheckUcast(pAd, pPort, pEid, pEntry)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "ApWpaCheckUcast FAILED !!!\n");
        reason = kReasonInvalidPairwiseCipher;
    } else if (!ApWpaCheckAuth(pAd, pPort, pEid, pEntry)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "ApWpaCheckAuth FAILED !!!\n");
        reason = kReasonInvalidAkmp;
    }
    if (reason != 0) {
        // The station is removed here, so pEntry must not be used afterwards. Returning
        // SEC_INVALID ensures this by ending the element walk in ReqSanity.
        ApWpaSendDisassoc(pAd, pPort, pEntry, reason);
        return SEC_INVALID;
    }
    // Copies the content without ID and length, and only after all three checks have passed. If a
    // request holds two acceptable security elements, the later one replaces the earlier.
    PlatformMoveMemory(pOut->RSN_IE, pEid + 2, len);
    return SEC_TAKEN;
}

// Elements 48 and 221 of a (re)association request. FALSE: the frame is invalid.
BOOLEAN TakeVendorOrRsnIe(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, const UCHAR* pEid, BOOLEAN bHtSeen,
                          const REQ_RULES& r, AP_ASSOC_REQ_FIELDS* pOut) {
    const UCHAR len = pEid[1];
    const bool vendor = pEid[0] == IE_VENDOR_SPECIFIC;
    // Compared with a strict greater-than: an association needs at least 4 content bytes, a
    // reassociation at least 5. An element holding just the four OUI and type bytes is therefore
    // collected for an association but falls through to the later tests for a reassociation.
    const ULONG p2pMin = r.bReassoc ? 4 : 3;
    if (vendor && len > p2pMin && IeStartsWith(pEid, WFA_P2P_OUI_TYPE, 4)) {
        // The two header bytes are kept, so that the elements stored one after the other can be
        // walked again later.
        const ULONG whole = static_cast<ULONG>(len) + 2;
        // An element that does not fit is left out whole, never cut. With 1900 bytes stored, a
        // content length of 146 makes 148 and exactly fills the 2048 bytes, while 147 is dropped.
        // A shorter one that follows may still be added.
        if (pOut->P2pIeLen + whole <= AP_P2P_IE_BUF_LEN) {
            PlatformMoveMemory(pOut->P2pIe + pOut->P2pIeLen, pEid, whole);
            pOut->P2pIeLen = static_cast<USHORT>(pOut->P2pIeLen + whole);
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 r.bReassoc ? " ! ===>P2P - ApSanityPeerAssocReqSanity  P2P IE Len = %d.   %s\n"
                            : " ! ===>P2P - ApSanityPeerAssocReqSanity  P2P IE Len becomes = %d.   %s\n",
                 pOut->P2pIeLen, r.pName);
        return TRUE;
    }
    if (vendor && len == QUORIN_IE_LEN && IeStartsWith(pEid, QUORIN_OUI, 3)) {
        // The flags are the first byte after the two header bytes and the three-byte OUI.
        const UCHAR flags = pEid[2 + 3];
        pOut->QuorinIe = (r.bReassoc && flags == 0) ? kQuorinNoFlags : flags;
        return TRUE;
    }
    // This older vendor form of the HT capabilities counts only while no standard element has been
    // taken. If the standard one comes later, it overwrites what is stored here.
    if (vendor && !bHtSeen && len >= VENDOR_IE_MIN_LEN && IeStartsWith(pEid, PRE_N_HT_OUI, 3)) {
        // The content must hold the OUI (3), the type (1) and the 26 capability bytes, so the
        // length has to be above 29. The capabilities then start at pEid + 6.
        if (pEid[2 + 3] == PRE_N_TYPE_HT_CAP && len > 4 + AP_HT_CAP_LEN - 1) {
            PlatformMoveMemory(pOut->HtCap, pEid + 2 + 4, AP_HT_CAP_LEN);
            pOut->HtCapLen = static_cast<UCHAR>(AP_HT_CAP_LEN);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "%s - PRE_N_HT_OUI\n", r.pName);
        }
        return TRUE;
    }
    // The six bytes matched are followed by the QoS Info byte at pEid[8], which supplies the
    // U-APSD bits used below.
    if (vendor && len == WMM_INFO_IE_LEN && IeStartsWith(pEid, WMM_INFO_OUI_TYPE, 6)) {
        pOut->bWmmCapable = TRUE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "Chk::%s(%d)==>bAPSDCapable(=%d), bWmmCapable(=%d)\n", r.pName,
                 __LINE__, (pEid[2 + 6] & 0x0F) != 0, pOut->bWmmCapable);
        // A group owner that takes U-APSD stations learns the station's categories from its QoS Info.
        if (pPort->PortSubtype == PORTSUBTYPE_P2PGO && pAd->UAPSD.UapsdEnable[0] != 0 && pAd->UAPSD.UapsdEnable[1] != 0)
            ApUapsdAssocParse(pAd, pPort, pEntry, pEid[2 + 6]);
        return TRUE;
    }
    if (vendor && IeStartsWith(pEid, kWscOuiType, 4)) {
        // The one-byte length limits the copy to 255 bytes, well within WscIe. A later WPS element
        // replaces the earlier one, and a shorter one leaves old bytes behind it, so readers must
        // go by WscIeLen.
        PlatformMoveMemory(pOut->WscIe, pEid + 2, len);
        pOut->WscIeLen = len;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "got WPS OUI !\n");
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 r.bReassoc ? " ! %s  WPS IE   %d.   %s\n" : " ! %s  WPS IE Len  %d.   %s\n", r.pName, len, r.pName);
        return TRUE;
    }
    // This test comes after the P2P, WMM and WPS cases so that those are collected in every
    // authentication mode. Modes without a security element ignore WPA and RSN elements and leave
    // RSNIE_Len at 0.
    const ULONG auth = pPort->PortCfg.AuthMode;
    if (auth <= kAuthModeWpaFloor || auth == kAuthModeNoSecIe) return TRUE;
    return CheckSecurityIe(pAd, pPort, pEntry, pEid, r, pOut) != SEC_INVALID;
}

// Common body of both request checks. It returns FALSE at once for a broken fixed part or a
// refused element, and otherwise decides at the end from the mandatory elements seen. On FALSE,
// pOut may hold the fields read up to that point.
BOOLEAN ReqSanity(PADAPTER pAd, ULONG PortNumber, const UCHAR* pFrame, ULONG FrameLen, AP_ASSOC_REQ_FIELDS* pOut,
                  const REQ_RULES& r) {
    if (pOut == nullptr) return FALSE;
    // Done before the other arguments are tested, so a refused frame leaves no values from an
    // earlier call. It also gives the lengths and AppendRates their starting value of 0.
    PlatformZeroMemory(pOut, sizeof(*pOut));
    PPORT pPort = PortOf(pAd, PortNumber);
    const ULONG fixedLen = r.bReassoc ? kReassocFixedLen : kAssocFixedLen;
    if (pPort == nullptr || pFrame == nullptr || FrameLen < LENGTH_802_11 + fixedLen) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s - frame too short (%u)\n", r.pName, FrameLen);
        return FALSE;
    }
    const UCHAR* body = pFrame + LENGTH_802_11;
    // The sender's address follows frame control (2 bytes), duration (2) and the receiver's
    // address (6), hence offset 10.
    PlatformMoveMemory(pOut->Addr2, pFrame + 10, MAC_ADDR_LEN);
    pOut->CapabilityInfo = IeReadLe16(body);
    pOut->ListenInterval = IeReadLe16(body + 2);
    if (r.bReassoc) PlatformMoveMemory(pOut->ApAddr, body + 4, MAC_ADDR_LEN);

    // A missing entry does not end the check here. It leads to a refusal only if a WPA or RSN
    // element reaches CheckSecurityIe.
    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, pOut->Addr2);
    if (pEntry == nullptr)
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "[%s][%d] NO entry been found in the software-based MAC table.\n",
                 r.pName, __LINE__);

    const BOOLEAN htMode = IsHtPhyMode(pPort->SoftAP.ApCfg.PhyMode);
    BOOLEAN ssidSeen = FALSE, ratesSeen = FALSE, htSeen = FALSE;
    IE_CURSOR c = {pFrame, FrameLen, LENGTH_802_11 + fixedLen};
    const UCHAR* pEid = nullptr;
    // Any result other than IE_NEXT_ELEMENT ends the walk but is not an error in itself. A frame
    // with a damaged tail still passes if its SSID and rates came before the damage.
    while (IeCursorNext(&c, &pEid) == IE_NEXT_ELEMENT) {
        const UCHAR len = pEid[1];
        switch (pEid[0]) {
            case IE_SSID:
                // An association keeps its first SSID and does not even test the length of a
                // repeated one. In a reassociation each SSID is tested and the last one stays.
                if (ssidSeen && !r.bReassoc) break;
                // Also protects the copy into Ssid. A length of 0 is accepted and counts as seen.
                if (len > MAX_LEN_OF_SSID) {
                    if (r.bReassoc)
                        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s - wrong IE_SSID (len=%d)\n", r.pName, len);
                    else
                        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "ApSanityPeerAssocReqSanity - wrong IE_SSID\n");
                    return FALSE;
                }
                PlatformMoveMemory(pOut->Ssid, pEid + 2, len);
                pOut->SsidLen = len;
                ssidSeen = TRUE;
                break;
            case IE_SUPP_RATES:
                if (r.bReassoc && len > MAX_LEN_OF_SUPPORTED_RATES) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s - wrong IE_SUPP_RATES (len=%d)\n", r.pName, len);
                    return FALSE;
                }
                // Restarts the set, so a repeated element replaces the earlier rates. Extended
                // rates that came before this element are discarded as well.
                pOut->RatesLen = 0;
                // An association with an unusable length goes on with the default rates rather
                // than failing. A reassociation with length 0 takes the other branch and has an
                // empty set until extended rates follow.
                if (!r.bReassoc && (len == 0 || len > MAX_LEN_OF_SUPPORTED_RATES)) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP,
                             "ApSanityPeerAssocReqSanity - wrong IE_SUPP_RATES., Len=%d\n", len);
                    AppendRates(pOut->Rates, &pOut->RatesLen, kDefaultRates, sizeof(kDefaultRates));
                } else {
                    AppendRates(pOut->Rates, &pOut->RatesLen, pEid + 2, len);
                }
                ratesSeen = TRUE;
                break;
            case IE_EXT_SUPP_RATES:
                // Rates beyond the room left in the set are dropped, and the element does not
                // count towards the mandatory fields.
                AppendRates(pOut->Rates, &pOut->RatesLen, pEid + 2, len);
                break;
            case IE_HT_CAP:
                if (!htMode) break;
                if (r.bReassoc) DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s - IE_HT_CAP. \n", r.pName);
                // A short element is ignored without failing the request, and htSeen stays FALSE
                // so the vendor form can still be used. Of a longer one, the first 26 bytes are
                // taken.
                if (len < AP_HT_CAP_LEN) {
                    if (r.bReassoc)
                        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "ApSanityPeerAssocReqSanity - wrong IE_HT_CAP. \n");
                    else
                        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP,
                                 "ApSanityPeerAssocReqSanity - wrong IE_HT_CAP.eid_ptr->Len = %d\n", len);
                    break;
                }
                PlatformMoveMemory(pOut->HtCap, pEid + 2, AP_HT_CAP_LEN);
                pOut->HtCapLen = static_cast<UCHAR>(AP_HT_CAP_LEN);
                htSeen = TRUE;
                break;
            case IE_VHT_CAP:
                // The length must match exactly here, unlike HT above, where a longer element is
                // accepted. A mismatch only leaves VhtCapLen at 0 or at its earlier value.
                if (len != AP_VHT_CAP_LEN) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP,
                             r.bReassoc ? "%s - wrong IE_VHT_CAP. \n" : "%s - wrong VHT_CAP_IE. eid_ptr->Len = %d\n",
                             r.pName, len);
                    break;
                }
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, r.bReassoc ? "%s - IE_VHT_CAP. \n" : "%s - VHT_CAP_IE\n",
                         r.pName);
                PlatformMoveMemory(pOut->VhtCap, pEid + 2, AP_VHT_CAP_LEN);
                pOut->VhtCapLen = static_cast<UCHAR>(AP_VHT_CAP_LEN);
                break;
            case IE_RSN:
            case IE_VENDOR_SPECIFIC:
                // FALSE comes only from a failed security element, after which the entry may be
                // gone, so the walk stops at once.
                if (!TakeVendorOrRsnIe(pAd, pPort, pEntry, pEid, htSeen, r, pOut)) return FALSE;
                break;
            default:
                break;
        }
    }
    if (!ssidSeen || !ratesSeen) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s - missing mandatory field\n", r.pName);
        return FALSE;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "%s - success\n", r.pName);
    return TRUE;
}

}  // namespace

// Both wrappers pass their own __func__ for the trace output. It has static storage, so the
// pointer kept in REQ_RULES stays valid throughout the call.
BOOLEAN ApSanityPeerAssocReqSanity(PADAPTER pAd, ULONG PortNumber, const UCHAR* pFrame, ULONG FrameLen,
                                   AP_ASSOC_REQ_FIELDS* pOut) {
    return ReqSanity(pAd, PortNumber, pFrame, FrameLen, pOut, REQ_RULES{FALSE, __func__});
}

BOOLEAN ApSanityPeerReassocReqSanity(PADAPTER pAd, ULONG PortNumber, const UCHAR* pFrame, ULONG FrameLen,
                                     AP_ASSOC_REQ_FIELDS* pOut) {
    return ReqSanity(pAd, PortNumber, pFrame, FrameLen, pOut, REQ_RULES{TRUE, __func__});
}

// Works for both frame types because each carries a two-byte reason code right after the header.
// pAddr2 must have room for MAC_ADDR_LEN bytes.
BOOLEAN ApSanityPeerDisassocSanity(PADAPTER pAd, const UCHAR* pFrame, ULONG FrameLen, PUCHAR pAddr2, USHORT* pReason) {
    (void)pAd;
    if (pAddr2 == nullptr || pReason == nullptr) return FALSE;
    PlatformZeroMemory(pAddr2, MAC_ADDR_LEN);
    *pReason = 0;
    // Byte 4 is the first byte of the receiver's address, and its lowest bit marks a group
    // address. Broadcast and multicast frames are thus refused, with the sender and reason left at
    // 0.
    if (pFrame == nullptr || FrameLen < LENGTH_802_11 + 2 || (pFrame[4] & 0x01) != 0) return FALSE;
    PlatformMoveMemory(pAddr2, pFrame + 10, MAC_ADDR_LEN);
    *pReason = IeReadLe16(pFrame + LENGTH_802_11);
    return TRUE;
}

// Accepts sequences 1 and 2 for open authentication and 1 to 4 for shared key. Once the fixed part
// has been read, the sender, algorithm, sequence and status stay filled in even when the result is
// FALSE, so a caller can still see what was refused.
BOOLEAN ApSanityPeerAuthSanity(PADAPTER pAd, const UCHAR* pFrame, ULONG FrameLen, PUCHAR pAddr2, USHORT* pAlg,
                               USHORT* pSeq, USHORT* pStatus, PUCHAR pChlgText) {
    (void)pAd;
    if (pAddr2 == nullptr || pAlg == nullptr || pSeq == nullptr || pStatus == nullptr || pChlgText == nullptr)
        return FALSE;
    PlatformZeroMemory(pAddr2, MAC_ADDR_LEN);
    *pAlg = *pSeq = *pStatus = 0;
    // pChlgText must have room for CIPHER_TEXT_LEN bytes in every call, even for frames that carry
    // no challenge. It stays zeroed unless the sequence is 2 or 3 of a shared-key exchange.
    PlatformZeroMemory(pChlgText, CIPHER_TEXT_LEN);
    if (pFrame == nullptr || FrameLen < LENGTH_802_11 + kAuthFixedLen) return FALSE;
    const UCHAR* body = pFrame + LENGTH_802_11;
    PlatformMoveMemory(pAddr2, pFrame + 10, MAC_ADDR_LEN);
    *pAlg = IeReadLe16(body);
    *pSeq = IeReadLe16(body + 2);
    *pStatus = IeReadLe16(body + 4);
    if (*pAlg == AUTH_MODE_OPEN) {
        if (*pSeq == 1 || *pSeq == 2) return TRUE;
    } else if (*pAlg == AUTH_MODE_KEY) {
        if (*pSeq == 1 || *pSeq == 4) return TRUE;
        if (*pSeq == 2 || *pSeq == 3) {
            // The whole challenge must be in the frame.
            if (FrameLen < LENGTH_802_11 + kChallengeOffset + CIPHER_TEXT_LEN) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "ApSanityPeerAuthSanity fail - short challenge (%u)\n",
                         FrameLen);
                return FALSE;
            }
            // The offset of 8 is the 6 fixed bytes plus the 2 header bytes of the challenge
            // element.
            PlatformMoveMemory(pChlgText, body + kChallengeOffset, CIPHER_TEXT_LEN);
            return TRUE;
        }
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "ApSanityPeerAuthSanity fail - wrong algorithm (=%d)\n", *pAlg);
        return FALSE;
    }
    // Reached by both known algorithms when the sequence does not suit them, for example open
    // authentication with sequence 3.
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "ApSanityPeerAuthSanity fail - wrong Seg# (=%d)\n", *pSeq);
    return FALSE;
}

// pSsid must have room for MAX_LEN_OF_SSID bytes. It is neither cleared nor terminated, so only
// the first *pSsidLen bytes have meaning, and on FALSE it is left untouched.
BOOLEAN ApSanityPeerProbeReqSanity(PADAPTER pAd, const UCHAR* pFrame, ULONG FrameLen, PUCHAR pAddr2, PUCHAR pSsid,
                                   UCHAR* pSsidLen) {
    (void)pAd;
    if (pAddr2 == nullptr || pSsid == nullptr || pSsidLen == nullptr) return FALSE;
    PlatformZeroMemory(pAddr2, MAC_ADDR_LEN);
    *pSsidLen = 0;
    if (pFrame == nullptr || FrameLen < LENGTH_802_11) return FALSE;
    PlatformMoveMemory(pAddr2, pFrame + 10, MAC_ADDR_LEN);
    IE_CURSOR c = {pFrame, FrameLen, LENGTH_802_11};
    const UCHAR* pEid = nullptr;
    // Only the first element is looked at, so a request in which another element precedes the SSID
    // is refused.
    if (IeCursorNext(&c, &pEid) != IE_NEXT_ELEMENT || pEid[0] != IE_SSID || pEid[1] > MAX_LEN_OF_SSID) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "ApSanityPeerProbeReqSanity fail - wrong SSID IE\n");
        return FALSE;
    }
    PlatformMoveMemory(pSsid, pEid + 2, pEid[1]);
    *pSsidLen = pEid[1];
    return TRUE;
}

// Unlike the request checks, this one records only the presence of HT and VHT capabilities through
// their lengths and does not copy their content. On FALSE, pOut can be partly filled.
BOOLEAN ApSanityMlmeSyncPeerBeaconAndProbeRspSanity(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG FrameLen,
                                                    AP_PEER_BEACON_FIELDS* pOut) {
    (void)pAd;
    if (pOut == nullptr) return FALSE;
    PlatformZeroMemory(pOut, sizeof(*pOut));
    if (pPort == nullptr || pFrame == nullptr || FrameLen < LENGTH_802_11 + LENGTH_BEACON_FIXED) return FALSE;
    const UCHAR* body = pFrame + LENGTH_802_11;
    PlatformMoveMemory(pOut->Addr2, pFrame + 10, MAC_ADDR_LEN);
    PlatformMoveMemory(pOut->Bssid, pFrame + 16, MAC_ADDR_LEN);
    // The fixed part is the timestamp (8 bytes), the beacon interval (2) and the capabilities (2),
    // which gives the offsets 0, 8 and 10.
    PlatformMoveMemory(pOut->TimeStamp, body, sizeof(pOut->TimeStamp));
    pOut->BeaconPeriod = IeReadLe16(body + 8);
    pOut->CapabilityInfo = IeReadLe16(body + 10);
    // Bit 0 of the capabilities is the ESS bit, which an access point sets and an independent
    // network leaves clear.
    pOut->BssType =
        static_cast<UCHAR>((pOut->CapabilityInfo & 0x0001) ? BSS_TYPE_INFRASTRUCTURE : BSS_TYPE_INDEPENDENT);

    BOOLEAN ssidSeen = FALSE, ratesSeen = FALSE, dsSeen = FALSE;
    IE_CURSOR c = {pFrame, FrameLen, LENGTH_802_11 + LENGTH_BEACON_FIXED};
    const UCHAR* pEid = nullptr;
    while (IeCursorNext(&c, &pEid) == IE_NEXT_ELEMENT) {
        const UCHAR len = pEid[1];
        switch (pEid[0]) {
            case IE_SSID:
                // An overlong SSID or rates element refuses the whole frame, which also protects
                // the copies. When either is repeated, the last one counts.
                if (len > MAX_LEN_OF_SSID) return FALSE;
                PlatformMoveMemory(pOut->Ssid, pEid + 2, len);
                pOut->SsidLen = len;
                ssidSeen = TRUE;
                break;
            case IE_SUPP_RATES:
                if (len > MAX_LEN_OF_SUPPORTED_RATES) return FALSE;
                // Written from the start of the set, so it replaces any extended rates that came
                // earlier. Those that follow are appended behind it.
                PlatformMoveMemory(pOut->Rates, pEid + 2, len);
                pOut->RatesLen = len;
                ratesSeen = TRUE;
                break;
            case IE_DS_PARM:
                // A wrong length is fatal here because the channel is mandatory, whereas a
                // malformed ERP element below is merely skipped.
                if (len != 1) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s - wrong IE_DS_PARM (len=%d)\n", __func__, len);
                    return FALSE;
                }
                pOut->Channel = pEid[2];
                dsSeen = TRUE;
                break;
            case IE_ERP:
                if (len == 1) pOut->Erp = pEid[2];
                break;
            case IE_HT_CAP:
                // The other branch is also taken when the port is not in an HT mode, so its trace
                // line does not by itself mean that the length was wrong.
                if (IsHtPhyMode(pPort->SoftAP.ApCfg.PhyMode) && len >= AP_HT_CAP_LEN)
                    pOut->HtCapLen = static_cast<UCHAR>(AP_HT_CAP_LEN);
                else
                    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s - wrong IE_HT_CAP. pEid->Len = %d\n", __func__, len);
                break;
            case IE_EXT_SUPP_RATES:
                pOut->bExtRatesPresent = TRUE;
                AppendRates(pOut->Rates, &pOut->RatesLen, pEid + 2, len);
                break;
            case IE_VHT_CAP:
                if (len >= AP_VHT_CAP_LEN) pOut->VhtCapLen = static_cast<UCHAR>(AP_VHT_CAP_LEN);
                break;
            // Known elements that are not needed here, listed so that they do not show up in the
            // trace as unrecognized.
            case IE_FH_PARM:
            case IE_CF_PARM:
            case IE_TIM:
            case IE_IBSS_PARM:
            case IE_VENDOR_SPECIFIC:
                break;
            default:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s - unrecognized EID = %d\n", __func__, pEid[0]);
                break;
        }
    }
    // Channels above 14 are outside the 2.4 GHz band, where the DS element gives the channel. The
    // port's own channel is used instead, even over a DS element that was present. On channel 36 a
    // beacon without that element passes with Channel 36, while on channel 6 it is refused below.
    if (pPort->Channel > 14) {
        pOut->Channel = pPort->Channel;
        dsSeen = TRUE;
    }
    if (!ssidSeen || !ratesSeen || !dsSeen) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s - missing mandatory field)\n", __func__);
        return FALSE;
    }
    return TRUE;
}
