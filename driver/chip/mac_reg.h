// Small register helpers of the chip-control code: one read and one write per read-modify-write, and
// fields of a 32-bit word. PASSIVE_LEVEL only (each access is a USB control transfer).
#pragma once

#include "driver/byte_order.h"
#include "driver/frame/adapter.h"

// The mask of a field of Width bits at Shift.
constexpr ULONG KxFieldMask(ULONG Shift, ULONG Width) {
    return (Width >= 32 ? 0xFFFFFFFFu : ((1u << Width) - 1)) << Shift;
}
// Value placed in a field of Width bits at Shift (bits beyond the field are dropped).
constexpr ULONG KxField(ULONG Value, ULONG Shift, ULONG Width) { return (Value << Shift) & KxFieldMask(Shift, Width); }
// The field of Width bits at Shift of a word.
constexpr ULONG KxGetField(ULONG Word, ULONG Shift, ULONG Width) { return (Word & KxFieldMask(Shift, Width)) >> Shift; }
// A word with its field of Width bits at Shift replaced by Value.
constexpr ULONG KxSetField(ULONG Word, ULONG Shift, ULONG Width, ULONG Value) {
    return (Word & ~KxFieldMask(Shift, Width)) | KxField(Value, Shift, Width);
}

// Reads a register; 0 when the device returned no data, 0xFFFFFFFF when the read failed (a caller that
// writes back what it read uses HW_IO_READ32's status instead).
ULONG KxAsicRegRead(PADAPTER pAd, ULONG Register);
// Reads a register, clears the bits of ClearMask, sets SetBits and writes the word back. When the read gave
// no register nothing is written and the read's failure is returned.
NTSTATUS KxAsicRegUpdate(PADAPTER pAd, ULONG Register, ULONG ClearMask, ULONG SetBits);
