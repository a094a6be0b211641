// The per-link radio settings the chip is told: the operating channel and bandwidth (the chip's channel hook,
// which sends the firmware's channel-switch command) and the slot time with SIFS, RIFS and EIFS. Callers run
// at PASSIVE_LEVEL (MLME handler run, command thread, OID handlers, work items); a channel switch asked for
// at DISPATCH_LEVEL goes to the port's AsicSwitchChannelWorkitem, which sends the latest request.
#pragma once

#include "driver/frame/port.h"

// Register written 1 after every channel switch.
constexpr ULONG KX_CH_SWITCH_DONE_REG = 0x21890;
// Slot-time command values.
constexpr UCHAR KX_SLOT_TIME_SHORT = 9;
constexpr UCHAR KX_SLOT_TIME_LONG = 20;
constexpr UCHAR KX_SIFS_2G = 10;
constexpr UCHAR KX_SIFS_5G = 16;
constexpr UCHAR KX_RIFS = 2;
constexpr USHORT KX_EIFS = 360;

// Bandwidth 0 20 MHz, 1 40 MHz, 2 80 MHz. Channel 0 becomes 1; bScan forces 20 MHz; at 20 MHz the central
// channel is the channel.
void AsicSwitchChannel(PPORT pPort, UCHAR Channel, UCHAR CentralChannel, UCHAR BW, BOOLEAN bScan);
void AsicSwitchChannelWorkitemCallback(PPORT pPort);
// Calls the chip's channel hook with the record (traced when the chip has none), then marks the switch in
// register 0x21890.
void KxAsicSwitchChannel(PADAPTER pAd, const CHANNEL_SWITCH_REQ* pReq);

// A channel above 14 always uses the short slot; transmit burst and ad hoc links override the request.
void AsicSetSlotTime(PADAPTER pAd, PPORT pPort, BOOLEAN bUseShortSlotTime, UCHAR Channel);
void KxAsicSetSlotTime(PADAPTER pAd, UCHAR SlotTime, UCHAR SifsTime);

// Legacy operations kept at their call sites; no effect on this chip.
BOOLEAN AsicSendCommanToMcu(PADAPTER pAd, UCHAR Command, UCHAR Token, UCHAR Arg0, UCHAR Arg1);
void AsicSetCarrierDetectAction(PADAPTER pAd, UCHAR Action, ULONG PeriodMs);
void AsicEmptyHook3(PADAPTER pAd, ULONG Value1, ULONG Value2, ULONG Value3);
