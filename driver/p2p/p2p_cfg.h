// P2PCfg: a port's Wi-Fi Direct configuration and state (embedded in the PORT). The Wi-Fi Direct layer
// fills it; the command dispatcher reads the group-owner state and keeps the software TBTT timers.
#pragma once

#include "driver/frame/platform_services.h"

// P2PDiscoProvState values.
constexpr UCHAR P2P_DISABLE = 0;
constexpr UCHAR P2P_SEARCH = 4;
constexpr UCHAR P2P_LISTEN = 7;

// P2pMsState values (0 at initialisation).
constexpr ULONG P2pMs_STATE_IDLE = 41;
constexpr ULONG P2pMs_STATE_FORMATION = 43;

// The group owner's notice-of-absence schedule (TSF values: the low 32 bits of the chip's microsecond TSF).
struct P2P_NOA_SCHEDULE {
    UCHAR Count;     // 255 continuous, 1-254 absences left
    ULONG Duration;  // microseconds
    ULONG Interval;  // microseconds
    ULONG StartTime;
};

// What the infrastructure access point the station joins says about Wi-Fi Direct (P2P Manageability,
// Minor Reason, Channel Usage and Country of its beacon or deauthentication).
struct P2P_MANAGED_PARM {
    UCHAR APBssid[6];
    UCHAR APCountry[6];
    UCHAR APP2pManageability;  // 255: the access point sent none
    UCHAR MinorReason;
    UCHAR ChannelUsage;
    UCHAR TotalNumOfP2pAttribute;
};

struct P2P_CFG {
    ULONG P2PConnectState;
    UCHAR P2PDiscoProvState;      // discovery and provisioning state (P2P_*)
    UCHAR P2POperation;           // Wi-Fi Direct operation of the port; 0 while Wi-Fi Direct does not run
    UCHAR bGroupOwner;            // 1 while the port acts as group owner
    UCHAR PortNumberOfP2pClient;  // port numbers of the Wi-Fi Direct roles recorded in this port
    UCHAR PortNumberOfP2pGo;
    UCHAR PortNumber;               // the number of the adapter's Wi-Fi Direct device port (0: none)
    ULONG TbttNextTargetTimePoint;  // microseconds on the chip's TBTT clock
    PLATFORM_TIMER P2pSwTbttTimer;  // the two software TBTT timers of a group owner
    PLATFORM_TIMER P2pSwPreTbttTimer;
    // Notice of absence, as the Wi-Fi Direct code keeps it; the management-frame hold and its dequeue read
    // them.
    UCHAR GroupChannel;                   // the channel of the port's Wi-Fi Direct group
    ULONG P2PSubState;                    // 35 blocks the absence dequeue
    UCHAR bNoAActive;                     // notice of absence in force
    UCHAR bNoAInAbsence;                  // within an absence period of it
    UCHAR bNoAAbsenceSwitch;              // the software period switch has started an absence
    ULONG NextTimePointForWMMPSCounting;  // TSF (microseconds) at which the next absence starts
    UCHAR bUapsdSPInterrupted;            // U-APSD service periods were closed ahead of that absence
    UCHAR bOppPsEnable;                   // opportunistic power save
    UCHAR CTWindows;                      // low 7 bits: the CT window in time units
    // The group peer's client-table index (32 or more: none yet); without one, data waits while the
    // radio is tuned away from the port's channel.
    UCHAR P2pIndex;
    // What the scan reads of the discovery: the listen channel, the channel of the group being formed,
    // the discovery channel list with its count and position, the scan-button counter, the listen channel
    // of the peer being connected, the provisioning state and the vendor OID's mode byte.
    UCHAR ListenChannel;
    UCHAR GroupOpChannel;
    struct {
        UCHAR ListenChanel[64];
        UCHAR ListenChanelCount;
        UCHAR ListenChanelIndex;
    } P2pProprietary;
    struct {
        ULONG CounterAftrScanButton;
        ULONG CounterAutoReconnectForP2pClient;  // a Wi-Fi Direct client reconnects when it runs out
        // Periods since the last connection and since the utility's configuration (300 at initialisation);
        // the legacy scan request compares both with 300.
        ULONG CounterAftrConnect;
        ULONG CounterAftrConfig;
    } P2pCounter;
    UCHAR ConnectingListenChannel;
    ULONG P2pMsState;  // P2pMs_STATE_*; a failed association completion takes it back to idle
    UCHAR P2pOidMode;
    // What a deauthentication from a Wi-Fi Direct managed AP leaves: its minor reason code (255 none), the
    // hold-off (periodic ticks) before a connect request or reconnection may run, the function-enabled bit
    // and the mode byte of the vendor Wi-Fi Direct configuration; the user event the utility is told of,
    // with its address, and the utility's registered event object (none: nothing is signalled).
    UCHAR MinorReason;
    ULONG ManagedApReconnectHoldOff;
    UCHAR bWfdFunctionEnabled;
    UCHAR WfdModeByte;
    ULONG P2pUserEvent;
    UCHAR P2pUserEventAddr[6];
    PVOID pP2pUserEventObject;
    UCHAR bP2pHtEnable;  // the Wi-Fi Direct link may use HT (the association's HT check runs)
    UCHAR GoIntent;      // own group-owner intent 0 to 15; 16 an autonomous group owner
    // What the P2P and WSC element builders and parsers read and write (driver/p2p/p2p_ie*.cpp).
    UCHAR Capability;  // own P2P device capability bitmap
    UCHAR GrpCap;      // own P2P group capability bitmap
    UCHAR OperatingChannel;
    USHORT ExtListenPeriod;  // milliseconds
    USHORT ExtListenInterval;
    USHORT Dpid;  // 0xFFFF: no device password ID
    USHORT ConfigMethod;
    UCHAR DeviceName[32];  // not terminated
    ULONG DeviceNameLen;
    UCHAR PriDeviceType[8];
    UCHAR SSID[32];
    UCHAR SsidLength;
    P2P_MANAGED_PARM P2pManagedParm;
    UCHAR GONoAScheduleValid;  // the group owner runs a notice-of-absence schedule
    UCHAR NoAIndex;
    P2P_NOA_SCHEDULE GONoASchedule;
    UCHAR NoAGoWcid;  // the WCID of the group owner whose absence schedule is followed
    UCHAR bPeerGoNoA;
    UCHAR bInAbsence;
    UCHAR bPreAbsence;
    UCHAR ConnectingIndex;  // 30 or more: none
    UCHAR ConnectingMAC[30][6];
};
