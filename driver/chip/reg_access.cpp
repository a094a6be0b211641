/*
 * Moves 32-bit chip registers and 16-byte efuse blocks over USB vendor requests, translating
 * logical register addresses to bus addresses first. The chip version, the counters and the TSF
 * and TBTT readers are built on HW_IO_READ32, whose result has three cases: data, a success
 * without data, and failure. KxRegReadHasData and KxRegReadFailure sort these for callers. The
 * MacIo and BbpIo functions are a separate family that reports success without touching the
 * device, so the legacy readers and RF routines on top of them work with whatever their variables
 * held before.
 */
#include "driver/chip/reg_access.h"
#include "driver/byte_order.h"

#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kReadRegisterRequest = 0x63;
constexpr UCHAR kWriteRegisterRequest = 0x66;
constexpr UCHAR kReadEfuseRequest = 0x0B;
constexpr ULONG kEfuseBlockSize = 16;
// A register can hold all ones too, so the status, not this value, tells whether a read failed.
constexpr ULONG kRegisterReadFailed = 0xFFFFFFFF;
constexpr USHORT kRfControlRegister = 0x500;
constexpr ULONG kRfBusy = 1u << 17;
constexpr ULONG kRfWrite = 1u << 16;

// A bus address travels as two halves, high one first: 0x60120118 is sent as 0x6012 and 0x0118.
USHORT High16(ULONG a) { return static_cast<USHORT>(a >> 16); }
USHORT Low16(ULONG a) { return static_cast<USHORT>(a & 0xFFFF); }

// True when the device answered with data (a success other than "no data").
bool HasData(NTSTATUS s) { return NT_SUCCESS(s) && s != USB_VENDOR_REQUEST_NO_DATA; }

// The shutdown countdown was armed and has run out: RF access is over.
bool ShutdownGate(const ADAPTER* pAd) { return pAd->bPowerTransitionCountdown != 0 && pAd->PowerTransitionTicks == 0; }

// The bus address of a register, or 0 (traced) for an address that lies in no window: such an access
// is refused rather than sent to bus address 0.
ULONG BusAddress(ULONG Address) {
    // Zero can stand for "no window" because no valid translation yields it.
    ULONG bus = KxRemapCrAddress(Address);
    if (bus == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "register address 0x%x lies in no window\n",
                 static_cast<unsigned>(Address));
    }
    return bus;
}

// Drops the status: the result is 0 when the device sent no data, but all ones when the read
// failed or the address lies in no window.
ULONG ReadOrDefault(PADAPTER pAd, ULONG Address) {
    ULONG v = 0;
    HW_IO_READ32(pAd, Address, &v);
    return v;
}

}  // namespace

bool KxRegReadHasData(NTSTATUS Status) { return HasData(Status); }

// For use after KxRegReadHasData said no. "No data" is a success code, so it is turned into
// STATUS_UNSUCCESSFUL; otherwise a caller testing NT_SUCCESS would use a value that was never
// read.
NTSTATUS KxRegReadFailure(NTSTATUS Status) { return NT_SUCCESS(Status) ? STATUS_UNSUCCESSFUL : Status; }

// On a success without data *pValue is left untouched, so callers set it to a default beforehand.
NTSTATUS HW_IO_READ32(PADAPTER pAd, ULONG Address, PULONG pValue) {
    ULONG bus = BusAddress(Address);
    if (bus == 0) {
        *pValue = kRegisterReadFailed;
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR bytes[4] = {};
    NTSTATUS status = NdisCommonUsbVendorRequest(pAd, USB_VENDOR_DIRECTION_IN, USB_VENDOR_REQUEST_TYPE_IN,
                                                 kReadRegisterRequest, High16(bus), Low16(bus), bytes, sizeof(bytes));
    if (HasData(status)) {
        *pValue = KxGetLe32(bytes);
    } else if (!NT_SUCCESS(status)) {
        *pValue = kRegisterReadFailed;
    }
    return status;
}

NTSTATUS HW_IO_WRITE32(PADAPTER pAd, ULONG Address, ULONG Value) {
    ULONG bus = BusAddress(Address);
    if (bus == 0) return STATUS_INVALID_PARAMETER;
    UCHAR bytes[4];
    // Least significant byte first, whatever the host's order: 0x12345678 goes out as 78 56 34 12.
    for (ULONG i = 0; i < 4; ++i) bytes[i] = static_cast<UCHAR>(Value >> (8 * i));
    return NdisCommonUsbVendorRequest(pAd, USB_VENDOR_DIRECTION_OUT, USB_VENDOR_REQUEST_TYPE_OUT, kWriteRegisterRequest,
                                      High16(bus), Low16(bus), bytes, sizeof(bytes));
}

// The efuse address is sent as given, without the register translation. pBlock must have room for
// 16 bytes; it is filled with 0xFF on failure and left alone when the device sent no data.
NTSTATUS EFUSE_IO_READ128(PADAPTER pAd, ULONG Address, PUCHAR pBlock) {
    UCHAR bytes[kEfuseBlockSize] = {};
    NTSTATUS status =
        NdisCommonUsbVendorRequest(pAd, USB_VENDOR_DIRECTION_IN, USB_VENDOR_REQUEST_TYPE_IN, kReadEfuseRequest,
                                   High16(Address), Low16(Address), bytes, sizeof(bytes));
    if (HasData(status)) {
        PlatformMoveMemory(pBlock, bytes, kEfuseBlockSize);
    } else if (!NT_SUCCESS(status)) {
        PlatformFillMemory(pBlock, kEfuseBlockSize, 0xFF);
    }
    return status;
}

void KxReadChipVersion(PADAPTER pAd) {
    pAd->HwVersion = ReadOrDefault(pAd, 0x1000);
    pAd->FwVersion = ReadOrDefault(pAd, 0x1004);
    pAd->ChipId = ReadOrDefault(pAd, 0x1008);
    pAd->HwVersionBit24 = static_cast<UCHAR>((ReadOrDefault(pAd, 0x1010) >> 24) & 1);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "KxReadChipVersion: HW 0x%08x FW 0x%08x chip 0x%08x\n",
             pAd->HwVersion, pAd->FwVersion, pAd->ChipId);
}

// Each reading is added whole, with no earlier reading subtracted. The words hold two 16-bit
// counts: 0x00030010 in rxCounts adds 3 FCS errors and 16 to MibRawCount[0]. While the chip dozes,
// no register is read and the totals stay as they are.
void NICUpdateRawCounters(PADAPTER pAd) {
    if (pAd->OpStatusFlags & fOP_STATUS_DOZE) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s(): Bypass when system is in fOP_STATUS_DOZE\n", __func__);
        return;
    }
    // Read for the register dumps' sake; only the error and MIB words below are accumulated.
    (void)(ReadOrDefault(pAd, 0x2C040) & 0xFFFFFF);
    (void)(ReadOrDefault(pAd, 0x2C044) & 0xFFFFFF);
    ULONG rxCounts = ReadOrDefault(pAd, 0x2C018);
    ULONG mib1 = ReadOrDefault(pAd, 0x2C0A8);
    ULONG mib2 = ReadOrDefault(pAd, 0x2C0AC);

    COUNTER_802_11& c = pAd->Counter;
    ULONG fcsErrors = rxCounts >> 16;
    c.ZEVCounters.OneSecRxFcsErrCnt += fcsErrors;
    c.RxFcsErrorTotal += fcsErrors;
    c.MibRawCount[0] += rxCounts & 0xFFFF;
    c.MibRawCount[1] += mib1 & 0xFFFF;
    c.MibRawCount[2] += mib1 >> 16;
    c.MibRawCount[3] += mib2 & 0xFFFF;
    c.MibRawCount[4] += mib2 >> 16;
}

// Success here does not mean that a value was stored: the output is left as it was, so callers
// must initialise it.
NTSTATUS MacIoRead32(PADAPTER, USHORT, PULONG) { return STATUS_SUCCESS; }
NTSTATUS MacIoWrite32(PADAPTER, USHORT, ULONG) { return STATUS_SUCCESS; }
NTSTATUS MacIoWrite16Stub(PADAPTER, USHORT, USHORT) { return STATUS_SUCCESS; }

namespace {
// Yields the initial 0, since MacIoRead32 stores nothing; the four readers below therefore return
// 0, which is not a measurement. KxAsicReadTsf and KxAsicReadTbttRemain ask the chip itself.
ULONG LegacyMacRead(PADAPTER pAd, USHORT Register) {
    ULONG v = 0;
    MacIoRead32(pAd, Register, &v);
    return v;
}
}  // namespace

ULONG KxAsicReadTsfLow(PADAPTER pAd) { return LegacyMacRead(pAd, LEGACY_TSF_TIMER_DW0); }
ULONG KxAsicReadTimeToTbtt(PADAPTER pAd) {
    return (LegacyMacRead(pAd, LEGACY_TBTT_TIMER) & LEGACY_TBTT_TIMER_MASK) * LEGACY_TBTT_TIMER_UNIT_US;
}
ULONG KxAsicReadGpio(PADAPTER pAd) { return LegacyMacRead(pAd, LEGACY_GPIO_CTRL); }
ULONG KxAsicReadRxQueueCount(PADAPTER pAd) { return LegacyMacRead(pAd, LEGACY_RXQ_PCNT); }

NTSTATUS MacIoMultiWrite(PADAPTER pAd, USHORT Register, const UCHAR* pData, USHORT Length) {
    // Little-endian 16-bit words; an odd last byte makes a word of its own.
    for (ULONG k = 0; 2 * k < Length; ++k) {
        USHORT low = pData[2 * k];
        USHORT high = 2 * k + 1 < Length ? pData[2 * k + 1] : 0;
        MacIoWrite16Stub(pAd, static_cast<USHORT>(Register + 2 * k), static_cast<USHORT>(low | (high << 8)));
    }
    return STATUS_SUCCESS;
}

NTSTATUS BbpIoRead8(PADAPTER, UCHAR, PUCHAR) { return STATUS_SUCCESS; }
NTSTATUS BbpIoWrite8(PADAPTER, UCHAR, UCHAR) { return STATUS_SUCCESS; }

NTSTATUS ZP61xxWriteRFRegister(PADAPTER pAd, UCHAR RegisterId, UCHAR Value) {
    if (ShutdownGate(pAd)) return STATUS_UNSUCCESSFUL;
    ULONG v = 0;
    bool busy = true;
    for (ULONG i = 0; i < 10; ++i) {
        MacIoRead32(pAd, kRfControlRegister, &v);
        if ((v & kRfBusy) == 0) {
            busy = false;
            break;
        }
        if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) break;
    }
    // The device flag is tested again because the adapter may have vanished after the poll that
    // found the controller idle.
    if (busy || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "Retry count exhausted or device removed!!!\n");
        return STATUS_UNSUCCESSFUL;
    }
    // Bits 0-7 carry the value and bits 8-12 the register number, so both are cleared first while
    // the higher bits are kept. Register 17 with value 0x5A on a zero word gives 0x3115A.
    v = (v & ~0x1FFFu) | kRfBusy | kRfWrite | (static_cast<ULONG>(RegisterId & 0x1F) << 8) | Value;
    MacIoWrite32(pAd, kRfControlRegister, v);
    return STATUS_SUCCESS;
}

NTSTATUS ZP61xxReadRFRegister(PADAPTER pAd, UCHAR RegisterId, PUCHAR pValue) {
    if (ShutdownGate(pAd)) return STATUS_UNSUCCESSFUL;
    // Busy until the control register says otherwise.
    ULONG v = kRfBusy;
    // Both counters live outside the loops because the failure trace prints them.
    ULONG i = 0;
    ULONG k = 0;
    for (i = 0; i < 20; ++i) {
        MacIoRead32(pAd, kRfControlRegister, &v);
        // A busy controller costs one of the 20 outer tries, and no request is issued over the one
        // in progress.
        if (v & kRfBusy) continue;
        // The write bit stays clear, which makes this a read request: register 3 gives 0x20300.
        MacIoWrite32(pAd, kRfControlRegister, kRfBusy | (static_cast<ULONG>(RegisterId & 0x1F) << 8));
        for (k = 0; k < 20; ++k) {
            MacIoRead32(pAd, kRfControlRegister, &v);
            if ((v & kRfBusy) == 0) break;
        }
        // The answer must name the requested register; a leftover result for another one is not
        // stored, and the request is repeated.
        if ((v & kRfBusy) == 0 && ((v >> 8) & 0x1F) == (RegisterId & 0x1Fu)) {
            *pValue = static_cast<UCHAR>(v & 0xFF);
            break;
        }
    }
    if ((v & kRfBusy) == 0) return STATUS_SUCCESS;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "RF read R%d=0x%x fail, i[%d], k[%d]\n", RegisterId,
             static_cast<unsigned>(v), static_cast<int>(i), static_cast<int>(k));
    return STATUS_UNSUCCESSFUL;
}

namespace {

struct CR_WINDOW {
    ULONG BusBase;
    ULONG LogicalBase;
    ULONG Size;
};

// Windows of the logical range 0x20000-0x3FFFF, searched in order; the first entry with logical base 0
// ends the table.
constexpr CR_WINDOW kCrWindows[] = {
    {0x60000000, 0x20000, 0x200},  {0x60100000, 0x21000, 0x200}, {0x60110000, 0x21200, 0x200},
    {0x60120000, 0x21400, 0x200},  {0x60130000, 0x21600, 0x200}, {0x60140000, 0x21800, 0x200},
    {0x60150000, 0x21A00, 0x200},  {0x60160000, 0x21C00, 0x200}, {0x60170000, 0x21E00, 0x200},
    {0x60180000, 0x22000, 0x1000}, {0x60190000, 0x23000, 0x200}, {0x601A0000, 0x23200, 0x200},
    {0x60300000, 0x24000, 0x400},  {0x60310000, 0x24400, 0x200}, {0x60320000, 0x28000, 0x4000},
    {0x60330000, 0x2C000, 0x200},  {0x60400000, 0x2D000, 0x200}, {0x80020000, 0, 0x2000},
};

ULONG RemapWindow(ULONG Address) {
    for (const CR_WINDOW& w : kCrWindows) {
        if (w.LogicalBase == 0) break;
        // The lower bound is tested first so that the unsigned subtraction cannot wrap. For
        // 0x21518 the window at 0x21400 matches with offset 0x118, giving 0x60120118; 0x21200 is
        // passed over because its offset 0x318 exceeds the size 0x200.
        if (Address >= w.LogicalBase && Address - w.LogicalBase < w.Size) return w.BusBase + (Address - w.LogicalBase);
    }
    return 0;
}

}  // namespace

// The tests run in ascending order, each relying on the ones before it for its lower bound, so
// they must not be rearranged. Each constant is the bus base minus the start of the logical range:
// 0x4000 + 0x4FFFC000 is 0x50000000. Other addresses from 0x80000 upwards pass through unchanged.
ULONG KxRemapCrAddress(ULONG Address) {
    if (Address < 0x2000) return Address + 0x80020000;
    if (Address < 0x4000) return Address + 0x7FFFE000;
    if (Address < 0x8000) return Address + 0x4FFFC000;
    if (Address < 0x10000) return Address + 0x9FFF8000;
    if (Address < 0x20000) return Address + 0x601F0000;
    if (Address < 0x40000) return RemapWindow(Address);
    if (Address < 0x80000) return Address + 0xA4FC0000;
    if (Address >= 0xC0000 && Address <= 0xC00FF) return Address + 0x80000000;
    return Address;
}

// Both outputs are written only after both reads brought data, so a failure leaves the caller's
// variables as they were. Either pointer may be null.
NTSTATUS KxAsicReadTsf(PADAPTER pAd, PULONG pHigh, PULONG pLow) {
    ULONG low = 0;
    ULONG high = 0;
    NTSTATUS status = HW_IO_READ32(pAd, KX_TSF_LOW_REG, &low);
    if (!KxRegReadHasData(status)) return KxRegReadFailure(status);
    status = HW_IO_READ32(pAd, KX_TSF_HIGH_REG, &high);
    if (!KxRegReadHasData(status)) return KxRegReadFailure(status);
    if (pHigh != nullptr) *pHigh = high;
    if (pLow != nullptr) *pLow = low;
    return STATUS_SUCCESS;
}

// The register value is passed on without scaling, unlike in KxAsicReadTimeToTbtt, which
// multiplies by a unit. With a null pointer the read still takes place and its status is returned.
NTSTATUS KxAsicReadTbttRemain(PADAPTER pAd, PULONG pMicroseconds) {
    ULONG v = 0;
    const NTSTATUS status = HW_IO_READ32(pAd, KX_TBTT_REMAIN_REG, &v);
    if (!KxRegReadHasData(status)) return KxRegReadFailure(status);
    if (pMicroseconds != nullptr) *pMicroseconds = v;
    return STATUS_SUCCESS;
}
