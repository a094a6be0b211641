// Beacons and probe responses heard while the sync machine scans: each is parsed by the station's frame
// checks and entered into the scan table (signal trusted only when the frame came on its own channel), the
// 20/40 MHz coexistence records are kept, and a beacon with an empty SSID marks the network hidden and makes
// the scan probe for the requested SSIDs.
#include "driver/mlme/bss_table.h"
#include "driver/mlme/sync.h"
#include "driver/mlme/sync_work.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/sta/sanity.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kP2pWildcardSsid[7] = {'D', 'I', 'R', 'E', 'C', 'T', '-'};
constexpr ULONG kBeaconFixedEnd = LENGTH_802_11 + 12;  // header, timestamp, interval, capability

// The Wi-Fi Direct discovery entry of the frame's sender: the frame's facts, the time it was stored and its
// elements (after the fixed fields, at most 2,048 bytes) as the beacon's or the probe response's.
void FillDiscoEntry(P2P_DISCO_ENTRY* d, const MLME_QUEUE_ELEM* Elem, const PEER_BEACON_FIELDS& f, bool bBeacon) {
    d->BeaconPeriod = f.BeaconPeriod;
    d->CapabilityInfo = f.CapabilityInfo;
    d->BssType = f.BssType;
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    ULONG n = Elem->MsgLen > kBeaconFixedEnd ? Elem->MsgLen - kBeaconFixedEnd : 0;
    if (n > P2P_DISCO_IE_MAX) n = P2P_DISCO_IE_MAX;
    UCHAR* pOut = bBeacon ? d->BeaconIEs : d->ProbeRspIEs;
    if (n != 0) PlatformMoveMemory(pOut, Elem->Msg + kBeaconFixedEnd, n);
    if (bBeacon) {
        d->BeaconHostTimestamp = static_cast<ULONGLONG>(now.QuadPart);
        d->BeaconIELen = static_cast<USHORT>(n);
    } else {
        d->ProbeRspHostTimestamp = static_cast<ULONGLONG>(now.QuadPart);
        d->ProbeRspIELen = static_cast<USHORT>(n);
    }
}

}  // namespace

void MlmeSyncPeerBeaconAtScanAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr || Elem->MsgLen < LENGTH_802_11) return;
    const UCHAR* h = Elem->Msg;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
             "MacData_2_ [%d], ToPort(%d), Addr1(%x %x %x %x %x %x)Addr2(%x %x %x %x %x %x)Addr3(%x %x %x %x %x %x), "
             "LatchRfRegs.Channel(%d)\n",
             __LINE__, pPort->PortNumber, h[4], h[5], h[6], h[7], h[8], h[9], h[10], h[11], h[12], h[13], h[14], h[15],
             h[16], h[17], h[18], h[19], h[20], h[21], pAd->HwCfg.LatchRfRegs.Channel);
    SyncWorkBuffers work(pAd);
    if (!work.Ok()) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME,
                 "MlmeSyncPeerBeaconAtScanAction::Allocate memory size(=1024) failed\n");
        return;
    }
    PEER_BEACON_FIELDS f{};
    work.Lend(&f);
    if (!MlmeSyncPeerBeaconAndProbeRspSanity(pAd, pPort, Elem->Msg, Elem->MsgLen, Elem->Channel, &f)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s(ERROR)::MlmeSyncPeerBeaconAndProbeRspSanity FAILED!\n",
                 __func__);
        return;
    }
    const UCHAR subtype = (h[0] >> 4) & 0xF;
    if (subtype == SUBTYPE_PROBE_RSP) DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s::Update ProbeRsp\n", __func__);
    if (!GreywingAccepts(pAd, f.Ssid, f.SsidLen)) return;
    if (pAd->GreywingEnable) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "The specific AP: %.*s , was found in MlmeSyncPeerBeaconAtScanAction!!\n", f.SsidLen,
                 reinterpret_cast<const char*>(f.Ssid));
    }
    const CHAR rssi = MlmeStrongestRssi(pAd, Elem->Rssi0, Elem->Rssi1, Elem->Rssi2);

    BOOLEAN containP2p = FALSE;
    PPORT pP2p = MlmeSyncGetP2pPort(pAd, 0);
    if (pP2p != nullptr && pP2p->P2PCfg.P2PDiscoProvState > P2P_DISABLE) {
        PVOID pDisco = nullptr;
        containP2p = PeerP2pBeaconProbeRspAtScan(pAd, Elem, f.CapabilityInfo, f.Channel, &pDisco);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s::containP2P(%d), pP2PDiscoEntry(%d)\n", __func__, containP2p,
                 pDisco != nullptr ? 1 : 0);
        if (pDisco != nullptr)
            FillDiscoEntry(static_cast<P2P_DISCO_ENTRY*>(pDisco), Elem, f, subtype == SUBTYPE_BEACON);
        // A device in discovery announces the bare wildcard SSID: it is no group to list.
        if (containP2p && f.SsidLen == sizeof(kP2pWildcardSsid) &&
            PlatformEqualMemory(f.Ssid, kP2pWildcardSsid, sizeof(kP2pWildcardSsid))) {
            return;
        }
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s::P2P not ON\n", __func__);
    }
    const UCHAR trusted = f.Channel == Elem->Channel ? 1 : 0;
    const UCHAR htLen = (f.HtCapabilityLen != 0 || f.PreNHtCapabilityLen != 0) ? SIZE_HT_CAP_IE : 0;
    const ULONG idx =
        BssTableSetEntry(pAd, pPort, &pAd->ScanTab, f.Bssid, f.Ssid, f.SsidLen, f.BssType, f.BeaconPeriod, &f.CfParm,
                         f.AtimWin, f.CapabilityInfo, f.SupRate, f.SupRateLen, f.ExtRate, f.ExtRateLen, &f.HtCapability,
                         &f.VhtCapability, &f.VhtOpInfo, &f.AddHtInfo, htLen, f.AddHtInfoLen, f.NewExtChannelOffset,
                         f.Channel, rssi, f.TimeStamp, &f.EdcaParm, QosCapabilityBytes(f), &f.QbssLoad, f.BcnWscIELen,
                         f.pBcnWscIE, f.ProbeRspWscIELen, f.pProbeRspWscIE, f.VarIELen, f.pVarIE, trusted);

    // 20/40 MHz coexistence: BSSs heard while scanning a marked channel are recorded.
    const ULONG n = pAd->HwCfg.ChannelListNum < MAX_NUM_OF_CHANNELS ? pAd->HwCfg.ChannelListNum : MAX_NUM_OF_CHANNELS;
    for (ULONG i = 0; i < n; ++i) {
        if (pAd->HwCfg.ChannelList[i].Channel != f.Channel) continue;
        const ULONG cur = pPort->CurrentChannelIndex < n ? pPort->CurrentChannelIndex : 0;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "[%s %d] 2040 Check: channel=%d,chListIdx=%d,EffectedChannel=%d\n",
                 __func__, __LINE__, f.Channel, i, pAd->HwCfg.ChannelList[cur].EffectedChannel);
        if (pAd->HwCfg.ChannelList[cur].EffectedChannel == 1) {
            UCHAR obss[OVERLAP_BSS_SCAN_PARM_LEN] = {};
            UCHAR regClass = 0;
            MlmeSyncPeerBeaconAndProbeRspSanity2(pAd, Elem->Msg, Elem->MsgLen, obss, &regClass);
            MlmeRecordScanChannel(pAd, pPort, &pPort->IntolerantChannelList, f.Bssid, &f.HtCapability, htLen, regClass,
                                  f.Channel);
        }
        break;
    }
    if (idx >= MAX_LEN_OF_BSS_TABLE) return;
    BSS_ENTRY& e = pAd->ScanTab.BssEntry[idx];
    e.bContainP2P = containP2p;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, containP2p ? "this AP containP2P\n" : "this AP not containP2P\n");
    if (subtype == SUBTYPE_BEACON) {
        e.bHidden = SsidNamesNetwork(f.Ssid, f.SsidLen) ? 0 : 1;
        if (e.bHidden) pPort->bHiddenApSeen = 1;
        e.bIsCiscoAP = f.bIsCiscoAP;
        if (e.bIsCiscoAP)
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "2009 PF#2: IS CiscoAP channel is %d\n", f.Channel);
    }
}
