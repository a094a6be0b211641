// The adapter's registry key as a text file a user edits, one "Name = value" per line, the way an INF file
// sets a driver's defaults: values are text that NDIS reads as the type the driver asks for (decimal for
// integer values, hexadecimal digits for hexadecimal ones, the text itself for strings).
//
//   # comment (also ';'); blank lines are ignored
//   Channel = 6              # a comment may follow an unquoted value
//   BACapability = 7034020   # hexadecimal digits, no prefix, as NDIS reads a hexadecimal value
//   VendorDesc = "My card"   # quotes keep spaces and '#'; \" and \\ inside quotes
//   Radio = dword:00000001   # a REG_DWORD value instead of text
//
// Names are matched without regard to case when the driver reads them. The host feeds the values into
// the NDIS configuration model of an adapter before its initialize handler runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ndis/ndis.h"

namespace kxhost {

// The longest name or text value a counted string (UNICODE_STRING, a 16-bit byte count) can carry.
inline constexpr size_t kMaxRegistryChars = 32767;

struct RegistryValue {
    std::string name;
    bool isDword = false;
    uint32_t dword = 0;
    std::u16string text;  // REG_SZ text (UTF-8 in the file)
    int line = 0;
};

struct RegistryFile {
    std::vector<RegistryValue> values;  // in file order; a later line of the same name replaces an earlier one
    std::vector<std::string> errors;    // "line N: ..." for lines that were not taken
    // "line N: ..." for lines taken that the driver would not read as written: a name given again (any case;
    // the later line replaces the earlier one), a NUL byte in a value, an integer value that is no number of
    // its row's type or lies outside the row's range (the driver then takes the row's default).
    std::vector<std::string> problems;
};

RegistryFile ParseRegistryText(const std::string& text);
// The largest registry file read (a key of a few hundred values fits many times over).
constexpr uintmax_t kMaxRegistryFileBytes = 1 << 20;
// False (with a message) when the file cannot be read or is no regular file of at most kMaxRegistryFileBytes;
// syntax errors are in the result's errors.
bool LoadRegistryFile(const std::string& path, RegistryFile* out, std::string* error);
// Puts every value into the adapter's key (NdisHostSetConfigString / NdisHostSetConfigInt).
void ApplyRegistryFile(NDIS_HANDLE adapterHandle, const RegistryFile& file);

// A file with every value of the driver's registry table at its default, its type and range as comments.
std::string RegistryDefaultsText();

// One line per registry table row: name, type, default, range and the value the driver takes from the
// adapter's key (read through the NDIS configuration calls as the driver reads them). WEP keys are never
// shown. With the file that filled the key, its names that no row reads follow, each listed as ignored.
// The kernel must be running.
std::string RegistryListing(NDIS_HANDLE adapterHandle, const RegistryFile* file = nullptr);

}  // namespace kxhost
