// Trace names of native 802.11 cipher and authentication algorithms and of the driver's PHY modes. Only
// trace output uses them; no decision depends on the text.
#include "driver/oid/oid.h"
#include "platform/trace/trace.h"

namespace {

// Pairs a code with its text. Name points at a string literal, so a name handed out by a lookup
// stays valid and must not be freed.
struct CODE_NAME {
    ULONG Code;
    const char* Name;
};

// Matched by exact value, as the codes have gaps. The IHV rows name only the two ends of their
// range: 0x80000001 matches neither and is traced as unknown.
constexpr CODE_NAME kCipherAlgoNames[] = {
    {0x00000000, "DOT11_CIPHER_ALGO_NONE"},      {0x00000001, "DOT11_CIPHER_ALGO_WEP40"},
    {0x00000002, "DOT11_CIPHER_ALGO_TKIP"},      {0x00000004, "DOT11_CIPHER_ALGO_CCMP"},
    {0x00000005, "DOT11_CIPHER_ALGO_WEP104"},    {0x00000101, "DOT11_CIPHER_ALGO_WEP"},
    {0x80000000, "DOT11_CIPHER_ALGO_IHV_START"}, {0xFFFFFFFF, "DOT11_CIPHER_ALGO_IHV_END"},
};

constexpr CODE_NAME kAuthAlgoNames[] = {
    {1, "DOT11_AUTH_ALGO_80211_OPEN"},
    {2, "DOT11_AUTH_ALGO_80211_SHARED_KEY"},
    {3, "DOT11_AUTH_ALGO_WPA"},
    {4, "DOT11_AUTH_ALGO_WPA_PSK"},
    {6, "DOT11_AUTH_ALGO_RSNA"},
    {7, "DOT11_AUTH_ALGO_RSNA_PSK"},
    {0x80000000, "DOT11_AUTH_ALGO_IHV_START"},
};

// Indexed by the PHY mode code.
constexpr const char* kPhyModeNames[] = {
    "PHY_11BG_MIXED",   "PHY_11B",   "PHY_11A",          "PHY_11ABG_MIXED", "PHY_11G",
    "PHY_11ABGN_MIXED", "PHY_11N",   "PHY_11GN_MIXED",   "PHY_11AN_MIXED",  "PHY_11BGN_MIXED",
    "PHY_11AGN_MIXED",  "PHY_11VHT", "PHY_11VHT5G_ONLY",
};

// N is deduced from the array, so a row can be added without a count to maintain. A code without a
// row gives nullptr, which leaves the fallback text to each caller.
template <size_t N>
const char* FindName(const CODE_NAME (&names)[N], ULONG Code) {
    for (const CODE_NAME& entry : names) {
        if (entry.Code == Code) return entry.Name;
    }
    return nullptr;
}

}  // namespace

const char* GetDot11CipherAlgoName(ULONG CipherAlgo) {
    const char* name = FindName(kCipherAlgoNames, CipherAlgo);
    return name != nullptr ? name : "***UNKNOWN Cipher***";
}

const char* GetPhyModeName(ULONG PhyMode) {
    // The table has 13 names: mode 12 gives the last one, while 13 is traced and gives an empty
    // string. The result is never null, so it can go straight to a %s.
    if (PhyMode < sizeof(kPhyModeNames) / sizeof(kPhyModeNames[0])) return kPhyModeNames[PhyMode];
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID, "GetPhyModeName: unknown PHY mode %u\n", PhyMode);
    return "";
}

const char* GetDot11AuthAlgoName(ULONG AuthAlgo) {
    const char* name = FindName(kAuthAlgoNames, AuthAlgo);
    if (name != nullptr) return name;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID, "GetDot11AuthAlgoName: unknown algorithm 0x%x\n", AuthAlgo);
    return "***UNKNOWN Alogorithm***";
}
