// The receive path's per-frame steps compiled as one unit: the walk over a bulk-in buffer (recv_parse.cpp),
// the per-frame checks (recv_check.cpp) and the data handlers (recv_data.cpp). Each file keeps its functions;
// compiled together, the walk builds a frame's steps into its own body (RecvParseBuffer's flatten) instead of
// calling from one file into the next for every frame.
#include "driver/datapath/recv_check.cpp"  // NOLINT(bugprone-suspicious-include)
#include "driver/datapath/recv_data.cpp"   // NOLINT(bugprone-suspicious-include)
#include "driver/datapath/recv_parse.cpp"  // NOLINT(bugprone-suspicious-include)
