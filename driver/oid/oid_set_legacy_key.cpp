// The legacy key requests (see oid_set_legacy.h). A station key lands in the port's SharedKey slot, a
// pairwise key also in the peer access point's PairwiseKey, and the chip's WTBL gets it through
// MlmeInfoSetKeyToHw or, for WEP, AsicAddRemoveKey. Every check is made before anything is stored, so a
// refused key leaves the port, the peer entry and the chip as they were. The chip is written at
// PASSIVE_LEVEL only: a station key requested at DISPATCH_LEVEL is queued whole as KX_CMD_ADD_STA_LEGACY_KEY
// and the request pends until the command thread has installed it and completed the request with the
// outcome. The record is read only inside the caller's buffer and the key copies stay inside the 32-byte key
// area; key bytes are never traced.
#include <initializer_list>

#include "driver/chip/key_install.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/oid/oid_set_legacy.h"
#include "driver/oid/oid_set_util.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/keys.h"
#include "driver/sta/op_mode.h"
#include "platform/trace/trace.h"

using oidset::ReadU32;
using oidset::SetRequest;

namespace {

constexpr UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr ULONG kKeyHead = NDIS_802_11_KEY_MATERIAL_OFFSET;  // 32: the record before KeyMaterial
constexpr ULONG kKeyAreaLen = 32;                            // the longest key: TKIP with both MIC keys
constexpr ULONG kTemporalKeyLen = 16;
constexpr ULONG kMicKeyLen = 8;
constexpr ULONG kWep40Len = 5;
constexpr ULONG kWep104Len = 13;
constexpr UCHAR kIntegrityKeyIndex = 4;  // 4 and 5: the two integrity group keys (802.11w)
constexpr UCHAR kLastIntegrityKeyIndex = 5;
constexpr UCHAR kNoWcid = 0xFF;
// NDIS_802_11_WEP: Length, KeyIndex, KeyLength, then the key.
constexpr ULONG kWepHead = 12;
// The cipher a 16-byte key of a WEP-group network takes (a code the chip does not install).
constexpr UCHAR kCipherAlgKey16 = 6;
// The mixed-cipher values that take the cipher from the length.
constexpr ULONG kMixedCipherWep40 = DOT11_CIPHER_ALGO_WEP40;
constexpr ULONG kMixedCipherWep104 = DOT11_CIPHER_ALGO_WEP104;

bool IsBroadcast(const UCHAR* pAddr) { return PlatformEqualMemory(pAddr, kBroadcast, MAC_ADDR_LEN) == 1; }

UCHAR CipherByLength(ULONG KeyLength) {
    switch (KeyLength) {
        case kWep40Len:
            return CIPHER_WEP64;
        case kWep104Len:
            return CIPHER_WEP128;
        case kTemporalKeyLen:
            return kCipherAlgKey16;
        default:
            return CIPHER_NONE;
    }
}

// The record as the request's buffer holds it: its fixed part, then KeyLength bytes of key.
struct LEGACY_KEY {
    ULONG KeyIndex;
    ULONG KeyLength;
    const UCHAR* pBssid;
    const UCHAR* pRsc;  // the first 6 bytes of KeyRSC
    const UCHAR* pKey;
};

void ReadKey(const UCHAR* pBuf, LEGACY_KEY* k) {
    k->KeyIndex = ReadU32(pBuf, 4);
    k->KeyLength = ReadU32(pBuf, 8);
    k->pBssid = pBuf + 12;
    k->pRsc = pBuf + 24;
    k->pKey = pBuf + kKeyHead;
}

// A WEP default key into SharedKey[Index] (length 5 or 13 checked by the caller).
void StoreWepKey(PPORT pPort, UCHAR Index, const LEGACY_KEY& k) {
    CIPHER_KEY& key = pPort->SharedKey[Index];
    PlatformZeroMemory(key.Key, sizeof(key.Key));
    PlatformMoveMemory(key.Key, k.pKey, k.KeyLength);
    key.KeyLen = static_cast<UCHAR>(k.KeyLength);
    key.CipherAlg = k.KeyLength == kWep40Len ? CIPHER_WEP64 : CIPHER_WEP128;
    if ((k.KeyIndex & NDIS_802_11_KEY_TX) != 0) pPort->PortCfg.DefaultKeyId = Index;
}

NDIS_STATUS RefuseWep(const LEGACY_KEY& k) {
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID, "!!!WARN!!!Key parameters not right!Key index = %d, Length = %d.\n",
             k.KeyIndex & 0xFF, k.KeyLength);
    return NDIS_STATUS_INVALID_DATA;
}

bool WepKeyOk(UCHAR Index, ULONG KeyLength) {
    return Index < SHARE_KEY_NUM && (KeyLength == kWep40Len || KeyLength == kWep104Len);
}

// The access point's request: a WEP default key, or the WPA master key.
NDIS_STATUS ApAddKey(PPORT pPort, const UCHAR* pBuf, ULONG Len) {
    if (Len < kKeyHead || ReadU32(pBuf, 0) != Len) return NDIS_STATUS_INVALID_LENGTH;
    LEGACY_KEY k;
    ReadKey(pBuf, &k);
    if (k.KeyLength > Len - kKeyHead) return NDIS_STATUS_INVALID_DATA;
    if (pPort->PortCfg.AuthMode < NDIS_802_11_AUTH_MODE_WPA) {
        const auto index = static_cast<UCHAR>(k.KeyIndex & 0x0FFFFFFF & 0xFF);
        if (!WepKeyOk(index, k.KeyLength)) return RefuseWep(k);
        StoreWepKey(pPort, index, k);
        return NDIS_STATUS_SUCCESS;
    }
    if (k.KeyLength == sizeof(pPort->SoftAP.ApCfg.PMK)) {
        PlatformMoveMemory(pPort->SoftAP.ApCfg.PMK, k.pKey, k.KeyLength);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "OID_802_11_ADD_KEY::PMK set\n");
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "Set::OID_802_11_ADD_KEY ERROR \n");
    }
    return NDIS_STATUS_SUCCESS;
}

// A group key's network: the broadcast address, the station's BSSID or a peer of the port's MAC table.
bool KnownNetwork(PADAPTER pAd, PPORT pPort, const UCHAR* pBssid) {
    return IsBroadcast(pBssid) || PlatformEqualMemory(pBssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN) == 1 ||
           MacTableLookup(pAd, pPort, pBssid) != nullptr;
}

// The CipherAlg of a WPA key from the port's ciphers (the native values the station keeps).
UCHAR WpaCipherAlg(const PORT_CFG& cfg, bool bPairwise, ULONG KeyLength) {
    UCHAR alg = CIPHER_NONE;
    const ULONG c = cfg.WepStatus;
    if (!bPairwise && (cfg.MixedCipher == kMixedCipherWep40 || cfg.MixedCipher == kMixedCipherWep104)) {
        alg = CipherByLength(KeyLength);
    } else if (c == DOT11_CIPHER_ALGO_CCMP) {
        alg = CIPHER_AES;
    } else if (c == DOT11_CIPHER_ALGO_TKIP) {
        alg = CIPHER_TKIP;
    } else if (c == DOT11_CIPHER_ALGO_WEP || c == DOT11_CIPHER_ALGO_WEP40 || c == DOT11_CIPHER_ALGO_WEP104) {
        alg = CipherByLength(KeyLength);
    }
    if (!bPairwise) {
        if (cfg.GroupCipher == DOT11_CIPHER_ALGO_CCMP) alg = CIPHER_AES;
        if (cfg.GroupCipher == DOT11_CIPHER_ALGO_TKIP) alg = CIPHER_TKIP;
    }
    return alg;
}

// Whom a group key marks secured: the station itself when the port's access-point WCID has that role, else
// the port's entry of that WCID (*ppEntry). FALSE when there is neither; nothing is changed.
bool GroupKeySecures(PPORT pPort, PMAC_TAB_ENTRY* ppEntry) {
    *ppEntry = nullptr;
    const UCHAR wcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP);
    if (wcid != kNoWcid && MacTabGetRoleByWcid(pPort, wcid) == ROLE_WLANIDX_AP) return true;
    *ppEntry = wcid != kNoWcid ? MacTabFindEntryByWcid(pPort, wcid) : nullptr;
    if (*ppEntry != nullptr) return true;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
             wcid);
    return false;
}

// An integrity group key (index 4 or 5) is kept for management-frame protection only: its packet number and
// its key (at most 16 bytes, the rest zero); neither SharedKey nor the chip is touched. False when it is
// refused (an all-zero key, which would let anyone sign group management frames).
bool StoreLegacyIntegrityKey(PADAPTER pAd, UCHAR Index, const LEGACY_KEY& k) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "MFP: KeyIdx:%d, KeyLen:%d\n", Index, k.KeyLength);
    UCHAR key[kTemporalKeyLen] = {};
    PlatformMoveMemory(key, k.pKey, k.KeyLength < kTemporalKeyLen ? k.KeyLength : kTemporalKeyLen);
    const bool stored = StoreIntegrityGroupKey(pAd, Index, k.pRsc, key);
    PlatformSecureZeroMemory(key, sizeof(key));
    return stored;
}

// Whether the pairwise key offered is the one the port's slot 0 and the access point's entry already hold
// (the same address, cipher and bytes).
bool LegacyPairwiseKeyInPlace(const PORT* pPort, const MAC_TAB_ENTRY* pAp, const CIPHER_KEY& offered) {
    CIPHER_KEY entryHeld = pAp->PairwiseKey;
    PlatformMoveMemory(entryHeld.BssId, offered.BssId, MAC_ADDR_LEN);
    entryHeld.CipherAlg = offered.CipherAlg;
    const bool same = CipherKeyHoldsSame(pPort->SharedKey[0], offered) && CipherKeyHoldsSame(entryHeld, offered);
    PlatformSecureZeroMemory(&entryHeld, sizeof(entryHeld));
    return same;
}

// A WPA or WPA2 key of the station (the sanity step passed). Every refusal comes before the first store.
NDIS_STATUS StaAddWpaKey(PADAPTER pAd, PPORT pPort, const LEGACY_KEY& k) {
    PORT_CFG& cfg = pPort->PortCfg;
    const bool tx = (k.KeyIndex & NDIS_802_11_KEY_TX) != 0;
    const bool pairwise = (k.KeyIndex & NDIS_802_11_KEY_PAIRWISE) != 0;
    const bool rscValid = (k.KeyIndex & NDIS_802_11_KEY_RSC_VALID) != 0;
    const bool swapMic = (k.KeyIndex & NDIS_802_11_KEY_SWAP_MIC) != 0;
    const auto index = static_cast<UCHAR>(k.KeyIndex & 0xFF);
    if (k.KeyLength > kKeyAreaLen) return NDIS_STATUS_INVALID_DATA;

    PMAC_TAB_ENTRY pAp = nullptr;       // the pairwise key's peer
    PMAC_TAB_ENTRY pSecured = nullptr;  // the entry a group key marks secured (none: the station)
    if (pairwise) {
        if (index != 0 || !tx || IsBroadcast(k.pBssid) ||
            (cfg.PairCipher == DOT11_CIPHER_ALGO_TKIP && k.KeyLength != kKeyAreaLen))
            return NDIS_STATUS_INVALID_DATA;
        pAp = MacTabFindEntryByWcid(pPort, MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP));
        if (pAp == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "%s(), Line:%d, pWcidMacTabEntry is NULL\n", __func__, __LINE__);
            return NDIS_STATUS_INVALID_DATA;
        }
    } else {
        if (!KnownNetwork(pAd, pPort, k.pBssid)) return NDIS_STATUS_INVALID_DATA;
        if (index >= kIntegrityKeyIndex && index <= kLastIntegrityKeyIndex) {
            return StoreLegacyIntegrityKey(pAd, index, k) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA;
        }
        if (index >= SHARE_KEY_NUM) return NDIS_STATUS_INVALID_DATA;
        if (!GroupKeySecures(pPort, &pSecured)) return NDIS_STATUS_INVALID_DATA;
    }

    // The key as its slot will hold it: key, length, (TKIP) the MIC keys, address and cipher.
    CIPHER_KEY offered;
    PlatformZeroMemory(&offered, sizeof(offered));
    const bool tkipLength = k.KeyLength == kKeyAreaLen;
    if (tkipLength) {
        // WPA-None uses the first MIC key for both directions; an authenticator's order is swapped.
        const UCHAR* first = k.pKey + kTemporalKeyLen;
        const UCHAR* second = first + kMicKeyLen;
        const UCHAR* txMic = first;
        const UCHAR* rxMic = second;
        if (cfg.AuthMode == NDIS_802_11_AUTH_MODE_WPA_NONE) {
            rxMic = first;
        } else if (swapMic) {
            txMic = second;
            rxMic = first;
        }
        PlatformMoveMemory(offered.TxMic, txMic, kMicKeyLen);
        PlatformMoveMemory(offered.RxMic, rxMic, kMicKeyLen);
    }
    const ULONG keyBytes = k.KeyLength < kTemporalKeyLen ? k.KeyLength : kTemporalKeyLen;
    PlatformMoveMemory(offered.Key, k.pKey, keyBytes);
    offered.KeyLen = static_cast<UCHAR>(tkipLength ? kTemporalKeyLen : k.KeyLength);
    PlatformMoveMemory(offered.BssId, k.pBssid, MAC_ADDR_LEN);
    offered.CipherAlg = WpaCipherAlg(cfg, pairwise, k.KeyLength);
    // The pairwise key already in place, set again: nothing changes (no chip write, no counter moved).
    if (pairwise && LegacyPairwiseKeyInPlace(pPort, pAp, offered)) {
        PlatformSecureZeroMemory(&offered, sizeof(offered));
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: pairwise key already in place\n", __func__);
        return NDIS_STATUS_SUCCESS;
    }

    if (pairwise) {
        pPort->SharedKey[0].Type = CIPHER_KEY_TYPE_PAIRWISE;
    } else {
        if (tx) cfg.DefaultKeyId = index;
        pPort->SharedKey[index].Type = CIPHER_KEY_TYPE_GROUP;
    }
    CIPHER_KEY& shared = pPort->SharedKey[index];
    if (tkipLength) {
        PlatformMoveMemory(shared.TxMic, offered.TxMic, kMicKeyLen);
        PlatformMoveMemory(shared.RxMic, offered.RxMic, kMicKeyLen);
    }
    PlatformZeroMemory(shared.RxTsc, sizeof(shared.RxTsc));
    if (rscValid) PlatformMoveMemory(shared.RxTsc, k.pRsc, sizeof(shared.RxTsc));
    PlatformMoveMemory(shared.Key, offered.Key, sizeof(shared.Key));
    shared.KeyLen = offered.KeyLen;
    PlatformMoveMemory(shared.BssId, offered.BssId, MAC_ADDR_LEN);
    PlatformZeroMemory(shared.TxTsc, sizeof(shared.TxTsc));
    shared.TxTsc[0] = 1;
    shared.CipherAlg = offered.CipherAlg;
    PlatformSecureZeroMemory(&offered, sizeof(offered));

    if (pairwise) {
        CIPHER_KEY& peer = pAp->PairwiseKey;
        PlatformZeroMemory(peer.Key, sizeof(peer.Key));
        PlatformMoveMemory(peer.Key, k.pKey, keyBytes);
        peer.KeyLen = shared.KeyLen;
        if (shared.CipherAlg == CIPHER_TKIP) {
            PlatformMoveMemory(peer.TxMic, shared.TxMic, kMicKeyLen);
            PlatformMoveMemory(peer.RxMic, shared.RxMic, kMicKeyLen);
        }
        PlatformZeroMemory(peer.TxTsc, sizeof(peer.TxTsc));
        peer.TxTsc[0] = 1;
        if (pPort->PortType == PORT_TYPE_EXT_STA || pPort->PortType == PORT_TYPE_P2P_GO ||
            pPort->PortType == PORT_TYPE_P2P_CLIENT)
            peer.CipherAlg = shared.CipherAlg;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID,
             "pPort->SharedKey[%d].CipherAlg = %d. DefaultKeyId = %d. bPairwise=%d\n", index, shared.CipherAlg,
             cfg.DefaultKeyId, pairwise);
    // The request answers for the chip: a key the chip did not take is not installed (nor kept: set again,
    // the same pairwise key must reach the chip then).
    const NDIS_STATUS hw =
        MlmeInfoSetKeyToHw(pAd, pPort, k.pBssid, index, cfg.AuthMode, pairwise ? TRUE : FALSE, FALSE);
    if (hw != NDIS_STATUS_SUCCESS) {
        if (pairwise) {
            for (CIPHER_KEY* held : {&shared, &pAp->PairwiseKey}) {
                PlatformSecureZeroMemory(held->Key, sizeof(held->Key));
                held->KeyLen = 0;
            }
        }
        return hw;
    }
    if (!pairwise) {
        if (pSecured != nullptr) {
            pSecured->PortSecured = WPA_802_1X_PORT_SECURED;
        } else {
            pAd->StaCfg.PortSecured = WPA_802_1X_PORT_SECURED;
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "MlmeInfoAddKey::KeyID=%d, Algo=%d, KeyLen=%d\n", index,
             shared.CipherAlg, shared.KeyLen);
    return NDIS_STATUS_SUCCESS;
}

// The checks of a station's record that need no chip: NDIS_STATUS_PENDING when the key is to be installed,
// else the request's answer (a refusal, or success for a group key of another network, which is ignored).
NDIS_STATUS StaKeyFront(PADAPTER pAd, PPORT pPort, const UCHAR* pBuf, ULONG Len, LEGACY_KEY* k) {
    if (Len < kKeyHead) return NDIS_STATUS_INVALID_DATA;
    // The record's own Length bounds it too: its key must lie inside both.
    const ULONG length = ReadU32(pBuf, 0);
    const ULONG recordLen = length < Len ? length : Len;
    const auto* pRecord = reinterpret_cast<const NDIS_802_11_KEY*>(pBuf);
    if (ZPMPWPAWepKeySanity(pAd, pPort, pRecord, recordLen) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_INVALID_DATA;
    ReadKey(pBuf, k);
    const bool pairwise = (k->KeyIndex & NDIS_802_11_KEY_PAIRWISE) != 0;
    if (!pairwise && !KnownNetwork(pAd, pPort, k->pBssid)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: a group key of another network is ignored\n", __func__);
        return NDIS_STATUS_SUCCESS;
    }
    // No key of either kind is longer than the key area.
    if (k->KeyLength > kKeyAreaLen) return NDIS_STATUS_INVALID_DATA;
    return NDIS_STATUS_PENDING;
}

NDIS_STATUS StaAddKey(PADAPTER pAd, PPORT pPort, const UCHAR* pBuf, ULONG Len) {
    LEGACY_KEY k;
    const NDIS_STATUS front = StaKeyFront(pAd, pPort, pBuf, Len, &k);
    if (front != NDIS_STATUS_PENDING) return front;
    if (pPort->PortCfg.AuthMode >= NDIS_802_11_AUTH_MODE_WPA) return StaAddWpaKey(pAd, pPort, k);
    const auto index = static_cast<UCHAR>(k.KeyIndex & 0xFF);
    if (!WepKeyOk(index, k.KeyLength)) return RefuseWep(k);
    StoreWepKey(pPort, index, k);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "To Check: EnqueueCmd::OID_802_11_ADD_KEY_WEP\n");
    // Client index 0 is the port's broadcast entry: it keeps the broadcast address (the BSSID, all zero
    // before a connection, would leave the entry without an address for the frames sent through it).
    return AsicAddRemoveKey(pAd, pPort, 1, pPort->OwnMACAddressIdx, index, 0, 0, &pPort->SharedKey[index], kBroadcast);
}

// A station key at DISPATCH_LEVEL: the checks that need no chip answer at once; a key to install is queued
// for the command thread (the port number, then the record cut to its key) and the request pends.
NDIS_STATUS StaQueueKey(PADAPTER pAd, PPORT pPort, const UCHAR* pBuf, ULONG Len) {
    LEGACY_KEY k;
    const NDIS_STATUS front = StaKeyFront(pAd, pPort, pBuf, Len, &k);
    if (front != NDIS_STATUS_PENDING) return front;
    UCHAR payload[sizeof(ULONG) + kKeyHead + kKeyAreaLen];
    const ULONG portNumber = pPort->PortNumber;
    const ULONG recordLen = kKeyHead + k.KeyLength;
    PlatformMoveMemory(payload, &portNumber, sizeof(portNumber));
    PlatformMoveMemory(payload + sizeof(ULONG), pBuf, recordLen);
    PlatformMoveMemory(payload + sizeof(ULONG), &recordLen, sizeof(recordLen));  // the copy's own Length
    const NDIS_STATUS queued =
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_ADD_STA_LEGACY_KEY, payload, sizeof(ULONG) + recordLen);
    PlatformSecureZeroMemory(payload, sizeof(payload));  // no copy of the key stays on the stack
    if (queued != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "%s: the key could not be queued (0x%x)\n", __func__,
                 static_cast<unsigned>(queued));
        return NDIS_STATUS_RESOURCES;
    }
    return NDIS_STATUS_PENDING;
}

// The request's record, in place or through the command thread.
NDIS_STATUS AddLegacyKey(PADAPTER pAd, PPORT pPort, const UCHAR* pBuf, ULONG Len) {
    if (pAd->OpMode == OPMODE_AP) return ApAddKey(pPort, pBuf, Len);
    // A station, alone or beside a Wi-Fi Direct role: its keys go to the chip.
    if (pAd->OpMode != OPMODE_STA && pAd->OpMode != OPMODE_STA_P2P_CONCURRENT) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID, "%s: no key is kept in OpMode %u\n", __func__, pAd->OpMode);
        return NDIS_STATUS_NOT_SUPPORTED;
    }
    if (oidset::AtDispatch()) return StaQueueKey(pAd, pPort, pBuf, Len);
    return StaAddKey(pAd, pPort, pBuf, Len);
}

}  // namespace

NDIS_STATUS N5Oid80211AddKey(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    return AddLegacyKey(pAd, pPort, r.Buf, r.Len);
}

NDIS_STATUS N5SetAddWep(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (r.Len < kWepHead) {
        r.BytesNeeded = kWepHead;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const ULONG length = ReadU32(r.Buf, 0);
    const ULONG keyIndex = ReadU32(r.Buf, 4);
    const ULONG keyLength = ReadU32(r.Buf, 8);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "Set::OID_802_11_ADD_WEP (Length=%u, KeyIndex=0x%x)\n", length,
             keyIndex);
    const ULONG recordLen = length < r.Len ? length : r.Len;
    // A WEP default key of a WEP network: index 0 to 3 (bit 31 the transmit key, no other flag), 5 or 13
    // bytes inside the record.
    if (recordLen < kWepHead || keyLength > recordLen - kWepHead || (keyIndex & ~NDIS_802_11_KEY_TX) >= SHARE_KEY_NUM ||
        (keyLength != kWep40Len && keyLength != kWep104Len) || pPort->PortCfg.AuthMode >= NDIS_802_11_AUTH_MODE_WPA) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID, "Set::OID_802_11_ADD_WEP: key refused (index 0x%x, length %u)\n",
                 keyIndex, keyLength);
        return NDIS_STATUS_INVALID_DATA;
    }
    // The same key as an add-key record for every network (the broadcast BSSID), installed by that path.
    UCHAR record[kKeyHead + kWep104Len] = {};
    const ULONG addKeyLen = kKeyHead + keyLength;
    PlatformMoveMemory(record, &addKeyLen, sizeof(addKeyLen));
    PlatformMoveMemory(record + 4, &keyIndex, sizeof(keyIndex));
    PlatformMoveMemory(record + 8, &keyLength, sizeof(keyLength));
    PlatformMoveMemory(record + 12, kBroadcast, MAC_ADDR_LEN);
    PlatformMoveMemory(record + kKeyHead, r.Buf + kWepHead, keyLength);
    const NDIS_STATUS status = AddLegacyKey(pAd, pPort, record, addKeyLen);
    PlatformSecureZeroMemory(record, sizeof(record));
    if (status == NDIS_STATUS_SUCCESS || status == NDIS_STATUS_PENDING) r.BytesRead = recordLen;
    return status;
}

NDIS_STATUS N5InstallQueuedLegacyKey(PADAPTER pAd, const UCHAR* pPayload, ULONG Len) {
    if (pPayload == nullptr || Len < sizeof(ULONG)) return NDIS_STATUS_INVALID_DATA;
    const ULONG portNumber = ReadU32(pPayload, 0);
    PPORT pPort = portNumber < MAX_NUM_OF_PORTS ? pAd->PortList[portNumber] : nullptr;
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    return StaAddKey(pAd, pPort, pPayload + sizeof(ULONG), Len - sizeof(ULONG));
}
