// The broadcast integrity check of group-addressed deauthentication and disassociation frames: the MIC
// of the frame's management MIC element, AES-128-CMAC under the integrity group key its key id (4 or 5)
// names, over the masked header and the body, and the element's packet number, which must grow. A key id
// whose slot holds no key fails.
#include "driver/frame/platform_memory.h"
#include "driver/mlme/mlme.h"
#include "driver/security/crypto/cmac.h"
#include "driver/security/security.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kFileNumber = 72;
constexpr ULONG kHdrLen = 24;
constexpr ULONG kAadLen = 20;
constexpr ULONG kMmieTail = 16;  // key ID, IPN and MIC at the end of the frame
constexpr ULONG kMinBody = 18;   // the whole element
constexpr ULONG kMaxBody = MLME_BUFFER_SIZE - kAadLen;

PUCHAR TakeBuffer(PADAPTER pAd, ULONG Line) {
    PVOID p = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, Line), &p) != NDIS_STATUS_SUCCESS) return nullptr;
    return static_cast<PUCHAR>(p);
}

// The 48-bit little-endian packet numbers: -1, 0 or 1.
int CompareIpn(const UCHAR* a, const UCHAR* b) {
    for (ULONG i = 6; i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace

void PmfBuildBipAad(const UCHAR* pHeader, PUCHAR pAad) {
    pAad[0] = pHeader[0];
    pAad[1] = static_cast<UCHAR>(pHeader[1] & 0xC7);  // Retry, Power Management and More Data cleared
    PlatformMoveMemory(pAad + 2, pHeader + 4, 18);
}

BOOLEAN PmfCalculateBIPMIC(PADAPTER pAd, const UCHAR* pAad, const UCHAR* pBody, ULONG BodyLength, const UCHAR* pKey,
                           PUCHAR pMic) {
    if (BodyLength > kMaxBody) return FALSE;
    PUCHAR buf = TakeBuffer(pAd, __LINE__);
    if (buf == nullptr) return FALSE;
    PlatformZeroMemory(buf, MLME_BUFFER_SIZE);
    PlatformMoveMemory(buf, pAad, kAadLen);
    PlatformMoveMemory(buf + kAadLen, pBody, BodyLength);
    UCHAR mac[16];
    AesCmac(pKey, buf, static_cast<INT>(kAadLen + BodyLength), mac);
    PlatformMoveMemory(pMic, mac, 8);
    MlmeFreeMemory(pAd, buf);
    return TRUE;
}

NDIS_STATUS PmfExtractBIPAction(PADAPTER pAd, const UCHAR* pHeader, ULONG FrameLength) {
    constexpr NDIS_STATUS kFail = 5;
    if (FrameLength < kHdrLen + kMinBody || FrameLength - kHdrLen > kMaxBody) return kFail;
    if ((pAd->PmfCfg.RSNCapability & PMF_RSN_CAP_MFPC) == 0) return kFail;
    const ULONG bodyLength = FrameLength - kHdrLen;
    const UCHAR* tail = pHeader + FrameLength - kMmieTail;
    // Only the two integrity key ids exist, and a slot that holds no key verifies nothing (an empty slot
    // reads as zero, and an all-zero key is never installed): before the first integrity group key every
    // protected group management frame is dropped.
    if ((tail[0] != 4 && tail[0] != 5) || tail[1] != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "%s: unknown integrity key id %u\n", __func__,
                 tail[0] | (tail[1] << 8));
        return kFail;
    }
    const ULONG slot = tail[0] - 4u;
    UCHAR any = 0;
    for (UCHAR b : pAd->PmfCfg.IGTK[slot]) any |= b;
    if (any == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "%s: no integrity group key of id %u\n", __func__, tail[0]);
        return kFail;
    }
    const UCHAR* ipn = tail + 2;
    UCHAR received[8];
    PlatformMoveMemory(received, tail + 8, 8);
    // The MIC is computed over a copy of the body with its MIC field zeroed; the frame stays as received.
    PUCHAR body = TakeBuffer(pAd, __LINE__);
    if (body == nullptr) return kFail;
    PlatformMoveMemory(body, pHeader + kHdrLen, bodyLength);
    PlatformZeroMemory(body + bodyLength - 8, 8);
    UCHAR aad[kAadLen];
    PmfBuildBipAad(pHeader, aad);
    UCHAR mic[8] = {};
    const BOOLEAN computed = PmfCalculateBIPMIC(pAd, aad, body, bodyLength, pAd->PmfCfg.IGTK[slot], mic);
    MlmeFreeMemory(pAd, body);
    if (!computed) return kFail;
    UCHAR diff = 0;
    for (ULONG i = 0; i < 8; ++i) diff |= static_cast<UCHAR>(mic[i] ^ received[i]);
    if (diff != 0) {
        // Neither MIC is traced: the computed one would let a forger resend the frame with it.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "%s: MIC mismatch\n", __func__);
        return kFail;
    }
    if (CompareIpn(ipn, pAd->PmfCfg.IPN[slot]) <= 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC, "%s: replayed packet number\n", __func__);
        return kFail;
    }
    PlatformMoveMemory(pAd->PmfCfg.IPN[slot], ipn, 6);
    return 0;
}
