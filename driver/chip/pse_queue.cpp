// The packet switch engine's queue control (broadcast/multicast and beacon queues, the queue filter
// command) and its inspection for the beacon debugging. No lock: one caller issues one sequence at a time
// (the beacon thread, the command thread or the AP code), at PASSIVE_LEVEL.
#include "driver/chip/pse_queue.h"

#include "driver/chip/reg_access.h"
#include "driver/frame/platform_services.h"
#include "platform/trace/trace.h"

namespace {

// The broadcast/multicast flush reads back to back without sleeping, so this limit is a number of
// reads and not a time.
constexpr ULONG kBmcFlushReads = 100;
constexpr ULONG kBcnFlushPolls = 1000;
constexpr ULONG kPseCmdPolls = 1000;
constexpr ULONG kPollSleepUs = 1000;
// The same bit starts a command when written and is polled in the same register until it reads 0.
constexpr ULONG kPseCmdStart = 0x80000000;
constexpr ULONG kPseCmdMatchSlot = 1u << 29;

constexpr ULONG kPseTotalPages = 0x8014;
constexpr ULONG kPseQueueHead = 0x8024;
constexpr ULONG kPseNextFrame = 0x8028;
// Five consecutive words, one per client, in the order of kClients in ShowPseInfo.
constexpr ULONG kPseQuotaFirst = 0x8120;  // P0, P1, RQ0, RQ1, RQ2
constexpr ULONG kPseFreeCount = 0x8134;
constexpr ULONG kPseReservePriority = 0x8138;
// Two clients share a word: client c is in word c / 2, in the low half when c is even and in the
// high half when odd.
constexpr ULONG kPseReserveCount = 0x813C;  // P0/P1, RQ0/RQ1, RQ2
constexpr ULONG kPseSourceCount = 0x8148;   // same pairing
constexpr ULONG kPseFrameBuffer = 0x40000;
// Frame fid starts at kPseFrameBuffer + 128 x fid, so fid 3 is read from 0x40180.
constexpr ULONG kPseFrameStride = 128;
constexpr ULONG kFidMask = 0xFFF;
// All ones in the 12-bit frame id marks an empty queue or the end of a chain.
constexpr ULONG kFidEnd = 0xFFF;
// This limit and the next bound the chain walks, so a long or circular chain cannot keep a dump
// running.
constexpr ULONG kFramesPerQueueDump = 6;
constexpr ULONG kFidsPerChain = 20;
constexpr ULONG kHifDumpFirst = 0x4540;
constexpr ULONG kHifDumpLast = 0x467C;

// The read status is dropped, and v starts at 0 so that a read which stores nothing yields 0. The
// waits that must tell a failed read from a cleared bit use ReadBusy instead.
ULONG Read(PADAPTER pAd, ULONG address) {
    ULONG v = 0;
    HW_IO_READ32(pAd, address, &v);
    return v;
}

// One poll of a busy bit: false when the register cannot be read (the device is gone or does not answer),
// so that the caller stops waiting for a bit no read will ever show clear.
bool ReadBusy(PADAPTER pAd, ULONG address, ULONG busyMask, bool* pBusy) {
    ULONG v = 0;
    if (!KxRegReadHasData(HW_IO_READ32(pAd, address, &v))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "register unreadable, poll given up\n");
        return false;
    }
    *pBusy = (v & busyMask) != 0;
    return true;
}

// The dump functions ask this once on entry, so a walk already under way is not cut short.
// ShowPseInfo and DumpBcnQMessageWIN notice a halt between queues because the per-queue functions
// ask again.
bool Halting(PADAPTER pAd, const char* who) {
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "%s Halt IN Return\n", who);
        return true;
    }
    return false;
}

// The nibble of the BMC count registers that stands for a slot or BSS index, and the register.
bool BmcCountPlace(UCHAR Slot, ULONG BssIndex, ULONG* pRegister, ULONG* pBit) {
    // A non-zero slot wins over the BSS index. Slots 1-3 take bits 4, 8 and 12 of the first
    // register, just below BSS 1 at bit 16; slot 4 would land on that same bit, so Slot has to
    // stay within 0-3. BSS 1-4 use bits 16-28, BSS 5-12 bits 0-28 of the second register, and BSS
    // 13-15 bits 0, 4 and 8 of the third.
    if (Slot > 0) {
        *pRegister = KX_ARB_BMCQCR2;
        *pBit = 1u << (4 * Slot);
    } else if (BssIndex == 0) {
        *pRegister = KX_ARB_BMCQCR2;
        *pBit = 1;
    } else if (BssIndex <= 4) {
        *pRegister = KX_ARB_BMCQCR2;
        *pBit = 1u << (4 * BssIndex + 12);
    } else if (BssIndex <= 12) {
        *pRegister = KX_ARB_BMCQCR3;
        *pBit = 1u << (4 * BssIndex - 20);
    } else if (BssIndex <= 15) {
        *pRegister = KX_ARB_BMCQCR4;
        *pBit = 1u << (4 * BssIndex - 52);
    } else {
        // There is no nibble for an index above 15; the outputs stay untouched and the caller
        // refuses the request.
        return false;
    }
    return true;
}

}  // namespace

// The role of *pValue depends on the operation: with slot 0 it is the queue mask to flush or
// start, after a flush it holds the bits still set, and a count read returns the register in it. A
// flush stores through it even when Slot selects the queue, so it must not be null there.
BOOLEAN KxAsicSetBmcQCR(PADAPTER pAd, UCHAR Operation, UCHAR Access, UCHAR Slot, ULONG BssIndex, PULONG pValue) {
    // With this setting non-zero the call succeeds without register access and leaves *pValue
    // alone, so TRUE does not prove that a count was read.
    if (pAd->RegistryCfg.BMVOQueue != 0) return TRUE;
    switch (Operation) {
        case KX_BMC_OP_FLUSH: {
            const ULONG word = Slot > 0 ? 1u << Slot : *pValue;
            HW_IO_WRITE32(pAd, KX_ARB_BMCQCR1, word);
            ULONG v = 0;
            ULONG reads = 0;
            // The loop waits for the whole register to read 0, not just the bits written above, so
            // a flush pending for another queue prolongs it too.
            do {
                v = Read(pAd, KX_ARB_BMCQCR1);
                ++reads;
            } while (v != 0 && reads < kBmcFlushReads);
            *pValue = v;
            if (v != 0) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: flush take too long, flush cnt=%d\n", __func__,
                         static_cast<int>(reads));
                return FALSE;
            }
            return TRUE;
        }
        case KX_BMC_OP_START:
            HW_IO_WRITE32(pAd, KX_ARB_BMCQCR0, Slot > 0 ? 1u << Slot : *pValue);
            return TRUE;
        case KX_BMC_OP_COUNT: {
            ULONG reg = 0;
            ULONG bit = 0;
            if (!BmcCountPlace(Slot, BssIndex, &reg, &bit)) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: apidx(%d) not support\n", __func__,
                         static_cast<int>(BssIndex));
                return FALSE;
            }
            // A read hands back the whole register, and the caller has to pick out the nibble of
            // its slot or BSS. An access code that is neither read nor write does nothing and
            // still returns TRUE.
            if (Access == KX_BMC_ACCESS_READ) {
                *pValue = Read(pAd, reg);
            } else if (Access == KX_BMC_ACCESS_WRITE) {
                // A plain write, not a read-modify-write: the selected nibble gets 1 and the
                // others get 0.
                HW_IO_WRITE32(pAd, reg, bit);
            }
            return TRUE;
        }
        default:
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): Operation Error (%d)\n", __func__, Operation);
            return FALSE;
    }
}

BOOLEAN KxAsicSetBcnQCR(PADAPTER pAd, UCHAR Operation, UCHAR Slot, ULONG BssIndex) {
    // Bit 0 stands for slot 0 with BSS 0.
    ULONG word = 1;
    if (Slot > 0) {
        word = 1u << Slot;
    } else if (BssIndex > 0) {
        // BSS 1 maps to bit 16 and BSS 16 to bit 31, above the bits used for slots. The mask keeps
        // the shift inside the word, but index 17 would wrap round to bit 0, so 16 is the highest
        // distinct index.
        word = 1u << ((BssIndex + 15) & 31);
    }
    switch (Operation) {
        case KX_BMC_OP_FLUSH: {
            HW_IO_WRITE32(pAd, KX_ARB_BCNQCR1, word);
            ULONG busyReads = 0;
            for (;;) {
                bool busy = true;
                // A failed read ends the wait at once. Only the bits written above are tested, so
                // flushes of other beacon queues do not hold this one up.
                if (!ReadBusy(pAd, KX_ARB_BCNQCR1, word, &busy)) return FALSE;
                if (!busy) break;
                // The first check comes before any sleep, and the 1001st busy read gives up, after
                // 1000 sleeps.
                if (++busyReads > kBcnFlushPolls) {
                    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "==>  Apidx = %x, flush bcnQ too long!!\n", BssIndex);
                    return FALSE;
                }
                PlatformSleep(kPollSleepUs);
            }
            return TRUE;
        }
        case KX_BMC_OP_START:
            // Start does not wait for the bit to change; TRUE means only that the write was
            // issued.
            HW_IO_WRITE32(pAd, KX_ARB_BCNQCR0, word);
            return TRUE;
        default:
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): Operation Error (%d)\n", __func__, Operation);
            return FALSE;
    }
}

// Builds one command word, starts it and waits for completion. Nothing is returned, so a timeout
// or an unreadable register shows up only in the trace.
void KxAsicPseQueueCmd(PADAPTER pAd, UCHAR MatchSlot, UCHAR Selector1, UCHAR Selector2, UCHAR Queue, UCHAR Slot) {
    // Each argument is masked to its field so that it cannot spill into its neighbour. MatchSlot
    // 1, Selector1 2, Selector2 1, Queue 3 and Slot 5 give 0xA2430500 once the slot part is added.
    ULONG word = kPseCmdStart | (static_cast<ULONG>(Selector1 & 0x1F) << 24) |
                 (static_cast<ULONG>(Selector2 & 3) << 22) | (static_cast<ULONG>(Queue & 0x1F) << 16);
    // For any MatchSlot other than 1 the Slot argument is ignored.
    if (MatchSlot == 1) word |= kPseCmdMatchSlot | (static_cast<ULONG>(Slot & 0x3F) << 8);
    HW_IO_WRITE32(pAd, KX_PSE_QUEUE_CMD, word);
    ULONG polls = 0;
    for (;;) {
        bool busy = true;
        if (!ReadBusy(pAd, KX_PSE_QUEUE_CMD, kPseCmdStart, &busy)) return;
        if (!busy) break;
        if (++polls > kPseCmdPolls) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "filter take too long\n");
            return;
        }
        PlatformSleep(kPollSleepUs);
    }
    // Read only after the start bit has cleared, when the command has finished.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "flush result = %x\n", Read(pAd, KX_PSE_QUEUE_CMD_RESULT));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "check pse fid Q%d:", Queue);
}

// Walks one queue of port 2 and traces the first 32 bytes of up to six frames. The return value is
// 1 in every case, including a halt and an empty queue, so it carries no result.
ULONG set_get_fid(PADAPTER pAd, ULONG QueueIndex) {
    if (Halting(pAd, __func__)) return 1;
    // 0x400000 is port 2 in the port field at bits 21-22 that DumpPseFrameInfo fills. The queue
    // index is not masked here, so it must stay below 32 to keep out of that field. Reading the
    // register back then gives the queue's first frame id.
    HW_IO_WRITE32(pAd, kPseQueueHead, (QueueIndex << 16) | 0x400000);
    ULONG fid = Read(pAd, kPseQueueHead) & kFidMask;
    if (fid == kFidEnd) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s, q_idx:%d empty!!\n", __func__,
                 static_cast<int>(QueueIndex));
        return 1;
    }
    for (ULONG pkt = 0; pkt < kFramesPerQueueDump; ++pkt) {
        for (ULONG w = 0; w < 8; ++w) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "pkt:%d, fid:%x, dw_idx = %d, dw_content = 0x%x\n",
                     static_cast<int>(pkt), fid, static_cast<int>(w),
                     Read(pAd, kPseFrameBuffer + kPseFrameStride * fid + 4 * w));
        }
        // The successor is found by writing the current id to bits 16 and up, then reading the
        // next id from the low 12 bits of the same register; the write must come first.
        HW_IO_WRITE32(pAd, kPseNextFrame, fid << 16);
        fid = Read(pAd, kPseNextFrame) & kFidMask;
        if (fid == kFidEnd) break;
    }
    return 1;
}

// Follows the chain as set_get_fid does, but for a chosen port, and traces only frame ids and
// their number, not the contents.
void DumpPseFrameInfo(PADAPTER pAd, ULONG PortId, ULONG QueueId) {
    if (Halting(pAd, __func__)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "PID = %d, QID = %d\n", static_cast<int>(PortId),
             static_cast<int>(QueueId));
    ULONG head = Read(pAd, kPseQueueHead);
    // Only the port and queue fields are replaced, the other bits go back as read. Port 1 with
    // queue 2 puts 0x220000 into the fields.
    head = (head & ~0x7F0000u) | ((QueueId & 0x1F) << 16) | ((PortId & 3) << 21);
    HW_IO_WRITE32(pAd, kPseQueueHead, head);
    ULONG fid = Read(pAd, kPseQueueHead) & kFidMask;
    if (fid == kFidEnd) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "FrameNums = %d\n", 0);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "FID = %d", static_cast<int>(fid));
    // The head found above is already the first frame.
    ULONG frames = 1;
    for (;;) {
        // Tested before the next step, so a chain of 20 or more frames is reported as 20; that
        // number is then a lower bound.
        if (frames >= kFidsPerChain) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "[%s %d]FrameNums = %d,FID=%d\n", __func__, __LINE__,
                     static_cast<int>(frames), static_cast<int>(fid));
            return;
        }
        ULONG next = Read(pAd, kPseNextFrame);
        next = (next & ~0x0FFF0000u) | (fid << 16);
        HW_IO_WRITE32(pAd, kPseNextFrame, next);
        fid = Read(pAd, kPseNextFrame) & kFidMask;
        if (fid == kFidEnd) break;
        ++frames;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, ", FID = %d\n", static_cast<int>(fid));
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "\nFrameNums = %d\n", static_cast<int>(frames));
}

// Traces the page accounting first and then the frame chains of the three ports. It returns 0
// whether or not anything was traced.
ULONG ShowPseInfo(PADAPTER pAd) {
    if (Halting(pAd, __func__)) return 0;
    // The order is tied to the registers: the index selects the quota word, the priority field and
    // the counter half below, so reordering the names would mislabel the values.
    static const char* const kClients[5] = {"P0(HIF)", "P1(MCU)", "P2 RQ0(Rx Data)", "P2 RQ1(RxV)", "P2 RQ2(TxS)"};
    const ULONG total = Read(pAd, kPseTotalPages);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "Total Page Nums = %d\n", static_cast<int>(total & 0xFFF));
    // The traced value is the raw two-bit field, not a size in bytes.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "Page Size = %d\n", static_cast<int>((total >> 14) & 3));
    for (ULONG c = 0; c < 5; ++c) {
        const ULONG quota = Read(pAd, kPseQuotaFirst + 4 * c);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s min reserve setting = %d\n", kClients[c],
                 static_cast<int>(quota & 0xFFF));
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s max quota setting = %d\n", kClients[c],
                 static_cast<int>((quota >> 16) & 0xFFF));
    }
    const ULONG free = Read(pAd, kPseFreeCount);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "Free page counter status = %d\n", static_cast<int>(free & 0xFFF));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "Free for all(FFA) counter status = %d\n",
             static_cast<int>((free >> 16) & 0xFFF));
    const ULONG priority = Read(pAd, kPseReservePriority);
    for (ULONG c = 0; c < 5; ++c) {
        // Three bits per client: P0 in bits 0-2 up to RQ2 in bits 12-14.
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s reserve priority = 0x%x\n", kClients[c],
                 (priority >> (3 * c)) & 7);
    }
    const ULONG counterBases[2] = {kPseReserveCount, kPseSourceCount};
    const char* const counterNames[2] = {"reserve", "source"};
    for (ULONG k = 0; k < 2; ++k) {
        for (ULONG c = 0; c < 5; ++c) {
            // RQ1 is client 3, so its reserve count is in bits 16-27 of 0x8140 and its source
            // count in the same bits of 0x814C. A word shared by two clients is read once for
            // each.
            const ULONG word = Read(pAd, counterBases[k] + 4 * (c / 2));
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s %s counter status = %d\n", kClients[c],
                     counterNames[k], static_cast<int>((word >> (16 * (c % 2))) & 0xFFF));
        }
    }
    static const char* const kHif[3] = {"HTX_L0", "HTX_HI", "HRX"};
    // The three dump loops differ in the port they pass: 0 for HIF, 1 for MCU and 2 for WLAN.
    for (ULONG q = 0; q < 3; ++q) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "HIF %s frame information\n", kHif[q]);
        DumpPseFrameInfo(pAd, 0, q);
    }
    for (ULONG q = 0; q < 4; ++q) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "MCU CTX_Q%d frame information\n", static_cast<int>(q));
        DumpPseFrameInfo(pAd, 1, q);
    }
    for (ULONG q = 0; q < 14; ++q) {
        if (q == 7) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "WLAN BC/MC frame information\n");
        } else if (q == 8) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "WLAN Beacon frame information\n");
        } else {
            // Queues 7 and 8 have their own labels, and from 9 on the label runs one ahead of the
            // queue number: queue 9 is traced as AC10, while the dump still selects queue 9.
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "WLAN AC%d frame information\n",
                     static_cast<int>(q < 7 ? q : q + 1));
        }
        DumpPseFrameInfo(pAd, 2, q);
    }
    return 0;
}

void DumpBcnQMessageWIN(PADAPTER pAd, ULONG Unused) {
    (void)Unused;
    if (Halting(pAd, __func__)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "hif cr dump:\n");
    // The range holds 80 registers, traced four to a line.
    for (ULONG a = kHifDumpFirst, n = 1; a <= kHifDumpLast; a += 4, ++n) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "CR:0x%x=%x\t", a, Read(pAd, a));
        if (n % 4 == 0) DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "\n");
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "\ncheck PSE Q:\n");
    // Queues 0-8 of port 2, which take in the broadcast/multicast queue 7 and the beacon queue 8.
    for (ULONG q = 0; q <= 8; ++q) set_get_fid(pAd, q);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "check TX_START and SLOT_IDLE\n");
    // Ten reads in a row show whether the register changes while it is being watched; one read
    // could not.
    for (ULONG i = 0; i < 10; ++i) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "ARB_BCNQCR0: %x\n", Read(pAd, KX_ARB_BCNQCR0));
    }
}
