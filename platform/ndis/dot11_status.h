// Native 802.11 status indications of NDIS 6: their status codes and the parameter records they carry.
// Every record starts with an NDIS_OBJECT_HEADER (type NDIS_OBJECT_TYPE_DEFAULT, revision 1, the size
// below); the layouts are those the operating system's native Wi-Fi stack reads.
#pragma once

#include "platform/ndis/dot11.h"
#include "platform/ndis/ndis.h"

// Pairs the codes that a miniport indicates with the fixed-layout records sent as their status
// buffers. The start and completion records bracket connection, association and roaming, while the
// others report single events. Data of variable length is not declared in the records: they
// describe it by offset and size fields. Field order and implicit padding are part of the
// interface, and the size assertions catch a change of length but not a swap of two equally sized
// fields.
constexpr NDIS_STATUS NDIS_STATUS_LINK_STATE = static_cast<NDIS_STATUS>(0x40010017);
constexpr NDIS_STATUS NDIS_STATUS_DOT11_SCAN_CONFIRM = static_cast<NDIS_STATUS>(0x40030000);
constexpr NDIS_STATUS NDIS_STATUS_DOT11_ASSOCIATION_START = static_cast<NDIS_STATUS>(0x40030002);
constexpr NDIS_STATUS NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION = static_cast<NDIS_STATUS>(0x40030003);
constexpr NDIS_STATUS NDIS_STATUS_DOT11_CONNECTION_START = static_cast<NDIS_STATUS>(0x40030004);
constexpr NDIS_STATUS NDIS_STATUS_DOT11_CONNECTION_COMPLETION = static_cast<NDIS_STATUS>(0x40030005);
constexpr NDIS_STATUS NDIS_STATUS_DOT11_ROAMING_START = static_cast<NDIS_STATUS>(0x40030006);
constexpr NDIS_STATUS NDIS_STATUS_DOT11_ROAMING_COMPLETION = static_cast<NDIS_STATUS>(0x40030007);
constexpr NDIS_STATUS NDIS_STATUS_DOT11_DISASSOCIATION = static_cast<NDIS_STATUS>(0x40030008);
constexpr NDIS_STATUS NDIS_STATUS_DOT11_TKIP_MIC_FAILURE = static_cast<NDIS_STATUS>(0x40030009);
constexpr NDIS_STATUS NDIS_STATUS_DOT11_PHY_STATE_CHANGED = static_cast<NDIS_STATUS>(0x4003000B);
constexpr NDIS_STATUS NDIS_STATUS_DOT11_LINK_QUALITY = static_cast<NDIS_STATUS>(0x4003000C);

constexpr UCHAR DOT11_STATUS_PARAMETERS_REVISION_1 = 1;
// The unknown value is not zero, so a zero-filled completion record does not express it; DSInfo
// has to be set explicitly.
constexpr ULONG DOT11_DS_UNKNOWN = 2;
// These outcomes go with DOT11_ASSOC_STATUS_CANDIDATE_LIST_EXHAUSTED in dot11.h; the list is split
// between the two headers.
constexpr ULONG DOT11_ASSOC_STATUS_SUCCESS = 0;
constexpr ULONG DOT11_ASSOC_STATUS_UNREACHABLE = 2;
constexpr ULONG DOT11_ASSOC_STATUS_ROAMING_ADHOC = 13;

// AdhocBSSID ends at offset 14, so two padding bytes precede AdhocSSID at 16.
struct DOT11_CONNECTION_START_PARAMETERS {
    NDIS_OBJECT_HEADER Header;
    ULONG BSSType;  // DOT11_BSS_TYPE
    DOT11_MAC_ADDRESS AdhocBSSID;
    DOT11_SSID AdhocSSID;
};
static_assert(sizeof(DOT11_CONNECTION_START_PARAMETERS) == 52);

struct DOT11_CONNECTION_COMPLETION_PARAMETERS {
    NDIS_OBJECT_HEADER Header;
    ULONG uStatus;
};
static_assert(sizeof(DOT11_CONNECTION_COMPLETION_PARAMETERS) == 8);

// Two padding bytes after MacAddr put SSID at 12, and the 36-byte SSID puts the vendor data's
// offset and size at 48 and 52.
struct DOT11_ASSOCIATION_START_PARAMETERS {
    NDIS_OBJECT_HEADER Header;
    DOT11_MAC_ADDRESS MacAddr;
    DOT11_SSID SSID;
    ULONG uIHVDataOffset;
    ULONG uIHVDataSize;
};
static_assert(sizeof(DOT11_ASSOCIATION_START_PARAMETERS) == 56);

// Each offset and size pair locates one block of bytes, so both fields must be filled together.
// Padding follows MacAddr, the two reassociation flags and ucActiveQoSProtocol, which puts uStatus
// at 12, uAssocReqOffset at 20 and DSInfo at 76.
struct DOT11_ASSOCIATION_COMPLETION_PARAMETERS {
    NDIS_OBJECT_HEADER Header;
    DOT11_MAC_ADDRESS MacAddr;
    ULONG uStatus;
    BOOLEAN bReAssocReq;
    BOOLEAN bReAssocResp;
    ULONG uAssocReqOffset;
    ULONG uAssocReqSize;
    ULONG uAssocRespOffset;
    ULONG uAssocRespSize;
    ULONG uBeaconOffset;
    ULONG uBeaconSize;
    ULONG uIHVDataOffset;
    ULONG uIHVDataSize;
    ULONG AuthAlgo;         // DOT11_AUTH_ALGORITHM
    ULONG UnicastCipher;    // DOT11_CIPHER_ALGORITHM
    ULONG MulticastCipher;  // DOT11_CIPHER_ALGORITHM
    ULONG uActivePhyListOffset;
    ULONG uActivePhyListSize;
    BOOLEAN bFourAddressSupported;
    BOOLEAN bPortAuthorized;
    UCHAR ucActiveQoSProtocol;
    ULONG DSInfo;  // DOT11_DS_INFO
    ULONG uEncapTableOffset;
    ULONG uEncapTableSize;
};
static_assert(sizeof(DOT11_ASSOCIATION_COMPLETION_PARAMETERS) == 88);

// This has the same 52 bytes as the connection start record but not the same layout: without
// BSSType, AdhocSSID starts at 12 instead of 16, and uRoamingReason fills the last four bytes.
struct DOT11_ROAMING_START_PARAMETERS {
    NDIS_OBJECT_HEADER Header;
    DOT11_MAC_ADDRESS AdhocBSSID;
    DOT11_SSID AdhocSSID;
    ULONG uRoamingReason;
};
static_assert(sizeof(DOT11_ROAMING_START_PARAMETERS) == 52);

struct DOT11_ROAMING_COMPLETION_PARAMETERS {
    NDIS_OBJECT_HEADER Header;
    ULONG uStatus;
};
static_assert(sizeof(DOT11_ROAMING_COMPLETION_PARAMETERS) == 8);

struct DOT11_DISASSOCIATION_PARAMETERS {
    NDIS_OBJECT_HEADER Header;
    DOT11_MAC_ADDRESS MacAddr;
    ULONG uReason;
    ULONG uIHVDataOffset;
    ULONG uIHVDataSize;
};
static_assert(sizeof(DOT11_DISASSOCIATION_PARAMETERS) == 24);

// Three padding bytes follow the flag to align uKeyIndex at 8, and two more at the end round 18
// bytes up to 20.
struct DOT11_TKIP_MIC_FAILURE_PARAMETERS {
    NDIS_OBJECT_HEADER Header;
    BOOLEAN bDefaultKeyFailure;
    ULONG uKeyIndex;
    DOT11_MAC_ADDRESS PeerMac;
};
static_assert(sizeof(DOT11_TKIP_MIC_FAILURE_PARAMETERS) == 20);

struct DOT11_PHY_STATE_PARAMETERS {
    NDIS_OBJECT_HEADER Header;
    ULONG uPhyId;
    BOOLEAN bHardwarePhyState;
    BOOLEAN bSoftwarePhyState;
};
static_assert(sizeof(DOT11_PHY_STATE_PARAMETERS) == 12);

// Only the header of a variable list: the DOT11_LINK_QUALITY_ENTRY elements lie where
// uLinkQualityListOffset says.
struct DOT11_LINK_QUALITY_PARAMETERS {
    NDIS_OBJECT_HEADER Header;
    ULONG uLinkQualityListSize;
    ULONG uLinkQualityListOffset;
};
static_assert(sizeof(DOT11_LINK_QUALITY_PARAMETERS) == 12);

// A list element, so it has no object header. All its members are byte-sized, so entries follow
// each other at 7-byte steps without padding; three of them take 21 bytes.
struct DOT11_LINK_QUALITY_ENTRY {
    DOT11_MAC_ADDRESS PeerMacAddr;
    UCHAR ucLinkQuality;
};
static_assert(sizeof(DOT11_LINK_QUALITY_ENTRY) == 7);

constexpr UCHAR NDIS_LINK_STATE_REVISION_1 = 1;
// The two states end at offset 12, and the alignment leaves four bytes before XmitLinkSpeed at 16.
// Without it, a target that aligns 64-bit integers to 4 bytes would place the speed at 12 and
// shrink the record to 36 bytes.
struct NDIS_LINK_STATE {
    NDIS_OBJECT_HEADER Header;
    NDIS_MEDIA_CONNECT_STATE MediaConnectState;
    NDIS_MEDIA_DUPLEX_STATE MediaDuplexState;
    alignas(8) ULONG64 XmitLinkSpeed;  // 8-byte aligned in both word sizes, as the system lays it out
    alignas(8) ULONG64 RcvLinkSpeed;
    ULONG PauseFunctions;  // NDIS_SUPPORTED_PAUSE_FUNCTIONS
    ULONG AutoNegotiationFlags;
};
static_assert(sizeof(NDIS_LINK_STATE) == 40);
