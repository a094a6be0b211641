// The MLME's records: the queue element and the adapter-wide queue, the state-machine record, the
// frame-buffer pool, the adapter's MLME sub-record (pAd->Mlme) and the port's (pPort->Mlme).
#pragma once

#include "driver/frame/platform_services.h"
#include "driver/linkext/tdls_link.h"
#include "driver/mlme/sync_beacon_memo.h"
#include "platform/kernel/kx_types.h"
#include "platform/ndis/ndis.h"

struct ADAPTER;
using PADAPTER = ADAPTER*;

// One message for a state machine: a copy of an internal message, or a received frame from its 802.11
// header on with the signal, channel and sender index the receive path found.
constexpr ULONG MAX_LEN_OF_MLME_MSG = 2048;
struct MLME_QUEUE_ELEM {
    ULONG Machine;
    ULONG MsgType;
    ULONG MsgLen;      // 0..MAX_LEN_OF_MLME_MSG
    ULONG PortNumber;  // index into the adapter's PortList
    CHAR Rssi0;
    CHAR Rssi1;
    CHAR Rssi2;
    UCHAR Channel;
    UCHAR Wcid;
    BOOLEAN Occupied;  // the slot's element is queued or its action has not returned yet
    UCHAR Msg[MAX_LEN_OF_MLME_MSG];
};
static_assert(sizeof(MLME_QUEUE_ELEM) == 2072, "an MLME element is 2,072 bytes");

// The adapter's one MLME queue: a ring of 200 slots shared by all ports. Lock guards Num, Head, Tail and
// the slots' Occupied flags only; no action runs under it.
constexpr ULONG MAX_LEN_OF_MLME_QUEUE = 200;
constexpr ULONG MLME_QUEUE_RECV_LIMIT = MAX_LEN_OF_MLME_QUEUE - 3;  // received frames leave 3 slots free
struct MLME_QUEUE {
    NDIS_SPIN_LOCK Lock;
    ULONG Num;
    ULONG Head;
    ULONG Tail;
    MLME_QUEUE_ELEM Entry[MAX_LEN_OF_MLME_QUEUE];
};

// A table-driven machine: the action of state s and message m is ActionTable[s * MsgCount + (m - Base)].
using STATE_MACHINE_FUNC = void (*)(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
struct STATE_MACHINE {
    ULONG Base;
    ULONG StateCount;
    ULONG MsgCount;
    ULONG CurrState;
    STATE_MACHINE_FUNC* ActionTable;
};
// States of the connection-control machine (the port's CntlMachine, which only uses CurrState).
constexpr ULONG CNTL_IDLE = 0;

// The frame-buffer pool: buffers of MLME_BUFFER_SIZE bytes behind a header, on FreeQueue (oldest returned
// first) or BusyQueue. Lock guards both lists and the counts.
struct MLME_MEMORY_HANDLER {
    LIST_ENTRY FreeQueue;
    LIST_ENTRY BusyQueue;
    NDIS_SPIN_LOCK Lock;
    LONG TotalNumber;
    LONG FreeCount;
    LONG BusyCount;
    BOOLEAN Initialized;
};

// Table sizes of the machines whose action tables are kept in the adapter (shared by all ports).
constexpr ULONG MAX_P2P_ACTION_STATE = 1, MAX_P2P_ACTION_MSG = 12;
constexpr ULONG MAX_PMF_STATE = 2, MAX_PMF_MSG = 4;

struct MLME_STRUCT {
    MLME_QUEUE Queue;
    BOOLEAN HandlerRunning;  // some context runs MlmeHandler, or a restart holds it
    NDIS_SPIN_LOCK HandlerLock;
    MLME_MEMORY_HANDLER MemHandler;
    ULONG RandomReg;  // the pseudo-random register of RandomByte
    // The periodic tick's counts: 100 ms ticks, seconds, and the system time (100 ns) last taken.
    ULONG MlmeTickCount;
    ULONG MlmeSecondCount;
    ULONGLONG MlmeCurrentTime;
    USHORT ForceSleepCount;                            // force-sleep commands queued; never reset
    PLATFORM_TIMER N6PlatformScanRequestTimeoutTimer;  // created with port 0's timers
    STATE_MACHINE_FUNC P2pActionFunc[MAX_P2P_ACTION_STATE * MAX_P2P_ACTION_MSG];
    STATE_MACHINE_FUNC PmfFunc[MAX_PMF_STATE * MAX_PMF_MSG];
    ULONG IdlePeriodCount;  // 100 ms ticks since the radio was last switched on by Wi-Fi Direct
};

// The port's machines with their action tables, and its MLME timers and work items.
constexpr ULONG MAX_NUM_OF_DLS_ENTRY = 4;
struct MLME_DLS_TIMER_ENTRY {
    PLATFORM_TIMER Timer;
    PADAPTER pAd;
};

struct PORT_MLME {
    STATE_MACHINE AssocMachine;
    STATE_MACHINE AuthMachine;
    STATE_MACHINE AuthRspMachine;
    STATE_MACHINE SyncMachine;
    STATE_MACHINE WpaMachine;
    STATE_MACHINE DlsMachine;
    STATE_MACHINE ActionMachine;
    STATE_MACHINE WscMachine;
    STATE_MACHINE ApAssocMachine;
    STATE_MACHINE ApAuthMachine;
    STATE_MACHINE ApAuthRspMachine;
    STATE_MACHINE ApSyncMachine;
    STATE_MACHINE ApWpaMachine;
    STATE_MACHINE TdlsMachine;
    STATE_MACHINE P2pActionMachine;
    STATE_MACHINE SaQueryMachine;
    STATE_MACHINE_FUNC AssocFunc[4 * 11];
    STATE_MACHINE_FUNC AuthFunc[3 * 3];
    STATE_MACHINE_FUNC AuthRspFunc[2 * 3];
    STATE_MACHINE_FUNC SyncFunc[4 * 11];
    STATE_MACHINE_FUNC WpaFunc[1 * 5];
    STATE_MACHINE_FUNC DlsFunc[1 * 5];
    STATE_MACHINE_FUNC ActionFunc[1 * 23];
    STATE_MACHINE_FUNC WscFunc[2 * 5];
    STATE_MACHINE_FUNC ApAssocFunc[1 * 5];
    STATE_MACHINE_FUNC ApAuthFunc[1 * 2];
    STATE_MACHINE_FUNC ApAuthRspFunc[1 * 3];
    STATE_MACHINE_FUNC ApSyncFunc[1 * 3];
    STATE_MACHINE_FUNC ApWpaFunc[1 * 5];
    STATE_MACHINE_FUNC TdlsFunc[1 * 3];
    // Timers, in the order MlmePortTimeInit creates them.
    PLATFORM_TIMER MlmeAssocTimeoutTimerCallbackTimer;
    PLATFORM_TIMER MlmeAssocReAssocTimeoutTimerCallbackTimer;
    PLATFORM_TIMER MlmeAssocDisAssocTimeoutTimerCallbackTimer;
    PLATFORM_TIMER ConnectionCompleteTimeoutTimer;  // both named "ConnectionTimeoutTimer"
    PLATFORM_TIMER ConnectionStartTimeoutTimer;
    PLATFORM_TIMER MlmeAssocConnectionReqDelayTimer;
    PLATFORM_TIMER AuthTimeoutTimer;
    PLATFORM_TIMER BeaconTimeoutTimer;
    PLATFORM_TIMER ScanTimeoutTimer;
    PLATFORM_TIMER RestoreChannelTimeoutTimer;
    MLME_DLS_TIMER_ENTRY DLSEntry[MAX_NUM_OF_DLS_ENTRY];  // DlsTimeoutTimer
    PLATFORM_TIMER WscConnectTimeoutTimer;
    PLATFORM_TIMER WscScanTimeoutTimer;
    PLATFORM_TIMER WscPBCTimeoutTimer;
    PLATFORM_TIMER WscPINTimeoutTimer;
    PLATFORM_TIMER WscEAPRxTimeoutTimer;
    PLATFORM_TIMER WscM8WaitEapFailTimeoutTimer;
    PLATFORM_TIMER WscEapM2TimeoutTimer;
    PLATFORM_TIMER WscLEDTimerTimer;
    PLATFORM_TIMER WscSkipTurnOffLEDTimerTimer;
    PLATFORM_TIMER WscRxTimeOuttoScanTimer;
    PLATFORM_TIMER WscExtregCallPBCExecTimer;
    PLATFORM_TIMER WscExtregCallScanExecTimer;
    PLATFORM_TIMER P2PStopGoTimer;
    PLATFORM_TIMER P2PCTWindowTimer;
    PLATFORM_TIMER P2PStopClientTimer;
    PLATFORM_TIMER P2PStopWpsTimer;
    PLATFORM_TIMER P2pSwNoATimeOutTimer;
    PLATFORM_TIMER P2pPreAbsenTimeOutTimer;
    PLATFORM_TIMER WakeUpExecTimer;
    PLATFORM_TIMER ReSendBulkinIRPsTimer;
    PLATFORM_TIMER ForceSleepTimeOutTimer;
    PLATFORM_TIMER TBTTTimeoutTimer;
    PLATFORM_TIMER SwTBTTTimeOutTimer;
    PLATFORM_TIMER AsicRxAntEvalTimeoutTimer;
    PLATFORM_TIMER CarrierDetectTimeoutTimer;
    PLATFORM_TIMER PmfReqTimeoutActionTimer;
    PLATFORM_TIMER PmfConfirmTimeoutActionTimer;
    MLME_DLS_TIMER_ENTRY TDLSEntry[MAX_NUM_OF_TDLS_ENTRY];  // TdlsTimeoutTimer
    PLATFORM_TIMER GREKEYPeriodicExecTimer;                 // created by the SoftAP's initialisation, freed here
    PLATFORM_TIMER CMTimerExecTimer;
    // Work items, in creation order.
    PLATFORM_WORKITEM MlmeSyncScanTimeoutActionWorkitem;
    PLATFORM_WORKITEM MlmeInfoConnectRequestWorkitem;
    PLATFORM_WORKITEM QueryWTBLInfoWorkItemCallback;
    UCHAR bPeriodicExecOnResume;  // set after a resume: every tick queues the one-second work
    // A channel switch announced by the joined access point (sync_link_beacon.cpp): the timer that moves the
    // port once the link is down, and the channel it moves to (0: none pending). The two beacon counts of
    // the endurance test: beacons of the port's own network and of others.
    PLATFORM_TIMER ChannelSwitchTimer;
    UCHAR CsaNewChannel;
    ULONG EnduranceOwnBeaconCount;
    ULONG EnduranceOtherBeaconCount;
    // The link's width is held: the joined access point's beacons do not move it between 20 and 40 MHz
    // (sync_link_beacon.cpp). Starts clear; code that fixes the link's width sets it for as long as it does.
    UCHAR bBwChangeLocked;
    // The last beacon the idle sync machine parsed and passed over (sync_beacon_memo.h).
    SYNC_BEACON_MEMO BeaconMemo;
    // The port's timers and work items that could not be created at its set-up (MlmePortInit fails then).
    ULONG ObjectsMissing;
};
