// ADAPTER: the one record of a device. Every part reaches its state through it. Sub-blocks that are
// allocated apart live in the headers of the subsystems that own them.
#pragma once

#include "driver/chip/chip_cap.h"
#include "driver/frame/adapter_counters.h"
#include "driver/frame/adapter_flags.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/registry_cfg.h"
#include "driver/frame/user_cfg_records.h"
#include "driver/linkext/ba_reorder.h"
#include "driver/linkext/tdls_link.h"
#include "driver/mlme/bss_entry.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/softap/mac_tab_entry.h"
#include "driver/sta/ht_cfg.h"
#include "platform/ndis/dot11.h"
#include "platform/ndis/dot11_status.h"
#include "platform/ndis/ndis.h"

struct PORT;
using PPORT = PORT*;
struct P2P_CTRL;
struct RX_CFG;
struct TX_CFG;
struct HIF_CFG;
struct NIC_CFG;
struct DOT11_SUPPORTED_PHY_TYPES;
struct USB_BUS_OPS;

constexpr ULONG MAX_NUM_OF_PORTS = 8;
constexpr ULONG MAC_ADDR_LEN = 6;
constexpr ULONG ASSOC_FRAME_BUFFER_SIZE = 2048;

// Initialisation progress: each flag is a step the unwinding must undo.
struct INIT_DONE_FLAGS {
    BOOLEAN bAdapterAllocated;
    BOOLEAN bTransmitInitDone;
    BOOLEAN bRecvInitDone;
    BOOLEAN bMlmeInitDone;
    BOOLEAN bXmitStarted;
    BOOLEAN bRecvStarted;
    BOOLEAN bFirmwareLoaded;
    BOOLEAN bSpinLocksAllocated;
    BOOLEAN bSwCtrlInitDone;
    BOOLEAN bInitComplete;
};

// The port that beacons (SoftAP or group owner) and the time of the last beacon step.
struct BEACON_PORT {
    PPORT pApGoPort;
    ULONGLONG LastBcnTime;  // system time, 100 ns units
    UCHAR bHeldAway;        // the chip's beacons are held while the radio is off the beaconing port's channel
};

// U-APSD transmit queue sets: NUM_OF_UAPSD_CLI sets of one queue per queue index.
constexpr ULONG NUM_OF_UAPSD_AC = 4;
constexpr ULONG NUM_OF_UAPSD_CLI = 2;

// An ad hoc peer record (the peers of an IBSS the station has seen).
constexpr ULONG NUM_OF_ADHOC_PEERS = 128;
struct ADHOC_PEER_RECORD {
    ADHOC_PEER_RECORD* pNext;
    UCHAR Addr[6];
    ULONG LastSeen;
    // Filled from the peer's beacons when the beacon handling admits it (driver/mlme/sync_adhoc_beacon.cpp):
    // association state (3 when admitted), the IBSS, the peer's capability and beacon period, and the time
    // of its last beacon (system time, 100 ns units).
    ULONG AssocState;
    UCHAR Bssid[6];
    USHORT CapabilityInfo;
    USHORT BeaconPeriod;
    ULONGLONG LastBeaconTime;
    UCHAR bKeyed;  // the peer's pairwise key is installed
};

// The access point's event log: what happened to which station, and when (system time, 100 ns units).
constexpr ULONG MAX_NUM_OF_EVENT = 256;
struct RT_802_11_EVENT_LOG {
    ULONGLONG SystemTime;
    UCHAR Addr[MAC_ADDR_LEN];
    USHORT Event;
};
struct RT_802_11_EVENT_TABLE {
    ULONG Num;
    RT_802_11_EVENT_LOG Log[MAX_NUM_OF_EVENT];
};
// The WDS links of the access point (none are ever set up; the table is cleared at initialisation).
constexpr ULONG MAX_WDS_ENTRY = 4;
struct WDS_ENTRY {
    UCHAR Valid;
    UCHAR Addr[MAC_ADDR_LEN];
};

struct ADAPTER {
    NDIS_HANDLE AdapterHandle;  // the NDIS miniport adapter handle
    ULONG Flags;                // fZPMP_ADAPTER_*
    ULONG MiniportState;        // 0 after initialisation, 1 paused, 2 running
    ULONG NumberOfPorts;
    // Ports whose frames the receive path parses (port 0 only: 1 once initialised). The receive path drops
    // every buffer while it is above 1; NumberOfPorts counts the ports the other layers walk.
    ULONG NumOfUsedPort;
    ULONG OpMode;
    NDIS_SPIN_LOCK AdapterStateLock;
    // Locks of the adapter's fixed set whose lists and flags live in the adapter (NdisCommonInitSpinLocksAndEvents).
    NDIS_SPIN_LOCK SendListLock;                     // the NET_BUFFER_LISTs being sent and completed
    NDIS_SPIN_LOCK EapolParkLock;                    // the one EAPOL frame the station send path parks
    NDIS_SPIN_LOCK BbpAccessLock;                    // indirect baseband register access
    NDIS_SPIN_LOCK HardTransmitLock;                 // station and AP hard transmit
    NDIS_SPIN_LOCK UapsdQueueLock[NUM_OF_UAPSD_AC];  // the four per-access-category U-APSD queues
    NDIS_SPIN_LOCK AdhocKeyLock;                     // the ad hoc peer list and the key-mapping key lookup
    ULONG DevicePowerState;                          // 1 D0 .. 4 D3
    REGISTRY_CFG RegistryCfg;
    NDIS_HANDLE WlanResetWorkItem;
    BOOLEAN bNeedWlanReset;
    BOOLEAN bWlanResetPending;
    void (*pWlanResetRoutine)(ADAPTER* pAd, PVOID pContext);  // the deferred reset's routine
    RX_CFG* pRxCfg;
    TX_CFG* pTxCfg;
    ULONG64 RxFrameCount;
    // The receive path (driver/datapath/recv_*.cpp): bulk-in buffers parsed, the chip's power-down null
    // frame acknowledged, the last frame of the own network, and its frame counters.
    ULONG RxBufferCount;
    UCHAR bCanEnterPM4;
    ULONGLONG LastBeaconRxTime;  // system time, 100 ns units
    ULONG OneSecRxOkDataCnt;     // unicast data frames with a body
    ULONG64 RxBcastMcastCount;   // broadcast and multicast data frames
    ULONG RxBeaconFromBssCount;  // beacons of the joined BSS
    // The receive indications handed to the operating system (a debugging record nothing reads).
    struct {
        PVOID pNetBufferList;
        ULONG PortNumber;
        ULONG bDispatchLevel;
        ULONG NblCount;
        ULONG RxRecordIndex;
    } RxIndicateHistory[128];
    UCHAR RxIndicateHistoryIndex;
    LONG SendCompleteCount;
    LONG HangCheckSendSnapshot;
    LONG PendingSendNblCount;
    ULONG TxQueuedPerAc[4];  // frames the station send queued per access category (BK, BE, VI, VO)
    LONG HangCheckNoProgressCount;
    ULONG RadioStateMarker;
    HIF_CFG* pHifCfg;
    UCHAR PermanentAddress[MAC_ADDR_LEN];
    UCHAR CurrentAddress[MAC_ADDR_LEN];
    ULONG MACVersion;
    UCHAR LedMode;  // registry LEDMode; its low seven bits are the LED mode
    NIC_CFG* pNicCfg;
    P2P_CTRL* pP2pCtrll;
    PPORT PortList[MAX_NUM_OF_PORTS];
    ULONG NumberOfCreatedPorts;
    ULONG ScanPortNumber;
    UCHAR SwRadio;
    UCHAR HwRadio;
    ULONG LastIndicatedPhyState;
    UCHAR bRadioOn;
    DOT11_SUPPORTED_PHY_TYPES* pSupportedPhyTypes;
    ULONG SupportedPhyTypesSize;
    // An operating-system scan waits for its confirmation; a scan asked for while a connected link carries
    // traffic runs in parts (and one such was asked for again).
    UCHAR bNeedIndicateScanStatus;
    UCHAR bScanInParts;
    UCHAR bScanInPartsRequested;
    // The connection's retry counters: authentication, association, and the two of the scan that a scan
    // confirmation clears (MlmeRestartStateMachine clears them all).
    UCHAR AuthRetryCount;
    UCHAR AssocRetryCount;
    UCHAR ScanRetryCount[2];
    UCHAR bPowerTransitionCountdown;
    UCHAR bShutdownPending;
    UCHAR bPausePending;  // a pause waits for indicated NBLs to come back (under AdapterStateLock)
    ULONG PowerTransitionTicks;
    UCHAR TerminateThreads;
    USHORT TimerCount;  // initialised timers
    UCHAR ucActivePortNum;
    UCHAR MBssidTable[4];
    // The internal command pools (internal_cmd.h) and the LED blink thread.
    INTERNAL_CMD_POOL InternalCmdPool;
    MSG_CMD_POOL MsgCmdPool;
    PLATFORM_THREAD hLedThread;
    KX_BUS_CMD_HANDLER pfnBusCmdHandler;  // the build's own rows of the command dispatcher
    const USB_BUS_OPS* pBusOps;           // the build's USB layer (driver/usb/usb_common.h)
    // Read and kept by the command dispatcher (the owning layers fill them).
    BEACON_PORT BeaconPort;
    // The access point (driver/softap): its event log, the WDS table, the one-second ticks counted since it
    // started and the PHY index its channel had then.
    RT_802_11_EVENT_TABLE ApEventTab;
    WDS_ENTRY WdsTab[MAX_WDS_ENTRY];
    ULONG ApOneSecTick;
    ULONG ApCurrentPhyIdx;
    ULONG BcnSendType;   // 1 firmware offload, 2 software beacons (registry BeaconType)
    ULONG BDCrlValue;    // the utility's last debug-control value; 10: queue diagnostics before each beacon
    UCHAR PSEResetFail;  // 1 after a recovery whose PSE reset failed
    // The transfer recovery's counts (udma_recovery.cpp) and the rate adaptation's running byte it waits for.
    ULONG PSEResetFailCount;
    ULONG ResetPSECount;
    ULONG PSETriggerType1Count;
    ULONG PSETriggerType2Count;
    UCHAR bStaRaRunning;
    // Periodic radio tuning (calibration.cpp).
    RX_ANT_CTRL RxAnt;
    ULONG RaCmdCount;      // rate-adaptation commands run
    ULONGLONG LastRaTime;  // system time of the last rate-adaptation step
    // The station's quick-check request: set by a rate change, cleared by the quick check. The field goes by two
    // names in this code's records; both are the one byte.
    union {
        UCHAR bStaQuickRateCheck;
        UCHAR bStaQuickResponseRequest;
    };
    UCHAR bHwRadioSwitch;  // a hardware radio switch is fitted
    USHORT HwButtonFlags;  // bit 7: a push button is fitted
    COUNTER_802_11 Counter;
    MLME_STRUCT Mlme;
    CHIP_CAPABILITY chipCap;
    INIT_DONE_FLAGS InitProgress;
    // User configuration and the working copies of registry values (user_cfg.cpp, registry.cpp).
    STA_CFG StaCfg;
    PMF_CFG PmfCfg;
    HW_CFG HwCfg;
    LED_CNTL LedCntl;
    RA_ADAPTER_SETUP RaSetup;
    ULONG OpStatusFlags;  // adapter word: 0x10 short preamble in use, 0x20 set at start-up
    UCHAR WirelessMode;   // PHY-mode copy from which port 0's CommonCfg.PhyMode is set
    UCHAR RDG;            // reverse-direction-grant switch
    UCHAR WMMCapable;     // copy from which port 0's WMM switch is set
    ULONG BACapability;   // copy from which port 0's block-ack capability word is set
    UCHAR Radio;          // copy of the registry value Radio (1 = software radio off at start)
    ULONG ExtraInfo;      // extra-information code of the vendor information query
    ULONG AdhocNForceMulticastRate;
    UCHAR Adhoc5GDisable;
    UCHAR AdhocN40MHzAllowed;
    UCHAR AdhocN14Ch40MHzAllowed;
    ULONG PSMode;  // power-save mode (0..2)
    // The power source NDIS 5.1 reported last (0 battery, 1 mains), the 802.11 power mode for each source
    // (0 continuous access, 1 maximum, 2 fast power saving) and the beacon intervals between wake-ups.
    ULONG PowerProfile;
    ULONG MainsPowerMode;
    ULONG BatteryPowerMode;
    USHORT ListenCount;
    // The power-management requests (driver/sta/op_mode.cpp): the DOT11 power-saving level in force and the
    // last one asked for (0 none, 8 fast PSP, 16 max PSP), the lock that keeps PowerMode, and the listen
    // interval (beacon intervals) that association requests advertise.
    ULONG PowerMode;
    ULONG RequestedPowerMode;
    UCHAR bPowerModeLocked;
    USHORT AssocListenInterval;
    UCHAR FastRoamingSensitivity;
    ULONG FastRoamingSetting;  // bit 5 fast roaming on, bits 8-15 the roaming threshold in -dBm
    CHAR FastRoamingDelta;     // roaming margin in dB (registry RssiDelta)
    UCHAR SmartScan;
    ULONG KeepReconnectCnt;
    UCHAR bTest;            // registry TEST
    UCHAR LinkSpeedStatus;  // link-speed reporting mode (0..2)
    ULONG BeaconLostTime;   // 3..8
    USHORT LinkQualitySetting;
    ULONG Feature11n;
    ULONG ETxBfEn;
    ULONG ETxBfTimeout;
    ULONG ETxBfNonCompressedFeedback;
    UCHAR WSCVersion2;     // WPS version (0x57 on the test bed)
    UCHAR WSCVersion2Reg;  // the registry's value, kept before the test-bed rule
    ULONG WSC20Testbed;
    UCHAR WscHwPBCMode;
    ULONG SuppressScan;
    UCHAR OnTestingWHQL;
    ULONG OnTestingCPUUtil;
    ULONG WHQLScanTime;  // ms
    UCHAR WHQLPatch;
    UCHAR ScanListByRssi;
    UCHAR VhtSigmaTest;
    UCHAR WPSDevNameLen;  // stored length, counting a terminating zero for the default name
    UCHAR WPSDevName[MAX_LEN_OF_WPS_DEV_NAME];
    UCHAR GreywingEnable;
    GREYWING_SSID GreywingSsid;
    UCHAR bRxAntEvalEnable;  // receive antenna evaluation switch
    UCHAR PSEWatchDogEn;     // transfer-recovery switch
    // 1 while both radio switches are on: 1 from start-up, rewritten by the NIC power-state work item;
    // answered by the NIC power state query.
    UCHAR NicPowerState;
    UCHAR bNicPowerOnRequested;
    UCHAR LastLedSignalLevel;  // 0xFF = none
    ULONG LastIndicatedSwRadio;
    ULONG LastIndicatedHwRadio;
    ULONG PmkidCount;
    DOT11_PMKID_ENTRY PmkidList[3];
    UCHAR ErpPhyId;                                              // index of the ERP record in the supported-PHY list
    BA_REORDER_BUFFER BAReorderBuffer[BA_REORDER_BUFFER_COUNT];  // frame copies of block-ack reordering
    // The chip's version registers, read at chip initialisation (reg_access.cpp).
    ULONG HwVersion;
    ULONG FwVersion;
    ULONG ChipId;
    UCHAR HwVersionBit24;  // bit 24 of register 0x1010
    // The chip's wireless-client table layout (wtbl.cpp): per segment WTBL1..WTBL4 the entry count (0: not
    // laid out yet), the entry size, the base address and the first page; pages are WtblPageSize bytes.
    UCHAR WtblSegEntryCount[4];
    UCHAR WtblEntrySize[4];
    ULONG WtblSegBase[4];
    ULONG WtblFirstPage[4];
    ULONG WtblPageSize;
    // The MAC-table entries of all ports, indexed by WLAN index, their free list and the MAC-table lock (the
    // SoftAP layer links them into ports).
    MAC_TAB_POOL MacTabPool;
    // U-APSD: the enable pair (both non-zero turns it on for a group owner's port), the transmit queue
    // sets handed to peers (bit n of the bitmap: set n in use, each queue guarded by UapsdQueueLock of its
    // index) and the main lock over the peers' queues, the bitmap and the service-period fields.
    struct {
        UCHAR UapsdEnable[2];
        UCHAR UapsdSWQBitmap;
        NDIS_SPIN_LOCK UapsdLock;
        KX_QUEUE_HEADER TxSwUapsdQueue[NUM_OF_UAPSD_CLI][NUM_OF_UAPSD_AC];
    } UAPSD;
    // The ad hoc peer records (free list and in-use list).
    ADHOC_PEER_RECORD AdhocPeerRecords[NUM_OF_ADHOC_PEERS];
    ADHOC_PEER_RECORD* pAdhocPeerFree;
    ULONG AdhocPeerFreeCount;
    ADHOC_PEER_RECORD* pAdhocPeerInUse;
    UCHAR PM4InProgress;  // 1 while a PM4 wake-up request is outstanding (bss_sync.cpp)
    // Chip control: the operation table installed with chipCap, the BBP operations, the firmware
    // command answer signal, the thermal state the firmware reports, the PM4 hold-off, the firmware
    // radio-off mark and the LED status posted to the LED thread (driver/chip).
    CHIP_OPS chipOps;
    BBP_OPS* pBbpOps;
    NDIS_EVENT WaitFWEvent;    // set when a firmware event carries the current PktCmdSequence
    UCHAR bThermalHigh;        // 1 after a thermal event of type 0 (high)
    UCHAR bThermalChanged;     // set by every thermal event, cleared by rate adaptation
    ULONG ThermalCurrentTemp;  // the last temperature the firmware reported
    struct {
        USHORT CountDowntoPsm;     // 100 ms ticks before PM4 may be entered again
        USHORT CountDownFromS3S4;  // seconds of grace left after a resume from S3 or S4
        USHORT PsmTickCount;       // 100 ms ticks counted by the tick; both PM4 operations clear it
    } TrackInfo;
    // Radio switching and the chip's power states (radio_power.cpp): the PM4 busy markers, the radio-switch
    // busy byte under its own lock, and the WHCK CPU-utilisation test.
    UCHAR bEnterPM4Busy;
    UCHAR bLeavePM4Busy;
    UCHAR bRadioSwitchBusy;
    NDIS_SPIN_LOCK RadioSwitchLock;
    struct {
        UCHAR WhckCpuUtilTestRunning;
        UCHAR bWhckFirstPeriod;
        ULONG WhckDataCntForPast40Sec;
        ULONG WhckDataCntForPast60Sec;
    } LogoTestCfg;
    // The last channel switch asked for (channel_switch.cpp): the work item applies this bandwidth.
    struct {
        UCHAR ControlChannel;
        UCHAR CentralChannel;
        UCHAR BW;
        ULONG PortNumber;
    } LastChSwitch;
    UCHAR bRateHighRate;    // the rate adaptation runs at its high rates (RTS thresholds of the protection)
    UCHAR TestTxNullFrame;  // the vendor utility's test-null-frame byte (kept only; nothing reads it)
    UCHAR bFixedTxRate;     // the vendor utility fixed the transmit rate
    ULONG FixedTxPhyCfg;    // PHY_CFG of that fixed rate
    // Device power (device_power.cpp): the last requested NDIS device power state (the resume countdown is
    // TrackInfo.CountDownFromS3S4, lowered once a second by the tick).
    ULONG RequestedDevicePowerState;
    UCHAR FwRadioOffMark;    // 1 while the radio is off through the firmware radio command
    UCHAR LedRequestStatus;  // the LED status last posted to the LED thread
    UCHAR bPSEResetStopRx;   // 1 while a DMA recovery holds reception: no bulk-in read is posted
    // Station connection state (link down, the connection indications, the association query).
    UCHAR bKeepDepartingNetwork;   // link down keeps the departing network in the scan table (and clears it)
    UCHAR bConnectionInProgress;   // from an indicated connection start to its completion or a reset
    UCHAR bConnectRequestPending;  // the operating system asked to connect; the connection start clears it
    UCHAR AdhocCreator;            // this station formed the IBSS
    ULONG ActivePhyId;             // index of the PHY associated on in pSupportedPhyTypes
    // The operating system's legacy SSID request came: its stack waits for a media connect, so the control
    // machine's next connect by SSID joins again even the access point it is on (and clears this).
    UCHAR bLegacySsidRejoin;
    // The connection-control machine's bookkeeping (driver/sta/cntl_*.cpp): a connect request of the
    // operating system waits for its completion indication, the limit of scans for a connect (ScanCompleteCount
    // counts them since the request), the next scan looks for the requested SSID (a changed
    // configuration is pNicCfg->bSecurityChanged), the utility's desired-BSSID list is in force, and the one scan
    // before the first IBSS start is still owed; an operating-system scan changed the LED, and the LED status
    // it gives back at the scan's end.
    UCHAR bConnectWaitCompletion;
    UCHAR ScanCountLimit;
    UCHAR bFastRoamRescan;
    UCHAR bSetDesiredBSSIDListFromQuorinUI;
    UCHAR bAdhocScanBeforeStart;
    UCHAR bLedScanPending;
    UCHAR LedScanPendingStatus;
    // The frames of the last association as the association-completion indication reports them: the beacon
    // or probe-response body taken at join, the request as sent and the response as received (MAC headers
    // included), and the record used when the indication's block cannot be had.
    USHORT AssocBeaconLen;
    USHORT AssocReqFrameLen;
    USHORT AssocRspFrameLen;
    UCHAR AssocBeaconBody[ASSOC_FRAME_BUFFER_SIZE];
    UCHAR AssocReqFrame[ASSOC_FRAME_BUFFER_SIZE];
    UCHAR AssocRspFrame[ASSOC_FRAME_BUFFER_SIZE];
    DOT11_ASSOCIATION_COMPLETION_PARAMETERS AssocCompletionFallback;
    ULONG AssociationState;  // DOT11_ASSOCIATION_STATE: 1 unauthenticated and unassociated
    // The test-bed switch that adds an Operating Mode Notification to the association request.
    UCHAR SigmaOpModeInAssocReq;
    // The link in force: the HT settings both sides agreed (bHtEnable: the link is HT).
    // The IBSS's rate sets as its beacon announces them and the ATIM window of its IBSS parameter set.
    struct {
        DESIRED_HT_PHY SupportedHtPhy;
        UCHAR SupRate[12];
        UCHAR SupRateLen;
        UCHAR ExtRate[12];
        UCHAR ExtRateLen;
        USHORT AtimWin;

        DESIRED_VHT_PHY SupportedVhtPhy;  // TxLdpc: transmit LDPC in force
        // Taken at link up: the association ID, the network's capability and CF parameters, the VHT
        // capability and operation of the AP, and the VHT MCS map both sides support.
        USHORT Aid;
        USHORT CapabilityInfo;
        USHORT CfpMaxDuration;
        USHORT CfpPeriod;
        VHT_CAP_IE VhtCapability;
        VHT_OP_IE VhtOperation;
        USHORT VhtMcsMap;
    } StaActive;
    UCHAR SigmaSgi80Set;   // the test-bed short-GI setting holds: the VHT capability leaves short GI at 80 MHz
    UCHAR SigmaStbcRxSet;  // the test-bed receive-STBC setting holds: the HT settings leave receive STBC
    // The rest of the test-bed block the utility's test-bed requests write (driver/vendoroid): short GI at 20
    // and 40 MHz forced, the channel width and RF feature recorded, the bandwidth signalling choices.
    UCHAR SigmaSgi20Set;
    UCHAR SigmaSgi40Set;
    UCHAR SigmaWidthSet;
    UCHAR SigmaWidth;
    UCHAR SigmaRfeatureSet;
    UCHAR SigmaRfeature[2];
    UCHAR SigmaBwSignaling;
    UCHAR SigmaDynBwSignaling80;
    // Every network heard in scans and while associated (driver/mlme/bss_table.h).
    BSS_TABLE ScanTab;
    // Scanning (driver/mlme/scan.cpp): when the last scan request was taken and when the station's AP
    // last beaconed (system time, 100 ns), channels stepped in this scan, the second pass (hidden networks
    // only) runs, the connect scan keeps old entries, scans completed, the power-save count-down the scan
    // end raises, and who formed or joined the IBSS.
    ULONGLONG LastScanTime;
    ULONG ScanChannelCount;
    UCHAR bScanHiddenOnly;
    UCHAR bScanForConnect;
    ULONG ScanCompleteCount;
    ULONG CountDowntoRadioOff;
    UCHAR AdhocJoiner;
    // Ad hoc peers (driver/mlme/sync_adhoc_beacon.cpp): the records on the in-use list, the count of beacons
    // that came early (0..10) and the mark set when ten did in a row.
    ULONG AdhocPeerInUseCount;
    UCHAR AdhocEarlyBeaconCount;
    UCHAR bAdhocEarlyBeacon;

    // The operating system's scan requests (driver/oid/oid_scan.cpp): when the last request that was
    // throttled or accepted arrived (system time in ms), and the data frames received in the last 30 s
    // window (kept by the one-second work).
    ULONGLONG LastScanTimeFromNdis;
    ULONG ThirtySecRxCnt;
    // The scan word the legacy scan request (driver/oid/oid_set_legacy.cpp) shares with the WPS code (3 once
    // WPS configured the station, 99 when a scan was skipped because the link's keys were not in place, 0
    // when a scan was taken). The privacy filter and transmit power level it sets are kept below.
    ULONG ScanWscWord;

    // 802.11h transmit power at join (driver/mlme/sync_join.cpp): the transmit-power-control switch, and
    // whether the network's power constraint limits the transmit power.
    UCHAR bTpcEnable;
    UCHAR bTxPowerLimited;

    // The station's one-second work, roaming and reconnection (driver/mlme/sta_periodic.cpp,
    // sta_roaming.cpp, channel_quality.cpp): reconnection and roaming attempts, beacon-loss recoveries,
    // seconds on the channel, the traffic of the previous second and the 30-second data sum, the TKIP
    // countermeasure block, the scan flags of roaming, the beacon-loss trace counter and the RTS switch of
    // the rate runs.
    ULONG AutoReconnectCount;
    ULONG RoamingAttemptCount;
    ULONG BeaconLossRecoveryCount;
    ULONG ChannelStaySeconds;
    ULONG LastOneSecRxOkDataCnt;
    ULONG OneSecTxTotal;
    ULONG Rx30SecDataSum;
    UCHAR bCounterMeasureBlock;
    ULONGLONG CounterMeasureTime;  // system time, 100 ns units
    UCHAR bOsScanRequested;        // an operating-system scan is being served
    UCHAR bFastRoamingScan;
    UCHAR FastRoamingScanStep;  // the per-scan channel-step byte a fast-roaming scan starts at 0
    ULONG BeaconLostTraceCount;
    UCHAR bDisableRtsProtect;
    UCHAR bHtPeerPresent;  // some ad hoc peer sends HT or VHT rates
    UCHAR AdhocRefWcid;    // the ad hoc peer whose transmit PHY words the port follows

    // Link up and link down (driver/sta/link_up.cpp, link_down.cpp): the media state last indicated (0
    // connected, 1 disconnected), the WLAN index of the link in force,
    // beacon synchronisation held by another user (link up and down leave it alone), and the 112-byte
    // counter block link up clears.
    ULONG IndicateMediaState;  // 1 (disconnected) from start-up
    UCHAR CurrentWcid;
    UCHAR bHoldBssSync;
    UCHAR bPerEntryBw;  // VHT links: the per-entry bandwidth fields follow the peer, not the link
    UCHAR LinkCounters[112];
    // The station's association (driver/sta/assoc.cpp): when it came up (system time, 100 ns).
    ULONGLONG AssociationUpTime;
    DLS_ENTRY DLSEntry[MAX_NUM_OF_DLS_LINK];
    // The native Wi-Fi settings requests (driver/oid/oid_set_*.cpp): the adapter's state word (INIT_STATE
    // from initialisation; safe mode changes only in it), the access points the station must not use (the
    // exclude-all flag: the list is the one broadcast address), the private desired-BSSID flag of the
    // maker's utility, the IBSS may be started when no network matches, the MIC failures counted towards
    // TKIP countermeasures and the driver's own reconnection to the last SSID.
    ULONG State;
    UCHAR ExcludedMacAddressList[4][MAC_ADDR_LEN];
    ULONG ExcludedMacAddressCount;
    BOOLEAN bExcludeAllMacAddresses;
    BOOLEAN bPrivateDesiredBssid;
    BOOLEAN bIbssStartAllowed;
    UCHAR MicFailureCount;
    BOOLEAN bReconnectToLastSsid;
    // The legacy 802.11 settings the general set requests store and only the legacy queries report back:
    // the privacy filter (0 accept all, 1 802.1X with WEP), the transmit power level (percent, 0 until
    // set) and the RSSI trigger (0 from start-up).
    ULONG PrivacyFilterMode;
    UCHAR TxPowerLevel;
    UCHAR RssiTrigger;
    // Adapter-level supported and extended rate lists of the legacy supported-rates query (each at most 12
    // bytes); nothing fills them, so that query answers zeros.
    UCHAR SupRate[12];
    UCHAR SupRateLen;
    UCHAR ExtRate[12];
    UCHAR ExtRateLen;
    // The 802.3 error counters the legacy queries report; a wireless link has none of these errors, so
    // nothing increments them.
    struct {
        ULONG RcvErrorAlignment;
        ULONG XmitOneCollision;
        ULONG XmitMoreCollisions;
    } Counters8023;
    // Block-ack reordering (driver/linkext/ba_reorder.cpp): frames dropped as duplicates or old.
    ULONG RxBADupDropCount;
    // The adapter's Wi-Fi Direct control word (bit 2 persistent group and invitation, bit 21 extended
    // listen timing); cleared with the adapter.
    ULONG P2pControl;
    // The way the group owner's last admitted station gets its key: 1 WPA2-PSK (the authenticator starts at
    // its association), 0 WPS. 1 while the utility's pseudo ad hoc profile runs for the group.
    UCHAR P2pWpaFlag;
    UCHAR bP2pPseudoAdhocRunning;
    // Where the utility runs Wi-Fi Direct (0 on the station port, 3 on its own port; 1 and 2 other modes),
    // set by its event registration; the hardware push button pressed while the utility polls it.
    ULONG P2pPortMode;
    UCHAR WscHwPbcPressed;
};
using PADAPTER = ADAPTER*;

// Allocation and release of the record and its sub-blocks.
NDIS_STATUS Ndis6CommonAllocAdapterBlock(NDIS_HANDLE MiniportAdapterHandle, PADAPTER* ppAd);
void ReleaseAdapterInternalBlock(PADAPTER pAd);
void ReleaseAdapter(PADAPTER pAd);
NDIS_STATUS InitializeHWCtrl(PADAPTER pAd, INIT_DONE_FLAGS* pProgress);
NDIS_STATUS NdisCommonHwInitHook(PADAPTER pAd);
NDIS_STATUS InitVhtAndP2pCtrl(PADAPTER pAd);
void VhtInitCtrl(PADAPTER pAd);
NDIS_STATUS BbSetRxAntByRxPath(PADAPTER pAd);
NDIS_STATUS AsicInitSequence(PADAPTER pAd);
void InitHwVersion(PADAPTER pAd);
