// Ad hoc support in the MLME: the probe request heard while the sync machine is idle (Wi-Fi Direct answers
// first, then the IBSS answers for its SSID or the wildcard) and the rate and HT facts of an ad hoc peer's
// MAC-table entry. Both run inside the MLME handler; the entry update rewrites the entry under the write
// side of the MAC-table lock and starts rate adaptation after releasing it.
#include "driver/chip/phy_cfg.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/user_cfg.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sanity.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kP2pEnableListenOnly = 1;
constexpr UCHAR kP2pIdle = 2;
constexpr ULONG kP2pConnectIdle = 13;
constexpr ULONG kP2pConnectState14 = 14;
constexpr ULONG kLocationFile = 37;
constexpr UCHAR kCckRateCount = 4;        // rate indexes 0-3 are CCK
constexpr UCHAR kHighestHtMcs = 23;       // three streams
constexpr ULONG kFixedMcsAuto = 33;       // TransmitSetting MCS: automatic
constexpr USHORT kDesiredAmsdu = 0x0400;  // bit 10 of the desired HT word: A-MSDU enabled

// The test is by number, so a mode counts as HT by where its constant lies between these two
// bounds.
bool HtPhyMode(UCHAR PhyMode) { return PhyMode >= PHY_11ABGN_MIXED && PhyMode <= PHY_11VHT5G_ONLY; }

// Wi-Fi Direct's turn at a probe request heard while idle.
void P2pProbeReq(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem) {
    const P2P_CFG& p2p = pPort->P2PCfg;
    PPORT p0 = pAd->PortList[0];
    // The first matching branch wins, so one request is handed to PeerP2pProbeReq at most once.
    // The discovery state is tried before the connect state, and only the search state passes
    // FALSE.
    if (p2p.P2PDiscoProvState == P2P_LISTEN) {
        PeerP2pProbeReq(pAd, Elem, TRUE);
    } else if (p2p.P2PDiscoProvState == P2P_SEARCH) {
        PeerP2pProbeReq(pAd, Elem, FALSE);
    } else if ((p2p.P2PDiscoProvState == kP2pEnableListenOnly || p2p.P2PDiscoProvState == kP2pIdle) &&
               !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS)) {
        // A scan in progress blocks this branch but not the next one: the request can still be
        // handed on there when port 0 is connected and the connect state is 13 or 14.
        PeerP2pProbeReq(pAd, Elem, TRUE);
    } else if (p0 != nullptr && (p0->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 &&
               (p2p.P2PConnectState == kP2pConnectIdle || p2p.P2PConnectState == kP2pConnectState14)) {
        PeerP2pProbeReq(pAd, Elem, TRUE);
    }
}

// The highest MCS (23 down to 0) both the port and the peer allow; 0 when they share none.
UCHAR HighestCommonMcs(const UCHAR* pOurs, const UCHAR* pPeers) {
    // The index is signed so that the loop can end after testing MCS 0.
    for (int n = kHighestHtMcs; n >= 0; --n) {
        // MCS n is bit n % 8 of byte n / 8, so MCS 15 is bit 7 of byte 1. With our bytes FF FF 00
        // and the peer's FF 00 00, the tests for 23 down to 8 fail and 7 is returned.
        const UCHAR bit = static_cast<UCHAR>(1u << (n % 8));
        if ((pOurs[n / 8] & bit) != 0 && (pPeers[n / 8] & bit) != 0) return static_cast<UCHAR>(n);
    }
    // Callers cannot tell this from a shared MCS 0.
    return 0;
}

}  // namespace

// Takes a rate in units of 500 kb/s and returns its position in the table: 12 (6 Mb/s) gives 4,
// 108 (54 Mb/s) gives 11. The match is exact, so a rate byte with the basic-rate bit still set,
// such as 0x82, is treated as unlisted.
UCHAR MlmeSyncAdhocRateIndex(UCHAR Rate) {
    // The order matters: CCK rates take indexes 0-3 and OFDM rates 4-11, so an OFDM index minus 4
    // is its OFDM MCS.
    static constexpr UCHAR kRates[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
    for (UCHAR i = 0; i < sizeof(kRates); ++i) {
        if (kRates[i] == Rate) return i;
    }
    // An unlisted rate counts as 11 Mb/s, the highest CCK index, and so never makes a peer look
    // OFDM capable.
    return 3;
}

void MlmeSyncPeerProbeReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = MlmeSyncPortOfElem(pAd, Elem);
    if (pPort == nullptr) return;
    // This comes before the ad hoc test so that a port without an IBSS still gets its Wi-Fi Direct
    // turn.
    P2pProbeReq(pAd, pPort, Elem);
    if ((pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) == 0) return;
    UCHAR addr[MAC_ADDR_LEN] = {};
    UCHAR ssid[MAX_LEN_OF_SSID] = {};
    UCHAR ssidLen = 0;
    if (!PeerProbeReqSanity(pAd, Elem->Msg, Elem->MsgLen, addr, ssid, &ssidLen)) return;
    // Length 0 is the wildcard and matches at once. Otherwise the lengths must agree before the
    // bytes are compared, so an SSID that is merely a prefix of ours gets no answer.
    if (ssidLen != 0 &&
        (ssidLen != pPort->PortCfg.SsidLen || !PlatformEqualMemory(ssid, pPort->PortCfg.Ssid, ssidLen))) {
        return;
    }
    PUCHAR pFrame = nullptr;
    // MgntPktConstructProbRspFrame checks its elements against MLME_BUFFER_SIZE, not against a
    // length passed in, so the buffer given to it must be that large.
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kLocationFile, __LINE__), reinterpret_cast<PVOID*>(&pFrame)) !=
        NDIS_STATUS_SUCCESS) {
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "SYNC - Send PROBE_RSP to %02x:%02x:%02x:%02x:%02x:%02x...\n",
             addr[0], addr[1], addr[2], addr[3], addr[4], addr[5]);
    ULONG len = 0;
    MgntPktConstructProbRspFrame(pPort, addr, pFrame, &len);
    // The length is 0 when the elements did not fit; nothing is sent then, but the buffer is still
    // freed below.
    if (len != 0) NdisCommonMiniportMMRequest(pAd, pFrame, len, 0);  // it keeps a copy of its own
    MlmeFreeMemory(pAd, pFrame);
}

// Works in three steps: drop the ad hoc peer mark, refuse a peer with no usable joint rates, then
// fill in the legacy rates and overlay the HT values. After FALSE for lack of joint rates, the
// entry has lost at most that mark and is otherwise unchanged.
BOOLEAN MlmeSyncStaAdhocUpdateMacTableEntry(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry,
                                            UCHAR MaxSupportedRateIn500Kbps, UCHAR MinSupportedRateIn500Kbps,
                                            const HT_CAPABILITY_IE* pHtCapability, UCHAR HtCapabilityLen,
                                            const ADD_HT_INFO_IE* pAddHtInfo, USHORT CapabilityInfo) {
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "MlmeSyncStaAdhocUpdateMacTableEntry - NULL Entry\n");
        return FALSE;
    }
    const bool adhoc = (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) != 0;
    PLATFORM_RW_LOCK_STATE lockState;
    PNDIS_RW_LOCK pLock = &pAd->MacTabPool.MacTabLock;
    if (adhoc) {
        PlatformAcquireWriteLock(pLock, &lockState);
        // Cleared ahead of the rate checks, so a refused peer does not keep the mark from an
        // earlier update. It is set again below only for a peer that brings HT capabilities.
        pEntry->ClientStatusFlags &= ~fCLIENT_STATUS_ADHOC_PEER;
        PlatformReleaseRWLock(pLock, &lockState);
    }
    const COMMON_CFG& cfg = pPort->CommonCfg;
    const UCHAR ch = pPort->Channel;
    UCHAR maxIdx = MlmeSyncAdhocRateIndex(MaxSupportedRateIn500Kbps);
    const UCHAR minIdx = MlmeSyncAdhocRateIndex(MinSupportedRateIn500Kbps);
    const bool htAdhoc = pAd->StaCfg.bAdhocNMode && HtPhyMode(cfg.PhyMode);
    if (htAdhoc) {
        if (cfg.PhyMode == PHY_11N && HtCapabilityLen == 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                     "MlmeSyncStaAdhocUpdateMacTableEntry - No joint rates (Local:N ONLY, Peer:Legacy Mode) \n");
            return FALSE;
        }
    } else if (ch > 14 && maxIdx < kCckRateCount) {
        // Channels above 14 have no CCK rates. On channel 36 a peer whose top rate is 22 (11 Mb/s,
        // index 3) is refused here.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "MlmeSyncStaAdhocUpdateMacTableEntry - No joint rates (Local:G ONLY/A ONLY, Peer:B ONLY) \n");
        return FALSE;
    }

    // Held until all fields are written, so that readers under the lock do not see a half-updated
    // entry.
    PlatformAcquireWriteLock(pLock, &lockState);
    // With AdhocMode 0 on a 2.4 GHz channel the IBSS is CCK only, whatever the peer offers: on
    // channel 6 a peer with top rate 108 (index 11) gets RateLen 4 and maxIdx 3.
    if (maxIdx < kCckRateCount || (pAd->StaCfg.AdhocMode == 0 && ch >= 1 && ch <= 14)) {
        pEntry->RateLen = 4;
        if (maxIdx >= kCckRateCount) maxIdx = kCckRateCount - 1;
    } else {
        // 12 is the four CCK plus eight OFDM rates; 8 is OFDM alone.
        pEntry->RateLen = minIdx < kCckRateCount ? 12 : 8;
    }
    // The legacy branches below write only mode and MCS, so this clearing is what leaves their
    // other fields at zero.
    pEntry->MaxPhyCfg = 0;
    pEntry->MinPhyCfg = 0;
    pEntry->TxPhyCfg = 0;
    pEntry->MaxSupportedRate = maxIdx;
    if (maxIdx >= kCckRateCount) {
        WRITE_PHY_CFG_MODE(pAd, &pEntry->MaxPhyCfg, MODE_OFDM);
        WRITE_PHY_CFG_MCS(pAd, &pEntry->MaxPhyCfg, maxIdx - kCckRateCount);
        WRITE_PHY_CFG_MODE(pAd, &pEntry->MinPhyCfg, MODE_OFDM);
        // A CCK minimum has no OFDM MCS, so it becomes MCS 0: a peer spanning 1 to 54 Mb/s gets a
        // minimum of 6 Mb/s.
        WRITE_PHY_CFG_MCS(pAd, &pEntry->MinPhyCfg, minIdx >= kCckRateCount ? minIdx - kCckRateCount : 0);
    } else {
        // A peer whose lowest rate is OFDM but whose highest is CCK keeps its lowest at the CCK maximum.
        WRITE_PHY_CFG_MODE(pAd, &pEntry->MaxPhyCfg, MODE_CCK);
        WRITE_PHY_CFG_MCS(pAd, &pEntry->MaxPhyCfg, maxIdx);
        WRITE_PHY_CFG_MODE(pAd, &pEntry->MinPhyCfg, MODE_CCK);
        WRITE_PHY_CFG_MCS(pAd, &pEntry->MinPhyCfg, minIdx < maxIdx ? minIdx : maxIdx);
    }
    pEntry->CapabilityInfo = CapabilityInfo;

    if (htAdhoc) {
        // Done for a legacy peer too, so capabilities from an earlier update do not linger.
        PlatformZeroMemory(pEntry->HtCapability, sizeof(pEntry->HtCapability));
        if (HtCapabilityLen != 0 && pHtCapability != nullptr) {
            const USHORT peerCap = pHtCapability->HtCapInfo;
            const DESIRED_HT_PHY& want = cfg.DesiredHtPhy;
            if (adhoc) pEntry->ClientStatusFlags |= fCLIENT_STATUS_ADHOC_PEER;
            // Replaces the legacy mode in MaxPhyCfg only; MinPhyCfg and MaxSupportedRate keep
            // their legacy values.
            WRITE_PHY_CFG_MODE(pAd, &pEntry->MaxPhyCfg, MODE_HTMIX);
            const UCHAR peerOffset =
                pAddHtInfo != nullptr ? (pAddHtInfo->AddHtInfo & ADD_HT_INFO_EXT_CHAN_OFFSET_MASK) : 0;
            const UCHAR ourOffset = cfg.AddHtInfo.AddHtInfo & ADD_HT_INFO_EXT_CHAN_OFFSET_MASK;
            // 40 MHz needs both sides to allow it and to place the secondary channel on the same
            // side. A peer without an HT operation element counts as offset 0.
            const bool bw40 =
                (peerCap & HT_CAP_INFO_CHANNEL_WIDTH) != 0 && want.HtChannelWidth != 0 && peerOffset == ourOffset;
            WRITE_PHY_CFG_BW(pAd, &pEntry->MaxPhyCfg, bw40 ? BW_40 : BW_20);
            // Short guard interval is agreed per bandwidth, so the bandwidth has to be settled
            // first.
            const bool sgi = bw40 ? (want.ShortGIfor40 != 0 && (peerCap & HT_CAP_INFO_SHORT_GI_40) != 0)
                                  : (want.ShortGIfor20 != 0 && (peerCap & HT_CAP_INFO_SHORT_GI_20) != 0);
            WRITE_PHY_CFG_SHORT_GI(pAd, &pEntry->MaxPhyCfg, sgi ? 1 : 0);
            WRITE_PHY_CFG_MCS(pAd, &pEntry->MaxPhyCfg, HighestCommonMcs(want.MCSSet, pHtCapability->MCSSet));
            const ULONG ts = cfg.RegTransmitSetting;  // the port's TransmitSetting word
            // The word holds the MCS in bits 4-10, the bandwidth in 11-13, the short guard
            // interval in 14 and the mode in 18-20. For example 0x4870 is mode 0, MCS 7, bandwidth
            // 1, short guard interval on.
            const ULONG fixedMode = (ts >> 18) & 0x7;
            const ULONG fixedMcs = (ts >> 4) & 0x7F;
            if ((fixedMode == 0 || fixedMode == 1) && fixedMcs != kFixedMcsAuto) {
                WRITE_PHY_CFG_MODE(pAd, &pEntry->MaxPhyCfg, MODE_HTMIX);
                WRITE_PHY_CFG_MCS(pAd, &pEntry->MaxPhyCfg, fixedMcs);
                WRITE_PHY_CFG_BW(pAd, &pEntry->MaxPhyCfg, (ts >> 11) & 0x7);
                WRITE_PHY_CFG_STBC(pAd, &pEntry->MaxPhyCfg, (ts >> 15) & 0x1);
                WRITE_PHY_CFG_SHORT_GI(pAd, &pEntry->MaxPhyCfg, (ts >> 14) & 0x1);
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                         "MlmeSyncStaAdhocUpdateMacTableEntry - Support fixed MCS (MODE=%d, MCS=%d, BW=%d, STBC=%d, "
                         "SGI=%d) \n",
                         2, fixedMcs, (ts >> 11) & 0x7, (ts >> 15) & 0x1, (ts >> 14) & 0x1);
            }
            const bool stbc = (want.HtCapInfo & HT_CAP_INFO_TX_STBC) != 0 && (peerCap & 0x0100) != 0;
            WRITE_PHY_CFG_STBC(pAd, &pEntry->MaxPhyCfg, stbc ? 1 : 0);
            pEntry->MpduDensity = (pHtCapability->AmpduParm & HT_AMPDU_DENSITY_MASK) >> HT_AMPDU_DENSITY_SHIFT;
            pEntry->MaxRAmpduFactor = pHtCapability->AmpduParm & HT_AMPDU_FACTOR_MASK;
            pEntry->MmpsMode = static_cast<UCHAR>((peerCap & HT_CAP_INFO_MIMO_PS_MASK) >> HT_CAP_INFO_MIMO_PS_SHIFT);
            pEntry->AMsduSize = (peerCap & HT_CAP_INFO_AMSDU_SIZE) != 0 ? 1 : 0;
            pEntry->TxPhyCfg = pEntry->MaxPhyCfg;
            if ((want.HtCapInfo & kDesiredAmsdu) != 0 && (cfg.BACapabilityCfg & BA_CAP_AUTO_BA) == 0)
                pEntry->ClientStatusFlags |= fCLIENT_STATUS_AMSDU_INUSED;
            if ((peerCap & HT_CAP_INFO_SHORT_GI_20) != 0) pEntry->ClientStatusFlags |= fCLIENT_STATUS_SGI20_CAPABLE;
            if ((peerCap & HT_CAP_INFO_SHORT_GI_40) != 0) pEntry->ClientStatusFlags |= fCLIENT_STATUS_SGI40_CAPABLE;
            if ((peerCap & HT_CAP_INFO_TX_STBC) != 0) pEntry->ClientStatusFlags |= fCLIENT_STATUS_TxSTBC_CAPABLE;
            if ((peerCap & HT_CAP_INFO_RX_STBC_MASK) != 0) pEntry->ClientStatusFlags |= fCLIENT_STATUS_RxSTBC_CAPABLE;
            // Bounded by both the received length and the field size; after a short element the
            // rest stays zero from the clearing above.
            const ULONG copy =
                HtCapabilityLen < sizeof(pEntry->HtCapability) ? HtCapabilityLen : sizeof(pEntry->HtCapability);
            PlatformMoveMemory(pEntry->HtCapability, pHtCapability, copy);
        }
    }
    // Covers legacy peers as well: transmission starts from the maximum.
    pEntry->TxPhyCfg = pEntry->MaxPhyCfg;
    pEntry->CurrTxRate = pEntry->MaxSupportedRate;
    // An IBSS has no association exchange, so the entry goes straight to the associated state.
    pEntry->Sst = SST_ASSOC;
    pEntry->AuthState = SST_AUTH;
    PlatformReleaseRWLock(pLock, &lockState);

    // With any other setting the entry stays at the maximum chosen above.
    if (cfg.bAutoTxRateSwitch == 1) RAInit(pAd, pEntry);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "MlmeSyncStaAdhocUpdateMacTableEntry - Aid=%d, RateLen=%d, MODE= %d, BW=%d, MCS=%d, GI=%d, STBC=%d, "
             "ExtChanOffset=%d\n",
             pEntry->Aid, pEntry->RateLen, READ_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg),
             READ_PHY_CFG_BW(pAd, &pEntry->TxPhyCfg), READ_PHY_CFG_MCS(pAd, &pEntry->TxPhyCfg),
             READ_PHY_CFG_SHORT_GI(pAd, &pEntry->TxPhyCfg), READ_PHY_CFG_STBC(pAd, &pEntry->TxPhyCfg),
             cfg.AddHtInfo.AddHtInfo & ADD_HT_INFO_EXT_CHAN_OFFSET_MASK);
    return TRUE;
}
