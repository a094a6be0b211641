// The checks of received registration messages (M1 to M8, M2D), the readers of their Encrypted Settings and
// the credentials of M8. Every attribute is taken only whole (its length within what is left of the
// message) and only at the size of the field it goes into; an M8 is taken into WscProfile only once it
// has passed every check, so a refused M8 leaves the credentials held before.
#include "driver/byte_order.h"
#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/hmac_sha256.h"
#include "driver/security/crypto/wsc_crypto.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/trace/trace.h"

namespace {

// The EAP packet starts at offset 36 of the frame: its length field is at 38, and 36 + 14 = 50 is
// where the message begins. These offsets must change together.
constexpr ULONG kEapWscHeader = 14;         // code, identifier, length, type, vendor id and type, op-code, flags
constexpr ULONG kOffEapLen = 38;            // EAP Length (after the 802.11 header, LLC/SNAP, EAPOL header)
constexpr ULONG kOffFlags = 49;             // WSC flags
constexpr ULONG kOffMessage = 50;           // the message, or the length field before it
constexpr ULONG kRegistrarMaxMsg = 2047;    // M1, M3, M5, M7
// After the 14 header bytes this leaves a message of at most 1,998 bytes.
constexpr ULONG kEnrolleeMaxEapLen = 2012;  // M2, M4, M6, M8: a longer packet is cut
constexpr ULONG kExtRegMsgOffset = offsetof(WSC_EXTREG_MESSAGE, Data);
constexpr ULONG kExtRegMsgMax = offsetof(WSC_EXTREG_MESSAGE, DataLength) - kExtRegMsgOffset;  // 1,025
constexpr ULONG kExtRegLenOffset = offsetof(WSC_EXTREG_MESSAGE, DataLength);
static_assert(kExtRegMsgMax == 1025);
constexpr ULONG kAuthAttrLen = WSC_ATTR_HEADER_LEN + WSC_AUTHENTICATOR_LEN;  // 12
constexpr ULONG kIvLen = 16;
// The IV takes 16 bytes, so 17 is the least that leaves any ciphertext.
constexpr ULONG kMinEncrSettings = 17;
constexpr ULONG kMaxEncrSettings = 1024;
constexpr ULONG kHashLen = 32;
// Compared with Version2 values, one byte with the major number in the high half: 0x20 stands for
// 2.0.
constexpr UCHAR kVersion2Threshold = 0x20;
constexpr ULONG kEncrWep = 0x0002;
constexpr ULONG kMaxSsid = 32;
constexpr ULONG kMaxKey = 64;

// Where the message of a received frame or external-registrar record lies. MaxEapLen: the EAP Length is
// first cut to it (0: no cut, a longer message is refused). FALSE: no message (too long, or an EAP Length
// below its own header).
bool LocateMessage(const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg, ULONG MaxEapLen, const UCHAR** ppMsg,
                   ULONG* pLen) {
    if (pExtRegMsg != nullptr) {
        // The record keeps its length little-endian, unlike the EAP length below. 1,025 is
        // accepted, 1,026 is refused.
        const ULONG len = KxGetLe16(pExtRegMsg + kExtRegLenOffset);
        if (len > kExtRegMsgMax) return false;  // beyond what the record holds
        *ppMsg = pExtRegMsg + kExtRegMsgOffset;
        *pLen = len;
        return true;
    }
    if (Elem == nullptr) return false;
    const ULONG frameLen = Elem->MsgLen <= sizeof(Elem->Msg) ? Elem->MsgLen : sizeof(Elem->Msg);
    // With 50 bytes present, the length field at 38 and the flags at 49 can be read without
    // further checks.
    if (frameLen < kOffMessage) return false;
    ULONG eapLen = KxGetBe16(Elem->Msg + kOffEapLen);
    // The enrollee side cuts and goes on: an EAP Length of 2,500 becomes 2,012 and the message
    // 1,998 bytes. The registrar side passes 0 and refuses more than 2,047 instead.
    if (MaxEapLen != 0 && eapLen > MaxEapLen) eapLen = MaxEapLen;
    if (eapLen < kEapWscHeader) return false;
    ULONG msgLen = eapLen - kEapWscHeader;
    if (MaxEapLen == 0 && msgLen > kRegistrarMaxMsg) return false;
    ULONG from = kOffMessage;
    const UCHAR flags = Elem->Msg[kOffFlags];
    if ((flags & WSC_FLAG_LF) != 0 && (flags & WSC_FLAG_MF) == 0) {  // a whole message with its length field
        // The two bytes of the length field belong to the EAP Length but not to the message, so
        // both start and length move; a message shorter than 2 becomes empty rather than wrapping.
        from += 2;
        msgLen = msgLen >= 2 ? msgLen - 2 : 0;
    }
    // Never past the bytes received.
    if (from > frameLen) from = frameLen;
    // from was limited just above, so this subtraction cannot wrap. An EAP Length larger than the
    // frame yields just the bytes received, possibly none, and that still counts as success.
    if (msgLen > frameLen - from) msgLen = frameLen - from;
    *ppMsg = Elem->Msg + from;
    *pLen = msgLen;
    return true;
}

// The first step of every check but M2D: the message located and copied into LastRxMsg.
bool TakeMessage(PPORT pPort, const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg, bool registrarSide,
                 const char* pName, const UCHAR** ppMsg, ULONG* pLen) {
    WSC_CTRL& wsc = pPort->WscControl;
    // An external registrar gets its messages as records and never falls back to the frame. This
    // exit leaves WscStatus as it was, unlike the one for a bad length.
    if (registrarSide && wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR && pExtRegMsg == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WSC External Registrar -- No ExtReg message in %s\n", pName);
        return false;
    }
    const UCHAR* pExt = registrarSide && wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR ? pExtRegMsg : nullptr;
    if (!LocateMessage(Elem, pExt, registrarSide ? 0 : kEnrolleeMaxEapLen, ppMsg, pLen) ||
        *pLen > WSC_MAX_MSG_LEN - 1) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "%s --> message is too long or has no length\n", pName);
        wsc.WscStatus = STATUS_WSC_MSG_INVALID;
        return false;
    }
    // The copy replaces the last received message before any check has run. *ppMsg then points
    // into it, so the attribute pointers and the Authenticator's input no longer depend on the
    // caller's frame or record.
    wsc.LastRxMsg.Length = *pLen;
    PlatformMoveMemory(wsc.LastRxMsg.Data, *ppMsg, *pLen);
    *ppMsg = wsc.LastRxMsg.Data;
    return true;
}

// The Authenticator of a received message: HMAC-SHA-256 under AuthKey over the message sent last and this
// one without its closing Authenticator attribute. A message too short to close with one fails.
bool AuthenticatorMatches(PPORT pPort, const char* pName, const UCHAR* pMsg, ULONG Length, const UCHAR* pReceived) {
    WSC_CTRL& wsc = pPort->WscControl;
    WSC_SESSION& s = wsc.WscSession;
    UCHAR zero[WSC_AUTHENTICATOR_LEN] = {};
    if (pReceived == nullptr) pReceived = zero;
    if (Length < kAuthAttrLen) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "%s --> too short for an Authenticator\n", pName);
        return false;
    }
    // LastTxMsg must still be the message the peer answered; a send between that answer and this
    // check would change the HMAC input.
    const ULONG tx = wsc.LastTxMsg.Length <= WSC_MAX_MSG_LEN ? wsc.LastTxMsg.Length : WSC_MAX_MSG_LEN;
    // The closing attribute, 4 + 8 bytes, is left out: of a 200-byte message 188 are hashed. The
    // test above keeps this from wrapping.
    const ULONG rx = Length - kAuthAttrLen;
    // HmacData is a session buffer shared by all checks, filled in the order the peer hashed:
    // first our message, then its own.
    PlatformMoveMemory(s.HmacData, wsc.LastTxMsg.Data, tx);
    PlatformMoveMemory(s.HmacData + tx, pMsg, rx);
    UCHAR mac[WSC_AUTHENTICATOR_LEN];
    HmacSha256(wsc.RegData.AuthKey, sizeof(wsc.RegData.AuthKey), s.HmacData, tx + rx, mac, sizeof(mac));
    if (WscSecureEqual(mac, pReceived, sizeof(mac))) return true;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "%s --> HMAC not match\n", pName);
    return false;
}

// A fixed-size field: taken only when the attribute has exactly its size.
bool TakeFixed(void* pField, ULONG Size, const UCHAR* v, USHORT len) {
    // On a wrong size the field keeps its earlier value. Multi-byte values are copied in wire
    // order, which is why ConfigError is later read with WscLoadBe16.
    if (len != Size) return false;
    PlatformMoveMemory(pField, v, Size);
    return true;
}

// A text field: at most its size, the rest of the field cleared.
void TakeText(PUCHAR pField, ULONG Size, const UCHAR* v, USHORT len) {
    // Clearing first removes the tail of a longer earlier text. A text that fills the field has no
    // terminating zero, so readers must go by the field's size.
    PlatformZeroMemory(pField, Size);
    PlatformMoveMemory(pField, v, len <= Size ? len : Size);
}

// The Version2 value of the WFA vendor extension, left as it was when the extension has none.
void TakeVersion2(const UCHAR* v, USHORT len, PUCHAR pVersion2) {
    // Used for M1 and M2. Another vendor's extension has a different three-byte id and changes
    // nothing.
    if (len < 3 || !PlatformEqualMemory(v, WSC_WFA_VENDOR_ID, 3)) return;
    ULONG at = 3;
    // Elements are id, length, value. With len 6, at starts at 3, 3 bytes remain, the value is
    // v[5], and at becomes 6, which ends the loop. If the element comes twice, the last one
    // counts.
    while (len - at > 2) {
        const UCHAR id = v[at];
        const UCHAR l = v[at + 1];
        // Keeps at from passing len; without it the unsigned len - at would wrap and the loop
        // would read beyond the attribute.
        if (l > len - at - 2) break;
        if (id == WSC_WFA_ELEM_VERSION2 && l >= 1) {
            *pVersion2 = v[at + 2];
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WSC_IE_VENDOR_EXT Parse Version2 type 0x%x!!\n", *pVersion2);
        } else {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WSC_IE_VENDOR_EXT Parse UNKNOWN type!!\n");
        }
        at += 2 + l;
    }
}

// The device attributes M1 and M2 share, into the peer's block. TRUE when the type is one of them.
bool TakeDeviceAttr(WSC_DEV_INFO& d, USHORT type, const UCHAR* v, USHORT len) {
    // The result tells whether the type belongs here, not whether the value was stored: a wrong
    // size still returns true, so the caller's own switch does not see the attribute again.
    switch (type) {
        case WSC_ID_ASSOC_STATE:
            TakeFixed(&d.AssocState, 2, v, len);
            return true;
        case WSC_ID_AUTH_TYPE_FLAGS:
            TakeFixed(&d.AuthTypeFlags, 2, v, len);
            return true;
        case WSC_ID_CONFIG_METHODS:
            TakeFixed(&d.ConfigMethods, 2, v, len);
            return true;
        case WSC_ID_CONFIG_ERROR:
            TakeFixed(&d.ConfigError, 2, v, len);
            return true;
        case WSC_ID_CONN_TYPE_FLAGS:
            TakeFixed(&d.ConnTypeFlags, 1, v, len);
            return true;
        case WSC_ID_ENCR_TYPE_FLAGS:
            TakeFixed(&d.EncrTypeFlags, 2, v, len);
            return true;
        case WSC_ID_DEVICE_NAME:
            TakeText(d.DeviceName, sizeof(d.DeviceName), v, len);
            return true;
        case WSC_ID_DEVICE_PWD_ID:
            TakeFixed(&d.DevPwdId, 2, v, len);
            return true;
        case WSC_ID_MANUFACTURER:
            TakeText(d.Manufacturer, sizeof(d.Manufacturer), v, len);
            return true;
        case WSC_ID_MODEL_NAME:
            TakeText(d.ModelName, sizeof(d.ModelName), v, len);
            return true;
        case WSC_ID_MODEL_NUMBER:
            TakeText(d.ModelNumber, sizeof(d.ModelNumber), v, len);
            return true;
        case WSC_ID_OS_VERSION:
            TakeFixed(d.OsVersion, 4, v, len);
            return true;
        case WSC_ID_RF_BAND:
            TakeFixed(&d.RfBand, 1, v, len);
            return true;
        case WSC_ID_SERIAL_NUM:
            TakeText(d.SerialNumber, sizeof(d.SerialNumber), v, len);
            return true;
        case WSC_ID_VERSION:
            TakeFixed(&d.Version, 1, v, len);
            return true;
        case WSC_ID_PRIMARY_DEVICE_TYPE:
            TakeFixed(d.PriDeviceType, 8, v, len);
            return true;
        default:
            return false;
    }
}

// A received nonce against the stored one; one of another length never matches.
bool NonceMatches(const UCHAR* pStored, const UCHAR* v, USHORT len) {
    return len == WSC_NONCE_LEN && WscSecureEqual(pStored, v, WSC_NONCE_LEN);
}

// The Encrypted Settings attribute opened into DecryptedSettings; its plaintext length (0: did not open).
ULONG OpenSettings(PADAPTER pAd, PPORT pPort, const UCHAR* v, USHORT len) {
    REG_DATA& r = pPort->WscControl.RegData;
    ULONG plainLen = 0;
    // The attribute is the IV followed by the ciphertext, as WscPutEncryptedSettings lays it out.
    // len must be over 16 or the subtraction wraps, so callers run EncrSettingsLengthOk first.
    // DecryptedSettings is reused by every call, and its contents count only up to plainLen.
    WscDecryptData(pAd, v + kIvLen, len - kIvLen, r.KeyWrapKey, v, r.DecryptedSettings, sizeof(r.DecryptedSettings),
                   &plainLen);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "ApEncrSettings len = %u\n", plainLen);
    return plainLen;
}

// Accepts 17 to 1,024, so an attribute holding just an IV is refused here before OpenSettings
// subtracts the IV's length.
bool EncrSettingsLengthOk(USHORT len) {
    if (len >= kMinEncrSettings && len <= kMaxEncrSettings) return true;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "EncrSetting length is out of range(16~1024), require %u\n",
             static_cast<ULONG>(len));
    return false;
}

// The Key Wrap Authenticator that closes a plaintext of Encrypted Settings: HMAC-SHA-256 under AuthKey over
// everything before it, its first 8 bytes.
bool KeyWrapAuthenticatorMatches(const REG_DATA& r, const char* pName, const UCHAR* pPlain, ULONG Length) {
    // The length is tested first because the reads count back from the end. For the 32-byte
    // plaintext of M5 the attribute starts at 20: type at 20, length at 22, value from 24 to 31.
    if (Length < kAuthAttrLen || KxGetBe16(pPlain + Length - kAuthAttrLen) != WSC_ID_KEY_WRAP_AUTH ||
        KxGetBe16(pPlain + Length - kAuthAttrLen + 2) != WSC_AUTHENTICATOR_LEN) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "%s --> no Key Wrap Authenticator at the end\n", pName);
        return false;
    }
    const UCHAR* pKwa = pPlain + Length - WSC_AUTHENTICATOR_LEN;
    UCHAR mac[WSC_AUTHENTICATOR_LEN];
    // Covers the bytes before the attribute header, 20 of the 32 in that example, the same range
    // the sender hashed before appending.
    HmacSha256(r.AuthKey, sizeof(r.AuthKey), pPlain, Length - kAuthAttrLen, mac, sizeof(mac));
    if (WscSecureEqual(mac, pKwa, sizeof(mac))) return true;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "%s --> HMAC not match\n", pName);
    return false;
}

// The credentials of a plaintext into a table. FALSE when one does not fit the table (a network key
// longer than 64 bytes); more than eight credentials: the ninth on are left out.
bool ReadCredentials(WSC_PROFILE_TABLE* pTab, const UCHAR* pPlain, ULONG Length) {
    // Whatever the table held is lost even if the plaintext turns out bad, which is why M8 is read
    // into a separate table first.
    PlatformZeroMemory(pTab, sizeof(*pTab));
    // Values that come before the first Network Index go into entry 0, the same entry that index
    // then opens. If no index comes at all, ProfileCount stays 0.
    ULONG current = 0;
    ULONG count = 0;
    bool fits = true;
    bool skip = false;  // values of a credential beyond the table
    WSC_ATTR_CURSOR c{pPlain, Length, 0};
    USHORT type = 0;
    USHORT len = 0;
    const UCHAR* v = nullptr;
    while (WscAttrNext(&c, &type, &len, &v)) {
        if (type == WSC_ID_CREDENTIAL) {
            // Its own attributes follow as members of the same list.
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WSC_IE_CREDENTIAL -->WscLen 0x%x\n", static_cast<ULONG>(len));
            // WscAttrNext has stepped over the value; going back by its length makes the next
            // round read the first attribute inside it. The header stays consumed, so the cursor
            // still advances and the loop ends.
            c.Offset -= len;
            continue;
        }
        if (type == WSC_ID_NW_INDEX) {
            // Each Network Index opens an entry. From the ninth on, skip drops the values that
            // follow, which would otherwise overwrite entry 7.
            if (count < WSC_MAX_PROFILES) {
                current = count++;
                skip = false;
            } else {
                skip = true;
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WscProcessCredential --> more than %u credentials\n",
                         WSC_MAX_PROFILES);
            }
            continue;
        }
        // Stays below the Network Index case, since that is the case that sets and clears skip.
        if (skip) continue;
        WSC_PROFILE& e = pTab->Profile[current];
        switch (type) {
            case WSC_ID_SSID: {
                // The name ends at the first zero byte, at 32 bytes or at the end of the value,
                // whichever comes first, so a name padded with zeros gets its real length.
                ULONG n = 0;
                while (n < len && n < kMaxSsid && v[n] != 0) ++n;
                e.SSID.SsidLength = n;
                PlatformMoveMemory(e.SSID.Ssid, v, n);
                break;
            }
            case WSC_ID_AUTH_TYPE:
                if (len == 2) e.AuthType = KxGetBe16(v);
                break;
            case WSC_ID_ENCR_TYPE:
                if (len == 2) e.EncrType = KxGetBe16(v);
                break;
            case WSC_ID_NW_KEY: {
                // Trailing zeros are padding and do not count: 66 bytes ending in two zeros are
                // taken as a 64-byte key. The limit is tested only after that.
                ULONG n = len;
                while (n > 0 && v[n - 1] == 0) --n;
                if (n > kMaxKey) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WSC_IE_NETWORK_KEY --> %u bytes, over %u\n", n,
                             kMaxKey);
                    // Reading goes on, but the result stays false even if a good key follows. The
                    // entry's key is not touched.
                    fits = false;
                    break;
                }
                e.KeyLength = n;
                // The whole field is cleared so that a second, shorter key in the same credential
                // keeps nothing of the first.
                PlatformZeroMemory(e.Key, sizeof(e.Key));
                PlatformMoveMemory(e.Key, v, n);
                break;
            }
            case WSC_ID_NW_KEY_INDEX:
                // On the air the index counts from 1, in the table from 0: 1 becomes 0 and 4
                // becomes 3. A received 0 wraps to the largest ULONG, which PutCredentialSettings
                // sets to 0 when it sends the entry.
                if (len == 1) e.KeyIndex = static_cast<ULONG>(v[0]) - 1;
                break;
            case WSC_ID_MAC_ADDR:
                TakeFixed(e.MacAddr, MAC_ADDR_LEN, v, len);
                break;
            case WSC_ID_KEY_WRAP_AUTH:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WSC_IE_KWRAP_AUTH -->WscLen 0x%x\n",
                         static_cast<ULONG>(len));
                break;
            default:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscProcessCredential --> Unknown IE 0x%04x\n",
                         static_cast<ULONG>(type));
                break;
        }
    }
    // Counts entries opened, at most WSC_MAX_PROFILES; credentials left out are not in it.
    pTab->ProfileCount = count;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "WscProcessCredential --> %u profile retrieved from credential\n",
             count);
    return fits;
}

// M3 to M7: the messages with an echoed nonce, hash commitments or Encrypted Settings.
struct MIDDLE_MSG {
    const char* pName;
    const char* pNonceTrace;  // a foreign echoed nonce
    const char* pHashTrace;   // a hash commitment that does not hold
    UCHAR Type;
    bool registrarSide;     // received by the registrar (nonce: RegistrarNonce) or the enrollee
    bool nonceFailsAtOnce;  // M3: a foreign nonce ends the check at once
    // pSecret, pPsk and pHash point into RegData and are read only after the attributes have been
    // parsed. They therefore see the nonce this message has just delivered; copies made when the
    // structure is filled would hold old values.
    const UCHAR* pSecret;   // the secret nonce the settings carry (none: M3)
    const UCHAR* pPsk;      // the PSK of the commitment
    const UCHAR* pHash;     // the commitment it must equal
    WSC_STATUS Success;
};

// Checks run in a fixed order: attributes and their settings, then the PIN commitment, then the
// Authenticator. A later failure overwrites the status of an earlier one, so a foreign nonce
// followed by a wrong commitment ends as STATUS_WSC_PIN_FAILURE. Success is set only when nothing
// failed.
BOOLEAN RecvMiddle(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg,
                   const MIDDLE_MSG& m) {
    WSC_CTRL& wsc = pPort->WscControl;
    REG_DATA& r = wsc.RegData;
    const UCHAR* pMsg = nullptr;
    ULONG msgLen = 0;
    if (!TakeMessage(pPort, Elem, pExtRegMsg, m.registrarSide, m.pName, &pMsg, &msgLen)) return FALSE;
    WSC_DEV_INFO& peer = m.registrarSide ? r.EnrolleeInfo : r.RegistrarInfo;
    const UCHAR* pOwnNonce = m.registrarSide ? r.RegistrarNonce : r.EnrolleeNonce;
    const USHORT nonceType = m.registrarSide ? WSC_ID_REGISTRAR_NONCE : WSC_ID_ENROLLEE_NONCE;
    const UCHAR* pAuth = nullptr;
    // Remembers a failure met while parsing, so that a message which then passes the two checks
    // after the loop is still refused.
    bool failed = false;
    WSC_ATTR_CURSOR c{pMsg, msgLen, 0};
    USHORT type = 0;
    USHORT len = 0;
    const UCHAR* v = nullptr;
    while (WscAttrNext(&c, &type, &len, &v)) {
        if (type == nonceType) {
            if (!NonceMatches(pOwnNonce, v, len)) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "%s\n", m.pNonceTrace);
                wsc.WscStatus = STATUS_WSC_NONCE_MISMATCH;
                failed = true;
                if (m.nonceFailsAtOnce) return FALSE;
            }
            continue;
        }
        switch (type) {
            case WSC_ID_AUTHENTICATOR:
                if (len == WSC_AUTHENTICATOR_LEN) pAuth = v;
                break;
            case WSC_ID_VERSION:
                TakeFixed(&peer.Version, 1, v, len);
                break;
            case WSC_ID_MSG_TYPE:
                break;
            case WSC_ID_E_HASH1:
                // Commitments are accepted only in the message that makes them. An E-Hash1 inside
                // M5 is ignored; otherwise the peer could replace its promise together with the
                // nonce that has to fulfil it.
                if (m.Type == WSC_MSG_M3) TakeFixed(r.EHash1, kHashLen, v, len);
                break;
            case WSC_ID_E_HASH2:
                if (m.Type == WSC_MSG_M3) TakeFixed(r.EHash2, kHashLen, v, len);
                break;
            case WSC_ID_R_HASH1:
                if (m.Type == WSC_MSG_M4) TakeFixed(r.RHash1, kHashLen, v, len);
                break;
            case WSC_ID_R_HASH2:
                if (m.Type == WSC_MSG_M4) TakeFixed(r.RHash2, kHashLen, v, len);
                break;
            case WSC_ID_ENCR_SETTINGS: {
                // M3 has no secret to receive, so settings found in it are passed over.
                if (m.pSecret == nullptr) break;
                if (!EncrSettingsLengthOk(len)) {
                    wsc.WscStatus = STATUS_WSC_MSG_INVALID;
                    failed = true;
                    break;
                }
                const ULONG plainLen = OpenSettings(pAd, pPort, v, len);
                // The parser fills this table only for a configured access point, so it is emptied
                // first; ProfileCount would otherwise still be 1 from an earlier M7 and mislead
                // WscSendMessageM8.
                if (m.Type == WSC_MSG_M7) PlatformZeroMemory(&wsc.WscM7Profile, sizeof(wsc.WscM7Profile));
                // If the settings did not open, plainLen is 0, no Key Wrap Authenticator is found
                // and the parser returns FALSE, so that case needs no test of its own.
                if (!WscParseEncrSettings(pAd, pPort, r.DecryptedSettings, plainLen)) {
                    wsc.WscStatus = STATUS_WSC_MSG_INVALID;
                    failed = true;
                }
                break;
            }
            default:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "%s --> Unknown IE 0x%04x\n", m.pName,
                         static_cast<ULONG>(type));
                break;
        }
    }
    if (m.pSecret != nullptr) {
        UCHAR hash[kHashLen];
        // Repeats the peer's computation with our own PSK. The result equals the stored commitment
        // only if both sides used the same PIN half, hence the PIN failure status.
        WscHashCommitment(r, m.pSecret, m.pPsk, hash);
        if (!WscSecureEqual(hash, m.pHash, kHashLen)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "%s\n", m.pHashTrace);
            wsc.WscStatus = STATUS_WSC_PIN_FAILURE;
            return FALSE;
        }
    }
    if (!AuthenticatorMatches(pPort, m.pName, pMsg, msgLen, pAuth)) {
        wsc.WscStatus = STATUS_WSC_MSG_INVALID;
        return FALSE;
    }
    if (failed) return FALSE;
    wsc.WscStatus = m.Success;
    return TRUE;
}

}  // namespace

// Unlike TakeMessage this changes neither LastRxMsg nor WscStatus. *ppMsg points into the caller's
// frame or record and is valid only as long as that is. A longer EAP Length is cut as on the
// enrollee side.
BOOLEAN WscRxMessage(const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg, const UCHAR** ppMsg, PULONG pLength) {
    return LocateMessage(Elem, pExtRegMsg, kEnrolleeMaxEapLen, ppMsg, pLength) ? TRUE : FALSE;
}

// Stores the secret nonces of M4 to M7 and, for a configured access point, its settings from M7.
// Values are stored as they are read and the Key Wrap Authenticator is checked at the end, so
// after FALSE the caller has to drop the message. The settings go into WscM7Profile, never into
// WscProfile.
BOOLEAN WscParseEncrSettings(PADAPTER pAd, PPORT pPort, const UCHAR* pPlain, ULONG Length) {
    (void)pAd;
    WSC_CTRL& wsc = pPort->WscControl;
    REG_DATA& r = wsc.RegData;
    // Set while M1 is read. For other peers the network attributes are recognised but not stored.
    const bool configuredAp = wsc.bConfiguredAPEnrollee == 1 && wsc.WscConfigMode == WSC_REGISTRAR;
    WSC_PROFILE& ap = wsc.WscM7Profile.Profile[0];
    const UCHAR* pKwa = nullptr;
    WSC_ATTR_CURSOR c{pPlain, Length, 0};
    USHORT type = 0;
    USHORT len = 0;
    const UCHAR* v = nullptr;
    while (WscAttrNext(&c, &type, &len, &v)) {
        switch (type) {
            case WSC_ID_E_SNONCE1:
                TakeFixed(r.Es1, WSC_NONCE_LEN, v, len);
                continue;
            case WSC_ID_E_SNONCE2:
                TakeFixed(r.Es2, WSC_NONCE_LEN, v, len);
                continue;
            case WSC_ID_R_SNONCE1:
                TakeFixed(r.Rs1, WSC_NONCE_LEN, v, len);
                continue;
            case WSC_ID_R_SNONCE2:
                TakeFixed(r.Rs2, WSC_NONCE_LEN, v, len);
                continue;
            case WSC_ID_KEY_WRAP_AUTH:
                if (len == WSC_AUTHENTICATOR_LEN) pKwa = v;
                continue;
            // The cursor moves past the whole Credential, so attributes nested in it are not read
            // here, unlike in ReadCredentials.
            case WSC_ID_CREDENTIAL:
            case WSC_ID_NW_INDEX:
                continue;
            default:
                break;
        }
        // This list and the switch below belong together: the default case there treats its value
        // as an SSID, so a type added only here would be stored as a network name.
        const bool apType = type == WSC_ID_AUTH_TYPE || type == WSC_ID_ENCR_TYPE || type == WSC_ID_MAC_ADDR ||
                            type == WSC_ID_NW_KEY || type == WSC_ID_NW_KEY_INDEX || type == WSC_ID_SSID;
        if (!apType) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscParseEncrSettings --> Unknown IE 0x%04x\n",
                     static_cast<ULONG>(type));
            continue;
        }
        if (!configuredAp) continue;
        switch (type) {
            case WSC_ID_AUTH_TYPE:
                if (len == 2) ap.AuthType = KxGetBe16(v);
                break;
            case WSC_ID_ENCR_TYPE:
                if (len == 2) ap.EncrType = KxGetBe16(v);
                break;
            case WSC_ID_MAC_ADDR:
                // A different address is only reported; the received one stays in the profile.
                if (TakeFixed(ap.MacAddr, MAC_ADDR_LEN, v, len) &&
                    !PlatformEqualMemory(ap.MacAddr, r.EnrolleeInfo.MacAddr, MAC_ADDR_LEN)) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS,
                             "WscParseEncrSettings --> Enrollee macAddr not match\n");
                }
                break;
            case WSC_ID_NW_KEY:
                // A key over the field's size is not taken.
                if (len <= kMaxKey) {
                    // The length is taken as sent, with trailing zeros, and bytes behind a short
                    // key are not cleared here; RecvMiddle has emptied the table before an M7 is
                    // parsed.
                    ap.KeyLength = len;
                    PlatformMoveMemory(ap.Key, v, len);
                }
                break;
            case WSC_ID_NW_KEY_INDEX:
                if (len == 1) ap.KeyIndex = static_cast<ULONG>(v[0]) - 1;
                break;
            default: {  // SSID
                ULONG n = 0;
                while (n < len && n < kMaxSsid && v[n] != 0) ++n;
                ap.SSID.SsidLength = n;
                PlatformMoveMemory(ap.SSID.Ssid, v, n);
                // Only the SSID marks the profile as present, and WscSendMessageM8 looks at this
                // count before it generates a profile.
                wsc.WscM7Profile.ProfileCount = 1;
                break;
            }
        }
    }
    // The Key Wrap Authenticator closes the settings; it covers everything before it.
    if (pKwa == nullptr || pKwa != pPlain + Length - WSC_AUTHENTICATOR_LEN) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WscParseEncrSettings --> no Key Wrap Authenticator at the end\n");
        return FALSE;
    }
    return KeyWrapAuthenticatorMatches(r, "WscParseEncrSettings", pPlain, Length) ? TRUE : FALSE;
}

// Fills WscProfile directly, so the credentials held before are cleared at once. Callers pass
// plaintext that is already decrypted.
void WscProcessCredential(PADAPTER pAd, PPORT pPort, const UCHAR* pPlain, ULONG Length) {
    (void)pAd;
    ReadCredentials(&pPort->WscControl.WscProfile, pPlain, Length);
}

BOOLEAN WscAPHasSecuritySetting(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    const ULONG encr = pPort->WscControl.WscProfile.Profile[0].EncrType;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "%s: WSC Entryption Type = %u\n", __func__, encr);
    // The value is compared whole, not bit by bit. 0x0002 is WEP, 0x0004 TKIP, 0x0008 AES and
    // 0x0001 no encryption. Only the first profile decides.
    switch (encr) {
        case 0x0002:
        case 0x0004:
        case 0x0008:
            return TRUE;
        case 0x0001:
            return FALSE;
        default:
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "%s: Incorrect encryption types (%u)\n", __func__, encr);
            return FALSE;
    }
}

// Starts the exchange, so there are no session keys and no Authenticator to check yet. It collects
// what the later steps need: the enrollee's nonce and public key, its address and its device data.
BOOLEAN WscRecvMessageM1(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg) {
    (void)pAd;
    (void)Id;
    if (pPort == nullptr) return FALSE;
    WSC_CTRL& wsc = pPort->WscControl;
    REG_DATA& r = wsc.RegData;
    const UCHAR* pMsg = nullptr;
    ULONG msgLen = 0;
    if (!TakeMessage(pPort, Elem, pExtRegMsg, true, "WscRecvMessageM1", &pMsg, &msgLen)) return FALSE;
    // Set before parsing so that the push-button test at the end can replace it. That conflict
    // still returns TRUE, so the caller must look at WscStatus as well.
    wsc.WscStatus = STATUS_WSC_EAP_M1_RECEIVED;
    WSC_DEV_INFO& d = r.EnrolleeInfo;
    WSC_ATTR_CURSOR c{pMsg, msgLen, 0};
    USHORT type = 0;
    USHORT len = 0;
    const UCHAR* v = nullptr;
    while (WscAttrNext(&c, &type, &len, &v)) {
        if (TakeDeviceAttr(d, type, v, len)) continue;
        switch (type) {
            case WSC_ID_ENROLLEE_NONCE:
                TakeFixed(r.EnrolleeNonce, WSC_NONCE_LEN, v, len);
                break;
            case WSC_ID_MAC_ADDR:
                TakeFixed(d.MacAddr, MAC_ADDR_LEN, v, len);
                break;
            case WSC_ID_PUBLIC_KEY:
                TakeFixed(r.Pke, WSC_DH_KEY_LEN, v, len);
                break;
            case WSC_ID_UUID_E:
                TakeFixed(d.Uuid, sizeof(d.Uuid), v, len);
                break;
            case WSC_ID_VENDOR_EXT:
                TakeVersion2(v, len, &d.Version2);
                break;
            case WSC_ID_MSG_TYPE:
                break;
            case WSC_ID_SC_STATE:
                // A wrong size stops at the first test, so an old ScState is not judged again. The
                // value 2 means configured and matters only to a plain registrar; the flag set
                // below steers the parsing of M7 and the profile choice for M8.
                if (!TakeFixed(&d.ScState, 1, v, len) || d.ScState != 2 || wsc.WscConfigMode != WSC_REGISTRAR) break;
                if (pPort->PortSubtype != 1 && pPort->PortSubtype != 3) {
                    wsc.bConfiguredAPEnrollee = 1;
                    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS,
                             "!!!!! The peer is a configured AP as an Enrollee !!!!!!\n");
                } else {
                    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS,
                             "!!!!!P2P doesn't enable configured AP as an Enrollee !!!!!!\n");
                }
                break;
            default:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscRecvMessageM1 --> Unknown IE 0x%04x\n",
                         static_cast<ULONG>(type));
                break;
        }
    }
    // Only traced; a different Device Password ID does not refuse the message.
    if (d.DevPwdId != r.RegistrarInfo.DevPwdId) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "WscRecvMessageM1 --> Device Password ID mismatched !!!\n");
    }
    if (d.ConfigError != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "WscRecvMessageM1 --> ConfigError 0x%04x\n",
                 static_cast<ULONG>(WscLoadBe16(&d.ConfigError)));
    }
    // A push-button enrollee must be the one whose probe request was seen.
    if (wsc.WscConfigMode == WSC_EXTERNAL_REGISTRAR && wsc.WscMode == WSC_PBC_MODE) {
        // The address selects the table entry and the UUID decides. If no valid entry has this
        // address, entry 0 is compared.
        ULONG pick = 0;
        for (ULONG i = 0; i < WSC_PBC_ENROLLEE_MAX; ++i) {
            const WSC_PBC_ENROLLEE& e = wsc.PbcEnrTab[i];
            if (e.Valid == 1 && PlatformEqualMemory(e.MacAddr, d.MacAddr, MAC_ADDR_LEN)) {
                pick = i;
                break;
            }
        }
        if (!PlatformEqualMemory(wsc.PbcEnrTab[pick].Uuid, d.Uuid, sizeof(d.Uuid))) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "%s UUID-E of ProbReq and M1 are NOT match !!\n", __func__);
            wsc.WscStatus = STATUS_WSC_PBC_UUID_CONFLICT;
        }
    }
    return TRUE;
}

// Parsing has to come first, because the registrar's public key in this message is needed for the
// session keys, and those in turn for the Authenticator. Device data and nonces are therefore
// stored before the message is proven.
BOOLEAN WscRecvMessageM2(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    (void)Id;
    if (pPort == nullptr) return FALSE;
    WSC_CTRL& wsc = pPort->WscControl;
    REG_DATA& r = wsc.RegData;
    const UCHAR* pMsg = nullptr;
    ULONG msgLen = 0;
    if (!TakeMessage(pPort, Elem, nullptr, false, "WscRecvMessageM2", &pMsg, &msgLen)) return FALSE;
    WSC_DEV_INFO& d = r.RegistrarInfo;
    const UCHAR* pAuth = nullptr;
    bool haveKey = false;
    WSC_ATTR_CURSOR c{pMsg, msgLen, 0};
    USHORT type = 0;
    USHORT len = 0;
    const UCHAR* v = nullptr;
    while (WscAttrNext(&c, &type, &len, &v)) {
        if (TakeDeviceAttr(d, type, v, len)) continue;
        switch (type) {
            case WSC_ID_AUTHENTICATOR:
                if (len == WSC_AUTHENTICATOR_LEN) pAuth = v;
                break;
            case WSC_ID_ENROLLEE_NONCE:
                // A foreign nonce means the answer belongs to another enrollee's exchange, so
                // parsing stops before any key is derived.
                if (!NonceMatches(r.EnrolleeNonce, v, len)) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "Rx M2 Compare enrollee nonce mismatched\n");
                    wsc.WscStatus = STATUS_WSC_NONCE_MISMATCH;
                    return FALSE;
                }
                break;
            case WSC_ID_PUBLIC_KEY:
                // Tells a key received now from one left in Pkr by an earlier exchange; a key of
                // the wrong size leaves Pkr alone and haveKey false.
                haveKey = TakeFixed(r.Pkr, WSC_DH_KEY_LEN, v, len);
                break;
            case WSC_ID_REGISTRAR_NONCE:
                TakeFixed(r.RegistrarNonce, WSC_NONCE_LEN, v, len);
                break;
            case WSC_ID_UUID_R:
                TakeFixed(d.Uuid, sizeof(d.Uuid), v, len);
                break;
            case WSC_ID_VENDOR_EXT:
                TakeVersion2(v, len, &d.Version2);
                // Kept a second time outside the device block; WscRecvMessageM8 reads this copy to
                // decide whether the address in the credentials must be ours.
                TakeVersion2(v, len, &wsc.RegistrarVersion2);
                break;
            case WSC_ID_MSG_TYPE:
                break;
            default:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscRecvMessageM2 --> Unknown IE 0x%04x\n",
                         static_cast<ULONG>(type));
                break;
        }
    }
    if (d.DevPwdId != r.EnrolleeInfo.DevPwdId) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "WscRecvMessageM2 --> Device Password ID mismatched !!!\n");
    }
    if (d.ConfigError != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "WscRecvMessageM2 --> ConfigError 0x%04x\n",
                 static_cast<ULONG>(WscLoadBe16(&d.ConfigError)));
    }
    // Without a whole public key there are no session keys to check anything with.
    if (!haveKey || !WscComputeSessionKeys(pAd, pPort)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WscRecvMessageM2 --> no usable public key\n");
        wsc.WscStatus = STATUS_WSC_MSG_INVALID;
        return FALSE;
    }
    // Runs over LastTxMsg, which has to be our M1 at this point, and under the AuthKey derived
    // just above.
    if (!AuthenticatorMatches(pPort, "WscRecvMessageM2", pMsg, msgLen, pAuth)) {
        wsc.WscStatus = STATUS_WSC_MSG_INVALID;
        return FALSE;
    }
    wsc.WscStatus = STATUS_WSC_EAP_M2_RECEIVED;
    return TRUE;
}

// A refusal without keys, so no Authenticator is checked. It bypasses TakeMessage: LastRxMsg is
// untouched, and a message that cannot be located or carries a foreign nonce leaves WscStatus as
// it was.
BOOLEAN WscRecvMessageM2D(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    (void)pAd;
    (void)Id;
    if (pPort == nullptr) return FALSE;
    WSC_CTRL& wsc = pPort->WscControl;
    REG_DATA& r = wsc.RegData;
    const UCHAR* pMsg = nullptr;
    ULONG msgLen = 0;
    if (!LocateMessage(Elem, nullptr, kEnrolleeMaxEapLen, &pMsg, &msgLen)) return FALSE;
    WSC_ATTR_CURSOR c{pMsg, msgLen, 0};
    USHORT type = 0;
    USHORT len = 0;
    USHORT configError = WSC_ERROR_NO_ERROR;
    const UCHAR* v = nullptr;
    while (WscAttrNext(&c, &type, &len, &v)) {
        if (type == WSC_ID_ENROLLEE_NONCE && !NonceMatches(r.EnrolleeNonce, v, len)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "Rx M2D: It's not our own Enrollee Nonce!!!\n");
            return FALSE;
        }
        // Kept apart from RegistrarNonce, so a refusal from one registrar does not disturb an
        // exchange with another.
        if (type == WSC_ID_REGISTRAR_NONCE) TakeFixed(r.M2DRegistrarNonce, WSC_NONCE_LEN, v, len);
        // High byte first: 0x00 0x0C gives 12. Without the attribute the value stays at no error,
        // and the message counts as an ordinary M2D.
        if (type == WSC_ID_CONFIG_ERROR && len == 2) configError = static_cast<USHORT>((v[0] << 8) | v[1]);
    }
    // A push-button registrar that saw more than one enrollee refuses with "multiple PBC sessions": the
    // session overlap, as the enrollee's own search would have found it.
    const bool overlap = wsc.WscMode == WSC_PBC_MODE && configError == WSC_ERROR_MULTI_PBC_DETECTED;
    if (overlap) DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "Rx M2D: the registrar saw a push-button overlap\n");
    wsc.WscStatus = overlap ? STATUS_WSC_PBC_SESSION_OVERLAP : STATUS_WSC_EAP_M2D_RECEIVED;
    return TRUE;
}

BOOLEAN WscRecvMessageM3(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg) {
    (void)Id;
    if (pPort == nullptr) return FALSE;
    // Both flags are true: received by the registrar, and a foreign nonce ends the check at once.
    // No secret is given, so the commitment step is skipped; the two hashes stored here are tested
    // with M5 and M7.
    const MIDDLE_MSG m{"WscRecvMessageM3",
                       "Rx M3 Compare registrar nonce mismatched",
                       "",
                       WSC_MSG_M3,
                       true,
                       true,
                       nullptr,
                       nullptr,
                       nullptr,
                       STATUS_WSC_EAP_M3_RECEIVED};
    return RecvMiddle(pAd, pPort, Elem, pExtRegMsg, m);
}

BOOLEAN WscRecvMessageM4(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    (void)Id;
    if (pPort == nullptr) return FALSE;
    const REG_DATA& r = pPort->WscControl.RegData;
    // Rs1 and RHash1 both arrive in this message, and Psk1 was computed when M3 was sent. A match
    // shows that the registrar knows the first PIN half. RHash2 is stored too and waits for M6.
    const MIDDLE_MSG m{"WscRecvMessageM4",
                       "Rx M4 Compare enrollee nonce mismatched",
                       "WscRecvMessageM4 --> RHash1 not matched",
                       WSC_MSG_M4,
                       false,
                       false,
                       r.Rs1,
                       r.Psk1,
                       r.RHash1,
                       STATUS_WSC_EAP_M4_RECEIVED};
    return RecvMiddle(pAd, pPort, Elem, nullptr, m);
}

BOOLEAN WscRecvMessageM5(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg) {
    (void)Id;
    if (pPort == nullptr) return FALSE;
    const REG_DATA& r = pPort->WscControl.RegData;
    // Es1 comes from this message, EHash1 from M3 and Psk1 from the sending of M4, so those two
    // steps must have come before.
    const MIDDLE_MSG m{"WscRecvMessageM5",
                       "Rx M5 Compare registrar nonce mismatched",
                       "WscRecvMessageM5 --> EHash1 not matched",
                       WSC_MSG_M5,
                       true,
                       false,
                       r.Es1,
                       r.Psk1,
                       r.EHash1,
                       STATUS_WSC_EAP_M5_RECEIVED};
    return RecvMiddle(pAd, pPort, Elem, pExtRegMsg, m);
}

BOOLEAN WscRecvMessageM6(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    (void)Id;
    if (pPort == nullptr) return FALSE;
    const REG_DATA& r = pPort->WscControl.RegData;
    // The second half on the enrollee side: Rs2 arrives now, while RHash2 was fixed by M4, before
    // this nonce was revealed.
    const MIDDLE_MSG m{"WscRecvMessageM6",
                       "Rx M6 Compare enrollee nonce mismatched",
                       "WscRecvMessageM6 --> RHash2 not matched",
                       WSC_MSG_M6,
                       false,
                       false,
                       r.Rs2,
                       r.Psk2,
                       r.RHash2,
                       STATUS_WSC_EAP_M6_RECEIVED};
    return RecvMiddle(pAd, pPort, Elem, nullptr, m);
}

BOOLEAN WscRecvMessageM7(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg) {
    (void)Id;
    if (pPort == nullptr) return FALSE;
    const REG_DATA& r = pPort->WscControl.RegData;
    // The last proof by the enrollee, using the EHash2 of M3. WscSendMessageM8, which hands out
    // the network key, relies on this check having been passed.
    const MIDDLE_MSG m{"WscRecvMessageM7",
                       "Rx M7 Compare registrar nonce mismatched",
                       "WscRecvMessageM7 --> EHash2 not matched",
                       WSC_MSG_M7,
                       true,
                       false,
                       r.Es2,
                       r.Psk2,
                       r.EHash2,
                       STATUS_WSC_EAP_M7_RECEIVED};
    return RecvMiddle(pAd, pPort, Elem, pExtRegMsg, m);
}

// Credentials are read into the session's RxProfile and copied to WscProfile as the last step, so
// each refusal on the way leaves the held ones in place. Parsing, the WEP rule, the address rule
// and the Authenticator follow one another.
BOOLEAN WscRecvMessageM8(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem) {
    (void)Id;
    if (pPort == nullptr) return FALSE;
    WSC_CTRL& wsc = pPort->WscControl;
    REG_DATA& r = wsc.RegData;
    WSC_PROFILE_TABLE& rx = wsc.WscSession.RxProfile;
    const UCHAR* pMsg = nullptr;
    ULONG msgLen = 0;
    if (!TakeMessage(pPort, Elem, nullptr, false, "WscRecvMessageM8", &pMsg, &msgLen)) return FALSE;
    const UCHAR* pAuth = nullptr;
    // Stays false when the message has no Encrypted Settings at all, so that case is refused
    // together with settings that did not open.
    bool settings = false;
    bool fits = true;
    WSC_ATTR_CURSOR c{pMsg, msgLen, 0};
    USHORT type = 0;
    USHORT len = 0;
    const UCHAR* v = nullptr;
    while (WscAttrNext(&c, &type, &len, &v)) {
        switch (type) {
            case WSC_ID_AUTHENTICATOR:
                if (len == WSC_AUTHENTICATOR_LEN) pAuth = v;
                break;
            case WSC_ID_ENCR_SETTINGS: {
                if (!EncrSettingsLengthOk(len)) {
                    wsc.WscStatus = STATUS_WSC_MSG_INVALID;
                    return FALSE;
                }
                const ULONG plainLen = OpenSettings(pAd, pPort, v, len);
                // Credentials are taken only from settings whose Key Wrap Authenticator holds.
                settings =
                    plainLen != 0 && KeyWrapAuthenticatorMatches(r, "WscRecvMessageM8", r.DecryptedSettings, plainLen);
                // Called even when the check above failed, which clears what an earlier M8 left in
                // the table; settings then refuses the message.
                fits = ReadCredentials(&rx, r.DecryptedSettings, plainLen);
                break;
            }
            case WSC_ID_ENROLLEE_NONCE:
                if (!NonceMatches(r.EnrolleeNonce, v, len)) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "Rx M8 Compare enrollee nonce mismatched\n");
                    wsc.WscStatus = STATUS_WSC_NONCE_MISMATCH;
                    return FALSE;
                }
                break;
            case WSC_ID_VERSION:
                TakeFixed(&r.RegistrarInfo.Version, 1, v, len);
                break;
            case WSC_ID_MSG_TYPE:
                break;
            default:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscRecvMessageM8 --> Unknown IE 0x%04x\n",
                         static_cast<ULONG>(type));
                break;
        }
    }
    // Settings that did not open, or a credential that does not fit the table, leave nothing to store.
    if (!settings || !fits) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WscRecvMessageM8 --> no usable credential\n");
        wsc.WscStatus = STATUS_WSC_MSG_INVALID;
        return FALSE;
    }
    // Depends on our own version: at 0x20 or above a WEP profile is refused, at 0x10 the test is
    // skipped.
    if (pAd->WSCVersion2 >= kVersion2Threshold && rx.Profile[0].EncrType == kEncrWep) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS,
                 "WscRecvMessageM8 WEP (0x%04x) profile, Reject the profile and send NACK!!!!\n",
                 rx.Profile[0].EncrType);
        return FALSE;
    }
    // Depends on the registrar's version as received in M2; older registrars are not held to the
    // address rule.
    if (wsc.RegistrarVersion2 >= kVersion2Threshold) {
        bool mine = false;
        // Walks the whole table instead of ProfileCount entries. Unused entries are zero after
        // ReadCredentials, so they do not match a real address, and one matching entry is enough.
        for (ULONG i = 0; i < WSC_MAX_PROFILES; ++i) {
            const UCHAR* m = rx.Profile[i].MacAddr;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "ProfileMAC:%x %x %x %x %x %x\n", m[0], m[1], m[2], m[3], m[4],
                     m[5]);
            if (PlatformEqualMemory(m, pPort->CurrentAddress, MAC_ADDR_LEN)) mine = true;
        }
        if (!mine) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS,
                     "WscRecvMessageM8 --> MAC in Credential of M8 is mismatch!!!!\n");
            wsc.WscStatus = STATUS_WSC_NO_CREDENTIAL;
            return FALSE;
        }
    }
    if (!AuthenticatorMatches(pPort, "WscRecvMessageM8", pMsg, msgLen, pAuth)) {
        wsc.WscStatus = STATUS_WSC_MSG_INVALID;
        return FALSE;
    }
    // Replaces the whole table, so profiles of an earlier registration do not remain behind the
    // new ones.
    PlatformMoveMemory(&wsc.WscProfile, &rx, sizeof(rx));
    wsc.WscStatus = STATUS_WSC_EAP_M8_RECEIVED;
    return TRUE;
}
