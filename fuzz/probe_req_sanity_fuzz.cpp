// libFuzzer target: probe requests through PeerProbeReqSanity. Input: a state byte (bits 6-7: the ad hoc
// rate mode, see sanity_fuzz_world.h), then the frame.
#include "fuzz/sanity_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxfuzz::SanityWorld& w = kxfuzz::Prepare(data[0]);
    const kxfuzz::ExactCopy frame(data + 1, size - 1);
    UCHAR addr[MAC_ADDR_LEN];
    UCHAR ssid[MAX_LEN_OF_SSID];
    UCHAR ssidLen = 0;
    if (PeerProbeReqSanity(w.ad.get(), frame.bytes.get(), frame.length, addr, ssid, &ssidLen) &&
        ssidLen > MAX_LEN_OF_SSID)
        __builtin_trap();
    return 0;
}
