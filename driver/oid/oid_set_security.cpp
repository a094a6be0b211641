// Native Wi-Fi security settings: the enabled authentication algorithm, the enabled unicast and multicast
// ciphers, the default key index, default (group) keys, key-mapping (pairwise) keys, the PMKID cache, the
// privacy exemption list and the exclude-unencrypted flag. The station branch (types 1, 3 to 5) installs
// keys through the connection code, the access-point branch (types 0 and 2) through the authenticator; key
// work runs in place below DISPATCH_LEVEL and becomes an internal command at DISPATCH_LEVEL. A station
// branch answers a short buffer NDIS_STATUS_BUFFER_OVERFLOW, an access-point branch
// NDIS_STATUS_INVALID_LENGTH, both with BytesNeeded.
#include "driver/frame/cmd_thread.h"
#include "driver/frame/n6_nic_power.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/oid/native_key_records.h"
#include "driver/oid/oid_set_util.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/security/cipher_key.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/phy_mode.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

using oidset::ReadU16;
using oidset::ReadU32;
using oidset::SetRequest;

namespace {

constexpr ULONG kAlgoListMinLen = 16;  // the list header and one entry
constexpr ULONG kAuthAlgoVendorRsnaPsk = 0x80000009;
constexpr ULONG kCipherAlgoVendorCcmp = 0x80000008;
constexpr ULONG kPortSubtypeP2pDevice = 1;
constexpr ULONG kP2pGoAssocAuth = 27;
constexpr ULONG kOpModeConcurrentP2p = 3;
constexpr ULONG kPmkidEntryLen = sizeof(DOT11_PMKID_ENTRY);
constexpr ULONG kPrivacyEntryLen = sizeof(DOT11_PRIVACY_EXEMPTION);
constexpr UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

BOOLEAN IsWep(ULONG Cipher) {
    return Cipher == DOT11_CIPHER_ALGO_WEP40 || Cipher == DOT11_CIPHER_ALGO_WEP104 || Cipher == DOT11_CIPHER_ALGO_WEP;
}

// The station subtypes whose own settings the requests change: the station and the Wi-Fi Direct device
// role of port 0, and every Wi-Fi Direct port type.
BOOLEAN StaSettingsPort(const PORT* pPort) {
    return pPort->PortSubtype == PORTSUBTYPE_STA || pPort->PortSubtype == kPortSubtypeP2pDevice || pPort->PortType > 2;
}

// The common front of the access-point list requests: BytesRead and BytesNeeded start at 0, the buffer
// must hold the list header and one entry and then the whole list, the object header must announce at
// least MinHeaderSize bytes, and an access point that is starting, started or resetting refuses.
NDIS_STATUS ApListFront(PPORT pPort, SetRequest& r, ULONG EntrySize, ULONG MinLen, USHORT MinHeaderSize,
                        PULONG pListLen) {
    r.BytesRead = 0;
    r.BytesNeeded = 0;
    if (r.Short(MinLen)) return NDIS_STATUS_INVALID_LENGTH;
    if (!N6ComputeListLength(oidset::kListHeaderLen, EntrySize, ReadU32(r.Buf, 4), pListLen))
        return NDIS_STATUS_INVALID_DATA;
    if (r.Short(*pListLen)) return NDIS_STATUS_INVALID_LENGTH;
    if (!oidset::ObjectHeaderOk(r.Buf, MinHeaderSize)) return NDIS_STATUS_INVALID_DATA;
    return NDIS_STATUS_SUCCESS;
}

// The access-point cipher requests take exactly one entry.
NDIS_STATUS ApSingleEntry(PPORT pPort, SetRequest& r, PULONG pListLen, PULONG pValue) {
    NDIS_STATUS status = ApListFront(pPort, r, sizeof(ULONG), kAlgoListMinLen, kAlgoListMinLen, pListLen);
    if (status != NDIS_STATUS_SUCCESS) return status;
    if (ApPortGetStartState(pPort) != AP_START_STATE_INIT) return STATUS_INVALID_DEVICE_STATE;
    if (ReadU32(r.Buf, 4) != 1) return NDIS_STATUS_INVALID_DATA;
    *pValue = ReadU32(r.Buf, oidset::kListHeaderLen);
    return NDIS_STATUS_SUCCESS;
}

// Queues a command for the command thread: NDIS_STATUS_SUCCESS, or NDIS_STATUS_RESOURCES when the queue
// refused it (no free record, the threads stopping), so that the request does not answer success for work
// that will never be done.
NDIS_STATUS QueueCommand(PADAPTER pAd, PPORT pPort, ULONG CmdId, const void* pData, ULONG DataLen) {
    if (KXEnqueueInternalCmd(pAd, pPort, CmdId, pData, DataLen) == NDIS_STATUS_SUCCESS) return NDIS_STATUS_SUCCESS;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "%s: command 0x%x not queued\n", __func__, CmdId);
    return NDIS_STATUS_RESOURCES;
}

// Queues the set-PHY-mode command with a 4-byte mode.
NDIS_STATUS QueuePhyMode(PADAPTER pAd, PPORT pPort, ULONG PhyMode) {
    return QueueCommand(pAd, pPort, ZEV_OID_N5_SET_PHY_MODE, &PhyMode, sizeof(PhyMode));
}

// The legacy PHY mode a TKIP or WEP link runs on when HT must not carry TKIP.
UCHAR LegacyPhyModeForTkip(UCHAR PhyMode) {
    switch (PhyMode) {
        case PHY_11ABGN_MIXED:
        case PHY_11AGN_MIXED:
        case PHY_11VHT:
            return PHY_11ABG_MIXED;
        case PHY_11N:
        case PHY_11GN_MIXED:
            return PHY_11G;
        case PHY_11AN_MIXED:
        case PHY_11VHT5G_ONLY:
            return PHY_11A;
        default:
            return PHY_11BG_MIXED;
    }
}

// With ProhibitTKIPonHT a WEP or TKIP link leaves HT: the PHY mode is lowered (and an IBSS leaves ad hoc
// N); any other cipher puts the configured mode back. A failure when the mode change could not be queued.
NDIS_STATUS ApplyTkipOnHtRule(PADAPTER pAd, PPORT pPort) {
    const DOT11_SSID& ssid = pPort->PortCfg.DesiredSSID;
    if (!pPort->ProhibitTKIPonHT || ssid.uSSIDLength > DOT11_SSID_MAX_LENGTH ||
        !MlmeValidSsid(ssid.ucSSID, static_cast<UCHAR>(ssid.uSSIDLength)))
        return NDIS_STATUS_SUCCESS;
    const BOOLEAN ibss = pAd->StaCfg.BssType == BSS_TYPE_INDEPENDENT;
    if (IsWep(pPort->PortCfg.WepStatus) || pPort->PairCipherAlg == CIPHER_TKIP ||
        pPort->PairCipherAlg == CIPHER_TKIP_NO_MIC) {
        if (ibss) pAd->StaCfg.bAdhocNMode = FALSE;
        const UCHAR mode = pPort->CommonCfg.PhyMode;
        if (mode >= PHY_11ABGN_MIXED && mode <= PHY_11VHT5G_ONLY)
            return QueuePhyMode(pAd, pPort, LegacyPhyModeForTkip(mode));
        return NDIS_STATUS_SUCCESS;
    }
    if (ibss) pAd->StaCfg.bAdhocNMode = pAd->RegistryCfg.AdhocNMode;
    return QueuePhyMode(pAd, pPort, pPort->CommonCfg.InitPhyMode);
}

// The frames held back while a key was installed may go now, unless the adapter cannot send.
void WakeDequeue(PADAPTER pAd) {
    constexpr ULONG kNoSend = fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS | fZPMP_ADAPTER_RADIO_OFF |
                              fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS;
    if ((pAd->Flags & kNoSend) == 0 && pAd->pHifCfg != nullptr)
        NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
}

// A key command's payload: the port number (station commands only), then the bytes given. NDIS_STATUS_PENDING
// once queued, else why it was not.
NDIS_STATUS QueueKeyCommand(PADAPTER pAd, PPORT pPort, ULONG CmdId, BOOLEAN bWithPort, const UCHAR* pHead,
                            ULONG HeadLen, const UCHAR* pBody, ULONG BodyLen) {
    UCHAR payload[INTERNAL_CMD_BUFFER_LEN];
    ULONG at = 0;
    const ULONG total = (bWithPort ? sizeof(ULONG) : 0) + HeadLen + BodyLen;
    if (total > sizeof(payload)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "%s: a key record of %u bytes cannot be queued\n", __func__, total);
        return NDIS_STATUS_INVALID_LENGTH;
    }
    if (bWithPort) {
        const ULONG portNumber = pPort->PortNumber;
        PlatformMoveMemory(payload, &portNumber, sizeof(portNumber));
        at = sizeof(portNumber);
    }
    PlatformMoveMemory(payload + at, pHead, HeadLen);
    if (BodyLen != 0) PlatformMoveMemory(payload + at + HeadLen, pBody, BodyLen);
    const NDIS_STATUS status = KXEnqueueInternalCmd(pAd, pPort, CmdId, payload, total);
    PlatformSecureZeroMemory(payload, sizeof(payload));  // no copy of the key stays on the stack
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "%s: command 0x%x not queued (0x%x)\n", __func__, CmdId,
                 static_cast<unsigned>(status));
        return status;
    }
    // The command thread installs the key and completes the request with the outcome.
    return NDIS_STATUS_PENDING;
}

// A key request's answer: NDIS_STATUS_PENDING when the command thread completes it (BytesRead then counts the
// whole buffer, as a success would), else the status.
NDIS_STATUS FinishKeyRequest(SetRequest& r, NDIS_STATUS Status) {
    if (Status == NDIS_STATUS_PENDING) {
        r.BytesRead = r.Len;
        return Status;
    }
    return r.Finish(Status);
}

// The privacy exemption list block the port keeps takes the place of the old one.
void InstallPrivacyList(PPORT pPort, PUCHAR pBlock, ULONG Size, ULONG Count) {
    Ndis6CommonPortFreePrivacyExemptionList(pPort);
    if (pPort->pPrivacyExemptionList != nullptr)
        PlatformFreeMemory(pPort->pPrivacyExemptionList, pPort->PrivacyExemptionListLen);
    pPort->pPrivacyExemptionList = pBlock;
    pPort->PrivacyExemptionListLen = Size;
    pPort->PrivacyExemptionEntries =
        pBlock != nullptr ? reinterpret_cast<DOT11_PRIVACY_EXEMPTION*>(pBlock + oidset::kListHeaderLen) : nullptr;
    pPort->PrivacyExemptionCount = pBlock != nullptr ? Count : 0;
}

}  // namespace

UCHAR N6CipherAlgToCipherCode(ULONG CipherAlgorithm) {
    switch (CipherAlgorithm) {
        case DOT11_CIPHER_ALGO_CCMP:
            return CIPHER_AES;
        case DOT11_CIPHER_ALGO_TKIP:
            return CIPHER_TKIP;
        case DOT11_CIPHER_ALGO_WEP40:
            return CIPHER_WEP64;
        case DOT11_CIPHER_ALGO_WEP104:
            return CIPHER_WEP128;
        default:
            return CIPHER_NONE;
    }
}

NDIS_STATUS N6SetOidDot11EnabledAuthenticationAlgorithm(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (oidset::IsStaPort(pPort)) {
        if (pPort->PortType == PORT_TYPE_EXT_STA && pPort->PortSubtype == PORTSUBTYPE_P2PGO)
            return r.Finish(NDIS_STATUS_SUCCESS);
        if (r.Short(kAlgoListMinLen)) return NDIS_STATUS_BUFFER_OVERFLOW;
        if (!oidset::ObjectHeaderOk(r.Buf, kAlgoListMinLen) || ReadU32(r.Buf, 4) == 0) return NDIS_STATUS_INVALID_DATA;
        const ULONG algo = ReadU32(r.Buf, oidset::kListHeaderLen);
        if (StaSettingsPort(pPort)) {
            if (algo != pPort->PortCfg.AuthMode) {
                pPort->PortCfg.AuthMode = algo == kAuthAlgoVendorRsnaPsk ? DOT11_AUTH_ALGO_RSNA_PSK : algo;
                ZPMPSetDefaultCipher(pAd, pPort);
            }
            r.BytesRead = kAlgoListMinLen;
        } else if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
            // The driver's own access point keeps its algorithm in AuthMode; the station's waits here.
            if (algo != pPort->StaAuthMode) {
                pPort->StaAuthMode = algo;
                ZPMPSetDefaultCipher(pAd, pPort);
            }
            r.BytesRead = kAlgoListMinLen;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: %s\n", __func__, GetDot11AuthAlgoName(algo));
        return r.Finish(NDIS_STATUS_SUCCESS);
    }
    ULONG listLen = 0;
    NDIS_STATUS status = ApListFront(pPort, r, sizeof(ULONG), kAlgoListMinLen, kAlgoListMinLen, &listLen);
    if (status != NDIS_STATUS_SUCCESS) return status;
    if (ApPortGetStartState(pPort) != AP_START_STATE_INIT) return STATUS_INVALID_DEVICE_STATE;
    if (ReadU32(r.Buf, 4) != 1) return NDIS_STATUS_INVALID_DATA;
    const ULONG algo = ReadU32(r.Buf, oidset::kListHeaderLen);
    if (algo != DOT11_AUTH_ALGO_80211_OPEN && algo != DOT11_AUTH_ALGO_RSNA_PSK) return NDIS_STATUS_INVALID_DATA;
    pPort->PortCfg.AuthMode = algo;
    ApInfoSetDefaultCipher(pAd, pPort);
    r.BytesRead = listLen;
    return r.Finish(NDIS_STATUS_SUCCESS);
}

NDIS_STATUS N6SetOidDot11EnabledUnicastCipherAlgorithm(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (oidset::IsStaPort(pPort)) {
        // The first entry is read, so the buffer must hold it.
        if (r.Len < kAlgoListMinLen) {
            r.BytesNeeded = r.Len < oidset::kListHeaderLen ? oidset::kListHeaderLen : kAlgoListMinLen;
            return NDIS_STATUS_BUFFER_OVERFLOW;
        }
        if (!StaSettingsPort(pPort)) return r.Finish(NDIS_STATUS_SUCCESS);
        ULONG cipher = ReadU32(r.Buf, oidset::kListHeaderLen);
        if (cipher == kCipherAlgoVendorCcmp) cipher = DOT11_CIPHER_ALGO_CCMP;
        PORT_CFG& cfg = pPort->PortCfg;
        cfg.WepStatus = cipher;
        cfg.SavedCipher = cipher;
        cfg.GroupCipher = cipher;
        cfg.PairCipher = cipher;
        cfg.MixedCipher = 0;
        pPort->PairCipherAlg = N6CipherAlgToCipherCode(cipher);
        r.BytesRead = kAlgoListMinLen;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: %s\n", __func__, GetDot11CipherAlgoName(cipher));
        if (pPort->PortType == PORT_TYPE_EXT_STA || pPort->PortType == PORT_TYPE_P2P_CLIENT)
            return r.Finish(ApplyTkipOnHtRule(pAd, pPort));
        return r.Finish(NDIS_STATUS_SUCCESS);
    }
    ULONG listLen = 0;
    ULONG cipher = 0;
    NDIS_STATUS status = ApSingleEntry(pPort, r, &listLen, &cipher);
    if (status != NDIS_STATUS_SUCCESS) return status;
    if (!ApInfoIsValidUnicastCipherPair(pPort->PortCfg.AuthMode, cipher)) return NDIS_STATUS_INVALID_DATA;
    pPort->PortCfg.UnicastCipherAlgorithm = cipher;
    pPort->PortCfg.WepStatus = cipher;
    r.BytesRead = listLen;
    const P2P_CTRL* pP2p = pAd->pP2pCtrll;
    const BOOLEAN p2pDiscovery = pAd->OpMode == kOpModeConcurrentP2p && pP2p != nullptr &&
                                 pP2p->pP2pDevicePort != nullptr && pP2p->pP2pDevicePort->P2PCfg.P2PDiscoProvState != 0;
    if (!p2pDiscovery) ZPMPAPMakeRSNIE(pAd, pPort, pPort->PortCfg.AuthMode, cipher);
    return r.Finish(NDIS_STATUS_SUCCESS);
}

NDIS_STATUS N6SetOidDot11EnabledMulticastCipherAlgorithm(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (oidset::IsStaPort(pPort)) {
        if (pPort->PortType == PORT_TYPE_EXT_STA && pPort->PortSubtype == PORTSUBTYPE_P2PGO)
            return r.Finish(NDIS_STATUS_SUCCESS);
        if (r.Short(oidset::kListHeaderLen)) return NDIS_STATUS_BUFFER_OVERFLOW;
        const ULONG entries = ReadU32(r.Buf, 4);
        if (entries == 0) return NDIS_STATUS_INVALID_DATA;
        ULONG need = 0;
        N6ComputeListLength(oidset::kListHeaderLen, sizeof(ULONG), entries, &need);
        r.BytesNeeded = need;
        if (r.Len < need) return NDIS_STATUS_BUFFER_OVERFLOW;
        if (entries > MAX_NUM_OF_MULTICAST_CIPHERS) return NDIS_STATUS_INVALID_LENGTH;
        PORT_CFG& cfg = pPort->PortCfg;
        cfg.MulticastCipherAlgorithm = entries == 1 ? ReadU32(r.Buf, oidset::kListHeaderLen) : 0;
        cfg.MulticastCipherAlgorithmCount = entries;
        for (ULONG i = 0; i < entries; i++)
            cfg.MulticastCipherAlgorithmList[i] = ReadU32(r.Buf, oidset::kListHeaderLen + i * sizeof(ULONG));
        if (cfg.MulticastCipherAlgorithm == kCipherAlgoVendorCcmp)
            cfg.MulticastCipherAlgorithm = DOT11_CIPHER_ALGO_CCMP;
        return r.Finish(NDIS_STATUS_SUCCESS);
    }
    ULONG listLen = 0;
    ULONG cipher = 0;
    NDIS_STATUS status = ApSingleEntry(pPort, r, &listLen, &cipher);
    if (status != NDIS_STATUS_SUCCESS) return status;
    if (!ApInfoIsValidMulticastCipherPair(pPort->PortCfg.AuthMode, cipher)) return NDIS_STATUS_INVALID_DATA;
    pPort->PortCfg.MulticastCipherAlgorithm = cipher;
    pPort->PortCfg.ApGroupCipher = cipher;
    r.BytesRead = listLen;
    return r.Finish(NDIS_STATUS_SUCCESS);
}

NDIS_STATUS N6SetOidDot11CipherDefaultKeyId(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (r.Short(sizeof(ULONG))) return NDIS_STATUS_BUFFER_OVERFLOW;
    const ULONG index = ReadU32(r.Buf, 0);
    if (index >= SHARE_KEY_NUM) return NDIS_STATUS_INVALID_DATA;
    const UCHAR previous = pPort->PortCfg.DefaultKeyId;
    pPort->PortCfg.DefaultKeyId = static_cast<UCHAR>(index);
    const BOOLEAN sta = oidset::IsStaPort(pPort);
    if (sta && pPort->P2PCfg.P2PConnectState == kP2pGoAssocAuth && pAd->OpMode == OPMODE_STA)
        pPort->PortCfg.DefaultKeyId = 1;
    if (oidset::AtDispatch()) {
        // The command thread installs the key of the new index; without it the index stays as it was.
        const ULONG portNumber = pPort->PortNumber;
        const NDIS_STATUS queued =
            QueueCommand(pAd, pPort, KX_CMD_STA_UPDTAE_DEFAULT_ID, &portNumber, sizeof(portNumber));
        if (queued != NDIS_STATUS_SUCCESS) {
            pPort->PortCfg.DefaultKeyId = previous;
            return queued;
        }
    } else {
        MlmeInfoStaOidSetWEPDefaultKeyID(pPort);
    }
    r.BytesRead = sizeof(ULONG);
    if (!sta) r.BytesNeeded = sizeof(ULONG);
    return r.Finish(NDIS_STATUS_SUCCESS);
}

NDIS_STATUS N6SetOidDot11CipherDefaultKey(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (r.Short(DOT11_DEFAULT_KEY_FIXED_LEN)) return NDIS_STATUS_BUFFER_OVERFLOW;
    const ULONG keyLength = ReadU16(r.Buf, 20);
    r.BytesNeeded = DOT11_DEFAULT_KEY_FIXED_LEN + keyLength;
    if (r.Len < DOT11_DEFAULT_KEY_FIXED_LEN + keyLength) return NDIS_STATUS_BUFFER_OVERFLOW;
    const UCHAR* pAddress = r.Buf + 12;
    // Indexes 0 to 3 are the default keys and 4 and 5 the integrity-key slots; no other slot exists.
    if (ReadU32(r.Buf, 4) > DOT11_MAX_KEY_INDEX) return NDIS_STATUS_INVALID_DATA;
    NDIS_STATUS status;
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
    if (oidset::IsStaPort(pPort)) {
        static constexpr UCHAR kZero[MAC_ADDR_LEN] = {};
        const BOOLEAN ibssPeerKey = (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) != 0 &&
                                    pPort->PortCfg.AuthMode == DOT11_AUTH_ALGO_RSNA_PSK &&
                                    !PlatformEqualMemory(pAddress, kZero, MAC_ADDR_LEN);
        // At DISPATCH_LEVEL the chip cannot be written in place: the command thread installs the key (an
        // IBSS peer's too) and completes the request with the outcome.
        if (oidset::AtDispatch()) {
            status = QueueKeyCommand(pAd, pPort, KX_CMD_ADD_STA_DEFAULT_KEY, TRUE, r.Buf, r.Len, nullptr, 0);
        } else {
            PMAC_TAB_ENTRY pEntry = ibssPeerKey ? nullptr : MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
            status = N6InstallDefaultKeyRecord(pAd, pPort, r.Buf, r.Len, TRUE);
            if (pEntry != nullptr && status == NDIS_STATUS_SUCCESS) P2pWPADone(pAd, pPort, pEntry, FALSE);
        }
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
        WakeDequeue(pAd);
    } else {
        if (oidset::AtDispatch())
            status = QueueKeyCommand(pAd, pPort, KX_CMD_ADD_AP_DEFAULT_KEY, FALSE, r.Buf, r.Len, nullptr, 0);
        else
            status = N6InstallDefaultKeyRecord(pAd, pPort, r.Buf, r.Len, FALSE);
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
    }
    return FinishKeyRequest(r, status);
}

NDIS_STATUS N6SetOidDot11CipherKeyMappingKey(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    constexpr ULONG kMinLen = 16;
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (r.Short(kMinLen)) return NDIS_STATUS_BUFFER_OVERFLOW;
    const ULONG numBytes = ReadU32(r.Buf, 4);
    const ULONGLONG need = static_cast<ULONGLONG>(oidset::kListHeaderLen) + numBytes;
    r.BytesNeeded = need > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<ULONG>(need);
    if (!oidset::ObjectHeaderOk(r.Buf, kMinLen)) return NDIS_STATUS_INVALID_DATA;
    if (r.Len < need) return NDIS_STATUS_BUFFER_OVERFLOW;
    const BOOLEAN sta = oidset::IsStaPort(pPort);
    NDIS_STATUS status;
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
    if (oidset::AtDispatch()) {
        // One command carries the whole array; the command thread installs every record and completes the
        // request with the first failure, if any.
        status = QueueKeyCommand(pAd, pPort, sta ? KX_CMD_ADD_STA_MAPPING_KEY : KX_CMD_ADD_AP_MAPPING_KEY, sta, r.Buf,
                                 static_cast<ULONG>(need), nullptr, 0);
    } else {
        status = N6InstallKeyMappingRecords(pAd, pPort, r.Buf, static_cast<ULONG>(need), sta);
    }
    if (status == NDIS_STATUS_SUCCESS || status == NDIS_STATUS_PENDING) {
        r.BytesRead = r.BytesNeeded;
        if (sta && pAd->OnTestingWHQL == 0) MlmeCntCheckPMKIDCandidate(pPort);
    }
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
    return FinishKeyRequest(r, status);
}

NDIS_STATUS N6SetOidDot11PmkidList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    constexpr USHORT kMinHeaderSize = 40;
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (!oidset::IsStaPort(pPort)) return NDIS_STATUS_INVALID_OID;
    r.BytesRead = 0;
    r.BytesNeeded = 0;
    if (r.Short(oidset::kListHeaderLen)) return NDIS_STATUS_BUFFER_OVERFLOW;
    const ULONG entries = ReadU32(r.Buf, 4);
    if (!oidset::ObjectHeaderOk(r.Buf, kMinHeaderSize) || entries == 0) return NDIS_STATUS_INVALID_DATA;
    ULONG need = 0;
    N6ComputeListLength(oidset::kListHeaderLen, kPmkidEntryLen, entries, &need);
    r.BytesNeeded = need;
    if (r.Len < need) return NDIS_STATUS_BUFFER_OVERFLOW;
    if (entries > MAX_PMKID_ENTRIES) {
        r.BytesRead = oidset::kListHeaderLen;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    r.BytesRead = need;
    PlatformZeroMemory(pAd->PmkidList, sizeof(pAd->PmkidList));
    PlatformMoveMemory(pAd->PmkidList, r.Buf + oidset::kListHeaderLen, entries * kPmkidEntryLen);
    pAd->PmkidCount = entries;
    // Only the PMKIDs of the desired access point stay, unless any access point will do.
    const PORT_CFG& cfg = pPort->PortCfg;
    const BOOLEAN wildcard = cfg.DesiredBSSIDCount == 1 && PlatformEqualMemory(cfg.DesiredBSSIDList[0], kBroadcast, 6);
    if (wildcard) return r.Finish(NDIS_STATUS_SUCCESS);
    const ULONG desired = cfg.DesiredBSSIDCount < 1 ? cfg.DesiredBSSIDCount : 1;
    BOOLEAN matched = FALSE;
    for (ULONG i = 0; i < pAd->PmkidCount;) {
        BOOLEAN keep = FALSE;
        for (ULONG d = 0; d < desired; d++)
            if (PlatformEqualMemory(pAd->PmkidList[i].BSSID, cfg.DesiredBSSIDList[d], MAC_ADDR_LEN)) keep = TRUE;
        if (keep) {
            matched = TRUE;
            i++;
            continue;
        }
        pAd->PmkidCount--;
        if (i != pAd->PmkidCount) pAd->PmkidList[i] = pAd->PmkidList[pAd->PmkidCount];
        PlatformZeroMemory(&pAd->PmkidList[pAd->PmkidCount], kPmkidEntryLen);
    }
    if (!matched && cfg.DesiredBSSIDCount == 1) return NDIS_STATUS_INVALID_DATA;
    return r.Finish(NDIS_STATUS_SUCCESS);
}

NDIS_STATUS N6SetOidDot11PrivacyExemptionList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    constexpr USHORT kMinHeaderSize = 20;
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    PVOID pBlock = nullptr;
    if (oidset::IsStaPort(pPort)) {
        if (pPort->State != INIT_STATE) return STATUS_INVALID_DEVICE_STATE;
        if (r.Short(oidset::kListHeaderLen)) return NDIS_STATUS_BUFFER_OVERFLOW;
        if (!oidset::ObjectHeaderOk(r.Buf, kMinHeaderSize)) return NDIS_STATUS_INVALID_DATA;
        const ULONG entries = ReadU32(r.Buf, 4);
        ULONG need = 0;
        N6ComputeListLength(oidset::kListHeaderLen, kPrivacyEntryLen, entries, &need);
        if (entries == 0) need = oidset::kListHeaderLen;
        r.BytesNeeded = need;
        if (r.Len < need) return NDIS_STATUS_BUFFER_OVERFLOW;
        InstallPrivacyList(pPort, nullptr, 0, 0);
        if (PlatformAllocateMemory(pAd, &pBlock, r.Len, OID_SET_POOL_TAG) != NDIS_STATUS_SUCCESS)
            return STATUS_INSUFFICIENT_RESOURCES;
        PlatformZeroMemory(pBlock, r.Len);
        PlatformMoveMemory(pBlock, r.Buf, need);
        InstallPrivacyList(pPort, static_cast<PUCHAR>(pBlock), r.Len, entries);
        r.BytesRead = need;
        return r.Finish(NDIS_STATUS_SUCCESS);
    }
    ULONG listLen = 0;
    NDIS_STATUS status = ApListFront(pPort, r, kPrivacyEntryLen, oidset::kListHeaderLen, kMinHeaderSize, &listLen);
    if (status != NDIS_STATUS_SUCCESS) return status;
    if (pPort->PortType == PORT_TYPE_EXT_AP && ApPortGetStartState(pPort) != AP_START_STATE_INIT)
        return STATUS_INVALID_DEVICE_STATE;
    if (PlatformAllocateMemory(pAd, &pBlock, listLen, OID_SET_POOL_TAG) != NDIS_STATUS_SUCCESS)
        return STATUS_INSUFFICIENT_RESOURCES;
    PlatformMoveMemory(pBlock, r.Buf, listLen);
    InstallPrivacyList(pPort, static_cast<PUCHAR>(pBlock), listLen, ReadU32(r.Buf, 4));
    r.BytesRead = listLen;
    return r.Finish(NDIS_STATUS_SUCCESS);
}

NDIS_STATUS N6SetOidDot11ExcludeUnencrypted(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (r.Len < 1) {
        r.BytesNeeded = 1;
        return oidset::IsStaPort(pPort) ? NDIS_STATUS_BUFFER_OVERFLOW : NDIS_STATUS_INVALID_LENGTH;
    }
    pPort->ExcludeUnencrypted = r.Buf[0];
    r.BytesRead = 1;
    // Leaving WEP's exclusion puts the configured PHY mode back.
    if ((pPort->PortType == PORT_TYPE_EXT_STA || pPort->PortType == PORT_TYPE_P2P_CLIENT) &&
        IsWep(pPort->PortCfg.WepStatus) && !pPort->ExcludeUnencrypted)
        return r.Finish(QueuePhyMode(pAd, pPort, pPort->CommonCfg.InitPhyMode));
    return r.Finish(NDIS_STATUS_SUCCESS);
}
