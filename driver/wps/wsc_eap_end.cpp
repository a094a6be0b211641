// The receive side of the ends of an exchange: EAP-Failure, WSC_NACK and WSC_Done.
#include "driver/frame/platform_memory.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/trace/trace.h"

namespace {

// Takes in the messages that end an exchange and records the outcome in the port's WscControl. The
// NACK and Done handlers get the message body from WscRxMessage, walk its attributes with
// WscAttrNext and hold the nonces against those in RegData. A nonce mismatch stops the handler
// before it reports the message as received. After a NACK the error code decides whether the
// exchange is shut down, left waiting for the failure frame or just marked, and the Wi-Fi Direct
// side is told last.
constexpr USHORT kErrSessionTimeout = 17;
constexpr USHORT kErrPasswordAuthFail = 18;

// Used to tell whether a nonce has been set yet, since an unset one is taken to be all zero. A
// length of 0 gives true.
bool AllZero(const UCHAR* p, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

}  // namespace

// Stops the connect, scan, push-button, PIN and message timeouts together, so that none of these
// timers is left armed for an exchange that has ended. pPort is used unchecked, so the caller must
// have tested it.
void WscCancelExchangeTimers(PPORT pPort) {
    PORT_MLME& m = pPort->Mlme;
    PPLATFORM_TIMER timers[] = {&m.WscConnectTimeoutTimer,    &m.WscScanTimeoutTimer,
                                &m.WscPBCTimeoutTimer,        &m.WscPINTimeoutTimer,
                                &m.WscEAPRxTimeoutTimer,      &m.WscM8WaitEapFailTimeoutTimer,
                                &m.WscEapM2TimeoutTimer,      &m.WscExtregCallScanExecTimer,
                                &m.WscExtregCallPBCExecTimer, &m.WscRxTimeOuttoScanTimer};
    for (PPLATFORM_TIMER t : timers) PlatformCancelTimer(t, nullptr);
}

void WscReceiveEapFail(PADAPTER pAd, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    (void)pAd;
    (void)Id;
    (void)Elem;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "-----> WscReceiveEapFail\n");
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "<----- WscReceiveEapFail\n");
}

void WscReceiveEapNack(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    (void)Id;
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    REG_DATA& r = wsc.RegData;
    const bool enrollee = wsc.WscConfigMode == WSC_ENROLLEE;
    WSC_DEV_INFO* pOwn = WscOwnInfo(pPort);
    const UCHAR* pMsg = nullptr;
    ULONG msgLen = 0;
    // The null second argument means the body is taken from the received frame; WscReceiveEapDone
    // passes the utility's message there for an external registrar.
    if (!WscRxMessage(Elem, nullptr, &pMsg, &msgLen)) return;
    UCHAR peerNonce[WSC_NONCE_LEN] = {};
    USHORT error = 0;
    WSC_ATTR_CURSOR c{pMsg, msgLen, 0};
    USHORT type = 0;
    USHORT len = 0;
    const UCHAR* v = nullptr;
    while (WscAttrNext(&c, &type, &len, &v)) {
        switch (type) {
            case WSC_ID_CONFIG_ERROR:
                // This break leaves the switch, not the loop: a code of the wrong length is
                // skipped and error stays 0, which matches neither case below.
                if (len != 2) break;
                // The two bytes are stored in wire order and converted only for the comparison, so
                // 00 12 gives 18. BuildControlBody sends the field as it lies, so the order must
                // not change here.
                PlatformMoveMemory(&pOwn->ConfigError, v, 2);
                error = WscLoadBe16(&pOwn->ConfigError);
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "WscReceiveEapNack --> ConfigError 0x%04x\n",
                         static_cast<ULONG>(error));
                break;
            case WSC_ID_ENROLLEE_NONCE:
            case WSC_ID_REGISTRAR_NONCE: {
                // The side's own nonce must be echoed; the peer's is kept.
                const bool own = (type == WSC_ID_ENROLLEE_NONCE) == enrollee;
                if (own) {
                    const UCHAR* pOwnNonce = enrollee ? r.EnrolleeNonce : r.RegistrarNonce;
                    // A wrong length fails before the compare reads any byte, so a short attribute
                    // can't be read past its end. The return skips the status, the state change
                    // and the Wi-Fi Direct call.
                    if (len != WSC_NONCE_LEN || !WscSecureEqual(v, pOwnNonce, WSC_NONCE_LEN)) {
                        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "Rx Nack Compare %s nonce mismatched\n",
                                 enrollee ? "enrollee" : "registrar");
                        return;
                    }
                } else if (len == WSC_NONCE_LEN) {
                    PlatformMoveMemory(peerNonce, v, WSC_NONCE_LEN);
                }
                break;
            }
            case WSC_ID_VERSION:
                if (len == 1) pOwn->Version = v[0];
                break;
            case WSC_ID_MSG_TYPE:
                break;
            default:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscReceiveEapNack --> Unknown IE 0x%04x\n",
                         static_cast<ULONG>(type));
                break;
        }
    }
    // A side that has no nonce of its own yet takes the peer's.
    if (AllZero(enrollee ? r.EnrolleeNonce : r.RegistrarNonce, WSC_NONCE_LEN)) {
        PlatformMoveMemory(enrollee ? r.RegistrarNonce : r.EnrolleeNonce, peerNonce, WSC_NONCE_LEN);
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "RegistrarNonce:0x%x 0x%x 0x%x ..\n", r.RegistrarNonce[0],
             r.RegistrarNonce[1], r.RegistrarNonce[2]);
    bool ended = false;
    // A session timeout ends the exchange at once. The timers are stopped before the state goes to
    // off, and both element flags are cleared so that the port no longer asks for its WPS elements
    // in association and probe requests. With the state already off there is nothing to stop.
    if (error == kErrSessionTimeout && wsc.WscState != WSC_STATE_OFF) {
        WscCancelExchangeTimers(pPort);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "!! 4 STATUS_WSC_EAP_FAILED\n");
        wsc.WscStatus = STATUS_WSC_EAP_FAILED;
        wsc.WscState = WSC_STATE_OFF;
        wsc.WscEnAssociateIE = 0;
        wsc.WscEnProbeReqIE = 0;
        ended = true;
    } else if (error == kErrPasswordAuthFail && wsc.WscState != WSC_STATE_WAIT_EAPFAIL_AFTER_NACK) {
        wsc.WscState = WSC_STATE_WAIT_EAPFAIL_AFTER_NACK;
    }
    // Without this test the failed status set above would be overwritten by the plain NACK status.
    if (!ended) wsc.WscStatus = STATUS_WSC_EAP_NACK_RECEIVED;
    // Called after status and state have their final values, for an ended exchange as well as for
    // one that goes on.
    P2pReceiveEapNack(pAd, pPort, Elem);
}

// TRUE means the whole message was walked without a registrar nonce mismatch. FALSE changes the
// status only for that mismatch; a missing port or message leaves it as it was.
BOOLEAN WscReceiveEapDone(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg) {
    (void)pAd;
    (void)Id;
    if (pPort == nullptr) return FALSE;
    WSC_CTRL& wsc = pPort->WscControl;
    REG_DATA& r = wsc.RegData;
    const UCHAR* pMsg = nullptr;
    ULONG msgLen = 0;
    // An external registrar gets the Done from the utility rather than from a frame, so without
    // that message there is nothing to parse.
    if (wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR && pExtRegMsg == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WSC External Registrar -- No ExtReg Done in WscReceiveEapDone\n");
        return FALSE;
    }
    if (!WscRxMessage(Elem, wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR ? pExtRegMsg : nullptr, &pMsg, &msgLen)) {
        return FALSE;
    }
    WSC_ATTR_CURSOR c{pMsg, msgLen, 0};
    USHORT type = 0;
    USHORT len = 0;
    const UCHAR* v = nullptr;
    while (WscAttrNext(&c, &type, &len, &v)) {
        switch (type) {
            case WSC_ID_ENROLLEE_NONCE:
                // The enrollee's nonce is taken over, not compared; only the registrar nonce
                // decides whether the Done is accepted.
                if (len == WSC_NONCE_LEN) PlatformMoveMemory(r.EnrolleeNonce, v, WSC_NONCE_LEN);
                break;
            case WSC_ID_REGISTRAR_NONCE:
                if (len != WSC_NONCE_LEN || !WscSecureEqual(v, r.RegistrarNonce, WSC_NONCE_LEN)) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "Rx Done Compare registrar nonce mismatched\n");
                    wsc.WscStatus = STATUS_WSC_NONCE_MISMATCH;
                    return FALSE;
                }
                break;
            case WSC_ID_VERSION:
                if (len == 1) r.RegistrarInfo.Version = v[0];
                break;
            case WSC_ID_MSG_TYPE:
                break;
            default:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscReceiveEapDone --> Unknown IE 0x%04x\n",
                         static_cast<ULONG>(type));
                break;
        }
    }
    wsc.WscStatus = STATUS_WSC_EAP_DONE_RECEIVED;
    return TRUE;
}
