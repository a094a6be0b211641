// The certification test frames of management-frame protection that the utility asks for through the
// protection-control request: an authentication followed by an association request, and a reassociation
// request, to the access point of the protected link. Unlike the association machine's request, neither is
// recorded for the operating system, and their elements are fixed by the test: no WPS, extra or Wi-Fi
// Direct elements, the BIP suite always in the RSN element. Built on the MLME path (PmfControl).
#include "driver/chip/calibration.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/mlme_ie.h"
#include "driver/security/security.h"
#include "driver/sta/ht_cfg.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kSubtypeAssocReq = 0;
constexpr UCHAR kSubtypeReassocReq = 2;
constexpr UCHAR kSubtypeAuth = 11;
constexpr ULONG kHdrLen = 24;
constexpr ULONG kOsAuthRsna = 6;
constexpr ULONG kOsAuthRsnaPsk = 7;
constexpr UCHAR kQuorinOui[3] = {0x02, 0x5A, 0x71};
constexpr UCHAR kQuorinAssocCapability = 6;
constexpr UCHAR kQuorinReassocCapability = 4;
constexpr UCHAR kWmmInfo[6] = {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01};
constexpr ULONG kMaxRsnIe = 2 + 20 + 2 + 16 + 4;
constexpr UCHAR kFirstHtPhyMode = PHY_11ABGN_MIXED;
constexpr UCHAR kLastHtPhyMode = PHY_11VHT5G_ONLY;

// Pieces are appended only while they fit in the MLME buffer.
struct TestFrame {
    PUCHAR Buf;
    ULONG Len;
    void Put(const void* p, ULONG n) {
        if (n > MLME_BUFFER_SIZE - Len) return;
        if (n != 0) PlatformMoveMemory(Buf + Len, p, n);
        Len += n;
    }
    void Element(UCHAR Id, const void* pBody, ULONG BodyLen) {
        if (BodyLen > 255 || 2 + BodyLen > MLME_BUFFER_SIZE - Len) return;
        const UCHAR hdr[2] = {Id, static_cast<UCHAR>(BodyLen)};
        Put(hdr, 2);
        Put(pBody, BodyLen);
    }
};

UCHAR Bounded(UCHAR Len, UCHAR Max) { return Len > Max ? Max : Len; }

void PutRates(TestFrame& w, const MLME_AUX& aux) {
    w.Element(IE_SSID, aux.Ssid, Bounded(aux.SsidLen, MAX_LEN_OF_SSID));
    w.Element(IE_SUPP_RATES, aux.SupRate, Bounded(aux.SupRateLen, MAX_LEN_OF_SUPPORTED_RATES));
    const UCHAR ext = Bounded(aux.ExtRateLen, MAX_LEN_OF_SUPPORTED_RATES);
    if (ext != 0) w.Element(IE_EXT_SUPP_RATES, aux.ExtRate, ext);
}

// HT capabilities by the PHY mode alone, with the extended capabilities on 2.4 GHz; nothing on channel 14
// under the channel-14 restriction.
void PutHt(TestFrame& w, PPORT pPort) {
    const MLME_AUX& aux = pPort->MlmeAux;
    const COMMON_CFG& cfg = pPort->CommonCfg;
    if (pPort->Ch14BOnly != 0 && pPort->Channel == 14) return;
    if (aux.HtCapabilityLen == 0 || cfg.PhyMode < kFirstHtPhyMode || cfg.PhyMode > kLastHtPhyMode) return;
    w.Element(IE_HT_CAP, &aux.HtCapability, Bounded(aux.HtCapabilityLen, SIZE_HT_CAP_IE));
    if (pPort->Channel <= 14 && (cfg.BACapability & (1u << 27)) != 0)
        w.Element(IE_EXT_CAPABILITY, cfg.ExtCapIe, EXT_CAP_INFO_LEN);
}

void PutQuorin(TestFrame& w, UCHAR Capability) {
    const UCHAR quorin[7] = {kQuorinOui[0], kQuorinOui[1], kQuorinOui[2], Capability, 0, 0, 0};
    w.Element(IE_VENDOR_SPECIFIC, quorin, sizeof(quorin));
}

void PutWmm(TestFrame& w, PPORT pPort) {
    const MLME_AUX& aux = pPort->MlmeAux;
    const COMMON_CFG& cfg = pPort->CommonCfg;
    if (!aux.APEdcaParm.bValid) return;
    UCHAR qos = 0;
    if (cfg.bAPSDCapable && aux.APEdcaParm.bAPSDCapable) {
        qos = static_cast<UCHAR>(((cfg.bAPSDAC_BE & 1) << 3) | ((cfg.bAPSDAC_BK & 1) << 2) |
                                 ((cfg.bAPSDAC_VI & 1) << 1) | (cfg.bAPSDAC_VO & 1) | ((cfg.MaxSPLength & 3) << 5));
    }
    UCHAR body[7];
    PlatformMoveMemory(body, kWmmInfo, sizeof(kWmmInfo));
    body[6] = qos;
    w.Element(IE_VENDOR_SPECIFIC, body, sizeof(body));
}

void PutPowerCapability(TestFrame& w, PADAPTER pAd) {
    if (pAd->StaCfg.bPowerCapability != 1) return;
    UCHAR pc[4];
    MDSMCreatePowerCapabilityIE(pAd, pc);
    w.Put(pc, sizeof(pc));
}

void PutRsn(TestFrame& w, PADAPTER pAd, PPORT pPort) {
    const ULONG auth = pPort->PortCfg.AuthMode;
    if ((auth != kOsAuthRsna && auth != kOsAuthRsnaPsk) || pPort->WscControl.WscState != 0) return;
    UCHAR rsn[kMaxRsnIe];
    const ULONG n = MgntPktBuildRsnIe(pAd, pPort, pPort->MlmeAux.Bssid, TRUE, rsn);
    w.Put(rsn, n);
}

void PutFixed(TestFrame& w, USHORT Capability, USHORT ListenInterval) {
    const UCHAR fixed[4] = {static_cast<UCHAR>(Capability), static_cast<UCHAR>(Capability >> 8),
                            static_cast<UCHAR>(ListenInterval), static_cast<UCHAR>(ListenInterval >> 8)};
    w.Put(fixed, sizeof(fixed));
}

}  // namespace

void PmfSendTestAuthAssoc(PADAPTER pAd, PPORT pPort, PUCHAR pAuthBuf, PUCHAR pAssocBuf) {
    MLME_AUX& aux = pPort->MlmeAux;
    // Authentication: algorithm of the join, sequence 1, status 0.
    MlmeInitMgmtHeader(pAd, pPort, pAuthBuf, kSubtypeAuth, 0, pPort->PortCfg.Bssid, pPort->PortCfg.Bssid);
    const UCHAR auth[6] = {static_cast<UCHAR>(aux.Alg), static_cast<UCHAR>(aux.Alg >> 8), 1, 0, 0, 0};
    PlatformMoveMemory(pAuthBuf + kHdrLen, auth, sizeof(auth));
    NdisCommonMiniportMMRequest(pAd, pAuthBuf, kHdrLen + sizeof(auth), 0);

    TestFrame w{pAssocBuf, kHdrLen};
    MlmeInitMgmtHeader(pAd, pPort, pAssocBuf, kSubtypeAssocReq, 0, aux.Bssid, aux.Bssid);
    PutFixed(w, aux.CapabilityInfo, pAd->AssocListenInterval);
    PutRates(w, aux);
    PutHt(w, pPort);
    if (!(pPort->Ch14BOnly != 0 && pPort->Channel == 14)) PutQuorin(w, kQuorinAssocCapability);
    PutWmm(w, pPort);
    PutPowerCapability(w, pAd);
    PutRsn(w, pAd, pPort);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "%s: authentication and association request (%u bytes)\n", __func__,
             w.Len);
    NdisCommonMiniportMMRequest(pAd, pAssocBuf, w.Len, 0);
}

void PmfSendTestReassoc(PADAPTER pAd, PPORT pPort, PUCHAR pBuf) {
    MLME_AUX& aux = pPort->MlmeAux;
    TestFrame w{pBuf, kHdrLen};
    MlmeInitMgmtHeader(pAd, pPort, pBuf, kSubtypeReassocReq, 0, aux.Bssid, aux.Bssid);
    PutFixed(w, aux.CapabilityInfo, pAd->AssocListenInterval);
    w.Put(aux.Bssid, MAC_ADDR_LEN);  // the current access point
    PutRates(w, aux);
    PutWmm(w, pPort);
    PutHt(w, pPort);
    PutQuorin(w, kQuorinReassocCapability);
    PutPowerCapability(w, pAd);
    PutRsn(w, pAd, pPort);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_SEC, "%s: reassociation request (%u bytes)\n", __func__, w.Len);
    NdisCommonMiniportMMRequest(pAd, pBuf, w.Len, 0);
}
