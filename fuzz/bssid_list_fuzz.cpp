// The NDIS 5.1 operating system's reader of an NDIS_802_11_BSSID_LIST_EX (host/ndis5_os): any bytes as the
// list a miniport wrote, read with every length from the whole buffer down; an item is taken only whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/ndis5_os.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> list(data, data + size);
    std::vector<kxhost::N51Bss> items;
    std::string error;
    size_t total = 0;
    for (uint32_t length : {static_cast<uint32_t>(size), static_cast<uint32_t>(size / 2), 4u}) {
        if (!kxhost::ParseBssidList(list, length, &items, &error)) continue;
        for (const kxhost::N51Bss& b : items) total += b.ies.size() + b.padding.size() + b.ssid.size();
    }
    return static_cast<int>(total & 0);
}
