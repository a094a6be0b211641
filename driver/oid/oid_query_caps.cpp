// The native Wi-Fi capability, option, radio and address queries (see oid_query.h): fixed option flags,
// the settings their set requests stored, the extensible-station capability record, the data-rate mapping
// table, the addresses and the multicast list. All run on the template of oid_query_native.cpp.
#include "driver/byte_order.h"
#include "driver/frame/platform_memory.h"
#include "driver/oid/oid_query.h"
#include "platform/ndis/dot11_records.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kBooleanLen = 1;
constexpr ULONG kUlongLen = 4;
constexpr ULONG kNoPowerSaving = 0;  // DOT11_POWER_SAVING_NO_POWER_SAVING

// DOT11_EXTSTA_CAPABILITY: the object header and ten 32-bit sizes.
constexpr ULONG kExtStaCapabilityLen = 44;
constexpr ULONG kExtStaCapabilityValues[] = {
    4,   // uScanSSIDListSize
    1,   // uDesiredBSSIDListSize
    1,   // uDesiredSSIDListSize
    4,   // uExcludedMacAddressListSize
    32,  // uPrivacyExemptionListSize
    12,  // uKeyMappingTableSize
    4,   // uDefaultKeyTableSize
    13,  // uWEPKeyValueMaxLength
    3,   // uPMKIDCacheSize
    12,  // uMaxNumPerSTADefaultKeyTables
};
static_assert(4 + sizeof(kExtStaCapabilityValues) == kExtStaCapabilityLen);

// DOT11_DATA_RATE_MAPPING_TABLE: the header declares room for 126 entries; only the header, the entry
// count and the 17 entries (1 to 54 Mbit/s, in 500 kbit/s units) are written.
constexpr USHORT kDataRateMappingTableSize = sizeof(DOT11_DATA_RATE_MAPPING_TABLE);
constexpr UCHAR kDataRateMapping[] = {2, 4, 6, 9, 11, 12, 18, 22, 24, 36, 44, 48, 54, 66, 72, 96, 108};
constexpr ULONG kDataRateMappingCount = sizeof(kDataRateMapping);
constexpr ULONG kDataRateMappingEntryLen = sizeof(DOT11_DATA_RATE_MAPPING_ENTRY);
constexpr ULONG kDataRateMappingEntriesOffset = offsetof(DOT11_DATA_RATE_MAPPING_TABLE, DataRateMappingEntries);
constexpr ULONG kDataRateMappingLen = kDataRateMappingEntriesOffset + kDataRateMappingCount * kDataRateMappingEntryLen;
static_assert(kDataRateMappingLen == 76);

PPORT RequestPort(PADAPTER pAd, PNDIS_OID_REQUEST pRequest) { return pAd->PortList[pRequest->PortNumber]; }

// A record written straight into the caller's buffer on a station-type port (refused on the others):
// a buffer under Size gets INVALID_LENGTH with Size needed; otherwise the whole buffer is cleared, Write
// fills the record and BytesWritten is Size.
NDIS_STATUS WrittenRecordQuery(PADAPTER pAd, PNDIS_OID_REQUEST pRequest, const char* pName, ULONG Size,
                               void (*Write)(PUCHAR pOut)) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pRequest, pName, &q)) return N6QueryRefuse(&q);
    if (N6QueryHasRoom(&q, Size, NDIS_STATUS_INVALID_LENGTH)) {
        N6QueryBeginRecord(&q, static_cast<USHORT>(Size));
        Write(q.InformationBuffer);
        N6QuerySetBytesWritten(&q, Size);
    }
    return N6QueryFinish(&q);
}

}  // namespace

NDIS_STATUS N6QueryOidDot11ErpPbccOptionEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, FALSE, kBooleanLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11DsssOfdmOptionImplemented(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, FALSE, kBooleanLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11DsssOfdmOptionEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, FALSE, kBooleanLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11ShortSlotTimeOptionImplemented(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, TRUE, kBooleanLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11ShortSlotTimeOptionEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, TRUE, kBooleanLen, N6_OTHER_REFUSED, 0);
}

// The power-save mode set through the same OID is not reported: the answer is always "no power saving".
NDIS_STATUS N6QueryOidDot11PowerMgmtRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, kNoPowerSaving, kUlongLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11HardwarePhyState(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pAd->HwRadio, kBooleanLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11MediaStreamingEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, RequestPort(pAd, pNdisRequest)->bMediaStreamingEnabled,
                            kBooleanLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11UnreachableDetectionThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, RequestPort(pAd, pNdisRequest)->UnreachableDetectionThreshold,
                            kUlongLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11ExtstaCapability(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return WrittenRecordQuery(pAd, pNdisRequest, __func__, kExtStaCapabilityLen, [](PUCHAR pOut) {
        for (ULONG i = 0; i < sizeof(kExtStaCapabilityValues) / sizeof(ULONG); i++)
            KxPutLe32(pOut + 4 + 4 * i, kExtStaCapabilityValues[i]);
    });
}

NDIS_STATUS N6QueryOidDot11DataRateMappingTable(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return WrittenRecordQuery(pAd, pNdisRequest, __func__, kDataRateMappingLen, [](PUCHAR pOut) {
        KxPutLe16(pOut + 2, kDataRateMappingTableSize);
        KxPutLe32(pOut + offsetof(DOT11_DATA_RATE_MAPPING_TABLE, uDataRateMappingLength), kDataRateMappingCount);
        for (ULONG i = 0; i < kDataRateMappingCount; i++) {
            DOT11_DATA_RATE_MAPPING_ENTRY e;
            e.ucDataRateIndex = kDataRateMapping[i];
            e.ucDataRateFlag = 0;
            e.usDataRateValue = kDataRateMapping[i];
            PlatformMoveMemory(pOut + kDataRateMappingEntriesOffset + kDataRateMappingEntryLen * i, &e, sizeof(e));
        }
    });
}

// One byte, the low byte of the enabled QoS protocols (bit 0 WMM, bit 1 802.11e), without an object header.
NDIS_STATUS N6QueryOidDot11QosParams(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, RequestPort(pAd, pNdisRequest)->QosParams & 0xFF, kBooleanLen,
                            N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11PermanentAddress(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryRefuse(&q);
    N6QueryRecord(&q, pAd->PermanentAddress, MAC_ADDR_LEN);
    return N6QueryFinish(&q);
}

// The port's own address, on every port: other ports get it directly, with both counts 6.
NDIS_STATUS N6QueryOidDot11CurrentAddress(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (N6QueryStart(pAd, pNdisRequest, __func__, &q)) {
        N6QueryRecord(&q, q.pPort->CurrentAddress, MAC_ADDR_LEN);
    } else if (N6QueryHasRoom(&q, MAC_ADDR_LEN, NDIS_STATUS_INVALID_LENGTH)) {
        PlatformMoveMemory(q.InformationBuffer, q.pPort->CurrentAddress, MAC_ADDR_LEN);
        N6QuerySetBytesWritten(&q, MAC_ADDR_LEN);
        pNdisRequest->DATA.QUERY_INFORMATION.BytesNeeded = MAC_ADDR_LEN;
    }
    return N6QueryFinish(&q);
}

// The packed addresses of the port's multicast list, with its own tail: BytesNeeded is always the list's
// size; a shorter buffer gets BUFFER_TOO_SHORT with BytesWritten untouched.
NDIS_STATUS N6QueryOidDot11MulticastList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryRefuse(&q);
    auto& info = pNdisRequest->DATA.QUERY_INFORMATION;
    const ULONG count =
        q.pPort->MulticastAddressCount <= MAX_NUM_OF_MULTICAST ? q.pPort->MulticastAddressCount : MAX_NUM_OF_MULTICAST;
    const ULONG size = MAC_ADDR_LEN * count;
    info.BytesNeeded = size;
    if (q.InformationBufferLength < size) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID, "%s: %u bytes needed, %u given\n", __func__, size,
                 q.InformationBufferLength);
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    if (size != 0) PlatformMoveMemory(q.InformationBuffer, q.pPort->MulticastAddressList, size);
    info.BytesWritten = size;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS N6QueryOidDot11RtsThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, RequestPort(pAd, pNdisRequest)->RtsThreshold, kUlongLen,
                            N6_OTHER_NOTHING, 0);
}
