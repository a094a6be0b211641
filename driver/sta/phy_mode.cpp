// PHY mode, legacy rate sets and the HT/VHT settings of a port.
#include "driver/sta/phy_mode.h"

#include "driver/chip/edca.h"
#include "driver/chip/phy_cfg.h"
#include "driver/frame/user_cfg.h"
#include "driver/linkext/vht.h"
#include "driver/mlme/mlme.h"
#include "driver/oid/oid.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

// Legacy rate sets by PHY mode (500 kb/s units, bit 7 basic).
constexpr UCHAR kCckOfdmSupRate[] = {0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C};
// Together with the eight supported rates these four give the full set of twelve: 1, 2, 5.5, 11,
// 9, 18, 36 and 54 Mb/s there, and 6, 12, 24 and 48 Mb/s here. The split is needed because a
// Supported Rates element holds at most eight rates.
constexpr UCHAR kCckOfdmExtRate[] = {0x0C, 0x18, 0x30, 0x60};
// The desired sets carry no basic bit, so 0x82 of the supported set appears here as 0x02 (1 Mb/s).
constexpr UCHAR kCckOfdmDesireRate[] = {0x02, 0x04, 0x0B, 0x16, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
constexpr UCHAR kCckSupRate[] = {0x82, 0x84, 0x8B, 0x96};
constexpr UCHAR kCckDesireRate[] = {0x02, 0x04, 0x0B, 0x16};
// 6, 12 and 24 Mb/s are basic: 0x8C is 0x0C (12 x 500 kb/s) with bit 7 set.
constexpr UCHAR kOfdmSupRate[] = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
constexpr UCHAR kOfdmDesireRate[] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};

// The rates a peer is taken to support when it announces more than 12 supported rates.
constexpr UCHAR kDefaultPeerRates[] = {0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C};
// Rates of the supported-rate table in 100 kb/s.
constexpr USHORT kCckRates[] = {10, 20, 55, 110};
// The position in this table is the index into SupportOFDMMCS, as the position in kCckRates is the
// index into SupportCCKMCS, so entries may not be reordered.
constexpr USHORT kOfdmRates[] = {60, 90, 120, 180, 240, 360, 480, 540};

// The port's default EDCA set of a SoftAP: best effort, background, video, voice.
constexpr UCHAR kApAifsn[4] = {3, 7, 1, 1};
// Contention windows are given as exponents, in the manner of WMM: 4 stands for 2^4 - 1 = 15
// slots.
constexpr UCHAR kApCwmin[4] = {4, 4, 3, 2};
constexpr UCHAR kApCwmax[4] = {6, 10, 4, 3};
constexpr USHORT kApTxop[4] = {0, 0, 94, 47};

// RegTransmitSetting fields.
constexpr ULONG TS_MCS_SHIFT = 4, TS_MCS_MASK = 0x7F;
// The word holds MCS in bits 4-10, bandwidth in 11-13, short guard interval in 14, STBC in 15,
// HtMode in 18-20 and the extension channel in 21-23. MlmeInfoBuildHtPhyModeRecord unpacks it and
// MlmeInfoSetHtVht packs it again, so both depend on these positions.
constexpr ULONG TS_BW_SHIFT = 11, TS_BW_MASK = 0x7;
constexpr ULONG TS_SHORTGI_SHIFT = 14, TS_STBC_SHIFT = 15;
constexpr ULONG TS_HTMODE_SHIFT = 18, TS_HTMODE_MASK = 0x7;
constexpr ULONG TS_EXTCHA_SHIFT = 21, TS_EXTCHA_MASK = 0x7;

constexpr UCHAR kExtCap2040Coexist = 0x01;   // Extended Capabilities bit 0, byte 0
constexpr UCHAR kExtCapOpModeNotify = 0x40;  // bit 62: byte 7, bit 6
// A bit of the port's BACapability word; when it is set, MlmeInfoSetHtVht announces 20/40
// coexistence in the extended capabilities.
constexpr ULONG kBaCap2040CoexistSupport = 1u << 27;
// A bit of the port's HtControl word that keeps receive STBC from being announced.
constexpr ULONG kHtControlRxStbcOff = 0x20;

// The range test relies on the numeric order of the PHY mode constants: a new legacy mode placed
// between the two bounds would be taken for an HT mode.
bool IsHtMode(ULONG mode) { return mode >= PHY_11ABGN_MIXED && mode <= PHY_11VHT5G_ONLY; }
bool IsVhtMode(ULONG mode) { return mode == PHY_11VHT || mode == PHY_11VHT5G_ONLY; }

// 802.11n does not allow WEP or TKIP with HT rates. MlmeInfoSetPhyMode acts on this answer only
// when the port's ProhibitTKIPonHT is set.
bool UsesProhibitedCipher(const PORT* pPort) {
    const ULONG c = pPort->PortCfg.WepStatus;
    return c == DOT11_CIPHER_ALGO_WEP40 || c == DOT11_CIPHER_ALGO_WEP104 || c == DOT11_CIPHER_ALGO_WEP ||
           c == DOT11_CIPHER_ALGO_TKIP;
}

// The legacy mode that stands in for an HT or VHT mode when the port's cipher may not run over HT.
UCHAR LegacyModeFor(UCHAR mode) {
    switch (mode) {
        case PHY_11ABGN_MIXED:
        case PHY_11VHT:
            return PHY_11ABG_MIXED;
        case PHY_11N:
        case PHY_11GN_MIXED:
        case PHY_11AGN_MIXED:
            return PHY_11G;
        case PHY_11AN_MIXED:
        case PHY_11VHT5G_ONLY:
            return PHY_11A;
        case PHY_11BGN_MIXED:
            return PHY_11BG_MIXED;
        // Modes that are legacy already pass through unchanged.
        default:
            return mode;
    }
}

// Gives the value kept in StaCfg.AdhocMode. The five legacy modes have their own numbers there,
// while the remaining modes keep their PHY mode value.
ULONG AdhocModeFor(UCHAR mode) {
    switch (mode) {
        case PHY_11BG_MIXED:
            return 1;
        case PHY_11B:
            return 0;
        case PHY_11A:
            return 3;
        case PHY_11ABG_MIXED:
            return 4;
        case PHY_11G:
            return 2;
        default:
            return mode;
    }
}

// N is deduced from the source array, so the copied size and the stored length cannot disagree,
// and a set too long for the destination fails to compile. Bytes past N keep what was there, which
// is why BuildLegacyRateSets clears the arrays first. A null pLen is for the desired rates, whose
// length is not stored.
template <ULONG N>
void SetRates(UCHAR* pDst, UCHAR* pLen, const UCHAR (&src)[N]) {
    static_assert(N <= MAX_LEN_OF_SUPPORTED_RATES);
    PlatformMoveMemory(pDst, src, N);
    if (pLen != nullptr) *pLen = static_cast<UCHAR>(N);
}

// Replaces the port's three legacy rate arrays for the given mode. Pure CCK and OFDM sets also put
// their mode into TxPhyCfg; for an HT or VHT mode WriteTxPhyCfg runs later and may replace it.
void BuildLegacyRateSets(PADAPTER pAd, PPORT pPort, UCHAR mode) {
    COMMON_CFG& cc = pPort->CommonCfg;
    PlatformZeroMemory(cc.SupRate, sizeof(cc.SupRate));
    PlatformZeroMemory(cc.ExtRate, sizeof(cc.ExtRate));
    PlatformZeroMemory(cc.DesireRate, sizeof(cc.DesireRate));
    cc.SupRateLen = 0;
    cc.ExtRateLen = 0;
    switch (mode) {
        case PHY_11B:
            SetRates(cc.SupRate, &cc.SupRateLen, kCckSupRate);
            SetRates(cc.DesireRate, nullptr, kCckDesireRate);
            WRITE_PHY_CFG_MODE(pAd, &cc.TxPhyCfg, MODE_CCK);
            break;
        case PHY_11A:
        case PHY_11AN_MIXED:
        case PHY_11AGN_MIXED:
        case PHY_11VHT5G_ONLY:
            SetRates(cc.SupRate, &cc.SupRateLen, kOfdmSupRate);
            SetRates(cc.DesireRate, nullptr, kOfdmDesireRate);
            WRITE_PHY_CFG_MODE(pAd, &cc.TxPhyCfg, MODE_OFDM);
            break;
        // The remaining modes, PHY_11G among them, get CCK and OFDM rates together. TxPhyCfg keeps
        // its mode here, since neither modulation alone fits the set.
        default:
            SetRates(cc.SupRate, &cc.SupRateLen, kCckOfdmSupRate);
            SetRates(cc.ExtRate, &cc.ExtRateLen, kCckOfdmExtRate);
            SetRates(cc.DesireRate, nullptr, kCckOfdmDesireRate);
            break;
    }
}

// The port's channel stays when the channel list has it; otherwise it becomes the list's first channel.
void KeepChannelInList(PADAPTER pAd, PPORT pPort) {
    // The count is capped at the array size so that the loop cannot read past ChannelList.
    const ULONG n = pAd->HwCfg.ChannelListNum < MAX_NUM_OF_CHANNELS ? pAd->HwCfg.ChannelListNum : MAX_NUM_OF_CHANNELS;
    for (ULONG i = 0; i < n; ++i) {
        if (pAd->HwCfg.ChannelList[i].Channel == pPort->Channel) return;
    }
    pPort->Channel = MlmeSyncFirstChannel(pAd);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "MlmeInfoSetPhyMode->Channel= %d, PhyMode = %s\n", pPort->Channel,
             GetPhyModeName(pPort->CommonCfg.PhyMode));
}

// Transmit or receive path count: the stream word (HwCfg.StreamCfg) when it names 1 to 3 paths, else the
// antenna word when it names 2 or 3, else 1. Shift 4 takes the transmit nibbles, 0 the receive ones.
UCHAR PathCount(const ADAPTER* pAd, UCHAR shift) {
    // With shift 4 a StreamCfg of 0x21 gives 2 transmit paths, with shift 0 it gives 1 receive
    // path. A nibble of 0 or above 3 is not accepted as a count and the antenna word is asked
    // instead.
    const UCHAR second = static_cast<UCHAR>((pAd->HwCfg.StreamCfg >> shift) & 0xF);
    const UCHAR first = static_cast<UCHAR>((pAd->HwCfg.AntCfgNic.word >> shift) & 0xF);
    if (second >= 1 && second <= 3) return second;
    if (first == 2 || first == 3) return first;
    return 1;
}

// Each byte covers the eight MCS of one stream count, so two streams give FF FF 00. Only bytes 0
// to 2 are written; the caller looks after byte 3 and the MCS 32 bit in byte 4.
void SetMcsBytes(UCHAR* pMcsSet, UCHAR streams) {
    pMcsSet[0] = 0xFF;
    pMcsSet[1] = streams >= 2 ? 0xFF : 0x00;
    pMcsSet[2] = streams >= 3 ? 0xFF : 0x00;
}

// Replaces one field and keeps the other bits. The mask is applied after the shift, so a value too
// large for the field is cut off and cannot spill into its neighbours; value 1 with shift 11
// becomes 0x0800.
USHORT WithField(USHORT word, USHORT mask, UCHAR shift, ULONG value) {
    return static_cast<USHORT>((word & ~mask) | ((value << shift) & mask));
}

// Given a mask of several bits, this sets or clears all of them together; the STBC code clears the
// whole receive field this way.
USHORT WithBits(USHORT word, USHORT bits, bool on) { return static_cast<USHORT>(on ? (word | bits) : (word & ~bits)); }

// Turns the record's bandwidth into HT and VHT widths, the extension offset and the centre
// channel. It expects MlmeInfoSetHtVht to have applied the 20 MHz limits to rec and to have
// cleared HtCapability, because the 20 MHz branch does not clear the channel width bit itself.
void ApplyBandwidth(PADAPTER pAd, PPORT pPort, const HT_PHYMODE_RECORD& rec, bool vht, bool adhoc) {
    COMMON_CFG& cc = pPort->CommonCfg;
    DESIRED_HT_PHY& d = cc.DesiredHtPhy;
    // Any offset other than below counts as above, so the HT settings of a wide channel name one
    // of the two sides.
    const UCHAR extOffset = rec.ExtOffset == EXTCHA_BELOW ? EXTCHA_BELOW : EXTCHA_ABOVE;
    // The widest VHT operation width a join may agree: 80 MHz only when the port is set for it.
    cc.DesiredVhtPhy.ChannelWidth = (vht && rec.BW == BW_80) ? 1 : 0;
    // An 80 MHz port gets the 40 MHz HT settings too, since HT knows no wider channel.
    if (rec.BW == BW_80 || rec.BW == BW_40) {
        pPort->BBPCurrentBW = rec.BW;
        cc.HtCapability.HtCapInfo |= HT_CAP_INFO_CHANNEL_WIDTH;
        d.HtChannelWidth = 1;
        d.RecomWidth = 1;
        d.ExtChanOffset = extOffset;
    }
    if (rec.BW == BW_80) {
        if (pPort->Channel <= 14) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "%s, LINE%d, ERROR!! pPort->Channel(=%d) <=14\n", __func__,
                     __LINE__, pPort->Channel);
        }
        if (!vht) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "%s, LINE%d, ERROR!! pPort->CommonCfg.PhyMode(=%d) <=PHY_11VHT\n",
                     __func__, __LINE__, cc.PhyMode);
        }
        cc.DesiredVhtPhy.VhtBandwidth = 1;
        UCHAR central = 0;
        // The centre is that of the 80 MHz block holding the primary channel; in the 802.11ac
        // channel plan primary 36 belongs to block 36-48 with centre 42.
        VhtGetCentralChannel(pAd, pPort->Channel, BW_80, &central);
        cc.DesiredVhtPhy.VhtCentralChannel = central;
        pPort->CentralChannel = central;
        UCHAR location = 0;
        GetPrimaryChannelLocation(pAd, pPort->Channel, BW_80, central, &location);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                 "%s: 80 MHz, primary channel %d, central channel %d, primary location %d\n", __func__, pPort->Channel,
                 central, location);
    } else if (rec.BW == BW_40) {
        if (vht) {
            cc.DesiredVhtPhy.VhtBandwidth = 1;
            // Above channel 14 the VHT helper finds the centre. At 2.4 GHz it is computed from the
            // side of the extension channel.
            if (pPort->Channel > 14) {
                VhtGetCentralChannel(pAd, pPort->Channel, BW_40, &pPort->CentralChannel);
            } else if (rec.ExtOffset == EXTCHA_BELOW && pPort->Channel > 2) {
                // The centre of a 40 MHz pair lies two channels from the primary: primary 6 with
                // the extension below gives 4, and above gives 8. Channel 14 steps down by one to
                // 13. The test for a channel above 2 keeps the subtraction from reaching zero or
                // wrapping.
                pPort->CentralChannel = static_cast<UCHAR>(pPort->Channel - (pPort->Channel == 14 ? 1 : 2));
            } else if (rec.ExtOffset == EXTCHA_ABOVE) {
                pPort->CentralChannel = static_cast<UCHAR>(pPort->Channel + 2);
            } else {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "%s, LINE%d, invalid pHTPhyMode->ExtOffset(=%d)\n", __func__,
                         __LINE__, rec.ExtOffset);
            }
        }
    } else if (rec.BW == BW_20) {
        d.HtChannelWidth = 0;
        d.RecomWidth = 0;
        d.ExtChanOffset = EXTCHA_NONE;
        if (vht) cc.DesiredVhtPhy.VhtBandwidth = 0;
        // Only a SoftAP or an ad hoc port narrows the baseband here. An infrastructure station
        // port keeps its current baseband width.
        if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP || adhoc) {
            pPort->BBPCurrentBW = BW_20;
            BbSetTxRxBwCtrl(pAd, BW_20);
        }
        // While an infrastructure link is up its centre channel is kept; otherwise a 20 MHz
        // channel is its own centre.
        if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) == 0) pPort->CentralChannel = pPort->Channel;
    }
}

// Fills in the defaults only when the port has no valid EDCA set, so parameters set earlier
// survive later PHY mode changes. The set is handed to the hardware on each call, whether new or
// kept.
void InstallApEdca(PADAPTER pAd, PPORT pPort) {
    pPort->CommonCfg.bWmmCapable = TRUE;
    EDCA_PARM& e = pPort->EdcaParm;
    if (!e.bValid) {
        PlatformZeroMemory(&e, sizeof(e));
        e.bValid = TRUE;
        for (ULONG ac = 0; ac < 4; ++ac) {
            e.Aifsn[ac] = kApAifsn[ac];
            e.Cwmin[ac] = kApCwmin[ac];
            e.Cwmax[ac] = kApCwmax[ac];
            e.Txop[ac] = kApTxop[ac];
        }
    }
    // The call takes a non-const pointer, so it gets a copy and cannot alter the port's stored set
    // through it.
    EDCA_PARM edca = e;
    AsicSetEdcaParm(pAd, pPort, &edca, TRUE);
}

// The PHY_CFG mode of an HtMode value; other values leave the word's mode as it is.
bool PhyCfgModeFor(UCHAR htMode, ULONG* pMode) {
    switch (htMode) {
        case HTMODE_MM:
            *pMode = MODE_HTMIX;
            return true;
        case HTMODE_GF:
            *pMode = MODE_HTGREENFIELD;
            return true;
        case HTMODE_CCK:
            *pMode = MODE_CCK;
            return true;
        case HTMODE_OFDM:
            *pMode = MODE_OFDM;
            return true;
        case HTMODE_VHT:
            *pMode = MODE_VHT;
            return true;
        default:
            return false;
    }
}

// Builds the port's transmit word from the record as limited by MlmeInfoSetHtVht, so BW here may
// be narrower than the one kept in RegTransmitSetting.
void WriteTxPhyCfg(PADAPTER pAd, PPORT pPort, const HT_PHYMODE_RECORD& rec, bool vht) {
    ULONG* pCfg = &pPort->CommonCfg.TxPhyCfg;
    WRITE_PHY_CFG_STBC(pAd, pCfg, rec.STBC);
    WRITE_PHY_CFG_SHORT_GI(pAd, pCfg, rec.SHORTGI);
    // Streams minus one: a VHT record carries the stream count in bits 7-4 of MCS; an HT MCS names it
    // (MCS 0-7 one stream, 8-15 two, 16-23 three, 24-31 four).
    ULONG nss = 0;
    if (vht) {
        WRITE_PHY_CFG_MCS(pAd, pCfg, rec.MCS & 0xF);
        const ULONG streams = rec.MCS >> 4;
        // An MCS byte of 0x29 gives MCS 9 with two streams, so nss is 1. A stream count of zero is
        // taken as one stream, which keeps the unsigned subtraction from wrapping.
        nss = streams > 0 ? streams - 1 : 0;
    } else {
        WRITE_PHY_CFG_MCS(pAd, pCfg, rec.MCS);
        // MCS 15 gives 15 / 8 = 1, meaning two streams. MCS 32 and above fall outside the groups
        // of eight and count as one stream.
        nss = rec.MCS < 32 ? rec.MCS / 8u : 0;
    }
    WRITE_PHY_CFG_NSS(pAd, pCfg, nss);
    ULONG mode = 0;
    if (PhyCfgModeFor(rec.HtMode, &mode)) WRITE_PHY_CFG_MODE(pAd, pCfg, mode);
    WRITE_PHY_CFG_BW(pAd, pCfg, rec.BW);
}

// The peer access point of a station port sends with the port's transmit configuration.
void CopyTxPhyCfgToApEntry(PADAPTER pAd, PPORT pPort) {
    if (pPort->PortSubtype != PORTSUBTYPE_STA) return;
    MAC_TAB_ENTRY* pEntry = MacTabFindEntryByRole(pPort, 1);
    // Without an access point entry there is nothing to update; the port's own word is already
    // written by then.
    if (pEntry == nullptr) return;
    const ULONG* pSrc = &pPort->CommonCfg.TxPhyCfg;
    ULONG* pDst = &pEntry->TxPhyCfg;
    WRITE_PHY_CFG_STBC(pAd, pDst, READ_PHY_CFG_STBC(pAd, pSrc));
    WRITE_PHY_CFG_SHORT_GI(pAd, pDst, READ_PHY_CFG_SHORT_GI(pAd, pSrc));
    WRITE_PHY_CFG_MCS(pAd, pDst, READ_PHY_CFG_MCS(pAd, pSrc));
    WRITE_PHY_CFG_MODE(pAd, pDst, READ_PHY_CFG_MODE(pAd, pSrc));
    WRITE_PHY_CFG_BW(pAd, pDst, READ_PHY_CFG_BW(pAd, pSrc));
    WRITE_PHY_CFG_NSS(pAd, pDst, READ_PHY_CFG_NSS(pAd, pSrc));
}

}  // namespace

// Settles the mode first, in three steps that may each lower it, then stores it and rebuilds what
// depends on it: channel list, channel, legacy rates and, for HT and VHT modes, the HT settings.
// The order matters because the centre channel worked out at the end starts from the channel
// chosen before it.
void MlmeInfoSetPhyMode(PADAPTER pAd, PPORT pPort, ULONG PhyMode, UCHAR bForce) {
    if (pPort == nullptr || pAd == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "%s: pPort can't be NULL\n", __func__);
        return;
    }
    // Only the low byte of PhyMode counts.
    UCHAR mode = static_cast<UCHAR>(PhyMode & 0xFF);
    if (IsVhtMode(mode) && !pAd->chipCap.bVhtSupport) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA,
                 "PHY_11VHT is not supported on this NIC, downgrade to PHY_11ABGN_MIXED.\n");
        mode = PHY_11ABGN_MIXED;
    }
    // Values beyond the last known mode fall back to PHY_11BGN_MIXED. This comes before the cipher
    // test so that LegacyModeFor can lower the fallback as well.
    if (mode > PHY_11VHT5G_ONLY) mode = PHY_11BGN_MIXED;
    // The steps add up: PHY_11VHT on a chip without VHT becomes PHY_11ABGN_MIXED, and with TKIP
    // prohibited on HT it then becomes PHY_11ABG_MIXED.
    if ((pPort->ExcludeUnencrypted || pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) && pPort->ProhibitTKIPonHT &&
        UsesProhibitedCipher(pPort)) {
        mode = LegacyModeFor(mode);
    }
    // The comparison uses the lowered mode, so asking for VHT on a chip without it changes nothing
    // when the port already runs PHY_11ABGN_MIXED. A nonzero bForce rebuilds everything even for
    // the same mode.
    if (mode == pPort->CommonCfg.PhyMode && bForce == 0) return;

    pPort->CommonCfg.PhyMode = mode;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "MlmeInfoSetPhyMode(=%s)\n", GetPhyModeName(mode));
    // StaCfg belongs to the adapter and not to the port, so the last port to change its mode
    // decides this value.
    pAd->StaCfg.AdhocMode = AdhocModeFor(mode);
    if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
        pPort->SoftAP.ApCfg.PhyMode = mode;
    } else {
        pPort->CommonCfg.InitPhyMode = mode;
    }

    // The list has to be rebuilt before the port's channel is checked against it, or a channel of
    // the former mode could be kept.
    BuildChannelList(pAd, pPort);
    KeepChannelInList(pAd, pPort);
    BuildLegacyRateSets(pAd, pPort, mode);

    if (IsHtMode(mode)) {
        HT_PHYMODE_RECORD rec = {};
        MlmeInfoBuildHtPhyModeRecord(pAd, pPort, mode, &rec);
        MlmeInfoSetHtVht(pAd, pPort, &rec);
    }
}

// Unpacks RegTransmitSetting into a record. A word of 0x48F0 gives MCS 15, BW 1, SHORTGI 1 and
// STBC 0. Fields not set here, such as VhtCentralChannel, are zero. The pointers are not checked,
// so the caller must pass valid ones.
void MlmeInfoBuildHtPhyModeRecord(PADAPTER pAd, PPORT pPort, ULONG PhyMode, HT_PHYMODE_RECORD* pRec) {
    const ULONG ts = pPort->CommonCfg.RegTransmitSetting;
    *pRec = {};
    pRec->PhyMode = PhyMode;
    pRec->TransmitNo = static_cast<UCHAR>(pAd->HwCfg.AntCfgNic.field.TxPath);
    pRec->MCS = static_cast<UCHAR>((ts >> TS_MCS_SHIFT) & TS_MCS_MASK);
    pRec->BW = static_cast<UCHAR>((ts >> TS_BW_SHIFT) & TS_BW_MASK);
    pRec->SHORTGI = static_cast<UCHAR>((ts >> TS_SHORTGI_SHIFT) & 1);
    pRec->STBC = static_cast<UCHAR>((ts >> TS_STBC_SHIFT) & 1);
    pRec->HtMode = static_cast<UCHAR>((ts >> TS_HTMODE_SHIFT) & TS_HTMODE_MASK);
    pRec->ExtOffset = static_cast<UCHAR>((ts >> TS_EXTCHA_SHIFT) & TS_EXTCHA_MASK);
}

// Applies a record to the port: the HT element bodies, the desired HT and VHT settings, the
// registry word and the transmit words. HtCapability is rebuilt from zero, while DesiredHtPhy
// keeps its former content, so bits of the desired settings must be cleared explicitly where the
// element needs only to be left alone.
void MlmeInfoSetHtVht(PADAPTER pAd, PPORT pPort, const HT_PHYMODE_RECORD* pHTPhyMode) {
    if (pAd == nullptr || pPort == nullptr || pHTPhyMode == nullptr) return;
    // The limits below change BW and SHORTGI, so they work on a copy and the caller's record stays
    // as it was.
    HT_PHYMODE_RECORD rec = *pHTPhyMode;
    COMMON_CFG& cc = pPort->CommonCfg;
    DESIRED_HT_PHY& d = cc.DesiredHtPhy;
    HT_CAPABILITY_IE& ht = cc.HtCapability;
    const bool vht = IsVhtMode(rec.PhyMode);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
             "%s: PhyMode = %u, HtMode = %d, ExtOffset = %d, MCS = %d, BW = %d, STBC = %d, SHORTGI = %d, "
             "VhtCentralChannel = %d\n",
             __func__, rec.PhyMode, rec.HtMode, rec.ExtOffset, rec.MCS, rec.BW, rec.STBC, rec.SHORTGI,
             rec.VhtCentralChannel);

    // A SoftAP held at 20 MHz.
    if (cc.FixAPBW20 && pAd->OpMode == OPMODE_AP) {
        // This limit is applied before requestedBw is taken, so unlike the ad hoc limit it also
        // ends up in RegTransmitSetting.
        rec.BW = BW_20;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "[%s %d] Fix BW to BW20\n", __func__, __LINE__);
    }

    // Fresh element bodies and extended capabilities.
    PlatformZeroMemory(&ht, sizeof(ht));
    PlatformZeroMemory(&cc.AddHtInfo, sizeof(cc.AddHtInfo));
    PlatformZeroMemory(cc.ExtCapIe, sizeof(cc.ExtCapIe));
    cc.BSSCoexist2040 = 0;
    const ULONG ba = cc.BACapability;
    if (ba & kBaCap2040CoexistSupport) cc.ExtCapIe[0] |= kExtCap2040Coexist;
    if (cc.DesiredVhtPhy.bVhtEnable) cc.ExtCapIe[7] |= kExtCapOpModeNotify;
    // The shift binds tighter than the AND, so the value 2 lands in the MCS feedback field at bit
    // 8. The reverse direction responder bit is announced only when pAd->RDG is set.
    ht.ExtHtCapInfo = static_cast<USHORT>(EXT_HT_CAP_PLUS_HTC | (pAd->RDG ? EXT_HT_CAP_RD_RESPONDER : 0) |
                                          (2u << 8 & EXT_HT_CAP_MCS_FEEDBACK_MASK));
    // Factor 2 announces a longest A-MPDU of 2^(13+2) - 1 = 32767 bytes.
    ht.AmpduParm = static_cast<UCHAR>((ht.AmpduParm & ~HT_AMPDU_FACTOR_MASK) | 2);
    d.AmpduParm = static_cast<UCHAR>((d.AmpduParm & ~HT_AMPDU_FACTOR_MASK) | 2);

    // HT and VHT switches.
    if (IsHtMode(rec.PhyMode)) d.bHtEnable = TRUE;
    if (vht) cc.DesiredVhtPhy.bVhtEnable = TRUE;

    // A-MSDU size, SM power save and MPDU density from the block-ack word.
    const ULONG amsdu = (ba >> 23) & 1, mimoPs = (ba >> 24) & 3, density = (ba >> 19) & 7;
    // A block-ack word of 0x01A80000 gives A-MSDU size 1 (bit 23), SM power save 1 (bits 24-25)
    // and density 5 (bits 19-21). Each goes both into the desired settings and into the element,
    // which have to agree.
    d.HtCapInfo = WithField(d.HtCapInfo, HT_CAP_INFO_AMSDU_SIZE, 11, amsdu);
    d.HtCapInfo = WithField(d.HtCapInfo, HT_CAP_INFO_MIMO_PS_MASK, HT_CAP_INFO_MIMO_PS_SHIFT, mimoPs);
    ht.HtCapInfo = WithField(ht.HtCapInfo, HT_CAP_INFO_AMSDU_SIZE, 11, amsdu);
    ht.HtCapInfo = WithField(ht.HtCapInfo, HT_CAP_INFO_MIMO_PS_MASK, HT_CAP_INFO_MIMO_PS_SHIFT, mimoPs);
    d.AmpduParm = static_cast<UCHAR>((d.AmpduParm & ~HT_AMPDU_DENSITY_MASK) | (density << HT_AMPDU_DENSITY_SHIFT));
    ht.AmpduParm = static_cast<UCHAR>((ht.AmpduParm & ~HT_AMPDU_DENSITY_MASK) | (density << HT_AMPDU_DENSITY_SHIFT));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
             "%s-----> AMsduSize = %u (MimoPs = %u) (RxBAWinLimit = %u) (TransmitNo = %d)\n", __func__, amsdu, mimoPs,
             ba & 0xFF, rec.TransmitNo);

    // Greenfield follows a greenfield HtMode.
    d.HtCapInfo = WithBits(d.HtCapInfo, HT_CAP_INFO_GF, rec.HtMode == HTMODE_GF);
    ht.HtCapInfo = WithBits(ht.HtCapInfo, HT_CAP_INFO_GF, rec.HtMode == HTMODE_GF);

    // An ad hoc station port may be held at 20 MHz and the long guard interval; no greenfield in an IBSS.
    const UCHAR requestedBw = rec.BW;
    // BssType is held by the adapter, so the subtype test keeps the limits away from its other
    // ports.
    const bool adhoc = pAd->StaCfg.BssType == BSS_TYPE_INDEPENDENT && pPort->PortSubtype == PORTSUBTYPE_STA;
    if (adhoc) {
        // A LinkSpeedStatus of 1 is tested first; either condition is enough for 20 MHz, and with
        // neither the requested width stays.
        if (pAd->LinkSpeedStatus == 1) {
            rec.BW = BW_20;
            rec.SHORTGI = 0;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                     "%s - Adhoc constrain to 20MHz and Long GI under bFixLinkSpeedStatus=TRUE\n", __func__);
        } else if (pAd->AdhocN40MHzAllowed == 0) {
            rec.BW = BW_20;
            rec.SHORTGI = 0;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                     "%s - Adhoc constrain to 20MHz and Long GI under bAdhocN40MHzAllowed=FALSE\n", __func__);
        }
        // This must follow the greenfield lines above, which would otherwise set the bit again for
        // a greenfield HtMode.
        d.HtCapInfo = WithBits(d.HtCapInfo, HT_CAP_INFO_GF, false);
        ht.HtCapInfo = WithBits(ht.HtCapInfo, HT_CAP_INFO_GF, false);
    }

    // MCS sets: what the port sends (MCS 32 always) and what it receives.
    const UCHAR txStreams = PathCount(pAd, 4);
    const UCHAR rxStreams = PathCount(pAd, 0);
    // Byte 4, bit 0 is MCS 32 (4 x 8). The clearing below covers just the first four bytes, so
    // this bit survives it.
    d.MCSSet[4] = 1;
    const ULONG limit = vht ? 10 : 8u * txStreams;
    // An MCS below the limit is a fixed rate. With two transmit streams the limit is 16, and MCS
    // 11 leaves the single bit 0x08 in byte 1.
    if (rec.MCS < limit) {
        PlatformZeroMemory(d.MCSSet, 4);
        d.MCSSet[rec.MCS / 8] = static_cast<UCHAR>(1u << (rec.MCS % 8));
    } else if (rec.MCS == 32) {
        // For MCS 32 the first four bytes stay empty and only the bit in byte 4 remains.
        PlatformZeroMemory(d.MCSSet, 4);
    } else {
        // Any other value opens all rates of the transmit paths: MCS 20 with two streams gives FF
        // FF 00 00.
        d.MCSSet[3] = 0;
        SetMcsBytes(d.MCSSet, txStreams);
    }
    SetMcsBytes(ht.MCSSet, rxStreams);

    // Bandwidth and centre channel.
    ApplyBandwidth(pAd, pPort, rec, vht, adhoc);

    // STBC.
    if (rec.STBC == 1) {
        // Sending with STBC spreads one stream over two antennas, so it takes at least two
        // transmit paths.
        if (txStreams >= 2) {
            d.HtCapInfo = WithBits(d.HtCapInfo, HT_CAP_INFO_TX_STBC, true);
            ht.HtCapInfo = WithBits(ht.HtCapInfo, HT_CAP_INFO_TX_STBC, true);
        }
        // When SigmaStbcRxSet is set, the desired receive STBC field is left as it stands, here
        // and in the branch that turns STBC off.
        if (!pAd->SigmaStbcRxSet) {
            const ULONG rxStbc = (rxStreams != 0 && (cc.HtControl & kHtControlRxStbcOff) == 0) ? 1 : 0;
            d.HtCapInfo = WithField(d.HtCapInfo, HT_CAP_INFO_RX_STBC_MASK, HT_CAP_INFO_RX_STBC_SHIFT, rxStbc);
            ht.HtCapInfo = WithField(ht.HtCapInfo, HT_CAP_INFO_RX_STBC_MASK, HT_CAP_INFO_RX_STBC_SHIFT, rxStbc);
        }
    } else if (rec.STBC == 0) {
        // Only the desired settings need clearing, because the element's bits are still zero from
        // the start of the function.
        d.HtCapInfo = WithBits(d.HtCapInfo, HT_CAP_INFO_TX_STBC, false);
        if (!pAd->SigmaStbcRxSet) d.HtCapInfo = WithBits(d.HtCapInfo, HT_CAP_INFO_RX_STBC_MASK, false);
    }

    // Short guard interval.
    if (rec.SHORTGI == 1) {
        // The guard interval is switched for both widths at once; the record has a single flag for
        // them.
        d.ShortGIfor20 = 1;
        d.ShortGIfor40 = 1;
        ht.HtCapInfo = WithBits(ht.HtCapInfo, HT_CAP_INFO_SHORT_GI_20 | HT_CAP_INFO_SHORT_GI_40, true);
    } else if (rec.SHORTGI == 0) {
        d.ShortGIfor20 = 0;
        d.ShortGIfor40 = 0;
    }

    // HT Operation: the primary channel.
    cc.AddHtInfo.ControlChan = pPort->Channel;

    // The registry word keeps the bandwidth asked for, before the ad hoc limit.
    ULONG ts = cc.RegTransmitSetting;
    // Only the six fields are cleared and written anew. The other bits of the word, such as 0-3
    // and 16-17, are kept.
    ts &= ~((TS_MCS_MASK << TS_MCS_SHIFT) | (TS_BW_MASK << TS_BW_SHIFT) | (1u << TS_SHORTGI_SHIFT) |
            (1u << TS_STBC_SHIFT) | (TS_HTMODE_MASK << TS_HTMODE_SHIFT) | (TS_EXTCHA_MASK << TS_EXTCHA_SHIFT));
    ts |= (static_cast<ULONG>(rec.MCS) & TS_MCS_MASK) << TS_MCS_SHIFT;
    // An ad hoc port that asked for 40 MHz and is held at 20 still stores 40 here, so a later
    // record built from this word asks for 40 MHz again once the limit is gone.
    ts |= (static_cast<ULONG>(requestedBw) & TS_BW_MASK) << TS_BW_SHIFT;
    ts |= (static_cast<ULONG>(rec.SHORTGI) & 1) << TS_SHORTGI_SHIFT;
    ts |= (static_cast<ULONG>(rec.STBC) & 1) << TS_STBC_SHIFT;
    ts |= (static_cast<ULONG>(rec.HtMode) & TS_HTMODE_MASK) << TS_HTMODE_SHIFT;
    ts |= (static_cast<ULONG>(rec.ExtOffset) & TS_EXTCHA_MASK) << TS_EXTCHA_SHIFT;
    cc.RegTransmitSetting = ts;

    // A SoftAP is WMM capable and has an EDCA set.
    if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) InstallApEdca(pAd, pPort);

    // Transmit rates of the desired settings, the port's transmit word and its access point's.
    MlmeUpdateHtVhtTxRates(pAd, pPort, 0xFF);
    WriteTxPhyCfg(pAd, pPort, rec, vht);
    // The access point's entry is copied from the port's word, so that word must be written first.
    CopyTxPhyCfgToApEntry(pAd, pPort);
}

// Rebuilds both element bodies from the desired settings alone. Fields not written below stay
// zero, among them ControlChan and the MCS set of the capability element. If any pointer is null,
// neither element is touched.
void MlmeInfoUpdateHtIe(const DESIRED_HT_PHY* pDesiredHtPhy, HT_CAPABILITY_IE* pHtCapability,
                        ADD_HT_INFO_IE* pAddHtInfo) {
    if (pDesiredHtPhy == nullptr || pHtCapability == nullptr || pAddHtInfo == nullptr) return;
    const DESIRED_HT_PHY& d = *pDesiredHtPhy;
    PlatformZeroMemory(pHtCapability, sizeof(*pHtCapability));
    PlatformZeroMemory(pAddHtInfo, sizeof(*pAddHtInfo));
    constexpr USHORT kFromDesired =
        HT_CAP_INFO_MIMO_PS_MASK | HT_CAP_INFO_GF | HT_CAP_INFO_TX_STBC | HT_CAP_INFO_RX_STBC_MASK;
    // Only these four fields are taken from the desired HtCapInfo. Channel width and the short
    // guard intervals have fields of their own in DESIRED_HT_PHY and are added from there.
    USHORT info = static_cast<USHORT>(d.HtCapInfo & kFromDesired);
    if (d.HtChannelWidth & 1) info |= HT_CAP_INFO_CHANNEL_WIDTH;
    if (d.ShortGIfor20 & 1) info |= HT_CAP_INFO_SHORT_GI_20;
    if (d.ShortGIfor40 & 1) info |= HT_CAP_INFO_SHORT_GI_40;
    pHtCapability->HtCapInfo = info;
    pHtCapability->AmpduParm = static_cast<UCHAR>(d.AmpduParm & (HT_AMPDU_FACTOR_MASK | HT_AMPDU_DENSITY_MASK));
    pAddHtInfo->AddHtInfo = static_cast<UCHAR>((d.ExtChanOffset & ADD_HT_INFO_EXT_CHAN_OFFSET_MASK) |
                                               ((d.RecomWidth & 1) ? ADD_HT_INFO_RECOM_WIDTH : 0));
    pAddHtInfo->AddHtInfo2 = static_cast<USHORT>((d.OperaionMode & ADD_HT_INFO2_OPERATION_MODE_MASK) |
                                                 ((d.NonGfPresent & 1) ? ADD_HT_INFO2_NON_GF_PRESENT : 0));
    // Four bytes cover MCS 0-31; the MCS 32 bit in byte 4 is not carried over.
    PlatformMoveMemory(pAddHtInfo->MCSSet, d.MCSSet, 4);
}

// Fills the peer's rate table from its announced rates. Legacy rates are taken as announced, while
// HT rates are reduced to those the port also wants to send. With no usable rates and no HT the
// table ends up empty, with no mode bit set.
void MlmeInfoSetSupportMCS(PADAPTER pAd, PPORT pPort, UCHAR bAp, PMAC_TAB_ENTRY pEntry, const UCHAR* pSupRate,
                           UCHAR SupRateLen, const UCHAR* pExtRate, UCHAR ExtRateLen,
                           const HT_CAPABILITY_IE* pHtCapability, BOOLEAN bHtPeer) {
    (void)pAd;
    if (pPort == nullptr || pEntry == nullptr) return;
    // At most 12 rates: the supported rates, then as many extended rates as fit.
    UCHAR rates[MAX_LEN_OF_SUPPORTED_RATES];
    ULONG n = 0;
    // A length beyond the buffer is not copied at all. The eight default rates stand in for it,
    // leaving room for up to four extended rates.
    if (SupRateLen > MAX_LEN_OF_SUPPORTED_RATES) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s():wrong SUPP RATES., Len=%d\n", __func__, SupRateLen);
        PlatformMoveMemory(rates, kDefaultPeerRates, sizeof(kDefaultPeerRates));
        n = sizeof(kDefaultPeerRates);
    } else if (SupRateLen > 0 && pSupRate != nullptr) {
        PlatformMoveMemory(rates, pSupRate, SupRateLen);
        n = SupRateLen;
    }
    if (pExtRate != nullptr) {
        // n is at most MAX_LEN_OF_SUPPORTED_RATES here, so the subtraction cannot wrap. Twelve
        // supported rates leave no room and nothing is added.
        const ULONG room = MAX_LEN_OF_SUPPORTED_RATES - n;
        const ULONG take = ExtRateLen < room ? ExtRateLen : room;
        PlatformMoveMemory(&rates[n], pExtRate, take);
        n += take;
    }

    // The legacy rates.
    SUPPORT_RATE_TABLE& t = pEntry->SupportRateTable;
    PlatformZeroMemory(&t, sizeof(t));
    for (ULONG i = 0; i < n; ++i) {
        // The basic bit is dropped and 500 kb/s units become 100 kb/s: 0x8B gives 11 x 5 = 55, the
        // third CCK rate. A value that matches neither table, such as 0xFF with 635, is ignored,
        // and a repeated rate only sets the same flag again.
        const USHORT rate = static_cast<USHORT>((rates[i] & 0x7F) * 5);
        for (ULONG k = 0; k < 4; ++k) {
            if (rate == kCckRates[k]) {
                t.SupportCCKMCS[k] = 1;
                t.SupportRateMode |= SUPPORT_CCK_MODE;
            }
        }
        for (ULONG k = 0; k < 8; ++k) {
            if (rate == kOfdmRates[k]) {
                t.SupportOFDMMCS[k] = 1;
                t.SupportRateMode |= SUPPORT_OFDM_MODE;
            }
        }
    }

    // HT MCS both sides support.
    if (bHtPeer && bAp == 0 && pHtCapability != nullptr) {
        // These are the rates MlmeInfoSetHtVht allowed for sending. If it fixed a single MCS, at
        // most that one can be shared with the peer. A nonzero bAp skips this step.
        const UCHAR* pMine = pPort->CommonCfg.DesiredHtPhy.MCSSet;
        // The table covers up to three streams, MCS 0-23, so MCS 32 is not entered. The counter is
        // signed because the loop ends by going below zero.
        for (int mcs = 23; mcs >= 0; --mcs) {
            const UCHAR bit = static_cast<UCHAR>(1u << (mcs % 8));
            if ((pMine[mcs / 8] & bit) && (pHtCapability->MCSSet[mcs / 8] & bit)) {
                t.SupportHTMCS[mcs] = 1;
                t.SupportRateMode |= SUPPORT_HT_MODE;
            }
        }
    }
}
