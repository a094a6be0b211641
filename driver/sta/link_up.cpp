// Link up: a finished association (infrastructure) or IBSS join or start (ad hoc) becomes a working link.
// What the join and association learned of the network moves from MlmeAux into the port and StaActive, the
// chip is programmed for the link (bandwidth and channel, slot time, EDCA, protection, the AP's receive
// entry, a WEP default key, beacon synchronisation, TXOP), the peer's MAC-table entry is filled, block-ack
// and rate adaptation start, the PS-Poll and null templates are built and the operating system hears of
// the connection (or of the roaming's end after the first one).
#include "driver/chip/bss_sync.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/edca.h"
#include "driver/chip/key_install.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/protection.h"
#include "driver/chip/radio_power.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/bss_slot.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/frame/user_cfg.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/linkext.h"
#include "driver/linkext/vht.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "driver/wps/wps.h"
#include "platform/trace/trace.h"

namespace {

// Frame control words are in host order: the low byte carries type and subtype, the high byte the
// flags. 0xA4 is subtype 10 of type 1 (control) and 0x10 the power-management flag; in the null
// frame below, 0x48 is subtype 4 of type 2 (data) and 0x01 is To DS.
constexpr USHORT kFcPsPoll = 0x10A4;    // control, PS-Poll, power management
constexpr USHORT kFcNullToDs = 0x0148;  // data, null, To DS
constexpr USHORT kAidTopBits = 0xC000;  // the two top bits of a PS-Poll's AID field
constexpr USHORT kCapShortPreamble = 0x0020;
constexpr ULONG kOpStatusAdhocHtMark = 0x00000200;  // cleared when an IBSS comes up
constexpr ULONG kOpStatusCoexist2040 = 0x00010000;  // 20/40 BSS coexistence in force
// A bit of CommonCfg.BACapability, a word with several uses: bits 8-15 hold the block-ack window
// InfraLinkUp reads, bit 16 asks for block-ack entries at link up, and bit 27 (kBaCapCoexist)
// allows 20/40 coexistence.
constexpr ULONG kBaCapAutoBa = 1u << 16;
constexpr unsigned kTraceKeyMask = 0xFF;  // stands for key bytes in a trace
constexpr ULONG kBaCapCoexist = 1u << 27;
constexpr ULONG kLedLinkUp = 10;
constexpr ULONG kLedOn = 1;
constexpr ULONG kLedWps = 5;
constexpr USHORT kTxOpDefault = 0x60;
constexpr ULONG kPmkCacheDelayUs = 15000;
constexpr ULONG kWpsStallUs = 100000;
constexpr LONG kWscStateLinkUp = 2;
constexpr LONG kWscStateStartEap = 5;
constexpr ULONG kWscStatusEapStart = 4;
constexpr ULONG kP2pGroupOwnerRole = ROLE_WLANIDX_P2P_GO;
constexpr ULONG kIndicateTagLinkUpRoam = 141;
constexpr ULONG kIndicateTagLinkUpConnect = 142;
constexpr ULONG kDot11AuthRsna = 6;
constexpr ULONG kDot11AuthRsnaPsk = 7;
constexpr ULONG kCipherWep40 = 1;
constexpr ULONG kCipherTkip = 2;
constexpr ULONG kCipherWep104 = 5;
constexpr ULONG kCipherWep = 0x101;
// Spelled as single characters so that the array has no terminating zero: its sizeof is the SSID
// length, 6, and is compared directly with MlmeAux.SsidLen.
constexpr UCHAR kPcacheSsid[] = {'P', 'c', 'a', 'c', 'h', 'e'};
// The beacon-health value a fresh link starts from (the one-second work counts below 5 as lost).
constexpr ULONG kBeaconHealthStart = 50;
constexpr ULONG kThirtySecTrafficStart = 50;
constexpr USHORT kPsmHoldTicks = 100;

// Ad hoc EDCA defaults of an HT IBSS: AIFSN, CWmin and CWmax exponents, TXOP (32 us units), entries 0 to 3.
constexpr UCHAR kAdhocAifsn[4] = {3, 7, 1, 1};
// Exponents, not window sizes: an entry of 4 stands for a contention window of 2^4 - 1 = 15 slots,
// and the 10 in the CWmax table for 1023.
constexpr UCHAR kAdhocCwmin[4] = {4, 4, 3, 2};
constexpr UCHAR kAdhocCwmax[4] = {10, 6, 4, 3};
// In units of 32 us: 96 allows 3072 us and 48 allows 1536 us, while 0 sets no burst time, which in
// EDCA means one frame exchange per channel access.
constexpr USHORT kAdhocTxop[4] = {0, 0, 96, 48};

// A range test, so it relies on the order of the PHY_ constants: a mode added between these two
// bounds counts as HT here and in each caller.
bool IsHtPhyMode(UCHAR mode) { return mode >= PHY_11ABGN_MIXED && mode <= PHY_11VHT5G_ONLY; }

// Three cipher values count as WEP: the two key lengths and the value that names no length.
// InfraLinkUp uses this to decide whether a key must be programmed at link up, and MlmeCntLinkUp
// to decide on receive block-ack.
bool IsWep(ULONG cipher) { return cipher == kCipherWep40 || cipher == kCipherWep104 || cipher == kCipherWep; }

bool IsZeroAddr(const UCHAR* p) {
    for (ULONG i = 0; i < MAC_ADDR_LEN; ++i)
        if (p[i] != 0) return false;
    return true;
}

// The WCID of the first entry of a port with that role, for the trace of concurrent links (255 when none).
UCHAR OtherPortWcid(PADAPTER pAd, PPORT pSelf, ULONG PortType, USHORT Role) {
    // The first active port of the type decides the answer, even when it has no entry of that
    // role; later ports of the same type are not looked at. The calling port is skipped, so the
    // trace shows only links beside its own.
    for (ULONG i = 0; i < MAX_NUM_OF_PORTS; ++i) {
        PPORT p = pAd->PortList[i];
        if (p == nullptr || p == pSelf || !p->bActive || p->PortType != PortType) continue;
        return MacTabGetWcidByRole(p, Role);
    }
    return 0xFF;
}

bool BssidInPmkidCache(PADAPTER pAd, const UCHAR* pBssid) {
    // At most the first three cached entries are compared, whatever the count says, so a larger
    // PmkidCount cannot carry the loop beyond index 2.
    const ULONG n = pAd->PmkidCount < 3 ? pAd->PmkidCount : 3;
    for (ULONG i = 0; i < n; ++i)
        if (PlatformEqualMemory(pAd->PmkidList[i].BSSID, pBssid, MAC_ADDR_LEN)) return true;
    return false;
}

// What the join and the association learned, into the port and the active configuration.
void CopyAuxToActive(PADAPTER pAd, PPORT pPort) {
    // Runs before the chip is programmed, because the later steps read PortCfg and StaActive
    // rather than MlmeAux: the receive entry, the PS-Poll and null templates and the MAC-table
    // entry all take their address from the PortCfg.Bssid written here.
    MLME_AUX& aux = pPort->MlmeAux;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "%s: Copy settings from mlme aux to active cfg \n", __func__);
    // The learned length is cut to the buffer size before the copy, and the whole target is
    // cleared first, so a short SSID after a longer one leaves no old characters behind.
    const UCHAR ssidLen = aux.SsidLen <= MAX_LEN_OF_SSID ? aux.SsidLen : MAX_LEN_OF_SSID;
    PlatformZeroMemory(pPort->PortCfg.Ssid, sizeof(pPort->PortCfg.Ssid));
    PlatformMoveMemory(pPort->PortCfg.Ssid, aux.Ssid, ssidLen);
    pPort->PortCfg.SsidLen = ssidLen;
    PlatformMoveMemory(pPort->PortCfg.Bssid, aux.Bssid, MAC_ADDR_LEN);
    pAd->StaActive.Aid = aux.Aid;
    pAd->StaActive.AtimWin = aux.AtimWin;
    pAd->StaActive.CapabilityInfo = aux.CapabilityInfo;
    pAd->StaActive.CfpMaxDuration = aux.CfpMaxDuration;
    pAd->StaActive.CfpPeriod = aux.CfpPeriod;
    pPort->CommonCfg.BeaconPeriod = aux.BeaconPeriod;

    // Both rate lengths are bounded by their source arrays, and the cut value is also what gets
    // stored, so readers of SupRateLen and ExtRateLen never count more rates than were copied.
    const UCHAR supLen = aux.SupRateLen <= sizeof(aux.SupRate) ? aux.SupRateLen : sizeof(aux.SupRate);
    const UCHAR extLen = aux.ExtRateLen <= sizeof(aux.ExtRate) ? aux.ExtRateLen : sizeof(aux.ExtRate);
    PlatformZeroMemory(pAd->StaActive.SupRate, sizeof(pAd->StaActive.SupRate));
    PlatformZeroMemory(pAd->StaActive.ExtRate, sizeof(pAd->StaActive.ExtRate));
    PlatformMoveMemory(pAd->StaActive.SupRate, aux.SupRate, supLen);
    pAd->StaActive.SupRateLen = supLen;
    PlatformMoveMemory(pAd->StaActive.ExtRate, aux.ExtRate, extLen);
    pAd->StaActive.ExtRateLen = extLen;

    PlatformMoveMemory(&pPort->EdcaParm, &aux.APEdcaParm, sizeof(EDCA_PARM));
    PlatformMoveMemory(pPort->APQosCapability, aux.APQosCapability, sizeof(pPort->APQosCapability));
    PlatformMoveMemory(&pPort->APQbssLoad, &aux.APQbssLoad, sizeof(pPort->APQbssLoad));

    // Width, guard intervals and the kept capability bits come from the peer's HT capability
    // element; extension channel, recommended width, operation mode and the non-greenfield mark
    // come from its HT operation element. bHtEnable is not written here and keeps the value it
    // had.
    DESIRED_HT_PHY& ht = pAd->StaActive.SupportedHtPhy;
    const USHORT cap = aux.HtCapability.HtCapInfo;
    ht.HtChannelWidth = (cap & HT_CAP_INFO_CHANNEL_WIDTH) ? 1 : 0;
    constexpr USHORT kKeptCapBits =
        HT_CAP_INFO_MIMO_PS_MASK | HT_CAP_INFO_GF | HT_CAP_INFO_TX_STBC | HT_CAP_INFO_RX_STBC_MASK;
    // Only the bits of the mask (MIMO power save, greenfield and STBC) are replaced by the peer's.
    // The others in HtCapInfo keep their earlier value, so a further bit to be learned from the
    // peer must be added to the mask.
    ht.HtCapInfo = static_cast<USHORT>((ht.HtCapInfo & ~kKeptCapBits) | (cap & kKeptCapBits));
    ht.ShortGIfor20 = (cap & HT_CAP_INFO_SHORT_GI_20) ? 1 : 0;
    ht.ShortGIfor40 = (cap & HT_CAP_INFO_SHORT_GI_40) ? 1 : 0;
    ht.ExtChanOffset = aux.AddHtInfo.AddHtInfo & ADD_HT_INFO_EXT_CHAN_OFFSET_MASK;
    ht.RecomWidth = (aux.AddHtInfo.AddHtInfo & ADD_HT_INFO_RECOM_WIDTH) ? 1 : 0;
    ht.OperaionMode = static_cast<UCHAR>(aux.AddHtInfo.AddHtInfo2 & ADD_HT_INFO2_OPERATION_MODE_MASK);
    ht.NonGfPresent = (aux.AddHtInfo.AddHtInfo2 & ADD_HT_INFO2_NON_GF_PRESENT) ? 1 : 0;

    DESIRED_VHT_PHY& vht = pAd->StaActive.SupportedVhtPhy;
    // VHT needs both sides: the port must want it and the peer must have sent valid VHT elements.
    // Otherwise only the enable flag is cleared and the stored elements stay as they were, so code
    // must test bVhtEnable before it reads them. InfraBandwidth takes its VHT path from this flag.
    if (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable && aux.bVhtValid) {
        vht.bVhtEnable = 1;
        PlatformMoveMemory(&pAd->StaActive.VhtCapability, &aux.VhtCapability, sizeof(VHT_CAP_IE));
        PlatformMoveMemory(&pAd->StaActive.VhtOperation, &aux.VhtOperation, sizeof(VHT_OP_IE));
        pAd->StaActive.VhtMcsMap =
            VhtIntersectMcsMap(pPort->CommonCfg.DesiredVhtPhy.VhtOperation.BasicMcsSet, aux.VhtOperation.BasicMcsSet);
    } else {
        vht.bVhtEnable = 0;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "%s: StaActive=> bHtEnable=%d, bVhtEnable=%d\n", __func__,
             ht.bHtEnable, vht.bVhtEnable);
}

// A band whose 40 MHz the adapter's configuration forbids keeps the link at 20 MHz.
void Limit40MHz(PADAPTER pAd, PPORT pPort) {
    // Must run before InfraBandwidth and AdhocBandwidth, which read the width changed here to
    // decide on 40 MHz. The change is made in the port's own configuration, not in a copy for this
    // link, and nothing in the link-up path widens it again. A mode without HT has no 40 MHz to
    // forbid and returns at once.
    if (!IsHtPhyMode(pPort->CommonCfg.PhyMode)) return;
    const bool aBand = pPort->Channel > 14;
    if (aBand && pAd->HwCfg.NicConfig2.field.bDisableBW40ForA) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                 "%s(): BW40 is NOT allowed in A band,Set pPort->CentralChannel = pPort->Channel;\n", __func__);
    } else if (!aBand && pAd->HwCfg.NicConfig2.field.bDisableBW40ForG) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                 "%s(): BW40 is NOT allowed in G band,Set pPort->CentralChannel = pPort->Channel;\n", __func__);
    } else {
        return;
    }
    // Central channel and width change together: a central channel away from the primary one would
    // still describe a 40 MHz link.
    pPort->CentralChannel = pPort->Channel;
    pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = BW_20;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "%s(): SET pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = BW_20\n",
             __func__);
}

// The bandwidth and central channel of an infrastructure link.
void InfraBandwidth(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry) {
    // Chooses values only: the result is left in CentralChannel and BBPCurrentBW, and
    // MlmeCntLinkUp passes both to AsicSwitchChannel straight afterwards. The two must agree,
    // which is why the 20 MHz outcomes set the central channel back to the primary one.
    const MLME_AUX& aux = pPort->MlmeAux;
    const DESIRED_HT_PHY& ht = pAd->StaActive.SupportedHtPhy;
    // A 40 MHz link is only possible where the port itself may use 40 MHz (the band limit above).
    const bool ap40 = ht.HtChannelWidth == 1 && pPort->CommonCfg.DesiredHtPhy.HtChannelWidth != BW_20;
    if (pAd->StaActive.SupportedVhtPhy.bVhtEnable) {
        UCHAR bw = BW_20;
        UCHAR location = 0;
        // Width 1 takes the central channel from the peer's element, for example primary channel
        // 36 with central channel 42 for 80 MHz. Width 0 leaves the choice between 20 and 40 MHz
        // to the HT settings and, for 40 MHz, uses the central channel the port already has.
        if (aux.VhtOperation.ChannelWidth == 1) {
            bw = BW_80;
            pPort->CentralChannel = aux.VhtOperation.ChannelCenterFreqSeg1;
            GetPrimaryChannelLocation(pAd, pPort->Channel, bw, pPort->CentralChannel, &location);
        } else if (aux.VhtOperation.ChannelWidth == 0) {
            bw = ap40 ? BW_40 : BW_20;
            location = ht.ExtChanOffset;
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "ERROR!! unsupported VhtOpInfo.ChannelWidth = %d\n",
                     aux.VhtOperation.ChannelWidth);
            // An unknown width: stay on the primary channel at 20 MHz rather than ask the firmware for a
            // central channel of 0, which it refuses.
            pPort->CentralChannel = pPort->Channel;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "%s, LINE_%d, Bandwidth = %d\n", __func__, __LINE__, bw);
        WRITE_PHY_CFG_BW(pAd, &pEntry->TxPhyCfg, bw);
        if (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable && pAd->bPerEntryBw) {
            pEntry->PerEntryBw = 0;
            pEntry->PerEntryBwMax = 0;
        } else {
            pEntry->PerEntryBw = bw;
            pEntry->PerEntryBwMax = 255;
        }
        pPort->BBPCurrentBW = bw;
        if (bw == BW_20) pPort->CentralChannel = pPort->Channel;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                 "%s, LINE_%d, channel switching to Primary channel = %d, bandwidth = %d, Central channel = %d, "
                 "PrimaryLocation = %d\n",
                 __func__, __LINE__, pPort->Channel, bw, pPort->CentralChannel, location);
        // This call has no effect, as the function's body is empty; the radio is moved by the
        // AsicSwitchChannel call in MlmeCntLinkUp.
        MlmeCntlSwitchNotifyStub(pAd, bw != BW_20 ? 1 : 0, pPort->CentralChannel, 1, location);
        return;
    }
    // Without VHT, 40 MHz also needs a central channel that differs from the primary one, such as
    // 6 with 8. Equal channels mean that no second half was found, and the link falls through to
    // 20 MHz.
    if (ap40 && pPort->CentralChannel != pPort->Channel) {
        // While both low bits of Feature11n are set, the current bandwidth is kept instead of
        // being raised to 40 MHz. MlmeCntLinkUp clears bit 1 after its channel switch, so this
        // hold does not last into the next link up unless the bit is set again.
        if ((pAd->Feature11n & 0x3) != 0x3) pPort->BBPCurrentBW = BW_40;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                 "1 !!!40MHz LINK UP !!! Control Channel = %d, Central Channel = %d \n", pPort->Channel,
                 pPort->CentralChannel);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                 "2 !!!40MHz LINK UP !!! Control Channel = %d, Central Channel = %d \n", pPort->Channel,
                 pPort->CentralChannel);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
             "%s - MultiChSts : 20Mhz, Assign pPort->Channel(%d), CentralChannel(%d) to pPort->ScaningChannel(%d)\n",
             __func__, pPort->Channel, pPort->CentralChannel, pPort->ScaningChannel);
    pPort->BBPCurrentBW = BW_20;
    pPort->CentralChannel = pPort->Channel;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "!!!20MHz LINK UP !!! \n");
}

// An IBSS link.
void AdhocBandwidth(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry) {
    // The ad hoc and infrastructure marks exclude each other. MlmeCntLinkDown picks its branch by
    // the ad hoc mark, so a stale one would tear down the wrong kind of link.
    pPort->OpStatusFlags |= fOP_STATUS_ADHOC_ON;
    pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
    const bool htIbss = pAd->StaCfg.bAdhocNMode && IsHtPhyMode(pPort->CommonCfg.PhyMode);
    DESIRED_HT_PHY& own = pPort->CommonCfg.DesiredHtPhy;
    const bool own40 = own.HtChannelWidth == 1;
    if (htIbss) {
        if (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable)
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "ADHOC is not support for VHT yet!!\n");
        // Only a joiner derives its central channel here, from its own extension setting; a
        // creator keeps the one the port already holds.
        if (pAd->AdhocJoiner) {
            MlmeSyncCheckBWOffset(pAd, pPort->Channel);
            if (own40) {
                // The centre of a 40 MHz pair lies two channel numbers from the primary channel:
                // primary 6 gives 8 with the extension above and 4 with it below.
                if (own.ExtChanOffset == EXTCHA_ABOVE)
                    pPort->CentralChannel = static_cast<UCHAR>(pPort->Channel + 2);
                else
                    pPort->CentralChannel = static_cast<UCHAR>(pPort->Channel == 14 ? 13 : pPort->Channel - 2);
            } else {
                pPort->CentralChannel = pPort->Channel;
            }
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
             "Adhoc MlmeCntLinkUp - bAdhocNMode=%d, AdhocMode=%d, MlmeAux.ChannelWidth = %d , ChannelWidth=%d, "
             "AdhocCreator=%d, AdhocJoiner=%d, CentralChannel=%d, Channel=%d\n",
             pAd->StaCfg.bAdhocNMode, pAd->StaCfg.AdhocMode, pAd->StaActive.SupportedHtPhy.HtChannelWidth,
             own.HtChannelWidth, pAd->AdhocCreator, pAd->AdhocJoiner, pPort->CentralChannel, pPort->Channel);
    if (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable)
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "ADHOC is not support for VHT yet!!\n");
    // A creator is judged by the active HT width, a joiner by the port's own configured width.
    // Either still needs an HT IBSS and a central channel apart from the primary one before 40 MHz
    // is used.
    const bool wide =
        (pAd->AdhocCreator && pAd->StaActive.SupportedHtPhy.HtChannelWidth == 1) || (pAd->AdhocJoiner && own40);
    if (htIbss && wide && pPort->CentralChannel != pPort->Channel) {
        pPort->BBPCurrentBW = BW_40;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                 "!!!40MHz Adhoc LINK UP !!! Control Channel = %d. Central = %d \n", pPort->Channel,
                 pPort->CentralChannel);
    } else {
        pPort->BBPCurrentBW = BW_20;
        // The port was set for 40 MHz but has no second channel. Its desired width, extension
        // offset and HT operation bits are all taken back, so that what the port states about
        // itself matches the 20 MHz it runs at.
        if (own40 && pPort->CentralChannel == pPort->Channel) {
            own.HtChannelWidth = BW_20;
            own.ExtChanOffset = EXTCHA_NONE;
            own.RecomWidth = 0;
            pPort->CommonCfg.AddHtInfo.AddHtInfo &=
                static_cast<UCHAR>(~(ADD_HT_INFO_EXT_CHAN_OFFSET_MASK | ADD_HT_INFO_RECOM_WIDTH));
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                     "The same control channel and central channel --> Roll back to BW = 20MHz  \n");
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "!!!20MHz Adhoc LINK UP !!! \n");
    }
    AsicSetCarrierDetectAction(pAd, 0, 0);
    pPort->RadarState = 0;
    pPort->CarrierState = 0;
    EDCA_PARM& edca = pPort->EdcaParm;
    // AsicSetEdcaParm receives this record soon after. An IBSS without HT marks it invalid; an HT
    // IBSS keeps parameters that are already valid, for instance those learned in the join, and
    // fills in the defaults only when there are none.
    if (!htIbss) {
        edca.bValid = FALSE;
    } else if (!edca.bValid) {
        edca.bValid = TRUE;
        for (ULONG i = 0; i < 4; ++i) {
            edca.Aifsn[i] = kAdhocAifsn[i];
            edca.Cwmin[i] = kAdhocCwmin[i];
            edca.Cwmax[i] = kAdhocCwmax[i];
            edca.Txop[i] = kAdhocTxop[i];
        }
    }
    // AdhocLinkDown passes over entries without this mark, so without it the peer's chip entry
    // would not be cleared when the IBSS ends.
    pEntry->ValidAsCLI = 1;
}

// The infrastructure half after the chip is programmed.
void InfraLinkUp(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, UCHAR wcid, bool disassocTimerWasPending) {
    if (disassocTimerWasPending && (pPort->MlmeAux.SsidLen != pPort->LastSsidLen ||
                                    !PlatformEqualMemory(pPort->MlmeAux.Ssid, pPort->LastSsid, pPort->LastSsidLen)))
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "NDIS_STATUS_MEDIA_DISCONNECT Event AA!\n");
    const UCHAR* b = pPort->PortCfg.Bssid;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
             "Link up:  Wcid = %d, pPort->PortCfg.Bssid = %02x %02x %02x %02x %02x %02x", wcid, b[0], b[1], b[2], b[3],
             b[4], b[5]);
    AsicUpdateRxWCIDTable(pAd, wcid, pPort->PortCfg.Bssid);
    LedCtrlSetLed(pAd, kLedLinkUp);
    // WEP has no handshake that would deliver a key after the association, so the configured
    // default key is programmed again for this link. For WPA-family ciphers nothing is installed
    // at this point. A default key index outside SharedKey falls back to key 0.
    if (IsWep(pPort->PortCfg.WepStatus)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "re-set WEP key\n");
        const UCHAR keyId = pPort->PortCfg.DefaultKeyId < SHARE_KEY_NUM ? pPort->PortCfg.DefaultKeyId : 0;
        AsicAddRemoveKey(pAd, pPort, 1, pPort->OwnMACAddressIdx, keyId, wcid, CIPHER_KEY_TYPE_GROUP,
                         &pPort->SharedKey[keyId], pPort->PortCfg.Bssid);
    }
    NdisCommonMappingPortToBssIdx(pPort, 255, 0);
    // Both templates copy PortCfg.Bssid and the port's current address, so they have to be built
    // again for each new access point, after CopyAuxToActive or the Wi-Fi Direct settings have
    // been put in place.
    MlmeCntComposePsPoll(pAd, pPort);
    MlmeCntComposeNullFrame(pAd, pPort);
    // Synchronising to the access point's beacons is left out when the port runs a group owner or
    // when bHoldBssSync is set; link down honours the same hold before it disables
    // synchronisation.
    if (!pPort->bP2pGoStarted && !pAd->bHoldBssSync) AsicEnableBssSync(pAd, pPort->CommonCfg.BeaconPeriod);
    pPort->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
    pPort->bLinkUpLed = 1;

    // The flag is tested before it is set: the first link completes the operating system's connect
    // request, and a later link up that finds it still set is reported as the end of a roam.
    // Setting it earlier would leave the connect request without its completion.
    if (pPort->MlmeAux.bStaCanRoam) {
        PlatformIndicateRoamingCompletion(pAd, pPort, 0, kIndicateTagLinkUpRoam);
    } else {
        PlatformIndicateConnectionCompletion(pAd, pPort, 0, kIndicateTagLinkUpConnect);
        pPort->MlmeAux.bStaCanRoam = TRUE;
        pAd->bConnectRequestPending = 0;
        // The operating system's request has its link: no later scan count may give it up.
        pAd->bConnectWaitCompletion = 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "STA can roam now!!\n");
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
             "TONDIS:  Info Link UP, PlatformIndicateConnectionCompletion  [%02x:%02x:%02x:%02x:%02x:%02x]\n", b[0],
             b[1], b[2], b[3], b[4], b[5]);

    if (pPort->WscControl.WscState == 0 && (pAd->LedMode & 0x7F) == 9 && pPort->PortCfg.AuthMode == 1 &&
        IsWep(pPort->PortCfg.WepStatus)) {
        const ULONG idx = BssTableSearch(pAd, pPort, &pAd->ScanTab, pPort->PortCfg.Bssid, pPort->Channel);
        if (idx != BSS_NOT_FOUND && IsWep(pAd->ScanTab.BssEntry[idx].WepStatus)) {
            LedCtrlSetLed(pAd, LED_NORMAL_CONNECTION_WITH_SECURITY);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "%s: LED_NORMAL_CONNECTION_WITH_SECURITY\n", __func__);
        }
    }

    // The window sits in bits 8-15: a BACapability of 0x00014000 gives 0x40, a window of 64, and
    // also has bit 16 set, so the block-ack entries below are made.
    const UCHAR baWin = static_cast<UCHAR>((pPort->CommonCfg.BACapability >> 8) & 0xFF);
    PLATFORM_RW_LOCK_STATE lockState{};
    // The address, state and window change under the table's write lock, so that a reader holding
    // the lock never meets a half-filled entry. Aid receives the WCID here; the association ID the
    // access point gave out is kept in StaActive.Aid.
    PlatformAcquireWriteLock(&pAd->MacTabPool.MacTabLock, &lockState);
    PlatformMoveMemory(pEntry->Addr, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    PlatformMoveMemory(pEntry->PairwiseKey.BssId, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    pEntry->Aid = wcid;
    pEntry->pAd = pAd;
    pEntry->ValidAsCLI = 1;
    pEntry->Sst = SST_ASSOC;
    pEntry->AuthState = SST_ASSOC;
    pEntry->BaSizeInUse = baWin;
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);

    // Each TID gets a parked originator entry, and its bit in TXBAbitmap records that the entry
    // exists: TID 3 sets 0x0008. This needs both the automatic block-ack bit and an HT link.
    if ((pPort->CommonCfg.BACapability & kBaCapAutoBa) && pAd->StaActive.SupportedHtPhy.bHtEnable == 1) {
        for (UCHAR tid = 0; tid < NUM_OF_TID; ++tid) {
            BATableInsertEntry(pAd, pPort, wcid, 0, 0, tid, baWin, Originator_Parked, FALSE);
            pEntry->TXBAbitmap |= static_cast<USHORT>(1u << tid);
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "ClientStatusFlags = %x!\n", pEntry->ClientStatusFlags);
    if (pPort->MlmeAux.QuorinIeFlags != 0) {
        pEntry->ClientStatusFlags |= fCLIENT_STATUS_QUORIN_IE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "--->Assoc with Quorin Chipset \n");
    }
}

// The ad hoc half after the chip is programmed.
void AdhocLinkUp(PADAPTER pAd, PPORT pPort, UCHAR wcid) {
    pPort->OpStatusFlags &= ~kOpStatusAdhocHtMark;
    if (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "ADHOC is not support for VHT yet!!\n");
    } else if (pAd->StaCfg.bAdhocNMode && IsHtPhyMode(pPort->CommonCfg.PhyMode)) {
        pPort->CommonCfg.AddHtInfo.ControlChan = pPort->Channel;
    } else {
        // An IBSS without HT is 20 MHz wide, so its central channel is the primary one; the
        // channel switch at the end of link up uses this value.
        pPort->CentralChannel = pPort->Channel;
    }
    NdisCommonMappingPortToBssIdx(pPort, 255, 0);
    MgntPktSendBeacon(pPort);
    // With 802.11h in force on a channel above 14, beacon synchronisation is not started here; on
    // channels 1 to 14, or without 802.11h, it starts at once.
    if (!pPort->bIEEE80211H || pPort->Channel <= 14) ApAsicEnableBssSync(pAd);

    // A one-time request: the flag is cleared before the key goes in, so the next IBSS link up
    // does not program the key again unless someone asks for it. Without a request the function
    // ends here.
    if (!pPort->bRestoreGroupKey) return;
    pPort->bRestoreGroupKey = 0;
    const UCHAR keyId = pPort->PortCfg.DefaultKeyId < SHARE_KEY_NUM ? pPort->PortCfg.DefaultKeyId : 0;
    CIPHER_KEY& key = pPort->SharedKey[keyId];
    if (pPort->PortCfg.AuthMode == kDot11AuthRsnaPsk) {
        // The same group key goes back in: its transmit counter goes on from where it was, never from 0
        // (a packet number used twice under one key).
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "adhoc, restore tx group key...\n");
        const UCHAR ownWcid = MacTabGetWcidByRole(pPort, 7);
        AsicAddRemoveKey(pAd, pPort, 1, pPort->OwnMACAddressIdx, keyId, ownWcid, CIPHER_KEY_TYPE_PAIRWISE, &key,
                         pPort->PortCfg.Bssid);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "adhoc, restore wep key...\n");
        // Never the key itself in a trace: its first bytes are written as a fixed mask.
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "addkey, key index = %d, key = %02x, %02x, %02x\n", keyId,
                 kTraceKeyMask, kTraceKeyMask, kTraceKeyMask);
        // The WEP key is bound to the peer's WCID, so the receive entry for that WCID is written
        // first and the key follows.
        AsicUpdateRxWCIDTable(pAd, wcid, pPort->PortCfg.Bssid);
        AsicAddRemoveKey(pAd, pPort, 1, pPort->OwnMACAddressIdx, keyId, wcid, CIPHER_KEY_TYPE_GROUP, &key,
                         pPort->PortCfg.Bssid);
    }
}

// The entry's transmit PHY word from the port's highest one.
void EntryTxPhyCfg(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry) {
    // Runs after RAInit and also when automatic rate switching is off, so each link starts from
    // the port's highest rate. The fields are copied one by one and then corrected for
    // combinations that cannot be sent. The bandwidth is among them and replaces what
    // InfraBandwidth wrote in the VHT case.
    const ULONG* pMax = &pPort->CommonCfg.MaxPhyCfg;
    ULONG* pTx = &pEntry->TxPhyCfg;
    WRITE_PHY_CFG_MODE(pAd, pTx, READ_PHY_CFG_MODE(pAd, pMax));
    WRITE_PHY_CFG_MCS(pAd, pTx, READ_PHY_CFG_MCS(pAd, pMax));
    WRITE_PHY_CFG_BW(pAd, pTx, READ_PHY_CFG_BW(pAd, pMax));
    WRITE_PHY_CFG_STBC(pAd, pTx, READ_PHY_CFG_STBC(pAd, pMax));
    WRITE_PHY_CFG_SHORT_GI(pAd, pTx, READ_PHY_CFG_SHORT_GI(pAd, pMax));
    const ULONG mcs = READ_PHY_CFG_MCS(pAd, pTx);
    // MCS 32 is sent with the long guard interval only, whatever the port's highest configuration
    // says.
    if (mcs == 32) WRITE_PHY_CFG_SHORT_GI(pAd, pTx, 0);
    // Space-time block coding spreads one stream over two antennas, so it stays on only when the
    // configuration asks for it and more than one transmit path exists.
    if (!(READ_PHY_CFG_STBC(pAd, pTx) == 1 && pAd->HwCfg.AntCfgNic.field.TxPath > 1)) WRITE_PHY_CFG_STBC(pAd, pTx, 0);
    if (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable) {
        if (READ_PHY_CFG_NSS(pAd, pTx) == 0) WRITE_PHY_CFG_STBC(pAd, pTx, 0);
    } else if (mcs > 7) {  // MCS 32 included
        // HT MCS 8 and above use two or more streams, so block coding is dropped there: MCS 7 may
        // keep it, MCS 8 may not.
        WRITE_PHY_CFG_STBC(pAd, pTx, 0);
    }
    pPort->LinkPhyCfg = pEntry->TxPhyCfg;
}

// An EAP-Request/Identity held while the link was not up goes to the MLME now.
void ReplayHeldEapIdentity(PADAPTER pAd, PPORT pPort, UCHAR wcid) {
    // The hold ends even when no frame is waiting, since from now on the link can take such frames
    // directly.
    pPort->bQueueEapIdentity = 0;
    if (pPort->QueuedEapIdentityLen == 0) return;
    // The upper bits of the stored length are not part of the length, and how many there are
    // depends on the chip generation. A stored 0x5123 reads as 0x1123 (4387) on generation 2 and
    // as 0x0123 (291) on the others. The result is then cut to the holding buffer, so the enqueue
    // never reads past it.
    const ULONG lenMask = pAd->chipCap.ChipGeneration == 2 ? 0x3FFF : 0x0FFF;
    ULONG len = pPort->QueuedEapIdentityLen & lenMask;
    if (len > sizeof(pPort->QueuedEapIdentity)) len = sizeof(pPort->QueuedEapIdentity);
    const CHAR rssi = pPort->RssiSample.LastRssi[0];
    MlmeEnqueueForRecv(pAd, pPort, wcid, rssi, pPort->RssiSample.LastRssi[1], pPort->RssiSample.LastRssi[2], len,
                       pPort->QueuedEapIdentity);
    // Clearing the length marks the buffer as empty; otherwise the next link up would hand the
    // same frame to the MLME again.
    pPort->QueuedEapIdentityLen = 0;
    pAd->Counter.RxFrameCount++;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "%s: Indicate the queued EAP-Identify packet.\n", __func__);
}

}  // namespace

// Does nothing: the casts only keep the compiler from warning about unused parameters.
// InfraBandwidth still calls it, so the signature must stay in step with that call.
void MlmeCntlSwitchNotifyStub(PADAPTER pAd, UCHAR Width, UCHAR Channel, UCHAR bHt, UCHAR ExtOffset) {
    (void)pAd;
    (void)Width;
    (void)Channel;
    (void)bHt;
    (void)ExtOffset;
}

// The template needs the association ID, the BSSID and the port's own address, so it is valid only
// after an association and has to be rebuilt for each one.
void MlmeCntComposePsPoll(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "MlmeCntComposePsPoll\n");
    PSPOLL_FRAME& f = pPort->PsPollFrame;
    PlatformZeroMemory(&f, sizeof(f));
    f.FC = kFcPsPoll;
    // A PS-Poll carries the AID where other frames carry a duration, and 802.11 requires its two
    // top bits to be set: AID 5 is sent as 0xC005.
    f.Aid = static_cast<USHORT>(pPort->MlmeAux.Aid | kAidTopBits);
    PlatformMoveMemory(f.Bssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    PlatformMoveMemory(f.Ta, pPort->CurrentAddress, MAC_ADDR_LEN);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
             "MlmeCntComposePsPoll : pAd->MlmeAux.Aid = 0x%x, pPort->PsPollFrame.Aid = 0x%x\n", pPort->MlmeAux.Aid,
             f.Aid);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
             "MlmeCntComposePsPoll : pPort->PsPollFrame.Bssid = %02x %02x %02x %02x %02x %02x\n", f.Bssid[0],
             f.Bssid[1], f.Bssid[2], f.Bssid[3], f.Bssid[4], f.Bssid[5]);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
             "MlmeCntComposePsPoll : pPort->PsPollFrame.Ta = %02x %02x %02x %02x %02x %02x\n", f.Ta[0], f.Ta[1],
             f.Ta[2], f.Ta[3], f.Ta[4], f.Ta[5]);
}

// For a frame to the distribution system, address 1 is the receiving access point, address 2 the
// sender and address 3 the final destination. A null frame is meant for the access point itself,
// so the BSSID stands in both 1 and 3.
void MlmeCntComposeNullFrame(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    HEADER_802_11& f = pPort->NullFrame;
    PlatformZeroMemory(&f, sizeof(f));
    f.FC = kFcNullToDs;
    PlatformMoveMemory(f.Addr1, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    PlatformMoveMemory(f.Addr2, pPort->CurrentAddress, MAC_ADDR_LEN);
    PlatformMoveMemory(f.Addr3, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
}

// The order matters: find the peer's entry, copy what was learned, limit and choose the bandwidth,
// program the chip, then fill the entry and tell the operating system, and only after that start
// WPS, replay a held frame and adjust a running access point. The peer's MAC-table entry must
// already exist, as this function fills it but does not create it.
void MlmeCntLinkUp(PPORT pPort, UCHAR BssType) {
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    PADAPTER pAd = pPort->pAd;

    PMAC_TAB_ENTRY pApEntry = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    const UCHAR apWcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP);
    pAd->bOsScanRequested = 0;
    pPort->ChannelQuality = kBeaconHealthStart;
    pAd->ThirtySecRxCnt = kThirtySecTrafficStart;
    pPort->LinkCounter[0] = pPort->LinkCounter[1] = 0;
    pPort->PeerDelBACount = 0;  // the aggregation restore of the one-second work counts per link
    pAd->TrackInfo.CountDowntoPsm = kPsmHoldTicks;

    BOOLEAN disassocPending = FALSE;
    // Stops the disassociation timeout of the previous link from firing into the new one. Whether
    // it was still pending is passed to InfraLinkUp, which uses it only for a trace.
    PlatformCancelTimer(&pPort->Mlme.MlmeAssocDisAssocTimeoutTimerCallbackTimer, &disassocPending);

    // A Wi-Fi Direct client on the station port itself (port 0, type 1) has no client entry of its own: its
    // group owner is the port's peer-AP entry that the association made.
    UCHAR wcid = apWcid;
    // A Wi-Fi Direct client on a role port has its group owner's entry; on port 0 (Wi-Fi Direct on the one
    // station port) the group owner is the port's access point.
    if (pPort->PortSubtype == 1) {
        // An answer of 255 means no client entry. On port 0 the access point's WCID is then kept;
        // on another port 255 is taken over, and the entry lookup below decides whether link up
        // can go on.
        const UCHAR clientWcid = P2pGetClientWcid(pAd, pPort);
        if (clientWcid != 255 || pPort->PortNumber != 0) wcid = clientWcid;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
             "LinkUP(): Port(%d) Wcid=%d.  concurrent clients - 1'st Wcid=%d,  2'nd Wcid=%d\n", pPort->PortNumber, wcid,
             OtherPortWcid(pAd, pPort, PORT_TYPE_EXT_STA, ROLE_WLANIDX_AP),
             OtherPortWcid(pAd, pPort, PORT_TYPE_P2P_CLIENT, ROLE_WLANIDX_P2P_GO));

    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, wcid);
    // Without an entry the link cannot be completed, and the return comes before the connected
    // marks are set and before anything is indicated. The counters above have been reset and the
    // timeout timer cancelled by then.
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 wcid);
        return;
    }
    wcid = pEntry->wcid;

    // Before an IBSS comes up, the entry of the last network is removed so that its address and
    // keys do not linger beside the new peers. LastBssid is written near the end of each link up
    // and by an infrastructure link down; all zeros means there was no earlier network.
    if (BssType == BSS_TYPE_INDEPENDENT && !IsZeroAddr(pPort->LastBssid)) {
        PMAC_TAB_ENTRY pOld = MacTabFindEntryByAddr(pPort, pPort->LastBssid);
        if (pOld != nullptr) MacTableDeleteAndResetEntry(pAd, pPort, pOld->wcid, pPort->LastBssid, FALSE);
    }

    // StaActive exists once for the adapter, not once per port. While port 0 has a link, another
    // port must not copy its own values over it, so for that port this step is skipped.
    PPORT pPort0 = pAd->PortList[0];
    if (pPort->PortNumber == 0 || pPort0 == nullptr ||
        (pPort0->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) == 0)
        CopyAuxToActive(pAd, pPort);

    P2pCopySettingsWhenLinkup(pAd, pPort);

    Limit40MHz(pAd, pPort);

    if (pApEntry != nullptr)
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                 "!!! LINK UP !!(MaxRAmpduFactor=%d,)MpduDensity (CommonCfg=%d, StaActive=%d, )\n",
                 pApEntry->MaxRAmpduFactor, pPort->CommonCfg.MpduDensity,
                 (pAd->StaActive.SupportedHtPhy.AmpduParm & HT_AMPDU_DENSITY_MASK) >> HT_AMPDU_DENSITY_SHIFT);
    if (!pPort->SoftAP.bAPStart) MlmeNullAction(pAd, static_cast<PVOID>(nullptr));

    if (BssType == BSS_TYPE_INFRASTRUCTURE) {
        // The association response has just been heard from the access point: the beacon-loss check of the
        // one-second work, which may run as soon as the link is marked on, counts the silence from here,
        // not from the beacon time of an earlier link (or of none).
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        pAd->LastBeaconRxTime = static_cast<ULONGLONG>(now.QuadPart);
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        pPort->OpStatusFlags &= ~fOP_STATUS_ADHOC_ON;
        const MLME_AUX& aux = pPort->MlmeAux;
        // With a cached PMKID the 802.1X exchange is skipped and the access point may send the
        // first message of the 4-way handshake right after the association. For this one SSID, on
        // channels up to 14 and without VHT, link up pauses 15000 us (15 ms) so that the message
        // is received before the channel and the chip are reprogrammed.
        if (pAd->PmkidCount != 0 && pPort->PortCfg.AuthMode == kDot11AuthRsna && aux.SsidLen == sizeof(kPcacheSsid) &&
            PlatformEqualMemory(aux.Ssid, kPcacheSsid, sizeof(kPcacheSsid)) && !aux.bVhtValid && pPort->Channel <= 14 &&
            BssidInPmkidCache(pAd, aux.Bssid)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                     "%s: Use PMKID. Give 15 ms delay for rx 1'st message of 4 way\n", __func__);
            PlatformSleep(kPmkCacheDelayUs);
        }
        // InfraBandwidth has to come first, because the switch reads the central channel and
        // bandwidth it stores. Bit 1 of Feature11n is cleared only afterwards, since
        // InfraBandwidth still tests it.
        InfraBandwidth(pAd, pPort, pEntry);
        AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, FALSE);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "%s: Feature11n = 0x%0x, reset bit1\n", __func__,
                 pAd->Feature11n);
        pAd->Feature11n &= ~0x2u;
    } else {
        AdhocBandwidth(pAd, pPort, pEntry);
    }

    // The logo-test CPU check runs only under that test; its timer is armed once, for 60 s.
    if (pAd->OnTestingWHQL && pPort->PortType == PORT_TYPE_EXT_STA) {
        pAd->LogoTestCfg.WhckDataCntForPast40Sec = 0;
        pAd->LogoTestCfg.WhckDataCntForPast60Sec = 0;
        PlatformSetTimer(pPort, &pPort->WhckCPUCheckTimer, 60000);
    }
    AsicSetSlotTime(pAd, pPort, TRUE, pPort->Channel);
    // The record is final only now: CopyAuxToActive took it from the access point, and
    // AdhocBandwidth may have invalidated it or filled it with the defaults.
    AsicSetEdcaParm(pAd, pPort, &pPort->EdcaParm, TRUE);
    AsicUpdateProtect(pAd, 0, 63, TRUE, FALSE);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
             "!!! %s !!! (Infra=%d, AID=%d, ssid=%s, Channel=%d, CentralChannel = %d) (Density =%d, )n",
             BssType == BSS_TYPE_INFRASTRUCTURE ? "LINK UP" : "ADHOC LINK UP", BssType == BSS_TYPE_INFRASTRUCTURE,
             pAd->StaActive.Aid, "", pPort->Channel, pPort->CentralChannel, pPort->CommonCfg.MpduDensity);

    MlmeUpdateTxRates(pAd, pPort, TRUE);
    MlmeUpdateHtVhtTxRates(pAd, pPort, wcid);
    PlatformZeroMemory(pAd->LinkCounters, sizeof(pAd->LinkCounters));
    PlatformZeroMemory(&pPort->Statistics, sizeof(pPort->Statistics));

    LARGE_INTEGER now{};
    NdisGetCurrentSystemTime(&now);
    // A link to a group owner keeps its association time in the peer's entry, because it can exist
    // beside the station link, whose time is held once for the adapter in StaCfg.
    if (pEntry->WlanIdxRole == kP2pGroupOwnerRole)
        pEntry->AssocTime = static_cast<ULONGLONG>(now.QuadPart);
    else
        pAd->StaCfg.AssocTime = static_cast<ULONGLONG>(now.QuadPart);

    if (pPort->CommonCfg.TxPreamble != 0 && (pPort->MlmeAux.CapabilityInfo & kCapShortPreamble))
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "CNTL - !!! Set to short preamble!!!\n");
    pPort->RadarState = 0;

    if (BssType == BSS_TYPE_INFRASTRUCTURE)
        InfraLinkUp(pAd, pPort, pEntry, wcid, disassocPending != FALSE);
    else
        AdhocLinkUp(pAd, pPort, wcid);

    // The protection call before the rates used mode 0 as a neutral start. An HT link now applies
    // the operation mode and the non-greenfield mark learned from the network; a link without HT
    // keeps the neutral setting.
    if (pAd->StaActive.SupportedHtPhy.bHtEnable == 1) {
        AsicUpdateProtect(pAd, pAd->StaActive.SupportedHtPhy.OperaionMode, 60, FALSE,
                          pAd->StaActive.SupportedHtPhy.NonGfPresent);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "AP set OperaionMode = %d,  NonGfPresent = %d\n",
                 pAd->StaActive.SupportedHtPhy.OperaionMode, pAd->StaActive.SupportedHtPhy.NonGfPresent);
    }
    AsicSetTxOP(pAd, pPort, kTxOpDefault);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "AP set OperaionMode = %d,  NonGfPresent = %d\n",
             pAd->StaActive.SupportedHtPhy.OperaionMode, pAd->StaActive.SupportedHtPhy.NonGfPresent);
    if (!pPort->WscControl.WscSkipTurnOffLED) LedCtrlSetLed(pAd, kLedOn);

    if (pPort->CommonCfg.bAutoTxRateSwitch) {
        RAInit(pAd, pEntry);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "DRS: RAInit.....\n");
    }
    EntryTxPhyCfg(pAd, pPort, pEntry);

    pAd->CurrentWcid = wcid;
    pPort->LinkIdleCount[0] = pPort->LinkIdleCount[1] = 0;
    pAd->pNicCfg->bSecurityChanged = 0;
    pAd->IndicateMediaState = 0;
    pAd->AuthRetryCount = 0;
    pAd->AssocRetryCount = 0;
    pPort->LastIndicatedLinkSpeed = 0;
    PlatformIndicateLinkQuality(pAd, pPort->PortNumber);
    PlatformIndicateNewLinkSpeed(pAd, pPort->PortNumber, 0);

    // WEP and TKIP may not be used with HT aggregation, so when the check was requested and one of
    // them is in use, receive block-ack is marked to be disabled. With another cipher the mark
    // keeps its earlier value; without a request it is cleared. The request flag is used up either
    // way.
    if (pPort->bCheckCipherForRxBA) {
        const ULONG c = pPort->PortCfg.WepStatus;
        if (IsWep(c) || c == kCipherTkip) pPort->bNextDisableRxBA = 1;
    } else {
        pPort->bNextDisableRxBA = 0;
    }
    pPort->bCheckCipherForRxBA = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "!!!pPort->bNextDisableRxBA= %d \n", pPort->bNextDisableRxBA);
    PlatformMoveMemory(pPort->LastBssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN);

    // The state moves on before WscStartAction runs, so a second link up does not start the
    // exchange twice. The stall is 100000 us, so the rest of link up waits 100 ms here.
    if (pPort->WscControl.WscState == kWscStateLinkUp) {
        pPort->WscControl.WscState = kWscStateStartEap;
        pPort->WscControl.WscStatus = kWscStatusEapStart;
        PlatformCancelTimer(&pPort->Mlme.WscEapM2TimeoutTimer, nullptr);
        LedCtrlSetLed(pAd, kLedWps);
        PlatformStallExecution(kWpsStallUs);
        WscStartAction(pAd, pPort);
    }

    // Placed after the entry is filled and the connection has been indicated, so the
    // authentication that the frame starts finds a complete link.
    ReplayHeldEapIdentity(pAd, pPort, wcid);

    // Coexistence is marked only for an HT link on channels 1 to 14 whose peer sets bit 0 of its
    // extended capabilities. The port and adapter marks are set together, and the port's mark
    // keeps the channel marking from being repeated. Link down uses the same mark to undo it.
    if ((pPort->CommonCfg.BACapability & kBaCapCoexist) && pPort->Channel <= 14 &&
        pAd->StaActive.SupportedHtPhy.bHtEnable == 1 && (pPort->MlmeAux.ExtCapInfo[0] & 0x01) &&
        (pPort->OpStatusFlags & kOpStatusCoexist2040) == 0) {
        pAd->OpStatusFlags |= kOpStatusCoexist2040;
        pPort->OpStatusFlags |= kOpStatusCoexist2040;
        MlmeSyncMarkBgChannels(pAd);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "LinkUP AP supports 20/40 BSS COEX(=%llu) !!! \n",
                 static_cast<unsigned long long>(kOpStatusCoexist2040));
    }

    PPORT pAp = pAd->BeaconPort.pApGoPort;
    // An access point on the same adapter shares the radio and has to follow the station's
    // channel. An HT link compares the central channel too, a link without HT the PHY mode. With
    // the access point on channel 1 and the new link on 6 it is stopped and started again; if
    // nothing differs, only APStartUp runs.
    if (pAp != nullptr && pAp != pPort && pAp->SoftAP.bAPStart && pAd->OpMode != 3) {
        const bool ht = pAd->StaActive.SupportedHtPhy.bHtEnable == 1;
        const bool moved =
            pAp->LinkChannel != pPort->Channel || (pAp->bLinkHtEnable != 0) != ht ||
            (ht ? pAp->LinkCentralChannel != pPort->CentralChannel : pAp->LinkPhyMode != pPort->CommonCfg.PhyMode);
        if (moved) APStop(pAd, pAp);
        APStartUp(pAd, pAp);
    }

    // Records what this link runs on, in the same fields that the comparison above reads from the
    // access point's port.
    pPort->LinkChannel = pPort->Channel;
    pPort->LinkCentralChannel = pPort->CentralChannel;
    pPort->bLinkHtEnable = pAd->StaActive.SupportedHtPhy.bHtEnable;
    pPort->LinkPhyMode = pPort->CommonCfg.PhyMode;

    // Needed although the infrastructure path has switched before: stopping or starting the access
    // point may have touched the radio since. For an IBSS this is the first switch MlmeCntLinkUp
    // itself makes, as AdhocBandwidth only chooses the values. SetEDCCA follows the switch so that
    // it acts on the final channel.
    AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, FALSE);
    SetEDCCA(pPort);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Linkup End <======\n");
}
