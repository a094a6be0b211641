// Management frame building (the 24-byte header and the piece-list copier) and the adapter's pseudo-random
// byte register. RandomByte serves non-secret uses only; keys, nonces and other secrets take the
// platform's cryptographic source KxGenRandom.
#include <cstdarg>

#include "driver/mlme/mlme.h"
#include "platform/trace/trace.h"

void MlmeInitMgmtHeader(PADAPTER pAd, PPORT pPort, PUCHAR pHdr80211, UCHAR SubType, UCHAR ToDs, const UCHAR* pDA,
                        const UCHAR* pBssid) {
    (void)pAd;
    PlatformZeroMemory(pHdr80211, 24);
    pHdr80211[0] = static_cast<UCHAR>((SubType & 0xF) << 4);  // version 0, type 0 (management)
    pHdr80211[1] = static_cast<UCHAR>(ToDs & 0x1);
    PlatformMoveMemory(pHdr80211 + 4, pDA, MAC_ADDR_LEN);
    PlatformMoveMemory(pHdr80211 + 10, pPort->CurrentAddress, MAC_ADDR_LEN);
    PlatformMoveMemory(pHdr80211 + 16, pBssid, MAC_ADDR_LEN);
}

ULONG MlmeBuildOutgoingFrame(PUCHAR Buffer, ULONG* FrameLen, ...) {
    va_list args;
    va_start(args, FrameLen);
    ULONG total = 0;
    for (;;) {
        const ULONG len = va_arg(args, ULONG);
        if (len == MLME_END_OF_ARGS) break;
        const auto* p = va_arg(args, const UCHAR*);
        if (len == 0 || p == nullptr) continue;
        if (len > MLME_BUFFER_SIZE - total) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s: frame too large (%u + %u bytes), dropped\n", __func__,
                     total, len);
            total = 0;
            break;
        }
        PlatformMoveMemory(Buffer + total, p, len);
        total += len;
    }
    va_end(args);
    *FrameLen = total;
    return total;
}

void RandomSeed(PADAPTER pAd, ULONG Seed) { pAd->Mlme.RandomReg = Seed == 0 ? 1 : Seed; }

UCHAR RandomByte(PADAPTER pAd) {
    // A register never seeded (0) would give zeros for ever: it takes the system time first.
    if (pAd->Mlme.RandomReg == 0) {
        LARGE_INTEGER now;
        NdisGetCurrentSystemTime(&now);
        RandomSeed(pAd, static_cast<ULONG>(now.QuadPart));
    }
    ULONG reg = pAd->Mlme.RandomReg;
    UCHAR result = 0;
    for (int i = 0; i < 8; ++i) {
        const UCHAR bit = static_cast<UCHAR>(reg & 1);
        reg = bit ? ((reg ^ 0x80000057u) >> 1) | 0x80000000u : reg >> 1;
        result = static_cast<UCHAR>((result << 1) | bit);
    }
    pAd->Mlme.RandomReg = reg;
    return result;
}

void MlmeGenerateRandomMacAddress(PADAPTER pAd, PUCHAR pAddr) {
    for (ULONG i = 0; i < MAC_ADDR_LEN; ++i) pAddr[i] = RandomByte(pAd);
    pAddr[0] = static_cast<UCHAR>((pAddr[0] & 0xFE) | 0x02);  // individual, locally administered
}
