// The Wi-Fi Direct tables of the control block: peers (30), persistent groups (8, the utility's layout),
// credentials (2) and discovered devices (30). An index is a byte; P2P_NO_ENTRY (255) names no entry.
#pragma once

#include "driver/frame/platform_services.h"

constexpr UCHAR P2P_NO_ENTRY = 255;
constexpr UCHAR MAX_P2P_GROUP_SIZE = 30;  // peer table
constexpr UCHAR MAX_P2P_DISCOVERY_SIZE = 30;
constexpr UCHAR MAX_P2P_TABLE_SIZE = 8;  // persistent table
constexpr UCHAR MAX_P2P_CREDENTIAL_SIZE = 2;
constexpr UCHAR P2P_GENERAL_TOKEN_MAX = 245;
constexpr ULONG P2P_DISCO_IE_MAX = 2048;

// P2pFlag bits of a peer.
constexpr UCHAR P2PFLAG_PROVISIONED = 0x01;
constexpr UCHAR P2PFLAG_INVITATION_OFFERED = 0x02;
constexpr UCHAR P2PFLAG_CLIENT_DISCOVERABLE = 0x04;
constexpr UCHAR P2PFLAG_PASSED_NEGO_REQ = 0x08;
constexpr UCHAR P2PFLAG_GOT_INVITE_REQ = 0x10;
// The peer is known only from another device's Group Info or from a frame it sent unasked: its slot is the
// first to go when the table is full.
constexpr UCHAR P2PFLAG_HEARSAY = 0x20;

// Rule of a peer: it is (to become) the group owner, or this device would be.
constexpr UCHAR P2P_IS_GO = 1;
constexpr UCHAR P2P_IS_CLIENT = 2;

struct P2P_CLIENT_ENTRY {
    ULONG P2pClientState;  // P2P_CLIENT_STATE; 0 a free slot
    UCHAR MyGOIndex;
    UCHAR P2pFlag;
    UCHAR NoAIndex;
    UCHAR DialogToken;
    UCHAR GeneralToken;
    UCHAR StateCount;
    UCHAR Rule;
    UCHAR DevCap;
    UCHAR GrpCap;
    USHORT ConfigMethod;
    UCHAR Ssid[32];
    UCHAR SsidLen;
    UCHAR GoIntent;
    UCHAR DevAddr[6];
    UCHAR InterfaceAddr[6];
    UCHAR bssid[6];
    UCHAR PrimaryDevType[8];
    UCHAR NumSecondaryType;
    UCHAR SecondaryDevType[32];
    UCHAR RegClass;
    UCHAR OpChannel;
    UCHAR DeviceName[32];
    ULONG DeviceNameLen;
    UCHAR ConfigTimeOut;
    // Periods since this device's Invitation Request into its running group first went out unanswered; 0 when
    // none waits for its answer.
    UCHAR InviteWait;
    UCHAR ListenChannel;
    UCHAR CTWindow;
    UCHAR GoDiscoCount;
    UCHAR ServiceToken;  // the dialog token of this device's service query in flight to the peer; 0 none
};

// One stored persistent group, in the byte layout the utility hands over (132 bytes).
#pragma pack(push, 1)
struct P2P_PERSISTENT_ENTRY {
    UCHAR Valid;
    UCHAR MyRule;        // 1 this device was the group owner, 2 a client
    UCHAR Addr[6];       // the group owner's device address
    UCHAR Profile[124];  // the group's WSC_PROFILE credential
};
// The vendor buffer of the persistent table: count byte, 3 reserved, 8 entries.
struct P2P_PERSISTENT_TABLE_BUFFER {
    UCHAR Count;
    UCHAR Reserved[3];
    P2P_PERSISTENT_ENTRY Entry[MAX_P2P_TABLE_SIZE];
};
#pragma pack(pop)
static_assert(sizeof(P2P_PERSISTENT_ENTRY) == 132, "a persistent entry is 132 bytes");
static_assert(sizeof(P2P_PERSISTENT_TABLE_BUFFER) == 1060, "the persistent table buffer is 1,060 bytes");
// Offsets of the credential within an entry's profile (entry offset - 8).
constexpr ULONG P2P_PERST_PROFILE_SSID_LEN = 0;  // 4-byte little-endian length; its low byte is used
constexpr ULONG P2P_PERST_PROFILE_SSID = 4;
constexpr ULONG P2P_PERST_PROFILE_KEY_LEN = 48;  // 4-byte little-endian length
constexpr ULONG P2P_PERST_PROFILE_KEY = 52;

struct P2P_CREDENTIAL_ENTRY {
    UCHAR Valid;
    UCHAR Addr[6];
};

struct P2P_DISCO_ENTRY {
    UCHAR Valid;
    UCHAR TransmitterAddr[6];
    UCHAR BssType;
    UCHAR DevAddr[6];
    ULONG PhyId;
    USHORT BeaconPeriod;
    ULONGLONG BeaconHostTimestamp;
    ULONGLONG ProbeRspHostTimestamp;
    USHORT CapabilityInfo;
    UCHAR BeaconIEs[P2P_DISCO_IE_MAX];
    USHORT BeaconIELen;
    UCHAR ProbeRspIEs[P2P_DISCO_IE_MAX];
    USHORT ProbeRspIELen;
    UCHAR ListenChannel;
    UCHAR OpChannel;
    ULONG AgeCount;
    UCHAR DevCap;
    UCHAR GrpCap;
    UCHAR InterfaceAddr[6];
    UCHAR Ssid[32];
    UCHAR SsidLen;
    UCHAR PrimaryDevType[8];
    UCHAR NumSecondaryType;
    UCHAR SecondaryDevType[32];
};

struct P2P_TABLE {
    P2P_CLIENT_ENTRY Client[MAX_P2P_GROUP_SIZE];
    P2P_DISCO_ENTRY DiscoEntry[MAX_P2P_DISCOVERY_SIZE];
};

// Address classes of the table operations.
BOOLEAN P2pIsZeroAddr(const UCHAR* pAddr);
BOOLEAN P2pIsGroupAddr(const UCHAR* pAddr);  // broadcast included
