/*
 * Writes, initialises and clears entries of the chip's wireless-client table by register access.
 * The entry writers first locate the entry to get its segment addresses, prepare the WTBL1 words
 * in a local WTBL_ENTRY_LOC, write them out and then issue commands through KX_WTBL_CMD_REG so
 * that the chip takes the change. AsicUpdateRxWCIDTable is the step above: it turns a MAC-table
 * entry into a WtblInfo and passes it to KxAsicUpdateRxWCIDTable. The layout made by kx_wtbl_init
 * has to exist before an entry can be written.
 */
#include "driver/chip/wtbl.h"

#include "driver/chip/mac_reg.h"
#include "driver/chip/reg_access.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

const UCHAR kBroadcastAddr[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Sends one prepared word of pLoc->Dw to the chip, so Dw[dw] must be filled before the call. Words
// are 4 bytes apart: DW2 goes to the entry's WTBL1 address plus 8.
void WriteWtbl1(PADAPTER pAd, const WTBL_ENTRY_LOC* pLoc, ULONG dw) {
    ULONG address = pLoc->wtbl_addr[0] + 4 * dw;
    HW_IO_WRITE32(pAd, address, pLoc->Dw[dw]);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s(%d):Write WTBL 1 Addr:0x%x, Value:0x%x\n", __func__, __LINE__,
             address, pLoc->Dw[dw]);
}

// WTBL1 DW3 and DW4 (the segment positions) are written with register 0x2A300 bit 31 set around them.
void WritePositions(PADAPTER pAd, const WTBL_ENTRY_LOC* pLoc) {
    KxAsicRegUpdate(pAd, KX_WTBL_UPDATE_REG, 0, 1u << 31);
    HW_IO_WRITE32(pAd, pLoc->wtbl_addr[0] + 12, pLoc->Dw[3]);
    HW_IO_WRITE32(pAd, pLoc->wtbl_addr[0] + 16, pLoc->Dw[4]);
    KxAsicRegUpdate(pAd, KX_WTBL_UPDATE_REG, 1u << 31, 0);
}

// The whole key area of the entry goes: no material of an earlier key stays in chip memory, whatever its
// cipher and key index were.
void ClearKeyArea(PADAPTER pAd, const WTBL_ENTRY_LOC* pLoc) {
    for (ULONG offset = 0; offset < KX_WTBL_KEY_AREA; offset += 4) HW_IO_WRITE32(pAd, pLoc->wtbl_addr[2] + offset, 0);
}

// Offset 60 is DW15 of the WTBL2 segment, which holds the block-ack windows and agreement bits.
// Zeroing it keeps agreements of an earlier user of this index from applying to the next one.
void ClearBaWord(PADAPTER pAd, const WTBL_ENTRY_LOC* pLoc) { HW_IO_WRITE32(pAd, pLoc->wtbl_addr[1] + 60, 0); }

BOOLEAN IssueCommand(PADAPTER pAd, UCHAR index, ULONG command) {
    // The 0xFF mask removes the index of the previous command before the new one is set. For index
    // 5 and KX_WTBL_CMD_CLEAR_CNT the bits set are 0x4005.
    KxAsicRegUpdate(pAd, KX_WTBL_CMD_REG, 0xFF, index | command);
    return WtblWaitIdle(pAd, KX_WTBL_WAIT_TRIES, KX_WTBL_WAIT_US);
}

}  // namespace

BOOLEAN KxWtblLocateEntry(PADAPTER pAd, ULONG Index, WTBL_ENTRY_LOC* pLoc, const char* Caller) {
    if (kx_wtbl_get_entry234(pAd, Index, pLoc)) return TRUE;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s():Cannot found WTBL2/3/4 for WCID(%d)\n", Caller,
             static_cast<int>(Index));
    return FALSE;
}

BOOLEAN kx_wtbl_init(PADAPTER pAd) {
    // The layout comes first because the entry count and the segment addresses used below are
    // derived from it.
    if (!KxWtblSetLayout(pAd, pAd->chipCap.WtblEntryCount)) return FALSE;
    const ULONG count = KxWtblEntryCount(pAd);
    // Only DW0, DW3 and DW4 are written here; DW1 and DW2 keep their content until the entry is
    // written or cleared. An entry that cannot be located ends the loop with the earlier ones
    // already initialised.
    for (ULONG i = 0; i < count; ++i) {
        WTBL_ENTRY_LOC loc;
        if (!kx_wtbl_get_entry234(pAd, i, &loc)) return FALSE;
        HW_IO_WRITE32(pAd, loc.wtbl_addr[0] + 12, KxWtblPositionDw3(&loc));
        HW_IO_WRITE32(pAd, loc.wtbl_addr[0] + 16, KxWtblPositionDw4(&loc));
        HW_IO_WRITE32(pAd, loc.wtbl_addr[0], KX_WTBL1_DW0_CLEARED);
    }
    kx_wtbl_dump_segments(pAd);
    return TRUE;
}

BOOLEAN kx_wtbl_init_bcast_entry(PADAPTER pAd, UCHAR Unused) {
    (void)Unused;
    // This puts DW0 of every entry back to its cleared value, so a call while peers are connected
    // also hits their entries, and they have to be written again.
    if (!kx_wtbl_init(pAd)) return FALSE;
    WtblInfo info;
    PlatformZeroMemory(&info, sizeof(info));
    info.Wcid = 0;
    info.EntryType = WTBL_ENTRY_BMCAST;
    PlatformMoveMemory(info.PeerAddr, kBroadcastAddr, MAC_ADDR_LEN);
    return KxAsicUpdateRxWCIDTable(pAd, &info);
}

// Reads at least once, even with Tries 0, and sleeps only after a busy read, so an idle table
// costs one register read. With the usual 100 tries of 50 us the sleeps add up to about 5 ms
// before it gives up.
BOOLEAN WtblWaitIdle(PADAPTER pAd, ULONG Tries, ULONG DelayUs) {
    ULONG value = 0;
    for (ULONG busy = 0;;) {
        NTSTATUS status = HW_IO_READ32(pAd, KX_WTBL_CMD_REG, &value);
        // The status is tested before the value: a failed read can leave value at 0, which the
        // busy test below would take for an idle table.
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): WTBL command register unreadable (0x%x)\n", __func__,
                     static_cast<unsigned>(status));
            return FALSE;
        }
        if ((value & KX_WTBL_CMD_BUSY) == 0) return TRUE;
        ++busy;
        PlatformSleep(DelayUs);
        if (busy >= Tries) break;
    }
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): Previous update not applied by HW yet!(reg_val=0x%x)\n", __func__,
             value);
    return FALSE;
}

BOOLEAN KxAsicWtblPostUpdate(PADAPTER pAd, UCHAR Index) {
    static constexpr ULONG kCommands[] = {KX_WTBL_CMD_RELOAD_15, KX_WTBL_CMD_CLEAR_CNT, KX_WTBL_CMD_RELOAD_12};
    for (ULONG command : kCommands) {
        // The first command that is not completed ends the sequence, and the remaining ones are
        // not issued.
        if (!IssueCommand(pAd, Index, command)) return FALSE;
    }
    return TRUE;
}

BOOLEAN KxAsicUpdateRxWCIDTable(PADAPTER pAd, const WtblInfo* pInfo) {
    WTBL_ENTRY_LOC loc;
    if (!KxWtblLocateEntry(pAd, pInfo->Wcid, &loc, __func__)) return FALSE;
    KxWtblBuildEntry(pInfo, &loc);
    WriteWtbl1(pAd, &loc, 2);
    WriteWtbl1(pAd, &loc, 1);
    WriteWtbl1(pAd, &loc, 0);
    WritePositions(pAd, &loc);
    ClearBaWord(pAd, &loc);
    if (!KxAsicWtblPostUpdate(pAd, loc.WlanIdx)) return FALSE;
    const bool peer = pInfo->EntryType == WTBL_ENTRY_PEER || pInfo->EntryType == WTBL_ENTRY_PEER_B22;
    // The A-MPDU limits are added to DW2 only for HT peers, in a second write after the commands.
    // Density 5 and factor 3 add 0x1805: 5 in bits 0-2 and 3 in bits 11-13.
    if (peer && pInfo->Ht) {
        loc.Dw[2] |= KxField(pInfo->MpduDensity, 0, 3) | KxField(pInfo->MaxRAmpduFactor, 11, 3);
        WriteWtbl1(pAd, &loc, 2);
    }
    // A key installed before this call is wiped here, so key installation has to come after the
    // entry is written.
    ClearKeyArea(pAd, &loc);
    return TRUE;
}

BOOLEAN KxAsicDelWcidTab(PADAPTER pAd, UCHAR WlanIdx) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s():wcid_idx=0x%x\n", __func__, WlanIdx);
    ULONG first = WlanIdx;
    ULONG last = WlanIdx;
    if (WlanIdx == KX_WCID_ALL) {
        first = 0;
        // With no layout the count is 0, and count - 1 would wrap to the largest ULONG. Using 0
        // instead makes the loop try a single entry.
        last = KxWtblEntryCount(pAd) == 0 ? 0 : KxWtblEntryCount(pAd) - 1;
    }
    // A reload the chip does not take is remembered while the loop goes on, so the other entries
    // are still cleared. An entry that cannot be located returns at once.
    BOOLEAN taken = TRUE;
    for (ULONG j = first; j <= last; ++j) {
        WTBL_ENTRY_LOC loc;
        if (!KxWtblLocateEntry(pAd, j, &loc, __func__)) return FALSE;
        loc.Dw[0] = KX_WTBL1_DW0_CLEARED;
        loc.Dw[1] = 0;
        loc.Dw[2] = 0;
        // A cleared entry keeps valid segment positions, computed as in kx_wtbl_init; only its
        // peer data goes.
        loc.Dw[3] = KxWtblPositionDw3(&loc);
        loc.Dw[4] = KxWtblPositionDw4(&loc);
        HW_IO_WRITE32(pAd, loc.wtbl_addr[0], loc.Dw[0]);
        HW_IO_WRITE32(pAd, loc.wtbl_addr[0] + 4, 0);
        HW_IO_WRITE32(pAd, loc.wtbl_addr[0] + 8, 0);
        WritePositions(pAd, &loc);
        ClearBaWord(pAd, &loc);
        ClearKeyArea(pAd, &loc);
        // Each cleared entry is reloaded by its own index.
        if (!KxAsicWtblPostUpdate(pAd, loc.WlanIdx)) taken = FALSE;
    }
    return taken;
}

BOOLEAN AsicUpdateRxWCIDTable(PADAPTER pAd, USHORT Wcid, const UCHAR* pAddr) {
    if (pAd == nullptr || pAddr == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): no adapter or address\n", __func__);
        return FALSE;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "AsicUpdateRxWCIDTable: wcid %u\n", Wcid);
    const ULONG count = KxWtblEntryCount(pAd);
    if (count == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s():PSE not init yet!\n", __func__);
        return FALSE;
    }
    // Two limits apply: count bounds the chip's table, and MAX_LEN_OF_MAC_TABLE bounds the Entry
    // array indexed just below. The smaller one decides.
    if (Wcid >= count || Wcid >= MAX_LEN_OF_MAC_TABLE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s():WCID:%d is out of range\n", __func__, Wcid);
        return FALSE;
    }
    const MAC_TAB_ENTRY* pEntry = &pAd->MacTabPool.Entry[Wcid];
    PPORT pPort = pEntry->pPort;
    WtblInfo info;
    PlatformZeroMemory(&info, sizeof(info));
    info.Wcid = Wcid;
    PlatformMoveMemory(info.PeerAddr, pAddr, MAC_ADDR_LEN);
    // Role 0 selects a broadcast/multicast entry with the fixed own-address index. Only the peer
    // branch refuses a null port, because it reads OwnMACAddressIdx from it.
    if (MacTabGetRoleByWcid(pPort, Wcid) == 0) {
        info.EntryType = WTBL_ENTRY_BMCAST;
        info.OwnMacIdx = KX_WTBL_OWN_IDX_BMCAST;
    } else {
        if (pPort == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): WCID %d belongs to no port\n", __func__, Wcid);
            return FALSE;
        }
        info.EntryType = WTBL_ENTRY_PEER;
        info.OwnMacIdx = pPort->OwnMACAddressIdx;
        // The cipher bits of a peer entry come from key installation.
        info.CipherSuit = 0;
        // For a peer without HT these fields stay at the zeros set above, and Ht 0 also keeps
        // KxAsicUpdateRxWCIDTable from adding the A-MPDU limits.
        if (pEntry->bHTCapable) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s(%d): Support HT\n", __func__, __LINE__);
            info.Ht = 1;
            info.bStatus1000 = (pEntry->ClientStatusFlags & fCLIENT_STATUS_RDG_CAPABLE) != 0;
            info.bStatus1 = (pEntry->ClientStatusFlags & fCLIENT_STATUS_WMM_CAPABLE) != 0;
            info.MmpsMode = pEntry->MmpsMode;
            info.MpduDensity = pEntry->MpduDensity;
            info.MaxRAmpduFactor = pEntry->MaxRAmpduFactor;
        }
    }
    BOOLEAN written = KxAsicUpdateRxWCIDTable(pAd, &info);
    if (!written) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): the entry of WCID %d was not taken by the chip\n", __func__,
                 Wcid);
    }
    // The dump runs after a failed write too, so the trace shows what the entry then holds.
    DumpWTBLInfo(pAd, Wcid, nullptr);
    return written;
}

// The request travels in the port: WtblQueryWlanIdx and WtblQueryResult must be set before the
// work item runs, and a result buffer needs room for KX_WTBL_SNAPSHOT_LEN bytes.
void QueryWTBLInfoWorkItemCallback(PPORT pPort) {
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    DumpWTBLInfo(pPort->pAd, pPort->WtblQueryWlanIdx, pPort->WtblQueryResult);
}
