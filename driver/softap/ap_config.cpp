// The access point's side of the native Wi-Fi configuration requests (reset, desired SSID list, cipher
// pairs, default ciphers), its MAC access-control list and the choice of a start channel's secondary
// channel. The requests run in the OID request's context; a reset at DISPATCH_LEVEL stops the access point
// later on the command thread. The access-control list is read without a lock; its update deletes the
// refused stations through MacTableDeleteAndResetEntry, which takes the MAC-table lock, after its walk.
#include "driver/softap/ap_config.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/oid/oid.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kResetOutputLen = 8;
constexpr ULONG kResetInputLen = 12;
constexpr ULONG kResetTypePhyAndMac = 3;
constexpr ULONG kStatusResetConfirm = 4;
constexpr ULONG kSsidListHeaderLen = 12;  // object header and the two counts
// Equals the 12-byte header plus one DOT11_SSID (a 4-byte length and 32 SSID bytes): 12 + 36 = 48.
constexpr ULONG kSsidListMinSize = 48;
constexpr UCHAR kObjectTypeDefault = 0x80;
constexpr ULONG kMPolicyKeepMulticast = 2;
constexpr ULONG kOpStatusApStopping = 0x00004000;
constexpr ULONG kCipherWep = 0x101;
constexpr ULONG kDisassocStallUs = 2000;
// The lower channel of each 40 MHz pair; its partner is four higher, so 36 stands for the pair 36
// and 40. Channel 165 has no partner and is handled apart from the table.
constexpr UCHAR k5GPairStart[] = {36, 44, 52, 60, 100, 108, 116, 124, 132, 149, 157};

// Reads a little-endian value byte by byte, so p needs no alignment. Each byte is widened before
// its shift, because a top byte of 0x80 or more shifted by 24 would not fit a signed int.
ULONG ReadU32(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16 |
           static_cast<ULONG>(p[3]) << 24;
}

void WriteU32(PUCHAR p, ULONG v) {
    for (ULONG i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(v >> (8 * i));
}

// WEP can be named by either of two key-length codes or by the general code; all three count as
// WEP in the pair checks.
bool WepCipher(ULONG c) { return c == DOT11_CIPHER_ALGO_WEP40 || c == DOT11_CIPHER_ALGO_WEP104 || c == kCipherWep; }

// The count is capped at the array size, so an oversized Num cannot lead the loop past Entry. An
// empty list matches no address.
bool InList(const RT_802_11_ACL& acl, const UCHAR* pAddr) {
    const ULONG n = acl.Num < MAX_NUM_OF_ACL_LIST ? acl.Num : MAX_NUM_OF_ACL_LIST;
    for (ULONG i = 0; i < n; ++i) {
        if (PlatformEqualMemory(acl.Entry[i].Addr, pAddr, MAC_ADDR_LEN)) return true;
    }
    return false;
}

// A copy of what the deletion needs, so that nothing has to be read from a table entry once
// removals have begun.
struct AclVictim {
    UCHAR Wcid;
    UCHAR Addr[MAC_ADDR_LEN];
};

}  // namespace

void EmptyPortHandler(PPORT pPort) { (void)pPort; }

// Checks the lengths, runs or queues the reset, then writes the confirmation and clears the
// key-cache and filter state itself. pBuffer is both input and output: the 12-byte request is read
// first, and its first 8 bytes are then overwritten by the confirmation. pPort must not be null,
// since it is used here even when the reset is queued.
NDIS_STATUS ApInfoResetRequest(PADAPTER pAd, PPORT pPort, PVOID pBuffer, ULONG InputLength, ULONG OutputLength,
                               PULONG pBytesRead, PULONG pBytesWritten, PULONG pBytesNeeded, ULONG PortNumber) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "%s: port %u\n", __func__, PortNumber);
    *pBytesRead = 0;
    *pBytesWritten = 0;
    // Both lengths are checked before the buffer is touched. A short output buffer reports 8
    // needed bytes; a short input or a null buffer reports 12.
    if (OutputLength < kResetOutputLen) {
        *pBytesNeeded = kResetOutputLen;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    if (InputLength < kResetInputLen || pBuffer == nullptr) {
        *pBytesNeeded = kResetInputLen;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    PUCHAR p = static_cast<PUCHAR>(pBuffer);
    *pBytesRead = kResetInputLen;
    if (ReadU32(p) != kResetTypePhyAndMac) return NDIS_STATUS_INVALID_DATA;
    // Code at DISPATCH_LEVEL must not block, so the reset is left to the command thread. In that
    // case the confirmation below is written without waiting for the reset to run.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_AP_RESET_REQUEST, &PortNumber, sizeof(PortNumber));
    } else {
        ApInfoResetHandler(pPort);
    }
    WriteU32(p, kStatusResetConfirm);
    WriteU32(p + 4, NDIS_STATUS_SUCCESS);
    // The PMKID candidates belong to the port, but the PMKID list and its count belong to the
    // adapter, so a reset of one port empties the list for the whole adapter.
    PlatformZeroMemory(pPort->PMKIDCandidate, sizeof(pPort->PMKIDCandidate));
    PlatformZeroMemory(pAd->PmkidList, sizeof(pAd->PmkidList));
    pAd->PmkidCount = 0;
    pPort->ExcludeUnencrypted = FALSE;
    // Policy value 2 lets the multicast list survive the reset; with any other value the count and
    // the addresses are cleared together.
    if (pAd->RegistryCfg.MPolicy != kMPolicyKeepMulticast) {
        pPort->MulticastAddressCount = 0;
        PlatformZeroMemory(pPort->MulticastAddressList, sizeof(pPort->MulticastAddressList));
    }
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
    pPort->OpStatusFlags &= ~(fOP_STATUS_MEDIA_CONNECTED | kOpStatusApStopping);
    return NDIS_STATUS_SUCCESS;
}

// Clears the port's desired network, stops an access point that is starting or started, and brings
// the port back to its initial state, where a new SSID list is accepted again. A null port is
// ignored.
void ApInfoResetHandler(PPORT pPort) {
    if (pPort == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d] PortNumber=%d ===>\n", __func__, __LINE__,
             pPort->PortNumber);
    // The extra elements the operating system gave the beacons and probe responses, and its privacy
    // exemptions, do not outlive the reset.
    OidResetFreePortElements(pAd, pPort);
    PlatformZeroMemory(&pPort->PortCfg.DesiredSSID, sizeof(pPort->PortCfg.DesiredSSID));
    // The all-ones broadcast address as the single list entry, together with AcceptAnyBSSID, makes
    // the list a wildcard rather than an empty list.
    PlatformFillMemory(pPort->PortCfg.DesiredBSSIDList[0], MAC_ADDR_LEN, 0xFF);
    pPort->PortCfg.DesiredBSSIDCount = 1;
    pPort->AcceptAnyBSSID = TRUE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "%s(%d): Reset DesiredBSSIDList and AcceptAnyBSSID.\n", __func__,
             __LINE__);
    const LONG state = ApPortGetStartState(pPort);
    if (state == AP_START_STATE_STARTING || state == AP_START_STATE_STARTED) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d]Stop AP\n", __func__, __LINE__);
        // Set before APStop, so that whoever reads the start state during the stop no longer finds
        // the port starting or started.
        ApPortSetStartState(pPort, AP_START_STATE_RESETTING);
        APStop(pAd, pPort);
    }
    pPort->State = INIT_STATE;
    // ApInfoSetDesiredSsidList refuses a list in any state but this one, so it must be reached
    // even when there was nothing to stop.
    ApPortSetStartState(pPort, AP_START_STATE_INIT);
    pPort->SoftAP.bAPStart = FALSE;
    // An active port number outside the array falls back to port 0, which keeps the index in
    // range; the slot itself may still be null and is tested below.
    PPORT pSta = pAd->PortList[pAd->ucActivePortNum < MAX_NUM_OF_PORTS ? pAd->ucActivePortNum : 0];
    // A 40 MHz access-point port drops to 20 MHz while the station port is connected to an
    // infrastructure network without HT. The centre then moves back onto the primary channel:
    // primary 36 paired with 40 is centred on 38, and afterwards on 36.
    if (pPort->BBPCurrentBW == BW_40 && pSta != nullptr && (pSta->OpStatusFlags & fOP_STATUS_INFRA_ON) &&
        !pAd->StaActive.SupportedHtPhy.bHtEnable) {
        pPort->BBPCurrentBW = BW_20;
        pPort->CentralChannel = pPort->Channel;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "Change back to 20 MHz for legacy AP\n");
    }
}

// Takes a list of exactly one SSID. Bytes 0 to 3 hold type, revision and size, bytes 4 to 11 the
// two counts, byte 12 starts the SSID length and byte 16 the SSID itself. The port configuration
// is changed only after every check has passed.
NDIS_STATUS ApInfoSetDesiredSsidList(PADAPTER pAd, PPORT pPort, const UCHAR* pList, ULONG Length) {
    (void)pAd;
    if (pList == nullptr || Length < kSsidListHeaderLen) return NDIS_STATUS_INVALID_DATA;
    const USHORT size = static_cast<USHORT>(pList[2] | pList[3] << 8);
    if (pList[0] != kObjectTypeDefault || pList[1] == 0 || size < kSsidListMinSize) return NDIS_STATUS_INVALID_DATA;
    // Tested after the header but before the entry, so a malformed header gives invalid data in
    // any state, while a bad entry on a running access point gives the device-state error.
    if (ApPortGetStartState(pPort) != AP_START_STATE_INIT) return STATUS_INVALID_DEVICE_STATE;
    // The first length test covered the header only; this one makes the reads of the SSID length
    // and bytes below stay inside the buffer.
    if (Length < kSsidListHeaderLen + sizeof(DOT11_SSID)) return NDIS_STATUS_INVALID_DATA;
    const ULONG entries = ReadU32(pList + 4);
    const ULONG total = ReadU32(pList + 8);
    const UCHAR* pSsid = pList + kSsidListHeaderLen;
    const ULONG len = ReadU32(pSsid);
    if (entries != 1 || total != 1 || len == 0 || len > MAX_LEN_OF_SSID) return NDIS_STATUS_INVALID_DATA;
    PlatformMoveMemory(&pPort->PortCfg.DesiredSSID, pSsid, sizeof(DOT11_SSID));
    // Clearing first keeps the tail of a longer earlier SSID from remaining behind a shorter new
    // one.
    PlatformZeroMemory(pPort->PortCfg.Ssid, sizeof(pPort->PortCfg.Ssid));
    PlatformMoveMemory(pPort->PortCfg.Ssid, pSsid + 4, len);
    pPort->PortCfg.SsidLen = static_cast<UCHAR>(len);
    pPort->SoftAP.bSoftApReady = 1;
    return NDIS_STATUS_SUCCESS;
}

BOOLEAN ApInfoIsValidUnicastCipherPair(ULONG AuthAlgo, ULONG Cipher) {
    switch (AuthAlgo) {
        case DOT11_AUTH_ALGO_80211_OPEN:
            return Cipher == DOT11_CIPHER_ALGO_NONE || WepCipher(Cipher);
        case DOT11_AUTH_ALGO_80211_SHARED_KEY:
            return WepCipher(Cipher);
        case DOT11_AUTH_ALGO_WPA:
        case DOT11_AUTH_ALGO_WPA_PSK:
        case DOT11_AUTH_ALGO_RSNA:
        case DOT11_AUTH_ALGO_RSNA_PSK:
            return Cipher == DOT11_CIPHER_ALGO_TKIP || Cipher == DOT11_CIPHER_ALGO_CCMP;
        default:
            return FALSE;
    }
}

// The group cipher may be weaker than the pairwise one under WPA and RSNA: RSNA_PSK with WEP104 is
// valid here but not as a unicast pair. The general WEP code is not accepted for these modes.
// Other algorithms follow the unicast rule.
BOOLEAN ApInfoIsValidMulticastCipherPair(ULONG AuthAlgo, ULONG Cipher) {
    switch (AuthAlgo) {
        case DOT11_AUTH_ALGO_WPA:
        case DOT11_AUTH_ALGO_WPA_PSK:
        case DOT11_AUTH_ALGO_RSNA:
        case DOT11_AUTH_ALGO_RSNA_PSK:
            return Cipher == DOT11_CIPHER_ALGO_WEP40 || Cipher == DOT11_CIPHER_ALGO_TKIP ||
                   Cipher == DOT11_CIPHER_ALGO_CCMP || Cipher == DOT11_CIPHER_ALGO_WEP104;
        default:
            return ApInfoIsValidUnicastCipherPair(AuthAlgo, Cipher);
    }
}

// Picks defaults that both pair checks accept: WEP for open authentication, CCMP for WPA and RSNA.
// A mode without a case is only logged and keeps the ciphers it had.
void ApInfoSetDefaultCipher(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    PORT_CFG& cfg = pPort->PortCfg;
    switch (cfg.AuthMode) {
        case DOT11_AUTH_ALGO_80211_OPEN:
            cfg.UnicastCipherAlgorithm = kCipherWep;
            cfg.MulticastCipherAlgorithm = kCipherWep;
            break;
        case DOT11_AUTH_ALGO_WPA:
        case DOT11_AUTH_ALGO_WPA_PSK:
        case DOT11_AUTH_ALGO_RSNA:
        case DOT11_AUTH_ALGO_RSNA_PSK:
            cfg.UnicastCipherAlgorithm = DOT11_CIPHER_ALGO_CCMP;
            cfg.MulticastCipherAlgorithm = DOT11_CIPHER_ALGO_CCMP;
            break;
        default:
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s: no default cipher for %s\n", __func__,
                     GetDot11AuthAlgoName(cfg.AuthMode));
            break;
    }
}

// With no access-point port, or with the policy off, every address is admitted.
BOOLEAN ApCheckAccessControlList(PADAPTER pAd, const UCHAR* pAddr) {
    PPORT pPort = pAd->BeaconPort.pApGoPort;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s: pPort can't be NULL\n", __func__);
        return TRUE;
    }
    const RT_802_11_ACL& acl = pPort->SoftAP.AccessControlList;
    if (acl.Policy == AP_ACL_POLICY_OFF) return TRUE;
    const bool found = InList(acl, pAddr);
    // A positive policy admits listed stations only, so an empty list admits nobody; any other
    // active policy refuses the listed ones, so an empty list admits everybody.
    const BOOLEAN ok = acl.Policy == AP_ACL_POLICY_POSITIVE ? found : !found;
    if (!ok) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "%02x:%02x:%02x:%02x:%02x:%02x failed ACL checking\n", pAddr[0],
                 pAddr[1], pAddr[2], pAddr[3], pAddr[4], pAddr[5]);
    }
    return ok;
}

// Walks the table once to notify and record the refused stations, then deletes them in a second
// loop. Deleting during the walk could invalidate the entry whose Next pointer is read to go on.
void ApUpdateAccessControlList(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) return;
    const RT_802_11_ACL& acl = pPort->SoftAP.AccessControlList;
    if (acl.Policy == AP_ACL_POLICY_OFF) return;
    AclVictim victims[MAX_LEN_OF_MAC_TABLE];
    ULONG count = 0;
    for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr && count < MAX_LEN_OF_MAC_TABLE; e = e->Next) {
        // Entries that stand for a BSSID or an access point, or are not valid as clients, are not
        // stations to be judged by the list.
        if (e->WlanIdxRole == ROLE_WLANIDX_BSSID || e->WlanIdxRole == ROLE_WLANIDX_AP || !e->ValidAsCLI) continue;
        const bool found = InList(acl, e->Addr);
        const bool positive = acl.Policy == AP_ACL_POLICY_POSITIVE;
        // The same rule as in ApCheckAccessControlList: a listed station stays under a positive
        // policy, an unlisted one under a negative policy.
        if (positive ? found : !found) continue;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 positive ? "STA not on positive ACL. remove it...\n" : "STA on negative ACL. remove it...\n");
        // Only an associated station is sent the frame; one in another state is removed without
        // notice.
        if (e->Sst == SST_ASSOC) {
            const UCHAR* a = e->Addr;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                     positive ? "%s: ASSOC - Send DISASSOC; Reason = %d frame to %x %x %x %x %x %x \n"
                              : "%s: ASSOC - Send DISASSOC  Reason = %d frame  TO %x %x %x %x %x %x \n",
                     __func__, AP_ACL_DISASSOC_REASON, a[0], a[1], a[2], a[3], a[4], a[5]);
            // Each frame sent is followed by a 2 ms stall, so ten associated stations hold the
            // caller for at least 20 ms.
            if (ApSendDisassocFrame(pAd, pPort, a, AP_ACL_DISASSOC_REASON)) {
                PlatformStallExecution(kDisassocStallUs);
            } else {
                // No frame buffer: the station goes without its Disassociation, and the walk goes on, so that
                // no refused station stays in the table.
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s: no buffer for the Disassociation\n", __func__);
            }
        }
        victims[count].Wcid = e->wcid;
        PlatformMoveMemory(victims[count].Addr, e->Addr, MAC_ADDR_LEN);
        ++count;
    }
    for (ULONG i = 0; i < count; ++i) MacTableDeleteAndResetEntry(pAd, pPort, victims[i].Wcid, victims[i].Addr, TRUE);
}

// Looks the channel up in the pair table: 36 is a lower channel and gives 1, 40 is 36 + 4 and
// gives 3, 165 gives 0. Channel 140 matches nothing and leaves *pOffset alone, so the caller must
// set it beforehand.
void ApGet5GExtChannelOffset(UCHAR Channel, PUCHAR pOffset) {
    if (Channel == 165) {
        *pOffset = 0;
        return;
    }
    for (UCHAR start : k5GPairStart) {
        if (Channel == start) {
            *pOffset = 1;
            return;
        }
        if (Channel == start + 4) {
            *pOffset = 3;
            return;
        }
    }
}

// Tries the secondary channel above first, then the one below. The centre of a pair lies two
// channels from the primary: for channel 6 it asks about centre 8, then centre 4. The lower bound
// of 3 keeps Channel - 2 at 1 or more; channel 1 would otherwise wrap to 255.
void ApGet24GExtChannelOffset(PADAPTER pAd, UCHAR Channel, PUCHAR pOffset) {
    if (MlmeCheckBw40EffectedChannel(pAd, static_cast<UCHAR>(Channel + 2), Channel)) {
        *pOffset = 1;
    } else if (Channel >= 3 && MlmeCheckBw40EffectedChannel(pAd, static_cast<UCHAR>(Channel - 2), Channel)) {
        *pOffset = 3;
    } else {
        *pOffset = 0;
    }
}
