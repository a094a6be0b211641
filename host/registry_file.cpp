/*
 * Turns registry text into typed values, feeds them to an adapter's NDIS configuration and reports
 * what the driver takes from it. LoadRegistryFile bounds and reads the file, ParseRegistryText
 * splits it into lines, ParseValue types a line's value and ValueProblem compares that with
 * RegistryParameterTable. A syntax fault drops the line into errors, while a value the driver
 * would read differently is kept and noted in problems. RegistryListing reads the adapter's
 * configuration and not the file, so it shows a file's values once ApplyRegistryFile has run on
 * the same adapter.
 */
#include "host/registry_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "driver/frame/registry_table.h"
#include "platform/ndis/ndis_host.h"

namespace kxhost {

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    // For a string of white space alone b is npos, and substr(npos) below would throw
    // std::out_of_range.
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The ranges are spelled out, so the result does not hang on the locale. Bytes from 0x80 up are
// refused, which keeps parsed names ASCII; ApplyRegistryFile relies on that when it widens them.
bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string Utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        // Where char is signed, a byte from 0x80 up would be negative and pass the ASCII test
        // below.
        auto c = static_cast<unsigned char>(s[i]);
        // The result for a byte that can start no sequence (0x80-0xBF, 0xF8 and up): n stays 1, so
        // a stray byte gives one U+FFFD.
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
        }
        if (n > 1) {
            // A sequence cut off by the end of the string uses up its lead byte alone; reading s[i
            // + k] would run past the end.
            if (i + n > s.size()) {
                n = 1;
            } else {
                // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07
                // for four. E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC.
                cp = c & (0x7F >> n);
                for (size_t k = 1; k < n; ++k) {
                    auto cc = static_cast<unsigned char>(s[i + k]);
                    if ((cc & 0xC0) != 0x80) {
                        cp = 0xFFFD;
                        // Decoding resumes at the byte that broke the sequence, so a good
                        // character after it is not swallowed: E2 41 gives U+FFFD and then 'A'.
                        n = k;
                        break;
                    }
                    cp = (cp << 6) | (cc & 0x3F);
                }
            }
        }
        i += n;
        // Beyond 0xFFFF UTF-16 takes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
        // bits give 0xD83D and lower ten bits 0xDE00.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            // Four bytes can encode up to 0x1FFFFF; what lies past 0x10FFFF has no surrogate pair
            // and is replaced here.
            out.push_back(static_cast<char16_t>(cp > 0xFFFF ? 0xFFFD : cp));
        }
    }
    return out;
}

// UTF-16 text for a listing: ASCII as it stands, control characters (a NUL too) as \xNN so that they
// neither end nor break the line, anything else as '?'.
std::string Narrow(const char16_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < 0x20 || p[i] == 0x7F) {
            // The code is at most 0x7F here, so the text is four characters and a terminator.
            char b[8];
            std::snprintf(b, sizeof(b), "\\x%02x", static_cast<unsigned>(p[i]));
            s += b;
        } else {
            s.push_back(p[i] < 0x80 ? static_cast<char>(p[i]) : '?');
        }
    }
    return s;
}

// Names are compared through this on both sides, in the duplicate index, the row lookup and the
// listing's set of known names.
std::string Lower(const std::string& s) {
    std::string out = s;
    // std::tolower is undefined for a negative argument other than EOF, hence the unsigned char
    // step.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// NameLength counts bytes, Narrow counts characters.
std::string RowName(const REGISTRY_ROW& row) { return Narrow(row.Name, row.NameLength / sizeof(WCHAR)); }

const char* TypeName(const REGISTRY_ROW& row) {
    switch (row.Type) {
        case REG_TYPE_INTEGER:
            return "integer";
        case REG_TYPE_HEX_INTEGER:
            return "hex";
        default:
            return "string";
    }
}

// An integer as the file and NDIS write it for the row's type.
std::string FormatValue(const REGISTRY_ROW& row, uint32_t v) {
    char b[24];
    if (row.Type == REG_TYPE_HEX_INTEGER) {
        std::snprintf(b, sizeof(b), "%x", v);
    } else {
        std::snprintf(b, sizeof(b), "%u", v);
    }
    return b;
}

// Parses the value part of a line (after '='). False with a message for a malformed value.
bool ParseValue(const std::string& raw, RegistryValue* v, std::string* why) {
    // Three forms are tried in order: quoted text, dword: and bare text. The quoted branch returns
    // first, so "dword:1" in quotes stays text. *v is written only on the paths that return true.
    std::string s = Trim(raw);
    if (!s.empty() && s[0] == '"') {
        std::string text;
        size_t i = 1;
        bool closed = false;
        for (; i < s.size(); ++i) {
            char c = s[i];
            // A backslash before any other character stands for itself, so "C:\dir" keeps it. The
            // pair \" never closes the value, which leaves "a\" unterminated.
            if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) {
                text.push_back(s[++i]);
            } else if (c == '"') {
                closed = true;
                ++i;
                break;
            } else {
                text.push_back(c);
            }
        }
        if (!closed) {
            *why = "unterminated quoted value";
            return false;
        }
        std::string rest = Trim(s.substr(i));
        if (!rest.empty() && rest[0] != '#' && rest[0] != ';') {
            *why = "text after the quoted value";
            return false;
        }
        v->text = Utf16(text);
        return true;
    }
    // An unquoted value ends at a comment that follows white space.
    for (size_t i = 1; i < s.size(); ++i) {
        // The white space before the mark is what counts: a#b stays whole, while a #b becomes a.
        if ((s[i] == '#' || s[i] == ';') && (s[i - 1] == ' ' || s[i - 1] == '\t')) {
            s = Trim(s.substr(0, i));
            break;
        }
    }
    // The prefix is matched in lower case alone; DWORD:1 goes on as text.
    if (s.rfind("dword:", 0) == 0) {
        std::string digits = s.substr(6);
        // Eight hexadecimal digits fill 32 bits exactly, so the sum below cannot overflow.
        if (digits.empty() || digits.size() > 8) {
            *why = "dword: takes 1 to 8 hexadecimal digits";
            return false;
        }
        uint32_t n = 0;
        for (char c : digits) {
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) {
                *why = "dword: takes hexadecimal digits";
                return false;
            }
            n = n * 16 + static_cast<uint32_t>(d);
        }
        v->isDword = true;
        v->dword = n;
        return true;
    }
    v->text = Utf16(s);
    return true;
}

// The value as NDIS reads it for an integer row: decimal digits, or hexadecimal ones for a hexadecimal row,
// at most 32 bits. False when it is no such number.
bool ReadAsRow(const REGISTRY_ROW& row, const RegistryValue& v, uint32_t* out) {
    // A dword is already a number, so the row's base plays no part in it.
    if (v.isDword) {
        *out = v.dword;
        return true;
    }
    const uint64_t base = row.Type == REG_TYPE_HEX_INTEGER ? 16 : 10;
    if (v.text.empty()) return false;
    uint64_t n = 0;
    for (char16_t c : v.text) {
        // 16 is below neither base, so a character that is no digit fails the test after the
        // chain. In a decimal row 'a' becomes 10 and fails there too.
        uint64_t d = 16;
        if (c >= u'0' && c <= u'9') {
            d = static_cast<uint64_t>(c - u'0');
        } else if (c >= u'a' && c <= u'f') {
            d = static_cast<uint64_t>(c - u'a' + 10);
        } else if (c >= u'A' && c <= u'F') {
            d = static_cast<uint64_t>(c - u'A' + 10);
        }
        if (d >= base) return false;
        n = n * base + d;
        // Tested after each digit: n enters the next round below 2^32, and times 16 it stays far
        // inside 64 bits however long the text is.
        if (n > 0xFFFFFFFFull) return false;
    }
    *out = static_cast<uint32_t>(n);
    return true;
}

// What the driver would make of a value the file gives: empty when it reads it as written.
std::string ValueProblem(const RegistryValue& v) {
    if (!v.isDword && v.text.find(u'\0') != std::u16string::npos) return "NUL byte in the value of " + v.name;
    // Built at the first call and kept for the life of the process. It holds pointers to the
    // table's rows, and emplace keeps the first row should two names differ in case alone.
    static const auto* rows = [] {
        auto* m = new std::unordered_map<std::string, const REGISTRY_ROW*>();
        for (const REGISTRY_ROW& row : RegistryParameterTable) m->emplace(Lower(RowName(row)), &row);
        return m;
    }();
    const auto found = rows->find(Lower(v.name));
    if (found == rows->end()) return v.name + " is no parameter the driver reads (wlansim --list-registry lists them)";
    // Both sides count UTF-16 units, so a character that takes a surrogate pair uses two of the
    // width. A text of exactly Width units passes.
    if (found->second->Type == REG_TYPE_STRING && !v.isDword && v.text.size() > found->second->Width) {
        return v.name + " has " + std::to_string(v.text.size()) + " characters; the driver reads at most " +
               std::to_string(found->second->Width) + " and would cut it";
    }
    if (auto it = found; it->second->Type != REG_TYPE_STRING) {
        const REGISTRY_ROW& row = *it->second;
        uint32_t n = 0;
        if (!ReadAsRow(row, v, &n)) {
            return v.name + " is no " + (row.Type == REG_TYPE_HEX_INTEGER ? "hexadecimal" : "decimal") +
                   " number of 32 bits; the driver would take its default " + FormatValue(row, row.Default);
        }
        // The range rule is left to RegistryRowValue, which RegistryListing calls as well: a
        // result other than n means that the row refused it.
        if (RegistryRowValue(row, true, n) != n) {
            return v.name + " = " + FormatValue(row, n) + " is outside " + FormatValue(row, row.Minimum) + ".." +
                   FormatValue(row, row.Maximum) + "; the driver would take its default " +
                   FormatValue(row, row.Default);
        }
    }
    return {};
}

}  // namespace

// A line that fails adds one error and parsing goes on, so values can be filled while errors is
// not empty; a caller has to look at both.
RegistryFile ParseRegistryText(const std::string& text) {
    RegistryFile file;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::unordered_map<std::string, size_t> index;  // lower-case name to its place in file.values
    while (std::getline(in, line)) {
        ++number;
        // Lines are split at \n, so this also takes off the \r of a file with CRLF ends.
        std::string s = Trim(line);
        if (s.empty() || s[0] == '#' || s[0] == ';') continue;
        size_t eq = s.find('=');
        std::string name = Trim(s.substr(0, eq));
        // Without '=' eq is npos and name is the whole line. The line has to be refused here,
        // because eq + 1 would wrap to 0 below and parse the whole line as the value.
        bool nameOk = eq != std::string::npos && !name.empty();
        for (char c : name) nameOk = nameOk && IsNameChar(c);
        if (!nameOk) {
            file.errors.push_back("line " + std::to_string(number) + ": expected Name = value");
            continue;
        }
        RegistryValue v;
        v.name = name;
        v.line = number;
        std::string why;
        if (!ParseValue(s.substr(eq + 1), &v, &why)) {
            file.errors.push_back("line " + std::to_string(number) + ": " + why);
            continue;
        }
        if (v.text.size() > kMaxRegistryChars || name.size() > kMaxRegistryChars) {
            // A counted string holds at most 65,534 bytes: a longer value would reach the driver with a
            // wrapped length.
            file.errors.push_back("line " + std::to_string(number) + ": " +
                                  (v.text.size() > kMaxRegistryChars ? "value" : "name") + " longer than " +
                                  std::to_string(kMaxRegistryChars) + " characters");
            continue;
        }
        const std::string where = "line " + std::to_string(number) + ": ";
        // A problem does not stop the line: the value is stored as written, and the driver's own
        // fallback then acts on it.
        if (std::string problem = ValueProblem(v); !problem.empty()) file.problems.push_back(where + problem);
        // A later line of the same name (any case) replaces the earlier one.
        auto [at, added] = index.emplace(Lower(name), file.values.size());
        // emplace was given the size before the push, which is the place that the new value now
        // fills; on a repeat it leaves the old index alone.
        if (added) {
            file.values.push_back(v);
        } else {
            // The message reads the earlier line's number, so it is built before the slot is
            // overwritten.
            file.problems.push_back(where + name + " given again (also on line " +
                                    std::to_string(file.values[at->second].line) + "); this line wins");
            // The winner keeps the first one's place: Channel = 1, Radio = 1, Channel = 6 is
            // applied as Channel 6, then Radio 1.
            file.values[at->second] = v;
        }
    }
    return file;
}

bool LoadRegistryFile(const std::string& path, RegistryFile* out, std::string* error) {
    // A registry key is a short text file: anything else (a device, a directory, a pipe, a huge file) is refused
    // before a byte of it is read, and no more than the bound is read of one that grows meanwhile.
    const std::string refused =
        path + " is no registry file of at most " + std::to_string(kMaxRegistryFileBytes) + " bytes";
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(path, ec);
    // The size is asked of a regular file alone; if that call fails, ec is set and the test below
    // refuses the file.
    const uintmax_t size = regular ? std::filesystem::file_size(path, ec) : 0;
    if (!regular || ec || size > kMaxRegistryFileBytes) {
        // exists() only picks the words: a path that is there but unfit, or one that is not there.
        if (error) *error = std::filesystem::exists(path, ec) ? refused : "cannot open " + path;
        return false;
    }
    // Binary mode keeps the byte count equal to the size on disk that the bound was checked
    // against.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    // The one byte beyond the bound tells a file of exactly the limit, which is accepted, from one
    // that has grown past it.
    std::string text(kMaxRegistryFileBytes + 1, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read early and sets failbit, which is expected;
    // gcount says how much arrived.
    text.resize(static_cast<size_t>(f.gcount()));
    if (text.size() > kMaxRegistryFileBytes) {
        if (error) *error = refused;
        return false;
    }
    *out = ParseRegistryText(text);
    return true;
}

void ApplyRegistryFile(NDIS_HANDLE adapterHandle, const RegistryFile& file) {
    for (const auto& v : file.values) {
        // Widening char by char is exact because ParseRegistryText lets only ASCII names through.
        std::u16string name(v.name.begin(), v.name.end());
        if (v.isDword) {
            kxsim::NdisHostSetConfigInt(adapterHandle, name, v.dword);
        } else {
            kxsim::NdisHostSetConfigString(adapterHandle, name, v.text);
        }
    }
}

std::string RegistryDefaultsText() {
    std::string out =
        "# The adapter's registry values with their defaults. Integers are decimal, hexadecimal values are\n"
        "# hexadecimal digits without a prefix; a value outside its range, missing or unreadable takes the\n"
        "# default.\n";
    for (const REGISTRY_ROW& row : RegistryParameterTable) {
        std::string name = RowName(row);
        // String rows go out commented, so loading this text back leaves them unset instead of
        // setting them to an empty string.
        if (row.Type == REG_TYPE_STRING) {
            out += "# " + name + " = \"\"    # string, at most " + std::to_string(row.Width) + " characters\n";
            continue;
        }
        // The spaces before '#' matter: ParseValue ends an unquoted value at a comment mark after
        // white space, so the line reads back as the default.
        out += name + " = " + FormatValue(row, row.Default) + "    # " + TypeName(row) + ", " +
               FormatValue(row, row.Minimum) + ".." + FormatValue(row, row.Maximum) + "\n";
    }
    return out;
}

std::string RegistryListing(NDIS_HANDLE adapterHandle, const RegistryFile* file) {
    // NDIS identifies the object by its header, so type, revision and size are filled in before
    // the open.
    NDIS_CONFIGURATION_OBJECT object{};
    object.Header.Type = NDIS_OBJECT_TYPE_CONFIGURATION_OBJECT;
    object.Header.Revision = NDIS_CONFIGURATION_OBJECT_REVISION_1;
    object.Header.Size = NDIS_SIZEOF_CONFIGURATION_OBJECT_REVISION_1;
    object.NdisHandle = adapterHandle;
    NDIS_HANDLE h = nullptr;
    if (NdisOpenConfigurationEx(&object, &h) != NDIS_STATUS_SUCCESS || h == nullptr) {
        return "cannot open the adapter's configuration\n";
    }
    char line[256];
    std::snprintf(line, sizeof(line), "%-28s %-7s %-10s %-21s %s\n", "name", "type", "default", "range", "value");
    std::string out = line;
    for (const REGISTRY_ROW& row : RegistryParameterTable) {
        NDIS_STRING keyword = RegistryRowKeyword(row);
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        PNDIS_CONFIGURATION_PARAMETER p = nullptr;
        NdisReadConfiguration(&status, &p, h, &keyword, static_cast<NDIS_PARAMETER_TYPE>(row.Type));
        // Both are tested, as p is dereferenced below on the strength of this flag.
        bool read = status == NDIS_STATUS_SUCCESS && p != nullptr;
        std::string name = RowName(row);
        std::string value;
        std::string def, range;
        if (row.Type == REG_TYPE_STRING) {
            def = "\"\"";
            range = "<= " + std::to_string(row.Width) + " chars";
            // The driver keeps nothing of such a row; the listing says whether it is set and
            // leaves its text out.
            if (row.Storage == REG_STORAGE_NONE) {
                value = read ? "(set; read and dropped)" : "(not set)";
            } else if (!read || p->ParameterType != NdisParameterString) {
                value = "\"\" (default)";
            } else {
                // Length is in bytes. With a Width of 32, a text of 40 characters is listed by its
                // first 32 and marked as cut.
                size_t n = p->ParameterData.StringData.Length / sizeof(WCHAR);
                bool cut = n > row.Width;
                value = "\"" + Narrow(p->ParameterData.StringData.Buffer, cut ? row.Width : n) + "\"" +
                        (cut ? " (cut)" : "");
            }
        } else {
            def = FormatValue(row, row.Default);
            range = FormatValue(row, row.Minimum) + ".." + FormatValue(row, row.Maximum);
            if (!read) {
                // Say why: missing, or present in a form that is not a number of the row's type.
                NDIS_STATUS s2 = NDIS_STATUS_FAILURE;
                PNDIS_CONFIGURATION_PARAMETER p2 = nullptr;
                // The typed read failed; a second one as a string tells a missing value from a
                // malformed one. Letters in a decimal row succeed here and are shown beside the
                // default.
                NdisReadConfiguration(&s2, &p2, h, &keyword, NdisParameterString);
                if (s2 == NDIS_STATUS_SUCCESS && p2 != nullptr) {
                    value = def + " (unreadable \"" +
                            Narrow(p2->ParameterData.StringData.Buffer,
                                   p2->ParameterData.StringData.Length / sizeof(WCHAR)) +
                            "\", default)";
                } else {
                    value = def + " (default)";
                }
            } else {
                ULONG got = p->ParameterData.IntegerData;
                // For a row of 1..14 with default 6, a stored 99 comes back as 6 and is listed as
                // "6 (99 out of range, default)".
                ULONG taken = RegistryRowValue(row, true, got);
                value = FormatValue(row, taken);
                if (taken != got) value += " (" + FormatValue(row, got) + " out of range, default)";
            }
        }
        // Only the fixed columns go through the 256-byte buffer; the value can be much longer and
        // is appended as a string.
        std::snprintf(line, sizeof(line), "%-28s %-7s %-10s %-21s ", name.c_str(), TypeName(row), def.c_str(),
                      range.c_str());
        out += line + value + "\n";
    }
    // The parameters read above belong to the configuration handle, so they are used up before it
    // is closed.
    NdisCloseConfiguration(h);
    if (file != nullptr) {
        // Names of the file that the driver never reads.
        std::unordered_set<std::string> known;
        for (const REGISTRY_ROW& row : RegistryParameterTable) known.insert(Lower(RowName(row)));
        for (const auto& v : file->values)
            if (known.count(Lower(v.name)) == 0) out += v.name + " (unknown name, ignored)\n";
    }
    return out;
}

}  // namespace kxhost
