// Chip register and efuse access: one vendor control request per 32-bit register read or write and per
// 16-byte efuse block, the logical-to-bus address map, the version and MIB-counter readers, and the legacy
// MAC/BBP/RF accessors, which have no effect on this chip. PASSIVE_LEVEL only (the requests wait).
#pragma once

#include "driver/frame/adapter.h"

// The bus address of a register address: logical addresses below 0x80000 (and 0xC0000-0xC00FF) are
// mapped through their windows, other addresses pass unchanged. 0 for a logical address of the window
// range (0x20000-0x3FFFF) that lies in no window.
ULONG KxRemapCrAddress(ULONG Address);

// A register read writes *pValue only when the device returned data; on a failure (including an address
// in no window, refused without a transfer, and a device that is gone) *pValue becomes 0xFFFFFFFF.
NTSTATUS HW_IO_READ32(PADAPTER pAd, ULONG Address, PULONG pValue);
NTSTATUS HW_IO_WRITE32(PADAPTER pAd, ULONG Address, ULONG Value);
// Reads the 16-byte efuse block at the address (not remapped). "No data" (0x333) leaves the bytes as they
// were; a failure sets them to 0xFF.
NTSTATUS EFUSE_IO_READ128(PADAPTER pAd, ULONG Address, PUCHAR pBlock);

void KxReadChipVersion(PADAPTER pAd);
void NICUpdateRawCounters(PADAPTER pAd);

// Legacy accessors: no effect on this chip; they return 0 and leave the caller's value alone.
NTSTATUS MacIoRead32(PADAPTER pAd, USHORT Register, PULONG pValue);
NTSTATUS MacIoWrite32(PADAPTER pAd, USHORT Register, ULONG Value);
NTSTATUS MacIoWrite16Stub(PADAPTER pAd, USHORT Register, USHORT Value);
NTSTATUS MacIoMultiWrite(PADAPTER pAd, USHORT Register, const UCHAR* pData, USHORT Length);
NTSTATUS BbpIoRead8(PADAPTER pAd, UCHAR RegisterId, PUCHAR pValue);
NTSTATUS BbpIoWrite8(PADAPTER pAd, UCHAR RegisterId, UCHAR Value);
NTSTATUS ZP61xxWriteRFRegister(PADAPTER pAd, UCHAR RegisterId, UCHAR Value);
NTSTATUS ZP61xxReadRFRegister(PADAPTER pAd, UCHAR RegisterId, PUCHAR pValue);
