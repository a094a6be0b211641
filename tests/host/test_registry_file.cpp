// The registry file a user edits: its syntax, what it feeds into the adapter's key, the defaults file and
// the listing of every parameter with the value the driver takes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "driver/frame/registry_table.h"
#include "host/registry_file.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis_host.h"

namespace test_registry_file {

using kxhost::ParseRegistryText;
using kxhost::RegistryFile;

// Compares names with exact case, so a lookup must use the spelling of the line that was kept. The
// pointer points into f.values and is valid only while f is alive and its values are unchanged. It
// is null when the name is absent.
const kxhost::RegistryValue* Find(const RegistryFile& f, const std::string& name) {
    for (const auto& v : f.values)
        if (v.name == name) return &v;
    return nullptr;
}

// The listing's line for one value.
std::string LineOf(const std::string& listing, const std::string& name) {
    // Matches the name plus a space at the very start of a line, so WEPKey1 cannot pick up a
    // longer name that begins the same way. A missing name gives "", in which every find() returns
    // npos: checks that a text is present then fail, but checks that a text is absent would pass,
    // so those need a separate test for an empty line.
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + " ", 0) == 0) return line;
    return "";
}

TEST(RegistryFileTest, Syntax) {
    RegistryFile f = ParseRegistryText(
        "# a comment\n"
        "; another\n"
        "\n"
        "Channel = 6\n"
        "  RtsThresh=2000   # inline comment\n"
        "VendorDesc = \"My \\\"fast\\\" card # 1\"  # comment after quotes\n"
        "Radio = dword:1\n"
        "BACapability = 7034020\n"
        "SSID = Café\n"
        "channel = 11\n"
        "= 5\n"
        "Bad Name = 1\n"
        "NoEquals\n"
        "Quoted = \"open\n"
        "Dword = dword:123456789\n"
        "Dword2 = dword:xyz\n"
        "Trailing = \"a\" b\n");
    ASSERT_EQ(f.errors.size(), 7u);
    EXPECT_EQ(f.errors[0], "line 11: expected Name = value");
    EXPECT_EQ(f.errors[1], "line 12: expected Name = value");
    EXPECT_EQ(f.errors[2], "line 13: expected Name = value");
    EXPECT_NE(f.errors[3].find("line 14:"), std::string::npos);
    EXPECT_NE(f.errors[4].find("line 15:"), std::string::npos);
    EXPECT_NE(f.errors[5].find("line 16:"), std::string::npos);
    EXPECT_NE(f.errors[6].find("line 17:"), std::string::npos);

    ASSERT_EQ(f.values.size(), 6u);
    // A later line of the same name (any case) replaces the earlier one.
    const auto* ch = Find(f, "channel");
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->text, u"11");
    EXPECT_EQ(ch->line, 10);
    EXPECT_EQ(Find(f, "RtsThresh")->text, u"2000");
    EXPECT_EQ(Find(f, "VendorDesc")->text, u"My \"fast\" card # 1");
    EXPECT_TRUE(Find(f, "Radio")->isDword);
    EXPECT_EQ(Find(f, "Radio")->dword, 1u);
    // The parser keeps an unquoted value as text; whether the digits are read as decimal or hex
    // depends on the parameter's row, not on the file.
    EXPECT_EQ(Find(f, "BACapability")->text, u"7034020");
    // The UTF-8 input is decoded to UTF-16, so the two bytes of é become the single unit U+00E9.
    EXPECT_EQ(Find(f, "SSID")->text, u"Caf\u00e9");
}

class RegistryKeyTest : public ::testing::Test {
  protected:
    // The simulated kernel starts before the NDIS host is reset and the handle is created;
    // TearDown undoes this in reverse order.
    void SetUp() override {
        kxsim::KernelStart(5);
        kxsim::NdisHostReset();
        handle_ = kxsim::NdisHostCreateAdapterHandle();
    }
    void TearDown() override {
        // Every configuration opened on the key during the test must be closed again by now,
        // checked while the handle still exists.
        EXPECT_EQ(kxsim::NdisHostOpenConfigurations(), 0u);
        kxsim::NdisHostFreeAdapterHandle(handle_);
        kxsim::KernelStop();
    }
    NDIS_HANDLE handle_ = nullptr;
};

TEST_F(RegistryKeyTest, DefaultsFileListsEveryValueAtItsDefault) {
    std::string text = kxhost::RegistryDefaultsText();
    RegistryFile f = ParseRegistryText(text);
    EXPECT_TRUE(f.errors.empty());
    size_t integers = 0;
    for (const REGISTRY_ROW& row : RegistryParameterTable) {
        if (row.Type != REG_TYPE_STRING) ++integers;
    }
    EXPECT_EQ(f.values.size(), integers);  // the string rows are commented out
    kxhost::ApplyRegistryFile(handle_, f);
    std::string listing = kxhost::RegistryListing(handle_);
    for (const REGISTRY_ROW& row : RegistryParameterTable) {
        // NameLength counts bytes and a name character takes two, so half of it is the end of the
        // name: 14 bytes for the seven letters of Channel. Narrowing each character is lossless
        // only for ASCII names.
        std::string name(row.Name, row.Name + row.NameLength / 2);
        std::string line = LineOf(listing, name);
        SCOPED_TRACE(name);
        // Without this, an absent row would satisfy the two npos checks that follow.
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.find("out of range"), std::string::npos);
        EXPECT_EQ(line.find("unreadable"), std::string::npos);
    }
    // The value and its limits are both printed in the row's own base, and the column spacing is
    // part of the expected text.
    EXPECT_NE(LineOf(listing, "BACapability").find("hex     7034020    2..ffffffff"), std::string::npos);
    EXPECT_NE(LineOf(listing, "Channel").find("integer 1          1..255"), std::string::npos);
}

TEST_F(RegistryKeyTest, ListingShowsWhatTheDriverTakes) {
    RegistryFile f = ParseRegistryText(
        "Channel = 0\n"
        "RtsThresh = 1000\n"
        "FragThresh = lots\n"
        "BACapability = 70340c8\n"
        "Radio = dword:1\n"
        "SSID = \"a very long network name that is cut\"\n"
        "WEPKey1 = \"Zq7PassPhrase\"\n");
    ASSERT_TRUE(f.errors.empty());
    kxhost::ApplyRegistryFile(handle_, f);
    std::string listing = kxhost::RegistryListing(handle_);
    // 0 lies below the row's range of 1..255, so the listing shows the default 1 and the refused
    // value beside it.
    EXPECT_NE(LineOf(listing, "Channel").find(" 1 (0 out of range, default)"), std::string::npos);
    EXPECT_NE(LineOf(listing, "RtsThresh").find(" 1000"), std::string::npos);
    EXPECT_NE(LineOf(listing, "FragThresh").find("2346 (unreadable \"lots\", default)"), std::string::npos);
    EXPECT_NE(LineOf(listing, "BACapability").find(" 70340c8"), std::string::npos);
    EXPECT_NE(LineOf(listing, "Radio").find(" 1"), std::string::npos);
    // The 36-character value is cut to its first 32 characters, the longest SSID that 802.11
    // allows.
    EXPECT_NE(LineOf(listing, "SSID").find("\"a very long network name that is\" (cut)"), std::string::npos);
    EXPECT_NE(LineOf(listing, "WEPKey1").find("(set; read and dropped)"), std::string::npos);
    EXPECT_NE(LineOf(listing, "WEPKey2").find("(not set)"), std::string::npos);
    // Searches the whole listing, not just the WEPKey1 line, so the key text may not appear under
    // any other row either.
    EXPECT_EQ(listing.find("Zq7PassPhrase"), std::string::npos);
    EXPECT_NE(LineOf(listing, "OpMode").find(" 0 (default)"), std::string::npos);
}

// A counted string holds 32,767 characters: a longer value (or name) is refused on its line instead of
// reaching the driver with a wrapped length.
TEST(RegistryFileTest, ValuesLongerThanACountedStringAreRefused) {
    // The limit comes from a 16-bit length in bytes: 32767 characters take 65534 bytes and fit,
    // 32768 take 65536 and would wrap to 0, and 32780 would wrap to 24. The last row applies the
    // same limit to the name.
    const struct {
        std::string line;
        bool taken;
    } cases[] = {
        {"NetworkAddress = " + std::string(32767, '1'), true},
        {"NetworkAddress = " + std::string(32768, '1'), false},
        {"NetworkAddress = " + std::string(32780, '1'), false},
        {"VendorDesc = \"" + std::string(40000, 'x') + "\"", false},
        {std::string(32768, 'N') + " = 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.size());
        RegistryFile f = ParseRegistryText("Channel = 6\n" + c.line + "\n");
        EXPECT_EQ(f.values.size(), c.taken ? 2u : 1u);
        if (c.taken) {
            EXPECT_TRUE(f.errors.empty());
        } else {
            ASSERT_EQ(f.errors.size(), 1u);
            // rfind with position 0 tests for a prefix, so the message has to begin with the line
            // number.
            EXPECT_EQ(f.errors[0].rfind("line 2: ", 0), 0u) << f.errors[0];
            EXPECT_NE(f.errors[0].find("longer than 32767 characters"), std::string::npos) << f.errors[0];
        }
    }
}

// Many names, with repeats in other case: the last of each name wins and the file order of first
// appearance is kept.
TEST(RegistryFileTest, ManyNamesKeepOrderAndTheLastOfEachWins) {
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "Name" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    // Repeats 40 of the names (0, 1000, up to 39000) in upper case; they replace entries and add
    // none, so the count stays at 40000.
    for (int i = 0; i < 40000; i += 1000) text += "NAME" + std::to_string(i) + " = last\n";
    RegistryFile f = ParseRegistryText(text);
    ASSERT_EQ(f.values.size(), 40000u);
    for (int i = 0; i < 40000; i += 999) {
        SCOPED_TRACE(i);
        // A replaced entry keeps its index but takes the later line's spelling as well as its
        // value: index 0 holds NAME0 with "last", while index 999 still holds Name999 with "999".
        EXPECT_EQ(f.values[static_cast<size_t>(i)].name, (i % 1000 == 0 ? "NAME" : "Name") + std::to_string(i));
        const std::string want = i % 1000 == 0 ? "last" : std::to_string(i);
        EXPECT_EQ(f.values[static_cast<size_t>(i)].text, std::u16string(want.begin(), want.end()));
    }
}

// A NUL or another control character inside a value is shown escaped and does not end the listing; names
// no row reads are listed as ignored, known names in any case are not.
TEST_F(RegistryKeyTest, ListingEscapesControlCharactersAndNamesUnknownOnes) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs, where a plain literal would end at the first one. An
    // octal escape takes at most three digits, so \0002 is a NUL followed by the character 2, and
    // FragThresh holds three characters.
    RegistryFile f = ParseRegistryText("SSID = \"ab\0cd\tef\"\nFragThresh = 1\0002\n"s +
                                       "Bogus = 1\nchannel = 3\nAnotherUnknown = \"x\"\n");
    ASSERT_TRUE(f.errors.empty());
    kxhost::ApplyRegistryFile(handle_, f);
    // Passing the parsed file as well lets the listing compare its names with the table; the
    // handle alone, as in the last check, reports no unknown names.
    const std::string listing = kxhost::RegistryListing(handle_, &f);
    EXPECT_EQ(listing.find('\0'), std::string::npos);
    EXPECT_NE(LineOf(listing, "SSID").find("\"ab\\x00cd\\x09ef\""), std::string::npos) << LineOf(listing, "SSID");
    // The escape is always two hex digits here, so \x002 reads as \x00 followed by the 2 from the
    // value.
    EXPECT_NE(LineOf(listing, "FragThresh").find("unreadable \"1\\x002\""), std::string::npos)
        << LineOf(listing, "FragThresh");
    // Every row is still listed after the ones with control characters.
    for (const REGISTRY_ROW& row : RegistryParameterTable)
        EXPECT_FALSE(LineOf(listing, std::string(row.Name, row.Name + row.NameLength / 2)).empty());
    // The leading newline ties the match to the start of a line, and the trailing one shows that
    // nothing follows the remark.
    EXPECT_NE(listing.find("\nBogus (unknown name, ignored)\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\nAnotherUnknown (unknown name, ignored)\n"), std::string::npos);
    EXPECT_EQ(listing.find("channel (unknown"), std::string::npos);
    EXPECT_EQ(kxhost::RegistryListing(handle_).find("unknown name"), std::string::npos)
        << "without the file no name is called unknown";
}

}  // namespace test_registry_file
