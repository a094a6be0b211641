// The security and connection-setting queries: the stored address lists, BSS type, enabled algorithms,
// supported authentication/cipher pairs, default key index, privacy exemptions, PMKID cache, IBSS
// parameters and three switches. While the port runs the driver's own Wi-Fi Direct group owner, it
// reports an independent network without ciphers.
#include "driver/byte_order.h"
#include "driver/frame/n6_attributes.h"
#include "driver/frame/platform_memory.h"
#include "driver/oid/oid_query.h"
#include "platform/ndis/dot11_records.h"
#include "platform/trace/trace.h"

namespace {

// One byte serves the three switches; BSS type and default key index go out as four-byte values.
constexpr ULONG kBooleanLen = 1;
constexpr ULONG kUlongLen = 4;
constexpr ULONG kBssTypeInfrastructure = 1;
constexpr ULONG kBssTypeIndependent = 2;
// Object-header Size of each list record.
constexpr USHORT kMacAddressListSize = 20;
// The header Size is that of the declared record with its single entry, 12 + 4 = 16, and stays 16
// when the multicast cipher list carries more entries. The real length is told by the counts and
// by the bytes written.
constexpr USHORT kAlgorithmListSize = 16;
constexpr USHORT kAuthCipherPairListSize = 20;
constexpr USHORT kPrivacyExemptionListSize = 20;
constexpr USHORT kPmkidListSize = 40;
constexpr ULONG kPairLen = sizeof(DOT11_AUTH_CIPHER_PAIR);
constexpr ULONG kOneEntryListLen = sizeof(DOT11_AUTH_ALGORITHM_LIST);
constexpr ULONG kMacAddrsOffset = offsetof(DOT11_MAC_ADDRESS_LIST, MacAddrs);
constexpr ULONG kAlgorithmIdsOffset = offsetof(DOT11_AUTH_ALGORITHM_LIST, AlgorithmIds);
constexpr ULONG kAuthCipherPairsOffset = offsetof(DOT11_AUTH_CIPHER_PAIR_LIST, AuthCipherPairs);
// OneAlgorithmQuery writes authentication and cipher lists through the same offset, so the build
// must stop if the two layouts ever differ.
static_assert(kAlgorithmIdsOffset == offsetof(DOT11_CIPHER_ALGORITHM_LIST, AlgorithmIds));

// A list of 6-byte addresses (excluded addresses, desired BSSIDs) on a station-type port.
NDIS_STATUS AddressListQuery(PADAPTER pAd, PNDIS_OID_REQUEST pRequest, const char* pName, const UCHAR* pList,
                             ULONG Count, ULONG Capacity) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pRequest, pName, &q)) return N6QueryRefuse(&q);
    // Capacity is counted in addresses, not bytes. Clamping here, before the size is computed,
    // keeps the reported counts, the room check and the copy in agreement and the read inside the
    // caller's array.
    if (Count > Capacity) Count = Capacity;
    // Two addresses after the 12-byte head give 12 + 6 * 2 = 24 bytes; an empty list is just the
    // 12-byte head.
    const ULONG size = kMacAddrsOffset + MAC_ADDR_LEN * Count;
    if (N6QueryHasRoom(&q, size, NDIS_STATUS_INVALID_LENGTH)) {
        N6QueryBeginRecord(&q, kMacAddressListSize);
        KxPutLe32(q.InformationBuffer + 4, Count);
        // Both counts carry the same number because the list is written whole or not at all; a
        // partial list is not produced here.
        KxPutLe32(q.InformationBuffer + 8, Count);
        PlatformMoveMemory(q.InformationBuffer + kMacAddrsOffset, pList, MAC_ADDR_LEN * Count);
        N6QuerySetBytesWritten(&q, size);
    }
    return N6QueryFinish(&q);
}

// A one-entry algorithm list (authentication or unicast cipher) on a station-type port; other ports
// answer nothing.
NDIS_STATUS OneAlgorithmQuery(PADAPTER pAd, PNDIS_OID_REQUEST pRequest, const char* pName,
                              ULONG (*pSelect)(PADAPTER, PPORT)) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pRequest, pName, &q)) return N6QueryFinish(&q);
    if (N6QueryHasRoom(&q, kOneEntryListLen, NDIS_STATUS_INVALID_LENGTH)) {
        // The selector runs only once the port is known and the buffer is long enough. It takes
        // the port from the query record, so the callers can pass plain lambdas that capture
        // nothing.
        const ULONG algorithm = pSelect(pAd, q.pPort);
        N6QueryBeginRecord(&q, kAlgorithmListSize);
        KxPutLe32(q.InformationBuffer + 4, 1);
        KxPutLe32(q.InformationBuffer + 8, 1);
        KxPutLe32(q.InformationBuffer + kAlgorithmIdsOffset, algorithm);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "%s: 0x%x\n", pName, algorithm);
        N6QuerySetBytesWritten(&q, kOneEntryListLen);
    }
    return N6QueryFinish(&q);
}

// A supported-pair list: Count rows of pPairs, uTotalNumOfEntries left 0.
void PutPairs(N6_QUERY* pQuery, const DOT11_AUTH_CIPHER_PAIR* pPairs, ULONG Count) {
    // Each row is a pair of 4-byte identifiers, so three rows need 12 + 8 * 3 = 36 bytes.
    const ULONG size = kAuthCipherPairsOffset + kPairLen * Count;
    // A short buffer leaves the record unwritten. The outcome stays in the query record, and the
    // caller must still end with N6QueryFinish to hand it back.
    if (!N6QueryHasRoom(pQuery, size, NDIS_STATUS_INVALID_LENGTH)) return;
    N6QueryBeginRecord(pQuery, kAuthCipherPairListSize);
    KxPutLe32(pQuery->InformationBuffer + 4, Count);
    for (ULONG i = 0; i < Count; ++i) {
        PlatformMoveMemory(pQuery->InformationBuffer + kAuthCipherPairsOffset + kPairLen * i, &pPairs[i], kPairLen);
    }
    N6QuerySetBytesWritten(pQuery, size);
}

}  // namespace

NDIS_STATUS N6QueryOidDot11ExcludedMacAddressList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    // This list belongs to the adapter and not to a port, so station ports share one answer.
    // Dividing the array's byte size by the address length gives its capacity in entries.
    return AddressListQuery(pAd, pNdisRequest, __func__, &pAd->ExcludedMacAddressList[0][0],
                            pAd->ExcludedMacAddressCount, sizeof(pAd->ExcludedMacAddressList) / MAC_ADDR_LEN);
}

NDIS_STATUS N6QueryOidDot11ExcludeUnencrypted(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pPort->ExcludeUnencrypted, kBooleanLen, N6_OTHER_NOTHING, 0);
}

NDIS_STATUS N6QueryOidDot11DesiredBssidList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    // sizeof does not evaluate its operand, which is why this can be a compile-time constant
    // although it is spelled through the port pointer.
    constexpr ULONG capacity = sizeof(pPort->PortCfg.DesiredBSSIDList) / MAC_ADDR_LEN;
    return AddressListQuery(pAd, pNdisRequest, __func__, &pPort->PortCfg.DesiredBSSIDList[0][0],
                            pPort->PortCfg.DesiredBSSIDCount, capacity);
}

NDIS_STATUS N6QueryOidDot11DesiredBssType(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryRefuse(&q);
    if (N6QueryHasRoom(&q, kUlongLen, NDIS_STATUS_INVALID_LENGTH)) {
        // The group owner test comes before the stored type. That type is kept once per adapter,
        // so a change to it, such as DisconnectAdhoc setting it back to infrastructure, shows up
        // in the answer for other ports too.
        const ULONG type = N6QueryIsGroupOwner(pAd, q.pPort) ? kBssTypeIndependent : pAd->StaCfg.BssType;
        N6QueryScalar(&q, type, kUlongLen);
    }
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidDot11EnabledAuthenticationAlgorithm(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return OneAlgorithmQuery(pAd, pNdisRequest, __func__, [](PADAPTER pAdapter, PPORT pPort) -> ULONG {
        // The order of the tests matters: a group owner reports open authentication whatever is
        // configured, a port of the driver AP subtype reports its separate station mode, and the
        // rest report the configured mode.
        if (N6QueryIsGroupOwner(pAdapter, pPort)) return DOT11_AUTH_ALGO_80211_OPEN;
        if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) return pPort->StaAuthMode;
        return pPort->PortCfg.AuthMode;
    });
}

NDIS_STATUS N6QueryOidDot11SupportedUnicastAlgorithmPair(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryFinish(&q);
    // The table is chosen by the adapter's BSS type, not by anything in the port. Any value other
    // than infrastructure, which is 1, selects the ad hoc rows.
    if (pAd->StaCfg.BssType == kBssTypeInfrastructure) {
        PutPairs(&q, InfraUnicastAuthCipherPairs, INFRA_UNICAST_AUTH_CIPHER_PAIR_COUNT);
    } else {
        // The ad hoc unicast and multicast tables are sent with the same row count. A row added to
        // one needs a matching change in the other, or PutPairs would read past the shorter table.
        PutPairs(&q, AdhocUnicastAuthCipherPairs, ADHOC_AUTH_CIPHER_PAIR_COUNT);
    }
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidDot11SupportedMulticastAlgorithmPair(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    // The result is kept instead of ending the query on false, as the unicast pair query does,
    // because it takes part in choosing the table below.
    const BOOLEAN station = N6QueryStart(pAd, pNdisRequest, __func__, &q);
    // An access-point port always answers the infrastructure pairs.
    if (!station || pAd->StaCfg.BssType == kBssTypeInfrastructure) {
        PutPairs(&q, InfraMulticastAuthCipherPairs, INFRA_MULTICAST_AUTH_CIPHER_PAIR_COUNT);
    } else {
        PutPairs(&q, AdhocMulticastAuthCipherPairs, ADHOC_AUTH_CIPHER_PAIR_COUNT);
    }
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidDot11EnabledUnicastCipherAlgorithm(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return OneAlgorithmQuery(pAd, pNdisRequest, __func__, [](PADAPTER pAdapter, PPORT pPort) -> ULONG {
        // The group owner test must win here too, so that this answer agrees with the open
        // authentication and the single "none" multicast cipher reported for the same port.
        return N6QueryIsGroupOwner(pAdapter, pPort) ? DOT11_CIPHER_ALGO_NONE : pPort->PortCfg.UnicastCipherAlgorithm;
    });
}

NDIS_STATUS N6QueryOidDot11EnabledMulticastCipherAlgorithm(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryFinish(&q);
    // Taken by reference because the group owner branch below changes the port's stored
    // configuration, not a copy.
    PORT_CFG& cfg = q.pPort->PortCfg;
    const BOOLEAN groupOwner = N6QueryIsGroupOwner(pAd, q.pPort);
    // A group owner's count is fixed at 1 before the size is computed, so the room check already
    // covers the single entry that is put into the list later.
    ULONG count = groupOwner ? 1 : cfg.MulticastCipherAlgorithmCount;
    // The stored count is bounded by the array it describes, since the loop below reads that many
    // entries.
    if (count > MAX_NUM_OF_MULTICAST_CIPHERS) count = MAX_NUM_OF_MULTICAST_CIPHERS;
    // With three ciphers the record takes 12 + 4 * 3 = 24 bytes.
    const ULONG size = DOT11_LIST_HEADER_LEN + 4 * count;
    // The port's setting is replaced only when the answer fits, so a query with a short buffer
    // leaves the stored cipher list as it was. After a successful one the replacement persists in
    // the port.
    if (N6QueryHasRoom(&q, size, NDIS_STATUS_INVALID_LENGTH)) {
        if (groupOwner) {
            // The group owner runs without a group cipher: the port's setting becomes that one entry.
            cfg.MulticastCipherAlgorithmList[0] = DOT11_CIPHER_ALGO_NONE;
            cfg.MulticastCipherAlgorithmCount = 1;
        }
        N6QueryBeginRecord(&q, kAlgorithmListSize);
        KxPutLe32(q.InformationBuffer + 4, count);
        KxPutLe32(q.InformationBuffer + 8, count);
        for (ULONG i = 0; i < count; ++i) {
            KxPutLe32(q.InformationBuffer + DOT11_LIST_HEADER_LEN + 4 * i, cfg.MulticastCipherAlgorithmList[i]);
        }
        N6QuerySetBytesWritten(&q, size);
    }
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidDot11CipherDefaultKeyId(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    // The stored index is passed twice, as the value and again as the last argument, where the
    // queries for the switches pass 0.
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pPort->PortCfg.DefaultKeyId, kUlongLen, N6_OTHER_DIRECT,
                            pPort->PortCfg.DefaultKeyId);
}

NDIS_STATUS N6QueryOidDot11PrivacyExemptionList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    // A false start does not end this query: the counts are cleared and the work goes on with the
    // port's stored list.
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) N6QueryClearCounts(&q);
    // Room is tested twice with different results: less than the list header is an overflow, while
    // a buffer that holds the header but not the entries gets an invalid length.
    if (N6QueryHasRoom(&q, DOT11_LIST_HEADER_LEN, NDIS_STATUS_BUFFER_OVERFLOW)) {
        // The stored list as the operating system set it: header, counts, entries from byte 12. Only the
        // entries that lie inside the stored block are reported.
        const auto* pStored = static_cast<const UCHAR*>(q.pPort->pPrivacyExemptionList);
        const ULONG storedLen = q.pPort->PrivacyExemptionListLen;
        ULONG count = 0;
        // The length test must precede the subtraction below, which is unsigned and would wrap for
        // a block shorter than the header. No block, or one that is too short, becomes an empty
        // list of 12 bytes and not an error.
        if (pStored != nullptr && storedLen >= DOT11_LIST_HEADER_LEN) {
            count = KxGetLe32(pStored + 4);
            // A stored block of 30 bytes holds (30 - 12) / 6 = 3 entries, so a stored count of 5
            // would be reported as 3. The division drops a partial last entry.
            const ULONG fit = (storedLen - DOT11_LIST_HEADER_LEN) / sizeof(DOT11_PRIVACY_EXEMPTION);
            if (count > fit) count = fit;
        }
        const ULONG size = DOT11_LIST_HEADER_LEN + sizeof(DOT11_PRIVACY_EXEMPTION) * count;
        if (N6QueryHasRoom(&q, size, NDIS_STATUS_INVALID_LENGTH)) {
            N6QueryBeginRecord(&q, kPrivacyExemptionListSize);
            KxPutLe32(q.InformationBuffer + 4, count);
            // With no entries the stored pointer may be null, so it must not be used as a copy
            // source.
            if (count != 0) {
                PlatformMoveMemory(q.InformationBuffer + DOT11_LIST_HEADER_LEN, pStored + DOT11_LIST_HEADER_LEN,
                                   sizeof(DOT11_PRIVACY_EXEMPTION) * count);
            }
            N6QuerySetBytesWritten(&q, size);
        }
    }
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidDot11PmkidList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryRefuse(&q);
    N6QueryClearCounts(&q);
    if (!N6QueryHasRoom(&q, DOT11_LIST_HEADER_LEN, NDIS_STATUS_BUFFER_OVERFLOW)) return N6QueryFinish(&q);
    ULONG count = pAd->PmkidCount;
    constexpr ULONG capacity = sizeof(pAd->PmkidList) / sizeof(pAd->PmkidList[0]);
    if (count > capacity) count = capacity;
    N6QueryBeginRecord(&q, kPmkidListSize);
    // The total goes in at offset 8 before the second room check, while the number of entries
    // present, at offset 4, waits until they are sure to fit. With three 28-byte entries the full
    // answer needs 12 + 28 * 3 = 96 bytes; a 50-byte buffer gets the total of 3 and an overflow
    // status.
    KxPutLe32(q.InformationBuffer + 8, count);
    const ULONG size = DOT11_LIST_HEADER_LEN + sizeof(DOT11_PMKID_ENTRY) * count;
    // Too short for the entries: the header and the total stay in the buffer.
    if (!N6QueryHasRoom(&q, size, NDIS_STATUS_BUFFER_OVERFLOW)) return N6QueryFinish(&q);
    KxPutLe32(q.InformationBuffer + 4, count);
    for (ULONG i = 0; i < count; ++i) {
        const DOT11_PMKID_ENTRY& e = pAd->PmkidList[i];
        PlatformMoveMemory(q.InformationBuffer + DOT11_LIST_HEADER_LEN + sizeof(DOT11_PMKID_ENTRY) * i, &e,
                           sizeof(DOT11_PMKID_ENTRY));
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID,
                 "%s: %u: %02x:%02x:%02x:%02x:%02x:%02x PMKID %02x%02x%02x%02x%02x%02x%02x%02x"
                 "%02x%02x%02x%02x%02x%02x%02x%02x\n",
                 __func__, i, e.BSSID[0], e.BSSID[1], e.BSSID[2], e.BSSID[3], e.BSSID[4], e.BSSID[5], e.PMKID[0],
                 e.PMKID[1], e.PMKID[2], e.PMKID[3], e.PMKID[4], e.PMKID[5], e.PMKID[6], e.PMKID[7], e.PMKID[8],
                 e.PMKID[9], e.PMKID[10], e.PMKID[11], e.PMKID[12], e.PMKID[13], e.PMKID[14], e.PMKID[15]);
    }
    N6QuerySetBytesWritten(&q, size);
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidDot11IbssParams(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryRefuse(&q);
    if (!N6QueryHasRoom(&q, DOT11_IBSS_PARAMS_FIXED_LEN, NDIS_STATUS_BUFFER_OVERFLOW)) return N6QueryFinish(&q);
    const PVOID pIEs = q.pPort->VariableIE;
    // Without a stored block the length counts as zero, so the copy below is skipped and the fixed
    // part alone is the answer.
    const ULONG ieLength = pIEs != nullptr ? q.pPort->VariableIELength : 0;
    // The sum below is 32 bits wide. With a fixed part of 16, a length of 0xFFFFFFF8 would wrap to
    // a size of 8, pass the room check and then be copied in full.
    if (ieLength > 0xFFFFFFFF - DOT11_IBSS_PARAMS_FIXED_LEN) {
        q.Status = NDIS_STATUS_INVALID_DATA;
        return N6QueryFinish(&q);
    }
    const ULONG size = DOT11_IBSS_PARAMS_FIXED_LEN + ieLength;
    if (N6QueryHasRoom(&q, size, NDIS_STATUS_INVALID_LENGTH)) {
        N6QueryBeginRecord(&q, DOT11_IBSS_PARAMS_FIXED_LEN);
        q.InformationBuffer[4] = pAd->StaCfg.bIbssJoinOnly;
        // The offset counts from the start of the record, so the elements begin right behind the
        // fixed part. It is written even when their length is zero.
        KxPutLe32(q.InformationBuffer + 8, DOT11_IBSS_PARAMS_FIXED_LEN);
        KxPutLe32(q.InformationBuffer + 12, ieLength);
        if (ieLength != 0) PlatformMoveMemory(q.InformationBuffer + DOT11_IBSS_PARAMS_FIXED_LEN, pIEs, ieLength);
        N6QuerySetBytesWritten(&q, size);
    }
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidDot11UnicastUseGroupEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pPort->bUnicastUseGroupEnabled, kBooleanLen, N6_OTHER_REFUSED,
                            0);
}

NDIS_STATUS N6QueryOidDot11HiddenNetworkEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pPort->bHiddenNetworkEnabled, kBooleanLen, N6_OTHER_REFUSED,
                            0);
}
