// Scenario files: [run]'s `registry`, the values a scenario gives the key of the run's one adapter (a
// setting the behaviour it shows needs, such as fast roaming), and the key the run then starts with.
#include "host/registry_file.h"
#include "host/scenario.h"
#include "host/scenario_check.h"
#include "host/scenario_run.h"

namespace kxhost {

namespace scenario_check {

void ParseRunRegistry(Checker& c, const toml::table& root, Scenario* s) {
    const toml::table* run = root.get_as<toml::table>("run");
    const toml::node* r = run != nullptr ? run->get("registry") : nullptr;
    if (r == nullptr) return;
    const toml::table* values = r->as_table();
    if (values == nullptr) {
        c.Fault(Line(*r), "'registry' in [run] must be a table of values ({ Name = value, ... })");
        return;
    }
    if (!s->adapters.empty()) {
        c.Fault(Line(*r), "'registry' in [run] is for the run's one adapter: each [[adapter]] has its own 'registry'");
        return;
    }
    std::string text;
    for (auto&& [k, v] : *values)
        if (auto l = RegistryLine(c, std::string(k.str()), v)) text += *l + "\n";
    const RegistryFile file = ParseRegistryText(text);
    for (const auto& e : file.errors) c.Fault(Line(*r), "registry: " + e);
    // A value the driver would not take as written (out of its row's range, given twice) is a fault too.
    for (const auto& p : file.problems) c.Fault(Line(*r), "registry: " + p);
    s->registryText = text;
}

}  // namespace scenario_check

RegistryFile RunRegistry(const Scenario& sc, const RegistryFile& given) {
    if (sc.registryText.empty()) return given;
    RegistryFile reg = ParseRegistryText(sc.registryText);
    reg.values.insert(reg.values.end(), given.values.begin(), given.values.end());
    reg.problems.insert(reg.problems.end(), given.problems.begin(), given.problems.end());
    return reg;
}

}  // namespace kxhost
