// The clears of secrets at the end of a derivation are really made: after the call, no copy of the
// intermediate secret is left in the stack memory the call used. An optimising compiler drops a plain
// clear of a local that nobody reads afterwards; these cases fail when that happens.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/linkext/tdls.h"
#include "driver/linkext/tdls_link.h"
#include "driver/security/crypto/wep.h"

namespace test_secret_scrub {

using Bytes = std::vector<UCHAR>;

constexpr size_t kScanBytes = 16 * 1024;

// Touches the stack below the caller so that the scan only reads pages that exist.
[[gnu::noinline]] void TouchStackBelow() {
    volatile UCHAR area[kScanBytes + 4096];
    for (size_t i = 0; i < sizeof(area); i += 512) area[i] = 0;
}

// Whether the stack memory below the caller's frame (where a sibling call's frames were) holds the
// pattern. Reads memory no object owns now, so it is not instrumented.
[[gnu::noinline, gnu::no_sanitize_address]] bool StackBelowHolds(const Bytes& Pattern) {
    const volatile UCHAR* top = static_cast<const volatile UCHAR*>(__builtin_frame_address(0));
    const volatile UCHAR* p = top - kScanBytes;
    for (size_t at = 0; at + Pattern.size() <= kScanBytes; ++at) {
        size_t k = 0;
        while (k < Pattern.size() && p[at + k] == Pattern[k]) ++k;
        if (k == Pattern.size()) return true;
    }
    return false;
}

[[gnu::noinline]] void DeriveTpk(UCHAR* pTpk, UCHAR* pName) {
    const UCHAR a[6] = {0x02, 0x4b, 0x58, 0x00, 0x00, 0x01};
    const UCHAR b[6] = {0x02, 0x4b, 0x58, 0x00, 0x00, 0x02};
    const UCHAR bssid[6] = {0x02, 0x4b, 0x58, 0xa0, 0x00, 0x01};
    UCHAR nonceA[TDLS_NONCE_LEN];
    UCHAR nonceB[TDLS_NONCE_LEN];
    std::memset(nonceA, 0x11, sizeof(nonceA));
    std::memset(nonceB, 0x22, sizeof(nonceB));
    TdlsDeriveTpk(a, b, nonceA, nonceB, bssid, pTpk, pName);
}

[[gnu::noinline]] void WepStart(WEP_WORK_STATE* pWork, const Bytes& Key, const Bytes& Iv) {
    UCHAR ivField[4];
    WepEncryptInit(pWork, Key.data(), 0, static_cast<ULONG>(Key.size()), Iv.data(), ivField);
}

TEST(SecretScrub, NoCopyOfTheSecretStaysOnTheStack) {
    // The TPK key input: SHA-256 of 32 bytes 0x11 then 32 bytes 0x22 (Python's hashlib).
    const Bytes keyInput = {0x51, 0x89, 0xc7, 0x7d, 0x29, 0xfe, 0x5d, 0x54, 0x6a, 0x04, 0x5e,
                            0xc4, 0x69, 0x86, 0x85, 0x27, 0x85, 0xfe, 0xa5, 0xc1, 0x3a, 0xc7,
                            0xda, 0x9c, 0x11, 0x5f, 0xf5, 0xfb, 0x6e, 0xdf, 0x81, 0x7c};
    TouchStackBelow();
    UCHAR tpk[TDLS_TPK_LEN];
    UCHAR name[TDLS_TPK_NAME_LEN];
    DeriveTpk(tpk, name);
    EXPECT_FALSE(StackBelowHolds(keyInput)) << "TPK key input left on the stack";

    // WEP's per-frame RC4 key is the IV followed by the key.
    Bytes key(13);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<UCHAR>(0xA0 + 7 * i);
    const Bytes iv = {0x5e, 0x01, 0xc3};
    Bytes seed = iv;
    seed.insert(seed.end(), key.begin(), key.end());
    auto work = std::make_unique<WEP_WORK_STATE>();
    TouchStackBelow();
    WepStart(work.get(), key, iv);
    EXPECT_FALSE(StackBelowHolds(seed)) << "WEP seed left on the stack";
}

// The scan itself finds what a call leaves behind, so the cases above are not vacuous.
[[gnu::noinline]] void LeaveBehind(const Bytes& Pattern) {
    UCHAR local[64];
    std::memcpy(local, Pattern.data(), Pattern.size());
    __asm__ __volatile__("" : : "r"(local) : "memory");
}

TEST(SecretScrub, TheScanFindsWhatACallLeftBehind) {
    const Bytes marker = {0x9d, 0x31, 0xe7, 0x42, 0x0b, 0xc8, 0x5a, 0x66, 0xf1, 0x27, 0x83, 0x4e};
    TouchStackBelow();
    LeaveBehind(marker);
    EXPECT_TRUE(StackBelowHolds(marker));
}

}  // namespace test_secret_scrub
