// Keys of the station side: the operating system's key OIDs (MlmeInfoAddKey), the driver's own supplicant
// (MlmeInfoWPAAddKeyProc), the default key index, removal, the lookups of the data paths, the legacy add-key
// check, and MlmeInfoSetKeyToHw, the one road of a key into the chip's WTBL. No lock guards SharedKey or
// PairwiseKey; the ad hoc peer list is read and marked under AdhocKeyLock.
#include "driver/sta/keys.h"

#include <initializer_list>

#include "driver/chip/key_install.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/indicate.h"
#include "driver/datapath/recv.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "driver/oid/oid.h"
#include "driver/security/soft_tkip.h"
#include "driver/softap/mac_table.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/ndis/dot11_keys.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kBroadcastAddr[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr UCHAR kZeroAddr[MAC_ADDR_LEN] = {};
constexpr UCHAR kNoWcid = 0xFF;
constexpr UCHAR kLedModeConnectionStatus = 9;
constexpr ULONG kAuthModeTreatedAsOpen = 0x80000004;

// The key blocks of the native key OIDs.
constexpr ULONG kTkipBlockKeyOffset = 16;  // IV48 (6), 2, TKIP key length (4), MIC key length (4)
constexpr ULONG kCcmpBlockKeyOffset = 12;  // IV48 (6), 2, CCMP key length (4)
constexpr ULONG kTkipKeyLen = 16;
constexpr ULONG kMicKeyLen = 8;
constexpr ULONG kCcmpKeyLen = 16;

ULONG ReadLe32(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
           (static_cast<ULONG>(p[3]) << 24);
}

bool IsBroadcast(const UCHAR* pAddr) { return PlatformEqualMemory(pAddr, kBroadcastAddr, MAC_ADDR_LEN) == 1; }
bool IsZero(const UCHAR* pAddr) { return PlatformEqualMemory(pAddr, kZeroAddr, MAC_ADDR_LEN) == 1; }

void SetTscOne(UCHAR* pTsc) {
    PlatformZeroMemory(pTsc, CIPHER_TSC_SIZE);
    pTsc[0] = 1;
}

// Key bytes compared in constant time (every byte looked at).
bool SameKeyBytes(const UCHAR* a, const UCHAR* b, ULONG n) {
    UCHAR diff = 0;
    for (ULONG i = 0; i < n; ++i) diff = static_cast<UCHAR>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

bool AllZeroBytes(const UCHAR* p, ULONG n) {
    UCHAR acc = 0;
    for (ULONG i = 0; i < n; ++i) acc |= p[i];
    return acc == 0;
}

// The 48-bit packet numbers, least significant byte first: a above b.
bool IpnAbove(const UCHAR* a, const UCHAR* b) {
    for (ULONG i = 6; i-- > 0;) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return false;
}

// A native OID key: its cipher code, its length as stored and where its bytes start.
struct OID_KEY {
    UCHAR CipherAlg;
    ULONG KeyLen;
    const UCHAR* pBytes;
    ULONG BytesAvail;   // readable bytes from pBytes on
    bool bIntegrity;    // a CCMP key of index 4 or 5: stored in PmfCfg only
    const UCHAR* pRsc;  // the block's IV48 counter (TKIP, CCMP), the key's receive counter; nullptr for WEP
};

// The cipher, length and bytes of an OID key; false refuses it.
bool MapOidKeyBlock(ULONG AlgorithmId, UCHAR KeyIndex, ULONG KeyLength, const UCHAR* pKey, BOOLEAN bDelete,
                    OID_KEY* o) {
    o->bIntegrity = false;
    o->pRsc = nullptr;
    o->pBytes = pKey;
    o->BytesAvail = KeyLength;
    o->KeyLen = KeyLength;
    switch (AlgorithmId) {
        case DOT11_CIPHER_ALGO_WEP40:
            o->CipherAlg = CIPHER_WEP64;
            return KeyLength == 5;
        case DOT11_CIPHER_ALGO_WEP104:
            o->CipherAlg = CIPHER_WEP128;
            return KeyLength == 13;
        case DOT11_CIPHER_ALGO_WEP:
            o->CipherAlg = KeyLength == 5 ? CIPHER_WEP64 : CIPHER_WEP128;
            return KeyLength == 5 || KeyLength == 13;
        case DOT11_CIPHER_ALGO_TKIP: {
            o->CipherAlg = CIPHER_TKIP;
            if (pKey == nullptr || KeyLength < kTkipBlockKeyOffset) return false;
            if (ReadLe32(pKey + 8) != kTkipKeyLen || ReadLe32(pKey + 12) != kTkipKeyLen) return false;
            // The block must hold the key and both MIC keys it announces.
            if (KeyLength < kTkipBlockKeyOffset + kTkipKeyLen + 2 * kMicKeyLen) return false;
            o->pBytes = pKey + kTkipBlockKeyOffset;
            o->pRsc = pKey;
            o->BytesAvail = KeyLength - kTkipBlockKeyOffset;
            o->KeyLen = bDelete ? 0 : kTkipKeyLen;
            return true;
        }
        case DOT11_CIPHER_ALGO_CCMP: {
            o->CipherAlg = CIPHER_AES;
            if (pKey == nullptr || KeyLength < kCcmpBlockKeyOffset) return false;
            const ULONG ccmpLen = ReadLe32(pKey + 8);
            if (KeyIndex > 5) return false;
            if (KeyIndex >= 4) {
                o->bIntegrity = true;
                return ccmpLen == kCcmpKeyLen && KeyLength >= kCcmpBlockKeyOffset + kCcmpKeyLen;
            }
            if (!bDelete && ccmpLen != kCcmpKeyLen) return false;
            o->pBytes = pKey + kCcmpBlockKeyOffset;
            o->pRsc = pKey;
            o->BytesAvail = KeyLength - kCcmpBlockKeyOffset;
            // A delete keeps the announced length only as far as the block holds it.
            o->KeyLen = bDelete ? 0 : ccmpLen;
            return o->KeyLen <= o->BytesAvail;
        }
        case DOT11_CIPHER_ALGO_BIP:
            // An integrity group key only, in the CCMP block's layout (IPN, 2, key length, key from byte 12).
            o->CipherAlg = CIPHER_NONE;
            o->bIntegrity = true;
            return pKey != nullptr && (KeyIndex == 4 || KeyIndex == 5) && KeyLength >= kCcmpBlockKeyOffset &&
                   ReadLe32(pKey + 8) == kCcmpKeyLen && KeyLength >= kCcmpBlockKeyOffset + kCcmpKeyLen;
        default:
            o->CipherAlg = CIPHER_NONE;
            return true;
    }
}

// MlmeInfoAddKey: false refuses the key. Slots 4 and 5 hold integrity group keys and nothing else:
// any other key with such an index would reach neither the port nor the chip.
bool MapOidKey(ULONG AlgorithmId, UCHAR KeyIndex, ULONG KeyLength, const UCHAR* pKey, BOOLEAN bDelete, OID_KEY* o) {
    if (!MapOidKeyBlock(AlgorithmId, KeyIndex, KeyLength, pKey, bDelete, o)) return false;
    return o->bIntegrity || KeyIndex < SHARE_KEY_NUM;
}

// Writes length, key bytes and (TKIP) the MIC keys of an OID key into one key record; TxTsc becomes 1, and
// RxTsc the counter the key came with: the floor of its replay check (a group key's counter from the
// authenticator's handshake message), zero when the key has none.
void FillFromOidKey(CIPHER_KEY* k, const OID_KEY& o) {
    PlatformZeroMemory(k->Key, sizeof(k->Key));
    k->KeyLen = static_cast<UCHAR>(o.KeyLen > 0xFF ? 0xFF : o.KeyLen);
    ULONG n = o.KeyLen < sizeof(k->Key) ? o.KeyLen : sizeof(k->Key);
    if (n > o.BytesAvail) n = o.BytesAvail;
    if (n != 0) PlatformMoveMemory(k->Key, o.pBytes, n);
    if (o.CipherAlg == CIPHER_TKIP) {
        PlatformMoveMemory(k->RxMic, o.pBytes + kTkipKeyLen, kMicKeyLen);
        PlatformMoveMemory(k->TxMic, o.pBytes + kTkipKeyLen + kMicKeyLen, kMicKeyLen);
    }
    SetTscOne(k->TxTsc);
    PlatformZeroMemory(k->RxTsc, sizeof(k->RxTsc));
    if (o.pRsc != nullptr) PlatformMoveMemory(k->RxTsc, o.pRsc, sizeof(k->RxTsc));
}

// Whether a pairwise key the operating system sets is the one its peer's entry and slot already hold (the
// same peer, index, cipher and bytes). The offered record is built as the install would build it and wiped.
bool PairwiseKeyInPlace(const PORT* pPort, const MAC_TAB_ENTRY* pEntry, UCHAR KeyIndex, const UCHAR* pAddress,
                        const OID_KEY& o) {
    CIPHER_KEY offered;
    PlatformZeroMemory(&offered, sizeof(offered));
    FillFromOidKey(&offered, o);
    offered.CipherAlg = o.CipherAlg;
    PlatformMoveMemory(offered.BssId, pAddress, MAC_ADDR_LEN);
    CIPHER_KEY entryHeld = pEntry->PairwiseKey;
    PlatformMoveMemory(entryHeld.BssId, pAddress, MAC_ADDR_LEN);
    entryHeld.CipherAlg = offered.CipherAlg;
    const bool same = CipherKeyHoldsSame(pPort->SharedKey[KeyIndex], offered) && CipherKeyHoldsSame(entryHeld, offered);
    PlatformSecureZeroMemory(&offered, sizeof(offered));
    PlatformSecureZeroMemory(&entryHeld, sizeof(entryHeld));
    return same;
}

// A key the chip could not take for want of a peer entry that still counts as installed: a WEP default key
// set before the association (link up writes the port's default WEP key into the peer's entry), or a
// removal with nothing left to remove. Every other failure of the chip programming fails the key.
bool KeyWaitsForLinkUp(const PORT* pPort, UCHAR CipherAlg, BOOLEAN bPairwise, BOOLEAN bDelete, NDIS_STATUS Hw) {
    if (Hw != NDIS_STATUS_INVALID_DATA) return false;
    if (bDelete) return true;
    const bool wep = CipherAlg == CIPHER_WEP64 || CipherAlg == CIPHER_WEP128;
    return !bPairwise && wep && (pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) == 0;
}

// MlmeInfoAddKey: the connection LED of LED mode 9.
void AddKeyLed(PADAPTER pAd, PPORT pPort) {
    if (pPort->WscControl.WscState != 0 || (pAd->LedMode & 0x7F) != kLedModeConnectionStatus) return;
    const PORT_CFG& cfg = pPort->PortCfg;
    if (cfg.AuthMode == DOT11_AUTH_ALGO_80211_OPEN && cfg.WepStatus == DOT11_CIPHER_ALGO_NONE) {
        LedCtrlSetLed(pAd, LED_NORMAL_CONNECTION_WITHOUT_SECURITY);
        return;
    }
    const ULONG i = BssTableSearchByBssid(&pAd->ScanTab, cfg.Bssid);
    if (i != BSS_NOT_FOUND && i < MAX_LEN_OF_BSS_TABLE && pAd->ScanTab.BssEntry[i].WepStatus == cfg.WepStatus) {
        LedCtrlSetLed(pAd, LED_NORMAL_CONNECTION_WITH_SECURITY);
    }
}

// The chip call every key programming makes: always the port's SharedKey[KeyIdx]. A failure of the chip
// write (of queueing it, above PASSIVE_LEVEL) is kept in *pStatus, the first one wins.
void AddToChip(PADAPTER pAd, PPORT pPort, BOOLEAN bDelete, UCHAR KeyIdx, UCHAR Wcid, ULONG KeyType, const UCHAR* pAddr,
               NDIS_STATUS* pStatus) {
    const NDIS_STATUS status = AsicAddRemoveKey(pAd, pPort, bDelete ? 0 : 1, pPort->OwnMACAddressIdx, KeyIdx, Wcid,
                                                KeyType, &pPort->SharedKey[KeyIdx], pAddr);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "%s: the chip took no key %d for wcid %d (0x%x)\n", __func__, KeyIdx,
                 Wcid, static_cast<unsigned>(status));
        if (*pStatus == NDIS_STATUS_SUCCESS) *pStatus = status;
    }
}

NDIS_STATUS MissingEntry(UCHAR Wcid) {
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", "MlmeInfoSetKeyToHw",
             __LINE__, Wcid);
    return NDIS_STATUS_INVALID_DATA;
}

// MlmeInfoSetKeyToHw: a CCMP key of an IBSS with RSN. The WCID used, or kNoWcid after a failure
// (*pStatus tells which).
UCHAR SetIbssRsnKey(PADAPTER pAd, PPORT pPort, const UCHAR* pAddress, UCHAR KeyIndex, BOOLEAN bPairwise,
                    BOOLEAN bDelete, NDIS_STATUS* pStatus) {
    *pStatus = NDIS_STATUS_SUCCESS;
    if (!bPairwise) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Add broadcast key\n");
        const PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
        if (pBcast == nullptr) {
            *pStatus = MissingEntry(kNoWcid);
            return kNoWcid;
        }
        AddToChip(pAd, pPort, bDelete, KeyIndex, pBcast->wcid, 0, kBroadcastAddr, pStatus);
        return pBcast->wcid;
    }
    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, pAddress);
    if (pEntry != nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "entry not NULL  , force add key\n");
    } else {
        pEntry = MacTableInsertEntry(pAd, pPort, pAddress, TRUE);
        if (pEntry == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA,
                     "Should not happen, MacTableInsertEntry return NULL means out of MacTab Size\n");
            *pStatus = NDIS_STATUS_FAILURE;
            return kNoWcid;
        }
        pEntry->Sst = SST_ASSOC;
    }
    AddToChip(pAd, pPort, bDelete, KeyIndex, pEntry->wcid, 1, pAddress, pStatus);
    NdisAcquireSpinLock(&pAd->AdhocKeyLock);
    for (ADHOC_PEER_RECORD* p = pAd->pAdhocPeerInUse; p != nullptr; p = p->pNext) {
        if (PlatformEqualMemory(p->Addr, pAddress, MAC_ADDR_LEN)) {
            p->bKeyed = 1;
            break;
        }
    }
    NdisReleaseSpinLock(&pAd->AdhocKeyLock);
    return pEntry->wcid;
}

// MlmeInfoSetKeyToHw for keys of index 0-3. The last WCID used, or kNoWcid when an entry is
// missing; a chip write that failed leaves its status in *pStatus.
UCHAR SetStationKey(PADAPTER pAd, PPORT pPort, const UCHAR* pAddress, UCHAR KeyIndex, BOOLEAN bPairwise,
                    BOOLEAN bDelete, bool bAdhoc, NDIS_STATUS* pStatus) {
    const CIPHER_KEY& key = pPort->SharedKey[KeyIndex];
    const bool wep = key.CipherAlg == CIPHER_WEP64 || key.CipherAlg == CIPHER_WEP128;
    if (bPairwise || (wep && key.IsWepUnicastKey)) {
        // No peer has the zero address (the broadcast entry may carry it while it has no address of its own).
        const PMAC_TAB_ENTRY pEntry = IsZero(pAddress) ? nullptr : MacTabFindEntryByAddr(pPort, pAddress);
        if (pEntry == nullptr) return kNoWcid;
        if (!bPairwise) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Unicast (key mapping key) wcid = %d\n", pEntry->wcid);
        }
        AddToChip(pAd, pPort, bDelete, KeyIndex, pEntry->wcid, bPairwise ? 1 : 0, pAddress, pStatus);
        return pEntry->wcid;
    }
    if (wep && bAdhoc) {
        const PMAC_TAB_ENTRY pPeer = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_CLIENT);
        if (pPeer == nullptr) return kNoWcid;
        AddToChip(pAd, pPort, bDelete, KeyIndex, pPeer->wcid, 0, pPeer->Addr, pStatus);
        return pPeer->wcid;
    }
    if (wep) {
        const PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        if (pAp == nullptr) return kNoWcid;
        AddToChip(pAd, pPort, bDelete, KeyIndex, pAp->wcid, 1, pAp->Addr, pStatus);
    }
    const PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
    if (pBcast == nullptr) return kNoWcid;
    if (wep) DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Broadcast (default key) wcid = %d\n", pBcast->wcid);
    AddToChip(pAd, pPort, bDelete, KeyIndex, pBcast->wcid, 0, kBroadcastAddr, pStatus);
    return pBcast->wcid;
}

// MlmeInfoWPAAddKeyProc: the cipher of a supplicant key from the port's settings.
UCHAR SupplicantCipher(const PORT_CFG& cfg, bool bPairwise, UCHAR KeyLen) {
    const UCHAR byLength = KeyLen == 5 ? CIPHER_WEP64 : KeyLen == 13 ? CIPHER_WEP128 : CIPHER_NONE;
    const bool wepGroup =
        cfg.WepGroupCipher == DOT11_CIPHER_ALGO_WEP40 || cfg.WepGroupCipher == DOT11_CIPHER_ALGO_WEP104;
    UCHAR alg = byLength;
    if (bPairwise || !wepGroup) {
        switch (cfg.WepStatus) {
            case DOT11_CIPHER_ALGO_CCMP:
                alg = CIPHER_AES;
                break;
            case DOT11_CIPHER_ALGO_TKIP:
                alg = CIPHER_TKIP;
                break;
            case DOT11_CIPHER_ALGO_WEP40:
            case DOT11_CIPHER_ALGO_WEP104:
            case DOT11_CIPHER_ALGO_WEP:
                alg = byLength;
                break;
            default:
                alg = CIPHER_NONE;
                break;
        }
    }
    if (!bPairwise && cfg.AuthMode > DOT11_AUTH_ALGO_80211_SHARED_KEY && cfg.AuthMode != kAuthModeTreatedAsOpen) {
        if (cfg.GroupCipher == DOT11_CIPHER_ALGO_CCMP) alg = CIPHER_AES;
        if (cfg.GroupCipher == DOT11_CIPHER_ALGO_TKIP) alg = CIPHER_TKIP;
    }
    return alg;
}

NDIS_STATUS RefuseSupplicantKey(const char* why) {
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "MlmeInfoWPAAddKeyProc: %s\n", why);
    return NDIS_STATUS_INVALID_DATA;
}

}  // namespace

// An integrity group key (index 4 or 5) kept for the protected-management-frame checks. An all-zero key is
// refused (an empty slot reads as zero and must verify nothing); the key already in the slot keeps its
// receive packet number unless the new one is higher, so that putting it in again never reopens a window
// for replayed frames.
bool StoreIntegrityGroupKey(PADAPTER pAd, UCHAR KeyIndex, const UCHAR* pIpn, const UCHAR* pKey) {
    PMF_CFG& pmf = pAd->PmfCfg;
    const ULONG slot = KeyIndex - 4u;
    if (AllZeroBytes(pKey, sizeof(pmf.IGTK[slot]))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "Integrity Group Key (KeyIdx=%d) all zero: refused\n", KeyIndex);
        return false;
    }
    pmf.IGTKKeyIdx = KeyIndex;
    if (PlatformEqualMemory(pmf.IGTK[slot], pKey, sizeof(pmf.IGTK[slot]))) {
        if (IpnAbove(pIpn, pmf.IPN[slot])) PlatformMoveMemory(pmf.IPN[slot], pIpn, sizeof(pmf.IPN[slot]));
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Integrity Group Key (KeyIdx=%d) already in place\n", KeyIndex);
        return true;
    }
    PlatformMoveMemory(pmf.IPN[slot], pIpn, sizeof(pmf.IPN[slot]));
    PlatformMoveMemory(pmf.IGTK[slot], pKey, sizeof(pmf.IGTK[slot]));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Install Integrity Group Key (KeyIdx=%d)\n", KeyIndex);
    return true;
}

NDIS_STATUS MlmeInfoAddKey(PADAPTER pAd, PPORT pPort, const UCHAR* pAddress, UCHAR KeyIndex, ULONG AlgorithmId,
                           ULONG KeyLength, const UCHAR* pKey, BOOLEAN bDelete, BOOLEAN bPairwise, BOOLEAN bLast) {
    (void)bLast;
    if (pAd == nullptr || pPort == nullptr) return NDIS_STATUS_FAILURE;
    if (pAddress == nullptr || (KeyLength != 0 && pKey == nullptr)) return NDIS_STATUS_INVALID_DATA;

    // The entry the key belongs to: the peer of a key-mapping key, else the port's broadcast entry.
    PMAC_TAB_ENTRY pEntry = nullptr;
    if (bPairwise && !IsZero(pAddress)) {
        pEntry = MacTabFindEntryByAddr(pPort, pAddress);
        if (pEntry == nullptr) return NDIS_STATUS_INVALID_DATA;
    } else {
        pEntry = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
        if (pEntry == nullptr) return NDIS_STATUS_INVALID_DATA;
    }

    OID_KEY o;
    if (!MapOidKey(AlgorithmId, KeyIndex, KeyLength, pKey, bDelete, &o)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "MlmeInfoAddKey: key refused (algorithm 0x%x, length %u, index %d)\n",
                 AlgorithmId, KeyLength, KeyIndex);
        return NDIS_STATUS_INVALID_DATA;
    }
    if (o.bIntegrity) {
        return StoreIntegrityGroupKey(pAd, KeyIndex, pKey, pKey + kCcmpBlockKeyOffset) ? NDIS_STATUS_SUCCESS
                                                                                       : NDIS_STATUS_INVALID_DATA;
    }
    // The pairwise key already in place, set again: nothing changes (no chip write, no counter moved).
    if (bPairwise && !bDelete && !IsZero(pAddress) && KeyIndex < SHARE_KEY_NUM &&
        PairwiseKeyInPlace(pPort, pEntry, KeyIndex, pAddress, o)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "MlmeInfoAddKey: pairwise key %d already in place\n", KeyIndex);
        return NDIS_STATUS_SUCCESS;
    }
    // A Wi-Fi Direct peer becomes secured with its key (a client port's peer always).
    if (bPairwise && !IsZero(pAddress)) {
        const bool p2pRole = pPort->PortType == PORT_TYPE_P2P_GO || pPort->PortType == PORT_TYPE_P2P_CLIENT;
        if ((p2pRole &&
             (pEntry->AuthMode > DOT11_AUTH_ALGO_80211_SHARED_KEY || pEntry->WepStatus > DOT11_CIPHER_ALGO_WEP40)) ||
            pPort->PortType == PORT_TYPE_P2P_CLIENT) {
            pEntry->PortSecured = WPA_802_1X_PORT_SECURED;
        }
    }

    AddKeyLed(pAd, pPort);

    // Keys of index 0-3 have their slot in SharedKey (a key-mapping key overwrites slot 0).
    const bool slotted = KeyIndex < SHARE_KEY_NUM;
    if (slotted) {
        CIPHER_KEY& shared = pPort->SharedKey[KeyIndex];
        FillFromOidKey(&shared, o);
        PlatformMoveMemory(shared.BssId, pAddress, MAC_ADDR_LEN);
        shared.CipherAlg = o.CipherAlg;
    }
    if (bPairwise) {
        FillFromOidKey(&pEntry->PairwiseKey, o);
        if (slotted && (pPort->PortType == PORT_TYPE_EXT_STA || pPort->PortType == PORT_TYPE_P2P_GO ||
                        pPort->PortType == PORT_TYPE_P2P_CLIENT)) {
            pEntry->PairwiseKey.CipherAlg = pPort->SharedKey[KeyIndex].CipherAlg;
            pEntry->PairwiseKey.KeyLen = pPort->SharedKey[KeyIndex].KeyLen;
        }
    }
    pEntry->KeyAlgorithmId = AlgorithmId;

    const NDIS_STATUS hw = MlmeInfoSetKeyToHw(pAd, pPort, pAddress, KeyIndex, AlgorithmId, bPairwise, bDelete);
    if (hw != NDIS_STATUS_SUCCESS && !KeyWaitsForLinkUp(pPort, o.CipherAlg, bPairwise, bDelete, hw)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "MlmeInfoAddKey: key %d not installed (0x%x)\n", KeyIndex,
                 static_cast<unsigned>(hw));
        // A pairwise key the chip did not take is not kept: set again, it must reach the chip then.
        if (bPairwise && !bDelete) {
            for (CIPHER_KEY* k : {slotted ? &pPort->SharedKey[KeyIndex] : nullptr, &pEntry->PairwiseKey}) {
                if (k == nullptr) continue;
                PlatformSecureZeroMemory(k->Key, sizeof(k->Key));
                k->KeyLen = 0;
            }
        }
        return hw;
    }

    if (!bPairwise) {
        if (pPort->PortType == PORT_TYPE_EXT_STA) {
            pAd->StaCfg.PortSecured = WPA_802_1X_PORT_SECURED;
        } else {
            const PMAC_TAB_ENTRY pBcast = MacTabFindEntryByWcid(pPort, pEntry->wcid);
            if (pBcast == nullptr) return NDIS_STATUS_INVALID_DATA;
            pBcast->PortSecured = WPA_802_1X_PORT_SECURED;
        }
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS MlmeInfoSetKeyToHw(PADAPTER pAd, PPORT pPort, const UCHAR* pAddress, UCHAR KeyIndex, ULONG AlgorithmId,
                               BOOLEAN bPairwise, BOOLEAN bDelete) {
    if (pAd == nullptr || pPort == nullptr) return NDIS_STATUS_FAILURE;
    const bool adhoc = (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) != 0;
    UCHAR wcid = MacTabGetWcidByRole(pPort, adhoc ? ROLE_WLANIDX_CLIENT : ROLE_WLANIDX_AP);

    if (adhoc && AlgorithmId == DOT11_CIPHER_ALGO_CCMP && pPort->PortCfg.AuthMode == DOT11_AUTH_ALGO_RSNA_PSK) {
        if (KeyIndex >= SHARE_KEY_NUM) return NDIS_STATUS_INVALID_DATA;
        NDIS_STATUS status;
        const UCHAR used = SetIbssRsnKey(pAd, pPort, pAddress, KeyIndex, bPairwise, bDelete, &status);
        if (status != NDIS_STATUS_SUCCESS) return status;
        wcid = used;
    } else {
        // Under management-frame protection the host encrypts what it sends with the pairwise key (the
        // transmit descriptors ask the chip for no cipher), but the chip still needs the key to open what the
        // access point sends: without it no unicast frame of the link could be received.
        if (KeyIndex < SHARE_KEY_NUM) {
            NDIS_STATUS status = NDIS_STATUS_SUCCESS;
            const UCHAR used = SetStationKey(pAd, pPort, pAddress, KeyIndex, bPairwise, bDelete, adhoc, &status);
            if (used == kNoWcid) return MissingEntry(wcid);
            if (status != NDIS_STATUS_SUCCESS) return status;
            wcid = used;
        }
    }
    pPort->WtblQueryWlanIdx = wcid;
    PlatformShceduleWorktiem(&pPort->Mlme.QueryWTBLInfoWorkItemCallback);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS MlmeInfoWPAAddKeyProc(PADAPTER pAd, PPORT pPort, const NDIS_802_11_KEY* pKey) {
    if (pAd == nullptr || pPort == nullptr || pKey == nullptr) return NDIS_STATUS_INVALID_DATA;
    const PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    if (pAp == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "%s(), Line:%d, Mac Entry is NULL\n", __func__, __LINE__);
        return NDIS_STATUS_INVALID_DATA;
    }
    // The record must hold the material it announces, and a key is at most a TKIP key with its MIC keys.
    const ULONG keyLength = pKey->KeyLength;
    if (pKey->Length < NDIS_802_11_KEY_MATERIAL_OFFSET || keyLength > 32 ||
        keyLength > pKey->Length - NDIS_802_11_KEY_MATERIAL_OFFSET) {
        return RefuseSupplicantKey("the record does not hold its key");
    }
    const ULONG keyIndexWord = pKey->KeyIndex;
    const UCHAR index = static_cast<UCHAR>(keyIndexWord & 0xFF);
    const bool pairwise = (keyIndexWord & NDIS_802_11_KEY_PAIRWISE) != 0;
    const UCHAR* material = pKey->KeyMaterial;
    PORT_CFG& cfg = pPort->PortCfg;
    // Never an all-zero key: anyone could compute what it protects.
    if (AllZeroBytes(material, keyLength < 16 ? keyLength : 16)) return RefuseSupplicantKey("all-zero key");

    if (pairwise) {
        if (index != 0) return RefuseSupplicantKey("pairwise key with index not 0");
        if ((keyIndexWord & NDIS_802_11_KEY_TX) == 0) return RefuseSupplicantKey("pairwise key not a transmit key");
        if (IsBroadcast(pKey->BSSID)) return RefuseSupplicantKey("pairwise key for the broadcast address");
        if (cfg.PairCipher == DOT11_CIPHER_ALGO_TKIP && keyLength != 32) {
            return RefuseSupplicantKey("TKIP pairwise key not 32 bytes");
        }
        pPort->SharedKey[0].Type = CIPHER_KEY_TYPE_PAIRWISE;
        if (cfg.AuthMode == DOT11_AUTH_ALGO_RSNA) MlmeInfoIndicateWPA2Status(pAd, pPort);
    } else {
        if (!IsBroadcast(pKey->BSSID) && !PlatformEqualMemory(pKey->BSSID, cfg.Bssid, MAC_ADDR_LEN)) {
            return RefuseSupplicantKey("group key for another BSSID");
        }
        if (index > 5) return RefuseSupplicantKey("group key index above 5");
        const UCHAR* rsc = reinterpret_cast<const UCHAR*>(&pKey->KeyRSC);
        if (index >= 4) {
            if (keyLength < 16) return RefuseSupplicantKey("integrity group key shorter than 16 bytes");
            return StoreIntegrityGroupKey(pAd, index, rsc, material) ? NDIS_STATUS_SUCCESS
                                                                     : RefuseSupplicantKey("all-zero key");
        }
        if (keyIndexWord & NDIS_802_11_KEY_TX) cfg.DefaultKeyId = index;
        pPort->SharedKey[index].Type = CIPHER_KEY_TYPE_GROUP;
    }

    CIPHER_KEY& shared = pPort->SharedKey[index];
    CIPHER_KEY& entryKey = pAp->PairwiseKey;
    // The key already in its slot is not put in again: that would take its
    // transmit and receive counters back to the start (the same nonces twice, replays accepted). The
    // counter a group key comes with again is the authenticator's: frames it sent under the key before (that
    // this station never received) lie at or below it, so the key's replay floor rises to it, never falls.
    const ULONG keyBytes = keyLength < sizeof(shared.Key) ? keyLength : sizeof(shared.Key);
    if (shared.KeyLen != 0 && shared.CipherAlg != CIPHER_NONE && shared.KeyLen == (keyLength == 32 ? 16 : keyLength) &&
        SameKeyBytes(shared.Key, material, keyBytes)) {
        const UCHAR* rsc = reinterpret_cast<const UCHAR*>(&pKey->KeyRSC);
        if (!pairwise && (keyIndexWord & NDIS_802_11_KEY_RSC_VALID) != 0 && IpnAbove(rsc, shared.RxTsc)) {
            PlatformMoveMemory(shared.RxTsc, rsc, CIPHER_TSC_SIZE);
            RecvRaiseGroupReplayFloor(pAd, index, &shared);  // counters already running under the key
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "MlmeInfoWPAAddKeyProc: key %d already in place\n", index);
        if (!pairwise) pAd->StaCfg.PortSecured = WPA_802_1X_PORT_SECURED;
        return NDIS_STATUS_SUCCESS;
    }
    // The MIC keys: WPA-None uses the first for both directions; an authenticator's order is swapped.
    if (keyLength == 32) {
        const UCHAR* first = material + 16;
        const UCHAR* second = material + 24;
        const UCHAR* rx = first;
        const UCHAR* tx = second;
        if (cfg.AuthMode == DOT11_AUTH_ALGO_WPA_NONE) {
            tx = first;
        } else if (keyIndexWord & NDIS_802_11_KEY_SWAP_MIC) {
            rx = second;
            tx = first;
        }
        for (CIPHER_KEY* k : {&shared, &entryKey}) {
            PlatformMoveMemory(k->RxMic, rx, kMicKeyLen);
            PlatformMoveMemory(k->TxMic, tx, kMicKeyLen);
        }
    }
    if (keyIndexWord & NDIS_802_11_KEY_RSC_VALID) {
        const UCHAR* rsc = reinterpret_cast<const UCHAR*>(&pKey->KeyRSC);
        PlatformMoveMemory(shared.RxTsc, rsc, CIPHER_TSC_SIZE);
        PlatformMoveMemory(entryKey.RxTsc, rsc, CIPHER_TSC_SIZE);
    } else {
        PlatformZeroMemory(shared.RxTsc, CIPHER_TSC_SIZE);
    }
    const ULONG n = keyLength < sizeof(shared.Key) ? keyLength : sizeof(shared.Key);
    for (CIPHER_KEY* k : {&shared, &entryKey}) {
        PlatformZeroMemory(k->Key, sizeof(k->Key));
        k->KeyLen = static_cast<UCHAR>(keyLength);
        if (n != 0) PlatformMoveMemory(k->Key, material, n);
        SetTscOne(k->TxTsc);
    }
    if (keyLength == 32) shared.KeyLen = 16;
    PlatformMoveMemory(shared.BssId, pKey->BSSID, MAC_ADDR_LEN);
    shared.CipherAlg = SupplicantCipher(cfg, pairwise, shared.KeyLen);

    if (pPort->PortSubtype == 0 || pPort->PortSubtype == 1) {
        entryKey.CipherAlg = shared.CipherAlg;
        entryKey.KeyLen = shared.KeyLen;
    }
    // Into the chip by the road every key takes (AsicAddRemoveKey queues the write for the command thread
    // above PASSIVE_LEVEL): the pairwise key for the access point's entry, a group key for the broadcast
    // entry. A key the chip did not take is not kept: the data path would count on it, and the same key
    // handed over again (the access point repeating its message) must reach the chip then.
    const ULONG algorithm = pairwise ? cfg.WepStatus : cfg.GroupCipher;
    const NDIS_STATUS hw =
        MlmeInfoSetKeyToHw(pAd, pPort, pairwise ? pKey->BSSID : kBroadcastAddr, index, algorithm, pairwise, FALSE);
    if (hw != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "MlmeInfoWPAAddKeyProc: key %d not in the chip (0x%x)\n", index,
                 static_cast<unsigned>(hw));
        for (CIPHER_KEY* k : {&shared, &entryKey}) {
            if (k == &entryKey && !pairwise) continue;
            PlatformZeroMemory(k->Key, sizeof(k->Key));
            k->KeyLen = 0;
            k->CipherAlg = CIPHER_NONE;
        }
        return hw;
    }
    if (shared.Type == CIPHER_KEY_TYPE_GROUP) {
        pAd->StaCfg.PortSecured = WPA_802_1X_PORT_SECURED;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "!!WPA_802_1X_PORT_SECURED!!\n");
    }
    return NDIS_STATUS_SUCCESS;
}

void MlmeInfoStaOidSetWEPDefaultKeyID(PPORT pPort) {
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    const PORT_CFG& cfg = pPort->PortCfg;
    const UCHAR id = cfg.DefaultKeyId;
    if (id >= SHARE_KEY_NUM) return;
    const bool wep = cfg.WepStatus == DOT11_CIPHER_ALGO_WEP40 || cfg.WepStatus == DOT11_CIPHER_ALGO_WEP104 ||
                     (cfg.WepStatus == DOT11_CIPHER_ALGO_WEP && pPort->SharedKey[id].KeyLen != 0);
    if (!wep) return;
    const PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, 1);
    if (pEntry != nullptr) {
        MlmeInfoSetKeyToHw(pAd, pPort, pEntry->Addr, id, pEntry->KeyAlgorithmId, TRUE, FALSE);
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "%s:%d Error. pWcidMacTabEntry is NULL\n", __func__, __LINE__);
    }
    pAd->PmfCfg.IGTKKeyIdx = id;
}

void MlmeInfoRemoveAllKeys(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "MlmeInfoRemoveAllKeys(AuthMode=%s, WepStatus=%s)\n",
             GetDot11AuthAlgoName(pPort->PortCfg.AuthMode), GetDot11CipherAlgoName(pPort->PortCfg.WepStatus));
    for (ULONG i = 0; i < SHARE_KEY_NUM; ++i) {
        CIPHER_KEY& k = pPort->SharedKey[i];
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "To remove %s key index = #%d.\n",
                 DecodeCipherName(k.CipherAlg), i);
        k.CipherAlg = CIPHER_NONE;
        k.KeyLen = 0;
    }
    // The chip copies go below; the peers' in-memory copies go with them, so that no lookup still finds a
    // key the chip no longer has.
    for (auto& e : pAd->MacTabPool.Entry) {
        if (e.pPort != pPort) continue;
        e.PairwiseKey.CipherAlg = CIPHER_NONE;
        e.PairwiseKey.KeyLen = 0;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Call AsicRemoveKey to remove Shared and pairwise key.\n");
    AsicRemoveKey(pAd, pPort, 0, pPort->OwnMACAddressIdx, MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP),
                  pPort->PortCfg.Bssid);
    if (pPort->PortNumber == 0) {
        PMF_CFG& pmf = pAd->PmfCfg;
        pmf.IGTKCleared = 0;
        for (UCHAR idx = 4; idx <= 5; ++idx) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                     "MlmeInfoRemoveAllKeys : Rmove Integrity Group Key (KeyIdx=%d)\n", idx);
        }
        PlatformZeroMemory(pmf.IPN, sizeof(pmf.IPN));
        PlatformZeroMemory(pmf.IGTK, sizeof(pmf.IGTK));
    }
}

BOOLEAN MlmeInfoFindKeyMappingKey(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr) {
    if (pAd == nullptr || pPort == nullptr || pAddr == nullptr) return FALSE;
    if ((pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) && pPort->PortCfg.AuthMode == DOT11_AUTH_ALGO_RSNA_PSK) {
        BOOLEAN found = FALSE;
        NdisAcquireSpinLock(&pAd->AdhocKeyLock);
        for (const ADHOC_PEER_RECORD* p = pAd->pAdhocPeerInUse; p != nullptr; p = p->pNext) {
            if (p->bKeyed && PlatformEqualMemory(p->Addr, pAddr, MAC_ADDR_LEN)) {
                found = TRUE;
                break;
            }
        }
        NdisReleaseSpinLock(&pAd->AdhocKeyLock);
        return found;
    }
    for (const CIPHER_KEY& k : pPort->SharedKey) {
        if (k.KeyLen == 0 || IsZero(k.BssId) || !PlatformEqualMemory(k.BssId, pAddr, MAC_ADDR_LEN)) continue;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA, "find key mapping key addr2 = %2x:%2x:%2x:%2x:%2x:%2x\n", pAddr[0],
                 pAddr[1], pAddr[2], pAddr[3], pAddr[4], pAddr[5]);
        return TRUE;
    }
    return FALSE;
}

BOOLEAN MlmeInfoIsKeyEntryValid(PADAPTER pAd, PPORT pPort, UCHAR Wcid) {
    if (pAd == nullptr || pPort == nullptr) return FALSE;
    const PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Wcid);
    return pEntry != nullptr && pEntry->PairwiseKey.KeyLen != 0 ? TRUE : FALSE;
}

void MlmeInfoIndicateWPA2Status(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    KX_PMKID_CANDIDATE_STATUS status;
    PlatformZeroMemory(&status, sizeof(status));
    status.StatusType = 2;
    status.Version = 1;
    status.NumCandidates = 1;
    PlatformMoveMemory(status.BSSID, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    // The build indicates it (ostrel) or not (pennoc, whose operating system keeps its own candidates).
    const PLATFORM_OS_OPS* pOs = PlatformOs();
    if (pOs != nullptr && pOs->pIndicateOps != nullptr && pOs->pIndicateOps->pfnPmkidCandidate != nullptr)
        pOs->pIndicateOps->pfnPmkidCandidate(pAd, &status, sizeof(status));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "%s: PMKID candidate %d of %d bytes\n", __func__,
             status.NumCandidates, static_cast<int>(sizeof(status)));
}

void MlmeInfoInitCipherAttrib(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr) {
    if (pAd == nullptr || pPort == nullptr || pAddr == nullptr) return;
    const PMAC_TAB_ENTRY pEntry = MacTabFindEntryByAddr(pPort, pAddr);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "[%s][%d] NO entry been found in the software-based MAC table.\n",
                 __func__, __LINE__);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "%s: AuthMode = %s\n", __func__,
             GetDot11AuthAlgoName(pEntry->AuthMode));
    AsicUpdateRxWCIDTable(pAd, pEntry->wcid, pAddr);
}

NDIS_STATUS ZPMPWPAWepKeySanity(PADAPTER pAd, PPORT pPort, const NDIS_802_11_KEY* pKey, ULONG RecordLen) {
    (void)pAd;
    if (pPort == nullptr || pKey == nullptr || RecordLen < NDIS_802_11_KEY_MATERIAL_OFFSET ||
        pKey->KeyLength > RecordLen - NDIS_802_11_KEY_MATERIAL_OFFSET) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "ZPMPWPAWepKeySanity: the record does not hold its key\n");
        return NDIS_STATUS_INVALID_DATA;
    }
    const ULONG index = pKey->KeyIndex & 0x0FFFFFFF;
    const bool pairwise = (pKey->KeyIndex & NDIS_802_11_KEY_PAIRWISE) != 0;
    const char* why = nullptr;
    if (!pairwise) {
        // 4 and 5 are the two integrity group keys an access point rotates between.
        if (index > 5) why = "ZPMPWPAWepKeySanity: GroupKey but keyIndex > 5";
    } else if (index > 4) {
        why = "ZPMPWPAWepKeySanity: Pairwisekey but keyIndex > 4";
    } else if ((pKey->KeyIndex & NDIS_802_11_KEY_TX) == 0) {
        why = "ZPMPWPAWepKeySanity: Pairwisekey but bTxKey is false";
    } else if (IsBroadcast(pKey->BSSID)) {
        why = "ZPMPWPAWepKeySanity: Pairwisekey but BSSID is BROADCAST_ADDR";
    } else if (pPort->PortCfg.AuthMode < 3 && pKey->KeyLength != 5 && pKey->KeyLength != 13) {
        why = "ZPMPWPAWepKeySanity: Pairwisekey but WEP keylengh is not  5 or 13";
    } else if (pPort->PortCfg.AuthMode >= 3 && pPort->PortCfg.PairCipher == DOT11_CIPHER_ALGO_TKIP &&
               pKey->KeyLength != 32) {
        why = "ZPMPWPAWepKeySanity: Pairwisekey but TKIP keylengh is not  32";
    }
    if (why == nullptr) return NDIS_STATUS_SUCCESS;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "%s\n", why);
    return NDIS_STATUS_INVALID_DATA;
}
