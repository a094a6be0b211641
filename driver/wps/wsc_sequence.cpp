// The enrollee and registrar sequencing of a received message: its check, the answer, the next state and
// status, the exchange timers and the end of the exchange.
#include "driver/chip/led_ctrl.h"
#include "driver/frame/platform_memory.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_group.h"
#include "driver/security/crypto/sha256.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kRxTimeoutMs = 15000;
constexpr UCHAR kLedWpsSuccess = 11;
constexpr UCHAR kLedOverlap = 10;
constexpr UCHAR kVersion2 = 0x20;
constexpr ULONG kAddr2Offset = 10;               // the transmitter address in a received frame
constexpr USHORT kConfigMethodDisplay = 0x0008;  // the peer shows the PIN
constexpr UCHAR kP2pEventPinWanted = 24;         // the user is asked for the PIN of PopUpIndex

void Rearm(PPORT pPort) {
    PlatformCancelTimer(&pPort->Mlme.WscEAPRxTimeoutTimer, nullptr);
    PlatformSetTimer(pPort, &pPort->Mlme.WscEAPRxTimeoutTimer, kRxTimeoutMs);
}

void Restart(PPORT pPort, PPLATFORM_TIMER pTimer, ULONG Ms) {
    PlatformCancelTimer(pTimer, nullptr);
    PlatformSetTimer(pPort, pTimer, Ms);
}

// LastTxMsg back to the message the peer answered, before a repeated message is checked.
void Restore(WSC_CTRL& wsc) { PlatformMoveMemory(&wsc.LastTxMsg, &wsc.PrevTxMsg, sizeof(wsc.LastTxMsg)); }

// A repeated M2 to M7 from a peer that did not get our answer: LastTxMsg and PrevTxMsg change places, so
// the repeat is checked against the message the peer answered (as Restore does) while our answer is kept;
// the second swap puts both back. The answer then goes again byte for byte: a new one (a new IV, new
// settings) would not match what the peer may already have answered when its repeat crossed ours.
void SwapTxMsgs(WSC_CTRL& wsc) {
    auto* a = reinterpret_cast<PUCHAR>(&wsc.LastTxMsg);
    auto* b = reinterpret_cast<PUCHAR>(&wsc.PrevTxMsg);
    for (ULONG i = 0; i < sizeof(wsc.LastTxMsg); ++i) {
        const UCHAR t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

void ResendAnswer(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, WSC_STATUS Status) {
    WSC_CTRL& wsc = pPort->WscControl;
    WSC_SESSION& s = wsc.WscSession;
    const ULONG len = wsc.LastTxMsg.Length;
    if (len == 0 || len > sizeof(s.WscMsgBuf) || len > sizeof(wsc.LastTxMsg.Data)) return;
    PlatformMoveMemory(s.WscMsgBuf, wsc.LastTxMsg.Data, len);
    WSC_MSG_WRITER w;
    WscWriterInit(&w, s.WscMsgBuf, sizeof(s.WscMsgBuf));
    w.Length = len;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "%s: the peer repeated its message, the answer goes again\n",
             __func__);
    // A group owner's registrar is the EAP authenticator: the request goes again under the identifier it had
    // (the last one used), so that the peer takes it as the retransmission it is.
    const bool authenticator = pPort->P2PCfg.P2PConnectState == P2P_WPS_REGISTRA;
    if (authenticator) --wsc.EapId;
    if (WscFinishMessage(pAd, pPort, Id, Elem, &w)) wsc.WscStatus = Status;
}

void Success(PADAPTER pAd, PPORT pPort) {
    WSC_CTRL& wsc = pPort->WscControl;
    if (WscPinSession(pPort)) WscPinSuccess(pPort);
    wsc.WscStatus = STATUS_WSC_CONFIGURED;
    wsc.WscState = WSC_STATE_OFF;
    wsc.WscEnAssociateIE = 0;
    wsc.WscEnProbeReqIE = 0;
    wsc.WscProfileReady = 1;
    LedCtrlSetEvent(pAd, kLedWpsSuccess);
}

// EAP-Failure: the end of the exchange, good or failed, or the receive timeout at once.
void OnEapFailure(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, bool enrollee) {
    WSC_CTRL& wsc = pPort->WscControl;
    if (wsc.WscState == WSC_STATE_WAIT_EAPFAIL) {
        PlatformMoveMemory(wsc.WscProfile.Profile[0].MacAddr, wsc.WscAPBssid, MAC_ADDR_LEN);
        PlatformCancelTimer(&pPort->Mlme.WscM8WaitEapFailTimeoutTimer, nullptr);
        WscReceiveEapFail(pAd, Id, Elem);
        if (enrollee) {
            wsc.WscSucceeded = 1;
            if (pPort->P2PCfg.P2PConnectState == P2P_DO_WPS_ENROLLEE) P2pNoOpWscNotify(pAd, 0, 0);
        } else if (wsc.WscConfigMode == WSC_REGISTRAR) {
            wsc.AsExtreg = 1;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "WscControl.AsExtreg is TRUE.\n");
        }
        Success(pAd, pPort);
        return;
    }
    WscReceiveEapFail(pAd, Id, Elem);
    if (wsc.WscState == WSC_STATE_WAIT_EAPFAIL_AFTER_NACK) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "!! 1 STATUS_WSC_EAP_FAILED\n");
        // A refusal for the PIN lock-out keeps saying so to the utility.
        if (wsc.WscStatus != STATUS_WSC_PIN_LOCKED) wsc.WscStatus = STATUS_WSC_EAP_FAILED;
        wsc.WscState = WSC_STATE_OFF;
        wsc.WscEnAssociateIE = 0;
        wsc.WscEnProbeReqIE = 0;
        return;
    }
    Restart(pPort, &pPort->Mlme.WscEAPRxTimeoutTimer, 0);
}

// Whether the access point of the session (WscAPBssid on the port's channel) announces Wi-Fi Direct.
bool ApIsWiFiDirect(PADAPTER pAd, PPORT pPort) {
    const BSS_TABLE& tab = pAd->ScanTab;
    const ULONG n = tab.BssNr <= MAX_LEN_OF_BSS_TABLE ? tab.BssNr : MAX_LEN_OF_BSS_TABLE;
    for (ULONG i = 0; i < n; ++i) {
        const BSS_ENTRY& e = tab.BssEntry[i];
        if (e.Channel == pPort->Channel && PlatformEqualMemory(e.Bssid, pPort->WscControl.WscAPBssid, MAC_ADDR_LEN)) {
            return e.bContainP2P != 0;
        }
    }
    return false;
}

// A refused M2, M4, M6 or M8: WSC_NACK with the configuration error its status calls for.
void EnrolleeError(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    WSC_CTRL& wsc = pPort->WscControl;
    if (wsc.WscState != WSC_STATE_WAIT_EAPFAIL_AFTER_NACK) {
        if (wsc.WscStatus == STATUS_WSC_PIN_FAILURE) {
            WscStoreBe16(&wsc.RegData.EnrolleeInfo.ConfigError, WSC_ERROR_DEV_PWD_AUTH_FAIL);
            WscPinFailure(pAd, pPort);
        } else if (wsc.WscStatus == STATUS_WSC_NO_CREDENTIAL) {
            WscStoreBe16(&wsc.RegData.EnrolleeInfo.ConfigError, WSC_ERROR_ROGUE_SUSPECTED);
        }
        WscSendEapRspNack(pAd, pPort, Id, Elem);
        wsc.WscState = WSC_STATE_WAIT_EAPFAIL_AFTER_NACK;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, " Error handling <----- WscEAPEnrolleeAction\n");
}

// A refused registrar-side message: a PIN failure is answered with WSC_NACK, anything else waits.
void RegistrarTail(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    WSC_CTRL& wsc = pPort->WscControl;
    if ((wsc.WscStatus == STATUS_WSC_PIN_FAILURE || wsc.WscStatus == STATUS_WSC_M5_CHECK_FAILED) &&
        wsc.WscState != WSC_STATE_WAIT_EAPFAIL_AFTER_NACK) {
        WscStoreBe16(&wsc.RegData.RegistrarInfo.ConfigError, WSC_ERROR_DEV_PWD_AUTH_FAIL);
        WscSendEapRspNack(pAd, pPort, Id, Elem);
        wsc.WscState = WSC_STATE_WAIT_EAPFAIL_AFTER_NACK;
        WscPinFailure(pAd, pPort);
    }
    if (wsc.WscState != WSC_STATE_WAIT_EAPFAIL_AFTER_NACK && wsc.WscState != WSC_STATE_WAIT_EAPFAIL &&
        wsc.WscState != 19) {
        Rearm(pPort);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, " Error handling <----- WscEAPRegistrarAction\n");
}

bool GroupOwnerRegistrar(const PORT* pPort) { return pPort->P2PCfg.P2PConnectState == P2P_WPS_REGISTRA; }

// M7 accepted: whether M8 follows. A configured access point is only read (no M8) unless, between version-2
// devices, the user chose to reconfigure it and it is not locked.
bool RegistrarSendsM8(PADAPTER pAd, PPORT pPort) {
    WSC_CTRL& wsc = pPort->WscControl;
    if (wsc.WscConfigMode != WSC_REGISTRAR) return true;
    const WSC_DEV_INFO& d = wsc.RegData.EnrolleeInfo;
    UCHAR locked = 0;
    const BSS_TABLE& tab = pAd->ScanTab;
    const ULONG n = tab.BssNr <= MAX_LEN_OF_BSS_TABLE ? tab.BssNr : MAX_LEN_OF_BSS_TABLE;
    for (ULONG i = 0; i < n; ++i) {
        if (PlatformEqualMemory(tab.BssEntry[i].Bssid, d.MacAddr, MAC_ADDR_LEN)) {
            locked = tab.BssEntry[i].bWscApSetupLocked;
        }
    }
    const bool configured = wsc.bConfiguredAPEnrollee == 1;
    bool send = !configured;
    if (pAd->WSCVersion2 >= kVersion2 && d.Version2 >= kVersion2) {
        send = locked == 0 && (!configured || pPort->ReconfigAPSelbyUser == 1);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS,
             " AP'sVersion:%u, APSetupLocked:%u, ReconfigAPSelbyUser:%u, bSendM8:%u\n", static_cast<ULONG>(d.Version2),
             static_cast<ULONG>(locked), static_cast<ULONG>(pPort->ReconfigAPSelbyUser),
             static_cast<ULONG>(send ? 1 : 0));
    return send;
}

// A Wi-Fi Direct group owner (in the making or running) whose registrar has no PIN yet, while Wi-Fi Direct
// is on.
bool GroupOwnerWithoutPin(PADAPTER pAd, const PORT* pPort) {
    const PORT* pDev = pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pP2pDevicePort : nullptr;
    if (pDev == nullptr || pDev->P2PCfg.P2PDiscoProvState == P2P_DISABLE) return false;
    const P2P_CFG& c = pPort->P2PCfg;
    const bool owner = c.P2PConnectState >= P2P_I_AM_GO_OP || c.GoIntent == P2P_GO_INTENT_AUTONOMOUS ||
                       c.P2PConnectState == P2P_WPS_REGISTRA;
    return owner && pPort->WscControl.RegData.PinHalfLen == 0;
}

// The group owner's answer to an M1 before its user gave a PIN. A push button or a password other than the
// default PIN on either side is refused (setup locked); otherwise the M1 is kept for the answer that the PIN
// will allow, the enrollee gets M2D and the user is asked for the PIN of that peer.
void GroupOwnerM1WithoutPin(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    WSC_CTRL& wsc = pPort->WscControl;
    REG_DATA& r = wsc.RegData;
    if (r.RegistrarInfo.DevPwdId != 0 || r.EnrolleeInfo.DevPwdId != 0) {
        if (GroupOwnerRegistrar(pPort)) {
            WscStoreBe16(&r.RegistrarInfo.ConfigError, WSC_ERROR_SETUP_LOCKED);
            WscSendMessageM2D(pAd, pPort, Id, Elem);
            WpseSendEapFail(pAd, pPort, Id, Elem);
            wsc.WscState = WSC_STATE_WAIT_M1;
        }
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "Empty PIN code, Wait AutoGo enter PIN code.\n");
    WscStoreBe16(&r.RegistrarInfo.ConfigError, 0);
    if (Elem != nullptr) {
        PlatformMoveMemory(&wsc.PinWaitM1Elem, Elem, sizeof(wsc.PinWaitM1Elem));
        wsc.PinWaitM1Id = Id;
        wsc.bPinWaitM1 = 1;
    }
    WscSendMessageM2D(pAd, pPort, Id, Elem);
    wsc.WscState = WSC_STATE_WAIT_M3;
    // The enrollee is the M1's transmitter (Addr2 of the data frame).
    if (Elem == nullptr || Elem->MsgLen < kAddr2Offset + MAC_ADDR_LEN) return;
    P2P_CFG& c = pPort->P2PCfg;
    PlatformMoveMemory(c.PinWaitEnrolleeAddr, &Elem->Msg[kAddr2Offset], MAC_ADDR_LEN);
    const UCHAR index = P2pGroupTabSearch(pAd, c.PinWaitEnrolleeAddr);
    if (index >= MAX_P2P_GROUP_SIZE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "%s(), [ERROR] index:%d is out of range\n", __func__, index);
        return;
    }
    c.PopUpIndex = index;
    pAd->pP2pCtrll->P2PTable.Client[index].ConfigMethod = kConfigMethodDisplay;
    (void)P2pKeSetEvent(pAd, pPort, kP2pEventPinWanted);
}

// An M1 for a PIN exchange while PIN exchanges are locked out, or while the PIN is spent (half of it went
// out in an exchange that failed): setup locked (configuration error 15), the answer of a registrar that has
// no device password it may use. A group owner answers with M2D and EAP-Failure, an external registrar with
// M2D, a registrar that configures an access point with WSC_NACK.
void RegistrarPinLocked(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, bool Spent) {
    WSC_CTRL& wsc = pPort->WscControl;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "%s: %s, M1 refused\n", __func__,
             Spent ? "the PIN is spent until another one is given" : "PIN exchanges are locked out");
    WscStoreBe16(&wsc.RegData.RegistrarInfo.ConfigError, WSC_ERROR_SETUP_LOCKED);
    if (GroupOwnerRegistrar(pPort)) {
        WscSendMessageM2D(pAd, pPort, Id, Elem);
        WpseSendEapFail(pAd, pPort, Id, Elem);
        wsc.WscState = WSC_STATE_WAIT_M1;
    } else if (wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR) {
        WscSendMessageM2D(pAd, pPort, Id, Elem);
        wsc.WscState = WSC_STATE_WAIT_M1;
    } else {
        WscSendEapRspNack(pAd, pPort, Id, Elem);
        wsc.WscState = WSC_STATE_WAIT_EAPFAIL_AFTER_NACK;
    }
    wsc.WscStatus = STATUS_WSC_PIN_LOCKED;
}

// A PIN exchange the registrar may not run: PIN exchanges locked out, or the PIN spent.
bool RegistrarPinRefused(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (!WscPinSession(pPort)) return false;
    if (WscPinSpent(pPort)) {
        RegistrarPinLocked(pAd, pPort, Id, Elem, true);
        return true;
    }
    if (WscPinLocked(pAd, pPort)) {
        RegistrarPinLocked(pAd, pPort, Id, Elem, false);
        return true;
    }
    return false;
}

// An accepted M1 while the registrar waits for one: the enrollee the utility chose, the push-button
// enrollees seen by an external registrar, or M2.
void RegistrarM1(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, const UCHAR* pSelEnroMac) {
    WSC_CTRL& wsc = pPort->WscControl;
    const bool external = wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR;
    if (external && wsc.UseSelEnroMac == 1 && pSelEnroMac != nullptr && wsc.WscMode == WSC_PIN_MODE &&
        !PlatformEqualMemory(wsc.RegData.EnrolleeInfo.MacAddr, pSelEnroMac, MAC_ADDR_LEN)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS,
                 "Send M2D, User Selected Enrollee MAC is not matched with the MAC in M1\n");
        WscSendMessageM2D(pAd, pPort, Id, Elem);
        wsc.WscState = WSC_STATE_WAIT_M1;
        return;
    }
    if (external && wsc.WscMode == WSC_PBC_MODE) {
        const UCHAR count = WscPbcEnrTabCount(pAd, pPort, wsc.RegData.EnrolleeInfo.MacAddr);
        if (wsc.WscStatus == STATUS_WSC_PBC_UUID_CONFLICT) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS,
                     "Send M2D with error code 12 (Multiple PBC seesions detected!)\n");
            WscSendMessageM2D(pAd, pPort, Id, Elem);
            wsc.WscState = WSC_STATE_WAIT_M1;
        } else if (count < 2) {
            if (GroupOwnerRegistrar(pPort)) {
                WscStoreBe16(&wsc.RegData.RegistrarInfo.ConfigError, WSC_ERROR_SETUP_LOCKED);
                WscSendMessageM2D(pAd, pPort, Id, Elem);
                WpseSendEapFail(pAd, pPort, Id, Elem);
                wsc.WscState = WSC_STATE_WAIT_M1;
            } else {
                WscSendMessageM2(pAd, pPort, Id, Elem);
                wsc.WscState = WSC_STATE_WAIT_M3;
            }
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "Send EAP-NACK since too many enrollee PBC\n");
            WscSendEapRspNack(pAd, pPort, Id, Elem);
            // Set after the NACK, whose sender records its own status: the utility reads why.
            wsc.WscStatus = STATUS_WSC_EXTREG_PBC_TOO_MANY_ENROLLEE;
            wsc.WscState = WSC_STATE_WAIT_M1;
        }
        return;
    }
    if (GroupOwnerWithoutPin(pAd, pPort)) {
        GroupOwnerM1WithoutPin(pAd, pPort, Id, Elem);
        return;
    }
    if (RegistrarPinRefused(pAd, pPort, Id, Elem)) return;
    // A new exchange: the error an earlier refusal or NACK left is not this M2's.
    WscStoreBe16(&wsc.RegData.RegistrarInfo.ConfigError, WSC_ERROR_NO_ERROR);
    WscSendMessageM2(pAd, pPort, Id, Elem);
    wsc.WscState = WSC_STATE_WAIT_M3;
}

// The digest of a received M1's message bytes; FALSE when the frame holds no message.
bool M1Digest(const PORT* pPort, const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg, PUCHAR pDigest) {
    const UCHAR* pMsg = nullptr;
    ULONG len = 0;
    const UCHAR* pExt = pPort->WscControl.WscConfigMode == WSC_EXTERNAL_REGISTRAR ? pExtRegMsg : nullptr;
    if (!WscRxMessage(Elem, pExt, &pMsg, &len)) return false;
    SHA256_CONTEXT ctx;
    Sha256Init(&ctx);
    Sha256Update(pMsg, len, &ctx);
    Sha256Finish(pDigest, &ctx);
    return true;
}

// An M1 while the registrar waits for M3: the M1 it answered, byte for byte (its answer was lost), gets the
// same answer again; any other (another nonce, another UUID-E, from whoever sent it) is ignored and changes
// nothing of the exchange.
void RegistrarM1WhileWaitingM3(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem,
                               const UCHAR* pExtRegMsg) {
    WSC_CTRL& wsc = pPort->WscControl;
    UCHAR digest[SHA256_DIGEST_SIZE];
    if (wsc.bAnsweredM1 == 0 || !M1Digest(pPort, Elem, pExtRegMsg, digest) ||
        !WscSecureEqual(digest, wsc.AnsweredM1Digest, sizeof(digest))) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "%s: another M1 while the exchange runs, ignored\n", __func__);
        return;
    }
    ResendAnswer(pAd, pPort, Id, Elem, static_cast<WSC_STATUS>(wsc.WscStatus));
    if (wsc.WscConfigMode != WSC_EXTERNAL_REGISTRAR) Rearm(pPort);
}

// The registrar refused the push button for a session overlap: the exchange ends with the overlap status (no
// further search or join: the utility's status read or the walk timer ends the session) and the enrollee
// leaves the access point.
void EnrolleeOverlap(PADAPTER pAd, PPORT pPort) {
    WSC_CTRL& wsc = pPort->WscControl;
    PORT_MLME& m = pPort->Mlme;
    PlatformCancelTimer(&m.WscEapM2TimeoutTimer, nullptr);
    PlatformCancelTimer(&m.WscEAPRxTimeoutTimer, nullptr);
    PlatformCancelTimer(&m.WscPBCTimeoutTimer, nullptr);
    wsc.WscState = WSC_STATE_OFF;
    wsc.WscStatus = STATUS_WSC_PBC_SESSION_OVERLAP;
    wsc.WscEnAssociateIE = 0;
    wsc.WscEnProbeReqIE = 0;
    LedCtrlSetEvent(pAd, kLedOverlap);
    WscLeaveAp(pAd, pPort);
}

}  // namespace

void WscEAPEnrolleeAction(PADAPTER pAd, PPORT pPort, ULONG MsgType, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    PORT_MLME& m = pPort->Mlme;
    const LONG state = wsc.WscState;
    switch (MsgType) {
        case WSC_MSG_EAP_REQ_ID:
            if (state == WSC_STATE_LINK_UP || state == WSC_STATE_WAIT_WSC_START) {
                WscSendEapRspId(pAd, pPort, Id, Elem);
                wsc.WscState = WSC_STATE_WAIT_WSC_START;
            }
            Rearm(pPort);
            break;
        case WSC_MSG_EAP_REQ_START:
            if ((state == WSC_STATE_WAIT_WSC_START || state == WSC_STATE_WAIT_M2) && WscPinSession(pPort) &&
                WscPinLocked(pAd, pPort)) {
                // No PIN exchange while they are locked out: WSC_NACK, setup locked.
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "PIN exchanges are locked out, WSC_Start refused\n");
                WscStoreBe16(&wsc.RegData.EnrolleeInfo.ConfigError, WSC_ERROR_SETUP_LOCKED);
                WscSendEapRspNack(pAd, pPort, Id, Elem);
                wsc.WscState = WSC_STATE_WAIT_EAPFAIL_AFTER_NACK;
                wsc.WscStatus = STATUS_WSC_PIN_LOCKED;
                break;
            }
            if (state == WSC_STATE_WAIT_WSC_START || state == WSC_STATE_WAIT_M2) {
                WscSendMessageM1(pAd, pPort, Id, Elem);
                wsc.WscState = WSC_STATE_WAIT_M2;
                Restart(pPort, &m.WscEapM2TimeoutTimer, kRxTimeoutMs);
            }
            break;
        case WSC_MSG_M2:
            PlatformCancelTimer(&m.WscEapM2TimeoutTimer, nullptr);
            if (state == WSC_STATE_WAIT_M2 || state == WSC_STATE_RX_M2D || state == WSC_STATE_WAIT_M4) {
                if (state == WSC_STATE_WAIT_M4) Restore(wsc);
                if (!WscRecvMessageM2(pAd, pPort, Id, Elem)) {
                    EnrolleeError(pAd, pPort, Id, Elem);
                    return;
                }
                WscSendMessageM3(pAd, pPort, Id, Elem);
                wsc.WscState = WSC_STATE_WAIT_M4;
            }
            Rearm(pPort);
            break;
        case WSC_MSG_M2D:
            if (state == WSC_STATE_WAIT_M2 || state == WSC_STATE_RX_M2D) {
                if (WscRecvMessageM2D(pAd, pPort, Id, Elem)) {
                    const bool overlap = wsc.WscStatus == STATUS_WSC_PBC_SESSION_OVERLAP;
                    WscSendEapRspAck(pAd, pPort, Id, Elem);
                    if (overlap) {
                        EnrolleeOverlap(pAd, pPort);
                        break;
                    }
                    if (state == WSC_STATE_WAIT_M2) {
                        wsc.WscState = WSC_STATE_RX_M2D;
                        // A Wi-Fi Direct registrar keeps the enrollee waiting while its user enters the PIN.
                        if (pPort->P2PCfg.P2PConnectState == P2P_DO_WPS_ENROLLEE) {
                            pPort->P2PCfg.P2pCounter.CounterWscHold = 0;
                            PlatformCancelTimer(&m.WscEapM2TimeoutTimer, nullptr);
                        } else if (ApIsWiFiDirect(pAd, pPort)) {
                            PlatformCancelTimer(&m.WscEapM2TimeoutTimer, nullptr);
                        }
                    }
                }
            }
            break;
        case WSC_MSG_M4:
        case WSC_MSG_M6: {
            const bool m4 = MsgType == WSC_MSG_M4;
            const LONG expect = m4 ? WSC_STATE_WAIT_M4 : WSC_STATE_WAIT_M6;
            const LONG next = m4 ? WSC_STATE_WAIT_M6 : WSC_STATE_WAIT_M8;
            if (state == expect || state == next) {
                const bool repeat = state == next;
                if (repeat) SwapTxMsgs(wsc);
                const BOOLEAN ok = m4 ? WscRecvMessageM4(pAd, pPort, Id, Elem) : WscRecvMessageM6(pAd, pPort, Id, Elem);
                if (!ok) {
                    EnrolleeError(pAd, pPort, Id, Elem);
                    return;
                }
                if (repeat) {
                    SwapTxMsgs(wsc);
                    ResendAnswer(pAd, pPort, Id, Elem, m4 ? STATUS_WSC_EAP_M5_SENT : STATUS_WSC_EAP_M7_SENT);
                } else if (m4) {
                    WscSendMessageM5(pAd, pPort, Id, Elem);
                } else {
                    WscSendMessageM7(pAd, pPort, Id, Elem);
                }
                wsc.WscState = next;
            }
            Rearm(pPort);
            break;
        }
        case WSC_MSG_M8:
            if (state == WSC_STATE_WAIT_M8) {
                if (!WscRecvMessageM8(pAd, pPort, Id, Elem)) {
                    EnrolleeError(pAd, pPort, Id, Elem);
                    return;
                }
                WscSendEapRspDone(pAd, pPort, Id, Elem);
                wsc.WscState = WSC_STATE_WAIT_EAPFAIL;
            }
            if (wsc.WscState == WSC_STATE_WAIT_EAPFAIL) Restart(pPort, &m.WscM8WaitEapFailTimeoutTimer, kRxTimeoutMs);
            break;
        case WSC_MSG_WSC_NACK:
            if (state > WSC_STATE_WAIT_M3) WscReceiveEapNack(pAd, pPort, Id, Elem);
            WscSendEapRspNack(pAd, pPort, Id, Elem);
            break;
        case WSC_MSG_WSC_FRAG_ACK:
            if ((pAd->WSC20Testbed & WSC20_TESTBED_FRAGMENT) != 0 && state != WSC_STATE_OFF) {
                WscFragmentedEAP(pAd, pPort, Id, WSC_OPCODE_MSG, Elem, FALSE);
            }
            break;
        case WSC_MSG_EAP_FAIL:
            OnEapFailure(pAd, pPort, Id, Elem, true);
            break;
        default:
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WscEAPEnrolleeAction : Unsupported Msg Type\n");
            break;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "----> WscEAPEnrolleeAction. WscState = %x. WscStatus = %x\n",
             static_cast<ULONG>(wsc.WscState), wsc.WscStatus);
}

void WscEAPRegistrarAction(PADAPTER pAd, PPORT pPort, ULONG MsgType, UCHAR Id, const MLME_QUEUE_ELEM* Elem,
                           PUCHAR pExtRegMsg, PUCHAR pSelEnroMac) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    const LONG state = wsc.WscState;
    const bool external = wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR;
    switch (MsgType) {
        case WSC_MSG_EAPOL_START:
            WscSendEapReqId(pAd, pPort, Id, Elem);
            Rearm(pPort);
            break;
        case WSC_MSG_EAP_REQ_ID:
            if (state == WSC_STATE_LINK_UP || state == WSC_STATE_WAIT_M1) {
                WscSendEapRspId(pAd, pPort, Id, Elem);
                wsc.WscState = WSC_STATE_WAIT_M1;
            }
            Rearm(pPort);
            break;
        case WSC_MSG_EAP_RSP_ID:
            if (GroupOwnerRegistrar(pPort)) {
                if (state == WSC_STATE_LINK_UP || state == WSC_STATE_WAIT_M1) {
                    WsceSendEapReqWscStart(pAd, pPort, Id, Elem);
                    wsc.WscState = WSC_STATE_WAIT_M1;
                }
                Rearm(pPort);
            }
            break;
        case WSC_MSG_M1: {
            // An M1 in the middle of an exchange (M3 taken, or the exchange ending) is not looked at: its
            // data would replace the enrollee's and its nonce the one the exchange runs on.
            const bool expected = state == WSC_STATE_WAIT_M1 || state == WSC_STATE_WAIT_M3 ||
                                  state < WSC_STATE_WAIT_M1 || (external && state > WSC_STATE_WAIT_M5);
            if (!expected) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "M1 in the middle of an exchange ignored\n");
                if (!external) Rearm(pPort);
                break;
            }
            // Checked before WscRecvMessageM1, which would take the other M1's nonce and device data.
            if (state == WSC_STATE_WAIT_M3) {
                RegistrarM1WhileWaitingM3(pAd, pPort, Id, Elem, pExtRegMsg);
                break;
            }
            if (!WscRecvMessageM1(pAd, pPort, Id, Elem, pExtRegMsg)) {
                RegistrarTail(pAd, pPort, Id, Elem);
                return;
            }
            if (state == WSC_STATE_WAIT_M1) {
                RegistrarM1(pAd, pPort, Id, Elem, pSelEnroMac);
            } else if (state < WSC_STATE_WAIT_M1) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "Send M2D because not ready to receive M1\n");
                WscSendMessageM2D(pAd, pPort, Id, Elem);
            } else if (external && state > WSC_STATE_WAIT_M5) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS,
                         "Send M2 When wsc state > wait_M5 after receiving M1\n");
                if (!RegistrarPinRefused(pAd, pPort, Id, Elem)) {
                    WscSendMessageM2(pAd, pPort, Id, Elem);
                    wsc.WscState = WSC_STATE_WAIT_M3;
                }
            }
            // The M1 now answered while the registrar waits for M3: the one a lost answer may bring again.
            wsc.bAnsweredM1 =
                wsc.WscState == WSC_STATE_WAIT_M3 && M1Digest(pPort, Elem, pExtRegMsg, wsc.AnsweredM1Digest) ? 1 : 0;
            if (!external) Rearm(pPort);
            break;
        }
        case WSC_MSG_M3:
        case WSC_MSG_M5:
        case WSC_MSG_M7: {
            const LONG expect = MsgType == WSC_MSG_M3   ? WSC_STATE_WAIT_M3
                                : MsgType == WSC_MSG_M5 ? WSC_STATE_WAIT_M5
                                                        : WSC_STATE_WAIT_M7;
            const LONG next = expect + 2;
            if (state != expect && state != next) {
                Rearm(pPort);
                break;
            }
            const bool repeat = state == next;
            if (repeat) SwapTxMsgs(wsc);
            BOOLEAN ok = FALSE;
            if (MsgType == WSC_MSG_M3) {
                ok = WscRecvMessageM3(pAd, pPort, Id, Elem, pExtRegMsg);
            } else if (MsgType == WSC_MSG_M5) {
                ok = WscRecvMessageM5(pAd, pPort, Id, Elem, pExtRegMsg);
                if (!ok && state == WSC_STATE_WAIT_M5) wsc.WscStatus = STATUS_WSC_M5_CHECK_FAILED;
            } else {
                ok = WscRecvMessageM7(pAd, pPort, Id, Elem, pExtRegMsg);
            }
            if (!ok) {
                RegistrarTail(pAd, pPort, Id, Elem);
                return;
            }
            if (repeat) {
                SwapTxMsgs(wsc);
                ResendAnswer(pAd, pPort, Id, Elem,
                             MsgType == WSC_MSG_M3   ? STATUS_WSC_EAP_M4_SENT
                             : MsgType == WSC_MSG_M5 ? STATUS_WSC_EAP_M6_SENT
                                                     : STATUS_WSC_EAP_M8_SENT);
            } else if (MsgType == WSC_MSG_M3) {
                WscSendMessageM4(pAd, pPort, Id, Elem);
                // R-S1 is out: until this exchange succeeds, its PIN serves no other.
                if (wsc.WscStatus == STATUS_WSC_EAP_M4_SENT && WscPinSession(pPort)) WscPinSpend(pPort);
            } else if (MsgType == WSC_MSG_M5) {
                WscSendMessageM6(pAd, pPort, Id, Elem);
            } else {
                const bool sendM8 = RegistrarSendsM8(pAd, pPort);
                if (!sendM8) {
                    WscSendEapRspNack(pAd, pPort, Id, Elem);
                    if (wsc.bConfiguredAPEnrollee == 1 && wsc.WscM7Profile.ProfileCount == 1) {
                        PlatformMoveMemory(&wsc.WscProfile, &wsc.WscM7Profile, sizeof(wsc.WscProfile));
                    }
                    PlatformMoveMemory(wsc.WscProfile.Profile[0].MacAddr, wsc.WscAPBssid, MAC_ADDR_LEN);
                    Success(pAd, pPort);
                    wsc.AsExtreg = 1;
                    break;
                }
                if (external) {
                    PlatformMoveMemory(wsc.WscProfile.Profile[0].MacAddr, wsc.ExtRegEnrMAC, MAC_ADDR_LEN);
                }
                WscSendMessageM8(pAd, pPort, Id, Elem);
            }
            wsc.WscState = next;
            if (!external && wsc.WscStatus != STATUS_WSC_CONFIGURED) Rearm(pPort);
            break;
        }
        case WSC_MSG_WSC_NACK:
            if (wsc.WscStatus != STATUS_WSC_CONFIGURED && state > WSC_STATE_RX_M2D) {
                // The role is the one the exchange ran in: the NACK's handling may end the group owner's
                // WPS step, and a group owner never answers its own client with an EAP response. Its
                // EAP-Failure goes before that handling deauthenticates the enrollee and drops its entry:
                // afterwards the enrollee is no station of the group any more.
                if (GroupOwnerRegistrar(pPort)) {
                    WpseSendEapFail(pAd, pPort, Id, Elem);
                    WscReceiveEapNack(pAd, pPort, Id, Elem);
                } else {
                    WscReceiveEapNack(pAd, pPort, Id, Elem);
                    WscSendEapRspNack(pAd, pPort, Id, Elem);
                }
            }
            break;
        case WSC_MSG_WSC_DONE:
            if (wsc.WscStatus == STATUS_WSC_CONFIGURED || state != WSC_STATE_WAIT_DONE) break;
            if (!WscReceiveEapDone(pAd, pPort, Id, Elem, pExtRegMsg)) {
                RegistrarTail(pAd, pPort, Id, Elem);
                return;
            }
            // The enrollee holds the credential: the PIN exchange ran to its end in every role.
            if (WscPinSession(pPort)) WscPinSuccess(pPort);
            if (GroupOwnerRegistrar(pPort)) {
                WpseSendEapFail(pAd, pPort, Id, Elem);
                wsc.WscStatus = STATUS_WSC_CONFIGURED;
                wsc.WscState = WSC_STATE_OFF;
                if (pPort->P2PCfg.ScState != 2) {
                    pPort->P2PCfg.ScState = 2;
                    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "!!! GO becomes configured status !!!\n");
                }
                P2pNoOpWscNotify(pAd, 0, 0);
            } else if (wsc.WscConfigMode == WSC_REGISTRAR) {
                WscSendEapRspAck(pAd, pPort, Id, Elem);
                wsc.WscState = WSC_STATE_WAIT_EAPFAIL;
                wsc.AsExtreg = 1;
            } else {
                wsc.WscStatus = STATUS_WSC_CONFIGURED;
                wsc.WscState = WSC_STATE_OFF;
                wsc.WscEnAssociateIE = 0;
                wsc.WscEnProbeReqIE = 0;
            }
            if (wsc.WscState == WSC_STATE_WAIT_EAPFAIL) {
                PlatformCancelTimer(&pPort->Mlme.WscM8WaitEapFailTimeoutTimer, nullptr);
                if (!external) PlatformSetTimer(pPort, &pPort->Mlme.WscM8WaitEapFailTimeoutTimer, kRxTimeoutMs);
            }
            break;
        case WSC_MSG_WSC_FRAG_ACK:
            if ((pAd->WSC20Testbed & WSC20_TESTBED_FRAGMENT) != 0 && state != WSC_STATE_OFF) {
                WscFragmentedEAP(pAd, pPort, Id, WSC_OPCODE_MSG, Elem, FALSE);
            }
            break;
        case WSC_MSG_EAP_FAIL:
            if (wsc.WscStatus == STATUS_WSC_CONFIGURED) break;
            OnEapFailure(pAd, pPort, Id, Elem, false);
            break;
        default:
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WscEAPRegistrarAction : Unsupported Msg Type\n");
            break;
    }
}
