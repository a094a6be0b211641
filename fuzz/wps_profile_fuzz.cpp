// The utility's reader of the WPS profile table a driver answers (ZEV_OID_N6_QUERY_WSC_PROFILE): any bytes
// give a credential whose SSID and key stay within their fields, or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/scenario_utility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> table(data, data + size);
    const auto c = kxhost::ReadWpsProfile(table);
    if (c && (c->ssid.size() > 32 || c->key.size() > 64)) std::abort();
    return 0;
}
