// The form check of RSN and WPA elements: every field after the version is optional from the end, so an
// element may end at the end of any field (the rest take their defaults) but never inside one, and no count
// may run past the element. Elements are built here from 802.11's layout, cut at each field boundary and
// inside each field.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/sta/ie_parse.h"

namespace test_security_element_form {

using Bytes = std::vector<uint8_t>;

// An RSN element's content: version 1, group CCMP, one pairwise CCMP, one AKM PSK, capabilities, one PMKID
// and the group management suite (BIP). Field ends (content offsets): 2, 6, 12, 18, 20, 38, 42.
Bytes FullRsnContent() {
    Bytes c = {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0x80, 0x00, 1, 0};
    for (int i = 0; i < 16; ++i) c.push_back(static_cast<uint8_t>(0xA0 + i));
    const Bytes bip = {0x00, 0x0F, 0xAC, 6};
    c.insert(c.end(), bip.begin(), bip.end());
    return c;
}

Bytes Element(uint8_t id, const Bytes& content) {
    Bytes e = {id, static_cast<uint8_t>(content.size())};
    e.insert(e.end(), content.begin(), content.end());
    return e;
}

TEST(SecurityElementForm, AnRsnElementMayEndAtAnyFieldEndButNotInsideOne) {
    const Bytes full = FullRsnContent();
    const size_t ends[] = {2, 6, 12, 18, 20, 38, 42};
    for (size_t n = 0; n <= full.size(); ++n) {
        const Bytes content(full.begin(), full.begin() + static_cast<long>(n));
        const Bytes e = Element(IE_RSN, content);
        bool atEnd = false;
        for (size_t end : ends) atEnd = atEnd || end == n;
        EXPECT_EQ(IeRsnWellFormed(e.data()), atEnd) << "content cut at " << n;
    }
}

TEST(SecurityElementForm, CountsThatRunPastTheElementAreRefused) {
    struct Case {
        const char* name;
        size_t countAt;  // content offset of the 2-byte count
        uint8_t count;
        bool wellFormed;
    };
    const Case cases[] = {
        {"one pairwise suite", 6, 1, true},
        {"two pairwise suites, one there", 6, 2, false},
        {"no pairwise suite, the bytes of one left over", 6, 0, false},
        {"two AKM suites, one there", 12, 2, false},
        {"two PMKIDs, one there", 20, 2, false},
        // With no PMKID the management suite follows and the rest is read as a later extension.
        {"no PMKID, the bytes of one left over", 20, 0, true},
    };
    for (const Case& c : cases) {
        Bytes content = FullRsnContent();
        content[c.countAt] = c.count;
        EXPECT_EQ(IeRsnWellFormed(Element(IE_RSN, content).data()), c.wellFormed) << c.name;
    }
}

TEST(SecurityElementForm, OnlyVersionOneOfTheRightElementIsRead) {
    Bytes content = FullRsnContent();
    EXPECT_TRUE(IeRsnWellFormed(Element(IE_RSN, content).data()));
    content[0] = 2;
    EXPECT_FALSE(IeRsnWellFormed(Element(IE_RSN, content).data()));
    content[0] = 1;
    EXPECT_FALSE(IeRsnWellFormed(Element(IE_VENDOR_SPECIFIC, content).data()));
    const Bytes versionByteOnly = {IE_RSN, 1, 1};
    EXPECT_FALSE(IeRsnWellFormed(versionByteOnly.data()));
}

TEST(SecurityElementForm, AWpaElementHasNoPmkidListOrManagementSuite) {
    // OUI 00-50-F2 type 1, version 1, group TKIP, one pairwise TKIP, one AKM PSK: ends at 6, 10, 16, 22;
    // capabilities (24) are allowed; anything after them is a later extension.
    Bytes c = {0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, 2};
    EXPECT_TRUE(IeWpaWellFormed(Element(IE_VENDOR_SPECIFIC, c).data()));
    Bytes cut(c.begin(), c.begin() + 20);
    EXPECT_FALSE(IeWpaWellFormed(Element(IE_VENDOR_SPECIFIC, cut).data()));
    c.push_back(0);
    c.push_back(0);
    c.push_back(5);  // read as a PMKID count in an RSN element; past the capabilities of WPA it is ignored
    c.push_back(0);
    EXPECT_TRUE(IeWpaWellFormed(Element(IE_VENDOR_SPECIFIC, c).data()));
}

}  // namespace test_security_element_form
