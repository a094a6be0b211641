// The WPS elements of probe and association requests. Each element is kept within the 255 bytes its
// one-byte length can describe: an attribute that would not fit is left out, and a customised element
// longer than the caller's room is not sent.
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/mlme/mlme_ie.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/trace/trace.h"

namespace {

// Builds the WPS elements that go into association and probe requests. Both builders write into
// the session's WscMsgBuf, fill in the element length once the attributes are known and then copy
// the result to the caller, so neither may run while that buffer holds a message still to be sent.
// A returned length of 0 means that there is no element to add. The probe request varies with the
// state: an idle port describes itself afresh or sends the utility's element, a port in an
// exchange uses the session's data, and Wi-Fi Direct replaces some values.
constexpr UCHAR kElementId = 0xDD;
// The element's id and length bytes plus the largest body, so limits against it count from the id
// byte.
constexpr ULONG kElementMax = 2 + 255;
constexpr USHORT kReqType = 0x103A;
constexpr USHORT kSelectedRegistrar = 0x1041;
constexpr UCHAR kVersion2Threshold = 0x20;
constexpr ULONG kP2pDoWpsEnrollee = 24;
constexpr USHORT kP2pConfigMethods = 0x2288;
constexpr ULONG kNdis630 = 0x0006001E;
constexpr char kExRegistrarName[] = "Quorin EX-Registrar";  // 19 bytes sent
constexpr char kManufacturer[] = "Quorin Technology, Corp.";
constexpr char kModelName[] = "Quorin Wireless Adapter";
constexpr char kModelNumber[] = "ZP5520";
constexpr UCHAR kTestAttribute[] = {0x10, 0xFE, 0x00, 0x08, 'V', '5', '.', '7', 'T', 'E', 'S', 'T'};

// An attribute only while the element stays within 255 bytes of body (from Start, its header).
void Put(WSC_MSG_WRITER* pW, ULONG Start, USHORT Type, const void* pValue, ULONG Length) {
    // Counts the bytes since Start, the attribute's own header and its value. With 240 bytes used
    // and a 4-byte header, a value of 13 just makes 257 and goes in, while 14 is left out. A
    // shorter attribute after it may still fit.
    if (pW->Length - Start + WSC_ATTR_HEADER_LEN + Length > kElementMax) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WPS element: attribute 0x%04x left out (element full)\n",
                 static_cast<ULONG>(Type));
        return;
    }
    WscPutAttr(pW, Type, pValue, Length);
}

void Put8(WSC_MSG_WRITER* pW, ULONG Start, USHORT Type, UCHAR Value) { Put(pW, Start, Type, &Value, 1); }

void Put16(WSC_MSG_WRITER* pW, ULONG Start, USHORT Type, USHORT Value) {
    // WPS numbers go high byte first: 0x2288 is written as 22 88.
    const UCHAR v[2] = {static_cast<UCHAR>(Value >> 8), static_cast<UCHAR>(Value)};
    Put(pW, Start, Type, v, 2);
}

// A string field: up to its terminating zero, never past the field.
void PutField(WSC_MSG_WRITER* pW, ULONG Start, USHORT Type, const UCHAR* pField, ULONG Size) {
    ULONG n = 0;
    while (n < Size && pField[n] != 0) ++n;
    Put(pW, Start, Type, pField, n);
}

// The length byte is written as 0 and must be filled in by the caller at the end. Room isn't
// checked, so it is meant for the start of the buffer.
void PutHeader(WSC_MSG_WRITER* pW) {
    const UCHAR h[6] = {kElementId, 0, WSC_OUI_TYPE[0], WSC_OUI_TYPE[1], WSC_OUI_TYPE[2], WSC_OUI_TYPE[3]};
    PlatformMoveMemory(pW->pBuf + pW->Length, h, sizeof(h));
    pW->Length += sizeof(h);
}

// The port's WPS version (1 or 2) as Wi-Fi Direct or the utility's version requests set it; 1 on a port
// neither has set.
ULONG PortWscVersion(const PORT* pPort) { return pPort->P2PCfg.WscVersion >= 2 ? 2 : 1; }

// The Wi-Fi Direct primary device type is announced from NDIS 6.30 on, where the system owns Wi-Fi Direct.
bool Ndis630(const ADAPTER* pAd) { return pAd->pNicCfg != nullptr && pAd->pNicCfg->NdisVersion >= kNdis630; }

bool Customised(const WSC_CTRL& wsc) {
    // DeviceName through PriDeviceType: the first 40 bytes of the block.
    const UCHAR* p = wsc.WscCustomDevInfo.DeviceName;
    // The loop runs from DeviceName on into PriDeviceType, so the two fields must stay next to
    // each other in this order. One byte other than 0 is enough to count as customised.
    for (ULONG i = 0; i < sizeof(wsc.WscCustomDevInfo.DeviceName) + sizeof(wsc.WscCustomDevInfo.PriDeviceType); ++i) {
        if (p[i] != 0) return true;
    }
    return false;
}

}  // namespace

void WscMakeAssociateReqIE(PADAPTER pAd, PPORT pPort, PUCHAR pOut, PULONG pLen) {
    // Set before the other checks so that each early return below reports an empty element.
    if (pLen != nullptr) *pLen = 0;
    if (pAd == nullptr || pPort == nullptr || pOut == nullptr || pLen == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    const bool enrollee = wsc.WscConfigMode == WSC_ENROLLEE;
    const WSC_DEV_INFO& d = enrollee ? wsc.RegData.EnrolleeInfo : wsc.RegData.RegistrarInfo;
    WSC_MSG_WRITER w;
    // The limit of 257 makes the writer report overflow before the body outgrows its one-byte
    // length. No size is passed for pOut, so the caller must have room for that many bytes.
    WscWriterInit(&w, wsc.WscSession.WscMsgBuf, kElementMax);
    PutHeader(&w);
    WscPutAttr8(&w, WSC_ID_VERSION, d.Version);
    // An enrollee asks with type 1; the other modes ask as registrar with 3.
    WscPutAttr8(&w, kReqType, enrollee ? 1 : 3);
    WscPutVersion2Ext(pAd, &w, d.Version2);
    if (w.bOverflow) return;
    // The id and length bytes don't count: an element of 16 bytes in all gets 14 here.
    w.pBuf[1] = static_cast<UCHAR>(w.Length - 2);
    PlatformMoveMemory(pOut, w.pBuf, w.Length);
    *pLen = w.Length;
}

void WscMakeProbeReqIE(PADAPTER pAd, PPORT pPort, BOOLEAN bP2p, PUCHAR pOut, PUSHORT pLen) {
    if (pLen != nullptr) *pLen = 0;
    if (pAd == nullptr || pPort == nullptr || pOut == nullptr || pLen == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    const bool idle = wsc.WscState == WSC_STATE_OFF;
    // This is the adapter's setting and decides which attributes go in; the port's version, tested
    // below, decides only whether an idle port announces anything.
    const bool v2 = pAd->WSCVersion2 >= kVersion2Threshold;
    // Outside an exchange: nothing for version 1, or the utility's own element.
    if (wsc.WscCustomerVendorMode == 0 && idle) {
        // Only Wi-Fi Direct sets a port to WPS 2.0 outside an exchange; until it does, an idle port of
        // version 1 announces nothing.
        if (PortWscVersion(pPort) < 2 && !bP2p) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS,
                     "WscMakeProbeReqIE RETURN since WSC 1.0 and not doing WPS and not P2P scan\n");
            return;
        }
        // Sent exactly as the utility gave it, with nothing added. The flag, the size and the
        // pointer must all be set, otherwise the driver's own element is built.
        if (wsc.WscEnProbeReqIE == 1 && wsc.WscCustomizedIESize != 0 && wsc.WscCustomizedIEData != nullptr) {
            if (wsc.WscCustomizedIESize > MAX_WSC_IE_LEN) return;  // more than the caller has room for
            PlatformMoveMemory(pOut, wsc.WscCustomizedIEData, wsc.WscCustomizedIESize);
            *pLen = wsc.WscCustomizedIESize;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "%s: - Using costomized WSC IE, WscState = %d\n", __func__,
                     static_cast<int>(wsc.WscState));
            return;
        }
    }
    const bool custom = Customised(wsc);
    WSC_DEV_INFO fresh;
    const WSC_DEV_INFO* pInfo = &fresh;
    // During an exchange the element must show the same data as the messages, so it points into
    // the session. Otherwise a local block is filled, zeroed first so that fields left unset don't
    // carry stack contents.
    if (!idle && wsc.WscConfigMode == WSC_ENROLLEE) {
        pInfo = &wsc.RegData.EnrolleeInfo;
    } else if (!idle && (wsc.WscConfigMode == WSC_REGISTRAR || wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR)) {
        pInfo = &wsc.RegData.RegistrarInfo;
    } else {
        PlatformZeroMemory(&fresh, sizeof(fresh));
        WscSetDevInfo(pAd, pPort, &fresh);
    }
    const WSC_DEV_INFO& d = *pInfo;
    WSC_MSG_WRITER w;
    // The whole buffer is given here, not 257 bytes, because the split form puts 7 bytes before
    // the main element; Put keeps the element itself within its limit.
    WscWriterInit(&w, wsc.WscSession.WscMsgBuf, sizeof(wsc.WscSession.WscMsgBuf));
    const bool split = v2 && (pAd->WSC20Testbed & 0x02) != 0;
    ULONG start = 0;
    // The testbed form cuts the version attribute after its first byte: 10 ends the first element,
    // and 4A 00 01 10 follows the header of the second. The version is then fixed at 0x10 and
    // d.Version isn't used.
    if (split) {
        const UCHAR first[7] = {kElementId,      5,   WSC_OUI_TYPE[0], WSC_OUI_TYPE[1], WSC_OUI_TYPE[2],
                                WSC_OUI_TYPE[3], 0x10};
        PlatformMoveMemory(w.pBuf, first, sizeof(first));
        w.Length = sizeof(first);
        // Offset of the element that takes the remaining attributes. The size limits and the final
        // length count from here, while the first element already has its fixed length of 5.
        start = w.Length;
        PutHeader(&w);
        const UCHAR rest[4] = {0x4A, 0x00, 0x01, 0x10};
        PlatformMoveMemory(w.pBuf + w.Length, rest, sizeof(rest));
        w.Length += sizeof(rest);
    } else {
        PutHeader(&w);
        WscPutAttr8(&w, WSC_ID_VERSION, d.Version);
    }
    const bool p2pWps = bP2p || pPort->P2PCfg.P2PConnectState == kP2pDoWpsEnrollee;
    UCHAR reqType = 0;
    // Stays 0 for an idle port, for one without a mode and for a Wi-Fi Direct scan.
    if (wsc.WscConfigMode != WSC_CONFIG_NONE && !idle && !bP2p) reqType = wsc.WscConfigMode == WSC_ENROLLEE ? 1 : 3;
    Put8(&w, start, kReqType, reqType);
    // Wi-Fi Direct comes first, with its fixed methods even on an idle port; an idle port outside
    // it announces none.
    Put16(&w, start, WSC_ID_CONFIG_METHODS, p2pWps ? kP2pConfigMethods : idle ? 0 : WscLoadBe16(&d.ConfigMethods));
    Put(&w, start, bP2p || wsc.WscConfigMode == WSC_ENROLLEE ? WSC_ID_UUID_E : WSC_ID_UUID_R, d.Uuid, sizeof(d.Uuid));
    const P2P_CFG& p2p = pPort->P2PCfg;
    Put(&w, start, WSC_ID_PRIMARY_DEVICE_TYPE, bP2p && Ndis630(pAd) ? p2p.PriDeviceType : d.PriDeviceType,
        sizeof(d.PriDeviceType));
    if (!bP2p) {
        Put8(&w, start, WSC_ID_RF_BAND, d.RfBand);
        // These two are copied as they lie because they are kept in wire order, whereas the
        // password id goes through WscLoadBe16 and back, which gives the same bytes.
        Put(&w, start, WSC_ID_ASSOC_STATE, &d.AssocState, 2);
        Put(&w, start, WSC_ID_CONFIG_ERROR, &d.ConfigError, 2);
        // An idle port sends password id 0 unless the vendor mode is 1, in which case the real one
        // is shown outside an exchange too.
        const bool pwd = !idle || wsc.WscCustomerVendorMode == 1;
        Put16(&w, start, WSC_ID_DEVICE_PWD_ID, pwd ? WscLoadBe16(&d.DevPwdId) : 0);
        if (wsc.WscConfigMode == WSC_REGISTRAR) Put8(&w, start, kSelectedRegistrar, 1);
    }
    if (p2pWps) {
        // The stored length is capped at the size of the field, so a larger value can't read
        // beyond the name.
        const ULONG n = p2p.DeviceNameLen <= sizeof(p2p.DeviceName) ? p2p.DeviceNameLen : sizeof(p2p.DeviceName);
        Put(&w, start, WSC_ID_DEVICE_NAME, p2p.DeviceName, n);
    } else if (v2) {
        // In an exchange the fixed name wins even over a customised one; the customised or adapter
        // name is for the idle port. A version 1 adapter outside Wi-Fi Direct sends no name at
        // all.
        if (!idle) {
            Put(&w, start, WSC_ID_DEVICE_NAME, kExRegistrarName, sizeof(kExRegistrarName) - 1);
        } else if (custom) {
            PutField(&w, start, WSC_ID_DEVICE_NAME, d.DeviceName, sizeof(d.DeviceName));
        } else {
            const ULONG n =
                pAd->WPSDevNameLen <= sizeof(pAd->WPSDevName) ? pAd->WPSDevNameLen : sizeof(pAd->WPSDevName);
            Put(&w, start, WSC_ID_DEVICE_NAME, pAd->WPSDevName, n);
        }
    }
    if (v2) {
        if (custom) {
            PutField(&w, start, WSC_ID_MANUFACTURER, d.Manufacturer, sizeof(d.Manufacturer));
            PutField(&w, start, WSC_ID_MODEL_NAME, d.ModelName, sizeof(d.ModelName));
            PutField(&w, start, WSC_ID_MODEL_NUMBER, d.ModelNumber, sizeof(d.ModelNumber));
        } else {
            Put(&w, start, WSC_ID_MANUFACTURER, kManufacturer, sizeof(kManufacturer) - 1);
            Put(&w, start, WSC_ID_MODEL_NAME, kModelName, sizeof(kModelName) - 1);
            Put(&w, start, WSC_ID_MODEL_NUMBER, kModelNumber, sizeof(kModelNumber) - 1);
        }
        // The last byte is the adapter's version, not the Version2 of the device data chosen
        // above.
        const UCHAR ext[6] = {0x00, 0x37, 0x2A, 0x00, 0x01, pAd->WSCVersion2};
        Put(&w, start, WSC_ID_VENDOR_EXT, ext, sizeof(ext));
        // This attribute brings its own type and length bytes and so bypasses Put, which is why
        // the limit is tested again: its 12 bytes go in only if at most 245 are used.
        if ((pAd->WSC20Testbed & WSC20_TESTBED_TEST_ATTR) != 0 &&
            w.Length - start + sizeof(kTestAttribute) <= kElementMax) {
            PlatformMoveMemory(w.pBuf + w.Length, kTestAttribute, sizeof(kTestAttribute));
            w.Length += sizeof(kTestAttribute);
        }
    }
    // Leaves the returned length at 0 and the caller's buffer untouched when the result is too
    // large.
    if (w.bOverflow || w.Length > MAX_WSC_IE_LEN) return;
    // Leaves out the element's own two header bytes: with 107 bytes in all and a start of 7, the
    // length is 98. The limit in Put keeps this within one byte.
    w.pBuf[start + 1] = static_cast<UCHAR>(w.Length - start - 2);
    PlatformMoveMemory(pOut, w.pBuf, w.Length);
    *pLen = static_cast<USHORT>(w.Length);
}
