// Scenario files: the TOML parser as the scenario loader includes it, and the checks every table's keys go
// through (each fault named with its line). Included by the parser's files only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/scenario.h"
#include "sim/peers/radio_peer.h"

// toml++ checks some of its parser's assumptions with asserts that a release build turns into optimiser
// hints: input that breaks one (a table header starting with a character no key can start with) would be
// undefined behaviour. Here every such check stays on and throws, in every build (in the few noexcept
// parts of the parser a failed check ends the program instead, which is still defined).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wterminate"
#endif
#undef NDEBUG
#define TOML_ASSERT(expr)                                                                   \
    do {                                                                                    \
        if (!(expr)) throw std::logic_error("the TOML parser met an unexpected character"); \
    } while (false)

#include <toml++/toml.h>

namespace kxhost::scenario_check {

inline int Line(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

struct Checker {
    std::string source;
    std::vector<std::string>* errors;

    void Fault(int line, const std::string& what) {
        errors->push_back(source + ":" + std::to_string(line) + ": " + what);
    }
    // Every key of the table must be one of the allowed.
    void Keys(const toml::table& t, const std::string& where, const std::set<std::string>& allowed) {
        for (auto&& [k, v] : t) {
            if (!allowed.count(std::string(k.str()))) {
                std::string list;
                for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
                Fault(static_cast<int>(k.source().begin.line),
                      "unknown key '" + std::string(k.str()) + "' in " + where + " (known: " + list + ")");
            }
        }
    }
    std::optional<std::string> String(const toml::table& t, const char* key, bool required, int line) {
        const toml::node* n = t.get(key);
        if (n == nullptr) {
            if (required) Fault(line, std::string("missing '") + key + "'");
            return std::nullopt;
        }
        if (!n->is_string()) {
            Fault(Line(*n), std::string("'") + key + "' must be a string");
            return std::nullopt;
        }
        return n->value<std::string>();
    }
    std::optional<int64_t> Integer(const toml::table& t, const char* key, bool required, int line, int64_t lo,
                                   int64_t hi) {
        const toml::node* n = t.get(key);
        if (n == nullptr) {
            if (required) Fault(line, std::string("missing '") + key + "'");
            return std::nullopt;
        }
        if (!n->is_integer()) {
            Fault(Line(*n), std::string("'") + key + "' must be an integer");
            return std::nullopt;
        }
        const int64_t v = *n->value<int64_t>();
        if (v < lo || v > hi) {
            Fault(Line(*n), std::string("'") + key + "' = " + std::to_string(v) + " is outside " + std::to_string(lo) +
                                ".." + std::to_string(hi));
            return std::nullopt;
        }
        return v;
    }
    std::optional<double> Number(const toml::table& t, const char* key, bool required, int line, double lo, double hi) {
        const toml::node* n = t.get(key);
        if (n == nullptr) {
            if (required) Fault(line, std::string("missing '") + key + "'");
            return std::nullopt;
        }
        if (!n->is_number()) {
            Fault(Line(*n), std::string("'") + key + "' must be a number");
            return std::nullopt;
        }
        const double v = *n->value<double>();
        if (!(v >= lo && v <= hi)) {
            std::ostringstream m;
            m << "'" << key << "' = " << v << " is outside " << lo << ".." << hi;
            Fault(Line(*n), m.str());
            return std::nullopt;
        }
        return v;
    }
    std::optional<bool> Boolean(const toml::table& t, const char* key, int line) {
        const toml::node* n = t.get(key);
        if (n == nullptr) return std::nullopt;
        if (!n->is_boolean()) {
            Fault(Line(*n), std::string("'") + key + "' must be true or false");
            return std::nullopt;
        }
        return n->value<bool>();
    }
    std::optional<std::string> OneOf(const toml::table& t, const char* key, bool required, int line,
                                     const std::vector<std::string>& values) {
        auto s = String(t, key, required, line);
        if (!s) return std::nullopt;
        for (const auto& v : values)
            if (*s == v) return s;
        std::string list;
        for (const auto& v : values) list += (list.empty() ? "" : ", ") + v;
        Fault(Line(*t.get(key)), std::string("'") + key + "' = \"" + *s + "\" is not one of " + list);
        return std::nullopt;
    }
    // The tables of an array of tables ([[name]]).
    std::vector<const toml::table*> Tables(const toml::table& root, const char* key) {
        std::vector<const toml::table*> v;
        const toml::node* n = root.get(key);
        if (n == nullptr) return v;
        const toml::array* a = n->as_array();
        if (a == nullptr) {
            Fault(Line(*n), std::string("'") + key + "' must be an array of tables ([[" + key + "]])");
            return v;
        }
        for (const auto& e : *a) {
            if (const toml::table* t = e.as_table()) {
                v.push_back(t);
            } else {
                Fault(Line(e), std::string("each '") + key + "' must be a table");
            }
        }
        return v;
    }
};

// A MAC address written 02:11:22:33:44:55; all zeros is no radio's address and is not taken.
inline std::optional<kxpeer::Mac> ParseMac(const std::string& s) {
    kxpeer::Bytes b = kxpeer::FromHex(s);
    if (b.size() != 6 || s.size() != 17 || std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; }))
        return std::nullopt;
    kxpeer::Mac m;
    std::copy(b.begin(), b.end(), m.begin());
    return m;
}

// Why a passphrase cannot be a PSK network's (empty: it can): 8 to 63 printable ASCII characters.
inline std::string PassphraseFault(const std::string& p) {
    if (p.size() < 8 || p.size() > 63)
        return "'passphrase' has " + std::to_string(p.size()) + " characters; a passphrase has 8 to 63";
    if (!std::all_of(p.begin(), p.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7E; }))
        return "'passphrase' holds a control character; a passphrase is printable ASCII";
    return {};
}

// The keys of an [[adapter]] entry.
inline const std::set<std::string> kAdapterKeys = {"name", "driver", "registry", "firmware", "address"};

// The parts of a run with several adapters (scenario_adapters_parse.cpp).
// [[adapter]] entries; their names join `names` (peers and adapters share one name space).
void ParseAdapters(Checker& c, const toml::table& root, Scenario* s, std::set<std::string>* names);
// A table of registry values (integers or strings) as `Name = value` lines; each fault is the checker's.
std::string RegistryTableText(Checker& c, const toml::table& values, int line);
// An access point's WPS registrar keys.
void ParsePeerWps(Checker& c, const toml::table& t, ScenarioPeer* p);
// The actions such runs add: wps, tdls, dls, p2p, peer-send.
bool IsAdapterAction(const std::string& what);
// `adapter` of any action (the first adapter when it names none).
void ParseActionAdapter(Checker& c, const toml::table& t, const Scenario& s, ScenarioAction* a);
// connect's `bss`: "ibss" joins or starts an independent network through the ad hoc profile.
void ParseConnectBss(Checker& c, const toml::table& t, const Scenario& s, ScenarioAction* a);
// send's `to` may name another adapter or an IBSS station.
bool SendTargetIsAdapterOrIbss(const Scenario& s, const std::string& to);
void ParseAdapterAction(Checker& c, const toml::table& t, const Scenario& s, ScenarioAction* a);

}  // namespace kxhost::scenario_check
