// P2PCfg: a port's Wi-Fi Direct configuration and state (embedded in the PORT), and the numeric states of
// Wi-Fi Direct. Wi-Fi Direct runs on port 0; its state words and counters are written on the P2P command
// thread, in the MLME handler and by OID requests, each step to completion (see driver/p2p/README.md).
#pragma once

#include "driver/frame/platform_services.h"

// P2PDiscoProvState: the discovery state of the device port.
enum P2P_DISCO_PROV_STATE : ULONG {
    P2P_DISABLE = 0,
    P2P_ENABLE_LISTEN_ONLY = 1,
    P2P_IDLE = 2,
    P2P_SEARCH_COMMAND = 3,
    P2P_SEARCH = 4,
    P2P_SEARCH_COMPLETE = 5,
    P2P_LISTEN_COMMAND = 6,
    P2P_LISTEN = 7,
    P2P_LISTEN_COMPLETE = 8,
};

// P2PConnectState: the connection state (0 until Wi-Fi Direct is switched on). 14 has no name; 17 is a
// group being formed with this device as client. A group-owner test reads 30 or higher, a client test 29.
enum P2P_CONNECT_STATE : ULONG {
    P2P_CONNECT_NONE = 0,
    P2P_CONNECT_IDLE = 13,
    P2P_INVITE = 15,
    P2P_ANY_IN_FORMATION_AS_GO = 16,
    P2P_ANY_IN_FORMATION_AS_CLIENT = 17,
    P2P_DO_GO_NEG_DONE_CLIENT = 18,
    P2P_DO_GO_SCAN_OP_BEGIN = 19,
    P2P_DO_GO_SCAN_OP_DONE = 20,
    P2P_DO_GO_SCAN_BEGIN = 21,
    P2P_DO_GO_SCAN_DONE = 22,
    P2P_WPS_REGISTRA = 23,
    P2P_DO_WPS_ENROLLEE = 24,
    P2P_DO_WPS_DONE_NEED_SETEVENT = 25,
    P2P_DO_WPS_ENROLLEE_DONE = 26,
    P2P_GO_ASSOC_AUTH = 27,
    P2P_I_AM_CLIENT_ASSOC_AUTH = 28,
    P2P_I_AM_CLIENT_OP = 29,
    P2P_I_AM_GO_OP = 30,
};

// A group owner serving a device that joins its group: WPS as registrar (23), then the four-way handshake
// (27). Its group runs meanwhile: its clients keep its beacons, notices of absence and absences.
inline bool P2pGoServesJoiningDevice(ULONG ConnectState) {
    return ConnectState == P2P_WPS_REGISTRA || ConnectState == P2P_GO_ASSOC_AUTH;
}

// P2pMsState (0 at initialisation, else one of these).
enum P2P_MS_STATE : ULONG {
    P2pMs_STATE_NONE = 0,
    P2pMs_STATE_IDLE = 41,
    P2pMs_STATE_START_PROGRESS = 42,
    P2pMs_STATE_FORMATION = 43,
    P2pMs_STATE_INVITATION = 44,
    P2pMs_STATE_PROVISIONING = 45,
};

// OneTimeNoAState values.
enum P2P_ONE_TIME_NOA_STATE : ULONG {
    P2P_ONE_TIME_NOA_NONE = 31,
    P2P_ONE_TIME_NOA_ABSENCE = 33,
    P2P_ONE_TIME_NOA_SCAN_REQUESTED = 34,
    P2P_ONE_TIME_NOA_SCAN_RUNS = 35,
    P2P_ONE_TIME_NOA_STRETCH_DUE = 36,  // a scan waits on the channel for the next stretch's absence
};

// A peer's state in the peer table (P2P_CLIENT_ENTRY::P2pClientState); 0 marks a free slot.
enum P2P_CLIENT_STATE : ULONG {
    P2PSTATE_NONE = 0,
    P2PSTATE_DISCOVERY = 1,
    P2PSTATE_DISCOVERY_GO = 2,
    P2PSTATE_DISCOVERY_CLIENT = 3,
    P2PSTATE_DISCOVERY_UNKNOWN = 4,
    P2PSTATE_CLIENT_DISCO_COMMAND = 5,
    P2PSTATE_WAIT_GO_DISCO_ACK = 6,
    P2PSTATE_WAIT_GO_DISCO_ACK_SUCCESS = 7,
    P2PSTATE_GO_DISCO_COMMAND = 8,
    P2PSTATE_INVITE_COMMAND = 9,
    P2PSTATE_CONNECT_COMMAND = 10,
    P2PSTATE_PROVISION_COMMAND = 11,
    P2PSTATE_SERVICE_DISCO_COMMAND = 12,
    P2PSTATE_SERVICE_COMEBACK_COMMAND = 13,
    P2PSTATE_SENT_INVITE_REQ = 14,
    P2PSTATE_SENT_PROVISION_REQ = 15,
    P2PSTATE_WAIT_REVOKEINVITE_RSP_ACK = 16,
    P2PSTATE_REVOKEINVITE_RSP_ACK_SUCCESS = 17,
    P2PSTATE_SENT_GO_NEG_REQ = 18,
    P2PSTATE_GOT_GO_RSP_INFO_UNAVAI = 19,
    P2PSTATE_WAIT_GO_COMFIRM = 20,
    P2PSTATE_WAIT_GO_COMFIRM_ACK = 21,
    P2PSTATE_GOT_GO_COMFIRM = 22,
    P2PSTATE_GO_COMFIRM_ACK_SUCCESS = 23,
    P2PSTATE_REINVOKEINVITE_TILLCONFIGTIME = 24,
    P2PSTATE_GO_DONE = 25,
    P2PSTATE_GO_WPS = 26,
    P2PSTATE_GO_AUTH = 27,
    P2PSTATE_GO_ASSOC = 28,
    P2PSTATE_CLIENT_WPS = 29,
    P2PSTATE_CLIENT_WPS_DONE = 30,
    P2PSTATE_CLIENT_AUTH = 31,
    P2PSTATE_CLIENT_ASSOC = 32,
    P2PSTATE_CLIENT_OPERATING = 33,
    P2PSTATE_GO_OPERATING = 34,
    P2PSTATE_NONP2P_PSK = 35,
    P2PSTATE_NONP2P_WPS = 36,
};

// Bits of CommonCfg.P2pControl (registry WifiDirectControl) read by the Wi-Fi Direct core.
constexpr ULONG P2P_CONTROL_ENABLE_WIFI_DIRECT = 0x00000001;  // this driver: run Wi-Fi Direct on port 0
constexpr ULONG P2P_CONTROL_MANAGED = 0x00000002;             // bit 1 infrastructure managed
constexpr ULONG P2P_CONTROL_ENABLE_PRESISTENT = 0x00000004;   // bit 2 EnablePresistent
constexpr ULONG P2P_CONTROL_INVITATION = 0x00000008;          // bit 3 invitation procedure
constexpr ULONG P2P_CONTROL_INTENT_SHIFT = 4;                 // bits 4-7 DefaultIntentIndex
constexpr ULONG P2P_CONTROL_INTENT_MASK = 0xF;
constexpr ULONG P2P_CONTROL_CONFIG_METHOD_SHIFT = 12;      // bits 12-14 configuration-method selector
constexpr ULONG P2P_CONTROL_INTRA_BSS = 0x00008000;        // bit 15
constexpr ULONG P2P_CONTROL_CLIENT_DISCO = 0x00100000;     // bit 20
constexpr ULONG P2P_CONTROL_SERVICE_DISCO = 0x00400000;    // bit 22
constexpr ULONG P2P_CONTROL_SIGMA_CT_WINDOW = 0x00800000;  // bit 23 SigmaCtWindow
constexpr ULONG P2P_CONTROL_CROSS_CONNECT = 0x02000000;    // bit 25
constexpr ULONG P2P_CONTROL_ENABLE_SW_NOA = 0x80000000;    // bit 31 EnableSwNoA

constexpr UCHAR P2P_MAX_LISTEN_CHANNELS = 62;
constexpr UCHAR P2P_MAX_CONNECTING = 30;
constexpr UCHAR P2P_GO_INTENT_AUTONOMOUS = 16;
constexpr USHORT P2P_DPID_NONE = 0xFFFF;
constexpr UCHAR P2P_NOA_GO_WCID_NONE = 32;

// The group owner's notice-of-absence schedule (TSF values: the low 32 bits of the chip's microsecond TSF).
struct P2P_NOA_SCHEDULE {
    UCHAR Count;     // 255 continuous, 1-254 absences left
    ULONG Duration;  // microseconds
    ULONG Interval;  // microseconds
    ULONG StartTime;
    ULONG OngoingAwakeTime;
    ULONG TsfHigh;
    ULONG ThreToWrapAround;  // StartTime + 0x7FFFFFFF
};

// The 52-byte status record the utility's test-bed tool reads back (byte layout, copied unchanged).
#pragma pack(push, 1)
struct SIGMA_P2P_STATUS {
    UCHAR ConnectState;
    UCHAR Rule;  // 1 group owner, 2 client
    UCHAR Bssid[6];
    UCHAR SsidLen;
    UCHAR Ssid[32];
    UCHAR Reserved;
    USHORT ConfigMethod;  // host order
    UCHAR NegoData[8];    // written by the invitation and negotiation code
};
#pragma pack(pop)
static_assert(sizeof(SIGMA_P2P_STATUS) == 52, "the test-bed status record is 52 bytes");

struct P2P_CFG {
    ULONG P2PDiscoProvState;  // P2P_DISCO_PROV_STATE
    ULONG P2PConnectState;    // P2P_CONNECT_STATE
    ULONG OneTimeNoAState;    // P2P_ONE_TIME_NOA_STATE
    // One flag per user event whose signalling failed, events 16, 2, 6, 3, 7, 8, 9, 10, 4, (spare), 15,
    // 14, 20, 21, 22, 23, 11, 13 in this order.
    UCHAR PendingEvent[18];
    UCHAR LastUnsuccessfulEvent;
    struct {
        ULONG CounterManagedDeauth;
        ULONG Counter100ms;
        ULONG CounterAftrGoNego;
        // Periods since the last connection and since the utility's configuration (300 at initialisation);
        // the legacy scan request compares both with 300.
        ULONG CounterAftrConnect;
        ULONG NextScanRound;
        UCHAR ListenInterval;
        ULONG ListenIntervalBase;
        ULONG ScanRoundBase;
        ULONG ScanRoundExtra;
        ULONG CounterAftrScanButton;
        ULONG CounterAftrSetEvent;
        ULONG CounterWpsDoneWait;
        ULONG CounterAftrConfig;
        ULONG CounterWscHold;
        ULONG CounterAftrWpaDone;
        ULONG CounterAutoReconnectForP2pClient;  // a Wi-Fi Direct client reconnects when it runs out
        ULONG CounterBssidNotFound;
        ULONG CounterDpidTimeout;
        UCHAR LockNegoCountDown;
    } P2pCounter;
    // The channels of the running discovery scan.
    struct {
        UCHAR ListenChanel[P2P_MAX_LISTEN_CHANNELS];
        UCHAR ListenChanelIndex;
        UCHAR ListenChanelCount;
        UCHAR ListenChanelRound;
    } P2pProprietary;
    struct {
        UCHAR APP2pManageability;
        // What the joined access point's beacon says about Wi-Fi Direct (driver/p2p/p2p_ie_parse.cpp).
        UCHAR APBssid[6];
        UCHAR APCountry[6];
        UCHAR MinorReason;
        UCHAR ChannelUsage;
        UCHAR TotalNumOfP2pAttribute;
    } P2pManagedParm;
    UCHAR ICSStatus;
    ULONG DiscoverType;
    ULONG OidDiscoverType;
    ULONG P2pMsState;       // P2P_MS_STATE; a failed association completion takes it back to idle
    UCHAR bInAbsence;       // inside an absence period (notice of absence or opportunistic power save)
    UCHAR bPreAbsence;      // from the pre-absence timer to the next presence
    UCHAR P2pScanReq[156];  // the sync-machine scan request of a one-time absence; byte 7 ScanType
    ULONG ScanPeriod;
    UCHAR ApWcid;
    UCHAR Capability;
    UCHAR GrpCap;
    UCHAR WscVersion;
    UCHAR PortNumber;  // the port Wi-Fi Direct runs on (0)
    UCHAR GoPortNumber;
    UCHAR ClientPortNumber;
    UCHAR ClientPortNumber2;
    ULONG P2pIp;
    USHORT Dpid;  // P2P_DPID_NONE: no password ID
    USHORT ConfigMethod;
    UCHAR PinCode[8];
    UCHAR GoConfigTimeout;
    UCHAR ClientConfigTimeout;
    // The group-owner configuration time (10 ms units) the peer gave in the last negotiation: the time it
    // takes to start its group, which bounds a client's search for it.
    UCHAR PeerGoConfigTime;
    // Periods left for the peer's own GO Negotiation Request after it answered this device's request with
    // status 1 (its user has not decided); 0 when none is awaited.
    UCHAR PassedWaitLeft;
    // Periods left for the utility's connect to reach its peer while the port only looks for it (a peer
    // not heard, a provision request to ask again); 0 when no such search runs.
    UCHAR ConnectSearchLeft;
    UCHAR GoPassphrase[64];
    UCHAR GoPassphraseLen;
    UCHAR bGoPassphraseFromUser;
    UCHAR GroupBw;    // 0 no HT, 1 HT 20 MHz, 2 HT 40 MHz
    UCHAR NoAGoWcid;  // P2P_NOA_GO_WCID_NONE: no group owner's schedule followed
    UCHAR ConnectingIndex;
    UCHAR ConnectingMAC[P2P_MAX_CONNECTING][6];
    UCHAR PeerListenChannel;
    UCHAR SSID[32];
    UCHAR SsidLength;
    UCHAR Bssid[6];
    UCHAR GoDevAddr[6];
    UCHAR DeviceName[32];  // not terminated
    ULONG DeviceNameLen;
    UCHAR PriDeviceType[8];
    UCHAR ListenChannel;
    UCHAR OperatingChannel;
    UCHAR GroupOpChannel;
    UCHAR GroupCentralChannel;
    UCHAR GoIntent;  // own group-owner intent 0 to 15; 16 an autonomous group owner
    PVOID pP2pEvent;
    USHORT ExtListenPeriod;
    USHORT ExtListenInterval;
    UCHAR CTWindows;      // bit 7 opportunistic power save on; low 7 bits: the CT window in time units
    UCHAR P2pConfigMode;  // the utility's last configuration mode byte (32 and up: the second family)
    UCHAR bAllClientsPsm;
    UCHAR bPeerGoOppPS;
    UCHAR bPeerGoNoA;
    UCHAR P2pAckPending;
    UCHAR bMoreDataQueue[4];
    UCHAR PersistentGOAddr[6];
    UCHAR GONoAScheduleValid;  // the group owner runs a notice-of-absence schedule
    UCHAR bNoAAwake;           // 1 present (the next switch enters an absence), 0 absent
    UCHAR bNoAResume;
    UCHAR bOneTimeNoAAnnounced;  // a one-time absence (for an off-channel scan) is announced and not over
    UCHAR bOneTimeNoAScan;       // the running scan leaves the channel only inside announced one-time absences
    UCHAR bNoABeaconHeld;        // the chip's beacons are stopped for an absence
    UCHAR bWMMPSInAbsent;
    UCHAR NoAIndex;
    ULONG NoATimerArmCount;
    LONGLONG OneTimeNoAStart;  // system time (100 ns) at which the announced one-time absence begins
    LONGLONG OneTimeNoAEnd;    // and at which it ends
    ULONG NoAScheduleStart;
    ULONG NextTargetTimePoint;
    ULONG PrevTargetTimePoint;
    P2P_NOA_SCHEDULE GONoASchedule;
    UCHAR P2pStatusCode;
    UCHAR SigmaCtWindow;
    ULONG WifiDirectLinkState;
    UCHAR LockNego;
    UCHAR CentralChOfRole[3];
    UCHAR ExtChanOffsetOfRole[3];
    // The test-bed record and what lies beside it.
    SIGMA_P2P_STATUS SigmaP2pStatus;
    USHORT P2pMsConfigMethod;  // 0xFFFF none
    UCHAR bPendingNoA;
    UCHAR SigmaNoATestbed;
    UCHAR ServiceTransac;
    UCHAR bGoReady;
    ULONG P2pChannelQuality;  // 0..100, written once a second

    // What other parts of the driver keep here.
    UCHAR bGroupOwner;            // 1 while the port acts as group owner
    UCHAR P2POperation;           // Wi-Fi Direct operation of the port; 0 while Wi-Fi Direct does not run
    UCHAR PortNumberOfP2pClient;  // port numbers of the Wi-Fi Direct roles recorded in this port
    UCHAR PortNumberOfP2pGo;
    ULONG TbttNextTargetTimePoint;  // microseconds on the chip's TBTT clock
    PLATFORM_TIMER P2pSwTbttTimer;  // the two software TBTT timers of a group owner
    PLATFORM_TIMER P2pSwPreTbttTimer;
    ULONG P2PSubState;                    // 35 blocks the absence dequeue
    UCHAR bNoAAbsenceSwitch;              // the software period switch has started an absence
    ULONG NextTimePointForWMMPSCounting;  // TSF (microseconds) at which the next absence starts
    UCHAR bUapsdSPInterrupted;            // U-APSD service periods were closed ahead of that absence
    UCHAR bOppPsEnable;                   // opportunistic power save
    // The group peer's client-table index (32 or more: none yet); without one, data waits while the
    // radio is tuned away from the port's channel.
    UCHAR P2pIndex;
    UCHAR ConnectingListenChannel;
    // The function-enabled bit and the mode byte of the vendor Wi-Fi Direct configuration; the user event the
    // utility is told of, with its address (signalled through pP2pEvent; none: nothing is signalled). What a
    // managed AP's deauthentication leaves is P2pManagedParm.MinorReason and P2pCounter.CounterManagedDeauth.
    UCHAR bWfdFunctionEnabled;
    UCHAR WfdModeByte;
    ULONG P2pUserEvent;
    UCHAR P2pUserEventAddr[6];
    UCHAR bP2pHtEnable;       // the Wi-Fi Direct link may use HT (the association's HT check runs)
    UCHAR ScState;            // the group's WPS configured state (1 or 2; 0 not known) its registrar announces
    UCHAR Token;              // the port's dialog token of its public action and GAS requests
    UCHAR ServiceDiscoIndex;  // the peer whose GAS comeback is pending (30: none)
    // The utility's configuration record (driver/p2p/p2p_config_oid.cpp).
    UCHAR PinCodeLen;    // 2 four digits, 4 eight digits, 0 none
    ULONG WscMode;       // the record's WPS method word
    UCHAR P2pMsCommand;  // the last service-mode command (32 to 50)
    UCHAR InvitedToGroup;
    UCHAR ErrorCode;            // reported with user event 21
    UCHAR ConfigReserved[960];  // the record's unused block, kept
    // Group-owner negotiation: the peer the user is asked about, the status of the last refused negotiation, and 1 when
    // this side waits for the peer's request instead of sending its own.
    UCHAR PopUpIndex;
    UCHAR LastNegoStatus;
    UCHAR bWaitGoNegReq;
    // The group owner's beacon: the size of its WSC element and the offset of its device-capability byte.
    ULONG WscIeLenInBeacon;
    ULONG P2pCapLocationInBeacon;
    UCHAR bAvailability;  // the device port answers P2P probe requests
    // Invitation, device discoverability: the flags of the last Invitation Request sent, the device on the
    // other side of the last invitation, the peer reported with user event 5, and the Device Discoverability
    // Requests forwarded to clients with the first 32 bytes of the last one received.
    UCHAR InvitationFlags;
    UCHAR InviterAddr[6];
    UCHAR EventPeerAddr[6];
    ULONG DevDiscoForwardCount;
    UCHAR DevDiscoReqHeader[32];
    UCHAR P2pStatusAddr[6];  // the peer of P2pStatusCode
    // What the group owner's association of a station leaves (driver/softap/ap_assoc_go.cpp): the passphrase the
    // authenticator takes for a WPA2-PSK station, the utility's pseudo ad hoc profile asked for and wanted (the
    // first-client flag below is set there too).
    UCHAR GoAuthPhrase[64];
    UCHAR GoAuthPhraseLen;
    UCHAR bProfileRequest;
    UCHAR bPseudoAdhocProfile;
    // The group owner runs (read by the receive path and the access point's start), and the group owner's
    // association step saw its first client.
    UCHAR bApModeActive;
    UCHAR bFirstClient;
    // The event record the utility reads after its event object was signalled: P2pStatusCode, then
    // P2pStatusAddr (the peer of a provision discovery request or of the access point's deauthentication),
    // EventPeerAddr (the device of a finished Wi-Fi Direct step) and the events' data. P2pEventType is the
    // user event last delivered (driver/p2p/p2p_user_event.cpp).
    UCHAR P2pStatusData[1792];
    UCHAR P2pEventType;
    // The utility's Wi-Fi Direct requests (driver/vendoroid/zev_oid_p2p.cpp): a peer's request waits for
    // the user's answer, the IP address the utility set, the group passphrase changed while the group runs.
    UCHAR bPeerReqPending;
    UCHAR bP2pIpSet;
    UCHAR bGoPassphraseChanged;
    // A group owner's registrar that got an M1 before the user gave a PIN: the enrollee's address (the M1's
    // transmitter), the peer the user is asked about (PopUpIndex) is looked up by it.
    UCHAR PinWaitEnrolleeAddr[6];
};
