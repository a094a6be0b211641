// The port's MLME auxiliary record: the state of the join in progress and the auto-reconnect target.
#pragma once

#include "driver/mlme/bss_entry.h"
#include "driver/sta/ht_cfg.h"
#include "platform/kernel/kx_types.h"

struct MLME_AUX {
    UCHAR AutoReconnectSsid[32];  // a length of 32 with an all-zero SSID means there is none
    UCHAR AutoReconnectSsidLen;
    UCHAR AutoReconnectSsidTail;  // the byte after the SSID, cleared with it
    BOOLEAN bAutoReconnectInProgress;
    UCHAR bRoamStartIndicated;  // a roaming start was indicated and its completion has not been
    USHORT Aid;                 // the association ID the AP gave
    // The network being joined: its legacy rate sets and its HT Capabilities body (length 0: none offered).
    UCHAR SupRate[12];
    UCHAR SupRateLen;
    UCHAR ExtRate[12];
    UCHAR ExtRateLen;
    HT_CAPABILITY_IE HtCapability;
    UCHAR HtCapabilityLen;
    // The network being joined (the BSS table keeps its entry when the table is full), and its candidate
    // and roaming tables; bWCN: a candidate was taken although its privacy differs from a WEP request.
    UCHAR Ssid[32];
    UCHAR SsidLen;
    UCHAR Bssid[6];
    ULONG BssType;  // 1 infrastructure, 2 independent
    ULONG BssIdx;   // the candidate of SsidBssTab being joined
    BOOLEAN bWCN;
    BSS_TABLE SsidBssTab;
    BSS_TABLE RoamTab;
};
