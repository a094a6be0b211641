// RTS/CTS protection (see protection.h).
#include "driver/chip/protection.h"

#include "driver/chip/reg_access.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kBACapForceRts = 1u << 22;  // BACapability bit 22
// Also the value assumed when port 0 does not exist.
constexpr USHORT kRtsThresholdOff = 2347;
constexpr ULONG kLenThldMask = 0xFFFFF;
constexpr ULONG kPktThldShift = 25;
constexpr ULONG kPktThldMask = 0x7F;
constexpr ULONG kKinds1617 = (1u << 16) | (1u << 17);
constexpr ULONG kKind20 = 1u << 20;
constexpr ULONG kBit19 = 1u << 19;
// Bits 20-23 are cleared as a group although only bit 20 is ever set again here. Bit 19 is left
// out because the request flag decides it separately.
constexpr ULONG kClearedBits = (0x1Fu << 24) | kKinds1617 | (0xFu << 20);

}  // namespace

void AsicUpdateProtect(PADAPTER pAd, USHORT ProtectMode, UCHAR ProtectMask, UCHAR Arg1, UCHAR Arg2) {
    PPORT pPort = pAd->PortList[0];
    PROTECT_REQUEST req;
    PlatformZeroMemory(&req, sizeof(req));
    req.ProtectMask = ProtectMask;
    req.Arg1 = Arg1;
    req.Arg2 = Arg2;
    req.bFlag = KX_TEST_FLAG(pAd, fZPMP_ADAPTER_PROTECT_BIT19_OFF) ? 1 : 0;
    req.ProtectMode = ProtectMode;
    const USHORT rts = pPort != nullptr ? pPort->RtsThreshold : kRtsThresholdOff;
    const bool forceRts =
        pAd->bRateHighRate == 1 || (pPort != nullptr && (pPort->CommonCfg.BACapability & kBACapForceRts));
    // The maximum thresholds apply only while the port's threshold is at its off value; a
    // configured threshold takes the other branch even when forceRts is true. The off value
    // without forceRts is written as length 2347 with packet threshold 2.
    if (forceRts && rts == kRtsThresholdOff) {
        req.RtsLenThld = kLenThldMask;
        req.RtsPktThld = kPktThldMask;
    } else {
        req.RtsLenThld = rts;
        req.RtsPktThld = 2;
    }
    // Only mode 3 touches this port field; the other modes leave it as it was.
    if (ProtectMode == 3 && pPort != nullptr) pPort->bProtectMode3 = 1;
    KxAsicUpdateProtect(pAd, &req);
}

BOOLEAN KxAsicUpdateProtect(PADAPTER pAd, const PROTECT_REQUEST* pRequest) {
    ULONG value = 0;
    // The write below puts back bits 20-24 as they were read, so without a valid read it would
    // overwrite them with made-up values.
    if (!KxRegReadHasData(HW_IO_READ32(pAd, KX_RTS_THRESH_REG, &value))) return FALSE;
    value = (value & ~(kLenThldMask | (kPktThldMask << kPktThldShift))) | (pRequest->RtsLenThld & kLenThldMask) |
            ((pRequest->RtsPktThld & kPktThldMask) << kPktThldShift);
    HW_IO_WRITE32(pAd, KX_RTS_THRESH_REG, value);

    // The thresholds are already in the chip at this point, so a failure here leaves them new and
    // the protection control old.
    if (!KxRegReadHasData(HW_IO_READ32(pAd, KX_PROT_CTRL_REG, &value))) return FALSE;
    value &= ~kClearedBits;
    if (pRequest->bFlag) {
        value &= ~kBit19;
    } else {
        value |= kBit19;
    }
    // One of the mask bits 2-5 is enough to apply the mode. With none of them set, the kinds stay
    // cleared and the register is still written, which turns them off.
    if (pRequest->ProtectMask & KX_PROTECT_ALL) {
        switch (pRequest->ProtectMode) {
            case 0:
            case 8:
                break;
            case 1:
            case 3:
                value |= kKinds1617 | kKind20;
                break;
            case 2:
                value |= kKind20;
                break;
            default:
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: unknown protection mode(%d)\n", __func__,
                         pRequest->ProtectMode);
                // Returning before the write discards the cleared kinds and the bit 19 change, so
                // the control register keeps its previous contents.
                return TRUE;
        }
    }
    HW_IO_WRITE32(pAd, KX_PROT_CTRL_REG, value);
    return TRUE;
}
