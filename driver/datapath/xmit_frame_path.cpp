// The station hard transmit's two halves compiled as one unit: the frame's decisions (xmit_hard_transmit.cpp)
// and its write into the pipe's ring (xmit_ring_writer.cpp). Each file keeps its functions; compiled
// together, the hard transmit builds the ring writer into its own body instead of calling from one file into
// the other for every frame.
#include "driver/datapath/xmit_hard_transmit.cpp"  // NOLINT(bugprone-suspicious-include)
#include "driver/datapath/xmit_ring_writer.cpp"    // NOLINT(bugprone-suspicious-include)
