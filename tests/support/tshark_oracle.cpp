#include "tests/support/tshark_oracle.h"
#include "tests/support/tshark_rows.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kxtest {

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        v.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return v;
}

// A 32-bit field of a pcap header, in the file's byte order (swapped: big-endian).
uint32_t U32(const uint8_t* b, bool swapped) {
    return swapped ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
                   : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
}

// The captured bytes of every record of a classic pcap file (what tshark gives as each frame's raw bytes);
// false when the file is no classic pcap, so that tshark is asked instead.
bool PcapRecords(const std::string& path, std::vector<std::vector<uint8_t>>* records) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (file.size() < 24) return false;
    const uint32_t magic = U32(file.data(), false);
    bool swapped;
    if (magic == 0xa1b2c3d4u || magic == 0xa1b23c4du) {
        swapped = false;
    } else if (magic == 0xd4c3b2a1u || magic == 0x4d3cb2a1u) {
        swapped = true;
    } else {
        return false;
    }
    for (size_t at = 24; at + 16 <= file.size();) {
        const size_t captured = U32(file.data() + at + 8, swapped);
        at += 16;
        if (captured > file.size() - at) break;
        records->emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                              file.begin() + static_cast<std::ptrdiff_t>(at + captured));
        at += captured;
    }
    return true;
}

// The raw bytes of each frame as tshark's JSON output gives them: the line after each "frame_raw" key holds
// its hex.
std::vector<std::vector<uint8_t>> TsharkRecords(const std::string& path, size_t frames) {
    const std::string json = RunCommand("tshark -n -r " + path + " -T json -x 2>/dev/null");
    std::vector<std::vector<uint8_t>> records;
    size_t at = 0;
    for (size_t i = 0; i < frames; ++i) {
        at = json.find("\"frame_raw\"", at);
        if (at == std::string::npos) break;
        const size_t q1 = json.find('"', json.find('[', at) + 1);
        const size_t q2 = json.find('"', q1 + 1);
        records.push_back(FromHex(json.substr(q1 + 1, q2 - q1 - 1)));
        at = q2;
    }
    return records;
}

}  // namespace

bool HaveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

std::string RunCommand(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

std::vector<std::vector<std::string>> FieldRows(const std::string& text, size_t columns) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> col;
        std::string cell;
        std::istringstream ls(line);
        while (std::getline(ls, cell, '\t')) col.push_back(cell);
        if (col.size() < columns) col.resize(columns);
        rows.push_back(std::move(col));
    }
    return rows;
}

std::vector<DissectedFrame> Dissect(const std::string& path) {
    std::vector<DissectedFrame> frames;
    // PI_ERROR is 0x00800000 in Wireshark's expert severities; anything at or above it is an error.
    const std::string fields =
        RunCommand("tshark -n -r " + path +
                   " -T fields -E separator=/t -E occurrence=a -E aggregator=, -e _ws.malformed -e _ws.expert.severity"
                   " -e wlan.fc.type_subtype -e radiotap.channel.freq -e radiotap.dbm_antsignal -e radiotap.datarate"
                   " -e radiotap.length -e radiotap.mcs.index 2>/dev/null");
    std::istringstream in(fields);
    std::string line;
    std::vector<size_t> radiotapLengths;
    while (std::getline(in, line)) {
        std::vector<std::string> col;
        std::string cell;
        std::istringstream ls(line);
        while (std::getline(ls, cell, '\t')) col.push_back(cell);
        col.resize(8);
        DissectedFrame f;
        f.malformed = !col[0].empty();
        std::istringstream sev(col[1]);
        while (std::getline(sev, cell, ',')) {
            if (!cell.empty() && std::stoul(cell, nullptr, 0) >= 0x00800000ul) f.expertError = true;
        }
        f.typeSubtype = col[2];
        f.frequency = col[3];
        f.signal = col[4];
        f.rate = col[5];
        f.mcs = col[7];
        radiotapLengths.push_back(col[6].empty() ? 0 : std::stoul(col[6]));
        frames.push_back(f);
    }
    // The raw bytes of each frame: read from the file itself (a tshark run costs half a second in starting
    // up), from tshark's JSON output when the file is of another format.
    std::vector<std::vector<uint8_t>> records;
    if (!PcapRecords(path, &records)) records = TsharkRecords(path, frames.size());
    for (size_t i = 0; i < frames.size() && i < records.size(); ++i) {
        const std::vector<uint8_t>& raw = records[i];
        if (radiotapLengths[i] <= raw.size())
            frames[i].bytes.assign(raw.begin() + static_cast<std::ptrdiff_t>(radiotapLengths[i]), raw.end());
    }
    return frames;
}

}  // namespace kxtest
