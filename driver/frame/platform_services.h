// The driver's services layer: the one seam between the core and the operating system for timers,
// kernel threads, work items, event waits, memory, stalls, sleeps and read/write locks. Once the adapter
// is halting or surprise-removed, timer callbacks, thread bodies and work-item bodies no longer start and
// timers are no longer armed. The records, that rule and the counts are shared by both builds; what
// differs (the NDIS timer, work-item, pool and configuration calls) is one table per build, installed by
// the build's driver entry (pennoc: N6PlatformOs, n6_platform_services.cpp).
#pragma once

#include "driver/frame/platform_memory.h"
#include "platform/ndis/ndis.h"

struct PORT;
using PPORT = PORT*;
struct PLATFORM_INDICATE_OPS;

constexpr ULONG PLATFORM_TIMER_NAME_LEN = 40;
constexpr ULONG PLATFORM_THREAD_NAME_LEN = 64;
constexpr ULONG PLATFORM_WORKITEM_NAME_LEN = 64;

using PLATFORM_TIMER_FUNC = void (*)(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                     PVOID SystemSpecific3);

struct PLATFORM_TIMER {
    UCHAR bInited;
    NDIS_HANDLE TimerObject;
    ULONG Period;  // ms
    UCHAR bTimerSet;
    UCHAR bPeriodic;
    PLATFORM_TIMER_FUNC TimerFunc;
    PPORT pPort;
    CHAR Name[PLATFORM_TIMER_NAME_LEN];
    UCHAR bFreed;
    ULONG64 UserWord;     // owned by the timer's user
    UCHAR bKeepUserWord;  // non-zero: PlatformInitTimer leaves UserWord alone
};
using PPLATFORM_TIMER = PLATFORM_TIMER*;

constexpr UCHAR PLATFORM_THREAD_STATE_NONE = 0;
constexpr UCHAR PLATFORM_THREAD_STATE_INITED = 1;
constexpr UCHAR PLATFORM_THREAD_STATE_RUNNING = 2;
constexpr UCHAR PLATFORM_THREAD_STATE_STOP = 4;

using PLATFORM_THREAD_FUNC = void (*)(PADAPTER pAd);

struct PLATFORM_THREAD {
    HANDLE hThread;
    UCHAR State;
    UCHAR InitCnt;
    PLATFORM_THREAD_FUNC ThreadFunc;
    PADAPTER pAd;
    CHAR Name[PLATFORM_THREAD_NAME_LEN];
    UCHAR UserByte;  // cleared at initialisation, owned by the thread's user
    PVOID pThreadObject;
    NDIS_EVENT ExitEvent;
    NDIS_EVENT WakeEvent;
};
using PPLATFORM_THREAD = PLATFORM_THREAD*;

using PLATFORM_WORKITEM_FUNC = void (*)(PPORT pPort);

struct PLATFORM_WORKITEM {
    NDIS_HANDLE WorkItemHandle;
    PLATFORM_WORKITEM_FUNC WorkItemFunc;
    UCHAR RefCnt;  // 0 not initialised, 1 idle, 2 queued or running
    PPORT pPort;
    CHAR Name[PLATFORM_WORKITEM_NAME_LEN];
    UCHAR bFreed;
    NDIS_EVENT IdleEvent;
    KSPIN_LOCK Lock;
    KIRQL LockIrql;
    ULONG RunCount;
};
using PPLATFORM_WORKITEM = PLATFORM_WORKITEM*;

// A read/write lock acquisition: the NDIS lock state and how the lock was taken (0 write, 1 read).
struct PLATFORM_RW_LOCK_STATE {
    LOCK_STATE LockState;
    UCHAR bRead;
};

// The operating system's side of the layer. Every entry is called only by this layer.
struct PLATFORM_OS_OPS {
    // One pool allocation on the handle (normal priority); NULL when it failed.
    PVOID (*pfnAllocateMemory)(NDIS_HANDLE Handle, ULONG Length, ULONG Tag);
    void (*pfnFreeMemory)(PVOID pMem, ULONG Length);
    // Creates pTimer->TimerObject on the handle, calling PlatformTimerCallBackFunc with pTimer as context.
    NDIS_STATUS (*pfnCreateTimer)(NDIS_HANDLE Handle, PPLATFORM_TIMER pTimer);
    // Arms the timer for Milliseconds (repeating when bPeriodic); re-arms an armed one.
    void (*pfnSetTimer)(PPLATFORM_TIMER pTimer, ULONG Milliseconds);
    // TRUE when the timer was taken out of the queue.
    BOOLEAN (*pfnCancelTimer)(PPLATFORM_TIMER pTimer);
    void (*pfnDeleteTimer)(PPLATFORM_TIMER pTimer);
    // A work item on the handle (NULL when none could be had); queued to run PlatformWorkitemCallBackFunc
    // with the record as context; freed.
    NDIS_HANDLE (*pfnAllocateWorkItem)(NDIS_HANDLE Handle);
    void (*pfnQueueWorkItem)(PPLATFORM_WORKITEM pWorkItem);
    void (*pfnFreeWorkItem)(NDIS_HANDLE WorkItem);
    // Opens the adapter's configuration (registry key); closed with NdisCloseConfiguration.
    NDIS_STATUS (*pfnOpenConfiguration)(PADAPTER pAd, PNDIS_HANDLE pConfigurationHandle);
    // One part (transmit unit) of a send packet the operating system handed down is done with the status:
    // the build lowers the packet's count of parts still out and, at the last one, completes the packet to
    // the operating system and lowers PendingSendNblCount. NULL in a build without such packets.
    void (*pfnCompleteSendPart)(PADAPTER pAd, PVOID pPacket, NDIS_STATUS Status);
    // As pfnCompleteSendPart for Count parts in order, the packets done with them completed to the operating
    // system in one call. NULL: the transmit side calls pfnCompleteSendPart for each.
    void (*pfnCompleteSendParts)(PADAPTER pAd, PVOID* pPackets, ULONG Count, NDIS_STATUS Status);
    // Bytes of the build's private record of the host-interface block (HIF_CFG::pBusPrivate: its USB
    // layer's own handles), allocated with that block; 0 for none.
    ULONG HifPrivateSize;
    // Bytes of the build's private record of the receive block (RX_CFG::pIndicatePrivate: its indicate
    // buffers), allocated with that block; 0 for none.
    ULONG RxPrivateSize;
    // The build's frame holders of the adapter block: the receive indication pools and records, then the
    // internal send records (their release is the bus layer's receive release). NULL: none to make.
    NDIS_STATUS (*pfnInitFrameHolders)(PADAPTER pAd);
    // The build's receive indication of a frame lying in a bulk-in buffer (one frame, a two-frame aggregate,
    // an A-MSDU) and its internal send of a frame the driver sends itself. NULL: the frame is dropped.
    void (*pfnReportEthFrameToLLC)(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR UserPriority,
                                   BOOLEAN bFcsFailure, BOOLEAN bImmediate);
    void (*pfnReportEthFrameToLLCAgg)(PADAPTER pAd, PPORT pPort, PUCHAR pBuffer, ULONG BufferLength, USHORT Length1,
                                      USHORT Length2, UCHAR Priority);
    void (*pfnReportFrameFromPool)(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR Priority,
                                   BOOLEAN bImmediate);
    struct XCU* (*pfnAllocateNetBufferList)(PADAPTER pAd, ULONG PortNumber, const UCHAR* pData, ULONG Length);
    // Hands the port's batch of pending receive indications up (after a buffer parsed without the receive
    // lock). NULL: the build indicates each frame at once.
    void (*pfnFlushRxIndications)(PADAPTER pAd, ULONG PortNumber);
    // The build's status-indication bodies (driver/datapath/indicate.h); NULL: nothing reaches the system.
    const PLATFORM_INDICATE_OPS* pIndicateOps;

    // The build's classifiers of the frame a transmit unit carries, read from its packet's buffers: the
    // EAPOL test and the DHCP/ARP test (with the EAPOL-Key group flag and the ICMPv6 flag). NULL: FALSE.
    BOOLEAN (*pfnCheckEAPFrame)(PADAPTER pAd, struct XCU* pXcu, UCHAR* pPacketType);
    BOOLEAN(*pfnCheckDHCPFrame)
    (PADAPTER pAd, struct XCU* pXcu, USHORT* pEtherType, UCHAR* pbGroupKey, UCHAR* pbIcmpv6);
    // A frame the driver sent itself is done: its packet's holder goes back to the build's pool. NULL: none.
    void (*pfnReturnDriverPacket)(PADAPTER pAd, struct XCU* pXcu);
    // Completes the operating system's pending request when the completion kind may complete it (the
    // build's pending-request slot); TRUE when one was completed. NULL: nothing is pending in this build.
    BOOLEAN (*pfnCompletePendingOid)(PADAPTER pAd, ULONG Kind, NDIS_STATUS Status);
    // Queues the deferred WLAN reset (Routine with the adapter) on the adapter's reset work item and marks it
    // pending; STATUS_UNSUCCESSFUL without a work item. NULL: no deferred reset in this build.
    NDIS_STATUS (*pfnQueueWlanReset)(PADAPTER pAd, void (*Routine)(PADAPTER pAd, PVOID pContext));
    // What the general queries answer in this build: its supported-OID list (OID_GEN_SUPPORTED_LIST), whether
    // it presents an 802.3 medium to the system (sizes and medium of that medium) and its traffic counters
    // (the 64-bit count of a counter OID into an 8-byte buffer; NULL: the counters answer no data).
    const NDIS_OID* pSupportedOidList;
    ULONG SupportedOidCount;
    BOOLEAN bEthernetMedium;
    NDIS_STATUS (*pfnQueryStatistics)(PPORT pPort, NDIS_OID Oid, PVOID pBuffer, ULONG BufferLength, ULONG* pLength);
    // What the legacy 802.11 queries answer in this build: whether they answer NDIS 5.1 values (an access
    // point's PortCfg.WepStatus holds them; a station's native cipher, authentication algorithm and BSS type
    // are translated; else the stored values are answered), and its builder of the legacy BSSID list
    // (OID_802_11_BSSID_LIST: buffer, length, bytes written, bytes needed; NULL: the query answers no data).
    BOOLEAN bLegacyWepStatus;
    NDIS_STATUS(*pfnBuildBssidList)
    (PADAPTER pAd, PVOID pBuffer, ULONG BufferLength, ULONG* pBytesWritten, ULONG* pBytesNeeded);
};

// Installs the build's table (driver entry, before anything else); the table in force (inline: the transmit
// path asks for it for every frame).
void PlatformInstallOs(const PLATFORM_OS_OPS* pOps);
extern const PLATFORM_OS_OPS* g_pPlatformOs;
inline const PLATFORM_OS_OPS* PlatformOs() { return g_pPlatformOs; }

// Timers.
void PlatformInitTimer(PPORT pPort, PPLATFORM_TIMER pTimer, PLATFORM_TIMER_FUNC TimerFunc, BOOLEAN bPeriodic,
                       const char* Name);
void PlatformSetTimer(PPORT pPort, PPLATFORM_TIMER pTimer, ULONG Milliseconds);
void PlatformCancelTimer(PPLATFORM_TIMER pTimer, BOOLEAN* pCancelled);
void PlatformFreeTimer(PPLATFORM_TIMER pTimer);
void PlatformTimerCallBackFunc(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                               PVOID SystemSpecific3);

// Events.
BOOLEAN PlatformWaitEvent(PNDIS_EVENT pEvent, ULONG Milliseconds);

// Threads.
void PlatformInitThread(PADAPTER pAd, PPLATFORM_THREAD pThread, PLATFORM_THREAD_FUNC ThreadFunc, const char* Name);
NTSTATUS PlatformRunThread(PADAPTER pAd, PPLATFORM_THREAD pThread);
void PlatformCancelThread(PADAPTER pAd, PPLATFORM_THREAD pThread);
void PlatformFreeThread(PADAPTER pAd, PPLATFORM_THREAD pThread);
PKTHREAD PlatformGetCurrentThread();
void PlatformThreadCallBackFunc(PVOID Context);

// Work items.
NDIS_STATUS PlatformInitWorkitem(PPORT pPort, PPLATFORM_WORKITEM pWorkItem, PLATFORM_WORKITEM_FUNC WorkItemFunc,
                                 const char* Name);
BOOLEAN PlatformShceduleWorktiem(PPLATFORM_WORKITEM pWorkItem);
void PlatformFreeWorkitem(PPLATFORM_WORKITEM pWorkItem);
void PlatformWorkitemCallBackFunc(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle);
void NdisCommonFreeAllWorkitems(PADAPTER pAd);

// Timing.
void PlatformStallExecution(ULONG Microseconds);
void PlatformSleep(ULONG Microseconds);

// Read/write locks.
void PlatformAcquireWriteLock(PNDIS_RW_LOCK pLock, PLATFORM_RW_LOCK_STATE* pLockState);
void PlatformAcquireReadLock(PNDIS_RW_LOCK pLock, PLATFORM_RW_LOCK_STATE* pLockState);
void PlatformReleaseRWLock(PNDIS_RW_LOCK pLock, PLATFORM_RW_LOCK_STATE* pLockState);

// The core's reach to the build's scan-status report and pending-request completion (the table's entries
// above; nothing happens, and FALSE is returned, when the build has none).
// Completion kinds of N6CompletePendingOid: each completes only the requests its caller serves.
constexpr ULONG N6_COMPLETE_OID_SCAN = 0;             // OID_DOT11_SCAN_REQUEST (no caller in this build)
constexpr ULONG N6_COMPLETE_OID_SET_POWER = 1;        // OID_PNP_SET_POWER: set-power command, wake-up timer
constexpr ULONG N6_COMPLETE_OID_NIC_POWER_STATE = 3;  // OID_DOT11_NIC_POWER_STATE: NIC power-state work item
constexpr ULONG N6_COMPLETE_OID_SCAN_STATUS = 4;      // the scan-status indication: a pending scan request
constexpr ULONG N6_COMPLETE_OID_BSS_LIST = 5;         // the scan confirmation: a BSS-list request that waited
constexpr ULONG N6_COMPLETE_OID_HW_REGISTER = 8;      // the hardware-register query command
constexpr ULONG N6_COMPLETE_OID_KEY = 9;              // the key requests: the key command that installed the key
BOOLEAN PlatformOsCompletePendingOid(PADAPTER pAd, ULONG Kind, NDIS_STATUS Status);

// Opens the adapter's configuration: NDIS_STATUS_SUCCESS with the handle set, or the failure.
NDIS_STATUS PlatformOpenConfiguration(PADAPTER pAd, PNDIS_HANDLE pConfigurationHandle);

// True once the adapter is halting or surprise-removed: no more bodies start.
bool PlatformAdapterStopping(const ADAPTER* pAd);
