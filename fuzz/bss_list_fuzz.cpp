// The native Wi-Fi operating system's reader of the network list a miniport returns for
// OID_DOT11_ENUM_BSS_LIST (host/os_scan, ParseBssList): any bytes as the DOT11_BYTE_ARRAY of DOT11_BSS_ENTRY
// records, with the security each entry's RSN and WPA elements announce. A network is kept only when its
// record and its elements lie inside the bytes the header says were written; its SSID inside its elements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "host/os_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kxhost::Bytes list(data, data + size);
    std::vector<kxhost::ListedNetwork> networks;
    kxhost::ParseBssList(list, &networks);
    static const std::set<std::string> kSecurity = {
        "open",     "WEP",         "WPA",      "WPA-PSK",      "WPA-802.1X",      "WPA2",
        "WPA2-PSK", "WPA2-802.1X", "WPA/WPA2", "WPA/WPA2-PSK", "WPA/WPA2-802.1X", "unreadable"};
    size_t listed = 0;
    for (const kxhost::ListedNetwork& n : networks) {
        listed += 64 + n.ies.size();
        if (!n.ssid.empty() && n.ssid.size() + 2 > n.ies.size()) std::abort();
        if (kSecurity.count(n.security) == 0) std::abort();
    }
    // Every record read lies inside the list's bytes after its 12-byte header.
    if (listed > (size < 12 ? 0 : size - 12)) std::abort();
    return 0;
}
