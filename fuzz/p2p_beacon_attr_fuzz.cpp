// libFuzzer target: a beacon of a group owner through the gathering of its SSID, WSC and P2P elements
// (P2pParseBeaconAttributes), as a client reads its group owner's beacons. Input: the frame from its header,
// held in a block of exactly its length. The outputs sit between guard bytes, which must stay untouched; the
// gathered bytes must be whole elements, each a WSC or P2P element copied from the frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/p2p/p2p_ctrl.h"

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kOut = 2048;

bool Intact(const UCHAR* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != kGuard) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::unique_ptr<UCHAR[]> frame(new UCHAR[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(frame.get(), data, size);
    static UCHAR out[kOut + 16];
    static UCHAR ssid[32 + 16];
    static UCHAR addr[6 + 16];
    std::memset(out, kGuard, sizeof(out));
    std::memset(ssid, kGuard, sizeof(ssid));
    std::memset(addr, kGuard, sizeof(addr));
    UCHAR ssidLen = 0;
    ULONG spare = 1, len = 0;
    const BOOLEAN p2p = P2pParseBeaconAttributes(nullptr, nullptr, frame.get(), static_cast<ULONG>(size), addr, ssid,
                                                 &ssidLen, &spare, &len, out);
    if (!Intact(out + kOut, 16) || !Intact(ssid + 32, 16) || !Intact(addr + 6, 16)) __builtin_trap();
    if (len > kOut || ssidLen > 32 || spare != 0) __builtin_trap();
    bool sawP2p = false;
    for (ULONG pos = 0; pos < len;) {
        if (pos + 2 > len || pos + 2 + out[pos + 1] > len) __builtin_trap();
        const UCHAR* e = out + pos;
        if (e[0] != 221 || e[1] < 4) __builtin_trap();
        const bool isP2p = e[2] == 0x50 && e[3] == 0x6F && e[4] == 0x9A && e[5] == 0x09;
        const bool isWsc = e[2] == 0x00 && e[3] == 0x50 && e[4] == 0xF2 && e[5] == 0x04;
        if (!isP2p && !isWsc) __builtin_trap();
        sawP2p |= isP2p;
        pos += 2 + e[1];
    }
    if ((p2p == TRUE) != sawP2p) __builtin_trap();
    return 0;
}
