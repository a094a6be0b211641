// libFuzzer target: DLS action frames (request, response, teardown) through their three checks. Input: the
// frame from its first header byte, copied to a buffer of exactly its length so that a read past the end is
// caught. A check that accepts a frame must have taken only what lies inside it.
#include "driver/linkext/dls.h"
#include "fuzz/sanity_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::SanityWorld& w = kxfuzz::Prepare(0);
    const kxfuzz::ExactCopy frame(data, size);
    DLS_PEER_FRAME f;
    using Check = BOOLEAN (*)(PADAPTER, const UCHAR*, ULONG, DLS_PEER_FRAME*);
    static constexpr Check kChecks[] = {PeerDlsReqSanity, PeerDlsRspSanity, PeerDlsTearDownSanity};
    for (Check check : kChecks) {
        if (!check(w.ad.get(), frame.bytes.get(), frame.length, &f)) continue;
        if (frame.length < 40 || frame.bytes.get()[24] != CATEGORY_DLS_ACTION) __builtin_trap();
        if (f.HtCapabilityLen != 0 && f.HtCapabilityLen != SIZE_HT_CAP_IE) __builtin_trap();
    }
    return 0;
}
