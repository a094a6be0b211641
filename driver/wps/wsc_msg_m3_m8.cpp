// The registration messages M3 to M8: the PIN halves' PSKs and hash commitments, the Encrypted Settings
// with their Key Wrap Authenticator, and the credentials of M8.
#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/hmac_sha256.h"
#include "driver/security/crypto/wsc_crypto.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/trace/trace.h"

namespace {

// The IV is sent in front of the ciphertext in the same attribute, so a cipher buffer needs these
// 16 bytes on top of the ciphertext itself.
constexpr ULONG kIvLength = 16;
// 12 bytes: a 4-byte header and 8 bytes of HMAC. In M4 to M7 the plaintext is a 20-byte nonce
// attribute plus these 12, so 32 of the 64 bytes of kShortPlain are used.
constexpr ULONG kKwaAttrLength = WSC_ATTR_HEADER_LEN + 8;
constexpr ULONG kShortPlain = 64;    // a nonce attribute and the Key Wrap Authenticator, with room
constexpr ULONG kShortCipher = 128;  // IV and the ciphertext of kShortPlain
constexpr ULONG kMaxKeyIndex = 3;
constexpr ULONG kMaxSsid = 32;
constexpr ULONG kMaxKey = 64;

// The Version, Message Type and nonce every message from M3 on begins with.
void PutHead(WSC_MSG_WRITER* pW, const WSC_DEV_INFO& own, UCHAR MsgType, USHORT NonceType, const UCHAR* pNonce) {
    // No result is tested here; an attribute that does not fit shows in bOverflow, which Close
    // tests before it records or sends.
    WscPutAttr8(pW, WSC_ID_VERSION, own.Version);
    WscPutAttr8(pW, WSC_ID_MSG_TYPE, MsgType);
    WscPutAttr(pW, NonceType, pNonce, WSC_NONCE_LEN);
}

// The records (PrevTxMsg the previous message, LastTxMsg this one), the Authenticator and the send; the
// status is set once the message left.
void Close(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, WSC_MSG_WRITER* pW,
           const WSC_DEV_INFO& own, WSC_STATUS Status) {
    WSC_CTRL& wsc = pPort->WscControl;
    WscPutVersion2Ext(pAd, pW, own.Version2);
    if (pW->bOverflow) return;
    // Must run while LastTxMsg still holds the earlier message; after the calls below both records
    // would hold this one. An overflowed message has returned by now and leaves records and status
    // alone.
    PlatformMoveMemory(&wsc.PrevTxMsg, &wsc.LastTxMsg, sizeof(wsc.PrevTxMsg));
    WscAppendAuthenticator(pPort, pW);
    if (WscFinishMessage(pAd, pPort, Id, Elem, pW)) wsc.WscStatus = Status;
}

// M4 to M7: head, Encrypted Settings holding one secret nonce attribute, Version2 extension, Authenticator.
void SendNonceMessage(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, bool enrollee, UCHAR MsgType,
                      USHORT SecretType, const UCHAR* pSecret, const UCHAR* pHash1, const UCHAR* pHash2,
                      WSC_STATUS Status) {
    WSC_CTRL& wsc = pPort->WscControl;
    const REG_DATA& r = wsc.RegData;
    const WSC_DEV_INFO& own = enrollee ? r.EnrolleeInfo : r.RegistrarInfo;
    WSC_MSG_WRITER w;
    WscWriterInit(&w, wsc.WscSession.WscMsgBuf, sizeof(wsc.WscSession.WscMsgBuf));
    // Each side echoes the other's nonce, and RecvMiddle on the far end compares it with the nonce
    // that side made itself.
    if (enrollee) {
        PutHead(&w, own, MsgType, WSC_ID_REGISTRAR_NONCE, r.RegistrarNonce);
    } else {
        PutHead(&w, own, MsgType, WSC_ID_ENROLLEE_NONCE, r.EnrolleeNonce);
    }
    // Only M4 passes hashes. pHash2 is read whenever pHash1 is set, so the two must be given
    // together.
    if (pHash1 != nullptr) {
        WscPutAttr(&w, WSC_ID_R_HASH1, pHash1, 32);
        WscPutAttr(&w, WSC_ID_R_HASH2, pHash2, 32);
    }
    UCHAR plain[kShortPlain];
    UCHAR cipher[kShortCipher];
    WSC_MSG_WRITER p;
    WscWriterInit(&p, plain, sizeof(plain));
    WscPutAttr(&p, SecretType, pSecret, 16);
    // p.Length is 20 here. The call appends the Key Wrap Authenticator inside plain, hence the
    // full capacity as an argument, and plain is cleared before ok is tested so that a failure
    // leaves no secret nonce on the stack.
    const BOOLEAN ok = WscPutEncryptedSettings(pAd, pPort, &w, plain, p.Length, sizeof(plain), cipher, sizeof(cipher));
    PlatformSecureZeroMemory(plain, sizeof(plain));
    if (!ok) return;
    Close(pAd, pPort, Id, Elem, &w, own, Status);
}

// One credential's settings attributes (entry e of the table); the entry is brought within its limits.
void PutCredentialSettings(PPORT pPort, WSC_MSG_WRITER* pW, WSC_PROFILE& e) {
    WSC_CTRL& wsc = pPort->WscControl;
    if (e.ProfileMark == 0) e.ProfileMark = 1;
    WscPutAttr8(pW, WSC_ID_NW_INDEX, 1);
    // The limit is stored in the entry before the length is used, so profile and message agree: a
    // length of 40 becomes 32 in both.
    if (e.SSID.SsidLength > kMaxSsid) e.SSID.SsidLength = kMaxSsid;
    WscPutAttr(pW, WSC_ID_SSID, e.SSID.Ssid, e.SSID.SsidLength);
    WscPutAttr16(pW, WSC_ID_AUTH_TYPE, static_cast<USHORT>(e.AuthType));
    WscPutAttr16(pW, WSC_ID_ENCR_TYPE, static_cast<USHORT>(e.EncrType));
    if (e.KeyIndex > kMaxKeyIndex) e.KeyIndex = 0;
    WscPutAttr8(pW, WSC_ID_NW_KEY_INDEX, 1);
    if (e.KeyLength > kMaxKey) e.KeyLength = kMaxKey;
    WscPutAttr(pW, WSC_ID_NW_KEY, e.Key, e.KeyLength);
    const UCHAR* pMac = wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR ? wsc.WscProfile.Profile[0].MacAddr
                                                                    : wsc.RegData.EnrolleeInfo.MacAddr;
    WscPutAttr(pW, WSC_ID_MAC_ADDR, pMac, MAC_ADDR_LEN);
    // Stored only after the attribute is written, because for an external registrar pMac may point
    // into this very entry; done earlier, the message would carry the enrollee's address instead
    // of the profile's.
    PlatformMoveMemory(e.MacAddr, wsc.RegData.EnrolleeInfo.MacAddr, MAC_ADDR_LEN);
}

// Writes the length of an attribute opened at Offset to cover everything after its header.
void CloseAttribute(WSC_MSG_WRITER* pW, ULONG Offset) {
    if (pW->bOverflow) return;
    // The length goes in high byte first. An attribute opened at 0 with the writer now at 304
    // gives 304 - 0 - 4 = 300, written as 0x01 0x2C.
    const ULONG len = pW->Length - Offset - WSC_ATTR_HEADER_LEN;
    pW->pBuf[Offset + 2] = static_cast<UCHAR>(len >> 8);
    pW->pBuf[Offset + 3] = static_cast<UCHAR>(len);
}

}  // namespace

// Sender and receiver share this function, so a commitment sent in M3 or M4 can be recomputed once
// its secret nonce arrives. The order is fixed: nonce at 0, PSK at 16, the enrollee's public key
// at 32, the registrar's at 224. Swapping any two breaks the match with the peer. pOut must hold
// 32 bytes.
void WscHashCommitment(const REG_DATA& r, const UCHAR* pNonce, const UCHAR* pPsk, PUCHAR pOut) {
    constexpr ULONG kHashInput = 16 + 16 + 2 * WSC_DH_KEY_LEN;  // 416
    UCHAR in[kHashInput];
    PlatformMoveMemory(in, pNonce, 16);
    PlatformMoveMemory(in + 16, pPsk, 16);
    PlatformMoveMemory(in + 32, r.Pke, WSC_DH_KEY_LEN);
    PlatformMoveMemory(in + 32 + WSC_DH_KEY_LEN, r.Pkr, WSC_DH_KEY_LEN);
    HmacSha256(r.AuthKey, sizeof(r.AuthKey), in, sizeof(in), pOut, 32);
    // Only the nonce and the PSK are secret; the rest of the buffer is public keys.
    PlatformSecureZeroMemory(in, 32);
}

// Builds IV and ciphertext in pScratch and adds them to pW as one attribute. pPlain is changed:
// the Key Wrap Authenticator is appended to it, so the caller clears the buffer. FALSE can come
// without bOverflow (no random bytes, no ciphertext), so the caller must test the result and not
// just the writer.
BOOLEAN WscPutEncryptedSettings(PADAPTER pAd, PPORT pPort, WSC_MSG_WRITER* pW, PUCHAR pPlain, ULONG PlainLength,
                                ULONG PlainCapacity, PUCHAR pScratch, ULONG ScratchCapacity) {
    const REG_DATA& r = pPort->WscControl.RegData;
    // PlainLength is compared first, because the unsigned subtraction after it would wrap if the
    // length exceeded the capacity.
    if (PlainLength > PlainCapacity || PlainCapacity - PlainLength < kKwaAttrLength || ScratchCapacity < kIvLength) {
        pW->bOverflow = TRUE;
        return FALSE;
    }
    UCHAR kwa[8];
    HmacSha256(r.AuthKey, sizeof(r.AuthKey), pPlain, PlainLength, kwa, sizeof(kwa));
    // This writer continues behind the existing plaintext. The HMAC above was taken first, as it
    // covers just what precedes its own attribute.
    WSC_MSG_WRITER p{pPlain, PlainCapacity, PlainLength, FALSE};
    WscPutAttr(&p, WSC_ID_KEY_WRAP_AUTH, kwa, sizeof(kwa));
    if (!WscRandomBytes(pScratch, kIvLength)) return FALSE;
    // Without its work buffer the cipher gives nothing, and the message is abandoned.
    ULONG cipherLen = 0;
    WscEncryptData(pAd, pPlain, p.Length, r.KeyWrapKey, pScratch, pScratch + kIvLength, ScratchCapacity - kIvLength,
                   &cipherLen);
    if (cipherLen == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "%s: no ciphertext, the message is not sent\n", __func__);
        return FALSE;
    }
    WscPutAttr(pW, WSC_ID_ENCR_SETTINGS, pScratch, kIvLength + cipherLen);
    return pW->bOverflow ? FALSE : TRUE;
}

// Needs AuthKey, so the session keys must exist already. A half of 4 hashes PinCode bytes 0-3 into
// Psk1 and 4-7 into Psk2; a half of 2 hashes 0-1 and 2-3. Both sides run this, the enrollee for M3
// and the registrar for M4, and the PSKs are used again when later messages are checked.
void WscComputePsk(PPORT pPort) {
    REG_DATA& r = pPort->WscControl.RegData;
    const ULONG half = r.PinHalfLen;
    if (half != 4 && half != 2) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "Error: PIN code Length(%u) is wrong!!!!!!!!!\n", half);
        HmacSha256(r.AuthKey, sizeof(r.AuthKey), r.PinCode, 0, r.Psk1, sizeof(r.Psk1));
        PlatformZeroMemory(r.Psk2, sizeof(r.Psk2));
        return;
    }
    HmacSha256(r.AuthKey, sizeof(r.AuthKey), r.PinCode, half, r.Psk1, sizeof(r.Psk1));
    HmacSha256(r.AuthKey, sizeof(r.AuthKey), r.PinCode + half, half, r.Psk2, sizeof(r.Psk2));
}

// Commits the enrollee to both PIN halves without revealing Es1 or Es2; these follow in M5 and M7
// and must not change in between, or the registrar's check of the hashes fails.
void WscSendMessageM3(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    REG_DATA& r = wsc.RegData;
    WscComputePsk(pPort);
    WscHashCommitment(r, r.Es1, r.Psk1, r.EHash1);
    WscHashCommitment(r, r.Es2, r.Psk2, r.EHash2);
    WSC_MSG_WRITER w;
    WscWriterInit(&w, wsc.WscSession.WscMsgBuf, sizeof(wsc.WscSession.WscMsgBuf));
    PutHead(&w, r.EnrolleeInfo, WSC_MSG_M3, WSC_ID_REGISTRAR_NONCE, r.RegistrarNonce);
    WscPutAttr(&w, WSC_ID_E_HASH1, r.EHash1, sizeof(r.EHash1));
    WscPutAttr(&w, WSC_ID_E_HASH2, r.EHash2, sizeof(r.EHash2));
    Close(pAd, pPort, Id, Elem, &w, r.EnrolleeInfo, STATUS_WSC_EAP_M3_SENT);
}

// Commits to both halves and at once reveals Rs1, so the enrollee can check the first half. The
// PSKs computed here also serve the checks of M5 and M7.
void WscSendMessageM4(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    REG_DATA& r = pPort->WscControl.RegData;
    WscComputePsk(pPort);
    WscHashCommitment(r, r.Rs1, r.Psk1, r.RHash1);
    WscHashCommitment(r, r.Rs2, r.Psk2, r.RHash2);
    SendNonceMessage(pAd, pPort, Id, Elem, false, WSC_MSG_M4, WSC_ID_R_SNONCE1, r.Rs1, r.RHash1, r.RHash2,
                     STATUS_WSC_EAP_M4_SENT);
}

// Reveals Es1, which the registrar tests against the EHash1 it kept from M3. M6 and M7 do the same
// for the second half with Rs2 and Es2.
void WscSendMessageM5(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    const REG_DATA& r = pPort->WscControl.RegData;
    SendNonceMessage(pAd, pPort, Id, Elem, true, WSC_MSG_M5, WSC_ID_E_SNONCE1, r.Es1, nullptr, nullptr,
                     STATUS_WSC_EAP_M5_SENT);
}

void WscSendMessageM6(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    const REG_DATA& r = pPort->WscControl.RegData;
    SendNonceMessage(pAd, pPort, Id, Elem, false, WSC_MSG_M6, WSC_ID_R_SNONCE2, r.Rs2, nullptr, nullptr,
                     STATUS_WSC_EAP_M6_SENT);
}

void WscSendMessageM7(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    const REG_DATA& r = pPort->WscControl.RegData;
    SendNonceMessage(pAd, pPort, Id, Elem, true, WSC_MSG_M7, WSC_ID_E_SNONCE2, r.Es2, nullptr, nullptr,
                     STATUS_WSC_EAP_M7_SENT);
}

void WscSendMessageM8(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    WSC_SESSION& s = wsc.WscSession;
    const REG_DATA& r = wsc.RegData;
    const bool goRegistrar = pPort->P2PCfg.P2PConnectState == P2P_WPS_REGISTRA;
    const bool external = wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR;
    if (wsc.WscConfigMode == WSC_REGISTRAR) {
        if (goRegistrar) {
            WscAutoGenProfile(pAd, pPort);
        } else if (wsc.WscProfile.ProfileCount == 0 &&
                   !(wsc.bConfiguredAPEnrollee == 1 && wsc.WscM7Profile.ProfileCount == 1)) {
            WscAutoGenProfile(pAd, pPort);
        }
    }
    WSC_MSG_WRITER p;
    WscWriterInit(&p, s.PlainTextBuf, sizeof(s.PlainTextBuf));
    const ULONG outer = p.Length;
    // Opened with length 0 and patched by CloseAttribute. An external registrar wraps all profiles
    // in one Credential, goRegistrar wraps each one, and otherwise the attributes stand bare.
    // ReadCredentials accepts these forms because it starts an entry at the Network Index and not
    // at the Credential.
    if (external) WscPutAttr(&p, WSC_ID_CREDENTIAL, nullptr, 0);
    const ULONG count =
        wsc.WscProfile.ProfileCount <= WSC_MAX_PROFILES ? wsc.WscProfile.ProfileCount : WSC_MAX_PROFILES;
    for (ULONG i = 0; i < count; ++i) {
        const ULONG inner = p.Length;
        if (goRegistrar) WscPutAttr(&p, WSC_ID_CREDENTIAL, nullptr, 0);
        PutCredentialSettings(pPort, &p, wsc.WscProfile.Profile[i]);
        if (goRegistrar) CloseAttribute(&p, inner);
    }
    if (external) CloseAttribute(&p, outer);
    if (p.bOverflow) return;
    WSC_MSG_WRITER w;
    WscWriterInit(&w, s.WscMsgBuf, sizeof(s.WscMsgBuf));
    PutHead(&w, r.RegistrarInfo, WSC_MSG_M8, WSC_ID_ENROLLEE_NONCE, r.EnrolleeNonce);
    const BOOLEAN ok = WscPutEncryptedSettings(pAd, pPort, &w, s.PlainTextBuf, p.Length, sizeof(s.PlainTextBuf),
                                               s.CipherTextBuf, sizeof(s.CipherTextBuf));
    PlatformZeroMemory(s.PlainTextBuf, sizeof(s.PlainTextBuf));
    if (!ok) return;
    Close(pAd, pPort, Id, Elem, &w, r.RegistrarInfo, STATUS_WSC_EAP_M8_SENT);
}
