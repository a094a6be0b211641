// The channel list (HwCfg.ChannelList): built for the port's PHY mode and country regions in scan order,
// its first channel, the validity check, the choice of the 40 MHz secondary channel, and the channels on
// which 20/40 MHz coexistence data is collected.
#include <initializer_list>

#include "driver/frame/platform_memory.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "platform/trace/trace.h"

namespace {

// A channel set: up to 32 channels in list order.
struct CHANNEL_SET {
    // Channels from index Count onward are zero and not part of the set. The longest set below, 5
    // GHz region 16, has 8 + 11 + 7 = 26 channels.
    UCHAR Count;
    UCHAR Channel[32];
};

// Channels first..last in steps, range after range.
struct CHANNEL_RANGE {
    UCHAR First;
    UCHAR Last;
};
// Both ends of a range are included: {36, 48} gives 36, 40, 44, 48. The sets are built at compile
// time, so one with more than 32 channels fails to compile instead of overrunning the array. Last
// plus step must stay within 255, or the counter would wrap.
constexpr CHANNEL_SET Steps(std::initializer_list<CHANNEL_RANGE> ranges, UCHAR step = 4) {
    CHANNEL_SET s{};
    for (const CHANNEL_RANGE& r : ranges)
        for (UCHAR c = r.First; c <= r.Last; c = static_cast<UCHAR>(c + step)) s.Channel[s.Count++] = c;
    return s;
}

// 2.4 GHz regions 0 to 7 and 31, 32; 33 depends on the PHY mode; 30 is the efuse's list.
constexpr CHANNEL_SET kBgRegion[8] = {
    Steps({{1, 11}}, 1),  Steps({{1, 13}}, 1), Steps({{10, 11}}, 1), Steps({{10, 13}}, 1),
    Steps({{14, 14}}, 1), Steps({{1, 14}}, 1), Steps({{3, 9}}, 1),   Steps({{5, 13}}, 1),
};
// The same eleven channels as region 0, in a different scan order.
constexpr CHANNEL_SET kBgRegion0Whql = {11, {1, 3, 6, 8, 11, 2, 4, 5, 7, 9, 10}};
constexpr CHANNEL_SET kBg1To13 = Steps({{1, 13}}, 1);
constexpr CHANNEL_SET kBg1To14 = Steps({{1, 14}}, 1);

// 5 GHz regions 0 to 17.
constexpr CHANNEL_SET kARegion[18] = {
    Steps({{36, 64}, {149, 165}}),
    Steps({{36, 64}, {100, 140}}),
    Steps({{36, 64}}),
    Steps({{52, 64}, {149, 161}}),
    Steps({{149, 165}}),
    Steps({{149, 161}}),
    Steps({{36, 48}}),
    Steps({{36, 64}, {100, 140}, {149, 165}}),
    Steps({{52, 64}}),
    Steps({{36, 64}, {100, 116}, {132, 140}, {149, 165}}),
    Steps({{36, 48}, {149, 165}}),
    Steps({{36, 64}, {100, 120}, {149, 161}}),
    Steps({{36, 64}, {100, 140}}),
    Steps({{52, 64}, {100, 140}, {149, 161}}),
    Steps({{36, 64}, {100, 116}, {136, 140}, {149, 165}}),
    Steps({{149, 173}}),
    Steps({{36, 64}, {100, 140}, {149, 173}}),
    Steps({{36, 64}, {132, 140}}),
};

constexpr UCHAR kRegionEfuse = 30;

// The names are indexed by the mode's number, so they must stay in the order of the PHY mode
// values. Used for the trace only.
const char* PhyModeName(UCHAR mode) {
    static const char* const names[] = {"PHY_11BG_MIXED",  "PHY_11B",          "PHY_11A",         "PHY_11ABG_MIXED",
                                        "PHY_11G",         "PHY_11ABGN_MIXED", "PHY_11N",         "PHY_11GN_MIXED",
                                        "PHY_11AN_MIXED",  "PHY_11BGN_MIXED",  "PHY_11AGN_MIXED", "PHY_11VHT",
                                        "PHY_11VHT5G_ONLY"};
    return mode < sizeof(names) / sizeof(names[0]) ? names[mode] : "UNKNOWN";
}

// Works by exclusion, so a mode not named here counts as 2.4 GHz capable; Has5 names its modes one
// by one. A new mode has to be checked against both.
bool Has24(UCHAR mode) { return mode != PHY_11A && mode != PHY_11AN_MIXED && mode != PHY_11VHT5G_ONLY; }

bool Has5(UCHAR mode) {
    return mode == PHY_11A || mode == PHY_11ABG_MIXED || mode == PHY_11ABGN_MIXED || mode == PHY_11AN_MIXED ||
           mode == PHY_11AGN_MIXED || mode == PHY_11VHT || mode == PHY_11VHT5G_ONLY;
}

// Records 0-13 of the calibration table, selected by the bits of a 2.4 GHz bitmap. Record n stands for
// channel n + 1: a record the calibration left empty still gives its channel number.
ULONG AppendManual24(PADAPTER pAd, ULONG bitmap, ULONG count) {
    // Bitmap 0x0421 has bits 0, 5 and 10 set and so lists channels 1, 6 and 11. Writing starts at
    // the count passed in, and the new count is returned.
    for (ULONG n = 0; n < 14 && count < MAX_NUM_OF_CHANNELS; ++n) {
        if ((bitmap & (1u << n)) == 0) continue;
        CHANNEL_TX_POWER& rec = pAd->HwCfg.ChannelList[count++];
        rec = pAd->HwCfg.ChannelTxPowerTable[n];
        if (rec.Channel == 0) rec.Channel = static_cast<UCHAR>(n + 1);
    }
    return count;
}

ULONG AppendFixed(PADAPTER pAd, const CHANNEL_SET& set, ULONG count) {
    // Only the channel number is written; the other fields keep the zeros that BuildChannelList
    // put there.
    for (ULONG i = 0; i < set.Count && count < MAX_NUM_OF_CHANNELS; ++i)
        pAd->HwCfg.ChannelList[count++].Channel = set.Channel[i];
    return count;
}

// A 5 GHz bitmap (word 0 and word 1 as SWChannel5G's halves) decoded into channels, at most 59.
ULONG Decode5(ULONG word0, ULONG word1, UCHAR* pOut) {
    struct Field {
        ULONG word;
        UCHAR firstBit, lastBit, base, step;
    };
    // The base is the channel that bit 0 of the word would have, not the one of the field's first
    // bit. Bit 8 of word 0 gives 68 + 4 x 8 = 100, bit 3 of word 1 gives 137 + 4 x 3 = 149, and
    // bits 8 to 11 of word 1 give 167, 169, 171 and 173.
    const Field fields[] = {{word0, 0, 7, 36, 4},
                            {word0, 8, 15, 68, 4},
                            {word1, 0, 2, 132, 4},
                            {word1, 3, 7, 137, 4},
                            {word1, 8, 11, 151, 2}};
    ULONG n = 0;
    for (const Field& f : fields)
        for (UCHAR bit = f.firstBit; bit <= f.lastBit && n < MAX_NUM_OF_CHANNELS; ++bit)
            if (f.word & (1u << bit)) pOut[n++] = static_cast<UCHAR>(f.base + f.step * bit);
    return n;
}

void Build24(PADAPTER pAd, PPORT pPort, ULONG* pCount) {
    // Fourteen bits, one for each 2.4 GHz channel. If one is set, the manual choice replaces the
    // region entirely.
    const ULONG manual = pPort->SWChannel & 0x3FFF;
    if (manual != 0) {
        *pCount = AppendManual24(pAd, manual, *pCount);
        return;
    }
    const UCHAR region = pPort->CommonCfg.CountryRegion & 0x7F;
    // Must come before the general test for regions below 8, which would also catch region 0. A
    // region that no branch names adds no channels.
    if (region == 0 && pAd->OnTestingWHQL)
        *pCount = AppendFixed(pAd, kBgRegion0Whql, *pCount);
    else if (region < 8)
        *pCount = AppendFixed(pAd, kBgRegion[region], *pCount);
    else if (region == kRegionEfuse)
        *pCount = AppendManual24(pAd, pAd->HwCfg.EEPROMManualChannelList, *pCount);
    else if (region == 31)
        *pCount = AppendFixed(pAd, kBg1To14, *pCount);
    else if (region == 32)
        *pCount = AppendFixed(pAd, kBg1To13, *pCount);
    else if (region == 33)
        *pCount = AppendFixed(pAd, pPort->CommonCfg.PhyMode == PHY_11B ? kBg1To14 : kBg1To13, *pCount);
}

void Build5(PADAPTER pAd, PPORT pPort, ULONG* pCount) {
    UCHAR set[MAX_NUM_OF_CHANNELS];
    ULONG n = 0;
    // The 28 bits kept are the 16 of word 0 and the 12 of word 1 that Decode5 reads. As in the 2.4
    // GHz half, a manual choice goes before the region.
    const ULONG manual = pPort->SWChannel5G & 0x0FFFFFFF;
    const UCHAR region = pPort->CommonCfg.CountryRegionABand & 0x7F;
    if (manual != 0) {
        n = Decode5(manual & 0xFFFF, manual >> 16, set);
    } else if (region == kRegionEfuse) {
        n = Decode5(pAd->HwCfg.EEPROMManualChannelList_A_Band_0, pAd->HwCfg.EEPROMManualChannelList_A_Band_1 & 0x0FFF,
                    set);
    } else if (region < 18) {
        const CHANNEL_SET& s = kARegion[region];
        for (n = 0; n < s.Count; ++n) set[n] = s.Channel[n];
    } else {
        // The set stays empty, so the list keeps what the 2.4 GHz half put into it.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "countryregion=%d not support", region);
    }
    // Each channel takes its calibration record; a channel the calibration table lacks is listed with its
    // number alone.
    for (ULONG i = 0; i < n && *pCount + i < MAX_NUM_OF_CHANNELS; ++i) {
        CHANNEL_TX_POWER& entry = pAd->HwCfg.ChannelList[*pCount + i];
        // The number is set first so that it remains when no calibration record matches. If
        // several records carry the channel, the last one is used.
        entry.Channel = set[i];
        for (const CHANNEL_TX_POWER& rec : pAd->HwCfg.ChannelTxPowerTable)
            if (rec.Channel == set[i]) entry = rec;
    }
    *pCount = *pCount + n < MAX_NUM_OF_CHANNELS ? *pCount + n : MAX_NUM_OF_CHANNELS;
}

}  // namespace

void BuildChannelList(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    // Clears whole records, including the EffectedChannel marks, so MlmeSyncMarkBgChannels has to
    // run after a rebuild for its marks to last. AppendFixed also depends on the zeros.
    PlatformZeroMemory(pAd->HwCfg.ChannelList, sizeof(pAd->HwCfg.ChannelList));
    ULONG count = 0;
    const UCHAR mode = pPort->CommonCfg.PhyMode;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "BuildChannelList(pPort->CommonCfg.PhyMode = %s)\n",
             PhyModeName(mode));
    const UCHAR channelMode = pAd->HwCfg.ChannelMode;
    // Both the PHY mode and ChannelMode must allow a band: 0 admits 2.4 GHz, 2 admits 5 GHz, 1
    // admits both. The shared count makes the 5 GHz channels follow the 2.4 GHz ones.
    if (Has24(mode) && (channelMode == 0 || channelMode == 1)) Build24(pAd, pPort, &count);
    // The 5 GHz half follows the port's PHY mode.
    if (Has5(mode) && (channelMode == 1 || channelMode == 2)) Build5(pAd, pPort, &count);
    pAd->HwCfg.ChannelListNum = static_cast<UCHAR>(count);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "country code=%d/%d, RFIC=%d, PHY mode=%d, support %d channels\n",
             pPort->CommonCfg.CountryRegion, pPort->CommonCfg.CountryRegionABand, pAd->MACVersion, mode, count);
}

// Also sets port 0's channel index back to the start of the list, even when the list is empty. A
// return of 0 means that there is no channel.
UCHAR MlmeSyncFirstChannel(PADAPTER pAd) {
    if (pAd == nullptr) return 0;
    const UCHAR channel = pAd->HwCfg.ChannelListNum == 0 ? 0 : pAd->HwCfg.ChannelList[0].Channel;
    if (pAd->PortList[0] != nullptr) pAd->PortList[0]->CurrentChannelIndex = 0;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s: ch[0]=%d\n", __func__, channel);
    return channel;
}

BOOLEAN MlmeSyncIsValidChannel(PADAPTER pAd, UCHAR Channel) {
    if (pAd == nullptr) return FALSE;
    // The clamp keeps the search inside the array if the stored number is too large.
    const ULONG n = pAd->HwCfg.ChannelListNum < MAX_NUM_OF_CHANNELS ? pAd->HwCfg.ChannelListNum : MAX_NUM_OF_CHANNELS;
    ULONG i = 0;
    while (i < n && pAd->HwCfg.ChannelList[i].Channel != Channel) ++i;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "MlmeSyncIsValidChannel : i = %d, pAd->HwCfg.ChannelListNum = %d\n", i,
             pAd->HwCfg.ChannelListNum);
    return i < n ? TRUE : FALSE;
}

void MlmeSyncCheckBWOffset(PADAPTER pAd, UCHAR Channel) {
    const PPORT pPort = pAd != nullptr ? pAd->PortList[0] : nullptr;
    if (pPort == nullptr) return;
    COMMON_CFG& cfg = pPort->CommonCfg;
    // The range test relies on the numeric order of the PHY modes. Outside it, or when 40 MHz is
    // not wanted, the offset and the HT fields stay as they were.
    if (!(cfg.PhyMode >= PHY_11ABGN_MIXED && cfg.PhyMode <= PHY_11VHT5G_ONLY) || cfg.DesiredHtPhy.HtChannelWidth != 1) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                 "MlmeSyncCheckBWOffset:: Current Channel=%d, BW=%d, ExtChanOffset=%d\n", Channel,
                 cfg.DesiredHtPhy.HtChannelWidth, cfg.DesiredHtPhy.ExtChanOffset);
        return;
    }
    // The two tables match by position: 36 pairs with 40, 44 with 48, and so on to 157 with 161. A
    // 5 GHz channel in neither, such as 165, gets no secondary channel.
    static constexpr UCHAR kAboveFirst[] = {36, 44, 52, 60, 100, 108, 116, 124, 132, 149, 157};
    static constexpr UCHAR kBelowFirst[] = {40, 48, 56, 64, 104, 112, 120, 128, 136, 153, 161};
    int first = 0;  // +4 or -4 tried first; 0: no secondary channel
    // All 2.4 GHz channels try the upper side first. With channels 1 to 11 listed, channel 1 finds
    // 5 and extends upward; channel 11 does not find 15, then finds 7 and extends downward.
    if (Channel >= 1 && Channel <= 14) first = 4;
    for (UCHAR c : kAboveFirst)
        if (c == Channel) first = 4;
    for (UCHAR c : kBelowFirst)
        if (c == Channel) first = -4;
    UCHAR offset = EXTCHA_NONE;
    for (int step : {first, -first}) {
        const int candidate = Channel + step;
        // Stops at once when no direction was chosen, and keeps the cast to UCHAR from wrapping:
        // for channel 3 the lower candidate would be -1.
        if (first == 0 || candidate <= 0 || candidate > 255) break;
        if (MlmeSyncIsValidChannel(pAd, static_cast<UCHAR>(candidate))) {
            offset = step > 0 ? EXTCHA_ABOVE : EXTCHA_BELOW;
            break;
        }
    }
    // Channel 14 can find channel 10 below it in the loop above; that result is kept only when 40
    // MHz is allowed there.
    if (Channel == 14 && !pAd->AdhocN14Ch40MHzAllowed) offset = EXTCHA_NONE;
    cfg.DesiredHtPhy.ExtChanOffset = offset;
    if (offset == EXTCHA_NONE) {
        // The capability and the operation field must agree with the offset. Here the width bit
        // goes from the first, and the two offset bits and the width bit (0x07) from the second.
        cfg.HtCapability.HtCapInfo = static_cast<USHORT>(cfg.HtCapability.HtCapInfo & ~HT_CAP_INFO_CHANNEL_WIDTH);
        cfg.AddHtInfo.AddHtInfo = static_cast<UCHAR>(cfg.AddHtInfo.AddHtInfo & ~0x07);
    } else {
        cfg.HtCapability.HtCapInfo = static_cast<USHORT>(cfg.HtCapability.HtCapInfo | HT_CAP_INFO_CHANNEL_WIDTH);
        // Bits 0 and 1 hold the secondary channel offset and bit 2 allows the 40 MHz width. The
        // old offset is cleared before the new one is put in; an offset of 3 gives 0x07 in the low
        // three bits.
        cfg.AddHtInfo.AddHtInfo = static_cast<UCHAR>((cfg.AddHtInfo.AddHtInfo & ~0x03) | 0x04 | offset);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "MlmeSyncCheckBWOffset:: Current Channel=%d, BW=%d, ExtChanOffset=%d\n", Channel,
             cfg.DesiredHtPhy.HtChannelWidth, offset);
}

// Marks the listed channels up to 14. Marks already set on other records are not removed;
// MlmeSyncClearChannelMarks does that.
void MlmeSyncMarkBgChannels(PADAPTER pAd) {
    if (pAd == nullptr) return;
    const ULONG n = pAd->HwCfg.ChannelListNum < MAX_NUM_OF_CHANNELS ? pAd->HwCfg.ChannelListNum : MAX_NUM_OF_CHANNELS;
    for (ULONG i = 0; i < n; ++i)
        if (pAd->HwCfg.ChannelList[i].Channel <= 14) pAd->HwCfg.ChannelList[i].EffectedChannel = 1;
}

void MlmeSyncClearChannelMarks(PADAPTER pAd) {
    if (pAd == nullptr) return;
    // Goes through the whole array rather than the first ChannelListNum records, so no mark is
    // left beyond the present end of the list.
    for (auto& rec : pAd->HwCfg.ChannelList) rec.EffectedChannel = 0;
}
