// The group owner's beacon (built when the group starts, its dynamic part rebuilt while it runs) with the
// beacon's WSC element, and the check of a P2P probe request. Runs in the caller's context (the access
// point's beacon code, the P2P command thread, the MLME handler); takes no lock.
#include "driver/p2p/p2p_probe.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/mlme_ie.h"
#include "driver/p2p/p2p_go_nego.h"
#include "driver/p2p/p2p_ie.h"
#include "driver/softap/ap_frames.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sanity.h"
#include "driver/wps/wps.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kNdis620 = 0x60014;  // NDIS 6.20 as the system reports it
constexpr UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Sent as the Supported Rates element in the beacon and in probe frames. IsDsssRate accepts none
// of these rates, so a receiver that runs the same check as P2pProbeReqCheck does not take our
// frames for 11b only.
constexpr UCHAR kOfdmRates[] = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
constexpr UCHAR kDirectPrefix[] = {'D', 'I', 'R', 'E', 'C', 'T', '-'};
constexpr USHORT kCapEssPrivacy = 0x0011;
constexpr USHORT kCapApsd = 0x0800;
// Offset of the capability field in a beacon: 24 bytes of header, 8 of timestamp and 2 of beacon
// interval make 34. It has to follow the order in which P2pMakeBssBeacon appends these fields.
constexpr ULONG kCapabilityOffset = 34;
constexpr USHORT kSelRegConfigMethods = 0x0108;  // keypad, display
// Eight bytes hold one bit per association ID from 0 to 63, which matches the two 32-bit words
// GoWriteTim reads from TimBitmap.
constexpr ULONG kTimBytes = 8;
constexpr UCHAR kSubtypeProbeReq = 4;
constexpr ULONG kStopGoDelayMs = 1000;
constexpr ULONG kNdis6Version = 0x60000;
constexpr ULONG kLocationFile = 0x2E;      // MLME buffer owner tag of this file
constexpr ULONG kScratchTag = 0x584B3932;  // "29KX"

// The top bit of a rate byte marks a basic rate and is masked off, so 0x82 and 0x02 both count.
// The rest is in units of 500 kb/s: 2, 4, 11 and 22 are 1, 2, 5.5 and 11 Mb/s.
bool IsDsssRate(UCHAR Rate) {
    const UCHAR r = static_cast<UCHAR>(Rate & 0x7F);
    return r == 2 || r == 4 || r == 11 || r == 22;
}

// Reads four bytes without a length check, so the caller has to know they are there;
// P2pProbeReqCheck tests len > 4 first.
bool HasOui(const UCHAR* p, const UCHAR (&Oui)[4]) {
    return p[0] == Oui[0] && p[1] == Oui[1] && p[2] == Oui[2] && p[3] == Oui[3];
}

// Appends n bytes at pDst[*pLen] when they fit in Room; FALSE (nothing written) otherwise.
bool AppendBounded(PUCHAR pDst, PULONG pLen, ULONG Room, const UCHAR* pSrc, ULONG n) {
    // The first test keeps Room - *pLen from wrapping below zero, and comparing n with the
    // difference avoids an overflow in *pLen + n.
    if (*pLen > Room || n > Room - *pLen) return false;
    PlatformMoveMemory(pDst + *pLen, pSrc, n);
    *pLen += n;
    return true;
}

// Writes one WSC attribute: a two-byte type and a two-byte length, both high byte first, then the
// value. A two-byte value of type 0x1012 starts with 10 12 00 02. The fit is tested for header and
// value together, because two separate appends could otherwise leave a header without its value.
void PutAttr16(AP_FRAME_BUF* f, USHORT Type, const UCHAR* pValue, USHORT Length) {
    // An attribute that does not fit whole is left out.
    if (f->Len > f->Size || 4U + Length > f->Size - f->Len) return;
    const UCHAR hdr[4] = {static_cast<UCHAR>(Type >> 8), static_cast<UCHAR>(Type), static_cast<UCHAR>(Length >> 8),
                          static_cast<UCHAR>(Length)};
    ApFrameAppend(f, hdr, sizeof(hdr));
    ApFrameAppend(f, pValue, Length);
}

// Max is the size of the array, so a string that fills its field without a terminating zero is
// still read within bounds.
USHORT StrLen(const UCHAR* p, USHORT Max) {
    USHORT n = 0;
    while (n < Max && p[n] != 0) ++n;
    return n;
}

void PutAttrBe16(AP_FRAME_BUF* f, USHORT Type, USHORT Value) {
    const UCHAR v[2] = {static_cast<UCHAR>(Value >> 8), static_cast<UCHAR>(Value)};
    PutAttr16(f, Type, v, 2);
}

// Closes both WSC elements with the version 2 extension; below version 0x20 nothing is added. The
// extension value is the three-byte vendor ID 00 37 2A, then a subelement with ID 0, length 1 and
// the version. Because it comes last, it is the first to be dropped when the element is nearly
// full.
void PutVersion2Tail(PADAPTER pAd, AP_FRAME_BUF* f) {
    if (pAd->WSCVersion2 < 0x20) return;
    const UCHAR ext[6] = {0x00, 0x37, 0x2A, 0x00, 0x01, pAd->WSCVersion2};
    PutAttr16(f, 0x1049, ext, sizeof(ext));
    if ((pAd->WSC20Testbed & 1) != 0) {
        const UCHAR test[8] = {'V', '5', '.', '7', 'T', 'E', 'S', 'T'};
        PutAttr16(f, 0x10FE, test, sizeof(test));
    }
}

// AP Setup Locked while the group owner's registrar refuses PIN exchanges (after repeated PIN failures, or
// while its PIN is spent), so that enrollees see it before they try.
void PutSetupLocked(PADAPTER pAd, PPORT pPort, AP_FRAME_BUF* f) {
    // While PIN exchanges are accepted the attribute is left out altogether instead of being sent
    // with the value 0. WscPinSpent counts only during a PIN session.
    if (!WscPinLocked(pAd, pPort) && !(WscPinSession(pPort) && WscPinSpent(pPort))) return;
    const UCHAR locked = 1;
    PutAttr16(f, WSC_IE_AP_SETUP_LOCK, &locked, 1);
}

// The WSC element of the beacon (or the operating system's beacon elements of a group-owner port).
ULONG PutBeaconWsc(PADAPTER pAd, PPORT pPort, PUCHAR pOut, ULONG Room) {
    ULONG len = 0;
    // P2pMakeBeaconWSCIE is not told how much room is left and may write up to
    // P2P_WSC_BEACON_IE_MAX bytes. With less room than that the element is skipped and the length
    // stays 0.
    if (Room >= P2P_WSC_BEACON_IE_MAX) {
        P2pMakeBeaconWSCIE(pAd, pPort, pOut, &len);
    }
    P2P_CFG& c = pPort->P2PCfg;
    // The beacon's dynamic part is rebuilt again and again, so the length is logged only when it
    // differs from the one of the previous build.
    if (len != c.WscIeLenInBeacon) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " WSCIE Length Changing = %d ", len);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "WSCIE in beacon (%u bytes)\n", len);
    }
    c.WscIeLenInBeacon = len;
    return len;
}

// The beacon's P2P element (capability, device ID) and, while a schedule or opportunistic power save
// runs, the Notice of Absence element after it.
void PutBeaconP2p(PADAPTER pAd, PPORT pPort, AP_FRAME_BUF* f) {
    P2P_CFG& c = pPort->P2PCfg;
    const ULONG start = f->Len;
    // The length byte 18 is the sum of 4 OUI bytes, 5 bytes of capability attribute and 9 bytes of
    // device ID attribute. It has to change with any attribute added here. Unlike WSC attributes,
    // these have a one-byte ID and a two-byte length with the low byte first.
    const UCHAR hdr[6] = {IE_P2P_VENDOR, 18, P2P_OUI[0], P2P_OUI[1], P2P_OUI[2], P2P_OUI[3]};
    UCHAR cap[5] = {SUBID_P2P_CAP, 2, 0, c.Capability, c.GrpCap};
    // The device address of the Wi-Fi Direct device port; without one, this port's own address.
    PPORT pDev = pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pP2pDevicePort : nullptr;
    const UCHAR* dev = pDev != nullptr ? pDev->CurrentAddress : pPort->CurrentAddress;
    UCHAR id[9] = {SUBID_P2P_DEVICE_ID, 6, 0};
    PlatformMoveMemory(id + 3, dev, MAC_ADDR_LEN);
    if (ApFrameAppend(f, hdr, sizeof(hdr)) && ApFrameAppend(f, cap, sizeof(cap)) && ApFrameAppend(f, id, sizeof(id))) {
        // Points at the first capability value byte: 6 bytes of element header plus 3 bytes of
        // attribute ID and length. The offset moves with the length of what precedes it, so it is
        // set again on each build, and only when all three pieces fitted.
        c.P2pCapLocationInBeacon = start + 9;
    }
    // P2pInsertP2pIeHeader writes straight into the buffer and gets no size, so 24 bytes must be
    // free before it is called. Its return value is the number of bytes to count in.
    if (f->Len + 24 <= f->Size) f->Len += P2pInsertP2pIeHeader(pAd, pPort, f->pBuf + f->Len);
}

}  // namespace

// Builds the TIM element from the port's bitmap, leaving out zero bytes at both ends, and returns
// its full size, from 6 up to 13 bytes. With only association ID 17 set, byte 2 is 0x02, so n1 and
// last are both 2, the control byte is 2, the bitmap is the single byte 0x02, the length field is
// 4 and the result is 6.
ULONG GoWriteTim(PPORT pPort, PUCHAR pOut) {
    const ULONG* tim = pPort->SoftAP.TimBitmap;
    const AP_CFG& ap = pPort->SoftAP.ApCfg;
    UCHAR b[kTimBytes];
    // Shifting instead of copying puts ID n in bit n % 8 of byte n / 8 whatever the byte order of
    // the processor. ID 33 is bit 1 of tim[1] and ends up in bit 1 of b[4].
    for (ULONG i = 0; i < kTimBytes; ++i) b[i] = static_cast<UCHAR>(tim[i / 4] >> (8 * (i % 4)));
    // Bit 0 stands for group traffic, which the TIM reports in bit 0 of the control byte. It is
    // cleared here so that it does not count as a station; the control byte is later taken from
    // tim[0], where the bit is still present.
    b[0] &= static_cast<UCHAR>(~0x01);
    ULONG n1 = kTimBytes;
    // The bitmap may start only at an even byte, because the control byte carries half the offset
    // in its bits 1 to 7. An even n1 can therefore be stored there unshifted, leaving bit 0 free
    // for group traffic.
    for (ULONG i = 0; i < kTimBytes; i += 2) {
        if ((b[i] | b[i + 1]) != 0) {
            n1 = i;
            break;
        }
    }
    pOut[0] = IE_TIM;
    pOut[2] = ap.DtimCount;
    pOut[3] = ap.DtimPeriod;
    // No station has traffic waiting. The element still needs one bitmap byte, so a zero byte is
    // sent and the length is 4: count, period, control and that byte.
    if (n1 == kTimBytes) {
        pOut[1] = 4;
        pOut[4] = static_cast<UCHAR>(tim[0] & 0x01);
        pOut[5] = 0;
        return 6;
    }
    // The loop needs no lower bound: the search above found a non-zero byte at n1 or n1 + 1, so it
    // stops there at the latest.
    ULONG last = kTimBytes - 1;
    while (b[last] == 0) --last;
    pOut[4] = static_cast<UCHAR>(n1 | (tim[0] & 0x01));
    for (ULONG i = n1; i <= last; ++i) pOut[5 + i - n1] = b[i];
    const ULONG bitmap = last - n1 + 1;
    // The 3 covers count, period and control. The element's ID and length bytes are not part of
    // it, which is why the return value is 5 plus the bitmap.
    pOut[1] = static_cast<UCHAR>(3 + bitmap);
    return 5 + bitmap;
}

// Builds the WSC element from the registrar's device data. pOut must have room for
// P2P_WSC_BEACON_IE_MAX bytes, since that is the only limit applied here; PutBeaconWsc checks it
// beforehand. The length byte starts as 0 and is filled in at the end, when it is known which
// attributes fitted.
void P2pMakeBeaconWSCIE(PADAPTER pAd, PPORT pPort, PUCHAR pOut, PULONG pLength) {
    const WSC_DEV_INFO& info = pPort->WscControl.RegData.RegistrarInfo;
    const P2P_CFG& c = pPort->P2PCfg;
    AP_FRAME_BUF f = {pOut, 0, P2P_WSC_BEACON_IE_MAX};
    const UCHAR hdr[6] = {IE_P2P_VENDOR, 0, P2P_WSC_OUI[0], P2P_WSC_OUI[1], P2P_WSC_OUI[2], P2P_WSC_OUI[3]};
    ApFrameAppend(&f, hdr, sizeof(hdr));
    PutAttr16(&f, 0x104A, &info.Version, 1);
    const UCHAR configured = 2;
    PutAttr16(&f, 0x1044, &configured, 1);
    PutSetupLocked(pAd, pPort, &f);
    // A chosen device password ID means the registrar is ready for an enrollee. Selected
    // Registrar, the password ID and the config methods are then announced together; with
    // P2P_DPID_NONE all three are absent.
    if (c.Dpid != P2P_DPID_NONE) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pMakeBeaconWSCIE: SelReg=1 \n");
        const UCHAR sel = 1;
        PutAttr16(&f, 0x1041, &sel, 1);
        const UCHAR dpid[2] = {static_cast<UCHAR>(c.Dpid >> 8), static_cast<UCHAR>(c.Dpid)};
        PutAttr16(&f, 0x1012, dpid, 2);
        const UCHAR methods[2] = {static_cast<UCHAR>(kSelRegConfigMethods >> 8),
                                  static_cast<UCHAR>(kSelRegConfigMethods)};
        PutAttr16(&f, 0x1053, methods, 2);
    }
    PutAttr16(&f, 0x1047, info.Uuid, 16);
    PutAttr16(&f, 0x103C, &info.RfBand, 1);
    PutAttr16(&f, 0x1054, info.PriDeviceType, 8);
    const USHORT nameLen = static_cast<USHORT>(c.DeviceNameLen <= sizeof(c.DeviceName) ? c.DeviceNameLen : 32);
    PutAttr16(&f, 0x1011, c.DeviceName, nameLen);
    PutVersion2Tail(pAd, &f);
    // The element's ID and length bytes are not counted in its own length field.
    pOut[1] = static_cast<UCHAR>(f.Len - 2);
    *pLength = f.Len;
}

// Builds the WSC element for a probe response or, with any other PacketType, for a probe request.
// pLength must be valid even when another argument is null, because it is set to 0 before the
// checks. pOut needs room for P2P_WSC_BEACON_IE_MAX bytes.
void P2pMakeProbeRspWSCIE(PADAPTER pAd, PPORT pPort, USHORT PacketType, PUCHAR pOut, PULONG pLength) {
    *pLength = 0;
    if (pAd == nullptr || pPort == nullptr || pOut == nullptr) return;
    const WSC_CTRL& w = pPort->WscControl;
    const P2P_CFG& c = pPort->P2PCfg;
    WSC_DEV_INFO fresh = {};
    const WSC_DEV_INFO* info = &fresh;
    // While a WSC exchange runs, the device data comes from its own registration data: mode 1 uses
    // the enrollee's, modes 2 and 3 the registrar's. Otherwise, or in another mode, it is filled
    // afresh into a local copy, so the element does not depend on an exchange having run before.
    if (w.WscState != 0 && w.WscConfigMode == 1) {
        info = &w.RegData.EnrolleeInfo;
    } else if (w.WscState != 0 && (w.WscConfigMode == 2 || w.WscConfigMode == 3)) {
        info = &w.RegData.RegistrarInfo;
    } else {
        WscSetDevInfo(pAd, pPort, &fresh);
    }
    // True for a device that owns a group or is becoming the owner. It decides whether the
    // response speaks as a registrar, with lock state, selected registrar and response type 2, or
    // as a plain device with type 0.
    const bool group = c.P2PConnectState == P2P_ANY_IN_FORMATION_AS_GO || c.P2PConnectState == P2P_WPS_REGISTRA ||
                       c.P2PConnectState >= P2P_I_AM_GO_OP || c.GoIntent == P2P_GO_INTENT_AUTONOMOUS;
    // The element keeps a one-byte length: attributes that would take it past 255 are left out.
    AP_FRAME_BUF f = {pOut, 0, P2P_WSC_BEACON_IE_MAX};
    const UCHAR hdr[6] = {IE_P2P_VENDOR, 0, P2P_WSC_OUI[0], P2P_WSC_OUI[1], P2P_WSC_OUI[2], P2P_WSC_OUI[3]};
    ApFrameAppend(&f, hdr, sizeof(hdr));
    PutAttr16(&f, 0x104A, &info->Version, 1);
    const USHORT nameLen = static_cast<USHORT>(c.DeviceNameLen <= sizeof(c.DeviceName) ? c.DeviceNameLen : 32);
    if (PacketType == P2P_PACKET_PROBE_RSP) {
        const UCHAR configured = 2;
        PutAttr16(&f, 0x1044, &configured, 1);
        if (group) PutSetupLocked(pAd, pPort, &f);
        if (c.Dpid != P2P_DPID_NONE && group) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pMakeProbeRspWSCIE: SelReg=1 \n");
            const UCHAR sel = 1;
            PutAttr16(&f, 0x1041, &sel, 1);
            PutAttrBe16(&f, 0x1012, c.Dpid);
            PutAttrBe16(&f, 0x1053, kSelRegConfigMethods);
        }
        const UCHAR responseType = group ? 2 : 0;
        PutAttr16(&f, 0x103B, &responseType, 1);
        PutAttr16(&f, 0x1047, info->Uuid, 16);
        PutAttr16(&f, 0x103C, &info->RfBand, 1);
        PutAttr16(&f, 0x1021, info->Manufacturer, StrLen(info->Manufacturer, sizeof(info->Manufacturer)));
        PutAttr16(&f, 0x1023, info->ModelName, StrLen(info->ModelName, sizeof(info->ModelName)));
        PutAttr16(&f, 0x1024, info->ModelNumber, StrLen(info->ModelNumber, sizeof(info->ModelNumber)));
        PutAttr16(&f, 0x1042, info->SerialNumber, StrLen(info->SerialNumber, sizeof(info->SerialNumber)));
        PutAttr16(&f, 0x1054, info->PriDeviceType, 8);
        PutAttr16(&f, 0x1011, c.DeviceName, nameLen);
        // A group owner offers the same methods as kSelRegConfigMethods. Other ports add bit
        // 0x0080, push button.
        PutAttrBe16(&f, 0x1008, pPort->PortSubtype == PORTSUBTYPE_P2PGO ? 0x0108 : 0x0188);
    } else {
        const UCHAR requestType = 0;
        PutAttr16(&f, 0x103A, &requestType, 1);
        PutAttrBe16(&f, 0x1008, 0x0188);
        PutAttr16(&f, 0x1047, info->Uuid, 16);
        PutAttr16(&f, 0x1054, info->PriDeviceType, 8);
        PutAttr16(&f, 0x103C, &info->RfBand, 1);
        const UCHAR assoc[2] = {static_cast<UCHAR>(info->AssocState), static_cast<UCHAR>(info->AssocState >> 8)};
        PutAttr16(&f, 0x1002, assoc, 2);
        const UCHAR err[2] = {static_cast<UCHAR>(info->ConfigError), static_cast<UCHAR>(info->ConfigError >> 8)};
        PutAttr16(&f, 0x1009, err, 2);
        PutAttrBe16(&f, 0x1012, c.Dpid);
        PutAttr16(&f, 0x1011, c.DeviceName, nameLen);
        // Manufacturer and model go into a request only from WSC version 2 on; the response above
        // carries them in every version.
        if (pAd->WSCVersion2 >= 0x20) {
            PutAttr16(&f, 0x1021, info->Manufacturer, StrLen(info->Manufacturer, sizeof(info->Manufacturer)));
            PutAttr16(&f, 0x1023, info->ModelName, StrLen(info->ModelName, sizeof(info->ModelName)));
            PutAttr16(&f, 0x1024, info->ModelNumber, StrLen(info->ModelNumber, sizeof(info->ModelNumber)));
        }
    }
    PutVersion2Tail(pAd, &f);
    pOut[1] = static_cast<UCHAR>(f.Len - 2);
    *pLength = f.Len;
}

// Builds the complete beacon in pBuf, which must hold BEACON_BUF_SIZE bytes. The part up to the
// TIM stays as written here until the next full build; the rest comes from GoWriteBeaconTail,
// which GOUpdateBeaconFrame calls again later. TimIELocationInBeacon marks the border between the
// two.
void P2pMakeBssBeacon(PPORT pPort, PUCHAR pBuf, PULONG pLength) {
    *pLength = 0;
    if (pPort == nullptr || pBuf == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    P2P_CFG& c = pPort->P2PCfg;
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    // A port that is not yet of the group owner type takes its SSID from the P2P configuration.
    // This has to happen before the SSID element is written, which reads PortCfg. The length is
    // capped at MAX_LEN_OF_SSID.
    if (pPort->PortType != PORT_TYPE_P2P_GO) {
        const UCHAR len = c.SsidLength <= MAX_LEN_OF_SSID ? c.SsidLength : static_cast<UCHAR>(MAX_LEN_OF_SSID);
        PlatformMoveMemory(pPort->PortCfg.Ssid, c.SSID, len);
        pPort->PortCfg.SsidLen = len;
    }
    AP_FRAME_BUF f = {pBuf, 0, BEACON_BUF_SIZE};
    UCHAR hdr[24] = {};
    MlmeInitMgmtHeader(pAd, pPort, hdr, SUBTYPE_BEACON, 0, kBroadcast, pPort->PortCfg.Bssid);
    ApFrameAppend(&f, hdr, sizeof(hdr));
    const UCHAR timestamp[8] = {};
    ApFrameAppend(&f, timestamp, sizeof(timestamp));
    // An interval of 0 is replaced by 100 time units, sent low byte first as 64 00.
    const USHORT period = pPort->CommonCfg.BeaconPeriod != 0 ? pPort->CommonCfg.BeaconPeriod : 100;
    const UCHAR interval[2] = {static_cast<UCHAR>(period), static_cast<UCHAR>(period >> 8)};
    ApFrameAppend(&f, interval, sizeof(interval));
    const bool apsd =
        pPort->CommonCfg.bAPSDCapable && pPort->CommonCfg.bWmmCapable && pPort->PortSubtype == PORTSUBTYPE_P2PGO;
    // Kept in ApCfg as well as in the frame, because GOUpdateBeaconFrame copies it from there into
    // the beacon on each update.
    ap.CapabilityInfo = static_cast<USHORT>(kCapEssPrivacy | (apsd ? kCapApsd : 0));
    const UCHAR cap[2] = {static_cast<UCHAR>(ap.CapabilityInfo), static_cast<UCHAR>(ap.CapabilityInfo >> 8)};
    ApFrameAppend(&f, cap, sizeof(cap));
    const UCHAR ssidLen = pPort->PortCfg.SsidLen <= MAX_LEN_OF_SSID ? pPort->PortCfg.SsidLen : 0;
    ApFrameAppendIe(&f, IE_SSID, pPort->PortCfg.Ssid, ssidLen);
    ApFrameAppendIe(&f, IE_SUPP_RATES, kOfdmRates, sizeof(kOfdmRates));
    const P2P_CFG& dc = c;
    // The Country element is sent only for the US setting, with OpMode 3 and manageability bit
    // 0x04 clear. Its 6 bytes are the three-byte country string and one three-byte channel entry.
    if ((dc.P2pManagedParm.APP2pManageability & 0x04) == 0 && dc.P2pManagedParm.APCountry[0] == 'U' &&
        dc.P2pManagedParm.APCountry[1] == 'S' && pAd->OpMode == 3) {
        ApFrameAppendIe(&f, IE_COUNTRY, dc.P2pManagedParm.APCountry, 6);
    }
    // The DS Parameter Set belongs to the 2.4 GHz band, whose channels end at 14.
    if (pPort->Channel <= 14) {
        const UCHAR ds = pPort->Channel;
        ApFrameAppendIe(&f, IE_DS_PARM, &ds, 1);
    }
    UCHAR wmm[AP_WMM_PARM_IE_LEN];
    // ApMakeWmmParmIe is an argument of the append, so it has filled wmm and returned its length
    // before any byte is copied.
    ApFrameAppend(&f, wmm, ApMakeWmmParmIe(pAd, pPort, apsd ? TRUE : FALSE, wmm));
    const UCHAR rsnLen = ap.RSNIE_Len[0] <= sizeof(ap.RSN_IE[0]) ? ap.RSNIE_Len[0] : 0;
    ApFrameAppendIe(&f, IE_RSN, ap.RSN_IE[0], rsnLen);
    // HT Capabilities and HT Operation belong to the dynamic part; the static part keeps VHT and the pre-N
    // vendor copies.
    if (ApHtPhyMode(pPort->CommonCfg.PhyMode)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "%s %d:  Append HT_IE   \n", __func__, __LINE__);
        ApAppendVhtIes(&f, pPort);
        ApAppendPreNHtIes(&f, pAd, pPort);
    }
    // Must be recorded after the last static element and before the tail is written. Anything
    // appended past this point has to be written by GoWriteBeaconTail too, or the next update
    // would overwrite it.
    ap.TimIELocationInBeacon = f.Len;
    ap.CapabilityInfoLocationInBeacon = kCapabilityOffset;
    f.Len = GoWriteBeaconTail(pAd, pPort, pBuf, f.Len, BEACON_BUF_SIZE);
    *pLength = f.Len;
    ap.ApBeaconLen = f.Len;
    // The frame is copied to the transmit buffer unless the caller built it there already, in
    // which case copying it onto itself would be pointless. A caller that builds in place gets the
    // length through pLength.
    if (pAd->pTxCfg != nullptr && pAd->pTxCfg->BeaconBuf != pBuf) {
        PlatformMoveMemory(pAd->pTxCfg->BeaconBuf, pBuf, f.Len);
        pAd->pTxCfg->BeaconBufLen = f.Len;
    }
}

// Writes everything from Offset to the end of the beacon and returns the new total length, not the
// length of the tail. The bytes before Offset are left alone. Both the first build and each update
// go through here, so the elements keep the same order.
ULONG GoWriteBeaconTail(PADAPTER pAd, PPORT pPort, PUCHAR pBuf, ULONG Offset, ULONG Size) {
    AP_FRAME_BUF f = {pBuf, Offset, Size};
    const AP_CFG& ap = pPort->SoftAP.ApCfg;
    const bool bOnly = ApCh14BOnly(pPort) != FALSE;
    UCHAR tim[5 + kTimBytes];
    // When ApCh14BOnly holds, the TIM, ERP and HT elements are all left out. The tim array has
    // room for the longest result of GoWriteTim, 5 + 8 bytes.
    if (!bOnly) ApFrameAppend(&f, tim, GoWriteTim(pPort, tim));
    ApAppendChannelSwitch(&f, pPort);
    const UCHAR m = ap.PhyMode;
    // In these PHY modes the beacon carries no ERP element.
    const bool noErp = m == 1 || m == 2 || m == 3 || m == 5 || m == 8 || m == 10 || m == 11 || m == 12;
    if (!bOnly && !noErp) ApFrameAppendIe(&f, IE_ERP, &ap.ErpIeContent, 1);
    if (!bOnly && pPort->P2PCfg.GroupBw != 0) ApAppendHtIes(&f, pAd, pPort);
    // PutBeaconWsc writes directly behind the frame and returns a byte count, so f.Len has to be
    // advanced here. The test keeps the remaining size from wrapping.
    if (f.Len < f.Size) f.Len += PutBeaconWsc(pAd, pPort, pBuf + f.Len, f.Size - f.Len);
    PutBeaconP2p(pAd, pPort, &f);
    return f.Len;
}

// Refreshes the running beacon in place: capability field, DTIM count and the tail. It depends on
// a full build by P2pMakeBssBeacon and does nothing until the port is a group owner with bGoReady
// set. Each call moves the DTIM count on by one, so extra calls shift the DTIM cycle.
void GOUpdateBeaconFrame(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr) return;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "[%s %d] pPort == NULL\n", __func__, __LINE__);
        return;
    }
    if (pPort->PortSubtype != PORTSUBTYPE_P2PGO || pPort->P2PCfg.bGoReady == 0 || pAd->pTxCfg == nullptr) return;
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    PUCHAR b = pAd->pTxCfg->BeaconBuf;
    // The TIM must lie behind the two capability bytes, so offsets below 36 are refused. That
    // includes 0, which would let the tail overwrite the frame header.
    if (ap.TimIELocationInBeacon < kCapabilityOffset + 2 || ap.TimIELocationInBeacon >= BEACON_BUF_SIZE) return;
    b[ap.CapabilityInfoLocationInBeacon] = static_cast<UCHAR>(ap.CapabilityInfo);
    b[ap.CapabilityInfoLocationInBeacon + 1] = static_cast<UCHAR>(ap.CapabilityInfo >> 8);
    const UCHAR period = ap.DtimPeriod != 0 ? ap.DtimPeriod : 1;
    // Counts down to 0 and starts again at period - 1: with a period of 3 the beacons carry 2, 1,
    // 0, 2 and so on. A period of 0 is taken as 1, which keeps the count at 0. This has to come
    // before the tail is written, since GoWriteTim reads the count.
    ap.DtimCount = ap.DtimCount == 0 ? static_cast<UCHAR>(period - 1) : static_cast<UCHAR>(ap.DtimCount - 1);
    const ULONG len = GoWriteBeaconTail(pAd, pPort, b, ap.TimIELocationInBeacon, BEACON_BUF_SIZE);
    pAd->pTxCfg->BeaconBufLen = len;
    ap.ApBeaconLen = len;
    // The tail may have changed size, so the control word is computed again from the new length
    // once the group is operating.
    if (pPort->P2PCfg.P2PConnectState >= P2P_I_AM_GO_OP) P2pGetCtrlWord(pAd, pPort, len);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "<--- %s (len %u)\n", __func__, len);
}

// Walks the elements of a probe request and returns TRUE when it offers more than 11b rates, asks
// for an SSID starting with DIRECT- and holds a P2P element. The sender, SSID and elements found
// are handed back even when the answer is FALSE. pSsid needs MAX_LEN_OF_SSID bytes; pP2pIe and
// pWscIe may be null.
BOOLEAN P2pProbeReqCheck(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG FrameLen, PUCHAR pAddr, PUCHAR pSsid,
                         PUCHAR pSsidLen, PULONG pP2pIeLen, PUCHAR pP2pIe, PULONG pWscIeLen, PUCHAR pWscIe) {
    (void)pAd;
    (void)pPort;
    *pP2pIeLen = 0;
    *pWscIeLen = 0;
    *pSsidLen = 0;
    if (pFrame == nullptr || FrameLen < 24) return FALSE;
    // The transmitter address starts at byte 10 of the header, after frame control, duration and
    // the receiver address.
    PlatformMoveMemory(pAddr, pFrame + 10, MAC_ADDR_LEN);
    // Starts as true, so a request without any rates element is refused as well. The rates 82 84
    // 8B 96 leave it true; one further rate such as 0x0C clears it.
    bool only11b = true;
    bool p2pFound = false;
    bool wscFound = false;
    // The length byte is read only after pos + 2 is known to lie within the frame, and the body
    // only after its end is checked too. A truncated element ends the walk, and what was found
    // before it still counts.
    for (ULONG pos = 24; pos + 2 <= FrameLen && pos + 2 + pFrame[pos + 1] <= FrameLen; pos += 2 + pFrame[pos + 1]) {
        const UCHAR id = pFrame[pos];
        const UCHAR len = pFrame[pos + 1];
        const UCHAR* body = pFrame + pos + 2;
        if (id == IE_SSID && len <= MAX_LEN_OF_SSID) {
            PlatformMoveMemory(pSsid, body, len);
            *pSsidLen = len;
        } else if (id == IE_SUPP_RATES || id == IE_EXT_SUPP_RATES) {
            for (UCHAR i = 0; i < len; ++i)
                if (!IsDsssRate(body[i])) only11b = false;
        } else if (id == IE_P2P_VENDOR && len > 4 && HasOui(body, P2P_WSC_OUI) && pWscIe != nullptr) {
            // The first element whole, the bodies of later ones appended, as long as they fit the buffer.
            if (!wscFound) {
                wscFound = AppendBounded(pWscIe, pWscIeLen, P2P_WSC_IE_BUF, pFrame + pos, 2 + len);
            } else {
                AppendBounded(pWscIe, pWscIeLen, P2P_WSC_IE_BUF, body + 4, len - 4U);
            }
        } else if (id == IE_P2P_VENDOR && len > 4 && HasOui(body, P2P_OUI)) {
            if (pP2pIe != nullptr) {
                if (!p2pFound) {
                    // The P2P data is stored from its OUI on, without the element's ID and length
                    // bytes, whereas the first WSC element above keeps them. Later P2P elements
                    // lose their OUI as well, so that attributes split over several elements join
                    // up.
                    AppendBounded(pP2pIe, pP2pIeLen, P2P_P2P_IE_BUF, body, len);
                } else {
                    AppendBounded(pP2pIe, pP2pIeLen, P2P_P2P_IE_BUF, body + 4, len - 4U);
                }
            } else {
                *pP2pIeLen += p2pFound ? len - 4U : len;
            }
            p2pFound = true;
        }
    }
    if (only11b) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Ignore Probe Request that is 11b only. from %x %x %x\n",
                 pAddr[3], pAddr[4], pAddr[5]);
        return FALSE;
    }
    // The comparison covers the 7 bytes of DIRECT-, so a full group name with that prefix passes
    // too, while an empty SSID does not.
    if (*pSsidLen < sizeof(kDirectPrefix) || !PlatformEqualMemory(pSsid, kDirectPrefix, sizeof(kDirectPrefix))) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 "Ignore Probe Request that had invalid SSID Name. from %x %x %x \n", pAddr[3], pAddr[4], pAddr[5]);
        return FALSE;
    }
    // More than 4 bytes means there is something after the OUI. If the first element did not fit
    // the buffer, the length can still be 0 here and the request is refused.
    return p2pFound && *pP2pIeLen > 4 ? TRUE : FALSE;
}

// Builds a probe response to the request in Elem or, for another PacketType, a broadcast probe
// request. Returns the frame length, which is also stored in *pLength; 0 means a response was
// asked for without a usable request. pOut must hold MLME_BUFFER_SIZE bytes. *pChannel receives
// the chosen channel and may be null.
ULONG P2PMakeProbe(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem, UCHAR Role, PUCHAR pChannel,
                   USHORT PacketType, PUCHAR pOut, PULONG pLength) {
    *pLength = 0;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2PMakeProbe port %d\n", pPort->PortNumber);
    const P2P_CFG& c = pPort->P2PCfg;
    const bool response = PacketType == P2P_PACKET_PROBE_RSP;
    const bool go = pPort->PortSubtype == PORTSUBTYPE_P2PGO;
    AP_FRAME_BUF f = {pOut, 0, MLME_BUFFER_SIZE};
    UCHAR hdr[24] = {};
    if (response) {
        // The response is addressed to the sender of the request, read from bytes 10 to 15, so a
        // complete 24-byte header is required.
        if (Elem == nullptr || Elem->MsgLen < 24 || Elem->MsgLen > sizeof(Elem->Msg)) return 0;
        const UCHAR* sa = Elem->Msg + 10;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2PMakeProbe to %02x:%02x:%02x:%02x:%02x:%02x\n", sa[0], sa[1],
                 sa[2], sa[3], sa[4], sa[5]);
        MlmeInitMgmtHeader(pAd, pPort, hdr, SUBTYPE_PROBE_RSP, 0, sa, pPort->CurrentAddress);
    } else {
        MlmeInitMgmtHeader(pAd, pPort, hdr, kSubtypeProbeReq, 0, kBroadcast, kBroadcast);
    }
    ApFrameAppend(&f, hdr, sizeof(hdr));
    if (response) {
        const bool apsd = pPort->CommonCfg.bAPSDCapable && pPort->CommonCfg.bWmmCapable && go;
        // A group owner announces ESS and privacy (0x0011). Any other port sets privacy alone
        // (0x0010), since it runs no network a station could join.
        const USHORT cap = static_cast<USHORT>((go ? 0x0011 : 0x0010) | (apsd ? kCapApsd : 0));
        const USHORT period = pPort->CommonCfg.BeaconPeriod != 0 ? pPort->CommonCfg.BeaconPeriod : 100;
        // Eight zero bytes of timestamp, then the beacon interval and the capabilities, both low
        // byte first.
        const UCHAR fixed[12] = {0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 static_cast<UCHAR>(period),
                                 static_cast<UCHAR>(period >> 8),
                                 static_cast<UCHAR>(cap),
                                 static_cast<UCHAR>(cap >> 8)};
        ApFrameAppend(&f, fixed, sizeof(fixed));
    }
    // The DS channel: on NDIS 6.20 the port's own channel while it works in a group or the infrastructure
    // port is connected; else the listen channel while discovering, the scan channel while searching.
    UCHAR ds = 0;
    const PORT* pInfra = pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pInfraPort : nullptr;
    const bool ndis620 = pAd->pNicCfg != nullptr && pAd->pNicCfg->NdisVersion == kNdis620;
    const bool inGroup = c.P2PConnectState == P2P_I_AM_CLIENT_OP || c.P2PConnectState >= P2P_I_AM_GO_OP;
    const bool infraUp = pInfra != nullptr && (pInfra->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
    if (ndis620 && (inGroup || infraUp)) {
        ds = pPort->Channel;
    } else {
        switch (c.P2PDiscoProvState) {
            case P2P_ENABLE_LISTEN_ONLY:
            case P2P_IDLE:
            case P2P_SEARCH_COMPLETE:
            case P2P_LISTEN:
                ds = c.ListenChannel;
                break;
            case P2P_SEARCH:
                ds = pPort->ScaningChannel;
                break;
            default:
                ds = pAd->HwCfg.LatchRfRegs.Channel;
                break;
        }
    }
    // Channel 0 is no usable value for the DS element, so the port's own channel takes its place.
    if (ds == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_P2P,
                 "SYNC - P2PMakeProbeRsp. DsChannel = is 0 !!!!!ComChannel = %d.  mlmeaux cha= %d. %s\n",
                 pPort->Channel, pAd->HwCfg.LatchRfRegs.Channel,
                 P2pDecodeState(static_cast<UCHAR>(c.P2PDiscoProvState)));
        ds = pPort->Channel;
    }
    if (pChannel != nullptr) *pChannel = ds;
    // Only a group owner's response names its group; requests and the responses of other ports
    // carry the bare DIRECT- prefix.
    if (response && go) {
        ApFrameAppendIe(&f, IE_SSID, c.SSID, c.SsidLength <= MAX_LEN_OF_SSID ? c.SsidLength : 0);
    } else {
        ApFrameAppendIe(&f, IE_SSID, kDirectPrefix, sizeof(kDirectPrefix));
    }
    ApFrameAppendIe(&f, IE_SUPP_RATES, kOfdmRates, sizeof(kOfdmRates));
    if (response) ApFrameAppendIe(&f, IE_DS_PARM, &ds, 1);
    const AP_CFG& ap = pPort->SoftAP.ApCfg;
    ApFrameAppendIe(&f, IE_RSN, ap.RSN_IE[0], ap.RSNIE_Len[0] <= sizeof(ap.RSN_IE[0]) ? ap.RSNIE_Len[0] : 0);
    // The two element builders are not told how much of the buffer is left, so each is called only
    // while P2P_IE_BUILD_ROOM bytes are free. Otherwise the frame goes out without that element.
    if (f.Len + P2P_IE_BUILD_ROOM <= f.Size) {
        ULONG n = 0;
        P2pMakeProbeRspWSCIE(pAd, pPort, PacketType, pOut + f.Len, &n);
        if (n <= P2P_WSC_BEACON_IE_MAX) f.Len += n;
    }
    if (f.Len + P2P_IE_BUILD_ROOM <= f.Size) {
        ULONG n = 0;
        P2pMakeP2pIE(pAd, pPort, Role, static_cast<UCHAR>(PacketType), pOut + f.Len, &n);
        f.Len += n;
    }
    *pLength = f.Len;
    return f.Len;
}

// Answers a peer's probe request. The port state decides first whether this port may reply, then
// P2pProbeReqCheck judges the frame, and only a listening device builds the response with
// P2PMakeProbe and sends it. Ports of the group owner type are turned away here.
void PeerP2pProbeReq(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem, BOOLEAN bListening) {
    if (pAd == nullptr || Elem == nullptr || pAd->pP2pCtrll == nullptr) return;
    // PortNumber is checked before it is used as an index into PortList, and the 24-byte minimum
    // also covers the address bytes that the debug output below reads.
    if (Elem->MsgLen < 24 || Elem->MsgLen > sizeof(Elem->Msg) || Elem->PortNumber >= MAX_NUM_OF_PORTS) return;
    PPORT pPort = pAd->PortList[Elem->PortNumber];
    PPORT pDev = pAd->pP2pCtrll->pP2pDevicePort;
    if (pPort == nullptr || pDev == nullptr || pDev->P2PCfg.P2PDiscoProvState == P2P_DISABLE) {
        const UCHAR* m = Elem->Msg;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                 "%s [%d], P2P OFF Addr1(%x %x %x %x %x %x)Addr2(%x %x %x %x %x %x)Addr3(%x %x %x %x %x %x), "
                 "LatchRfRegs.Channel(%d)\n",
                 __func__, __LINE__, m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15],
                 m[16], m[17], m[18], m[19], m[20], m[21], pAd->HwCfg.LatchRfRegs.Channel);
        return;
    }
    const P2P_CFG& c = pPort->P2PCfg;
    const bool device = pPort->PortType == PORT_TYPE_P2P_DEVICE;
    const bool staDevice = pPort->PortType == 1 && pPort->PortSubtype == 1;
    if (!device && pPort->PortType != PORT_TYPE_P2P_GO && !staDevice) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s : return by PortNum(%d), PortType(%d), PortSubtype(%d) \n",
                 __func__, pPort->PortNumber, pPort->PortType, pPort->PortSubtype);
        return;
    }
    if (pPort->PortType == PORT_TYPE_P2P_GO) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s : Should not get from GO's port here !\n", __func__);
        return;
    }
    if (device && c.bAvailability == 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s : return by PortNum(%d), PortType(%d), bAvailability(%d)\n",
                 __func__, pPort->PortNumber, pPort->PortType, c.bAvailability);
        return;
    }
    // A station port that is an operating group client, or is in the states from forming as client
    // to the finished group owner scan, does not answer as a device.
    if (staDevice && (c.P2PConnectState == P2P_I_AM_CLIENT_OP || (c.P2PConnectState >= P2P_ANY_IN_FORMATION_AS_CLIENT &&
                                                                  c.P2PConnectState <= P2P_DO_GO_SCAN_DONE)))
        return;
    PVOID pP2p = nullptr;
    PVOID pWsc = nullptr;
    // A failed allocation resets its pointer to null, so the cleanup below frees only what was
    // really obtained. Both buffers are needed; one alone is given back and the request is
    // dropped.
    if (PlatformAllocateMemory(pAd, &pP2p, P2P_P2P_IE_BUF, kScratchTag) != NDIS_STATUS_SUCCESS) pP2p = nullptr;
    if (PlatformAllocateMemory(pAd, &pWsc, P2P_WSC_IE_BUF, kScratchTag) != NDIS_STATUS_SUCCESS) pWsc = nullptr;
    if (pP2p == nullptr || pWsc == nullptr) {
        if (pP2p != nullptr) PlatformFreeMemory(pP2p, P2P_P2P_IE_BUF);
        if (pWsc != nullptr) PlatformFreeMemory(pWsc, P2P_WSC_IE_BUF);
        return;
    }
    UCHAR addr[MAC_ADDR_LEN] = {};
    UCHAR ssid[MAX_LEN_OF_SSID] = {};
    UCHAR ssidLen = 0;
    ULONG p2pLen = 0;
    ULONG wscLen = 0;
    if (!P2pProbeReqCheck(pAd, pPort, Elem->Msg, Elem->MsgLen, addr, ssid, &ssidLen, &p2pLen, static_cast<PUCHAR>(pP2p),
                          &wscLen, static_cast<PUCHAR>(pWsc))) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s : Sanity check fail\n", __func__);
    } else if (bListening) {
        PUCHAR pFrame = nullptr;
        if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kLocationFile, __LINE__), reinterpret_cast<PVOID*>(&pFrame)) !=
                NDIS_STATUS_SUCCESS ||
            pFrame == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s %d : MlmeAllocateMemory fail\n", __func__, __LINE__);
        } else {
            PlatformZeroMemory(pFrame, MLME_BUFFER_SIZE);
            UCHAR channel = Elem->Channel;
            ULONG len = 0;
            const UCHAR role = pPort->PortSubtype == PORTSUBTYPE_P2PGO ? P2P_ROLE_GO : P2P_ROLE_DEVICE;
            // P2PMakeProbe overwrites channel with its own choice. A length of 0 means no frame
            // was built, and nothing is sent.
            P2PMakeProbe(pAd, pPort, Elem, role, &channel, P2P_PACKET_PROBE_RSP, pFrame, &len);
            if (len != 0) NdisCommonMiniportMMRequest(pAd, pFrame, len, 0);
            MlmeFreeMemory(pAd, pFrame);
        }
    }
    // The failed check, the silent case and the answered request all end here, so the scratch
    // buffers are released on each of these paths.
    PlatformFreeMemory(pP2p, P2P_P2P_IE_BUF);
    PlatformFreeMemory(pWsc, P2P_WSC_IE_BUF);
}

// Handles a client leaving the group: removes it from the group table and starts the timer
// P2PStopGoTimer. pEntry may be null when the station is no longer in the MAC table; the group
// table is then searched by pAddr, if there is one.
void GoPeerDisassocReq(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, const UCHAR* pAddr) {
    if (pAd == nullptr || pPort == nullptr || pAd->pP2pCtrll == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "GoPeerDisassocReq - 1  DIS-ASSOC request Port(%d)\n",
             pPort->PortNumber);
    bool stop = false;
    if (pEntry == nullptr) {
        if (pAddr != nullptr) P2pGroupTabDelete(pAd, P2P_NO_ENTRY, pAddr);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 "no entry GoPeerDisassocReq: Check P2PStopGoTimer after 5 sec \n");
        stop = true;
    } else {
        const ULONG st = pEntry->P2pInfo.P2pClientState;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "GoPeerDisassocReq - Aid = %d.   = State = %d \n", pEntry->Aid,
                 st);
        // Only in these client states is the group table entry deleted and the timer started. In
        // any other state the entry and a running timer are left as they are.
        if (st == P2PSTATE_NONE || st == P2PSTATE_CLIENT_ASSOC || st == P2PSTATE_CLIENT_OPERATING ||
            st == P2PSTATE_NONP2P_PSK || st == P2PSTATE_NONP2P_WPS) {
            P2pGroupTabDelete(pAd, P2P_NO_ENTRY, pEntry->Addr);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " have entry GoPeerDisassocReq: P2PStopGoTimer -  5 sec\n");
            stop = true;
        }
    }
    if (stop) {
        BOOLEAN cancelled = FALSE;
        // Cancelling before setting makes the delay count from the latest departure: if a second
        // client leaves 600 ms after the first, the timer runs out 1600 ms after the first one
        // left.
        PlatformCancelTimer(&pPort->Mlme.P2PStopGoTimer, &cancelled);
        PlatformSetTimer(pPort, &pPort->Mlme.P2PStopGoTimer, kStopGoDelayMs);
    }
    // The NDIS 6 build starts the station side's key state afresh.
    if (pAd->pNicCfg != nullptr && pAd->pNicCfg->NdisVersion >= kNdis6Version) pAd->StaCfg.WpaState = 0;
}
