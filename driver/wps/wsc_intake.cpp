// The WSC machine (machine 9) and the intake of received EAP frames: their classification, the
// reassembly of fragmented messages in the port's session buffer, the internal message type of a whole
// message and its hand-over to the enrollee or registrar sequencing; and the EAPOL-Start with which an
// enrollee opens the exchange after link-up.
#include <cstddef>

#include "driver/byte_order.h"
#include "driver/datapath/xmit_rate.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/mlme/mlme.h"
#include "driver/sta/sta_services.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kFileNumber = 112;
constexpr ULONG kHdrLen = 24;
// This is 24 + 8 + 4, so offset 36 is also where the EAP packet begins. The reassembly relies on
// that when it turns the buffered length into the EAPOL and EAP length fields.
constexpr ULONG kMinFrame = 36;       // header, LLC/SNAP and EAPOL header
constexpr ULONG kEapHeaderEnd = 41;   // through the EAP type
constexpr ULONG kWscHeaderEnd = 50;   // through the flags byte
// The sum is 4 + 1 + 3 + 4 + 1 + 1 = 14, and 36 + 14 gives kWscHeaderEnd. The two constants have
// to change together.
constexpr ULONG kExpandedFixed = 14;  // EAP header, vendor ID and type, op-code, flags
constexpr ULONG kOffEapolType = 33;
constexpr ULONG kOffEapolLen = 34;
constexpr ULONG kOffEapCode = 36;
constexpr ULONG kOffEapId = 37;
constexpr ULONG kOffEapLen = 38;
constexpr ULONG kOffEapType = 40;
constexpr ULONG kOffVendorId = 41;
constexpr ULONG kOffVendorType = 44;
constexpr ULONG kOffOpCode = 48;
constexpr ULONG kOffFlags = 49;
constexpr UCHAR kEapolStart = 1;
constexpr UCHAR kEapRequest = 1;
constexpr UCHAR kEapResponse = 2;
constexpr UCHAR kEapFailure = 4;
constexpr UCHAR kEapTypeIdentity = 1;
constexpr UCHAR kEapTypeExpanded = 254;
constexpr UCHAR kWfaVendorId[3] = {0x00, 0x37, 0x2A};
constexpr UCHAR kWscVendorType[4] = {0x00, 0x00, 0x00, 0x01};
constexpr UCHAR kLlcSnap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
constexpr ULONG kWscStates = 2;
constexpr ULONG kWscMsgs = 5;
constexpr ULONG kWscMsgBase = 34;
constexpr ULONG kEapRxTimeoutMs = 15000;
constexpr ULONG kAckLength = 14;

// The port number comes with the queue element, so it is checked before it indexes PortList. A
// number out of range yields null, and WscEAPAction then ignores the element.
PPORT PortOf(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    return Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
}

void PutBe16(PUCHAR p, ULONG v) {
    p[0] = static_cast<UCHAR>(v >> 8);
    p[1] = static_cast<UCHAR>(v);
}

// The one-byte value of the first Message Type attribute of Length bytes of attributes; 255 when none.
ULONG FindMessageType(const UCHAR* pAttrs, ULONG Length) {
    // The cursor walks the attributes in order and is bounded by Length, so the caller has to pass
    // only the bytes that belong to the message.
    WSC_ATTR_CURSOR c{pAttrs, Length, 0};
    USHORT type = 0;
    USHORT len = 0;
    const UCHAR* v = nullptr;
    while (WscAttrNext(&c, &type, &len, &v)) {
        // A Message Type attribute of zero length has no byte to read; it is passed over and the
        // search goes on to the next attribute.
        if (type == WSC_ID_MSG_TYPE && len >= 1) return v[0];
    }
    return WSC_MSG_UNKNOWN;
}

// The Expanded part of a request (or a group owner's response): vendor checks, op-code, message type.
ULONG ExpandedType(PPORT pPort, const UCHAR* f, ULONG frameLen, bool enrolleeStart) {
    WSC_CTRL& wsc = pPort->WscControl;
    // WscRxMsgType has only made sure of the bytes through the EAP type (41). The vendor fields,
    // op-code and flags reach offset 49, so at least 50 bytes are needed before any of them is
    // read.
    if (frameLen < kWscHeaderEnd) return WSC_MSG_UNKNOWN;
    if (!PlatformEqualMemory(f + kOffVendorId, kWfaVendorId, sizeof(kWfaVendorId))) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WscRxMsgType : WSC_SMI wrong. WSC_MSG_UNKNOWN\n");
        wsc.WscStatus = STATUS_WSC_EAP_VENDOR_ID_ERROR;
        return WSC_MSG_UNKNOWN;
    }
    if (!PlatformEqualMemory(f + kOffVendorType, kWscVendorType, sizeof(kWscVendorType))) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WscRxMsgType : Vendor Type wrong. WSC_MSG_UNKNOWN\n");
        wsc.WscStatus = STATUS_WSC_EAP_VENDOR_TYPE_ERROR;
        return WSC_MSG_UNKNOWN;
    }
    const UCHAR op = f[kOffOpCode];
    if (op == WSC_OPCODE_START) {
        // The flag governs only the status, not the returned type. For a request it is true when
        // this port is the enrollee; the response path passes true unconditionally.
        if (enrolleeStart) wsc.WscStatus = STATUS_WSC_EAP_START_RECEIVED;
        return WSC_MSG_EAP_REQ_START;
    }
    // Start and fragment acknowledgement are recognised by op-code alone, so neither needs a
    // Message Type attribute. Any other op-code is classified by its attributes.
    if (op == WSC_OPCODE_FRAG_ACK) return WSC_MSG_WSC_FRAG_ACK;
    // The attributes: the EAP length less the fixed part (and a length field, which only an unfragmented
    // message carries here), never past the frame.
    const UCHAR flags = f[kOffFlags];
    // A whole message with LF set has two length bytes at 50, so its attributes begin at 52. A
    // reassembled one keeps the first fragment's flags, MF included, but WscMfNeedBuf left the
    // length bytes out of the buffer, so its attributes begin at 50 even with LF set.
    ULONG start = kWscHeaderEnd;
    if ((flags & WSC_FLAG_LF) != 0 && (flags & WSC_FLAG_MF) == 0) start += 2;
    ULONG eapLen = KxGetBe16(f + kOffEapLen);
    // The EAP length is the sender's claim. With a 100-byte frame and a claimed length of 200 it
    // is cut to 100 - 36 = 64, and end becomes 100. The subtraction cannot wrap, as frameLen is at
    // least 50 here.
    if (eapLen > frameLen - kOffEapCode) eapLen = frameLen - kOffEapCode;
    const ULONG end = kOffEapCode + eapLen;
    // An EAP length of 14 or less leaves nothing after the flags byte. The first test also keeps
    // end - start, an unsigned difference, from wrapping when only the length field follows the
    // flags.
    if (end <= start || eapLen <= kExpandedFixed) return WSC_MSG_UNKNOWN;
    const ULONG type = FindMessageType(f + start, end - start);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscRxMsgType : Find Message %u. \n", type);
    return type;
}

// Drops a reassembly in progress.
void ResetReassembly(WSC_CTRL& wsc) {
    // Clearing the remembered flags is what makes the next fragment with MF count as a first one;
    // with MF still set there it would be appended instead.
    wsc.WscMfLastFlags = 0;
    wsc.WscMfBufLen = 0;
    PlatformZeroMemory(wsc.WscSession.WscMfBuf, sizeof(wsc.WscSession.WscMfBuf));
}

}  // namespace

void WscStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    MlmeStateMachineInit(S, Trans, kWscStates, kWscMsgs, MlmeNullAction, 0, kWscMsgBase);
    // The three messages share one action because WscEAPAction classifies the frame again from its
    // own bytes. Only state 0 is given actions here; the other state keeps what the initialisation
    // gave it.
    MlmeStateMachineSetAction(S, 0, WSC_EAPOL_START_MSG, WscEAPAction);
    MlmeStateMachineSetAction(S, 0, WSC_EAPOL_RSP_MSG, WscEAPAction);
    MlmeStateMachineSetAction(S, 0, WSC_EAPOL_FAIL_MSG, WscEAPAction);
}

// Chooses the machine's message from the EAPOL packet type first and from the EAP code only when
// that type is 0. Type 1 gives the start message whatever the code; type 0 with code 2 gives the
// response message; type 0 with code 3 is refused. MsgType is written only when TRUE is returned,
// so a caller must not use it after FALSE.
BOOLEAN WscMsgTypeSubst(UCHAR EAPType, UCHAR EAPCode, ULONG* MsgType) {
    if (EAPType != 0) {
        if (EAPType == kEapolStart) {
            *MsgType = WSC_EAPOL_START_MSG;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "%s : Received WPS EAP_START frame.\n", __func__);
            return TRUE;
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscMsgTypeSubst : unsupported EAP Code;%d \n", EAPType);
        return FALSE;
    }
    switch (EAPCode) {
        case kEapRequest:
            *MsgType = WSC_EAPOL_START_MSG;
            return TRUE;
        case kEapResponse:
            *MsgType = WSC_EAPOL_RSP_MSG;
            return TRUE;
        case kEapFailure:
            *MsgType = WSC_EAPOL_FAIL_MSG;
            return TRUE;
        default:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscMsgTypeSubst : unsupported EAP Code; \n");
            return FALSE;
    }
}

// Decides from two MF bits, this frame's and the previous one's kept in WscMfLastFlags, what a
// frame is: set and clear is a first fragment, set and set a middle one, clear and set the last,
// clear and clear a whole message. Fragments are gathered in WscMfBuf, and the result tells
// WscEAPAction whether to drop, acknowledge or go on.
UCHAR WscMfNeedBuf(PADAPTER pAd, PPORT pPort, PUCHAR pId, const MLME_QUEUE_ELEM* Elem) {
    (void)pAd;
    WSC_CTRL& wsc = pPort->WscControl;
    WSC_SESSION& s = wsc.WscSession;
    const UCHAR* f = Elem->Msg;
    // MsgLen is capped at the size of Msg, so the length tests below also keep reads inside the
    // array.
    const ULONG len = Elem->MsgLen <= sizeof(Elem->Msg) ? Elem->MsgLen : sizeof(Elem->Msg);
    if (len < kMinFrame) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WscMfNeedBuf - Elem Length Wrong!!\n");
        return WSC_MF_DROP;
    }
    *pId = 0;
    if (f[kOffEapolType] == kEapolStart) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "MfNeedBuf return 1 since EAPOL_START \n");
        return WSC_MF_WHOLE;
    }
    if (len > kOffEapId) *pId = f[kOffEapId];
    // The length test comes first, so the code is read only when it is present. A failure has no
    // WSC flags byte and therefore must not reach the fragment logic.
    if (len < kEapHeaderEnd || f[kOffEapCode] == kEapFailure) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "MfNeedBuf return 1 since eapfail\n");
        return WSC_MF_WHOLE;
    }
    if (f[kOffEapType] == kEapTypeIdentity) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "MfNeedBuf return 1 since id\n");
        return WSC_MF_WHOLE;
    }
    // Without a flags byte the frame cannot be judged as a fragment. It passes as whole, and for
    // an Expanded type the same limit in ExpandedType then yields WSC_MSG_UNKNOWN.
    if (len < kWscHeaderEnd) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "MfNeedBuf return 1 since Invalid Length \n");
        return WSC_MF_WHOLE;
    }
    const UCHAR flags = f[kOffFlags];
    ULONG from = kWscHeaderEnd;
    const bool more = (flags & WSC_FLAG_MF) != 0;
    const bool lastMore = (wsc.WscMfLastFlags & WSC_FLAG_MF) != 0;
    if (more && !lastMore) {
        // The first fragment supplies the 50 header bytes of the whole message. Later fragments
        // repeat that header, and only their bytes from offset 50 on are appended.
        PlatformMoveMemory(s.WscMfBuf, f, kWscHeaderEnd);
        wsc.WscMfBufLen = kWscHeaderEnd;
        if ((flags & WSC_FLAG_LF) != 0) {
            // The length field is stepped over so that the attributes follow the header directly
            // in the buffer, which is the layout ExpandedType expects when MF is set.
            from += 2;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "%s LF enabled. Length:%u\n", __func__,
                     len >= from ? KxGetBe16(f + kWscHeaderEnd) : 0u);
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS,
                 "%s Last is NOT Fragmented, This frame is Fragmented. Buffer this frame Length = %u\n", __func__, len);
    } else if (lastMore) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "%s Last is Fragmented. Always Buffer this packet (Length = %u)\n",
                 __func__, len);
    }
    if (more || lastMore) {
        // A stream that outgrows the buffer is dropped whole: nothing is acknowledged or handed on, and the
        // next first fragment starts afresh.
        const ULONG payload = len > from ? len - from : 0;
        // Only a first fragment with LF set that ends before byte 52 can meet len < from. The size
        // is compared with the room left instead of being added first, so a large payload cannot
        // overflow the sum.
        if (len < from || payload > sizeof(s.WscMfBuf) - wsc.WscMfBufLen) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "%s: fragments outgrow the %u-byte buffer, message dropped\n",
                     __func__, static_cast<ULONG>(sizeof(s.WscMfBuf)));
            ResetReassembly(wsc);
            return WSC_MF_DROP;
        }
        PlatformMoveMemory(s.WscMfBuf + wsc.WscMfBufLen, f + from, payload);
        wsc.WscMfBufLen += payload;
    }
    UCHAR result = WSC_MF_WHOLE;
    if (more) {
        result = WSC_MF_NEED_MORE;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "MfNeedBuf return 3\n");
    } else if (!lastMore) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "MfNeedBuf return 1\n");
    } else {
        // The headers still hold the first fragment's lengths. For example, a first fragment of
        // 1450 bytes with LF gives 50 + 1398 = 1448, and a last one of 300 adds 250 for 1698; both
        // fields become 1698 - 36 = 1662. They are equal because the EAP packet is the entire
        // EAPOL body.
        PutBe16(s.WscMfBuf + kOffEapolLen, wsc.WscMfBufLen - kMinFrame);
        PutBe16(s.WscMfBuf + kOffEapLen, wsc.WscMfBufLen - kMinFrame);
        result = WSC_MF_REASSEMBLED;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "MfNeedBuf return 2, MFBuf Len:%u\n", wsc.WscMfBufLen);
    }
    // The buffered header takes the identifier of the newest fragment. WscRxMsgType later reads it
    // back from the reassembled message, so the sequencing works with the last fragment's
    // identifier, not the first's.
    if (wsc.WscMfBufLen > kOffEapId) s.WscMfBuf[kOffEapId] = *pId;
    wsc.WscMfLastFlags = flags;
    return result;
}

ULONG WscRxMsgType(PADAPTER pAd, PPORT pPort, PUCHAR pId, const MLME_QUEUE_ELEM* Elem) {
    (void)pAd;
    const UCHAR* f = Elem->Msg;
    const ULONG len = Elem->MsgLen <= sizeof(Elem->Msg) ? Elem->MsgLen : sizeof(Elem->Msg);
    *pId = 0;
    if (len < kMinFrame) return WSC_MSG_UNKNOWN;
    if (f[kOffEapolType] == kEapolStart) return WSC_MSG_EAPOL_START;
    // The identifier and the two length bytes end at offset 39, so 40 bytes are needed. A shorter
    // frame is unknown and leaves the identifier 0.
    if (len < kOffEapType) return WSC_MSG_UNKNOWN;
    *pId = f[kOffEapId];
    const UCHAR code = f[kOffEapCode];
    // A failure is recognised before the length test, since its EAP packet is only the 4-byte
    // header and would otherwise be refused as too small.
    if (code == kEapFailure) return WSC_MSG_EAP_FAIL;
    const ULONG eapLen = KxGetBe16(f + kOffEapLen);
    // An EAP length of 4 covers code, identifier and length only, so there is no type. The second
    // test makes sure that the type byte at offset 40 was really received.
    if (eapLen <= 4 || len <= kOffEapType) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WscRxMsgType : EAP length is too small --> %u; \n", eapLen);
        return WSC_MSG_UNKNOWN;
    }
    const UCHAR type = f[kOffEapType];
    if (code == kEapRequest) {
        if (type == kEapTypeIdentity) return WSC_MSG_EAP_REQ_ID;
        if (type == kEapTypeExpanded) {
            return ExpandedType(pPort, f, len, pPort->WscControl.WscConfigMode == WSC_ENROLLEE);
        }
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WscRxMsgType : Unsupported EAP Code --> %d; \n", type);
        return WSC_MSG_UNKNOWN;
    }
    if (code == kEapResponse) {
        // Responses are taken only while the port's P2P state is that of a registrar; in any other
        // state they are unknown, whatever their type.
        if (pPort->P2PCfg.P2PConnectState == P2P_WPS_REGISTRA) {
            if (type == kEapTypeIdentity) {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscRxMsgType : EAP-Rsp_Id\n");
                return WSC_MSG_EAP_RSP_ID;
            }
            if (type == kEapTypeExpanded) return ExpandedType(pPort, f, len, true);
        }
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS,
                 "WscRxMsgType : Normal WPS Not supposed to receive EAP-Rsp. P2P state = %u.\n",
                 pPort->P2PCfg.P2PConnectState);
        return WSC_MSG_UNKNOWN;
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WscRxMsgType : Unsupported EAP Code --> %d; \n", code);
    return WSC_MSG_UNKNOWN;
}

// Takes each received frame through reassembly, classification and the sequencing of the port's
// role. Drops and intermediate fragments end early; only a complete message reaches the enrollee
// or registrar action, and a port in neither role hands nothing on.
void WscEAPAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || Elem == nullptr) return;
    PPORT pPort = PortOf(pAd, Elem);
    if (pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    WSC_SESSION& s = wsc.WscSession;
    // WscStartAction arms this timer to wait for the peer; the arrival of a frame ends that wait.
    PlatformCancelTimer(&pPort->Mlme.WscEAPRxTimeoutTimer, nullptr);
    // A reassembled message goes on in the session's own element (the queue's slot holds the last
    // fragment only).
    UCHAR id = 0;
    switch (WscMfNeedBuf(pAd, pPort, &id, Elem)) {
        case WSC_MF_DROP:
            return;
        case WSC_MF_WHOLE:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "%s No Fragmented packet!!\n", __func__);
            break;
        case WSC_MF_REASSEMBLED: {
            MLME_QUEUE_ELEM* pElem = &s.MfElem;
            // Only the fields ahead of Msg, the port number among them, are taken from the last
            // fragment's element. The message bytes and MsgLen have to come from the reassembly
            // buffer instead.
            PlatformMoveMemory(pElem, Elem, offsetof(MLME_QUEUE_ELEM, Msg));
            PlatformZeroMemory(pElem->Msg, sizeof(pElem->Msg));
            PlatformMoveMemory(pElem->Msg, s.WscMfBuf, wsc.WscMfBufLen);
            pElem->MsgLen = wsc.WscMfBufLen;
            Elem = pElem;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS,
                     "WscEAPAction - Use MFBuf as the WSC message to progress. Length=%u\n", wsc.WscMfBufLen);
            break;
        }
        default:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS,
                     "WscEAPAction - Need Buffer Fragmented WSC EAP!! Send WSC Frag ACK. Id:%d\n", id);
            // The acknowledgement carries this fragment's own identifier. Buffer, length and flags
            // stay as they are, because the next fragment continues from them.
            WscSendEapFragAck(pAd, pPort, id, Elem);
            return;
    }
    const ULONG msgType = WscRxMsgType(pAd, pPort, &id, Elem);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscEAPAction: Received MsgType= 0x%02x\n", msgType);
    if (wsc.WscConfigMode == WSC_ENROLLEE) {
        WscEAPEnrolleeAction(pAd, pPort, msgType, id, Elem);
    } else if (wsc.WscConfigMode == WSC_REGISTRAR || wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR) {
        WscEAPRegistrarAction(pAd, pPort, msgType, id, Elem, nullptr, nullptr);
    } else {
        return;
    }
    // The reassembly is over once a message has been handed on.
    PlatformZeroMemory(s.WscMfBuf, sizeof(s.WscMfBuf));
    wsc.WscMfBufLen = 0;
}

// Sends the EAPOL-Start and then moves the port from waiting for a push-button partner to waiting
// for the first EAP frame.
void WscStartAction(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    UCHAR header[kHdrLen];
    WscMakeDataHeader(pAd, pPort, header, pPort->PortCfg.Bssid);
    const UCHAR topRate =
        pPort->CommonCfg.SupRateLen != 0 ? RateByteToIdx(pPort->CommonCfg.SupRate[pPort->CommonCfg.SupRateLen - 1]) : 0;
    // The duration reserves the air for a SIFS and the 14-byte acknowledgement, reckoned at the
    // last rate in the supported list, or at index 0 when the list is empty.
    const USHORT duration = static_cast<USHORT>(pPort->SifsTime + XmitCalcDuration(pAd, topRate, kAckLength));
    // The Duration field of an 802.11 header is little-endian: 314 is 0x013A and goes out as 3A
    // 01.
    header[2] = static_cast<UCHAR>(duration);
    header[3] = static_cast<UCHAR>(duration >> 8);
    PUCHAR pFrame = nullptr;
    // A failed allocation returns before the status and the timers are touched, so the walk time
    // keeps running.
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), reinterpret_cast<PVOID*>(&pFrame)) !=
        NDIS_STATUS_SUCCESS) {
        return;
    }
    // Version 1, type Start and a body length of 0. With the header and LLC/SNAP the frame is 24 +
    // 8 + 4 = 36 bytes long.
    const UCHAR eapol[4] = {1, kEapolStart, 0, 0};
    ULONG len = 0;
    MlmeBuildOutgoingFrame(pFrame, &len, kHdrLen, header, sizeof(kLlcSnap), kLlcSnap, sizeof(eapol), eapol,
                           MLME_END_OF_ARGS);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "Send EAPOL-START size = %u\n", len);
    NdisCommonMiniportMMRequest(pAd, pFrame, len, 0);  // it keeps a copy of its own
    MlmeFreeMemory(pAd, pFrame);
    // The session's link is up: a walk time that runs out after the exchange succeeded changes nothing.
    wsc.WscLinkedUp = 1;
    wsc.WscStatus = STATUS_WSC_EAPOL_START_SENT;
    PlatformCancelTimer(&pPort->Mlme.WscPBCTimeoutTimer, nullptr);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "Startaction cancel PBCTimer\n");
    // Cancelling before setting gives a repeated start the full 15 seconds again.
    PlatformCancelTimer(&pPort->Mlme.WscEAPRxTimeoutTimer, nullptr);
    PlatformSetTimer(pPort, &pPort->Mlme.WscEAPRxTimeoutTimer, kEapRxTimeoutMs);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "Startaction set RxTimer\n");
}
