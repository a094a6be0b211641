// The utility's security and connection requests: the own SoftAP's authentication mode, cipher, group
// rekeying and keys (they act on port 0, the station port the SoftAP runs on), and the station's preamble,
// thresholds, desired BSSID list, scan-list flush and default key. A refused request changes nothing: every
// check is made before the first store. Key records are read only inside the caller's buffer (a KeyLength
// or a key length past it is refused) and key bytes are never traced. Keys reach the chip through
// AsicAddRemoveKey (queued by the key layer above PASSIVE_LEVEL); the default key needs PASSIVE_LEVEL.
#include "driver/chip/channel_switch.h"
#include "driver/chip/key_install.h"
#include "driver/frame/adapter_flags.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/mlme.h"
#include "driver/oid/native_key_records.h"
#include "driver/oid/oid.h"
#include "driver/oid/oid_set.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "driver/vendoroid/vendoroid.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kAuthVendorShared = 0x80000000;
constexpr ULONG kAuthVendorAuto = 0x80000001;
constexpr ULONG kAuthLastDot11 = 7;  // RSNA-PSK
constexpr ULONG kAuthFirstWpa = 3;
constexpr ULONG kCipherLast = 0x80000000;
constexpr ULONG kRekeyMethodNone = 2;
constexpr ULONG kRekeyIntervalLimit = 0x4000000;
constexpr ULONG kAddKeyHead = 32;  // NDIS_802_11_KEY before KeyMaterial
constexpr ULONG kRemoveKeyHead = 8;
// The longest records taken: the fixed part and a 64-byte key; a remove record with room to spare.
constexpr ULONG kAddKeyLongest = kAddKeyHead + 64;
constexpr ULONG kRemoveKeyLongest = 64;
constexpr ULONG kKeyTransmit = 0x80000000;
constexpr ULONG kKeyIndexBits = 0x0FFFFFFF;
constexpr ULONG kWep40Len = 5;
constexpr ULONG kWep104Len = 13;
constexpr ULONG kPmkLen = 32;
constexpr ULONG kFragDefault = 2346;
constexpr ULONG kFragMin = 256;
constexpr ULONG kRtsMax = 2347;
constexpr ULONG kBssidListHead = 12;
// A list or key record that overruns the buffer it came in.
constexpr auto NDIS_STATUS_BUFFER_OVERFLOW = static_cast<NDIS_STATUS>(STATUS_BUFFER_OVERFLOW);
constexpr ULONG kByteArrayMinLen = 16;
constexpr ULONG kBssTypeAdhoc = 2;
constexpr USHORT kRsnCapMfpc = 0x80;
constexpr USHORT kRsnCapMfpr = 0x40;
constexpr UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool OwnSoftAp(PPORT pPort) { return pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP; }

// The access point runs without WPA: an authentication mode below WPA or the vendor open mode.
bool NoWpa(ULONG AuthMode) { return AuthMode < kAuthFirstWpa || AuthMode == AP_AUTH_NONE; }

bool AuthModeAccepted(ULONG v) {
    return (v >= 1 && v <= kAuthLastDot11) || v == kAuthVendorShared || v == kAuthVendorAuto || v == AP_AUTH_NONE;
}

PPORT Port0(PADAPTER pAd) { return pAd->PortList[0]; }

const UCHAR* Bytes(const VENDOR_OID_REQUEST* r) { return static_cast<const UCHAR*>(r->InformationBuffer); }

USHORT BufferUshort(const VENDOR_OID_REQUEST* r, ULONG Offset) {
    return static_cast<USHORT>(Bytes(r)[Offset] | (Bytes(r)[Offset + 1] << 8));
}

void StopRekey(PPORT pPort) {
    if (!pPort->SoftAP.RekeyTimerRunning) return;
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pPort->SoftAP.ApCfg.GREKEYPeriodicExecTimer, &cancelled);
    pPort->SoftAP.RekeyTimerRunning = FALSE;
}

// Frames held back while a key went in may go out now, unless the adapter is scanning, radio off, resetting
// or halting.
void WakeDataDequeue(PADAPTER pAd) {
    constexpr ULONG kNoSend = fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS | fZPMP_ADAPTER_RADIO_OFF |
                              fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS;
    if ((pAd->Flags & kNoSend) == 0 && pAd->pHifCfg != nullptr)
        NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
}

// After a new authentication mode: every client must secure its port again, and the group key starts over.
void RestartClientSecurity(PADAPTER pAd, PPORT pPort0) {
    ULONG associated = 0;
    LOCK_STATE lockState;
    NdisAcquireReadWriteLock(&pAd->MacTabPool.MacTabLock, FALSE, &lockState);
    for (MAC_TAB_ENTRY* e = pPort0->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
        if (e->WlanIdxRole == ROLE_WLANIDX_BSSID || e->ValidAsCLI == 0) continue;
        e->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
        if (e->Sst == SST_ASSOC) associated++;
    }
    NdisReleaseReadWriteLock(&pAd->MacTabPool.MacTabLock, &lockState);
    pPort0->PortCfg.DefaultKeyId = 0;
    if (!NoWpa(pPort0->PortCfg.AuthMode)) {
        // The group rekey period starts over with the new mode.
        pPort0->SoftAP.REKEYCOUNTER = 0;
        pPort0->SoftAP.ApCfg.GKeyDoneStations = static_cast<UCHAR>(associated);
        pPort0->PortCfg.DefaultKeyId = 1;
    }
}

// A key request whose first word is its own length: the buffer must hold the fixed part and be exactly as
// long as the record says (BytesNeeded: the record's length, or the fixed part when it cannot be read). A
// length no record of the request can have is not a length to ask the caller for: the record is refused.
NDIS_STATUS CheckKeyRecordLength(PVENDOR_OID_REQUEST r, ULONG Head, ULONG Longest) {
    const ULONG len = r->InformationBufferLength;
    if (len < sizeof(ULONG)) {
        *r->pBytesNeeded = Head;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const ULONG declared = ZevOidBufferUlong(r, 0);
    if (declared > Longest) return NDIS_STATUS_INVALID_DATA;
    if (declared != len) {
        *r->pBytesNeeded = declared;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    if (len < Head) {
        *r->pBytesNeeded = Head;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    return NDIS_STATUS_SUCCESS;
}

// A WEP default key of the own SoftAP into SharedKey[Index]. The chip's broadcast entry holds one key, the
// one group frames go out with: a key reaches it only as the transmit key, so that a spare key given later
// does not take the transmit key's place there. The chip's status for a transmit key; success for a spare.
NDIS_STATUS InstallApWepKey(PADAPTER pAd, PPORT pPort0, UCHAR Index, const UCHAR* pKey, ULONG KeyLength,
                            bool bTransmit) {
    CIPHER_KEY& k = pPort0->SharedKey[Index];
    PlatformZeroMemory(&k, sizeof(k));
    PlatformMoveMemory(k.Key, pKey, KeyLength);
    k.KeyLen = static_cast<UCHAR>(KeyLength);
    k.CipherAlg = KeyLength == kWep40Len ? CIPHER_WEP64 : CIPHER_WEP128;
    k.Type = CIPHER_KEY_TYPE_GROUP;
    if (bTransmit) pPort0->PortCfg.DefaultKeyId = Index;
    const PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort0, ROLE_WLANIDX_BSSID);
    if (pBcast == nullptr || pPort0->PortCfg.DefaultKeyId != Index) return NDIS_STATUS_SUCCESS;
    return AsicAddRemoveKey(pAd, pPort0, 1, pPort0->OwnMACAddressIdx, Index, pBcast->wcid, CIPHER_KEY_TYPE_GROUP, &k,
                            kBroadcast);
}

// A 32-bit setting of the own SoftAP: the requesting port's value.
NDIS_STATUS OwnApValueQuery(PADAPTER pAd, PVENDOR_OID_REQUEST r, const char* Who, ULONG PORT_CFG::*Field) {
    return ZevOidQuery(pAd, r, Who, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (!OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        a.Value = pPort->PortCfg.*Field;
        return NDIS_STATUS_SUCCESS;
    });
}

// A 32-bit setting of the own SoftAP, exactly 4 bytes: Apply(port 0, value) checks and stores it.
template <typename Apply>
NDIS_STATUS OwnApValueSet(PADAPTER pAd, PVENDOR_OID_REQUEST r, const char* Who, Apply apply) {
    return ZevOidSet(pAd, r, Who, 0, [&](PPORT pPort) {
        if (!OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        return apply(Port0(pAd), ZevOidBufferUlong(r, 0));
    });
}

}  // namespace

// ---- Authentication mode and cipher of the own SoftAP --------------------------------------------------

NDIS_STATUS ZevOidQueryAuthenticationMode(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return OwnApValueQuery(pAd, r, __func__, &PORT_CFG::AuthMode);
}

NDIS_STATUS ZevOidSetAuthenticationMode(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return OwnApValueSet(pAd, r, __func__, [&](PPORT pPort0, ULONG mode) {
        if (!AuthModeAccepted(mode)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_VENDOR, "%s: AuthMode 0x%x refused\n", __func__, mode);
            return NDIS_STATUS_INVALID_DATA;
        }
        pPort0->PortCfg.AuthMode = mode;
        RestartClientSecurity(pAd, pPort0);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryEncryptionStatus(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return OwnApValueQuery(pAd, r, __func__, &PORT_CFG::WepStatus);
}

NDIS_STATUS ZevOidSetEncryptionStatus(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return OwnApValueSet(pAd, r, __func__, [&](PPORT pPort0, ULONG cipher) {
        if (cipher > kCipherLast) return NDIS_STATUS_INVALID_DATA;
        if (cipher >= 2) pPort0->PortCfg.DefaultKeyId = 1;
        pPort0->PortCfg.WepStatus = cipher;
        // This build has no registry switch tying the PHY mode to the cipher: the PHY mode stays.
        ApWpaMakeRSNIE(pAd, pPort0->PortCfg.AuthMode, pPort0->PortCfg.WepStatus);
        return NDIS_STATUS_SUCCESS;
    });
}

// ---- Group rekeying ---------------------------------------------------------------------------------------

NDIS_STATUS ZevOidQueryWpaRekey(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    UCHAR record[ZEV_WPA_REKEY_LEN];
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (!OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_WPA_REKEY_LEN, FALSE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const ULONG method = pPort->SoftAP.ReKeyMethod;
        const ULONG interval = pPort->SoftAP.ReKeyInterval;
        for (ULONG i = 0; i < 4; i++) {
            record[i] = static_cast<UCHAR>(method >> (8 * i));
            record[4 + i] = static_cast<UCHAR>(interval >> (8 * i));
        }
        a.pData = record;
        a.Length = ZEV_WPA_REKEY_LEN;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetWpaRekey(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        if (!OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        PPORT pPort0 = Port0(pAd);
        SOFTAP_CFG& ap = pPort0->SoftAP;
        if (NoWpa(pPort0->PortCfg.AuthMode)) {
            StopRekey(pPort0);
            return NDIS_STATUS_SUCCESS;
        }
        if (r->InformationBuffer == nullptr) return NDIS_STATUS_INVALID_DATA;
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_WPA_REKEY_LEN, FALSE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const ULONG method = ZevOidBufferUlong(r, 0);
        const ULONG interval = ZevOidBufferUlong(r, 4);
        if (method > kRekeyMethodNone) return NDIS_STATUS_INVALID_LENGTH;
        if (interval >= kRekeyIntervalLimit) return NDIS_STATUS_INVALID_DATA;
        if (method == kRekeyMethodNone || interval == 0) {
            ap.ReKeyInterval = interval;
            ap.ReKeyMethod = kRekeyMethodNone;
            StopRekey(pPort0);
            return NDIS_STATUS_SUCCESS;
        }
        // The timer exists while the access point runs; a stopped one arms it when it starts.
        if (!ap.RekeyTimerRunning && ap.bAPStart) {
            PlatformSetTimer(pPort0, &ap.ApCfg.GREKEYPeriodicExecTimer, AP_WPA_REKEY_PERIOD_MS);
            ap.RekeyTimerRunning = TRUE;
            ap.REKEYCOUNTER = 0;
        }
        ap.ReKeyInterval = interval;
        ap.ReKeyMethod = static_cast<UCHAR>(method);
        return NDIS_STATUS_SUCCESS;
    });
}

// ---- Keys -------------------------------------------------------------------------------------------------

NDIS_STATUS ZevOidSetAddKey(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const bool own = OwnSoftAp(pPort);
        if (r->InformationBuffer == nullptr) return own ? NDIS_STATUS_INVALID_DATA : NDIS_STATUS_FAILURE;
        const NDIS_STATUS len = CheckKeyRecordLength(r, kAddKeyHead, kAddKeyLongest);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const ULONG keyIndex = ZevOidBufferUlong(r, 4);
        const ULONG keyLength = ZevOidBufferUlong(r, 8);
        // Key material past the buffer is not there to read.
        if (keyLength > r->InformationBufferLength - kAddKeyHead) return NDIS_STATUS_INVALID_DATA;
        const UCHAR* pKey = Bytes(r) + kAddKeyHead;
        if (own) {
            PPORT pPort0 = Port0(pAd);
            if (!NoWpa(pPort0->PortCfg.AuthMode)) {
                if (keyLength == kPmkLen) PlatformMoveMemory(pPort0->SoftAP.ApCfg.PMK, pKey, kPmkLen);
                return NDIS_STATUS_SUCCESS;
            }
            const ULONG index = keyIndex & 0xFF;
            if (index >= SHARE_KEY_NUM || (keyLength != kWep40Len && keyLength != kWep104Len)) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_VENDOR, "%s: key index %u, length %u refused\n", __func__, index,
                         keyLength);
                return NDIS_STATUS_INVALID_DATA;
            }
            // A key the chip refused is no key the access point protects with: the request fails.
            return InstallApWepKey(pAd, pPort0, static_cast<UCHAR>(index), pKey, keyLength,
                                   (keyIndex & kKeyTransmit) != 0);
        }
        if (pPort->PortCfg.AuthMode >= kAuthFirstWpa && keyLength == kPmkLen) {
            // A group owner's PMK is its authenticator's (the utility derives it from the group's passphrase);
            // the station's supplicant keeps its own.
            if (pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
                PlatformMoveMemory(pPort->SoftAP.ApCfg.PMK, pKey, kPmkLen);
            } else {
                PlatformMoveMemory(pAd->StaCfg.PMK, pKey, kPmkLen);
            }
            // The first key after a new group passphrase: the legacy stations that joined with the old one
            // hold a key the group no longer takes; they are sent away to join again.
            if (pPort->P2PCfg.bGoPassphraseChanged != 0) {
                pPort->P2PCfg.bGoPassphraseChanged = 0;
                P2pGroupTabDisconnect(pAd, pPort, 3);
            }
        }
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetRemoveKey(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        if (!OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        if (r->InformationBuffer == nullptr) return NDIS_STATUS_INVALID_DATA;
        const NDIS_STATUS len = CheckKeyRecordLength(r, kRemoveKeyHead, kRemoveKeyLongest);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const ULONG keyIndex = ZevOidBufferUlong(r, 4);
        if ((keyIndex & kKeyTransmit) != 0 || (keyIndex & kKeyIndexBits) >= SHARE_KEY_NUM) {
            return NDIS_STATUS_INVALID_DATA;
        }
        const auto index = static_cast<UCHAR>(keyIndex & kKeyIndexBits);
        PPORT pPort0 = Port0(pAd);
        CIPHER_KEY& k = pPort0->SharedKey[index];
        const bool inChip = k.KeyLen != 0 && pPort0->PortCfg.DefaultKeyId == index;
        CIPHER_KEY removed = k;
        PlatformSecureZeroMemory(&k, sizeof(k));
        AsicRemoveSharedKeyMode(pAd, 0, index);
        // This chip keeps the transmit group key in the broadcast entry: a removed key must leave it too, or
        // the access point would go on protecting group frames with it.
        const PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort0, ROLE_WLANIDX_BSSID);
        NDIS_STATUS status = NDIS_STATUS_SUCCESS;
        if (inChip && pBcast != nullptr) {
            status = AsicAddRemoveKey(pAd, pPort0, 0, pPort0->OwnMACAddressIdx, index, pBcast->wcid,
                                      CIPHER_KEY_TYPE_GROUP, &removed, kBroadcast);
        }
        PlatformSecureZeroMemory(&removed, sizeof(removed));
        return status;
    });
}

NDIS_STATUS ZevOidSetCipherDefaultKey(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // An unassociated port has no key to take: refused before anything else, counts zeroed. (The station
    // port keeps its access point's entry between links; only a live one counts.)
    const PPORT pRequestPort = ZevOidRequestPort(pAd, r);
    const PMAC_TAB_ENTRY pPeer =
        pRequestPort != nullptr ? MacTabFindEntryByRole(pRequestPort, ROLE_WLANIDX_AP) : nullptr;
    if (pPeer == nullptr || pPeer->ValidAsCLI == 0) {
        *r->pBytesRead = 0;
        *r->pBytesNeeded = 0;
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_VENDOR, "%s: the port has no peer\n", __func__);
        return NDIS_STATUS_INVALID_DATA;
    }
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        const ULONG len = r->InformationBufferLength;
        if (len < DOT11_DEFAULT_KEY_FIXED_LEN) {
            *r->pBytesNeeded = DOT11_DEFAULT_KEY_FIXED_LEN;
            return NDIS_STATUS_BUFFER_OVERFLOW;
        }
        const ULONG keyLength = BufferUshort(r, 20);
        *r->pBytesNeeded = keyLength + DOT11_DEFAULT_KEY_FIXED_LEN;
        if (len < keyLength + DOT11_DEFAULT_KEY_FIXED_LEN) return NDIS_STATUS_BUFFER_OVERFLOW;
        *r->pBytesNeeded = 0;
        pAd->Flags |= fZPMP_ADAPTER_ADDKEY_IN_PROGRESS;
        const NDIS_STATUS status = N6InstallDefaultKeyRecord(pAd, pPort, Bytes(r), len, TRUE);
        if (status == NDIS_STATUS_SUCCESS) P2pWPADone(pAd, pPort, pPeer, FALSE);
        pAd->Flags &= ~fZPMP_ADAPTER_ADDKEY_IN_PROGRESS;
        WakeDataDequeue(pAd);
        return status;
    });
}

// ---- Station settings ------------------------------------------------------------------------------------

NDIS_STATUS ZevOidQueryPreamble(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        a.Value = pPort->CommonCfg.TxPreamble;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetPreamble(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const ULONG preamble = ZevOidBufferUlong(r, 0);
        if (preamble > 2) return NDIS_STATUS_INVALID_DATA;
        pPort->CommonCfg.TxPreamble = static_cast<UCHAR>(preamble);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetCcx20Info(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0,
                     [&](PPORT pPort) { return OwnSoftAp(pPort) ? NDIS_STATUS_INVALID_OID : NDIS_STATUS_SUCCESS; });
}

namespace {

// The common tests of the two threshold sets: 4 bytes, and no MAC auto-configuration by the OS.
NDIS_STATUS CheckThresholdSet(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), FALSE, TRUE);
    if (len != NDIS_STATUS_SUCCESS) return len;
    if ((pAd->pNicCfg->AutoConfigEnabled & DOT11_MAC_AUTO_CONFIG_ENABLED_FLAG) != 0) {
        return NDIS_STATUS_DOT11_AUTO_CONFIG_ENABLED;
    }
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS ZevOidSetFragmentationThreshold(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const NDIS_STATUS check = CheckThresholdSet(pAd, r);
        if (check != NDIS_STATUS_SUCCESS) return check;
        ULONG threshold = ZevOidBufferUlong(r, 0);
        if (threshold == 0) threshold = kFragDefault;
        if (threshold < kFragMin || threshold > kFragDefault) return NDIS_STATUS_INVALID_DATA;
        pPort->CommonCfg.FragmentThreshold = static_cast<USHORT>(threshold);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetRtsThreshold(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const NDIS_STATUS check = CheckThresholdSet(pAd, r);
        if (check != NDIS_STATUS_SUCCESS) return check;
        const ULONG threshold = ZevOidBufferUlong(r, 0);
        if (threshold > kRtsMax) return NDIS_STATUS_INVALID_DATA;
        if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
            KXEnqueueInternalCmd(pAd, pPort, KX_CMD_DOT11_RTS_THRESHOLD, nullptr, 0);
        }
        if (pPort->SoftAP.bAPStart || pPort->PortSubtype == PORTSUBTYPE_P2PGO || pPort->RtsThreshold >= kRtsMax) {
            pPort->RtsThreshold = kRtsMax;
        } else {
            pPort->RtsThreshold = static_cast<USHORT>(threshold);
        }
        return NDIS_STATUS_SUCCESS;
    });
}

// ---- Connection steering ----------------------------------------------------------------------------------

NDIS_STATUS ZevOidSetDesiredBssidList(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const ULONG len = r->InformationBufferLength;
        if (len < kBssidListHead) {
            *r->pBytesNeeded = kBssidListHead;
            return NDIS_STATUS_BUFFER_OVERFLOW;
        }
        const ULONG entries = ZevOidBufferUlong(r, 4);
        if (entries > 1) return NDIS_STATUS_INVALID_LENGTH;
        const ULONG needed = kBssidListHead + MAC_ADDR_LEN * entries;
        if (len < needed) {
            *r->pBytesNeeded = needed;
            return NDIS_STATUS_BUFFER_OVERFLOW;
        }
        PORT_CFG& cfg = pPort->PortCfg;
        pPort->AcceptAnyBSSID = FALSE;
        if (entries == 1) {
            PlatformMoveMemory(cfg.DesiredBSSIDList[0], Bytes(r) + kBssidListHead, MAC_ADDR_LEN);
            if (PlatformEqualMemory(cfg.DesiredBSSIDList[0], kBroadcast, MAC_ADDR_LEN) == 1) {
                pPort->AcceptAnyBSSID = TRUE;
            }
        }
        cfg.DesiredBSSIDCount = entries;
        pAd->bSetDesiredBSSIDListFromQuorinUI = 1;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetFlushBssList(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        pAd->pNicCfg->bBssListFlushed = 1;
        BssTableInit(&pAd->ScanTab);
        BssTableClearSecondary(pAd);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetDisconnectRequest(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        ULONG read = 0;
        ULONG needed = 0;
        // A port that is not operational refuses the disconnection, and keeps its BSSID list.
        const NDIS_STATUS status = DisconnectRequest(pAd, pPort, &read, &needed, 0);
        if (status != NDIS_STATUS_SUCCESS) return status;
        PlatformMoveMemory(pPort->PortCfg.DesiredBSSIDList[0], kBroadcast, MAC_ADDR_LEN);
        pPort->PortCfg.DesiredBSSIDCount = 1;
        pPort->AcceptAnyBSSID = TRUE;
        pAd->bSetDesiredBSSIDListFromQuorinUI = 0;
        return NDIS_STATUS_SUCCESS;
    });
}

// ---- Station configuration and management-frame protection ---------------------------------------------

NDIS_STATUS ZevOidQueryStaConfig(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    UCHAR record[ZEV_STA_CONFIG_LEN];
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_STA_CONFIG_LEN, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const ULONG words[ZEV_STA_CONFIG_LEN / 4] = {pPort->CommonCfg.bEnableTxBurst ? 1u : 0u,
                                                     0,
                                                     pPort->CommonCfg.UseBGProtection,
                                                     pPort->CommonCfg.bUseShortSlotTime ? 1u : 0u,
                                                     pAd->StaCfg.AdhocMode,
                                                     pAd->HwRadio != 0 ? 1u : 0u,
                                                     0,
                                                     0};
        for (ULONG w = 0; w < ZEV_STA_CONFIG_LEN / 4; w++) {
            for (ULONG i = 0; i < 4; i++) record[4 * w + i] = static_cast<UCHAR>(words[w] >> (8 * i));
        }
        a.pData = record;
        a.Length = ZEV_STA_CONFIG_LEN;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetStaConfig(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_STA_CONFIG_LEN, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        COMMON_CFG& c = pPort->CommonCfg;
        const ULONG burst = ZevOidBufferUlong(r, 0);
        if (burst != static_cast<ULONG>(c.bEnableTxBurst)) {
            c.bEnableTxBurst = burst != 0;
            if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 && burst == 0 && pPort->PortCfg.WepStatus != 0) {
                AsicSetSlotTime(pAd, pPort, c.bUseShortSlotTime, pPort->Channel);
            }
        }
        c.UseBGProtection = ZevOidBufferUlong(r, 8);
        c.bUseShortSlotTime = TRUE;
        const ULONG adhocMode = ZevOidBufferUlong(r, 16);
        if (adhocMode != pAd->StaCfg.AdhocMode) {
            pAd->StaCfg.AdhocMode = adhocMode;
            if (pAd->StaCfg.BssType == kBssTypeAdhoc) {
                MlmeUpdateTxRates(pAd, pPort, FALSE);
                MgntPktSendBeacon(pPort);
            }
        }
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryMfpControl(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        a.pData = &pAd->PmfCfg;
        a.Length = PMF_CONTROL_LEN;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetMfpControl(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, PMF_CONTROL_LEN, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        PMF_CFG& pmf = pAd->PmfCfg;
        PlatformMoveMemory(&pmf, r->InformationBuffer, PMF_CONTROL_LEN);
        USHORT caps = pmf.RSNCapability;
        caps = static_cast<USHORT>((caps & ~kRsnCapMfpc) | ((pmf.MFPC & 1) != 0 ? kRsnCapMfpc : 0));
        caps = static_cast<USHORT>((caps & ~kRsnCapMfpr) | ((pmf.MFPR & 1) != 0 ? kRsnCapMfpr : 0));
        pmf.RSNCapability = caps;
        if (pmf.RunTests != 0) PmfControl(pAd, pPort);
        if (pmf.LinkDownAfterSet != 0) {
            pmf.LinkDownAfterSet = 0;
            MlmeCntLinkDown(pPort, FALSE);
        }
        return NDIS_STATUS_SUCCESS;
    });
}

// ---- Key-mapping keys -------------------------------------------------------------------------------------

NDIS_STATUS ZevOidSetCipherKeyMappingKey(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        const ULONG len = r->InformationBufferLength;
        if (len < kByteArrayMinLen) return NDIS_STATUS_BUFFER_OVERFLOW;
        const UCHAR* p = Bytes(r);
        const ULONG numOfBytes = ZevOidBufferUlong(r, 4);
        const USHORT headerSize = BufferUshort(r, 2);
        if (p[0] != NDIS_OBJECT_TYPE_DEFAULT || p[1] == 0 || headerSize < kByteArrayMinLen) {
            return NDIS_STATUS_INVALID_DATA;
        }
        // A byte count that would wrap the bytes needed names no buffer that could hold it.
        if (numOfBytes > ~0u - kBssidListHead) return NDIS_STATUS_INVALID_DATA;
        *r->pBytesNeeded = numOfBytes + kBssidListHead;
        if (len < numOfBytes + kBssidListHead) return NDIS_STATUS_BUFFER_OVERFLOW;
        *r->pBytesNeeded = 0;
        pAd->Flags |= fZPMP_ADAPTER_ADDKEY_IN_PROGRESS;
        // The entries are walked while they fit; the keys before a misfit stay installed.
        const NDIS_STATUS status = N6InstallKeyMappingRecords(pAd, pPort, p, numOfBytes + kBssidListHead, TRUE);
        MlmeCntCheckPMKIDCandidate(pPort);
        pAd->Flags &= ~fZPMP_ADAPTER_ADDKEY_IN_PROGRESS;
        return status;
    });
}
