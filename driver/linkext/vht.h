// VHT helpers the HT/VHT settings and the link-speed reports use: the centre channel of a 40 or 80 MHz
// channel, and the position of a rate in the VHT rate table.
#pragma once

#include "driver/frame/adapter.h"

// Entries of the VHT rate table: 2 guard intervals x 4 bandwidths x 4 stream counts x 10 MCS.
constexpr ULONG NUM_RATE_ENTRIES_OF_VHT_RATE_TABLE = 320;

// The centre channel of the 40 MHz (BW 1) or 80 MHz (BW 2) channel that holds PrimaryChannel (BW 0 gives
// the channel itself); 0 on 2.4 GHz channels and for a combination the 5 GHz plan does not have.
void VhtGetCentralChannel(PADAPTER pAd, UCHAR PrimaryChannel, UCHAR BW, PUCHAR pCentralChannel);
// Position of a rate in the VHT rate table: MCS + 40 x BW + 10 x Nss + 160 x GI (BW 0-3, Nss = streams - 1,
// GI 1 for the short guard interval); 0 when that falls outside the table.
ULONG GetVhtRateTableIdx(PADAPTER pAd, ULONG BW, ULONG Nss, ULONG GI, ULONG MCS);
// The VHT MCS map both sides support: per stream count the lower of the two 2-bit codes, 3 (not
// supported) winning.
USHORT VhtIntersectMcsMap(USHORT OwnMap, USHORT PeerMap);
