// HT (category 7) and VHT (category 21) action frames, the SM power-save action the vendor request sends,
// the channel switch announced by a peer, the 20/40 BSS coexistence report to the access point and the
// overlapping-BSS scan parameters its beacons carry.
//
// Peer frames arrive as the whole frame from its 24-byte header (category at 24, action at 25, the first
// body byte at 26); a frame too short for the byte an action needs is ignored. Frames we send are built in
// an MLME buffer and handed to the management ring, which keeps its own copy.
//
// Everything here runs in the MLME handler or in the caller's (OID, beacon) context and takes no lock.
#include "driver/linkext/ht_action.h"
#include "driver/byte_order.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/radio_power.h"
#include "driver/datapath/xmit.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/mlme_ie.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

// Goes with the caller's line number into MlmeLocation, so that an MLME buffer taken here is
// tagged with the place that took it.
constexpr ULONG kFileNumber = 62;
constexpr ULONG kHdr = 24;
constexpr UCHAR kCategoryPublic = 4;
constexpr UCHAR kCategoryHt = 7;
constexpr UCHAR kCategoryVht = 21;
constexpr UCHAR kHtNotifyChannelWidth = 0;
constexpr UCHAR kHtSmPowerSave = 1;
constexpr UCHAR kHtInformationExchange = 8;
constexpr UCHAR kVhtCompressedBeamforming = 0;
constexpr UCHAR kVhtGroupIdManagement = 1;
constexpr UCHAR kVhtOperatingModeNotification = 2;
constexpr UCHAR kIe2040Coexist = 72;
constexpr UCHAR kIeIntolerantChannelReport = 73;
// Station indexes 0 to 31 are accepted. An index from a frame or a caller is held against this
// before it reaches the MAC table.
constexpr ULONG kWcidLimit = 32;
// The lowest P2PConnectState at which SendSMPSAction also records the new power-save mode in the
// port.
constexpr ULONG kP2pConnected = 30;
// 20/40 coexistence information bits and their overrides.
constexpr ULONG kCoexIntolerant = 0x02;
// Like the bit above, a value of BSSCoexist2040, whose low byte goes out unchanged as the body of
// the coexistence element.
constexpr ULONG kCoexWidthRequest = 0x04;
// The kCtrl bits are read from Bss2040CoexistCtrl. The four force and clear bits are tested one
// after the other in Update2040CoexistFrameAndNotify and the first one set decides. The
// fixed-report bit is independent of them and matters only to BuildIntolerantChannelRep.
constexpr ULONG kCtrlForceIntolerant = 0x02;
constexpr ULONG kCtrlForceWidthRequest = 0x04;
constexpr ULONG kCtrlClearIntolerant = 0x08;
constexpr ULONG kCtrlClearWidthRequest = 0x10;
constexpr ULONG kCtrlFixedReport = 0x40;
// The regulatory classes of the intolerant-channel report, in report order.
constexpr UCHAR kReportClasses[] = {0, 11, 12, 32, 33, 54, 55};

// Also covers a null adapter or element, so a caller that got a port back may read Elem without a
// test of its own. The result is null for an empty port slot too.
PPORT PortOfElem(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || Elem == nullptr || Elem->PortNumber >= MAX_NUM_OF_PORTS) return nullptr;
    return pAd->PortList[Elem->PortNumber];
}

// Accepts a null port, which lets callers pass pAd->PortList[0] straight in and test only the
// entry they get back.
PMAC_TAB_ENTRY PeerOf(PPORT pPort, UCHAR Wcid) {
    if (pPort == nullptr || Wcid >= kWcidLimit) return nullptr;
    return MacTabFindEntryByWcid(pPort, Wcid);
}

// The function name and line come in as arguments because __func__ and __LINE__ used in here would
// name this helper and not the place where the lookup failed.
void TraceNoEntry(const char* fn, int line, UCHAR Wcid) {
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", fn, line, Wcid);
}

// The buffer belongs to the caller, who must end every path with either SendAndFree or
// MlmeFreeMemory. Null means the allocation failed and there is nothing to free.
PUCHAR TakeBuffer(PADAPTER pAd, ULONG Line) {
    PVOID p = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, Line), &p) != NDIS_STATUS_SUCCESS) return nullptr;
    return static_cast<PUCHAR>(p);
}

// Ends the ownership that TakeBuffer gave: the buffer is freed whatever the request returned, and
// the caller learns nothing of a failed send. pFrame must not be touched afterwards.
void SendAndFree(PADAPTER pAd, PUCHAR pFrame, ULONG Length) {
    NdisCommonMiniportMMRequest(pAd, pFrame, Length, 0);
    MlmeFreeMemory(pAd, pFrame);
}

// Reads what this port itself announces, which can be 40 MHz while the present link runs at 20
// MHz. PeerNotifyChannelWidth depends on that difference.
bool PortAnnounces40(const PORT* pPort) {
    return (pPort->CommonCfg.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH) != 0;
}

// Changes the transmit setting of this one peer; the port's own width stays as it is.
void SetPeerBw(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, ULONG Bw) { WRITE_PHY_CFG_BW(pAd, &pEntry->TxPhyCfg, Bw); }

// Picks the width we send to this peer with. Width 0 gives 20 MHz at once. For any other value the
// link's width decides first: 40 MHz if the link already has it, no change if only our announced
// capability has it, and 20 MHz if neither does.
void PeerNotifyChannelWidth(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, UCHAR Wcid, UCHAR Width) {
    if (pPort->PortType == PORT_TYPE_EXT_AP) return;
    // On a link without HT there is no HT width to change, so the notice is dropped before the
    // peer's setting is touched.
    if (!pAd->StaActive.SupportedHtPhy.bHtEnable) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
                 "ACTION -Ignore HT Notify Channel BW when link as legacy mode. Wcid=%d, BW = %d---> \n", Wcid, Width);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "ACTION - HT Notify Channel bandwidth action----> \n");
    if (Width == 0) {
        SetPeerBw(pAd, pEntry, BW_20);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "ACTION - Set wicd = %d to use BW = 0---> \n", Wcid);
    } else if (pAd->StaActive.SupportedHtPhy.HtChannelWidth == BW_40) {
        SetPeerBw(pAd, pEntry, BW_40);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
                 "ACTION - HT Notify Channel bandwidth - Link up as 40MHz, can set BW as 1 immediately. \n");
    } else if (PortAnnounces40(pPort)) {
        // Widening needs a new association; nothing changes until then.
        if (pPort->PortType == PORT_TYPE_EXT_STA) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
                     "ACTION - Link Downd and Reassociate as 40MHz - because my HT capability is 40MHz.---> \n");
        }
    } else {
        SetPeerBw(pAd, pEntry, BW_20);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
                 "ACTION - HT Notify Channel bandwidth - HT capability is 20MHZ. Keep as 20Mhz \n");
    }
}

}  // namespace

// ---- HT action frames ----------------------------------------------------------------------------------

void PeerHTAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    // A non-null port also proves that Elem is usable, which the reads below rely on.
    PPORT pPort = PortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    const UCHAR Wcid = Elem->Wcid;
    PMAC_TAB_ENTRY pEntry = PeerOf(pPort, Wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, Wcid);
        return;
    }
    // The action is byte 25, so 26 bytes are needed to read it. The cases that use a body byte ask
    // for 27 themselves.
    if (Elem->MsgLen < kHdr + 2) return;
    const UCHAR action = Elem->Msg[kHdr + 1];
    switch (action) {
        case kHtNotifyChannelWidth:
            if (Elem->MsgLen < kHdr + 3) return;
            PeerNotifyChannelWidth(pAd, pPort, pEntry, Wcid, Elem->Msg[kHdr + 2]);
            break;
        case kHtSmPowerSave: {
            if (Elem->MsgLen < kHdr + 3) return;
            const UCHAR control = Elem->Msg[kHdr + 2];
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "ACTION - SMPS action----> \n");
            // Bit 0 switches power save on and bit 1 selects the dynamic kind, so bit 1 counts
            // only when bit 0 is set: 0x00 and 0x02 give disabled, 0x01 static and 0x03 dynamic.
            // SendSMPSAction writes the same encoding.
            if ((control & 0x01) == 0) {
                pEntry->MmpsMode = MMPS_DISABLE;
            } else if ((control & 0x02) == 0) {
                pEntry->MmpsMode = MMPS_STATIC;
            } else {
                pEntry->MmpsMode = MMPS_DYNAMIC;
            }
            break;
        }
        case kHtInformationExchange:
            // This action is only traced. The length test keeps the trace from reading a body byte
            // the frame does not have, and 0 is printed in its place.
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "ACTION - HT Information Exchange= %x----> \n",
                     Elem->MsgLen > kHdr + 2 ? Elem->Msg[kHdr + 2] : 0);
            break;
        default:  // beamforming feedback and the rest: nothing to do
            break;
    }
}

// Tells the peer at Wcid which SM power-save mode we use. The buffer is taken before the peer is
// looked up, so a failed lookup has to give it back.
void SendSMPSAction(PADAPTER pAd, PPORT pPort, UCHAR Wcid, UCHAR SmpsMode) {
    if (pAd == nullptr || pPort == nullptr) return;
    PUCHAR f = TakeBuffer(pAd, __LINE__);
    if (f == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "BA - %s() allocate memory failed \n", __func__);
        return;
    }
    PMAC_TAB_ENTRY pEntry = PeerOf(pPort, Wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, Wcid);
        MlmeFreeMemory(pAd, f);
        return;
    }
    // Reached only once both a buffer and a peer are at hand, so a call that cannot send leaves
    // the power state alone.
    LeavePM4(pAd);
    LeavePM5(pAd);
    ActionFrameHeaderInit(pAd, pPort, f, pEntry->Addr, pPort->PortCfg.Bssid);
    f[kHdr] = kCategoryHt;
    f[kHdr + 1] = kHtSmPowerSave;
    // Both values start as "disabled", so a mode outside the three cases is sent as disabled too.
    UCHAR control = 0;
    UCHAR mimoPs = 0;  // the port's own encoding: 1 static, 3 dynamic, 0 disabled
    switch (SmpsMode) {
        case MMPS_STATIC:
            control = 0x01;
            mimoPs = 1;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "HT - MMPS_STATIC( %d )  \n", SmpsMode);
            break;
        case MMPS_DYNAMIC:
            control = 0x03;
            mimoPs = 3;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "HT - MMPS_DYNAMIC( %d )  \n", SmpsMode);
            break;
        case MMPS_DISABLE:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "HT - MMPS_ENABLE( %d )  \n", SmpsMode);
            break;
        default:
            break;
    }
    f[kHdr + 2] = control;
    // The frame goes out in any P2P state; only the port's own record of the mode depends on the
    // state having reached kP2pConnected.
    if (pPort->P2PCfg.P2PConnectState >= kP2pConnected) pPort->CommonCfg.MimoPs = mimoPs;
    SendAndFree(pAd, f, SMPS_ACTION_FRAME_LENGTH);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "HT - SendSMPSAction( %d )  \n", SmpsMode);
}

// ---- channel switch ------------------------------------------------------------------------------------

BOOLEAN ChannelSwitchSanityCheck(PADAPTER pAd, UCHAR Wcid, UCHAR NewChannel, UCHAR Secondary) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "!!!ChannelSwitchSanityCheck !!! NewChannel = %d. \n", NewChannel);
    if (pAd == nullptr || Wcid >= kWcidLimit) return FALSE;
    // A 40 MHz pair is centred two channels from its control channel, so these limits keep the
    // centre between 3 and 9. Channel 7 with the extension above passes (centre 9) and 8 fails;
    // channel 5 with it below passes (centre 3) and 4 fails. EXTCHA_NONE meets neither test and
    // leaves the decision to the channel list.
    if (NewChannel > 7 && Secondary == EXTCHA_ABOVE) return FALSE;
    if (NewChannel < 5 && Secondary == EXTCHA_BELOW) return FALSE;
    return MlmeSyncIsValidChannel(pAd, NewChannel) ? TRUE : FALSE;
}

// Takes over a switch announced by the peer at Wcid, for port 0 only. It updates the port's
// channel, centre and width and then the peer's transmit width; this function itself makes no call
// to retune the radio. An unknown peer or a refused channel leaves all of them unchanged.
void ChannelSwitchAction(PADAPTER pAd, UCHAR Wcid, UCHAR NewChannel, UCHAR Secondary) {
    if (pAd == nullptr) return;
    PPORT pPort = pAd->PortList[0];
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
             "SPECTRUM - ChannelSwitchAction(NewChannel = %d , Secondary = %d)  \n", NewChannel, Secondary);
    PMAC_TAB_ENTRY pEntry = PeerOf(pPort, Wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, Wcid);
        return;
    }
    if (!ChannelSwitchSanityCheck(pAd, Wcid, NewChannel, Secondary)) return;
    if (Secondary == EXTCHA_NONE) {
        pPort->BBPCurrentBW = BW_20;
        pPort->Channel = NewChannel;
        // At 20 MHz the centre is the control channel itself.
        pPort->CentralChannel = pPort->Channel;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "!!!20MHz   !!! \n");
    } else if ((Secondary == EXTCHA_ABOVE || Secondary == EXTCHA_BELOW) && PortAnnounces40(pPort)) {
        pPort->Channel = NewChannel;
        pPort->BBPCurrentBW = BW_40;
        if (Secondary == EXTCHA_ABOVE) {
            // With the second channel above, the centre lies two higher: control channel 6 gives
            // 8.
            pPort->CentralChannel = static_cast<UCHAR>(pPort->Channel + 2);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
                     "!!!40MHz Lower LINK UP !!! Control Channel at Below. Central = %d \n", pPort->CentralChannel);
        } else {
            // With the second channel below, the centre lies two lower: control channel 11 gives
            // 9. The check has refused channels under 5 here, so the subtraction cannot wrap.
            pPort->CentralChannel = static_cast<UCHAR>(pPort->Channel - 2);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
                     "!!!40MHz Upper LINK UP !!! Control Channel at UpperCentral = %d \n", pPort->CentralChannel);
        }
    }
    // Takes the width from the port, so it has to come after the branches that set it.
    SetPeerBw(pAd, pEntry, pPort->BBPCurrentBW);
}

// ---- 20/40 BSS coexistence -----------------------------------------------------------------------------

ULONG BuildIntolerantChannelRep(PADAPTER pAd, PPORT pPort, PUCHAR pBuf) {
    // Returns the number of bytes written at pBuf, 0 when there is nothing to report. Building the
    // report uses up the records it covers, so a second call reports only channels noted since.
    if (pAd == nullptr || pPort == nullptr || pBuf == nullptr) return 0;
    // The fixed report is a single element for class 0 and channel 3; its length of 2 counts the
    // class byte and one channel. The port's list is neither read nor cleared on this path.
    if (pPort->CommonCfg.Bss2040CoexistCtrl & kCtrlFixedReport) {
        pBuf[0] = kIeIntolerantChannelReport;
        pBuf[1] = 2;
        pBuf[2] = 0;
        pBuf[3] = 3;
        return 4;
    }
    // A reference, because the loop below clears bValid in the port's own records.
    INTOLERANT_CHANNEL_LIST& list = pPort->IntolerantChannelList;
    ULONG len = 0;
    for (const UCHAR regClass : kReportClasses) {
        // Takes at most one channel per record, so the array must be no shorter than list.Entry.
        UCHAR channels[MAX_INTOLERANT_CHANNELS];
        ULONG n = 0;
        for (INTOLERANT_CHANNEL_RECORD& r : list.Entry) {
            if (!r.bValid || r.OperatingClass != regClass) continue;
            // Cleared for duplicates as well, so no record of this class is left for the next
            // report. A record whose class is not in kReportClasses is passed over and stays
            // valid.
            r.bValid = FALSE;
            const UCHAR ch = static_cast<UCHAR>(r.Channel);
            bool seen = false;
            for (ULONG i = 0; i < n; ++i) seen = seen || channels[i] == ch;
            if (!seen) channels[n++] = ch;
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "ACT - BuildIntolerantChannelRep , Total Channel number = %d \n",
                 n);
        // A class without channels gets no element, so an empty list ends with length 0, which
        // Send2040CoexistAction takes as nothing to report.
        if (n == 0) continue;
        pBuf[len] = kIeIntolerantChannelReport;
        // The length counts the class byte and the channels. Records of class 12 for channels 1, 6
        // and 6 give the bytes 73, 3, 12, 1, 6, and len grows by 5.
        pBuf[len + 1] = static_cast<UCHAR>(1 + n);
        pBuf[len + 2] = regClass;
        PlatformMoveMemory(pBuf + len + 3, channels, n);
        len += 3 + n;
    }
    return len;
}

// Sends the coexistence bits as BSSCoexist2040 holds them now, so a caller that wants them worked
// out afresh goes through Update2040CoexistFrameAndNotify.
void Send2040CoexistAction(PADAPTER pAd, PPORT pPort, UCHAR Wcid, BOOLEAN bAddIntolerantCha) {
    if (pAd == nullptr || pPort == nullptr) return;
    PUCHAR f = TakeBuffer(pAd, __LINE__);
    if (f == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "ACT - Send2040CoexistAction() allocate memory failed \n");
        return;
    }
    PMAC_TAB_ENTRY pEntry = PeerOf(pPort, Wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, Wcid);
        MlmeFreeMemory(pAd, f);
        return;
    }
    ActionFrameHeaderInit(pAd, pPort, f, pEntry->Addr, pPort->PortCfg.Bssid);
    const UCHAR info = static_cast<UCHAR>(pPort->CommonCfg.BSSCoexist2040);
    f[kHdr] = kCategoryPublic;
    f[kHdr + 1] = 0;  // 20/40 BSS coexistence management
    f[kHdr + 2] = kIe2040Coexist;
    f[kHdr + 3] = 1;
    f[kHdr + 4] = info;
    ULONG len = kHdr + 5;
    ULONG report = 0;
    // Compared with TRUE itself, so another nonzero value adds no report. The report is written
    // straight behind the coexistence element, at byte 29, and its records are used up here,
    // before the frame is handed over.
    if (bAddIntolerantCha == TRUE) report = BuildIntolerantChannelRep(pAd, pPort, f + len);
    len += report;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "ACT - Send2040CoexistAction( BSSCoexist2040 = 0x%x )  \n", info);
    // With no bit set and no channel listed the frame would say nothing, so it is dropped. Either
    // one alone is enough to send it.
    if (report == 0 && info == 0) {
        MlmeFreeMemory(pAd, f);
        return;
    }
    SendAndFree(pAd, f, len);
}

// Works out the coexistence bits from the overrides or, without one, from the event count, stores
// them in the port and sends the report.
void Update2040CoexistFrameAndNotify(PADAPTER pAd, PPORT pPort, UCHAR Wcid, BOOLEAN bAddIntolerantCha) {
    if (pAd == nullptr || pPort == nullptr) return;
    COMMON_CFG& cfg = pPort->CommonCfg;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
             "ACT - Update2040CoexistFrameAndNotify. BSSCoexist2040 = %x. EventANo = %d. \n", cfg.BSSCoexist2040,
             cfg.EventANo);
    // Starts from zero on each call, so bits from an earlier report do not linger.
    cfg.BSSCoexist2040 = 0;
    const ULONG ctrl = cfg.Bss2040CoexistCtrl;
    // The first override set wins: a control value of 0x06 yields only the intolerant bit. As the
    // bits were just zeroed, the two clear overrides leave them at zero, and their effect is to
    // keep EventANo from asking for 20 MHz. Without an override, one or more events set the width
    // request.
    if (ctrl & kCtrlForceIntolerant) {
        cfg.BSSCoexist2040 |= kCoexIntolerant;
    } else if (ctrl & kCtrlForceWidthRequest) {
        cfg.BSSCoexist2040 |= kCoexWidthRequest;
    } else if (ctrl & kCtrlClearIntolerant) {
        cfg.BSSCoexist2040 &= ~kCoexIntolerant;
    } else if (ctrl & kCtrlClearWidthRequest) {
        cfg.BSSCoexist2040 &= ~kCoexWidthRequest;
    } else if (cfg.EventANo > 0) {
        cfg.BSSCoexist2040 |= kCoexWidthRequest;
    }
    Send2040CoexistAction(pAd, pPort, Wcid, bAddIntolerantCha);
}

// ---- overlapping-BSS scan parameters -------------------------------------------------------------------

namespace {

// One row per scan parameter: the port field it fills through a member pointer, the range
// accepted, the value used outside that range and the name for the trace. The position of a row in
// the table is its position in the element.
struct OBSS_RANGE {
    USHORT PORT::*Field;
    USHORT Min;
    USHORT Max;
    USHORT Default;
    const char* Name;
};

// In element order, two bytes each.
const OBSS_RANGE kObssRanges[] = {
    {&PORT::Dot11OBssScanPassiveDwell, 5, 1000, 20, "Dot11OBssScanPassiveDwell"},
    {&PORT::Dot11OBssScanActiveDwell, 10, 1000, 10, "Dot11OBssScanActiveDwell"},
    {&PORT::Dot11BssWidthTriggerScanInt, 10, 900, 900, "Dot11BssWidthTriggerScanInt"},
    {&PORT::Dot11OBssScanPassiveTotalPerChannel, 200, 10000, 200, "Dot11OBssScanPassiveTotalPerChannel"},
    {&PORT::Dot11OBssScanActiveTotalPerChannel, 20, 10000, 20, "Dot11OBssScanActiveTotalPerChannel"},
    {&PORT::Dot11BssWidthChanTranDelayFactor, 5, 100, 5, "Dot11BssWidthChanTranDelayFactor"},
    {&PORT::Dot11OBssScanActivityThre, 0, 100, 25, "Dot11OBssScanActivityThre"},
};
// Ties the table to the element: UpdateBssScanParm reads two bytes per row, so a row added or
// removed without changing the element length would make it read too much or too little.
static_assert(sizeof(kObssRanges) / sizeof(kObssRanges[0]) * 2 == OVERLAP_BSS_SCAN_PARM_LEN);

}  // namespace

// Reads OVERLAP_BSS_SCAN_PARM_LEN bytes and has no length argument, so the caller must have
// checked that the element is that long. The values go to port 0.
void UpdateBssScanParm(PADAPTER pAd, const UCHAR* pObssScanParm) {
    if (pAd == nullptr || pObssScanParm == nullptr || pAd->PortList[0] == nullptr) return;
    PORT& cfg = *pAd->PortList[0];
    ULONG off = 0;
    for (const OBSS_RANGE& r : kObssRanges) {
        USHORT v = KxGetLe16(pObssScanParm + off);
        off += 2;
        // Has to come before the range check: 0x010A is meant as 10, but unmasked it would be 266,
        // fail the limit of 100 and be replaced by 5.
        if (r.Field == &PORT::Dot11BssWidthChanTranDelayFactor) v &= 0xFF;  // an 8-bit field
        // A value out of range is replaced by the default and not moved to the nearer limit: a
        // trigger interval of 5 becomes 900, not 10. The other parameters of the element are still
        // taken.
        if (v < r.Min || v > r.Max) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "ACT - UpdateBssScanParm( %s out of range !!!!)  \n", r.Name);
            v = r.Default;
        }
        cfg.*r.Field = v;
    }
    // Computed after the loop, from the two values as checked. The cast keeps the product in 32
    // bits: the largest, 900 * 100 = 90000, does not fit a USHORT, while the defaults give 4500.
    cfg.Dot11BssWidthChanTranDelay =
        static_cast<ULONG>(cfg.Dot11BssWidthTriggerScanInt) * cfg.Dot11BssWidthChanTranDelayFactor;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "ACT - UpdateBssScanParm( Dot11BssWidthTriggerScanInt = %d )  \n",
             cfg.Dot11BssWidthTriggerScanInt);
}

// ---- VHT action frames ---------------------------------------------------------------------------------

void MlmeVhtOperatingModeNotificationAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOfElem(pAd, Elem);
    // PortOfElem returns null for a null Elem, so the port test must stand first.
    if (pPort == nullptr || Elem->MsgLen < VHT_OPMODE_REQ_LENGTH) return;
    PUCHAR f = TakeBuffer(pAd, __LINE__);
    if (f == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "%s: Allocate memory failure\n", __func__);
        return;
    }
    // Points into the queue element and not into the frame buffer, so the trace at the end can
    // still read it after SendAndFree.
    const UCHAR* pDa = Elem->Msg;
    // The request packs its fields more tightly than the frame does: width in bits 0-1, streams in
    // bits 2-4, stream type in bit 5. They are taken apart here and put together again below.
    const UCHAR req = Elem->Msg[MAC_ADDR_LEN];
    const UCHAR width = req & 0x03;
    const UCHAR rxNss = (req >> 2) & 0x07;
    const UCHAR rxNssType = (req >> 5) & 0x01;
    ActionFrameHeaderInit(pAd, pPort, f, pDa, pPort->PortCfg.Bssid);
    f[kHdr] = kCategoryVht;
    f[kHdr + 1] = kVhtOperatingModeNotification;
    // In the frame the streams sit in bits 4-6 and the type in bit 7. A request byte of 0x06
    // (width 2, streams value 1) is sent as 0x12.
    f[kHdr + 2] = static_cast<UCHAR>(width | (rxNss << 4) | (rxNssType << 7));
    SendAndFree(pAd, f, VHT_OPMODE_FRAME_LENGTH);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
             "%s: DA = %02X:%02X:%02X:%02X:%02X:%02X:, Channel Width = %d, Rx Nss = %d, Rx Nss Type = %d\n", __func__,
             pDa[0], pDa[1], pDa[2], pDa[3], pDa[4], pDa[5], width, rxNss, rxNssType);
}

// Splits up the operating mode notice and hands it on; the other two known actions are only
// traced.
void PeerVHTAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || Elem == nullptr) return;
    // The length must match exactly, unlike in PeerHTAction, where a longer frame passes. A VHT
    // action of any other size is therefore dropped here, before its action is looked at.
    if (Elem->Wcid >= kWcidLimit || Elem->MsgLen != VHT_OPMODE_FRAME_LENGTH) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "%s: Invalid WCID (%d) or invalid packet length (%d)\n", __func__,
                 Elem->Wcid, Elem->MsgLen);
        return;
    }
    const UCHAR action = Elem->Msg[kHdr + 1];
    const UCHAR field = Elem->Msg[kHdr + 2];
    switch (action) {
        case kVhtCompressedBeamforming:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "%s: Receive VHT Compressed Beamforming Action\n",
                     __func__);
            break;
        case kVhtGroupIdManagement:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "%s: Receive VHT Group ID Management Action\n", __func__);
            break;
        case kVhtOperatingModeNotification:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "%s: Receive VHT Operating Mode Notification Action\n",
                     __func__);
            // The reverse of the packing in MlmeVhtOperatingModeNotificationAction: 0x12 gives
            // width 2, streams value 1 and type 0.
            PeerVHTOperatingModeNotificationAction(pAd, Elem->Wcid, field & 0x03, (field >> 4) & 0x07,
                                                   (field >> 7) & 0x01);
            break;
        default:
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "%s: Invalid VHT Action (%d)\n", __func__, action);
            break;
    }
}

// Applies a peer's notice to its entry on port 0. Every check stands before the first write, so a
// refused notice leaves the old width and streams both in force.
void PeerVHTOperatingModeNotificationAction(PADAPTER pAd, UCHAR Wcid, UCHAR ChannelWidth, UCHAR RxStreams,
                                            UCHAR StreamType) {
    if (pAd == nullptr) return;
    PMAC_TAB_ENTRY pEntry = PeerOf(pAd->PortList[0], Wcid);
    if (pEntry == nullptr) {
        TraceNoEntry(__func__, __LINE__, Wcid);
        return;
    }
    if (StreamType == 1) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "%s: Not support RX_NSS_TYPE_MAX_RX_NSS_FOR_TXBF\n", __func__);
        return;
    }
    // Leaves widths 0 to 2 for the writes below.
    if (ChannelWidth == 3) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "%s: Not support CH_WIDTH_BW160_OR_BW80_80\n", __func__);
        return;
    }
    // The peer cannot be sent more streams than the adapter has transmit paths (at least one). The notice
    // concerns this peer alone: the adapter's own stream setting, which every other peer is sent with, stays.
    const ULONG txPath = pAd->HwCfg.AntCfgNic.field.TxPath;
    // A TxPath of 0 counts as one path, so a peer that asks for a single stream is still accepted.
    const ULONG paths = txPath == 0 ? 1 : txPath;
    // RxStreams is the number of streams less one. With two paths, 1 (two streams) passes and 2
    // (three streams) is refused; the request is not cut down to two, and its width is dropped
    // with it.
    if (static_cast<ULONG>(RxStreams) + 1 > paths) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "%s: Not support RxNss (TxPath = %d, RxNss = %d)\n", __func__,
                 txPath, RxStreams);
        return;
    }
    // The real stream count, for the trace only; the transmit setting below takes the field as
    // received.
    const UCHAR txStream = static_cast<UCHAR>(RxStreams + 1);
    SetPeerBw(pAd, pEntry, ChannelWidth);
    WRITE_PHY_CFG_NSS(pAd, &pEntry->TxPhyCfg, RxStreams);
    // Keeps the announced width in the entry beside TxPhyCfg, whose bandwidth other code here,
    // such as ChannelSwitchAction, can overwrite later.
    pEntry->OperatingModeBW = ChannelWidth;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
             "%s: Update desired channel width (%d) and Rx Nss (%d) on Wcid (%d); AntCfgNic.field.TxPath = %d, "
             "TxStream = %d\n",
             __func__, ChannelWidth, RxStreams, Wcid, txPath, txStream);
}
