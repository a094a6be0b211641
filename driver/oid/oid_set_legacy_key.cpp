// The legacy key requests (see oid_set_legacy.h). A station key lands in the port's SharedKey slot, a
// pairwise key also in the peer access point's PairwiseKey, and the chip's WTBL gets it through
// MlmeInfoSetKeyToHw or, for WEP, AsicAddRemoveKey, which writes at once at PASSIVE_LEVEL and queues
// KX_CMD_KX_ASIC_ADD_REMOVE_KEY above it. The record is read only inside the caller's buffer and the key
// copies stay inside the 32-byte key area; key bytes are never traced.
#include "driver/chip/key_install.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/oid/oid_set_legacy.h"
#include "driver/oid/oid_set_util.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/keys.h"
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
constexpr UCHAR kIntegrityKeyIndex = 4;
constexpr UCHAR kNoWcid = 0xFF;
// The cipher a 16-byte key of a WEP-group network takes (a code the chip does not install).
constexpr UCHAR kCipherAlgKey16 = 6;
// The legacy pairwise-cipher value of TKIP, the mixed-cipher values that take the cipher from the length.
constexpr ULONG kPairCipherTkip = 4;
constexpr ULONG kMixedCipherWep40 = 1;
constexpr ULONG kMixedCipherWep104 = 5;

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
NDIS_STATUS ApAddKey(PPORT pPort, const SetRequest& r) {
    if (r.Len < kKeyHead || ReadU32(r.Buf, 0) != r.Len) return NDIS_STATUS_INVALID_LENGTH;
    LEGACY_KEY k;
    ReadKey(r.Buf, &k);
    if (k.KeyLength > r.Len - kKeyHead) return NDIS_STATUS_INVALID_DATA;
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

// The CipherAlg of a WPA key from the port's legacy cipher settings.
UCHAR WpaCipherAlg(const PORT_CFG& cfg, bool bPairwise, ULONG KeyLength) {
    UCHAR alg = CIPHER_NONE;
    if (!bPairwise && (cfg.MixedCipher == kMixedCipherWep40 || cfg.MixedCipher == kMixedCipherWep104)) {
        alg = CipherByLength(KeyLength);
    } else if (cfg.WepStatus == NDIS_802_11_ENCRYPTION_AES) {
        alg = CIPHER_AES;
    } else if (cfg.WepStatus == NDIS_802_11_ENCRYPTION_TKIP) {
        alg = CIPHER_TKIP;
    } else if (cfg.WepStatus == NDIS_802_11_ENCRYPTION_WEP) {
        alg = CipherByLength(KeyLength);
    }
    if (!bPairwise) {
        if (cfg.GroupCipher == NDIS_802_11_ENCRYPTION_AES) alg = CIPHER_AES;
        if (cfg.GroupCipher == NDIS_802_11_ENCRYPTION_TKIP) alg = CIPHER_TKIP;
    }
    return alg;
}

// The group key marks the station secured, or the port's entry of the peer access point's WCID.
NDIS_STATUS SecureAfterGroupKey(PADAPTER pAd, PPORT pPort) {
    const UCHAR wcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP);
    if (wcid != kNoWcid && MacTabGetRoleByWcid(pPort, wcid) == ROLE_WLANIDX_AP) {
        pAd->StaCfg.PortSecured = WPA_802_1X_PORT_SECURED;
        return NDIS_STATUS_SUCCESS;
    }
    const PMAC_TAB_ENTRY pEntry = wcid != kNoWcid ? MacTabFindEntryByWcid(pPort, wcid) : nullptr;
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 wcid);
        return NDIS_STATUS_INVALID_DATA;
    }
    pEntry->PortSecured = WPA_802_1X_PORT_SECURED;
    return NDIS_STATUS_SUCCESS;
}

// A WPA or WPA2 key of the station (the sanity step passed).
NDIS_STATUS StaAddWpaKey(PADAPTER pAd, PPORT pPort, const LEGACY_KEY& k) {
    PORT_CFG& cfg = pPort->PortCfg;
    const bool tx = (k.KeyIndex & NDIS_802_11_KEY_TX) != 0;
    const bool pairwise = (k.KeyIndex & NDIS_802_11_KEY_PAIRWISE) != 0;
    const bool rscValid = (k.KeyIndex & NDIS_802_11_KEY_RSC_VALID) != 0;
    const bool swapMic = (k.KeyIndex & NDIS_802_11_KEY_SWAP_MIC) != 0;
    const auto index = static_cast<UCHAR>(k.KeyIndex & 0xFF);
    if (k.KeyLength > kKeyAreaLen) return NDIS_STATUS_INVALID_DATA;

    if (pairwise) {
        if (index != 0 || !tx || IsBroadcast(k.pBssid) || (cfg.PairCipher == kPairCipherTkip && k.KeyLength != 32))
            return NDIS_STATUS_INVALID_DATA;
        pPort->SharedKey[0].Type = CIPHER_KEY_TYPE_PAIRWISE;
    } else {
        if (!KnownNetwork(pAd, pPort, k.pBssid)) return NDIS_STATUS_INVALID_DATA;
        if (index == kIntegrityKeyIndex) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "MFP: KeyIdx:%d, KeyLen:%d\n", index, k.KeyLength);
            PMF_CFG& pmf = pAd->PmfCfg;
            pmf.IGTKKeyIdx = kIntegrityKeyIndex;
            PlatformMoveMemory(pmf.IPN[0], k.pRsc, sizeof(pmf.IPN[0]));
            PlatformZeroMemory(pmf.IGTK[0], sizeof(pmf.IGTK[0]));
            PlatformMoveMemory(pmf.IGTK[0], k.pKey, k.KeyLength < kTemporalKeyLen ? k.KeyLength : kTemporalKeyLen);
            return NDIS_STATUS_SUCCESS;
        }
        if (index >= SHARE_KEY_NUM) return NDIS_STATUS_INVALID_DATA;
        if (tx) cfg.DefaultKeyId = index;
        pPort->SharedKey[index].Type = CIPHER_KEY_TYPE_GROUP;
    }

    CIPHER_KEY& shared = pPort->SharedKey[index];
    // The MIC keys of a TKIP key: WPA-None uses the first for both directions; an authenticator's order is
    // swapped.
    const bool tkipLength = k.KeyLength == kKeyAreaLen;
    if (tkipLength) {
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
        PlatformMoveMemory(shared.TxMic, txMic, kMicKeyLen);
        PlatformMoveMemory(shared.RxMic, rxMic, kMicKeyLen);
    }
    PlatformZeroMemory(shared.RxTsc, sizeof(shared.RxTsc));
    if (rscValid) PlatformMoveMemory(shared.RxTsc, k.pRsc, sizeof(shared.RxTsc));
    const ULONG keyBytes = k.KeyLength < kTemporalKeyLen ? k.KeyLength : kTemporalKeyLen;
    PlatformZeroMemory(shared.Key, sizeof(shared.Key));
    PlatformMoveMemory(shared.Key, k.pKey, keyBytes);
    shared.KeyLen = static_cast<UCHAR>(tkipLength ? kTemporalKeyLen : k.KeyLength);
    PlatformMoveMemory(shared.BssId, k.pBssid, MAC_ADDR_LEN);
    PlatformZeroMemory(shared.TxTsc, sizeof(shared.TxTsc));
    shared.TxTsc[0] = 1;
    shared.CipherAlg = WpaCipherAlg(cfg, pairwise, k.KeyLength);

    if (pairwise) {
        const PMAC_TAB_ENTRY pAp = MacTabFindEntryByWcid(pPort, MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP));
        if (pAp == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "%s(), Line:%d, pWcidMacTabEntry is NULL\n", __func__, __LINE__);
            return NDIS_STATUS_INVALID_DATA;
        }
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
    // The request answers for the chip: a key the chip did not take is not installed.
    const NDIS_STATUS hw =
        MlmeInfoSetKeyToHw(pAd, pPort, k.pBssid, index, cfg.AuthMode, pairwise ? TRUE : FALSE, FALSE);
    if (hw != NDIS_STATUS_SUCCESS) return hw;
    if (!pairwise) {
        const NDIS_STATUS status = SecureAfterGroupKey(pAd, pPort);
        if (status != NDIS_STATUS_SUCCESS) return status;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "MlmeInfoAddKey::KeyID=%d, Algo=%d, KeyLen=%d\n", index,
             shared.CipherAlg, shared.KeyLen);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaAddKey(PADAPTER pAd, PPORT pPort, const SetRequest& r) {
    if (r.Len < kKeyHead) return NDIS_STATUS_INVALID_DATA;
    // The record's own Length bounds it too: its key must lie inside both.
    const ULONG length = ReadU32(r.Buf, 0);
    const ULONG recordLen = length < r.Len ? length : r.Len;
    const auto* pRecord = reinterpret_cast<const NDIS_802_11_KEY*>(r.Buf);
    if (ZPMPWPAWepKeySanity(pAd, pPort, pRecord, recordLen) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_INVALID_DATA;
    LEGACY_KEY k;
    ReadKey(r.Buf, &k);
    const bool pairwise = (k.KeyIndex & NDIS_802_11_KEY_PAIRWISE) != 0;
    if (!pairwise && !KnownNetwork(pAd, pPort, k.pBssid)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: a group key of another network is ignored\n", __func__);
        return NDIS_STATUS_SUCCESS;
    }
    if (pPort->PortCfg.AuthMode >= NDIS_802_11_AUTH_MODE_WPA) return StaAddWpaKey(pAd, pPort, k);
    const auto index = static_cast<UCHAR>(k.KeyIndex & 0xFF);
    if (!WepKeyOk(index, k.KeyLength)) return RefuseWep(k);
    StoreWepKey(pPort, index, k);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "To Check: EnqueueCmd::OID_802_11_ADD_KEY_WEP\n");
    return AsicAddRemoveKey(pAd, pPort, 1, pPort->OwnMACAddressIdx, index, 0, 0, &pPort->SharedKey[index],
                            pPort->PortCfg.Bssid);
}

}  // namespace

NDIS_STATUS N5Oid80211AddKey(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (pAd->OpMode == OPMODE_AP) return ApAddKey(pPort, r);
    if (pAd->OpMode != OPMODE_STA) return NDIS_STATUS_SUCCESS;
    return StaAddKey(pAd, pPort, r);
}

NDIS_STATUS N5SetAddWep(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    (void)pAd;
    SetRequest r(pNdisRequest);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "Set::OID_802_11_ADD_WEP (Length=%u)\n",
             r.Len >= sizeof(ULONG) ? ReadU32(r.Buf, 0) : 0u);
    return NDIS_STATUS_SUCCESS;
}
