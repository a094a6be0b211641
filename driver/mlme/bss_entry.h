// The BSS repository record and the MLME message element, as far as the frame uses them; the scanning
// and MLME layers give them their full contents.
#pragma once

#include "platform/kernel/kx_types.h"

// One BSS seen by a scan (the repository keeps 128 of them).
struct BSS_ENTRY {
    UCHAR Bssid[6];
    UCHAR Channel;
    UCHAR SsidLen;
    UCHAR Ssid[32];
    USHORT BeaconPeriod;
    USHORT CapabilityInfo;
    CHAR Rssi;
    UCHAR Reserved[3];
    ULONGLONG LastBeaconRxTime;  // system time of the last beacon; beacon processing refreshes it
};
constexpr ULONG MAX_LEN_OF_BSS_TABLE = 128;

// The scan table: the networks the scans found (pAd->ScanTab).
struct BSS_TABLE {
    UCHAR BssNr;
    BSS_ENTRY BssEntry[MAX_LEN_OF_BSS_TABLE];
};

// One message for a state machine: the machine, the message, the port and the message bytes.
constexpr ULONG MAX_LEN_OF_MLME_MSG = 2048;
struct MLME_QUEUE_ELEM {
    ULONG Machine;
    ULONG MsgType;
    ULONG MsgLen;
    ULONG PortNumber;
    UCHAR Msg[MAX_LEN_OF_MLME_MSG];
    ULONG Reserved[4];
};
static_assert(sizeof(MLME_QUEUE_ELEM) == 2080, "an MLME element is 2,080 bytes");
constexpr ULONG ASSOC_STATE_MACHINE = 1;
constexpr ULONG KX2_MLME_DISASSOC_REQ = 2;
