// The packet switch engine's broadcast and beacon queues, and their diagnostics.
#pragma once

#include "driver/frame/adapter.h"

// Traces a block of host-interface registers, the first nine WLAN queues and the beacon start register
// (the second argument is ignored; callers pass 0).
void DumpBcnQMessageWIN(PADAPTER pAd, ULONG Unused);
// Traces the packet switch engine's state; always 0.
ULONG ShowPseInfo(PADAPTER pAd);

// The transfer hang check of the 100 ms tick (every fifth tick): from the pending single-buffer
// bulk-outs, the received-frame count and the chip probes it decides whether the transfers hang, and
// queues KX_CMD_USB_PSE_RESET for pPort (at most five per hang, two checks apart from the sixth).
void PseHangCheck(PADAPTER pAd, PPORT pPort);
// The probes: TRUE when the packet switch engine shows a stall pattern.
BOOLEAN PseResetCheck(PADAPTER pAd);
// Traces the MAC arbiter's receive-disable bit.
void KXUSB_RX_DIS_Check(PADAPTER pAd);
// Register dumps of the host interface, the packet switch engine and its clients.
void DumpHifCrs(PADAPTER pAd);
void DumpPseCrs(PADAPTER pAd);
void DumpPseClientCrs(PADAPTER pAd);
// The USB DMA reset and recovery of a transfer hang (KX_CMD_USB_PSE_RESET, before the null frame to the
// access point).
void UDMAResetAndRecoveryEntry(PADAPTER pAd);
