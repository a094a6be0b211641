// Searches what the driver traced for secret bytes in the forms a trace writes them: hexadecimal digits in a
// row (upper or lower case), bytes with separators ("6b 6b", "6b:6b", "0x6b, 0x6b"), and 32-bit words in
// either byte order (with or without leading zeros, as "%x" and "%08x" print them). A word form counts only
// as a whole token of at least six digits, so that small numbers in ordinary traces do not match by chance.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/trace/trace_host.h"

namespace kxtest {

struct SecretFinding {
    std::string what;  // the secret's name and the form found
    std::string text;  // the trace line
};

namespace secret_scan_detail {

inline std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

inline bool HexChar(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// `needle` occurs in `hay` with no hexadecimal digit right before or after it.
inline bool HasToken(const std::string& hay, const std::string& needle) {
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
        const bool before = at > 0 && HexChar(hay[at - 1]) && !(at >= 2 && hay[at - 2] == '0' && hay[at - 1] == 'x');
        const bool after = at + needle.size() < hay.size() && HexChar(hay[at + needle.size()]);
        if (!before && !after) return true;
    }
    return false;
}

}  // namespace secret_scan_detail

// Every trace record that shows part of `secret` (at least `minBytes` bytes in a row, or one of its 32-bit
// words whole).
inline std::vector<SecretFinding> FindSecretInTraces(const std::string& name, const std::vector<uint8_t>& secret,
                                                     size_t minBytes = 6) {
    using namespace secret_scan_detail;
    std::vector<std::pair<std::string, std::string>> forms;  // (form name, needle)
    char b[16];
    if (secret.size() >= minBytes) {
        for (size_t start = 0; start + minBytes <= secret.size(); start += minBytes / 2) {
            std::string plain, spaced, colon, prefixed;
            for (size_t i = start; i < start + minBytes; ++i) {
                std::snprintf(b, sizeof(b), "%02x", secret[i]);
                plain += b;
                spaced += (i == start ? "" : " ") + std::string(b);
                colon += (i == start ? "" : ":") + std::string(b);
                prefixed += (i == start ? "0x" : ", 0x") + std::string(b);
            }
            forms.push_back({"bytes", plain});
            forms.push_back({"bytes with spaces", spaced});
            forms.push_back({"bytes with colons", colon});
            forms.push_back({"bytes as 0x..", prefixed});
        }
    }
    for (size_t w = 0; w + 4 <= secret.size(); w += 4) {
        const uint32_t le = secret[w] | (secret[w + 1] << 8) | (secret[w + 2] << 16) | (uint32_t{secret[w + 3]} << 24);
        const uint32_t be = secret[w + 3] | (secret[w + 2] << 8) | (secret[w + 1] << 16) | (uint32_t{secret[w]} << 24);
        for (uint32_t v : {le, be}) {
            for (const char* f : {"%x", "%08x"}) {
                std::snprintf(b, sizeof(b), f, v);
                if (std::string(b).size() >= 6) forms.push_back({"32-bit word", b});
            }
        }
    }
    std::vector<SecretFinding> out;
    for (const kxsim::TraceRecord& r : kxsim::TraceRecords()) {
        const std::string text = Lower(r.text);
        for (const auto& [form, needle] : forms) {
            const bool found = form == "32-bit word" ? HasToken(text, needle) : text.find(needle) != std::string::npos;
            if (found) {
                out.push_back({name + " (" + form + " " + needle + ")", r.text});
                break;
            }
        }
    }
    return out;
}

// The same for a secret given as text (a passphrase, a PIN): the text itself and its bytes in hexadecimal.
inline std::vector<SecretFinding> FindTextSecretInTraces(const std::string& name, const std::string& secret) {
    std::vector<SecretFinding> out;
    for (const kxsim::TraceRecord& r : kxsim::TraceRecords()) {
        if (!secret.empty() && r.text.find(secret) != std::string::npos) out.push_back({name + " (text)", r.text});
    }
    auto hex = FindSecretInTraces(name, std::vector<uint8_t>(secret.begin(), secret.end()));
    out.insert(out.end(), hex.begin(), hex.end());
    return out;
}

}  // namespace kxtest
