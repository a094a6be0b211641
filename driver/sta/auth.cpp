// The authentication machine (machine 2): open-system and shared-key authentication to the AP the
// connection-control machine joined, confirmed to that machine with a 16-bit status (KX2_AUTH_CONF); the
// deauthentication request (KX2_DEAUTH_CONF) and the deauthentication of a class-2 error. Actions run under
// the MLME handler's single-runner rule; the timer callback runs at DISPATCH_LEVEL and only queues (and may
// send one deauthentication).
#include "driver/sta/auth.h"
#include "driver/frame/ndis_common.h"
#include "driver/mlme/mlme.h"
#include "driver/security/crypto/wep.h"
#include "driver/sta/sanity.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

namespace {

// Carries one authentication exchange per port, kept in AuthMachine.CurrState, the address and
// algorithm in MlmeAux, and one shared timeout timer. A request sends sequence 1 and waits for
// sequence 2; an open exchange ends there, while a shared-key one answers the challenge and waits
// for sequence 4. Every way out of an exchange goes through AuthConfirm, except a deauthentication
// request, which resets the state itself and sends a confirmation of its own. Replies that don't
// fit are dropped without touching the timer, so the timeout still ends a wait that gets no usable
// answer.
constexpr UCHAR SUBTYPE_AUTH = 11;
constexpr UCHAR SUBTYPE_DEAUTH = 12;
constexpr USHORT REASON_CLASS2_FROM_UNAUTHENTICATED = 6;
// Limits the wait for sequence 4; the wait for sequence 2 uses the timeout carried in the request
// instead.
constexpr USHORT kSharedKeyReplyTimeoutMs = 1000;
constexpr UCHAR kProtectedFrameBit = 0x40;  // byte 1 of the frame control word
constexpr UCHAR IE_CHALLENGE = 16;
constexpr ULONG kFileNumber = 61;

// Vendors whose APs need the reduced HT receive set (first three address bytes, tested in this order).
constexpr UCHAR kReducedHtOuis[][3] = {
    {0x00, 0x1E, 0x58}, {0x00, 0x00, 0x11}, {0x00, 0x03, 0x7F}, {0x00, 0x40, 0xF4}, {0x00, 0x1C, 0xF0},
};

// Gives null both for a port number outside the list and for an empty slot, so each action tests
// the result before it touches the port.
PPORT PortOf(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    return Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
}

// The cancelled result is not used: an expiry that has already queued its message still reaches
// the machine, where AUTH_REQ_IDLE has no action for it.
void CancelAuthTimer(PPORT pPort) {
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pPort->Mlme.AuthTimeoutTimer, &cancelled);
}

// Ends the exchange: the machine back to idle and the status to the control machine.
void AuthConfirm(PADAPTER pAd, PPORT pPort, USHORT Status) {
    // Idle comes before the confirmation is queued, so a new request that the control machine
    // sends in answer is accepted rather than refused as a second one.
    pPort->Mlme.AuthMachine.CurrState = AUTH_REQ_IDLE;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, KX2_AUTH_CONF, sizeof(Status), &Status);
}

// Frame fields are little-endian whatever the alignment of p: 0x0102 is stored as 02 01.
void PutLe16(PUCHAR p, USHORT v) {
    p[0] = static_cast<UCHAR>(v & 0xFF);
    p[1] = static_cast<UCHAR>(v >> 8);
}

// A 26-byte deauthentication to pDA (Address 3 the AP being authenticated to); FALSE without a buffer.
bool SendDeauth(PADAPTER pAd, PPORT pPort, const UCHAR* pDA, USHORT Reason, ULONG Line) {
    PUCHAR pFrame = nullptr;
    // File number and line together name the call site, which is why the callers pass their own
    // __LINE__.
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, Line), reinterpret_cast<PVOID*>(&pFrame)) !=
        NDIS_STATUS_SUCCESS) {
        return false;
    }
    MlmeInitMgmtHeader(pAd, pPort, pFrame, SUBTYPE_DEAUTH, 0, pDA, pPort->MlmeAux.Bssid);
    PutLe16(pFrame + LENGTH_802_11, Reason);
    NdisCommonMiniportMMRequest(pAd, pFrame, LENGTH_802_11 + 2, 0);  // it keeps a copy of its own
    MlmeFreeMemory(pAd, pFrame);
    return true;
}

}  // namespace

void MlmeAuthStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    // MlmeNullAction is the default for pairs not set below, so a late reply or timeout that
    // arrives in AUTH_REQ_IDLE does nothing.
    MlmeStateMachineInit(S, Trans, MAX_AUTH_STATE, MAX_AUTH_MSG, MlmeNullAction, AUTH_REQ_IDLE, 0);
    MlmeStateMachineSetAction(S, AUTH_REQ_IDLE, KX2_MLME_AUTH_REQ, MlmeAuthReqAction);
    MlmeStateMachineSetAction(S, AUTH_WAIT_SEQ2, KX2_MLME_AUTH_REQ, MlmeAuthInvalidStateWhenAuth);
    MlmeStateMachineSetAction(S, AUTH_WAIT_SEQ2, KX2_PEER_AUTH_EVEN, MlmeAuthPeerAuthRspAtSeq2Action);
    MlmeStateMachineSetAction(S, AUTH_WAIT_SEQ2, KX2_AUTH_TIMEOUT, MlmeAuthTimeoutAction);
    MlmeStateMachineSetAction(S, AUTH_WAIT_SEQ4, KX2_MLME_AUTH_REQ, MlmeAuthInvalidStateWhenAuth);
    MlmeStateMachineSetAction(S, AUTH_WAIT_SEQ4, KX2_PEER_AUTH_EVEN, MlmeAuthPeerAuthRspAtSeq4Action);
    MlmeStateMachineSetAction(S, AUTH_WAIT_SEQ4, KX2_AUTH_TIMEOUT, MlmeAuthTimeoutAction);
}

void MlmeAuthReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOf(pAd, Elem);
    if (pPort == nullptr) return;
    UCHAR addr[MAC_ADDR_LEN] = {};
    ULONG timeout = 0;
    USHORT alg = 0;
    if (!MlmeAuthReqSanity(pAd, Elem->Msg, Elem->MsgLen, addr, &timeout, &alg)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "AUTH - MlmeAuthReqAction() sanity check failed\n");
        // Even a malformed request is confirmed, since the control machine waits for an answer.
        AuthConfirm(pAd, pPort, MLME_CONF_INVALID_FORMAT);
        return;
    }
    MLME_AUX& aux = pPort->MlmeAux;
    // Inside the block period a port whose MlmeAux.Bssid is still the last AP's is refused before
    // a frame is built or the timer is touched; other addresses go on.
    if (pAd->bCounterMeasureBlock && PlatformEqualMemory(aux.Bssid, pPort->LastBssid, MAC_ADDR_LEN)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "AUTH - refused during the WPA block period\n");
        AuthConfirm(pAd, pPort, MLME_CONF_REFUSED);
        return;
    }
    // A wait may still be running, because MlmeAuthInvalidStateWhenAuth returns the machine to
    // idle without stopping the timer. Left alone, that old expiry could end the new exchange
    // early.
    CancelAuthTimer(pPort);
    PlatformMoveMemory(aux.Bssid, addr, MAC_ADDR_LEN);
    aux.Alg = alg;

    // Cleared first so that a match from an earlier AP doesn't carry over. An address starting
    // 00:03:7F matches the third entry and sets the flag again.
    pPort->bAtherosAp = 0;
    for (const auto& oui : kReducedHtOuis) {
        if (PlatformEqualMemory(aux.Bssid, oui, 3)) {
            pPort->bAtherosAp = 1;
            break;
        }
    }

    PUCHAR pFrame = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), reinterpret_cast<PVOID*>(&pFrame)) !=
        NDIS_STATUS_SUCCESS) {
        AuthConfirm(pAd, pPort, MLME_CONF_NO_RESOURCE);
        return;
    }
    MlmeInitMgmtHeader(pAd, pPort, pFrame, SUBTYPE_AUTH, 0, addr, aux.Bssid);
    PUCHAR body = pFrame + LENGTH_802_11;
    // The body is algorithm, sequence number 1 and status 0, two bytes each. With the 24-byte
    // header this makes a frame of 30 bytes.
    PutLe16(body, alg);
    PutLe16(body + 2, 1);
    PutLe16(body + 4, 0);
    NdisCommonMiniportMMRequest(pAd, pFrame, LENGTH_802_11 + 6, 0);
    MlmeFreeMemory(pAd, pFrame);
    PlatformSetTimer(pPort, &pPort->Mlme.AuthTimeoutTimer, timeout);
    // Setting the state last is enough for the reply: it is handled by a later run of the machine,
    // never in the middle of this action.
    pPort->Mlme.AuthMachine.CurrState = AUTH_WAIT_SEQ2;
}

void MlmeAuthPeerAuthRspAtSeq2Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOf(pAd, Elem);
    if (pPort == nullptr) return;
    UCHAR addr2[MAC_ADDR_LEN] = {};
    USHORT alg = 0, seq = 0, status = 0;
    UCHAR challenge[CIPHER_TEXT_LEN] = {};
    // A frame that fails the check leaves the state and the timer as they are, so a good reply can
    // still follow.
    if (!PeerAuthSanity(pAd, Elem->Msg, Elem->MsgLen, addr2, &alg, &seq, &status, challenge)) return;
    MLME_AUX& aux = pPort->MlmeAux;
    // Both the sender and the sequence number must fit before the timer is stopped; otherwise a
    // stray frame from another station would end the wait.
    if (!PlatformEqualMemory(addr2, aux.Bssid, MAC_ADDR_LEN) || seq != 2) return;
    CancelAuthTimer(pPort);
    if (status != MLME_CONF_SUCCESS) {
        // The AP's own status code is passed on unchanged, so the control machine sees why it was
        // rejected.
        AuthConfirm(pAd, pPort, status);
        return;
    }
    // Decided by the algorithm that was requested, not by the one named in the reply.
    if (aux.Alg == AUTH_MODE_OPEN) {
        AuthConfirm(pAd, pPort, MLME_CONF_SUCCESS);
        return;
    }

    // Shared key: the challenge goes back encrypted with the default WEP key.
    PUCHAR pFrame = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), reinterpret_cast<PVOID*>(&pFrame)) !=
        NDIS_STATUS_SUCCESS) {
        AuthConfirm(pAd, pPort, MLME_CONF_NO_RESOURCE);
        return;
    }
    MlmeInitMgmtHeader(pAd, pPort, pFrame, SUBTYPE_AUTH, 0, addr2, aux.Bssid);
    pFrame[1] |= kProtectedFrameBit;
    // The mask keeps the index within the four default keys: 5 would become 1.
    const UCHAR keyId = static_cast<UCHAR>(pPort->PortCfg.DefaultKeyId & 3);
    const CIPHER_KEY& key = pPort->SharedKey[keyId];
    // Caps the stored length so that key setup never reads more than WEP_MAX_KEY_LENGTH bytes of
    // the key.
    const ULONG keyLen = key.KeyLen > WEP_MAX_KEY_LENGTH ? WEP_MAX_KEY_LENGTH : key.KeyLen;
    UCHAR iv[3];
    for (UCHAR& b : iv) b = RandomByte(pAd);
    // Six bytes of fixed fields, two for the element's id and length, then the challenge text.
    UCHAR plain[6 + 2 + CIPHER_TEXT_LEN];
    PutLe16(plain, alg);
    PutLe16(plain + 2, 3);
    PutLe16(plain + 4, 0);
    plain[6] = IE_CHALLENGE;
    plain[7] = CIPHER_TEXT_LEN;
    PlatformMoveMemory(plain + 8, challenge, CIPHER_TEXT_LEN);
    WEP_WORK_STATE work;
    PUCHAR out = pFrame + LENGTH_802_11;
    WepEncryptInit(&work, key.Key, keyId, keyLen, iv, out);
    // Encryption starts behind the IV field, so the receiver can read the IV and key number before
    // it decrypts. The fixed fields are encrypted together with the challenge, and the ICV follows
    // them directly.
    WepEncryptData(&work, plain, out + WEP_IV_FIELD_SIZE, sizeof(plain));
    WepAppendIcv(&work, out + WEP_IV_FIELD_SIZE + sizeof(plain));
    PlatformSecureZeroMemory(&work, sizeof(work));  // the RC4 state holds the key
    const ULONG len = LENGTH_802_11 + WEP_IV_FIELD_SIZE + sizeof(plain) + WEP_ICV_SIZE;
    NdisCommonMiniportMMRequest(pAd, pFrame, len, 0);
    MlmeFreeMemory(pAd, pFrame);
    PlatformSetTimer(pPort, &pPort->Mlme.AuthTimeoutTimer, kSharedKeyReplyTimeoutMs);
    pPort->Mlme.AuthMachine.CurrState = AUTH_WAIT_SEQ4;
}

void MlmeAuthPeerAuthRspAtSeq4Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOf(pAd, Elem);
    if (pPort == nullptr) return;
    UCHAR addr2[MAC_ADDR_LEN] = {};
    USHORT alg = 0, seq = 0, status = 0;
    UCHAR challenge[CIPHER_TEXT_LEN] = {};
    if (!PeerAuthSanity(pAd, Elem->Msg, Elem->MsgLen, addr2, &alg, &seq, &status, challenge)) return;
    // Sequence 4 closes the exchange whatever its status; the challenge buffer is filled only
    // because the shared check asks for one.
    if (!PlatformEqualMemory(addr2, pPort->MlmeAux.Bssid, MAC_ADDR_LEN) || seq != 4) return;
    CancelAuthTimer(pPort);
    AuthConfirm(pAd, pPort, status);
}

void MlmeAuthTimeoutAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOf(pAd, Elem);
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "AUTH - MlmeAuthTimeoutAction\n");
    AuthConfirm(pAd, pPort, MLME_CONF_AUTH_TIMEOUT);
}

// The second request ends the exchange already in progress too, because AuthConfirm sets the
// machine to idle; a reply to the first request then finds no action.
void MlmeAuthInvalidStateWhenAuth(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = PortOf(pAd, Elem);
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "AUTH - request in state %u refused\n",
             pPort->Mlme.AuthMachine.CurrState);
    AuthConfirm(pAd, pPort, MLME_CONF_REFUSED);
}

void MlmeAuthTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                  PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    // Nothing may be sent or queued once the adapter is halting or gone.
    if (KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_SURPRISE_REMOVED)) return;
    // Tells the AP to forget the half-made authentication when sequence 2 never came; a timeout in
    // AUTH_WAIT_SEQ4 is only queued. The state itself changes later, in MlmeAuthTimeoutAction.
    if (pPort->Mlme.AuthMachine.CurrState == AUTH_WAIT_SEQ2)
        MlmeAuthClass2ErrorAction(pAd, pPort, pPort->MlmeAux.Bssid);
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_AUTH, KX2_AUTH_TIMEOUT, 0, nullptr);
}

void MlmeAuthDeauthReqAction(PADAPTER pAd, ULONG PortNumber, const MLME_DISASSOC_REQ_STRUCT* pInfo) {
    PPORT pPort = PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[PortNumber] : nullptr;
    if (pPort == nullptr || pInfo == nullptr) return;
    const USHORT status =
        SendDeauth(pAd, pPort, pInfo->Addr, pInfo->Reason, __LINE__) ? MLME_CONF_SUCCESS : MLME_CONF_NO_RESOURCE;
    // An exchange in progress is given up whether or not the frame could be sent, and the
    // confirmation below goes out in both cases.
    pPort->Mlme.AuthMachine.CurrState = AUTH_REQ_IDLE;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, KX2_DEAUTH_CONF, sizeof(status), &status);
}

void MlmeAuthClass2ErrorAction(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr) {
    if (pPort == nullptr || pAddr == nullptr) return;
    // The result is ignored: no one waits for a confirmation of this frame.
    SendDeauth(pAd, pPort, pAddr, REASON_CLASS2_FROM_UNAUTHENTICATED, __LINE__);
}
