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
// True when a read's status says the device returned the register (neither a failure nor "no data"): a
// read-modify-write writes back only then.
bool KxRegReadHasData(NTSTATUS Status);
// The status a read-modify-write reports when its read gave no register: the read's failure, or
// STATUS_UNSUCCESSFUL for "no data".
NTSTATUS KxRegReadFailure(NTSTATUS Status);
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

// Legacy MAC registers that the command dispatcher reads. Read through MacIoRead32, they give no value on
// this chip (0); the readers below keep the register arithmetic here.
constexpr USHORT LEGACY_TSF_TIMER_DW0 = 0x111C;  // TSF low word, microseconds
constexpr USHORT LEGACY_TBTT_TIMER = 0x1124;     // time to the next beacon, bits 0-16, 64 us units
constexpr USHORT LEGACY_GPIO_CTRL = 0x0228;      // GPIO levels of the radio switch and push button
constexpr USHORT LEGACY_RXQ_PCNT = 0x0438;       // receive queue packet counts, the count in bits 24-31
constexpr ULONG LEGACY_TBTT_TIMER_UNIT_US = 64;
constexpr ULONG LEGACY_TBTT_TIMER_MASK = 0x1FFFF;
constexpr ULONG LEGACY_GPIO_RADIO_SWITCH_ON = 0x04;  // hardware radio switch on
constexpr ULONG LEGACY_GPIO_PBC_MODE1 = 0x04;        // push button (GPIO mode 1), 0 while pressed
constexpr ULONG LEGACY_GPIO_PBC = 0x08;              // push button (other GPIO modes), 0 while pressed
constexpr ULONG LEGACY_RXQ_PCNT_COUNT_MASK = 0xFF000000;

// The chip's TSF low word (microseconds).
ULONG KxAsicReadTsfLow(PADAPTER pAd);
// The time to the next TBTT in microseconds.
ULONG KxAsicReadTimeToTbtt(PADAPTER pAd);
// The GPIO levels (LEGACY_GPIO_* bits).
ULONG KxAsicReadGpio(PADAPTER pAd);
// The receive queue packet-count register (the count in LEGACY_RXQ_PCNT_COUNT_MASK).
ULONG KxAsicReadRxQueueCount(PADAPTER pAd);

// The chip's TSF and TBTT timing (the one service the driver reads them through; PASSIVE_LEVEL). A read of
// the low word latches the high word, so the pair is consistent. On a failed read the status is returned and
// the outputs are left as the caller set them.
constexpr ULONG KX_TSF_LOW_REG = 0x24404;
constexpr ULONG KX_TSF_HIGH_REG = 0x24408;
constexpr ULONG KX_TBTT_REMAIN_REG = 0x2440C;  // microseconds to the next TBTT
NTSTATUS KxAsicReadTsf(PADAPTER pAd, PULONG pHigh, PULONG pLow);
NTSTATUS KxAsicReadTbttRemain(PADAPTER pAd, PULONG pMicroseconds);
