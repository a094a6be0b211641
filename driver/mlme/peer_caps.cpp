// The partner's rates and capabilities cut down to what both sides can do, before link up and the rate
// update use them: the legacy rate filter, the test that both halves of a 40 MHz channel may be used, and the
// HT and VHT agreements written into MlmeAux (what this station uses and announces on the link) and the
// partner's MAC-table entry.
#include "driver/datapath/xmit_rate.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/sync.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sanity.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kCckRateCount = 4;
constexpr ULONG kLegacyRateCount = 12;
constexpr ULONG kMaxWcid = 32;
constexpr UCHAR kMinMpduDensity = 5;
constexpr ULONG kTestWordWteMcs = 1u << 8;
constexpr ULONG kTestWordNoMcs32 = 1u << 10;
constexpr ULONG kVhtCapRxLdpc = 1u << 4;
// This value also serves as the two-bit mask that isolates one entry of an MCS map.
constexpr USHORT kMcsMapNone = 3;

// A range test, so it depends on the order of the PHY mode constants: a mode inserted between the
// two limits counts as HT.
bool HtPhyMode(UCHAR PhyMode) { return PhyMode >= PHY_11ABGN_MIXED && PhyMode <= PHY_11VHT5G_ONLY; }

USHORT Bits(USHORT word, USHORT mask, bool on) { return static_cast<USHORT>(on ? (word | mask) : (word & ~mask)); }

// The block-ack window of a maximum A-MPDU length exponent (0 to 3).
UCHAR BaWindowOfExponent(UCHAR Exponent) { return static_cast<UCHAR>(8u << (Exponent & HT_AMPDU_FACTOR_MASK)); }

// The Supported MCS Set this station offers: one stream (MCS 0-7) per receive path up to three, and MCS 32.
void OfferedMcsSet(const ADAPTER* pAd, const PORT* pPort, UCHAR* pMcs) {
    const UCHAR rxPath = static_cast<UCHAR>(pAd->HwCfg.AntCfgNic.field.RxPath);
    pMcs[0] = 0xFF;
    // Two receive paths add MCS 8 to 15. For an access point marked bAtherosAp the mask 0x3F
    // leaves out MCS 14 and 15.
    pMcs[1] = rxPath >= 2 ? (pPort->bAtherosAp ? 0x3F : 0xFF) : 0;
    pMcs[2] = rxPath == 3 ? 0xFF : 0;
    pMcs[4] = 1;
    // The test setting replaces the three stream bytes computed above, yet a byte for a stream
    // without a receive path still ends up 0. MCS 32 is not affected by it.
    if (pPort->TestWord & kTestWordWteMcs) {
        const ULONG wte = pPort->WTESupportedMCS;
        pMcs[0] = static_cast<UCHAR>(wte);
        pMcs[1] = rxPath >= 2 ? static_cast<UCHAR>(wte >> 8) : 0;
        pMcs[2] = rxPath >= 3 ? static_cast<UCHAR>(wte >> 16) : 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "%s:WTESupportedMCS 0x%08x MCSSet[0]=0x%02x, MCSSet[1]=0x%02x\n", __func__, wte, pMcs[0], pMcs[1]);
    }
    if (pPort->TestWord & kTestWordNoMcs32) pMcs[4] = 0;
}

// An MCS map entry (2 bits for each stream count 1 to 8) is 3, "not supported", wherever either map says so.
USHORT IntersectMcsMap(USHORT Mine, USHORT Theirs) {
    // Starts from this side's map and only ever sets bits. With Mine 0xFFFA (two streams) and
    // Theirs 0xFFFE (one stream) the second entry becomes 3 and the result is 0xFFFE. Entries
    // supported on both sides keep Mine's value.
    USHORT out = Mine;
    for (UCHAR nss = 0; nss < 8; ++nss) {
        const UCHAR shift = static_cast<UCHAR>(nss * 2);
        if (((Mine >> shift) & kMcsMapNone) == kMcsMapNone || ((Theirs >> shift) & kMcsMapNone) == kMcsMapNone)
            out = static_cast<USHORT>(out | (kMcsMapNone << shift));
    }
    return out;
}

}  // namespace

// Filters the list in place, keeping the order of the rates that remain. The length can drop to 0
// when none is usable, and a null argument leaves everything as it was.
void MlmeFilterSupportedRates(PADAPTER pAd, PUCHAR pRates, PUCHAR pRateLen) {
    if (pRates == nullptr || pRateLen == nullptr) return;
    const PORT* pPort0 = pAd->PortList[0];
    // Only the CCK rates remain for an 802.11b port 0, or for an ad hoc station with AdhocMode 0
    // configured on channel 14 or below. Without a port 0 all twelve legacy rates are accepted.
    const bool cckOnly = pPort0 != nullptr && (pPort0->CommonCfg.PhyMode == PHY_11B ||
                                               (pAd->StaCfg.BssType == BSS_TYPE_INDEPENDENT &&
                                                pAd->StaCfg.AdhocMode == 0 && pPort0->ConfiguredChannel <= 14));
    const ULONG usable = cckOnly ? kCckRateCount : kLegacyRateCount;
    // A set longer than a rate set can be is read only as far as one goes.
    const UCHAR len = *pRateLen <= MAX_LEN_OF_SUPPORTED_RATES ? *pRateLen : MAX_LEN_OF_SUPPORTED_RATES;
    UCHAR kept[MAX_LEN_OF_SUPPORTED_RATES];
    UCHAR n = 0;
    for (UCHAR i = 0; i < len; ++i) {
        // The basic-rate bit is dropped for the comparison only: 0x82 matches the table's 2 but is
        // kept as 0x82, so the partner's basic-rate marks survive.
        const USHORT rate = pRates[i] & 0x7F;
        for (ULONG r = 0; r < usable; ++r) {
            if (LegacyRate500Kbps[r] == rate) {
                kept[n++] = pRates[i];
                break;
            }
        }
    }
    PlatformMoveMemory(pRates, kept, n);
    *pRateLen = n;
}

// Derives the two 20 MHz halves from the centre and the primary channel, then requires both in the
// adapter's channel list. Primary 36 with centre 38 gives 36 and 40, and so does primary 40 with
// centre 38. Equal numbers mean a 20 MHz link and return FALSE.
BOOLEAN MlmeCheckBw40EffectedChannel(PADAPTER pAd, UCHAR CentralChannel, UCHAR Channel) {
    UCHAR upper = 0;
    UCHAR lower = 0;
    if (CentralChannel < Channel) {
        upper = Channel;
        // The guard keeps the unsigned subtraction from wrapping to a high channel number when the
        // centre is 2 or less.
        lower = CentralChannel > 2 ? static_cast<UCHAR>(CentralChannel - 2) : 0;
    } else if (CentralChannel > Channel) {
        upper = static_cast<UCHAR>(CentralChannel + 2);
        lower = Channel;
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "LinkUP 20MHz . No Effected Channel \n");
        return FALSE;
    }
    // The count is limited to the array's size, so a larger ChannelListNum cannot lead the loop
    // past the end of ChannelList.
    const ULONG n = pAd->HwCfg.ChannelListNum < MAX_NUM_OF_CHANNELS ? pAd->HwCfg.ChannelListNum : MAX_NUM_OF_CHANNELS;
    ULONG found = 0;
    for (ULONG i = 0; i < n; ++i) {
        const UCHAR ch = pAd->HwCfg.ChannelList[i].Channel;
        if (ch == upper) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "UpperChannel=%d  is in Channel List[%d]\n", upper, i);
            ++found;
        } else if (ch == lower) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "LowerChannel=%d  is in Channel List[%d]\n", lower, i);
            ++found;
        }
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "Total Channel in Channel List = [%d]\n", found);
    // Exactly two matches are needed. One match means half of the 40 MHz channel is not available,
    // and a channel listed twice would also make the count differ.
    return found == 2 ? TRUE : FALSE;
}

// Settles the HT terms of a link in two places: MlmeAux.HtCapability receives what this station
// will use and announce, and the partner's MAC-table entry receives what the partner can do. The
// entry must exist beforehand. When it or either HT element is missing, the function returns FALSE
// before writing anything.
BOOLEAN ZPMPCheckHt(PADAPTER pAd, PPORT pPort, UCHAR Wcid, const HT_CAPABILITY_IE* pHtCapability,
                    const ADD_HT_INFO_IE* pAddHtInfo, BOOLEAN bVhtCapable, const VHT_CAP_IE* pVhtCapability) {
    PMAC_TAB_ENTRY pEntry = Wcid < kMaxWcid ? MacTabFindEntryByWcid(pPort, Wcid) : nullptr;
    if (pEntry == nullptr || pHtCapability == nullptr || pAddHtInfo == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 Wcid);
        return FALSE;
    }
    COMMON_CFG& cfg = pPort->CommonCfg;
    DESIRED_HT_PHY& desired = cfg.DesiredHtPhy;
    HT_CAPABILITY_IE& mine = pPort->MlmeAux.HtCapability;
    // The values are read from a local copy, so the writes below cannot alter them even if the
    // caller's pointer leads into one of the records being updated.
    const HT_CAPABILITY_IE peer = *pHtCapability;
    const USHORT peerInfo = peer.HtCapInfo;

    // What the partner can do, as the transmit path reads it.
    ULONG flags = pEntry->ClientStatusFlags &
                  ~(fCLIENT_STATUS_AMSDU_INUSED | fCLIENT_STATUS_SGI20_CAPABLE | fCLIENT_STATUS_SGI40_CAPABLE |
                    fCLIENT_STATUS_TxSTBC_CAPABLE | fCLIENT_STATUS_RxSTBC_CAPABLE | fCLIENT_STATUS_RDG_CAPABLE);
    // This flag follows the port's own desired setting, whereas the ones below follow what the
    // partner announced. All six were cleared first, so nothing is left over from an earlier
    // association.
    if (desired.HtCapInfo & HT_CAP_INFO_AMSDU_SIZE) flags |= fCLIENT_STATUS_AMSDU_INUSED;
    if (peerInfo & HT_CAP_INFO_SHORT_GI_20) flags |= fCLIENT_STATUS_SGI20_CAPABLE;
    if (peerInfo & HT_CAP_INFO_SHORT_GI_40) flags |= fCLIENT_STATUS_SGI40_CAPABLE;
    if (peerInfo & HT_CAP_INFO_TX_STBC) flags |= fCLIENT_STATUS_TxSTBC_CAPABLE;
    if (peerInfo & HT_CAP_INFO_RX_STBC_MASK) flags |= fCLIENT_STATUS_RxSTBC_CAPABLE;
    if (pAd->RDG && (peer.ExtHtCapInfo & EXT_HT_CAP_RD_RESPONDER)) flags |= fCLIENT_STATUS_RDG_CAPABLE;
    // The flags are stored once, when complete, so the entry never shows the cleared intermediate
    // value.
    pEntry->ClientStatusFlags = flags;

    const UCHAR density = static_cast<UCHAR>((peer.AmpduParm & HT_AMPDU_DENSITY_MASK) >> HT_AMPDU_DENSITY_SHIFT);
    // A larger density value asks for more time between the MPDUs of an aggregate, so the minimum
    // only ever lengthens the spacing: an announced 3 becomes 5, while 6 stays 6.
    pEntry->MpduDensity = density < kMinMpduDensity ? kMinMpduDensity : density;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s, AP advertises MPDU density %d, %d will be used.\n", __func__,
             density, pEntry->MpduDensity);

    const UCHAR exponent = static_cast<UCHAR>(peer.AmpduParm & HT_AMPDU_FACTOR_MASK);
    // The window is the smaller of what the partner's aggregate length allows and the port's limit
    // in bits 8 to 15 of BACapability. Exponent 2 gives 32 frames, so a limit of 64 leaves 32 and
    // a limit of 16 gives 16. In other port and role combinations BaSizeInUse keeps its value.
    if ((pPort->PortSubtype == PORTSUBTYPE_STA && pEntry->WlanIdxRole == ROLE_WLANIDX_AP) || pPort->PortSubtype == 1) {
        const UCHAR window = BaWindowOfExponent(exponent);
        const UCHAR limit = static_cast<UCHAR>((cfg.BACapability >> 8) & 0xFF);
        pEntry->BaSizeInUse = window < limit ? window : limit;
    }

    // Filled in before the width is decided. MCS 32 is offered here for now and withdrawn further
    // down if the link ends up at 20 MHz.
    OfferedMcsSet(pAd, pPort, mine.MCSSet);

    // 40 MHz: the partner recommends it, the port wants it, the band allows it, and both halves of the
    // channel are usable.
    const bool peer40 = (pAddHtInfo->AddHtInfo & ADD_HT_INFO_RECOM_WIDTH) != 0;
    const bool want40 = (desired.HtChannelWidth & 1) != 0;
    bool width40 = peer40 && want40;
    // The band rule is applied only in HT-capable PHY modes. It can turn 40 MHz off but never on.
    if (HtPhyMode(cfg.PhyMode)) width40 = width40 && Bw40AllowedOnBand(pAd, pPort->Channel);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "%s(): pAd->MlmeAux.HtCapability.HtCapInfo.ChannelWidth = %d, pAddHtInfo->AddHtInfo.RecomWidth = %d, "
             "pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = %d, pAd->HwCfg.NicConfig2.field.bDisableBW40ForG = %d\n",
             __func__, width40 ? 1 : 0, peer40 ? 1 : 0, desired.HtChannelWidth,
             pAd->HwCfg.NicConfig2.field.bDisableBW40ForG);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "%s:: HtCapInfo.ChannelWidth=%d, RecomWidth=%d, DesiredHtPhy.HtChannelWidth=%d, "
             "BW40MAvailForA/G=%d/%d, PhyMode=%d \n",
             __func__, width40 ? 1 : 0, peer40 ? 1 : 0, desired.HtChannelWidth,
             pAd->HwCfg.NicConfig2.field.bDisableBW40ForA == 0 ? 1 : 0,
             pAd->HwCfg.NicConfig2.field.bDisableBW40ForG == 0 ? 1 : 0, cfg.PhyMode);
    // Failing this test also clears the port's desired width, not just this link's. A later call
    // therefore finds want40 false until other code sets the desired width again.
    if (width40 && !MlmeCheckBw40EffectedChannel(pAd, pPort->CentralChannel, pPort->Channel)) {
        width40 = false;
        desired.HtChannelWidth = 0;
    }

    // Each step replaces only its own bits in the word, so bits not named here keep the value
    // MlmeAux already had.
    USHORT info = Bits(mine.HtCapInfo, HT_CAP_INFO_CHANNEL_WIDTH, width40);
    // Greenfield needs both sides, hence the AND of the two words. The A-MSDU size and MIMO power
    // save bits that follow come from the port's settings alone.
    info = Bits(info, HT_CAP_INFO_GF, (peerInfo & desired.HtCapInfo & HT_CAP_INFO_GF) != 0);
    info = Bits(info, HT_CAP_INFO_AMSDU_SIZE, (desired.HtCapInfo & HT_CAP_INFO_AMSDU_SIZE) != 0);
    info = static_cast<USHORT>((info & ~HT_CAP_INFO_MIMO_PS_MASK) | (desired.HtCapInfo & HT_CAP_INFO_MIMO_PS_MASK));
    info = Bits(info, HT_CAP_INFO_SHORT_GI_20, (peerInfo & HT_CAP_INFO_SHORT_GI_20) && (desired.ShortGIfor20 & 1));
    // Short guard interval at 40 MHz has one more condition than at 20 MHz: it is left off for an
    // access point marked bAtherosAp, even if both sides support it.
    info = Bits(info, HT_CAP_INFO_SHORT_GI_40,
                (peerInfo & HT_CAP_INFO_SHORT_GI_40) && (desired.ShortGIfor40 & 1) && !pPort->bAtherosAp);
    const bool peerRxStbc = ((peerInfo >> HT_CAP_INFO_RX_STBC_SHIFT) & 1) != 0;
    // STBC is matched crosswise, since one side's transmitter needs the other side's receiver.
    // Transmit is kept only with the partner's receive bit set, and receive is announced only if
    // the partner can transmit it, with a field value of at most 1.
    info = Bits(info, HT_CAP_INFO_TX_STBC, (desired.HtCapInfo & HT_CAP_INFO_TX_STBC) && peerRxStbc);
    const USHORT rxStbc = (peerInfo & HT_CAP_INFO_TX_STBC) ? ((desired.HtCapInfo >> HT_CAP_INFO_RX_STBC_SHIFT) & 1) : 0;
    info = static_cast<USHORT>((info & ~HT_CAP_INFO_RX_STBC_MASK) | (rxStbc << HT_CAP_INFO_RX_STBC_SHIFT));
    mine.HtCapInfo = info;
    // The A-MPDU limits announced are the port's own. The partner's are kept apart in the entry as
    // MpduDensity and MaxRAmpduFactor.
    mine.AmpduParm = static_cast<UCHAR>(desired.AmpduParm & (HT_AMPDU_FACTOR_MASK | HT_AMPDU_DENSITY_MASK));

    // The extended HT and beamforming words: ours announce +HTC as the partner does and our own beamforming;
    // the entry keeps the partner's.
    HT_CAPABILITY_IE entryHt;
    // The entry's element is read, changed and written back whole, so the fields not touched below
    // keep what the entry already held.
    PlatformMoveMemory(&entryHt, pEntry->HtCapability, sizeof(entryHt));
    const bool plusHtc = (peer.ExtHtCapInfo & EXT_HT_CAP_PLUS_HTC) != 0;
    mine.ExtHtCapInfo = Bits(mine.ExtHtCapInfo, EXT_HT_CAP_PLUS_HTC, plusHtc);
    entryHt.ExtHtCapInfo = Bits(entryHt.ExtHtCapInfo, EXT_HT_CAP_PLUS_HTC, plusHtc);
    mine.TxBFCap = cfg.HtCapability.TxBFCap;
    entryHt.TxBFCap = peer.TxBFCap;
    if (pAd->RDG) {
        const bool rdg = (peer.ExtHtCapInfo & EXT_HT_CAP_RD_RESPONDER) != 0;
        mine.ExtHtCapInfo = Bits(mine.ExtHtCapInfo, EXT_HT_CAP_RD_RESPONDER, rdg);
        // The reverse direction protocol is signalled in the HT Control field, so a partner that
        // is a responder is recorded as +HTC capable even if it did not set that bit itself.
        if (rdg) entryHt.ExtHtCapInfo |= EXT_HT_CAP_PLUS_HTC;
    }
    PlatformMoveMemory(pEntry->HtCapability, &entryHt, sizeof(entryHt));

    if (!width40) mine.MCSSet[4] = 0;  // no MCS 32 at 20 MHz

    pEntry->AMsduSize = (peerInfo & HT_CAP_INFO_AMSDU_SIZE) ? 1 : 0;
    pEntry->MmpsMode = static_cast<UCHAR>((peerInfo & HT_CAP_INFO_MIMO_PS_MASK) >> HT_CAP_INFO_MIMO_PS_SHIFT);
    pEntry->MaxRAmpduFactor = exponent;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "ZPMPCheckHt  : pAd->MlmeAux.HtCapability.MCSSet[2] = 0x%02X, RxPath = %d\n", mine.MCSSet[2],
             pAd->HwCfg.AntCfgNic.field.RxPath);

    // The partner counts as VHT capable only if the port has VHT enabled, the caller says so and
    // the element is present. Otherwise just the flag is cleared and the old VhtCapability bytes
    // remain, so bVhtCapable must be tested before they are read.
    if (cfg.DesiredVhtPhy.bVhtEnable == 1 && bVhtCapable == 1 && pVhtCapability != nullptr) {
        pEntry->bVhtCapable = 1;
        PlatformMoveMemory(pEntry->VhtCapability, pVhtCapability, sizeof(pEntry->VhtCapability));
    } else {
        pEntry->bVhtCapable = 0;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "ZPMPCheckHt  : pAd->MlmeAux.HtCapability.HtCapInfo.ShortGIfor40 = %d, "
             "pAd->MlmeAux.HtCapability.HtCapInfo.ShortGIfor20 = %d\n",
             (mine.HtCapInfo & HT_CAP_INFO_SHORT_GI_40) ? 1 : 0, (mine.HtCapInfo & HT_CAP_INFO_SHORT_GI_20) ? 1 : 0);
    return TRUE;
}

// Writes the VHT terms into MlmeAux. Either element may be null, and its part of MlmeAux then
// stays unchanged. A Wcid of 32 or more, or VHT disabled on the port, returns FALSE with nothing
// written. The MAC-table entry is not touched here; ZPMPCheckHt fills it.
BOOLEAN ZPMPCheckVht(PADAPTER pAd, PPORT pPort, UCHAR Wcid, const VHT_CAP_IE* pVhtCapability,
                     const VHT_OP_IE* pVhtOperation) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s ==>\n", __func__);
    const DESIRED_VHT_PHY& desired = pPort->CommonCfg.DesiredVhtPhy;
    if (Wcid >= kMaxWcid || desired.bVhtEnable != 1) return FALSE;
    MLME_AUX& aux = pPort->MlmeAux;
    aux.bVhtValid = 1;
    if (pVhtCapability != nullptr) {
        const VHT_CAP_IE& own = pPort->CommonCfg.VhtCapability;
        // The agreement starts as a copy of the port's own capabilities, so whatever is not
        // narrowed below is announced as configured.
        VHT_CAP_IE agreed = own;
        agreed.TxMcsMap = IntersectMcsMap(own.TxMcsMap, pVhtCapability->TxMcsMap);
        agreed.RxMcsMap = IntersectMcsMap(own.RxMcsMap, pVhtCapability->RxMcsMap);
        // Receive LDPC is this station's own choice and does not depend on the partner. Transmit
        // LDPC, set next, also needs the partner to be able to receive it.
        agreed.VhtCapInfo = desired.RxLdpc ? (agreed.VhtCapInfo | kVhtCapRxLdpc) : (agreed.VhtCapInfo & ~kVhtCapRxLdpc);
        aux.VhtCapability = agreed;
        pAd->StaActive.SupportedVhtPhy.TxLdpc =
            (desired.TxLdpc && (pVhtCapability->VhtCapInfo & kVhtCapRxLdpc) != 0) ? 1 : 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "Set StaActive.SupportedVhtPhy.TxLdpc = %d\n",
                 pAd->StaActive.SupportedVhtPhy.TxLdpc);
    }
    if (pVhtOperation != nullptr) {
        aux.VhtOperation = *pVhtOperation;
        // The width can only shrink: an access point at 1 (80 MHz) with a desired width of 0 gives
        // 0, the 20/40 MHz setting, while a wider desired width leaves the access point's value.
        // The second centre segment is cleared in either case.
        if (desired.ChannelWidth < aux.VhtOperation.ChannelWidth) aux.VhtOperation.ChannelWidth = desired.ChannelWidth;
        aux.VhtOperation.ChannelCenterFreqSeg2 = 0;
    }
    if (aux.VhtOperation.ChannelWidth == 1)
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s, LINE%d, VHT BW = BW80\n", __func__, __LINE__);
    else if (aux.VhtOperation.ChannelWidth == 0)
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s, LINE%d, VHT BW = VHT_BW_20_40\n", __func__, __LINE__);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "<== %s\n", __func__);
    return TRUE;
}
