// The access point's beacon: the element pieces that beacons and responses share, the beacon builder, the
// reduced beacon of the configuration paths and the beacon send step that the port's SendBeaconTimer
// drives for every beaconing port (access point, group owner, ad hoc).
#include "driver/chip/pse_queue.h"
#include "driver/chip/reg_access.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/datapath/xmit.h"
#include "driver/frame/adapter_flags.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_frames.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sanity.h"
#include "platform/trace/trace.h"

namespace {

// Builds beacons piece by piece in a bounded buffer and hands them to the management transmit. The
// append functions return FALSE when a piece does not fit and TRUE when it was added or does not
// apply, so a builder can chain them and give up the whole frame at the first failure. Each beacon
// built for an access point moves the port's DTIM count one step and leaves a copy in the
// adapter's pTxCfg. The send step picks the builder by port kind and sets the timer again for the
// next round, which is what keeps beacons coming.
constexpr ULONG kLocationFile = 120;
constexpr UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// 6, 12 and 24 Mb/s basic; 9, 18, 36, 48 and 54.
constexpr UCHAR kRates5G[] = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
// The four 802.11b rates, 1, 2, 5.5 and 11 Mb/s, are all that channel 14 may carry in its b-only
// mode.
constexpr UCHAR kCh14Rates = 4;
constexpr UCHAR kWmmOui[] = {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01};  // OUI, type 2, subtype 1, version 1
constexpr UCHAR kPreNOui[] = {0x00, 0x90, 0x4C};
constexpr UCHAR kPreNHtCapType = 0x33;
constexpr UCHAR kPreNAddHtType = 0x34;
constexpr UCHAR kQuorinOui[] = {0x02, 0x5A, 0x71};
constexpr UCHAR kWmmUapsd = 0x80;
constexpr ULONG kAuthMixed8021x = 0x80000000;
constexpr ULONG kAuthMixedPsk = 0x80000001;
constexpr ULONG kAuthNoElement = 0x80000004;
// Beacon periods of the send step, milliseconds.
constexpr ULONG kSoftwareBeaconMs = 95;
constexpr ULONG kBeaconMs = 200;
constexpr ULONG kDtimReleaseDelayMs = 1;  // group frames held for dozing stations go out this long after the DTIM
constexpr ULONG kScanSoftwareBeaconMs = 500;
// Two 32-bit words of TimBitmap, which covers association ids 0 to 63.
constexpr ULONG kTimBitmapBytes = 8;

ULONG BeaconType(PADAPTER pAd) { return pAd->BcnSendType; }

bool IsMixedAuth(ULONG AuthMode) { return AuthMode == kAuthMixed8021x || AuthMode == kAuthMixedPsk; }

// One security element body: the WPA element (vendor, with its OUI inside the stored body) or RSN.
BOOLEAN AppendSecurityBody(AP_FRAME_BUF* pFrame, UCHAR Id, const UCHAR* pBody, UCHAR Length) {
    // TRUE is returned because FALSE means a full buffer to the callers and would cost them the
    // whole frame.
    if (Length > sizeof(AP_CFG::RSN_IE[0])) return TRUE;  // a length its store cannot hold: no element
    return ApFrameAppendIe(pFrame, Id, pBody, Length);
}

// Modes other than the two RSNA ones get the vendor id, under which the WPA element travels.
UCHAR SecurityIdOf(ULONG AuthMode) {
    return AuthMode == DOT11_AUTH_ALGO_RSNA || AuthMode == DOT11_AUTH_ALGO_RSNA_PSK ? IE_RSN : IE_VENDOR_SPECIFIC;
}

// The HT Capabilities body as the access point sends it: the second MCS byte by the transmit paths.
HT_CAPABILITY_IE ApHtCapability(PADAPTER pAd, PPORT pPort) {
    // Works on a copy, so the stored configuration keeps its own MCS set.
    HT_CAPABILITY_IE ht = pPort->SoftAP.ApCfg.HtCapability;
    // The second MCS byte stands for MCS 8 to 15, which need two streams: one transmit path gives
    // 0x00, two or more give 0xFF.
    ht.MCSSet[1] = pAd->HwCfg.AntCfgNic.field.TxPath > 1 ? 0xFF : 0x00;
    return ht;
}

ADD_HT_INFO_IE ApAddHtInfo(PPORT pPort) {
    ADD_HT_INFO_IE info = pPort->SoftAP.ApCfg.AddHtInfo;
    // The current channel replaces the stored one in the copy, so the element follows a channel
    // change by itself.
    info.ControlChan = pPort->Channel;
    return info;
}

// Caps the length at the size of the SSID store, so a wrong SsidLen cannot make the element read
// past it.
UCHAR SsidLength(PPORT pPort) {
    return pPort->PortCfg.SsidLen <= MAX_LEN_OF_SSID ? pPort->PortCfg.SsidLen : static_cast<UCHAR>(MAX_LEN_OF_SSID);
}

// The TIM element of a beacon whose DTIM count is DtimCount.
BOOLEAN AppendTim(AP_FRAME_BUF* pFrame, PADAPTER pAd, PPORT pPort, UCHAR DtimCount, UCHAR DtimPeriod) {
    const ULONG* tim = pPort->SoftAP.TimBitmap;
    UCHAR bytes[kTimBitmapBytes];
    // Takes the words apart low byte first: byte 5 is bits 8 to 15 of tim[1].
    for (ULONG i = 0; i < kTimBitmapBytes; ++i) bytes[i] = static_cast<UCHAR>(tim[i / 4] >> (8 * (i % 4)));
    // Id 0 stands for group traffic, which is signalled in the control byte below and not in the
    // bitmap.
    bytes[0] &= static_cast<UCHAR>(~0x01);
    ULONG offset = kTimBitmapBytes;
    // Leading zero bytes are left out, but only in pairs: the control byte stores half the offset
    // shifted left by one, which for an even offset is the offset itself. For station 35 the set
    // bit is bit 3 of byte 4, so offset is 4.
    for (ULONG i = 0; i < kTimBitmapBytes; i += 2) {
        if ((bytes[i] | bytes[i + 1]) != 0) {
            offset = i;
            break;
        }
    }
    UCHAR body[3 + kTimBitmapBytes] = {DtimCount, DtimPeriod, 0};
    // With no station waiting the element still needs one bitmap byte. That is the zero from the
    // initialiser, which gives 3 + 1 bytes.
    ULONG bodyLen = 4;
    if (offset < kTimBitmapBytes) {
        // Trailing zero bytes are cut as well. The search stops at the latest inside the pair at
        // offset, which holds a set bit. With station 35 alone, last is 4, the body is count,
        // period, 0x04, 0x08, and bodyLen is 3 + 4 - 4 + 1 = 4.
        ULONG last = kTimBitmapBytes - 1;
        while (bytes[last] == 0) --last;
        body[2] = static_cast<UCHAR>(offset);
        for (ULONG i = offset; i <= last; ++i) body[3 + i - offset] = bytes[i];
        bodyLen = 3 + last - offset + 1;
    }
    // Group frames are announced only in a DTIM beacon, by bit 0 of the control byte: 0x04 becomes
    // 0x05.
    if (DtimCount == 0) {
        if ((tim[0] & 0x01) != 0) body[2] |= 0x01;
        // The BDCrlValue settings come after the real state so that they win over it: 4 forces the
        // bit on, 5 forces it off.
        if (pAd->BDCrlValue == 4) body[2] |= 0x01;
        if (pAd->BDCrlValue == 5) body[2] &= static_cast<UCHAR>(~0x01);
    }
    return ApFrameAppendIe(pFrame, IE_TIM, body, bodyLen);
}

// Puts the word together byte by byte, so the source needs no alignment and the CPU's byte order
// does not matter.
ULONG ReadLe32(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
           (static_cast<ULONG>(p[3]) << 24);
}

// The timer has to be set again for each beacon. A path of the send step that left without this
// call would end the port's beacons.
void RearmBeaconTimer(PADAPTER pAd, PPORT pPort, ULONG Milliseconds) {
    (void)pAd;
    PlatformSetTimer(pPort, &pPort->SendBeaconTimer, Milliseconds);
}

// The order matters: the port's beacon queue is flushed, the queue command follows, and the start
// comes last so that the queue takes beacons again.
void FlushBeaconQueue(PADAPTER pAd, PPORT pPort) {
    constexpr UCHAR kMatchSlot = 1;
    constexpr UCHAR kSelector1 = 8;
    constexpr UCHAR kSelector2 = 3;
    constexpr UCHAR kBeaconQueue = 7;
    KxAsicSetBcnQCR(pAd, KX_BMC_OP_FLUSH, pPort->OwnMACAddressIdx, 0);
    KxAsicPseQueueCmd(pAd, kMatchSlot, kSelector1, kSelector2, kBeaconQueue, pPort->OwnMACAddressIdx);
    KxAsicSetBcnQCR(pAd, KX_BMC_OP_START, pPort->OwnMACAddressIdx, 0);
}

}  // namespace

// Appends 36 bytes: the 24-byte header, 8 of timestamp, 2 of interval and 2 of capability, the
// numbers low byte first. An interval of 100 is sent as 64 00. pAddr3 is the caller's choice, and
// the two beacon builders here pass different addresses.
BOOLEAN ApAppendHeaderAndFixed(AP_FRAME_BUF* pFrame, PADAPTER pAd, PPORT pPort, UCHAR SubType, const UCHAR* pDA,
                               const UCHAR* pAddr3) {
    UCHAR header[LENGTH_802_11];
    MlmeInitMgmtHeader(pAd, pPort, header, SubType, 0, pDA, pAddr3);
    const UCHAR timestamp[8] = {};  // the chip stamps its TSF when it sends the frame
    const USHORT interval = pPort->CommonCfg.BeaconPeriod;
    const USHORT cap = pPort->SoftAP.ApCfg.CapabilityInfo;
    const UCHAR fixed[4] = {static_cast<UCHAR>(interval & 0xFF), static_cast<UCHAR>(interval >> 8),
                            static_cast<UCHAR>(cap & 0xFF), static_cast<UCHAR>(cap >> 8)};
    constexpr ULONG kFixedLen = LENGTH_802_11 + 12;
    // The frame builder is given no limit, so the room is checked beforehand. Len is compared with
    // Size first, because the unsigned subtraction would wrap if it were larger.
    if (pFrame->Len > pFrame->Size || pFrame->Size - pFrame->Len < kFixedLen) return FALSE;
    ULONG len = 0;
    MlmeBuildOutgoingFrame(pFrame->pBuf + pFrame->Len, &len, static_cast<ULONG>(sizeof(header)), header,
                           static_cast<ULONG>(sizeof(timestamp)), timestamp, static_cast<ULONG>(sizeof(fixed)), fixed,
                           MLME_END_OF_ARGS);
    pFrame->Len += len;
    return len != 0;
}

// These elements are optional: if they do not fit they are left out as a whole with a warning, and
// the frame goes on without them. That is why there is no result to check.
void ApAppendExtraIes(AP_FRAME_BUF* pFrame, const void* pIes, ULONG Length, const char* pWhat) {
    if (pIes == nullptr || Length == 0) return;
    if (!ApFrameAppend(pFrame, static_cast<const UCHAR*>(pIes), Length)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s: %u bytes of %s left out (frame %u of %u bytes)\n", __func__,
                 Length, pWhat, pFrame->Len, pFrame->Size);
    }
}

// Adds all of the data or none of it, and Len moves only on success. A zero length succeeds
// without touching pData.
BOOLEAN ApFrameAppend(AP_FRAME_BUF* pFrame, const UCHAR* pData, ULONG Length) {
    if (pFrame->Len > pFrame->Size || Length > pFrame->Size - pFrame->Len) return FALSE;
    if (Length != 0) PlatformMoveMemory(pFrame->pBuf + pFrame->Len, pData, Length);
    pFrame->Len += Length;
    return TRUE;
}

// The length field is one byte, hence the limit of 255. Room for head and body is tested together,
// so a head never stands without its body and the first append cannot fail. An empty body gives a
// valid 2-byte element, which a hidden SSID relies on.
BOOLEAN ApFrameAppendIe(AP_FRAME_BUF* pFrame, UCHAR Id, const UCHAR* pBody, ULONG BodyLength) {
    if (BodyLength > 255 || pFrame->Len > pFrame->Size || 2 + BodyLength > pFrame->Size - pFrame->Len) return FALSE;
    const UCHAR head[2] = {Id, static_cast<UCHAR>(BodyLength)};
    ApFrameAppend(pFrame, head, 2);
    return ApFrameAppend(pFrame, pBody, BodyLength);
}

// Writes 26 bytes without a bounds check: 2 of head, 6 of OUI and type, QoS info, a reserved byte
// and four records of 4 bytes. pOut must have that room, and AP_WMM_PARM_IE_LEN must match the
// sum, since the length byte is derived from it.
ULONG ApMakeWmmParmIe(PADAPTER pAd, PPORT pPort, BOOLEAN bResponse, PUCHAR pOut) {
    const EDCA_PARM& e = pPort->SoftAP.ApCfg.EdcaParm;
    ULONG n = 0;
    pOut[n++] = IE_VENDOR_SPECIFIC;
    pOut[n++] = static_cast<UCHAR>(AP_WMM_PARM_IE_LEN - 2);
    for (UCHAR b : kWmmOui) pOut[n++] = b;
    // Stations notice new parameters by a change in this 4-bit count.
    UCHAR qosInfo = static_cast<UCHAR>(e.EdcaUpdateCount & 0x0F);
    // The U-APSD bit is offered only in a group owner's responses, and only when both enables are
    // set.
    if (bResponse && pAd->UAPSD.UapsdEnable[0] != 0 && pAd->UAPSD.UapsdEnable[1] != 0 &&
        pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
        qosInfo |= kWmmUapsd;
    }
    pOut[n++] = qosInfo;
    pOut[n++] = 0;
    for (ULONG i = 0; i < 4; ++i) {
        // AIFSN takes bits 0 to 3, the admission flag bit 4 and the access category bits 5 and 6.
        // Category 2 with AIFSN 2 and no admission control gives 0x42.
        pOut[n++] = static_cast<UCHAR>((e.Aifsn[i] & 0x0F) | ((e.bACM[i] & 0x01) << 4) | (i << 5));
        // Both windows are exponents, the smaller one in the low half: 4 and 10 give 0xA4, for
        // windows of 15 and 1023.
        pOut[n++] = static_cast<UCHAR>((e.Cwmin[i] & 0x0F) | ((e.Cwmax[i] & 0x0F) << 4));
        pOut[n++] = static_cast<UCHAR>(e.Txop[i] & 0xFF);
        pOut[n++] = static_cast<UCHAR>(e.Txop[i] >> 8);
    }
    return n;
}

// Writes 9 bytes into pOut unchecked: head (2), OUI (3), one capability byte and three zeros. The
// length byte comes from AP_QUORIN_IE_LEN, which must agree with that sum.
ULONG ApMakeQuorinIe(BOOLEAN bRdg, PUCHAR pOut) {
    ULONG n = 0;
    pOut[n++] = IE_VENDOR_SPECIFIC;
    pOut[n++] = static_cast<UCHAR>(AP_QUORIN_IE_LEN - 2);
    for (UCHAR b : kQuorinOui) pOut[n++] = b;
    pOut[n++] = bRdg ? QUORIN_CAP_RDG : 0;
    pOut[n++] = 0;
    pOut[n++] = 0;
    pOut[n++] = 0;
    return n;
}

BOOLEAN ApCh14BOnly(PPORT pPort) { return pPort->Channel == 14 && pPort->Ch14BOnly != 0; }

// Compares by enum order, so a new PHY mode placed between these two values counts as HT.
BOOLEAN ApHtPhyMode(UCHAR PhyMode) { return PhyMode >= PHY_11ABGN_MIXED && PhyMode <= PHY_11VHT5G_ONLY; }

// Above channel 14, or when only OFDM is wanted, the fixed list of eight rates fits into one
// element and pExtLen stays 0. Otherwise pExtLen tells how many extended rates the port has; the
// rates themselves are added by ApAppendExtendedRates.
BOOLEAN ApAppendSupportedRates(AP_FRAME_BUF* pFrame, PPORT pPort, BOOLEAN bOfdmOnly, PUCHAR pExtLen) {
    const COMMON_CFG& cfg = pPort->CommonCfg;
    *pExtLen = 0;
    if (pPort->Channel > 14 || bOfdmOnly) {
        return ApFrameAppendIe(pFrame, IE_SUPP_RATES, kRates5G, sizeof(kRates5G));
    }
    UCHAR supLen = cfg.SupRateLen <= MAX_LEN_OF_SUPPORTED_RATES ? cfg.SupRateLen : MAX_LEN_OF_SUPPORTED_RATES;
    if (ApCh14BOnly(pPort)) {
        if (supLen > kCh14Rates) supLen = kCh14Rates;
    } else {
        *pExtLen = cfg.ExtRateLen <= MAX_LEN_OF_SUPPORTED_RATES ? cfg.ExtRateLen : MAX_LEN_OF_SUPPORTED_RATES;
    }
    return ApFrameAppendIe(pFrame, IE_SUPP_RATES, cfg.SupRate, supLen);
}

BOOLEAN ApAppendExtendedRates(AP_FRAME_BUF* pFrame, PPORT pPort, BOOLEAN bOfdmOnly) {
    // The same three cases in which the supported rates leave the extended length at 0. The two
    // tests must stay in step.
    if (pPort->Channel > 14 || bOfdmOnly || ApCh14BOnly(pPort)) return TRUE;
    const COMMON_CFG& cfg = pPort->CommonCfg;
    const UCHAR extLen = cfg.ExtRateLen <= MAX_LEN_OF_SUPPORTED_RATES ? cfg.ExtRateLen : MAX_LEN_OF_SUPPORTED_RATES;
    if (extLen == 0) return TRUE;
    return ApFrameAppendIe(pFrame, IE_EXT_SUPP_RATES, cfg.ExtRate, extLen);
}

// Mixed modes keep the WPA body in slot 0 and the RSN body in slot 1; other modes use slot 0
// alone. A mixed beacon carries only RSN, while callers that pass FALSE for bBeacon get both
// elements. In other modes a beacon gets an element for the four WPA and RSNA modes only, and
// non-beacon callers get one for modes above shared key except kAuthNoElement.
BOOLEAN ApAppendSecurityIes(AP_FRAME_BUF* pFrame, PPORT pPort, BOOLEAN bBeacon) {
    const AP_CFG& ap = pPort->SoftAP.ApCfg;
    const ULONG auth = pPort->PortCfg.AuthMode;
    if (IsMixedAuth(auth)) {
        if (!bBeacon && !AppendSecurityBody(pFrame, IE_VENDOR_SPECIFIC, ap.RSN_IE[0], ap.RSNIE_Len[0])) return FALSE;
        return AppendSecurityBody(pFrame, IE_RSN, ap.RSN_IE[1], ap.RSNIE_Len[1]);
    }
    if (bBeacon) {
        if (auth != DOT11_AUTH_ALGO_WPA && auth != DOT11_AUTH_ALGO_WPA_PSK && auth != DOT11_AUTH_ALGO_RSNA &&
            auth != DOT11_AUTH_ALGO_RSNA_PSK) {
            return TRUE;
        }
    } else if (auth <= DOT11_AUTH_ALGO_80211_SHARED_KEY || auth == kAuthNoElement) {
        return TRUE;
    }
    return AppendSecurityBody(pFrame, SecurityIdOf(auth), ap.RSN_IE[0], ap.RSNIE_Len[0]);
}

BOOLEAN ApAppendChannelSwitch(AP_FRAME_BUF* pFrame, PPORT pPort) {
    if (pPort->bChannelSwitchPending != 1) return TRUE;
    // The leading 1 is the switch mode that asks stations to stay silent until the switch. The
    // count is sent as it stands and is not stepped here.
    const UCHAR body[3] = {1, pPort->Channel, pPort->ChannelSwitchCount};
    return ApFrameAppendIe(pFrame, IE_CHANNEL_SWITCH_ANNOUNCEMENT, body, sizeof(body));
}

BOOLEAN ApAppendHtIes(AP_FRAME_BUF* pFrame, PADAPTER pAd, PPORT pPort) {
    const HT_CAPABILITY_IE ht = ApHtCapability(pAd, pPort);
    const ADD_HT_INFO_IE info = ApAddHtInfo(pPort);
    return ApFrameAppendIe(pFrame, IE_HT_CAP, reinterpret_cast<const UCHAR*>(&ht), SIZE_HT_CAP_IE) &&
           ApFrameAppendIe(pFrame, IE_ADD_HT, reinterpret_cast<const UCHAR*>(&info), SIZE_ADD_HT_INFO_IE);
}

// VHT is for channels above 14. A port that does not qualify returns TRUE, so the caller's chain
// goes on.
BOOLEAN ApAppendVhtIes(AP_FRAME_BUF* pFrame, PPORT pPort) {
    if (pPort->Channel <= 14 || pPort->CommonCfg.DesiredVhtPhy.bVhtEnable != 1) return TRUE;
    const AP_CFG& ap = pPort->SoftAP.ApCfg;
    return ApFrameAppendIe(pFrame, IE_VHT_CAP, reinterpret_cast<const UCHAR*>(&ap.VhtCapability), SIZE_OF_VHT_CAP_IE) &&
           ApFrameAppendIe(pFrame, IE_VHT_OP, reinterpret_cast<const UCHAR*>(&ap.VhtOperation), SIZE_OF_VHT_OP_IE);
}

// Repeats the two HT bodies inside vendor elements for stations that know only the pre-standard
// form. Each body is preceded by 3 bytes of OUI and 1 type byte, so a 26-byte capability body
// makes 30.
BOOLEAN ApAppendPreNHtIes(AP_FRAME_BUF* pFrame, PADAPTER pAd, PPORT pPort) {
    const HT_CAPABILITY_IE ht = ApHtCapability(pAd, pPort);
    const ADD_HT_INFO_IE info = ApAddHtInfo(pPort);
    UCHAR cap[sizeof(kPreNOui) + 1 + SIZE_HT_CAP_IE];
    UCHAR op[sizeof(kPreNOui) + 1 + SIZE_ADD_HT_INFO_IE];
    PlatformMoveMemory(cap, kPreNOui, sizeof(kPreNOui));
    cap[sizeof(kPreNOui)] = kPreNHtCapType;
    PlatformMoveMemory(cap + sizeof(kPreNOui) + 1, &ht, SIZE_HT_CAP_IE);
    PlatformMoveMemory(op, kPreNOui, sizeof(kPreNOui));
    op[sizeof(kPreNOui)] = kPreNAddHtType;
    PlatformMoveMemory(op + sizeof(kPreNOui) + 1, &info, SIZE_ADD_HT_INFO_IE);
    return ApFrameAppendIe(pFrame, IE_VENDOR_SPECIFIC, cap, sizeof(cap)) &&
           ApFrameAppendIe(pFrame, IE_VENDOR_SPECIFIC, op, sizeof(op));
}

// Builds the full access point beacon in pBuf, which must hold MLME_BUFFER_SIZE bytes. A piece
// that does not fit turns ok to FALSE and the later ones are skipped; the length is then 0, which
// tells the send step to send nothing. The DTIM count steps once per call even then, so this must
// run just once per beacon period.
void MgntPktConstructBeaconFrame(PPORT pPort, PUCHAR pBuf, ULONG* pLength) {
    PADAPTER pAd = pPort->pAd;
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    const COMMON_CFG& cfg = pPort->CommonCfg;
    AP_FRAME_BUF f = {pBuf, 0, MLME_BUFFER_SIZE};
    const BOOLEAN bOnly = ApCh14BOnly(pPort);

    // Header, fixed fields, SSID (empty when hidden), rates, DS.
    BOOLEAN ok = ApAppendHeaderAndFixed(&f, pAd, pPort, SUBTYPE_BEACON, kBroadcast, pPort->CurrentAddress);
    const UCHAR ssidLen = ap.bHideSsid ? 0 : SsidLength(pPort);
    UCHAR extLen = 0;
    const UCHAR ds = pPort->Channel;
    ok = ok && ApFrameAppendIe(&f, IE_SSID, pPort->PortCfg.Ssid, ssidLen) &&
         ApAppendSupportedRates(&f, pPort, FALSE, &extLen) && ApFrameAppendIe(&f, IE_DS_PARM, &ds, 1);

    // DTIM count down; a DTIM beacon of a firmware-sent beacon releases the buffered group frames first.
    const UCHAR period = ap.DtimPeriod != 0 ? ap.DtimPeriod : 1;
    // Counts down and wraps: with a period of 3 the beacons carry 2, 1, 0, 2 and so on, and with a
    // period of 1 each one is a DTIM. A stored period of 0 is taken as 1, which also keeps the
    // subtraction from wrapping.
    ap.DtimCount = ap.DtimCount == 0 ? static_cast<UCHAR>(period - 1) : static_cast<UCHAR>(ap.DtimCount - 1);
    if (BeaconType(pAd) == 1 && ap.DtimCount == 0) HwCtrlBcnUpdate(pAd, pPort);
    if (!bOnly) ok = ok && AppendTim(&f, pAd, pPort, ap.DtimCount, period);
    // With software beacons the group frames held for dozing stations follow the DTIM beacon: the TBTT timer
    // releases them into software queue 1 once the beacon is on its way.
    if (BeaconType(pAd) == 2 && ap.DtimCount == 0 && pPort->MacTab.McastPsQueue.Number != 0)
        PlatformSetTimer(pPort, &pPort->Mlme.TBTTTimeoutTimer, kDtimReleaseDelayMs);

    ok = ok && ApAppendChannelSwitch(&f, pPort);
    const UCHAR mode = cfg.PhyMode;
    const bool erp = mode == PHY_11BG_MIXED || mode == PHY_11G || mode == PHY_11N || mode == PHY_11GN_MIXED ||
                     mode == PHY_11BGN_MIXED;
    if (!bOnly && erp) ok = ok && ApFrameAppendIe(&f, IE_ERP, &ap.ErpIeContent, 1);
    ok = ok && ApAppendExtendedRates(&f, pPort, FALSE);
    ok = ok && ApAppendSecurityIes(&f, pPort, TRUE);
    if (!bOnly && ApHtPhyMode(mode)) {
        ok = ok && ApAppendHtIes(&f, pAd, pPort) && ApAppendVhtIes(&f, pPort) && ApAppendPreNHtIes(&f, pAd, pPort);
    }
    // HT operation requires QoS, so an HT mode brings the WMM element even when bWmmCapable is
    // off.
    if (cfg.bWmmCapable || ApHtPhyMode(ap.PhyMode)) {
        UCHAR wmm[AP_WMM_PARM_IE_LEN];
        ok = ok && ApFrameAppend(&f, wmm, ApMakeWmmParmIe(pAd, pPort, FALSE, wmm));
    }
    // Does not touch ok: extra elements that find no room do not cost the beacon.
    if (ok) ApAppendExtraIes(&f, pPort->VariableIE, pPort->VariableIELength, "AdditionalBeaconIE");
    if (!ok) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s: beacon does not fit its buffer\n", __func__);
        f.Len = 0;
    }
    (void)extLen;

    *pLength = f.Len;
    if (pAd->pTxCfg != nullptr) {
        // The copy is cut to its own buffer, while pLength still gives the full frame. A failed
        // build leaves a copy of length 0.
        const ULONG copy = f.Len < BEACON_BUF_SIZE ? f.Len : BEACON_BUF_SIZE;
        PlatformMoveMemory(pAd->pTxCfg->BeaconBuf, pBuf, copy);
        pAd->pTxCfg->BeaconBufLen = copy;
    }
}

// Builds the reduced beacon straight into pTxCfg->BeaconBuf and writes it to the chip, descriptor
// first and frame right behind it, from the port's BeaconBufOffset on. It has no TIM, ERP or HT
// elements and does not step the DTIM count. Group owners and ports of subtype 1 are left alone.
void MgntPktUpdateAsicBeacon(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr || pAd->pTxCfg == nullptr) return;
    if (pPort->PortSubtype == 1 || pPort->PortSubtype == PORTSUBTYPE_P2PGO) return;
    TX_CFG* pTx = pAd->pTxCfg;
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    AP_FRAME_BUF f = {pTx->BeaconBuf, 0, BEACON_BUF_SIZE};
    BOOLEAN ok = ApAppendHeaderAndFixed(&f, pAd, pPort, SUBTYPE_BEACON, kBroadcast, pPort->PortCfg.Bssid);
    const UCHAR ssidLen = ap.bHideSsid ? 0 : SsidLength(pPort);
    UCHAR extLen = 0;
    const UCHAR ds = pPort->Channel;
    ok = ok && ApFrameAppendIe(&f, IE_SSID, pPort->PortCfg.Ssid, ssidLen) &&
         ApAppendSupportedRates(&f, pPort, FALSE, &extLen) && ApFrameAppendIe(&f, IE_DS_PARM, &ds, 1) &&
         ApAppendExtendedRates(&f, pPort, FALSE) && ApAppendSecurityIes(&f, pPort, FALSE);
    if (pPort->CommonCfg.bWmmCapable || ApHtPhyMode(ap.PhyMode)) {
        UCHAR wmm[AP_WMM_PARM_IE_LEN];
        ok = ok && ApFrameAppend(&f, wmm, ApMakeWmmParmIe(pAd, pPort, FALSE, wmm));
    }
    // A length of 0 keeps the frame loop below from writing; the descriptor is still written, with
    // that length.
    if (!ok) f.Len = 0;

    // The older descriptor and the frame, word by word, to the port's beacon memory (a legacy accessor).
    UCHAR txwi[32] = {};
    const ULONG txwiSize = pAd->chipCap.TXWISize <= sizeof(txwi) ? pAd->chipCap.TXWISize : sizeof(txwi);
    XmitWriteTxWI(pAd, pPort, txwi, 0, 1, 0, 0, 0, 0, MacTabGetWcidByRole(pPort, ROLE_WLANIDX_BSSID), f.Len, 0, 0, 0, 0,
                  0, 0, 0, 0);
    const ULONG base = pPort->BeaconBufOffset;
    for (ULONG i = 0; i + 4 <= txwiSize; i += 4) {
        MacIoWrite32(pAd, static_cast<USHORT>(base + i), ReadLe32(txwi + i));
    }
    for (ULONG i = 0; i < f.Len; i += 4) {
        UCHAR word[4] = {};
        // The last word is filled up with zeros: a frame of 70 bytes takes 18 words, the last with
        // 2 bytes of the frame and 2 zeros.
        for (ULONG k = 0; k < 4 && i + k < f.Len; ++k) word[k] = f.pBuf[i + k];
        MacIoWrite32(pAd, static_cast<USHORT>(base + txwiSize + i), ReadLe32(word));
    }
    pTx->BeaconBufLen = f.Len;
    ap.ApBeaconLen = f.Len;
    ap.CapabilityInfoLocationInBeacon = AP_BEACON_CAPABILITY_OFFSET;
}

// One round of the beacon timer. Apart from a missing port or an adapter that is going away, each
// way out sets the timer again, so a beacon skipped for a scan, a foreign channel or lack of
// memory is only delayed.
void MgntPktSendBeacon(PPORT pPort) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s:%d Error. pPort is NULL(Return)\n", __func__, __LINE__);
        return;
    }
    PADAPTER pAd = pPort->pAd;
    // No new timer here: on a halting or removed adapter the rounds must come to an end.
    if (pAd == nullptr || KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_SURPRISE_REMOVED |
                                                 fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "!!!ERROR!!!pAd = 0x%p, or NIC is not exsit, so return and exit.\n",
                 static_cast<void*>(pAd));
        return;
    }
    const ULONG type = BeaconType(pAd);
    // A group owner whose scan is back on its channel between two absences beacons there.
    const bool goPresent = pPort->P2PCfg.bOneTimeNoAScan && pAd->HwCfg.LatchRfRegs.Channel == pPort->Channel;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS) && !goPresent) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s  Return: Scan in Progress  \n", __func__);
        RearmBeaconTimer(pAd, pPort, type == 2 ? kScanSoftwareBeaconMs : kBeaconMs);
        return;
    }
    // A Wi-Fi Direct group is announced on its own channel only: while the radio is tuned elsewhere (a frame
    // exchange with a peer on its listen channel), no beacon goes out.
    const UCHAR tuned = pAd->HwCfg.LatchRfRegs.Channel;
    // A channel of 0 on either side counts as unknown and does not hold the beacon back.
    if (pPort->bP2pGoStarted && tuned != 0 && pPort->Channel != 0 && tuned != pPort->Channel) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s  Return: radio on channel %d, away from %d\n", __func__, tuned,
                 pPort->Channel);
        RearmBeaconTimer(pAd, pPort, type == 2 ? kSoftwareBeaconMs : kBeaconMs);
        return;
    }
    PUCHAR pFrame = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kLocationFile, __LINE__), reinterpret_cast<PVOID*>(&pFrame)) !=
        NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s: not enough memory\n", __func__);
        RearmBeaconTimer(pAd, pPort, type == 2 ? kSoftwareBeaconMs : kBeaconMs);
        return;
    }
    // Clears a beacon still waiting in the chip's queue before the next is queued. Type 2 does not
    // use this path.
    if (type < 2 && pAd->RegistryCfg.ClearBcnQEnable == 1) FlushBeaconQueue(pAd, pPort);

    ULONG len = 0;
    // Subtype is tested first, then group owner by type or subtype, then ad hoc. A port that fits
    // none of them sends nothing but keeps its timer.
    if (pPort->PortSubtype == PORTSUBTYPE_OS_AP || pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
        MgntPktConstructBeaconFrame(pPort, pFrame, &len);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "AP   Send Beacon \n");
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d] pPort->Channel=%d\n", __func__, __LINE__, pPort->Channel);
        if (len != 0) NdisCommonMiniportMMRequest(pAd, pFrame, len, type == 0 ? 3 : 0);
    } else if (pPort->PortType == PORT_TYPE_P2P_GO || pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
        P2pMakeBssBeacon(pPort, pFrame, &len);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "GO   Send Beacon \n");
        TX_CFG* pTx = pAd->pTxCfg;
        // A group owner's beacon is sent from pTxCfg->BeaconBuf and not from pFrame, so len only
        // shows that the build succeeded, and the buffer's own length is what goes out.
        if (len != 0 && pTx != nullptr && pTx->BeaconBufLen != 0) {
            NdisCommonMiniportMMRequest(pAd, pTx->BeaconBuf, pTx->BeaconBufLen, type == 0 ? 3 : 0);
        }
    } else if ((pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) != 0) {
        MgntPktConstructIBSSBeaconFrame(pPort, pFrame, &len);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "ADHOC   Send Beacon \n");
        if (len != 0) NdisCommonMiniportMMRequest(pAd, pFrame, len, type == 2 ? 0 : 3);
    }
    // The management transmit keeps a copy of its own: the frame buffer goes back in every case.
    MlmeFreeMemory(pAd, pFrame);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "MgntPktSendBeacon - <--- \n");
    RearmBeaconTimer(pAd, pPort, type == 2 ? kSoftwareBeaconMs : kBeaconMs);
}
