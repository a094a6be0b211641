// Chip initialisation: installs the capability block and the operation table of chip 4418 in the adapter,
// and the chip's own operations behind the table.
#pragma once

#include "driver/frame/adapter.h"

// Installs the chip (kx4418_init). 0, or -1 when the chip is not supported (it always is).
LONG ChipOpsHook(PADAPTER pAd);
void kx4418_init(PADAPTER pAd);
void kx4418_init_mac_cr(PADAPTER pAd);
// Sends the channel switch up to 32 times, 20 ms apart, until the firmware takes it. PASSIVE_LEVEL.
void kx4418_switch_channel(PADAPTER pAd, const CHANNEL_SWITCH_REQ* pReq);

// The BBP operations.
void KXBbpOpsHook(PADAPTER pAd);
LONG KXBbpInit(PADAPTER pAd);
BOOLEAN KXShowPartialBBP(PADAPTER pAd, ULONG First, ULONG Last);
BOOLEAN KXShowAllBBP(PADAPTER pAd);
BOOLEAN KXBbpCheckBw(PADAPTER pAd, ULONG Bandwidth);
BOOLEAN KXBbpAlwaysTrue(PADAPTER pAd);
BOOLEAN ChipCheckSupported(PADAPTER pAd);
