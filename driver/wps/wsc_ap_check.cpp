// The WPS checks of scan results: the WSC element of a BSS entry and the AP attributes it carries.
#include "driver/frame/platform_memory.h"
#include "driver/sta/ie_parse.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/trace/trace.h"

namespace {

// Reads two bytes unchecked, so each caller first makes sure they are there; 0x10 followed by 0x49
// gives 0x1049.
USHORT ReadBe16(const UCHAR* p) { return static_cast<USHORT>((p[0] << 8) | p[1]); }

// The subelements of the WFA vendor extension (ID, length, value); Version2 is subelement 0.
void ReadWfaSubelements(const UCHAR* p, ULONG len, PUCHAR pVersion2) {
    ULONG off = 0;
    // off never passes len, because a subelement is stepped over only after its length has been
    // checked, so the subtraction cannot wrap. For the bytes 00 01 20, sublen 1 fits the one byte
    // left, *pVersion2 becomes 0x20 and off ends at 3.
    while (len - off > 2) {
        const UCHAR id = p[off];
        const ULONG sublen = p[off + 1];
        if (sublen > len - off - 2) break;
        if (id == WSC_WFA_ELEM_VERSION2 && sublen >= 1) {
            *pVersion2 = p[off + 2];
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s WSC_IE_VENDOR_EXT Parse AP Version2 type 0x%x!!\n",
                     __func__, *pVersion2);
        } else {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s WSC_IE_VENDOR_EXT Parse UNKNOWN type 0x%x !!\n", __func__,
                     id);
        }
        off += 2 + sublen;
    }
}

bool AttrIs(const UCHAR* v, ULONG len, const char* text, ULONG textLen) {
    // The length is compared first, so a shorter or longer value fails at once and the comparison
    // never reads beyond the attribute.
    return len == textLen && PlatformEqualMemory(v, text, textLen) == 1;
}

// The one access-point model that announces the default PIN while configured (model name, firmware, state):
// the utility's PIN set-up enrolls to it instead of acting as its registrar.
bool ConfiguredPinApModel(const UCHAR* pWscIe, ULONG IeLen) {
    if (pWscIe == nullptr || IeLen < 6) return false;
    // The walk ends at the nearer of the caller's length and the element's own: a length byte of
    // 42 gives 44, but with only 30 bytes held end is 30.
    const ULONG end = IeLen < 2u + pWscIe[1] ? IeLen : 2u + pWscIe[1];
    // The four matches may come in any order, since an attribute can only set its flag and nothing
    // clears it.
    bool pin = false;
    bool model = false;
    bool firmware = false;
    bool configured = false;
    for (ULONG off = 6; end >= off + 4;) {
        const USHORT type = ReadBe16(pWscIe + off);
        const ULONG len = ReadBe16(pWscIe + off + 2);
        if (len > end - off - 4) break;
        const UCHAR* v = pWscIe + off + 4;
        if (type == WSC_ID_DEVICE_PWD_ID && len == 2 && ReadBe16(v) == 0) {
            pin = true;
        } else if (type == WSC_ID_MODEL_NAME && AttrIs(v, len, "ARV4525PW", 9)) {
            model = true;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "THOME_303V_MODEL_NAME\n");
        } else if (type == WSC_ID_MODEL_NUMBER && (AttrIs(v, len, "1.04.000", 8) || AttrIs(v, len, "1.04.001", 8))) {
            firmware = true;
        } else if (type == WSC_ID_SC_STATE && len >= 1 && v[0] == 2) {
            configured = true;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "WSC_APSTATE_CONFIGURED\n");
        }
        off += 4 + len;
    }
    return pin && model && firmware && configured;
}

}  // namespace

// Both outputs are optional and are written only when their attribute turns up, so the caller
// presets them. TRUE means just that the element was long enough to walk: it is also returned when
// neither attribute was found or a bad length stopped the walk.
BOOLEAN WscReadApAttributes(const UCHAR* pWscIe, ULONG IeLen, PUCHAR pVersion2, PUCHAR pSetupLocked) {
    if (pWscIe == nullptr || IeLen < 6) return FALSE;
    const ULONG end = IeLen < 2u + pWscIe[1] ? IeLen : 2u + pWscIe[1];
    ULONG off = 6;  // element header, OUI and type
    while (end >= off + 4) {
        const USHORT type = ReadBe16(pWscIe + off);
        const ULONG len = ReadBe16(pWscIe + off + 2);
        // With end 44 and off 6 a value may take at most 34 bytes; a larger length ends the walk
        // and keeps what was read so far.
        if (len > end - off - 4) break;
        const UCHAR* v = pWscIe + off + 4;
        if (type == WSC_IE_VENDOR_EXT && len >= 3 && PlatformEqualMemory(v, WSC_WFA_VENDOR_ID, 3) == 1) {
            if (pVersion2 != nullptr) ReadWfaSubelements(v + 3, len - 3, pVersion2);
        } else if (type == WSC_IE_AP_SETUP_LOCK && len >= 1) {
            if (pSetupLocked != nullptr) {
                *pSetupLocked = v[0];
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s WSC_IE_AP_SETUP_LOCK is %d\n", __func__, v[0]);
            }
        }
        off += 4 + len;
    }
    return TRUE;
}

void WscCheckWPSAP(BSS_ENTRY* pBss) {
    if (pBss == nullptr) return;
    pBss->bWscIeSeen = 0;
    // Set before the walk because an AP may give no Version2, and the value of an earlier check
    // must not survive.
    pBss->WscApVersion2 = WSC_VERSION_1;
    const ULONG len = pBss->IeDataLen <= MAX_VIE_LEN ? pBss->IeDataLen : MAX_VIE_LEN;
    IE_CURSOR cursor{pBss->IeData, len, 0};
    const UCHAR* pEid = nullptr;
    const UCHAR* pWsc = nullptr;
    ULONG wscLen = 0;
    while (IeCursorNext(&cursor, &pEid) == IE_NEXT_ELEMENT) {
        if (pEid[0] != IE_VENDOR_SPECIFIC || !IeStartsWith(pEid, WSC_OUI_TYPE, sizeof(WSC_OUI_TYPE))) continue;
        pBss->bWscIeSeen = 1;
        WscReadApAttributes(pEid, 2u + pEid[1], &pBss->WscApVersion2, nullptr);
        pWsc = pEid;
        wscLen = 2u + pEid[1];
        // Only the first WSC element in IeData counts.
        break;
    }
    // The WSC element is kept apart from the other elements: the probe response's, else the beacon's.
    if (pWsc == nullptr && pBss->ProbeRspWscIeLen != 0) {
        // The separate copies serve only the model check below; bWscIeSeen and WscApVersion2 keep
        // what the walk of IeData gave them.
        pWsc = pBss->ProbeRspWscIe;
        wscLen = pBss->ProbeRspWscIeLen <= MAX_WSC_IE_LEN ? pBss->ProbeRspWscIeLen : MAX_WSC_IE_LEN;
    } else if (pWsc == nullptr && pBss->BeaconWscIeLen != 0) {
        pWsc = pBss->BeaconWscIe;
        wscLen = pBss->BeaconWscIeLen <= MAX_WSC_IE_LEN ? pBss->BeaconWscIeLen : MAX_WSC_IE_LEN;
    }
    // Without a WSC element pWsc is still null, which yields 0 and so clears the flag of an
    // earlier check.
    pBss->bConfiguredPinAP = ConfiguredPinApModel(pWsc, wscLen) ? 1 : 0;
    if (pBss->bConfiguredPinAP == 1) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "%s: This is the T-Home W 303V WPS AP and it uses PIN mode in the configured state. (BSSID = "
                 "%02X:%02X:%02X:%02X:%02X:%02X; SSID = %c%c%c)\n",
                 __func__, pBss->Bssid[0], pBss->Bssid[1], pBss->Bssid[2], pBss->Bssid[3], pBss->Bssid[4],
                 pBss->Bssid[5], pBss->Ssid[0], pBss->Ssid[1], pBss->Ssid[2]);
    }
}
