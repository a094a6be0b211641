// The chip's wireless-client table (WTBL): its layout at start-up, the broadcast entry, writing and clearing
// the entry of a peer, and the command register through which the chip takes each change. The chip entry
// is the only copy: nothing of it is cached here. PASSIVE_LEVEL only (register traffic and sleeps); the
// callers are start-up, the command thread, the MLME handler run and work items. There is no lock: the
// command register serialises what the chip applies, WtblWaitIdle comes before the next command.
#pragma once

#include "driver/chip/wtbl_format.h"
#include "driver/frame/adapter.h"

constexpr ULONG KX_WTBL_CMD_REG = 0x23000;         // bits 0-7 WLAN index, bits 11-15 commands
constexpr ULONG KX_WTBL_CMD_BUSY = 1u << 16;       // set by the chip while it applies a command
constexpr ULONG KX_WTBL_CMD_BA = 1u << 11;         // after a WTBL2 block-ack change
constexpr ULONG KX_WTBL_CMD_RELOAD_12 = 1u << 12;  // last of the three entry-write commands
constexpr ULONG KX_WTBL_CMD_RATE = 1u << 13;       // with bit 14: apply the new rates
constexpr ULONG KX_WTBL_CMD_CLEAR_CNT = 1u << 14;  // clear the transmit counters
constexpr ULONG KX_WTBL_CMD_RELOAD_15 = 1u << 15;  // first of the three entry-write commands
constexpr ULONG KX_WTBL_UPDATE_REG = 0x2A300;      // bit 31 set around the writes of WTBL1 DW3-DW4
constexpr ULONG KX_WTBL_WAIT_TRIES = 100;
constexpr ULONG KX_WTBL_WAIT_US = 50;

// Locates the entry of Index for one of the entry writers; traces the writer (Caller) when the layout is
// not set up or Index names no entry.
BOOLEAN KxWtblLocateEntry(PADAPTER pAd, ULONG Index, WTBL_ENTRY_LOC* pLoc, const char* Caller);
// Lays the table out from the chip capability's entry count and initialises every entry's WTBL1. FALSE
// when no layout could be made.
BOOLEAN kx_wtbl_init(PADAPTER pAd);
// Points the chip's WTBL window (register 0x2500) at the chip capability's WtblWindowBase; always 1.
BOOLEAN kx_wtbl_set_base(PADAPTER pAd);
// Traces the four segments' base, first page, entry size and entry count; nothing else.
void kx_wtbl_dump_segments(PADAPTER pAd);
// kx_wtbl_init, then the broadcast entry (WLAN index 0, FF:FF:FF:FF:FF:FF). FALSE when either failed.
BOOLEAN kx_wtbl_init_bcast_entry(PADAPTER pAd, UCHAR Unused);
// TRUE when the command register's busy bit was seen clear within Tries reads DelayUs apart; FALSE after
// Tries busy reads, or at once when the register cannot be read (the device is gone).
BOOLEAN WtblWaitIdle(PADAPTER pAd, ULONG Tries, ULONG DelayUs);
// Commands 15, 14 and 12 for the entry, each waited for. TRUE when the chip took all three.
BOOLEAN KxAsicWtblPostUpdate(PADAPTER pAd, UCHAR Index);
// Writes one entry. FALSE when the entry was refused or the chip did not take it (the words already
// written stay).
BOOLEAN KxAsicUpdateRxWCIDTable(PADAPTER pAd, const WtblInfo* pInfo);
// Clears one entry, or every entry for KX_WCID_ALL. FALSE when refused or the chip did not take a clear.
BOOLEAN KxAsicDelWcidTab(PADAPTER pAd, UCHAR WlanIdx);
// Writes the entry of the MAC-table entry at Wcid (start-up, reset, link up, association...). FALSE when
// refused or not taken by the chip, which is traced.
BOOLEAN AsicUpdateRxWCIDTable(PADAPTER pAd, USHORT Wcid, const UCHAR* pAddr);
// The port's WTBL-query work item: the snapshot of the entry named by the port, into the port's buffer.
void QueryWTBLInfoWorkItemCallback(PPORT pPort);
// Snapshot of the four segments of an entry (255: of every entry, the last one copied) into the 228-byte
// record, when one is given; traced in every case.
void DumpWTBLInfo(PADAPTER pAd, ULONG WlanIdx, PUCHAR pOutput);
constexpr ULONG KX_WTBL_SNAPSHOT_LEN = 228;
