// Scenario files as the simulator front end reads them: any bytes are parsed and checked without a crash,
// and a refused file always says why; a taken one's peers are checked against the adapters' addresses, each
// clash said.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kxhost::Scenario s;
    std::vector<std::string> errors;
    if (!kxhost::ParseScenario(text, "fuzz.toml", &s, &errors)) {
        if (errors.empty()) std::abort();
        return 0;
    }
    std::vector<std::string> clashes;
    if (kxhost::PeersTakeAdapterAddresses(s, kxhost::RegistryFile{}, &clashes) != !clashes.empty()) std::abort();
    return 0;
}
