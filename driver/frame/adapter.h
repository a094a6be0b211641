// ADAPTER: the one record of a device. Every part reaches its state through it. Sub-blocks that are
// allocated apart live in the headers of the subsystems that own them.
#pragma once

#include "driver/chip/chip_cap.h"
#include "driver/frame/adapter_counters.h"
#include "driver/frame/adapter_flags.h"
#include "driver/linkext/ba_reorder.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/registry_cfg.h"
#include "driver/mlme/mlme_struct.h"
#include "platform/ndis/ndis.h"

struct PORT;
using PPORT = PORT*;
struct P2P_CTRL;
struct RX_CFG;
struct TX_CFG;
struct HIF_CFG;
struct NIC_CFG;
struct DOT11_SUPPORTED_PHY_TYPES;

constexpr ULONG MAX_NUM_OF_PORTS = 8;
constexpr ULONG MAC_ADDR_LEN = 6;

// Initialisation progress: each flag is a step the unwinding must undo.
struct INIT_PROGRESS {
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
};

struct ADAPTER {
    NDIS_HANDLE AdapterHandle;  // the NDIS miniport adapter handle
    ULONG Flags;                // fZPMP_ADAPTER_*
    ULONG MiniportState;        // 0 after initialisation, 1 paused, 2 running
    ULONG NumberOfPorts;
    ULONG OpMode;
    NDIS_SPIN_LOCK AdapterStateLock;
    ULONG DevicePowerState;  // 1 D0 .. 4 D3
    REGISTRY_CFG RegistryCfg;
    NDIS_HANDLE WlanResetWorkItem;
    BOOLEAN bWlanResetWanted;
    BOOLEAN bWlanResetPending;
    RX_CFG* pRxCfg;
    TX_CFG* pTxCfg;
    ULONG64 RxFrameCount;
    LONG SendCompleteCount;
    LONG HangCheckSendSnapshot;
    LONG PendingSendNblCount;
    LONG HangCheckNoProgressCount;
    ULONG RadioStateMarker;
    HIF_CFG* pHifCfg;
    UCHAR PermanentAddress[MAC_ADDR_LEN];
    UCHAR CurrentAddress[MAC_ADDR_LEN];
    ULONG MACVersion;
    UCHAR LedMode;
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
    UCHAR bScanPending;
    UCHAR bPowerTransitionCountdown;
    UCHAR bShutdownPending;
    ULONG PowerTransitionCountdown;
    UCHAR TerminateThreads;
    USHORT TimerCount;  // initialised timers
    UCHAR ucActivePortNum;
    UCHAR MBssidTable[4];
    // The internal command pools (internal_cmd.h) and the LED blink thread.
    INTERNAL_CMD_POOL InternalCmdPool;
    MSG_CMD_POOL MsgCmdPool;
    PLATFORM_THREAD hLedThread;
    KX_BUS_CMD_HANDLER pfnBusCmdHandler;  // the build's own rows of the command dispatcher
    // Read and kept by the command dispatcher (the owning layers fill them).
    BEACON_PORT BeaconPort;
    ULONG BcnSendType;     // 1 firmware offload, 2 software beacons (registry BeaconType)
    ULONG BcnDbgLevel;     // 10: queue diagnostics before each beacon
    UCHAR PSEResetFail;    // 1 after a recovery whose PSE reset failed
    ULONG RaCmdCount;      // rate-adaptation commands run
    ULONGLONG LastRaTime;  // system time of the last rate-adaptation step
    UCHAR bStaQuickResponeForRateUp;
    UCHAR bHwRadioSwitch;  // a hardware radio switch is fitted
    USHORT HwButtonFlags;  // bit 7: a push button is fitted
    UCHAR LedStatus;       // LED status in bits 0-6
    COUNTER_802_11 Counter;
    MLME_STRUCT Mlme;
    CHIP_CAPABILITY chipCap;
    INIT_PROGRESS InitProgress;
    BA_REORDER_BUFFER BAReorderBuffer[BA_REORDER_BUFFER_COUNT];  // frame copies of block-ack reordering
    // The chip's version registers, read at chip initialisation (reg_access.cpp).
    ULONG HwVersion;
    ULONG FwVersion;
    ULONG ChipId;
    UCHAR HwVersionBit24;  // bit 24 of register 0x1010
};
using PADAPTER = ADAPTER*;

// Allocation and release of the record and its sub-blocks.
NDIS_STATUS Ndis6CommonAllocAdapterBlock(NDIS_HANDLE MiniportAdapterHandle, PADAPTER* ppAd);
void ReleaseAdapterInternalBlock(PADAPTER pAd);
void ReleaseAdapter(PADAPTER pAd);
NDIS_STATUS InitializeHWCtrl(PADAPTER pAd, INIT_PROGRESS* pProgress);
NDIS_STATUS NdisCommonHwInitHook(PADAPTER pAd);
NDIS_STATUS InitVhtAndP2pCtrl(PADAPTER pAd);
void VhtInitCtrl(PADAPTER pAd);
NDIS_STATUS BbSetRxAntByRxPath(PADAPTER pAd);
NDIS_STATUS AsicInitSequence(PADAPTER pAd);
void InitHwVersion(PADAPTER pAd);
