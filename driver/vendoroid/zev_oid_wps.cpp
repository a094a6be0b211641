// The utility's Wi-Fi Protected Setup requests: starting a registration (PIN or push button, as enrollee,
// registrar or external registrar), the external registrar's messages and the answers kept for it, a late
// PIN, the status and the credentials obtained, the customised WPS element and device information, the
// hardware push button, the LED ending, the band preference, the version and test-bed words. None serves
// the own SoftAP. PINs and keys are never traced; records are read inside the given length only.
#include "driver/chip/led_ctrl.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/mlme_ie.h"
#include "driver/oid/oid.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/sta/cntl.h"
#include "driver/vendoroid/vendor_request.h"
#include "driver/vendoroid/vendoroid.h"
#include "driver/wps/wps.h"
#include "platform/trace/trace.h"

namespace {

#pragma pack(push, 1)
// Packed to mirror the request's bytes: 4 + 8 + 4 + 32 + 6 + 1 + 1 = 56, with Bssid at 48 and
// Channel at 54.
struct WSC_MODE_PARAM {
    ULONG WscMode;
    UCHAR PinCode[8];
    ULONG SsidLength;
    UCHAR Ssid[32];
    UCHAR Bssid[6];
    UCHAR Channel;
    UCHAR WscConfigMode;
};
#pragma pack(pop)
// The records are copied whole by these lengths, so a member added to a structure has to stop the
// build here rather than shift what the utility reads and writes.
static_assert(sizeof(WSC_MODE_PARAM) == ZEV_WSC_MODE_PARAM_LEN, "the WPS mode record is 56 bytes");
static_assert(sizeof(WSC_CUSTOM_DEV_INFO) == ZEV_WSC_DEVINFO_LEN, "the device information record is 218 bytes");
static_assert(sizeof(WSC_PROFILE_TABLE) == ZEV_WSC_PROFILE_LEN, "the credential block is 996 bytes");

// The external registrar's record: kind, the enrollee, the chosen enrollee, the attributes, their length.
constexpr ULONG kExtRegKind = offsetof(WSC_EXTREG_MESSAGE, Kind);
constexpr ULONG kExtRegEnrolleeMac = offsetof(WSC_EXTREG_MESSAGE, EnrolleeMac);
constexpr ULONG kExtRegSelectedMac = offsetof(WSC_EXTREG_MESSAGE, SelectedEnrolleeMac);
constexpr ULONG kExtRegData = offsetof(WSC_EXTREG_MESSAGE, Data);
constexpr ULONG kExtRegDataMax = sizeof(WSC_EXTREG_MESSAGE::Data);
constexpr ULONG kExtRegDataLength = offsetof(WSC_EXTREG_MESSAGE, DataLength);

// The mode keeps the top four bits, which leaves the lower ones free for the status that
// ZevOidQueryWscStatus adds to the same word.
constexpr ULONG kModeMask = 0xF0000000;
constexpr ULONG kWalkTimeMs = 120000;
constexpr USHORT kAttrMsgType = 0x1022;
constexpr USHORT kAttrUuidE = 0x1047;
constexpr USHORT kAttrDevPwdId = 0x1012;
constexpr USHORT kDevPwdPushButton = 4;
constexpr ULONG kStatusPbcOverlap = 0x101;
constexpr UCHAR kLedWpsStart = 5;
constexpr UCHAR kLedWpsConnect = 8;
constexpr UCHAR kLedSkipTurnOffMode = 15;
constexpr ULONG kP2pPortModeOwnPort = 3;  // Wi-Fi Direct runs on a port of its own
constexpr ULONG kWscHoldCount = 100;      // Wi-Fi Direct periods held off by a WPS start
constexpr UCHAR kTestbedVersion = 0x57;
constexpr ULONG kTestbedForceVersion = 0x1;
constexpr ULONG kTestbedVersion1 = 0x4;

bool PinMode(ULONG Mode) {
    return Mode == WSC_PIN_MODE || Mode == WSC_PIN_MODE_USER_SPEC || Mode == WSC_PIN_MODE_REGISTRA_SPEC;
}

// True for n = 0. Used to recognise the FF marker, empty PINs and an unset address.
bool AllBytes(const UCHAR* p, ULONG n, UCHAR v) {
    for (ULONG i = 0; i < n; ++i) {
        if (p[i] != v) return false;
    }
    return true;
}

// Every request of this family refuses the own SoftAP after the port-type gate.
NDIS_STATUS RefuseOwnSoftAp(PPORT pPort) {
    return pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP ? NDIS_STATUS_INVALID_OID : NDIS_STATUS_SUCCESS;
}

// Body runs only after the entry checks and the SoftAP refusal, so the handlers built on it do not
// repeat them. WpsQuery does the same for queries.
template <typename Body>
NDIS_STATUS WpsSet(PADAPTER pAd, PVENDOR_OID_REQUEST r, const char* Who, Body body) {
    return ZevOidSet(pAd, r, Who, 0, [&](PPORT pPort) {
        const NDIS_STATUS own = RefuseOwnSoftAp(pPort);
        return own != NDIS_STATUS_SUCCESS ? own : body(pPort);
    });
}

template <typename Body>
NDIS_STATUS WpsQuery(PADAPTER pAd, PVENDOR_OID_REQUEST r, const char* Who, Body body) {
    return ZevOidQuery(pAd, r, Who, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS own = RefuseOwnSoftAp(pPort);
        return own != NDIS_STATUS_SUCCESS ? own : body(pPort, a);
    });
}

// A set of one 32-bit word, exactly 4 bytes: Body(port, value).
template <typename Body>
NDIS_STATUS WpsSetWord(PADAPTER pAd, PVENDOR_OID_REQUEST r, const char* Who, BOOLEAN bSetNeeded, Body body) {
    // body sees a value only once 4 bytes are confirmed; with a non-zero length the entry has
    // already ruled out a null buffer.
    return WpsSet(pAd, r, Who, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), TRUE, bSetNeeded);
        return len != NDIS_STATUS_SUCCESS ? len : body(pPort, ZevOidBufferUlong(r, 0));
    });
}

// A query of one 32-bit word: Read(port) gives it; bExact: only a 4-byte buffer is taken.
template <typename Read>
NDIS_STATUS WpsQueryWord(PADAPTER pAd, PVENDOR_OID_REQUEST r, const char* Who, BOOLEAN bExact, BOOLEAN bSetNeeded,
                         Read read) {
    return WpsQuery(pAd, r, Who, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        // Without bExact a longer buffer is fine, and a shorter one is refused in the tail with 4
        // as the length needed.
        if (bExact) {
            const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), TRUE, bSetNeeded);
            if (len != NDIS_STATUS_SUCCESS) return len;
        }
        a.Value = read(pPort);
        return NDIS_STATUS_SUCCESS;
    });
}

// A record of exactly Length bytes, copied whole to where Dest(WscControl) points.
template <typename Dest>
NDIS_STATUS SetRecord(PADAPTER pAd, PVENDOR_OID_REQUEST r, const char* Who, ULONG Length, Dest dest) {
    return WpsSet(pAd, r, Who, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, Length, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // Length doubles as the size of the destination, so dest must point at a member of exactly
        // that size; the assertions at the top tie both records in use to theirs.
        PlatformMoveMemory(dest(pPort->WscControl), r->InformationBuffer, Length);
        return NDIS_STATUS_SUCCESS;
    });
}

// A 32-bit switch of exactly 4 bytes: 1 on, anything else off.
template <typename Field>
NDIS_STATUS SetSwitch(PADAPTER pAd, PVENDOR_OID_REQUEST r, const char* Who, Field field) {
    return WpsSetWord(pAd, r, Who, FALSE, [&](PPORT pPort, ULONG Word) {
        // field returns a reference, so the same assignment serves each switch; 2 turns it off
        // just as 0 does.
        field(pPort->WscControl) = Word == 1 ? 1 : 0;
        return NDIS_STATUS_SUCCESS;
    });
}

// A query that changes something when it answers checks first that its answer fits: a refused read
// changes nothing.
NDIS_STATUS AnswerFits(PVENDOR_OID_REQUEST r, ULONG Length) {
    // The tail makes the same test, but only after the body has run, which is too late for a
    // handler that clears a flag or stops a run.
    if (r->InformationBufferLength >= Length) return NDIS_STATUS_SUCCESS;
    *r->pBytesNeeded = Length;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
}

// The port's WPS version class, which its WPS elements announce.
void SetVersionClass(PADAPTER pAd, PPORT pPort) { pPort->P2PCfg.WscVersion = pAd->WSCVersion2 >= 0x14 ? 2 : 1; }

void CancelRegistrationTimers(PPORT pPort) {
    WscCancelExchangeTimers(pPort);
    PlatformCancelTimer(&pPort->Mlme.WscLEDTimerTimer, nullptr);
}

// The PIN of a mode record: eight digits, or FF FF FF FF and four digits; all zero: none.
void TakeModePin(WSC_CTRL& wsc, const WSC_MODE_PARAM& m) {
    REG_DATA& rd = wsc.RegData;
    // Cleared first because a four-digit PIN overwrites just four bytes of an older one.
    PlatformZeroMemory(rd.PinCode, sizeof(rd.PinCode));
    // FF FF FF FF 31 32 33 34 yields the PIN 1234 with PinHalfLen 2; the eight characters 12345678
    // yield PinHalfLen 4. The field holds half the digit count, and 0 means no PIN.
    if (AllBytes(m.PinCode, 4, 0xFF)) {
        const UCHAR* four = m.PinCode + 4;
        if (AllBytes(four, 4, 0)) {
            rd.PinHalfLen = 0;
        } else {
            PlatformMoveMemory(rd.PinCode, four, 4);
            rd.PinHalfLen = 2;
        }
    } else if (AllBytes(m.PinCode, 8, 0)) {
        rd.PinHalfLen = 0;
    } else {
        PlatformMoveMemory(rd.PinCode, m.PinCode, 8);
        rd.PinHalfLen = 4;
    }
}

// The port the registration runs on: the request's, or the Wi-Fi Direct enrollee's port.
PPORT TargetPort(PADAPTER pAd, PPORT pPort) {
    // A port number out of range or an empty slot falls back to the request's port, so callers
    // need no null test.
    if (pPort->P2PCfg.P2PConnectState != P2P_DO_WPS_ENROLLEE) return pPort;
    const UCHAR n = pPort->P2PCfg.PortNumber;
    PPORT p = n < MAX_NUM_OF_PORTS ? pAd->PortList[n] : nullptr;
    return p != nullptr ? p : pPort;
}

// The enrollee notice of an external registrar's record: a push-button enrollee other than this port is
// recorded. Every attribute is read inside Data's valid bytes.
void NoteEnrollee(PADAPTER pAd, PPORT pPort, const UCHAR* pRec, ULONG DataLen) {
    WSC_CTRL& wsc = pPort->WscControl;
    if (wsc.PbcEnrCnt >= 8) return;
    // The defaults stand when an attribute is absent: version 1, a zero UUID, and a password id
    // that is not push button, so that a record without one is dropped at the end.
    UCHAR version = WSC_VERSION_1;
    UCHAR uuid[16] = {};
    USHORT dpid = 0xFF;
    const UCHAR* pData = pRec + kExtRegData;
    // The attributes may be preceded by the element's OUI and type; the length is tested before
    // the compare and shrinks with the skip, keeping the cursor inside the record.
    if (DataLen >= sizeof(WSC_OUI_TYPE) && PlatformEqualMemory(pData, WSC_OUI_TYPE, sizeof(WSC_OUI_TYPE))) {
        pData += sizeof(WSC_OUI_TYPE);
        DataLen -= sizeof(WSC_OUI_TYPE);
    }
    WSC_ATTR_CURSOR cur{pData, DataLen, 0};
    USHORT type = 0;
    USHORT len = 0;
    const UCHAR* v = nullptr;
    while (WscAttrNext(&cur, &type, &len, &v)) {
        if (type == kAttrUuidE && len >= sizeof(uuid)) {
            PlatformMoveMemory(uuid, v, sizeof(uuid));
        } else if (type == kAttrDevPwdId && len >= 2) {
            // Attribute values are big-endian, unlike the record's own length: 00 04 is 4, push
            // button.
            dpid = static_cast<USHORT>((v[0] << 8) | v[1]);
        } else if (type == WSC_IE_VENDOR_EXT && len >= 3 && PlatformEqualMemory(v, WSC_WFA_VENDOR_ID, 3)) {
            // Walks the sub-elements behind the 3-byte vendor id, each an id, a length n and n
            // bytes. With len 6 and n 1, 3 + 2 + 1 = 6 still fits and v[5] is the version.
            for (ULONG i = 3; i + 2 <= len;) {
                const UCHAR id = v[i];
                const UCHAR n = v[i + 1];
                // A sub-element that claims more than is left ends the walk; what was found before
                // it is kept.
                if (i + 2 + n > len) break;
                if (id == WSC_WFA_ELEM_VERSION2 && n >= 1) version = v[i + 2];
                i += 2u + n;
            }
        }
    }
    const UCHAR* pMac = pRec + kExtRegEnrolleeMac;
    if (dpid != kDevPwdPushButton || PlatformEqualMemory(pMac, pPort->CurrentAddress, MAC_ADDR_LEN)) return;
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    WscPbcEnrTabUpdate(pAd, pPort, pMac, version, uuid, dpid, static_cast<ULONGLONG>(now.QuadPart));
}

}  // namespace

// Validates the record, chooses the port, resets that port's WPS state, then starts by mode: the
// PIN branch arms the timeout and queues a join itself, the push-button branch leaves the work to
// WscPushPBCAction. Success means started; progress is read through ZevOidQueryWscStatus.
NDIS_STATUS ZevOidSetWscMode(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsSet(pAd, r, __func__, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(WSC_MODE_PARAM), TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        WSC_MODE_PARAM m;
        PlatformMoveMemory(&m, r->InformationBuffer, sizeof(m));
        // A second start of an external registrar that is already running is acknowledged but
        // changes nothing, so the exchange in progress survives. This looks at the request's port,
        // before the target is chosen.
        if (m.WscConfigMode == WSC_EXTERNAL_REGISTRAR && pPort->WscControl.WscState != WSC_STATE_OFF)
            return NDIS_STATUS_SUCCESS;
        // From here the WPS state is the target port's, while the Wi-Fi Direct state is still read
        // from the request's port.
        PPORT pTarget = TargetPort(pAd, pPort);
        // A Wi-Fi Direct enrollee on its own port holds its Wi-Fi Direct rounds off the WPS run for a while.
        if (pPort->P2PCfg.P2PConnectState == P2P_DO_WPS_ENROLLEE && pAd->P2pPortMode == kP2pPortModeOwnPort)
            pPort->P2PCfg.P2pCounter.CounterWscHold = kWscHoldCount;
        // A Wi-Fi Direct push-button enrollee takes the PIN branch below: the PIN is then not the
        // user's but all '0' characters.
        const bool p2pPbcEnrollee =
            pPort->P2PCfg.P2PConnectState == P2P_DO_WPS_ENROLLEE && (m.WscMode & kModeMask) == WSC_PBC_MODE;
        // The reset of the previous registration (kept even when the mode is refused).
        WSC_CTRL& wsc = pTarget->WscControl;
        wsc.WscErrorLedOn = wsc.WscOverlapLedOn = wsc.WscSuccessLedOn = 0;
        wsc.WscConfigMode = m.WscConfigMode;
        wsc.WscMode = m.WscMode & kModeMask;
        // Drops a button press noted earlier, so that ZevOidQueryWscHwPbc does not report it after
        // this start.
        pAd->WscHwPbcPressed = 0;
        wsc.WscStatus = STATUS_WSC_IDLE;
        PlatformZeroMemory(wsc.WscAPBssid, sizeof(wsc.WscAPBssid));
        wsc.WscWalkTimeExpired = 0;
        wsc.WscLinkedUp = 0;
        // Only an external registrar keeps AsExtreg; without it ZevOidSetWscExtregMesssage ignores
        // its messages.
        if (wsc.WscConfigMode != WSC_EXTERNAL_REGISTRAR) wsc.AsExtreg = 0;
        wsc.RegistrarVersion2 = 0;
        // Stays valid although the role may change below: that change starts from WSC_REGISTRAR
        // and so never involves an external registrar.
        const bool external = wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR, "%s: mode 0x%08x, role %u, channel %u\n", __func__,
                 static_cast<unsigned>(wsc.WscMode), static_cast<unsigned>(wsc.WscConfigMode), m.Channel);
        if (PinMode(wsc.WscMode) || p2pPbcEnrollee) {
            // A registrar with a PIN turns enrollee when the scan table lists the access point, by
            // address and channel, with bConfiguredPinAP set. An unknown one leaves the role
            // alone.
            if (wsc.WscConfigMode == WSC_REGISTRAR && wsc.WscMode == WSC_PIN_MODE) {
                const ULONG idx = BssTableSearch(pAd, pTarget, &pAd->ScanTab, m.Bssid, m.Channel);
                if (idx != BSS_NOT_FOUND && pAd->ScanTab.BssEntry[idx].bConfiguredPinAP)
                    wsc.WscConfigMode = WSC_ENROLLEE;
            }
            pAd->bKeepDepartingNetwork = 0;
            ULONG read = 0;
            ULONG needed = 0;
            // An external registrar keeps its link; the other roles leave the network first. The
            // two counts are locals, so the disconnect does not write into this request's own
            // counts.
            if (!external) DisconnectRequest(pAd, pTarget, &read, &needed, 0);
            wsc.WscTriggered = 1;
            if (!external) PlatformMoveMemory(wsc.WscAPBssid, m.Bssid, MAC_ADDR_LEN);
            // Comes before the timeout for this run is armed below, so that cancelling cannot take
            // the new timer down.
            CancelRegistrationTimers(pTarget);
            wsc.WscState = WSC_STATE_START;
            WscInitRegistrarPair(pAd, pTarget);
            if (p2pPbcEnrollee) {
                PlatformFillMemory(wsc.RegData.PinCode, sizeof(wsc.RegData.PinCode), '0');
                wsc.RegData.PinHalfLen = 4;
            } else {
                TakeModePin(wsc, m);
            }
            PlatformSetTimer(pTarget, &pTarget->Mlme.WscConnectTimeoutTimer, kWalkTimeMs);
            // Nothing to join: the link was kept, so the status says link up at once and the
            // exchange waits for an M1, which arrives through ZevOidSetWscExtregMesssage.
            if (external) {
                wsc.WscState = WSC_STATE_WAIT_M1;
                wsc.WscStatus = STATUS_WSC_LINK_UP;
                return NDIS_STATUS_SUCCESS;
            }
            wsc.WscState = WSC_STATE_CONN_AP;
            wsc.WscStatus = STATUS_WSC_START_ASSOC;
            LedCtrlSetEvent(pAd, kLedWpsStart);
            // A fresh join: the WPS-disconnect mark (which the LED code reads at the connection start) and
            // the connect attempts start over.
            pAd->StaCfg.bWscDisconnect = FALSE;
            LedCtrlSetEvent(pAd, kLedWpsConnect);
            if (pTarget->CntlMachine.CurrState != CNTL_IDLE) MlmeRestartStateMachine(pAd, pTarget);
            pTarget->Channel = m.Channel;
            wsc.WscAPChannel = m.Channel;
            pAd->ScanCompleteCount = 0;
            // Only queues the join: the control machine carries it out from the message, which
            // holds the address alone. The channel has to be stored before this.
            MlmeEnqueue(pAd, pTarget, MLME_MACHINE_CNTL, CNTL_ZP_OID_802_11_BSSID, MAC_ADDR_LEN, m.Bssid);
            return NDIS_STATUS_SUCCESS;
        }
        // No PIN, WPS state or timer is set in this branch: after the disconnect WscPushPBCAction
        // takes over, with WscTriggered already set.
        if (wsc.WscMode == WSC_PBC_MODE) {
            ULONG read = 0;
            ULONG needed = 0;
            if (!external) DisconnectRequest(pAd, pTarget, &read, &needed, 0);
            wsc.WscTriggered = 1;
            WscPushPBCAction(pAd, pTarget);
            return NDIS_STATUS_SUCCESS;
        }
        // Reached with the state reset but no disconnect made and WscTriggered untouched.
        return NDIS_STATUS_NOT_SUPPORTED;
    });
}

// Takes a record from the utility: kind 0 carries a WPS message for the registrar exchange, any
// other kind only reports an enrollee.
NDIS_STATUS ZevOidSetWscExtregMesssage(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsSet(pAd, r, __func__, [&](PPORT pPort) {
        WSC_CTRL& wsc = pPort->WscControl;
        // Tested before the length, so that outside the external registrar role any record is
        // accepted and dropped.
        if (!wsc.AsExtreg) return NDIS_STATUS_SUCCESS;
        if (r->InformationBuffer == nullptr || r->InformationBufferLength != WSC_EXTREG_MSG_LEN)
            return NDIS_STATUS_INVALID_LENGTH;
        auto* pRec = static_cast<UCHAR*>(r->InformationBuffer);
        // Two bytes, low first: 2C 01 is 300.
        const ULONG dataLen = pRec[kExtRegDataLength] | (pRec[kExtRegDataLength + 1] << 8);
        // The attributes are read inside Data only.
        if (dataLen > kExtRegDataMax) return NDIS_STATUS_INVALID_DATA;
        ULONG msgType = 0;
        if (pRec[kExtRegKind] == 0 && wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR && wsc.WscState != WSC_STATE_OFF) {
            WSC_ATTR_CURSOR cur{pRec + kExtRegData, dataLen, 0};
            USHORT type = 0;
            USHORT n = 0;
            const UCHAR* v = nullptr;
            // Stops at the first message type that is not 0. Without one msgType stays 0 and the
            // registrar action is called with that.
            while (WscAttrNext(&cur, &type, &n, &v)) {
                if (type == kAttrMsgType && n >= 1 && v[0] != 0) {
                    msgType = v[0];
                    break;
                }
            }
            // An M1 from the enrollee already being served, deep in the exchange, means that it
            // began again: the state goes back before the message is processed. The address test
            // keeps another enrollee from rewinding the run.
            if (msgType == WSC_MSG_M1 && wsc.WscState >= WSC_STATE_WAIT_M5 &&
                PlatformEqualMemory(pRec + kExtRegEnrolleeMac, wsc.RegData.EnrolleeInfo.MacAddr, MAC_ADDR_LEN))
                wsc.WscState = WSC_STATE_WAIT_M1;
            WscEAPRegistrarAction(pAd, pPort, msgType, wsc.EapId, nullptr, pRec, pRec + kExtRegSelectedMac);
        }
        // An M1 also counts as a sighting of its enrollee; NoteEnrollee keeps it only for push
        // button.
        if (pRec[kExtRegKind] != 0 || msgType == WSC_MSG_M1) NoteEnrollee(pAd, pPort, pRec, dataLen);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryExtregEventMessage(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsQuery(pAd, r, __func__, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        WSC_EXTREG_STORE& store = pPort->WscControl.ExtRegMsg;
        // A message still being stored is refused rather than handed out in part; the utility has
        // to ask again.
        if (store.bWriting) return NDIS_STATUS_RESOURCES;
        const ULONG n = store.Length <= sizeof(store.Buffer) ? store.Length : sizeof(store.Buffer);
        const NDIS_STATUS fits = AnswerFits(r, n);
        if (fits != NDIS_STATUS_SUCCESS) return fits;
        a.pData = store.Buffer;
        a.Length = n;
        // Marked only after the fit test, so that a refused read leaves the message unread.
        store.bRead = 1;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetWscPinCode(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsSet(pAd, r, __func__, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, 8, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const auto* pIn = static_cast<const UCHAR*>(r->InformationBuffer);
        REG_DATA& rd = pPort->WscControl.RegData;
        PlatformZeroMemory(rd.PinCode, sizeof(rd.PinCode));
        // The same marker as in a mode record: FF FF FF FF and four digits, which are also kept in
        // the port's Wi-Fi Direct settings.
        if (AllBytes(pIn, 4, 0xFF)) {
            PlatformMoveMemory(pPort->P2PCfg.PinCode, pIn + 4, 4);
            PlatformMoveMemory(rd.PinCode, pPort->P2PCfg.PinCode, 4);
            rd.PinHalfLen = 2;
        } else {
            PlatformMoveMemory(rd.PinCode, pIn, 8);
            rd.PinHalfLen = 4;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR, "%s: PIN of %u digits taken\n", __func__,
                 static_cast<unsigned>(rd.PinHalfLen) * 2);
        // A new PIN from the user ends a PIN lock-out: what the guesses learnt of the old one is worthless.
        WscPinUnlock(pPort);
        // The enrollee whose M1 came before the PIN (answered with M2D and kept) gets its M2 now; the
        // element is used once.
        WSC_CTRL& wsc = pPort->WscControl;
        if (wsc.bPinWaitM1) {
            wsc.bPinWaitM1 = 0;
            // A PIN already spent (half of it revealed in a failed exchange) answers nothing.
            if (!WscPinSpent(pPort)) WscSendMessageM2(pAd, pPort, wsc.PinWaitM1Id, &wsc.PinWaitM1Elem);
        }
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryWscStatus(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsQuery(pAd, r, __func__, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS fits = AnswerFits(r, sizeof(ULONG));
        if (fits != NDIS_STATUS_SUCCESS) return fits;
        const WSC_CTRL& wsc = pPort->WscControl;
        // Mode in the top four bits, status below: a mode of 0x40000000 with status 0x101 would
        // read 0x40000101.
        a.Value = wsc.WscMode | wsc.WscStatus;
        // The value is taken first because stopping may change the status. An overlap is thus
        // reported and then ended by the same request, hence the fit test.
        if (wsc.WscStatus == kStatusPbcOverlap) WscStop(pAd, pPort);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryWscProfile(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsQuery(pAd, r, __func__, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_WSC_PROFILE_LEN, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        a.pData = &pPort->WscControl.WscProfile;
        a.Length = ZEV_WSC_PROFILE_LEN;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetWscProfile(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SetRecord(pAd, r, __func__, ZEV_WSC_PROFILE_LEN, [](WSC_CTRL& w) -> PVOID { return &w.WscProfile; });
}

NDIS_STATUS ZevOidSetWscActiveProfile(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SetSwitch(pAd, r, __func__, [](WSC_CTRL& w) -> UCHAR& { return w.WscActiveProfile; });
}

NDIS_STATUS ZevOidSetWscGetprofileComplete(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsSet(pAd, r, __func__, [&](PPORT pPort) {
        WSC_CTRL& wsc = pPort->WscControl;
        if (wsc.WscStatus != STATUS_WSC_CONFIGURED) return NDIS_STATUS_SUCCESS;
        wsc.WscProfileReady = 0;
        LedCtrlSetEvent(pAd, LED_WPS_SUCCESS);
        // Set before the 800 ms timer is started, so that the flag is in place when the timer
        // fires.
        wsc.WscSkipTurnOffLED = 1;
        PlatformSetTimer(pPort, &pPort->Mlme.WscSkipTurnOffLEDTimerTimer, 800);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryWscSsid(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    UCHAR ssid[ZEV_SSID_RECORD_LEN];
    return WpsQuery(pAd, r, __func__, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const ULONG given = r->InformationBufferLength;
        if (given == 0 || given > ZEV_SSID_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
        // Without a WPS link the preset answer goes out: a zero ULONG, which reads as an SSID
        // length of 0.
        if ((pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) == 0 || pPort->WscControl.WscState < WSC_STATE_LINK_UP)
            return NDIS_STATUS_SUCCESS;
        PlatformZeroMemory(ssid, sizeof(ssid));
        const ULONG n = pPort->PortCfg.SsidLen <= MAX_LEN_OF_SSID ? pPort->PortCfg.SsidLen : MAX_LEN_OF_SSID;
        PlatformMoveMemory(ssid, &n, sizeof(n));
        PlatformMoveMemory(ssid + 4, pPort->PortCfg.Ssid, n);
        a.pData = ssid;
        // The full record is the answer even for a short SSID, so a buffer that passed the check
        // above but is smaller fails in the tail with the length needed.
        a.Length = sizeof(ssid);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryWscApChannel(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsQueryWord(pAd, r, __func__, TRUE, FALSE, [](PPORT p) { return ULONG{p->WscControl.WscAPChannel}; });
}

NDIS_STATUS ZevOidSetWscAssociateIe(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SetSwitch(pAd, r, __func__, [](WSC_CTRL& w) -> UCHAR& { return w.WscEnAssociateIE; });
}

NDIS_STATUS ZevOidSetWscProbereqIe(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SetSwitch(pAd, r, __func__, [](WSC_CTRL& w) -> UCHAR& { return w.WscEnProbeReqIE; });
}

NDIS_STATUS ZevOidSetWscCustomizedIeParam(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsSet(pAd, r, __func__, [&](PPORT pPort) {
        const ULONG n = r->InformationBufferLength;
        // The element goes into probe and association requests whole: no more than they have room for.
        if (n > MAX_WSC_IE_LEN) return NDIS_STATUS_INVALID_LENGTH;
        PUCHAR pNew = nullptr;
        // Length 0 removes the stored element: the pointer and size below become null and 0.
        if (n != 0) {
            PVOID mem = nullptr;
            // A failed allocation leaves the old element in place, as it is released only once the
            // new one is ready.
            if (!NT_SUCCESS(PlatformAllocateMemory(pAd, &mem, n, ZEV_WSC_IE_POOL_TAG)) || mem == nullptr) {
                *r->pBytesNeeded = n;
                return NDIS_STATUS_RESOURCES;
            }
            pNew = static_cast<PUCHAR>(mem);
            PlatformMoveMemory(pNew, r->InformationBuffer, n);
        }
        WSC_CTRL& wsc = pPort->WscControl;
        if (wsc.WscCustomizedIEData != nullptr) PlatformFreeMemory(wsc.WscCustomizedIEData, wsc.WscCustomizedIESize);
        // The port owns the block until the next set or ZevOidReleaseWsc; both release it by the
        // stored size, so pointer and size must change together.
        wsc.WscCustomizedIEData = pNew;
        wsc.WscCustomizedIESize = static_cast<USHORT>(n);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryWscCustomizedIeParam(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsQuery(pAd, r, __func__, [](PPORT, VENDOR_QUERY_ANSWER&) { return NDIS_STATUS_SUCCESS; });
}

NDIS_STATUS ZevOidSetWscCustomizeDevinfo(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SetRecord(pAd, r, __func__, ZEV_WSC_DEVINFO_LEN, [](WSC_CTRL& w) -> PVOID { return &w.WscCustomDevInfo; });
}

NDIS_STATUS ZevOidQueryWscHwPbc(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsQuery(pAd, r, __func__, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS fits = AnswerFits(r, sizeof(ULONG));
        if (fits != NDIS_STATUS_SUCCESS) return fits;
        a.Value = pAd->WscHwPbcPressed ? 1 : 0;
        // Reading consumes the press. It is kept per adapter, the armed mark per port.
        pAd->WscHwPbcPressed = 0;
        pPort->WscControl.WscHwPbcCheckArmed = 1;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetWscHwPbcCustomerVendorStateMachine(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsSet(pAd, r, __func__, [&](PPORT pPort) {
        pPort->WscControl.WscHwPbcByUtility = 1;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetLedWpsMode10(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsSet(pAd, r, __func__, [&](PPORT pPort) {
        if (!pAd->bRadioOn || r->InformationBufferLength != sizeof(ULONG)) return NDIS_STATUS_INVALID_DATA;
        const ULONG v = ZevOidBufferUlong(r, 0);
        if (v > 2) return NDIS_STATUS_INVALID_DATA;
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_SET_LED, &v, sizeof(v));
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetWscWpsStateMachineTermination(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsSet(pAd, r, __func__, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        ULONG read = 0;
        ULONG needed = 0;
        // Done for any value, after the length test: a request of the wrong size disconnects
        // nothing.
        DisconnectRequest(pAd, pPort, &read, &needed, 0);
        WSC_CTRL& wsc = pPort->WscControl;
        wsc.WscTriggered = 0;
        const ULONG v = ZevOidBufferUlong(r, 0);
        if (v == 0) {
            wsc.WscLedHoldOverlap = 1;
            LedCtrlSetEvent(pAd, LED_WPS_SESSION_OVERLAP_DETECTED);
            PlatformSetTimer(pPort, &pPort->Mlme.WscSkipTurnOffLEDTimerTimer, 500);
            // Bit 7 of LedMode is left out of the compare: 0x8F counts as mode 15 and gets 10
            // seconds in place of 15.
            PlatformSetTimer(pPort, &pPort->Mlme.WscLEDTimerTimer,
                             (pAd->LedMode & 0x7F) == kLedSkipTurnOffMode ? 10000 : 15000);
        } else if (v == 1) {
            // The error ending starts one timer only. Values above 1 set no LED event and just
            // disconnect.
            wsc.WscLedHoldError = 1;
            LedCtrlSetEvent(pAd, LED_WPS_ERROR);
            PlatformSetTimer(pPort, &pPort->Mlme.WscLEDTimerTimer, 15000);
        }
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetPreferredWpsApPhyType(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsSetWord(pAd, r, __func__, TRUE, [](PPORT pPort, ULONG Word) {
        if (Word >= 3) return NDIS_STATUS_INVALID_DATA;
        pPort->WscControl.PreferredWpsApPhyType = static_cast<UCHAR>(Word);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryPreferredWpsApPhyType(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsQueryWord(pAd, r, __func__, TRUE, TRUE,
                        [](PPORT p) { return ULONG{p->WscControl.PreferredWpsApPhyType}; });
}

NDIS_STATUS ZevOidQueryWscVersion(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsQueryWord(pAd, r, __func__, FALSE, FALSE, [&](PPORT) { return ULONG{pAd->WSCVersion2}; });
}

NDIS_STATUS ZevOidSetWscVersion2(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsSetWord(pAd, r, __func__, FALSE, [&](PPORT pPort, ULONG Word) {
        const auto v = static_cast<UCHAR>(Word & 0xFF);
        pAd->WSCVersion2 = v;
        // The bit is only added here; ZevOidSetWsc20Testbed replaces the whole word.
        if (v < 0x20) pAd->WSC20Testbed |= kTestbedVersion1;
        // Only these two are remembered as the version to return to when the test-bed word stops
        // forcing one.
        if (v == 0x10 || v == 0x20) pAd->WSCVersion2Reg = v;
        // Last, because the class is worked out from the new WSCVersion2: 0x10 gives 1, 0x20 gives
        // 2.
        SetVersionClass(pAd, pPort);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryWsc20Testbed(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsQueryWord(pAd, r, __func__, FALSE, FALSE, [&](PPORT) { return pAd->WSC20Testbed; });
}

NDIS_STATUS ZevOidSetWsc20Testbed(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsSetWord(pAd, r, __func__, FALSE, [&](PPORT pPort, ULONG Word) {
        pAd->WSC20Testbed = Word;
        // With bit 0 set the version becomes 0x57; a later word without it brings back
        // WSCVersion2Reg, so 0x57 must not be stored there.
        pAd->WSCVersion2 = (Word & kTestbedForceVersion) != 0 ? kTestbedVersion : pAd->WSCVersion2Reg;
        SetVersionClass(pAd, pPort);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetUseSelEnroMac(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return WpsSetWord(pAd, r, __func__, FALSE, [](PPORT pPort, ULONG Word) {
        pPort->WscControl.UseSelEnroMac = static_cast<UCHAR>(Word & 0xFF);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryWscExtregPbcEnroMac(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    UCHAR rec[ZEV_WSC_PBC_ENROLLEE_LEN];
    return WpsQuery(pAd, r, __func__, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS fits = AnswerFits(r, sizeof(rec));
        if (fits != NDIS_STATUS_SUCCESS) return fits;
        WSC_CTRL& wsc = pPort->WscControl;
        PlatformZeroMemory(rec, sizeof(rec));
        // The reference points at the port's own copy: nothing is allocated per query, and it stays valid
        // while the adapter runs.
        if (!AllBytes(wsc.ExtRegEnrMAC, MAC_ADDR_LEN, 0)) {
            PlatformMoveMemory(wsc.PbcEnrolleeMacCopy, wsc.ExtRegEnrMAC, MAC_ADDR_LEN);
            rec[0] = 1;
            const PUCHAR ref = wsc.PbcEnrolleeMacCopy;
            // The bytes of the pointer itself are stored, at offset 8: 8 of them on a 64-bit
            // build, 4 on a 32-bit one.
            PlatformMoveMemory(rec + 8, &ref, sizeof(ref));
        }
        a.pData = rec;
        a.Length = sizeof(rec);
        return NDIS_STATUS_SUCCESS;
    });
}

// Gives back the custom elements of all ports. Pointer and size are cleared afterwards, so that a
// second call releases nothing twice.
void ZevOidReleaseWsc(PADAPTER pAd) {
    if (pAd == nullptr) return;
    for (PPORT p : pAd->PortList) {
        if (p == nullptr) continue;
        WSC_CTRL& wsc = p->WscControl;
        if (wsc.WscCustomizedIEData != nullptr) PlatformFreeMemory(wsc.WscCustomizedIEData, wsc.WscCustomizedIESize);
        wsc.WscCustomizedIEData = nullptr;
        wsc.WscCustomizedIESize = 0;
    }
}
