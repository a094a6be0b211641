// libFuzzer target: a probe request (the whole frame from its header) through the check of a Wi-Fi Direct
// device (P2pProbeReqCheck). Input held in a block of exactly its length. The P2P and WSC copies sit between
// guard bytes, which must stay untouched, and the lengths reported must fit their buffers; a passed request
// must have a "DIRECT-" SSID of at most 32 bytes and more than the P2P OUI in its P2P copy.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/p2p/p2p_probe.h"

namespace {

constexpr uint8_t kGuard = 0xA5;

template <size_t N>
struct Guarded {
    UCHAR b[N + 16];
    Guarded() { std::memset(b, kGuard, sizeof(b)); }
    bool Intact() const {
        for (size_t i = N; i < N + 16; ++i)
            if (b[i] != kGuard) return false;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::unique_ptr<UCHAR[]> frame(new UCHAR[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(frame.get(), data, size);
    auto p2p = std::make_unique<Guarded<P2P_P2P_IE_BUF>>();
    auto wsc = std::make_unique<Guarded<P2P_WSC_IE_BUF>>();
    Guarded<32> ssid;
    UCHAR addr[6] = {}, ssidLen = 0;
    ULONG p2pLen = 0, wscLen = 0;
    const BOOLEAN ok = P2pProbeReqCheck(nullptr, nullptr, frame.get(), static_cast<ULONG>(size), addr, ssid.b, &ssidLen,
                                        &p2pLen, p2p->b, &wscLen, wsc->b);
    if (!p2p->Intact() || !wsc->Intact() || !ssid.Intact()) __builtin_trap();
    if (p2pLen > P2P_P2P_IE_BUF || wscLen > P2P_WSC_IE_BUF || ssidLen > 32) __builtin_trap();
    if (ok && (ssidLen < 7 || std::memcmp(ssid.b, "DIRECT-", 7) != 0 || p2pLen <= 4)) __builtin_trap();
    return 0;
}
