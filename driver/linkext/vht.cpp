// VHT centre channels, the VHT rate-table position, the MCS map both sides support and the initialisers of
// the port's VHT element bodies.
#include "driver/linkext/vht.h"

#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"

#include "platform/trace/trace.h"

namespace {

// One row of the plan: for a primary channel and a bandwidth, the centre channel of the block it
// lies in. All primaries of one block share the centre, for example 36, 40, 44 and 48 at 80 MHz
// all give 42.
struct VHT_CENTRAL_CHANNEL {
    UCHAR PrimaryChannel;
    UCHAR CentralChannel;
    UCHAR BW;  // 0 20 MHz, 1 40 MHz, 2 80 MHz
};

// The 5 GHz channel plan, searched in this order.
constexpr VHT_CENTRAL_CHANNEL kVhtCentralChannelTable[] = {
    {36, 36, 0},   {40, 40, 0},   {44, 44, 0},   {48, 48, 0},   {52, 52, 0},   {56, 56, 0},   {60, 60, 0},
    {64, 64, 0},   {100, 100, 0}, {104, 104, 0}, {108, 108, 0}, {112, 112, 0}, {116, 116, 0}, {120, 120, 0},
    {124, 124, 0}, {128, 128, 0}, {132, 132, 0}, {136, 136, 0}, {140, 140, 0}, {149, 149, 0}, {153, 153, 0},
    {157, 157, 0}, {161, 161, 0}, {165, 165, 0}, {169, 169, 0}, {173, 173, 0}, {36, 38, 1},   {40, 38, 1},
    {44, 46, 1},   {48, 46, 1},   {52, 54, 1},   {56, 54, 1},   {60, 62, 1},   {64, 62, 1},   {100, 102, 1},
    {104, 102, 1}, {108, 110, 1}, {112, 110, 1}, {116, 118, 1}, {120, 118, 1}, {124, 126, 1}, {128, 126, 1},
    {132, 134, 1}, {136, 134, 1}, {149, 151, 1}, {153, 151, 1}, {157, 159, 1}, {161, 159, 1}, {169, 171, 1},
    {173, 171, 1}, {36, 42, 2},   {40, 42, 2},   {44, 42, 2},   {48, 42, 2},   {52, 58, 2},   {56, 58, 2},
    {60, 58, 2},   {64, 58, 2},   {100, 106, 2}, {104, 106, 2}, {108, 106, 2}, {112, 106, 2}, {116, 122, 2},
    {120, 122, 2}, {124, 122, 2}, {128, 122, 2}, {149, 155, 2}, {153, 155, 2}, {157, 155, 2}, {161, 155, 2},
};
// 26 rows for 20 MHz, 24 for 40 MHz and 20 for 80 MHz. Adding or dropping a channel means changing
// this number too.
static_assert(sizeof(kVhtCentralChannelTable) / sizeof(kVhtCentralChannelTable[0]) == 70);

}  // namespace

// A result of 0 means no centre channel. Channels up to 14 get it silently; a pair missing from
// the table, such as 165 at 40 MHz, gets it with an error trace. Callers must test for 0 before
// using the value.
void VhtGetCentralChannel(PADAPTER pAd, UCHAR PrimaryChannel, UCHAR BW, PUCHAR pCentralChannel) {
    (void)pAd;
    if (pCentralChannel == nullptr) return;
    *pCentralChannel = 0;
    if (PrimaryChannel <= 14) return;
    for (const auto& row : kVhtCentralChannelTable) {
        if (row.PrimaryChannel == PrimaryChannel && row.BW == BW) {
            *pCentralChannel = row.CentralChannel;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "Central Channel = %d\n", *pCentralChannel);
            return;
        }
    }
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "Invalid combination of PrimaryChannel(=%d) and BW(=%d)!!!\n",
             PrimaryChannel, BW);
}

ULONG GetVhtRateTableIdx(PADAPTER pAd, ULONG BW, ULONG Nss, ULONG GI, ULONG MCS) {
    (void)pAd;
    // Each term is bounded before the sum so that no input can wrap it back into the table.
    ULONG idx = NUM_RATE_ENTRIES_OF_VHT_RATE_TABLE;
    if (BW < 8 && Nss < 32 && GI < 2 && MCS < NUM_RATE_ENTRIES_OF_VHT_RATE_TABLE) {
        // The table is laid out by guard interval, then bandwidth, then stream index, then MCS:
        // ten MCS rows per stream, four streams per bandwidth, four bandwidths per guard interval.
        // GI 1, BW 2, Nss 1, MCS 9 gives 160 + 80 + 10 + 9 = 259.
        idx = GI * 160 + BW * 40 + Nss * 10 + MCS;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK,
             "%s: Nss = %d, BW = %d, GI = %d, MCS = %d, NUM_RATE_ENTRIES_OF_VHT_RATE_TABLE = %d\n", __func__, Nss, BW,
             GI, MCS, NUM_RATE_ENTRIES_OF_VHT_RATE_TABLE);
    // Input outside the table falls back to row 0, which the caller cannot tell from a genuine
    // index 0.
    return idx < NUM_RATE_ENTRIES_OF_VHT_RATE_TABLE ? idx : 0;
}

// Each map holds two bits per spatial stream, the first stream in the lowest bits. 0xFFF4 and
// 0xFFF1 give 0 for the first two streams and "not supported" for the rest, so 0xFFF0.
USHORT VhtIntersectMcsMap(USHORT OwnMap, USHORT PeerMap) {
    USHORT map = 0;
    for (ULONG stream = 0; stream < 8; ++stream) {
        const ULONG shift = stream * 2;
        const ULONG a = (OwnMap >> shift) & 0x3;
        const ULONG b = (PeerMap >> shift) & 0x3;
        // "Not supported" is the largest two-bit value, so a plain minimum would let the other
        // side's smaller value win and announce a stream that one side lacks.
        const ULONG both =
            (a == VHT_MCS_NOT_SUPPORTED || b == VHT_MCS_NOT_SUPPORTED) ? VHT_MCS_NOT_SUPPORTED : (a < b ? a : b);
        map = static_cast<USHORT>(map | (both << shift));
    }
    return map;
}

void VhtInittMimoCtrlField(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    (void)pPort;
}

// With bZero the bodies are cleared before the defaults go in; without it the defaults are merged
// into what is there. A default is skipped when its Sigma flag is set, which keeps the value
// already present.
void VhtInitCapIE(PADAPTER pAd, PPORT pPort, BOOLEAN bZero) {
    if (pAd == nullptr || pPort == nullptr) return;
    VHT_CAP_IE& desired = pPort->CommonCfg.DesiredVhtPhy.VhtCapability;
    if (bZero) {
        PlatformZeroMemory(&desired, sizeof(desired));
        PlatformZeroMemory(&pPort->CommonCfg.VhtCapability, sizeof(pPort->CommonCfg.VhtCapability));
    }
    if (!pAd->SigmaSgi80Set) desired.VhtCapInfo |= VHT_CAP_SHORT_GI_80;
    // Receive STBC is a field of several bits, so the old count is masked out first; a bare OR
    // could mix it with the new one.
    if (!pAd->SigmaStbcRxSet) desired.VhtCapInfo = (desired.VhtCapInfo & ~VHT_CAP_RX_STBC_MASK) | VHT_CAP_RX_STBC_1;
}

// Does nothing unless bZero is set, as there are no defaults to merge here.
void VhtInitOpIE(PADAPTER pAd, PPORT pPort, BOOLEAN bZero) {
    if (pAd == nullptr || pPort == nullptr || !bZero) return;
    PlatformZeroMemory(&pPort->CommonCfg.DesiredVhtPhy.VhtOperation, sizeof(VHT_OP_IE));
    PlatformZeroMemory(&pPort->SoftAP.ApCfg.VhtOperation, sizeof(VHT_OP_IE));
}

// Takes no bZero: the body is cleared on every call.
void VhtInitExtBssLoadIE(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    PlatformZeroMemory(pPort->CommonCfg.VhtExtBssLoad, sizeof(pPort->CommonCfg.VhtExtBssLoad));
}
