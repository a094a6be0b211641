// Published records that OID requests carry in their buffers: the native 802.11 records of NDIS 6 and the
// legacy 802.11 records of NDIS 5.1 that the shared query handlers answer. Each is packed, with its size and
// the offsets of its fields checked, so that a handler fills a local copy by field name and moves it into
// (or out of) the caller's buffer, which has no alignment of its own. Values are little-endian, as the
// machines these records are exchanged on.
#pragma once

#include <cstddef>

#include "platform/ndis/dot11.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/ndis/dot11_stats.h"

#pragma pack(push, 1)

// DOT11_ASSOCIATION_STATE.
enum DOT11_ASSOCIATION_STATE : ULONG {
    dot11_assoc_state_zero = 0,
    dot11_assoc_state_unauth_unassoc = 1,
    dot11_assoc_state_auth_unassoc = 2,
    dot11_assoc_state_auth_assoc = 3,
};
static_assert(DOT11_ASSOC_STATE_UNAUTH_UNASSOC == dot11_assoc_state_unauth_unassoc);
static_assert(DOT11_ASSOC_STATE_AUTH_UNASSOC == dot11_assoc_state_auth_unassoc);
static_assert(DOT11_ASSOC_STATE_AUTH_ASSOC == dot11_assoc_state_auth_assoc);

// One entry of OID_DOT11_ENUM_ASSOCIATION_INFO's list.
struct DOT11_ASSOCIATION_INFO_EX {
    DOT11_MAC_ADDRESS PeerMacAddress;
    DOT11_MAC_ADDRESS BSSID;
    USHORT usCapabilityInformation;
    USHORT usListenInterval;
    UCHAR ucPeerSupportedRates[255];
    UCHAR Pad1;
    USHORT usAssociationID;
    UCHAR Pad2[2];
    DOT11_ASSOCIATION_STATE dot11AssociationState;
    ULONG dot11PowerMode;  // DOT11_POWER_MODE
    UCHAR Pad3[4];
    LONGLONG liAssociationUpTime;
    ULONGLONG ullNumOfTxPacketSuccesses;
    ULONGLONG ullNumOfTxPacketFailures;
    ULONGLONG ullNumOfRxPacketSuccesses;
    ULONGLONG ullNumOfRxPacketFailures;
};
static_assert(sizeof(DOT11_ASSOCIATION_INFO_EX) == 328);
static_assert(offsetof(DOT11_ASSOCIATION_INFO_EX, BSSID) == 6);
static_assert(offsetof(DOT11_ASSOCIATION_INFO_EX, usCapabilityInformation) == 12);
static_assert(offsetof(DOT11_ASSOCIATION_INFO_EX, usListenInterval) == 14);
static_assert(offsetof(DOT11_ASSOCIATION_INFO_EX, ucPeerSupportedRates) == 16);
static_assert(offsetof(DOT11_ASSOCIATION_INFO_EX, usAssociationID) == 272);
static_assert(offsetof(DOT11_ASSOCIATION_INFO_EX, dot11AssociationState) == 276);
static_assert(offsetof(DOT11_ASSOCIATION_INFO_EX, dot11PowerMode) == 280);
static_assert(offsetof(DOT11_ASSOCIATION_INFO_EX, liAssociationUpTime) == 288);
static_assert(offsetof(DOT11_ASSOCIATION_INFO_EX, ullNumOfRxPacketFailures) == 320);

// The PHY part of a DOT11_BSS_ENTRY: the centre frequency of a non-FHSS network, or the hopping set.
struct DOT11_BSS_ENTRY_PHY_SPECIFIC_INFO_FHSS {
    ULONG uHopPattern;
    ULONG uHopSet;
    ULONG uDwellTime;
};
union DOT11_BSS_ENTRY_PHY_SPECIFIC_INFO {
    ULONG uChCenterFrequency;
    DOT11_BSS_ENTRY_PHY_SPECIFIC_INFO_FHSS FHSS;
};
static_assert(sizeof(DOT11_BSS_ENTRY_PHY_SPECIFIC_INFO) == 12);

// One network of OID_DOT11_ENUM_BSS_LIST, without its element bytes (ucBuffer, uBufferLength of them, at
// DOT11_BSS_ENTRY_BUFFER_OFFSET).
struct DOT11_BSS_ENTRY {
    ULONG uPhyId;
    DOT11_BSS_ENTRY_PHY_SPECIFIC_INFO PhySpecificInfo;
    DOT11_MAC_ADDRESS dot11BSSID;
    UCHAR Pad1[2];
    ULONG dot11BSSType;  // DOT11_BSS_TYPE
    LONG lRSSI;
    ULONG uLinkQuality;
    BOOLEAN bInRegDomain;
    UCHAR Pad2;
    USHORT usBeaconPeriod;
    ULONGLONG ullTimestamp;
    ULONGLONG ullHostTimestamp;
    USHORT usCapabilityInformation;
    UCHAR Pad3[2];
    ULONG uBufferLength;
};
constexpr ULONG DOT11_BSS_ENTRY_BUFFER_OFFSET = 64;
static_assert(sizeof(DOT11_BSS_ENTRY) == DOT11_BSS_ENTRY_BUFFER_OFFSET);
static_assert(offsetof(DOT11_BSS_ENTRY, PhySpecificInfo) == 4);
static_assert(offsetof(DOT11_BSS_ENTRY, dot11BSSID) == 16);
static_assert(offsetof(DOT11_BSS_ENTRY, dot11BSSType) == 24);
static_assert(offsetof(DOT11_BSS_ENTRY, lRSSI) == 28);
static_assert(offsetof(DOT11_BSS_ENTRY, uLinkQuality) == 32);
static_assert(offsetof(DOT11_BSS_ENTRY, bInRegDomain) == 36);
static_assert(offsetof(DOT11_BSS_ENTRY, usBeaconPeriod) == 38);
static_assert(offsetof(DOT11_BSS_ENTRY, ullTimestamp) == 40);
static_assert(offsetof(DOT11_BSS_ENTRY, ullHostTimestamp) == 48);
static_assert(offsetof(DOT11_BSS_ENTRY, usCapabilityInformation) == 56);
static_assert(offsetof(DOT11_BSS_ENTRY, uBufferLength) == 60);

// The fixed part of the scan request of OID_DOT11_SCAN_REQUEST; its variable part (ucBuffer) starts at
// DOT11_SCAN_REQUEST_V2_BUFFER_OFFSET. The record's declared size rounds the first byte of ucBuffer up to
// the next 32-bit boundary.
struct DOT11_SCAN_REQUEST_V2 {
    ULONG dot11BSSType;  // DOT11_BSS_TYPE
    DOT11_MAC_ADDRESS dot11BSSID;
    UCHAR Pad1[2];
    ULONG dot11ScanType;  // DOT11_SCAN_TYPE
    BOOLEAN bRestrictedScan;
    UCHAR Pad2[3];
    ULONG udot11SSIDsOffset;
    ULONG uNumOfdot11SSIDs;
    BOOLEAN bUseRequestIE;
    UCHAR Pad3[3];
    ULONG uRequestIDsOffset;
    ULONG uNumOfRequestIDs;
    ULONG uPhyTypeInfosOffset;
    ULONG uNumOfPhyTypeInfos;
    ULONG uIEsOffset;
    ULONG uIEsLength;
};
constexpr ULONG DOT11_SCAN_REQUEST_V2_BUFFER_OFFSET = 56;
constexpr ULONG DOT11_SCAN_REQUEST_V2_FIXED_LEN = 60;
static_assert(sizeof(DOT11_SCAN_REQUEST_V2) == DOT11_SCAN_REQUEST_V2_BUFFER_OFFSET);
static_assert(offsetof(DOT11_SCAN_REQUEST_V2, dot11ScanType) == 12);
static_assert(offsetof(DOT11_SCAN_REQUEST_V2, udot11SSIDsOffset) == 20);
static_assert(offsetof(DOT11_SCAN_REQUEST_V2, uNumOfdot11SSIDs) == 24);
static_assert(offsetof(DOT11_SCAN_REQUEST_V2, uIEsLength) == 52);

// OID_DOT11_RESET_REQUEST's input and the status written over it.
struct DOT11_RESET_REQUEST {
    ULONG dot11ResetType;  // DOT11_RESET_TYPE
    DOT11_MAC_ADDRESS dot11MacAddress;
    BOOLEAN bSetDefaultMIB;
    UCHAR Pad;
};
static_assert(sizeof(DOT11_RESET_REQUEST) == 12);
static_assert(offsetof(DOT11_RESET_REQUEST, dot11MacAddress) == 4);
static_assert(offsetof(DOT11_RESET_REQUEST, bSetDefaultMIB) == 10);

struct DOT11_STATUS_INDICATION {
    ULONG uStatusType;
    NDIS_STATUS ndisStatus;
};
static_assert(sizeof(DOT11_STATUS_INDICATION) == 8);

// OID_DOT11_STATISTICS's record with its first PHY block; a block per further PHY follows.
struct DOT11_STATISTICS {
    NDIS_OBJECT_HEADER Header;
    UCHAR Pad[4];
    ULONGLONG ullFourWayHandshakeFailures;
    ULONGLONG ullTKIPCounterMeasuresInvoked;
    ULONGLONG ullReserved;
    DOT11_MAC_FRAME_STATISTICS MacUcastCounters;
    DOT11_MAC_FRAME_STATISTICS MacMcastCounters;
    DOT11_PHY_FRAME_STATISTICS PhyCounters[1];
};
static_assert(sizeof(DOT11_STATISTICS) == 400);
static_assert(offsetof(DOT11_STATISTICS, ullFourWayHandshakeFailures) == 8);
static_assert(offsetof(DOT11_STATISTICS, ullTKIPCounterMeasuresInvoked) == 16);
static_assert(offsetof(DOT11_STATISTICS, ullReserved) == 24);
static_assert(offsetof(DOT11_STATISTICS, MacUcastCounters) == 32);
static_assert(offsetof(DOT11_STATISTICS, MacMcastCounters) == 144);
static_assert(offsetof(DOT11_STATISTICS, PhyCounters) == 256);

// The lists the native queries answer: an object header, the entries written and the entries there are,
// then the entries. Each record is declared with one entry; the caller's buffer holds as many as it counts.
struct DOT11_MAC_ADDRESS_LIST {
    NDIS_OBJECT_HEADER Header;
    ULONG uNumOfEntries;
    ULONG uTotalNumOfEntries;
    DOT11_MAC_ADDRESS MacAddrs[1];
};
static_assert(offsetof(DOT11_MAC_ADDRESS_LIST, MacAddrs) == 12);

struct DOT11_AUTH_ALGORITHM_LIST {
    NDIS_OBJECT_HEADER Header;
    ULONG uNumOfEntries;
    ULONG uTotalNumOfEntries;
    ULONG AlgorithmIds[1];  // DOT11_AUTH_ALGORITHM
};
static_assert(sizeof(DOT11_AUTH_ALGORITHM_LIST) == 16);

struct DOT11_CIPHER_ALGORITHM_LIST {
    NDIS_OBJECT_HEADER Header;
    ULONG uNumOfEntries;
    ULONG uTotalNumOfEntries;
    ULONG AlgorithmIds[1];  // DOT11_CIPHER_ALGORITHM
};
static_assert(sizeof(DOT11_CIPHER_ALGORITHM_LIST) == 16);

struct DOT11_AUTH_CIPHER_PAIR_LIST {
    NDIS_OBJECT_HEADER Header;
    ULONG uNumOfEntries;
    ULONG uTotalNumOfEntries;
    DOT11_AUTH_CIPHER_PAIR AuthCipherPairs[1];
};
static_assert(sizeof(DOT11_AUTH_CIPHER_PAIR_LIST) == 20);

struct DOT11_PHY_ID_LIST {
    NDIS_OBJECT_HEADER Header;
    ULONG uNumOfEntries;
    ULONG uTotalNumOfEntries;
    ULONG dot11PhyId[1];
};
static_assert(sizeof(DOT11_PHY_ID_LIST) == 16);

struct DOT11_DATA_RATE_MAPPING_TABLE {
    NDIS_OBJECT_HEADER Header;
    ULONG uDataRateMappingLength;
    DOT11_DATA_RATE_MAPPING_ENTRY DataRateMappingEntries[DOT11_RATE_SET_MAX_LENGTH];
};
static_assert(sizeof(DOT11_DATA_RATE_MAPPING_TABLE) == 512);
static_assert(offsetof(DOT11_DATA_RATE_MAPPING_TABLE, DataRateMappingEntries) == 8);

// OID_DOT11_REG_DOMAINS_SUPPORT_VALUE's answer (no object header).
struct DOT11_REG_DOMAIN_VALUE {
    ULONG uRegDomainsSupportIndex;
    ULONG uRegDomainsSupportValue;
};
struct DOT11_REG_DOMAINS_SUPPORT_VALUE {
    ULONG uNumOfEntries;
    ULONG uTotalNumOfEntries;
    DOT11_REG_DOMAIN_VALUE dot11RegDomainValue[1];
};
static_assert(offsetof(DOT11_REG_DOMAINS_SUPPORT_VALUE, dot11RegDomainValue) == 8);

// NDIS_802_11_CONFIGURATION of the legacy configuration query and of the utility's configuration set.
struct NDIS_802_11_CONFIGURATION_FH {
    ULONG Length;
    ULONG HopPattern;
    ULONG HopSet;
    ULONG DwellTime;
};
struct NDIS_802_11_CONFIGURATION {
    ULONG Length;
    ULONG BeaconPeriod;
    ULONG ATIMWindow;
    ULONG DSConfig;
    NDIS_802_11_CONFIGURATION_FH FHConfig;
};
static_assert(sizeof(NDIS_802_11_CONFIGURATION) == 32);
static_assert(offsetof(NDIS_802_11_CONFIGURATION, ATIMWindow) == 8);
static_assert(offsetof(NDIS_802_11_CONFIGURATION, DSConfig) == 12);
static_assert(offsetof(NDIS_802_11_CONFIGURATION, FHConfig) == 16);

// NDIS_802_11_CAPABILITY with the pairs this driver reports.
struct NDIS_802_11_AUTHENTICATION_ENCRYPTION {
    ULONG AuthModeSupported;       // NDIS_802_11_AUTHENTICATION_MODE
    ULONG EncryptStatusSupported;  // NDIS_802_11_ENCRYPTION_STATUS
};
constexpr ULONG NDIS_802_11_CAPABILITY_PAIRS = 14;
struct NDIS_802_11_CAPABILITY {
    ULONG Length;
    ULONG Version;
    ULONG NoOfPMKIDs;
    ULONG NoOfAuthEncryptPairsSupported;
    NDIS_802_11_AUTHENTICATION_ENCRYPTION AuthenticationEncryptionSupported[NDIS_802_11_CAPABILITY_PAIRS];
};
static_assert(sizeof(NDIS_802_11_CAPABILITY) == 128);
static_assert(offsetof(NDIS_802_11_CAPABILITY, AuthenticationEncryptionSupported) == 16);

#pragma pack(pop)
