// RTS/CTS protection of the MAC: the protection kinds in register 0x21250 and the RTS thresholds in
// 0x21254. PASSIVE_LEVEL (the command thread's KX_CMD_UPDATE_PROTECT, link up, access-point start).
#pragma once

#include "driver/frame/adapter.h"

constexpr ULONG KX_PROT_CTRL_REG = 0x21250;   // bits 16, 17, 20 protection kinds; bit 19; bits 24-28 cleared
constexpr ULONG KX_RTS_THRESH_REG = 0x21254;  // bits 0-19 length threshold, bits 25-31 packet threshold
constexpr ULONG fZPMP_ADAPTER_PROTECT_BIT19_OFF = 0x00100000;  // the adapter flag that clears bit 19
constexpr UCHAR KX_PROTECT_ALL = 0x3C;                         // mask bits 2-5: every protection kind

// The request AsicUpdateProtect builds for KxAsicUpdateProtect.
struct PROTECT_REQUEST {
    UCHAR ProtectMask;
    UCHAR Arg1;
    UCHAR Arg2;
    UCHAR bFlag;        // adapter flag 0x100000 was set
    ULONG ProtectMode;  // 0, 1, 2, 3 or 8
    ULONG RtsLenThld;   // 20 bits used
    ULONG RtsPktThld;   // 7 bits used
    ULONG Unused;
};

// Protection mode for the kinds selected by ProtectMask (bits 2-5); Arg1 and Arg2 are carried along. The RTS
// thresholds come from port 0 and the rate adaptation.
void AsicUpdateProtect(PADAPTER pAd, USHORT ProtectMode, UCHAR ProtectMask, UCHAR Arg1, UCHAR Arg2);
// An unknown mode writes the thresholds only. FALSE when a register read failed (nothing more written).
BOOLEAN KxAsicUpdateProtect(PADAPTER pAd, const PROTECT_REQUEST* pRequest);
