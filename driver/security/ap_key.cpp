// The access point's keys and security elements: keys the operating system hands the access point (group
// keys on the broadcast entry, pairwise keys on a client's entry, both in the chip), the WPA and RSN
// element bodies the access point announces, and the checks of an associating client's element.
#include "driver/chip/key_install.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/security/security.h"
#include "driver/softap/mac_table.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

namespace {

// Start of the temporal key in a TKIP value: 6 + 2 + 4 + 4 = 16 bytes of header come first. The
// key (16) and two MIC keys (8 each) follow, so the shortest value accepted is 48 bytes.
constexpr ULONG kTkipKeyAt = 16;  // IV48 (6), 2, TKIP key length (4), MIC key length (4)
// The CCMP header has no MIC key length, so its key starts at 6 + 2 + 4 = 12 and the shortest
// value accepted is 28 bytes.
constexpr ULONG kCcmpKeyAt = 12;  // IV48 (6), 2, CCMP key length (4)
constexpr ULONG kTemporalKeyLen = 16;
constexpr ULONG kMicKeyLen = 8;
constexpr ULONG kIeBodyMax = 90;
constexpr UCHAR kWpaOui[3] = {0x00, 0x50, 0xF2};
constexpr UCHAR kRsnOui[3] = {0x00, 0x0F, 0xAC};
constexpr UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Assembled byte by byte, so the result depends neither on the alignment of p nor on the byte
// order of the CPU. The caller must have checked that four bytes are there.
ULONG ReadLe32(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
           (static_cast<ULONG>(p[3]) << 24);
}

bool IsZeroAddr(const UCHAR* p) {
    static constexpr UCHAR kZero[MAC_ADDR_LEN] = {};
    return PlatformEqualMemory(p, kZero, MAC_ADDR_LEN) != 0;
}

// The key an OS key value carries: its temporal key, MIC keys (TKIP) and length; false when the value is
// refused.
struct ApKey {
    UCHAR CipherAlg;
    ULONG KeyLen;
    // Points into the caller's key value and owns nothing, so an ApKey must not outlive the call
    // that supplied that value.
    const UCHAR* pKey;
    const UCHAR* pMic;  // RxMic then TxMic; nullptr without
};

// Fills k before the verdict is known: on false its fields are partly set and must not be used.
// WEP values are the bare key, while TKIP and CCMP values carry a header that pKey is moved past.
bool MapApKey(ULONG AlgorithmId, ULONG KeyLength, const UCHAR* pKey, ApKey* k) {
    k->pKey = pKey;
    k->pMic = nullptr;
    k->KeyLen = KeyLength;
    switch (AlgorithmId) {
        case DOT11_CIPHER_ALGO_WEP40:
            k->CipherAlg = CIPHER_WEP64;
            return KeyLength == 5;
        case DOT11_CIPHER_ALGO_WEP104:
            k->CipherAlg = CIPHER_WEP128;
            return KeyLength == 13;
        case DOT11_CIPHER_ALGO_WEP:
            // The cipher is picked before the length is judged: 5 gives WEP64 and 13 gives WEP128,
            // while a length of 7 also sets WEP128 but is refused by the return below.
            k->CipherAlg = KeyLength == 5 ? CIPHER_WEP64 : CIPHER_WEP128;
            return KeyLength == 5 || KeyLength == 13;
        case DOT11_CIPHER_ALGO_TKIP:
            k->CipherAlg = CIPHER_TKIP;
            // The value must hold the key and both MIC keys it announces.
            if (KeyLength < kTkipKeyAt + kTemporalKeyLen + 2 * kMicKeyLen) return false;
            // Read only after the length check above, so both header fields lie inside the value.
            // The second field counts both MIC keys together, 2 * 8 = 16.
            if (ReadLe32(pKey + 8) != kTemporalKeyLen || ReadLe32(pKey + 12) != kTemporalKeyLen) return false;
            k->pKey = pKey + kTkipKeyAt;
            k->pMic = k->pKey + kTemporalKeyLen;
            k->KeyLen = kTemporalKeyLen;
            return true;
        case DOT11_CIPHER_ALGO_CCMP:
            k->CipherAlg = CIPHER_AES;
            // The order of the two tests matters: the length at offset 8 is read only once the
            // value is known to hold 28 bytes.
            if (KeyLength < kCcmpKeyAt + kTemporalKeyLen || ReadLe32(pKey + 8) != kTemporalKeyLen) return false;
            k->pKey = pKey + kCcmpKeyAt;
            k->KeyLen = kTemporalKeyLen;
            return true;
        default:
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "ZPMPApAddKey: algorithm 0x%x taken without a check\n",
                     AlgorithmId);
            k->CipherAlg = CIPHER_NONE;
            return true;
    }
}

// Turns a mapped key into the stored form. ZPMPApAddKey uses it for the shared slot and again for
// a client's pairwise key, so both copies carry the same material.
void FillKey(CIPHER_KEY* pOut, const ApKey& k) {
    // Caps the copy at 16 bytes, which matters for the algorithms MapApKey passes with their
    // length unchecked: a 32-byte value is stored as its first 16 bytes, with KeyLen 16.
    const ULONG copy = k.KeyLen < kTemporalKeyLen ? k.KeyLen : kTemporalKeyLen;
    // Cleared first so that a short key leaves no tail of the previous one: a 5-byte WEP key is
    // followed by zeros.
    PlatformZeroMemory(pOut->Key, sizeof(pOut->Key));
    PlatformMoveMemory(pOut->Key, k.pKey, copy);
    pOut->KeyLen = static_cast<UCHAR>(copy);
    if (k.pMic != nullptr) {
        PlatformMoveMemory(pOut->RxMic, k.pMic, kMicKeyLen);
        PlatformMoveMemory(pOut->TxMic, k.pMic + kMicKeyLen, kMicKeyLen);
    }
    pOut->CipherAlg = k.CipherAlg;
    // A new key restarts its transmit counter, at 1 rather than 0.
    PlatformZeroMemory(pOut->TxTsc, sizeof(pOut->TxTsc));
    pOut->TxTsc[0] = 1;
}

// The mixed modes announce a WPA and an RSN body together. They decide the slot of the RSN body,
// so MakeBodies and PairOf must both go by this test.
bool IsMixed(ULONG AuthMode) { return AuthMode == AP_AUTH_WPA_RSN_1X || AuthMode == AP_AUTH_WPA_RSN_PSK; }
bool HasWpaBody(ULONG AuthMode) {
    return AuthMode == DOT11_AUTH_ALGO_WPA || AuthMode == DOT11_AUTH_ALGO_WPA_PSK || IsMixed(AuthMode);
}
bool HasRsnBody(ULONG AuthMode) {
    return AuthMode == DOT11_AUTH_ALGO_RSNA || AuthMode == DOT11_AUTH_ALGO_RSNA_PSK || IsMixed(AuthMode);
}
// Selects AKM suite type 1 (802.1X) in PutSuites; a mode not listed here is announced as type 2
// (pre-shared key).
bool Is1x(ULONG AuthMode) {
    return AuthMode == DOT11_AUTH_ALGO_WPA || AuthMode == DOT11_AUTH_ALGO_RSNA || AuthMode == AP_AUTH_WPA_RSN_1X;
}

// Suite type of a cipher setting: 2 TKIP, 4 CCMP.
UCHAR SuiteOf(ULONG Cipher) { return Cipher == DOT11_CIPHER_ALGO_CCMP ? 4 : 2; }

void PutSuite(PUCHAR p, const UCHAR (&oui)[3], UCHAR type) {
    PlatformMoveMemory(p, oui, 3);
    p[3] = type;
}

// The suite lists after the version (and OUI): group suite, pairwise count and suites, AKM count and AKM.
// The offset reached.
ULONG PutSuites(PUCHAR b, ULONG at, const UCHAR (&oui)[3], ULONG AuthMode, ULONG Cipher) {
    const bool known =
        Cipher == DOT11_CIPHER_ALGO_TKIP || Cipher == DOT11_CIPHER_ALGO_CCMP || Cipher == AP_CIPHER_TKIP_CCMP;
    // With both ciphers enabled, SuiteOf gives TKIP as the group suite, which agrees with the
    // GroupKeyWepStatus set in MakeBodies.
    PutSuite(b + at, oui, SuiteOf(Cipher));
    at += 4;
    if (known) {
        const bool both = Cipher == AP_CIPHER_TKIP_CCMP;
        // Counts are two bytes, low byte first. With both ciphers TKIP is listed before CCMP, and
        // ApWpaCheckUcast relies on that order.
        b[at] = both ? 2 : 1;
        b[at + 1] = 0;
        at += 2;
        if (both) {
            PutSuite(b + at, oui, 2);
            PutSuite(b + at + 4, oui, 4);
            at += 8;
        } else {
            PutSuite(b + at, oui, SuiteOf(Cipher));
            at += 4;
        }
    } else {
        at = 0;  // no pairwise list: the AKM count lands at the start
    }
    b[at] = 1;
    b[at + 1] = 0;
    PutSuite(b + at + 2, oui, Is1x(AuthMode) ? 1 : 2);
    // Two bytes of AKM count and four of suite. An RSN body with one cipher runs 2, 6, 8, 12 and
    // returns 18; with both ciphers it returns 22.
    return at + 6;
}

void MakeBodies(PPORT pPort, ULONG AuthMode, ULONG Cipher) {
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    // Set for every mode, even one without element bodies, so it must stay ahead of the return
    // below.
    ap.GroupKeyWepStatus = Cipher == AP_CIPHER_TKIP_CCMP ? DOT11_CIPHER_ALGO_TKIP : Cipher;
    // Modes without WPA or RSN leave the bodies of an earlier call in place.
    if (!HasWpaBody(AuthMode) && !HasRsnBody(AuthMode)) return;
    // Both slots are cleared before either is built, so going from a mixed mode to a single one
    // leaves slot 1 with length 0.
    PlatformZeroMemory(ap.RSNIE_Len, sizeof(ap.RSNIE_Len));
    PlatformZeroMemory(ap.RSN_IE, sizeof(ap.RSN_IE));
    if (HasWpaBody(AuthMode)) {
        PUCHAR b = ap.RSN_IE[0];
        // The body starts after the element's id and length, so the OUI and type 1 take bytes 0 to
        // 3 and the version starts at 4. PairOf skips those four bytes again.
        PutSuite(b, kWpaOui, 1);
        b[4] = 1;
        b[5] = 0;
        const ULONG end = PutSuites(b, 6, kWpaOui, AuthMode, Cipher);
        // Two zero bytes end the body.
        ap.RSNIE_Len[0] = static_cast<UCHAR>(end + 2);
    }
    if (HasRsnBody(AuthMode)) {
        // RSN takes slot 1 only beside a WPA body; alone it sits in slot 0.
        const ULONG slot = IsMixed(AuthMode) ? 1 : 0;
        PUCHAR b = ap.RSN_IE[slot];
        b[0] = 1;
        b[1] = 0;
        const ULONG end = PutSuites(b, 2, kRsnOui, AuthMode, Cipher);
        // The two capability bytes of the RSN element; bit 0 announces pre-authentication. With
        // one cipher they land at 18 and 19, giving a length of 20.
        b[end] = ap.PreAuth == 1 ? 1 : 0;
        b[end + 1] = 0;
        ap.RSNIE_Len[slot] = static_cast<UCHAR>(end + 2);
    }
    static_assert(sizeof(ap.RSN_IE[0]) == kIeBodyMax, "element bodies of 90 bytes");
}

// The client element's body and the port's body of the same kind; false for an element of another kind.
struct IePair {
    const UCHAR* pClient;  // body of the client's element, past the OUI and type for WPA
    ULONG ClientLen;
    const UCHAR* pOwn;  // the port's body, same alignment
    ULONG OwnLen;
    bool bWpa;
};

// Lines the two bodies up so that offset 0 is the version in both, which lets the checks share one
// set of offsets for WPA and RSN. pIe points at the element id, and the caller must make sure the
// announced length is really present.
bool PairOf(PPORT pPort, const UCHAR* pIe, IePair* p) {
    const AP_CFG& ap = pPort->SoftAP.ApCfg;
    const ULONG len = pIe[1];
    // A vendor element counts as WPA only with this OUI and type 1. The length test comes first,
    // so that bytes 2 to 5 belong to the element.
    if (pIe[0] == 221 && len >= 4 && PlatformEqualMemory(pIe + 2, kWpaOui, 3) && pIe[5] == 1) {
        p->bWpa = true;
        p->pClient = pIe + 6;
        p->ClientLen = len - 4;
        p->pOwn = ap.RSN_IE[0] + 4;
        // The lengths are unsigned: without this guard an empty slot would wrap to a huge length
        // and defeat the bound in SameAt.
        p->OwnLen = ap.RSNIE_Len[0] >= 4 ? ap.RSNIE_Len[0] - 4U : 0;
        return true;
    }
    if (pIe[0] == 48) {
        // The slot follows the port's configured mode, so the bodies must have been built with
        // that same mode for the comparison to meet the RSN body.
        const ULONG slot = IsMixed(pPort->PortCfg.AuthMode) ? 1 : 0;
        p->bWpa = false;
        p->pClient = pIe + 2;
        p->ClientLen = len;
        p->pOwn = ap.RSN_IE[slot];
        p->OwnLen = ap.RSNIE_Len[slot];
        return true;
    }
    return false;
}

// Both bodies hold Length bytes at At.
bool SameAt(const IePair& p, ULONG At, ULONG OwnAt, ULONG Length) {
    // Both bounds are tested before the compare, so a truncated element yields false instead of a
    // read past its end. For example, a suite at 14 needs a client body of at least 18 bytes.
    return At + Length <= p.ClientLen && OwnAt + Length <= p.OwnLen &&
           PlatformEqualMemory(p.pClient + At, p.pOwn + OwnAt, Length);
}

}  // namespace

// Keeps the key in the port's shared slot, then installs it in the chip: an all-zero address means
// the group key, another address that client's pairwise key. A refusal is returned as
// AP_ADD_KEY_INVALID.
NDIS_STATUS ZPMPApAddKey(PADAPTER pAd, PPORT pPort, const UCHAR* pAddress, UCHAR KeyIndex, ULONG AlgorithmId,
                         ULONG KeyLength, const UCHAR* pKey, BOOLEAN bDelete, BOOLEAN bPairwise, BOOLEAN bLast) {
    (void)bPairwise;
    (void)bLast;
    if (pAd == nullptr || pPort == nullptr || pAddress == nullptr) return AP_ADD_KEY_INVALID;
    // Only the four default-key slots exist on the access point.
    if (KeyIndex >= SHARE_KEY_NUM) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "ZPMPApAddKey: key index %u out of range\n", KeyIndex);
        return AP_ADD_KEY_INVALID;
    }
    CIPHER_KEY& shared = pPort->SharedKey[KeyIndex];
    // Handled before the key value is looked at, so a delete may come with a null pKey.
    if (bDelete) {
        shared.KeyLen = 0;
        PMAC_TAB_ENTRY pPeer = MacTableLookup(pAd, pPort, pAddress);
        // An address without a table entry has no pairwise key to clear, so the delete still
        // succeeds.
        if (pPeer == nullptr) return NDIS_STATUS_SUCCESS;
        // The lookup takes two steps: the address finds the peer, then its Aid serves as the WCID
        // that finds the entry holding the key. The add path does the same.
        PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, pPeer->Aid);
        if (pEntry == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "ZPMPApAddKey: no entry of WCID %u\n", pPeer->Aid);
            return AP_ADD_KEY_INVALID;
        }
        pEntry->PairwiseKey.KeyLen = 0;
        return NDIS_STATUS_SUCCESS;
    }
    ApKey k;
    // The value is checked before anything is stored, so a refused one leaves the shared slot as
    // it was.
    if (pKey == nullptr || !MapApKey(AlgorithmId, KeyLength, pKey, &k)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "ZPMPApAddKey: algorithm 0x%x with %u bytes refused\n", AlgorithmId,
                 KeyLength);
        return AP_ADD_KEY_INVALID;
    }
    // Filled for pairwise keys too, because both chip calls below take their key material from
    // this slot.
    FillKey(&shared, k);
    PlatformMoveMemory(shared.BssId, pAddress, MAC_ADDR_LEN);

    if (IsZeroAddr(pAddress)) {
        PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
        if (pBcast != nullptr) {
            AsicAddRemoveKey(pAd, pPort, 1, pPort->OwnMACAddressIdx, KeyIndex, pBcast->wcid, CIPHER_KEY_TYPE_GROUP,
                             &shared, kBroadcast);
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "ZPMPApAddKey: the port has no broadcast entry\n");
        }
    } else {
        PMAC_TAB_ENTRY pEntry = nullptr;
        PMAC_TAB_ENTRY pPeer = MacTableLookup(pAd, pPort, pAddress);
        if (pPeer != nullptr) {
            pEntry = MacTabFindEntryByWcid(pPort, pPeer->Aid);
            if (pEntry == nullptr) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "ZPMPApAddKey: no entry of WCID %u\n", pPeer->Aid);
                return AP_ADD_KEY_INVALID;
            }
        } else {
            // A key may arrive for a client not yet in the table; its entry is created here to
            // have a WCID to install under.
            pEntry = MacTableInsertEntry(pAd, pPort, pAddress, TRUE);
            if (pEntry == nullptr) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "ZPMPApAddKey: the MAC table is full\n");
                return AP_ADD_KEY_INVALID;
            }
        }
        FillKey(&pEntry->PairwiseKey, k);
        pEntry->WlanIdxRole = ROLE_WLANIDX_CLIENT;
        AsicAddRemoveKey(pAd, pPort, 1, pPort->OwnMACAddressIdx, KeyIndex, pEntry->wcid, CIPHER_KEY_TYPE_PAIRWISE,
                         &shared, pEntry->Addr);
    }
    // Reached from the group and the pairwise branch alike; the refusals above return earlier and
    // leave the state unchanged.
    pAd->StaCfg.PortSecured = WPA_802_1X_PORT_SECURED;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "ZPMPApAddKey: index %u, cipher %u, length %u installed\n",
             KeyIndex, k.CipherAlg, shared.KeyLen);
    return NDIS_STATUS_SUCCESS;
}

void ZPMPAPMakeRSNIE(PADAPTER pAd, PPORT pPort, ULONG AuthAlgorithm, ULONG Cipher) {
    (void)pAd;
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "ZPMPAPMakeRSNIE: AuthMode 0x%x, WepStatus 0x%x\n", AuthAlgorithm,
             Cipher);
    MakeBodies(pPort, AuthAlgorithm, Cipher);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "ZPMPAPMakeRSNIE: RSNIE_Len %u / %u\n",
             pPort->SoftAP.ApCfg.RSNIE_Len[0], pPort->SoftAP.ApCfg.RSNIE_Len[1]);
}

// Builds the bodies for port 0, whereas ZPMPAPMakeRSNIE serves the port it is given.
void ApWpaMakeRSNIE(PADAPTER pAd, ULONG AuthMode, ULONG Cipher) {
    if (pAd == nullptr || pAd->PortList[0] == nullptr) return;
    MakeBodies(pAd->PortList[0], AuthMode, Cipher);
}

// Accepts the client only if its group suite equals the one the port announces. It also narrows a
// mixed port mode to the kind of element the client sent, for instance AP_AUTH_WPA_RSN_PSK with an
// RSN element becomes RSNA_PSK.
BOOLEAN ApWpaCheckMcast(PADAPTER pAd, PPORT pPort, const UCHAR* pIe, PMAC_TAB_ENTRY pEntry) {
    (void)pAd;
    if (pPort == nullptr || pIe == nullptr || pEntry == nullptr) return FALSE;
    const ULONG portMode = pPort->PortCfg.AuthMode;
    // Written before the checks, so the entry's mode is changed even when the result is FALSE.
    pEntry->AuthMode = portMode;
    IePair p;
    if (pIe[1] > 5 && PairOf(pPort, pIe, &p)) {
        if (p.bWpa) {
            if (portMode == AP_AUTH_WPA_RSN_1X) pEntry->AuthMode = DOT11_AUTH_ALGO_WPA;
            if (portMode == AP_AUTH_WPA_RSN_PSK) pEntry->AuthMode = DOT11_AUTH_ALGO_WPA_PSK;
        } else {
            if (portMode == AP_AUTH_WPA_RSN_1X) pEntry->AuthMode = DOT11_AUTH_ALGO_RSNA;
            if (portMode == AP_AUTH_WPA_RSN_PSK) pEntry->AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
        }
        // Version (2), then the group suite.
        if (SameAt(p, 2, 2, 4)) return TRUE;
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "ApWpaCheckMcast ==> WPAIE = %d\n", pIe[0]);
    return FALSE;
}

// Matches the client's first pairwise suite against the port's list and records the cipher found
// in the entry. Further suites in the client's list are not looked at.
BOOLEAN ApWpaCheckUcast(PADAPTER pAd, PPORT pPort, const UCHAR* pIe, PMAC_TAB_ENTRY pEntry) {
    (void)pAd;
    if (pPort == nullptr || pIe == nullptr || pEntry == nullptr) return FALSE;
    const ULONG setting = pPort->PortCfg.WepStatus;
    // Stays as the port's setting unless a both-ciphers port finds a match below, which narrows it
    // to the client's one cipher.
    pEntry->WepStatus = setting;
    IePair p;
    if (pIe[1] > 15 && PairOf(pPort, pIe, &p)) {
        // Version (2), group suite (4), pairwise count (2), then the first pairwise suite.
        if (setting == AP_CIPHER_TKIP_CCMP) {
            if (SameAt(p, 8, 8, 4)) {
                pEntry->WepStatus = DOT11_CIPHER_ALGO_TKIP;
                return TRUE;
            }
            // The port's second suite, CCMP, stands 4 bytes after the first, so client offset 8 is
            // held against port offset 12.
            if (SameAt(p, 8, 12, 4)) {
                pEntry->WepStatus = DOT11_CIPHER_ALGO_CCMP;
                return TRUE;
            }
        } else if (SameAt(p, 8, 8, 4)) {
            return TRUE;
        }
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "ApWpaCheckUcast ==> WPAIE = %d\n", pIe[0]);
    return FALSE;
}

// Compares the AKM suite, which tells 802.1X from pre-shared key. The entry is left untouched,
// unlike in the two checks above.
BOOLEAN ApWpaCheckAuth(PADAPTER pAd, PPORT pPort, const UCHAR* pIe, PMAC_TAB_ENTRY pEntry) {
    (void)pAd;
    (void)pEntry;
    if (pPort == nullptr || pIe == nullptr) return FALSE;
    IePair p;
    if (pIe[1] > 15 && PairOf(pPort, pIe, &p)) {
        // The client's AKM stands after one pairwise suite (and the AKM count); the port's after one or two.
        if (SameAt(p, 14, 14, 4)) return TRUE;
        // With two pairwise suites the port's AKM moves from 2 + 4 + 2 + 4 + 2 = 14 to 18, while
        // that of a client naming one suite stays at 14.
        if (pPort->PortCfg.WepStatus == AP_CIPHER_TKIP_CCMP && SameAt(p, 14, 18, 4)) return TRUE;
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "ApWpaCheckAuth ==> WPAIE=%d, WepStatus=%u\n", pIe[0],
             pPort->PortCfg.WepStatus);
    return FALSE;
}
