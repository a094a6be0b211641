/*
 * Builds send lists in memory that the builder owns and reads their frame bytes back. Make lays
 * each frame out in one block, cuts MDLs over it and links the records by pointer. Those pointers
 * hold because a deque never moves its elements when it grows at the end.
 */
#include "tests/support/send_nbl.h"

#include <algorithm>
#include <cstdint>

namespace kxtest {

// Three pieces with a first of 10 give cuts {10, 1}; the third MDL is the remainder Make adds.
std::vector<size_t> SplitCuts(size_t first, size_t pieces) {
    std::vector<size_t> cuts;
    if (pieces < 2) return cuts;
    cuts.push_back(first);
    for (size_t i = 2; i < pieces; ++i) cuts.push_back(1);
    return cuts;
}

PNET_BUFFER_LIST SendNbls::Make(const std::vector<NbSpec>& nbs, int userPriority) {
    NET_BUFFER_LIST& nbl = lists_.emplace_back();
    nbl = NET_BUFFER_LIST{};
    if (userPriority >= 0) {
        NET_BUFFER_LIST_INFO(&nbl, Ieee8021QNetBufferListInfo) =
            reinterpret_cast<PVOID>(static_cast<uintptr_t>(userPriority & 0xF) << 16);
    }
    PNET_BUFFER* link = &nbl.FirstNetBuffer;
    for (const NbSpec& spec : nbs) {
        // The MDLs' bytes: the offset's filler, the frame, the trailing filler, in one block.
        Bytes& data = storage_.emplace_back(spec.offset, 0xEE);
        data.insert(data.end(), spec.frame.begin(), spec.frame.end());
        data.insert(data.end(), spec.trailing, 0xDD);
        std::vector<size_t> sizes;
        size_t used = 0;
        for (size_t c : spec.cuts) {
            // The first cut counts frame bytes only, so the offset is added: cut 10 with offset 8
            // gives an 18-byte MDL. Cuts past the end of the block shrink, down to zero-length
            // MDLs.
            const size_t n = sizes.empty() ? c + spec.offset : c;
            sizes.push_back(std::min(n, data.size() - used));
            used += sizes.back();
        }
        sizes.push_back(data.size() - used);
        NET_BUFFER& nb = buffers_.emplace_back();
        nb = NET_BUFFER{};
        PMDL* mdlLink = &nb.MdlChain;
        size_t at = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            MDL& m = mdls_.emplace_back();
            m = MDL{};
            m.MdlFlags = MDL_SOURCE_IS_NONPAGED_POOL;
            // Only the system address is dropped; StartVa stays set, so BytesOf can still read an
            // unmapped MDL.
            m.MappedSystemVa = static_cast<int>(i) == spec.unmapped ? nullptr : data.data() + at;
            m.StartVa = data.data() + at;
            m.ByteCount = static_cast<ULONG>(sizes[i]);
            at += sizes[i];
            *mdlLink = &m;
            mdlLink = &m.Next;
        }
        nb.CurrentMdl = nb.MdlChain;
        nb.CurrentMdlOffset = static_cast<ULONG>(spec.offset);
        nb.DataLength = static_cast<ULONG>(spec.frame.size());
        *link = &nb;
        link = &nb.Next;
    }
    return &nbl;
}

PNET_BUFFER_LIST SendNbls::Chain(const std::vector<PNET_BUFFER_LIST>& lists) {
    // The last list's Next is cleared, which drops any link left from an earlier chain.
    for (size_t i = 0; i < lists.size(); ++i) lists[i]->Next = i + 1 < lists.size() ? lists[i + 1] : nullptr;
    return lists.empty() ? nullptr : lists.front();
}

Bytes SendNbls::BytesOf(PNET_BUFFER nb) {
    Bytes out;
    ULONG off = nb->CurrentMdlOffset;
    // The offset applies to the current MDL only, and stopping at DataLength leaves out the
    // trailing filler.
    for (PMDL m = nb->CurrentMdl; m != nullptr && out.size() < nb->DataLength; m = m->Next, off = 0) {
        const auto* p = static_cast<const uint8_t*>(m->StartVa);
        for (ULONG i = off; i < m->ByteCount && out.size() < nb->DataLength; ++i) out.push_back(p[i]);
    }
    return out;
}

}  // namespace kxtest
