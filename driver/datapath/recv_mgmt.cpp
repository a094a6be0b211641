// Received management and control frames: management frame protection, the MLME queue, the operating
// system's management filter, and block-ack requests.
#include "driver/datapath/recv.h"
#include "driver/datapath/recv_frame.h"
#include "driver/frame/ndis_common.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/security/security.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

constexpr USHORT RSN_CAP_MFPC = 0x80;
constexpr UCHAR CATEGORY_PUBLIC = 4;
constexpr USHORT REASON_CLASS2_FRAME = 6;
constexpr USHORT REASON_CLASS3_FRAME = 7;
constexpr ULONG OPMODE_P2P = 3;

bool PmfLink(PADAPTER pAd, PPORT pPort) {
    return (pAd->PmfCfg.RSNCapability & RSN_CAP_MFPC) != 0 && (pPort->PortCfg.ApRsnCapability & RSN_CAP_MFPC) != 0 &&
           pPort->PortCfg.WepStatus == DOT11_CIPHER_ALGO_CCMP;
}

// Unicast robust management frames on a secured PMF link: FALSE drops the frame.
bool PassesUnicastPmf(const UCHAR* pHeader, ULONG BodyLength) {
    const UCHAR sub = RxFcSubType(pHeader);
    const bool prot = RxProtected(pHeader);
    const UCHAR* body = pHeader + RX_HDR_LEN;
    if (sub == RX_SUBTYPE_ACTION) {
        const UCHAR category = BodyLength >= 1 ? body[0] : 0xFF;
        if ((!prot && category == CATEGORY_PUBLIC) || prot) return true;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "MFP: Drop unprotected ACTION mgmt frame......(Category= %d)\n",
                 category);
        return false;
    }
    if ((sub == RX_SUBTYPE_DISASSOC || sub == RX_SUBTYPE_DEAUTH) && !prot) {
        const USHORT reason = BodyLength >= 2 ? static_cast<USHORT>(body[0] | (body[1] << 8)) : 0;
        if (reason == REASON_CLASS2_FRAME || reason == REASON_CLASS3_FRAME) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "MFP: Disassoc/Deauth reason code %d\n", reason);
            return true;
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX,
                 "CCX-MFP: Drop non-encrypted mgmt frame......(SubType= %d, Reason Code = %d)\n", sub, reason);
        return false;
    }
    return true;
}

// A robust action frame: every category but those the standard leaves unprotected (public, HT, unprotected
// WNM, TDLS, self-protected, unprotected DMG, VHT and vendor-specific). A frame too short to name its
// category counts as robust.
bool RobustActionCategory(const UCHAR* pHeader, ULONG BodyLength) {
    if (BodyLength < 1) return true;
    switch (pHeader[RX_HDR_LEN]) {
        case 4:    // public
        case 7:    // HT
        case 11:   // unprotected WNM
        case 12:   // TDLS
        case 15:   // self-protected
        case 20:   // unprotected DMG
        case 21:   // VHT
        case 127:  // vendor-specific
            return false;
        default:
            return true;
    }
}

// Group-addressed robust management frames on a link with management frame protection must carry a
// Management MIC element that verifies: leave messages and robust action frames alike.
bool NeedsBip(const UCHAR* pHeader, ULONG BodyLength) {
    const UCHAR sub = RxFcSubType(pHeader);
    if (sub == RX_SUBTYPE_DISASSOC || sub == RX_SUBTYPE_DEAUTH) return true;
    return sub == RX_SUBTYPE_ACTION && RobustActionCategory(pHeader, BodyLength);
}

}  // namespace

void RecvProcessMgntPkt(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, RMAC_RXD* pRxD, PUCHAR pPayload, ULONG FrameLength,
                        ULONG BodyLength, const CHAR* Samples) {
    (void)pPayload;
    if (pAd->NumOfUsedPort >= 2) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_RX, "%s(), [ERROR] NumOfUsedPort:%d is out of range\n", __func__,
                 pAd->NumOfUsedPort);
        return;
    }
    if (pPort == nullptr) return;
    pAd->Counter.ZEVCounters.OneSecRxMgmtCnt++;
    // Frames of other networks on the channel say nothing about the link (the beacon-loss rule counts these).
    if (PlatformEqualMemory(RxAddr2(pHeader), pPort->PortCfg.Bssid, MAC_ADDR_LEN) ||
        PlatformEqualMemory(RxAddr3(pHeader), pPort->PortCfg.Bssid, MAC_ADDR_LEN))
        pAd->Counter.ZEVCounters.OneSecRxLinkMgmtCnt++;
    const UCHAR sub = RxFcSubType(pHeader);
    const bool robust = sub == RX_SUBTYPE_DISASSOC || sub == RX_SUBTYPE_DEAUTH || sub == RX_SUBTYPE_ACTION;
    if (robust && PmfLink(pAd, pPort) && pAd->StaCfg.PortSecured == WPA_802_1X_PORT_SECURED && pRxD->UcastToMe &&
        !PassesUnicastPmf(pHeader, BodyLength))
        return;
    if (pRxD->RxDWlanIdx == RXD_WLAN_IDX_NONE) {
        PMAC_TAB_ENTRY pEntry = MacTabFindEntryByAddr(pPort, RxAddr2(pHeader));
        if (pEntry != nullptr) pRxD->RxDWlanIdx = pEntry->wcid;
    }
    PPORT pPort0 = pAd->PortList[0];
    if (RxIsGroup(RxAddr1(pHeader))) {
        if (NeedsBip(pHeader, BodyLength) && PmfLink(pAd, pPort)) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "MFP: Broadacast/Multicast Mgmt frame..\n");
            if (PmfExtractBIPAction(pAd, pHeader, FrameLength) != NDIS_STATUS_SUCCESS) return;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "MFP: BIP Extract Success\n");
        }
        if (sub == RX_SUBTYPE_BEACON && pPort0 != nullptr && RxSameAddr(RxAddr2(pHeader), pPort0->PortCfg.Bssid))
            pAd->RxBeaconFromBssCount++;
        // A beacon of the network saved when the device went to sleep: the return to D0 waits for it.
        if (sub == RX_SUBTYPE_BEACON && pPort0 != nullptr && pPort0->bSavedBssValid &&
            RxSameAddr(RxAddr2(pHeader), pPort0->SavedBssEntry.Bssid)) {
            LARGE_INTEGER now;
            NdisGetCurrentSystemTime(&now);
            pPort0->SavedBssEntry.LastBeaconRxTime = static_cast<ULONGLONG>(now.QuadPart);
        }
        if (pPort0 != nullptr)
            MlmeEnqueueForRecv(pAd, pPort0, pRxD->RxDWlanIdx, Samples[0], Samples[1], Samples[2], FrameLength, pHeader);
    } else if (pPort->PortType == PORT_TYPE_EXT_STA || pPort->PortType == PORT_TYPE_P2P_DEVICE ||
               pPort->PortType == PORT_TYPE_P2P_CLIENT) {
        bool toUs = RxSameAddr(RxAddr1(pHeader), pPort->CurrentAddress);
        if (pAd->OpMode == OPMODE_P2P && pPort0 != nullptr) toUs = RxSameAddr(RxAddr1(pHeader), pPort0->CurrentAddress);
        if (!toUs) {
            const UCHAR* a = RxAddr1(pHeader);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "1 drop non-unicast packet..%x %x %x %x %x %x\n", a[0], a[1],
                     a[2], a[3], a[4], a[5]);
            return;
        }
        MlmeEnqueueForRecv(pAd, pPort, pRxD->RxDWlanIdx, Samples[0], Samples[1], Samples[2], FrameLength, pHeader);
    }
    if (RecvApplyMgmtPacketFilter(pAd, pPort, pRxD, pHeader) == 0)
        NdisCommonReportEthFrameToLLC(pAd, pPort, pHeader, BodyLength + RX_HDR_LEN, 0, 0, 0);
}

void RecvProcessCntlPkt(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, const RMAC_RXD* pRxD, ULONG FrameLength) {
    if (pPort == nullptr) return;
    const UCHAR* a1 = RxAddr1(pHeader);
    if (!RxIsGroup(a1) && !RxSameAddr(a1, pPort->CurrentAddress)) return;
    if (pPort->CommonCfg.PhyMode < 5 || pPort->CommonCfg.PhyMode > 12) return;
    if (RxFcSubType(pHeader) != RX_SUBTYPE_BLOCK_ACK_REQ) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX,
             "*************** SUBTYPE_BLOCK_ACK_REQ pRxD->RxD2.WLANIndex = %d*************************\n",
             pRxD->RxDWlanIdx);
    const UCHAR* a2 = RxAddr2(pHeader);
    const UCHAR* a3 = RxAddr3(pHeader);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "Add1 %02x:%02x:%02x:%02x:%02x:%02x\n", a1[0], a1[1], a1[2], a1[3],
             a1[4], a1[5]);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "Add2 %02x:%02x:%02x:%02x:%02x:%02x\n", a2[0], a2[1], a2[2], a2[3],
             a2[4], a2[5]);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "Add3 %02x:%02x:%02x:%02x:%02x:%02x\n", a3[0], a3[1], a3[2], a3[3],
             a3[4], a3[5]);
    CntlEnqueueForRecv(pAd, pPort, pRxD->RxDWlanIdx, FrameLength, pHeader);
}
