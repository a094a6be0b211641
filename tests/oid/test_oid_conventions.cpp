// What the set handlers share (the length of a native 802.11 list record, the port's access-point start
// state) and the trace names of ciphers, PHY modes and authentication algorithms, at both word sizes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/frame/port.h"
#include "driver/oid/oid.h"

namespace test_oid_conventions {

// The length is header + size * count, with a count of zero measured as one, so 12 + 36 * 3 gives
// 120 and 12 + 36 * 0 gives 48. A result beyond 32 bits returns FALSE and leaves all ones in the
// output. All ones is also a legitimate length (0xFFFFFFEF + 16 * 1), so only the return value
// tells the two apart.
TEST(N6ComputeListLength, MeasuresHeaderAndElementsAndRefusesWhatDoesNotFit) {
    const struct {
        ULONG header, size, count;
        BOOLEAN ok;
        ULONG length;
    } kCases[] = {
        {12, 36, 0, TRUE, 48},  // no elements measured as one
        {12, 36, 1, TRUE, 48},
        {12, 36, 3, TRUE, 120},
        {12, 6, 0, TRUE, 18},
        {12, 36, 0x10000000, FALSE, 0xFFFFFFFF},  // the product overflows
        {0, 1, 0xFFFFFFFF, TRUE, 0xFFFFFFFF},     // the largest length that fits
        {1, 1, 0xFFFFFFFF, FALSE, 0xFFFFFFFF},    // the sum overflows by one
        {0xFFFFFFF0, 16, 1, FALSE, 0xFFFFFFFF},   // the sum overflows
        {0xFFFFFFEF, 16, 1, TRUE, 0xFFFFFFFF},
        {0, 0x10000, 0x10000, FALSE, 0xFFFFFFFF},  // 2^32 exactly
        {0, 0xFFFF, 0x10001, TRUE, 0xFFFFFFFF},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.header) + "+" + std::to_string(c.size) + "x" + std::to_string(c.count));
        // The preset value is no row's expected length, so a call that returned without writing
        // its output would fail the second check.
        ULONG length = 0x12345678;
        EXPECT_EQ(N6ComputeListLength(c.header, c.size, c.count, &length), c.ok);
        EXPECT_EQ(length, c.length);
    }
}

// The setter works as an exchange, and the steps form a chain: each row's previous state is the
// one the row before it set, and the first relies on a new port reading as INIT. Reordering or
// dropping a row breaks the rows after it.
TEST(ApStartState, SetReturnsTheValueItReplaced) {
    auto port = std::make_unique<PORT>();
    EXPECT_EQ(ApPortGetStartState(port.get()), AP_START_STATE_INIT);
    const struct {
        LONG set;
        LONG previous;
    } kSteps[] = {
        {AP_START_STATE_STARTING, AP_START_STATE_INIT},  {AP_START_STATE_STARTED, AP_START_STATE_STARTING},
        {AP_START_STATE_STA, AP_START_STATE_STARTED},    {AP_START_STATE_INIT, AP_START_STATE_STA},
        {AP_START_STATE_RESETTING, AP_START_STATE_INIT}, {AP_START_STATE_INIT, AP_START_STATE_RESETTING},
    };
    for (const auto& s : kSteps) {
        EXPECT_EQ(ApPortSetStartState(port.get(), s.set), s.previous);
        EXPECT_EQ(ApPortGetStartState(port.get()), s.set);
        // Reading the field directly as well shows that the getter and setter use this member, not
        // merely that they agree with each other.
        EXPECT_EQ(port->ApStartState, s.set);
    }
}

struct NameCase {
    ULONG code;
    const char* name;
};

// The table includes the codes beside the named ones. 0x80000001 lies between IHV_START and
// IHV_END yet is unknown, because only the two ends have names.
TEST(TraceNames, CipherAlgorithms) {
    const NameCase kCases[] = {
        {0, "DOT11_CIPHER_ALGO_NONE"},        {1, "DOT11_CIPHER_ALGO_WEP40"},
        {2, "DOT11_CIPHER_ALGO_TKIP"},        {3, "***UNKNOWN Cipher***"},
        {4, "DOT11_CIPHER_ALGO_CCMP"},        {5, "DOT11_CIPHER_ALGO_WEP104"},
        {6, "***UNKNOWN Cipher***"},          {0x100, "***UNKNOWN Cipher***"},
        {0x101, "DOT11_CIPHER_ALGO_WEP"},     {0x80000000, "DOT11_CIPHER_ALGO_IHV_START"},
        {0x80000001, "***UNKNOWN Cipher***"}, {0xFFFFFFFF, "DOT11_CIPHER_ALGO_IHV_END"},
    };
    for (const auto& c : kCases) EXPECT_STREQ(GetDot11CipherAlgoName(c.code), c.name) << c.code;
}

// A code past the last mode must give an empty string, not a null pointer: EXPECT_STREQ treats the
// two as different.
TEST(TraceNames, PhyModes) {
    const NameCase kCases[] = {
        {0, "PHY_11BG_MIXED"},    {1, "PHY_11B"},
        {2, "PHY_11A"},           {3, "PHY_11ABG_MIXED"},
        {4, "PHY_11G"},           {5, "PHY_11ABGN_MIXED"},
        {6, "PHY_11N"},           {7, "PHY_11GN_MIXED"},
        {8, "PHY_11AN_MIXED"},    {9, "PHY_11BGN_MIXED"},
        {10, "PHY_11AGN_MIXED"},  {11, "PHY_11VHT"},
        {12, "PHY_11VHT5G_ONLY"}, {13, ""},
        {0xFFFFFFFF, ""},
    };
    for (const auto& c : kCases) EXPECT_STREQ(GetPhyModeName(c.code), c.name) << c.code;
}

// Unlike the cipher names, 0xFFFFFFFF has no name of its own here. The comparison is by exact
// characters, so the fallback text must match the driver's string letter for letter.
TEST(TraceNames, AuthenticationAlgorithms) {
    const NameCase kCases[] = {
        {0, "***UNKNOWN Alogorithm***"},
        {1, "DOT11_AUTH_ALGO_80211_OPEN"},
        {2, "DOT11_AUTH_ALGO_80211_SHARED_KEY"},
        {3, "DOT11_AUTH_ALGO_WPA"},
        {4, "DOT11_AUTH_ALGO_WPA_PSK"},
        {5, "***UNKNOWN Alogorithm***"},
        {6, "DOT11_AUTH_ALGO_RSNA"},
        {7, "DOT11_AUTH_ALGO_RSNA_PSK"},
        {8, "***UNKNOWN Alogorithm***"},
        {0x80000000, "DOT11_AUTH_ALGO_IHV_START"},
        {0xFFFFFFFF, "***UNKNOWN Alogorithm***"},
    };
    // The code is added to the message because several rows expect the same fallback text, which
    // alone would not tell which one failed.
    for (const auto& c : kCases) EXPECT_STREQ(GetDot11AuthAlgoName(c.code), c.name) << c.code;
}

}  // namespace test_oid_conventions
