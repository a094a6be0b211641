// The access point's answers: the probe response (also a group owner's, with its WSC and P2P elements)
// and the (re)association response.
#include "driver/frame/platform_services.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap_frames.h"
#include "driver/sta/sanity.h"
#include "platform/trace/trace.h"

namespace {

// Assembles management responses in the caller's buffer through an AP_FRAME_BUF, which carries the
// write position and the limit. The required elements are chained through one running result: the
// first that does not fit stops those after it, and the reported length becomes 0, meaning there
// is no frame to send. The WSC and P2P elements are built in scratch memory first and are left out
// one by one without failing the frame. Building a probe response also updates fields of the port,
// while the association response takes the access point's configuration as read-only.
constexpr UCHAR kSubtypeAssocRsp = 1;
constexpr UCHAR kSubtypeReassocRsp = 3;
constexpr USHORT kCapabilityEss = 0x0001;
constexpr ULONG kP2pScratchSize = 2048;
constexpr ULONG kWscScratchSize = 1024;
constexpr UCHAR kP2pRoleGo = 3;
constexpr UCHAR kFrameProbeRsp = 5;
constexpr UCHAR kFrameAssocRsp = 1;
constexpr ULONG kScratchTag = KxTag("20KX");

// 802.11 fields are little-endian: 0x1234 is stored as 34 12. Writing single bytes also works at
// any alignment and on any processor.
void PutLe16(PUCHAR p, USHORT v) {
    p[0] = static_cast<UCHAR>(v & 0xFF);
    p[1] = static_cast<UCHAR>(v >> 8);
}

// The cap keeps the reader of PortCfg.Ssid within the longest SSID that an element may carry.
UCHAR SsidLength(PPORT pPort) {
    return pPort->PortCfg.SsidLen <= MAX_LEN_OF_SSID ? pPort->PortCfg.SsidLen : static_cast<UCHAR>(MAX_LEN_OF_SSID);
}

// Appends what a P2P element builder wrote into Scratch (at most ScratchSize bytes), when it fits whole.
void AppendBuilt(AP_FRAME_BUF* pFrame, const UCHAR* pScratch, ULONG Length, ULONG ScratchSize, const char* pWhat) {
    // A length of 0 means the builder had nothing to add, which is no reason for a warning.
    if (Length == 0) return;
    // The length is compared with the scratch size first, so the append does not read past the
    // scratch buffer.
    if (Length > ScratchSize || !ApFrameAppend(pFrame, pScratch, Length)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s: %s of %u bytes left out\n", __func__, pWhat, Length);
    }
}

// The group owner's part of a probe response: the request's P2P and WSC content read, then the probe
// response's WSC element and, when the request carried one, the P2P element.
void AppendGoProbeRspIes(AP_FRAME_BUF* pFrame, PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem) {
    PVOID pP2p = nullptr;
    PVOID pWsc = nullptr;
    // A failed allocation is turned into a null pointer, so the check and the clean-up below need
    // to look at the pointers alone.
    if (PlatformAllocateMemory(pAd, &pP2p, kP2pScratchSize, kScratchTag) != NDIS_STATUS_SUCCESS) pP2p = nullptr;
    if (PlatformAllocateMemory(pAd, &pWsc, kWscScratchSize, kScratchTag) != NDIS_STATUS_SUCCESS) pWsc = nullptr;
    if (pP2p == nullptr || pWsc == nullptr) {
        // Without both buffers the response goes out without the group owner's elements.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s: no scratch buffers, P2P and WSC elements left out\n", __func__);
        if (pP2p != nullptr) PlatformFreeMemory(pP2p, kP2pScratchSize);
        if (pWsc != nullptr) PlatformFreeMemory(pWsc, kWscScratchSize);
        return;
    }
    auto* p2p = static_cast<PUCHAR>(pP2p);
    auto* wsc = static_cast<PUCHAR>(pWsc);
    PlatformZeroMemory(p2p, kP2pScratchSize);
    PlatformZeroMemory(wsc, kWscScratchSize);
    ULONG p2pLen = 0;
    ULONG wscLen = 0;
    UCHAR addr[MAC_ADDR_LEN] = {};
    UCHAR ssid[MAX_LEN_OF_SSID] = {};
    UCHAR ssidLen = 0;
    // A length larger than the message buffer counts as 0, not as a full buffer.
    const ULONG msgLen = Elem != nullptr && Elem->MsgLen <= sizeof(Elem->Msg) ? Elem->MsgLen : 0;
    // Without a request element nothing is parsed and p2pLen stays 0, so the answer gets the WSC
    // element but no P2P element.
    if (Elem != nullptr &&
        P2pProbeReqCheck(pAd, pPort, Elem->Msg, msgLen, addr, ssid, &ssidLen, &p2pLen, p2p, &wscLen, wsc)) {
        // Both lengths come back from the request check and are capped before the parsers read
        // that far.
        if (p2pLen > kP2pScratchSize) p2pLen = kP2pScratchSize;
        if (wscLen > kWscScratchSize) wscLen = kWscScratchSize;
        USHORT passwordId = 0;
        USHORT configMethods = 0;
        UCHAR name[MAX_LEN_OF_SSID] = {};
        UCHAR nameLen = 0;
        P2pParseSubElmt(pAd, p2p, p2pLen, FALSE, &passwordId, nullptr, nullptr, name, &nameLen, nullptr, nullptr,
                        nullptr, nullptr, nullptr, &configMethods, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr);
        if (wscLen != 0) {
            UCHAR selectedRegistrar = 0;
            UCHAR typeCount = 0;
            UCHAR types[64] = {};
            P2PParseWPSIE(wsc, static_cast<USHORT>(wscLen), &passwordId, &configMethods, name, &nameLen,
                          &selectedRegistrar, &typeCount, types);
        }
    }
    // The scratch buffers are free again: the elements are built into them and then appended.
    const bool requestHadP2p = p2pLen != 0;
    ULONG len = 0;
    P2pMakeProbeRspWSCIE(pAd, pPort, kFrameProbeRsp, wsc, &len);
    AppendBuilt(pFrame, wsc, len, kWscScratchSize, "WSC element");
    if (requestHadP2p) {
        // Reset so that the WSC element's length cannot be taken for that of the P2P element.
        len = 0;
        P2pMakeP2pIE(pAd, pPort, kP2pRoleGo, kFrameProbeRsp, p2p, &len);
        AppendBuilt(pFrame, p2p, len, kP2pScratchSize, "P2P element");
    }
    PlatformFreeMemory(pP2p, kP2pScratchSize);
    PlatformFreeMemory(pWsc, kWscScratchSize);
}

}  // namespace

// The answer carries the port's own SSID; the one passed in is ignored. pBuf must have room for
// MLME_BUFFER_SIZE bytes, as that is the only limit the appends know.
void MgntPktConstructAPProbRspFrame(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem, const UCHAR* PeerAddr,
                                    const UCHAR* pSsid, UCHAR SsidLen, PUCHAR pBuf, ULONG* pLength) {
    (void)pSsid;
    (void)SsidLen;
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    const COMMON_CFG& cfg = pPort->CommonCfg;
    AP_FRAME_BUF f = {pBuf, 0, MLME_BUFFER_SIZE};
    const BOOLEAN bGo = pPort->PortSubtype == PORTSUBTYPE_P2PGO;
    const BOOLEAN bOnly = ApCh14BOnly(pPort);

    // The bit is set in the port's stored capability, not just in this frame, and before the fixed
    // fields are built.
    ap.CapabilityInfo |= kCapabilityEss;
    BOOLEAN ok = ApAppendHeaderAndFixed(&f, pAd, pPort, SUBTYPE_PROBE_RSP, PeerAddr, pPort->PortCfg.Bssid);
    UCHAR extLen = 0;
    const UCHAR ds = pPort->Channel;
    // The order of the calls is the order of the elements in the frame. The && chain stops at the
    // first failure, and extLen is filled in on the way by the supported-rates step.
    ok = ok && ApFrameAppendIe(&f, IE_SSID, pPort->PortCfg.Ssid, SsidLength(pPort)) &&
         ApAppendSupportedRates(&f, pPort, bGo, &extLen) && ApFrameAppendIe(&f, IE_DS_PARM, &ds, 1);
    // A nonzero extLen means that rates were left over for the extended element. With none left,
    // both this element and the ERP element are omitted.
    if (extLen != 0) {
        ok = ok && ApFrameAppendIe(&f, IE_ERP, &ap.ErpIeContent, 1) && ApAppendExtendedRates(&f, pPort, bGo);
    }
    ok = ok && ApAppendSecurityIes(&f, pPort, FALSE);
    if (cfg.bWmmCapable) {
        UCHAR wmm[AP_WMM_PARM_IE_LEN];
        // The builder fills wmm and returns its length while the arguments are evaluated, which is
        // finished before the append copies the array.
        ok = ok && ApFrameAppend(&f, wmm, ApMakeWmmParmIe(pAd, pPort, TRUE, wmm));
    }
    UCHAR quorin[AP_QUORIN_IE_LEN];
    ok = ok && ApFrameAppend(&f, quorin, ApMakeQuorinIe(pAd->RDG != 0, quorin));
    ok = ok && ApAppendChannelSwitch(&f, pPort);
    if (!bOnly && ApHtPhyMode(ap.PhyMode)) {
        // The Secondary Channel Offset element repeats the offset the HT Operation element announces.
        pPort->ExtChanOffset = static_cast<UCHAR>(ap.AddHtInfo.AddHtInfo & 0x03);
        // The mask keeps two bits, so a stored 0x07 gives 3. The offset is also kept in the port,
        // where it outlasts this frame.
        const UCHAR offset = pPort->ExtChanOffset;
        ok = ok && ApAppendHtIes(&f, pAd, pPort) && ApFrameAppendIe(&f, IE_NEW_EXT_CHA_OFFSET, &offset, 1) &&
             ApAppendVhtIes(&f, pPort);
        if (!bGo) ok = ok && ApAppendPreNHtIes(&f, pAd, pPort);
    }
    // The extra elements and the group owner's come last and do not change ok, so lack of room for
    // them costs only themselves.
    if (ok && pPort->PortType == PORT_TYPE_EXT_AP) {
        ApAppendExtraIes(&f, pPort->pApProbeRspIE, pPort->ApProbeRspIELen, "AdditionalResponseIE");
    }
    if (ok && bGo) AppendGoProbeRspIes(&f, pAd, pPort, Elem);
    if (!ok) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s: probe response does not fit its buffer\n", __func__);
        // A partly built frame must not go out, so what was already written is discarded by
        // resetting the length.
        f.Len = 0;
    }
    *pLength = f.Len;
}

// Serves both response types, which differ only in the subtype of the header and in the trace.
// pEntry may be null, in which case the WMM element is omitted.
void MgntPktConstructAPPeerAssocActionFrame(PPORT pPort, USHORT CapabilityInfo, PMAC_TAB_ENTRY pEntry,
                                            USHORT StatusCode, USHORT Aid, ULONG PeerVendorFlags, BOOLEAN bP2pIe,
                                            BOOLEAN bHtCapable, BOOLEAN bVhtCapable, const UCHAR* PeerAddr,
                                            BOOLEAN bReassoc, PUCHAR pBuf, ULONG* pLength) {
    PADAPTER pAd = pPort->pAd;
    const AP_CFG& ap = pPort->SoftAP.ApCfg;
    AP_FRAME_BUF f = {pBuf, 0, MLME_BUFFER_SIZE};

    UCHAR header[LENGTH_802_11];
    MlmeInitMgmtHeader(pAd, pPort, header, bReassoc ? kSubtypeReassocRsp : kSubtypeAssocRsp, 0, PeerAddr,
                       pPort->PortCfg.Bssid);
    // Capability, status and association ID, two bytes each. Status 17 puts 11 00 at offset 2.
    UCHAR fixed[6];
    PutLe16(fixed, CapabilityInfo);
    PutLe16(fixed + 2, StatusCode);
    PutLe16(fixed + 4, Aid);
    UCHAR extLen = 0;
    // A group owner's rates are its beacons' and probe responses': OFDM only, no 802.11b rate in the group.
    const BOOLEAN bGo = pPort->PortSubtype == PORTSUBTYPE_P2PGO;
    BOOLEAN ok = ApFrameAppend(&f, header, sizeof(header)) && ApFrameAppend(&f, fixed, sizeof(fixed)) &&
                 ApAppendSupportedRates(&f, pPort, bGo, &extLen) && ApAppendExtendedRates(&f, pPort, bGo);
    // Both ends must support WMM: the port by its configuration, the station by the flag in its
    // entry.
    if (pPort->CommonCfg.bWmmCapable && pEntry != nullptr &&
        (pEntry->ClientStatusFlags & fCLIENT_STATUS_WMM_CAPABLE) != 0) {
        UCHAR wmm[AP_WMM_PARM_IE_LEN];
        ok = ok && ApFrameAppend(&f, wmm, ApMakeWmmParmIe(pAd, pPort, TRUE, wmm));
    }
    // The station must have offered HT as well. The VHT elements are nested inside, so a station
    // flagged for VHT but not for HT gets neither.
    if (!ApCh14BOnly(pPort) && ApHtPhyMode(ap.PhyMode) && bHtCapable) {
        ok = ok && ApAppendHtIes(&f, pAd, pPort);
        if (bVhtCapable) ok = ok && ApAppendVhtIes(&f, pPort);
        // The pre-N elements go only to a station without vendor flags.
        if (PeerVendorFlags == 0) ok = ok && ApAppendPreNHtIes(&f, pAd, pPort);
    }
    PVOID pP2p = nullptr;
    // The allocation is the last step of the chain, so no memory is taken when the frame has
    // already failed or no P2P element is wanted. If it fails, the response goes out without that
    // element.
    if (ok && bP2pIe && PlatformAllocateMemory(pAd, &pP2p, kP2pScratchSize, kScratchTag) == NDIS_STATUS_SUCCESS &&
        pP2p != nullptr) {
        auto* p2p = static_cast<PUCHAR>(pP2p);
        PlatformZeroMemory(p2p, kP2pScratchSize);
        ULONG len = 0;
        // A reassociation also passes the association code here; the header subtype alone tells
        // the two apart.
        P2pMakeP2pIE(pAd, pPort, kP2pRoleGo, kFrameAssocRsp, p2p, &len);
        AppendBuilt(&f, p2p, len, kP2pScratchSize, "P2P element");
        PlatformFreeMemory(pP2p, kP2pScratchSize);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "%s RSP - Insert P2P IE \n", bReassoc ? "RE-ASSOC" : "ASSOC");
    }
    UCHAR quorin[AP_QUORIN_IE_LEN];
    // RDG is announced only if the adapter and the station both have it, whereas the probe
    // response looks at the adapter alone.
    const BOOLEAN rdg = pAd->RDG != 0 && (PeerVendorFlags & QUORIN_CAP_RDG) != 0;
    ok = ok && ApFrameAppend(&f, quorin, ApMakeQuorinIe(rdg, quorin));
    if (!ok) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s: response does not fit its buffer\n", __func__);
        f.Len = 0;
    }
    *pLength = f.Len;
}
