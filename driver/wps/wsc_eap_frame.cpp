// The EAP frames of a WPS exchange: the 802.11 data header of every WSC frame, the identity and start
// frames, the control messages and the registration messages, whole or in fragments of 128 bytes.
#include "driver/datapath/tx_cfg.h"
#include "driver/datapath/xmit_rate.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/trace/trace.h"

namespace {

// Builds and sends the EAP frames of an exchange. A sender picks the code, identifier and body,
// and SendEapFrame puts the 802.11, LLC/SNAP, EAPOL and EAP headers in front and hands the frame
// to the management transmit; the failure frame is put together separately. Control and
// registration messages share the session's WscMsgBuf, so each must be sent before another is
// built there. Requests number themselves from EapId, while responses echo the identifier they are
// given. A long message is sent one piece per call, with the position kept in the session.
constexpr ULONG kFileNumber = 111;
constexpr ULONG kHdrLen = 24;
constexpr UCHAR kLlcSnap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
constexpr UCHAR kVendorIdType[7] = {0x00, 0x37, 0x2A, 0x00, 0x00, 0x00, 0x01};
constexpr UCHAR kEapRequest = 1;
constexpr UCHAR kEapResponse = 2;
constexpr UCHAR kEapTypeIdentity = 1;
constexpr UCHAR kEapTypeExpanded = 254;
// Length of an 802.11 ACK with its checksum, whose air time goes into the Duration field.
constexpr ULONG kAckLength = 14;
constexpr char kEnrolleeIdentity[] = "WFA-SimpleConfig-Enrollee-1-0";
constexpr char kRegistrarIdentity[] = "WFA-SimpleConfig-Registrar-1-0";

// Decides the direction of the whole exchange: true makes this side send requests with its own
// identifiers and from-DS headers, false makes it answer as a client.
bool GroupOwnerRegistrar(const PORT* pPort) { return pPort->P2PCfg.P2PConnectState == P2P_WPS_REGISTRA; }

// The transmitter of the frame being answered; the port's BSSID when there is none.
const UCHAR* ReplyAddress(const PORT* pPort, const MLME_QUEUE_ELEM* Elem) {
    // Offset 10 is the second address of the 802.11 header, the transmitter. The length test makes
    // sure that a whole header is there before it is read.
    if (Elem != nullptr && Elem->MsgLen >= kHdrLen) return Elem->Msg + 10;
    return pPort->PortCfg.Bssid;
}

// One frame: header to pDA, LLC/SNAP, EAPOL header, EAP header (code, identifier, type), then the rest
// (Expanded part, length field, data) as given. Nothing goes out without a frame buffer.
// The 802.11 data header of a WSC frame to pDA with its Duration.
void MakeHeader(PADAPTER pAd, PPORT pPort, const UCHAR* pDA, PUCHAR header) {
    // Must come before the Duration is written, because it zeroes the whole header first.
    WscMakeDataHeader(pAd, pPort, header, pDA);
    // The ACK comes back at a rate that depends on the rate of this frame. A rate index outside
    // the table is used as its own ACK rate instead of being looked up.
    const UCHAR ackRate = pPort->MlmeRate < sizeof(pPort->CommonCfg.ExpectedAckRate)
                              ? pPort->CommonCfg.ExpectedAckRate[pPort->MlmeRate]
                              : pPort->MlmeRate;
    const USHORT duration = static_cast<USHORT>(pPort->SifsTime + XmitCalcDuration(pAd, ackRate, kAckLength));
    // Low byte first, unlike the EAP lengths: 314 (0x013A) is stored as 3A 01.
    header[2] = static_cast<UCHAR>(duration);
    header[3] = static_cast<UCHAR>(duration >> 8);
}

// Returns true when a frame was built and handed to the transmit, which doesn't mean that it
// reached the air. Callers that set a "sent" status on this result leave the status alone on
// false.
bool SendEapFrame(PADAPTER pAd, PPORT pPort, const UCHAR* pDA, UCHAR EapolVersion, UCHAR Code, UCHAR Id, UCHAR Type,
                  const UCHAR* pExp, ULONG ExpLen, const UCHAR* pData, ULONG DataLen) {
    UCHAR header[kHdrLen];
    MakeHeader(pAd, pPort, pDA, header);
    // The 5 covers code, identifier, two length bytes and type. The EAP packet is the whole EAPOL
    // body, so both headers carry the same number: an Expanded frame of 9 bytes without data gives
    // 14 in each.
    const ULONG eapLen = 5 + ExpLen + DataLen;
    const UCHAR eapol[4] = {EapolVersion, 0, static_cast<UCHAR>(eapLen >> 8), static_cast<UCHAR>(eapLen)};
    const UCHAR eap[5] = {Code, Id, static_cast<UCHAR>(eapLen >> 8), static_cast<UCHAR>(eapLen), Type};
    PUCHAR pFrame = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), reinterpret_cast<PVOID*>(&pFrame)) !=
        NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "%s: no frame buffer, nothing sent\n", __func__);
        return false;
    }
    ULONG len = 0;
    // The parts are pairs of length and pointer, copied in this order, and the list must end with
    // MLME_END_OF_ARGS. An identity request passes 0 and null for the last two pairs.
    MlmeBuildOutgoingFrame(pFrame, &len, kHdrLen, header, sizeof(kLlcSnap), kLlcSnap, sizeof(eapol), eapol, sizeof(eap),
                           eap, ExpLen, pExp, DataLen, pData, MLME_END_OF_ARGS);
    if (len != 0) NdisCommonMiniportMMRequest(pAd, pFrame, len, 0);  // it keeps a copy of its own
    // Reached whether or not the frame was handed on, so the buffer isn't leaked when the builder
    // leaves the length at 0.
    MlmeFreeMemory(pAd, pFrame);
    return len != 0;
}

// A control message body (WSC_ACK, WSC_NACK, WSC_Done) in the session's message buffer; its length.
ULONG BuildControlBody(PADAPTER pAd, PPORT pPort, UCHAR MsgType) {
    WSC_CTRL& wsc = pPort->WscControl;
    REG_DATA& r = wsc.RegData;
    // A Done speaks for the enrollee whatever the configured mode, so its version comes from the
    // enrollee's data.
    const WSC_DEV_INFO* pOwn = MsgType == WSC_MSG_WSC_DONE ? &r.EnrolleeInfo : WscOwnInfo(pPort);
    WSC_MSG_WRITER w;
    WscWriterInit(&w, wsc.WscSession.WscMsgBuf, sizeof(wsc.WscSession.WscMsgBuf));
    WscPutAttr8(&w, WSC_ID_VERSION, pOwn->Version);
    WscPutAttr8(&w, WSC_ID_MSG_TYPE, MsgType);
    WscPutAttr(&w, WSC_ID_ENROLLEE_NONCE, r.EnrolleeNonce, WSC_NONCE_LEN);
    // An enrollee's ACK answers an M2D, so it echoes the nonce kept from that message; the other
    // control messages use the session's registrar nonce.
    const bool m2dNonce = MsgType == WSC_MSG_WSC_ACK && wsc.WscConfigMode == WSC_ENROLLEE;
    WscPutAttr(&w, WSC_ID_REGISTRAR_NONCE, m2dNonce ? r.M2DRegistrarNonce : r.RegistrarNonce, WSC_NONCE_LEN);
    // Copied without conversion because the field is held in wire order. WscReceiveEapNack stores
    // the peer's code in the same field, so a later NACK repeats that code unless it is set anew.
    if (MsgType == WSC_MSG_WSC_NACK) WscPutAttr(&w, WSC_ID_CONFIG_ERROR, &pOwn->ConfigError, 2);
    WscPutVersion2Ext(pAd, &w, MsgType == WSC_MSG_WSC_DONE ? r.EnrolleeInfo.Version2 : r.RegistrarInfo.Version2);
    return w.bOverflow ? 0 : w.Length;
}

}  // namespace

void WscMakeDataHeader(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, const UCHAR* pDA) {
    PlatformZeroMemory(pHeader, kHdrLen);
    pHeader[0] = 0x08;  // data
    // 0x02 marks a frame from the distribution system, as a group owner sends it; 0x01 marks one
    // to it, as a client sends it.
    pHeader[1] = GroupOwnerRegistrar(pPort) ? 0x02 : 0x01;
    PlatformMoveMemory(pHeader + 4, pDA, MAC_ADDR_LEN);
    PlatformMoveMemory(pHeader + 10, pPort->CurrentAddress, MAC_ADDR_LEN);
    PlatformMoveMemory(pHeader + 16, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    // The adapter's running number; the management transmit gives the frame its own when it sends it.
    const USHORT seq = pAd != nullptr && pAd->pTxCfg != nullptr ? pAd->pTxCfg->MgmtSequence : 0;
    // The number sits in the upper 12 bits, above a 4-bit fragment number left at 0: 0x123 becomes
    // 30 12.
    pHeader[22] = static_cast<UCHAR>(seq << 4);
    pHeader[23] = static_cast<UCHAR>(seq >> 4);
}

void WscMakeEAPFrame(PADAPTER pAd, PPORT pPort, UCHAR Id, UCHAR OpCode, const UCHAR* pData, LONG Len,
                     const MLME_QUEUE_ELEM* Elem, BOOLEAN bMoreFrag, BOOLEAN bLengthField) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    UCHAR code = kEapResponse;
    UCHAR id = Id;
    // As registrar on the group owner this side sends requests, so the caller's Id is ignored and
    // the running EapId is used and advanced. Otherwise the frame is a response and must carry the
    // identifier of the request.
    if (GroupOwnerRegistrar(pPort)) {
        code = kEapRequest;
        id = wsc.EapId++;
    }
    UCHAR exp[11];
    PlatformMoveMemory(exp, kVendorIdType, sizeof(kVendorIdType));
    exp[7] = OpCode;
    exp[8] = static_cast<UCHAR>((bMoreFrag ? WSC_FLAG_MF : 0) | (bLengthField ? WSC_FLAG_LF : 0));
    ULONG expLen = 9;
    // The length field gives the size of the whole message, high byte first, so FragRemainLen must
    // not have been reduced yet: 400 goes out as 01 90.
    if (bLengthField) {
        const LONG total = wsc.WscSession.FragRemainLen;
        exp[9] = static_cast<UCHAR>(total >> 8);
        exp[10] = static_cast<UCHAR>(total);
        expLen = 11;
    }
    // A null pointer or a length of 0 or less gives a frame without data, which is what the
    // fragment ACK relies on.
    const ULONG dataLen = pData != nullptr && Len > 0 ? static_cast<ULONG>(Len) : 0;
    SendEapFrame(pAd, pPort, ReplyAddress(pPort, Elem), 1, code, id, kEapTypeExpanded, exp, expLen, pData, dataLen);
}

// Sends one piece per call and returns; the caller calls again, with bFirst FALSE, for each
// further piece. The message has to stay untouched in its buffer until the last one has gone.
void WscFragmentedEAP(PADAPTER pAd, PPORT pPort, UCHAR Id, UCHAR OpCode, const MLME_QUEUE_ELEM* Elem, BOOLEAN bFirst) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_SESSION& s = pPort->WscControl.WscSession;
    if (s.FragRemainLen <= 0 || s.pFragData == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscFragmentedEAP -- No Fragmented Packets need to send\n");
        return;
    }
    if (s.FragRemainLen > static_cast<LONG>(WSC_FRAG_SIZE)) {
        // The first piece gives up 2 bytes to the length field, so with it the piece again makes
        // 128. A message of 300 goes as 126, 128 and 46.
        const LONG piece = static_cast<LONG>(bFirst ? WSC_FRAG_SIZE - 2 : WSC_FRAG_SIZE);
        WscMakeEAPFrame(pAd, pPort, Id, OpCode, s.pFragData, piece, Elem, TRUE, bFirst);
        // Moved only after the frame is built, since WscMakeEAPFrame reads both the data and the
        // total from here.
        s.pFragData += piece;
        s.FragRemainLen -= piece;
        return;
    }
    // The last piece has neither flag set, which tells the peer that the message is complete.
    WscMakeEAPFrame(pAd, pPort, Id, OpCode, s.pFragData, s.FragRemainLen, Elem, FALSE, FALSE);
    // Clearing both marks the message as done, so another call finds nothing to send and returns.
    s.FragRemainLen = 0;
    s.pFragData = nullptr;
}

// Expects the message of Length bytes already in WscMsgBuf, and both pointers to be valid, as they
// aren't tested here. Without the testbed flag the message goes out whole at any length; with it,
// 128 bytes still go whole and 129 are split.
void WscSendMessage(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, ULONG Length) {
    WSC_SESSION& s = pPort->WscControl.WscSession;
    if ((pAd->WSC20Testbed & WSC20_TESTBED_FRAGMENT) != 0 && Length > WSC_FRAG_SIZE) {
        s.pFragData = s.WscMsgBuf;
        s.FragRemainLen = static_cast<LONG>(Length);
        WscFragmentedEAP(pAd, pPort, Id, WSC_OPCODE_MSG, Elem, TRUE);
        return;
    }
    WscMakeEAPFrame(pAd, pPort, Id, WSC_OPCODE_MSG, s.WscMsgBuf, static_cast<LONG>(Length), Elem, FALSE, FALSE);
}

void WscSendEapReqId(PADAPTER pAd, PPORT pPort, UCHAR, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    // The identifier is used up even if no frame buffer can be had, so a later request never
    // reuses it within a full round of 256.
    const UCHAR id = wsc.EapId++;
    if (SendEapFrame(pAd, pPort, ReplyAddress(pPort, Elem), 1, kEapRequest, id, kEapTypeIdentity, nullptr, 0, nullptr,
                     0)) {
        wsc.WscStatus = STATUS_WSC_EAP_RSP_ID_SENT;
    }
}

void WscSendEapRspId(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM*) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    const bool enrollee = wsc.WscConfigMode == WSC_ENROLLEE;
    const char* pIdentity = enrollee ? kEnrolleeIdentity : kRegistrarIdentity;
    // The terminating zero isn't sent: the enrollee string is 29 bytes, which makes an EAP length
    // of 34.
    const ULONG len = enrollee ? sizeof(kEnrolleeIdentity) - 1 : sizeof(kRegistrarIdentity) - 1;
    // Goes to the BSSID, not to the transmitter of the frame being answered, so the element isn't
    // needed.
    if (SendEapFrame(pAd, pPort, pPort->PortCfg.Bssid, 1, kEapResponse, Id, kEapTypeIdentity, nullptr, 0,
                     reinterpret_cast<const UCHAR*>(pIdentity), len)) {
        wsc.WscStatus = STATUS_WSC_EAP_RSP_ID_SENT;
    }
}

void WsceSendEapReqWscStart(PADAPTER pAd, PPORT pPort, UCHAR, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    UCHAR exp[9];
    PlatformMoveMemory(exp, kVendorIdType, sizeof(kVendorIdType));
    exp[7] = WSC_OPCODE_START;
    exp[8] = 0;
    const UCHAR id = wsc.EapId++;
    // The only frame here with EAPOL version 2. The status is left as it was.
    SendEapFrame(pAd, pPort, ReplyAddress(pPort, Elem), 2, kEapRequest, id, kEapTypeExpanded, exp, sizeof(exp), nullptr,
                 0);
}

void WscSendEapRspAck(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    const ULONG len = BuildControlBody(pAd, pPort, WSC_MSG_WSC_ACK);
    if (len == 0) return;
    WscMakeEAPFrame(pAd, pPort, Id, WSC_OPCODE_ACK, pPort->WscControl.WscSession.WscMsgBuf, static_cast<LONG>(len),
                    Elem, FALSE, FALSE);
    pPort->WscControl.WscStatus = STATUS_WSC_EAP_RSP_ACK_SENT;
}

void WscSendEapFragAck(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    // Has no body and so leaves WscMsgBuf and any pending pieces alone, unlike the other ACK.
    WscMakeEAPFrame(pAd, pPort, Id, WSC_OPCODE_FRAG_ACK, nullptr, 0, Elem, FALSE, FALSE);
    pPort->WscControl.WscStatus = STATUS_WSC_EAP_RSP_ACK_SENT;
}

void WscSendEapRspNack(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    const ULONG len = BuildControlBody(pAd, pPort, WSC_MSG_WSC_NACK);
    if (len == 0) return;
    // An external registrar doesn't send the NACK itself: it puts the body in the store, from
    // which the utility relays it.
    if (wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR) {
        ZPMPSetExtRegMessageEvent(pAd, pPort, 7, wsc.WscSession.WscMsgBuf, len);
    } else {
        WscMakeEAPFrame(pAd, pPort, Id, WSC_OPCODE_NACK, wsc.WscSession.WscMsgBuf, static_cast<LONG>(len), Elem, FALSE,
                        FALSE);
    }
    wsc.WscStatus = STATUS_WSC_EAP_RSP_NACK_SENT;
    // A NACK sent is reported to the Wi-Fi Direct side through the same call as one received,
    // after the status is set.
    if (wsc.WscConfigMode != WSC_EXTERNAL_REGISTRAR) P2pReceiveEapNack(pAd, pPort, Elem);
}

void WscSendEapRspDone(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    const ULONG len = BuildControlBody(pAd, pPort, WSC_MSG_WSC_DONE);
    if (len == 0) return;
    WscMakeEAPFrame(pAd, pPort, Id, WSC_OPCODE_DONE, pPort->WscControl.WscSession.WscMsgBuf, static_cast<LONG>(len),
                    Elem, FALSE, FALSE);
    pPort->WscControl.WscStatus = STATUS_WSC_EAP_DONE_SENT;
}

// Built apart from SendEapFrame because an EAP-Failure ends after its length and has no type byte:
// both lengths are 4, not 5. Id is used as given, EapId isn't advanced and the status isn't
// touched.
void WpseSendEapFail(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    UCHAR header[kHdrLen];
    MakeHeader(pAd, pPort, ReplyAddress(pPort, Elem), header);
    constexpr UCHAR kEapFailure = 4;
    const UCHAR eapol[4] = {1, 0, 0, 4};
    const UCHAR eap[4] = {kEapFailure, Id, 0, 4};
    PUCHAR pFrame = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), reinterpret_cast<PVOID*>(&pFrame)) !=
        NDIS_STATUS_SUCCESS) {
        return;
    }
    ULONG len = 0;
    MlmeBuildOutgoingFrame(pFrame, &len, kHdrLen, header, sizeof(kLlcSnap), kLlcSnap, sizeof(eapol), eapol, sizeof(eap),
                           eap, MLME_END_OF_ARGS);
    if (len != 0) NdisCommonMiniportMMRequest(pAd, pFrame, len, 0);
    MlmeFreeMemory(pAd, pFrame);
}
