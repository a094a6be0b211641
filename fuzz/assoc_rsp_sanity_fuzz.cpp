// libFuzzer target: association and reassociation responses through PeerAssocRspSanity. Input: a state
// byte (see sanity_fuzz_world.h), then the frame.
#include "fuzz/sanity_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxfuzz::SanityWorld& w = kxfuzz::Prepare(data[0]);
    const kxfuzz::ExactCopy frame(data + 1, size - 1);
    PEER_ASSOC_RSP_FIELDS f;
    const BOOLEAN ok = PeerAssocRspSanity(w.ad.get(), w.port.get(), frame.bytes.get(), frame.length, &f);
    if (ok &&
        (f.SupRateLen > MAX_LEN_OF_SUPPORTED_RATES || f.ExtRateLen > MAX_LEN_OF_SUPPORTED_RATES || f.Aid > 0x3FFF))
        __builtin_trap();
    return 0;
}
