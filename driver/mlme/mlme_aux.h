// The port's MLME auxiliary record: the state of the join in progress and the auto-reconnect target.
#pragma once

#include "driver/linkext/vht_ie.h"
#include "driver/mlme/bss_entry.h"
#include "driver/mlme/mlme_ie.h"
#include "driver/sta/ht_cfg.h"
#include "platform/kernel/kx_types.h"
#include "platform/ndis/dot11.h"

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
    // The sync machine's request (driver/mlme/sync_machine.cpp): the BSS type scanned for, joined or
    // formed (1 infrastructure, 2 independent, 3 any), the scan type and the SSIDs to probe for, the channel
    // the scan last tuned to, and the IBSS being formed: its capability, beacon interval (TU), ATIM window,
    // HT operation, and whether a connection start was indicated since the last reset.
    UCHAR ScanType;
    ULONG NumOfSsids;
    DOT11_SSID Ssids[4];
    UCHAR Channel;
    USHORT CapabilityInfo;
    USHORT BeaconPeriod;
    USHORT AtimWin;
    ADD_HT_INFO_IE AddHtInfo;
    UCHAR NewExtChannelOffset;
    UCHAR bStaCanRoam;
    // The AP-provided EDCA parameters, QoS capability and QBSS load of the BSS joined.
    EDCA_PARM APEdcaParm;
    UCHAR APQosCapability[sizeof(QOS_CAPABILITY_PARM)];  // a QOS_CAPABILITY_PARM
    QBSS_LOAD_PARM APQbssLoad;
    // What the join took from the chosen network's beacon or probe response (driver/mlme/sync_join.cpp) and
    // the VHT agreement (driver/mlme/peer_caps.cpp): the CF parameter set's period and maximum duration, the
    // flags word of the Quorin vendor element, the network's extended capabilities, this station's VHT
    // capabilities on the link and the network's VHT operation with the agreed width (bVhtValid: both hold
    // data).
    USHORT CfpPeriod;
    USHORT CfpMaxDuration;
    ULONG QuorinIeFlags;
    UCHAR ExtCapInfo[EXT_CAP_INFO_LEN];
    VHT_CAP_IE VhtCapability;
    VHT_OP_IE VhtOperation;
    UCHAR bVhtValid;
    // The authentication in progress (driver/sta/auth.cpp): its algorithm (0 open system, 1 shared key).
    USHORT Alg;
};
