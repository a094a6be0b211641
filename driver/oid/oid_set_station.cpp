// Native Wi-Fi station settings: power saving, excluded and desired access points, the BSS type, IBSS
// parameters, QoS, hidden-network probing, multicast addresses, the RTS threshold and the values that are
// only stored and reported back. They serve the station-type ports (1, 3 to 5); an access-point or untyped
// port answers NDIS_STATUS_INVALID_OID unless a handler says otherwise. A refused request leaves the stored
// value as it was.
#include "driver/chip/reg_access.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/platform_memory.h"
#include "driver/oid/oid_set_util.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

using oidset::ReadU32;
using oidset::SetRequest;

namespace {

// Highest level N6SetOidDot11PowerMgmtRequest accepts; 0 to 24 pass and anything above is refused
// as invalid data.
constexpr ULONG kMaxPowerSavingLevel = 24;
constexpr USHORT kExcludedListMinHeaderSize = 20;
constexpr ULONG kIbssParamsFixedLen = 16;  // header, bJoinOnly, uIEsOffset, uIEsLength
// A 4-byte object header and two bytes, of which the handler reads only the one at offset 4.
constexpr ULONG kQosParamsLen = 6;
// A 4-byte object header, the 6-byte peer address at offset 4, the open flag at offset 10 and one
// byte that is not read.
constexpr ULONG kPortStateNotificationLen = 12;
constexpr ULONG kLinkParametersLen = 32;
// Both the largest threshold a request may carry and the stored value that marks a port as keeping
// RTS off.
constexpr USHORT kMaxRtsThreshold = 2347;
// The threshold occupies bits 8 to 23 of this register; the lowest and the highest byte belong to
// other settings and must survive a write.
constexpr USHORT kLegacyRtsRegister = 0x1344;
constexpr ULONG kDisassocReasonByOs = 7;
constexpr ULONG kTagExcludedDisassoc = 150;  // the indication tag of this call site
constexpr UCHAR kMicFailuresForCountermeasures = 2;
constexpr UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A request that stores one flag byte on a station port; InitOnly: only before a connection is requested.
NDIS_STATUS SetStaByte(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest, BOOLEAN InitOnly, BOOLEAN PORT::*pField) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    // The port type is checked first, then the state, then the length, so a port of the wrong type
    // answers NDIS_STATUS_INVALID_OID even when the buffer is empty.
    if (!oidset::IsStaPort(pPort)) return NDIS_STATUS_INVALID_OID;
    if (InitOnly && pPort->State != INIT_STATE) return STATUS_INVALID_DEVICE_STATE;
    if (r.Short(1)) return NDIS_STATUS_BUFFER_OVERFLOW;
    // The byte is stored as it came, not reduced to 0 or 1, so readers should test for nonzero
    // rather than compare with TRUE.
    pPort->*pField = r.Buf[0];
    r.BytesRead = 1;
    return r.Finish(NDIS_STATUS_SUCCESS);
}

BOOLEAN IsBroadcast(const UCHAR* pAddr) { return PlatformEqualMemory(pAddr, kBroadcast, MAC_ADDR_LEN); }

// The station leaves an access point the operating system has just excluded.
void LeaveExcludedAp(PADAPTER pAd, PPORT pPort) {
    // Without a link there is nothing to leave; the stored list is all that changes.
    if ((pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) == 0) return;
    // The exclude-all flag alone is enough, because the loop below looks for exact matches and the
    // broadcast address never equals the BSSID of a real access point.
    BOOLEAN listed = pAd->bExcludeAllMacAddresses;
    for (ULONG i = 0; i < pAd->ExcludedMacAddressCount; i++)
        if (PlatformEqualMemory(pAd->ExcludedMacAddressList[i], pPort->PortCfg.Bssid, MAC_ADDR_LEN)) listed = TRUE;
    if (!listed) return;
    // Only the disconnect is skipped here: the new list stays stored and the request still
    // succeeds.
    if (pAd->MicFailureCount >= kMicFailuresForCountermeasures) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: TKIP countermeasures run, the link stays\n", __func__);
        return;
    }
    // The address is copied before the link goes down, so the indication names the access point
    // that was left, whatever the teardown does to PortCfg.Bssid.
    UCHAR bssid[MAC_ADDR_LEN];
    PlatformMoveMemory(bssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    MlmeCntLinkDown(pPort, FALSE);
    pAd->bReconnectToLastSsid = FALSE;
    pAd->AssociationState = 1;  // unauthenticated, unassociated
    PlatformIndicateDisassociation(pAd, pPort, bssid, kDisassocReasonByOs, kTagExcludedDisassoc);
}

}  // namespace

// Sets the power-saving level for the whole adapter: the level goes to the connection code with
// the adapter, not with the port that was addressed.
NDIS_STATUS N6SetOidDot11PowerMgmtRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (!oidset::IsStaPort(pPort)) return NDIS_STATUS_INVALID_OID;
    if (r.Short(sizeof(ULONG))) return NDIS_STATUS_BUFFER_OVERFLOW;
    const ULONG level = ReadU32(r.Buf, 0);
    if (level > kMaxPowerSavingLevel) return NDIS_STATUS_INVALID_DATA;
    const PPORT pPort0 = pAd->PortList[0];
    // While this port runs an access point, or port 0 is a group owner, the request answers
    // success but the level is neither applied nor stored. Port 0 is examined whichever port the
    // request names.
    if (pPort->SoftAP.bAPStart || (pPort0 != nullptr && pPort0->PortSubtype == PORTSUBTYPE_P2PGO))
        return r.Finish(NDIS_STATUS_SUCCESS);
    if (oidset::AtDispatch()) {
        // The command applies the level, which is all of the request it reads.
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_DOT11_POWER_MGMT_REQUEST, &level, sizeof(level));
    } else {
        MlmeInfoPnpSetPowerMgmtMode(pAd, level);
    }
    return r.Finish(NDIS_STATUS_SUCCESS);
}

// Replaces the excluded list, which belongs to the adapter and not to the port, so a request on
// one station port overwrites what another one set. The current link is then checked against the
// new list.
NDIS_STATUS N6SetOidDot11ExcludedMacAddressList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (!oidset::IsStaPort(pPort)) return NDIS_STATUS_INVALID_OID;
    if (r.Short(oidset::kListHeaderLen)) return NDIS_STATUS_BUFFER_OVERFLOW;
    if (!oidset::ObjectHeaderOk(r.Buf, kExcludedListMinHeaderSize)) return NDIS_STATUS_INVALID_DATA;
    const ULONG entries = ReadU32(r.Buf, 4);
    // An empty list needs no bytes beyond the header; it goes on to clear the stored list.
    if (entries != 0) {
        ULONG need = 0;
        N6ComputeListLength(oidset::kListHeaderLen, MAC_ADDR_LEN, entries, &need);
        r.BytesNeeded = need;
        if (r.Len < need) return STATUS_INVALID_DEVICE_STATE;
    }
    // This must come before the copy: it keeps the entries inside the fixed array and the product
    // of count and address size small.
    if (entries > MAX_EXCLUDED_MAC_ADDRESSES) return NDIS_STATUS_INVALID_LENGTH;
    PlatformZeroMemory(pAd->ExcludedMacAddressList, sizeof(pAd->ExcludedMacAddressList));
    PlatformMoveMemory(pAd->ExcludedMacAddressList, r.Buf + oidset::kListHeaderLen, entries * MAC_ADDR_LEN);
    pAd->ExcludedMacAddressCount = entries;
    // Broadcast means every access point only when it is the sole entry. In a list of two it is
    // stored like an ordinary address and the flag stays FALSE.
    pAd->bExcludeAllMacAddresses = entries == 1 && IsBroadcast(pAd->ExcludedMacAddressList[0]);
    // Runs last because it reads the list, the count and the flag just written.
    LeaveExcludedAp(pAd, pPort);
    return r.Finish(NDIS_STATUS_SUCCESS);
}

// Stores the access point the station may join: none, one address, or broadcast for any. It is
// accepted only in INIT_STATE, so the choice cannot change under a connection.
NDIS_STATUS N6SetOidDot11DesiredBssidList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (!oidset::IsStaPort(pPort)) return NDIS_STATUS_INVALID_OID;
    if (pPort->State != INIT_STATE) return STATUS_INVALID_DEVICE_STATE;
    if (r.Short(oidset::kListHeaderLen)) return NDIS_STATUS_BUFFER_OVERFLOW;
    const ULONG entries = ReadU32(r.Buf, 4);
    if (entries > 1) return NDIS_STATUS_INVALID_LENGTH;
    // With at most one entry the sum cannot overflow: 12 bytes for an empty list, 12 + 6 = 18 for
    // one address.
    const ULONG need = oidset::kListHeaderLen + entries * MAC_ADDR_LEN;
    r.BytesNeeded = need;
    if (r.Len < need) return NDIS_STATUS_BUFFER_OVERFLOW;
    PORT_CFG& cfg = pPort->PortCfg;
    // Cleared first, since only a broadcast entry sets it again; a specific address or an empty
    // list must not inherit TRUE from an earlier request.
    pPort->AcceptAnyBSSID = FALSE;
    PlatformZeroMemory(cfg.DesiredBSSIDList, sizeof(cfg.DesiredBSSIDList));
    PlatformMoveMemory(cfg.DesiredBSSIDList, r.Buf + oidset::kListHeaderLen, entries * MAC_ADDR_LEN);
    // N6SetOidDot11PmkidList filters the PMKID cache by this count and list: a single broadcast
    // entry keeps every PMKID, a specific address keeps its own, and a count of 0 keeps none.
    cfg.DesiredBSSIDCount = entries;
    if (entries == 1 && IsBroadcast(cfg.DesiredBSSIDList[0])) pPort->AcceptAnyBSSID = TRUE;
    pAd->bPrivateDesiredBssid = FALSE;
    r.BytesRead = need;
    return r.Finish(NDIS_STATUS_SUCCESS);
}

// Makes no port type or state check of its own, so a request on an access-point port also reaches
// the connection code, whose status becomes the answer.
NDIS_STATUS N6SetOidDot11DesiredBssType(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (r.Short(sizeof(ULONG))) return NDIS_STATUS_BUFFER_OVERFLOW;
    // The connection code checks the port type and the value.
    const NDIS_STATUS status = MlmeInfoSetDesiredBssType(pAd, pPort, ReadU32(r.Buf, 0));
    // Set whether or not the value was accepted, because the four bytes have been read either way.
    r.BytesRead = sizeof(ULONG);
    return r.Finish(status);
}

// The reverse of the other handlers: station ports refuse the request, while the remaining ports
// answer success without looking at the buffer or changing anything.
NDIS_STATUS N6SetOidDot11Statistics(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    return oidset::IsStaPort(pPort) ? NDIS_STATUS_INVALID_OID : r.Finish(NDIS_STATUS_SUCCESS);
}

// May be changed in any connection state, unlike the two flags below, which pass TRUE and are
// refused outside INIT_STATE.
NDIS_STATUS N6SetOidDot11MediaStreamingEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return SetStaByte(pAd, pNdisRequest, FALSE, &PORT::bMediaStreamingEnabled);
}

NDIS_STATUS N6SetOidDot11UnicastUseGroupEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return SetStaByte(pAd, pNdisRequest, TRUE, &PORT::bUnicastUseGroupEnabled);
}

NDIS_STATUS N6SetOidDot11HiddenNetworkEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return SetStaByte(pAd, pNdisRequest, TRUE, &PORT::bHiddenNetworkEnabled);
}

// Takes any 32-bit value without a range check and in any state; it is only stored on the port.
NDIS_STATUS N6SetOidDot11UnreachableDetectionThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (!oidset::IsStaPort(pPort)) return NDIS_STATUS_INVALID_OID;
    if (r.Short(sizeof(ULONG))) return NDIS_STATUS_BUFFER_OVERFLOW;
    pPort->UnreachableDetectionThreshold = ReadU32(r.Buf, 0);
    r.BytesRead = sizeof(ULONG);
    return r.Finish(NDIS_STATUS_SUCCESS);
}

// Stores the information elements for an IBSS and whether the station may only join one. Every
// check and the allocation come before the first write, so a refusal leaves the old elements and
// flags in force.
NDIS_STATUS N6SetOidDot11IbssParams(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (!oidset::IsStaPort(pPort)) return NDIS_STATUS_INVALID_OID;
    if (r.Short(kIbssParamsFixedLen)) return NDIS_STATUS_BUFFER_OVERFLOW;
    if (!oidset::ObjectHeaderOk(r.Buf, kIbssParamsFixedLen)) return NDIS_STATUS_INVALID_DATA;
    const BOOLEAN joinOnly = r.Buf[4];
    // The offset counts from the start of the request buffer, not from the end of the fixed part.
    const ULONG offset = ReadU32(r.Buf, 8);
    const ULONG length = ReadU32(r.Buf, 12);
    // Summed in 64 bits so that it cannot wrap: offset 0xFFFFFFF0 with length 0x20 gives
    // 0x100000010 and is refused, where a 32-bit sum would give 0x10 and pass the check below.
    const ULONGLONG end = static_cast<ULONGLONG>(offset) + length;
    if (end > r.Len) {
        // BytesNeeded has only 32 bits, so a larger end is reported as the maximum instead of a
        // truncated small number.
        r.BytesNeeded = end > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<ULONG>(end);
        return NDIS_STATUS_BUFFER_OVERFLOW;
    }
    // A length of 0 leaves the elements of an earlier request in place.
    if (length > 0) {
        PVOID pBlock = nullptr;
        if (PlatformAllocateMemory(pAd, &pBlock, length, OID_SET_POOL_TAG) != NDIS_STATUS_SUCCESS) {
            r.BytesRead = kIbssParamsFixedLen;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        PlatformMoveMemory(pBlock, r.Buf + offset, length);
        // The old block is released with its old length, so this has to precede the update of
        // VariableIELength. It also waits until the new block exists, so that a failed allocation
        // loses nothing.
        if (pPort->VariableIE != nullptr) PlatformFreeMemory(pPort->VariableIE, pPort->VariableIELength);
        pPort->VariableIE = pBlock;
        pPort->VariableIELength = length;
    }
    pAd->StaCfg.bIbssJoinOnly = joinOnly;
    // Only ever set here; a join-only request does not take an earlier permission back.
    if (!joinOnly) pAd->bIbssStartAllowed = TRUE;
    r.BytesRead = static_cast<ULONG>(end);
    return r.Finish(NDIS_STATUS_SUCCESS);
}

NDIS_STATUS N6SetOidDot11QosParams(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (!oidset::IsStaPort(pPort)) return NDIS_STATUS_INVALID_OID;
    if (pPort->State != INIT_STATE) return STATUS_INVALID_DEVICE_STATE;
    if (r.Short(kQosParamsLen)) return NDIS_STATUS_BUFFER_OVERFLOW;
    // Protocols are only added; a request that enables none clears them all.
    const UCHAR enabled = r.Buf[4];
    // For example 1 and then 2 leave 3, and a following 0 leaves 0. A nonzero value outside the
    // two low bits, such as 4, changes nothing, because the mask reduces it to 0 after the test.
    if (enabled == 0)
        pPort->QosParams = 0;
    else
        pPort->QosParams |= enabled & 0x3;
    r.BytesRead = kQosParamsLen;
    return r.Finish(NDIS_STATUS_SUCCESS);
}

// Checks the request and traces it; no state changes, and every port type is served.
NDIS_STATUS N6SetOidDot11PortStateNotification(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (r.Short(kPortStateNotificationLen)) return NDIS_STATUS_INVALID_LENGTH;
    if (!oidset::ObjectHeaderOk(r.Buf, kPortStateNotificationLen)) return NDIS_STATUS_INVALID_DATA;
    const UCHAR* pPeer = r.Buf + 4;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: peer %02x:%02x:%02x:%02x:%02x:%02x open %u\n", __func__,
             pPeer[0], pPeer[1], pPeer[2], pPeer[3], pPeer[4], pPeer[5], r.Buf[10]);
    r.BytesRead = kPortStateNotificationLen;
    return r.Finish(NDIS_STATUS_SUCCESS);
}

// The buffer is a bare array of 6-byte addresses with no object header, so the number of addresses
// comes from its length alone.
NDIS_STATUS N6SetOidDot11MulticastList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (!oidset::IsStaPort(pPort)) return NDIS_STATUS_INVALID_OID;
    r.BytesNeeded = MAC_ADDR_LEN;
    r.BytesRead = 0;
    // An empty buffer is a valid request that clears the list.
    if (r.Len == 0) {
        pPort->MulticastAddressCount = 0;
        PlatformZeroMemory(pPort->MulticastAddressList, sizeof(pPort->MulticastAddressList));
        return NDIS_STATUS_SUCCESS;
    }
    if (r.Len < MAC_ADDR_LEN) return NDIS_STATUS_INVALID_LENGTH;
    // The division drops an incomplete last address: 20 bytes give 3 addresses and the last 2
    // bytes are ignored.
    ULONG count = r.Len / MAC_ADDR_LEN;
    // Addresses beyond the capacity are dropped and the request still succeeds.
    if (count > MAX_NUM_OF_MULTICAST) count = MAX_NUM_OF_MULTICAST;
    // Slots past the new count keep their old bytes, so readers must go by MulticastAddressCount.
    PlatformMoveMemory(pPort->MulticastAddressList, r.Buf, count * MAC_ADDR_LEN);
    pPort->MulticastAddressCount = count;
    return r.Finish(NDIS_STATUS_SUCCESS);
}

// Validates the length and the header only; the link parameters themselves are neither stored nor
// applied.
NDIS_STATUS N6SetOidGenLinkParameters(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (!oidset::IsStaPort(pPort)) return NDIS_STATUS_INVALID_OID;
    if (r.Short(kLinkParametersLen)) return NDIS_STATUS_BUFFER_OVERFLOW;
    if (!oidset::ObjectHeaderOk(r.Buf, kLinkParametersLen)) return NDIS_STATUS_INVALID_DATA;
    return r.Finish(NDIS_STATUS_SUCCESS);
}

NDIS_STATUS N6SetOidDot11RtsThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    // Other port types answer success without the buffer being read or the register touched.
    if (!oidset::IsStaPort(pPort)) return r.Finish(NDIS_STATUS_SUCCESS);
    if (r.Short(sizeof(ULONG))) return NDIS_STATUS_INVALID_LENGTH;
    // While the MAC settings are configured automatically, a manual threshold is refused before
    // its value is examined.
    if ((pAd->pNicCfg->AutoConfigEnabled & DOT11_MAC_AUTO_CONFIG_ENABLED_FLAG) != 0)
        return NDIS_STATUS_DOT11_AUTO_CONFIG_ENABLED;
    const ULONG threshold = ReadU32(r.Buf, 0);
    if (threshold > kMaxRtsThreshold) return NDIS_STATUS_INVALID_DATA;
    r.BytesRead = sizeof(ULONG);
    if (oidset::AtDispatch()) KXEnqueueInternalCmd(pAd, pPort, KX_CMD_DOT11_RTS_THRESHOLD, nullptr, 0);
    ULONG reg = 0;
    MacIoRead32(pAd, kLegacyRtsRegister, &reg);
    // An access point, a group owner and a port that once took 2347 keep RTS off for good.
    if (pPort->SoftAP.bAPStart || pPort->PortSubtype == PORTSUBTYPE_P2PGO || pPort->RtsThreshold >= kMaxRtsThreshold) {
        // Storing the maximum keeps the condition above true, so later requests on this port end
        // up here too, whatever value they carry.
        pPort->RtsThreshold = kMaxRtsThreshold;
        // All ones in the 16-bit field is a threshold no frame length reaches.
        reg |= 0x00FFFF00;
    } else {
        pPort->RtsThreshold = static_cast<USHORT>(threshold);
        // The mask clears the old field and keeps the outer bytes: with 0x12FFFF34 in the
        // register, a threshold of 500 (0x1F4) gives 0x1201F434. The range check above ensures
        // that the shifted value stays inside the field.
        reg = (reg & 0xFF0000FF) | (threshold << 8);
    }
    MacIoWrite32(pAd, kLegacyRtsRegister, reg);
    return r.Finish(NDIS_STATUS_SUCCESS);
}
