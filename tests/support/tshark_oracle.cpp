#include "tests/support/tshark_oracle.h"
#include "tests/support/tshark_rows.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kxtest {

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        v.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return v;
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
    const std::string json = RunCommand("tshark -n -r " + path + " -T json -x 2>/dev/null");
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
    // The raw bytes of each frame: the line after each "frame_raw" key holds its hex.
    size_t at = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        at = json.find("\"frame_raw\"", at);
        if (at == std::string::npos) break;
        const size_t q1 = json.find('"', json.find('[', at) + 1);
        const size_t q2 = json.find('"', q1 + 1);
        std::vector<uint8_t> raw = FromHex(json.substr(q1 + 1, q2 - q1 - 1));
        if (radiotapLengths[i] <= raw.size()) frames[i].bytes.assign(raw.begin() + radiotapLengths[i], raw.end());
        at = q2;
    }
    return frames;
}

}  // namespace kxtest
