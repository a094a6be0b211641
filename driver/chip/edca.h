// The EDCA parameters of the four access categories and single WMM parameters, programmed into the chip
// through the firmware's EDCA command (a record of N 8-byte entries, 4 + 8 x N bytes sent). PASSIVE_LEVEL.
#pragma once

#include "driver/frame/port.h"

// Kinds of KxAsicSetWmmParam.
constexpr UCHAR WMM_PARAM_TXOP = 0;
constexpr UCHAR WMM_PARAM_AIFSN = 1;
constexpr UCHAR WMM_PARAM_CWMIN = 2;
constexpr UCHAR WMM_PARAM_CWMAX = 3;

// With a valid set: the port uses it (bWmm marks WMM in use; a station link marks its access point's entry
// WMM-capable) and keeps a copy. Without one: WMM is off for the port and its peers, the copy is zeroed.
// The chip is told either way (no valid set: a record of no entries).
void AsicSetEdcaParm(PADAPTER pAd, PPORT pPort, const EDCA_PARM* pEdca, BOOLEAN bWmm);
// The four queues from a valid set (queues 0 and 1 take entries 1 and 0), or a record of no entries.
void KxAsicSetEdcaParm(PADAPTER pAd, const EDCA_PARM* pEdca);
// The TXOP of queue 1 while transmit burst is on.
void AsicSetTxOP(PADAPTER pAd, PPORT pPort, USHORT TxOp);
// One parameter (WMM_PARAM_*) of one queue; an unknown kind sends the entry with no valid bit.
void KxAsicSetWmmParam(PADAPTER pAd, UCHAR Queue, UCHAR Kind, ULONG Value);
