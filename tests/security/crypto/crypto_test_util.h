// Helpers of the cryptography tests: hex text to bytes and back, repeated messages, and the fixed
// piece patterns that feed streaming interfaces unevenly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

inline std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char ch : hex) {
        int v;
        if (ch >= '0' && ch <= '9') {
            v = ch - '0';
        } else if (ch >= 'a' && ch <= 'f') {
            v = ch - 'a' + 10;
        } else if (ch >= 'A' && ch <= 'F') {
            v = ch - 'A' + 10;
        } else {
            continue;  // spaces and separators
        }
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

inline std::vector<uint8_t> Repeat(const std::string& text, size_t times) {
    std::vector<uint8_t> out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), text.begin(), text.end());
    return out;
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// How a message is handed to a streaming interface.
enum class Feed { kWhole, kByteByByte, kUnevenPieces };

inline const char* FeedName(Feed f) {
    switch (f) {
        case Feed::kWhole:
            return "whole";
        case Feed::kByteByByte:
            return "byte-by-byte";
        default:
            return "uneven";
    }
}

// Calls fn(pointer, length) over the message in the pieces that `feed` asks for. Uneven pieces cycle
// through lengths that straddle block boundaries in every phase.
template <class Fn>
void FeedMessage(const std::vector<uint8_t>& msg, Feed feed, Fn fn) {
    static const size_t kPieces[] = {1, 63, 2, 65, 3, 127, 0, 5, 64, 7, 129, 13, 31, 200, 11};
    size_t pos = 0;
    size_t k = 0;
    while (pos < msg.size()) {
        size_t n = msg.size() - pos;
        if (feed == Feed::kByteByByte) n = 1;
        if (feed == Feed::kUnevenPieces) {
            size_t want = kPieces[k++ % (sizeof(kPieces) / sizeof(kPieces[0]))];
            if (want < n) n = want;
        }
        fn(msg.data() + pos, n);
        pos += n;
    }
    if (msg.empty()) fn(msg.data(), 0);
}

}  // namespace kxtest
