// The data frames of a capture as tshark reads them, with the QoS fields U-APSD tests judge: subtype, DS
// bits, TID, EOSP, More Data, receiver, transmitter and the Protected bit.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tshark_oracle.h"

namespace kxtest {

struct QosAirFrame {
    std::string typeSubtype, ds, tid, eosp, moreData, ra, ta, prot;
};

// tshark's rendering of a flag as set.
inline bool AirFlagOn(const std::string& v) { return v == "1" || v == "True"; }

inline std::vector<QosAirFrame> DissectQosData(const std::string& path) {
    const std::string out = RunCommand(
        "tshark -r '" + path +
        "' -Y 'wlan.fc.type == 2' -T fields -E separator='|' -e wlan.fc.type_subtype -e wlan.fc.ds -e wlan.qos.tid "
        "-e wlan.qos.eosp -e wlan.fc.moredata -e wlan.ra -e wlan.ta -e wlan.fc.protected 2>/dev/null");
    std::vector<QosAirFrame> frames;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '|')) f.push_back(cell);
        f.resize(8);
        frames.push_back(QosAirFrame{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
    }
    return frames;
}

}  // namespace kxtest
