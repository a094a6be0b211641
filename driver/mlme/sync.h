// The port's sync machine (machine 4): scan, join and IBSS start requests of the connection-control
// machine, the scan's channel walk with its dwell and operating-channel returns, the scan end, the probe
// requests of a join and of a scan, and the beacons and probe responses heard while scanning.
#pragma once

#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "platform/ndis/dot11.h"

// States of SyncMachine.
constexpr ULONG SYNC_IDLE = 0;
constexpr ULONG JOIN_WAIT_BEACON = 1;
constexpr ULONG SCAN_LISTEN = 2;
constexpr ULONG MAX_SYNC_STATE = 4;
constexpr ULONG MAX_SYNC_MSG = 11;

// Messages of machine 4 (the received frames' numbers are in mlme.h).
constexpr ULONG KX2_MLME_SCAN_REQ = 0;
constexpr ULONG KX2_MLME_JOIN_REQ = 1;
constexpr ULONG KX2_MLME_START_REQ = 2;
constexpr ULONG KX2_SCAN_TIMEOUT = 6;
constexpr ULONG KX2_BEACON_TIMEOUT = 7;
constexpr ULONG KX2_SCAN_RESUME = 10;

// Confirmations to the connection-control machine (machine 5); their body starts with a 16-bit status.
constexpr ULONG KX2_JOIN_CONF = 40;
constexpr ULONG KX2_SCAN_CONF = 41;
constexpr ULONG KX2_START_CONF = 42;
constexpr USHORT MLME_SUCCESS = 0;
constexpr USHORT MLME_JOIN_TIMEOUT = 16;
constexpr USHORT MLME_INVALID_FORMAT = 81;  // the request failed its check
constexpr USHORT MLME_DEVICE_GONE = 82;     // the device went away during a channel step
constexpr USHORT MLME_STATE_MACHINE_REJECT = 83;
constexpr USHORT MLME_JOIN_FAILED = 84;  // the network answered, but the link could not be set up

// Scan types (MlmeAux.ScanType and the type of one channel).
constexpr UCHAR SCAN_PASSIVE = 18;
constexpr UCHAR SCAN_ACTIVE = 19;
constexpr UCHAR SCAN_ACTIVE_FAST = 25;
constexpr UCHAR SCAN_WSC_ACTIVE = 26;
constexpr UCHAR SCAN_2040_BSS_COEXIST = 27;
constexpr UCHAR SCAN_P2P = 28;
constexpr UCHAR SCAN_P2P_PASSIVE = 29;

// Times (ms).
constexpr ULONG JOIN_BEACON_TIMEOUT_MS = 12000;
constexpr ULONG SCAN_TIMEOUT_RETRY_MS = 30;
constexpr ULONG SCAN_SKIP_DWELL_MS = 5;
constexpr ULONG RESTORE_CHANNEL_TIMEOUT_MS = 300;
constexpr ULONG OS_SCAN_WATCHDOG_MS = 10000;

// The body of KX2_MLME_SCAN_REQ.
constexpr ULONG MAX_NUM_OF_SCAN_SSIDS = 4;
struct PEER_BEACON_FIELDS;

struct MLME_SCAN_REQ_STRUCT {
    UCHAR Reserved[6];
    UCHAR BssType;
    UCHAR ScanType;
    ULONG NumOfSsids;
    DOT11_SSID Ssids[MAX_NUM_OF_SCAN_SSIDS];
};
static_assert(sizeof(MLME_SCAN_REQ_STRUCT) == 156);

// ---- the machine, its timers and requests (sync_machine.cpp) -------------------------------------
// (Set-up, timer callbacks and the scan-timeout work item are declared in mlme.h. The work item hands the
// dwell end to the MLME as KX2_SCAN_TIMEOUT, so that the step runs under the MLME's single runner and only
// while the machine still scans; the 10 s scan watchdog confirms the operating system's scan with
// NDIS_STATUS_REQUEST_ABORTED and stops the walk: dwell timer cancelled, no scanning channel, and the dwell
// end it queues runs the scan end, so that the control machine gets its KX2_SCAN_CONF.)
// The port an element names (none when the number is out of range), and a confirmation to the port's
// connection-control machine with its 16-bit status.
PPORT MlmeSyncPortOfElem(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeSyncConfirm(PADAPTER pAd, PPORT pPort, ULONG MsgType, USHORT Status);
void MlmeSyncScanReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeSyncJoinReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeSyncStartReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);

// ---- the scan walk and the small actions (scan.cpp) ------------------------------------------------
void MlmeSyncScanNextChannel(PADAPTER pAd, PPORT pPort);
void MlmeSyncScanTimeoutAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeSyncScanResumeAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
UCHAR MlmeSyncNextChannel(PADAPTER pAd, PPORT pPort, UCHAR Channel);
// The channels a scan of a running access point or group owner walks between two returns to the operating
// channel.
ULONG MlmeSyncChannelsBetweenReturns(const PORT* pPort, UCHAR ScanType);
BOOLEAN MlmeSyncHasHiddenAPAtThisChannel(PADAPTER pAd, UCHAR Channel);
BOOLEAN MlmeSyncHasWscAPAtThisChannel(PADAPTER pAd, UCHAR Channel);
void MlmeSyncScanDoneAction(PADAPTER pAd, PPORT pPort);
void MlmeSyncPeerProbeReqAtScanAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeSyncBeaconTimeoutAtJoinAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeSyncInvalidStateWhenScan(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeSyncInvalidStateWhenJoin(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeSyncInvalidStateWhenStart(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
PPORT MlmeSyncGetApPort(PADAPTER pAd);
PPORT MlmeSyncGetP2pPort(PADAPTER pAd, ULONG Index);
// The scan type and dwell time (ms) of the channel being stepped to (the rules of the channel step).
UCHAR MlmeSyncChannelScanType(PADAPTER pAd, PPORT pPort, UCHAR Channel);
ULONG MlmeSyncChannelDwellTime(PADAPTER pAd, PPORT pPort, UCHAR Channel, UCHAR ScanType);

// ---- probe requests (probe_request.cpp) ----------------------------------------------------------
// The join's probe request into an MLME frame buffer; *pFrameLen 0 when nothing may be sent (a desired
// SSID longer than 32 bytes).
void MgntPktConstructProbeReqFrame(PPORT pPort, PUCHAR pOutBuffer, ULONG* pFrameLen);
// The scan's probe request for requested SSID `Index` on the channel being scanned, of the channel's scan
// type; *pFrameLen 0 when nothing may be sent (an SSID longer than 32 bytes).
void MlmeSyncMakeScanProbeReq(PADAPTER pAd, PPORT pPort, ULONG Index, UCHAR ScanType, PUCHAR pOutBuffer,
                              ULONG* pFrameLen);

// ---- beacons and probe responses heard while scanning (sync_beacon.cpp) --------------------------
void MlmeSyncPeerBeaconAtScanAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);

// ---- beacons and probe responses heard while joining (sync_join.cpp) -------------------------------
// The chosen network's frame ends the join (KX2_JOIN_CONF: 16-bit status, then the frame's transmitter
// address); frames of other networks resend the join's saved probe request.
void MlmeSyncPeerBeaconAtJoinAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// 40 MHz is allowed by the hardware configuration on the channel's band.
bool Bw40AllowedOnBand(const ADAPTER* pAd, UCHAR Channel);

// ---- beacons and probe responses while idle or associated (sync_link_beacon.cpp) ------------------
// The port's network followed from its beacons: the candidate table, the last-beacon time, the link's
// protection, slot, EDCA and width, a channel switch of the joined access point (link down, the move a
// second later from the port's ChannelSwitchTimer) and the power-save decision of the traffic indication.
void MlmeSyncPeerBeacon(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);

// ---- ad hoc (adhoc.cpp, sync_adhoc_beacon.cpp) ------------------------------------------------------
// A probe request answered by the IBSS (our SSID or the wildcard, in SYNC_IDLE only).
void MlmeSyncPeerProbeReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// The ad hoc half of MlmeSyncPeerBeacon on a port with ADHOC_ON: the IBSS merge for a frame of our SSID
// under another BSSID (bMyBssid FALSE; the port's BSSID is the frame's afterwards when it merged), and the
// link and peer admission for a frame of our BSSID (bMyBssid TRUE, also after a merge: the call that
// follows a merge carries the merge's indications). FALSE when the frame is dropped.
BOOLEAN MlmeSyncAdhocPeerBeacon(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem,
                                const PEER_BEACON_FIELDS* pFields, BOOLEAN bMyBssid);

// ---- ad hoc support (adhoc_beacon.cpp, adhoc.cpp) ---------------------------------------------------
// The IBSS beacon of an ad hoc port into pDest (at least MLME_BUFFER_SIZE bytes): its length, also in
// *pLength and the transmit block's beacon length; 0 when the port has no broadcast entry or no frame buffer.
// It sets the port's management, basic and RTS rates, the broadcast entry's rate, the IBSS rate sets in
// StaActive and makes the port the beaconing port.
ULONG MgntPktConstructIBSSBeaconFrame(PPORT pPort, PUCHAR pDest, ULONG* pLength);
// The IBSS's probe response to pAddr into pFrame (an MLME frame buffer); *pLength 0 when it did not fit.
void MgntPktConstructProbRspFrame(PPORT pPort, const UCHAR* pAddr, PUCHAR pFrame, ULONG* pLength);
// A probe request sent to a quiet ad hoc peer, so that it answers.
void MlmeSyncProbeInactiveStation(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr);
// The peer's rates (highest and lowest legacy rate in 500 kb/s units), HT facts and capability into its
// entry; FALSE when the entry is missing or the two sides have no rate in common.
BOOLEAN MlmeSyncStaAdhocUpdateMacTableEntry(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry,
                                            UCHAR MaxSupportedRateIn500Kbps, UCHAR MinSupportedRateIn500Kbps,
                                            const HT_CAPABILITY_IE* pHtCapability, UCHAR HtCapabilityLen,
                                            const ADD_HT_INFO_IE* pAddHtInfo, USHORT CapabilityInfo);
// The legacy rate index (0-11) of a rate in 500 kb/s units (3 for a rate outside the legacy set).
UCHAR MlmeSyncAdhocRateIndex(UCHAR Rate);

// Cuts a rate set down to the rates this side can use (peer_caps.cpp).
void MlmeFilterSupportedRates(PADAPTER pAd, PUCHAR pRates, PUCHAR pRateLen);
