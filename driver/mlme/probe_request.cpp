// Probe requests: the one a join sends to the network it joins (kept in the adapter for resending while the
// join waits), and the ones a scan sends on each channel for each requested SSID. Both are built into an
// MLME frame buffer (2,048 bytes) piece by piece; every piece is checked against the room left, and an
// SSID longer than 32 bytes is never sent.
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/sta/sanity.h"
#include "driver/wps/wps.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr UCHAR kOfdmRates[8] = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
constexpr UCHAR kP2pWildcardSsid[7] = {'D', 'I', 'R', 'E', 'C', 'T', '-'};
constexpr UCHAR SUBTYPE_PROBE_REQ = 4;
constexpr ULONG kB2040CoexistScanSup = 1u << 27;

// A frame being built in an MLME frame buffer.
struct FrameBuilder {
    PUCHAR Buffer;
    ULONG Length;

    ULONG Room() const { return MLME_BUFFER_SIZE - Length; }
    void Bytes(const UCHAR* p, ULONG n) {
        if (n == 0 || p == nullptr || n > Room()) return;
        ULONG added = 0;
        MlmeBuildOutgoingFrame(Buffer + Length, &added, n, p, MLME_END_OF_ARGS);
        Length += added;
    }
    void Ie(UCHAR Id, const void* p, ULONG n) {
        if (n > 255 || n + 2 > Room()) return;
        const UCHAR hdr[2] = {Id, static_cast<UCHAR>(n)};
        Bytes(hdr, 2);
        Bytes(static_cast<const UCHAR*>(p), n);
    }
};

struct RateSets {
    const UCHAR* Sup;
    UCHAR SupLen;
    const UCHAR* Ext;
    UCHAR ExtLen;
};

// The rate sets a probe request offers on a channel (OFDM only on 5 GHz and for Wi-Fi Direct, the four CCK
// rates on a channel 14 kept to 802.11b).
RateSets ProbeRates(const PORT* pPort, UCHAR Channel, bool ForceOfdm) {
    const COMMON_CFG& cfg = pPort->CommonCfg;
    if (ForceOfdm || Channel > 14) return {kOfdmRates, sizeof(kOfdmRates), nullptr, 0};
    const UCHAR sup = cfg.SupRateLen <= MAX_LEN_OF_SUPPORTED_RATES ? cfg.SupRateLen : MAX_LEN_OF_SUPPORTED_RATES;
    const UCHAR ext = cfg.ExtRateLen <= MAX_LEN_OF_SUPPORTED_RATES ? cfg.ExtRateLen : MAX_LEN_OF_SUPPORTED_RATES;
    if (Channel == 14 && pPort->Ch14BOnly) return {cfg.SupRate, static_cast<UCHAR>(sup < 4 ? sup : 4), nullptr, 0};
    return {cfg.SupRate, sup, cfg.ExtRate, ext};
}

bool HtPhy(UCHAR Mode) { return Mode >= PHY_11ABGN_MIXED && Mode <= PHY_11VHT5G_ONLY; }

// The HT Capabilities are left out for a station set for ad hoc networks without HT there.
bool AdhocWithoutHt(const ADAPTER* pAd) {
    return pAd->StaCfg.BssType == BSS_TYPE_INDEPENDENT && !pAd->StaCfg.bAdhocNMode;
}

void AppendVht(FrameBuilder& f, const PORT* pPort, UCHAR Channel) {
    if (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable == 1 && Channel > 14 && HtPhy(pPort->CommonCfg.PhyMode))
        f.Ie(IE_VHT_CAP, &pPort->CommonCfg.VhtCapability, SIZE_OF_VHT_CAP_IE);
}

void AppendWps(FrameBuilder& f, PADAPTER pAd, PPORT pPort, BOOLEAN bP2p) {
    if (f.Room() < MAX_WSC_IE_LEN) return;
    USHORT len = 0;
    WscMakeProbeReqIE(pAd, pPort, bP2p, f.Buffer + f.Length, &len);
    if (len <= MAX_WSC_IE_LEN) f.Length += len;
}

}  // namespace

void MgntPktConstructProbeReqFrame(PPORT pPort, PUCHAR pOutBuffer, ULONG* pFrameLen) {
    *pFrameLen = 0;
    PADAPTER pAd = pPort->pAd;
    const UCHAR channel = pPort->Channel;
    const bool p2pClient = P2pJoinsGroupAsClient(pAd, pPort);
    const RateSets rates = ProbeRates(pPort, channel, p2pClient);
    UCHAR ssid[MAX_LEN_OF_SSID] = {};
    UCHAR ssidLen = 0;
    if (pPort->bHiddenNetworkEnabled) {
        const DOT11_SSID& d = pPort->PortCfg.DesiredSSID;
        if (d.uSSIDLength > MAX_LEN_OF_SSID) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s: desired SSID of %u bytes, no probe request\n", __func__,
                     d.uSSIDLength);
            return;
        }
        ssidLen = static_cast<UCHAR>(d.uSSIDLength);
        PlatformMoveMemory(ssid, d.ucSSID, ssidLen);
    }
    const MLME_AUX& aux = pPort->MlmeAux;
    const UCHAR* pAddr = aux.BssType == BSS_TYPE_INFRASTRUCTURE ? aux.Bssid : kBroadcast;
    FrameBuilder f{pOutBuffer, LENGTH_802_11};
    MlmeInitMgmtHeader(pAd, pPort, pOutBuffer, SUBTYPE_PROBE_REQ, 0, pAddr, pAddr);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s:%d make probe req with SsidLen:%d SSID:%.*s", __func__,
             __LINE__, ssidLen, ssidLen, reinterpret_cast<const char*>(ssid));
    f.Ie(IE_SSID, ssid, ssidLen);
    f.Ie(IE_SUPP_RATES, rates.Sup, rates.SupLen);
    if (rates.ExtLen != 0) f.Ie(IE_EXT_SUPP_RATES, rates.Ext, rates.ExtLen);
    const COMMON_CFG& cfg = pPort->CommonCfg;
    if (cfg.InitPhyMode >= PHY_11ABGN_MIXED) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "[%s %d] Probe Request\n", __func__, __LINE__);
        if (!AdhocWithoutHt(pAd)) {
            f.Ie(IE_HT_CAP, &cfg.HtCapability, SIZE_HT_CAP_IE);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "[%s %d] Probe Request with HT IE\n", __func__, __LINE__);
        }
        if (channel <= 14 && (cfg.BACapability & kB2040CoexistScanSup) != 0)
            f.Ie(IE_EXT_CAPABILITY, cfg.ExtCapIe, EXT_CAP_INFO_LEN);
    }
    AppendVht(f, pPort, channel);
    AppendWps(f, pAd, pPort, FALSE);
    // A Wi-Fi Direct client's probe for its group owner says so with its P2P element.
    if (p2pClient && f.Room() >= MAX_VIE_LEN) {
        ULONG len = 0;
        P2pMakeP2pIE(pAd, pPort, 1, 4, f.Buffer + f.Length, &len);
        if (len <= MAX_VIE_LEN) f.Length += len;
    }
    NIC_CFG* pNic = pAd->pNicCfg;
    if (pNic != nullptr && pNic->OutBufferForSendProbeReq != nullptr) {
        if (f.Length <= OUT_BUFFER_FOR_SEND_PROBE_REQ_LEN) {
            PlatformMoveMemory(pNic->OutBufferForSendProbeReq, pOutBuffer, f.Length);
            pNic->OutBufferForSendProbeReqLen = f.Length;
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s Buffer to small Need size [%d] Limit size [%d] \n",
                     __func__, f.Length, OUT_BUFFER_FOR_SEND_PROBE_REQ_LEN);
        }
    }
    *pFrameLen = f.Length;
}

void MlmeSyncMakeScanProbeReq(PADAPTER pAd, PPORT pPort, ULONG Index, UCHAR ScanType, PUCHAR pOutBuffer,
                              ULONG* pFrameLen) {
    *pFrameLen = 0;
    const bool p2p = ScanType == SCAN_P2P;
    PPORT pP2p = p2p ? MlmeSyncGetP2pPort(pAd, 0) : nullptr;
    PPORT pFrom = pP2p != nullptr ? pP2p : pPort;
    const UCHAR channel = pPort->ScaningChannel;
    MLME_AUX& aux = pPort->MlmeAux;

    const UCHAR* ssid = nullptr;
    UCHAR ssidLen = 0;
    if (p2p) {
        ssid = kP2pWildcardSsid;
        ssidLen = sizeof(kP2pWildcardSsid);
    } else if ((ScanType == SCAN_ACTIVE || ScanType == SCAN_ACTIVE_FAST || ScanType == SCAN_WSC_ACTIVE) &&
               (pPort->bHiddenApSeen || pPort->bHiddenNetworkEnabled) && Index < MAX_NUM_OF_SCAN_SSIDS) {
        // Named also when the operating system looks for a hidden network: such an access point answers only
        // a probe that names it, and its beacons (no SSID) can fall between the dwells of a connect scan.
        const DOT11_SSID& s = aux.Ssids[Index];
        if (s.uSSIDLength > MAX_LEN_OF_SSID) return;
        aux.SsidLen = static_cast<UCHAR>(s.uSSIDLength);
        PlatformMoveMemory(aux.Ssid, s.ucSSID, aux.SsidLen);
        ssid = aux.Ssid;
        ssidLen = aux.SsidLen;
    }
    FrameBuilder f{pOutBuffer, LENGTH_802_11};
    MlmeInitMgmtHeader(pAd, pFrom, pOutBuffer, SUBTYPE_PROBE_REQ, 0, kBroadcast, kBroadcast);
    f.Ie(IE_SSID, ssid, ssidLen);
    // A Wi-Fi Direct client looking for its group owner probes as a P2P device too: OFDM rates, P2P element.
    const bool p2pJoin = !p2p && P2pJoinsGroupAsClient(pAd, pPort);
    const RateSets rates = ProbeRates(pPort, channel, p2p || p2pJoin);
    f.Ie(IE_SUPP_RATES, rates.Sup, rates.SupLen);
    if (rates.ExtLen != 0) f.Ie(IE_EXT_SUPP_RATES, rates.Ext, rates.ExtLen);
    const COMMON_CFG& cfg = pPort->CommonCfg;
    const bool ch14BOnly = channel == 14 && pPort->Ch14BOnly;
    if (!ch14BOnly && cfg.InitPhyMode >= PHY_11ABGN_MIXED && cfg.InitPhyMode <= PHY_11VHT5G_ONLY) {
        if (!AdhocWithoutHt(pAd)) f.Ie(IE_HT_CAP, &cfg.HtCapability, SIZE_HT_CAP_IE);
        if (channel >= 1 && channel <= 14 && (cfg.BACapability & kB2040CoexistScanSup) != 0)
            f.Ie(IE_EXT_CAPABILITY, cfg.ExtCapIe, EXT_CAP_INFO_LEN);
    }
    AppendWps(f, pAd, pPort, p2p ? TRUE : FALSE);
    // The operating system's extra elements go in only while they fit.
    if (pPort->AdditionalIEData != nullptr && pPort->AdditionalIEDataLength != 0) {
        if (pPort->AdditionalIEDataLength <= f.Room())
            f.Bytes(pPort->AdditionalIEData, pPort->AdditionalIEDataLength);
        else
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s: %u extra bytes do not fit, left out\n", __func__,
                     pPort->AdditionalIEDataLength);
    }
    AppendVht(f, pPort, channel);
    if ((p2p || p2pJoin) && f.Room() >= MAX_VIE_LEN) {
        ULONG len = 0;
        P2pMakeP2pIE(pAd, pFrom, 1, 4, f.Buffer + f.Length, &len);
        if (len <= MAX_VIE_LEN) f.Length += len;
    }
    *pFrameLen = f.Length;
}
