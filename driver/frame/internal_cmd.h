// The internal command queue: work that must run at PASSIVE_LEVEL (USB register access, key installation,
// radio and power switching, beacons, WTBL changes, OID completions) is queued from any IRQL up to
// DISPATCH_LEVEL as a command id, a port number and a copied payload of at most 256 bytes, and run later
// by the thread that serves the command's class. Also the adapter's two fixed record pools: 32 command
// records and 16 short firmware-message records, each with its own 256-byte buffer.
#pragma once

#include "platform/ndis/ndis.h"

struct ADAPTER;
using PADAPTER = ADAPTER*;
struct PORT;
using PPORT = PORT*;
struct FW_CMD_MSG;

constexpr ULONG INTERNAL_CMD_BUFFER_LEN = 256;  // payload bytes of one command record
constexpr ULONG INTERNAL_CMD_POOL_SIZE = 32;    // command records per adapter
constexpr ULONG MSG_CMD_POOL_SIZE = 16;         // short firmware-message records per adapter
constexpr ULONG MSG_CMD_BUFFER_LEN = 256;       // buffer bytes of one firmware-message record
constexpr ULONG INTERNAL_CMD_POOL_TAG = KxTag("04KX");

// The command-dispatcher rows whose work belongs to the build's own edge (NDIS handlers and the bus
// layer); the build's initialize handler installs its handler in the adapter. FALSE: no row for the id.
using KX_BUS_CMD_HANDLER = BOOLEAN (*)(PADAPTER pAd, PPORT pPort, ULONG CmdId, PUCHAR pBuffer, ULONG BufferLen);

// Command classes (bits of the command id): who runs the command.
constexpr ULONG INTERNAL_CMD_CLASS_CMD_THREAD = 0x10000000;  // KXUsbCmdThread
constexpr ULONG INTERNAL_CMD_CLASS_P2P_THREAD = 0x20000000;  // P2PCmdThread

// One queued command. A record is in at most one list at a time (the pool's free list or one command
// list), linked through Next.
struct INTERNAL_CMD {
    ULONG CmdId;
    ULONG PortNum;    // PortNumber of the queuing port; the command runs on pAd->PortList[PortNum]
    PUCHAR pBuffer;   // INTERNAL_CMD_BUFFER_LEN bytes, allocated with the record
    ULONG BufferLen;  // payload bytes in pBuffer
    UCHAR Flag0;      // kept 0
    UCHAR Flag1;      // kept 0
    USHORT CmdSeq;    // index in the pool, fixed when the pool is built
    INTERNAL_CMD* Next;
};
using PINTERNAL_CMD = INTERNAL_CMD*;

// A command list; its spin lock lives beside it in the record that owns it.
struct INTERNAL_CMD_QUEUE {
    LONG Count;
    PINTERNAL_CMD Head;
    PINTERNAL_CMD Tail;
};

// A first-in first-out pool of fixed records linked through their Next field. FreeCount changes only
// under Lock.
template <typename T>
struct KX_CMD_POOL {
    NDIS_SPIN_LOCK Lock;
    T* Head;
    T* Tail;
    LONG FreeCount;
};
using INTERNAL_CMD_POOL = KX_CMD_POOL<INTERNAL_CMD>;
using MSG_CMD_POOL = KX_CMD_POOL<FW_CMD_MSG>;

// Copies DataLen (0..256) bytes of pData into a free record and queues it for the thread of the command's
// class; never waits. NDIS_STATUS_SUCCESS, or STATUS_UNSUCCESSFUL with no record taken.
NDIS_STATUS KXEnqueueInternalCmd(PADAPTER pAd, PPORT pPort, ULONG CmdId, const void* pData, ULONG DataLen);
// Queues a command again from its own run without waking its thread: it runs at the thread's next wake-up
// (at the latest after the thread's time-out), so a command that keeps failing cannot spin its thread.
NDIS_STATUS KxRequeueInternalCmd(PADAPTER pAd, PPORT pPort, ULONG CmdId);

// Takes back, unrun, the records still queued for the command thread whose id and payload are these (a
// command a caller is about to run itself, in its own order). TRUE when one was taken back.
BOOLEAN KxWithdrawInternalCmd(PADAPTER pAd, ULONG CmdId, const void* pData, ULONG DataLen);

// The command record pool.
PINTERNAL_CMD KxGetInternalCmdBuffer(PADAPTER pAd);
void KxReturnInternalCmdBuffer(PADAPTER pAd, PINTERNAL_CMD pCmd);
void KxInitInternalCmdPool(PADAPTER pAd);
void KxFreeInternalCmdPool(PADAPTER pAd);

// Command lists. KxPopInternalCmd is called with the list's spin lock held.
void KxInitCmdQueue(INTERNAL_CMD_QUEUE* pQueue);
void KxPopInternalCmd(INTERNAL_CMD_QUEUE* pQueue, PINTERNAL_CMD* ppCmd);
// Returns every record still queued on a list to the pool without running it (a consumer that stops); an OID
// request waiting for one of them is completed with a failure (KxAnswerUnrunCmd).
void KxFlushInternalCmdQueue(PADAPTER pAd, INTERNAL_CMD_QUEUE* pQueue, PNDIS_SPIN_LOCK pLock);

// Sets up both pools (with their locks) and both command lists (with their locks); the pools are freed
// with KxFreeInternalCmdPool and KxFreeMsgCmdPool once no thread uses them.
void KxInitInternalCmdQueues(PADAPTER pAd);

// The firmware-message record pool.
void KxInitMsgCmdPool(PADAPTER pAd);
void KxFreeMsgCmdPool(PADAPTER pAd);
FW_CMD_MSG* KxGetMsgCmdBuffer(PADAPTER pAd);
void KxReturnMsgCmdBuffer(PADAPTER pAd, FW_CMD_MSG* pMsg);
