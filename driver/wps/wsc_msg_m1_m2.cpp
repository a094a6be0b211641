// The first registration messages: M1 (enrollee), M2 and M2D (registrar), and the session keys both sides
// derive from the Diffie-Hellman exchange.
#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/dh.h"
#include "driver/security/crypto/hmac_sha256.h"
#include "driver/security/crypto/sha256.h"
#include "driver/security/crypto/wsc_crypto.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kKdfLabel[] = "Wi-Fi Easy and Secure Key Derivation";
constexpr ULONG kKdfLabelLength = sizeof(kKdfLabel) - 1;  // 36, no NUL
// 640 bits are 80 bytes: 32 for AuthKey, 16 for KeyWrapKey at offset 32, and 32 for Emsk at offset
// 48. WscComputeSessionKeys cuts the output at these offsets.
constexpr ULONG kKdfBits = 640;
constexpr UCHAR kMultiplePbcSessions = WSC_ERROR_MULTI_PBC_DETECTED;

// M1 and M2 use this to see whether their own public key has been filled in before they build
// anything.
bool AllZero(const UCHAR* p, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

void CopyMessage(WSC_MESSAGE* pDst, const WSC_MSG_WRITER& w) {
    // A message too long for the record is stored as length 0, not cut short, because a truncated
    // copy would give a wrong Authenticator later.
    pDst->Length = w.Length <= sizeof(pDst->Data) ? w.Length : 0;
    PlatformMoveMemory(pDst->Data, w.pBuf, pDst->Length);
}

// The device attributes M2 and M2D share, from Manufacturer to OS Version (strings with their NUL in M2D).
void PutRegistrarDevice(WSC_MSG_WRITER* pW, const WSC_DEV_INFO& d, BOOLEAN bNul, USHORT ConfigError) {
    WscPutString(pW, WSC_ID_MANUFACTURER, d.Manufacturer, sizeof(d.Manufacturer), bNul);
    WscPutString(pW, WSC_ID_MODEL_NAME, d.ModelName, sizeof(d.ModelName), bNul);
    WscPutString(pW, WSC_ID_MODEL_NUMBER, d.ModelNumber, sizeof(d.ModelNumber), bNul);
    WscPutString(pW, WSC_ID_SERIAL_NUM, d.SerialNumber, sizeof(d.SerialNumber), bNul);
    WscPutAttr(pW, WSC_ID_PRIMARY_DEVICE_TYPE, d.PriDeviceType, sizeof(d.PriDeviceType));
    WscPutString(pW, WSC_ID_DEVICE_NAME, d.DeviceName, sizeof(d.DeviceName), bNul);
    WscPutAttr8(pW, WSC_ID_RF_BAND, d.RfBand);
    // The 16-bit fields of WSC_DEV_INFO are already in wire order and go out as raw bytes.
    // ConfigError arrives as a host-order value, so it takes WscPutAttr16; mixing the two would
    // swap the bytes on a little-endian machine.
    WscPutAttr(pW, WSC_ID_ASSOC_STATE, &d.AssocState, 2);
    WscPutAttr16(pW, WSC_ID_CONFIG_ERROR, ConfigError);
    WscPutAttr(pW, WSC_ID_DEVICE_PWD_ID, &d.DevPwdId, 2);
    WscPutAttr(pW, WSC_ID_OS_VERSION, d.OsVersion, sizeof(d.OsVersion));
}

// Version to Config Methods of M2 and M2D; the public key only in M2.
void PutRegistrarHead(WSC_MSG_WRITER* pW, const REG_DATA& r, UCHAR MsgType, bool withKey) {
    const WSC_DEV_INFO& d = r.RegistrarInfo;
    WscPutAttr8(pW, WSC_ID_VERSION, d.Version);
    WscPutAttr8(pW, WSC_ID_MSG_TYPE, MsgType);
    WscPutAttr(pW, WSC_ID_ENROLLEE_NONCE, r.EnrolleeNonce, WSC_NONCE_LEN);
    WscPutAttr(pW, WSC_ID_REGISTRAR_NONCE, r.RegistrarNonce, WSC_NONCE_LEN);
    WscPutAttr(pW, WSC_ID_UUID_R, d.Uuid, sizeof(d.Uuid));
    // M2D ends without an agreement on keys, so it has no use for the registrar's public key.
    if (withKey) WscPutAttr(pW, WSC_ID_PUBLIC_KEY, r.Pkr, WSC_DH_KEY_LEN);
    WscPutAttr(pW, WSC_ID_AUTH_TYPE_FLAGS, &d.AuthTypeFlags, 2);
    WscPutAttr(pW, WSC_ID_ENCR_TYPE_FLAGS, &d.EncrTypeFlags, 2);
    WscPutAttr8(pW, WSC_ID_CONN_TYPE_FLAGS, d.ConnTypeFlags);
    WscPutAttr(pW, WSC_ID_CONFIG_METHODS, &d.ConfigMethods, 2);
}

}  // namespace

// Overflow is the only reason for FALSE. WscSendMessage is given a length but no buffer, and the
// senders here write into the session's WscMsgBuf; the external registrar's event gets the
// writer's buffer itself.
BOOLEAN WscFinishMessage(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, WSC_MSG_WRITER* pW) {
    if (pW->bOverflow) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "%s: message too long, not sent\n", __func__);
        return FALSE;
    }
    if (pPort->WscControl.WscConfigMode == WSC_EXTERNAL_REGISTRAR) {
        ZPMPSetExtRegMessageEvent(pAd, pPort, 7, pW->pBuf, pW->Length);
    } else {
        WscSendMessage(pAd, pPort, Id, Elem, pW->Length);
    }
    return TRUE;
}

// Derives AuthKey, KeyWrapKey and Emsk from the Diffie-Hellman secret, both nonces and the
// enrollee's MAC address. All of these, and the peer's public key, must be in RegData before the
// call; both sides get the same keys only from identical inputs.
BOOLEAN WscComputeSessionKeys(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    REG_DATA& r = pPort->WscControl.RegData;
    const bool enrollee = pPort->WscControl.WscConfigMode == WSC_ENROLLEE;
    ULONG secretLen = 0;
    // The own private key is combined with the other side's public key: Pkr for an enrollee, Pke
    // for either kind of registrar.
    const NTSTATUS s = DhComputeSharedSecret(r.DhPrivateKey, sizeof(r.DhPrivateKey), enrollee ? r.Pkr : r.Pke,
                                             WSC_DH_KEY_LEN, r.DhSharedSecret, &secretLen);
    if (!NT_SUCCESS(s)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "%s: the peer's public key is refused\n", __func__);
        // Keys of an earlier exchange must not stay usable after the peer's key was refused, so
        // all three are cleared before FALSE is returned.
        PlatformZeroMemory(r.AuthKey, sizeof(r.AuthKey));
        PlatformZeroMemory(r.KeyWrapKey, sizeof(r.KeyWrapKey));
        PlatformZeroMemory(r.Emsk, sizeof(r.Emsk));
        return FALSE;
    }
    UCHAR dhKey[32];
    // The hash covers the whole DhSharedSecret field, not just secretLen bytes.
    Sha256(dhKey, r.DhSharedSecret, sizeof(r.DhSharedSecret));
    UCHAR kdkInput[WSC_NONCE_LEN + MAC_ADDR_LEN + WSC_NONCE_LEN];
    // The order is enrollee nonce, enrollee MAC, registrar nonce, whichever side computes it.
    // Putting the own nonce first would give the two sides different keys.
    PlatformMoveMemory(kdkInput, r.EnrolleeNonce, WSC_NONCE_LEN);
    PlatformMoveMemory(kdkInput + WSC_NONCE_LEN, r.EnrolleeInfo.MacAddr, MAC_ADDR_LEN);
    PlatformMoveMemory(kdkInput + WSC_NONCE_LEN + MAC_ADDR_LEN, r.RegistrarNonce, WSC_NONCE_LEN);
    UCHAR kdk[32];
    HmacSha256(dhKey, sizeof(dhKey), kdkInput, sizeof(kdkInput), kdk, sizeof(kdk));
    UCHAR keys[WSC_KDF_OUTPUT_SIZE];
    // The label is passed without its terminating NUL; counting the NUL would change every derived
    // byte.
    WscDeriveKey(kdk, sizeof(kdk), kKdfLabel, kKdfLabelLength, keys, kKdfBits);
    PlatformMoveMemory(r.AuthKey, keys, sizeof(r.AuthKey));
    PlatformMoveMemory(r.KeyWrapKey, keys + 32, sizeof(r.KeyWrapKey));
    PlatformMoveMemory(r.Emsk, keys + 48, sizeof(r.Emsk));
    // These locals are dead after this point, and an ordinary clear could be optimised away. The
    // nonces and MAC address in kdkInput travel openly in the messages, so that buffer is left
    // alone.
    PlatformSecureZeroMemory(dhKey, sizeof(dhKey));
    PlatformSecureZeroMemory(kdk, sizeof(kdk));
    PlatformSecureZeroMemory(keys, sizeof(keys));
    return TRUE;
}

void WscSendMessageM1(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    const REG_DATA& r = wsc.RegData;
    const WSC_DEV_INFO& d = r.EnrolleeInfo;
    if (AllZero(r.Pke, sizeof(r.Pke))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "%s: no key of this session, M1 not sent\n", __func__);
        return;
    }
    WSC_MSG_WRITER w;
    WscWriterInit(&w, wsc.WscSession.WscMsgBuf, sizeof(wsc.WscSession.WscMsgBuf));
    WscPutAttr8(&w, WSC_ID_VERSION, d.Version);
    WscPutAttr8(&w, WSC_ID_MSG_TYPE, WSC_MSG_M1);
    WscPutAttr(&w, WSC_ID_UUID_E, d.Uuid, sizeof(d.Uuid));
    WscPutAttr(&w, WSC_ID_MAC_ADDR, d.MacAddr, sizeof(d.MacAddr));
    WscPutAttr(&w, WSC_ID_ENROLLEE_NONCE, r.EnrolleeNonce, WSC_NONCE_LEN);
    WscPutAttr(&w, WSC_ID_PUBLIC_KEY, r.Pke, WSC_DH_KEY_LEN);
    WscPutAttr(&w, WSC_ID_AUTH_TYPE_FLAGS, &d.AuthTypeFlags, 2);
    WscPutAttr(&w, WSC_ID_ENCR_TYPE_FLAGS, &d.EncrTypeFlags, 2);
    WscPutAttr8(&w, WSC_ID_CONN_TYPE_FLAGS, d.ConnTypeFlags);
    WscPutAttr(&w, WSC_ID_CONFIG_METHODS, &d.ConfigMethods, 2);
    WscPutAttr8(&w, WSC_ID_SC_STATE, d.ScState);
    WscPutString(&w, WSC_ID_MANUFACTURER, d.Manufacturer, sizeof(d.Manufacturer), FALSE);
    WscPutString(&w, WSC_ID_MODEL_NAME, d.ModelName, sizeof(d.ModelName), FALSE);
    WscPutString(&w, WSC_ID_MODEL_NUMBER, d.ModelNumber, sizeof(d.ModelNumber), FALSE);
    WscPutString(&w, WSC_ID_SERIAL_NUM, d.SerialNumber, sizeof(d.SerialNumber), FALSE);
    WscPutAttr(&w, WSC_ID_PRIMARY_DEVICE_TYPE, d.PriDeviceType, sizeof(d.PriDeviceType));
    WscPutString(&w, WSC_ID_DEVICE_NAME, d.DeviceName, sizeof(d.DeviceName), FALSE);
    WscPutAttr8(&w, WSC_ID_RF_BAND, d.RfBand);
    WscPutAttr(&w, WSC_ID_ASSOC_STATE, &d.AssocState, 2);
    WscPutAttr(&w, WSC_ID_DEVICE_PWD_ID, &d.DevPwdId, 2);
    WscPutAttr(&w, WSC_ID_CONFIG_ERROR, &d.ConfigError, 2);
    WscPutAttr(&w, WSC_ID_OS_VERSION, d.OsVersion, sizeof(d.OsVersion));
    WscPutVersion2Ext(pAd, &w, d.Version2);
    // Checked before the copies, so a message that did not fit leaves LastTxMsg, PrevTxMsg and the
    // status as they were.
    if (w.bOverflow) return;
    // M1 carries no Authenticator, as no shared keys exist yet. It is still recorded here because
    // a later Authenticator covers the last message sent.
    CopyMessage(&wsc.LastTxMsg, w);
    CopyMessage(&wsc.PrevTxMsg, w);
    // The result can be ignored, since the overflow test above has already excluded the one case
    // that returns FALSE.
    WscFinishMessage(pAd, pPort, Id, Elem, &w);
    wsc.WscStatus = STATUS_WSC_EAP_M1_SENT;
}

void WscSendMessageM2(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    REG_DATA& r = wsc.RegData;
    const WSC_DEV_INFO& d = r.RegistrarInfo;
    if (AllZero(r.Pkr, sizeof(r.Pkr))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "%s: no key of this session, M2 not sent\n", __func__);
        return;
    }
    WSC_MSG_WRITER w;
    WscWriterInit(&w, wsc.WscSession.WscMsgBuf, sizeof(wsc.WscSession.WscMsgBuf));
    PutRegistrarHead(&w, r, WSC_MSG_M2, true);
    PutRegistrarDevice(&w, d, FALSE, WscLoadBe16(&d.ConfigError));
    WscPutVersion2Ext(pAd, &w, d.Version2);
    if (w.bOverflow) return;
    // The keys are derived before the Authenticator is appended, because that is computed with
    // AuthKey. If the peer's key is refused, M2 is not sent and the status does not change.
    if (!WscComputeSessionKeys(pAd, pPort)) return;
    // PrevTxMsg gets the message as it stands without the Authenticator. LastTxMsg is not set
    // here, because WscAppendAuthenticator fills it.
    CopyMessage(&wsc.PrevTxMsg, w);
    WscAppendAuthenticator(pPort, &w);
    // The Authenticator adds 4 + 8 = 12 bytes after the earlier overflow test, so the message may
    // only now have outgrown the buffer; then neither the MAC address nor the status is updated.
    if (!WscFinishMessage(pAd, pPort, Id, Elem, &w)) return;
    if (wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR) {
        PlatformMoveMemory(wsc.ExtRegEnrMAC, r.EnrolleeInfo.MacAddr, MAC_ADDR_LEN);
    }
    wsc.WscStatus = STATUS_WSC_EAP_M2_SENT;
}

void WscSendMessageM2D(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    const REG_DATA& r = wsc.RegData;
    const WSC_DEV_INFO& d = r.RegistrarInfo;
    // An external registrar that found conflicting push-button enrollees reports this in place of
    // the stored error. The status has to be read here, since the end of this function overwrites
    // it with STATUS_WSC_EAP_M2D_SENT.
    const USHORT configError =
        wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR && wsc.WscStatus == STATUS_WSC_PBC_UUID_CONFLICT
            ? kMultiplePbcSessions
            : WscLoadBe16(&d.ConfigError);
    WSC_MSG_WRITER w;
    WscWriterInit(&w, wsc.WscSession.WscMsgBuf, sizeof(wsc.WscSession.WscMsgBuf));
    PutRegistrarHead(&w, r, WSC_MSG_M2D, false);
    PutRegistrarDevice(&w, d, TRUE, configError);
    WscPutVersion2Ext(pAd, &w, d.Version2);
    if (w.bOverflow) return;
    // No Authenticator is added to M2D, so LastTxMsg is filled directly, unlike in M2, and no
    // session keys are derived.
    CopyMessage(&wsc.LastTxMsg, w);
    CopyMessage(&wsc.PrevTxMsg, w);
    WscFinishMessage(pAd, pPort, Id, Elem, &w);
    wsc.WscStatus = STATUS_WSC_EAP_M2D_SENT;
}
