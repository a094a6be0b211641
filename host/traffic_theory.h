// The throughput a link could carry, beside the one the run measured: the saturated MAC throughput of the
// rate and frame length the sending radio used for the test traffic, from the PHY's formulas.
#pragma once

#include <string>
#include <vector>

#include "host/traffic.h"
#include "sim/air/medium.h"

namespace kxhost {

// "; theoretical X Mb/s (RATE, N-byte frames)" for one direction of test traffic: the frames of its senders
// (the radios given) that carry its payload (the most frequent unicast data frame long enough for the
// direction's mean payload and an LLC/SNAP header), best effort, on the channel of the radio that sent them.
// Empty when nothing fits.
std::string TheoreticalThroughputText(const kxsim::Medium& air, const std::vector<kxsim::Medium::RadioId>& senders,
                                      const TrafficFigures& t);

// A PHY rate as a report names it: "54 Mb/s", "MCS 7, 20 MHz, long GI".
std::string PhyRateText(const kxsim::PhyRate& phy);

}  // namespace kxhost
