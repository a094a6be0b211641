// One radio for the station link and a Wi-Fi Direct group: whether a client's group may be joined at the
// bandwidth the station link runs (P2pDecideHtBw), and the record of each role's centre channel and
// extension offset that the join of a 40 MHz network leaves (MultiChannelSetCentralCh). Both run in the
// sync machine's join step (MLME handler); no lock.
#include "driver/frame/adapter.h"
#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/sta/ht_cfg.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kSubtypeP2pClient = 1;
constexpr ULONG kOpModeConcurrent = 3;

// A port of the operating system's Wi-Fi Direct model in subtype s.
bool MsPort(const ADAPTER* pAd, const PORT* p, ULONG s) {
    return p->bActive == 1 && p->PortNumber != 0 && p->PortType < PORT_TYPE_P2P_DEVICE && p->PortSubtype == s &&
           pAd->OpMode == kOpModeConcurrent;
}

bool IsP2pClientPort(const ADAPTER* pAd, const PORT* p) {
    return MsPort(pAd, p, kSubtypeP2pClient) || (p->bActive == 1 && p->PortType == PORT_TYPE_P2P_CLIENT);
}

}  // namespace

BOOLEAN P2pDecideHtBw(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr || !IsP2pClientPort(pAd, pPort)) return TRUE;
    const PORT* p0 = pAd->PortList[0];
    if (p0 == nullptr || (p0->OpStatusFlags & fOP_STATUS_INFRA_ON) == 0 || p0->PortSubtype != PORTSUBTYPE_STA)
        return TRUE;
    MLME_AUX& aux = pPort->MlmeAux;
    const bool station20 = pPort->Channel == pPort->CentralChannel;
    if ((aux.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH) != 0) {
        if (station20) {
            aux.HtCapability.HtCapInfo = static_cast<USHORT>(aux.HtCapability.HtCapInfo & ~HT_CAP_INFO_CHANNEL_WIDTH);
            pPort->P2PCfg.GroupBw = 1;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                     "P2pDecideHtBw: P2pClient keeps 20MHz as the same as InfraSta\n");
        } else if (pPort->P2PCfg.GroupBw == 2) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                     "P2pDecideHtBw: P2pClient keeps 40MHz as the same as InfraSta (CentralChannel=%d)\n",
                     pPort->CentralChannel);
        }
    } else if (!station20) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 "P2pDecideHtBw: Check Failed !!! P2pClient try to use 20MHz, but InfraSta contected to 40MHz AP\n");
        return FALSE;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pDecideHtBw===> MlmeAux Bw = %d, Cha = %d, CenCha = %d  \n",
             (aux.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH) != 0 ? 1 : 0, pPort->Channel,
             pPort->CentralChannel);
    return TRUE;
}

void MultiChannelSetCentralCh(PADAPTER pAd, PPORT pPort, UCHAR CentralChannel, UCHAR ExtChanOffset, UCHAR b40Mhz) {
    if (pPort == nullptr || ExtChanOffset == 0 || b40Mhz != 1) return;
    // One record of the three roles, kept by the default port (the Wi-Fi Direct port).
    PPORT pRec = pAd != nullptr && pAd->PortList[0] != nullptr ? pAd->PortList[0] : pPort;
    P2P_CFG& c = pRec->P2PCfg;
    int role = -1;
    UCHAR status = 4;
    switch (pPort->PortType) {
        case PORT_TYPE_EXT_STA:
            role = 0;
            status = 1;
            break;
        case PORT_TYPE_P2P_CLIENT:
            role = 1;
            status = 2;
            break;
        case PORT_TYPE_P2P_GO:
            role = 2;
            status = 3;
            break;
        default:
            break;
    }
    if (role >= 0) {
        c.CentralChOfRole[role] = CentralChannel;
        c.ExtChanOffsetOfRole[role] = ExtChanOffset;
    }
    pPort->CentralChannel = CentralChannel;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "%s - Assign Port(%d) with CentralCh(%d), ExtChanOffset(%d), Status(%d)\n", __func__, pPort->PortNumber,
             CentralChannel, ExtChanOffset, status);
}
