// The native Wi-Fi PHY, regulatory and rate queries: the rate sets of the current PHY record, the PHY
// types of the port's wireless mode, and the fixed answers of this radio. Other ports are refused, but
// for the operational rate set and the current frequency, which answer nothing.
#include "driver/byte_order.h"
#include "driver/frame/n6_nic_power.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/oid/oid_query.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/ndis/dot11_records.h"
#include "platform/trace/trace.h"

namespace {

// Reports radio properties to the operating system, partly from the current PHY record and partly
// from constants. Single numbers go through N6QueryScalarOid or CheckedUlongQuery, and properties
// without an answer go through NotSupportedQuery, which picks between two error statuses. The
// handlers that return rate sets, PHY types or regulatory domains fill the caller's buffer
// themselves. These set BytesWritten directly and leave QueryLength at 0, so that N6QueryFinish
// returns the status without copying over their result.
constexpr ULONG kBooleanLen = 1;
constexpr ULONG kUlongLen = 4;
constexpr ULONG kRegDomainOther = 0;       // DOT11_REG_DOMAIN_OTHER
constexpr ULONG kTempType1 = 1;            // dot11_temp_type_1
constexpr ULONG kDiversityDynamic = 3;     // dot11_diversity_support_dynamic
constexpr ULONG kCurrentTxPowerLevel = 1;  // the first of the supported levels
constexpr LONG kEdThreshold = -65;         // dBm
constexpr ULONG kRfUsage = 10;             // percent
constexpr ULONG kFrequencyBandsLowerAndMiddle = 3;
constexpr ULONG kSupportedPowerLevelsLen = 36;  // DOT11_SUPPORTED_POWER_LEVELS
constexpr ULONG kAntennaListNeeded = 16;        // an antenna or diversity list with one entry
constexpr ULONG kAntennaListCheck = 8;          // what the antenna queries compare the buffer with
constexpr ULONG kRegDomainsHeaderLen = offsetof(DOT11_REG_DOMAINS_SUPPORT_VALUE, dot11RegDomainValue);
constexpr ULONG kRegDomainsNeeded = sizeof(DOT11_REG_DOMAINS_SUPPORT_VALUE);  // with one value

// The PHY record of the port's current PHY id (kept below the supported count by its set request).
const PHY_MIB& CurrentPhyMib(const N6_QUERY& q) {
    ULONG id = q.pPort->CurrentPhyId;
    // Keeps the array index in range: an id equal to MAX_NUM_PHY_TYPES or above falls back to
    // record 0. The result is a reference into the adapter's configuration, not a copy.
    if (id >= MAX_NUM_PHY_TYPES) id = 0;
    return q.pAd->pNicCfg->PhyMib[id];
}

// A station-type port answers a fixed status once the buffer holds Checked bytes (otherwise Needed and
// INVALID_LENGTH); other ports are refused.
NDIS_STATUS NotSupportedQuery(PADAPTER pAd, PNDIS_OID_REQUEST pRequest, const char* pName, ULONG Checked,
                              ULONG Needed) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pRequest, pName, &q)) return N6QueryRefuse(&q);
    // Checked and Needed are separate because the antenna queries test for less than they ask for.
    // With 8 and 16, a 7-byte buffer gets INVALID_LENGTH and BytesNeeded 16, while an 8-byte
    // buffer gets NOT_SUPPORTED.
    if (q.InformationBufferLength < Checked) {
        pRequest->DATA.QUERY_INFORMATION.BytesNeeded = Needed;
        q.Status = NDIS_STATUS_INVALID_LENGTH;
    } else {
        // Neither the buffer nor the counts are written on this path, and the failed status keeps
        // N6QueryFinish from copying.
        q.Status = NDIS_STATUS_NOT_SUPPORTED;
    }
    return N6QueryFinish(&q);
}

// A constant ULONG checked for room before the common tail (temperature type, diversity support).
NDIS_STATUS CheckedUlongQuery(PADAPTER pAd, PNDIS_OID_REQUEST pRequest, const char* pName, ULONG Value) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pRequest, pName, &q)) return N6QueryRefuse(&q);
    // A short buffer ends as it would with N6QueryScalarOid, with BytesNeeded 4 and
    // INVALID_LENGTH, but the value is neither staged nor traced.
    if (N6QueryHasRoom(&q, kUlongLen, NDIS_STATUS_INVALID_LENGTH)) N6QueryScalar(&q, Value, kUlongLen);
    return N6QueryFinish(&q);
}

}  // namespace

NDIS_STATUS N6QueryOidDot11OperationalRateSet(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    // Finishing instead of refusing makes other ports return success with no data, because nothing
    // has been staged yet.
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryFinish(&q);
    if (N6QueryHasRoom(&q, DOT11_RATE_SET_LEN, NDIS_STATUS_INVALID_LENGTH)) {
        // The reply has a fixed size, so the slots after the last rate must be zero rather than
        // hold old buffer contents.
        PlatformZeroMemory(q.InformationBuffer, q.InformationBufferLength);
        const DOT11_RATE_SET& rates = CurrentPhyMib(q).OperationalRateSet;
        // The stored length is capped at the size of the rate array, so a larger value can neither
        // read past the record nor write past the checked room.
        const ULONG count =
            rates.uRateSetLength < DOT11_RATE_SET_MAX_LENGTH ? rates.uRateSetLength : DOT11_RATE_SET_MAX_LENGTH;
        // The rates start at offset 4, behind the four-byte count stored below.
        for (ULONG i = 0; i < count; ++i) q.InformationBuffer[4 + i] = rates.ucRateSet[i];
        KxPutLe32(q.InformationBuffer, count);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "%s: PHY id %u, %u rates\n", __func__, q.pPort->CurrentPhyId,
                 count);
        // The full record length is reported however many rates are valid; the reader takes the
        // number from the count field.
        N6QuerySetBytesWritten(&q, DOT11_RATE_SET_LEN);
    }
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidDot11SupportedPhyTypes(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryRefuse(&q);
    if (N6QueryHasRoom(&q, DOT11_SUPPORTED_PHY_TYPES_HEADER_LEN, NDIS_STATUS_INVALID_LENGTH)) {
        // Clearing comes after the room check, which stores BytesNeeded when it fails.
        N6QueryClearCounts(&q);
        // Whole four-byte entries that fit behind the header. The check above keeps the
        // subtraction from wrapping, and a partial entry is dropped: 10 bytes after the header
        // give room for 2.
        const ULONG room = (q.InformationBufferLength - DOT11_SUPPORTED_PHY_TYPES_HEADER_LEN) / 4;
        auto* pTypes = reinterpret_cast<DOT11_SUPPORTED_PHY_TYPES*>(q.InformationBuffer);
        // The status of this call becomes the status of the query. Both counts are read back below
        // whatever it returns, so the call has to set them on failure as well.
        q.Status = Ndis6CommonPhyModeToDot11PhyTypes(pAd, q.pPort, room, pTypes);
        // The two counts tell a caller with a small buffer how much to allocate. If 2 of 5 types
        // were stored, BytesWritten is the header plus 8 and BytesNeeded is the header plus 20.
        N6QuerySetBytesWritten(&q, DOT11_SUPPORTED_PHY_TYPES_HEADER_LEN + 4 * pTypes->uNumOfEntries);
        pNdisRequest->DATA.QUERY_INFORMATION.BytesNeeded =
            DOT11_SUPPORTED_PHY_TYPES_HEADER_LEN + 4 * pTypes->uTotalNumOfEntries;
    }
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidDot11CurrentRegDomain(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, kRegDomainOther, kUlongLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11TempType(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return CheckedUlongQuery(pAd, pNdisRequest, __func__, kTempType1);
}

NDIS_STATUS N6QueryOidDot11DiversitySupport(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return CheckedUlongQuery(pAd, pNdisRequest, __func__, kDiversityDynamic);
}

// Checks and asks for the same 36 bytes, so a caller that supplies the requested size next gets
// NOT_SUPPORTED, not another length error.
NDIS_STATUS N6QueryOidDot11SupportedPowerLevels(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return NotSupportedQuery(pAd, pNdisRequest, __func__, kSupportedPowerLevelsLen, kSupportedPowerLevelsLen);
}

NDIS_STATUS N6QueryOidDot11CurrentTxPowerLevel(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, kCurrentTxPowerLevel, kUlongLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11CcaModeSupported(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, DOT11_CCA_MODE_CS_ONLY, kUlongLen, N6_OTHER_REFUSED, 0);
}

// Gives the same constant as the supported-modes query. The two should change together, or the
// current mode could be one that is not listed as supported.
NDIS_STATUS N6QueryOidDot11CurrentCcaMode(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, DOT11_CCA_MODE_CS_ONLY, kUlongLen, N6_OTHER_REFUSED, 0);
}

// The signed level travels as its 32-bit two's complement pattern: -65 is sent as 0xFFFFFFBF, and
// the reader has to treat it as signed. The trace prints it unsigned.
NDIS_STATUS N6QueryOidDot11EdThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, static_cast<ULONG>(kEdThreshold), kUlongLen, N6_OTHER_REFUSED,
                            0);
}

NDIS_STATUS N6QueryOidDot11RegDomainsSupportValue(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryRefuse(&q);
    // The check needs just the two counts, yet a shorter buffer is told the size of a record with
    // one value.
    if (q.InformationBufferLength < kRegDomainsHeaderLen) {
        pNdisRequest->DATA.QUERY_INFORMATION.BytesNeeded = kRegDomainsNeeded;
        q.Status = NDIS_STATUS_INVALID_LENGTH;
    } else {
        // No regulatory-domain value is reported: both counts 0.
        PlatformZeroMemory(q.InformationBuffer, q.InformationBufferLength);
        // Zeroing the buffer has already written both counts, so the reply is the header alone and
        // ends before the first value.
        N6QuerySetBytesWritten(&q, kRegDomainsHeaderLen);
        pNdisRequest->DATA.QUERY_INFORMATION.BytesNeeded = kRegDomainsHeaderLen;
    }
    return N6QueryFinish(&q);
}

// This and the next two queries share the same pair of sizes and never fill in a list: the outcome
// is a length error, NOT_SUPPORTED or a refused port.
NDIS_STATUS N6QueryOidDot11SupportedTxAntenna(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return NotSupportedQuery(pAd, pNdisRequest, __func__, kAntennaListCheck, kAntennaListNeeded);
}

NDIS_STATUS N6QueryOidDot11SupportedRxAntenna(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return NotSupportedQuery(pAd, pNdisRequest, __func__, kAntennaListCheck, kAntennaListNeeded);
}

NDIS_STATUS N6QueryOidDot11DiversitySelectionRx(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return NotSupportedQuery(pAd, pNdisRequest, __func__, kAntennaListCheck, kAntennaListNeeded);
}

NDIS_STATUS N6QueryOidDot11SupportedDataRatesValue(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    N6_QUERY q;
    if (!N6QueryStart(pAd, pNdisRequest, __func__, &q)) return N6QueryRefuse(&q);
    if (N6QueryHasRoom(&q, sizeof(DOT11_SUPPORTED_DATA_RATES_VALUE_V2), NDIS_STATUS_INVALID_LENGTH)) {
        PlatformZeroMemory(q.InformationBuffer, q.InformationBufferLength);
        const DOT11_SUPPORTED_DATA_RATES_VALUE_V2& rates = CurrentPhyMib(q).SupportedDataRatesValue;
        // Transmit rates fill the first half of the reply and receive rates the second. All slots
        // are copied, used or not, since the record carries no count.
        for (ULONG i = 0; i < MAX_NUM_SUPPORTED_RATES_V2; ++i) {
            q.InformationBuffer[i] = rates.ucSupportedTxDataRatesValue[i];
            q.InformationBuffer[MAX_NUM_SUPPORTED_RATES_V2 + i] = rates.ucSupportedRxDataRatesValue[i];
        }
        N6QuerySetBytesWritten(&q, sizeof(DOT11_SUPPORTED_DATA_RATES_VALUE_V2));
    }
    return N6QueryFinish(&q);
}

NDIS_STATUS N6QueryOidDot11RfUsage(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, kRfUsage, kUlongLen, N6_OTHER_REFUSED, 0);
}

// With a Checked size of 0 no buffer is too short, so a station-type port gets NOT_SUPPORTED at
// any length. The next two queries work the same way.
NDIS_STATUS N6QueryOidDot11MultiDomainCapabilityImplemented(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return NotSupportedQuery(pAd, pNdisRequest, __func__, 0, 0);
}

NDIS_STATUS N6QueryOidDot11MultiDomainCapabilityEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return NotSupportedQuery(pAd, pNdisRequest, __func__, 0, 0);
}

NDIS_STATUS N6QueryOidDot11CountryString(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return NotSupportedQuery(pAd, pNdisRequest, __func__, 0, 0);
}

// Other ports get success without data here, whereas N6QueryOidDot11CurrentChannel gives them the
// same channel value as a direct answer.
NDIS_STATUS N6QueryOidDot11CurrentFrequency(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    // The channel number itself, not its centre frequency.
    PPORT pPort = pAd->PortList[pNdisRequest->PortNumber];
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, pPort->Channel, kUlongLen, N6_OTHER_NOTHING, 0);
}

// The answer is a bit mask, not a number of bands: 3 combines the bits 1 and 2 for the lower and
// middle bands.
NDIS_STATUS N6QueryOidDot11FrequencyBandsSupported(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, kFrequencyBandsLowerAndMiddle, kUlongLen, N6_OTHER_REFUSED, 0);
}

// Sent as a single byte, as are the two PBCC answers below, so a one-byte buffer is enough.
NDIS_STATUS N6QueryOidDot11ShortPreambleOptionImplemented(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, TRUE, kBooleanLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11PbccOptionImplemented(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, FALSE, kBooleanLen, N6_OTHER_REFUSED, 0);
}

NDIS_STATUS N6QueryOidDot11ErpPbccOptionImplemented(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N6QueryScalarOid(pAd, pNdisRequest, __func__, FALSE, kBooleanLen, N6_OTHER_REFUSED, 0);
}
