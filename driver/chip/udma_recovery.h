// Transfer hang probes and the USB DMA / packet switch engine recovery. PASSIVE_LEVEL: the probes run in
// the periodic work, the recovery on the internal command thread (KX_CMD_USB_PSE_RESET).
#pragma once

#include "driver/frame/adapter.h"

// Probe registers.
constexpr ULONG KX_PSE_PROBE = 0x4244;             // written 0x98000000, bit 9 set: no stall
constexpr ULONG KX_UDMA_PROBE = 0x800C006C;        // written a selector (3 for the stall probe), then read
constexpr ULONG KX_PSE_RESET_CTRL = 0x816C;        // bit 0 requests the reset, bit 1 reports it done
constexpr ULONG KX_U3DMAWLCFG = 0x50029018;        // USB DMA configuration
constexpr ULONG KX_U3DMA_WL_ENABLES = 0x00C00000;  // bits 22-23, set again by the recovery

// TRUE when the chip shows one of the stall patterns (and counts them).
BOOLEAN PseResetCheck(PADAPTER pAd);
// Traces the MAC arbiter's receive-disable bit; changes nothing.
void KXUSB_RX_DIS_Check(PADAPTER pAd);
// MAC receive off for 10 ms, then on again.
void KXUSB_RX_Hang_Recovery(PADAPTER pAd);
// The recovery: MAC receive off, bulk-out and bulk-in drained and stopped, the PSE reset, the USB DMA
// enables set again, MAC receive on, transfers resumed. Runs to its end whatever the register accesses
// answer; failures are counted in PSEResetFailCount and a PSE reset without completion sets PSEResetFail.
void UDMAResetAndRecovery(PADAPTER pAd);
void UDMAResetAndRecoveryEntry(PADAPTER pAd);
