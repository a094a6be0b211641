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

// VHT MCS map codes (2 bits per stream count) and VHT capability information bits.
constexpr ULONG VHT_MCS_NOT_SUPPORTED = 3;
constexpr ULONG VHT_CAP_SHORT_GI_80 = 0x00000020;   // bit 5
constexpr ULONG VHT_CAP_RX_STBC_MASK = 0x00000700;  // bits 8-10
constexpr ULONG VHT_CAP_RX_STBC_1 = 0x00000100;     // one receive STBC stream

// Initialisers of the port's VHT element bodies: the MU-MIMO control field (nothing to set), the desired and
// announced VHT capabilities (zeroed when bZero; the desired one then offers short GI at 80 MHz and one
// receive STBC stream unless the test-bed settings hold them), the two VHT operation bodies (zeroed when
// bZero) and the VHT extended BSS load body.
void VhtInittMimoCtrlField(PADAPTER pAd, PPORT pPort);
void VhtInitCapIE(PADAPTER pAd, PPORT pPort, BOOLEAN bZero);
void VhtInitOpIE(PADAPTER pAd, PPORT pPort, BOOLEAN bZero);
void VhtInitExtBssLoadIE(PADAPTER pAd, PPORT pPort);
