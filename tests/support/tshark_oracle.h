// tshark as an independent dissector of the pcap files the medium writes: per frame, whether Wireshark
// found a malformed packet or an expert error, a few dissected fields, and the frame's bytes behind the
// radiotap header as Wireshark read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

bool HaveTshark();
// Runs a shell command; what it printed on its standard output.
std::string RunCommand(const std::string& cmd);

struct DissectedFrame {
    bool malformed = false;
    bool expertError = false;
    std::string typeSubtype;     // wlan.fc.type_subtype, e.g. "0x0004"
    std::string frequency;       // radiotap.channel.freq
    std::string signal;          // radiotap.dbm_antsignal
    std::string rate;            // radiotap.datarate (Mb/s)
    std::string mcs;             // radiotap.mcs.index (an HT frame's)
    std::vector<uint8_t> bytes;  // the 802.11 frame behind the radiotap header
};

// Every frame of the file, in order; empty when tshark cannot read it.
std::vector<DissectedFrame> Dissect(const std::string& path);

}  // namespace kxtest
