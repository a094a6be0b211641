// PIN guessing: a device password is checked half by half, and a failed exchange tells its peer which half
// was wrong, so an unlimited number of attempts finds a static PIN in at most 11,000 tries. After a few
// failures in a row the port refuses PIN exchanges for a while, longer each time; push button is not
// affected. Runs where the WSC state machine runs (the MLME handler) and in the utility's requests.
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/security/crypto/hmac_sha256.h"
#include "driver/wps/wps.h"
#include "platform/ndis/ndis.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONGLONG kUnitsPerSecond = 10000000;  // system time counts 100 ns
constexpr UCHAR kMaxDoublings = 6;

constexpr ULONG kTagLen = 32;

// The tag of the port's current PIN (its digits, then their count) under the port's own key.
void PinTag(WSC_CTRL& wsc, PUCHAR pTag) {
    if (wsc.bSpentPinKey == 0) {
        // Without the generator the key stays zero: the tag still tells PINs apart.
        if (!NT_SUCCESS(KxGenRandom(wsc.SpentPinKey, sizeof(wsc.SpentPinKey))))
            PlatformZeroMemory(wsc.SpentPinKey, sizeof(wsc.SpentPinKey));
        wsc.bSpentPinKey = 1;
    }
    const REG_DATA& r = wsc.RegData;
    UCHAR data[sizeof(r.PinCode) + 1];
    ULONG n = static_cast<ULONG>(r.PinHalfLen) * 2;
    if (n > sizeof(r.PinCode)) n = sizeof(r.PinCode);
    PlatformMoveMemory(data, r.PinCode, n);
    data[n] = static_cast<UCHAR>(n);
    HmacSha256(wsc.SpentPinKey, sizeof(wsc.SpentPinKey), data, n + 1, pTag, kTagLen);
    PlatformSecureZeroMemory(data, sizeof(data));
}

ULONGLONG Now() {
    LARGE_INTEGER t;
    NdisGetCurrentSystemTime(&t);
    return static_cast<ULONGLONG>(t.QuadPart);
}

}  // namespace

BOOLEAN WscPinSession(const PORT* pPort) {
    const ULONG mode = pPort->WscControl.WscMode;
    return mode != 0 && mode != WSC_PBC_MODE ? TRUE : FALSE;
}

void WscPinFailure(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    WSC_CTRL& wsc = pPort->WscControl;
    if (wsc.bPinLocked != 0) return;
    if (wsc.PinFailCount < WSC_PIN_FAIL_LIMIT) ++wsc.PinFailCount;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "%s: device password failure %u of %u\n", __func__,
             static_cast<unsigned>(wsc.PinFailCount), static_cast<unsigned>(WSC_PIN_FAIL_LIMIT));
    if (wsc.PinFailCount < WSC_PIN_FAIL_LIMIT) return;
    const UCHAR doublings = wsc.PinLockCount < kMaxDoublings ? wsc.PinLockCount : kMaxDoublings;
    ULONG seconds = WSC_PIN_LOCK_FIRST_SEC << doublings;
    if (seconds > WSC_PIN_LOCK_MAX_SEC) seconds = WSC_PIN_LOCK_MAX_SEC;
    if (wsc.PinLockCount < 0xFF) ++wsc.PinLockCount;
    wsc.PinFailCount = 0;
    wsc.bPinLocked = 1;
    wsc.PinLockedUntil = Now() + seconds * kUnitsPerSecond;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "%s: PIN exchanges locked out for %u s\n", __func__, seconds);
}

void WscPinSuccess(PPORT pPort) {
    WSC_CTRL& wsc = pPort->WscControl;
    wsc.PinFailCount = 0;
    wsc.PinLockCount = 0;
    wsc.bPinSpent = 0;
}

void WscPinSpend(PPORT pPort) {
    WSC_CTRL& wsc = pPort->WscControl;
    PinTag(wsc, wsc.SpentPinTag);
    wsc.bPinSpent = 1;
}

BOOLEAN WscPinSpent(PPORT pPort) {
    WSC_CTRL& wsc = pPort->WscControl;
    if (wsc.bPinSpent == 0) return FALSE;
    UCHAR tag[kTagLen];
    PinTag(wsc, tag);
    if (WscSecureEqual(tag, wsc.SpentPinTag, kTagLen)) return TRUE;
    wsc.bPinSpent = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "%s: another PIN was given, exchanges run again\n", __func__);
    return FALSE;
}

BOOLEAN WscPinLocked(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    WSC_CTRL& wsc = pPort->WscControl;
    if (wsc.bPinLocked == 0) return FALSE;
    if (Now() < wsc.PinLockedUntil) return TRUE;
    wsc.bPinLocked = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "%s: the PIN lock-out ended\n", __func__);
    return FALSE;
}

void WscPinUnlock(PPORT pPort) {
    WSC_CTRL& wsc = pPort->WscControl;
    wsc.bPinLocked = 0;
    wsc.PinFailCount = 0;
    wsc.PinLockCount = 0;
}

BOOLEAN WscSecureEqual(const UCHAR* pA, const UCHAR* pB, ULONG Length) {
    UCHAR diff = 0;
    for (ULONG i = 0; i < Length; ++i) diff = static_cast<UCHAR>(diff | (pA[i] ^ pB[i]));
    return diff == 0 ? TRUE : FALSE;
}
