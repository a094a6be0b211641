// Send packets as a protocol hands them to the miniport: NET_BUFFER_LISTs of one or more NET_BUFFERs, each
// a frame cut over a chain of MDLs where the test says (with an offset into the first MDL, or an MDL
// without a system address), linked into chains. The records and bytes live as long as the builder.
#pragma once

#include <deque>
#include <initializer_list>
#include <vector>

#include "platform/ndis/nbl.h"
#include "tests/support/test_frames.h"

namespace kxtest {

struct NbSpec {
    Bytes frame;
    // Sizes of the MDLs before the last, which takes the rest of the frame; empty: one MDL.
    std::vector<size_t> cuts;
    size_t offset = 0;    // bytes in front of the frame in the first MDL (CurrentMdlOffset)
    int unmapped = -1;    // index of an MDL that has no system address
    size_t trailing = 0;  // bytes after the frame in the last MDL (not part of DataLength)
};

// The MDL cuts of a frame split into `pieces` MDLs: the first holds `first` bytes, the rest one byte each
// but the last, which takes what is left.
std::vector<size_t> SplitCuts(size_t first, size_t pieces);

class SendNbls {
  public:
    // A list of the NET_BUFFERs; userPriority (0-15) goes in the WMMInfo of its 802.1Q information.
    PNET_BUFFER_LIST Make(const std::vector<NbSpec>& nbs, int userPriority = -1);
    PNET_BUFFER_LIST Make(const Bytes& frame) { return Make(std::vector<NbSpec>{NbSpec{frame, {}, 0, -1, 0}}); }
    // Links the lists in order; the first.
    static PNET_BUFFER_LIST Chain(const std::vector<PNET_BUFFER_LIST>& lists);
    // The bytes NET_BUFFER nb describes (DataLength from its current MDL and offset).
    static Bytes BytesOf(PNET_BUFFER nb);

  private:
    std::deque<NET_BUFFER_LIST> lists_;
    std::deque<NET_BUFFER> buffers_;
    std::deque<MDL> mdls_;
    std::deque<Bytes> storage_;
};

}  // namespace kxtest
