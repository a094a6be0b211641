// MLME set-up and tear-down, the port's MLME timers and work items, the 100 ms periodic work, the MLME
// queue with its handler and thread, the state-machine framework, the frame buffers and random bytes, and
// the small MLME utilities.
#pragma once

#include "driver/frame/port.h"
#include "driver/mlme/mlme_struct.h"

constexpr ULONG MLME_TASK_EXEC_INTV = 100;  // ms
constexpr ULONG MLME_THREAD_WAIT_MS = 500;
constexpr ULONG MLME_THREAD_PRIORITY = 16;

// Machine numbers (the Machine field of a queue element). 14 is not a machine.
constexpr ULONG MLME_MACHINE_ASSOC = 1;
constexpr ULONG MLME_MACHINE_AUTH = 2;
constexpr ULONG MLME_MACHINE_AUTH_RSP = 3;
constexpr ULONG MLME_MACHINE_SYNC = 4;
constexpr ULONG MLME_MACHINE_CNTL = 5;
constexpr ULONG MLME_MACHINE_WPA = 6;
constexpr ULONG MLME_MACHINE_DLS = 7;
constexpr ULONG MLME_MACHINE_ACTION = 8;
constexpr ULONG MLME_MACHINE_WSC = 9;
constexpr ULONG MLME_MACHINE_AP_ASSOC = 10;
constexpr ULONG MLME_MACHINE_AP_AUTH = 11;
constexpr ULONG MLME_MACHINE_AP_AUTH_RSP = 12;
constexpr ULONG MLME_MACHINE_AP_SYNC = 13;
constexpr ULONG MLME_MACHINE_AP_WPA = 15;
constexpr ULONG MLME_MACHINE_TDLS = 16;
constexpr ULONG MLME_MACHINE_P2P_ACTION = 17;
constexpr ULONG MLME_MACHINE_PMF = 18;

// Messages the frame mapping produces.
constexpr ULONG KX2_PEER_DISASSOC_REQ = 3;
constexpr ULONG KX2_PEER_ASSOC_REQ = 4;
constexpr ULONG KX2_PEER_ASSOC_RSP = 5;
constexpr ULONG KX2_PEER_REASSOC_REQ = 6;
constexpr ULONG KX2_PEER_REASSOC_RSP = 7;
constexpr ULONG KX2_PEER_BEACON = 3;
constexpr ULONG KX2_PEER_PROBE_RSP = 4;
constexpr ULONG KX2_PEER_ATIM = 5;
constexpr ULONG KX2_PEER_PROBE_REQ = 9;

// ---- adapter and port set-up (mlme_init.cpp) --------------------------------------------------------
NDIS_STATUS MlmeInit(PADAPTER pAd);
NDIS_STATUS MlmePortInit(PADAPTER pAd, PPORT pPort);
void MlmePortTimeInit(PADAPTER pAd, PPORT pPort);
void MlmePortWorkItemInit(PADAPTER pAd, PPORT pPort);
void MlmeHalt(PADAPTER pAd, PPORT pPort);
void MlmePortFreeWorkItem(PADAPTER pAd, PPORT pPort);
void MlmePortFreeTimer(PADAPTER pAd, PPORT pPort);
// Timer callbacks (the timer service's arguments: the port and the timer record).
void MlmePeriodicExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                   PVOID SystemSpecific3);
void ReSendBulkinIRPsTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                   PVOID SystemSpecific3);
void ForceSleepTimeOutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                    PVOID SystemSpecific3);
void CarrierDetectTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                       PVOID SystemSpecific3);

// ---- the queue, its handler and thread (mlme_queue.cpp, mlme_restart.cpp, mlme_thread.cpp) ----------
NDIS_STATUS MlmeQueueInitialize(MLME_QUEUE* Queue);
// Queues an internal message and runs the handler in the caller's context (unless another context runs
// it, which then takes the element). FALSE: refused (halting, gone, too long, full).
BOOLEAN MlmeEnqueue(PADAPTER pAd, PPORT pPort, ULONG Machine, ULONG MsgType, ULONG MsgLen, const VOID* Msg);
// MlmeEnqueue for a message whose handling programs the chip (control transfers, firmware commands that
// wait): above PASSIVE_LEVEL (a timer callback) it only queues the message and wakes MlmeThread, which runs
// it at PASSIVE_LEVEL; at PASSIVE_LEVEL, or without a running MLME thread, it is MlmeEnqueue.
BOOLEAN MlmeEnqueueAtPassive(PADAPTER pAd, PPORT pPort, ULONG Machine, ULONG MsgType, ULONG MsgLen, const VOID* Msg);
// Classifies a received frame (from its 802.11 header on), queues it and wakes MlmeThread.
BOOLEAN MlmeEnqueueForRecv(PADAPTER pAd, PPORT pPort, UCHAR Wcid, CHAR Rssi0, CHAR Rssi1, CHAR Rssi2, ULONG MsgLen,
                           const VOID* Msg);
BOOLEAN MlmeDequeue(MLME_QUEUE* Queue, MLME_QUEUE_ELEM** Elem);
BOOLEAN MlmeQueueEmpty(MLME_QUEUE* Queue);
BOOLEAN MlmeQueueFull(MLME_QUEUE* Queue);
BOOLEAN MlmeQueueFullForRecv(MLME_QUEUE* Queue);
void MlmeQueueReset(MLME_QUEUE* Queue);
void MlmeHandler(PADAPTER pAd);
// Body of MlmeThread: runs the handler at each wake-up (at the latest every 500 ms) until TerminateThreads.
void MlmeThread(PADAPTER pAd);
BOOLEAN MlmeWaitHandlerIdle(PADAPTER pAd);
// Empties the MLME queue (every slot free, counters 0) while no action runs: the handler is held for it.
void MlmeQueueReinitialize(PADAPTER pAd);
// Empties the queue of the port's elements; the other ports' are queued again in their order (without
// memory for their copies every element is dropped). The caller holds the handler (it runs it, or has taken
// it as MlmeRestartStateMachine does).
void MlmeQueueDropPortElements(PADAPTER pAd, PPORT pPort);
// Drops the port's queued MLME messages (other ports' stay, in order), cancels its connection timers,
// ends a running scan, restores the channel and returns its machines to their start.
void MlmeRestartStateMachine(PADAPTER pAd, PPORT pPort);

// ---- state machines (state_machine.cpp) ------------------------------------------------------------
void MlmeStateMachineInit(STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[], ULONG StNr, ULONG MsgNr,
                          STATE_MACHINE_FUNC DefFunc, ULONG InitState, ULONG Base);
void MlmeStateMachineSetAction(STATE_MACHINE* S, ULONG St, ULONG Msg, STATE_MACHINE_FUNC Func);
void MlmeStateMachinePerformAction(PADAPTER pAd, STATE_MACHINE* S, const MLME_QUEUE_ELEM* Elem);
// The machine record that a machine number names on the port (none for 5, 14 and unknown numbers).
STATE_MACHINE* MlmeGetStateMachine(PPORT pPort, ULONG Machine);
// Which station-side machine and message a received frame (from its 24-byte header on) becomes.
BOOLEAN MlmeMsgTypeSubst(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG FrameLen, ULONG* Machine,
                         ULONG* MsgType);

// ---- frame buffers, frame building, random bytes (mlme_memory.cpp, mlme_frame.cpp) -------------------
constexpr ULONG MLME_BUFFER_SIZE = 2048;
constexpr ULONG MLME_BUFFER_SIGNATURE = 0x3A573A57;
constexpr ULONG MLME_INIT_BUFFER_COUNT = 20;
constexpr ULONG MLME_BUFFER_TAG = KxTag("05KX");
// A call site's location code: its file number times 2^20 plus its line.
constexpr ULONG MlmeLocation(ULONG FileNumber, ULONG Line) { return (FileNumber << 20) + Line; }
NDIS_STATUS MlmeInitMemory(PADAPTER pAd, ULONG Number, ULONG Size);
NDIS_STATUS MlmeAllocateMemoryEx(PADAPTER pAd, ULONG Location, PVOID* AllocVa);
void MlmeFreeMemory(PADAPTER pAd, PVOID AllocVa);
void MlmeFreeMemoryHandler(PADAPTER pAd);
void MlmeInitMgmtHeader(PADAPTER pAd, PPORT pPort, PUCHAR pHdr80211, UCHAR SubType, UCHAR ToDs, const UCHAR* pDA,
                        const UCHAR* pBssid);
// Copies (length, pointer) pieces into Buffer one after another up to the length MLME_END_OF_ARGS. The
// running length is checked against MLME_BUFFER_SIZE before every piece: an oversize frame is dropped
// (traced) and gives length 0.
constexpr ULONG MLME_END_OF_ARGS = 0xFFFFFFFF;
ULONG MlmeBuildOutgoingFrame(PUCHAR Buffer, ULONG* FrameLen, ...);
// Pseudo-random bytes for non-secret uses only (challenge texts, IVs, random addresses); secrets take
// KxGenRandom (see README.md).
// Legacy rate index (0-3 CCK, 4-11 OFDM) of a rate byte, basic bit ignored; 0xFF for anything else
// (tx_rate_sets.cpp).
UCHAR RateByteToIdx(UCHAR Rate);
void RandomSeed(PADAPTER pAd, ULONG Seed);
UCHAR RandomByte(PADAPTER pAd);
void MlmeGenerateRandomMacAddress(PADAPTER pAd, PUCHAR pAddr);

// ---- radar rule and small utilities (mlme_util.cpp) -------------------------------------------------
BOOLEAN RadarChannelCheck(BOOLEAN bIEEE80211H, UCHAR Ch);
void RadarDetectionStart(PADAPTER pAd);
BOOLEAN MlmeRadarCheckStub(PADAPTER pAd);
void ZPMPUpdateMlmeRate(PADAPTER pAd, UCHAR Channel);
CHAR MlmeStrongestRssi(PADAPTER pAd, CHAR Rssi0, CHAR Rssi1, CHAR Rssi2);
void MlmeEmptyHookB(PVOID p, ULONG v);
// One of three values by the receive-path count in the low four bits of the adapter's antenna word: the
// third with three paths, the second with two, else the first (per-chain values are passed in chain order).
UCHAR MlmeSelectByHwMode(PADAPTER pAd, UCHAR Value1, UCHAR Value2, UCHAR Value3);
void MlmeEmptyHookC(PADAPTER pAd, PVOID p, ULONG v1, ULONG v2);
// The station port: port 0 when it is an active, connected station or Wi-Fi Direct client port, else the
// port numbered ScanPortNumber (the port of the last connect request).
PPORT MlmeSyncGetStaPort(PADAPTER pAd);
// The port that runs the SoftAP or group owner; nullptr when there is none.
PPORT MlmeSyncGetApPort(PADAPTER pAd);

// ---- the sync machine's set-up, timers and work item (sync_machine.cpp, scan.cpp; the rest in sync.h) ---
void MlmeSyncStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
void MlmeSyncScanRequestTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID);
void MlmeSyncBeaconTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID);
void MlmeSyncScanTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID);
void MlmeSyncRestoreChannelTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID);
void MlmeSyncScanTimeoutActionWorkitemCallBack(PPORT pPort);
// Moves the port to the channel its access point announced, once the announcement took the link down.
void MlmeSyncChannelSwitchTimerCallback(PVOID, PVOID, PVOID, PVOID);

// ---- the periodic tick (mlme_periodic.cpp) ---------------------------------------------------------
void MlmePeriodicExecPassivLevel(PADAPTER pAd);
void WakeUpExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                             PVOID SystemSpecific3);

// ---- the station's one-second work (sta_periodic.cpp) -------------------------------------------------
// Times in 100 ns units of the system time.
constexpr ULONGLONG MLME_ONE_SECOND_100NS = 10000000ULL;
constexpr ULONGLONG MLME_SCAN_INTERVAL_100NS = 10 * MLME_ONE_SECOND_100NS;  // between two driver scans
constexpr ULONGLONG MLME_BEACON_LOST_100NS = 3 * MLME_ONE_SECOND_100NS;     // a silent link is dead
// Requests of the connection-control machine (machine 5): a scan (60-byte request), a connect request and
// a roaming request (no payload).
constexpr ULONG MLME_CNTL_OID_SCAN_REQ = 0x0D01011A;
constexpr ULONG MLME_CNTL_OID_CONNECT_REQ = 0x0E010181;
constexpr ULONG MLME_CNTL_ROAMING_REQ = 52;
// FastRoamingSetting: bit 5 fast roaming on, bits 8-15 the roaming threshold in -dBm, bit 28 fast roaming
// during an operating-system scan.
constexpr ULONG FAST_ROAMING_ENABLE = 1u << 5;
constexpr ULONG FAST_ROAMING_DURING_OS_SCAN = 1u << 28;
// The indication tags of the one-second work's disassociations.
constexpr ULONG INDICATE_TAG_BEACON_LOST = 106;
constexpr ULONG INDICATE_TAG_IBSS_LOST = 107;
// The one-second station work (KX_CMD_PERIODIC_EXECUT on a station adapter).
void STAMlmePeriodicExec(PADAPTER pAd);

// ---- roaming, automatic scan and reconnection (sta_roaming.cpp) ---------------------------------------
// TRUE when the access point's deauthentication found candidates of the SSID (any signal) and a roaming
// request went to the idle control machine; otherwise a driver scan when the last is more than 10 s old.
BOOLEAN MlmeCheckForRoaming(PADAPTER pAd, PPORT pPort, ULONGLONG Now);
// The link of port 0 weakened: roam to a candidate of a fresh scan, or scan (at most every 10 s).
void MlmeCheckForFastRoaming(PADAPTER pAd, ULONGLONG Now);

// ---- channel quality, rate runs and the power-save decision (channel_quality.cpp) --------------------
// ChannelQuality (0..100) of the port from the second's counters and its signal; probes an access point
// whose beacons stopped.
void MlmeCalculateChannelQuality(PADAPTER pAd, PPORT pPort, ULONGLONG Now);
// The station rate-adaptation run over the port's MAC table (every 500 ms) and its quick rate-up check;
// neither runs during a DMA recovery, and both hold bStaRaRunning while they walk.
void MlmeDynamicTxRateSwitching(PADAPTER pAd, PPORT pPort);
void StaQuickResponeForRateUpExec(PADAPTER pAd, PPORT pPort);
// Enters PS-Poll power save when the station is idle (seven conditions) and tells the access point with a
// null frame.
void MlmeCheckPsmChange(PADAPTER pAd, PPORT pPort, ULONGLONG Now);
// The preamble hook (1 short, 0 long): does nothing.
void MlmeEmptyHookA(PADAPTER pAd, USHORT Preamble);

// The channel list (HwCfg.ChannelList): rebuilt for the port's PHY mode and country region; the first
// channel of the list (0 when it is empty), which also puts port 0's scan position back to entry 0.
void BuildChannelList(PADAPTER pAd, PPORT pPort);
UCHAR MlmeSyncFirstChannel(PADAPTER pAd);
// TRUE when one of the list's ChannelListNum entries holds the channel.
BOOLEAN MlmeSyncIsValidChannel(PADAPTER pAd, UCHAR Channel);
// Port 0's 40 MHz secondary-channel offset for the channel (EXTCHA_*), with its HT width bits.
void MlmeSyncCheckBWOffset(PADAPTER pAd, UCHAR Channel);
// EffectedChannel = 1 on every 2.4 GHz entry / 0 on every entry.
void MlmeSyncMarkBgChannels(PADAPTER pAd);
void MlmeSyncClearChannelMarks(PADAPTER pAd);
// Recomputes the port's HT/VHT transmit rates from its desired settings (Wcid 0xFF) or for the peer entry
// of that WCID.
void MlmeUpdateHtVhtTxRates(PADAPTER pAd, PPORT pPort, UCHAR Wcid);
// The port's legacy rate sets, basic rates, management and RTS rates after a PHY-mode change or at link up
// (bLinkUp non-zero: the access-point entry takes the port's rate words with its own bandwidth).
void MlmeUpdateTxRates(PADAPTER pAd, PPORT pPort, UCHAR bLinkUp);
// The partner's capabilities cut down to ours: TRUE when both 20 MHz halves of the 40 MHz channel are in
// the channel list; the HT and VHT agreements into MlmeAux and the partner's MAC-table entry (FALSE when
// the WCID has no entry or is 32 or above).
BOOLEAN MlmeCheckBw40EffectedChannel(PADAPTER pAd, UCHAR CentralChannel, UCHAR Channel);
BOOLEAN ZPMPCheckHt(PADAPTER pAd, PPORT pPort, UCHAR Wcid, const HT_CAPABILITY_IE* pHtCapability,
                    const ADD_HT_INFO_IE* pAddHtInfo, BOOLEAN bVhtCapable, const VHT_CAP_IE* pVhtCapability);
BOOLEAN ZPMPCheckVht(PADAPTER pAd, PPORT pPort, UCHAR Wcid, const VHT_CAP_IE* pVhtCapability,
                     const VHT_OP_IE* pVhtOperation);

// The station power-save mode (0 active, 1 power save) in StaCfg.Psm; no frame is sent.
void MlmeSetPsm(PADAPTER pAd, USHORT Psm);
// The scan table: the entry of a BSSID on the band of the channel (0xFFFFFFFF: none), emptied, and the BSS
// repository zeroed.
ULONG BssTableSearch(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab, const UCHAR* pBssid, UCHAR Channel);
void BssTableInit(BSS_TABLE* pTab);
void BssTableClearSecondary(PADAPTER pAd);
// Asks the control machine to reconnect to the SSID of the last connect request (or a WPS registration to
// reconnect by BSSID), and a driver-initiated scan through the control machine.
void MlmeAutoReconnectLastSSID(PADAPTER pAd, PPORT pPort);
void MlmeAutoScan(PADAPTER pAd);
// TRUE for an SSID of at most 32 bytes with no byte below 0x20.
BOOLEAN MlmeValidSsid(const UCHAR* pSsid, UCHAR SsidLen);
