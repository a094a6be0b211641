// The group owner's channel, HT capabilities, rate switching and EDCA set: what P2pStartGo runs before the
// first beacon, and the return to the operating channel after an off-channel action frame. Caller's
// context (MLME handler, command thread); no lock.
#include "driver/chip/bss_sync.h"
#include "driver/chip/edca.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_group.h"
#include "driver/sta/ht_cfg.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kExtAbove = 1;
constexpr UCHAR kExtBelow = 3;
// These are the lower halves of the 40 MHz pairs: the extension lies above and the centre is two
// channels up. Channel 36 gives centre 38, and channel 40, absent from both lists, reaches the
// same 38 from above.
constexpr UCHAR kAboveChannels5G[] = {36, 44, 52, 60, 100, 108, 116, 124, 132, 149, 157};
constexpr UCHAR k20OnlyChannels5G[] = {140, 165, 169, 173};
// Set or cleared by P2pSetGOTxRateSwitch in the adapter's OpStatusFlags, not the port's, so the
// last port configured decides it.
constexpr ULONG kOpStatusAutoRate = 0x40;

// True only when the infrastructure port exists, has its link up and is of the station subtype. A
// missing P2P controller counts as no link, which sends P2pSetDefaultGOHt to the owner's own
// channel rule.
bool StationLinkUp(PADAPTER pAd) {
    const PORT* p = pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pInfraPort : nullptr;
    return p != nullptr && (p->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 && p->PortSubtype == PORTSUBTYPE_STA;
}

template <size_t N>
bool OneOf(UCHAR v, const UCHAR (&list)[N]) {
    for (UCHAR c : list)
        if (c == v) return true;
    return false;
}

// Keeps the two HT elements in step: the width bit of the capabilities, and the low three bits of
// the operation element (extension offset in bits 0 and 1, width in bit 2). Those three bits are
// cleared first, so an offset from an earlier call can't mix with the new one. At 20 MHz the
// offset argument is ignored.
void SetWidth(AP_CFG& ap, bool b40, UCHAR offset) {
    if (b40) {
        ap.HtCapability.HtCapInfo |= HT_CAP_INFO_CHANNEL_WIDTH;
        ap.AddHtInfo.AddHtInfo =
            static_cast<UCHAR>((ap.AddHtInfo.AddHtInfo & ~0x07) | ADD_HT_INFO_RECOM_WIDTH | offset);
    } else {
        ap.HtCapability.HtCapInfo &= static_cast<USHORT>(~HT_CAP_INFO_CHANNEL_WIDTH);
        ap.AddHtInfo.AddHtInfo &= static_cast<UCHAR>(~0x07);
    }
}

}  // namespace

// Does something only if the port that P2pRunPort finds is a group owner; for any other it returns
// with the channel and the sync untouched. P2pAckReceivedHandle calls it once an invitation
// request is acknowledged.
void P2pBackToOpChannel(PADAPTER pAd, PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "%s.  ==> \n", __func__);
    PPORT pRun = P2pRunPort(pAd, pPort);
    if (pRun == nullptr || pRun->PortSubtype != PORTSUBTYPE_P2PGO) return;
    P2pGoSwitchChannel(pAd, pRun);
    // BSS sync is resumed after the channel state is restored, and only while the hardware absent
    // bit is clear; with the bit set it is left as it is.
    if (!P2pQueryHwAbsentBit(pAd)) AsicResumeBssSync(pAd);
}

// Derives the bandwidth from the two channel numbers alone: centre above control means extension
// above, centre below means extension below, equal means 20 MHz. With Channel 36, CentralChannel
// 38 takes the first branch and 36 the last. Both fields must therefore be set before the call.
void P2pGoSwitchChannel(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "BW = %d. Cha = %d . CenCha = %d. \n", pPort->BBPCurrentBW,
             pPort->Channel, pPort->CentralChannel);
    // The channel-switch notification is an empty step in this system: nothing is programmed here.
    if (pPort->CentralChannel > pPort->Channel) {
        // With both low bits of Feature11n set, the recorded bandwidth and the notification are
        // skipped. Bit 1 is cleared at the end, so a value of 3 becomes 1 and the next call does
        // record 40 MHz.
        if ((pAd->Feature11n & 3) != 3) {
            pPort->BBPCurrentBW = BW_40;
            MlmeCntlSwitchNotifyStub(pAd, 1, pPort->CentralChannel, 1, EXTCHA_ABOVE);
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 "!!!40MHz Lower LINK UP !!! Control Channel at Below. Central = %d \n", pPort->CentralChannel);
    } else if (pPort->CentralChannel < pPort->Channel) {
        if ((pAd->Feature11n & 3) != 3) {
            pPort->BBPCurrentBW = BW_40;
            MlmeCntlSwitchNotifyStub(pAd, 1, pPort->CentralChannel, 1, EXTCHA_BELOW);
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 "!!!40MHz Upper LINK UP !!! Control Channel at UpperCentral = %d \n", pPort->CentralChannel);
    } else {
        pPort->BBPCurrentBW = BW_20;
        MlmeCntlSwitchNotifyStub(pAd, 0, pPort->Channel, 0, 0);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "!!!20MHz LINK UP !!! \n");
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "%s: Feature11n = 0x%0x, reset bit1\n", __func__, pAd->Feature11n);
    pAd->Feature11n &= ~0x2u;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "<== BW = %d. Cha = %d . CenCha = %d. GroupOpChannel = %d. \n",
             pPort->BBPCurrentBW, pPort->Channel, pPort->CentralChannel, pPort->P2PCfg.GroupOpChannel);
}

// Fills the owner's HT elements in two passes. The first picks channel and width, from the station
// link if there is one, else from the band; the closing block then puts width and centre back to
// 20 MHz. A change to the starting width has to be made in that closing block, or it is
// overwritten.
void P2pSetDefaultGOHt(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    HT_CAPABILITY_IE& ht = ap.HtCapability;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pSetDefaultGOHt: OpStatusFlags = %08x, bHtEnable = %d\n",
             pPort->OpStatusFlags, pAd->StaActive.SupportedHtPhy.bHtEnable);
    PPORT pRun = P2pRunPort(pAd, pPort);
    // The running port's group channel replaces this port's before anything is derived from it.
    if (pRun != nullptr) c.GroupOpChannel = pRun->P2PCfg.GroupOpChannel;
    ht.HtCapInfo |= HT_CAP_INFO_SHORT_GI_20 | HT_CAP_INFO_SHORT_GI_40 | HT_CAP_INFO_TX_STBC;
    // Receive STBC is a multi-bit field, so it is cleared before 1 is written; a plain OR could
    // leave a larger stream count.
    ht.HtCapInfo = static_cast<USHORT>((ht.HtCapInfo & ~HT_CAP_INFO_RX_STBC_MASK) | (1u << HT_CAP_INFO_RX_STBC_SHIFT));
    // Exponent 2 announces a maximum A-MPDU length of 2^(13+2) - 1 = 32767 bytes.
    ht.AmpduParm = static_cast<UCHAR>((ht.AmpduParm & ~HT_AMPDU_FACTOR_MASK) | 2);
    ht.ExtHtCapInfo |= EXT_HT_CAP_PLUS_HTC | EXT_HT_CAP_RD_RESPONDER;
    ht.MCSSet[0] = 0xFF;
    ap.AddHtInfo.ControlChan = c.GroupOpChannel;
    // GroupBw is 1 for 20 MHz and 2 for 40 MHz throughout this method. Starting from 20 MHz lets
    // the branches below touch the width only when they choose 40.
    c.GroupBw = 1;
    SetWidth(ap, false, 0);

    if (StationLinkUp(pAd)) {
        // With the station linked, the port's present channel becomes both the operating and the
        // group channel, and the value chosen earlier is dropped.
        c.OperatingChannel = c.GroupOpChannel = pPort->Channel;
        ap.AddHtInfo.ControlChan = pPort->Channel;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "case 1 : STA port is connected \n");
        const DESIRED_HT_PHY& sta = pAd->StaActive.SupportedHtPhy;
        if (sta.bHtEnable) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "case 1-2 STA port uses 11n \n");
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "His ChannelWidth = %d, ExtChanOffset = %d\n",
                     sta.HtChannelWidth, sta.ExtChanOffset);
            SetWidth(ap, sta.HtChannelWidth != 0, static_cast<UCHAR>(sta.ExtChanOffset & 3));
            if (sta.HtChannelWidth != 0) {
                c.GroupBw = 2;
                pPort->BBPCurrentBW = BW_40;
            }
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "case 1-1:  STA port doesn't use 11n \n");
        }
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "case 2 : STA port is NOT connected. Use GO 's own rule. \n");
        pPort->BBPCurrentBW = BW_20;
        pPort->Channel = pPort->CentralChannel = c.GroupOpChannel;
        const UCHAR ch = c.GroupOpChannel;
        if (ch < 15) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "case 2-2 :  G Band   GroupOpChannel = %d \n", ch);
            // Channels above 11 stay at 20 MHz here. Below that the upper extension is tried
            // first, then the lower one: channel 6 tests centre 8, then centre 4. The lower try
            // needs channel 3 or more, since 2 - 2 would give channel 0.
            if (pAd->HwCfg.NicConfig2.field.bDisableBW40ForG != 0 || ch > 11) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "case 2-2-1 :   20MHz \n");
            } else if (MlmeCheckBw40EffectedChannel(pAd, static_cast<UCHAR>(ch + 2), ch)) {
                SetWidth(ap, true, kExtAbove);
                c.GroupBw = 2;
                pPort->CentralChannel = static_cast<UCHAR>(ch + 2);
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "case 2-2-2 :   40MHz EXTCHA_ABOVE \n");
            } else if (ch >= 3 && MlmeCheckBw40EffectedChannel(pAd, static_cast<UCHAR>(ch - 2), ch)) {
                SetWidth(ap, true, kExtBelow);
                c.GroupBw = 2;
                pPort->CentralChannel = static_cast<UCHAR>(ch - 2);
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "case 2-2-2 :   40MHz  EXTCHA_BELOW\n");
            } else {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "case 2-2-2 :   20MHz  EXTCHA_NONE\n");
            }
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "case 2-1 :  A Band   GroupOpChannel = %d \n", ch);
            if (pAd->HwCfg.NicConfig2.field.bDisableBW40ForA != 0) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "case 2-1-1 :  20MHz \n");
            } else {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "case 2-1-2 :   40MHz  \n");
                if (OneOf(ch, kAboveChannels5G)) {
                    SetWidth(ap, true, kExtAbove);
                    pPort->CentralChannel = static_cast<UCHAR>(ch + 2);
                    pPort->BBPCurrentBW = BW_40;
                    c.GroupBw = 2;
                } else if (!OneOf(ch, k20OnlyChannels5G)) {
                    // A 5 GHz channel in neither list is taken as the upper half of its pair: 153
                    // gives centre 151.
                    SetWidth(ap, true, kExtBelow);
                    pPort->CentralChannel = static_cast<UCHAR>(ch - 2);
                    pPort->BBPCurrentBW = BW_40;
                    c.GroupBw = 2;
                }
            }
        }
    }
    const ULONG rx = pAd->HwCfg.AntCfgNic.field.RxPath;
    // One receive path leaves only MCS 0 to 7 set here; the second path adds 8 to 15 and the third
    // 16 to 23.
    if (rx > 1) ht.MCSSet[1] = 0xFF;
    if (rx > 2) ht.MCSSet[2] = 0xFF;

    // The group owner always starts at 20 MHz.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "%s: GO start with 40MHz (%s)  \n", __func__, "no");
    c.GroupBw = 1;
    SetWidth(ap, false, 0);
    ht.MCSSet[0] = 0xFF;
    ap.AddHtInfo.ControlChan = c.OperatingChannel;
    pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = 0;
    pPort->CommonCfg.DesiredHtPhy.ShortGIfor40 = 0;
    // Equal channel and centre make a following P2pGoSwitchChannel take its 20 MHz branch.
    pPort->Channel = pPort->CentralChannel = c.GroupOpChannel;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "P2pSetDefaultGOHt===> SIGMA ON. BW is 0. Cha = %d, CenCha = %d  \n", pPort->Channel,
             pPort->CentralChannel);
    c.GroupCentralChannel = pPort->CentralChannel;
}

void P2pSetGOTxRateSwitch(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "(Port#%d) P2pSetGOTxRateSwitch: OpStatusFlags = %08x\n",
             pPort->PortNumber, pPort->OpStatusFlags);
    static constexpr UCHAR kRates[] = {2, 4, 11, 12, 18, 22, 24, 36, 48, 72, 96, 108};
    ULONG n = 0;
    // The mask strips the basic-rate flag, so 0x82 counts as rate 2 (1 Mbit/s in units of 500
    // kbit/s). Zero or unknown entries don't count, and the loop stops at 12 entries or the
    // array's size, whichever is smaller.
    for (ULONG i = 0; i < sizeof(pPort->CommonCfg.SupRate) && i < 12; ++i)
        if (OneOf(static_cast<UCHAR>(pPort->CommonCfg.SupRate[i] & 0x7F), kRates)) ++n;
    // Switching needs at least two usable rates; with one or none there is nothing to switch
    // between.
    if (n > 1) {
        pAd->OpStatusFlags |= kOpStatusAutoRate;
        pPort->CommonCfg.bAutoTxRateSwitch = TRUE;
    } else {
        pAd->OpStatusFlags &= ~kOpStatusAutoRate;
        pPort->CommonCfg.bAutoTxRateSwitch = FALSE;
    }
}

void P2pSetGoEdcaParm(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr) return;
    EDCA_PARM& e = pPort->SoftAP.ApCfg.EdcaParm;
    // The four columns follow the 802.11 access category order: best effort, background, video,
    // voice.
    static constexpr UCHAR kAifsn[4] = {3, 7, 2, 2};
    // Contention windows are exponents: 4 stands for 2^4 - 1 = 15 slots and 10 for 1023.
    static constexpr UCHAR kCwmin[4] = {4, 4, 3, 2};
    static constexpr UCHAR kCwmax[4] = {10, 10, 4, 3};
    // TXOP limits count 32 microsecond units, so 94 is 3.008 ms and 47 is 1.504 ms; 0 allows one
    // frame exchange per access.
    static constexpr USHORT kTxop[4] = {0, 0, 94, 47};
    e.bValid = TRUE;
    for (int i = 0; i < 4; ++i) {
        e.Aifsn[i] = kAifsn[i];
        e.Cwmin[i] = kCwmin[i];
        e.Cwmax[i] = kCwmax[i];
        e.Txop[i] = kTxop[i];
    }
    // Passed on only after the whole set is filled and marked valid.
    AsicSetEdcaParm(pAd, pPort, &e, TRUE);
}
