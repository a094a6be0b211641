// General, 802.3 and legacy 802.11 set requests (see oid_set_legacy.h). The general requests branch on the
// port type (station types 1 and 3 to 5); the 802.11 requests branch on the adapter's OpMode. A station's
// encryption status and authentication mode are kept as the native values its core reads; the access point
// keeps the legacy values as they come. The general handlers report the whole buffer as read when they succeed;
// the 802.11 handlers set BytesRead only where the request's record is read whole. Every read stays inside
// the caller's buffer.
#include "driver/oid/oid_set_legacy.h"

#include "driver/frame/cmd_thread.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/oid/n5_bss_type.h"
#include "driver/oid/oid.h"
#include "driver/oid/oid_scan_rules.h"
#include "driver/oid/oid_set_util.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/security/security.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sanity.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

using oidset::ReadU32;
using oidset::SetRequest;

namespace {

// N5SetOidGeneralOid switches on these three codes and answers any other code with success,
// without reading its buffer.
constexpr NDIS_OID kOidPrivacyFilter = 0x0D010119;
constexpr NDIS_OID kOidReloadDefaults = 0x0D01011C;
constexpr NDIS_OID kOidTxPowerLevel = 0x0D010205;
// Lower bound of the fragmentation request. A request of zero is replaced by the maximum before
// this bound is tested, so it is not refused as too small.
constexpr ULONG kMinFragThreshold = 256;
constexpr ULONG kMaxMulticastListLen = MAX_NUM_OF_MULTICAST * MAC_ADDR_LEN;  // 192
constexpr ULONG kSsidRecordHead = 4;                                         // NDIS_802_11_SSID: length, then bytes
constexpr ULONG kSsidRecordLen = kSsidRecordHead + MAX_LEN_OF_SSID;          // 36
constexpr ULONG kMaxTxPowerPercent = 100;
// Listen interval stored for maximum power save. An 802.11 listen interval counts beacon
// intervals, so 5 allows a longer sleep between wake-ups than the 3 of the fast mode.
constexpr USHORT kListenIntervalMaxPsp = 5;
constexpr USHORT kListenIntervalFastPsp = 3;
// A WscState at or above this value makes the scan request fail with an error instead of being
// skipped quietly.
constexpr LONG kWscExchangeRunning = 5;
// Stored in ScanWscWord when a scan is dropped because the link is up without keys; a scan that
// goes ahead sets the word back to 0.
constexpr ULONG kWscWordLinkNotSecured = 99;
// Wi-Fi Direct states the scan and authentication-mode requests read.
constexpr UCHAR kGoIntentAutonomous = 16;
// Scan requests are dropped on a discovering Wi-Fi Direct device while the counter since connect,
// or the one since configuration, is still below this value.
constexpr ULONG kP2pCounterSettled = 300;
// The busy-link scan returns to the operating channel while the 30-second receive count lies in this range.
constexpr ULONG kBusyLinkRxMin = 30;
// Both ends belong to the range: counts of 30 and 199 select the scan in parts, 29 and 200 do not.
constexpr ULONG kBusyLinkRxMax = 199;

// Separates private requests, which carry the set bit in their code, from the standard ones. The
// access point changes its security and SSID settings only for private codes, and the scan request
// applies its link and repeat checks only to standard ones.
BOOLEAN PrivateCode(PNDIS_OID_REQUEST pNdisRequest) {
    return (pNdisRequest->DATA.SET_INFORMATION.Oid & ZEV_OID_SET_BIT) != 0;
}
NDIS_OID RequestOid(PNDIS_OID_REQUEST pNdisRequest) { return pNdisRequest->DATA.SET_INFORMATION.Oid; }

// A request of exactly 4 bytes, its value in *pValue; else NDIS_STATUS_INVALID_LENGTH.
NDIS_STATUS ExactU32(const SetRequest& r, ULONG* pValue) {
    // On a wrong length *pValue is left as it was and BytesNeeded is not filled in, so callers
    // must test the status before they use the value.
    if (r.Len != sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    *pValue = ReadU32(r.Buf, 0);
    return NDIS_STATUS_SUCCESS;
}

// The station's cipher code for a legacy encryption status; a WEP status takes it from the peer access
// point's pairwise key.
UCHAR CipherCodeOfStatus(ULONG Status, const MAC_TAB_ENTRY* pAp) {
    switch (Status) {
        case NDIS_802_11_ENCRYPTION_AES:
            return CIPHER_AES;
        case NDIS_802_11_ENCRYPTION_TKIP:
            return CIPHER_TKIP;
        case NDIS_802_11_ENCRYPTION_WEP:
            if (pAp == nullptr) return CIPHER_NONE;
            // WEP names count the 24-bit initialization vector as well: a 5-byte key gives 40 + 24
            // = 64 bits, a 13-byte key 104 + 24 = 128. Any other length, including 0 for no key,
            // yields CIPHER_NONE.
            return pAp->PairwiseKey.KeyLen == 5    ? CIPHER_WEP64
                   : pAp->PairwiseKey.KeyLen == 13 ? CIPHER_WEP128
                                                   : CIPHER_NONE;
        default:
            return CIPHER_NONE;
    }
}

// The legacy PHY mode an HT mode falls back to while TKIP or WEP must stay off HT.
ULONG TkipPhyMode(UCHAR PhyMode) {
    // Each HT or VHT mode maps to a legacy mode on the same bands, so the radio does not leave the
    // bands it was set up for: PHY_11AN_MIXED becomes PHY_11A, for example. Modes not listed pass
    // through unchanged.
    switch (PhyMode) {
        case PHY_11ABGN_MIXED:
        case PHY_11AGN_MIXED:
        case PHY_11VHT:
            return PHY_11ABG_MIXED;
        case PHY_11N:
        case PHY_11GN_MIXED:
            return PHY_11G;
        case PHY_11AN_MIXED:
            return PHY_11A;
        case PHY_11BGN_MIXED:
            return PHY_11BG_MIXED;
        default:
            return PhyMode;
    }
}

// With ProhibitTKIPonHT: an encryption status that cannot run on HT lowers an HT PHY mode; any other status
// puts the configured mode back. The mode change runs on the command thread; NDIS_STATUS_RESOURCES when it
// could not be queued (no free command record, the threads stopping).
NDIS_STATUS ApplyProhibitTkipOnHt(PADAPTER pAd, PPORT pPort) {
    // Reads the stored WepStatus, so a caller must write the new cipher before calling this.
    // Without the ProhibitTKIPonHT setting it does nothing and reports success.
    if (!pPort->ProhibitTKIPonHT) return NDIS_STATUS_SUCCESS;
    const ULONG wep = pPort->PortCfg.WepStatus;
    // A station's WepStatus is a native DOT11 cipher number, in which 1, 5 and 0x101 are the WEP
    // ciphers and 2 is TKIP.
    const BOOLEAN noHt = wep == 1 || wep == 5 || wep == 0x101 || wep == 2 || wep == 0x80000000;
    ULONG mode = 0;
    if (!noHt) {
        // Restoring starts from InitPhyMode because PhyMode may already be a lowered mode. With
        // PHY_11AN_MIXED configured, TKIP queues PHY_11A and a later change to AES queues
        // PHY_11AN_MIXED again. The command is queued even if the mode already matches.
        mode = pPort->CommonCfg.InitPhyMode;
    } else if (pPort->CommonCfg.PhyMode >= PHY_11ABGN_MIXED) {
        mode = TkipPhyMode(pPort->CommonCfg.PhyMode);
    } else {
        // The current mode is below the first HT mode, so there is nothing to lower and no command
        // is queued.
        return NDIS_STATUS_SUCCESS;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "Enqueue OID_802_11_WEP_STATUS(phymode = %s)\n",
             GetPhyModeName(mode));
    if (KXEnqueueInternalCmd(pAd, pPort, ZEV_OID_N5_SET_PHY_MODE, &mode, sizeof(mode)) == NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_SUCCESS;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "OID_802_11_WEP_STATUS: PHY mode %s not queued\n", GetPhyModeName(mode));
    return NDIS_STATUS_RESOURCES;
}

// The Wi-Fi Direct states in which the station's scan would disturb a group being formed or provisioned.
BOOLEAN P2pHoldsScan(PADAPTER pAd, PPORT pPort) {
    const P2P_CFG& p2p = pPort->P2PCfg;
    const BOOLEAN discovering = p2p.P2PDiscoProvState == P2P_SEARCH || p2p.P2PDiscoProvState == P2P_LISTEN;
    const ULONG c = p2p.P2PConnectState;
    if (pAd->OpMode != OPMODE_STA) return FALSE;
    // Below the autonomous intent the device may end up as group owner or client, so the formation
    // states of both roles and the enrollee state hold the scan, besides discovery.
    if (p2p.GoIntent < kGoIntentAutonomous)
        return discovering || c == P2P_ANY_IN_FORMATION_AS_GO || c == P2P_ANY_IN_FORMATION_AS_CLIENT ||
               c == P2P_WPS_REGISTRA || c == P2P_DO_WPS_ENROLLEE || c == P2P_GO_ASSOC_AUTH;
    // At an intent of exactly 16 the formation and enrollee states no longer count, only
    // discovery, the registrar state and the group owner's association. Above 16 no state holds
    // the scan.
    if (p2p.GoIntent == kGoIntentAutonomous) return discovering || c == P2P_WPS_REGISTRA || c == P2P_GO_ASSOC_AUTH;
    return FALSE;
}

// The Wi-Fi Direct port runs discovery (state 1 or more).
BOOLEAN P2pPortDiscovers(PADAPTER pAd) {
    const P2P_CTRL* pP2p = pAd->pP2pCtrll;
    // Discovery is read from the separate Wi-Fi Direct device port, not from the port of the
    // request. Without the control block or that port the answer is FALSE, so adapters not running
    // Wi-Fi Direct pass the scan checks that ask this.
    return pP2p != nullptr && pP2p->pP2pDevicePort != nullptr && pP2p->pP2pDevicePort->P2PCfg.P2PDiscoProvState >= 1;
}

// A linked station whose keys are not in place yet.
BOOLEAN LinkedAndNotSecured(PADAPTER pAd, PPORT pPort) {
    if ((pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) == 0) return FALSE;
    if (pAd->StaCfg.PortSecured != WPA_802_1X_PORT_NOT_SECURED) return FALSE;
    // Modes 3, 4, 6 and 7 are WPA, WPA-PSK, WPA2 and WPA2-PSK, which still need a key handshake
    // after association. An open or shared-key link has no such handshake and falls to the
    // default, so its scans are not held up here.
    switch (pPort->PortCfg.AuthMode) {
        case 3:
        case 4:
        case 6:
        case 7:
        case 10:
        case 11:
            return TRUE;
        default:
            return FALSE;
    }
}

// Translates the legacy status to the native cipher and stores it in every cipher field of the
// port, then brings the PHY mode and the RSN element into line. A request of the wrong length
// leaves the ciphers alone but still runs these last two steps on the stored values.
NDIS_STATUS StaWepStatus(PADAPTER pAd, PPORT pPort, const SetRequest& r, const MAC_TAB_ENTRY* pAp) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (r.Len != sizeof(ULONG)) {
        r.BytesNeeded = sizeof(ULONG);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "Set::OID_802_11_WEP_STATUS (Invalid information buffer length)\n");
        status = NDIS_STATUS_INVALID_LENGTH;
    } else if (ReadU32(r.Buf, 0) <= NDIS_802_11_ENCRYPTION_AES_KEY_ABSENT) {
        // The station keeps the native cipher: the network match, the join and the key checks read it. It is
        // the enabled unicast cipher too, as the native request sets it: the management transmit path
        // protects robust frames under 802.11w by it, and the block-ack rules follow it.
        const ULONG value = ReadU32(r.Buf, 0);
        const ULONG cipher = N5NativeCipherOfEncryption(value);
        PORT_CFG& cfg = pPort->PortCfg;
        // The comparison has to come before WepStatus is overwritten, or a change would go
        // unnoticed. The flag is raised on a change and not cleared here when the cipher stays the
        // same.
        if (cipher != cfg.WepStatus) pAd->pNicCfg->bSecurityChanged = 1;
        cfg.WepStatus = cipher;
        cfg.UnicastCipherAlgorithm = cipher;
        cfg.SavedCipher = cipher;
        cfg.PairCipher = cipher;
        cfg.GroupCipher = cipher;
        cfg.MixedCipher = 0;
        // CipherCodeOfStatus switches on the legacy numbers, so it must be given value and not the
        // translated cipher.
        pPort->PairCipherAlg = CipherCodeOfStatus(value, pAp);
        // Only the peer's key length tells WEP64 from WEP128, so WEP without a peer entry is
        // refused. The cipher fields assigned above keep their new values, while the PHY mode and
        // RSN element steps below are not reached.
        if (value == NDIS_802_11_ENCRYPTION_WEP && pAp == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "%s(), line:%d, [ERROr] pBssidMacEntry is null pointer \n",
                     __func__, __LINE__);
            return NDIS_STATUS_INVALID_DATA;
        }
    }
    // Must follow the cipher assignments, since both this call and the RSN element work from
    // PortCfg.WepStatus.
    const NDIS_STATUS phy = ApplyProhibitTkipOnHt(pAd, pPort);
    ApWpaMakeRSNIE(pAd, pPort->PortCfg.AuthMode, pPort->PortCfg.WepStatus);
    // An error in the request itself takes precedence over a PHY mode command that could not be
    // queued.
    return status != NDIS_STATUS_SUCCESS ? status : phy;
}

// Keeps the legacy number in WepStatus without translating it, unlike the station path, and
// rebuilds the RSN element and applies the PHY rule from whatever value is stored afterwards.
NDIS_STATUS ApWepStatus(PADAPTER pAd, PPORT pPort, PNDIS_OID_REQUEST pNdisRequest, const SetRequest& r) {
    // The standard code reports success but leaves the cipher, key index and RSN element
    // untouched, so the operating system's own configuration cannot overwrite the access point's.
    if (!PrivateCode(pNdisRequest)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID,
                 "OID= 0x%x, Zero config sent OID_802_11_WEP_STATUS, So Unsupport and return..\n",
                 RequestOid(pNdisRequest));
        return NDIS_STATUS_SUCCESS;
    }
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (r.Len != sizeof(ULONG)) {
        status = NDIS_STATUS_INVALID_LENGTH;
    } else {
        const auto value = static_cast<LONG>(ReadU32(r.Buf, 0));
        // In the legacy numbering 4 to 7 are the TKIP and AES statuses. With these, key index 0
        // belongs to the pairwise key, so the group key starts at index 1.
        if (value >= 4) pPort->PortCfg.DefaultKeyId = 1;
        if (value <= 8)
            pPort->PortCfg.WepStatus = static_cast<ULONG>(value);
        else
            status = NDIS_STATUS_INVALID_DATA;
    }
    ApWpaMakeRSNIE(pAd, pPort->PortCfg.AuthMode, pPort->PortCfg.WepStatus);
    const NDIS_STATUS phy = ApplyProhibitTkipOnHt(pAd, pPort);
    return status != NDIS_STATUS_SUCCESS ? status : phy;
}

// Checks the mode against the network type, stores it as a native number and resets the port to
// not secured. While the Wi-Fi Direct state calls for it, the caller's choice is replaced before
// these checks.
NDIS_STATUS StaAuthenticationMode(PADAPTER pAd, PPORT pPort, const SetRequest& r) {
    ULONG value = 0;
    NDIS_STATUS status = ExactU32(r, &value);
    if (status == NDIS_STATUS_SUCCESS && static_cast<LONG>(value) >= 8) status = NDIS_STATUS_INVALID_DATA;
    if (status == NDIS_STATUS_SUCCESS) {
        const ULONG c = pPort->P2PCfg.P2PConnectState;
        // These Wi-Fi Direct states, and an autonomous group owner's intent, force WPA2-PSK
        // whatever valid mode was asked for. The replacement comes before the network type check,
        // which lets WPA2-PSK through for both types.
        if (c == P2P_WPS_REGISTRA || c == P2P_DO_WPS_ENROLLEE || c == P2P_GO_ASSOC_AUTH || c == P2P_I_AM_CLIENT_OP ||
            c >= P2P_I_AM_GO_OP || pPort->P2PCfg.GoIntent == kGoIntentAutonomous)
            value = NDIS_802_11_AUTH_MODE_WPA2_PSK;
        const ULONG bss = pAd->StaCfg.BssType;
        // WPA2-PSK is missing from this list on purpose of the test below: it is accepted in an ad
        // hoc network, while WPA, WPA-PSK and WPA2 are not. WPA-None is the reverse case, refused
        // in infrastructure mode.
        const BOOLEAN wpaInIbss = value == NDIS_802_11_AUTH_MODE_WPA || value == NDIS_802_11_AUTH_MODE_WPA_PSK ||
                                  value == NDIS_802_11_AUTH_MODE_WPA2;
        if ((value == NDIS_802_11_AUTH_MODE_WPA_NONE && bss == BSS_TYPE_INFRASTRUCTURE) ||
            (wpaInIbss && bss == BSS_TYPE_INDEPENDENT)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "[%s %d] OID=0X%x OID_802_11_AUTHENTICATION_MODE Unsupport\n",
                     __func__, __LINE__, 0x0D010118u);
            status = NDIS_STATUS_NOT_ACCEPTED;
        } else {
            const ULONG auth = N5NativeAuthOfMode(value);
            if (auth != pPort->PortCfg.AuthMode) pAd->pNicCfg->bSecurityChanged = 1;
            pPort->PortCfg.AuthMode = auth;
            // Tests the legacy value, after any Wi-Fi Direct replacement. The two PSK modes keep
            // the current WpaState, the others start again from 0.
            if (value != NDIS_802_11_AUTH_MODE_WPA_PSK && value != NDIS_802_11_AUTH_MODE_WPA2_PSK)
                pAd->StaCfg.WpaState = 0;
        }
    }
    // Reached on every path, a refused length or mode included. On a linked station with a WPA
    // mode, LinkedAndNotSecured then drops standard scan requests until the port is secured again.
    pAd->StaCfg.PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    return status;
}

// Stores the legacy mode number unchanged. A standard code is refused with an error here, whereas
// ApWepStatus answers it with success.
NDIS_STATUS ApAuthenticationMode(PPORT pPort, PNDIS_OID_REQUEST pNdisRequest, const SetRequest& r) {
    if (!PrivateCode(pNdisRequest)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "[%s %d] OID=0X%x OID_802_11_AUTHENTICATION_MODE Unsupport\n",
                 __func__, __LINE__, RequestOid(pNdisRequest));
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    ULONG value = 0;
    NDIS_STATUS status = ExactU32(r, &value);
    if (status == NDIS_STATUS_SUCCESS && value > 10) status = NDIS_STATUS_INVALID_DATA;
    if (status == NDIS_STATUS_SUCCESS) pPort->PortCfg.AuthMode = value;
    // A new mode starts the group-key bookkeeping again, also after a refusal.
    pPort->PortCfg.DefaultKeyId = 0;
    // Looks at the stored mode, not the requested one, so after a refusal the counters restart for
    // the mode still in force. WPA and higher modes move the group key to index 1; the lower ones
    // stay at 0.
    if (pPort->PortCfg.AuthMode >= NDIS_802_11_AUTH_MODE_WPA) {
        pPort->SoftAP.REKEYCOUNTER = 0;
        // Starts the count at the present size of the station table, so it matches the stations
        // known at the moment the mode is set.
        pPort->SoftAP.ApCfg.GKeyDoneStations = pPort->MacTab.Size;
        pPort->PortCfg.DefaultKeyId = 1;
    }
    return status;
}

}  // namespace

// Present and absent key variants fold into one native cipher, so the result no longer tells
// whether a key was there. That is why the reverse function takes the key's presence as an
// argument.
ULONG N5NativeCipherOfEncryption(ULONG Status) {
    switch (Status) {
        case NDIS_802_11_ENCRYPTION_WEP:
        case NDIS_802_11_ENCRYPTION_WEP_KEY_ABSENT:
            return DOT11_CIPHER_ALGO_WEP;
        case NDIS_802_11_ENCRYPTION_TKIP:
        case NDIS_802_11_ENCRYPTION_TKIP_KEY_ABSENT:
            return DOT11_CIPHER_ALGO_TKIP;
        case NDIS_802_11_ENCRYPTION_AES:
        case NDIS_802_11_ENCRYPTION_AES_KEY_ABSENT:
            return DOT11_CIPHER_ALGO_CCMP;
        default:  // disabled, not supported
            return DOT11_CIPHER_ALGO_NONE;
    }
}

// Only the WEP ciphers look at bKeyPresent. TKIP and CCMP report the enabled status either way, so
// a status of TKIP with the key absent comes back as plain TKIP after a round trip through
// N5NativeCipherOfEncryption.
ULONG N5EncryptionOfNativeCipher(ULONG Cipher, BOOLEAN bKeyPresent) {
    switch (Cipher) {
        case DOT11_CIPHER_ALGO_WEP40:
        case DOT11_CIPHER_ALGO_WEP104:
        case DOT11_CIPHER_ALGO_WEP:
            return bKeyPresent ? NDIS_802_11_ENCRYPTION_WEP : NDIS_802_11_ENCRYPTION_WEP_KEY_ABSENT;
        case DOT11_CIPHER_ALGO_TKIP:
            return NDIS_802_11_ENCRYPTION_TKIP;
        case DOT11_CIPHER_ALGO_CCMP:
            return NDIS_802_11_ENCRYPTION_AES;
        default:
            return NDIS_802_11_ENCRYPTION_DISABLED;
    }
}

// The numberings differ only at the low end: legacy open, 0, becomes native 1 and legacy shared,
// 1, becomes native 2. Passing a mode through twice would therefore turn open into shared, so
// callers must know which numbering they hold.
ULONG N5NativeAuthOfMode(ULONG Mode) {
    switch (Mode) {
        case NDIS_802_11_AUTH_MODE_OPEN:
        case NDIS_802_11_AUTH_MODE_AUTO_SWITCH:
            return DOT11_AUTH_ALGO_80211_OPEN;
        case NDIS_802_11_AUTH_MODE_SHARED:
            return DOT11_AUTH_ALGO_80211_SHARED_KEY;
        default:  // WPA .. WPA2-PSK: the native numbers
            return Mode;
    }
}

// Auto-switch does not survive the round trip: N5NativeAuthOfMode stores it as open, and open is
// what comes back here.
ULONG N5ModeOfNativeAuth(ULONG Auth) {
    switch (Auth) {
        case DOT11_AUTH_ALGO_80211_OPEN:
            return NDIS_802_11_AUTH_MODE_OPEN;
        case DOT11_AUTH_ALGO_80211_SHARED_KEY:
            return NDIS_802_11_AUTH_MODE_SHARED;
        default:
            return Auth;
    }
}

// Accepts the request without looking at its data or changing any setting; Finish completes the
// byte counts.
NDIS_STATUS N5SetOidGenPhysicalMedium(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    (void)pAd;
    SetRequest r(pNdisRequest);
    return r.Finish(NDIS_STATUS_SUCCESS);
}

// Like the physical medium request, this is acknowledged without storing anything.
NDIS_STATUS N5SetOidGenMaximumLookahead(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    (void)pAd;
    SetRequest r(pNdisRequest);
    return r.Finish(NDIS_STATUS_SUCCESS);
}

// A station port takes exactly 4 bytes and any filter bits. Other ports take 4 bytes or more, use
// the first 4, and refuse certain bits.
NDIS_STATUS N5SetOidGenCurrentPacketFilter(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (oidset::IsStaPort(pPort)) {
        if (r.Len != sizeof(ULONG)) {
            r.BytesNeeded = sizeof(ULONG);
            return NDIS_STATUS_INVALID_LENGTH;
        }
        pPort->PortCfg.PacketFilter = ReadU32(r.Buf, 0);
        return r.Finish(NDIS_STATUS_SUCCESS);
    }
    // Clearing both counts first means a refused filter reports nothing read and nothing needed.
    r.BytesRead = 0;
    r.BytesNeeded = 0;
    if (r.Len < sizeof(ULONG)) {
        r.BytesNeeded = sizeof(ULONG);
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const ULONG filter = ReadU32(r.Buf, 0);
    // One refused bit rejects the whole value. The test precedes the assignment, so the previous
    // filter stays in force.
    if ((filter & N5_AP_PACKET_FILTER_REFUSED) != 0) return NDIS_STATUS_INVALID_DATA;
    pPort->PortCfg.PacketFilter = filter;
    r.BytesRead = sizeof(ULONG);
    return NDIS_STATUS_SUCCESS;
}

// Station ports only. The value lives in the adapter's configuration rather than the port's, and a
// short buffer is answered with NDIS_STATUS_BUFFER_OVERFLOW, not the length error used by the
// packet filter.
NDIS_STATUS N5SetOidGenCurrentLookahead(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (!oidset::IsStaPort(pPort)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID, "%s::PortType:%d, Invalid OID=0x%08X\n", __func__, pPort->PortType,
                 RequestOid(pNdisRequest));
        return NDIS_STATUS_INVALID_OID;
    }
    if (r.Len < sizeof(ULONG)) {
        r.BytesNeeded = sizeof(ULONG);
        return NDIS_STATUS_BUFFER_OVERFLOW;
    }
    pAd->pNicCfg->CurrentLookahead = ReadU32(r.Buf, 0);
    r.BytesRead = sizeof(ULONG);
    return NDIS_STATUS_SUCCESS;
}

// Replaces the whole list; nothing is merged with the old one. All length checks come before the
// first write, so a refused request leaves the old list and count in place.
NDIS_STATUS N5SetOid8023MulticastList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (!oidset::IsStaPort(pPort)) return NDIS_STATUS_INVALID_OID;
    // Preset to one address so the length error below already reports the unit; only the overlong
    // case replaces it with the full list size.
    r.BytesNeeded = MAC_ADDR_LEN;
    r.BytesRead = 0;
    // An empty buffer is a valid request that removes every address. It must be handled before the
    // modulo test, which a length of 0 would also pass.
    if (r.Len == 0) {
        pPort->MulticastAddressCount = 0;
        PlatformZeroMemory(pPort->MulticastAddressList, sizeof(pPort->MulticastAddressList));
        return NDIS_STATUS_SUCCESS;
    }
    if (r.Len % MAC_ADDR_LEN != 0) return NDIS_STATUS_INVALID_LENGTH;
    // 192 bytes, or 32 addresses, still fit; 198 bytes, or 33 addresses, are refused rather than
    // cut short.
    if (r.Len > kMaxMulticastListLen) {
        r.BytesNeeded = kMaxMulticastListLen;
        return NDIS_STATUS_MULTICAST_FULL;
    }
    // A shorter list would otherwise leave old addresses behind its end. For 18 bytes the first 3
    // entries are written, the rest stay zero and the count becomes 3.
    PlatformZeroMemory(pPort->MulticastAddressList, sizeof(pPort->MulticastAddressList));
    PlatformMoveMemory(pPort->MulticastAddressList, r.Buf, r.Len);
    pPort->MulticastAddressCount = r.Len / MAC_ADDR_LEN;
    return r.Finish(NDIS_STATUS_SUCCESS);
}

// Stores the BSSID for a station and starts nothing itself; the SSID request is the one that
// schedules the connect work item. In access point mode the request is accepted without effect.
NDIS_STATUS N5SetOid80211BSSID(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (pAd->OpMode == OPMODE_AP) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "Set::ZP_OID_802_11_BSSID\n");
        return NDIS_STATUS_SUCCESS;
    }
    if (pAd->OpMode != OPMODE_STA) return NDIS_STATUS_SUCCESS;
    if (r.Len != MAC_ADDR_LEN) return NDIS_STATUS_INVALID_LENGTH;
    PlatformMoveMemory(pPort->PortCfg.Bssid, r.Buf, MAC_ADDR_LEN);
    r.BytesNeeded = MAC_ADDR_LEN;
    r.BytesRead = r.Len;
    return NDIS_STATUS_SUCCESS;
}

// Takes over the SSID and leaves the connect to a work item. The station refuses a malformed
// record, while the access point cuts the SSID down to what fits.
NDIS_STATUS N5SetOid80211SSID(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (pAd->OpMode == OPMODE_STA) {
        // The record must hold its length word and the SSID bytes it announces, at most 32 of them.
        if (r.Len < kSsidRecordHead) {
            r.BytesNeeded = kSsidRecordHead;
            return NDIS_STATUS_INVALID_LENGTH;
        }
        const ULONG ssidLen = ReadU32(r.Buf, 0);
        // This limit must be tested before the sum below: a length word of 0xFFFFFFFF plus 4 would
        // wrap to 3 and pass as fitting the buffer.
        if (ssidLen > MAX_LEN_OF_SSID) return NDIS_STATUS_INVALID_DATA;
        // A 5-byte SSID needs 4 + 5 = 9 bytes; trailing bytes beyond that are allowed and ignored.
        // A zero length needs just the length word and leaves an empty desired SSID.
        if (r.Len < kSsidRecordHead + ssidLen) {
            r.BytesNeeded = kSsidRecordHead + ssidLen;
            return NDIS_STATUS_INVALID_LENGTH;
        }
        DOT11_SSID& desired = pPort->PortCfg.DesiredSSID;
        PlatformZeroMemory(&desired, sizeof(desired));
        desired.uSSIDLength = ssidLen;
        PlatformMoveMemory(desired.ucSSID, r.Buf + kSsidRecordHead, ssidLen);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "Set::OID_802_11_SSID (Len=%d)\n", ssidLen);
        // An NDIS 5.1 stack learns of the association only from a media connect: one comes for this request
        // also when the station is already on the network it names.
        pAd->bLegacySsidRejoin = 1;
        PlatformShceduleWorktiem(&pPort->Mlme.MlmeInfoConnectRequestWorkitem);
        return NDIS_STATUS_SUCCESS;
    }
    if (pAd->OpMode != OPMODE_AP) return NDIS_STATUS_SUCCESS;
    if (r.Len > kSsidRecordLen) return NDIS_STATUS_INVALID_LENGTH;
    // The standard code ends here with success, after the upper length check, and does not change
    // the access point's SSID.
    if (!PrivateCode(pNdisRequest)) return NDIS_STATUS_SUCCESS;
    if (r.Len < kSsidRecordHead) {
        r.BytesNeeded = kSsidRecordHead;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    // Nothing beyond the 32-byte SSID, nor beyond the caller's buffer, is taken.
    const ULONG announced = ReadU32(r.Buf, 0) & 0xFF;
    // Cannot wrap below zero, because records shorter than 4 bytes were turned away just above.
    const ULONG inBuffer = r.Len - kSsidRecordHead;
    // The smallest of three lengths wins. An announced 40 in a 36-byte record gives 32; an
    // announced 10 in a 9-byte record gives 5, the bytes really present.
    ULONG ssidLen = announced < MAX_LEN_OF_SSID ? announced : MAX_LEN_OF_SSID;
    if (ssidLen > inBuffer) ssidLen = inBuffer;
    PlatformZeroMemory(pPort->PortCfg.Ssid, sizeof(pPort->PortCfg.Ssid));
    PlatformMoveMemory(pPort->PortCfg.Ssid, r.Buf + kSsidRecordHead, ssidLen);
    pPort->PortCfg.SsidLen = static_cast<UCHAR>(ssidLen);
    pPort->SoftAP.bSoftApReady = 1;
    // The SSID, its length and the ready flag are written before this call, as a work item may run
    // before the handler returns.
    PlatformShceduleWorktiem(&pPort->Mlme.MlmeInfoConnectRequestWorkitem);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS N5SetOid80211InfrastructureMode(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (pAd->OpMode == OPMODE_AP) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "AP mode--Set::OID_802_11_INFRASTRUCTURE_MODE\n");
        return NDIS_STATUS_SUCCESS;
    }
    if (pAd->OpMode != OPMODE_STA) return NDIS_STATUS_SUCCESS;
    if (r.Len < sizeof(ULONG)) {
        r.BytesNeeded = sizeof(ULONG);
        return NDIS_STATUS_INVALID_LENGTH;
    }
    // The legacy value (IBSS 0, infrastructure 1, automatic 2) is not a DOT11_BSS_TYPE: map it first.
    const ULONG mode = ReadU32(r.Buf, 0);
    const ULONG bssType = N5BssTypeOfInfrastructureMode(mode);
    // Zero is the mapping's answer for an unknown value. Returning here leaves the desired network
    // type as it was.
    if (bssType == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID, "Set::OID_802_11_INFRASTRUCTURE_MODE (=%u) invalid\n", mode);
        return NDIS_STATUS_INVALID_DATA;
    }
    return MlmeInfoSetDesiredBssType(pAd, pPort, bssType);
}

NDIS_STATUS N5SetOid80211Disassociate(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    if (pAd->OpMode == OPMODE_AP) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "AP mode--Set::OID_802_11_DISASSOCIATE \n");
        return NDIS_STATUS_SUCCESS;
    }
    if (pAd->OpMode != OPMODE_STA) return NDIS_STATUS_SUCCESS;
    auto& set = pNdisRequest->DATA.SET_INFORMATION;
    // Local copies carry the counts through DisconnectRequest's ULONG pointers. They start from
    // the request's own values, so a count that the call does not write goes back unchanged.
    ULONG bytesRead = set.BytesRead;
    ULONG bytesNeeded = set.BytesNeeded;
    const NDIS_STATUS status = DisconnectRequest(pAd, pPort, &bytesRead, &bytesNeeded, 0);
    set.BytesRead = bytesRead;
    set.BytesNeeded = bytesNeeded;
    return status;
}

// Works on the adapter without looking up a port or testing OpMode. The mode is recorded both as
// current and as requested, and an unknown mode changes nothing.
NDIS_STATUS N5Set80211PowerMode(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    SetRequest r(pNdisRequest);
    ULONG mode = 0;
    const NDIS_STATUS status = ExactU32(r, &mode);
    if (status != NDIS_STATUS_SUCCESS) return status;
    switch (mode) {
        case NDIS_802_11_POWER_MODE_CAM:
            pAd->OpStatusFlags |= fOP_STATUS_RECEIVE_DTIM;
            pAd->PowerMode = mode;
            pAd->RequestedPowerMode = mode;
            // Only the constantly awake mode switches the power state at once. The two power save
            // modes just record their settings here, and this branch leaves the listen interval
            // from an earlier power save mode in place.
            MlmeSetPsm(pAd, PWR_ACTIVE);
            break;
        case NDIS_802_11_POWER_MODE_MAX_PSP:
            pAd->PowerMode = mode;
            pAd->RequestedPowerMode = mode;
            pAd->OpStatusFlags |= fOP_STATUS_RECEIVE_DTIM;
            pAd->AssocListenInterval = kListenIntervalMaxPsp;
            break;
        case NDIS_802_11_POWER_MODE_FAST_PSP:
            pAd->OpStatusFlags |= fOP_STATUS_RECEIVE_DTIM;
            pAd->PowerMode = mode;
            pAd->RequestedPowerMode = mode;
            pAd->AssocListenInterval = kListenIntervalFastPsp;
            break;
        default:
            return NDIS_STATUS_INVALID_DATA;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "Set::OID_802_11_POWER_MODE (=%d)\n", mode);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS N5SetOid80211FragmentationThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    ULONG threshold = 0;
    const NDIS_STATUS status = ExactU32(r, &threshold);
    if (status != NDIS_STATUS_SUCCESS) return status;
    // Zero selects the largest threshold. The replacement must precede the range test, where 0
    // would fall below 256 and be refused.
    if (threshold == 0) threshold = MAX_FRAG_THRESHOLD;
    if (threshold < kMinFragThreshold || threshold > MAX_FRAG_THRESHOLD) return NDIS_STATUS_INVALID_DATA;
    pPort->CommonCfg.FragmentThreshold = static_cast<USHORT>(threshold);
    r.BytesRead = sizeof(ULONG);
    return NDIS_STATUS_SUCCESS;
}

// Runs the request through a chain of checks and queues a scan message if none stops it. Apart
// from the running WPS exchange, a skipped scan is reported as success, so success does not tell
// the caller that a scan was started.
NDIS_STATUS N5SetOid80211BssidListScan(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    const BOOLEAN standard = !PrivateCode(pNdisRequest);
    P2P_CFG& p2p = pPort->P2PCfg;
    if (pAd->OpMode == OPMODE_AP) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "Set::OID_802_11_BSSID_LIST_SCAN, AP mode skip this request\n");
        return NDIS_STATUS_SUCCESS;
    }
    if (pPort->WscControl.WscState >= kWscExchangeRunning) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID,
                 "Set::OID_802_11_BSSID_LIST_SCAN is Skipped since under WPS.\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (P2pHoldsScan(pAd, pPort)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "Set::OID_802_11_BSSID_LIST_SCAN, (as %u) skip this request\n",
                 p2p.P2PConnectState);
        return NDIS_STATUS_SUCCESS;
    }
    // Keeps the radio on its channel shortly after a Wi-Fi Direct connection, as long as the
    // device port is still in discovery.
    if (p2p.P2pCounter.CounterAftrConnect < kP2pCounterSettled && pAd->OpMode == OPMODE_STA && P2pPortDiscovers(pAd)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "Set::OID_802_11_BSSID_LIST_SCAN,  GO skip this request\n");
        return NDIS_STATUS_SUCCESS;
    }
    if (p2p.P2PConnectState == P2P_DO_WPS_ENROLLEE_DONE) {
        // Moving the state back makes this branch swallow one request per completed enrolment.
        // Later requests meet P2pHoldsScan, which holds them in this state for an intent below 16.
        p2p.P2PConnectState = P2P_DO_WPS_ENROLLEE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID,
                 "Set::OID_802_11_BSSID_LIST_SCAN, ignore first Scan request after WPS done\n");
        return NDIS_STATUS_SUCCESS;
    }
    // Covers the time between configuration and group formation, hence the test for states before
    // the first formation state.
    if (p2p.P2pCounter.CounterAftrConfig < kP2pCounterSettled && p2p.P2PConnectState < P2P_ANY_IN_FORMATION_AS_GO &&
        P2pPortDiscovers(pAd)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID,
                 "Set::OID_802_11_BSSID_LIST_SCAN, ignore Scan request during connection setup\n");
        return NDIS_STATUS_SUCCESS;
    }
    const ULONGLONG now = OidScanNow100ns();
    if (standard && LinkedAndNotSecured(pAd, pPort)) {
        pAd->ScanWscWord = kWscWordLinkNotSecured;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID,
                 "!!! Link UP, Port Not Secured! ignore this set::OID_802_11_BSSID_LIST_SCAN\n");
        return NDIS_STATUS_SUCCESS;
    }
    if (standard && pAd->SmartScan && (pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) != 0) {
        // The operating system's periodic scan of a connected station, kept in the native request's unit.
        const ULONGLONG nowMs = now / 10000;
        // Must be computed before the stored time is replaced. The time is also updated for an
        // ignored request, so the interval runs from the last periodic request, not from the last
        // scan performed. The division above turns 100 ns units into milliseconds: 50,000,000
        // becomes 5000.
        const ULONGLONG diff = nowMs - pAd->LastScanTimeFromNdis;
        const ULONGLONG last = pAd->LastScanTimeFromNdis;
        pAd->LastScanTimeFromNdis = nowMs;
        if (OidScanRepeatWindow(diff)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID,
                     "Ignore zero config periodic scan, LastScanTimeFromNdis=%llu, Now=%llu, diff=%llu\n",
                     static_cast<unsigned long long>(last), static_cast<unsigned long long>(nowMs),
                     static_cast<unsigned long long>(diff));
            return NDIS_STATUS_SUCCESS;
        }
    }
    pAd->ScanWscWord = 0;
    // Kept in 100 ns units, unlike LastScanTimeFromNdis, which holds milliseconds; the two cannot
    // be compared directly.
    pAd->LastScanTime = now;
    // Both flags are cleared first so that a full scan does not inherit the split mode of an
    // earlier one.
    pAd->bScanInParts = 0;
    pAd->bScanInPartsRequested = 0;
    // Scanning in parts applies to standard requests of a station in an infrastructure network
    // with moderate traffic. A private request scans in one go whatever the receive count.
    if (standard && pAd->ThirtySecRxCnt >= kBusyLinkRxMin && pAd->ThirtySecRxCnt <= kBusyLinkRxMax &&
        pAd->OpMode == OPMODE_STA && (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0) {
        pAd->bScanInParts = 1;
        pAd->bScanInPartsRequested = 1;
        pAd->ScanChannelCount = 0;
    }
    // The scan itself runs later in the MLME state machine. The message carries no data, so the
    // scan flags above have to be set before it is queued.
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, N5_BSSID_LIST_SCAN_MSG, 0, nullptr);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS N5SetOid80211WepStatus(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    // May be null when the station has no access point entry. StaWepStatus uses it solely for the
    // length of the WEP key, so other ciphers work without it.
    const MAC_TAB_ENTRY* pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    if (pAd->OpMode == OPMODE_STA) return StaWepStatus(pAd, pPort, r, pAp);
    if (pAd->OpMode == OPMODE_AP) return ApWepStatus(pAd, pPort, pNdisRequest, r);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS N5SetOid80211AuthenticationMode(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (pAd->OpMode == OPMODE_STA) return StaAuthenticationMode(pAd, pPort, r);
    if (pAd->OpMode == OPMODE_AP) return ApAuthenticationMode(pPort, pNdisRequest, r);
    return NDIS_STATUS_SUCCESS;
}

// Handles small settings by their code. The values are stored for later use; no hardware setting
// is changed from here.
NDIS_STATUS N5SetOidGeneralOid(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    ULONG value = 0;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    switch (RequestOid(pNdisRequest)) {
        case kOidPrivacyFilter:
            status = ExactU32(r, &value);
            if (status != NDIS_STATUS_SUCCESS) return status;
            if (value > 1) return NDIS_STATUS_INVALID_DATA;
            pAd->PrivacyFilterMode = value;
            return NDIS_STATUS_SUCCESS;
        case kOidReloadDefaults:
            if (pAd->OpMode != OPMODE_STA) return NDIS_STATUS_SUCCESS;
            if (r.Buf == nullptr) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "ERROR!!!ERROR !! pInformationBuffer == NULL, OID = 0x%x\n",
                         RequestOid(pNdisRequest));
                return NDIS_STATUS_INVALID_DATA;
            }
            if (r.Len < sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
            // Zero is the one reload value accepted. A longer buffer is allowed, but its extra
            // bytes are not read.
            if (ReadU32(r.Buf, 0) != 0) return NDIS_STATUS_INVALID_DATA;
            // Sets the length of every shared key slot on this port to zero and leaves the other
            // fields of the slot alone.
            for (CIPHER_KEY& k : pPort->SharedKey) k.KeyLen = 0;
            return NDIS_STATUS_SUCCESS;
        case kOidTxPowerLevel:
            status = ExactU32(r, &value);
            if (status != NDIS_STATUS_SUCCESS) return status;
            // Percentages from 0 to 100 are taken, so the narrowing to UCHAR below loses nothing.
            if (value > kMaxTxPowerPercent) return NDIS_STATUS_INVALID_DATA;
            pAd->TxPowerLevel = static_cast<UCHAR>(value);
            return NDIS_STATUS_SUCCESS;
        default:
            return NDIS_STATUS_SUCCESS;
    }
}
