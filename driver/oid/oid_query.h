// The native Wi-Fi query handlers (pennoc) and the one template they share. Every handler finds port
// PortList[PortNumber] of the request, splits on its PortType (station-type ports: 1 and 3 and above;
// other ports: 0 and 2), prepares its answer and ends in the common tail, which checks the caller's buffer
// and copies. A station-type answer sets only BytesWritten (or only BytesNeeded when the buffer is short);
// the other ports get one of three fixed variants: refused (NDIS_STATUS_INVALID_OID, nothing touched),
// direct answer (both counts cleared first) or nothing (success, no data).
//
// The handlers run in the caller's context (the OID request), take no lock unless they say so, read each
// field once and keep no state between calls. They change no driver state, but for the one documented
// case of the enabled-multicast-cipher query under the group-owner condition.
#pragma once

#include "driver/frame/n6_nic_power.h"
#include "driver/frame/port.h"
#include "driver/oid/oid_table.h"

// The header and list sizes of the native 802.11 records these queries answer.
constexpr ULONG DOT11_LIST_HEADER_LEN = 12;  // object header, uNumOfEntries, uTotalNumOfEntries
constexpr ULONG DOT11_SSID_LIST_ONE_ENTRY_LEN = 48;
constexpr ULONG DOT11_RATE_SET_LEN = 132;
constexpr ULONG DOT11_SUPPORTED_PHY_TYPES_HEADER_LEN = 8;
constexpr ULONG DOT11_ASSOCIATION_INFO_LIST_HEADER_LEN = 16;
constexpr ULONG DOT11_ASSOCIATION_INFO_EX_LEN = sizeof(DOT11_ASSOCIATION_INFO_EX);
constexpr ULONG DOT11_STATISTICS_HEADER_LEN = 256;  // the object header, the TKIP count and the two MAC blocks
constexpr ULONG DOT11_STATISTICS_MIN_LEN = 400;     // room for one PHY block
constexpr ULONG NDIS_LINK_PARAMETERS_LEN = 32;
constexpr ULONG DOT11_PHY_ID_LIST_ONE_ENTRY_LEN = 16;
constexpr ULONG DOT11_IBSS_PARAMS_FIXED_LEN = 16;

// What a query handler does on a port that is not of station type.
enum N6_OTHER_PORTS { N6_OTHER_REFUSED, N6_OTHER_DIRECT, N6_OTHER_NOTHING };

// The working values of one query (all of the call's own).
struct N6_QUERY {
    PADAPTER pAd;
    PPORT pPort;
    PNDIS_OID_REQUEST pRequest;
    const char* pName;  // the handler's name, for the traces
    ULONG PortType;
    NDIS_OID Oid;
    PUCHAR InformationBuffer;
    ULONG InformationBufferLength;
    ULONG QueryValue;       // a scalar answer (a BOOLEAN in its low byte)
    ULONG QueryLength;      // bytes the common tail copies (0: nothing)
    const void* QueryData;  // where the common tail copies from (QueryValue unless a record)
    NDIS_STATUS Status;
};

// Template: fills *pQuery from the request and traces the handler's name. TRUE for a
// station-type port.
BOOLEAN N6QueryStart(PADAPTER pAd, PNDIS_OID_REQUEST pRequest, const char* pName, N6_QUERY* pQuery);
// The refused variant: traces the OID and the port type and answers NDIS_STATUS_INVALID_OID.
NDIS_STATUS N6QueryRefuse(N6_QUERY* pQuery);
// Sets BytesWritten and BytesNeeded to 0 (the first step of a direct answer).
void N6QueryClearCounts(N6_QUERY* pQuery);
// The direct variant: clears both counts, then writes the Size bytes of pAnswer into the caller's buffer
// (BytesWritten = Size), or, on a shorter buffer, sets BytesNeeded = Size and INVALID_LENGTH.
void N6QueryDirect(N6_QUERY* pQuery, const void* pAnswer, ULONG Size);
// A scalar answer of Size bytes (1 or 4) for the common tail.
void N6QueryScalar(N6_QUERY* pQuery, ULONG Value, ULONG Size);
// A record of the port for the common tail.
void N6QueryRecord(N6_QUERY* pQuery, const void* pRecord, ULONG Size);
// TRUE when the caller's buffer holds Size bytes; otherwise BytesNeeded = Size and the status ShortStatus.
BOOLEAN N6QueryHasRoom(N6_QUERY* pQuery, ULONG Size, NDIS_STATUS ShortStatus);
// Clears the whole caller's buffer and writes an NDIS_OBJECT_HEADER (type 0x80, revision 1, Size).
void N6QueryBeginRecord(N6_QUERY* pQuery, USHORT Size);
// Sets BytesWritten of the request.
void N6QuerySetBytesWritten(N6_QUERY* pQuery, ULONG BytesWritten);
// The common tail (only while the status is success) and the exit trace; the final status.
NDIS_STATUS N6QueryFinish(N6_QUERY* pQuery);

// A scalar query on the template: StationValue (Size bytes) on a station-type port; on the other ports
// the variant Other, a direct answer being OtherValue.
NDIS_STATUS N6QueryScalarOid(PADAPTER pAd, PNDIS_OID_REQUEST pRequest, const char* pName, ULONG StationValue,
                             ULONG Size, N6_OTHER_PORTS Other, ULONG OtherValue);

// ---- Station and MAC attributes (oid_query_native.cpp) -------------------------------------------------
NDIS_STATUS N6QueryOidDot11NicPowerState(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11AutoConfigEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11CurrentOperationMode(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11DesiredSsidList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11CurrentChannel(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11SafeModeEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11CurrentPhyId(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidPnpQueryPower(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11MpduMaxLength(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11OperationModeCapability(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11AtimWindow(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11OptionalCapability(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11CurrentOptionalCapability(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11StationId(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11MacAddress(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11ShortRetryLimit(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11LongRetryLimit(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11FragmentationThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11MaxTransmitMsduLifetime(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11MaxReceiveLifetime(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);

// ---- PHY, regulatory and rate attributes (oid_query_phy.cpp) -------------------------------------------
NDIS_STATUS N6QueryOidDot11OperationalRateSet(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11SupportedPhyTypes(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11CurrentRegDomain(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11TempType(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11DiversitySupport(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11SupportedPowerLevels(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11CurrentTxPowerLevel(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11CcaModeSupported(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11CurrentCcaMode(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11EdThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11RegDomainsSupportValue(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11SupportedTxAntenna(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11SupportedRxAntenna(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11DiversitySelectionRx(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11SupportedDataRatesValue(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11RfUsage(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11MultiDomainCapabilityImplemented(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11MultiDomainCapabilityEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11CountryString(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11CurrentFrequency(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11FrequencyBandsSupported(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11ShortPreambleOptionImplemented(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11PbccOptionImplemented(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11ErpPbccOptionImplemented(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);

// ---- Association, statistics and link speed (oid_query_assoc.cpp) ---------------------------------------
NDIS_STATUS N6QueryOidDot11EnumAssociationInfo(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11Statistics(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidGenLinkParameters(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11ActivePhyList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidPortState(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);

// ---- Security and connection settings (oid_query_security.cpp) ------------------------------------------
NDIS_STATUS N6QueryOidDot11ExcludedMacAddressList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11ExcludeUnencrypted(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11DesiredBssidList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11DesiredBssType(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11EnabledAuthenticationAlgorithm(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11SupportedUnicastAlgorithmPair(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11SupportedMulticastAlgorithmPair(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11EnabledUnicastCipherAlgorithm(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11EnabledMulticastCipherAlgorithm(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11CipherDefaultKeyId(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11PrivacyExemptionList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11PmkidList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11IbssParams(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11UnicastUseGroupEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11HiddenNetworkEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The group-owner condition: the station port runs the driver's own Wi-Fi Direct group owner (subtype 3,
// adapter OpMode 0, PortType 1, connection state 27 or at least 30); the port then reports itself as an
// independent network without ciphers.
BOOLEAN N6QueryIsGroupOwner(PADAPTER pAd, PPORT pPort);

// ---- Capability, option, radio and address queries (oid_query_caps.cpp) --------------------------------
NDIS_STATUS N6QueryOidDot11ErpPbccOptionEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11DsssOfdmOptionImplemented(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11DsssOfdmOptionEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11ShortSlotTimeOptionImplemented(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11ShortSlotTimeOptionEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11PowerMgmtRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11HardwarePhyState(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11MediaStreamingEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11UnreachableDetectionThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11ExtstaCapability(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11DataRateMappingTable(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11QosParams(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11PermanentAddress(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11CurrentAddress(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11MulticastList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N6QueryOidDot11RtsThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
