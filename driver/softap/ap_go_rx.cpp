// A Wi-Fi Direct group owner on the station port runs on the station receive path (the SoftAP's own parser
// serves only the adapter's SoftAP operation). What that path hands over here is what an access point must
// follow of its clients: the power-management bit of every unicast data frame (null frames included), the
// U-APSD trigger of a dozing station's QoS frame, and the PS-Poll. Runs in the receive completion path
// (dispatch level); the power-save helpers take the locks they need.
#include "driver/softap/ap_go_rx.h"
#include "driver/datapath/recv.h"
#include "driver/datapath/recv_frame.h"
#include "driver/frame/port.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_config.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kPsPollLen = 16;
constexpr UCHAR kSubtypePsPoll = 10;
constexpr UCHAR kFcPowerMgmt = 0x10;

}  // namespace

void ApGoRxClientPowerSave(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, ULONG FrameLength, const RMAC_RXD* pRxD,
                           CHAR Signal) {
    if (!ApGoAcceptsFrames(pAd, pPort) || pHeader == nullptr || pRxD == nullptr || FrameLength < RX_HDR_LEN) return;
    if (RxFcType(pHeader) != RX_FC_TYPE_DATA || !pRxD->UcastToMe || !RxToDs(pHeader) || RxFromDs(pHeader)) return;
    const UCHAR wcid = pRxD->RxDWlanIdx;
    if (wcid >= MAX_LEN_OF_MAC_TABLE) return;
    APPsIndicate(pAd, pPort, RxAddr2(pHeader), wcid, static_cast<UCHAR>(Signal),
                 (pHeader[1] & kFcPowerMgmt) != 0 ? PWR_SAVE : PWR_ACTIVE);
    if ((RxFcSubType(pHeader) & RX_SUBTYPE_QOS_BIT) == 0) return;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, wcid);
    // The trigger must come from the station the chip named.
    if (pEntry != nullptr && pEntry->Psm == PWR_SAVE && RxSameAddr(pEntry->Addr, RxAddr2(pHeader)))
        ApUapsdTriggerFrameHandle(pAd, pPort, pEntry, static_cast<UCHAR>(pRxD->Tid & 0x7));
}

BOOLEAN ApGoRxPsPoll(PADAPTER pAd, const UCHAR* pHeader, ULONG FrameLength, const RMAC_RXD* pRxD) {
    if (pAd == nullptr || pHeader == nullptr || pRxD == nullptr || FrameLength < kPsPollLen) return FALSE;
    if (RxFcType(pHeader) != RX_FC_TYPE_CNTL || RxFcSubType(pHeader) != kSubtypePsPoll) return FALSE;
    // A PS-Poll names the group owner's BSSID (its own address) in Address 1.
    PPORT pGo = nullptr;
    for (ULONG i = 0; i < pAd->NumberOfPorts && i < MAX_NUM_OF_PORTS && pGo == nullptr; ++i) {
        PPORT p = pAd->PortList[i];
        if (p != nullptr && p->bActive != 0 && ApGoAcceptsFrames(pAd, p) &&
            RxSameAddr(RxAddr1(pHeader), p->CurrentAddress))
            pGo = p;
    }
    if (pGo == nullptr) return FALSE;
    if (pRxD->FCSError) return TRUE;
    const USHORT aid = static_cast<USHORT>((pHeader[2] | (pHeader[3] << 8)) & 0x3FFF);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "group owner: PS-Poll (AID=%d) (WCID=%d)\n", aid, pRxD->RxDWlanIdx);
    if (aid < MAX_LEN_OF_MAC_TABLE) ApDataHandleRxPsPoll(pAd, RxAddr2(pHeader), aid, 1, pGo, 0);
    return TRUE;
}
