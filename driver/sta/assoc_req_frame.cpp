// The station's association request: which elements go in, in which order and with what content, from the
// port's configuration, what the join recorded about the AP (MlmeAux), the operating system's security
// settings and PMKID list, and the WPS, Wi-Fi Direct and test settings. The RSN or WPA element is also
// recorded in StaCfg.ReqVarIEs and the whole frame in the adapter for the association-completion
// indication. Runs inside the association machine's action.
#include "driver/chip/calibration.h"
#include "driver/frame/port.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sanity.h"
#include "driver/sta/sta_services.h"
#include "driver/wps/wps.h"
#include "platform/ndis/dot11.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR SUBTYPE_ASSOC_REQ = 0;
// Management-frame-protection-capable bit of the RSN capabilities; it is tested in both our own
// capabilities and the AP's before protection counts as agreed.
constexpr USHORT kMfpc = 0x0080;
constexpr UCHAR kHtPhyModeFirst = PHY_11ABGN_MIXED;
constexpr UCHAR kHtPhyModeLast = PHY_11VHT5G_ONLY;
// The kOsAuth and kCipher values are the numbers PortCfg uses. They differ from the suite type
// bytes sent on the air, so GroupSuite, PairSuite and the akm choices translate them; CCMP happens
// to be 4 in both.
constexpr ULONG kOsAuthWpa = 3;
constexpr ULONG kOsAuthWpaPsk = 4;
constexpr ULONG kOsAuthRsna = 6;
constexpr ULONG kOsAuthRsnaPsk = 7;
constexpr ULONG kCipherTkip = 2;
constexpr ULONG kCipherCcmp = 4;
constexpr ULONG kCipherWep40 = 1;
constexpr ULONG kCipherWep104 = 5;
constexpr ULONG kCipherWep = 0x101;
constexpr ULONG kWscTestbedNoRsnDuringWps = 0x4;
constexpr ULONG kWscTestbedWpsIeInAssoc = 0x8;
constexpr UCHAR kQuorinFeatureBit = 0x04;
constexpr UCHAR kHtVendorOui[4] = {0x00, 0x90, 0x4C, 0x33};
constexpr UCHAR kQuorinOui[3] = {0x02, 0x5A, 0x71};
constexpr UCHAR kWmmInfo[6] = {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01};
constexpr UCHAR kWpaOui[3] = {0x00, 0x50, 0xF2};
constexpr UCHAR kRsnOui[3] = {0x00, 0x0F, 0xAC};
constexpr UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr ULONG kAssocInfoFixedLength = 40;
// Worst case of both security elements: 2 header, 20 fixed RSN bytes, 2 PMKID count, 16 PMKID and
// 4 management group suite, 44 in all. The WPA element needs only 24. Anything added to the RSN
// element must be added here too, because its builder gets no buffer size.
constexpr ULONG kMaxSecurityIe = 2 + 20 + 2 + 16 + 4;

// An inclusive range test, so it depends on the numeric order of the PHY_ values: a new mode
// counts as HT only if its number falls between these two.
bool IsHtPhyMode(UCHAR Mode) { return Mode >= kHtPhyModeFirst && Mode <= kHtPhyModeLast; }

// The frame being written: pieces are appended only while they fit in the MLME buffer.
struct FrameWriter {
    PUCHAR Buf;
    ULONG Len;
    // Appends all n bytes or none. The test subtracts from the space left instead of adding to
    // Len, so a huge n cannot wrap around; this needs Len never to exceed MLME_BUFFER_SIZE. With n
    // of 0 nothing is copied and the call succeeds.
    bool Put(const void* p, ULONG n) {
        if (n > MLME_BUFFER_SIZE - Len) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "assoc request: %u more bytes do not fit, left out\n", n);
            return false;
        }
        if (n != 0) PlatformMoveMemory(Buf + Len, p, n);
        Len += n;
        return true;
    }
    // Checks header and body together before writing either, so a full buffer cannot leave an ID
    // and length without their body. An element that does not fit is dropped without a trace
    // message. A BodyLen of 0 still yields a two-byte element.
    void Element(UCHAR Id, const void* pBody, UCHAR BodyLen) {
        if (2u + BodyLen > MLME_BUFFER_SIZE - Len) return;
        const UCHAR hdr[2] = {Id, BodyLen};
        Put(hdr, 2);
        Put(pBody, BodyLen);
    }
};

// Gives the suite type byte: 2 TKIP, 4 CCMP, 1 WEP-40, 5 WEP-104. For the WEP settings the key
// size comes from what the AP announced, not from GroupCipher: 1 gives 1, anything else, including
// unknown, gives 5. Ciphers not listed fall through to CCMP.
UCHAR GroupSuite(const PORT* pPort, ULONG WepGroupCipher) {
    const ULONG g = pPort->PortCfg.GroupCipher;
    if (g == kCipherTkip) return 2;
    if (g == kCipherWep40 || g == kCipherWep104 || g == kCipherWep) return WepGroupCipher == 1 ? 1 : 5;
    return 4;
}

UCHAR PairSuite(const PORT* pPort) { return pPort->PortCfg.PairCipher == kCipherTkip ? 2 : 4; }

// The WEP group cipher the join found in the AP's element (1 WEP-40 or 5 WEP-104; 0 unknown).
ULONG WepGroupCipherOfAp(const PORT* pPort) {
    const MLME_AUX& aux = pPort->MlmeAux;
    // The index must lie within both the filled part of the table and the array itself; otherwise
    // the cipher is reported as unknown.
    if (aux.BssIdx < aux.SsidBssTab.BssNr && aux.BssIdx < MAX_LEN_OF_BSS_TABLE)
        return aux.SsidBssTab.BssEntry[aux.BssIdx].WepGroupCipher;
    return 0;
}

// The WPA element (24 bytes) into pOut; its length.
ULONG BuildWpaIe(const PORT* pPort, PUCHAR pOut) {
    const UCHAR akm = pPort->PortCfg.AuthMode == kOsAuthWpa ? 1 : 2;
    // Length byte 22 is the 24 bytes less the two header bytes. After OUI and type 1 come version
    // 1, the group suite, then one pairwise and one key management suite, each preceded by a
    // little-endian count of 1.
    const UCHAR ie[24] = {IE_VENDOR_SPECIFIC,
                          22,
                          kWpaOui[0],
                          kWpaOui[1],
                          kWpaOui[2],
                          1,
                          1,
                          0,
                          kWpaOui[0],
                          kWpaOui[1],
                          kWpaOui[2],
                          GroupSuite(pPort, WepGroupCipherOfAp(pPort)),
                          1,
                          0,
                          kWpaOui[0],
                          kWpaOui[1],
                          kWpaOui[2],
                          PairSuite(pPort),
                          1,
                          0,
                          kWpaOui[0],
                          kWpaOui[1],
                          kWpaOui[2],
                          akm};
    PlatformMoveMemory(pOut, ie, sizeof(ie));
    return sizeof(ie);
}

}  // namespace

// Writes the whole RSN element, header included, and returns its total length. pOut must have room
// for kMaxSecurityIe bytes. bAlwaysBip adds the management group suite even where protection was
// not agreed, without changing the key management suite.
ULONG MgntPktBuildRsnIe(PADAPTER pAd, const PORT* pPort, const UCHAR* pApAddr, BOOLEAN bAlwaysBip, PUCHAR pOut) {
    const ULONG auth = pPort->PortCfg.AuthMode;
    const UCHAR* pPmkid = nullptr;
    if (auth == kOsAuthRsna) {
        // A PMKID is offered only with 802.1X authentication. At most the first three list entries
        // are searched, whatever PmkidCount says, and the first whose BSSID matches the AP wins.
        const ULONG n = pAd->PmkidCount < 3 ? pAd->PmkidCount : 3;
        for (ULONG i = 0; i < n && pPmkid == nullptr; ++i) {
            if (PlatformEqualMemory(pAd->PmkidList[i].BSSID, pApAddr, MAC_ADDR_LEN)) pPmkid = pAd->PmkidList[i].PMKID;
        }
    }
    // Protection needs the capable bit on both sides and CCMP as the cipher; it decides below on
    // the SHA-256 suite and the management group suite.
    const bool mfp = (pAd->PmfCfg.RSNCapability & kMfpc) && (pPort->PortCfg.ApRsnCapability & kMfpc) &&
                     pPort->PortCfg.WepStatus == kCipherCcmp;
    // Suites 1 and 2 are plain 802.1X and PSK, 5 and 6 their SHA-256 forms. With PSK, agreed
    // protection and an AP offering SHA-256 the result is 6; ForceSha256 selects the SHA-256 form
    // on its own.
    UCHAR akm = auth == kOsAuthRsna ? 1 : 2;
    if ((mfp && pPort->PortCfg.bApSha256Akm) || pAd->PmfCfg.ForceSha256 != 0) akm = auth == kOsAuthRsna ? 5 : 6;
    ULONG n = 0;
    pOut[n++] = IE_RSN;
    pOut[n++] = 0;  // length, below
    const UCHAR fixed[] = {1,
                           0,
                           kRsnOui[0],
                           kRsnOui[1],
                           kRsnOui[2],
                           GroupSuite(pPort, WepGroupCipherOfAp(pPort)),
                           1,
                           0,
                           kRsnOui[0],
                           kRsnOui[1],
                           kRsnOui[2],
                           PairSuite(pPort),
                           1,
                           0,
                           kRsnOui[0],
                           kRsnOui[1],
                           kRsnOui[2],
                           akm,
                           static_cast<UCHAR>(pAd->PmfCfg.RSNCapability & 0xFF),
                           0};
    PlatformMoveMemory(pOut + n, fixed, sizeof(fixed));
    n += sizeof(fixed);
    // The count is written even when it is 0, because the management group suite comes after the
    // PMKID list and a parser could not find it otherwise.
    pOut[n++] = pPmkid != nullptr ? 1 : 0;
    pOut[n++] = 0;
    if (pPmkid != nullptr) {
        PlatformMoveMemory(pOut + n, pPmkid, 16);
        n += 16;
    }
    if (mfp || bAlwaysBip) {
        const UCHAR bip[4] = {kRsnOui[0], kRsnOui[1], kRsnOui[2], 6};
        PlatformMoveMemory(pOut + n, bip, 4);
        n += 4;
    }
    // The length is known only now. Without PMKID and management suite n is 24 and the byte 22;
    // with both, 44 and 42.
    pOut[1] = static_cast<UCHAR>(n - 2);
    return n;
}

// pOutBuffer must hold MLME_BUFFER_SIZE bytes. ReqVarIELen counts the bytes already in
// StaCfg.ReqVarIEs, behind which the security element is added. Besides building the frame, this
// changes port and adapter state.
void MgntPktConstructAsscReqFrame(PADAPTER pAd, PPORT pPort, BOOLEAN bReassoc, USHORT CapabilityInfo,
                                  const UCHAR* pApAddr, USHORT ListenInterval, ULONG ReqVarIELen, PUCHAR pOutBuffer,
                                  PULONG pFrameLen) {
    (void)bReassoc;  // only the association form is built
    // Cleared before the argument checks, so a caller that passed a bad argument sees length 0.
    if (pFrameLen != nullptr) *pFrameLen = 0;
    if (pAd == nullptr || pPort == nullptr || pApAddr == nullptr || pOutBuffer == nullptr || pFrameLen == nullptr)
        return;
    MLME_AUX& aux = pPort->MlmeAux;
    COMMON_CFG& cfg = pPort->CommonCfg;
    PMAC_TAB_ENTRY pApEntry = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    const UCHAR channel = pPort->ScaningChannel;

    FrameWriter w{pOutBuffer, 0};
    MlmeInitMgmtHeader(pAd, pPort, pOutBuffer, SUBTYPE_ASSOC_REQ, 0, pApAddr, pApAddr);
    // The header was written straight into the buffer, not through the writer, so the position is
    // moved past it by hand.
    w.Len = LENGTH_802_11;
    const UCHAR fixed[4] = {static_cast<UCHAR>(CapabilityInfo & 0xFF), static_cast<UCHAR>(CapabilityInfo >> 8),
                            static_cast<UCHAR>(ListenInterval & 0xFF), static_cast<UCHAR>(ListenInterval >> 8)};
    w.Put(fixed, sizeof(fixed));
    // The recorded lengths are capped at the array limits so that the copies stay inside the
    // fields. SSID and supported rates are put in even when empty, the extended rates only when
    // there are some.
    const UCHAR ssidLen = aux.SsidLen > MAX_LEN_OF_SSID ? MAX_LEN_OF_SSID : aux.SsidLen;
    const UCHAR supLen = aux.SupRateLen > MAX_LEN_OF_SUPPORTED_RATES ? MAX_LEN_OF_SUPPORTED_RATES : aux.SupRateLen;
    const UCHAR extLen = aux.ExtRateLen > MAX_LEN_OF_SUPPORTED_RATES ? MAX_LEN_OF_SUPPORTED_RATES : aux.ExtRateLen;
    w.Element(IE_SSID, aux.Ssid, ssidLen);
    w.Element(IE_SUPP_RATES, aux.SupRate, supLen);
    if (extLen != 0) w.Element(IE_EXT_SUPP_RATES, aux.ExtRate, extLen);

    // On channel 14 restricted to 11b, the HT, VHT, extended capability and Quorin elements are
    // all left out.
    const bool ch14Restricted = pPort->Ch14BOnly != 0 && channel == 14;
    if (!ch14Restricted) {
        const bool vhtOn = cfg.DesiredVhtPhy.bVhtEnable != 0;
        // HT is also offered when the current mode is not HT but the initial one was and bWCN is
        // set.
        if (aux.HtCapabilityLen != 0 && (IsHtPhyMode(cfg.PhyMode) || (IsHtPhyMode(cfg.InitPhyMode) && aux.bWCN))) {
            // Sets the maximum A-MPDU length exponent in the low two bits, 3 for a VHT AP and 2
            // otherwise, and keeps the rest: 0x17 becomes 0x16 without VHT. The change stays in
            // MlmeAux after the frame is built.
            aux.HtCapability.AmpduParm =
                static_cast<UCHAR>((aux.HtCapability.AmpduParm & ~0x03) | (aux.bVhtValid ? 3 : 2));
            const UCHAR htLen = aux.HtCapabilityLen > SIZE_HT_CAP_IE ? SIZE_HT_CAP_IE : aux.HtCapabilityLen;
            if (pAd->StaActive.SupportedHtPhy.bPreNHt) {
                UCHAR body[4 + SIZE_HT_CAP_IE];
                PlatformMoveMemory(body, kHtVendorOui, 4);
                PlatformMoveMemory(body + 4, &aux.HtCapability, htLen);
                w.Element(IE_VENDOR_SPECIFIC, body, static_cast<UCHAR>(4 + htLen));
            } else {
                w.Element(IE_HT_CAP, &aux.HtCapability, htLen);
            }
            if (channel <= 14 && (cfg.BACapability & (1u << 27))) {
                w.Element(IE_EXT_CAPABILITY, cfg.ExtCapIe, EXT_CAP_INFO_LEN);
            } else if (channel > 14 && vhtOn) {
                // Works on a copy, so that clearing the 20/40 coexistence bit above channel 14
                // does not alter the configured capabilities.
                UCHAR ext[EXT_CAP_INFO_LEN];
                PlatformMoveMemory(ext, cfg.ExtCapIe, EXT_CAP_INFO_LEN);
                ext[0] &= static_cast<UCHAR>(~0x01);
                w.Element(IE_EXT_CAPABILITY, ext, EXT_CAP_INFO_LEN);
            }
        }
        if (vhtOn && channel > 14 && IsHtPhyMode(cfg.PhyMode)) {
            w.Element(IE_VHT_CAP, &cfg.VhtCapability, SIZE_OF_VHT_CAP_IE);
            // Announces 20 MHz and one receive stream, and sets the same in the AP's table entry
            // if there is one.
            if (pAd->SigmaOpModeInAssocReq) {
                const UCHAR opMode = 0;
                w.Element(IE_OPERATING_MODE_NOTIFY, &opMode, 1);
                if (pApEntry != nullptr) {
                    pApEntry->OperatingModeBW = 0;
                    pApEntry->OperatingModeRxNss = 0;
                }
            }
        }
        UCHAR quorin[7] = {kQuorinOui[0], kQuorinOui[1], kQuorinOui[2], 0, 0, 0, 0};
        // The element goes out either way; the feature bit is set only when both this port and the
        // AP have it.
        if (pPort->bQuorinIeFeature && (aux.QuorinIeFlags & kQuorinFeatureBit)) quorin[3] |= kQuorinFeatureBit;
        w.Element(IE_VENDOR_SPECIFIC, quorin, sizeof(quorin));
    }

    if (cfg.bWmmCapable && aux.APEdcaParm.bValid) {
        UCHAR qos = 0;
        // U-APSD bits are sent only if both sides support it, otherwise the byte is 0. With BE and
        // VO enabled and MaxSPLength 2 it is 0x08 | 0x01 | 0x40 = 0x49.
        if (cfg.bAPSDCapable && aux.APEdcaParm.bAPSDCapable) {
            qos = static_cast<UCHAR>(((cfg.bAPSDAC_BE & 1) << 3) | ((cfg.bAPSDAC_BK & 1) << 2) |
                                     ((cfg.bAPSDAC_VI & 1) << 1) | (cfg.bAPSDAC_VO & 1) | ((cfg.MaxSPLength & 3) << 5));
        }
        UCHAR body[7];
        PlatformMoveMemory(body, kWmmInfo, sizeof(kWmmInfo));
        body[6] = qos;
        w.Element(IE_VENDOR_SPECIFIC, body, sizeof(body));
    }
    if (pAd->StaCfg.bPowerCapability == 1) {
        UCHAR pc[4];
        MDSMCreatePowerCapabilityIE(pAd, pc);
        w.Put(pc, sizeof(pc));
    }

    // The security element, also kept for the operating system after the elements the caller recorded.
    const ULONG auth = pPort->PortCfg.AuthMode;
    const LONG wscState = pPort->WscControl.WscState;
    UCHAR sec[kMaxSecurityIe];
    ULONG secLen = 0;
    // While WPS is running the WPA element is withheld, but the RSN element is still sent unless
    // the testbed bit suppresses it.
    if ((auth == kOsAuthWpa || auth == kOsAuthWpaPsk) && wscState == 0) {
        secLen = BuildWpaIe(pPort, sec);
    } else if ((auth == kOsAuthRsna || auth == kOsAuthRsnaPsk) &&
               !(wscState != 0 && (pAd->WSC20Testbed & kWscTestbedNoRsnDuringWps))) {
        secLen = MgntPktBuildRsnIe(pAd, pPort, pApAddr, FALSE, sec);
    }
    // This cap also keeps the subtraction below from wrapping. The security element is recorded
    // whole or not at all.
    ULONG varLen = ReqVarIELen > MAX_LEN_OF_REQ_VAR_IES ? MAX_LEN_OF_REQ_VAR_IES : ReqVarIELen;
    if (secLen != 0) {
        w.Put(sec, secLen);
        if (secLen <= MAX_LEN_OF_REQ_VAR_IES - varLen) {
            PlatformMoveMemory(pAd->StaCfg.ReqVarIEs + varLen, sec, secLen);
            varLen += secLen;
        }
    }
    pAd->StaCfg.ReqVarIELen = static_cast<USHORT>(varLen);
    pAd->StaCfg.AssocInfo.RequestIELength = varLen;
    // Response elements follow the fixed part and the request elements: with 60 bytes recorded the
    // offset is 100.
    pAd->StaCfg.AssocInfo.OffsetResponseIEs = varLen + kAssocInfoFixedLength;

    const WSC_CTRL& wsc = pPort->WscControl;
    const bool customWps =
        wsc.WscEnAssociateIE == 1 && wsc.WscCustomizedIESize != 0 && wsc.WscCustomizedIEData != nullptr;
    // A customized element goes in even when WPS is idle, and replaces the generated one when both
    // conditions hold.
    if ((wscState != 0 && (pAd->WSC20Testbed & kWscTestbedWpsIeInAssoc)) || customWps) {
        if (customWps) {
            w.Put(wsc.WscCustomizedIEData, wsc.WscCustomizedIESize);
        } else {
            UCHAR wps[MAX_WSC_IE_LEN];
            ULONG wpsLen = 0;
            WscMakeAssociateReqIE(pAd, pPort, wps, &wpsLen);
            if (wpsLen <= sizeof(wps)) w.Put(wps, wpsLen);
        }
    }

    // Extra request elements are tied to a BSSID: broadcast matches any AP, otherwise it must
    // equal the one being joined.
    if (pPort->AssocRequestIELen != 0 && pPort->pAssocRequestIE != nullptr &&
        (PlatformEqualMemory(pPort->AssocRequestIEBssid, kBroadcast, MAC_ADDR_LEN) ||
         PlatformEqualMemory(pPort->AssocRequestIEBssid, aux.Bssid, MAC_ADDR_LEN))) {
        w.Put(pPort->pAssocRequestIE, pPort->AssocRequestIELen);
    }

    if (MlmeSyncGetP2pPort(pAd, 0) != nullptr) {
        // The operating system's client port, or the port Wi-Fi Direct runs on (port 0 in the driver's own
        // model) while it joins its group as client.
        const bool client = P2pJoinsGroupAsClient(pAd, pPort);
        if (client || pPort->bP2pManagedAp) {
            UCHAR p2p[MAX_VIE_LEN];
            ULONG p2pLen = 0;
            P2pMakeP2pIE(pAd, pPort, client ? 1 : 0, 0, p2p, &p2pLen);
            if (p2pLen <= sizeof(p2p)) w.Put(p2p, p2pLen);
        }
    }

    // From here until the link is up or down, an early EAP-Request/Identity is held for link up.
    pPort->bQueueEapIdentity = 1;
    // Must come after the last append, since the copy holds only what has been written so far.
    PlatformMoveMemory(pAd->AssocReqFrame, pOutBuffer, w.Len);
    pAd->AssocReqFrameLen = static_cast<USHORT>(w.Len);
    *pFrameLen = w.Len;
}
