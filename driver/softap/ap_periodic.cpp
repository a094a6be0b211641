// The one-second work of the port that carries the access point (run on the command thread from
// KX_CMD_PERIODIC_EXECUT), the classification of a frame an access-point port received into a state
// machine and message before it is queued on the MLME queue (receive path, reads only the frame and port
// fields), and the legacy-rate flags of an associating station.
#include "driver/chip/calibration.h"
#include "driver/chip/protection.h"
#include "driver/chip/reg_access.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/port.h"
#include "driver/linkext/linkext.h"
#include "driver/p2p/p2p_cfg.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_config.h"
#include "driver/softap/mac_table.h"
#include "driver/wps/wps.h"
#include "platform/trace/trace.h"

namespace {

// Does an access-point port's regular upkeep and decides which state machine gets a received
// frame. The upkeep is paced by a tick count in the adapter: some steps run on each call, others
// on every second, third or tenth tick. The classifier sorts by frame type first: data frames go
// to the WPA or the WPS machine depending on the port's WSC state, management frames by their
// subtype. Its two outputs count only when it returns TRUE; on FALSE the frame is to be dropped.
// The rate helper stands apart and works on a station's entry alone.
constexpr ULONG kMachineStaSync = 4;
constexpr ULONG kMachineAction = 8;
constexpr ULONG kMachineWps = 9;
constexpr ULONG kMachineApAssoc = 10;
constexpr ULONG kMachineApAuthRsp = 12;
constexpr ULONG kMachineApSync = 13;
constexpr ULONG kMachineApWpa = 15;
constexpr ULONG kMachineP2pAction = 17;
constexpr LONG kWscStateEap = 5;
constexpr ULONG kHeaderLen = 24;
// The 24-byte header, then two bytes of algorithm and two of sequence number.
constexpr ULONG kAuthSeqEnd = 28;        // algorithm and transaction sequence
constexpr ULONG kAuthTraceLen = 8;       // the trace shows bytes 24-31
constexpr ULONG kVendorSubtypeEnd = 30;  // category, OUI and type, P2P subtype
// After the 24-byte header come 8 bytes of LLC/SNAP, so the EAPOL version is byte 32 and the
// packet type byte 33.
constexpr ULONG kEapolTypeByte = 33;
// The EAPOL header takes bytes 32 to 35, and the EAP code is the first byte behind it.
constexpr ULONG kEapCodeByte = 36;
constexpr ULONG kCategoryVendor = 127;
constexpr ULONG kCategoryMax = 21;
constexpr ULONG kInvalidCategoryMsg = 13;
constexpr ULONG kP2pConnectStateGroup = 30;
constexpr ULONG kP2pPublicActionAllowed = 0x8;  // Wi-Fi Direct status word: P2P action frames reach their machine
constexpr UCHAR kP2pOui[4] = {0x50, 0x6F, 0x9A, 0x09};
constexpr UCHAR kProtectMaskHt = 0x3C;
constexpr ULONG kLowTrafficFrames = 50;
// The position in this table is the index into RateSupported. The values are not in ascending
// order (22 comes before 12), and sorting them would change the meaning of the flags.
constexpr UCHAR kRateValues[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};

// Both ends belong to the range: 5 and 12 pass, 4 and 13 do not.
bool HtPhyMode(UCHAR PhyMode) { return PhyMode >= 5 && PhyMode <= 12; }

// The port's Wi-Fi Direct state admits P2P action frames: a running group, an autonomous group owner, or
// the Wi-Fi Direct layer letting them through.
bool P2pActionAllowed(PADAPTER pAd, PPORT pPort) {
    return pPort->P2PCfg.P2PConnectState >= kP2pConnectStateGroup ||
           pPort->P2PCfg.GoIntent == P2P_GO_INTENT_AUTONOMOUS ||
           (pAd->pP2pCtrll != nullptr && (pAd->pP2pCtrll->P2pMsFlags & kP2pPublicActionAllowed) != 0);
}

// Looks at the Wi-Fi Direct device port, not at the port that received the frame, and is false
// until that port exists.
bool P2pDeviceEnabled(PADAPTER pAd) {
    const P2P_CTRL* pP2p = pAd->pP2pCtrll;
    return pP2p != nullptr && pP2p->pP2pDevicePort != nullptr &&
           pP2p->pP2pDevicePort->P2PCfg.P2PDiscoProvState > P2P_DISABLE;
}

}  // namespace

void ApMlmePeriodicExec(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr) return;
    NICUpdateRawCounters(pAd);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]===>\n", __func__, __LINE__);
    // tick is the count before the increment. A count of 0 satisfies each of the modulo tests
    // below, so all paced steps fall due together.
    const ULONG tick = pAd->ApOneSecTick++;
    const ULONG traffic = pAd->Counter.ZEVCounters.OneSecTxNoRetryOkCount +
                          pAd->Counter.ZEVCounters.OneSecTxRetryOkCount + pAd->Counter.ZEVCounters.OneSecTxFailCount;
    // A quiet adapter evaluates its antennas more often: 50 transmitted frames give every third
    // tick, 51 give every tenth.
    const ULONG every = traffic <= kLowTrafficFrames ? 3 : 10;
    if (pAd->RegistryCfg.EnablePPAD == 0 && pAd->bRxAntEvalEnable && tick % every == 0) AsicEvaluateRxAnt(pAd, pPort);
    ORIBATimerTimeout(pAd, pPort);
    // Runs before the protection step further down, which reads the station table's flags.
    MacTableMaintenance(pAd, pPort);
    APMainCheckWlanTxStop(pAd, pPort);
    APUpdateCapabilityAndErpIe(pAd);
    SOFTAP_CFG& ap = pPort->SoftAP;
    if (pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
        // The group owner's beacon refresh moves its DTIM count; not while a scan has the radio.
        if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                     "%s: <-- Don't handle 1sec perioidc GOUpdateBeaconFramethe while scan is in progress\n", __func__);
        } else {
            GOUpdateBeaconFrame(pAd, pPort);
        }
    } else if (ap.TimBitmap[0] != 0 || ap.TimBitmap[1] != 0 || ap.bErpIeChanged || ap.bBeaconUpdate) {
        ap.bErpIeChanged = 0;
        ap.bBeaconUpdate = 0;
    }
    if (HtPhyMode(ap.ApCfg.PhyMode)) {
        // The two mode bits are saved because the next call may rewrite them; comparing the two
        // values shows whether the mode changed.
        const USHORT before = ap.ApCfg.AddHtInfo.AddHtInfo2 & 0x3;
        ApUpdateErpProtection(pAd);
        const USHORT mode = ap.ApCfg.AddHtInfo.AddHtInfo2 & 0x3;
        // The chip is programmed on a change of mode, and on each pass while some station sends
        // with block ack. It is left alone while the radio is off for idling.
        if ((mode != before || pPort->MacTab.fAnyStationTxBa) && !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF))
            AsicUpdateProtect(pAd, mode, kProtectMaskHt, 1, pPort->MacTab.fAnyStationNonGF);
    }
    if (tick % 2 == 0) {
        PlatformIndicateLinkQuality(pAd, pPort->PortNumber);
        PlatformIndicateNewLinkSpeed(pAd, pPort->PortNumber, 0);
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]<===\n", __func__, __LINE__);
}

// Length checks come before each group of reads. The outputs may already have been written when
// FALSE is returned, so a caller must not use them then.
BOOLEAN ApMsgTypeSubst(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG FrameLen, ULONG* Machine, ULONG* MsgType) {
    // Every byte read below lies inside the frame: a frame too short for it is dropped.
    if (pFrame == nullptr || FrameLen < kHeaderLen) return FALSE;
    // Bits 2 and 3 of the first byte hold the type and bits 4 to 7 the subtype: 0xB0 is type 0,
    // subtype 11 (authentication), and 0x88 is type 2, subtype 8.
    const UCHAR type = (pFrame[0] >> 2) & 0x3;
    const UCHAR subtype = (pFrame[0] >> 4) & 0xF;
    if (type == 2) {
        // Until the WSC state reaches the EAP stage, EAPOL frames belong to the WPA machine; from
        // then on the WPS machine gets them.
        if (pPort->WscControl.WscState < kWscStateEap) {
            // Reading index 33 takes at least 34 bytes, hence the comparison with <=.
            if (FrameLen <= kEapolTypeByte) return FALSE;
            *Machine = kMachineApWpa;
            return ApWpaMsgTypeSubst(pFrame[kEapolTypeByte], MsgType);
        }
        if (FrameLen <= kEapolTypeByte) return FALSE;
        // An EAPOL-Start has no EAP code: its packet type is all the classifier reads.
        if (FrameLen <= kEapCodeByte && pFrame[kEapolTypeByte] == 0) return FALSE;
        *Machine = kMachineWps;
        // A frame of 34 to 36 bytes ends before the EAP code. The classifier is then given 0 in
        // its place.
        const UCHAR code = FrameLen > kEapCodeByte ? pFrame[kEapCodeByte] : 0;
        return WscMsgTypeSubst(pFrame[kEapolTypeByte], code, MsgType);
    }
    if (type != 0) return FALSE;
    // Action frames need an HT mode, and this holds for P2P action frames too, because the check
    // precedes the switch.
    if (subtype >= 13 && !HtPhyMode(pPort->SoftAP.ApCfg.PhyMode)) return FALSE;
    // During a scan with Wi-Fi Direct enabled, beacons and probe responses go to the station's
    // sync machine instead of the access point's. The two machines number these messages
    // differently, so machine and message must be switched together.
    const bool toStaSync = KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS) && P2pDeviceEnabled(pAd);
    switch (subtype) {
        // The message numbers of machine 10 are the APKX2 constants in ap_mlme.h: 2 for an
        // association request, 3 for a reassociation and 1 for a disassociation.
        case 0:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "SUBTYPE_ASSOC_REQ\n");
            *Machine = kMachineApAssoc;
            *MsgType = 2;
            return TRUE;
        case 2:
            *Machine = kMachineApAssoc;
            *MsgType = 3;
            return TRUE;
        case 4:
            *Machine = kMachineApSync;
            *MsgType = 0;
            return TRUE;
        case 5:
            *Machine = toStaSync ? kMachineStaSync : kMachineApSync;
            *MsgType = toStaSync ? 4 : 2;
            return TRUE;
        case 8:
            *Machine = toStaSync ? kMachineStaSync : kMachineApSync;
            *MsgType = toStaSync ? 3 : 1;
            return TRUE;
        case 10:
            *Machine = kMachineApAssoc;
            *MsgType = 1;
            return TRUE;
        case 11: {
            // An open-system authentication is 30 bytes long: the sequence number is all it must hold.
            if (FrameLen < kAuthSeqEnd) return FALSE;
            // Little-endian: the bytes 03 00 give 3.
            const USHORT seq = static_cast<USHORT>(pFrame[26] | pFrame[27] << 8);
            UCHAR o[kAuthTraceLen] = {};  // the bytes the trace shows, zero past the frame's end
            // A 30-byte frame has 6 bytes behind its header, so 6 are copied and the last two of
            // the trace stay zero.
            PlatformMoveMemory(o, pFrame + kHeaderLen,
                               FrameLen - kHeaderLen < kAuthTraceLen ? FrameLen - kHeaderLen : kAuthTraceLen);
            // A station sends steps 1 and 3 of the exchange. Steps 2 and 4 are an access point's
            // answers and are dropped.
            if (seq == 1 || seq == 3) {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP,
                         "AUTH seq=%d Octet=%02x %02x %02x %02x %02x %02x %02x %02x\n", seq, o[0], o[1], o[2], o[3],
                         o[4], o[5], o[6], o[7]);
                *Machine = kMachineApAuthRsp;
                *MsgType = 1;
                return TRUE;
            }
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP,
                     "wrong AUTH seq=%d Octet=%02x %02x %02x %02x %02x %02x %02x %02x\n", seq, o[0], o[1], o[2], o[3],
                     o[4], o[5], o[6], o[7]);
            return FALSE;
        }
        case 12:
            *Machine = kMachineApAuthRsp;
            *MsgType = 2;
            return TRUE;
        case 13:
        case 14: {
            if (FrameLen < kHeaderLen + 1) return FALSE;
            // The top bit is masked off, so 0x83 is handled as category 3, and both 0x7F and 0xFF
            // count as vendor frames.
            const ULONG category = pFrame[24] & 0x7F;
            if (category == kCategoryVendor) {
                if (FrameLen < kVendorSubtypeEnd) return FALSE;
                // This number is only for the trace; the decision rests on the byte comparison
                // below.
                const ULONG oui = static_cast<ULONG>(pFrame[25]) << 24 | static_cast<ULONG>(pFrame[26]) << 16 |
                                  static_cast<ULONG>(pFrame[27]) << 8 | pFrame[28];
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "Vendor Action frame OUI= 0x%x\n", oui);
                const bool p2p = PlatformEqualMemory(pFrame + 25, kP2pOui, sizeof(kP2pOui)) != 0;
                if (!p2p || !P2pActionAllowed(pAd, pPort)) return FALSE;
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "Vendor Action frame P2P OUI= 0x%x\n", oui);
                // The P2P subtype is used directly as the message number, so only 0 to 3 may pass.
                if (pFrame[29] > 3) return FALSE;
                *Machine = kMachineP2pAction;
                *MsgType = pFrame[29];
                return TRUE;
            }
            *Machine = kMachineAction;
            // A category above 21 is still queued, under a fixed message number, and not dropped.
            if (category > kCategoryMax) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "Invalid Action frame Category= %d\n", category);
                *MsgType = kInvalidCategoryMsg;
            } else {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, " Action frame Category= %d\n", category);
                *MsgType = category;
            }
            return TRUE;
        }
        // Subtypes 1, 3, 6, 7, 9 and 15 end here.
        default:
            return FALSE;
    }
}

// The flags are cleared first, so rates from an earlier association do not survive.
void ApSetRateSupportFlags(PMAC_TAB_ENTRY pEntry) {
    PlatformZeroMemory(pEntry->RateSupported, sizeof(pEntry->RateSupported));
    // The station's count is capped at the size of the array before the loop uses it.
    const ULONG n = pEntry->SupRateLen < sizeof(pEntry->SupRate) ? pEntry->SupRateLen : sizeof(pEntry->SupRate);
    for (ULONG i = 0; i < n; ++i) {
        // The top bit of a rate byte only marks a basic rate. 0x8C becomes 12, which sits at index
        // 4 of the table, so RateSupported[4] is set.
        const UCHAR rate = pEntry->SupRate[i] & 0x7F;
        for (ULONG k = 0; k < sizeof(kRateValues); ++k) {
            // A rate that is not in the table sets nothing, and a repeated one sets the same flag
            // again.
            if (kRateValues[k] == rate) pEntry->RateSupported[k] = 1;
        }
    }
}
