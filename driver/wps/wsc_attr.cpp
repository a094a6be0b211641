// WSC attributes: the writer the message builders share and the bounded walk over a received message.
#include "driver/byte_order.h"
#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/hmac_sha256.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/kernel/ke.h"
#include "platform/trace/trace.h"

namespace {

// Already in wire form with its own header, so it goes out through PutBytes and not WscPutAttr.
constexpr UCHAR kTestAttribute[] = {0x10, 0xFE, 0x00, 0x08, 'V', '5', '.', '7', 'T', 'E', 'S', 'T'};
constexpr UCHAR kVersion2Threshold = 0x20;

bool Room(WSC_MSG_WRITER* pW, ULONG Length) {
    // Length never exceeds Capacity, so the subtraction cannot wrap: with 2990 of 3000 bytes used,
    // a request for 14 fails. The flag is sticky, so a later, smaller attribute cannot slip in
    // after a lost one, and a builder need check it only once at the end.
    if (pW->bOverflow || Length > pW->Capacity - pW->Length) {
        if (!pW->bOverflow) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "%s: message would outgrow its buffer (%u + %u bytes)\n",
                     __func__, pW->Length, Length);
        }
        pW->bOverflow = TRUE;
        return false;
    }
    return true;
}

void PutBytes(WSC_MSG_WRITER* pW, const void* p, ULONG Length) {
    if (!Room(pW, Length)) return;
    if (Length != 0) PlatformMoveMemory(pW->pBuf + pW->Length, p, Length);
    pW->Length += Length;
}

}  // namespace

void WscWriterInit(WSC_MSG_WRITER* pW, PUCHAR pBuf, ULONG Capacity) {
    pW->pBuf = pBuf;
    pW->Capacity = Capacity;
    pW->Length = 0;
    pW->bOverflow = FALSE;
}

void WscPutAttr(WSC_MSG_WRITER* pW, USHORT Type, const void* pValue, ULONG Length) {
    // Header and value are reserved together, so an attribute is written whole or not at all. The
    // limit is what the 16-bit length field can hold.
    if (Length > 0xFFFF || !Room(pW, WSC_ATTR_HEADER_LEN + Length)) {
        pW->bOverflow = TRUE;
        return;
    }
    UCHAR h[WSC_ATTR_HEADER_LEN] = {static_cast<UCHAR>(Type >> 8), static_cast<UCHAR>(Type),
                                    static_cast<UCHAR>(Length >> 8), static_cast<UCHAR>(Length)};
    PutBytes(pW, h, sizeof(h));
    PutBytes(pW, pValue, Length);
}

void WscPutAttr8(WSC_MSG_WRITER* pW, USHORT Type, UCHAR Value) { WscPutAttr(pW, Type, &Value, 1); }

void WscPutAttr16(WSC_MSG_WRITER* pW, USHORT Type, USHORT Value) {
    const UCHAR v[2] = {static_cast<UCHAR>(Value >> 8), static_cast<UCHAR>(Value)};
    WscPutAttr(pW, Type, v, sizeof(v));
}

void WscPutString(WSC_MSG_WRITER* pW, USHORT Type, const UCHAR* pField, ULONG Size, BOOLEAN bWithNul) {
    ULONG n = 0;
    while (n < Size && pField[n] != 0) ++n;
    // The NUL is added only if the field has one: "abc" gives 3 or 4 bytes, while a full 32-byte
    // field gives 32 either way.
    if (bWithNul && n < Size) ++n;
    WscPutAttr(pW, Type, pField, n);
}

void WscPutVersion2Ext(PADAPTER pAd, WSC_MSG_WRITER* pW, UCHAR Version2) {
    // An older version such as 0x10 gets neither the extension nor the test attribute.
    if (Version2 < kVersion2Threshold) return;
    const UCHAR ext[6] = {0x00, 0x37, 0x2A, 0x00, 0x01, Version2};
    WscPutAttr(pW, WSC_ID_VENDOR_EXT, ext, sizeof(ext));
    if ((pAd->WSC20Testbed & WSC20_TESTBED_TEST_ATTR) != 0) PutBytes(pW, kTestAttribute, sizeof(kTestAttribute));
}

void WscStoreBe16(USHORT* pField, USHORT Value) {
    // Storing byte by byte gives wire order whatever the host's byte order.
    auto* p = reinterpret_cast<PUCHAR>(pField);
    p[0] = static_cast<UCHAR>(Value >> 8);
    p[1] = static_cast<UCHAR>(Value);
}

USHORT WscLoadBe16(const USHORT* pField) { return KxGetBe16(reinterpret_cast<const UCHAR*>(pField)); }

BOOLEAN WscRandomBytes(PUCHAR pOut, ULONG Count) {
    if (NT_SUCCESS(KxGenRandom(pOut, Count))) return TRUE;
    // The caller must test the result, since after a failure the buffer holds only zeros.
    PlatformZeroMemory(pOut, Count);
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_WPS, "%s: the random source failed\n", __func__);
    return FALSE;
}

WSC_DEV_INFO* WscOwnInfo(PPORT pPort) {
    REG_DATA& r = pPort->WscControl.RegData;
    // Any mode other than enrollee, WSC_CONFIG_NONE included, gets the registrar's block.
    return pPort->WscControl.WscConfigMode == WSC_ENROLLEE ? &r.EnrolleeInfo : &r.RegistrarInfo;
}

// Call this last, once AuthKey is derived: the MAC covers the last received message followed by
// everything written so far, and an attribute added later would be left out of it.
void WscAppendAuthenticator(PPORT pPort, WSC_MSG_WRITER* pW) {
    WSC_CTRL& wsc = pPort->WscControl;
    WSC_SESSION& s = wsc.WscSession;
    // Keeps room in LastTxMsg for the Authenticator too; on overflow LastTxMsg is left as it was.
    if (pW->bOverflow || pW->Length > WSC_MAX_MSG_LEN - (WSC_ATTR_HEADER_LEN + WSC_AUTHENTICATOR_LEN)) {
        pW->bOverflow = TRUE;
        return;
    }
    wsc.LastTxMsg.Length = pW->Length;
    PlatformMoveMemory(wsc.LastTxMsg.Data, pW->pBuf, pW->Length);
    // HmacData holds two messages of the maximum length, so with both parts bounded the joined
    // input fits.
    const ULONG rx = wsc.LastRxMsg.Length <= WSC_MAX_MSG_LEN ? wsc.LastRxMsg.Length : WSC_MAX_MSG_LEN;
    PlatformMoveMemory(s.HmacData, wsc.LastRxMsg.Data, rx);
    PlatformMoveMemory(s.HmacData + rx, wsc.LastTxMsg.Data, wsc.LastTxMsg.Length);
    UCHAR mac[WSC_AUTHENTICATOR_LEN];
    HmacSha256(wsc.RegData.AuthKey, sizeof(wsc.RegData.AuthKey), s.HmacData, rx + wsc.LastTxMsg.Length, mac,
               sizeof(mac));
    const ULONG at = pW->Length;
    WscPutAttr(pW, WSC_ID_AUTHENTICATOR, mac, sizeof(mac));
    // Only the new attribute is copied, as the rest is already there. If the writer had no room,
    // Length still equals at, nothing is copied and bOverflow tells the caller.
    PlatformMoveMemory(wsc.LastTxMsg.Data + at, pW->pBuf + at, pW->Length - at);
    wsc.LastTxMsg.Length = pW->Length;
}

BOOLEAN WscAttrNext(WSC_ATTR_CURSOR* pCursor, USHORT* pType, USHORT* pLength, const UCHAR** ppValue) {
    // The first test keeps the subtraction from wrapping. FALSE means either the end or a value
    // that overruns the message; the outputs and Offset then stay unchanged.
    if (pCursor->Offset > pCursor->Length || pCursor->Length - pCursor->Offset < WSC_ATTR_HEADER_LEN) return FALSE;
    const UCHAR* p = pCursor->pMsg + pCursor->Offset;
    const USHORT len = KxGetBe16(p + 2);
    if (len > pCursor->Length - pCursor->Offset - WSC_ATTR_HEADER_LEN) return FALSE;
    *pType = KxGetBe16(p);
    *pLength = len;
    *ppValue = p + WSC_ATTR_HEADER_LEN;
    pCursor->Offset += WSC_ATTR_HEADER_LEN + len;
    return TRUE;
}
