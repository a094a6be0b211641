// The packet switch engine's broadcast/multicast and beacon queues, its queue filter command, and the
// read-only inspection of its queues that the beacon debugging uses. Register traffic: PASSIVE_LEVEL.
#pragma once

#include "driver/chip/reg_dump.h"
#include "driver/chip/udma_recovery.h"
#include "driver/frame/adapter.h"

// Operations and accesses of KxAsicSetBmcQCR / KxAsicSetBcnQCR.
constexpr UCHAR KX_BMC_OP_FLUSH = 1;
constexpr UCHAR KX_BMC_OP_START = 2;
constexpr UCHAR KX_BMC_OP_COUNT = 3;
constexpr UCHAR KX_BMC_ACCESS_READ = 1;
constexpr UCHAR KX_BMC_ACCESS_WRITE = 2;

// MAC arbiter queue registers.
constexpr ULONG KX_ARB_BCNQCR0 = 0x21518;  // beacon queue start
constexpr ULONG KX_ARB_BCNQCR1 = 0x2151C;  // beacon queue flush
constexpr ULONG KX_ARB_BMCQCR0 = 0x21520;  // BMC queue start
constexpr ULONG KX_ARB_BMCQCR1 = 0x21524;  // BMC queue flush
constexpr ULONG KX_ARB_BMCQCR2 = 0x21528;  // BMC count: slot 0 / BSS 0, slots 1-3, BSS 1-4
constexpr ULONG KX_ARB_BMCQCR3 = 0x2152C;  // BMC count: BSS 5-12
constexpr ULONG KX_ARB_BMCQCR4 = 0x21530;  // BMC count: BSS 13-15
constexpr ULONG KX_PSE_QUEUE_CMD = 0x21C08;
constexpr ULONG KX_PSE_QUEUE_CMD_RESULT = 0x21C0C;

// Flush (1), start (2) or count access (3; access 1 read into *pValue, 2 write the slot's nibble) of the
// broadcast/multicast queue of own-address slot Slot (1-3) or, for slot 0, of multiple-BSS index BssIndex.
// TRUE when done; FALSE for a flush that did not finish (the last value read in *pValue), a BSS index
// above 15 or an unknown operation. With the registry's BMVOQueue set it does nothing and returns TRUE.
BOOLEAN KxAsicSetBmcQCR(PADAPTER pAd, UCHAR Operation, UCHAR Access, UCHAR Slot, ULONG BssIndex, PULONG pValue);
// Flush (1) or start (2) of the beacon queue of a slot or BSS index; FALSE when the flush did not finish
// within its 1,000 polls of 1 ms or for an unknown operation.
BOOLEAN KxAsicSetBcnQCR(PADAPTER pAd, UCHAR Operation, UCHAR Slot, ULONG BssIndex);
// Drops the frames of Queue that belong to own-address Slot (when MatchSlot is 1); waits for the chip.
void KxAsicPseQueueCmd(PADAPTER pAd, UCHAR MatchSlot, UCHAR Selector1, UCHAR Selector2, UCHAR Queue, UCHAR Slot);

// Traces the first eight words of at most 6 frames of WLAN queue QueueIndex; always 1.
ULONG set_get_fid(PADAPTER pAd, ULONG QueueIndex);
// Traces the frame-ID chain (at most 20) of one queue of one port.
void DumpPseFrameInfo(PADAPTER pAd, ULONG PortId, ULONG QueueId);
// Traces the page accounting and the frame lists of every queue; always 0.
ULONG ShowPseInfo(PADAPTER pAd);
// Traces a block of host-interface registers, the first nine WLAN queues and the beacon start register
// (the second argument is ignored; callers pass 0).
void DumpBcnQMessageWIN(PADAPTER pAd, ULONG Unused);

// The transfer hang check of the 100 ms tick (every fifth tick): from the pending single-buffer
// bulk-outs, the received-frame count and the chip probes it decides whether the transfers hang, and
// queues KX_CMD_USB_PSE_RESET for pPort (at most five per hang, two checks apart from the sixth).
void PseHangCheck(PADAPTER pAd, PPORT pPort);
// An operation-mode switch or a device power change starts the hang bookkeeping afresh: the received-frame
// snapshot, the hang count, the episode's recovery requests and its dump-only mark (the run of checks
// without received frames keeps counting).
void PseHangCheckRestart(PADAPTER pAd);
