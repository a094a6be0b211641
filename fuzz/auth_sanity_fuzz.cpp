// libFuzzer target: authentication frames through PeerAuthSanity, and the same bytes as a deauthentication
// through PeerDisassocSanity. Input: a state byte (bit 0: management-frame protection in force), then the
// frame.
#include "fuzz/sanity_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxfuzz::SanityWorld& w = kxfuzz::Prepare(0);
    if (data[0] & 0x01) {
        w.ad->PmfCfg.RSNCapability = 0x0080;
        w.port->PortCfg.ApRsnCapability = 0x0080;
        w.port->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
    }
    const kxfuzz::ExactCopy frame(data + 1, size - 1);
    UCHAR addr[MAC_ADDR_LEN];
    USHORT alg, seq, status, reason;
    UCHAR chlg[CIPHER_TEXT_LEN];
    if (PeerAuthSanity(w.ad.get(), frame.bytes.get(), frame.length, addr, &alg, &seq, &status, chlg) && alg == 1 &&
        (seq == 2 || seq == 3) && status == 0 &&
        std::memcmp(chlg, frame.bytes.get() + LENGTH_802_11 + 8, CIPHER_TEXT_LEN) != 0)
        __builtin_trap();
    PeerDisassocSanity(w.ad.get(), frame.bytes.get(), frame.length, addr, &reason);
    return 0;
}
